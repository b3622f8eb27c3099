// The cards wired to the daemon the way their owner, the session screen's
// chat surface, wires them: each callback sends through the gateway client
// to the loopback test daemon, and the daemon's record is checked byte for
// byte. The owner's glue also turns the gateway's action errors into the
// cards' keyed failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/gateway/actions.h"
#include "internal/gateway/client.h"
#include "internal/screens/chatcards/cards_test.h"
#include "testing/daemon/daemon.h"

namespace nadro::screens::chatcards {
namespace {

using DReply = testkit::daemon::Reply;

// The gateway's action error as the cards' keyed failure, the original kept
// as the cause.
base::Error keyed(base::Error err) {
  // Success and errors of other kinds hold no ActionError and pass through unchanged.
  const gateway::ActionError* a = base::As<gateway::ActionError>(err);
  if (!a) return err;
  ActionFailure f{a->Status, a->Message, a->Key, a->Params, a->Unsupported};
  // Hands on the error's own text too, which is what ErrorText falls back to when the key has no
  // translation.
  return base::Error::WithPayload(std::move(f), err.Message(), err);
}

// A stand-in for the chat surface: the target it answers for and the
// callbacks it hands the cards.
struct owner {
  // Copied into every callback, so Addr must be set before a callback is made.
  gateway::Client client;
  std::string source, session;
  std::vector<std::string> capabilities;

  // Needs both a listed agent and the capability: "codex" gets false even when its capabilities
  // hold "questions.text".
  bool allowText() const {
    const bool agent = source == "claude" || source == "omp" || source == "omo";
    return agent && std::find(capabilities.begin(), capabilities.end(), "questions.text") != capabilities.end();
  }
  QuestionForm::AnswerFunc answerQuestions(const gw::PendingPrompt& prompt) const {
    // A null callback tells the card that it cannot be answered, so no request can go out without
    // a session.
    if (session.empty()) return nullptr;
    // Everything is captured by value because the card calls this on a pool thread, where
    // references to the frame's arguments could be gone.
    return [c = client, src = source, s = session, prompt](const base::Context& ctx,
                                                                   const std::vector<QuestionAnswer>& answers) {
      return keyed(c.AnswerQuestions(ctx, src, s, answers, prompt));
    };
  }
  PlanPrompt::PickFunc pickPlan(const gw::PendingPrompt& prompt, const std::optional<gw::AgentPlanMenu>& menu) const {
    if (session.empty() || !menu) return nullptr;
    // The final 0 only fills OptionIndex until a pick is made. A menu without options is sent as
    // an empty list.
    gateway::PlanAnswer base{prompt.ToolUseID, menu->Title, prompt.Plan, menu->Options.value_or(std::vector<std::string>{}), 0};
    return [c = client, src = source, s = session, base](const base::Context& ctx, int64_t index) {
      // Works on a copy, as the captured base is const inside the lambda and has to stay unchanged
      // for a later pick.
      gateway::PlanAnswer a = base;
      a.OptionIndex = index;
      return keyed(c.AnswerPlan(ctx, src, s, a));
    };
  }
  ToolApproval::DecideFunc decide(const gw::AgentPendingApproval& approval) const {
    if (session.empty()) return nullptr;
    // Keeps only the action's id, so the decision goes to the approval that was drawn even if
    // another one replaces it meanwhile.
    return [c = client, src = source, s = session, id = approval.ActionID](const base::Context& ctx,
                                                                          const std::string& decision) {
      return keyed(c.AnswerApproval(ctx, src, s, id, decision));
    };
  }
  // Tries the structured answer first where the agent takes one, and otherwise sends the reply as
  // a plain prompt. Unlike the other callbacks it is never null: an empty session skips the
  // structured call and goes to the prompt.
  AsyncQuestion::SendFunc sendAsync(const std::vector<transcriptui::AskUserQuestionItem>& questions) const {
    return [c = client, src = source, s = session, questions](
               const base::Context& ctx, const std::vector<transcriptui::AsyncQuestionAnswer>& answers,
               const std::string& reply) {
      if (src == "codex" && !s.empty()) {
        std::vector<gateway::AsyncQuestion> qs;
        for (const auto& q : questions) {
          gateway::AsyncQuestion g{q.ID, q.Header, q.Question, {}};
          // The structured request carries option labels only; the other fields of an option are
          // left out.
          for (const auto& o : q.Options) g.Options.push_back(o.Label);
          qs.push_back(std::move(g));
        }
        std::vector<gateway::AsyncAnswer> as;
        // An answer without an option index goes out as index 0 beside its text.
        for (const auto& a : answers) as.push_back({a.OptionIndex.value_or(0), a.Text});
        base::Error err = c.AnswerAsyncQuestions(ctx, src, s, qs, as);
        const gateway::ActionError* ae = base::As<gateway::ActionError>(err);
        // Only an unsupported request falls through to the prompt. Success must return here or the
        // agent would get the answer twice, and a real failure such as a 500 must reach the card
        // instead of being hidden by a second send.
        if (!err || !ae || !ae->Unsupported) return keyed(err);
      }
      // The send path's plain prompt: no pasted text, no images, not at once.
      return keyed(c.SendPrompt(ctx, s, src, reply, std::nullopt, "", gateway::PromptInput{}));
    };
  }
};

// The cards are locals of each test, so they end, cancelling any answer still under way, before
// the daemon and the owner they talk to.
class OwnerTest : public CardTest {
 protected:
  testkit::daemon::Daemon d;
  owner o;
  void SetUp() override {
    // The base sets the language to English, which the lookups by label such as "Deny" and the
    // expected error texts depend on.
    CardTest::SetUp();
    o.client.Addr = d.addr();
    o.source = "claude";
    o.session = "s1";
    o.capabilities = {"questions.text"};
  }
  // The raw bodies of the requests recorded for path, empty when there were none, so a comparison
  // checks the number of requests as well as their content.
  std::vector<std::string> bodies(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : d.Requests(path)) out.push_back(r.body);
    return out;
  }
};

// Builds a question with the fixed header "H", which the expected JSON repeats, and options that
// have a label only.
gw::PendingQuestion Q(std::string id, std::string text, bool multi, std::vector<std::string> labels) {
  gw::PendingQuestion q;
  q.ID = std::move(id);
  q.Header = "H";
  q.Question = std::move(text);
  q.MultiSelect = multi;
  std::vector<gw::PendingQuestionOption> opts;
  for (auto& l : labels) opts.push_back({std::move(l), "", ""});
  q.Options = std::move(opts);
  return q;
}

TEST_F(OwnerTest, DenyReachesTheDaemon) {
  ToolApproval card;
  card.Runner = ui.runner();
  gw::AgentPendingApproval a;
  a.ActionID = "act-7";
  a.Title = "Run tests";
  w.show([&](ui::Context& c) { card.View(c, a, std::nullopt, o.decide(a)); });
  w.clickNode(ui::RoleButton, "Deny");
  // Waits for the end of the answer whichever way it went; the empty error checked next is what
  // proves success.
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.Busy(); }));
  EXPECT_EQ(card.act.err, "");
  EXPECT_EQ(bodies("/v1/approvals/answer"),
            std::vector<std::string>{R"({"source":"claude","sessionId":"s1","actionId":"act-7","decision":"deny"})"});
}

