// The App's git ticker against a real repository made by the git
// executable.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/os/exec.h"
#include "internal/app/app.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedEnv;

// The UI thread's queue: Update may be called from any thread.
class uiQueue {
 public:
  std::function<void(std::function<void()>)> fn() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mu_);
      if (f) q_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs what is posted until done() holds; false when the deadline came
  // first.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds deadline = 30s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, end, [this] { return !q_.empty(); })) return false;
      auto f = std::move(q_.front());
      q_.pop_front();
      lock.unlock();
      f();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

class GitTicker : public ::testing::Test {
 protected:
  void git(std::vector<std::string> args) {
    base::os::Cmd cmd("git", std::move(args));
    cmd.dir = dir.path().string();
    auto out = cmd.Output();
    ASSERT_TRUE(out.ok()) << out.err.Message();
  }

  // Opens the folder as the workspace with its local sessions.
  void open() {
    auto opened = workspace::Open(dir.path().string());
    ASSERT_TRUE(opened.ok());
    ws = std::move(*opened);
    sessions = std::make_unique<session::Manager>(ws->Root, nullptr, nullptr);
  }
  Options options() {
    Options o;
    o.Workspace = &*ws;
    o.Sessions = sessions.get();
    o.Update = ui.fn();
    return o;
  }

  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"}, system_{"GIT_CONFIG_NOSYSTEM", "1"};
  testkit::TempDir dir{"app-git"};
  ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", dir.path().c_str()};
  uiQueue ui;
  std::optional<workspace::Workspace> ws;
  std::unique_ptr<session::Manager> sessions;
};

TEST_F(GitTicker, FirstRefreshAtOnceThenStopsOnClose) {
  git({"init", "-q", "-b", "trunk"});
  dir.WriteFile("notes.txt", "one\n");
  ASSERT_NO_FATAL_FAILURE(open());
  auto a = App::New(options());
  EXPECT_FALSE(a->git());
  a->Start();
  ASSERT_TRUE(ui.runUntil([&] { return a->git().has_value(); }));
  EXPECT_FALSE(a->refreshing());
  EXPECT_TRUE(a->git()->Repo);
  EXPECT_EQ(a->git()->Branch, "trunk");
  EXPECT_TRUE(a->git()->Dirty());
  // Close ends the ticker and the local sessions.
  a->Close();
  EXPECT_TRUE(sessions->List().empty());
}

// A refresh asked for while one runs starts none; the result of the running
// one is kept, and a later refresh sees the change.
TEST_F(GitTicker, OneFetchAtATime) {
  git({"init", "-q", "-b", "trunk"});
  ASSERT_NO_FATAL_FAILURE(open());
  auto a = App::New(options());
  a->refreshGit();
  EXPECT_TRUE(a->refreshing());
  a->refreshGit();
  ASSERT_TRUE(ui.runUntil([&] { return !a->refreshing(); }));
  ASSERT_TRUE(a->git());
  EXPECT_FALSE(a->git()->Dirty());

  dir.WriteFile("new.txt", "x\n");
  a->refreshGit();
  ASSERT_TRUE(ui.runUntil([&] { return !a->refreshing(); }));
  EXPECT_TRUE(a->git()->Dirty());
}

}  // namespace
}  // namespace nadro::app
