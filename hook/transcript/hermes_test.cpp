/*
 * Checks the Hermes reader from JSON lines in to rows out. Small builders write the input records
 * and the expected rows, and one table of cases pairs them. The table is used by two tests: one
 * gives a case's lines as a single batch, the other gives them line by line and expects the same
 * rows without a rebuild. The remaining tests drive what the table has no room for: local echoes
 * under a set clock, an older line that arrives late, a repeated id and a line cut in half. Rows
 * are compared as JSON text, the expected side passed through Canon.
 */
#include "hook/transcript/hermes.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "hook/transcript/rows_test.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;

// id and content are pasted in as raw JSON, so a case can pass 42, a quoted string or true as the
// id, and text has to bring its own quotes. more must start with a comma, because it lands right
// before the closing brace.
std::string User(const std::string& id, const std::string& content, const std::string& more = "") {
  return R"({"id":)" + id + R"(,"role":"user","content":)" + content + more + "}";
}
// Here the call id gets its quotes from the builder, while id and content stay raw JSON. A result
// can therefore be an object, a plain string, or a string that itself holds JSON text such as
// {"exit_code":2}.
std::string Tool(const std::string& id, const std::string& call, const std::string& content,
                 const std::string& more = "") {
  return R"({"id":)" + id + R"(,"role":"tool","tool_call_id":")" + call + R"(","content":)" + content + more + "}";
}

// text is given plain and goes through Q, but id is pasted in unescaped. at is in milliseconds;
// its default of 0 is the time expected for a record without a usable timestamp.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "", int64_t at = 0) {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) +
         more + "}";
}
// isThinking is written only when true: the row of a plain answer is expected to lack the key, not
// to carry false.
std::string AT(const std::string& id, const std::string& text, bool thinking = false, int64_t at = 0) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// input is raw JSON, because arguments that parse are expected as a record and those that don't as
// a string. tail supplies the fields from state to rev and takes no comma of its own at either
// end.
std::string TC(const std::string& id, const std::string& use, const std::string& name, const std::string& input,
               const std::string& tail, int64_t at = 0) {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":)" + std::to_string(at) +
         R"(,"tool":{"toolUseId":")" + use + R"(","name":")" + name + R"(","input":)" + input + "," + tail + "}}";
}
// A call without an answer. rev starts at 0 and is expected to grow with each answer: the call
// answered twice in the results case ends at 2.
const std::string kRunning = R"("state":"running","result":null,"resultMeta":null,"children":[],"rev":0)";
// A call completed by a later message instead of a result: result stays null, yet rev still moves
// to 1.
const std::string kDone = R"("state":"completed","result":null,"resultMeta":null,"children":[],"rev":1)";

// Input lines and the rows they must give. Both table tests number the lines from 1 in the order
// listed, which is where the line fields of the expected images come from.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string want;
  bool distinctIDs = true;  // the batches may then come in any order
};

