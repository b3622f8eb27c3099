/*
 * Builds the spaces, tabs and panes of a location from one of two sources: the running window,
 * asked over its Unix socket, or the layout document kept by the server. readLayout chooses
 * between them, and the listings, the client pane and the workspace trees are built on its result.
 * The window is tried only for the default server, and a failure there falls through to the
 * document. Reading the document can also write: when no window accepts a connection, finished
 * terminals are pruned and a selection that no pane shows is moved.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/path/path.h"
#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

// An unset variable and an empty one look the same to callers, which test only for empty.
std::string EnvOf(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

std::string Home() { return EnvOf("HOME"); }

Value Flag(const char* key) {
  Value v = Value::MakeObject();
  v.Set(key, Value::Bool(true));
  return v;
}

// A connected Unix socket with one deadline over the exchange.
base::Result<std::unique_ptr<Conn>> DialWindow(const base::Context& ctx, const std::string& path) {
  // Failures here carry ErrMultiplexerUnavailable as their cause, so callers can test for it with
  // base::Is whatever the text says.
  auto fail = [&](const std::string& why) {
    return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": Herdr is not open: " + why,
                                  ErrMultiplexerUnavailable);
  };
  if (base::Error e = ctx.Err()) return fail(e.Message());
  // Zeroed, so the path copied below is followed by its terminating NUL.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte for that NUL: with the 108 bytes of sun_path on Linux, the longest path
  // accepted is 107.
  if (path.size() >= sizeof addr.sun_path) return fail("dial unix " + path + ": invalid argument");
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  auto deadline = limit;
  // The caller's deadline can only shorten the 6 s, not extend them.
  if (auto d = ctx.Deadline(); d && *d <= limit) deadline = *d;
  auto c = std::make_unique<Conn>(fd, deadline);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("dial unix " + path + ": connect: " + std::strerror(errno));
  // The window is another program of the same user; anyone else's socket is
  // not the window.
  ucred cred{};
  // The kernel supplies these credentials, so the check doesn't rest on anything the peer sends.
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return fail(fmt::format("socket {} is served by uid {}, not {}", path, cred.uid, ::getuid()));
  return c;
}

// The ls types mirror the window's reply to "ls": spaces hold tabs, and tabs hold terminals.
// windowLayout copies them into the layout types that the document path fills too.
struct lsTerminal {
  std::string terminal, pane;
  static constexpr auto JsonMembers() {
    return base::json::Fields("lsTerminal", base::json::Field("terminal", &lsTerminal::terminal),
                              base::json::Field("pane", &lsTerminal::pane));
  }
};
struct lsTab {
  std::string id, name;
  bool active = false, settled = false;
  std::vector<lsTerminal> terminals;
  static constexpr auto JsonMembers() {
    return base::json::Fields("lsTab", base::json::Field("id", &lsTab::id), base::json::Field("name", &lsTab::name),
                              base::json::Field("active", &lsTab::active), base::json::Field("settled", &lsTab::settled),
                              base::json::Field("terminals", &lsTab::terminals));
  }
};
struct lsSpace {
  std::string id, name;
  bool active = false;
  std::vector<lsTab> tabs;
  static constexpr auto JsonMembers() {
    return base::json::Fields("lsSpace", base::json::Field("id", &lsSpace::id), base::json::Field("name", &lsSpace::name),
                              base::json::Field("active", &lsSpace::active), base::json::Field("tabs", &lsSpace::tabs));
  }
};
struct lsReply {
  std::vector<lsSpace> spaces;
  static constexpr auto JsonMembers() { return base::json::Fields("lsReply", base::json::Field("spaces", &lsReply::spaces)); }
};

// Walks the tree depth first, a node before its children, so panes come out in document order and
// the nesting of rows is flattened away. Panes start unfocused; documentLayout sets the focus
// later from the stored selection.
void NodePanes(const appNode& n, std::vector<layoutPane>& out) {
  if (n.Content && !n.Content->Terminal.empty()) out.push_back({n.ID, n.Content->Terminal, false});
  for (const appNode& c : n.Children) NodePanes(c, out);
}

}  // namespace

// The first variable that is set decides. HERDR_APP_HOME=/a gives /a/herdr-app.sock,
// XDG_CONFIG_HOME=/x gives /x/herdr-app/herdr-app.sock, and HOME=/u alone gives
// /u/.config/herdr-app/herdr-app.sock. With none of them the result is empty, which callers take
// as having no window socket.
std::string defaultWindowSocket() {
  std::string dir = EnvOf("HERDR_APP_HOME");
  if (dir.empty()) {
    std::string cfg = EnvOf("XDG_CONFIG_HOME");
    if (cfg.empty()) {
      std::string home = Home();
      if (home.empty()) return "";
      cfg = base::path::Join(std::vector<std::string>{home, ".config"});
    }
    dir = base::path::Join(std::vector<std::string>{cfg, "herdr-app"});
  }
  return base::path::Join(std::vector<std::string>{dir, "herdr-app.sock"});
}

// A variable rather than a direct call, so the lookup can be replaced. It is asked again for every
// call, so a change takes effect at once.
std::function<std::string()> windowSocket = defaultWindowSocket;

// One connection carries one exchange: a JSON line out, a line back. The reply comes back as raw
// text, and apart from an "error" member its content is left for the caller to parse.
base::Result<std::string> windowCall(const base::Context& ctx, const Value& req) {
  std::string path = windowSocket();
  if (path.empty())
    return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": Herdr window socket unresolved",
                                  ErrMultiplexerUnavailable);
  auto conn = DialWindow(ctx, path);
  if (!conn.ok()) return conn.error();
  auto text = base::json::Marshal(req);
  if (!text.ok()) return text.error();
  if (base::Error e = (*conn)->Write(*text + "\n")) return base::Wrap(e, "write Herdr command");
  BufReader r([&](char* b, size_t n) { return (*conn)->Read(b, n); });
  std::string line;
  base::Error re = r.ReadLine(line);
  // A reply without its newline still counts when the read ended by EOF or a timeout: {"a":1}
  // followed by a close is returned. A close with nothing before it is an error, and so is any
  // other read failure, even after some text.
  if (re && (line.empty() || !(re == ErrEOF || re.Message().find("timeout") != std::string::npos)))
    return base::Wrap(re, "read Herdr reply");
  struct errReply {
    std::string error;
    static constexpr auto JsonMembers() { return base::json::Fields("errReply", base::json::Field("error", &errReply::error)); }
  } er;
  // Text that isn't JSON passes through here without an error; a caller that needs the structure
  // finds out when it parses.
  if (!base::json::Unmarshal(line, er) && !er.error.empty()) return base::Errorf("herdr-app: {}", er.error);
  return line;
}

base::Error windowDo(const base::Context& ctx, const std::string& action, const Value& args) {
  // Comes before the call, so an action that the window refuses is marked as well.
  markAsked(ctx);
  Value req = Value::MakeObject();
  req.Set("do", Value::String(action));
  req.Set("args", args);
  auto r = windowCall(ctx, req);
  return r.ok() ? base::Error() : r.error();
}

// Compares names only and opens no connection, so true doesn't mean that a window is running. A
// named session is refused at once; otherwise the socket must be empty or equal to the default
// path.
bool windowServes(const Location& loc) {
  if (!loc.Session.empty()) return false;
  std::string def = SocketPath("");
  return (loc.Socket.empty() ? def : loc.Socket) == def;
}

// Stricter than windowServes: a window of the same user must accept a connection now. Nothing is
// sent, and the connection is dropped at once.
bool windowArranges(const base::Context& ctx, const Location& loc) {
  if (!windowServes(loc)) return false;
  std::string path = windowSocket();
  if (path.empty()) return false;
  return DialWindow(ctx, path).ok();
}

base::Result<layout> windowLayout(const base::Context& ctx) {
  auto ls = windowCall(ctx, Flag("ls"));
  if (!ls.ok()) return ls.error();
  lsReply reply;
  if (base::Error e = base::json::Unmarshal(*ls, reply)) return base::Wrap(e, "parse herdr-app ls");
  std::string focused;
  // The status only adds which pane has the focus. If it fails, the layout is still returned, with
  // the active flags from "ls".
  if (auto st = windowCall(ctx, Flag("status")); st.ok()) {
    struct status {
      std::string focused_pane;
      static constexpr auto JsonMembers() { return base::json::Fields("status", base::json::Field("focused_pane", &status::focused_pane)); }
    } s;
    if (!base::json::Unmarshal(*st, s)) focused = s.focused_pane;
  }
  layout out;
  for (const lsSpace& sp : reply.spaces) {
    layoutSpace ls2{sp.id, sp.name, sp.active, {}};
    for (const lsTab& t : sp.tabs) {
      layoutTab lt{t.id, t.name, t.active, t.settled, {}};
      for (const lsTerminal& p : t.terminals) lt.Panes.push_back({p.pane, p.terminal, p.pane == focused});
      ls2.Tabs.push_back(std::move(lt));
    }
    out.push_back(std::move(ls2));
  }
  return out;
}

// Takes finished terminals out of the stored layout, then the tabs and spaces which that leaves
// empty. With t6 finished, a space holding tab T with t6 and tab U with t1 loses T and keeps U. An
// empty set returns before the document is touched.
base::Error pruneFinished(const base::Context& ctx, const std::string& socket, const std::set<std::string>& finished) {
  if (finished.empty()) return {};
  std::vector<docTabTerms> before;
  // Filled only when an edit changed something, which is what decides below whether the selection
  // is looked at again.
  std::optional<std::set<std::string>> kept;
  base::Error e = editDocument(ctx, socket, [&](Value& doc) -> base::Error {
    // Both results are set afresh on each run of the callback, so nothing from an earlier run
    // stays in them.
    before = docOrder(doc);
    kept.reset();
    bool changed = false;
    Value* spaces = doc.Find("spaces");
    if (!spaces || !spaces->is_array()) return errLayoutUnchanged;
    std::vector<std::string> emptied;
    for (Value& sp : spaces->array()) {
      // Spaces with a slash in their id are left as they are; Spaces and tree leave them out of
      // their results too.
      if (!sp.is_object() || docString(sp, "id").find('/') != std::string::npos) continue;
      Value* tabs = sp.Find("tabs");
      if (!tabs || !tabs->is_array()) continue;
      // Ids are collected and removed after the loop, because erasing from the array while walking
      // it would invalidate the iteration.
      std::vector<std::string> dropTabs;
      bool spaceChanged = false;
      for (Value& tab : tabs->array()) {
        if (!tab.is_object()) continue;
        Value* root = tab.Find("root");
        if (!root || !root->is_object()) continue;
        bool dropped = false;
        for (const std::string& t : docTerminals(*root, {}))
          if (finished.contains(t) && docDropTerminal(*root, t)) dropped = true;
        if (!dropped) continue;
        spaceChanged = changed = true;
        // Reached only by tabs that lost a terminal in this run, so a tab that was already empty
        // stays.
        if (docBlocks(*root) == 0) dropTabs.push_back(docString(tab, "id"));
      }
      for (const std::string& id : dropTabs) docRemoveByID(sp, "tabs", id);
      const Value* left = sp.Find("tabs");
      // The same holds for spaces: one that had no tabs before this run isn't removed.
      if (spaceChanged && (!left || !left->is_array() || left->array().empty())) emptied.push_back(docString(sp, "id"));
    }
    for (const std::string& id : emptied) docRemoveByID(doc, "spaces", id);
    if (!changed) return errLayoutUnchanged;
    kept = docKept(doc);
    return {};
  });
  if (e) return e;
  // Gets the order from before the edit as well as what is left, since the new document alone no
  // longer tells where a dropped terminal stood.
  if (kept) reselect(ctx, socket, before, *kept);
  return {};
}

// A server with no document yet gives an empty list, not an error. The value is kept raw at first
// so that an absent or null one is noticed before it is parsed as a layout.
base::Result<std::vector<appSpace>> readDocument(const base::Context& ctx, const std::string& socket) {
  Value p = Value::MakeObject();
  p.Set("name", Value::String("herdr-app"));
  auto r = Call(ctx, socket, "doc.get", p);
  if (!r.ok()) return r.error();
  struct reply {
    base::json::RawMessage value;
    static constexpr auto JsonMembers() { return base::json::Fields("reply", base::json::Field("value", &reply::value)); }
  } got;
  if (base::Error e = base::json::Unmarshal(*r, got)) return base::Wrap(e, "parse hc doc");
  if (got.value.empty() || got.value.bytes == "null") return std::vector<appSpace>{};
  appDocument doc;
  if (base::Error e = base::json::Unmarshal(got.value.bytes, doc)) return base::Wrap(e, "parse Herdr layout");
  return doc.Spaces;
}

// Gives the last part of a path, with trailing slashes ignored on both arguments: "/h/proj//"
// gives "proj", and "/h/" with home "/h" gives "~".
std::string folderName(std::string_view folder, std::string_view home) {
  if (folder.empty()) return "~";
  auto strip = [](std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  std::string_view f = strip(folder);
  // Tested before the root case, so with "/" as home the folder "/" gives "~"; with no home it
  // gives "/".
  if (!home.empty() && strip(home) == f) return "~";
  if (f.empty()) return "/";
  size_t slash = f.rfind('/');
  return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

layout documentSpaces(const std::vector<appSpace>& spaces, const std::string& home,
                      const std::map<std::string, record>& records) {
  layout out;
  for (const appSpace& sp : spaces) {
    layoutSpace ls{sp.ID, sp.Name, false, {}};
    int pos = 0;
    for (const appTab& t : sp.Tabs) {
      // The number is the tab's place among all tabs of the space, named ones included: an unnamed
      // tab after a named one is "2".
      layoutTab lt{t.ID, t.Name.empty() ? std::to_string(pos + 1) : t.Name, false, false, {}};
      pos++;
      NodePanes(t.Root, lt.Panes);
      ls.Tabs.push_back(std::move(lt));
    }
    if (ls.Name.empty()) {
      std::string folder = sp.Folder;
      // Only the first pane of the first tab that has panes is asked. The folder of its foreground
      // process wins over the terminal's own, and the space's stored folder remains when the
      // terminal has no record.
      for (const layoutTab& t : ls.Tabs) {
        if (t.Panes.empty()) continue;
        if (auto it = records.find(t.Panes[0].Terminal); it != records.end()) {
          folder = it->second.Cwd;
          if (it->second.Foreground && !it->second.Foreground->Cwd.empty()) folder = it->second.Foreground->Cwd;
        }
        break;
      }
      ls.Name = folderName(folder, home);
    }
    out.push_back(std::move(ls));
  }
  return out;
}

base::Result<layout> Driver::documentLayout(const base::Context& ctx, const Location& loc, std::string* listed) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  std::map<std::string, record> records;
  std::set<std::string> finished;
  Value all = Value::MakeObject();
  all.Set("all", Value::Bool(true));
  // A failed list isn't fatal: records and finished stay empty, so nothing is pruned and names
  // come from the stored folders.
  if (auto r = Call(ctx, *sock, "terminal.list", all); r.ok()) {
    if (listed) *listed = *r;
    struct list {
      std::vector<record> terminals;
      static constexpr auto JsonMembers() { return base::json::Fields("list", base::json::Field("terminals", &list::terminals)); }
    } l;
    if (!base::json::Unmarshal(*r, l)) {
      for (record& rec : l.terminals) {
        // Must run before the next line moves the record away.
        if (rec.State == "finished" && rec.Address.find('/') == std::string::npos) finished.insert(rec.Address);
        records[rec.Address] = std::move(rec);
      }
    }
  }
  bool arranged = windowArranges(ctx, loc);
  // While a window accepts connections the document is only read: no pruning here and no new
  // selection below. A failed prune is ignored, and the document is read as it stands.
  if (!arranged) (void)pruneFinished(ctx, *sock, finished);
  auto spaces = readDocument(ctx, *sock);
  if (!spaces.ok()) return spaces.error();
  layout lay = documentSpaces(*spaces, Home(), records);
  auto [sel, found] = readSelection(ctx, *sock);
  if (!found) return lay;
  auto shows = [&](const std::string& t) {
    for (auto& s : lay)
      for (auto& tab : s.Tabs)
        for (auto& p : tab.Panes)
          if (p.Terminal == t) return true;
    return false;
  };
  if (!shows(sel) && !arranged) {
    for (auto& s : lay) {
      bool done = false;
      for (auto& tab : s.Tabs) {
        if (tab.Panes.empty()) continue;
        Value v = Value::MakeObject();
        v.Set("terminal", Value::String(tab.Panes[0].Terminal));
        // sel changes only once the write has succeeded. After a failed write it still names a
        // terminal that no pane shows, so the layout comes back with nothing focused.
        if (!writeDoc(ctx, *sock, "nadro-hook.selection", v)) sel = tab.Panes[0].Terminal;
        done = true;
        break;
      }
      if (done) break;
    }
  }
  // Stops at the first match, so one pane at most gets the focus, along with its tab and space.
  for (auto& s : lay)
    for (auto& tab : s.Tabs)
      for (auto& p : tab.Panes)
        if (p.Terminal == sel) {
          s.Focused = tab.Focused = p.Focused = true;
          return lay;
        }
  return lay;
}

base::Result<layout> Driver::readLayout(const base::Context& ctx, const Location& loc, std::string* listed) {
  // tree takes an empty string to mean that it must fetch the terminals itself, so old text
  // mustn't survive here.
  if (listed) listed->clear();
  if (windowServes(loc)) {
    if (auto w = windowLayout(ctx); w.ok()) return w;
  }
  return documentLayout(ctx, loc, listed);
}

base::Result<std::vector<Pane>> Driver::ListPanes(const base::Context& ctx, const Location& loc) {
  auto panes = terminals(ctx, loc);
  if (!panes.ok()) return panes.error();
  // Labels are an extra: without a layout the panes are still returned, just unlabelled.
  if (auto lay = readLayout(ctx, loc); lay.ok()) {
    std::map<std::string, std::string> label;
    for (auto& s : *lay)
      for (auto& t : s.Tabs)
        for (auto& p : t.Panes) label[p.Terminal] = s.Name;
    // Pane derives from Location, and inside it the name Pane means the class itself, so the field
    // has to be written Location::Pane.
    for (Pane& p : *panes)
      if (auto it = label.find(p.Location::Pane); it != label.end()) p.SessionLabel = it->second;
  }
  return panes;
}

// Picks the focused pane of the focused tab, or that tab's first pane when none has the focus. The
// flag is false when there is no layout or no focused tab with panes.
std::pair<Location, bool> Driver::ClientPane(const base::Context& ctx, const Location& loc, int64_t) {
  auto lay = readLayout(ctx, loc);
  if (!lay.ok()) return {{}, false};
  for (auto& s : *lay) {
    if (!s.Focused) continue;
    for (auto& t : s.Tabs) {
      if (!t.Focused || t.Panes.empty()) continue;
      const layoutPane* pick = &t.Panes[0];
      for (auto& p : t.Panes)
        if (p.Focused) {
          pick = &p;
          break;
        }
      return {Location{"hc", loc.Session, "", pick->Terminal, loc.Socket}, true};
    }
  }
  return {{}, false};
}

base::Result<std::vector<WorkspaceGroup>> Driver::Spaces(const base::Context& ctx, const Location& loc) {
  auto lay = readLayout(ctx, loc);
  if (!lay.ok()) return lay.error();
  std::vector<WorkspaceGroup> out;
  for (auto& s : *lay)
    if (s.ID.find('/') == std::string::npos) out.push_back(WorkspaceGroup{s.ID, s.Name, s.Focused, {}});
  return out;
}

base::Result<WorkspaceTree> Driver::Workspaces(const base::Context& ctx, const Location& loc) { return tree(ctx, loc, false); }
base::Result<WorkspaceTree> Driver::SidebarWorkspaces(const base::Context& ctx, const Location& loc) {
  return tree(ctx, loc, true);
}

// Joins the layout, which gives the order, with the live terminals, which give the panes. For the
// sidebar, terminals that the layout doesn't show are hung below their parent.
base::Result<WorkspaceTree> Driver::tree(const base::Context& ctx, const Location& loc, bool sidebar) {
  std::string listed;
  auto lay = readLayout(ctx, loc, &listed);
  if (!lay.ok()) return lay.error();
  // The document layout listed every terminal already; the live ones are
  // the panes.
  auto panes = listed.empty() ? terminals(ctx, loc) : parseList(listed, loc.Session, loc.Socket);
  if (!panes.ok()) return panes.error();
  std::map<std::string, Pane> byAddr;
  for (const Pane& p : *panes) byAddr[p.Location::Pane] = p;
  std::map<std::string, std::vector<std::string>> subs;
  if (sidebar) {
    // Counts the panes of settled tabs and of spaces with a slash too, though both are left out
    // below. A child shown there is therefore not repeated under its parent.
    std::set<std::string> shown;
    for (auto& s : *lay)
      for (auto& t : s.Tabs)
        for (auto& p : t.Panes) shown.insert(p.Terminal);
    for (const Pane& p : *panes)
      if (!shown.contains(p.Location::Pane) && !p.Parent.empty()) subs[p.Parent].push_back(p.Location::Pane);
  }
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  WorkspaceTree out;
  for (auto& s : *lay) {
    if (s.ID.find('/') != std::string::npos) continue;
    WorkspaceGroup g{s.ID, s.Name, s.Focused, {}};
    for (auto& t : s.Tabs) {
      if (t.Settled) continue;
      WorkspaceChild c{t.ID, t.Name, t.Focused, false, {}};
      // A std::function because it calls itself. Each pane is followed at once by its children,
      // one level deeper: with t4 under t1 and t5 under t4, the order is t1 at 0, t4 at 1, t5 at
      // 2.
      std::function<void(Pane, int64_t)> add = [&](Pane p, int64_t depth) {
        p.Socket = *sock;
        p.SessionLabel = s.Name;
        p.Depth = depth;
        // Copied first, since p is moved from on the next line.
        std::string addr = p.Location::Pane;
        c.Panes.push_back(std::move(p));
        if (auto it = subs.find(addr); it != subs.end())
          for (const std::string& sub : it->second) add(byAddr[sub], depth + 1);
      };
      for (auto& lp : t.Panes) {
        auto it = byAddr.find(lp.Terminal);
        // A terminal in the layout that isn't listed as a pane is skipped, but its tab stays, even
        // if that leaves it empty.
        if (it == byAddr.end()) continue;
        Pane p = it->second;
        p.Focused = lp.Focused;
        add(std::move(p), 0);
      }
      g.Children.push_back(std::move(c));
    }
    out.Groups.push_back(std::move(g));
  }
  return out;
}

}  // namespace hook::mux::hc
