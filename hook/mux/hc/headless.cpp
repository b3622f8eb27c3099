#include <algorithm>
#include <cstdlib>

#include "base/strconv.h"
#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

bool Bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '-';
}

base::Error NotFound(const std::string& what) {
  return base::Error::WithCause(ErrPaneNotFound.Message() + ": " + what, ErrPaneNotFound);
}

}  // namespace

std::string quoteWord(std::string_view w) {
  if (!w.empty() && std::all_of(w.begin(), w.end(), Bare)) return std::string(w);
  if (w.empty()) return "''";
  std::string out;
  bool open = false;
  for (char c : w) {
    if (c == '\'' || c == '\\') {
      if (open) out += '\'';
      open = false;
      out += '\\';
      out += c;
      continue;
    }
    if (!open) out += '\'';
    open = true;
    out += c;
  }
  if (open) out += '\'';
  return out;
}

base::Result<std::string> commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    for (unsigned char c : w)
      if (c < 0x20 || c == 0x7F) return base::Errorf("hc: command word {} holds a control character", base::Quote(w));
    if (!line.empty()) line += ' ';
    line += quoteWord(w);
  }
  return line;
}

base::Result<std::string> Driver::startTerminal(const base::Context& ctx, const Location& loc, const std::string& space,
                                                const std::string& tab, const std::string& cwd,
                                                const std::vector<std::string>& command) {
  // The whole line is checked before a terminal exists.
  auto line = commandLine(command);
  if (!line.ok()) return line.error();
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  Value labels = Value::MakeObject();
  labels.Set("herdr.space", Value::String(space));
  labels.Set("herdr.tab", Value::String(tab));
  Value p = Value::MakeObject();
  p.Set("keep", Value::Bool(true));
  p.Set("labels", labels);
  if (!cwd.empty()) p.Set("cwd", Value::String(cwd));
  auto res = Call(ctx, *sock, "terminal.run", p);
  if (!res.ok()) return res.error();
  struct run {
    std::string address;
    static constexpr auto JsonMembers() { return base::json::Fields("run", base::json::Field("address", &run::address)); }
  } r;
  if (base::json::Unmarshal(*res, r) || r.address.empty()) return base::Errorf("hc terminal.run answered {}", *res);
  if (!command.empty()) {
    Location at{"hc", loc.Session, "", r.address, loc.Socket};
    std::string typed = *line + "\r";
    if (base::Error e = write(ctx, at, [&typed](Modes) { return typed; })) {
      killTerminals(ctx, loc, {r.address});
      return e;
    }
  }
  return r.address;
}

void Driver::killTerminals(const base::Context& ctx, const Location& loc, const std::vector<std::string>& addresses) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return;
  for (const std::string& a : addresses) {
    Value p = Value::MakeObject();
    p.Set("terminal", Value::String(a));
    (void)Call(ctx, *sock, "terminal.kill", p);
  }
}

std::pair<Pane, bool> Driver::livePane(const base::Context& ctx, const Location& loc, const std::string& terminal) {
  auto panes = terminals(ctx, loc);
  if (!panes.ok()) return {{}, false};
  for (const Pane& p : *panes)
    if (p.Location::Pane == terminal) return {p, true};
  return {{}, false};
}

