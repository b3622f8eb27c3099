#include "internal/screens/chat/chat.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/transcriptui/testvalues_test.h"
#include "testing/heap.h"

namespace nadro::chat {
namespace {

using namespace nadro::transcriptui::testvalues;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }
// A prompt, the reply as row a1, then 118 short prompts and replies.
RowList AfterAPrompt(const std::string& reply) {
  Rows rows{UserRow("u0", "prompt"), AgentRow("a1", reply)};
  for (int i = 2; i < 120; i++)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i))
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
  return List(std::move(rows));
}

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

// ---- memory of rows out of view ----

// The chat in a window, its background work on a runner whose results the
// test runs.
struct shownChat {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  base::Runner tasks{base::BackgroundPool(), [this](std::function<void()> f) {
                       std::lock_guard l(mu);
                       q.push_back(std::move(f));
                       return true;
                     }};
  // The window's runner finishes what the chat leaves it (the trim) before
  // it closes, as in a window that stays.
  struct finish {
    base::Runner& r;
    ~finish() { r.Wait(); }
  } finishing{tasks};
  // The chat goes after its window, as from a window that stays.
  std::unique_ptr<Chat> chat;
  kit::Win w{500, 400};

  explicit shownChat(RowList rows) {
    Options o;
    o.Update = [this](std::function<void()> f) {
      std::lock_guard l(mu);
      q.push_back(std::move(f));
    };
    o.Runner = &tasks;
    chat = Chat::New(std::move(o));
    chat->EnableSelection(nullptr);
    w.view = [this](ruvo::ui::Context& c) { chat->View(c); };
    chat->SetMessages(std::move(rows));
    w.settle();
  }
  // Runs what the background handed back, and frames, until no parse is on
  // its way (30 s at most).
  void land() {
    for (int i = 0; i < 3000; i++) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard l(mu);
        now.swap(q);
      }
      for (auto& f : now) f();
      for (int k = 0; k < 3; k++) w.t->Frame();
      w.settle();
      if (chat->DocsParsing() == 0 && now.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "a parse never landed";
  }
  void show(int row) {
    chat->scrollListTo(row);
    w.settle();
    land();
  }
  // The layouts the selection keeps of the row's units.
  size_t laidUnits(const std::string& row) const {
    size_t n = 0;
    for (const auto& [part, key] : chat->Selecting()->laid) {
      if (part.rfind(row + "|", 0) == 0) n++;
    }
    return n;
  }
};

// A long reply's row scrolled far out of view lets go of its parse and of
// its units' layouts (the pieces of its long paragraph and code block, with
// their text); the reply's text and its selectable text stay. Scrolled
// back, it is parsed again in the background and drawn as before, its
// selectable text the same one.
TEST(ChatMemory, ALongReplyFarAwayLetsGoOfItsParse) {
  i18n::SetLanguagePref("en");
  std::string para;
  while (para.size() < 200 * 1024) para += "alpha **beta** `gamma` zeta epsilon ";
  std::string code = "```\n";
  while (code.size() < 120 * 1024) code += "let value = compute(1, \"zeta\");\n";
  code += "```";
  const std::string reply = "Opening words.\n\n" + para + "\n\n" + code + "\n\nClosing words.";
  RowList all = AfterAPrompt(reply);
  shownChat s(all);
  s.show(1);
  const ruvo::ui::RGBAImage before = s.w.host().image();
  ASSERT_GT(s.laidUnits("a1"), 0u);
  const auto [row, found] = s.chat->Selecting()->doc.Index("a1");
  ASSERT_TRUE(found);
  const rowTextPtr text = s.chat->rowText(s.chat->Items()[size_t(row)]);
  ASSERT_GT(text->rt.Runes, int(reply.size() / 2));
  const size_t heapShown = testkit::LiveHeapBytes();

  s.chat->ScrollToEnd();
  s.land();
  EXPECT_EQ(s.laidUnits("a1"), 0u) << "the units' layouts went";
  const size_t heapAway = testkit::LiveHeapBytes();
  EXPECT_GT(heapShown, heapAway + 2 * reply.size()) << "the parse and the pieces' text went";
  EXPECT_EQ(s.chat->rowText(s.chat->Items()[size_t(row)]), text) << "the selectable text stays";

  s.chat->scrollListTo(1);
  s.w.settle();
  EXPECT_EQ(s.chat->DocsParsing(), 1u) << "parsed again in the background";
  s.land();
  EXPECT_GT(s.laidUnits("a1"), 0u);
  const ruvo::ui::RGBAImage after = s.w.host().image();
  EXPECT_TRUE(after.Pix == before.Pix) << "drawn as before";
  EXPECT_EQ(s.chat->rowText(s.chat->Items()[size_t(row)]), text) << "the same selectable text";
  // Within reach it is kept.
  s.show(30);
  s.chat->scrollListTo(1);
  s.w.settle();
  EXPECT_EQ(s.chat->DocsParsing(), 0u) << "kept while 29 rows away";
}

