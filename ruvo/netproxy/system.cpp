// The system's proxy settings through CoreFoundation and CFNetwork, bound
// by name through the loader once per process. PAC configuration is
// evaluated on the calling thread's run loop in a private mode.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "compat/objc/dl.h"
#include "compat/system/runloop.h"
#include "ruvo/netproxy/netproxy.h"

namespace ruvo::netproxy {
namespace {

using Ref = const void*;
constexpr uint32_t kUTF8 = 0x08000100;
constexpr long kSInt32 = 3;
constexpr int32_t kRunFinished = 1;

// Passed by pointer to CFNetwork, so the order and types of the fields must match its client
// context. The callbacks stay null because info carries a plain number that needs no retain or
// release.
struct StreamClientContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  Ref (*copyDescription)(const void*) = nullptr;
};
using PACCallback = void (*)(void* client, Ref proxies, Ref error);

// Function pointers and constants looked up at run time. The binding macros use the member name as
// the symbol name, so renaming a member also changes what is looked up. Once loadCF returns the
// table it is only read, which lets threads share it without a lock.
struct cfAPI {
  void (*CFRelease)(Ref);
  unsigned long (*CFGetTypeID)(Ref);
  unsigned char (*CFEqual)(Ref, Ref);
  unsigned long (*CFStringGetTypeID)();
  unsigned long (*CFNumberGetTypeID)();
  unsigned long (*CFDictionaryGetTypeID)();
  Ref (*CFStringCreateWithCString)(Ref, const char*, uint32_t);
  long (*CFStringGetLength)(Ref);
  long (*CFStringGetMaximumSizeForEncoding)(long, uint32_t);
  unsigned char (*CFStringGetCString)(Ref, char*, long, uint32_t);
  unsigned char (*CFNumberGetValue)(Ref, long, void*);
  Ref (*CFURLCreateWithString)(Ref, Ref, Ref);
  long (*CFArrayGetCount)(Ref);
  Ref (*CFArrayGetValueAtIndex)(Ref, long);
  Ref (*CFDictionaryGetValue)(Ref, Ref);
  Ref (*CFRunLoopGetCurrent)();
  void (*CFRunLoopAddSource)(Ref, Ref, Ref);
  void (*CFRunLoopRemoveSource)(Ref, Ref, Ref);
  void (*CFRunLoopSourceInvalidate)(Ref);
  int32_t (*CFRunLoopRunInMode)(Ref, double, unsigned char);
  void (*CFRunLoopStop)(Ref);
  Ref (*CFNetworkCopySystemProxySettings)();
  Ref (*CFNetworkCopyProxiesForURL)(Ref, Ref);
  Ref (*CFNetworkExecuteProxyAutoConfigurationURL)(Ref, Ref, PACCallback, StreamClientContext*);
  Ref (*CFNetworkExecuteProxyAutoConfigurationScript)(Ref, Ref, PACCallback, StreamClientContext*);
  void* (*objc_autoreleasePoolPush)();
  void (*objc_autoreleasePoolPop)(void*);
  Ref kCFProxyTypeKey, kCFProxyHostNameKey, kCFProxyPortNumberKey, kCFProxyAutoConfigurationURLKey,
      kCFProxyAutoConfigurationJavaScriptKey, kCFProxyTypeNone, kCFProxyTypeHTTP, kCFProxyTypeHTTPS,
      kCFProxyTypeSOCKS, kCFProxyTypeAutoConfigurationURL, kCFProxyTypeAutoConfigurationJavaScript;
  Ref mode;  // the private run-loop mode
};

// Null when a library, function or constant is missing.
const cfAPI* loadCF() {
  // The static initializer runs once even with concurrent callers. A null result is kept as well,
  // so a failed binding is not tried again in this process.
  static const cfAPI* api = []() -> const cfAPI* {
    // On this platform the frameworks are in-process layers that must be
    // entered into the loader first.
    compat::system::Install();
    constexpr int kNow = 2;
    void* cf = compat::objc::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", kNow);
    void* net = compat::objc::Open("/System/Library/Frameworks/CFNetwork.framework/CFNetwork", kNow);
    void* objc = compat::objc::Open("/usr/lib/libobjc.A.dylib", kNow);
    if (!cf || !net || !objc) return nullptr;
    auto* a = new cfAPI{};
    bool ok = true;
    // A missing symbol only clears ok and binding goes on, so nothing may be called through the
    // table until ok has been checked.
    auto fn = [&](void* lib, auto& slot, const char* name) {
      void* p = compat::objc::Symbol(lib, name);
      if (!p) ok = false;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    // The symbol is the address of a variable that holds the object, hence the extra dereference.
    // A null address and a null object both count as missing.
    auto constant = [&](Ref& slot, const char* name) {
      void* p = compat::objc::Symbol(net, name);
      if (!p || !*static_cast<Ref*>(p)) {
        ok = false;
        return;
      }
      slot = *static_cast<Ref*>(p);
    };
#define CF(name) fn(cf, a->name, #name)
#define NET(name) fn(net, a->name, #name)
    CF(CFRelease);
    CF(CFGetTypeID);
    CF(CFEqual);
    CF(CFStringGetTypeID);
    CF(CFNumberGetTypeID);
    CF(CFDictionaryGetTypeID);
    CF(CFStringCreateWithCString);
    CF(CFStringGetLength);
    CF(CFStringGetMaximumSizeForEncoding);
    CF(CFStringGetCString);
    CF(CFNumberGetValue);
    CF(CFURLCreateWithString);
    CF(CFArrayGetCount);
    CF(CFArrayGetValueAtIndex);
    CF(CFDictionaryGetValue);
    CF(CFRunLoopGetCurrent);
    CF(CFRunLoopAddSource);
    CF(CFRunLoopRemoveSource);
    CF(CFRunLoopSourceInvalidate);
    CF(CFRunLoopRunInMode);
    CF(CFRunLoopStop);
    NET(CFNetworkCopySystemProxySettings);
    NET(CFNetworkCopyProxiesForURL);
    NET(CFNetworkExecuteProxyAutoConfigurationURL);
    NET(CFNetworkExecuteProxyAutoConfigurationScript);
#undef CF
#undef NET
    fn(objc, a->objc_autoreleasePoolPush, "objc_autoreleasePoolPush");
    fn(objc, a->objc_autoreleasePoolPop, "objc_autoreleasePoolPop");
#define K(name) constant(a->name, #name)
    K(kCFProxyTypeKey);
    K(kCFProxyHostNameKey);
    K(kCFProxyPortNumberKey);
    K(kCFProxyAutoConfigurationURLKey);
    K(kCFProxyAutoConfigurationJavaScriptKey);
    K(kCFProxyTypeNone);
    K(kCFProxyTypeHTTP);
    K(kCFProxyTypeHTTPS);
    K(kCFProxyTypeSOCKS);
    K(kCFProxyTypeAutoConfigurationURL);
    K(kCFProxyTypeAutoConfigurationJavaScript);
#undef K
    // This is the first call through the table, made only when every symbol was found. The string
    // is held for the life of the process, together with the table.
    if (ok) a->mode = a->CFStringCreateWithCString(nullptr, "ruvo.netproxy", kUTF8);
    if (!ok || !a->mode) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

// Gives an empty string for null, for an object that is not a string and for a failed conversion.
// The buffer has the worst-case UTF-8 size plus one byte for the terminator, and is then cut at
// the first NUL.
std::string text(const cfAPI& cf, Ref s) {
  if (!s || cf.CFGetTypeID(s) != cf.CFStringGetTypeID()) return "";
  long max = cf.CFStringGetMaximumSizeForEncoding(cf.CFStringGetLength(s), kUTF8) + 1;
  std::string buf(size_t(max), '\0');
  if (!cf.CFStringGetCString(s, buf.data(), max, kUTF8)) return "";
  buf.resize(buf.find('\0'));
  return buf;
}

std::string server(const cfAPI& cf, Ref dict, const char* scheme) {
  std::string host = text(cf, cf.CFDictionaryGetValue(dict, cf.kCFProxyHostNameKey));
  if (host.empty()) return "";
  // A colon in the host marks an IPv6 address, which needs brackets so that its last group is not
  // read as the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string out = std::string(scheme) + "://" + host;
  Ref port = cf.CFDictionaryGetValue(dict, cf.kCFProxyPortNumberKey);
  int32_t p = 0;
  // A port that is absent, not a number, or not positive is left out of the URL.
  if (port && cf.CFGetTypeID(port) == cf.CFNumberGetTypeID() && cf.CFNumberGetValue(port, kSInt32, &p) && p > 0)
    out += ":" + std::to_string(p);
  return out;
}

// The done flag tells an answer with no proxies from no answer yet; runPAC stops waiting only for
// the first.
struct pacResult {
  bool done = false;
  std::vector<std::string> proxies;
};

std::mutex pacMu;
// Allocated on the heap and never destroyed, so a callback that arrives during process exit still
// finds a valid map.
std::map<uintptr_t, pacResult>& pending() {
  static auto* m = new std::map<uintptr_t, pacResult>;
  return *m;
}
// Incremented before use, so the first key is 1 and the callback's client value starts out
// non-null.
uintptr_t pacCounter = 0;  // guarded by pacMu

// Declared early because the calls form a cycle: proxies starts runPAC, whose callback pacDone
// calls proxies on the answer.
std::vector<std::string> proxies(const cfAPI& cf, Ref list, Ref target);

// Called by CFNetwork from the run loop that runPAC is driving. The table cannot be null here,
// since the callback was handed out through it.
void pacDone(void* client, Ref list, Ref error) {
  const cfAPI& cf = *loadCF();
  std::vector<std::string> texts;
  // The null target makes proxies ignore PAC entries inside a PAC answer, so evaluation cannot
  // nest. The conversion happens before pacMu is taken.
  if (!error && list) texts = proxies(cf, list, nullptr);
  {
    std::lock_guard lk(pacMu);
    // The client value is a key, not a pointer. If runPAC has given up and erased the entry, the
    // search fails and the late answer is dropped without touching freed memory.
    auto it = pending().find(reinterpret_cast<uintptr_t>(client));
    if (it != pending().end()) {
      it->second.done = true;
      it->second.proxies = std::move(texts);
    }
  }
  // Makes CFRunLoopRunInMode return early, so runPAC sees done now and does not wait for its
  // deadline.
  cf.CFRunLoopStop(cf.CFRunLoopGetCurrent());
}

// Turns an asynchronous PAC evaluation into a blocking call: register a key, start the evaluation,
// run this thread's loop in the private mode until pacDone fills the entry or time runs out, then
// take the result. An empty result covers a missing script, a failed start and a timeout.
std::vector<std::string> runPAC(const cfAPI& cf, Ref pac, Ref target, bool script) {
  if (!pac) return {};
  uintptr_t key;
  {
    std::lock_guard lk(pacMu);
    key = ++pacCounter;
    pending()[key];
  }
  // Every return after registration goes through this, or the entry would stay in the map. It
  // yields the proxies only if the callback has marked them done.
  auto unregister = [&] {
    std::lock_guard lk(pacMu);
    auto it = pending().find(key);
    std::vector<std::string> out;
    if (it != pending().end()) {
      if (it->second.done) out = std::move(it->second.proxies);
      pending().erase(it);
    }
    return out;
  };
  StreamClientContext client;
  client.info = reinterpret_cast<void*>(key);
  Ref source = script ? cf.CFNetworkExecuteProxyAutoConfigurationScript(pac, target, pacDone, &client)
                      : cf.CFNetworkExecuteProxyAutoConfigurationURL(pac, target, pacDone, &client);
  if (!source) {
    unregister();
    return {};
  }
  Ref loop = cf.CFRunLoopGetCurrent();
  cf.CFRunLoopAddSource(loop, source, cf.mode);
  // One deadline holds for all passes of the loop. If the first run returns after 2 seconds
  // without an answer, the next may wait about 3. The steady clock keeps this unaffected by
  // changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      // The lock must be released before the loop runs, because pacDone takes the same mutex on
      // this very thread.
      std::lock_guard lk(pacMu);
      if (pending()[key].done) break;
    }
    double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Finished means the mode has no sources left, so another run would return at once and the
    // loop would spin. An answer delivered in that last pass is still picked up by unregister.
    if (cf.CFRunLoopRunInMode(cf.mode, left, false) == kRunFinished) break;
  }
  // Invalidating first stops the source from firing again; only then is it detached and the
  // reference owned here released.
  cf.CFRunLoopSourceInvalidate(source);
  cf.CFRunLoopRemoveSource(loop, source, cf.mode);
  cf.CFRelease(source);
  return unregister();
}

// Keeps the system's order of preference, with PAC answers put in at the place of their entry: a
// PAC entry answering a and b, followed by c, gives a, b, c. Entries of an unknown type or shape
// are skipped.
std::vector<std::string> proxies(const cfAPI& cf, Ref list, Ref target) {
  std::vector<std::string> out;
  long n = cf.CFArrayGetCount(list);
  for (long i = 0; i < n; i++) {
    Ref d = cf.CFArrayGetValueAtIndex(list, i);
    if (!d || cf.CFGetTypeID(d) != cf.CFDictionaryGetTypeID()) continue;
    Ref type = cf.CFDictionaryGetValue(d, cf.kCFProxyTypeKey);
    if (!type) continue;
    if (cf.CFEqual(type, cf.kCFProxyTypeNone)) {
      out.push_back("direct://");
    } else if (cf.CFEqual(type, cf.kCFProxyTypeHTTP) || cf.CFEqual(type, cf.kCFProxyTypeHTTPS)) {
      // The HTTPS type names the traffic the proxy is for. The proxy itself is still reached over
      // plain HTTP, so both types get the http scheme.
      out.push_back(server(cf, d, "http"));
    } else if (cf.CFEqual(type, cf.kCFProxyTypeSOCKS)) {
      out.push_back(server(cf, d, "socks5"));
    } else if (target && cf.CFEqual(type, cf.kCFProxyTypeAutoConfigurationURL)) {
      for (auto& p : runPAC(cf, cf.CFDictionaryGetValue(d, cf.kCFProxyAutoConfigurationURLKey), target, false))
        out.push_back(std::move(p));
    } else if (target && cf.CFEqual(type, cf.kCFProxyTypeAutoConfigurationJavaScript)) {
      for (auto& p : runPAC(cf, cf.CFDictionaryGetValue(d, cf.kCFProxyAutoConfigurationJavaScriptKey), target, true))
        out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SystemProxies(const std::string& url) {
  const cfAPI* api = loadCF();
  if (!api) return {};
  const cfAPI& cf = *api;
  // Collects objects the frameworks autorelease, since the calling thread may have no pool of its
  // own.
  void* pool = cf.objc_autoreleasePoolPush();
  std::vector<std::string> out;
  // Each step runs only if the one before gave an object, so a failure falls through to the
  // release loop with an empty result.
  Ref str = cf.CFStringCreateWithCString(nullptr, url.c_str(), kUTF8);
  Ref u = str ? cf.CFURLCreateWithString(nullptr, str, nullptr) : nullptr;
  if (str) cf.CFRelease(str);
  Ref settings = u ? cf.CFNetworkCopySystemProxySettings() : nullptr;
  Ref list = settings ? cf.CFNetworkCopyProxiesForURL(u, settings) : nullptr;
  if (list) out = proxies(cf, list, u);
  // These come from Create and Copy functions and are owned here. They are released only now
  // because proxies borrows from list and uses u as the PAC target.
  for (Ref r : {list, settings, u})
    if (r) cf.CFRelease(r);
  cf.objc_autoreleasePoolPop(pool);
  return out;
}

}  // namespace ruvo::netproxy
