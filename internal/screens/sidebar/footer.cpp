// The footer pill: the agents' usage bar with its popover, and the
// integrations and settings buttons.
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/tip.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

// The key for logos and brand colours, where "claude-code" is filed under "claude". Labels are
// looked up with the unmapped id, so this must not be applied before displayName.
std::string agentKey(const std::string& agent) { return agent == "claude-code" ? "claude" : agent; }

std::string displayName(const std::string& agent) {
  const auto& labels = logic::UsageAgentLabels();
  auto it = labels.find(agent);
  return it != labels.end() ? it->second : agent;
}

// Shorter names for the tooltips of the narrow bar; the cards in the popover use displayName
// instead.
std::string barName(const std::string& agent) {
  if (agent == "qwen") return "Qwen";
  if (agent == "claude-code") return "Claude";
  return displayName(agent);
}

// A usage figure as drawn: a figure that is not finite counts as 0.
double finite(double v) { return std::isfinite(v) ? v : 0; }

// The expected percentage of a window's pace, or -1 without one.
double expectedOf(const std::string& agent, const hook::gatewayapi::UsageWindow& w, base::Time now) {
  // -1 stands for no pace, which meterOf draws as one undivided bar and accountCard takes as no
  // pace text. A figure that is not finite is refused before it reaches ComputePace.
  if (!std::isfinite(w.UsedPercentage)) return -1;
  auto pace = logic::ComputePace(agent, w.Label, w.ResetsAt, now, w.UsedPercentage);
  return pace && std::isfinite(pace->ExpectedPercent) ? pace->ExpectedPercent : -1;
}

}  // namespace

// Splits the bar at the expected percentage, so that a fill reaching into the second segment shows
// use ahead of the pace. With 50 used and 40 expected, the segment 0 to 40 is 100% full and the
// segment 40 to 100 is (50 - 40) / 60, about 16.7% full. With 30 used, the first is 75% full and
// the second is empty. The warning depends on the use alone, from 80 up.
meterSpec meterOf(double used, double expected) {
  meterSpec m;
  used = std::clamp(finite(used), 0.0, 100.0);
  m.warn = used >= 80;
  auto segment = [&](double a, double b) {
    double fill = std::clamp((used - a) / (b - a) * 100, 0.0, 100.0);
    m.segments.push_back({a, b, fill});
  };
  // An expected value of exactly 0 or 100 would give a segment of no width and a division by zero
  // in its fill, so those cases take the single segment, as does -1.
  if (std::isfinite(expected) && expected > 0 && expected < 100) {
    segment(0, expected);
    segment(expected, 100);
  } else {
    segment(0, 100);
  }
  return m;
}

// Each unit is rounded down: 90 seconds read as 1 minute, and 86399 seconds as 23 hours. A time in
// the future, as from a clock that runs ahead, counts as just now, and an unset time gives an
// empty string.
std::string relativeTime(base::Time t, base::Time now) {
  if (t.IsZero()) return "";
  int64_t secs = (now.UnixMilli() - t.UnixMilli()) / 1000;
  if (now.UnixMilli() < t.UnixMilli()) secs = 0;
  auto n = [](int64_t v) { return i18n::Vars{{"count", i18n::Var(v)}}; };
  if (secs < 5) return i18n::T("usage.time.justNow");
  if (secs < 60) return i18n::T("usage.time.secondsAgo", n(secs));
  if (secs < 3600) return i18n::T("usage.time.minutesAgo", n(secs / 60));
  if (secs >= 86400) return i18n::T("usage.time.daysAgo", n(secs / 86400));
  return i18n::T("usage.time.hoursAgo", n(secs / 3600));
}

void Sidebar::meter(ui::Context& c, double used, double expected, float h) {
  const auto& t = theme::Of(c);
  meterSpec m = meterOf(used, expected);
  ui::Color fill = m.warn ? t.Warn : t.AccentDim;
  bool split = m.segments.size() > 1;
  ui::Row(c).Grow(1).MinWidth(0).Height(h + 4).Gap(2).AlignItems(ui::AlignCenter).Children([&] {
    for (size_t i = 0; i < m.segments.size(); ++i) {
      const auto& s = m.segments[i];
      ui::Color track = t.Ink.Alpha(split && i == 1 ? 0.03f : 0.10f);
      // With a basis of 0, the segments share the width in proportion to their spans: 40 and 60
      // for a split at 40. The fill is then a percentage of its own segment, not of the whole bar.
      // The part beyond the expected value gets a fainter track.
      ui::Row(c)
          .Grow(float(s.b - s.a))
          .Basis(0)
          .MinWidth(0)
          .Height(h)
          .Radius({h / 2})
          .Background(track)
          .Clip()
          .Children([&] {
            ui::Box(c).WidthPercent(float(s.fill)).Height(h).Radius({h / 2}).Background(fill);
          });
    }
  });
}

