// The palette object: opening, keys, the visit snapshot, jumps and the
// background file indexes on a fake clock. Steps posted through Post run
// on the test thread, which plays the UI thread.
#include "internal/screens/palette/palette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/thread_pool.h"
#include "internal/kit/kit_test_fixture.h"

namespace nadro::screens::palette {
namespace {

using namespace std::chrono_literals;

class PaletteTest : public ::testing::Test {
 protected:
  PaletteTest() {
    std::vector<logic::WorkspaceChild> children;
    for (const char* id : {"alpha", "beta", "gamma", "delta"}) {
      logic::WorkspaceChild ch;
      ch.ID = id;
      ch.Label = id;
      children.push_back(ch);
    }
    logic::WorkspaceGroup g;
    g.ID = "g";
    g.Label = "proj";
    g.Children = children;
    tree.Kind = "tmux";
    tree.Groups = std::vector<logic::WorkspaceGroup>{g};
  }

  Deps deps() {
    Deps d;
    d.Input = [this] {
      Input in;
      in.Tree = &tree;
      in.Visits = visits;
      return in;
    };
    d.OnJump = [this](const Target& t) { jumps.push_back(t); };
    d.Files = [this] { return source; };
    d.Post = [this](std::function<void()> f) { post(std::move(f)); };
    d.Runner = &runner;
    return d;
  }
  void post(std::function<void()> f) {
    std::lock_guard lock(mu);
    q.push_back(std::move(f));
    cv.notify_all();
  }
  // A file source whose loads are counted; a load of a held source waits
  // for its context to end.
  FileSource Source(const std::string& key, std::vector<std::string> paths, bool fails = false) {
    FileSource s;
    s.Key = key;
    s.URL = "files://" + key;
    s.Load = [this, paths, fails, key](const base::Context& ctx) -> base::Result<std::vector<std::string>> {
      {
        std::lock_guard lock(lm);
        ++loads[key];
      }
      {
        std::lock_guard lock(mu);
        cv.notify_all();
      }
      if (hold) {
        // Held until the gate opens or the context ends.
        auto stop = ctx.AfterDone([this] {
          std::lock_guard lock(gm);
          gcv.notify_all();
        });
        std::unique_lock lock(gm);
        gcv.wait(lock, [&] { return gateOpen || ctx.Done(); });
        lock.unlock();
        stop();
      }
      if (fails || ctx.Done()) return base::Errorf("load failed");
      return paths;
    };
    return s;
  }
  // Runs posted steps until pred holds (false at the deadline).
  bool RunUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, end, [&] { return !q.empty() || pred(); })) return false;
        if (q.empty()) continue;
        f = std::move(q.front());
        q.pop_front();
      }
      f();
    }
    return true;
  }
  int Loads(const std::string& key) {
    std::lock_guard lock(lm);
    return loads[key];
  }
  // Opens the palette and lets its file load finish.
  void OpenLoaded(Palette& p) {
    p.Open();
    ASSERT_TRUE(RunUntil([&] { return !p.indexes().at(source.Key).loading; }));
  }
  std::vector<std::string> Titles(const std::vector<Entry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.Title);
    return out;
  }

  logic::WorkspaceTree tree;
  std::vector<std::string> visits;
  std::vector<Target> jumps;
  FileSource source;
  std::atomic<bool> hold = false;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  // The gate of held loads.
  std::mutex gm;
  std::condition_variable gcv;
  bool gateOpen = false;
  void OpenGate() {
    std::lock_guard lock(gm);
    gateOpen = true;
    gcv.notify_all();
  }
  std::mutex lm;  // guards loads
  std::map<std::string, int> loads;
  // The window's runner: loads on the background pool, results into q.
  base::Runner runner{base::BackgroundPool(), [this](std::function<void()> f) {
                        post(std::move(f));
                        return true;
                      }};
  base::FakeClock clock;
};

