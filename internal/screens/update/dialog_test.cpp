/*
 * Takes the update dialog through its states with a scripted updater, a fake clock and a UI queue,
 * so no real feed or waiting is involved. Checks and installs block on pool threads until a test
 * supplies an answer or their context ends. Their results go through the runner into the queue and
 * reach the dialog when the test pumps it with RunUntil or Drain. A test can therefore stop
 * between a report being posted and its effect, which the closing and destruction tests rely on.
 * Later tests draw the dialog and the pill in a test window and read its access tree.
 */
#include "internal/screens/update/dialog.h"

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal/kit/kit_test_fixture.h"
#include "testing/eventually.h"
#include "testing/ui_queue.h"

namespace nadro::screens::update {
namespace {

using namespace std::chrono_literals;

using UIQueue = testkit::UiQueue;

// An updater whose checks and installs wait for the test's answer (or for
// their context to end).
class ScriptedUpdater : public Updater {
 public:
  // Counts the call before it waits, so Checks() tells that a check has begun, not that it was
  // answered. An answer given before the check starts is kept for it, which lets tests call Answer
  // right after CheckForUpdates.
  std::pair<std::optional<Release>, base::Error> Check(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    checks++;
    cv_.notify_all();
    waitFor(lock, ctx, [&] { return answer_.has_value(); });
    // An ended context wins over a waiting answer, which then stays in place for the next check.
    if (ctx.Done()) return {std::nullopt, ctx.Err()};
    auto a = std::move(*answer_);
    // Taking the answer makes it serve one check; a second check waits for its own.
    answer_.reset();
    return a;
  }
  bool Enabled() override { return enabled; }
  void Relaunch() override { relaunched++; }

  // Holds one answer at a time: a second call before a check has read the first replaces it.
  void Answer(std::optional<Release> r, base::Error err = {}) {
    std::lock_guard lock(mu_);
    answer_ = std::make_pair(std::move(r), std::move(err));
    cv_.notify_all();
  }
  int Checks() {
    // The count is raised on a pool thread while the test reads it, hence the lock.
    std::lock_guard lock(mu_);
    return checks;
  }

  // A release whose install reports the test's progress and ends with the
  // test's result.
  Release release(std::string version, std::string notes = "") {
    Release r;
    r.Version = std::move(version);
    r.Notes = std::move(notes);
    // Plays the queued steps in order until one carries a result or the context ends. The function
    // holds the updater by pointer, so the updater must outlive each release made here.
    r.Install = [this](const base::Context& ctx, Progress progress) -> base::Error {
      std::unique_lock lock(mu_);
      installs++;
      cv_.notify_all();
      for (;;) {
        waitFor(lock, ctx, [&] { return !steps_.empty(); });
        // Cancelling ends the install at once and leaves unread steps in the queue, where the next
        // install would find them.
        if (ctx.Done()) return ctx.Err();
        auto step = std::move(steps_.front());
        steps_.pop_front();
        // Tests whether a result is present, not whether it is an error: Finish() stores an empty
        // error, which ends the install successfully.
        if (step.first) return *step.first;
        // The callback belongs to the dialog, so it runs without mu_; held across it, the lock
        // would block Report, Finish and Installs for as long as the callback takes. The step is
        // already off the queue at this point.
        lock.unlock();
        progress(step.second.first, step.second.second);
        lock.lock();
      }
    };
    return r;
  }
  // Report(10, 100) queues a step with no result and the pair 10, 100; Finish queues a result, and
  // its pair goes unread.
  void Report(int64_t done, int64_t total) { step({std::nullopt, {done, total}}); }
  void Finish(base::Error err = {}) { step({std::move(err), {}}); }
  int Installs() {
    std::lock_guard lock(mu_);
    return installs;
  }

  // Kept outside mu_, unlike the counters below; the tests set and read these two on their own
  // thread.
  bool enabled = true;
  int relaunched = 0;