bool Sidebar::footerButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                           const icons::Icon& icon, bool dot) {
  const auto& t = theme::Of(c);
  ui::Element b = ui::Box(c).Size(28, 28).Shrink(0).Center().Role(ui::Role::RoleButton).Label(label);
  kit::TooltipKeys(c, b, label, keys);
  b.Children([&] {
    kit::Icon(c, icon, 15, b.Hovered() ? t.InkMid : t.InkDim);
    if (dot) ui::Box(c).Absolute().Top(4).Right(4).Size(6, 6).Radius({3}).Background(t.Accent);
  });
  return b.Clicked();
}

void Sidebar::footer(ui::Context& c, bool hostButton) {
  const auto& t = theme::Of(c);
  // Usage can be turned off by the screen's input or by the usage data itself; either one removes
  // the bar. The pill then holds only the buttons and moves to the end of the row instead of
  // spanning the width.
  bool off = in_.UsageOff || (in_.Usage && in_.Usage->Off);
  ui::Element row = ui::Row(c).Shrink(0).Gap(2).Padding({3}).Radius({12}).Background(t.BgCard).AlignItems(
      ui::AlignCenter);
  if (off)
    row.AlignSelf(ui::AlignEnd).Margin({0, 12, 12, 0});
  else
    row.Margin({0, 12, 12, 12});
  auto bindings = st_.Shortcuts->Bindings();
  std::vector<std::string> settingsKeys;
  // Without bindings, or without one for "settings", the keys stay empty and the tooltip has just
  // the label.
  if (bindings)
    if (auto it = bindings->find(std::string_view("settings")); it != bindings->end())
      settingsKeys = logic::FormatChord(it->second);
  row.Children([&] {
    if (!off) usageBar(c);
    // The button is drawn as part of the condition, so its place in the test matters: with
    // OnOpenHost tested first, a missing handler would hide the button. The same holds for the
    // settings button below.
    if (hostButton && footerButton(c, i18n::T("settings.sectionIntegrations"), {}, icons::Plug, in_.HostDot) &&
        opts_.OnOpenHost)
      opts_.OnOpenHost();
    if (footerButton(c, i18n::T("common.settings"), settingsKeys, icons::Gear, hostButton && in_.AppDot) &&
        opts_.OnOpenSettings)
      opts_.OnOpenSettings();
  });
}

void Sidebar::usageBar(ui::Context& c) {
  const auto& t = theme::Of(c);
  base::Time now = base::Time::FromSystem(now_);
  std::vector<logic::UsageAccount> all;
  if (in_.Usage && in_.Usage->Accounts) all = *in_.Usage->Accounts;
  // The bar shows only the accounts selected here, while the popover receives the full list.
  std::vector<logic::UsageAccount> shown = logic::SelectBarAccounts(all, 2);
  ui::Element bar = ui::Row(c)
                        .Height(28)
                        .Grow(1)
                        .Shrink(1)
                        .MinWidth(0)
                        .Gap(12)
                        .PaddingX(8)
                        .Radius({9})
                        .AlignItems(ui::AlignCenter)
                        .Role(ui::Role::RoleButton)
                        .Label(i18n::T("usage.open"));
  if (!opts_.Version.empty()) kit::TooltipKeys(c, bar, "Nadro Desk " + opts_.Version, {});
  if (bar.Hovered() || usage_) bar.Background(t.Ink.Alpha(0.06f));
  bar.Children([&] {
    if (shown.empty()) {
      kit::Label(c, i18n::T("usage.none"), 11, t.InkDim);
      return;
    }
    for (const auto& a : shown) {
      double used = finite(logic::AccountMaxPercent(a));
      double expected = -1;
      if (a.Windows)
        for (const auto& w : *a.Windows)
          if (finite(w.UsedPercentage) == used) {
            expected = expectedOf(a.Agent, w, now);
            break;
          }
      ui::Element r = ui::Row(c).Key(ui::Key::Of(a.AccountID)).Grow(1).Basis(0).MinWidth(0).Gap(6).AlignItems(
          ui::AlignCenter);
      kit::TooltipKeys(c, r, barName(a.Agent) + " " + std::to_string(int64_t(std::llround(used))) + "%", {});
      r.Children([&] {
        if (auto logo = icons::AgentLogo(agentKey(a.Agent))) kit::Icon(c, logo, 13, t.AgentColor(agentKey(a.Agent)));
        meter(c, used, expected, 4);
      });
    }
  });
  // The same flag is handed to PopoverBase, so the bar and the popover share one open state, which
  // also keeps the bar highlighted while the popover is open.
  if (bar.Clicked()) usage_ = !usage_;
  ui::PopoverBase(c, bar, &usage_, [&](ui::Element panel) {
    panel.Attach(ui::AnchorTopLeft, ui::AnchorBottomLeft)
        .Margin({0, 0, 10, -6})
        .Width(320)
        .MaxHeightPercent(70)
        .Radius({12})
        .Background(t.BgCard)
        .Border(1, t.Ink.Alpha(0.05f))
        .Shadow(0, 25, 50, -12, ui::Color(0, 0, 0, 64));
    panel.Children([&] { usagePopover(c, all); });
  });
}

