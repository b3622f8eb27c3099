/*
 * Checks the OpenCode reader by feeding it hand-built JSON records and comparing the rows it ends
 * up with, also as JSON. Small builders write the records and the expected rows, so a case reads
 * as input next to output. One test walks fixed sessions step by step on a single engine, checking
 * the full row list and the reported change after each step. The other makes random sessions from
 * a seed and checks that one big batch, one record at a time and a repeated batch lead to the same
 * rows.
 */
#include "hook/transcript/opencode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hook/transcript/rows_test.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;


// One message: info members and parts.
std::string Rec(const std::string& info, const std::string& parts) {
  // Both arguments go in raw: info is a member list without its braces, and parts is a
  // comma-separated list without its brackets, so several parts are joined by hand with ",".
  return R"({"info":{)" + info + R"(},"parts":[)" + parts + "]}";
}
std::string UserInfo(const std::string& id) { return R"("id":)" + Q(id) + R"(,"role":"user")"; }
// Extra members are pasted behind modelID, so a non-empty more has to start with its own comma.
std::string AsstInfo(const std::string& id, const std::string& more = "") {
  return R"("id":)" + Q(id) + R"(,"role":"assistant","modelID":"m1")" + more;
}
// An empty id leaves the member out altogether, which makes the reader name the row after the
// message and the part's index, as in "u:0".
std::string TextPart(const std::string& id, const std::string& text, const std::string& more = "") {
  return R"({"type":"text",)" + (id.empty() ? "" : R"("id":)" + Q(id) + ",") + R"("text":)" + Q(text) + more + "}";
}
// The call id is "c-" plus the part id, so part "t" is expected as row "t" with toolUseId "c-t".
// The state is raw JSON; "{}" stands for a call that has no status yet.
std::string ToolPart(const std::string& id, const std::string& tool, const std::string& state) {
  return R"({"type":"tool","id":)" + Q(id) + R"(,"callID":"c-)" + id + R"(","tool":)" + Q(tool) +
         R"(,"state":)" + state + "}";
}
// A user message holding this text gives no row itself. It makes the bash calls of replies whose
// parentID names that message show as the user's own "!command" rows.
const std::string kMarker =
    R"({"type":"text","synthetic":true,"text":"The following tool was executed by the user"})";
// Carries no id and no text, so its row, or the text row that takes the image, is found by
// position in the message.
std::string Image(const std::string& more = "") {
  return R"({"type":"file","mime":"image/png","url":"file:///x.png")" + more + "}";
}




