// The web process of a page. WebKitGTK does not tell it, so a small web
// extension (extension/pid.cpp), loaded into every web process of our
// contexts, sends each page's process id to its view whenever a page is
// made in a process.
#include <map>

#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

constexpr const char* kPidKey = "ruvo-web-process";

gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* m, gpointer) {
  const char* name = webkit_user_message_get_name(m);
  GVariant* v = webkit_user_message_get_parameters(m);
  if (!name || std::string(name) != "ruvo.pid" || !v || !g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return FALSE;
  g_object_set_data(G_OBJECT(view), kPidKey, GINT_TO_POINTER(g_variant_get_int32(v)));
  return TRUE;
}

// 0 until the page has said.
int webProcessIdentifier(id self, SEL) {
  auto* w = static_cast<WebKitWebView*>(WebViewWidget(self));
  return w ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kPidKey)) : 0;
}

// Ends the page's web process; WebKit then reports it terminated.
void killWebContentProcess(id self, SEL) {
  if (auto* w = static_cast<WebKitWebView*>(WebViewWidget(self))) webkit_web_view_terminate_web_process(w);
}

}  // namespace

void watchWebProcess(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), nullptr);
}

void forgetWebProcess(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kPidKey, nullptr); }

void loadProcessExtension(WebKitWebContext* context) {
  webkit_web_context_set_web_extensions_directory(context, RUVO_WEBKIT_EXTENSIONS);
}

void defineProcesses() {
  Class view = objc_getClass("WKWebView");
  method(view, "_webProcessIdentifier", webProcessIdentifier, "i16@0:8");
  method(view, "_killWebContentProcess", killWebContentProcess, "v16@0:8");
}

}  // namespace compat::webkit
