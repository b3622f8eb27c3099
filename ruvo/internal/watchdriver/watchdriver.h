// The generic file-watch loop: one background task per watch serialises
// the adding and removing of targets with the driver's blocking wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::watchdriver {

// The low-level driver. Only the watch's task calls Add, Close, Remove and
// Wait; Wake may be called from any thread.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual base::Error Add(const platform::FileWatchTarget& target) = 0;
  virtual void Close() = 0;
  virtual void Remove(uint64_t id) = 0;
  // Blocks until notices are there or Wake is called; an error ends the watch.
  virtual base::Result<std::vector<platform::FileWatchNotice>> Wait() = 0;
  virtual void Wake() = 0;
};

// "file watch closed"
const base::Error& ErrClosed();

class Watch final : public platform::FileWatch {
 public:
  using Notify = std::function<void(const platform::FileWatchNotice&)>;
  ~Watch() override;

  base::Error Add(const platform::FileWatchTarget& target) override;
  void Close() override;
  void Remove(uint64_t id) override;

 private:
  friend std::shared_ptr<Watch> New(std::shared_ptr<Driver> driver, Notify notify);
  // Guarded by the watch's lock.
  struct Reply {
    std::optional<base::Error> err;
  };
  struct Command {
    platform::FileWatchTarget target;
    uint64_t remove = 0;
    std::shared_ptr<Reply> reply;  // none for a removal
  };
  Watch(std::shared_ptr<Driver> driver, Notify notify);
  bool send(Command c);
  void loop();
  void finish();

  std::shared_ptr<Driver> driver_;
  Notify notify_;
  std::mutex mu_;
  std::condition_variable doneCv_;
  std::vector<Command> queue_;
  bool closed_ = false;
  bool done_ = false;
  std::thread task_;
};

// Makes the watch and starts its loop.
std::shared_ptr<Watch> New(std::shared_ptr<Driver> driver, Watch::Notify notify);

}  // namespace ruvo::watchdriver
