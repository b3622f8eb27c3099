#include "ruvo/ui/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace ruvo::ui
