// The cards an agent waits on, in the running app against the test daemon:
// the daemon's live status names a pending question, a plan or a tool
// approval; the card stands at the chat's end with the approval bar over
// it, and what the user picks and types reaches the daemon's answer
// endpoint byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "internal/theme/theme.h"
#include "testing/atspi/atspi.h"
#include "testing/display/display.h"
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
    ASSERT_TRUE(PickChat(*app, "Fix the login bug"));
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

  // Whether the radio button of that name is checked.
  bool checked(const std::string& name) {
    atspi::Ref r = atspi::First(app->Pid(), atspi::Named(name, ATSPI_ROLE_RADIO_BUTTON));
    return r && atspi::HasState(r.get(), ATSPI_STATE_CHECKED);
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

// One answer and what the daemon makes of it: the card's frame, the control
// that shows it is up, the picks before the button, the daemon's replies to
// the answer endpoint in turn, the body each request must carry, and the
// error band's text after the first reply ("" for none).
struct answerCase {
  std::string Name;
  std::string Frame;
  std::array<std::string, 2> Ready;
  std::vector<std::array<std::string, 2>> Picks;
  std::string Button, Path;
  std::vector<int> Replies;
  std::string Body, Error;
  // The approval bar's key, "" for none.
  std::string Bar;
};

const std::string kApproval =
    status(R"("pendingApproval":{"actionId":"act-7","title":"Run the tests","toolName":"Bash",)"
           R"("message":"The agent wants to run a command."})");
const std::string kApprove = R"({"source":"claude","sessionId":"s1","actionId":"act-7","decision":"approve"})";
const std::string kDeny = R"({"source":"claude","sessionId":"s1","actionId":"act-7","decision":"deny"})";

std::vector<answerCase> answerCases() {
  const std::string question = status(R"("pendingPrompt":{"kind":"question","toolUseId":"tu-e2e","questions":)" +
                                      std::string(kQuestions) + "}");
  const std::string sqlite =
      R"({"source":"claude","sessionId":"s1","toolUseId":"tu-e2e","questions":[)"
      R"({"id":"q1","header":"","question":"Which database?","multiSelect":false,"options":["Postgres","SQLite"]},)"
      R"({"id":"q2","header":"","question":"Which checks?","multiSelect":true,"options":["lint","unit","e2e"]}],)"
      R"("answers":[{"questionId":"q1","optionIndexes":[1]},{"questionId":"q2","optionIndexes":[1]}]})";
  return {
      {"Approve", kApproval, {"push button", "Approve"}, {}, "Approve", "/v1/approvals/answer", {200}, kApprove, "",
       "chat.approvalTool"},
      {"Deny", kApproval, {"push button", "Deny"}, {}, "Deny", "/v1/approvals/answer", {200}, kDeny, "",
       "chat.approvalTool"},
      {"DenyRefused", kApproval, {"push button", "Deny"}, {}, "Deny", "/v1/approvals/answer", {409, 200}, kDeny,
       "errors.approvalChanged", "chat.approvalTool"},
      {"QuestionRefused", question, {"radio button", "SQLite"}, {{"radio button", "SQLite"}, {"check box", "unit"}},
       "Answer", "/v1/questions/answer", {409, 200}, sqlite, "errors.promptChanged", "chat.approvalQuestion"},
  };
}

class CardAnswers : public CardsRunning, public ::testing::WithParamInterface<answerCase> {};

// The daemon's first reply decides what the user sees: a success leaves no
// error; a refusal shows its text in the card's error band, and the card
// stays to be answered again, which the next reply takes.
TEST_P(CardAnswers, TheAnswerReachesTheDaemonAndItsRefusalIsShown) {
  const answerCase& tc = GetParam();
  open(tc.Frame, tc.Ready[0], tc.Ready[1]);
  if (HasFatalFailure()) return;
  std::vector<daemon::Reply> replies;
  for (int s : tc.Replies) replies.push_back(daemon::Reply::Json(s, "{}"));
  app->Daemon()->Scripts().ScriptSequence(tc.Path, replies);
  EXPECT_TRUE(app->WaitFor("", nadro::i18n::T(tc.Bar))) << "no approval bar\n" << app->Tree();
  if (tc.Path == "/v1/approvals/answer") {
    EXPECT_TRUE(app->WaitFor("push button", "Deny"));
    EXPECT_TRUE(app->WaitFor("label", "Run the tests")) << app->Tree();
  }
  for (const auto& [role, name] : tc.Picks) ASSERT_TRUE(app->Click(role, name)) << name;
  app->Screenshot("cards-" + tc.Name);
  ASSERT_TRUE(app->Click("push button", tc.Button));
  ASSERT_TRUE(Eventually([&] { return !app->Daemon()->Scripts().Requests(tc.Path).empty(); })) << tc.Path;
  EXPECT_EQ(app->Daemon()->Scripts().Requests(tc.Path)[0].body, tc.Body);
  // The outcome is in once the button reads its label again.
  ASSERT_TRUE(app->WaitFor("push button", tc.Button)) << app->Tree();
  if (tc.Error.empty()) {
    // Nothing else is sent, and no error shows while the wait goes on.
    for (const char* other : {"/v1/approvals/answer", "/v1/questions/answer", "/v1/plans/answer", "/v1/prompt"})
      if (other != tc.Path) { EXPECT_TRUE(app->Daemon()->Scripts().Requests(other).empty()) << other; }
    EXPECT_FALSE(atspi::First(app->Pid(), atspi::OfRole(ATSPI_ROLE_NOTIFICATION))) << app->Tree();
    EXPECT_EQ(app->Daemon()->Scripts().Requests(tc.Path).size(), 1u);
    return;
  }
  const std::string shown = nadro::i18n::T(tc.Error);
  ASSERT_NE(shown, tc.Error) << "no English text for the key";
  // The error band is an alert region, which AT-SPI calls a notification.
  ASSERT_TRUE(app->WaitFor("notification", shown)) << app->Tree();
  app->Screenshot("cards-" + tc.Name + "-error");
  // The card stays with the user's picks, and its button sends again.
  ASSERT_TRUE(app->Click("push button", tc.Button));
  ASSERT_TRUE(Eventually([&] { return app->Daemon()->Scripts().Requests(tc.Path).size() == 2; }))
      << app->Daemon()->Scripts().Requests(tc.Path).size();
  EXPECT_EQ(app->Daemon()->Scripts().Requests(tc.Path)[1].body, tc.Body);
  EXPECT_TRUE(Eventually([&] { return !app->Bounds("notification", shown); })) << "the error outlived the next answer";
}

INSTANTIATE_TEST_SUITE_P(Cards, CardAnswers, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<answerCase>& i) { return i.param.Name; });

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

