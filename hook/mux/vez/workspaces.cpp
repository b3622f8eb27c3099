#include <set>

#include "base/strconv.h"
#include "base/unicode.h"
#include "hook/mux/vez/vez.h"

namespace hook::mux::vez {

namespace json = base::json;

namespace {

json::Value Str(std::string s) { return json::Value::String(std::move(s)); }

base::Error InvalidSession(const std::string& s) { return base::Errorf("vez: invalid session id {}", base::Quote(s)); }
base::Error InvalidWindow(const std::string& w) { return base::Errorf("vez: invalid window id {}", base::Quote(w)); }

// "Window " and eight lower-case hexadecimal digits: Vez's label for a
// window nobody named.
bool AutoWindowLabel(std::string_view l) {
  if (l.size() != 15 || l.substr(0, 7) != "Window ") return false;
  for (char c : l.substr(7))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

const std::set<std::string, std::less<>> kWorkspaceEvents = {
    "session_created",      "session_destroyed", "session_moved",        "session_label_changed",
    "session_view_changed", "window_created",    "window_closed",        "window_label_changed",
    "active_window_changed", "block_created",    "block_closed"};
const std::set<std::string, std::less<>> kWorkspaceBlockEvents = {
    "program_status_changed", "program_status_removed", "process_changed", "title_changed", "pwd_changed",
    "child_exited"};

json::Value Layout(const std::string& cwd, const std::vector<std::string>& command) {
  json::Value options = json::Value::MakeObject();
  if (!cwd.empty()) options.Set("cwd", Str(cwd));
  if (!command.empty()) {
    json::Value c = json::Value::MakeArray();
    for (const std::string& a : command) c.Push(Str(a));
    options.Set("command", c);
  }
  json::Value block = json::Value::MakeObject();
  block.Set("flavor", Str(std::string(vezTerminalCreator) + ".shell"));
  block.Set("options", options);
  json::Value l = json::Value::MakeObject();
  l.Set("block", block);
  return l;
}

struct windowResolve {
  struct target {
    std::string session_id, window_id;
    static constexpr auto JsonMembers() {
      return json::Fields("target", json::Field("session_id", &target::session_id),
                          json::Field("window_id", &target::window_id));
    }
  };
  struct result {
    std::string status;
    target tgt;
    static constexpr auto JsonMembers() {
      return json::Fields("result", json::Field("status", &result::status), json::Field("target", &result::tgt));
    }
  };
  std::vector<result> results;
  static constexpr auto JsonMembers() {
    return json::Fields("windowResolve", json::Field("results", &windowResolve::results));
  }
};

}  // namespace

std::string windowDisplayLabel(const std::vector<Pane>& panes, const std::string& label) {
  for (bool focusedOnly : {true, false})
    for (const Pane& p : panes) {
      if (focusedOnly && !p.Focused) continue;
      std::string_view t = base::TrimSpace(p.Title);
      if (!t.empty()) return std::string(t);
      if (!p.Cwd.empty()) {
        std::string_view c = p.Cwd;
        while (c.size() > 1 && c.back() == '/') c.remove_suffix(1);
        size_t s = c.rfind('/');
        return std::string(s == std::string_view::npos || c.size() == 1 ? c : c.substr(s + 1));
      }
    }
  return label;
}

base::Error Driver::sessionCall(const base::Context& ctx, const Location& loc, const std::string& session,
                                json::Value params, const std::string& method) {
  if (!ValidSessionID(session)) return InvalidSession(session);
  params.Set("session_id", Str(session));
  auto r = call(ctx, loc, session, method, params);
  return r.ok() ? base::Error() : r.error();
}

base::Result<WorkspaceTarget> Driver::withGroup(const base::Context& ctx, const Location& loc, WorkspaceTarget t) {
  if (!t.Group.empty() || t.Child.empty()) return t;
  if (!ValidWindowID(t.Child)) return InvalidWindow(t.Child);
  json::Value p = json::Value::MakeObject();
  p.Set("kinds", json::Value::MakeArray({Str("window")}));
  p.Set("queries", json::Value::MakeArray({Str(t.Child)}));
  auto r = call(ctx, loc, "", "target.resolve", p);
  if (!r.ok()) return r.error();
  windowResolve wr;
  if (base::Error e = json::Unmarshal(*r, wr)) return base::Error::WithCause("vez target.resolve: " + e.Message(), e);
  for (const auto& res : wr.results)
    if (res.status == "resolved" && res.tgt.window_id == t.Child && ValidSessionID(res.tgt.session_id)) {
      t.Group = res.tgt.session_id;
      return t;
    }
  return base::Error::WithCause(ErrPaneNotFound.Message() + ": vez window " + t.Child, ErrPaneNotFound);
}

base::Result<std::string> Driver::blockSession(const base::Context& ctx, const Location& loc,
                                               const WorkspaceTarget& t) {
  Location at = loc;
  at.Session = t.Group;
  at.Pane = t.Pane;
  return session(ctx, at);
}

base::Result<WorkspaceTree> Driver::Workspaces(const base::Context& ctx, const Location& loc) {
  auto sessions = Sessions(ctx, loc);
  if (!sessions.ok()) return sessions.error();
  WorkspaceTree tree;
  for (const SessionRef& s : *sessions) {
    auto v = SessionView(ctx, loc, s.SessionID);
    if (!v.ok()) {
      if (base::Is(v.error(), ErrPaneNotFound)) continue;
      return v.error();
    }
    std::vector<Pane> panes = viewPanes(ctx, loc.Socket, *v);
    WorkspaceGroup g{v->SessionID, v->Label, v->SessionID == loc.Session, {}};
    for (const Window& w : v->Windows) {
      WorkspaceChild c;
      c.ID = w.WindowID;
      c.Focused = w.WindowID == v->ActiveWindowID;
      for (const Pane& p : panes) {
        if (p.Window != w.WindowID) continue;
        Pane q = p;
        q.Focused = p.Location::Pane == w.FocusedBlockID;
        c.Panes.push_back(std::move(q));
      }
      if (AutoWindowLabel(w.Label)) {
        c.Label = windowDisplayLabel(c.Panes, w.Label);
        c.AutoLabel = true;
      } else {
        c.Label = w.Label;
      }
      g.Children.push_back(std::move(c));
    }
    tree.Groups.push_back(std::move(g));
  }
  return tree;
}

base::Error Driver::WatchWorkspaces(const base::Context& ctx, const Location& loc, Notifications& changed) {
  std::string socket = Socket(loc);
  if (socket.empty())
    return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": no Vez server socket",
                                  ErrMultiplexerUnavailable);
  auto events = std::make_shared<EventQueue>(64);
  if (base::Error e = sharedClient().Watch(ctx, socket, "", "all", events)) return e;
  while (auto ev = events->Pop()) {
    if (kWorkspaceEvents.count(ev->Type) || (ev->Type == "block_event" && kWorkspaceBlockEvents.count(ev->Name)))
      changed.TryPush(std::monostate{});
  }
  return ctx.Err();
}

void Driver::showInApps(const base::Context& ctx, const Location& loc, const std::string& session, int64_t viewer,
                        const std::string& window) {
  auto r = call(ctx, loc, "", "client.list", std::nullopt);
  if (!r.ok()) return;
  auto v = json::Parse(*r);
  if (!v.ok() || !v->is_object()) return;
  const json::Value* clients = v->Find("clients");
  if (!clients || !clients->is_array()) return;
  json::Value args = json::Value::MakeObject();
  args.Set("session_id", Str(session));
  if (!window.empty()) args.Set("window_id", Str(window));
  for (const json::Value& c : clients->array()) {
    auto str = [](const json::Value* o, std::string_view k) {
      const json::Value* x = o ? o->Find(k) : nullptr;
      return x && x->is_string() ? x->string() : std::string();
    };
    const json::Value* info = c.Find("info");
    std::string kind = str(info, "kind"), name = str(info, "name");
    if (!(kind == "app" || name == "nadro-terminal") || str(&c, "connection_state") != "connected") continue;
    if (viewer > 0) {
      const json::Value* pr = c.Find("principal");
      const json::Value* pid = pr ? pr->Find("pid") : nullptr;
      if (name != "nadro-terminal" || !pid || !pid->is_number() || static_cast<int64_t>(pid->number()) != viewer)
        continue;
    }
    json::Value p = json::Value::MakeObject();
    p.Set("client_id", Str(str(&c, "client_id")));
    p.Set("action", Str("session.select"));
    p.Set("args", args);
    p.Set("origin", Str("api"));
    p.Set("timeout_ms", json::Value::Int(2500));
    auto [cctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(3));
    (void)call(cctx, loc, "", "client.perform", p);
    cancel();
  }
}

base::Error Driver::FocusWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  auto t = withGroup(ctx, loc, target);
  if (!t.ok()) return t.error();
  std::string session;
  if (!t->Pane.empty()) {
    auto s = blockSession(ctx, loc, *t);
    if (!s.ok()) return s.error();
    session = *s;
    json::Value p = json::Value::MakeObject();
    p.Set("block_id", Str(t->Pane));
    if (base::Error e = sessionCall(ctx, loc, session, p, "session.focus_block")) return e;
  } else if (!t->Child.empty()) {
    if (!ValidWindowID(t->Child)) return InvalidWindow(t->Child);
    session = t->Group;
    json::Value p = json::Value::MakeObject();
    p.Set("window_id", Str(t->Child));
    if (base::Error e = sessionCall(ctx, loc, session, p, "session.focus_window")) return e;
  } else {
    if (!ValidSessionID(t->Group)) return InvalidSession(t->Group);
    session = t->Group;
  }
  showInApps(ctx, loc, session, t->Viewer, t->Child);
  return {};
}

