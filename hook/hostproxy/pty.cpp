#include "hook/hostproxy/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os/exec.h"
#include "hook/config/config.h"

namespace hook::hostproxy {

bool ptyStreamPool::acquire(const std::string& host) {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(host);
  int n = it == hosts_.end() ? 0 : it->second;
  if (total_ >= kPtyStreamsTotal || n >= kPtyStreamsPerHost) return false;
  hosts_[host] = n + 1;
  ++total_;
  return true;
}

void ptyStreamPool::release(const std::string& host) {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(host);
  if (it == hosts_.end() || it->second <= 0) return;
  --total_;
  if (--it->second == 0) hosts_.erase(it);
}

int ptyStreamPool::total() const {
  std::lock_guard lk(mu_);
  return total_;
}

int ptyStreamPool::count(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(host);
  return it == hosts_.end() ? 0 : it->second;
}

bool ValidTmuxServer(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return config::ValidTmuxSocketPath(name);
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '@' || c == '+' || c == '-'))
      return false;
  return true;
}

std::vector<std::string> tmuxServerArgs(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) return {"-S", std::string(name)};
  return {"-L", std::string(name)};
}

std::function<std::optional<std::vector<std::string>>(std::string_view)> localTmuxServerArgs =
    [](std::string_view) -> std::optional<std::vector<std::string>> { return std::nullopt; };

std::optional<std::vector<std::string>> PTYTmuxServerArgs(std::string_view host, std::string_view name) {
  if (!ValidTmuxServer(name)) return std::nullopt;
  if (name == "default") return std::vector<std::string>{};
  if (!host.empty()) return tmuxServerArgs(name);
  return localTmuxServerArgs ? localTmuxServerArgs(name) : std::nullopt;
}

bool validPaneID(std::string_view pane) {
  if (pane.empty() || pane.size() > 128) return false;
  for (char c : pane)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '-')) return false;
  return true;
}

std::string envBinary() {
  base::Result<std::string> p = base::os::LookPath("env");
  return p.ok() ? *p : "/usr/bin/env";
}

base::Error setPTYSize(int master, int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return base::Errorf("set pty size: {}", strerror(errno));
  return {};
}

base::Result<ptyChild> startInPTY(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, int cols, int rows) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return base::Errorf("posix_openpt: {}", strerror(errno));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    int e = errno;
    ::close(master);
    return base::Errorf("pty: {}", strerror(e));
  }
  if (base::Error e = setPTYSize(master, cols, rows)) {
    ::close(master);
    return e;
  }
  // Everything the child needs is made before fork: after it only
  // async-signal-safe calls run.
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(master);
    return base::Errorf("pipe: {}", strerror(errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(master);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return base::Errorf("fork: {}", strerror(e));
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int err = 0;
    if (::setsid() < 0) err = errno;
    int slave = err ? -1 : ::open(name, O_RDWR);
    if (!err && slave < 0) err = errno;
    if (!err && ::ioctl(slave, TIOCSCTTY, 0) != 0) err = errno;
    if (!err && (::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0)) err = errno;
    if (!err) {
      if (slave > 2) ::close(slave);
      ::execve(path.c_str(), av.data(), ev.data());
      err = errno;
    }
    (void)!::write(errPipe[1], &err, sizeof err);
    _exit(127);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t n;
  do n = ::read(errPipe[0], &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (n == sizeof childErr) {
    ::close(master);
    int st;
    ::waitpid(pid, &st, 0);
    return base::Errorf("start {}: {}", path, strerror(childErr));
  }
  return ptyChild{master, pid};
}

}  // namespace hook::hostproxy
