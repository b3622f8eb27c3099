// Session files of several agents, read by the transcript readers and fed
// to a chat: the items and each call's presentation as the chat shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hook/transcript/engine.h"
#include "internal/screens/chat/chat.h"
#include "testing/transcriptfeed/feed.h"

namespace nadro::chat {
namespace {

namespace transcript = hook::transcript;

// Returns s as a JSON string with its quotes, so callers paste it straight after a colon.
std::string Q(const std::string& s) {
  std::string out;
  transcript::jsonx::AppendQuoted(out, s);
  return out;
}

// The chat's items of a session file: one line per item, a group with its
// members' ids relative to the group's id, and the presentation of every
// single call and every member.
std::string ItemsOf(std::string_view source, const std::vector<std::string>& lines,
                    const std::vector<std::string>& echoes = {}) {
  std::unique_ptr<transcript::TranscriptEngine> e = transcript::CreateTranscriptEngine(source);
  // A function that returns a value cannot use ASSERT, so a missing reader is reported here and
  // the run ends with an empty result that fails the caller's comparison too.
  EXPECT_TRUE(e) << source;
  if (!e) return "";
  // Echoes have to be in place before the file is reduced, so that its lines can confirm and
  // remove them.
  for (const std::string& echo : echoes) e->AppendLocalEcho(echo);
  testkit::transcriptfeed::LineFeed feed;
  std::string file;
  for (const std::string& l : lines) file += l + "\n";
  e->Reduce(feed.Push(file), "append");
  auto c = Chat::New({});
  c->SetMessages(std::make_shared<const Rows>(e->State().Messages));
  std::string out;
  // Gives the call's view as JSON text, so an expected string pins the field names, their order
  // and which fields are left out.
  auto present = [&](const tui::ToolCallRow& call) {
    return base::json::Marshal(c->tool(call->ID, call).view).value();
  };
  // Shortens ids that begin with the group's id: the member with the very same id prints as "+",
  // one with a suffix as "+:patch-file:1", and unrelated ids such as a2:0 in full.
  auto rel = [](const std::string& id, const std::string& group) {
    return id.starts_with(group) ? "+" + id.substr(group.size()) : id;
  };
  for (const tui::ChatListItem& it : c->Items()) {
    out += std::string(it.MessageKind());
    if (it.MessageKind() == transcript::kKindUserText) out += " " + it.MessageID();
    std::vector<tui::ToolCallRow> calls;
    if (auto* g = it.FileGroup()) calls = g->Calls;
    if (auto* g = it.BashGroup()) calls = g->Calls;
    // A task group prints its state and its newest call on the item's own line; file and bash
    // groups leave calls filled and list their members below.
    if (auto* g = it.TaskGroup()) {
      out += " " + g->State + " " + present(g->Newest);
    } else if (const auto* tc = it.ToolCall()) {
      out += " " + present(std::static_pointer_cast<const transcript::TranscriptToolCallMessage>(it.Row()));
      (void)tc;
    }
    for (const auto& call : calls) out += "\n  " + rel(call->ID, it.MessageID()) + " " + present(call);
    out += "\n";
  }
  return out;
}

// Builds one transcript line: Raw("user", "u1", "", X) gives
// {"type":"user","uuid":"u1","parentUuid":null,X}. X must be finished JSON members without a
// leading comma; type and id are pasted unescaped, so they must not need escaping.
std::string Raw(const std::string& type, const std::string& id, const std::string& parent,
                const std::string& rest) {
  std::string p = parent.empty() ? "null" : Q(parent);
  return R"({"type":")" + type + R"(","uuid":")" + id + R"(","parentUuid":)" + p + "," + rest + "}";
}
// content is finished JSON, either Q(...) for typed text or Result(...) for a tool's output. meta,
// also JSON, becomes a sibling of message, not part of it.
std::string User(const std::string& id, const std::string& parent, const std::string& content,
                 const std::string& meta = "") {
  return Raw("user", id, parent,
             R"("message":{"role":"user","content":)" + content + "}" +
                 (meta.empty() ? "" : R"(,"toolUseResult":)" + meta));
}
// blocks is the inside of the content array, so several blocks need commas between them.
std::string Asst(const std::string& id, const std::string& parent, const std::string& blocks) {
  return Raw("assistant", id, parent,
             R"("message":{"role":"assistant","model":"m1","content":[)" + blocks + "]}");
}
// input is a JSON object pasted as is; id must match the one later given to Result for the output
// to reach this call.
std::string Use(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input + "}";
}
std::string Result(const std::string& id, const std::string& content) {
  return R"([{"type":"tool_result","tool_use_id":")" + id + R"(","content":)" + Q(content) + "}]";
}

// Each line names the one before as its parent, so the lines form a single chain. Reads and an
// edit next to each other fold into one file group. The first Bash call carries a file diff and
// stands alone as a call with fileEdits, while ls and pwd after it form a bash group.
TEST(ChatReaders, ClaudeSession) {
  const std::vector<std::string> lines = {
      User("u1", "", Q("look around")),
      Asst("a1", "u1", Use("t1", "Read", R"({"file_path":"/w/src/a.c"})")),
      User("r1", "a1", Result("t1", "A")),
      Asst("a2", "r1", Use("t2", "Read", R"({"file_path":"/w/src/b.c"})")),
      User("r2", "a2", Result("t2", "B")),
      Asst("a3", "r2", Use("t3", "Read", R"({"file_path":"/w/src/c.c"})")),
      User("r3", "a3", Result("t3", "C"), R"({"file":{"numLines":3}})"),
      Asst("a4", "r3", Use("t4", "Edit", R"({"file_path":"/w/src/a.c","old_string":"a","new_string":"b"})")),
      User("r4", "a4", Result("t4", "ok"),
           R"({"structuredPatch":[{"oldStart":7,"newStart":7,"lines":[" x","-a","+b"]}]})"),
      Asst("a5", "r4", Use("t5", "Bash", R"({"command":"touch y"})")),
      User("r5", "a5", Result("t5", ""),
           R"({"stdout":"","stderr":"","bashEditDiff":{"files":[{"filePath":"y","created":true,"hunks":[{"oldStart":0,"newStart":1,"lines":["+new"]}]}]}})"),
      Asst("a6", "r5", Use("t6", "Bash", R"({"command":"ls"})")),
      User("r6", "a6", Result("t6", "y")),
      Asst("a7", "r6", Use("t7", "Bash", R"({"command":"pwd"})")),
      User("r7", "a7", Result("t7", "/w")),
      Asst("a8", "r7",
           Use("t8", "AskUserQuestion",
               R"({"questions":[{"question":"Colour?","options":[{"label":"Red","id":"r"},{"label":"Blue","id":"b"}]}]})")),
      User("r8", "a8", Result("t8", "answered"), R"({"answers":{"Colour?":"b"}})"),
      Asst("a9", "r8", R"({"type":"text","text":"done"})"),
  };
  EXPECT_EQ(ItemsOf("claude", lines), R"(user-text u1
tool-file-group
  + {"icon":"read","title":"Read","subject":"w/src/a.c","output":"A"}
  a2:0 {"icon":"read","title":"Read","subject":"w/src/b.c","output":"B"}
  a3:0 {"icon":"read","title":"Read","subject":"w/src/c.c","resultLine":"3 lines","output":"C"}
  a4:0 {"icon":"edit","title":"Edit","subject":"w/src/a.c","diff":[{"kind":"context","text":"x","no":7},{"kind":"del","text":"a","no":8},{"kind":"add","text":"b","no":8}],"stats":{"add":1,"del":1}}
tool-call {"icon":"shell","title":"Bash","subject":"touch y","fileEdits":[{"path":"y","created":true,"diff":[{"kind":"add","text":"new","no":1}],"stats":{"add":1,"del":0}}]}
tool-bash-group
  + {"icon":"shell","title":"Bash","subject":"ls","resultLine":"y","output":"y"}
  a7:0 {"icon":"shell","title":"Bash","subject":"pwd","resultLine":"/w","output":"/w"}
tool-call {"icon":"question","title":"Ask User Question","subject":"Colour?","resultLine":"Blue","questions":[{"question":"Colour?","id":"","header":"","multiSelect":false,"options":[{"label":"Red","description":"","id":"r","preview":""},{"label":"Blue","description":"","id":"b","preview":""}],"answer":"Blue"}]}
agent-text
)");
}

std::string Item(const std::string& payload) {
  return R"({"type":"response_item","payload":)" + payload + "}";
}
// args is itself JSON text, carried as a string, so it is quoted once more.
std::string Call(const std::string& id, const std::string& name, const std::string& args) {
  return Item(R"({"type":"function_call","call_id":)" + Q(id) + R"(,"name":)" + Q(name) +
              R"(,"arguments":)" + Q(args) + "}");
}
// input is free text such as a patch, not JSON; the quoting turns its newlines into \n.
std::string Custom(const std::string& id, const std::string& name, const std::string& input) {
  return Item(R"({"type":"custom_tool_call","call_id":)" + Q(id) + R"(,"name":)" + Q(name) +
              R"(,"input":)" + Q(input) + "}");
}
std::string Output(const std::string& id, const std::string& output) {
  return Item(R"({"type":"function_call_output","call_id":)" + Q(id) + R"(,"output":)" + Q(output) + "}");
}

// The patch touches two files and comes out as two members of one group, the second id with the
// suffix :patch-file:1. Numbers start at 3 from the @@ line and at 1 for the added file. The task
// group reads completed while a step is still in progress, so its state is not that of its steps.
TEST(ChatReaders, CodexRollout) {
  const std::vector<std::string> lines = {
      R"({"type":"event_msg","payload":{"type":"user_message","message":"fix it"}})",
      Call("c1", "exec_command", R"({"cmd":["bash","-lc","ls -la"]})"),
      Output("c1", "total 0"),
      Custom("c2", "apply_patch",
             "*** Begin Patch\n*** Update File: src/a.c\n@@ -3 +3 @@\n-old\n+new\n*** Add File: src/b.c\n+hello\n*** End Patch"),
      Output("c2", "Done"),
      Call("c3", "update_plan", R"({"plan":[{"step":"read","status":"completed"},{"step":"fix","status":"in_progress"}]})"),
      Output("c3", "Plan updated"),
  };
  EXPECT_EQ(ItemsOf("codex", lines), R"(user-text L1
tool-call {"icon":"shell","title":"Shell","subject":"ls -la","resultLine":"total 0","output":"total 0"}
tool-file-group
  + {"icon":"edit","title":"Patch","subject":"src/a.c","diff":[{"kind":"del","text":"old","no":3},{"kind":"add","text":"new","no":3}]}
  +:patch-file:1 {"icon":"edit","title":"Patch","subject":"src/b.c","diff":[{"kind":"add","text":"hello","no":1}]}
tool-task-group completed {"icon":"todo","title":"Tasks","subject":"","todos":[{"text":"read","state":"done"},{"text":"fix","state":"current"}]}
)");
}

// The tool's result, "recorded", is not the answer. That comes with the later user text, whose
// quoted first line names the question; the rest becomes the answer, and the message stays an item
// of its own.
TEST(ChatReaders, ClaudeAsyncQuestion) {
  const std::vector<std::string> lines = {
      Asst("a1", "", Use("q1", "request_user_input_async", R"({"questions":[{"question":"Ship it?"}]})")),
      User("r1", "a1", Result("q1", "recorded")),
      User("u1", "r1", Q("> Ship it?\n\nyes, today")),
  };
  EXPECT_EQ(ItemsOf("claude", lines), R"(tool-call {"icon":"question","title":"Question","subject":"Ship it?","resultLine":"yes, today","questions":[{"question":"Ship it?","id":"","header":"","multiSelect":false,"options":[],"answer":"yes, today"}]}
user-text u1
)");
}

std::string PiMsg(const std::string& id, const std::string& parent, const std::string& message) {
  return R"({"type":"message","id":")" + id + R"(","parentId":)" + (parent.empty() ? "null" : Q(parent)) +
         R"(,"message":)" + message + "}";
}

// The answer is put together from details, selection and comment joined as "yes — carefully"; the
// result's text "ok" shows nowhere.
TEST(ChatReaders, PiAnswers) {
  const std::vector<std::string> lines = {
      R"({"type":"session","id":"h","version":3})",
      PiMsg("m1", "", R"({"role":"assistant","model":"m1","content":[{"type":"toolCall","id":"c1","name":"ask","arguments":{"question":"Deploy?","options":["yes","no"]}}]})"),
      PiMsg("m2", "m1", R"({"role":"toolResult","toolCallId":"c1","content":[{"type":"text","text":"ok"}],"details":{"question":"Deploy?","response":{"selections":["yes"],"comment":"carefully"}}})"),
  };
  EXPECT_EQ(ItemsOf("pi", lines), R"(tool-call {"icon":"question","title":"Ask","subject":"Deploy?","resultLine":"yes — carefully","questions":[{"question":"Deploy?","id":"","header":"","multiSelect":false,"options":[{"label":"yes","description":"","id":"","preview":""},{"label":"no","description":"","id":"","preview":""}],"answer":"yes — carefully"}]}
)");
}

// Two echoes go in and the file holds a run of ls alone, so the survivor is the second one,
// local-echo-2, listed before the file's own row.
TEST(ChatReaders, PiShellEchoConfirmed) {
  const std::vector<std::string> lines = {
      R"({"type":"session","id":"h","version":3})",
      PiMsg("m1", "", R"({"role":"bashExecution","command":"ls","output":"a.txt","exitCode":0})"),
  };
  // The confirmed echo is gone; the other stays.
  EXPECT_EQ(ItemsOf("pi", lines, {"!ls", "!pwd"}), "user-text local-echo-2\nuser-text m1\n");
}

// Wraps an update, given as a finished JSON object, in the notification envelope.
std::string G(const std::string& update) {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"update":)" + update + "}}";
}

