/*
 * Converts durations and instants to and from text, and instants to and from civil dates and the
 * system clock. An instant is held as Unix seconds, nanoseconds from 0 to 999999999 and a zone
 * offset in seconds; comparing or subtracting instants ignores the offset, which matters for the
 * civil fields and the printed text. Parsing goes through ParseLayout, which walks kChunks over
 * the input and turns the date into days with DaysFromCivil; formatting takes the opposite path
 * through Civil and CivilFromDays. Duration code works on unsigned magnitudes up to 2^63, so that
 * the most negative int64 can be printed and read back. Error texts quote the input with
 * TimeQuote.
 */
#include "base/time.h"

#include <ctime>
#include <limits>
#include <optional>

#include "base/utf/utf.h"

namespace base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr int64_t kSecondsPerDay = 86400;

// ---- Duration text ---------------------------------------------------------

// Writes the fraction of v/10^prec (".12345") before `w` in buf, without
// trailing zeros and without the point when the fraction is zero; returns
// the new start and v/10^prec.
size_t FmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Digits come out last first, so `print` stays false over the trailing zeros and turns true at
  // the first nonzero digit. With v = 1200000 and prec = 6, five zeros are skipped, ".2" is
  // written and v is left at 1 for FmtInt.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Writes v in decimal so that it ends just before index w and returns the new start. The caller
// must leave enough room in front of w, as nothing is checked here.
size_t FmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

Error InvalidDuration(std::string_view orig) {
  return Error::New("time: invalid duration " + TimeQuote(orig));
}

// Leading [0-9]* of s as an integer; nullopt past 2^63.
std::optional<uint64_t> LeadingInt(std::string_view& s) {
  size_t i = 0;
  uint64_t x = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Tested before the multiplication, so that x * 10 plus a digit can't wrap around uint64. The
    // second test then lets through exactly 2^63, which ParseDuration needs for the magnitude of
    // the most negative duration.
    if (x > (uint64_t{1} << 63) / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > (uint64_t{1} << 63)) return std::nullopt;
  }
  // With no leading digit nothing is removed and the result is 0, so a caller has to compare sizes
  // to tell "no digits" from "0".
  s.remove_prefix(i);
  return x;
}

// Leading [0-9]* of a fraction: digits past what fits are skipped.
uint64_t LeadingFraction(std::string_view& s, double& scale) {
  size_t i = 0;
  uint64_t x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Further digits are still consumed, or the caller would take them for the start of the next
    // number, but neither x nor scale changes, so x / scale stays the fraction, cut short. ".25"
    // gives x = 25 and scale = 100.
    if (overflow) continue;
    if (x > ((uint64_t{1} << 63) - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
    if (y > (uint64_t{1} << 63)) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
  return x;
}

std::optional<uint64_t> UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  // The micro prefix is accepted in both of its Unicode forms, U+00B5 (micro sign) and U+03BC
  // (Greek mu), besides the plain "u".
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return uint64_t{60} * 1000000000;
  if (u == "h") return uint64_t{3600} * 1000000000;
  return std::nullopt;
}

// ---- Calendar ------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so that the leap day is the last day of its year and needs no special
  // case: January and February belong to the year before.
  y -= m <= 2;
  // Eras are 400-year cycles of 146097 days. The shift by 399 makes the division round down for
  // negative years, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  // The day of the March-based year: (153 * mp + 2) / 5 is the number of days before month mp,
  // where March is 0. For 1970-01-01, mp is 10 and doy 306; with era 4 and yoe 369, doe is 135080,
  // and 4 * 146097 + 135080 - 719468 gives 0.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: splits the day count into era, year of era and day of the
// March-based year, then moves January and February back to the following calendar year. Day 0
// becomes era 4, yoe 369, doy 306 and so 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: one each 1460 days, put back each 36524 days
  // for the century years, and one more at the last day of the era, which would otherwise count as
  // year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, since it indexes the table directly. 1900 has 28 days in February,
// 2000 has 29.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Division rounding down instead of toward zero. FloorDiv(-1, 1000000000) is -1, so FromSystem
// gets second -1 and nanosecond 999999999 rather than a negative nanosecond.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// The local zone's offset at this very instant, in seconds east of UTC, so it may differ between
// summer and winter. Falls back to 0 when the instant can't be converted, for example because its
// year doesn't fit in tm.
int LocalOffset(int64_t sec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

// Adds in unsigned arithmetic, where overflow wraps; the same sum on signed values would be
// undefined behaviour.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Go's appendInt: '-' for negatives, zero-padded to width.
void AppendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    // Negating the unsigned value also works for the smallest int64, whose magnitude has no signed
    // counterpart.
    u = uint64_t{0} - u;
  }
  char buf[24];
  size_t i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  // The width counts digits and not the sign: -5 at width 4 becomes "-0005". Longer numbers are
  // never cut.
  for (int w = static_cast<int>(sizeof buf - i); w < width; w++) b += '0';
  b.append(buf + i, sizeof buf - i);
}

