/*
 * Checks that session lines fed to a Pi-family engine become the expected transcript rows, in
 * hand-written cases and in seeded random sessions. One set of builders writes session records as
 * JSON text, another writes the rows they should give; Entries decodes and numbers the records,
 * while RowsJSON and Canon bring both sides to one spelling before they are compared. Where a test
 * calls Reduce several times on one engine, each step builds on the tree, tool calls and echoes
 * left by the steps before it, so the order of the calls is part of the case.
 */
#include "hook/transcript/pi.h"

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

// Session records.
const std::string kHeader = R"({"type":"session","id":"h","version":3})";
// An empty parent is written as null, which makes the entry a root. The text in more lands beside
// parentId, at entry level, so a timestamp given here is the entry's own and not the message's.
// The id is pasted without escaping and must hold no quote or backslash.
std::string Msg(const std::string& id, const std::string& parent, const std::string& message,
                const std::string& more = "") {
  return R"({"type":"message","id":")" + id + R"(","parentId":)" +
         (parent.empty() ? "null" : Q(parent)) + more + R"(,"message":)" + message + "}";
}
// The content is a plain string rather than a list of blocks, and the row takes the entry's id
// without a block suffix.
std::string User(const std::string& id, const std::string& parent, const std::string& text) {
  return Msg(id, parent, R"({"role":"user","content":)" + Q(text) + "}");
}
// Here more goes inside the message, after the content list, which is where stopReason and
// errorMessage belong. Empty blocks give an empty list, as in the stop reason cases that should
// leave only an error row or none.
std::string Asst(const std::string& id, const std::string& parent, const std::string& blocks,
                 const std::string& more = "") {
  return Msg(id, parent, R"({"role":"assistant","model":"m1","content":[)" + blocks + "]" + more + "}");
}
std::string Text(const std::string& t) { return R"({"type":"text","text":)" + Q(t) + "}"; }
// An empty id leaves the member out altogether. The expected rows then use the row id as the tool
// use id: the second block of entry a is called a:1, and a result can name it that way. The
// arguments are raw JSON.
std::string ToolCall(const std::string& id, const std::string& name, const std::string& args) {
  return R"({"type":"toolCall",)" + (id.empty() ? "" : R"("id":)" + Q(id) + ",") + R"("name":)" +
         Q(name) + R"(,"arguments":)" + args + "}";
}
// The call names the tool use to be answered, while parent only places the entry in the tree; the
// two are independent, so a result may stand before its call. Both content and more are raw JSON,
// the latter inside the message for isError or details.
std::string Result(const std::string& id, const std::string& parent, const std::string& call,
                   const std::string& content, const std::string& more = "") {
  return Msg(id, parent,
             R"({"role":"toolResult","toolCallId":)" + Q(call) + R"(,"content":)" + content + more + "}");
}

// The time is 0 because the records built above carry no timestamp; rows with a real time are
// spelled out in full in their case. Extra members such as shell or images follow the text.
std::string UT(const std::string& id, const std::string& text, const std::string& more = "") {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) + more + "}";
}
// Assistant rows take their id from the entry and the block's index, so the first block of b is
// b:0. The thinking member is written only when true.
std::string AT(const std::string& id, const std::string& text, bool thinking = false) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":0,"text":)" + Q(text) +
         (thinking ? R"(,"isThinking":true)" : "") + "}";
}
// Expected input must list its keys in the order the row prints them: a session's op and list come
// out as list, then op. An empty input drops the member. The tail supplies state, result, children
// and rev, and the two closing braces end the tool and the row.
std::string TC(const std::string& id, const std::string& use, const std::string& name,
               const std::string& input, const std::string& tail) {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":0,"tool":{"toolUseId":")" + use +
         R"(","name":")" + name + R"(",)" + (input.empty() ? "" : R"("input":)" + input + ",") +
         tail + "}}";
}
// The caller passes the full row id, such as a:aborted, which is the entry id with a suffix and
// not a block index.
std::string Marker(const std::string& id) {
  return R"({"kind":"turn-marker","id":")" + id + R"(","createdAt":0,"marker":"aborted"})";
}
// A call that was appended and has met no result yet: still running, with its revision untouched.
const std::string kRunning = R"("state":"running","children":[],"rev":0)";
// A call completed without any result, as older history in a prepend batch leaves it; closing it
// raises the revision from 0 to 1.
const std::string kDone1 = R"("state":"completed","children":[],"rev":1)";

