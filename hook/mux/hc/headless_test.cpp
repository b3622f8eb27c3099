// Document edits and headless terminals against testing/fakemux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"
#include "testing/eventually.h"
#include "testing/fakemux/fakemux.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;
using testkit::FakeMux;

Value J(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}
std::string S(const Value& v) { return base::json::Marshal(v).value_or("!"); }

// The document as the fake holds it.
std::string Doc(FakeMux& fm) {
  Value p = Value::MakeObject();
  p.Set("name", Value::String("herdr-app"));
  auto r = Call(base::Context(), fm.SocketOf("default"), "doc.get", p);
  if (!r.ok()) return r.error().Message();
  auto v = base::json::Parse(*r);
  const Value* value = v.ok() ? v->Find("value") : nullptr;
  return value ? S(*value) : "?";
}

base::Error Put(FakeMux& fm, std::string_view doc) {
  Value want = J(doc);
  return editDocument(base::Context(), fm.SocketOf("default"), [&](Value& d) {
    d = want;
    return base::Error();
  });
}

int Count(const std::vector<std::string>& reqs, std::string_view needle) {
  int n = 0;
  for (auto& r : reqs)
    if (r.find(needle) != std::string::npos) n++;
  return n;
}

TEST(EditDocument, EmptyDocumentAndUnchanged) {
  FakeMux fm;
  std::string sock = fm.SocketOf("default");
  ASSERT_FALSE(editDocument(base::Context(), sock, [](Value& d) {
    EXPECT_EQ(S(d), "{}");
    docAppend(d, "spaces", J(R"({"id":"s1"})"));
    return base::Error();
  }));
  EXPECT_EQ(Doc(fm), R"({"spaces":[{"id":"s1"}]})");
  int sets = Count(fm.Requests(), "\"doc.set\"");
  ASSERT_FALSE(editDocument(base::Context(), sock, [](Value&) { return base::Wrap(errLayoutUnchanged, "nothing"); }));
  EXPECT_EQ(Count(fm.Requests(), "\"doc.set\""), sets);
  base::Error own = base::Error::New("own");
  EXPECT_EQ(editDocument(base::Context(), sock, [&](Value&) { return own; }), own);
}

TEST(EditDocument, ConflictsAreRetriedThreeTimes) {
  struct Case {
    int conflicts;
    int runs;
    bool ok;
  };
  const Case cases[] = {{0, 1, true}, {2, 3, true}, {3, 3, false}};
  for (const Case& c : cases) {
    FakeMux fm;
    ASSERT_FALSE(Put(fm, R"({"meta":{"keep":[1,2]},"spaces":[{"id":"s1","name":"old","zz":true,"tabs":[]}]})"));
    ASSERT_EQ(fm.Command("conflicts " + std::to_string(c.conflicts)), "ok");
    int runs = 0;
    Driver d;
    base::Error e;
    {
      // Count the edit's runs through the rename's document reads.
      size_t before = fm.Requests().size();
      e = d.renameHeadless(base::Context(), Location{"hc", "", "", "", ""}, "new", WorkspaceTarget{"s1", "", "", 0});
      auto reqs = fm.Requests();
      runs = Count(std::vector<std::string>(reqs.begin() + static_cast<ptrdiff_t>(before), reqs.end()), "\"doc.get\"");
    }
    EXPECT_EQ(runs, c.runs) << c.conflicts;
    EXPECT_EQ(e.ok(), c.ok) << e.Message();
    if (c.ok) {
      std::string other = c.conflicts ? R"(,"otherWriter":)" + std::to_string(c.conflicts) : "";
      EXPECT_EQ(Doc(fm), R"({"meta":{"keep":[1,2]},"spaces":[{"id":"s1","name":"new","zz":true,"tabs":[]}])" + other + "}");
    } else {
      const RPCError* re = base::As<RPCError>(e);
      ASSERT_NE(re, nullptr);
      EXPECT_EQ(re->Kind, "conflict");
      EXPECT_EQ(Doc(fm), R"({"meta":{"keep":[1,2]},"spaces":[{"id":"s1","name":"old","zz":true,"tabs":[]}],"otherWriter":3})");
    }
  }
}

TEST(EditDocument, VersionsAreUnsigned) {
  FakeMux fm;
  ASSERT_EQ(fm.Command("docversion 18446744073709551610"), "ok");
  ASSERT_FALSE(Put(fm, R"({"spaces":[]})"));
  ASSERT_FALSE(Put(fm, R"({"spaces":[{"id":"x"}]})"));
  EXPECT_EQ(Doc(fm), R"({"spaces":[{"id":"x"}]})");
  EXPECT_EQ(Count(fm.Requests(), R"("version":18446744073709551611)"), 1);
}

