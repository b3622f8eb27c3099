/*
 * Turns a target and the current live snapshot into a surface, the full description of what one
 * frame shows and attaches to. resolve works in a fixed order, since each step reads earlier
 * results: the session and view asked for, the node, the multiplexer, the pane stream, the folder,
 * the final view and the title. The one thing carried between frames is the focus intent, which
 * the caller passes back in as prev. attachKey then reduces a surface to the string identifying
 * its terminal, and attachKeyFillsIn compares two such strings to tell a better-known terminal
 * from a different one.
 */
#include "internal/screens/session/surface.h"

#include <array>
#include <vector>

#include "base/json/json.h"
#include "internal/logic/focus.h"

namespace nadro::screens::session {

namespace {

// Names are matched exactly, in lower case. The size must equal the number of names: a larger one
// would leave empty entries at the end, and chatCapable("") would then be true.
constexpr std::array<std::string_view, 18> kChatSources = {
    "claude", "codex",       "cursor", "grok",  "opencode", "pi",      "omp",   "kimi", "hermes",
    "antigravity", "qoder",  "devin",  "copilot", "amp",    "droid",   "jcode", "omo",  "goose"};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The id a focused node is known by: its pane's, else its tab's.
std::string nodeID(const std::optional<logic::WorkspaceNodeRef>& n) {
  if (!n) return {};
  if (n->Pane) return n->Pane->ID;
  return n->Child ? n->Child->ID : std::string();
}

// Takes the most specific folder known: the pane's, then the tab's, then the group's checkout,
// which counts only for a linked worktree. Empty means that no folder is known.
std::string nodeFolder(const std::optional<logic::WorkspaceNodeRef>& n) {
  if (!n) return {};
  if (n->Pane && !n->Pane->Cwd.empty()) return n->Pane->Cwd;
  if (n->Child && !n->Child->Cwd.empty()) return n->Child->Cwd;
  if (n->Group && n->Group->Worktree && n->Group->Worktree->IsLinkedWorktree) return n->Group->Worktree->CheckoutPath;
  return {};
}

}  // namespace

bool chatCapable(std::string_view source) {
  for (auto s : kChatSources)
    if (s == source) return true;
  return false;
}

std::string shortenHome(std::string_view folder) {
  for (std::string_view prefix : {std::string_view("/Users/"), std::string_view("/home/")}) {
    if (!startsWith(folder, prefix)) continue;
    // In "/home/me/src" the search starts after the prefix and finds the slash that ends "me",
    // leaving "~/src". "/home/me" has no further slash, so the whole rest is the user name and the
    // result is "~".
    size_t end = folder.find('/', prefix.size());
    if (end == prefix.size()) continue;  // "/home//x": no user name
    if (end == std::string_view::npos) end = folder.size();
    return "~" + std::string(folder.substr(end));
  }
  return std::string(folder);
}

std::string streamPaneFor(std::string_view mux, const gw::WorkspaceTree& tree,
                          const std::optional<logic::WorkspaceNodeRef>& node, const logic::TerminalPrefs& prefs) {
  // The multiplexer "hc" streams panes whatever the preferences say; the other three each need
  // their own switch. An empty result means the whole session is attached rather than one pane.
  bool on = mux == "hc" || (mux == "vez" && prefs.VezPaneStreams) || (mux == "tmux" && prefs.TmuxPaneStreams) ||
            (mux == "herdr" && prefs.HerdrPaneStreams);
  std::string_view focus = tree.Capabilities ? std::string_view(tree.Capabilities->PaneFocus) : std::string_view();
  if (std::string p = logic::HerdrStreamPane(mux, on, focus, node); !p.empty()) return p;
  return logic::TmuxStreamTarget(mux, on, node);
}

surface resolve(const Snapshot& lv, const Target& t, const FocusIntent& prev, const logic::TerminalPrefs& prefs,
                const std::string& title, const NameFunc& name) {
  static const gw::WorkspaceTree kEmpty;
  const gw::WorkspaceTree& tree = lv.Tree ? *lv.Tree : kEmpty;
  surface sf;
  sf.Title = title;

  // 1-2: session, source, terminal target.
  bool hasSession = !t.Source.empty() || !t.SessionID.empty();
  // A session named without a source counts as claude's; with neither of them the source stays
  // empty.
  sf.Source = t.Source.empty() && hasSession ? "claude" : t.Source;
  sf.SessionID = t.SessionID;
  sf.ShowsTerm = t.View == kViewTerm || (t.NodeID.empty() && !hasSession);

  // 3-7: the node, the multiplexer's focus and the focus intent.
  std::optional<logic::WorkspaceNodeRef> byID;
  if (!t.NodeID.empty()) byID = logic::FindNodeByID(&tree, t.NodeID);
  // Looked up for the terminal only. For a chat target focusedID is therefore empty, and the
  // stored intent forgets the focus, so coming back to the terminal is not taken for a focus
  // change.
  if (sf.ShowsTerm) sf.FocusedNode = logic::FindFocusedNode(&tree);
  std::string focusedID = nodeID(sf.FocusedNode);
  bool prefer;
  // A focus that moved since the last frame beats the named node; otherwise the same target keeps
  // its earlier decision, and a new target wins if it names a node. With target A and focus B the
  // first frame picks A and the next keeps it; when the focus goes to C, C is picked, and it stays
  // picked on later frames because PreferURL is now false.
  if (!prev.TreeFocus.empty() && !focusedID.empty() && prev.TreeFocus != focusedID) prefer = false;
  else if (t.NodeID == prev.URLNode) prefer = prev.PreferURL;
  else prefer = !t.NodeID.empty();
  sf.Intent = FocusIntent{t.NodeID, focusedID, prefer};
  if (prefer) sf.SelectedTermNodeID = t.NodeID;
  else sf.SelectedTermNodeID = focusedID.empty() ? t.NodeID : focusedID;
  // An id that is no longer in the tree finds nothing, so the focused node and then the target's
  // own node stand in for it.
  if (!sf.SelectedTermNodeID.empty()) sf.TermNode = logic::FindNodeByID(&tree, sf.SelectedTermNodeID);
  if (!sf.TermNode) sf.TermNode = sf.FocusedNode;
  if (!sf.TermNode) sf.TermNode = byID;

  // 8-9: multiplexer, server and session from the pin.
  const std::string& pin = lv.ActiveMux;
  std::string pinKind = logic::MuxKindForPin(pin);
  sf.TmuxServer = logic::TmuxServerForPin(pin);
  // A herdr or tmux pin decides by itself. Another kind of pin counts only if the tree has no kind
  // yet or agrees: "vez:main" on a herdr tree resolves to herdr.
  if (startsWith(pin, "herdr:")) sf.Mux = "herdr";
  else if (pin == "tmux" || !sf.TmuxServer.empty()) sf.Mux = "tmux";
  else if (!pinKind.empty() && pinKind != "herdr" && pinKind != "tmux" && (tree.Kind.empty() || tree.Kind == pinKind))
    sf.Mux = pinKind;
  else sf.Mux = tree.Kind;
  if (sf.Mux.empty()) sf.Mux = "herdr";
  if (sf.Mux == "tmux") {
    // Falls back to the focused node when the selected id names none.
    sf.MuxSession = logic::TmuxAttachSessionForNode(tree, sf.SelectedTermNodeID);
  } else if (startsWith(pin, "herdr:") && pin != "herdr:default") {
    // Six is the length of "herdr:", so "herdr:alpha" gives "alpha".
    sf.MuxSession = pin.substr(6);
  } else if (pinKind == sf.Mux) {
    sf.MuxSession = logic::DriverSessionForPin(pin);
  }

  // 10-11.
  if (!sf.TermNode && sf.Mux == "hc") sf.TermNode = logic::FirstPaneNode(&tree);
  sf.StreamPane = streamPaneFor(sf.Mux, tree, sf.TermNode, prefs);

  // 12: the watched agent, when it is this session.
  if (hasSession && lv.Agent && lv.Agent->Session == t.SessionID && lv.Agent->Source == sf.Source)
    sf.Status = lv.Agent;

  // 13: working folder.
  std::optional<logic::WorkspaceNodeRef> folderNode = sf.TermNode;
  // A chat target may give just a session; its node is then found through the session, for the
  // folder alone, and TermNode stays unset.
  if (!folderNode && !t.SessionID.empty()) folderNode = logic::FindNodeBySession(&tree, t.SessionID);
  std::string nodeDir = nodeFolder(folderNode);
  std::string statusDir = sf.Status ? sf.Status->Cwd : std::string();
  // The terminal trusts its node's folder first and the chat its agent's; each falls back to the
  // other.
  std::string dir = sf.ShowsTerm ? (nodeDir.empty() ? statusDir : nodeDir) : (statusDir.empty() ? nodeDir : statusDir);
  if (dir.empty()) {
    sf.Cwd = lv.ActiveHost;
  } else {
    sf.CwdFull = dir;
    sf.Cwd = shortenHome(dir);
  }

  // 14-15: whether the chat may be offered, and the view.
  const auto& tn = sf.TermNode;
  bool tnSession = tn && !tn->NodeSessionID().empty();
  bool tnAgent = tn && !tn->NodeAgent().empty();
  std::string agent = sf.Source;
  if (!t.NodeID.empty()) sf.CanChat = tnSession || hasSession || tnAgent;
  else sf.CanChat = hasSession;
  // In the terminal the focused node decides instead of the target, so the chat is offered for the
  // agent the user is looking at.
  if (sf.ShowsTerm && sf.FocusedNode) {
    sf.CanChat = tnSession || !sf.FocusedNode->NodeAgent().empty();
    agent = sf.FocusedNode->NodeAgent();
  }
  // An empty agent name is not rejected: a node with an agent, named without a source, can still
  // be shown as a chat.
  if (!agent.empty() && !chatCapable(agent)) sf.CanChat = false;
  sf.View = sf.ShowsTerm || !sf.CanChat ? kViewTerm : kViewChat;

  // 17: the conversation's title.
  if (!t.SessionID.empty()) {
    // A name the user gave comes first, then the watched agent's title, then the title in the
    // tree.
    if (auto n = logic::FindNodeBySession(&tree, t.SessionID); n && name)
      sf.SessionTitle = name(t.SessionID, nodeID(n));
  }
  if (sf.SessionTitle.empty() && sf.Status) sf.SessionTitle = sf.Status->Title;
  if (sf.SessionTitle.empty() && !t.SessionID.empty()) {
    if (auto n = logic::FindNodeBySession(&tree, t.SessionID))
      sf.SessionTitle = n->Pane && !n->Pane->Title.empty() ? n->Pane->Title : n->Child->Title;
  }
  return sf;
}

std::string attachKey(const std::string& tabID, const std::string& host, const surface& sf) {
  // The key records that a pane is streamed, not which one, and for tmux it then leaves the
  // session out as well. Moving between panes thus keeps the same key and the same attachment.
  bool pane = !sf.StreamPane.empty();
  std::vector<std::string> key = {tabID, host, sf.Mux, sf.TmuxServer,
                                  sf.Mux == "tmux" && pane ? std::string() : sf.MuxSession,
                                  pane ? "pane" : ""};
  auto text = base::json::Marshal(key);
  return text.ok() ? *text : std::string();
}

bool attachKeyFillsIn(const std::string& from, const std::string& to) {
  std::vector<std::string> a, b;
  // Unmarshal gives a true value on error, so a key that is empty or malformed, or has other than
  // six parts, fills in nothing. Neither does an identical key.
  if (base::json::Unmarshal(from, a) || base::json::Unmarshal(to, b) || a.size() != 6 || b.size() != 6 || a == b)
    return false;
  // The order must match the order in which attachKey builds its array.
  enum { tab, host, mux, server, session, pane };
  for (int i : {host, mux, server})
    if (a[i] != b[i]) return false;
  if (!a[tab].empty() && a[tab] != b[tab]) return false;
  // Only tmux's session and, with pane streams, its pane come from the tree;
  // the others' come from the pin. A tmux dial made before the tree is a
  // session tmux picked (no session in its key), which the tree's pane
  // stream replaces. Herdr changes its pane flag only for a real mode change.
  const bool treeless = a[mux] == "tmux" && a[session].empty();
  // The stream mode may change only from a tmux key with no session and no pane. For example
  // ["","h","tmux","","",""] is filled in by ["t","h","tmux","","","pane"], but not the other way
  // round.
  if (a[pane] != b[pane]) return treeless && a[pane].empty();
  return a[session] == b[session] || treeless;
}

}  // namespace nadro::screens::session
