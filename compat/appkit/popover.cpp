// NSPopover and NSViewController: a popover is a borderless popup window
// holding its controller's view, put on the preferred edge of a rectangle
// of a view and flipped to the opposite edge when it does not fit the
// screen. A rectangle that lies on no screen (a tray whose place is not
// known) puts it in the middle of the primary screen's visible frame. A
// transient popover closes when the application sees a press outside it,
// if its delegate agrees.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

// Defines three Objective-C classes at run time and keeps their state in C++ Impl objects reached
// through controller() and popover(). Showing stores the anchor view and rectangle, creates a
// window on demand, records it in shownWindows() and runs place(), which turns the anchor into
// screen coordinates and picks a frame. A non-null window is what "shown" means throughout, and
// closePopover() undoes everything showing set up. definePopovers() must run before any of these
// classes is used, since it fills the class handles and attaches the functions as methods.
constexpr unsigned long kBorderless = 0, kNonactivating = 128;
constexpr unsigned long kTransient = 1;
// Edges: 0 min x, 1 min y, 2 max x, 3 max y.
constexpr unsigned long kMinX = 0, kMinY = 1, kMaxX = 2, kMaxY = 3;

Class controllerClass, popoverClass, popoverWindowClass;

// ---- NSViewController ----

struct ControllerImpl : Impl {
  id view = nullptr;  // retained
  ~ControllerImpl() override { objc_release(view); }
};
ControllerImpl& controller(id self) { return as<ControllerImpl>(self, "NSViewController"); }
id controllerInit(id self, SEL) {
  // The accessors reach their state through this impl, so init has to run before any other method.
  reinterpret_cast<foundation::Box*>(self)->impl = new ControllerImpl;
  return self;
}
void setView(id self, SEL, id v) {
  ControllerImpl& c = controller(self);
  // Retaining before releasing keeps the view alive when the same one is set again and this was
  // its last reference.
  objc_retain(v);
  objc_release(c.view);
  c.view = v;
}
id getView(id self, SEL) { return controller(self).view; }

// ---- NSPopover ----

struct PopoverImpl : Impl {
  id controller = nullptr;  // retained
  id appearance = nullptr;  // retained
  // The delegate must clear itself here before it goes away, because closing sends it messages
  // through this raw pointer.
  id delegate = nullptr;    // not retained
  id window = nullptr;      // retained while shown
  id anchor = nullptr;      // retained while shown
  // Here x is the width and y the height. If either is zero or less at show time, the size of the
  // content view's frame is used instead.
  Point size{};
  Rect rect{};
  unsigned long edge = kMinY;
  long behavior = 0;
  bool animates = true;
  id monitor = nullptr;  // retained: the outside-press monitor of a transient popover
  ~PopoverImpl() override;
};

std::vector<std::pair<id, id>>& shownWindows();

// Tears down a popover that dies while still shown. It does not go through closePopover(), which
// retains the popover and may message the delegate, neither of which suits an object already being
// destroyed.
PopoverImpl::~PopoverImpl() {
  if (monitor) {
    send<void>(reinterpret_cast<id>(objc_getClass("NSEvent")), sel_registerName("removeMonitor:"), monitor);
    objc_release(monitor);
  }
  if (window) {
    // The entry goes first, so that a canBecomeKeyWindow query arriving while the window is
    // ordered out no longer finds this popover.
    std::erase_if(shownWindows(), [&](auto& e) { return e.first == window; });
    send<void>(window, sel_registerName("orderOut:"), static_cast<id>(nullptr));
    send<void>(window, sel_registerName("close"));
  }
  {
    objc_release(controller);
    objc_release(appearance);
    objc_release(window);
    objc_release(anchor);
  }
}
PopoverImpl& popover(id self) { return as<PopoverImpl>(self, "NSPopover"); }

