/*
 * Decides which locale the app shows, publishes that choice as an immutable snapshot, and tells
 * the host and the listeners when it changes. updateLocale does the central work: it loads the
 * override once, resolves it against the preferred and declared languages, swaps the snapshot in
 * atomically, and only then runs callbacks. Readers load the snapshot without a lock, and
 * shownLocale triggers the first resolution on demand. localeMu_ guards the override and listenMu_
 * the listener lists. The free functions keep no state of their own.
 */
#include "ruvo/i18n/locale.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "ruvo/i18n/plural.h"
#include "ruvo/i18n/pseudo.h"

namespace ruvo::i18n {
namespace {

const std::vector<std::string> kOffered = {"ja", "zh-Hans", "zh-Hant"};

}  // namespace

std::vector<std::string> appLanguages() {
  auto l = Languages();
  if (l.empty()) l.push_back("en");
  return l;
}

// The override goes ahead of the user's preferences in one list. A pseudo locale skips matching,
// because it is never among the available languages. When nothing matches, the first available
// language is used, and "en" if there is none.
std::string resolveLocale(const std::string& override_, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& available) {
  std::vector<std::string> prefs;
  if (!override_.empty()) {
    if (IsPseudo(override_)) return override_;
    prefs.push_back(override_);
  }
  prefs.insert(prefs.end(), preferred.begin(), preferred.end());
  std::string m = Match(prefs, available);
  if (!m.empty()) return m;
  return available.empty() ? std::string("en") : available.front();
}

// Keeps the order of preference: the first of several tags with the same normalized form stays,
// and tags that normalize to nothing are dropped.
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    std::string n = Normalize(t);
    if (n.empty() || std::find(out.begin(), out.end(), n) != out.end()) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// Looks at the subtags after the language. For "zh-Hant-TW", "Hant" has four characters and is
// passed over, then "TW" is returned; "es-419" gives "419". Letters must be upper case, so the tag
// has to be normalized first.
std::string regionCode(std::string_view tag) {
  size_t i = tag.find('-');
  while (i != std::string_view::npos) {
    size_t e = tag.find('-', i + 1);
    std::string_view sub = tag.substr(i + 1, e == std::string_view::npos ? e : e - i - 1);
    if (sub.size() == 2 && sub[0] >= 'A' && sub[0] <= 'Z') return std::string(sub);
    if (sub.size() == 3 && sub[0] >= '0' && sub[0] <= '9') return std::string(sub);
    i = e;
  }
  return "";
}

// For "de_DE@rg=atzzzz" the head normalizes to de-DE, its region is cut off to leave "de", and the
// first two letters of the rg value, in upper case, make it de-AT. Other keywords are ignored, and
// if rg appears twice the last one counts. When the combined tag is not valid, the head alone is
// used.
std::string regionLocale(std::string_view id) {
  auto at = id.find('@');
  if (at == std::string_view::npos) return Normalize(id);
  std::string_view head = id.substr(0, at), keys = id.substr(at + 1);
  std::string rg;
  size_t s = 0;
  while (s <= keys.size()) {
    size_t e = keys.find(';', s);
    if (e == std::string_view::npos) e = keys.size();
    std::string_view piece = keys.substr(s, e - s);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && base::EqualFoldASCII(piece.substr(0, eq), "rg"))
      rg = std::string(piece.substr(eq + 1));
    s = e + 1;
  }
  std::string base = Normalize(head);
  if (rg.size() >= 2 && !base.empty()) {
    std::string code = regionCode(base);
    // The length test comes first because the sizes are unsigned: without it the subtraction could
    // wrap round. The region is removed only if it is the last subtag.
    if (!code.empty() && base.size() > code.size() + 1 &&
        base.compare(base.size() - code.size() - 1, std::string::npos, "-" + code) == 0)
      base.resize(base.size() - code.size() - 1);
    std::string r = rg.substr(0, 2);
    for (char& c : r)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::string cand = Normalize(base + "-" + r);
    if (!cand.empty()) return cand;
  }
  return Normalize(head);
}

// Values out of range mean that the platform did not report them, as do the defaults of
// PlatformRegion. They are then derived from the locale; with no locale either, the week starts on
// Monday (1) and the clock has 24 hours.
Region regionOf(const PlatformRegion& r, const std::vector<std::string>& preferred) {
  Region out;
  out.Locale = regionLocale(r.id);
  if (out.Locale.empty() && !preferred.empty()) out.Locale = preferred.front();
  if (r.firstWeekday < 0 || r.firstWeekday > 6)
    out.FirstWeekday = out.Locale.empty() ? 1 : FirstWeekday(out.Locale);
  else
    out.FirstWeekday = int(r.firstWeekday);
  if (r.hourCycle != 12 && r.hourCycle != 24)
    out.HourCycle = out.Locale.empty() ? 24 : HourCycle(out.Locale);
  else
    out.HourCycle = int(r.hourCycle);
  return out;
}

