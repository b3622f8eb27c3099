// Inside the WebKit layer: what its source files share.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "compat/foundation/object.h"
#include "compat/objc/names.h"
#include "compat/objc/runtime.h"

namespace compat::webkit {

using foundation::Impl;
using foundation::method;
using foundation::send;
using compat::cls;
using compat::sel;

bool responds(id obj, const char* selector);

// Calls a block with its arguments (after the block itself).
template <typename... A>
void callBlock(void* block, A... args) {
  auto* l = static_cast<Block_layout*>(block);
  reinterpret_cast<void (*)(void*, A...)>(l->invoke)(block, args...);
}

// Text of an NSString (empty for nil) and a new autoreleased one.
std::string text(id s);
id str(const std::string& s);
// An autoreleased NSError of a domain, code and description; the failing
// URL goes into its user info when not empty.
id nsError(const std::string& domain, long code, const std::string& description, const std::string& url = "",
           const std::string& exception = "");

// ---- data stores (store.cpp) ----

struct StoreImpl : Impl {
  WebKitWebContext* context = nullptr;  // owned
  WebKitWebsiteDataManager* manager = nullptr;  // the context's
  ~StoreImpl() override;
};
// The default data store (made on first use, kept for the process).
id defaultStore();
// The web context of a store object (the default one's for nil).
WebKitWebContext* contextOf(id store);
void defineStores();

// ---- content rule lists (content_rules.cpp) ----

struct RuleListImpl : Impl {
  WebKitUserContentFilter* filter = nullptr;  // owned
  std::string ident;
  ~RuleListImpl() override;
};
// The filter of a WKContentRuleList; null for nil.
WebKitUserContentFilter* filterOf(id list);
// $XDG_CACHE_HOME/<program>/<leaf>, where compiled filters are kept: they
// can always be made again from their rules.
std::string filterFolder(const char* leaf);
void defineContentRules();

// ---- scheme handlers (scheme.cpp) ----

// Makes the app scheme known to the context once: secure, CORS-enabled,
// answered by the scheme handler of the requesting view's configuration.
void registerScheme(WebKitWebContext* context, const std::string& scheme);
void defineSchemes();

// ---- input streams (stream.cpp) ----

// A new autoreleased NSInputStream reading the stream (a new reference).
id inputStream(GInputStream* in);
void defineStreams();

// ---- web views (webview.cpp) ----

struct ConfigImpl : Impl {
  id preferences = nullptr;  // retained
  id userContent = nullptr;  // retained
  id store = nullptr;        // retained; nil: the default store
  std::map<std::string, id> schemeHandlers;  // retained
  std::string applicationName;
  bool hasApplicationName = false;
  unsigned long mediaTypes = 1;  // audio needs a user gesture
  WebKitWebView* related = nullptr;  // the opener of a page-opened window (ref)
  ~ConfigImpl() override;
};
// The configuration's scheme handler for a scheme, nil when none.
id schemeHandlerOf(WebKitWebView* view, const std::string& scheme);
// The WKWebView of a WebKitWebView, nil when none.
id viewObject(WebKitWebView* view);
// Whether a page shows a document of a live web process (WebKitGTK has its
// main frame then): false before its first committed load, after its web
// process died until the next one, and for a view that is gone. Pages made
// elsewhere (AdoptWebView) are not followed and count as without one.
bool hasDocument(WebKitWebView* view);
void defineWebViews();

// ---- authentication (auth.cpp) ----

gboolean onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* r, gpointer);
gboolean onTLSErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags errors, gpointer);
void defineAuth();

// ---- context menus (context_menu.cpp) ----

// A new page's context menus are shown through willOpenMenu:withEvent:.
void watchContextMenus(WebKitWebView* view);
// Defines WebKit's menu-item class and the view's menu methods.
void defineContextMenus();

// ---- snapshots, printing, the inspector, muting (page.cpp) ----

void definePageExtras();

// ---- page panels (panels.cpp) ----

// A new page sends its script dialogs and file choosers to its view's UI
// delegate.
void watchPagePanels(WebKitWebView* view);
void definePagePanels();

// ---- permission requests (permissions.cpp) ----

// A new page sends its permission requests to its view's UI delegate.
void watchPermissions(WebKitWebView* view);
// WKSecurityOrigin.
void definePermissions();

// ---- web processes (process.cpp) ----

// Loads the extension that tells each view its web process into the
// context's web processes; before the context starts one.
void loadProcessExtension(WebKitWebContext* context);
// A new page learns its web process id from the extension's message.
void watchWebProcess(WebKitWebView* view);
// WKWebView's _webProcessIdentifier: the page's web process id, 0 until known.
void defineProcesses();
// The page's web process ended: its id is no longer the page's (0 until a
// new process reports).
void forgetWebProcess(WebKitWebView* view);

// ---- client identities (identity.cpp) ----

void defineIdentities();
// A new SecIdentity of a certificate with its private key (auth.cpp).
id newIdentity(GTlsCertificate* certificate);

}  // namespace compat::webkit
