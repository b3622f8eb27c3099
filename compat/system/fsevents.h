// FSEvents streams over inotify, and the serial dispatch queues they
// deliver on.
//
// A stream watches every directory of its tree (one inotify watch each, on
// an inotify instance of its own); a directory created later is watched and
// then scanned, so entries made before its watch was in place are reported
// too. One reader thread serves every stream: it turns inotify events into
// FSEvents paths and flags, merges each path's events within the stream's
// latency (with kFSEventStreamCreateFlagNoDefer the first event of a quiet
// stream goes out at once) and hands the batches to the stream's dispatch
// queue. A kernel queue overflow, a watch the system refuses (ENOSPC) or
// more than 4096 merged paths waiting become one MustScanSubDirs event on
// the root: events are never lost silently. No callback runs once the
// stream is stopped or invalidated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/foundation/corefoundation.h"

extern "C" {

typedef struct compat_dispatch_queue* dispatch_queue_t;
typedef void (*dispatch_function_t)(void*);

// A serial queue: work runs one item at a time, in order, on a thread of
// the queue's own. Queues live until the process ends.
dispatch_queue_t dispatch_queue_create(const char* label, const void* attr);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Runs work on the queue after everything queued before it; returns when it
// has run.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

typedef struct __FSEventStream* FSEventStreamRef;
typedef const struct __FSEventStream* ConstFSEventStreamRef;
typedef uint64_t FSEventStreamEventId;
typedef uint32_t FSEventStreamEventFlags;
typedef uint32_t FSEventStreamCreateFlags;
typedef double CFTimeInterval;

typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} FSEventStreamContext;

typedef void (*FSEventStreamCallback)(ConstFSEventStreamRef stream, void* info, size_t numEvents, void* eventPaths,
                                      const FSEventStreamEventFlags* eventFlags,
                                      const FSEventStreamEventId* eventIds);

enum : uint32_t {
  kFSEventStreamCreateFlagNoDefer = 0x2,
  kFSEventStreamCreateFlagWatchRoot = 0x4,
  kFSEventStreamCreateFlagFileEvents = 0x10,
};

enum : uint32_t {
  kFSEventStreamEventFlagMustScanSubDirs = 0x1,
  kFSEventStreamEventFlagUserDropped = 0x2,
  kFSEventStreamEventFlagKernelDropped = 0x4,
  kFSEventStreamEventFlagRootChanged = 0x20,
  kFSEventStreamEventFlagUnmount = 0x80,
  kFSEventStreamEventFlagItemCreated = 0x100,
  kFSEventStreamEventFlagItemRemoved = 0x200,
  kFSEventStreamEventFlagItemInodeMetaMod = 0x400,
  kFSEventStreamEventFlagItemRenamed = 0x800,
  kFSEventStreamEventFlagItemModified = 0x1000,
  kFSEventStreamEventFlagItemIsFile = 0x10000,
  kFSEventStreamEventFlagItemIsDir = 0x20000,
};

// Watches the one path of pathsToWatch (a CFArray of one CFString); the
// event paths given to the callback are that path followed by "/" and the
// entry's path below it, or the path itself for the root. Only events from
// now on (sinceWhen is ignored). Null without exactly one path.
FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
                                     FSEventStreamContext* context, CFArrayRef pathsToWatch,
                                     FSEventStreamEventId sinceWhen, CFTimeInterval latency,
                                     FSEventStreamCreateFlags flags);
void FSEventStreamSetDispatchQueue(FSEventStreamRef stream, dispatch_queue_t queue);
// False without a queue, when the root cannot be watched, or once stopped.
Boolean FSEventStreamStart(FSEventStreamRef stream);
void FSEventStreamStop(FSEventStreamRef stream);
void FSEventStreamInvalidate(FSEventStreamRef stream);
void FSEventStreamRelease(FSEventStreamRef stream);

}  // extern "C"

namespace compat::system {

inline constexpr const char* kFSEventsPath =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/FSEvents.framework/FSEvents";

// Enters the functions above into the loader shim (the FSEvents and
// CoreServices paths, dispatch under libSystem).
void InstallFSEvents();

}  // namespace compat::system
