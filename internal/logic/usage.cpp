/*
 * Merges the usage accounts of several hosts into one sorted list, picks the most used ones, and
 * turns reset times and window labels into short texts and a pace. CombineUsageReports chooses
 * which reports count and passes their account lists to MergeUsage; both that path and
 * SelectBarAccounts end in SortAccounts, so the two results share one order. ComputePace depends
 * on ParseWindowDuration for the length of the window. The current time always comes in as a
 * parameter, and the only shared state is constant tables built on first use.
 */
#include "internal/logic/usage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/unicode.h"

namespace nadro::logic {

// An agent's index here is its sort key in SortAccounts and the tie-break in SelectBarAccounts, so
// moving an entry changes both.
const std::vector<std::string>& UsageAgentOrder() {
  static const std::vector<std::string> kOrder = {
      "claude-code", "codex", "opencode", "gemini", "antigravity", "kimi", "qwen",
      "cursor",      "grok",  "pi",       "omp",    "hermes",      "zai",  "minimax"};
  return kOrder;
}

namespace {

// All unlisted agents share position 14, the size of the list, so among themselves they are
// ordered by label and then id.
size_t AgentPosition(std::string_view agent) {
  const auto& order = UsageAgentOrder();
  auto it = std::find(order.begin(), order.end(), agent);
  return static_cast<size_t>(it - order.begin());  // unlisted: past the end
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Rounds toward negative infinity where plain division rounds toward zero: -30000 by 60000 gives
// -1, not 0. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& UsageAgentLabels() {
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"claude-code", "Claude Code"}, {"codex", "Codex"}, {"opencode", "OpenCode"}, {"gemini", "Gemini"},
      {"antigravity", "Antigravity"}, {"kimi", "Kimi"},   {"qwen", "Qwen Code"},    {"cursor", "Cursor"},
      {"grok", "Grok"},               {"pi", "Pi"},       {"omp", "OMP"},          {"hermes", "Hermes"},
      {"zai", "Z.ai"},                {"minimax", "MiniMax"}};
  return kLabels;
}

int usageLocaleCompare(std::string_view a, std::string_view b) {
  if (int c = Sign(base::ToLower(a).compare(base::ToLower(b))); c != 0) return c;
  // Negated because ASCII capitals have smaller byte values than small letters: "ab" against "AB"
  // compares positive, so the result is -1 and "ab" comes first. Zero is left for byte-identical
  // texts alone, which keeps the order strict enough for sorting.
  return -Sign(a.compare(b));
}

std::vector<UsageAccount> SortAccounts(std::vector<UsageAccount> accounts) {
  std::stable_sort(accounts.begin(), accounts.end(), [](const UsageAccount& a, const UsageAccount& b) {
    size_t pa = AgentPosition(a.Agent), pb = AgentPosition(b.Agent);
    if (pa != pb) return pa < pb;
    if (int c = usageLocaleCompare(a.AccountLabel, b.AccountLabel); c != 0) return c < 0;
    // The id settles equal labels, so the order does not depend on which host reported first.
    return usageLocaleCompare(a.AccountID, b.AccountID) < 0;
  });
  return accounts;
}

std::vector<UsageAccount> MergeUsage(const std::vector<const std::vector<UsageAccount>*>& lists,
                                     base::Time now) {
  const base::Time cutoff = now.Add(-std::chrono::hours(72));
  std::vector<UsageAccount> kept;
  std::unordered_map<std::string, size_t> byID;
  for (const auto* list : lists) {
    if (!list) continue;
    for (const auto& a : *list) {
      // The comparison is strict, so a capture exactly 72 hours old is dropped, while one stamped
      // later than now is kept.
      if (a.CapturedAt.IsZero() || !a.CapturedAt.After(cutoff)) continue;
      // Maps the id to an index rather than a pointer, since push_back may move the elements. The
      // indexes hold only until the sort, which therefore has to come last.
      auto [it, fresh] = byID.emplace(a.AccountID, kept.size());
      if (fresh) kept.push_back(a);
      else if (a.CapturedAt.After(kept[it->second].CapturedAt)) kept[it->second] = a;
    }
  }
  return SortAccounts(std::move(kept));
}

std::optional<UsageReport> CombineUsageReports(const std::vector<const UsageReport*>& reports,
                                               base::Time now) {
  // Stands in for a report that is on but has no account list. It is static so that the pointer
  // stored in lists remains valid, and it makes the result present and empty rather than absent.
  static const std::vector<UsageAccount> kNone;
  std::vector<const std::vector<UsageAccount>*> lists;
  // Starts false for an empty input, which then yields no report instead of an off one.
  bool allOff = !reports.empty();
  for (const auto* r : reports) {
    if (!r || !r->Off) allOff = false;
    if (r && !r->Off) lists.push_back(r->Accounts ? &*r->Accounts : &kNone);
  }
  // One report that is on is enough for a merged result, even beside missing or off ones.
  if (!lists.empty()) return UsageReport{MergeUsage(lists, now), false};
  if (allOff) return UsageReport{std::nullopt, true};
  return std::nullopt;
}

