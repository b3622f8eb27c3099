// Languages and region from the locale environment, with test locales that
// localedef builds into a LOCPATH of the test's own; the saved language in
// the configuration folder of the test.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

class Locale : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCPATH", dir.Path("locales").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG"}) unsetenv(v);
  }
  // Builds the locales into LOCPATH; false when localedef cannot.
  bool build(std::initializer_list<const char*> names) {
    dir.MakeDir("locales");
    for (const char* l : names) {
      std::string out = std::string("locales/") + l + ".UTF-8";
      std::string cmd = std::string("localedef -c -i ") + l + " -f UTF-8 " + dir.Path(out).string() + " 2>/dev/null";
      if (system(cmd.c_str()) != 0 && !dir.Exists(out)) return false;
    }
    return true;
  }
  testkit::TempDir dir{"locale"};
  testkit::darwin::Backend b;
};

TEST_F(Locale, RegionFollowsTheTimeLocale) {
  struct Case {
    const char* lcTime;
    rp::Region want;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {"de_DE", 1, 24}},
      {"en_US.UTF-8", {"en_US", 0, 12}},
      {"en_GB.UTF-8", {"en_GB", 1, 24}},
  };
  if (!build({"de_DE", "en_US", "en_GB"})) GTEST_SKIP() << "localedef cannot build the locales";
  setenv("LANG", "en_US.UTF-8", 1);
  for (const auto& c : cases) {
    setenv("LC_TIME", c.lcTime, 1);
    EXPECT_EQ(b.App().Region(), c.want) << c.lcTime;
  }
}

TEST_F(Locale, LanguagesFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{{"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
      {{{"LANGUAGE", "de:fr_CA:de_DE"}, {"LANG", "en_GB.UTF-8"}}, {"de", "fr-CA", "de-DE", "en-GB"}},
      {{{"LC_ALL", "sr_RS.UTF-8@latin"}, {"LANG", "de_DE.UTF-8"}}, {"sr-Latn-RS"}},
      {{{"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"pt-BR"}},
      // Under the C locale LANGUAGE does not count: the system's answer,
      // English, stands.
      {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, {"en"}},
  };
  for (const auto& c : cases) {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(b.App().PreferredLanguages(), c.want) << c.env[0].second;
  }
}

TEST_F(Locale, SavedLanguageInTheApplicationsDomain) {
  auto& app = b.App();
  EXPECT_EQ(app.SavedLocale(), (std::pair<std::string, bool>{"", true}));
  EXPECT_TRUE(app.SaveLocale("pt-BR"));
  EXPECT_EQ(app.SavedLocale(), (std::pair<std::string, bool>{"pt-BR", true}));
  EXPECT_TRUE(app.SaveLocale("de"));
  EXPECT_EQ(app.SavedLocale(), (std::pair<std::string, bool>{"de", true}));
  EXPECT_TRUE(app.SaveLocale(""));
  EXPECT_EQ(app.SavedLocale(), (std::pair<std::string, bool>{"", true}));
}

TEST(HourCycle, FirstHourLetterOutsideQuotes) {
  struct Case {
    const char* pattern;
    int want;
  };
  const Case cases[] = {
      {"HH", 24}, {"h a", 12}, {"K:mm", 12}, {"k", 24}, {"'h' HH", 24}, {"'it''s' h", 12}, {"mm:ss", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hourCycle(c.pattern), c.want) << c.pattern;
}

}  // namespace
}  // namespace ruvo::darwin
