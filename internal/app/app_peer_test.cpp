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
#include "internal/app/app_test_fixture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedEnv;

using uiQueue = testkit::UiQueue;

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
    o.Update = ui.Update();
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
  auto a = testapp::New(options());
  EXPECT_FALSE(a->git());
  a->Start();
  ASSERT_TRUE(ui.RunUntil([&] { return a->git().has_value(); }));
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
  auto a = testapp::New(options());
  a->refreshGit();
  EXPECT_TRUE(a->refreshing());
  a->refreshGit();
  ASSERT_TRUE(ui.RunUntil([&] { return !a->refreshing(); }));
  ASSERT_TRUE(a->git());
  EXPECT_FALSE(a->git()->Dirty());

  dir.WriteFile("new.txt", "x\n");
  a->refreshGit();
  ASSERT_TRUE(ui.RunUntil([&] { return !a->refreshing(); }));
  EXPECT_TRUE(a->git()->Dirty());
}

// A refresh that finds the repository as it was last shown hands the UI
// nothing, so an idle window is not redrawn every tick; a change is handed
// over once.
TEST_F(GitTicker, AnUnchangedStatusIsNotHandedToTheUI) {
  git({"init", "-q", "-b", "trunk"});
  ASSERT_NO_FATAL_FAILURE(open());
  auto a = testapp::New(options());
  a->refreshGit();
  ASSERT_TRUE(ui.RunUntil([&] { return !a->refreshing(); }));
  ASSERT_TRUE(a->git());
  const int ran = ui.Ran();
  for (int i = 0; i < 3; i++) {
    a->refreshGit();
    ASSERT_TRUE(ui.RunUntil([&] { return !a->refreshing(); }));
    EXPECT_EQ(ui.Ran(), ran) << "refresh " << i;
    EXPECT_EQ(ui.Redraws(), 0);
  }
  dir.WriteFile("new.txt", "x\n");
  a->refreshGit();
  ASSERT_TRUE(ui.RunUntil([&] { return !a->refreshing(); }));
  EXPECT_EQ(ui.Ran(), ran + 1);
  EXPECT_TRUE(a->git()->Dirty());
}

}  // namespace
}  // namespace nadro::app
