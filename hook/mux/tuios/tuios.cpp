#include "hook/mux/tuios/tuios.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/path/path.h"
#include "base/unicode.h"
#include "hook/binpath/binpath.h"
#include "hook/mux/unixconn.h"

namespace hook::mux::tuios {

namespace json = base::json;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

base::Error Unavailable(std::string_view what) {
  return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": " + std::string(what),
                                ErrMultiplexerUnavailable);
}

struct reply {
  json::RawMessage Result;
  std::optional<APIError> Error;
  static constexpr auto JsonMembers() {
    return json::Fields("reply", json::Field("result", &reply::Result), json::Field("error", &reply::Error));
  }
};

struct helloResult {
  std::string daemon_version;
  static constexpr auto JsonMembers() {
    return json::Fields("helloResult", json::Field("daemon_version", &helloResult::daemon_version));
  }
};
struct windowResult {
  std::string window_id;
  static constexpr auto JsonMembers() {
    return json::Fields("windowResult", json::Field("window_id", &windowResult::window_id));
  }
};
struct captureResult {
  std::string content;
  static constexpr auto JsonMembers() {
    return json::Fields("captureResult", json::Field("content", &captureResult::content));
  }
};
struct listedWindow {
  std::string window_id;
  int64_t index = 0;
  std::string title, display_name, cwd;
  bool focused = false;
  std::string foreground_cmd, session;
  static constexpr auto JsonMembers() {
    return json::Fields("listedWindow", json::Field("window_id", &listedWindow::window_id),
                        json::Field("index", &listedWindow::index), json::Field("title", &listedWindow::title),
                        json::Field("display_name", &listedWindow::display_name),
                        json::Field("cwd", &listedWindow::cwd), json::Field("focused", &listedWindow::focused),
                        json::Field("foreground_cmd", &listedWindow::foreground_cmd),
                        json::Field("session", &listedWindow::session));
  }
};
struct listResult {
  std::vector<listedWindow> windows;
  static constexpr auto JsonMembers() {
    return json::Fields("listResult", json::Field("windows", &listResult::windows));
  }
};

// Options of the tuios command that take a value.
constexpr std::string_view kAttachValueOptions[] = {
    "--border-style",           "--cpuprofile",          "--cwd",
    "--dockbar-position",       "--pprof",               "--scrollback-lines",
    "--theme",                  "--window-button-position", "--window-button-style",
    "--window-title-position",  "--zoom-max-width"};

const std::map<std::string, std::string, std::less<>> kKeyChars = {{",", "Comma"}};

json::Value Str(std::string s) { return json::Value::String(std::move(s)); }

}  // namespace

std::string APIError::Text() const { return "tuios " + Code + ": " + Message; }

base::Error apiError(APIError e) {
  std::string text = e.Text();
  bool gone = e.Code == "no_windows" || e.Code == "pty_not_found" || e.Code == "window_not_found" ||
              e.Code == "session_not_found";
  return base::Error::WithPayload(std::move(e), std::move(text), gone ? ErrPaneNotFound : base::Error());
}

base::Result<std::string> Call(const base::Context& parent, const std::string& socket, const std::string& verb,
                               const json::Value& params) {
  if (socket.empty()) return Unavailable("tuios socket unknown");
  base::Context ctx = parent;
  base::CancelFunc cancel = [] {};
  if (!parent.Deadline()) std::tie(ctx, cancel) = base::WithTimeout(parent, std::chrono::seconds(3));
  struct Release {
    base::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};
  std::optional<UnixConn::time_point> deadline;
  if (auto d = ctx.Deadline()) {
    auto left = *d - base::RealClock().Now();
    deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
  }
  auto conn = UnixConn::Dial(ctx, socket, deadline);
  if (!conn.ok()) return Unavailable(conn.error().Message());
  UnixConn& c = **conn;

  json::Value req = json::Value::MakeObject();
  req.Set("id", json::Value::Int(1));
  req.Set("verb", Str(verb));
  req.Set("params", params.is_object() ? params : json::Value::MakeObject());
  auto line = json::Marshal(req);
  if (!line.ok()) return line.error();
  *line += '\n';
  if (base::Error e = c.Write(*line)) return e;

  std::string in;
  base::Error rerr;
  std::string buf(64 << 10, '\0');
  for (;;) {
    auto n = c.Read(buf.data(), buf.size());
    if (!n.ok()) {
      rerr = n.error();
      break;
    }
    std::string_view got(buf.data(), *n);
    size_t nl = got.find('\n');
    if (nl != std::string_view::npos) got = got.substr(0, nl + 1);
    if (in.size() + got.size() > kMaxReplyLine) {
      rerr = base::Errorf("reply line over {} bytes", kMaxReplyLine);
      break;
    }
    in.append(got);
    if (nl != std::string_view::npos) break;
  }
  if (rerr && in.empty()) return Unavailable("tuios daemon closed the connection (older than the JSON protocol?)");
  reply r;
  if (base::Error e = json::Unmarshal(in, r)) return base::Error::WithCause("tuios " + verb + ": " + e.Message(), e);
  if (r.Error) return apiError(std::move(*r.Error));
  if (!r.Result.empty()) return std::move(r.Result.bytes);
  return base::Error::New("tuios " + verb + ": empty response");
}

