#include "hook/mux/hc/hc.h"

#include <semaphore>
#include <thread>

#include "base/strconv.h"
#include "base/unicode.h"
#include "hook/binpath/binpath.h"
#include "hook/mux/foreground/foreground.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

// Probes of Servers running at once.
constexpr int kMaxProbes = 16;

std::string Trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

Value TerminalParams(const std::string& id) {
  Value p = Value::MakeObject();
  p.Set("terminal", Value::String(id));
  return p;
}

std::string EnvOf(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

int Rank(const std::string& state) { return state == "blocked" ? 2 : state == "working" ? 1 : 0; }
std::string Normal(const std::string& state) {
  return state == "blocked" || state == "working" ? state : "idle";
}

}  // namespace

std::string EncodeKey(const Key& k, bool appCursor, bool) {
  if (k.Ctrl != 0) return std::string(1, static_cast<char>(k.Ctrl & 0x1F));
  if (!k.Char.empty()) return k.Char;
  static const std::pair<std::string_view, char> cursor[] = {{"Up", 'A'},    {"Down", 'B'}, {"Right", 'C'},
                                                             {"Left", 'D'},  {"Home", 'H'}, {"End", 'F'}};
  for (auto [name, fin] : cursor)
    if (k.Name == name) return std::string(appCursor ? "\x1bO" : "\x1b[") + fin;
  if (k.Name == "Enter") return "\r";
  if (k.Name == "Tab") return "\t";
  if (k.Name == "BTab") return "\x1b[Z";
  if (k.Name == "Space") return " ";
  if (k.Name == "BSpace") return "\x7f";
  if (k.Name == "Escape") return "\x1b";
  if (k.Name == "PageUp") return "\x1b[5~";
  if (k.Name == "PageDn") return "\x1b[6~";
  return "";
}

bool atPrompt(const std::string& program, const std::vector<std::string>& argv) {
  return foreground::IsShell(program) && !foreground::Shell(argv).first;
}

std::vector<std::string> wrapped(const std::string& program, const std::vector<std::string>& argv) {
  if (!foreground::IsShell(program) || atPrompt(program, argv)) return argv;
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (a.size() < 1 || a[0] != '-' || a.rfind("--", 0) == 0 || a.find('c') == std::string::npos) continue;
    if (i + 3 < argv.size()) return {argv.begin() + static_cast<ptrdiff_t>(i + 3), argv.end()};
    if (i + 1 < argv.size()) return {argv[i + 1]};
    return argv;
  }
  return argv;
}

std::string followSession(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string v;
    if (args[i].rfind("--session=", 0) == 0) {
      v = Trim(std::string_view(args[i]).substr(10));
    } else if (args[i] == "--session" && i + 1 < args.size()) {
      v = Trim(args[i + 1]);
    } else {
      continue;
    }
    return v == "default" ? "" : v;
  }
  return "";
}

base::Result<std::vector<Pane>> parseList(std::string_view result, const std::string& session,
                                          const std::string& socket) {
  struct list {
    std::vector<record> terminals;
    static constexpr auto JsonMembers() { return base::json::Fields("list", base::json::Field("terminals", &list::terminals)); }
  } l;
  if (base::Error e = base::json::Unmarshal(result, l)) return base::Wrap(e, "parse hc list");
  std::vector<Pane> out;
  for (const record& r : l.terminals) {
    if (r.State != "live" || r.Address.find('/') != std::string::npos) continue;
    Pane p;
    p.Kind = "hc";
    p.Session = session;
    p.Socket = socket;
    p.Location::Pane = r.Address;
    p.Cwd = r.Cwd;
    p.Title = r.Title.empty() ? r.Name : r.Title;
    p.Command = JoinWords(r.Argv);
    p.Parent = r.Parent;
    if (r.Foreground) {
      p.PID = r.Foreground->PID;
      if (!r.Foreground->Cwd.empty()) p.Cwd = r.Foreground->Cwd;
      if (!r.Foreground->Argv.empty()) p.Command = JoinWords(wrapped(r.Foreground->Name, r.Foreground->Argv));
    }
    out.push_back(std::move(p));
  }
  return out;
}