TEST_F(PaletteTest, OpenMoveAndCommit) {
  visits = {"beta", "gamma"};
  Palette p(deps(), clock);
  p.Open();
  EXPECT_EQ(Titles(p.Matches()), (std::vector<std::string>{"beta", "gamma", "alpha", "delta"}));
  EXPECT_EQ(p.Selected(), 1);  // the place before the current one
  p.SetQuery("a");
  p.Open();  // already open: nothing changes
  EXPECT_EQ(p.Query(), "a");
  p.SetQuery("");
  struct Row {
    int delta, want;
  };
  for (const Row& r : std::vector<Row>{{1, 2}, {1, 3}, {1, 0}, {-1, 3}, {-5, 2}}) {
    p.Move(r.delta);
    EXPECT_EQ(p.Selected(), r.want) << r.delta;
  }
  // Visits recorded while open change neither the recent rows nor the order.
  visits = {"delta"};
  p.refresh();
  EXPECT_EQ(Titles(p.Matches()), (std::vector<std::string>{"beta", "gamma", "alpha", "delta"}));
  // No rows: keys and Enter do nothing.
  p.SetQuery("zzz");
  EXPECT_TRUE(p.Matches().empty());
  p.Move(1);
  p.Commit();
  EXPECT_TRUE(p.IsOpen());
  EXPECT_TRUE(jumps.empty());
  p.SetQuery("gam");
  p.Commit();
  EXPECT_FALSE(p.IsOpen());
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0].Entry.Title, "gamma");
  EXPECT_EQ(jumps[0].Params.at("view"), "term");
  // The next opening snapshots the visits anew.
  p.Toggle();
  EXPECT_EQ(Titles(p.Matches()).front(), "delta");
}

TEST_F(PaletteTest, FileRowsFollowTheOtherRowsAndCarryTheSourceAddress) {
  source = Source("repo", {"src/alpha.go", "docs/readme.md", "Makefile"});
  Palette p(deps(), clock);
  OpenLoaded(p);
  EXPECT_TRUE(p.fileRows().empty());  // blank query: no file rows
  p.SetQuery("alpha");
  EXPECT_EQ(Titles(p.Matches()), (std::vector<std::string>{"alpha", "alpha.go"}));
  const Entry& file = p.Matches().back();
  EXPECT_EQ(file.Subtitle, "src");
  EXPECT_EQ(file.Key, "file:src/alpha.go");
  p.SetQuery("make");
  ASSERT_EQ(p.Matches().size(), 1u);
  EXPECT_EQ(p.Matches()[0].Subtitle, "");
  p.Commit();
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0].FilePath, "Makefile");
  EXPECT_EQ(jumps[0].FileURL, "files://repo");
}

TEST_F(PaletteTest, IndexIsReusedFor30SecondsAndKeptWhenALoadFails) {
  source = Source("repo", {"a.txt"});
  Palette p(deps(), clock);
  OpenLoaded(p);
  EXPECT_EQ(Loads("repo"), 1);
  p.Close();
  clock.Advance(29s);
  p.Open();
  EXPECT_FALSE(p.indexes().at("repo").loading);
  EXPECT_EQ(Loads("repo"), 1);
  p.Close();
  clock.Advance(2s);
  source = Source("repo", {}, true);  // this load fails
  OpenLoaded(p);
  EXPECT_EQ(Loads("repo"), 2);
  p.SetQuery("a.txt");
  EXPECT_EQ(p.fileRows().size(), 1u);  // the earlier index stays in use
}

TEST_F(PaletteTest, LoadGivesUpAfter45Seconds) {
  hold = true;
  source = Source("slow", {"x"});
  Palette p(deps(), clock);
  p.Open();
  p.SetQuery("x");
  ASSERT_TRUE(RunUntil([&] { return Loads("slow") == 1; }));
  EXPECT_TRUE(p.indexing());
  clock.Advance(44s);
  EXPECT_TRUE(p.indexing());
  clock.Advance(1s);
  ASSERT_TRUE(RunUntil([&] { return !p.indexes().at("slow").loading; }));
  EXPECT_FALSE(p.indexing());
  EXPECT_TRUE(p.fileRows().empty());
  EXPECT_EQ(p.indexes().at("slow").ix, nullptr);
}

