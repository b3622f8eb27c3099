/*
 * Tests manifest parsing, both update checks and their shutdown against scripted feeds and hosts.
 * Fakes supplies the callbacks, and its gates hold a call until the test opens them, so a test can
 * act while a refresh is in flight. UpdateCheckTest adds a fake clock, map storage and a runner,
 * and Make wires them into a new UpdateCheck. The work runs on pool threads, so tests wait for a
 * refresh's signal before they read its results.
 */
#include "internal/logic/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "base/thread_pool.h"
#include "internal/logic/memkv_test.h"
#include "testing/clock.h"

namespace nadro::logic {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

// Bad JSON fails the test but still returns a default Value, so the caller goes on without reading
// a failed result.
Value J(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

TEST(ParseManifest, KeepsValidReleasesInOrder) {
  // Two of the four entries are dropped: "x" is no object and 0.4.0 has no notes. In 0.5.0 the
  // numeric "de" is left out while "pt" stays.
  auto m = ParseManifest(J(R"({"latest":"0.5.0","releases":["x",{"version":"0.4.0"},
      {"version":"0.5.0","date":"2026-01-02","notes":"n","localized":{"pt":"p","de":3}},
      {"version":"0.3.0","notes":"old","date":7,"localized":{"de":false}}]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Latest, "0.5.0");
  ASSERT_EQ(m->Releases.size(), 2u);
  EXPECT_EQ(m->Releases[0], (ReleaseNote{"0.5.0", "2026-01-02", "n", std::map<std::string, std::string>{{"pt", "p"}}}));
  // No string translation: no map at all; a non-string date reads empty.
  EXPECT_EQ(m->Releases[1], (ReleaseNote{"0.3.0", "", "old", std::nullopt}));

  // In turn: no releases, a numeric latest, releases that are an object, and two values that are
  // not objects at all.
  for (const char* bad : {R"({"latest":"1"})", R"({"latest":1,"releases":[]})", R"({"latest":"1","releases":{}})",
                          R"([])", R"("x")"})
    EXPECT_FALSE(ParseManifest(J(bad))) << bad;
  // Both keys must be there with the right types, but either may be empty.
  auto empty = ParseManifest(J(R"({"latest":"","releases":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Releases.empty());
}

TEST(ReleaseNote, NotesIn) {
  // The empty "es-MX" text is passed over, and with no "es" entry the lookup ends at the default
  // notes.
  ReleaseNote r{"1", "", "default", std::map<std::string, std::string>{{"pt", "pt"}, {"zh", "zh"}, {"es-MX", ""}}};
  struct Case {
    const char* tag;
    const char* want;
  } cases[] = {{"pt-BR", "pt"}, {"pt", "pt"}, {"zh-Hant-TW", "zh"}, {"es-MX", "default"}, {"de", "default"}, {"", "default"}};
  for (const auto& c : cases) EXPECT_EQ(r.NotesIn(c.tag), c.want) << c.tag;
  EXPECT_EQ((ReleaseNote{"1", "", "d", std::nullopt}).NotesIn("pt-BR"), "d");
}

// A gate that fakes block on while the test holds it closed.
class Gate {
 public:
  void Close() {
    std::lock_guard lk(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lk(mu_);
    // Gives up after 30 seconds and lets the call through, so a gate left closed cannot block a
    // pool thread for good.
    cv_.wait_for(lk, 30s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
};

// Feeds and hosts scripted by the test; every call counted.
struct Fakes {
  std::mutex mu;
  std::condition_variable cv;
  int fetches = 0;
  std::vector<std::string> paths;
  std::vector<bool> fresh;
  base::Result<Value> manifest = J(R"({"latest":"0.5.0","releases":[{"version":"0.5.0","notes":"n"}]})");
  std::vector<std::string> hostCalls;
  std::map<std::string, std::pair<std::string, bool>> versions{{"a", {"0.4.0", true}}, {"b", {"0.5.0", true}}};
  std::string active = "a";
  Gate fetchGate, hostGate;

  FetchManifestFunc Fetch() {
    return [this](const base::Context&, std::string_view path, bool freshFeed) -> base::Result<Value> {
      // The gate comes before the counting, so a fetch held here is not yet in fetches or paths.
      fetchGate.Pass();
      std::lock_guard lk(mu);
      ++fetches;
      paths.emplace_back(path);
      fresh.push_back(freshFeed);
      cv.notify_all();
      return manifest;
    };
  }
  // Records the call before the gate, the other way round from Fetch, so WaitHostCalls can tell
  // that a check is under way while it is held. The version is read after the gate, and a host not
  // in the map answers with an empty version and false.
  std::pair<std::string, bool> Host(const std::string& host) {
    {
      std::lock_guard lk(mu);
      hostCalls.push_back(host);
      cv.notify_all();
    }
    hostGate.Pass();
    std::lock_guard lk(mu);
    return versions[host];
  }
  std::string Active() {
    std::lock_guard lk(mu);
    return active;
  }
  void SetActive(std::string h) {
    std::lock_guard lk(mu);
    active = std::move(h);
  }
  int Fetches() {
    std::lock_guard lk(mu);
    return fetches;
  }
  bool WaitHostCalls(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, [&] { return hostCalls.size() >= n; });
  }
};

class UpdateCheckTest : public testkit::FakeClockTest {
 protected:
  std::unique_ptr<UpdateCheck> Make() {
    UpdateCheckDeps d;
    d.Storage = &kv;
    d.Desktop = true;
    d.FetchManifest = fakes.Fetch();
    d.CheckHostVersion = [this](const base::Context&, const std::string& h) { return fakes.Host(h); };
    d.ActiveHost = [this] { return fakes.Active(); };
    d.Now = &clock;
    return std::make_unique<UpdateCheck>(std::move(d), runner);
  }
  static void Await(const SignalPtr& s) { ASSERT_TRUE(s && s->WaitFor(30s)); }
  // Subscribes (which starts the check) and waits for the start's refresh.
  std::function<void()> SubscribeAndSettle(UpdateCheck& uc, std::function<void()> fn) {
    // With the gates closed the first refresh cannot end before the Refresh call below, which
    // therefore joins it. Otherwise that call might start a second one and upset the tests'
    // counts.
    fakes.fetchGate.Close();
    fakes.hostGate.Close();
    auto unsub = uc.Subscribe(std::move(fn));
    SignalPtr started = uc.Refresh();  // the one in flight, held at the gates
    fakes.fetchGate.Open();
    fakes.hostGate.Open();
    Await(started);
    return unsub;
  }

  testkv::MapStorage kv;
  base::Runner runner{base::BackgroundPool(), nullptr};
  Fakes fakes;
};

TEST_F(UpdateCheckTest, FetchJoinsHostVersionAndCachesManifest) {
  auto uc = Make();
  // Each half recomputes on its own thread, so the two calls may overlap.
  std::atomic<int> calls{0};
  auto unsub = SubscribeAndSettle(*uc, [&] { ++calls; });
  UpdateInfo info = uc->Info();
  EXPECT_TRUE(info.UpdateAvailable);
  EXPECT_EQ(info.Current, "0.4.0");
  EXPECT_EQ(info.Latest, "0.5.0");
  EXPECT_FALSE(info.Failed);
  EXPECT_EQ(calls, 2);  // one recompute per half
  // Make sets Desktop, which selects the hook path over the gateway one.
  EXPECT_EQ(fakes.paths, std::vector<std::string>{"/desktop/hook/update/manifest"});
  EXPECT_EQ(fakes.fresh, std::vector<bool>{false});
  // The time is the fake clock's in milliseconds. The release had no date, so the stored record
  // has no "date" key either.
  EXPECT_EQ(kv.m[std::string(kUpdateManifestKey)],
            R"({"fetchedAt":1700000000000,"manifest":{"latest":"0.5.0","releases":[{"version":"0.5.0","notes":"n"}]}})");
  unsub();
  // The change recomputes before it returns, so a listener still registered would already have
  // raised the count.
  uc->ActiveHostChanged();
  EXPECT_EQ(calls, 2);  // unsubscribed
}

TEST_F(UpdateCheckTest, CachedManifestAfterRestartWithFeedDown) {
  kv.m[std::string(kUpdateManifestKey)] =
      R"({"fetchedAt":1,"manifest":{"latest":"0.9.0","releases":[{"version":"0.9.0","date":"d","notes":"x"}]}})";
  fakes.manifest = base::Error::New("feed down");
  auto uc = Make();
  uc->Subscribe([] {});
  EXPECT_EQ(uc->Info().Latest, "0.9.0");  // loaded before any fetch ends
  // This may join the refresh begun by Subscribe or start another; the feed is down for both, so
  // the result is the same.
  Await(uc->Refresh());
  UpdateInfo info = uc->Info();
  EXPECT_EQ(info.Latest, "0.9.0");
  EXPECT_EQ(info.Releases.at(0).Date, "d");
  EXPECT_FALSE(info.Failed);
  // Host a answers 0.4.0, which is behind the cached 0.9.0.
  EXPECT_TRUE(info.UpdateAvailable);
}

TEST_F(UpdateCheckTest, UnreadableCacheIsIgnored) {
  // In turn: no fetch time, a fetch time that is a string, a manifest without releases, and JSON
  // that breaks off.
  for (const char* cached : {R"({"manifest":{"latest":"0.9.0","releases":[]}})",
                             R"({"fetchedAt":"1","manifest":{"latest":"0.9.0","releases":[]}})",
                             R"({"fetchedAt":1,"manifest":{"latest":"0.9.0"}})", "{"}) {
    kv.m[std::string(kUpdateManifestKey)] = cached;
    fakes.manifest = base::Error::New("feed down");
    auto uc = Make();
    uc->Subscribe([] {});
    Await(uc->Refresh());
    // Failed is true only while no manifest is held, so this also shows that the cached record was
    // not taken.
    EXPECT_TRUE(uc->Info().Failed) << cached;
    EXPECT_EQ(uc->Info().Latest, "") << cached;
  }
}

TEST_F(UpdateCheckTest, TwoRefreshesShareOneFetch) {
  auto uc = Make();
  // Only the feed is held; the host half may end, but the refresh stays pending until both have.
  fakes.fetchGate.Close();
  SignalPtr a = uc->Refresh();
  SignalPtr b = uc->Refresh();
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a->Fired());
  fakes.fetchGate.Open();
  Await(a);
  EXPECT_EQ(fakes.Fetches(), 1);
  // Once done, a new refresh fetches again.
  Await(uc->Refresh());
  EXPECT_EQ(fakes.Fetches(), 2);
}

TEST_F(UpdateCheckTest, StaleHostAnswerDroppedAndRefreshedAgain) {
  auto uc = Make();
  std::mutex seenMu;
  std::vector<std::string> seen;
  // The listener reads Info from inside the callback, which works because recompute has released
  // its lock by then. It can run on the thread of either half, hence seenMu.
  SubscribeAndSettle(*uc, [&] {
    std::lock_guard lk(seenMu);
    seen.push_back(uc->Info().Current);
  });
  fakes.hostGate.Close();
  fakes.fetchGate.Close();
  SignalPtr first = uc->Refresh();
  // The first call came from the settled start, the second from this refresh, which now waits at
  // the gate having asked for a.
  ASSERT_TRUE(fakes.WaitHostCalls(2));
  fakes.SetActive("b");
  {
    std::lock_guard lk(seenMu);
    seen.push_back("switch");
  }
  // The refresh it asks for joins the held one, so the question to b has to come from the
  // follow-up.
  uc->ActiveHostChanged();
  EXPECT_EQ(uc->Info().Current, "");  // cleared at once
  fakes.hostGate.Open();
  fakes.fetchGate.Open();
  // The signal fires before the follow-up starts, so the test next waits for the third host call;
  // a Refresh made too early could get in ahead of it.
  Await(first);
  ASSERT_TRUE(fakes.WaitHostCalls(3));  // the follow-up refresh asks b
  Await(uc->Refresh());
  EXPECT_EQ(uc->Info().Current, "0.5.0");
  EXPECT_FALSE(uc->Info().UpdateAvailable);
  std::lock_guard lk(seenMu);
  size_t at = std::find(seen.begin(), seen.end(), "switch") - seen.begin();
  ASSERT_LT(at + 1, seen.size());
  EXPECT_EQ(seen[at + 1], "");  // the change itself notifies, cleared
  // After the switch, a's version never shows again.
  for (size_t i = at; i < seen.size(); ++i) EXPECT_NE(seen[i], "0.4.0") << i;
  EXPECT_EQ(seen.back(), "0.5.0");
}

TEST_F(UpdateCheckTest, FocusRefreshesAfterAnHour) {
  auto uc = Make();
  Await(uc->Focused());  // before any refresh: refreshes
  clock.Advance(59min);
  EXPECT_EQ(uc->Focused(), nullptr);
  // Exactly 60 minutes since the last refresh began, and the limit itself counts as due.
  clock.Advance(1min);
  Await(uc->Focused());
  EXPECT_EQ(fakes.Fetches(), 2);
  // An explicit refresh counts as the last one too.
  clock.Advance(30min);
  Await(uc->Refresh());
  // This makes 89 minutes since the last focus refresh but 59 since the explicit one, so nothing
  // is due.
  clock.Advance(59min);
  EXPECT_EQ(uc->Focused(), nullptr);
}

TEST_F(UpdateCheckTest, PeriodicTaskEverySixHoursUntilClosed) {
  auto uc = Make();
  SubscribeAndSettle(*uc, [] {});
  EXPECT_EQ(fakes.Fetches(), 1);
  clock.Advance(6h - 1s);
  EXPECT_EQ(fakes.Fetches(), 1);
  // Closed before the tick, so that the periodic refresh is still in flight when the Refresh below
  // asks for its signal. Each period then adds exactly one fetch: 1, 2, 3.
  fakes.fetchGate.Close();
  AdvanceWhenArmed(1, 1s);
  SignalPtr tick = uc->Refresh();  // the periodic one, held at the gate
  fakes.fetchGate.Open();
  Await(tick);
  EXPECT_EQ(fakes.Fetches(), 2);
  fakes.fetchGate.Close();
  AdvanceWhenArmed(1, 6h);
  tick = uc->Refresh();
  fakes.fetchGate.Open();
  Await(tick);
  EXPECT_EQ(fakes.Fetches(), 3);
  uc->Close();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(12h);
  EXPECT_EQ(fakes.Fetches(), 3);
  // Close leaves the started flag set, so this call just registers the listener and neither
  // refreshes nor arms a timer.
  uc->Subscribe([] {});  // does not start again
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(UpdateCheckTest, FailedFetchKeepsManifest) {
  auto uc = Make();
  uc->Subscribe([] {});
  Await(uc->Refresh());
  // A numeric latest does not parse, so the reply counts as a failed fetch, yet the manifest of
  // the first refresh remains and Failed stays false.
  fakes.manifest = J(R"({"latest":3})");
  Await(uc->Refresh());
  EXPECT_EQ(uc->Info().Latest, "0.5.0");
  EXPECT_FALSE(uc->Info().Failed);
  // The host no longer answers, which clears the version it gave before; with no version known, no
  // update is reported.
  fakes.versions["a"] = {"", false};
  Await(uc->Refresh());
  EXPECT_EQ(uc->Info().Current, "");
  EXPECT_FALSE(uc->Info().UpdateAvailable);
}

// --- DesktopUpdate -----------------------------------------------------------------

TEST(DesktopUpdate, EmptyVersionStartsNothing) {
  Fakes fakes;
  base::Runner runner(base::BackgroundPool(), nullptr);
  DesktopUpdate du({fakes.Fetch()}, runner);
  EXPECT_TRUE(du.Start("")->Fired());
  EXPECT_FALSE(du.Info().IsDesktop);
  // Without a version there is no desktop info, so the refresh is turned away before any task
  // starts.
  EXPECT_TRUE(du.Refresh()->Fired());
  EXPECT_TRUE(du.Start("1.0.0")->Fired());  // once only
  EXPECT_EQ(fakes.Fetches(), 0);
}

TEST(DesktopUpdate, DevListsReleasesWithoutUpdate) {
  Fakes fakes;
  base::Runner runner(base::BackgroundPool(), nullptr);
  DesktopUpdate du({fakes.Fetch()}, runner);
  // A plain int will do: the one task calls the listener before it fires the signal that the test
  // waits for.
  int calls = 0;
  du.Subscribe([&] { ++calls; });
  ASSERT_TRUE(du.Start("dev")->WaitFor(30s));
  DesktopUpdateInfo info = du.Info();
  EXPECT_TRUE(info.IsDesktop);
  EXPECT_EQ(info.Current, "dev");
  EXPECT_EQ(info.Latest, "0.5.0");
  // "dev" does not compare as behind 0.5.0, though the latest version and the releases are still
  // filled in.
  EXPECT_FALSE(info.UpdateAvailable);
  EXPECT_EQ(info.Releases.size(), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fakes.paths, std::vector<std::string>{"/desktop/update/manifest"});
}

TEST(DesktopUpdate, FailedRefreshKeepsInfoAndOverlapIsRefused) {
  Fakes fakes;
  base::Runner runner(base::BackgroundPool(), nullptr);
  DesktopUpdate du({fakes.Fetch()}, runner);
  int calls = 0;
  du.Subscribe([&] { ++calls; });
  ASSERT_TRUE(du.Start("0.4.0")->WaitFor(30s));
  EXPECT_TRUE(du.Info().UpdateAvailable);
  fakes.manifest = base::Error::New("down");
  ASSERT_TRUE(du.Refresh()->WaitFor(30s));
  EXPECT_EQ(du.Info().Latest, "0.5.0");
  // The one call is from Start; the failed refresh returned before it reached the listeners.
  EXPECT_EQ(calls, 1);
  fakes.fetchGate.Close();
  SignalPtr running = du.Refresh();
  // Finds the first refresh still running and gets a spent signal instead of sharing that one's.
  SignalPtr second = du.Refresh();
  EXPECT_TRUE(second->Fired());
  EXPECT_FALSE(running->Fired());
  fakes.fetchGate.Open();
  ASSERT_TRUE(running->WaitFor(30s));
  // The start, the refresh that failed and the one held at the gate; the refused call fetched
  // nothing. Only the start may use the feed's cache, hence one false and two true.
  EXPECT_EQ(fakes.Fetches(), 3);
  EXPECT_EQ(fakes.fresh, (std::vector<bool>{false, true, true}));
}


// A shutdown cancels the feed fetch or the host's version check under way
// and joins it. The call waits for its context, so a shutdown that only
// waited would still find it running when its limit (well under the call's
// own) passed.
TEST(UpdateShutdown, CancelsTheCallUnderWayAndJoinsIt) {
  struct Call {
    Signal started;
    std::atomic<bool> cancelled{false};
  };
  // Blocks until the context ends.
  using Block = std::function<void(const base::Context&)>;
  struct Case {
    const char* name;
    std::function<bool(Block, Call&)> run;
  } cases[] = {
      {"daemon feed",
       [](Block block, Call& f) {
         // Declared before the check, so it is destroyed after it; the check's own scope comes
         // from this runner.
         base::Runner runner(base::BackgroundPool(), nullptr);
         UpdateCheckDeps d;
         // With no host callback set, the host half ends on its own and the feed fetch is the one
         // call left to cancel.
         d.FetchManifest = [block](const base::Context& ctx, std::string_view, bool) -> base::Result<Value> {
           block(ctx);
           return ctx.Err();
         };
         UpdateCheck uc(std::move(d), runner);
         uc.Subscribe([] {});
         // Shutting down before the call has begun could end the task without its ever waiting on
         // the context.
         f.started.Wait();
         return uc.ShutdownWithin(3s);
       }},
      {"daemon feed's host version",
       [](Block block, Call& f) {
         base::Runner runner(base::BackgroundPool(), nullptr);
         UpdateCheckDeps d;
         // With no fetcher set, the feed half ends at once as failed, and the shutdown has just
         // the host check to end.
         d.CheckHostVersion = [block](const base::Context& ctx, const std::string&) {
           block(ctx);
           return std::pair<std::string, bool>{"", false};
         };
         d.ActiveHost = [] { return std::string("a"); };
         UpdateCheck uc(std::move(d), runner);
         uc.Subscribe([] {});
         f.started.Wait();
         return uc.ShutdownWithin(3s);
       }},
      {"desktop feed",
       [](Block block, Call& f) {
         base::Runner runner(base::BackgroundPool(), nullptr);
         DesktopUpdate du(DesktopUpdateDeps{.FetchManifest = [block](const base::Context& ctx, std::string_view,
                                                                     bool) -> base::Result<Value> {
                            block(ctx);
                            return ctx.Err();
                          }},
                          runner);
         (void)du.Start("0.4.0");
         f.started.Wait();
         return du.ShutdownWithin(3s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the call, which a failed shutdown leaves running.
    auto f = std::make_shared<Call>();
    auto block = [f](const base::Context& ctx) {
      f->started.Fire();
      ctx.Wait();
      // Tells a cancel from a deadline: a context that merely ran out of time would not match
      // Canceled.
      f->cancelled = base::Is(ctx.Err(), base::Canceled);
    };
    EXPECT_TRUE(c.run(block, *f));
    EXPECT_TRUE(f->cancelled);
  }
}

}  // namespace
}  // namespace nadro::logic
