/*
 * Turns the terminal's live focus into comparable keys and tree nodes, and decides from successive
 * keys when a view should follow. LiveFocusKey and LiveFocusNode both try the herdr context first
 * and fall back to the tree's focused node. FocusFollow keeps the last settled scope and key;
 * after Moved returns true the caller must call Settle, or the same move is reported again. The
 * remaining functions derive stream targets, pin parts and age labels from their arguments alone.
 */
#include "internal/logic/focus.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace nadro::logic {

namespace {

constexpr char kSep = '\0';

// Both ids must be present, otherwise callers fall back to the tree's own focus. The result points
// into ctx's data, so it must not outlive it.
const hook::gatewayapi::HerdrContext* HerdrFocus(const WorkspaceTree* tree, const TerminalContext* ctx) {
  if (!tree || !ctx || tree->Kind != "herdr" || !ctx->Herdr) return nullptr;
  const auto& h = *ctx->Herdr;
  if (h.PaneID.empty() || h.TabID.empty()) return nullptr;
  return &h;
}

std::pair<std::string_view, std::string_view> SplitKey(std::string_view key) {
  auto i = key.find(kSep);
  if (i == std::string_view::npos) return {key, {}};
  return {key.substr(0, i), key.substr(i + 1)};
}

// A key without a pane part matches any pane of the same head: "t1" against "t1\0p2" is no
// difference, while "t1\0p1" against "t1\0p2" is.
bool FocusDiffers(std::string_view a, std::string_view b) {
  auto [ah, at] = SplitKey(a);
  auto [bh, bt] = SplitKey(b);
  if (ah != bh) return true;
  if (at.empty() || bt.empty()) return false;
  return at != bt;
}

}  // namespace

std::string LiveFocusKey(const WorkspaceTree* tree, const TerminalContext* ctx) {
  if (auto* h = HerdrFocus(tree, ctx)) {
    std::string key = h->TabID;
    key.push_back(kSep);
    key += h->PaneID;
    return key;
  }
  auto node = FindFocusedNode(tree);
  if (!node) return {};
  std::string key = node->Child->ID;
  if (node->Pane) {
    key.push_back(kSep);
    key += node->Pane->ID;
  }
  return key;
}

std::optional<WorkspaceNodeRef> LiveFocusNode(const WorkspaceTree* tree, const TerminalContext* ctx) {
  if (auto* h = HerdrFocus(tree, ctx)) {
    // The tree may not hold the pane; the tab is then the closest place.
    if (auto n = FindNodeByID(tree, h->PaneID)) return n;
    return FindNodeByID(tree, h->TabID);
  }
  return FindFocusedNode(tree);
}

void FocusFollow::Reset() {
  scope_.clear();
  key_.clear();
  until_ = time_point{};
}

void FocusFollow::Hold(time_point t) { until_ = t; }

bool FocusFollow::Moved(std::string_view scope, std::string_view key, time_point now) {
  if (key.empty()) return false;
  if (!key_.empty() && scope == scope_) {
    // The old key stays stored here, so a move seen during a hold is reported once now reaches
    // until_.
    if (FocusDiffers(key_, key)) return !(now < until_);
    // Takes up a pane learned later, but a key without one never erases a known pane.
    if (key.find(kSep) != std::string_view::npos) key_ = key;
    return false;
  }
  scope_ = scope;
  key_ = key;
  return false;
}

void FocusFollow::Settle(std::string_view key) { key_ = key; }

std::string TabPaneID(const WorkspaceChild& window, const WorkspacePane* pane) {
  if (pane) return pane->ID;
  if (!window.Panes || window.Panes->empty()) return {};
  for (const auto& p : *window.Panes)
    if (p.Focused) return p.ID;
  return window.Panes->front().ID;
}

std::string HerdrStreamPane(std::string_view kind, bool streams, std::string_view paneFocus,
                            const std::optional<WorkspaceNodeRef>& node) {
  if (kind.empty() || kind == "tmux" || !streams || paneFocus != "exact" || !node) return {};
  return TabPaneID(*node->Child, node->Pane);
}

std::string TmuxStreamTarget(std::string_view kind, bool streams,
                             const std::optional<WorkspaceNodeRef>& node) {
  if (kind != "tmux" || !streams || !node) return {};
  return node->Pane ? node->Pane->ID : node->Child->ID;
}

std::string MuxKindForPin(std::string_view pin) { return std::string(pin.substr(0, pin.find(':'))); }

// Splits at the first colon, so "a:b:c" gives "b:c".
std::string DriverSessionForPin(std::string_view pin) {
  auto i = pin.find(':');
  if (i == std::string_view::npos) return {};
  auto kind = pin.substr(0, i), rest = pin.substr(i + 1);
  if (kind.empty() || kind == "herdr" || kind == "tmux" || rest == "default") return {};
  return std::string(rest);
}

std::string TmuxServerForPin(std::string_view pin) {
  if (pin.size() < 5 || pin.substr(0, 5) != "tmux:") return {};
  return std::string(pin.substr(5));
}

std::string FormatStatusAge(bool approximate, double time, double nowMillis) {
  if (time == 0) return {};
  double m = std::floor((nowMillis - time * 1000) / 60000);
  // The negated test also catches NaN, along with times in the future.
  if (!(m > 0)) return approximate ? std::string() : std::string("<1m");
  // Clamp before converting: a nonsense time must not overflow.
  int64_t minutes = m >= 9.0e15 ? int64_t{9'000'000'000'000'000} : static_cast<int64_t>(m);
  std::string_view prefix = approximate ? "\u2265" : "";
  if (minutes < 60) return fmt::format("{}{}m", prefix, minutes);
  int64_t hours = minutes / 60;
  // Units round down: 1500 minutes are 25 hours and give "1d", 150 give "2h".
  if (hours >= 24) return fmt::format("{}{}d", prefix, minutes / 1440);
  return fmt::format("{}{}h", prefix, hours);
}

}  // namespace nadro::logic
