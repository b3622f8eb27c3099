/*
 * Drives the transcript engine with raw JSON lines and compares the message rows it holds with
 * expected JSON text. Small builders write the input lines and the expected rows; scripted
 * sessions then mix appended batches, prepended history, local echoes and rewinds. The same
 * scripts run again line by line, and their append steps run on two threads. Further tests bound
 * sub-agent nesting, push a long thread through, and compare pruning with a simple model on random
 * trees.
 */
#include "hook/transcript/claude.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hook/transcript/tools.h"
#include "hook/transcript/rows_test.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using testrows::Entries;
using testrows::Rows;

// In milliseconds this is 2023-11-14T22:13:20Z, the timestamp some of the logged prompts in the
// echo case carry, so that echo and prompt fall at the same moment.
constexpr int64_t kNow = 1700000000000;
int64_t FixedNow() { return kNow; }

// Swaps the clock function for as long as the object lives. It has to be created before the first
// echo is appended and outlive the last one, since echo rows take their time from it.
class FixedClock {
 public:
  // Setting the clock hands back the function it replaces, which the destructor puts back.
  FixedClock() : old_(SetNowMillis(&FixedNow)) {}
  ~FixedClock() { SetNowMillis(old_); }

 private:
  NowMillisFunc old_;
};

// A raw row: type, uuid, parent (none when empty) and further members.
std::string Raw(const std::string& type, const std::string& id, const std::string& parent,
                const std::string& rest) {
  // The pieces are pasted in without escaping, so identifiers and contents must already be valid
  // inside JSON. A missing parent is written as null, which makes the row a root.
  std::string p = parent.empty() ? "null" : "\"" + parent + "\"";
  return R"({"type":")" + type + R"(","uuid":")" + id + R"(","parentUuid":)" + p +
         (rest.empty() ? "" : "," + rest) + "}";
}
// The content is raw JSON, either a quoted string or a list of blocks, and that choice decides the
// row identifiers: a string gives a row named u1, a list gives u1:0, u1:1 and so on. The last
// argument adds members to the row itself, beside the message.
std::string User(const std::string& id, const std::string& parent, const std::string& content,
                 const std::string& more = "") {
  return Raw("user", id, parent,
             R"("message":{"role":"user","content":)" + content + "}" + (more.empty() ? "" : "," + more));
}
// The blocks must come with their brackets. The model is fixed to m1, which the model name test
// relies on.
std::string Asst(const std::string& id, const std::string& parent, const std::string& blocks,
                 const std::string& more = "") {
  return Raw("assistant", id, parent,
             R"("message":{"role":"assistant","model":"m1","content":)" + blocks + "}" +
                 (more.empty() ? "" : "," + more));
}
std::string Text(const std::string& t) { return R"({"type":"text","text":")" + t + "\"}"; }
std::string ToolUse(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input + "}";
}
// The error flag is left out unless asked for, so the ordinary case also covers a result without
// that member.
std::string ToolResult(const std::string& id, const std::string& content, bool error = false) {
  return R"({"type":"tool_result","tool_use_id":")" + id + R"(","content":)" + content +
         (error ? R"(,"is_error":true)" : "") + "}";
}


// Sessions are compared as text, so the separators and the order of members have to agree with the
// expected rows exactly. A row that cannot be written makes value() fail.
std::string RowsJSON(const TranscriptReducerStateBase& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.Messages.size(); ++i) {
    if (i) out += ",\n";
    out += MarshalTranscriptMessage(*s.Messages[i]).value();
  }
  return out + "]";
}

// Expected rows.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "") {
  // The time is 0 because most input lines carry no timestamp. Further members go after the text,
  // where the writer puts images and the echo flag.
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":0,"text":")" + text + "\"" + more + "}";
}
std::string AT(const std::string& id, const std::string& text) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":0,"text":")" + text + "\"}";
}
// A tool-call row; `tail` holds the call's members from "state" on.
std::string TC(const std::string& id, const std::string& line, const std::string& use,
               const std::string& name, const std::string& input, const std::string& tail) {
  // An empty line leaves out transcriptLine, as for the rows made from shell commands. An empty
  // input leaves out the input member, which differs from an input of null.
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,)" +
         (line.empty() ? "" : R"("transcriptLine":)" + line + ",") + R"("tool":{"toolUseId":")" +
         use + R"(","name":")" + name + R"(",)" + (input.empty() ? "" : R"("input":)" + input + ",") +
         tail + "}}";
}

// One step of a session: a batch ("append" or "prepend"), a local echo
// ("echo"), a rewind to a message ("rewind") or to a raw row ("rewindrow"),
// with the rows expected afterwards and, for a batch, Reduce's answer; for
// a rewind, its answer.
struct Step {
  std::string op{};
  std::vector<std::string> lines{};
  // An empty string skips the comparison after this step; a session without rows has to be written
  // as "[]".
  std::string want{};
  // Read for batches alone. When a batch is fed line by line, it is the combined answer of its
  // lines.
  bool changed = true;
  std::string returns{};
};

struct SessionCase {
  const char* name;
  std::vector<Step> steps;
  // Set on the reducer before the first line, for a file that belongs to a sub-agent and whose
  // sidechain rows are therefore the main thread.
  bool subagent_thread = false;
};