// The popover of each shown popover window (windows are few).
std::vector<std::pair<id, id>>& shownWindows() {
  static auto* v = new std::vector<std::pair<id, id>>;
  return *v;
}
id popoverOfWindow(id window) {
  for (auto& [w, p] : shownWindows())
    if (w == window) return p;
  return nullptr;
}

id popoverInit(id self, SEL) {
  reinterpret_cast<foundation::Box*>(self)->impl = new PopoverImpl;
  return self;
}
void setContentViewController(id self, SEL, id c) {
  PopoverImpl& p = popover(self);
  objc_retain(c);
  objc_release(p.controller);
  p.controller = c;
}
id contentViewController(id self, SEL) { return popover(self).controller; }
// While shown, the window is resized in place: its origin stays and the anchor is not consulted
// again. Otherwise the size just waits for the next show.
void setContentSize(id self, SEL, Point size) {
  PopoverImpl& p = popover(self);
  p.size = size;
  if (p.window) {
    Rect f = sendRect(p.window, sel("frame"));
    f.size = size;
    send<void>(p.window, sel("setFrame:display:"), f, true);
  }
}
Point contentSize(id self, SEL) { return popover(self).size; }
void setBehavior(id self, SEL, long b) { popover(self).behavior = b; }
long behavior(id self, SEL) { return popover(self).behavior; }
void setDelegate(id self, SEL, id d) { popover(self).delegate = d; }
id delegate(id self, SEL) { return popover(self).delegate; }
void setAppearance(id self, SEL, id a) {
  PopoverImpl& p = popover(self);
  objc_retain(a);
  objc_release(p.appearance);
  p.appearance = a;
}
id appearance(id self, SEL) { return popover(self).appearance; }
void setAnimates(id self, SEL, bool on) { popover(self).animates = on; }
bool animates(id self, SEL) { return popover(self).animates; }
bool isShown(id self, SEL) { return popover(self).window != nullptr; }
Rect positioningRect(id self, SEL) { return popover(self).rect; }

// Shared borders count as inside, so a popover that exactly reaches the edge of the visible frame
// still fits.
bool inside(const Rect& outer, const Rect& r) {
  return r.origin.x >= outer.origin.x && r.origin.y >= outer.origin.y &&
         r.origin.x + r.size.x <= outer.origin.x + outer.size.x && r.origin.y + r.size.y <= outer.origin.y + outer.size.y;
}
// The comparisons are strict: rectangles that only share a border do not touch, so an anchor on
// the seam between two screens belongs to the one it really overlaps.
bool touches(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.x && b.origin.x < a.origin.x + a.size.x && a.origin.y < b.origin.y + b.size.y &&
         b.origin.y < a.origin.y + a.size.y;
}

// The popover's frame beside an anchor rectangle (screen coordinates).
Rect besides(const Rect& a, Point size, unsigned long edge) {
  double midX = a.origin.x + a.size.x / 2, midY = a.origin.y + a.size.y / 2;
  switch (edge) {
    case kMinX: return Rect{{a.origin.x - size.x, midY - size.y / 2}, size};
    case kMaxX: return Rect{{a.origin.x + a.size.x, midY - size.y / 2}, size};
    case kMaxY: return Rect{{midX - size.x / 2, a.origin.y + a.size.y}, size};
    default: return Rect{{midX - size.x / 2, a.origin.y - size.y}, size};
  }
}

unsigned long opposite(unsigned long edge) {
  switch (edge) {
    case kMinX: return kMaxX;
    case kMaxX: return kMinX;
    case kMaxY: return kMinY;
    default: return kMaxY;
  }
}

