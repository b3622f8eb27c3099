// File watching over FSEvents: one stream per watched directory, events
// delivered on the "ruvo.watch" serial queue and buffered as the
// framework's notices until the watch task collects them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/watchdriver/watchdriver.h"

namespace ruvo::darwin {

// Notices waiting per watch at most; beyond them the next Wait answers one
// overflow notice.
inline constexpr size_t kMaxWatchNotices = 4096;

class fseWatch;

// The stream context FSEvents hands back to the callback.
struct fseContext {
  long version = 0;
  void* info = nullptr;
  void* retain = nullptr;
  void* release = nullptr;
  void* copyDescription = nullptr;
};

struct fseStream {
  uint64_t id = 0;
  std::string path;
  bool subtree = false;
  fseWatch* driver = nullptr;
  void* stream = nullptr;
  bool started = false;
  fseContext context;
};

class fseWatch final : public watchdriver::Driver {
 public:
  ~fseWatch() override;
  base::Error Add(const platform::FileWatchTarget& target) override;
  void Close() override;
  void Remove(uint64_t id) override;
  base::Result<std::vector<platform::FileWatchNotice>> Wait() override;
  void Wake() override;

  // Appends a notice (or marks the overflow) and signals Wait. Any thread.
  void deliver(platform::FileWatchNotice n);

  std::mutex mu;
  std::vector<platform::FileWatchNotice> notices;
  bool overflow = false;
  std::map<uint64_t, std::unique_ptr<fseStream>> streams;

 private:
  void stop(fseStream& s);
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool signalled_ = false;
};

// The path with links, "." and ".." resolved; unchanged when that fails.
std::string canonicalPath(const std::string& path);

// The FSEvents loader: false when the "ruvo.watch" queue could not be made.
bool loadFSEvents();

// Backend.NewFileWatch.
base::Result<std::shared_ptr<platform::FileWatch>> newFileWatch(
    std::function<void(const platform::FileWatchNotice&)> notify);

}  // namespace ruvo::darwin
