/*
 * Drives the chat's tool cards with hand-built transcripts and checks what they compute and draw.
 * The small builders at the top turn paths, commands and states into transcript rows. Plain tests
 * pass such data straight to the pure helpers, while the CardView tests hand rows to a Chat, draw
 * frames in a test window and read the result back from the window's access tree by label, role,
 * value and state. Clicks go through the same window, and file paths the chat asks to open are
 * collected by the fixture. Rows must be set before a frame is drawn, and nodes looked up after
 * it, since expectations describe the last settled frame.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

// The rows are frozen in a shared const list, so a test that wants to add rows changes its own
// vector and passes a new list, as OpenDefaults does.
RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

// Kinds repeat as add, del, context, and the number grows by one per line whatever the kind, so
// the highest number is firstNo + n - 1. Lines(2, 1, 98) is an add numbered 98 and a del numbered
// 99.
std::vector<tui::DiffLine> Lines(int n, size_t width, int firstNo = 1) {
  std::vector<tui::DiffLine> out;
  for (int i = 0; i < n; ++i) out.push_back({i % 3 == 0 ? "add" : i % 3 == 1 ? "del" : "context", std::string(width, 'x'), firstNo + i});
  return out;
}

// The expected gutters fit 20 plus 7 per digit of the highest line number, but at least 40: 250
// gives 20 + 21 = 41, 12345 gives 20 + 35 = 55, and 99 would give 34 and is raised to 40. Diffs
// without numbers, or without lines, get the same 40.
TEST(Cards, ChunkDiff) {
  struct Case {
    const char* name;
    std::vector<tui::DiffLine> lines;
    std::vector<int> ends;
    float gutter;
  };
  std::vector<tui::DiffLine> unnumbered = Lines(3, 2);
  for (auto& l : unnumbered) l.No.reset();
  // Numbers 99, 100 and none: the highest has three digits, which makes the gutter 41. The line
  // without a number must not disturb that.
  std::vector<tui::DiffLine> mixed = Lines(2, 2, 99);
  mixed.push_back({"add", "", std::nullopt});
  const Case cases[] = {
      {"100 lines a chunk", Lines(250, 2), {100, 200, 250}, 41},
      // 7 × (600 + 8) = 4,256 reaches 4,000; 6 × 608 does not.
      {"cost closes a chunk", Lines(15, 600), {7, 14, 15}, 40},
      {"five digits", Lines(2, 1, 12344), {2}, 55},
      {"two digits", Lines(2, 1, 98), {2}, 40},
      {"one line number among none", mixed, {3}, 41},
      {"no numbers", unnumbered, {3}, 40},
      {"empty", {}, {}, 40},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    diffChunks d = chunkDiff(tc.lines);
    EXPECT_EQ(d.ends, tc.ends);
    EXPECT_EQ(d.gutter, tc.gutter);
    // An assertion, because the loop below indexes costs by the positions of ends.
    ASSERT_EQ(d.costs.size(), d.ends.size());
    int from = 0;
    for (size_t i = 0; i < d.ends.size(); ++i) {
      int want = 0;
      // Recomputes the cost on its own: text bytes plus 8 per line, so an empty line still costs
      // 8. The mixed case gives 10 + 10 + 8 = 28, and the last chunk of the 600-byte case is a
      // single line costing 608.
      for (int k = from; k < d.ends[i]; ++k) want += int(tc.lines[size_t(k)].Text.size()) + 8;
      EXPECT_EQ(d.costs[i], want) << "chunk " << i;
      from = d.ends[i];
    }
  }
}

// An edit of path whose patch changes n lines (n/2 removed, the rest added)
// in two hunks (a hunk shows at most 24 lines).
transcript::TranscriptMessagePtr Edit(std::string id, std::string path, int n, std::string state = "completed") {
  // The first n/2 lines go to hunk 0 as removals, the others to hunk 1 as additions. Integer
  // division favours additions: n = 5 gives 2 removed and 3 added. Up to n = 48 neither hunk
  // passes 24 lines, so any cut seen in a group comes from the group's own limit.
  std::string hunks[2];
  for (int i = 0; i < n; ++i) {
    std::string& h = hunks[i < n / 2 ? 0 : 1];
    h += std::string(h.empty() ? "" : ",") + (i < n / 2 ? "\"-old\"" : "\"+new\"");
  }
  // The result argument stays empty here; the patch travels in the last argument, the call's
  // metadata. The path is pasted into the JSON as it is, so it must not hold quotes or backslashes
  // that need escaping.
  auto c = Call("Edit", R"({"file_path":")" + path + R"(","old_string":"o","new_string":"n"})", state, "",
                R"({"structuredPatch":[{"oldStart":1,"newStart":1,"lines":[)" + hunks[0] +
                    R"(]},{"oldStart":1,"newStart":1,"lines":[)" + hunks[1] + "]}]}");
  return ToolRow(std::move(id), std::move(c));
}

transcript::TranscriptMessagePtr Read(std::string id, std::string path) {
  return ToolRow(std::move(id), Call("Read", R"({"file_path":")" + path + R"("})"));
}

transcript::TranscriptMessagePtr Web(std::string id, std::string url) {
  return ToolRow(std::move(id), Call("WebFetch", R"({"url":")" + url + R"("})"));
}

// Both cmd and result are used as raw JSON text: a newline in cmd is written as an escaped
// backslash and n, and a string result must bring its own quotes, as in "\"built ok\"".
transcript::TranscriptMessagePtr Bash(std::string id, std::string cmd, std::string state, std::string result = "") {
  return ToolRow(std::move(id), Call("Bash", R"({"command":")" + cmd + R"("})", state, result));
}

// The subject comes from the latest call, and count is the number of calls. For files, more counts
// the other distinct paths: two reads of a.go and an edit of b.go give count 3 and more 1. For web
// calls it counts the other calls, so four fetches of two pages give more 3. Stats are added, then
// removed: edits of 3 and 5 lines sum to 2 + 3 and 1 + 2.
TEST(Cards, FileGroupSummary) {
  struct Case {
    const char* name;
    Rows rows;
    std::string kind, title;
    int count;
    std::string subject;
    int more;
    tui::DiffStat stats;
  };
  const Case cases[] = {
      {"reads and an edit on two files",
       {Read("r1", "/w/src/pkg/a.go"), Read("r2", "/w/src/pkg/a.go"), Edit("e1", "/w/src/pkg/b.go", 4)},
       "edit", "Read+Edit", 3, "…/pkg/b.go", 1, {2, 2}},
      {"edits summed", {Edit("e1", "/w/a", 3), Edit("e2", "/w/b", 5)}, "edit", "Edit", 2, "/w/b", 1, {5, 3}},
      {"web calls count themselves, not pages",
       {Web("w1", "https://a.x"), Web("w2", "https://a.x"), Web("w3", "https://b.x"), Web("w4", "https://a.x")},
       "web", "Web Fetch", 4, "https://a.x", 3, {}},
      {"reads of one file", {Read("r1", "a"), Read("r2", "a")}, "read", "Read", 2, "a", 0, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto chat = Chat::New({});
    chat->SetMessages(List(tc.rows));
    const auto& items = chat->Items();
    // The calls must fold into a single item first, as the summary is taken from that item's
    // group.
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].FileGroup());
    fileSummary s = chat->fileGroupSummary(items[0].FileGroup()->Calls);
    EXPECT_EQ(s.kind, tc.kind);
    EXPECT_EQ(s.title, tc.title);
    EXPECT_EQ(s.count, tc.count);
    EXPECT_EQ(s.subject, tc.subject);
    EXPECT_EQ(s.more, tc.more);
    EXPECT_EQ(s.stats, tc.stats);
  }
}

// A path comes back when the call names exactly one file. A patch touching two files and a shell
// command both give an empty string, even when the command text mentions a path.
TEST(Cards, ToolSourcePath) {
  struct Case {
    const char* name;
    transcript::TranscriptToolCall call;
    const char* want;
  };
  const Case cases[] = {
      {"read", Call("Read", R"({"file_path":"/w/a.go"})"), "/w/a.go"},
      {"edit", Call("Edit", R"({"file_path":"/w/b.go"})"), "/w/b.go"},
      {"patch of one file", Call("apply_patch", R"("*** Begin Patch\n*** Update File: /w/c.c\n-x\n+y\n*** End Patch")"),
       "/w/c.c"},
      {"patch of two files",
       Call("apply_patch", R"("*** Begin Patch\n*** Update File: /w/c.c\n-x\n+y\n*** Add File: n.c\n+z\n*** End Patch")"),
       ""},
      {"shell", Call("Bash", R"({"command":"cat /w/a.go"})"), ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(toolSourcePath(tc.call), tc.want) << tc.name;
}

struct CardView : ::testing::Test {
  Win w{700, 1400};
  std::unique_ptr<Chat> chat;
  std::vector<std::string> opened;

  // The language is fixed first because the tests look nodes up by their English labels. The
  // callback records into the fixture's own vector, so a click on an open button can be checked
  // without opening anything.
  void SetUp() override {
    i18n::SetLanguagePref("en");
    Options o;
    o.Still = true;
    o.OnOpenFile = [this](const std::string& p) { opened.push_back(p); };
    chat = Chat::New(std::move(o));
    chat->Cwd = "/w";
    w.view = [this](ui::Context& c) { chat->View(c); };
  }
  // Replaces the whole transcript, but Chat itself lives on, so open and closed choices made
  // earlier in a test can carry over to the next call.
  void show(Rows rows) {
    chat->SetMessages(List(std::move(rows)));
    w.t->Frame();
    w.settle();
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // Matches whole labels, not parts: "Right" does not count a node labelled "Right (Recommended)".
  // A node's value and description are ignored. Without an access tree the result is 0, the same
  // as for no match.
  int count(const std::string& label) {
    int n = 0;
    if (!w.host().access) return 0;
    for (const auto& node : w.host().access->Nodes) n += node.Label == label;
    return n;
  }
  bool has(const std::string& label) { return count(label) > 0; }
  // Labels of drawn texts (not the rows' names) that contain part.
  int containing(const std::string& part) {
    int n = 0;
    if (!w.host().access) return 0;
    // Row names are skipped by role, since they may repeat text that is also drawn inside the row
    // and would be counted twice. The cast relies on the platform's role values lying two below
    // those of ui; if either enum shifts, this filter must follow.
    for (const auto& node : w.host().access->Nodes)
      if (node.Role != ruvo::platform::AccessRole(uint8_t(ui::RoleListItem) - 2) &&
          node.Label.find(part) != std::string::npos)
        ++n;
    return n;
  }
};

TEST_F(CardView, FileGroupHeaderAndBody) {
  show({UserRow("u", "go"), Read("r1", "/w/src/pkg/a.go"), Read("r2", "/w/src/pkg/a.go"),
        Edit("e1", "/w/src/pkg/b.go", 30)});
  auto head = w.node(ui::RoleButton, "Read+Edit");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Value, "…/pkg/b.go +1");
  EXPECT_FALSE(head->States & ruvo::platform::AccessExpanded) << "closed until clicked";
  EXPECT_EQ(head->Description, "completed") << "the group's state";
  EXPECT_EQ(containing("lines"), 0) << "no body while closed";
  // Taken before the click, so that opening the group can be seen to raise it: the newly shown
  // text has to become searchable.
  const uint64_t gen = chat->FindGen();
  w.clickNode(ui::RoleButton, "Read+Edit");
  EXPECT_TRUE(w.node(ui::RoleButton, "Read+Edit")->States & ruvo::platform::AccessExpanded);
  EXPECT_GT(chat->FindGen(), gen) << "find searches again";
  EXPECT_TRUE(has("\u2026 +6 lines")) << "30 lines cut to 24";
  // This counts nodes, not lines. The several added lines left after the cut share one text, so
  // the answer is 1.
  EXPECT_EQ(containing("+ new"), 1) << "the cut diff is one chunk";
  EXPECT_TRUE(has("…/pkg/a.go"));
  EXPECT_TRUE(has("…/pkg/b.go"));
  // Each subgroup has a source path, so each can be opened.
  ASSERT_EQ(w.nodes(ui::RoleButton, "Open file").size(), 2u);
  // Two buttons match, and the click lands on the first, which belongs to a.go: subgroups follow
  // the order of the calls.
  w.clickNode(ui::RoleButton, "Open file");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("src/pkg/a.go")) << opened[0];
  w.clickNode(ui::RoleButton, "Read+Edit");
  EXPECT_FALSE(has("\u2026 +6 lines")) << "closed again";
}

TEST_F(CardView, GroupDiffOfExactlyTheLimit) {
  // The read is there to form a group of two calls; the limit applies to the edit's diff of 12
  // removed and 12 added lines.
  show({Read("r1", "/w/a"), Edit("e1", "/w/b", 24)});
  w.clickNode(ui::RoleButton, "Read+Edit");
  EXPECT_EQ(containing("lines"), 0) << "24 lines: all shown, no note";
  EXPECT_EQ(containing("+ new"), 1);
}

// A running call outranks a failed one, so the group is reported as running while work remains.
// The states sit on edits of different files, which still share one header.
TEST_F(CardView, GroupState) {
  struct Case {
    const char* name;
    std::vector<std::string> states;
    const char* shown;
  };
  const Case cases[] = {
      {"one running, one failed", {"running", "error"}, "running"},
      {"only failures", {"error", "error"}, "error"},
      {"all done", {"completed", "completed"}, "completed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rows rows;
    for (size_t i = 0; i < tc.states.size(); ++i)
      rows.push_back(Edit("e" + std::to_string(i), "/w/f" + std::to_string(i), 2, tc.states[i]));
    show(rows);
    auto head = w.node(ui::RoleButton, "Edit");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Description, tc.shown);
  }
}

TEST_F(CardView, ShellGroup) {
  show({Bash("b1", "make\\nmore", "completed", "\"built ok\""), Bash("b2", "make test", "running"),
        Bash("b3", "false", "error")});
  auto head = w.node(ui::RoleButton, "Shell");
  ASSERT_TRUE(head);
  // "false" is the text of the third command, not a boolean. The value follows the latest call,
  // while the description below it says running because of the second call, although the latest
  // has failed.
  EXPECT_EQ(head->Value, "false") << "the latest command";
  EXPECT_EQ(head->Description, "running") << "the header's state";
  // The header's state is a description and count reads labels, so 0 here and 1 after the click
  // both concern the call's row alone.
  EXPECT_EQ(count("running"), 0) << "closed";
  w.clickNode(ui::RoleButton, "Shell");
  EXPECT_EQ(count("running"), 1) << "the running call's row";
  EXPECT_TRUE(has("make")) << "the first line of a command";
  EXPECT_TRUE(has("built ok")) << "a finished call's result line";
  EXPECT_TRUE(has("failed"));
}

TEST_F(CardView, TodoCard) {
  auto todo = ToolRow(
      "t1", Call("TodoWrite",
                 R"({"todos":[{"content":"one","status":"completed"},{"content":"two","status":"completed"},)"
                 R"({"content":"three","status":"in_progress"},{"content":"four","status":"pending"},)"
                 R"({"content":"five","status":"pending"}]})"));
  show({UserRow("u", "go"), todo});
  ASSERT_TRUE(chat->Items().back().TaskGroup());
  // Completed items over the total: two are completed, and the one in progress does not count as
  // done.
  EXPECT_TRUE(has("2/5"));
  EXPECT_TRUE(has("Tasks"));
  for (const char* text : {"one", "two", "three", "four", "five"}) EXPECT_TRUE(has(text)) << text;
  show({UserRow("u", "go"), ToolRow("t2", Call("TodoWrite", R"({"todos":[]})"))});
  EXPECT_FALSE(has("Tasks")) << "an empty list draws nothing";
}

TEST_F(CardView, TaskNotification) {
  // Builds a notification whose title is the teammate's name, or TASK when there is none. An empty
  // result leaves the card without a body, hence without a button.
  auto note = [](std::string id, std::string result, std::optional<transcript::TranscriptTaskTeammate> mate,
                 std::string status = "completed") {
    auto n = std::make_shared<transcript::TranscriptTaskNotificationMessage>();
    n->ID = std::move(id);
    n->Status = std::move(status);
    n->Summary = "built the docs";
    n->Result = std::move(result);
    n->Teammate = std::move(mate);
    return n;
  };
  show({note("n1", "", std::nullopt), note("n2", "", transcript::TranscriptTaskTeammate{"ada", "teal"}),
        note("n3", "", transcript::TranscriptTaskTeammate{"bob", "red"}, "error")});
  EXPECT_TRUE(has("TASK"));
  EXPECT_FALSE(w.node(ui::RoleButton, "TASK")) << "no result: cannot be opened";
  EXPECT_EQ(count("lightning"), 2) << "no teammate, and a colour not in the table";
  EXPECT_EQ(count("dot"), 1) << "red is in the table";
  EXPECT_EQ(count("error"), 1);
  EXPECT_EQ(count("completed"), 2);
  show({note("n4", "all **fine**", transcript::TranscriptTaskTeammate{"ada", "teal"})});
  ASSERT_TRUE(w.node(ui::RoleButton, "ada"));
  EXPECT_EQ(containing("fine"), 0);
  w.clickNode(ui::RoleButton, "ada");
  EXPECT_GT(containing("fine"), 0) << "the result as Markdown";
}

TEST_F(CardView, LongDiffDrawsChunkByChunk) {
  // 600-byte lines close a chunk every 7 lines; each chunk is over the
  // frame's budget, so one more is drawn per frame.
  const auto lines = Lines(30, 600);
  // Kept outside the view so that it lasts from frame to frame; a memo made inside the lambda
  // would be empty on each build. The view refers to these locals, so it must not run after the
  // test body ends.
  std::optional<diffChunks> memo;
  int builds = 0;
  w.view = [&](ui::Context& c) {
    ++builds;
    chat->miniDiff(c, "k", lines, memo, 0);
  };
  // One text column per drawn chunk.
  auto drawn = [&] { return containing(std::string(600, 'x')); };
  for (int i = 0; i < 6; ++i) {
    frame();
    // Compared with the number of builds, not of loop turns, since settling may build the view
    // more than once. Thirty lines close at 7, 14, 21, 28 and 30, so the count stops growing at 5
    // chunks.
    EXPECT_EQ(drawn(), std::min(builds, 5)) << "after " << builds << " builds";
  }
  ASSERT_TRUE(memo);
  EXPECT_EQ(*memo, chunkDiff(lines)) << "chunked once, kept in the memo";
}

TEST(ToolCards, CapOutput) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    const char* name;
    std::string in, want;
  };
  // The cap is 4000 bytes, not characters, and the ellipsis line comes on top of it. After 3998
  // letters é fills bytes 3999 and 4000 and stays; after 3999 it would end at byte 4001, so it is
  // dropped whole.
  const Case cases[] = {
      {"short", "abc", "abc"},
      {"exactly the cap", std::string(4000, 'x'), std::string(4000, 'x')},
      {"one byte over", std::string(4001, 'x'), std::string(4000, 'x') + "\n…"},
      // The cap falls on the second byte of é: the cut moves before it.
      {"inside a character", std::string(3999, 'x') + e + "yy", std::string(3999, 'x') + "\n…"},
      {"a character ending at the cap", std::string(3998, 'x') + e + "yy", std::string(3998, 'x') + e + "\n…"},
  };
  for (const Case& tc : cases) EXPECT_EQ(capOutput(tc.in), tc.want) << tc.name;
}

TEST(ToolCards, SourceHostAndRecommendedMarker) {
  // A port stays part of the host. Text that yields no host, including a malformed address, comes
  // back unchanged, so a source still has something to show.
  for (auto [url, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://docs.example.org/a?b=1", "docs.example.org"},
           {"http://h.example:8080/x", "h.example:8080"},
           {"no host at all", "no host at all"},
           {"%zz://bad", "%zz://bad"},
           {"", ""}})
    EXPECT_EQ(sourceHost(url), host) << url;
  // The marker goes only from the end of a label, in this exact case, together with the blanks
  // before it. If nothing but blanks would remain, the label is kept whole so that an option never
  // loses its name.
  for (auto [label, want] : std::vector<std::pair<std::string, std::string>>{
           {"Fast (Recommended)", "Fast"},
           {"Fast\t(Recommended)", "Fast"},
           {"Fast(Recommended)", "Fast"},
           {"(Recommended)", "(Recommended)"},
           {"  (Recommended)", "  (Recommended)"},
           {"Fast (Recommended) later", "Fast (Recommended) later"},
           {"Fast (recommended)", "Fast (recommended)"}})
    EXPECT_EQ(withoutRecommended(label), want) << label;
}

// A call of a tool the presentation has no rule for: its result is the
// card's output.
transcript::TranscriptMessagePtr Custom(std::string id, std::string result, std::string state = "completed") {
  // The result is marshalled here, so callers pass plain text, unlike with Bash. An empty one is
  // passed as no result at all, not as an empty JSON string. The input's "value" becomes the
  // header's subject, by which tests find this card.
  auto c = Call("custom_tool", R"({"arg":"value"})", state, result.empty() ? "" : *base::json::Marshal(result));
  return ToolRow(std::move(id), std::move(c));
}

struct ToolCardView : CardView {
  // The header of the card whose subject is value.
  std::optional<ruvo::platform::AccessNode> head(const std::string& value) {
    for (const auto& n : w.nodes(ui::RoleButton))
      if (n.Value == value) return n;
    return std::nullopt;
  }
  // A missing header is recorded as a failure and then reads as closed, so expecting a closed card
  // cannot pass by accident when the card is absent.
  bool expanded(const std::string& value) {
    auto n = head(value);
    EXPECT_TRUE(n) << "no card header " << value;
    return n && (n->States & ruvo::platform::AccessExpanded);
  }
  // Clicks by position, just inside the header's left edge at half its height, because several
  // cards can share a label such as Edit and are told apart by their value. The assertion leaves
  // this helper, not the calling test.
  void toggle(const std::string& value) {
    auto n = head(value);
    ASSERT_TRUE(n) << "no card header " << value;
    w.click(float(n->Bounds.X + 20), float(n->Bounds.Y + n->Bounds.H / 2));
  }
};

TEST_F(ToolCardView, OpenDefaults) {
  // The agent rows between the edits keep them from folding into one file group, so each edit has
  // a card and header of its own.
  Rows rows{UserRow("u", "go"), Edit("e1", "/w/a", 2), AgentRow("x1", "and"), Edit("e2", "/w/b", 2),
            AgentRow("x2", "then"), Custom("c1", "plain output")};
  show(rows);
  EXPECT_FALSE(expanded("/w/a")) << "an older edit starts closed";
  EXPECT_TRUE(expanded("/w/b")) << "the newest edit starts open";
  EXPECT_FALSE(expanded("value")) << "other calls start closed";
  EXPECT_EQ(head("/w/a")->Description, "+1 \u22121") << "the diff counts";
  EXPECT_EQ(count("plain output"), 0);

  toggle("/w/a");
  EXPECT_TRUE(expanded("/w/a"));
  toggle("value");
  EXPECT_EQ(count("plain output"), 1) << "opened, the output shows";

  rows.push_back(AgentRow("x3", "more"));
  rows.push_back(Edit("e3", "/w/c", 2));
  // The same ids are shown again with a newer edit added. The first edit stays open because it was
  // toggled by hand; the second was open only as the newest and so closes when the third takes its
  // place.
  show(rows);
  EXPECT_TRUE(expanded("/w/a")) << "the user's choice is kept";
  EXPECT_FALSE(expanded("/w/b")) << "no longer the newest edit";
  EXPECT_TRUE(expanded("/w/c"));
  EXPECT_TRUE(expanded("value"));

  toggle("/w/c");
  EXPECT_FALSE(expanded("/w/c")) << "a click closes the newest edit";
}

TEST_F(ToolCardView, OutputIsCutOnACharacter) {
  const std::string e = "\xC3\xA9";
  // The two bytes of é straddle the cap, so the drawn text ends after 3999 letters, as in the
  // CapOutput cases, and none of the trailing y's may appear.
  show({UserRow("u", "go"), Custom("c1", std::string(3999, 'x') + e + std::string(50, 'y'))});
  toggle("value");
  EXPECT_EQ(count(std::string(3999, 'x') + "\n…"), 1);
  EXPECT_EQ(containing("y"), 0) << "nothing past the cut";
  show({UserRow("u", "go"), Custom("c1", std::string(4000, 'z'))});
  EXPECT_EQ(count(std::string(4000, 'z')), 1) << "exactly the cap is shown whole";
}

TEST_F(ToolCardView, ErrorSectionAlwaysAndNeverWithOutputOrSources) {
  // The row of twenty dashes separates the sources in the result text. A working call turns the
  // text into two links; a failed one shows its first line as the error instead.
  const std::string dashes(20, '-');
  const std::string sourcesText = "First page (https://a.example/x)\nsnippet one\n" + dashes +
                                  "\nSecond page (https://b.example/y)\nsnippet two";
  auto web = [&](std::string id, std::string state) {
    return ToolRow(std::move(id), Call("web__run", R"({"search_query":[{"q":"cats"}]})", state,
                                       *base::json::Marshal(sourcesText)));
  };
  // A null error or outputOpen means that none is expected. The rows have different ids, so a card
  // toggled in one case does not arrive open in the next.
  struct Case {
    const char* name;
    transcript::TranscriptMessagePtr row;
    const char* subject;
    const char* error;
    int linksOpen;
    const char* outputOpen;
  };
  const Case cases[] = {
      {"failed call with output", Custom("c1", "boom\nsecond line", "error"), "value", "boom", 0, nullptr},
      {"working call with output", Custom("c2", "fine\nsecond line"), "value", nullptr, 0, "fine\nsecond line"},
      {"failed web call", web("w1", "error"), "cats", "First page (https://a.example/x)", 0, nullptr},
      {"working web call", web("w2", "completed"), "cats", nullptr, 2, nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    show({UserRow("u", "go"), tc.row});
    ASSERT_TRUE(head(tc.subject));
    ASSERT_FALSE(expanded(tc.subject));
    EXPECT_EQ(tc.error ? count(tc.error) : 0, tc.error ? 1 : 0) << "the error shows while closed";
    // Links belong to the body, so a closed card has none, even for the web call that shows two
    // once open.
    EXPECT_EQ(w.nodes(ui::RoleLink).size(), 0u);
    toggle(tc.subject);
    ASSERT_TRUE(expanded(tc.subject));
    if (tc.error) {
      EXPECT_EQ(count(tc.error), 1) << "the error once, open too";
      EXPECT_EQ(containing("second line"), 0) << "no output beside the error";
    }
    EXPECT_EQ(w.nodes(ui::RoleLink).size(), size_t(tc.linksOpen));
    if (tc.outputOpen) {
      EXPECT_EQ(count(tc.outputOpen), 1);
    }
  }
}

TEST_F(ToolCardView, SubagentMessages) {
  auto task = [](std::string id, int n) {
    auto c = Call("Task", R"({"description":"dig"})", "completed");
    // The child ids are built from id, so it may be moved from only after this loop.
    for (int i = 1; i <= n; ++i) c.Children.push_back(AgentRow(id + "-" + std::to_string(i), "line " + std::to_string(i)));
    return ToolRow(std::move(id), std::move(c));
  };
  show({UserRow("u", "go"), task("t1", 9)});
  ASSERT_TRUE(head("dig"));
  EXPECT_EQ(head("dig")->Description, "9 msgs") << "the badge";
  EXPECT_EQ(containing("line "), 0) << "closed";
  toggle("dig");
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(count("line " + std::to_string(i)), i > 3 ? 1 : 0) << i;
  show({UserRow("u", "go"), task("t2", 1)});
  ASSERT_TRUE(head("dig"));
  EXPECT_EQ(head("dig")->Description, "1 msgs") << "one message counts the same way";
}

// Both calls have an empty result and so no body to show. The state pending is not one the header
// knows, and it is drawn like a running call.
TEST_F(ToolCardView, HeaderStates) {
  show({UserRow("u", "go"), Custom("c1", "", "pending"), AgentRow("x", "."), Custom("c2", "")});
  EXPECT_EQ(count("running"), 1) << "an unknown state spins";
  EXPECT_EQ(count("completed"), 1);
  EXPECT_EQ(w.nodes(ui::RoleButton).size(), 0u) << "nothing to open: no toggle";
}

TEST_F(ToolCardView, SourcesOpenOnlyWebAddresses) {
  const std::vector<transcript::WebRunSource> list{
      {"Web page", "https://a.example/x", "snippet"},
      {"Plain page", "http://b.example/y", ""},
      {"Local file", "file:///etc/hostname", ""},
      {"Script", "javascript:alert(1)", ""},
      {"Custom scheme", "vscode://open?x", ""},
  };
  w.view = [&](ui::Context& c) { chat->sources(c, list); };
  frame();
  ASSERT_EQ(w.nodes(ui::RoleLink).size(), list.size());
  // Every source is drawn as a link and clicked, but just the http and https addresses reach the
  // host. The file, javascript and vscode links do nothing when clicked.
  for (const auto& s : list) w.clickNode(ui::RoleLink, s.Title);
  EXPECT_EQ(w.host().opened, (std::vector<std::string>{"https://a.example/x", "http://b.example/y"}));
}

TEST_F(ToolCardView, QuestionRecords) {
  auto question = [](std::optional<int> recommended, std::vector<std::string> labels,
                     std::optional<std::string> answer) {
    tui::AnsweredQuestion q;
    q.Question = "Which way?";
    q.RecommendedIndex = recommended;
    for (std::string& l : labels) q.Options.push_back({std::move(l), "", "", ""});
    q.Answer = std::move(answer);
    return q;
  };
  struct Case {
    const char* name;
    tui::AnsweredQuestion q;
    std::vector<std::string> shown, hidden;
    int pills;
  };
  // Once answered, the record shows the answer in place of the options and drops the pill.
  // Otherwise the marker is stripped from the option at the recommended index alone: index 2 of
  // two options is out of range, so the label keeps its marker and no pill is drawn.
  const Case cases[] = {
      {"answered", question(0, {"Left", "Right"}, "Left, carefully"), {"Which way?", "Left, carefully", "answered"},
       {"Left", "Right"}, 0},
      {"recommended marker removed", question(1, {"Left", "Right (Recommended)"}, std::nullopt),
       {"Left", "Right"}, {"Right (Recommended)", "answered"}, 1},
      {"index outside the options", question(2, {"Left", "Right (Recommended)"}, std::nullopt),
       {"Left", "Right (Recommended)"}, {"Right"}, 0},
      {"only the marker", question(0, {"(Recommended)"}, std::nullopt), {"(Recommended)"}, {}, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    w.view = [&](ui::Context& c) { chat->questionRecord(c, "row", 0, tc.q); };
    frame();
    for (const std::string& s : tc.shown) EXPECT_EQ(count(s), 1) << s;
    for (const std::string& s : tc.hidden) EXPECT_EQ(count(s), 0) << s;
    // The match is on the whole label, so the pill is counted apart from an option still named
    // "(Recommended)".
    EXPECT_EQ(count("Recommended"), tc.pills);
  }
}

TEST_F(ToolCardView, FileEditSections) {
  auto bash = [](std::string id, int more) {
    auto file = [](std::string path, bool created) {
      return R"({"filePath":")" + path + "\"," + (created ? R"("created":true,)" : "") +
             R"("hunks":[{"oldStart":1,"newStart":1,"lines":["-a","+b"]}]})";
    };
    // The edits of a shell command come from its metadata: the listed files, plus moreFiles, the
    // number of files left out, which feeds the note with its singular or plural form. The created
    // flag decides between Created and Updated.
    std::string meta = R"({"bashEditDiff":{"moreFiles":)" + std::to_string(more) + R"(,"files":[)" +
                       file("/w/src/new.go", true) + "," + file("/w/src/old.go", false) + "]}}";
    return ToolRow(std::move(id), Call("Bash", R"({"command":"gen"})", "completed", "\"done\"", meta));
  };
  struct Case {
    int more;
    const char* note;
  };
  for (const Case tc : {Case{1, "+1 more file"}, Case{3, "+3 more files"}, Case{0, nullptr}}) {
    SCOPED_TRACE(tc.more);
    show({UserRow("u", "go"), bash("b" + std::to_string(tc.more), tc.more)});
    ASSERT_TRUE(expanded("gen")) << "the newest call with file edits starts open";
    EXPECT_EQ(count("Created"), 1);
    EXPECT_EQ(count("Updated"), 1);
    EXPECT_EQ(containing("more file"), tc.note ? 1 : 0);
    if (tc.note) {
      EXPECT_EQ(count(tc.note), 1);
    }
    // A shell call names no file in its header; each edited file has its own button.
    ASSERT_EQ(w.nodes(ui::RoleButton, "Open file").size(), 2u);
  }
  opened.clear();
  // The last case is still on screen; the first matching button belongs to the first file listed,
  // new.go.
  w.clickNode(ui::RoleButton, "Open file");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("src/new.go")) << opened[0];
}

TEST_F(ToolCardView, AsyncQuestionStateIcon) {
  const std::string input =
      R"({"questions":[{"question":"Q1?","options":[{"label":"A"}]},{"question":"Q2?","options":[{"label":"B"}]}]})";
  struct Case {
    const char* name;
    const char* meta;
    int ticks, answered;
  };
  const Case cases[] = {
      {"one answer missing", R"({"answers":{"Q1?":"A"}})", 0, 1},
      {"all answered", R"({"answers":{"Q1?":"A","Q2?":"B"}})", 1, 2},
  };
  // The call's own state is completed in both cases, yet the tick waits until every question has
  // an answer. Answers are matched by question text, so with just "Q1?" answered there is one
  // answered mark and no tick.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    show({UserRow("u", "go"),
          ToolRow(std::string("q") + tc.name, Call("request_user_input_async", input, "completed", "", tc.meta))});
    EXPECT_EQ(count("completed"), tc.ticks);
    EXPECT_EQ(count("answered"), tc.answered) << "questions start open";
  }
}

}  // namespace
}  // namespace nadro::chat