// Where the popover goes: on the preferred edge when it fits the screen of
// the anchor, else on the opposite one when that fits, else the preferred;
// then moved along the edge into the visible frame.
Rect placeFor(const Rect& anchor, Point size, unsigned long edge) {
  std::vector<ScreenInfo> screens = displayScreens();
  const ScreenInfo* on = nullptr;
  for (const ScreenInfo& s : screens)
    if (touches(s.frame, anchor)) {
      on = &s;
      break;
    }
  if (!on) {
    if (screens.empty()) return besides(anchor, size, edge);
    const Rect& v = screens.front().visible;
    // Rounded to whole coordinates: in a 1440 by 875 visible frame, a 200 by 300 popover gets x
    // 620 and y 287.5, which becomes 288.
    return Rect{{std::round(v.origin.x + (v.size.x - size.x) / 2), std::round(v.origin.y + (v.size.y - size.y) / 2)},
                size};
  }
  const Rect& vis = on->visible;
  Rect r = besides(anchor, size, edge);
  // The test covers both axes, so a popover that only sticks out sideways fails on both edges,
  // keeps the preferred one and is put right by the clamp below.
  if (!inside(vis, r)) {
    Rect flipped = besides(anchor, size, opposite(edge));
    if (inside(vis, flipped)) r = flipped;
  }
  // A 200 wide popover that would start at x 1310 in a 1440 wide frame moves to 1240. The max
  // keeps the upper bound from dropping below the lower one when the popover is larger than the
  // frame, which std::clamp does not allow; it then lines up with the left or bottom edge.
  r.origin.x = std::clamp(r.origin.x, vis.origin.x, std::max(vis.origin.x, vis.origin.x + vis.size.x - size.x));
  r.origin.y = std::clamp(r.origin.y, vis.origin.y, std::max(vis.origin.y, vis.origin.y + vis.size.y - size.y));
  return r;
}

// The anchor rectangle on the screen, from the view's coordinates; far off
// every screen when the view's window has no known place (a status item
// before its host told where it is).
Rect anchorOnScreen(id view, const Rect& rect) {
  // This rectangle touches no real screen, and that is what sends placeFor() to its centred
  // fallback.
  const Rect nowhere{{-1e6, -1e6}, {1, 1}};
  id window = send<id>(view, sel("window"));
  if (!window) return nowhere;
  // A null target view means window coordinates.
  Rect inWindow = sendRect(view, sel("convertRect:toView:"), rect, static_cast<id>(nullptr));
  Rect frame = sendRect(window, sel("frame"));
  if (frame.size.x <= 0 || frame.size.y <= 0) return nowhere;
  if (send<bool>(window, sel("respondsToSelector:"), sel("convertRectToScreen:")))
    return sendRect(window, sel("convertRectToScreen:"), inWindow);
  // Without the window's own conversion, its frame origin is taken as the origin of window
  // coordinates.
  return Rect{{frame.origin.x + inWindow.origin.x, frame.origin.y + inWindow.origin.y}, inWindow.size};
}

// Does nothing until both window and anchor are set, so showRelative() stores them before calling
// it.
void place(id self) {
  PopoverImpl& p = popover(self);
  if (!p.window || !p.anchor) return;
  Rect r = placeFor(anchorOnScreen(p.anchor, p.rect), p.size, p.edge);
  send<void>(p.window, sel("setFrame:display:"), r, true);
}

void closePopover(id self, bool tell);

// A press in any window but the popover's own closes a transient popover
// when its delegate agrees.
id outsidePress(id self, id event) {
  PopoverImpl& p = popover(self);
  if (!p.window || p.behavior != kTransient) return event;
  id w = send<id>(event, sel("window"));
  if (w == p.window) return event;
  id d = p.delegate;
  if (d && send<bool>(d, sel("respondsToSelector:"), sel("popoverShouldClose:")) &&
      !send<bool>(d, sel("popoverShouldClose:"), self))
    return event;
  // The popover may be gone once this returns, so nothing but the event is used afterwards.
  closePopover(self, true);
  return event;
}

