// The creation dialogs: the agent dialog starts an agent CLI in a new tab or
// pane of a space, or inside an existing terminal; the worktree dialog makes
// a git worktree of a space's repository.
#include <algorithm>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/row_glyphs.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

// Falls back to the raw id when UsageAgentLabels has no entry for it, so an agent without a label
// still gets a readable row and accessible name.
std::string agentLabel(const std::string& id) {
  const auto& labels = logic::UsageAgentLabels();
  auto it = labels.find(id);
  return it != labels.end() ? it->second : id;
}

using theme::kMono;

// A modal card over the frosted window, a quarter of the window down;
// *open turns false on a click on the backdrop or on Escape.
void dialogChrome(ui::Context& c, bool* open, float width, const std::string& label,
                  const std::function<void()>& content) {
  // The width passed in is an upper bound: a 360 wide dialog in a window 380 wide comes out at
  // 349.6, since 380 * 0.92 is smaller. The caller owns *open and sets it to true anew on each
  // draw, so a false value afterwards means that the dialog was dismissed during this draw.
  const auto& th = theme::Of(c);
  ui::DialogBase(c, open, [&](ui::Element backdrop, ui::Element panel) {
    backdrop.Material(std::make_shared<kit::Frosted>(2, ui::Color(0, 0, 0, 140)))
        .AlignItems(ui::AlignCenter)
        .Justify(ui::AlignStart)
        .PaddingY(c.Size().second * 0.26f);
    panel.Column()
        .Width(std::min(width, c.Size().first * 0.92f))
        .Gap(10)
        .Padding({14})
        .Radius({12})
        .Background(th.BgCard)
        .Border(1, th.Line)
        .Shadow(0, 25, 50, -12, ui::Color(0, 0, 0, 64))
        .Role(ui::Role::RoleDialog)
        .Label(label);
    panel.Children(content);
  });
}

// A single-line text input bound to *text in a framed box, the placeholder
// (also its accessible name) drawn over it while it is empty.
ui::Element field(ui::Context& c, std::string* text, const std::string& placeholder, bool mono, bool disabled) {
  // The result is the input itself, not the frame around it, so callers can chain AutoFocus or
  // Label and ask it for Changed and Submitted. The text lives in the caller's string, which has
  // to outlast the draw.
  const auto& th = theme::Of(c);
  float size = mono ? 11.0f : 12.0f;
  ui::Element in;
  ui::Element box = ui::Box(c).Padding({6, 8, 6, 8}).Radius({6}).Background(th.BgDeep);
  box.Border(1, box.FocusWithin() ? th.LineFrame : th.Line);
  if (disabled) box.Opacity(0.6f);
  // The input is assigned inside this function and returned after it, so the code relies on
  // Children running its argument before it returns.
  box.Children([&] {
    in = ui::TextInputBase(c, text)
             .FontSize(theme::FS(size))
             .TextColor(th.Ink)
             .SingleLine()
             .Disabled(disabled)
             .Label(placeholder);
    if (mono) in.Font(std::string(kMono));
    // The placeholder is laid over the input at left 8 and top 6, the same as the padding of the
    // box, so it sits where typed text will start. A change to that padding must be made here too.
    // PassThrough lets a click on the placeholder reach the input below.
    if (text->empty() && !placeholder.empty()) {
      ui::Element p = ui::Text(c, placeholder)
                          .Absolute()
                          .Left(8)
                          .Top(6)
                          .FontSize(theme::FS(size))
                          .TextColor(th.InkFaint)
                          .SingleLine()
                          .PassThrough();
      if (mono) p.Font(std::string(kMono));
    }
  });
  return in;
}

// The dialog's main action; true when clicked while enabled.
bool primaryButton(ui::Context& c, const std::string& label, bool disabled, bool busy) {
  // Disabled and busy are separate: disabled dims the button and suppresses the click, busy makes
  // the label pulse. A caller that wants to block a second click during work has to pass disabled
  // as well, as worktreeView does.
  const auto& th = theme::Of(c);
  ui::Element b = ui::ButtonBase(c)
                      .Padding({6, 12, 6, 12})
                      .Radius({6})
                      .Center()
                      .Border(1, th.Accent.Alpha(0.6f))
                      .Role(ui::Role::RoleButton)
                      .Label(label)
                      .Disabled(disabled)
                      .Busy(busy);
  float fill = b.Hovered() && !disabled ? 0.2f : 0.1f;
  b.Background(th.Accent.Alpha(fill));
  if (disabled) b.Opacity(0.5f);
  b.Children([&] {
    ui::Element t = ui::Text(c, label).FontSize(theme::FS(12)).TextColor(th.Ink).SingleLine();
    if (busy) t.Opacity(kit::Pulse(c, kit::FrameOf(c), kit::StartTime()));
  });
  return !disabled && b.Clicked();
}

