/*
 * Converts between text and values: quoted strings, integers and floats follow the rules of Go's
 * strconv, and two functions write strings and numbers the way JavaScript does. Float output goes
 * through Digits, a decimal string with a point position: one step fills it from std::to_chars
 * text and another lays it out in the requested format. Float input runs the other way, from
 * ReadFloat's cleaned-up digits to std::from_chars in ConvertFloat. The number parsers wrap their
 * failures through NumErr, which records the function name and the input. No mutable state is
 * shared, so calls are independent.
 */
#include "base/strconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/unicode.h"
#include "base/utf/utf.h"

namespace base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Sets bit 0x20, which turns 'A'..'Z' into 'a'..'z' and leaves lowercase letters and digits alone.
// Other characters can change into something else ('@' becomes '`'), so compare the result only
// with letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// ---- Quoting -----------------------------------------------------------------

void AppendEscapedRune(std::string& b, char32_t r, char quote, bool ascii_only) {
  // The quote and the backslash are printable, so they must be caught before the IsPrint tests, or
  // they would be written bare and end or corrupt the literal.
  if (r == static_cast<char32_t>(static_cast<unsigned char>(quote)) || r == '\\') {
    b += '\\';
    b += static_cast<char>(r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      b += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    utf::AppendRune(b, r);
    return;
  }
  switch (r) {
    case '\a': b += "\\a"; return;
    case '\b': b += "\\b"; return;
    case '\f': b += "\\f"; return;
    case '\n': b += "\\n"; return;
    case '\r': b += "\\r"; return;
    case '\t': b += "\\t"; return;
    case '\v': b += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    b += "\\x";
    b += kLowerHex[(r >> 4) & 0xF];
    b += kLowerHex[r & 0xF];
    return;
  }
  // A value that is no valid rune has no escape of its own and is written as the replacement
  // character.
  if (!utf::ValidRune(r)) r = utf::kReplacement;
  if (r < 0x10000) {
    b += "\\u";
    for (int s = 12; s >= 0; s -= 4) b += kLowerHex[(r >> s) & 0xF];
  } else {
    // Above 0xFFFF eight hex digits are written, from bits 28..31 down to bits 0..3, so U+1F600
    // gives \U0001f600.
    b += "\\U";
    for (int s = 28; s >= 0; s -= 4) b += kLowerHex[(r >> s) & 0xF];
  }
}

// Walks s rune by rune. ASCII bytes skip the decoder, and the width found for each rune moves the
// index on.
std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string b;
  b.reserve(s.size() + 2);
  b += quote;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t r = c;
    size_t width = 1;
    if (c >= 0x80) {
      utf::Rune d = utf::DecodeRune(s, i);
      r = d.r;
      width = static_cast<size_t>(d.size);
    }
    // A replacement rune of width 1 marks a byte that is not valid UTF-8. It is written as \xNN,
    // so Unquote can restore the exact byte. A real U+FFFD in the input takes three bytes and goes
    // through the normal path.
    if (width == 1 && r == utf::kReplacement) {
      b += "\\x";
      b += kLowerHex[c >> 4];
      b += kLowerHex[c & 0xF];
    } else {
      AppendEscapedRune(b, r, quote, ascii_only);
    }
    i += width;
  }
  b += quote;
  return b;
}

// Returns -1 for a character that is no hex digit; callers must test for that before shifting the
// result in.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CharResult {
  char32_t value = 0;
  bool multibyte = false;
  bool ok = false;
};

