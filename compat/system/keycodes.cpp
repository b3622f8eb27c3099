#include "compat/system/keycodes.h"

#include <array>
#include <cstddef>

namespace compat::system {
namespace {

constexpr int kEvdev[128] = {
    -1,  53,  18,  19,  20,  21,  23,  22,  26,  28,  25,  29,  27,  24,  51,  48,   // 0-15
    12,  13,  14,  15,  17,  16,  32,  34,  31,  35,  33,  30,  36,  55,  0,   1,    // 16-31
    2,   3,   5,   4,   38,  40,  37,  41,  39,  50,  56,  42,  6,   7,   8,   9,    // 32-47
    11,  45,  46,  43,  47,  44,  60,  67,  58,  49,  57,  122, 120, 99,  118, 96,   // 48-63
    97,  98,  100, 101, 109, 71,  107, 89,  91,  92,  78,  86,  87,  88,  69,  83,   // 64-79
    84,  85,  82,  65,  -1,  -1,  10,  103, 111, -1,  -1,  -1,  -1,  -1,  -1,  -1,   // 80-95
    76,  54,  75,  105, 61,  -1,  115, 126, 116, 123, 124, 119, 125, 121, 114, 117,  // 96-111
    -1,  -1,  -1,  -1,  -1,  81,  -1,  113, -1,  -1,  -1,  -1,  -1,  -1,  -1,  110,  // 112-127
};

// Keys a hot key may name that key events do not report: the volume keys
// and F16 to F20. Keys the table holds twice (the two Command keys) answer
// the first.
struct Extra {
  unsigned evdev;
  int mac;
};
constexpr Extra kExtra[] = {
    {115, 72}, {114, 73}, {113, 74},            // volume up, down, mute
    {186, 106}, {187, 64}, {188, 79}, {189, 80}, {190, 90},  // F16 to F20
};

}  // namespace

int MacKeyCode(unsigned evdev) { return evdev < 128 ? kEvdev[evdev] : -1; }

int EvdevKeyCode(unsigned mac) {
  static const std::array<int, 128> inverse = [] {
    std::array<int, 128> out;
    out.fill(-1);
    for (int e = 127; e >= 0; e--)  // downwards: the lower code wins
      if (kEvdev[e] >= 0 && kEvdev[e] < 128) out[std::size_t(kEvdev[e])] = e;
    for (const Extra& x : kExtra) out[std::size_t(x.mac)] = int(x.evdev);
    return out;
  }();
  return mac < 128 ? inverse[mac] : -1;
}

}  // namespace compat::system
