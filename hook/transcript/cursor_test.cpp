/*
 * Feeds hand-written JSON lines to an engine and compares the resulting rows, as canonical JSON,
 * with expected rows built by small string helpers. One table of cases is run twice: with all
 * lines at once, then line by line, where the row pointers and the rebuild count tell an append
 * from a rebuild. The other tests cover a message rewritten within a batch or in a later one,
 * sharing of result text, record times, deep nesting, echoes under a set clock, and a line that
 * arrives in two pieces. Line numbers matter throughout, since they become the row ids and decide
 * what counts as a change.
 */
#include "hook/transcript/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "hook/transcript/rows_test.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;

// The text is quoted here, but the request id and the extra members are spliced in raw, so `more`
// must begin with a comma. Without a request id the providerOptions member is left out, and the
// record then counts as a turn of its own.
std::string User(const std::string& text, const std::string& request = "", const std::string& more = "") {
  return R"({"role":"user","content":[{"type":"text","text":)" + Q(text) + "}]" +
         (request.empty() ? "" : R"(,"providerOptions":{"cursor":{"requestId":")" + request + "\"}}") + more + "}";
}
// The content goes in raw: the caller passes finished JSON, either a quoted string or a list of
// parts.
std::string Assistant(const std::string& content, const std::string& more = "") {
  return R"({"role":"assistant","content":)" + content + more + "}";
}
// The members follow a comma already written here, so they must not begin with one. They choose
// which field carries the output, such as "content" or "result".
std::string Result(const std::string& call, const std::string& members) {
  return R"({"role":"tool","content":[{"type":"tool-result","toolCallId":")" + call + "\"," + members + "}]}";
}

// The expected row of a user turn. The time defaults to 0, which is what a record without a usable
// time gives.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "", int64_t at = 0) {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) +
         more + "}";
}
// The number is the engine's running echo count. It goes on after an echo has been removed, so the
// second echo of an engine is 2 even when it is the only one left.
std::string Echo(int n, const std::string& text, int64_t at) {
  return R"({"kind":"user-text","id":"local-echo-)" + std::to_string(n) + R"(","createdAt":)" + std::to_string(at) +
         R"(,"text":)" + Q(text) + R"(,"isLocalEcho":true})";
}
// The isThinking member is written only when true, because plain agent text is expected to lack it
// altogether.
std::string AT(const std::string& id, const std::string& text, bool thinking = false, int64_t at = 0) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// Line and id are those of the record that made the call, even when a later line brings its
// result. The tail holds all members from "state" on, since these differ with the outcome.
std::string TC(const std::string& id, int64_t line, const std::string& use, const std::string& name,
               const std::string& input, const std::string& tail) {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,"transcriptLine":)" + std::to_string(line) +
         R"(,"tool":{"toolUseId":")" + use + R"(","name":")" + name + R"(","input":)" + input + "," + tail + "}}";
}
// The tail of a call that no result has reached. Applying one result moves rev from 0 to 1, as the
// finished calls in the cases show.
const std::string kRunning = R"("state":"running","result":null,"resultMeta":null,"children":[],"rev":0)";

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string want;
  std::string model = "";
};

