/*
 * Drives the asynchronous question card in a headless window, clicking and typing by accessible
 * role and label. A fake send callback records each call's answers and reply text, then returns a
 * preset error. The send runs on a pool thread and its outcome is queued for the test thread, so a
 * test that clicks Answer must pump the queue before it checks the result. Calling show again
 * reuses the same card, which is how state across changing questions is tested.
 */
#include <gtest/gtest.h>

#include "internal/screens/chatcards/cards_test.h"

namespace nadro::screens::chatcards {
namespace {

using Item = transcriptui::AskUserQuestionItem;

Item Ask(std::string text, std::vector<std::string> labels) {
  Item q;
  q.Question = std::move(text);
  q.ID = "id-" + q.Question;
  for (auto& l : labels) q.Options.push_back({std::move(l), "", "", ""});
  return q;
}

class AsyncTest : public CardTest {
 protected:
  AsyncQuestion card;
  // Guards sent, since send pushes from a pool thread.
  std::mutex mu;
  std::vector<std::pair<std::vector<transcriptui::AsyncQuestionAnswer>, std::string>> sent;
  base::Error fail;
  AsyncQuestion::SendFunc send = [this](const base::Context&, const std::vector<transcriptui::AsyncQuestionAnswer>& a,
                                        const std::string& reply) {
    std::lock_guard l(mu);
    sent.push_back({a, reply});
    return fail;
  };
  void show(std::vector<Item> qs) {
    card.Runner = ui.runner();
    // Captures qs by value because the window redraws with this function long after show has
    // returned.
    w.show([this, qs](ui::Context& c) { card.View(c, qs, send); });
  }
  bool answerEnabled() {
    auto b = w.node(ui::RoleButton, "Answer");
    return b && !disabled(*b);
  }
};

TEST_F(AsyncTest, BlankTextFallsBackToTheOption) {
  show({Ask("Q1", {"A1", "B1"}), Ask("Q2", {"A2"})});
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "A1")));
  w.clickNode(ui::RoleTextBox, "Q1 \u2014 Answer");
  w.type("   ");
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "A1")));
  w.type("typed");
  EXPECT_FALSE(checked(*w.node(ui::RoleRadio, "A1")));
  w.clickNode(ui::RoleRadio, "B1");
  EXPECT_EQ(card.custom[0], "");
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "B1")));
  w.clickNode(ui::RoleButton, "Answer");
  // Needs both conditions: busy is cleared on failure too, so it alone would not prove a send.
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return card.Sent() && !card.Busy(); }));
  ASSERT_EQ(sent.size(), 1u);
  // B1 is index 1 of Q1; Q2 was never touched and goes out with its default, index 0.
  EXPECT_EQ(sent[0].first, (std::vector<transcriptui::AsyncQuestionAnswer>{{1, ""}, {0, ""}}));
  EXPECT_EQ(sent[0].second, "> Q1\n\nB1\n\n> Q2\n\nA2");
}

TEST_F(AsyncTest, StaysDisabledAfterASend) {
  show({Ask("Q1", {"A1"})});
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return card.Sent() && !card.Busy(); }));
  auto b = w.node(ui::RoleButton, "Answer");
  ASSERT_TRUE(b);
  EXPECT_TRUE(disabled(*b));
  EXPECT_TRUE(disabled(*w.node(ui::RoleRadio, "A1")));
  ASSERT_FALSE(w.nodes(ui::RoleTextBox).empty());
  EXPECT_TRUE(disabled(w.nodes(ui::RoleTextBox)[0]));
  w.clickNode(ui::RoleButton, "Answer");
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(AsyncTest, FailedSendKeepsChoicesAndShowsTheError) {
  fail = base::Error::New("agent gone");
  show({Ask("Q1", {"A1", "B1"})});
  w.clickNode(ui::RoleRadio, "B1");
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.Busy() && !card.act.err.empty(); }));
  EXPECT_FALSE(card.Sent());
  EXPECT_TRUE(w.node(ui::RoleAlert, "agent gone"));
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "B1")));
  EXPECT_TRUE(answerEnabled());
}

TEST_F(AsyncTest, AQuestionWithoutOptionsNeedsText) {
  show({Ask("Q1", {})});
  // With no option to preselect the index is -1, so only typed text can enable the button.
  EXPECT_EQ(card.selected, std::vector<int>{-1});
  EXPECT_FALSE(answerEnabled());
  w.clickNode(ui::RoleTextBox, "Q1 \u2014 Answer");
  w.type("free");
  EXPECT_TRUE(answerEnabled());
}

TEST_F(AsyncTest, StateStartsOverWhenTheCountChanges) {
  show({Ask("Q1", {"A", "B"}), Ask("Q2", {"C", "D"})});
  w.clickNode(ui::RoleRadio, "B");
  show({Ask("Q3", {"A", "B"}), Ask("Q4", {"C", "D"})});
  // Both texts changed but the count is still two, so the choice of B, index 1, is kept.
  EXPECT_EQ(card.selected, (std::vector<int>{1, 0}));
  show({Ask("Q1", {"A", "B"})});
  EXPECT_EQ(card.selected, std::vector<int>{0});
}

}  // namespace
}  // namespace nadro::screens::chatcards