TEST(Headless, RenameAndMove) {
  FakeMux fm;
  Driver d;
  Location loc{"hc", "", "", "", ""};
  base::Context ctx;
  const char* four = R"({"spaces":[{"id":"s1","tabs":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}]},{"id":"s2","tabs":[]}]})";
  struct Case {
    int64_t index;
    std::string order;
  };
  const Case cases[] = {{3, "acbd"}, {9, "acdb"}, {1, "abcd"}, {0, "bacd"}, {4, "acdb"}};
  for (const Case& c : cases) {
    ASSERT_FALSE(Put(fm, four));
    ASSERT_FALSE(d.moveHeadless(ctx, loc, c.index, WorkspaceTarget{"", "b", "", 0}));
    auto doc = J(Doc(fm));
    std::string order;
    for (const Value& t : doc.Find("spaces")->array()[0].Find("tabs")->array()) order += docString(t, "id");
    EXPECT_EQ(order, c.order) << c.index;
  }
  ASSERT_FALSE(Put(fm, four));
  ASSERT_FALSE(d.moveHeadless(ctx, loc, 0, WorkspaceTarget{"s2", "", "", 0}));
  EXPECT_EQ(J(Doc(fm)).Find("spaces")->array()[0].Find("id")->string(), "s2");
  base::Error missing = d.moveHeadless(ctx, loc, 0, WorkspaceTarget{"s9", "", "", 0});
  EXPECT_TRUE(base::Is(missing, ErrPaneNotFound));
  EXPECT_EQ(missing.Message(), "mux: pane not found: Herdr has no s9");
  EXPECT_EQ(d.moveHeadless(ctx, loc, 0, WorkspaceTarget{"", "zz", "", 0}).Message(),
            "mux: pane not found: Herdr has no tab zz");

  ASSERT_FALSE(d.renameHeadless(ctx, loc, "tab C", WorkspaceTarget{"s2", "c", "", 0}));
  ASSERT_FALSE(d.renameHeadless(ctx, loc, "second", WorkspaceTarget{"s2", "", "", 0}));
  EXPECT_EQ(Doc(fm), R"({"spaces":[{"id":"s2","tabs":[],"name":"second"},{"id":"s1","tabs":[{"id":"a"},{"id":"b"},{"id":"c","name":"tab C"},{"id":"d"}]}]})");
  EXPECT_EQ(d.renameHeadless(ctx, loc, "x", WorkspaceTarget{}).Message(), "hc: nothing to rename");
  EXPECT_EQ(d.renameHeadless(ctx, loc, "x", WorkspaceTarget{"s9", "", "", 0}).Message(),
            "mux: pane not found: Herdr has no space s9");
}

TEST(QuoteWord, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"ls", "ls"},       {"./a-b_c/d.e", "./a-b_c/d.e"}, {"", "''"},          {"a b", "'a b'"},
      {"it's", "'it'\\''s'"}, {"\\", "\\\\"},            {"a\\b", "'a'\\\\'b'"}, {"'", "\\'"},
      {"$(x)", "'$(x)'"},  {"~", "'~'"},                  {"\xc3\xa9", "'\xc3\xa9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWord(c.in), c.want) << c.in;
  for (std::string bad : std::vector<std::string>{"a\rb", "\x1b", "\x03", std::string("a\0b", 3), "\x7f", "tab\there", "line\n"}) {
    auto r = commandLine({"echo", bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().Message().find("holds a control character"), std::string::npos);
  }
}

// Hostile words typed into each shell reach the program's argv unchanged and
// run nothing of their own.
TEST(Headless, CommandWordsReachTheProgramInEveryShell) {
  const std::vector<std::string> hostile = {
      "a b", "$(touch x1)", "`touch x2`", "it's", "back\\slash\\", "semi;touch x3", "", "*", "~", "-n",
      "a\"b", "$HOME", "!!", "%1", "{a,b}", "\xc3\xa9", "'", "\\", "\\'", "a'\\''b", "#c", "x&y", "(p)", "[z]",
      "$(touch x4)'", "'\\''", " lead", "trail "};
  for (std::string shell : std::vector<std::string>{"sh", "bash", "dash", "zsh", "fish"}) {
    std::string path = "/usr/bin/" + shell;
    if (::access(path.c_str(), X_OK) != 0) path = "/bin/" + shell;
    if (::access(path.c_str(), X_OK) != 0) {
      ADD_FAILURE() << shell << " is not installed (scripts/packages.txt lists it)";
      continue;
    }
    FakeMux fm;
    Driver d;
    fm.dir().WriteFile(".zshrc", "");
    std::string cwd = fm.dir().MakeDir("cwd").string();
    std::string marker = fm.dir().WriteFile("marker", "#!/bin/sh\nout=$1; shift\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n").string();
    ::chmod(marker.c_str(), 0755);
    ASSERT_EQ(fm.Command("shell " + path), "ok");
    std::string out = fm.dir().Path("argv.txt").string();
    std::vector<std::string> cmd = {marker, out};
    cmd.insert(cmd.end(), hostile.begin(), hostile.end());
    auto addr = d.startTerminal(base::Context(), Location{"hc", "", "", "", ""}, "sp1", "tb1", cwd, cmd);
    ASSERT_TRUE(addr.ok()) << addr.error().Message();
    std::string got;
    EXPECT_TRUE(testkit::Eventually([&] { return !(got = fm.dir().ReadFile("argv.txt").value_or("")).empty(); }));
    std::string want;
    for (auto& w : hostile) want += w + "\n--\n";
    EXPECT_EQ(got, want) << shell;
    for (const char* f : {"x1", "x2", "x3", "x4"}) EXPECT_NE(::access((cwd + "/" + f).c_str(), F_OK), 0) << shell << " " << f;
    auto rec = d.get(base::Context(), Location{"hc", "", "", *addr, ""});
    ASSERT_TRUE(rec.ok());
    auto reqs = fm.Requests();
    EXPECT_EQ(Count(reqs, R"("method":"terminal.run","params":{"keep":true,"labels":{"herdr.space":"sp1","herdr.tab":"tb1"},"cwd":)"), 1);

    // A control byte is refused before any terminal starts.
    auto bad = d.startTerminal(base::Context(), Location{"hc", "", "", "", ""}, "sp1", "tb1", cwd, {"echo", "x\rtouch x5"});
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(Count(fm.Requests(), "terminal.run"), 1);
  }
}

}  // namespace
}  // namespace hook::mux::hc

