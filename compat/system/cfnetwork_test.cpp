/*
 * Tests the proxy functions in two ways. The first test feeds fixed resolver texts to
 * ProxyDictionary and compares a compact rendering of the result. The second goes through the
 * loader shim and a real lookup, so it checks only what holds under any desktop proxy settings.
 */
#include "compat/system/cfnetwork.h"

#include <gtest/gtest.h>

#include <string>

#include "compat/objc/dl.h"

namespace {

// A null string gives "" and one that cannot be converted, or does not fit the buffer, gives "?",
// so both show up in a failed comparison instead of crashing.
std::string Text(const void* s) {
  if (!s) return "";
  char buf[256];
  return CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "?";
}

// type|host|port of a proxy dictionary ("-" for a missing port).
std::string Show(CFDictionaryRef d) {
  // Null is rendered as text too, which lets the table hold refused inputs beside accepted ones.
  if (!d) return "null";
  std::string out = Text(CFDictionaryGetValue(d, kCFProxyTypeKey));
  const void* host = CFDictionaryGetValue(d, kCFProxyHostNameKey);
  // A direct entry has no host and is shown by its type alone.
  if (!host) return out;
  out += "|" + Text(host) + "|";
  const void* port = CFDictionaryGetValue(d, kCFProxyPortNumberKey);
  int32_t p = 0;
  out += port && CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt32Type, &p) ? std::to_string(p) : "-";
  return out;
}

TEST(CFNetwork, ResolverTextsBecomeProxyDictionaries) {
  compat::system::Install();
  // Covers scheme case, a missing port, user information with a trailing slash, and bracketed IPv6
  // addresses. The last four give null or lack a port: an unknown scheme, an empty host and an
  // unclosed bracket are refused outright.
  struct {
    const char *text, *want;
  } cases[] = {
      {"direct://", "kCFProxyTypeNone"},
      {"http://proxy.example:3128", "kCFProxyTypeHTTP|proxy.example|3128"},
      {"HTTPS://proxy.example", "kCFProxyTypeHTTPS|proxy.example|-"},
      {"socks://s.example:1080", "kCFProxyTypeSOCKS|s.example|1080"},
      {"socks5://user:pw@s.example:1080/", "kCFProxyTypeSOCKS|s.example|1080"},
      {"http://[fd00::1]:8080", "kCFProxyTypeHTTP|fd00::1|8080"},
      {"http://[fd00::1]", "kCFProxyTypeHTTP|fd00::1|-"},
      {"ftp://f.example:21", "null"},
      {"http://:80", "null"},
      {"http://[fd00::1", "null"},
  };
  for (const auto& c : cases) {
    CFDictionaryRef d = compat::system::ProxyDictionary(c.text);
    EXPECT_EQ(Show(d), c.want) << c.text;
    if (d) CFRelease(d);
  }
}

TEST(CFNetwork, LoaderServesTheFunctionsAndAnswersEveryURL) {
  compat::system::Install();
  void* net = compat::objc::Open(compat::system::kCFNetworkPath, 2);
  ASSERT_NE(net, nullptr);
  // A sample of names, functions as well as constants, since the two are registered differently.
  for (const char* name : {"CFNetworkCopySystemProxySettings", "CFNetworkCopyProxiesForURL",
                           "CFNetworkExecuteProxyAutoConfigurationURL", "CFNetworkExecuteProxyAutoConfigurationScript",
                           "kCFProxyTypeKey", "kCFProxyTypeAutoConfigurationJavaScript"})
    EXPECT_NE(compat::objc::Symbol(net, name), nullptr) << name;

  CFStringRef text = CFStringCreateWithCString(nullptr, "https://far.example/", kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithString(nullptr, text, nullptr);
  ASSERT_NE(url, nullptr);
  CFStringRef bad = CFStringCreateWithCString(nullptr, "not a url", kCFStringEncodingUTF8);
  // Text that is no URL must give null and not an object, so there is nothing to release here.
  EXPECT_EQ(CFURLCreateWithString(nullptr, bad, nullptr), nullptr);
  CFDictionaryRef settings = CFNetworkCopySystemProxySettings();
  ASSERT_NE(settings, nullptr);
  // Whatever the desktop says, the answer is a non-empty list of typed
  // entries that never asks for PAC evaluation.
  CFArrayRef list = CFNetworkCopyProxiesForURL(url, settings);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(CFArrayGetCount(list), 1);
  for (CFIndex i = 0; i < CFArrayGetCount(list); i++) {
    std::string type = Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)),
                                                 kCFProxyTypeKey));
    // rfind from position 0 is a prefix test. An entry without a type reads as "" and fails it.
    EXPECT_EQ(type.rfind("kCFProxyType", 0), 0u) << type;
    EXPECT_EQ(type.find("AutoConfiguration"), std::string::npos) << type;
  }
  EXPECT_EQ(CFNetworkExecuteProxyAutoConfigurationScript(text, url, nullptr, nullptr), nullptr);
  // Each of these came from a Create or Copy function, so the test owns one reference to each.
  for (const void* r : {static_cast<const void*>(list), static_cast<const void*>(settings),
                        static_cast<const void*>(url), static_cast<const void*>(text), static_cast<const void*>(bad)})
    CFRelease(r);
}

}  // namespace
