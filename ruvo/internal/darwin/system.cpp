/*
 * Carries out the shell, screen and theme calls by sending messages to AppKit and Foundation
 * objects. Methods that create such objects work inside withPool and copy what they need into C++
 * values declared outside it, since autoreleased objects do not outlive the pool. Screen positions
 * are turned from AppKit's bottom-left origin to a top-left one. Quick Look alone keeps state
 * between calls: one data source and one retained URL, guarded by previewLock.
 */
#include "ruvo/internal/darwin/system.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "base/strconv.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

// Rounds half away from zero, as the screen conversions do.
int64_t roundHalfAway(double v) {
  // 2.5 gives 3 and -2.5 gives -3. NaN and values near or past the int64_t limits are handled
  // apart, because casting them would be undefined.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(r);
}

// Guards previewURL, which owns one reference: the panel's callback reads it under a shared lock,
// and PreviewItem swaps it under an exclusive one.
std::shared_mutex previewLock;
id previewURL = nullptr;

// Tried once per process; a failure is remembered and returned to every later caller.
base::Error loadQuickLook() {
  static const base::Error err = [] {
    if (loaderOpen("/System/Library/Frameworks/QuickLook.framework/QuickLook", 10)) return base::Error();
    return base::Error::New(loaderError());
  }();
  return err;
}

int64_t numberOfPreviewItems(id, SEL, id) { return 1; }
id previewItemAtIndex(id, SEL, id, int64_t) {
  std::shared_lock lock(previewLock);
  return previewURL;
}

// Made once and never released, because the panel does not retain its data source. The class is
// also defined only on this first call.
id previewDataSource() {
  static id source = [] {
    classDef("RuvoPreviewDataSource", "NSObject", {"QLPreviewPanelDataSource"},
             {method("numberOfPreviewItemsInPreviewPanel:", numberOfPreviewItems),
              method("previewPanel:previewItemAtIndex:", previewItemAtIndex)});
    return alloc("RuvoPreviewDataSource");
  }();
  return source;
}

// Matching against just two names folds the variants, such as the high-contrast dark appearance,
// into plain light or dark.
bool darkAppearance(id appearance) {
  id names = nsArray({nsString("NSAppearanceNameAqua"), nsString("NSAppearanceNameDarkAqua")});
  return stringFromNS(sendID(appearance, "bestMatchFromAppearancesWithNames:", names)) == "NSAppearanceNameDarkAqua";
}

}  // namespace

id workspace() { return sendID(cls("NSWorkspace"), "sharedWorkspace"); }

// ---- shell ----

base::Error shell::OpenExternal(const std::string& url) {
  base::Error err;
  withPool([&] {
    id u = nsURL(url);
    if (!u) {
      err = base::Errorf("ruvo: invalid URL {}", base::Quote(url));
      return;
    }
    if (!sendBool(workspace(), "openURL:", u)) err = base::Errorf("ruvo: no application can open {}", base::Quote(url));
  });
  return err;
}

base::Error shell::OpenPath(const std::string& path) {
  base::Error err;
  withPool([&] {
    if (!sendBool(workspace(), "openURL:", fileURL(path))) err = base::Errorf("ruvo: cannot open {}", base::Quote(path));
  });
  return err;
}

// NSWorkspace returns no result for this, so a path that cannot be shown goes unreported.
void shell::ShowItemInFolder(const std::string& path) {
  withPool([&] { send(workspace(), "activateFileViewerSelectingURLs:", nsArray({fileURL(path)})); });
}

base::Error shell::TrashItem(const std::string& path) {
  base::Error err;
  withPool([&] {
    id fm = sendID(cls("NSFileManager"), "defaultManager");
    id nsErr = nullptr;
    if (sendBool(fm, "trashItemAtURL:resultingItemURL:error:", fileURL(path), nullptr, &nsErr)) return;
    // The NSError is converted while the pool is still open. The general message serves when the
    // call fails without giving one.
    err = nsErr ? nsError(nsErr) : base::Errorf("ruvo: cannot move to trash");
  });
  return err;
}