base::Error Driver::CloseWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target) {
  auto t = withGroup(ctx, loc, target);
  if (!t.ok()) return t.error();
  json::Value p = json::Value::MakeObject();
  if (!t->Pane.empty()) {
    auto s = blockSession(ctx, loc, *t);
    if (!s.ok()) return s.error();
    p.Set("block_id", Str(t->Pane));
    return sessionCall(ctx, loc, *s, p, "block.close");
  }
  if (t->Child.empty()) return sessionCall(ctx, loc, t->Group, p, "session.destroy");
  if (!ValidWindowID(t->Child)) return InvalidWindow(t->Child);
  p.Set("window_id", Str(t->Child));
  return sessionCall(ctx, loc, t->Group, p, "session.close_window");
}

base::Error Driver::RenameWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                                    const std::string& label) {
  auto t = withGroup(ctx, loc, target);
  if (!t.ok()) return t.error();
  json::Value p = json::Value::MakeObject();
  if (!t->Pane.empty()) {
    auto s = blockSession(ctx, loc, *t);
    if (!s.ok()) return s.error();
    p.Set("block_id", Str(t->Pane));
    p.Set("label", Str(label));
    return sessionCall(ctx, loc, *s, p, "session.set_block_label");
  }
  if (!t->Child.empty()) {
    if (!ValidWindowID(t->Child)) return InvalidWindow(t->Child);
    p.Set("window_id", Str(t->Child));
    p.Set("label", Str(label));
    return sessionCall(ctx, loc, t->Group, p, "session.set_window_label");
  }
  p.Set("label", Str(label));
  return sessionCall(ctx, loc, t->Group, p, "session.set_label");
}