// Typed text replaces the choice of a single-choice question but joins that of a multiple-choice
// one. So q1 sends no indexes with "neither", while q2 sends 0 and 2, for P and R, together with
// "and S".
TEST_F(OwnerTest, QuestionFormAnswersWithTypedTextAndOptions) {
  QuestionForm form;
  form.Runner = ui.runner();
  gw::PendingPrompt p;
  p.Kind = "question";
  p.ToolUseID = "tu-1";
  p.Questions = {Q("q1", "Which?", false, {"A", "B"}), Q("q2", "Which ones?", true, {"P", "Q", "R"})};
  ASSERT_TRUE(o.allowText());
  w.show([&](ui::Context& c) { form.View(c, p, o.allowText(), o.answerQuestions(p)); });
  w.clickNode(ui::RoleTextBox, "Which? \u2014 Or type your own answer");
  w.type("neither");
  w.clickNode(ui::RoleCheckbox, "P");
  w.clickNode(ui::RoleCheckbox, "R");
  w.clickNode(ui::RoleTextBox, "Which ones? \u2014 Or type your own answer");
  w.type("and S");
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !form.Busy(); }));
  EXPECT_EQ(form.Err(), "");
  EXPECT_EQ(bodies("/v1/questions/answer"),
            std::vector<std::string>{
                R"({"source":"claude","sessionId":"s1","toolUseId":"tu-1","questions":[{"id":"q1","header":"H","question":"Which?","multiSelect":false,"options":["A","B"]},{"id":"q2","header":"H","question":"Which ones?","multiSelect":true,"options":["P","Q","R"]}],"answers":[{"questionId":"q1","optionIndexes":[],"text":"neither"},{"questionId":"q2","optionIndexes":[0,2],"text":"and S"}]})"});
}

TEST_F(OwnerTest, ConflictShowsThePromptChangedTextAndTheCardStays) {
  // The reply carries no message or key of its own, so the text expected below has to come from
  // the client's side.
  d.Script("/v1/questions/answer", DReply::Json(409, "{}"));
  QuestionForm form;
  form.Runner = ui.runner();
  gw::PendingPrompt p;
  p.Kind = "question";
  p.ToolUseID = "tu-2";
  p.Questions = {Q("q1", "Which?", false, {"A", "B"})};
  w.show([&](ui::Context& c) { form.View(c, p, o.allowText(), o.answerQuestions(p)); });
  w.clickNode(ui::RoleRadio, "B");
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !form.Busy(); }));
  const std::string want = "the prompt changed \u2014 refresh and try again";
  EXPECT_EQ(form.Err(), want);
  EXPECT_TRUE(w.node(ui::RoleAlert, want));
  // A failed answer changes only the action's state, so the user can answer again without choosing
  // anew.
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "B")));
  EXPECT_FALSE(disabled(*w.node(ui::RoleButton, "Answer")));
}

