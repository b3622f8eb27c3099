// The coded size of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1).
#include <vector>

#include "compat/videotoolbox/videotoolbox.h"

namespace compat::videotoolbox {
namespace {

// Works out the profile, chroma format and cropped picture size of an H.264 SPS. ParseSPS strips
// the emulation prevention bytes, then reads the fields in stream order through Bits; fields it
// has no use for are read as well, because their lengths decide where the next one starts. A read
// past the end gives 0 and sets a failure that stays set, so one check before the size is computed
// covers the reads before it. The result is written out only on success.
class Bits {
 public:
  explicit Bits(std::vector<uint8_t> b) : b_(std::move(b)) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  uint32_t bit() {
    if (pos_ >= b_.size() * 8) {
      ok_ = false;
      return 0;
    }
    uint32_t v = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    pos_++;
    return v;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = v << 1 | bit();
    return v;
  }
  // Exp-Golomb, unsigned; values beyond 32 bits fail.
  uint32_t ue() {
    // The count of leading zeros gives the number of bits after the 1. For 00101, zeros is 2 and
    // the last two bits are 1, so the value is 3 + 1 = 4. With at most 31 zeros the largest result
    // is 2^32 - 2, which still fits.
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
  }
  int32_t se() {
    uint32_t k = ue();
    // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 give 1, -1, 2, -2.
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }

 private:
  std::vector<uint8_t> b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

void skipScalingList(Bits& b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && b.ok(); j++) {
    // Once next is 0 the rest of the list repeats the last value and has no bits in the stream.
    if (next != 0) {
      // delta_scale lies in -128 to 127; a larger one is not an SPS (and
      // would overflow the sum).
      const int32_t delta = b.se();
      if (delta < -128 || delta > 127) {
        b.fail();
        return;
      }
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

bool ParseSPS(const uint8_t* nal, size_t len, SPSInfo* out) {
  if (len < 4 || (nal[0] & 31) != 7) return false;
  // The payload without emulation prevention bytes (00 00 03 → 00 00).
  std::vector<uint8_t> rbsp;
  rbsp.reserve(len);
  int zeros = 0;
  for (size_t i = 1; i < len; i++) {
    // 00 00 03 01 becomes 00 00 01. The count restarts after the dropped byte, so a second 03
    // needs two new zeros before it.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  Bits b(std::move(rbsp));
  SPSInfo s;
  s.profile = int(b.bits(8));
  b.bits(16);  // constraint flags, level
  b.ue();      // seq_parameter_set_id
  bool separate = false;
  switch (s.profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      s.chromaFormat = int(b.ue());
      if (s.chromaFormat > 3) return false;
      if (s.chromaFormat == 3) separate = b.bit();
      b.ue();
      b.ue();   // bit depths
      b.bit();  // qpprime_y_zero_transform_bypass
      if (b.bit()) {
        // The first six lists are 4 × 4 with 16 entries, the others 8 × 8 with 64. Only 4:4:4 has
        // twelve lists.
        for (int i = 0; i < (s.chromaFormat != 3 ? 8 : 12) && b.ok(); i++)
          if (b.bit()) skipScalingList(b, i < 6 ? 16 : 64);
      }
      break;
    }
    default:
      break;
  }
  b.ue();  // log2_max_frame_num_minus4
  uint32_t pocType = b.ue();
  if (pocType == 0) {
    b.ue();
  } else if (pocType == 1) {
    b.bit();
    b.se();
    b.se();
    uint32_t n = b.ue();
    // The standard allows at most 255 entries, which also bounds the loop.
    if (n > 255) return false;
    for (uint32_t i = 0; i < n && b.ok(); i++) b.se();
  } else if (pocType != 2) {
    return false;
  }
  b.ue();   // max_num_ref_frames
  b.bit();  // gaps_in_frame_num_value_allowed
  // Widened to 64 bits before adding 1, so neither the sum nor the later products wrap.
  const uint64_t wMbs = uint64_t(b.ue()) + 1, hMaps = uint64_t(b.ue()) + 1;
  const uint32_t frameMbsOnly = b.bit();
  if (!frameMbsOnly) b.bit();
  b.bit();  // direct_8x8_inference
  uint64_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (b.bit()) {
    cl = b.ue();
    cr = b.ue();
    ct = b.ue();
    cb = b.ue();
  }
  if (!b.ok()) return false;
  // Separately coded planes are cropped like monochrome, in single samples.
  const int arrayType = separate ? 0 : s.chromaFormat;
  const uint64_t subW = arrayType == 1 || arrayType == 2 ? 2 : 1, subH = arrayType == 1 ? 2 : 1;
  const uint64_t cropX = arrayType == 0 ? 1 : subW, cropY = (arrayType == 0 ? 1 : subH) * (2 - frameMbsOnly);
  const uint64_t w = wMbs * 16, h = hMaps * 16 * (2 - frameMbsOnly);
  // In 4:2:0 frames a crop of 5 on the right cuts 2 × 5 = 10 samples, so a width of 400 becomes
  // 390.
  const uint64_t cutX = cropX * (cl + cr), cutY = cropY * (ct + cb);
  // A crop that leaves nothing is refused, so the subtractions below cannot wrap.
  if (w > 65536 || h > 65536 || cutX >= w || cutY >= h) return false;
  s.width = int(w - cutX);
  s.height = int(h - cutY);
  *out = s;
  return true;
}

}  // namespace compat::videotoolbox
