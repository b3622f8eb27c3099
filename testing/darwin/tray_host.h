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

#include "testing/darwin/bus_service.h"
#include "testing/display/display.h"

namespace testkit::darwin {

// The StatusNotifierWatcher, from a thread of its own: records who
// registers which item.
class Watcher {
 public:
  // "sender path" of each registration.
  std::vector<std::string> Registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> registrations_;
  BusService service_{
      "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
      "<arg type='s' direction='in'/></method></interface></node>",
      "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      [this](const char* sender, const char*, GVariant* params, GDBusMethodInvocation* inv) {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        {
          std::lock_guard lock(mu_);
          registrations_.push_back(std::string(sender) + " " + service);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
      }};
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
