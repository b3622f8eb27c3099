/*
 * Exercises the queue, the waiting calls and the process-wide back end against a recording back
 * end that counts signals, steps and wakes. The test's own thread plays the main thread and turns
 * the loop through drain, Step or await, while helper threads play the other callers. The last
 * test uses the process-wide functions instead of the fixture.
 */
#include "ruvo/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "testing/platform/recording.h"

namespace ruvo {
namespace {

// The loop and the handler refer back to members declared before them. Members are destroyed in
// reverse order, so the back end outlives both.
class MainLoopTest : public ::testing::Test {
 protected:
  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  testkit::platform::DispatchHandler handler{[this] { loop.drain(); }};
  void SetUp() override { ASSERT_FALSE(be.Init(&handler, {})); }
};

TEST_F(MainLoopTest, OneSignalPerBatchAndFIFO) {
  std::vector<int> order;
  std::thread([&] {
    for (int i = 1; i <= 3; ++i) loop.post([&, i] { order.push_back(i); });
  }).join();
  EXPECT_EQ(be.signals(), 1);  // only the first post found the queue empty
  loop.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(be.signals(), 3);  // and the drain signalled twice while work remained
}

TEST_F(MainLoopTest, WorkPostedDuringADrainRunsInThatDrainAfterEarlierWork) {
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("a");
    // Posted while "b" is still waiting, so it goes behind it.
    loop.post([&] { order.push_back("c"); });
  });
  loop.post([&] { order.push_back("b"); });
  loop.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MainLoopTest, OnMainOnTheMainThreadRunsAtOnce) {
  int ran = 0;
  loop.onMain([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  loop.post([&] { loop.onMain([&] { ++ran; }); });  // also from inside a drained function
  loop.drain();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(be.signals(), 1);  // the inner call queued nothing
}

TEST_F(MainLoopTest, OnMainFromAnotherThreadWaitsForTheMainThread) {
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  std::thread t([&] {
    int v = loop.onMainValue([&] {
      // A plain variable is enough because the test reads it only after join.
      ranOn = std::this_thread::get_id();
      return 42;
    });
    EXPECT_EQ(v, 42);
    done = true;
  });
  while (be.signals() == 0) std::this_thread::yield();
  be.Step();  // one turn of the event loop dispatches the work and releases the caller
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainLoopTest, AFailingFunctionStillReleasesTheCaller) {
  std::atomic<bool> released{false};
  std::thread t([&] {
    loop.onMain([] { throw std::runtime_error("boom"); });
    released = true;
  });
  while (be.signals() == 0) std::this_thread::yield();
  // The exception leaves through drain on this thread, while unwinding releases the waiting
  // caller. Without that release the join below would hang.
  EXPECT_THROW(loop.drain(), std::runtime_error);
  t.join();
  EXPECT_TRUE(released);
}

TEST_F(MainLoopTest, ShutdownRunsNestedWorkThenRefuses) {
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Accepted because the stop flag is set only once the queue has stayed empty.
    loop.post([&] { order.push_back(2); });
  });
  loop.shutdown();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(loop.stopped());
  EXPECT_FALSE(loop.post([&] { order.push_back(3); }));
  loop.drain();
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(MainLoopTest, AfterShutdownOtherThreadsGetZeroValues) {
  loop.shutdown();
  std::thread([&] {
    bool ran = false;
    loop.onMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    // Each function would return something other than the zero value, so getting zero shows that
    // it did not run.
    EXPECT_EQ(loop.onMainValue([] { return true; }), false);
    EXPECT_EQ(loop.onMainValue([] { return 7; }), 0);
    EXPECT_EQ(loop.onMainValue([] { return std::string("x"); }), "");
    EXPECT_FALSE(loop.onMainValue([] { return base::Error::New("e"); }));
  }).join();
}

TEST_F(MainLoopTest, AwaitOnTheMainThreadReturnsWhenDeliveredFromElsewhere) {
  ResultChan<std::string> ch;
  std::thread t;
  // The platform request completes on a background thread once the loop turns.
  loop.post([&] {
    t = std::thread([&] { deliver(loop, ch, std::string("result")); });
  });
  // The first look finds an empty channel, because the posted function that starts the thread
  // needs a Step to run. That function has finished assigning t before await looks again, so the
  // join is valid.
  EXPECT_EQ(await(loop, ch), "result");
  t.join();
  EXPECT_GE(be.steps(), 1);
  EXPECT_GE(be.wakes(), 1);
}

TEST_F(MainLoopTest, AwaitElsewhereBlocksWithoutStepping) {
  ResultChan<int> ch;
  std::thread t([&] { EXPECT_EQ(await(loop, ch), 5); });
  // May come before or after the thread starts waiting; the channel keeps the value, so both
  // orders work.
  deliver(loop, ch, 5);
  t.join();
  EXPECT_EQ(be.steps(), 0);
}

TEST(Backend, MadeOnceEvenWhenThreadsRace) {
  std::atomic<int> made{0};
  // Takes effect because the fixture tests above use their own back end and do not make the
  // process's one.
  setBackendFactory([&] {
    ++made;
    return std::make_unique<testkit::platform::RecordingBackend>();
  });
  std::vector<std::thread> ts;
  std::vector<platform::Backend*> got(8);
  // Each thread writes its own slot of a vector sized beforehand, so the writes need no lock.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = &backend(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
  for (auto* b : got) EXPECT_EQ(b, got[0]);
  EXPECT_EQ(&mainLoop().backend(), got[0]);
}

}  // namespace
}  // namespace ruvo
