// Loaded by WebKitGTK into each web process: every page made there tells
// its web view which process it lives in ("ruvo.pid", the process id as a
// 32-bit integer), since WebKitGTK's own interface does not say.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  WebKitUserMessage* m = webkit_user_message_new("ruvo.pid", g_variant_new_int32(static_cast<gint32>(getpid())));
  webkit_web_page_send_message_to_view(page, m, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
