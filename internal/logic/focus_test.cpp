/*
 * Tests which pane or window has the focus, when a change of focus counts as a move, which pane or
 * target a node streams from, how pin strings split, and how a status age is worded. The helpers
 * build one small workspace tree and a herdr context, and the tests vary copies of it. Most cases
 * are table rows, where each row feeds one input to the functions under test and names it through
 * SCOPED_TRACE. Times are passed in as values, so no test waits on a clock.
 */
#include "internal/logic/focus.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

WorkspacePane P(std::string id, bool focused = false) {
  WorkspacePane p;
  p.ID = std::move(id);
  p.Focused = focused;
  return p;
}

WorkspaceChild W(std::string id, bool focused, std::optional<std::vector<WorkspacePane>> panes) {
  WorkspaceChild c;
  c.ID = std::move(id);
  c.Focused = focused;
  c.Panes = std::move(panes);
  return c;
}

// g1 (focused) holds w1 (focused, panes p1 and focused p2) and w2;
// herdr ids: tab "w2" and pane "p1".
WorkspaceTree Tree(std::string kind) {
  WorkspaceGroup g;
  g.ID = "g1";
  g.Focused = true;
  // The two children differ in their panes on purpose: w1 has a list with a focused second pane,
  // while w2 has no list at all. TabPaneID and the focus lookups are tested on both.
  g.Children = std::vector<WorkspaceChild>{W("w1", true, std::vector{P("p1"), P("p2", true)}),
                                           W("w2", false, std::nullopt)};
  WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Groups = std::vector{g};
  return t;
}

TerminalContext Herdr(std::string tab, std::string pane) {
  TerminalContext c;
  c.Herdr.emplace();
  c.Herdr->TabID = std::move(tab);
  c.Herdr->PaneID = std::move(pane);
  return c;
}

TEST(LiveFocus, KeysAndNodes) {
  auto tmux = Tree("tmux"), herdr = Tree("herdr");
  auto ctx = Herdr("w2", "p1");
  // The s suffix is needed because the key holds a zero byte between window and pane. As a plain C
  // string the literal would end at "w1" and the comparison would test the wrong value.
  EXPECT_EQ(LiveFocusKey(&tmux, nullptr), "w1\0p2"s);
  EXPECT_EQ(LiveFocusKey(&tmux, &ctx), "w1\0p2"s);  // herdr context on a tmux tree is ignored
  EXPECT_EQ(LiveFocusKey(&herdr, &ctx), "w2\0p1"s);
  // An empty tab id makes the herdr context unusable, so the key falls back to the focus flags in
  // the tree, although the pane id p1 is set.
  auto noTab = Herdr("", "p1");
  EXPECT_EQ(LiveFocusKey(&herdr, &noTab), "w1\0p2"s);
  EXPECT_EQ(LiveFocusKey(nullptr, &ctx), "");

  auto n = LiveFocusNode(&herdr, &ctx);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->NodeID(), "p1");
  auto tabOnly = Herdr("w2", "gone");  // pane unknown: the tab's node
  n = LiveFocusNode(&herdr, &tabOnly);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->NodeID(), "w2");
  n = LiveFocusNode(&tmux, nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->NodeID(), "p2");

  // A focused window without a focused pane gives the window's id alone.
  auto t = Tree("tmux");
  (*(*t.Groups)[0].Children)[0].Panes = std::nullopt;
  EXPECT_EQ(LiveFocusKey(&t, nullptr), "w1");
  (*t.Groups)[0].Focused = false;
  // w1 still carries its own focus flag here, but its group has lost the focus, and that alone
  // empties the key and the node.
  EXPECT_EQ(LiveFocusKey(&t, nullptr), "");
  EXPECT_FALSE(LiveFocusNode(&t, nullptr));
}

TEST(FocusFollow, Moves) {
  base::Clock::time_point t0{1000s};
  FocusFollow f;
  // An empty key neither moves nor settles anything: the next call still treats "w1" as the first
  // key.
  EXPECT_FALSE(f.Moved("v", "", t0));
  EXPECT_FALSE(f.Moved("v", "w1", t0));  // first key settles silently
  EXPECT_EQ(f.Key(), "w1");
  EXPECT_FALSE(f.Moved("v", "w1\0p1"s, t0));  // adds a pane: settles it
  EXPECT_EQ(f.Key(), "w1\0p1"s);
  EXPECT_FALSE(f.Moved("v", "w1", t0));  // drops the pane: no move, key kept
  EXPECT_EQ(f.Key(), "w1\0p1"s);
  EXPECT_TRUE(f.Moved("v", "w1\0p2"s, t0));  // another pane of the window
  EXPECT_EQ(f.Key(), "w1\0p1"s);              // not settled by Moved

  // The hold ends exactly at its time point: a call at 4s is silent and one at 5s reports the
  // move. The silent call must not settle "w2" either, or the second one would find nothing new.
  f.Hold(t0 + 5s);
  EXPECT_FALSE(f.Moved("v", "w2", t0 + 4s));
  EXPECT_TRUE(f.Moved("v", "w2", t0 + 5s));
  f.Settle("w2");
  EXPECT_FALSE(f.Moved("v", "w2", t0 + 6s));

  EXPECT_FALSE(f.Moved("other", "w9", t0 + 6s));  // new scope settles there
  EXPECT_EQ(f.Scope(), "other");
  EXPECT_EQ(f.Key(), "w9");
  EXPECT_TRUE(f.Moved("other", "w1", t0 + 6s));

  f.Reset();
  EXPECT_EQ(f.Scope(), "");
  EXPECT_EQ(f.Key(), "");
  EXPECT_FALSE(f.Moved("other", "w1", t0));
}

