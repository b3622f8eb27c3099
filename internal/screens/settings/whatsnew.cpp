// The What's New section: whether the desktop app is up to date, and the
// restart into a downloaded update.
#include "internal/i18n/i18n.h"
#include "internal/screens/settings/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::settings {

using i18n::T;
using theme::FS;

// Draws one of three states picked by two fields: an empty latest version gives the unavailable
// note, UpdateAvailable gives the bordered card with the restart button, anything else gives the
// up-to-date line.
void Sheet::whatsNew(ui::Context& c) {
  const auto& t = theme::Of(c);
  // Without a Desktop callback the info is default-built, with no latest version set.
  logic::DesktopUpdateInfo info = d_.Desktop ? d_.Desktop() : logic::DesktopUpdateInfo{};
  // Versions come from a downloaded manifest: shown as plain text.
  std::string current = connect::plainText(info.Current, false);
  std::string latest = connect::plainText(info.Latest, false);
  ui::Column(c).Gap(16).Children([&] {
    if (latest.empty()) {
      ui::Text(c, T("settings.notesUnavailable")).FontSize(FS(11.5f)).TextColor(t.InkDim);
    } else if (info.UpdateAvailable) {
      ui::Column(c)
          .Gap(6)
          .Padding({10, 12})
          .Radius({6})
          .Border(1, t.Accent.Alpha(0.3f))
          .Background(t.Accent.Alpha(0.06f))
          .Children([&] {
            ui::Text(c, T("settings.desktopUpdateAvailable",
                          {{"latest", latest}, {"current", current.empty() ? "?" : current}}))
                .FontSize(12)
                .FontWeight(theme::FW(400))
                .TextColor(t.Ink);
            ui::Text(c, T("settings.desktopUpdateHow")).FontSize(FS(11)).TextColor(t.InkDim);
            restartButton(c);
          });
    } else {
      // An unknown current version falls back to the latest one here; the update card prints "?"
      // instead, since there the two differ.
      ui::Text(c, T("settings.desktopUpToDate", {{"version", current.empty() ? latest : current}}))
          .FontSize(FS(11.5f))
          .TextColor(t.InkDim);
    }
    // The release list follows in all three states, even when the latest version is unknown.
    hostsheet::ReleaseNotesList(c, info.Releases, info.Current, md_);
  });
}

// AccentButton draws the button and returns whether it was pressed in the same call, so it must
// come first in the condition: with Restart tested first, a missing callback would hide the
// button.
void Sheet::restartButton(ui::Context& c) {
  ui::Column(c).Padding({4, 0, 0, 0}).Children([&] {
    if (kit::AccentButton(c, T("settings.desktopRestartToUpdate"), false) && d_.Restart) d_.Restart();
  });
}

}  // namespace nadro::screens::settings
