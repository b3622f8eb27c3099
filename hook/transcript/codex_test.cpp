#include "hook/transcript/codex.h"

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

// Log records.
std::string Event(const std::string& payload, const std::string& more = "") {
  // `more` is pasted in front of the payload as raw JSON members and must bring its own closing
  // comma, as in "a":1, for example.
  return R"({"type":"event_msg",)" + more + R"("payload":)" + payload + "}";
}
std::string Item(const std::string& payload, const std::string& more = "") {
  return R"({"type":"response_item",)" + more + R"("payload":)" + payload + "}";
}
std::string Prompt(const std::string& text) {
  return Event(R"({"type":"user_message","message":)" + Q(text) + "}");
}
// `blocks` is raw JSON, already joined with commas. The position of a block matters, because an
// image row refers to its picture by line and block number.
std::string UserMsg(const std::string& blocks) {
  return Item(R"({"type":"message","role":"user","content":[)" + blocks + "]}");
}
std::string InText(const std::string& t) { return R"({"type":"input_text","text":)" + Q(t) + "}"; }
std::string Image(const std::string& url = "data:image/png;base64,AA") {
  return R"({"type":"input_image","image_url":)" + Q(url) + "}";
}
// There is a single text block, so the expected row carries the suffix ":0".
std::string Assistant(const std::string& text) {
  return Item(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":)" +
              Q(text) + "}]}");
}
std::string Call(const std::string& callID, const std::string& name, const std::string& args) {
  // An empty callID leaves the member out altogether rather than sending an empty string; the
  // reader then keys the call by its entry, such as "L1". The arguments are quoted because the log
  // holds them as JSON text inside a string.
  return Item(R"({"type":"function_call",)" +
              (callID.empty() ? "" : R"("call_id":)" + Q(callID) + ",") + R"("name":)" + Q(name) +
              R"(,"arguments":)" + Q(args) + "}");
}
std::string Custom(const std::string& callID, const std::string& name, const std::string& input) {
  // Unlike the arguments of Call, `input` is plain text, here a script, and is not expected to be
  // JSON.
  return Item(R"({"type":"custom_tool_call","call_id":)" + Q(callID) + R"(,"name":)" + Q(name) +
              R"(,"input":)" + Q(input) + "}");
}
std::string Output(const std::string& callID, const std::string& output) {
  // `output` goes in unquoted, so a text result must be passed with its JSON quotes; this lets a
  // test send a list of blocks as well.
  return Item(R"({"type":"function_call_output","call_id":)" + Q(callID) + R"(,"output":)" +
              output + "}");
}

// Expected rows.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "") {
  // `more` follows the text and must start with a comma. The time is 0 because the records built
  // here carry no timestamp.
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) + more + "}";
}
std::string AT(const std::string& id, const std::string& text, bool thinking = false) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
std::string TC(const std::string& id, const std::string& use, const std::string& name,
               const std::string& input, const std::string& tail) {
  // An empty `input` drops the member from the expected row. `tail` supplies the rest of the tool
  // object from "state" on, without a leading comma.
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,"tool":{"toolUseId":")" + use +
         R"(","name":")" + name + R"(",)" + (input.empty() ? "" : R"("input":)" + input + ",") +
         tail + "}}";
}
// rev counts changes after the row was opened: a call still running has 0, and one completed later
// by an output or by finalisation has 1. Calls that are opened in their final state, such as a web
// search, stay at 0.
const std::string kRunning = R"("state":"running","children":[],"rev":0)";
const std::string kDone1 = R"("state":"completed","children":[],"rev":1)";

// One Reduce call and what must hold after it. `want` is the full list of rows so far, not just
// those the step added, and `changed` is the value Reduce must return.
struct Step {
  std::string op;  // "append", "prepend"
  // Row ids and image references are built from this number, so a later step must carry on the
  // count unless it means to repeat lines.
  int64_t first;   // the first line's number
  std::vector<std::string> lines;
  std::string want;
  bool changed = true;
};

struct SessionCase {
  const char* name;
  std::vector<Step> steps;
};