// One Reduce call together with what must hold after it.
struct Step {
  // Handed to Reduce as the mode of the batch.
  std::string op;  // "append", "prepend", "echo"
  // Line number of the first record; those after it count up by one. With first 4 and two records,
  // the lines are 4 and 5.
  int64_t first;
  std::vector<std::string> lines;
  // The complete list of rows after the step, not just the ones it added.
  std::string want;
  // The expected return value of Reduce. It is false for a repeated batch, but also for new
  // entries that leave the rows alone, such as a result whose call is not there.
  bool changed = true;
};

// The steps run in order on one engine made for source, so a later want includes what earlier
// steps left behind.
struct SessionCase {
  const char* name;
  const char* source;
  std::vector<Step> steps;
};

// Each case gets an engine of its own, so ids and tool use ids may be used again from case to case
// without meeting.
std::vector<SessionCase> Cases() {
  // Serves both as the call's arguments and as the row's expected input; with a single key, no
  // difference in key order can arise.
  const std::string ls = R"({"cmd":"ls"})";
  // In the branch case, d names a as its parent while c is the tip, so the rows of b and c go, and
  // sending b and c again brings nothing back. In the case after it, o1 came only by prepend and
  // has no recorded length, so its new child y is added behind x without a cut.
  return {
      {"the same entries twice add nothing",
       "pi",
       {{"append", 1, {kHeader, User("a", "h", "hi"), Asst("b", "a", Text("yo"))},
         Rows({UT("a", "hi"), AT("b:0", "yo")})},
        {"append", 1, {kHeader, User("a", "h", "hi"), Asst("b", "a", Text("yo"))},
         Rows({UT("a", "hi"), AT("b:0", "yo")}), false}}},
      {"a new child of an older entry cuts the abandoned branch",
       "pi",
       {{"append", 1,
         {User("a", "", "A"), Asst("b", "a", ToolCall("t1", "bash", ls)), User("c", "b", "C")},
         Rows({UT("a", "A"), TC("b:0", "t1", "bash", ls, kRunning), UT("c", "C")})},
        {"append", 4, {User("d", "a", "D")}, Rows({UT("a", "A"), UT("d", "D")})},
        {"append", 2, {Asst("b", "a", ToolCall("t1", "bash", ls)), User("c", "b", "C")},
         Rows({UT("a", "A"), UT("d", "D")}), false},
        // The cut call left the table: its result now waits.
        {"append", 5, {Result("r", "d", "t1", R"("x")")}, Rows({UT("a", "A"), UT("d", "D")}), false}}},
      {"a parent known only from older history cuts nothing",
       "pi",
       {{"append", 5, {User("x", "o1", "X")}, Rows({UT("x", "X")})},
        {"prepend", 1, {User("o1", "", "O")}, Rows({UT("o1", "O"), UT("x", "X")})},
        {"append", 6, {User("y", "o1", "Y")}, Rows({UT("o1", "O"), UT("x", "X"), UT("y", "Y")})}}},
      {"a result before its call; a call without id; tool then text",
       "pi",
       {{"append", 1,
         {Result("r", "", "t1", R"([{"type":"text","text":"out"}])", R"(,"isError":true)"),
          Asst("a", "r", ToolCall("t1", "read", "{}") + "," + ToolCall("", "grep", "{}") + "," +
                             Text("then")),
          Result("r2", "a", "a:1", R"("found")")},
         Rows({TC("a:0", "t1", "read", "{}",
                  R"("state":"error","result":[{"text":"out","type":"text"}],"children":[],"rev":1)"),
               TC("a:1", "a:1", "grep", "{}",
                  R"("state":"completed","result":"found","children":[],"rev":2)"),
               AT("a:2", "then")})}}},
      {"stop reasons",
       "pi",
       {{"append", 1,
         {Asst("a", "", Text("x"), R"(,"stopReason":"aborted","errorMessage":"__omp.silent_abort__")"),
          Asst("b", "a", "", R"(,"stopReason":"error","errorMessage":" ")"),
          Asst("c", "b", "", R"(,"stopReason":"error","errorMessage":"boom ")")},
         Rows({AT("a:0", "x"), Marker("a:aborted"), AT("c:error", "boom ")})}}},
      {"an OMP silent abort gives no marker",
       "omp",
       {{"append", 1,
         {Asst("a", "", Text("x"), R"(,"stopReason":"aborted","errorMessage":"__omp.silent_abort__")")},
         Rows({AT("a:0", "x")})}}},
      {"todo lists from the init list, then from the result's phases",
       "pi",
       {{"append", 1,
         {Asst("a", "",
               ToolCall("t", "todo",
                        R"({"op":"init","list":[{"items":["a",""]},{"items":["b"]},{"items":"no"}]})"))},
         Rows({TC("a:0", "t", "todo",
                  R"({"list":[{"items":["a",""]},{"items":["b"]},{"items":"no"}],"op":"init","todos":[{"content":"a","status":"pending"},{"content":"b","status":"pending"}]})",
                  kRunning)})},
        {"append", 2,
         {Result("r", "a", "t", R"("ok")",
                 R"(,"details":{"phases":[{"tasks":[{"content":"a","status":"done"},{"content":""},{"content":"c"}]}]})")},
         Rows({TC("a:0", "t", "todo",
                  R"({"list":[{"items":["a",""]},{"items":["b"]},{"items":"no"}],"op":"init","todos":[{"content":"a","status":"done"},{"content":"c","status":"pending"}]})",
                  R"("state":"completed","result":"ok","resultMeta":{"phases":[{"tasks":[{"content":"a","status":"done"},{"content":""},{"content":"c"}]}]},"children":[],"rev":1)")})}}},
      {"shell commands and Python runs",
       "pi",
       {{"append", 1,
         {Msg("s1", "", R"({"role":"bashExecution","command":"make","output":"o","exitCode":0,"cancelled":true})"),
          Msg("s2", "s1", R"({"role":"bashExecution","command":"ls","exitCode":0})"),
          Msg("p1", "s2", R"({"role":"pythonExecution","code":null,"output":"1","exitCode":2})")},
         Rows({UT("s1", "!make", R"(,"shell":{"command":"make","state":"error","output":"o","exitCode":0})"),
               UT("s2", "!ls", R"(,"shell":{"command":"ls","state":"completed","exitCode":0})"),
               TC("p1", "p1", "python", R"({"code":""})",
                  R"("state":"error","result":"1","resultMeta":{"exitCode":2},"children":[],"rev":0)")})}}},
      {"times: message seconds, milliseconds, and beyond the time range",
       "pi",
       {{"append", 1,
         {Msg("a", "", R"({"role":"user","content":"s","timestamp":1700000000})"),
          Msg("b", "a", R"({"role":"user","content":"ms","timestamp":1700000000001})"),
          Msg("c", "b", R"({"role":"user","content":"far","timestamp":1e300})"),
          Msg("d", "c", R"({"role":"user","content":"date","timestamp":5})",
              R"(,"timestamp":"2024-01-02T03:04:05.006Z")")},
         Rows({R"({"kind":"user-text","id":"a","createdAt":1700000000000,"text":"s"})",
               R"({"kind":"user-text","id":"b","createdAt":1700000000001,"text":"ms"})",
               R"({"kind":"user-text","id":"c","createdAt":0,"text":"far"})",
               R"({"kind":"user-text","id":"d","createdAt":1704164645006,"text":"date"})"})}}},
      {"older history: running calls completed, in front",
       "pi",
       {{"append", 5, {User("x", "b", "later")}, Rows({UT("x", "later")})},
        {"prepend", 1, {User("a", "", "first"), Asst("b", "a", ToolCall("t", "bash", ls))},
         Rows({UT("a", "first"), TC("b:0", "t", "bash", ls, kDone1), UT("x", "later")})}}},
      {"custom content: ignored by pi",
       "pi",
       {{"append", 1,
         {R"({"type":"custom_message","id":"c","display":true,"content":"note"})",
          Msg("m", "c", R"({"role":"custom","display":true,"content":"x"})")},
         "[]", false}}},
      {"custom content: shown by omp",
       "omp",
       {{"append", 1,
         {R"({"type":"custom_message","id":"c","display":true,"content":"<advisory severity=\"warn\">Careful</advisory>"})",
          R"({"type":"custom_message","id":"c2","display":false,"content":"hidden"})",
          Msg("m", "c", R"({"role":"hookMessage","display":true,"attribution":"user","content":[{"type":"image","mimeType":"image/png","width":0}]})"),
          Msg("m2", "m", R"({"role":"custom","display":true,"content":[{"type":"image"}]})")},
         Rows({AT("c", "> **warn**\n>\n> Careful"),
               UT("m", "", R"(,"images":[{"line":3,"block":0,"mediaType":"image/png"}])")})}}},
      {"unknown entries join the tree; bad entries are skipped",
       "pi",
       {{"append", 1,
         {User("a", "", "A"), R"({"type":"model_change","id":"mc","parentId":"a"})",
          R"({"type":"message","message":{"role":"user","content":"no id"}})", "[1]",
          User("b", "mc", "B")},
         Rows({UT("a", "A"), UT("b", "B")})},
        {"append", 6, {User("c", "a", "C")}, Rows({UT("a", "A"), UT("c", "C")})}}},
  };
}

