// Locale choice: the shown locale from the override, the user's preferred
// languages and the declared languages; region settings; layout direction;
// announcements when the system settings change. The application object
// supplies the platform and window pieces through LocaleHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/i18n/tags.h"

namespace ruvo::i18n {

// One resolution; immutable once published.
struct ShownLocale {
  std::string locale;
  std::vector<std::string> preferred;
  Region region;
};

// The platform's region report: locale identifier (may carry "@" keywords),
// first weekday (0 Sunday..6 Saturday, anything else unknown) and hour cycle
// (12 or 24, anything else unknown).
struct PlatformRegion {
  std::string id;
  int64_t firstWeekday = -1;
  int64_t hourCycle = 0;
};

struct LocaleHost {
  // Back-end operations.
  std::function<std::vector<std::string>()> preferredLanguages;
  std::function<PlatformRegion()> region;
  std::function<std::pair<std::string, bool>()> savedLocale;  // tag, keeps a choice
  std::function<void(const std::vector<std::string>&, bool)> setLanguages;
  // The "userData" folder (fails when it cannot be determined).
  std::function<base::Result<std::string>()> userDataDir;
  // Environment lookup; nullopt when the variable is not set.
  std::function<std::optional<std::string>(const char*)> getenv;
  // Threads and application state.
  std::function<bool()> isMainThread;
  std::function<void(std::function<void()>)> runOnMainAndWait;
  std::function<bool()> initialized;
  std::function<bool()> running;
  // Follow-ups of a new locale.
  std::function<void(const std::string&)> publishPlatformTexts;
  std::function<void()> contentLocaleChanged;
  std::function<void(const std::string&)> pagesLocaleChanged;
  std::function<void()> relabelMenus;
  // The languages the framework's own catalog holds.
  std::function<std::vector<std::string>()> frameworkLanguages;
  // The declared languages (default: Languages()); tests give their own.
  std::function<std::vector<std::string>()> declaredLanguages;
  // One line to the standard error log.
  std::function<void(const std::string&)> log;
};

class LocaleState {
 public:
  explicit LocaleState(LocaleHost host);

  // The current resolution; resolves on the main thread on first use.
  std::shared_ptr<const ShownLocale> shownLocale();
  // The latest published resolution without resolving; none before the first.
  std::shared_ptr<const ShownLocale> published() const { return shown_.load(); }
  // The locale function registered with the catalogs.
  std::string currentLocale();
  // Once at start, after the back end and the theme.
  void startLocale();
  // Re-resolves and publishes; main thread.
  void updateLocale(bool announce);
  bool appRightToLeft();

  // Listener lists (fired on the main thread after publication).
  int64_t OnLocaleChanged(std::function<void(const std::string&)> f);
  int64_t OnRegionChanged(std::function<void(const Region&)> f);
  void RemoveListener(int64_t id);

 private:
  void loadLocale();
  std::string savedLocale();
  std::string readLocaleFile();
  std::vector<std::string> appLangs();

  LocaleHost host_;
  std::atomic<std::shared_ptr<const ShownLocale>> shown_;
  std::mutex localeMu_;
  std::string localeOverride_;
  bool localeLoaded_ = false;

  std::mutex listenMu_;
  int64_t nextId_ = 1;
  std::vector<std::pair<int64_t, std::function<void(const std::string&)>>> localeListeners_;
  std::vector<std::pair<int64_t, std::function<void(const Region&)>>> regionListeners_;
};

// ---- the pure steps -----------------------------------------------------------

// The declared languages, or ["en"] when none are declared.
std::vector<std::string> appLanguages();
std::string resolveLocale(const std::string& override_, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& available);
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags);
Region regionOf(const PlatformRegion& r, const std::vector<std::string>& preferred);
std::string regionLocale(std::string_view id);
std::string regionCode(std::string_view tag);
std::vector<std::pair<std::string, std::string>> missingTranslations(
    const std::vector<std::string>& app, const std::vector<std::string>& offered,
    const std::vector<std::string>& loaded);
std::vector<std::string> webLanguages(const ShownLocale& s);
// The warning line for one missing pair.
std::string missingTranslationWarning(const std::string& lang, const std::string& match);

}  // namespace ruvo::i18n