// Expected user row. The id is pasted in unquoted form while the text goes through Q, so only the
// text may hold characters that need escaping; at is in milliseconds.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "",
               int64_t at = 0) {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) +
         R"(,"text":)" + Q(text) + more + "}";
}
// isThinking is written only when true, since a plain reply's row is expected without the member.
std::string AT(const std::string& id, const std::string& text, int64_t at = 0, bool thinking = false) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) +
         R"(,"text":)" + Q(text) + (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// An empty input drops the member, which is a different expectation from "{}": a call without
// input has none, while a patch part without files shows an empty object.
std::string TC(const std::string& id, const std::string& use, const std::string& name,
               const std::string& input, const std::string& tail) {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,"tool":{"toolUseId":")" + use +
         R"(","name":")" + name + R"(",)" + (input.empty() ? "" : R"("input":)" + input + ",") +
         tail + "}}";
}

// One Reduce call and what must hold after it.
struct Step {
  std::string op;
  // Line number of the first record in the batch. It reaches the rows through image positions and
  // through ids such as "L5:1".
  int64_t first;
  std::vector<std::string> lines;
  // The complete row list after the step, including rows left by earlier steps, not just those the
  // step touched.
  std::string want;
  // The expected return value of Reduce; false also covers a batch that was read but altered
  // nothing.
  bool changed = true;
};

// The steps run in order on one engine, so a later step depends on the state the earlier ones
// left.
struct SessionCase {
  const char* name;
  std::vector<Step> steps;
};

// In the expected rows, a created time of 1700000000 is read as seconds and becomes 1700000000000,
// and the later 1700000009 for the same part does not move it. A call left open in a message that
// settles is made at rev 0 and then closed, hence rev 1 after a single record; an "error" member
// settles it as failed even when its value is null.
std::vector<SessionCase> Cases() {
  const std::string img = R"([{"line":1,"block":0,"mediaType":"image/png"}])";
  // Row ids count every part: in "u:2" the image between the two texts took index 1, and in "L5:1"
  // the bare 7 took index 0 although it gives no row. An image's "block" counts images alone, so
  // the gif behind a text/plain attachment is still block 0.
  return {
      {"the same message twice adds nothing",
       {{"append", 1, {Rec(AsstInfo("a"), TextPart("p1", "hi"))}, Rows({AT("p1", "hi")})},
        {"append", 2, {Rec(AsstInfo("a"), TextPart("p1", "hi"))}, Rows({AT("p1", "hi")}), false}}},
      {"a streamed text keeps its row, time and place",
       {{"append", 1,
         {Rec(AsstInfo("a", R"(,"time":{"created":1700000000})"), TextPart("p1", "he")),
          Rec(AsstInfo("b"), TextPart("p2", "other"))},
         Rows({AT("p1", "he", 1700000000000), AT("p2", "other")})},
        {"append", 3, {Rec(AsstInfo("a", R"(,"time":{"created":1700000009})"), TextPart("p1", "hello"))},
         Rows({AT("p1", "hello", 1700000000000), AT("p2", "other")})}}},
      {"a tool part updated in place: Rev 0, 1, 2",
       {{"append", 1, {Rec(AsstInfo("a"), ToolPart("t", "read", R"({"input":{"f":1}})"))},
         Rows({TC("t", "c-t", "read", R"({"f":1})", R"("state":"running","children":[],"rev":0)")})},
        {"append", 2, {Rec(AsstInfo("a"), ToolPart("t", "read", R"({"status":"running","input":{"f":1}})"))},
         Rows({TC("t", "c-t", "read", R"({"f":1})", R"("state":"running","children":[],"rev":1)")})},
        {"append", 3,
         {Rec(AsstInfo("a"), ToolPart("t", "read", R"({"status":"completed","input":{"f":1},"output":"x","metadata":{"n":2}})"))},
         Rows({TC("t", "c-t", "read", R"({"f":1})",
                  R"("state":"completed","result":"x","resultMeta":{"n":2},"children":[],"rev":2)")})}}},
      {"a message that settles completes or fails its running calls",
       {{"append", 1,
         {Rec(AsstInfo("a", R"(,"error":null)"), ToolPart("t1", "x", "{}")),
          Rec(AsstInfo("b", R"(,"time":{"completed":5})"), ToolPart("t2", "y", "{}"))},
         Rows({TC("t1", "c-t1", "x", "", R"("state":"error","children":[],"rev":1)"),
               TC("t2", "c-t2", "y", "", R"("state":"completed","children":[],"rev":1)")})}}},
      {"parts without ids, a message without id",
       {{"append", 5, {R"({"info":{"role":"assistant"},"parts":[7,{"type":"text","text":"a"},{"type":"reasoning","text":"r"}]})"},
         Rows({AT("L5:1", "a"), AT("L5:2", "r", 0, true)})}}},
      {"a user's shell command",
       {{"append", 1,
         {Rec(UserInfo("u"), kMarker),
          Rec(AsstInfo("a", R"(,"parentID":"u")"),
              ToolPart("s", "bash", R"({"status":"running","input":{"command":"ls"}})"))},
         Rows({UT("s", "!ls", R"(,"shell":{"command":"ls","state":"running"})")})},
        {"append", 3,
         {Rec(AsstInfo("a", R"(,"parentID":"u","time":{"completed":1700000000000})"),
              ToolPart("s", "bash", R"({"status":"running","input":{"command":"ls"},"output":"f"})"))},
         Rows({UT("s", "!ls", R"(,"shell":{"command":"ls","state":"completed","output":"f"})")})}}},
      {"bash under an ordinary prompt is a tool row",
       {{"append", 1,
         {Rec(UserInfo("u"), TextPart("", "run it")),
          Rec(AsstInfo("a", R"(,"parentID":"u")"), ToolPart("s", "bash", R"({"status":"completed"})"))},
         Rows({UT("u:0", "run it"), TC("s", "c-s", "bash", "", R"("state":"completed","children":[],"rev":0)")})}}},
      {"a user message's images go on its first text",
       {{"append", 1,
         {Rec(UserInfo("u"), TextPart("", "one") + "," + Image(R"(,"width":3)") + "," + TextPart("", "two"))},
         Rows({UT("u:0", "one", R"(,"images":[{"line":1,"block":0,"mediaType":"image/png","width":3}])"),
               UT("u:2", "two")})}}},
      {"only images: the first file part carries them all",
       {{"append", 1,
         {Rec(UserInfo("u"), Image() + R"(,{"type":"file","url":"data:image/jpeg;base64,AA"})")},
         Rows({UT("u:0", "", R"(,"images":[{"line":1,"block":0,"mediaType":"image/png"},{"line":1,"block":1}])")})}}},
      {"errors, attachments and patches",
       {{"append", 1,
         {Rec(AsstInfo("a"),
              ToolPart("t", "x", R"({"status":"error","output":"o","error":{"data":{"message":"inner"}},"attachments":[{"mime":"text/plain"},{"media_type":"image/gif"}]})") +
                  R"(,{"type":"patch","id":"p1","files":null},{"type":"patch","id":"p2"})")},
         Rows({TC("t", "c-t", "x", "",
                  R"("state":"error","result":"inner","children":[],"images":[{"line":1,"block":0,"mediaType":"image/gif"}],"rev":0)"),
               TC("p1", "p1", "patch", R"({"files":null})", R"("state":"completed","children":[],"rev":0)"),
               TC("p2", "p2", "patch", "{}", R"("state":"completed","children":[],"rev":0)")})}}},
      {"older history: in front, states kept; a part changed twice shows its newer version",
       {{"append", 3, {Rec(AsstInfo("b"), TextPart("p9", "new"))}, Rows({AT("p9", "new")})},
        {"prepend", 1,
         {Rec(AsstInfo("a"), TextPart("p1", "v1") + "," + ToolPart("t", "x", "{}")),
          Rec(AsstInfo("a"), TextPart("p1", "v2") + "," + ToolPart("t", "x", "{}"))},
         Rows({AT("p1", "v2"), TC("t", "c-t", "x", "", R"("state":"running","children":[],"rev":0)"),
               AT("p9", "new")})}}},
      {"bad records give nothing",
       {{"append", 1,
         {"[]", R"({"info":"x","parts":[]})", R"({"info":{"summary":true,"role":"assistant"},"parts":[{"type":"text","text":"s"}]})",
          Rec(R"("id":"a","role":"assistant")", R"({"type":"unknown","text":"t"},{"type":"text","text":"  "})")},
         "[]", false}}},
  };
}

TEST(OpenCode, SessionCases) {
  // A fresh engine for each case keeps rows from leaking between them.
  for (const SessionCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine("opencode");
    // Asking by name must yield this reader's engine; with another one, or none, the steps below
    // would mean nothing, so the test stops here.
    ASSERT_NE(dynamic_cast<openCodeTranscriptEngine*>(e.get()), nullptr);
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const Step& st = c.steps[k];
      // Adds the step's index to a failure message, as the steps of a case share one name.
      SCOPED_TRACE(k);
      const bool changed = e->Reduce(Entries(st.lines, st.first), st.op);
      EXPECT_EQ(RowsJSON(e->State()), Canon(st.want));
      EXPECT_EQ(changed, st.changed);
    }
  }
}

