// The WebKit layer's start: class definitions and the exported constants
// the back end looks up by name.
#include "compat/webkit/webkit.h"

#include <mutex>

#include "compat/appkit/appkit.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/webkit/internal.h"

namespace compat::webkit {
namespace {

// An exported NSString constant: a variable holding the string.
void exportString(const char* path, const char* name, const char* value) {
  auto* slot = new id(foundation::NewString(value));
  objc::RegisterSymbol(path, name, slot);
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    appkit::Install();
    defineWebViews();
    defineSchemes();
    defineStores();
    defineAuth();
    objc_registerProtocol(objc_allocateProtocol("WKURLSchemeHandler"));
    for (const char* t :
         {"WKWebsiteDataTypeCookies", "WKWebsiteDataTypeLocalStorage", "WKWebsiteDataTypeSessionStorage",
          "WKWebsiteDataTypeIndexedDBDatabases", "WKWebsiteDataTypeDiskCache", "WKWebsiteDataTypeMemoryCache",
          "WKWebsiteDataTypeOfflineWebApplicationCache", "WKWebsiteDataTypeFetchCache",
          "WKWebsiteDataTypeServiceWorkerRegistrations", "WKWebsiteDataTypeHSTSCache"})
      exportString(kWebKitPath, t, t);
    exportString(foundation::kFoundationPath, "NSHTTPCookieName", "NSHTTPCookieName");
    exportString(foundation::kFoundationPath, "NSHTTPCookieValue", "NSHTTPCookieValue");
  });
}

}  // namespace compat::webkit
