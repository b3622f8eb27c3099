// The agent dialog: starts an agent CLI in a new tab or pane of a space, or
// inside an existing terminal.
#include <algorithm>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/row_glyphs.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

std::string agentLabel(const std::string& id) {
  const auto& labels = logic::UsageAgentLabels();
  auto it = labels.find(id);
  return it != labels.end() ? it->second : id;
}

}  // namespace

std::vector<std::string> agentDialog::installed() const {
  std::vector<logic::IntegrationRow> sorted = logic::SortIntegrations(rows);
  std::vector<std::string> targets;
  for (const auto& r : sorted)
    if (r.Status != "not_found") targets.push_back(r.Target);
  std::function<std::string(const std::string&)> key = [](const std::string& t) { return t; };
  return logic::SortByAgentUsage(targets, key, usage.Counts);
}

std::string agentDialog::defaultAgent() const {
  auto list = installed();
  if (std::find(list.begin(), list.end(), usage.Last) != list.end()) return usage.Last;
  return list.empty() ? "" : list.front();
}

void Sidebar::openAgentDialog(const menuTarget& target, const std::string& host, const std::string& mux,
                              const std::string& kind) {
  auto d = std::make_shared<agentDialog>();
  d->target = target;
  d->host = host;
  d->mux = mux;
  d->kind = kind;
  d->usage = logic::LoadAgentUsage(*kv_);
  agent_ = d;
  auto daemon = opts_.Client;
  if (!daemon || !tasks_) {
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
      [this, alive = std::weak_ptr<int>(alive_), d](base::Result<std::vector<logic::IntegrationRow>> r) {
        if (alive.expired()) return;
        update([this, alive, d, r = std::move(r)] {
          // An answer for a dialog that was closed or replaced is dropped.
          if (alive.expired() || agent_ != d) return;
          d->loaded = true;
          if (!r.ok()) return;
          d->rows.insert(d->rows.end(), r->begin(), r->end());
          if (d->agent.empty()) d->agent = d->defaultAgent();
        });
      });
}

void Sidebar::startAgent() {
  auto d = agent_;
  if (!d || d->agent.empty() || d->state == "busy") return;
  auto daemon = opts_.Client;
  const menuTarget& t = d->target;
  const WorkspaceChild* tab = t.Child ? &*t.Child : nullptr;
  const WorkspacePane* pane = t.Pane ? &*t.Pane : nullptr;
  d->state = "busy";
  std::string agent = d->agent;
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
  body->Cwd = groupCwd(*t.Group);
  if (tab && !tab->Cwd.empty()) body->Cwd = tab->Cwd;
  if (pane && !pane->Cwd.empty()) body->Cwd = pane->Cwd;
  body->Agent = agent;
  std::string name = base::TrimAsciiSpace(d->name);
  body->Label = name;
  std::set<std::string> tabs;
  if (t.Group->Children)
    for (const auto& c : *t.Group->Children) tabs.insert(c.ID);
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
        if (!name.empty() && !hasTab) pendingCreated_.push_back({d->host, d->mux, d->target.Group->ID, tabs, name});
        agent_.reset();
        arm();
      });
}

void Sidebar::dialogs(ui::Context& c) {
  if (!agent_) return;
  auto d = agent_;
  const auto& th = theme::Of(c);
  const menuTarget& t = d->target;
  bool busy = d->state == "busy";
  bool open = true;
  kit::Frame f = kit::FrameOf(c);
  ui::DialogBase(c, &open, [&](ui::Element backdrop, ui::Element panel) {
    backdrop.Material(std::make_shared<kit::Frosted>(2, ui::Color(0, 0, 0, 140)))
        .AlignItems(ui::AlignCenter)
        .Justify(ui::AlignStart)
        .PaddingY(c.Size().second * 0.26f);
    panel.Column()
        .Width(std::min(280.0f, c.Size().first * 0.92f))
        .Gap(10)
        .Padding({14})
        .Radius({12})
        .Background(th.BgCard)
        .Border(1, th.Line)
        .Shadow(0, 25, 50, -12, ui::Color(0, 0, 0, 64))
        .Role(ui::Role::RoleDialog)
        .Label(i18n::T(t.Launch ? "sidebar.runAgentTitle" : "sidebar.newAgentTitle"));
    panel.Children([&] {
      std::string detail = t.Group->Label + (t.Child ? " / " + t.Child->Label : "");
      ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
        ui::Text(c, i18n::T(t.Launch ? "sidebar.runAgentTitle" : "sidebar.newAgentTitle"))
            .FontSize(theme::FS(12.5f))
            .FontWeight(500)
            .TextColor(th.Ink)
            .Shrink(0);
        if (!detail.empty()) kit::Label(c, detail, 12.5f, th.InkDim).Shrink(1);
      });
      if (!t.Launch) {
        std::string placeholder = i18n::T("sidebar.agentName");
        ui::Box(c).Padding({6, 8, 6, 8}).Radius({6}).Background(th.BgDeep).Border(1, th.Line).Children([&] {
          ui::Element in = ui::TextInputBase(c, &d->name)
                               .FontSize(theme::FS(12))
                               .TextColor(th.Ink)
                               .SingleLine()
                               .Disabled(busy)
                               .Label(placeholder)
                               .AutoFocus();
          if (in.Submitted()) startAgent();
          if (d->name.empty())
            ui::Text(c, placeholder)
                .Absolute()
                .Left(8)
                .Top(6)
                .FontSize(theme::FS(12))
                .TextColor(th.InkFaint)
                .SingleLine()
                .PassThrough();
        });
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
      if (d->state == "failed")
        ui::Text(c, i18n::T(t.Launch ? "sidebar.runAgentFailed" : "sidebar.createFailed"))
            .FontSize(theme::FS(10.5f))
            .TextColor(th.Danger);
    });
  });
  // Dismissal closes the dialog unless a start is running.
  if (!open && d->state != "busy" && agent_ == d) agent_.reset();
}

}  // namespace nadro::screens::sidebar