std::vector<SessionCase> Cases() {
  // Used both as the argument text of a call and as the expected input, which shows that the text
  // is decoded to an object.
  const std::string ls = R"({"cmd":"ls"})";
  // Two rules are easy to break here. When two calls share the key "c", only the later one is
  // still held, so the abort completes L2 and leaves L1 running. And the window of recent prompts
  // holds eight distinct texts: the second "p1" is still in it and gives no row, "p9" then pushes
  // "p1" out, so the third "p1" becomes row L11.
  return {
      {"the same entries twice add nothing",
       {{"append", 1, {Prompt("hi"), Assistant("hello")}, Rows({UT("L1", "hi"), AT("L2:0", "hello")})},
        {"append", 1, {Prompt("hi"), Assistant("hello")}, Rows({UT("L1", "hi"), AT("L2:0", "hello")}),
         false}}},
      {"an output before its call: the call opens completed with the result",
       {{"append", 1, {Output("c1", R"("Process exited with code 2")")}, "[]", false},
        {"append", 2, {Call("c1", "shell", ls)},
         Rows({TC("L2", "c1", "shell", ls,
                  R"("state":"error","result":"Process exited with code 2","children":[],"rev":1)")})}}},
      {"a call without call_id is keyed by its entry and completed by agent text",
       {{"append", 1, {Call("", "shell", ls), Output("L1", R"("x")"), Call("", "shell", ls)},
         Rows({TC("L1", "L1", "shell", ls, R"("state":"completed","result":"x","children":[],"rev":1)"),
               TC("L3", "L3", "shell", ls, kRunning)})},
        {"append", 4, {Assistant("done")},
         Rows({TC("L1", "L1", "shell", ls, R"("state":"completed","result":"x","children":[],"rev":1)"),
               TC("L3", "L3", "shell", ls, kDone1), AT("L4:0", "done")})}}},
      {"a call whose key is reused is no longer held and stays running",
       {{"append", 1, {Call("c", "a", "{}"), Call("c", "b", "{}"), Event(R"({"type":"turn_aborted"})")},
         Rows({TC("L1", "c", "a", "{}", kRunning), TC("L2", "c", "b", "{}", kDone1),
               R"({"kind":"turn-marker","id":"L3","createdAt":0,"marker":"aborted"})"})}}},
      {"an exec script with three calls: rows :0 to :2, one output for all",
       {{"append", 1,
         {Custom("c9", "exec",
                 "await tools.view({path:'a'}); await tools.view({path:'b'});"
                 " tools.search({q:\"x\"})"),
          Output("c9", R"("ok")")},
         Rows({TC("L1:0", "c9:0", "view", R"({"path":"a"})",
                  R"("state":"completed","result":"ok","children":[],"rev":1)"),
               TC("L1:1", "c9:1", "view", R"({"path":"b"})",
                  R"("state":"completed","result":"ok","children":[],"rev":1)"),
               TC("L1:2", "c9:2", "search", R"({"q":"x"})",
                  R"("state":"completed","result":"ok","children":[],"rev":1)")})}}},
      {"the same prompt as event and as message item is one row; the item's images join it",
       {{"append", 1, {Prompt("look [Image #1]"), UserMsg(InText("look [Image #1]") + "," + Image())},
         Rows({UT("L1", "look [Image #1]",
                  R"(,"images":[{"line":2,"block":1,"mediaType":"image/png"}])")})}}},
      {"the ninth distinct prompt pushes the first out",
       {{"append", 1,
         {Prompt("p1"), Prompt("p2"), Prompt("p3"), Prompt("p4"), Prompt("p5"), Prompt("p6"),
          Prompt("p7"), Prompt("p8"), Prompt("p1"), Prompt("p9"), Prompt("p1")},
         Rows({UT("L1", "p1"), UT("L2", "p2"), UT("L3", "p3"), UT("L4", "p4"), UT("L5", "p5"),
               UT("L6", "p6"), UT("L7", "p7"), UT("L8", "p8"), UT("L10", "p9"), UT("L11", "p1")})}}},
      {"an image-only message fills the newest placeholder row",
       {{"append", 1,
         {Prompt("a [Image #1]"), Prompt("b [image #1] c"),
          UserMsg("{\"type\":\"input_text\",\"text\":\"<image name=x>\"}," + Image() +
                  ",{\"type\":\"input_text\",\"text\":\"</image>\"}")},
         Rows({UT("L1", "a [Image #1]"),
               UT("L2", "b c", R"(,"images":[{"line":3,"block":1,"mediaType":"image/png"}])")})}}},
      {"images with no placeholder row wait for the next placeholder text",
       {{"append", 1, {Prompt("plain"), UserMsg(Image("https://x/y.png"))}, Rows({UT("L1", "plain")})},
        {"append", 3, {Prompt("see [Image #1]")},
         Rows({UT("L1", "plain"), UT("L3", "see", R"(,"images":[{"line":2,"block":0}])")})}}},
      {"noise user texts give no row",
       {{"append", 1,
         {UserMsg(InText("  <environment_context>x</environment_context>")),
          UserMsg(InText("# AGENTS.md rules")), UserMsg(InText("Caveat: y")), Prompt("real")},
         Rows({UT("L4", "real")})}}},
      {"a proposed plan becomes a completed ExitPlanMode call and completes running calls",
       {{"append", 1,
         {Call("c1", "shell", ls), Assistant("<proposed_plan>\n# Plan\n1. x\n</proposed_plan>\n"),
          Assistant("<proposed_plan> </proposed_plan>")},
         Rows({TC("L1", "c1", "shell", ls, kDone1),
               TC("L2:0", "L2:0", "ExitPlanMode", R"({"plan":"# Plan\n1. x"})",
                  R"("state":"completed","children":[],"rev":0)"),
               AT("L3:0", "<proposed_plan> </proposed_plan>")})}}},
      {"web search, reasoning and citations",
       {{"append", 1,
         {Item(R"({"type":"web_search_call","status":"failed","action":{"query":"q"}})"),
          Item(R"({"type":"reasoning","summary":[{"text":"think"},7,{"text":" "},{"text":"more"}]})"),
          Assistant("fact <oai-mem-citation>src</oai-mem-citation>  ")},
         Rows({TC("L1", "L1", "web_search", R"({"query":"q"})",
                  R"("state":"error","children":[],"rev":0)"),
               AT("L2:0", "think", true), AT("L2:3", "more", true), AT("L3:0", "fact")})}}},
      {"a user shell record",
       {{"append", 1,
         {UserMsg(InText("<user_shell_command>\n<command>\nls -l\n</command>\n<result>\nExit code: "
                         "-1\nDuration: 1.5 seconds\nOutput:\nfile\n\n</result>\n</user_shell_command>"))},
         Rows({UT("L1", "!ls -l",
                  R"(,"shell":{"command":"ls -l","state":"error","output":"file","exitCode":-1,"durationMs":1500})")})}}},
      {"older history: no model, running calls completed, in front",
       {{"append", 5, {Prompt("later")}, Rows({UT("L5", "later")})},
        {"prepend", 1, {Prompt("first"), Call("c1", "shell", ls)},
         Rows({UT("L1", "first"), TC("L2", "c1", "shell", ls, kDone1), UT("L5", "later")})}}},
      {"records of other kinds give nothing",
       {{"append", 1,
         {"[]", "{\"type\":\"event_msg\",\"payload\":[1]}", "{\"type\":\"x\",\"payload\":{}}",
          Item(R"({"type":"function_call_output","output":"x"})"), Event(R"({"type":"nope"})")},
         "[]", false}}},
  };
}