// Runs every step and checks rows and return value separately, since a wrong flag can go with
// correct rows. The traces name the case and the zero-based step.
TEST(Pi, SessionCases) {
  for (const SessionCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = CreateTranscriptEngine(c.source);
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const Step& st = c.steps[k];
      SCOPED_TRACE(k);
      const bool changed = e->Reduce(Entries(st.lines, st.first), st.op);
      EXPECT_EQ(RowsJSON(e->State()), Canon(st.want));
      EXPECT_EQ(changed, st.changed);
    }
  }
}

// Three names lead to two behaviours: omo is served by an engine whose source reads pi, and only
// omp keeps its own name.
TEST(Pi, EngineNames) {
  for (const char* name : {"pi", "omo", "omp"}) {
    auto e = CreateTranscriptEngine(name);
    // The factory returns the base type, so the cast both proves the class and gives access to
    // Source. The assertion must stop the test before the pointer is used.
    auto* pi = dynamic_cast<piFamilyTranscriptEngine*>(e.get());
    ASSERT_NE(pi, nullptr) << name;
    EXPECT_EQ(pi->Source(), std::string(name) == "omp" ? "omp" : "pi");
    EXPECT_EQ(e->TaskCatalog(), nullptr);
  }
}

// Older rows put in front must not move the cut: A and B (child of A),
// two older rows prepended, then D (child of A) keeps the older rows and A.
TEST(Pi, BranchCutFollowsPrependedRows) {
  // After A one row stands and none has been prepended, so 1 is recorded. The older batch then
  // adds two rows in front. When D arrives, the cut falls at 1 + 2 = 3, which keeps O1, O2 and A
  // and drops B.
  auto e = CreateTranscriptEngine("pi");
  e->Reduce(Entries({User("a", "o2", "A"), User("b", "a", "B")}, 3), "append");
  e->Reduce(Entries({User("o1", "", "O1"), User("o2", "o1", "O2")}, 1), "prepend");
  e->Reduce(Entries({User("d", "a", "D")}, 5), "append");
  EXPECT_EQ(RowsJSON(e->State()),
            Canon(Rows({UT("o1", "O1"), UT("o2", "O2"), UT("a", "A"), UT("d", "D")})));
}

