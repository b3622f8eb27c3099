/*
 * Builds small transcripts with the testvalues helpers and compares what the grouping, splitting,
 * label and echo code returns with results worked out by hand. Show flattens a list of items into
 * one string, so an expected grouping can be written as row ids and kind(id:members). Patch rows
 * are made first and then given their text through the shared pointer, so the text needs no JSON
 * escaping. The cache tests depend on object identity: a new row object under an old id counts as
 * a different row.
 */
#include "internal/transcriptui/group.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using namespace testvalues;

// An empty path gives an input without file_path, so the row gets no run key. The path goes into
// the JSON unescaped and must hold no quotes or backslashes.
TranscriptMessagePtr Read(std::string id, std::string path = "f") {
  return ToolRow(id, Call("Read", path.empty() ? "{}" : "{\"file_path\":\"" + path + "\"}"));
}
// meta is the JSON of the result metadata, which decides whether the call changed files and so
// whether it can join a run.
TranscriptMessagePtr Bash(std::string id, std::string_view meta = "", int64_t rev = 1) {
  return ToolRow(id, Call("Bash", R"({"command":"ls"})", "completed", "", meta, rev));
}
// With the default revision, a lone row makes a group of revision 1009 + 1 = 1010.
TranscriptMessagePtr Todo(std::string id, std::string state = "completed", int64_t rev = 1) {
  return ToolRow(id, Call("TodoWrite", R"({"todos":[]})", state, "", "", rev));
}

// Items in short form: a row as its id, a group as kind(id: member ids).
std::string Show(const std::vector<ChatListItem>& items) {
  std::string out;
  for (const ChatListItem& it : items) {
    if (!out.empty()) out += ' ';
    if (it.Row()) {
      out += it.MessageID();
      continue;
    }
    out += std::string(it.MessageKind()) + "(" + it.MessageID() + ":";
    std::vector<ToolCallRow> calls;
    // At most one of these three pointers is set. A task group keeps no member list, so its newest
    // call, state and revision are shown instead.
    if (auto* g = it.FileGroup()) calls = g->Calls;
    if (auto* g = it.BashGroup()) calls = g->Calls;
    if (auto* g = it.TaskGroup()) out += g->Newest->ID + "," + g->State + "," + std::to_string(g->Rev);
    for (size_t i = 0; i < calls.size(); ++i) out += (i ? "," : "") + calls[i]->ID;
    out += ")";
  }
  return out;
}

