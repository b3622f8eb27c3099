/*
 * Wraps POSIX calls for files, folders and the environment so that failures come back as values
 * with Go's error texts. Failing calls mostly hand errno to NewPathError or NewLinkError, which
 * build on ErrnoError, so a caller can test for the number or for a sentinel such as ErrNotExist.
 * errno has to be read before a cleanup call can overwrite it, hence the local copies. AtomicFile
 * fills a hidden sibling that Commit renames over the target, and its destructor drops whatever
 * was not committed. Paths are copied into a std::string because system calls need a final NUL,
 * which a string_view does not promise.
 */
#include "base/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/os/env.h"
#include "base/os/random.h"
#include "base/path/path.h"

extern char** environ;

namespace base::os {

namespace {

// Go's text for an errno value: the C library's description (independent of
// the locale) with a lower-case first letter unless it starts an acronym
// ("RFS specific error"). Go's table ends at ERFKILL and says "stale NFS
// file handle" for ESTALE.
std::string ErrnoText(int e) {
  constexpr int kLastInGoTable = 132;  // ERFKILL
  if (e == ESTALE) return "stale NFS file handle";
  // Numbers above the limit and numbers the C library does not know both end up without a
  // description: 133 becomes "errno 133".
  const char* d = e <= kLastInGoTable ? strerrordesc_np(e) : nullptr;
  if (!d) return "errno " + std::to_string(e);
  std::string s = d;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // "Is a directory" becomes "is a directory", as its second letter is small. The size test keeps
  // s[1] from being examined in a text of one letter.
  if (!s.empty() && upper(s[0]) && !(s.size() > 1 && upper(s[1]))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// Repeats an open that a signal interrupted; after any other failure errno is left for the caller.
// mode counts only when flags contain O_CREAT.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of data to fd; errno describes a failure.
bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    // write may take less than it was given: if 4 of 10 bytes go out, p and n move on and the next
    // round offers the remaining 6.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

FileInfo InfoOf(std::string_view path, const struct stat& st) {
  FileInfo fi;
  fi.name = base::path::Base(path);
  fi.size = st.st_size;
  // The type bits stay in along with the permissions, because IsDir, IsRegular and IsSymlink test
  // them.
  fi.mode = st.st_mode;
  fi.mtime = st.st_mtim;
  fi.dev = static_cast<uint64_t>(st.st_dev);
  fi.ino = static_cast<uint64_t>(st.st_ino);
  return fi;
}

// 12 characters of [a-z0-9], from the cryptographic random source.
base::Result<std::string> RandomName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char b[12];
  if (base::Error e = ReadRandom(b, sizeof b)) return e;
  std::string s;
  // The alphabet has 26 + 10 = 36 characters, so a byte of 200 gives index 20, 'u'. As 256 = 7 *
  // 36 + 4, the letters 'a' to 'd' come from eight byte values each and the others from seven.
  for (unsigned char c : b) s.push_back(kAlphabet[c % 36]);  // 256 % 36 bias is harmless here
  return s;
}

}  // namespace

base::Error ErrnoError(int e) {
  // The sentinel Go's errors.Is would match for this errno.
  base::Error sentinel;
  if (e == ENOENT) {
    sentinel = ErrNotExist;
  } else if (e == EEXIST || e == ENOTEMPTY) {
    sentinel = ErrExist;
  } else if (e == EACCES || e == EPERM) {
    sentinel = ErrPermission;
  }
  // The payload keeps the exact number. For an errno outside the three groups the sentinel is nil,
  // and only the number can be matched.
  return base::Error::WithPayload(Errno{e}, ErrnoText(e), sentinel);
}

base::Error NewPathError(std::string op, std::string path, int e) {
  base::Error cause = ErrnoError(e);
  // Built before op and path are moved into the payload, since afterwards they may be empty.
  // "open", "/x" and ENOENT give "open /x: no such file or directory".
  std::string msg = op + " " + path + ": " + cause.Message();
  return base::Error::WithPayload(PathError{std::move(op), std::move(path)}, std::move(msg),
                                  std::move(cause));
}

base::Error NewLinkError(std::string op, std::string old_path, std::string new_path, int e) {
  base::Error cause = ErrnoError(e);
  std::string msg = op + " " + old_path + " " + new_path + ": " + cause.Message();
  return base::Error::WithPayload(
      LinkError{std::move(op), std::move(old_path), std::move(new_path)}, std::move(msg),
      std::move(cause));
}

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }

base::Result<FileInfo> Stat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return NewPathError("stat", p, errno);
  return InfoOf(path, st);
}

// Describes a symbolic link itself, where Stat follows it; IsSymlink can therefore be true for a
// result from here but not for one from Stat.
base::Result<FileInfo> Lstat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return NewPathError("lstat", p, errno);
  return InfoOf(path, st);
}

