/*
 * Parses locale strings into canonical tags with ICU and builds on them: normal form, parent,
 * fallback chain, writing direction, best match and formatting locale. Most of this goes through
 * parse, which takes BCP 47 and POSIX spellings and fills a Tag with given and likely subtags.
 * Normalize, Direction and Match remember results by input text, with separate locks and a shared
 * size limit. Languages returns what declare has gathered.
 */
#include "ruvo/i18n/tags.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/ascii.h"
#include "ruvo/i18n/cldr_data.h"
#include "ruvo/i18n/pseudo.h"

namespace ruvo::i18n {
namespace {

// Parses a BCP 47 tag with the default canonicalisation (deprecated and
// legacy codes replaced, nothing else).
bool icuParse(const std::string& tag, icu::Locale& out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t parsed = 0;
  char buf[ULOC_FULLNAME_CAPACITY];
  // ICU can stop at a bad subtag without failing, so the parsed length must equal the whole tag. A
  // result that exactly fills the buffer has no terminator and is reported as a mere warning, so
  // it is refused too.
  uloc_forLanguageTag(tag.c_str(), buf, sizeof buf, &parsed, &err);
  if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING ||
      parsed != int32_t(tag.size()))
    return false;
  out = icu::Locale::createFromName(buf);
  if (out.isBogus()) return false;
  // A tag without a language is refused, und included, so callers treat it like unreadable text.
  std::string lang = out.getLanguage();
  if (lang.empty() || lang == "und") return false;
  return true;
}

// script and region hold what the tag says, while the likely fields fall back to ICU's likely
// subtags: de has an empty region and the likely region DE.
void fill(const icu::Locale& loc, Tag& t) {
  UErrorCode err = U_ZERO_ERROR;
  t.text = loc.toLanguageTag<std::string>(err);
  t.language = loc.getLanguage();
  t.script = loc.getScript();
  t.region = loc.getCountry();
  icu::Locale likely(loc);
  likely.addLikelySubtags(err);
  t.likelyScript = t.script.empty() ? likely.getScript() : t.script;
  t.likelyRegion = t.region.empty() ? likely.getCountry() : t.region;
  auto ext = stripExtensions(t.text);
  t.extensions = ext.size() < t.text.size() ? t.text.substr(ext.size() + 1) : "";
}

// A POSIX modifier, as written after the @, and the script it selects.
struct Modifier {
  const char* name;
  const char* script;
};
constexpr Modifier kModifiers[] = {{"latin", "Latn"},     {"cyrillic", "Cyrl"},
                                   {"arabic", "Arab"},    {"devanagari", "Deva"},
                                   {"hebrew", "Hebr"}};

constexpr std::array<const char*, 36> kRTL = {
    "Adlm", "Arab", "Aran", "Armi", "Avst", "Chrs", "Cprt", "Elym", "Hatr",
    "Hebr", "Hung", "Khar", "Lydi", "Mand", "Mani", "Mend", "Merc", "Mero",
    "Narb", "Nbat", "Nkoo", "Orkh", "Ougr", "Palm", "Phli", "Phlp", "Phnx",
    "Prti", "Rohg", "Samr", "Sarb", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi"};

// ---- caches ------------------------------------------------------------------

constexpr int kCacheCap = 256;

// Once the cap is reached, this cache takes no new entries and drops none; further inputs are
// worked out afresh on each call.
std::shared_mutex normMu;
std::unordered_map<std::string, std::string> normCache;
std::atomic<int> normStores{0};

// Writing direction by tag as given: asked on every build pass of every
// window, almost always with the same locale.
std::shared_mutex dirMu;
std::unordered_map<std::string, int> dirCache;

// Guards both the pointer and the map, which Match creates on first use.
std::mutex matchMu;
std::unique_ptr<std::unordered_map<std::string, std::string>> matchCache;

std::mutex declMu;
std::vector<std::string> declared;

// Low seven bits first, with the high bit set on all but the last byte: 300 becomes AC 02.
void putVarint(std::string& k, uint64_t v) {
  while (v >= 0x80) {
    k += char((v & 0x7f) | 0x80);
    v >>= 7;
  }
  k += char(v);
}

icu::Locale icuLocale(const std::string& canonical) {
  UErrorCode err = U_ZERO_ERROR;
  return icu::Locale::forLanguageTag(canonical, err);
}

// Builds a matcher over the supported locales. Strict: it accepts only
// pairs at most as far apart as two regional variants of one language
// (en-US and en-GB), which is what high confidence means here; related
// languages (gsw and de, nn and nb) are left out.
icu::LocaleMatcher buildMatcher(const std::vector<icu::Locale>& sup, bool strict,
                                UErrorCode& err) {
  icu::LocaleMatcher::Builder b;
  for (const auto& l : sup) b.addSupportedLocale(l);
  // Without a default, a failed match yields no result instead of some fallback locale.
  b.setNoDefaultLocale();
  if (strict) b.setMaxDistance(icuLocale("en-US"), icuLocale("en-GB"));
  return b.build(err);
}

std::string maxScript(const icu::Locale& l) {
  icu::Locale m(l);
  UErrorCode err = U_ZERO_ERROR;
  m.addLikelySubtags(err);
  return m.getScript();
}

// Returns the entry as the caller spelled it, or empty if nothing matches. Order of preference
// beats closeness, as the first preferred locale with a match ends the search.
std::string matchImpl(const std::vector<std::string>& preferred,
                      const std::vector<std::string>& available) {
  std::vector<icu::Locale> sup;
  // Maps an index in sup back to available, since unparsable entries are skipped: if entry 0 is
  // dropped, from[0] is 1.
  std::vector<size_t> from;
  for (size_t i = 0; i < available.size(); i++) {
    Tag t;
    if (!parse(available[i], t)) continue;
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale l = icu::Locale::forLanguageTag(t.text, err);
    if (U_FAILURE(err)) continue;
    sup.push_back(l);
    from.push_back(i);
  }
  if (sup.empty()) return "";
  std::vector<icu::Locale> des;
  for (const auto& p : preferred) {
    Tag t;
    if (!parse(p, t)) continue;
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale l = icu::Locale::forLanguageTag(t.text, err);
    if (U_SUCCESS(err)) des.push_back(l);
  }
  if (des.empty()) return "";
  UErrorCode err = U_ZERO_ERROR;
  icu::LocaleMatcher m = buildMatcher(sup, true, err);
  if (U_FAILURE(err)) return "";
  // The first preferred language with a high-confidence match wins.
  for (const auto& d : des) {
    UErrorCode e = U_ZERO_ERROR;
    auto r = m.getBestMatchResult(d, e);
    if (U_FAILURE(e)) continue;
    int idx = r.getSupportedIndex();
    if (idx < 0 || size_t(idx) >= from.size()) continue;
    // A language in another script is at most low confidence.
    if (maxScript(d) != maxScript(sup[size_t(idx)])) continue;
    return available[from[size_t(idx)]];
  }
  return "";
}

}  // namespace

// Exact means equal once likely subtags are added, so en and en-US are exact. Otherwise the loose
// matcher must accept the pair, and high also needs the strict matcher and the same script.
Confidence matchConfidence(std::string_view desired, std::string_view supported) {
  Tag d, s;
  if (!parse(desired, d) || !parse(supported, s)) return Confidence::kNo;
  icu::Locale dl = icuLocale(d.text), sl = icuLocale(s.text);
  icu::Locale dm(dl), sm(sl);
  UErrorCode err = U_ZERO_ERROR;
  dm.addLikelySubtags(err);
  sm.addLikelySubtags(err);
  if (std::string(dm.getLanguage()) == sm.getLanguage() &&
      std::string(dm.getScript()) == sm.getScript() &&
      std::string(dm.getCountry()) == sm.getCountry())
    return Confidence::kExact;
  auto accepts = [&](bool strict) {
    UErrorCode e = U_ZERO_ERROR;
    icu::LocaleMatcher m = buildMatcher({sl}, strict, e);
    if (U_FAILURE(e)) return false;
    const icu::Locale* best = m.getBestMatch(dl, e);
    return U_SUCCESS(e) && best != nullptr;
  };
  if (!accepts(false)) return Confidence::kNo;
  if (accepts(true) && maxScript(dl) == maxScript(sl)) return Confidence::kHigh;
  return Confidence::kLow;
}

// Cuts at the first one-character subtag: en-US-u-hc-h12 gives en-US. The result is a view into s,
// so the string behind it must outlive it.
std::string_view stripExtensions(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); i++) {
    if (s[i] != '-' || s[i + 1] == '-') continue;
    if (i + 2 == s.size() || s[i + 2] == '-') return s.substr(0, i);
  }
  return s;
}

