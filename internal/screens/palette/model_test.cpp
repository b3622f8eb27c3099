/*
 * Checks the palette's pure functions against small snapshots built by hand: entries from trees,
 * preview rows, list order, query matching and jump targets. The helpers build trees from short
 * ids, and most tests then compare the ordered entry keys, so a wrong order, a lost row and a
 * duplicate all show up as one failed comparison. Snapshots point at trees and host entries that
 * are locals or fixture members, so these must stay alive while Build or Jump reads them. The
 * largest test holds Find to a plain scoring loop written out beside it.
 */
#include "internal/screens/palette/model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nadro::screens::palette {
namespace {

using logic::WorkspaceChild;
using logic::WorkspaceGroup;
using logic::WorkspacePane;
using logic::WorkspaceTree;

// The defaults make a pane without an agent, which the tests expect in the "tab" section with the
// "term" view. Giving an agent but no title makes the untitled case.
WorkspacePane Pane(std::string id, std::string label, std::string agent = "", std::string session = "",
                   std::string title = "") {
  WorkspacePane p;
  p.ID = std::move(id);
  p.Label = std::move(label);
  p.Agent = std::move(agent);
  p.SessionID = std::move(session);
  p.Title = std::move(title);
  return p;
}

// Panes is assigned only when some are given, so a child built without them keeps the default of
// WorkspaceChild rather than an explicit empty list.
WorkspaceChild Child(std::string id, std::string label, std::string agent = "", std::string session = "",
                     std::string title = "", std::vector<WorkspacePane> panes = {}) {
  WorkspaceChild c;
  c.ID = std::move(id);
  c.Label = std::move(label);
  c.Agent = std::move(agent);
  c.SessionID = std::move(session);
  c.Title = std::move(title);
  if (!panes.empty()) c.Panes = std::move(panes);
  return c;
}

WorkspaceTree Tree(std::vector<WorkspaceGroup> groups, std::string kind = "tmux") {
  WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Groups = std::move(groups);
  return t;
}

WorkspaceGroup Group(std::string id, std::string label, std::vector<WorkspaceChild> children) {
  WorkspaceGroup g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.Children = std::move(children);
  return g;
}

// Comparing keys alone pins both the order and the number of the entries, while the other fields
// are checked one by one where they matter.
std::vector<std::string> Keys(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Key);
  return out;
}

// The result refers into es, so the vector must outlive it. A missing key records a failure and
// returns a shared empty entry, which lets the remaining checks run instead of reading past the
// list.
const Entry& ByKey(const std::vector<Entry>& es, std::string_view key) {
  for (const auto& e : es)
    if (e.Key == key) return e;
  ADD_FAILURE() << "no entry " << key;
  static Entry none;
  return none;
}

