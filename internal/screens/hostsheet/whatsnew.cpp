/*
 * Decides once per running version whether release notes are due, and draws them in a centered
 * dialog until they are dismissed. Each View call asks for the current update state and runs the
 * check when the running version differs from the last one checked. A non-empty seen_ is both the
 * open flag and the lower bound for filtering releases, so clearing it closes the dialog.
 */
#include "internal/screens/hostsheet/whatsnew.h"

#include <algorithm>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/logic/doctor.h"
#include "internal/logic/version.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;

WhatsNewDialog::WhatsNewDialog(logic::KV* kv, std::function<logic::DesktopUpdateInfo()> info)
    : kv_(kv), info_(std::move(info)) {}

void WhatsNewDialog::Check() {
  logic::DesktopUpdateInfo info = state();
  if (!info.IsDesktop || info.Current.empty() || !kv_) return;
  // An empty answer keeps the dialog closed. After an upgrade the store keeps the old version
  // until Dismiss, so a dialog left open comes back at the next start.
  seen_ = logic::PendingUpdate(info.Current, *kv_);
}

void WhatsNewDialog::Dismiss() {
  logic::DesktopUpdateInfo info = state();
  if (!info.Current.empty() && kv_) kv_->Set(logic::kSeenVersionKey, info.Current);
  seen_.clear();
}

std::vector<logic::ReleaseNote> WhatsNewDialog::releases(const logic::DesktopUpdateInfo& info) const {
  std::vector<logic::ReleaseNote> out;
  // With 1.0.0 seen, a list of 1.2.0, 1.1.0, 1.0.0 keeps the first two. With 1.2.0 seen and only
  // 1.2.0 and 1.1.0 listed, nothing passes and the whole list is returned.
  std::copy_if(info.Releases.begin(), info.Releases.end(), std::back_inserter(out),
               [&](const logic::ReleaseNote& r) { return logic::IsVersionBehind(seen_, r.Version); });
  return out.empty() ? info.Releases : out;
}

void WhatsNewDialog::View(ui::Context& c) {
  logic::DesktopUpdateInfo info = state();
  // checked_ starts empty, so an unknown running version triggers no check, and one that becomes
  // known later still gets its own.
  if (info.IsDesktop && info.Current != checked_) {
    checked_ = info.Current;
    Check();
  }
  if (seen_.empty()) return;
  const auto& t = theme::Of(c);
  auto [winW, winH] = c.Size();
  (void)winW;
  bool open = true;
  // The buttons only set this flag: seen_ has to last until the panel is built, because releases()
  // filters by it in the same frame.
  bool dismiss = false;
  kit::CenteredDialog(
      c, &open,
      [&](ui::Element panel) {
        // A window 600 high allows 480; from 700 up the cap of 560 holds.
        panel.MaxHeight(std::min(0.8f * winH, 560.f)).Shadow(0, 25, 50, -12, ui::Color{0, 0, 0, 64});
        ui::Row(c).Gap(8).Padding({24, 24, 16, 24}).AlignItems(ui::AlignCenter).Children([&] {
          kit::Icon(c, icons::Zap, 15, t.Accent);
          ui::Text(c, T("settings.sectionWhatsNew"))
              .FontSize(FS(16))
              .FontWeight(theme::FW(500))
              .TextColor(t.Ink)
              .Grow(1)
              .Role(ui::RoleHeading);
          if (kit::GhostButton(c, T("embed.close"), icons::Cross, 15)) dismiss = true;
        });
        ui::Scroll(c).Shrink(1).MinHeight(0).Children([&] {
          ui::Column(c).Gap(16).Padding({0, 24, 8, 24}).Children([&] {
            std::vector<logic::ReleaseNote> list = releases(info);
            if (list.empty())
              ui::Text(c, T("settings.notesUnavailable")).FontSize(FS(11.5f)).TextColor(t.InkDim);
            else
              ReleaseNotesList(c, list, "", md_);
          });
        });
        ui::Row(c).Justify(ui::AlignEnd).Padding({16, 24}).Children([&] {
          std::string label = T("composer.dismiss");
          ui::Element b = ui::ButtonBase(c).Padding({6, 16}).Radius({8}).Label(label).FocusRing(false);
          bool hovered = b.Hovered();
          b.Border(1, t.Accent.Alpha(hovered ? 0.6f : 0.3f));
          if (hovered) b.Background(t.Accent.Alpha(0.1f));
          b.Children([&] {
            ui::Text(c, label)
                .FontSize(FS(12))
                .FontWeight(theme::FW(500))
                .TextColor(hovered ? t.Accent : t.AccentDim);
          });
          if (b.Clicked()) dismiss = true;
        });
      },
      460);
  if (!open || dismiss) Dismiss();
}

}  // namespace nadro::screens::hostsheet
