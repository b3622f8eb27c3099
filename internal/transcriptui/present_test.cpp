/*
 * Checks PresentTool and ToolErrorText from the outside, by building calls out of JSON text and
 * comparing what comes back. Two tests compare the card's whole JSON through Case and Check, so a
 * field that is filled unexpectedly fails as well. The others compare single fields, either
 * because just the routing of a name matters or because part of the expected text belongs to
 * another package. The helpers of present.cpp are reached through these two functions and not
 * called directly.
 */
#include "internal/transcriptui/present.h"

#include <gtest/gtest.h>

#include <string>

#include "hook/transcript/tools.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using testvalues::Call;
using testvalues::J;
using testvalues::V;

// Builds texts longer than a cut limit, so that both the cut and its length can be checked. A
// count of zero or less gives an empty string.
std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// All seven members are strings, so two swapped values in a row still compile. The order is name,
// tool, input, state, result, meta, want. Input, result and meta hold JSON text, which is why a
// plain string result carries its own escaped quotes.
struct Case {
  std::string name, tool, input, state, result, meta, want;
};

void Check(const Case& c) {
  ToolPresentation p = PresentTool(Call(c.tool, c.input, c.state, c.result, c.meta));
  // This is a comparison of text, so the key order in want must follow JsonMembers in the header.
  // Empty optional fields are left out there, while icon, title and subject are present even when
  // empty. EXPECT lets the remaining cases run after a mismatch, and the name tells which one
  // failed.
  EXPECT_EQ(J(p), c.want) << c.name;
}