std::vector<Case> Cases() {
  // One instant in milliseconds, which the cases write in three ways: 1700000000 in seconds,
  // 1700000000000 in milliseconds, and the date string 2023-11-14T22:13:20Z. All must give this
  // value.
  const int64_t t = 1700000000000;
  // The first case sits on the limit for a long id. Seven characters, "1234567", are too short, so
  // both messages show; four emoji are eight UTF-16 units and do merge, which a count of code
  // points would miss. In the results case, call "f" has no tool name and gives no row, and the
  // result for "zz" has no call and is dropped.
  return {
      {"a message written again under one long id shows once, at its first place, with the last content",
       {Assistant(R"("v1")", R"(,"id":"msg_12345")"), User("between"), Assistant(R"("v2")", R"(,"id":"msg_12345")"),
        Assistant(R"([{"type":"text","text":"v3"}])", R"(,"id":"msg_12345")"), Assistant(R"("short a")", R"(,"id":"1234567")"),
        Assistant(R"("short b")", R"(,"id":"1234567")"), Assistant(R"("astral a")", R"(,"id":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00")"),
        Assistant(R"("astral b")", R"(,"id":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00")")},
       Rows({AT("L4B0", "v3"), UT("L2", "between"), AT("L5", "short a"), AT("L6", "short b"), AT("L8", "astral b")})},
      {"user turns: one row per request id; user-query blocks; tags without one give no row but apply results",
       {User("first", "r1"), Assistant(R"([{"type":"tool-call","toolCallId":"c1","toolName":"Read","args":{"p":1}}])"),
        User("second", "r1"), User(" <user_query>\n inner \n</user_query> tail", "r2"),
        R"({"role":"user","content":[{"type":"text","text":"<context>x</context>"},{"type":"tool-result","toolCallId":"c1","output":"fine"}]})",
        User("look [Image #1]  here [image #22]", "", R"(,"createdAt":1700000000)")},
       Rows({UT("L3", "second"),
             TC("L2B0", 2, "c1", "Read", R"({"p":1})",
                R"("state":"completed","result":"fine","resultMeta":{"output":"fine","toolCallId":"c1","type":"tool-result"},"children":[],"rev":1)"),
             UT("L4", "inner"), UT("L6", "look here", "", t)})},
      {"results: exit codes, error prefixes and flags; images of a result; a call without a result keeps running",
       {Assistant(R"([{"type":"tool_use","id":"a","name":"Bash","input":null,"args":{"x":1}},{"type":"tool-call","toolCallId":"b","toolName":"Bash"},)"
                  R"({"type":"tool-call","tool_call_id":"c","tool_name":"Bash"},{"type":"tool-call","toolCallId":"d","toolName":"Bash"},)"
                  R"({"type":"tool-call","toolCallId":"e","toolName":"Bash"},{"type":"tool-call","toolCallId":"f"},"skip"])"),
        Result("a", R"("content":"Exit code: 2\nboom")"), Result("b", R"("result":"Exit code: 0")"),
        R"({"role":"tool","content":[{"type":"text"},{"type":"tool_result","tool_call_id":"c","is_error":true,"experimental_content":[{"type":"text"},{"type":"image","mimeType":"image/png","width":4}]}]})",
        Result("d", R"("result":"Rejected: no")"), Result("zz", R"("result":"lost")")},
       Rows({TC("L1B0", 1, "a", "Bash", R"({"x":1})",
                R"("state":"error","result":"Exit code: 2\nboom","resultMeta":{"content":"Exit code: 2\nboom","toolCallId":"a","type":"tool-result"},"children":[],"rev":1)"),
             TC("L1B1", 1, "b", "Bash", "{}",
                R"("state":"completed","result":"Exit code: 0","resultMeta":{"result":"Exit code: 0","toolCallId":"b","type":"tool-result"},"children":[],"rev":1)"),
             TC("L1B2", 1, "c", "Bash", "{}",
                R"("state":"error","result":null,"resultMeta":{"experimental_content":[{"type":"text"},{"mimeType":"image/png","type":"image","width":4}],"is_error":true,"tool_call_id":"c","type":"tool_result"},"children":[],"images":[{"line":4,"block":1,"mediaType":"image/png","width":4}],"rev":1)"),
             TC("L1B3", 1, "d", "Bash", "{}",
                R"("state":"error","result":"Rejected: no","resultMeta":{"result":"Rejected: no","toolCallId":"d","type":"tool-result"},"children":[],"rev":1)"),
             TC("L1B4", 1, "e", "Bash", "{}", kRunning)})},
      {"texts, thoughts, images, model names and times; other roles and blank texts give nothing",
       {Assistant(R"("  ")"), Assistant(R"(" keep \n")", R"(,"model":"m1","created_at":"2023-11-14T22:13:20Z")"),
        Assistant(R"([{"type":"thinking","thinking":"t1"},{"type":"reasoning","text":"t2"},{"type":"text","text":""},{"type":"text","text":"x","providerOptions":{"cursor":{"modelName":"m2"}}}])",
                  R"(,"timestamp":1700000000000)"),
        R"({"role":"user","content":[{"type":"image","media_type":"image/jpeg","height":3},{"type":"text","text":"[Image #1]"}]})",
        R"({"role":"system","content":"no","model":"m3"})", "[1]", R"({"role":"assistant","content":{"text":"no"}})"},
       Rows({AT("L2", " keep \n", false, t), AT("L3B0", "t1", true, t), AT("L3B1", "t2", true, t), AT("L3B3", "x", false, t),
             UT("L4", "", R"(,"images":[{"line":4,"block":0,"mediaType":"image/jpeg","height":3}])")}),
       "m3"},
  };
}

TEST(Cursor, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Both source names must lead to the same engine class, and the whole case is run for each.
    for (const char* source : {"cursor", "antigravity"}) {
      auto e = CreateTranscriptEngine(source);
      ASSERT_NE(dynamic_cast<cursorTranscriptEngine*>(e.get()), nullptr);
      e->Reduce(Entries(c.lines, 1), "append");
      EXPECT_EQ(RowsJSON(e->State()), Canon(c.want));
      EXPECT_EQ(e->State().ModelName, c.model);
      const int64_t gen = e->State().Generation;
      // The same lines again are no change: Reduce returns false and the generation stands still,
      // so nobody watching it redraws for nothing.
      EXPECT_FALSE(e->Reduce(Entries(c.lines, 1), "append"));
      EXPECT_EQ(e->State().Generation, gen);
    }
    ExpectSplitIndependent("cursor", Entries(c.lines, 1));
  }
}

// Lines given one at a time, as an agent writes them, give the rows of the
// lines given at once. A line that writes a shown message again rebuilds;
// any other appended line adds its rows and leaves the shown rows be.
TEST(Cursor, AppendedLinesAddRowsWithoutARebuild) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto whole = CreateTranscriptEngine("cursor");
    whole->Reduce(Entries(c.lines, 1), "append");
    auto e = CreateTranscriptEngine("cursor");
    // Bound once and read after each Reduce below, so it has to refer to the engine's own state
    // and not to a copy.
    const auto& st = static_cast<cursorTranscriptEngine&>(*e).ReducerState();
    std::unordered_set<std::string> identities;
    int64_t rewrites = 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // The line number continues from the lines before, so the row ids come out as in the single
      // batch.
      const std::vector<TranscriptEntry> one = Entries({c.lines[i]}, static_cast<int64_t>(i) + 1);
      std::vector<const TranscriptMessage*> before;
      // Addresses are kept, not contents: a call row may be updated in place by its result, but it
      // must remain the same object.
      for (const TranscriptMessagePtr& m : st.Messages) before.push_back(m.get());
      e->Reduce(one, "append");
      const jsonx::Value& raw = one[0].Raw;
      // A line such as "[1]" is no object and has no role, so the fields are asked for only after
      // this check.
      const std::string role = raw.table() || raw.object() ? stringField(raw, "role") : "";
      const std::string key = role == "user" ? stringField(jsMember(jsMember(raw, "providerOptions"), "cursor"), "requestId")
                                             : stringField(raw, "id");
      // The role is part of the key, so a request id and a message id that happen to be equal stay
      // apart. Only ids of other roles need more than 7 bytes; a request id of any length counts.
      // A repeated key means a rebuild, which may replace rows, so the pointer checks are skipped.
      if (!key.empty() && (role == "user" || key.size() > 7) && !identities.insert(role + ":" + key).second) {
        ++rewrites;
        continue;
      }
      // A line may add no row at all, hence no strict growth. The check has to stop the test on
      // failure, because the next loop indexes up to the old size.
      ASSERT_GE(st.Messages.size(), before.size()) << "line " << i + 1;
      for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(st.Messages[k].get(), before[k]) << "line " << i + 1;
    }
    // An exact count fails both for a needless rebuild, which equal rows would hide, and for a
    // missing one.
    EXPECT_EQ(st.Rebuilds, rewrites);
    EXPECT_EQ(RowsJSON(e->State()), RowsJSON(whole->State()));
    EXPECT_EQ(e->State().ModelName, whole->State().ModelName);
    EXPECT_EQ(e->State().SeenIDs, whole->State().SeenIDs);
  }
}

