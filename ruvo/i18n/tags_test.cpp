/*
 * Pins the results of the tag functions with tables of inputs and expected outputs: canonical
 * text, writing direction, matching, ancestor chains, format tags and the declared list. Questions
 * are asked again and then followed by hundreds of distinct ones, so that an answer kept for the
 * wrong tag, or lost past the cap, would show. Two tests call the functions from four threads at
 * once. The declared list is shared by the whole process, so its test counts entries and never
 * compares the full list.
 */
#include "ruvo/i18n/tags.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/strconv.h"

namespace ruvo::i18n {
namespace {

// Names without a language, such as C, POSIX and und, give an empty string. An @ modifier counts
// here only where it names a script: @latin becomes Latn, while @euro and @valencia are dropped. A
// bare sr@cyrillic also gains the region RS.
TEST(Normalize, Forms) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"de_DE.UTF-8", "de-DE"}, {"sr_RS@latin", "sr-Latn-RS"}, {"  EN-us \t", "en-US"},
      {"C", ""},                {"POSIX", ""},                 {"und", ""},
      {"", ""},                 {"iw", "he"},                  {"de_DE@euro", "de-DE"},
      {"zh-hant-tw", "zh-Hant-TW"}, {"en-US-u-hc-h12", "en-US-u-hc-h12"},
      {"not a tag", ""},        {"sr@cyrillic", "sr-Cyrl-RS"}, {"ca_ES.UTF-8@valencia", "ca-ES"},
      {"en_", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
  // Past the cache cap answers stay right.
  for (int i = 0; i < 300; i++) Normalize(fmt::format("en-US-x-n{}", i));
  EXPECT_EQ(Normalize("en-US-x-n299"), "en-US-x-n299");
  EXPECT_EQ(Normalize("pt_BR"), "pt-BR");
}

TEST(Direction, Scripts) {
  // A written script overrides the usual one of the language: az alone is left-to-right, az-Arab
  // right-to-left.
  for (const char* s : {"ar", "he", "az-Arab", "ar-XB", "fa", "ur", "dv"})
    EXPECT_EQ(Direction(s), 1) << s;
  // Empty and unknown tags fall back to left-to-right.
  for (const char* s : {"en", "az", "", "xyz", "ja", "sr-Latn"}) EXPECT_EQ(Direction(s), 0) << s;
}

// Answers are kept by tag: asking again, in any order, from many threads and
// past the number of tags kept, gives each tag its own direction.
TEST(Direction, KeptAnswersFollowTheTag) {
  struct {
    const char* tag;
    int want;
  } cases[] = {{"ar", 1}, {"en", 0}, {"he-IL", 1}, {"en-US", 0}, {"ar", 1}, {"fa_IR.UTF-8", 1},
               {"en", 0}, {"ur", 1},  {"de", 0},    {"he-IL", 1}, {"", 0},   {"sr-Latn", 0}};
  for (int round = 0; round < 3; round++)
    for (const auto& c : cases) EXPECT_EQ(Direction(c.tag), c.want) << c.tag << " round " << round;
  // More tags than are kept.
  for (int i = 0; i < 600; i++) {
    // The private-use part makes 600 distinct tags without touching the direction: i = 1 gives
    // ar-x-d1 and expects 1, i = 2 gives en-x-d2 and expects 0. Each is asked twice in a row, so a
    // first answer and a repeated one are both checked.
    std::string tag = fmt::format("{}-x-d{}", i % 2 ? "ar" : "en", i);
    ASSERT_EQ(Direction(tag), i % 2) << tag;
    ASSERT_EQ(Direction(tag), i % 2) << tag;
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 400; i++) {
        // Threads with even and odd k use the same numbers under opposite languages: at i = 5, k =
        // 0 asks for he-x-t5 and k = 1 for ja-x-t5. An answer filed under the wrong tag would be
        // counted.
        std::string tag = fmt::format("{}-x-t{}", (i + k) % 2 ? "he" : "ja", i % 64);
        if (Direction(tag) != (i + k) % 2) wrong++;
        for (const auto& c : cases)
          if (Direction(c.tag) != c.want) wrong++;
      }
    });
  // The threads hold wrong and cases by reference, so they must end before the count is read and
  // those locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Match, ReturnsAvailableEntryUnchanged) {
  // The entry comes back as spelled in the available list, en_US, not in canonical form.
  EXPECT_EQ(Match({"en-US"}, {"en_US", "de"}), "en_US");
  EXPECT_EQ(Match({"de-AT"}, {"en", "de"}), "de");
  EXPECT_EQ(Match({"en-GB"}, {"de", "en"}), "en");
  EXPECT_EQ(Match({"fr"}, {"en", "de"}), "");
  EXPECT_EQ(Match({"ja", "de"}, {"en", "de"}), "de");
  EXPECT_EQ(Match({}, {"en"}), "");
  EXPECT_EQ(Match({"en"}, {}), "");
  EXPECT_EQ(Match({"C", "???"}, {"en"}), "");
  EXPECT_EQ(Match({"en"}, {"C", "!!"}), "");
  // An unparsable available entry is never returned.
  EXPECT_EQ(Match({"en"}, {"C", "en"}), "en");
}