namespace hook::mux::hc {
namespace {

TEST(Successor, Table) {
  // Space a: tabs [t1 t2] [t3] [t4]; space b: [t5]; two id-less spaces' tabs
  // count as one space.
  const std::vector<docTabTerms> before = {
      {"a", {"t1", "t2"}}, {"a", {"t3"}}, {"a", {"t4"}}, {"b", {"t5"}}, {"", {"t6"}}, {"", {"t7"}}};
  struct Case {
    std::set<std::string> kept;
    std::string gone, want;
  };
  const Case cases[] = {
      {{"t2", "t3", "t4", "t5"}, "t1", "t2"},
      {{"t1", "t2", "t4", "t5"}, "t3", "t4"},
      {{"t1", "t2", "t3", "t5"}, "t4", "t3"},
      {{"t5", "t6"}, "t3", "t5"},
      {{"t7"}, "t6", "t7"},
      {{"t1"}, "t9", ""},
      {{}, "t1", ""},
      {{"t6", "t7"}, "t1", "t6"},
  };
  for (const Case& c : cases) EXPECT_EQ(successor(before, c.kept, c.gone), c.want) << c.gone;
}

TEST(Selection, ReadAndWrite) {
  FakeMux fm;
  base::Context ctx;
  std::string sock = fm.SocketOf("default");
  EXPECT_FALSE(readSelection(ctx, sock).second);
  for (const char* v : {"null", R"({"terminal":""})", R"({"other":1})", R"("t1")"}) {
    ASSERT_FALSE(writeDoc(ctx, sock, "nadro-hook.selection", J(v)));
    EXPECT_FALSE(readSelection(ctx, sock).second) << v;
  }
  ASSERT_FALSE(writeDoc(ctx, sock, "nadro-hook.selection", J(R"({"terminal":"t4"})")));
  EXPECT_EQ(readSelection(ctx, sock), std::make_pair(std::string("t4"), true));
  ASSERT_EQ(fm.Command("conflicts 2"), "ok");
  EXPECT_FALSE(writeDoc(ctx, sock, "nadro-hook.selection", J(R"({"terminal":"t5"})")));
  ASSERT_EQ(fm.Command("conflicts 3"), "ok");
  base::Error third = writeDoc(ctx, sock, "nadro-hook.selection", J(R"({"terminal":"t6"})"));
  ASSERT_NE(base::As<RPCError>(third), nullptr);
  EXPECT_EQ(base::As<RPCError>(third)->Kind, "conflict");
}

std::string Tab(const std::string& id, std::vector<std::string> terms) {
  std::string kids;
  for (auto& t : terms) kids += std::string(kids.empty() ? "" : ",") + R"({"id":"pd)" + t + R"(","type":"block","content":{"terminal":")" + t + "\"}}";
  return R"({"id":")" + id + R"(","name":"","root":{"id":")" + id + R"(","type":"row","children":[)" + kids + "]}}";
}

TEST(Headless, CloseRepairsTheSelectionThenKills) {
  const std::string doc = R"({"spaces":[{"id":"a","x":1,"tabs":[)" + Tab("A", {"t1", "t2"}) + "," + Tab("B", {"t3"}) + "," +
                          Tab("C", {"t4"}) + R"(]},{"id":"b","tabs":[)" + Tab("D", {"t5"}) + "]}]}";
  struct Case {
    WorkspaceTarget target;
    std::string selected;
    std::string wantSelected;
    std::vector<std::string> killed;
    std::string tabsLeft;  // tab ids in document order
  };
  const Case cases[] = {
      {{"", "", "t1", 0}, "t1", "t2", {"t1"}, "ABCD"},
      {{"", "B", "", 0}, "t3", "t4", {"t3"}, "ACD"},
      {{"", "", "t4", 0}, "t4", "t3", {"t4"}, "ABD"},
      {{"a", "", "", 0}, "t2", "t5", {"t1", "t2", "t3", "t4"}, "D"},
      {{"", "D", "", 0}, "t1", "t1", {"t5"}, "ABC"},
  };
  for (const Case& c : cases) {
    FakeMux fm;
    Driver d;
    base::Context ctx;
    for (const char* t : {"t1", "t2", "t3", "t4", "t5"}) ASSERT_EQ(fm.Command(std::string("spawn ") + t + " / sleep 60"), "ok");
    ASSERT_FALSE(Put(fm, doc));
    ASSERT_FALSE(writeDoc(ctx, fm.SocketOf("default"), "nadro-hook.selection", J(R"({"terminal":")" + c.selected + "\"}")));
    Location loc{"hc", "", "", "", ""};
    ASSERT_FALSE(d.closeHeadless(ctx, loc, c.target));
    EXPECT_EQ(readSelection(ctx, fm.SocketOf("default")).first, c.wantSelected);
    std::string tabs;
    auto now = J(Doc(fm));
    for (const Value& sp : now.Find("spaces")->array())
      for (const Value& tab : sp.Find("tabs")->array()) tabs += docString(tab, "id");
    EXPECT_EQ(tabs, c.tabsLeft);
    if (c.target.Group.empty()) { EXPECT_EQ(now.Find("spaces")->array()[0].Find("x") != nullptr, c.tabsLeft.find('A') != std::string::npos); }
    auto reqs = fm.Requests();
    std::vector<std::string> killed;
    size_t lastSet = 0;
    for (size_t i = 0; i < reqs.size(); i++) {
      if (reqs[i].find("\"doc.set\"") != std::string::npos) lastSet = i;
      auto v = base::json::Parse(reqs[i]);
      if (v.ok() && v->Find("method") && v->Find("method")->string() == "terminal.kill") {
        killed.push_back(v->Find("params")->Find("terminal")->string());
        EXPECT_GT(i, lastSet);  // after every document write
      }
    }
    EXPECT_EQ(killed, c.killed);
  }
  FakeMux fm;
  Driver d;
  ASSERT_FALSE(Put(fm, doc));
  Location loc{"hc", "", "", "", ""};
  EXPECT_EQ(d.closeHeadless(base::Context(), loc, WorkspaceTarget{}).Message(), "hc: nothing to close");
  EXPECT_EQ(d.closeHeadless(base::Context(), loc, WorkspaceTarget{"", "", "t9", 0}).Message(),
            "mux: pane not found: no Herdr pane shows t9");
  EXPECT_EQ(d.closeHeadless(base::Context(), loc, WorkspaceTarget{"zz", "", "", 0}).Message(),
            "mux: pane not found: Herdr has no space zz");
  EXPECT_EQ(Count(fm.Requests(), "terminal.kill"), 0);
}

}  // namespace
}  // namespace hook::mux::hc

