/*
 * Formats decimal text for a locale without converting it to a binary number, so long values keep
 * their digits. A message style is turned into NumberOptions, which select a cached
 * NumberFormatter; that object points to the locale's symbols and parsed pattern and does the
 * rounding, grouping and sign placement. Locale data is parsed on first use, once per LocaleData,
 * and the formatter cache is shared between threads under a reader-writer lock. Formatters hold
 * raw pointers into the locale data, which therefore has to outlive them.
 */
#include "ruvo/i18n/number.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/utf/utf.h"
#include "ruvo/i18n/localedata.h"

namespace ruvo::i18n {
namespace {

// Splits at the first c and drops it. Without c the second part is empty, the same as when c comes
// last, so a caller that must tell these apart has to search for c itself.
std::pair<std::string_view, std::string_view> splitAt(std::string_view s, char c) {
  auto p = s.find(c);
  if (p == std::string_view::npos) return {s, {}};
  return {s.substr(0, p), s.substr(p + 1)};
}

bool isNumberChar(char c) { return c == '#' || c == '0' || c == ',' || c == '.' || c == '@'; }

struct Affixed {
  std::string_view prefix, number, suffix;
};

// The number part runs from the first to the last unquoted pattern character, so "#,##0%" gives an
// empty prefix, "#,##0" and "%". Quotes stay in the affixes for affix() to resolve. A pattern
// without number characters becomes all prefix.
Affixed splitAffixes(std::string_view sub) {
  bool quoted = false;
  size_t first = std::string_view::npos, last = 0;
  for (size_t i = 0; i < sub.size(); i++) {
    char c = sub[i];
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && isNumberChar(c)) {
      if (first == std::string_view::npos) first = i;
      last = i;
    }
  }
  if (first == std::string_view::npos) return {sub, {}, {}};
  return {sub.substr(0, first), sub.substr(first, last + 1 - first), sub.substr(last + 1)};
}

// Replaces unquoted %, - and + by the locale's symbols and removes the quoting. A doubled quote
// yields one apostrophe inside or outside quotes. Working by byte is fine for UTF-8, as only ASCII
// characters are compared.
std::string affix(std::string_view s, std::string_view minus, std::string_view plus,
                  std::string_view percent) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        i++;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (!quoted && c == '%') out += percent;
    else if (!quoted && c == '-') out += minus;
    else if (!quoted && c == '+') out += plus;
    else out += c;
  }
  return out;
}

// Half-up or half-even rounding of intDigits.fracDigits to p fraction digits.
void roundDigits(std::string& ip, std::string& fp, int p, bool halfEven) {
  if (p < 0) p = 0;
  // A fraction that already fits is left alone, not padded; the caller adds zeros later.
  if (int(fp.size()) <= p) return;
  char d = fp[size_t(p)];
  bool up = d > '5';
  // Only a 5 followed by nothing but zeros is a tie. Half-even then looks at the last kept digit:
  // 2.5 gives 2, 3.5 gives 4, but 2.51 gives 3. Half-up raises all three cases.
  if (d == '5') {
    bool restZero = std::all_of(fp.begin() + p + 1, fp.end(), [](char c) { return c == '0'; });
    if (!halfEven || !restZero) {
      up = true;
    } else {
      char prev = p > 0 ? fp[size_t(p - 1)] : (ip.empty() ? '0' : ip.back());
      up = (prev - '0') % 2 == 1;
    }
  }
  fp.resize(size_t(p));
  if (!up) return;
  // The carry runs leftwards through the nines and from the fraction into the integer. 9.99 to one
  // digit turns both remaining nines into zeros, and the 1 inserted at the end makes 10.0.
  for (int i = int(fp.size()) - 1; i >= 0; i--) {
    if (fp[size_t(i)] == '9') {
      fp[size_t(i)] = '0';
    } else {
      fp[size_t(i)]++;
      return;
    }
  }
  for (int i = int(ip.size()) - 1; i >= 0; i--) {
    if (ip[size_t(i)] == '9') {
      ip[size_t(i)] = '0';
    } else {
      ip[size_t(i)]++;
      return;
    }
  }
  ip.insert(ip.begin(), '1');
}

