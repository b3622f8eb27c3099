// CoreFoundation's run loop over GLib's main context: the main run loop is
// the default GLib context, so AppKit's event loop, version-0 run-loop
// sources and (later) GTK windows share one loop. The context is iterated
// only by the layers that run the loop (NSApplication).
//
// One GLib context has no modes: a source added in any mode fires in every
// mode the loop runs in.
#pragma once

#include "compat/foundation/corefoundation.h"

extern "C" {

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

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
// A version-0 source: perform runs on the loop's thread after Signal, once
// per turn however often it was signalled. Only version 0 is supported
// (NULL otherwise).
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Marks the source ready; it fires at the loop's next turn. Any thread.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Makes a loop that waits wake up for a turn. Any thread.
void CFRunLoopWakeUp(CFRunLoopRef rl);

// Whether the calling thread is the process's main thread (the thread that
// started the process).
int pthread_main_np(void);

}  // extern "C"

namespace compat::system {

// The GLib context behind a run loop (a GMainContext*).
void* RunLoopContext(CFRunLoopRef rl);

// Defines the run-loop classes and enters the run-loop functions and
// constants into the loader shim (CoreFoundation path) and pthread_main_np
// into the system library's table. Any thread, any number of times.
void Install();

}  // namespace compat::system
