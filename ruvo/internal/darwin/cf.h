// CoreFoundation functions the back end calls by name, bound by loadCF.
#pragma once

#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {

// The version-0 run-loop source context.
struct CFRunLoopSourceContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  void* (*copyDescription)(const void*) = nullptr;
  unsigned char (*equal)(const void*, const void*) = nullptr;
  unsigned long (*hash)(const void*) = nullptr;
  void (*schedule)(void*, void*, void*) = nullptr;
  void (*cancel)(void*, void*, void*) = nullptr;
  void (*perform)(void*) = nullptr;
};

extern void* (*CFRunLoopGetMain)();
extern void* (*CFRunLoopSourceCreate)(void* allocator, long order, CFRunLoopSourceContext* context);
extern void (*CFRunLoopAddSource)(void* rl, void* source, void* mode);
extern void (*CFRunLoopSourceSignal)(void* source);
extern void (*CFRunLoopWakeUp)(void* rl);
extern void (*CFRelease)(const void* cf);
// The value of the exported constant.
extern void* kCFRunLoopCommonModes;

// Binds the functions above from the CoreFoundation library (load calls it).
void loadCF();

}  // namespace ruvo::darwin