// An open asynchronous question of a claude session stands in place of its
// row; its answers go back as one prompt framing each question.
TEST_F(CardsRunning, AnAsyncQuestionStandsInPlaceAndIsAnsweredAsAPrompt) {
  const std::string row =
      R"({"kind":"tool-call","id":"t9","createdAt":1700000002000,"tool":{"toolUseId":"tq",)"
      R"("name":"request_user_input_async","input":{"questions":[)"
      R"({"id":"id-Q1","question":"Q1","options":[{"label":"A1","description":""},{"label":"B1","description":""}]},)"
      R"({"id":"id-Q2","question":"Q2","options":[{"label":"A2","description":""},{"label":"B2","description":""}]}]},)"
      R"("state":"running","children":[],"rev":0}})";
  open("", "radio button", "B2", {row});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app->Click("radio button", "B2"));
  EXPECT_TRUE(Eventually([&] { return checked("B2"); }))
      << app->Tree();
  ASSERT_TRUE(app->Click("", "Q1 \u2014 Answer")) << app->Tree();
  ASSERT_TRUE(app->Type("my own"));
  app->Screenshot("cards-async");
  ASSERT_TRUE(app->Click("push button", "Answer"));
  struct body {
    std::string Source, SessionID, Text;
    static constexpr auto JsonMembers() {
      return base::json::Fields("body", base::json::Field("source", &body::Source),
                                base::json::Field("sessionId", &body::SessionID),
                                base::json::Field("text", &body::Text));
    }
  } b;
  std::string sent = onlyBody("/v1/prompt");
  ASSERT_FALSE(base::json::Unmarshal(sent, b)) << sent;
  EXPECT_EQ(b.Source, "claude");
  EXPECT_EQ(b.SessionID, "s1");
  EXPECT_EQ(b.Text, "> Q1\n\nmy own\n\n> Q2\n\nB2") << sent;
  EXPECT_TRUE(app->Daemon()->Scripts().Requests("/v1/questions/answer").empty()) << "a claude session is answered by prompt";
}