// Gives pairs of an app language and the offered translation that would serve it but is not
// loaded. With app {"ja"} and loaded {"en"} the result is ("ja", "ja"). Languages that match
// nothing offered are left out.
std::vector<std::pair<std::string, std::string>> missingTranslations(
    const std::vector<std::string>& app, const std::vector<std::string>& offered,
    const std::vector<std::string>& loaded) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : app) {
    std::string m = Match({l}, offered);
    if (!m.empty() && std::find(loaded.begin(), loaded.end(), m) == loaded.end())
      out.emplace_back(l, m);
  }
  return out;
}

std::string missingTranslationWarning(const std::string& lang, const std::string& match) {
  return "ruvo: the app is written in " + lang +
         ", but Ruvo's own strings are in English there: include the translations of "
         "ruvo/locales/" + match +
         " (the code generator does this for the app's own catalogs), or translate Ruvo's "
         "texts in the app's catalog under keys of the form \"ruvo.<key>\"";
}

// The shown locale leads even if the user ranks it lower: locale "de" with preferences de-AT, de,
// en gives de, de-AT, en.
std::vector<std::string> webLanguages(const ShownLocale& s) {
  std::vector<std::string> out{s.locale};
  for (const auto& p : s.preferred) {
    bool dup = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return base::EqualFoldASCII(o, p); });
    if (!dup) out.push_back(p);
  }
  return out;
}

// ---- LocaleState ----------------------------------------------------------------

LocaleState::LocaleState(LocaleHost host) : host_(std::move(host)) {}

// Callers hold localeMu_, so the host's declaredLanguages must not call back into anything here
// that takes this mutex, which is not recursive.
std::vector<std::string> LocaleState::appLangs() {
  if (!host_.declaredLanguages) return appLanguages();
  auto l = host_.declaredLanguages();
  if (l.empty()) l.push_back("en");
  return l;
}

// Each failure reads as "no choice saved", so a missing folder or file never stops the resolution.
std::string LocaleState::readLocaleFile() {
  if (!host_.userDataDir) return "";
  auto dir = host_.userDataDir();
  if (!dir.ok()) return "";
  std::ifstream f(*dir + "/locale", std::ios::binary);
  if (!f) return "";
  std::stringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return "";
  return base::TrimAsciiSpace(ss.str());
}

std::string LocaleState::savedLocale() {
  if (host_.savedLocale) {
    auto [tag, keeps] = host_.savedLocale();
    // A host that keeps the choice itself is final, even with an empty tag; the file is then not
    // read.
    if (keeps) return tag;
  }
  return readLocaleFile();
}

// Runs once until startLocale resets the flag. The host calls are made without the lock. A blank
// RUVO_LOCALE counts as unset and the saved choice is used, but one that is set and does not
// normalize leaves no override at all.
void LocaleState::loadLocale() {
  {
    std::lock_guard lk(localeMu_);
    if (localeLoaded_) return;
    localeLoaded_ = true;
  }
  std::optional<std::string> env = host_.getenv ? host_.getenv("RUVO_LOCALE") : std::nullopt;
  std::string cand = env && !base::TrimAsciiSpace(*env).empty() ? *env : savedLocale();
  std::string n = Normalize(cand);
  std::lock_guard lk(localeMu_);
  localeOverride_ = n;
}

void LocaleState::updateLocale(bool announce) {
  loadLocale();
  std::vector<std::string> preferred =
      normalizeTags(host_.preferredLanguages ? host_.preferredLanguages() : std::vector<std::string>{});
  auto rec = std::make_shared<ShownLocale>();
  {
    std::lock_guard lk(localeMu_);
    rec->locale = resolveLocale(localeOverride_, preferred, appLangs());
  }
  rec->preferred = preferred;
  rec->region = regionOf(host_.region ? host_.region() : PlatformRegion{}, preferred);
  std::shared_ptr<const ShownLocale> next = rec;
  // The swap must come before the callbacks: appRightToLeft and any listener that asks for the
  // current locale read shown_ and have to find the new value.
  std::shared_ptr<const ShownLocale> prev = shown_.exchange(next);
  if (!prev || prev->locale != next->locale) {
    if (host_.publishPlatformTexts) host_.publishPlatformTexts(next->locale);
  }
  // The first resolution has nothing to compare with, so it announces nothing; startLocale sends
  // the languages itself.
  if (!prev) return;
  bool localeChanged = prev->locale != next->locale;
  bool prefsChanged = prev->preferred != next->preferred;
  // Does not depend on announce, and also runs when only the preferences changed, since the list
  // passed on contains them.
  if ((localeChanged || prefsChanged) && host_.initialized && host_.initialized() &&
      host_.setLanguages)
    host_.setLanguages(webLanguages(*next), appRightToLeft());
  const Region &a = prev->region, &b = next->region;
  bool regionChanged =
      a.Locale != b.Locale || a.FirstWeekday != b.FirstWeekday || a.HourCycle != b.HourCycle;
  if (!announce || (!localeChanged && !regionChanged)) return;
  if (host_.contentLocaleChanged) host_.contentLocaleChanged();
  if (localeChanged) {
    if (host_.pagesLocaleChanged) host_.pagesLocaleChanged(next->locale);
    if (host_.relabelMenus) host_.relabelMenus();
    // The callbacks are copied and run after the lock is released, so a listener can add or remove
    // listeners without a deadlock. One removed during this round may still be called.
    std::vector<std::function<void(const std::string&)>> ls;
    {
      std::lock_guard lk(listenMu_);
      for (auto& [id, f] : localeListeners_) ls.push_back(f);
    }
    for (auto& f : ls) f(next->locale);
  }
  if (regionChanged) {
    std::vector<std::function<void(const Region&)>> ls;
    {
      std::lock_guard lk(listenMu_);
      for (auto& [id, f] : regionListeners_) ls.push_back(f);
    }
    for (auto& f : ls) f(next->region);
  }
}

