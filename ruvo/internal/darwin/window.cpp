/*
 * Drives AppKit windows, panels and flyouts by sending Objective-C messages named by selector.
 * NewWindow makes a record and its native objects and enters them in the back end's maps;
 * notifications then reach the delegate functions, which look the record up and pass events to its
 * handler. Rectangles have a top-left origin outside and a bottom-left one in AppKit, and are
 * flipped on the way. A record owns itself from creation until the close notification, which runs
 * cleanup, tells the handler and drops that last hold. Colours, rounding and effects share a few
 * flags that say where the background currently lives.
 */
#include "ruvo/internal/darwin/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/strconv.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

// Bits of the window's style mask, joined with or: a titled, closable, resizable window has 1 + 2
// + 8 = 11.
constexpr uint64_t kStyleTitled = 1, kStyleClosable = 2, kStyleMiniaturizable = 4, kStyleResizable = 8,
                   kStyleNonactivatingPanel = 128, kStyleFullScreen = 16384, kStyleFullSizeContent = 32768;
// Sent for a side whose maximum is zero or negative, so a maximum size of 800 by 0 caps the width
// only.
constexpr double kNoLimit = 3.4028234663852886e38;

// Rounds half away from zero; NaN gives 0 and values beyond the 64-bit range
// are held at its ends.
int64_t roundPoint(double v) {
  // NaN must be caught before the cast, since casting it to an integer is undefined.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // As a double this literal becomes 2^63, one more than INT64_MAX, so >= catches the first value
  // the cast could not hold.
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

NSRect frameOf(id win) { return sendTyped<NSRect>(win, sel("frame")); }

// Counts a frameless window too, unlike titleBarStyled below, which is only about windows that
// keep a title bar to report on.
bool hiddenTitleBar(const platform::WindowOptions& o) {
  return o.Frameless || o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset";
}

// The delegate's record, when it is registered and open.
window* byDelegateOpen(id delegate) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byDelegate.find(delegate);
  // cleanup marks a record closed some steps before it takes the delegate out of the map; the test
  // on closed keeps notifications that arrive in between from reaching the handler.
  if (it == b->byDelegate.end() || it->second->closed) return nullptr;
  return it->second;
}
// Gives the record even when it is marked closed, for as long as cleanup has not yet erased its
// entry.
window* byNSWindowAny(id win) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byNSWindow.find(win);
  return it == b->byNSWindow.end() ? nullptr : it->second;
}

// ---- window classes ----

bool canBecomeKeyTrue(id, SEL) { return true; }
bool canBecomeMainTrue(id, SEL) { return true; }
// Used by panels and flyouts: they may take the keyboard but do not become the application's main
// window.
bool canBecomeMainFalse(id, SEL) { return false; }
// Focusable is read at each question, so a new value handed to PlaceFlyout counts at once. While
// the window is not yet in the map the answer is no.
bool flyoutCanBecomeKey(id self, SEL) {
  window* w = byNSWindowAny(self);
  return w && w->flyout.Focusable;
}
// After the ordering, the window's children go back above it (unless
// the back end is ordering them itself).
void ordered(id self, int64_t mode) {
  Backend* b = currentBackend();
  // Mode 0 takes a window off the screen, so there is nothing to restack. The orderingChildren
  // test stops the back end's own restacking from asking for another round.
  if (!b || mode == 0 || b->orderingChildren) return;
  if (window* w = byNSWindowAny(self)) w->orderChildrenLater();
}
// Windows and panels each have their own override because sendSuper is told the class to start
// from; the flyout class has no such override.
void orderWindowWindow(id self, SEL s, int64_t mode, int64_t other) {
  sendSuper(self, "RuvoWindow", s, {word(mode), word(other)});
  ordered(self, mode);
}
void orderWindowPanel(id self, SEL s, int64_t mode, int64_t other) {
  sendSuper(self, "RuvoPanel", s, {word(mode), word(other)});
  ordered(self, mode);
}
// Replaces the inherited handling with nothing, so the cancel key does not close a panel.
void panelCancel(id, SEL, id) {}

// ---- the delegate ----

// The surface hears that its window became key or stopped being key, as
// focus, when it is the window's first responder.
void surfaceKeyChanged(window* w, bool key) {
  if (!w->surface || w->closed || sendID(w->win, "firstResponder") != w->surface->view) return;
  platform::SurfaceEvent e;
  e.Kind = key ? platform::SurfaceEventKind::Focus : platform::SurfaceEventKind::Blur;
  w->h->SurfaceEvent(e);
}

// AppKit asks this for the close button, but not for the plain close message that window::Close
// sends. A delegate without an open record lets the window go.
bool shouldClose(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  return w ? w->h->ShouldClose() : true;
}
void willClose(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  // The record may be held by nothing but its own self pointer, so this second hold keeps it valid
  // through cleanup and the handler's call.
  std::shared_ptr<window> keep = w->self;
  // Must come before Closed(): a handler that calls Close() from there then finds the record
  // marked closed and returns at once.
  w->cleanup();
  w->h->Closed();
  // The record goes once the callbacks of this turn are over.
  if (Backend* b = currentBackend()) b->post([keep] {});
  w->self.reset();
}
void didBecomeKey(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->orderChildrenLater();
  w->h->Focused();
  surfaceKeyChanged(w, true);
}
void didResignKey(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->h->Blurred();
  surfaceKeyChanged(w, false);
  if (w->opts.Flyout && !w->flyout.Popover) {
    std::shared_ptr<window> keep = w->self;
    // The check waits for a later turn because the window that takes the keyboard next is not yet
    // known while this one is giving it up. The captured pointer keeps the record alive until
    // then.
    w->b->post([keep] { keep->dismissFlyout(); });
  }
}
void didResize(id self, SEL, id) {
  screensMoved();
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->layoutTrafficLights();
  // Zooming is noticed through size changes: the present state is compared with the remembered
  // one, and the handler hears only of a change. Resizing a zoomed window by hand gives one
  // Unmaximized, and after that just Resized.
  bool maximized = w->IsMaximized();
  if (maximized != w->maximized) {
    w->maximized = maximized;
    if (maximized)
      w->h->Maximized();
    else
      w->h->Unmaximized();
  }
  w->h->Resized();
}
// While the window manager moves the window from a drag of ours, its top
// edge stays inside the work area.
void keepTopInWorkArea(window* w) {
  if (!w->dragging) return;
  platform::Rect r = w->Bounds();
  platform::Rect work = platform::WorkAreaFor(r, w->b->Screen().Displays());
  // No button held means the drag is over. This last move is still corrected below; later ones are
  // left alone.
  if (sendInt(reinterpret_cast<id>(objcClass("NSEvent")), "pressedMouseButtons") == 0) w->dragging = false;
  if (r.Y < work.Y) {
    // Y grows downward here, so a smaller Y lies above the work area. With the work area starting
    // at 25 and the window at 10, the window goes to 25 and keeps its X and size. A move
    // notification caused by this finds the edge inside and does nothing more.
    r.Y = work.Y;
    w->SetBounds(r);
  }
}
void didMove(id self, SEL, id) {
  // The window may now be on another screen.
  screensMoved();
  window* w = byDelegateOpen(self);
  if (!w) return;
  keepTopInWorkArea(w);
  w->h->Moved();
}
void willMove(id self, SEL, id) {
  if (window* w = byDelegateOpen(self)) w->willMove();
}
void didChangeOcclusion(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  // Only a window that draws on a surface reports being covered or uncovered.
  if (!w || !w->surface) return;
  platform::SurfaceEvent e;
  e.Kind = (sendInt(w->win, "occlusionState") & 2) ? platform::SurfaceEventKind::Shown
                                                    : platform::SurfaceEventKind::Hidden;
  w->h->SurfaceEvent(e);
}
void didMiniaturize(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->hideChildren();
  w->h->Minimized();
}
void didDeminiaturize(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  // Back on screen, the window no longer counts as hidden while miniaturized; with the flag left
  // set, IsVisible would answer no the next time it is miniaturized.
  w->hidMiniaturized = false;
  w->orderChildrenLater();
  w->h->Restored();
}
bool titleBarStyled(const window* w) {
  return !w->opts.Frameless && (w->opts.TitleBarStyle == "hidden" || w->opts.TitleBarStyle == "hiddenInset");
}
void didEnterFullScreen(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->h->EnteredFullScreen();
  // TitleBar() gives an empty answer in full screen, so for these styles entering and leaving both
  // change what it reports.
  if (titleBarStyled(w)) w->h->TitleBarChanged();
}
void willEnterFullScreen(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  // Done before the transition starts. A failed entry and a later exit both end in leftFullScreen.
  w->childrenAttached = true;
  w->attachChildren();
}
void didFailToEnterFullScreen(id self, SEL, id) {
  if (window* w = byDelegateOpen(self)) w->leftFullScreen();
}
void didExitFullScreen(id self, SEL, id) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  w->leftFullScreen();
  w->layoutTrafficLights();
  w->h->LeftFullScreen();
  if (titleBarStyled(w)) w->h->TitleBarChanged();
}
uint64_t fullScreenOptions(id self, SEL, id, uint64_t proposed) {
  window* w = byDelegateOpen(self);
  // The 2048 option is added only when there is a toolbar and both 1024 and 4 are proposed: 1028
  // becomes 3076, while 1024 alone stays as it is.
  if (w && sendID(w->win, "toolbar") && (proposed & 1024) && (proposed & 4)) return proposed | 2048;
  return proposed;
}
void observeValue(id self, SEL s, id keyPath, id object, id change, void* context) {
  window* w = byDelegateOpen(self);
  if (!w) return;
  // The same delegate observes the web view and the window, so the observed object decides who
  // handles the change.
  if (w->web && object == w->web) {
    webObserved(self, s, keyPath, object, change, context);
    return;
  }
  if (stringFromNS(keyPath) != "effectiveAppearance") return;
  // Holds the record until the posted task has run; if the window closes first,
  // layoutTrafficLights sees that and returns.
  std::shared_ptr<window> keep = w->self;
  w->b->post([keep] { keep->layoutTrafficLights(); });
}

}  // namespace