// A page of four 500-pixel bands, red, green, blue and yellow, set 60
// pixels in from the left, where the page's own background (the theme's
// card colour) shows at every scroll.
constexpr char kBands[] =
    "<body style='margin:0'>"
    "<div style='margin-left:60px;height:500px;background:#ff0000'></div>"
    "<div style='margin-left:60px;height:500px;background:#00ff00'></div>"
    "<div style='margin-left:60px;height:500px;background:#0000ff'></div>"
    "<div style='margin-left:60px;height:500px;background:#ffff00'></div>"
    "</body>";

long rgb(const ruvo::ui::Color& c) { return (long(c.R) << 16) | (long(c.G) << 8) | long(c.B); }

bool near(long px, long want) {
  if (px < 0) return false;
  for (int shift : {16, 8, 0})
    if (std::abs(int((px >> shift) & 0xff) - int((want >> shift) & 0xff)) > 4) return false;
  return true;
}

// A reply of a long chat names a visual of kBands; the daemon serves it
// from its file downloads.
class VisualRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    nadro::i18n::SetLanguagePref("en");
    auto prepare = [](PortDaemon& d) {
      d.Events().Greeting({kGatewayFiles, kTree});
      std::vector<std::string> rows;
      for (int i = 0; i < 40; i++) {
        const std::string n = std::to_string(i);
        rows.push_back(i % 2 ? R"({"kind":"agent-text","id":"a)" + n +
                                   R"(","createdAt":1700000001000,"text":"Reply number )" + n + "\"}"
                             : R"({"kind":"user-text","id":"u)" + n +
                                   R"(","createdAt":1700000000000,"text":"Question number )" + n + "\"}");
      }
      rows.push_back(
          R"({"kind":"agent-text","id":"av","createdAt":1700000001000,)"
          R"("text":"Here:\n::nadro-visual{file=\"/src/app/.nadro/visuals/bands.html\" title=\"Bands\"}"})");
      d.Transcripts().SetRows("s1", rows);
      d.Scripts().Script("/v1/files/download", daemon::Reply::Text(200, kBands, "text/html"));
    };
    app.emplace(home, Options{.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"NADRO_THEME", "nadro"}},
                              .Daemon = DaemonChoice::Scripted,
                              .Prepare = prepare});
    ASSERT_EQ(app->StartError(), "");
    xid = app->WaitWindow();
    ASSERT_NE(xid, 0u) << app->Stderr();
    ASSERT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree();
    ASSERT_TRUE(PickChat(*app, "Fix the login bug"));
    ASSERT_TRUE(app->WaitFor("push button", expand)) << app->Tree();
    ASSERT_TRUE(Eventually([&] { return near(at(top()), 0xff0000); })) << std::hex << at(top());
  }
  // The expand button's box: the card's top right corner.
  std::array<int, 4> button() {
    auto b = app->Bounds("push button", expand);
    return b ? *b : std::array<int, 4>{-1, -1, 0, 0};
  }
  // A point in the page's first band at its top, and one in its left
  // margin, level with it.
  std::array<int, 2> top() {
    auto b = button();
    return {b[0] - 120, b[1] + b[3] + 20};
  }
  std::array<int, 2> margin() {
    auto b = app->Bounds("", "Bands");
    return b ? std::array<int, 2>{(*b)[0] + 20, top()[1]} : std::array<int, 2>{-1, -1};
  }
  long at(std::array<int, 2> p) { return app->Pixel(p[0], p[1]); }
  // Turns the wheel where the page is: the pointer goes to a window point.
  bool wheel(std::array<int, 2> p, bool up, int clicks) {
    if (testkit::display::Shared().Run("xdotool mousemove --window " + std::to_string(xid) + " " +
                                       std::to_string(p[0]) + " " + std::to_string(p[1])) != 0)
      return false;
    return app->Wheel("", "", up, clicks);
  }

  // Scrolls the settings sheet until the button stands between its section
  // list's first and last entries.
  bool reveal(const std::string& name) {
    auto first = app->Bounds("push button", nadro::i18n::T("settings.appearanceGroupLabel"));
    auto last = app->Bounds("push button", nadro::i18n::T("settings.sectionWhatsNew"));
    if (!first || !last) return false;
    const int top = (*first)[1], bottom = (*last)[1] + (*last)[3];
    const std::array<int, 2> over{(*last)[0] + (*last)[2] + 200, (top + bottom) / 2};
    for (int turn = 0; turn < 40; turn++) {
      auto b = app->Bounds("push button", name);
      if (!b) return false;
      if ((*b)[1] >= top && (*b)[1] + (*b)[3] <= bottom) return true;
      if (!wheel(over, (*b)[1] < top, 1)) return false;
      Eventually([&] {
        auto now = app->Bounds("push button", name);
        return !now || (*now)[1] != (*b)[1];
      }, std::chrono::seconds(5));
    }
    return false;
  }

  const std::string expand = nadro::i18n::T("chatVisual.expand");
  Home home;
  std::optional<App> app;
  unsigned long xid = 0;
};

