// Resolution of a Target against the live snapshot: which surface to show,
// the node the terminal shows, what to attach to, and the header's titles
// and working folder. Pure functions; the block keeps the focus intent
// between frames.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook/gatewayapi/events.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/tree.h"
#include "internal/screens/session/route.h"

namespace nadro::screens::session {

namespace gw = hook::gatewayapi;

// Whether a target's named node wins over the multiplexer's focus.
struct FocusIntent {
  std::string URLNode;    // the node id the target named
  std::string TreeFocus;  // the multiplexer's focused node id seen last
  bool PreferURL = false;
  bool operator==(const FocusIntent&) const = default;
};

// What resolution reads of the live snapshot.
struct Snapshot {
  const gw::WorkspaceTree* Tree = nullptr;  // null: no tree yet
  std::string ActiveHost;
  std::string ActiveMux;
  const gw::AgentWatchStatus* Agent = nullptr;  // the watched agent's status, if any
};

struct surface {
  std::string View;  // "chat" or "term"
  bool CanChat = false;
  bool ShowsTerm = false;
  std::optional<logic::WorkspaceNodeRef> TermNode;
  std::string SelectedTermNodeID;
  std::optional<logic::WorkspaceNodeRef> FocusedNode;
  FocusIntent Intent;
  std::string Mux, MuxSession, TmuxServer, StreamPane;
  std::string Title;
  std::string Cwd, CwdFull;
  std::string Source, SessionID;
  const gw::AgentWatchStatus* Status = nullptr;
  std::string SessionTitle;
};

// A user-given agent name for (session id, node id), or empty.
using NameFunc = std::function<std::string(const std::string& session, const std::string& node)>;

// Whether the agent source may be shown as a chat.
bool chatCapable(std::string_view source);

// A folder as shown: a leading /Users/<name> or /home/<name> becomes "~".
std::string shortenHome(std::string_view folder);

surface resolve(const Snapshot& lv, const Target& t, const FocusIntent& prev, const logic::TerminalPrefs& prefs,
                const std::string& title, const NameFunc& name);

std::string streamPaneFor(std::string_view mux, const gw::WorkspaceTree& tree,
                          const std::optional<logic::WorkspaceNodeRef>& node, const logic::TerminalPrefs& prefs);

// The compact JSON array naming one terminal attachment.
std::string attachKey(const std::string& tabID, const std::string& host, const surface& sf);

// Whether attach key `to` names the terminal of key `from`, only known
// better: the same host, multiplexer, server and stream mode, with the host
// tab id and a tmux session (read from the tree) each the same or unknown
// (empty) in `from`. An attach made before those were known is a second
// client of the same session once they are.
bool attachKeyFillsIn(const std::string& from, const std::string& to);

}  // namespace nadro::screens::session