 private:
  using Step = std::pair<std::optional<base::Error>, std::pair<int64_t, int64_t>>;
  // Steps are queued rather than overwritten, so Report followed at once by Finish delivers both,
  // even when the install has not started yet.
  void step(Step s) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Waits until ready() holds or the context ends; the caller must hold the lock and gets it back
  // held. It is released once more between the wait and the return, so what ready() saw still
  // holds only if nobody else consumes it meanwhile: run one check and one install at a time.
  template <class F>
  void waitFor(std::unique_lock<std::mutex>& lock, const base::Context& ctx, F ready) {
    // A context that is already done runs the function at once: the lock is
    // not held then. The wait reads ctx.Done() itself, so nothing is missed.
    lock.unlock();
    auto stop = ctx.AfterDone([this] {
      // Taking the mutex before notifying keeps the wake-up from falling between the waiter's look
      // at ctx.Done() and its going to sleep, where it would be lost.
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    lock.lock();
    cv_.wait(lock, [&] { return ready() || ctx.Done(); });
    // The callback above locks mu_ as well, so its registration is ended without holding it.
    lock.unlock();
    stop();
    lock.lock();
  }

  // Guards the answer, the steps and both counters. A check and an install wait on the same
  // condition variable, so changes are announced with notify_all.
  std::mutex mu_;
  std::condition_variable cv_;
  // The outer optional tells whether the test has answered, the inner one whether a release was
  // found: Answer(std::nullopt) means nothing newer, not a missing answer.
  std::optional<std::pair<std::optional<Release>, base::Error>> answer_;
  std::deque<Step> steps_;
  int checks = 0, installs = 0;
};

// Holds what a dialog points to. The dialogs are locals of the test bodies and so end before the
// runner and clock whose addresses they keep.
class UpdateDialog : public ::testing::Test {
 protected:
  // Builds a dialog for running version 1.2.0. With no pace by default, installs need no clock
  // steps. Storage stays unset, so a skipped or postponed version is remembered within that one
  // dialog.
  std::unique_ptr<Dialog> dialog(std::chrono::nanoseconds pace = 0ns) {
    Deps d;
    d.Updater = up;
    d.Runner = &runner;
    d.Current = [] { return std::string("1.2.0"); };
    // Reads the fixture's list at the time of the call, so a test can change the known notes under
    // a living dialog.
    d.Releases = [this] { return releases; };
    d.RefreshReleases = [this] { refreshes++; };
    d.Clock = &clock;
    d.Pace = pace;
    return std::make_unique<Dialog>(std::move(d));
  }
  // Pumps the UI queue while it waits; merely polling the state would not work, as the posted
  // results would stay unrun.
  bool reaches(Dialog& d, State s) {
    return ui.RunUntil([&] { return d.state() == s; });
  }

  std::shared_ptr<ScriptedUpdater> up = std::make_shared<ScriptedUpdater>();
  UIQueue ui;
  // Posted functions land in the queue instead of running on the pool thread. The initialiser uses
  // ui, so ui must stay declared before the runner.
  base::Runner runner{base::BackgroundPool(), [post = ui.Update()](std::function<void()> f) {
                        post(std::move(f));
                        return true;
                      }};
  // Time stands still until a test calls Advance, so time limits and pauses can be checked to the
  // millisecond.
  base::FakeClock clock;
  std::vector<logic::ReleaseNote> releases;
  int refreshes = 0;
};

TEST_F(UpdateDialog, CheckInstallAndRestart) {
  auto d = dialog();
  EXPECT_EQ(d->state(), State::Closed);
  d->CheckForUpdates();
  EXPECT_EQ(d->state(), State::Checking);
  EXPECT_TRUE(d->IsOpen());
  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(reaches(*d, State::Available));
  EXPECT_EQ(d->Rel()->Version, "1.4.0");
  EXPECT_EQ(refreshes, 1) << "no notes for 1.4.0: asked for fresh ones";

  d->InstallUpdate();
  EXPECT_EQ(d->state(), State::Downloading);
  EXPECT_EQ(d->Progress(), std::make_pair(int64_t(0), int64_t(0)));
  up->Report(10, 100);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 10; }));
  EXPECT_EQ(d->Progress().second, 100);
  up->Finish();
  ASSERT_TRUE(reaches(*d, State::Ready));
  d->Restart();
  EXPECT_EQ(up->relaunched, 1);