// A hand-built block: layout must come first, as the block runtime reads it at the start, and the
// captured popover follows it.
struct MonitorBlock {
  Block_layout layout;
  id popover;  // not retained: the monitor goes before the popover
};
id monitorInvoke(MonitorBlock* b, id event) { return outsidePress(b->popover, event); }
// The size lets a copy of the block include the captured pointer. There are no copy or dispose
// helpers, in line with the zero flags, so copying does not retain the popover.
Block_descriptor monitorDescriptor{0, sizeof(MonitorBlock), nullptr, nullptr, nullptr};

void watchOutside(id self) {
  PopoverImpl& p = popover(self);
  // Showing an already shown popover comes through here again, and a second monitor would make
  // each press count twice.
  if (p.monitor) return;
  MonitorBlock block{{&_NSConcreteStackBlock, 0, 0, reinterpret_cast<void (*)()>(monitorInvoke), &monitorDescriptor},
                     self};
  // Left, right and other presses.
  unsigned long mask = (1ul << 1) | (1ul << 3) | (1ul << 25);
  p.monitor = objc_retain(send<id>(cls("NSEvent"), sel("addLocalMonitorForEventsMatchingMask:handler:"), mask,
                                   static_cast<void*>(&block)));
}

void unwatchOutside(id self) {
  PopoverImpl& p = popover(self);
  if (!p.monitor) return;
  send<void>(cls("NSEvent"), sel("removeMonitor:"), p.monitor);
  objc_release(p.monitor);
  p.monitor = nullptr;
}

// Also moves a popover that is already shown: the window is reused and only the anchor, rectangle
// and edge change. A null view leaves everything as it was.
void showRelative(id self, SEL, Rect rect, id view, unsigned long edge) {
  PopoverImpl& p = popover(self);
  if (!view) return;
  p.rect = rect;
  p.edge = edge;
  objc_retain(view);
  objc_release(p.anchor);
  p.anchor = view;
  if (!p.window) {
    id content = p.controller ? controller(p.controller).view : nullptr;
    Point size = p.size;
    if ((size.x <= 0 || size.y <= 0) && content) size = sendRect(content, sel("frame")).size;
    // The derived size is stored, so place() and later shows use it, and contentSize reports it.
    p.size = size;
    id w = send<id>(send<id>(reinterpret_cast<id>(popoverWindowClass), sel("alloc")),
                    sel("initWithContentRect:styleMask:backing:defer:"), Rect{{0, 0}, size},
                    kBorderless | kNonactivating, 2ul, false);
    // The reference from alloc is held in p.window and released by closePopover(), so close must
    // not release it as well.
    send<void>(w, sel("setReleasedWhenClosed:"), false);
    if (content) send<void>(w, sel("setContentView:"), content);
    p.window = w;
    // Must precede makeKeyAndOrderFront: below, since popoverWindowCanBecomeKey() looks the window
    // up in this table.
    shownWindows().emplace_back(w, self);
  }
  place(self);
  if (p.behavior == kTransient) {
    send<void>(p.window, sel("makeKeyAndOrderFront:"), static_cast<id>(nullptr));
    watchOutside(self);
  } else {
    send<void>(p.window, sel("orderFront:"), static_cast<id>(nullptr));
  }
}

// Before the popover is shown this only stores the rectangle, which showRelative() then replaces
// with its own.
void setPositioningRect(id self, SEL, Rect rect) {
  popover(self).rect = rect;
  place(self);
}