std::vector<std::string> socketCandidates(std::string_view runtimeDir, std::string_view goos, uid_t uid) {
  std::vector<std::string> out;
  if (goos == "windows") return out;
  std::vector<std::string> dirs;
  if (!runtimeDir.empty()) dirs.push_back(base::path::Join(runtimeDir, "tuios"));
  if (goos == "linux") dirs.push_back(base::path::Join("/run/user", std::to_string(uid), "tuios"));
  dirs.push_back(base::path::Join("/tmp", "tuios-" + std::to_string(uid)));
  for (const std::string& d : dirs) {
    std::string c = base::path::Join(d, "tuios.sock");
    if (!out.empty() && c == out.front()) continue;
    out.push_back(c);
  }
  return out;
}

namespace {
// The first candidate that is our socket in a folder only we may write to;
// a shared folder such as /tmp could hold another user's socket there.
std::string FirstOwnSocket(const std::vector<std::string>& cands) {
  for (const std::string& c : cands)
    if (OwnSocket(c)) return c;
  return "";
}
}  // namespace

std::string DefaultSocketPath() {
  auto cands = socketCandidates(Env("XDG_RUNTIME_DIR"), "linux", ::getuid());
  if (std::string s = FirstOwnSocket(cands); !s.empty()) return s;
  return cands.empty() ? "" : cands.front();
}

base::Result<std::string> Driver::call(const base::Context& ctx, const Location& loc, const std::string& verb,
                                       json::Value params) {
  std::string socket = loc.Socket.empty() ? DefaultSocketPath() : loc.Socket;
  if (Call) return Call(ctx, socket, verb, params);
  return tuios::Call(ctx, socket, verb, params);
}

namespace {
// The params naming loc's window, after the members already in p.
json::Value Target(const Location& loc, json::Value p = json::Value::MakeObject()) {
  if (!loc.Session.empty()) p.Set("session", Str(loc.Session));
  p.Set("window", Str(loc.Pane));
  return p;
}
}  // namespace

std::pair<Location, bool> Driver::Detect(const EnvLookup& env) {
  auto get = [&](std::string_view k) { return env(k).value_or(""); };
  if (get("TUIOS_ENV") != "1") return {{}, false};
  std::string pane(base::TrimSpace(get("TUIOS_PANE_ID")));
  if (pane.empty()) pane = std::string(base::TrimSpace(get("TUIOS_WINDOW_ID")));
  if (pane.empty()) return {{}, false};
  return {Location{"tuios", get("TUIOS_SESSION"), "", pane, get("TUIOS_SOCKET")}, true};
}

bool Driver::Exists(const base::Context& ctx, const Location& loc) {
  if (loc.Pane.empty()) return false;
  auto r = call(ctx, loc, "get-window", Target(loc));
  if (!r.ok()) return false;
  windowResult w;
  if (json::Unmarshal(*r, w)) return false;
  return w.window_id == loc.Pane;
}

base::Result<std::string> Driver::Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) {
  json::Value p = json::Value::MakeObject();
  p.Set("source", Str(mode == 2 ? "recent" : "visible"));
  auto r = call(ctx, loc, "capture-pane", Target(loc, std::move(p)));
  if (!r.ok()) return r.error();
  captureResult c;
  if (base::Error e = json::Unmarshal(*r, c)) return base::Error::WithCause("tuios capture-pane: " + e.Message(), e);
  return std::move(c.content);
}

