// Layouts and workspace trees from the window and from the document,
// against testing/fakemux.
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

// Replaces the whole document of the default session. An error tests true, so the callers'
// ASSERT_FALSE means that the write succeeded.
base::Error PutDoc(FakeMux& fm, std::string_view doc) {
  auto want = base::json::Parse(doc);
  EXPECT_TRUE(want.ok());
  return editDocument(base::Context(), fm.SocketOf("default"), [&](Value& d) {
    d = *want;
    return base::Error();
  });
}

// Writes a tree as one line, with a star before whatever is focused and each pane as address,
// depth and label. "*U(1){*t1:0:n }" is a focused tab U labelled 1, with the focused pane t1 at
// depth 0 in a space called n.
std::string Show(const WorkspaceTree& t) {
  std::string out;
  for (auto& g : t.Groups) {
    out += (g.Focused ? "*" : "") + g.ID + "(" + g.Label + ")[";
    for (auto& c : g.Children) {
      out += (c.Focused ? "*" : "") + c.ID + "(" + c.Label + "){";
      for (auto& p : c.Panes)
        out += (p.Focused ? "*" : "") + p.Location::Pane + ":" + std::to_string(p.Depth) + ":" + p.SessionLabel + " ";
      out += "}";
    }
    out += "]";
  }
  return out;
}

TEST(FolderName, Table) {
  struct Case {
    std::string folder, home, want;
  };
  // Covers trailing slashes on either side, a relative path, and the root, which has no last part
  // to show.
  const Case cases[] = {
      {"", "/h", "~"},           {"/h/", "/h", "~"},      {"/h", "/h//", "~"},   {"/h/proj//", "/h", "proj"},
      {"///", "/h", "/"},         {"/", "", "/"},          {"rel/x", "", "x"},    {"/srv/a", "", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(folderName(c.folder, c.home), c.want) << c.folder;
}

// Made to reach each naming rule: s1 has no name and a stored folder that its terminal should
// override, x/hidden has a slash in its id, and s2 has neither folder nor panes.
const char* kDoc = R"({"spaces":[
  {"id":"s1","name":"","folder":"/nowhere","tabs":[
    {"id":"A","name":"","root":{"id":"A","type":"row","children":[{"id":"n1","type":"block","content":{"terminal":"t1"}},
                                                               {"id":"n2","type":"block","content":{"terminal":"t2"}}]}},
    {"id":"B","name":"named","root":{"id":"B","type":"row","children":[{"id":"n3","type":"block","content":{"terminal":"t3"}}]}}]},
  {"id":"x/hidden","name":"h","tabs":[{"id":"H","root":{"children":[{"id":"n9","content":{"terminal":"t9"}}]}}]},
  {"id":"s2","name":"","folder":"","tabs":[{"id":"C","root":{"id":"C","type":"row","children":[]}}]}]})";