std::pair<std::string, base::Error> Driver::createHeadless(const base::Context& ctx, const Location& loc,
                                                           const WorkspaceTarget& target, const WorkspaceSpec& want) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return {"", sock.error()};
  std::string cwd = want.Cwd, space = newID("sp"), tab = newID("tb"), kind;
  if (!target.Pane.empty() || !target.Child.empty()) {
    auto lay = documentLayout(ctx, loc);
    if (!lay.ok()) return {"", lay.error()};
    bool found = false;
    for (auto& s : *lay)
      for (auto& t : s.Tabs) {
        bool match = t.ID == target.Child ||
                     (!target.Pane.empty() &&
                      std::any_of(t.Panes.begin(), t.Panes.end(), [&](const layoutPane& p) { return p.Terminal == target.Pane; }));
        if (!match) continue;
        found = true;
        space = s.ID;
        tab = t.ID;
      }
    if (!found) return {"", NotFound("Herdr has no tab for " + target.Child + target.Pane)};
    if (cwd.empty() && !target.Pane.empty()) {
      if (auto [p, ok] = livePane(ctx, loc, target.Pane); ok) cwd = p.Cwd;
    }
    kind = "pane";
  } else if (!target.Group.empty()) {
    kind = "tab";
    space = target.Group;
  } else {
    kind = "workspace";
  }
  if (cwd.empty()) {
    const char* home = std::getenv("HOME");
    cwd = home ? home : "";
  }
  auto addr = startTerminal(ctx, loc, space, tab, cwd, want.Command);
  if (!addr.ok()) return {"", addr.error()};
  base::Error e = editDocument(ctx, *sock, [&](Value& doc) -> base::Error {
    Value content = Value::MakeObject();
    content.Set("terminal", Value::String(*addr));
    Value block = Value::MakeObject();
    block.Set("id", Value::String(newID("pd")));
    block.Set("type", Value::String("block"));
    block.Set("content", content);
    Value root = Value::MakeObject();
    root.Set("id", Value::String(tab));
    root.Set("type", Value::String("row"));
    root.Set("children", Value::MakeArray({block}));
    Value newTab = Value::MakeObject();
    newTab.Set("id", Value::String(tab));
    newTab.Set("name", Value::String(""));
    newTab.Set("root", root);
    if (kind == "tab") {
      newTab.Set("name", Value::String(want.Label));
      if (Value* spaces = doc.Find("spaces"); spaces && spaces->is_array())
        for (Value& sp : spaces->array())
          if (sp.is_object() && docString(sp, "id") == space) {
            docAppend(sp, "tabs", newTab);
            return {};
          }
      return NotFound("Herdr has no space " + space);
    }
    if (kind == "pane") {
      DocTab t = docTab(doc, tab, "");
      if (!t.found()) return NotFound("Herdr has no tab " + tab);
      Value* r = t.tab->Find("root");
      if (r && r->is_object()) docAppend(*r, "children", block);
      else t.tab->Set("root", root);
      return {};
    }
    Value sp = Value::MakeObject();
    sp.Set("id", Value::String(space));
    sp.Set("name", Value::String(want.Label));
    sp.Set("folder", Value::String(cwd));
    sp.Set("tabs", Value::MakeArray({newTab}));
    docAppend(doc, "spaces", sp);
    return {};
  });
  if (e) {
    killTerminals(ctx, loc, {*addr});
    return {"", e};
  }
  return {kind, {}};
}

base::Error Driver::keepHeadless(const base::Context& ctx, const Location& loc, const std::string& terminal,
                                 const std::string& host) {
  Location at = loc;
  at.Pane = terminal;
  auto rec = get(ctx, at);
  if (!rec.ok()) return rec.error();
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  std::string tab = newID("tb");
  auto lay = documentLayout(ctx, loc);
  if (!lay.ok()) return lay.error();
  std::string space;
  bool found = false;
  for (auto& s : *lay)
    for (auto& t : s.Tabs)
      for (auto& p : t.Panes)
        if (p.Terminal == host) {
          space = s.ID;
          found = true;
        }
  if (!found) return NotFound("no Herdr pane shows " + host);
  Value labels = Value::MakeObject();
  labels.Set("herdr.space", Value::String(space));
  labels.Set("herdr.tab", Value::String(tab));
  Value lp = Value::MakeObject();
  lp.Set("terminal", Value::String(terminal));
  lp.Set("labels", labels);
  if (auto r = Call(ctx, *sock, "terminal.label", lp); !r.ok()) return r.error();
  Value kp = Value::MakeObject();
  kp.Set("terminal", Value::String(terminal));
  kp.Set("keep", Value::Bool(true));
  if (auto r = Call(ctx, *sock, "terminal.keep", kp); !r.ok()) return r.error();
  return editDocument(ctx, *sock, [&](Value& doc) -> base::Error {
    DocTab t = docTab(doc, "", host);
    if (!t.found()) return NotFound("no Herdr pane shows " + host);
    Value content = Value::MakeObject();
    content.Set("terminal", Value::String(terminal));
    Value block = Value::MakeObject();
    block.Set("id", Value::String(newID("pd")));
    block.Set("type", Value::String("block"));
    block.Set("content", content);
    Value root = Value::MakeObject();
    root.Set("id", Value::String(tab));
    root.Set("type", Value::String("row"));
    root.Set("children", Value::MakeArray({block}));
    Value newTab = Value::MakeObject();
    newTab.Set("id", Value::String(tab));
    newTab.Set("name", Value::String(rec->Name));
    newTab.Set("root", root);
    docAppend(*t.space, "tabs", newTab);
    return {};
  });
}

namespace {
// Removes the tab by its id, then the space when that left it no tabs.
void DropTab(Value& doc, Value& space, const std::string& tabID) {
  docRemoveByID(space, "tabs", tabID);
  const Value* tabs = space.Find("tabs");
  if (!tabs || !tabs->is_array() || tabs->array().empty()) docRemoveByID(doc, "spaces", docString(space, "id"));
}
}  // namespace