TEST(PaletteModel, TreeEntriesAndAgentNames) {
  WorkspaceTree tree = Tree({Group("w", "web", {
      Child("c1", "shell"),
      Child("c2", "code", "claude", "s2", ""),  // untitled agent
      Child("c3", "review", "codex", "s3", "Fix login"),
      Child("c4", "split", "", "", "", {Pane("p1", "left"), Pane("p2", "right", "claude", "s4", "")}),
  })});
  std::vector<Entry> es = buildTreeOnlyEntries(&tree, "New session");
  // A tab comes directly before its own panes, and a key joins the ids on the way down: group w,
  // child c4 and pane p1 give "w/c4/p1". No host stands in front, because the function is given a
  // bare tree.
  EXPECT_EQ(Keys(es), (std::vector<std::string>{"w/c1", "w/c2", "w/c3", "w/c4", "w/c4/p1", "w/c4/p2"}));
  struct Row {
    std::string key, section, depth, title, subtitle, labels, view;
    bool untitled;
  };
  // Where a tab's label goes depends on its title. The untitled c2 shows "web / code" beneath the
  // placeholder, while the titled c3 shows just "web" and its label "review" remains only as a
  // word for the matcher. A plain pane shows its tab, "split", and an untitled agent pane shows
  // the group too, "web / split".
  for (const Row& r : std::vector<Row>{
           {"w/c1", "tab", "tab", "shell", "web", "shell", "term", false},
           {"w/c2", "agent", "tab", "New session", "web / code", "code", "chat", true},
           {"w/c3", "agent", "tab", "Fix login", "web", "review", "chat", false},
           {"w/c4/p1", "tab", "pane", "left", "split", "split left", "term", false},
           {"w/c4/p2", "agent", "pane", "New session", "web / split", "split right", "chat", true},
       }) {
    const Entry& e = ByKey(es, r.key);
    EXPECT_EQ(e.Section, r.section) << r.key;
    EXPECT_EQ(e.Depth, r.depth) << r.key;
    EXPECT_EQ(e.Title, r.title) << r.key;
    EXPECT_EQ(e.Subtitle, r.subtitle) << r.key;
    EXPECT_EQ(e.Labels, r.labels) << r.key;
    EXPECT_EQ(e.View, r.view) << r.key;
    EXPECT_EQ(e.Untitled, r.untitled) << r.key;
  }

  // Named agents: the name shows, the workspace beneath; a real old title
  // stays findable, a placeholder does not. Names of another host do not apply.
  applyAgentNames(es, {{"box|s2", "Planner"}, {"box|s3", "Reviewer"}, {"other|s4", "Nope"}}, "box");
  struct Named {
    std::string key, title, subtitle, labels;
  };
  // Naming c2 also shortens its subtitle from "web / code" to "web", since the row no longer needs
  // the tab's label to tell it apart. Session s4 keeps its placeholder because its name is stored
  // for "other" while the names are applied for "box".
  for (const Named& r : std::vector<Named>{{"w/c2", "Planner", "web", "code"},
                                           {"w/c3", "Reviewer", "web", "review Fix login"},
                                           {"w/c4/p2", "New session", "web / split", "split right"}}) {
    const Entry& e = ByKey(es, r.key);
    EXPECT_EQ(e.Title, r.title) << r.key;
    EXPECT_EQ(e.Subtitle, r.subtitle) << r.key;
    EXPECT_EQ(e.Labels, r.labels) << r.key;
  }
  EXPECT_FALSE(ByKey(es, "w/c2").Untitled);
}

// Without a tree the list still holds the strip's tabs and the previews, in that order. The tab
// whose ID equals ActiveTab, here "|", is left out, so three tabs give two entries.
TEST(PaletteModel, NullTreeStillListsHostTabsAndSurfaces) {
  Input in;
  in.HostTabs = {{"|", "devbox", "", false}, {"alpha|tmux", "alpha", "tmux", false}, {"all", "All hosts", "", true}};
  in.ActiveTab = "|";
  live::HostServer srv;
  srv.ID = "1";
  srv.Name = "vite";
  srv.Port = 5173;
  srv.Cwd = "/src/app";
  in.Servers = {srv};
  in.LocalLabel = "devbox";
  List l = Build(in);
  EXPECT_EQ(Keys(l.Entries), (std::vector<std::string>{"hosttab:alpha|tmux", "hosttab:all",
                                                       R"(surface:srv:["","1"])"}));
  EXPECT_EQ(ByKey(l.Entries, "hosttab:all").Variant, "all");
  // The server has no SourceHost, so its subtitle starts with LocalLabel and its key carries an
  // empty first part. The key's tail is a JSON array of source host and ID, which keeps the two
  // apart whatever characters they hold.
  EXPECT_EQ(ByKey(l.Entries, R"(surface:srv:["","1"])").Subtitle, "devbox · /src/app");
  EXPECT_EQ(l.SectionAt(l.Entries, 0), "hosts");
  EXPECT_EQ(l.SectionAt(l.Entries, 2), "previews");
}

