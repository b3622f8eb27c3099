/*
 * Runs the locale machinery against a recording back end and checks what reaches the system,
 * menus, pages and listeners. The fixture writes each announcement to one log, so the tests can
 * check both its content and its order. System changes are made in the recorded state and then
 * reported through the back end's handler, as a real back end would do.
 */
#include "ruvo/locale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "ruvo/i18n/catalog.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/menu.h"
#include "ruvo/testdata/german.h"
#include "ruvo/testdata/run_steps.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

// The application declares English (its source), German, Arabic and
// Japanese; the framework's own texts gain a German translation.
void declareLanguages() {
  // A static, so the catalogs are registered once per process although each fixture calls this. A
  // failure is remembered too, and then fails each test.
  static bool done = [] {
    auto app = std::make_shared<i18n::MapFS>(std::map<std::string, std::string>{
        {"en.json", R"({"hello": "Hello"})"},
        {"de.json", R"({"hello": "Hallo"})"},
        {"ar.json", R"({"hello": "مرحبا"})"},
        {"ja.json", R"({"hello": "こんにちは"})"}});
    auto c = i18n::newCatalog(app, "en");
    if (!c.ok()) return false;
    i18n::Register(*c);
    return testdata::addFrameworkGerman();
  }();
  ASSERT_TRUE(done);
}

// Builds a fresh application for each test, with services that record announcements instead of
// acting on windows. The back end is declared before the loop and the application, so it is
// destroyed after both.
class LocaleTest : public ::testing::Test {
 protected:
  LocaleTest() {
    declareLanguages();
    AppServices s;
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) { return snapshot(m); };
    s.defaultMenu = defaultMenu;
    s.menuItemClicked = menuItemClicked;
    // Ends the back end's run and leaves the test process alive.
    s.exitProcess = [this](int) { be.EndRun(); };
    s.contentLocaleChanged = [this] { log.push_back("content"); };
    s.pagesLocaleChanged = [this](const std::string& tag, bool rtl) {
      log.push_back("pages " + tag + (rtl ? " rtl" : " ltr"));
    };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    // Made current because shownLocale and appRightToLeft look the state up through the current
    // application.
    setCurrentApp(app.get());
    state = &installLocale(*app);
    state->OnLocaleChanged([this](const std::string& l) { log.push_back("locale " + l); });
    state->OnRegionChanged([this](const i18n::Region& r) {
      log.push_back("region " + r.Locale + " " + std::to_string(r.HourCycle));
    });
  }
  // Runs before the members are destroyed, so the global does not keep pointing at a dead
  // application.
  ~LocaleTest() override { setCurrentApp(nullptr); }

  void runSteps(std::vector<std::function<void()>> steps) { testdata::runSteps(*app, std::move(steps)); }
  // What the system reports changes; the back end tells the framework.
  void systemChange(std::function<void(testkit::platform::RecordingApp&)> change) {
    {
      // Released at the end of this block, so the handler below does not run with the back end's
      // mutex held.
      std::lock_guard lock(be.app().mu);
      change(be.app());
    }
    be.handler()->LocaleChanged();
  }
  std::vector<std::string> languages(bool* rtl = nullptr) {
    // Returns a copy made under the lock, so tests can compare it after the lock is released.
    std::lock_guard lock(be.app().mu);
    if (rtl) *rtl = be.app().languagesRTL;
    return be.app().languages;
  }
  void clearLanguages() {
    std::lock_guard lock(be.app().mu);
    be.app().languages.clear();
  }

  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
  i18n::LocaleState* state = nullptr;
  std::vector<std::string> log;
};

using Langs = std::vector<std::string>;