base::Error Driver::MoveWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                                  int64_t index) {
  auto t = withGroup(ctx, loc, target);
  if (!t.ok()) return t.error();
  if (index < 0) return base::Errorf("vez: invalid index {}", index);
  json::Value p = json::Value::MakeObject();
  if (!t->Child.empty()) {
    if (!ValidWindowID(t->Child)) return InvalidWindow(t->Child);
    auto v = SessionView(ctx, loc, t->Group);
    if (!v.ok()) return v.error();
    auto n = static_cast<int64_t>(v->Windows.size());
    if (index < n) {
      const std::string& at = v->Windows[static_cast<size_t>(index)].WindowID;
      if (at == t->Child) return {};
      p.Set("window_id", Str(t->Child));
      p.Set("before_window_id", Str(at));
    } else {
      p.Set("window_id", Str(t->Child));
    }
    return sessionCall(ctx, loc, t->Group, p, "session.move_window");
  }
  auto ss = Sessions(ctx, loc);
  if (!ss.ok()) return ss.error();
  auto n = static_cast<int64_t>(ss->size());
  std::optional<std::string> before;
  if (index < n) {
    const std::string& at = (*ss)[static_cast<size_t>(index)].SessionID;
    if (at == t->Group) return {};
    before = at;
  }
  if (!ValidSessionID(t->Group)) return InvalidSession(t->Group);
  p.Set("session_id", Str(t->Group));
  if (before) p.Set("before_session_id", Str(*before));
  auto r = call(ctx, loc, "", "session.move", p);
  return r.ok() ? base::Error() : r.error();
}