TEST(Codex, SessionCases) {
  for (const SessionCase& c : Cases()) {
    // Names the case and, below, the step in a failure message, since the comparisons are shared
    // by the whole table.
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine("codex");
    // Confirms that the name "codex" selects this reader; a null pointer fails here too, before it
    // is used.
    ASSERT_NE(dynamic_cast<codexTranscriptEngine*>(e.get()), nullptr);
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const Step& st = c.steps[k];
      SCOPED_TRACE(k);
      // The same engine serves the steps of a case in order, so pending outputs, waiting images
      // and running calls carry over.
      const bool changed = e->Reduce(Entries(st.lines, st.first), st.op);
      // Both sides are put in canonical form, so the layout of the expected JSON does not matter.
      EXPECT_EQ(RowsJSON(e->State()), Canon(st.want));
      EXPECT_EQ(changed, st.changed);
    }
  }
}

// A repeated prompt among the last eight distinct ones gives no second row,
// so the echo of the repeat stays until a later prompt arrives more than
// 15 s after the echo.
TEST(Codex, RepeatedPromptKeepsItsEcho) {
  // The clock is set by hand, so the echo's expiry can be checked to the millisecond.
  Clock clock(1000000);
  auto e = CreateTranscriptEngine("codex");
  const std::string echo2 =
      R"({"kind":"user-text","id":"local-echo-2","createdAt":1005000,"text":"fix it","isLocalEcho":true})";
  // This first echo is replaced by the row of the logged prompt. The numbering goes on regardless,
  // which is why the second echo is "local-echo-2".
  e->AppendLocalEcho("fix it");
  EXPECT_TRUE(e->Reduce(Entries({Prompt("fix it")}, 1), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "fix it")})));

  clock.Set(1005000);
  e->AppendLocalEcho("fix it");
  EXPECT_FALSE(e->Reduce(Entries({Prompt("fix it")}, 2), "append"));
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "fix it"), echo2})));

  clock.Set(1020000);  // 15 s after the echo: not yet expired
  e->Reduce(Entries({Prompt("next")}, 3), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "fix it"), echo2, UT("L3", "next")})));

  // 1020001 - 1005000 is 15001 ms, one past the limit, so the arrival of "later" removes the echo.
  // At exactly 15000 ms it was kept.
  clock.Set(1020001);
  e->Reduce(Entries({Prompt("later")}, 4), "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("L1", "fix it"), UT("L3", "next"), UT("L4", "later")})));
}