// Reads one block of consecutive slots starting at base: digits, symbols, then the decimal and
// percent patterns. Native and Latin digits use the same layout at different bases.
void buildSystem(const LocaleData& d, int base, NumberSystem& s) {
  const std::string& digits = d.v[size_t(base)];
  s.latin = digits == "0123456789";
  size_t i = 0;
  for (int k = 0; k < 10; k++) {
    // Digits may take several bytes in UTF-8, so they are cut by decoded length. If decoding
    // yields no size, the ASCII digit is used.
    auto r = base::utf::DecodeRune(digits, i);
    size_t n = r.size > 0 ? size_t(r.size) : 0;
    s.digits[size_t(k)] = n ? digits.substr(i, n) : std::string(1, char('0' + k));
    i += n;
  }
  s.decimalSep = d.v[size_t(base + 1)];
  s.group = d.v[size_t(base + 2)];
  s.minus = d.v[size_t(base + 3)];
  s.plus = d.v[size_t(base + 4)];
  s.percentSign = d.v[size_t(base + 5)];
  s.exponential = d.v[size_t(base + 6)];
  s.infinity = d.v[size_t(base + 7)];
  s.nan = d.v[size_t(base + 8)];
  int mg = 0;
  // This slot does not depend on base, so both systems share it. Empty, zero or non-digit text
  // ends as 1, and the bound stops the accumulation before it can overflow.
  for (char c : d.v[kSlotMinGrouping]) {
    if (c < '0' || c > '9' || mg > 1000) {
      mg = 0;
      break;
    }
    mg = mg * 10 + (c - '0');
  }
  s.minGrouping = mg > 0 ? mg : 1;
  // The symbols must be set before this point, because parsing writes them into the pattern's
  // affixes.
  s.decimal = parseNumberPattern(d.v[size_t(base + 9)], s.minus, s.plus, s.percentSign);
  s.percent = parseNumberPattern(d.v[size_t(base + 10)], s.minus, s.plus, s.percentSign);
}

struct CacheKey {
  std::string locale;
  NumberOptions o;
  bool operator==(const CacheKey&) const = default;
};
// Mixes in all the option fields. Equality still decides a match, so a field missing here would
// cost collisions but not return a wrong formatter.
struct CacheHash {
  size_t operator()(const CacheKey& k) const {
    size_t h = std::hash<std::string>()(k.locale);
    auto mix = [&](int v) { h = h * 1000003u ^ size_t(v); };
    mix(k.o.Percent), mix(k.o.Integer), mix(k.o.MinFractionDigits), mix(k.o.MaxFractionDigits);
    mix(k.o.MinIntegerDigits), mix(k.o.NoGrouping), mix(k.o.HalfEven), mix(k.o.SignDisplay);
    return h;
  }
};

// Guards the cache below: shared for lookups, exclusive for inserting or replacing the map.
std::shared_mutex cacheMu;
std::unique_ptr<std::unordered_map<CacheKey, std::shared_ptr<const NumberFormatter>, CacheHash>>
    cache;

void writeInteger(const NumberFormatter& f, std::string_view ip, std::string& out) {
  // Declared outside the branch because ip may become a view of it for the rest of the function.
  std::string padded;
  int minInt = std::max(f.pat->minInt, f.o.MinIntegerDigits);
  if (int(ip.size()) < minInt) {
    padded.assign(size_t(minInt) - ip.size(), '0');
    padded += ip;
    ip = padded;
  }
  auto put = [&](char c) {
    if (f.sys->latin || c < '0' || c > '9') out += c;
    else out += f.sys->digits[size_t(c - '0')];
  };
  int primary = f.pat->primary, secondary = f.pat->secondary > 0 ? f.pat->secondary : primary;
  int n = int(ip.size());
  // Grouping starts only when at least minGrouping digits stand before the primary group: with
  // primary 3 and minGrouping 2, 1234 stays whole and 12345 is split.
  if (!f.o.NoGrouping && primary > 0 && n >= primary + f.sys->minGrouping) {
    int head = n - primary;
    // The leading group takes the remainder, or a full group if there is none. For 1234567 with
    // primary 3 and secondary 2, head is 4 and first is 2, giving 12, 34 and 567.
    int first = head % secondary;
    if (first == 0) first = secondary;
    int i = 0;
    for (; i < first; i++) put(ip[size_t(i)]);
    while (i < head) {
      out += f.sys->group;
      for (int k = 0; k < secondary; k++, i++) put(ip[size_t(i)]);
    }
    out += f.sys->group;
    for (; i < n; i++) put(ip[size_t(i)]);
  } else {
    for (char c : ip) put(c);
  }
}

}  // namespace