TEST(PaletteModel, SurfacesSkipStoppedVeskSimulatorsAndDuplicateForwards) {
  Input in;
  in.ActiveHost = "home";
  in.LocalLabel = "devbox";
  auto sim = [](std::string id, std::string kind, std::string state, int64_t port) {
    live::HostSimulator s;
    s.ID = std::move(id);
    s.Name = "sim-" + s.ID;
    s.DeviceName = "Phone 15";
    s.Runtime = "OS 17";
    s.Kind = std::move(kind);
    s.State = std::move(state);
    s.Port = port;
    s.UDID = "A B&C";
    s.HelperPorts = {port + 1};
    s.SourceHost = "mac";
    return s;
  };
  // Of the four simulators only b is dropped: it is of kind "vesk" with the state "Shutdown". An
  // empty state keeps c, and another kind keeps d although it is shut down too.
  in.Simulators = {sim("a", "vesk", "Booted", 9000), sim("b", "vesk", "Shutdown", 9010), sim("c", "vesk", "", 9020),
                   sim("d", "other", "Shutdown", 9030)};
  live::HostServer srv;
  srv.ID = "s";
  srv.Name = "api";
  srv.Port = 8080;
  srv.SourceHost = "mac";
  in.Servers = {srv};
  auto fwd = [](std::string host, int64_t port, std::string name) {
    live::gw::HostForward f;
    f.Host = std::move(host);
    f.Port = port;
    f.Name = std::move(name);
    return f;
  };
  // Three of the five forwards vanish: home:3000 names the active host, mac:8080 repeats the
  // server's host and port, and mac:9000 repeats simulator a. The last one has neither host nor
  // name, so it takes the SSHTunnel text as its title and leaves the subtitle empty.
  in.Forwards = {fwd("home", 3000, ""), fwd("mac", 8080, ""), fwd("mac", 9000, ""), fwd("db", 5432, "pg"),
                 fwd("", 7000, "")};
  std::vector<Entry> s = surfaces(in);
  EXPECT_EQ(Keys(s), (std::vector<std::string>{R"(surface:sim:["mac","a"])", R"(surface:sim:["mac","c"])",
                                               R"(surface:sim:["mac","d"])", R"(surface:srv:["mac","s"])",
                                               "surface:fwd:db:5432", "surface:fwd::7000"}));
  const Entry& booted = s[0];
  EXPECT_EQ(booted.Title, "Phone 15");
  EXPECT_EQ(booted.Subtitle, "mac · OS 17");
  // The UDID goes into the URL query-escaped, so "A B&C" becomes "A+B%26C"; a raw ampersand would
  // end the parameter early. Ports lists the simulator's own port first and then its helper ports,
  // here 9000 and 9001.
  EXPECT_EQ(booted.Embed, (Embed{"simulator", "Phone 15", "http://localhost:9000/?sim=A+B%26C"}));
  EXPECT_EQ(booted.Ports, (std::vector<int64_t>{9000, 9001}));
  const Entry& other = s[2];
  EXPECT_EQ(other.Title, "sim-d");
  // A simulator of another kind is titled by its Name instead of its DeviceName, and its embed
  // title adds the port. Its URL carries no sim parameter.
  EXPECT_EQ(other.Embed, (Embed{"simulator", "sim-d :9030", "http://localhost:9030"}));
  EXPECT_EQ(s[4].Title, "pg");
  EXPECT_EQ(s[4].Subtitle, "db");
  EXPECT_EQ(s[5].Title, "ssh tunnel");
  EXPECT_EQ(s[5].Subtitle, "");
  EXPECT_TRUE(s[5].Ports.empty());
}

// One group of eight plain tabs, keyed "g/c1" to "g/c8". Eight is more than the five recent
// places, so a full recent section still leaves tabs below it. The input points at the fixture's
// own tree, which therefore lives as long as the input does.
class PaletteList : public ::testing::Test {
 protected:
  PaletteList() {
    std::vector<WorkspaceChild> children;
    for (int i = 1; i <= 8; ++i) children.push_back(Child("c" + std::to_string(i), "tab" + std::to_string(i)));
    tree = Tree({Group("g", "proj", children)});
    in.Tree = &tree;
  }
  WorkspaceTree tree;
  Input in;
};

