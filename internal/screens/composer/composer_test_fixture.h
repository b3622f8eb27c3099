// A composer over a real settings file and attachment folder in a scratch
// folder, whose results come back through a queue the test drains, so the
// test thread plays the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/update_runner.h"
#include "internal/screens/composer/composer.h"
#include "internal/store/settings.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::screens::composer {

// A 2 × 2 red PNG.
inline const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06"
    "\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x19\x60"
    "\x0c\x00\x47\xca\x07\xf9\x67\x59\x6e\xb7\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

using UIQueue = testkit::UiQueue;

// Opens a gate the background task waits behind.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct ComposerFixture : ::testing::Test {
  testkit::TempDir dir{"nadro-composer"};
  std::unique_ptr<store::Settings> settings = store::OpenSettings((dir.path() / "settings.json").string()).value();
  store::DraftAttachments attachments{(dir.path() / "attachments").string()};
  std::shared_ptr<logic::MemSentHistory> history = std::make_shared<logic::MemSentHistory>();
  UIQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());

  Options options() {
    Options o;
    o.Settings = settings.get();
    o.History = history;
    o.Attachments = attachments;
    o.Runner = runner.get();
    return o;
  }
};

}  // namespace nadro::screens::composer
