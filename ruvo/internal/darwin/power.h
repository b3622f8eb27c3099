// The power and network services: sleep, wake and screen-lock events,
// activities that keep the machine awake or the process running, battery
// state and idle time; whether the machine is online and metered.
#pragma once

#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

class Backend;

class power final : public platform::Power {
 public:
  explicit power(Backend* b) : b(b) {}
  Backend* b;
  platform::Duration IdleTime() override;
  platform::ReleaseFunc KeepAwake(bool display, const std::string& reason) override;
  platform::ReleaseFunc KeepRunning(const std::string& reason) override;
  bool OnBattery() override;
  void Watch() override;
};

class network final : public platform::Network {
 public:
  explicit network(Backend* b) : b(b) {}
  Backend* b;
  // Waits up to a second for the first path update.
  platform::NetworkStatus Status() override;
  // Every later path update reaches NetworkChanged on the main thread.
  void Watch() override;
};

// NSProcessInfo activity options.
inline constexpr uint64_t kActivityKeepAwakeDisplay = 0x10000100000;
inline constexpr uint64_t kActivityKeepAwake = 0x100000;
inline constexpr uint64_t kActivityKeepRunning = 0xEFFFFF;

}  // namespace ruvo::darwin