// Every row of the dispatch table, and names that miss a row by case or
// spelling.
TEST(Present, DispatchTable) {
  // At 100 characters this is past Grep's limit of 80 and also past the 88 used for commands. Glob
  // passes its pattern on uncut, so the same text tells the two branches apart: Glob shows all
  // 100, Grep shows 80 and an ellipsis.
  const std::string longPattern = Rep("p", 100);
  const Case cases[] = {
      {"LS", "LS", R"({"path":"/a/b/c/d"})", "completed", "", "",
       R"({"icon":"search","title":"LS","subject":"b/c/d"})"},
      {"Glob whole", "glob", "{\"pattern\":\"" + longPattern + "\"}", "completed", "", "",
       R"({"icon":"search","title":"Glob","subject":")" + longPattern + "\"}"},
      {"Grep cut at 80", "Grep", "{\"pattern\":\"" + longPattern + "\"}", "completed", "", "",
       R"({"icon":"search","title":"Grep","subject":")" + Rep("p", 80) + "…\"}"},
      {"Task description", "Task", R"({"description":"d","prompt":"p"})", "completed", "", "",
       R"({"icon":"task","title":"Task","subject":"d"})"},
      {"Agent prompt", "Agent", R"({"prompt":"line one\nline two"})", "completed", "", "",
       R"({"icon":"task","title":"Agent","subject":"line one"})"},
      {"Bash", "Bash", R"({"command":"make\nmore"})", "completed", "\"ignored\"",
       R"({"stdout":"built\n","stderr":"warn"})",
       R"({"icon":"shell","title":"Bash","subject":"make","resultLine":"built","output":"built\n\nwarn"})"},
      {"Bash result text when streams empty", "Bash", R"({"command":"ls"})", "completed",
       "\" a.txt\\n\"", R"({"stdout":"","stderr":""})",
       R"({"icon":"shell","title":"Bash","subject":"ls","resultLine":" a.txt","output":" a.txt\n"})"},
      {"Bash blank result", "Bash", R"({"command":"true"})", "completed", "\"  \\n \"", "",
       R"({"icon":"shell","title":"Bash","subject":"true"})"},
      {"Read", "read_file", R"({"filePath":"/x/y/z/w.txt"})", "completed", "\"body\"",
       R"({"file":{"numLines":120}})",
       R"({"icon":"read","title":"Read","subject":"y/z/w.txt","resultLine":"120 lines","output":"body"})"},
      {"view_image", "view_image", R"({"path":"/i/j/k/l.png"})", "completed", "\"x\"", "",
       R"({"icon":"read","title":"Image","subject":"j/k/l.png"})"},
      {"Edit structured", "Edit", R"({"file_path":"a.go","old_string":"o","new_string":"n"})",
       "completed", "", R"({"structuredPatch":[{"oldStart":4,"newStart":4,"lines":["-o","+n"]}]})",
       R"({"icon":"edit","title":"Edit","subject":"a.go","diff":[{"kind":"del","text":"o","no":4},)"
       R"({"kind":"add","text":"n","no":4}],"stats":{"add":1,"del":1}})"},
      {"MultiEdit input", "multiedit", R"({"path":"a","edits":[{"oldText":"o","newText":"n"}]})",
       "completed", "", "",
       R"({"icon":"edit","title":"Edit","subject":"a","diff":[{"kind":"del","text":"o"},{"kind":"add","text":"n"}]})"},
      {"Write update", "Write", R"({"file_path":"w","content":"new"})", "completed", "",
       R"({"type":"update","structuredPatch":[{"oldStart":1,"newStart":1,"lines":["-old","+new"]}]})",
       R"({"icon":"edit","title":"Write","subject":"w","diff":[{"kind":"del","text":"old","no":1},)"
       R"({"kind":"add","text":"new","no":1}],"stats":{"add":1,"del":1}})"},
      {"Write create", "write", R"({"file_path":"w","content":"a\nb\n"})", "completed", "",
       R"({"type":"create","content":"a\nb\n"})",
       R"({"icon":"edit","title":"Write","subject":"w","diff":[{"kind":"add","text":"a"},)"
       R"({"kind":"add","text":"b"},{"kind":"add","text":""}],"stats":{"add":2,"del":0}})"},
      {"apply_patch", "apply_patch",
       R"("*** Begin Patch\n*** Update File: /r/s/t/u.c\n-x\n+y\n*** Add File: n.c\n+z\n*** End Patch")",
       "completed", "", "",
       R"({"icon":"edit","title":"Patch","subject":"s/t/u.c, n.c","diff":[{"kind":"del","text":"x"},)"
       R"({"kind":"add","text":"y"},{"kind":"add","text":"z","no":1}]})"},
      {"TodoWrite", "TodoWrite",
       R"({"todos":[{"content":"a","status":"completed"},{"content":"b","status":"in_progress"},{"content":"c","status":"x"},{},"s"]})",
       "completed", "", "",
       R"({"icon":"todo","title":"Tasks","subject":"","todos":[{"text":"a","state":"done"},)"
       R"({"text":"b","state":"current"},{"text":"c","state":"pending"},{"text":"","state":"pending"},)"
       R"({"text":"","state":"pending"}]})"},
      {"update_plan", "update_plan", R"({"plan":[{"step":"s1","status":"in_progress"}]})",
       "completed", "", "",
       R"({"icon":"todo","title":"Tasks","subject":"","todos":[{"text":"s1","state":"current"}]})"},
      {"ExitPlanMode edited", "ExitPlanMode", R"({"plan":"# Plan\nsteps","planEdited":true})",
       "completed", "", "",
       R"({"icon":"generic","title":"Plan","subject":"# Plan","resultLine":"edited since — terminal shows the latest","output":"# Plan\nsteps"})"},
      {"WebFetch", "WebFetch", R"({"url":"https://e.x","query":"q"})", "completed", "", "",
       R"({"icon":"web","title":"Web Fetch","subject":"https://e.x"})"},
      {"WebSearch query", "WebSearch", R"({"query":"q"})", "completed", "", "",
       R"({"icon":"web","title":"Web Search","subject":"q"})"},
      {"web_search first text", "web_search", R"({"n":1,"q":"find me"})", "completed", "", "",
       R"({"icon":"web","title":"Web Search","subject":"find me"})"},
      {"Python", "python", R"j({"code":"print(1)"})j", "completed", "\"1\"", "",
       R"j({"icon":"shell","title":"Python","subject":"print(1)","output":"1"})j"},
      // Misses by case or spelling.
      {"bash shell check", "bash", R"({"command":["bash","-lc","ls"]})", "completed", "\"out\"",
       R"({"bashEditDiff":{"files":[{"filePath":"f","hunks":[{"lines":["+a"]}]}]}})",
       R"({"icon":"shell","title":"Shell","subject":"ls","resultLine":"out","output":"out"})"},
      {"exec_command", "exec_command", R"({"cmd":["bash","-lc","cat x"]})", "completed", "", "",
       R"({"icon":"shell","title":"Shell","subject":"cat x"})"},
      {"write_stdin", "write_stdin", R"({"chars":"y"})", "completed", "", "",
       R"({"icon":"shell","title":"Shell","subject":"y"})"},
      {"webfetch generic", "webfetch", R"({"url":"u"})", "completed", "\"page\"", "",
       R"({"icon":"generic","title":"Web Fetch","subject":"u","output":"page"})"},
      {"NotebookEdit generic", "NotebookEdit", R"({"notebook_path":"n.ipynb"})", "completed", "", "",
       R"({"icon":"generic","title":"Edit","subject":"n.ipynb"})"},
      {"task generic", "task", R"({"description":"d"})", "completed", "", "",
       R"({"icon":"generic","title":"Task","subject":"d"})"},
      {"agent generic", "agent", R"({"description":"d"})", "completed", "", "",
       R"({"icon":"generic","title":"Agent","subject":"d"})"},
      {"unknown", "mcp__tracker__create_issue", R"({"title":"T"})", "completed",
       R"({"content":[{"text":"made"}]})", "",
       R"({"icon":"generic","title":"Tracker · Create Issue","subject":"T","output":"made"})"},
  };
  for (const Case& c : cases) Check(c);
}

