/*
 * Serves Core Foundation's run loop calls from GLib main contexts. A loop object has one context
 * for the default and common modes and makes others for private modes; a source object wraps a
 * GSource that is ready while its signalled flag is set. Signalling sets the flag, waking gets
 * another thread out of its poll, and the next turn of the context clears the flag and calls the
 * source's perform function. Running a mode repeats such turns until a stop, the deadline, the
 * loss of the last attached source or, if asked, a handled source. Where both locks are needed, a
 * source's lock is taken before its loop's mu. Install defines the classes, registers the
 * functions by name and installs the other system parts.
 */
#include "compat/system/runloop.h"

#include "compat/system/carbon.h"
#include "compat/system/fsevents.h"
#include "compat/system/launchservices.h"
#include "compat/system/locale.h"
#include "compat/system/notifications.h"
#include "compat/system/power.h"
#include "compat/system/security.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace compat::system {
namespace {

using foundation::Box;
using foundation::Impl;

struct SourceImpl;

// A GSource that is ready while its run-loop source is signalled.
struct SignalSource {
  // Must stay first: GLib allocates the block and passes GSource pointers, which the callbacks
  // cast back to SignalSource.
  GSource base;
  SourceImpl* owner;
};

SignalSource* newSignalSource(SourceImpl* owner);

struct RunLoopImpl : Impl {
  GMainContext* ctx = nullptr;  // the default and common modes
  bool ownsContext = false;     // a thread's loop; the main loop uses GLib's default
  std::atomic<bool> stopped{false};
  std::atomic<GMainContext*> running{nullptr};  // the context CFRunLoopRunInMode serves
  std::mutex mu;
  // Guarded by mu.
  std::map<std::string, GMainContext*> privateModes;
  // Counts just the sources added through CFRunLoopAddSource. Other GLib sources on the same
  // context do not keep CFRunLoopRunInMode going.
  std::map<GMainContext*, int> attached;  // sources per context

  ~RunLoopImpl() override {
    for (auto& [name, c] : privateModes) g_main_context_unref(c);
    if (ownsContext) g_main_context_unref(ctx);
  }

  GMainContext* contextFor(CFRunLoopMode mode, bool make);

  bool hasSources(GMainContext* c) {
    std::lock_guard lk(mu);
    auto it = attached.find(c);
    return it != attached.end() && it->second > 0;
  }
};

struct SourceImpl : Impl {
  CFRunLoopSourceContext context{};
  std::atomic<bool> signalled{false};
  std::mutex lock;
  // Guarded by lock.
  SignalSource* g = nullptr;
  RunLoopImpl* loop = nullptr;  // where the source is attached, if anywhere
  GMainContext* on = nullptr;
  bool invalid = false;

  // Takes the source off its context (lock held); a fresh GSource stands
  // ready for the next add, since GLib cannot attach a destroyed one again.
  void detach() {
    if (!on) return;
    // Destroying takes the source off its context; the unref then drops the reference g_source_new
    // gave us.
    g_source_destroy(&g->base);
    g_source_unref(&g->base);
    g = newSignalSource(this);
    {
      std::lock_guard lk(loop->mu);
      loop->attached[on]--;
    }
    on = nullptr;
    loop = nullptr;
  }

  ~SourceImpl() override {
    {
      std::lock_guard lk(lock);
      detach();
      // After detach, g is an unattached GSource with a single reference, dropped here.
      g_source_unref(&g->base);
    }
    // Balances the retain in CFRunLoopSourceCreate and runs after the lock is released.
    if (context.release) context.release(context.info);
  }
};

gboolean prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  // The timeout of -1 sets no limit on the wait, so a signal from another thread is noticed
  // promptly only if CFRunLoopWakeUp follows it.
  return reinterpret_cast<SignalSource*>(s)->owner->signalled.load();
}

gboolean check(GSource* s) { return reinterpret_cast<SignalSource*>(s)->owner->signalled.load(); }

gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
  SourceImpl* src = reinterpret_cast<SignalSource*>(s)->owner;
  // The flag is cleared before perform runs, so a signal raised during perform causes another run.
  // Three signals before a turn cause one. If the source was invalidated since check, the flag is
  // false and perform is skipped.
  if (src->signalled.exchange(false) && src->context.perform) src->context.perform(src->context.info);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs signalFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

SignalSource* newSignalSource(SourceImpl* owner) {
  auto* g = reinterpret_cast<SignalSource*>(g_source_new(&signalFuncs, sizeof(SignalSource)));
  g->owner = owner;
  // A function run by the source may turn the loop again (a wait for a
  // result); the source keeps firing in that inner turn.
  g_source_set_can_recurse(&g->base, TRUE);
  return g;
}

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

// Constant-initialized, so their addresses can be used early; the text is filled in by
// initConstants.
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

