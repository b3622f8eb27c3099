// Text forms of strings and numbers with the rules of the original's
// standard library: Go-syntax quoting (%q), Go's float and integer text and
// parse errors, and ECMAScript's Number-to-String.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// ---- Quoting -------------------------------------------------------------

// A double-quoted Go string literal for s: invalid UTF-8 bytes as \xNN,
// \a \b \f \n \r \t \v \\ \", other control bytes as \xNN, non-printable
// runes as \uXXXX or \UXXXXXXXX, printable runes (base::IsPrint) kept as
// they are.
std::string Quote(std::string_view s);
// As Quote, but every non-ASCII rune is escaped too.
std::string QuoteToASCII(std::string_view s);
// A single-quoted Go rune literal; an invalid rune quotes as U+FFFD.
std::string QuoteRune(char32_t r);

// The value of a Go string literal: double-quoted (with escapes),
// back-quoted (raw; carriage returns dropped) or single-quoted (one rune).
// ErrSyntax for anything else.
Result<std::string> Unquote(std::string_view s);

// ---- Number parse errors -------------------------------------------------

// Sentinels found with base::Is in the errors of the Parse functions
// (inline, so they are set up before any global that uses them).
inline const Error ErrRange = Error::New("value out of range");
inline const Error ErrSyntax = Error::New("invalid syntax");

// The payload of a number parse error (base::As<NumError>):
// "strconv.<Func>: parsing <Quote(Num)>: <Err>".
struct NumError {
  std::string Func;
  std::string Num;
  Error Err;
};

// ---- Integers --------------------------------------------------------------

// Base 2 to 36, lower-case digits (a base outside that range gives "").
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
inline std::string Itoa(int64_t v) { return FormatInt(v, 10); }

// Go's strconv.ParseInt/ParseUint: base 0 (prefixes 0b 0o 0x, leading 0 for
// octal, underscores between digits) or 2..36; bitSize 0 means 64.
Result<int64_t> ParseInt(std::string_view s, int base, int bitSize);
Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize);
// ParseInt(s, 10, 0) with the function name "Atoi".
Result<int64_t> Atoi(std::string_view s);

// ---- Floats ----------------------------------------------------------------

// Go's strconv.FormatFloat. fmt 'e', 'E', 'f', 'g', 'G'; prec < 0 asks for
// the fewest digits that read back as the same value (of bitSize 32 or 64).
// 'b', 'x' and 'X' give Go's binary and hexadecimal forms; other fmt letters
// give "%" followed by the letter, as Go does. A bitSize other than 32 is 64
// (where Go would panic).
std::string FormatFloat(double v, char fmt, int prec, int bitSize);

// Go's strconv.ParseFloat (decimal and hexadecimal forms, "inf",
// "infinity", "nan", underscores as Go allows them). bitSize 32 rounds to
// float. Overflow is an ErrRange error (Go also hands back ±Inf with it;
// the sign is the text's); underflow gives a signed zero and no error.
Result<double> ParseFloat(std::string_view s, int bitSize);

// JSON.stringify(s) for a string s, read from UTF-8 with every invalid byte
// as U+FFFD: quotes, \" \\ \b \f \n \r \t, other controls below U+0020 as
// \u00xx, everything else (U+2028, U+2029, non-ASCII) as it is.
std::string StringifyJS(std::string_view s);

// ECMAScript Number::toString(x) (what String(x) gives): "NaN",
// "Infinity", "-Infinity", "0" for both zeros, shortest round-trip digits,
// exponent form below 1e-6 and from 1e21.
std::string FormatNumberJS(double x);

}  // namespace base
