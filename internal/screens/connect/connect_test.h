// Test helpers of the machines screen: the UI thread as a queue the test
// drains, held replies a test releases, a scripted roaming-link manager and
// the live store as the machines list.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/live/store.h"
#include "internal/screens/connect/connect.h"
#include "internal/wire/live_adapters.h"
#include "testing/ui_queue.h"

namespace nadro::screens::connect {

using UIQueue = testkit::UiQueue;

// A reply held until the test releases it or the caller's context ends.
class Gate {
 public:
  void Release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits for a release (true) or the end of ctx (false).
  // A wake-up that is already running when the wait ends is waited for, so
  // the gate may be destroyed as soon as Wait returns; each call has its own
  // flag, since several threads may wait on one gate.
  bool Wait(const base::Context& ctx) {
    auto woke = std::make_shared<bool>(false);
    auto stop = ctx.AfterDone([this, woke] {
      std::lock_guard lock(mu_);
      *woke = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || ctx.Done(); });
    bool released = open_;
    lock.unlock();
    if (!stop()) {
      lock.lock();
      cv_.wait(lock, [&] { return *woke; });
    }
    return released;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class ScriptedTivra final : public Tivra {
 public:
  bool needs = true;
  // The enrolment's answer; it may block on its context.
  std::function<base::Error(const base::Context&, const std::string&)> enroll;

  base::Error Enroll(const base::Context& ctx, const std::string& host,
                     const std::function<void(const std::string&)>& progress) override {
    {
      std::lock_guard lock(mu);
      enrolled.push_back(host);
      deadlines.push_back(ctx.Deadline());
    }
    if (progress) progress("installing");
    return enroll ? enroll(ctx, host) : base::Error();
  }
  bool NeedsSetup(const std::string&) override { return needs; }
  std::pair<TivraStatus, bool> Status(const std::string&) override { return {}; }
  void Sync(const std::vector<std::string>& hosts) override {
    std::lock_guard lock(mu);
    syncs.push_back(hosts);
  }

  std::mutex mu;
  std::vector<std::string> enrolled;
  std::vector<std::optional<base::Clock::time_point>> deadlines;
  std::vector<std::vector<std::string>> syncs;
};

// The live store over in-memory settings, its daemon a closed port.
struct StoreHosts {
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  std::unique_ptr<live::Store> store =
      std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
  std::unique_ptr<Hosts> hosts = wire::ConnectHosts(*store);
};

}  // namespace nadro::screens::connect
