// The interactive cards in a real toolkit window on Xvfb: this program, with
// NADRO_CARDS_WINDOW naming a card ("form", "plan", "approval", "async"),
// shows it and prints each answer the card hands its callback on standard
// output; this process picks
// and types with xdotool and reads the window through libatspi. With
// NADRO_SCREENSHOT_DIR set, the window is saved there as PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::screens::chatcards {
namespace {

namespace window = testkit::window;
namespace atspi = testkit::atspi;
using testkit::darwin::Say;

// One single-select and one multi-select question. Their labels double as the accessible names
// that the user's side looks up, so a change here must be made there too.
gw::PendingPrompt formPrompt() {
  gw::PendingPrompt p;
  p.Kind = "question";
  p.ToolUseID = "tu-w";
  gw::PendingQuestion q1, q2;
  q1.ID = "q1";
  q1.Question = "Which database?";
  q1.Options = std::vector<gw::PendingQuestionOption>{{"Postgres", "the usual", ""}, {"SQLite", "", ""}};
  q2.ID = "q2";
  q2.Question = "Which checks?";
  q2.MultiSelect = true;
  q2.Options = std::vector<gw::PendingQuestionOption>{{"lint", "", ""}, {"unit", "", ""}, {"e2e", "", ""}};
  p.Questions = {q1, q2};
  return p;
}

// Two questions with two options each; the labels differ between the questions so that a node can
// be found by name alone.
std::vector<transcriptui::AskUserQuestionItem> asyncItems() {
  std::vector<transcriptui::AskUserQuestionItem> out;
  for (const auto& [q, labels] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Q1", {"A1", "B1"}}, {"Q2", {"A2", "B2"}}}) {
    transcriptui::AskUserQuestionItem it;
    it.Question = q;
    it.ID = "id-" + q;
    for (const std::string& l : labels) it.Options.push_back({l, "", "", ""});
    out.push_back(it);
  }
  return out;
}

// The window's side; runs only in the child process, until killed.
TEST(CardsWindowApp, Run) {
  // In an ordinary run the variable is unset and this test skips; CardsWindow sets it when it
  // starts the child.
  const char* kind = std::getenv("NADRO_CARDS_WINDOW");
  if (!kind) GTEST_SKIP() << "the window side of CardsWindow";
  // Copied, because the pointer from getenv is only good until the environment changes.
  const std::string card = kind;
  i18n::SetLanguagePref("en");
  testkit::darwin::WindowApp app("cards-window");
  // Work runs on the background pool, and what the runner hands back goes through the app's Update
  // instead of running on a pool thread.
  base::Runner runner(base::BackgroundPool(), [&app](std::function<void()> f) {
    app.Update(std::move(f));
    return true;
  });
  // The cards live outside the build function because they hold picks and typed text from frame to
  // frame. They are declared after the runner they point to and so are destroyed before it.
  QuestionForm form;
  form.Runner = &runner;
  PlanPrompt plan;
  plan.Runner = &runner;
  ToolApproval approval;
  approval.Runner = &runner;
  AsyncQuestion async;
  async.Runner = &runner;
  const gw::PendingPrompt p = formPrompt();
  QuestionForm::AnswerFunc answer = [](const base::Context&, const std::vector<QuestionAnswer>& as) {
    std::string line = "answer";
    for (const QuestionAnswer& a : as) {
      line += " [";
      // Picked indexes go in brackets with the text straight after. No pick with "DuckDB" prints
      // as []DuckDB, and picks 0 and 2 with "and smoke" as [0,2]and smoke.
      for (size_t i = 0; i < a.OptionIndexes.size(); ++i) line += (i ? "," : "") + std::to_string(a.OptionIndexes[i]);
      line += "]" + a.Text;
    }
    Say(line);
    return base::Error();
  };
  gw::PendingPrompt planPrompt;
  planPrompt.Kind = "plan";
  planPrompt.ToolUseID = "tu-plan";
  planPrompt.Plan = "# Plan\n\n1. Add the table\n2. Migrate";
  gw::AgentPlanMenu menu;
  menu.Title = "Ready to code?";
  menu.Options = std::vector<std::string>{"Yes", "Yes, and edit", "No, keep planning"};
  // The index counts from zero in the menu's order, so "Yes, and edit" prints as plan 1.
  PlanPrompt::PickFunc pick = [](const base::Context&, int64_t i) {
    Say("plan " + std::to_string(i));
    return base::Error();
  };
  gw::AgentPendingApproval pending;
  pending.ActionID = "act-1";
  pending.Title = "Run the tests";
  pending.ToolName = "Bash";
  pending.Message = "The agent wants to run a command.";
  ToolApproval::DecideFunc decide = [](const base::Context&, const std::string& d) {
    Say("decide " + d);
    return base::Error();
  };
  const auto items = asyncItems();
  AsyncQuestion::SendFunc send = [](const base::Context&, const std::vector<transcriptui::AsyncQuestionAnswer>&,
                                   const std::string& reply) {
    std::string line = reply;
    // The other side waits for one whole line, so the breaks in the reply are turned into bars. A
    // blank line between two parts shows up as ||.
    for (char& ch : line)
      if (ch == '\n') ch = '|';
    Say("reply " + line);
    return base::Error();
  };
  ruvo::WindowOptions wo;
  wo.Title = "cards window";
  wo.Width = 700, wo.Height = 800;
  wo.X = 20, wo.Y = 40;
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Padding({16}).Gap(12).Children([&] {
      // Every card shares this one build function; a name that matches none of the three falls
      // through to the form.
      if (card == "plan") {
        plan.View(c, planPrompt, menu, pick);
        ApprovalBar(c, "plan", true);
      } else if (card == "approval") {
        approval.View(c, pending, std::nullopt, decide);
        ApprovalBar(c, "approval", true);
      } else if (card == "async") {
        async.View(c, items, send);
      } else {
        form.View(c, p, true, answer);
        ApprovalBar(c, "question", false);
      }
    });
  }));
}

