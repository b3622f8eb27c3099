// Power and network on a Linux desktop: logind, UPower, the screen saver,
// the X screen saver extension (power.cpp), and the Network framework's path
// monitor over GIO's network monitor (network.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/foundation/corefoundation.h"

extern "C" {

// IOKit's power sources: the snapshot and its providing source, "Battery
// Power" or "AC Power"; null without UPower.
CFTypeRef IOPSCopyPowerSourcesInfo(void);
CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef snapshot);
// CoreGraphics: seconds since the user's last input.
double CGEventSourceSecondsSinceLastEventType(int32_t state, uint32_t type);

// The Network framework's path monitor.
typedef struct compat_nw_path_monitor* nw_path_monitor_t;
typedef struct compat_nw_path* nw_path_t;
typedef struct compat_dispatch_queue* dispatch_queue_t;
nw_path_monitor_t nw_path_monitor_create(void);
void nw_path_monitor_set_update_handler(nw_path_monitor_t monitor, void* handler);  // a block taking the path
void nw_path_monitor_set_queue(nw_path_monitor_t monitor, dispatch_queue_t queue);
void nw_path_monitor_start(nw_path_monitor_t monitor);
int nw_path_get_status(nw_path_t path);  // 1 satisfied, 2 unsatisfied
bool nw_path_is_expensive(nw_path_t path);
bool nw_path_is_constrained(nw_path_t path);
}

namespace compat::system {

// An activity begun and not yet ended, as the system holds it.
struct Activity {
  uint64_t options;
  std::string reason;
  bool inhibitsSleep;      // a logind inhibitor is held
  bool inhibitsScreen;     // the screen saver is inhibited
};
std::vector<Activity> Activities();

// Defines NSProcessInfo and enters the IOKit, CoreGraphics and Network
// functions into the loader shim; called by Install.
void InstallPower();
void InstallPathMonitor();

}  // namespace compat::system
