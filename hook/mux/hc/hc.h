// The herdr-core driver as the desktop uses it: kind, keys, session and
// pane attach, the session environment, and the enhanced-paste marker.
#pragma once

#include "hook/mux/unsupported.h"

namespace hook::mux::hc {

class Driver : public ControlFree, public PaneAttacher, public SessionEnver, public EnhancedPasteDenier {
 public:
  std::string Kind() const override { return "hc"; }
  std::vector<std::string> EnvKeys() const override { return {"HC_TERMINAL_ID", "HC_TERMINAL_SOCKET", "HC_SESSION"}; }
  std::vector<std::string> AttachArgs(const std::string&) const override { return {"attach"}; }
  std::vector<std::string> PaneAttachArgs(const Location& loc) const override {
    return {"attach", "--history", "1000", loc.Pane};
  }
  // Nothing for an empty or "default" session, else HC_SESSION=<trimmed>.
  std::vector<std::string> AttachEnv(const std::string& session) const override;
  // ResolveHC's executable, "" when none.
  std::string Binary() const override;
  void DeniesEnhancedPaste() const override {}
};

}  // namespace hook::mux::hc