// The request repeats the whole menu next to the zero-based index of the pick: the second of three
// entries gives optionIndex 1.
TEST_F(OwnerTest, PlanEntryReachesTheDaemon) {
  PlanPrompt plan;
  plan.Runner = ui.runner();
  gw::PendingPrompt p;
  p.Kind = "plan";
  p.ToolUseID = "tu-plan";
  p.Plan = "1. Build\n2. Test";
  gw::AgentPlanMenu m;
  m.Title = "Would you like to proceed?";
  m.Options = std::vector<std::string>{"Yes, auto-accept", "Yes, manually approve", "No, keep planning"};
  std::optional<gw::AgentPlanMenu> menu = m;
  w.show([&](ui::Context& c) { plan.View(c, p, menu, o.pickPlan(p, menu)); });
  w.clickNode(ui::RoleRadio, "Yes, manually approve");
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !plan.Busy(); }));
  EXPECT_EQ(plan.act.err, "");
  EXPECT_EQ(bodies("/v1/plans/answer"),
            std::vector<std::string>{
                R"({"source":"claude","sessionId":"s1","toolUseId":"tu-plan","prompt":{"title":"Would you like to proceed?","plan":"1. Build\n2. Test","options":["Yes, auto-accept","Yes, manually approve","No, keep planning"],"optionIndex":1}})"});
}

std::vector<transcriptui::AskUserQuestionItem> twoQuestions() {
  transcriptui::AskUserQuestionItem q1, q2;
  q1.Question = "Q1";
  q1.ID = "a";
  q1.Header = "h1";
  q1.Options = {{"A1", "", "", ""}, {"B1", "", "", ""}};
  // This question has no header, which shows up in the structured request as an empty string, not
  // as a missing field.
  q2.Question = "Q2";
  q2.ID = "b";
  q2.Options = {{"A2", "", "", ""}};
  return {q1, q2};
}

TEST_F(OwnerTest, AsyncAnswers) {
  // Nothing is clicked but Answer, so both questions report their preselected first option, index
  // 0.
  const std::string structured =
      R"({"source":"codex","sessionId":"s1","questions":[{"id":"a","header":"h1","question":"Q1","multiSelect":false,"options":["A1","B1"]},{"id":"b","header":"","question":"Q2","multiSelect":false,"options":["A2"]}],"answers":[{"questionId":"a","optionIndexes":[0],"text":""},{"questionId":"b","optionIndexes":[0],"text":""}],"async":true})";
  struct Case {
    const char* name;
    std::string source;
    // The daemon's reply to the structured request; none stands for a plain 200.
    std::optional<DReply> answerReply;
    std::vector<std::string> answerBodies;
    // How many plain prompts must arrive: 1 where the reply text is used, 0 where the structured
    // request settles it.
    int prompts;
    bool sent;
  } cases[] = {
      {"codex: structured answers", "codex", std::nullopt, {structured}, 0, true},
      {"codex: a 404 falls back to the reply", "codex", DReply::Error(404, "not found"), {structured}, 1, true},
      {"codex: a 400 falls back to the reply", "codex", DReply::Error(400, "unknown field"), {structured}, 1, true},
      {"codex: a 500 is the answer's failure", "codex", DReply::Error(500, ""), {structured}, 0, false},
      {"other agents always send the reply", "claude", std::nullopt, {}, 1, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // All cases share one daemon, so requests left from the previous case would be counted in this
    // one.
    d.ClearRequests();
    d.Script("/v1/questions/answer", tc.answerReply.value_or(DReply::Json(200, "{}")));
    o.source = tc.source;
    auto qs = twoQuestions();
    AsyncQuestion card;
    card.Runner = ui.runner();
    w.show([&](ui::Context& c) { card.View(c, qs, o.sendAsync(qs)); });
    w.clickNode(ui::RoleButton, "Answer");
    // With a 404 or 400 both requests happen inside one callback, so the card stays busy until the
    // fallback has finished too.
    ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.Busy() && (card.Sent() || !card.act.err.empty()); }));
    EXPECT_EQ(card.Sent(), tc.sent);
    EXPECT_EQ(bodies("/v1/questions/answer"), tc.answerBodies);
    auto prompts = bodies("/v1/prompt");
    // Has to stop the test on a mismatch, because prompts[0] is read next.
    ASSERT_EQ(int(prompts.size()), tc.prompts);
    if (tc.prompts) {
      EXPECT_EQ(prompts[0], R"({"source":")" + tc.source +
                                R"(","sessionId":"s1","text":"\u003e Q1\n\nA1\n\n\u003e Q2\n\nA2","textMode":"typed","pastedText":[]})");
    }
    // The scripted 500 has an empty message, so the card shows a text built from the status.
    if (!tc.sent) { EXPECT_EQ(card.act.err, "answer failed (500)"); }
  }
}

}  // namespace
}  // namespace nadro::screens::chatcards
