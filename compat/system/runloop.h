// CoreFoundation's run loop over GLib's main context: the main run loop is
// the default GLib context, so AppKit's event loop, version-0 run-loop
// sources and (later) GTK windows share one loop. The context is iterated
// only by the layers that run the loop (NSApplication).
//
// Modes: the default and common modes share the loop's GLib context, so a
// source added in either fires whenever the loop turns. Any other mode is
// private: its sources sit on a context of their own, served only while
// CFRunLoopRunInMode runs the loop in that mode. Threads other than the main
// one get a loop of their own (CFRunLoopGetCurrent).
#pragma once

#include "compat/foundation/corefoundation.h"

extern "C" {

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef double CFTimeInterval;

// What CFRunLoopRunInMode ended on.
enum : int32_t {
  kCFRunLoopRunFinished = 1,       // the mode has no sources
  kCFRunLoopRunStopped = 2,        // CFRunLoopStop
  kCFRunLoopRunTimedOut = 3,       // the time ran out
  kCFRunLoopRunHandledSource = 4,  // a source fired and the caller asked to return
};

typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

CFRunLoopRef CFRunLoopGetMain(void);
// The calling thread's loop: the main loop on the main thread, else one made
// for the thread on first use and kept until it ends.
CFRunLoopRef CFRunLoopGetCurrent(void);
// A version-0 source: perform runs on the loop's thread after Signal, once
// per turn however often it was signalled. Only version 0 is supported
// (NULL otherwise).
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Marks the source ready; it fires at the loop's next turn. Any thread.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Makes a loop that waits wake up for a turn. Any thread.
void CFRunLoopWakeUp(CFRunLoopRef rl);
// Takes the source off the loop in that mode; it can be added again.
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Takes the source off its loop for good (its cancel callback runs); later
// signals and adds do nothing.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
// Runs the calling thread's loop in mode until it is stopped, the time has
// passed, the mode has no sources left, or (when asked) one source fired.
int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Ends the loop's current CFRunLoopRunInMode. Any thread.
void CFRunLoopStop(CFRunLoopRef rl);

// Whether the calling thread is the process's main thread (the thread that
// started the process).
int pthread_main_np(void);

}  // extern "C"

namespace compat::system {

// The GLib context behind a run loop (a GMainContext*).
void* RunLoopContext(CFRunLoopRef rl);

// Defines the run-loop classes and enters the run-loop functions and
// constants into the loader shim (CoreFoundation path), the CFNetwork
// functions (cfnetwork.h) under their own path, and pthread_main_np into the
// system library's table. Any thread, any number of times.
void Install();

}  // namespace compat::system
