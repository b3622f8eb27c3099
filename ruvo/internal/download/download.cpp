/*
 * Downloads a URL to a file and accepts it only if its SHA-256 matches. Get repeats Attempt while
 * Transient calls the error worth another try. Cached adds a shared directory on top: it takes a
 * file lock, returns early if the wanted file is already there, and otherwise downloads to a
 * temporary name and renames it into place. Get alone writes straight to its destination, which
 * can hold partial or wrong bytes after an error.
 */
#include "ruvo/internal/download/download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/timers.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/netproxy/netproxy.h"

namespace ruvo::download {
namespace {

// 64 MiB, or 67,108,864 bytes. Reading stops there without an error of its own, and the hash of
// what was read decides.
constexpr int64_t kLimit = 64 << 20;

const netproxy::Client& DefaultClient() {
  static netproxy::Client c([](const base::url::URL& u) { return netproxy::FromEnvironment(u); });
  return c;
}

// Guards the function behind Hook(), which returns a reference, so callers hold this while they
// read or replace it.
std::mutex hook_mu;
std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> h;
  return h;
}

// write may take fewer bytes than asked: if 60 of 100 are taken, the loop goes on with the other
// 40. A call interrupted by a signal is repeated.
base::Error WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::os::NewPathError("write", path, errno);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

base::Error Attempt(const base::Context& ctx, const std::string& url, const std::string& sha256,
                    const Options& opts, const std::string& dest) {
  const netproxy::Client& client = opts.client ? *opts.client : DefaultClient();
  auto r = client.Get(ctx, url, opts.headers);
  if (!r) return r.error();
  if (r->code != 200)
    return base::Error::WithPayload(StatusError{url, r->code, r->status},
                                    fmt::format("GET {}: {}", url, r->status));
  // Opened after the status check, so a refused request leaves dest untouched. O_TRUNC makes a
  // retry start from an empty file.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::os::NewPathError("open", dest, errno);
  std::function<void(const char*, size_t)> sink;
  if (opts.progress) sink = opts.progress(r->content_length);
  update::Sha256 digest;
  std::vector<char> buf(1 << 16);
  int64_t total = 0;
  base::Error err;
  while (total < kLimit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), kLimit - total));
    auto n = r->body->Read(buf.data(), want);
    if (!n) {
      // The BodyError payload marks a failure in mid-body for Transient, and the read error
      // travels with it so that a cancellation stays recognisable.
      err = base::Error::WithPayload(BodyError{}, fmt::format("GET {}: {}", url, n.error().Message()),
                                     n.error());
      break;
    }
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    digest.Update(buf.data(), *n);
    if (sink) sink(buf.data(), *n);
    if ((err = WriteAll(fd, buf.data(), *n, dest))) break;
  }
  // Some file systems report a failed write only at close, so this counts as a download error
  // unless an earlier one is already set.
  if (::close(fd) < 0 && !err) err = base::os::NewPathError("close", dest, errno);
  if (err) return err;
  std::string got = digest.HexSum();
  // Compared as text, so sha256 must be spelled as HexSum spells it. A mismatch is not transient
  // and ends Get at once.
  if (got != sha256) return base::Errorf("{} has the SHA-256 {}, not {}", url, got, sha256);
  return {};
}

}  // namespace

bool Transient(const base::Error& err) {
  if (const StatusError* s = base::As<StatusError>(err))
    return s->Code >= 500 || s->Code == 408 || s->Code == 429;
  // Checked before BodyError, since a cancelled body read carries that payload too and would
  // otherwise be retried.
  if (base::Is(err, base::Canceled) || base::Is(err, base::DeadlineExceeded)) return false;
  const netproxy::NetError* ne = base::As<netproxy::NetError>(err);
  if (ne && ne->timeout) return false;
  if (ne && ne->not_found) return false;
  if (base::As<BodyError>(err) || ne) return true;
  return base::Is(err, netproxy::ErrUnexpectedEOF);
}

