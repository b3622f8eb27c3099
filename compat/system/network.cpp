// The Network framework's path monitor over GIO's network monitor (on a
// desktop, NetworkManager's view): the monitor lives on a thread of its
// own with its own main context, so reading the state never waits for the
// application's main loop. Each change, and the state at start, goes to
// the update handler on the monitor's dispatch queue.
#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"
#include "compat/system/fsevents.h"
#include "compat/system/power.h"

struct compat_nw_path {
  int status = 2;
  bool expensive = false;
};

struct compat_nw_path_monitor {
  void* handler = nullptr;  // a copied block
  dispatch_queue_t queue = nullptr;
  bool started = false;
};

namespace compat::system {
namespace {

constexpr const char* kNetworkPath = "/System/Library/Frameworks/Network.framework/Network";

struct Update {
  compat_nw_path_monitor* monitor;
  compat_nw_path path;
};

void deliver(void* ctx) {
  auto* u = static_cast<Update*>(ctx);
  if (void* h = u->monitor->handler) {
    auto* b = static_cast<Block_layout*>(h);
    void* pool = objc_autoreleasePoolPush();
    reinterpret_cast<void (*)(void*, nw_path_t)>(b->invoke)(h, &u->path);
    objc_autoreleasePoolPop(pool);
  }
  delete u;
}

void report(GNetworkMonitor* m, compat_nw_path_monitor* monitor) {
  auto* u = new Update{monitor, {}};
  // Usable beyond the local network: NetworkManager's connectivity check
  // can take the network away while the routes stay.
  bool online = g_network_monitor_get_network_available(m) &&
                g_network_monitor_get_connectivity(m) != G_NETWORK_CONNECTIVITY_LOCAL;
  u->path.status = online ? 1 : 2;
  u->path.expensive = g_network_monitor_get_network_metered(m);
  if (monitor->queue)
    dispatch_async_f(monitor->queue, u, deliver);
  else
    deliver(u);
}

void changed(GNetworkMonitor* m, gboolean, gpointer monitor) {
  report(m, static_cast<compat_nw_path_monitor*>(monitor));
}
void propertyChanged(GObject* m, GParamSpec*, gpointer monitor) {
  report(G_NETWORK_MONITOR(m), static_cast<compat_nw_path_monitor*>(monitor));
}

void run(compat_nw_path_monitor* monitor) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GNetworkMonitor* m = g_network_monitor_get_default();
  g_signal_connect(m, "network-changed", G_CALLBACK(changed), monitor);
  g_signal_connect(m, "notify::network-available", G_CALLBACK(propertyChanged), monitor);
  g_signal_connect(m, "notify::network-metered", G_CALLBACK(propertyChanged), monitor);
  g_signal_connect(m, "notify::connectivity", G_CALLBACK(propertyChanged), monitor);
  report(m, monitor);
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  g_main_loop_run(loop);
}

}  // namespace

void InstallPathMonitor() {
  static std::once_flag once;
  std::call_once(once, [] {
#define SYM(name) objc::RegisterSymbol(kNetworkPath, #name, reinterpret_cast<void*>(&name))
    SYM(nw_path_monitor_create);
    SYM(nw_path_monitor_set_update_handler);
    SYM(nw_path_monitor_set_queue);
    SYM(nw_path_monitor_start);
    SYM(nw_path_get_status);
    SYM(nw_path_is_expensive);
    SYM(nw_path_is_constrained);
#undef SYM
  });
}

}  // namespace compat::system

extern "C" {

nw_path_monitor_t nw_path_monitor_create(void) { return new compat_nw_path_monitor; }

void nw_path_monitor_set_update_handler(nw_path_monitor_t monitor, void* handler) {
  if (monitor->handler) _Block_release(monitor->handler);
  monitor->handler = handler ? _Block_copy(handler) : nullptr;
}

void nw_path_monitor_set_queue(nw_path_monitor_t monitor, dispatch_queue_t queue) { monitor->queue = queue; }

// The monitor runs until the process ends: its loop blocks on its main
// context for the process's life, so it has a thread of its own.
void nw_path_monitor_start(nw_path_monitor_t monitor) {
  if (monitor->started) return;
  monitor->started = true;
  base::KeepUntilExit(std::thread(compat::system::run, monitor));
}

int nw_path_get_status(nw_path_t path) { return path->status; }
bool nw_path_is_expensive(nw_path_t path) { return path->expensive; }
bool nw_path_is_constrained(nw_path_t) { return false; }

}  // extern "C"
