// Workspace operations through the window and headless, against
// testing/fakemux.
#include <gtest/gtest.h>
#include <unistd.h>

#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"
#include "testing/eventually.h"
#include "testing/fakemux/fakemux.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;
using testkit::FakeMux;
using V = std::vector<std::string>;

// H stands for a hidden tab: it is in all but not in visible, so asking to move it must fail just
// as it does for the unknown Z. Wanted positions are zero-based places in all after the item is
// taken out.
TEST(PlaceAmong, Table) {
  const V all = {"A", "H", "B", "C"}, visible = {"A", "B", "C"};
  struct Case {
    std::string id;
    int64_t index;
    int64_t want;
    bool found;
  };
  const Case cases[] = {
      {"C", 0, 0, true},  // "index" 1
      {"A", 3, 3, true},  // "index" 4
      {"A", 2, 2, true},  // between B and C, H stays before B
      {"B", 1, 2, true},  // its own place
      {"B", 2, 2, true},
      {"A", 0, 0, true},
      {"H", 0, 0, false},
      {"Z", 1, 0, false},
      {"C", 99, 3, true},
  };
  for (const Case& c : cases) {
    auto [pos, found] = placeAmong(all, visible, c.id, c.index);
    EXPECT_EQ(found, c.found) << c.id << c.index;
    if (c.found) { EXPECT_EQ(pos, c.want) << c.id << " to " << c.index; }
  }
  // With a single visible item an index past the end clamps to its own place, which is 1 because
  // the hidden H comes first.
  EXPECT_EQ(placeAmong({"H", "A"}, {"A"}, "A", 5), std::make_pair(int64_t{1}, true));
}

// The cases fix the precedence: t9 is not on show, so naming s2 beside it doesn't help, and tab c
// is found although the group given is s9. Tab a has no panes and gives nothing, while space s1
// skips a and answers with t1 from tab b.
TEST(TerminalFor, TableAndTargetText) {
  layout lay = {{"s1", "one", false, {{"a", "", false, false, {}}, {"b", "", false, false, {{"n1", "t1", false}, {"n2", "t2", false}}}}},
                {"s2", "two", false, {{"c", "", false, false, {{"n3", "t3", false}}}}}};
  struct Case {
    WorkspaceTarget t;
    std::string want;
  };
  const Case cases[] = {
      {{"", "", "t2", 0}, "t2"}, {{"s2", "", "t9", 0}, ""}, {{"s1", "", "", 0}, "t1"},
      {{"s9", "c", "", 0}, "t3"}, {{"s1", "a", "", 0}, ""}, {{"", "", "", 0}, ""},
  };
  for (const Case& c : cases) {
    auto [term, found] = terminalFor(lay, c.t);
    EXPECT_EQ(found, !c.want.empty()) << targetString(c.t);
    EXPECT_EQ(term, c.want);
  }
  EXPECT_EQ(targetString(WorkspaceTarget{"sp1", "", "t9", 0}), "{Group:sp1 Child: Pane:t9 Viewer:0}");
}

// The window actions the fake logged, as "action args".
std::vector<std::string> Actions(FakeMux& fm) {
  // Entries that don't start with "window ", don't parse or have no "do" are left out, so the
  // result keeps just the actions, in the order they were sent.
  std::vector<std::string> out;
  for (auto& r : fm.Requests()) {
    if (r.rfind("window ", 0) != 0) continue;
    // Seven is the length of "window " with its space; the JSON text follows it.
    auto v = base::json::Parse(r.substr(7));
    if (!v.ok() || !v->Find("do")) continue;
    out.push_back(v->Find("do")->string() + " " + base::json::Marshal(*v->Find("args")).value_or(""));
  }
  return out;
}