// Go's strconv.UnquoteChar: decodes the first character or escape of s,
// advancing s past it.
CharResult UnquoteChar(std::string_view& s, char quote) {
  CharResult res;
  if (s.empty()) return res;
  char c = s[0];
  // An unescaped closing quote is not a character of the literal, so it is reported as a failure.
  if (c == quote && (quote == '\'' || quote == '"')) return res;
  if (static_cast<unsigned char>(c) >= 0x80) {
    utf::Rune d = utf::DecodeRune(s, 0);
    s.remove_prefix(static_cast<size_t>(d.size));
    return {d.r, true, true};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return {static_cast<char32_t>(c), false, true};
  }
  if (s.size() <= 1) return res;
  c = s[1];
  // The escape is read from a copy, and s moves only once the whole escape has proved valid. On
  // failure s is left as it was.
  std::string_view t = s.substr(2);
  char32_t value = 0;
  switch (c) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (t.size() < n) return res;
      char32_t v = 0;
      for (size_t j = 0; j < n; j++) {
        int x = Unhex(t[j]);
        if (x < 0) return res;
        v = (v << 4) | static_cast<char32_t>(x);
      }
      t.remove_prefix(n);
      if (c == 'x') {  // one byte, possibly not UTF-8
        value = v;
        break;
      }
      if (!utf::ValidRune(v)) return res;
      value = v;
      res.multibyte = true;
      break;
    }
    // Octal escapes need exactly three digits, the first already in c. \377 gives 255 and passes;
    // \400 gives 256 and is refused, as the result must fit one byte.
    case '0': case '1': case '2': case '3':
    case '4': case '5': case '6': case '7': {
      char32_t v = static_cast<char32_t>(c - '0');
      if (t.size() < 2) return res;
      for (size_t j = 0; j < 2; j++) {
        int x = t[j] - '0';
        if (x < 0 || x > 7) return res;
        v = (v << 3) | static_cast<char32_t>(x);
      }
      t.remove_prefix(2);
      if (v > 255) return res;
      value = v;
      break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      // Only the quote in use may be escaped: \' is an error inside double quotes, and \" inside
      // single quotes.
      if (c != quote) return res;
      value = static_cast<char32_t>(c);
      break;
    default:
      return res;
  }
  s = t;
  res.value = value;
  res.ok = true;
  return res;
}

// ---- Number errors -------------------------------------------------------------

Error NumErr(std::string_view fn, std::string_view num, const Error& err) {
  // The input is quoted in the message, so control characters and broken UTF-8 in it show up as
  // escapes. The payload gets its own string copies, since fn and num are only views.
  std::string msg = "strconv.";
  msg.append(fn).append(": parsing ").append(Quote(num)).append(": ").append(err.Message());
  return Error::WithPayload(NumError{std::string(fn), std::string(num), err}, std::move(msg),
                            err);
}

// Go's underscoreOK: underscores only between digits, or between a base
// prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // Remembers the kind of the last character: '^' for the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. An underscore is accepted only after '0', and
  // only a digit may follow it. So "0x_1f" and "1_000" pass, while "_1", "1__2", "1_" and "1_.5"
  // fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintParse {
  uint64_t value = 0;
  Error err;  // the NumError cause: ErrSyntax, ErrRange, or a base/bit size error
};

// Parses unsigned digits without a sign. Base 0 takes the base from the prefix and permits
// underscores; an explicit base does neither. On ErrRange, value holds the largest number for the
// bit size, which ParseIntNamed relies on; on other errors it stays 0.
UintParse ParseUintCore(std::string_view s, int base, int bitSize) {
  UintParse out;
  if (s.empty()) {
    out.err = ErrSyntax;
    return out;
  }
  bool base0 = base == 0;
  // Keeps the text with its prefix, because UnderscoreOK has to see "0x" to accept an underscore
  // right after it.
  std::string_view s0 = s;
  if (base >= 2 && base <= 36) {
  } else if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix counts only with at least one character behind it. A bare "0x" falls to the octal
      // branch, where 'x' is too large a digit and gives a syntax error. A lone "0" leaves nothing
      // for the loop and yields 0.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else {
    out.err = Error::New("invalid base " + std::to_string(base));
    return out;
  }
  if (bitSize == 0) {
    bitSize = 64;
  } else if (bitSize < 0 || bitSize > 64) {
    out.err = Error::New("invalid bit size " + std::to_string(bitSize));
    return out;
  }
  // The smallest n for which n * base no longer fits 64 bits. For base 10 it is
  // 1844674407370955162, since ten times that is 18446744073709551620, just past the maximum of
  // 18446744073709551615.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  // 64 bits need their own case, because shifting a 64-bit value by 64 is undefined.
  const uint64_t maxVal =
      bitSize == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters stand for 10 to 35 whatever the base; the test against base below rejects those
      // that are too large.
      d = Lower(c) - 'a' + 10;
    } else {
      out.err = ErrSyntax;
      return out;
    }
    if (d >= base) {
      out.err = ErrSyntax;
      return out;
    }
    if (n >= cutoff) {
      out.value = maxVal;
      out.err = ErrRange;
      return out;
    }
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // The product fits by now, but adding the digit can still wrap: for 18446744073709551616 the
    // sum becomes 0, which is less than n. The second test enforces bit sizes below 64.
    if (n1 < n || n1 > maxVal) {
      out.value = maxVal;
      out.err = ErrRange;
      return out;
    }
    n = n1;
  }
  // Placement is checked only after the digits have been read, so a value out of range reports
  // ErrRange even if its underscores are misplaced.
  if (underscores && !UnderscoreOK(s0)) {
    out.err = ErrSyntax;
    return out;
  }
  out.value = n;
  return out;
}