base::Error Driver::SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) {
  std::vector<std::string> pending;
  KeyNames names;
  auto flush = [&]() -> base::Error {
    if (pending.empty()) return {};
    std::string joined;
    for (size_t i = 0; i < pending.size(); i++) joined += (i ? " " : "") + pending[i];
    pending.clear();
    json::Value p = json::Value::MakeObject();
    p.Set("keys", Str(std::move(joined)));
    auto r = call(ctx, loc, "send-keys", Target(loc, std::move(p)));
    return r.ok() ? base::Error() : r.error();
  };
  for (const KeyStep& st : SplitKeys(keys)) {
    if (!st.IsText) {
      pending.push_back(names.Translate(st.K, "C-%c", kKeyChars));
      continue;
    }
    if (base::Error e = flush()) return e;
    if (base::Error e = SendText(ctx, loc, st.Text)) return e;
  }
  return flush();
}

base::Error Driver::SendText(const base::Context& ctx, const Location& loc, const std::string& text) {
  json::Value p = json::Value::MakeObject();
  p.Set("text", Str(text));
  auto r = call(ctx, loc, "send-text", Target(loc, std::move(p)));
  return r.ok() ? base::Error() : r.error();
}

base::Error Driver::Paste(const base::Context& ctx, const Location& loc, const std::string& text) {
  json::Value p = json::Value::MakeObject();
  p.Set("text", Str(text));
  p.Set("paste", json::Value::Bool(true));
  auto r = call(ctx, loc, "send-text", Target(loc, std::move(p)));
  return r.ok() ? base::Error() : r.error();
}

base::Result<std::vector<Pane>> Driver::ListPanes(const base::Context& ctx, const Location& loc) {
  json::Value p = json::Value::MakeObject();
  if (!loc.Session.empty()) p.Set("session", Str(loc.Session));
  auto r = call(ctx, loc, "list-windows", std::move(p));
  if (!r.ok()) return r.error();
  listResult l;
  if (base::Error e = json::Unmarshal(*r, l)) return base::Error::WithCause("tuios list-windows: " + e.Message(), e);
  std::vector<Pane> out;
  out.reserve(l.windows.size());
  for (listedWindow& w : l.windows) {
    Pane p;
    static_cast<Location&>(p) = {"tuios", w.session.empty() ? loc.Session : std::move(w.session),
                                 std::to_string(w.index), std::move(w.window_id), loc.Socket};
    p.Cwd = std::move(w.cwd);
    p.Title = w.display_name.empty() ? std::move(w.title) : std::move(w.display_name);
    p.Command = std::move(w.foreground_cmd);
    p.Focused = w.focused;
    out.push_back(std::move(p));
  }
  return out;
}

mux::Health Driver::Health(const base::Context& ctx) {
  mux::Health h;
  h.Binary = Binary();
  h.Installed = !h.Binary.empty();
  json::Value p = json::Value::MakeObject();
  p.Set("client", Str("nadro-hook"));
  p.Set("protocol", json::Value::Int(1));
  auto r = call(ctx, Location{}, "hello", std::move(p));
  if (!r.ok()) {
    h.Detail = r.error().Message();
    return h;
  }
  h.Running = true;
  helloResult hr;
  if (!json::Unmarshal(*r, hr)) h.Version = hr.daemon_version;
  return h;
}

std::string Driver::Binary() const { return binpath::ResolveTUIOS(); }

std::pair<Location, bool> Driver::MatchClient(const std::vector<std::string>& args, const EnvLookup& env) const {
  if (args.size() < 2) return {{}, false};
  std::string base = base::path::Base(args[0]);
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  if (base != "tuios") return {{}, false};
  const std::string& sub = args[1];
  if (sub != "a" && sub != "attach" && sub != "new") return {{}, false};
  std::string session;
  bool haveSession = false;
  for (size_t i = 2; i < args.size(); i++) {
    const std::string& a = args[i];
    if (sub == "new" && (a == "-d" || a == "--detach")) return {{}, false};
    if (a == "--host" || a.rfind("--host=", 0) == 0) return {{}, false};
    if (!a.empty() && a[0] == '-') {
      if (std::find(std::begin(kAttachValueOptions), std::end(kAttachValueOptions), a) !=
          std::end(kAttachValueOptions))
        i++;
      continue;
    }
    if (!haveSession) {
      session = a;
      haveSession = true;
    }
  }
  std::string runtime = env ? env("XDG_RUNTIME_DIR").value_or("") : "";
  std::string socket = FirstOwnSocket(socketCandidates(runtime, "linux", ::getuid()));
  return {Location{"tuios", session, "", "", socket}, true};
}

}  // namespace hook::mux::tuios
