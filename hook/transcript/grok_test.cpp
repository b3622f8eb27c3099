/*
 * Feeds hand-written session-update lines to a Grok engine and compares the resulting rows, as
 * JSON, with rows written by a second set of small builders. One table of cases serves two tests:
 * the first gives an engine the lines of a case in one batch, the second gives them one by one and
 * expects the same rows without a rebuild. The tests after these cover lines that come twice or
 * out of order, local echoes under a set clock, the readers of single fields, and bytes that go
 * through the line feed before they reach the engine.
 */
#include "hook/transcript/grok.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hook/transcript/rows_test.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;

// A std::string copy, because the builders join it with + and a string_view does not join with a
// std::string that way.
const std::string kMetaKey(kGrokToolMetaKey);

// One log line around an update; `more` adds members of the record.
std::string G(const std::string& update, const std::string& more = "") {
  // The update goes in as raw JSON. `more` lands after the brace that closes "params", so it must
  // start with its own comma, as in ,"timestamp":1e300, or be empty.
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"update":)" + update + "}" + more + "}";
}
// The text is given plain and quoted here, while `meta` is a whole JSON object. An empty `meta`
// leaves the "_meta" member out altogether, which is how the cases write a chunk without a prompt
// index.
std::string Chunk(const std::string& kind, const std::string& text, const std::string& meta = "") {
  return G(R"({"sessionUpdate":")" + kind + R"(","content":{"type":"text","text":)" + Q(text) + "}" +
           (meta.empty() ? "" : R"(,"_meta":)" + meta) + "}");
}
std::string UserChunk(const std::string& text, const std::string& meta = "") {
  return Chunk("user_message_chunk", text, meta);
}
std::string AgentChunk(const std::string& text, const std::string& meta = "") {
  return Chunk("agent_message_chunk", text, meta);
}
std::string Thought(const std::string& text) { return Chunk("agent_thought_chunk", text); }
// The members come without braces and without a leading comma, and there must be at least one,
// since a comma is written before them. `first` selects only the kind of the update; the call id
// is among the members.
std::string ToolUpdate(const std::string& members, bool first = true) {
  return G(R"({"sessionUpdate":")" + std::string(first ? "tool_call" : "tool_call_update") + "\"," + members + "}");
}
// Gives a member, not an object, so that it can stand in a ToolUpdate list between other members,
// with the commas written by the caller.
std::string Meta(const std::string& tool) { return R"("_meta":{")" + kMetaKey + R"(":)" + tool + "}"; }
std::string Rewind(const std::string& members) { return G(R"({"sessionUpdate":"rewind_marker",)" + members + "}"); }
// The reason is a JSON value with its own quotes. That lets a case give " cancelled" with a
// leading space, which does not count as a cancelled turn and leaves no marker.
std::string TurnEnd(const std::string& reason) {
  return G(R"({"sessionUpdate":"turn_completed","stop_reason":)" + reason + "}");
}

// `more` starts with a comma, as in G. `at` is in milliseconds and stays 0 for a line that carries
// no readable time.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "", int64_t at = 0) {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(at) + R"(,"text":)" + Q(text) +
         more + "}";
}
// "isThinking" is written only when true, so a plain answer is expected without the member rather
// than with false.
std::string AT(const std::string& id, const std::string& text, bool thinking = false) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// A tool-call row: the call's members from "state" on.
std::string TC(const std::string& use, const std::string& name, const std::string& input, const std::string& tail) {
  return R"({"kind":"tool-call","id":"grok:tool:)" + use + R"(","createdAt":0,"tool":{"toolUseId":")" + use +
         R"(","name":")" + name + R"(","input":)" + input + "," + tail + "}}";
}

// The lines are numbered from 1 in the order given, and the ids in `want` depend on that. `model`
// is the model name expected after the last line; it stays empty where no line names a model.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string want;
  std::string model = "";
};

