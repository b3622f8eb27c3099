#include "internal/gateway/actions.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"
#include "internal/logic/composer.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;
using testkit::daemon::Daemon;
using std::chrono::milliseconds;
using std::chrono::seconds;

const ActionError* AE(const base::Error& e) { return base::As<ActionError>(e); }

class ActionsTest : public ::testing::Test {
 protected:
  Client C() const {
    Client c;
    c.Addr = d.addr();
    return c;
  }
  base::Context bg = base::Context::Background();
  Daemon d;
};

TEST(ActionErrorText, Choice) {
  EXPECT_EQ(ActionError{}.Error(), "could not reach the gateway");
  EXPECT_EQ((ActionError{418, "", "", {}, false}).Error(), "failed (418)");
  EXPECT_EQ((ActionError{500, "daemon says", "errors.sendFailed", {{"status", "500"}}, false}).Error(),
            "daemon says");
  EXPECT_EQ((ActionError{500, "", "errors.sendFailed", {{"status", "500"}}, false}).Error(), "send failed (500)");
  EXPECT_EQ((ActionError{413, "", "errors.uploadTooLargeOldHook", {{"max", "47"}}, false}).Error(),
            "too large for this nadro-hook (max 47 MB) — update nadro-hook to send bigger files");
  EXPECT_EQ((ActionError{404, "", "errors.unknown", {}, false}).Error(), "failed (404)");
  EXPECT_EQ(unreachable().Message(), "could not reach the gateway");
}

TEST(UploadTimeoutTest, StartedHundreds) {
  EXPECT_EQ(UploadTimeout(0), seconds(60));
  EXPECT_EQ(UploadTimeout(1), seconds(60) + milliseconds(1));
  EXPECT_EQ(UploadTimeout(100), seconds(60) + milliseconds(1));
  EXPECT_EQ(UploadTimeout(101), seconds(60) + milliseconds(2));
}

TEST_F(ActionsTest, PromptBodiesAndResendToOldDaemon) {
  // An input without pasted texts still sends an empty list and "typed".
  ASSERT_TRUE(C().SendPrompt(bg, "s1", "claude", "hi <x>", std::nullopt, "", PromptInput{}).ok());
  auto got = d.Requests("/v1/prompt");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, R"({"source":"claude","sessionId":"s1","text":"hi \u003cx\u003e","textMode":"typed","pastedText":[]})");
  ASSERT_TRUE(C().SendPrompt(bg, "s1", "claude", "plain", std::nullopt, "", std::nullopt).ok());
  EXPECT_EQ(d.Requests("/v1/prompt").back().body, R"({"source":"claude","sessionId":"s1","text":"plain"})");

  // Old daemon: one resend with the display text, without pastedText/textMode.
  d.ClearRequests();
  d.ScriptSequence("/v1/prompt", {DReply::Error(400, "invalid JSON body"), DReply::Json(200, "{}")});
  PromptInput in;
  in.PastedText = {"pasted block"};
  ASSERT_TRUE(C().SendPrompt(bg, "s1", "claude", "look", std::nullopt, "", in).ok());
  got = d.Requests("/v1/prompt");
  ASSERT_EQ(got.size(), 2u);
  struct Seen {
    std::string text, textMode;
    std::optional<std::vector<std::string>> pastedText;
    static constexpr auto JsonMembers() {
      return base::json::Fields("Seen", base::json::Field("text", &Seen::text),
                                base::json::Field("textMode", &Seen::textMode),
                                base::json::Field("pastedText", &Seen::pastedText));
    }
  } second;
  ASSERT_FALSE(base::json::Unmarshal(got[1].body, second));
  EXPECT_EQ(second.text, nadro::logic::PromptDisplayText("look", {"pasted block"}));
  EXPECT_FALSE(second.pastedText.has_value());
  EXPECT_EQ(got[1].body.find("textMode"), std::string::npos);

  // With an image: no resend, "errors.sendFailed" with 400.
  d.ClearRequests();
  d.Script("/v1/prompt", DReply::Error(400, "invalid JSON body"));
  PromptInput img;
  img.PastedText = {"x"};
  img.Images = {{"AAAA", "image/png"}};
  base::Error e = C().SendPrompt(bg, "s1", "claude", "look", std::nullopt, "", img);
  ASSERT_NE(AE(e), nullptr);
  EXPECT_EQ(AE(e)->Status, 400);
  EXPECT_EQ(AE(e)->Key, "errors.sendFailed");
  EXPECT_EQ(d.Requests("/v1/prompt").size(), 1u);
}