base::Error shell::PreviewItem(const std::string& path) {
  // The framework must be loaded before the class lookup below, as QLPreviewPanel is only
  // registered by it.
  if (base::Error e = loadQuickLook()) return base::Wrap(e, "ruvo: cannot load Quick Look");
  base::Error err;
  withPool([&] {
    if (!hasClass("QLPreviewPanel")) {
      err = platform::Unsupported();
      return;
    }
    id source = previewDataSource();
    // Retained because the panel asks for the URL after this pool has gone; the reference passes
    // to previewURL.
    id url = retain(fileURL(path));
    id previous;
    {
      std::unique_lock lock(previewLock);
      previous = previewURL;
      previewURL = url;
    }
    // The old URL is released after the lock is given up, so no object is freed while it is held.
    release(previous);
    id panel = sendID(cls("QLPreviewPanel"), "sharedPreviewPanel");
    send(panel, "setDataSource:", source);
    // Comes after the URL swap, so a panel that is already open asks again and gets the new item.
    send(panel, "reloadData");
    if (Backend* b = currentBackend()) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
    send(panel, "makeKeyAndOrderFront:", nullptr);
  });
  return err;
}

void shell::Beep() { NSBeep(); }

base::Result<platform::Application> shell::DefaultApp(const std::string& url) {
  base::Result<platform::Application> out = platform::Application{};
  withPool([&] {
    id u = nsURL(url);
    if (!u) {
      out = base::Errorf("ruvo: invalid URL {}", base::Quote(url));
      return;
    }
    id appURL = sendID(workspace(), "URLForApplicationToOpenURL:", u);
    std::string path = appURL ? stringFromNS(sendID(appURL, "path")) : "";
    if (path.empty()) {
      out = base::Errorf("ruvo: no application found for {}", base::Quote(url));
      return;
    }
    platform::Application a;
    a.Path = path;
    a.Name = stringFromNS(sendID(sendID(cls("NSFileManager"), "defaultManager"), "displayNameAtPath:", nsString(path)));
    // The display name may or may not carry the extension: "Editor.app" becomes "Editor", and
    // "Editor" stays as it is.
    if (a.Name.size() >= 4 && a.Name.compare(a.Name.size() - 4, 4, ".app") == 0) a.Name.resize(a.Name.size() - 4);
    id bundle = sendID(cls("NSBundle"), "bundleWithPath:", nsString(path));
    a.ID = bundle ? stringFromNS(sendID(bundle, "bundleIdentifier")) : "";
    // An application without a bundle identifier is known by its path, so the ID is not empty.
    if (a.ID.empty()) a.ID = path;
    out = a;
  });
  return out;
}

base::Error shell::OpenApplication(const std::string& path) { return OpenPath(path); }

// ---- screen ----

std::vector<platform::Display> screen::Displays() {
  std::vector<platform::Display> out;
  withPool([&] {
    std::vector<id> screens = arrayItems(sendID(cls("NSScreen"), "screens"));
    for (size_t i = 0; i < screens.size(); i++) {
      id s = screens[i];
      platform::Display d;
      // NSScreenNumber holds the CGDirectDisplayID, which the CGDisplay calls below need.
      id number = sendID(sendID(s, "deviceDescription"), "objectForKey:", nsString("NSScreenNumber"));
      auto num = static_cast<uint32_t>(sendInt(number, "unsignedIntValue"));
      d.ID = num;
      NSRect f = sendTyped<NSRect>(s, sel("frame"));
      NSRect v = sendTyped<NSRect>(s, sel("visibleFrame"));
      d.Bounds = rectFromMac(f.Origin.X, f.Origin.Y, f.Size.Width, f.Size.Height);
      d.WorkArea = rectFromMac(v.Origin.X, v.Origin.Y, v.Size.Width, v.Size.Height);
      d.ScaleFactor = sendTyped<double>(s, sel("backingScaleFactor"));
      d.Rotation = roundHalfAway(CGDisplayRotation(num));
      d.Internal = CGDisplayIsBuiltin(num);
      // AppKit lists the screen whose corner is the origin of the coordinate system first.
      d.Primary = i == 0;
      if (respondsTo(s, "localizedName")) d.Label = stringFromNS(sendID(s, "localizedName"));
      out.push_back(d);
    }
  });
  return out;
}

