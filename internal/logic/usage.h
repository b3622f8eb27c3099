// Agent usage reported by the daemons: combining the reports of several
// hosts into one list of accounts, one per account id, in the usual order.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "hook/gatewayapi/events.h"

namespace nadro::logic {

using UsageAccount = hook::gatewayapi::UsageAccount;

struct UsageReport {
  std::optional<std::vector<UsageAccount>> Accounts;
  bool Off = false;  // usage reporting is switched off on the host
  bool operator==(const UsageReport&) const = default;
};

// The providers in their display order; others sort after them.
const std::vector<std::string>& UsageAgentOrder();

// Byte order of the texts lower-cased (simple Unicode mapping); of two texts equal but for case, the one with
// lower-case letters first.
int usageLocaleCompare(std::string_view a, std::string_view b);
std::vector<UsageAccount> SortAccounts(std::vector<UsageAccount> accounts);

// Drops accounts without a capture time or captured 72 hours or more before
// now, keeps the latest capture per account id and sorts the result.
std::vector<UsageAccount> MergeUsage(const std::vector<const std::vector<UsageAccount>*>& lists,
                                     base::Time now);

// The display name of each provider in UsageAgentOrder.
const std::map<std::string, std::string, std::less<>>& UsageAgentLabels();

// The highest used percentage of the account's windows, at least 0.
double AccountMaxPercent(const UsageAccount& a);
// The count (2 when below 1) most used accounts, in SortAccounts order.
std::vector<UsageAccount> SelectBarAccounts(const std::vector<UsageAccount>& accounts, int count);

// "3d 2h", "1h 30m", "59m"; under a minute away or past, the reset's local
// clock time "09:05".
std::string FormatResetsIn(base::Time reset, base::Time now);

// The window length a label names ("5h", "7d", "1h 30m"); not ok without
// such a count or when the total does not fit in a duration.
std::pair<std::chrono::nanoseconds, bool> ParseWindowDuration(std::string_view label);

struct Pace {
  double ExpectedPercent = 0;
  std::string Status;  // "over", "under" or "on"
  bool operator==(const Pace&) const = default;
};

// How the used share compares with the elapsed share of the window; none
// without a reset time or window length, or when an "over" comes in the
// first 5 % of the window.
std::optional<Pace> ComputePace(std::string_view agent, std::string_view label,
                                const std::optional<base::Time>& reset, base::Time now, double used);

// The merged accounts of the reports that are present and on; an off report
// when every report is present and off; else absent.
std::optional<UsageReport> CombineUsageReports(const std::vector<const UsageReport*>& reports,
                                               base::Time now);

}  // namespace nadro::logic
