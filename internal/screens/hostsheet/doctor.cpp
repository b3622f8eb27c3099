// The doctor section under the integrations: which features work on the
// active host, with the daemon's checks on request.
#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/row_glyphs.h"
#include "internal/logic/version.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/hostsheet/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;

namespace {

// How one status is drawn. textKey is a translation key, not display text, so callers pass it
// through T() first.
struct statusLook {
  std::shared_ptr<const ui::SVG> icon;
  ui::Color color;
  std::string textKey;
};

// Maps a report's status word to its look. A word outside the four tested here falls through to
// the info look, so a status this code does not know still gets an icon, a color and a label.
statusLook lookOf(const theme::Theme& t, std::string_view status) {
  if (status == "ok") return {icons::Tick, t.AccentDim, "doctor.status.ok"};
  if (status == "warn") return {icons::AlertTriangle, t.Warn, "doctor.status.warn"};
  if (status == "fail") return {icons::Cross, t.Danger, "doctor.status.fail"};
  if (status == "off") return {icons::Minus, t.InkFaint, "doctor.status.off"};
  return {icons::InfoCircle, t.InkFaint, "doctor.status.info"};
}

// Works on code points rather than bytes, so a translated heading with multi-byte letters
// survives: "é" is two bytes in UTF-8 and has to be converted as one unit.
std::string upper(std::string_view s) {
  std::string out;
  for (char32_t r : base::utf::Runes(s)) base::utf::AppendRune(out, base::ToUpper(r));
  return out;
}

// Strings that come from the report or the daemon go through here before they become text on
// screen; translated strings do not need it.
std::string plain(std::string_view s) { return connect::plainText(s, false); }

// Looks the id up in the known integrations. An id with no label there is shown as itself, in
// plain form, so the badge never lacks a caption.
std::string agentName(const std::string& id) {
  for (const auto& [aid, name] : logic::IntegrationLabels())
    if (aid == id) return name;
  return plain(id);
}

// The stroke is 2 from size 24 up and 1.5 below that, so the size of 13 used in this section gives
// 1.5.
void spinner(ui::Context& c, bool active, float size, ui::Color color) {
  if (active)
    kit::LoaderStroke(c, size, size >= 24 ? 2 : 1.5f, color);
  else
    kit::Icon(c, icons::RefreshArrows, size, color);
}

void agentBadges(ui::Context& c, const std::vector<std::string>& agents, bool dimmed) {
  const auto& t = theme::Of(c);
  ui::Element row = ui::Row(c).Wrap().GapX(10).GapY(4).AlignItems(ui::AlignCenter);
  // Opacity on the row fades badges and names together, which sets the not-ready agents apart from
  // the ready ones.
  if (dimmed) row.Opacity(0.5f);
  row.Children([&] {
    for (const auto& a : agents)
      ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
        kit::AgentBadge(c, a);
        ui::Text(c, agentName(a)).FontSize(FS(10.5f)).SingleLine().TextColor(t.InkDim);
      });
  });
}

void featureRow(ui::Context& c, const logic::DoctorFeature& f) {
  const auto& t = theme::Of(c);
  // Decides whether the feature's ID may be used to build translation keys. For other IDs the
  // daemon's own name and detail are shown.
  bool translated = TranslatedFeature(f.ID);
  std::string name = translated ? T("doctor.feature." + f.ID) : plain(f.Name);
  std::string desc;
  // A description appears only when both agent lists are empty; otherwise the badges tell the
  // story. The translated text replaces the detail only if the detail equals the feature's general
  // description. A detail that says something specific about this host is shown as sent.
  if (f.ReadyAgents.empty() && f.NotReadyAgents.empty())
    desc = translated && f.Detail == f.About ? T("doctor.about." + f.ID) : plain(f.Detail);
  statusLook look = lookOf(t, f.Status);
  ui::Row(c).Gap(10).Padding({8, 0}).AlignItems(ui::AlignStart).Children([&] {
    ui::Box(c).Margin({3, 0, 0, 0}).Children([&] { kit::Icon(c, look.icon, 13, look.color); });
    ui::Column(c).Gap(4).Grow(1).MinWidth(0).Children([&] {
      ui::Row(c).Gap(8).Children([&] {
        ui::Text(c, name).FontSize(FS(12)).TextColor(t.Ink).Grow(1);
        // A working feature shows just its icon; the status word is kept for the other states.
        if (f.Status != "ok") ui::Text(c, T(look.textKey)).FontSize(FS(11)).TextColor(look.color).Shrink(0);
      });
      if (!desc.empty()) ui::Text(c, desc).FontSize(FS(11)).TextColor(t.InkDim);
      if (!f.ReadyAgents.empty()) agentBadges(c, f.ReadyAgents, false);
      if (!f.NotReadyAgents.empty())
        ui::Row(c).Wrap().GapX(8).GapY(4).AlignItems(ui::AlignCenter).Children([&] {
          ui::Text(c, T("doctor.notReadyFor")).FontSize(FS(10.5f)).TextColor(t.InkDim);
          agentBadges(c, f.NotReadyAgents, true);
        });
    });
  });
}

}  // namespace

