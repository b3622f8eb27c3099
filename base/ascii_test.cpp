#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Ascii, EqualFold) {
  using std::string_literals::operator""s;
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"UPGRADE", "upgrade", true},
      {"", "", true},
      {"zh-hans", "zh-Hans", true},
      {"ab", "abc", false},
      {"@[\\]^_", "`{|}~\x7f", false},  // one bit off from the letters' case bit
      {"\xC3\x89", "\xC3\xA9", false},   // É and é: only ASCII folds
      {"\xC3\x89", "\xC3\x89", true},
      {"a\0b"s, "A\0c"s, false},         // NUL does not end the comparison
      {"a\0b"s, "A\0B"s, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.want) << c.b << " ~ " << c.a;
  }
}

TEST(Ascii, SpaceAndTrim) {
  for (int c = -128; c < 128; c++) {
    bool want = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(IsAsciiSpace(char(c)), want) << c;
  }
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {" \t\n\v\f\rx y\r\n", "x y"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
      {" \x1c x \x85", "\x1c x \x85"},
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimAsciiSpaceView(c.in), c.want);
    EXPECT_EQ(TrimAsciiSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
