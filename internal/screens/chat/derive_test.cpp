// A chat that rebuilds after each new snapshot derives exactly what a fresh
// chat derives from that snapshot alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

using namespace nadro::transcriptui::testvalues;

// Everything a derive produces, in comparable form.
struct Derived {
  // One string per row or list item, in order, so a moved, lost or doubled entry shows up in the
  // comparison.
  std::vector<std::string> display, items;
  std::map<std::string, int> rowOf;
  int lastEdit = -1;
  // Held as ordered sets, so the order in which the chat's own containers yield the ids makes no
  // difference.
  std::set<std::string> asyncIDs, anchors;
  std::vector<tocEntry> prompts;
};

// A row that can't be marshalled becomes "?", so the comparison still runs over the remaining
// rows. The pointer is dereferenced unchecked, so a null row must not get here.
std::string Marshal(const TranscriptMessagePtr& row) {
  base::Result<std::string> s = transcript::MarshalTranscriptMessage(*row);
  return s.ok() ? s.value() : "?";
}

// Reads the results through the chat's accessors and copies them into plain values, so two chats
// can be compared field by field.
Derived Derive(Chat& c) {
  Derived d;
  for (const tui::ChatListItem& it : c.Items()) {
    base::Result<std::string> s = tui::MarshalChatListItem(it);
    // Kind and id lead the string, so they are compared even when the marshalled part is "?".
    d.items.push_back(std::string(it.MessageKind()) + ":" + it.MessageID() + " " +
                      (s.ok() ? s.value() : "?"));
  }
  for (const TranscriptMessagePtr& row : c.Display()) d.display.push_back(Marshal(row));
  for (const auto& [id, row] : c.RowOf()) d.rowOf[std::string(id)] = row;
  d.lastEdit = c.LastEdit();
  d.asyncIDs = {c.AsyncIDs().begin(), c.AsyncIDs().end()};
  d.anchors = {c.Anchors().begin(), c.Anchors().end()};
  d.prompts = c.Prompts();
  return d;
}

// What the chat shows besides the rows.
struct Extra {
  std::optional<tui::PendingQuestion> pending{};
  bool turnDone = false;
};

// Builds a second chat that has seen only these rows and this extra state, and compares it with
// the long-lived one. The caller must already have given inc the same rows, pending question and
// TurnDone, or the two differ for that reason alone.
void ExpectSame(Chat& inc, const Rows& rows, const Extra& extra, const std::string& where) {
  auto fresh = Chat::New({});
  // The vector is a separate copy, but the row objects behind its pointers are shared with inc, so
  // rows must not be changed in place.
  fresh->SetMessages(std::make_shared<const Rows>(rows));
  fresh->SetPendingQuestion(extra.pending);
  fresh->TurnDone = extra.turnDone;
  const Derived want = Derive(*fresh);
  const Derived got = Derive(inc);
  // Non-fatal checks: one bad step reports every field that differs, each tagged with the case and
  // step in where.
  EXPECT_EQ(got.display, want.display) << where;
  EXPECT_EQ(got.items, want.items) << where;
  EXPECT_EQ(got.rowOf, want.rowOf) << where;
  EXPECT_EQ(got.lastEdit, want.lastEdit) << where;
  EXPECT_EQ(got.asyncIDs, want.asyncIDs) << where;
  EXPECT_EQ(got.anchors, want.anchors) << where;
  EXPECT_EQ(got.prompts, want.prompts) << where;
}