// Off the main thread this blocks until the main thread has resolved. The step checks shown_
// again, because another caller may have published while it was queued.
std::shared_ptr<const ShownLocale> LocaleState::shownLocale() {
  if (auto s = shown_.load()) return s;
  auto step = [this] {
    if (!shown_.load()) updateLocale(false);
  };
  if (host_.runOnMainAndWait && !(host_.isMainThread && host_.isMainThread()))
    host_.runOnMainAndWait(step);
  else
    step();
  return shown_.load();
}

std::string LocaleState::currentLocale() {
  if (auto s = shown_.load()) return s->locale;
  bool running = host_.running && host_.running();
  bool onMain = host_.isMainThread && host_.isMainThread();
  if (running || onMain) {
    auto s = shownLocale();
    return s ? s->locale : std::string("en");
  }
  // Too early to resolve: the app is not running and this is not the main thread. The answer uses
  // only RUVO_LOCALE and the declared languages and is not published, so a later call can give
  // another result.
  std::optional<std::string> env = host_.getenv ? host_.getenv("RUVO_LOCALE") : std::nullopt;
  std::string o = env ? Normalize(*env) : std::string();
  std::lock_guard lk(localeMu_);
  return resolveLocale(o, {}, appLangs());
}

void LocaleState::startLocale() {
  {
    std::lock_guard lk(localeMu_);
    // An earlier call may have resolved already. Clearing the flag makes updateLocale read the
    // environment and the saved choice again.
    localeLoaded_ = false;
  }
  updateLocale(false);
  // Sent unconditionally, since updateLocale skips this on a first resolution or when nothing
  // changed. The snapshot is certain to exist after the call above.
  if (host_.setLanguages) host_.setLanguages(webLanguages(*shown_.load()), appRightToLeft());
  if (host_.relabelMenus) host_.relabelMenus();
  std::vector<std::string> app;
  {
    std::lock_guard lk(localeMu_);
    app = appLangs();
  }
  std::vector<std::string> loaded =
      host_.frameworkLanguages ? host_.frameworkLanguages() : std::vector<std::string>{};
  for (const auto& [l, m] : missingTranslations(app, kOffered, loaded))
    if (host_.log) host_.log(missingTranslationWarning(l, m));
}

// Only the exact values "ltr" and "rtl" override the direction; anything else leaves it to the
// shown locale, which may trigger the first resolution.
bool LocaleState::appRightToLeft() {
  std::optional<std::string> d = host_.getenv ? host_.getenv("RUVO_DIRECTION") : std::nullopt;
  if (d && *d == "ltr") return false;
  if (d && *d == "rtl") return true;
  auto s = shownLocale();
  return s && Direction(s->locale) == 1;
}

// Ids come from one counter shared by both lists, so RemoveListener can search both with a single
// id and hit at most one entry. The new listener is not called with the current locale.
int64_t LocaleState::OnLocaleChanged(std::function<void(const std::string&)> f) {
  std::lock_guard lk(listenMu_);
  localeListeners_.emplace_back(nextId_, std::move(f));
  return nextId_++;
}

int64_t LocaleState::OnRegionChanged(std::function<void(const Region&)> f) {
  std::lock_guard lk(listenMu_);
  regionListeners_.emplace_back(nextId_, std::move(f));
  return nextId_++;
}

void LocaleState::RemoveListener(int64_t id) {
  std::lock_guard lk(listenMu_);
  std::erase_if(localeListeners_, [&](const auto& p) { return p.first == id; });
  std::erase_if(regionListeners_, [&](const auto& p) { return p.first == id; });
}

}  // namespace ruvo::i18n
