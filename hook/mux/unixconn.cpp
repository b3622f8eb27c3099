/*
 * Connects to a Unix socket served by the same user and gives reads and writes that can be ended
 * from outside. Each send or recv is tried at once, and only when it would block does Wait poll
 * the socket together with an eventfd. The end of the context and Shutdown both signal that
 * eventfd. Nothing here drains it, so after one signal every later Wait fails too. OwnSocket
 * stands apart and judges a path by its owner and mode without connecting.
 */
#include "hook/mux/unixconn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hook::mux {

// An eventfd shared with the context's callback, which may outlive the
// connection.
struct UnixConn::Wake {
  // Non-blocking, so Signal cannot hang in its write.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Wake() {
    if (fd >= 0) ::close(fd);
  }
  void Signal() const {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};

UnixConn::UnixConn(int fd, std::shared_ptr<Wake> wake, std::optional<time_point> deadline)
    : fd_(fd), wake_(std::move(wake)), deadline_(deadline) {}

base::Result<std::unique_ptr<UnixConn>> UnixConn::Dial(const base::Context& ctx, const std::string& path,
                                                       std::optional<time_point> deadline) {
  std::string op = "dial unix " + path;
  if (base::Error e = ctx.Err()) return base::Errorf("{}: {}", op, e.Message());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte must remain for the closing zero: Linux has 108 bytes here, so 107 is the longest
  // path taken.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return base::Errorf("{}: invalid argument", op);
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("{}: socket: {}", op, std::strerror(errno));
  auto wake = std::make_shared<Wake>();
  if (wake->fd < 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return base::Errorf("{}: eventfd: {}", op, std::strerror(err));
  }
  // From here the object owns fd, so each early return below closes it.
  std::unique_ptr<UnixConn> c(new UnixConn(fd, wake, deadline));
  // A blocking connect on a Unix socket returns at once unless the backlog is
  // full; then the deadline bounds it.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Kept so that Wait can report why the context ended.
  c->ctx_ = ctx;
  c->stop_watch_ = ctx.AfterDone([wake] { wake->Signal(); });
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return base::Errorf("{}: connect: {}", op, std::strerror(errno));
    if (base::Error e = c->Wait(POLLOUT, deadline)) return base::Errorf("{}: {}", op, e.Message());
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return base::Errorf("{}: connect: {}", op, std::strerror(soerr));
  }
  // A socket another user serves could read what is typed, or answer for
  // panes that are not ours.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return base::Errorf("{}: peer credentials: {}", op, std::strerror(errno));
  // Checked before the connection is handed out, so no byte has been written to a stranger. The
  // uids must be equal; a server run by root is refused for an ordinary user.
  if (cred.uid != ::getuid())
    return base::Errorf("socket {} is served by uid {}, not {}", path, cred.uid, ::getuid());
  return c;
}

UnixConn::~UnixConn() {
  if (stop_watch_) stop_watch_();
  ::close(fd_);
}

void UnixConn::Shutdown() {
  // The descriptor stays open, since another thread may still be using it; the destructor closes
  // it.
  wake_->Signal();
  ::shutdown(fd_, SHUT_RDWR);
}

base::Error UnixConn::Wait(short events, std::optional<time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Error::New("i/o timeout");
      // The division dropped a fraction of a millisecond, so one is added to avoid waking just
      // before the deadline: 5.7 ms left polls for 6. The cap keeps the value inside an int, and
      // the loop works out a new timeout afterwards.
      timeout = static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
    }
    pollfd p[2] = {{fd_, events, 0}, {wake_->fd, POLLIN, 0}};
    int n = ::poll(p, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    // Looked at before the socket, so an ended context wins over data that is ready.
    if (p[1].revents) {
      if (base::Error e = ctx_.Err()) return e;
      return base::Error::New("use of closed network connection");
    }
    if (n != 0) return {};  // ready, or an error the next call reports
  }
}

base::Error UnixConn::WriteUntil(std::string_view data, std::optional<time_point> deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process. A send may take only part of the data; the loop sends the rest.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (base::Error e = Wait(POLLOUT, deadline)) return base::Errorf("write unix: {}", e.Message());
      continue;
    }
    return base::Errorf("write unix: {}", std::strerror(errno));
  }
  return {};
}

base::Result<size_t> UnixConn::Read(char* buf, size_t n) {
  for (;;) {
    // Data already received is returned without a look at the deadline, which matters only once
    // Wait is needed. Callers must pass n above 0, since a zero-length recv would read as the end
    // of the stream.
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return ErrConnEOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (base::Error e = Wait(POLLIN, deadline_)) return base::Errorf("read unix: {}", e.Message());
      continue;
    }
    return base::Errorf("read unix: {}", std::strerror(errno));
  }
}

bool OwnSocket(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // For "/x.sock" the part before the slash is empty, so the root is named outright.
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat d, s;
  // lstat does not follow a link, so a linked folder fails S_ISDIR. The mask tests the write bits
  // of group and others: 0755 passes, 0775 does not.
  if (::lstat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode) || d.st_uid != ::getuid() || (d.st_mode & 022) != 0)
    return false;
  return ::lstat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode) && s.st_uid == ::getuid();
}

}  // namespace hook::mux
