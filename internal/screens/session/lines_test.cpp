/*
 * Pins the exact bytes the line helpers return, with tables for replacement and cursor shapes and
 * separate checks of the 512-byte cut.
 */
#include "internal/screens/session/lines.h"

#include <gtest/gtest.h>

#include "base/utf/utf.h"

namespace nadro::screens::session {
namespace {

TEST(Lines, Printable) {
  const std::string fffd = "\xef\xbf\xbd";
  // Literals are split after \x9b because a hex escape would take the following 3 and 1 as further
  // digits. The NUL case passes a length, or the string would stop at the NUL.
  struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain and non-ASCII text stay", "too many pty streams \xc3\xa9", "too many pty streams \xc3\xa9"},
      {"OSC 52 shows as text", "\x1b]52;c;aGk=\x07", fffd + "]52;c;aGk=" + fffd},
      {"CSI, CR and LF", "\x1b[2J\r\nx", fffd + "[2J" + fffd + fffd + "x"},
      {"DEL and C1 CSI", "a\x7f\xc2\x9b" "31m", "a" + fffd + fffd + "31m"},
      {"a raw C1 byte is invalid UTF-8", "\x9b" "31m", fffd + "31m"},
      {"NUL", std::string("a\0b", 3), "a" + fffd + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.in), c.want);
  }
}

TEST(Lines, PrintableCutsBetweenCharactersAt512Bytes) {
  // 511 ASCII bytes and a three-byte character: the character does not fit.
  std::string s(511, 'a');
  // 511 + 3 is 514, over the limit, and the cut ends the text: the space after the character is
  // not used to fill the last byte.
  s += "\xe2\x82\xac tail";
  std::string p = printable(s);
  EXPECT_EQ(p, std::string(511, 'a'));
  std::string controls(400, '\x1b');  // each becomes three bytes
  p = printable(controls);
  EXPECT_LE(p.size(), kDimLineMax);
  // 512 / 3 * 3 is 510, or 170 whole replacements.
  EXPECT_EQ(p.size(), kDimLineMax / 3 * 3);
  EXPECT_TRUE(base::utf::Valid(p));
}

TEST(Lines, DimLine) { EXPECT_EQ(dimLine("dial: \x1b]52"), "\r\n\x1b[2mdial: \xef\xbf\xbd]52\x1b[0m\r\n"); }

TEST(Lines, CursorShape) {
  struct {
    const char* style;
    bool blink;
    const char* want;
  } cases[] = {
      {"block", true, "\x1b[1 q"},     {"block", false, "\x1b[2 q"}, {"underline", true, "\x1b[3 q"},
      {"underline", false, "\x1b[4 q"}, {"bar", true, "\x1b[5 q"},   {"bar", false, "\x1b[6 q"},
      {"beam", false, "\x1b[2 q"},
  };
  for (const auto& c : cases) EXPECT_EQ(cursorShape(c.style, c.blink), c.want) << c.style << c.blink;
}

}  // namespace
}  // namespace nadro::screens::session