// The path is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The same
// goes for the command in Shell and the question in Async.
TranscriptMessagePtr Read(const std::string& id, const std::string& path) {
  return ToolRow(id, Call("Read", R"({"file_path":")" + path + R"("})"));
}
TranscriptMessagePtr EditRow(const std::string& id) {
  return ToolRow(id, Call("Edit", R"({"file_path":"x.c","old_string":"a","new_string":"b"})"));
}
// A running call has an empty result, any other state the JSON string "ok". A higher rev marks a
// later version of the same call, as when "run" goes from running at 1 to completed at 2.
TranscriptMessagePtr Shell(const std::string& id, const std::string& cmd, const std::string& state = "completed",
                           int64_t rev = 1) {
  return ToolRow(id, Call("Bash", R"({"command":")" + cmd + R"("})", state,
                          state == "running" ? "" : "\"ok\"", "", rev));
}
TranscriptMessagePtr Todo(const std::string& id, const std::string& state = "completed") {
  return ToolRow(id, Call("TodoWrite", R"({"todos":[{"content":"a","status":"pending"}]})", state));
}
// One file gives an update of a.c. Any larger count adds b.c as well, so the patch never covers
// more than two files.
TranscriptMessagePtr Patch(const std::string& id, int files) {
  std::string text = "*** Begin Patch\n*** Update File: a.c\n@@ -1 +1 @@\n-a\n+b\n";
  if (files > 1) text += "*** Add File: b.c\n+c\n";
  text += "*** End Patch";
  auto call = Call("apply_patch", "\"\"");
  // Set as a value rather than as JSON source, since the patch text has raw line breaks that a
  // JSON string literal would need escaped.
  call.Input = jsonx::Value(text);
  return ToolRow(id, call);
}
// An answer to this is a user row that quotes the question, such as "> Go on?\n\nyes", so the text
// must match between the two.
TranscriptMessagePtr Async(const std::string& id, const std::string& question) {
  return ToolRow(id, Call("request_user_input_async",
                          R"({"questions":[{"question":")" + question + R"("}]})"));
}
TranscriptMessagePtr Ask(const std::string& id, const std::string& state) {
  return ToolRow(id, Call("AskUserQuestion", R"({"questions":[{"question":"Pick?","options":[{"label":"a"}]}]})",
                          state));
}
TranscriptMessagePtr Thinking(const std::string& id) {
  auto r = std::make_shared<transcript::TranscriptAgentTextMessage>();
  r->ID = id;
  r->Text = "hmm";
  r->IsThinking = true;
  return r;
}

// A transcript of every kind of row, n turns long.
Rows Transcript(int turns, const std::string& p = "", bool markers = true) {
  // Different periods for the optional rows put them next to each other in changing combinations
  // from turn to turn.
  Rows rows;
  for (int t = 0; t < turns; ++t) {
    // The prefix keeps ids apart when transcripts are joined: turn 0 has "u0" by default and
    // "uold0" with the prefix "old".
    const std::string n = p + std::to_string(t);
    rows.push_back(UserRow("u" + n, "prompt " + n + "\nmore"));
    rows.push_back(Thinking("th" + n));
    rows.push_back(Read("ra" + n, "/a.c"));
    rows.push_back(Read("rb" + n, "/b.c"));
    rows.push_back(Shell("sa" + n, "make"));
    rows.push_back(Shell("sb" + n, "git status"));
    rows.push_back(Patch("p" + n, t % 2 + 1));
    if (t % 3 == 0) rows.push_back(EditRow("e" + n));
    if (t % 4 == 1) rows.push_back(Todo("td" + n));
    if (t % 4 == 1) rows.push_back(Todo("te" + n));
    // Texts repeat under different ids, and only some questions are answered in their own turn.
    // Turn 2 asks "Q2?" and answers it in the next row; turn 7 asks "Q1?" with no answer, and turn
    // 22 asks "Q1?" again and answers it.
    if (t % 5 == 2) rows.push_back(Async("q" + n, "Q" + std::to_string(t % 3) + "?"));
    if (t % 10 == 2) rows.push_back(UserRow("ans" + n, "> Q" + std::to_string(t % 3) + "?\n\nyes"));
    if (t % 7 == 3) rows.push_back(UserRow("echo" + n, "!ls", true));
    // Only every other echo gets its shell row: turns 3 and 17 have both, turns 10 and 24 just the
    // echo.
    if (t % 14 == 3) rows.push_back(ShellRow("sh" + n, "ls"));
    if (markers && t % 9 == 4) rows.push_back(MarkerRow("m" + n));
    // Every sixth turn, from turn 5 on, ends in a reply that is only a space.
    rows.push_back(AgentRow("a" + n, t % 6 == 5 ? " " : "reply " + n));
  }
  return rows;
}