// ---- RFC 3339 parsing (Go's generic layout parser, for these two layouts) ----

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";

enum class Std { LongYear, ZeroMonth, ZeroDay, Hour, ZeroMinute, ZeroSecond, FracSecond9, ColonTZ };

// One step of the parse: the literal text that must come first, then the element to read.
struct Chunk {
  std::string_view prefix;
  Std std;
  std::string_view text;  // the layout element, for error messages
};

// Listed in the order in which the elements stand in the text, since ParseLayout consumes the
// input from front to back. Both layouts share the table; the fraction entry is skipped when the
// layout has none.
constexpr Chunk kChunks[] = {
    {"", Std::LongYear, "2006"},      {"-", Std::ZeroMonth, "01"},
    {"-", Std::ZeroDay, "02"},        {"T", Std::Hour, "15"},
    {":", Std::ZeroMinute, "04"},     {":", Std::ZeroSecond, "05"},
    {"", Std::FracSecond9, ".999999999"}, {"", Std::ColonTZ, "Z07:00"},
};

bool IsDigitAt(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

bool CommaOrPeriod(char c) { return c == '.' || c == ','; }

// Go's getnum: one or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // A failure leaves both s and out untouched, so the caller's initial values survive; the range
  // checks in ParseLayout build on that.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Go's parseNanoseconds over value[0:nbytes] (a separator and digits).
bool ParseNanoseconds(std::string_view value, size_t nbytes, int& ns) {
  if (value.empty() || !CommaOrPeriod(value[0])) return false;
  // The separator counts as one byte, so 10 bytes are nine digits. Digits beyond these are
  // dropped, not rounded, and v stays below 10^9, within an int.
  if (nbytes > 10) nbytes = 10;
  int v = 0;
  for (size_t i = 1; i < nbytes; i++) {
    if (value[i] < '0' || value[i] > '9') return false;
    v = v * 10 + (value[i] - '0');
  }
  // Scales a short fraction up to nanoseconds: ".5" has nbytes 2 and v 5, and eight
  // multiplications by 10 make 500000000.
  for (size_t i = 0; i < 10 - nbytes; i++) v *= 10;
  ns = v;
  return true;
}

// An empty message selects the "cannot parse ... as ..." form; otherwise the message is appended
// to the quoted value, and layout, layoutElem and valueElem go unused.
Error ParseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                 std::string_view valueElem, std::string_view message) {
  if (message.empty()) {
    return Error::New("parsing time " + TimeQuote(value) + " as " + TimeQuote(layout) +
                      ": cannot parse " + TimeQuote(valueElem) + " as " + TimeQuote(layoutElem));
  }
  return Error::New("parsing time " + TimeQuote(value) + std::string(message));
}

