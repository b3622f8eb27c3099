#include "internal/logic/usage.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

const base::Time kNow = base::Time::UnixMilli(1'700'000'000'000);

UsageAccount Acct(std::string id, std::string agent, std::string label, base::Time at) {
  UsageAccount a;
  a.AccountID = std::move(id);
  a.Agent = std::move(agent);
  a.AccountLabel = std::move(label);
  a.CapturedAt = at;
  return a;
}

std::vector<std::string> Ids(const std::vector<UsageAccount>& as) {
  std::vector<std::string> out;
  for (const auto& a : as) out.push_back(a.AccountID + "@" + std::to_string(a.CapturedAt.UnixMilli()));
  return out;
}

TEST(MergeUsage, CaptureWindowAndLatestWins) {
  auto ago = [](std::chrono::minutes m) { return kNow.Add(-m); };
  std::vector<UsageAccount> a = {Acct("x", "codex", "x", ago(std::chrono::minutes(10))),
                                 Acct("old", "codex", "o", ago(std::chrono::hours(72))),
                                 Acct("edge", "codex", "e", ago(std::chrono::hours(72) - std::chrono::minutes(1))),
                                 Acct("none", "codex", "n", base::Time())};
  std::vector<UsageAccount> b = {Acct("x", "codex", "x", ago(std::chrono::minutes(5))),
                                 Acct("fut", "codex", "f", kNow.Add(std::chrono::hours(1)))};
  auto got = MergeUsage({&a, &b}, kNow);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(Ids(got), (std::vector<std::string>{
                          "edge@" + std::to_string(ago(std::chrono::hours(72) - std::chrono::minutes(1)).UnixMilli()),
                          "fut@" + std::to_string(kNow.Add(std::chrono::hours(1)).UnixMilli()),
                          "x@" + std::to_string(ago(std::chrono::minutes(5)).UnixMilli())}));
  // An equal capture time keeps the first one met.
  std::vector<UsageAccount> c = {Acct("y", "codex", "first", kNow)}, d = {Acct("y", "codex", "second", kNow)};
  EXPECT_EQ(MergeUsage({&c, &d}, kNow).at(0).AccountLabel, "first");
}

TEST(SortAccounts, ProviderThenLabelThenID) {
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
  UsageReport emptyOn{std::nullopt, false};
  EXPECT_FALSE(CombineUsageReports({}, kNow));
  EXPECT_FALSE(CombineUsageReports({nullptr}, kNow));
  auto r = CombineUsageReports({&off, &off}, kNow);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Off);
  EXPECT_FALSE(r->Accounts);
  EXPECT_FALSE(CombineUsageReports({&off, nullptr}, kNow));  // one not reported: not all off
  r = CombineUsageReports({&off, &on}, kNow);
  ASSERT_TRUE(r && r->Accounts);
  EXPECT_FALSE(r->Off);
  EXPECT_EQ(r->Accounts->size(), 1u);
  r = CombineUsageReports({&emptyOn}, kNow);  // on without accounts: present and empty
  ASSERT_TRUE(r && r->Accounts);
  EXPECT_TRUE(r->Accounts->empty());
}

}  // namespace
}  // namespace nadro::logic
