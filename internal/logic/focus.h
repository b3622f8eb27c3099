// Following the terminal's live focus to a workspace node, choosing the pane
// a terminal stream shows, reading a pinned target's multiplexer text and
// labelling rows by the age of their status. Pure functions and one small
// state record; nothing here locks or keeps a thread.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "hook/gatewayapi/events.h"
#include "internal/logic/tree.h"

namespace nadro::logic {

using TerminalContext = hook::gatewayapi::TerminalContext;

// The focused place of a tree: a herdr tab id and pane id for a herdr tree
// with a herdr context, else the focused window's id and, when a pane of it
// is focused, that pane's id; the two parts are joined by a zero byte.
// Empty when nothing is focused.
std::string LiveFocusKey(const WorkspaceTree* tree, const TerminalContext* ctx);

// The node the live focus names: for herdr the node of the pane id, else of
// the tab id; otherwise the tree's focused node.
std::optional<WorkspaceNodeRef> LiveFocusNode(const WorkspaceTree* tree, const TerminalContext* ctx);

// Decides when a view follows the terminal's focus to another node.
class FocusFollow {
 public:
  using time_point = base::Clock::time_point;

  void Reset();
  // Holds following back until t.
  void Hold(time_point t);
  // Reports a focus key seen in scope. True when the focus moved to another
  // place of the settled scope and following is not held back: the caller
  // follows and then calls Settle. A new scope first settles silently.
  bool Moved(std::string_view scope, std::string_view key, time_point now);
  void Settle(std::string_view key);

  const std::string& Scope() const { return scope_; }
  const std::string& Key() const { return key_; }
  time_point Until() const { return until_; }

 private:
  std::string scope_;
  std::string key_;
  time_point until_{};
};

// The pane a window shows: the given pane, else its first focused pane,
// else its first pane; empty without panes.
std::string TabPaneID(const WorkspaceChild& window, const WorkspacePane* pane);

// The pane whose output a non-tmux stream shows, or empty when the kind does
// not stream panes or the tree's pane focus is not exact.
std::string HerdrStreamPane(std::string_view kind, bool streams, std::string_view paneFocus,
                            const std::optional<WorkspaceNodeRef>& node);

// The tmux pane (or window) a stream targets, or empty.
std::string TmuxStreamTarget(std::string_view kind, bool streams,
                             const std::optional<WorkspaceNodeRef>& node);

// Parts of a pinned target's multiplexer text ("kind" or "kind:rest").
std::string MuxKindForPin(std::string_view pin);
std::string DriverSessionForPin(std::string_view pin);
std::string TmuxServerForPin(std::string_view pin);

// The age of a status as a short label: time is the status change in Unix
// seconds (0 unknown), now the current time in Unix milliseconds.
std::string FormatStatusAge(bool approximate, double time, double nowMillis);

}  // namespace nadro::logic