// Flips Y about the primary screen's height, whichever screen the window is on. With a height of
// 900, a rectangle at Y 50 that is 300 high gets the AppKit origin 900 - 50 - 300 = 550.
NSRect rectToMac(const platform::Rect& r) {
  double h = primaryScreenHeight();
  return NSRect{{static_cast<double>(r.X), h - static_cast<double>(r.Y) - static_cast<double>(r.Height)},
                {static_cast<double>(r.Width), static_cast<double>(r.Height)}};
}

// The reverse of rectToMac, rounded to whole points: on a screen 900 high, an origin of 550 and a
// height of 300 give Y 50 again.
platform::Rect rectFromMac(double x, double y, double width, double height) {
  double h = primaryScreenHeight();
  return platform::Rect{roundPoint(x), roundPoint(h - y - height), roundPoint(width), roundPoint(height)};
}

// AppKit lists the screen that holds the coordinate origin first. With no screen the height is 0,
// and the two conversions still undo each other.
double primaryScreenHeight() {
  double h = 0;
  withPool([&] {
    std::vector<id> screens = arrayItems(sendID(cls("NSScreen"), "screens"));
    if (!screens.empty()) h = sendTyped<NSRect>(screens[0], sel("frame")).Size.Height;
  });
  return h;
}

// Scales bytes to 0 to 1, so 255 gives 1.0 and 51 gives 0.2. The colour is autoreleased: whoever
// stores it must retain it.
id nsColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return sendTyped<id, double, double, double, double>(cls("NSColor"), sel("colorWithSRGBRed:green:blue:alpha:"),
                                                       r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// One list for all windows, made on first use. cleanup walks it to answer the jobs of the window
// that is going.
std::map<uintptr_t, printJob>& printJobs() {
  static std::map<uintptr_t, printJob> jobs;
  return jobs;
}

// Gives null for a null pointer and for a window of another type, so a window without a parent
// passes through unchanged.
window* nativeWindow(platform::Window* w) { return dynamic_cast<window*>(w); }

// Rounded content that shows the system background follows the
// application's appearance.
void Backend::refreshSystemBackings() {
  // The records are copied out first, so the painting does not run while the map is being walked.
  std::vector<window*> ws;
  for (auto& [nw, w] : byNSWindow) ws.push_back(w);
  for (window* w : ws)
    if (w->systemBacking && !w->glassClear) w->fillSystemBacking();
}

// Class names are global to the process and can be registered once only, which call_once ensures
// even with several callers.
void registerWindowClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Adds the key-view methods under the class's own name to the list, so each of the three
    // window classes gets its own set.
    auto withKeyViews = [](const char* name, std::vector<MethodDef> ms) {
      for (MethodDef& m : keyViewMethods(name)) ms.push_back(m);
      return ms;
    };
    classDef("RuvoWindow", "NSWindow", {},
             withKeyViews("RuvoWindow", {method("orderWindow:relativeTo:", orderWindowWindow),
                                         method("canBecomeKeyWindow", canBecomeKeyTrue),
                                         method("canBecomeMainWindow", canBecomeMainTrue)}));
    classDef("RuvoPanel", "NSPanel", {},
             withKeyViews("RuvoPanel", {method("orderWindow:relativeTo:", orderWindowPanel),
                                        method("canBecomeKeyWindow", canBecomeKeyTrue),
                                        method("canBecomeMainWindow", canBecomeMainFalse),
                                        method("cancelOperation:", panelCancel)}));
    classDef("RuvoFlyout", "NSPanel", {},
             withKeyViews("RuvoFlyout", {method("canBecomeKeyWindow", flyoutCanBecomeKey),
                                         method("canBecomeMainWindow", canBecomeMainFalse)}));
    // One delegate class serves windows, popovers and web views, so the three method lists are
    // joined before it is defined.
    std::vector<MethodDef> delegateMethods = popoverDelegateMethods();
    for (MethodDef& m : std::vector<MethodDef>{method("windowShouldClose:", shouldClose), method("windowWillClose:", willClose),
              method("windowDidBecomeKey:", didBecomeKey), method("windowDidResignKey:", didResignKey),
              method("windowDidResize:", didResize), method("windowWillMove:", willMove),
              method("windowDidMove:", didMove),
              method("windowDidChangeOcclusionState:", didChangeOcclusion),
              method("windowDidMiniaturize:", didMiniaturize), method("windowDidDeminiaturize:", didDeminiaturize),
              method("window:willUseFullScreenPresentationOptions:", fullScreenOptions),
              method("windowDidEnterFullScreen:", didEnterFullScreen),
              method("windowDidExitFullScreen:", didExitFullScreen),
              method("windowWillEnterFullScreen:", willEnterFullScreen),
              method("windowDidFailToEnterFullScreen:", didFailToEnterFullScreen),
              method("observeValueForKeyPath:ofObject:change:context:", observeValue)})
      delegateMethods.push_back(std::move(m));
    for (MethodDef& m : webDelegateMethods()) delegateMethods.push_back(m);
    classDef("RuvoWindowDelegate", "NSObject", {"NSWindowDelegate", "NSPopoverDelegate"}, delegateMethods);
    registerWebViewClasses();
  });
}