// Splits the checks into runs of neighbors with the same group, keeping their order. Groups A, A,
// B, A give three runs, not two, because a group that returns later starts a new run. No run is
// ever empty, so callers may use front().
std::vector<std::vector<logic::DoctorCheck>> CheckRuns(const std::vector<logic::DoctorCheck>& checks) {
  std::vector<std::vector<logic::DoctorCheck>> runs;
  for (const auto& ch : checks) {
    // The empty test must come first, since back() on an empty vector is undefined.
    if (runs.empty() || runs.back().front().Group != ch.Group) runs.emplace_back();
    runs.back().push_back(ch);
  }
  return runs;
}

void Sheet::recheck() {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) {
    // Without a client no request can be made, so the wait counts as settled at once. This stands
    // before the guard below, so a set checking flag is also cleared here.
    checking_ = false;
    refreshSettled_ = true;
    return;
  }
  // One refresh at a time: showing the tab again while one runs opens no
  // second event socket.
  if (checking_) return;
  // Set before the work is handed to async, so a second call meets the guard above.
  checking_ = true;
  auto timeout = d_.DoctorTimeout;
  // The work uses only its captured copies: cl keeps the client alive for the whole request.
  // Changes to the sheet's fields are left to the returned function.
  async([this, cl, timeout](const base::Context& ctx) -> std::function<void()> {
    bool got = cl->RequestDoctorRefresh(ctx, timeout);
    return [this, got] {
      checking_ = false;
      // Only failure is recorded here. The report itself is not delivered by this call; doctor()
      // reads it from the view.
      if (!got) refreshSettled_ = true;
    };
  });
}

// Returns true in the pass where a click started a recheck.
bool Sheet::refreshButton(ui::Context& c) {
  const auto& t = theme::Of(c);
  std::string label = T("doctor.refresh");
  ui::Element b = ui::ButtonBase(c)
                      .Size(28, 28)
                      .Radius({6})
                      .Center()
                      .Label(label)
                      .Tooltip(label)
                      .Disabled(checking_)
                      .FocusRing(false);
  bool hot = !checking_ && b.Hovered();
  if (checking_) b.Opacity(0.5f);
  if (hot) b.Background(t.Ink.Alpha(0.05f));
  b.Children([&] { spinner(c, checking_, 13, hot ? t.Ink : t.InkDim); });
  if (!checking_ && b.Clicked()) {
    recheck();
    return true;
  }
  return false;
}

void Sheet::doctorSection(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Column(c).Gap(12).Padding({16, 0, 0, 0}).BorderWidth({1, 0, 0, 0}).BorderColor(t.LineSoft).Children([&] {
    ui::Text(c, upper(T("doctor.tab")))
        .FontSize(FS(10.5f))
        .FontWeight(theme::FW(500))
        .LetterSpacing(0.26f)
        .TextColor(t.InkDim);
    doctor(c);
  });
}