// The title keeps its width and the detail shrinks, so a long space or repository name gives way
// first. A null icon and an empty detail are both allowed and leave no gap.
void dialogTitle(ui::Context& c, const std::string& title, const std::string& detail, const icons::Icon* icon) {
  const auto& th = theme::Of(c);
  ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    if (icon) kit::Icon(c, *icon, 12, th.InkDim);
    ui::Text(c, title).FontSize(theme::FS(12.5f)).FontWeight(500).TextColor(th.Ink).Shrink(0);
    if (!detail.empty()) kit::Label(c, detail, 12.5f, th.InkDim).Shrink(1);
  });
}

// The text may be a message that came from the daemon by way of worktreeError, so it passes
// through WithoutControls before it is drawn. It can be selected, which lets the user copy it.
// Empty text draws nothing, so callers need no check of their own.
void errorLine(ui::Context& c, const std::string& text) {
  if (text.empty()) return;
  ui::Text(c, kit::WithoutControls(text, 4096, true))
      .FontSize(theme::FS(10.5f))
      .TextColor(theme::Of(c).Danger)
      .Selectable();
}

void caption(ui::Context& c, const std::string& text) {
  kit::Label(c, text, 10.5f, theme::Of(c).InkDim);
}

}  // namespace

// Goes from the specific to the general: a hook that is too old has its own text, then a refusal
// by the daemon is shown in the daemon's words, and everything else, including a refusal with an
// empty message, gets the general failure text.
std::string worktreeError(const base::Error& err) {
  if (base::Is(err, ErrHookTooOld)) return i18n::T("sidebar.worktreeHookTooOld");
  if (const DaemonRefusal* r = base::As<DaemonRefusal>(err); r && !r->Message.empty()) return r->Message;
  return i18n::T("sidebar.worktreeFailed");
}

// Rebuilt from rows and usage on each call, so there is no cached list to keep in step when the
// answer with the rows arrives. Rows with the status "not_found" are left out; every other status
// counts as installed. The usage sort receives the targets already ordered by SortIntegrations.
std::vector<std::string> agentDialog::installed() const {
  std::vector<logic::IntegrationRow> sorted = logic::SortIntegrations(rows);
  std::vector<std::string> targets;
  for (const auto& r : sorted)
    if (r.Status != "not_found") targets.push_back(r.Target);
  std::function<std::string(const std::string&)> key = [](const std::string& t) { return t; };
  return logic::SortByAgentUsage(targets, key, usage.Counts);
}

// The agent used last wins if it is still among the installed ones, otherwise the first of the
// sorted list. With nothing installed the result is empty, which startAgent treats as nothing to
// start.
std::string agentDialog::defaultAgent() const {
  auto list = installed();
  if (std::find(list.begin(), list.end(), usage.Last) != list.end()) return usage.Last;
  return list.empty() ? "" : list.front();
}

void Sidebar::openAgentDialog(const menuTarget& target, const std::string& host, const std::string& mux,
                              const std::string& kind) {
  // The dialog is a fresh shared object for each opening, and its address serves as its identity:
  // a callback compares the pointer it captured with agent_ to learn whether its dialog is still
  // the one on screen. The target is copied, so the dialog does not depend on the menu that opened
  // it.
  auto d = std::make_shared<agentDialog>();
  d->target = target;
  d->host = host;
  d->mux = mux;
  d->kind = kind;
  d->usage = logic::LoadAgentUsage(*kv_);
  agent_ = d;
  auto daemon = opts_.Client;
  if (!daemon) {
    // Without a client no answer will ever come, so the dialog is marked as loaded at once;
    // otherwise it would show the loading text for good.
    d->loaded = true;
    return;
  }
  tasks_->Start(
      [daemon, host](const base::Context& parent) {
        auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(15));
        auto r = daemon->Integrations(ctx, host);
        cancel();
        return r;
      },
      [this, d](base::Result<std::vector<logic::IntegrationRow>> r) {
        // An answer for a dialog that was closed or replaced is dropped.
        if (agent_ != d) return;
        // Set before the error check, so a failed query also ends the loading state. The rows then
        // stay as they were, and with none the view says that there are no agents.
        d->loaded = true;
        if (!r.ok()) return;
        d->rows.insert(d->rows.end(), r->begin(), r->end());
        // Preselects an agent so that Enter in the name field has something to start, but leaves a
        // choice that is already there alone.
        if (d->agent.empty()) d->agent = d->defaultAgent();
      });
}

