/*
 * Runs the tracker against sockets whose Close blocks on a gate, with real threads for the close
 * tasks and a fake clock for the timeout. The tests cover a wait that ends through finished
 * closes, through the timer and through a cancelled context. A test has to open its gates before
 * it ends, because the fixture joins the close threads.
 */
#include "internal/screens/session/closing.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "testing/clock.h"

namespace nadro::screens::session {
namespace {

using namespace std::chrono_literals;

// A socket whose Close blocks until the test opens its gate.
class SlowClose : public ptySocket {
 public:
  base::Error Close() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
    closed_ = true;
    return {};
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  base::Result<size_t> Read(char*, size_t) override { return base::Error::New("EOF"); }
  std::string Reason() override { return ""; }
  base::Error Resize(int, int) override { return {}; }
  base::Error Scroll(bool, int) override { return {}; }
  base::Error Select(const std::string&) override { return {}; }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, closed_ = false;
};

class CloseTracker : public testkit::FakeClockTest {
 protected:
  // Joins here, before the base fixture and its clock are destroyed; a gate left shut would block
  // this forever.
  ~CloseTracker() override {
    for (auto& t : threads_) t.join();
  }
  closeTracker::Go Go() {
    return [this](std::function<void()> f) { threads_.emplace_back(std::move(f)); };
  }
  // The task keeps a reference to the tracker, so the future must finish before the tracker's
  // scope ends.
  std::future<base::Error> WaitLater(closeTracker& t, std::string host, base::Context ctx = base::Context()) {
    return std::async(std::launch::async, [&t, host, ctx] { return t.wait(host, ctx); });
  }
  std::vector<std::thread> threads_;
};

TEST_F(CloseTracker, AWaitEndsWhenTheHostsClosesHaveFinished) {
  auto a = std::make_shared<SlowClose>(), b = std::make_shared<SlowClose>();
  {
    closeTracker t(Go(), clock);
    t.track("h", a);
    t.track("h", b);
    auto other = std::make_shared<SlowClose>();
    // This gate stays shut until the end, so the wait on "h" also shows that another host's close
    // does not hold it.
    t.track("elsewhere", other);
    EXPECT_FALSE(t.wait("free", base::Context()));  // nothing pending there
    auto w = WaitLater(t, "h");
    a->Open();
    b->Open();
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(w.get());
    EXPECT_TRUE(a->closed());
    EXPECT_TRUE(b->closed());
    other->Open();
  }
}

TEST_F(CloseTracker, AStuckCloseHoldsADialUpFiveSecondsAtMost) {
  auto s = std::make_shared<SlowClose>();
  {
    closeTracker t(Go(), clock);
    t.track("h", s);
    auto w = WaitLater(t, "h");
    // The limit is approached in two steps: 4999 ms must release nothing, and the last 1 ms
    // reaches 5000 ms and fires the timer.
    EXPECT_EQ(AdvanceWhenArmed(1, kCloseWait - 1ms), 0u);
    EXPECT_EQ(AdvanceWhenArmed(1, 1ms), 1u);
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(w.get());
    // The wait ended without an error although Close is still blocked, so the timer did the
    // release.
    EXPECT_FALSE(s->closed());
    EXPECT_EQ(t.pendingHosts(), 0u);
  }
  s->Open();  // the close task finishes; its late release changes nothing
}

TEST_F(CloseTracker, ACancelledContextStopsTheWait) {
  auto s = std::make_shared<SlowClose>();
  {
    closeTracker t(Go(), clock);
    t.track("h", s);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    auto w = WaitLater(t, "h", ctx);
    cancel();
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(base::Is(w.get(), base::Canceled));
    // Cancelling ends the wait alone; the close stays filed until its gate opens or its time runs
    // out.
    EXPECT_EQ(t.pendingHosts(), 1u);
    s->Open();
  }
}

}  // namespace
}  // namespace nadro::screens::session
