// Small ICC matrix profiles for tests: a header and three colourant tags
// (rXYZ, gXYZ, bXYZ) with the given XYZ values, as colour managers put
// them on the root window.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testkit::darwin {

using XYZ = std::array<double, 3>;

inline std::vector<uint8_t> MatrixProfile(XYZ red, XYZ green, XYZ blue) {
  std::vector<uint8_t> p(132 + 3 * 12 + 3 * 20);
  auto put = [&](size_t at, uint32_t v) {
    p[at] = uint8_t(v >> 24), p[at + 1] = uint8_t(v >> 16), p[at + 2] = uint8_t(v >> 8), p[at + 3] = uint8_t(v);
  };
  auto tag = [&](size_t at, const char* s) {
    for (int i = 0; i < 4; i++) p[at + i] = uint8_t(s[i]);
  };
  put(0, uint32_t(p.size()));
  tag(12, "mntr");
  tag(16, "RGB ");
  tag(20, "XYZ ");
  tag(36, "acsp");
  put(128, 3);
  const char* names[] = {"rXYZ", "gXYZ", "bXYZ"};
  const XYZ* values[] = {&red, &green, &blue};
  for (int i = 0; i < 3; i++) {
    size_t entry = 132 + size_t(i) * 12, data = 132 + 36 + size_t(i) * 20;
    tag(entry, names[i]);
    put(entry + 4, uint32_t(data));
    put(entry + 8, 20);
    tag(data, "XYZ ");
    for (int k = 0; k < 3; k++)
      put(data + 8 + size_t(k) * 4, uint32_t(int32_t(std::lround((*values[i])[k] * 65536))));
  }
  return p;
}

// Colourants adapted to D50, as real profiles of these spaces hold them.
inline std::vector<uint8_t> DisplayP3Profile() {
  return MatrixProfile({0.5151, 0.2412, -0.0010}, {0.2919, 0.6922, 0.0419}, {0.1571, 0.0666, 0.7844});
}
inline std::vector<uint8_t> SRGBProfile() {
  return MatrixProfile({0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7142});
}

}  // namespace testkit::darwin
