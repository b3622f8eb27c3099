#include "internal/screens/chat/chat.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/i18n/i18n.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

using namespace nadro::transcriptui::testvalues;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

TranscriptMessagePtr Bash(std::string id, std::string state, int64_t rev) {
  return ToolRow(std::move(id), Call("Bash", R"({"command":"make"})", state,
                                     state == "running" ? "" : "\"built\"", "", rev));
}

std::string Kinds(const std::vector<tui::ChatListItem>& items) {
  std::string out;
  for (const auto& it : items) out += std::string(it.MessageKind()) + ":" + it.MessageID() + " ";
  return out;
}

TEST(Chat, SameListDerivesOnce) {
  auto c = Chat::New({});
  RowList rows = List({UserRow("u", "hi"), AgentRow("a", "hello")});
  c->SetMessages(rows);
  EXPECT_EQ(Kinds(c->Items()), "user-text:u agent-text:a ");
  c->SetMessages(rows);
  c->SetMessages(List(*rows));  // a new list of the same rows
  c->Items();
  EXPECT_EQ(c->Rebuilds(), 1);
  // Same length, starting elsewhere.
  c->SetMessages(List({AgentRow("a", "hello"), UserRow("u2", "again")}));
  EXPECT_EQ(Kinds(c->Items()), "agent-text:a user-text:u2 ");
  EXPECT_EQ(c->Rebuilds(), 2);
}

TEST(Chat, ChangeAtTheSameLengthUpdatesTheItem) {
  auto c = Chat::New({});
  TranscriptMessagePtr user = UserRow("u", "go");
  c->SetMessages(List({user, Bash("b", "running", 1)}));
  const auto& items = c->Items();
  ASSERT_EQ(items.size(), 2u);
  auto row = std::static_pointer_cast<const tui::TranscriptToolCallMessage>(items[1].Row());
  EXPECT_EQ(c->tool("b", row).view.Output, "");
  c->SetMessages(List({user, Bash("b", "completed", 2)}));
  const auto& after = c->Items();
  EXPECT_EQ(c->Rebuilds(), 2);
  row = std::static_pointer_cast<const tui::TranscriptToolCallMessage>(after[1].Row());
  EXPECT_EQ(row->Tool->State, "completed");
  EXPECT_EQ(c->tool("b", row).view.Output, "built");
}

TEST(Chat, Snapshot) {
  i18n::SetLanguagePref("en");
  auto c = Chat::New({});
  logic::TranscriptResult r;
  r.Status = std::string(logic::kTranscriptError);
  r.Error = "socket closed";
  r.HasMore = true;
  c->SetSnapshot(r);
  EXPECT_EQ(c->LoadError, "socket closed");
  EXPECT_TRUE(c->HasMore);
  r.HookOutdated = true;
  c->SetSnapshot(r);
  EXPECT_EQ(c->LoadError, "Update nadro-hook to use Chat View");
  r = {};
  r.Status = std::string(logic::kTranscriptConnecting);
  c->SetSnapshot(r);
  EXPECT_TRUE(c->Connecting);
  EXPECT_EQ(c->LoadError, "");
}

TEST(Chat, LoadOlder) {
  Rows older;
  for (int i = 0; i < 75; ++i) older.push_back(AgentRow("o" + std::to_string(i), "x"));
  int asked = 0, background = 0;
  Options o;
  o.Older = [&](int n) {
    asked = n;
    return std::pair<Rows, bool>{older, true};
  };
  auto c = Chat::New(o);
  c->SetMessages(List({UserRow("u", "now")}));
  EXPECT_EQ(c->LoadOlder(), 0);  // HasMore off
  c->HasMore = true;
  c->LoadingOlder = true;
  EXPECT_EQ(c->LoadOlder(), 0);
  c->LoadingOlder = false;
  EXPECT_EQ(c->LoadOlder(), 75);
  EXPECT_EQ(asked, 75);
  EXPECT_TRUE(c->HasMore);
  EXPECT_EQ(c->Items().size(), 76u);
  EXPECT_EQ(c->Items().front().MessageID(), "o0");

  Options bg;
  bg.LoadOlder = [&] { ++background; };
  auto d = Chat::New(bg);
  d->HasMore = true;
  EXPECT_EQ(d->LoadOlder(), 0);
  EXPECT_TRUE(d->LoadingOlder);
  EXPECT_EQ(d->LoadOlder(), 0);
  EXPECT_EQ(background, 1);
}

