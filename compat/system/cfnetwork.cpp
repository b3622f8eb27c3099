/*
 * Answers proxy queries in CFNetwork's terms. CFNetworkCopyProxiesForURL passes the URL's text to
 * GIO's resolver, and ProxyDictionary turns each answer into a dictionary of type, host and port.
 * The keys and types are static string objects that initConstants fills in once, which must happen
 * before any of them is used; ProxyDictionary and installNetwork both see to it. installNetwork
 * enters the functions and constants into the loader shim, so that code looking them up by name
 * finds them.
 */
#include "compat/system/cfnetwork.h"

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "base/ascii.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"

namespace compat::system {
namespace {

// Storage for the constant strings. The exported kCFProxy constants point into these objects, so
// they are filled in place and must never move.
constinit foundation::StaticObject typeKey, hostKey, portKey, pacURLKey, pacScriptKey, typeNone, typeHTTP, typeHTTPS,
    typeSOCKS, typePACURL, typePACScript;

void initConstants() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Install();
    foundation::initConstantString(typeKey, "kCFProxyTypeKey");
    foundation::initConstantString(hostKey, "kCFProxyHostNameKey");
    foundation::initConstantString(portKey, "kCFProxyPortNumberKey");
    foundation::initConstantString(pacURLKey, "kCFProxyAutoConfigurationURLKey");
    foundation::initConstantString(pacScriptKey, "kCFProxyAutoConfigurationJavaScriptKey");
    foundation::initConstantString(typeNone, "kCFProxyTypeNone");
    foundation::initConstantString(typeHTTP, "kCFProxyTypeHTTP");
    foundation::initConstantString(typeHTTPS, "kCFProxyTypeHTTPS");
    foundation::initConstantString(typeSOCKS, "kCFProxyTypeSOCKS");
    foundation::initConstantString(typePACURL, "kCFProxyTypeAutoConfigurationURL");
    foundation::initConstantString(typePACScript, "kCFProxyTypeAutoConfigurationJavaScript");
  });
}

