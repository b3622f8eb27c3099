/*
 * Keeps the system or the application active, reports battery, idle time and network state, and
 * subscribes to sleep and lock notifications. System functions are looked up at run time, once per
 * process, on first use. Network state is shared by the whole process: a path monitor writes it on
 * its own queue under a mutex, Status reads it, and changes are posted to the running back end
 * once network::Watch has been called.
 */
#include "ruvo/internal/darwin/power.h"

#include <dlfcn.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"

namespace ruvo::darwin {
namespace {

constexpr int kOpenMode = RTLD_NOW | RTLD_GLOBAL;

// ---- IOKit and CoreGraphics, bound once ----

struct powerAPI {
  // The two power-source pointers stay null if IOKit cannot be opened, so callers must test
  // copyInfo first.
  const void* (*copyInfo)() = nullptr;
  const void* (*providingType)(const void*) = nullptr;
  double (*secondsSinceLastEvent)(int32_t, uint32_t) = nullptr;
};

const powerAPI& powerFunctions() {
  static const powerAPI api = [] {
    load();
    powerAPI a;
    if (void* iokit = loaderOpen("/System/Library/Frameworks/IOKit.framework/IOKit", kOpenMode)) {
      a.copyInfo = reinterpret_cast<const void* (*)()>(mustDlsym(iokit, "IOPSCopyPowerSourcesInfo"));
      a.providingType =
          reinterpret_cast<const void* (*)(const void*)>(mustDlsym(iokit, "IOPSGetProvidingPowerSourceType"));
    }
    a.secondsSinceLastEvent = reinterpret_cast<double (*)(int32_t, uint32_t)>(
        mustDlsym(coreGraphicsLib, "CGEventSourceSecondsSinceLastEventType"));
    return a;
  }();
  return api;
}

platform::ReleaseFunc beginActivity(uint64_t options, const std::string& reason) {
  // The cell holds the retained activity until the first release; a second
  // release finds it empty and does nothing.
  auto cell = std::make_shared<std::pair<std::mutex, id>>();
  withPool([&] {
    id info = sendID(reinterpret_cast<id>(objcClass("NSProcessInfo")), "processInfo");
    id activity = sendID(info, "beginActivityWithOptions:reason:", options, nsString(reason));
    // The activity comes back autoreleased, so it needs its own reference to outlive this pool.
    cell->second = activity ? retain(activity) : nullptr;
  });
  return [cell] {
    id activity;
    {
      // The lock covers only taking the activity out of the cell. Of two threads releasing at
      // once, one gets it and the other gets null, and no system call runs under the lock.
      std::lock_guard lock(cell->first);
      activity = cell->second;
      cell->second = nullptr;
    }
    if (!activity) return;
    send(sendID(reinterpret_cast<id>(objcClass("NSProcessInfo")), "processInfo"), "endActivity:", activity);
    release(activity);
  };
}

// ---- network state, one per process ----

struct networkState {
  // Guards every field below; the monitor's queue and callers on other threads both use them.
  std::mutex mu;
  std::condition_variable readyCV;
  bool ready = false;
  bool updated = false;  // the first update came
  platform::NetworkStatus status;
  bool watching = false;
};

networkState& net() {
  static networkState s;
  return s;
}

// Wakes callers waiting in Status, either because the first update came or because no monitor
// could be made.
void raiseReady() {
  std::lock_guard lock(net().mu);
  net().ready = true;
  net().readyCV.notify_all();
}

void startMonitor() {
  static std::once_flag once;
  std::call_once(once, [] {
    load();
    void* lib = mustDlopen("/System/Library/Frameworks/Network.framework/Network");
    auto create = reinterpret_cast<void* (*)()>(mustDlsym(lib, "nw_path_monitor_create"));
    auto setHandler = reinterpret_cast<void (*)(void*, Block)>(mustDlsym(lib, "nw_path_monitor_set_update_handler"));
    auto setQueue = reinterpret_cast<void (*)(void*, void*)>(mustDlsym(lib, "nw_path_monitor_set_queue"));
    auto start = reinterpret_cast<void (*)(void*)>(mustDlsym(lib, "nw_path_monitor_start"));
    // Static because the handler runs long after this function has returned and uses these
    // pointers without capturing them.
    static auto status = reinterpret_cast<int (*)(void*)>(mustDlsym(lib, "nw_path_get_status"));
    static auto expensive = reinterpret_cast<bool (*)(void*)>(mustDlsym(lib, "nw_path_is_expensive"));
    static auto constrained = reinterpret_cast<bool (*)(void*)>(mustDlsym(lib, "nw_path_is_constrained"));
    auto queueCreate = reinterpret_cast<void* (*)(const char*, void*)>(mustDlsym(nullptr, "dispatch_queue_create"));
    void* monitor = create();
    if (!monitor) {
      // Without this, every Status call would wait out its full timeout; now it returns the
      // default status at once.
      raiseReady();
      return;
    }
    Block handler = newBlock<void, void*>([](Block, void* path) {
      platform::NetworkStatus s;
      // 1 is nw_path_status_satisfied; the other states count as offline.
      s.Online = status(path) == 1;
      s.Metered = expensive(path) || constrained(path);
      bool first;
      {
        std::lock_guard lock(net().mu);
        net().status = s;
        first = !net().updated;
        net().updated = true;
      }
      // The first update describes the starting state, not a change, so it only releases the
      // waiters and is not sent to NetworkChanged.
      if (first) {
        raiseReady();
        return;
      }
      // The monitor's queue runs on a pool thread.
      postToCurrent([s] {
        // Watching and the back end are looked up when the task runs, since either may have
        // changed since the update came.
        bool watching;
        {
          std::lock_guard lock(net().mu);
          watching = net().watching;
        }
        Backend* b = currentBackend();
        if (watching && b && b->h) b->h->NetworkChanged(s);
      });
    });
    setHandler(monitor, handler);
    blockRelease(handler);
    // The handler and queue must be in place before start, or the first update would have nowhere
    // to go.
    setQueue(monitor, queueCreate("ruvo.network", nullptr));
    start(monitor);
  });
}

}  // namespace

void power::Watch() {
  withPool([&] {
    id ws = sendID(reinterpret_cast<id>(objcClass("NSWorkspace")), "sharedWorkspace");
    id center = sendID(ws, "notificationCenter");
    // All four notifications reach the delegate through one selector, so the receiver tells them
    // apart by name. The screen-lock pair below comes from the distributed center, because another
    // process posts it.
    for (const char* n : {"NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification"})
      send(center, "addObserver:selector:name:object:", b->delegate, sel("ruvoPowerNotification:"), nsString(n),
           nullptr);
    id distributed = sendID(reinterpret_cast<id>(objcClass("NSDistributedNotificationCenter")), "defaultCenter");
    for (const char* n : {"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"})
      send(distributed, "addObserver:selector:name:object:", b->delegate, sel("ruvoPowerNotification:"), nsString(n),
           nullptr);
  });
}

platform::ReleaseFunc power::KeepAwake(bool display, const std::string& reason) {
  return beginActivity(display ? kActivityKeepAwakeDisplay : kActivityKeepAwake, reason);
}

platform::ReleaseFunc power::KeepRunning(const std::string& reason) {
  return beginActivity(kActivityKeepRunning, reason);
}

bool power::OnBattery() {
  const powerAPI& api = powerFunctions();
  if (!api.copyInfo) return false;
  const void* info = api.copyInfo();
  if (!info) return false;
  bool battery = false;
  // The returned string belongs to info, so it is compared before CFRelease.
  withPool([&] { battery = stringFromNS(static_cast<id>(const_cast<void*>(api.providingType(info)))) == "Battery Power"; });
  CFRelease(info);
  return battery;
}

platform::Duration power::IdleTime() {
  double seconds = powerFunctions().secondsSinceLastEvent(0, 0xFFFFFFFF);
  double ns = seconds * 1e9;
  // Written as a negation so that NaN gives zero too, as negative values do.
  if (!(ns > 0)) return platform::Duration{0};
  // An int64 ends near 9.22e18, and converting a larger double is undefined, so such values are
  // capped. An idle time of 2.5 seconds passes through as 2500000000 ns.
  if (ns >= 9.2e18) return platform::Duration::max();
  return platform::Duration{static_cast<int64_t>(ns)};
}

platform::NetworkStatus network::Status() {
  startMonitor();
  std::unique_lock lock(net().mu);
  // Waits at most one second for the first update. On timeout the default status is returned, and
  // a later call sees the real one.
  net().readyCV.wait_for(lock, std::chrono::seconds(1), [] { return net().ready; });
  return net().status;
}

void network::Watch() {
  {
    std::lock_guard lock(net().mu);
    // Set before the monitor starts, so that no change posted afterwards finds it false. The lock
    // is released first because startMonitor may take it in raiseReady.
    net().watching = true;
  }
  startMonitor();
}

}  // namespace ruvo::darwin