Result<int64_t> ParseIntNamed(std::string_view fn, std::string_view s, int base, int bitSize) {
  if (s.empty()) return NumErr(fn, s, ErrSyntax);
  std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  UintParse u = ParseUintCore(s, base, bitSize);
  // A range error is not returned here, since the limit depends on the sign. At 8 bits, "300"
  // comes back as 255, which the checks against 128 below turn into ErrRange. Other errors leave
  // at once, so an invalid bitSize never reaches the shift.
  if (u.err && u.err != ErrRange) return NumErr(fn, s0, u.err);
  if (bitSize == 0) bitSize = 64;
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  // The negative side reaches one further than the positive: at 8 bits the cutoff is 128, so "128"
  // fails and "-128" passes.
  if (!neg && u.value >= cutoff) return NumErr(fn, s0, ErrRange);
  if (neg && u.value > cutoff) return NumErr(fn, s0, ErrRange);
  // Two's complement negation on the unsigned value: defined for -2^63 too.
  uint64_t bits = neg ? uint64_t{0} - u.value : u.value;
  return static_cast<int64_t>(bits);
}

// ---- Float text ----------------------------------------------------------------

// A decimal d[0..nd) with the point before digit dp: 0.d1d2... * 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Dropping trailing zeros leaves dp alone, since the point is counted from the left: "100" with dp
// 3 becomes "1" with dp 3, still 100.
void TrimZeros(Digits& x) {
  while (!x.d.empty() && x.d.back() == '0') x.d.pop_back();
  if (x.d.empty()) x.dp = 0;
}

// Digits of the scientific text std::to_chars writes ("d.ddde+XX").
Digits FromScientific(std::string_view t) {
  Digits x;
  size_t e = t.find('e');
  std::string_view mant = t.substr(0, e);
  for (char c : mant)
    if (c != '.') x.d += c;
  int exp = 0;
  std::string_view es = t.substr(e + 1);
  // std::from_chars does not accept a leading plus sign, so it has to go first.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // The text has its point after the first digit and Digits has it before, hence one more.
  // "1.25e+02" becomes "125" with dp 3.
  x.dp = exp + 1;
  size_t lead = 0;
  while (lead < x.d.size() && x.d[lead] == '0') lead++;
  if (lead == x.d.size()) {
    x.d.clear();
    x.dp = 0;
    return x;
  }
  TrimZeros(x);
  return x;
}