// type holds the file type bits alone. It is 0 when the type could not be found out, and then all
// three tests are false.
bool DirEntry::IsDir() const { return S_ISDIR(type); }
bool DirEntry::IsRegular() const { return S_ISREG(type); }
bool DirEntry::IsSymlink() const { return S_ISLNK(type); }

// Collects the entries without "." and ".." and sorts them by name in byte order. After a read
// error the names gathered so far are dropped and only the error is returned.
base::Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::string p(path);
  int fd = OpenRetry(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewPathError("open", p, errno);
  // On success d owns fd and closedir closes it; only after a failure must fd be closed by hand.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return NewPathError("readdirent", p, e);
  }
  std::vector<DirEntry> out;
  base::Error err;
  for (;;) {
    // readdir returns null at the end as well as on an error and sets errno only for the error. It
    // must be zeroed in each round, as the fstatat below may have left a value.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) err = NewPathError("readdirent", p, errno);
      break;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    DirEntry de{std::string(n), 0};
    switch (ent->d_type) {
      case DT_DIR: de.type = S_IFDIR; break;
      case DT_REG: de.type = S_IFREG; break;
      case DT_LNK: de.type = S_IFLNK; break;
      case DT_FIFO: de.type = S_IFIFO; break;
      case DT_SOCK: de.type = S_IFSOCK; break;
      case DT_CHR: de.type = S_IFCHR; break;
      case DT_BLK: de.type = S_IFBLK; break;
      default: {
        // The file system does not say: ask.
        struct stat st;
        // Not following links keeps a link reported as a link, as d_type would. An entry that has
        // vanished meanwhile is still listed, with type 0.
        if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          de.type = st.st_mode & S_IFMT;
        }
      }
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  if (err) return err;
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

base::Result<std::string> ReadFile(std::string_view path) {
  std::string p(path);
  int fd = OpenRetry(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewPathError("open", p, errno);
  std::string out;
  struct stat st;
  // The size only saves reallocations. Files in /proc report 0 and a file can grow while it is
  // read, so the loop goes on until read returns 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && S_ISREG(st.st_mode)) {
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return NewPathError("read", p, e);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

// An existing file is emptied first, so a failure midway leaves it incomplete; WriteFileAtomic
// keeps the old content in that case. perm applies only to a newly created file and is reduced by
// the umask.
base::Error WriteFile(std::string_view path, std::string_view data, mode_t perm) {
  std::string p(path);
  int fd = OpenRetry(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return NewPathError("open", p, errno);
  if (!WriteAll(fd, data)) {
    int e = errno;
    ::close(fd);
    return NewPathError("write", p, e);
  }
  // close can be the first call to report a failed delayed write. EINTR does not count, because
  // Linux has released the descriptor by then and a second close could hit another file.
  if (::close(fd) != 0 && errno != EINTR) return NewPathError("close", p, errno);
  return {};
}

// ---- Atomic replacement -------------------------------------------------------

base::Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(std::string_view path,
                                                             mode_t perm) {
  std::string target(path);
  size_t slash = target.rfind('/');
  // dir keeps its slash so the parts can simply be joined: "/etc/app.conf" gives "/etc/" and
  // "app.conf", and a temporary name like "/etc/.app.conf.k3x9q0a7bz1m.tmp". A bare name leaves
  // dir empty.
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A hidden sibling with a random part: same file system, so the rename is
  // atomic; exclusive creation, so an existing file or link is never reused.
  for (int attempt = 0;; attempt++) {
    auto rnd = RandomName();
    if (!rnd.ok()) return rnd.error();
    std::string temp = dir + "." + name + "." + *rnd + ".tmp";
    // The file stays private to its owner while it is being filled; Commit applies perm.
    int fd = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::unique_ptr<AtomicFile>(new AtomicFile(target, temp, fd, perm));
    // Only a name that is already taken is worth another try, and the 101st such collision is
    // reported as an error.
    if (errno != EEXIST || attempt >= 100) return NewPathError("open", temp, errno);
  }
}

AtomicFile::~AtomicFile() { Abort(); }

// done_ lets the cleanup run once at most, so the destructor does nothing after a successful
// Commit or an earlier Abort. fd_ is -1 if Commit had closed the file before it failed.
void AtomicFile::Abort() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

base::Error AtomicFile::Write(std::string_view data) {
  if (done_) return NewPathError("write", temp_, EBADF);
  if (!WriteAll(fd_, data)) {
    // Made before Abort, whose close and unlink could change errno. Aborting here also means that
    // a later Commit fails with EBADF and cannot publish partial content.
    base::Error err = NewPathError("write", temp_, errno);
    Abort();
    return err;
  }
  return {};
}

base::Error AtomicFile::Commit() {
  if (done_) return NewPathError("close", temp_, EBADF);
  base::Error err;
  // fchmod is not subject to the umask, so the file gets exactly perm_. The fsync must precede the
  // rename, or a crash could leave the final name on data that never reached the disk.
  if (::fchmod(fd_, perm_) != 0) {
    err = NewPathError("chmod", temp_, errno);
  } else if (::fsync(fd_) != 0) {
    err = NewPathError("sync", temp_, errno);
  }
  int fd = fd_;
  // Cleared before the close so that Abort does not close the same number again, when it may
  // already belong to another file.
  fd_ = -1;
  if (::close(fd) != 0 && !err && errno != EINTR) err = NewPathError("close", temp_, errno);
  if (!err && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    err = NewLinkError("rename", temp_, path_, errno);
  }
  if (err) {
    Abort();
    return err;
  }
  // The target has been replaced and temp_ is gone, so there is nothing left to undo. An error
  // below means that the folder could not be flushed, not that the old content is back.
  done_ = true;
  // Make the new directory entry durable too. A file system that cannot
  // flush folders (EINVAL) has nothing more to give.
  size_t slash = path_.rfind('/');
  // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  int dfd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return NewPathError("open", dir, errno);
  if (::fsync(dfd) != 0 && errno != EINVAL) err = NewPathError("sync", dir, errno);
  ::close(dfd);
  return err;
}

// On a failure up to and including the rename the target keeps its old content, and the temporary
// file is removed by Abort.
base::Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t perm) {
  auto f = AtomicFile::Create(path, perm);
  if (!f.ok()) return f.error();
  if (base::Error e = (*f)->Write(data)) return e;
  return (*f)->Commit();
}

// ---- Folders ----------------------------------------------------------------------

base::Error Mkdir(std::string_view path, mode_t perm) {
  std::string p(path);
  if (::mkdir(p.c_str(), perm) != 0) return NewPathError("mkdir", p, errno);
  return {};
}

base::Error MkdirAll(std::string_view path, mode_t perm) {
  // Done when path is a folder already; an error when it is something else.
  if (auto st = Stat(path); st.ok()) {
    if (st->IsDir()) return {};
    return NewPathError("mkdir", std::string(path), ENOTDIR);
  }
  // Make the parent first.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') i--;
  // For "a/b/" the final slash is skipped (i = 3) and the scan back stops at j = 2, so the parent
  // is "a". For "a" and "/a" j ends at 0 and 1: there is no parent to make, which ends the
  // recursion.
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') j--;
  if (j > 1) {
    if (base::Error e = MkdirAll(path.substr(0, j - 1), perm)) return e;
  }
  if (base::Error e = Mkdir(path, perm)) {
    // "foo/." and races with another creator: fine if a folder is there now.
    if (auto st = Lstat(path); st.ok() && st->IsDir()) return {};
    return e;
  }
  return {};
}

// Tries unlink and then rmdir instead of asking for the type first, as the answer could be out of
// date by the time it is used.
base::Error Remove(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(p.c_str()) == 0) return {};
  // Report the rmdir error unless path simply was not a folder.
  if (errno != ENOTDIR) e = errno;
  return NewPathError("remove", p, e);
}

namespace {

// Removes name (relative to the folder parent) and everything below it.
base::Error RemoveAllAt(int parent, const std::string& name, const std::string& shown) {
  // An entry that is already gone counts as removed.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int unlink_err = errno;
  // unlink refuses a folder with EISDIR on Linux and EPERM under POSIX, so these codes and EACCES
  // lead on to the folder case. Any other error is final.
  if (unlink_err != EISDIR && unlink_err != EPERM && unlink_err != EACCES) {
    return NewPathError("unlinkat", shown, unlink_err);
  }
  base::Error first;
  // Going through the parent's descriptor without following links keeps the walk inside the tree,
  // even if a folder is exchanged for a link meanwhile.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Not a folder (or a link): the unlink error is the one that counts.
    if (errno == ENOTDIR || errno == ELOOP) return NewPathError("unlinkat", shown, unlink_err);
    first = NewPathError("openfdat", shown, errno);
  } else {
    // The names are gathered before anything is deleted, because what readdir returns for a folder
    // that changes under it is not fully specified.
    std::vector<std::string> names;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      first = NewPathError("fdopendir", shown, errno);
      ::close(fd);
    } else {
      errno = 0;
      while (dirent* ent = ::readdir(d)) {
        std::string_view n = ent->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      for (const auto& n : names) {
        base::Error e = RemoveAllAt(::dirfd(d), n, shown + "/" + n);
        // One failure does not stop the loop: as much as possible is removed and the first error
        // is kept.
        if (e && !first) first = e;
      }
      ::closedir(d);
    }
  }
  // Tried even after an earlier error, which no longer matters if the folder can be removed after
  // all.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  if (first) return first;
  return NewPathError("unlinkat", shown, errno);
}

}  // namespace

base::Error RemoveAll(std::string_view path) {
  if (path.empty()) return {};
  // "." and ".." cannot be removed through themselves.
  if (path.back() == '.' && (path.size() == 1 || path[path.size() - 2] == '/' ||
                             (path[path.size() - 2] == '.' &&
                              (path.size() == 2 || path[path.size() - 3] == '/')))) {
    // "..", "a/." and "a/.." end here, while names that merely end in dots, such as "x." or "a..",
    // go on.
    return NewPathError("RemoveAll", std::string(path), EINVAL);
  }
  // Enough for files, links and empty folders; other failures lead to the recursive walk.
  base::Error err = Remove(path);
  if (!err || base::Is(err, ErrNotExist)) return {};
  // Remove the last element through its parent folder.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The slashes at the end are stripped, as name would otherwise be empty: "/x/a//" gives the
  // parent "/x" and the name "a".
  size_t slash = p.rfind('/');
  std::string parent = slash == std::string_view::npos ? "." : (slash == 0 ? "/" : std::string(p.substr(0, slash)));
  std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
  int pfd = OpenRetry(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) {
    if (errno == ENOENT) return {};
    return NewPathError("open", parent, errno);
  }
  base::Error e = RemoveAllAt(pfd, name, std::string(path));
  ::close(pfd);
  return e;
}

base::Error Rename(std::string_view old_path, std::string_view new_path) {
  std::string o(old_path), n(new_path);
  if (::rename(o.c_str(), n.c_str()) != 0) return NewLinkError("rename", o, n, errno);
  return {};
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

base::Result<std::string> MkdirTemp(std::string_view dir, std::string_view pattern) {
  std::string d = dir.empty() ? TempDir() : std::string(dir);
  // A slash in the pattern could place the new folder outside dir.
  if (pattern.find('/') != std::string_view::npos) {
    return base::Error::WithPayload(PathError{"mkdirtemp", std::string(pattern)},
                                    "mkdirtemp " + std::string(pattern) +
                                        ": pattern contains path separator");
  }
  std::string_view prefix = pattern, suffix;
  // The last star marks the place of the random part: "a*b" gives the prefix "a" and the suffix
  // "b". Without a star it goes at the end.
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  std::string base_name = d;
  if (base_name.empty() || base_name.back() != '/') base_name += '/';
  base_name += prefix;
  for (int attempt = 0;; attempt++) {
    auto rnd = RandomName();
    if (!rnd.ok()) return rnd.error();
    std::string name = base_name + *rnd + std::string(suffix);
    // mkdir is itself the test for a free name, so no other process can take it between a check
    // and the creation.
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST || attempt >= 100) return NewPathError("mkdir", name, errno);
  }
}

namespace {

// $<xdg>, else $HOME/<fallback>.
base::Result<std::string> XdgDir(const char* xdg, const char* fallback) {
  std::string dir = Getenv(xdg);
  // The variable's value is used as it stands; the fallback is appended only to $HOME, so that
  // "/h" gives "/h/.config".
  if (!dir.empty()) return dir;
  dir = Getenv("HOME");
  if (dir.empty()) {
    return base::Error::New(std::string("neither $") + xdg + " nor $HOME are defined");
  }
  return dir + fallback;
}

}  // namespace

base::Result<std::string> UserHomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return base::Error::New("$HOME is not defined");
  return home;
}

base::Result<std::string> UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", "/.config"); }
base::Result<std::string> UserCacheDir() { return XdgDir("XDG_CACHE_HOME", "/.cache"); }

base::Result<std::string> Getwd() {
  // As Go: $PWD when it is absolute and names the working folder (so a
  // folder reached through a symbolic link keeps that name), else getcwd.
  struct stat dot, pwd;
  if (::stat(".", &dot) != 0) return NewPathError("stat", ".", errno);
  const char* env = std::getenv("PWD");
  // Equal device and inode numbers mean the same folder. A $PWD left stale by a chdir fails this
  // test.
  if (env && env[0] == '/' && ::stat(env, &pwd) == 0 && pwd.st_dev == dot.st_dev &&
      pwd.st_ino == dot.st_ino) {
    return std::string(env);
  }
  // With a null buffer and size 0 glibc allocates the result with malloc, so it has to be released
  // with free.
  std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
  if (!wd) return base::Wrap(ErrnoError(errno), "getwd");
  return std::string(wd.get());
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  // The array ends with a null pointer, and environ itself can be null after clearenv.
  for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  return out;
}

}  // namespace base::os
