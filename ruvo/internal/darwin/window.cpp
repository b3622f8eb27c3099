#include "ruvo/internal/darwin/window.h"

#include <cmath>

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

// Rounds half away from zero; NaN gives 0 and values beyond the 64-bit range
// are held at its ends.
int64_t roundPoint(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

}  // namespace

platform::Rect rectFromMac(double x, double y, double width, double height) {
  double h = primaryScreenHeight();
  return platform::Rect{roundPoint(x), roundPoint(h - y - height), roundPoint(width), roundPoint(height)};
}

double primaryScreenHeight() {
  double h = 0;
  withPool([&] {
    std::vector<id> screens = arrayItems(sendID(reinterpret_cast<id>(objcClass("NSScreen")), "screens"));
    if (!screens.empty()) h = sendTyped<NSRect>(screens[0], sel("frame")).Size.Height;
  });
  return h;
}

id nsColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return sendTyped<id, double, double, double, double>(reinterpret_cast<id>(objcClass("NSColor")),
                                                       sel("colorWithSRGBRed:green:blue:alpha:"), r / 255.0,
                                                       g / 255.0, b / 255.0, a / 255.0);
}

std::map<uintptr_t, printJob>& printJobs() {
  static std::map<uintptr_t, printJob> jobs;
  return jobs;
}

// The window-level back end's windows are not made here yet, so no
// framework window has a native record.
window* nativeWindow(platform::Window*) { return nullptr; }

// Popovers and system-drawn backings belong to the window-level back end's
// records; until those exist a window has nothing to refresh.
void Backend::refreshSystemBackings() {}

}  // namespace ruvo::darwin