// A message written again within one batch shows, as in a rebuild, at the
// place of its first record with its last content, and the batch is added
// without a rebuild; written again in a later batch, it rebuilds. Both give
// the rows of the lines given one at a time.
TEST(Cursor, AMessageWrittenAgainWithinABatchIsAddedWithoutARebuild) {
  const std::vector<std::string> lines = {
      User("q", "r1"),
      Assistant(R"([{"type":"text","text":"first"},{"type":"tool-call","toolCallId":"c1","toolName":"Bash","args":{}}])",
                R"(,"id":"msg_00001")"),
      Result("c1", R"("result":"out")"),
      Assistant(R"([{"type":"text","text":"second"},{"type":"tool-call","toolCallId":"c1","toolName":"Bash","args":{}}])",
                R"(,"id":"msg_00001")"),
      Assistant(R"("after")", R"(,"id":"msg_00002")"),
  };
  // The reference is the line-by-line feed. The two checks on it make sure that it shows the last
  // content and not the first; otherwise the splits could all agree on wrong rows.
  auto single = CreateTranscriptEngine("cursor");
  for (size_t i = 0; i < lines.size(); ++i) single->Reduce(Entries({lines[i]}, static_cast<int64_t>(i) + 1), "append");
  const std::string want = RowsJSON(single->State());
  ASSERT_NE(want.find("second"), std::string::npos);
  ASSERT_EQ(want.find("first"), std::string::npos);
  struct Split {
    const char* name;
    size_t first;  // lines in the first batch
    int64_t rebuilds;
  } splits[] = {
      {"one batch", lines.size(), 0},
      {"the user turn, then the rest", 1, 0},
      {"the message shown, then written again", 2, 1},
      {"the message and its result shown, then written again", 3, 1},
  };
  for (const Split& sp : splits) {
    SCOPED_TRACE(sp.name);
    auto e = CreateTranscriptEngine("cursor");
    const auto& st = static_cast<cursorTranscriptEngine&>(*e).ReducerState();
    const std::vector<std::string> a(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(sp.first));
    const std::vector<std::string> b(lines.begin() + static_cast<ptrdiff_t>(sp.first), lines.end());
    e->Reduce(Entries(a, 1), "append");
    // The second batch starts at line first + 1; when the first took all five lines there is
    // nothing to send.
    if (!b.empty()) e->Reduce(Entries(b, static_cast<int64_t>(sp.first) + 1), "append");
    EXPECT_EQ(st.Rebuilds, sp.rebuilds);
    EXPECT_EQ(RowsJSON(e->State()), want);
    EXPECT_EQ(e->State().SeenIDs, single->State().SeenIDs);
  }
}

