#include "base/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "testing/notification.h"

namespace base {
namespace {

using std::chrono::seconds;
using Signal = testkit::Notification;

// The receiving thread: a serial queue's own thread stands in for the UI
// thread. A gate put on it holds every later delivery back.
struct UIThread {
  SerialQueue q;
  Runner::Post post() {
    return [this](std::function<void()> f) { return q.Submit(std::move(f)); };
  }
  std::shared_ptr<Signal> Hold() {
    auto open = std::make_shared<Signal>();
    q.Submit([open] { open->WaitFor(); });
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
        delivered.Notify();
      });
  ASSERT_TRUE(delivered.WaitFor());
  EXPECT_TRUE(workOnPool);
  EXPECT_TRUE(doneOnUI);
  EXPECT_EQ(got, "result");

  // Work without a result reports on the receiving thread too.
  Signal voidDone;
  std::atomic<bool> voidOnUI{false};
  r.Start([](const Context&) {}, [&] {
    voidOnUI = ui.q.OnQueueThread();
    voidDone.Notify();
  });
  ASSERT_TRUE(voidDone.WaitFor());
  EXPECT_TRUE(voidOnUI);
}

// Work started without a done function runs, but posts nothing to the
// receiving thread.
TEST(Runner, WorkWithoutDonePostsNothing) {
  ThreadPool pool(1);
  std::atomic<int> posts{0};
  Runner r(pool, [&](std::function<void()> f) { return posts++, f(), true; });
  std::atomic<bool> ran{false};
  r.Start([&](const Context&) { ran = true; });
  r.Wait();
  EXPECT_TRUE(ran);
  EXPECT_EQ(posts.load(), 0);
  r.Start([](const Context&) {}, [] {});
  r.Wait();
  EXPECT_EQ(posts.load(), 1);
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
    if (c.when == kBeforeStart) pool.Submit([&] { poolFree.WaitFor(); });
    std::shared_ptr<Signal> uiFree;
    if (c.when == kBeforeDelivery) uiFree = ui.Hold();
    // A function on the UI thread, queued ahead of the delivery, cancels.
    auto onUI = std::make_shared<Runner::Task>();
    if (c.when == kOnUIBeforeDelivery) {
      uiFree = std::make_shared<Signal>();
      ui.q.Submit([uiFree, onUI] {
        uiFree->WaitFor();
        onUI->Cancel();
      });
    }

    std::atomic<bool> ran{false}, sawCancel{false};
    std::atomic<int> deliveries{0};
    Signal started, delivered;
    Runner::Task t = r.Start(
        [&](const Context& ctx) {
          ran = true;
          started.Notify();
          if (c.when == kWhileRunning) sawCancel = ctx.WaitFor(seconds(30));
          return 7;
        },
        [&](int v) {
          if (v == 7) deliveries++;
          delivered.Notify();
        });
    switch (c.when) {
      case kBeforeStart:
        t.Cancel();
        poolFree.Notify();
        break;
      case kWhileRunning:
        ASSERT_TRUE(started.WaitFor());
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
        ASSERT_TRUE(delivered.WaitFor());
        t.Cancel();
        break;
    }
    if (uiFree) uiFree->Notify();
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
          started.Notify();
          sawCancel = ctx.WaitFor(seconds(30));
          return 2;
        },
        count);
    Runner::Task queued = r.Start([&](const Context&) { return ran++, 3; }, count);
    ASSERT_TRUE(started.WaitFor());

    if (byParent)
      closeWindow();
    else
      r.Close();
    uiFree->Notify();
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
        started.Notify();
        ctx.WaitFor(seconds(30));
        o->state += " and used after the cancel";  // the owner must still be there
        workOver = true;
        return o->state;
      },
      count);
  owner->r.Start([&](const Context&) { return ran++, std::string(); }, count);
  ASSERT_TRUE(started.WaitFor());

  owner.reset();
  EXPECT_TRUE(workOver);
  uiFree->Notify();
  ASSERT_TRUE(pool.Wait());
  ASSERT_TRUE(ui.q.Flush());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(deliveries.load(), 0);
}

// A bounded wait: false while work that ignores the cancel still runs (in the
// runner itself or in a scope of it), true once it ended.
TEST(Runner, WaitForIsBounded) {
  for (bool inScope : {false, true}) {
    SCOPED_TRACE(inScope ? "work of a scope" : "work of the runner");
    ThreadPool pool(2);
    Runner r(pool, nullptr);
    auto scope = r.Scope();
    Runner& on = inScope ? *scope : r;
    Signal started, let;
    on.Start([&](const Context&) {
      started.Notify();
      let.WaitFor(seconds(30));  // ignores the cancel
    });
    ASSERT_TRUE(started.WaitFor());
    (void)r.Close();
    EXPECT_FALSE(r.WaitFor(std::chrono::milliseconds(20)));
    let.Notify();
    EXPECT_TRUE(r.WaitFor(seconds(30)));
    EXPECT_TRUE(on.WaitFor(seconds(0)));
  }
}

