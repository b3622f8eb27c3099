#include "internal/screens/rail/rail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/scope_exit.h"
#include "internal/logic/memkv_test.h"
#include "internal/screens/rail/rail_test.h"
#include "testing/clock.h"

namespace nadro::screens::rail {
namespace {

using namespace test;
using namespace std::chrono_literals;
using hook::gatewayapi::BranchInfo;
using hook::gatewayapi::RepositoryState;

class RailTest : public testkit::FakeClockTest {
 protected:
  std::unique_ptr<Rail> Make() {
    Deps d;
    d.Gateway = gw;
    d.Settings = kv;
    d.Runner = runner.get();
    d.Hub = hub;
    d.Clock = &clock;
    d.SetCollapsed = [this](bool c) { collapsed.push_back(c); };
    return std::make_unique<Rail>(std::move(d));
  }
  static Props At(std::string cwd, std::string host = "") {
    Props p;
    p.Host = std::move(host);
    p.Mux = "tmux";
    p.Cwd = std::move(cwd);
    return p;
  }
  // Runs posted results until the watched folder's badge is known.
  void WaitBadge(Rail& r, const Props& p) {
    ASSERT_TRUE(ui.RunUntil([&] {
      r.Sync(p);
      return r.DiffBadge().second;
    }));
  }

  uiQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  std::shared_ptr<fakeGateway> gw = std::make_shared<fakeGateway>();
  std::shared_ptr<fakeHub> hub = std::make_shared<fakeHub>();
  std::shared_ptr<logic::testkv::MapStorage> kv = std::make_shared<logic::testkv::MapStorage>();
  std::vector<bool> collapsed;
};

TEST_F(RailTest, StoredWidthWithinBoundsOnly) {
  struct {
    std::optional<std::string> stored;
    float want;
  } cases[] = {{std::nullopt, 280}, {"500", 280}, {"380", 380}, {"219", 280}, {"480", 480}, {"x", 280}};
  for (const auto& c : cases) {
    kv->m.clear();
    if (c.stored) kv->m[std::string(kWidthKey)] = *c.stored;
    EXPECT_EQ(Make()->Width(), c.want) << c.stored.value_or("(none)");
  }
}

TEST_F(RailTest, ResizeFromTheLeftEdge) {
  kv->m[std::string(kWidthKey)] = "500";
  auto r = Make();
  ASSERT_EQ(r->Width(), 280);
  r->resizeFrame(true, -60);
  r->resizeFrame(true, -40);
  EXPECT_EQ(r->Width(), 380);
  EXPECT_EQ(kv->m[std::string(kWidthKey)], "500");  // stored on release only
  r->resizeFrame(false, 0);
  EXPECT_EQ(kv->m[std::string(kWidthKey)], "380");
  // Past the maximum and back: the summed distance, not the clamped width,
  // decides.
  r->resizeFrame(true, -300);
  EXPECT_EQ(r->Width(), 480);
  r->resizeFrame(true, 150);
  EXPECT_EQ(r->Width(), 480);  // 380 + 150
  r->resizeFrame(true, 100);
  EXPECT_EQ(r->Width(), 430);
  r->resizeFrame(true, 500);
  EXPECT_EQ(r->Width(), 220);
  r->resizeFrame(false, 0);
  EXPECT_EQ(kv->m[std::string(kWidthKey)], "220");
  EXPECT_EQ(Make()->Width(), 220);
}

TEST_F(RailTest, OnlyShowExpands) {
  auto r = Make();
  r->SetTab("files");
  EXPECT_EQ(r->Tab(), "files");
  EXPECT_TRUE(collapsed.empty());
  r->Show("diff");
  EXPECT_EQ(r->Tab(), "diff");
  EXPECT_EQ(collapsed, std::vector<bool>{false});
}

TEST(Keys, CompactJSONAndDistinct) {
  EXPECT_EQ(sessionKey("h", "tmux", "/w"), R"(["h","tmux","/w"])");
  EXPECT_EQ(badgeKey("h", "tmux", "/w"), R"(["[\"h\",\"tmux\"]","/w"])");
  // Joining with a separator would make these equal.
  EXPECT_NE(sessionKey("a,b", "c", ""), sessionKey("a", "b,c", ""));
  EXPECT_NE(badgeKey("a", "b", "c"), badgeKey("a", "", "b"));
}

TEST(FileDrag, PromptInsertion) {
  struct {
    std::string rel, want;
  } cases[] = {{"src/main.c", "@src/main.c "}, {"@already", "@already "}, {"a b", "@a b "}};
  for (const auto& c : cases) EXPECT_EQ(FileDrag{c.rel}.PromptInsertion(), c.want);
}

TEST_F(RailTest, BadgeAndSecondHolderShareOneStart) {
  auto r = Make();
  gw->dirty = true;
  gw->branches = {{.Ahead = 7, .Behind = 7, .Current = true, .Name = "origin/main", .Remote = true},
                  {.Ahead = 2, .Behind = 1, .Current = true, .Name = "main"}};
  Props p = At("/w");
  r->Sync(p);
  auto s = r->diffSessions().acquire("", "tmux", "/w");
  WaitBadge(*r, p);
  EXPECT_EQ(r->DiffBadge().first, (Badge{true, 2, 1}));
  EXPECT_EQ(gw->Starts(), 1u);
  r->diffSessions().release(s);
  EXPECT_EQ(r->diffSessions().live().size(), 1u);  // the badge still holds it
}

TEST_F(RailTest, HiddenRailMovesBadgeWithFolder) {
  auto r = Make();
  r->SetTab(std::string(kTabFiles));
  r->Sync(At("/a"));
  // A hidden rail keeps only the badge: no tab object.
  EXPECT_EQ(r->files(), nullptr);
  EXPECT_EQ(r->diff(), nullptr);
  ASSERT_NE(r->badgeWatcher(), nullptr);
  auto first = r->badgeWatcher()->session();
  r->Sync(At("/b"));
  EXPECT_TRUE(first->disposed);
  EXPECT_EQ(r->badgeWatcher()->cacheKey(), badgeKey("", "tmux", "/b"));
  Props off = At("/b");
  off.Suspended = true;
  r->Sync(off);
  EXPECT_EQ(r->badgeWatcher(), nullptr);
  EXPECT_TRUE(r->diffSessions().live().empty());
}

TEST_F(RailTest, ResetDuringDialGivesOneMoreDial) {
  gw->hold = true;
  auto r = Make();
  r->Sync(At("/w"));
  ASSERT_TRUE(gw->WaitStarts(1));
  for (int i = 0; i < 3; i++) hub->reset();
  ui.Drain();
  gw->Let();
  auto s = r->badgeWatcher()->session();
  ASSERT_TRUE(ui.RunUntil([&] { return gw->Starts() == 2 && !s->dialing; }));
  EXPECT_EQ(gw->Starts(), 2u);
  EXPECT_FALSE(s->again);
}

TEST_F(RailTest, ReleasedSessionDropsItsDial) {
  gw->hold = true;
  auto r = Make();
  auto s = r->diffSessions().acquire("", "tmux", "/w");
  ASSERT_TRUE(gw->WaitStarts(1));
  hub->reset();
  ui.Drain();
  ASSERT_TRUE(s->again);
  r->diffSessions().release(s);
  gw->Let();
  ASSERT_TRUE(ui.RunUntil([&] { return !s->dialing; }));
  EXPECT_EQ(s->URL, "");
  EXPECT_EQ(gw->Starts(), 1u);
}

TEST_F(RailTest, CachedAddressAndBadgeShowBeforeReplies) {
  auto r = Make();
  gw->dirty = true;
  Props p = At("/w");
  WaitBadge(*r, p);
  r->Sync(At("/other"));  // its dial runs beside what follows
  gw->Set([&] {
    gw->hold = true;
    gw->dirty = false;
  });
  r->Sync(p);
  EXPECT_EQ(r->badgeWatcher()->session()->URL, "/diff//w");
  EXPECT_EQ(r->DiffBadge(), (std::pair{Badge{true, 0, 0}, true}));
  gw->Let();
}

TEST_F(RailTest, PlainFolderGetsNoBadge) {
  gw->git = false;
  auto r = Make();
  Props p = At("/plain");
  r->Sync(p);
  auto s = r->badgeWatcher()->session();
  ASSERT_TRUE(ui.RunUntil([&] { return s->Git.has_value(); }));
  r->Sync(p);
  EXPECT_FALSE(r->DiffBadge().second);
  EXPECT_EQ(gw->StateCalls(), 0);
  EXPECT_TRUE(gw->subscribed.empty());
}

TEST_F(RailTest, FailedPartsFallBackToCache) {
  auto r = Make();
  gw->dirty = true;
  gw->branches = {{.Ahead = 3, .Current = true, .Name = "main"}};
  Props p = At("/w");
  WaitBadge(*r, p);
  ASSERT_EQ(r->DiffBadge().first, (Badge{true, 3, 0}));
  // State fails: Dirty is the cached one. The current branch is gone:
  // Ahead and Behind are 0 although the cache had others.
  gw->Set([&] {
    gw->stateErr = true;
    gw->dirty = false;
    gw->branches = {{.Ahead = 9, .Name = "other"}};
  });
  int calls = gw->StateCalls();
  r->Sync(At("/x"));
  r->Sync(p);
  ASSERT_TRUE(ui.RunUntil([&] {
    r->Sync(p);
    return gw->StateCalls() > calls && r->DiffBadge().first.Ahead == 0;
  }));
  EXPECT_EQ(r->DiffBadge().first, (Badge{true, 0, 0}));
}

TEST_F(RailTest, EventBurstGivesOneRefresh) {
  auto r = Make();
  Props p = At("/w");
  WaitBadge(*r, p);
  ASSERT_EQ(gw->subscribed.size(), 1u);
  int before = gw->StateCalls();
  gw->listener("tree");
  ui.Drain();
  EXPECT_EQ(clock.PendingTimers(), 0u);  // file-tree events cause no refresh
  for (int i = 0; i < 10; i++) {
    gw->listener("status");
    ui.Drain();
    clock.Advance(10ms);
  }
  clock.Advance(189ms);  // 199 ms after the last event
  ui.Drain();
  EXPECT_EQ(gw->StateCalls(), before);
  clock.Advance(1ms);
  ASSERT_TRUE(ui.RunUntil([&] { return gw->StateCalls() == before + 1; }));
  clock.Advance(1s);
  ui.Drain();
  EXPECT_EQ(gw->StateCalls(), before + 1);
}

TEST_F(RailTest, OlderRefreshIsDropped) {
  auto r = Make();
  // Whatever the outcome, the held request ends before the rail does.
  auto let = base::ScopeExit([&] { gw->Set([&] { gw->letState = true; }); });
  Props p = At("/w");
  WaitBadge(*r, p);
  // The older refresh: its state request is held and answers dirty.
  gw->Set([&] {
    gw->holdNext = true;
    gw->dirty = true;
  });
  gw->listener("status");
  ui.Drain();
  clock.Advance(200ms);
  ui.Drain();
  ASSERT_TRUE(gw->WaitFor([&] { return !gw->holdNext; }));
  // The newer one answers clean and two ahead, and is shown.
  gw->Set([&] {
    gw->dirty = false;
    BranchInfo b;
    b.Current = true;
    b.Ahead = 2;
    gw->branches = {b};
  });
  gw->listener("status");
  ui.Drain();
  clock.Advance(200ms);
  ASSERT_TRUE(ui.RunUntil([&] {
    r->Sync(p);
    return r->DiffBadge().first.Ahead == 2;
  }));
  EXPECT_FALSE(r->DiffBadge().first.Dirty);
  // The older one's answer comes last and is dropped.
  int ended = gw->Read(gw->stateEnded);
  gw->Set([&] { gw->letState = true; });
  ASSERT_TRUE(gw->WaitFor([&] { return gw->stateEnded == ended + 1; }));
  runner->Wait();  // its answer is on its way to the UI thread
  ui.Drain();
  EXPECT_EQ(r->DiffBadge().first, (Badge{false, 2, 0}));
}

TEST_F(RailTest, DebouncerStopAndClose) {
  auto r = Make();
  int runs = 0;
  auto owner = r->scope();
  debouncer d(*r, *owner, 200ms, [&] { runs++; });
  d.kick();
  clock.Advance(100ms);
  d.kick();
  clock.Advance(199ms);
  ui.Drain();
  EXPECT_EQ(runs, 0);
  clock.Advance(1ms);
  ui.Drain();
  EXPECT_EQ(runs, 1);
  d.kick();
  d.stop();
  clock.Advance(1s);
  ui.Drain();
  EXPECT_EQ(runs, 1);
  d.kick();
  clock.Advance(200ms);  // posted, not yet run on the UI thread
  r->Close();
  ui.Drain();
  EXPECT_EQ(runs, 1);
}

// The rail ends while its work runs or while the work's result is on its way
// to the UI thread: the end waits for the work, never races with its post,
// and what was posted runs nothing of the rail afterwards.
TEST_F(RailTest, EndsWhileItsWorkRuns) {
  struct {
    const char* name;
    bool letGo;       // the work returns and posts its result before the end
    bool closeFirst;  // Close, then the destructor
  } cases[] = {
      {"held work, destroyed", false, false},
      {"held work, closed, destroyed", false, true},
      {"posting result, destroyed", true, false},
      {"posting result, closed, destroyed", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test sees the post through a relaxed flag: a lock would order the
    // post before the rail's end and so hide a race between them from the
    // thread checker.
    std::atomic<bool> posted{false};
    auto window = base::UpdateRunner([&posted, up = ui.Update()](std::function<void()> f) {
      up(std::move(f));
      posted.store(true, std::memory_order_relaxed);
    });
    Deps d;
    d.Gateway = gw;
    d.Clock = &clock;
    d.Runner = window.get();
    gw->Set([&] { gw->hold = true; });
    size_t n = gw->Starts();
    auto r = std::make_unique<Rail>(std::move(d));
    r->Sync(At("/w"));
    ASSERT_TRUE(gw->WaitStarts(n + 1));
    if (c.letGo) {
      gw->Let();
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!posted.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      ASSERT_TRUE(posted.load(std::memory_order_relaxed));
    }
    if (c.closeFirst) r->Close();
    r.reset();
    EXPECT_EQ(gw->Read(gw->startsEnded), n + 1);  // the end waited for the work
    ui.Drain();
  }
}

// A part of the rail (the badge of a folder) ends while its request runs:
// its end cancels the request and waits for it, and neither that answer nor
// the other one of the refresh reaches anything after.
TEST_F(RailTest, APartEndsWhileItsWorkRuns) {
  auto r = Make();
  gw->Set([&] {
    gw->holdNext = true;
    gw->dirty = true;
  });
  Props p = At("/w");
  ASSERT_TRUE(ui.RunUntil([&] {
    r->Sync(p);
    return gw->StateCalls() == 1;
  }));
  r->Sync(At(""));  // no folder: the badge goes
  EXPECT_FALSE(r->badgeWatcher());
  EXPECT_EQ(gw->Read(gw->stateEnded), 1);  // the end waited for the held request
  ui.Drain();
  EXPECT_FALSE(r->badgeCache().Get(badgeKey("", "tmux", "/w")).second);
  EXPECT_FALSE(r->DiffBadge().second);
  // The rail itself goes on: the folder's badge is made again.
  gw->Set([&] { gw->letState = true; });
  WaitBadge(*r, p);
  EXPECT_TRUE(r->DiffBadge().first.Dirty);
}

TEST_F(RailTest, NoteRepoBranchRedialsOnce) {
  gw->git = false;
  auto r = Make();
  Props p = At("/w");
  r->Sync(p);
  auto s = r->badgeWatcher()->session();
  ASSERT_TRUE(ui.RunUntil([&] { return s->plainDir(); }));
  r->NoteRepoBranch("", "tmux", "/w", true);
  r->NoteRepoBranch("", "tmux", "/w", true);
  ASSERT_TRUE(ui.RunUntil([&] { return gw->Starts() == 2 && !s->dialing; }));
  r->NoteRepoBranch("", "tmux", "/w", true);
  ui.Drain();
  EXPECT_EQ(gw->Starts(), 2u);
}

}  // namespace
}  // namespace nadro::screens::rail