// Both lines carry g1, so the update completes the first line's call and a single item results.
// The answer 8080 is taken out of the sentence in rawOutput.
TEST(ChatReaders, GrokAnswers) {
  const std::vector<std::string> lines = {
      G(R"({"sessionUpdate":"tool_call","toolCallId":"g1","title":"AskUserQuestion","status":"pending","rawInput":{"question":"Port?"}})"),
      G(R"({"sessionUpdate":"tool_call_update","toolCallId":"g1","status":"completed","rawOutput":{"UserAnswered":{"message":"User chose \"Port?\"=\"8080\""}}})"),
  };
  EXPECT_EQ(ItemsOf("grok", lines), R"(tool-call {"icon":"question","title":"Ask User Question","subject":"Port?","resultLine":"8080","questions":[{"question":"Port?","id":"","header":"","multiSelect":false,"options":[],"answer":"8080"}]}
)");
}

// The result names the same question twice, first with go and rs, then with rs; the later line
// wins, and the id rs shows as its label Rust.
TEST(ChatReaders, CursorAnswers) {
  const std::vector<std::string> lines = {
      R"({"role":"user","content":[{"type":"text","text":"pick"}]})",
      R"({"role":"assistant","content":[{"type":"tool-call","toolCallId":"c1","toolName":"AskQuestion","args":{"questions":[{"id":"q","prompt":"Lang?","options":[{"id":"go","label":"Go"},{"id":"rs","label":"Rust"}]}]}}]})",
      R"({"role":"tool","content":[{"type":"tool-result","toolCallId":"c1","result":"Question Lang?: Selected option(s) go, rs\nQuestion Lang?: Selected option(s) rs"}]})",
  };
  EXPECT_EQ(ItemsOf("cursor", lines), R"(user-text L1
tool-call {"icon":"question","title":"Ask Question","subject":"Lang?","resultLine":"Rust","questions":[{"question":"Lang?","id":"q","header":"","multiSelect":false,"options":[{"label":"Go","description":"","id":"go","preview":""},{"label":"Rust","description":"","id":"rs","preview":""}],"answer":"Rust"}]}
)");
}

