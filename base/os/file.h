// Files and folders with Go's os package behaviour and error texts:
// "open /x: no such file or directory". Every failure of a system call is a
// base::Error whose payloads (base::As) are PathError (op and path) and
// Errno (the code), and whose chain holds ErrNotExist / ErrExist /
// ErrPermission where Go's errors.Is would find them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::os {

inline const base::Error ErrNotExist = base::Error::New("file does not exist");
inline const base::Error ErrExist = base::Error::New("file already exists");
inline const base::Error ErrPermission = base::Error::New("permission denied");

// Payload of a system call's failure.
struct Errno {
  int code;
};
// Payload of a failed operation on a path: "op path: <errno text>".
struct PathError {
  std::string op;
  std::string path;
};
// Payload of a failed operation on two paths: "op old new: <errno text>".
struct LinkError {
  std::string op;
  std::string old_path;
  std::string new_path;
};

// The error of errno value e, with Go's (lower-case) text: ENOENT gives "no
// such file or directory", and Is(err, ErrNotExist) holds.
base::Error ErrnoError(int e);
base::Error NewPathError(std::string op, std::string path, int e);
base::Error NewLinkError(std::string op, std::string old_path, std::string new_path, int e);

// What Stat and Lstat report.
struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  mode_t mode = 0;  // st_mode: file type and permission bits
  struct timespec mtime {};
  // The file's identity: the device that holds it and its inode there.
  uint64_t dev = 0, ino = 0;
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
  mode_t Perm() const { return mode & 07777; }
};

base::Result<FileInfo> Stat(std::string_view path);
// Like Stat, but a symbolic link is described itself.
base::Result<FileInfo> Lstat(std::string_view path);

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  mode_t type = 0;  // the S_IFMT bits of the entry itself (a link is a link)
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

// The entries of a folder sorted by name, without "." and "..". A path that
// is not a folder fails as in Go: "readdirent <path>: not a directory".
base::Result<std::vector<DirEntry>> ReadDir(std::string_view path);

base::Result<std::string> ReadFile(std::string_view path);
// Creates or truncates path and writes data; perm (less the umask) applies
// when the file is created.
base::Error WriteFile(std::string_view path, std::string_view data, mode_t perm = 0666);

// Replaces path with data so that readers see the old or the new content,
// never a mix, also across a crash: the data goes to a new temporary file
// in the same folder (an unpredictable name, created exclusively with mode
// 0600), which is flushed to disk, given `perm` (exactly, not masked by the
// umask), renamed over path, and the folder is flushed. On failure the
// temporary file is removed and path is left as it was.
base::Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t perm = 0644);

// The streaming form of WriteFileAtomic: Create, Write any number of times,
// then Commit. Destroying it (or Abort) before Commit removes the
// temporary file.
class AtomicFile {
 public:
  static base::Result<std::unique_ptr<AtomicFile>> Create(std::string_view path,
                                                          mode_t perm = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  base::Error Write(std::string_view data);
  // Flushes, sets the mode, renames over the target and flushes the folder.
  // After a failure the temporary file is gone and the target untouched.
  base::Error Commit();
  void Abort();

  const std::string& TempPath() const { return temp_; }

 private:
  AtomicFile(std::string path, std::string temp, int fd, mode_t perm)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), perm_(perm) {}
  std::string path_;
  std::string temp_;
  int fd_;
  mode_t perm_;
  bool done_ = false;
};

base::Error Mkdir(std::string_view path, mode_t perm = 0777);
// Creates path and every missing parent; nil when path is a folder already.
base::Error MkdirAll(std::string_view path, mode_t perm = 0777);
// Removes a file or an empty folder.
base::Error Remove(std::string_view path);
// Removes path and everything below it, never following symbolic links; a
// missing path is not an error.
base::Error RemoveAll(std::string_view path);
base::Error Rename(std::string_view old_path, std::string_view new_path);

// Creates a new folder in dir (the temporary folder when empty) whose name
// is pattern with its last '*' (or its end) replaced by a random text.
base::Result<std::string> MkdirTemp(std::string_view dir, std::string_view pattern);
// $TMPDIR, or "/tmp".
std::string TempDir();

// $HOME; "$HOME is not defined" when it is empty.
base::Result<std::string> UserHomeDir();
// $XDG_CONFIG_HOME, else $HOME/.config.
base::Result<std::string> UserConfigDir();
// $XDG_CACHE_HOME, else $HOME/.cache.
base::Result<std::string> UserCacheDir();

// The working folder.
base::Result<std::string> Getwd();

// A copy of the process environment as "KEY=value" texts.
std::vector<std::string> Environ();

}  // namespace base::os