void closePopover(id self, bool tell) {
  PopoverImpl& p = popover(self);
  if (!p.window) return;
  unwatchOutside(self);
  // The delegate may drop its last reference to the popover in popoverDidClose:, while p still
  // points into it. The matching release is the last step.
  objc_retain(self);
  id w = p.window;
  // Cleared before any message is sent, so a nested close returns at once and isShown is already
  // false for code that runs during the teardown.
  p.window = nullptr;
  std::erase_if(shownWindows(), [&](auto& e) { return e.first == w; });
  send<void>(w, sel("orderOut:"), static_cast<id>(nullptr));
  // Detaches the controller's view from the old window, leaving it free for the new window that
  // the next show creates.
  send<void>(w, sel("setContentView:"), static_cast<id>(nullptr));
  send<void>(w, sel("close"));
  objc_release(w);
  objc_release(p.anchor);
  p.anchor = nullptr;
  if (tell && p.delegate && send<bool>(p.delegate, sel("respondsToSelector:"), sel("popoverDidClose:"))) {
    id name = foundation::NewString("NSPopoverDidCloseNotification");
    id note = send<id>(cls("NSNotification"), sel("notificationWithName:object:"), name, self);
    objc_release(name);
    send<void>(p.delegate, sel("popoverDidClose:"), note);
  }
  objc_release(self);
}
void close(id self, SEL) { closePopover(self, true); }
// Unlike close, this asks the delegate first and gives up when it refuses.
void performClose(id self, SEL, id) {
  PopoverImpl& p = popover(self);
  if (p.delegate && send<bool>(p.delegate, sel("respondsToSelector:"), sel("popoverShouldClose:")) &&
      !send<bool>(p.delegate, sel("popoverShouldClose:"), self))
    return;
  closePopover(self, true);
}
// The popover's window takes the keyboard while its popover is transient.
bool popoverWindowCanBecomeKey(id self, SEL) {
  id p = popoverOfWindow(self);
  return p && popover(p).behavior == kTransient;
}

}  // namespace

// NSPanel must already be registered, as the popover window class derives from it. Methods are
// added first and the three classes registered together at the end.
void definePopovers(Class root) {
  controllerClass = foundation::defineClass("NSViewController", root);
  method(controllerClass, "init", controllerInit, "@16@0:8");
  method(controllerClass, "setView:", setView, "v24@0:8@16");
  method(controllerClass, "view", getView, "@16@0:8");

  popoverClass = foundation::defineClass("NSPopover", root);
  Class p = popoverClass;
  method(p, "init", popoverInit, "@16@0:8");
  method(p, "setContentViewController:", setContentViewController, "v24@0:8@16");
  method(p, "contentViewController", contentViewController, "@16@0:8");
  method(p, "setContentSize:", setContentSize, "v32@0:8{CGSize=dd}16");
  method(p, "contentSize", contentSize, "{CGSize=dd}16@0:8");
  method(p, "setBehavior:", setBehavior, "v24@0:8q16");
  method(p, "behavior", behavior, "q16@0:8");
  method(p, "setDelegate:", setDelegate, "v24@0:8@16");
  method(p, "delegate", delegate, "@16@0:8");
  method(p, "setAppearance:", setAppearance, "v24@0:8@16");
  method(p, "appearance", appearance, "@16@0:8");
  method(p, "setAnimates:", setAnimates, "v20@0:8B16");
  method(p, "animates", animates, "B16@0:8");
  method(p, "isShown", isShown, "B16@0:8");
  // The numbers are argument offsets: the 32-byte rectangle starts at 16 after self and the
  // selector, the view is at 48, the edge at 56, and the total is 64. They must match the C++
  // signature.
  method(p, "showRelativeToRect:ofView:preferredEdge:", showRelative,
         "v64@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48Q56");
  method(p, "setPositioningRect:", setPositioningRect, "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(p, "positioningRect", positioningRect, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(p, "close", close, "v16@0:8");
  method(p, "performClose:", performClose, "v24@0:8@16");

  popoverWindowClass = objc_allocateClassPair(objc_getClass("NSPanel"), "_NSPopoverWindow", 0);
  method(popoverWindowClass, "canBecomeKeyWindow", popoverWindowCanBecomeKey, "B16@0:8");
  for (Class k : {controllerClass, popoverClass, popoverWindowClass}) objc_registerClassPair(k);
  for (const char* name : {"NSPopoverDelegate"})
    if (!objc_getProtocol(name)) objc_registerProtocol(objc_allocateProtocol(name));
}

}  // namespace compat::appkit