std::pair<std::string, base::Error> Driver::CreateWorkspace(const base::Context& ctx, const Location& loc,
                                                            const WorkspaceTarget& target, const WorkspaceSpec& ws) {
  auto t = withGroup(ctx, loc, target);
  if (!t.ok()) return {"", t.error()};
  if (!t->Pane.empty() || !t->Child.empty()) {
    json::Value p = json::Value::MakeObject();
    p.Set("direction", Str(ws.Direction == "down" ? "vertical" : "horizontal"));
    p.Set("side", Str("after"));
    p.Set("focus", json::Value::Bool(true));
    if (ws.Ratio > 0 && ws.Ratio < 1) p.Set("ratio", json::Value::Float(ws.Ratio));
    std::string session, anchor;
    if (!t->Pane.empty()) {
      auto s = blockSession(ctx, loc, *t);
      if (!s.ok()) return {"", s.error()};
      session = *s;
      p.Set("anchor_id", Str(t->Pane));
      anchor = t->Pane;
    } else {
      if (!ValidWindowID(t->Child)) return {"", InvalidWindow(t->Child)};
      p.Set("window_id", Str(t->Child));
      session = t->Group;
      if (auto v = SessionView(ctx, loc, t->Group); v.ok())
        for (const Window& w : v->Windows)
          if (w.WindowID == t->Child) anchor = w.FocusedBlockID;
    }
    std::string cwd = ws.Cwd;
    if (cwd.empty() && !anchor.empty()) cwd = Facts(ctx, Location{"vez", session, loc.Window, anchor, loc.Socket}).Cwd;
    p.Set("layout", Layout(cwd, ws.Command));
    return {"pane", sessionCall(ctx, loc, session, p, "session.new_split")};
  }
  if (!t->Group.empty()) {
    json::Value p = json::Value::MakeObject();
    p.Set("layout", Layout(ws.Cwd, ws.Command));
    p.Set("focus", json::Value::Bool(true));
    if (!ws.Label.empty()) p.Set("window_label", Str(ws.Label));
    return {"tab", sessionCall(ctx, loc, t->Group, p, "session.new_window")};
  }
  json::Value w = json::Value::MakeObject();
  w.Set("layout", Layout(ws.Cwd, ws.Command));
  json::Value p = json::Value::MakeObject();
  p.Set("initial_windows", json::Value::MakeArray({w}));
  if (!ws.Label.empty()) p.Set("label", Str(ws.Label));
  auto r = call(ctx, loc, "", "session.create", p);
  return {"workspace", r.ok() ? base::Error() : r.error()};
}

namespace {
struct statusOwner {
  int64_t PID = 0;
  std::string Name;
  static constexpr auto JsonMembers() {
    return json::Fields("statusOwner", json::Field("pid", &statusOwner::PID), json::Field("name", &statusOwner::Name));
  }
};
struct statusRecord {
  std::string ID, State, Kind, App, EffectiveApp, Msg;
  std::optional<statusOwner> Owner;
  static constexpr auto JsonMembers() {
    return json::Fields("statusRecord", json::Field("id", &statusRecord::ID), json::Field("state", &statusRecord::State),
                        json::Field("kind", &statusRecord::Kind), json::Field("app", &statusRecord::App),
                        json::Field("effective_app", &statusRecord::EffectiveApp),
                        json::Field("msg", &statusRecord::Msg), json::Field("owner", &statusRecord::Owner));
  }
};
struct statusReply {
  std::vector<statusRecord> records;
  static constexpr auto JsonMembers() {
    return json::Fields("statusReply", json::Field("records", &statusReply::records));
  }
};
}  // namespace

std::pair<mux::AgentStatus, bool> Driver::AgentStatus(const base::Context& ctx, const Location& loc) {
  auto r = BlockCall(ctx, loc, "program_status", std::nullopt);
  statusReply sr;
  if (!r.ok() || json::Unmarshal(*r, sr) || sr.records.empty()) return {{}, false};
  Process fg = Facts(ctx, loc).Foreground;
  const statusRecord* kept = nullptr;
  std::string keptState;
  int keptRank = -1;
  for (const statusRecord& rec : sr.records) {
    if (!rec.Owner || fg.PID == 0 || rec.Owner->PID != fg.PID || rec.Owner->Name != fg.Name) continue;
    std::string state = rec.State == "blocked" || rec.State == "working" ? rec.State : "idle";
    int rank = state == "blocked" ? 2 : state == "working" ? 1 : 0;
    if (rank > keptRank) {
      kept = &rec;
      keptState = state;
      keptRank = rank;
    }
  }
  if (!kept) return {{}, false};
  mux::AgentStatus st;
  st.State = keptState;
  st.Kind = keptState == "blocked" ? kept->Kind : "";
  st.App = kept->EffectiveApp.empty() ? kept->App : kept->EffectiveApp;
  st.Message = kept->Msg;
  return {st, true};
}

}  // namespace hook::mux::vez