TEST_F(PaletteList, FiveRecentVisitsLeadAndTheSecondIsSelected) {
  struct Row {
    std::string name;
    std::vector<std::string> visits;
    std::vector<std::string> head;
    int recent, selection;
  };
  // Visits name a tab by its own id, "c3", not by its entry key "g/c3". In the last row "gone"
  // matches no entry and the second c2 is a repeat, so the five places go to c2, c4, c5, c6 and
  // c7; c8 falls back among the tabs and c1 comes next. The opening selection is row 1 there, but
  // row 0 when there are fewer than two recent entries.
  for (const Row& r : std::vector<Row>{
           {"no visits", {}, {"g/c1", "g/c2"}, 0, 0},
           {"one visit", {"c3"}, {"g/c3", "g/c1"}, 1, 0},
           {"unknown keys use up no place",
            {"c2", "gone", "c4", "c2", "c5", "c6", "c7", "c8"},
            {"g/c2", "g/c4", "g/c5", "g/c6", "g/c7", "g/c1"},
            5,
            1},
       }) {
    in.Visits = r.visits;
    List l = Build(in);
    std::vector<std::string> keys = Keys(l.Entries);
    // Only the head of the list is compared; the size check below makes sure that moving visited
    // entries to the front neither loses nor doubles one.
    keys.resize(r.head.size());
    EXPECT_EQ(keys, r.head) << r.name;
    EXPECT_EQ(l.RecentCount, r.recent) << r.name;
    EXPECT_EQ(l.DefaultSelection(""), r.selection) << r.name;
    EXPECT_EQ(l.DefaultSelection("tab"), 0) << r.name;
    EXPECT_EQ(l.Entries.size(), 8u) << r.name;
    if (l.RecentCount > 0) { EXPECT_EQ(l.SectionAt(l.Entries, 0), "recent"); }
    // The first row after the recent ones must start the next section. With no visits this is row
    // 0, so an empty recent section takes no row.
    EXPECT_EQ(l.SectionAt(l.Entries, size_t(l.RecentCount)), "tabs");
  }
}

TEST_F(PaletteList, MatchBlankNothingAndEqualScoresByVisit) {
  in.Visits = {"c7", "c3"};
  List l = Build(in);
  // A query of spaces counts as no query: the whole list comes back in its own order, with nothing
  // scored.
  EXPECT_EQ(l.Match("   "), l.Entries);
  EXPECT_TRUE(l.Match("zzzz").empty());
  // Equal scores: visited ones first in visit order, then list order.
  EXPECT_EQ(Keys(l.Match("tab")), (std::vector<std::string>{"g/c7", "g/c3", "g/c1", "g/c2", "g/c4", "g/c5", "g/c6",
                                                             "g/c8"}));
  EXPECT_EQ(Keys(l.Match("tab5")), (std::vector<std::string>{"g/c5"}));
}