TEST(Chat, OutlineAnchorsAndLastEdit) {
  auto c = Chat::New({});
  c->SetMessages(List({UserRow("u1", "first line\nsecond"), AgentRow("a1", "reply"),
                       UserRow("u2", ""), ShellRow("s", "ls -la"),
                       ToolRow("e", Call("Edit", R"({"file_path":"x","old_string":"a","new_string":"b"})")),
                       AgentRow("am", "edited"), ToolRow("r", Call("Read", R"({"file_path":"y"})")), AgentRow("a2", "done")}));
  c->Items();
  std::vector<tocEntry> want = {{"u1", "first line", 0}, {"s", "ls -la", 3}};
  EXPECT_EQ(c->Prompts(), want);
  EXPECT_EQ(c->LastEdit(), 4);
  EXPECT_EQ(c->Anchors(), (std::unordered_set<std::string>{"a1"}));
  const int64_t rebuilds = c->Rebuilds();
  const uint64_t gen = c->FindGen();
  c->TurnDone = true;
  c->derive();
  EXPECT_EQ(c->Anchors(), (std::unordered_set<std::string>{"a1", "a2"}));
  EXPECT_EQ(c->Rebuilds(), rebuilds);
  EXPECT_EQ(c->FindGen(), gen);
  EXPECT_EQ(c->Prompts(), want);
}

TEST(Chat, Keys) {
  auto c = Chat::New({});
  c->SetMessages(List({UserRow("u", "hi")}));
  c->Items();
  EXPECT_EQ(c->key(0), "u");
  EXPECT_EQ(c->key(1), std::string("\0working", 8));
  c->InlineKey = "card";
  EXPECT_EQ(c->key(1), std::string("\0working", 8));
  c->Inline = [](ruvo::ui::Context&) {};
  EXPECT_EQ(c->key(1), std::string("\0inline:card", 12));
  EXPECT_EQ(c->key(2), std::string("\0working", 8));
  c->InlineKey.clear();
  EXPECT_EQ(c->key(1), std::string("\0working", 8));
}

TEST(Chat, PendingQuestionAndEchoes) {
  auto c = Chat::New({});
  auto ask = Call("AskUserQuestion", R"({"question":"Q"})", "running");
  ask.ToolUseID = "tu-9";
  c->SetMessages(List({UserRow("e", "!ls", true), ShellRow("s", "ls"), ToolRow("q", ask)}));
  EXPECT_EQ(Kinds(c->Items()), "user-text:s tool-call:q ");
  c->SetPendingQuestion(tui::PendingQuestion{"tu-9"});
  EXPECT_EQ(Kinds(c->Items()), "user-text:s ");
  c->SetPendingQuestion(tui::PendingQuestion{"tu-9"});
  c->Items();
  EXPECT_EQ(c->Rebuilds(), 2);
  c->SetPendingQuestion(std::nullopt);
  EXPECT_EQ(Kinds(c->Items()), "user-text:s tool-call:q ");
}

