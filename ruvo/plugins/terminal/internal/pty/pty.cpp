#include "ruvo/plugins/terminal/internal/pty/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/os/file.h"

extern char** environ;

namespace ruvo::plugins::terminal::pty {

struct PTY::Reaped {
  int code = 0;
  base::Error err;
};

namespace {

base::Error sysErr(int e) { return base::os::ErrnoError(e); }

base::Error wrapPty(int e) {
  base::Error c = sysErr(e);
  return base::Error::WithCause("pty: " + c.Message(), c);
}

base::Error setSize(int fd, int cols, int rows, int width, int height) {
  auto clamp16 = [](int v) { return uint16_t(std::clamp(v, 0, 65535)); };
  struct winsize ws{};
  ws.ws_row = clamp16(rows);
  ws.ws_col = clamp16(cols);
  ws.ws_xpixel = clamp16(width);
  ws.ws_ypixel = clamp16(height);
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return sysErr(errno);
  return {};
}

// Waits until fd is ready for events or wake is signalled; false when woken.
bool await(int fd, short events, int wake) {
  struct pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (p[1].revents) return false;
    return true;
  }
}

}  // namespace

base::Result<std::unique_ptr<PTY>> PTY::Start(Options o) {
  if (o.Cols <= 0 || o.Rows <= 0) {
    o.Cols = 80;
    o.Rows = 24;
  }
  if (o.Args.empty()) o.Args = {o.Path};

  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return wrapPty(errno);
  char name[128] = {0};
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    int e = errno;
    ::close(m);
    return wrapPty(e);
  }
  if (int e = ::ptsname_r(m, name, sizeof name); e != 0) {
    ::close(m);
    return wrapPty(e);
  }
  std::string sname(name, strnlen(name, sizeof name));
  int s = ::open(sname.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    base::Error c = sysErr(errno);
    ::close(m);
    return base::Error::WithCause(fmt::format("pty: opening {}: {}", sname, c.Message()), c);
  }
  if (base::Error e = setSize(m, o.Cols, o.Rows, o.Width, o.Height)) {
    ::close(s);
    ::close(m);
    return e;
  }

  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> argv, envp;
  for (auto& a : o.Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : o.Env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* const* env = o.Env.empty() ? environ : envp.data();
  const char* dir = o.Dir.empty() ? nullptr : o.Dir.c_str();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    base::Error e = sysErr(errno);
    ::close(s);
    ::close(m);
    return e;
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) ::signal(sig, SIG_DFL);
    int err = 0;
    if (::setsid() < 0) err = errno;
    if (!err && ::ioctl(s, TIOCSCTTY, 0) != 0) err = errno;
    for (int fd = 0; !err && fd < 3; fd++)
      if (::dup2(s, fd) < 0) err = errno;
    if (!err && dir && ::chdir(dir) != 0) err = errno;
    if (!err) {
      // Only descriptors 0 to 2 reach the program; the report pipe closes
      // on exec like the rest.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(o.Path.c_str(), argv.data(), env);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  int forkErr = pid < 0 ? errno : 0;
  ::close(report[1]);
  if (forkErr) {
    ::close(report[0]);
    ::close(s);
    ::close(m);
    return sysErr(forkErr);
  }
  int childErr = 0;
  ssize_t got;
  do got = ::read(report[0], &childErr, sizeof childErr);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  ::close(s);
  if (got == sizeof childErr) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(m);
    base::Error c = sysErr(childErr);
    return base::Error::WithCause(fmt::format("fork/exec {}: {}", o.Path, c.Message()), c);
  }

  std::unique_ptr<PTY> p(new PTY);
  p->master_ = m;
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  p->wake_ = ::eventfd(0, EFD_CLOEXEC);
  p->pid_ = pid;
  p->reaped_ = std::make_shared<Reaped>();
  auto [ctx, fire] = base::WithCancel(base::Context::Background());
  p->exited_ = ctx;
  p->waiter_ = std::thread([pid, r = p->reaped_, fire = fire] {
    int st = 0;
    pid_t w;
    do w = ::waitpid(pid, &st, 0);
    while (w < 0 && errno == EINTR);
    if (w < 0) {
      r->code = 0;
      r->err = sysErr(errno);
    } else if (WIFEXITED(st)) {
      r->code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      r->code = 128 + WTERMSIG(st);
    }
    fire();
  });
  return p;
}

PTY::~PTY() {
  Close();
  if (!exited_.Done()) Kill();
  if (waiter_.joinable()) waiter_.join();
  if (wake_ >= 0) ::close(wake_);
}

base::Result<size_t> PTY::Read(char* buf, size_t n) {
  for (;;) {
    int fd;
    {
      std::shared_lock lock(mu_);
      if (closed_) return EndOfStream;
      ssize_t got = ::read(master_, buf, n);
      if (got > 0) return size_t(got);
      if (got == 0) return size_t(0);
      int e = errno;
      if (e == EIO || e == EBADF) return EndOfStream;
      if (e != EAGAIN && e != EINTR) return sysErr(e);
      fd = master_;
    }
    if (!await(fd, POLLIN, wake_)) return EndOfStream;
  }
}

base::Result<size_t> PTY::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int fd;
    {
      std::shared_lock lock(mu_);
      if (closed_) return base::Error::WithPayload(done, "pty: closed");
      ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += size_t(put);
        continue;
      }
      int e = errno;
      if (put < 0 && e != EAGAIN && e != EINTR) return base::Error::WithPayload(done, sysErr(e).Message(), sysErr(e));
      fd = master_;
    }
    if (!await(fd, POLLOUT, wake_)) return base::Error::WithPayload(done, "pty: closed");
  }
  return done;
}

base::Error PTY::Resize(int cols, int rows, int width, int height) {
  std::shared_lock lock(mu_);
  if (closed_) return sysErr(EBADF);
  return setSize(master_, cols, rows, width, height);
}

std::pair<int, base::Error> PTY::Wait() {
  exited_.Wait();
  return {reaped_->code, reaped_->err};
}

int PTY::Foreground() const {
  std::shared_lock lock(mu_);
  pid_t g = 0;
  if (closed_ || ::ioctl(master_, TIOCGPGRP, &g) != 0) return 0;
  return g;
}

base::Error PTY::Kill() {
  if (::kill(-pid_, SIGKILL) == 0) return {};
  if (::kill(pid_, SIGKILL) != 0) return sysErr(errno);
  return {};
}

base::Error PTY::Close() {
  std::unique_lock lock(mu_);
  if (closed_ || master_ < 0) return sysErr(EINVAL);
  closed_ = true;
  ::close(master_);
  master_ = -1;
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  return {};
}

}  // namespace ruvo::plugins::terminal::pty
