/*
 * Lets a second start of a program hand its command line to the one already running, and turns
 * quit signals into an orderly quit. The starting process dials a Unix socket whose path depends
 * on the user and the program; if someone answers, it sends its arguments, folder and activation
 * token as JSON and reports that it lacks the lock. Otherwise it binds the socket itself, and an
 * accept thread passes each connection to the background pool, which checks and decodes the
 * message before posting it on to the listeners and the application. Quitting ends that thread
 * before the socket is closed. Signals travel separately, through a pipe from the handler to a
 * watcher thread.
 */
#include "ruvo/single_instance.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/scope_exit.h"
#include "base/thread_pool.h"
#include "ruvo/application.h"
#include "ruvo/launch.h"

namespace ruvo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxMessage = 1 << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(1);
constexpr auto kIODeadline = std::chrono::seconds(2);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Never negative, because poll takes a negative time-out as "wait for ever". Once the deadline has
// passed the result is 0 and poll only looks at the present state.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for fd to be ready for events before the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    struct pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remainingMs(deadline));
    // Also true when poll reports an error or a hang-up; the caller's next send or recv then meets
    // it.
    if (n > 0) return true;
    if (n == 0) return false;
    // After a signal the remaining time is worked out afresh, so interruptions do not extend the
    // wait.
    if (errno != EINTR) return false;
  }
}

// The deadline covers the whole message, not each send. A send may take only part of the data, so
// what was sent is cut from the front and the loop goes on.
bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its writing half. Fails on an error, the
// deadline, or more than limit bytes.
std::optional<std::string> readAll(int fd, size_t limit, Clock::time_point deadline) {
  std::string out;
  char buf[16384];
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each block, so exactly limit bytes pass, and out never grows past the limit by
    // more than one buffer.
    if (out.size() > limit) return std::nullopt;
  }
}

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so that the zeroed address keeps a terminating zero
  // after it.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Connects to the socket at path within the time-out; -1 when nobody listens.
int dial(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddr(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  auto deadline = Clock::now() + kConnectTimeout;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (errno == EAGAIN || errno == EINPROGRESS) {
    if (waitFor(fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
    }
  }
  ::close(fd);
  return -1;
}

// What the lock holder must remember until release; mu guards it. dev and ino identify the socket
// file this process made, and listener is -1 when there is none.
struct LockState {
  std::mutex mu;
  int listener = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool held = false;
  std::thread acceptor;
};

LockState& lockState() {
  // Never destroyed: destroying a std::thread that is still joinable at exit would terminate the
  // program.
  static LockState* s = new LockState;
  return *s;
}

listeners<void(const std::vector<std::string>&, const std::string&)>& secondInstanceListeners() {
  static auto* l = new listeners<void(const std::vector<std::string>&, const std::string&)>;
  return *l;
}

void serveConnection(int fd) {
  auto deadline = Clock::now() + kIODeadline;
  // Closes the connection on every return path. The sender waits for this close, so it also tells
  // the sender that its message has been dealt with here.
  base::ScopeExit closer([fd] { ::close(fd); });
  // Only the user's own processes may hand over a command line.
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return;
  auto data = readAll(fd, kMaxMessage, deadline);
  if (!data) return;
  auto msg = decodeSecondInstanceMessage(*data);
  if (!msg.ok()) return;
  SecondInstanceMessage m = std::move(msg.value());
  // The pool thread only reads and checks; the delivery is posted with its own copy of the
  // message, as the local one is gone by then. Listeners hear of it before the application gets
  // the arguments.
  post([m] {
    backend().App().WithActivationToken(m.ActivationToken, [&m] {
      secondInstanceListeners().fire(m.Args, m.WorkingDir);
      App().deliverArgs(m.Args, m.WorkingDir);
    });
  });
}

void acceptSecondInstances(int listener) {
  for (;;) {
    // The listener itself blocks, but accepted sockets do not, so a silent peer cannot hold a pool
    // thread beyond the deadline.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    // When the pool refuses the task, nobody else will close the descriptor.
    if (!base::BackgroundPool().Submit([fd] { serveConnection(fd); })) ::close(fd);
  }
}

}  // namespace

std::string encodeSecondInstanceMessage(const SecondInstanceMessage& m) {
  return base::json::Marshal(m).value();  // strings and lists only: never fails
}

base::Result<SecondInstanceMessage> decodeSecondInstanceMessage(std::string_view data) {
  SecondInstanceMessage m;
  if (base::Error err = base::json::Unmarshal(data, m)) return err;
  return m;
}

std::function<void()> OnSecondInstance(SecondInstanceListener f) {
  return secondInstanceListeners().add(std::move(f));
}

std::string singleInstanceKey(const std::string& appName) {
  PackageInfo p = App().packageInfo();
  // The identifier keeps programs that share a name apart; the newline separates the two parts.
  if (p.known && !p.Identifier.empty()) return p.Identifier + "\n" + appName;
  return appName;
}

// Names the socket after the first 6 digest bytes, 12 hex digits, so the key's length and
// characters do not affect the path. For uid 1000, the part after the base folder takes 38
// characters: "/run/user/1000" gives 52 in all, while a base of 62 or more is passed over for the
// next candidate. The limit of 100 keeps the path within what a socket address can hold.
SocketLocation singleInstanceSocketIn(const std::string& key, unsigned uid,
                                      const std::string& xdgRuntimeDir, const std::string& tmpdir) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string hex;
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  const std::string folder = fmt::format("ruvo-{}", uid);
  const std::string file = fmt::format("ruvo-{}-{}.sock", uid, hex);
  const std::string candidates[] = {xdgRuntimeDir, tmpdir.empty() ? "/tmp" : tmpdir, "/tmp"};
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    std::string dir = c + "/" + folder;
    std::string path = dir + "/" + file;
    if (path.size() < 100) return {dir, path};
  }
  return {"/tmp/" + folder, "/tmp/" + folder + "/" + file};
}