// A session of every record kind from a seed.
std::vector<std::string> RandomSession(uint64_t seed, size_t n) {
  // Names come from small pools so that records collide: 12 call ids over 60 records give reused
  // keys, outputs before their calls and outputs without one. Twelve prompts against a window of
  // eight give both repeats and prompts that have been pushed out.
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    const std::string call = "c" + std::to_string(pick(12));
    switch (pick(12)) {
      case 0: out.push_back(Prompt("p" + std::to_string(pick(12)) + (pick(3) ? "" : " [Image #1]"))); break;
      // Shares its texts with the event prompts above, so the same prompt can arrive in both forms
      // and must be merged. Half of these also carry an image.
      case 1: out.push_back(UserMsg(InText("p" + std::to_string(pick(12))) + (pick(2) ? "," + Image() : ""))); break;
      // With no text of its own, the image has to find a placeholder row or wait for one.
      case 2: out.push_back(UserMsg(Image())); break;
      case 3: out.push_back(Assistant(pick(4) ? "say " + std::to_string(i) : "<proposed_plan>x</proposed_plan>")); break;
      // One call in four has no call_id and is keyed by its entry.
      case 4: out.push_back(Call(pick(4) ? call : "", "shell", R"({"cmd":"ls"})")); break;
      // One record opens two rows under one call id, so a single output has to complete both.
      case 5: out.push_back(Custom(call, "exec", "tools.a({x:1}); tools.b({y:'2'})")); break;
      case 6: out.push_back(Output(call, pick(2) ? R"("Process exited with code 1")" : R"("ok")")); break;
      case 7: out.push_back(Item(R"({"type":"reasoning","summary":[{"text":"t"}]})")); break;
      case 8: out.push_back(Event(R"({"type":"turn_aborted"})")); break;
      case 9: out.push_back(Item(R"({"type":"web_search_call","status":"done","action":{}})")); break;
      // Carries a model name but no content. "m1" is the only model in these sessions, so
      // repeating a batch cannot switch the name back and forth and count as a change.
      case 10: out.push_back(Item(R"({"type":"message","role":"user","model":"m1","content":[]})")); break;
      default: out.push_back(Output(call, R"([{"type":"input_image","image_url":"data:image/jpeg,x"}])"));
    }
  }
  return out;
}

