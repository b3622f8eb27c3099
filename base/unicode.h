// Character properties with the rules of Go's unicode package, and the
// ECMAScript white-space set. General categories come from ICU's tables
// (ICU 72: Unicode 15.0, the version of Go 1.21 and later).
#pragma once

#include <string>
#include <string_view>

namespace base {

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and
// U+0020 (no other spaces).
bool IsPrint(char32_t r);
// Go's unicode.IsGraphic: IsPrint plus every space separator (Zs).
bool IsGraphic(char32_t r);

// Go's unicode.IsSpace ('\t' '\n' '\v' '\f' '\r' ' ' U+0085 U+00A0 and the
// White_Space runes above Latin-1).
bool IsSpace(char32_t r);
// ECMAScript WhiteSpace or LineTerminator (what String.prototype.trim
// removes): TAB VT FF U+FEFF, every Zs, LF CR U+2028 U+2029.
bool IsJSWhiteSpace(char32_t r);

// Go's categories: L, Nd, N, Lu, Ll, Lt, P, S, M; IsControl is Latin-1 Cc
// only, as in Go.
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);
bool IsNumber(char32_t r);
bool IsUpper(char32_t r);
bool IsLower(char32_t r);
bool IsTitle(char32_t r);
bool IsPunct(char32_t r);
bool IsSymbol(char32_t r);
bool IsMark(char32_t r);
bool IsControl(char32_t r);

// Simple (one rune to one rune) case mappings, as Go's unicode.ToUpper etc.
// An invalid rune maps to itself.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
char32_t ToTitle(char32_t r);

// Go's strings.ToLower: s with every rune mapped by ToLower; each invalid
// UTF-8 byte becomes U+FFFD.
std::string ToLower(std::string_view s);

// Go's strings.TrimSpace: s without leading and trailing IsSpace runes
// (an invalid UTF-8 byte stops the trimming).
std::string_view TrimSpace(std::string_view s);
// s without leading and trailing IsJSWhiteSpace runes (String.prototype.trim
// on the UTF-8 text).
std::string_view TrimJS(std::string_view s);

}  // namespace base
