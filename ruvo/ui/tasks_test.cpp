#include "ruvo/ui/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "ruvo/ui/fixture_test.h"
#include "testing/notification.h"

namespace ruvo::ui {
namespace {

using std::chrono::seconds;

// A task's work runs off the UI thread; its result is applied on the thread
// that runs the window's frames, and the window then asks for a frame.
TEST(ElementTasks, ResultOnTheUIThreadThenAFrame) {
  Window w;
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id workOn, doneOn;
  int got = 0;
  base::Runner* first = nullptr;
  w.frame([&](Context& c) {
    base::Runner* r = Tasks(Box(c).Key("loader"));
    ASSERT_NE(r, nullptr);
    first = r;
    r->Start(
        [&](const base::Context&) {
          workOn = std::this_thread::get_id();
          return 42;
        },
        [&](int v) {
          doneOn = std::this_thread::get_id();
          got = v;
        });
  });
  // The element keeps its runner from frame to frame.
  base::Runner* again = nullptr;
  w.frame([&](Context& c) { again = Tasks(Box(c).Key("loader")); });
  EXPECT_EQ(again, first);

  w.host().requested = false;
  w.host().invalidated = false;
  ASSERT_TRUE(w.host().runPosted());
  EXPECT_NE(workOn, std::thread::id());
  EXPECT_NE(workOn, ui);
  EXPECT_EQ(doneOn, ui);
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(w.host().invalidated);
}

// The element unmounting or the window closing cancels its tasks: running
// work sees its context done and is waited for, and a result already posted
// to the UI thread is dropped there.
TEST(ElementTasks, UnmountAndWindowCloseCancel) {
  for (bool windowCloses : {false, true}) {
    SCOPED_TRACE(windowCloses ? "window closes" : "element unmounts");
    Window w;
    std::atomic<int> ran{0};
    std::atomic<bool> sawCancel{false};
    int delivered = 0;
    testkit::Notification started;
    base::Runner* r = nullptr;
    w.frame([&](Context& c) {
      r = Tasks(Box(c).Key("loader"));
      ASSERT_NE(r, nullptr);
      r->Start([&](const base::Context&) { return ran++, 1; }, [&](int) { delivered++; });
    });
    r->Wait();  // the first result is posted, not yet applied
    r->Start(
        [&](const base::Context& ctx) {
          ran++;
          started.Notify();
          sawCancel = ctx.WaitFor(seconds(30));
          return 2;
        },
        [&](int) { delivered++; });
    ASSERT_TRUE(started.WaitFor());
    // The element's state goes with it; the runner's end waits for the
    // running work, which returns once it sees the cancel.
    if (windowCloses)
      w.peer().close();
    else
      w.frame([](Context& c) { Box(c).Key("other"); });
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(ran.load(), 2);
    w.host().runPosted(std::chrono::nanoseconds(0));
    EXPECT_EQ(delivered, 0);
  }
}

// A tester's end, like a window's closing, closes the runners and waits for
// the work they have running: a task caught while handing its result to the
// host has finished with the host before the host goes. (Without that wait
// the task touched the freed host as the test program ended.)
TEST(ElementTasks, TesterEndWaitsForAPostUnderWay) {
  struct probe {
    std::mutex mu;
    std::condition_variable cv;
    bool posting = false;  // the task is inside the host's post
    bool closed = false;   // the runner was closed
    bool gone = false;     // the tester's end has returned
    bool goneWhilePosting = false;
  };
  auto p = std::make_shared<probe>();
  const std::thread::id ui = std::this_thread::get_id();
  Window w;
  // Holds the task's post until the runner is closed or the tester is gone,
  // whichever comes first.
  w.host().posting = [p, ui] {
    if (std::this_thread::get_id() == ui) return;
    std::unique_lock l(p->mu);
    p->posting = true;
    p->cv.notify_all();
    p->cv.wait_for(l, seconds(30), [&] { return p->closed || p->gone; });
    p->goneWhilePosting = p->gone;
  };
  base::Context ctx;
  w.frame([&](Context& c) {
    base::Runner* r = Tasks(Box(c).Key("loader"));
    ASSERT_NE(r, nullptr);
    ctx = r->Ctx();
    r->Start([](const base::Context&) { return 1; }, [](int) {});
  });
  ctx.AfterDone([p] {
    std::lock_guard l(p->mu);
    p->closed = true;
    p->cv.notify_all();
  });
  {
    std::unique_lock l(p->mu);
    ASSERT_TRUE(p->cv.wait_for(l, seconds(30), [&] { return p->posting; }));
  }
  w.t.reset();
  {
    std::lock_guard l(p->mu);
    p->gone = true;
    p->cv.notify_all();
  }
  base::BackgroundPool().Wait();
  std::lock_guard l(p->mu);
  EXPECT_TRUE(p->closed);
  EXPECT_FALSE(p->goneWhilePosting) << "the tester was gone while its task was still posting to it";
}

}  // namespace
}  // namespace ruvo::ui