const std::string kBash = R"({"command":"ls"})";

// To follow the expected rows, number the appended lines from 1 and the prepended ones downwards
// from -1: three prepended lines are -3, -2 and -1, so a call in the second shows -2. A block's
// row is named after its line's identifier and block index, as in a1:0. The rev of a call counts
// its changes: 0 while it has just started, 1 once a result arrives, and 2 when a nested row came
// in as well.
std::vector<SessionCase> Cases() {
  // The first cases turn on siblings. With u2 and then u3 under a1, the later prompt abandons u2
  // and what hangs from it. A child that only carries tool results is dropped if it comes before
  // the latest ordinary sibling and stays if it comes after, and such children never push each
  // other out. A call on a live row keeps the result it received even when the row that brought it
  // is dropped.
  return {
      {"edit drops the old branch and its calls",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + Text("A") + "]"),
          User("u2", "a1", R"("q1")"), Asst("a2", "u2", "[" + ToolUse("t1", "Bash", kBash) + "]")},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("u2", "q1"),
               TC("a2:0", "4", "t1", "Bash", kBash, R"("state":"running","children":[],"rev":0)")})},
        {"append", {User("u3", "a1", R"("q1 edited")")},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("u3", "q1 edited")})},
        // The dropped call is no longer registered: its result waits.
        {"append", {User("r1", "a2", "[" + ToolResult("t1", R"("x")") + "]")},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("u3", "q1 edited")}), false}}},
      {"a tool-result child before the surviving prompt loses its branch",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + ToolUse("t1", "Read", "{}") + "]"),
          User("r1", "a1", "[" + ToolResult("t1", R"("data")") + "]"),
          Asst("a2", "r1", "[" + Text("done") + "]"), User("u2", "a1", R"("other")")},
         Rows({UT("u1", "hi"),
               TC("a1:0", "2", "t1", "Read", "{}",
                  R"("state":"completed","result":"data","children":[],"rev":1)"),
               UT("u2", "other")})}}},
      {"a tool-result child after the prompt stays",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + ToolUse("t1", "Read", "{}") + "]"),
          User("u2", "a1", R"("other")"),
          User("r1", "a1", "[" + ToolResult("t1", R"("data")") + "]"),
          Asst("a2", "r1", "[" + Text("done") + "]")},
         Rows({UT("u1", "hi"),
               TC("a1:0", "2", "t1", "Read", "{}",
                  R"("state":"completed","result":"data","children":[],"rev":1)"),
               UT("u2", "other"), AT("a2:0", "done")})}}},
      {"children that only carry results are never pruned",
       {{"append",
         {User("u1", "", R"("hi")"),
          Asst("a1", "u1", "[" + ToolUse("t1", "Read", "{}") + "," + ToolUse("t2", "Read", "{}") + "]"),
          User("r1", "a1", "[" + ToolResult("t1", "1") + "]"),
          User("r2", "a1", "[" + ToolResult("t2", "2", true) + "]"),
          Asst("a2", "r1", "[" + Text("one") + "]"), Asst("a3", "r2", "[" + Text("two") + "]")},
         Rows({UT("u1", "hi"),
               TC("a1:0", "2", "t1", "Read", "{}",
                  R"("state":"completed","result":1,"children":[],"rev":1)"),
               TC("a1:1", "2", "t2", "Read", "{}",
                  R"("state":"error","result":2,"children":[],"rev":1)"),
               AT("a2:0", "one"), AT("a3:0", "two")})}}},
      {"older history goes in front; its running calls arrive completed",
       {{"append", {User("u3", "a2", R"("later")")}, Rows({UT("u3", "later")})},
        {"prepend",
         {User("u1", "", R"("first")"), Asst("a1", "u1", "[" + ToolUse("t1", "Bash", kBash) + "]"),
          Asst("a2", "a1", "[" + Text("reply") + "]")},
         Rows({UT("u1", "first"),
               TC("a1:0", "-2", "t1", "Bash", kBash, R"("state":"completed","children":[],"rev":1)"),
               AT("a2:0", "reply"), UT("u3", "later")})},
        {"append", {Asst("a4", "u3", "[" + Text("more") + "]")},
         Rows({UT("u1", "first"),
               TC("a1:0", "-2", "t1", "Bash", kBash, R"("state":"completed","children":[],"rev":1)"),
               AT("a2:0", "reply"), UT("u3", "later"), AT("a4:0", "more")})}}},
      {"an older row under an abandoned row is abandoned",
       {{"append",
         {User("u1", "", R"("hi")"), User("u2", "u1", R"("old")"), User("u3", "u1", R"("new")")},
         Rows({UT("u1", "hi"), UT("u3", "new")})},
        {"prepend", {Asst("x1", "u2", "[" + Text("lost") + "]")},
         Rows({UT("u1", "hi"), UT("u3", "new")}), false}}},
      {"a result before its call completes the call; a sub-agent so completed is not running",
       {{"append", {User("r1", "a1", "[" + ToolResult("t1", R"("report")") + "]", R"("toolUseResult":{"ok":true})")}, "[]",
         false},
        {"prepend", {User("u1", "", R"("go")"), Asst("a1", "u1", "[" + ToolUse("t1", "Task", "{}") + "]")},
         Rows({UT("u1", "go"),
               TC("a1:0", "-1", "t1", "Task", "{}",
                  R"("state":"completed","result":"report","resultMeta":{"ok":true},"children":[],"rev":1)")})},
        {"append", {Raw("assistant", "s1", "x", R"("isSidechain":true,"message":{"content":[)" + Text("sub") + "]}")},
         Rows({UT("u1", "go"),
               TC("a1:0", "-1", "t1", "Task", "{}",
                  R"("state":"completed","result":"report","resultMeta":{"ok":true},"children":[],"rev":1)")}),
         false}}},
      {"sidechain rows nest under the running sub-agent call",
       {{"append",
         {User("u1", "", R"("go")"), Asst("a1", "u1", "[" + ToolUse("t1", "Task", "{}") + "]"),
          Raw("assistant", "s1", "", R"("isSidechain":true,"message":{"content":[)" + Text("sub") + "]}"),
          User("r1", "a1", "[" + ToolResult("t1", R"("ok")") + "]"),
          Raw("assistant", "s2", "", R"("isSidechain":true,"message":{"content":[)" + Text("late") + "]}")},
         Rows({UT("u1", "go"),
               TC("a1:0", "2", "t1", "Task", "{}",
                  R"("state":"completed","result":"ok","children":[)" + AT("s1:0", "sub") +
                      R"(],"rev":2)")})}}},
      {"in a sub-agent's own file sidechain rows are main-thread rows",
       {{"append",
         {Raw("assistant", "s1", "", R"("isSidechain":true,"message":{"content":[)" + Text("sub") + "]}")},
         Rows({AT("s1:0", "sub")})}},
       true},
      {"rewinds to a loaded row, a block, an echo and a row not yet loaded",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + Text("A") + "]"),
          User("u2", "a1", R"("q")"), Asst("a2", "u2", "[" + Text("B") + "]")},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("u2", "q"), AT("a2:0", "B")})},
        {"rewind", {"u2"}, Rows({UT("u1", "hi"), AT("a1:0", "A")}), true, "u2"},
        {"echo", {"typed"}, Rows({UT("u1", "hi"), AT("a1:0", "A"),
                                  UT("local-echo-1", "typed", R"(,"isLocalEcho":true)")})},
        {"rewind", {"local-echo-1"},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("local-echo-1", "typed", R"(,"isLocalEcho":true)")}),
         true, "local-echo-1"},
        {"rewind", {"u9:3"},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("local-echo-1", "typed", R"(,"isLocalEcho":true)")}),
         true, "u9"},
        {"append", {User("u9", "a1", R"("typed")"), Asst("a9", "u9", "[" + Text("C") + "]")},
         Rows({UT("u1", "hi"), AT("a1:0", "A"), UT("local-echo-1", "typed", R"(,"isLocalEcho":true)")}),
         false},
        {"rewind", {"a1:0"}, Rows({UT("u1", "hi"), UT("local-echo-1", "typed", R"(,"isLocalEcho":true)")}),
         true, "a1"}}},
      {"shell commands pair with their output",
       {{"append",
         {User("b1", "", R"("<bash-input>ls</bash-input>")"),
          User("o1", "b1", R"("<bash-stdout>a &amp; b</bash-stdout><bash-stderr></bash-stderr>")")},
         Rows({UT("b1", "!ls"),
               TC("b1:bash", "", "b1:bash", "Bash", kBash,
                  R"("state":"completed","result":"a \u0026 b","children":[],"rev":1)")})},
        {"append",
         {User("b2", "o1", R"("<bash-input>pwd</bash-input>")"),
          User("b3", "b2", R"("<bash-input>id</bash-input>")"),
          User("o2", "b3", R"("<bash-stdout>uid</bash-stdout>")"), User("p1", "o2", R"("next")"),
          User("o3", "p1", R"("<bash-stdout>x</bash-stdout><bash-stderr>y</bash-stderr>")")},
         Rows({UT("b1", "!ls"),
               TC("b1:bash", "", "b1:bash", "Bash", kBash,
                  R"("state":"completed","result":"a \u0026 b","children":[],"rev":1)"),
               UT("b2", "!pwd"),
               TC("b2:bash", "", "b2:bash", "Bash", R"({"command":"pwd"})",
                  R"("state":"running","children":[],"rev":0)"),
               UT("b3", "!id"),
               TC("b3:bash", "", "b3:bash", "Bash", R"({"command":"id"})",
                  R"("state":"completed","result":"uid","children":[],"rev":1)"),
               UT("p1", "next"),
               TC("o3:bash", "", "o3:bash", "Bash", R"({"command":""})",
                  R"("state":"completed","result":"x\ny","children":[],"rev":0)")})}}},
      {"a row identifier that ends in :bash never repeats an identifier",
       {{"append",
         {User("U", "", R"("<bash-input>ls</bash-input>")"), User("U:bash", "U", R"("hi")"),
          User("V:bash", "U:bash", R"("first")"), User("V", "V:bash", R"("<bash-input>ls</bash-input>")")},
         Rows({UT("U", "!ls"),
               TC("U:bash", "", "U:bash", "Bash", kBash, R"("state":"running","children":[],"rev":0)"),
               UT("V:bash", "first"), UT("V", "!ls")})}}},
      {"images go to the first text; placeholders and paste paths are removed",
       {{"append",
         {User("u1", "",
               R"([{"type":"image","source":{"media_type":"image/png","width":800,"height":600}},)"
               R"({"type":"text","text":"[Image #1] look /tmp/x/nadro-paste-1.png here"},)"
               R"({"type":"image","source":{"media_type":7}},{"type":"text","text":" second "}])"),
          User("u2", "u1",
               R"([{"type":"image","source":{}},{"type":"tool_result","tool_use_id":"zz","content":[{"type":"image"}]}])")},
         Rows({UT("u1:1", "look here",
                  R"(,"images":[{"line":1,"block":0,"mediaType":"image/png","width":800,"height":600},{"line":1,"block":2}])"),
               UT("u1:3", "second"),
               UT("u2:images", "", R"(,"images":[{"line":2,"block":0}])")})}}},
      {"agent text closes running calls; white space alone does not",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + ToolUse("t1", "Task", "{}") + "]"),
          Asst("a2", "a1", R"([{"type":"text","text":"  \n "}])")},
         Rows({UT("u1", "hi"), TC("a1:0", "2", "t1", "Task", "{}", R"("state":"running","children":[],"rev":0)")})},
        {"append", {Asst("a3", "a2", R"([{"type":"thinking","thinking":"hm"}])")},
         Rows({UT("u1", "hi"), TC("a1:0", "2", "t1", "Task", "{}", R"("state":"completed","children":[],"rev":1)"),
               R"({"kind":"agent-text","id":"a3:0","createdAt":0,"text":"hm","isThinking":true})"})}}},
      {"agent text closes only the call registered under an identifier",
       {{"append",
         {User("u1", "", R"("hi")"), Asst("a1", "u1", "[" + ToolUse("t1", "Read", "{}") + "]"),
          Asst("a2", "a1", "[" + ToolUse("t1", "Read", "{}") + "]"),
          Asst("a3", "a2", "[" + Text("ok") + "]")},
         Rows({UT("u1", "hi"), TC("a1:0", "2", "t1", "Read", "{}", R"("state":"running","children":[],"rev":0)"),
               TC("a2:0", "3", "t1", "Read", "{}", R"("state":"completed","children":[],"rev":1)"),
               AT("a3:0", "ok")})}}},
      {"system rows become footers",
       {{"append",
         {Raw("system", "d0", "", R"("subtype":"turn_duration","durationMs":0)"),
          Raw("system", "d1", "", R"("subtype":"turn_duration","durationMs":-5)"),
          Raw("system", "d2", "", R"("subtype":"turn_duration","durationMs":"9")"),
          Raw("system", "d3", "", R"("subtype":"turn_duration")"),
          Raw("system", "d4", "", R"("subtype":"turn_duration","durationMs":1500,"timestamp":"2024-03-05T10:00:00Z")"),
          Raw("system", "c1", "d4", R"("subtype":"compact_boundary")"),
          Raw("system", "r0", "c1", R"x("subtype":"away_summary","content":"\u203b Recap: (disable recaps in /config)")x"),
          Raw("system", "r1", "r0", R"x("subtype":"away_summary","content":"recap:  did things (Disable recaps in /config) ")x")},
         Rows({R"({"kind":"turn-footer","id":"d4","createdAt":1709632800000,"footer":"duration","durationMs":1500})",
               R"({"kind":"turn-footer","id":"c1","createdAt":0,"footer":"compacted"})",
               R"({"kind":"turn-footer","id":"r1","createdAt":0,"footer":"recap","text":"did things"})"})},
        {"append", {Raw("system", "d4", "", R"("subtype":"turn_duration","durationMs":1500)")}, "", false}}},
      {"queued prompts, interruptions and notifications",
       {{"append",
         {Raw("attachment", "q1", "", R"("attachment":{"type":"queued_command","prompt":"  later  "})"),
          Raw("attachment", "q2", "q1", R"("attachment":{"type":"queued_command","prompt":[{"type":"text","text":"as list"}]})"),
          Raw("attachment", "q3", "q2", R"("attachment":{"type":"other","prompt":"x"})"),
          User("i1", "q2", R"("ignored")", R"("interruptedMessageId":"m")"),
          User("n1", "i1", R"("<task-notification><status> FAILED </status><summary>s</summary><result>r</result></task-notification>")"),
          User("n2", "n1", R"("<teammate-message teammate_id=\"bob\" color=\"red\">one</teammate-message><teammate-message>two\nmore</teammate-message>")"),
          User("c1", "n2", R"("<command-name>/x</command-name>")")},
         Rows({UT("q1", "later"), UT("q2:0", "as list"),
               R"({"kind":"turn-marker","id":"i1","createdAt":0,"marker":"aborted"})",
               R"({"kind":"task-notification","id":"n1","createdAt":0,"status":"error","summary":"s","result":"r"})",
               R"({"kind":"task-notification","id":"n2","createdAt":0,"status":"completed","summary":"one","result":"one","teammate":{"name":"bob","color":"red"}})",
               R"({"kind":"task-notification","id":"n2:1","createdAt":0,"status":"completed","summary":"two","result":"two\nmore","teammate":{"name":"teammate"}})"})}}},
      {"echoes match the logged prompt through normalisation",
       {{"echo", {"don\u2019t  stop \u2014 now"}, ""},
        {"echo", {"same"}, ""},
        {"echo", {"same"}, ""},
        {"append", {User("u1", "", R"("don't stop - now")", R"("timestamp":"2023-11-14T22:13:20Z")")},
         Rows({UT("local-echo-2", "same", R"(,"isLocalEcho":true)"),
               UT("local-echo-3", "same", R"(,"isLocalEcho":true)"),
               R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"don't stop - now"})"})},
        {"append", {User("u2", "u1", R"("same")", R"("timestamp":"2023-11-14T22:13:20Z")")},
         Rows({UT("local-echo-2", "same", R"(,"isLocalEcho":true)"),
               R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"don't stop - now"})",
               R"({"kind":"user-text","id":"u2","createdAt":1700000000000,"text":"same"})"})},
        {"append", {User("u3", "u2", R"("other")", R"("timestamp":"2023-11-14T22:13:40Z")")},
         Rows({R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"don't stop - now"})",
               R"({"kind":"user-text","id":"u2","createdAt":1700000000000,"text":"same"})",
               R"({"kind":"user-text","id":"u3","createdAt":1700000020000,"text":"other"})"})}}},
  };
}