// Reads avalue element by element, each step cutting what it used off `value`, and returns at the
// first error. The result is passed to `make` as UTC seconds, nanoseconds and the offset to show
// it in.
Result<Time> ParseLayout(std::string_view avalue, bool nano, Time (*make)(int64_t, int32_t, int32_t)) {
  const std::string_view alayout = nano ? kRFC3339Nano : kRFC3339;
  std::string_view value = avalue;
  int64_t year = 0;
  int month = -1, day = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  bool utc = false;
  int zoneOffset = 0;
  bool haveOffset = false;

  for (const Chunk& c : kChunks) {
    if (c.std == Std::FracSecond9 && !nano) continue;
    // The literal before the element.
    for (char p : c.prefix) {
      // The comparison is exact, so a lowercase "t" between date and time is refused.
      if (value.empty() || value[0] != p) return ParseError(alayout, avalue, c.prefix, value, "");
      value.remove_prefix(1);
    }
    // Keeps the text as it was before the element, because the cases below shorten `value` even
    // when they fail and the error has to quote the part that didn't parse.
    const std::string_view hold = value;
    bool ok = true;
    const char* rangeErr = nullptr;
    switch (c.std) {
      case Std::LongYear:
        if (value.size() < 4 || !IsDigitAt(value, 0)) {
          ok = false;
          break;
        }
        year = 0;
        for (size_t i = 0; i < 4 && ok; i++) {
          if (!IsDigitAt(value, i)) ok = false;
          else year = year * 10 + (value[i] - '0');
        }
        value.remove_prefix(4);
        break;
      case Std::ZeroMonth:
        ok = GetNum(value, true, month);
        // The test of ok matters here: month starts at -1, so an unreadable month would otherwise
        // be reported as out of range.
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case Std::ZeroDay:
        // Any two-digit day here; the date is checked at the end.
        ok = GetNum(value, true, day);
        break;
      case Std::Hour:
        // The one number that may have a single digit, so "T7:04:05" is accepted. If nothing is
        // read, hour keeps its 0 and the range check stays quiet.
        ok = GetNum(value, false, hour);
        if (hour < 0 || hour >= 24) rangeErr = "hour";
        break;
      case Std::ZeroMinute:
        ok = GetNum(value, true, min);
        if (min < 0 || min >= 60) rangeErr = "minute";
        break;
      case Std::ZeroSecond: {
        ok = GetNum(value, true, sec);
        if (!ok) break;
        if (sec < 0 || sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction the layout does not spell is read here.
        if (!nano && value.size() >= 2 && CommaOrPeriod(value[0]) && IsDigitAt(value, 1)) {
          size_t n = 2;
          while (n < value.size() && IsDigitAt(value, n)) n++;
          ok = ParseNanoseconds(value, n, nsec);
          value.remove_prefix(n);
        }
        break;
      }
      case Std::FracSecond9: {
        // The fraction is optional: without a separator and a digit, ok stays true, nsec stays 0
        // and the text is left for the zone element.
        if (value.size() < 2 || !CommaOrPeriod(value[0]) || !IsDigitAt(value, 1)) break;
        // Any number of digits, as the seconds element reads them.
        size_t i = 0;
        while (i + 1 < value.size() && IsDigitAt(value, i + 1)) i++;
        ok = ParseNanoseconds(value, 1 + i, nsec);
        value.remove_prefix(1 + i);
        break;
      }
      case Std::ColonTZ: {
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        // The numeric form takes six bytes, as in "+07:00": the sign, two digits, a colon at index
        // 3 and two digits.
        if (value.size() < 6 || value[3] != ':') {
          ok = false;
          break;
        }
        std::string_view sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
        value.remove_prefix(6);
        int hr = 0, mi = 0;
        ok = GetNum(hh, true, hr) && GetNum(mm, true, mi);
        // Offsets of 24 hours or 60 minutes are let through, as people write them.
        if (hr > 24) rangeErr = "time zone offset hour";
        if (mi > 60) rangeErr = "time zone offset minute";
        zoneOffset = (hr * 60 + mi) * 60;
        if (sign[0] == '-')
          zoneOffset = -zoneOffset;
        else if (sign[0] != '+')
          ok = false;
        haveOffset = true;
        break;
      }
    }
    // Comes before the test of ok, so an element with both problems is reported as out of range.
    if (rangeErr) {
      return ParseError(alayout, avalue, c.text, value,
                        std::string(": ") + rangeErr + " out of range");
    }
    if (!ok) return ParseError(alayout, avalue, c.text, hold, "");
  }
  if (!value.empty()) {
    return ParseError(alayout, avalue, "", value, ": extra text: " + TimeQuote(value));
  }
  // The day can be checked only now that month and year are known. An invalid month has already
  // returned, which keeps the index in DaysIn within its table.
  if (day < 1 || day > DaysIn(month, year)) {
    return ParseError(alayout, avalue, "", value, ": day out of range");
  }
  int64_t s = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + min * 60 + sec;
  int offset = 0;
  if (!utc && haveOffset) {
    // The fields are local time in the given zone, so the offset is subtracted to reach UTC:
    // 15:04:05+07:00 is 08:04:05 UTC.
    s -= zoneOffset;
    offset = zoneOffset;
  }
  return make(s, nsec, offset);
}

}  // namespace

