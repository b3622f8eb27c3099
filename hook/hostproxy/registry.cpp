#include "hook/hostproxy/registry.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/scope_exit.h"
#include "hook/hostproxy/pidfd.h"

namespace hook::hostproxy {

namespace {

std::mutex& LogMu() {
  static std::mutex m;
  return m;
}
LogFunc& Logger() {
  static LogFunc f;
  return f;
}

// Waits until the process behind the pidfd has ended, at most `limit`: the
// pidfd turns readable then, also while the process waits to be reaped by
// a parent that is not this program (a null signal would still reach it).
bool WaitGone(int pidfd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) return true;
    if (PidfdSignal(pidfd, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// Moves the pooled connections idle for `limit` or longer (the oldest are
// at the front) from the pool to drop, to be closed after the lock is let go.
template <class Pool, class Dropped>
void TakeExpired(Pool& idle, Dropped& drop, std::chrono::steady_clock::time_point now,
                 std::chrono::milliseconds limit) {
  while (!idle.empty() && now - idle.front().since >= limit) {
    drop.push_back(std::move(idle.front()));
    idle.pop_front();
  }
}

}  // namespace

void SetLogger(LogFunc f) {
  std::lock_guard lk(LogMu());
  Logger() = std::move(f);
}

void logRecord(std::string_view level, std::string_view msg,
               const std::vector<std::pair<std::string, std::string>>& attrs) {
  LogFunc f;
  {
    std::lock_guard lk(LogMu());
    f = Logger();
  }
  if (f) return f(level, msg, attrs);
  std::string line = fmt::format("level={} msg={:?}", level, msg);
  for (const auto& [k, v] : attrs) line += fmt::format(" {}={:?}", k, v);
  fmt::print(stderr, "{}\n", line);
}

// --- connections ------------------------------------------------------------

struct BridgeShared {
  std::mutex mu;
  std::string lastError;
};

struct sshPipeConn::Child {
  base::os::Cmd cmd;
  explicit Child(std::vector<std::string> args) : cmd("ssh", std::move(args)) {}
};

sshPipeConn::~sshPipeConn() {
  Close();
  if (errReader_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    errReader_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  if (fd_ >= 0) ::close(fd_);
}

void sshPipeConn::Close() {
  std::call_once(close_once_, [this] {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (child_) (void)child_->cmd.Kill();
  });
}

pid_t sshPipeConn::pid() const { return child_ ? child_->cmd.Pid() : -1; }

hostBridge::hostBridge(std::string name, std::string controlDir, const std::atomic<bool>* closed)
    : name_(std::move(name)),
      controlDir_(std::move(controlDir)),
      gateway_(gatewayAddrFor(name_).value_or("")),
      closed_(closed),
      shared_(std::make_shared<BridgeShared>()) {}

hostBridge::~hostBridge() {
  timers_.Close();
  std::lock_guard lk(poolMu_);
  idle_.clear();
}

// Closes the connections that have been idle for the idle limit, so no
// ssh child outlives it when no further request comes.
void hostBridge::pruneIdle() {
  std::vector<Idle> drop;
  std::lock_guard lk(poolMu_);
  TakeExpired(idle_, drop, std::chrono::steady_clock::now(), idleTimeout);
}

std::vector<std::string> hostBridge::sshArgs(const std::vector<std::string>& extra) const {
  bool ready = !(closed_ && closed_->load()) && controlDirReady(controlDir_);
  return buildSSHArgs(name_, controlDir_, ready, extra);
}

base::Result<std::unique_ptr<sshPipeConn>> hostBridge::dialSSH(const base::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  {
    std::lock_guard lk(shared_->mu);
    shared_->lastError.clear();
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::os::ErrnoError(errno);
  auto child = std::make_shared<sshPipeConn::Child>(sshArgs({"-W", gateway_}));
  child->cmd.std_in = base::os::Stdio::Fd(sv[1]);
  child->cmd.std_out = base::os::Stdio::Fd(sv[1]);
  child->cmd.std_err = base::os::Stdio::Pipe();
  base::Error e = child->cmd.Start();
  ::close(sv[1]);
  if (e) {
    ::close(sv[0]);
    return e;
  }
  auto c = std::make_unique<sshPipeConn>();
  c->fd_ = sv[0];
  c->child_ = child;
  c->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (c->stopFd_ < 0) return base::os::ErrnoError(errno);  // c's destructor ends the child
  // The reader keeps the child's error output and stores its last line,
  // until the output ends or the connection is destroyed.
  c->errReader_ = std::thread([child, shared = shared_, stop = c->stopFd_] {
    std::string err;
    int fd = child->cmd.StderrPipe();
    char buf[4096];
    bool stopped = false;
    while (!stopped) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Take what is already written before honouring a stop.
      stopped = p[1].revents != 0;
      if (p[0].revents == 0) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (err.size() < (64 << 10)) err.append(buf, static_cast<size_t>(n));
    }
    (void)child->cmd.Wait();
    if (std::string line = lastErrorLine(err); !line.empty()) {
      std::lock_guard lk(shared->mu);
      shared->lastError = std::move(line);
    }
  });
  return c;
}

base::Result<std::unique_ptr<sshPipeConn>> hostBridge::getConn(const base::Context& ctx, bool& reused) {
  reused = false;
  auto now = std::chrono::steady_clock::now();
  std::unique_ptr<sshPipeConn> found;
  std::vector<std::unique_ptr<sshPipeConn>> stale;
  {
    std::lock_guard lk(poolMu_);
    while (!idle_.empty()) {
      Idle i = std::move(idle_.back());
      idle_.pop_back();
      // An idle connection that became readable has ended (or sent bytes
      // nobody asked for): never reuse it.
      pollfd p{i.conn->fd(), POLLIN, 0};
      if (now - i.since >= idleTimeout || ::poll(&p, 1, 0) != 0) {
        stale.push_back(std::move(i.conn));
        continue;
      }
      found = std::move(i.conn);
      break;
    }
  }
  stale.clear();
  if (found) {
    reused = true;
    return found;
  }
  return dialSSH(ctx);
}

void hostBridge::putConn(std::unique_ptr<sshPipeConn> c) {
  std::vector<Idle> drop;
  {
    std::lock_guard lk(poolMu_);
    auto now = std::chrono::steady_clock::now();
    TakeExpired(idle_, drop, now, idleTimeout);
    // Once the registry is closed nothing is pooled: no closing would end it.
    if (idle_.size() >= 4 || (closed_ && closed_->load())) {
      drop.push_back(Idle{std::move(c), now});
    } else {
      idle_.push_back(Idle{std::move(c), now});
    }
  }
  timers_.AfterFunc(idleTimeout + std::chrono::milliseconds(10), [this] { pruneIdle(); });
}

void hostBridge::closeIdle() {
  std::deque<Idle> drop;
  {
    std::lock_guard lk(poolMu_);
    drop.swap(idle_);
  }
  // Destroyed outside the lock: each kills its child and joins its reader.
  drop.clear();
}

size_t hostBridge::idleConns() {
  std::lock_guard lk(poolMu_);
  return idle_.size();
}

std::string hostBridge::lastError() {
  std::lock_guard lk(shared_->mu);
  return shared_->lastError;
}

// --- the control master -----------------------------------------------------

std::optional<pid_t> hostBridge::masterPID(const base::Context& ctx) {
  // A stopped master never answers "-O check": bound the check like a probe.
  auto [c, cancel] = base::WithTimeout(ctx, probeTimeout);
  SSHResult r = runSSH(c, name_, controlDir_, {"-O", "check"});
  cancel();
  if (r.err) return std::nullopt;
  size_t at = r.output.find("pid=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(r.output).substr(at + 4);
  rest = rest.substr(0, rest.find(')'));
  if (rest.empty() || rest.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    pid = pid * 10 + (ch - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

hostBridge::Probe hostBridge::probeMaster(const base::Context& ctx, const std::string& forwardTarget) {
  auto [c, cancel] = base::WithTimeout(ctx, probeTimeout);
  BoundedRun r = runBounded(c, buildSSHArgs(name_, controlDir_, controlDirReady(controlDir_), {"-W", forwardTarget}));
  Probe p{std::string(base::TrimAsciiSpaceView(r.output)), base::Is(c.Err(), base::DeadlineExceeded) && !ctx.Done()};
  cancel();
  return p;
}

bool hostBridge::retireWedgedMaster(const base::Context& ctx) {
  if (controlDir_.empty() || (closed_ && closed_->load())) return false;
  std::lock_guard lk(forwardMu);
  std::optional<pid_t> pid = masterPID(ctx);
  if (!pid) return false;
  // The pidfd pins the process seen now: a later signal can never reach
  // another process that reused the number.
  int pidfd = PidfdOpen(*pid);
  if (pidfd < 0) return false;
  base::ScopeExit closePidfd([pidfd] { ::close(pidfd); });
  Probe p = probeMaster(ctx, "/nonexistent/nadro-ssh-probe");
  if (!p.timedOut && p.output.find("Bad stdio forwarding") != std::string::npos)
    p = probeMaster(ctx, "127.0.0.1:1");
  if (!p.timedOut || ctx.Done()) return false;
  std::optional<pid_t> again = masterPID(ctx);
  if (!again || *again != *pid) return false;
  if (PidfdSignal(pidfd, SIGTERM) != 0) return false;
  if (!WaitGone(pidfd, std::chrono::seconds(2))) {
    if (PidfdSignal(pidfd, SIGKILL) != 0 && errno != ESRCH) return false;
    if (!WaitGone(pidfd, std::chrono::seconds(1))) return false;
  }
  logRecord("WARN", "ssh master not answering; ending it so the next ssh starts fresh",
            {{"host", name_},
             {"pid", std::to_string(*pid)},
             {"timeout", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(probeTimeout).count()) + "s"}});
  forwarded.clear();
  return true;
}

// --- the registry -----------------------------------------------------------

hostRegistry::hostRegistry(std::string controlDir) : controlDir_(chooseControlDir(controlDir)) { loadForwardState(); }

hostRegistry::~hostRegistry() = default;

hostBridge* hostRegistry::bridge(std::string_view target) {
  if (!ValidHostTarget(target)) return nullptr;
  std::lock_guard lk(mu_);
  auto it = bridges_.find(target);
  if (it != bridges_.end()) return it->second.get();
  auto b = std::make_unique<hostBridge>(std::string(target), controlDir_, &closed_);
  hostBridge* raw = b.get();
  bridges_.emplace(std::string(target), std::move(b));
  return raw;
}

std::vector<std::string> hostRegistry::sshArgs(std::string_view target, const std::vector<std::string>& extra) const {
  bool ready = !closed_.load() && controlDirReady(controlDir_);
  return buildSSHArgs(target, controlDir_, ready, extra);
}

void hostRegistry::close(const base::Context& ctx) {
  // First: from now on no ssh starts or joins a master, so none outlives
  // the program by its persist time.
  closed_.store(true);
  std::vector<hostBridge*> list;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, b] : bridges_) list.push_back(b.get());
  }
  for (hostBridge* b : list) {
    // The pooled connections' ssh children and their readers end now; the
    // program's registry is never destroyed.
    b->closeIdle();
    if (!b->controlDir().empty()) (void)runSSH(ctx, b->name(), b->controlDir(), {"-O", "exit"});
  }
  if (!controlDir_.empty()) (void)base::os::Remove(base::path::Join(controlDir_, "forwards.json"));
}

}  // namespace hook::hostproxy
