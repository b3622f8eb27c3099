// CFNetwork's proxy functions over GIO's proxy resolver, which reads the
// desktop's settings (GNOME's, or the environment elsewhere) and evaluates
// PAC files itself. So the proxy list for a URL is always final: it never
// names automatic configuration, and the PAC execute functions, which
// nothing here needs, report failure by giving no run-loop source.
#pragma once

#include "compat/system/runloop.h"

extern "C" {

typedef const struct __CFURL* CFURLRef;
typedef const struct __CFError* CFErrorRef;

typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFStreamClientContext;

typedef void (*CFProxyAutoConfigurationResultCallback)(void* client, CFArrayRef proxyList, CFErrorRef error);

extern const CFStringRef kCFProxyTypeKey;
extern const CFStringRef kCFProxyHostNameKey;
extern const CFStringRef kCFProxyPortNumberKey;
extern const CFStringRef kCFProxyAutoConfigurationURLKey;
extern const CFStringRef kCFProxyAutoConfigurationJavaScriptKey;
extern const CFStringRef kCFProxyTypeNone;
extern const CFStringRef kCFProxyTypeHTTP;
extern const CFStringRef kCFProxyTypeHTTPS;
extern const CFStringRef kCFProxyTypeSOCKS;
extern const CFStringRef kCFProxyTypeAutoConfigurationURL;
extern const CFStringRef kCFProxyTypeAutoConfigurationJavaScript;

// A new URL from its text (null when the text is no URL); the CoreFoundation
// face of NSURL.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef base);

// The system settings: a dictionary with no entries, since the resolver
// keeps them. A new reference.
CFDictionaryRef CFNetworkCopySystemProxySettings(void);
// The proxies for url, in order, as dictionaries with a type (and host and
// port); a direct entry when the resolver gives nothing. A new reference.
CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef url, CFDictionaryRef settings);
// Null: PAC evaluation is the resolver's.
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef pacURL, CFURLRef targetURL,
                                                            CFProxyAutoConfigurationResultCallback cb,
                                                            CFStreamClientContext* client);
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(CFStringRef script, CFURLRef targetURL,
                                                               CFProxyAutoConfigurationResultCallback cb,
                                                               CFStreamClientContext* client);

}  // extern "C"

namespace compat::system {

inline constexpr const char* kCFNetworkPath = "/System/Library/Frameworks/CFNetwork.framework/CFNetwork";

// One proxy text of GIO's resolver ("direct://", "http://host:port",
// "socks://host:port", ...) as a CFNetwork proxy dictionary; null for a
// scheme CFNetwork has no type for. A new reference.
CFDictionaryRef ProxyDictionary(const std::string& text);

}  // namespace compat::system