// ---- Durations -------------------------------------------------------------------

std::string FormatDuration(Duration d) {
  // Largest text: "-2562047h47m16.854775808s".
  char buf[32];
  // The text is built from the end of buf toward its start: w is the index of the first character
  // written so far, so units are written before their numbers and the sign comes last.
  size_t w = sizeof buf;
  const int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  const bool neg = n < 0;
  if (neg) u = uint64_t{0} - u;

  if (u < 1000000000) {
    // Under a second: smaller units, as in "1.2ms".
    int prec;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two bytes go in reverse order, as everything here is written backwards.
      buf[--w] = '\xb5';  // U+00B5 micro sign, in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    // u is now whole seconds.
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    // Minutes appear as soon as anything is left above the seconds, even when they are 0: 3600
    // seconds leave u = 60, which prints "0m" and then "1h", so the text is "1h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// Adds up number and unit pairs after an optional sign: "1h30m" is 3600 * 10^9 + 1800 * 10^9 =
// 5400 * 10^9 ns. The sign applies to the whole sum, and units may come in any order or repeat.
Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; the sign is already gone, so "+0" and "-0" pass
  // too.
  if (s == "0") return Duration(0);
  if (s.empty()) return InvalidDuration(orig);
  while (!s.empty()) {
    uint64_t f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return InvalidDuration(orig);
    size_t pl = s.size();
    std::optional<uint64_t> v = LeadingInt(s);
    if (!v) return InvalidDuration(orig);
    // LeadingInt returns 0 for missing digits, so the change in size is what shows whether there
    // were any. This allows "1.s" and ".5s" but not ".s".
    const bool pre = pl != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t fl = s.size();
      f = LeadingFraction(s, scale);
      post = fl != s.size();
    }
    if (!pre && !post) return InvalidDuration(orig);  // no digits, as in ".s"
    // The unit runs up to the next digit or point, so unknown letters, spaces and signs end up in
    // it and are reported as part of an unknown unit.
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) i++;
    if (i == 0) return Error::New("time: missing unit in duration " + TimeQuote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::optional<uint64_t> unit = UnitNanos(u);
    if (!unit) {
      return Error::New("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    }
    // Dividing the limit avoids a product that could wrap around uint64 before it is compared.
    if (*v > (uint64_t{1} << 63) / *unit) return InvalidDuration(orig);
    uint64_t x = *v * *unit;
    if (f > 0) {
      // A double keeps fractions of hours exact to the nanosecond; the
      // product is at most 3.6e12, so the conversion is in range.
      x += static_cast<uint64_t>(static_cast<double>(f) *
                                 (static_cast<double>(*unit) / scale));
      if (x > (uint64_t{1} << 63)) return InvalidDuration(orig);
    }
    d += x;
    if (d > (uint64_t{1} << 63)) return InvalidDuration(orig);
  }
  // Negated while unsigned, so a magnitude of 2^63 becomes the smallest int64. Without the minus
  // sign that magnitude doesn't fit, which the next line refuses.
  if (neg) return Duration(static_cast<int64_t>(uint64_t{0} - d));
  if (d > (uint64_t{1} << 63) - 1) return InvalidDuration(orig);
  return Duration(static_cast<int64_t>(d));
}

std::string TimeQuote(std::string_view s) {
  std::string b = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Control bytes below 0x20 and bytes from 0x80 up are written as hex escapes, one per byte: a
    // newline becomes \x0a, and the two UTF-8 bytes of U+00E9 become \xc3\xa9. Byte 0x7f passes
    // unchanged.
    if (c >= 0x80 || c < ' ') {
      size_t width = c < 0x80 ? 1 : static_cast<size_t>(utf::DecodeRune(s, i).size);
      for (size_t j = 0; j < width; j++) {
        auto x = static_cast<unsigned char>(s[i + j]);
        b += "\\x";
        b += kLowerHex[x >> 4];
        b += kLowerHex[x & 0xF];
      }
      i += width;
    } else {
      if (c == '"' || c == '\\') b += '\\';
      b += static_cast<char>(c);
      i++;
    }
  }
  b += '"';
  return b;
}

// ---- Time ------------------------------------------------------------------------

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Brings nsec into 0 to 999999999 and carries the rest into the seconds. Division truncates
  // toward zero, so a negative remainder borrows one more second: Unix(0, -1) becomes second -1,
  // nanosecond 999999999.
  if (nsec < 0 || nsec >= 1000000000) {
    int64_t n = nsec / 1000000000;
    sec = WrapAdd(sec, n);
    nsec -= n * 1000000000;
    if (nsec < 0) {
      nsec += 1000000000;
      sec = WrapAdd(sec, -1);
    }
  }
  return Time(sec, static_cast<int32_t>(nsec), 0).Local();
}