// Echo rows carry the fixed clock's time; the expectations write 0.
std::string ZeroEchoTimes(std::string s) {
  // The last nine characters, from the comma to the opening quote of the text, are left out of the
  // comparison below, so what is matched is the createdAt member with the fixed time.
  const std::string from = "\"createdAt\":" + std::to_string(kNow) + ",\"text\":\"";
  // Starts from the identifiers of echo rows, so a logged prompt with the very same timestamp
  // keeps it. The step past each match lets the search move on, and the replacement lies behind
  // that point, so the position stays valid.
  for (size_t at = 0; (at = s.find("\"id\":\"local-echo-", at)) != std::string::npos; ++at) {
    size_t t = s.find("\"createdAt\":", at);
    // The 12 is the length of the createdAt member's name with its quotes and colon; the digits
    // after it are replaced by a single 0.
    if (t != std::string::npos && s.compare(t, from.size() - 9, from, 0, from.size() - 9) == 0)
      s.replace(t + 12, std::to_string(kNow).size(), "0");
  }
  return s;
}

// Plays the steps on one engine, so every step builds on the rows, echoes and rewinds left by
// those before it.
void RunCase(const SessionCase& c, bool line_by_line) {
  auto e = createClaudeTranscriptEngine();
  e->ReducerState().SubagentThread = c.subagent_thread;
  // The last line number given to an appended row and the lowest given to a prepended one. They
  // move apart from 0 and thus never hand out the same number twice.
  int64_t high = 0, low = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& st = c.steps[i];
    SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i));
    if (st.op == "append") {
      std::vector<TranscriptEntry> batch = Entries(st.lines, high + 1);
      high += static_cast<int64_t>(st.lines.size());
      if (line_by_line) {
        bool changed = false;
        // The compound assignment evaluates its right side even when changed is already true. A
        // short-circuiting or would skip the lines after the first change.
        for (const TranscriptEntry& one : batch) changed |= e->Reduce({one}, "append");
        EXPECT_EQ(changed, st.changed);
      } else {
        EXPECT_EQ(e->Reduce(batch, "append"), st.changed);
      }
    } else if (st.op == "prepend") {
      // Lowered before the batch is numbered, since low is the number of its first line: a batch
      // of three that starts from 0 takes -3 to -1.
      low -= static_cast<int64_t>(st.lines.size());
      EXPECT_EQ(e->Reduce(Entries(st.lines, low), "prepend"), st.changed);
    } else if (st.op == "echo") {
      e->AppendLocalEcho(st.lines[0]);
    } else if (st.op == "rewind") {
      // The answer is the row's own identifier: the block a1:0 gives a1. A row that is not loaded,
      // such as u9:3, still gives u9, and the row is dropped when it arrives later.
      EXPECT_EQ(e->RewindTo(st.lines[0]), st.returns);
    }
    if (!st.want.empty()) { EXPECT_EQ(ZeroEchoTimes(RowsJSON(e->State())), st.want); }
  }
}

