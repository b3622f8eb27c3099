// Flyouts shown as popovers: an NSPopover anchored to a status item's
// button or to a rectangle of the parent window's content, whose window
// becomes the framework window's native window while it is shown.
#include <algorithm>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

// Values of NSPopoverBehavior. A transient popover is closed by AppKit on interaction outside it;
// an application-defined one closes only when this code closes it.
constexpr int64_t kApplicationDefined = 0, kTransient = 1;

// The status item of this back end behind a flyout's tray, or null.
tray* trayOf(window* w) {
  // The cast yields null for a flyout without a tray and for a tray of another implementation; the
  // second check turns away a tray that belongs to another back end.
  auto* t = dynamic_cast<tray*>(w->flyout.Tray.get());
  return t && t->b == w->b ? t : nullptr;
}

// Delegate callbacks carry only the Objective-C object, so the window is looked up in the running
// back end. Null means the window has been unregistered or no back end runs, and callers must
// allow for both.
window* windowOfDelegate(id self) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byDelegate.find(self);
  return it == b->byDelegate.end() ? nullptr : it->second;
}

// A popover whose window is unknown or already closed may go without asking; otherwise the handler
// can refuse.
bool popoverShouldClose(id self, SEL, id) {
  window* w = windowOfDelegate(self);
  if (!w || w->closed) return true;
  return w->h->ShouldClose();
}

void popoverDidClose(id self, SEL, id) {
  window* w = windowOfDelegate(self);
  if (!w || w->closed) return;
  w->highlightTray(false);
  // The native window belongs to the popover, so its entry goes on every close. The next show
  // registers whatever window the popover has then.
  if (w->win) w->b->byNSWindow.erase(w->win);
  w->win = nullptr;
  // Set by hidePopover: the popover was only hidden, so the record stays and can be shown again.
  // Without the flag the close came from AppKit, and the window ends for good below.
  if (w->popoverClosing) {
    w->popoverClosing = false;
    return;
  }
  // Holds the record through cleanup and Closed, because self.reset() below may drop the last
  // other reference.
  auto keep = w->self;
  w->cleanup();
  w->h->Closed();
  // As for any window: the record goes once this turn's callbacks are over.
  if (Backend* b = currentBackend()) b->post([keep] {});
  w->self.reset();
}

}  // namespace

// Presses in any of our windows close the held popovers they miss. The
// monitor lives as long as the process; it serves the back end that is
// running when the press comes (not the one that installed it, which may
// be gone by then).
void watchOutsideClicks(Backend*) {
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<id, id>([](Block, id event) -> id {
    if (Backend* b = currentBackend()) b->closeHeldPopovers(sendID(event, "window"));
    return event;
  });
  // The mask takes left, right and other mouse-button presses (event types 1, 3 and 25). The
  // monitor is retained because it outlives the current pool, and the handler returns the event so
  // that the press still reaches its target.
  monitor = retain(sendID(reinterpret_cast<id>(objcClass("NSEvent")), "addLocalMonitorForEventsMatchingMask:handler:",
                          uint64_t{(1u << 1) | (1u << 3) | (1u << 25)}, handler));
  blockRelease(handler);
}

std::vector<MethodDef> popoverDelegateMethods() {
  return {method("popoverShouldClose:", popoverShouldClose), method("popoverDidClose:", popoverDidClose)};
}

void window::createPopover(double x, double y, double width, double height) {
  delegate = alloc("RuvoWindowDelegate");
  createContent(x, y, width, height);
  // 18 is width-sizable (2) plus height-sizable (16), so the content follows the popover's size.
  send(view, "setAutoresizingMask:", 18);
  popoverController = alloc("NSViewController");
  send(popoverController, "setView:", view);
  popover = alloc("NSPopover");
  send(popover, "setContentViewController:", popoverController);
  sendTyped<void, NSSize>(popover, sel("setContentSize:"), NSSize{width, height});
  send(popover, "setBehavior:", flyout.Focusable ? kTransient : kApplicationDefined);
  send(popover, "setDelegate:", delegate);
  b->byDelegate[delegate] = this;
  if (web) b->byWebView[web] = this;
  if (win) b->byNSWindow[win] = this;
}