// The App's close ends a load that waits on its context, without the
// palette being destroyed, and drops its result; a later opening starts no
// load.
TEST_F(PaletteTest, ShutdownCancelsTheLoads) {
  hold = true;
  source = Source("held", {"x"});
  Palette p(deps(), clock);
  p.Open();
  ASSERT_TRUE(RunUntil([&] { return Loads("held") == 1; }));
  p.Shutdown();
  runner.Wait();  // the held load returns only once its context ends
  p.Close();
  source = Source("after", {"y"});
  p.Open();
  EXPECT_EQ(Loads("after"), 0);
  EXPECT_EQ(p.indexes().count("after"), 0u);
  {
    std::lock_guard lock(mu);
    for (auto& f : q) f();  // a result that got through would land here
    q.clear();
  }
  EXPECT_EQ(p.indexes().at("held").ix, nullptr);
}

// A palette destroyed while its load runs: its end cancels the load and
// waits for it, and the result posted for it does nothing.
TEST_F(PaletteTest, EndsWhileItsLoadRuns) {
  hold = true;
  source = Source("held", {"x"});
  auto p = std::make_unique<Palette>(deps(), clock);
  p->Open();
  ASSERT_TRUE(RunUntil([&] { return Loads("held") == 1; }));
  p.reset();
  runner.Wait();
  std::lock_guard lock(mu);
  for (auto& f : q) f();
  q.clear();
}

TEST_F(PaletteTest, AtMostFourIndexesAndOthersSessionsIndexDoesNotShow) {
  Palette p(deps(), clock);
  for (const char* key : {"s1", "s2", "s3", "s4", "s5"}) {
    source = Source(key, {std::string(key) + ".txt"});
    OpenLoaded(p);
    p.Close();
    clock.Advance(1s);
  }
  std::vector<std::string> kept;
  for (const auto& [k, v] : p.indexes()) kept.push_back(k);
  EXPECT_EQ(kept, (std::vector<std::string>{"s2", "s3", "s4", "s5"}));

  // A load for a source the palette has left behind is stored, not shown.
  hold = true;
  source = Source("old", {"old.txt"});
  p.Open();
  ASSERT_TRUE(RunUntil([&] { return Loads("old") == 1; }));
  p.Close();
  hold = false;
  source = Source("s5", {"s5.txt"});
  p.Open();
  p.SetQuery("old");
  OpenGate();
  ASSERT_TRUE(RunUntil([&] { return !p.indexes().at("old").loading; }));
  EXPECT_NE(p.indexes().at("old").ix, nullptr);
  EXPECT_TRUE(p.fileRows().empty());
  p.SetQuery("s5");
  EXPECT_EQ(p.fileRows().size(), 1u);
}

TEST_F(PaletteTest, PointerRestingOnARowDoesNotUndoKeys) {
  Palette p(deps(), clock);
  kit::Win w(800, 700);
  p.Open();
  w.show([&](ui::Context& c) { p.View(c); });
  auto rowAt = [&](const std::string& name) {
    auto n = w.node(ui::RoleButton, name);
    EXPECT_TRUE(n) << name;
    return n ? *n : ruvo::platform::AccessNode{};
  };
  auto alpha = rowAt("alpha");
  w.move(float(alpha.Bounds.X + 20), float(alpha.Bounds.Y + alpha.Bounds.H / 2));
  EXPECT_EQ(p.Selected(), 0);
  w.key(ui::keys::Down);
  w.key(ui::keys::Down);
  EXPECT_EQ(p.Selected(), 2);
  w.t->Frame();
  w.settle();
  EXPECT_EQ(p.Selected(), 2);  // the pointer still rests on alpha
  auto delta = rowAt("delta");
  w.move(float(delta.Bounds.X + 20), float(delta.Bounds.Y + delta.Bounds.H / 2));
  EXPECT_EQ(p.Selected(), 3);
  w.key(ui::keys::Enter);
  EXPECT_FALSE(p.IsOpen());
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0].Entry.Title, "delta");
}