base::Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& options,
                                                                   platform::WindowHandler* handler) {
  auto w = std::make_shared<window>();
  w->b = this;
  w->h = handler;
  w->opts = options;
  w->trafficLights = options.TrafficLightPosition;
  w->parent = nativeWindow(options.Parent.get());
  // Makes the record own itself. It therefore outlives a caller that drops the returned pointer,
  // and goes only after willClose resets this.
  w->self = w;
  withPool([&] { w->create(); });
  return std::shared_ptr<platform::Window>(w);
}

void window::create() {
  // The popover test comes first because a popover also has its Flyout option set and would
  // otherwise be built as a flyout panel.
  if (opts.Flyout && opts.Flyout->Popover) {
    flyout = *opts.Flyout;
    flyoutSize = platform::Size{opts.Width, opts.Height};
    createPopover(0, 0, static_cast<double>(opts.Width), static_cast<double>(opts.Height));
    return;
  }
  if (opts.Flyout) {
    createFlyout();
    return;
  }
  bool hidden = hiddenTitleBar(opts);
  uint64_t mask = kStyleTitled;
  if (opts.Closable) mask |= kStyleClosable;
  if (opts.Minimizable) mask |= kStyleMiniaturizable;
  if (opts.Resizable) mask |= kStyleResizable;
  if (hidden) mask |= kStyleFullSizeContent;
  double width = static_cast<double>(opts.Width), height = static_cast<double>(opts.Height);
  // The requested size is normally that of the whole frame, while the initializer wants the
  // content size. If the title bar takes 28 points, a height of 600 becomes 572 here.
  if (!opts.UseContentSize) {
    NSRect c = sendTyped<NSRect, NSRect, uint64_t>(cls("NSWindow"), sel("contentRectForFrameRect:styleMask:"),
                                                   NSRect{{0, 0}, {width, height}}, mask);
    width = c.Size.Width;
    height = c.Size.Height;
  }
  // The panel bit is joined in only for the initializer; the size above is worked out from the
  // mask without it.
  uint64_t initMask = opts.Panel ? mask | kStyleNonactivatingPanel : mask;
  id raw = sendID(cls(opts.Panel ? "RuvoPanel" : "RuvoWindow"), "alloc");
  // A hidden window is deferred: it stays off screen until first shown.
  win = sendTyped<id, NSRect, uint64_t, uint64_t, bool>(raw, sel("initWithContentRect:styleMask:backing:defer:"),
                                                        NSRect{{0, 0}, {width, height}}, initMask, 2, opts.Hidden);
  // The record keeps its own reference and gives it up in cleanup. If closing released the window
  // as well, it would be released twice.
  send(win, "setReleasedWhenClosed:", boolArg(false));
  delegate = alloc("RuvoWindowDelegate");
  // A window does not retain its delegate, so the record must hold it until cleanup has unset it.
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  send(win, "setTabbingMode:", 2);
  if (hidden) {
    send(win, "setTitlebarAppearsTransparent:", boolArg(true));
    send(win, "setTitleVisibility:", 1);
  }
  // The buttons are hidden while their style bits stay, so IsClosable and the like still answer as
  // asked. A button the window does not have is skipped.
  if (opts.Frameless || (hidden && opts.HideWindowButtons))
    for (int64_t b = 0; b < 3; b++)
      if (id button = sendID(win, "standardWindowButton:", b)) send(button, "setHidden:", boolArg(true));
  // An empty toolbar makes the title bar taller, which moves the window buttons inward. The window
  // retains the toolbar, so our reference is released right after.
  if (opts.TitleBarStyle == "hiddenInset" && !opts.Frameless) {
    id tb = sendID(sendID(cls("NSToolbar"), "alloc"), "initWithIdentifier:", nsString("ruvo.titlebar"));
    send(tb, "setShowsBaselineSeparator:", boolArg(false));
    send(win, "setToolbar:", tb);
    release(tb);
  }
  if (opts.MinSize.Width > 0 || opts.MinSize.Height > 0) SetMinimumSize(opts.MinSize);
  if (opts.MaxSize.Width > 0 || opts.MaxSize.Height > 0) SetMaximumSize(opts.MaxSize);
  send(win, "setMovable:", boolArg(opts.Movable));
  if (!opts.Maximizable) SetMaximizable(false);
  if (opts.Panel) {
    send(win, "setHidesOnDeactivate:", boolArg(false));
    send(win, "setCollectionBehavior:", 329);
  } else if (opts.Modal && parent && parent->opts.Flyout) {
    send(win, "setCollectionBehavior:", 264);
  } else {
    // A window that may go full screen gets 128, any other 512; SetVisibleOnAllWorkspaces later
    // looks for that 512.
    send(win, "setCollectionBehavior:", opts.Fullscreenable ? 128 : 512);
  }
  onTop = opts.AlwaysOnTop;
  applyLevel();
  // Only a frameless window is rounded here; one with a title bar keeps the shape AppKit gives it.
  fillWindow(opts.Frameless ? opts.CornerRadius : 0, 0, 0, width, height);
  if (opts.Center) {
    send(win, "center");
  } else {
    // The frame already has its final size, so only the position is replaced. The height is still
    // needed, because flipping Y depends on it.
    NSRect f = frameOf(win);
    platform::Rect cur = rectFromMac(f.Origin.X, f.Origin.Y, f.Size.Width, f.Size.Height);
    sendTyped<void, NSRect, bool>(win, sel("setFrame:display:"),
                                  rectToMac({opts.X, opts.Y, cur.Width, cur.Height}), false);
  }
  if (trafficLights) {
    layoutTrafficLights();
    // cleanup removes this observer under the same trafficLights test; the two must stay paired,
    // as the delegate is released there.
    send(win, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), 0, nullptr);
  }
  // Until these entries exist byDelegateOpen finds nothing, so moves and resizes made while
  // building reach no handler. The full-screen and zoom requests come afterwards, so their
  // notifications do.
  b->byDelegate[delegate] = this;
  if (web) b->byWebView[web] = this;
  b->byNSWindow[win] = this;
  if (opts.FullScreen)
    send(win, "toggleFullScreen:", nullptr);
  else if (opts.Maximized)
    send(win, "zoom:", nullptr);
}

void window::createFlyout() {
  flyout = *opts.Flyout;
  flyoutSize = platform::Size{opts.Width, opts.Height};
  double width = static_cast<double>(opts.Width), height = static_cast<double>(opts.Height);
  id raw = sendID(cls("RuvoFlyout"), "alloc");
  // There is no title bar bit in this mask, so the content and the frame are the same rectangle
  // and the size needs no conversion.
  win = sendTyped<id, NSRect, uint64_t, uint64_t, bool>(raw, sel("initWithContentRect:styleMask:backing:defer:"),
                                                        NSRect{{0, 0}, {width, height}}, kStyleNonactivatingPanel,
                                                        2, false);
  send(win, "setReleasedWhenClosed:", boolArg(false));
  delegate = alloc("RuvoWindowDelegate");
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  send(win, "setHidesOnDeactivate:", boolArg(false));
  send(win, "setCollectionBehavior:", 328);
  if (flyout.Tray) send(win, "setLevel:", 101);
  fillWindow(flyout.Radius, 0, 0, width, height);
  b->byDelegate[delegate] = this;
  if (web) b->byWebView[web] = this;
  b->byNSWindow[win] = this;
  // The panel was made at the origin; this gives it its place by the anchor. It stays off screen
  // until Show.
  PlaceFlyout(flyout, flyoutSize);
}