// The wheel over a page taller than its card scrolls the page, not the
// chat, down to the page's end and back up to its top; from there the wheel
// goes on to the chat, which scrolls up to earlier rows.
TEST_F(VisualRunning, TheWheelScrollsThePageThenTheChat) {
  if (HasFatalFailure()) return;
  const std::array<int, 4> placed = button();
  const std::array<int, 2> p = top();
  app->Screenshot("cards-visual");
  // Down to the page's end: the last bands reach the card's top. The chat
  // is at its own end, so nothing else moves.
  bool end = false;
  for (int turn = 0; turn < 40 && !end; turn++) {
    ASSERT_TRUE(wheel(p, false, 3));
    end = Eventually([&] { return near(at(p), 0x0000ff) || near(at(p), 0xffff00); }, std::chrono::milliseconds(300));
    ASSERT_EQ(button(), placed) << "the chat moved while the page could scroll";
  }
  ASSERT_TRUE(end) << std::hex << at(p);
  app->Screenshot("cards-visual-end");
  bool back = false;
  for (int turn = 0; turn < 40 && !back; turn++) {
    ASSERT_TRUE(wheel(p, true, 3));
    back = Eventually([&] { return near(at(p), 0xff0000); }, std::chrono::milliseconds(300));
    ASSERT_EQ(button(), placed) << "the chat moved while the page could scroll";
  }
  ASSERT_TRUE(back) << std::hex << at(p);
  // On up, one click at a time: the page reaches its top, then the chat
  // moves the card down, showing the page's first band.
  bool moved = false;
  for (int turn = 0; turn < 40 && !moved; turn++) {
    ASSERT_TRUE(wheel(p, true, 1));
    moved = Eventually([&] { return button()[1] > placed[1]; }, std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(moved) << "the wheel never reached the chat";
  EXPECT_EQ(button()[0], placed[0]);
  EXPECT_TRUE(Eventually([&] { return near(at(top()), 0xff0000); })) << std::hex << at(top());
  // The page's rows stay where the card puts them: its first row at the
  // card's top, its last at the card's bottom, where the chat's scroll
  // circle stands beside it.
  const auto card = app->Bounds("", "Bands");
  ASSERT_TRUE(card);
  const std::array<int, 2> first{top()[0], button()[1] + 2}, last{top()[0], (*card)[1] + (*card)[3] - 6};
  EXPECT_TRUE(Eventually([&] { return near(at(first), 0xff0000); })) << std::hex << at(first);
  EXPECT_TRUE(Eventually([&] { return near(at(last), 0x00ff00); })) << std::hex << at(last);
  app->Screenshot("cards-visual-chat-moved");
  // The chat turned on beside the card takes it down under the composer,
  // which hides the page's last rows; the rest stay in place.
  const int before = button()[1];
  const std::array<int, 2> beside{(*card)[0] - 30, (*card)[1] + 200};
  ASSERT_TRUE(wheel(beside, true, 1));
  ASSERT_TRUE(Eventually([&] { return button()[1] > before + 20; })) << "the chat did not move";
  const std::array<int, 2> under{top()[0], button()[1] + 2};
  EXPECT_TRUE(Eventually([&] { return near(at(under), 0xff0000); })) << std::hex << at(under);
  app->Screenshot("cards-visual-under-composer");
  EXPECT_EQ(app->Daemon()->Scripts().Requests("/v1/files/download").size(), 1u);
}

// End pressed inside the page scrolls it to its end by itself; the wheel
// goes on from there: down it scrolls the chat, the page staying at its
// end, and up it scrolls the page while the chat stays.
TEST_F(VisualRunning, AfterEndInsideThePageTheWheelGoesOnFromThePagesEnd) {
  if (HasFatalFailure()) return;
  // A point 250 pixels above the card's bottom edge: in the page's last
  // band, the yellow one, only while the page is at its end or near it.
  auto yellow = [&] {
    auto card = app->Bounds("", "Bands");
    return card && near(at({top()[0], (*card)[1] + (*card)[3] - 1 - 250}), 0xffff00);
  };
  // The chat leaves its end, so that it can scroll down: over the page at
  // its top the wheel up is the chat's. It comes to rest before it is read:
  // the card stands still.
  const std::array<int, 4> start = button();
  auto leaveEnd = [&] {
    bool up = false;
    for (int turn = 0; turn < 40 && !up; turn++) {
      if (!wheel(top(), true, 1)) return false;
      up = Eventually([&] { return button()[1] > start[1]; }, std::chrono::milliseconds(300));
    }
    std::array<int, 4> last{};
    return up && Eventually([&] {
             const auto now = button();
             const bool still = now == last;
             last = now;
             return still;
           });
  };
  ASSERT_TRUE(leaveEnd()) << "the wheel never reached the chat";
  ASSERT_TRUE(Eventually([&] { return near(at(top()), 0xff0000); })) << std::hex << at(top());

  // A click into the page's first band gives it the keys; End takes it to
  // its last band while the chat stays.
  std::array<int, 4> placed = button();
  // WebKit may hand the page a key before the click that went ahead of it
  // (its mouse and key events queue apart): click and End again until the
  // End lands. An End the page was handed too early it leaves unused, and
  // the app's chat takes it to its own end; the chat leaves its end again
  // before the next try.
  std::array<int, 2> p{};
  bool end = false;
  for (int i = 0; i < 10 && !end; i++) {
    if (button() != placed) {
      ASSERT_TRUE(leaveEnd()) << "the wheel never reached the chat";
      placed = button();
    }
    ASSERT_TRUE(Eventually([&] { return near(at(top()), 0xff0000); })) << std::hex << at(top());
    p = top();
    ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove --window " + std::to_string(xid) + " " +
                                             std::to_string(p[0]) + " " + std::to_string(p[1]) + " click 1"),
              0);
    ASSERT_TRUE(app->Key("End"));
    end = Eventually(yellow, std::chrono::seconds(3));
  }
  if (!end) app->Screenshot("cards-visual-key-end-missed");
  ASSERT_TRUE(end) << "End did not scroll the page: " << std::hex << at(p);
  ASSERT_FALSE(near(at(p), 0xff0000)) << "the page is still at its top";
  ASSERT_EQ(button(), placed) << "End moved the chat";
  app->Screenshot("cards-visual-key-end");

  // Down, one click at a time: the chat moves, and the page stays at its
  // last band (a card that still thought the page at its top would scroll
  // the page back to its first).
  bool moved = false;
  for (int turn = 0; turn < 10 && !moved; turn++) {
    ASSERT_TRUE(wheel(top(), false, 1));
    moved = Eventually([&] { return button()[1] < placed[1]; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(Eventually(yellow)) << "the wheel scrolled the page away from its end: " << std::hex << at(top());
  }
  ASSERT_TRUE(moved) << "the wheel down never reached the chat";
  app->Screenshot("cards-visual-key-end-chat-moved");

  // Up over the page: the page scrolls back to its first band, the chat
  // staying where it is.
  const std::array<int, 4> after = button();
  bool first = false;
  for (int turn = 0; turn < 40 && !first; turn++) {
    ASSERT_TRUE(wheel(top(), true, 3));
    first = Eventually([&] { return near(at(top()), 0xff0000); }, std::chrono::milliseconds(300));
    ASSERT_EQ(button(), after) << "the chat moved while the page could scroll";
  }
  ASSERT_TRUE(first) << std::hex << at(top());
  app->Screenshot("cards-visual-key-end-page-up");
}

// Switching the theme reloads the page in the new colours, at its top.
TEST_F(VisualRunning, AThemeSwitchRecoloursThePageAtItsTop) {
  if (HasFatalFailure()) return;
  const long dark = rgb(nadro::theme::Lookup("nadro").BgCard), light = rgb(nadro::theme::Lookup("nadro-light").BgCard);
  ASSERT_FALSE(near(dark, light));
  EXPECT_TRUE(Eventually([&] { return near(at(margin()), dark); })) << std::hex << at(margin());
  // Scrolled away from the top first.
  const std::array<int, 2> p = top();
  ASSERT_TRUE(Eventually([&] {
    wheel(p, false, 3);
    return near(at(p), 0x00ff00) || near(at(p), 0x0000ff);
  })) << std::hex << at(p);

  // From the application menu: the keys may be with the page.
  ASSERT_TRUE(app->Click("menu", "Nadro Desk")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("menu item", "Settings\u2026")) << app->Tree();
  ASSERT_TRUE(app->Click("menu item", "Settings\u2026"));
  ASSERT_TRUE(app->WaitFor("push button", "Nadro Light")) << app->Tree();
  ASSERT_TRUE(reveal("Nadro Light")) << app->Tree();
  app->Screenshot("cards-visual-settings");
  ASSERT_TRUE(app->Click("push button", "Nadro Light"));
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !app->Bounds("push button", "Nadro Light"); })) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return near(at(margin()), light); })) << std::hex << at(margin());
  EXPECT_TRUE(Eventually([&] { return near(at(top()), 0xff0000); })) << std::hex << at(top());
  app->Screenshot("cards-visual-light");
  EXPECT_EQ(app->Daemon()->Scripts().Requests("/v1/files/download").size(), 1u);
}

}  // namespace
}  // namespace testkit::e2e