SocketLocation singleInstanceSocket(const std::string& key) {
  return singleInstanceSocketIn(key, ::getuid(), env("XDG_RUNTIME_DIR"), env("TMPDIR"));
}

// Makes sure dir is a real folder, owned by uid and closed to everyone else. One that already
// exists goes through the same checks as a new one.
base::Error ensurePrivateDir(const std::string& dir, unsigned uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::Errorf("ruvo: mkdir {}: {}", dir, std::strerror(errno));
  struct stat st;
  // lstat does not follow links, so a symbolic link here is refused as not being a folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return base::Errorf("ruvo: stat {}: {}", dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return base::Errorf("ruvo: {} is not a folder", dir);
  if (st.st_uid != uid) return base::Errorf("ruvo: {} belongs to another user", dir);
  if ((st.st_mode & 077) != 0) return base::Errorf("ruvo: {} is open to other users", dir);
  // Group and other bits are known to be clear by now, so this only restores missing owner bits,
  // as in 0500 to 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return base::Errorf("ruvo: chmod {}: {}", dir, std::strerror(errno));
  return {};
}

// False means that another instance was reached and the caller should not go on as the main one.
// True means the lock is held or that the program runs without it, as after a socket error.
bool RequestSingleInstanceLock() {
  if (!env("RUVO_GENERATE").empty()) return true;
  LockState& s = lockState();
  std::lock_guard lock(s.mu);
  // A repeated call must stop here, or it would dial this process's own listener.
  if (s.held) return true;

  const std::string name = App().Name();
  SocketLocation loc = singleInstanceSocket(singleInstanceKey(name));
  // Without a folder only the user can use, nobody else's socket is trusted
  // and none is offered: the program runs without the lock.
  if (ensurePrivateDir(loc.dir, ::getuid())) return true;

  SecondInstanceMessage msg;
  const LaunchRecord& lr = launchRecord();
  // The first argument is the program itself and is left out.
  if (lr.args.size() > 1) msg.Args.assign(lr.args.begin() + 1, lr.args.end());
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) msg.WorkingDir = cwd;
  msg.ActivationToken = env("XDG_ACTIVATION_TOKEN");
  if (msg.ActivationToken.empty()) msg.ActivationToken = env("DESKTOP_STARTUP_ID");
  const std::string data = encodeSecondInstanceMessage(msg);

  // Each round dials again before binding, so if another process takes the address in between, the
  // next round can hand over to it. The pauses grow from 20 to 100 ms, 300 ms in all.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (int fd = dial(loc.path); fd >= 0) {
      backend().App().AllowForeground();
      auto deadline = Clock::now() + kIODeadline;
      if (writeAll(fd, data, deadline)) {
        ::shutdown(fd, SHUT_WR);
        char buf[512];
        // Whatever arrives is discarded; the loop waits for the other side to close, or for the
        // deadline. The half-close above is what lets the receiver's readAll finish.
        while (waitFor(fd, POLLIN, deadline)) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
      }
      ::close(fd);
      if (lr.devMode)
        std::fputs(fmt::format("ruvo: {} is already running: handed the command line over to it "
                               "(RequestSingleInstanceLock)\n",
                               name)
                       .c_str(),
                   stderr);
      return false;
    }
    ::unlink(loc.path.c_str());
    sockaddr_un addr;
    if (!fillAddr(loc.path, addr)) return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      // Saved at once, as close may overwrite errno.
      int err = errno;
      ::close(fd);
      if (err == EADDRINUSE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        continue;
      }
      return true;
    }
    struct stat st;
    // Remembered so that release removes only this very file. If stat fails, both stay 0 and the
    // file is left in place.
    if (::stat(loc.path.c_str(), &st) == 0) {
      s.dev = st.st_dev;
      s.ino = st.st_ino;
    }
    s.listener = fd;
    s.path = loc.path;
    s.held = true;
    s.acceptor = std::thread(acceptSecondInstances, fd);
    App().OnQuit(releaseSingleInstanceLock);
    return true;
  }
  return true;
}