// For negative input both parts are negative and Unix repairs them: -1500 ms gives -1 s and
// -500000000 ns, stored as second -2 and nanosecond 500000000.
Time Time::UnixMilli(int64_t ms) { return Unix(ms / 1000, (ms % 1000) * 1000000); }

Time Time::UnixNano(int64_t ns) { return Unix(0, ns); }

Time Time::Now() { return FromSystem(std::chrono::system_clock::now()).Local(); }

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t sec = FloorDiv(ns, 1000000000);
  return Time(sec, static_cast<int32_t>(ns - sec * 1000000000), 0);
}

// The multiplication and the sum wrap for instants too far away for an int64. As nsec_ is never
// negative, the result rounds down: second -2 with 500000000 ns is -2000 + 500 = -1500.
int64_t Time::UnixMilli() const {
  return WrapAdd(static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000), nsec_ / 1000000);
}

int64_t Time::UnixNano() const {
  return WrapAdd(static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000000), nsec_);
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  using Sys = std::chrono::system_clock;
  using Rep = Sys::duration::rep;
  // Ticks of the system clock, clamped to its range.
  const __int128 ns = static_cast<__int128>(sec_) * 1000000000 + nsec_;
  // The length of one clock tick in nanoseconds, for example 1000 on a clock that counts
  // microseconds.
  const __int128 period_ns = static_cast<__int128>(1000000000) * Sys::period::num / Sys::period::den;
  __int128 ticks = period_ns > 0 ? ns / period_ns : ns;
  const __int128 lo = std::numeric_limits<Rep>::min(), hi = std::numeric_limits<Rep>::max();
  if (ticks < lo) ticks = lo;
  if (ticks > hi) ticks = hi;
  return Sys::time_point(Sys::duration(static_cast<Rep>(ticks)));
}

// Looks at the instant alone, so the zero time stays zero in whatever zone it is shown.
bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

Time Time::In(int offsetSeconds) const { return Time(sec_, nsec_, offsetSeconds); }

// The offset is looked up for this instant and then stored; Add carries it along unchanged, even
// across a daylight saving change, until Local is called again.
Time Time::Local() const { return Time(sec_, nsec_, LocalOffset(sec_)); }

