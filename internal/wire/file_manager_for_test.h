// org.freedesktop.FileManager1 played on the test's session bus.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nadro::wire {

// Puts a file manager on the session bus that takes ShowItems calls and keeps their arguments for
// a test to check. The constructor starts a thread that connects, registers the object and asks
// for the name, then runs a GLib main loop that dispatches the bus callbacks. The test thread
// waits in Ready and WaitCalls and reads a copy through Calls, with one mutex guarding the flags
// and the list. The destructor quits the loop and joins the thread before it frees the loop and
// its context.
inline constexpr const char* kFileManagerXML = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.FileManager1 on the session bus, on a thread of its own,
// recording the items it was asked to show.
class RecordingFileManager {
 public:
  RecordingFileManager() {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, false);
    thread_ = std::thread([this] {
      // GDBus delivers callbacks to the context that is the thread's default when the object is
      // registered, so this must come before start(). Otherwise they would go to the global
      // default context, which loop_ does not run.
      g_main_context_push_thread_default(ctx_);
      start();
      g_main_loop_run(loop_);
      // An id of 0 or a null bus_ means start() gave up before that step, so there is nothing to
      // undo.
      if (owner_) g_bus_unown_name(owner_);
      if (bus_) {
        if (reg_) g_dbus_connection_unregister_object(bus_, reg_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
      }
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~RecordingFileManager() {
    g_main_context_invoke(ctx_, [](void* l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return false;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  // Waits until the name is ours on the bus (or failed to be).
  bool Ready() {
    std::unique_lock l(mu_);
    // A failure ends the wait early, and the second test of owned_ turns it into false.
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return owned_ || failed_; }) && owned_;
  }
  // Waits until n calls have arrived.
  bool WaitCalls(size_t n) {
    std::unique_lock l(mu_);
    // calls_ only grows, so n counts from construction: a second call is awaited with 2, not 1.
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
  }
  std::vector<std::pair<std::vector<std::string>, std::string>> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }

 private:
  void start() {
    GError* err = nullptr;
    char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (addr)
      bus_ = g_dbus_connection_new_for_address_sync(
          addr, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    g_free(addr);
    // Covers both a missing address and a failed connection, since bus_ stays null in either case.
    if (!bus_) return fail(err);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXML, &err);
    if (!node) return fail(err);
    static const GDBusInterfaceVTable vtable = {&RecordingFileManager::call, nullptr, nullptr, {}};
    reg_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                             this, nullptr, &err);
    // The registration holds its own reference to the interface info, so the node can be released
    // here.
    g_dbus_node_info_unref(node);
    if (!reg_) return fail(err);
    // The name is asked for last, so a caller that sees it finds the object already registered.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, void* self) { static_cast<RecordingFileManager*>(self)->owned(true); },
        [](GDBusConnection*, const char*, void* self) { static_cast<RecordingFileManager*>(self)->owned(false); },
        this, nullptr);
  }
  void fail(GError* err) {
    ADD_FAILURE() << (err ? err->message : "no bus");
    if (err) g_error_free(err);
    owned(false);
  }
  void owned(bool ok) {
    std::lock_guard l(mu_);
    (ok ? owned_ : failed_) = true;
    cv_.notify_all();
  }
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                   GDBusMethodInvocation* inv, void* self) {
    auto* fm = static_cast<RecordingFileManager*>(self);
    if (std::string(method) == "ShowItems") {
      GVariantIter* it = nullptr;
      const char* startup = nullptr;
      // The iterator is ours to free, but &s borrows from params, so the strings are copied into
      // std::string before the call returns.
      g_variant_get(params, "(as&s)", &it, &startup);
      std::vector<std::string> uris;
      const char* u = nullptr;
      while (g_variant_iter_next(it, "&s", &u)) uris.push_back(u);
      g_variant_iter_free(it);
      std::lock_guard l(fm->mu_);
      fm->calls_.emplace_back(uris, startup);
      fm->cv_.notify_all();
    }
    // The reply goes out after the call is recorded, so a sender that has its answer can count on
    // finding the call in calls_.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned reg_ = 0, owner_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false, failed_ = false;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

}  // namespace nadro::wire
