// Two persisted lists of the navigation sidebar: the user's order of each
// machine's workspace groups, and the pinned agents.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/callback_list.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// Holds a JSON object from host to an array of group keys. Changing either key text would leave
// the lists already saved unread.
inline constexpr std::string_view kSpaceOrderKey = "nadro.sidebar.spaceOrder";
inline constexpr std::string_view kPinnedAgentsKey = "nadro.sidebar.pinned";

class SpaceOrder : public base::CallbackList<void()> {
 public:
  SpaceOrder(Storage& s, std::function<std::string()> activeHost);
  std::vector<std::string> Order() const;
  void SaveSpaceOrder(const std::vector<std::string>& keys);

 private:
  // Kept by reference, so the storage must outlive this object.
  Storage& s_;
  std::function<std::string()> activeHost_;
  std::map<std::string, std::vector<std::string>> orders_;
};

// The items in the user's order, known keys first; nullopt when no item moves.
template <typename T>
std::optional<std::vector<T>> ApplySpaceOrder(const std::vector<T>& items,
                                              const std::function<std::string(const T&)>& key,
                                              const std::vector<std::string>& order) {
  if (order.empty()) return std::nullopt;
  std::unordered_map<std::string, size_t> rank;
  // A key listed twice keeps its later position: the order a, b, a ranks a at 2 and b at 1, so b
  // comes first.
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  std::vector<std::pair<size_t, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    auto it = rank.find(key(items[i]));
    // Unknown items rank after all known ones and keep their own sequence. With items a, b, c, d
    // and the order c, x, a, the ranks are a 2, b 4, c 0 and d 6, which gives c, a, b, d.
    keyed.emplace_back(it != rank.end() ? it->second : order.size() + i, i);
  }
  // Pairs compare by rank and then by index, so items with equal keys keep their sequence although
  // std::sort is not stable.
  std::sort(keyed.begin(), keyed.end());
  bool moved = false;
  for (size_t i = 0; i < keyed.size(); ++i) moved = moved || keyed[i].second != i;
  if (!moved) return std::nullopt;
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& [k, i] : keyed) out.push_back(items[i]);
  return out;
}

std::string AgentPinKey(std::string_view host, std::string_view sessionID, std::string_view nodeID);
std::string MigratePinKey(std::string_view key);

class PinnedAgents : public base::CallbackList<void()> {
 public:
  explicit PinnedAgents(Storage& s);
  std::vector<std::string> Pins() const { return pins_; }
  bool IsAgentPinned(std::string_view key) const;
  void ToggleAgentPin(const std::string& key);

 private:
  Storage& s_;
  // In the order of pinning, with migrated keys; storage gets the migrated form at the next
  // toggle.
  std::vector<std::string> pins_;
};

}  // namespace nadro::logic