// A change made at the end of one step is checked in the next. The log is cleared between checks,
// so each comparison covers one change.
TEST_F(LocaleTest, StartThenSystemChangesReachBackEndMenusPagesAndListeners) {
  auto quit = Item({.Role = "quit"});
  app->SetMenu(NewMenu({quit}));
  runSteps({
      [&] {
        // Start: resolved from the back end, told to it, nothing announced.
        EXPECT_EQ(shownLocale()->locale, "en");
        EXPECT_EQ(i18n::CurrentLocale(), "en");
        // Starts with the opposite of the expected value, so the check also shows that the flag
        // was filled in.
        bool rtl = true;
        EXPECT_EQ(languages(&rtl), (Langs{"en", "en-US"}));
        EXPECT_FALSE(rtl);
        EXPECT_EQ(platform::CurrentTexts()->Cancel, "Cancel");
        EXPECT_EQ(quit->Label, "Quit Nadro");
        EXPECT_TRUE(log.empty());
        // Cleared so that the relabelled item checked in the next step can only come from the
        // language change.
        be.updatedItems.clear();
        systemChange([](auto& a) { a.preferredLanguages = {"de-DE", "en"}; });
      },
      [&] {
        EXPECT_EQ(shownLocale()->locale, "de");
        EXPECT_EQ(i18n::CurrentLocale(), "de");
        // The shown locale leads the list and the user's preferences follow it.
        EXPECT_EQ(languages(), (Langs{"de", "de-DE", "en"}));
        EXPECT_EQ(platform::CurrentTexts()->Cancel, "Abbrechen");
        EXPECT_EQ(quit->Label, "Nadro beenden");
        ASSERT_FALSE(be.updatedItems.empty());
        EXPECT_EQ(be.updatedItems.back().Label, "Nadro beenden");
        EXPECT_EQ(be.applicationMenus.back()->Items[0]->Label, "Nadro beenden");
        // The region follows the system's en_US identifier.
        EXPECT_EQ(log, (Langs{"content", "pages de ltr", "locale de"}));
        log.clear();
        // Emptied so the next step can tell that a change of region alone sends no languages.
        clearLanguages();
        // Only the hour cycle changes.
        systemChange([](auto& a) { a.region.HourCycle = 24; });
      },
      [&] {
        // Content is announced for a region change as well, but pages and locale listeners hear
        // nothing because the language is the same.
        EXPECT_EQ(log, (Langs{"content", "region en-US 24"}));
        EXPECT_TRUE(languages().empty());
        EXPECT_EQ(quit->Label, "Nadro beenden");
        log.clear();
        // The preferences change, the shown locale does not.
        systemChange([](auto& a) { a.preferredLanguages = {"de-DE", "ja", "en"}; });
      },
      [&] {
        EXPECT_TRUE(log.empty());
        // The back end still receives the new list, with "ja" in it, although the shown locale is
        // unchanged and nothing was announced.
        EXPECT_EQ(languages(), (Langs{"de", "de-DE", "ja", "en"}));
        systemChange([](auto& a) { a.preferredLanguages = {"ar-EG"}; });
      },
      [&] {
        bool rtl = false;
        EXPECT_EQ(languages(&rtl), (Langs{"ar", "ar-EG"}));
        EXPECT_TRUE(rtl);
        EXPECT_TRUE(appRightToLeft());
        EXPECT_EQ(log, (Langs{"content", "pages ar rtl", "locale ar"}));
      },
  });
}

// A back end that keeps no saved choice: the locale file in the user-data
// folder is the override, read afresh when the application starts.
TEST_F(LocaleTest, LocaleFileInTheUserDataFolder) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ruvo-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The spaces and the line break around the tag must not keep it from being recognised as "de".
  std::ofstream(dir / "locale") << "  de\n";
  app->SetPath("userData", dir.string());
  {
    std::lock_guard lock(be.app().mu);
    // Tells the recording back end to report no saved choice, which is what lets the file count.
    be.app().hasSavedLocale = false;
  }
  // Before the application runs, off the main thread: only the declared
  // languages count, and nothing is published.
  std::string early;
  std::thread([&] { early = i18n::CurrentLocale(); }).join();
  EXPECT_EQ(early, "en");
  EXPECT_EQ(state->published(), nullptr);
  runSteps({[&] {
    EXPECT_EQ(shownLocale()->locale, "de");
    // The system still prefers "en-US": the override goes in front of that list and does not
    // replace it.
    EXPECT_EQ(languages(), (Langs{"de", "en-US"}));
  }});
  std::filesystem::remove_all(dir);
}

TEST_F(LocaleTest, MissingFrameworkTranslationIsReportedAtStart) {
  {
    std::lock_guard lock(be.app().mu);
    // The application has Japanese texts, but the framework's only added translation is German, so
    // its own strings fall back to English.
    be.app().preferredLanguages = {"ja-JP"};
  }
  ::testing::internal::CaptureStderr();
  // The whole run sits inside the capture, because the message is written while the application
  // starts.
  runSteps({[&] { EXPECT_EQ(shownLocale()->locale, "ja"); }});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Matches only the start of the message, so what follows the colon can change without breaking
  // this check.
  EXPECT_NE(err.find("ruvo: the app is written in ja, but Ruvo's own strings are in English there: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/locales/ja"), std::string::npos) << err;
}

}  // namespace
}  // namespace ruvo