// out is written only once the tag has parsed. The modifier is cut off before the charset, so
// sr_RS.UTF-8@latin leaves sr_RS and latin.
bool parse(std::string_view in, Tag& out) {
  std::string_view s = base::TrimAsciiSpaceView(in);
  std::string_view modifier;
  bool hasModifier = false;
  if (auto at = s.find('@'); at != std::string_view::npos) {
    modifier = s.substr(at + 1);
    hasModifier = true;
    s = s.substr(0, at);
  }
  if (auto dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  // C.UTF-8 has become C by now; neither it nor POSIX names a language.
  if (s.empty() || s == "C" || s == "POSIX") return false;
  std::string tag(s);
  std::replace(tag.begin(), tag.end(), '_', '-');
  icu::Locale loc;
  if (!icuParse(tag, loc)) return false;
  fill(loc, out);
  if (!hasModifier) return true;
  std::string mod = base::ToLowerASCII(modifier);
  for (const auto& m : kModifiers) {
    if (mod != m.name) continue;
    icu::Locale likely(loc);
    UErrorCode err = U_ZERO_ERROR;
    likely.addLikelySubtags(err);
    // The modifier's script goes between language and region: sr@latin takes the likely region RS
    // and becomes sr-Latn-RS. An unknown modifier never gets here and leaves the tag as parsed.
    std::string region = out.region.empty() ? likely.getCountry() : out.region;
    std::string composed = out.language + "-" + m.script;
    if (!region.empty()) composed += "-" + region;
    icu::Locale c;
    if (icuParse(composed, c)) fill(c, out);
    break;
  }
  return true;
}

// Gives the canonical tag, or an empty string for text that does not parse; failures are cached
// too.
std::string Normalize(std::string_view s) {
  std::string key(s);
  {
    std::shared_lock lk(normMu);
    if (auto it = normCache.find(key); it != normCache.end()) return it->second;
  }
  Tag t;
  std::string r = parse(s, t) ? t.text : std::string();
  // Counting the attempts before locking means the exclusive lock is no longer taken once the cap
  // is reached.
  if (normStores.fetch_add(1) + 1 <= kCacheCap) {
    std::unique_lock lk(normMu);
    normCache.emplace(std::move(key), r);
  }
  return r;
}

namespace {

// Gives 1 for right to left and 0 otherwise, also for text that does not parse. The likely script
// decides, so plain ar counts as Arab.
int directionOf(std::string_view s) {
  Tag t;
  if (!parse(s, t)) return 0;
  std::string script = t.likelyScript.empty() ? "Zzzz" : t.likelyScript;
  for (const char* r : kRTL)
    if (script == r) return 1;
  return 0;
}

}  // namespace

int Direction(std::string_view s) {
  std::string key(s);
  {
    std::shared_lock lk(dirMu);
    if (auto it = dirCache.find(key); it != dirCache.end()) return it->second;
  }
  int d = directionOf(s);
  std::unique_lock lk(dirMu);
  if (dirCache.size() < size_t(kCacheCap)) dirCache.emplace(std::move(key), d);
  return d;
}

// Adds to the list across calls, skipping empties and repeats, with source ahead of its tags.
void declare(const std::string& source, const std::vector<std::string>& tags) {
  std::lock_guard lk(declMu);
  auto add = [](const std::string& t) {
    if (t.empty()) return;
    if (std::find(declared.begin(), declared.end(), t) != declared.end()) return;
    declared.push_back(t);
  };
  add(source);
  for (const auto& t : tags) add(t);
}

std::vector<std::string> Languages() {
  std::lock_guard lk(declMu);
  return declared;
}

std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available) {
  std::string key;
  // Lengths go before the items, so the lists ab, c and a, bc get different keys, as does an item
  // moved from one list to the other.
  for (const auto* list : {&preferred, &available}) {
    putVarint(key, list->size());
    for (const auto& e : *list) {
      putVarint(key, e.size());
      key += e;
    }
  }
  {
    std::lock_guard lk(matchMu);
    if (matchCache) {
      if (auto it = matchCache->find(key); it != matchCache->end()) return it->second;
    }
  }
  // Matching runs without the lock; if two threads work out the same key, emplace keeps the first
  // result.
  std::string r = matchImpl(preferred, available);
  std::lock_guard lk(matchMu);
  if (!matchCache) matchCache = std::make_unique<std::unordered_map<std::string, std::string>>();
  if (matchCache->size() < size_t(kCacheCap)) matchCache->emplace(std::move(key), r);
  return r;
}