// ---- the user's side ----

class CardsWindow : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here ends only this function. Each test must therefore check
  // IsSkipped() and HasFatalFailure() right after the call, or it would go on without a window.
  void start(const std::string& card) {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    i18n::SetLanguagePref("en");
    ASSERT_EQ(app.Start("CardsWindowApp.Run", {{"NADRO_CARDS_WINDOW", card}}), "");
    // The wait for the child's line comes before any look at the accessibility tree, which has
    // nothing to find until the window is up.
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(atspi::Init());
  }
  // Polls until the node has extents, as the tree fills in some time after the window appears.
  // When the wait runs out, the box comes back as not found, and callers assert on that for a
  // readable failure.
  atspi::Box box(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    atspi::Box b;
    app.Until([&] { return (b = atspi::Extents(atspi::First(app.Pid(), atspi::Named(name, role)).get())).found(); });
    return b;
  }
  // Looks once without waiting, and a missing node counts as unchecked. Callers wrap it in Until()
  // when a click or typing still has to take effect.
  bool isChecked(const std::string& name, AtspiRole role) {
    atspi::Ref r = atspi::First(app.Pid(), atspi::Named(name, role));
    return r && atspi::HasState(r.get(), ATSPI_STATE_CHECKED);
  }
  // Clicks the middle of the box and returns the tool's error text, which is empty on success.
  std::string click(const atspi::Box& b) {
    return window::Xdo("mousemove " + std::to_string(b.cx()) + " " + std::to_string(b.cy()) + " click 1");
  }
  void shot(const std::string& name) { window::Screenshot(window::WindowOf(app.Pid()), name); }

  window::Child app;
};

TEST_F(CardsWindow, PickTypeAndAnswer) {
  start("form");
  if (IsSkipped() || HasFatalFailure()) return;
  atspi::Box postgres = box("Postgres", ATSPI_ROLE_RADIO_BUTTON);
  ASSERT_TRUE(postgres.found()) << "the form never reached the bus:\n" << atspi::Tree(app.Pid());
  EXPECT_TRUE(app.Until([&] { return isChecked("Postgres", ATSPI_ROLE_RADIO_BUTTON); }));
  EXPECT_TRUE(box("1 question waiting \u00b7 answering sends verified keys to the real pane").found())
      << "the approval bar";
  shot("cards-question-form");

  ASSERT_EQ(click(box("SQLite", ATSPI_ROLE_RADIO_BUTTON)), "");
  EXPECT_TRUE(app.Until([&] { return isChecked("SQLite", ATSPI_ROLE_RADIO_BUTTON); }));
  ASSERT_EQ(click(box("lint", ATSPI_ROLE_CHECK_BOX)), "");
  ASSERT_EQ(click(box("e2e", ATSPI_ROLE_CHECK_BOX)), "");
  EXPECT_TRUE(app.Until([&] { return isChecked("e2e", ATSPI_ROLE_CHECK_BOX); }));
  ASSERT_EQ(click(box("Which checks? \u2014 Or type your own answer")), "");
  ASSERT_EQ(window::Xdo("type 'and smoke'"), "");
  // The first question is typed into after the second. The answer still lists them in the prompt's
  // order.
  ASSERT_EQ(click(box("Which database? \u2014 Or type your own answer")), "");
  ASSERT_EQ(window::Xdo("type 'DuckDB'"), "");
  EXPECT_TRUE(app.Until([&] { return !isChecked("SQLite", ATSPI_ROLE_RADIO_BUTTON); }))
      << "typed text replaces the single-select option";
  shot("cards-question-typed");
  ASSERT_EQ(click(box("Answer", ATSPI_ROLE_PUSH_BUTTON)), "");
  // The typed name has pushed out the SQLite pick, hence the empty brackets. The second question
  // keeps both ticks, 0 for lint and 2 for e2e, beside its text.
  EXPECT_TRUE(app.WaitLine("answer []DuckDB [0,2]and smoke"));
}

