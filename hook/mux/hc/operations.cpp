/*
 * Focuses, closes, renames, moves and creates spaces, tabs and panes for a WorkspaceTarget. Each
 * Driver operation asks windowArranges which side to act on: a window takes the change as a
 * windowDo action, otherwise a headless counterpart works on the stored document. Where a pane is
 * named, focus, close and create first ask subAgentHost whether that terminal has no pane of its
 * own and hangs below one that does. In a target the narrowest field wins, Pane before Child
 * before Group. placeAmong and terminalFor are pure helpers that turn an index or a target into a
 * position or a terminal.
 */
#include <fmt/format.h>

#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

base::Error NotFound(const std::string& what) {
  return base::Error::WithCause(ErrPaneNotFound.Message() + ": " + what, ErrPaneNotFound);
}

Value Args(std::initializer_list<std::pair<const char*, Value>> ms) {
  Value o = Value::MakeObject();
  for (auto& [k, v] : ms) o.Set(k, v);
  return o;
}
Value Str(const std::string& s) { return Value::String(s); }

Value Words(const std::vector<std::string>& w) {
  Value a = Value::MakeArray();
  for (auto& s : w) a.Push(Value::String(s));
  return a;
}

int64_t IndexOf(const std::vector<std::string>& v, const std::string& id) {
  auto it = std::find(v.begin(), v.end(), id);
  return it == v.end() ? -1 : it - v.begin();
}

}  // namespace

std::string targetString(const WorkspaceTarget& t) {
  return fmt::format("{{Group:{} Child:{} Pane:{} Viewer:{}}}", t.Group, t.Child, t.Pane, t.Viewer);
}

// index names a gap in the visible list as it stands before the move, and the result is the
// position in all once id has been taken out. With all A,H,B,C, visible A,B,C and A going to 2,
// the gap drops to 1, the next visible neighbour is C, and C sits at 2 in H,B,C, so the order
// becomes H,B,A,C. index must not be negative; MoveWorkspace refuses that before calling.
std::pair<int64_t, bool> placeAmong(const std::vector<std::string>& all, const std::vector<std::string>& visible,
                                    const std::string& id, int64_t index) {
  int64_t j = IndexOf(visible, id);
  if (j < 0) return {0, false};
  index = std::min<int64_t>(index, static_cast<int64_t>(visible.size()));
  // Taking id out shifts every later gap down by one, so gaps 1 and 2 both mean "stay" for an item
  // at 1.
  if (j < index) index--;
  if (index == j) return {IndexOf(all, id), true};
  std::vector<std::string> others, rest;
  for (auto& a : all)
    if (a != id) others.push_back(a);
  for (auto& v : visible)
    if (v != id) rest.push_back(v);
  if (index < static_cast<int64_t>(rest.size())) return {IndexOf(others, rest[static_cast<size_t>(index)]), true};
  // Past the last visible item the place is right behind it, not at the end of all, so hidden
  // items that trail it stay behind.
  if (!rest.empty()) return {IndexOf(others, rest.back()) + 1, true};
  return {IndexOf(all, id), true};
}

// A named pane must be on show itself; its Group and Child are not consulted and there is no
// fallback to them. A Child is looked for in every space, whatever Group says. With Group alone
// the first tab that has panes answers, so empty tabs are passed over.
std::pair<std::string, bool> terminalFor(const layout& lay, const WorkspaceTarget& target) {
  if (!target.Pane.empty()) {
    for (auto& s : lay)
      for (auto& t : s.Tabs)
        for (auto& p : t.Panes)
          if (p.Terminal == target.Pane) return {p.Terminal, true};
    return {"", false};
  }
  for (auto& s : lay) {
    if (target.Child.empty() && s.ID != target.Group) continue;
    for (auto& t : s.Tabs)
      if (!t.Panes.empty() && (target.Child.empty() || t.ID == target.Child)) return {t.Panes[0].Terminal, true};
  }
  return {"", false};
}

base::Result<std::pair<layoutTab, layoutPane>> Driver::node(const base::Context& ctx, const Location& loc,
                                                            const std::string& terminal) {
  auto lay = readLayout(ctx, loc);
  if (!lay.ok()) return lay.error();
  for (auto& s : *lay)
    for (auto& t : s.Tabs)
      for (auto& p : t.Panes)
        if (p.Terminal == terminal) return std::make_pair(t, p);
  return NotFound("no Herdr pane shows " + terminal);
}