// Runs from a click on an agent row or from Enter in the name field. It either launches the agent
// in the terminal that the target names or creates a new tab or pane for it. The state goes to
// "busy" first, and then to "failed" on an error, while success closes the dialog. A failed dialog
// can start again, since the guard refuses only "busy" and a missing agent.
void Sidebar::startAgent() {
  auto d = agent_;
  if (!d || d->agent.empty() || d->state == "busy") return;
  auto daemon = opts_.Client;
  // The reference and the two pointers below point into the dialog object, which the local d keeps
  // alive for the whole method. The callbacks outlive the method, so they capture copies or d
  // itself instead.
  const menuTarget& t = d->target;
  const WorkspaceChild* tab = t.Child ? &*t.Child : nullptr;
  const WorkspacePane* pane = t.Pane ? &*t.Pane : nullptr;
  d->state = "busy";
  std::string agent = d->agent;
  // A launch needs a tab to run in. A target with Launch set but no tab goes on to the creation
  // path below.
  if (t.Launch && tab) {
    auto body = logic::WorkspaceLaunchBodyFor(d->kind, *t.Group, tab, pane, agent);
    if (!body || !daemon) {
      d->state = "failed";
      return;
    }
    call(
        "",
        [daemon, host = d->host, mux = d->mux, b = *body](const base::Context& ctx) {
          return daemon->LaunchWorkspace(ctx, host, mux, b);
        },
        [this, d, agent](base::Error err) {
          if (agent_ != d) return;
          if (err) {
            d->state = "failed";
            return;
          }
          logic::RecordAgentUsed(*kv_, agent);
          agent_.reset();
        });
    return;
  }
  std::optional<logic::WorkspaceCreateBody> body =
      tab ? logic::WorkspaceCreatePaneBody(d->kind, *t.Group, tab, pane) : createTabBody(d->kind, *t.Group);
  if (!body || !daemon) {
    d->state = "failed";
    return;
  }
  // The most specific known directory wins, so the order of these three steps matters. With the
  // group at /repo, the tab at /repo/src and a pane without a directory, the result is /repo/src.
  body->Cwd = groupCwd(*t.Group);
  if (tab && !tab->Cwd.empty()) body->Cwd = tab->Cwd;
  if (pane && !pane->Cwd.empty()) body->Cwd = pane->Cwd;
  body->Agent = agent;
  std::string name = base::TrimAsciiSpace(d->name);
  body->Label = name;
  // The IDs of the tabs that exist before the request. They go into pendingCreated_ together with
  // the name, so that the new tab can be told from the old ones; taken after the creation, the set
  // could already hold the new tab.
  std::set<std::string> tabs;
  if (t.Group->Children)
    for (const auto& c : *t.Group->Children) tabs.insert(c.ID);
  // Called before the request goes out, while the returned function is run only after success, so
  // a failed creation never arms the watch.
  auto arm = watchCreate(d->host, d->mux, *t.Group, tab, agent);
  call(
      "",
      [daemon, host = d->host, mux = d->mux, b = *body](const base::Context& ctx) {
        return daemon->CreateWorkspace(ctx, host, mux, b);
      },
      [this, d, agent, name, tabs, hasTab = tab != nullptr, arm](base::Error err) {
        if (agent_ != d) return;
        if (err) {
          d->state = "failed";
          return;
        }
        logic::RecordAgentUsed(*kv_, agent);
        // Only a named new tab is noted here. A new pane belongs to an existing tab, and without a
        // name there is nothing to apply later.
        if (!name.empty() && !hasTab) pendingCreated_.push_back({d->host, d->mux, d->target.Group->ID, tabs, name});
        agent_.reset();
        arm();
      });
}