NumberPattern parseNumberPattern(std::string_view pattern, std::string_view minus,
                                 std::string_view plus, std::string_view percent) {
  NumberPattern p;
  auto [pos, neg] = splitAt(pattern, ';');
  // Needed since an empty negative part looks the same as no separator in the split result.
  bool hasNeg = pattern.find(';') != std::string_view::npos;
  Affixed a = splitAffixes(pos);
  p.prefix = affix(a.prefix, minus, plus, percent);
  p.suffix = affix(a.suffix, minus, plus, percent);
  if (hasNeg) {
    Affixed n = splitAffixes(neg);
    p.negPrefix = affix(n.prefix, minus, plus, percent);
    p.negSuffix = affix(n.suffix, minus, plus, percent);
  } else {
    // Without a negative subpattern, the minus goes in front of the positive prefix. A negative
    // subpattern supplies affixes only; digit counts and grouping come from the positive one.
    p.negPrefix = std::string(minus) + p.prefix;
    p.negSuffix = p.suffix;
  }
  // "#,##,##0.###" gives minInt 1, minFrac 0, maxFrac 3, primary 3 and secondary 2. With a single
  // comma, secondary equals primary.
  auto [ip, fp] = splitAt(a.number, '.');
  p.minFrac = int(std::count(fp.begin(), fp.end(), '0'));
  p.maxFrac = int(fp.size());
  p.minInt = int(std::count(ip.begin(), ip.end(), '0'));
  auto last = ip.rfind(',');
  if (last != std::string_view::npos) {
    p.primary = int(ip.size() - last - 1);
    auto prev = ip.substr(0, last).rfind(',');
    p.secondary = prev == std::string_view::npos ? p.primary : int(last - prev - 1);
  }
  return p;
}

// Both systems are built inside one call_once, so concurrent first callers wait for finished data.
// A locale with an empty Latin slot answers a Latin request with its native system.
const NumberSystem& LocaleData::numbers(bool latin) {
  std::call_once(once, [this] {
    native = std::make_unique<NumberSystem>();
    buildSystem(*this, kSlotDigits, *native);
    if (!v[kSlotLatin].empty()) {
      latn = std::make_unique<NumberSystem>();
      buildSystem(*this, kSlotLatin, *latn);
    }
  });
  return latin && latn ? *latn : *native;
}

// The formatter is built with no lock held, so two threads may build the same one at once. Both
// results are equal and usable, and the later insert stays in the cache.
std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale,
                                                          const NumberOptions& o) {
  CacheKey ck{std::string(locale), o};
  {
    std::shared_lock lk(cacheMu);
    if (cache) {
      if (auto it = cache->find(ck); it != cache->end()) return it->second;
    }
  }
  auto f = std::make_shared<NumberFormatter>();
  f->key = &keyOf(locale);
  LocaleData& d = dataAt(f->key->data);
  f->sys = &d.numbers(f->key->latn);
  f->pat = o.Percent ? &f->sys->percent : &f->sys->decimal;
  f->o = o;
  f->min = std::max(0, o.MinFractionDigits);
  f->max = o.MaxFractionDigits;
  // A maximum of 0 means the pattern's own limit, so dropping the fraction entirely takes Integer.
  // A minimum above the maximum raises the maximum.
  if (o.Integer) {
    f->min = f->max = 0;
  } else if (f->max <= 0) {
    f->max = f->pat->maxFrac;
  }
  if (f->max < f->min) f->max = f->min;
  std::unique_lock lk(cacheMu);
  // Past 512 entries the whole map is dropped rather than single entries. Callers keep their
  // formatters alive through the shared pointers.
  if (!cache || cache->size() > 512)
    cache = std::make_unique<
        std::unordered_map<CacheKey, std::shared_ptr<const NumberFormatter>, CacheHash>>();
  (*cache)[ck] = f;
  return f;
}

std::string NumberFormatter::formatDecimal(std::string_view number) const {
  std::string out;
  formatDecimalTo(number, out);
  return out;
}

