/*
 * Asks a host's daemon for its version in the background and advises an update, through a dialog,
 * when that version is behind the recommended one. Check starts the request, decide filters the
 * answer, Show fills the dialog's state and View draws it on each pass. A non-empty version_ is
 * what makes the dialog open, so closing means clearing it. The set of prompted hosts is shared by
 * the whole process behind a mutex, while the rest of the state belongs to one Outdated.
 */
#include "internal/screens/hostsheet/outdated.h"

#include <chrono>
#include <mutex>
#include <set>

#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/logic/doctor.h"
#include "internal/logic/version.h"
#include "internal/screens/connect/connect.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/uipost.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;
using namespace std::chrono_literals;

namespace {

constexpr auto kCopiedFor = 1600ms;
constexpr auto kVersionTimeout = 10s;

// The hosts the dialog was raised for in this run.
std::mutex promptedMu;
// Hands out the set itself, so a caller must hold promptedMu for as long as it uses the reference.
std::set<std::string>& prompted() {
  static std::set<std::string> hosts;
  return hosts;
}

// Builds the "cmd" parts of the translated texts; i18n::Trans calls it with the text of each such
// part.
ui::Element code(ui::Context& c, const std::string& text) {
  const auto& t = theme::Of(c);
  return ui::Text(c, text).Font("JetBrains Mono").TextColor(t.AccentDim).Background(t.BgTerm);
}

}  // namespace

bool Prompted(const std::string& host) {
  std::lock_guard lock(promptedMu);
  return prompted().count(host) != 0;
}

void resetPrompted() {
  std::lock_guard lock(promptedMu);
  prompted().clear();
}

Outdated::Outdated(OutdatedDeps d) : d_(std::move(d)) {
  if (!d_.Update) d_.Update = ruvo::PostUpdate();
  // Runner is dereferenced without a test, so it must be set before construction.
  runner_ = d_.Runner->Scope();
}

// Check's completion captures a raw this, so the scope is let go while the fields that completion
// writes still exist.
Outdated::~Outdated() { runner_.reset(); }

// Does not mark the host itself: only decide does, once a dialog is really due. A host that was
// unreachable or up to date is therefore asked again on the next call.
void Outdated::Check(const std::string& host) {
  if (Prompted(host)) return;
  // Calling an empty std::function throws, hence the test before the call.
  std::shared_ptr<HostClient> client = d_.Client ? d_.Client(host) : nullptr;
  if (!client) return;
  // The work holds its own shared_ptr to the client, which keeps the client alive until the
  // request ends, and it touches no member of this object.
  runner_->Start(
      [client](const base::Context& ctx) {
        auto [tctx, cancel] = base::WithTimeout(ctx, kVersionTimeout);
        VersionCheck v = client->CheckHostVersion(tctx);
        cancel();
        return v;
      },
      [this, host](VersionCheck v) { decide(host, v); });
}

// An "outdated" state ends here too, not just "unreachable". With state "ok", 0.4.37 goes on to
// the dialog, while 0.4.38, 0.5.0 and "dev" return.
void Outdated::decide(const std::string& host, const VersionCheck& v) {
  if (v.State != "ok" || !logic::IsVersionBehind(v.Version, kRecommendedHook)) return;
  if (d_.Storage && logic::IsHookNagDismissed(host, v.Version, *d_.Storage, kRecommendedHook)) return;
  {
    // The lock covers just the insertion; Show needs no lock because it changes only this object.
    std::lock_guard lock(promptedMu);
    prompted().insert(host);
  }
  Show(host, v.Version);
}

// May be called while a dialog is open: the new host and version replace the old ones, and a tick
// set for the old host is dropped unsaved. An empty version leaves the dialog closed.
void Outdated::Show(const std::string& host, const std::string& version) {
  host_ = host;
  version_ = version;
  remember_ = false;
  copied_ = false;
  focus_ = true;
}

void Outdated::finish() {
  // Must come before version_ is cleared, since the dismissal is stored under host and version.
  if (remember_ && d_.Storage) logic::DismissHookNag(host_, version_, *d_.Storage, kRecommendedHook);
  version_.clear();
}