// A kept record and the call row made from it hold the call's result text
// once: the row's result is the record's string, not a copy.
TEST(Cursor, AResultTextIsHeldOnceByTheRecordAndTheRow) {
  const std::string text(4096, 'r');
  auto e = CreateTranscriptEngine("cursor");
  e->Reduce(Entries({Assistant(R"([{"type":"tool-call","toolCallId":"c1","toolName":"Bash","args":{}}])"),
                     Result("c1", R"("result":)" + Q(text))},
                    1),
            "append");
  const auto& st = static_cast<cursorTranscriptEngine&>(*e).ReducerState();
  // The result line adds no row of its own; it only completes the call's row.
  ASSERT_EQ(st.Messages.size(), 1u);
  const auto* call = dynamic_cast<const TranscriptToolCallMessage*>(st.Messages[0].get());
  ASSERT_TRUE(call && call->Tool);
  const std::string* shown = call->Tool->Result.string_if();
  ASSERT_TRUE(shown);
  // Equal text alone would also hold for a copy. The last check of this test therefore compares
  // the addresses of the two string objects.
  EXPECT_EQ(*shown, text);
  const jsonx::Value kept = st.EntriesByLine.at(2).Raw.Unpack();
  const jsonx::Value part = (*jsMember(kept, "content").list())[0];
  EXPECT_EQ(jsMember(part, "result").string_if(), shown);
}

TEST(Cursor, ChangedLinesRebuildAndTimesInSecondsOrMilliseconds) {
  auto e = CreateTranscriptEngine("cursor");
  e->Reduce(Entries({User("a", "", R"(,"createdAt":1700000000)"), User("b", "", R"(,"createdAt":1700000000000)")}, 1),
            "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("L1", "a", "", 1700000000000), UT("L2", "b", "", 1700000000000)})));
  // A line written again with other content replaces the old record.
  EXPECT_TRUE(e->Reduce(Entries({User("changed", "", R"(,"createdAt":-1e300)")}, 2), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "a", "", 1700000000000), UT("L2", "changed")})));
  // A line of an unknown role is still kept: writing it again changes nothing.
  EXPECT_TRUE(e->Reduce(Entries({R"({"role":"critic","content":"x"})"}, 3), "append"));
  EXPECT_FALSE(e->Reduce(Entries({R"({"role":"critic","content":"x"})"}, 3), "append"));
}

TEST(Cursor, DeepRecordsCompareWithoutRunningOutOfStack) {
  // The feed decodes up to 1,000 levels; the equality of a line given
  // again walks all of them.
  std::string deep = R"({"role":"assistant","content":"x","extra":)" + std::string(990, '[') + std::string(990, ']') + "}";
  // 990 lists inside the record's object make 991 levels, just under the limit of 1,000.
  auto e = CreateTranscriptEngine("cursor");
  EXPECT_TRUE(e->Reduce(Entries({deep}, 1), "append"));
  EXPECT_FALSE(e->Reduce(Entries({deep}, 1), "append"));
}