// Without a precision std::to_chars writes the fewest digits that read back as the same F. The
// type therefore matters: 0.1f gives "1", while the same value widened to double needs 17 digits.
template <typename F>
Digits ShortestDigits(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The value rounded to `digits` significant digits (1..800; a double has at
// most 767 significant decimal digits, so more would only add zeros).
Digits SignificantDigits(double v, int digits) {
  digits = std::clamp(digits, 1, 800);
  char buf[900];
  // One digit stands before the point, so the precision passed is one less than the number of
  // significant digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  return FromScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The value rounded to `prec` digits after the point (a double has at most
// 1074 fraction digits).
Digits FixedDigits(double v, int prec) {
  prec = std::clamp(prec, 0, 1100);
  // Large enough for the longest case: 309 integer digits of the largest double, the point and
  // 1100 fraction digits.
  std::string buf(330 + 1100, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
  std::string_view t(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  Digits x;
  size_t dot = t.find('.');
  std::string_view ip = t.substr(0, dot);
  x.d.assign(ip);
  if (dot != std::string_view::npos) x.d.append(t.substr(dot + 1));
  // The point starts after the integer part and moves left with each leading zero removed. 0.05
  // with prec 2 is "0.05": the digits "005" with dp 1 become "5" with dp -1. A value rounded to
  // 0.00 loses every digit, and TrimZeros then resets dp.
  x.dp = static_cast<int>(ip.size());
  size_t lead = 0;
  while (lead < x.d.size() && x.d[lead] == '0') lead++;
  x.d.erase(0, lead);
  x.dp -= static_cast<int>(lead);
  TrimZeros(x);
  return x;
}

// Pads with zeros but does not round: digits past prec + 1 are simply cut, so the caller must pass
// digits already rounded. "15" with dp 1 and prec 3 gives 1.500e+00.
void FmtE(std::string& dst, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) dst += '-';
  dst += d.nd() != 0 ? d.d[0] : '0';
  if (prec > 0) {
    dst += '.';
    int i = 1;
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      dst.append(d.d, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; i++) dst += '0';
  }
  dst += fmt;
  // Zero has no digits and dp 0, which would print as exponent -1, so it gets exponent 0
  // explicitly.
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  // The exponent has at least two digits, as in e+05, and three from 100 up.
  if (exp < 10) {
    dst += '0';
    dst += static_cast<char>('0' + exp);
  } else if (exp < 100) {
    dst += static_cast<char>('0' + exp / 10);
    dst += static_cast<char>('0' + exp % 10);
  } else {
    dst += static_cast<char>('0' + exp / 100);
    dst += static_cast<char>('0' + exp / 10 % 10);
    dst += static_cast<char>('0' + exp % 10);
  }
}

void FmtF(std::string& dst, bool neg, const Digits& d, int prec) {
  if (neg) dst += '-';
  if (d.dp > 0) {
    int m = std::min(d.nd(), d.dp);
    dst.append(d.d, 0, static_cast<size_t>(m));
    // Zeros fill the places between the last stored digit and the point: "12" with dp 3 prints as
    // 120.
    dst.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    dst += '0';
  }
  if (prec > 0) {
    dst += '.';
    for (int i = 1; i <= prec; i++) {
      // j is the index of the i-th fraction digit. For 0.015 ("15", dp -1) it runs -1, 0, 1 and
      // yields "015"; an index outside the stored digits yields a zero.
      int j = d.dp + i - 1;
      dst += (j >= 0 && j < d.nd()) ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
}

// Go's %b: mantissa "p" binary exponent, of the float's own width.
void FmtB(std::string& dst, bool neg, uint64_t mant, int exp) {
  if (neg) dst += '-';
  dst += std::to_string(mant);
  dst += 'p';
  if (exp >= 0) dst += '+';
  dst += std::to_string(exp);
}

// Go's %x/%X: hexadecimal mantissa with a binary exponent. mant holds
// mantbits+1 bits with the leading bit at position mantbits (or fewer for
// denormals); exp is the unbiased exponent of bit mantbits.
void FmtX(std::string& dst, int prec, char fmt, bool neg, uint64_t mant, int exp, int mantbits) {
  // Zero arrives with the smallest exponent of its format, so that is cleared to print 0x0p+00.
  // The loop below skips a zero mantissa, which has no 1 to bring to bit 60.
  if (mant == 0) exp = 0;
  // Shift the digits so the leading 1 (if any) is at bit 60.
  mant <<= 60 - mantbits;
  // Only denormals enter this loop. Each shift doubles the mantissa, and lowering exp by one keeps
  // the value the same.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  // Round if requested.
  if (prec >= 0 && prec < 15) {
    // The 60 bits below the leading one make 15 hex digits, so a precision of 15 or more has
    // nothing to round.
    unsigned shift = static_cast<unsigned>(prec * 4);
    // extra holds the dropped bits moved up to the top of a 60-bit field, where 2^59 is exactly
    // half. Or-ing in the lowest kept bit lifts a tie above half only when that bit is 1, so ties
    // go to even. 1.5 with prec 0 is such a tie and becomes 2, printed as 0x1p+01.
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {
      // Wrapped around.
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (neg) dst += '-';
  dst += '0';
  dst += fmt;
  dst += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;  // remove leading 0 or 1
  // The leading bit has been shifted out and the next hex digit now sits in bits 60..63. A
  // negative precision prints digits until only zeros remain; a positive one prints exactly prec
  // digits.
  if (prec < 0 && mant != 0) {
    dst += '.';
    while (mant != 0) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    dst += '.';
    for (int i = 0; i < prec; i++) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  dst += fmt == 'X' ? 'P' : 'p';
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  if (exp < 100) {
    dst += static_cast<char>(exp / 10 + '0');
    dst += static_cast<char>(exp % 10 + '0');
  } else if (exp < 1000) {
    dst += static_cast<char>(exp / 100 + '0');
    dst += static_cast<char>((exp / 10) % 10 + '0');
    dst += static_cast<char>(exp % 10 + '0');
  } else {
    dst += static_cast<char>(exp / 1000 + '0');
    dst += static_cast<char>((exp / 100) % 10 + '0');
    dst += static_cast<char>((exp / 10) % 10 + '0');
    dst += static_cast<char>(exp % 10 + '0');
  }
}

// float32(v) as Go converts it: round to nearest even, ±Inf past the range.
float ToFloat32(double v) {
  // Half an ulp above FLT_MAX rounds to infinity.
  constexpr double kLimit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  // The range is tested before the cast, because converting a double that a float cannot represent
  // is undefined. The limit itself is included, since a tie there goes to the even neighbour,
  // 2^128, which is infinity.
  if (v >= kLimit) return std::numeric_limits<float>::infinity();
  if (v <= -kLimit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

std::string FormatDigits(bool shortest, bool neg, const Digits& digs, int prec, char fmt) {
  std::string dst;
  switch (fmt) {
    case 'e':
    case 'E':
      FmtE(dst, neg, digs, prec, fmt);
      return dst;
    case 'f':
      FmtF(dst, neg, digs, prec);
      return dst;
    case 'g':
    case 'G': {
      int eprec = prec;
      // Digits come without trailing zeros, so a precision beyond them is lowered to their count,
      // unless the number has integer places past its last digit. 100000 with precision 10 ("1",
      // dp 6) keeps 10 and prints in full instead of as 1e+05.
      if (eprec > digs.nd() && digs.nd() >= digs.dp) eprec = digs.nd();
      // %e is used if the exponent from the conversion is less than -4 or
      // at least the precision; shortest output decides with precision 6.
      if (shortest) eprec = 6;
      // The exponent in d.ddd form. In shortest mode 123456 has exponent 5 and prints in full,
      // 1234567 has 6 and prints as 1.234567e+06; 0.0001 stays fixed and 0.00001 becomes 1e-05.
      int exp = digs.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > digs.nd()) prec = digs.nd();
        FmtE(dst, neg, digs, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return dst;
      }
      // Removes padding: 1.5 with precision 6 lowers prec to 2 digits, and subtracting dp 1 leaves
      // one fraction digit.
      if (prec > digs.dp) prec = digs.nd();
      FmtF(dst, neg, digs, std::max(prec - digs.dp, 0));
      return dst;
    }
    default:
      dst += '%';
      dst += fmt;
      return dst;
  }
}

// ---- Float parsing -------------------------------------------------------------

size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != prefix[i]) return i;
  }
  return n;
}

// Go's special: "inf", "infinity" (signed) and "nan".
bool Special(std::string_view s, double& f, size_t& n) {
  if (s.empty()) return false;
  double sign = 1;
  size_t nsign = 0;
  switch (s[0]) {
    case '+':
    case '-':
      if (s[0] == '-') sign = -1;
      nsign = 1;
      s.remove_prefix(1);
      [[fallthrough]];
    case 'i':
    case 'I': {
      size_t k = CommonPrefixLenIgnoreCase(s, "infinity");
      // A partial "infinity" counts as "inf" with three characters used. ParseFloat then sees that
      // n is short of the full length and rejects input such as "infin".
      if (3 < k && k < 8) k = 3;
      if (k == 3 || k == 8) {
        f = sign * std::numeric_limits<double>::infinity();
        n = nsign + k;
        return true;
      }
      break;
    }
    // A sign leads into the infinity branch only, so "+nan" and "-nan" are not matched here.
    case 'n':
    case 'N':
      if (CommonPrefixLenIgnoreCase(s, "nan") == 3) {
        f = std::numeric_limits<double>::quiet_NaN();
        n = 3;
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// A float literal read by Go's readFloat rules, as significant digits and
// the position of the point: value = 0.DIGITS * base^dp (base 10, or 2 for
// hexadecimal with digits in hex and dp in bits).
struct FloatText {
  bool neg = false;
  bool hex = false;
  std::string digits;  // no leading zeros
  int64_t dp = 0;
  size_t n = 0;  // bytes consumed
  bool ok = false;
};

// Reads as far as the literal goes and reports the length in n; the caller decides whether
// leftover text is an error. ok stays false on every early return.
FloatText ReadFloat(std::string_view s) {
  FloatText ft;
  size_t i = 0;
  bool underscores = false;
  if (i >= s.size()) return ft;
  if (s[i] == '+') {
    i++;
  } else if (s[i] == '-') {
    ft.neg = true;
    i++;
  }
  char expChar = 'e';
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    i += 2;
    expChar = 'p';
    ft.hex = true;
  }
  bool sawdot = false, sawdigits = false;
  int64_t nd = 0, dp = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      dp = nd;
      continue;
    }
    if ((c >= '0' && c <= '9') || (ft.hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
      // Leading zeros are not stored, but after the point each moves it left: "0.05" gives "5"
      // with dp -1. Those before the point do no harm, as dp is set to nd at the point, or after
      // the loop if there is none.
      if (c == '0' && nd == 0) {  // leading zeros
        dp--;
        continue;
      }
      nd++;
      ft.digits += c;
      continue;
    }
    break;
  }
  if (!sawdigits) return ft;
  if (!sawdot) dp = nd;
  // A hex digit is four bits and the 'p' exponent counts bits, so dp changes unit here. "0x1.8p1"
  // gives "18" with dp 4 + 1 = 5, and 0x0.18 * 2^5 is 3.
  if (ft.hex) dp *= 4;
  if (i < s.size() && Lower(s[i]) == expChar) {
    i++;
    if (i >= s.size()) return ft;
    int64_t esign = 1;
    if (s[i] == '+') {
      i++;
    } else if (s[i] == '-') {
      i++;
      esign = -1;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return ft;
    int64_t e = 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); i++) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      // Further digits are consumed but no longer added once e reaches 10000, which keeps it below
      // 100000 however long the exponent text is.
      if (e < 10000) e = e * 10 + (s[i] - '0');
    }
    dp += e * esign;
  } else if (ft.hex) {
    return ft;  // a hexadecimal mantissa needs a 'p' exponent
  }
  if (underscores && !UnderscoreOK(s.substr(0, i))) return ft;
  ft.dp = dp;
  ft.n = i;
  ft.ok = true;
  return ft;
}

// Converts read text to the nearest F; sets overflow past the largest finite.
template <typename F>
F ConvertFloat(const FloatText& ft, bool& overflow) {
  overflow = false;
  const F zero = ft.neg ? -F(0) : F(0);
  const F inf = ft.neg ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (ft.digits.empty()) return zero;
  // Magnitudes far outside the range are decided here, so the exponent
  // handed on stays small.
  const int64_t hi = ft.hex ? 1100 : 400;
  const int64_t lo = ft.hex ? -1200 : -400;
  if (ft.dp > hi) {
    overflow = true;
    return inf;
  }
  if (ft.dp < lo) return zero;
  // The text is built without a sign or "0x", since from_chars in hex mode does not take that
  // prefix. The sign is applied to the result.
  std::string text = "0.";
  text += ft.digits;
  text += ft.hex ? 'p' : 'e';
  text += std::to_string(ft.dp);
  F v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v,
                           ft.hex ? std::chars_format::hex : std::chars_format::general);
  // The same error code covers values too large and too small, and v is then not set, so the sign
  // of dp tells the two apart.
  if (r.ec == std::errc::result_out_of_range) {
    if (ft.dp > 0) {
      overflow = true;
      return inf;
    }
    return zero;
  }
  if (std::isinf(v)) overflow = true;
  return ft.neg ? -v : v;
}

}  // namespace

// ---- Quoting ---------------------------------------------------------------------

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }

std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, '"', true); }

std::string QuoteRune(char32_t r) {
  if (!utf::ValidRune(r)) r = utf::kReplacement;
  std::string b = "'";
  AppendEscapedRune(b, r, '\'', false);
  b += '\'';
  return b;
}

Result<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return ErrSyntax;
  const char quote = in[0];
  // Finds the first matching quote, which is the real end only if no backslash precedes it. With
  // an escape in the body the slow path below rescans from the start, as in "a\"b".
  size_t end = in.find(quote, 1);
  if (end == std::string_view::npos) return ErrSyntax;
  end += 1;  // just past the closing quote, if there are no escapes
  if (quote == '`') {
    if (end != in.size()) return ErrSyntax;
    std::string out;
    out.reserve(end - 2);
    // Carriage returns inside raw literals are dropped.
    for (char c : in.substr(1, end - 2))
      if (c != '\r') out += c;
    return out;
  }
  if (quote != '"' && quote != '\'') return ErrSyntax;

  std::string_view body = in.substr(1, end - 2);
  // Without escapes or newlines a valid body can be copied as it stands. Invalid UTF-8 is not an
  // error: it falls to the slow path, where each undecodable byte becomes the replacement
  // character.
  if (body.find('\\') == std::string_view::npos && body.find('\n') == std::string_view::npos) {
    bool valid;
    if (quote == '"') {
      valid = utf::Valid(body);
    } else {
      utf::Rune d = utf::DecodeRune(body, 0);
      // The single character must fill the space between the quotes: for 'a' its size 1 plus 2
      // quotes equals end 3.
      valid = static_cast<size_t>(d.size) + 2 == end && d.size > 0 &&
              (d.r != utf::kReplacement || d.size != 1);
    }
    if (valid) {
      if (end != in.size()) return ErrSyntax;
      return std::string(body);
    }
  }

  std::string buf;
  std::string_view s = in.substr(1);
  while (!s.empty() && s[0] != quote) {
    if (s[0] == '\n') return ErrSyntax;
    CharResult c = UnquoteChar(s, quote);
    if (!c.ok) return ErrSyntax;
    if (c.value < 0x80 || !c.multibyte)
      buf += static_cast<char>(c.value);
    else
      utf::AppendRune(buf, c.value);
    // Stopping after one character makes 'ab' fail the closing quote test that follows.
    if (quote == '\'') break;  // one character only
  }
  if (s.empty() || s[0] != quote) return ErrSyntax;
  s.remove_prefix(1);
  if (!s.empty()) return ErrSyntax;
  return buf;
}

