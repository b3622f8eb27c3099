// Small preference models kept as JSON in settings: the user's names for
// agent sessions, how often each agent kind was launched, and per-host text
// tables (nicknames, icons).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/callback_list.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// Both keys name stored user data, so changing one makes the values saved under it unreachable.
inline constexpr std::string_view kAgentNamesKey = "nadro.agentNames";
inline constexpr std::string_view kAgentUsageKey = "nadro.agentUsage";

using NameTable = std::map<std::string, std::string>;
using HostNames = std::map<std::string, std::string>;
using AgentCounts = std::map<std::string, int64_t>;

// The key is the host, a '|' and one id: the session id, or the node id when the session id is
// empty.
std::string AgentNameKey(std::string_view host, std::string_view sessionID, std::string_view nodeID);
std::string ResolveAgentName(const NameTable& names, std::string_view host, std::string_view sessionID,
                             std::string_view nodeID);

class AgentNames : public base::CallbackList<void()> {
 public:
  explicit AgentNames(Storage& s);
  // The returned table never changes, even after SetAgentName, which replaces the pointer. Call
  // again to see later names.
  std::shared_ptr<const NameTable> Names() const { return names_; }
  // The name is trimmed first, and one that is then empty removes the key.
  void SetAgentName(const std::string& key, std::string_view name);

 private:
  // Held by reference, so the storage must outlive this object.
  Storage& s_;
  // Set by the constructor and never null afterwards; SetAgentName dereferences it without a
  // check.
  std::shared_ptr<const NameTable> names_;
};

struct AgentUsage {
  AgentCounts Counts;
  std::string Last;
  bool operator==(const AgentUsage&) const = default;
};

AgentUsage ParseAgentUsage(std::string_view text);
AgentUsage LoadAgentUsage(const KV& s);
AgentUsage WithAgentUsed(const AgentCounts& counts, std::string_view last, std::string_view agent);
void RecordAgentUsed(KV& s, std::string_view agent);
std::string DefaultAgent(const std::vector<std::string>& agents, std::string_view last);

// Orders items by falling count. Equal counts keep their input order: x, y, z with only z counted
// gives z, x, y.
template <typename T>
std::vector<T> SortByAgentUsage(const std::vector<T>& items, const std::function<std::string(const T&)>& key,
                                const AgentCounts& counts) {
  // Runs twice for each comparison, so key should be cheap and must give the same answer for the
  // same item throughout the sort.
  auto count = [&](const T& item) {
    auto it = counts.find(key(item));
    return it == counts.end() ? int64_t{0} : it->second;
  };
  std::vector<T> out = items;
  std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return count(a) > count(b); });
  return out;
}

HostNames ParseHostNames(std::string_view text);
HostNames WithHostName(const HostNames& names, const std::string& host, std::string_view name);
// The flag is false when nothing moved, and the map then comes back unchanged.
std::pair<HostNames, bool> WithHostMoved(const HostNames& names, const std::string& oldHost,
                                         const std::string& newHost);

}  // namespace nadro::logic
