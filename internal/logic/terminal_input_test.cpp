/*
 * Tests the terminal helpers without real timers, uploads or a shell. A hand-fired scheduler
 * stands in for the clock, which lets the batcher tests decide when a trailing flush happens and
 * race one against destruction. The path, key and node tests compare results with tables or with a
 * small workspace tree built for them.
 */
#include "internal/logic/terminal_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

namespace nadro::logic {
namespace {

// A scheduler the test fires by hand.
class ManualScheduler final : public Scheduler {
 public:
  // The cancel function empties the shared slot it captured, not pending, so cancelling an earlier
  // timer leaves a later one alone.
  std::function<void()> Set(std::function<void()> fn, std::chrono::nanoseconds delay) override {
    ++armed;
    lastDelay = delay;
    auto slot = std::make_shared<std::function<void()>>(std::move(fn));
    pending = slot;
    return [slot] { *slot = nullptr; };
  }
  // Pending is cleared before the call, so the callback could arm a new timer without it being
  // wiped afterwards. A cancelled slot is empty and nothing runs.
  void Fire() {
    auto p = pending;
    pending = nullptr;
    if (p && *p) (*p)();
  }
  bool HasLive() const { return pending && *pending; }
  int armed = 0;
  std::chrono::nanoseconds lastDelay{};
  std::shared_ptr<std::function<void()>> pending;
};

TEST(AckBatcher, FlushThresholdTimerAndDispose) {
  ManualScheduler sched;
  std::vector<int64_t> sent;
  AckBatcher b([&](int64_t n) { sent.push_back(n); }, AckOptions{65536, std::chrono::milliseconds(250), &sched});

  // Exactly the threshold, so it is sent straight away and no timer is armed.
  b.NoteParsed(65536);
  EXPECT_EQ(sent, std::vector<int64_t>{65536});
  EXPECT_EQ(sched.armed, 0);

  b.NoteParsed(1000);
  EXPECT_EQ(sched.armed, 1);
  EXPECT_EQ(sched.lastDelay, std::chrono::milliseconds(250));
  b.NoteParsed(2000);
  EXPECT_EQ(sched.armed, 1);  // no second timer
  EXPECT_EQ(sent.size(), 1u);
  sched.Fire();
  // The timer reports 65536 + 1000 + 2000 = 68536, the total since the start and not the 3000 new
  // bytes.
  EXPECT_EQ(sent, (std::vector<int64_t>{65536, 68536}));  // running total

  // Crossing the threshold cancels the armed timer.
  b.NoteParsed(10);
  EXPECT_TRUE(sched.HasLive());
  b.NoteParsed(70000);
  EXPECT_FALSE(sched.HasLive());
  // The 10 bytes that were waiting go out together with the 70000 that crossed the threshold.
  EXPECT_EQ(sent.back(), 68536 + 70010);

  b.NoteParsed(10);
  b.Dispose();
  EXPECT_FALSE(sched.HasLive());
  sched.Fire();
  // Far over the threshold, yet ignored because the batcher is disposed; the last total sent stays
  // as it was.
  b.NoteParsed(100000);
  EXPECT_EQ(sent.back(), 68536 + 70010);
}

TEST(AckBatcher, TimerWithNothingNewSendsNothing) {
  ManualScheduler sched;
  std::vector<int64_t> sent;
  AckBatcher b([&](int64_t n) { sent.push_back(n); }, AckOptions{100, std::chrono::milliseconds(5), &sched});
  // Zero bytes are below the threshold and still arm the timer, which then finds parsed equal to
  // acked.
  b.NoteParsed(0);
  sched.Fire();
  EXPECT_TRUE(sent.empty());
}

// A timer that fires on its own thread while the batcher is destroyed (a
// started run is not stopped) must not touch the freed batcher: it either
// sends before the disposal or finds the batcher disposed.
TEST(AckBatcher, TimerFiringDuringDestruction) {
  // Repeated because thread timing decides whether the timer or the disposal takes the lock first.
  for (int round = 0; round < 100; ++round) {
    ManualScheduler sched;
    std::atomic<int> sends{0};
    auto b = std::make_unique<AckBatcher>([&](int64_t n) { EXPECT_EQ(n, 1); ++sends; },
                                          AckOptions{100, std::chrono::milliseconds(5), &sched});
    b->NoteParsed(1);
    ASSERT_TRUE(sched.HasLive());
    // This is a copy of the callback, so emptying the slot on disposal does not affect it.
    std::function<void()> fire = *sched.pending;  // already started: Dispose cannot stop it
    // Both threads wait for each other here, which makes the callback and the reset start as close
    // together as possible.
    std::latch go(2);
    std::thread timer([&] {
      go.arrive_and_wait();
      fire();
    });
    go.arrive_and_wait();
    b.reset();
    timer.join();
    // One send if the timer got the lock first, none if the disposal did.
    EXPECT_LE(sends.load(), 1);
  }
}

TEST(PasteFilesIntoTerminal, PartialAndTotalFailure) {
  std::vector<std::string> typed;
  auto insert = [&](std::string_view s) { typed.emplace_back(s); };
  auto failures = PasteFilesIntoTerminal(
      {"my file.png", "b.txt"},
      [](size_t i) {
        if (i == 0) return TerminalUpload{true, "/tmp/up/my file.png", ""};
        return TerminalUpload{false, "", "disk full"};
      },
      insert);
  // The space in the name is escaped, and the unescaped one at the end separates the path from
  // whatever is typed next.
  EXPECT_EQ(typed, std::vector<std::string>{"/tmp/up/my\\ file.png "});
  EXPECT_EQ(failures, std::vector<std::string>{"b.txt: disk full"});

  typed.clear();
  std::atomic<int> calls{0};
  failures = PasteFilesIntoTerminal(
      {"a", "b", "c"}, [&](size_t) { ++calls; return TerminalUpload{false, "", "no"}; }, insert);
  EXPECT_EQ(calls.load(), 3);
  // With no successful upload, insert is not called at all, not even with an empty string.
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(failures.size(), 3u);
}

TEST(ShellEscapePath, PlainNames) {
  EXPECT_EQ(ShellEscapePath("it's a file"), "it\\'s\\ a\\ file");
  EXPECT_EQ(ShellEscapePath("caf\xC3\xA9-x_@%+=:,./"), "caf\xC3\xA9-x_@%+=:,./");
  EXPECT_EQ(ShellEscapePath("$(x)&;*?~\\"), "\\$\\(x\\)\\&\\;\\*\\?\\~\\\\");
  // A control character switches the whole name to the $'...' form; the b after \x0a is part of
  // the name.
  EXPECT_EQ(ShellEscapePath("a\nb"), "$'a\\x0ab'");
  EXPECT_EQ(TerminalPathsInsertion({}), "");
  EXPECT_EQ(TerminalPathsInsertion({"a b", "c"}), "a\\ b c ");
}

TEST(TerminalFilePath, Table) {
  // A null want means the link must be refused. The rows cover position suffixes, home lookup,
  // schemes, file URLs with and without a host, path cleaning and a relative working directory.
  struct Case {
    const char* link;
    const char* wd;
    const char* want;
  } cases[] = {
      {"src/a.txt:12:3", "/Users/ana/proj", "/Users/ana/proj/src/a.txt"},
      {"~/x", "/home/bo/proj", "/home/bo/x"},
      {"~", "/root/w", "/root"},
      {"~/x", "/srv/app", nullptr},
      {"~/x", "/rootless/app", nullptr},
      {"https://x/a", "/w", nullptr},
      {"C:/a.txt", "/w", nullptr},
      {"file://localhost/tmp/a%20b", "/w", "/tmp/a b"},
      {"file:///tmp/x", "", "/tmp/x"},
      {"file://host/tmp/x", "/w", nullptr},
      {"../a", "/w/b", "/w/a"},
      {"a//b/./c/", "/w", "/w/a/b/c"},
      {"rel", "relative", nullptr},
      {":12", "/w", nullptr},
  };
  for (const auto& c : cases) {
    auto got = TerminalFilePath(c.link, c.wd);
    if (!c.want) {
      EXPECT_FALSE(got) << c.link << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.link;
      EXPECT_EQ(*got, c.want) << c.link;
    }
  }
}

}  // namespace
}  // namespace nadro::logic

