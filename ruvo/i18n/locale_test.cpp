/*
 * Checks how the shown locale, region and text direction follow from injected inputs, and which
 * outside calls a change sets off. Tests built on LocaleState fill a Fake, pass on the LocaleHost
 * it builds, then start, update or query the state and compare results with the calls the fake
 * recorded. The callbacks read the Fake's fields when called, so a test can alter an input midway
 * and the next query sees it. The region test needs no state and calls the free functions
 * directly.
 */
#include "ruvo/i18n/locale.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace ruvo::i18n {
namespace {

// A recording host: a fake back end, environment and window side.
struct Fake {
  std::map<std::string, std::string> env;
  std::vector<std::string> preferred = {"en-US"};
  PlatformRegion region{"en_US", 0, 12};
  // The flag tells whether the back end keeps a choice: {"", true} means kept but none made, while
  // {"", false} sends the state to the locale file in the data directory.
  std::pair<std::string, bool> saved{"", true};
  std::vector<std::string> declared;
  bool initialized = true;
  // While this is empty, userDataDir fails, which stands for a host without a data folder.
  std::string dataDir;
  // One string per outgoing call, arguments included, so a single vector comparison checks both
  // the calls and their order.
  std::vector<std::string> events;
  std::vector<std::string> logs;
  int savedCalls = 0;

