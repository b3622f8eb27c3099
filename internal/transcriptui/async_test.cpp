/*
 * Checks the way an asynchronous question travels through text: a question is framed as a quoted
 * line, a reply is built from picks or typed text, that reply is parsed back, and the answers are
 * written into the rows that asked. The later tests build small transcripts of question rows, user
 * rows and turn markers, then compare the reconciled rows and the ids that still wait. Expected
 * strings spell out the exact reply format, so a change to the format has to be made here and in
 * the parser cases together. The last test reruns reconciliation from its recorded restart points
 * and expects the same result as one full pass.
 */
#include "internal/transcriptui/async.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf/utf.h"
#include "internal/transcriptui/present.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using namespace testvalues;

// Builds a question from its text and option labels, leaving the other option fields empty.
// Without labels it can only be answered by typed text.
AskUserQuestionItem Q(std::string text, std::vector<std::string> labels = {}) {
  AskUserQuestionItem q;
  q.Question = std::move(text);
  for (std::string& l : labels) q.Options.push_back({std::move(l), "", "", ""});
  return q;
}

TEST(Async, Framing) {
  // Line breaks become spaces, so the question stays on the one quoted line that the parser has to
  // find again.
  EXPECT_EQ(AsyncQuestionFraming("a\nb\rc"), "> a b c\n\n");
  // 600 bytes of two-byte code points with one byte in front: cut at 511.
  std::string q = "x";
  for (int i = 0; i < 300; ++i) q += "\xC3\xA9";
  std::string f = AsyncQuestionFraming(q);
  std::string body = f.substr(2, f.size() - 4);
  // The quote mark and the two newlines are stripped above. 511 is 1 + 255 * 2; one more code
  // point would end at byte 513, and a cut at 512 would split it.
  EXPECT_EQ(body.size(), 511u);
  EXPECT_TRUE(base::utf::Valid(body));
  // Five bytes would hold "ab" and three of the emoji's four bytes, so the whole emoji is dropped.
  EXPECT_EQ(truncateUTF8("ab\xF0\x9F\x98\x80", 5), "ab");
  EXPECT_EQ(truncateUTF8("abc", 3), "abc");
}

TEST(Async, AnswersAndReply) {
  const std::vector<AskUserQuestionItem> qs = {Q("Colour?", {"Red", "Blue"}), Q("Why?")};
  // Both lists run parallel to the questions but may be shorter: index 1 picks "Blue" for the
  // first, while the second has no index entry and takes its typed text, trimmed.
  auto answers = AsyncQuestionAnswers(qs, {1}, {"", "  because  "});
  ASSERT_TRUE(answers);
  EXPECT_EQ(J(*answers), R"([{"optionIndex":1},{"text":"because"}])");
  auto [reply, ok] = AsyncQuestionReply(qs, {1}, {"", "  because  "});
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, "> Colour?\n\nBlue\n\n> Why?\n\nbecause");
  struct Case {
    std::string name;
    std::vector<int> idx;
    std::vector<std::string> texts;
  } none[] = {
      {"nothing for a question without options", {0}, {}},
      {"index equal to the option count", {2, -1}, {"", "x"}},
      {"negative index", {-1, 0}, {"", "x"}},
  };
  // One unanswered question voids the whole reply, even when the other has a usable answer. With
  // two options the valid indexes are 0 and 1, so 2 and -1 both fail.
  for (const Case& c : none) {
    EXPECT_FALSE(AsyncQuestionAnswers(qs, c.idx, c.texts)) << c.name;
    EXPECT_EQ(AsyncQuestionReply(qs, c.idx, c.texts), (std::pair<std::string, bool>{"", false}))
        << c.name;
  }
  EXPECT_FALSE(AsyncQuestionAnswers({}, {}, {}));
}

