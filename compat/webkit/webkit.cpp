// The WebKit layer's start: class definitions and the exported constants
// the back end looks up by name.
#include "compat/webkit/webkit.h"

#include <mutex>

#include <gtk/gtk.h>

#include "compat/appkit/access.h"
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

// What the web layer asks of Foundation's collections and dates beyond
// what that layer offers: a dictionary's keys and mutable copy, dates from
// Unix seconds.
id dictKeys(id self, SEL) {
  auto& d = foundation::as<foundation::DictImpl>(self, "NSDictionary");
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0UL);
  for (const void* k : d.keys) send<void>(arr, sel("addObject:"), k);
  return arr;
}
id dictMutableCopy(id self, SEL) {
  auto& d = foundation::as<foundation::DictImpl>(self, "NSDictionary");
  return foundation::makeObject(foundation::classes().mutableDictionary, new foundation::DictImpl(d));
}
id dateSince1970(id, SEL, double t) {
  auto* d = new foundation::DateImpl;
  d->since1970 = t;
  return objc_autorelease(foundation::makeObject(foundation::classes().date, d));
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    appkit::Install();
    const foundation::Classes& fc = foundation::classes();
    if (!class_respondsToSelector(fc.dictionary, sel("allKeys")))
      method(fc.dictionary, "allKeys", dictKeys, "@16@0:8");
    if (!class_respondsToSelector(fc.dictionary, sel("mutableCopy")))
      method(fc.dictionary, "mutableCopy", dictMutableCopy, "@16@0:8");
    if (!class_respondsToSelector(object_getClass(reinterpret_cast<id>(fc.date)), sel("dateWithTimeIntervalSince1970:")))
      method(fc.date, "dateWithTimeIntervalSince1970:", dateSince1970, "@24@0:8d16", true);
    defineWebViews();
    defineSchemes();
    defineStreams();
    defineStores();
    defineContentRules();
    defineAuth();
    defineContextMenus();
    definePageExtras();
    defineIdentities();
    // A web view among an element's accessibility children is its page's
    // accessible, as WebKit publishes it.
    appkit::SetViewAccessibles([](id view) -> void* {
      auto* w = static_cast<GtkWidget*>(WebViewWidget(view));
      return w ? gtk_widget_get_accessible(w) : nullptr;
    });
    definePagePanels();
    definePermissions();
    defineProcesses();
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
