/*
 * A scripted driver stands in for the real one, so the tests decide when a wait returns, with
 * what, and when a wake takes effect. It logs adds, removals and the close in the order the
 * watch's thread makes them, and Collected gathers the notices that thread delivers. Tests step
 * the two threads by waiting for counts of waits, wakes or notices instead of sleeping, then
 * compare the log and the notices with the expected order.
 */
#include "ruvo/internal/watchdriver/watchdriver.h"

#include <gtest/gtest.h>

#include <deque>

namespace ruvo::watchdriver {
namespace {

using platform::FileWatchNotice;
using platform::FileWatchTarget;

// A driver whose Wait hands out scripted batches and otherwise blocks until
// woken; it records every call in order.
class ScriptedDriver : public Driver {
 public:
  base::Error Add(const FileWatchTarget& t) override {
    std::lock_guard lock(mu);
    log.push_back("add:" + std::to_string(t.ID));
    return addErr;
  }
  void Close() override {
    std::lock_guard lock(mu);
    log.push_back("close");
    ++closes;
  }
  void Remove(uint64_t id) override {
    std::lock_guard lock(mu);
    log.push_back("remove:" + std::to_string(id));
  }
  base::Result<std::vector<FileWatchNotice>> Wait() override {
    std::unique_lock lock(mu);
    // Counted before blocking, so awaitWaits(n) returns once the nth wait has been entered,
    // whether or not it has ended.
    ++waits;
    cv.notify_all();
    // A wake that came before this call is still held in woken, so it ends the wait at once and is
    // not lost.
    cv.wait(lock, [&] { return woken || !script.empty(); });
    woken = false;
    // A scripted batch goes first and uses up a pending wake as well. No command is stranded by
    // that, because the loop looks at its queue again after each batch.
    if (!script.empty()) {
      auto next = std::move(script.front());
      script.pop_front();
      return next;
    }
    return std::vector<FileWatchNotice>{};
  }
  void Wake() override {
    std::lock_guard lock(mu);
    ++wakes;
    // A deferred wake is counted but leaves the wait blocked, which lets a test pile up several
    // commands before release.
    if (!deferWakes) woken = true;
    cv.notify_all();
  }
  void awaitWakes(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return wakes >= n; });
  }
  // Lets deferred wakes through as one.
  void release() {
    std::lock_guard lock(mu);
    deferWakes = false;
    woken = true;
    cv.notify_all();
  }
  // Blocks until Wait has been entered n times in all.
  void awaitWaits(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waits >= n; });
  }
  void push(base::Result<std::vector<FileWatchNotice>> batch) {
    std::lock_guard lock(mu);
    script.push_back(std::move(batch));
    cv.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return log;
  }

  std::mutex mu;
  std::condition_variable cv;
  // An entry is either a batch of notices or an error, and an error makes the loop end.
  std::deque<base::Result<std::vector<FileWatchNotice>>> script;
  std::vector<std::string> log;
  base::Error addErr;
  bool woken = false, deferWakes = false;
  int waits = 0, closes = 0, wakes = 0;
};

struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileWatchNotice> notices;
  void add(const FileWatchNotice& n) {
    std::lock_guard lock(mu);
    notices.push_back(n);
    cv.notify_all();
  }
  void awaitCount(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return notices.size() >= n; });
  }
};

FileWatchNotice notice(uint64_t t, const char* name) {
  FileWatchNotice n;
  n.Target = t;
  n.Kind = platform::FileWatchKind::Write;
  n.Name = name;
  return n;
}

TEST(Watch, CommandsRunInArrivalOrderAndNoticesInOrder) {
  auto d = std::make_shared<ScriptedDriver>();
  // Declared before the watch, so it is destroyed after it: the watch's destructor joins the
  // thread that calls back into this object.
  Collected got;
  auto w = New(d, [&](const FileWatchNotice& n) { got.add(n); });
  FileWatchTarget t1;
  t1.ID = 1;
  ASSERT_FALSE(w->Add(t1));
  // The add may be taken before the first wait or after it, but its single wake ends one wait in
  // both cases. The second wait therefore stays blocked with the queue empty.
  d->awaitWaits(2);
  // Two removals and an add queued while the driver waits, carried out
  // after one wake.
  {
    std::lock_guard lock(d->mu);
    d->deferWakes = true;
  }
  int wakes = d->wakes;
  w->Remove(7);
  w->Remove(8);
  base::Error addErr = base::Error::New("unset");
  std::thread adder([&] {
    FileWatchTarget t2;
    t2.ID = 2;
    addErr = w->Add(t2);
  });
  // Two removals and one add make three wakes. Each wake follows its push, so at this count all
  // three commands are queued; the adder starts after the removals, which fixes the order.
  d->awaitWakes(wakes + 3);
  d->release();
  adder.join();
  EXPECT_FALSE(addErr);
  d->push(std::vector<FileWatchNotice>{notice(1, "a"), notice(2, "b")});
  got.awaitCount(2);
  EXPECT_EQ(got.notices[0].Name, "a");
  EXPECT_EQ(got.notices[1].Name, "b");
  w->Close();
  // Close has waited for the loop to end, so the log is complete here.
  EXPECT_EQ(d->calls(), (std::vector<std::string>{"add:1", "remove:7", "remove:8", "add:2", "close"}));
  EXPECT_EQ(d->closes, 1);
  w->Close();  // twice: harmless
  EXPECT_EQ(d->closes, 1);
  EXPECT_EQ(w->Add(t1), ErrClosed());
}