// The way a log is cut into batches must not show in the result. The same 60 entries are reduced
// in one go, one at a time and in random pieces, and the three engines must agree; state kept only
// for the length of one Reduce call would show up here.
TEST(Codex, BatchesGiveTheSameRows) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<TranscriptEntry> all = Entries(RandomSession(seed, 60), 1);
    auto whole = CreateTranscriptEngine("codex");
    whole->Reduce(all, "append");
    const std::string want = RowsJSON(whole->State());

    auto single = CreateTranscriptEngine("codex");
    auto split = CreateTranscriptEngine("codex");
    for (const TranscriptEntry& e : all) single->Reduce({e}, "append");
    std::mt19937_64 rng(seed);
    // The loop advances by the size of the piece, which is 1 to 9 and cut to what is left: with 3
    // entries remaining a draw of 7 takes 3. It is never 0, so the loop ends.
    for (size_t i = 0; i < all.size();) {
      const size_t k = std::min(all.size() - i, 1 + static_cast<size_t>(rng() % 9));
      split->Reduce(std::vector<TranscriptEntry>(all.begin() + static_cast<ptrdiff_t>(i),
                                                 all.begin() + static_cast<ptrdiff_t>(i + k)),
                    "append");
      i += k;
    }
    EXPECT_EQ(RowsJSON(single->State()), want);
    EXPECT_EQ(RowsJSON(split->State()), want);
    EXPECT_EQ(single->State().ModelName, whole->State().ModelName);

    const int64_t gen = whole->State().Generation;
    // Repeating the whole session must be recognised as old: Reduce returns false, the generation
    // stays and the rows are untouched.
    EXPECT_FALSE(whole->Reduce(all, "append"));
    EXPECT_EQ(whole->State().Generation, gen);
    EXPECT_EQ(RowsJSON(whole->State()), want);
  }
}

std::string CallsJSON(const std::vector<NormalizedCodexToolCall>& calls) {
  jsonx::List list;
  for (const NormalizedCodexToolCall& c : calls) {
    auto o = std::make_shared<jsonx::Object>();
    o->Set("name", c.Name);
    // A null input is written as a marker text, so a call that lost its input is visible in the
    // comparison.
    o->Set("input", c.Input.is_null() ? jsonx::Value("<absent>") : c.Input);
    list.push_back(jsonx::Value(std::move(o)));
  }
  return jsonx::Stringify(jsonx::Value(std::move(list))).value();
}