// Matching a prepared list, narrowing from the last query's matches, gives
// the order of scoring each entry's texts afresh with FuzzyScore.
TEST(PaletteModel, FindAgreesWithScoringEachEntryAfresh) {
  std::vector<WorkspaceChild> children;
  const char* words[] = {"api", "Web", "build", "deployBuild", "auth", "db-cache", "Straße", "ÜBUNG"};
  for (int i = 0; i < 24; ++i) {
    // Eight words over 24 tabs repeat each word three times, which gives close scores that the
    // visit rank and the position must settle. Every third tab is an agent with a session and a
    // title of its own. The words mix upper and lower case, a hyphen and letters outside ASCII.
    const std::string w = words[i % 8];
    std::vector<WorkspacePane> panes = {Pane("p" + std::to_string(i), "pane " + w)};
    if (i % 3 == 0)
      children.push_back(Child("c" + std::to_string(i), w + "-" + std::to_string(i), "claude", "s" + std::to_string(i),
                               "Refactor the " + std::string(words[(i + 3) % 8]) + " handler", panes));
    else
      children.push_back(Child("c" + std::to_string(i), w + "-" + std::to_string(i), "", "", "", panes));
  }
  WorkspaceTree tree = Tree({Group("g1", "backend", children), Group("g2", "frontend", {Child("x", "builder")})});
  Input in;
  in.Tree = &tree;
  in.Visits = {"s9", "c4", "s3"};
  in.HostTabs = {{"t1", "build-box", "tmux", false}, {"t2", "web", "zellij", true}};
  live::HostServer srv;
  srv.ID = "s";
  srv.Name = "api";
  srv.Port = 8080;
  srv.SourceHost = "mac";
  in.Servers = {srv};
  List l = Build(in);
  // Each kind adds different texts for matching, so a list lacking one kind would leave its branch
  // untested while the comparisons still passed.
  for (Kind k : {KindNode, KindSurface, KindHostTab})
    ASSERT_TRUE(std::any_of(l.Entries.begin(), l.Entries.end(), [k](const Entry& e) { return e.Kind == k; })) << k;

  // The reference result: score every entry, keep the matches, put higher scores first, then the
  // earlier visit. An unvisited entry gets INT32_MAX and so sorts after any visited one of equal
  // score, and the stable sort leaves the remaining ties in list order. The texts gathered here
  // must be the ones Find scores for each kind, so a field added to one side needs adding to the
  // other.
  auto afresh = [&l](std::string_view q) {
    struct scored {
      double score;
      int rank;
      size_t pos;
    };
    std::vector<scored> kept;
    for (size_t i = 0; i < l.Entries.size(); ++i) {
      const Entry& e = l.Entries[i];
      std::vector<std::string> texts = {e.Title, e.Subtitle};
      if (e.Kind == KindSurface) texts.push_back(std::to_string(e.Port));
      if (e.Kind == KindNode) texts.insert(texts.end(), {e.Workspace, e.Labels, e.Agent});
      auto [ok, score] = logic::FuzzyScore(texts, q);
      auto r = l.ranks.find(VisitKey(e));
      if (ok) kept.push_back({score, r == l.ranks.end() ? INT32_MAX : r->second, i});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const scored& a, const scored& b) {
      return a.score != b.score ? a.score > b.score : a.rank < b.rank;
    });
    std::vector<size_t> out;
    for (const scored& s : kept) out.push_back(s.pos);
    return out;
  };

  // Each line is one typing session whose queries run on from one another. Going from "build h" to
  // "build ha" may reuse the last matches, but going back to "build" must bring back entries that
  // the longer query had dropped. Other steps add a second word, change to an unrelated word,
  // match nothing or only add spaces.
  const std::vector<std::vector<std::string>> typing = {
      {"b", "bu", "bui", "buil", "build", "build h", "build ha", "build h", "build", "bui"},
      {"a", "ap", "api", "api 8", "api 80", "api 8080"},
      {"d", "db", "db-", "db-c", "db-ca"},
      {"s", "st", "str", "straß", "straße", "ü", "üb", "übung"},
      {"re", "ref", "ref a", "ref au", "ref aut", "zz", "zzz"},
      {"c", "cl", "cla", "claude", "claude b", "claude", "cl"},
      {"ba", "back", "backend w", "backend we"},
      {"x", "  x  ", "x y", "x"},
  };
  l.Prepare();
  for (const auto& queries : typing) {
    // The first query of a session gets an empty Found. It must be taken as no earlier result, not
    // as one without matches, or nothing would ever be found.
    Found last;
    for (const std::string& q : queries) {
      const std::vector<size_t> want = afresh(q);
      last = l.Find(q, &last);
      EXPECT_EQ(last.Order, want) << q;
      // The two position lists hold the same entries, one best first and one ascending, so sorting
      // the expected order gives the other list.
      std::vector<size_t> all = want;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(last.all, all) << q;
      // An unprepared list finds the same.
      List bare = l;
      // Resetting the pointer affects this copy alone; l still holds its prepared texts for the
      // next query.
      bare.prepared.reset();
      EXPECT_EQ(bare.Find(q, nullptr).Order, want) << q;
    }
  }
  // Some typed queries matched, others did not: the table covers both.
  EXPECT_FALSE(afresh("build h").empty());
  EXPECT_TRUE(afresh("zzz").empty());
}