TEST(StreamPanes, Table) {
  auto tree = Tree("hc");
  auto w1 = FindNodeByID(&tree, "w1");  // the window node
  auto p1 = FindNodeByID(&tree, "p1");
  auto w2 = FindNodeByID(&tree, "w2");
  // The later lines dereference these results, so a failed lookup has to stop the test here. The
  // check on Pane also proves that "w1" resolved to the window and not to one of its panes.
  ASSERT_TRUE(w1 && !w1->Pane && p1 && w2);

  EXPECT_EQ(TabPaneID(*w1->Child, nullptr), "p2");  // first focused pane
  // A pane given explicitly wins over the focus flag, which is on p2.
  EXPECT_EQ(TabPaneID(*p1->Child, p1->Pane), "p1");
  EXPECT_EQ(TabPaneID(*w2->Child, nullptr), "");
  auto unfocused = W("w", false, std::vector{P("a"), P("b")});
  EXPECT_EQ(TabPaneID(unfocused, nullptr), "a");
  auto empty = W("w", false, std::vector<WorkspacePane>{});
  EXPECT_EQ(TabPaneID(empty, nullptr), "");

  // Both stream functions run on the same row, so herdr and tmux hold the expected result of each.
  // An empty string means that the function offers nothing for that input. The tmux row with an
  // empty focus still yields "w1", since TmuxStreamTarget takes no focus argument.
  struct Case {
    std::string kind;
    bool streams;
    std::string focus;
    std::optional<WorkspaceNodeRef> node;
    std::string herdr, tmux;
  } cases[] = {
      {"hc", true, "exact", p1, "p1", ""},
      {"hc", true, "exact", w1, "p2", ""},
      {"herdr", true, "exact", p1, "p1", ""},
      {"hc", true, "approximate", p1, "", ""},
      {"hc", false, "exact", p1, "", ""},
      {"", true, "exact", p1, "", ""},
      {"tmux", true, "exact", p1, "", "p1"},
      {"tmux", true, "", w1, "", "w1"},
      {"tmux", false, "exact", p1, "", ""},
      {"tmux", true, "exact", std::nullopt, "", ""},
      {"hc", true, "exact", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.focus);
    EXPECT_EQ(HerdrStreamPane(c.kind, c.streams, c.focus, c.node), c.herdr);
    EXPECT_EQ(TmuxStreamTarget(c.kind, c.streams, c.node), c.tmux);
  }
}

TEST(Pins, Table) {
  // The pin is cut at its first colon, so "vez:a:b" gives kind "vez" and driver session "a:b". The
  // name after the colon reaches the driver or the server column depending on the kind, and
  // "hc:default" counts as no named session.
  struct Case {
    std::string pin, kind, driver, server;
  } cases[] = {
      {"tmux", "tmux", "", ""},
      {"tmux:", "tmux", "", ""},
      {"tmux:work", "tmux", "", "work"},
      {"herdr:main", "herdr", "", ""},
      {"hc:default", "hc", "", ""},
      {"hc:proj", "hc", "proj", ""},
      {"vez:a:b", "vez", "a:b", ""},
      {":x", "", "", ""},
      {"zellij", "zellij", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    EXPECT_EQ(MuxKindForPin(c.pin), c.kind);
    EXPECT_EQ(DriverSessionForPin(c.pin), c.driver);
    EXPECT_EQ(TmuxServerForPin(c.pin), c.server);
  }
}

TEST(FormatStatusAge, Table) {
  const double t = 1'700'000'000;  // seconds
  // The status time is in seconds but now is in milliseconds, hence the factor on both terms:
  // at(60) is 1,700,000,060,000. Ages round down, so 1439 minutes read "23h" and 1440 read "1d".
  auto at = [&](double secondsLater) { return t * 1000 + secondsLater * 1000; };
  struct Case {
    bool approx;
    double time, now;
    std::string want;
  } cases[] = {
      {false, 0, at(600), ""},
      {false, t, at(59 * 60), "59m"},
      {false, t, at(60 * 60), "1h"},
      {false, t, at(1439 * 60), "23h"},
      {false, t, at(1440 * 60), "1d"},
      {false, t, at(3 * 1440 * 60 + 59), "3d"},
      {true, t, at(5 * 60), "\u22655m"},
      {true, t, at(2 * 60 * 60), "\u22652h"},
      {false, t, at(30), "<1m"},
      {true, t, at(30), ""},
      {false, t, at(-600), "<1m"},  // a time in the future
      {false, t, at(60), "1m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatStatusAge(c.approx, c.time, c.now), c.want);
  }
}

}  // namespace
}  // namespace nadro::logic