Time Time::Add(Duration d) const {
  const int64_t n = d.count();
  int64_t dsec = n / 1000000000;
  // Lies between -999999999 and 1999999998, so a single carry or borrow is enough. 200000000 ns
  // minus 500 ms is -300000000, which becomes 700000000 with one second borrowed.
  int64_t nsec = nsec_ + n % 1000000000;
  if (nsec >= 1000000000) {
    dsec++;
    nsec -= 1000000000;
  } else if (nsec < 0) {
    dsec--;
    nsec += 1000000000;
  }
  int64_t sec;
  // Seconds that would overflow stop near the end of the int64 range on the side of dsec's sign;
  // the nanoseconds are kept as computed.
  if (__builtin_add_overflow(sec_, dsec, &sec))
    sec = dsec > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;
  return Time(sec, static_cast<int32_t>(nsec), offset_);
}

// Works in 128 bits, since seconds far apart exceed int64 once turned into nanoseconds, and then
// clamps to what a Duration can hold, about 292 years either way.
Duration Time::Sub(const Time& u) const {
  __int128 d = (static_cast<__int128>(sec_) - u.sec_) * 1000000000 + (nsec_ - u.nsec_);
  if (d > std::numeric_limits<int64_t>::max()) return Duration(std::numeric_limits<int64_t>::max());
  if (d < std::numeric_limits<int64_t>::min()) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(static_cast<int64_t>(d));
}

CivilTime Time::Civil() const {
  // Seconds in the zone; wrap-free for every instant a Time can hold
  // from parsing or the clock (the offset is far below the int64 margin).
  const __int128 local = static_cast<__int128>(sec_) + offset_;
  // Rounds down for instants before 1970, so that rem lies within 0 to 86399. For local = -1, days
  // is -1 and rem 86399, which is 23:59:59 on 1969-12-31.
  const __int128 days128 = local >= 0 ? local / kSecondsPerDay : -((-local + kSecondsPerDay - 1) / kSecondsPerDay);
  const int64_t days = static_cast<int64_t>(days128);
  const int64_t rem = static_cast<int64_t>(local - days128 * kSecondsPerDay);
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  return c;
}

static std::string FormatRFC(const Time& t, bool nano) {
  const CivilTime c = t.Civil();
  std::string b;
  b.reserve(36);
  AppendInt(b, c.year, 4);
  b += '-';
  AppendInt(b, c.month, 2);
  b += '-';
  AppendInt(b, c.day, 2);
  b += 'T';
  AppendInt(b, c.hour, 2);
  b += ':';
  AppendInt(b, c.minute, 2);
  b += ':';
  AppendInt(b, c.second, 2);
  // Writes nine digits and then strips the zeros at the end, so 500000000 ns gives ".5". The
  // nonzero test guarantees a digit at which the stripping stops; a whole second gets no point at
  // all.
  if (nano && c.nanosecond != 0) {
    b += '.';
    AppendInt(b, c.nanosecond, 9);
    while (b.back() == '0') b.pop_back();
  }
  const int offset = t.Offset();
  // Zero offset is written as "Z" whichever way the Time came by it, including a local zone that
  // equals UTC at that instant.
  if (offset == 0) {
    b += 'Z';
    return b;
  }
  int zone = offset / 60;  // minutes, truncated as Go does
  // The sign is split off first so that the hours and minutes below are taken from a positive
  // number: an offset of -16200 s is -270 minutes and prints "-04:30".
  if (zone < 0) {
    b += '-';
    zone = -zone;
  } else {
    b += '+';
  }
  AppendInt(b, zone / 60, 2);
  b += ':';
  AppendInt(b, zone % 60, 2);
  return b;
}

std::string Time::FormatRFC3339() const { return FormatRFC(*this, false); }

std::string Time::FormatRFC3339Nano() const { return FormatRFC(*this, true); }

// Accepts a fraction of a second as ParseRFC3339Nano does; ParseLayout reads it along with the
// seconds, although the layout quoted in errors doesn't show one.
Result<Time> Time::ParseRFC3339(std::string_view s) {
  return ParseLayout(s, false, [](int64_t sec, int32_t nsec, int32_t off) { return Time(sec, nsec, off); });
}

Result<Time> Time::ParseRFC3339Nano(std::string_view s) {
  return ParseLayout(s, true, [](int64_t sec, int32_t nsec, int32_t off) { return Time(sec, nsec, off); });
}

}  // namespace base