double AccountMaxPercent(const UsageAccount& a) {
  double best = 0;
  if (a.Windows)
    for (const auto& w : *a.Windows)
      if (w.UsedPercentage > best) best = w.UsedPercentage;
  return best;
}

std::vector<UsageAccount> SelectBarAccounts(const std::vector<UsageAccount>& accounts, int count) {
  if (count < 1) count = 2;
  std::vector<UsageAccount> ranked = accounts;
  // Ranks by usage only to decide who stays; the final sort restores the usual order. With 10, 90
  // and 50 percent and a count of 2, the accounts at 90 and 50 survive the cut.
  std::stable_sort(ranked.begin(), ranked.end(), [](const UsageAccount& a, const UsageAccount& b) {
    double pa = AccountMaxPercent(a), pb = AccountMaxPercent(b);
    if (pa != pb) return pa > pb;
    return AgentPosition(a.Agent) < AgentPosition(b.Agent);
  });
  if (ranked.size() > static_cast<size_t>(count)) ranked.resize(static_cast<size_t>(count));
  return SortAccounts(std::move(ranked));
}

std::string FormatResetsIn(base::Time reset, base::Time now) {
  const int64_t ms = reset.Sub(now).count() / 1000000;
  const int64_t m = FloorDiv(ms, 60000);
  if (m > 0) {
    const int64_t d = m / 1440;
    if (d > 0) {
      // Minutes are dropped once a full day remains: 3 days, 2 hours and 5 minutes is m = 4445, so
      // d = 3 and h = 125 / 60 = 2.
      const int64_t h = (m % 1440) / 60;
      return h > 0 ? fmt::format("{}d {}h", d, h) : fmt::format("{}d", d);
    }
    const int64_t h = m / 60;
    if (h > 0) return m % 60 > 0 ? fmt::format("{}h {}m", h, m % 60) : fmt::format("{}h", h);
    return fmt::format("{}m", m);
  }
  base::CivilTime c = reset.Local().Civil();
  return fmt::format("{:02d}:{:02d}", c.hour, c.minute);
}

std::pair<std::chrono::nanoseconds, bool> ParseWindowDuration(std::string_view label) {
  // The closing \b demands that the unit letter ends a word, so "5 hours" does not match.
  static const RE2 kPattern(R"((?i)(\d+)\s*([dhm])\b)");
  re2::StringPiece input(label.data(), label.size());
  re2::StringPiece digits, unit;
  int64_t total = 0;
  bool matched = false;
  // Each match moves input past itself, so the counts of "1h 30m" add up to 90 minutes.
  while (RE2::FindAndConsume(&input, kPattern, &digits, &unit)) {
    matched = true;
    int64_t scale = 60LL * 1000000000;  // minutes
    switch (unit[0]) {
      case 'd':
      case 'D':
        scale *= 24 * 60;
        break;
      case 'h':
      case 'H':
        scale *= 60;
        break;
    }
    // A count or total beyond the duration range does not parse rather
    // than wrapping around.
    int64_t n = 0;
    for (char ch : digits)
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, ch - '0', &n)) return {{}, false};
    int64_t part;
    // 106751 days still fit in 64-bit nanoseconds; 300000 days fail in the multiplication, and
    // "106751d 106751d" fails in the addition.
    if (__builtin_mul_overflow(n, scale, &part) || __builtin_add_overflow(total, part, &total)) return {{}, false};
  }
  if (!matched) return {{}, false};
  return {std::chrono::nanoseconds(total), true};
}

// With label "5h", one hour left and 70 used, w is 18000000 and r is 3600000, so e is 0.8, diff is
// -10 and the status is "under".
std::optional<Pace> ComputePace(std::string_view agent, std::string_view label,
                                const std::optional<base::Time>& reset, base::Time now, double used) {
  if (!reset || reset->IsZero()) return std::nullopt;
  auto [window, ok] = ParseWindowDuration(label);
  // Labels such as "Weekly" name no length; for this agent they count as seven days.
  if (!ok && agent == "claude-code") window = std::chrono::hours(24 * 7), ok = true;
  // A label like "0m" parses to zero, which would be the divisor below.
  if (!ok || window.count() == 0) return std::nullopt;
  const double w = static_cast<double>(window.count() / 1000000);
  const double r = static_cast<double>(std::max<int64_t>(0, reset->Sub(now).count() / 1000000));
  // The clamp keeps e between 0 and 1: a reset already past gives 1, and one further away than the
  // window is long gives 0.
  const double e = std::max(0.0, std::min(w, w - r)) / w;
  const double diff = used - 100 * e;
  std::string status = diff > 5 ? "over" : (diff < -5 ? "under" : "on");
  // Ten minutes into five hours e is about 0.033, so 20 used would be "over" and is withheld,
  // while 1 used is still reported as "on".
  if (e < 0.05 && status == "over") return std::nullopt;
  return Pace{100 * e, std::move(status)};
}

}  // namespace nadro::logic
