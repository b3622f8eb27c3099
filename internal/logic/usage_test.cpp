/*
 * Checks the merging, ordering, selection, formatting and pace functions against fixed inputs,
 * mostly as tables of cases run in a loop. Small builders make accounts with just the fields a
 * test needs, and the times derive from constants rather than the wall clock, so results do not
 * change from run to run. Many cases sit right at a limit, such as 72 hours of age, one minute to
 * the reset or the largest duration, because a changed comparison would show there first.
 */
#include "internal/logic/usage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testing/scoped_env.h"

namespace nadro::logic {
namespace {

// Whole milliseconds, so the UnixMilli texts built by Ids lose nothing.
const base::Time kNow = base::Time::UnixMilli(1'700'000'000'000);

// Leaves Windows as the type sets it up; WithWindows adds them for the tests that need
// percentages.
UsageAccount Acct(std::string id, std::string agent, std::string label, base::Time at) {
  UsageAccount a;
  a.AccountID = std::move(id);
  a.Agent = std::move(agent);
  a.AccountLabel = std::move(label);
  a.CapturedAt = at;
  return a;
}

// Joins id and capture time, so a single comparison shows both the order and which capture of a
// repeated id was kept.
std::vector<std::string> Ids(const std::vector<UsageAccount>& as) {
  std::vector<std::string> out;
  for (const auto& a : as) out.push_back(a.AccountID + "@" + std::to_string(a.CapturedAt.UnixMilli()));
  return out;
}

TEST(MergeUsage, CaptureWindowAndLatestWins) {
  auto ago = [](std::chrono::minutes m) { return kNow.Add(-m); };
  // "old" lies exactly on the 72-hour limit and must go, "edge" is one minute inside it and must
  // stay, and "none" has no capture time.
  std::vector<UsageAccount> a = {Acct("x", "codex", "x", ago(std::chrono::minutes(10))),
                                 Acct("old", "codex", "o", ago(std::chrono::hours(72))),
                                 Acct("edge", "codex", "e", ago(std::chrono::hours(72) - std::chrono::minutes(1))),
                                 Acct("none", "codex", "n", base::Time())};
  // Repeats "x" with a newer capture in the second list, so the later entry has to replace the
  // earlier one, and adds a capture from the future, which is kept.
  std::vector<UsageAccount> b = {Acct("x", "codex", "x", ago(std::chrono::minutes(5))),
                                 Acct("fut", "codex", "f", kNow.Add(std::chrono::hours(1)))};
  auto got = MergeUsage({&a, &b}, kNow);
  ASSERT_EQ(got.size(), 3u);
  // All accounts share one agent, so the labels "e", "f" and "x" decide the order.
  EXPECT_EQ(Ids(got), (std::vector<std::string>{
                          "edge@" + std::to_string(ago(std::chrono::hours(72) - std::chrono::minutes(1)).UnixMilli()),
                          "fut@" + std::to_string(kNow.Add(std::chrono::hours(1)).UnixMilli()),
                          "x@" + std::to_string(ago(std::chrono::minutes(5)).UnixMilli())}));
  // An equal capture time keeps the first one met.
  std::vector<UsageAccount> c = {Acct("y", "codex", "first", kNow)}, d = {Acct("y", "codex", "second", kNow)};
  EXPECT_EQ(MergeUsage({&c, &d}, kNow).at(0).AccountLabel, "first");
}

TEST(SortAccounts, ProviderThenLabelThenID) {
  // Each step of the ordering is needed once: the agent puts 2 and 1 last, case alone puts "alice"
  // before "Alice", and the id separates the two accounts labelled "bob", which are passed in
  // reverse.
  auto got = SortAccounts({Acct("1", "unlisted", "a", kNow), Acct("2", "codex", "a", kNow),
                           Acct("3", "claude-code", "Alice", kNow), Acct("4", "claude-code", "alice", kNow),
                           Acct("6", "claude-code", "bob", kNow), Acct("5", "claude-code", "bob", kNow)});
  std::vector<std::string> ids;
  for (const auto& a : got) ids.push_back(a.AccountID);
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "5", "6", "2", "1"}));
  EXPECT_LT(usageLocaleCompare("a", "B"), 0);
  EXPECT_LT(usageLocaleCompare("ab", "AB"), 0);
  EXPECT_EQ(usageLocaleCompare("ab", "ab"), 0);
}

