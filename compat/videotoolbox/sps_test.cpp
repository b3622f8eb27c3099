/*
 * Feeds ParseSPS parameter sets built on the spot and checks the size, the profile or the refusal.
 * Fields holds the values that vary, baseline and high fill it in, and sps writes it out with
 * BitWriter in the order the parser reads. Each case carries a name that is printed when it fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "compat/videotoolbox/bit_writer_test.h"
#include "compat/videotoolbox/videotoolbox.h"

namespace compat::videotoolbox {
namespace {

// The defaults make 25 × 16 = 400 by 53 × 16 = 848 samples.
struct Fields {
  int profile = 66;
  // The deltas of the first 4 × 4 scaling list (the rest of its 16 entries
  // are 0); empty: no scaling matrix. High profiles only.
  std::vector<int64_t> scaling;
  uint32_t widthMbs = 25, heightMaps = 53;
  bool frameMbsOnly = true;
  uint32_t cropRight = 0, cropBottom = 0;
};

Fields baseline(uint32_t widthMbs, uint32_t heightMaps, uint32_t cropRight = 0, uint32_t cropBottom = 0,
                bool frameMbsOnly = true) {
  Fields f;
  f.widthMbs = widthMbs;
  f.heightMaps = heightMaps;
  f.cropRight = cropRight;
  f.cropBottom = cropBottom;
  f.frameMbsOnly = frameMbsOnly;
  return f;
}

// High profile at 400 × 848.
Fields high(std::vector<int64_t> scaling) {
  Fields f;
  f.profile = 100;
  f.scaling = std::move(scaling);
  return f;
}

// A field added or left out here shifts all those after it. Only profile 100 gets the chroma and
// scaling part, so another high profile would need the same branch.
std::vector<uint8_t> sps(const Fields& f) {
  BitWriter w;
  w.bits(0x67, 8);  // NAL header: SPS
  w.bits(uint32_t(f.profile), 8);
  w.bits(0, 8);   // constraint flags
  w.bits(30, 8);  // level
  w.ue(0);        // seq_parameter_set_id
  if (f.profile == 100) {
    w.ue(1);  // 4:2:0
    w.ue(0);
    w.ue(0);    // bit depths
    w.bit(0);   // qpprime_y_zero_transform_bypass
    w.bit(!f.scaling.empty());
    if (!f.scaling.empty()) {
      w.bit(1);
      // A delta of 0 keeps the running value, so {127, -5} gives 135, then 130 to the end. A delta
      // that brings the value to 0, such as -8 at the start, would end the list early in the
      // parser, and the padding would be read as other fields.
      for (size_t i = 0; i < 16; i++) w.se(i < f.scaling.size() ? f.scaling[i] : 0);
      // 4:2:0 has eight lists; the other seven are marked absent.
      for (int i = 1; i < 8; i++) w.bit(0);
    }
  }
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);  // max_num_ref_frames
  w.bit(0);
  // Stored minus one, so a width or height of 0 would wrap.
  w.ue(f.widthMbs - 1);
  w.ue(f.heightMaps - 1);
  w.bit(f.frameMbsOnly);
  if (!f.frameMbsOnly) w.bit(0);
  w.bit(1);  // direct_8x8_inference
  const bool crop = f.cropRight || f.cropBottom;
  w.bit(crop);
  if (crop) {
    w.ue(0);
    w.ue(f.cropRight);
    w.ue(0);
    w.ue(f.cropBottom);
  }
  w.bit(0);  // vui_parameters_present
  return w.done();
}

// The last case is 2 × 16 = 32 samples wide and crops 2 × 16 = 32. The first crops 2 × 2 = 4
// lines, from 848 to 844.
TEST(ParseSPS, SizeAndProfile) {
  struct Case {
    const char* name;
    Fields fields;
    bool ok;
    int width, height;
  } cases[] = {
      {"baseline, cropped to 390 × 844", baseline(25, 53, 5, 2), true, 390, 844},
      {"field pairs double the map height", baseline(20, 15, 0, 0, false), true, 320, 480},
      {"high without scaling matrix", high({}), true, 400, 848},
      {"high, scaling delta 127", high({127, -5}), true, 400, 848},
      {"high, scaling delta -128", high({-128}), true, 400, 848},
      {"high, scaling delta 128", high({128}), false, 0, 0},
      {"high, scaling delta -129", high({3, -129}), false, 0, 0},
      {"high, scaling delta 2^31 - 1", high({2147483647}), false, 0, 0},
      {"high, scaling delta -(2^31 - 1)", high({-2147483647}), false, 0, 0},
      {"crop of the whole width", baseline(2, 53, 16), false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> nal = sps(c.fields);
    SPSInfo info;
    ASSERT_EQ(ParseSPS(nal.data(), nal.size(), &info), c.ok) << c.name;
    // A refused SPS leaves info unwritten, so there is nothing more to compare.
    if (!c.ok) continue;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.profile, c.fields.profile) << c.name;
  }
}

TEST(ParseSPS, NotAnSPS) {
  const std::vector<uint8_t> good = sps(baseline(25, 53));
  std::vector<uint8_t> pps = good;
  // The low five bits of 0x68 are 8, the type of a picture parameter set; the rest stays a valid
  // SPS.
  pps[0] = 0x68;
  // Three bytes fail the length check. Six pass it, but end inside the code for the width: 7 of
  // its 9 bits are there.
  struct Case {
    const char* name;
    std::vector<uint8_t> nal;
  } cases[] = {
      {"picture parameter set", pps},
      {"three bytes", {good.begin(), good.begin() + 3}},
      {"cut before the size", {good.begin(), good.begin() + 6}},
  };
  for (const Case& c : cases) {
    SPSInfo info;
    EXPECT_FALSE(ParseSPS(c.nal.data(), c.nal.size(), &info)) << c.name;
  }
}

}  // namespace
}  // namespace compat::videotoolbox
