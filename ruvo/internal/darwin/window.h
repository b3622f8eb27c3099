// The window-level back end's records as the application services see
// them: the native window and surface records, the print-job table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "base/error.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/window.h"

namespace ruvo::darwin {

struct surface;

// A native window of the back end.
struct window {
  platform::WindowHandler* h = nullptr;
  id win = nullptr;  // its NSWindow
  id web = nullptr;  // its web view, or nil
  bool closed = false;
  struct surface* surface = nullptr;
};

// The drawing surface of a window with native content.
struct surface {
  struct window* w = nullptr;
  id view = nullptr;  // its NSView
};

// The native record of a framework window of this back end; null for a
// window of another kind.
window* nativeWindow(platform::Window* w);

// An accessibility element of a surface.
struct accessibilityElement;

// A running print operation: the window, the caller's callback for the PDF
// bytes and the completion that takes the success flag.
struct printJob {
  struct window* w = nullptr;
  std::function<void(platform::Bytes, base::Error)> cb;
  std::function<void(bool)> done;
};

// An AppKit screen rectangle (origin bottom left of the primary display) in
// the framework's screen coordinates (origin top left, y downwards), each
// value rounded half away from zero.
platform::Rect rectFromMac(double x, double y, double width, double height);
// The frame height of the first screen; 0 when there is none.
double primaryScreenHeight();

// NSColor of 8-bit sRGB components (autoreleased).
id nsColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Print jobs by the context value handed to AppKit. Main thread only.
std::map<uintptr_t, printJob>& printJobs();

}  // namespace ruvo::darwin