TEST(Chat, MemosKeptUntilRevisionOrTextChanges) {
  auto c = Chat::New({});
  TranscriptMessagePtr base = Bash("b", "completed", 1);
  auto row = std::static_pointer_cast<const tui::TranscriptToolCallMessage>(base);
  c->SetMessages(List({base}));
  c->Items();
  const toolMemo* m = &c->tool("b", row);
  EXPECT_EQ(&c->tool("b", row), m);
  EXPECT_EQ(m->rev, 1);
  auto bumped = std::static_pointer_cast<const tui::TranscriptToolCallMessage>(Bash("b", "error", 2));
  const toolMemo& n = c->tool("b", bumped);
  EXPECT_EQ(n.rev, 2);
  EXPECT_TRUE(n.isErr);
  EXPECT_EQ(n.err, "built");

  const docMemo* d = &c->doc("b#0", "# Title");
  EXPECT_EQ(&c->doc("b#0", "# Title"), d);
  EXPECT_EQ(d->doc.Blocks.size(), 1u);
  EXPECT_EQ(d->costs, markdown::Costs(d->doc));
  const docMemo& e = c->doc("b#0", "two\n\nparas");
  EXPECT_EQ(e.doc.Blocks.size(), 2u);
  EXPECT_EQ(e.costs, markdown::Costs(e.doc));
  std::string longLine(200, 'x');
  EXPECT_EQ(c->preview("b", "**bold** text\nmore"), "bold text");
  EXPECT_EQ(c->preview("b", longLine).size(), 140u);
}

TEST(Chat, MemosOfRowsNoLongerShownAreDropped) {
  auto c = Chat::New({});
  for (int t = 0; t < 20; ++t) {
    Rows rows;
    for (int i = 0; i < 1000; ++i) {
      std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      if (i % 2)
        rows.push_back(AgentRow(id, "text"));
      else
        rows.push_back(ToolRow(id, Call("Edit", R"({"file_path":"f","old_string":"a"})")));
    }
    c->SetMessages(List(rows));
    c->Items();
    for (const TranscriptMessagePtr& r : rows) {
      if (auto tc = std::dynamic_pointer_cast<const tui::TranscriptToolCallMessage>(r))
        c->tool(tc->ID, tc);
      else
      {
        c->preview(r->MessageID(), "text");
        c->doc(r->MessageID() + "#0", "text");
      }
    }
  }
  // Each switch dropped the memos of the transcript before.
  EXPECT_EQ(c->ToolMemos(), 500u);
  EXPECT_EQ(c->PreviewMemos(), 500u);
  EXPECT_EQ(c->DocMemos(), 500u);
}

// Which memo keys a rebuild keeps: those whose row (the key alone or up to a
// "#", "." or "|") is displayed, is inside a displayed call, or is a member
// of a group.
TEST(Chat, MemosKeptForRowsShownOrInsideShownCalls) {
  auto task = Call("Task", R"({"description":"d"})");
  auto child = Call("Read", R"({"file_path":"c"})");
  child.Children.push_back(AgentRow("t/c1/g1", "deep"));
  task.Children.push_back(ToolRow("t/c1", child));
  auto patch = Call("apply_patch", "\"\"");
  patch.Input = jsonx::Value(std::string("*** Update File: a\n-x\n*** Add File: b\n+y"));
  const Rows shown = {AgentRow("a", "text"), ToolRow("t", task), ToolRow("p", patch)};
  struct Case {
    std::string key;
    bool kept;
  } cases[] = {
      {"a", true},          {"a#0", true},       {"a#x#y", true},
      {"t/c1#0", true},     {"t/c1/g1", true},   {"p", true},
      {"p:patch-file:1", true}, {"p:patch-file:2", false}, {"gone#0", false},
      {"gone", false},      {"a0", false},       {"#a", false},
      {"a.0.r1", true},     {"a|unit@3", true},  {"gone.0", false},
      {"gone|a", false},
  };
  for (const Case& c : cases) {
    auto ch = Chat::New({});
    Rows first = shown;
    first.push_back(AgentRow("gone", "old"));
    ch->SetMessages(List(first));
    ch->Items();
    ch->doc(c.key, "text");
    ch->preview(c.key, "text");
    ch->SetMessages(List(shown));
    ch->Items();
    EXPECT_EQ(ch->DocMemos(), c.kept ? 1u : 0u) << c.key;
    EXPECT_EQ(ch->PreviewMemos(), c.kept ? 1u : 0u) << c.key;
  }
}

TEST(Chat, TeammateColors) {
  EXPECT_EQ(TeammateColor("cyan"), "#06b6d4");
  EXPECT_EQ(TeammateColor("Cyan"), std::nullopt);
}

}  // namespace
}  // namespace nadro::chat