  // An installed release stays known: a later check goes straight to it.
  d->Close();
  d->CheckForUpdates();
  EXPECT_EQ(d->state(), State::Ready);
  EXPECT_EQ(up->Checks(), 1);
}

TEST_F(UpdateDialog, NoneFailuresAndUnavailable) {
  auto d = dialog();
  d->CheckForUpdates();
  up->Answer(std::nullopt);
  ASSERT_TRUE(reaches(*d, State::UpToDate));
  EXPECT_FALSE(d->Rel());

  d->CheckForUpdates();
  // The leading "ruvo: " is cut from the message shown, while the install error below, which has
  // no such prefix, is kept whole.
  up->Answer(std::nullopt, base::Error::New("ruvo: checking for updates: incomplete manifest"));
  ASSERT_TRUE(reaches(*d, State::Failed));
  EXPECT_EQ(d->Err(), "checking for updates: incomplete manifest");
  EXPECT_EQ(d->FailedOp(), Op::Check);
  // Try again checks again.
  d->Retry();
  EXPECT_EQ(d->state(), State::Checking);
  up->Answer(up->release("1.3.0"));
  ASSERT_TRUE(reaches(*d, State::Available));
  d->InstallUpdate();
  up->Finish(base::Error::New("installing the update: disk full"));
  ASSERT_TRUE(reaches(*d, State::Failed));
  EXPECT_EQ(d->Err(), "installing the update: disk full");
  EXPECT_EQ(d->FailedOp(), Op::Install);
  d->Retry();  // installs the known release again, no new check
  EXPECT_EQ(d->state(), State::Downloading);
  // The install is counted on a pool thread without a post to the UI, so polling is enough here.
  ASSERT_TRUE(testkit::Eventually([&] { return up->Installs() == 2; }));
  // The three checks are the one that found nothing, the one that failed and its retry; retrying
  // the install added none.
  EXPECT_EQ(up->Checks(), 3);
  d->Close();

  up->enabled = false;
  auto off = dialog();
  off->CheckForUpdates();
  EXPECT_EQ(off->state(), State::Unavailable);
  off->InstallUpdate();
  EXPECT_EQ(off->state(), State::Unavailable);
  // Here the updater itself is absent, where the dialog before had one that reports itself
  // disabled; both must end in the same state.
  Deps none;
  none.Runner = &runner;
  Dialog without(std::move(none));
  without.CheckForUpdates();
  EXPECT_EQ(without.state(), State::Unavailable);
  without.Restart();  // nothing to restart into
}

TEST_F(UpdateDialog, ClosingABusyDialogDropsItsLateReports) {
  auto d = dialog();
  // The state is Downloading from the start, even while the check that has to find the release is
  // still running.
  d->InstallUpdate();  // no release yet: a check, then the install
  EXPECT_EQ(d->state(), State::Downloading);
  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(ui.RunUntil([&] { return d->Rel().has_value(); }));
  EXPECT_EQ(d->state(), State::Downloading);
  ASSERT_TRUE(testkit::Eventually([&] { return up->Installs() == 1; }));
  up->Report(50, 100);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 50; }));

  // Checking while downloading keeps the download and shows it.
  d->CheckForUpdates();
  EXPECT_EQ(d->state(), State::Downloading);
  EXPECT_EQ(up->Checks(), 1);

  up->Report(80, 100);
  // Waits until the report of 80 is posted but leaves it unrun, so that closing meets a result
  // already on its way.
  ASSERT_TRUE(testkit::Eventually([&] { return ui.Pending() == 1; }));
  d->Close();
  EXPECT_EQ(d->state(), State::Closed);
  up->Finish(base::Error::New("late failure"));
  // Whatever the cancelled install posts (its progress, its end) changes
  // nothing.
  ASSERT_TRUE(testkit::Eventually([&] { return ui.Pending() == 2; }));
  // Two posts run here, the report of 80 and the install's end. The progress must stay at 50, the
  // last value applied before closing, and no error may appear.
  ui.Drain();
  EXPECT_EQ(d->state(), State::Closed);
  EXPECT_EQ(d->Progress().first, 50);
  EXPECT_EQ(d->Err(), "");
}

// A dialog destroyed while its download runs: its end cancels the download
// and waits for it, and the progress it posted before does nothing.
TEST_F(UpdateDialog, EndsWhileItsDownloadRuns) {
  auto d = dialog();
  d->InstallUpdate();
  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(ui.RunUntil([&] { return d->Rel().has_value(); }));
  ASSERT_TRUE(testkit::Eventually([&] { return up->Installs() == 1; }));
  up->Report(30, 100);
  // The report must be in the queue before the dialog goes; otherwise nothing would be left to run
  // after its end.
  ASSERT_TRUE(testkit::Eventually([&] { return ui.Pending() >= 1; }));
  // Returns once the install has ended. No Finish was queued, so it is the cancelled context that
  // releases the waiting updater.
  d.reset();
  EXPECT_GE(ui.Pending(), 1u);
  int ran = ui.Ran();
  ui.Drain();
  EXPECT_GT(ui.Ran(), ran);  // the posts ran, and touched nothing
}