// Gives the nearest ancestor that has a pane, for a terminal that has none. If subsub's parent is
// sub, sub's parent is t2 and just t2 is shown, the answer for subsub is t2. A failed read or an
// unknown terminal gives false, so callers carry on as for an ordinary pane.
std::pair<std::string, bool> Driver::subAgentHost(const base::Context& ctx, const Location& loc,
                                                  const std::string& terminal) {
  auto lay = readLayout(ctx, loc);
  if (!lay.ok()) return {"", false};
  std::set<std::string> shown;
  for (auto& s : *lay)
    for (auto& t : s.Tabs)
      for (auto& p : t.Panes) shown.insert(p.Terminal);
  if (shown.contains(terminal)) return {"", false};
  auto panes = terminals(ctx, loc);
  if (!panes.ok()) return {"", false};
  std::map<std::string, std::string> parent;
  for (const Pane& p : *panes) parent[p.Location::Pane] = p.Parent;
  if (!parent.contains(terminal)) return {"", false};
  std::string cur = terminal;
  // The step bound ends the walk when parent links form a loop; a chain without one can't be
  // longer than the map.
  for (size_t step = 0; step < parent.size(); step++) {
    auto it = parent.find(cur);
    std::string up = it == parent.end() ? "" : it->second;
    if (up.empty()) return {"", false};
    if (shown.contains(up)) return {up, true};
    cur = up;
  }
  return {"", false};
}

// Without a window, focusing means storing the terminal in the selection document that
// readSelection reads back.
base::Error Driver::focusHeadless(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  auto lay = documentLayout(ctx, loc);
  if (!lay.ok()) return lay.error();
  auto [term, found] = terminalFor(*lay, target);
  if (!found) return NotFound("no Herdr pane to show for " + targetString(target));
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  return writeDoc(ctx, *sock, "nadro-hook.selection", Args({{"terminal", Str(term)}}));
}

base::Error Driver::FocusWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  bool arranged = windowArranges(ctx, loc);
  if (!target.Pane.empty()) {
    if (auto [host, sub] = subAgentHost(ctx, loc, target.Pane); sub) {
      if (arranged) return windowDo(ctx, "terminal.keep", Args({{"terminal", Str(target.Pane)}, {"place", Str("tab")}}));
      // This has to come before focusHeadless, which finds its target in the document layout and
      // would report a terminal without a tab as not found.
      if (base::Error e = keepHeadless(ctx, loc, target.Pane, host)) return e;
    }
  }
  if (!arranged) return focusHeadless(ctx, loc, target);
  if (!target.Pane.empty()) return windowDo(ctx, "pane.focus", Args({{"terminal", Str(target.Pane)}}));
  if (!target.Child.empty()) return windowDo(ctx, "tab.select", Args({{"id", Str(target.Child)}}));
  if (!target.Group.empty()) return windowDo(ctx, "space.select", Args({{"id", Str(target.Group)}}));
  return base::Error::New("hc: nothing to focus");
}

base::Error Driver::CloseWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  if (!target.Pane.empty()) {
    if (auto [host, sub] = subAgentHost(ctx, loc, target.Pane); sub) {
      auto sock = socketOf(loc);
      if (!sock.ok()) return sock.error();
      // The terminal has no pane or tab to close, so it is killed over the socket, with or without
      // a window.
      auto r = Call(ctx, *sock, "terminal.kill", Args({{"terminal", Str(target.Pane)}}));
      return r.ok() ? base::Error() : r.error();
    }
  }
  if (!windowArranges(ctx, loc)) return closeHeadless(ctx, loc, target);
  if (!target.Pane.empty()) {
    auto n = node(ctx, loc, target.Pane);
    if (!n.ok()) return n.error();
    base::Error e = windowDo(ctx, "pane.close", Args({{"pane", Str(n->second.Node)}}));
    // The refusal is recognised by the word "confirmed" in its text, so this depends on the
    // window's wording. The whole tab is then closed with the confirmation already given.
    if (e && e.Message().find("confirmed") != std::string::npos)
      return windowDo(ctx, "tab.close", Args({{"id", Str(n->first.ID)}, {"confirmed", Value::Bool(true)}}));
    return e;
  }
  if (!target.Child.empty())
    return windowDo(ctx, "tab.close", Args({{"id", Str(target.Child)}, {"confirmed", Value::Bool(true)}}));
  if (!target.Group.empty())
    return windowDo(ctx, "space.close", Args({{"id", Str(target.Group)}, {"confirmed", Value::Bool(true)}}));
  return base::Error::New("hc: nothing to close");
}