// ---- Integers --------------------------------------------------------------------

std::string FormatUint(uint64_t v, int base) {
  // std::to_chars requires a base from 2 to 36, so others give an empty string. The buffer suits
  // base 2, the longest form with 64 digits; FormatInt needs one more for the minus sign.
  if (base < 2 || base > 36) return "";
  char buf[65];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

std::string FormatInt(int64_t v, int base) {
  if (base < 2 || base > 36) return "";
  char buf[66];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  UintParse u = ParseUintCore(s, base, bitSize);
  if (u.err) return NumErr("ParseUint", s, u.err);
  return u.value;
}

Result<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  return ParseIntNamed("ParseInt", s, base, bitSize);
}

// An explicit base 10 means that prefixes and underscores are syntax errors here; bit size 0
// stands for 64.
Result<int64_t> Atoi(std::string_view s) { return ParseIntNamed("Atoi", s, 10, 0); }

// ---- Floats ----------------------------------------------------------------------

std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
  const bool f32 = bitSize == 32;
  // Narrowing comes first, so that the digits, the infinity test and the raw bits below all belong
  // to the float and not to the double passed in.
  const float vf = f32 ? ToFloat32(v) : 0.0f;
  const double x = f32 ? static_cast<double>(vf) : v;
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
  // prints as -0.
  const bool neg = std::signbit(x);
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return neg ? "-Inf" : "+Inf";

  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    // Mantissa and exponent of the float's own format.
    uint64_t mant;
    int exp, mantbits, bias;
    if (f32) {
      uint32_t bits;
      std::memcpy(&bits, &vf, 4);
      mant = bits & ((1u << 23) - 1);
      exp = static_cast<int>((bits >> 23) & 0xFF);
      mantbits = 23;
      bias = -127;
    } else {
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      mant = bits & ((uint64_t{1} << 52) - 1);
      exp = static_cast<int>((bits >> 52) & 0x7FF);
      mantbits = 52;
      bias = -1023;
    }
    // An exponent field of 0 means a denormal: it has the same scale as field 1 but no implicit
    // leading bit. Other values get that bit added.
    if (exp == 0)
      exp++;  // denormal
    else
      mant |= uint64_t{1} << mantbits;
    exp += bias;
    std::string dst;
    if (fmt == 'b')
      FmtB(dst, neg, mant, exp - mantbits);
    else
      FmtX(dst, prec, fmt, neg, mant, exp, mantbits);
    return dst;
  }

  const double a = std::fabs(x);
  const bool shortest = prec < 0;
  Digits digs;
  if (shortest) {
    // Zero skips the conversion and leaves digs empty, the form in which the layout functions
    // expect it.
    if (a != 0) digs = f32 ? ShortestDigits(static_cast<float>(a)) : ShortestDigits(a);
    switch (fmt) {
      case 'e':
      case 'E':
        // In shortest mode the precision is chosen to show exactly the digits found. 1.5 ("15", dp
        // 1) gets precision 1 for both 'e' and 'f'; 100 ("1", dp 3) gets 0 for 'f', not -2.
        prec = std::max(digs.nd() - 1, 0);
        break;
      case 'f':
        prec = std::max(digs.nd() - digs.dp, 0);
        break;
      case 'g':
      case 'G':
        prec = digs.nd();
        break;
      default:
        break;
    }
  } else if (fmt == 'f') {
    if (a != 0) digs = FixedDigits(a, prec);
  } else {
    int digits = prec;
    switch (fmt) {
      case 'e':
      case 'E':
        // %e counts digits after the point, so one more significant digit is needed; the test
        // keeps the addition from overflowing int.
        digits = prec < std::numeric_limits<int>::max() ? prec + 1 : prec;
        break;
      case 'g':
      case 'G':
        if (prec == 0) prec = 1;
        digits = prec;
        break;
      default:
        digits = 1;
        break;
    }
    if (a != 0) digs = SignificantDigits(a, digits);
  }
  return FormatDigits(shortest, neg, digs, prec, fmt);
}