std::vector<Case> Cases() {
  // 2023-11-14T22:13:20Z in milliseconds. The case on row times counts from it: the text time
  // ending in 20.5Z gives t + 500, the text " 1700000000 " is read as seconds and gives t, and
  // 1e300 is out of range and gives 0.
  const int64_t t = 1700000000000;
  return {
      {"streams: chunks of one prompt join; a thought never completes a running call, an answer does",
       {UserChunk("Hel", R"({"promptIndex":0})"), UserChunk("lo ", R"({"promptIndex":0})"), UserChunk(" no index"),
        UserChunk("next", R"({"promptIndex":1})"),
        ToolUpdate(R"("toolCallId":" t1 ","title":"bash","kind":"execute","status":"pending")"), Thought("hmm"),
        AgentChunk("ok "), AgentChunk("done "), Thought("later")},
       Rows({UT("grok:1:user", "Hello  no index"), UT("grok:4:user", "next"),
             TC("t1", "Bash", "{}", R"("state":"completed","children":[],"rev":2)"), AT("grok:6:thinking", "hmm", true),
             AT("grok:7:agent", "ok done"), AT("grok:9:thinking", "later", true)})},
      {"hidden chunks leave the stream open; turn ends complete calls, cancelled and interrupted ones are marked",
       {UserChunk("a"), UserChunk("zzz", R"({"hideFromScrollback":true})"), UserChunk("b"),
        ToolUpdate(R"("toolCallId":"t","title":"x")"), TurnEnd(R"("end_turn")"), ToolUpdate(R"("toolCallId":"u")"),
        TurnEnd(R"("cancelled")"), TurnEnd(R"(" cancelled")"), TurnEnd(R"("interrupted")"),
        G(R"({"sessionUpdate":"unknown_kind"})"), G(R"({"params":{}})"), "[1,2]"},
       Rows({UT("grok:1:user", "ab"), TC("t", "x", "{}", R"("state":"completed","children":[],"rev":2)"),
             TC("u", "tool", "{}", R"("state":"completed","children":[],"rev":2)"),
             R"({"kind":"turn-marker","id":"grok:7:aborted","createdAt":0,"marker":"aborted"})",
             R"({"kind":"turn-marker","id":"grok:9:aborted","createdAt":0,"marker":"aborted"})"})},
      {"a rewind cuts back to a prompt and restores the model of its start; other targets only close the stream",
       {UserChunk("p0", R"({"promptIndex":0,"modelId":" m0 "})"), AgentChunk("a0"), UserChunk("p1", R"({"promptIndex":1})"),
        AgentChunk("a1", R"({"modelId":"m1"})"), UserChunk("p2", R"({"promptIndex":2})"),
        AgentChunk("a2", R"({"modelId":"m2"})"), Rewind(R"("target_prompt_index":3)"), AgentChunk("b"),
        Rewind(R"("target_prompt_index":-1)"), AgentChunk("c"), Rewind(R"("target_prompt_index":1.5)"), AgentChunk("d"),
        Rewind(R"("target_prompt_index":1)"), AgentChunk("after")},
       Rows({UT("grok:1:user", "p0"), AT("grok:2:agent", "a0"), AT("grok:14:agent", "after")}),
       "m0"},
      {"a rewind reads the update's own prompt index; later records build on the cut timeline",
       {UserChunk("p0"), ToolUpdate(R"("toolCallId":"k","title":"read_file")"), UserChunk("p1", R"({"promptIndex":5})"),
        ToolUpdate(R"("toolCallId":"k","title":"x")"), Rewind(R"("target_prompt_index":"1","promptIndex":1)"),
        ToolUpdate(R"("toolCallId":"k","status":"failed")", false)},
       Rows({UT("grok:1:user", "p0"), TC("k", "Read", "{}", R"("state":"error","children":[],"rev":4)")})},
      {"a call without an id takes one from its line; names from the tool meta, the variant or the title",
       {ToolUpdate(R"("title":"read_file")"), ToolUpdate(R"("toolCallId":"m",)" + Meta(R"({"name":" Custom Name ","kind":"read"})")),
        ToolUpdate(R"("toolCallId":"v","rawInput":{"variant":"grep"},"kind":"read","title":"x")"),
        ToolUpdate(R"("toolCallId":"n","status":"bogus")"),
        ToolUpdate(R"("toolCallId":"n","title":"web_search","status":"cancelled")", false)},
       Rows({TC("grok:1:tool", "Read", "{}", R"("state":"running","children":[],"rev":1)"),
             TC("m", "Read", "{}", R"("state":"running","children":[],"rev":1)"),
             TC("v", "Read", R"({"variant":"grep"})", R"("state":"running","children":[],"rev":1)"),
             TC("n", "WebSearch", "{}", R"("state":"running","children":[],"rev":2)")})},
      {"to-do lists: merged by id on the list of earlier calls; every update of a call resolves against its base",
       {ToolUpdate(R"("toolCallId":"w1",)" + Meta(R"({"name":"todo_write"})") +
                   R"(,"rawInput":{"todos":[{"id":"a","content":"A"},{"id":"b","content":"B","status":"in_progress"},{"content":"C"},3]})"),
        ToolUpdate(R"("toolCallId":"w2","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"a","status":"completed"},{"id":"z"}]})"),
        ToolUpdate(R"("toolCallId":"w2","rawInput":{"todos":[{"id":" b ","content":"B2"},[]]})", false),
        ToolUpdate(R"("toolCallId":"w3","title":"todowrite","rawInput":{"merge":true,"todos":[{"id":"b","status":"completed"}]})")},
       Rows({TC("w1", "TodoWrite",
                R"({"todos":[{"content":"A","id":"a","status":"pending"},{"content":"B","id":"b","status":"in_progress"},{"content":"C","id":null,"status":"pending"}]})",
                R"("state":"running","children":[],"rev":1)"),
             TC("w2", "TodoWrite",
                R"({"merge":true,"todos":[{"content":"A","id":"a","status":"pending"},{"content":"B2","id":"b","status":"in_progress"},{"content":"C","id":null,"status":"pending"},{"content":"","id":null,"status":"pending"}]})",
                R"("state":"running","children":[],"rev":2)"),
             TC("w3", "TodoWrite",
                R"({"merge":true,"todos":[{"content":"A","id":"a","status":"pending"},{"content":"B2","id":"b","status":"completed"},{"content":"C","id":null,"status":"pending"},{"content":"","id":null,"status":"pending"}]})",
                R"("state":"running","children":[],"rev":1)")})},
      {"the list a new call starts from is the one the latest to-do update made, also when that call turned into another tool",
       {ToolUpdate(R"("toolCallId":"w1","title":"TodoWrite","rawInput":{"todos":[{"id":"a","content":"A"}]})"),
        ToolUpdate(R"("toolCallId":"w2","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"b","content":"B"}]})"),
        ToolUpdate(R"("toolCallId":"w1","rawInput":{"todos":[{"id":"x","content":"X"}]})", false),
        ToolUpdate(R"("toolCallId":"w2",)" + Meta(R"({"name":"read_file"})"), false),
        ToolUpdate(R"("toolCallId":"w3","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"c","content":"C"}]})"),
        ToolUpdate(R"("toolCallId":"w4","title":"TodoWrite","rawInput":{"todos":[{"id":"d","content":"D"}]})"),
        ToolUpdate(R"("toolCallId":"w4","rawInput":{"todos":[]},)" + Meta(R"({"name":"read_file"})"), false),
        ToolUpdate(R"("toolCallId":"w5","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"e","content":"E"}]})")},
       Rows({TC("w1", "TodoWrite", R"({"todos":[{"content":"X","id":"x","status":"pending"}]})", R"("state":"running","children":[],"rev":2)"),
             TC("w2", "Read", R"({"merge":true,"todos":[{"content":"B","id":"b"}]})", R"("state":"running","children":[],"rev":2)"),
             TC("w3", "TodoWrite",
                R"({"merge":true,"todos":[{"content":"X","id":"x","status":"pending"},{"content":"C","id":"c","status":"pending"}]})",
                R"("state":"running","children":[],"rev":1)"),
             TC("w4", "Read", R"({"todos":[]})", R"("state":"running","children":[],"rev":2)"),
             TC("w5", "TodoWrite",
                R"({"merge":true,"todos":[{"content":"D","id":"d","status":"pending"},{"content":"E","id":"e","status":"pending"}]})",
                R"("state":"running","children":[],"rev":1)")})},
      {"a rewind takes the to-do list from the last call that remains",
       {UserChunk("p0"), ToolUpdate(R"("toolCallId":"w1","title":"TodoWrite","rawInput":{"todos":[{"id":"a","content":"A"}]})"),
        UserChunk("p1"), ToolUpdate(R"("toolCallId":"w2","title":"TodoWrite","rawInput":{"todos":[{"id":"q","content":"Q"}]})"),
        Rewind(R"("target_prompt_index":1)"),
        ToolUpdate(R"("toolCallId":"w3","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"a","status":"completed"}]})")},
       Rows({UT("grok:1:user", "p0"),
             TC("w1", "TodoWrite", R"({"todos":[{"content":"A","id":"a","status":"pending"}]})", R"("state":"completed","children":[],"rev":2)"),
             TC("w3", "TodoWrite", R"({"merge":true,"todos":[{"content":"A","id":"a","status":"completed"}]})",
                R"("state":"running","children":[],"rev":1)")})},
      {"shell commands bind to the next shell-mode call; without a pending shell it is an ordinary call",
       {G(R"({"sessionUpdate":"user_message_chunk","content":[{"type":"text","text":"ls"},{"type":"text","text":"x","_meta":{"bash_command":" ls -la "}}]})"),
        ToolUpdate(R"("toolCallId":"s1","status":"in_progress","_meta":{"bash_mode":true})"),
        ToolUpdate(R"("toolCallId":"s1","status":"completed","rawOutput":{"output_for_prompt":"out","exit_code":0})", false),
        ToolUpdate(R"("toolCallId":"s2","_meta":{"bash_mode":true})"),
        G(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"y","_meta":{"bash_command":"pwd"}}})"),
        AgentChunk("x")},
       Rows({UT("grok:1:shell", "! ls -la", R"(,"shell":{"command":" ls -la ","state":"completed","output":"out","exitCode":0})"),
             TC("s2", "tool", "{}", R"("state":"completed","children":[],"rev":2)"),
             UT("grok:5:shell", "!pwd", R"(,"shell":{"command":"pwd","state":"completed"})"), AT("grok:6:agent", "x")})},
      {"results from the raw output or the content; images of a call gathered over its updates",
       {ToolUpdate(R"("toolCallId":"r1","rawOutput":null,"content":[{"type":"text","text":"c"}])"),
        ToolUpdate(R"("toolCallId":"r2","rawOutput":{"a":1},"content":"ignored")"),
        ToolUpdate(R"("toolCallId":"r3","content":[{"type":"image","mimeType":"image/png","width":10}])"),
        ToolUpdate(R"("toolCallId":"r3","content":[{"type":"x"},{"type":"content","content":{"type":"image_url","media_type":" image/gif ","height":2,"width":0}}])", false)},
       Rows({TC("r1", "tool", "{}", R"("state":"running","result":[{"text":"c","type":"text"}],"resultMeta":null,"children":[],"rev":1)"),
             TC("r2", "tool", "{}", R"("state":"running","result":{"a":1},"resultMeta":{"a":1},"children":[],"rev":1)"),
             TC("r3", "tool", "{}",
                R"("state":"running","result":[{"type":"x"},{"content":{"height":2,"media_type":" image/gif ","type":"image_url","width":0},"type":"content"}],"children":[],)"
                R"("images":[{"line":3,"block":0,"mediaType":"image/png","width":10},{"line":4,"block":1,"mediaType":"image/gif","height":2}],"rev":2)")})},
      {"calls made through the generic tool take its tool name and input",
       {ToolUpdate(R"("toolCallId":"g1",)" + Meta(R"({"name":"use_tool","input":{"tool_name":" Grep ","tool_input":{"pattern":"x"}}})")),
        ToolUpdate(R"("toolCallId":"g2","title":"x","rawInput":{"variant":"UseTool","tool_name":"Custom"})"),
        ToolUpdate(R"("toolCallId":"g2","rawInput":{"more":1})", false)},
       Rows({TC("g1", "Grep", R"({"pattern":"x"})", R"("state":"running","children":[],"rev":1)"),
             TC("g2", "Custom", R"({"more":1,"tool_name":"Custom","variant":"UseTool"})", R"("state":"running","children":[],"rev":2)")})},
      {"row times: the agent's time, then the record's, in seconds, milliseconds or text",
       {UserChunk("a", R"({"promptIndex":0})"), UserChunk("b", R"({"promptIndex":1,"agentTimestampMs":1700000000123})"),
        G(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"c"},"_meta":{"promptIndex":2}})",
          R"(,"timestamp":"2023-11-14T22:13:20.5Z")"),
        G(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"d"},"_meta":{"promptIndex":3}})",
          R"(,"timestamp":1e300)"),
        G(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"e"},"_meta":{"promptIndex":4,"agentTimestampMs":"x"}})",
          R"(,"timestamp":" 1700000000 ")")},
       Rows({UT("grok:1:user", "a"), UT("grok:2:user", "b", "", t + 123), UT("grok:3:user", "c", "", t + 500),
             UT("grok:4:user", "d"), UT("grok:5:user", "e", "", t)})},
  };
}