// Empty stands for the root and also for a tag that does not parse. The table of named parents is
// asked first and must be sorted as strcmp orders it.
std::string Parent(std::string_view s) {
  std::string tag(stripExtensions(Normalize(s)));
  if (tag.empty()) return "";
  const cldr::ParentRow* b = cldr::kParents;
  const cldr::ParentRow* e = cldr::kParents + cldr::kParentCount;
  auto it = std::lower_bound(b, e, tag, [](const cldr::ParentRow& r, const std::string& t) {
    return std::strcmp(r.tag, t.c_str()) < 0;
  });
  if (it != e && tag == it->tag) return it->parent;
  auto dash = tag.find('-');
  if (dash == std::string::npos) return "";
  std::string rest = tag.substr(dash + 1);
  // A tag of just language and script goes to the root if the script is not the language's likely
  // one: sr-Latn must not inherit from Cyrillic sr, while zh-Hans goes on to zh.
  if (rest.size() == 4 && std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      })) {
    icu::Locale base;
    if (icuParse(tag.substr(0, dash), base)) {
      UErrorCode err = U_ZERO_ERROR;
      base.addLikelySubtags(err);
      std::string likely = base.getScript();
      if (!likely.empty() && likely != rest) return "";
    }
  }
  return tag.substr(0, tag.rfind('-'));
}

