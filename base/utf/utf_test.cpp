/*
 * Checks decoding, repair of bad input, UTF-16 offsets and encoding against literal byte strings.
 * The expected values pin the rule of one replacement per invalid byte, so a decoder that
 * swallowed a whole truncated sequence at once would fail here.
 */
#include "base/utf/utf.h"

#include <gtest/gtest.h>

namespace base::utf {
namespace {

TEST(DecodeRune, Table) {
  // Each row is decoded at index 0 only, so for a bad sequence just the result for its first byte
  // is checked.
  struct Case {
    std::string in;
    char32_t r;
    int size;
  } cases[] = {
      {"", kReplacement, 0},
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\x80", kReplacement, 1},          // overlong NUL
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacement, 1},
      {"\xE2\x82", kReplacement, 1},          // truncated
      {"\x80", kReplacement, 1},              // stray continuation
      {"\xFF", kReplacement, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.r, c.r) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(ToValid, EveryBadByteIsOneReplacement) {
  // E2 fails because z is no continuation byte, then 82 fails as a stray one. The letter after a
  // hex escape matters: a hex digit there would be read as part of the escape.
  EXPECT_EQ(ToValid("a\xE2\x82z"), "a\uFFFD\uFFFDz");
  EXPECT_EQ(ToValid("\xF0\x9F\x98"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToValid("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
  EXPECT_TRUE(Valid("ok \xF0\x9F\x98\x80"));
  EXPECT_FALSE(Valid("\xED\xA0\x80"));
  EXPECT_EQ(RuneCount("a\xE2\x82z"), 4u);
  EXPECT_EQ(Runes("a\xE2\x82z\xF0\x9F\x98\x80\xC3\xA9"), U"a\uFFFD\uFFFDz\U0001F600\u00E9");
  // The explicit lengths keep the leading NUL, which would otherwise end the string.
  EXPECT_EQ(Runes(std::string_view("\0\xFF", 2)), std::u32string(U"\0\uFFFD", 2));
  EXPECT_EQ(DecodeLastRune("a\xF0\x9F\x98\x80").r, 0x1F600u);
  EXPECT_EQ(DecodeLastRune("a\x9F\x98\x80").size, 1);
}

TEST(UTF16, LengthsAndOffsets) {
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: bytes 0,1,3,7; units 0,1,2,4
  EXPECT_EQ(UTF16Len(s), 5u);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 0), 0u);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 2), 3u);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 3), 3u) << "inside a pair rounds down";
  EXPECT_EQ(ByteOffsetOfUTF16(s, 4), 7u);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 99), s.size());
  EXPECT_EQ(UTF16OffsetOfByte(s, 5), 2u) << "inside a rune rounds down";
  EXPECT_EQ(UTF16OffsetOfByte(s, 7), 4u);
  EXPECT_EQ(UTF16OffsetOfByte(s, 99), 5u);
  EXPECT_EQ(FromUTF16(ToUTF16(s)), s);
  EXPECT_EQ(FromUTF16(u"x\xD800y"), "x\uFFFDy");
  // An invalid byte decodes to U+FFFD, which fits one UTF-16 unit.
  EXPECT_EQ(UTF16Len("\xFF"), 1u);
}

TEST(AppendRune, InvalidRunes) {
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
  EXPECT_EQ(EncodeRune(0x110000), "\uFFFD");
  // 0x7FF is the largest two-byte value, and 0x10000 below the smallest that needs four.
  EXPECT_EQ(EncodeRune(0x7FF), "\xDF\xBF");
  EXPECT_EQ(RuneLen(0x10000), 4);
}

}  // namespace
}  // namespace base::utf
