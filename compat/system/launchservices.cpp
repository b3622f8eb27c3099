// Launch Services' URL-scheme handlers over the desktop's default
// applications (GIO's x-scheme-handler/ types in mimeapps.list): a
// bundle identifier is a desktop-file id without ".desktop", found only in
// the XDG application folders. Identifiers with "/" or NUL and schemes
// outside RFC 3986 are refused before anything is written.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/system/launchservices.h"

namespace compat::system {
namespace {

constexpr const char* kCoreServicesPath = "/System/Library/Frameworks/CoreServices.framework/CoreServices";

// Null and any CF object that is not a string both give nullopt, so the callers test one result
// for either case.
std::optional<std::string> text(CFStringRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID()) return std::nullopt;
  return foundation::StringText(reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(s))));
}

}  // namespace

bool ValidScheme(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A digit or sign is accepted only after the first character: "h2" passes, "2h" fails at i ==
    // 0. The plain ASCII ranges keep the answer independent of the locale.
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

void InstallLaunchServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    objc::RegisterSymbol(kCoreServicesPath, "LSSetDefaultHandlerForURLScheme",
                         reinterpret_cast<void*>(&LSSetDefaultHandlerForURLScheme));
    objc::RegisterSymbol(kCoreServicesPath, "LSCopyDefaultHandlerForURLScheme",
                         reinterpret_cast<void*>(&LSCopyDefaultHandlerForURLScheme));
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

OSStatus LSSetDefaultHandlerForURLScheme(CFStringRef schemeRef, CFStringRef bundleRef) {
  std::optional<std::string> scheme = text(schemeRef), bundle = text(bundleRef);
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the string
  // would end after "/". A NUL let through would cut the file name short at c_str() below.
  if (!scheme || !bundle || !ValidScheme(*scheme) || bundle->empty() ||
      bundle->find_first_of(std::string("/\0", 2)) != std::string::npos)
    return kLSParamErr;
  // Both functions lower the scheme, so "HTTP" and "http" name the same handler type.
  for (char& c : *scheme) c = g_ascii_tolower(c);
  GDesktopAppInfo* app = g_desktop_app_info_new((*bundle + ".desktop").c_str());
  if (!app) return kLSApplicationNotFoundErr;
  std::string type = "x-scheme-handler/" + *scheme;
  // No GError is requested, so every failure to store the default comes back as kLSUnknownErr.
  bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(app), type.c_str(), nullptr);
  g_object_unref(app);
  return ok ? 0 : kLSUnknownErr;
}

CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef schemeRef) {
  std::optional<std::string> scheme = text(schemeRef);
  if (!scheme || !ValidScheme(*scheme)) return nullptr;
  for (char& c : *scheme) c = g_ascii_tolower(c);
  GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme->c_str());
  if (!app) return nullptr;
  // The id string belongs to app, so it is copied before the unref; an app without an id becomes
  // the empty string.
  std::string id = g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
  g_object_unref(app);
  // "mail.desktop" has 12 characters and is cut to 4, "mail". An id without the suffix is returned
  // unchanged.
  if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
  if (id.empty()) return nullptr;
  return reinterpret_cast<CFStringRef>(compat::foundation::NewString(id));
}

}  // extern "C"
