#include "ruvo/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ruvo/window_test_fixture.h"
#include "testing/notification.h"

namespace ruvo {
namespace {

using std::chrono::seconds;

class RunnerTest : public WindowFixture {};

// A window's tasks and a runner on the main-thread queue do their work off
// the main thread and hand the result to it; the window's content redraws
// after the result is applied.
TEST_F(RunnerTest, ResultsArriveOnTheMainThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  auto content = std::make_shared<FakeContent>();
  WindowPtr w;
  std::unique_ptr<base::Runner> plain;
  std::thread::id windowWorkOn, plainWorkOn;
  bool windowDoneOnMain = false, plainDoneOnMain = false;
  int changedAtDone = -1, changedAfter = -1;
  int pending = 2;
  auto finish = [&] {
    if (--pending == 0) app->Quit();
  };
  app->WhenReady([&] {
    WindowOptions o;
    o.Content = content;
    w = NewWindow(o);
    w->Tasks().Start([](const base::Context&) { return std::this_thread::get_id(); },
                     [&](std::thread::id id) {
                       windowWorkOn = id;
                       windowDoneOnMain = loop.isMainThread();
                       changedAtDone = content->changed;
                       loop.post([&] {
                         changedAfter = content->changed;
                         finish();
                       });
                     });
    plain = NewRunner(base::Context(), loop);
    plain->Start([](const base::Context&) { return std::this_thread::get_id(); },
                 [&](std::thread::id id) {
                   plainWorkOn = id;
                   plainDoneOnMain = loop.isMainThread();
                   finish();
                 });
  });
  ASSERT_FALSE(app->Run());
  EXPECT_NE(windowWorkOn, std::thread::id());
  EXPECT_NE(windowWorkOn, mainThread);
  EXPECT_NE(plainWorkOn, std::thread::id());
  EXPECT_NE(plainWorkOn, mainThread);
  EXPECT_TRUE(windowDoneOnMain);
  EXPECT_TRUE(plainDoneOnMain);
  EXPECT_GT(changedAfter, changedAtDone);
}

// Closing the window cancels its tasks: running work sees its context
// done, a result already on its way to the main thread is dropped, and
// tasks started afterwards never run.
TEST_F(RunnerTest, ClosingTheWindowCancelsItsTasks) {
  std::atomic<int> delivered{0}, ran{0};
  std::atomic<bool> sawCancel{false};
  runReady([&] {
    WindowPtr w = NewWindow({});
    auto count = [&](int) { delivered++; };
    w->Tasks().Start([&](const base::Context&) { return ran++, 1; }, count);
    w->Tasks().Wait();  // its result is queued for this thread's next turn
    testkit::Notification started;
    w->Tasks().Start(
        [&](const base::Context& ctx) {
          ran++;
          started.Notify();
          sawCancel = ctx.WaitFor(seconds(30));
          return 2;
        },
        count);
    ASSERT_TRUE(started.WaitFor());
    w->Close();
    ASSERT_TRUE(w->IsDestroyed());
    w->Tasks().Wait();
    base::Runner::Task late = w->Tasks().Start([&](const base::Context&) { return ran++, 3; }, count);
    EXPECT_TRUE(late.Canceled());
  });
  drain();
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
}  // namespace ruvo