void Sidebar::dialogs(ui::Context& c) {
  // One dialog is drawn at a time. If both are set, the agent dialog comes first and the worktree
  // dialog shows once that one is closed.
  if (agent_)
    agentView(c);
  else if (worktree_)
    worktreeView(c);
}

void Sidebar::agentView(ui::Context& c) {
  // The local copy keeps the dialog alive until the end of the draw, even if agent_ is reset or
  // replaced by something called on the way. At the end, agent_ is compared with it so that a
  // dismissal closes this dialog and not a successor.
  auto d = agent_;
  const auto& th = theme::Of(c);
  const menuTarget& t = d->target;
  bool busy = d->state == "busy";
  bool open = true;
  kit::Frame f = kit::FrameOf(c);
  std::string title = i18n::T(t.Launch ? "sidebar.runAgentTitle" : "sidebar.newAgentTitle");
  dialogChrome(c, &open, 280, title, [&] {
    dialogTitle(c, title, t.Group->Label + (t.Child ? " / " + t.Child->Label : ""), nullptr);
    // An existing terminal is not given a name, so the name field is left out for a launch.
    if (!t.Launch) {
      ui::Element in = field(c, &d->name, i18n::T("sidebar.agentName"), false, busy).AutoFocus();
      if (in.Submitted()) startAgent();
    }
    if (!d->loaded) {
      kit::Label(c, i18n::T("common.loading"), 11.5f, th.InkDim);
    } else if (auto list = d->installed(); !list.empty()) {
      ui::Scroll(c)
          .MaxHeight(std::min(320.0f, c.Size().second / 2))
          .Radius({6})
          .Background(th.BgDeep)
          .Border(1, th.Line)
          .PaddingY(4)
          .Children([&] {
            for (const auto& id : list) {
              bool selected = id == d->agent;
              std::string label = agentLabel(id);
              ui::Element row = ui::Row(c)
                                    .Key(ui::Key::Of(id))
                                    .Gap(8)
                                    .Padding({6, 8, 6, 8})
                                    .MarginX(4)
                                    .Radius({4})
                                    .AlignItems(ui::AlignCenter)
                                    .Role(ui::Role::RoleButton)
                                    .Label(label);
              if (selected)
                row.Background(th.Accent.Alpha(0.15f));
              else if (row.Hovered() && !busy)
                row.Background(th.BgCard);
              if (selected && busy) row.Opacity(kit::Pulse(c, f, kit::StartTime()));
              // One click both selects and starts; there is no separate confirm button. The id is
              // captured by value because the list it comes from is local to this draw. The state
              // is tested again here so that a click during a start does not change the agent
              // shown as running.
              row.OnClick([this, d, id] {
                if (d->state == "busy") return;
                d->agent = id;
                startAgent();
              });
              row.Children([&] {
                ui::Box(c).Width(16).Center().Children([&] {
                  if (auto logo = icons::AgentLogo(id))
                    kit::Icon(c, logo, 14, th.InkMid);
                  else
                    kit::AgentBadge(c, id);
                });
                kit::Label(c, label, 12, selected ? th.Ink : th.InkMid);
              });
            }
          });
    } else {
      kit::Label(c, i18n::T("sidebar.noAgents"), 11.5f, th.InkDim);
    }
    if (d->state == "failed") errorLine(c, i18n::T(t.Launch ? "sidebar.runAgentFailed" : "sidebar.createFailed"));
  });
  // Dismissal closes the dialog unless a start is running.
  if (!open && d->state != "busy" && agent_ == d) agent_.reset();
}

// Opens the dialog at once and asks the daemon for a suggested branch and path in the background.
// The fields stay disabled until that answer fills seed, since both worktreeView and
// createWorktree require it.
void Sidebar::openWorktreeDialog(const GroupPtr& group, const std::string& host, const std::string& mux) {
  auto d = std::make_shared<worktreeDialog>();
  d->group = group;
  d->host = host;
  d->mux = mux;
  worktree_ = d;
  auto daemon = opts_.Client;
  if (!daemon) {
    // Clearing the state ends the loading text, but seed remains unset, so the dialog shows the
    // error and cannot be submitted.
    d->state.clear();
    d->err = i18n::T("sidebar.worktreeFailed");
    return;
  }
  tasks_->Start(
      [daemon, host, mux, id = group->ID](const base::Context& parent) {
        auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(15));
        auto r = daemon->PrepareWorktree(ctx, host, mux, id);
        cancel();
        return r;
      },
      [this, d](base::Result<hook::gatewayapi::WorktreePrepareResult> r) {
        // An answer for a dialog that was closed or replaced is dropped.
        if (worktree_ != d) return;
        d->state.clear();
        if (!r.ok()) {
          d->err = worktreeError(r.error());
          return;
        }
        // The seed is kept beside the editable branch and path because its Root and RepoName are
        // needed again to derive a new path whenever the branch is edited.
        d->seed = *r;
        d->branch = r->Branch;
        d->path = r->Path;
      });
}