void Outdated::View(ui::Context& c) {
  if (version_.empty()) return;
  const auto& t = theme::Of(c);
  // The empty host name stands for this machine and selects the local wording.
  bool remote = !host_.empty();
  // The daemon's version and the host name come from outside: plain text.
  std::string version = connect::plainText(version_, false);
  std::string host = connect::plainText(host_, false);
  i18n::Vars vars{{"host", host}, {"version", version}, {"min", std::string(kRecommendedHook)}};
  bool open = true;
  // Clicks are only noted while the panel is built and acted on afterwards, so host_ and version_
  // stay unchanged during the whole pass.
  enum { none, cont, other } action = none;
  kit::CenteredDialog(
      c, &open,
      [&](ui::Element panel) {
        panel.Padding({24}).Shadow(0, 20, 40, -20, ui::Color{0, 0, 0, 128});
        ui::Row(c).Gap(8).Margin({0, 0, 8, 0}).AlignItems(ui::AlignCenter).Children([&] {
          kit::Dot(c, 8, t.Warn);
          ui::Text(c, T(remote ? "hookOutdated.titleRemote" : "hookOutdated.titleLocal", vars))
              .FontSize(FS(15))
              .FontWeight(theme::FW(500))
              .TextColor(t.Warn)
              .Role(ui::RoleHeading);
        });
        i18n::Trans(c, remote ? "hookOutdated.bodyRemote" : "hookOutdated.bodyLocal", &vars,
                    {{"b", [&](ui::Context& c, const std::string& s) {
                        return ui::Text(c, s).FontWeight(theme::FW(400)).TextColor(t.Ink);
                      }}})
            .FontSize(FS(12.5f))
            .LineHeight(1.625f)
            .TextColor(t.InkMid)
            .Margin({0, 0, 16, 0});
        std::string_view how = remote ? "hookOutdated.howRemote"
                                      : (d_.Desktop ? "hookOutdated.howDesktop" : "hookOutdated.howLocal");
        i18n::Trans(c, how, &vars, {{"cmd", code}}).FontSize(11).TextColor(t.InkDim).Margin({0, 0, 6, 0});

        // The comparison is strict: 1599 ms after the click the button still reads as copied, at
        // 1600 ms it shows the command again.
        bool copied = copied_ && c.Now() - copiedAt_ < kCopiedFor;
        // Requests another pass for when the label expires; 600 ms after the click that is 1000 ms
        // ahead. Without it the label would stay until something else caused a redraw.
        if (copied) c.After(kCopiedFor - (c.Now() - copiedAt_));
        std::string copyText = copied ? T("hookOutdated.copied") : std::string(kHookUpdateCommand);
        ui::Element b = ui::ButtonBase(c)
                            .Justify(ui::AlignStart)
                            .Padding({8, 12})
                            .Radius({8})
                            .Background(t.BgTerm)
                            .Margin({0, 0, 6, 0})
                            .Label(copyText)
                            .FocusRing(false);
        b.Border(1, b.Hovered() ? t.Line : t.LineSoft);
        b.Children([&] {
          ui::Text(c, copyText).Font("JetBrains Mono").FontSize(FS(11.5f)).TextColor(t.AccentDim);
        });
        if (b.Clicked()) {
          if (d_.Copy)
            d_.Copy(std::string(kHookUpdateCommand));
          else
            c.WriteClipboard(std::string(kHookUpdateCommand));
          copiedAt_ = c.Now();
          copied_ = true;
          // copied was worked out before this click was seen, so the request above was not made in
          // this pass and is made here.
          c.After(kCopiedFor);
        }
        i18n::Trans(c, "hookOutdated.brew", &vars, {{"cmd", code}})
            .FontSize(10.5f)
            .TextColor(t.InkDim)
            .Margin({0, 0, 20, 0});

        // The buttons and the switch wrap: with "Choose another machine" the
        // switch does not fit beside them in the panel.
        ui::Row(c).Wrap().GapX(10).GapY(10).AlignItems(ui::AlignCenter).Children([&] {
          std::string contLabel = T("hookOutdated.continue");
          ui::Element cb =
              ui::ButtonBase(c).Padding({8, 16}).Radius({10}).Border(1, t.Accent.Alpha(0.4f)).Label(contLabel).FocusRing(
                  false);
          // Focus is taken once per Show; repeating it on each pass would pull the focus back from
          // the other controls.
          if (focus_) {
            cb.AutoFocus();
            focus_ = false;
          }
          if (cb.Hovered()) cb.Background(t.Accent.Alpha(0.1f));
          cb.Children([&] {
            ui::Text(c, contLabel).FontSize(FS(12.5f)).FontWeight(theme::FW(500)).TextColor(t.Accent);
          });
          if (cb.Clicked()) action = cont;
          if (remote && d_.SwitchMachine) {
            std::string label = T("hookOutdated.switchMachine");
            ui::Element sb = ui::ButtonBase(c).Padding({8, 16}).Radius({10}).Label(label).FocusRing(false);
            bool hovered = sb.Hovered();
            sb.Border(1, hovered ? t.LineFrame : t.Line);
            sb.Children([&] { ui::Text(c, label).FontSize(FS(12.5f)).TextColor(hovered ? t.Ink : t.InkMid); });
            if (sb.Clicked()) action = other;
          }
          // Takes up the spare width of the row, which pushes the switch to its far end.
          ui::Box(c).Grow(1);
          std::string dont = T("hookOutdated.dontAsk", {{"version", version}});
          ui::Element sw = ui::ButtonBase(c)
                               .Gap(6)
                               .AlignItems(ui::AlignCenter)
                               .Role(ui::RoleCheckbox)
                               .Checked(remember_)
                               .Label(dont)
                               .FocusRing(false);
          sw.Children([&] {
            ui::Element box = ui::Box(c).Size(13, 13).Radius({3}).Center();
            if (remember_) {
              box.Background(t.AccentDim).Border(1, t.AccentDim);
              box.Children([&] { kit::Icon(c, icons::Tick, 11, t.BgDeep); });
            } else {
              box.Border(1, t.LineFrame);
            }
            ui::Text(c, dont).FontSize(FS(11)).TextColor(t.InkDim);
          });
          // Flips the choice in memory only; finish stores it when the dialog closes.
          if (sw.Clicked()) remember_ = !remember_;
        });
      },
      440);
  // Choosing another machine closes without recording anything, even with the switch on. version_
  // is cleared first, so the callback already finds the dialog closed.
  if (action == other) {
    version_.clear();
    if (d_.SwitchMachine) d_.SwitchMachine();
  } else if (action == cont || !open) {
    finish();
  }
}

}  // namespace nadro::screens::hostsheet