TEST_F(CardsWindow, PlanEntryPickedAndAnswered) {
  start("plan");
  if (IsSkipped() || HasFatalFailure()) return;
  atspi::Box edit = box("Yes, and edit", ATSPI_ROLE_RADIO_BUTTON);
  ASSERT_TRUE(edit.found()) << "the plan never reached the bus:\n" << atspi::Tree(app.Pid());
  EXPECT_TRUE(box("Ready to code?").found()) << "the menu's title";
  EXPECT_TRUE(box(approvalBarText("plan", true)).found()) << "the approval bar";
  ASSERT_EQ(click(edit), "");
  EXPECT_TRUE(app.Until([&] { return isChecked("Yes, and edit", ATSPI_ROLE_RADIO_BUTTON); }));
  // Read once without a wait: the line above has already seen the new entry checked, and only one
  // radio of the menu may be.
  EXPECT_FALSE(isChecked("Yes", ATSPI_ROLE_RADIO_BUTTON));
  shot("cards-plan");
  ASSERT_EQ(click(box("Answer", ATSPI_ROLE_PUSH_BUTTON)), "");
  EXPECT_TRUE(app.WaitLine("plan 1"));
}

TEST_F(CardsWindow, ApprovalDenied) {
  start("approval");
  if (IsSkipped() || HasFatalFailure()) return;
  atspi::Box deny = box("Deny", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(deny.found()) << "the approval never reached the bus:\n" << atspi::Tree(app.Pid());
  EXPECT_TRUE(box("Approve", ATSPI_ROLE_PUSH_BUTTON).found());
  EXPECT_TRUE(box("Run the tests").found()) << "the approval's title";
  EXPECT_TRUE(box(approvalBarText("approval", true)).found()) << "the approval bar";
  shot("cards-approval");
  ASSERT_EQ(click(deny), "");
  // The button's label is translated text, while the callback gets the plain word deny.
  EXPECT_TRUE(app.WaitLine("decide deny"));
}

TEST_F(CardsWindow, AsyncQuestionTypedAndPicked) {
  start("async");
  if (IsSkipped() || HasFatalFailure()) return;
  atspi::Box b2 = box("B2", ATSPI_ROLE_RADIO_BUTTON);
  ASSERT_TRUE(b2.found()) << "the card never reached the bus:\n" << atspi::Tree(app.Pid());
  // Each question starts on its first option, so A1 is checked before anything is clicked. The
  // typing further down has to undo that.
  EXPECT_TRUE(app.Until([&] { return isChecked("A1", ATSPI_ROLE_RADIO_BUTTON); }));
  ASSERT_EQ(click(b2), "");
  EXPECT_TRUE(app.Until([&] { return isChecked("B2", ATSPI_ROLE_RADIO_BUTTON); }));
  ASSERT_EQ(click(box("Q1 \u2014 Answer")), "");
  ASSERT_EQ(window::Xdo("type 'my own'"), "");
  EXPECT_TRUE(app.Until([&] { return !isChecked("A1", ATSPI_ROLE_RADIO_BUTTON); }))
      << "typed text replaces the option";
  shot("cards-async");
  ASSERT_EQ(click(box("Answer", ATSPI_ROLE_PUSH_BUTTON)), "");
  // Each part is the quoted question, a blank line and its answer, with another blank line between
  // parts. Q1 carries the typed text and Q2 the picked label.
  EXPECT_TRUE(app.WaitLine("reply > Q1||my own||> Q2||B2"));
}

}  // namespace
}  // namespace nadro::screens::chatcards
