/*
 * Connects the locale state to the application. The state reaches the back end, paths, threads and
 * windows through a table of callbacks, and the application's services, the catalogs and the menus
 * get hooks that lead back to it. Those hooks hold the state weakly.
 */
#include "ruvo/locale.h"

#include <cstdio>
#include <cstdlib>

#include "ruvo/i18n/catalog.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/menu.h"

namespace ruvo {

namespace {

// The callbacks capture the application by reference, so it has to outlive the state that holds
// them.
i18n::LocaleHost hostFor(Application& app) {
  i18n::LocaleHost h;
  // The back end is asked for at each use: it is made on first need.
  auto ctl = [&app]() -> platform::AppController& { return app.loop().backend().App(); };
  h.preferredLanguages = [ctl] { return ctl().PreferredLanguages(); };
  h.region = [ctl] {
    platform::Region r = ctl().Region();
    return i18n::PlatformRegion{r.Locale, r.FirstWeekday, r.HourCycle};
  };
  h.savedLocale = [ctl] { return ctl().SavedLocale(); };
  h.setLanguages = [ctl](const std::vector<std::string>& tags, bool rtl) {
    ctl().SetLanguages(tags, rtl);
  };
  h.userDataDir = [&app] { return app.pathOf("userData"); };
  // Keeps an unset variable (nullopt) apart from one set to an empty string.
  h.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  h.isMainThread = [&app] { return app.loop().isMainThread(); };
  h.runOnMainAndWait = [&app](std::function<void()> f) { app.loop().onMain(std::move(f)); };
  h.initialized = [&app] { return app.initialized(); };
  h.running = [&app] { return app.running(); };
  h.publishPlatformTexts = [](const std::string& locale) { platform::SetTexts(platformTexts(locale)); };
  h.contentLocaleChanged = [&app] {
    // Looked up at the time of the call, so a service that was not supplied is skipped.
    if (app.services().contentLocaleChanged) app.services().contentLocaleChanged();
  };
  h.pagesLocaleChanged = [&app](const std::string& tag) {
    if (!app.services().pagesLocaleChanged) return;
    auto l = app.locale();
    // Reports left-to-right when no locale state is installed.
    app.services().pagesLocaleChanged(tag, l && l->appRightToLeft());
  };
  h.relabelMenus = relabelMenus;
  h.frameworkLanguages = [] { return l10n::Catalog().Languages(); };
  h.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return h;
}

}  // namespace

i18n::LocaleState& installLocale(Application& app) {
  auto state = std::make_shared<i18n::LocaleState>(hostFor(app));
  app.setLocale(state);
  // Once the state is gone, the two service hooks do nothing and the catalogs' function returns an
  // empty string.
  std::weak_ptr<i18n::LocaleState> weak = state;
  app.services().startLocale = [weak] {
    if (auto s = weak.lock()) s->startLocale();
  };
  app.services().systemLocaleChanged = [weak] {
    if (auto s = weak.lock()) s->updateLocale(true);
  };
  i18n::SetLocaleFunc([weak] {
    auto s = weak.lock();
    return s ? s->currentLocale() : std::string();
  });
  setShownLocaleFunc([weak] {
    auto s = weak.lock();
    auto p = s ? s->published() : nullptr;
    // Until a locale has been published, menus use the language the framework's catalog is written
    // in.
    return p ? p->locale : l10n::Catalog().Source();
  });
  return *state;
}

std::shared_ptr<const i18n::ShownLocale> shownLocale() {
  auto l = currentApp().locale();
  return l ? l->shownLocale() : nullptr;
}

bool appRightToLeft() {
  auto l = currentApp().locale();
  return l && l->appRightToLeft();
}

}  // namespace ruvo
