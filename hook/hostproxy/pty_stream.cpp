// The terminal stream endpoint: request admission, the attach command of
// this machine or of a remote host, and the plain stream (the attach client
// in a pseudo-terminal relayed over a WebSocket).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "base/scope_exit.h"
#include "hook/gatewayapi/streams.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/server.h"
#include "hook/hostproxy/ws.h"

namespace hook::hostproxy {
namespace {

constexpr size_t kPtyClientMessageLimit = 64 << 10;

struct attachPlan {
  std::string kind, session, host;
  std::string name;  // executable name
  std::string path;  // this machine: the executable to run
  std::vector<std::string> args, env;
  bool pasteFilter = false;
};

// A program reads its terminal's size as it starts and hears of changes by
// SIGWINCH, which is ignored until it sets a handler: a size set in between
// is lost to it. ssh's control-master client is one such program, and its
// far side then keeps the first size for good. Attach clients leave
// canonical mode once they listen, so a size set before that is signalled
// again to the terminal's foreground group when the terminal has left it.
class sizeUntilListening {
 public:
  explicit sizeUntilListening(int master) : master_(master) {}

  // Before the window size is set. Marked first, so a size set as the
  // reader sees the child listen is signalled by one or the other.
  void resizing() { owed_.store(true); }

  // The reader's, after output: the child may have left canonical mode since.
  void output() {
    if (listening_) return;
    termios t;
    if (::tcgetattr(master_, &t) != 0 || (t.c_lflag & ICANON)) return;
    listening_ = true;
    if (!owed_.exchange(false)) return;
    pid_t group = ::tcgetpgrp(master_);
    if (group > 0) ::kill(-group, SIGWINCH);
  }

