/*
 * Reads raw JSON values, dates and numeric strings by ECMAScript's rules, and turns the readers'
 * pattern notation into compiled RE2 programs. Parse failures come back as a flag in the returned
 * pair, while a pattern that does not compile aborts the process. A date goes from regex groups
 * through range checks to a day count, then through a zone shift or a local-time lookup.
 * CompilePattern translates before it calls CompileExact; the date pattern goes to CompileExact
 * directly. The state kept between calls is that compiled date pattern and a C locale, both built
 * once.
 */
#include "hook/transcript/values.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>

#include "base/strconv.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/tools.h"

namespace hook::transcript {

namespace {

// ECMAScript white space, and everything else, as class bodies.
constexpr std::string_view kWhiteClass =
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";
// Must stay the exact complement of kWhiteClass, so a change to one needs the matching change
// here: \x{20} there is the gap between \x{1F} and \x{21} here. Neither has brackets, which lets
// TranslatePattern splice them into a class that is already open.
constexpr std::string_view kNonWhiteClass =
    "\\x{00}-\\x{08}\\x{0E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{FEFE}\\x{FF00}-\\x{10FFFF}";

// 100,000,000 days of 86,400,000 ms, accepted inclusively on both sides of 1970.
constexpr int64_t kMaxTimeMs = 8640000000000000;

// The groups are year, month, day, hour, minute, second, fraction and zone, and jsDateParse reads
// them by that position. The nesting means a day needs a month, a fraction needs seconds and a
// zone needs a time, but a time may follow a bare year.
const RE2& DatePattern() {
  static const std::unique_ptr<RE2> re = CompileExact(
      "^([+-]\\d{6}|\\d{4})(?:-(\\d{2})(?:-(\\d{2}))?)?(?:T(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))"
      "?)?(Z|[+-]\\d{2}:\\d{2})?)?$");
  return *re;
}

// Compiles the date pattern during static initialization, so a bad one aborts at startup and not
// at the first date.
[[maybe_unused]] const bool kDateReady = (DatePattern(), true);

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Days from 1970-01-01 to the proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Rounds toward minus infinity for negative years: -1 gives (-1 - 399) / 400 = -1, which keeps
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March 1 gives 0 and February 29 gives 337 + 28 = 365.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
  return era * 146097 + doe - 719468;
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 ms over 1000 gives second
// -1, not 0, so instants before 1970 land in the second that contains them.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The local zone's offset from UTC, in milliseconds, at the instant.
int64_t OffsetAt(int64_t utc_ms) {
  time_t t = static_cast<time_t>(FloorDiv(utc_ms, 1000));
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

// Local wall-clock milliseconds (fields read as if UTC) to the instant. In
// a gap or an overlap the offset in force before the transition holds.
int64_t LocalToUTC(int64_t local_ms) {
  constexpr int64_t kDay = 86400000;
  // The offsets a day to either side bracket a nearby transition. In New York, 2024-03-10T02:30
  // does not exist: with -5h it becomes 07:30Z, where -4h holds, and with -4h it becomes 06:30Z,
  // where -5h holds. Neither agrees, so the last line uses the earlier offset. For the repeated
  // 2024-11-03T01:30 the first check already succeeds with -4h.
  const int64_t before = OffsetAt(local_ms - kDay);
  const int64_t after = OffsetAt(local_ms + kDay);
  if (OffsetAt(local_ms - before) == before) return local_ms - before;
  if (OffsetAt(local_ms - after) == after) return local_ms - after;
  return local_ms - before;
}

// Expects digits alone and checks nothing; an empty text gives 0. The callers pass at most six
// digits, so an int cannot overflow.
int ParseDigits(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// A stored null becomes the marker so that callers can tell it from the empty Value returned for a
// missing key.
jsonx::Value jsMember(const jsonx::Value& v, std::string_view key) {
  if (const jsonx::Object* o = v.object()) {
    const jsonx::Value* m = o->Get(key);
    if (!m) return {};
    return m->is_null() ? NullMarker() : *m;
  }
  if (const jsonx::Table* t = v.table()) {
    auto it = t->find(key);
    if (it == t->end()) return {};
    return it->second.is_null() ? NullMarker() : it->second;
  }
  return {};
}

std::pair<jsonx::Value, bool> jsonParse(std::string_view text) {
  base::Result<jsonx::Value> r = jsonx::Decode(text);
  if (!r.ok()) return {jsonx::Value(), false};
  if (r.value().is_null()) return {NullMarker(), true};
  return {std::move(r).value(), true};
}

// The flag comes first here, unlike in the parsing functions. Integers beyond 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
std::pair<bool, double> numberOf(const jsonx::Value& v) {
  if (const double* d = v.double_if()) return {true, *d};
  if (const jsonx::Int* i = v.int_if()) return {true, static_cast<double>(i->v)};
  if (const jsonx::Int64* i = v.int64_if()) return {true, static_cast<double>(i->v)};
  if (const jsonx::Float32* f = v.float32_if()) return {true, static_cast<double>(f->v)};
  if (const jsonx::NumberText* n = v.number_text_if()) {
    base::Result<double> r = base::ParseFloat(n->text, 64);
    if (!r.ok()) return {false, 0};
    return {true, r.value()};
  }
  return {false, 0};
}

// A missing key, a member that is not a string and an empty string all give "", so callers cannot
// tell them apart.
std::string stringField(const jsonx::Value& v, std::string_view key) {
  if (const jsonx::Table* t = v.table()) {
    auto it = t->find(key);
    const std::string* s = it == t->end() ? nullptr : it->second.string_if();
    return s ? *s : std::string();
  }
  jsonx::TablePtr rec = asRecord(v);
  if (!rec) return {};
  auto it = rec->find(key);
  const std::string* s = it == rec->end() ? nullptr : it->second.string_if();
  return s ? *s : std::string();
}

std::string jsNumberString(double x) { return jsonx::FormatNumber(x); }

std::pair<int64_t, bool> jsDateParse(std::string_view text) {
  re2::StringPiece g[8];
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), DatePattern(), &g[0], &g[1],
                      &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]))
    return {0, false};
  auto view = [&](int i) { return std::string_view(g[i].data(), g[i].size()); };
  std::string_view ys = view(0);
  // Year zero may be written 0000 or +000000, but ECMAScript rules out the negative form.
  if (ys == "-000000") return {0, false};
  int64_t year = 0;
  if (ys[0] == '+' || ys[0] == '-') {
    year = ParseDigits(ys.substr(1));
    if (ys[0] == '-') year = -year;
  } else {
    year = ParseDigits(ys);
  }
  // A null data pointer marks an optional group that took no part in the match. Missing parts take
  // their first value, so "2024" means 2024-01-01.
  const int month = g[1].data() ? ParseDigits(view(1)) : 1;
  const int day = g[2].data() ? ParseDigits(view(2)) : 1;
  const bool has_time = g[3].data() != nullptr;
  const int hour = has_time ? ParseDigits(view(3)) : 0;
  const int minute = has_time ? ParseDigits(view(4)) : 0;
  const int second = g[5].data() ? ParseDigits(view(5)) : 0;
  int ms = 0;
  if (g[6].data()) {
    // Padding and then cutting to three digits gives milliseconds without rounding: "5" becomes
    // 500 and "123987" becomes 123.
    std::string frac = std::string(view(6)) + "00";
    ms = ParseDigits(std::string_view(frac).substr(0, 3));
  }
  // The month is checked before daysIn is called with it.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return {0, false};
  if (minute > 59 || second > 59 || hour > 24) return {0, false};
  // Hour 24 is accepted just for the midnight that ends the day: 2024-01-01T24:00 is the same
  // instant as 2024-01-02T00:00.
  if (hour == 24 && (minute != 0 || second != 0 || ms != 0)) return {0, false};
  int64_t t = DaysFromCivil(year, month, day) * 86400000 +
              ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + ms;
  const bool has_zone = g[7].data() != nullptr;
  if (has_zone && view(7) != "Z") {
    std::string_view z = view(7);
    const int zh = ParseDigits(z.substr(1, 2));
    const int zm = ParseDigits(z.substr(4, 2));
    if (zh > 23 || zm > 59) return {0, false};
    const int64_t shift = (static_cast<int64_t>(zh) * 3600 + zm * 60) * 1000;
    // A zone ahead of UTC is subtracted: 2024-01-01T00:00+05:30 is 2023-12-31T18:30Z.
    t += z[0] == '+' ? -shift : shift;
  } else if (has_time && !has_zone) {
    // A time without a zone is local, while a date without a time stays UTC.
    t = LocalToUTC(t);
  }
  // Checked after the zone is applied, since the shift can carry an instant across the limit.
  if (t > kMaxTimeMs || t < -kMaxTimeMs) return {0, false};
  return {t, true};
}

