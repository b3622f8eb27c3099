#include "testing/ui_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace testkit {
namespace {

// Work posts from another thread; the test's thread runs it in order.
TEST(UiQueue, RunsPostsInOrderOnTheTestThread) {
  UiQueue ui;
  std::vector<int> ran;
  std::thread t([post = ui.Update(), &ran] {
    for (int i = 0; i < 3; i++) post([&ran, i] { ran.push_back(i); });
    post(nullptr);
  });
  t.join();
  EXPECT_EQ(ui.Pending(), 3u);
  EXPECT_EQ(ui.Redraws(), 1);
  ui.Drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ui.Ran(), 3);
}

// An update function kept by background work outlives the queue: what the
// queue held goes with it, and later posts are dropped.
TEST(UiQueue, PostsAfterTheQueueEndedAreDropped) {
  UiQueue::Post post;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    UiQueue ui;
    post = ui.Update();
    post([held] {});
    held.reset();
    ASSERT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the waiting work is dropped with the queue";
  bool ran = false;
  auto late = std::make_shared<int>(2);
  std::weak_ptr<int> lateWatch = late;
  std::thread([&] {
    post([&ran, late] { ran = true; });
    post(nullptr);
  }).join();
  late.reset();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(lateWatch.expired()) << "a late post keeps nothing";
}

}  // namespace
}  // namespace testkit
