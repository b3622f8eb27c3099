// The macOS back end with the services of the parts not written yet
// recorded (testkit::platform::RecordingBackend), so tests and
// benchmarks run the real event loop and queue as the framework drives them.
#pragma once

#include "ruvo/internal/darwin/app.h"
#include "testing/platform/recording.h"

namespace testkit::darwin {

namespace rp = ruvo::platform;
using namespace ruvo::darwin;

// This back end with the services of the other parts recorded, so the
// lifecycle runs as the framework drives it.
class Backend final : public ruvo::darwin::Backend {
 public:
  testkit::platform::RecordingBackend rec;

  // Leaves the shared application as a fresh process has it: inactive,
  // without this back end's delegate among the observers.
  ~Backend() override {
    if (!delegate) return;
    withPool([&] {
      send(app, "setDelegate:", nullptr);
      send(app, "deactivate");
      for (const char* c : {"NSNotificationCenter", "NSDistributedNotificationCenter"})
        send(sendID(reinterpret_cast<id>(objcClass(c)), "defaultCenter"), "removeObserver:", delegate);
      id workspace = sendID(reinterpret_cast<id>(objcClass("NSWorkspace")), "sharedWorkspace");
      send(sendID(workspace, "notificationCenter"), "removeObserver:", delegate);
    });
  }

  // Recorded, then built for real.
  void SetApplicationMenu(std::shared_ptr<const rp::Menu> m) override {
    rec.SetApplicationMenu(m);
    ruvo::darwin::Backend::SetApplicationMenu(std::move(m));
  }
};

}  // namespace testkit::darwin
