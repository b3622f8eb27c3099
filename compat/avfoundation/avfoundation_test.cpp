/*
 * Checks the rate and language mappings with tables of cases, and the engine's start in child
 * processes. The locale cases set or unset all four variables before CurrentLanguage is called, so
 * no case depends on the one before it or on the environment the test was started in. The engine
 * case opens the framework path after Install and reports its result through the child's exit
 * code.
 */
#include "compat/avfoundation/avfoundation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "compat/objc/dl.h"

namespace compat::avfoundation {
namespace {

TEST(Rate, UtteranceRatesMapToWordsPerMinute) {
  struct Case {
    float rate;
    int wpm;
  };
  // 0.25 and 0.75 land on halves (127.5 and 312.5), so they also pin the rounding away from zero;
  // -1 and 3 pin the clamp at both ends.
  for (Case c : {Case{0, 80}, Case{0.25f, 128}, Case{0.5f, 175}, Case{0.75f, 313}, Case{1, 450}, Case{-1, 80},
                 Case{3, 450}})
    EXPECT_EQ(WordsPerMinute(c.rate), c.wpm) << c.rate;
}

TEST(Language, TagsTakeTheirBCP47Form) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"en-us", "en-US"}, Case{"en-gb-x-rp", "en-GB-x-rp"}, Case{"en-029", "en-029"},
                 Case{"cmn-latn-pinyin", "cmn-Latn-pinyin"}, Case{"de", "de"}, Case{"pt_BR", "pt-BR"},
                 Case{"EN-US", "en-US"}})
    EXPECT_EQ(BCP47(c.in), c.out) << c.in;
}

TEST(Language, TheLocaleDecidesInTheUsualOrder) {
  struct Case {
    const char *language, *lcAll, *lcMessages, *lang;
    const char* want;
  };
  for (Case c : {Case{"de_AT:en", "fr_FR.UTF-8", nullptr, nullptr, "de-AT"},
                 Case{"", "fr_FR.UTF-8", "it_IT", "es_ES", "fr-FR"},
                 Case{nullptr, nullptr, "it_IT.UTF-8@euro", "es_ES", "it-IT"},
                 Case{nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"}, Case{nullptr, nullptr, nullptr, "C", "en-US"},
                 Case{nullptr, "POSIX", nullptr, "de_DE", "en-US"}, Case{nullptr, nullptr, nullptr, nullptr, "en-US"}}) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
    for (int i = 0; i < 4; ++i) {
      // A null value removes the variable, while "" sets it to an empty string; the second case
      // needs the latter to show that an empty LANGUAGE is passed over.
      if (values[i])
        ::setenv(names[i], values[i], 1);
      else
        ::unsetenv(names[i]);
    }
    EXPECT_EQ(CurrentLanguage(), c.want) << c.want;
  }
}

// The engine's start (the framework's first open) leaves the process's
// locale as it found it: espeak-ng's initialise sets LC_CTYPE to a UTF-8
// locale of its own, behind the toolkit that set it from the environment.
// Each case in a fresh process: the engine starts once per process.
TEST(Engine, StartKeepsTheProcessLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* ctype;
    const char* messages;
  };
  for (Case c : {Case{"C", "C"}, Case{"C", "C.UTF-8"}, Case{"C.UTF-8", "C"}}) {
    // The child exits with 0 when the full locale string is unchanged, 1 when it differs, 2 when a
    // locale of the case cannot be set and 3 when the framework does not open.
    EXPECT_EXIT(
        {
          if (!std::setlocale(LC_ALL, "C") || !std::setlocale(LC_CTYPE, c.ctype) ||
              !std::setlocale(LC_MESSAGES, c.messages))
            std::exit(2);
          const std::string before = std::setlocale(LC_ALL, nullptr);
          Install();
          if (!objc::Open(kAVFoundationPath, 2)) std::exit(3);
          std::exit(before == std::setlocale(LC_ALL, nullptr) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.ctype << " " << c.messages;
  }
}

}  // namespace
}  // namespace compat::avfoundation
