/*
 * Keeps two lists in memory, loads them from Storage on construction and writes them back in full
 * on each change. Both classes change memory first, then store, then call Notify, so subscribers
 * read the new state. Stored text that doesn't parse, or has the wrong shape, leaves the list
 * empty.
 */
#include "internal/logic/space_order.h"

#include "base/json/json.h"

namespace nadro::logic {

namespace json = base::json;

SpaceOrder::SpaceOrder(Storage& s, std::function<std::string()> activeHost)
    : s_(s), activeHost_(std::move(activeHost)) {
  // Order and SaveSpaceOrder call this unchecked; calling an empty std::function would throw.
  if (!activeHost_) activeHost_ = [] { return std::string(); };
  auto [text, ok] = s_.Get(kSpaceOrderKey);
  if (!ok || text.empty()) return;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return;
  for (const auto& [host, list] : v->object()) {
    // A host whose value is no array gets no entry, and the next save drops it from storage.
    if (!list.is_array()) continue;
    std::vector<std::string> keys;
    for (const auto& e : list.array())
      if (e.is_string()) keys.push_back(e.string());
    orders_[host] = std::move(keys);
  }
}

std::vector<std::string> SpaceOrder::Order() const {
  auto it = orders_.find(activeHost_());
  return it == orders_.end() ? std::vector<std::string>{} : it->second;
}

void SpaceOrder::SaveSpaceOrder(const std::vector<std::string>& keys) {
  auto next = orders_;
  next[activeHost_()] = keys;
  orders_ = std::move(next);
  if (auto text = json::Marshal(orders_); text.ok()) s_.Set(kSpaceOrderKey, *text);
  Notify();
}

std::string AgentPinKey(std::string_view host, std::string_view sessionID, std::string_view nodeID) {
  std::string k(host);
  k += '|';
  // The session wins over the node: ("h", "s", "n") gives "h|s", and ("", "", "n") gives "|n".
  k += sessionID.empty() ? nodeID : sessionID;
  return k;
}

std::string MigratePinKey(std::string_view key) {
  // A key without a host part gets an empty one, so "abc" becomes "|abc" and matches what
  // AgentPinKey builds for an empty host.
  if (key.find('|') == std::string_view::npos) return "|" + std::string(key);
  return std::string(key);
}

PinnedAgents::PinnedAgents(Storage& s) : s_(s) {
  auto [text, ok] = s_.Get(kPinnedAgentsKey);
  if (!ok || text.empty()) return;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_array()) return;
  for (const auto& e : v->array())
    if (e.is_string()) pins_.push_back(MigratePinKey(e.string()));
}

bool PinnedAgents::IsAgentPinned(std::string_view key) const {
  return std::find(pins_.begin(), pins_.end(), key) != pins_.end();
}

void PinnedAgents::ToggleAgentPin(const std::string& key) {
  std::vector<std::string> next = pins_;
  // Pinning again appends, so an agent unpinned and pinned once more moves to the end.
  if (!IsAgentPinned(key)) next.push_back(key);
  else next.erase(std::remove(next.begin(), next.end(), key), next.end());
  pins_ = std::move(next);
  if (auto text = json::Marshal(pins_); text.ok()) s_.Set(kPinnedAgentsKey, *text);
  Notify();
}

}  // namespace nadro::logic