TEST(Async, ParseReply) {
  const std::vector<AskUserQuestionItem> qs = {Q("Q1"), Q("Q2")};
  struct Case {
    std::string name, reply;
    std::optional<ParsedAnswers> want;
  } cases[] = {
      {"framed in order", "> Q1\n\nA1\n\n> Q2\n\nA2", ParsedAnswers{{"Q1", "A1"}, {"Q2", "A2"}}},
      {"framed reversed", "  > Q2\n\nA2\n\n> Q1\n\nA1 \n", ParsedAnswers{{"Q1", "A1"}, {"Q2", "A2"}}},
      {"only one", "> Q2\n\nmulti\n\nline", ParsedAnswers{{"Q2", "multi\n\nline"}}},
      {"leading text fails", "hi\n> Q1\n\nA1", std::nullopt},
      {"blank answer fails", "> Q1\n\n  \n\n> Q2\n\nA2", std::nullopt},
      {"legacy", "Q1\nA1\n\nQ2\nA2", ParsedAnswers{{"Q1", "A1"}, {"Q2", "A2"}}},
      {"legacy swapped fails", "Q2\nA2\n\nQ1\nA1", std::nullopt},
      {"unrelated", "thanks", std::nullopt},
  };
  // Framed replies may come in either order and may skip a question, but must begin with a frame,
  // and a blank answer rejects them all. The form without quote marks has to follow the order of
  // the questions.
  for (const Case& c : cases) EXPECT_EQ(ParseAsyncQuestionReply(qs, c.reply), c.want) << c.name;
  EXPECT_FALSE(ParseAsyncQuestionReply({}, "> Q1\n\nA1"));
}

TranscriptMessagePtr AsyncRow(std::string id, std::string question, std::string state = "completed",
                              std::string meta = "") {
  // The question is pasted into the JSON unescaped, so it must not contain quotes, backslashes or
  // line breaks.
  return ToolRow(std::move(id), Call("request_user_input_async",
                                     "{\"questions\":[{\"question\":\"" + question + "\"}]}", state,
                                     "", meta));
}

// Gives the result metadata as JSON text. The row has to be a tool call, since the cast result is
// used directly.
std::string Answers(const TranscriptMessagePtr& row) {
  auto* tc = dynamic_cast<const hook::transcript::TranscriptToolCallMessage*>(row.get());
  return jsonx::Stringify(tc->Tool->ResultMeta).value();
}

TEST(Async, ReconcileAndActive) {
  auto ids = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + " ";
    return out;
  };
  {
    // The reply answers the newer question; the older stays pending; an
    // unrelated message then clears the pending list.
    std::vector<TranscriptMessagePtr> rows = {
        AsyncRow("q1", "Old?"), AsyncRow("q2", "New?", "running", R"({"keep":1,"answers":5})"),
        UserRow("u1", "> New?\n\nyes"), UserRow("u2", "unrelated"), UserRow("u3", "> Old?\n\nlate")};
    std::vector<TranscriptMessagePtr> out = ReconcileAsyncQuestionAnswers(rows);
    // Pointer equality: a row that gains no answer is passed on as it is, not copied. The late
    // reply in u3 finds nothing waiting, because u2 has already ended the wait for q1.
    EXPECT_EQ(out[0], rows[0]);
    // The old "answers" value 5 is no set of answers, so it is replaced, while the unrelated
    // "keep" member survives.
    EXPECT_EQ(Answers(out[1]), R"({"keep":1,"answers":{"New?":"yes"}})");
    EXPECT_EQ(Answers(rows[1]), R"({"keep":1,"answers":5})");  // input unchanged
    EXPECT_EQ(ids(ActiveAsyncQuestionIDs(out)), "");
    // Here the scan reads the rows before reconciliation, so it must recognise the reply in u1
    // itself: q2 is gone and q1 still waits.
    EXPECT_EQ(ids(ActiveAsyncQuestionIDs({rows[0], rows[1], rows[2]})), "q1 ");
    // The rendered card shows the recovered answer.
    auto* tc = dynamic_cast<const hook::transcript::TranscriptToolCallMessage*>(out[1].get());
    EXPECT_EQ(PresentTool(*tc->Tool).ResultLine, "yes");
  }
  {
    // A turn marker breaks the match.
    std::vector<TranscriptMessagePtr> rows = {AsyncRow("q", "Q?"), MarkerRow("m"),
                                              UserRow("u", "> Q?\n\nA")};
    std::vector<TranscriptMessagePtr> out = ReconcileAsyncQuestionAnswers(rows);
    EXPECT_EQ(out[0], rows[0]);
    EXPECT_EQ(ids(ActiveAsyncQuestionIDs({rows[0], rows[1]})), "");
    EXPECT_EQ(ids(ActiveAsyncQuestionIDs({rows[0]})), "q ");
  }
  {
    // Recorded answers win over the reply.
    std::vector<TranscriptMessagePtr> rows = {
        AsyncRow("q", "Q?", "completed", R"({"answers":{"Q?":"recorded"}})"), UserRow("u", "> Q?\n\nreply")};
    // The later reply must not overwrite an answer that the tool call already carries; such a
    // question does not count as waiting either.
    EXPECT_EQ(Answers(ReconcileAsyncQuestionAnswers(rows)[0]), R"({"answers":{"Q?":"recorded"}})");
    EXPECT_EQ(ids(ActiveAsyncQuestionIDs({rows[0]})), "");
  }
  // Error rows and rows without questions are never active.
  EXPECT_EQ(ids(ActiveAsyncQuestionIDs({AsyncRow("e", "Q?", "error"),
                                        ToolRow("n", Call("request_user_input_async", "{}"))})),
            "");
  // A repeated id keeps its first place.
  EXPECT_EQ(ids(ActiveAsyncQuestionIDs({AsyncRow("a", "A?"), AsyncRow("b", "B?"), AsyncRow("a", "C?")})),
            "a b ");
}