void Sheet::doctor(ui::Context& c) {
  const auto& t = theme::Of(c);
  live::View v = view();
  // Holding the shared pointer keeps this report alive until drawing ends.
  std::shared_ptr<const logic::DoctorReport> report = v.Doctor;
  if (!report) {
    std::string daemonVersion = feed().Current;
    // A running check outranks the other reasons. Otherwise the reason depends on the connection,
    // the daemon's version and whether a refresh has settled.
    std::string reason = checking_ ? "checking"
                                   : logic::DoctorEmptyReasonOf(v.Health == live::SocketHealth::Offline,
                                                                daemonVersion, refreshSettled_,
                                                                [](std::string_view a, std::string_view b) {
                                                                  return logic::IsVersionBehind(a, b);
                                                                });
    ui::Row(c).Gap(10).AlignItems(ui::AlignStart).Children([&] {
      ui::Box(c).Margin({3, 0, 0, 0}).Children([&] {
        if (reason == "checking")
          spinner(c, true, 13, t.InkDim);
        else
          kit::Icon(c, icons::AlertTriangle, 13, t.Warn);
      });
      ui::Column(c).Gap(4).Grow(1).MinWidth(0).Children([&] {
        // The reason becomes part of the key: "outdated" reads doctor.empty.outdated.title. Each
        // reason therefore needs a title string.
        std::string title = reason == "checking" ? T("doctor.checking") : T("doctor.empty." + reason + ".title");
        ui::Text(c, title).FontSize(FS(12)).FontWeight(theme::FW(400)).TextColor(t.Ink);
        if (reason == "outdated")
          ui::Text(c, T("doctor.empty.outdated.body",
                        {{"version", daemonVersion.empty() ? std::string("?") : plain(daemonVersion)}}))
              .FontSize(FS(11))
              .TextColor(t.InkDim);
      });
      // While checking, the row already has its spinner on the left, so the button is left out.
      if (reason != "checking") refreshButton(c);
    });
    return;
  }
  int problems = 0;
  bool failed = false;
  for (const auto& f : report->Features) {
    if (f.Status == "fail") failed = true;
    // Failures and warnings both count. One fail, two warn and one off give 3 problems, and the
    // single failure is enough for the fail look. The individual checks do not enter this count.
    if (f.Status == "fail" || f.Status == "warn") problems++;
  }
  statusLook overall = lookOf(t, failed ? "fail" : problems ? "warn" : "ok");
  std::string idLine = "nadro-hook " + plain(report->Version);
  // The host name is optional, so its presence is tested before its content is read.
  if (report->Hostname && !report->Hostname->empty()) idLine += " · " + plain(*report->Hostname);
  ui::Column(c).Gap(16).Children([&] {
    ui::Row(c).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      kit::Icon(c, overall.icon, 13, overall.color);
      ui::Column(c).Grow(1).MinWidth(0).Children([&] {
        ui::Text(c, problems ? T("doctor.problems", {{"count", problems}}) : T("doctor.allGood"))
            .FontSize(FS(12))
            .FontWeight(theme::FW(400))
            .TextColor(t.Ink);
        kit::Mono(c, idLine, 10.5f, t.InkDim);
      });
      refreshButton(c);
    });
    ui::Column(c).Children([&] {
      ui::Text(c, upper(T("doctor.sectionFeatures")))
          .FontSize(FS(10.5f))
          .FontWeight(theme::FW(500))
          .LetterSpacing(0.26f)
          .TextColor(t.InkDim)
          .Padding({0, 0, 6, 0});
      ui::Column(c).Children([&] {
        // The index decides the divider: each feature but the first has a line above it, so three
        // features get two lines.
        for (size_t i = 0; i < report->Features.size(); i++)
          ui::Column(c).BorderWidth({i ? 1.f : 0.f, 0, 0, 0}).BorderColor(t.LineSoft).Children([&] {
            featureRow(c, report->Features[i]);
          });
      });
    });
    if (!report->Checks.empty()) checksList(c, *report);
  });
}

void Sheet::checksList(ui::Context& c, const logic::DoctorReport& report) {
  const auto& t = theme::Of(c);
  ui::Column(c).Gap(8).Children([&] {
    // The count is of single checks, not of the groups they are shown in.
    std::string label = showChecks_ ? T("doctor.hideChecks")
                                    : T("doctor.showChecks", {{"count", int(report.Checks.size())}});
    ui::Element b = ui::ButtonBase(c).AlignSelf(ui::AlignStart).Gap(4).Label(label).FocusRing(false);
    ui::Color ink = b.Hovered() ? t.Ink : t.InkDim;
    b.Children([&] {
      kit::Icon(c, showChecks_ ? icons::ChevronDown : icons::ChevronRight, 12, ink);
      ui::Text(c, label).FontSize(FS(11.5f)).TextColor(ink);
    });
    if (b.Clicked()) showChecks_ = !showChecks_;
    // While the list is hidden, the checks are neither grouped nor drawn.
    if (!showChecks_) return;
    for (const auto& run : CheckRuns(report.Checks))
      ui::Column(c).Gap(4).Role(ui::RoleGroup).Label(plain(run.front().Group)).Children([&] {
        ui::Text(c, plain(run.front().Group)).FontSize(FS(10.5f)).FontWeight(theme::FW(500)).TextColor(t.InkDim);
        ui::Column(c).Gap(4).Padding({6, 10}).Radius({6}).Border(1, t.LineSoft).Children([&] {
          for (const auto& ch : run) {
            statusLook look = lookOf(t, ch.Status);
            ui::Row(c).Gap(8).AlignItems(ui::AlignStart).Children([&] {
              ui::Box(c).Margin({3, 0, 0, 0}).Children([&] { kit::Icon(c, look.icon, 11, look.color); });
              // Spans of plain text: the subject and the detail are never markup.
              ui::Span subject;
              subject.Text = plain(ch.Subject);
              subject.Color = t.Ink;
              // The subject sets its color together with this flag; the detail span sets neither.
              subject.colorSet = true;
              ui::Span detail;
              // The leading space is what separates the detail from the subject, as the two spans
              // form one line of text.
              detail.Text = " " + plain(ch.Detail);
              ui::RichText(c, {subject, detail}).FontSize(FS(11)).TextColor(t.InkDim).MinWidth(0).Shrink(1);
            });
          }
        });
      });
  });
}

}  // namespace nadro::screens::hostsheet
