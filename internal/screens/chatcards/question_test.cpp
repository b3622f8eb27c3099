/*
 * Drives the question form through the fixture's window: clicks and typing reach it by accessible
 * role and label, and the form's own state is compared with what the nodes report. Answers travel
 * through the form's runner, so a test that presses Answer pumps until the form is no longer busy
 * before reading the recorded answers. One form can serve several prompts in a row, and a new
 * tool-use ID is what makes it start over. Folding a preview and resolving a remembered option are
 * also tested on their own, without a window.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/utf/utf.h"
#include "internal/screens/chatcards/cards_test.h"

namespace nadro::screens::chatcards {
namespace {

// Previews pair with labels by position. A shorter list leaves the remaining options with an empty
// preview, so {"x", "y"} with one preview gives only x a preview.
gw::PendingQuestion Q(std::string id, std::string text, bool multi, std::vector<std::string> labels,
                      std::vector<std::string> previews = {}) {
  gw::PendingQuestion q;
  q.ID = std::move(id);
  q.Question = std::move(text);
  q.MultiSelect = multi;
  std::vector<gw::PendingQuestionOption> opts;
  for (size_t i = 0; i < labels.size(); ++i)
    opts.push_back({labels[i], "", i < previews.size() ? previews[i] : ""});
  q.Options = std::move(opts);
  return q;
}

// The tool-use ID is the prompt's identity to the form. Table tests pass the case name for it, so
// each case begins with fresh choices.
gw::PendingPrompt Prompt(std::string toolUse, std::vector<gw::PendingQuestion> qs) {
  gw::PendingPrompt p;
  p.Kind = "question";
  p.ToolUseID = std::move(toolUse);
  p.Questions = std::move(qs);
  return p;
}

// Every line ends in a break, the last one too, so Lines(12) must still count as 12 lines and not
// 13.
std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

class QuestionFormTest : public CardTest {
 protected:
  QuestionForm form;
  // Appended under mu by the callback, which the runner calls. Tests look at it once Busy() is
  // false.
  std::vector<std::vector<QuestionAnswer>> sent;
  std::mutex mu;
  QuestionForm::AnswerFunc answer = [this](const base::Context&, const std::vector<QuestionAnswer>& a) {
    std::lock_guard l(mu);
    sent.push_back(a);
    return base::Error();
  };
  // The prompt is captured by value because the window rebuilds the view after show() has
  // returned. The form is a member, so its choices outlive each call.
  void show(const gw::PendingPrompt& p, bool allowText, bool withAnswer = true) {
    form.Runner = ui.runner();
    w.show([this, p, allowText, withAnswer](ui::Context& c) {
      form.View(c, p, allowText, withAnswer ? answer : QuestionForm::AnswerFunc());
    });
  }
  // False for a missing button as well as for a disabled one.
  bool answerEnabled() {
    auto b = w.node(ui::RoleButton, "Answer");
    return b && !disabled(*b);
  }
};

TEST_F(QuestionFormTest, StartStates) {
  struct Case {
    const char* name;
    std::vector<gw::PendingQuestion> qs;
    std::vector<std::vector<int>> selected;
    bool enabled;
  } cases[] = {
      {"single-select questions start on their first option",
       {Q("a", "Pick", false, {"x", "y"}), Q("b", "Again", false, {"z"})}, {{0}, {0}}, true},
      {"a multi-select question starts empty", {Q("a", "Pick", false, {"x"}), Q("b", "Many", true, {"p", "q"})},
       {{0}, {}}, false},
      {"a question without options starts empty", {Q("a", "Say", false, {})}, {{}}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    show(Prompt(tc.name, tc.qs), true);
    EXPECT_EQ(form.Selected(), tc.selected);
    EXPECT_EQ(answerEnabled(), tc.enabled);
    // One empty string per question: the list is sized to the prompt before anything is typed.
    EXPECT_EQ(form.Custom(), std::vector<std::string>(tc.qs.size()));
  }
}

TEST_F(QuestionFormTest, RadiosAndCheckBoxesCarryTheirState) {
  show(Prompt("t", {Q("a", "Pick", false, {"x", "y"}), Q("b", "Many", true, {"p", "q", "r"})}), true);
  ASSERT_TRUE(w.node(ui::RoleRadio, "x"));
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "x")));
  EXPECT_FALSE(checked(*w.node(ui::RoleRadio, "y")));
  w.clickNode(ui::RoleRadio, "y");
  EXPECT_FALSE(checked(*w.node(ui::RoleRadio, "x")));
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "y")));
  // The first question has its pick, but the multi-select one is still empty, and one open
  // question is enough to hold Answer back.
  EXPECT_FALSE(answerEnabled());
  // Ticked in the order r, p, yet the expected indexes are {0, 2}: they come in option order, not
  // click order.
  w.clickNode(ui::RoleCheckbox, "r");
  w.clickNode(ui::RoleCheckbox, "p");
  EXPECT_TRUE(checked(*w.node(ui::RoleCheckbox, "p")));
  EXPECT_FALSE(checked(*w.node(ui::RoleCheckbox, "q")));
  EXPECT_EQ(form.Selected(), (std::vector<std::vector<int>>{{1}, {0, 2}}));
  w.clickNode(ui::RoleCheckbox, "r");
  EXPECT_EQ(form.Selected()[1], std::vector<int>{0});
  EXPECT_TRUE(answerEnabled());
}

TEST_F(QuestionFormTest, TypedTextReplacesTheSingleSelectOption) {
  gw::PendingPrompt p = Prompt("t", {Q("a", "Pick", false, {"x", "y"}), Q("b", "Many", true, {"p", "q", "r"})});
  show(p, true);
  const std::string field = "Pick \u2014 Or type your own answer";
  w.clickNode(ui::RoleTextBox, field);
  w.type("  my own  ");
  // The form keeps the spaces as typed; they are trimmed only in what answers() returns.
  EXPECT_EQ(form.Custom()[0], "  my own  ");
  EXPECT_FALSE(checked(*w.node(ui::RoleRadio, "x")));
  w.clickNode(ui::RoleCheckbox, "p");
  w.clickNode(ui::RoleCheckbox, "r");
  w.clickNode(ui::RoleTextBox, "Many \u2014 Or type your own answer");
  w.type("also");
  // In a multi-select question the text joins the ticks instead of replacing them, hence {0, 2}
  // together with "also" below.
  EXPECT_TRUE(checked(*w.node(ui::RoleCheckbox, "p")));
  EXPECT_EQ(form.answers(p, true), (std::vector<QuestionAnswer>{{{}, "my own"}, {{0, 2}, "also"}}));
  // Typed answers not allowed: the options go, the text does not.
  EXPECT_EQ(form.answers(p, false), (std::vector<QuestionAnswer>{{{0}, ""}, {{0, 2}, ""}}));
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !form.Busy(); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<QuestionAnswer>{{{}, "my own"}, {{0, 2}, "also"}}));
  // Picking an option afterwards clears the typed text.
  w.clickNode(ui::RoleRadio, "y");
  EXPECT_EQ(form.Custom()[0], "");
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "y")));
}

TEST_F(QuestionFormTest, ClearMarkEmptiesTheTypedText) {
  show(Prompt("t", {Q("a", "Pick", false, {"x"})}), true);
  w.clickNode(ui::RoleTextBox, "Pick \u2014 Or type your own answer");
  w.type("mine");
  w.clickNode(ui::RoleButton, "Pick \u2014 Or type your own answer \u2014 Clear typed answer");
  EXPECT_EQ(form.Custom()[0], "");
  // Typing only set the option aside, so clearing the text brings x back without another click.
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "x")));
}

TEST_F(QuestionFormTest, LongTypedTextIsCutToAThousandCodePoints) {
  gw::PendingPrompt p = Prompt("t", {Q("a", "Pick", false, {"x"})});
  show(p, true);
  std::string long1200;
  // Each é is one code point in two bytes. The 1200 become 1000 code points and 2000 bytes, which
  // shows that the limit counts code points.
  for (int i = 0; i < 1200; ++i) long1200 += "\xc3\xa9";
  // Written straight into the form, so the cut has to come from the rebuild that invalidate() asks
  // for.
  form.custom[0] = long1200;
  w.host().invalidate();
  w.settle();
  EXPECT_EQ(base::utf::RuneCount(form.Custom()[0]), 1000u);
  EXPECT_EQ(form.Custom()[0].size(), 2000u);
}

TEST_F(QuestionFormTest, PreviewsFoldPastTwelveLines) {
  struct Case {
    const char* name;
    int lines;
    bool link;
  } cases[] = {{"12 lines", 12, false}, {"13 lines", 13, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The two extra breaks must not count: with 12 lines there is still no link, and with 13 it
    // says one more line, not three.
    show(Prompt(tc.name, {Q("a", "Pick", false, {"x", "y"}, {Lines(tc.lines) + "\n\n", ""})}), true);
    ASSERT_TRUE(w.node(ui::RoleGroup, "Preview: x"));
    EXPECT_EQ(bool(w.node(ui::RoleLink, "+1 more line")), tc.link);
    if (!tc.link) continue;
    w.clickNode(ui::RoleLink, "+1 more line");
    EXPECT_TRUE(w.node(ui::RoleLink, "Show less"));
    // The unfolded option is remembered by index and label together, the pair that resolve()
    // takes.
    EXPECT_EQ(form.unfolded[0], (optionRef{0, "x"}));
    w.clickNode(ui::RoleLink, "Show less");
    EXPECT_TRUE(w.node(ui::RoleLink, "+1 more line"));
    // The other option has no preview; picking it hides the box.
    w.clickNode(ui::RoleRadio, "y");
    EXPECT_FALSE(w.node(ui::RoleGroup, "Preview: x"));
  }
}

// The hidden count stays 1 for 13 unfolded lines, so a long preview that is open can be told from
// one that never needed folding.
TEST(FoldPreview, Lines) {
  struct Case {
    const char* name;
    std::string preview;
    bool unfolded;
    size_t shown;
    int hidden;
  } cases[] = {
      {"12 lines", Lines(12), false, 12, 0},
      {"13 lines folded", Lines(13), false, 12, 1},
      {"13 lines unfolded", Lines(13), true, 13, 1},
      {"trailing breaks do not count", Lines(12) + "\n\n\n", false, 12, 0},
      {"one line", "only", false, 1, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    foldedPreview f = foldPreview(tc.preview, tc.unfolded);
    EXPECT_EQ(f.lines.size(), tc.shown);
    EXPECT_EQ(f.hidden, tc.hidden);
    EXPECT_EQ(f.lines.back(), tc.preview == "only" ? "only" : "line " + std::to_string(tc.shown));
  }
}

// The index wins when its label matches: {2, "a"} gives 2 although an "a" also stands at 0.
// Otherwise the first option with that label is taken, so {1, "a"} gives 0 and the out-of-range
// {5, "b"} gives 1. An empty or unknown label gives -1.
TEST(OptionRef, Resolve) {
  std::vector<gw::PendingQuestionOption> opts{{"a", "", ""}, {"b", "", ""}, {"a", "", ""}};
  struct Case {
    optionRef ref;
    int want;
  } cases[] = {{{2, "a"}, 2}, {{1, "a"}, 0}, {{0, ""}, -1}, {{5, "b"}, 1}, {{0, "zz"}, -1}};
  for (const Case& tc : cases) EXPECT_EQ(resolve(tc.ref, opts), tc.want) << tc.ref.index << tc.ref.label;
}

TEST_F(QuestionFormTest, StateFollowsThePrompt) {
  gw::PendingPrompt p = Prompt("t1", {Q("a", "Pick", false, {"x", "y"})});
  show(p, true);
  w.clickNode(ui::RoleRadio, "y");
  show(p, true);  // the same prompt again
  EXPECT_EQ(form.Selected()[0], std::vector<int>{1});
  gw::PendingPrompt other = p;
  // The questions are the same and only the ID differs, yet the pick falls back to the first
  // option.
  other.ToolUseID = "t2";
  show(other, true);
  EXPECT_EQ(form.Selected()[0], std::vector<int>{0});
}

TEST_F(QuestionFormTest, WithoutACallbackNothingCanBeAnswered) {
  struct Case {
    const char* name;
    bool withAnswer, withRunner;
  } cases[] = {{"no callback", false, true}, {"no runner", true, false}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A form of its own, because show() would set the runner on the fixture's form.
    QuestionForm f;
    if (tc.withRunner) f.Runner = ui.runner();
    gw::PendingPrompt p = Prompt("t", {Q("a", "Pick", false, {"x"})});
    w.show([&](ui::Context& c) { f.View(c, p, true, tc.withAnswer ? answer : QuestionForm::AnswerFunc()); });
    EXPECT_TRUE(w.node(ui::RoleRadio, "x"));
    EXPECT_TRUE(w.nodes(ui::RoleTextBox).empty());
    EXPECT_FALSE(answerEnabled());
    // The click lands on a disabled button and must not start a send.
    w.clickNode(ui::RoleButton, "Answer");
    EXPECT_FALSE(f.Busy());
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(QuestionFormTest, FailureKeepsChoicesAndTypingClearsTheError) {
  form.Runner = ui.runner();
  gw::PendingPrompt p = Prompt("t", {Q("a", "Pick", false, {"x", "y"})});
  w.show([&](ui::Context& c) {
    form.View(c, p, true, [](const base::Context&, const std::vector<QuestionAnswer>&) { return base::Error::New("host said no"); });
  });
  w.clickNode(ui::RoleRadio, "y");
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !form.Busy(); }));
  EXPECT_EQ(form.Err(), "host said no");
  EXPECT_TRUE(w.node(ui::RoleAlert, "host said no"));
  // A refused answer leaves the pick in place, so the user can send again without choosing anew.
  EXPECT_EQ(form.Selected()[0], std::vector<int>{1});
  w.clickNode(ui::RoleTextBox, "Pick \u2014 Or type your own answer");
  w.type("z");
  EXPECT_EQ(form.Err(), "");
}

}  // namespace
}  // namespace nadro::screens::chatcards
