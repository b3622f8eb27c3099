/*
 * Checks, against the process-wide catalog, that the translations load once, that regional tags
 * reach an offered language, and that gaps fall back to English. Each test calls Include itself
 * because the catalog is shared by the process and either test may run alone.
 */
#include "ruvo/locales/locales.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ruvo/i18n/locale.h"
#include "ruvo/internal/l10n/l10n.h"

namespace ruvo::locales {
namespace {

TEST(FrameworkTranslations, IncludedOnceAndShown) {
  ASSERT_FALSE(Include());
  ASSERT_FALSE(Include());  // a second call neither fails nor adds twice
  i18n::Catalog& c = l10n::Catalog();
  auto langs = c.Languages();
  for (const auto& l : Offered())
    EXPECT_EQ(std::count(langs.begin(), langs.end(), l), 1) << l;

  struct Case {
    const char* lang;
    const char* key;
    const char* want;
  };
  // The tags zh-TW and zh-HK are expected to reach the Traditional texts and zh-CN the Simplified
  // ones. With app set to Nadro, "{app}を終了" becomes "Nadroを終了".
  const Case cases[] = {
      {"ja", "menuQuitApp", "Nadroを終了"},
      {"ja-JP", "copy", "コピー"},
      {"zh-Hans", "menuAbout", "关于Nadro"},
      {"zh-CN", "paste", "粘贴"},
      {"zh-Hant", "menuHide", "隱藏Nadro"},
      {"zh-TW", "selected", "已選取"},
      {"zh-HK", "cancel", "取消"},
      // Keys left untranslated fall back to English.
      {"ja", "menuRevert", "Revert"},
      {"de", "menuQuitApp", "Quit Nadro"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.Format(k.lang, k.key, {{"app", "Nadro"}}), k.want) << k.lang << " " << k.key;
}

TEST(FrameworkTranslations, AppInTheOfferedLanguagesIsNotWarnedAbout) {
  ASSERT_FALSE(Include());
  auto loaded = l10n::Catalog().Languages();
  // German is not among the offered languages, so it is expected to cause no warning.
  EXPECT_TRUE(i18n::missingTranslations({"en", "ja", "zh-Hans", "zh-Hant", "de"}, Offered(), loaded).empty());
  // Without them the same app is warned about each.
  EXPECT_EQ(i18n::missingTranslations({"en", "ja", "zh-Hans", "zh-Hant"}, Offered(), {"en"}).size(), 3u);
}

}  // namespace
}  // namespace ruvo::locales
