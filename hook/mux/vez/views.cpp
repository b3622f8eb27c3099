#include <algorithm>

#include "base/strconv.h"
#include "base/url/url.h"
#include "hook/mux/vez/vez.h"

namespace hook::mux::vez {

namespace json = base::json;

namespace {

json::Value Str(std::string s) { return json::Value::String(std::move(s)); }

std::string S(const json::Value& v, std::string_view key) {
  const json::Value* x = v.Find(key);
  return x && x->is_string() ? x->string() : "";
}

std::vector<double> Numbers(const json::Value& v, std::string_view key) {
  std::vector<double> out;
  const json::Value* x = v.Find(key);
  if (!x || !x->is_array()) return out;
  for (const json::Value& n : x->array()) {
    if (!n.is_number()) return {};
    out.push_back(n.number());
  }
  return out;
}

const json::Value::Array& Arr(const json::Value& v, std::string_view key) {
  static const json::Value::Array empty;
  const json::Value* x = v.Find(key);
  return x && x->is_array() ? x->array() : empty;
}

std::optional<LayoutNode> Node(const json::Value* v, int depth) {
  if (!v || !v->is_object() || depth > 64) return std::nullopt;
  LayoutNode n;
  n.Rect = Numbers(*v, "rect");
  n.BlockID = S(*v, "block_id");
  if (const json::Value* sp = v->Find("split"); sp && sp->is_object()) {
    LayoutSplit s;
    if (auto b = Node(sp->Find("before"), depth + 1)) s.before.push_back(std::move(*b));
    if (auto a = Node(sp->Find("after"), depth + 1)) s.after.push_back(std::move(*a));
    n.Split = std::move(s);
  }
  return n;
}

std::optional<Rect> AsRect(const std::vector<double>& r) {
  if (r.size() != 4 || !(r[2] > 0) || !(r[3] > 0)) return std::nullopt;
  return Rect{r[0], r[1], r[2], r[3]};
}

void Walk(const LayoutNode& n, std::map<std::string, Rect>& out) {
  if (!n.BlockID.empty())
    if (auto r = AsRect(n.Rect)) out[n.BlockID] = *r;
  if (n.Split) {
    for (const LayoutNode& b : n.Split->before) Walk(b, out);
    for (const LayoutNode& a : n.Split->after) Walk(a, out);
  }
}

json::Value FactParams(const std::string& session, const std::string& block, const char* method) {
  json::Value p = json::Value::MakeObject();
  p.Set("session_id", Str(session));
  p.Set("block_id", Str(block));
  p.Set("method", Str(method));
  return p;
}

struct titleReply {
  std::string title;
  static constexpr auto JsonMembers() { return json::Fields("titleReply", json::Field("title", &titleReply::title)); }
};
struct processReply {
  std::optional<Process> foreground;
  static constexpr auto JsonMembers() {
    return json::Fields("processReply", json::Field("foreground", &processReply::foreground));
  }
};
struct pwdReply {
  std::string pwd;
  static constexpr auto JsonMembers() { return json::Fields("pwdReply", json::Field("pwd", &pwdReply::pwd)); }
};

// The facts from the replies of "title", "process" and "pwd"; a failed or
// unreadable reply leaves its fields empty.
PaneFacts ReadFacts(const base::Result<std::string>& title, const base::Result<std::string>& process,
                    const base::Result<std::string>& pwd) {
  PaneFacts f;
  if (titleReply t; title.ok() && !json::Unmarshal(*title, t)) f.Title = t.title;
  if (processReply p; process.ok() && !json::Unmarshal(*process, p) && p.foreground) f.Foreground = *p.foreground;
  std::string dir;
  if (pwdReply w; pwd.ok() && !json::Unmarshal(*pwd, w)) dir = fileURLPath(w.pwd);
  f.Cwd = !f.Foreground.Cwd.empty() ? f.Foreground.Cwd : dir;
  return f;
}

struct viewClient {
  std::string ClientID, Name, ConnectionState;
  int64_t PID = 0;
  std::vector<std::string> SessionIDs;
};

}  // namespace

base::Result<View> parseView(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return base::Error::New("json: cannot unmarshal non-object into Go value of type vez.View");
  View view;
  if (const json::Value* r = v->Find("revision"); r && r->is_number()) view.Revision = static_cast<int64_t>(r->number());
  view.SessionID = S(*v, "session_id");
  view.Label = S(*v, "label");
  view.ActiveWindowID = S(*v, "active_window_id");
  for (const json::Value& w : Arr(*v, "windows")) {
    Window win{S(w, "window_id"), S(w, "label"), S(w, "focused_block_id"), {}};
    for (const json::Value& l : Arr(w, "layers")) {
      Layer layer;
      layer.LayerID = S(l, "layer_id");
      layer.Kind = S(l, "kind");
      layer.Bounds = Numbers(l, "bounds");
      layer.Layout = Node(l.Find("layout"), 0);
      for (const json::Value& b : Arr(l, "blocks"))
        layer.Blocks.push_back({S(b, "block_id"), S(b, "label"), S(b, "creator_name"), S(b, "flavor"), S(b, "owner")});
      win.Layers.push_back(std::move(layer));
    }
    view.Windows.push_back(std::move(win));
  }
  return view;
}

std::map<std::string, Rect> Layer::blockRects() const {
  std::map<std::string, Rect> out;
  if (Layout) Walk(*Layout, out);
  if (auto bounds = AsRect(Bounds))
    for (const Block& b : Blocks) out.emplace(b.BlockID, *bounds);
  return out;
}

std::string Process::Command() const {
  auto base = [](const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
  };
  if (!Script.empty()) return base(Script);
  if (!Argv0.empty()) return Argv0[0] == '-' ? Argv0.substr(1) : Argv0;
  if (!Invoked.empty()) return base(Invoked);
  return Name;
}

std::string fileURLPath(std::string_view text) {
  if (text.substr(0, 7) != "file://") return std::string(text);
  std::string_view rest = text.substr(7);
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest.remove_prefix(slash);
  auto d = base::url::PathUnescape(rest);
  return d.ok() ? *d : std::string(rest);
}

base::Result<std::vector<SessionRef>> Driver::Sessions(const base::Context& ctx, const Location& loc) {
  auto r = call(ctx, loc, "", "session.list", std::nullopt);
  if (!r.ok()) return r.error();
  struct list {
    std::vector<SessionRef> sessions;
    static constexpr auto JsonMembers() { return json::Fields("list", json::Field("sessions", &list::sessions)); }
  } l;
  if (base::Error e = json::Unmarshal(*r, l)) return base::Error::WithCause("vez session.list: " + e.Message(), e);
  return std::move(l.sessions);
}

base::Result<View> Driver::SessionView(const base::Context& ctx, const Location& loc, const std::string& session) {
  if (!ValidSessionID(session)) return base::Errorf("vez: invalid session id {}", base::Quote(session));
  json::Value p = json::Value::MakeObject();
  p.Set("session_id", Str(session));
  auto r = call(ctx, loc, session, "session.view", p);
  if (!r.ok()) return r.error();
  auto v = parseView(*r);
  if (!v.ok()) return base::Error::WithCause("vez session.view: " + v.error().Message(), v.error());
  return v;
}

base::Result<std::string> Driver::SessionLabel(const base::Context& ctx, const Location& loc) {
  auto v = SessionView(ctx, loc, loc.Session);
  if (!v.ok()) return v.error();
  return v->Label;
}

base::Result<std::vector<Pane>> Driver::ListPanes(const base::Context& ctx, const Location& loc) {
  std::vector<std::string> ids;
  if (!loc.Session.empty()) {
    ids.push_back(loc.Session);
  } else {
    auto ss = Sessions(ctx, loc);
    if (!ss.ok()) return ss.error();
    for (const SessionRef& s : *ss) ids.push_back(s.SessionID);
  }
  std::vector<Pane> out;
  for (const std::string& id : ids) {
    auto v = SessionView(ctx, loc, id);
    if (!v.ok()) {
      if (base::Is(v.error(), ErrPaneNotFound)) continue;
      return v.error();
    }
    auto panes = viewPanes(ctx, loc.Socket, *v);
    std::move(panes.begin(), panes.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<Pane> Driver::viewPanes(const base::Context& ctx, const std::string& socket, const View& view) {
  std::vector<Pane> panes;
  for (const Window& w : view.Windows)
    for (const Layer& l : w.Layers) {
      std::map<std::string, Rect> rects;
      bool haveRects = false;
      for (const Block& b : l.Blocks) {
        if (!b.Terminal()) continue;
        if (!haveRects) {
          rects = l.blockRects();
          haveRects = true;
        }
        Pane p;
        static_cast<Location&>(p) = {"vez", view.SessionID, w.WindowID, b.BlockID, socket};
        p.SessionLabel = view.Label;
        p.Focused = w.WindowID == view.ActiveWindowID && b.BlockID == w.FocusedBlockID;
        if (auto it = rects.find(b.BlockID); it != rects.end()) p.RectV = it->second;
        panes.push_back(std::move(p));
      }
    }
  if (panes.empty()) return panes;
  // The facts of every pane go out on the shared connection before the
  // first answer is awaited: one round trip, no thread per pane.
  std::vector<Request> reqs;
  reqs.reserve(panes.size() * 3);
  for (const Pane& p : panes)
    for (const char* m : {"title", "process", "pwd"})
      reqs.push_back({"block.method", FactParams(view.SessionID, p.Location::Pane, m)});
  Location at{"vez", view.SessionID, "", "", socket};
  auto results = callMany(ctx, at, ValidSessionID(view.SessionID) ? view.SessionID : "", reqs);
  for (size_t i = 0; i < panes.size(); i++) {
    PaneFacts f = ReadFacts(results[3 * i], results[3 * i + 1], results[3 * i + 2]);
    panes[i].Title = f.Title;
    panes[i].Cwd = f.Cwd;
    panes[i].Command = f.Foreground.Command();
    panes[i].PID = f.Foreground.PID;
  }
  return panes;
}

PaneFacts Driver::Facts(const base::Context& ctx, const Location& loc) {
  auto s = session(ctx, loc);
  if (!s.ok()) return {};
  std::vector<Request> reqs;
  for (const char* m : {"title", "process", "pwd"}) reqs.push_back({"block.method", FactParams(*s, loc.Pane, m)});
  auto r = callMany(ctx, loc, *s, reqs);
  return ReadFacts(r[0], r[1], r[2]);
}

namespace {

base::Result<std::vector<viewClient>> ParseClients(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v.ok()) return v.error();
  std::vector<viewClient> out;
  for (const json::Value& c : Arr(*v, "clients")) {
    viewClient vc;
    vc.ClientID = S(c, "client_id");
    if (const json::Value* info = c.Find("info")) vc.Name = S(*info, "name");
    if (const json::Value* pr = c.Find("principal"))
      if (const json::Value* pid = pr->Find("pid"); pid && pid->is_number()) vc.PID = static_cast<int64_t>(pid->number());
    vc.ConnectionState = S(c, "connection_state");
    for (const json::Value& s : Arr(c, "session_ids"))
      if (s.is_string()) vc.SessionIDs.push_back(s.string());
    out.push_back(std::move(vc));
  }
  return out;
}

struct answer {
  Location loc;
  bool inUse = false, ok = false;
};

answer ShownBlock(std::string_view payload, const std::string& socket) {
  auto v = json::Parse(payload);
  if (!v.ok()) return {};
  const json::Value* r = v->Find("result");
  if (!r || !r->is_object()) return {};
  std::string sid = S(*r, "session_id"), block = S(*r, "block_id");
  if (!ValidSessionID(sid) || block.empty()) return {};
  const json::Value* inUse = r->Find("in_use");
  return {Location{"vez", sid, S(*r, "window_id"), block, socket}, inUse && inUse->bool_value(), true};
}

}  // namespace

namespace {
// The connected terminal views of this system.
base::Result<std::vector<viewClient>> Views(Driver& d, const base::Context& ctx, const Location& loc) {
  auto r = d.call(ctx, loc, "", "client.list", std::nullopt);
  if (!r.ok()) return r.error();
  auto all = ParseClients(*r);
  if (!all.ok()) return all.error();
  std::vector<viewClient> out;
  for (viewClient& c : *all)
    if (c.Name == "nadro-terminal" && c.ConnectionState == "connected") out.push_back(std::move(c));
  return out;
}

// Each client's own answer, asked of all at once and awaited at most 1 s;
// then, for a client that gave none, the terminal block it owns.
std::vector<answer> ViewBlocks(Driver& d, const base::Context& parent, const Location& loc,
                               const std::vector<viewClient>& clients) {
  std::vector<answer> out(clients.size());
  if (clients.empty()) return out;
  {
    auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(1));
    std::vector<Request> reqs;
    for (const viewClient& c : clients) {
      json::Value p = json::Value::MakeObject();
      p.Set("client_id", Str(c.ClientID));
      p.Set("action", Str("nadro.shown_block"));
      p.Set("origin", Str("api"));
      p.Set("timeout_ms", json::Value::Int(750));
      reqs.push_back({"client.perform", std::move(p)});
    }
    auto results = d.callMany(ctx, loc, "", reqs);
    cancel();
    for (size_t i = 0; i < clients.size(); i++)
      if (results[i].ok()) out[i] = ShownBlock(*results[i], loc.Socket);
  }
  for (size_t i = 0; i < clients.size(); i++) {
    if (out[i].ok) continue;
    for (const std::string& sid : clients[i].SessionIDs) {
      auto v = d.SessionView(parent, loc, sid);
      if (!v.ok()) continue;
      for (const Window& w : v->Windows)
        for (const Layer& l : w.Layers)
          for (const Block& b : l.Blocks)
            if (!out[i].ok && b.Terminal() && b.Owner == clients[i].ClientID)
              out[i] = {Location{"vez", v->SessionID, w.WindowID, b.BlockID, loc.Socket}, true, true};
      if (out[i].ok) break;
    }
  }
  return out;
}
}  // namespace

std::pair<Location, bool> Driver::ShownPane(const base::Context& ctx, const Location& loc) {
  auto clients = Views(*this, ctx, loc);
  if (!clients.ok()) return {{}, false};
  auto answers = ViewBlocks(*this, ctx, loc, *clients);
  for (size_t i = answers.size(); i-- > 0;)
    if (answers[i].ok && answers[i].inUse) return {answers[i].loc, true};
  for (size_t i = answers.size(); i-- > 0;)
    if (answers[i].ok) return {answers[i].loc, true};
  return {{}, false};
}

std::pair<Location, bool> Driver::ClientPane(const base::Context& ctx, const Location& loc, int64_t pid) {
  auto clients = Views(*this, ctx, loc);
  if (!clients.ok()) return {{}, false};
  for (const viewClient& c : *clients) {
    if (c.PID != pid) continue;
    auto a = ViewBlocks(*this, ctx, loc, {c});
    if (a[0].ok) return {a[0].loc, true};
  }
  return {{}, false};
}

}  // namespace hook::mux::vez
