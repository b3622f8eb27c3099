/*
 * Checks that the kimi engine turns raw log lines into the expected transcript rows. Small
 * builders write the log records and the expected rows as JSON text, and a shared table of cases
 * pairs the two. The table is run twice: with all lines in one batch (and split up), then one line
 * at a time with and without local echoes. The remaining tests cover the model name, repeated
 * lines, echo matching, entity decoding and a line that arrives in two pieces. Rows are compared
 * as JSON, so the ids, which carry the line number, are checked too.
 */
#include "hook/transcript/kimi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hook/transcript/rows_test.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;

// The time is in seconds here, yet the expected rows carry 1700000000000: the reader has to bring
// it to milliseconds. The steer record in the last case gives 1700000000123, already milliseconds,
// and must come out unscaled.
std::string Prompt(const std::string& text) {
  return R"({"type":"turn.prompt","time":1700000000,"origin":{"kind":"user"},"input":)" + Q(text) + "}";
}
// A thought keeps its text under the member think, other parts under text. The turn id is fixed,
// so a different step is what gives two text parts different stream keys.
std::string Part(const std::string& type, const std::string& text, const std::string& step = "s1") {
  return R"({"type":"context.append_loop_event","event":{"type":"content.part","turnId":"t1","stepUuid":")" +
         step + R"(","part":{"type":")" + type + R"(",")" + (type == "think" ? "think" : "text") + R"(":)" + Q(text) + "}}}";
}
// Both args and display are raw JSON, not quoted text; an empty display leaves the member out,
// which differs from sending null.
std::string Call(const std::string& id, const std::string& name, const std::string& args,
                 const std::string& display = "") {
  return R"({"type":"context.append_loop_event","event":{"type":"tool.call","toolCallId":")" + id +
         R"(","name":")" + name + R"(","args":)" + args + (display.empty() ? "" : R"(,"display":)" + display) + "}}";
}
// The result is raw JSON as well, so a case can leave out output or add isError.
std::string Result(const std::string& id, const std::string& result) {
  return R"({"type":"context.append_loop_event","event":{"type":"tool.result","toolCallId":")" + id +
         R"(","result":)" + result + "}}";
}
// The error flag belongs to the origin object beside the phase, not to the message or its content.
std::string Shell(const std::string& phase, const std::string& text, bool error = false) {
  return R"({"type":"context.append_message","message":{"origin":{"kind":"shell_command","phase":")" + phase +
         "\"" + (error ? R"(,"isError":true)" : "") + R"(},"content":[{"type":"text","text":)" + Q(text) + "}]}}";
}

// The text in more is pasted in as further members, so it must start with a comma. The default
// time of 0 is what a row gets when its record carries no time.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "", int64_t at = 0) {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) + more + "}";
}
// The flag isThinking is written only when true, as the record leaves out an empty member.
std::string AT(const std::string& id, const std::string& text, bool thinking = false) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// An empty input drops the member. The tail must hold the rest of the tool object from state to
// rev, without a leading or closing comma.
std::string TC(const std::string& id, const std::string& use, const std::string& name,
               const std::string& input, const std::string& tail) {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,"tool":{"toolUseId":")" + use +
         R"(","name":")" + name + R"(",)" + (input.empty() ? "" : R"("input":)" + input + ",") + tail + "}}";
}

// Lines are numbered from 1 by position, so the first line's row has the id L1; a line that gives
// no row still uses up its number.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string want;
};

