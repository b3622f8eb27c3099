// One D-Bus object served on the test display's session bus from a thread
// of its own, as a desktop service would: an interface given as
// introspection XML, its methods answered by a handler on that thread, and
// a well-known name taken once the object is registered.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "testing/display/display.h"

namespace testkit::darwin {

class BusService {
 public:
  // Called on the service's thread for each method call; it must answer
  // `inv` (g_dbus_method_invocation_return_*).
  using Handler = std::function<void(const char* sender, const char* method, GVariant* params,
                                     GDBusMethodInvocation* inv)>;

  BusService(std::string xml, std::string path, std::string name, Handler handler)
      : xml_(std::move(xml)), path_(std::move(path)), name_(std::move(name)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~BusService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // The service's connection, for signals it emits.
  GDBusConnection* Connection() const { return conn_; }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    conn_ = g_dbus_connection_new_for_address_sync(
        testkit::display::Shared().BusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          static_cast<BusService*>(self)->handler_(sender, method, params, inv);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, path_.c_str(), node->interfaces[0], &vt, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name_.c_str(), 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string xml_, path_, name_;
  Handler handler_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

}  // namespace testkit::darwin
