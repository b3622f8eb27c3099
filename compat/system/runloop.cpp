#include "compat/system/runloop.h"

#include "compat/system/carbon.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace compat::system {
namespace {

using foundation::Box;
using foundation::Impl;

struct RunLoopImpl : Impl {
  GMainContext* ctx = nullptr;
};

struct SourceImpl;

// A GSource that is ready while its run-loop source is signalled.
struct SignalSource {
  GSource base;
  SourceImpl* owner;
};

struct SourceImpl : Impl {
  CFRunLoopSourceContext context{};
  std::atomic<bool> signalled{false};
  SignalSource* g = nullptr;
  ~SourceImpl() override {
    if (g) {
      g_source_destroy(&g->base);
      g_source_unref(&g->base);
    }
    if (context.release) context.release(context.info);
  }
};

gboolean prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<SignalSource*>(s)->owner->signalled.load();
}

gboolean check(GSource* s) { return reinterpret_cast<SignalSource*>(s)->owner->signalled.load(); }

gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
  SourceImpl* src = reinterpret_cast<SignalSource*>(s)->owner;
  if (src->signalled.exchange(false) && src->context.perform) src->context.perform(src->context.info);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs signalFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

struct Classes {
  Class runLoop, source;
};

const Classes& classes() {
  static const Classes* c = [] {
    auto* out = new Classes;
    Class root = objc_getClass("NSObject");
    out->runLoop = foundation::defineClass("__NSCFRunLoop", root);
    out->source = foundation::defineClass("__NSCFRunLoopSource", root);
    objc_registerClassPair(out->runLoop);
    objc_registerClassPair(out->source);
    return out;
  }();
  return *c;
}

constinit foundation::StaticObject commonModes, defaultMode;

void initConstants() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::initConstantString(commonModes, "kCFRunLoopCommonModes");
    foundation::initConstantString(defaultMode, "kCFRunLoopDefaultMode");
  });
}

SourceImpl& source(const void* s) { return foundation::as<SourceImpl>(s, "CFRunLoopSource"); }
RunLoopImpl& loop(const void* l) { return foundation::as<RunLoopImpl>(l, "CFRunLoop"); }

}  // namespace

void* RunLoopContext(CFRunLoopRef rl) { return loop(rl).ctx; }

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Install();
    classes();
    initConstants();
#define SYM(name) foundation::RegisterCoreFoundationSymbol(#name, reinterpret_cast<void*>(&name))
#define CSYM(name) foundation::RegisterCoreFoundationSymbol(#name, const_cast<void*>(static_cast<const void*>(&name)))
    SYM(CFRunLoopGetMain);
    SYM(CFRunLoopSourceCreate);
    SYM(CFRunLoopAddSource);
    SYM(CFRunLoopSourceSignal);
    SYM(CFRunLoopWakeUp);
    CSYM(kCFRunLoopCommonModes);
    CSYM(kCFRunLoopDefaultMode);
#undef SYM
#undef CSYM
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "pthread_main_np", reinterpret_cast<void*>(&pthread_main_np));
    // The C allocator native modules are handed, so blocks pass both ways.
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "malloc", reinterpret_cast<void*>(&malloc));
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "free", reinterpret_cast<void*>(&free));
    InstallCarbon();
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

const CFRunLoopMode kCFRunLoopCommonModes = reinterpret_cast<CFRunLoopMode>(&commonModes.box);
const CFRunLoopMode kCFRunLoopDefaultMode = reinterpret_cast<CFRunLoopMode>(&defaultMode.box);

CFRunLoopRef CFRunLoopGetMain(void) {
  static id main = [] {
    initConstants();
    auto* l = new RunLoopImpl;
    l->ctx = g_main_context_default();
    return compat::foundation::makeObject(classes().runLoop, l);
  }();
  return reinterpret_cast<CFRunLoopRef>(main);
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
  if (!context || context->version != 0) return nullptr;
  auto* s = new SourceImpl;
  s->context = *context;
  if (s->context.retain) s->context.info = const_cast<void*>(s->context.retain(s->context.info));
  s->g = reinterpret_cast<SignalSource*>(g_source_new(&signalFuncs, sizeof(SignalSource)));
  s->g->owner = s;
  // A function run by the source may turn the loop again (a wait for a
  // result); the source keeps firing in that inner turn.
  g_source_set_can_recurse(&s->g->base, TRUE);
  return reinterpret_cast<CFRunLoopSourceRef>(compat::foundation::makeObject(classes().source, s));
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode) {
  SourceImpl& s = source(src);
  if (g_source_get_context(&s.g->base)) return;  // already added
  g_source_attach(&s.g->base, static_cast<GMainContext*>(loop(rl).ctx));
  if (s.context.schedule) s.context.schedule(s.context.info, rl, kCFRunLoopCommonModes);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef src) { source(src).signalled.store(true); }

// The thread that runs the loop is not waiting in it, and sees signalled
// sources at its next turn: only other threads need to wake it.
void CFRunLoopWakeUp(CFRunLoopRef rl) {
  auto* ctx = static_cast<GMainContext*>(loop(rl).ctx);
  if (!g_main_context_is_owner(ctx)) g_main_context_wakeup(ctx);
}

int pthread_main_np(void) { return syscall(SYS_gettid) == getpid() ? 1 : 0; }

}  // extern "C"