GMainContext* RunLoopImpl::contextFor(CFRunLoopMode mode, bool make) {
  std::string name = mode ? foundation::StringText(reinterpret_cast<id>(const_cast<__CFString*>(mode))) : "";
  if (name.empty() || name == "kCFRunLoopDefaultMode" || name == "kCFRunLoopCommonModes") return ctx;
  std::lock_guard lk(mu);
  auto it = privateModes.find(name);
  if (it != privateModes.end()) return it->second;
  // Running or removing in a mode nobody added to yields null rather than a new, empty context.
  // The loop owns the contexts it returns.
  if (!make) return nullptr;
  return privateModes[name] = g_main_context_new();
}

// One turn of an acquired context, waiting at most until deadline (in
// g_get_monotonic_time's microseconds); true when a source fired.
bool turn(GMainContext* ctx, gint64 deadline) {
  gint priority = 0;
  // These are the steps of g_main_context_iteration, written out because that function takes no
  // time limit.
  g_main_context_prepare(ctx, &priority);
  std::vector<GPollFD> fds(8);
  gint timeout = -1;
  int n;
  // The query returns the number of descriptors it needs: 11 against room for 8 enlarges the
  // vector and asks again.
  while ((n = g_main_context_query(ctx, priority, &timeout, fds.data(), int(fds.size()))) > int(fds.size()))
    fds.resize(size_t(n));
  // Rounded up to whole milliseconds: 1500 microseconds left give 2, and 1 gives 1 rather than a
  // zero wait that would spin until the deadline.
  gint64 left = (deadline - g_get_monotonic_time() + 999) / 1000;
  if (left < 0) left = 0;
  if (timeout < 0 || timeout > left) timeout = gint(std::min<gint64>(left, G_MAXINT));
  g_main_context_get_poll_func(ctx)(fds.data(), guint(n), timeout);
  bool ready = g_main_context_check(ctx, priority, fds.data(), n);
  if (ready) g_main_context_dispatch(ctx);
  return ready;
}

// A thread's own loop, released when the thread ends.
struct ThreadLoop {
  id obj = nullptr;
  ~ThreadLoop() {
    if (obj) CFRelease(obj);
  }
};
thread_local ThreadLoop threadLoop;

}  // namespace

// The CFNetwork layer's symbols (cfnetwork.cpp).
void installNetwork();

void* RunLoopContext(CFRunLoopRef rl) { return loop(rl).ctx; }

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Comes first, since the classes made next derive from NSObject.
    foundation::Install();
    classes();
    initConstants();
#define SYM(name) foundation::RegisterCoreFoundationSymbol(#name, reinterpret_cast<void*>(&name))
#define CSYM(name) foundation::RegisterCoreFoundationSymbol(#name, const_cast<void*>(static_cast<const void*>(&name)))
    SYM(CFRunLoopGetMain);
    SYM(CFRunLoopGetCurrent);
    SYM(CFRunLoopSourceCreate);
    SYM(CFRunLoopAddSource);
    SYM(CFRunLoopRemoveSource);
    SYM(CFRunLoopSourceSignal);
    SYM(CFRunLoopSourceInvalidate);
    SYM(CFRunLoopWakeUp);
    SYM(CFRunLoopRunInMode);
    SYM(CFRunLoopStop);
    // Registers the address of the constant, not its value, as a lookup of a data symbol expects.
    CSYM(kCFRunLoopCommonModes);
    CSYM(kCFRunLoopDefaultMode);
#undef SYM
#undef CSYM
    installNetwork();
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "pthread_main_np", reinterpret_cast<void*>(&pthread_main_np));
    // The C allocator native modules are handed, so blocks pass both ways.
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "malloc", reinterpret_cast<void*>(&malloc));
    objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "free", reinterpret_cast<void*>(&free));
    InstallCarbon();
    InstallFSEvents();
    InstallSecurity();
    InstallNotifications();
    InstallPower();
    InstallPathMonitor();
    InstallLaunchServices();
    InstallLocale();
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

const CFRunLoopMode kCFRunLoopCommonModes = reinterpret_cast<CFRunLoopMode>(&commonModes.box);
const CFRunLoopMode kCFRunLoopDefaultMode = reinterpret_cast<CFRunLoopMode>(&defaultMode.box);

