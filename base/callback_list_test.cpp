#include "base/callback_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using List = CallbackList<void(int)>;

// Changes made to a list during a Notify, each with what the first and the
// second Notify call.
TEST(CallbackList, OrderAndChangesDuringANotify) {
  struct Case {
    const char* name;
    // Runs inside A's call: the list and the cancels of A, B and C.
    std::function<void(List&, std::string&, std::vector<List::Cancel>&)> inA;
    std::string first, second;
  };
  const Case cases[] = {
      {"nothing", nullptr, "ABC", "ABC"},
      {"A cancels itself", [](List&, std::string&, auto& c) { c[0](); }, "ABC", "BC"},
      {"A cancels C", [](List&, std::string&, auto& c) { c[2](); }, "AB", "AB"},
      {"A cancels C twice", [](List&, std::string&, auto& c) { c[2](), c[2](); }, "AB", "AB"},
      {"A adds D", [](List& l, std::string& got, auto&) { l.Subscribe([&got](int) { got += "D"; }); }, "ABC",
       "ABCD"},
      {"A notifies again", [](List& l, std::string& got, auto&) {
         got += "(";
         l.Notify(1);
         got += ")";
       },
       "A(ABC)BC", "ABC"},
  };
  for (const Case& tc : cases) {
    List l;
    std::string got;
    std::vector<List::Cancel> cancels;
    cancels.push_back(l.Subscribe([&](int depth) {
      got += "A";
      if (depth == 0 && tc.inA) tc.inA(l, got, cancels);
    }));
    cancels.push_back(l.Subscribe([&](int) { got += "B"; }));
    cancels.push_back(l.Subscribe([&](int) { got += "C"; }));
    l.Notify(0);
    EXPECT_EQ(got, tc.first) << tc.name;
    got.clear();
    l.Notify(1);  // the change made by A stays; A does not repeat it
    EXPECT_EQ(got, tc.second) << tc.name;
  }
}

TEST(CallbackList, IdsGrowLenCountsAndOnceIsTakenOnce) {
  List l;
  EXPECT_EQ(l.LastID(), 0u);
  EXPECT_TRUE(l.Empty());
  int once = 0, always = 0;
  l.SubscribeOnce([&](int) { ++once; });
  List::Cancel c = l.Subscribe([&](int) { ++always; });
  EXPECT_EQ(l.Len(), 2);
  l.Notify(0);
  l.Notify(0);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(always, 2);
  c();
  EXPECT_EQ(l.Len(), 0);
  l.Subscribe([](int) {});
  EXPECT_EQ(l.LastID(), 3u);
}

// The ways a delivery can be taken before a cancel: each must not reach the
// callback once the cancel has returned.
TEST(CallbackList, CancelStopsDeliveriesAlreadyTaken) {
  struct Case {
    const char* name;
    bool destroyList;  // the list is gone before the cancel
  };
  for (const Case& tc : {Case{"list alive", false}, Case{"list destroyed", true}}) {
    auto l = std::make_unique<List>();
    int calls = 0;
    auto sub = l->Subscribe([&](int) { ++calls; });
    std::vector<List::Target> queued = l->Targets();
    List::Target own = sub.target();
    if (tc.destroyList) l.reset();
    queued[0](1);
    EXPECT_EQ(calls, 1) << tc.name;  // the queued delivery still holds its subscription
    sub();
    sub();  // twice: harmless
    queued[0](2);
    own(3);
    EXPECT_EQ(calls, 1) << tc.name;
  }
}

TEST(CallbackList, FunctionsAreTheCallersCopies) {
  List l;
  int n = 0;
  auto c = l.Subscribe([&](int v) { n += v; });
  auto fns = l.Functions();
  c();
  ASSERT_EQ(fns.size(), 1u);
  fns[0](5);  // a copy ignores the cancel
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(l.Functions().empty());
}

// A cancel on one thread while the callback runs on another waits for that
// call to finish; the owner's state may go right after the cancel returns.
TEST(CallbackList, CancelWaitsForADeliveryOnAnotherThread) {
  List l;
  auto state = std::make_unique<std::atomic<int>>(0);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  auto sub = l.Subscribe([&, released](int) {
    entered.set_value();
    released.wait();
    state->fetch_add(1);  // must still be alive
    finished = true;
  });
  std::thread deliverer([&] { l.Notify(1); });
  entered.get_future().wait();
  std::atomic<bool> cancelled{false}, finishedAtCancel{false};
  std::thread canceller([&] {
    sub();
    finishedAtCancel = finished.load();
    cancelled = true;
  });
  // The cancel cannot return while the callback is held.
  for (int i = 0; i < 10000 && !cancelled; ++i) std::this_thread::yield();
  EXPECT_FALSE(cancelled.load());
  release.set_value();
  canceller.join();
  EXPECT_TRUE(finishedAtCancel.load());  // the cancel returned after the call finished
  state.reset();
  deliverer.join();
  l.Notify(2);
}

