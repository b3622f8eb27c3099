/*
 * Checks question parsing, answer collection, answer display and the removal of a pending row,
 * mainly through tables of cases. JSON texts become values through the testvalues helpers, and
 * parsed questions are turned back into JSON so that one string comparison covers every field.
 * Parsing and collection are run on both ordered and plain objects, because the code under test
 * has a separate lookup path for each.
 */
#include "internal/transcriptui/questions.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/transcriptui/testvalues_test.h"

namespace nadro::transcriptui {
namespace {

using testvalues::Call;
using testvalues::J;
using testvalues::P;
using testvalues::ToolRow;
using testvalues::V;

// The expected JSON shows which members may vanish: recommendedIndex appears only when set, while
// empty texts and an empty options list are still written.
TEST(Questions, AskUserQuestionsNormalises) {
  struct Case {
    std::string name, input, want;
  } cases[] = {
      {"single with text options", R"({"question":"Pick?","options":["a","b"]})",
       R"([{"question":"Pick?","id":"","header":"","multiSelect":false,"options":[)"
       R"({"label":"a","description":"","id":"","preview":""},)"
       R"({"label":"b","description":"","id":"","preview":""}]}])"},
      {"prompt, and an empty question dropped",
       R"({"questions":[{"prompt":"P?"},{"question":"","prompt":"Q?"},"x"]})",
       R"([{"question":"P?","id":"","header":"","multiSelect":false,"options":[]}])"},
      {"object options, choices, flags",
       R"({"questions":[{"title":"T","id":"q1","label":"H","multi_select":true,"recommended":1,)"
       R"("options":[{"title":"t1","id":"o1","description":"d","preview":"p"},{"description":"no label"},7],)"
       R"("choices":["unused"]}]})",
       R"([{"question":"T","id":"q1","header":"H","multiSelect":true,"recommendedIndex":1,"options":[)"
       R"({"label":"t1","description":"d","id":"o1","preview":"p"}]}])"},
      {"choices when options give none", R"({"question":"Q","options":[5],"choices":["c"]})",
       R"([{"question":"Q","id":"","header":"","multiSelect":false,"options":[)"
       R"({"label":"c","description":"","id":"","preview":""}]}])"},
      {"not an object", R"(["Q"])", "[]"},
  };
  for (const Case& c : cases) {
    // V keeps the ordered form and P the plain table form; both must give the same questions.
    EXPECT_EQ(J(AskUserQuestions(V(c.input))), c.want) << c.name;
    EXPECT_EQ(J(AskUserQuestions(P(c.input))), c.want) << c.name << " (plain)";
  }
  // Covers the edges of the index: 2147483647 is the largest value accepted, 3000000000 would not
  // fit an int, and the text "1" is not a number. The -1 is kept here although it never earns a
  // badge.
  struct Rec {
    std::string value;
    std::optional<int> want;
  } recs[] = {{"1", 1}, {"1.5", std::nullopt}, {"3000000000", std::nullopt}, {"-1", -1},
              {"2147483647", 2147483647}, {"\"1\"", std::nullopt}};
  for (const Rec& r : recs) {
    auto qs = AskUserQuestions(V(R"({"question":"Q","recommended":)" + r.value + "}"));
    // Asserted, not just expected, because the next line reads qs[0].
    ASSERT_EQ(qs.size(), 1u);
    EXPECT_EQ(qs[0].RecommendedIndex, r.want) << r.value;
  }
}

// The number that opens each case name is the reader's position in AskUserAnswers: 1 to 7 read the
// metadata, 8 reads the result. Each case gives just one source, so a failure points at a single
// reader.
TEST(Questions, EachAnswerReader) {
  struct Case {
    std::string name, meta, result, question, want;
  } cases[] = {
      {"1 answer map text", R"({"answers":{"Q":"yes"}})", "", "Q", "yes"},
      {"1 answer map list", R"({"answers":{"Q":{"answers":["a","b",3]}}})", "", "Q", "a, b"},
      {"1 empty text recorded", R"({"answers":{"Q":""}})", "", "Q", ""},
      {"2 single answer", R"({"question":"Q","selectedOptions":["x","y"]})", "", "Q", "x, y"},
      {"2 custom input", R"({"question":"Q","selectedOptions":[],"customInput":"mine"})", "", "Q",
       "mine"},
      {"3 results by question", R"({"results":[{"question":"Q","answer":"r"}]})", "", "Q", "r"},
      {"3 results by id", R"({"results":[{"id":"qid","answer":"r"}]})", "", "qid", "r"},
      {"4 questionnaire", R"({"answers":[{"id":"qid","label":"L"}]})", "", "qid", "L"},
      {"5 pi response text", R"({"question":"Q","response":{"text":"t"}})", "", "Q", "t"},
      {"5 pi selections and comment",
       R"({"question":"Q","response":{"selections":["s1","s2"],"comment":"c"}})", "", "Q",
       "s1, s2 — c"},
      {"5 pi answers list by position",
       R"({"questions":[{"question":"Q"}],"answers":[{"response":{"selections":"s"}}]})", "", "Q",
       "s"},
      {"5 pi answer fallback", R"({"answers":[{"question":"Q","answer":["a","b"]}]})", "", "Q",
       "a, b"},
      {"6 grok pairs", R"({"UserAnswered":{"message":"User said \"Q\"=\"g\" and \"R\"=\"\""}})", "",
       "Q", "g"},
      {"7 cursor metadata result", R"({"result":"Question Q: Selected option(s) m"})", "", "Q",
       "m"},
      {"8 cursor result lines", "",
       "\"\\nQuestion  Q : Selected option(s)  ans \\u2028Question R: Selected option(s) r\"", "Q",
       "ans"},
  };
  for (const Case& c : cases) {
    // An empty string in a case becomes an absent value, which is how the metadata cases leave out
    // the result and case 8 leaves out the metadata.
    RecordedAnswers got = AskUserAnswers(V(c.meta), V(c.result));
    auto it = got.find(c.question);
    // Stops the test on a missing key, since the next line would dereference the end iterator.
    ASSERT_NE(it, got.end()) << c.name;
    EXPECT_EQ(it->second, c.want) << c.name;
    // Compares the whole maps, so the plain form may not add or lose a key either.
    EXPECT_EQ(AskUserAnswers(P(c.meta), V(c.result)), got) << c.name << " (plain)";
  }
  // Grok: an empty quoted value records nothing for its key.
  EXPECT_EQ(AskUserAnswers(V(R"({"UserAnswered":{"message":"\"R\"=\"\""}})"), {}).count("R"), 0u);
  // Readers 1 to 7 need an object; reader 8 always runs.
  EXPECT_TRUE(AskUserAnswers(V(R"(["x"])"), {}).empty());
  // Metadata that is a number stops readers 1 to 7, yet the text result is still read.
  EXPECT_EQ(AskUserAnswers(V("5"), V(R"("Question Q: Selected option(s) a")")).at("Q"), "a");
}

