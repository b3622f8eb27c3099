// The plan prompt card, the tool approval card, the approval bar over the
// composer, and the search for the tool call an approval is about.
#include <memory>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/logic/links.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/screens/chatcards/text.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/questions.h"
#include "internal/transcriptui/text.h"

namespace nadro::screens::chatcards {

using ui::Context;
using ui::Element;

namespace {

// The scrolling box of a plan, message or command.
Element textBox(Context& c, float maxHeight) {
  const theme::Theme& t = theme::Of(c);
  return ui::Scroll(c)
      .MaxHeight(maxHeight)
      .Radius({9})
      .Border(1, t.LineSoft)
      .Background(t.BgTerm)
      .Padding({12, 14})
      .MinWidth(0);
}

// The text passes through plain with line breaks kept, so a command of several lines keeps its
// shape while control characters are taken out.
void monoBlock(Context& c, const std::string& text) {
  ui::Text(c, plain(text, true))
      .Font(kMono)
      .FontSize(theme::FS(12))
      .LineHeight(1.5f)
      .TextColor(theme::Of(c).Ink)
      .Selectable();
}

// Gives null for an empty pointer or another kind of row. The kind check is what makes the cast
// valid, so it has to stay in front. The result is borrowed from the row and lives no longer than
// it.
const transcript::TranscriptToolCallMessage* toolRow(const transcript::TranscriptMessagePtr& m) {
  if (!m || m->MessageKind() != transcript::kKindToolCall) return nullptr;
  return static_cast<const transcript::TranscriptToolCallMessage*>(m.get());
}

}  // namespace

void PlanPrompt::sync(const gw::PendingPrompt& prompt) {
  std::string k = prompt.ToolUseID;
  // The NUL keeps the two parts apart: without it, id "ab" with plan "c" and id "a" with plan "bc"
  // would give the same key.
  k.push_back('\0');
  k += prompt.Plan;
  // Runs on each frame, so an unchanged prompt must keep its selection, its Markdown state and a
  // running answer. The test for doc makes sure that View has a document to dereference.
  if (k == key && doc) return;
  key = std::move(k);
  selected = -1;
  doc = markdown::ParseWith(prompt.Plan, false);
  md = markdown::State{};
  // Ends the tie to an answer for the previous plan, so that its late outcome does not show up on
  // this one.
  act.reset();
}

void PlanPrompt::View(Context& c, const gw::PendingPrompt& prompt, const std::optional<gw::AgentPlanMenu>& menu,
                      const PickFunc& given) {
  sync(prompt);
  // Without a runner an outcome could not come back to the UI thread.
  const PickFunc pick = Runner ? given : nullptr;
  const theme::Theme& t = theme::Of(c);
  // A missing menu and a menu without an option list both become an empty list, so the code below
  // has one case to handle.
  const std::vector<std::string> entries = menu && menu->Options ? *menu->Options : std::vector<std::string>{};
  // All three are needed to answer here. If one is missing, the plan is still shown, but the title
  // points to the terminal and neither options nor button are drawn.
  const bool answerable = menu && !entries.empty() && bool(pick);
  std::string title;
  if (answerable)
    title = menu->Title.empty() ? i18n::T("chat.planWaiting") : menu->Title;
  else
    title = i18n::T("chat.planWaitingTerminal");
  card(c, [&] {
    badge(c, i18n::T("chat.planBadge"), title, t.Accent);
    textBox(c, 320).Children([&] {
      markdown::Options o;
      o.Style = markdown::ChatStyle(t);
      o.Key = "plan:" + prompt.ToolUseID;
      // The renderer gets a pointer to the member, so its state lasts from frame to frame until
      // sync replaces it.
      o.State = &md;
      o.Diagrams = Diagrams;
      ui::Services svc = c.Services();
      o.OpenLink = [svc](std::string_view target) {
        logic::OpenExternalLink(target, [svc](std::string_view u) { svc.OpenURL(std::string(u)); });
      };
      markdown::Render(c, *doc, o);
    });
    // Leaves the card's content function only; the card around it is still finished.
    if (!answerable) return;
    ui::Column(c).Gap(6).Margin({12, 0, 0, 0}).MinWidth(0).Children([&] {
      for (size_t i = 0; i < entries.size(); ++i) {
        // Keyed by position, so two entries with the same text stay separate.
        ui::Box(c).Key(ui::Key(int64_t(i))).MinWidth(0).Children([&] {
          if (option(c, entries[i], "", selected == int(i), false)) {
            selected = int(i);
            c.Invalidate();
          }
        });
      }
    });
    errorBand(c, act.err);
    footer(c, [&] {
      if (primary(c, answerLabel(act.busy), selected >= 0, act.busy)) {
        // The selection can still move while the answer runs, so the index is copied now. If entry
        // 1 is picked and entry 2 is clicked during the run, the callback still gets 1.
        const int64_t pickNow = selected;
        act.run(Runner, "", [pick, pickNow](const base::Context& ctx) { return pick(ctx, pickNow); });
        c.Invalidate();
      }
    });
  }, 0.3f, t.Accent);
}

// Gives the command to show below the message, or "" if there is nothing to add: no tool, no
// command in its input, or a message that already contains it. "Allow `make test`?" holds "make
// test", so the command is not shown twice. An empty command is found in any message and gives ""
// as well.
std::string approvalCommand(const gw::AgentPendingApproval& approval,
                            const std::optional<transcript::TranscriptToolCall>& tool) {
  if (!tool) return "";
  auto [cmd, ok] = transcriptui::ShellCommandText(tool->Input);
  if (!ok || approval.Message.find(cmd) != std::string::npos) return "";
  return cmd;
}

void ToolApproval::View(Context& c, const gw::AgentPendingApproval& approval,
                        const std::optional<transcript::TranscriptToolCall>& tool, const DecideFunc& given) {
  const DecideFunc decide = Runner ? given : nullptr;
  // The action id marks a new approval. While it stays the same, the busy state and error survive
  // redraws; when it changes, both start over.
  if (approval.ActionID != key) {
    key = approval.ActionID;
    act.reset();
  }
  const theme::Theme& t = theme::Of(c);
  const std::string title = !approval.Title.empty()      ? approval.Title
                            : !approval.ToolName.empty() ? approval.ToolName
                                                         : i18n::T("chat.approvalWaiting");
  const std::string command = approvalCommand(approval, tool);
  card(c, [&] {
    badge(c, i18n::T("chat.approvalBadge"), title, t.Warn);
    if (!approval.Message.empty()) textBox(c, 240).Children([&] { monoBlock(c, approval.Message); });
    if (!command.empty()) {
      Element box = textBox(c, 240);
      if (!approval.Message.empty()) box.Margin({8, 0, 0, 0});
      box.Children([&] { monoBlock(c, command); });
    }
    errorBand(c, act.err);
    footer(c, [&] {
      const bool enabled = bool(decide);
      const std::string answering = i18n::T("chat.answering");
      // The decision handed to run tells the two buttons apart: only the one that was clicked
      // reads as answering, while both are disabled.
      const bool denying = act.busy && act.what == "deny", approving = act.busy && act.what == "approve";
      // Both results are stored before they are tested. Calling the buttons inside one ||
      // condition would skip drawing the second in the frame where the first is clicked.
      const bool deny = secondary(c, denying ? answering : i18n::T("chat.deny"), enabled, act.busy);
      const bool approve = primary(c, approving ? answering : i18n::T("chat.approve"), enabled, act.busy);
      if (approve || deny) {
        const std::string decision = approve ? "approve" : "deny";
        // The function owns copies of the callback and the decision, because the locals here are
        // gone when the answer runs.
        act.run(Runner, decision,
                [decide, decision](const base::Context& ctx) { return decide(ctx, decision); });
        c.Invalidate();
      }
    });
  }, 0.3f, t.Warn);
}

// Plans and approvals have a second text for when they can only be answered in the terminal. Any
// other kind gets the question text, whatever answerable says.
std::string approvalBarText(std::string_view kind, bool answerable) {
  if (kind == "plan") return i18n::T(answerable ? "chat.approvalPlan" : "chat.approvalPlanTerminal");
  if (kind == "approval") return i18n::T(answerable ? "chat.approvalTool" : "chat.approvalToolTerminal");
  return i18n::T("chat.approvalQuestion");
}

void ApprovalBar(Context& c, std::string_view kind, bool answerable) {
  const theme::Theme& t = theme::Of(c);
  const std::string text = approvalBarText(kind, answerable);
  ui::Row(c)
      .Margin({0, 0, 10, 0})
      .Gap(10)
      .AlignItems(ui::AlignCenter)
      .Radius({11})
      .Border(1, t.Warn.Alpha(0.3f))
      .Material(std::make_shared<kit::Frosted>(24, t.Warn.Alpha(0.1f)))
      .Padding({10, 14})
      .Role(ui::RoleStatus)
      .Label(text)
      .Children([&] {
        kit::Icon(c, icons::AlertTriangle, 14, t.Warn).Shrink(0);
        ui::Text(c, text).FontSize(theme::FS(12.5f)).TextColor(t.Ink.Alpha(0.92f)).MinWidth(0);
      });
}

// Looks at the last row only to decide whether there is a tool to show: it must be a running call,
// and not a question or plan tool, which have cards of their own. The result is a copy and does
// not depend on rows staying alive.
std::optional<transcript::TranscriptToolCall> ApprovalDetailTool(
    const std::vector<transcript::TranscriptMessagePtr>& rows) {
  if (rows.empty()) return std::nullopt;
  const transcript::TranscriptToolCallMessage* last = toolRow(rows.back());
  if (!last || !last->Tool || last->Tool->State != transcript::kToolRunning) return std::nullopt;
  const transcript::TranscriptToolCall& tool = *last->Tool;
  if (transcriptui::IsQuestionToolName(tool.Name) || tool.Name == "ExitPlanMode") return std::nullopt;
  // A running shell call may have no command of its own, such as input to an earlier one. The
  // nearest earlier shell call with a command then stands in: after "npm start" and "git status",
  // a call with empty input gives "git status".
  if (transcriptui::IsShellToolName(tool.Name) && !transcriptui::ShellCommandText(tool.Input).second) {
    // Starts at the row before the last and ends after row 0. The test comes before the decrement,
    // so the unsigned index does not wrap inside the loop, and a single row means no pass at all.
    for (size_t i = rows.size() - 1; i-- > 0;) {
      const transcript::TranscriptMessagePtr& m = rows[i];
      // A user message starts the turn, and commands from before it belong to other work.
      if (m && m->MessageKind() == transcript::kKindUserText) break;
      const transcript::TranscriptToolCallMessage* r = toolRow(m);
      if (r && r->Tool && transcriptui::IsShellToolName(r->Tool->Name) &&
          transcriptui::ShellCommandText(r->Tool->Input).second)
        return *r->Tool;
    }
  }
  // Also reached when the search found nothing; the call then has no command, and approvalCommand
  // gives "" for it.
  return tool;
}

}  // namespace nadro::screens::chatcards