base::Error Driver::closeHeadless(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  std::vector<docTabTerms> before;
  std::set<std::string> kept;
  std::vector<std::string> kill;
  base::Error err = editDocument(ctx, *sock, [&](Value& doc) -> base::Error {
    before = docOrder(doc);
    kill.clear();
    base::Error e = [&]() -> base::Error {
      if (!target.Pane.empty()) {
        DocTab t = docTab(doc, "", target.Pane);
        if (!t.found()) return NotFound("no Herdr pane shows " + target.Pane);
        Value* root = t.tab->Find("root");
        if (root && root->is_object()) docDropTerminal(*root, target.Pane);
        kill = {target.Pane};
        if (!root || !root->is_object() || docBlocks(*root) == 0) DropTab(doc, *t.space, docString(*t.tab, "id"));
        return {};
      }
      if (!target.Child.empty()) {
        DocTab t = docTab(doc, target.Child, "");
        if (!t.found()) return NotFound("Herdr has no tab " + target.Child);
        const Value* root = t.tab->Find("root");
        if (root && root->is_object()) kill = docTerminals(*root, {});
        DropTab(doc, *t.space, target.Child);
        return {};
      }
      if (target.Group.empty()) return base::Error::New("hc: nothing to close");
      if (Value* spaces = doc.Find("spaces"); spaces && spaces->is_array()) {
        for (const Value& sp : spaces->array()) {
          if (!sp.is_object() || docString(sp, "id") != target.Group) continue;
          const Value* tabs = sp.Find("tabs");
          if (!tabs || !tabs->is_array()) continue;
          for (const Value& tab : tabs->array()) {
            const Value* root = tab.is_object() ? tab.Find("root") : nullptr;
            if (root && root->is_object()) kill = docTerminals(*root, std::move(kill));
          }
        }
      }
      if (!docRemoveByID(doc, "spaces", target.Group)) return NotFound("Herdr has no space " + target.Group);
      return {};
    }();
    kept = docKept(doc);
    return e;
  });
  if (err) return err;
  reselect(ctx, *sock, before, kept);
  killTerminals(ctx, loc, kill);
  return {};
}

base::Error Driver::renameHeadless(const base::Context& ctx, const Location& loc, const std::string& name,
                                   const WorkspaceTarget& target) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  return editDocument(ctx, *sock, [&](Value& doc) -> base::Error {
    if (!target.Child.empty()) {
      DocTab t = docTab(doc, target.Child, "");
      if (!t.found()) return NotFound("Herdr has no tab " + target.Child);
      t.tab->Set("name", Value::String(name));
      return {};
    }
    if (target.Group.empty()) return base::Error::New("hc: nothing to rename");
    if (Value* spaces = doc.Find("spaces"); spaces && spaces->is_array()) {
      for (Value& sp : spaces->array()) {
        if (sp.is_object() && docString(sp, "id") == target.Group) {
          sp.Set("name", Value::String(name));
          return {};
        }
      }
    }
    return NotFound("Herdr has no space " + target.Group);
  });
}

base::Error Driver::moveHeadless(const base::Context& ctx, const Location& loc, int64_t index,
                                 const WorkspaceTarget& target) {
  if (index < 0) return base::Errorf("hc: cannot move to index {}", index);
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  return editDocument(ctx, *sock, [&](Value& doc) -> base::Error {
    Value* holder = &doc;
    std::string member = "spaces", id = target.Group;
    if (!target.Child.empty()) {
      DocTab t = docTab(doc, target.Child, "");
      if (!t.found()) return NotFound("Herdr has no tab " + target.Child);
      holder = t.space;
      member = "tabs";
      id = target.Child;
    }
    Value* listV = holder->Find(member);
    Value::Array entries;
    if (listV && listV->is_array())
      for (const Value& e : listV->array())
        if (e.is_object()) entries.push_back(e);
    int64_t pos = -1;
    for (size_t i = 0; i < entries.size(); i++) {
      if (docString(entries[i], "id") == id) {
        pos = static_cast<int64_t>(i);
        break;
      }
    }
    if (pos < 0) return NotFound("Herdr has no " + id);
    int64_t at = std::min<int64_t>(index, static_cast<int64_t>(entries.size()));
    if (pos < at) at--;
    Value moved = entries[static_cast<size_t>(pos)];
    entries.erase(entries.begin() + pos);
    entries.insert(entries.begin() + at, std::move(moved));
    holder->Set(member, Value::MakeArray(std::move(entries)));
    return {};
  });
}

}  // namespace hook::mux::hc