window::popoverPlace window::popoverAnchor() {
  popoverPlace out;
  // Sides map to NSRectEdge values in a view whose y axis points up: 0 is below (min y), 1 above
  // (max y), 2 right (max x), 3 left (min x).
  switch (flyout.Side) {
    case 0: out.edge = 1; break;
    case 1: out.edge = 3; break;
    case 2: out.edge = 2; break;
    case 3: out.edge = 0; break;
    default: out.edge = 0;
  }
  if (tray* t = trayOf(this)) {
    // A tray without a status item leaves the view null, which makes showPopover do nothing.
    if (!t->item) return out;
    out.view = t->button;
    out.rect = sendTyped<NSRect>(t->button, sel("bounds"));
    return out;
  }
  if (parent && !parent->closed && parent->view) {
    NSRect b = sendTyped<NSRect>(parent->view, sel("bounds"));
    // A zero-sized anchor becomes one point, so there is still a rectangle to attach to.
    double w = std::max<double>(1, static_cast<double>(flyout.Anchor.Width));
    double h = std::max<double>(1, static_cast<double>(flyout.Anchor.Height));
    out.view = parent->view;
    // Anchors count down from the top while the view counts up from the bottom. In content 300
    // high, an anchor at y 20 with height 20 lands at 300 - 20 - 20 = 260.
    out.rect = NSRect{{static_cast<double>(flyout.Anchor.X), b.Size.Height - static_cast<double>(flyout.Anchor.Y) - h},
                      {w, h}};
  }
  return out;
}

void window::showPopover() {
  popoverPlace a = popoverAnchor();
  if (!a.view || sendBool(popover, "isShown")) return;
  // Cleared so that a later close by AppKit is not mistaken for a hide.
  popoverClosing = false;
  // A hold lasts for one showing only; the next one starts out transient again.
  if (popoverHeld) {
    popoverHeld = false;
    send(popover, "setBehavior:", kTransient);
  }
  send(popover, "setAppearance:", sendID(b->app, "effectiveAppearance"));
  if (flyout.Tray) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
  sendTyped<void, NSSize>(popover, sel("setContentSize:"),
                          NSSize{static_cast<double>(flyoutSize.Width), static_cast<double>(flyoutSize.Height)});
  sendTyped<void, NSRect, id, uint64_t>(popover, sel("showRelativeToRect:ofView:preferredEdge:"), a.rect, a.view,
                                        a.edge);
  // The popover's window is known only once it is shown, so it is registered after the show call.
  adoptPopoverWindow();
  highlightTray(true);
}

void window::adoptPopoverWindow() {
  id nw = sendID(view, "window");
  if (!nw || nw == win) return;
  if (win) b->byNSWindow.erase(win);
  win = nw;
  b->byNSWindow[win] = this;
  if (surface) send(win, "makeFirstResponder:", surface->view);
}

void window::placePopover() {
  if (!sendBool(popover, "isShown")) return;
  sendTyped<void, NSSize>(popover, sel("setContentSize:"),
                          NSSize{static_cast<double>(flyoutSize.Width), static_cast<double>(flyoutSize.Height)});
  // Only the rectangle moves here. A changed side takes effect at the next show, which passes the
  // edge anew.
  if (!flyout.Tray) sendTyped<void, NSRect>(popover, sel("setPositioningRect:"), popoverAnchor().rect);
}

