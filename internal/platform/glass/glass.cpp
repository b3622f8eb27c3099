/*
 * Puts one system blur view behind a window's content, or takes it out again, and remembers which
 * window holds which view. apply does the work under mu: it first drops the view recorded for the
 * window, then sets opacity and appearance, and when turning on it adds a new view and records it.
 * The first apply with a window also runs a one-time probe of AppKit, which registers an observer
 * for closing windows. That observer shares the map and the mutex with apply, so an entry ends
 * either at the next apply for its window or when the window closes.
 */
#include "internal/platform/glass/glass.h"

#include <map>
#include <mutex>

#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

namespace nadro::platform::glass {
namespace {

namespace dw = ruvo::darwin;

constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr const char* kObjcPath = "/usr/lib/libobjc.A.dylib";
constexpr int kOpenNowGlobal = 10;  // RTLD_NOW | RTLD_GLOBAL
constexpr double kGlassVersion = 2685;

using dw::cls;

struct Rect {
  double x, y, width, height;
};
using RectSend = id (*)(id, SEL, Rect);

// What the probe found. sendRect is objc_msgSend cast to the exact signature of initWithFrame:,
// because a struct passed by value must follow the calling convention of the method it reaches.
struct Availability {
  bool ok = false;
  void* appKit = nullptr;
  RectSend sendRect = nullptr;
};

// The blur view put into each window, retained; guarded by mu.
std::mutex mu;
// Allocated once and not destroyed, so a close notification during process exit still finds a live
// map.
std::map<id, id>& views() {
  static auto* m = new std::map<id, id>;
  return *m;
}

// A closed window's entry goes with it: its view is released and a new
// window at the same address starts without one.
void windowWillClose(id, SEL, id note) {
  std::lock_guard lock(mu);
  auto it = views().find(dw::sendID(note, "object"));
  if (it == views().end()) return;
  // Gives up the map's reference only. The view stays in its superview, which holds it until the
  // content itself goes.
  dw::release(it->second);
  views().erase(it);
}

const Availability& available() {
  // Runs once per process, and a failed probe is kept too: apply then answers "" from there on.
  static const Availability a = [] {
    Availability r;
    dw::load();
    void* appKit = dw::loaderOpen(kAppKitPath, kOpenNowGlobal);
    if (!appKit || !dw::hasClass("NSVisualEffectView")) return r;
    void* objc = dw::loaderOpen(kObjcPath, kOpenNowGlobal);
    void* send = objc ? dw::loaderSymbol(objc, "objc_msgSend") : nullptr;
    if (!send) return r;
    r.appKit = appKit;
    r.sendRect = reinterpret_cast<RectSend>(send);
    r.ok = true;
    dw::withPool([] {
      dw::classDef("NadroGlassObserver", "NSObject", {}, {dw::method("windowWillClose:", windowWillClose)});
      id observer = dw::alloc("NadroGlassObserver");
      id center = dw::sendID(cls("NSNotificationCenter"), "defaultCenter");
      dw::send(center, "addObserver:selector:name:object:", observer, dw::sel("windowWillClose:"),
               dw::nsString("NSWindowWillCloseNotification"), nullptr);
    });
    return r;
  }();
  return a;
}

}  // namespace

int64_t styleNumber(const std::string& name) {
  if (name == "regular") return 0;
  if (name == "clear") return 1;
  return 16;
}

double appKitVersion() {
  void* appKit = dw::loaderOpen(kAppKitPath, kOpenNowGlobal);
  auto* v = appKit ? static_cast<const double*>(dw::loaderSymbol(appKit, "NSAppKitVersionNumber")) : nullptr;
  // At 0 the version test in apply fails, so the visual-effect view is chosen.
  return v ? *v : 0;
}

std::string apply(id window, bool on, const std::string& style, bool dark) {
  if (!window) return "";
  const Availability& a = available();
  if (!a.ok) return "";
  std::string result;
  dw::withPool([&] {
    // Locked inside the pool's block, so mu is free again before the pool drains. Nothing sent
    // below may close a window on this thread, as windowWillClose takes mu as well.
    std::lock_guard lock(mu);
    if (auto it = views().find(window); it != views().end()) {
      dw::send(it->second, "removeFromSuperview");
      dw::release(it->second);
      views().erase(it);
    }
    dw::send(window, "setOpaque:", dw::boolArg(!on));
    id appearance = nullptr;
    if (on)
      appearance = dw::sendID(cls("NSAppearance"), "appearanceNamed:",
                              dw::nsString(dark ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua"));
    // With glass off this sends nil, and the window inherits its appearance again.
    dw::send(window, "setAppearance:", appearance);
    id content = nullptr;
    if (on) {
      dw::send(window, "setBackgroundColor:", dw::sendID(cls("NSColor"), "clearColor"));
      content = dw::sendID(window, "contentView");
    }
    id view = nullptr;
    if (content) {
      dw::NSRect b = dw::sendTyped<dw::NSRect>(content, dw::sel("bounds"));
      Rect frame{b.Origin.X, b.Origin.Y, b.Size.Width, b.Size.Height};
      if (dw::hasClass("NSGlassEffectView") && appKitVersion() >= kGlassVersion) {
        view = a.sendRect(dw::sendID(cls("NSGlassEffectView"), "alloc"), dw::sel("initWithFrame:"), frame);
        if (view) {
          dw::send(view, "setStyle:", styleNumber(style));
          result = "liquid";
        }
      } else {
        view = a.sendRect(dw::sendID(cls("NSVisualEffectView"), "alloc"), dw::sel("initWithFrame:"), frame);
        if (view) {
          dw::send(view, "setMaterial:", int64_t{7});
          dw::send(view, "setBlendingMode:", int64_t{0});
          dw::send(view, "setState:", int64_t{0});
          result = "vibrancy";
        }
      }
      if (view) {
        dw::send(view, "setAutoresizingMask:", uint64_t{18});
        dw::send(content, "addSubview:positioned:relativeTo:", view, int64_t{-1}, nullptr);
        // The reference from alloc passes to the map; addSubview: takes its own.
        views()[window] = view;
      }
    }
  });
  return result;
}

}  // namespace nadro::platform::glass
