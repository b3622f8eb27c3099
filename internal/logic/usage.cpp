#include "internal/logic/usage.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace nadro::logic {

const std::vector<std::string>& UsageAgentOrder() {
  static const std::vector<std::string> kOrder = {
      "claude-code", "codex", "opencode", "gemini", "antigravity", "kimi", "qwen",
      "cursor",      "grok",  "pi",       "omp",    "hermes",      "zai",  "minimax"};
  return kOrder;
}

namespace {

size_t AgentPosition(std::string_view agent) {
  const auto& order = UsageAgentOrder();
  auto it = std::find(order.begin(), order.end(), agent);
  return static_cast<size_t>(it - order.begin());  // unlisted: past the end
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int usageLocaleCompare(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

std::vector<UsageAccount> SortAccounts(std::vector<UsageAccount> accounts) {
  std::stable_sort(accounts.begin(), accounts.end(), [](const UsageAccount& a, const UsageAccount& b) {
    size_t pa = AgentPosition(a.Agent), pb = AgentPosition(b.Agent);
    if (pa != pb) return pa < pb;
    if (int c = usageLocaleCompare(a.AccountLabel, b.AccountLabel); c != 0) return c < 0;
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
      if (a.CapturedAt.IsZero() || !a.CapturedAt.After(cutoff)) continue;
      auto [it, fresh] = byID.emplace(a.AccountID, kept.size());
      if (fresh) kept.push_back(a);
      else if (a.CapturedAt.After(kept[it->second].CapturedAt)) kept[it->second] = a;
    }
  }
  return SortAccounts(std::move(kept));
}

std::optional<UsageReport> CombineUsageReports(const std::vector<const UsageReport*>& reports,
                                               base::Time now) {
  static const std::vector<UsageAccount> kNone;
  std::vector<const std::vector<UsageAccount>*> lists;
  bool allOff = !reports.empty();
  for (const auto* r : reports) {
    if (!r || !r->Off) allOff = false;
    if (r && !r->Off) lists.push_back(r->Accounts ? &*r->Accounts : &kNone);
  }
  if (!lists.empty()) return UsageReport{MergeUsage(lists, now), false};
  if (allOff) return UsageReport{std::nullopt, true};
  return std::nullopt;
}

}  // namespace nadro::logic
