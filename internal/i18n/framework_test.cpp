#include "internal/i18n/framework.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/i18n/locale.h"
#include "ruvo/i18n/locale.h"
#include "ruvo/i18n/tags.h"
#include "ruvo/internal/l10n/l10n.h"

namespace nadro::i18n {
namespace {

TEST(FrameworkCatalog, DeclaresTheLanguagesAndTranslatesTheFrameworkTexts) {
  ASSERT_FALSE(RegisterFrameworkCatalog());
  ASSERT_FALSE(RegisterFrameworkCatalog());  // once
  auto langs = ruvo::i18n::Languages();
  for (const Locale& l : SupportedLocales)
    EXPECT_NE(std::find(langs.begin(), langs.end(), l.Code), langs.end()) << l.Code;

  // The framework's own catalog finds the registered texts in every language.
  ruvo::i18n::Catalog& framework = ruvo::l10n::Catalog();
  const char* keys[] = {"undo", "cut", "copy", "paste", "delete", "selectAll", "clearTerminal",
                        "clipboardRead", "clipboardReadAllow", "clipboardReadDeny", "clipboardReadEmpty"};
  for (const char* key : keys) {
    std::string english = framework.Format("en", key);
    for (const Locale& l : SupportedLocales) {
      std::string text = framework.Format(l.Code, key);
      EXPECT_FALSE(text.empty()) << l.Code << " " << key;
      if (l.Code != "en") { EXPECT_NE(text, english) << l.Code << " " << key; }
    }
  }
  EXPECT_EQ(framework.Format("en", "clipboardRead"), "A program wants to read the clipboard");
  EXPECT_EQ(framework.Format("de", "copy"), "Kopieren");
  EXPECT_EQ(framework.Format("zh-Hant", "paste"), "貼上");

  // The framework's translations of its other texts come with it, so an app
  // in these languages is not warned about missing ones.
  EXPECT_EQ(framework.Format("ja", "menuQuitApp", {{"app", "Nadro"}}), "Nadroを終了");
  EXPECT_TRUE(ruvo::i18n::missingTranslations(ruvo::i18n::appLanguages(), {"ja", "zh-Hans", "zh-Hant"},
                                              framework.Languages())
                  .empty());
}

// The system's languages as POSIX names, matched by the framework among the
// declared languages, then by the app.
TEST(FrameworkCatalog, SystemLanguagesResolveToTheAppLanguages) {
  ASSERT_FALSE(RegisterFrameworkCatalog());
  struct Case {
    std::vector<std::string> system;
    const char* want;
  } cases[] = {
      {{"de_AT.UTF-8"}, "de"},        {{"zh_TW.UTF-8"}, "zh-Hant"}, {{"zh_HK"}, "zh-Hant"},
      {{"zh_CN.UTF-8"}, "zh-Hans"},   {{"zh_SG"}, "zh-Hans"},       {{"pt_BR.UTF-8"}, "en"},
      {{"pt_BR", "sv"}, "sv"},        {{"sr_RS@latin"}, "en"},      {{"uk_UA"}, "uk"},
      {{"ja_JP.UTF-8"}, "ja"},        {{"ko_KR"}, "ko"},            {{"nb_NO", "nl_BE"}, "nl"},
  };
  for (const Case& c : cases) {
    std::string shown = ruvo::i18n::resolveLocale("", ruvo::i18n::normalizeTags(c.system),
                                                  ruvo::i18n::appLanguages());
    EXPECT_EQ(ResolveSupportedLocale({shown}), c.want) << c.system.front() << " shown as " << shown;
  }
}

}  // namespace
}  // namespace nadro::i18n
