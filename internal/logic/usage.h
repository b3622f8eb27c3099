// Agent usage reported by the daemons: combining the reports of several
// hosts into one list of accounts, one per account id, in the usual order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Lower-cased byte order; of two texts equal but for case, the one with
// lower-case letters first.
int usageLocaleCompare(std::string_view a, std::string_view b);
std::vector<UsageAccount> SortAccounts(std::vector<UsageAccount> accounts);

// Drops accounts without a capture time or captured 72 hours or more before
// now, keeps the latest capture per account id and sorts the result.
std::vector<UsageAccount> MergeUsage(const std::vector<const std::vector<UsageAccount>*>& lists,
                                     base::Time now);

// The merged accounts of the reports that are present and on; an off report
// when every report is present and off; else absent.
std::optional<UsageReport> CombineUsageReports(const std::vector<const UsageReport*>& reports,
                                               base::Time now);

}  // namespace nadro::logic