TEST(DocumentLayout, TreesSelectionAndPrune) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  std::string cwd = fm.dir().MakeDir("proj").string();
  // t4 and t5 are spawned but appear nowhere in kDoc, so only the sidebar can show them.
  for (const char* t : {"t1", "t2", "t3", "t9", "t4", "t5"})
    ASSERT_EQ(fm.Command(std::string("spawn ") + t + " " + cwd + " sleep 60"), "ok");
  ASSERT_EQ(fm.Command("parent t4 t1"), "ok");
  ASSERT_EQ(fm.Command("parent t5 t4"), "ok");
  ASSERT_FALSE(PutDoc(fm, kDoc));
  Location loc{"hc", "", "", "", ""};

  // No selection: nothing focused; tab names by position; spaces named by folder.
  auto plain = d.Workspaces(ctx, loc);
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  // s1 is "proj" from the directory of t1, not "nowhere" from its stored folder. An empty folder
  // makes s2 "~", and its tab without panes still appears.
  EXPECT_EQ(Show(*plain), "s1(proj)[A(1){t1:0:proj t2:0:proj }B(named){t3:0:proj }]s2(~)[C(1){}]");
  auto side = d.SidebarWorkspaces(ctx, loc);
  ASSERT_TRUE(side.ok());
  // t4 and t5 follow t1 directly, ahead of t2, because children are added right after their
  // parent.
  EXPECT_EQ(Show(*side), "s1(proj)[A(1){t1:0:proj t4:1:proj t5:2:proj t2:0:proj }B(named){t3:0:proj }]s2(~)[C(1){}]");
  EXPECT_EQ(side->Groups[0].Children[0].Panes[0].Socket, fm.SocketOf("default"));

  // A selection: its space, tab and pane are focused; ClientPane follows it.
  ASSERT_FALSE(writeDoc(ctx, fm.SocketOf("default"), "nadro-hook.selection", *base::json::Parse(R"({"terminal":"t3"})")));
  EXPECT_EQ(Show(*d.Workspaces(ctx, loc)), "*s1(proj)[A(1){t1:0:proj t2:0:proj }*B(named){*t3:0:proj }]s2(~)[C(1){}]");
  EXPECT_EQ(d.ClientPane(ctx, loc, 0).first.Pane, "t3");
  auto spaces = d.Spaces(ctx, loc);
  ASSERT_TRUE(spaces.ok());
  // The document holds three spaces; the one with a slash in its id isn't counted.
  ASSERT_EQ(spaces->size(), 2u);
  EXPECT_TRUE((*spaces)[0].Focused);
  auto panes = d.ListPanes(ctx, loc);
  ASSERT_TRUE(panes.ok());
  ASSERT_EQ(panes->size(), 6u) << "every terminal spawned above";
  // ListPanes doesn't leave out the hidden space, so t9 carries its name, while t4 and t5, which
  // are in no tab, have no label.
  for (auto& p : *panes) EXPECT_EQ(p.SessionLabel, p.Location::Pane == "t9" ? "h" : p.Location::Pane == "t4" || p.Location::Pane == "t5" ? "" : "proj") << p.Location::Pane;

  // A finished terminal leaves the document; the selection moves on.
  ASSERT_EQ(fm.Command("spawn t6 / true"), "ok");
  ASSERT_FALSE(PutDoc(fm, R"({"spaces":[{"id":"s3","name":"n","tabs":[{"id":"T","root":{"children":[
      {"id":"a","type":"block","content":{"terminal":"t6"}}]}},{"id":"U","root":{"children":[
      {"id":"b","type":"block","content":{"terminal":"t1"}}]}}]}]})"));
  ASSERT_FALSE(writeDoc(ctx, fm.SocketOf("default"), "nadro-hook.selection", *base::json::Parse(R"({"terminal":"t6"})")));
  // The command ends on its own time, and only a terminal already listed as finished is pruned, so
  // the test waits before it reads the layout.
  EXPECT_TRUE(testkit::Eventually([&] { return !d.Exists(ctx, Location{"hc", "", "", "t6", ""}); }));
  // Tab T held only t6 and goes with it. U is then the first tab, so its label is 1 and not 2, and
  // t1 takes over the selection.
  EXPECT_EQ(Show(*d.Workspaces(ctx, loc)), "*s3(n)[*U(1){*t1:0:n }]");
  EXPECT_EQ(readSelection(ctx, fm.SocketOf("default")).first, "t1");

  // A selection nothing shows moves to the first pane.
  ASSERT_FALSE(writeDoc(ctx, fm.SocketOf("default"), "nadro-hook.selection", *base::json::Parse(R"({"terminal":"zz"})")));
  // Nothing is pruned this time: reading the layout is enough to replace a selection that no pane
  // shows, and the next line checks that the new one was stored.
  EXPECT_EQ(Show(*d.Workspaces(ctx, loc)), "*s3(n)[*U(1){*t1:0:n }]");
  EXPECT_EQ(readSelection(ctx, fm.SocketOf("default")).first, "t1");
}