platform::Point screen::CursorPoint() {
  NSPoint p = sendTyped<NSPoint>(cls("NSEvent"), sel("mouseLocation"));
  // On a primary screen 900 points high, a mouseLocation y of 700 becomes 200. The flip comes
  // before the rounding, so halves are rounded in the top-left coordinates.
  return platform::Point{roundHalfAway(p.X), roundHalfAway(primaryScreenHeight() - p.Y)};
}

// ---- theme ----

bool theme::IsDark() {
  bool dark = false;
  // The effective appearance takes in one forced by SetSource as well as the system's setting.
  withPool([&] { dark = darkAppearance(sendID(b->app, "effectiveAppearance")); });
  return dark;
}

platform::Preferences theme::Preferences() {
  platform::Preferences p;
  withPool([&] {
    id ws = workspace();
    p.ReduceMotion = sendBool(ws, "accessibilityDisplayShouldReduceMotion");
    p.ReduceTransparency = sendBool(ws, "accessibilityDisplayShouldReduceTransparency");
    p.HighContrast = sendBool(ws, "accessibilityDisplayShouldIncreaseContrast");
    id appearanceClass = cls("NSAppearance");
    // The accent is a dynamic colour that resolves against the current appearance, so the
    // application's is put in place for the conversion and the saved one restored afterwards.
    id saved = sendID(appearanceClass, "currentAppearance");
    send(appearanceClass, "setCurrentAppearance:", sendID(b->app, "effectiveAppearance"));
    id accent = sendID(cls("NSColor"), "controlAccentColor");
    // getRed:green:blue:alpha: raises an exception for a colour outside an RGB space. If the
    // conversion gives null, p.Accent keeps its default.
    if (accent) accent = sendID(accent, "colorUsingColorSpace:", sendID(cls("NSColorSpace"), "sRGBColorSpace"));
    send(appearanceClass, "setCurrentAppearance:", saved);
    if (accent) {
      double r = 0, g = 0, bl = 0, a = 0;
      send(accent, "getRed:green:blue:alpha:", &r, &g, &bl, &a);
      // Extended components can lie outside 0 to 1, so they are clamped first. Adding 0.5 rounds
      // to nearest: 0.5 gives 127.5, then 128, and 1.0 gives 255.
      auto eight = [](double c) {
        c = std::isnan(c) ? 0 : std::clamp(c, 0.0, 1.0);
        return static_cast<uint8_t>(c * 255 + 0.5);
      };
      p.Accent = platform::Color{eight(r), eight(g), eight(bl), 255};
    }
  });
  // Fixed values: the system is not asked about text scale or pointing devices here.
  p.TextScale = 0;
  p.Pointer = p.AnyPointer = platform::PointerAccuracy::None;
  p.NoHover = p.NoAnyHover = false;
  return p;
}

void theme::SetSource(const std::string& name) {
  withPool([&] {
    // Any name but "dark" and "light" leaves this null, which removes a forced appearance and lets
    // the application follow the system again.
    id a = nullptr;
    if (name == "dark") a = sendID(cls("NSAppearance"), "appearanceNamed:", nsString("NSAppearanceNameDarkAqua"));
    if (name == "light") a = sendID(cls("NSAppearance"), "appearanceNamed:", nsString("NSAppearanceNameAqua"));
    send(b->app, "setAppearance:", a);
  });
}

std::string theme::UIFont() { return ""; }
platform::FontRendering theme::FontRendering() { return {}; }


}  // namespace ruvo::darwin