// Gives each case in one batch, then gives the same batch again.
TEST(Grok, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine("grok");
    // Makes sure that the name "grok" leads to this reader's engine; the next test casts to that
    // type without a check.
    ASSERT_NE(dynamic_cast<grokTranscriptEngine*>(e.get()), nullptr);
    e->Reduce(Entries(c.lines, 1), "append");
    EXPECT_EQ(RowsJSON(e->State()), Canon(c.want));
    EXPECT_EQ(e->State().ModelName, c.model);
    // A line counts as seen even when it makes no row: hidden chunks, unknown kinds and a line
    // such as [1,2] are all in this number.
    EXPECT_EQ(e->State().SeenIDs.size(), c.lines.size());
    const int64_t gen = e->State().Generation;
    // The lines are already kept, so the second batch changes nothing: Reduce reports false and
    // the generation stays, which tells a caller that there is nothing new to show.
    EXPECT_FALSE(e->Reduce(Entries(c.lines, 1), "append"));
    EXPECT_EQ(e->State().Generation, gen);
    ExpectSplitIndependent("grok", Entries(c.lines, 1));
  }
}

// Lines given one at a time, as the agent writes them, give the rows of the
// lines given at once, without rebuilding: but for a rewind's cut, the rows
// shown stay the same objects; a text streamed over several lines is
// trimmed as a whole; echoes waiting are matched as a rebuild matches them.
TEST(Grok, AppendedLinesGoOnFromTheTimeline) {
  // Echoes carry the time at which they were added. With a fixed clock both engines give them the
  // same time, so their rows can be compared as JSON.
  Clock clock(1700000000000);
  std::vector<Case> cases = Cases();
  // `want` stays empty because the loop compares two engines and never reads it. The case must
  // remain the last one: the end of this test reaches it through cases.back() and holds its
  // expected rows.
  cases.push_back({"white space at the seams of streamed chunks",
                   {AgentChunk("  \n"), AgentChunk("  hel"), AgentChunk("lo "), AgentChunk(" "), AgentChunk("\u3000"),
                    AgentChunk("world  "), Thought(" t "), UserChunk(" "), UserChunk(" a"), UserChunk(" b "), AgentChunk(" ")},
                   ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool echo : {false, true}) {
      std::vector<std::string> echoes;
      if (echo) {
        // An engine without echoes finds out which user texts the case produces. Echoing exactly
        // these gives every prompt an echo to match, while the extra text at the end has no prompt
        // and has to stay waiting.
        auto probe = CreateTranscriptEngine("grok");
        probe->Reduce(Entries(c.lines, 1), "append");
        for (const TranscriptMessagePtr& m : probe->State().Messages)
          if (auto* u = dynamic_cast<const TranscriptUserTextMessage*>(m.get())) echoes.push_back(u->Text);
        echoes.push_back("never answered");
      }
      auto whole = CreateTranscriptEngine("grok");
      auto e = CreateTranscriptEngine("grok");
      // Both engines get the echoes before their first line, in the same order, so that the echoes
      // are already waiting when the prompts arrive.
      for (const std::string& text : echoes) {
        whole->AppendLocalEcho(text);
        e->AppendLocalEcho(text);
      }
      whole->Reduce(Entries(c.lines, 1), "append");
      // Taken once and read again after every Reduce, so it has to refer to the engine's own state
      // and not to a copy.
      const auto& st = static_cast<grokTranscriptEngine&>(*e).ReducerState();
      for (size_t i = 0; i < c.lines.size(); ++i) {
        // The addresses of the rows made from the log. Local echoes are left out because a matched
        // echo goes away when its prompt is logged. The check below compares by position, so it
        // also expects the log rows to stand before the echoes.
        std::vector<const TranscriptMessage*> before;
        for (const TranscriptMessagePtr& m : st.Messages)
          if (!m->MessageID().starts_with("local-echo-")) before.push_back(m.get());
        // Line i + 1 is the number the same line has in the single batch. With any other numbering
        // the ids of the two engines would differ.
        e->Reduce(Entries({c.lines[i]}, static_cast<int64_t>(i) + 1), "append");
        // A rewind may remove rows, so neither their count nor their identity is checked on such a
        // line; the comparison after the loop still covers its result.
        if (c.lines[i].find("rewind_marker") != std::string::npos) continue;
        // An assertion that stops the test, since the next loop indexes Messages up to the old
        // count.
        ASSERT_GE(st.Messages.size(), before.size()) << "line " << i + 1;
        // Compares addresses, not contents: a row may grow, as when "lo " joins "  hel", but it
        // must remain the same object.
        for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(st.Messages[k].get(), before[k]) << "line " << i + 1;
      }
      // Each line comes after the last kept one, so the timeline is always continued. Equal rows
      // alone would not show whether it had been rebuilt on the way.
      EXPECT_EQ(st.Rebuilds, 0);
      EXPECT_EQ(RowsJSON(e->State()), RowsJSON(whole->State())) << "echoes " << echo;
      EXPECT_EQ(e->State().ModelName, whole->State().ModelName);
    }
  }
  // The seam case once more, without echoes, to check its actual rows and not just that two
  // engines agree.
  auto e = CreateTranscriptEngine("grok");
  for (size_t i = 0; i < cases.back().lines.size(); ++i)
    e->Reduce(Entries({cases.back().lines[i]}, static_cast<int64_t>(i) + 1), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({AT("grok:1:agent", "hello  \u3000world"), AT("grok:7:thinking", "t", true),
                                              UT("grok:8:user", "a b"), AT("grok:11:agent", "")})));
}