// Work whose captures hold the runner's owner ends it on the pool worker
// when the work is over: the runner's end does not wait for that work.
TEST(Runner, OwnerEndedByItsOwnWork) {
  ThreadPool pool(1);
  UIThread ui;
  struct Owner {
    Owner(ThreadPool& pool, Runner::Post post, Signal* ended) : r(pool, std::move(post)), ended(ended) {}
    ~Owner() { ended->Notify(); }
    Runner r;
    Signal* ended;
  };
  Signal ended;
  auto owner = std::make_shared<Owner>(pool, ui.post(), &ended);
  Signal go;
  owner->r.Start([&go, owner](const Context&) { go.WaitFor(); }, [] {});
  owner.reset();
  go.Notify();
  EXPECT_TRUE(ended.WaitFor());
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

// A view's scope ended while its work runs, by its destruction, its own
// Close, its parent's Close or the window's context: its running work is
// told to stop (and, on destruction, waited for), queued work never runs,
// and neither a delivery nor a Send already on its way to the receiving
// thread runs there. The parent's own work is untouched by the scope's end.
TEST(RunnerScope, EndsWhileItsWorkRuns) {
  enum How { kDestroyed, kClosed, kParentClosed, kWindowClosed };
  struct Case {
    const char* name;
    How how;
    bool parentLives;  // the parent's own task is still delivered
  };
  const Case cases[] = {
      {"scope destroyed", kDestroyed, true},
      {"scope closed", kClosed, true},
      {"parent closed", kParentClosed, false},
      {"window closed", kWindowClosed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(2);
    UIThread ui;
    auto [window, closeWindow] = WithCancel(Context::Background());
    Runner parent(pool, ui.post(), window);
    struct View {
      explicit View(Runner& parent) : tasks(parent.Scope()) {}
      std::string state = "shown";
      std::unique_ptr<Runner> tasks;  // last: ends before the state goes
    };
    auto view = std::make_unique<View>(parent);
    std::atomic<int> deliveries{0}, ran{0}, sent{0};
    std::atomic<bool> parentDelivered{false}, workOver{false}, sawCancel{false};

    auto uiFree = ui.Hold();
    // Delivered before the end, but held behind the gate.
    view->tasks->Start([&](const Context&) { return ran++, 1; }, [&](int) { deliveries++; });
    EXPECT_TRUE(view->tasks->Send([&] { sent++; }));
    Signal started, parentStarted, parentGo;
    view->tasks->Start(
        [&, v = view.get()](const Context& ctx) {
          ran++;
          started.Notify();
          sawCancel = ctx.WaitFor(seconds(30));
          v->state += ", then stopped";  // the view is still there
          workOver = true;
          return 2;
        },
        [&](int) { deliveries++; });
    parent.Start(
        [&](const Context&) {
          parentStarted.Notify();
          parentGo.WaitFor();
        },
        [&] { parentDelivered = true; });
    view->tasks->Start([&](const Context&) { return ran++, 3; }, [&](int) { deliveries++; });
    ASSERT_TRUE(started.WaitFor());
    ASSERT_TRUE(parentStarted.WaitFor());

    switch (c.how) {
      case kDestroyed:
        view.reset();
        EXPECT_TRUE(workOver);
        break;
      case kClosed: (void)view->tasks->Close(); break;
      case kParentClosed: (void)parent.Close(); break;
      case kWindowClosed: closeWindow(); break;
    }
    if (view) {
      EXPECT_TRUE(view->tasks->Closed());
    }
    EXPECT_FALSE(view && view->tasks->Send([&] { sent++; }));
    parentGo.Notify();
    uiFree->Notify();
    parent.Wait();  // the scope's work counts in the parent's
    EXPECT_TRUE(workOver);
    ASSERT_TRUE(ui.q.Flush());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(ran.load(), 2);  // the queued one never started
    EXPECT_EQ(deliveries.load(), 0);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(parentDelivered.load(), c.parentLives);
    EXPECT_EQ(parent.Closed(), !c.parentLives);
    view.reset();
    closeWindow();
  }
}

// A scope of a scope ends with either, and a scope may outlive its parent:
// it is closed then, and its end is clean.
TEST(RunnerScope, NestedAndOutlivingTheParent) {
  ThreadPool pool(1);
  UIThread ui;
  auto parent = std::make_unique<Runner>(pool, ui.post());
  auto mid = parent->Scope();
  auto inner = mid->Scope();
  std::atomic<int> delivered{0};
  Signal done;
  inner->Start([](const Context& ctx) { return !ctx.Done(); },
               [&](bool live) {
                 delivered += live;
                 done.Notify();
               });
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(delivered.load(), 1);

  (void)mid->Close();
  EXPECT_TRUE(inner->Closed());
  EXPECT_FALSE(parent->Closed());
  EXPECT_TRUE(inner->Start([](const Context&) {}).Canceled());

  auto other = parent->Scope();
  parent.reset();
  EXPECT_TRUE(other->Closed());
  EXPECT_TRUE(other->Start([](const Context&) {}).Canceled());
  EXPECT_FALSE(other->Send([] {}));
}

// A sender kept after its scope has gone drops what it is given, and one
// called before the end whose function runs after it does not run it.
TEST(RunnerScope, SenderOutlivesItsScope) {
  ThreadPool pool(1);
  UIThread ui;
  Runner parent(pool, ui.post());
  auto scope = parent.Scope();
  auto send = scope->Sender();
  std::atomic<int> ran{0};
  Signal first;
  EXPECT_TRUE(send([&] {
    ran++;
    first.Notify();
  }));
  ASSERT_TRUE(first.WaitFor());
  auto uiFree = ui.Hold();
  EXPECT_TRUE(send([&] { ran++; }));
  scope.reset();
  EXPECT_FALSE(send([&] { ran++; }));
  uiFree->Notify();
  ASSERT_TRUE(ui.q.Flush());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(parent.Send([&] { ran++; }));
  EXPECT_FALSE(parent.Send(nullptr));  // nothing to run is refused
  ASSERT_TRUE(ui.q.Flush());
  EXPECT_EQ(ran.load(), 2);
}

// Work left behind by a scope as it goes runs under the outermost runner:
// destroying the scope (and the one between) neither cancels it nor waits for
// it, the outermost's Wait does, and closing the outermost stops it; once
// the outermost is closed, nothing starts.
TEST(RunnerScope, WorkLeftInTheRootOutlivesTheScope) {
  ThreadPool pool(2);
  UIThread ui;
  Runner root(pool, ui.post());
  auto mid = root.Scope();
  auto inner = mid->Scope();
  Signal started, release;
  std::atomic<bool> sawCancel{false}, finished{false};
  (void)inner->Close();  // a closed scope may still leave work behind
  auto task = inner->StartInRoot([&](const Context& ctx) {
    started.Notify();
    release.WaitFor();
    sawCancel = ctx.Done();
    finished = true;
  });
  EXPECT_FALSE(task.Canceled());
  ASSERT_TRUE(started.WaitFor());
  inner.reset();  // returns at once: the work is not the scope's
  mid.reset();
  EXPECT_FALSE(finished.load());
  EXPECT_FALSE(task.Canceled());
  EXPECT_FALSE(root.WaitFor(std::chrono::milliseconds(20)));  // the root waits for it
  release.Notify();
  root.Wait();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(sawCancel.load());

  // Closing the root reaches work left behind, and refuses more.
  auto scope = root.Scope();
  Signal going;
  auto stopped = scope->StartInRoot([&](const Context& ctx) {
    going.Notify();
    ctx.Wait();
  });
  ASSERT_TRUE(going.WaitFor());
  (void)root.Close();
  root.Wait();
  EXPECT_TRUE(stopped.Canceled());
  std::atomic<bool> ran{false};
  EXPECT_TRUE(scope->StartInRoot([&](const Context&) { ran = true; }).Canceled());
  root.Wait();
  EXPECT_FALSE(ran.load());
}

// RunAll runs its functions side by side (two that wait for each other
// finish only then) and returns once every one has run; a pool that has shut
// down leaves them to the calling thread, and a caller on the pool's only
// worker runs them itself instead of waiting for itself.
TEST(RunAll, RunsSideBySideAndWaitsForAll) {
  for (bool poolDown : {false, true}) {
    SCOPED_TRACE(poolDown ? "pool shut down" : "pool running");
    ThreadPool pool(2);
    if (poolDown) pool.Shutdown();
    Signal a, b;
    std::atomic<int> onPool{0}, met{0};
    std::vector<std::function<void()>> fs;
    if (!poolDown) {
      fs.push_back([&] {
        a.Notify();
        met += b.WaitFor();
      });
      fs.push_back([&] {
        b.Notify();
        met += a.WaitFor();
      });
    }
    for (int i = 0; i < 3; i++) fs.push_back([&] {
      onPool += pool.OnWorker();
      met++;
    });
    RunAll(pool, std::move(fs));
    EXPECT_EQ(met.load(), poolDown ? 3 : 5);
    if (poolDown) { EXPECT_EQ(onPool.load(), 0); }
  }
}

TEST(RunAll, FromThePoolsOwnWorker) {
  ThreadPool pool(1);
  Signal done;
  std::atomic<int> ran{0};
  pool.Submit([&] {
    std::vector<std::function<void()>> fs;
    for (int i = 0; i < 4; i++) fs.push_back([&] { ran++; });
    RunAll(pool, std::move(fs));
    done.Notify();
  });
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace base
