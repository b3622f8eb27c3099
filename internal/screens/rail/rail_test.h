// Test doubles of the rail: the UI thread as a queue the test drains, a
// scriptable daemon and the event hub.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/update_runner.h"
#include "internal/screens/rail/rail.h"

namespace nadro::screens::rail::test {

using namespace std::chrono_literals;
using hook::gatewayapi::BranchInfo;
using hook::gatewayapi::RepositoryState;

// Functions handed to the UI thread, run by the test on its own thread.
class uiQueue {
 public:
  std::function<void(std::function<void()>)> Update() {
    return [this](std::function<void()> f) {
      std::lock_guard l(mu_);
      ++pushed_;
      q_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted functions until pred holds; fails after a generous deadline.
  bool RunUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      std::unique_lock l(mu_);
      if (!cv_.wait_until(l, deadline, [&] { return !q_.empty(); })) return false;
      auto f = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      f();
    }
    return true;
  }
  // Waits until more than n functions have been posted in all.
  bool WaitPushed(uint64_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, [&] { return pushed_ > n; });
  }
  uint64_t Pushed() {
    std::lock_guard l(mu_);
    return pushed_;
  }
  // Runs what is queued now.
  void Drain() {
    for (;;) {
      std::unique_lock l(mu_);
      if (q_.empty()) return;
      auto f = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      f();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  uint64_t pushed_ = 0;
};

// A daemon whose diff starts can be held until the test lets them go.
class fakeGateway final : public Gateway {
 public:
  base::Result<DiffAppInfo> StartDiff(const base::Context& ctx, const std::string& host,
                                      const std::string& folder) override {
    // A held start also ends when the rail cancels it.
    auto stopWatch = ctx.AfterDone([this] {
      std::lock_guard l(mu);
      cv.notify_all();
    });
    std::unique_lock l(mu);
    starts.push_back(host + "|" + folder);
    cv.notify_all();
    cv.wait(l, [&] { return !hold || ctx.Done(); });
    l.unlock();
    stopWatch();
    l.lock();
    ++startsEnded;
    if (startErr && startStatus) {
      KeyedFailure f{*startErr, "errors.diffStartFailed", {{"status", std::to_string(*startStatus)}}};
      return base::Error::WithPayload(std::move(f), *startErr);
    }
    if (startErr) return base::Error::New(*startErr);
    return DiffAppInfo{"/diff/" + folder, git};
  }
  base::Error State(const base::Context& ctx, const std::string&, const DiffAppInfo&, const std::string& ref,
                    RepositoryState& out) override {
    std::unique_lock l(mu);
    ++stateCalls;
    stateRefs.push_back(ref);
    bool d = dirty;
    if (holdNext) {
      // This call answers with what held when it came, once let go (or
      // cancelled).
      holdNext = false;
      cv.notify_all();
      auto stopWatch = ctx.AfterDone([this] {
        std::lock_guard g(mu);
        cv.notify_all();
      });
      cv.wait(l, [&] { return letState || ctx.Done(); });
      l.unlock();
      stopWatch();
      l.lock();
    }
    ++stateEnded;
    cv.notify_all();
    if (stateErr) return base::Error::New("state down");
    out.Dirty = d;
    out.Source.Ref = ref;
    out.Files = files;
    return {};
  }
  base::Error Branches(const base::Context&, const std::string&, const DiffAppInfo&,
                       hook::gatewayapi::BranchList& out) override {
    std::lock_guard l(mu);
    if (branchesErr) return base::Error::New("branches down");
    out.Branches = branches;
    out.Current = currentBranch;
    return {};
  }
  base::Error History(const base::Context&, const std::string&, const DiffAppInfo&,
                      std::vector<hook::gatewayapi::HistoryEntry>& out) override {
    std::lock_guard l(mu);
    ++historyCalls;
    if (historyErr) return base::Error::New("history down");
    out = history;
    return {};
  }
  // Each file in the group of its status, with its counts if it has any; the
  // statuses "staged" and "committed" stand for a staged change and a
  // commit's change here.
  FileGroups GroupChangedFiles(const std::vector<hook::gatewayapi::ChangedFile>& files) override {
    FileGroups g;
    std::lock_guard l(mu);
    for (size_t i = 0; i < files.size(); i++) {
      const std::string& s = files[i].Status;
      auto it = counts.find(files[i].Path);
      auto [add, del] = it == counts.end() ? std::pair<int64_t, int64_t>{0, 0} : it->second;
      (s == "untracked" ? g.Untracked : s == "staged" ? g.Staged : s == "committed" ? g.Commit : g.Unstaged)
          .push_back({add, del, i});
    }
    return g;
  }
  std::function<void()> SubscribeEvents(const std::string&, const DiffAppInfo& app,
                                        std::function<void(std::string)> listener) override {
    std::lock_guard l(mu);
    subscribed.push_back(app.URL);
    this->listener = listener;
    return [this] {
      std::lock_guard l(mu);
      ++unsubscribed;
    };
  }
  base::Error ForwardPorts(const base::Context& ctx, const std::string& host,
                           const std::vector<int>& ports) override {
    std::unique_lock l(mu);
    std::string rec = host;
    for (int p : ports) rec += " " + std::to_string(p);
    forwards.push_back(rec);
    cv.notify_all();
    waitHeld(l, ctx, holdForward);
    if (forwardErr) return *forwardErr;
    return {};
  }
  base::Error KillServer(const base::Context&, const std::string& host, int64_t pid, int64_t port) override {
    std::lock_guard l(mu);
    kills.push_back(host + " " + std::to_string(pid) + " " + std::to_string(port));
    cv.notify_all();
    if (killErr) return base::Error::New("kill refused");
    return {};
  }
  base::Error StopForward(const base::Context&, const hook::gatewayapi::HostForward& f) override {
    std::lock_guard l(mu);
    stops.push_back(f);
    cv.notify_all();
    return {};
  }
  base::Result<std::vector<CatalogEntry>> SimulatorCatalog(const base::Context& ctx,
                                                          const std::string& host) override {
    std::unique_lock l(mu);
    size_t n = catalogs.size();
    catalogs.push_back(host);
    auto snapshot = catalog;
    cv.notify_all();
    bool held = holdCatalog.count(n) > 0;
    waitHeld(l, ctx, held, [&] { return holdCatalog.count(n) == 0; });
    if (catalogErr) return base::Error::New("catalog down");
    return snapshot;
  }
  base::Error SimulatorAction(const base::Context&, const std::string& host, const std::string& udid,
                              const std::string& action) override {
    std::lock_guard l(mu);
    actions.push_back(host + " " + udid + " " + action);
    cv.notify_all();
    return {};
  }
  // Blocks while flag holds (or until let says so), until the caller's
  // context ends.
  void waitHeld(std::unique_lock<std::mutex>& l, const base::Context& ctx, bool& flag,
                std::function<bool()> let = nullptr) {
    auto stopWatch = ctx.AfterDone([this] {
      std::lock_guard g(mu);
      cv.notify_all();
    });
    cv.wait(l, [&] { return !flag || (let && let()) || ctx.Done(); });
    l.unlock();
    stopWatch();
    l.lock();
  }
  // Waits until cond (read under the lock) holds.
  bool WaitFor(const std::function<bool()>& cond) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, cond);
  }
  void Set(const std::function<void()>& f) {
    std::lock_guard l(mu);
    f();
    cv.notify_all();
  }
  template <class T>
  T Read(const T& field) {
    std::lock_guard l(mu);
    return field;
  }
  void Let() {
    std::lock_guard l(mu);
    hold = false;
    cv.notify_all();
  }
  // Waits until n starts have begun.
  bool WaitStarts(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return starts.size() >= n; });
  }
  size_t Starts() {
    std::lock_guard l(mu);
    return starts.size();
  }
  int StateCalls() {
    std::lock_guard l(mu);
    return stateCalls;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool holdNext = false, letState = false;
  bool hold = false, git = true, dirty = false, stateErr = false, branchesErr = false, historyErr = false;
  std::optional<std::string> startErr;
  // With startErr: the daemon's answer had this status.
  std::optional<int> startStatus;
  std::vector<BranchInfo> branches;
  std::string currentBranch;
  std::vector<std::string> starts, subscribed;
  size_t startsEnded = 0;
  int stateCalls = 0, stateEnded = 0, unsubscribed = 0, historyCalls = 0;
  std::vector<std::string> stateRefs;
  std::vector<hook::gatewayapi::HistoryEntry> history;
  std::optional<std::vector<hook::gatewayapi::ChangedFile>> files;
  // Added and deleted line counts of a path; none for others.
  std::map<std::string, std::pair<int64_t, int64_t>> counts;
  std::function<void(std::string)> listener;
  bool holdForward = false, killErr = false, catalogErr = false;
  std::optional<base::Error> forwardErr;
  std::vector<std::string> forwards, kills, catalogs, actions;
  std::vector<hook::gatewayapi::HostForward> stops;
  std::vector<CatalogEntry> catalog;
  std::set<size_t> holdCatalog;  // the catalog calls (0, 1, ...) held until removed
};

class fakeHub final : public Hub {
 public:
  std::function<void()> WatchSocketReset(std::function<void()> l) override {
    reset = std::move(l);
    return [this] { reset = nullptr; };
  }
  std::function<void()> reset;
};

}  // namespace nadro::screens::rail::test