base::Result<std::string> Driver::socketOf(const Location& loc) {
  if (!loc.Socket.empty()) return loc.Socket;
  std::string session = loc.Session.empty() ? Trim(EnvOf("HC_SESSION")) : loc.Session;
  // The session becomes part of a path.
  if (!session.empty() && !ValidServerSession(session))
    return base::Errorf("hc: invalid session {}", base::Quote(session));
  return SocketPath(session);
}

std::pair<Location, bool> Driver::Detect(const EnvLookup& env) {
  auto get = [&](std::string_view k) { return env(k).value_or(""); };
  std::string id = Trim(get("HC_TERMINAL_ID"));
  if (id.empty()) return {{}, false};
  Location loc;
  loc.Kind = "hc";
  loc.Pane = id;
  loc.Socket = get("HC_TERMINAL_SOCKET");
  loc.Session = Trim(get("HC_SESSION"));
  if (loc.Session == "default") loc.Session.clear();
  return {loc, true};
}

base::Result<record> Driver::get(const base::Context& ctx, const Location& loc) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  auto res = Call(ctx, *sock, "terminal.get", TerminalParams(loc.Pane));
  if (!res.ok()) return res.error();
  record r;
  if (base::Error e = base::json::Unmarshal(*res, r)) return base::Wrap(e, "parse hc terminal");
  if (r.State != "live")
    return base::Error::WithCause(
        fmt::format("{}: hc terminal {} is {}", ErrPaneNotFound.Message(), loc.Pane, r.State), ErrPaneNotFound);
  return r;
}

bool Driver::Exists(const base::Context& ctx, const Location& loc) { return get(ctx, loc).ok(); }

base::Result<std::string> Driver::Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  Value p = TerminalParams(loc.Pane);
  if (mode == 2) p.Set("lines", Value::Int(2000));
  auto res = Call(ctx, *sock, "terminal.read", p);
  if (!res.ok()) return res.error();
  struct read {
    std::string text;
    static constexpr auto JsonMembers() { return base::json::Fields("read", base::json::Field("text", &read::text)); }
  } r;
  if (base::Error e = base::json::Unmarshal(*res, r)) return base::Wrap(e, "parse hc read");
  return r.text;
}

base::Error Driver::write(const base::Context& ctx, const Location& loc, const Encoder& enc) {
  std::lock_guard lk(input_);
  auto r = get(ctx, loc);
  if (!r.ok()) return r.error();
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  return typeInto(ctx, *sock, loc.Pane, r->Cols, r->Rows, enc);
}

base::Error Driver::SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) {
  std::vector<KeyStep> steps = SplitKeys(keys);
  if (steps.empty()) return {};
  return write(ctx, loc, [&steps](Modes m) {
    std::string out;
    for (const KeyStep& st : steps) out += st.IsText ? st.Text : EncodeKey(st.K, m.appCursor, m.bracketedPaste);
    return out;
  });
}

base::Error Driver::SendText(const base::Context& ctx, const Location& loc, const std::string& text) {
  return write(ctx, loc, [&text](Modes) { return text; });
}

base::Error Driver::Paste(const base::Context& ctx, const Location& loc, const std::string& text) {
  return write(ctx, loc, [&text](Modes m) { return m.bracketedPaste ? "\x1b[200~" + text + "\x1b[201~" : text; });
}

base::Result<std::vector<Pane>> Driver::terminals(const base::Context& ctx, const Location& loc) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  auto res = Call(ctx, *sock, "terminal.list", Value::MakeObject());
  if (!res.ok()) return res.error();
  return parseList(*res, loc.Session, loc.Socket);
}