// A long reply's row that the view reaches from below, its end showing at
// the top of the list over the rows after it, grows as its parse lands: the
// first one, the one after it was let go far away, and the one made anew
// back from another session's rows. It grows upwards, the rows below
// staying where they are, and its end shows over them.
TEST(ChatMemory, ALongReplyReachedFromBelowGrowsUpwards) {
  i18n::SetLanguagePref("en");
  std::string reply = "Opening words.";
  for (int i = 0; i < 8; i++) {
    reply += "\n\n";
    while (reply.size() < size_t(i + 1) * 48 * 1024) reply += "alpha beta gamma zeta epsilon ";
  }
  reply += "\n\nClosing words.";
  RowList all = AfterAPrompt(reply);
  shownChat s(all);
  s.chat->SetScrollKey("A");
  s.w.settle();
  auto box = [&](const std::string& key) {
    auto it = s.chat->Tops().find(key);
    return it == s.chat->Tops().end() ? std::optional<ruvo::ui::Rect>() : it->second;
  };
  // A few rows below the reply at the top, then the wheel up, a notch at a
  // time, until the reply's end shows above them, its parse on its way.
  auto reach = [&] {
    s.chat->scrollListTo(6);
    s.w.settle();
    for (int i = 0; i < 40 && (!box("u2") || box("u2")->Y < 100); i++) {
      ruvo::platform::SurfaceEvent e;
      e.Kind = ruvo::platform::SurfaceEventKind::Scroll;
      e.X = 250;
      e.Y = 200;
      e.DY = -40;
      e.Precise = true;
      s.w.send(e);
    }
  };
  // The parse lands; the reply's end stays over the row after it where
  // that row was.
  auto lands = [&](float next) {
    ASSERT_EQ(s.chat->DocsParsing(), 1u);
    s.land();
    ASSERT_TRUE(box("a1") && box("u2"));
    EXPECT_GT(box("a1")->H, 20 * s.w.host().h) << "the whole reply";
    EXPECT_NEAR(box("u2")->Y, next, 1) << "the rows below stay";
    EXPECT_NEAR(box("a1")->Y + box("a1")->H + 16, next, 1) << "the reply's end stays over them";
  };

  reach();
  ASSERT_TRUE(box("a1") && box("u2"));
  const ruvo::ui::Rect opening = *box("a1");
  const float next = box("u2")->Y;
  ASSERT_LT(opening.Y, s.chat->ListRect().Y) << "the reply's top is above the view";
  ASSERT_GT(next, s.chat->ListRect().Y + 60) << "its end shows";
  {
    SCOPED_TRACE("parsed first");
    lands(next);
  }
  if (::testing::Test::HasFailure()) return;

  s.chat->ScrollToEnd();
  s.land();
  reach();
  ASSERT_TRUE(box("u2"));
  {
    SCOPED_TRACE("parsed again");
    lands(box("u2")->Y);
  }
  if (::testing::Test::HasFailure()) return;

  const float was = box("u2")->Y;
  s.chat->SetScrollKey("B");
  s.chat->SetMessages(List({UserRow("b0", "other"), AgentRow("b1", "short")}));
  s.w.settle();
  s.land();
  s.chat->SetScrollKey("A");
  s.chat->SetMessages(all);
  s.w.settle();
  {
    SCOPED_TRACE("made anew");
    lands(was);
  }
}

double residentMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Many short rows leave their memory in the allocator's arenas once freed
// (small blocks, freed between live ones): a chat that showed many gives
// it back to the system when it goes.
TEST(ChatMemory, ManyRowsGiveBackTheirMemoryWhenTheChatGoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
#endif
  i18n::SetLanguagePref("en");
  auto transcript = [](int n) {
    Rows rows;
    std::string words;
    while (words.size() < 300) words += "alpha beta gamma delta epsilon ";
    for (int i = 0; i < n; i++)
      rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), words + std::to_string(i))
                           : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
    return List(std::move(rows));
  };
  // What any chat brings in once (fonts, the text system's caches) first.
  auto walk = [](shownChat& s, int n) {
    for (int i = 0; i < n; i += 10) {
      s.chat->scrollListTo(i);
      s.w.settle();
    }
  };
  {
    shownChat s(transcript(20));
    walk(s, 20);
  }
  base::BackgroundPool().Wait();
  malloc_trim(0);
  RowList rows = transcript(3000);
  const double before = residentMB();
  double shown = 0;
  {
    shownChat s(rows);
    walk(s, 3000);
    shown = residentMB() - before;
  }
  base::BackgroundPool().Wait();
  const double closed = residentMB() - before;
  EXPECT_GT(shown, 10.0) << "the rows took memory";
  // What stays is the live blocks of the text system's caches and the
  // pages they keep from being given back (some 3 MB and 5 MB here); left
  // to glibc, nearly all of it stayed.
  EXPECT_LT(closed, shown * 0.75) << "resident after the chat went, of " << shown << " MB grown";
}

}  // namespace
}  // namespace nadro::chat
