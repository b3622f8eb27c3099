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
      // Controls taken out do not count against the cap.
      {"\u202Eabc\u202Cdef", 6, false, "abcdef"},
      // C1 controls (U+009B is a one-character CSI) go like C0 ones.
      {"a\u009B31mb\u0085c", 100, false, "a31mbc"},
      // Line and paragraph separators are breaks: kept only with the spaces.
      {"a\u2028b\u2029c", 100, false, "abc"},
      {"a\u2028b\u2029c", 100, true, "a\u2028b\u2029c"},
      // Each invalid byte is one U+FFFD; a cut never splits it.
      {"a\xff\xc3", 100, false, "a\uFFFD\uFFFD"},
      {"a\xff", 3, false, "a…"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutControls(c.in, c.cap, c.keepSpace), c.want) << c.in;
}

// Names made to read as something else once the bidirectional algorithm
// applies their controls: each shows its characters in the order they are
// stored.
TEST(Name, BidirectionalControlsCannotReorderAName) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"override to right-to-left", "invoice\u202Egnp.exe", "invoicegnp.exe"},
      {"override to left-to-right", "\u202Dabc\u202C", "abc"},
      {"embeddings", "\u202Aleft\u202C\u202Bright\u202C", "leftright"},
      {"isolates", "\u2066a\u2069\u2067b\u2069\u2068c\u2069", "abc"},
      {"an isolate never closed", "host\u2067.example.com", "host.example.com"},
      {"a closing mark alone", "agent\u202C\u2069", "agent"},
      {"marks", "a\u200Eb\u200Fc\u061Cd", "abcd"},
      {"a terminal escape and an override", "\x1b]0;\u202Etitle\x07", "]0;title"},
      {"a line separator between two names", "one\u2028two", "onetwo"},
      {"every kind at once", "\u202E\u2066\u200F\u0085\u2029", ""},
      // Letters of right-to-left scripts, joiners and emoji stay.
      {"Hebrew and Arabic letters", "שלום مرحبا", "שלום مرحبا"},
      {"zero-width joiner in an emoji", "👩\u200D💻", "👩\u200D💻"},
      {"no-break spaces", "a\u00A0b\u202Fc", "a\u00A0b\u202Fc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.in), c.want) << c.what;
}

TEST(Name, LongNamesAreCut) {
  EXPECT_EQ(Name(std::string(1024, 'x')), std::string(1024, 'x'));
  EXPECT_EQ(Name(std::string(1025, 'x')), std::string(1024, 'x') + "…");
}

}  // namespace
}  // namespace nadro::kit
