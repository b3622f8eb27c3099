// The cards an agent waits on, in the running app against the test daemon:
// the daemon's live status names a pending question, a plan or a tool
// approval; the card stands at the chat's end with the approval bar over
// it, and what the user picks and types reaches the daemon's answer
// endpoint byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/i18n/i18n.h"
#include "testing/e2e/e2e.h"

namespace testkit::e2e {
namespace {

// A gateway that takes typed answers to questions.
constexpr char kGatewayText[] =
    R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2","questions.text"]}})";

// One tmux window running claude in session s1.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"waiting","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

constexpr char kQuestions[] =
    R"([{"id":"q1","header":"","question":"Which database?","multiSelect":false,"options":[)"
    R"({"label":"Postgres","description":"the usual"},{"label":"SQLite","description":""}]},)"
    R"({"id":"q2","header":"","question":"Which checks?","multiSelect":true,"options":[)"
    R"({"label":"lint","description":""},{"label":"unit","description":""},{"label":"e2e","description":""}]}])";

// The live status frame of session s1 with the given members.
std::string status(const std::string& members) {
  return R"({"agentStatus":{"source":"claude","session":"s1","status":"waiting",)" + members + "}}";
}

class CardsRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    nadro::i18n::SetLanguagePref("en");
  }
  // Starts the app on the chat of s1 and pushes the status frame until the
  // card's first control (role, name) is on the bus: the daemon only
  // forwards a session's status once the app watches it.
  // With no frame, the card comes from the transcript's extra rows.
  void open(const std::string& frame, const std::string& role, const std::string& name,
            std::vector<std::string> extra = {}) {
    auto prepare = [extra](PortDaemon& d) {
      d.Events().Greeting({kGatewayText, kTree});
      std::vector<std::string> rows = {
          R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"Set up the store"})",
          R"({"kind":"agent-text","id":"a1","createdAt":1700000001000,"text":"A few choices first."})"};
      rows.insert(rows.end(), extra.begin(), extra.end());
      d.Transcripts().SetRows("s1", rows);
      d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
      d.Scripts().Script("/v1/questions/answer", daemon::Reply::Json(200, "{}"));
      d.Scripts().Script("/v1/approvals/answer", daemon::Reply::Json(200, "{}"));
      d.Scripts().Script("/v1/plans/answer", daemon::Reply::Json(200, "{}"));
    };
    app.emplace(home, Options{.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                                   .Daemon = DaemonChoice::Scripted,
                                   .Prepare = prepare});
    ASSERT_EQ(app->StartError(), "");
    ASSERT_NE(app->WaitWindow(), 0u) << app->Stderr();
    ASSERT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree();
    ASSERT_TRUE(app->Click("table row", "Fix the login bug"));
    ASSERT_TRUE(app->WaitFor("label", "A few choices first.")) << app->Tree();
    ASSERT_TRUE(Eventually([&] {
      if (!frame.empty()) app->Daemon()->Events().Push(frame);
      return bool(app->Bounds(role, name));
    })) << app->Tree();
  }
  // The one request the daemon got at path, or "" when it got none or more.
  std::string onlyBody(const std::string& path) {
    std::string body;
    Eventually([&] { return !app->Daemon()->Scripts().Requests(path).empty(); });
    auto got = app->Daemon()->Scripts().Requests(path);
    EXPECT_EQ(got.size(), 1u) << path;
    return got.empty() ? "" : got[0].body;
  }

  Home home;
  std::optional<App> app;
};

TEST_F(CardsRunning, AQuestionFormIsPickedTypedAndAnswered) {
  open(status(R"("pendingPrompt":{"kind":"question","toolUseId":"tu-e2e","questions":)" + std::string(kQuestions) +
              "}"),
       "radio button", "Postgres");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app->WaitFor("", nadro::i18n::T("chat.approvalQuestion"))) << "no approval bar\n" << app->Tree();
  app->Screenshot("cards-question");
  ASSERT_TRUE(app->Click("radio button", "SQLite"));
  ASSERT_TRUE(app->Click("check box", "lint"));
  ASSERT_TRUE(app->Click("check box", "e2e"));
  ASSERT_TRUE(app->Click("", "Which checks? \u2014 Or type your own answer")) << app->Tree();
  ASSERT_TRUE(app->Type("and smoke"));
  ASSERT_TRUE(app->Click("", "Which database? \u2014 Or type your own answer"));
  ASSERT_TRUE(app->Type("DuckDB"));
  app->Screenshot("cards-question-typed");
  ASSERT_TRUE(app->Click("push button", "Answer"));
  EXPECT_EQ(onlyBody("/v1/questions/answer"),
            R"({"source":"claude","sessionId":"s1","toolUseId":"tu-e2e","questions":[)"
            R"({"id":"q1","header":"","question":"Which database?","multiSelect":false,"options":["Postgres","SQLite"]},)"
            R"({"id":"q2","header":"","question":"Which checks?","multiSelect":true,"options":["lint","unit","e2e"]}],)"
            R"("answers":[{"questionId":"q1","optionIndexes":[],"text":"DuckDB"},)"
            R"({"questionId":"q2","optionIndexes":[0,2],"text":"and smoke"}]})");
}

TEST_F(CardsRunning, AToolApprovalShowsItsBarAndIsApproved) {
  open(status(R"("pendingApproval":{"actionId":"act-7","title":"Run the tests","toolName":"Bash",)"
              R"("message":"The agent wants to run a command."})"),
       "push button", "Approve");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app->WaitFor("push button", "Deny"));
  EXPECT_TRUE(app->WaitFor("label", "Run the tests")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", nadro::i18n::T("chat.approvalTool"))) << "no approval bar\n" << app->Tree();
  app->Screenshot("cards-approval");
  ASSERT_TRUE(app->Click("push button", "Approve"));
  EXPECT_EQ(onlyBody("/v1/approvals/answer"),
            R"({"source":"claude","sessionId":"s1","actionId":"act-7","decision":"approve"})");
}

TEST_F(CardsRunning, APlanEntryIsPickedAndAnswered) {
  open(status(R"("planMenu":{"title":"Ready to code?","options":["Yes","Yes, and edit","No, keep planning"]},)"
              R"("pendingPrompt":{"kind":"plan","toolUseId":"tu-plan","plan":"# Plan\n\n1. Add the table\n2. Migrate"})"),
       "radio button", "Yes, and edit");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app->WaitFor("label", "Ready to code?")) << app->Tree();
  ASSERT_TRUE(app->Click("radio button", "Yes, and edit"));
  app->Screenshot("cards-plan");
  ASSERT_TRUE(app->Click("push button", "Answer"));
  EXPECT_EQ(onlyBody("/v1/plans/answer"),
            R"({"source":"claude","sessionId":"s1","toolUseId":"tu-plan","prompt":{"title":"Ready to code?",)"
            R"("plan":"# Plan\n\n1. Add the table\n2. Migrate","options":["Yes","Yes, and edit","No, keep planning"],)"
            R"("optionIndex":1}})");
}

}  // namespace
}  // namespace testkit::e2e