TEST(Group, Runs) {
  // One empty image entry is enough, since runKeyFor only asks whether the list is empty. The call
  // has a path, so without the image it would join the reads around it.
  auto withImage = [] {
    auto c = Call("Read", R"({"file_path":"img"})");
    c.Images.push_back({});
    return ToolRow("img", c);
  };
  // The smallest metadata that changedFilesOnDisk accepts: a bashEditDiff object with a non-empty
  // files list.
  const std::string changed = R"({"bashEditDiff":{"files":[{"filePath":"x"}]}})";
  // The to-do revisions 3, 4 and 5 give 3·1009 + 12 = 3039, and the running call in the middle
  // outranks both the completed one before it and the error after it. The group still takes its id
  // from the first row and its newest call from the last.
  struct Case {
    std::string name;
    std::vector<TranscriptMessagePtr> rows;
    std::string want;
  } cases[] = {
      {"three reads", {Read("r1"), Read("r2", "g"), Read("r3")}, "tool-file-group(r1:r1,r2,r3)"},
      {"interrupted by a message", {Read("r1"), UserRow("u", "hi"), Read("r2")}, "r1 u r2"},
      {"read without a path stands alone", {Read("r1"), Read("r2", ""), Read("r3")}, "r1 r2 r3"},
      {"web fetches",
       {ToolRow("w1", Call("WebFetch", R"({"url":"a"})")), ToolRow("w2", Call("WebFetch", "{}"))},
       "tool-file-group(w1:w1,w2)"},
      {"single todo is a group", {Todo("t1")}, "tool-task-group(t1:t1,completed,1010)"},
      {"todo state and rev",
       {Todo("t1", "completed", 3), Todo("t2", "running", 4), Todo("t3", "error", 5)},
       "tool-task-group(t1:t3,running,3039)"},
      {"todo error", {Todo("t1", "completed", 3), Todo("t2", "error", 4)},
       "tool-task-group(t1:t2,error,2025)"},
      {"bash run", {Bash("b1"), Bash("b2")}, "tool-bash-group(b1:b1,b2)"},
      {"bash with changed files breaks the run", {Bash("b1"), Bash("b2", changed), Bash("b3")},
       "b1 b2 b3"},
      {"keys change", {Read("r1"), Read("r2"), Bash("b1"), Bash("b2"), Todo("t")},
       "tool-file-group(r1:r1,r2) tool-bash-group(b1:b1,b2) tool-task-group(t:t,completed,1010)"},
      {"images never grouped", {Read("r1"), withImage(), Read("r2")}, "r1 img r2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(GroupToolRuns(c.rows)), c.want) << c.name;
}

TEST(Group, RevisionWrapsAround) {
  std::vector<ToolCallRow> calls;
  // Two INT64_MAX add up to 2^64 − 2, which is −2 modulo 2^64, so the revisions contribute 3 in
  // all. Summed as signed numbers they would overflow, which is undefined behaviour.
  for (int64_t rev : {INT64_MAX, INT64_MAX, int64_t{5}}) {
    auto r = std::static_pointer_cast<const TranscriptToolCallMessage>(Todo("t", "completed", rev));
    calls.push_back(r);
  }
  // 3·1009 + 2·(2^63 − 1) + 5 modulo 2^64.
  EXPECT_EQ(ToolGroupRev(calls), uint64_t{3027} + uint64_t{5} - uint64_t{2});
}

TEST(Group, PatchSplitsPerFile) {
  const std::string patch =
      "*** Begin Patch\n*** Update File: a.c\n-x\n+y\n*** Add File: b.c\n+z\n*** End Patch\n";
  auto row = ToolRow("p", Call("apply_patch", "\"" + std::string() + "\""));
  std::static_pointer_cast<TranscriptToolCallMessage>(row)->Tool->Input = jsonx::Value(patch);
  // The patch has no run key, so it separates the two reads. Each is then a run of one and stays a
  // plain row.
  std::vector<ChatListItem> items = GroupToolRuns({Read("r1"), row, Read("r2")});
  ASSERT_EQ(Show(items), "r1 tool-file-group(p:p,p:patch-file:1) r2");
  const auto& calls = items[1].FileGroup()->Calls;
  // The line break before the next header is trimmed, and the begin and end lines are added anew.
  EXPECT_EQ(*calls[0]->Tool->Input.string_if(),
            "*** Begin Patch\n*** Update File: a.c\n-x\n+y\n*** End Patch");
  // The last segment carried the patch's own end marker; exactly one must remain after wrapping.
  EXPECT_EQ(*calls[1]->Tool->Input.string_if(),
            "*** Begin Patch\n*** Add File: b.c\n+z\n*** End Patch");
  // The original row is unchanged.
  EXPECT_EQ(*std::static_pointer_cast<TranscriptToolCallMessage>(row)->Tool->Input.string_if(), patch);
  // The copy names a single file, so it has a path, which the two-file patch itself would not.
  EXPECT_EQ(ToolCallFilePath(*calls[1]->Tool).first, "b.c");

  // Offsets are in bytes. "*** Update File: a" takes 18 and U+2028 takes 3, so the second header
  // is at 21. With nothing after the colon, the first line takes 17 bytes and its line feed one,
  // which puts the only valid header at 18.
  struct Case {
    std::string name, text;
    std::vector<size_t> want;
  } headers[] = {
      {"after U+2028", "*** Update File: a\xE2\x80\xA8*** Add File: b", {0, 21}},
      {"after CR", "x\r*** Delete File: d", {2}},
      {"blank after the colon is not a header", "*** Update File: \n*** Add File: b", {18}},
      {"an extra blank is a name", "*** Update File:  \n", {0}},
      {"not at a line start", "x *** Add File: b", {}},
  };
  for (const Case& c : headers) EXPECT_EQ(patchHeaderIndices(c.text), c.want) << c.name;
}

TEST(Group, PatchSplitsKeptPerRowObject) {
  auto make = [](std::string text) {
    auto row = ToolRow("p", Call("apply_patch", "\"\""));
    std::static_pointer_cast<TranscriptToolCallMessage>(row)->Tool->Input = jsonx::Value(std::move(text));
    return row;
  };
  auto first = make("*** Update File: a\n-x\n*** Add File: b\n+y");
  PatchSplits cache;
  auto a = GroupToolRuns({first}, &cache);
  // The rows vector is new but holds the same row object, and that object is the cache key.
  auto b = GroupToolRuns({first, Read("r")}, &cache);
  ASSERT_EQ(Show(b), "tool-file-group(p:p,p:patch-file:1) r");
  // This compares pointers, not texts, so it fails if the patch was split a second time.
  EXPECT_EQ(a[0].FileGroup()->Calls[1], b[0].FileGroup()->Calls[1]);
  // A changed row (a new object under the same id) is split again, and the
  // old row's split is let go.
  auto changed = make("*** Update File: a\n-x\n*** Add File: c\n+y");
  auto c = GroupToolRuns({changed}, &cache);
  EXPECT_EQ(ToolCallFilePath(*c[0].FileGroup()->Calls[1]->Tool).first, "c");
  // Two entries here would mean that the replaced row and its split are still held in memory.
  EXPECT_EQ(cache.Size(), 1u);
  // A pass that meets no patch row must empty the cache; the returned items do not matter.
  GroupToolRuns({Read("r")}, &cache);
  EXPECT_EQ(cache.Size(), 0u);
}

// Grouping again from the first row of the item before a change gives the
// items of grouping everything; the cache keeps the splits of the earlier
// rows and lets go of those of the rows gone.
TEST(Group, GroupingFromAnItemStart) {
  auto patch = [](std::string id) {
    auto row = ToolRow(std::move(id), Call("apply_patch", "\"\""));
    std::static_pointer_cast<TranscriptToolCallMessage>(row)->Tool->Input =
        jsonx::Value(std::string("*** Update File: a\n-x\n*** Add File: b\n+y"));
    return row;
  };
  // These rows form six items, u, p1, r1 with r2, b1, p2 and t1, whose first rows are 0, 1, 2, 4,
  // 5 and 6.
  const std::vector<TranscriptMessagePtr> before = {
      UserRow("u", "go"), patch("p1"), Read("r1"), Read("r2"), Bash("b1"), patch("p2"), Todo("t1")};
  struct Case {
    std::string name;
    size_t keep;  // rows of before kept
    std::vector<TranscriptMessagePtr> tail;
    std::string want;
  } cases[] = {
      {"a run goes on", 4, {Read("r3"), Bash("b2")},
       "u tool-file-group(p1:p1,p1:patch-file:1) tool-file-group(r1:r1,r2,r3) b2"},
      {"a run ends", 3, {AgentRow("a", "x")},
       "u tool-file-group(p1:p1,p1:patch-file:1) r1 a"},
      {"a task run goes on", 7, {Todo("t2", "running")},
       "u tool-file-group(p1:p1,p1:patch-file:1) tool-file-group(r1:r1,r2) b1 "
       "tool-file-group(p2:p2,p2:patch-file:1) tool-task-group(t1:t2,running,2020)"},
      {"everything again", 0, {Read("r9")}, "r9"},
      {"the rows end earlier", 5, {}, "u tool-file-group(p1:p1,p1:patch-file:1) tool-file-group(r1:r1,r2) b1"},
  };
  for (const Case& c : cases) {
    PatchSplits cache;
    std::vector<ChatListItem> items;
    std::vector<size_t> starts;
    GroupToolRunsFrom(before, 0, items, starts, &cache, {});
    // One entry for each patch row, p1 and p2.
    ASSERT_EQ(cache.Size(), 2u);
    std::vector<TranscriptMessagePtr> rows(before.begin(), before.begin() + static_cast<ptrdiff_t>(c.keep));
    rows.insert(rows.end(), c.tail.begin(), c.tail.end());
    // The item holding the last kept row, from its first row.
    size_t item = 0;
    while (item + 1 < starts.size() && starts[item + 1] < c.keep) ++item;
    if (c.keep == 0) item = 0;
    // Keeping 4 rows ends inside the reads, whose item starts at row 2. Grouping from there lets
    // r3 join r1 and r2; from row 4 on, it would become an item of its own.
    const size_t from = starts[item];
    // GroupToolRunsFrom appends, so the item about to be built again is cut first, together with
    // its start.
    items.resize(item);
    starts.resize(item);
    // Only rows that were cut off are gone. The kept rows from the reopened item on are met again,
    // and those before it keep their cache entries untouched.
    std::vector<TranscriptMessagePtr> gone(before.begin() + static_cast<ptrdiff_t>(c.keep), before.end());
    GroupToolRunsFrom(rows, from, items, starts, &cache, gone);
    EXPECT_EQ(Show(items), c.want) << c.name;
    // The central promise: grouping in part gives the same items as grouping all the rows afresh.
    EXPECT_EQ(Show(items), Show(GroupToolRuns(rows))) << c.name;
    std::vector<size_t> wantStarts;
    std::vector<ChatListItem> all;
    // A pass from row 0 without a cache supplies the expected starts.
    GroupToolRunsFrom(rows, 0, all, wantStarts, nullptr, {});
    EXPECT_EQ(starts, wantStarts) << c.name;
    size_t patches = 0;
    // In these cases only the patch rows have ids that begin with p.
    for (const auto& r : rows) patches += r->MessageID()[0] == 'p';
    // p1 must stay cached even when grouping began after it, and p2 must be dropped once it is cut
    // off.
    EXPECT_EQ(cache.Size(), patches) << c.name;
  }
}

TEST(Group, EndMarkerOnBlankRun) {
  // A long run of blanks before the end marker is handled in linear time.
  std::string patch = "*** Update File: a\n-x\n*** Add File: b\n+y" + std::string(1 << 20, ' ') +
                      "*** End Patch" + std::string(1 << 20, '\n');
  auto row = ToolRow("p", Call("apply_patch", "\"\""));
  std::static_pointer_cast<TranscriptToolCallMessage>(row)->Tool->Input = jsonx::Value(patch);
  // The splitter is called directly, with neither a group nor a cache around it.
  auto split = patchFileMessages(std::static_pointer_cast<const TranscriptToolCallMessage>(row));
  ASSERT_EQ(split.size(), 2u);
  // The marker follows +y on the same line, after 1,048,576 blanks. These, the marker and the line
  // feeds after it all go, and one clean end line takes their place.
  EXPECT_EQ(*split[1]->Tool->Input.string_if(), "*** Begin Patch\n*** Add File: b\n+y\n*** End Patch");
}

TEST(Group, Labels) {
  std::vector<ToolCallRow> calls;
  // Only the first input holds a usable command, the script after -lc. The number and the string
  // of blanks both count as no command.
  for (auto [id, input] : std::vector<std::pair<std::string, std::string>>{
           {"a", R"({"cmd":["bash","-lc","make"]})"}, {"b", R"({"cmd":5})"}, {"c", R"({"command":"  "})"}}) {
    calls.push_back(std::static_pointer_cast<const TranscriptToolCallMessage>(
        ToolRow(id, Call("exec_command", input))));
  }
  auto shown = DisplayableShellCalls(calls);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->ID, "a");
  // The search starts at c and passes over b before it reaches a, so the latest usable command
  // wins, not the latest call.
  EXPECT_EQ(LatestShellCommandText(calls), (std::pair<std::string, bool>{"make", true}));
  EXPECT_EQ(LatestShellCommandText({}), (std::pair<std::string, bool>{"", false}));

  // Paths repeat and two are empty, to show that calls need not be neighbours to share a subgroup.
  std::vector<ToolCallRow> files;
  for (auto [id, path] : std::vector<std::pair<std::string, std::string>>{
           {"1", "a"}, {"2", "b"}, {"3", ""}, {"4", "a"}, {"5", ""}})
    files.push_back(std::static_pointer_cast<const TranscriptToolCallMessage>(Read(id, path)));
  std::string sub;
  for (const FileSubgroup& g : FileSubgroups(files)) {
    sub += "[" + g.Path + ":";
    for (const auto& c : g.Calls) sub += c->ID;
    sub += "]";
  }
  // Subgroups come in the order their path first appears: 4 joins 1 under a, while 3 and 5 have no
  // path and share the empty one.
  EXPECT_EQ(sub, "[a:14][b:2][:35]");

  // Three parts are the longest path left whole. The leading slash in the next check adds an empty
  // part, which makes four.
  EXPECT_EQ(ShortenGroupPath("a/b/c"), "a/b/c");
  EXPECT_EQ(ShortenGroupPath("/src/app/main.txt"), "…/app/main.txt");
}

TEST(Group, ShellEchoes) {
  // Each id is followed by a blank, so the expected strings end with one too.
  auto ids = [](const std::vector<TranscriptMessagePtr>& rs) {
    std::string out;
    for (const auto& r : rs) out += r->MessageID() + " ";
    return out;
  };
  // The third argument of UserRow marks a local echo. With two echoes and one confirmation, the
  // walk from the end meets e2 first, so e2 goes and e1 stays. The same text without the mark is
  // an ordinary message and is never dropped.
  struct Case {
    std::string name;
    std::vector<TranscriptMessagePtr> rows;
    std::string want;
  } cases[] = {
      {"confirmed echo dropped", {UserRow("e", " !ls ", true), ShellRow("s", "ls")}, "s "},
      {"confirmation before the echo does not count", {ShellRow("s", "ls"), UserRow("e", "!ls", true)},
       "s e "},
      {"blank after the bang", {UserRow("e", "! ls", true), ShellRow("s", "ls")}, "e s "},
      {"bang alone", {UserRow("e", "!", true), ShellRow("s", "")}, "e s "},
      {"one confirmation drops the newer echo",
       {UserRow("e1", "!ls", true), UserRow("e2", "!ls", true), ShellRow("s", "ls")}, "e1 s "},
      {"other command kept", {UserRow("e", "!pwd", true), ShellRow("s", "ls")}, "e s "},
      {"not an echo", {UserRow("u", "!ls"), ShellRow("s", "ls")}, "u s "},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(ReconcileUserShellEchoes(c.rows)), c.want) << c.name;

  // The confirmations rows from an index on leave for echoes before it.
  struct Left {
    // In "two commands" the walk counts ls, then pwd, lets the echo at 1 use up pwd, and counts
    // the trimmed " ls " as a second ls. In "taken inside" the echo at 1 uses the only
    // confirmation, so none is left for the one at 0.
    std::string name;
    std::vector<TranscriptMessagePtr> rows;
    size_t from;
    std::vector<size_t> drops;
    ShellConfirms left;
  } lefts[] = {
      {"none", {UserRow("e", "!ls", true), AgentRow("a", "x")}, 1, {}, {}},
      {"one left", {UserRow("e", "!ls", true), ShellRow("s", "ls")}, 1, {}, {{"ls", 1}}},
      {"taken inside", {UserRow("e", "!ls", true), UserRow("e2", "!ls", true), ShellRow("s", "ls")}, 1,
       {1}, {}},
      {"two commands",
       {ShellRow("s1", " ls "), UserRow("e", "!pwd", true), ShellRow("s2", "pwd"), ShellRow("s3", "ls")}, 0,
       {1}, {{"ls", 2}}},
  };
  for (const Left& c : lefts) {
    ShellConfirms left;
    // Dropped indexes count from the start of rows, not from the given index.
    EXPECT_EQ(ShellEchoDrops(c.rows, c.from, &left), c.drops) << c.name;
    // Commands used up must be absent from the map; a remaining zero would make this comparison
    // fail.
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(Group, WorkingStatusLine) {
  // A leading word and blanks are required, so "Thinking" alone fails. Details that contain a line
  // break reject the whole line instead of being cut off. The last line has U+2003 as its blank,
  // which the pattern must accept as well.
  struct Case {
    std::string line;
    std::optional<WorkingStatusLineParts> want;
  } cases[] = {
      {"✻ Thinking… (12s · esc to interrupt)",
       WorkingStatusLineParts{"✻ Thinking…", " (12s · esc to interrupt)"}},
      {"* Re-reading...", WorkingStatusLineParts{"* Re-reading...", ""}},
      {"· WORKING", WorkingStatusLineParts{"· WORKING", ""}},
      {"Thinking", std::nullopt},
      {"✻ Thinking… (a\nb)", std::nullopt},
      {"✻ Thought", std::nullopt},
      {"✻\xE2\x80\x83Thinking", WorkingStatusLineParts{"✻\xE2\x80\x83Thinking", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWorkingStatusLine(c.line), c.want) << c.line;
}

TEST(Group, ItemJSON) {
  // A single to-do row is enough for a task group, and the message after it stays a plain row.
  std::vector<ChatListItem> items = GroupToolRuns({Todo("t1", "running", 2), AgentRow("a", "hi")});
  ASSERT_EQ(items.size(), 2u);
  base::Result<std::string> task = MarshalChatListItem(items[0]);
  ASSERT_TRUE(task.ok());
  // The first 47 characters reach the quote that opens the first key of the newest call, so this
  // checks the order of the fields and that the call is nested as an object.
  EXPECT_EQ(task.value().substr(0, 47), R"({"kind":"tool-task-group","id":"t1","newest":{")");
  // The revision is 1009 + 2 = 1011. The length of the nested call is not fixed here, so the end
  // is searched for rather than compared at a position.
  EXPECT_NE(task.value().find(R"(,"state":"running","rev":1011})"), std::string::npos);
  // A plain row is written as its own record, with no wrapper around it.
  EXPECT_EQ(MarshalChatListItem(items[1]).value(),
            hook::transcript::MarshalTranscriptMessage(*items[1].Row()).value());
}

}  // namespace
}  // namespace nadro::transcriptui