bool jsTruthy(const jsonx::Value& v) {
  using K = jsonx::Value::Kind;
  switch (v.kind()) {
    case K::kNull:
      return false;
    case K::kBool:
      return *v.bool_if();
    case K::kString:
      return !v.string_if()->empty();
    case K::kInt:
    case K::kInt64:
    case K::kFloat32:
    case K::kDouble:
    case K::kNumberText: {
      auto [ok, x] = numberOf(v);
      if (!ok) return true;  // a number text beyond a double is still a number
      // Comparison with 0 also covers -0; NaN needs its own test because it differs from 0.
      return x != 0 && !std::isnan(x);
    }
    case K::kList:
      // An empty list is still true, as are empty objects and tables below; just a null pointer is
      // false.
      return v.list() != nullptr;
    case K::kObject:
      return v.object() != nullptr;
    case K::kTable:
      return v.table() != nullptr;
    case K::kRecord:
      return !IsNullMarker(v);
  }
  return true;
}

// Makes one pass over the bytes, tracking whether it is in a class and which folding groups are
// open. "(?i:ab)\S" becomes "(?:[aA][bB])" followed by the bracketed kNonWhiteClass. Anything
// without a special meaning here is copied unchanged for RE2 to judge.
std::string TranslatePattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  bool in_class = false;
  // Paren depth at which each open case-folding group closes.
  std::vector<int> fold_at;
  int depth = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    const bool fold = !fold_at.empty();
    // Escapes are handled first so that an escaped bracket or parenthesis changes neither in_class
    // nor depth.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 's' || e == 'S') {
        std::string_view body = e == 's' ? kWhiteClass : kNonWhiteClass;
        if (in_class) {
          out += body;
        } else {
          out += '[';
          out += body;
          out += ']';
        }
        ++i;
        continue;
      }
      size_t n = 2;
      // Copies a braced escape whole; otherwise the letters in \x{AB} would be folded inside a
      // (?i:...) group.
      if ((e == 'x' || e == 'p' || e == 'P') && i + 2 < p.size() && p[i + 2] == '{') {
        size_t close = p.find('}', i + 2);
        n = close == std::string_view::npos ? p.size() - i : close - i + 1;
      } else if (e == 'x') {
        n = std::min<size_t>(4, p.size() - i);
      }
      out.append(p.substr(i, n));
      i += n - 1;
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        out += c;
      } else if (fold && IsLetter(c)) {
        // A range between letters is written once per case, so a-f becomes a-fA-F. Folding its
        // ends separately would break the range.
        if (i + 2 < p.size() && p[i + 1] == '-' && IsLetter(p[i + 2])) {
          const char a = c, b = p[i + 2];
          out += Lower(a);
          out += '-';
          out += Lower(b);
          out += Upper(a);
          out += '-';
          out += Upper(b);
          i += 2;
        } else {
          out += Lower(c);
          out += Upper(c);
        }
      } else {
        out += c;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      // A ] in first place is a literal member, so it is copied here before the loop could take it
      // for the end of the class.
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == '(') {
      ++depth;
      if (p.substr(i, 4) == "(?i:") {
        // Stores the depth after the increment, so the matching ) must compare before it
        // decrements. In "(?i:a(b)c)" the inner ) is at depth 2 and leaves the group at depth 1
        // open, so c is still folded.
        fold_at.push_back(depth);
        out += "(?:";
        i += 3;
        continue;
      }
      out += c;
      continue;
    }
    if (c == ')') {
      if (!fold_at.empty() && fold_at.back() == depth) fold_at.pop_back();
      --depth;
      out += c;
      continue;
    }
    if (fold && IsLetter(c)) {
      out += '[';
      out += Lower(c);
      out += Upper(c);
      out += ']';
      continue;
    }
    out += c;
  }
  return out;
}