TEST(PaletteModel, AgentsRankByPinStatusAndRecencyOncePerSession) {
  auto agent = [](std::string id, std::string status, double changed, std::string session) {
    WorkspaceChild c = Child(id, id, "claude", std::move(session), "t-" + id);
    c.AgentStatus = std::move(status);
    c.StatusChangedAt = changed;
    return c;
  };
  // The pane carries session s1, which tab c1 already has, so one session would be listed twice.
  // The split tab itself has no agent and stays among the plain tabs.
  WorkspaceChild split = Child("c6", "c6", "", "", "", {Pane("p6", "pp", "claude", "s1", "dup pane")});
  WorkspaceTree tree = Tree({Group("g", "proj", {agent("c1", "working", 5, "s1"), agent("c2", "done", 1, "s2"),
                                                 agent("c3", "blocked", 0, "s3"), agent("c4", "idle", 9, "s4"),
                                                 agent("c5", "done", 3, "s5"), split, Child("c7", "plain")})});
  logic::AllHostsEntry member;
  member.Host = "box";
  member.Mux = "tmux";
  member.Tree = &tree;
  Input in;
  in.AllTab = true;
  in.AllEntries = {&member};
  in.ActiveHost = "box";
  in.ActiveMux = "tmux";
  // A pin names host and session, not the entry's key. It lifts c4 to the top although its idle
  // status would otherwise place it last among the agents.
  in.Pins = {"box|s4"};
  in.HostNames = {{"box", "Box"}};
  List l = Build(in);
  // Pinned first; then blocked, done (later change first), working, others;
  // the pane of session s1 after its tab is dropped.
  EXPECT_EQ(Keys(l.Entries), (std::vector<std::string>{"box|tmux|g/c4", "box|tmux|g/c3", "box|tmux|g/c5",
                                                       "box|tmux|g/c2", "box|tmux|g/c1", "box|tmux|g/c6",
                                                       "box|tmux|g/c7"}));
  EXPECT_TRUE(in.Pinned(l.Entries[0]));
  EXPECT_FALSE(in.Pinned(l.Entries[1]));
  EXPECT_EQ(l.Entries[0].Subtitle, "Box · proj");
  EXPECT_EQ(l.SectionAt(l.Entries, 0), "agents");
}

// Two hosts' trees in the All tab: the agents of both lead (equal in rank,
// in the trees' order), then every other entry in the trees' order; each
// entry carries its tree's host, and a named agent its name.
TEST(PaletteModel, AgentsOfEveryTreeLeadAndTheRestKeepTheTreesOrder) {
  // An agent is moved by itself, without its relatives: t2 leads while its plain pane p1 stays in
  // the tail between t1 and t3, and in the second tree pane q1 leads while its tab u1 stays
  // behind.
  WorkspaceTree one = Tree({Group("g", "web", {Child("t1", "shell"), Child("t2", "code", "claude", "s1", "A1", {Pane("p1", "logs")}),
                                               Child("t3", "db")})});
  WorkspaceTree two = Tree({Group("h", "api", {Child("u1", "build", "", "", "", {Pane("q1", "run", "claude", "s2", "")}),
                                               Child("u2", "ops")})});
  logic::AllHostsEntry a, b;
  a.Host = "one", a.Mux = "tmux", a.Tree = &one;
  b.Host = "two", b.Mux = "tmux", b.Tree = &two;
  Input in;
  in.AllTab = true;
  in.AllEntries = {&a, &b};
  in.ActiveHost = "one";
  in.ActiveMux = "tmux";
  in.Names = {{"two|s2", "Runner"}};
  List l = Build(in);
  EXPECT_EQ(Keys(l.Entries), (std::vector<std::string>{"one|tmux|g/t2", "two|tmux|h/u1/q1", "one|tmux|g/t1",
                                                       "one|tmux|g/t2/p1", "one|tmux|g/t3", "two|tmux|h/u1",
                                                       "two|tmux|h/u2"}));
  ASSERT_EQ(l.Entries.size(), 7u);
  EXPECT_EQ(l.Entries[1].Title, "Runner");
  EXPECT_EQ(l.Entries[1].Host, "two");
  EXPECT_EQ(l.Entries[2].Host, "one");
  EXPECT_EQ(l.SectionAt(l.Entries, 1), "agents");
}