namespace hook::mux::hc {
namespace {

// Two writers and the fake's own edit the document at once: no update is
// lost, every failure is a third conflict, and members nobody here knows
// survive.
TEST(EditDocument, ConcurrentWritersLoseNothing) {
  FakeMux fm;
  ASSERT_FALSE(Put(fm, R"({"meta":"kept","spaces":[]})"));
  ASSERT_EQ(fm.Command("conflicts 3"), "ok");
  std::atomic<int> ok{0};
  auto writer = [&](std::string who) {
    for (int i = 0; i < 15; i++) {
      base::Error e = editDocument(base::Context(), fm.SocketOf("default"), [&](Value& d) {
        docAppend(d, "spaces", Value::String(who + std::to_string(i)));
        return base::Error();
      });
      if (!e) {
        ok++;
        continue;
      }
      const RPCError* re = base::As<RPCError>(e);
      EXPECT_TRUE(re && re->Kind == "conflict") << e.Message();
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  Value doc = J(Doc(fm));
  EXPECT_EQ(docString(doc, "meta"), "kept");
  EXPECT_NE(doc.Find("otherWriter"), nullptr);
  EXPECT_EQ(static_cast<int>(doc.Find("spaces")->array().size()), ok.load());
  EXPECT_GT(ok.load(), 0);
}

}  // namespace
}  // namespace hook::mux::hc