// Runs every operation against a fake window and compares the whole list of actions at the end. An
// Error is true when it holds a failure, so ASSERT_FALSE means success. Adding or reordering a
// call here means changing the want list to match.
TEST(Operations, ThroughTheWindow) {
  FakeMux fm({.sessions = {"default"}, .window = true});
  Driver d;
  base::Context ctx;
  for (const char* t : {"t1", "t2", "t3", "sub", "subsub"}) ASSERT_EQ(fm.Command(std::string("spawn ") + t + " / sleep 60"), "ok");
  // This makes the chain subsub, sub, t2. Neither sub nor subsub appears in the window layout
  // below, so both count as sub-agents hosted by t2.
  ASSERT_EQ(fm.Command("parent sub t2"), "ok");
  ASSERT_EQ(fm.Command("parent subsub sub"), "ok");
  // Tab H is settled, so the visible order is A, B, C while the full order is A, H, B, C. Tab C
  // and space w2 are empty for the cases that need something without panes.
  ASSERT_EQ(fm.Command(R"(window {"spaces":[{"id":"w1","name":"M","active":true,"tabs":[)"
                       R"({"id":"A","name":"","active":true,"settled":false,"terminals":[{"terminal":"t1","pane":"p1"},{"terminal":"t2","pane":"p2"}]},)"
                       R"({"id":"H","name":"","active":false,"settled":true,"terminals":[]},)"
                       R"({"id":"B","name":"","active":false,"settled":false,"terminals":[{"terminal":"t3","pane":"p3"}]},)"
                       R"({"id":"C","name":"","active":false,"settled":false,"terminals":[]}]},)"
                       R"({"id":"w2","name":"N","active":false,"tabs":[]}]})"),
            "ok");
  // p2 is the second pane of tab A, so a split of A that picks p2 shows that the focus wins over
  // the first place.
  ASSERT_EQ(fm.Command("focus p2"), "ok");
  // The refusal text has to contain "confirmed", since CloseWorkspace looks for that word before
  // it closes the tab instead.
  ASSERT_EQ(fm.Command("refuse pane.close needs to be confirmed"), "ok");
  Location loc{"hc", "", "", "", ""};
  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"w1", "A", "t1", 0}));
  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"w1", "B", "", 0}));
  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"w2", "", "", 0}));
  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"", "", "subsub", 0}));
  // t3 is shown in p3 of tab B. The refused pane.close is still logged, and a confirmed tab.close
  // for B follows it.
  ASSERT_FALSE(d.CloseWorkspace(ctx, loc, {"", "", "t3", 0}));
  ASSERT_FALSE(d.CloseWorkspace(ctx, loc, {"w1", "B", "", 0}));
  ASSERT_FALSE(d.CloseWorkspace(ctx, loc, {"w2", "", "", 0}));
  ASSERT_FALSE(d.RenameWorkspace(ctx, loc, {"w1", "A", "", 0}, "tab"));
  ASSERT_FALSE(d.RenameWorkspace(ctx, loc, {"w1", "", "", 0}, "space"));
  ASSERT_FALSE(d.MoveWorkspace(ctx, loc, {"", "C", "", 0}, 0));
  // Gap 3 is behind C, position 3 in H,B,C, and goes out as 4. The next move, to gap 2, goes out
  // as 3. Both are reckoned from the layout set above, with A still in front.
  ASSERT_FALSE(d.MoveWorkspace(ctx, loc, {"", "A", "", 0}, 3));
  ASSERT_FALSE(d.MoveWorkspace(ctx, loc, {"", "A", "", 0}, 2));
  ASSERT_FALSE(d.MoveWorkspace(ctx, loc, {"", "B", "", 0}, 1));  // its own place: nothing sent
  ASSERT_FALSE(d.MoveWorkspace(ctx, loc, {"w2", "", "", 0}, 0));
  EXPECT_EQ(d.CreateWorkspace(ctx, loc, {"", "", "", 0}, {"/src", "new", "", 0, {"vim", "x"}}).first, "workspace");
  EXPECT_EQ(d.CreateWorkspace(ctx, loc, {"w1", "", "", 0}, {"", "", "", 0, {}}).first, "tab");
  // The folder and the label are given to show that a split drops them.
  EXPECT_EQ(d.CreateWorkspace(ctx, loc, {"w1", "A", "", 0}, {"/ignored", "ignored", "down", 0.3, {}}).first, "pane");
  // The split lands on p2, the pane of the host t2, and the capital letter in "Down" makes it go
  // right.
  EXPECT_EQ(d.CreateWorkspace(ctx, loc, {"", "", "subsub", 0}, {"", "", "Down", 0, {}}).first, "pane");
  // Tab C has no panes, so this fails before anything is sent and adds no entry to the list.
  EXPECT_EQ(d.CreateWorkspace(ctx, loc, {"w1", "C", "", 0}, {}).second.Message(), "mux: pane not found: Herdr tab C has no pane");
  EXPECT_EQ(d.RenameWorkspace(ctx, loc, {"", "", "t1", 0}, "x").Message(), "hc: Herdr panes have no names");
  EXPECT_EQ(d.MoveWorkspace(ctx, loc, {"", "A", "", 0}, -1).Message(), "hc: invalid index -1");
  // H exists but is settled, so it has no place among the visible tabs and counts as not found.
  EXPECT_TRUE(base::Is(d.MoveWorkspace(ctx, loc, {"", "H", "", 0}, 0), ErrPaneNotFound));
  EXPECT_EQ(d.FocusWorkspace(ctx, loc, {}).Message(), "hc: nothing to focus");
  EXPECT_EQ(d.CloseWorkspace(ctx, loc, {}).Message(), "hc: nothing to close");
  // The tab.close for B appears twice on purpose: once after the refused pane.close and once for
  // closing the tab by its id.
  const std::vector<std::string> want = {
      R"(pane.focus {"terminal":"t1"})",
      R"(tab.select {"id":"B"})",
      R"(space.select {"id":"w2"})",
      R"(terminal.keep {"terminal":"subsub","place":"tab"})",
      R"(pane.close {"pane":"p3"})",
      R"(tab.close {"id":"B","confirmed":true})",
      R"(tab.close {"id":"B","confirmed":true})",
      R"(space.close {"id":"w2","confirmed":true})",
      R"(tab.rename {"id":"A","name":"tab"})",
      R"(space.rename {"id":"w1","name":"space"})",
      R"(tab.move {"id":"C","index":1})",
      R"(tab.move {"id":"A","index":4})",
      R"(tab.move {"id":"A","index":3})",
      R"(space.move {"id":"w2","index":1})",
      R"(space.new {"argv":["vim","x"],"folder":"/src","name":"new"})",
      R"(tab.new {"space":"w1"})",
      R"(pane.split {"pane":"p2","direction":"down"})",
      R"(pane.split {"pane":"p2","direction":"right"})",
  };
  EXPECT_EQ(Actions(fm), want);

  // A sub-agent terminal is killed directly, window or not.
  ASSERT_FALSE(d.CloseWorkspace(ctx, loc, {"", "", "subsub", 0}));
  // The list hasn't grown, so the kill went past the window.
  EXPECT_EQ(Actions(fm).size(), want.size());
  // The terminal may still be listed for a moment after the kill is answered, so its end is polled
  // for.
  EXPECT_TRUE(testkit::Eventually([&] { return !d.Exists(ctx, Location{"hc", "", "", "subsub", ""}); }));
}