TEST(CodexExec, Normalize) {
  struct Case {
    const char* name;
    std::string tool;
    std::string script;
    std::string want;  // "exec" for the unchanged call
  };
  // The normaliser gives either the whole list or the unchanged call: if one nested call does not
  // decode, as in "tools.a({x: tools.b({y:2})})", the script is shown as "exec". Merging joins the
  // trimmed commands with a line break at the place of the first, so 'ls' and ' pwd ' give
  // "ls\npwd", and other members such as yield_time_ms are dropped. write_stdin counts only when
  // nothing else is called.
  const Case cases[] = {
      {"unquoted key, single quotes, trailing comma", "exec", "await tools.exec_command({cmd: 'ls',});",
       R"([{"name":"exec_command","input":{"cmd":"ls"}}])"},
      {"commands merged at the first one's place", "exec",
       "tools.exec_command({cmd:\"ls\"}); tools.view({path:\"a\"});\n"
       "tools.exec_command({cmd:' pwd ', yield_time_ms: 5})",
       R"([{"name":"exec_command","input":{"cmd":"ls\npwd"}},{"name":"view","input":{"path":"a"}}])"},
      {"merged commands need one cmd", "exec",
       "tools.exec_command({cmd:' '}); tools.exec_command({other:1})", "exec"},
      {"a patch through a constant", "exec",
       "const patch = \"*** Begin\\nx\";\ntools.apply_patch(patch)",
       R"([{"name":"apply_patch","input":"*** Begin\nx"}])"},
      {"a $ in the constant's name is matched literally", "exec",
       "let $p = \"P\"; let p = \"no\"; tools.apply_patch($p)",
       R"([{"name":"apply_patch","input":"P"}])"},
      {"a single-quoted patch is refused", "exec", "tools.apply_patch('x')", "exec"},
      {"only write_stdin: the first object argument", "exec",
       "tools.write_stdin(bad); tools.write_stdin({session_id: 1, chars: \"y\"})",
       R"([{"name":"write_stdin","input":{"session_id":1,"chars":"y"}}])"},
      {"only write_stdin, none decodes", "exec", "tools.write_stdin(x)",
       R"([{"name":"write_stdin","input":{}}])"},
      {"write_stdin beside others is left out", "exec",
       "tools.write_stdin({chars:'a'}); tools.view({p:1})", R"([{"name":"view","input":{"p":1}}])"},
      {"an empty argument list fails", "exec", "tools.view()", "exec"},
      {"an identifier bound to an object fails", "exec", "const o = {a:1}; tools.view(o)", "exec"},
      {"calls in comments and strings are ignored", "exec",
       "// tools.view({a:1})\n/* tools.view({b:1}) */ 'tools.view({c:1})'; tools.view({d:1})",
       R"([{"name":"view","input":{"d":1}}])"},
      {"an unclosed call is skipped and the scan goes on", "exec",
       "tools.a( tools.view({x:1})", R"([{"name":"view","input":{"x":1}}])"},
      {"nested calls are found in source order", "exec", "tools.a({x: tools.b({y:2})})", "exec"},
      {"a name ending in tools counts", "exec", "mytools.run({z:[1,2,]})",
       R"([{"name":"run","input":{"z":[1,2]}}])"},
      {"literal escapes", "exec", "tools.t({s:'a\\'b\\x41\\t\\\nc', u:`q\"`})",
       R"([{"name":"t","input":{"s":"a'bx41\tc","u":"q\""}}])"},
      {"another tool is unchanged", "shell", "tools.view({a:1})", "exec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const jsonx::Value input(c.script);
    const std::string got = CallsJSON(NormalizeCodexExecTools(c.tool, input));
    // The unchanged call is rebuilt from the tool's own name, so the "shell" case expects "shell",
    // not "exec".
    const std::string want = c.want == "exec" ? CallsJSON({{c.tool, input}}) : c.want;
    EXPECT_EQ(got, want);
  }
  // An input that is not a string cannot be a script and passes through as it is.
  EXPECT_EQ(CallsJSON(NormalizeCodexExecTools("exec", jsonx::Value(3.0))),
            R"([{"name":"exec","input":3}])");
}

// Each unclosed call would scan to the end of the script: past 8 times the
// script's length the normaliser gives up with the unchanged call.
TEST(CodexExec, UnclosedCallsStopAtTheReadingBudget) {
  std::string script;
  // The script has 800,000 characters, which allows 6.4 million to be read. Scanning from each of
  // the 100,000 open calls to the end would read about 40 billion.
  for (int i = 0; i < 100000; ++i) script += "tools.a(";
  // nullopt means that the scan gave up, which differs from an empty list, where no call was
  // found.
  EXPECT_FALSE(findNestedToolCalls(script).has_value());
  const jsonx::Value input(script);
  const auto calls = NormalizeCodexExecTools("exec", input);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "exec");
  EXPECT_EQ(*calls[0].Input.string_if(), script);

  // Ordinary nesting stays within the budget.
  std::string deep = "{v:1}";
  // Six wraps and the outer view make seven calls. Their arguments are 89, 75, 61, 47, 33, 19 and
  // 5 characters long, 329 together, while the 101-character script allows 808.
  for (int i = 0; i < 6; ++i) deep = "{n: tools.x(" + deep + ")}";
  auto found = findNestedToolCalls("tools.view(" + deep + ")");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 7u);
}

