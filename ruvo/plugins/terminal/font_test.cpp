#include "ruvo/plugins/terminal/font.h"

#include <gtest/gtest.h>

#include <limits>

#include "ruvo/plugins/terminal/terminal.h"

namespace ruvo::plugins::terminal {
namespace {

TEST(FontKey, Defaults) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct tc {
    const char* name;
    Font in;
    fontKey want;
  };
  const tc cases[] = {
      {"all defaults", {}, {"monospace", 13, 400, "kern=0", 1, 1, false, 2}},
      {"blank family, heavy", {" \t", 10, 950, {}, 0, 0, true}, {"monospace", 10, 900, "kern=0", 1, 1, true, 2}},
      {"light", {"DejaVu Sans Mono", 12, 50, {}, -1, 1.5f}, {"DejaVu Sans Mono", 12, 100, "kern=0", 1, 1.5f, false, 2}},
      {"not finite", {"x", inf, 500, {}, inf, nan}, {"x", 13, 500, "kern=0", 1, 1, false, 2}},
      {"not a number", {"x", nan, 500, {}, nan, inf}, {"x", 13, 500, "kern=0", 1, 1, false, 2}},
      {"features", {"x", 13, 400, {"-liga", " + calt "}}, {"x", 13, 400, "kern=0,liga=0,calt", 1, 1, false, 2}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in.key(2), c.want);
  }
}

TEST(FontKey, Features) {
  struct tc {
    std::vector<std::string> in;
    std::string want;
  };
  const tc cases[] = {
      {{}, "kern=0"},
      {{"", "  ", "-", "+"}, "kern=0"},
      {{"-liga", " + calt "}, "kern=0,liga=0,calt"},
      {{"ss01", "kern"}, "ss01,kern"},
      {{" kern = 1", "-dlig"}, "kern = 1,dlig=0"},
      {{"-kern"}, "kern=0"},
      {{"kerning"}, "kern=0,kerning"},
  };
  for (const tc& c : cases) EXPECT_EQ(unkerned(featureList(c.in)), c.want);
}

TEST(Images, Layers) {
  struct tc {
    int32_t z;
    int layer;
  };
  const tc cases[] = {{-1073741825, 0}, {INT32_MIN, 0}, {-1073741824, 1}, {-1, 1}, {0, 2}, {INT32_MAX, 2}};
  for (const tc& c : cases) EXPECT_EQ(imageLayer(c.z), c.layer) << c.z;
}

TEST(Images, Decoded) {
  struct tc {
    const char* name;
    vt::Image img;
    std::vector<uint8_t> want;
  };
  using s = std::string;
  const tc cases[] = {
      {"gray", {1, 2, 1, 4, s("\x0a\x14", 2)}, {10, 10, 10, 255, 20, 20, 20, 255}},
      {"gray and alpha", {1, 1, 1, 3, s("\x05\x80", 2)}, {5, 5, 5, 128}},
      {"rgb, last pixel missing", {1, 2, 1, 0, s("\x01\x02\x03\x04", 4)}, {1, 2, 3, 255, 0, 0, 0, 0}},
      {"rgba, part of a pixel", {1, 2, 1, 1, s("\x01\x02\x03\x04\x05", 5)}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"unknown format", {1, 1, 1, 9, s("\xff\xff\xff\xff", 4)}, {0, 0, 0, 0}},
      {"no size", {1, 0, 5, 1, s()}, {}},
      {"negative size", {1, -1, 5, 1, s()}, {}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.img), c.want);
  }
}

TEST(Images, DecodedStopsAtTheLimit) {
  vt::Image big{1, 65536, 65536, 1, {}};  // 16 GiB of RGBA: 32-bit products would wrap
  EXPECT_TRUE(decoded(big).empty());
  vt::Image wrap{1, 65536, 16384, 1, {}};  // exactly 2^32 bytes
  EXPECT_TRUE(decoded(wrap, uint64_t(1) << 40 >> 9).empty());
  vt::Image fits{1, 4, 2, 4, std::string(8, '\x07')};
  EXPECT_EQ(decoded(fits, 32).size(), 32u);
  EXPECT_TRUE(decoded(fits, 31).empty());
}

}  // namespace
}  // namespace ruvo::plugins::terminal