// Every name a row lists reaches that row; shell tool names without a row
// of their own reach the shell check.
TEST(Present, EveryNameOfARow) {
  // Titles that PresentTool takes from ToolDisplayName are asked for here in the same way, so a
  // change of wording there does not break these rows. Titles written out as literals are the ones
  // PresentTool sets itself.
  auto display = [](const char* n) { return hook::transcript::ToolDisplayName(n); };
  // The last row, Python3, is the counterexample: names are matched whole, so sharing a beginning
  // with "Python" is not enough and it ends as a generic card.
  struct Row {
    std::string name, icon, title;
  } rows[] = {
      {"LS", "search", "LS"},           {"Glob", "search", "Glob"},
      {"glob", "search", "Glob"},       {"Grep", "search", "Grep"},
      {"grep", "search", "Grep"},       {"Task", "task", display("Task")},
      {"Agent", "task", display("Agent")}, {"Bash", "shell", "Bash"},
      {"Read", "read", "Read"},         {"read", "read", "Read"},
      {"ReadFile", "read", "Read"},     {"read_file", "read", "Read"},
      {"view_image", "read", display("view_image")}, {"Edit", "edit", "Edit"},
      {"edit", "edit", "Edit"},         {"MultiEdit", "edit", "Edit"},
      {"multiedit", "edit", "Edit"},    {"Write", "edit", "Write"},
      {"write", "edit", "Write"},       {"apply_patch", "edit", "Patch"},
      {"ApplyPatch", "edit", "Patch"},  {"patch", "edit", "Patch"},
      {"TodoWrite", "todo", "Tasks"},   {"todo", "todo", "Tasks"},
      {"update_plan", "todo", "Tasks"}, {"ExitPlanMode", "generic", "Plan"},
      {"WebFetch", "web", display("WebFetch")}, {"WebSearch", "web", display("WebSearch")},
      {"web_search", "web", display("web_search")}, {"web__run", "web", "Web"},
      {"Python", "shell", "Python"},    {"python", "shell", "Python"},
      {"bash", "shell", display("bash")}, {"wait", "shell", display("wait")},
      {"exec_command", "shell", display("exec_command")}, {"shell", "shell", display("shell")},
      {"shell_command", "shell", display("shell_command")},
      {"local_shell", "shell", display("local_shell")}, {"Shell", "shell", display("Shell")},
      {"terminal", "shell", display("terminal")}, {"write_stdin", "shell", display("write_stdin")},
      {"Python3", "generic", display("Python3")},
  };
  for (const Row& r : rows) {
    // An empty input object is enough, since icon and title do not depend on the input for these
    // names. For web__run it means that no operation is recognised, which leaves the title at
    // "Web".
    ToolPresentation p = PresentTool(Call(r.name, "{}"));
    EXPECT_EQ(p.Icon, r.icon) << r.name;
    EXPECT_EQ(p.Title, r.title) << r.name;
  }
}

// Covers when a call becomes a question card, when its answers make up the result line, and when
// it drops to the generic card instead.
TEST(Present, Questions) {
  // Q1 has an option whose id differs from its label, so a recorded answer of "a" must be shown as
  // "Alpha". Q2 has no options, so its answer "free" appears as given.
  const std::string two =
      R"({"questions":[{"question":"Q1","options":[{"label":"Alpha","id":"a"}]},{"question":"Q2"}]})";
  // The first row ends its result in U+0085, which unicodeTrim removes and an ECMAScript trim
  // would keep, so it pins which of the two is used for the answer. The same question in the error
  // state expects a generic card with "Bob" as output. While running, it stays a question without
  // an answer. With one of two answered there is no resultLine; with both it is "Alpha · free".
  const Case cases[] = {
      {"ask_user completed takes the result", "ask_user", R"({"question":"Name?"})", "completed",
       "\" Bob\\u0085\"", "",
       R"({"icon":"question","title":"Ask User","subject":"Name?","resultLine":"Bob",)"
       R"("questions":[{"question":"Name?","id":"","header":"","multiSelect":false,"options":[],"answer":"Bob"}]})"},
      {"ask_user error goes generic", "ask_user", R"({"question":"Name?"})", "error", "\"Bob\"", "",
       R"({"icon":"generic","title":"Ask User","subject":"Name?","output":"Bob"})"},
      {"ask_user running waits", "ask_user", R"({"question":"Name?"})", "running", "", "",
       R"({"icon":"question","title":"Ask User","subject":"Name?",)"
       R"("questions":[{"question":"Name?","id":"","header":"","multiSelect":false,"options":[]}]})"},
      {"one of two answered", "AskUserQuestion", two, "completed", "", R"({"answers":{"Q1":"a"}})",
       R"({"icon":"question","title":"Ask User Question","subject":"Q1","questions":[)"
       R"({"question":"Q1","id":"","header":"","multiSelect":false,"options":[{"label":"Alpha","description":"","id":"a","preview":""}],"answer":"Alpha"},)"
       R"({"question":"Q2","id":"","header":"","multiSelect":false,"options":[]}]})"},
      {"both answered", "AskUserQuestion", two, "completed", "",
       R"({"answers":{"Q1":"a","Q2":"free"}})",
       R"({"icon":"question","title":"Ask User Question","subject":"Q1","resultLine":"Alpha · free","questions":[)"
       R"({"question":"Q1","id":"","header":"","multiSelect":false,"options":[{"label":"Alpha","description":"","id":"a","preview":""}],"answer":"Alpha"},)"
       R"({"question":"Q2","id":"","header":"","multiSelect":false,"options":[],"answer":"free"}]})"},
      {"async titled Question", "request_user_input_async", R"({"question":"Q"})", "running", "",
       "",
       R"({"icon":"question","title":"Question","subject":"Q",)"
       R"("questions":[{"question":"Q","id":"","header":"","multiSelect":false,"options":[]}]})"},
      {"no questions goes generic", "question", R"({"text":"x"})", "completed", "", "",
       R"({"icon":"generic","title":"Question","subject":"x"})"},
  };
  for (const Case& c : cases) Check(c);
}