TEST(CodexExec, ObjectLiteralRewriting) {
  // The rewriting works on the text and does not check it. An unclosed string returns the input
  // untouched, even the bare key before it, and "+1" or "0x1" stay as they are for the JSON
  // decoder to refuse. A trailing comma goes but the space after it stays, U+3000 included.
  const std::pair<const char*, const char*> cases[] = {
      {"{a: 1, $b_2 :'x', \"c\": \"it's\",}", R"({"a": 1, "$b_2" :"x", "c": "it's"})"},
      {"{a: [1, 2 ,\u3000], b: `t`}", "{\"a\": [1, 2 \u3000], \"b\": \"t\"}"},
      {"{a: 'open}", "{a: 'open}"},
      {"{a: 'x\\'}", "{a: 'x\\'}"},
      {"{1a: 2, a: +1, b: 0x1}", R"({1"a": 2, "a": +1, "b": 0x1})"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(jsonCompatibleObjectLiteral(in), want) << in;
}

TEST(CodexOutput, Parse) {
  struct Case {
    std::string output;  // the JSON of the "output" member; "" for absent
    std::string result, meta;
    bool error;
  };
  // Only the exact code "0" is a success, so "00" is an error. A string that decodes to an object
  // with "output" shows that member and keeps the object as meta. A top-level exit_code is ignored
  // in a string output but counts in the text of a block, where metadata.exit_code goes first: 0
  // there outweighs a 1 beside it. Text that starts like JSON but does not decode is still
  // searched for the exit line.
  const Case cases[] = {
      {R"("Process exited with code 0\nok")", R"("Process exited with code 0\nok")", "", false},
      {R"("Process exited with code 2")", R"("Process exited with code 2")", "", true},
      {R"("Process exited with code 00")", R"("Process exited with code 00")", "", true},
      {R"("plain")", R"("plain")", "", false},
      {R"("{\"output\":\"done\",\"metadata\":{\"exit_code\":1}}")", R"("done")",
       R"({"output":"done","metadata":{"exit_code":1}})", true},
      {R"("{\"output\":\"done\",\"metadata\":{\"exit_code\":0}}")", R"("done")",
       R"({"output":"done","metadata":{"exit_code":0}})", false},
      {R"("{\"exit_code\":1}")", R"("{\"exit_code\":1}")", R"({"exit_code":1})", false},
      {R"("{bad Process exited with code 3")", R"("{bad Process exited with code 3")", "", true},
      {R"([{"type":"text","text":"Process exited with code 1"}])",
       R"([{"type":"text","text":"Process exited with code 1"}])", "", true},
      {R"([{"text":"{\"exit_code\":1}"},{"text":7}])", R"([{"text":"{\"exit_code\":1}"},{"text":7}])", "",
       true},
      {R"([{"text":"{\"metadata\":{\"exit_code\":0},\"exit_code\":1}"}])",
       R"([{"text":"{\"metadata\":{\"exit_code\":0},\"exit_code\":1}"}])", "", false},
      {R"({"a":1})", R"({"a":1})", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // Stays null for the case without an output member, which must give no result and no error.
    jsonx::Value v;
    if (!c.output.empty()) v = jsonx::Decode(c.output).value();
    ParsedCodexCallOutput out = ParseCodexCallOutput(v);
    // Null becomes "", while an empty JSON string would be printed with its quotes, so the two
    // cannot be confused.
    auto str = [](const jsonx::Value& x) { return x.is_null() ? std::string() : jsonx::Stringify(x).value(); };
    EXPECT_EQ(str(out.Result), c.result);
    EXPECT_EQ(str(out.ResultMeta), c.meta);
    EXPECT_EQ(out.IsError, c.error);
    EXPECT_TRUE(out.Images.empty());
  }
}

TEST(CodexOutput, UserShell) {
  // Puts no line breaks inside the tags, so a case controls the exact text between them.
  auto rec = [](const std::string& cmd, const std::string& result) {
    return "<user_shell_command>\n<command>" + cmd + "</command>\n<result>" + result +
           "</result>\n</user_shell_command>";
  };
  struct Case {
    std::string text;
    std::string want;  // JSON of the shell, "" for none
  };
  // 0.0125 seconds are 12.5 ms and round up to 13. A number that is not finite is left out:
  // "1.2.3" gives no duration, and the 401-digit exit code overflows to Infinity and gives no
  // exitCode, though the state is still "error". A blank command, a missing exit code or text
  // before the record gives no shell at all.
  const Case cases[] = {
      {rec("ls", "Exit code: 0\nDuration: 0.0125 seconds\nOutput:\na\nb  \n"),
       R"({"command":"ls","state":"completed","output":"a\nb","exitCode":0,"durationMs":13})"},
      {rec(" rm x ", "Exit code: -0\rDuration: 2 second\u2028"),
       R"({"command":"rm x","state":"completed","exitCode":0,"durationMs":2000})"},
      {rec("x", "Exit code: -1\nDuration: 1.2.3 seconds\nOutput:\n   \n"),
       R"({"command":"x","state":"error","exitCode":-1})"},
      {rec("x", "Exit code: 1" + std::string(400, '9') + "\n"), R"({"command":"x","state":"error"})"},
      {rec(" ", "Exit code: 0"), ""},
      {rec("ls", "no code"), ""},
      {"text " + rec("ls", "Exit code: 0"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<TranscriptUserShell> shell = ParseCodexUserShell(c.text);
    // No shell is compared as "", which cannot be mistaken for a marshalled one.
    EXPECT_EQ(shell ? json::Marshal(*shell).value() : std::string(), c.want);
  }
}

TEST(CodexOutput, Numbers) {
  // The last two cases are ties between neighbouring doubles and go to the even one: 2^53 + 1
  // falls back to 9007199254740992, 2^53 + 3 goes up to 9007199254740996.
  const std::pair<const char*, const char*> cases[] = {
      {"", "0"},           {" 12 ", "12"},          {"-0", "0"},          {"1e400", "Infinity"},
      {"-1e400", "-Infinity"}, {"1e-400", "0"},     {".5", "0.5"},         {"5.", "5"},
      {"+Infinity", "Infinity"}, {"1.2.3", "NaN"},  {"0x1F", "31"},        {"0b101", "5"},
      {"0o17", "15"},      {"0x", "NaN"},           {"-0x1", "NaN"},       {"1_000", "NaN"},
      // Rounded once: folding digit by digit gives 2.861441444160385e+30.
      {"0x241dd0e2f5effd8b4f4154c056", "2.8614414441603857e+30"},
      {"0x20000000000001", "9007199254740992"}, {"0x20000000000003", "9007199254740996"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(jsonx::FormatNumber(jsNumber(text)), want) << text;
  // Halves go up: 0.5 ms becomes 1 and 1000.5 ms becomes 1001.
  EXPECT_EQ(jsonx::FormatNumber(codexDurationMs("0.0005")), "1");
  EXPECT_EQ(jsonx::FormatNumber(codexDurationMs("1.0005")), "1001");
}

TEST(Codex, FeedHoldsATornLineAndReplacesBadBytes) {
  feed::LineFeed f;
  auto e = CreateTranscriptEngine("codex");
  // The byte FF is never valid in UTF-8, whereas C3 A9 is a proper two-byte character and must
  // survive unchanged.
  const std::string line = Prompt("caf\xC3\xA9 \xFF end") + "\n";
  const std::string half = line.substr(0, line.size() / 2);
  // The first half has no line end, so the feed holds it back and the engine sees no row yet.
  e->Reduce(f.Push(half), "append");
  EXPECT_TRUE(e->State().Messages.empty());
  e->Reduce(f.Push(line.substr(half.size())), "append");
  // The joined line is still number 1, since the held half was not counted as a line, and the bad
  // byte has become U+FFFD.
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("L1", "caf\xC3\xA9 \xEF\xBF\xBD end")})));
}

}  // namespace
}  // namespace hook::transcript