TEST(CombineUsageReports, Table) {
  UsageReport off{std::nullopt, true};
  UsageReport on{std::vector{Acct("a", "codex", "a", kNow)}, false};
  // Switched on but without an account list, which differs from being off.
  UsageReport emptyOn{std::nullopt, false};
  EXPECT_FALSE(CombineUsageReports({}, kNow));
  // A null entry means a host that has not reported; alone it gives no result.
  EXPECT_FALSE(CombineUsageReports({nullptr}, kNow));
  auto r = CombineUsageReports({&off, &off}, kNow);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Off);
  EXPECT_FALSE(r->Accounts);
  EXPECT_FALSE(CombineUsageReports({&off, nullptr}, kNow));  // one not reported: not all off
  // The off report adds nothing and does not turn the merged result off.
  r = CombineUsageReports({&off, &on}, kNow);
  ASSERT_TRUE(r && r->Accounts);
  EXPECT_FALSE(r->Off);
  EXPECT_EQ(r->Accounts->size(), 1u);
  r = CombineUsageReports({&emptyOn}, kNow);  // on without accounts: present and empty
  ASSERT_TRUE(r && r->Accounts);
  EXPECT_TRUE(r->Accounts->empty());
}

TEST(UsageLocaleCompare, UnicodeLowerCase) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"alice", "Alice", -1}, {"Alice", "alice", 1}, {"a", "B", -1},   {"ab", "AB", -1}, {"ab", "ab", 0},
      // Beyond ASCII: equal once lower-cased, so the lower-case one first;
      // without the mapping "É" (C3 89) would sort before "é" (C3 A9) by case
      // alone and after "f".
      {"\xC3\xA9", "\xC3\x89", -1}, {"\xC3\x89", "f", 1}, {"\xC3\x89mile", "\xC3\xA9mile", 1},
      {"\xCE\xA3", "\xCF\x83", 1},  // Greek capital and small sigma
  };
  for (const auto& c : cases) {
    int got = usageLocaleCompare(c.a, c.b);
    // Reduces the result to its sign, so the table does not depend on the magnitude returned.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  auto sorted = SortAccounts({Acct("1", "codex", "\xC3\x89va", kNow), Acct("2", "codex", "fred", kNow),
                              Acct("3", "codex", "\xC3\xA9va", kNow)});
  // "fred" comes first because the lower-cased accented letter starts with byte C3, above "f"; the
  // two accented labels then differ only by case, and the lower-case one leads.
  EXPECT_EQ(sorted[0].AccountID + sorted[1].AccountID + sorted[2].AccountID, "231");
}

// Windows is present even when used is empty, so AccountMaxPercent can be tried on an empty list.
// The agent is the only thing besides the percentages and id that varies.
UsageAccount WithWindows(std::string id, std::string agent, std::vector<double> used) {
  UsageAccount a = Acct(std::move(id), std::move(agent), "", kNow);
  a.Windows.emplace();
  for (double u : used) a.Windows->push_back({"5h", u, std::nullopt});
  return a;
}

TEST(SelectBarAccounts, MostUsedInUsualOrder) {
  EXPECT_EQ(AccountMaxPercent(WithWindows("x", "codex", {})), 0);
  // Negative percentages never beat the starting value of 0.
  EXPECT_EQ(AccountMaxPercent(WithWindows("x", "codex", {-5, -1})), 0);
  EXPECT_EQ(AccountMaxPercent(WithWindows("x", "codex", {20, 75.5, 3})), 75.5);
  std::vector<UsageAccount> in = {WithWindows("ten", "codex", {10}), WithWindows("ninety", "codex", {90}),
                                  WithWindows("fifty", "claude-code", {50})};
  std::vector<std::string> ids;
  // A count of 0 becomes 2: 90 and 50 are chosen by usage, then "fifty" moves ahead because
  // claude-code precedes codex.
  for (const auto& a : SelectBarAccounts(in, 0)) ids.push_back(a.AccountID);
  EXPECT_EQ(ids, (std::vector<std::string>{"fifty", "ninety"}));
  // Equal percent: the earlier provider wins the last place.
  in = {WithWindows("u", "unlisted", {40}), WithWindows("c", "codex", {40}), WithWindows("k", "claude-code", {40})};
  ids.clear();
  for (const auto& a : SelectBarAccounts(in, 1)) ids.push_back(a.AccountID);
  EXPECT_EQ(ids, std::vector<std::string>{"k"});
  // A count above the number of accounts returns them all without padding.
  EXPECT_EQ(SelectBarAccounts(in, 9).size(), 3u);
}