// An echo counted before A and removed when B arrives must not shift the
// cut: D (child of A) still drops the abandoned B.
TEST(Pi, BranchCutIgnoresRemovedEchoes) {
  // Freezes the time so that the echo's createdAt can be written out as 1000 below.
  Clock clock(1000);
  auto e = CreateTranscriptEngine("pi");
  e->Reduce(Entries({User("x", "", "X")}, 1), "append");
  e->AppendLocalEcho("hello");
  // The label makes no row but still joins the tree as a, giving a branch point right after the
  // echo. The user entry b has the echo's text and so takes its place.
  e->Reduce(Entries({R"({"type":"label","id":"a","parentId":"x"})", User("b", "a", "hello")}, 2),
            "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("x", "X"), UT("b", "hello")})));
  // Only X counts as a reader row at a, because the echo standing there was left out of the count.
  // Had it been counted, the cut would fall one row too late and keep b.
  e->Reduce(Entries({User("d", "a", "D")}, 4), "append");
  EXPECT_EQ(RowsJSON(e->State()), Canon(Rows({UT("x", "X"), UT("d", "D")})));

  // An echo made before the parent survives a cut; one made after goes.
  auto f = CreateTranscriptEngine("pi");
  f->Reduce(Entries({User("x", "", "X")}, 1), "append");
  f->AppendLocalEcho("early");
  // The text of b differs from the echo, so this time the echo stays in the rows.
  f->Reduce(Entries({R"({"type":"label","id":"a","parentId":"x"})", User("b", "a", "B")}, 2),
            "append");
  // This echo comes after a was recorded, so it belongs to the part that d cuts away.
  f->AppendLocalEcho("late");
  f->Reduce(Entries({User("d", "a", "D")}, 4), "append");
  // The number in the id is counted per engine: this is the first echo of f, although e made one
  // earlier.
  const std::string early =
      R"({"kind":"user-text","id":"local-echo-1","createdAt":1000,"text":"early","isLocalEcho":true})";
  EXPECT_EQ(RowsJSON(f->State()), Canon(Rows({UT("x", "X"), early, UT("d", "D")})));
}

// An advisory is rewritten only when the tag pair encloses the whole text, apart from outer white
// space, and has a body; otherwise the text comes back unchanged. Among the attributes, a quoted
// value may contain a closing angle bracket, a line break in the guidance turns into a space, and
// of two severities the later, empty one leaves none to show.
TEST(OMP, Advisory) {
  const std::pair<std::string, std::string> cases[] = {
      {"<advisory severity=\"warning\" guidance='Use *x* _y_ #z\nnow'>\n Line 1\n\nLine 2 \n</advisory>",
       "> **warning** \u2014 Use \\*x\\* \\_y\\_ \\#z now\n>\n> Line 1\n>\n> Line 2"},
      {"  <advisory>body</advisory>\n", "> body"},
      {"<advisory severity=\"a>b\" severity=\"\" guidance=\" g \">b</advisory>", "> g\n>\n> b"},
      {"<advisory severity=\"x\">  </advisory>", "<advisory severity=\"x\">  </advisory>"},
      {"x <advisory>b</advisory>", "x <advisory>b</advisory>"},
      {"<advisory>b</advisory> y", "<advisory>b</advisory> y"},
      {"<advisoryx>b</advisory>", "<advisoryx>b</advisory>"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FormatOMPAdvisory(in), want) << in;
}

// The call has no id of its own, so each of these writes is known by its row id, such as w10:0.
std::string Write(const std::string& path, const std::string& content) {
  return ToolCall("", "write", R"({"path":)" + Q(path) + R"(,"content":)" + Q(content) + "}");
}

// A write to the propose path becomes an ExitPlanMode row holding the last full plan written on an
// earlier line. For the proposal at 30 that is P25: the write at 25 supersedes both P10 and the
// edit at 20, and P40 comes too late. Line numbers decide this, not the order of arrival.
TEST(OMP, PlanProposalsInAnyOrder) {
  const std::string plan = "local://demo-plan.md";
  // Lines 10 (write), 20 (edit), 25 (write), 30 (proposal), 40 (write).
  const std::vector<std::pair<int64_t, std::string>> records = {
      {10, Asst("w10", "", Write(plan, "P10"))},
      {20, Asst("e20", "", ToolCall("", "edit", R"({"path":" local://demo-plan.md "})"))},
      {25, Asst("w25", "", Write(plan, "P25"))},
      {30, Asst("p30", "", Write("xd://propose", " demo "))},
      {40, Asst("w40", "", Write(plan, "P40"))},
  };
  // Looks the proposal up by row id because its position changes with the order of the batches.
  // The tool name is part of the answer, so a row left as a plain write fails too.
  auto input = [&](const TranscriptReducerStateBase& s) {
    for (const TranscriptMessagePtr& m : s.Messages)
      if (m->MessageID() == "p30:0") {
        auto* call = dynamic_cast<TranscriptToolCallMessage*>(m.get());
        return call->Tool->Name + " " + jsonx::Stringify(call->Tool->Input).value();
      }
    return std::string("none");
  };
  const std::string want =
      R"(ExitPlanMode {"plan":"P25","planFilePath":"local://demo-plan.md"})";
  std::vector<size_t> order = {0, 1, 2, 3, 4};
  // The fixed seed repeats the same thirty shuffles on every run with a given library.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    auto e = CreateTranscriptEngine("omp");
    // Each record keeps its true line number although it arrives alone and out of order. Once the
    // proposal is in, later batches have to correct it in place.
    for (size_t i : order) e->Reduce(Entries({records[i].second}, records[i].first), "prepend");
    EXPECT_EQ(input(e->State()), want);
  }
  // Without the write at 25, the edit at 20 marks the plan of 10 as edited;
  // the later write then refills the row, raising its Rev.
  auto e = CreateTranscriptEngine("omp");
  e->Reduce(Entries({records[0].second}, 10), "append");
  // The path has spaces around it and must still be matched to the plan. An edit brings no full
  // text, so the proposal keeps P10 and is only marked as edited.
  e->Reduce(Entries({records[1].second}, 20), "append");
  e->Reduce(Entries({records[3].second}, 30), "append");
  EXPECT_EQ(input(e->State()),
            R"(ExitPlanMode {"plan":"P10","planEdited":true,"planFilePath":"local://demo-plan.md"})");
  // Taken as a number before the next batch, because the row object is changed in place and would
  // show only the new revision afterwards.
  const int64_t rev = dynamic_cast<TranscriptToolCallMessage*>(e->State().Messages.back().get())->Tool->Rev;
  // The added row goes in front, so the proposal is still the last row when it is read again
  // below.
  EXPECT_TRUE(e->Reduce(Entries({records[2].second}, 25), "prepend"));
  EXPECT_EQ(input(e->State()), want);
  const auto* row = dynamic_cast<TranscriptToolCallMessage*>(e->State().Messages.back().get());
  EXPECT_EQ(row->Tool->Rev, rev + 1);
  // A write after the proposal changes nothing; a blank proposal is a write.
  EXPECT_TRUE(e->Reduce(Entries({records[4].second}, 40), "append"));
  EXPECT_EQ(input(e->State()), want);
  // Without a plan name there is nothing to look up, and the row keeps its original tool name.
  e->Reduce(Entries({Asst("p50", "", Write("xd://propose", " "))}, 50), "append");
  EXPECT_EQ(dynamic_cast<TranscriptToolCallMessage*>(e->State().Messages.back().get())->Tool->Name, "write");
  // Two proposals of one plan fill from their own lines.
  e->Reduce(Entries({Asst("p45", "", Write("xd://propose", "demo"))}, 45), "append");
  EXPECT_NE(jsonx::Stringify(dynamic_cast<TranscriptToolCallMessage*>(e->State().Messages.back().get())->Tool->Input).value().find("P40"), std::string::npos);
  EXPECT_EQ(input(e->State()), want);
}

// Builds n linked entries that depend only on the seed, so a failing seed can be run again by
// itself.
std::vector<std::string> RandomSession(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  // The bound k must not be zero; the first entry, with no ids to choose from, takes an empty
  // parent instead of picking one.
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  std::vector<std::string> out;
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) {
    const std::string id = "e" + std::to_string(i);
    // Mostly the previous entry; sometimes an older one (a branch switch).
    const std::string parent = ids.empty() ? "" : pick(6) ? ids.back() : ids[pick(ids.size())];
    // Only eight call ids serve the whole session, so ids repeat and results turn up before their
    // call, after it or more than once.
    const std::string call = "t" + std::to_string(pick(8));
    switch (pick(7)) {
      case 0: out.push_back(User(id, parent, "p" + std::to_string(pick(5)))); break;
      case 1: out.push_back(Asst(id, parent, Text("say") + "," + ToolCall(call, "bash", "{}"))); break;
      // About half of these calls have no id, which mixes row ids into the table of tool calls.
      case 2: out.push_back(Asst(id, parent, ToolCall(pick(2) ? call : "", "read", "{}"))); break;
      case 3: out.push_back(Result(id, parent, call, R"("ok")", pick(2) ? R"(,"isError":true)" : "")); break;
      case 4: out.push_back(Asst(id, parent, R"({"type":"thinking","thinking":"hm"})", R"(,"stopReason":"aborted")")); break;
      case 5: out.push_back(Msg(id, parent, R"({"role":"bashExecution","command":"ls","exitCode":1})")); break;
      // A label gives no row but can become a parent, so branches also start at entries that added
      // nothing.
      default: out.push_back(R"({"type":"label","id":")" + id + R"(","parentId":)" + Q(parent) + "}");
    }
    // Added only after the parent was chosen, so no entry can become its own parent.
    ids.push_back(id);
  }
  return out;
}

// Sixty entries per seed go in once as a whole and once one at a time. Branch cuts, waiting
// results and the closing of running calls must therefore not depend on where a batch ends.
TEST(Pi, BatchesGiveTheSameRows) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<TranscriptEntry> all = Entries(RandomSession(seed, 60), 1);
    auto whole = CreateTranscriptEngine("omp");
    whole->Reduce(all, "append");
    const std::string want = RowsJSON(whole->State());
    auto single = CreateTranscriptEngine("omp");
    for (const TranscriptEntry& e : all) single->Reduce({e}, "append");
    EXPECT_EQ(RowsJSON(single->State()), want);
    // The repeat includes all the branch switches, yet it must report no change and must not cut
    // anything again.
    EXPECT_FALSE(whole->Reduce(all, "append"));
    EXPECT_EQ(RowsJSON(whole->State()), want);
  }
}

}  // namespace
}  // namespace hook::transcript