Result<double> ParseFloat(std::string_view s, int bitSize) {
  double f = 0;
  size_t n = 0;
  if (Special(s, f, n)) {
    if (n != s.size()) return NumErr("ParseFloat", s, ErrSyntax);
    return f;
  }
  FloatText ft = ReadFloat(s);
  if (!ft.ok || ft.n != s.size()) return NumErr("ParseFloat", s, ErrSyntax);
  bool overflow = false;
  // For 32 bits the text is converted straight to float. Going through double first would round
  // twice and could land on the wrong neighbour.
  double v = bitSize == 32 ? static_cast<double>(ConvertFloat<float>(ft, overflow))
                           : ConvertFloat<double>(ft, overflow);
  if (overflow) return NumErr("ParseFloat", s, ErrRange);
  return v;
}

std::string StringifyJS(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      utf::Rune d = utf::DecodeRune(s, i);
      utf::AppendRune(out, d.r);
      i += static_cast<size_t>(d.size);
      continue;
    }
    i++;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kLowerHex[c >> 4];
          out += kLowerHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatNumberJS(double x) {
  if (std::isnan(x)) return "NaN";
  // Negative zero compares equal to 0 too, so both zeros print without a sign.
  if (x == 0) return "0";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  std::string out;
  if (x < 0) {
    out += '-';
    x = -x;
  }
  // x = 0.DIGITS * 10^n: k digits, the point after n of them.
  Digits d = ShortestDigits(x);
  const int k = d.nd();
  const int n = d.dp;
  // An integer is written in full up to 21 digits: 1e20 has n 21 and prints as 1 with 20 zeros,
  // while 1e21 has n 22 and takes the exponent form.
  if (k <= n && n <= 21) {
    out += d.d;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(d.d, 0, static_cast<size_t>(n));
    out += '.';
    out.append(d.d, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += d.d;
  } else {
    out += d.d[0];
    if (k > 1) {
      out += '.';
      out.append(d.d, 1);
    }
    out += 'e';
    // The exponent is n - 1, since one digit stands before the point. Its sign is always written,
    // but it is not padded: 1e-7 and 1e+21.
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace base