TEST(Watch, AddErrorsAreReturnedUnchanged) {
  auto d = std::make_shared<ScriptedDriver>();
  d->addErr = base::Error::New("no such file");
  auto w = New(d, [](const FileWatchNotice&) {});
  FileWatchTarget t;
  EXPECT_EQ(w->Add(t), d->addErr);
}

TEST(Watch, DriverErrorDeliversPendingNoticesThenAFinalOne) {
  auto d = std::make_shared<ScriptedDriver>();
  Collected got;
  auto w = New(d, [&](const FileWatchNotice& n) { got.add(n); });
  base::Error broken = base::Error::New("stream broken");
  d->push(std::vector<FileWatchNotice>{notice(3, "x")});
  d->push(broken);
  // The first batch gives one notice and the failed wait gives the other, with target 0 and no
  // name.
  got.awaitCount(2);
  EXPECT_EQ(got.notices[0].Name, "x");
  EXPECT_EQ(got.notices[1].Target, 0u);
  EXPECT_EQ(got.notices[1].Name, "");
  EXPECT_EQ(got.notices[1].Err, broken);
  FileWatchTarget t;
  // The failure itself closed the watch, so the add is refused before anyone calls Close.
  EXPECT_EQ(w->Add(t), ErrClosed());
  w->Close();
  EXPECT_EQ(d->closes, 1);
}

// A driver that lost events answers one overflow notice in place of what it
// dropped: the loop hands it on in its place, and the watch goes on.
TEST(Watch, OverflowNoticeIsDeliveredInOrderAndTheWatchGoesOn) {
  auto d = std::make_shared<ScriptedDriver>();
  Collected got;
  auto w = New(d, [&](const FileWatchNotice& n) { got.add(n); });
  FileWatchNotice overflow;
  overflow.Target = 0;
  overflow.Kind = platform::FileWatchKind{};
  overflow.Err = platform::ErrWatchOverflow();
  d->push(std::vector<FileWatchNotice>{notice(1, "a")});
  d->push(std::vector<FileWatchNotice>{overflow});
  d->push(std::vector<FileWatchNotice>{notice(1, "b"), notice(2, "c")});
  // The three batches hold 1 + 1 + 2 = 4 notices.
  got.awaitCount(4);
  ASSERT_EQ(got.notices.size(), 4u);
  EXPECT_EQ(got.notices[0].Name, "a");
  EXPECT_EQ(got.notices[1].Target, 0u);
  EXPECT_EQ(got.notices[1].Err, platform::ErrWatchOverflow());
  EXPECT_EQ(got.notices[1].Err.Message(), "file watch queue overflow");
  EXPECT_EQ(got.notices[2].Name, "b");
  EXPECT_EQ(got.notices[3].Name, "c");
  FileWatchTarget t;
  t.ID = 5;
  EXPECT_FALSE(w->Add(t));  // still open
  w->Close();
  EXPECT_EQ(d->closes, 1);
}

TEST(Watch, CloseWhileAWaitIsPending) {
  auto d = std::make_shared<ScriptedDriver>();
  auto w = New(d, [](const FileWatchNotice&) {});
  // Makes sure the loop is past its first look at the closed flag, so only a wake can end it.
  d->awaitWaits(1);
  w->Close();  // wakes the wait; the loop sees closed and ends
  EXPECT_EQ(d->calls(), std::vector<std::string>{"close"});
  w->Remove(3);  // dropped
  EXPECT_EQ(d->calls(), std::vector<std::string>{"close"});
}

TEST(Watch, CloseRacingAnAddAnswersIt) {
  // Repeated because the thread timing decides which side wins in each round.
  for (int i = 0; i < 50; i++) {
    auto d = std::make_shared<ScriptedDriver>();
    auto w = New(d, [](const FileWatchNotice&) {});
    base::Error err = base::Error::New("unset");
    std::thread adder([&] {
      FileWatchTarget t;
      t.ID = 9;
      err = w->Add(t);
    });
    w->Close();
    // The join makes err readable here, and since the loop has ended too, the log can no longer
    // change.
    adder.join();
    // Either the loop took the add before it saw closed, or the add failed.
    bool added = !d->calls().empty() && d->calls()[0] == "add:9";
    if (added)
      EXPECT_FALSE(err) << err.Message();
    else
      EXPECT_EQ(err, ErrClosed());
  }
}

}  // namespace
}  // namespace ruvo::watchdriver
