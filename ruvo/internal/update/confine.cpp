/*
 * Keeps file operations inside one folder by resolving names with openat2 from a descriptor held
 * on that folder. Files are opened directly that way. Folders and links are made in two steps: the
 * parent is opened beneath the root, then the *at call gets only the last path element. Symlink
 * also asks the kernel where the parent really lies before it accepts a target.
 */
#include "ruvo/internal/update/confine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/os/file.h"
#include "base/path/path.h"

namespace ruvo::update {
namespace {

// Returns a descriptor, or a negative value with errno set. RESOLVE_BENEATH also refuses absolute
// names and absolute links on the way, and the call is repeated when a signal interrupts it.
int OpenBeneath(int dirfd, const std::string& name, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace

base::Result<Root> Root::Open(const std::string& path) {
  // O_PATH gives a descriptor that serves only as a starting point for lookups, so the folder need
  // not be readable.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  return Root(fd, path);
}

Root& Root::operator=(Root&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep -1.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

Root::~Root() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<int> Root::OpenFile(std::string_view name, int flags, mode_t mode) const {
  std::string n(name);
  int fd = OpenBeneath(fd_, n, flags, mode);
  if (fd < 0) return base::os::NewPathError("openat", base::path::Join(path_, n), errno);
  return fd;
}

// Splits "a/b/c" into the folder "a/b", which is opened, and the base "c". A name without a slash
// has the root itself as its parent. The caller closes the descriptor.
base::Result<int> Root::OpenParent(std::string_view name, std::string* base) const {
  std::string n(name);
  size_t slash = n.rfind('/');
  *base = slash == std::string::npos ? n : n.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "." : n.substr(0, slash);
  int fd = OpenBeneath(fd_, dir, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return base::os::NewPathError("openat", base::path::Join(path_, dir), errno);
  return fd;
}

base::Error Root::Mkdir(std::string_view name, mode_t mode) const {
  std::string base;
  auto dir = OpenParent(name, &base);
  if (!dir) return dir.error();
  int rc = ::mkdirat(*dir, base.c_str(), mode);
  // close may change errno, so it is saved first.
  int e = errno;
  ::close(*dir);
  if (rc < 0) return base::os::NewPathError("mkdirat", base::path::Join(path_, std::string(name)), e);
  return {};
}

base::Error Root::MkdirAll(std::string_view name, mode_t mode) const {
  std::string n(name);
  if (n.empty() || n == ".") return {};
  size_t pos = 0;
  for (;;) {
    size_t slash = n.find('/', pos);
    // Takes ever longer prefixes: "a/b/c" tries "a", then "a/b", then "a/b/c".
    std::string part = n.substr(0, slash);
    pos = slash == std::string::npos ? n.size() : slash + 1;
    if (!part.empty()) {
      if (base::Error e = Mkdir(part, mode)) {
        // An existing folder (or a link to one inside the root) is fine.
        auto fd = OpenFile(part, O_PATH | O_DIRECTORY);
        // Reports the mkdir error, as the failed open only shows that no usable folder is there.
        if (!fd) return e;
        ::close(*fd);
      }
    }
    if (slash == std::string::npos) return {};
  }
}

base::Result<std::string> Root::RelativePath(int dirfd) const {
  auto real = [](int fd) -> base::Result<std::string> {
    char buf[4096];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
    // readlink cuts a long path silently, so a completely filled buffer is treated as too long.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
      return base::os::NewPathError("readlink", proc, n < 0 ? errno : ENAMETOOLONG);
    return std::string(buf, static_cast<size_t>(n));
  };
  auto root = real(fd_);
  if (!root) return root.error();
  auto dir = real(dirfd);
  if (!dir) return dir.error();
  if (*dir == *root) return std::string(".");
  // The closing slash keeps a sibling such as /srv/app2 from matching the root /srv/app.
  std::string prefix = *root == "/" ? "/" : *root + "/";
  if (dir->compare(0, prefix.size(), prefix) != 0)
    return base::os::NewPathError("openat", *dir, EXDEV);
  return dir->substr(prefix.size());
}

base::Error Root::Symlink(std::string_view target, std::string_view name, bool* inside) const {
  *inside = false;
  std::string base;
  auto dir = OpenParent(name, &base);
  if (!dir) return dir.error();
  auto rel = RelativePath(*dir);
  if (!rel) {
    ::close(*dir);
    return rel.error();
  }
  std::string t(target);
  // Uses the resolved folder, not the given name. If d links to ".", the target "../x" for "d/l"
  // looks like "x" by name but is "../x" from the real folder, and is refused.
  std::string joined = base::path::Clean(*rel + "/" + t);
  if (t.empty() || t[0] == '/' || joined == ".." || joined.rfind("../", 0) == 0) {
    ::close(*dir);
    return {};
  }
  *inside = true;
  int rc;
  // An existing name is not replaced; symlinkat then fails with EEXIST.
  do rc = ::symlinkat(t.c_str(), *dir, base.c_str());
  while (rc < 0 && errno == EINTR);
  int e = errno;
  ::close(*dir);
  if (rc < 0)
    return base::os::NewLinkError("symlink", t, base::path::Join(path_, std::string(name)), e);
  return {};
}

}  // namespace ruvo::update