TEST(PaletteModel, JumpTargets) {
  // The tab and its pane share session s1, so a jump to the tab has two ids under which a surface
  // may be remembered.
  WorkspaceTree home = Tree({Group("g", "proj", {Child("c1", "code", "claude", "s1", "T", {Pane("%1", "p", "claude", "s1")})})});
  WorkspaceTree remote = Tree({Group("r", "rproj", {Child("rc", "work", "codex", "rs", "R")})});
  logic::AllHostsEntry member;
  member.Host = "far";
  member.Mux = "tmux";
  member.Tree = &remote;
  JumpInput j;
  j.Tree = &home;
  j.AllEntries = {&member};
  j.ActiveHost = "";
  j.ActiveMux = "tmux";
  std::vector<std::vector<std::string>> asked;
  std::string surface;
  // Each call is logged as "host|mux" followed by the ids asked for. The answer is read from
  // surface at the time of the call, so assigning to it later changes what the next jump is told.
  j.RecallSurface = [&](const std::string& h, const std::string& m, const std::vector<std::string>& ids) {
    asked.push_back(ids);
    asked.back().insert(asked.back().begin(), h + "|" + m);
    return surface;
  };

  std::vector<Entry> own = buildTreeOnlyEntries(&home, "New session");
  Target t = Jump(j, own[0]);
  // With nothing remembered the entry's own view, "chat", is kept. The pane's id is asked for
  // before the tab's, so a surface remembered for the pane wins.
  EXPECT_EQ(t.Params, (std::map<std::string, std::string>{{"view", "chat"}, {"session", "s1"}, {"source", "claude"},
                                                          {"node", "c1"}}));
  EXPECT_FALSE(t.Foreign);
  ASSERT_TRUE(t.Focus);
  EXPECT_EQ(asked.back(), (std::vector<std::string>{"|tmux", "%1", "c1"}));  // the tab's pane of the session

  surface = "term";
  Input in;
  in.AllTab = true;
  in.AllEntries = {&member};
  in.ActiveHost = "far";
  in.ActiveMux = "other";
  in.Tree = &home;
  List l = Build(in);
  const Entry& far = ByKey(l.Entries, "far|tmux|r/rc");
  // The remembered "term" now overrides the view of an agent entry. The entry's host "far" differs
  // from the active empty host, which makes the target foreign, and the lookup is made under the
  // entry's own host and mux.
  t = Jump(j, far);
  EXPECT_TRUE(t.Foreign);
  EXPECT_EQ(t.Host, "far");
  EXPECT_EQ(t.Params.at("view"), "term");
  EXPECT_EQ(t.Params.at("node"), "rc");
  ASSERT_TRUE(t.Focus);
  EXPECT_EQ(asked.back(), (std::vector<std::string>{"far|tmux", "rc"}));

  // A file target carries just the path and the URL given with the jump. Its Params stay empty,
  // since there is no node to show.
  Entry file;
  file.Kind = KindFile;
  file.Path = "src/a.go";
  j.FileURL = "http://x";
  t = Jump(j, file);
  EXPECT_EQ(t.FilePath, "src/a.go");
  EXPECT_EQ(t.FileURL, "http://x");
  EXPECT_TRUE(t.Params.empty());
}

}  // namespace
}  // namespace nadro::screens::palette