// The order matters. Opacity and background are set on the window first because roundContent reads
// them and moves the colour to the layer. Vibrancy follows, since rounding the effect and clearing
// the background for glass both depend on the radius.
void window::fillWindow(int64_t r, double x, double y, double width, double height) {
  send(win, "setHasShadow:", boolArg(opts.HasShadow));
  if (opts.Opacity < 1) sendTyped<void, double>(win, sel("setAlphaValue:"), opts.Opacity);
  if (opts.Transparent) {
    send(win, "setOpaque:", boolArg(false));
    send(win, "setBackgroundColor:", sendID(cls("NSColor"), "clearColor"));
  } else if (opts.BackgroundColor) {
    const platform::Color& c = *opts.BackgroundColor;
    send(win, "setBackgroundColor:", nsColor(c.R, c.G, c.B, c.A));
  }
  createContent(x, y, width, height);
  if (surface) send(win, "makeFirstResponder:", surface->view);
  send(win, "setContentView:", view);
  roundContent(r);
  if (!opts.Vibrancy.empty()) SetVibrancy(opts.Vibrancy);
  if (opts.VibrancyTint) SetVibrancyTint(opts.VibrancyTint);
}

// The surface or web view goes inside a plain container view, so that an effect view can later be
// put behind it.
void window::createContent(double x, double y, double width, double height) {
  if (opts.Surface)
    createSurface(this, x, y, width, height);
  else
    createWebView(width, height);
  view = sendTyped<id, NSRect>(sendID(cls("NSView"), "alloc"), sel("initWithFrame:"),
                               NSRect{{0, 0}, {width, height}});
  if (surface)
    send(view, "addSubview:", surface->view);
  else if (web)
    send(view, "addSubview:", web);
}


void window::cleanup() {
  // Makes a second call do nothing, so nothing is released or answered twice.
  if (closed) return;
  // Comes first, while the window may still hold the keyboard, so that leaveFlyout can hand it
  // back to the flyout.
  if (overFlyout()) leaveFlyout();
  closeWebViews();
  closed = true;
  if (popover) cleanupPopover();
  releaseChildren();
  closeWeb();
  if (trafficLights) send(win, "removeObserver:forKeyPath:", delegate, nsString("effectiveAppearance"));
  send(win, "setDelegate:", nullptr);
  if (parent && !parent->closed) send(parent->win, "removeChildWindow:", win);
  // The map entries must go before the objects are released and their pointers cleared below,
  // because those pointers are the keys.
  b->byDelegate.erase(delegate);
  if (web) b->byWebView.erase(web);
  b->byNSWindow.erase(win);
  for (auto it = printJobs().begin(); it != printJobs().end();) {
    if (it->second.w != this) {
      ++it;
      continue;
    }
    // The job stays listed: its end still cleans up (the operation, the
    // temporary file) but no longer answers.
    auto cb = std::move(it->second.cb);
    it->second.cb = nullptr;
    // The iterator moves on and the callback is already out of the entry before it is called, so a
    // callback that drops this very job does not break the loop.
    ++it;
    if (cb) cb({}, base::Error::New("ruvo: window has been destroyed"));
  }
  // The record owns the surface: it is shut down first, then deleted, and the pointer is cleared
  // so that later tests on it fail.
  if (surface) {
    surface->destroy();
    delete surface;
    surface = nullptr;
  }
  forgetDrag();
  release(effect);
  effect = nullptr;
  release(backing);
  backing = nullptr;
  release(web);
  web = nullptr;
  release(ucc);
  ucc = nullptr;
  release(view);
  view = nullptr;
  withPool([&] {
    send(delegate, "autorelease");
    send(win, "autorelease");
  });
}

// ---- operations ----

platform::NativeHandle window::Handle() { return reinterpret_cast<platform::NativeHandle>(win); }

void window::SetTitle(const std::string& title) {
  withPool([&] { send(win, "setTitle:", nsString(title)); });
  layoutTrafficLights();
}
std::string window::Title() {
  std::string t;
  withPool([&] { t = stringFromNS(sendID(win, "title")); });
  return t;
}
void window::SetRepresentedFile(const std::string& path) {
  // An empty path clears the represented file instead of making a URL from it.
  withPool([&] { send(win, "setRepresentedURL:", path.empty() ? nullptr : fileURL(path)); });
  layoutTrafficLights();
}
void window::SetDocumentEdited(bool on) {
  send(win, "setDocumentEdited:", boolArg(on));
  layoutTrafficLights();
}
void window::SetBounds(platform::Rect r) { sendTyped<void, NSRect, bool>(win, sel("setFrame:display:"), rectToMac(r), true); }
platform::Rect window::Bounds() {
  NSRect f = frameOf(win);
  return rectFromMac(f.Origin.X, f.Origin.Y, f.Size.Width, f.Size.Height);
}
// The rectangle is that of the content, so AppKit first adds the title bar: if that takes 28
// points, a content height of 572 gives a frame of 600.
void window::SetContentBounds(platform::Rect r) {
  NSRect f = sendTyped<NSRect, NSRect>(win, sel("frameRectForContentRect:"), rectToMac(r));
  sendTyped<void, NSRect, bool>(win, sel("setFrame:display:"), f, true);
}
platform::Rect window::ContentBounds() {
  NSRect c = sendTyped<NSRect, NSRect>(win, sel("contentRectForFrameRect:"), frameOf(win));
  return rectFromMac(c.Origin.X, c.Origin.Y, c.Size.Width, c.Size.Height);
}
void window::SetMinimumSize(platform::Size s) {
  sendTyped<void, NSSize>(win, sel("setMinSize:"), NSSize{static_cast<double>(s.Width), static_cast<double>(s.Height)});
}
void window::SetMaximumSize(platform::Size s) {
  sendTyped<void, NSSize>(win, sel("setMaxSize:"),
                          NSSize{s.Width <= 0 ? kNoLimit : static_cast<double>(s.Width),
                                 s.Height <= 0 ? kNoLimit : static_cast<double>(s.Height)});
}
namespace {
// Reads the whole mask and changes one bit, so the others survive: turning 8 off in 15 leaves 7,
// and doing it again changes nothing.
void styleBit(id win, uint64_t bit, bool on) {
  uint64_t m = static_cast<uint64_t>(sendInt(win, "styleMask"));
  send(win, "setStyleMask:", on ? m | bit : m & ~bit);
}
bool hasStyle(id win, uint64_t bit) { return (static_cast<uint64_t>(sendInt(win, "styleMask")) & bit) != 0; }
}  // namespace
void window::SetResizable(bool on) { styleBit(win, kStyleResizable, on); }
bool window::IsResizable() { return hasStyle(win, kStyleResizable); }
void window::SetMinimizable(bool on) { styleBit(win, kStyleMiniaturizable, on); }
bool window::IsMinimizable() { return hasStyle(win, kStyleMiniaturizable); }
void window::SetClosable(bool on) { styleBit(win, kStyleClosable, on); }
bool window::IsClosable() { return hasStyle(win, kStyleClosable); }
void window::SetMovable(bool on) { send(win, "setMovable:", boolArg(on)); }
bool window::IsMovable() { return sendBool(win, "isMovable"); }
// The zoom button is the window manager's here; without it, the window
// keeps its maximisability as asked.
void window::SetMaximizable(bool on) {
  if (id zoom = sendID(win, "standardWindowButton:", 2)) send(zoom, "setEnabled:", boolArg(on));
  opts.Maximizable = on;
}
bool window::IsMaximizable() {
  if (id zoom = sendID(win, "standardWindowButton:", 2)) return sendBool(zoom, "isEnabled");
  return opts.Maximizable;
}
bool window::IsFocused() { return sendBool(win, "isKeyWindow"); }
void window::Blur() { send(win, "orderBack:", nullptr); }
void window::Minimize() { send(win, "miniaturize:", nullptr); }
bool window::IsMinimized() { return sendBool(win, "isMiniaturized"); }
// Undoes miniaturizing only; a zoomed window stays zoomed.
void window::Restore() {
  if (sendBool(win, "isMiniaturized")) send(win, "deminiaturize:", nullptr);
}
void window::Maximize() {
  // The zoom message is a toggle, so without this test a second Maximize would shrink the window
  // again.
  if (!IsMaximized()) send(win, "zoom:", nullptr);
}
void window::Unmaximize() {
  if (IsMaximized()) send(win, "zoom:", nullptr);
}
// A full-screen window may also count as zoomed, so full screen is ruled out to keep the two
// states apart.
bool window::IsMaximized() { return sendBool(win, "isZoomed") && !hasStyle(win, kStyleFullScreen); }
void window::SetFullScreen(bool on) {
  // Toggling is sent only when the present state differs from the wanted one.
  if (hasStyle(win, kStyleFullScreen) != on) send(win, "toggleFullScreen:", nullptr);
}
bool window::IsFullScreen() { return hasStyle(win, kStyleFullScreen); }
void window::Center() { send(win, "center"); }
void window::SetOpacity(double o) { sendTyped<void, double>(win, sel("setAlphaValue:"), o); }
double window::Opacity() { return sendTyped<double>(win, sel("alphaValue")); }
void window::SetHasShadow(bool on) { send(win, "setHasShadow:", boolArg(on)); }
bool window::HasShadow() { return sendBool(win, "hasShadow"); }
void window::SetContentProtection(bool on) { send(win, "setSharingType:", on ? 0 : 1); }
void window::SetProgressBar(const std::string& mode, double fraction) {
  withPool([&] { b->setDockProgress(mode, fraction); });
}
// Hands the list over and leaves it empty, so each drop is read once.
std::vector<std::string> window::DroppedFiles() { return std::exchange(dropped, {}); }