TEST(ClaudeReducer, Sessions) {
  FixedClock clock;
  for (const SessionCase& c : Cases()) RunCase(c, false);
}

// One append batch gives the same rows as its lines appended one by one.
TEST(ClaudeReducer, LineByLineEqualsBatch) {
  FixedClock clock;
  for (const SessionCase& c : Cases()) RunCase(c, true);
}


// A row without children counts as 1, and a tool call adds 1 to its deepest child. Rows of other
// kinds have no children to descend into.
size_t Depth(const TranscriptMessage& m) {
  auto* call = dynamic_cast<const TranscriptToolCallMessage*>(&m);
  size_t d = 0;
  if (call && call->Tool)
    for (const auto& c : call->Tool->Children) d = std::max(d, Depth(*c));
  return d + 1;
}

// Sidechain rows are written without a parent, so where they nest depends on the sub-agent calls
// running at that moment and not on the conversation tree.
std::string Side(const std::string& id, const std::string& blocks) {
  return Raw("assistant", id, "", R"("isSidechain":true,"message":{"content":)" + blocks + "}");
}
std::string SideUser(const std::string& id, const std::string& blocks) {
  return Raw("user", id, "", R"("isSidechain":true,"message":{"content":)" + blocks + "}");
}

// Sub-agent calls nest within a bound, however a file repeats them.
TEST(ClaudeReducer, SubagentNestingIsBounded) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // None of these calls gets a result, so each one starts while the calls before it are still
  // running. Unbounded, the stack would reach 101 entries.
  std::vector<std::string> deep = {User("u1", "", R"("go")"),
                                   Asst("a1", "u1", "[" + ToolUse("t0", "Task", "{}") + "]")};
  for (int i = 1; i <= 100; ++i)
    deep.push_back(Side("s" + std::to_string(i), "[" + ToolUse("t" + std::to_string(i), "Agent", "{}") + "]"));
  // A repeated tool-use identifier: each call's result pops one entry, and
  // the next call with that identifier lands inside the previous one.
  std::vector<std::string> repeated = deep;
  // Keeps just the prompt and the outer call t0, on which the second sequence builds.
  repeated.resize(2);
  for (int i = 1; i <= 100; ++i) {
    repeated.push_back(Side("s" + std::to_string(i), "[" + ToolUse("t0", "Task", "{}") + "]"));
    repeated.push_back(SideUser("r" + std::to_string(i), "[" + ToolResult("t0", "1") + "]"));
  }
  const Case cases[] = {{"a chain of calls", deep}, {"one identifier again and again", repeated}};
  for (const Case& c : cases) {
    auto e = createClaudeTranscriptEngine();
    e->Reduce(Entries(c.lines, 1), "append");
    // The stack is measured apart from the depth, because rows can end up nested through repeated
    // identifiers even when few calls are on the stack.
    EXPECT_LE(e->ReducerState().RunningSubagentStack.size(), kMaxSubagentDepth) << c.name;
    size_t depth = 0;
    for (const auto& m : e->State().Messages) {
      depth = std::max(depth, Depth(*m));
      EXPECT_TRUE(MarshalTranscriptMessage(*m).ok()) << c.name;
    }
    // The lower limit proves that nesting took place; rows left flat would satisfy the upper limit
    // without testing anything.
    EXPECT_GE(depth, 3u) << c.name;
    // One more than the stack limit, because the innermost running call can still hold a row of
    // its own.
    EXPECT_LE(depth, kMaxSubagentDepth + 1) << c.name;
  }
}