// Lists the tag itself and then its parents, nearest first, without the root; the limit of 8
// bounds the walk.
std::vector<std::string> chain(std::string_view s) {
  std::vector<std::string> out;
  std::string cur(stripExtensions(Normalize(s)));
  for (int i = 0; i < 8 && !cur.empty(); i++) {
    out.push_back(cur);
    cur = Parent(cur);
  }
  return out;
}

// Joins the given language with the region in Locale: en with de-DE gives en-DE. A pseudo-locale
// or unreadable language counts as en, and if Locale has no region the language tag keeps its own.
std::string Region::FormatLocale(std::string_view language) const {
  Tag lang;
  if (!parse(language, lang) || IsPseudo(language)) parse("en", lang);
  Tag reg;
  if (parse(Locale, reg) && !reg.region.empty()) {
    std::string composed = lang.language;
    bool useScript = false;
    if (!lang.likelyScript.empty()) {
      if (!lang.script.empty()) {
        useScript = true;
      } else {
        Tag br;
        // The script is spelled out when the new region would imply another: zh-TW moved to CN
        // becomes zh-Hant-CN, since zh-CN would mean Hans.
        if (parse(lang.language + "-" + reg.region, br) &&
            br.likelyScript != lang.likelyScript)
          useScript = true;
      }
    }
    if (useScript) composed += "-" + lang.likelyScript;
    composed += "-" + reg.region;
    Tag c;
    if (parse(composed, c)) lang = c;
  }
  std::string out(stripExtensions(lang.text));
  // Both keywords hang on the hour cycle; with a value other than 12 or 24, FirstWeekday is left
  // out too.
  if (HourCycle == 12 || HourCycle == 24) {
    static const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    // The second remainder brings negative days into range: -1 becomes 6, sat.
    int d = ((FirstWeekday % 7) + 7) % 7;
    out += "-u-fw-";
    out += days[d];
    out += HourCycle == 12 ? "-hc-h12" : "-hc-h23";
  }
  return out;
}

}  // namespace ruvo::i18n
