#include "hook/mux/tern/tern.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json/json.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "hook/binpath/binpath.h"

extern char** environ;

namespace hook::mux::tern {

namespace json = base::json;

namespace {

constexpr std::string_view kEnvPrefixes[] = {"TERN_PANE=", "TERN_PANE_SOCKET=", "TERN_WINDOW_KEY=",
                                             "TERN_WINDOW_SOCKET=", "TERN_DAEMON_SOCKET="};

const KeyNames kKeyNames{{{"BTab", "shift+tab"}, {"PageDn", "PageDown"}, {"BSpace", "Backspace"}}};

base::Error Wrapping(const base::Error& sentinel, const std::string& msg) {
  return base::Error::WithCause(sentinel.Message() + ": " + msg, sentinel);
}

struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what fd holds now, without waiting: keep up to cap bytes in out,
// set over when more came. False at the end of the stream.
bool Drain(int fd, std::string& out, size_t cap, bool& over) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = cap > out.size() ? cap - out.size() : 0;
      out.append(buf, std::min(room, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) > room) {
        over = true;
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

base::Error classify(const std::string& message) {
  if (message.find("no block is called") != std::string::npos) return Wrapping(ErrPaneNotFound, message);
  if (message.find("no Tern is running") != std::string::npos) return Wrapping(ErrMultiplexerUnavailable, message);
  return base::Error::New(message);
}

base::Result<std::string> runCLI(const base::Context& ctx, const std::vector<std::string>& extra,
                                 const std::vector<std::string>& args) {
  std::string tool = binpath::ResolveTern();
  if (tool.empty()) return Wrapping(ErrMultiplexerUnavailable, "tern not found");
  // execve would end each text at its first NUL and run something else than
  // asked; refuse instead.
  for (const auto* list : {&args, &extra})
    for (const std::string& s : *list)
      if (s.find('\0') != std::string::npos) return base::Errorf("tern: NUL byte in {}", base::Quote(s));
  if (base::Error e = ctx.Err()) return e;

  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view kv(*e);
    bool drop = false;
    for (std::string_view p : kEnvPrefixes) drop = drop || kv.substr(0, p.size()) == p;
    if (!drop) env.emplace_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Errorf("tern: pipe: {}", std::strerror(errno));
  Fd outR{out[0]}, outW{out[1]};
  if (::pipe2(err, O_CLOEXEC) != 0) return base::Errorf("tern: pipe: {}", std::strerror(errno));
  Fd errR{err[0]}, errW{err[1]};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that ending the request also ends whatever the
  // tool started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, tool.c_str(), &fa, &attr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  outW.Close();
  errW.Close();
  if (rc != 0) return classify(fmt::format("fork/exec {}: {}", tool, std::strerror(rc)));

  Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  auto stop = ctx.AfterDone([w = wake.fd] {
    uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);
  });
  ::fcntl(outR.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(errR.fd, F_SETFL, O_NONBLOCK);
  std::string stdoutText, stderrText;
  bool outOver = false, errOver = false, exited = false, killed = false;
  int status = 0;
  auto reap = [&](int flags) {
    if (exited) return;
    pid_t r;
    do r = ::waitpid(pid, &status, flags);
    while (r < 0 && errno == EINTR);
    exited = r == pid;
  };
  for (;;) {
    if (!killed && (ctx.Done() || outOver)) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    reap(WNOHANG);
    if (exited) {
      // What the tool wrote is in the pipes now; a descendant that still
      // holds them open is not waited for.
      Drain(outR.fd, stdoutText, kMaxStdout, outOver);
      Drain(errR.fd, stderrText, kMaxStderr, errOver);
      break;
    }
    pollfd p[4] = {{outR.fd, POLLIN, 0}, {errR.fd, POLLIN, 0}, {pidfd.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    int timeout = pidfd.fd < 0 ? 10 : -1;
    if (::poll(p, 4, timeout) < 0 && errno != EINTR) break;
    if (p[0].revents && !Drain(outR.fd, stdoutText, kMaxStdout, outOver)) outR.Close();
    if (p[1].revents && !Drain(errR.fd, stderrText, kMaxStderr, errOver)) errR.Close();
  }
  stop();
  if (!exited) {
    ::kill(-pid, SIGKILL);
    reap(0);
  }
  if (killed) {
    // A descendant forked while the group was being signalled can miss the
    // signal: the group is signalled once more now that the tool is gone.
    ::kill(-pid, SIGKILL);
  }
  if (killed && !outOver) {
    // The group is gone with the tool; the context's end is the failure.
    std::string msg(base::TrimSpace(stderrText));
    return msg.empty() ? ctx.Err() : classify(msg);
  }
  if (outOver) return base::Errorf("tern: output over {} bytes", kMaxStdout);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return stdoutText;
  std::string msg(base::TrimSpace(stderrText));
  if (msg.empty()) {
    if (WIFEXITED(status)) {
      msg = fmt::format("exit status {}", WEXITSTATUS(status));
    } else {
      msg = fmt::format("signal: {}", ::strsignal(WTERMSIG(status)));
    }
  }
  return classify(msg);
}

base::Result<std::string> Driver::run(const base::Context& ctx, const Location& loc, std::vector<std::string> args) {
  if (!loc.Pane.empty() && (args.empty() || args[0] != "ls")) {
    if (!base::ParseUint(loc.Pane, 10, 64).ok()) return base::Errorf("tern: invalid block id {}", base::Quote(loc.Pane));
  }
  if (!loc.Window.empty() && !args.empty() && args[0] != "--version")
    args.insert(args.begin() + 1, {"--window", loc.Window});
  std::vector<std::string> env;
  if (!loc.Socket.empty()) env.push_back("TERN_DAEMON_SOCKET=" + loc.Socket);
  if (Run) return Run(ctx, env, args);
  return runCLI(ctx, env, args);
}

std::pair<Location, bool> Driver::Detect(const EnvLookup& env) {
  auto get = [&](std::string_view k) { return env(k).value_or(""); };
  std::string pane(base::TrimSpace(get("TERN_PANE")));
  if (pane.empty()) return {{}, false};
  return {Location{"tern", "", get("TERN_WINDOW_KEY"), pane, get("TERN_PANE_SOCKET")}, true};
}

namespace {
struct block {
  json::Number id;
  std::string title, cwd, program;
  std::optional<std::string> command;
  json::RawMessage exited;
  bool focused = false, live = false;
  static constexpr auto JsonMembers() {
    return json::Fields("block", json::Field("id", &block::id), json::Field("title", &block::title),
                        json::Field("cwd", &block::cwd), json::Field("program", &block::program),
                        json::Field("command", &block::command), json::Field("exited", &block::exited),
                        json::Field("focused", &block::focused), json::Field("live", &block::live));
  }
};
struct tab {
  std::vector<block> blocks;
  static constexpr auto JsonMembers() { return json::Fields("tab", json::Field("blocks", &tab::blocks)); }
};
struct session {
  std::vector<tab> tabs;
  static constexpr auto JsonMembers() { return json::Fields("session", json::Field("tabs", &session::tabs)); }
};
struct listing {
  std::vector<session> sessions;
  static constexpr auto JsonMembers() {
    return json::Fields("listing", json::Field("sessions", &listing::sessions));
  }
};
}  // namespace

base::Result<std::vector<Pane>> parseList(std::string_view out, const std::string& socket,
                                          const std::string& window) {
  listing l;
  if (base::Error e = json::Unmarshal(out, l)) return base::Error::WithCause("tern ls: " + e.Message(), e);
  std::vector<Pane> panes;
  for (session& s : l.sessions)
    for (tab& t : s.tabs)
      for (block& b : t.blocks) {
        if (!b.live || !(b.exited.empty() || b.exited.bytes == "null")) continue;
        Pane p;
        static_cast<Location&>(p) = {"tern", "", window, b.id.text, socket};
        p.Cwd = std::move(b.cwd);
        p.Title = std::move(b.title);
        p.Command = b.command && !b.command->empty() ? std::move(*b.command) : std::move(b.program);
        p.Focused = b.focused;
        panes.push_back(std::move(p));
      }
  return panes;
}

base::Result<std::vector<Pane>> Driver::ListPanes(const base::Context& ctx, const Location& loc) {
  auto out = run(ctx, loc, {"ls", "--json"});
  if (!out.ok()) return out.error();
  return parseList(*out, loc.Socket, loc.Window);
}

bool Driver::Exists(const base::Context& ctx, const Location& loc) {
  auto panes = ListPanes(ctx, loc);
  if (!panes.ok()) return false;
  for (const Pane& p : *panes)
    if (p.Location::Pane == loc.Pane) return true;
  return false;
}

base::Result<std::string> Driver::Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) {
  std::vector<std::string> args{"capture", loc.Pane};
  if (mode == 2) args.push_back("--scrollback");
  return run(ctx, loc, std::move(args));
}

base::Error Driver::SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) {
  std::vector<std::string> pending;
  auto flush = [&]() -> base::Error {
    if (pending.empty()) return {};
    std::vector<std::string> args{"send", loc.Pane, "keys"};
    args.insert(args.end(), pending.begin(), pending.end());
    pending.clear();
    auto r = run(ctx, loc, std::move(args));
    return r.ok() ? base::Error() : r.error();
  };
  for (const KeyStep& st : SplitKeys(keys)) {
    if (!st.IsText) {
      pending.push_back(kKeyNames.Translate(st.K, "ctrl+%c", {}));
      continue;
    }
    if (base::Error e = flush()) return e;
    if (base::Error e = SendText(ctx, loc, st.Text)) return e;
  }
  return flush();
}

base::Error Driver::SendText(const base::Context& ctx, const Location& loc, const std::string& text) {
  auto r = run(ctx, loc, {"send", loc.Pane, "text", "--", text});
  return r.ok() ? base::Error() : r.error();
}

base::Error Driver::Paste(const base::Context& ctx, const Location& loc, const std::string& text) {
  auto r = run(ctx, loc, {"send", loc.Pane, "paste", "--", text});
  return r.ok() ? base::Error() : r.error();
}

mux::Health Driver::Health(const base::Context& ctx) {
  mux::Health h;
  h.Binary = binpath::ResolveTern();
  h.Installed = !h.Binary.empty();
  if (h.Binary.empty() && !Run) return h;
  if (auto v = run(ctx, Location{}, {"--version"}); v.ok()) {
    std::string t(base::TrimSpace(*v));
    if (t.size() > 4 && t.compare(0, 5, "tern ") == 0) t.erase(0, 5);
    h.Version = t;
  }
  auto panes = ListPanes(ctx, Location{"tern", "", "", "", ""});
  if (!panes.ok()) {
    h.Detail = panes.error().Message();
  } else {
    h.Running = true;
  }
  return h;
}

bool Driver::SamePane(const Location& a, const Location& b) {
  if (a.Pane.empty() || a.Pane != b.Pane) return false;
  return a.Socket.empty() || b.Socket.empty() || a.Socket == b.Socket;
}

}  // namespace hook::mux::tern