// Cancelling from inside its own callback returns at once, also while the
// same thread delivers it again nested.
TEST(CallbackList, CancelFromItsOwnCallbackDoesNotWait) {
  List l;
  List::Cancel self;
  int calls = 0;
  self = l.Subscribe([&](int depth) {
    ++calls;
    if (depth == 0) l.Notify(1);
    else self();
  });
  std::thread t([&] { l.Notify(0); });
  t.join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(l.Len(), 0);
}

TEST(CallbackList, ConcurrentSubscribeCancelAndNotify) {
  List l;
  std::atomic<int> fired{0};
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop) l.Notify(0);
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto alive = std::make_shared<int>(0);
        auto c = l.Subscribe([&fired, raw = alive.get()](int) {
          ++*raw;
          ++fired;
        });
        c();
        alive.reset();  // no call may reach it now
      }
    });
  for (auto& t : ts) t.join();
  stop = true;
  notifier.join();
  EXPECT_EQ(l.Len(), 0);
  EXPECT_EQ(l.LastID(), 2000u);
}

// The change lists of the app's models, as they use them.
TEST(CallbackListModels, EmptyListNotifiesNothing) {
  CallbackList<void()> l;
  EXPECT_EQ(l.Len(), 0);
  l.Notify();
  EXPECT_EQ(l.Len(), 0);
}

TEST(CallbackListModels, OrderAndUnsubscribe) {
  CallbackList<void()> l;
  std::string got;
  auto ua = l.Subscribe([&] { got += "A"; });
  auto ub = l.Subscribe([&] { got += "B"; });
  auto uc = l.Subscribe([&] { got += "C"; });
  EXPECT_EQ(l.Len(), 3);
  l.Notify();
  EXPECT_EQ(got, "ABC");

  got.clear();
  ub();
  EXPECT_EQ(l.Len(), 2);
  l.Notify();
  EXPECT_EQ(got, "AC");

  // Twice is harmless and leaves the others in place.
  ub();
  EXPECT_EQ(l.Len(), 2);
  got.clear();
  l.Notify();
  EXPECT_EQ(got, "AC");

  // Len counts current subscriptions, not ids issued.
  auto ud = l.Subscribe([&] { got += "D"; });
  EXPECT_EQ(l.Len(), 3);
  got.clear();
  l.Notify();
  EXPECT_EQ(got, "ACD");
  ua();
  uc();
  ud();
  EXPECT_EQ(l.Len(), 0);
}

TEST(CallbackListModels, ReentrantCallbacks) {
  CallbackList<void()> l;
  int selfCalls = 0, other = 0, depth = 0, added = 0;
  std::function<void()> unsub;
  unsub = l.Subscribe([&] {
    ++selfCalls;
    unsub();  // removes itself while the notification runs
  });
  l.Subscribe([&] {
    ++other;
    if (depth++ == 0) l.Notify();  // notifying again from inside does not block
  });
  l.Subscribe([&] {
    // A function added during a notification is not called by it.
    if (added++ == 0) l.Subscribe([&] { other += 100; });
  });
  l.Notify();
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(other, 2);  // the outer and the inner notification
  l.Notify();
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(other, 103);  // once more plus the function added during the first
}

TEST(CallbackListModels, UnsubscribeAfterListIsGone) {
  std::function<void()> unsub;
  {
    CallbackList<void()> l;
    unsub = l.Subscribe([] {});
  }
  unsub();  // must not touch freed memory
}

TEST(CallbackListModels, ConcurrentSubscribeAndNotify) {
  CallbackList<void()> l;
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto u = l.Subscribe([&] { calls.fetch_add(1); });
        l.Notify();
        u();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(l.Len(), 0);
  EXPECT_GE(calls.load(), 2000);  // each Notify sees at least its own function
}

TEST(CallbackListModels, ListInRegistrationOrderAndRemove) {
  CallbackList<bool(int)> f;
  EXPECT_TRUE(f.Functions().empty());
  auto r0 = f.Subscribe([](int x) { return x == 0; });
  std::function<void()> r1 = f.Subscribe([](int x) { return x == 1; });
  auto r2 = f.Subscribe([](int x) { return x == 2; });
  auto fns = f.Functions();
  ASSERT_EQ(fns.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fns[i](i)) << i;
  r1();
  r1();
  fns = f.Functions();
  ASSERT_EQ(fns.size(), 2u);
  EXPECT_TRUE(fns[0](0));
  EXPECT_TRUE(fns[1](2));
  r0();
  r2();
  EXPECT_TRUE(f.Functions().empty());
}

TEST(CallbackListModels, NotifyCallsInOrderOutsideTheLock) {
  CallbackList<void()> n;
  std::string got;
  std::function<void()> rb;
  n.Subscribe([&] { got += "a"; });
  rb = n.Subscribe([&] {
    got += "b";
    rb();            // removing during notify must not deadlock
    n.Subscribe([&] { got += "x"; });  // not called by this notification
  });
  n.Subscribe([&] { got += "c"; });
  n.Notify();
  EXPECT_EQ(got, "abc");
  got.clear();
  n.Notify();
  EXPECT_EQ(got, "acx");
}

}  // namespace
}  // namespace base