 private:
  const int master_;
  std::atomic<bool> owed_{false};
  bool listening_ = false;  // the reader's own
};

std::string absoluteExecutable(const std::string& name) {
  base::Result<std::string> p = base::os::LookPath(name);
  if (!p.ok()) return name;
  char buf[PATH_MAX];
  return ::realpath(p->c_str(), buf) ? std::string(buf) : *p;
}

void writeCommand(ResponseWriter& w, const attachPlan& p) {
  std::vector<std::string> argv;
  if (!p.env.empty()) {
    argv.push_back(envBinary());
    argv.insert(argv.end(), p.env.begin(), p.env.end());
  }
  argv.push_back(p.path.empty() ? absoluteExecutable(p.name) : absoluteExecutable(p.path));
  argv.insert(argv.end(), p.args.begin(), p.args.end());
  std::map<std::string, std::vector<std::string>> reply{{"argv", argv}};
  writeJSON(w, 200, base::json::Marshal(reply).value_or("{}"));
}

}  // namespace

void Server::handlePTY(ResponseWriter& w, Request& r) {
  const bool command = r.path == "/v1/pty/command";
  if (r.method != "GET" && !(r.method == "POST" && !command)) {
    w.WriteHeader(405);
    return;
  }
  const bool post = r.method == "POST";
  auto q = [&](std::string_view k) { return r.Query(k).first; };
  std::string mux = q("mux"), session = q("muxSession"), pane = q("pane"), snapshot = q("snapshot"), host = q("host");
  auto [hideSidebar, hasHideSidebar] = r.Query("hideSidebar");
  if (command && !host.empty()) return writeError(w, 400, "a command runs on this machine: no host");
  if (command && !pane.empty()) return writeError(w, 400, "a pane stream has no command");
  if (command && !snapshot.empty()) return writeError(w, 400, "snapshots need /v1/pty");
  if (post && !(mux == "herdr" && hasHideSidebar)) return writeError(w, 400, "expected herdr and hideSidebar");
  if (session.find_first_of(" \t\n;|&$`") != std::string::npos) return writeError(w, 400, "invalid muxSession");

  attachPlan p;
  p.kind = mux;
  p.session = session;
  p.host = host;
  if (size_t colon = mux.find(':'); colon != std::string::npos) {
    std::string before = mux.substr(0, colon), after = mux.substr(colon + 1);
    if (before != "tmux" && before != "herdr") {
      std::shared_ptr<mux::Driver> d = Drivers()->Lookup(before);
      if (d && dynamic_cast<mux::Attacher*>(d.get()) && dynamic_cast<mux::SessionEnver*>(d.get()) &&
          (session.empty() || session == after)) {
        p.kind = before;
        p.session = after;
      }
    }
  }
  std::vector<std::string> serverArgs;
  if (p.kind.size() > 4 && p.kind.starts_with("tmux:")) {
    std::string name = p.kind.substr(5);
    std::optional<std::vector<std::string>> a = PTYTmuxServerArgs(host, name);
    if (!a) return writeError(w, 422, "unknown tmux server " + name);
    serverArgs = *a;
    p.kind = "tmux";
  } else if (p.kind == "tmux:") {
    return writeError(w, 422, "unknown tmux server ");
  }
  if (!post && !pane.empty() && p.kind == "tmux") return handleTmuxControl(w, r, host, serverArgs, p.session, pane);
  if (!post && !pane.empty() && p.kind == "herdr") return handleHerdrControl(w, r, host, p.session, pane);
  if (p.kind == "tmux") {
    if (host.empty()) {
      base::Result<std::string> t = base::os::LookPath("tmux");
      if (!t.ok()) return writeError(w, 422, "tmux is not installed");
      p.path = *t;
    }
    p.name = "tmux";
    p.args = serverArgs;
    p.args.push_back("attach");
    if (!p.session.empty()) p.args.insert(p.args.end(), {"-t", p.session});
  } else if (p.kind == "herdr") {
    p.name = "herdr";
    if (host.empty()) {
      p.path = resolveHerdr ? resolveHerdr() : "";
      if (p.path.empty()) return writeError(w, 422, "herdr is not installed");
    }
    if (!p.session.empty()) p.args = {"--session", p.session};
  } else {
    std::shared_ptr<mux::Driver> d = Drivers()->Lookup(p.kind);
    auto* a = d ? dynamic_cast<mux::Attacher*>(d.get()) : nullptr;
    if (!a) return writeError(w, 400, "mux must be one of " + attachableMuxList());
    if (!p.session.empty() && p.session[0] == '-') return writeError(w, 400, "invalid muxSession");
    p.args = a->AttachArgs(p.session);
    p.pasteFilter = dynamic_cast<mux::EnhancedPasteDenier*>(d.get()) != nullptr;
    if (auto* se = dynamic_cast<mux::SessionEnver*>(d.get()); se && !p.session.empty()) {
      if (!mux::ValidServerSession(p.session)) return writeError(w, 400, "invalid muxSession");
      p.env = se->AttachEnv(p.session);
    }
    if (!pane.empty()) {
      auto* pa = dynamic_cast<mux::PaneAttacher*>(d.get());
      if (!pa) return writeError(w, 400, p.kind + " attaches whole sessions; pane is not supported");
      if (!validPaneID(pane) || pane[0] == '-') return writeError(w, 400, "invalid pane");
      mux::Location loc;
      loc.Kind = p.kind;
      loc.Session = p.session;
      loc.Pane = pane;
      p.args = pa->PaneAttachArgs(loc);
    }
    if (!snapshot.empty()) {
      auto* sa = dynamic_cast<mux::SnapshotAttacher*>(d.get());
      if (!sa) return writeError(w, 400, p.kind + " has no snapshots");
      if (!sa->ValidSnapshotToken(snapshot)) return writeError(w, 400, "invalid snapshot token");
      std::vector<std::string> extra = sa->SnapshotArgs(snapshot);
      p.args.insert(p.args.end(), extra.begin(), extra.end());
    }
    auto* cn = dynamic_cast<mux::ClientNamer*>(d.get());
    p.name = cn ? cn->ClientName() : p.kind;
    if (host.empty()) {
      p.path = a->Binary();
      if (p.path.empty()) return writeError(w, 422, p.kind + " is not installed");
    }
  }
  if (!host.empty()) {
    if (hostBridge* b = hosts_->bridge(host)) retireWedgedMaster(r.ctx, *b);
  }
  if (p.kind == "herdr" && hasHideSidebar) {
    std::string mode = hideSidebar == "true" ? "hidden" : "compact";
    base::Error e = host.empty() ? applyHerdrSidebar(r.ctx, p.path, mode, p.session)
                                 : applyRemoteHerdrSidebar(r.ctx, host, mode, p.session);
    if (e) {
      if (post) return writeError(w, 422, e.Message());
      logRecord("warn", "gateway pty: herdr sidebar not applied", {{"host", host}, {"mode", mode}, {"err", e.Message()}});
    }
  }
  if (post) {
    w.WriteHeader(204);
    return;
  }
  if (command) return writeCommand(w, p);

  // The process to run.
  std::string path;
  std::vector<std::string> argv;
  if (host.empty()) {
    path = p.path;
    argv.push_back(p.path);
    argv.insert(argv.end(), p.args.begin(), p.args.end());
  } else {
    hostBridge* b = hosts_->bridge(host);
    if (!b) return writeError(w, 400, "invalid ssh host " + host);
    std::vector<std::string> words = remoteMuxWords(r.ctx, host, p.kind, p.name, p.args);
    if (!p.env.empty()) {
      std::vector<std::string> pre{"env"};
      for (const auto& e : p.env) pre.push_back(ShellQuote(e));
      words.insert(words.begin(), pre.begin(), pre.end());
    }
    base::Result<std::string> ssh = base::os::LookPath("ssh");
    path = ssh.ok() ? *ssh : "ssh";
    argv = b->sshArgs({"-t"});
    argv.insert(argv.begin(), "ssh");
    argv.insert(argv.end(), words.begin(), words.end());
  }

  if (!ptyStreams_.acquire(host)) return writeError(w, 429, "too many pty streams for this host");
  base::ScopeExit releaseSlot([&] { ptyStreams_.release(host); });

  std::unique_ptr<wsConn> ws = wsConn::Accept(w, r, kPtyClientMessageLimit);
  if (!ws) return;

  std::vector<std::string> env = muxClientEnv();
  if (host.empty()) env.insert(env.end(), p.env.begin(), p.env.end());
  std::erase_if(env, [](const std::string& e) { return e.starts_with("TERM=") || e.starts_with("COLORTERM="); });
  env.push_back("TERM=xterm-256color");
  env.push_back("COLORTERM=truecolor");
  env = WithUTF8Locale(std::move(env));

  base::Result<ptyChild> child = startInPTY(path, argv, env, 120, 32);
  if (!child.ok()) {
    ws->Close(1011, "pty start failed");
    return;
  }
  const int master = child->master;
  const pid_t pid = child->pid;
  logRecord("info", "gateway pty: client attached",
            {{"mux", p.kind}, {"muxSession", p.session}, {"pid", std::to_string(pid)}});

  auto [ctx, cancel] = base::WithCancel(r.ctx);
  ptyFlowControl fc(*clock);
  ChunkQueue queue(8);
  sizeUntilListening sizes(master);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::function<bool()> stopWake = ctx.AfterDone([wake] {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });

  std::thread reader([&, filter = p.pasteFilter] {
    mux::EnhancedPasteFilter pf;
    char buf[16 << 10];
    while (!ctx.Done()) {
      pollfd pf2[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
      int n = ::poll(pf2, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || pf2[1].revents) break;
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      sizes.output();
      std::string chunk(buf, static_cast<size_t>(got));
      if (filter) chunk = pf.Filter(chunk);
      if (chunk.empty()) continue;
      if (queue.Push(ctx, std::move(chunk))) break;
    }
    queue.Close();
  });
  std::thread writer([&] {
    writePTYChunks(ctx, *ws, queue, fc);
    cancel();
  });

  while (true) {
    base::Result<wsConn::Message> m = ws->Read(ctx);
    if (!m.ok()) break;
    gatewayapi::PtyClientMessage msg;
    if (base::json::Unmarshal(m->data, msg)) continue;
    if (msg.Type == "input") {
      if (msg.Data.empty()) continue;
      std::string_view d = msg.Data;
      bool failed = false;
      while (!d.empty()) {
        ssize_t n = ::write(master, d.data(), d.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          pollfd po{master, POLLOUT, 0};
          ::poll(&po, 1, 100);
          continue;
        }
        if (n <= 0) {
          failed = true;
          break;
        }
        d.remove_prefix(static_cast<size_t>(n));
      }
      if (failed) break;
    } else if (msg.Type == "resize") {
      if (msg.Cols >= 1 && msg.Cols <= 500 && msg.Rows >= 1 && msg.Rows <= 200) {
        sizes.resizing();
        setPTYSize(master, static_cast<int>(msg.Cols), static_cast<int>(msg.Rows));
      }
    } else if (msg.Type == "ack") {
      if (msg.Bytes >= 0) fc.ack(msg.Bytes);
    }
  }

  // Teardown: stop the tasks, end the child, close the WebSocket; the slot
  // goes last (slot's destructor).
  cancel();
  reader.join();
  writer.join();
  stopWake();
  ::close(wake);
  ::close(master);
  ::kill(pid, SIGKILL);
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  logRecord("info", "gateway pty: client detached", {{"mux", p.kind}, {"pid", std::to_string(pid)}});
  ws->Close(1000, "");
}

}  // namespace hook::hostproxy