void window::hidePopover() {
  if (!sendBool(popover, "isShown")) return;
  // Read before closing, since popoverDidClose clears win.
  bool key = win && sendBool(win, "isKeyWindow");
  popoverClosing = true;
  send(popover, "close");
  if (key && parent && !parent->closed && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
}

void window::closePopover() {
  // Animation is turned off first so the popover does not linger while its window is torn down.
  send(popover, "setAnimates:", boolArg(false));
  hidePopover();
  // If the popover is already hidden, hidePopover returns at once and the teardown below still
  // runs. The posted task then keeps the record alive until this turn's callbacks have returned.
  auto keep = self;
  cleanup();
  h->Closed();
  if (Backend* bk = currentBackend()) bk->post([keep] {});
  self.reset();
}

void window::cleanupPopover() {
  if (win) b->byNSWindow.erase(win);
  win = nullptr;
  // With the delegate detached, the close below cannot re-enter popoverDidClose, so the highlight
  // is removed here by hand.
  send(popover, "setDelegate:", nullptr);
  if (sendBool(popover, "isShown")) {
    highlightTray(false);
    send(popover, "setAnimates:", boolArg(false));
    send(popover, "close");
  }
  send(popover, "setContentViewController:", nullptr);
  release(popover);
  popover = nullptr;
  release(popoverController);
  popoverController = nullptr;
}

void window::highlightTray(bool on) {
  if (tray* t = trayOf(this))
    if (t->item) send(t->button, "highlight:", boolArg(on));
}

void window::holdPopover() {
  // A popover that is not focusable is application-defined from the start, so there is nothing to
  // hold.
  if (!popover || closed || !flyout.Focusable || popoverHeld) return;
  popoverHeld = true;
  send(popover, "setBehavior:", kApplicationDefined);
  watchOutsideClicks(b);
}

void Backend::closeHeldPopovers(id clicked) {
  std::vector<window*> chosen;
  std::vector<window*> all;
  // Works on a copy, and closes only after choosing, because closing a window changes byDelegate
  // and would break the iteration.
  for (auto& [d, w] : byDelegate) all.push_back(w);
  for (window* w : all) {
    if (!w->popoverHeld || w->closed || !w->popover || !sendBool(w->popover, "isShown")) continue;
    // A press inside the popover's own window does not count as outside.
    if (w->win && w->win == clicked) continue;
    bool modal = false;
    // A visible modal child keeps its popover open; once the child closes, the next press outside
    // is judged afresh.
    for (window* c : all)
      if (c->parent == w && c->opts.Modal && !c->closed && c->win && sendBool(c->win, "isVisible")) modal = true;
    if (modal) continue;
    if (tray* t = trayOf(w)) {
      // A press on the tray's own button must not close the popover here.
      if (t->pressed()) continue;
      if (clicked && t->item && sendID(t->button, "window") == clicked) continue;
    }
    chosen.push_back(w);
  }
  for (window* w : chosen) {
    auto keep = w->self;
    // Checked again because the handler of a window closed earlier in this loop may have closed
    // this one too.
    if (!w->closed && w->h->ShouldClose()) w->Close();
  }
}

bool tray::pressed() {
  if (!item) return false;
  bool out = false;
  withPool([&] {
    id window = sendID(button, "window");
    if (!window) return;
    auto within = [](NSPoint p, NSRect r) {
      // The far edges are excluded: a button 20 wide at x 100 contains 100 up to, but not
      // including, 120.
      return p.X >= r.Origin.X && p.Y >= r.Origin.Y && p.X < r.Origin.X + r.Size.Width &&
             p.Y < r.Origin.Y + r.Size.Height;
    };
    id e = sendID(b->app, "currentEvent");
    int64_t type = e ? sendInt(e, "type") : 0;
    // The event at hand is a left or right press in the button's window, so its own location
    // decides, converted from window to button coordinates.
    if (e && sendID(e, "window") == window && (type == 1 || type == 3)) {
      NSPoint l = sendTyped<NSPoint>(e, sel("locationInWindow"));
      NSPoint in = sendTyped<NSPoint, NSPoint, id>(button, sel("convertPoint:fromView:"), l, nullptr);
      out = within(in, sendTyped<NSRect>(button, sel("bounds")));
      return;
    }
    id ev = reinterpret_cast<id>(objcClass("NSEvent"));
    // With no such event but a mouse button down, the pointer's screen position is compared with
    // the item's frame.
    if (sendInt(ev, "pressedMouseButtons") != 0)
      out = within(sendTyped<NSPoint>(ev, sel("mouseLocation")), frame());
  });
  return out;
}

}  // namespace ruvo::darwin