TEST(Cursor, EchoLifetimes) {
  // Surrounding blanks do not count, but the command must open the text and be a plain word: a
  // second slash, as in a path, or a no-break space after the slash gives the long lifetime.
  EXPECT_EQ(cursorEchoLifetimeMs(" /model "), 15000);
  EXPECT_EQ(cursorEchoLifetimeMs("/clear all"), 15000);
  EXPECT_EQ(cursorEchoLifetimeMs("/usr/bin is"), 600000);
  EXPECT_EQ(cursorEchoLifetimeMs("/\u00a0x"), 600000);
  EXPECT_EQ(cursorEchoLifetimeMs("hello /model"), 600000);

  Clock clock(1700000000000);
  auto e = CreateTranscriptEngine("cursor");
  e->AppendLocalEcho("/model");
  e->AppendLocalEcho("ordinary");
  // The echo is now exactly 15,000 ms old and must still show; the limit is passed only at 15,001.
  clock.Set(1700000015000);
  e->Reduce(Entries({User("a")}, 1), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "a"), Echo(1, "/model", 1700000000000),
                                              Echo(2, "ordinary", 1700000000000)})));
  // Unchanged records: nothing is judged, not even expiry.
  clock.Set(1700000015001);
  EXPECT_FALSE(e->Reduce(Entries({User("a")}, 1), "append"));
  EXPECT_EQ(e->State().Messages.size(), 3u);
  // A new record makes the echoes be judged again. At 15,001 ms "/model" goes, while "ordinary"
  // has its ten minutes and goes at 600,001.
  e->Reduce(Entries({User("b")}, 2), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "a"), UT("L2", "b"), Echo(2, "ordinary", 1700000000000)})));
  clock.Set(1700000600001);
  e->Reduce(Entries({User("c")}, 3), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "a"), UT("L2", "b"), UT("L3", "c")})));
}

TEST(Cursor, EchoBaselines) {
  Clock clock(1700000000000);
  auto e = CreateTranscriptEngine("cursor");
  e->Reduce(Entries({User("again", "r1")}, 1), "append");
  // Made while the turn r1 was known: r1 never answers it, even written again.
  e->AppendLocalEcho("again");
  // The repeated request id moves the row to L2, and the time 5 is read as seconds, giving 5000.
  e->Reduce(Entries({User("again", "r1", R"(,"createdAt":5)")}, 2), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L2", "again", "", 5000), Echo(1, "again", 1700000000000)})));
  // A new turn with the same text takes it; its turn takes no second echo.
  e->Reduce(Entries({User("again", "r2")}, 3), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L2", "again", "", 5000), UT("L3", "again")})));
  e->AppendLocalEcho("again");
  // r2 was already known when the second echo was made, so changing its record updates the row's
  // time but leaves that echo pending.
  e->Reduce(Entries({User("again", "r2", R"(,"createdAt":6)")}, 3), "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("L2", "again", "", 5000), UT("L3", "again", "", 6000), Echo(2, "again", 1700000000000)})));

  // Older records loaded later never answer a pending echo.
  auto f = CreateTranscriptEngine("cursor");
  f->Reduce(Entries({User("new")}, 10), "append");
  f->AppendLocalEcho("old text");
  f->Reduce(Entries({User("old text", "r0")}, 1), "prepend");
  EXPECT_EQ(RowsJSON(f->State()),
            Canon(Rows({UT("L1", "old text"), UT("L10", "new"), Echo(1, "old text", 1700000000000)})));
  // A row without a request id is its own turn, and so is the next one.
  f->Reduce(Entries({User("old   text")}, 11), "append");
  // The echo "old text" is answered by a turn with three spaces, so runs of blanks are equal in
  // the comparison, while the row keeps its text as written.
  EXPECT_EQ(RowsJSON(f->State()), Canon(Rows({UT("L1", "old text"), UT("L10", "new"), UT("L11", "old   text")})));
}

TEST(Cursor, TornLastLineIsHeldBack) {
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("cursor");
  const std::string line = User("whole prompt") + "\n";
  // The first 30 bytes hold no line feed, so the feed gives out no entry yet. The same feed object
  // must get the rest, as it holds the beginning.
  EXPECT_FALSE(e->Reduce(f.Push(line.substr(0, 30)), "append"));
  EXPECT_TRUE(e->Reduce(f.Push(line.substr(30)), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "whole prompt")})));
}

}  // namespace
}  // namespace hook::transcript
