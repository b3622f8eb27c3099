#include "ruvo/internal/darwin/window_drag.h"

#include <cmath>

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

constexpr uint64_t kStyleFullScreen = 16384;

double distance(NSPoint a, NSPoint b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

NSRect frameOf(id win) { return sendTyped<NSRect>(win, sel("frame")); }

// The event's position in global coordinates, origin top left. Events
// carry no CoreGraphics event here, so the pointer's position stands in.
NSPoint eventPoint(id) {
  NSPoint p = sendTyped<NSPoint>(cls("NSEvent"), sel("mouseLocation"));
  return NSPoint{p.X, primaryScreenHeight() - p.Y};
}

// Where a press happened, in the same coordinates: its place in its window,
// which stays put while the button is down. The pointer may have moved on
// by the time a busy loop handles the press.
NSPoint pressPoint(id event) {
  id w = sendID(event, "window");
  if (!w) return eventPoint(event);
  NSRect f = frameOf(w);
  NSPoint l = sendTyped<NSPoint>(event, sel("locationInWindow"));
  return NSPoint{f.Origin.X + l.X, primaryScreenHeight() - (f.Origin.Y + l.Y)};
}

// Moves the recorded window after the pointer, its top edge kept under the
// top of the visible area of the screen the pointer is on.
void moveDraggedWindow(windowDrag& d) {
  NSPoint to = d.target();
  NSRect f = frameOf(d.win);
  withPool([&] {
    std::vector<id> screens = arrayItems(sendID(cls("NSScreen"), "screens"));
    if (screens.empty()) return;
    NSRect first = sendTyped<NSRect>(screens[0], sel("frame"));
    double y = first.Size.Height + first.Origin.Y - d.last.Y;
    for (id s : screens) {
      NSRect sf = sendTyped<NSRect>(s, sel("frame"));
      if (d.last.X < sf.Origin.X || d.last.X >= sf.Origin.X + sf.Size.Width || y < sf.Origin.Y ||
          y >= sf.Origin.Y + sf.Size.Height)
        continue;
      NSRect v = sendTyped<NSRect>(s, sel("visibleFrame"));
      double top = v.Origin.Y + v.Size.Height;
      if (to.Y + f.Size.Height > top) to.Y = top - f.Size.Height;
      break;
    }
  });
  d.placed = to;
  sendTyped<void, NSPoint>(d.win, sel("setFrameOrigin:"), to);
}

// Watches every left press, release and drag of the application.
void watchDrags() {
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<id, id>([](Block, id event) -> id {
    windowDrag& d = theWindowDrag();
    if (d.state == windowDrag::idle) return event;
    if (sendInt(event, "type") != 6) {
      d = windowDrag{};
      return event;
    }
    if (sendID(event, "window") != d.win) return event;
    auto [consume, move] = d.dragged(eventPoint(event), frameOf(d.win).Origin);
    if (move) moveDraggedWindow(d);
    return consume ? nullptr : event;
  });
  monitor = retain(sendID(cls("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", uint64_t{70}, handler));
  blockRelease(handler);
}

}  // namespace

windowDrag& theWindowDrag() {
  static windowDrag d;
  return d;
}

void windowDrag::reset(id w, NSPoint p) {
  *this = windowDrag{};
  state = pressed;
  win = w;
  press = last = p;
}

int windowDrag::start(id w, NSPoint o) {
  if (state != pressed || win != w) return 0;
  origin = o;
  if (distance(last, press) >= 1) {
    state = following;
    return 2;
  }
  state = requested;
  return 1;
}

std::pair<bool, bool> windowDrag::dragged(NSPoint p, NSPoint o) {
  if (state == idle) return {false, false};
  last = p;
  switch (state) {
    case pressed:
      return {false, false};
    case requested:
      if (o.X != origin.X || o.Y != origin.Y) {
        state = system;
        return {true, false};
      }
      moves++;
      if (distance(last, press) >= 3 && moves >= 3) {
        state = following;
        return {true, true};
      }
      return {true, false};
    case following:
      if (distance(o, placed) > 2) {
        state = system;
        return {true, false};
      }
      return {true, true};
    default:
      return {true, false};
  }
}

NSPoint windowDrag::target() const {
  return NSPoint{origin.X + (last.X - press.X), origin.Y - (last.Y - press.Y)};
}

void window::pressedLeft(id event) {
  watchDrags();
  retain(event);
  release(lastMouseDown);
  lastMouseDown = event;
  theWindowDrag().reset(win, pressPoint(event));
}

void window::StartDrag() {
  if (closed || !lastMouseDown || !sendBool(win, "isMovable") ||
      (static_cast<uint64_t>(sendInt(win, "styleMask")) & kStyleFullScreen))
    return;
  windowDrag& d = theWindowDrag();
  switch (d.start(win, frameOf(win).Origin)) {
    case 1:
      dragging = true;
      send(win, "performWindowDragWithEvent:", lastMouseDown);
      break;
    case 2:
      moveDraggedWindow(d);
      break;
    default:
      break;
  }
}

void window::forgetDrag() {
  windowDrag& d = theWindowDrag();
  if (d.win == win) d = windowDrag{};
  release(lastMouseDown);
  lastMouseDown = nullptr;
  dragging = false;
}

void window::willMove() {
  windowDrag& d = theWindowDrag();
  if (d.win == win && (d.state == windowDrag::requested || d.state == windowDrag::following))
    d.state = windowDrag::system;
}

}  // namespace ruvo::darwin