TEST(WindowLayout, WindowArrangesTheDefaultServer) {
  FakeMux fm({.sessions = {"default", "work"}, .window = true});
  Driver d;
  base::Context ctx;
  for (const char* t : {"t1", "t2", "t3"}) ASSERT_EQ(fm.Command(std::string("spawn ") + t + " / sleep 60"), "ok");
  ASSERT_EQ(fm.Command(R"(window {"spaces":[{"id":"w1","name":"Main","active":true,"tabs":[)"
                       R"({"id":"a","name":"one","active":false,"settled":false,"terminals":[{"terminal":"t1","pane":"p1"}]},)"
                       R"({"id":"b","name":"two","active":true,"settled":false,"terminals":[{"terminal":"t2","pane":"p2"},{"terminal":"t3","pane":"p3"}]},)"
                       R"({"id":"c","name":"bg","active":false,"settled":true,"terminals":[]}]},)"
                       R"({"id":"x/y","name":"hid","tabs":[]}]})"),
            "ok");
  ASSERT_EQ(fm.Command("focus p3"), "ok");
  Location loc{"hc", "", "", "", ""};
  EXPECT_TRUE(windowServes(loc));
  EXPECT_TRUE(windowArranges(ctx, loc));
  auto lay = d.readLayout(ctx, loc);
  ASSERT_TRUE(lay.ok()) << lay.error().Message();
  ASSERT_EQ(lay->size(), 2u);
  // The layout keeps the settled tab c; the tree below leaves it out, along with the space x/y.
  EXPECT_EQ((*lay)[0].Tabs.size(), 3u);
  // The stars on w1 and b come from the active flags in "ls", the one on t3 from the pane p3 named
  // by the status.
  EXPECT_EQ(Show(*d.Workspaces(ctx, loc)), "*w1(Main)[a(one){t1:0:Main }*b(two){t2:0:Main *t3:0:Main }]");
  EXPECT_EQ(d.ClientPane(ctx, loc, 0).first.Pane, "t3");

  // A named session is never the window's: the document is read.
  Location other{"hc", "work", "", "", ""};
  EXPECT_FALSE(windowServes(other));
  EXPECT_FALSE(windowArranges(ctx, other));
  // The second session has no document, which reads as an empty layout and not as a failure.
  EXPECT_EQ(Show(*d.Workspaces(ctx, other)), "");

  // The window failing "ls" falls back to the document.
  ASSERT_EQ(fm.Command("window not json"), "ok");
  ASSERT_FALSE(PutDoc(fm, R"({"spaces":[{"id":"d1","name":"Doc","tabs":[{"id":"T","name":"x","root":{"children":[{"id":"n","content":{"terminal":"t2"}}]}}]}]})"));
  EXPECT_EQ(Show(*d.Workspaces(ctx, loc)), "d1(Doc)[T(x){t2:0:Doc }]");

  ASSERT_EQ(fm.Command("refuse pane.close close not confirmed"), "ok");
  base::Error refused = windowDo(ctx, "pane.close", Value::MakeObject());
  EXPECT_EQ(refused.Message(), "herdr-app: close not confirmed");
  EXPECT_FALSE(windowDo(ctx, "tab.focus", Value::MakeObject()));
  auto reqs = fm.Requests();
  int asked = 0;
  for (auto& r : reqs)
    if (r.find("nadro-hook.asked") != std::string::npos && r.find("doc.set") != std::string::npos) asked++;
  // Both actions count, the refused one too, since the mark is made before the window is called.
  EXPECT_EQ(asked, 2);
}

TEST(WindowCall, Unavailable) {
  // windowSocket is shared by the whole program, so the old value is put back at the end for other
  // tests.
  auto saved = windowSocket;
  windowSocket = [] { return std::string(); };
  EXPECT_EQ(windowCall(base::Context(), Value::MakeObject()).error().Message(),
            "mux: multiplexer unavailable: Herdr window socket unresolved");
  windowSocket = [] { return std::string("/nonexistent/herdr-app.sock"); };
  auto r = windowCall(base::Context(), Value::MakeObject());
  EXPECT_TRUE(base::Is(r.error(), ErrMultiplexerUnavailable));
  // Compares only the start, because the rest is the system's own error text.
  EXPECT_EQ(r.error().Message().rfind("mux: multiplexer unavailable: Herdr is not open: ", 0), 0u);
  windowSocket = saved;
}

}  // namespace
}  // namespace hook::mux::hc