TEST(Grok, FirstCopyOfALineWins) {
  auto e = CreateTranscriptEngine("grok");
  e->Reduce(Entries({UserChunk("first")}, 3), "append");
  EXPECT_FALSE(e->Reduce(Entries({UserChunk("second")}, 3), "append"));
  EXPECT_TRUE(e->Reduce(Entries({AgentChunk("older", R"({"modelId":"m"})")}, 1), "prepend"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({AT("grok:1:agent", "older"), UT("grok:3:user", "first")})));
  EXPECT_EQ(e->State().ModelName, "m");
}

// The clock is set by hand so that the echoes are 20 and 10 seconds old when the log lines arrive.
TEST(Grok, LocalEchoes) {
  Clock clock(1700000020000);
  auto e = CreateTranscriptEngine("grok");
  clock.Set(1700000000000);
  e->AppendLocalEcho("too old");
  clock.Set(1700000010000);
  // Typed with two spaces but logged with one. The echo still has to match, so the comparison
  // cannot be of the exact text.
  e->AppendLocalEcho("logged  text");
  e->AppendLocalEcho("unmatched");
  clock.Set(1700000020000);
  e->Reduce(Entries({UserChunk("too old", R"({"promptIndex":0})"), UserChunk("logged text", R"({"promptIndex":1})")}, 1), "append");
  // "unmatched" is as old as the echo that went away, which shows that the latter was removed by
  // its text and not by its age. The id counts the echoes added, not those left: the third one is
  // local-echo-3 although it stands alone.
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("grok:1:user", "too old"), UT("grok:2:user", "logged text"),
                        R"({"kind":"user-text","id":"local-echo-3","createdAt":1700000010000,"text":"unmatched","isLocalEcho":true})"})));
}