// The type callbacks make the dictionary retain its entries, so a caller still releases the
// references it created.
CFDictionaryRef dictionary(const void** keys, const void** values, CFIndex n) {
  return CFDictionaryCreate(nullptr, keys, values, n, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

}  // namespace

CFDictionaryRef ProxyDictionary(const std::string& text) {
  initConstants();
  size_t sep = text.find("://");
  // Without a separator the whole text counts as the scheme: a bare "direct" is accepted, while a
  // bare "http" passes the type choice and is refused after it for want of a host.
  std::string scheme = base::ToLowerASCII(sep == std::string::npos ? text : text.substr(0, sep));
  CFStringRef type;
  if (scheme == "direct") {
    const void* k[] = {kCFProxyTypeKey};
    const void* v[] = {kCFProxyTypeNone};
    return dictionary(k, v, 1);
  }
  if (scheme == "http") type = kCFProxyTypeHTTP;
  else if (scheme == "https") type = kCFProxyTypeHTTPS;
  else if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h")
    type = kCFProxyTypeSOCKS;
  else return nullptr;
  if (sep == std::string::npos) return nullptr;
  // host[:port] after any user information, up to the path.
  std::string rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  // The last @ ends the user information, so an @ inside a password does not end up in the host.
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string host = rest, port;
  // An IPv6 address has colons of its own, so its brackets mark the end of the host. In
  // "[fd00::1]:8080" the bracket closes at index 8: the host is the 7 characters from index 1, and
  // the port starts at index 10.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return nullptr;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return nullptr;
  CFStringRef h = CFStringCreateWithCString(nullptr, host.c_str(), kCFStringEncodingUTF8);
  int32_t p = 0;
  // Digits only and at most five of them, so stoi cannot throw and the value fits in 32 bits. A
  // port that fails this is left out and the entry keeps its host.
  bool hasPort = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (hasPort) p = std::stoi(port);
  CFNumberRef n = hasPort ? CFNumberCreate(nullptr, kCFNumberSInt32Type, &p) : nullptr;
  const void* k[] = {kCFProxyTypeKey, kCFProxyHostNameKey, kCFProxyPortNumberKey};
  const void* v[] = {type, h, n};
  // The count leaves out the third pair when there is no port, since a null value could not be
  // retained.
  CFDictionaryRef d = dictionary(k, v, n ? 3 : 2);
  CFRelease(h);
  if (n) CFRelease(n);
  return d;
}

void installNetwork() {
  initConstants();
#define SYM(name) objc::RegisterSymbol(kCFNetworkPath, #name, reinterpret_cast<void*>(&name))
// For a constant the address of the variable is registered, not its value: a loader lookup of a
// data symbol gives a pointer the caller must read through.
#define CSYM(name) objc::RegisterSymbol(kCFNetworkPath, #name, const_cast<void*>(static_cast<const void*>(&name)))
  SYM(CFNetworkCopySystemProxySettings);
  SYM(CFNetworkCopyProxiesForURL);
  SYM(CFNetworkExecuteProxyAutoConfigurationURL);
  SYM(CFNetworkExecuteProxyAutoConfigurationScript);
  CSYM(kCFProxyTypeKey);
  CSYM(kCFProxyHostNameKey);
  CSYM(kCFProxyPortNumberKey);
  CSYM(kCFProxyAutoConfigurationURLKey);
  CSYM(kCFProxyAutoConfigurationJavaScriptKey);
  CSYM(kCFProxyTypeNone);
  CSYM(kCFProxyTypeHTTP);
  CSYM(kCFProxyTypeHTTPS);
  CSYM(kCFProxyTypeSOCKS);
  CSYM(kCFProxyTypeAutoConfigurationURL);
  CSYM(kCFProxyTypeAutoConfigurationJavaScript);
#undef SYM
#undef CSYM
  // The one function here that belongs to CoreFoundation, so it is entered there and not under the
  // CFNetwork path.
  foundation::RegisterCoreFoundationSymbol("CFURLCreateWithString", reinterpret_cast<void*>(&CFURLCreateWithString));
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

// The header's extern declarations give these const variables external linkage; without them each
// would be local to this file.
#define CONST(name, obj) const CFStringRef name = reinterpret_cast<CFStringRef>(&obj.box)
CONST(kCFProxyTypeKey, typeKey);
CONST(kCFProxyHostNameKey, hostKey);
CONST(kCFProxyPortNumberKey, portKey);
CONST(kCFProxyAutoConfigurationURLKey, pacURLKey);
CONST(kCFProxyAutoConfigurationJavaScriptKey, pacScriptKey);
CONST(kCFProxyTypeNone, typeNone);
CONST(kCFProxyTypeHTTP, typeHTTP);
CONST(kCFProxyTypeHTTPS, typeHTTPS);
CONST(kCFProxyTypeSOCKS, typeSOCKS);
CONST(kCFProxyTypeAutoConfigurationURL, typePACURL);
CONST(kCFProxyTypeAutoConfigurationJavaScript, typePACScript);
#undef CONST

// The base is ignored, so text is not resolved against it.
CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef text, CFURLRef) {
  if (!text) return nullptr;
  compat::foundation::Install();
  // Create functions leave nothing to the caller's autorelease pool, which
  // a C caller need not have.
  void* pool = objc_autoreleasePoolPush();
  id u = compat::foundation::send<id>(reinterpret_cast<id>(objc_getClass("NSURL")), sel_registerName("URLWithString:"),
                                      reinterpret_cast<id>(const_cast<__CFString*>(text)));
  // The retain must come before the pool is popped, or the URL could be freed with the pool. It is
  // also the reference the caller receives.
  if (u) objc_retain(u);
  objc_autoreleasePoolPop(pool);
  return reinterpret_cast<CFURLRef>(u);
}

CFDictionaryRef CFNetworkCopySystemProxySettings(void) { return dictionary(nullptr, nullptr, 0); }

// The settings argument is ignored. The lookup is synchronous and may hold the calling thread
// while the resolver works.
CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef url, CFDictionaryRef) {
  std::vector<const void*> out;
  if (url) {
    void* pool = objc_autoreleasePoolPush();
    id text = compat::foundation::send<id>(reinterpret_cast<id>(const_cast<__CFURL*>(url)),
                                           sel_registerName("absoluteString"));
    // Copied into a std::string while the pool still holds the Objective-C text.
    std::string u = compat::foundation::StringText(text);
    objc_autoreleasePoolPop(pool);
    GError* err = nullptr;
    GProxyResolver* r = g_proxy_resolver_get_default();
    gchar** list = r ? g_proxy_resolver_lookup(r, u.c_str(), nullptr, &err) : nullptr;
    if (err) g_error_free(err);
    // A failed lookup leaves list null and the loop does nothing. Entries ProxyDictionary cannot
    // express are skipped and the order of the rest is kept.
    for (gchar** p = list; p && *p; ++p)
      if (CFDictionaryRef d = ProxyDictionary(*p)) out.push_back(d);
    g_strfreev(list);
  }
  // Reached for a null URL, a failed lookup or a list with nothing usable, so the caller always
  // gets at least one entry.
  if (out.empty()) out.push_back(ProxyDictionary("direct://"));
  CFArrayRef a = CFArrayCreate(nullptr, out.data(), CFIndex(out.size()), &kCFTypeArrayCallBacks);
  // The array has retained the dictionaries, so the references from ProxyDictionary are given up
  // here.
  for (const void* d : out) CFRelease(d);
  return a;
}

CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef, CFURLRef, CFProxyAutoConfigurationResultCallback,
                                                            CFStreamClientContext*) {
  return nullptr;
}

CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(CFStringRef, CFURLRef,
                                                               CFProxyAutoConfigurationResultCallback,
                                                               CFStreamClientContext*) {
  return nullptr;
}

}  // extern "C"