std::vector<Case> Cases() {
  // In milliseconds, the same moment as the time written by Prompt.
  const int64_t t = 1700000000000;
  return {
      {"streams: one row per key; a thought or a tool call in between splits",
       {Part("text", "a"), Part("text", "b"), Part("think", "hm"), Part("text", "c"),
        Call("k", "Read", "{}"), Part("text", "d"), Part("text", "e", "s2")},
       Rows({AT("L1", "ab"), AT("L3", "hm", true), AT("L4", "c"),
             TC("L5", "k", "Read", "{}", R"("state":"completed","result":null,"resultMeta":null,"children":[],"rev":1)"),
             AT("L6", "d"), AT("L7", "e")})},
      {"shell input and output pair first in, first out; entities decoded once",
       {Shell("input", "<bash-input>\nls\n</bash-input>"), Shell("input", "<bash-input>rm &amp;lt;x&#62;</bash-input>"),
        Shell("output", "<bash-stdout>a &#x26;amp; b</bash-stdout>"),
        Shell("output", "<bash-stdout></bash-stdout><bash-stderr>no &#xD800;</bash-stderr>", true),
        Shell("output", "<bash-stdout>dropped</bash-stdout>"), Shell("input", "no tag")},
       Rows({UT("L1", "!ls", R"(,"shell":{"command":"ls","state":"completed","stdout":"a &amp; b"})"),
             UT("L2", "!rm &lt;x>", R"(,"shell":{"command":"rm &lt;x>","state":"error","stdout":"","stderr":"no \ufffd"})")})},
      {"results, images and tool inputs",
       {Call("a", "X", "null", R"({"d":1})"), Result("a", R"({"output":"ok"})"),
        Call("b", "Y", "{}"), Result("b", R"({"isError":true})"),
        Call("c", "Z", R"({"p":1})"),
        Result("c", R"({"output":[1,{},{"type":"image_url","imageUrl":{"url":"data:image/png;base64,AA","width":2}},{"type":"image_url","imageUrl":{"url":"blobref:image/jpeg;x"}},{"type":"image_url","imageUrl":{"url":"u","mimeType":"text/plain"}}]})"),
        Call("d", "TodoList", R"({"todos":[{"title":"x","status":"done"},3]})"),
        Call("e", "ExitPlanMode", R"({"plan":"p"})", R"({"plan":"q","extra":1})"),
        Result("zz", R"({"output":"lost"})")},
       Rows({TC("L1", "a", "X", R"({"d":1})", R"("state":"completed","result":"ok","resultMeta":{"output":"ok"},"children":[],"rev":1)"),
             TC("L3", "b", "Y", "{}", R"("state":"error","result":{"isError":true},"resultMeta":{"isError":true},"children":[],"rev":1)"),
             TC("L5", "c", "Z", R"({"p":1})",
                R"("state":"completed","result":[1,{},{"imageUrl":{"url":"data:image/png;base64,AA","width":2},"type":"image_url"},{"imageUrl":{"url":"blobref:image/jpeg;x"},"type":"image_url"},{"imageUrl":{"mimeType":"text/plain","url":"u"},"type":"image_url"}],"resultMeta":{"output":[1,{},{"imageUrl":{"url":"data:image/png;base64,AA","width":2},"type":"image_url"},{"imageUrl":{"url":"blobref:image/jpeg;x"},"type":"image_url"},{"imageUrl":{"mimeType":"text/plain","url":"u"},"type":"image_url"}]},"children":[],"images":[{"line":6,"block":2,"mediaType":"image/png","width":2},{"line":6,"block":3,"mediaType":"image/jpeg"}],"rev":1)"),
             TC("L7", "d", "TodoList", R"({"todos":[{"content":"x","status":"completed","title":"x"},3]})",
                R"("state":"running","result":null,"resultMeta":null,"children":[],"rev":0)"),
             TC("L8", "e", "ExitPlanMode", R"({"extra":1,"plan":"q"})",
                R"("state":"running","result":null,"resultMeta":null,"children":[],"rev":0)")})},
      {"prompts complete running tools; other origins and unknown types give nothing",
       {Call("a", "X", "{}"), Prompt(" go "),
        R"({"type":"turn.steer","origin":{"kind":"system"},"input":"no"})", R"({"type":"other","time":5})", "[]",
        R"({"type":"turn.steer","time":1700000000123,"origin":{"kind":"user"},"input":[{"type":"text","text":" a"},{"type":"image"},{"type":"text","text":"b "}]})"},
       Rows({TC("L1", "a", "X", "{}", R"("state":"completed","result":null,"resultMeta":null,"children":[],"rev":1)"),
             UT("L2", "go", "", t), UT("L6", "a\nb", "", t + 123)})},
  };
}

TEST(Kimi, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine("kimi");
    // The engine is looked up by name, so this proves that the name leads to the Kimi reader; the
    // next test relies on it for its static cast.
    ASSERT_NE(dynamic_cast<kimiTranscriptEngine*>(e.get()), nullptr);
    e->Reduce(Entries(c.lines, 1), "append");
    EXPECT_EQ(RowsJSON(e->State()), Canon(c.want));
    // The same records split into batches in any way and order.
    ExpectSplitIndependent("kimi", Entries(c.lines, 1));
    // Each of these lines is already kept, so the batch changes nothing and Reduce must say so.
    EXPECT_FALSE(e->Reduce(Entries(c.lines, 1), "append"));
  }
}