// Works on the magnitude and adds the sign last, so half-up rounding moves away from zero for
// negative input. The text must be plain decimal; exponents are not interpreted.
void NumberFormatter::formatDecimalTo(std::string_view s, std::string& out) const {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  auto [ipv, fpv] = splitAt(s, '.');
  std::string ip(ipv), fp(fpv);
  // Leaves at least one digit, so "007" becomes "7" and the empty integer part of ".5" becomes
  // "0". The zero test further down relies on this form.
  auto trimLead = [](std::string& x) {
    size_t k = x.find_first_not_of('0');
    if (k == std::string::npos) x.assign(1, '0');
    else if (k > 0) x = x.substr(k);
  };
  trimLead(ip);
  // Multiplies by 100 by moving two fraction digits, padded with zeros: 0.256 becomes 25 and 6,
  // and 1.5 becomes 150.
  if (o.Percent) {
    std::string moved = fp.substr(0, std::min<size_t>(2, fp.size()));
    moved.append(2 - moved.size(), '0');
    ip += moved;
    fp = fp.size() > 2 ? fp.substr(2) : "";
    trimLead(ip);
  }
  roundDigits(ip, fp, max, o.HalfEven || false);
  while (int(fp.size()) > min && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Trailing zeros beyond min are gone by now; this fills up a fraction that is too short. As min
  // never exceeds max, the padding stays within the limit.
  if (int(fp.size()) < min) fp.append(size_t(min) - fp.size(), '0');
  // Tested after rounding, so -0.0001 at three digits counts as zero. Modes 1 and 3 then drop its
  // minus, while the default and mode 2 keep it.
  bool zero = ip == "0" && std::all_of(fp.begin(), fp.end(), [](char c) { return c == '0'; });
  bool showMinus = false, showPlus = false;
  switch (o.SignDisplay) {
    case 1: showMinus = negative && !zero; break;
    case 2: showMinus = negative; showPlus = !negative; break;
    case 3: showMinus = negative && !zero; showPlus = !negative && !zero; break;
    case 4: break;
    default: showMinus = negative; break;
  }
  out.reserve(out.size() + ip.size() + fp.size() + 16);
  std::string_view suffix;
  if (showMinus) {
    out += pat->negPrefix;
    suffix = pat->negSuffix;
  } else if (!showPlus) {
    out += pat->prefix;
    suffix = pat->suffix;
  } else {
    // The plus takes the place the minus has in the negative affixes, which may be after the
    // number. An empty minus is excluded because find would match it at position 0. If neither
    // affix holds a minus, the plus goes before the positive prefix.
    const std::string& m = sys->minus;
    auto np = m.empty() ? std::string::npos : pat->negPrefix.find(m);
    auto ns = m.empty() ? std::string::npos : pat->negSuffix.find(m);
    if (np != std::string::npos || ns != std::string::npos) {
      // These edited affixes are local, so this branch writes the number and returns instead of
      // leaving suffix, a view, pointing at them.
      std::string a = pat->negPrefix, b = pat->negSuffix;
      if (np != std::string::npos) a.replace(np, m.size(), sys->plus);
      if (ns != std::string::npos) b.replace(ns, m.size(), sys->plus);
      out += a;
      writeInteger(*this, ip, out);
      if (!fp.empty()) {
        out += sys->decimalSep;
        for (char c : fp) {
          if (sys->latin || c < '0' || c > '9') out += c;
          else out += sys->digits[size_t(c - '0')];
        }
      }
      out += b;
      return;
    }
    out += sys->plus;
    out += pat->prefix;
    suffix = pat->suffix;
  }
  writeInteger(*this, ip, out);
  if (!fp.empty()) {
    out += sys->decimalSep;
    for (char c : fp) {
      if (sys->latin || c < '0' || c > '9') out += c;
      else out += sys->digits[size_t(c - '0')];
    }
  }
  out += suffix;
}

void formatNumberTo(std::string_view locale, std::string_view number, bool exact,
                    std::string_view style, std::string& out) {
  NumberOptions o;
  bool explicitPrecision = false;
  // Tokens add to the same options, and unknown ones are ignored. Integer and percent styles
  // switch to half-even rounding; others stay half-up. ".00#" sets a minimum of 2 and a maximum of
  // 3 fraction digits.
  auto token = [&](std::string_view t) {
    if (t == "integer" || t == "precision-integer") {
      o.Integer = o.HalfEven = true;
    } else if (t == "percent") {
      o.Percent = o.HalfEven = true;
    } else if (t == "group-off") {
      o.NoGrouping = true;
    } else if (t.size() >= 2 && t[0] == '.' &&
               std::all_of(t.begin() + 1, t.end(), [](char c) { return c == '0' || c == '#'; })) {
      o.MinFractionDigits = int(std::count(t.begin(), t.end(), '0'));
      o.MaxFractionDigits = int(t.size()) - 1;
      explicitPrecision = true;
    }
  };
  // After "::" the style is a list separated by whitespace; otherwise the whole style is one
  // token.
  if (style.substr(0, 2) == "::") {
    std::string_view rest = style.substr(2);
    size_t i = 0;
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < rest.size()) {
      while (i < rest.size() && ws(rest[i])) i++;
      size_t s = i;
      while (i < rest.size() && !ws(rest[i])) i++;
      if (i > s) token(rest.substr(s, i - s));
    }
  } else {
    token(style);
  }
  // Keeps the fraction width the caller wrote, so "2.50" is not shortened to 2.5, up to 100
  // digits. A style that sets its own precision takes precedence; group-off does not.
  if (exact && !explicitPrecision && !o.Integer && !o.Percent) {
    auto dot = number.find('.');
    int n = dot == std::string_view::npos ? 0 : int(number.size() - dot - 1);
    n = std::min(n, 100);
    o.MinFractionDigits = o.MaxFractionDigits = n;
  }
  NewNumberFormatter(locale, o)->formatDecimalTo(number, out);
}

std::string formatNumber(std::string_view locale, std::string_view number, bool exact,
                         std::string_view style) {
  std::string out;
  formatNumberTo(locale, number, exact, style, out);
  return out;
}

}  // namespace ruvo::i18n
