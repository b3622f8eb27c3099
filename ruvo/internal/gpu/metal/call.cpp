/*
 * Opens the system libraries, binds their C functions and wraps the sending of Objective-C
 * messages. load runs doLoad once and fills a single process-wide record, which fns, sel and cls
 * then read, so load has to succeed before those or the wrappers built on them are used. Selectors
 * go through a locked cache by name, and the typed wrappers keep theirs in function-local statics
 * after the first call. Arguments that fit a pointer-sized word travel through sendWords, while
 * records and doubles need a call cast to their exact types.
 */
#include "ruvo/internal/gpu/metal/call.h"

#include <map>
#include <mutex>

#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace ruvo::gpu::metal {
namespace {

constexpr int kOpenNowGlobal = 10;

// Keeps the first failure beside whatever was bound, so fields can still be null when err is set.
// registerName and getClass stay out of api because callers reach them through sel and cls.
struct loaded {
  base::Error err;
  api fns;
  SEL (*registerName)(const char*) = nullptr;
  id (*getClass)(const char*) = nullptr;
};

// A function-local static is built on first use, so this does not depend on the order in which
// other globals are initialised.
loaded& state() {
  static loaded l;
  return l;
}

std::mutex selMu;
// Read and written under selMu. std::less<> lets find take a string_view without building a string
// for each lookup.
std::map<std::string, SEL, std::less<>>& selectors() {
  static std::map<std::string, SEL, std::less<>> m;
  return m;
}

void doLoad() {
  compat::metal::Install();
  loaded& l = state();
  // Only the first failure is stored, so the message names the root of a chain of errors and not
  // its last consequence.
  auto record = [&](base::Error e) {
    if (!l.err) l.err = std::move(e);
  };
  auto open = [&](const char* path) -> void* {
    void* h = compat::objc::Open(path, kOpenNowGlobal);
    if (!h) record(base::Wrap(base::Error::New(compat::objc::Error()), fmt::format("metal: cannot load {}", path)));
    return h;
  };
  // A null handle gives null without a new error, since open has already recorded why the library
  // is absent.
  auto look = [&](void* h, const char* name) -> void* {
    if (!h) return nullptr;
    void* p = compat::objc::Symbol(h, name);
    if (!p) record(base::Wrap(base::Error::New(compat::objc::Error()), "metal"));
    return p;
  };
  void* objc = open("/usr/lib/libobjc.A.dylib");
  void* mtl = open("/System/Library/Frameworks/Metal.framework/Metal");
  // The handle is not kept because no C symbol is looked up in QuartzCore; loading it makes its
  // classes known to the Objective-C runtime.
  open("/System/Library/Frameworks/QuartzCore.framework/QuartzCore");
  void* cg = open("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
  if (l.err) return;
  api& f = l.fns;
  f.msgSend = look(objc, "objc_msgSend");
  f.poolPush = reinterpret_cast<void* (*)()>(look(objc, "objc_autoreleasePoolPush"));
  f.poolPop = reinterpret_cast<void (*)(void*)>(look(objc, "objc_autoreleasePoolPop"));
  f.device = reinterpret_cast<id (*)()>(look(mtl, "MTLCreateSystemDefaultDevice"));
  // This symbol is a variable, so the lookup gives its address and the name itself is one
  // dereference away. That dereference waits until the error checks below have passed.
  auto* srgbName = static_cast<const void* const*>(look(cg, "kCGColorSpaceSRGB"));
  auto* extName = static_cast<const void* const*>(look(cg, "kCGColorSpaceExtendedSRGB"));
  f.colorSpaceWithName = reinterpret_cast<void* (*)(const void*)>(look(cg, "CGColorSpaceCreateWithName"));
  l.registerName = reinterpret_cast<SEL (*)(const char*)>(look(objc, "sel_registerName"));
  l.getClass = reinterpret_cast<id (*)(const char*)>(look(objc, "objc_getClass"));
  // Records are returned through memory on this machine's calling convention.
  f.msgSendStret = compat::objc::Symbol(objc, "objc_msgSend_stret");
  void* sys = open("/usr/lib/libSystem.B.dylib");
  void* cf = open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
  if (l.err) return;
  f.dataCreate = reinterpret_cast<decltype(f.dataCreate)>(look(sys, "dispatch_data_create"));
  f.dispatchRelease = reinterpret_cast<decltype(f.dispatchRelease)>(look(sys, "dispatch_release"));
  f.absoluteTime = reinterpret_cast<decltype(f.absoluteTime)>(look(cf, "CFAbsoluteTimeGetCurrent"));
  f.timerCreate = reinterpret_cast<decltype(f.timerCreate)>(look(cf, "CFRunLoopTimerCreate"));
  f.timerSetNext = reinterpret_cast<decltype(f.timerSetNext)>(look(cf, "CFRunLoopTimerSetNextFireDate"));
  f.addTimer = reinterpret_cast<decltype(f.addTimer)>(look(cf, "CFRunLoopAddTimer"));
  f.mainRunLoop = reinterpret_cast<decltype(f.mainRunLoop)>(look(cf, "CFRunLoopGetMain"));
  f.timerInvalidate = reinterpret_cast<decltype(f.timerInvalidate)>(look(cf, "CFRunLoopTimerInvalidate"));
  f.cfRelease = reinterpret_cast<decltype(f.cfRelease)>(look(cf, "CFRelease"));
  auto* modes = static_cast<const void* const*>(look(cf, "kCFRunLoopCommonModes"));
  // Nothing found by name has been called or dereferenced before this point. From here on the code
  // does both, so a single missing symbol has to stop it.
  if (l.err) return;
  f.commonModes = *modes;
  f.renderPassDescriptorClass = l.getClass("MTLRenderPassDescriptor");
  // sel works inside doLoad because registerName is already set and sel reads the record directly.
  // Going through load here would enter the same call_once again and hang.
  f.setPipeline = sel("setRenderPipelineState:");
  f.setFragmentTexture = sel("setFragmentTexture:atIndex:");
  f.setScissors = sel("setScissorRects:count:");
  f.drawBase = sel("drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:");
  f.srgb = f.colorSpaceWithName(*srgbName);
  f.extendedSRGB = f.colorSpaceWithName(*extName);
}

}  // namespace

base::Error load() {
  // Threads that arrive during the first call wait until doLoad has finished. A failed load counts
  // as done and is not tried again.
  static std::once_flag once;
  std::call_once(once, doLoad);
  return state().err;
}

const api& fns() { return state().fns; }

// The lock covers both the search and the registration, so two threads asking for a new name get
// one entry. The name is copied to a string because a string_view need not end in a zero byte.
SEL sel(std::string_view name) {
  std::lock_guard lock(selMu);
  auto& m = selectors();
  auto it = m.find(name);
  if (it != m.end()) return it->second;
  SEL s = state().registerName(std::string(name).c_str());
  m.emplace(std::string(name), s);
  return s;
}

id cls(const char* name) { return state().getClass(name); }

// Each call has the same shape, eight words, with unused places left at zero: one argument of 5 is
// sent as 5 and seven zeros, and the receiver reads just what its method declares. Floating-point
// values cannot go this way, as they travel in other registers.
Word sendWords(id obj, std::string_view name, std::initializer_list<Word> args) {
  Word a[8] = {};
  size_t n = 0;
  for (Word w : args) {
    if (n == 8) break;  // further arguments are dropped
    a[n++] = w;
  }
  using fn = Word (*)(id, SEL, Word, Word, Word, Word, Word, Word, Word, Word);
  return reinterpret_cast<fn>(fns().msgSend)(obj, sel(name), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

void replaceRegion(id texture, const mtlRegion& r, uint64_t level, const void* bytes, uint64_t bytesPerRow) {
  // Looked up on the first call, which must come after a successful load; later calls skip the
  // selector lock.
  static SEL s = sel("replaceRegion:mipmapLevel:withBytes:bytesPerRow:");
  sendTyped<void, mtlRegion, uint64_t, const void*, uint64_t>(texture, s, r, level, bytes, bytesPerRow);
}

void setClearColor(id attachment, const mtlClearColor& c) {
  static SEL s = sel("setClearColor:");
  sendTyped<void, mtlClearColor>(attachment, s, c);
}

void setDrawableSize(id layer, const cgSize& sz) {
  static SEL s = sel("setDrawableSize:");
  sendTyped<void, cgSize>(layer, s, sz);
}

void setFrame(id layer, const cgRect& r) {
  static SEL s = sel("setFrame:");
  sendTyped<void, cgRect>(layer, s, r);
}

void setContentsScale(id layer, double scale) {
  static SEL s = sel("setContentsScale:");
  sendTyped<void, double>(layer, s, scale);
}

cgRect bounds(id layer) {
  static SEL s = sel("bounds");
  // The stret entry point was looked up without recording an error, so null is a normal answer and
  // means the plain objc_msgSend also returns records. A cgRect is four doubles, 32 bytes, and the
  // typed cast makes the compiler pass the address for the result.
  void* stret = fns().msgSendStret;
  if (!stret) return sendTyped<cgRect>(layer, s);
  return reinterpret_cast<cgRect (*)(id, SEL)>(stret)(layer, s);
}

void pool(const std::function<void()>& f) {
  // The pool is popped by a destructor, so it drains when f throws as well as when it returns.
  // Autoreleased objects made in f must be retained or copied to outlive it.
  struct popper {
    void* token;
    ~popper() { fns().poolPop(token); }
  } p{fns().poolPush()};
  f();
}

// The copy supplies the closing zero byte, and text holding a zero byte is cut there.
id nsString(std::string_view text) {
  std::string z(text);
  static id nsStringClass = cls("NSString");
  return reinterpret_cast<id>(send(nsStringClass, "stringWithUTF8String:", z.c_str()));
}

// The text is copied into a std::string, so it stays valid after the pool that holds the
// description has drained.
std::string describe(id err) {
  if (!err) return "unknown error";
  id d = sendID(err, "localizedDescription");
  const char* t = d ? reinterpret_cast<const char*>(send(d, "UTF8String")) : nullptr;
  if (!t) return "unknown error";
  return t;
}

bool respondsTo(id obj, std::string_view name) {
  // The answer is a one-byte BOOL, and the higher bits of the returned word may hold leftovers, so
  // they are masked off.
  return (send(obj, "respondsToSelector:", sel(name)) & 0xff) != 0;
}

base::Error need(id obj, std::string_view what, std::initializer_list<std::string_view> names) {
  if (!obj) return base::Errorf("metal: no {}", what);
  for (std::string_view n : names)
    if (!respondsTo(obj, n)) return base::Errorf("metal: {} has no {}", what, n);
  return {};
}

void release(id& ref) {
  if (!ref) return;
  send(ref, "release");
  ref = nullptr;
}

}  // namespace ruvo::gpu::metal
