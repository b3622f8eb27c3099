// The desktop's side of status items for tests: a StatusNotifierWatcher
// on the test display's session bus, and the calls a tray host makes on
// an item (Activate, ContextMenu, menu events).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/display.h"

namespace testkit::darwin {

// The StatusNotifierWatcher, from a thread of its own: records who
// registers which item.
class Watcher {
 public:
  Watcher() {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Watcher() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // "sender path" of each registration.
  std::vector<std::string> Registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        testkit::display::Shared().BusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* w = static_cast<Watcher*>(self);
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          {
            std::lock_guard lock(w->mu_);
            w->registrations_.push_back(std::string(sender) + " " + service);
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", node->interfaces[0], &vt, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  std::mutex mu_;
  std::vector<std::string> registrations_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Calls a method of an object ("bus-name path" target) as the tray host
// or launcher would, from another thread while this one runs the
// application's loop; whether it was answered without error.
inline bool HostCall(GDBusConnection* c, const std::string& target, const char* iface, const char* method,
              GVariant* args) {
  size_t space = target.find(' ');
  std::string path = target.substr(space + 1);
  std::atomic<int> answer{0};  // 1 ok, 2 error
  g_variant_ref_sink(args);
  std::thread call([&] {
    GVariant* r = g_dbus_connection_call_sync(c, target.substr(0, space).c_str(), path.c_str(), iface, method, args,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    answer = r ? 1 : 2;
    if (r) g_variant_unref(r);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  while (answer == 0 && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  call.join();
  g_variant_unref(args);
  return answer == 1;
}

// A connection of the tray host's own to the test display's session bus
// (the caller unrefs it).
inline GDBusConnection* HostBus() {
  return g_dbus_connection_new_for_address_sync(
      testkit::display::Shared().BusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace testkit::darwin
