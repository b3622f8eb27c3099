/*
 * These tests drive the desktop program's helpers with hand-made inputs: command lines, folder
 * choice, log lines, the bridge start, feed events, main-loop updates, the download folder and the
 * quit. Dependencies are lambdas that count calls or keep the callback they are handed, so a test
 * fires events itself and then compares the counters. Such lambdas capture locals by reference, so
 * those locals are declared before the object under test. The main-loop tests run on a recording
 * backend, and the quit test adds a real thread pool and a second thread.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "internal/desk/feed.h"
#include "internal/desk/flags.h"
#include "internal/desk/folder.h"
#include "internal/desk/log.h"
#include "internal/desk/remote.h"
#include "internal/desk/update.h"
#include "internal/desk/dialogs.h"
#include "testing/platform/recording.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::desk {
namespace {

// One command line and its expected outcome; want lists Dir, Mux and Host in that order, and rest
// holds the arguments left after the flags.
struct FlagsCase {
  std::vector<std::string> args;
  Flags want;
  std::vector<std::string> rest;
};

// The value may follow as its own argument or after the first "=", so "--dir=/a=b" gives "/a=b". A
// lone "-" is an ordinary argument and stays in the rest, while "--" is dropped from it.
TEST(ParseFlags, Table) {
  const FlagsCase cases[] = {
      {{}, {}, {}},
      {{"-dir", "/w", "-mux", "tmux:work", "-host", "box"}, {"/w", "tmux:work", "box"}, {}},
      {{"--dir=/a=b", "--mux", ""}, {"/a=b", "", ""}, {}},
      // The first argument that is no flag ends the flags; "--" ends them too.
      {{"-dir", "x", "file", "-mux", "y"}, {"x", "", ""}, {"file", "-mux", "y"}},
      {{"-host", "h", "--", "-dir"}, {"", "", "h"}, {"-dir"}},
      {{"-", "-dir"}, {}, {"-", "-dir"}},
      // A later value wins.
      {{"-dir", "a", "-dir", "b"}, {"b", "", ""}, {}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseFlags("prog", c.args);
    // Exit is -1 in all these rows, the value for a command line that parsed; the output is shown
    // if one did not.
    EXPECT_EQ(p.Exit, -1) << p.Output;
    EXPECT_EQ(p.Flags.Dir, c.want.Dir);
    EXPECT_EQ(p.Flags.Mux, c.want.Mux);
    EXPECT_EQ(p.Flags.Host, c.want.Host);
    EXPECT_EQ(p.Args, c.rest);
  }
}

// The whole text is compared, so a reworded help line or a new flag has to be changed here too.
// Flags are listed alphabetically, with a tab before each help line.
TEST(Usage, NamesEveryFlagWithItsHelp) {
  EXPECT_EQ(Usage("nadro-desk"),
            "Usage of nadro-desk:\n"
            "  -dir string\n"
            "    \tworkspace directory (defaults to the current directory)\n"
            "  -host string\n"
            "    \twith -mux: the ssh host whose mux to attach\n"
            "  -mux string\n"
            "    \tattach terminals through the nadro-hook gateway to this mux (\"herdr\", \"tmux\", "
            "\"tmux:<server>\") instead of local shells\n");
}

// The rows go down the order of choice: a given folder is returned untouched, then the cleaned
// working folder, then the home folder when the working one is "/" or unknown. "/" is used only
// when there is no home to prefer.
TEST(WorkspaceFolder, Table) {
  struct Case {
    std::string dir;
    std::optional<std::string> cwd, home;
    std::string want;
  } cases[] = {
      {"rel/x", "/w", "/h", "rel/x"},        // -dir as given
      {"", "/w/p/../q/", "/h", "/w/q"},      // the cleaned working folder
      {"", "/", "/home/u", "/home/u"},       // started from the desktop
      {"", std::nullopt, "/home/u", "/home/u"},  // unreadable working folder
      {"", "/", std::nullopt, "/"},          // no home: the working folder
  };
  for (const auto& c : cases) EXPECT_EQ(WorkspaceFolder(c.dir, c.cwd, c.home), c.want) << c.dir << " " << *c.cwd;
}

TEST(LogLine, LocalDateAndTimeThenTheMessage) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2 January 2026.
  tm.tm_year = 2026 - 1900, tm.tm_mon = 0, tm.tm_mday = 2, tm.tm_hour = 3, tm.tm_min = 4, tm.tm_sec = 5;
  // A negative value lets mktime work out daylight saving itself, so the expected local time holds
  // in whatever zone the test runs.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  EXPECT_EQ(LogLine(t, "fonts: bad"), "2026/01/02 03:04:05 fonts: bad\n");
  // A message that already ends in a newline gets no second one.
  EXPECT_EQ(LogLine(t, "ends\n"), "2026/01/02 03:04:05 ends\n");
}

// Keeps everything written in one string, so the log can be compared as a whole.
class Lines final : public platform::boot::Writer {
 public:
  void Write(std::string_view b) override { text += b; }
  std::string text;
};

// The expected log and number of starts after two calls: a success is remembered (one start), a
// failure is tried again (two).
struct RemoteCase {
  const char* name;
  bool fails;
  std::string log;  // after two calls
  int starts;
};

TEST(RemoteOnly, StartsTheBridgeOnceAndLogsTheOutcome) {
  const RemoteCase cases[] = {
      {"started", false,
       "[2026-03-04T05:06:07Z] continuing with remote-only desktop mode through the in-process SSH bridge\n", 1},
      {"failing", true,
       "[2026-03-04T05:06:07Z] could not start the desktop bridge: no\n"
       "[2026-03-04T05:06:07Z] could not start the desktop bridge: no\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<Lines>();
    int starts = 0, dials = 0, closes = 0;
    std::function<base::Result<int>(const base::Context&)> installed;
    RemoteOnly r({
        .Start = [&]() -> base::Result<BridgeFront> {
          starts++;
          if (c.fails) return base::Error::New("could not start the desktop bridge: no");
          // The first dial gives 1, which shows below that the installed function is this front's
          // own and had not been dialled before.
          return BridgeFront{[&](const base::Context&) -> base::Result<int> { return ++dials; },
                             [&] {
                               closes++;
                               return base::Error();
                             }};
        },
        .UseInProcess = [&](auto dial) { installed = std::move(dial); },
        .Log = log,
        .Now = [] { return base::Time::Unix(1772600767, 0).UTC(); },
    });
    // The second call is the point of the test: after a success it neither starts nor logs again,
    // after a failure it does both.
    base::Error first = r.Call(), second = r.Call();
    EXPECT_EQ(bool(first), c.fails);
    EXPECT_EQ(bool(second), c.fails);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(log->text, c.log);
    EXPECT_EQ(r.Started(), !c.fails);
    // The gateway dials the started front.
    EXPECT_EQ(bool(installed), !c.fails);
    if (installed) { EXPECT_EQ(*installed(base::Context::Background()), 1); }
    // Closing calls the front's close function once, and not at all when no front was ever
    // started.
    r.Close();
    EXPECT_EQ(closes, c.fails ? 0 : 1);
  }
}

TEST(StartHookFeed, TellsTheCheckOnlyWhenTheActiveHostChanges) {
  std::function<void()> storeListener, checkListener;
  std::string active = "a";
  int changed = 0, redraws = 0;
  StartHookFeed({
      .SubscribeCheck = [&](std::function<void()> f) { checkListener = std::move(f); },
      .SubscribeStore = [&](std::function<void()> f) { storeListener = std::move(f); },
      .ActiveHost = [&] { return active; },
      .ActiveHostChanged = [&] { changed++; },
      .Redraw = [&] { redraws++; },
  });
  // Both listeners have to be registered by the time StartHookFeed returns, since the test calls
  // them directly from here on.
  ASSERT_TRUE(checkListener && storeListener);
  checkListener();
  EXPECT_EQ(redraws, 1);
  // The changes are a running total. The first "a" equals the host read at the start and counts
  // nothing, the repeated "b" adds nothing, and an empty host counts as a change like any other.
  const struct {
    std::string host;
    int changes;
  } steps[] = {{"a", 0}, {"b", 1}, {"b", 1}, {"", 2}, {"a", 3}};
  for (const auto& s : steps) {
    active = s.host;
    storeListener();
    EXPECT_EQ(changed, s.changes) << s.host;
  }
}

TEST(UIUpdate, DropsWorkUntilTheWindowExistsThenRunsItAndRedraws) {
  testkit::platform::RecordingBackend be;
  ruvo::MainLoop loop{[&]() -> ruvo::platform::Backend& { return be; }};
  UIUpdate update(loop);
  std::vector<std::string> ran;
  // No window is set yet, so this work is discarded rather than queued for later.
  update([&] { ran.push_back("early"); });
  loop.drain();
  EXPECT_TRUE(ran.empty()) << "work before the window was kept";

  update.SetWindow([&] { ran.push_back("redraw"); });
  update([&] { ran.push_back("work"); });
  update.Redraw()();
  loop.drain();
  // One redraw follows the work by itself, and the other comes from the explicit Redraw call.
  EXPECT_EQ(ran, (std::vector<std::string>{"work", "redraw", "redraw"}));

  loop.shutdown();
  // After the shutdown new work is dropped, so the list keeps its three entries.
  update([&] { ran.push_back("late"); });
  loop.drain();
  EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace nadro::desk

namespace nadro::desk {
namespace {

TEST(DownloadPath, TheUsersDownloadFolder) {
  testkit::TempDir home{"desk-downloads"};
  // Points the configuration folder into the temporary home, so that the settings of whoever runs
  // the test do not decide the result.
  testkit::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  EXPECT_EQ(DownloadPath(home.path().string(), "report.pdf"), (home.path() / "Downloads/report.pdf").string());
  // Written between two calls with the same arguments: the changed answer shows that the setting
  // is looked up on each call, and that $HOME in it stands for the home passed in.
  home.WriteFile(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(DownloadPath(home.path().string(), "report.pdf"),
            (home.path() / "Téléchargements/report.pdf").string());
}

}  // namespace
}  // namespace nadro::desk

#include <atomic>
#include <future>

#include "base/clock.h"
#include "base/thread_pool.h"
#include "internal/desk/program.h"
#include "ruvo/mainloop.h"
#include "testing/notification.h"

namespace nadro::desk {
namespace {

// The quit closes the background runner and waits a bounded time for its
// work: work that ends on the cancel is waited for; work that ignores it is
// left running, the log says so, and the quit goes on (the runner stays
// usable by that work until it ends).
TEST(Quit, WaitsForBackgroundWorkABoundedTime) {
  for (bool ignoresCancel : {false, true}) {
    SCOPED_TRACE(ignoresCancel ? "work ignores the cancel" : "work ends on the cancel");
    testkit::platform::RecordingBackend be;
    ruvo::MainLoop loop{[&]() -> ruvo::platform::Backend& { return be; }};
    base::FakeClock clock;
    ruvo::Application app{loop, clock, {}};
    base::ThreadPool pool(1);
    Program p(app);
    p.runner = std::make_shared<base::Runner>(pool, [](std::function<void()>) { return false; });
    // These are shared and copied into the work, which may still be running after the quit has
    // returned.
    auto started = std::make_shared<testkit::Notification>();
    auto release = std::make_shared<testkit::Notification>();
    auto over = std::make_shared<std::atomic<bool>>(false);
    p.runner->Start([=](const base::Context& ctx) {
      started->Notify();
      if (ignoresCancel)
        release->WaitFor(std::chrono::minutes(5));
      else
        ctx.WaitFor(std::chrono::minutes(5));
      *over = true;
    });
    // The work must already be running, otherwise the quit could meet a task that had not begun.
    ASSERT_TRUE(started->WaitFor());

    // Capturing starts before the quit's thread does, so its log line cannot slip past.
    testing::internal::CaptureStderr();
    auto quit = std::async(std::launch::async, [&p] { p.Quit(); });
    // The 60 seconds only keep a hanging quit from blocking the test; the limit being tested is
    // the 2s in the log line.
    bool ended = quit.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::string log = testing::internal::GetCapturedStderr();
    // Read before the release below, after which the flag would become true in both cases.
    bool overAtQuit = *over;
    release->Notify();
    quit.wait();
    EXPECT_TRUE(ended) << "the quit waited for work that ignores the cancel";
    EXPECT_TRUE(p.runner->Closed());
    EXPECT_EQ(overAtQuit, !ignoresCancel);
    EXPECT_EQ(log.find("quit: background work did not end within 2s, left running") != std::string::npos,
              ignoresCancel)
        << log;
    // Waiting still works on the closed runner, and it returns once the released work has set its
    // flag.
    p.runner->Wait();
    EXPECT_TRUE(*over);
  }
}

}  // namespace
}  // namespace nadro::desk