// The last case makes two row ids collide: call x:user of message a gives hermes:a:tool:x:user,
// and the user record a:tool:x gives hermes:a:tool:x followed by :user, the same text. The row
// built first stays, so neither the user text nor the second call shows. In the case about
// completing calls, call e is still running at the end because the blank user text and the
// image-only answer after it count as no text.
std::vector<Case> Cases() {
  // The second 1700000000 in milliseconds. A timestamp of 1700000000.9876 becomes 1700000000987.6
  // and loses its fraction, hence t + 987 in the rows; 1700000000.1239 gives t + 123 in the same
  // way.
  const int64_t t = 1700000000000;
  return {
      {"row keys: a number written as JavaScript does, a string unchanged; blank or missing ids give nothing",
       {User("42", R"("n")"), User("4.50", R"("f")"), User(R"(" a b")", R"("s")"), User(R"("  ")", R"("blank")"),
        R"({"role":"user","content":"none"})", User("true", R"("bool")")},
       Rows({UT("hermes:42:user", "n"), UT("hermes:4.5:user", "f"), UT("hermes: a b:user", "s")})},
      {"the first record of an id wins",
       {User("1", R"("first")"), User("1", R"("second")")},
       Rows({UT("hermes:1:user", "first")}),
       false},
      {"reasoning, two calls and text in that order, all at the message's time",
       {R"({"id":"a","role":"assistant","timestamp":1700000000.9876,"reasoning_content":" think ","content":"answer",)"
        R"("tool_calls":[{"id":"c1","function":{"name":"bash","arguments":"{\"cmd\":\"ls\"}"}},)"
        R"({"call_id":"c2","name":"read","arguments":"not json"},{"id":"c3"},{"function":{"name":"x"}}]})"},
       Rows({AT("hermes:a:reasoning", "think", true, t + 987),
             TC("hermes:a:tool:c1", "c1", "bash", R"({"cmd":"ls"})", kRunning, t + 987),
             TC("hermes:a:tool:c2", "c2", "read", R"("not json")", kRunning, t + 987),
             AT("hermes:a:assistant", "answer", false, t + 987)})},
      {"call lists as JSON text; unparsable text gives no calls; missing arguments an empty record",
       {R"({"id":"a","role":"assistant","tool_calls":"[{\"id\":\"c1\",\"name\":\"n\"}]"})",
        R"({"id":"b","role":"assistant","tool_calls":"[{\"id\""})"},
       Rows({TC("hermes:a:tool:c1", "c1", "n", "{}", kRunning)})},
      {"results: JSON text with an exit code, plain text, a denied disposition, a later answer, an unknown call",
       {R"({"id":1,"role":"assistant","tool_calls":[{"id":"a","name":"n"},{"id":"b","name":"n"},{"id":"c","name":"n"},{"id":"d","name":"n"}]})",
        Tool("2", "a", R"("{\"exit_code\":2}")"), Tool("3", "b", R"("plain")"),
        Tool("4", "c", R"({"ok":1})", R"(,"effect_disposition":"DENIED")"), Tool("5", "d", R"({"error":""})"),
        Tool("6", "d", R"({"success":false})"), Tool("7", "zz", R"("lost")"), Tool("8", "", R"("none")")},
       Rows({TC("hermes:1:tool:a", "a", "n", "{}",
                R"("state":"error","result":{"exit_code":2},"resultMeta":{"exit_code":2},"children":[],"rev":1)"),
             TC("hermes:1:tool:b", "b", "n", "{}", R"("state":"completed","result":"plain","resultMeta":null,"children":[],"rev":1)"),
             TC("hermes:1:tool:c", "c", "n", "{}", R"("state":"error","result":{"ok":1},"resultMeta":{"ok":1},"children":[],"rev":1)"),
             TC("hermes:1:tool:d", "d", "n", "{}",
                R"("state":"error","result":{"success":false},"resultMeta":{"success":false},"children":[],"rev":2)")})},
      {"a user message with content, or an assistant message with text, completes running calls",
       {R"({"id":1,"role":"assistant","tool_calls":[{"id":"a","name":"n"}]})",
        R"({"id":3,"role":"assistant","tool_calls":[{"id":"b","name":"n"}]})", User("4", R"("go")"),
        R"({"id":5,"role":"assistant","tool_calls":[{"id":"c","name":"n"}]})",
        R"({"id":6,"role":"assistant","codex_message_items":"[{\"content\":[{\"type\":\"output_text\",\"text\":\"x\"},{\"type\":\"image\",\"text\":\"no\"}]},{\"content\":[{\"text\":\" y \"}]}]"})",
        R"({"id":7,"role":"assistant","tool_calls":[{"id":"d","name":"n"}]})",
        R"({"id":8,"role":"assistant","reasoning_details":[{"text":"r1","summary":[{"type":"summary_text","text":"r2"}],"content":[{"text":"r3"}]}]})",
        R"({"id":9,"role":"assistant","tool_calls":[{"id":"e","name":"n"}]})", User("10", R"(" ")"),
        R"({"id":11,"role":"assistant","content":[{"type":"image","text":"no"}]})"},
       Rows({TC("hermes:1:tool:a", "a", "n", "{}", kDone), TC("hermes:3:tool:b", "b", "n", "{}", kDone),
             UT("hermes:4:user", "go"), TC("hermes:5:tool:c", "c", "n", "{}", kDone), AT("hermes:6:assistant", "x\n y"),
             TC("hermes:7:tool:d", "d", "n", "{}", kDone), AT("hermes:8:reasoning", "r1\nr2\nr3", true),
             TC("hermes:9:tool:e", "e", "n", "{}", kRunning)})},
      {"images attached by path: markers and screenshots removed, blanks before line ends dropped",
       {User("1", R"("see [Image attached at: /tmp/a.PNG] now  \n\n\n\nend [screenshot]")"),
        User("2", R"("x [Image attached at:  /b.bmp ][Image attached at:   ]")"),
        User("3", R"(" keep [screenshot]  \nthis ")")},
       Rows({UT("hermes:1:user", "see  now\n\nend", R"(,"images":[{"line":1,"block":0,"mediaType":"image/png"}])"),
             UT("hermes:2:user", "x", R"(,"images":[{"line":2,"block":0}])"),
             UT("hermes:3:user", "keep [screenshot]  \nthis")})},
      {"times: seconds with a fraction, milliseconds, text, beyond the range of a time",
       {User("1", R"("a")", R"(,"timestamp":1700000000.1239)"), User("2", R"("b")", R"(,"timestamp":1700000000123)"),
        User("3", R"("c")", R"(,"timestamp":"1700000000")"), User("4", R"("d")", R"(,"timestamp":1e300)")},
       Rows({UT("hermes:1:user", "a", "", t + 123), UT("hermes:2:user", "b", "", t + 123), UT("hermes:3:user", "c"),
             UT("hermes:4:user", "d")})},
      {"a row id built once in a rebuild is not built again",
       {R"({"id":"a","role":"assistant","tool_calls":[{"id":"x:user","name":"first"},{"id":"x:user","name":"second"}]})",
        Tool(R"("t")", "x:user", R"("done")"), User(R"("a:tool:x")", R"("collides")")},
       Rows({TC("hermes:a:tool:x:user", "x:user", "first", "{}",
                R"("state":"completed","result":"done","resultMeta":null,"children":[],"rev":1)")})},
  };
}