// Safe to call again: without a listener it does nothing. The order matters: shutdown wakes the
// blocked accept, join waits for the thread, and only then is the descriptor closed, so its number
// cannot be reused while the loop still holds it.
void releaseSingleInstanceLock() {
  LockState& s = lockState();
  std::lock_guard lock(s.mu);
  if (s.listener < 0) return;
  ::shutdown(s.listener, SHUT_RDWR);  // ends the accept loop
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listener);
  struct stat st;
  // By now the path may belong to a socket another process has made; a different device or inode
  // number leaves it alone.
  if (::stat(s.path.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino)
    ::unlink(s.path.c_str());
  s.listener = -1;
  s.dev = 0;
  s.ino = 0;
  s.held = false;
}

// ---- quit signals ----

namespace {

int signalPipe[2] = {-1, -1};

// Runs inside a signal handler, where few calls are allowed; write is one of them. errno is put
// back so that the interrupted code does not see a changed value.
void onSignal(int sig) {
  int saved = errno;
  unsigned char c = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
  errno = saved;
}

// Written to the pipe by the watcher's owner to end it; no signal is 0.
constexpr unsigned char kStopWatching = 0;

// A quit signal's number; -1 when the pipe fails or the watcher is stopped.
int readSignal() {
  for (;;) {
    unsigned char c;
    ssize_t n = ::read(signalPipe[0], &c, 1);
    if (n == 1) return c == kStopWatching ? -1 : c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The thread that turns quit signals into App().Quit(): it lives as long as
// the process, stopped and joined at exit.
class signalWatcher {
 public:
  // The body must return once readSignal gives -1, or the join in the destructor would not end.
  explicit signalWatcher(std::function<void()> body) : thread_(std::move(body)) {}
  ~signalWatcher() {
    unsigned char c = kStopWatching;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
    // The jthread joins, unless the process exits from the watcher itself
    // (from App().Quit()), which cannot join itself: it ends with the process.
    if (thread_.get_id() == std::this_thread::get_id()) base::KeepUntilExit(std::move(thread_));
  }
  signalWatcher(const signalWatcher&) = delete;
  signalWatcher& operator=(const signalWatcher&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace

void quitOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pipe must exist before any handler is installed, since onSignal writes to it.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    bool any = false;
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction old;
      // A signal the process was started with as ignored stays ignored. If that holds for both, no
      // watcher is started.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
      any = true;
    }
    if (!any) return;
    static signalWatcher watcher([] {
      if (readSignal() < 0) return;
      App().Quit();
      // The first signal asks for an orderly quit; a second one ends the process at once, for when
      // quitting hangs. The status follows the shell's custom: SIGINT, 2, gives 130 and SIGTERM,
      // 15, gives 143.
      int second = readSignal();
      if (second < 0) return;
      ::_exit(128 + second);
    });
  });
}

}  // namespace ruvo
