// UTF-8 and UTF-16 helpers with one rule for bad input: every byte that does
// not start a valid UTF-8 sequence decodes as one U+FFFD of width one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Rune {
  char32_t r;
  int size;  // bytes consumed: 1 for an invalid byte, 0 at the end of input
};

// Decodes the rune starting at byte i. Invalid or truncated sequences,
// overlong forms and surrogates give {U+FFFD, 1}; i at or past the end gives
// {U+FFFD, 0}.
Rune DecodeRune(std::string_view s, size_t i = 0);

// Decodes the last rune of s, with the same rules.
Rune DecodeLastRune(std::string_view s);

bool Valid(std::string_view s);
// A Unicode scalar value (not a surrogate, at most U+10FFFF).
bool ValidRune(char32_t r);
// Bytes EncodeRune would write for r (3 for an invalid rune).
int RuneLen(char32_t r);

// Appends r as UTF-8; an invalid rune appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// s with every invalid byte replaced by U+FFFD.
std::string ToValid(std::string_view s);

size_t RuneCount(std::string_view s);
// The runes of s as decoded above (one U+FFFD for each invalid byte).
std::u32string Runes(std::string_view s);

// UTF-16 code units of s as decoded above (a rune over U+FFFF counts two).
size_t UTF16Len(std::string_view s);
// Byte offset of UTF-16 offset u (clamped to the end; an offset inside a
// surrogate pair rounds down to the rune's start).
size_t ByteOffsetOfUTF16(std::string_view s, size_t u);
// UTF-16 offset of byte offset b (clamped; an offset inside a rune rounds
// down to the rune's start).
size_t UTF16OffsetOfByte(std::string_view s, size_t b);

std::u16string ToUTF16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string FromUTF16(std::u16string_view s);

}  // namespace base::utf