std::unique_ptr<RE2> CompileExact(std::string_view pattern) {
  // Quiet keeps RE2 from logging the error itself; the message below reports it once.
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  if (!re->ok()) {
    std::fprintf(stderr, "transcript: pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), re->error().c_str());
    std::abort();
  }
  return re;
}

std::unique_ptr<RE2> CompilePattern(std::string_view notation) {
  return CompileExact(TranslatePattern(notation));
}

namespace {

// The bits of a 0x, 0o or 0b integer, rounded once to the nearest double,
// ties to even, as Number does (folding digit by digit in doubles rounds at
// every step and misses above 2^53).
double RadixToDouble(std::string_view digits, int bits_per_digit) {
  std::string bits;
  bits.reserve(digits.size() * static_cast<size_t>(bits_per_digit));
  for (char c : digits) {
    const char l = Lower(c);
    const int d = l >= 'a' ? l - 'a' + 10 : l - '0';
    for (int b = bits_per_digit - 1; b >= 0; --b) bits.push_back(((d >> b) & 1) ? '1' : '0');
  }
  const size_t first = bits.find('1');
  if (first == std::string::npos) return 0;
  std::string_view v = std::string_view(bits).substr(first);
  // The largest finite double is below 2^1024, so this length is certainly infinite. Lengths from
  // 1025 to 1100 overflow in ldexp instead.
  if (v.size() > 1100) return HUGE_VAL;
  uint64_t m = 0;
  const size_t keep = std::min<size_t>(v.size(), 53);
  for (size_t i = 0; i < keep; ++i) m = (m << 1) | (v[i] == '1');
  if (v.size() <= 53) return static_cast<double>(m);
  // The first dropped bit and whether a later one is set decide the rounding. 0x20000000000001 is
  // a tie with m even and stays at 2^53; 0x20000000000003 is a tie with m odd and goes up to 2^53
  // + 4.
  const bool round = v[53] == '1';
  const bool sticky = v.find('1', 54) != std::string_view::npos;
  if (round && (sticky || (m & 1))) ++m;
  return std::ldexp(static_cast<double>(m), static_cast<int>(v.size() - 53));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]?(Infinity|(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?) as a whole.
bool IsDecimalText(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (t.substr(i) == "Infinity") return true;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++frac_digits;
  }
  // Rejects a lone sign or point, and "e5".
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

locale_t CLocale() {
  // Created on first use and kept for the life of the process.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::pair<double, bool> jsStringToNumber(std::string_view text) {
  const std::string_view t = TrimJSWhitespace(text);
  if (t.empty()) return {0, true};
  // A bare "0x" is too short for this branch and a signed "-0x10" does not start with 0; both then
  // fail IsDecimalText.
  if (t.size() > 2 && t[0] == '0') {
    const char k = Lower(t[1]);
    const int bits = k == 'x' ? 4 : k == 'o' ? 3 : k == 'b' ? 1 : 0;
    if (bits) {
      const std::string_view digits = t.substr(2);
      for (char c : digits) {
        const char l = Lower(c);
        const bool ok = bits == 4   ? (IsDigit(l) || (l >= 'a' && l <= 'f'))
                        : bits == 3 ? (l >= '0' && l <= '7')
                                    : (l == '0' || l == '1');
        if (!ok) return {0, false};
      }
      return {RadixToDouble(digits, bits), true};
    }
  }
  // This check must come before strtod_l, which would also accept "inf", "nan", hexadecimal floats
  // and a numeric prefix such as the 12 of "12px".
  if (!IsDecimalText(t)) return {0, false};
  const bool negative = t[0] == '-';
  const std::string_view unsigned_part = (t[0] == '+' || t[0] == '-') ? t.substr(1) : t;
  if (unsigned_part == "Infinity") return {negative ? -HUGE_VAL : HUGE_VAL, true};
  // strtod_l in the C locale: correctly rounded, overflow to infinity and
  // underflow to zero, whatever locale the program runs in.
  const std::string s(t);
  return {strtod_l(s.c_str(), nullptr, CLocale()), true};
}

}  // namespace hook::transcript
