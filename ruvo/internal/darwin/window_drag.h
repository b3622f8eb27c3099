// Window dragging: every left press is recorded, and a window drag that
// content starts from it is either handed to the window manager (the
// pointer has not moved yet) or followed here (it has). One record per
// process, as there is one pointer.
#pragma once

#include <cstdint>
#include <utility>

#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {

struct windowDrag {
  enum State : uint8_t { idle, pressed, requested, following, system };
  State state = idle;
  id win = nullptr;  // the pressed NSWindow (not retained)
  NSPoint press{}, last{};   // global, origin top left of the primary display
  NSPoint origin{}, placed{};  // frame origins, AppKit's coordinates
  int64_t moves = 0;

  // A new left press in w at p.
  void reset(id w, NSPoint p);
  // Starts a window drag of w whose frame origin is o: 0 nothing to do, 1
  // let the system drag, 2 follow the pointer now.
  int start(id w, NSPoint o);
  // A drag event of the recorded window with the pointer at p and the
  // window's frame origin at o: whether to consume the event, and whether
  // to move the window.
  std::pair<bool, bool> dragged(NSPoint p, NSPoint o);
  // Where the window goes after the pointer: the frame origin before the
  // top-edge limit.
  NSPoint target() const;
};

// The process's record.
windowDrag& theWindowDrag();

}  // namespace ruvo::darwin