TEST_F(UpdateDialog, LaterSkipAndSuppressed) {
  auto d = dialog();
  d->Later();  // closed: only closes
  EXPECT_EQ(d->state(), State::Closed);
  EXPECT_FALSE(d->Suppressed("1.4.0"));

  d->CheckForUpdates();
  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(reaches(*d, State::Available));
  d->Later();
  EXPECT_EQ(d->state(), State::Closed);
  EXPECT_TRUE(d->Suppressed("1.4.0"));
  EXPECT_FALSE(d->Suppressed("1.5.0"));
  EXPECT_FALSE(d->Suppressed(""));
  // One second short of the day the version is still held back; the two seconds after that lead to
  // 24 h + 1 s, past the limit.
  clock.Advance(24h - 1s);
  EXPECT_TRUE(d->Suppressed("1.4.0"));
  clock.Advance(2s);
  EXPECT_FALSE(d->Suppressed("1.4.0"));

  // The dialog is closed by now, yet Skip still applies to 1.4.0: closing does not forget the
  // release that was found.
  d->Skip();
  EXPECT_TRUE(d->Suppressed("1.4.0"));
  clock.Advance(1000h);
  EXPECT_TRUE(d->Suppressed("1.4.0")) << "skipped for good";
}

TEST_F(UpdateDialog, StoredValuesAndAnUnreadableTime) {
  // Declared before the dialog that points to it, so it is destroyed after it.
  logic::MemoryStorage kv;
  Deps deps;
  deps.Runner = &runner;
  deps.Storage = &kv;
  deps.Clock = &clock;
  deps.Updater = up;
  Dialog d(std::move(deps));
  d.CheckForUpdates();
  up->Answer(up->release("2.0.0"));
  ASSERT_TRUE(reaches(d, State::Available));
  d.Later();
  EXPECT_EQ(kv.Get(kLaterKey).first, "2.0.0");
  auto until = base::Time::ParseRFC3339(kv.Get(kLaterUntilKey).first);
  ASSERT_TRUE(until.ok()) << kv.Get(kLaterUntilKey).first;
  // The stored limit is wall-clock time, 86400 seconds after now, compared in whole seconds.
  EXPECT_EQ(until->Unix(), base::Time::FromSystem(clock.WallNow()).Unix() + 24 * 3600);
  // A time that cannot be parsed counts as not postponed, so a damaged entry leads to the version
  // being offered again rather than hidden without end.
  kv.Set(kLaterUntilKey, "tomorrow");
  EXPECT_FALSE(d.Suppressed("2.0.0"));
}

TEST_F(UpdateDialog, NotesBetweenTheRunningAndTheFoundVersion) {
  // With 1.2.0 running and 1.4.0 found, the notes to show are those above the running version up
  // to the found one: 1.4.0 and 1.3.0, but not 1.2.0 or 1.1.0.
  releases = {{"1.4.0", "2026-12-01", "four", std::nullopt},
              {"1.3.0", "2026-11-01", "three", std::nullopt},
              {"1.2.0", "2026-10-01", "two", std::nullopt},
              {"1.1.0", "2026-09-01", "one", std::nullopt}};
  auto d = dialog();
  EXPECT_TRUE(d->notes().empty()) << "no release found yet";
  d->CheckForUpdates();
  up->Answer(up->release("1.4.0", "fallback notes"));
  ASSERT_TRUE(reaches(*d, State::Available));
  EXPECT_EQ(refreshes, 0) << "the notes of 1.4.0 are known";
  std::vector<std::string> got;
  for (const auto& n : d->notes()) got.push_back(n.Version);
  EXPECT_EQ(got, (std::vector<std::string>{"1.4.0", "1.3.0"}));

  // No matching note: one made of the release itself.
  releases = {{"1.1.0", "2026-09-01", "one", std::nullopt}};
  auto notes = d->notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Version, "1.4.0");
  EXPECT_EQ(notes[0].Notes, "fallback notes");
  // The scripted release has no date, and its zero time becomes an empty string rather than a
  // made-up day.
  EXPECT_EQ(notes[0].Date, "");
}