// Walks the three outcomes of a web run: a result that holds sources, a result that is plain text,
// and a call without any operation.
TEST(Present, WebRun) {
  // Two entries split by a dashed line, each headed by a name with its address in parentheses.
  // This is the shape from which the sources are read.
  const std::string sources =
      "\"Alpha (https://a.example)\\nfirst\\n--------------------\\nBeta (https://b.example)\\nsecond\"";
  ToolPresentation one = PresentTool(Call("web__run", R"({"search_query":[{"q":"cats"}]})",
                                          "completed", sources));
  // Two queries in one operation bring out the count in the title. The result has no source
  // entries, so its text must land in Output.
  ToolPresentation two = PresentTool(Call(
      "web__run", R"({"search_query":[{"q":"cats"},{"q":"dogs"}]})", "completed", "\"plain text\""));
  // The operation's label belongs to the transcript package; here its use.
  auto op1 = hook::transcript::WebRunOperationOf(jsonx::Plain(V(R"({"search_query":[{"q":"cats"}]})")));
  // This must hold before op1 is dereferenced below, so it is an ASSERT, which ends the test on
  // failure.
  ASSERT_TRUE(op1);
  EXPECT_EQ(one.Title, op1->Label);
  EXPECT_EQ(one.Subject, "cats");
  // Also an ASSERT, as the next line indexes the second element.
  ASSERT_EQ(one.Sources.size(), 2u);
  EXPECT_EQ(one.Sources[1].URL, "https://b.example");
  EXPECT_EQ(one.ResultLine, "2 sources");
  // The result did hold text, but since sources were found in it, it must not be shown a second
  // time as output.
  EXPECT_EQ(one.Output, "");
  EXPECT_EQ(two.Title, op1->Label + " ×2");
  EXPECT_EQ(two.Subject, "cats · dogs");
  EXPECT_EQ(two.Output, "plain text");
  // With no operation and a blank result, what is left is the icon and the fallback title.
  ToolPresentation none = PresentTool(Call("web__run", R"({})", "completed", "\"\""));
  EXPECT_EQ(none.Title, "Web");
  EXPECT_EQ(none.Icon, "web");
}

// Checks both halves of the returned pair, because an empty text alone would not show whether the
// call counted as failed.
TEST(Present, ToolErrorText) {
  struct Row {
    // In the first row output is empty, so the message is used; trimming and taking the first line
    // turn "  first\nsecond" into "first". The second row cuts 250 characters to 200 and adds an
    // ellipsis. The last row has text but is completed, so the text must not be reported.
    std::string name, state, result, want;
    bool ok;
  } rows[] = {
      {"message line", "error", R"({"output":"","message":"  first\nsecond"})", "first", true},
      {"cut at 200", "error", "\"" + Rep("e", 250) + "\"", Rep("e", 200) + "…", true},
      {"no text", "error", "", "failed", true},
      {"not an error", "completed", "\"boom\"", "", false},
  };
  for (const Row& r : rows) {
    // The tool is Bash in each row, as the error text depends on state and result and not on the
    // name.
    auto [text, ok] = ToolErrorText(Call("Bash", "{}", r.state, r.result));
    EXPECT_EQ(text, r.want) << r.name;
    EXPECT_EQ(ok, r.ok) << r.name;
  }
}

}  // namespace
}  // namespace nadro::transcriptui