void Sidebar::usagePopover(ui::Context& c, const std::vector<logic::UsageAccount>& accounts) {
  const auto& t = theme::Of(c);
  ui::Text(c, i18n::T("usage.title"))
      .FontSize(theme::FS(13))
      .FontWeight(500)
      .TextColor(t.Ink)
      .Padding({14, 16, 4, 16});
  if (accounts.empty()) {
    ui::Text(c, i18n::T("usage.emptyBody"))
        .FontSize(theme::FS(11.5f))
        .LineHeight(1.625f)
        .TextColor(t.InkDim)
        .Padding({4, 16, 16, 16});
    return;
  }
  ui::Scroll(c).Padding({8}).Children([&] {
    ui::Column(c).Gap(8).Children([&] {
      for (const auto& a : accounts) accountCard(c, a);
    });
  });
}

void Sidebar::accountCard(ui::Context& c, const logic::UsageAccount& a) {
  const auto& t = theme::Of(c);
  base::Time now = base::Time::FromSystem(now_);
  std::string key = agentKey(a.Agent);
  ui::Color brand = t.AgentColor(key);
  ui::Column(c)
      .Key(ui::Key::Of(a.AccountID))
      .Radius({8})
      .Background(t.Ink.Alpha(0.035f))
      .Padding({10, 12, 10, 12})
      .Children([&] {
        ui::Row(c).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
          ui::Box(c).Size(32, 32).Radius({8}).Background(brand.Alpha(0.12f)).Center().Children([&] {
            if (auto logo = icons::AgentLogo(key)) kit::Icon(c, logo, 17, brand);
          });
          ui::Column(c).Grow(1).MinWidth(0).Children([&] {
            kit::Label(c, a.AccountLabel, 12.5f, t.Ink).FontWeight(500);
            kit::Label(c, displayName(a.Agent) + " · " + a.HostName, 10.5f, t.InkDim);
          });
          kit::Label(c, relativeTime(a.CapturedAt, now), 10, t.InkDim).Shrink(0);
        });
        // Declared outside the column because the rows add to it while they are drawn and the
        // summary line below reads it. This relies on Children running its function before it
        // returns.
        std::vector<std::string> paces;
        ui::Column(c).Gap(4).Margin({8, 0, 0, 0}).Children([&] {
          if (!a.Windows) return;
          for (const auto& w : *a.Windows) {
            double used = finite(w.UsedPercentage);
            double expected = expectedOf(a.Agent, w, now);
            if (expected >= 0) {
              // The pace is computed a second time for its Status, which expectedOf does not
              // return. The inputs are the same: expected is at least 0 only for a finite figure,
              // and finite leaves such a figure unchanged.
              auto pace = logic::ComputePace(a.Agent, w.Label, w.ResetsAt, now, used);
              if (pace)
                paces.push_back(i18n::T("usage.pace." + pace->Status, i18n::Vars{{"labels", i18n::Var(w.Label)}}));
            }
            ui::Row(c).Key(ui::Key::Of(w.Label)).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
              kit::Mono(c, w.Label, 10, t.InkDim).Width(32).TextAlign(ui::AlignEnd);
              meter(c, used, expected, 5);
              // The figure is not limited to 100, so 130 reads as 130% beside a full meter. The
              // clamp to 1e15 keeps the rounded value within the range of a 64-bit integer.
              kit::Mono(c, std::to_string(int64_t(std::llround(std::clamp(used, -1e15, 1e15)))) + "%", 10.5f, t.Ink)
                  .Width(32)
                  .TextAlign(ui::AlignEnd);
              // The column keeps its width when there is no reset time, so the meters of all
              // windows in the card line up.
              std::string reset = w.ResetsAt && !w.ResetsAt->IsZero() ? logic::FormatResetsIn(*w.ResetsAt, now) : "";
              kit::Label(c, reset, 10, t.InkDim).Width(48).TextAlign(ui::AlignEnd);
            });
          }
        });
        if (!paces.empty()) {
          std::string text;
          for (size_t i = 0; i < paces.size(); ++i) text += (i ? " · " : "") + paces[i];
          ui::Text(c, text).FontSize(theme::FS(10.5f)).TextColor(t.InkMid).Margin({8, 0, 0, 0});
        }
      });
}

}  // namespace nadro::screens::sidebar