CFRunLoopRef CFRunLoopGetMain(void) {
  // Made once and kept for the process. It borrows GLib's default context, so ownsContext stays
  // false.
  static id main = [] {
    initConstants();
    auto* l = new RunLoopImpl;
    l->ctx = g_main_context_default();
    return compat::foundation::makeObject(classes().runLoop, l);
  }();
  return reinterpret_cast<CFRunLoopRef>(main);
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  if (pthread_main_np()) return CFRunLoopGetMain();
  if (!threadLoop.obj) {
    initConstants();
    auto* l = new RunLoopImpl;
    l->ctx = g_main_context_new();
    l->ownsContext = true;
    threadLoop.obj = compat::foundation::makeObject(classes().runLoop, l);
  }
  return reinterpret_cast<CFRunLoopRef>(threadLoop.obj);
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
  if (!context || context->version != 0) return nullptr;
  auto* s = new SourceImpl;
  s->context = *context;
  // The info that retain returns is the one passed to every callback from here on.
  if (s->context.retain) s->context.info = const_cast<void*>(s->context.retain(s->context.info));
  s->g = newSignalSource(s);
  return reinterpret_cast<CFRunLoopSourceRef>(compat::foundation::makeObject(classes().source, s));
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode mode) {
  SourceImpl& s = source(src);
  RunLoopImpl& l = loop(rl);
  {
    std::lock_guard lk(s.lock);
    // A source sits in one loop and mode at a time; a second add changes nothing and does not call
    // schedule.
    if (s.invalid || s.on) return;  // invalidated, or already added
    GMainContext* ctx = l.contextFor(mode, true);
    g_source_attach(&s.g->base, ctx);
    s.loop = &l;
    s.on = ctx;
    std::lock_guard lk2(l.mu);
    l.attached[ctx]++;
  }
  // Called with the lock released, so the callback may signal or invalidate the source without
  // deadlock.
  if (s.context.schedule) s.context.schedule(s.context.info, rl, mode ? mode : kCFRunLoopDefaultMode);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode mode) {
  SourceImpl& s = source(src);
  RunLoopImpl& l = loop(rl);
  {
    std::lock_guard lk(s.lock);
    // Default and common modes share a context, so a source added under one can be removed under
    // the other.
    if (s.loop != &l || s.on != l.contextFor(mode, false)) return;
    s.detach();
  }
  if (s.context.cancel) s.context.cancel(s.context.info, rl, mode ? mode : kCFRunLoopDefaultMode);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef src) {
  SourceImpl& s = source(src);
  std::lock_guard lk(s.lock);
  // Testing and setting under the lock keeps a late signal from setting the flag after an
  // invalidation.
  if (!s.invalid) s.signalled.store(true);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef src) {
  SourceImpl& s = source(src);
  bool wasOn;
  {
    std::lock_guard lk(s.lock);
    if (s.invalid) return;
    s.invalid = true;
    s.signalled.store(false);
    // Read before detach, which clears on.
    wasOn = s.on != nullptr;
    s.detach();
  }
  if (wasOn && s.context.cancel) s.context.cancel(s.context.info, nullptr, kCFRunLoopDefaultMode);
}

// The thread that runs the loop is not waiting in it, and sees signalled
// sources at its next turn: only other threads need to wake it.
void CFRunLoopWakeUp(CFRunLoopRef rl) {
  RunLoopImpl& l = loop(rl);
  GMainContext* running = l.running.load();
  // The default context is woken too, since GLib code may be iterating it outside
  // CFRunLoopRunInMode.
  for (GMainContext* ctx : {l.ctx, running})
    if (ctx && !g_main_context_is_owner(ctx)) g_main_context_wakeup(ctx);
}

int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  RunLoopImpl& l = loop(rl);
  GMainContext* ctx = l.contextFor(mode, false);
  l.stopped.store(false);  // a stop ends a run under way, not the next one
  // A mode without sources, or a context another thread owns, counts as finished at once.
  if (!ctx || !l.hasSources(ctx) || !g_main_context_acquire(ctx)) return kCFRunLoopRunFinished;
  // Runs can nest, so the outer run's context is remembered and put back at the end.
  GMainContext* outer = l.running.exchange(ctx);
  double us = std::isfinite(seconds) ? std::max(0.0, seconds) * 1e6 : 1e18;
  // The cap of 1e17 microseconds, over 3000 years, keeps the sum within 64 bits even for an
  // infinite interval.
  gint64 deadline = g_get_monotonic_time() + gint64(std::min(us, 1e17));
  int32_t result;
  for (;;) {
    if (l.stopped.exchange(false)) {
      result = kCFRunLoopRunStopped;
      break;
    }
    if (!l.hasSources(ctx)) {
      result = kCFRunLoopRunFinished;
      break;
    }
    if (g_get_monotonic_time() >= deadline) {
      result = kCFRunLoopRunTimedOut;
      break;
    }
    // If a stop came during the turn, the loop goes round once more and reports stopped instead of
    // handled.
    if (turn(ctx, deadline) && returnAfterSourceHandled && !l.stopped.load()) {
      result = kCFRunLoopRunHandledSource;
      break;
    }
  }
  l.running.store(outer);
  g_main_context_release(ctx);
  return result;
}

void CFRunLoopStop(CFRunLoopRef rl) {
  RunLoopImpl& l = loop(rl);
  // Stored before the wake-up, so the woken thread finds it set.
  l.stopped.store(true);
  if (GMainContext* ctx = l.running.load()) g_main_context_wakeup(ctx);
}

// On Linux the main thread's id equals the process id.
int pthread_main_np(void) { return syscall(SYS_gettid) == getpid() ? 1 : 0; }

}  // extern "C"