TEST_F(ActionsTest, PromptFallsBackToPane) {
  d.Handle("/v1/prompt", [](const testkit::daemon::Request& r) {
    if (r.body.find("sessionId") != std::string::npos)
      return DReply::Error(404, "no recorded terminal state for that agent session");
    return DReply::Json(200, "{}");
  });
  ASSERT_TRUE(C().SendPrompt(bg, "s1", "codex", "go", PaneTarget{"%3", "@1"}, "tmux", std::nullopt).ok());
  auto got = d.Requests("/v1/prompt");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target, "/v1/prompt?mux=tmux");
  EXPECT_EQ(got[1].body, R"({"source":"codex","pane":"%3","tab":"@1","text":"go"})");

  base::Error e = C().SendPrompt(bg, "s1", "codex", "go", std::nullopt, "tmux", std::nullopt);
  ASSERT_NE(AE(e), nullptr);
  EXPECT_EQ(AE(e)->Key, "errors.hookTooOldSend");
  EXPECT_EQ(AE(e)->Status, 404);
}

TEST_F(ActionsTest, OutcomeTable) {
  struct Case {
    std::string name, path;
    DReply reply;
    std::function<base::Error(const Client&)> call;
    int status;
    std::string key, message;
    bool unsupported = false;
  };
  hook::gatewayapi::PendingPrompt pp;
  auto paste = [&](std::string session) {
    return [session](const Client& c) {
      return c.PasteImage(base::Context::Background(), "AAAA", "image/png", "claude", session, "%1", "@1", "tmux");
    };
  };
  std::vector<Case> cases = {
      {"pane send 400", "/v1/prompt", DReply::Error(400, "x"),
       [](const Client& c) { return c.SendPromptToPane(base::Context::Background(), "claude", "%1", "", "", "t", std::nullopt); },
       400, "errors.hookTooOldPaneSend", ""},
      {"pane send 500", "/v1/prompt", DReply::Error(500, "boom"),
       [](const Client& c) { return c.SendPromptToPane(base::Context::Background(), "claude", "%1", "", "", "t", std::nullopt); },
       500, "errors.sendFailed", "boom"},
      {"paste no session 404", "/v1/paste", DReply::Error(404, "x"), paste(""), 404, "errors.hookTooOldPaneSend", ""},
      {"paste no session 400", "/v1/paste", DReply::Error(400, "x"), paste(""), 400, "errors.hookTooOldPaneSend", ""},
      {"paste session 404", "/v1/paste", DReply::Error(404, "x"), paste("s"), 404, "errors.noSessionPaste", ""},
      {"paste 422", "/v1/paste", DReply::Error(422, "x"), paste("s"), 422, "errors.paneNoPaste", ""},
      {"paste 422 pane", "/v1/paste", DReply::Error(422, "x"), paste(""), 422, "errors.paneNoPaste", ""},
      {"paste 500", "/v1/paste", DReply::Text(500, "not json"), paste("s"), 500, "errors.pasteFailed", ""},
      {"answers 409", "/v1/questions/answer", DReply::Error(409, "moved"),
       [&](const Client& c) { return c.AnswerQuestions(base::Context::Background(), "claude", "s", {}, pp); }, 409,
       "errors.promptChanged", "moved"},
      {"answers 500", "/v1/questions/answer", DReply::Error(500, "bad"),
       [&](const Client& c) { return c.AnswerQuestions(base::Context::Background(), "claude", "s", {}, pp); }, 500,
       "errors.answerFailed", "bad"},
      {"async 404", "/v1/questions/answer", DReply::Error(404, "nope"),
       [](const Client& c) { return c.AnswerAsyncQuestions(base::Context::Background(), "claude", "s", {}, {}); },
       404, "errors.answerFailed", "nope", true},
      {"async 500", "/v1/questions/answer", DReply::Error(500, "nope"),
       [](const Client& c) { return c.AnswerAsyncQuestions(base::Context::Background(), "claude", "s", {}, {}); },
       500, "errors.answerFailed", "nope", false},
      {"approval 409", "/v1/approvals/answer", DReply::Error(409, "gone"),
       [](const Client& c) { return c.AnswerApproval(base::Context::Background(), "claude", "s", "a", "approve"); },
       409, "errors.approvalChanged", "gone"},
      {"approval 502", "/v1/approvals/answer", DReply::Error(502, "x"),
       [](const Client& c) { return c.AnswerApproval(base::Context::Background(), "claude", "s", "a", "approve"); },
       502, "errors.approvalFailed", "x"},
      {"keys 400", "/v1/keys", DReply::Error(400, "bad key"),
       [](const Client& c) { return c.SendKeys(base::Context::Background(), "claude", "s", {"Enter"}); }, 400,
       "errors.keysFailed", "bad key"},
      {"plan 409", "/v1/plans/answer", DReply::Error(409, "menu"),
       [](const Client& c) { return c.AnswerPlan(base::Context::Background(), "claude", "s", PlanAnswer{}); }, 409,
       "errors.planMenuChanged", "menu"},
      {"plan 500", "/v1/plans/answer", DReply::Error(500, "x"),
       [](const Client& c) { return c.AnswerPlan(base::Context::Background(), "claude", "s", PlanAnswer{}); }, 500,
       "errors.planAnswerFailed", "x"},
      {"rewind unsupported", "/v1/rewind", DReply::Error(404, "not found"),
       [](const Client& c) { return c.Rewind(base::Context::Background(), "claude", "s", "p", 0, 0, "").error(); },
       404, "errors.rewindUnsupported", ""},
      {"rewind other 404", "/v1/rewind", DReply::Error(404, "no session"),
       [](const Client& c) { return c.Rewind(base::Context::Background(), "claude", "s", "p", 0, 0, "").error(); },
       404, "errors.rewindFailed", "no session"},
      {"upload not ok", "/v1/upload", DReply::Json(200, R"({"ok":false})"),
       [](const Client& c) { return c.Upload(base::Context::Background(), "a.txt", "x", "0.5.0").error(); }, 200,
       "errors.uploadFailed", ""},
      {"upload not json", "/v1/upload", DReply::Text(200, "ok"),
       [](const Client& c) { return c.Upload(base::Context::Background(), "a.txt", "x", "0.5.0").error(); }, 200,
       "errors.uploadFailed", ""},
      {"upload 500", "/v1/upload", DReply::Error(500, "disk"),
       [](const Client& c) { return c.Upload(base::Context::Background(), "a.txt", "x", "0.5.0").error(); }, 500,
       "errors.uploadFailedStatus", "disk"},
  };
  for (const Case& c : cases) {
    d.Script(c.path, c.reply);
    base::Error e = c.call(C());
    const ActionError* a = AE(e);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->Status, c.status) << c.name;
    EXPECT_EQ(a->Key, c.key) << c.name;
    EXPECT_EQ(a->Message, c.message) << c.name;
    EXPECT_EQ(a->Unsupported, c.unsupported) << c.name;
    if (c.key.find("Failed") != std::string::npos && c.key != "errors.uploadFailed") {
      EXPECT_EQ(a->Params.at("status"), std::to_string(c.status)) << c.name;
    }
  }
  // A dead daemon: every action is unreachable.
  d.Stop();
  base::Error e = C().SendKeys(bg, "claude", "s", {});
  ASSERT_NE(AE(e), nullptr);
  EXPECT_EQ(AE(e)->Key, "errors.gatewayUnreachable");
  EXPECT_EQ(AE(e)->Status, 0);
}

