#include "internal/kit/plain.h"

#include <gtest/gtest.h>

namespace nadro::kit {
namespace {

TEST(WithoutControls, ControlsGoAndLongTextsAreCutBetweenCharacters) {
  struct Case {
    std::string in;
    size_t cap;
    bool keepSpace;
    std::string want;
  } cases[] = {
      {"a\x1b[31mb\x7f\n\tc", 100, false, "a[31mbc"},
      {"a\r\n\tb\fc\x01", 100, true, "a\r\n\tb\fc"},
      {"abcdef", 6, false, "abcdef"},
      {"abcdefg", 6, false, "abcdef…"},
      // "é" is two bytes: a cut at byte 2 would split it.
      {"aéb", 2, false, "a…"},
      {"aéb", 3, false, "aé…"},
      {"\x01\x02", 0, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutControls(c.in, c.cap, c.keepSpace), c.want) << c.in;
}

}  // namespace
}  // namespace nadro::kit