// The branches go from the most special kind to the plainest: popover, flyout, window over a
// flyout, ordinary window, and last the modal sheet. Each kind has its own way of being ordered
// and attached, so a new kind must be tested before the plain case.
void window::Show() {
  if (popover) {
    showPopover();
    return;
  }
  if (opts.Modal && parent && parent->popover) parent->holdPopover();
  if (opts.Flyout) {
    showFlyout(flyout.Focusable);
    return;
  }
  if (overFlyout()) {
    showOverFlyout(true);
    return;
  }
  // A window that is already a sheet takes this path too, so showing it again does not attach it a
  // second time.
  if (!parent || !opts.Modal || sheet) {
    showAboveParent(true);
    if (!opts.Panel) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
    return;
  }
  // A modal window over an ordinary parent is its sheet: kept above the
  // parent by the window manager.
  sheet = true;
  send(parent->win, "addChildWindow:ordered:", win, 1);
  attached = true;
  send(win, "makeKeyAndOrderFront:", nullptr);
}

// Follows the branches of Show without activating the application. No sheet is made here, so a
// modal window over an ordinary parent is merely shown above it.
void window::ShowInactive() {
  if (popover) {
    showPopover();
    return;
  }
  if (opts.Flyout) {
    showFlyout(false);
    return;
  }
  if (overFlyout()) {
    showOverFlyout(false);
    return;
  }
  showAboveParent(false);
}

void window::Hide() {
  // The sheet is detached before it is ordered out, and the flags are cleared so that the next
  // Show attaches it again.
  if (sheet) {
    sheet = false;
    if (parent && !parent->closed) send(parent->win, "removeChildWindow:", win);
    attached = false;
  }
  if (popover) {
    hidePopover();
    return;
  }
  if (opts.Flyout) {
    hideFlyout();
    return;
  }
  if (overFlyout()) {
    // Leaves the flyout before going off screen, because leaveFlyout must still see whether this
    // window has the keyboard.
    leaveFlyout();
    send(win, "orderOut:", nullptr);
    return;
  }
  hiddenWithParent = false;
  // Read before orderOut:, and kept for IsVisible, which must tell a miniaturized window from one
  // that was hidden while miniaturized.
  hidMiniaturized = sendBool(win, "isMiniaturized");
  send(win, "orderOut:", nullptr);
  hideChildren();
}

// A miniaturized window counts as visible, unless Hide was called on it in that state.
bool window::IsVisible() {
  if (sendBool(win, "isVisible")) return true;
  if (hidMiniaturized) return false;
  return sendBool(win, "isMiniaturized");
}

void window::Focus() {
  // Goes through Show, so a flyout takes the keyboard only when it is Focusable.
  if (opts.Flyout) {
    Show();
    return;
  }
  hiddenWithParent = false;
  hidMiniaturized = false;
  send(win, "makeKeyAndOrderFront:", nullptr);
  if (!opts.Panel) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
}

void window::SetAlwaysOnTop(bool on) {
  onTop = on;
  // A window with a host and a flyout get their level directly, 3 or 0; the others leave it to
  // applyLevel.
  if (host || opts.Flyout) {
    send(win, "setLevel:", on ? 3 : 0);
    return;
  }
  applyLevel();
  if (onScreen()) orderChildrenLater();
}
bool window::IsAlwaysOnTop() {
  // For an ordinary window with an open parent the remembered request is the answer; for the
  // others the actual level is read.
  if (parent && !parent->closed && !closed && !host && !opts.Flyout && !opts.Modal && !sheet) return onTop;
  return sendInt(win, "level") != 0;
}

// Puts the colour where the background lives now: in backing while glass has cleared it, on the
// window when it is not rounded, else on the content layer. Clearing systemBacking keeps
// refreshSystemBackings from painting over the chosen colour.
void window::SetBackgroundColor(platform::Color c) {
  withPool([&] {
    id color = nsColor(c.R, c.G, c.B, c.A);
    if (glassClear) {
      systemBacking = false;
      release(backing);
      // The new colour is autoreleased and would be gone with the pool, so it is retained until
      // restoreBacking or cleanup releases it.
      backing = retain(color);
    } else if (radius <= 0) {
      send(win, "setBackgroundColor:", color);
    } else {
      systemBacking = false;
      send(sendID(view, "layer"), "setBackgroundColor:", sendID(color, "CGColor"));
    }
    // The web view stops painting its own background, which would cover the colour behind it.
    if (web) send(web, "setValue:forKey:", nsNumberInt(0), nsString("drawsBackground"));
  });
}

// Bits 256 and 512 are swapped while the option is on, and auxiliary remembers that this was done.
// From 512, on gives 257 and off gives 512 again; from 128, on gives 129 and off gives 128.
void window::SetVisibleOnAllWorkspaces(bool on) {
  uint64_t c = static_cast<uint64_t>(sendInt(win, "collectionBehavior"));
  if (on) {
    c |= 1;
    if (c & 512) {
      auxiliary = true;
      c = (c & ~uint64_t{512}) | 256;
    }
  } else if (auxiliary) {
    auxiliary = false;
    c = (c & ~uint64_t{257}) | 512;
  } else {
    c &= ~uint64_t{1};
  }
  send(win, "setCollectionBehavior:", c);
}

void window::FlashFrame(bool on) {
  // An earlier request is cancelled first, so at most one is outstanding and its number is not
  // lost.
  if (attention != 0) {
    send(b->app, "cancelUserAttentionRequest:", attention);
    attention = 0;
  }
  if (on) attention = sendInt(b->app, "requestUserAttention:", 10);
}

void window::SetActiveAppearance(bool on) {
  keepActive = on;
  // Sent only to a window that knows this selector, as an unknown message would raise an
  // exception. The effect state applies to ordinary effect views, not to glass.
  if (respondsTo(win, "_setForceMainAppearance:")) send(win, "_setForceMainAppearance:", boolArg(on));
  if (effect && !glass) send(effect, "setState:", effectState());
}

void window::TitleBarDoubleClicked() {
  std::string action;
  withPool([&] {
    id defaults = sendID(cls("NSUserDefaults"), "standardUserDefaults");
    action = stringFromNS(sendID(defaults, "stringForKey:", nsString("AppleActionOnDoubleClick")));
  });
  // The user's setting decides: None does nothing, Minimize miniaturizes, and any other value or a
  // missing setting zooms.
  if (action == "None") return;
  send(win, action == "Minimize" ? "performMiniaturize:" : "performZoom:", nullptr);
}

