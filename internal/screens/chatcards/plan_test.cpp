/*
 * Covers the plan card, the approval card, the bar above the composer and the choice of the tool
 * call that an approval shows. Most tests are tables: they build a prompt, draw it in the
 * fixture's window and look for nodes by role and label. Tests that answer go further: they click,
 * wait at a gate until the callback has started, check the busy card, release the gate and pump
 * until the outcome is in. Callbacks run away from the UI thread, so what they write is read only
 * after such a wait.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "internal/screens/chatcards/cards_test.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::screens::chatcards {
namespace {

using namespace nadro::transcriptui::testvalues;

gw::PendingPrompt PlanOf(std::string toolUse, std::string plan) {
  gw::PendingPrompt p;
  p.Kind = "plan";
  p.ToolUseID = std::move(toolUse);
  p.Plan = std::move(plan);
  return p;
}

// Options is itself optional, so a menu without a list and a menu with an empty list are different
// inputs.
gw::AgentPlanMenu Menu(std::string title, std::optional<std::vector<std::string>> options) {
  gw::AgentPlanMenu m;
  m.Title = std::move(title);
  m.Options = std::move(options);
  return m;
}

// Returns the first candidate that is on screen, or "" if none is, so a failed check prints the
// title that was shown instead of a bare false.
std::string badgeText(kit::Win& w, const std::vector<std::string>& candidates) {
  for (const std::string& s : candidates)
    if (w.node(ui::RoleText, s)) return s;
  return "";
}

// Title, options and button have to agree: each case that asks for the terminal must also show no
// radio and no Answer button. The empty menu title is the case in between, answerable but with the
// default text.
TEST_F(CardTest, PlanTitles) {
  const std::string terminal = "plan approval waiting \u2014 answer in the terminal";
  const std::vector<std::string> titles{terminal, "plan approval waiting", "Ready to code?"};
  PlanPrompt::PickFunc pick = [](const base::Context&, int64_t) { return base::Error(); };
  struct Case {
    const char* name;
    std::optional<gw::AgentPlanMenu> menu;
    bool withPick;
    std::string title;
    bool entries;
  } cases[] = {
      {"no menu yet", std::nullopt, true, terminal, false},
      {"a menu without entries", Menu("Ready to code?", std::vector<std::string>{}), true, terminal, false},
      {"no pick callback", Menu("Ready to code?", std::vector<std::string>{"Yes"}), false, terminal, false},
      {"an empty title", Menu("", std::vector<std::string>{"Yes"}), true, "plan approval waiting", true},
      {"the menu's title", Menu("Ready to code?", std::vector<std::string>{"Yes"}), true, "Ready to code?", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new card for each case: the id and plan text are the same throughout, so a shared card
    // would see no change and carry its state over.
    PlanPrompt plan;
    plan.Runner = ui.runner();
    gw::PendingPrompt p = PlanOf("tu", "# Plan\n\nDo **it**.");
    // An empty function stands for an owner that cannot answer.
    w.show([&](ui::Context& c) { plan.View(c, p, tc.menu, tc.withPick ? pick : PlanPrompt::PickFunc()); });
    EXPECT_EQ(badgeText(w, titles), tc.title);
    EXPECT_EQ(bool(w.node(ui::RoleRadio, "Yes")), tc.entries);
    EXPECT_EQ(bool(w.node(ui::RoleButton, "Answer")), tc.entries);
  }
}

TEST_F(CardTest, PlanPickIsTheOneClickedWhenAnswerWasPressed) {
  gate g;
  // Written by the callback on its own thread and read here; -1 means that it has not been called.
  std::atomic<int64_t> got{-1};
  PlanPrompt plan;
  plan.Runner = ui.runner();
  gw::PendingPrompt p = PlanOf("tu", "step one");
  std::optional<gw::AgentPlanMenu> menu = Menu("Go?", std::vector<std::string>{"Yes", "Yes, and edit", "No"});
  PlanPrompt::PickFunc pick = [&](const base::Context&, int64_t i) {
    // Stored before the gate, so the value is already there when waitEntered returns.
    got = i;
    g.pass();
    return base::Error();
  };
  w.show([&](ui::Context& c) { plan.View(c, p, menu, pick); });
  // Nothing is selected at first, and the button stays disabled until an entry is clicked.
  EXPECT_TRUE(disabled(*w.node(ui::RoleButton, "Answer")));
  w.clickNode(ui::RoleRadio, "Yes, and edit");
  EXPECT_TRUE(checked(*w.node(ui::RoleRadio, "Yes, and edit")));
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(g.waitEntered(1));
  EXPECT_TRUE(w.node(ui::RoleButton, "Answering\u2026"));
  // The list stays live during the run. The click moves the selection to 2, but the answer under
  // way must still report 1, the entry that was selected when the button was pressed.
  w.clickNode(ui::RoleRadio, "No");
  EXPECT_EQ(plan.selected, 2);
  g.release();
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !plan.Busy(); }));
  EXPECT_EQ(got.load(), 1);
  // Another plan starts over.
  p = PlanOf("tu", "step two");
  w.host().invalidate();
  w.settle();
  EXPECT_EQ(plan.selected, -1);
}

// The title falls back from the approval's own title to the tool name and then to a fixed text, so
// the last case leaves both empty.
TEST_F(CardTest, ApprovalTitles) {
  struct Case {
    const char* name;
    std::string title, tool, want;
  } cases[] = {
      {"title", "Run tests", "Bash", "Run tests"},
      {"tool name", "", "Bash", "Bash"},
      {"neither", "", "", "approval waiting"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ToolApproval card;
    card.Runner = ui.runner();
    gw::AgentPendingApproval a;
    a.ActionID = "act";
    a.Title = tc.title;
    a.ToolName = tc.tool;
    w.show([&](ui::Context& c) { card.View(c, a, std::nullopt, [](const base::Context&, const std::string&) { return base::Error(); }); });
    EXPECT_TRUE(w.node(ui::RoleText, tc.want));
  }
}

// Only the clicked button changes its label, but both must be disabled. Each case looks the
// buttons up by the labels expected during the run, then by their normal ones once it has ended.
TEST_F(CardTest, ApprovalButtonInFlightReadsAnswering) {
  struct Case {
    const char* click;
    std::string denyLabel, approveLabel;
  } cases[] = {
      {"Deny", "Answering\u2026", "Approve"},
      {"Approve", "Deny", "Answering\u2026"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.click);
    gate g;
    // Declared before the card, like the gate, because the callback writes to it by reference.
    std::string decided;
    ToolApproval card;
    card.Runner = ui.runner();
    gw::AgentPendingApproval a;
    a.ActionID = "act";
    a.Message = "rm -rf build";
    w.show([&](ui::Context& c) {
      card.View(c, a, std::nullopt, [&](const base::Context&, const std::string& d) {
        decided = d;
        g.pass();
        return base::Error();
      });
    });
    w.clickNode(ui::RoleButton, tc.click);
    ASSERT_TRUE(g.waitEntered(1));
    auto deny = w.node(ui::RoleButton, tc.denyLabel), approve = w.node(ui::RoleButton, tc.approveLabel);
    ASSERT_TRUE(deny && approve);
    EXPECT_TRUE(disabled(*deny));
    EXPECT_TRUE(disabled(*approve));
    // A second click during the run, on the other button in the first case and on the same one in
    // the second. The count of 1 and the unchanged decision show that it had no effect.
    w.clickNode(ui::RoleButton, tc.approveLabel);
    g.release();
    ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.Busy(); }));
    EXPECT_EQ(g.count(), 1);
    EXPECT_EQ(decided, std::string(tc.click) == "Deny" ? "deny" : "approve");
    EXPECT_TRUE(w.node(ui::RoleButton, "Deny"));
    EXPECT_TRUE(w.node(ui::RoleButton, "Approve"));
  }
}

TEST(ApprovalDetailTool, Rows) {
  // Makes a Bash row, completed unless told otherwise. An empty command gives the input "{}", a
  // call without a command. The text is pasted into the JSON as it is, so it must not contain
  // quotes or backslashes.
  auto bash = [](std::string id, std::string cmd, std::string state = "completed") {
    return ToolRow(std::move(id), Call("Bash", cmd.empty() ? "{}" : R"({"command":")" + cmd + R"("})", state));
  };
  struct Case {
    const char* name;
    std::vector<transcript::TranscriptMessagePtr> rows;
    std::optional<std::string> command;  // the detail tool's command, "" for a tool without one
  } cases[] = {
      {"no rows", {}, std::nullopt},
      {"assistant text last", {bash("1", "ls", "running"), AgentRow("2", "done")}, std::nullopt},
      {"completed call last", {bash("1", "ls")}, std::nullopt},
      {"running Bash with its command", {bash("1", "make test", "running")}, "make test"},
      {"question tool", {ToolRow("1", Call("AskUserQuestion", "{}", "running"))}, std::nullopt},
      {"plan tool", {ToolRow("1", Call("ExitPlanMode", "{}", "running"))}, std::nullopt},
      {"follow-up input takes the turn's earlier Bash",
       {UserRow("0", "go"), bash("1", "npm start"), bash("2", "git status"), AgentRow("3", "hm"),
        bash("4", "", "running")},
       "git status"},
      {"the search stops at the turn's start",
       {bash("1", "npm start"), UserRow("2", "again"), bash("3", "", "running")}, ""},
      {"another running tool", {ToolRow("1", Call("Edit", R"({"file_path":"a"})", "running"))}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto tool = ApprovalDetailTool(tc.rows);
    // Has to stop the test on a mismatch, because both optionals are dereferenced below.
    ASSERT_EQ(tool.has_value(), tc.command.has_value());
    if (!tool) continue;
    // A tool without a command reads as "" here. In the case where the search stops at the user
    // row, the running call itself comes back, so the expected value is "" and not "npm start".
    EXPECT_EQ(transcriptui::ShellCommandText(tool->Input).first, *tc.command);
  }
}

TEST_F(CardTest, ApprovalShowsTheCommandUnlessTheMessageQuotesIt) {
  struct Case {
    const char* name;
    std::string message;
    bool commandBox;
  } cases[] = {
      {"message quotes the command", "Allow `make test`?", false},
      {"message without it", "Allow this?", true},
  };
  auto tool = Call("Bash", R"({"command":"make test"})", "running");
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    gw::AgentPendingApproval a;
    a.ActionID = "x";
    a.Message = tc.message;
    EXPECT_EQ(approvalCommand(a, tool), tc.commandBox ? "make test" : "");
    ToolApproval card;
    card.Runner = ui.runner();
    // The null callback shows that the details do not depend on being able to answer: the command
    // box is drawn as usual, and Approve is merely disabled.
    w.show([&](ui::Context& c) { card.View(c, a, tool, nullptr); });
    EXPECT_EQ(bool(w.node(ui::RoleText, "make test")), tc.commandBox);
    EXPECT_TRUE(disabled(*w.node(ui::RoleButton, "Approve")));
  }
}

// The two question rows expect the same text, since answerable makes a difference only for plans
// and approvals. The bar is found by its status role, which carries the whole text as its label.
TEST_F(CardTest, ApprovalBarTexts) {
  struct Case {
    std::string kind;
    bool answerable;
    std::string want;
  } cases[] = {
      {"plan", true, "plan approval waiting \u00b7 answering sends verified keys to the real pane"},
      {"plan", false, "plan approval waiting in the terminal"},
      {"approval", true, "approval waiting \u00b7 answering sends verified keys to the real pane"},
      {"approval", false, "approval waiting in the terminal"},
      {"question", true, "1 question waiting \u00b7 answering sends verified keys to the real pane"},
      {"question", false, "1 question waiting \u00b7 answering sends verified keys to the real pane"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.kind + (tc.answerable ? " here" : " terminal"));
    w.show([&](ui::Context& c) { ApprovalBar(c, tc.kind, tc.answerable); });
    EXPECT_TRUE(w.node(ui::RoleStatus, tc.want));
  }
}

}  // namespace
}  // namespace nadro::screens::chatcards