// Some kinds decide before the name: "grep" with the kind "read" gives Read, and without a kind
// Grep. Names are compared without regard to case, also beyond ASCII: U+212A, the Kelvin sign,
// lowers to k, so "tas" with that sign is Task. A name that matches nothing is returned trimmed
// but otherwise as written.
TEST(Grok, ToolNames) {
  const struct {
    const char* name;
    const char* kind;
    const char* want;
  } cases[] = {
      {"read_file", "read", "Read"},   {" My Tool ", "", "My Tool"},     {"anything", "ask_user", "AskUserQuestion"},
      {"x", "Execute", "x"},           {"BASH", "", "Bash"},             {"grep", "read", "Read"},
      {"grep", "", "Grep"},            {"TA\u212aSK", "", "TA\u212aSK"}, {"tas\u212a", "", "Task"},
      {"exitPlanMode", "", "ExitPlanMode"}, {"", "search", "Grep"},      {"image_edit", "read", "Read"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeGrokToolName(c.name, c.kind), c.want) << c.name << "/" << c.kind;
  // An absent update takes the same fallback name as a call that gives neither a name, a variant
  // nor a title.
  jsonx::Value none;
  EXPECT_EQ(grokToolName(none), "tool");
}

TEST(Grok, Fields) {
  // The decoding is itself checked. Otherwise a slip in a JSON text could leave an absent value,
  // and the checks that expect a refusal would pass for the wrong reason.
  auto v = [](const std::string& json) {
    jsonx::Value out;
    EXPECT_TRUE(feed::DecodeLine(json, out)) << json;
    return out;
  };
  EXPECT_EQ(grokToolState(v(R"(" In_Progress ")"), "x"), "running");
  // "cancelled" is not among the call states that are read, so the fallback comes back. That is
  // why the call n in the cases is still running after such an update.
  EXPECT_EQ(grokToolState(v(R"("cancelled")"), "x"), "x");
  EXPECT_EQ(grokToolState(v("1"), "x"), "x");
  EXPECT_EQ(grokToolState(v(R"("FAILED")"), "x"), "error");

  // The display text "y" replaces the text "x" of its block, and an empty display text drops its
  // block without leaving a line feed behind, so the result is "a\nb\ny".
  auto [text, images] = grokContentParts(
      v(R"([{"type":"text","text":"a"},{"type":"image","mimeType":"image/png","width":10},{"type":"text","text":"b"},)"
        R"({"type":"text","text":"x","_meta":{"displayText":"y"}},{"type":"text","text":"z","_meta":{"displayText":""}}])"),
      7);
  EXPECT_EQ(text, "a\nb\ny");
  ASSERT_EQ(images.size(), 1u);
  // The image is block 1 because the index is its position among all blocks, the text before it
  // included. The line is the number passed in, and a height that is not given stays empty.
  EXPECT_EQ(images[0], (TranscriptImageRef{7, 1, "image/png", 10.0, std::nullopt}));

  // Nine levels are followed, ten are not.
  auto nested = [](int levels, const std::string& inner) {
    std::string s = inner;
    for (int i = 0; i < levels; ++i) s = R"({"type":"wrap","content":)" + s + "}";
    return s;
  };
  // The innermost block counts as a level of its own: eight wraps and the text make nine, and one
  // more wrap puts the text out of reach.
  EXPECT_EQ(grokContentParts(v(nested(8, R"({"type":"text","text":"deep"})")), 1).first, "deep");
  EXPECT_EQ(grokContentParts(v(nested(9, R"({"type":"text","text":"deep"})")), 1).first, "");
  // The walk for images keeps the same limit as the one for texts.
  EXPECT_EQ(grokImageRefs(v(nested(8, R"({"type":"image"})")), 1).size(), 1u);
  EXPECT_EQ(grokImageRefs(v(nested(9, R"({"type":"image"})")), 1).size(), 0u);
  // The walk stops at its limit however deep the block goes.
  EXPECT_EQ(grokContentParts(v(nested(990, R"({"type":"text","text":"deep"})")), 1).first, "");

  // The text "10" is refused here, although the time reader below accepts numbers written as text.
  // Zero is refused too, so an image with a width of 0 is listed without a width.
  for (const char* bad : {"0", "-5", R"("10")", "null"}) EXPECT_FALSE(grokPositiveNumber(v(bad))) << bad;
  EXPECT_EQ(grokPositiveNumber(v("2.5")), 2.5);
  EXPECT_EQ(grokIntegerValue(v("3")), 3.0);
  for (const char* bad : {"1.5", R"("3")", "true"}) EXPECT_FALSE(grokIntegerValue(v(bad))) << bad;

  // A number strictly between the two round values 1000000000 and 10000000000 is taken as seconds
  // and multiplied by 1000, as 1700000000 shows; the two values themselves come back unchanged.
  // Text is trimmed and read as a number, hexadecimal, binary and exponent forms included, or else
  // as a date. Blank text gives no value rather than 0, and an infinite number gives none either.
  const struct {
    const char* json;
    std::optional<double> want;
  } times[] = {
      {"1700000000", 1.7e12},        {R"("1700000000")", 1.7e12},     {"1700000000000", 1.7e12},
      {"1000000000", 1e9},           {"10000000000", 1e10},           {R"(" 0x1F ")", 31},
      {R"("0b101")", 5},             {R"("1e3")", 1000},              {R"("12px")", std::nullopt},
      {R"("  ")", std::nullopt},     {R"("-Infinity")", std::nullopt}, {R"("2023-11-14T22:13:20Z")", 1.7e12},
      {"true", std::nullopt},
  };
  // Exact comparison of doubles holds here because the expected times are whole numbers far below
  // 2^53.
  for (const auto& c : times) EXPECT_EQ(grokTimestampValue(v(c.json)), c.want) << c.json;
}

// A character cut between two chunks arrives as one replacement character
// per byte; joining the chunks never makes a broken byte sequence.
TEST(Grok, ChunksWithInvalidUTF8StayValid) {
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("grok");
  // E2 82 AC is the euro sign, cut here after its second byte. Each line is decoded by itself, so
  // two replacement characters come from the first chunk and one from the second, and the joined
  // text has three in a row.
  e->Reduce(f.Push(UserChunk("a\xE2\x82") + "\n" + UserChunk("\xAC b") + "\n"), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("grok:1:user", "a\uFFFD\uFFFD\uFFFD b")})));
}

TEST(Grok, TornLastLineIsHeldBack) {
  // The first copy of a line wins, so a half line must never be taken.
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("grok");
  const std::string line = UserChunk("whole prompt") + "\n";
  // Forty bytes end before "params" and contain no line feed, so the feed hands over no entry and
  // Reduce has nothing to change.
  EXPECT_FALSE(e->Reduce(f.Push(line.substr(0, 40)), "append"));
  EXPECT_TRUE(e->Reduce(f.Push(line.substr(40)), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("grok:1:user", "whole prompt")})));
}

}  // namespace
}  // namespace hook::transcript