TEST_F(UpdateDialog, APillDownloadIsPacedAndShowsTheFullBar) {
  auto d = dialog(500ms);
  d->CheckForUpdates();
  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(reaches(*d, State::Available));
  // The check's time limit goes once its task has ended.
  ASSERT_TRUE(testkit::Eventually([&] { return clock.PendingTimers() == 0; }));
  // With the check's timer gone, the count of one awaited below can only mean the pause before the
  // install.
  d->Close();
  d->InstallInline();
  EXPECT_EQ(d->state(), State::Downloading);
  EXPECT_FALSE(d->IsOpen()) << "the pill shows it";
  // The install starts only after the pace.
  ASSERT_TRUE(testkit::Eventually([&] { return clock.PendingTimers() == 1; }));
  // At 499 of 500 ms the install must not have begun; the next millisecond releases it.
  clock.Advance(499ms);
  EXPECT_EQ(up->Installs(), 0);
  clock.Advance(1ms);
  ASSERT_TRUE(testkit::Eventually([&] { return up->Installs() == 1; }));
  // The total stays unknown throughout, so the full bar expected next, 1 of 1, comes from the
  // install's success and not from a report.
  up->Report(0, -1);  // a total not known
  up->Finish();
  // The full bar, then ready after one and a half paces.
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress() == std::make_pair(int64_t(1), int64_t(1)); }));
  ASSERT_TRUE(testkit::Eventually([&] { return clock.PendingTimers() == 1; }));
  // One and a half paces are 750 ms, passed as 749 and 1. The timer had to be pending first, since
  // an advance made before it is set would not count towards it.
  clock.Advance(749ms);
  // Runs whatever was posted, so that a change to Ready coming too early would show in the next
  // line.
  ui.Drain();
  EXPECT_EQ(d->state(), State::Downloading);
  clock.Advance(1ms);
  ASSERT_TRUE(reaches(*d, State::Ready));
}

TEST_F(UpdateDialog, AHangingCheckEndsAfterAMinute) {
  auto d = dialog();
  d->CheckForUpdates();
  // Both are needed before time moves: the check has started, and its one-minute limit is set on
  // the fake clock.
  ASSERT_TRUE(testkit::Eventually([&] { return up->Checks() == 1 && clock.PendingTimers() == 1; }));
  clock.Advance(60s);
  ASSERT_TRUE(reaches(*d, State::Failed));
  // No answer was given, so this is the context's own error, handed back by the updater.
  EXPECT_EQ(d->Err(), "context deadline exceeded");
}

TEST(UpdateState, Names) {
  std::vector<std::string_view> names;
  // Walks the enum by number, which needs Closed to stay first, Unavailable last and the values
  // without gaps.
  for (int s = 0; s <= int(State::Unavailable); s++) names.push_back(String(State(s)));
  EXPECT_EQ(names, (std::vector<std::string_view>{"closed", "checking", "up to date", "available", "downloading",
                                                  "ready", "failed", "unavailable"}));
}

TEST(UpdateText, SizesAndPercentages) {
  // Kilobytes are rounded to whole numbers: 1600 / 1024 is 1.56 and reads 2 KB. The unit is chosen
  // by the byte count before rounding, so one byte below a megabyte reads 1024 KB, not 1.0 MB.
  struct Case {
    int64_t bytes;
    std::string want;
  } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1600, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"},
               {5 * 1048576 + 524288, "5.5 MB"}};
  for (const auto& tc : sizes) EXPECT_EQ(formatBytes(tc.bytes), tc.want) << tc.bytes;
  // Percentages are rounded down, so 1023 of 1024 gives 99 and 100 is kept for a complete
  // download. 4096 of 1024 would be 400 and is capped, and a total of 0 gives none instead of a
  // division by zero.
  struct Pct {
    int64_t done, total;
    std::optional<int> want;
  } pcts[] = {{0, 0, std::nullopt}, {512, 0, std::nullopt}, {512, 1024, 50}, {1023, 1024, 99},
              {1024, 1024, 100}, {4096, 1024, 100} /* more than announced */};
  for (const auto& tc : pcts) EXPECT_EQ(percentOf(tc.done, tc.total), tc.want) << tc.done << "/" << tc.total;
}

