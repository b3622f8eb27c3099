// Timestamps of the way from a key's GDK event to the pixels put into its
// X window, logged when RUVO_KEY_TRACE is set (to anything but "" or "0").
// Off by default: each mark is then a call that tests a cached flag.
//
// One line on standard error per direct put of a frame, after the put:
//   appkit: put <start> <flushed> rects <n> px <n> sync <0|1>
//     wake <post|timer|link|nothing> <t> key <in> <dispatched> <handled>
//     flush <start> <end>
// with CLOCK_MONOTONIC nanoseconds (0: did not happen since the last put):
// the put's start and its flush; the last display-link call, timer or
// application-defined event taken from the queue before it (the backend's
// posted work runs from its run-loop source, unmarked: the start of a frame
// it runs follows from the frame's own step times); the GDK key press
// reaching the toolkit's event handler, its keyDown: sent to the first
// responder and returned; and the last accessibility flush.
#pragma once

#include <cstdint>

namespace compat::appkit::keytrace {

enum class Wake { Nothing, Post, Timer, Link };

bool On();
// Turns the trace on or off whatever RUVO_KEY_TRACE says (tests).
void Enable(bool on);
int64_t Now();

void KeyIn();
void KeyDispatched();
void KeyHandled();
void Woken(Wake kind);
void Flushed(int64_t start, int64_t end);
// After a direct put of rects rectangles of px pixels that began at start;
// synced: it first waited for the server to finish reading the last one.
void Put(int64_t start, int rects, uint64_t px, bool synced);
// After a display link's action that began at start: one line
//   appkit: tick <start> <end> paused <0|1>
// paused: the action paused its link (it had nothing to draw).
void Ticked(int64_t start, bool paused);
// A frame's new contents could not be put directly: the window paints.
void PaintAsked();
// After a GTK paint of the window that began at start.
void Painted(int64_t start);

}  // namespace compat::appkit::keytrace
