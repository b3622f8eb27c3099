// A runner whose results reach the UI thread through an update function: the
// screens' way to send work off the UI thread.
#pragma once

#include <functional>
#include <memory>

#include "base/runner.h"
#include "base/thread_pool.h"

namespace base {

// Runs each finished task's delivery through update, which queues it for
// the UI thread; nothing is refused.
inline std::unique_ptr<Runner> UpdateRunner(std::function<void(std::function<void()>)> update,
                                            ThreadPool& pool = BackgroundPool()) {
  return std::make_unique<Runner>(pool, [update = std::move(update)](std::function<void()> f) {
    update(std::move(f));
    return true;
  });
}

}  // namespace base