TEST(UpdateText, TheUnavailableBodyNamesOnlyABuiltPage) {
  const std::string en =
      "This copy of Nadro Desk can't update itself, for example because it is a development build. Download the "
      "latest version from nadro.dev/download.";
  // Japanese ends its sentences with a full-width stop and no space after it, so the sentence to
  // drop cannot be found by looking for a full stop and a space.
  const std::string ja = "この Nadro Desk は開発用ビルドなどのため、自動でアップデートできません。最新版は nadro.dev/download からダウンロードしてください。";
  struct Case {
    std::string text, page, want;
  } cases[] = {
      {en, "", "This copy of Nadro Desk can't update itself, for example because it is a development build."},
      {en, "example.org/get",
       "This copy of Nadro Desk can't update itself, for example because it is a development build. Download the "
       "latest version from example.org/get."},
      {ja, "", "この Nadro Desk は開発用ビルドなどのため、自動でアップデートできません。"},
      {"No page named here.", "", "No page named here."},
  };
  for (const auto& tc : cases) EXPECT_EQ(unavailableBody(tc.text, tc.page), tc.want) << tc.text;
}

// Whether a drawn element's name holds part.
bool shows(kit::Win& w, const std::string& part) {
  // A window without an access tree counts as showing nothing.
  if (!w.host().access) return false;
  for (const auto& n : w.host().access->Nodes)
    if (n.Label.find(part) != std::string::npos) return true;
  return false;
}

// The first node of that name in the tree's order: for "Close", the
// header's cross, which comes before a footer's Close.
std::optional<ruvo::platform::AccessNode> named(kit::Win& w, const std::string& label) {
  if (!w.host().access) return std::nullopt;
  for (const auto& n : w.host().access->Nodes)
    if (n.Label == label) return n;
  return std::nullopt;
}

// Clicks the middle of the first node with this name, for names that several nodes may share. A
// failed assertion leaves this helper, not the test that called it.
void clickNamed(kit::Win& w, const std::string& label) {
  auto n = named(w, label);
  ASSERT_TRUE(n) << label;
  w.click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
}

std::vector<std::string> buttons(kit::Win& w) {
  std::vector<std::string> out;
  for (const auto& n : w.nodes(ui::RoleButton)) out.push_back(n.Label);
  // Sorted, so the expected lists do not depend on drawing order; duplicates stay, as with the two
  // Close buttons of a failed check.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(UpdateDialog, EachStateDrawsItsBodyAndButtons) {
  auto d = dialog();
  kit::Win w(1000, 800);
  w.show([&](ui::Context& c) { d->View(c); });
  EXPECT_TRUE(buttons(w).empty()) << "closed: nothing";

  d->CheckForUpdates();
  // The state has changed already, but the access tree follows only when the window has drawn
  // again, so the tests settle before reading it.
  w.settle();
  EXPECT_TRUE(shows(w, "Checking for updates\u2026"));
  EXPECT_TRUE(named(w, "Close")) << "the header's close";
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Cancel", "Close"}));

  up->Answer(up->release("1.4.0"));
  ASSERT_TRUE(reaches(*d, State::Available));
  w.settle();
  EXPECT_TRUE(shows(w, "Nadro Desk 1.4.0 is available"));
  EXPECT_TRUE(shows(w, "You have 1.2.0."));
  // Neither the list of releases nor the release itself has notes here, which leaves this message.
  EXPECT_TRUE(shows(w, "Couldn't load release notes."));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close", "Install", "Later", "Skip this version"}));

  w.clickNode(ui::RoleButton, "Install");
  EXPECT_EQ(d->state(), State::Downloading);
  w.settle();
  EXPECT_TRUE(shows(w, "Downloading Nadro Desk 1.4.0\u2026"));
  EXPECT_FALSE(shows(w, " of ")) << "no size before the total is known";
  up->Report(512, 1024);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 512; }));
  w.settle();
  EXPECT_TRUE(shows(w, "512 B of 1 KB"));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Cancel", "Close"}));
  // Once the whole size has arrived the body speaks of installing, although the install has not
  // returned and the state is still Downloading.
  up->Report(1024, 1024);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 1024; }));
  w.settle();
  EXPECT_TRUE(shows(w, "Installing\u2026"));

  up->Finish();
  ASSERT_TRUE(reaches(*d, State::Ready));
  w.settle();
  EXPECT_TRUE(shows(w, "Nadro Desk 1.4.0 is ready"));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close", "Later", "Restart to update"}));
  w.clickNode(ui::RoleButton, "Restart to update");
  EXPECT_EQ(up->relaunched, 1);
  // Asking for the restart left the dialog open in its ready state, so Later can still be clicked.
  w.clickNode(ui::RoleButton, "Later");
  EXPECT_EQ(d->state(), State::Closed);
  w.settle();
  EXPECT_TRUE(buttons(w).empty());

  auto f = dialog();
  w.show([&](ui::Context& c) { f->View(c); });
  f->CheckForUpdates();
  up->Answer(std::nullopt, base::Error::New("feed unreachable"));
  ASSERT_TRUE(reaches(*f, State::Failed));
  w.settle();
  EXPECT_TRUE(shows(w, "Couldn't check for updates"));
  EXPECT_TRUE(shows(w, "feed unreachable"));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close", "Close", "Try again"}));
  w.clickNode(ui::RoleButton, "Try again");
  EXPECT_EQ(f->state(), State::Checking);
  // Escape dismisses the dialog, which cancels the check.
  w.key(ui::keys::Escape);
  EXPECT_EQ(f->state(), State::Closed);

  up->enabled = false;
  auto off = dialog();
  w.show([&](ui::Context& c) { off->View(c); });
  off->CheckForUpdates();
  w.settle();
  EXPECT_TRUE(shows(w, "Updates aren't available for this copy"));
  EXPECT_FALSE(shows(w, "nadro.dev/download")) << "this build names no download page";
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close", "OK"}));
  w.clickNode(ui::RoleButton, "OK");
  EXPECT_EQ(off->state(), State::Closed);
}