// Lines given one at a time, as the agent writes them, give the rows of the
// lines given at once, without rebuilding: the rows shown stay the same
// objects, a streaming text grows in its row.
TEST(Kimi, AppendedLinesAddRowsWithoutARebuild) {
  // Echoes take their creation time from this clock, so both engines below stamp them alike and
  // their JSON can be compared.
  Clock clock(1700000000000);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (bool echo : {false, true}) {
      // With echoes: one of each user row of the case, made before any
      // line, and one never answered.
      std::vector<std::string> echoes;
      if (echo) {
        // A first engine finds out which user texts the case yields, so that the echoes are
        // certain to match.
        auto probe = CreateTranscriptEngine("kimi");
        probe->Reduce(Entries(c.lines, 1), "append");
        for (const TranscriptMessagePtr& m : probe->State().Messages)
          if (auto* u = dynamic_cast<const TranscriptUserTextMessage*>(m.get())) echoes.push_back(u->Text);
        echoes.push_back("never answered");
      }
      auto whole = CreateTranscriptEngine("kimi");
      auto e = CreateTranscriptEngine("kimi");
      for (const std::string& text : echoes) {
        whole->AppendLocalEcho(text);
        e->AppendLocalEcho(text);
      }
      whole->Reduce(Entries(c.lines, 1), "append");
      const auto& st = static_cast<kimiTranscriptEngine&>(*e).ReducerState();
      for (size_t i = 0; i < c.lines.size(); ++i) {
        std::vector<const TranscriptMessage*> before;
        // Echo rows are left out, because a matching prompt may remove them. The other rows must
        // keep both object and index, which means that new rows go in ahead of any remaining
        // echoes.
        for (const TranscriptMessagePtr& m : st.Messages)
          if (!m->MessageID().starts_with("local-echo-")) before.push_back(m.get());
        e->Reduce(Entries({c.lines[i]}, static_cast<int64_t>(i) + 1), "append");
        // This must stop the test on failure, as the loop below indexes the new list by the old
        // positions.
        ASSERT_GE(st.Messages.size(), before.size()) << "line " << i + 1;
        for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(st.Messages[k].get(), before[k]) << "line " << i + 1;
      }
      EXPECT_EQ(st.Rebuilds, 0);
      EXPECT_EQ(RowsJSON(e->State()), RowsJSON(whole->State())) << "echoes " << echo;
      EXPECT_EQ(e->State().SeenIDs, whole->State().SeenIDs);
      EXPECT_EQ(e->State().ModelName, whole->State().ModelName);
    }
  }
}

// The last request that names a model wins, modelAlias counts when it stands alone, and a request
// with neither leaves the name as it was.
TEST(Kimi, ModelAndFirstCopyOfALine) {
  auto e = CreateTranscriptEngine("kimi");
  e->Reduce(Entries({R"({"type":"llm.request","modelAlias":"a"})", R"({"type":"llm.request","model":"b"})",
                     R"({"type":"llm.request"})"},
                    1),
            "append");
  EXPECT_EQ(e->State().ModelName, "b");
  // A later copy of a known line changes nothing.
  EXPECT_FALSE(e->Reduce(Entries({Prompt("late")}, 2), "append"));
  // The name must outlive its batch: a later batch without a request keeps x.
  auto f = CreateTranscriptEngine("kimi");
  f->Reduce(Entries({R"({"type":"llm.request","model":"x"})"}, 1), "append");
  f->Reduce(Entries({Prompt("p")}, 2), "append");
  EXPECT_EQ(f->State().ModelName, "x");
  auto g = CreateTranscriptEngine("kimi");
  g->Reduce(Entries({Prompt("p")}, 1), "append");
  EXPECT_EQ(g->State().ModelName, "");
}

TEST(Kimi, LocalEchoes) {
  Clock clock(1700000000000);
  auto e = CreateTranscriptEngine("kimi");
  e->AppendLocalEcho("same");   // matched by the prompt below
  e->AppendLocalEcho("same");   // the prompt takes the latest: this one goes
  clock.Set(1700000020000);
  e->AppendLocalEcho("fresh");
  e->Reduce(Entries({Prompt("same")}, 1), "append");
  // Of the unmatched echoes, the one made 20 s ago is dropped.
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("L1", "same", "", 1700000000000),
                        R"({"kind":"user-text","id":"local-echo-3","createdAt":1700000020000,"text":"fresh","isLocalEcho":true})"})));
  // One id for each row left, so the ids of removed echoes do not linger in the set.
  EXPECT_EQ(e->State().SeenIDs.size(), 2u);
}

TEST(Kimi, EntitiesDecodedOnce) {
  // The decoded ampersand of the first reference is not read again, so lt; stays text. Names match
  // in any case. 1114112 is 0x110000, one past the last Unicode code point, so that reference
  // stays as written, as does the one too large for 32 bits.
  EXPECT_EQ(decodeXMLEntities("&amp;lt; &LT; &#60; &#x3c; &#1114112; &#99999999999; &Quot;&apos;"),
            "&lt; < < < &#1114112; &#99999999999; \"'");
}

TEST(Kimi, TornLastLineIsHeldBack) {
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("kimi");
  const std::string line = Prompt("whole prompt") + "\n";
  e->Reduce(f.Push(line.substr(0, 20)), "append");
  e->Reduce(f.Push(line.substr(20)), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "whole prompt", "", 1700000000000)})));
}

}  // namespace
}  // namespace hook::transcript
