/*
 * Makes the token, reads members of script objects with strict type checks and takes a view down
 * in a fixed order.
 */
#include "internal/webview/script_value.h"

#include <webkit2/webkit2.h>

#include "base/os/random.h"

namespace nadro::webview {

std::string NewToken() {
  std::string out;
  static const char hex[] = "0123456789abcdef";
  auto bytes = base::os::RandomBytes(16);
  if (!bytes.ok()) return out;
  for (unsigned char b : *bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string StringProp(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  // The property getter hands over a reference of its own, so it is dropped whether or not the
  // type matched.
  if (v) g_object_unref(v);
  return out;
}

bool BoolProp(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  // The type test comes first because the conversion follows JavaScript truthiness; the number 1
  // or the string "true" reads as false here.
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

void ReleaseView(WebKitWebView* view, WebKitUserContentManager* content, void* data, const char* handler,
                 const char* world) {
  // Handlers go first, so that removing and destroying the widget can't call back into data. The
  // two references go last, since the steps between still use both pointers.
  g_signal_handlers_disconnect_by_data(view, data);
  g_signal_handlers_disconnect_by_data(content, data);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, handler, world);
  GtkWidget* w = GTK_WIDGET(view);
  if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
  gtk_widget_destroy(w);
  g_object_unref(view);
  g_object_unref(content);
}

}  // namespace nadro::webview