TEST_F(UpdateDialog, ThePillOffersPutsOffAndCarriesAnInlineUpdate) {
  auto d = dialog();
  // The draw function reads this by reference, so a new value appears in the pill at the next
  // drawing.
  std::string offered = "1.4.0";
  kit::Win w(1000, 600);
  w.show([&](ui::Context& c) {
    d->View(c);
    d->Pill(c, offered);
  });
  EXPECT_TRUE(shows(w, "1.4.0 available"));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close", "Update"}));
  // Its close button puts this version off for a day; another version is
  // still offered.
  clickNamed(w, "Close");
  w.settle();
  EXPECT_TRUE(buttons(w).empty());
  EXPECT_TRUE(d->Suppressed("1.4.0"));
  offered = "1.5.0";
  w.settle();
  ASSERT_TRUE(shows(w, "1.5.0 available"));

  // Update runs inside the pill; the dialog stays hidden.
  // With no release known yet, the check runs inside the download state.
  w.clickNode(ui::RoleButton, "Update");
  EXPECT_EQ(d->state(), State::Downloading);
  EXPECT_FALSE(d->IsOpen());
  w.settle();
  EXPECT_TRUE(shows(w, "Downloading"));
  EXPECT_EQ(buttons(w), (std::vector<std::string>{"Close"})) << "only the pill's cancelling cross";
  EXPECT_EQ(d->pillText(), "Downloading");
  up->Answer(up->release("1.5.0"));
  ASSERT_TRUE(ui.RunUntil([&] { return up->Installs() == 1; }));
  up->Report(512, 1024);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 512; }));
  w.settle();
  EXPECT_TRUE(shows(w, "50%"));
  // A server sending more than it announced still reads 100 %.
  up->Report(4096, 1024);
  ASSERT_TRUE(ui.RunUntil([&] { return d->Progress().first == 4096; }));
  w.settle();
  EXPECT_TRUE(shows(w, "100%"));
  EXPECT_FALSE(shows(w, "400%"));
  // Having received at least the announced size counts as downloaded, so 4096 of 1024 also moves
  // the pill on to installing.
  EXPECT_TRUE(shows(w, "Installing\u2026"));
  // The text for the pill holds no percentage, though the pill shows 100% beside it.
  EXPECT_EQ(d->pillText(), "Installing\u2026");

  // The close button cancels the inline download; the offer comes back.
  clickNamed(w, "Close");
  // Closing a running update only cancels it, whereas closing the offer above postponed that
  // version; this is why 1.5.0 can be offered again at once.
  EXPECT_EQ(d->state(), State::Closed);
  w.settle();
  EXPECT_TRUE(shows(w, "1.5.0 available"));

  // An updater that cannot install never offers anything.
  up->enabled = false;
  auto off = dialog();
  w.show([&](ui::Context& c) { off->Pill(c, "1.5.0"); });
  EXPECT_TRUE(buttons(w).empty());
}

}  // namespace
}  // namespace nadro::screens::update
