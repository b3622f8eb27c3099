// The Tern driver as the desktop uses it: kind and keys; it cannot attach.
#pragma once

#include "hook/mux/unsupported.h"

namespace hook::mux::tern {

class Driver : public ControlFree {
 public:
  std::string Kind() const override { return "tern"; }
  std::vector<std::string> EnvKeys() const override { return {"TERN_PANE", "TERN_PANE_SOCKET", "TERN_WINDOW_KEY"}; }
};

}  // namespace hook::mux::tern