  // The lambdas capture this, so the Fake must outlive every state built from the host and must
  // not be moved. runOnMainAndWait stays unset because isMainThread answers true here; a test that
  // says otherwise supplies its own.
  LocaleHost host() {
    LocaleHost h;
    h.preferredLanguages = [this] { return preferred; };
    h.region = [this] { return region; };
    h.savedLocale = [this] {
      savedCalls++;
      return saved;
    };
    h.setLanguages = [this](const std::vector<std::string>& tags, bool rtl) {
      std::string s = "setLanguages";
      for (const auto& t : tags) s += " " + t;
      events.push_back(s + (rtl ? " rtl" : " ltr"));
    };
    h.userDataDir = [this]() -> base::Result<std::string> {
      if (dataDir.empty()) return base::Error::New("no user data");
      return dataDir;
    };
    // An unset variable gives nullopt, which differs from one set to blanks; both occur in the
    // tests.
    h.getenv = [this](const char* k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    h.isMainThread = [] { return true; };
    h.initialized = [this] { return initialized; };
    h.running = [] { return true; };
    h.publishPlatformTexts = [this](const std::string& l) { events.push_back("texts " + l); };
    h.contentLocaleChanged = [this] { events.push_back("content"); };
    h.pagesLocaleChanged = [this](const std::string& l) { events.push_back("pages " + l); };
    h.relabelMenus = [this] { events.push_back("menus"); };
    h.frameworkLanguages = [] { return std::vector<std::string>{"en"}; };
    h.declaredLanguages = [this] { return declared; };
    h.log = [this](const std::string& s) { logs.push_back(s); };
    return h;
  }
};

TEST(LocaleChoice, Resolution) {
  // The rows fix an order of precedence: RUVO_LOCALE, then the saved choice, then the preferred
  // languages in their order, then the first declared language. With preferences {"de-AT", "en"}
  // and {"en", "de"} declared, the result is "de": the earlier preference wins although "en"
  // matches exactly.
  struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> preferred;
    std::vector<std::string> declared;
    std::pair<std::string, bool> saved;
    std::string want;
  } cases[] = {
      {{}, {"de-DE"}, {}, {"", true}, "en"},                      // nothing declared
      {{{"RUVO_LOCALE", "en-XA"}}, {"de"}, {}, {"", true}, "en-XA"},
      {{{"RUVO_LOCALE", "ar-XB"}}, {"de"}, {"en", "de"}, {"", true}, "ar-XB"},
      {{}, {"de-AT", "en"}, {"en", "de"}, {"", true}, "de"},
      {{}, {"fr"}, {"en", "de"}, {"", true}, "en"},               // no good match: first declared
      {{}, {"fr"}, {"de", "en"}, {"", true}, "de"},
      {{{"RUVO_LOCALE", "de_DE.UTF-8"}}, {"en"}, {"en", "de"}, {"", true}, "de"},
      {{{"RUVO_LOCALE", "   "}}, {"en"}, {"en", "de"}, {"de", true}, "de"},  // blanks: saved choice
      {{}, {"en"}, {"en", "de"}, {"de", true}, "de"},
      {{{"RUVO_LOCALE", "C"}}, {"en"}, {"en", "de"}, {"de", true}, "en"},  // C: no override
  };
  for (const auto& c : cases) {
    Fake f;
    f.env = c.env;
    f.preferred = c.preferred;
    f.declared = c.declared;
    f.saved = c.saved;
    LocaleState st(f.host());
    st.startLocale();
    // Both ways of asking must agree once the state has started.
    EXPECT_EQ(st.shownLocale()->locale, c.want);
    EXPECT_EQ(st.currentLocale(), c.want);
  }
  // "C" names no language: the saved choice is not consulted at all.
  Fake f;
  f.env = {{"RUVO_LOCALE", "C"}};
  LocaleState st(f.host());
  st.startLocale();
  EXPECT_EQ(f.savedCalls, 0);
}

TEST(LocaleChoice, LocaleFileWhenTheBackEndKeepsNoChoice) {
  // The process id in the name keeps test runs at the same time from sharing a folder.
  auto dir = std::filesystem::temp_directory_path() / (fmt::format("i18n-locale-{}", getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before startLocale reads it. The blanks and newline check that the content is trimmed.
  std::ofstream(dir / "locale") << "  de\n";
  Fake f;
  f.declared = {"en", "de"};
  f.saved = {"", false};
  f.dataDir = dir.string();
  LocaleState st(f.host());
  st.startLocale();
  EXPECT_EQ(st.shownLocale()->locale, "de");
  std::filesystem::remove_all(dir);
  // No folder: no override.
  Fake g;
  g.declared = {"en", "de"};
  g.saved = {"", false};
  LocaleState st2(g.host());
  st2.startLocale();
  EXPECT_EQ(st2.shownLocale()->locale, "en");
}

TEST(LocaleChoice, StartAndAnnouncements) {
  Fake f;
  f.declared = {"en", "de"};
  f.preferred = {"en-US", "de"};
  LocaleState st(f.host());
  st.startLocale();
  // Starting up tells neither content nor pages. The language list is the shown locale followed by
  // the preferences, hence "en en-US de".
  EXPECT_EQ(f.events, (std::vector<std::string>{"texts en", "setLanguages en en-US de ltr", "menus"}));
  std::vector<std::string> heard;
  st.OnLocaleChanged([&](const std::string& l) { heard.push_back("locale " + l); });
  st.OnRegionChanged([&](const Region& r) { heard.push_back(fmt::format("region {}", r.HourCycle)); });

  // Reordering the preferences: SetLanguages only.
  f.events.clear();
  f.preferred = {"de", "en-US"};
  f.region = {"en_US", 0, 12};
  // "de" now comes first in the preferences but is no longer declared, so "en" stays shown and
  // only the order of the list changes.
  f.declared = {"en", "fr"};
  st.updateLocale(true);
  EXPECT_EQ(f.events, (std::vector<std::string>{"setLanguages en de en-US ltr"}));
  EXPECT_TRUE(heard.empty());

  // Only the hour cycle: content and region listeners.
  f.events.clear();
  f.region = {"en_US", 0, 24};
  st.updateLocale(true);
  // The language list is the same as last time, so setLanguages is not called again.
  EXPECT_EQ(f.events, (std::vector<std::string>{"content"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"region 24"}));

  // A new locale: texts, languages, content, pages, menus, listeners.
  f.events.clear();
  heard.clear();
  f.declared = {"en", "de"};
  st.updateLocale(true);
  // "de" is both the shown locale and the first preference, yet the list names it once.
  EXPECT_EQ(f.events, (std::vector<std::string>{"texts de", "setLanguages de en-US ltr", "content",
                                                "pages de", "menus"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"locale de"}));

  // Without announce nothing is told.
  f.events.clear();
  heard.clear();
  f.declared = {"en"};
  st.updateLocale(false);
  // Texts and languages are still brought up to date with announce false; content, pages, menus
  // and listeners are left out.
  EXPECT_EQ(f.events, (std::vector<std::string>{"texts en", "setLanguages en de en-US ltr"}));
  EXPECT_TRUE(heard.empty());
}

TEST(LocaleChoice, Direction) {
  Fake f;
  f.declared = {"en", "ar"};
  f.preferred = {"ar-EG"};
  LocaleState st(f.host());
  st.startLocale();
  EXPECT_TRUE(st.appRightToLeft());
  f.env["RUVO_DIRECTION"] = "RTL";  // not exactly "rtl": ignored
  EXPECT_TRUE(st.appRightToLeft());
  f.env["RUVO_DIRECTION"] = "ltr";
  // No update runs between the change and this call, so the variable must be read at the time of
  // asking.
  EXPECT_FALSE(st.appRightToLeft());
  Fake g;
  g.env["RUVO_DIRECTION"] = "rtl";
  LocaleState st2(g.host());
  // This state was never started, so the override has to be enough by itself.
  EXPECT_TRUE(st2.appRightToLeft());
}

// The direction follows the shown locale as it changes back and forth.
TEST(LocaleChoice, DirectionFollowsALocaleChange) {
  Fake f;
  f.declared = {"en", "ar", "he"};
  f.preferred = {"ar-EG"};
  LocaleState st(f.host());
  st.startLocale();
  struct {
    std::vector<std::string> preferred;
    std::string shown;
    bool rtl;
  } steps[] = {{{"en-US"}, "en", false}, {{"he"}, "he", true}, {{"ar-EG"}, "ar", true},
               {{"en"}, "en", false},    {{"ar"}, "ar", true}, {{"en-GB"}, "en", false}};
  EXPECT_TRUE(st.appRightToLeft());
  for (const auto& s : steps) {
    f.preferred = s.preferred;
    st.updateLocale(false);
    // ASSERT ends the test here on a null locale, before the next line dereferences it.
    ASSERT_TRUE(st.shownLocale());
    EXPECT_EQ(st.shownLocale()->locale, s.shown);
    EXPECT_EQ(st.appRightToLeft(), s.rtl) << s.shown;
    // The second call must repeat the answer of the first, so a remembered direction may not go
    // stale after an update.
    EXPECT_EQ(st.appRightToLeft(), s.rtl) << s.shown << " asked again";
  }
}

TEST(LocaleChoice, MissingTranslationWarning) {
  Fake f;
  f.declared = {"en", "ja-JP", "zh-TW", "de"};
  LocaleState st(f.host());
  st.startLocale();
  // Four languages are declared but only ja-JP and zh-TW are reported. ASSERT is needed because
  // the lines below index into logs.
  ASSERT_EQ(f.logs.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(f.logs[0].rfind("ruvo: the app is written in ja-JP, but Ruvo's own strings are in "
                            "English there: ", 0), 0u);
  EXPECT_NE(f.logs[0].find("ruvo/locales/ja"), std::string::npos);
  // The path names the script, not the region: zh-TW leads to zh-Hant.
  EXPECT_NE(f.logs[1].find("ruvo/locales/zh-Hant"), std::string::npos);
  EXPECT_EQ(missingTranslations({"ja"}, {"ja", "zh-Hans", "zh-Hant"}, {"en", "ja"}),
            (std::vector<std::pair<std::string, std::string>>{}));
}

TEST(LocaleChoice, OffTheMainThreadBeforeRun) {
  Fake f;
  f.declared = {"en", "de"};
  f.env = {{"RUVO_LOCALE", "de_DE"}};
  f.saved = {"en", true};
  f.preferred = {"en"};
  // A copy whose callbacks still point at f; three of them are replaced below to play a thread
  // other than the main one.
  LocaleHost h = f.host();
  bool onMain = false;
  int hops = 0;
  h.isMainThread = [&] { return onMain; };
  h.running = [] { return false; };
  // Runs the step at once on the same thread, with isMainThread answering true only while it
  // lasts, and counts the hops.
  h.runOnMainAndWait = [&](std::function<void()> step) {
    hops++;
    onMain = true;
    step();
    onMain = false;
  };
  LocaleState st(h);
  // Before Run, off the main thread: the override alone, nothing published.
  EXPECT_EQ(st.currentLocale(), "de");
  EXPECT_EQ(f.savedCalls, 0);
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(hops, 0);
  // shownLocale moves the resolution to the main thread.
  EXPECT_EQ(st.shownLocale()->locale, "de");
  EXPECT_EQ(hops, 1);
  // With running false, resolving publishes the texts but calls neither setLanguages nor
  // relabelMenus.
  EXPECT_EQ(f.events, (std::vector<std::string>{"texts de"}));
  EXPECT_EQ(st.currentLocale(), "de");
  EXPECT_EQ(hops, 1);
}

TEST(RegionLocale, Identifiers) {
  // The rg value replaces the region by its first two letters, gbzzzz giving GB. A value too short
  // for that, as in rg=x, leaves the region alone, and the key matches in either case.
  EXPECT_EQ(regionLocale("en_US@rg=gbzzzz"), "en-GB");
  EXPECT_EQ(regionLocale("de_DE@calendar=gregorian"), "de-DE");
  EXPECT_EQ(regionLocale("fr_FR@rg=x"), "fr-FR");
  EXPECT_EQ(regionLocale("en_US@calendar=x;RG=dezzzz"), "en-DE");
  EXPECT_EQ(regionLocale("en_US"), "en-US");
  EXPECT_EQ(regionLocale("es_419@rg=mxzzzz"), "es-MX");
  EXPECT_EQ(regionCode("sr-Latn-RS"), "RS");
  EXPECT_EQ(regionCode("es-419"), "419");
  EXPECT_EQ(regionCode("en"), "");
  // The given 7 and 0 do not come through as they are: the result carries 1 and 24 for en-GB,
  // while en_US with -1 and 5 ends as 0 and 12.
  Region r = regionOf({"en_GB", 7, 0}, {});
  EXPECT_EQ(r.Locale, "en-GB");
  EXPECT_EQ(r.FirstWeekday, 1);
  EXPECT_EQ(r.HourCycle, 24);
  r = regionOf({"en_US", -1, 5}, {});
  EXPECT_EQ(r.FirstWeekday, 0);
  EXPECT_EQ(r.HourCycle, 12);
  r = regionOf({"", -1, 0}, {});
  EXPECT_EQ(r, (Region{"", 1, 24}));
  // Without an identifier the locale comes from the language list, but the given weekday 3 and
  // hour cycle 12 are kept.
  r = regionOf({"", 3, 12}, {"de-DE"});
  EXPECT_EQ(r, (Region{"de-DE", 3, 12}));
  // Tags count as duplicates whatever their case or separator, the first one stays, and "C" is
  // dropped as no language.
  EXPECT_EQ(normalizeTags({"de_DE", "de-DE", "C", "en", "EN"}),
            (std::vector<std::string>{"de-DE", "en"}));
  EXPECT_EQ(webLanguages(ShownLocale{"en", {"EN", "de"}, {}}),
            (std::vector<std::string>{"en", "de"}));
}

}  // namespace
}  // namespace ruvo::i18n