TEST(Match, Confidence) {
  struct {
    const char* desired;
    const char* supported;
    Confidence want;
  } cases[] = {
      {"en-US", "en", Confidence::kExact},       {"zh-TW", "zh-Hant", Confidence::kExact},
      {"en-US", "en-GB", Confidence::kHigh},     {"pt-BR", "pt-PT", Confidence::kHigh},
      {"es-MX", "es", Confidence::kHigh},        {"nb", "no", Confidence::kHigh},
      {"gsw", "de", Confidence::kLow},           {"sr-Latn", "sr-Cyrl", Confidence::kLow},
      {"ca", "es", Confidence::kLow},            {"en", "de", Confidence::kNo},
      {"zh-TW", "zh-Hans", Confidence::kNo},     {"C", "en", Confidence::kNo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchConfidence(c.desired, c.supported), c.want) << c.desired << " " << c.supported;
  // Only high and exact matches are answers.
  EXPECT_EQ(Match({"gsw"}, {"en", "de"}), "");
  EXPECT_EQ(Match({"sr-Latn"}, {"en", "sr-Cyrl"}), "");
  // gsw reaches de only with low confidence, so the search moves on to en-AU, which takes en.
  EXPECT_EQ(Match({"gsw", "en-AU"}, {"de", "en"}), "en");
  EXPECT_EQ(Match({"nb"}, {"en", "no"}), "no");
}

TEST(Match, CachedAndPastTheCap) {
  EXPECT_EQ(Match({"de-CH"}, {"en", "de"}), Match({"de-CH"}, {"en", "de"}));
  // Every round has a different preferred list, so 300 separate questions come before the new ones
  // below.
  for (int i = 0; i < 300; i++) Match({"de-CH", fmt::format("x{}", i)}, {"en", "de"});
  EXPECT_EQ(Match({"pt-BR"}, {"en", "pt"}), "pt");
  EXPECT_EQ(Match({"fr-CA", "fr"}, {"en", "fr"}), "fr");
}

TEST(Chain, ParentsAndFallbacks) {
  // A script other than the language's usual one has the root as parent: sr-Latn ends at once, and
  // zh-Hant-MO stops at zh-Hant without reaching zh. Extensions are cut before the walk.
  struct {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"en-GB", {"en-GB", "en-001", "en"}},
      {"es-MX", {"es-MX", "es-419", "es"}},
      {"zh-Hant-MO", {"zh-Hant-MO", "zh-Hant-HK", "zh-Hant"}},
      {"sr-Latn", {"sr-Latn"}},
      {"pt-BR", {"pt-BR", "pt"}},
      {"en-US-u-hc-h12", {"en-US", "en"}},
      {"nb", {"nb", "no"}},
      {"en-DE", {"en-DE", "en-150", "en-001", "en"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chain(c.in), c.want) << c.in;
  EXPECT_EQ(Parent("sr-Cyrl"), "sr");
  EXPECT_EQ(Parent("en"), "");
  EXPECT_EQ(Parent("az-Arab"), "");
  EXPECT_EQ(Parent("uz-Latn"), "uz");  // the usual script of Uzbek
  EXPECT_EQ(Parent("ja-Latn"), "");    // not the usual script
}

TEST(FormatLocale, Extensions) {
  Region r{"en-GB", 1, 24};
  EXPECT_EQ(r.FormatLocale("en"), "en-GB-u-fw-mon-hc-h23");
  // An unknown hour cycle drops the first weekday from the tag too, though it is still 1.
  r.HourCycle = 0;
  EXPECT_EQ(r.FormatLocale("en"), "en-GB");
  EXPECT_EQ((Region{"de", 1, 24}).FormatLocale("fr"), "fr-u-fw-mon-hc-h23");
  EXPECT_EQ((Region{"en-US", 0, 12}).FormatLocale("en-XA"), "en-US-u-fw-sun-hc-h12");
  // Text that names no language leaves the region's own Locale as the base.
  EXPECT_EQ((Region{"en-US", 0, 12}).FormatLocale("???"), "en-US-u-fw-sun-hc-h12");
  EXPECT_EQ((Region{"", 3, 12}).FormatLocale("de-AT"), "de-AT-u-fw-wed-hc-h12");
  // A written script is kept; an inferred one only where it differs.
  EXPECT_EQ((Region{"en-TW", 1, 0}).FormatLocale("zh-Hant"), "zh-Hant-TW");
  // Simplified Chinese keeps its script in a region that writes Traditional.
  EXPECT_EQ((Region{"en-TW", 1, 0}).FormatLocale("zh"), "zh-Hans-TW");
  EXPECT_EQ((Region{"en-CN", 1, 0}).FormatLocale("zh"), "zh-CN");
  // TW implies Traditional and SG Simplified, so Hant has to be written once the region changes.
  EXPECT_EQ((Region{"en-SG", 1, 0}).FormatLocale("zh-TW"), "zh-Hant-SG");
  // Weekdays wrap into 0 to 6: -8 + 14 = 6, Saturday.
  EXPECT_EQ((Region{"en-GB", -8, 24}).FormatLocale("en"), "en-GB-u-fw-sat-hc-h23");
}

TEST(Declare, AppendsDistinct) {
  declare("en", {});
  declare("en", {"de", "", "de"});
  // The list is process-wide: other tests may have declared languages too.
  auto l = Languages();
  EXPECT_EQ(std::count(l.begin(), l.end(), "en"), 1);
  EXPECT_EQ(std::count(l.begin(), l.end(), "de"), 1);
  EXPECT_EQ(std::count(l.begin(), l.end(), ""), 0);
  // A missing de would be found at end(), which also lies after en, so this order check relies on
  // the count of de above.
  EXPECT_LT(std::find(l.begin(), l.end(), "en"), std::find(l.begin(), l.end(), "de"));
}

TEST(Tags, ConcurrentUse) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; i++) {
        EXPECT_EQ(Normalize("de_DE"), "de-DE");
        EXPECT_EQ(Match({"de-AT"}, {"en", "de"}), "de");
        // The numbers never repeat across threads (thread 1 uses 1000 to 1199), so new tags keep
        // arriving while the fixed ones are asked again.
        Normalize(fmt::format("fr-x-t{}", t * 1000 + i));
      }
    });
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace ruvo::i18n