// Each case gets a fresh engine, since kept ids and open calls would otherwise carry over into the
// next case.
TEST(Hermes, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine("hermes");
    // The engine is created by name, so this ties the name to the Hermes type. The static_casts in
    // the tests below depend on that.
    ASSERT_NE(dynamic_cast<hermesTranscriptEngine*>(e.get()), nullptr);
    e->Reduce(Entries(c.lines, 1), "append");
    EXPECT_EQ(RowsJSON(e->State()), Canon(c.want));
    // With a repeated id the record that arrives first wins, so reordered batches could rightly
    // give other rows; such cases are left out here.
    if (c.distinctIDs) ExpectSplitIndependent("hermes", Entries(c.lines, 1));
    const int64_t gen = e->State().Generation;
    // Every usable id is kept by now, so the same lines bring nothing new: Reduce must return
    // false and Generation must not move.
    EXPECT_FALSE(e->Reduce(Entries(c.lines, 1), "append"));
    EXPECT_EQ(e->State().Generation, gen);
  }
}

// Records given one line at a time, as the agent writes them, give the rows
// of the lines given at once, without rebuilding: the rows shown stay the
// same objects.
TEST(Hermes, AppendedLinesAddRowsWithoutARebuild) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto whole = CreateTranscriptEngine("hermes");
    whole->Reduce(Entries(c.lines, 1), "append");
    auto e = CreateTranscriptEngine("hermes");
    // A reference to the engine's own state, so st shows the rows after each Reduce without being
    // fetched again.
    const auto& st = static_cast<hermesTranscriptEngine&>(*e).ReducerState();
    for (size_t i = 0; i < c.lines.size(); ++i) {
      std::vector<const TranscriptMessage*> before;
      for (const TranscriptMessagePtr& m : st.Messages) before.push_back(m.get());
      // The line number matches the one used in the single batch. It must also rise with every
      // call, as only records that follow the kept ones are added without a rebuild.
      e->Reduce(Entries({c.lines[i]}, static_cast<int64_t>(i) + 1), "append");
      // A fatal check, because the loop below indexes Messages up to the old row count.
      ASSERT_GE(st.Messages.size(), before.size()) << "line " << i + 1;
      // Compares addresses, not contents: a result or a later message may change a call's state,
      // but it has to do so in the row object already shown.
      for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(st.Messages[k].get(), before[k]) << "line " << i + 1;
    }
    EXPECT_EQ(st.Rebuilds, 0);
    EXPECT_EQ(RowsJSON(e->State()), RowsJSON(whole->State()));
    // Equal rows alone would not reveal a stale or lacking id here, and SeenIDs has to name the
    // same rows on both paths.
    EXPECT_EQ(e->State().SeenIDs, whole->State().SeenIDs);
  }
}