// The next snapshot from the last.
using Change = std::function<Rows(const Rows&)>;

// Copies the list and swaps one pointer, so the snapshot passed in stays as it was and the other
// rows keep their identity. The index must be below the size.
Rows With(const Rows& rows, size_t at, TranscriptMessagePtr row) {
  Rows out = rows;
  out[at] = std::move(row);
  return out;
}
Rows Plus(const Rows& rows, const Rows& more) {
  Rows out = rows;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TEST(Derive, IncrementalRebuildMatchesFreshDerive) {
  struct Step {
    // Applied to the rows left by the step before, not to the case's base.
    Change change;
    // Replaces the extra state as a whole: a step with {} clears the pending question and TurnDone
    // set by an earlier step.
    Extra extra;
  };
  struct Case {
    std::string name;
    Rows base;
    std::vector<Step> steps;
  };
  const Rows base = Transcript(60);  // past a few marks of the question scan
  // Also the index of the first row added after base: in the tool call case, row n is the running
  // "run" row.
  const size_t n = base.size();
  auto grown = [](int i) {
    // Keeps the last row's id but always makes it an agent row, whatever it was. In the repeated
    // id case the user row "dup" becomes an agent row this way. A different i gives different
    // text, so the step is a real change.
    return [i](const Rows& r) { return With(r, r.size() - 1, AgentRow(r.back()->MessageID(), "grown " + std::to_string(i))); };
  };
  auto append = [](Rows more) { return [more](const Rows& r) { return Plus(r, more); }; };
  const Case cases[] = {
      {"grow last reply", base, {{grown(1), {}}, {grown(2), {}}, {grown(3), {.turnDone = true}}}},
      {"append rows",
       base,
       {{append({UserRow("nu", "next")}), {}},
        {append({AgentRow("na", "sure"), Read("nr1", "/c.c")}), {}},
        {append({Read("nr2", "/d.c"), AgentRow("nb", "done")}), {.turnDone = true}},
        {append({Read("nr3", "/e.c")}), {.turnDone = true}}}},
      {"tool call completes in place",
       Plus(base, {Shell("run", "make", "running"), AgentRow("after", "waiting")}),
       {{[n](const Rows& r) { return With(r, n, Shell("run", "make", "completed", 2)); }, {}}}},
      {"edit in the middle",
       base,
       {{[n](const Rows& r) { return With(r, n / 2, AgentRow("mid", "changed")); }, {}},
        {[n](const Rows& r) { return With(r, n / 3, Read("mid2", "/z.c")); }, {}},
        {[n](const Rows& r) { return With(r, 2, UserRow("mid3", "hey")); }, {}}}},
      {"rows removed",
       base,
       {{[](const Rows& r) { return Rows(r.begin(), r.end() - 5); }, {}},
        {[n](const Rows& r) {
           Rows out = r;
           // Stays in range after the five rows cut before it: each turn has at least 8 rows, so n
           // is at least 480.
           out.erase(out.begin() + static_cast<ptrdiff_t>(n / 2), out.begin() + static_cast<ptrdiff_t>(n / 2 + 40));
           return out;
         },
         {}},
        {[](const Rows&) { return Rows(); }, {}}}},
      {"older rows prepended",
       Transcript(10),
       {{[](const Rows& r) { return Plus(Transcript(30, "old"), r); }, {}},
        {[](const Rows& r) { return Plus(Transcript(5, "older"), r); }, {}}}},
      {"shell echo confirmed",
       Plus(base, {UserRow("lecho", "!make test", true), AgentRow("la", "running it")}),
       {{append({ShellRow("lsh", "make test")}), {}},
        {append({UserRow("lecho2", "!ls", true)}), {}},
        {append({ShellRow("lsh2", "ls")}), {}},
        // The confirming row changes in place, its command the same or not.
        {[](const Rows& r) { return With(r, r.size() - 1, ShellRow("lsh2", "ls")); }, {}},
        {[](const Rows& r) { return With(r, r.size() - 1, ShellRow("lsh2", "pwd")); }, {}},
        {[](const Rows& r) { return With(r, r.size() - 1, ShellRow("lsh2", "ls")); }, {}}}},
      {"async question answered",
       Plus(base, {Async("aq", "Go on?"), Read("ar", "/e.c")}),
       {{append({UserRow("aa", "> Go on?\n\nyes")}), {}},
        {append({Async("aq2", "More?"), AgentRow("ab", "asked")}), {}},
        {append({MarkerRow("am"), UserRow("aa2", "> More?\n\nno")}), {}}}},
      {"a question waits over many rows",
       Plus({Async("wq", "W?")}, Transcript(60, "w", false)),
       {{append({AgentRow("wa", "still")}), {}},
        {append({UserRow("wu", "> W?\n\nok")}), {}},
        {grown(5), {}}}},
      {"an id repeated",
       Plus(base, {AgentRow("dup", "one"), Read("d1", "/d.c"), AgentRow("dup", "two")}),
       {{[](const Rows& r) { return Rows(r.begin(), r.end() - 1); }, {}},
        {append({UserRow("dup", "three")}), {}},
        {grown(6), {}}}},
      {"new run joins the previous run",
       Plus(base, {Read("j1", "/f.c")}),
       {{append({Read("j2", "/g.c")}), {}},
        {append({Read("j3", "/h.c"), Shell("j4", "ls")}), {}},
        {append({Shell("j5", "pwd")}), {}},
        {append({Todo("j6")}), {}},
        {append({Todo("j7", "running")}), {}}}},
      {"pending question",
       Plus(base, {Ask("ask", "running"), AgentRow("aw", "asking")}),
       {{[](const Rows& r) { return r; }, {.pending = tui::PendingQuestion{"tu-AskUserQuestion"}}},
        {append({Ask("ask2", "running")}), {.pending = tui::PendingQuestion{"tu-AskUserQuestion"}}},
        {grown(4), {.pending = tui::PendingQuestion{"tu-AskUserQuestion"}}},
        {[](const Rows& r) { return r; }, {}}}},
      {"completely different", base, {{[](const Rows&) { return Transcript(20, "new"); }, {}}}},
  };
  for (const Case& c : cases) {
    auto inc = Chat::New({});
    Rows rows = c.base;
    inc->SetMessages(std::make_shared<const Rows>(rows));
    // Comparing the base also reads the chat's derived results before the first step, so that step
    // follows a derive of the earlier rows.
    ExpectSame(*inc, rows, {}, c.name + " base");
    for (size_t s = 0; s < c.steps.size(); ++s) {
      rows = c.steps[s].change(rows);
      // Each snapshot is its own copy, so reassigning rows in the next step can't alter one the
      // chat still holds.
      inc->SetMessages(std::make_shared<const Rows>(rows));
      inc->SetPendingQuestion(c.steps[s].extra.pending);
      inc->TurnDone = c.steps[s].extra.turnDone;
      ExpectSame(*inc, rows, c.steps[s].extra, c.name + " step " + std::to_string(s));
    }
  }
}

// Random patches of a random transcript, the kinds above mixed.
TEST(Derive, RandomPatchesMatchFreshDerive) {
  // The seed is fixed, so a build draws the same sequence on each run and a failing step can be
  // reached again. Adding or removing a pick shifts all draws after it.
  std::mt19937 rng(20261217);
  // Gives 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int next = 0;
  std::vector<std::string> ids;
  // Returns a copy, which stays valid as ids grows. A repeated id may belong to a row still
  // present, perhaps of another kind, or to one already removed.
  auto id = [&] {
    // Now and then an id seen before.
    if (!ids.empty() && pick(30) == 0) return ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
    ids.push_back("x" + std::to_string(next++));
    return ids.back();
  };
  auto row = [&]() -> TranscriptMessagePtr {
    // Just three texts, so answers often quote a question that was really asked, and the same
    // question turns up under several ids.
    const std::string q = "Q" + std::to_string(pick(3)) + "?";
    switch (pick(16)) {
      case 0: return UserRow(id(), "prompt\nline");
      case 1: return UserRow(id(), "> " + q + "\n\nanswer");
      case 2: return UserRow(id(), "!ls", true);
      case 3: return ShellRow(id(), "ls");
      case 4: return AgentRow(id(), pick(4) ? "reply" : "");
      case 5: return Thinking(id());
      case 6: case 7: return Read(id(), pick(2) ? "/a.c" : "/b.c");
      case 8: return EditRow(id());
      case 9: case 10: return Shell(id(), "make", pick(3) ? "completed" : "running");
      case 11: return Todo(id(), pick(2) ? "completed" : "running");
      case 12: return Patch(id(), 1 + pick(2));
      case 13: return Async(id(), q);
      case 14: return Ask(id(), pick(2) ? "running" : "completed");
      default: return MarkerRow(id());
    }
  };
  auto some = [&](int n) {
    Rows out;
    for (int i = 0; i < n; ++i) out.push_back(row());
    return out;
  };
  auto inc = Chat::New({});
  Rows rows = some(400);
  // Lives outside the loop, so a pending question or TurnDone stays in force until a later step
  // changes it.
  Extra extra;
  for (int step = 0; step < 300; ++step) {
    const size_t size = rows.size();
    // One of the last 20 rows, clamped to the start: with 400 rows and a pick of 4 it is 395, with
    // 3 rows and a pick of 9 it is 0. It is a valid index whenever there are rows.
    const size_t tail = size - std::min<size_t>(size, 1 + static_cast<size_t>(pick(20)));
    switch (pick(12)) {
      case 0: case 1:  // the last row grows
        // The new row usually has a new id and may be of another kind, so more than the text can
        // change.
        if (size) rows.back() = row();
        break;
      case 2: case 3: {  // rows appended
        Rows more = some(1 + pick(5));
        rows.insert(rows.end(), more.begin(), more.end());
        break;
      }
      case 4:  // a row near the end changes
        if (size) rows[tail] = row();
        break;
      case 5:  // a row anywhere changes
        if (size) rows[static_cast<size_t>(pick(static_cast<int>(size)))] = row();
        break;
      case 6: {  // rows removed
        size_t from = size ? static_cast<size_t>(pick(static_cast<int>(size))) : 0;
        // Removes 1 to 30 rows, fewer at the end: with 10 rows, from 8 and a pick of 5, to is 10
        // and two rows go. With no rows both bounds are 0 and nothing is erased.
        size_t to = std::min(size, from + 1 + static_cast<size_t>(pick(30)));
        rows.erase(rows.begin() + static_cast<ptrdiff_t>(from), rows.begin() + static_cast<ptrdiff_t>(to));
        break;
      }
      case 7: {  // older rows prepended
        Rows older = some(1 + pick(40));
        rows.insert(rows.begin(), older.begin(), older.end());
        break;
      }
      case 8:  // the tail replaced
        rows.erase(rows.begin() + static_cast<ptrdiff_t>(tail), rows.end());
        // May add no rows at all, which leaves a plain cut of the tail.
        for (const auto& r : some(pick(25))) rows.push_back(r);
        break;
      case 9:
        if (pick(2)) extra.pending = tui::PendingQuestion{pick(2) ? "tu-AskUserQuestion" : ""};
        else extra.pending.reset();
        break;
      case 10:
        extra.turnDone = !extra.turnDone;
        break;
      default:
        // Seven times in eight the rows stay the same, and the chat gets an equal list in a new
        // snapshot. The replacement may also be empty.
        if (pick(8) == 0) rows = some(pick(300));  // another transcript
        break;
    }
    // Keeps the transcript bounded. The cut lands in the same snapshot as the patch above, so the
    // chat sees both as one change, such as rows added at the end while 200 go from the front.
    if (rows.size() > 700) rows.erase(rows.begin(), rows.begin() + 200);
    inc->SetMessages(std::make_shared<const Rows>(rows));
    inc->SetPendingQuestion(extra.pending);
    inc->TurnDone = extra.turnDone;
    ExpectSame(*inc, rows, extra, "step " + std::to_string(step));
    // The same chat carries on from step to step, so after a first mismatch later reports could
    // merely repeat it.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace nadro::chat