base::Error Get(const base::Context& ctx, const std::string& url, const std::string& sha256,
                const Options& opts, const std::string& dest) {
  base::Clock& clock = opts.clock ? *opts.clock : base::RealClock();
  static const std::chrono::seconds kDelays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(4)};
  base::Error err;
  for (int attempt = 0;; ++attempt) {
    err = Attempt(ctx, url, sha256, opts, dest);
    // Up to four attempts with pauses of 1, 2 and 4 seconds. Stopping at attempt 3 also keeps the
    // index inside kDelays.
    if (!err || !Transient(err) || attempt == 3) return err;
    // If the wait is cut short, the caller gets the last download error, not the cancellation.
    if (base::SleepFor(ctx, kDelays[attempt], clock)) return err;
  }
}

base::Result<std::string> FileSHA256(const std::string& path) { return update::FileSHA256(path); }

base::Result<std::function<void()>> Lock(const std::string& path, std::function<void()> on_wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  int rc;
  // Tried without blocking first, so on_wait runs only when another holder makes this call wait.
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno == EWOULDBLOCK) {
    if (on_wait) on_wait();
    do rc = ::flock(fd, LOCK_EX);
    while (rc < 0 && errno == EINTR);
  }
  if (rc < 0) {
    int e = errno;
    ::close(fd);
    return base::os::NewPathError("flock", path, e);
  }
  // Call the returned function exactly once: a second call would close a descriptor number that
  // may by then belong to another file.
  return std::function<void()>([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

void SetWaitHook(std::function<void(const std::string& dest)> hook) {
  std::lock_guard lk(hook_mu);
  Hook() = std::move(hook);
}

base::Error Cached(const base::Context& ctx, const std::string& url, const std::string& sha256,
                   const Options& opts, const std::string& dest) {
  const std::string dir = base::path::Dir(dest);
  if (base::Error e = base::os::MkdirAll(dir, 0755)) return e;
  std::function<void(const std::string&)> hook;
  {
    // Copied under the mutex and called outside it, so a hook may itself call SetWaitHook without
    // deadlock.
    std::lock_guard lk(hook_mu);
    hook = Hook();
  }
  auto unlock = Lock(base::path::Join(dir, ".lock"), [&] {
    if (hook) hook(dest);
  });
  if (!unlock) return unlock.error();
  struct Unlock {
    std::function<void()> f;
    ~Unlock() { f(); }
  } held{*unlock};

  // Checked with the lock held, so a caller that waited finds the file the previous holder
  // finished. A file with another hash is replaced.
  if (auto have = FileSHA256(dest); have.ok() && *have == sha256) return {};
  // Placed beside dest so the rename stays within one file system and replaces dest in a single
  // step.
  std::string tmpl = base::path::Join(dir, ".download-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return base::os::NewPathError("open", tmpl, errno);
  ::close(fd);
  const std::string tmp = tmpl;
  bool renamed = false;
  // Declared after held and so destroyed before it: the temporary file is removed while the lock
  // is still held.
  struct Remove {
    const std::string& p;
    bool& done;
    ~Remove() {
      if (!done) ::unlink(p.c_str());
    }
  } cleanup{tmp, renamed};
  if (base::Error e = Get(ctx, url, sha256, opts, tmp)) return e;
  // mkstemp creates the file for its owner alone, so the mode is widened before the file appears
  // under its final name.
  if (::chmod(tmp.c_str(), 0755) < 0) return base::os::NewPathError("chmod", tmp, errno);
  if (::rename(tmp.c_str(), dest.c_str()) < 0) {
    base::Error e = base::os::NewLinkError("rename", tmp, dest, errno);
    // Another writer may have finished first.
    if (auto have = FileSHA256(dest); have.ok() && *have == sha256) return {};
    return e;
  }
  renamed = true;
  return {};
}

}  // namespace ruvo::download