TEST(FormatResetsIn, Table) {
  using namespace std::chrono;
  struct Case {
    nanoseconds away;
    const char* want;
  } cases[] = {
      {days(3) + hours(2) + minutes(5), "3d 2h"}, {days(2), "2d"}, {minutes(90), "1h 30m"}, {hours(1), "1h"},
      {minutes(59) + seconds(59), "59m"}, {minutes(1), "1m"}, {days(1) + minutes(59), "1d"},
  };
  // The table covers the dropped parts: seconds vanish from 59m 59s, zero hours vanish from two
  // full days, and 59 minutes vanish next to a full day.
  for (const auto& c : cases) EXPECT_EQ(FormatResetsIn(kNow.Add(c.away), kNow), c.want) << c.want;
  // Under a minute away or past: the reset's local clock time.
  const base::Time reset = *base::Time::ParseRFC3339("2026-01-05T03:35:00Z");
  // 03:35 UTC is 09:05 at +5:30 and, in January, 22:35 of the previous day at -5:00. The first
  // also shows the zero padding.
  struct Zone {
    const char* tz;
    const char* want;
  } zones[] = {{"UTC", "03:35"}, {"Asia/Kolkata", "09:05"}, {"America/New_York", "22:35"}};
  for (const auto& z : zones) {
    testkit::ScopedTZ scope(z.tz);
    // Thirty seconds ahead is zero whole minutes, so the clock time is used.
    EXPECT_EQ(FormatResetsIn(reset, reset.Add(-seconds(30))), z.want) << z.tz;
    // Three hours past gives -180 minutes and takes the same branch.
    EXPECT_EQ(FormatResetsIn(reset, reset.Add(hours(3))), z.want) << z.tz;
  }
}

TEST(ParseWindowDuration, Table) {
  using namespace std::chrono;
  // want matters only where ok is true; for the failing labels the returned duration is not
  // compared.
  struct Case {
    const char* label;
    nanoseconds want;
    bool ok;
  } cases[] = {
      {"5h", hours(5), true},
      {"7d", hours(24 * 7), true},
      {"1H 30M", minutes(90), true},
      {"90m", minutes(90), true},
      {"1h 30m", minutes(90), true},
      {"2 d", hours(48), true},
      {"Weekly", {}, false},
      {"5 hours", {}, false},
      {"", {}, false},
      {"106751d", hours(24 * 106751), true},
      // Totals past the duration range do not parse (they used to wrap).
      {"300000d", {}, false},
      {"106751d 106751d", {}, false},
      {"99999999999999999999m", {}, false},
  };
  for (const auto& c : cases) {
    auto [d, ok] = ParseWindowDuration(c.label);
    EXPECT_EQ(ok, c.ok) << c.label;
    if (c.ok) { EXPECT_EQ(d, c.want) << c.label; }
  }
}

TEST(ComputePace, Table) {
  using namespace std::chrono;
  // left is the time from now to the reset, and an empty one means no reset time at all. want is
  // compared exactly, doubles included, so the expected share of 600000 out of 18000000 is written
  // as the same calculation ComputePace performs instead of a rounded decimal.
  struct Case {
    const char* agent;
    const char* label;
    std::optional<nanoseconds> left;
    double used;
    std::optional<Pace> want;
  } cases[] = {
      {"codex", "5h", hours(1), 70, Pace{80, "under"}},
      {"codex", "5h", hours(1), 85, Pace{80, "on"}},
      {"codex", "5h", hours(1), 90, Pace{80, "over"}},
      {"codex", "5h", hours(4) + minutes(50), 20, std::nullopt},
      {"codex", "5h", hours(4) + minutes(50), 1, Pace{100 * (600000.0 / 18000000.0), "on"}},
      {"claude-code", "Weekly", hours(24 * 7 - 84), 50, Pace{50, "on"}},
      {"codex", "Weekly", hours(1), 50, std::nullopt},
      {"codex", "5h", std::nullopt, 50, std::nullopt},
      {"codex", "0m", hours(1), 50, std::nullopt},
      {"codex", "5h", hours(9), 0, Pace{0, "on"}},     // reset beyond a window ahead
      {"codex", "5h", -hours(1), 100, Pace{100, "on"}},  // past reset: all elapsed
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::optional<base::Time> reset;
    // Leaves reset empty for the case without a time left, which must give no pace.
    if (c.left) reset = kNow.Add(*c.left);
    EXPECT_EQ(ComputePace(c.agent, c.label, reset, kNow, c.used), c.want) << i;
  }
  // A reset that is present but holds the zero time counts as missing too.
  EXPECT_FALSE(ComputePace("claude-code", "5h", base::Time(), kNow, 50));
}

}  // namespace
}  // namespace nadro::logic
