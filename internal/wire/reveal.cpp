#include <gio/gio.h>

#include <string>

#include "internal/wire/rail.h"

namespace nadro::wire {

namespace {

// The text of a GError, which it frees.
std::string take(GError* e) {
  std::string s = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

}  // namespace

base::Error RevealInFileManager(const std::string& path) {
  if (path.empty() || path[0] != '/') return base::Errorf("reveal: not an absolute path: {}", path);
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) return base::Errorf("reveal: {}", take(err));
  std::string u = uri;
  g_free(uri);
  // A connection of its own: the session bus the environment names now,
  // which a test may have changed since the process first asked.
  char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!addr) return base::Errorf("reveal: no session bus: {}", take(err));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      addr, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(addr);
  if (!bus) return base::Errorf("reveal: no session bus: {}", take(err));
  const char* items[] = {u.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return base::Errorf("reveal: {}", take(err));
  g_variant_unref(reply);
  return {};
}

}  // namespace nadro::wire
