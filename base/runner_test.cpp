#include "base/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/serial_queue.h"

namespace base {
namespace {

using std::chrono::seconds;

// A one-way signal that a test waits for with a deadline.
class Signal {
 public:
  void Fire() {
    std::lock_guard lk(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, seconds(30), [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// The receiving thread: a serial queue's own thread stands in for the UI
// thread. A gate put on it holds every later delivery back.
struct UIThread {
  SerialQueue q;
  Runner::Post post() {
    return [this](std::function<void()> f) { return q.Submit(std::move(f)); };
  }
  std::shared_ptr<Signal> Hold() {
    auto open = std::make_shared<Signal>();
    q.Submit([open] { open->Wait(); });
    return open;
  }
};

TEST(Runner, WorkOnThePoolResultOnTheReceivingThread) {
  ThreadPool pool(2);
  UIThread ui;
  Runner r(pool, ui.post());
  std::atomic<bool> workOnPool{false}, doneOnUI{false};
  std::string got;
  Signal delivered;
  r.Start(
      [&](const Context& ctx) {
        workOnPool = pool.OnWorker() && !ctx.Done();
        return std::string("result");
      },
      [&](std::string s) {
        doneOnUI = ui.q.OnQueueThread();
        got = std::move(s);
        delivered.Fire();
      });
  ASSERT_TRUE(delivered.Wait());
  EXPECT_TRUE(workOnPool);
  EXPECT_TRUE(doneOnUI);
  EXPECT_EQ(got, "result");

  // Work without a result reports on the receiving thread too.
  Signal voidDone;
  std::atomic<bool> voidOnUI{false};
  r.Start([](const Context&) {}, [&] {
    voidOnUI = ui.q.OnQueueThread();
    voidDone.Fire();
  });
  ASSERT_TRUE(voidDone.Wait());
  EXPECT_TRUE(voidOnUI);
}

// A task cancelled at each stage of its life: its work runs only if it had
// started, its result is delivered only if the cancel came after delivery,
// and running work sees the cancel through its context.
TEST(Runner, CancelAtEachStage) {
  enum When { kBeforeStart, kWhileRunning, kBeforeDelivery, kOnUIBeforeDelivery, kAfterDelivery };
  struct Case {
    const char* name;
    When when;
    bool workRuns, delivered;
  };
  const Case cases[] = {
      {"before start", kBeforeStart, false, false},
      {"while running", kWhileRunning, true, false},
      {"after the work, before delivery", kBeforeDelivery, true, false},
      {"on the receiving thread, delivery queued", kOnUIBeforeDelivery, true, false},
      {"after delivery", kAfterDelivery, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(1);
    UIThread ui;
    Runner r(pool, ui.post());
    // The pool's one worker stays busy until `poolFree`, so the task waits.
    Signal poolFree;
    if (c.when == kBeforeStart) pool.Submit([&] { poolFree.Wait(); });
    std::shared_ptr<Signal> uiFree;
    if (c.when == kBeforeDelivery) uiFree = ui.Hold();
    // A function on the UI thread, queued ahead of the delivery, cancels.
    auto onUI = std::make_shared<Runner::Task>();
    if (c.when == kOnUIBeforeDelivery) {
      uiFree = std::make_shared<Signal>();
      ui.q.Submit([uiFree, onUI] {
        uiFree->Wait();
        onUI->Cancel();
      });
    }

    std::atomic<bool> ran{false}, sawCancel{false};
    std::atomic<int> deliveries{0};
    Signal started, delivered;
    Runner::Task t = r.Start(
        [&](const Context& ctx) {
          ran = true;
          started.Fire();
          if (c.when == kWhileRunning) sawCancel = ctx.WaitFor(seconds(30));
          return 7;
        },
        [&](int v) {
          if (v == 7) deliveries++;
          delivered.Fire();
        });
    switch (c.when) {
      case kBeforeStart:
        t.Cancel();
        poolFree.Fire();
        break;
      case kWhileRunning:
        ASSERT_TRUE(started.Wait());
        t.Cancel();
        break;
      case kBeforeDelivery:
        ASSERT_TRUE(pool.Wait());  // the work is over, its delivery is queued
        t.Cancel();
        break;
      case kOnUIBeforeDelivery:
        *onUI = t;
        ASSERT_TRUE(pool.Wait());
        break;
      case kAfterDelivery:
        ASSERT_TRUE(delivered.Wait());
        t.Cancel();
        break;
    }
    if (uiFree) uiFree->Fire();
    ASSERT_TRUE(pool.Wait());
    ASSERT_TRUE(ui.q.Flush());
    EXPECT_EQ(ran.load(), c.workRuns);
    EXPECT_EQ(deliveries.load(), c.delivered ? 1 : 0);
    EXPECT_TRUE(t.Canceled());
    EXPECT_EQ(sawCancel.load(), c.when == kWhileRunning);
  }
}

// The runner's end as a view or window sees it: closing the runner (the
// view unmounted) or cancelling its parent context (the window closed)
// cancels every task at whatever stage it is in, and refuses new ones.
TEST(Runner, CloseAndParentCancelStopEveryTask) {
  for (bool byParent : {false, true}) {
    SCOPED_TRACE(byParent ? "parent cancelled" : "runner closed");
    ThreadPool pool(1);
    UIThread ui;
    auto [window, closeWindow] = WithCancel(Context::Background());
    Runner r(pool, ui.post(), window);

    std::atomic<int> deliveries{0}, ran{0};
    auto count = [&](int) { deliveries++; };
    // One task's delivery waits behind the UI gate, one task runs, one is
    // queued behind it.
    auto uiFree = ui.Hold();
    Runner::Task finished = r.Start([&](const Context&) { return ran++, 1; }, count);
    ASSERT_TRUE(pool.Wait());
    Signal started;
    std::atomic<bool> sawCancel{false};
    Runner::Task running = r.Start(
        [&](const Context& ctx) {
          ran++;
          started.Fire();
          sawCancel = ctx.WaitFor(seconds(30));
          return 2;
        },
        count);
    Runner::Task queued = r.Start([&](const Context&) { return ran++, 3; }, count);
    ASSERT_TRUE(started.Wait());

    if (byParent)
      closeWindow();
    else
      r.Close();
    uiFree->Fire();
    ASSERT_TRUE(pool.Wait());
    ASSERT_TRUE(ui.q.Flush());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(ran.load(), 2);  // the queued one never started
    EXPECT_EQ(deliveries.load(), 0);
    EXPECT_TRUE(r.Closed());
    for (const auto& t : {finished, running, queued}) EXPECT_TRUE(t.Canceled());

    Runner::Task late = r.Start([&](const Context&) { return ran++, 4; }, count);
    ASSERT_TRUE(pool.Wait());
    ASSERT_TRUE(ui.q.Flush());
    EXPECT_TRUE(late.Canceled());
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(deliveries.load(), 0);
    closeWindow();
  }
}

// Destroying a runner with work running waits for that work (so work may
// use what the runner's owner holds), drops queued work unrun, and a
// delivery still queued on the receiving thread runs safely afterwards
// without delivering.
TEST(Runner, DestructionJoinsWorkInFlight) {
  ThreadPool pool(1);
  UIThread ui;
  struct Owner {
    explicit Owner(ThreadPool& pool, Runner::Post post) : r(pool, std::move(post)) {}
    std::string state = "owned";
    Runner r;
  };
  auto owner = std::make_unique<Owner>(pool, ui.post());
  std::atomic<int> deliveries{0}, ran{0};
  std::atomic<bool> workOver{false};
  auto count = [&](const std::string&) { deliveries++; };

  auto uiFree = ui.Hold();
  owner->r.Start([o = owner.get()](const Context&) { return o->state; }, count);
  ASSERT_TRUE(pool.Wait());  // its delivery waits behind the gate

  Signal started;
  owner->r.Start(
      [&, o = owner.get()](const Context& ctx) {
        ran++;
        started.Fire();
        ctx.WaitFor(seconds(30));
        o->state += " and used after the cancel";  // the owner must still be there
        workOver = true;
        return o->state;
      },
      count);
  owner->r.Start([&](const Context&) { return ran++, std::string(); }, count);
  ASSERT_TRUE(started.Wait());

  owner.reset();
  EXPECT_TRUE(workOver);
  uiFree->Fire();
  ASSERT_TRUE(pool.Wait());
  ASSERT_TRUE(ui.q.Flush());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(deliveries.load(), 0);
}

// Work whose captures hold the runner's owner ends it on the pool worker
// when the work is over: the runner's end does not wait for that work.
TEST(Runner, OwnerEndedByItsOwnWork) {
  ThreadPool pool(1);
  UIThread ui;
  struct Owner {
    Owner(ThreadPool& pool, Runner::Post post, Signal* ended) : r(pool, std::move(post)), ended(ended) {}
    ~Owner() { ended->Fire(); }
    Runner r;
    Signal* ended;
  };
  Signal ended;
  auto owner = std::make_shared<Owner>(pool, ui.post(), &ended);
  Signal go;
  owner->r.Start([&go, owner](const Context&) { go.Wait(); }, [] {});
  owner.reset();
  go.Fire();
  EXPECT_TRUE(ended.Wait());
  EXPECT_TRUE(pool.Wait());
}

// A receiving thread that has shut down refuses the delivery; a pool that
// has shut down refuses the task. Neither runs done, and the runner still
// ends cleanly.
TEST(Runner, RefusedPostOrPoolDropsTheResult) {
  for (bool poolDown : {false, true}) {
    SCOPED_TRACE(poolDown ? "pool shut down" : "receiving thread shut down");
    ThreadPool pool(1);
    std::atomic<int> posts{0}, ran{0}, deliveries{0};
    Runner r(pool, [&](std::function<void()>) { return posts++, false; });
    if (poolDown) pool.Shutdown();
    Runner::Task t = r.Start([&](const Context&) { return ran++, 1; }, [&](int) { deliveries++; });
    pool.Wait();
    EXPECT_EQ(ran.load(), poolDown ? 0 : 1);
    EXPECT_EQ(posts.load(), poolDown ? 0 : 1);
    EXPECT_EQ(deliveries.load(), 0);
    EXPECT_EQ(t.Canceled(), poolDown);
  }
}

}  // namespace
}  // namespace base