// Messages re-sent as their parts grow, from a seed: user prompts u<k>,
// shell markers s<k>, replies a<k> to either.
std::vector<std::string> RandomSession(uint64_t seed, size_t n) {
  // The standard fixes this generator's output, and pick uses a plain remainder rather than a
  // library distribution, so a seed gives the same session on every platform.
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  std::vector<std::string> out;
  // How often each of the 8 slots was drawn, counting draws that send nothing. It only rises, so a
  // slot's later texts are longer than its earlier ones.
  std::vector<size_t> grown(8, 0);
  std::vector<bool> marker(8, false);  // a reply follows its marker
  for (size_t i = 0; i < n; ++i) {
    const size_t k = pick(8);
    const std::string g(++grown[k], 'x');
    const std::string ks = std::to_string(k);
    // Two of the four outcomes fall to default, so about half of the draws are replies.
    switch (pick(4)) {
      case 0: out.push_back(Rec(UserInfo("u" + ks), TextPart("u" + ks + "t", "q" + ks) + (k % 2 ? "," + Image() : ""))); break;
      case 1:
        // A marker is sent only on the slot's first draw. Coming later, it would switch the parent
        // of a reply already sent. A draw dropped here adds no record, so a session can be shorter
        // than n.
        if (grown[k] > 1) break;  // before any reply of its slot
        out.push_back(Rec(UserInfo("s" + ks), kMarker));
        marker[k] = true;
        break;
      default: {
        // Decides how the bash part shows: under "s" it is a shell row of the user, under "u" a
        // tool row, whether or not that prompt was ever sent.
        const std::string parent = (marker[k] ? "s" : "u") + ks;
        // True from the slot's fifth draw on, and never false again within the session. Message
        // and tool part then complete together.
        const bool done = grown[k] > 4;
        out.push_back(Rec(AsstInfo("a" + ks, R"(,"parentID":")" + parent + "\"" + (done ? R"(,"time":{"completed":1})" : "")),
                          TextPart("a" + ks + "t", "a" + g) + "," +
                              ToolPart("a" + ks + "b", "bash", std::string(R"({"status":")") + (done ? "completed" : "running") +
                                       R"(","input":{"command":"c)" + ks + R"("},"output":")" + g + "\"}") +
                              R"(,{"type":"reasoning","id":"a)" + ks + R"(r","text":"r)" + g + "\"}"));
      }
    }
  }
  return out;
}