void Sidebar::createWorktree() {
  auto d = worktree_;
  // Any state other than empty blocks the creation, so neither Enter nor the button can send a
  // second request while one is running or before the suggestion has loaded.
  if (!d || !d->seed || !d->state.empty()) return;
  // A branch of nothing but spaces counts as empty and is refused here without a request. The path
  // is trimmed too, but an empty one is passed on as it is.
  std::string branch = base::TrimAsciiSpace(d->branch);
  if (branch.empty()) {
    d->err = i18n::T("sidebar.worktreeBranchRequired");
    return;
  }
  auto daemon = opts_.Client;
  if (!daemon) return;
  d->state = "busy";
  d->err.clear();
  call(
      "",
      [daemon, host = d->host, mux = d->mux, id = d->group->ID, branch,
       path = base::TrimAsciiSpace(d->path)](const base::Context& ctx) {
        return daemon->CreateWorktree(ctx, host, mux, id, branch, path);
      },
      [this, d](base::Error err) {
        if (worktree_ != d) return;
        if (err) {
          d->err = worktreeError(err);
          // Back to the empty state, so the fields become editable again and the user can correct
          // the input and retry.
          d->state.clear();
          return;
        }
        worktree_.reset();
      });
}

void Sidebar::worktreeView(ui::Context& c) {
  auto d = worktree_;
  // Covers both waiting for the suggestion and a running creation, and also a failed preparation,
  // where the state is empty but seed is missing.
  bool disabled = !d->seed || !d->state.empty();
  bool open = true;
  std::string title = i18n::T("sidebar.newWorktreeTitle");
  dialogChrome(c, &open, 360, title, [&] {
    std::string detail = d->seed && !d->seed->RepoName.empty() ? d->seed->RepoName : d->group->Label;
    dialogTitle(c, title, detail, &icons::GitBranch);
    ui::Column(c).Gap(4).Children([&] {
      caption(c, i18n::T("sidebar.worktreeBranch"));
      std::string placeholder = d->state == "loading" ? i18n::T("sidebar.worktreeLoading") : "worktree/my-branch";
      ui::Element in = field(c, &d->branch, placeholder, false, disabled);
      // Focus is requested once, when the seed has enabled the field. Repeating it on each draw
      // would pull the focus back whenever the user moved to the path field.
      if (d->seed && !d->focused) {
        in.Focus();
        d->focused = true;
      }
      if (in.Changed()) {
        d->err.clear();
        // The path follows the branch until the user edits the path by hand; from then on
        // pathEdited keeps the typed path for as long as this dialog lives. This runs before the
        // path field is drawn, so the new path shows in the same draw.
        if (!d->pathEdited && d->seed)
          d->path = logic::WorktreeCheckoutPath(d->seed->Root, d->seed->RepoName, d->branch);
      }
      if (in.Submitted()) createWorktree();
    });
    ui::Column(c).Gap(4).Children([&] {
      std::string label = i18n::T("sidebar.worktreePath");
      caption(c, label);
      // No placeholder to show: the caption names the field for a reader.
      ui::Element in = field(c, &d->path, "", true, disabled).Label(label);
      if (in.Changed()) {
        d->pathEdited = true;
        d->err.clear();
      }
      if (in.Submitted()) createWorktree();
    });
    if (primaryButton(c, i18n::T("sidebar.worktreeCreate"), disabled, !d->state.empty())) createWorktree();
    errorLine(c, d->err);
  });
  // Dismissal closes the dialog unless a creation is running.
  if (!open && d->state != "busy" && worktree_ == d) worktree_.reset();
}

}  // namespace nadro::screens::sidebar
