#include "ruvo/filewatch.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/platform/recording.h"

namespace ruvo {
namespace {

class FileWatcherTest : public ::testing::Test {
 protected:
  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
};

TEST_F(FileWatcherTest, StopAnswersEveryWaiterOnce) {
  int cancels = 0;
  FileWatcher w(loop, [&] { ++cancels; });
  auto a = w.addWaiter(), b = w.addWaiter();
  w.addEvents({{"write", "/tmp/x", "", false}});
  base::Error boom = base::Error::New("boom");
  int wakes = be.wakes();
  w.stop(boom, false);
  EXPECT_EQ(a->take().err, boom);
  EXPECT_EQ(b->take().err, boom);
  EXPECT_EQ(be.wakes(), wakes + 2);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(w.pending().size(), 1u);
  // A second stop answers nobody, only drops the batch when asked.
  w.stop(base::Error::New("again"), true);
  EXPECT_FALSE(a->tryTake());
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(w.pending().empty());
  EXPECT_EQ(w.addWaiter()->take().err, boom);
}

TEST_F(FileWatcherTest, OrderlyStopGivesEndOfStream) {
  FileWatcher w(loop, nullptr);
  auto a = w.addWaiter();
  w.stop({}, true);
  WatchResult r = a->take();
  EXPECT_EQ(r.err, ErrEndOfStream());
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.vanished.valid);
}

// One process-wide sweep: it stops the live watchers, waits for their
// readers, and closes the registry.
TEST_F(FileWatcherTest, FinalSweep) {
  auto w = std::make_shared<FileWatcher>(loop, nullptr);
  ASSERT_TRUE(registerFileWatcher(w));
  auto waiter = w->addWaiter();
  std::thread reader([&] {
    WatchResult r = waiter->take();  // answered by the sweep
    EXPECT_EQ(r.err, ErrEndOfStream());
    w->readerDone();
  });
  stopFileWatches();
  reader.join();
  EXPECT_TRUE(w->stopped());
  EXPECT_FALSE(registerFileWatcher(std::make_shared<FileWatcher>(loop, nullptr)));
  stopFileWatches();  // nothing live: only the flag
}

}  // namespace
}  // namespace ruvo