// Gives the stored layout document as JSON text, or an empty string when the reply has no value.
// Comparing text this way also pins the order of the keys.
std::string Doc(FakeMux& fm) {
  Value p = Value::MakeObject();
  p.Set("name", Value::String("herdr-app"));
  auto r = Call(base::Context(), fm.SocketOf("default"), "doc.get", p);
  auto v = base::json::Parse(r.value_or("{}"));
  const Value* value = v.ok() ? v->Find("value") : nullptr;
  return value ? base::json::Marshal(*value).value_or("") : "";
}

// Works through one document step by step with no window, so each part relies on the terminals and
// tabs made before it. run1 and run2 are the names the first two created terminals get.
TEST(Operations, Headless) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  Location loc{"hc", "", "", "", ""};
  std::string home = fm.dir().path().string();
  ASSERT_EQ(fm.Command("shell /bin/sh"), "ok");
  auto [kind, err] = d.CreateWorkspace(ctx, loc, {}, {"", "", "", 0, {}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(kind, "workspace");
  Value doc = *base::json::Parse(Doc(fm));
  const Value& sp = doc.Find("spaces")->array().at(0);
  // No folder was asked for, so the new space takes the home directory, which is the fake's own
  // directory here.
  EXPECT_EQ(docString(sp, "folder"), home);
  EXPECT_EQ(docString(sp, "id").substr(0, 2), "sp");
  const Value& tab = sp.Find("tabs")->array().at(0);
  EXPECT_EQ(docString(tab, "name"), "");
  EXPECT_EQ(docString(*tab.Find("root"), "id"), docString(tab, "id"));
  EXPECT_EQ(docTerminals(*tab.Find("root"), {}), V{"run1"});

  // A pane goes last in the tab of the pane it is made beside.
  auto pane = d.CreateWorkspace(ctx, loc, {"", "", "run1", 0}, {"", "", "", 0, {"echo", "hi"}});
  ASSERT_FALSE(pane.second) << pane.second.Message();
  EXPECT_EQ(pane.first, "pane");
  // A tab in a space, and the selection on it.
  std::string spaceID = docString(sp, "id");
  auto t = d.CreateWorkspace(ctx, loc, {spaceID, "", "", 0}, {"", "second", "", 0, {}});
  ASSERT_FALSE(t.second);
  // sp and tab refer into the old value of doc and must not be used after this assignment, which
  // is why spaceID was copied out first.
  doc = *base::json::Parse(Doc(fm));
  const Value& sp2 = doc.Find("spaces")->array().at(0);
  ASSERT_EQ(sp2.Find("tabs")->array().size(), 2u);
  EXPECT_EQ(docTerminals(*sp2.Find("tabs")->array()[0].Find("root"), {}), (V{"run1", "run2"}));
  EXPECT_EQ(docString(sp2.Find("tabs")->array()[1], "name"), "second");

  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"", "", "run2", 0}));
  EXPECT_EQ(readSelection(ctx, fm.SocketOf("default")).first, "run2");
  base::Error none = d.FocusWorkspace(ctx, loc, {"sp1", "", "t9", 0});
  EXPECT_TRUE(base::Is(none, ErrPaneNotFound));
  // The error prints the whole target. t9 is not on show, and the group beside it is no fallback.
  EXPECT_EQ(none.Message(), "mux: pane not found: no Herdr pane to show for {Group:sp1 Child: Pane:t9 Viewer:0}");

  // A sub-agent of run2 gets a tab of its own in run2's space, then the selection.
  ASSERT_EQ(fm.Command("spawn agent / sleep 60"), "ok");
  ASSERT_EQ(fm.Command("parent agent run2"), "ok");
  ASSERT_FALSE(d.FocusWorkspace(ctx, loc, {"", "", "agent", 0}));
  EXPECT_EQ(readSelection(ctx, fm.SocketOf("default")).first, "agent");
  doc = *base::json::Parse(Doc(fm));
  const Value& sp3 = doc.Find("spaces")->array().at(0);
  ASSERT_EQ(sp3.Find("tabs")->array().size(), 3u);
  // No label was given, so the new tab is named after the command the agent runs.
  EXPECT_EQ(docString(sp3.Find("tabs")->array()[2], "name"), "sleep");
  auto rec = d.get(ctx, Location{"hc", "", "", "agent", ""});
  ASSERT_TRUE(rec.ok());

  // Closing the space kills every terminal after the document is written.
  ASSERT_FALSE(d.CloseWorkspace(ctx, loc, {spaceID, "", "", 0}));
  // The one space held all three tabs, so the document is left with an empty list, not without
  // one.
  EXPECT_EQ(Doc(fm), R"({"spaces":[]})");
}

}  // namespace
}  // namespace hook::mux::hc
