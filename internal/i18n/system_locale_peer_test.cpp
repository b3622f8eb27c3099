// The language the app shows for the Linux locale environment, one child
// process per case: the back end reads LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG into the system's preferred languages, the framework matches them
// among the declared languages, and the app maps the result to its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/i18n/framework.h"
#include "internal/i18n/locale.h"
#include "ruvo/i18n/locale.h"
#include "ruvo/i18n/tags.h"
#include "testing/darwin/backend.h"
#include "testing/temp_dir.h"

namespace nadro::i18n {
namespace {

constexpr const char* kChildVar = "NADRO_I18N_LOCALE_CHILD";

// Run by the parent in a child process with the case's environment; prints
// the app's language. Skipped when run on its own.
TEST(SystemLocale, Child) {
  if (!std::getenv(kChildVar)) GTEST_SKIP() << "run by SystemLocale.PicksTheAppLanguage";
  ASSERT_FALSE(RegisterFrameworkCatalog());
  testkit::darwin::Backend b;
  std::vector<std::string> preferred = b.App().PreferredLanguages();
  std::string shown = ruvo::i18n::resolveLocale("", ruvo::i18n::normalizeTags(preferred),
                                                ruvo::i18n::appLanguages());
  std::printf("\nLANGUAGE-RESULT=%s\n", ResolveSupportedLocale({shown}).c_str());
}

TEST(SystemLocale, PicksTheAppLanguage) {
  struct Case {
    const char* env;
    const char* want;
  } cases[] = {
      {"LANG=de_AT.UTF-8", "de"},
      {"LANG=zh_TW.UTF-8", "zh-Hant"},
      {"LANG=zh_HK.UTF-8", "zh-Hant"},
      {"LANG=zh_CN.UTF-8", "zh-Hans"},
      {"LANG=zh_SG.UTF-8", "zh-Hans"},
      {"LANG=pt_BR.UTF-8", "en"},
      {"LANGUAGE=pt_BR:sv LANG=pt_BR.UTF-8", "sv"},
      {"LC_ALL=C LANGUAGE=fr", "en"},
      {"LC_MESSAGES=fr_FR.UTF-8 LANG=de_DE.UTF-8", "fr"},
      {"LC_ALL=uk_UA.UTF-8 LC_MESSAGES=ru_RU.UTF-8", "uk"},
      {"LANG=sr_RS.UTF-8@latin", "en"},
      {"LANG=ja_JP.UTF-8", "ja"},
  };
  testkit::TempDir dir{"i18n-locale"};
  for (const Case& c : cases) {
    std::string cmd = "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + std::string(kChildVar) +
                      "=1 XDG_CONFIG_HOME=" + dir.path().string() + " " + c.env +
                      " /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=SystemLocale.Child 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << c.env << "\n" << out;
    size_t at = out.find("LANGUAGE-RESULT=");
    ASSERT_NE(at, std::string::npos) << c.env << "\n" << out;
    std::string got = out.substr(at + 16, out.find('\n', at) - at - 16);
    EXPECT_EQ(got, c.want) << c.env;
  }
}

}  // namespace
}  // namespace nadro::i18n
