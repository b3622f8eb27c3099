/*
 * Picks plural categories, first weekday and hour cycle for a locale, and serves locale data by
 * slot. The packed tables are inflated once, on first use, and stay in memory for the life of the
 * process. A locale string resolves to a cached LocaleKey, whose data index selects a record that
 * dataAt fills on demand by walking up the parent links. Plural rules take a separate path: number
 * text becomes Operands, and the rule row is found by shortening the normalized tag.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/strconv.h"
#include "ruvo/i18n/cldr_data.h"
#include "ruvo/i18n/localedata.h"
#include "ruvo/i18n/plural.h"
#include "ruvo/i18n/pseudo.h"
#include "ruvo/i18n/tags.h"

namespace ruvo::i18n {
namespace {

constexpr uint64_t kE18 = 1000000000000000000ULL;

// tags, parents and records share one index, and parents holds indexes into the same list. The
// records start out null and are filled by dataAt.
struct Tables {
  std::vector<std::string> tags;  // index 0 the root ("")
  std::vector<int> parents;
  std::vector<std::pair<int, int>> entries;  // slot, pool index
  std::vector<std::string> pool;
  std::unique_ptr<std::atomic<LocaleData*>[]> records;
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

const Tables& loadTables() {
  static const Tables* t = [] {
    auto* t = new Tables;
    std::string raw(cldr::kInflatedSize, '\0');
    z_stream zs{};
    // Negative window bits select a raw deflate stream, which has no header or checksum, so the
    // checks on end marker and size below must catch bad data.
    if (inflateInit2(&zs, -15) != Z_OK) die("i18n: the formatting data does not inflate: init");
    zs.next_in = const_cast<unsigned char*>(cldr::kPacked);
    zs.avail_in = uInt(cldr::kPackedSize);
    zs.next_out = reinterpret_cast<unsigned char*>(raw.data());
    zs.avail_out = uInt(raw.size());
    int rc = inflate(&zs, Z_FINISH);
    size_t got = raw.size() - zs.avail_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || got != cldr::kInflatedSize)
      die(std::string("i18n: the formatting data does not inflate: ") +
          (zs.msg ? zs.msg : "unexpected size"));
    size_t pos = 0;
    // Cuts off the next n bytes, so the parts must be taken in the order they were packed. The
    // views die with raw, and whatever is kept has to be copied.
    auto part = [&](size_t n) {
      std::string_view p(raw.data() + pos, n);
      pos += n;
      return p;
    };
    std::string_view tags = part(cldr::kPartSizes[0]);
    std::string_view parents = part(cldr::kPartSizes[1]);
    std::string_view entries = part(cldr::kPartSizes[2]);
    std::string_view lens = part(cldr::kPartSizes[3]);
    std::string_view pool = part(cldr::kPartSizes[4]);
    t->tags.push_back("");
    size_t s = 0;
    while (s <= tags.size()) {
      size_t e = tags.find(' ', s);
      if (e == std::string_view::npos) e = tags.size();
      t->tags.emplace_back(tags.substr(s, e - s));
      s = e + 1;
    }
    for (size_t i = 0; i + 1 < parents.size(); i += 2)
      t->parents.push_back((uint8_t(parents[i]) << 8) | uint8_t(parents[i + 1]));
    for (size_t i = 0; i + 2 < entries.size(); i += 3) {
      // Three bytes hold a nine-bit slot and a fifteen-bit pool index: 0x01 0x80 0x05 gives slot 3
      // and string 5.
      uint32_t v = (uint32_t(uint8_t(entries[i])) << 16) |
                   (uint32_t(uint8_t(entries[i + 1])) << 8) | uint8_t(entries[i + 2]);
      t->entries.emplace_back(int(v >> 15), int(v & 0x7fff));
    }
    size_t off = 0;
    for (char l : lens) {
      size_t n = uint8_t(l);
      if (off + n > pool.size()) die("i18n: the formatting data does not inflate: bad pool");
      t->pool.emplace_back(pool.substr(off, n));
      off += n;
    }
    if (int(t->tags.size()) != cldr::kLocaleCount ||
        int(t->parents.size()) != cldr::kLocaleCount)
      die("i18n: the formatting data does not inflate: bad table");
    t->records.reset(new std::atomic<LocaleData*>[t->tags.size()]);
    for (size_t i = 0; i < t->tags.size(); i++) t->records[i].store(nullptr);
    return t;
  }();
  return *t;
}

// Binary search over the tags after the root, which must be sorted by byte value. Gives -1 if the
// tag is absent.
int tableIndex(std::string_view tag) {
  const auto& t = loadTables();
  auto it = std::lower_bound(t.tags.begin() + 1, t.tags.end(), tag);
  if (it != t.tags.end() && *it == tag) return int(it - t.tags.begin());
  return -1;
}

// Guards keys. Entries are never removed and each key sits behind its own pointer, so references
// from keyOf survive rehashing.
std::shared_mutex keyMu;
std::unordered_map<std::string, std::unique_ptr<LocaleKey>> keys;

LocaleKey makeKey(std::string_view locale) {
  LocaleKey k;
  Tag t;
  bool ok = parse(locale, t);
  if (ok) {
    // Unicode extension keywords.
    std::string_view ext = t.extensions;
    size_t u = std::string_view::npos;
    if (ext.substr(0, 2) == "u-") u = 0;
    else if (auto p = ext.find("-u-"); p != std::string_view::npos) u = p + 1;
    if (u != std::string_view::npos) {
      std::vector<std::string_view> parts;
      std::string_view rest = ext.substr(u);
      size_t s = 0;
      while (s <= rest.size()) {
        size_t e = rest.find('-', s);
        if (e == std::string_view::npos) e = rest.size();
        std::string_view p = rest.substr(s, e - s);
        if (p.size() == 1 && !parts.empty()) break;  // next singleton
        parts.push_back(p);
        s = e + 1;
      }
      static const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
      // Steps by one, not two, because a keyword may have no value or several; neighbouring parts
      // are tried as pairs and unknown ones ignored.
      for (size_t i = 1; i + 1 < parts.size(); i++) {
        std::string_view key = parts[i], val = parts[i + 1];
        if (key == "fw") {
          for (int d = 0; d < 7; d++)
            if (val == days[d]) k.firstDay = d;
        } else if (key == "hc") {
          if (val == "h11") k.hourCycle = 'K';
          if (val == "h12") k.hourCycle = 'h';
          if (val == "h23") k.hourCycle = 'H';
          if (val == "h24") k.hourCycle = 'k';
        } else if (key == "nu") {
          k.latn = val == "latn";
        }
      }
    }
    // Done after the keywords are read, so en-XA-u-hc-h23 keeps its hour cycle while its data is
    // English.
    if (IsPseudo(locale)) parse("en", t);
  } else {
    parse("en", t);
  }
  std::string lookup(stripExtensions(t.text));
  k.lang = t.language;
  k.region = t.likelyRegion;
  k.tagRegion = t.region;
  std::vector<std::string> tries;
  // A region may imply another script than the bare language: zh-TW implies Hant and zh implies
  // Hans, so zh-Hant-TW is tried first. Otherwise zh-TW would shorten to zh and get the wrong
  // script.
  if (t.script.empty() && !t.likelyScript.empty()) {
    Tag base;
    if (parse(t.language, base) && base.likelyScript != t.likelyScript) {
      std::string c = t.language + "-" + t.likelyScript;
      if (!t.region.empty()) c += "-" + t.region;
      tries.push_back(c);
    }
  }
  tries.push_back(lookup);
  for (const auto& tag : tries) {
    for (const auto& c : chain(tag)) {
      int i = tableIndex(c);
      if (i > 0) {
        k.data = i;
        return k;
      }
    }
  }
  // Nothing matched: data and language become English, but the region of the parsed tag stays.
  k.data = tableIndex("en");
  k.lang = "en";
  return k;
}

template <typename Row>
const Row* findRow(const Row* b, size_t n, std::string_view key) {
  const Row* e = b + n;
  auto it = std::lower_bound(b, e, key, [](const Row& r, std::string_view k) {
    return std::string_view(r.region) < k;
  });
  if (it != e && key == it->region) return it;
  return nullptr;
}

const cldr::RuleRow* findRule(const cldr::RuleRow* b, size_t n, std::string_view key) {
  const cldr::RuleRow* e = b + n;
  auto it = std::lower_bound(b, e, key, [](const cldr::RuleRow& r, std::string_view k) {
    return std::string_view(r.id) < k;
  });
  if (it != e && key == it->id) return it;
  return nullptr;
}

// Drops trailing subtags until a rule row matches. A locale with no row, or one that does not
// parse and so normalizes to empty, gives 5, other.
int category(const cldr::RuleRow* rows, size_t n, std::string_view locale, const Operands& o) {
  std::string norm = Normalize(locale);
  std::string_view t = stripExtensions(norm);
  while (!t.empty()) {
    if (const auto* r = findRule(rows, n, t)) return r->rule(o);
    auto dash = t.rfind('-');
    if (dash == std::string_view::npos) break;
    t = t.substr(0, dash);
  }
  (void)rows;
  return 5;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const char* CategoryName(int c) {
  static const char* names[] = {"zero", "one", "two", "few", "many", "other"};
  return c >= 0 && c <= 5 ? names[c] : "other";
}

// Expects ASCII digits. Long numbers keep their last 18 digits, which is enough for rules that
// test remainders, and the added 10^18 stops 100000000000000000001 from looking like 1. The result
// stays below 2 * 10^18, so it fits.
uint64_t digitsValue(std::string_view d) {
  while (!d.empty() && d.front() == '0') d.remove_prefix(1);
  bool big = d.size() > 18;
  if (big) d = d.substr(d.size() - 18);
  uint64_t v = 0;
  for (char c : d) v = v * 10 + uint64_t(c - '0');
  return big ? v + kE18 : v;
}

base::Result<Operands> parseOperands(std::string_view in) {
  auto fail = [&] { return base::Errorf("i18n: {} is not a decimal number", base::Quote(in)); };
  std::string_view s = in;
  auto sp = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t e = 0;
  // The letters c and e are treated alike; the limit of 100 bounds the zeros appended below.
  if (auto p = s.find_first_of("ceCE"); p != std::string_view::npos) {
    auto r = base::ParseInt(s.substr(p + 1), 10, 64);
    if (!r.ok() || *r < 0 || *r > 100) return fail();
    e = *r;
    s = s.substr(0, p);
  }
  std::string_view ip = s, fp;
  bool dot = false;
  if (auto p = s.find('.'); p != std::string_view::npos) {
    ip = s.substr(0, p);
    fp = s.substr(p + 1);
    dot = true;
  }
  if (!allDigits(ip) || !allDigits(fp)) return fail();
  // A point needs digits after it but not before: .5 passes, 5. fails.
  if (dot ? fp.empty() : ip.empty()) return fail();
  std::string is(ip), fs(fp);
  // Moves the point right within the text: 1.2345c2 becomes 123 and 45, and 1.2e3 becomes 1200
  // with two zeros added.
  if (e > 0) {
    size_t m = std::min(size_t(e), fs.size());
    is += fs.substr(0, m);
    fs = fs.substr(m);
    is.append(size_t(e) - m, '0');
  }
  Operands o;
  o.I = digitsValue(is);
  o.V = int64_t(fs.size());
  std::string_view t = fs;
  while (!t.empty() && t.back() == '0') t.remove_suffix(1);
  o.W = int64_t(t.size());
  o.F = digitsValue(fs);
  o.T = digitsValue(t);
  o.C = e;
  return o;
}

int PluralCategory(std::string_view locale, const Operands& o) {
  return category(cldr::kCardinalRules, cldr::kCardinalRuleCount, locale, o);
}

// Works on a copy with T and C zeroed, so no ordinal rule sees them.
int OrdinalCategory(std::string_view locale, const Operands& o) {
  Operands x = o;
  x.T = 0;
  x.C = 0;
  return category(cldr::kOrdinalRules, cldr::kOrdinalRuleCount, locale, x);
}

const LocaleKey& keyOf(std::string_view locale) {
  std::string s(locale);
  {
    std::shared_lock lk(keyMu);
    if (auto it = keys.find(s); it != keys.end()) return *it->second;
  }
  // Built without the lock, so two threads may build the same key; emplace keeps the first and
  // both return it.
  auto k = std::make_unique<LocaleKey>(makeKey(locale));
  std::unique_lock lk(keyMu);
  auto [it, inserted] = keys.emplace(std::move(s), std::move(k));
  return *it->second;
}

int localeCount() { return int(loadTables().tags.size()); }
const std::string& tableTag(int i) { return loadTables().tags.at(size_t(i)); }
int tableParent(int i) { return loadTables().parents.at(size_t(i)); }

// An index out of range gets the root record. Published records are never freed, so the reference
// stays valid.
LocaleData& dataAt(int index) {
  const auto& t = loadTables();
  if (index < 0 || size_t(index) >= t.tags.size()) index = 0;
  if (LocaleData* d = t.records[size_t(index)].load(std::memory_order_acquire)) return *d;
  auto* d = new LocaleData;
  d->index = index;
  d->tag = t.tags[size_t(index)];
  std::array<bool, kSlots> set{};
  // Climbs from the locale to the root; set marks the slots already filled, so the nearest
  // definition wins. The root's entries are read before the break, and guard ends the walk if the
  // parents ever form a loop.
  for (int i = index, guard = 0; guard < 32; guard++) {
    for (int e = cldr::kEntryStart[i]; e < cldr::kEntryStart[i + 1]; e++) {
      auto [slot, k] = t.entries[size_t(e)];
      if (slot < kSlots && !set[size_t(slot)] && size_t(k) < t.pool.size()) {
        set[size_t(slot)] = true;
        d->v[size_t(slot)] = t.pool[size_t(k)];
      }
    }
    if (i == 0) break;
    i = t.parents[size_t(i)];
  }
  // If another thread published first, the exchange fails and puts that pointer in expected; this
  // copy is dropped so that callers share one record.
  LocaleData* expected = nullptr;
  if (!t.records[size_t(index)].compare_exchange_strong(expected, d)) {
    delete d;
    return *expected;
  }
  return *d;
}

// One number packs both results: the low four bits are the first day, the bits above them the
// second value. A region without a row uses 001, which must therefore be present.
std::pair<int, int> weekData(std::string_view region) {
  const auto* r = findRow(cldr::kWeek, cldr::kWeekCount, region);
  if (!r) r = findRow(cldr::kWeek, cldr::kWeekCount, "001");
  return {r->value & 0x0f, r->value >> 4};
}

char preferredHour(std::string_view key) {
  const cldr::HourRow* b = cldr::kHour;
  const cldr::HourRow* e = b + cldr::kHourCount;
  auto it = std::lower_bound(b, e, key, [](const cldr::HourRow& r, std::string_view k) {
    return std::string_view(r.key) < k;
  });
  if (it != e && key == it->key) return it->letter;
  return 0;
}

int FirstWeekday(std::string_view locale) {
  const LocaleKey& k = keyOf(locale);
  if (k.firstDay >= 0) return k.firstDay;
  return weekData(k.region.empty() ? "001" : k.region).first;
}

// The first source with an answer wins: the hc keyword, language with region, region, 001, then H.
// So fr-CA gives 24 although CA alone prefers h.
int HourCycle(std::string_view locale) {
  const LocaleKey& k = keyOf(locale);
  char c = k.hourCycle;
  std::string region = k.region.empty() ? "001" : k.region;
  if (!c) c = preferredHour(k.lang + "-" + region);
  if (!c) c = preferredHour(region);
  if (!c) c = preferredHour("001");
  if (!c) c = 'H';
  return c == 'K' || c == 'h' ? 12 : 24;
}

}  // namespace ruvo::i18n
