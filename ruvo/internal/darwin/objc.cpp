/*
 * Bridges C++ to the Objective-C runtime and the system frameworks, which load() opens at run
 * time; the rest works through the function pointers it binds, so load() has to come first. A send
 * turns a name into a selector, puts its arguments into machine words and calls the runtime's
 * entry point through a cast. Selectors, classes and superclasses are cached by name under one
 * shared lock. The conversions to Foundation objects return autoreleased ones, to be used inside
 * withPool. Blocks and classes built here let the frameworks call back into C++.
 */
#include "ruvo/internal/darwin/objc.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/scope_exit.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"

namespace ruvo::darwin {

void* objcLib = nullptr;
void* foundationLib = nullptr;
void* coreFoundationLib = nullptr;
void* coreGraphicsLib = nullptr;
void* appKitLib = nullptr;
void* webKitLib = nullptr;
void* carbonLib = nullptr;
void* coreServicesLib = nullptr;

void (*msgSend)() = nullptr;
void (*msgSendSuper)() = nullptr;
void (*msgSendStret)() = nullptr;
void (*msgSendSuperStret)() = nullptr;
int (*pthreadMainNP)() = nullptr;

namespace {

constexpr int kOpenMode = 10;  // RTLD_NOW | RTLD_GLOBAL

// The runtime functions the bridge calls, bound by load.
Class (*getClass)(const char*);
void* (*getProtocol)(const char*);
SEL (*registerName)(const char*);
Class (*getSuperclass)(Class);
void* (*poolPush)();
void (*poolPop)(void*);
void* (*blockCopyFn)(const void*);
void (*blockReleaseFn)(const void*);
void* mallocBlock;
Class (*allocateClassPair)(Class, const char*, size_t);
bool (*addProtocol)(Class, void*);
bool (*addMethod)(Class, SEL, void (*)(), const char*);
void (*registerClassPair)(Class);

// Looks a symbol up; a missing one stops the program with the loader's text.
template <typename F>
void bind(F& out, void* handle, const char* name) {
  void* p = loaderSymbol(handle, name);
  if (!p) fatal(loaderError());
  out = reinterpret_cast<F>(p);
}

template <typename F>
void mustBind(F& out, void* handle, const char* name) {
  out = reinterpret_cast<F>(mustDlsym(handle, name));
}

// Looked up by name at every send: hashed, as an ordered map's walk
// compares the name with a dozen others sharing its first letters.
struct nameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using nameCache = std::unordered_map<std::string, V, nameHash, std::equal_to<>>;

// Guards the three caches below. It is not recursive, so code holding it must not call sel,
// objcClass or superclass.
std::shared_mutex bridgeCacheLock;
nameCache<SEL> selectorCache;
nameCache<Class> classCache;
nameCache<Class> superclassCache;

// ask runs with the lock released, because superclass asks through objcClass, which takes the same
// lock. Two threads that miss together both ask, and emplace keeps the first answer. A null answer
// is not stored, so a class that appears later is still found.
template <typename V, typename F>
V cached(nameCache<V>& cache, std::string_view name, F ask) {
  {
    std::shared_lock lock(bridgeCacheLock);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
  }
  V v = ask();
  if (v) {
    std::unique_lock lock(bridgeCacheLock);
    cache.emplace(std::string(name), v);
  }
  return v;
}

void doLoad() {
  installSystemLayer();
  objcLib = mustDlopen("/usr/lib/libobjc.A.dylib");
  foundationLib = mustDlopen("/System/Library/Frameworks/Foundation.framework/Foundation");
  coreFoundationLib = mustDlopen("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
  coreGraphicsLib = mustDlopen("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
  appKitLib = mustDlopen("/System/Library/Frameworks/AppKit.framework/AppKit");
  webKitLib = mustDlopen("/System/Library/Frameworks/WebKit.framework/WebKit");
  carbonLib = mustDlopen("/System/Library/Frameworks/Carbon.framework/Carbon");
  coreServicesLib = mustDlopen("/System/Library/Frameworks/CoreServices.framework/CoreServices");
  // These may be absent: the result is ignored, and hasClass tells later whether their classes are
  // there.
  for (const char* optional : {"/System/Library/Frameworks/UniformTypeIdentifiers.framework/UniformTypeIdentifiers",
                               "/System/Library/Frameworks/UserNotifications.framework/UserNotifications",
                               "/System/Library/Frameworks/ServiceManagement.framework/ServiceManagement"})
    loaderOpen(optional, kOpenMode);

  bind(msgSend, objcLib, "objc_msgSend");
  bind(msgSendSuper, objcLib, "objc_msgSendSuper");
  bind(msgSendStret, objcLib, "objc_msgSend_stret");
  bind(msgSendSuperStret, objcLib, "objc_msgSendSuper_stret");
  mustBind(poolPush, objcLib, "objc_autoreleasePoolPush");
  mustBind(poolPop, objcLib, "objc_autoreleasePoolPop");
  bind(blockCopyFn, objcLib, "_Block_copy");
  bind(blockReleaseFn, objcLib, "_Block_release");
  bind(mallocBlock, objcLib, "_NSConcreteMallocBlock");
  bind(getClass, objcLib, "objc_getClass");
  bind(getProtocol, objcLib, "objc_getProtocol");
  bind(registerName, objcLib, "sel_registerName");
  bind(getSuperclass, objcLib, "class_getSuperclass");
  bind(allocateClassPair, objcLib, "objc_allocateClassPair");
  bind(addProtocol, objcLib, "class_addProtocol");
  bind(addMethod, objcLib, "class_addMethod");
  bind(registerClassPair, objcLib, "objc_registerClassPair");
  mustBind(pthreadMainNP, nullptr, "pthread_main_np");
  loadCF();
}

}  // namespace

// Does not return; callers such as objcClass rely on that and use their result without a further
// check.
void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// May be called again and from several threads: later callers wait for the first to finish and
// then do nothing.
void load() {
  static std::once_flag once;
  std::call_once(once, doLoad);
}

void* mustDlopen(const std::string& path) {
  void* h = loaderOpen(path, kOpenMode);
  if (!h) fatal("ruvo: cannot load " + path + ": " + loaderError());
  return h;
}

void* mustDlsym(void* handle, const std::string& name) {
  void* p = loaderSymbol(handle, name);
  if (!p) fatal("ruvo: " + loaderError());
  return p;
}

// The symbol is the address of a variable that holds the string, so it is read once more to get
// the object. A missing symbol gives null and does not stop the program.
id constString(void* handle, const char* name) {
  void* p = loaderSymbol(handle, name);
  if (!p) return nullptr;
  return *static_cast<id*>(p);
}

// Where the framework lacks the constant, a string with the constant's own name is used. That one
// is autoreleased, so it lasts no longer than the pool unless retained.
id appKitString(const char* name) {
  if (id s = constString(appKitLib, name)) return s;
  return nsString(name);
}

SEL sel(std::string_view name) {
  // Most names are literals at their call sites, asked for again at every
  // send: a small table of this thread's, by the name's address, answers
  // them without hashing the name or taking the lock. An entry answers
  // only a name of the same text (an address may hold other text later);
  // the text it compares with is the cache's own key, kept for the
  // process's life.
  struct recent {
    const char* at = nullptr;
    std::string_view name;
    SEL s = nullptr;
  };
  thread_local std::array<recent, 128> table{};
  // The shift keeps the top 64 - 57 = 7 bits, an index from 0 to 127, so it must change together
  // with the table's size. Two names that share a slot push each other out, which costs a slower
  // lookup and no more.
  recent& r = table[(reinterpret_cast<uintptr_t>(name.data()) * 0x9E3779B97F4A7C15ull) >> 57];
  // The text check also covers the length: after "title", a view of its first three characters has
  // the same address but is another name.
  if (r.at == name.data() && r.s && r.name == name) return r.s;
  {
    std::shared_lock lock(bridgeCacheLock);
    auto it = selectorCache.find(name);
    if (it != selectorCache.end()) {
      // Points at the map's key, not at the caller's text. Map nodes stay where they are when the
      // table grows, and selectorCache is not erased from, so the view stays valid.
      r = {name.data(), it->first, it->second};
      return it->second;
    }
  }
  SEL s = registerName(std::string(name).c_str());
  if (!s) return s;
  std::unique_lock lock(bridgeCacheLock);
  auto it = selectorCache.emplace(std::string(name), s).first;
  r = {name.data(), it->first, it->second};
  return it->second;
}

// Stops the program for an unknown class, so the result is not null. Ask hasClass first where a
// class may be missing.
Class objcClass(std::string_view name) {
  Class c = cached(classCache, name, [&] { return getClass(std::string(name).c_str()); });
  if (!c) fatal("ruvo: Objective-C class " + std::string(name) + " not found");
  return c;
}

bool hasClass(std::string_view name) { return getClass(std::string(name).c_str()) != nullptr; }

Class superclass(std::string_view name) {
  return cached(superclassCache, name, [&] { return getSuperclass(objcClass(name)); });
}

uintptr_t boolArg(bool b) { return b ? 1 : 0; }

// Passes ten words whatever the method takes: unused ones are zero and the callee ignores them.
// Words past kMaxSendWords are dropped. Floating-point arguments travel in other registers, so
// they need a call cast to the true signature.
Words sendSel(id obj, SEL s, std::initializer_list<uintptr_t> args) {
  uintptr_t a[kMaxSendWords] = {};
  size_t n = 0;
  for (uintptr_t v : args) {
    if (n == kMaxSendWords) break;
    a[n++] = v;
  }
  using Fn = Words (*)(id, SEL, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                       uintptr_t, uintptr_t, uintptr_t);
  return reinterpret_cast<Fn>(msgSend)(obj, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

// className is the class that defines the overriding method, not the class of obj. With obj's own
// class, a super send from an inherited method would find that same method again and recurse.
objcSuper superOf(id obj, std::string_view className) { return objcSuper{obj, superclass(className)}; }

uintptr_t sendSuper(id obj, std::string_view className, SEL s, std::initializer_list<uintptr_t> args) {
  uintptr_t a[kMaxSuperWords] = {};
  size_t n = 0;
  for (uintptr_t v : args) {
    if (n == kMaxSuperWords) break;
    a[n++] = v;
  }
  objcSuper sup = superOf(obj, className);
  using Fn = uintptr_t (*)(objcSuper*, SEL, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t);
  return reinterpret_cast<Fn>(msgSendSuper)(&sup, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

// Typed apart from sendSuper, because the two doubles of an NSSize do not go in integer words.
void sendSuperSize(id obj, std::string_view className, SEL s, double width, double height) {
  objcSuper sup = superOf(obj, className);
  reinterpret_cast<void (*)(objcSuper*, SEL, NSSize)>(msgSendSuper)(&sup, s, NSSize{width, height});
}

id sendSuperPoint(id obj, std::string_view className, SEL s, double x, double y) {
  objcSuper sup = superOf(obj, className);
  return reinterpret_cast<id (*)(objcSuper*, SEL, NSPoint)>(msgSendSuper)(&sup, s, NSPoint{x, y});
}

bool respondsTo(id obj, std::string_view name) {
  if (!obj) return false;
  return sendBool(obj, "respondsToSelector:", sel(name));
}

id retain(id obj) {
  if (!obj) return nullptr;
  send(obj, "retain");
  return obj;
}

void release(id obj) {
  if (obj) send(obj, "release");
}

// The caller owns the result and has to release or autorelease it.
id alloc(std::string_view className) {
  id obj = sendID(reinterpret_cast<id>(objcClass(className)), "alloc");
  return sendID(obj, "init");
}

// The scope exit pops the pool even when fn throws. Autoreleased objects made in fn may be gone
// afterwards, so results must be copied out or retained inside it.
void withPool(const std::function<void()>& fn) {
  void* pool = poolPush();
  base::ScopeExit pop([pool] { poolPop(pool); });
  fn();
}

// ---- conversions ----

constexpr uintptr_t kUTF8 = 4;

// The length is passed along, so text needs no terminating zero and may contain zeros. Bytes that
// are not valid UTF-8 give null.
id nsString(std::string_view text) {
  id s = sendID(reinterpret_cast<id>(objcClass("NSString")), "alloc");
  s = sendID(s, "initWithBytes:length:encoding:", text.data(), text.size(), kUTF8);
  if (!s) return nullptr;
  return sendID(s, "autorelease");
}

std::string stringFromNS(id s) {
  if (!s) return "";
  auto* p = reinterpret_cast<const char*>(send(s, "UTF8String").r0);
  if (!p) return "";
  // Taking the length from the string instead of strlen keeps zeros inside the text. The buffer at
  // p is not ours to keep, hence the copy.
  auto n = static_cast<size_t>(send(s, "lengthOfBytesUsingEncoding:", kUTF8).r0);
  return std::string(p, n);
}

id nsData(const Bytes& b) {
  return sendID(reinterpret_cast<id>(objcClass("NSData")), "dataWithBytes:length:",
                b.empty() ? nullptr : b.data(), b.size());
}

// Null and empty data stay distinct: nullopt for the first, an empty vector for the second.
std::optional<Bytes> bytesFromNS(id d) {
  if (!d) return std::nullopt;
  auto n = static_cast<size_t>(send(d, "length").r0);
  if (n == 0) return Bytes{};
  auto* p = reinterpret_cast<const uint8_t*>(send(d, "bytes").r0);
  return Bytes(p, p + n);
}

id nsURL(std::string_view text) {
  return sendID(reinterpret_cast<id>(objcClass("NSURL")), "URLWithString:", nsString(text));
}

id fileURL(std::string_view path) {
  return sendID(reinterpret_cast<id>(objcClass("NSURL")), "fileURLWithPath:", nsString(path));
}

// Turns a file reference URL, which names a file by id under /.file/, into the URL of its present
// path. Trailing zeros are left out of the comparison. Input that is something else or does not
// resolve comes back unchanged, with its zeros.
Bytes filePathURLBytes(const Bytes& in) {
  size_t n = in.size();
  while (n > 0 && in[n - 1] == 0) n--;
  static constexpr std::string_view prefix = "file:///.file/";
  std::string_view text(reinterpret_cast<const char*>(in.data()), n);
  if (n < prefix.size() || text.substr(0, prefix.size()) != prefix) return in;
  Bytes out;
  withPool([&] {
    id u = nsURL(text);
    if (!u) return;
    id path = sendID(u, "filePathURL");
    if (!path) return;
    std::string s = stringFromNS(sendID(path, "absoluteString"));
    if (!s.empty()) out.assign(s.begin(), s.end());
  });
  return out.empty() ? in : out;
}

id nsArray(const std::vector<id>& items) {
  id a = sendID(reinterpret_cast<id>(objcClass("NSMutableArray")), "arrayWithCapacity:", items.size());
  for (id o : items) send(a, "addObject:", o);
  return a;
}

// The ids are not retained here; keep the array alive while using them.
std::vector<id> arrayItems(id array) {
  std::vector<id> out;
  if (!array) return out;
  auto n = static_cast<size_t>(send(array, "count").r0);
  out.reserve(n);
  for (size_t i = 0; i < n; i++) out.push_back(sendID(array, "objectAtIndex:", i));
  return out;
}

id nsNumberInt(int64_t v) { return sendID(reinterpret_cast<id>(objcClass("NSNumber")), "numberWithLongLong:", v); }

id nsBool(bool b) { return sendID(reinterpret_cast<id>(objcClass("NSNumber")), "numberWithBool:", boolArg(b)); }

base::Error nsError(id err) {
  if (!err) return {};
  std::string msg;
  withPool([&] {
    id info = sendID(err, "userInfo");
    // For a script error the description is a general sentence; the page's own message is under
    // this key.
    id page = info ? sendID(info, "objectForKey:", nsString("WKJavaScriptExceptionMessage")) : nullptr;
    msg = page ? stringFromNS(page) : stringFromNS(sendID(err, "localizedDescription"));
  });
  return base::Error::New(msg);
}

// ---- blocks ----

namespace detail {

void* newBlockMemory(size_t size, void (*invoke)(), const void* descriptor) {
  auto* h = static_cast<BlockHeader*>(std::calloc(1, size));
  if (!h) fatal("ruvo: out of memory for a block");
  // As a heap block it is not moved by _Block_copy, which just raises its count, so the address
  // stays the same.
  h->isa = mallocBlock;
  // Heap block, copy and dispose helpers, signature; one reference (the
  // count moves in steps of two).
  h->flags = (1 << 24) | (1 << 25) | (1 << 30) | 2;
  h->invoke = invoke;
  h->descriptor = descriptor;
  return h;
}

}  // namespace detail

// A block takes itself as its first argument, then up to seven words here. b must not be null, as
// its header is read.
Words callBlock(Block b, std::initializer_list<uintptr_t> args) {
  uintptr_t a[kMaxBlockWords] = {};
  size_t n = 0;
  for (uintptr_t v : args) {
    if (n == kMaxBlockWords) break;
    a[n++] = v;
  }
  auto* h = static_cast<detail::BlockHeader*>(b);
  using Fn = Words (*)(Block, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  return reinterpret_cast<Fn>(h->invoke)(b, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}

Block blockCopy(Block b) { return blockCopyFn(b); }
void blockRelease(Block b) { blockReleaseFn(b); }

// ---- class definition ----

Class classDef(const std::string& name, const std::string& superclassName,
               const std::vector<std::string>& protocolNames, const std::vector<MethodDef>& methods) {
  auto failed = [&](const std::string& why) { fatal("ruvo: cannot register class " + name + ": " + why); };
  std::vector<void*> protocols;
  for (const auto& p : protocolNames)
    if (void* proto = getProtocol(p.c_str())) protocols.push_back(proto);
  Class super = getClass(superclassName.c_str());
  if (!super) failed("superclass " + superclassName + " not found");
  Class c = allocateClassPair(super, name.c_str(), 0);
  if (!c) failed("a class named " + name + " already exists");
  for (void* p : protocols) addProtocol(c, p);
  for (const auto& m : methods) {
    if (!m.selector || !m.body) failed("a method without a selector or body");
    // Fails for a selector already added to this class; overriding an inherited method is fine.
    if (!addMethod(c, m.selector, m.body, m.types.c_str()))
      failed("a method is defined twice");
  }
  registerClassPair(c);
  std::unique_lock lock(bridgeCacheLock);
  classCache[name] = c;
  return c;
}

}  // namespace ruvo::darwin