base::Error Driver::RenameWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                                    const std::string& name) {
  if (!target.Pane.empty()) return base::Error::New("hc: Herdr panes have no names");
  if (!windowArranges(ctx, loc)) return renameHeadless(ctx, loc, name, target);
  if (!target.Child.empty()) return windowDo(ctx, "tab.rename", Args({{"id", Str(target.Child)}, {"name", Str(name)}}));
  if (!target.Group.empty()) return windowDo(ctx, "space.rename", Args({{"id", Str(target.Group)}, {"name", Str(name)}}));
  return base::Error::New("hc: nothing to rename");
}

base::Error Driver::MoveWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                                  int64_t index) {
  // placeAmong uses the index to subscript a list, so a negative one must stop here.
  if (index < 0) return base::Errorf("hc: invalid index {}", index);
  if (!windowArranges(ctx, loc)) return moveHeadless(ctx, loc, index, target);
  auto lay = readLayout(ctx, loc);
  if (!lay.ok()) return lay.error();
  std::vector<std::string> all, visible;
  std::string action = "space.move", id = target.Group;
  if (!target.Child.empty()) {
    action = "tab.move";
    id = target.Child;
    for (auto& s : *lay) {
      bool holds = std::any_of(s.Tabs.begin(), s.Tabs.end(), [&](const layoutTab& t) { return t.ID == id; });
      if (!holds) continue;
      for (auto& t : s.Tabs) {
        all.push_back(t.ID);
        // Settled tabs count in all but not in visible. The caller's index skips them, and moving
        // a settled tab itself ends in the not-found error below.
        if (!t.Settled) visible.push_back(t.ID);
      }
      break;
    }
  } else {
    for (auto& s : *lay) all.push_back(s.ID);
    visible = all;
  }
  auto [pos, found] = placeAmong(all, visible, id, index);
  if (!found) return NotFound("Herdr has no " + id);
  // The item is already in its place, so no action is sent.
  if (pos == IndexOf(all, id)) return {};
  // The window counts from 1, placeAmong from 0.
  return windowDo(ctx, action, Args({{"id", Str(id)}, {"index", Value::Int(pos + 1)}}));
}

// The returned kind tells what was asked for, and it comes back even when windowDo fails, so
// callers must check the error as well. A Pane or Child leads to a split, a Group alone to a new
// tab, and an empty target to a new space.
std::pair<std::string, base::Error> Driver::CreateWorkspace(const base::Context& ctx, const Location& loc,
                                                            const WorkspaceTarget& target, const WorkspaceSpec& want) {
  WorkspaceTarget t = target;
  if (!t.Pane.empty()) {
    // A sub-agent has no pane to split, so its host's pane stands in for it.
    if (auto [host, sub] = subAgentHost(ctx, loc, t.Pane); sub) t.Pane = host;
  }
  if (!windowArranges(ctx, loc)) return createHeadless(ctx, loc, t, want);
  Value args = Value::MakeObject();
  if (!want.Command.empty()) args.Set("argv", Words(want.Command));
  if (t.Pane.empty() && t.Child.empty()) {
    if (!t.Group.empty()) args.Set("space", Str(t.Group));
    if (!want.Cwd.empty()) args.Set("folder", Str(want.Cwd));
    if (!want.Label.empty()) args.Set("name", Str(want.Label));
    if (!t.Group.empty()) return {"tab", windowDo(ctx, "tab.new", args)};
    return {"workspace", windowDo(ctx, "space.new", args)};
  }
  std::string split;
  if (t.Pane.empty()) {
    auto lay = readLayout(ctx, loc);
    if (!lay.ok()) return {"", lay.error()};
    for (auto& s : *lay)
      for (auto& tab : s.Tabs) {
        if (tab.ID != t.Child || !split.empty()) continue;
        // Takes the tab's focused pane, or its first one when none has the focus.
        for (size_t i = 0; i < tab.Panes.size(); i++)
          if (i == 0 || tab.Panes[i].Focused) {
            split = tab.Panes[i].Node;
            if (tab.Panes[i].Focused) break;
          }
        break;
      }
    if (split.empty()) return {"", NotFound("Herdr tab " + t.Child + " has no pane")};
  } else {
    auto n = node(ctx, loc, t.Pane);
    if (!n.ok()) return {"", n.error()};
    split = n->second.Node;
  }
  args.Set("pane", Str(split));
  // Anything but the exact word "down" splits to the right, "Down" and an empty direction
  // included. Cwd and Label have no part in a split.
  args.Set("direction", Str(want.Direction == "down" ? "down" : "right"));
  return {"pane", windowDo(ctx, "pane.split", args)};
}

}  // namespace hook::mux::hc
