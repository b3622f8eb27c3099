// CoreFoundation functions the back end calls by name, bound by loadCF.
#pragma once

#include <cstdint>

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

// Carbon's hot-key functions (Part of the event manager the back end uses).
struct eventHotKeyID {
  uint32_t Signature = 0;
  uint32_t ID = 0;
};
struct eventTypeSpec {
  uint32_t Class = 0;
  uint32_t Kind = 0;
};
using hotKeyHandlerFn = int32_t (*)(void* next, void* event, void* userData);
extern void* (*GetApplicationEventTarget)();
extern int32_t (*RegisterEventHotKey)(uint32_t keyCode, uint32_t modifiers, eventHotKeyID id, void* target,
                                      uint32_t options, void** out);
extern int32_t (*UnregisterEventHotKey)(void* ref);
extern int32_t (*InstallEventHandler)(void* target, hotKeyHandlerFn handler, uint32_t count,
                                      const eventTypeSpec* types, void* userData, void** out);
extern int32_t (*GetEventParameter)(void* event, uint32_t name, uint32_t type, uint32_t* actualType,
                                    unsigned long size, unsigned long* actualSize, void* data);

// CoreGraphics' display queries and AppKit's beep.
extern bool (*CGDisplayIsBuiltin)(uint32_t display);
extern double (*CGDisplayRotation)(uint32_t display);
extern void (*NSBeep)();

// Launch Services' URL-scheme handlers.
extern int32_t (*LSSetDefaultHandlerForURLScheme)(id scheme, id bundleID);
extern id (*LSCopyDefaultHandlerForURLScheme)(id scheme);

// Binds the functions above from the CoreFoundation library (load calls it).
void loadCF();

}  // namespace ruvo::darwin