TEST(ChatReaders, OpenCodeRuns) {
  // Part id and callID differ, so the expected t2 shows that items are named by the part's id.
  auto tool = [](const std::string& id, const std::string& name, const std::string& state) {
    return R"({"type":"tool","id":)" + Q(id) + R"(,"callID":"c-)" + id + R"(","tool":)" + Q(name) +
           R"(,"state":)" + state + "}";
  };
  // The first path has four parts and shows just the last three, s/t/x.go. The third call is still
  // running, which is what the task group's state reports.
  const std::vector<std::string> lines = {
      R"({"info":{"id":"u","role":"user"},"parts":[{"type":"text","id":"p","text":"check"}]})",
      R"({"info":{"id":"a","role":"assistant","modelID":"m1"},"parts":[)" +
          tool("t1", "read", R"({"status":"completed","input":{"filePath":"/r/s/t/x.go"},"output":"package x"})") + "," +
          tool("t2", "read", R"({"status":"completed","input":{"filePath":"y.go"},"output":"package y"})") + "," +
          tool("t3", "todowrite", R"({"status":"running","input":{"todos":[{"content":"fix","status":"in_progress"}]}})") +
          "]}",
  };
  // Two reads fold into one file group; a running to-do update is a task
  // group, presented generically since "todowrite" is no row of the table.
  EXPECT_EQ(ItemsOf("opencode", lines), R"(user-text p
tool-file-group
  + {"icon":"read","title":"Read","subject":"s/t/x.go","output":"package x"}
  t2 {"icon":"read","title":"Read","subject":"y.go","output":"package y"}
tool-task-group running {"icon":"generic","title":"Todo","subject":""}
)");
}

}  // namespace
}  // namespace nadro::chat