// An appended record while echoes wait: the echoes are matched against
// every user row, as a rebuild matches them, and stay after the rows.
TEST(Hermes, AppendedLinesWithEchoesWaiting) {
  // Fixes the time the echoes are stamped with; it shows up as createdAt in the expected echo row.
  Clock clock(1700000000000);
  auto e = CreateTranscriptEngine("hermes");
  const auto& st = static_cast<hermesTranscriptEngine&>(*e).ReducerState();
  e->Reduce(Entries({User("1", R"("asked before")")}, 1), "append");
  // This echo comes after the row with the same text. It must still be matched once the next
  // record arrives, so looking only at newly added rows would leave it on screen.
  e->AppendLocalEcho("asked before");
  e->AppendLocalEcho("new");
  e->AppendLocalEcho("waiting");
  // Row 2 takes the echo "new" and row 1 takes "asked before". Only the third echo is left, and it
  // keeps its id local-echo-3 and moves behind the new row.
  e->Reduce(Entries({User("2", R"("new")")}, 2), "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("hermes:1:user", "asked before"), UT("hermes:2:user", "new"),
                        R"({"kind":"user-text","id":"local-echo-3","createdAt":1700000000000,"text":"waiting","isLocalEcho":true})"})));
  EXPECT_EQ(st.liveEchoes.size(), 1u);
  EXPECT_EQ(e->State().SeenIDs, (std::unordered_set<std::string>{"hermes:1:user", "hermes:2:user", "local-echo-3"}));
  // The waiting echo is now 15001 ms old, one past the 15 s limit, so the next record drops it
  // although no row matches it.
  clock.Set(1700000015001);
  e->Reduce(Entries({User("3", R"("later")")}, 3), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("hermes:1:user", "asked before"), UT("hermes:2:user", "new"),
                                              UT("hermes:3:user", "later")})));
  EXPECT_TRUE(st.liveEchoes.empty());
  // Taking echoes off, putting one back and letting it expire must all work without rebuilding the
  // row list.
  EXPECT_EQ(st.Rebuilds, 0);
}

TEST(Hermes, FirstRecordOfAnIdAcrossBatches) {
  auto e = CreateTranscriptEngine("hermes");
  EXPECT_TRUE(e->Reduce(Entries({User("1", R"("first")")}, 1), "append"));
  // The id is already kept from the batch before, so the later record changes nothing and Reduce
  // reports that.
  EXPECT_FALSE(e->Reduce(Entries({User("1", R"("second")")}, 2), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("hermes:1:user", "first")})));
  // Records are rebuilt in line order whatever their arrival.
  EXPECT_TRUE(e->Reduce(Entries({User("0", R"("older")")}, 0), "prepend"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("hermes:0:user", "older"), UT("hermes:1:user", "first")})));
  EXPECT_EQ(e->State().SeenIDs, (std::unordered_set<std::string>{"hermes:0:user", "hermes:1:user"}));
  EXPECT_EQ(e->State().ModelName, "");
}

// An echo leaves when a user row takes it or when it is over 15 s old; the two engines here cover
// a mix of ages and two equal fresh echoes.
TEST(Hermes, LocalEchoes) {
  Clock clock(1700000000000);
  auto e = CreateTranscriptEngine("hermes");
  e->AppendLocalEcho("same");  // the earlier of two equal echoes survives
  e->AppendLocalEcho("same");
  e->AppendLocalEcho("old and unmatched");
  e->AppendLocalEcho("matched however old");
  // The first four echoes are now 20 s old, so none of them can remain, matched or not. The fifth
  // is stamped with the new time and stays.
  clock.Set(1700000020000);
  e->AppendLocalEcho("fresh");
  e->Reduce(Entries({User("1", R"("same")"), User("2", R"("matched   however old")")}, 1), "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("hermes:1:user", "same"), UT("hermes:2:user", "matched   however old"),
                        R"({"kind":"user-text","id":"local-echo-5","createdAt":1700000020000,"text":"fresh","isLocalEcho":true})"})));
  clock.Set(1700000010000);
  // Both echoes are fresh here, so age plays no part. The single row takes the later one,
  // local-echo-2, and local-echo-1 stays.
  auto f = CreateTranscriptEngine("hermes");
  f->AppendLocalEcho("a");
  f->AppendLocalEcho("a");
  f->Reduce(Entries({User("1", R"("a")")}, 1), "append");
  EXPECT_EQ(RowsJSON(f->State()),
            Canon(Rows({UT("hermes:1:user", "a"),
                        R"({"kind":"user-text","id":"local-echo-1","createdAt":1700000010000,"text":"a","isLocalEcho":true})"})));
}

TEST(Hermes, TornLastLineIsHeldBack) {
  // The first record of an id wins, so a half line must never be taken.
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("hermes");
  const std::string line = User("1", R"("whole prompt")") + "\n";
  // The first 30 bytes end inside the key "content", after the id. If that half were kept as
  // record 1, the full line would then be ignored as a repeat.
  EXPECT_FALSE(e->Reduce(f.Push(line.substr(0, 30)), "append"));
  EXPECT_TRUE(e->Reduce(f.Push(line.substr(30)), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("hermes:1:user", "whole prompt")})));
}

}  // namespace
}  // namespace hook::transcript
