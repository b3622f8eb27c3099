// Waiting, in tests that run the GLib main context, for something that
// should happen: windows mapped, pages loaded, menus shown, peers answering.
#pragma once

#include <glib.h>

#include <chrono>

namespace testkit::display {

// How long such a wait lasts at most. Generous: on a loaded machine (ctest
// -j 16 on eight cores) starting a web process or mapping a window can take
// tens of seconds, and a wait that is met returns at once. Checks that
// something does NOT happen give their own short time.
inline constexpr int kEventuallyMs = 120000;

// Runs the main context until done() holds or ms have passed. True once
// done() held: a state that changes again right after (a window manager
// redoing a stacking) is not asked a second time. Idles a millisecond when
// the context had nothing to do, so the wait does not take the CPU from the
// processes it waits for.
template <typename F>
bool Until(F done, int ms = kEventuallyMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Runs the main context for ms (the display settles).
inline void Settle(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

}  // namespace testkit::display
