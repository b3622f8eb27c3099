#include "internal/logic/listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nadro::logic {
namespace {

TEST(Listeners, EmptyListNotifiesNothing) {
  Listeners l;
  EXPECT_EQ(l.Len(), 0);
  l.Notify();
  EXPECT_EQ(l.Len(), 0);
}

TEST(Listeners, OrderAndUnsubscribe) {
  Listeners l;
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

TEST(Listeners, ReentrantCallbacks) {
  Listeners l;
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

TEST(Listeners, UnsubscribeAfterListIsGone) {
  std::function<void()> unsub;
  {
    Listeners l;
    unsub = l.Subscribe([] {});
  }
  unsub();  // must not touch freed memory
}

TEST(Listeners, ConcurrentSubscribeAndNotify) {
  Listeners l;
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

TEST(NotifyFuncs, ListInRegistrationOrderAndRemove) {
  notifyFuncs<std::function<bool(int)>> f;
  EXPECT_TRUE(f.list().empty());
  auto r0 = f.add([](int x) { return x == 0; });
  auto r1 = f.add([](int x) { return x == 1; });
  auto r2 = f.add([](int x) { return x == 2; });
  auto fns = f.list();
  ASSERT_EQ(fns.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fns[i](i)) << i;
  r1();
  r1();
  fns = f.list();
  ASSERT_EQ(fns.size(), 2u);
  EXPECT_TRUE(fns[0](0));
  EXPECT_TRUE(fns[1](2));
  r0();
  r2();
  EXPECT_TRUE(f.list().empty());
}

TEST(NotifyList, NotifyCallsInOrderOutsideTheLock) {
  notifyList n;
  std::string got;
  std::function<void()> rb;
  n.add([&] { got += "a"; });
  rb = n.add([&] {
    got += "b";
    rb();            // removing during notify must not deadlock
    n.add([&] { got += "x"; });  // not called by this notification
  });
  n.add([&] { got += "c"; });
  n.notify();
  EXPECT_EQ(got, "abc");
  got.clear();
  n.notify();
  EXPECT_EQ(got, "acx");
}

}  // namespace
}  // namespace nadro::logic