// The window manager draws the title bar and its buttons: there is no
// hidden title bar of ours to measure.
platform::TitleBar window::TitleBar() {
  if (opts.Frameless || (opts.TitleBarStyle != "hidden" && opts.TitleBarStyle != "hiddenInset") || closed ||
      IsFullScreen() || opts.HideWindowButtons)
    return {};
  id close = sendID(win, "standardWindowButton:", 0), zoom = sendID(win, "standardWindowButton:", 2);
  if (!close || !zoom) return {};
  NSRect f = frameOf(win);
  NSRect layout = sendTyped<NSRect>(win, sel("contentLayoutRect"));
  NSRect z = sendTyped<NSRect>(zoom, sel("frame"));
  return platform::TitleBar{roundPoint(f.Size.Height - (layout.Origin.Y + layout.Size.Height)),
                            static_cast<int64_t>(std::ceil(z.Origin.X + z.Size.Width)), 0, 0};
}

void window::layoutTrafficLights() {
  if (!trafficLights || closed || IsFullScreen()) return;
  if (!sendID(win, "standardWindowButton:", 0)) return;
}

// Closes without asking the handler; the callers that need consent ask ShouldClose first. The
// close message brings the notification that runs willClose, and so cleanup.
void window::Close() {
  if (closed) return;
  if (popover) {
    closePopover();
    return;
  }
  // Hidden before closing, so that the keyboard goes back to the parent while the flyout still has
  // it.
  if (opts.Flyout) hideFlyout();
  if (sheet) {
    sheet = false;
    if (parent && !parent->closed) send(parent->win, "removeChildWindow:", win);
    attached = false;
  }
  send(win, "close");
}

void window::PlaceFlyout(const platform::Flyout& f, platform::Size size) {
  flyout = f;
  flyoutSize = size;
  if (closed) return;
  if (popover) {
    placePopover();
    return;
  }
  platform::Rect anchor = f.Anchor;
  std::vector<platform::Display> displays = b->Screen().Displays();
  if (f.Tray) {
    anchor = f.Tray->Bounds();
    // A tray item without a size has no usable place, so the flyout is centred in the primary work
    // area and shrunk to fit. With an area of 1440 by 875 at Y 25, a flyout of 300 by 400 lands at
    // X 570 and Y 25 + 237 = 262.
    if (anchor.Width == 0 || anchor.Height == 0) {
      platform::Rect area;
      auto primary = std::find_if(displays.begin(), displays.end(), [](const platform::Display& d) { return d.Primary; });
      if (primary != displays.end())
        area = primary->WorkArea;
      else if (!displays.empty())
        area = displays[0].WorkArea;
      int64_t w = std::min(area.Width, size.Width), h = std::min(area.Height, size.Height);
      platform::Rect r{area.X + (area.Width - w) / 2, area.Y + (area.Height - h) / 2, w, h};
      sendTyped<void, NSRect, bool>(win, sel("setFrame:display:"), rectToMac(r), true);
      return;
    }
  } else if (parent && !parent->closed) {
    // The anchor is given relative to the parent's content: with the content at 200, 100, an
    // anchor at 10, 20 becomes 210, 120. Without an open parent it is taken as a screen position.
    platform::Rect c = parent->ContentBounds();
    anchor.X += c.X;
    anchor.Y += c.Y;
  }
  // The work area is chosen by the anchor, so the flyout opens on the screen its anchor is on.
  platform::Rect work = platform::WorkAreaFor(anchor, displays);
  platform::Rect r = f.Place(anchor, size, work).Frame;
  sendTyped<void, NSRect, bool>(win, sel("setFrame:display:"), rectToMac(r), true);
}

// ---- flyouts ----

