// WatchWorkspaces against testing/fakemux, with time on a fake clock.
#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "hook/mux/hc/hc.h"
#include "testing/eventually.h"
#include "testing/fakemux/fakemux.h"

namespace hook::mux::hc {
namespace {

using testkit::FakeMux;

bool Signalled(base::BoundedQueue<std::monostate>& ch) {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(10));
  bool got = ch.Pop(ctx).ok();
  cancel();
  return got;
}

// Waits until the fake has the watch's subscription.
void Subscribed(FakeMux& fm) {
  EXPECT_TRUE(testkit::Eventually([&] {
    for (auto& r : fm.Requests())
      if (r.find("events.subscribe") != std::string::npos) return true;
    return false;
  })) << "no subscription";
}

TEST(Watch, EventsSilenceAndCancel) {
  FakeMux fm({.sessions = {"default", "work"}});
  base::FakeClock clock;
  Driver d;
  d.SetClock(clock);
  base::BoundedQueue<std::monostate> ch(1);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // A named session: no window poller.
  Location loc{"hc", "work", "", "", ""};
  auto done = std::async(std::launch::async, [&] { return d.WatchWorkspaces(ctx, loc, ch); });
  Subscribed(fm);
  ASSERT_EQ(fm.Command("event 1"), "ok");
  EXPECT_TRUE(Signalled(ch));
  ASSERT_EQ(fm.Command("missed 1"), "ok");
  EXPECT_TRUE(Signalled(ch));
  cancel();
  base::Error e = done.get();
  EXPECT_EQ(e, base::Canceled) << e.Message();

  // 45 s without a line ends the watch as unavailable.
  auto [ctx2, cancel2] = base::WithCancel(base::Context());
  auto silent = std::async(std::launch::async, [&] { return d.WatchWorkspaces(ctx2, loc, ch); });
  // Time moves only once the second subscription is in and a line after its
  // answer has been read: every line read, the answer too, starts the 45 s
  // again at the clock's time then.
  int subs = 0;
  testkit::Eventually([&] {
    subs = 0;
    for (auto& r : fm.Requests())
      if (r.find("events.subscribe") != std::string::npos) subs++;
    return subs >= 2;
  });
  ASSERT_EQ(subs, 2);
  ASSERT_EQ(fm.Command("event 1"), "ok");
  ASSERT_TRUE(Signalled(ch));
  clock.Advance(std::chrono::seconds(44));
  EXPECT_EQ(silent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(std::chrono::seconds(1));
  if (silent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    cancel2();  // ends the watch: the test fails instead of hanging
    FAIL() << "45 s without a line did not end the watch";
  }
  base::Error quiet = silent.get();
  EXPECT_TRUE(base::Is(quiet, ErrMultiplexerUnavailable));
  EXPECT_EQ(quiet.Message(), "mux: multiplexer unavailable: hc events: read unix: i/o timeout");
  cancel2();
}

TEST(Watch, PollsTheWindowEveryTwoSeconds) {
  FakeMux fm({.sessions = {"default"}, .window = true});
  base::FakeClock clock;
  Driver d;
  d.SetClock(clock);
  base::BoundedQueue<std::monostate> ch(1);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  auto done = std::async(std::launch::async, [&] { return d.WatchWorkspaces(ctx, Location{"hc", "", "", "", ""}, ch); });
  Subscribed(fm);
  auto polls = [&] {
    int n = 0;
    for (auto& r : fm.Requests())
      if (r.find("window {\"ls\":true}") != std::string::npos) n++;
    return n;
  };
  EXPECT_EQ(polls(), 0);
  clock.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(Signalled(ch));  // the first snapshot differs from the empty one
  EXPECT_EQ(polls(), 1);
  ASSERT_EQ(fm.Command(R"(window {"spaces":[{"id":"w9","tabs":[]}]})"), "ok");
  clock.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(Signalled(ch));
  EXPECT_EQ(polls(), 2);
  cancel();
  EXPECT_EQ(done.get(), base::Canceled);
}

}  // namespace
}  // namespace hook::mux::hc