// Appending N siblings under a parent after an N-row thread stays linear:
// each new sibling abandons only the one before it.
TEST(ClaudeReducer, ManySiblingsAfterALongThread) {
  // One root, a chain of 20000 replies and 20000 prompts under the last reply make 40001 lines.
  std::vector<std::string> lines = {User("u0", "", R"("root")")};
  const int n = 20000;
  for (int i = 1; i <= n; ++i)
    lines.push_back(Asst("a" + std::to_string(i), i == 1 ? "u0" : "a" + std::to_string(i - 1),
                         "[" + Text("t") + "]"));
  for (int i = 0; i < n; ++i) lines.push_back(User("s" + std::to_string(i), "a" + std::to_string(n), R"("again")"));
  auto e = createClaudeTranscriptEngine();
  // Batches of 1000 keep their line numbers running, as index i is line i + 1. The minimum trims
  // the final batch, which holds a single line.
  for (size_t i = 0; i < lines.size(); i += 1000)
    e->Reduce(Entries(std::vector<std::string>(lines.begin() + i, lines.begin() + std::min(lines.size(), i + 1000)), i + 1), "append");
  // The root, the 20000 replies and the one surviving prompt are left, hence n + 2. The other
  // 19999 prompts are abandoned.
  ASSERT_EQ(e->State().Messages.size(), static_cast<size_t>(n + 2));
  EXPECT_EQ(e->State().Messages.back()->MessageID(), "s" + std::to_string(n - 1));
  EXPECT_EQ(e->ReducerState().AbandonedRows.size(), static_cast<size_t>(n - 1));
}