std::pair<mux::AgentStatus, bool> Driver::AgentStatus(const base::Context& ctx, const Location& loc) {
  auto r = get(ctx, loc);
  if (!r.ok() || !r->Status || !r->Foreground) return {{}, false};
  if (atPrompt(r->Foreground->Name, r->Foreground->Argv)) return {{}, false};
  mux::AgentStatus st;
  st.State = Normal(r->Status->State);
  st.Kind = st.State == "blocked" ? r->Status->Kind : "";
  st.App = r->Status->App;
  st.Message = r->Status->Msg;
  // Records are read in key order, so equal ranks resolve the same way on
  // every run.
  for (const auto& [key, rec] : r->Records) {
    std::string s = Normal(rec.State);
    if (Rank(s) <= Rank(st.State)) continue;
    st.State = s;
    st.Kind = s == "blocked" ? rec.Kind : "";
    st.Message = rec.Msg;
  }
  return {st, true};
}

mux::Health Driver::Health(const base::Context& ctx) {
  mux::Health h;
  h.Binary = Binary();
  h.Installed = !h.Binary.empty();
  // The default session's socket, with HC_SESSION checked like any session.
  auto sock = socketOf(Location{});
  auto res = sock.ok() ? Call(ctx, *sock, "server.status", std::nullopt) : base::Result<std::string>(sock.error());
  if (!res.ok()) {
    h.Detail = res.error().Message();
    return h;
  }
  h.Running = true;
  struct st {
    std::string version;
    static constexpr auto JsonMembers() { return base::json::Fields("st", base::json::Field("version", &st::version)); }
  } v;
  if (!base::json::Unmarshal(*res, v)) h.Version = v.version;
  return h;
}

std::vector<Location> Driver::Servers(const base::Context& ctx) {
  std::vector<std::string> names = SessionNames();
  std::string def = SocketPath("");
  std::vector<char> answered(names.size(), 0);
  std::counting_semaphore<kMaxProbes> slots(kMaxProbes);
  {
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < names.size(); i++) {
      std::string n = Trim(names[i]);
      if (n.empty() || n == "default" || !ValidServerSession(names[i])) continue;
      std::string sock = SocketPath(names[i]);
      if (sock == def) continue;
      slots.acquire();
      tasks.emplace_back([&, i, sock] {
        auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(1));
        answered[i] = Call(c, sock, "server.status", std::nullopt).ok();
        cancel();
        slots.release();
      });
    }
  }
  std::vector<Location> out;
  for (size_t i = 0; i < names.size(); i++)
    if (answered[i]) out.push_back(Location{"hc", names[i], "", "", ""});
  return out;
}

std::pair<Location, bool> Driver::MatchClient(const std::vector<std::string>& args, const EnvLookup& env) const {
  if (args.empty()) return {{}, false};
  auto get = [&](std::string_view k) { return env(k).value_or(""); };
  std::string name = args[0].substr(args[0].find_last_of('/') == std::string::npos ? 0 : args[0].find_last_of('/') + 1);
  if (name.size() >= 4 && base::ToLower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  Location loc;
  loc.Kind = "hc";
  if (name.rfind("nadro-hook", 0) == 0) {
    if (args.size() < 3 || args[1] != "hc" || args[2] != "attach") return {{}, false};
    loc.Session = followSession({args.begin() + 3, args.end()});
    loc.Socket = get("HC_SOCKET");
    return {loc, true};
  }
  if (name != "hc" && name != "herdr-core") return {{}, false};
  if (args.size() >= 2 && args[1] != "attach") return {{}, false};
  loc.Session = Trim(get("HC_SESSION"));
  if (loc.Session == "default") loc.Session.clear();
  loc.Socket = get("HC_SOCKET");
  for (size_t i = 2; i < args.size(); i++) {
    if (args[i] == "--history") {
      i++;
      continue;
    }
    if (args[i].empty() || args[i][0] != '-') loc.Pane = args[i];
  }
  return {loc, true};
}

std::vector<std::string> Driver::AttachEnv(const std::string& session) const {
  std::string s = Trim(session);
  if (s.empty() || s == "default") return {};
  return {"HC_SESSION=" + s};
}

std::string Driver::Binary() const { return binpath::ResolveHC(); }

}  // namespace hook::mux::hc
