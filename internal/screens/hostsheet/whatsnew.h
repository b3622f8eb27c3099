// The dialog shown once after the desktop app was upgraded: the release
// notes of every release since the version the user last saw.
#pragma once

#include <functional>
#include <string>

#include "internal/logic/storage.h"
#include "internal/logic/update.h"
#include "internal/screens/hostsheet/notes.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::hostsheet {

class WhatsNewDialog {
 public:
  // kv holds "nadro.desktop.seenVersion"; info answers the desktop update
  // check's state (an empty state without one).
  WhatsNewDialog(logic::KV* kv, std::function<logic::DesktopUpdateInfo()> info);

  // Opens the dialog when the running version is newer than the one seen;
  // otherwise remembers the running version as seen.
  void Check();
  bool IsOpen() const { return !seen_.empty(); }
  // Remembers the running version as seen and closes.
  void Dismiss();
  void View(ui::Context& c);

  const std::string& seen() const { return seen_; }
  // The releases the dialog shows: those newer than the seen version, or
  // all when none is.
  std::vector<logic::ReleaseNote> releases(const logic::DesktopUpdateInfo& info) const;

 private:
  logic::DesktopUpdateInfo state() const { return info_ ? info_() : logic::DesktopUpdateInfo{}; }

  logic::KV* kv_;
  std::function<logic::DesktopUpdateInfo()> info_;
  std::string seen_;
  NotesState md_;
  std::string checked_;
};

}  // namespace nadro::screens::hostsheet