// Makes rows comparable when only their change counts differ.
std::string WithoutRev(std::string json) {
  for (size_t p; (p = json.find("\"rev\":")) != std::string::npos;) {
    // Six is the length of "rev": with its quotes and colon, so e starts at the first digit.
    size_t e = p + 6;
    while (e < json.size() && json[e] >= '0' && json[e] <= '9') ++e;
    // The key is renamed along with the number; if "rev" stayed, find would hit the same place
    // again and the loop would not end. For example "rev":12 becomes "r":0.
    json.replace(p, e - p, "\"r\":0");
  }
  return json;
}

TEST(OpenCode, BatchesGiveTheSameRows) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Numbered once for the whole session, so the engine fed singly sees the same line numbers as
    // the one fed in bulk.
    const std::vector<TranscriptEntry> all = Entries(RandomSession(seed, 50), 1);
    auto whole = CreateTranscriptEngine("opencode");
    whole->Reduce(all, "append");
    // Taken before the repeat below, which goes to the same engine and raises its revs.
    const std::string want = RowsJSON(whole->State());
    auto single = CreateTranscriptEngine("opencode");
    for (const TranscriptEntry& e : all) single->Reduce({e}, "append");
    // Compared with rev included: splitting a batch must not change how many updates a row counts.
    EXPECT_EQ(RowsJSON(single->State()), want);
    // Repeating the batch replays the parts' older versions, which the rows
    // follow (tool rows count each change in Rev), but adds no row and ends
    // where it was.
    whole->Reduce(all, "append");
    EXPECT_EQ(WithoutRev(RowsJSON(whole->State())), WithoutRev(want));
  }
}

}  // namespace
}  // namespace hook::transcript
