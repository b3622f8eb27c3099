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

namespace {

template <typename F>
void bind(F& out, const char* name) {
  void* p = loaderSymbol(coreFoundationLib, name);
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
}

}  // namespace ruvo::darwin
