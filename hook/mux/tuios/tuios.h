// The tuios driver as the desktop uses it: kind, keys and session attach.
#pragma once

#include "hook/mux/unsupported.h"

namespace hook::mux::tuios {

class Driver : public ControlFree, public Attacher {
 public:
  std::string Kind() const override { return "tuios"; }
  std::vector<std::string> EnvKeys() const override {
    return {"TUIOS_ENV", "TUIOS_PANE_ID", "TUIOS_WINDOW_ID", "TUIOS_SESSION", "TUIOS_SOCKET"};
  }
  std::vector<std::string> AttachArgs(const std::string& session) const override {
    if (session.empty()) return {"attach"};
    return {"attach", "-c", "--", session};
  }
  // ResolveTUIOS's executable, "" when none.
  std::string Binary() const override;
};

}  // namespace hook::mux::tuios
