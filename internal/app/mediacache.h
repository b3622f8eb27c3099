// Local copies of a host's videos and PDFs for the web pane, which opens
// only local files: downloaded into a private temporary folder under a name
// of the exact version, the last four kept, everything removed on close.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/gateway/diff.h"

namespace nadro::app {

// How many downloads the cache keeps.
inline constexpr size_t kMediaKept = 4;

class mediaCache {
 public:
  // Parent of the cache folder; empty means the system's temporary folder.
  std::string root;

  mediaCache() = default;
  mediaCache(const mediaCache&) = delete;
  mediaCache& operator=(const mediaCache&) = delete;
  ~mediaCache() { close(); }

  // The local path of that version of the file, downloaded unless already
  // kept. Any thread; the requests run outside the lock.
  base::Result<std::string> fetch(const base::Context& ctx, const gateway::DiffApp& h, const std::string& path,
                                  int64_t version);
  // The cache folder, made (0700) on first use.
  base::Result<std::string> ensureDir();
  // Moves a finished download into place and evicts the oldest beyond four.
  base::Error keep(const std::string& tmp, const std::string& final);
  // Marks the cache closed and removes its folder with everything in it.
  void close();

  // The kept files, oldest first.
  std::vector<std::string> kept() const;

 private:
  mutable std::mutex mu;
  std::string dir;
  std::vector<std::string> files;
  bool closed = false;
};

// The kept file's name: 16 hex digits of the raw address's SHA-256, then the
// extension of the path's last element (dot included) when it has one.
std::string mediaName(const std::string& rawURL, const std::string& path);

extern const base::Error ErrMediaCacheClosed;

}  // namespace nadro::app