TEST_F(PaletteTest, ManyRowsBuildOnlyWhatShowsAndKeysBringTheChosenRowIn) {
  std::vector<logic::WorkspaceChild> tabs;
  for (int i = 0; i < 300; i++) {
    logic::WorkspaceChild ch;
    ch.ID = "c" + std::to_string(i);
    ch.Label = "tab-" + std::to_string(i);
    tabs.push_back(ch);
  }
  (*tree.Groups)[0].Children = tabs;
  Palette p(deps(), clock);
  kit::Win w(800, 700);
  p.Open();
  w.show([&](ui::Context& c) { p.View(c); });
  ui::ListState& s = p.listState();
  auto [first, last] = s.Visible();
  EXPECT_GE(last, first);
  EXPECT_LE(int64_t(s.Built()), last - first + 1 + 8) << "only the rows in view and a small overscan are built";
  EXPECT_TRUE(w.node(ui::RoleButton, "tab-0"));
  EXPECT_FALSE(w.node(ui::RoleButton, "tab-299"));
  EXPECT_EQ(p.builds(), 1) << "frames over the same snapshot keep its rows";
  // Up from the first row wraps to the last, which comes into view.
  w.key(ui::keys::Up);
  w.settle();
  EXPECT_EQ(p.Selected(), 299);
  auto lastRow = w.node(ui::RoleButton, "tab-299");
  ASSERT_TRUE(lastRow) << "the chosen row is built";
  EXPECT_FALSE(lastRow->States & ruvo::platform::AccessOffscreen) << "and on screen";
  EXPECT_FALSE(w.node(ui::RoleButton, "tab-0"));
  // The next opening builds the rows anew.
  tabs.pop_back();
  (*tree.Groups)[0].Children = tabs;
  p.Close();
  p.Open();
  w.settle();
  EXPECT_EQ(p.builds(), 2);
  EXPECT_EQ(p.Matches().size(), 299u);
  // A click on a row scrolled in jumps to it.
  w.key(ui::keys::Up);
  w.settle();
  auto row = w.node(ui::RoleButton, "tab-297");
  ASSERT_TRUE(row);
  w.click(float(row->Bounds.X + 20), float(row->Bounds.Y + row->Bounds.H / 2));
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0].Entry.Title, "tab-297");
}

TEST_F(PaletteTest, NoMatchesLineAndFilesHeaderUnderAQuery) {
  source = Source("repo", {"src/beta_test.go"});
  Palette p(deps(), clock);
  kit::Win w(800, 700);
  OpenLoaded(p);
  w.show([&](ui::Context& c) { p.View(c); });
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& n : w.host().access->Nodes)
      if (n.Role == ruvo::platform::AccessRole(uint8_t(ui::RoleText) - 2)) out.push_back(n.Label);
    return out;
  };
  auto has = [&](const std::string& s) {
    auto t = texts();
    return std::find(t.begin(), t.end(), s) != t.end();
  };
  EXPECT_TRUE(has("TABS"));
  w.type("beta");
  EXPECT_EQ(p.Query(), "beta");
  EXPECT_FALSE(has("TABS"));
  EXPECT_TRUE(has("FILES"));
  w.type("zzz");
  EXPECT_TRUE(has("no matches"));
  // Escape dismisses.
  w.key(ui::keys::Escape);
  EXPECT_FALSE(p.IsOpen());
}

}  // namespace
}  // namespace nadro::screens::palette
