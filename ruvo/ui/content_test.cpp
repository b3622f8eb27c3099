#include "ruvo/ui/content.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::ui {
namespace {

TEST(RollKept, PrefixAndSuffixNeverSplitACharacter) {
  struct Case {
    const char* name;
    std::string old, neu;
    size_t prefix, suffix;
  } cases[] = {
      {"one digit rolls", "12", "13", 1, 0},
      {"carry rolls everything", "9", "10", 0, 0},
      {"shared lead byte", "\xC3\xA9", "\xC3\xA8", 0, 0},  // é → è
      {"shared last byte", "\xC5\xA9", "\xC3\xA9", 0, 0},  // ũ → é
      {"middle digit", "1,234", "1,244", 3, 1},
      {"two-byte suffix kept", "1\xC3\xA9", "2\xC3\xA9", 0, 2},
      {"suffix only after the prefix", "11", "111", 2, 0},
      {"unchanged", "42", "42", 2, 0},
      {"from empty", "", "7", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [i, j] = rollKept(c.old, c.neu);
    EXPECT_EQ(i, c.prefix);
    EXPECT_EQ(j, c.suffix);
  }
}

TEST(RollKept, CharactersBeforeAnOffset) {
  std::string s = "a\xC3\xA9" "b";  // a é b
  EXPECT_EQ(charsBefore(s, 0), 0u);
  EXPECT_EQ(charsBefore(s, 1), 1u);
  EXPECT_EQ(charsBefore(s, 3), 2u);
  EXPECT_EQ(charsBefore(s, 4), 3u);
  EXPECT_EQ(charsBefore(s, 99), 3u);
}

}  // namespace
}  // namespace ruvo::ui
