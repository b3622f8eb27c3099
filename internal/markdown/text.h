// Character classes and text helpers of the parser.
#pragma once

#include <string_view>

namespace nadro::markdown {

// ASCII punctuation that a backslash escapes.
bool IsEscapable(unsigned char c);
bool IsUnicodeWhitespace(char32_t r);
// Unicode punctuation: general categories P and S.
bool IsUnicodePunctuation(char32_t r);
// The code point ending before byte i ("\n" at the start), and the one
// starting at byte i ("\n" at the end).
char32_t RuneBefore(std::string_view s, size_t i);
char32_t RuneAt(std::string_view s, size_t i);

}  // namespace nadro::markdown
