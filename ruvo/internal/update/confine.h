// A confined folder: every path is resolved inside it (openat2 with
// RESOLVE_BENEATH), so neither ".." nor a symbolic link leads out of it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::update {

class Root {
 public:
  // Opens the folder at `path`.
  static base::Result<Root> Open(const std::string& path);
  Root(Root&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Root& operator=(Root&& o) noexcept;
  Root(const Root&) = delete;
  ~Root();

  // open(2) of a slash-separated relative name inside the folder; the
  // caller owns the descriptor.
  base::Result<int> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  base::Error Mkdir(std::string_view name, mode_t mode) const;
  // Creates the folder and its missing ancestors; an existing folder is fine.
  base::Error MkdirAll(std::string_view name, mode_t mode) const;
  // Creates the link `name` with `target`; the target, seen from the real
  // folder the link lands in (after links on the way), must stay inside.
  // Returns false in `inside` when it would not (nothing is created).
  base::Error Symlink(std::string_view target, std::string_view name, bool* inside) const;

  const std::string& path() const { return path_; }

 private:
  Root(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The parent folder of `name` opened inside the root, and the last element.
  base::Result<int> OpenParent(std::string_view name, std::string* base) const;
  // The parent's path relative to the root, as the kernel resolved it.
  base::Result<std::string> RelativePath(int dirfd) const;
  int fd_ = -1;
  std::string path_;
};

}  // namespace ruvo::update
