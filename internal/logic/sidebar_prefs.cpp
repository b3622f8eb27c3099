/*
 * Turns stored text into sidebar settings, decides which rows count as quiet, and writes changes
 * back. The parsers never fail: bad or absent input falls back to defaults, field by field where
 * possible. The quiet rules build on one another, with a tab asking about its rows and a row
 * asking QuietNode. Both stores keep a copy in memory, fill it from storage when built or
 * reloaded, and update it before they notify listeners.
 */
#include "internal/logic/sidebar_prefs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nadro::logic {

namespace json = base::json;

// Leaves QuietAfterMinutes at its default, since that value lives under a key of its own.
SidebarPrefs ParseSidebarPrefs(std::string_view text, bool present) {
  SidebarPrefs p;
  if (!present || text.empty()) return p;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return p;
  auto flag = [&](std::string_view key, bool& field) {
    // A missing key or a value that is not a boolean leaves the default, so one bad entry does not
    // cost the others.
    if (const json::Value* f = v->Find(key); f && f->is_bool()) field = f->bool_value();
  };
  flag("contextUsed", p.ContextUsed);
  flag("flattenPanes", p.FlattenPanes);
  flag("autoSortAgents", p.AutoSortAgents);
  flag("agentSubtitles", p.AgentSubtitles);
  flag("sortWorkspaces", p.SortWorkspaces);
  flag("muxNames", p.MuxNames);
  return p;
}

int64_t ParseQuietAfter(std::string_view text, bool present) {
  if (!present) return 60;
  std::string_view digits = text;
  // from_chars accepts no leading plus sign, so one is removed first: "+240" is read as 240, while
  // "+" and "++30" fall back to 60.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+') return 60;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // ec catches text without a number and overflow; the end check catches trailing characters, as
  // in "240x".
  if (ec != std::errc() || end != digits.data() + digits.size()) return 60;
  if (n == 0 || n == 30 || n == 60 || n == 240) return n;
  return 60;
}

int ContextPercent(bool used, double remaining) {
  // Rounding happens before the subtraction, so both figures add up to 100: 42.5 remaining shows
  // as 43, or as 57 used.
  double r = std::floor(remaining + 0.5);
  if (!(r >= 0)) r = 0;  // also NaN
  if (r > 100) r = 100;
  int p = static_cast<int>(r);
  return used ? 100 - p : p;
}

bool QuietNode(std::string_view status, std::string_view agent, std::string_view sessionID, bool,
               SidebarTime now, std::chrono::milliseconds quietAfter, double changedAt) {
  // Zero or less switches the quiet rule off, ahead of the check for rows without an agent.
  if (quietAfter.count() <= 0) return false;
  if (agent.empty() && sessionID.empty()) return true;
  if (status == "done" || status == "blocked" || status == "working") return false;
  // Without a known time of change the age cannot be judged, so the row stays visible as not
  // quiet.
  if (!(changedAt > 0)) return false;
  // Unix seconds to whole milliseconds, clamped into range first.
  double ms = std::floor(changedAt * 1000.0);
  // 9.0e15 fits an int64_t and is still exact in a double, so the cast below is defined even for
  // an infinite input.
  ms = std::min(ms, 9.0e15);
  auto changed = std::chrono::milliseconds(static_cast<int64_t>(ms));
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Strictly longer: a change exactly quietAfter ago is not quiet, and neither is one in the
  // future.
  return nowMs - changed > quietAfter;
}

bool QuietRow(const WorkspaceGroup&, const WorkspaceChild& child, const WorkspacePane* pane, SidebarTime now,
              std::chrono::milliseconds quietAfter) {
  // A pane is judged by its own status; the child's fields count when no pane is given.
  if (pane)
    return QuietNode(pane->AgentStatus, pane->Agent, pane->SessionID, pane->StatusChangedAtApprox, now,
                     quietAfter, pane->StatusChangedAt);
  return QuietNode(child.AgentStatus, child.Agent, child.SessionID, child.StatusChangedAtApprox, now,
                   quietAfter, child.StatusChangedAt);
}

bool QuietTab(const WorkspaceGroup& group, const WorkspaceChild& child, SidebarTime now,
              std::chrono::milliseconds quietAfter) {
  if (quietAfter.count() <= 0) return false;
  if (child.PaneCount > 1 && child.Panes && !child.Panes->empty()) {
    // One pane that is not quiet keeps the whole tab from being quiet.
    for (const auto& p : *child.Panes)
      if (!QuietRow(group, child, &p, now, quietAfter)) return false;
    return true;
  }
  return QuietRow(group, child, nullptr, now, quietAfter);
}

void SidebarPrefsStore::read() {
  auto [text, present] = s_.Get(kSidebarPrefsKey);
  // This replaces the whole struct, so the quiet time has to be assigned after it, not before.
  prefs_ = ParseSidebarPrefs(text, present);
  auto [quiet, qpresent] = s_.Get(kSidebarQuietAfterKey);
  prefs_.QuietAfterMinutes = ParseQuietAfter(quiet, qpresent);
}

void SidebarPrefsStore::SetSidebarPrefs(const SidebarPrefsPatch& patch) {
  auto apply = [](const std::optional<bool>& v, bool& field) {
    if (v) field = *v;
  };
  apply(patch.ContextUsed, prefs_.ContextUsed);
  apply(patch.FlattenPanes, prefs_.FlattenPanes);
  apply(patch.AutoSortAgents, prefs_.AutoSortAgents);
  apply(patch.AgentSubtitles, prefs_.AgentSubtitles);
  apply(patch.SortWorkspaces, prefs_.SortWorkspaces);
  apply(patch.MuxNames, prefs_.MuxNames);
  if (patch.QuietAfterMinutes) {
    prefs_.QuietAfterMinutes = *patch.QuietAfterMinutes;
    s_.Set(kSidebarQuietAfterKey, std::to_string(*patch.QuietAfterMinutes));
  }
  // The stored text is replaced as a whole, so all six flags are written, including those the
  // patch left alone.
  json::Value obj = json::Value::MakeObject({
      {"contextUsed", json::Value::Bool(prefs_.ContextUsed)},
      {"flattenPanes", json::Value::Bool(prefs_.FlattenPanes)},
      {"autoSortAgents", json::Value::Bool(prefs_.AutoSortAgents)},
      {"agentSubtitles", json::Value::Bool(prefs_.AgentSubtitles)},
      {"sortWorkspaces", json::Value::Bool(prefs_.SortWorkspaces)},
      {"muxNames", json::Value::Bool(prefs_.MuxNames)},
  });
  if (auto text = json::Marshal(obj); text.ok()) s_.Set(kSidebarPrefsKey, *text);
  Notify();
}

std::string SidebarModeStore::read() const {
  auto [v, ok] = s_.Get(kSidebarViewKey);
  // The comparison is exact: "Agents" with a capital counts as unknown.
  if (ok && (v == "agents" || v == "workspaces")) return v;
  return "workspaces";
}

void SidebarModeStore::SetSidebarMode(std::string_view mode) {
  mode_ = std::string(mode);
  s_.Set(kSidebarViewKey, mode_);
  Notify();
}

}  // namespace nadro::logic