// Reconciling again from the restart of any row, with the rows before it
// kept, gives the rows of reconciling everything.
TEST(Async, ReconcileFromARestart) {
  const std::vector<TranscriptMessagePtr> rows = {
      AsyncRow("q1", "A?"), ToolRow("r", Call("Read", R"({"file_path":"f"})")), AsyncRow("q2", "B?"),
      UserRow("u1", "> B?\n\nyes"), UserRow("u2", "> A?\n\nlate"), AsyncRow("q3", "C?"),
      MarkerRow("m"), UserRow("u3", "> C?\n\nno"), AsyncRow("q4", "D?"), UserRow("u4", "plain"),
      AsyncRow("q5", "E?")};
  std::vector<TranscriptMessagePtr> all;
  std::vector<size_t> restarts;
  ReconcileAsyncQuestionAnswersFrom(rows, 0, all, restarts);
  ASSERT_EQ(restarts.size(), rows.size() + 1);
  // Tool calls are compared by metadata and other rows by id. Pointers would not do, as each run
  // creates its own copy of a row it adds answers to.
  auto meta = [](const TranscriptMessagePtr& row) {
    return row->MessageKind() == hook::transcript::kKindToolCall ? Answers(row) : row->MessageID();
  };
  // Eleven rows give twelve entries, the last for the end. Up to row 6 a rerun has to go back to
  // q1 at 0; the marker there moves the start to 7. Row 9 goes back to 8 because q4 waits, u4 ends
  // that wait, and the end goes back to q5 at 10.
  EXPECT_EQ(restarts, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 7, 8, 8, 10, 10}));
  // u2 answers q1 (q2 took u1) while both wait.
  EXPECT_EQ(Answers(all[0]), R"({"answers":{"A?":"late"}})");
  for (size_t at = 0; at <= rows.size(); ++at) {
    const size_t from = restarts[at];
    // Both outputs must hold exactly the entries before the restart, as the rerun appends to them.
    std::vector<TranscriptMessagePtr> out(all.begin(), all.begin() + static_cast<ptrdiff_t>(from));
    std::vector<size_t> again(restarts.begin(), restarts.begin() + static_cast<ptrdiff_t>(from));
    ReconcileAsyncQuestionAnswersFrom(rows, from, out, again);
    ASSERT_EQ(out.size(), all.size());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(meta(out[i]), meta(all[i])) << at << " " << i;
    EXPECT_EQ(again, restarts) << at;
  }
}

}  // namespace
}  // namespace nadro::transcriptui