// Engines share only the package's compiled patterns and caches: two
// engines on two threads give what each gives alone (run under
// ThreadSanitizer to see the sharing is safe).
TEST(ClaudeReducer, TwoEnginesOnTwoThreads) {
  // Plays just the append steps, with line numbers that run on across the skipped ones. The rows
  // therefore differ from those the cases expect, and the result serves only for comparison with
  // another run of the same lambda.
  auto run = [] {
    std::string out;
    for (const SessionCase& c : Cases()) {
      auto e = CreateTranscriptEngine("claude");
      int64_t line = 1;
      for (const Step& st : c.steps) {
        if (st.op != "append") continue;
        e->Reduce(Entries(st.lines, line), "append");
        line += static_cast<int64_t>(st.lines.size());
      }
      out += RowsJSON(e->State());
    }
    return out;
  };
  // The single-threaded run provides the reference. Afterwards each thread writes its own string,
  // and both strings are read after the joins, so the test itself shares no data that is being
  // written.
  const std::string want = run();
  std::string a, b;
  std::thread ta([&] { a = run(); });
  std::thread tb([&] { b = run(); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
}


TEST(ClaudeReducer, ModelNamesIdentifiersAndErrorFlags) {
  auto e = createClaudeTranscriptEngine();
  // Model names come from appended rows only, meta rows included.
  e->Reduce(Entries({Asst("p1", "", "[" + Text("old") + "]")}, -1), "prepend");
  // The prepended row names model m1, but older history must not set the current model.
  EXPECT_EQ(e->State().ModelName, "");
  // The first call has neither identifier nor input, and the second has no name and a null input.
  // The two results answer them in that order: one refers to the row identifier a1:0, the other to
  // t2.
  e->Reduce(Entries({Raw("assistant", "m1", "p1",
                         R"("isMeta":true,"message":{"model":" m2 ","content":[{"type":"text","text":"hidden"}]})"),
                     Asst("a1", "m1",
                          R"([{"type":"tool_use","name":"Read"},{"type":"tool_use","id":"t2","input":null}])"),
                     User("r1", "a1",
                          R"([{"type":"tool_result","tool_use_id":"a1:0","content":"x","is_error":"true"},)"
                          R"({"type":"tool_result","tool_use_id":"t2","content":null,"is_error":true}])")},
                    1),
            "append");
  EXPECT_EQ(e->State().ModelName, "m1");  // the last appended row's model
  // A call without an identifier takes that of its row, which is how the result for a1:0 finds it.
  // A missing name becomes Tool, and a missing input is left out while null is kept. The flag
  // "true" is a string and does not mark an error; the boolean does. A null result is still a
  // result.
  EXPECT_EQ(RowsJSON(e->State()),
            Rows({AT("p1:0", "old"),
                  TC("a1:0", "2", "a1:0", "Read", "",
                     R"("state":"completed","result":"x","children":[],"rev":1)"),
                  TC("a1:1", "2", "t2", "Tool", "null",
                     R"("state":"error","result":null,"children":[],"rev":1)")}));
  // The meta row is in the tree: its child is no root.
  EXPECT_EQ(e->ReducerState().RowChildren["m1"].ids, std::vector<std::string>{"a1"});
}


// The conversation tree as the reducer's rules state it, kept naively:
// every pruning looks at all children of each fork and every abandonment
// walks whole branches. The reducer keeps indexes instead; both must
// abandon the same rows.
class NaiveTree {
 public:
  // Expects an identifier it has not recorded before, which the caller checks. The row is linked
  // to its parent even if that parent is not loaded yet, so a parent that arrives later finds its
  // children in place.
  void Record(const std::string& id, const std::string& parent, int64_t seq, bool tr) {
    rows_[id] = {parent, seq, tr};
    // A row arrives abandoned if it was rewound before it was loaded or if its parent is
    // abandoned. It is queued as well as marked, because its own children may have been loaded
    // earlier and still need the walk in Prune.
    if ((rewound_.count(id) || (!parent.empty() && abandoned_.count(parent))) && !abandoned_.count(id)) {
      roots_.push_back(id);
      abandoned_.insert(id);
    }
    if (parent.empty()) return;
    auto& ch = children_[parent];
    ch.push_back(id);
    // From the second child on the parent is queued again for each new child. Repeats only redo
    // the same check.
    if (ch.size() >= 2) forks_.push_back(parent);
  }
  // Settles what Record has queued: rows that arrived abandoned and parents that gained a sibling.
  void Prune() {
    std::vector<std::string> roots = std::move(roots_);
    // A moved-from vector has no specified contents, so it is cleared before it is used again.
    roots_.clear();
    std::vector<std::string> forks = std::move(forks_);
    forks_.clear();
    for (const std::string& p : forks) {
      // The sequence number of the latest child that is not a pure tool result. Children below it
      // are dropped: a result at 3 goes when a prompt is at 5, while a result at 4 stays beside a
      // prompt at 3. If there are only results, the value stays at the minimum and nothing lies
      // below it.
      int64_t latest = INT64_MIN;
      // Abandoned children are included here, so a prompt that was rewound still cuts off its
      // earlier siblings.
      for (const std::string& c : children_[p])
        if (!rows_[c].tr) latest = std::max(latest, rows_[c].seq);
      for (const std::string& c : children_[p])
        if (!abandoned_.count(c) && rows_[c].seq < latest) roots.push_back(c);
    }
    Abandon(roots);
  }
  // Walks with its own stack, so a long chain needs no deep recursion.
  void Abandon(const std::vector<std::string>& roots) {
    std::vector<std::string> stack = roots;
    std::unordered_set<std::string> expanded;
    while (!stack.empty()) {
      std::string id = stack.back();
      stack.pop_back();
      // The check is on rows expanded in this walk, not on rows already abandoned: below an
      // abandoned row there may be later arrivals not yet marked. It also ends loops, which random
      // parents can form, a row being its own parent included.
      if (!expanded.insert(id).second) continue;
      abandoned_.insert(id);
      for (const std::string& c : children_[id]) stack.push_back(c);
    }
  }
  // The identifier is remembered even when the row is unknown, so that Record can abandon it on
  // arrival.
  void Rewind(const std::string& id) {
    rewound_.insert(id);
    if (rows_.count(id)) Abandon({id});
  }
  bool Has(const std::string& id) const { return rows_.count(id) != 0; }
  const std::unordered_set<std::string>& Abandoned() const { return abandoned_; }

 private:
  // What pruning needs to know of a row: its parent, its line number as its place in order, and
  // whether it carries nothing but tool results.
  struct Node {
    std::string parent;
    int64_t seq = 0;
    bool tr = false;
  };
  std::unordered_map<std::string, Node> rows_;
  // Keyed by the parent's identifier, whether or not that parent has been recorded.
  std::unordered_map<std::string, std::vector<std::string>> children_;
  std::unordered_set<std::string> abandoned_, rewound_;
  // Work queued by Record and emptied by Prune.
  std::vector<std::string> roots_, forks_;
};

TEST(ClaudeReducer, PruningMatchesTheNaiveTree) {
  // The seeds are fixed and the generator's sequence is laid down by the C++ standard, so a
  // failing seed gives the same numbers again.
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // Between 20 and 79 identifiers. So small a pool makes repeated rows, forks, loops and parents
    // that are not loaded yet common.
    const size_t ids = 20 + rng() % 60;
    auto id = [&](size_t n) { return "r" + std::to_string(n); };
    auto e = createClaudeTranscriptEngine();
    NaiveTree naive;
    std::set<std::string> prompts;  // rows that gave a message
    int64_t high = 0, low = 0;
    for (int step = 0; step < 40; ++step) {
      // About one step in eight is a rewind, and its target may well be a row that has not been
      // seen.
      if (rng() % 8 == 0) {
        const std::string target = id(rng() % ids);
        e->RewindRow(target);
        naive.Rewind(target);
      } else {
        const bool prepend = rng() % 3 == 0;
        const size_t n = 1 + rng() % 6;
        std::vector<std::string> lines;
        std::vector<std::tuple<std::string, std::string, bool>> recs;
        for (size_t i = 0; i < n; ++i) {
          // The same identifier can come up again with another parent or kind. The tree keeps the
          // first record, which is why the calls to Record below are guarded by Has.
          const std::string me = id(rng() % ids);
          const std::string parent = rng() % 6 == 0 ? "" : id(rng() % ids);
          const bool tr = rng() % 4 == 0;
          // No call is ever made under zz, so these rows take part in the tree but give no
          // message.
          lines.push_back(tr ? User(me, parent, R"([{"type":"tool_result","tool_use_id":"zz","content":"x"}])")
                             : User(me, parent, R"("p")"));
          recs.emplace_back(me, parent, tr);
        }
        if (prepend) {
          low -= static_cast<int64_t>(n);
          e->Reduce(Entries(lines, low), "prepend");
          // Prepended rows are recorded as a whole and pruned once after the loop, while appended
          // rows are pruned after each line.
          for (size_t j = 0; j < n; ++j) {
            auto& [me, parent, tr] = recs[j];
            if (!naive.Has(me)) naive.Record(me, parent, low + static_cast<int64_t>(j), tr);
            // A prompt line of a live row gives its row (once).
            if (!tr && !naive.Abandoned().count(me)) prompts.insert(me);
          }
        } else {
          e->Reduce(Entries(lines, high + 1), "append");
          for (auto& [me, parent, tr] : recs) {
            ++high;
            if (!naive.Has(me)) {
              naive.Record(me, parent, high, tr);
              // Pruning here, before the next line is looked at, matters when a later line of the
              // same batch hangs from a row that this one has just abandoned.
              naive.Prune();
            }
            // A repeated identifier can still give a message: if the first record was a tool
            // result, a later prompt line of the same live row adds it.
            if (!tr && !naive.Abandoned().count(me)) prompts.insert(me);
          }
        }
        // Needed for prepended batches; after an append nothing is left in the queues.
        naive.Prune();
      }
      const auto& got = e->ReducerState().AbandonedRows;
      // Copied into ordered sets because the containers hash their keys and have no useful order.
      // The assertion ends the test at the first difference, since later steps build on this
      // state.
      ASSERT_EQ(std::set<std::string>(got.begin(), got.end()),
                std::set<std::string>(naive.Abandoned().begin(), naive.Abandoned().end()))
          << "step " << step;
      std::set<std::string> want_ids;
      // A prompt collected earlier may have been abandoned since, so the filter is applied afresh
      // after each step.
      for (const std::string& p : prompts)
        if (!naive.Abandoned().count(p)) want_ids.insert(p);
      std::set<std::string> have_ids;
      // The prompts have string contents, so a message's identifier is the identifier of its row
      // and can be compared directly.
      for (const auto& m : e->State().Messages) have_ids.insert(m->MessageID());
      ASSERT_EQ(have_ids, want_ids) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace hook::transcript
