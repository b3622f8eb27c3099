// Carbon's event-manager hot keys, the part of Carbon the back end binds:
// handler installation on the application target, hot-key registration and
// the one event parameter a hot-key handler reads.
#pragma once

#include <cstdint>

extern "C" {
typedef int32_t OSStatus;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHotKeyRef* EventHotKeyRef;
typedef OSStatus (*EventHandlerUPP)(EventHandlerCallRef next, EventRef event, void* userData);

struct EventTypeSpec {
  uint32_t eventClass;
  uint32_t eventKind;
};
struct EventHotKeyID {
  uint32_t signature;
  uint32_t id;
};

EventTargetRef GetApplicationEventTarget(void);
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, uint32_t count,
                             const EventTypeSpec* types, void* userData, EventHandlerRef* out);
// -9878 when the combination is taken (by this process or another X
// client), -9879 for a key code without a key.
OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID id, EventTargetRef target,
                             uint32_t options, EventHotKeyRef* out);
OSStatus UnregisterEventHotKey(EventHotKeyRef ref);
OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t type, uint32_t* actualType, unsigned long size,
                           unsigned long* actualSize, void* data);
}

namespace compat::system {

// Enters the functions above into the loader shim under the Carbon path.
void InstallCarbon();

}  // namespace compat::system