TEST_F(ActionsTest, QuestionAndPlanBodies) {
  hook::gatewayapi::PendingPrompt pp;
  pp.ToolUseID = "tu1";
  hook::gatewayapi::PendingQuestion q1, q2;
  q1.ID = "q1";
  q1.Header = "H";
  q1.Question = "Q?";
  q1.Options = std::vector<hook::gatewayapi::PendingQuestionOption>{{"A", "", ""}, {"B", "", ""}};
  q1.RecommendedIndex = 1;
  q2.ID = "q2";
  pp.Questions = {q1, q2};
  ASSERT_TRUE(C().AnswerQuestions(bg, "claude", "s", {{{0}, ""}, {{}, "free"}, {{1}, ""}}, pp).ok());
  EXPECT_EQ(d.Requests("/v1/questions/answer").back().body,
            R"({"source":"claude","sessionId":"s","toolUseId":"tu1","questions":[{"id":"q1","header":"H","question":"Q?","multiSelect":false,"options":["A","B"]},{"id":"q2","header":"","question":"","multiSelect":false,"options":[]}],"answers":[{"questionId":"q1","optionIndexes":[0]},{"questionId":"q2","optionIndexes":[],"text":"free"},{"questionId":"","optionIndexes":[1]}]})");

  ASSERT_TRUE(C().AnswerAsyncQuestions(bg, "claude", "s", {{"a1", "h", "q", {}}}, {{2, ""}, {0, "typed"}}).ok());
  EXPECT_EQ(d.Requests("/v1/questions/answer").back().body,
            R"({"source":"claude","sessionId":"s","questions":[{"id":"a1","header":"h","question":"q","multiSelect":false,"options":[]}],"answers":[{"questionId":"a1","optionIndexes":[2],"text":""},{"questionId":"","optionIndexes":[],"text":"typed"}],"async":true})");

  ASSERT_TRUE(C().AnswerPlan(bg, "claude", "s", PlanAnswer{"", "T", "P", {}, 1}).ok());
  EXPECT_EQ(d.Requests("/v1/plans/answer").back().body,
            R"({"source":"claude","sessionId":"s","prompt":{"title":"T","plan":"P","options":[],"optionIndex":1}})");

  base::Result<bool> cleared = C().Rewind(bg, "claude", "s", "p", 0, 0, "code");
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(d.Requests("/v1/rewind").back().body,
            R"({"source":"claude","sessionId":"s","prompt":"p","promptsAfter":0,"restore":"code"})");
  d.Script("/v1/rewind", DReply::Text(200, "garbage"));
  cleared = C().Rewind(bg, "claude", "s", "p", 2, 1, "");
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(*cleared);
  EXPECT_NE(d.Requests("/v1/rewind").back().body.find(R"("occurrence":2)"), std::string::npos);
}

