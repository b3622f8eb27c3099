// Writes H.264 NAL units bit by bit for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace compat::videotoolbox {

// The bits of a NAL unit, most significant first. No emulation prevention
// bytes are added: the caller writes nothing that holds 00 00 0x.
class BitWriter {
 public:
  void bit(uint32_t v) {
    if (n_ % 8 == 0) b_.push_back(0);
    if (v) b_.back() |= uint8_t(0x80 >> (n_ % 8));
    n_++;
  }
  void bits(uint32_t v, int k) {
    while (k-- > 0) bit((v >> k) & 1);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) len++;
    for (int i = 0; i < len; i++) bit(0);
    for (int i = len; i >= 0; i--) bit(uint32_t(x >> i) & 1);
  }
  void se(int64_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  // Closes with the stop bit.
  std::vector<uint8_t> done() {
    bit(1);
    return b_;
  }

 private:
  std::vector<uint8_t> b_;
  int n_ = 0;
};

}  // namespace compat::videotoolbox
