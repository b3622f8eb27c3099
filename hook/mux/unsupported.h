// The driver operations the desktop never calls (capture, keys, text,
// detection), answered as unsupported by drivers in their least form.
#pragma once

#include "hook/mux/mux.h"

namespace hook::mux {

inline const base::Error ErrUnsupported = base::Error::New("not supported by this driver in the desktop");

class ControlFree : public Driver {
 public:
  base::Result<std::string> Capture(const base::Context&, const Location&, CaptureMode) override {
    return ErrUnsupported;
  }
  std::pair<Location, bool> Detect(const EnvLookup&) override { return {{}, false}; }
  bool Exists(const base::Context&, const Location&) override { return false; }
  base::Error SendKeys(const base::Context&, const Location&, const std::vector<std::string>&) override {
    return ErrUnsupported;
  }
  base::Error SendText(const base::Context&, const Location&, const std::string&) override {
    return ErrUnsupported;
  }
};

}  // namespace hook::mux
