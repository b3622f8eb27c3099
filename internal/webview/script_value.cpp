#include "internal/webview/script_value.h"

#include <jsc/jsc.h>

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
  if (v) g_object_unref(v);
  return out;
}

bool BoolProp(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

}  // namespace nadro::webview
