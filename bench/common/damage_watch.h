// Waiting on an X window's damage reports, for benchmarks that time what a
// window shows. It brings in Xlib, whose macros clash with other names:
// include it after the other headers.
#pragma once

#include <poll.h>

#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace benchcommon {

// Hands each report of damage (an XDamageNotify of event base damageEvent)
// read on x, with the time it was read, to onDamage, taking the damage each
// time, until onDamage returns true, or until done() holds, up to end;
// whether one of them ended it. Between reads it sleeps on the connection
// for at most pollMs.
template <class OnDamage, class Done>
bool WatchDamage(::Display* x, int damageEvent, Damage damage, std::chrono::steady_clock::time_point end,
                 int pollMs, OnDamage onDamage, Done done) {
  pollfd p{ConnectionNumber(x), POLLIN, 0};
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type != damageEvent + XDamageNotify) continue;
      auto at = std::chrono::steady_clock::now();
      XDamageSubtract(x, damage, None, None);
      if (onDamage(at)) return true;
    }
    if (done()) return true;
    ::poll(&p, 1, pollMs);
  }
  return false;
}

}  // namespace benchcommon