namespace {

// The event type of the release that ends a swallowed anchor press; 0
// for none.
uint64_t swallowedRelease = 0;

// Only flyouts that can take the keyboard are closed by presses and lost focus; popovers and
// unfocusable flyouts are left out.
bool liveFlyout(window* w) {
  return w->opts.Flyout && !w->flyout.Popover && w->flyout.Focusable && !w->closed && sendBool(w->win, "isVisible");
}

// The far edges are outside: a rectangle from 10 that is 5 wide holds 10 but not 15, so neighbours
// share no point.
bool inRect(NSPoint p, NSRect r) {
  return p.X >= r.Origin.X && p.X < r.Origin.X + r.Size.Width && p.Y >= r.Origin.Y && p.Y < r.Origin.Y + r.Size.Height;
}

// Whether the current mouse press is on the tray item's button: the
// current event's press inside the button, else a held button with the
// pointer inside the button's window as the last click on it showed it.
bool trayPressed(tray* t) {
  if (!t || !t->item) return false;
  id bw = sendID(t->button, "window");
  if (!bw) return false;
  id event = sendID(sendID(cls("NSApplication"), "sharedApplication"), "currentEvent");
  int64_t type = event ? sendInt(event, "type") : 0;
  if (event && sendID(event, "window") == bw && (type == 1 || type == 3)) {
    NSPoint l = sendTyped<NSPoint>(event, sel("locationInWindow"));
    NSPoint in = sendTyped<NSPoint, NSPoint, id>(t->button, sel("convertPoint:fromView:"), l, nullptr);
    return inRect(in, sendTyped<NSRect>(t->button, sel("bounds")));
  }
  if (sendInt(cls("NSEvent"), "pressedMouseButtons") == 0) return false;
  return inRect(sendTyped<NSPoint>(cls("NSEvent"), sel("mouseLocation")), t->frame());
}

// The tray item of this back end that a flyout is anchored to, if any.
tray* flyoutTray(Backend* b, window* w) {
  // Looking through the back end's own list also turns the platform pointer into our tray type; a
  // tray that is not listed gives null.
  if (!w->flyout.Tray) return nullptr;
  for (auto& [button, t] : b->trays)
    if (t == w->flyout.Tray.get()) return t;
  return nullptr;
}

window* flyoutAnchoredAt(Backend* b, id event) {
  auto it = b->byNSWindow.find(sendID(event, "window"));
  if (it == b->byNSWindow.end() || it->second->closed) return nullptr;
  window* host = it->second;
  NSRect f = frameOf(host->win);
  NSRect c = sendTyped<NSRect, NSRect>(host->win, sel("contentRectForFrameRect:"), f);
  NSPoint l = sendTyped<NSPoint>(event, sel("locationInWindow"));
  // The press is measured from the window's bottom-left, anchors from the content's top-left. With
  // content 572 high at the bottom of the frame, a press at 500 has y = 0 + 572 - 500 = 72.
  double x = l.X - (c.Origin.X - f.Origin.X), y = (c.Origin.Y - f.Origin.Y) + c.Size.Height - l.Y;
  for (auto& [nw, w] : b->byNSWindow) {
    if (w->parent != host || !liveFlyout(w)) continue;
    const platform::Rect& a = w->flyout.Anchor;
    if (a.X <= x && x < a.X + a.Width && a.Y <= y && y < a.Y + a.Height) return w;
  }
  return nullptr;
}

// A press on a flyout's own anchor closes the flyout; the press and its
// release never reach the window below.
void watchAnchorPresses() {
  // Installed at most once and then kept for the life of the process, so repeated calls cost
  // nothing.
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<id, id>([](Block, id event) -> id {
    Backend* b = currentBackend();
    if (!b) return event;
    uint64_t type = static_cast<uint64_t>(sendInt(event, "type"));
    switch (type) {
      case 2: case 4: case 26:
        if (type != swallowedRelease) return event;
        swallowedRelease = 0;
        return nullptr;
      case 6: case 7: case 27:
        // Between a swallowed press and its release these events are dropped as well, so the
        // window below does not see a drag without its start.
        return swallowedRelease ? nullptr : event;
      case 1: case 3: case 25: {
        // A new press forgets a release that never came, which would otherwise keep swallowing
        // events.
        swallowedRelease = 0;
        window* w = flyoutAnchoredAt(b, event);
        if (!w) return event;
        // Each release type is one above its press: 1 gives 2, 3 gives 4 and 25 gives 26.
        swallowedRelease = type + 1;
        // The press is swallowed even when the handler refuses to close, so it cannot open the
        // flyout again.
        if (w->h->ShouldClose()) w->Close();
        return nullptr;
      }
      default:
        return event;
    }
  });
  // The mask has one bit for each event type in the switch: 1, 2, 3, 4, 6, 7, 25, 26 and 27. A
  // case added there needs its bit here. The monitor comes autoreleased, hence the retain.
  monitor = retain(sendID(cls("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", uint64_t{234881246}, handler));
  blockRelease(handler);
}

// A press in another application closes the open flyouts (those with a
// modal window over them, and one whose tray button is the thing pressed,
// stay).
void watchOutsideClicks() {
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<void, id>([](Block, id) {
    Backend* b = currentBackend();
    if (!b) return;
    // The flyouts are gathered first because closing one erases it from the map being walked.
    // Shared pointers keep them alive, and closed is tested again below as closing one may close
    // another.
    std::vector<std::shared_ptr<window>> due;
    for (auto& [nw, w] : b->byNSWindow) {
      if (!liveFlyout(w) || w->modalChild()) continue;
      if (tray* t = flyoutTray(b, w); t && trayPressed(t)) continue;
      due.push_back(w->self);
    }
    for (auto& w : due)
      if (!w->closed && w->h->ShouldClose()) w->Close();
  });
  // The mask covers the three press types 1, 3 and 25. A global monitor sees only events sent to
  // other applications, so presses in our own windows are left to watchAnchorPresses.
  id m = sendID(cls("NSEvent"), "addGlobalMonitorForEventsMatchingMask:handler:", uint64_t{33554442}, handler);
  blockRelease(handler);
  monitor = retain(m);
  watchAnchorPresses();
}

// While a modal window is open over a flyout, the flyout takes no mouse,
// key or scroll event; a press on it brings the modal window back.
void watchModalInput() {
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<id, id>([](Block, id event) -> id {
    Backend* b = currentBackend();
    if (!b) return event;
    auto it = b->byNSWindow.find(sendID(event, "window"));
    if (it == b->byNSWindow.end()) return event;
    window* w = it->second;
    if (!w->opts.Flyout || w->closed) return event;
    window* modal = w->modalChild();
    if (!modal) return event;
    int64_t type = sendInt(event, "type");
    // A press also brings the modal window forward; whatever the type, the event is then dropped
    // by returning null.
    if (type == 1 || type == 3 || type == 25) {
      send(b->app, "activateIgnoringOtherApps:", boolArg(true));
      send(modal->win, "makeKeyAndOrderFront:", nullptr);
    }
    return nullptr;
  });
  // The mask holds the types of the anchor watch and also 5, 10, 11 and 22.
  monitor = retain(sendID(cls("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", uint64_t{239078654}, handler));
  blockRelease(handler);
}

}  // namespace

window* window::modalChild() {
  for (auto& [nw, w] : b->byNSWindow)
    if (w->parent == this && w->opts.Modal && !w->closed && sendBool(w->win, "isVisible")) return w;
  return nullptr;
}

// A flyout that lost the keyboard closes (when its handler agrees) unless
// the keyboard went to it again or to a window opened from it.
void window::dismissFlyout() {
  if (!liveFlyout(this) || modalChild()) return;
  id key = sendID(b->app, "keyWindow");
  auto it = key ? b->byNSWindow.find(key) : b->byNSWindow.end();
  // Walks from the key window up through its parents. If a dialog opened from a window of this
  // flyout has the keyboard, the walk reaches the flyout and it stays. A key window that is not
  // ours, or none, lets it close.
  if (it != b->byNSWindow.end())
    for (window* p = it->second; p; p = p->parent)
      if (p == this) return;
  if (h->ShouldClose()) Close();
}

void window::showFlyout(bool focus) {
  if (focus) {
    // The monitors are needed only for flyouts that take the keyboard, so they are installed when
    // the first one is shown.
    watchOutsideClicks();
    send(win, "makeKeyAndOrderFront:", nullptr);
  } else {
    send(win, "orderFront:", nullptr);
  }
  // The test on parentWindow keeps a flyout that is shown again from being attached twice.
  if (parent && !parent->closed && !sendID(win, "parentWindow")) send(parent->win, "addChildWindow:ordered:", win, 1);
}

void window::hideFlyout() {
  // Read first, since detaching and ordering out can take the keyboard away. It then goes to the
  // parent only if the flyout had it and the parent is visible.
  bool key = sendBool(win, "isKeyWindow");
  if (parent && !parent->closed) {
    send(parent->win, "removeChildWindow:", win);
    if (key && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
  }
  send(win, "orderOut:", nullptr);
}

// Needs a parent; the callers test overFlyout() first. The input watch is installed before the
// window appears, so the flyout below is blocked from the start.
void window::showOverFlyout(bool activate) {
  watchModalInput();
  applyLevel();
  if (activate) {
    send(b->app, "activateIgnoringOtherApps:", boolArg(true));
    send(win, "makeKeyAndOrderFront:", nullptr);
  } else {
    // Shows the window even while another application is active, without taking the keyboard.
    send(win, "orderFrontRegardless");
  }
  if (!parent->closed && parent->win && sendBool(parent->win, "isVisible") && !sendID(win, "parentWindow"))
    send(parent->win, "addChildWindow:ordered:", win, 1);
}

void window::leaveFlyout() {
  bool key = sendBool(win, "isKeyWindow");
  if (parent->closed || !parent->win) return;
  send(parent->win, "removeChildWindow:", win);
  if (!key || !parent->IsVisible()) return;
  // The keyboard goes back to the flyout if it can take it, else to the flyout's own parent when
  // that is open and visible. A window that did not have the keyboard passes nothing on.
  if (parent->flyout.Focusable) {
    send(parent->win, "makeKeyWindow");
  } else if (window* pp = parent->parent; pp && !pp->closed && pp->IsVisible()) {
    send(pp->win, "makeKeyWindow");
  }
}

// ---- backgrounds, rounding and effects ----

namespace {

struct material {
  const char* name;
  int64_t value;
};
// Several names may share a value: under-window, mica and tabbed all give 21, and hud and acrylic
// both give 13.
constexpr material kMaterials[] = {
    {"titlebar", 3}, {"selection", 4},      {"menu", 5},      {"popover", 6},       {"sidebar", 7},
    {"header", 10},  {"sheet", 11},         {"window", 12},   {"hud", 13},          {"fullscreen-ui", 15},
    {"tooltip", 17}, {"content", 18},       {"under-window", 21}, {"under-page", 22}, {"mica", 21},
    {"tabbed", 21},  {"acrylic", 13},
};
// The style is for the glass view; the fallback is the material used where that class does not
// exist.
struct glassStyle {
  const char* name;
  int64_t style, fallback;
};
constexpr glassStyle kGlassStyles[] = {{"glass", 0, 6}, {"glass-clear", 1, 13}};

void roundLayer(id layer, int64_t r) {
  sendTyped<void, double>(layer, sel("setCornerRadius:"), static_cast<double>(r));
  send(layer, "setCornerCurve:", nsString("continuous"));
  send(layer, "setMasksToBounds:", boolArg(true));
}

}  // namespace

void window::roundContent(int64_t r) {
  if (r <= 0) return;
  radius = r;
  send(view, "setWantsLayer:", boolArg(true));
  id layer = sendID(view, "layer");
  roundLayer(layer, r);
  // An opaque window would show its square corners behind the rounded content. The colour
  // therefore moves to the layer, read before the window's own is cleared. A transparent window
  // has nothing to move.
  if (sendBool(win, "isOpaque")) {
    if (opts.BackgroundColor) {
      send(layer, "setBackgroundColor:", sendID(sendID(win, "backgroundColor"), "CGColor"));
    } else {
      systemBacking = true;
      fillSystemBacking();
    }
    send(win, "setOpaque:", boolArg(false));
    send(win, "setBackgroundColor:", sendID(cls("NSColor"), "clearColor"));
  }
  roundEffect();
  // The shadow follows the drawn shape, so it must be worked out anew after the corners change.
  send(win, "invalidateShadow");
}

void window::fillSystemBacking() {
  withPool([&] {
    id appearance = cls("NSAppearance");
    id saved = sendID(appearance, "currentAppearance");
    // The system colour is turned into a fixed one on the next line, using the appearance current
    // at that moment. The application's is put in place for that and the old one restored
    // afterwards. The layer does not follow later changes, which is why refreshSystemBackings
    // calls this again.
    send(appearance, "setCurrentAppearance:", sendID(b->app, "effectiveAppearance"));
    send(sendID(view, "layer"), "setBackgroundColor:", sendID(sendID(cls("NSColor"), "windowBackgroundColor"), "CGColor"));
    send(appearance, "setCurrentAppearance:", saved);
  });
}

void window::roundEffect() {
  // Called both when the content is rounded and when an effect is added; whichever comes second
  // finds both parts present and does the work.
  if (!effect || radius <= 0) return;
  if (glass) {
    sendTyped<void, double>(effect, sel("setCornerRadius:"), static_cast<double>(radius));
    return;
  }
  send(effect, "setWantsLayer:", boolArg(true));
  roundLayer(sendID(effect, "layer"), radius);
}

// 1 keeps the effect looking active, for panels, flyouts and on request; 0 lets it follow the
// window.
int64_t window::effectState() const { return keepActive || opts.Panel || opts.Flyout ? 1 : 0; }

// Without a class for effect views (a desktop that does not composite)
// every name is an unknown one: logged, with no effect, rather than a stop
// in alloc.
void window::SetVibrancy(const std::string& name) {
  withPool([&] {
    const material* m = nullptr;
    const glassStyle* g = nullptr;
    for (const material& x : kMaterials)
      if (name == x.name) m = &x;
    for (const glassStyle& x : kGlassStyles)
      if (name == x.name) g = &x;
    // A glass name works without the glass class too: glass then becomes material 6 in an ordinary
    // effect view.
    bool useGlass = g && hasClass("NSGlassEffectView");
    int64_t value = m ? m->value : g ? g->fallback : 0;
    const char* viewClass = useGlass ? "NSGlassEffectView" : "NSVisualEffectView";
    if ((!m && !g) || !hasClass(viewClass)) {
      // An empty name is the way to remove the effect, so it is not logged.
      if (!name.empty()) std::fprintf(stderr, "ruvo: unknown vibrancy %s\n", base::Quote(name).c_str());
      removeEffect();
      return;
    }
    // Glass and ordinary effects are different view classes, so changing between them needs a new
    // view; changing within one kind reuses it.
    if (effect && glass != useGlass) removeEffect();
    if (!effect) {
      NSRect bounds = sendTyped<NSRect>(view, sel("bounds"));
      effect = sendTyped<id, NSRect>(sendID(cls(viewClass), "alloc"), sel("initWithFrame:"), bounds);
      glass = useGlass;
      if (!glass) {
        send(effect, "setBlendingMode:", int64_t{0});
        send(effect, "setState:", effectState());
      }
      send(effect, "setAutoresizingMask:", uint64_t{18});
      // Placed below every other subview, so the surface or web view is drawn over the effect.
      send(view, "addSubview:positioned:relativeTo:", effect, int64_t{-1}, nullptr);
      if (web) send(web, "setValue:forKey:", nsNumberInt(0), nsString("drawsBackground"));
      roundEffect();
      if (glass) clearForGlass();
    }
    if (glass) {
      send(effect, "setStyle:", g->style);
      applyTint();
    } else {
      send(effect, "setMaterial:", value);
    }
  });
}

void window::SetVibrancyTint(std::optional<platform::Color> t) {
  // Kept even when there is no glass yet; SetVibrancy applies it once a glass view exists.
  tint = t;
  if (effect && glass) withPool([&] { applyTint(); });
}

void window::applyTint() {
  if (!effect || !glass) return;
  send(effect, "setTintColor:", tint ? nsColor(tint->R, tint->G, tint->B, tint->A) : nullptr);
}

void window::clearForGlass() {
  // Already cleared, or transparent from the start: nothing to save. As glassClear stays false for
  // a transparent window, restoreBacking leaves it alone as well.
  if (glassClear || opts.Transparent) return;
  glassClear = true;
  if (radius <= 0) {
    backing = retain(sendID(win, "backgroundColor"));
    send(win, "setOpaque:", boolArg(false));
    send(win, "setBackgroundColor:", sendID(cls("NSColor"), "clearColor"));
  } else {
    id layer = sendID(view, "layer");
    id bg = sendID(layer, "backgroundColor");
    // The system background is not saved, because restoreBacking paints it afresh in the
    // appearance of that time.
    if (bg && !systemBacking) backing = retain(sendID(cls("NSColor"), "colorWithCGColor:", bg));
    send(layer, "setBackgroundColor:", nullptr);
  }
  send(win, "invalidateShadow");
}

// Undoes clearForGlass in the place it was done, the layer or the window, using the colour
// SetBackgroundColor may have put in backing meanwhile.
void window::restoreBacking() {
  if (!glassClear) return;
  glassClear = false;
  if (radius > 0) {
    if (systemBacking)
      fillSystemBacking();
    else
      send(sendID(view, "layer"), "setBackgroundColor:", backing ? sendID(backing, "CGColor") : nullptr);
  } else {
    send(win, "setBackgroundColor:", backing);
    send(win, "setOpaque:", boolArg(true));
  }
  release(backing);
  backing = nullptr;
  send(win, "invalidateShadow");
}

void window::removeEffect() {
  if (!effect) return;
  send(effect, "removeFromSuperview");
  release(effect);
  effect = nullptr;
  glass = false;
  // Comes after the effect is gone, so the window gets its own background back in the same step.
  restoreBacking();
}

void window::SetIgnoreMouseEvents(bool on) {
  ignoreMouse = on;
  send(win, "setIgnoresMouseEvents:", boolArg(on));
}
// Our AppKit layer takes the rectangles as the X server's input shape; a
// system without it leaves the window taking the mouse everywhere.
// A present list (even an empty one) is the only part that takes input;
// none gives the whole window back.
void window::SetInputRegion(const std::optional<std::vector<platform::Rect>>& region) {
  inputRegion = region;
  if (closed || !respondsTo(win, "ruvoSetInputShape:count:")) return;
  // Each rectangle is written as four numbers, but the count is in rectangles: two give 8 numbers
  // and a count of 2. An empty list gives 0 and no list gives -1, which keeps "nothing takes
  // input" apart from "everything does".
  std::vector<double> xywh;
  if (region)
    for (const platform::Rect& r : *region)
      for (int64_t v : {r.X, r.Y, r.Width, r.Height}) xywh.push_back(static_cast<double>(v));
  send(win, "ruvoSetInputShape:count:", xywh.data(), region ? static_cast<int64_t>(region->size()) : int64_t(-1));
}

// The record keeps ownership: the pointer is no longer valid after cleanup, and this then gives
// null.
platform::Surface* window::Surface() { return surface; }


}  // namespace ruvo::darwin
