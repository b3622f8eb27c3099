#include "ruvo/internal/darwin/cf.h"

#include "ruvo/internal/darwin/loader.h"

namespace ruvo::darwin {

void* (*CFRunLoopGetMain)() = nullptr;
void* (*CFRunLoopSourceCreate)(void*, long, CFRunLoopSourceContext*) = nullptr;
void (*CFRunLoopAddSource)(void*, void*, void*) = nullptr;
void (*CFRunLoopSourceSignal)(void*) = nullptr;
void (*CFRunLoopWakeUp)(void*) = nullptr;
void (*CFRelease)(const void*) = nullptr;
void* kCFRunLoopCommonModes = nullptr;
bool (*CGDisplayIsBuiltin)(uint32_t) = nullptr;
double (*CGDisplayRotation)(uint32_t) = nullptr;
void (*NSBeep)() = nullptr;
int32_t (*LSSetDefaultHandlerForURLScheme)(id, id) = nullptr;
id (*LSCopyDefaultHandlerForURLScheme)(id) = nullptr;
void* (*GetApplicationEventTarget)() = nullptr;
int32_t (*RegisterEventHotKey)(uint32_t, uint32_t, eventHotKeyID, void*, uint32_t, void**) = nullptr;
int32_t (*UnregisterEventHotKey)(void*) = nullptr;
int32_t (*InstallEventHandler)(void*, hotKeyHandlerFn, uint32_t, const eventTypeSpec*, void*, void**) = nullptr;
int32_t (*GetEventParameter)(void*, uint32_t, uint32_t, uint32_t*, unsigned long, unsigned long*, void*) = nullptr;

namespace {

template <typename F>
void bind(F& out, const char* name, void* lib = coreFoundationLib) {
  void* p = loaderSymbol(lib, name);
  if (!p) fatal(loaderError());
  out = reinterpret_cast<F>(p);
}

}  // namespace

void loadCF() {
  bind(CFRunLoopGetMain, "CFRunLoopGetMain");
  bind(CFRunLoopSourceCreate, "CFRunLoopSourceCreate");
  bind(CFRunLoopAddSource, "CFRunLoopAddSource");
  CFRunLoopSourceSignal = reinterpret_cast<void (*)(void*)>(mustDlsym(coreFoundationLib, "CFRunLoopSourceSignal"));
  CFRunLoopWakeUp = reinterpret_cast<void (*)(void*)>(mustDlsym(coreFoundationLib, "CFRunLoopWakeUp"));
  bind(CFRelease, "CFRelease");
  void* modes = nullptr;
  bind(modes, "kCFRunLoopCommonModes");
  kCFRunLoopCommonModes = *static_cast<void**>(modes);
  bind(CGDisplayIsBuiltin, "CGDisplayIsBuiltin", coreGraphicsLib);
  bind(CGDisplayRotation, "CGDisplayRotation", coreGraphicsLib);
  bind(NSBeep, "NSBeep", appKitLib);
  bind(GetApplicationEventTarget, "GetApplicationEventTarget", carbonLib);
  bind(RegisterEventHotKey, "RegisterEventHotKey", carbonLib);
  bind(UnregisterEventHotKey, "UnregisterEventHotKey", carbonLib);
  bind(InstallEventHandler, "InstallEventHandler", carbonLib);
  bind(GetEventParameter, "GetEventParameter", carbonLib);
  bind(LSSetDefaultHandlerForURLScheme, "LSSetDefaultHandlerForURLScheme", coreServicesLib);
  bind(LSCopyDefaultHandlerForURLScheme, "LSCopyDefaultHandlerForURLScheme", coreServicesLib);
}

}  // namespace ruvo::darwin