TEST_F(ActionsTest, UploadForms) {
  base::Result<std::string> p = C().Upload(bg, "a b.png", std::string("\x89PNG\0", 5), "0.4.7");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(*p, "/tmp/uploads/a b.png");
  auto r = d.Requests("/v1/upload").back();
  EXPECT_EQ(r.target, "/v1/upload?name=a+b.png");
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.body, std::string("\x89PNG\0", 5));

  p = C().Upload(bg, "f.txt", "hello", "0.4.6");
  ASSERT_TRUE(p.ok());
  r = d.Requests("/v1/upload").back();
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"name":"f.txt","data":"aGVsbG8="})");

  d.ClearRequests();
  base::Error e = C().Upload(bg, "big", std::string((47u << 20) + 1, 'x'), "0.4.6").error();
  ASSERT_NE(AE(e), nullptr);
  EXPECT_EQ(AE(e)->Status, 413);
  EXPECT_EQ(AE(e)->Key, "errors.uploadTooLargeOldHook");
  EXPECT_EQ(e.Message(), "too large for this nadro-hook (max 47 MB) — update nadro-hook to send bigger files");
  EXPECT_TRUE(d.Requests().empty());

  std::string src = "streamed bytes";
  size_t off = 0;
  p = C().UploadReader(
      bg, "s.bin",
      [&](char* b, size_t n) -> base::Result<size_t> {
        size_t k = std::min(n, src.size() - off);
        memcpy(b, src.data() + off, k);
        off += k;
        return k;
      },
      static_cast<int64_t>(src.size()));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  r = d.Requests("/v1/upload").back();
  EXPECT_EQ(r.body, src);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(src.size()));
}

TEST_F(ActionsTest, PromptFromWholeRequest) {
  hook::gatewayapi::PromptRequest req;
  req.Source = "claude";
  req.Pane = "%2";
  req.Text = "t";
  req.PastedText = {"p"};
  req.Images = {{"AAAA", "image/png"}};  // not carried
  ASSERT_TRUE(C().Prompt(bg, "zellij", req).ok());
  EXPECT_EQ(d.Requests("/v1/prompt").back().target, "/v1/prompt?mux=zellij");
  EXPECT_EQ(d.Requests("/v1/prompt").back().body,
            R"({"source":"claude","pane":"%2","text":"t","textMode":"typed","pastedText":["p"]})");
}

}  // namespace
}  // namespace nadro::gateway