TEST(Questions, LaterReadersOverwrite) {
  // Reader 1 records "one", reader 2 overwrites with "two", reader 8 with "eight".
  RecordedAnswers got =
      AskUserAnswers(V(R"({"answers":{"Q":"one"},"question":"Q","answer":"two"})"),
                     V(R"("Question Q: Selected option(s) eight")"));
  EXPECT_EQ(got.at("Q"), "eight");
  // The same metadata without a result shows that reader 2 beats reader 1 when reader 8 has
  // nothing to add.
  got = AskUserAnswers(V(R"({"answers":{"Q":"one"},"question":"Q","answer":"two"})"), {});
  EXPECT_EQ(got.at("Q"), "two");
}

TEST(Questions, RecordedAnswerText) {
  AskUserQuestionItem q;
  q.Question = "Which?";
  q.ID = "qid";
  // The fields go in the order label, description, id, preview, so the recorded ids here are "a"
  // and "b".
  q.Options = {{"Alpha", "", "a", ""}, {"Beta", "", "b", ""}};
  struct Case {
    std::string name;
    RecordedAnswers recorded;
    std::string want;
    bool ok;
  } cases[] = {
      {"ids become labels", {{"Which?", "a,b"}}, "Alpha, Beta", true},
      {"unknown piece kept", {{"Which?", " a , zed ,"}}, "Alpha, zed", true},
      {"by id", {{"qid", "b"}}, "Beta", true},
      {"question before id", {{"qid", "b"}, {"Which?", "a"}}, "Alpha", true},
      {"only commas", {{"Which?", " , "}}, " , ", true},
      {"empty recorded", {{"Which?", ""}}, "", true},
      {"none", {{"Other", "a"}}, "", false},
  };
  // Both parts of the pair are checked because an empty text alone is ambiguous: "empty recorded"
  // and "none" both give "" and differ only in ok.
  for (const Case& c : cases) {
    auto [text, ok] = RecordedAnswerText(q, c.recorded);
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

// Two calls are running and one is completed, so the cases can tell a match by id from the
// newest-first choice and show that state matters as well as id.
TEST(Questions, WithoutPendingQuestionTwin) {
  auto ask = [](std::string id, std::string tu, std::string state) {
    auto c = Call("AskUserQuestion", R"({"question":"Q"})", state);
    // Replaces the id that Call derives from the tool name, which would be the same for all three
    // rows.
    c.ToolUseID = std::move(tu);
    return ToolRow(std::move(id), std::move(c));
  };
  // Rows run from oldest to newest. With an empty pending id the backward scan passes "done",
  // which is not running, and picks "new".
  std::vector<TranscriptMessagePtr> rows = {ask("old", "tu-1", "running"),
                                            ask("new", "tu-2", "running"),
                                            ask("done", "tu-3", "completed")};
  // Writes a space after every id, so the expected texts end in a space too.
  auto ids = [](const std::vector<TranscriptMessagePtr>& rs) {
    std::string out;
    for (const auto& r : rs) out += r->MessageID() + " ";
    return out;
  };
  // "tu-3" belongs to a completed call and no running call has that id, so every row stays.
  struct Case {
    std::string name;
    std::optional<PendingQuestion> pending;
    std::string want;
  } cases[] = {
      {"by id", PendingQuestion{"tu-1"}, "new done "},
      {"newest running without id", PendingQuestion{""}, "old done "},
      {"finished never removed", PendingQuestion{"tu-3"}, "old new done "},
      {"no pending", std::nullopt, "old new done "},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(WithoutPendingQuestionTwin(rows, c.pending)), c.want) << c.name;
}

TEST(Questions, BadgesAndNames) {
  AskUserQuestionItem q;
  q.Options = {{"a", "", "", ""}, {"b", "", "", ""}};
  // With two options the valid indexes are 0 and 1; 2 is the first value past the end.
  for (auto [rec, want] : std::vector<std::pair<std::optional<int>, int>>{
           {std::nullopt, -1}, {0, 0}, {1, 1}, {2, -1}, {-1, -1}}) {
    q.RecommendedIndex = rec;
    EXPECT_EQ(RecommendedBadgeIndex(q), want);
  }
  EXPECT_EQ(BadgedOptionLabel("Fast \t(Recommended)"), "Fast");
  EXPECT_EQ(BadgedOptionLabel("(Recommended)"), "(Recommended)");
  EXPECT_EQ(BadgedOptionLabel("Fast (Recommended) x"), "Fast (Recommended) x");
  EXPECT_EQ(BadgedOptionLabel("Fast\xE2\x80\x83(Recommended)"), "Fast\xE2\x80\x83");  // em space is not \s
  for (std::string_view n : {"ask", "ask_user", "question", "AskQuestion", "ask_question",
                             "questionnaire", "AskUserQuestion", "request_user_input",
                             "request_user_input_async"})
    EXPECT_TRUE(IsQuestionToolName(n)) << n;
  // Near misses in letter case and the empty name must be refused, which guards the exact
  // comparison.
  for (std::string_view n : {"Ask", "askuserquestion", "Question", ""})
    EXPECT_FALSE(IsQuestionToolName(n)) << n;
}

}  // namespace
}  // namespace nadro::transcriptui