namespace nadro::logic {
namespace {

namespace gw = hook::gatewayapi;

// The first window claims two panes but lists none, so its panes can come only from the lister.
// The second carries a session of its own and one listed pane with another session.
gw::WorkspaceTree Tree() {
  gw::WorkspaceTree t;
  gw::WorkspaceGroup g;
  g.ID = "g1";
  gw::WorkspaceChild w1;
  w1.ID = "w1";
  w1.PaneCount = 2;
  gw::WorkspaceChild w2;
  w2.ID = "w2";
  w2.SessionID = "s-win";
  w2.PaneCount = 1;
  gw::WorkspacePane p;
  p.ID = "p1";
  p.SessionID = "s-pane";
  w2.Panes = std::vector<gw::WorkspacePane>{p};
  gw::WorkspaceChild w3;
  w3.ID = "p1";  // a window sharing a pane's id: the pane comes first
  g.Children = std::vector<gw::WorkspaceChild>{w1, w2, w3};
  t.Groups = std::vector<gw::WorkspaceGroup>{g};
  return t;
}

TEST(TerminalKeyFromUI, PressReleaseRepeatAndModifiers) {
  // The rows show the modifier bits as 1 shift, 2 control, 4 alt and 8 meta, so 15 sets all four.
  // Key codes are the same with or without shift: "a" and "A" both give 65.
  struct Case {
    bool pressed;
    uint8_t mods;
    uint16_t key;
    bool repeat;
    std::string type, want, code;
    bool meta, ctrl, alt, shift;
    int keyCode;
  };
  const Case cases[] = {
      {true, 0, 50, false, "keydown", "a", "KeyA", false, false, false, false, 65},
      {false, 0, 50, false, "keyup", "a", "KeyA", false, false, false, false, 65},
      {true, 1, 50, true, "keydown", "A", "KeyA", false, false, false, true, 65},
      {true, 2, 52, true, "keydown", "c", "KeyC", false, true, false, false, 67},
      {false, 4, 41, false, "keyup", "1", "Digit1", false, false, true, false, 49},
      {true, 8, 27, false, "keydown", "F12", "F12", true, false, false, false, 0},
      {true, 15, 1, true, "keydown", "Enter", "Enter", true, true, true, true, 0},
      {false, 0, 0, false, "keyup", "Unidentified", "", false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " mods " << int(c.mods) << " key " << c.key);
    TerminalKeyEvent ev = TerminalKeyFromUI(c.pressed, c.mods, c.key, c.repeat);
    EXPECT_EQ(ev.Type, c.type);
    EXPECT_EQ(ev.Key, c.want);
    EXPECT_EQ(ev.Code, c.code);
    EXPECT_EQ(ev.MetaKey, c.meta);
    EXPECT_EQ(ev.CtrlKey, c.ctrl);
    EXPECT_EQ(ev.AltKey, c.alt);
    EXPECT_EQ(ev.ShiftKey, c.shift);
    EXPECT_EQ(ev.Repeat, c.repeat);
    EXPECT_FALSE(ev.IsComposing);
    EXPECT_EQ(ev.KeyCode, c.keyCode);
    EXPECT_FALSE(ev.PreventDefault);
  }
}

TEST(ChatTerminalNode, Table) {
  auto tree = Tree();
  int listed = 0;
  // Also checks that only w1 is ever asked about; a call for another window would fail the test.
  PaneLister lister = [&](std::string_view g, std::string_view w) {
    ++listed;
    EXPECT_EQ(g, "g1");
    EXPECT_EQ(w, "w1");
    gw::WorkspacePane a, b;
    a.ID = "%1";
    a.SessionID = "other";
    b.ID = "%2";
    b.SessionID = "s-listed";
    return std::vector<gw::WorkspacePane>{a, b};
  };
  // The session is nowhere in the tree, so the id match on w1 stands, and its pane count of 2
  // leads to the lister.
  auto r = ChatTerminalNode(&tree, "w1", "s-listed", lister);
  ASSERT_TRUE(r && r->Pane);
  EXPECT_EQ(r->Pane->ID, "%2");
  EXPECT_EQ(r->Child->ID, "w1");
  EXPECT_EQ(listed, 1);

  // The copy shares ownership of the listed pane, so resetting the first reference does not free
  // it.
  auto copy = *r;  // the listed pane survives a copy of the reference
  r.reset();
  EXPECT_EQ(copy.Pane->ID, "%2");

  r = ChatTerminalNode(&tree, "p1", "", lister);
  ASSERT_TRUE(r && r->Pane);
  EXPECT_EQ(r->Pane->ID, "p1");
  // Compares addresses: a pane found in the tree is pointed to in place, not copied.
  EXPECT_EQ(r->Pane, &(*(*(*tree.Groups)[0].Children)[1].Panes)[0]);

  // Window w2 has a pane count of 1, so the lister is not consulted and Pane stays null.
  r = ChatTerminalNode(&tree, "p1", "s-win", lister);  // pane of another session: search by session
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Pane, nullptr);
  EXPECT_EQ(r->Child->ID, "w2");

  r = ChatTerminalNode(&tree, "w1", "nowhere", lister);  // lister has no such pane: the window
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Child->ID, "w1");
  EXPECT_EQ(r->Pane, nullptr);
  // A group's id names no terminal node, and neither does an empty id with an empty session.
  EXPECT_FALSE(ChatTerminalNode(&tree, "g1", "", lister));
  EXPECT_FALSE(ChatTerminalNode(nullptr, "w1", "", lister));
  EXPECT_FALSE(ChatTerminalNode(&tree, "", "", lister));
}

}  // namespace
}  // namespace nadro::logic
