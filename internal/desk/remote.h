// Remote-only mode: when no local daemon can be found or started, an
// in-process desktop bridge answers the gateway in its place.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/platform/boot/boot.h"

namespace nadro::desk {

// A started bridge front as this code uses it.
struct BridgeFront {
  std::function<base::Result<int>(const base::Context&)> Dial;
  std::function<base::Error()> Close;
};

struct RemoteOnlyDeps {
  // Starts a front for the daemon address; the real one by default.
  std::function<base::Result<BridgeFront>()> Start;
  // Makes the gateway client's in-process transport dial the front.
  std::function<void(std::function<base::Result<int>(const base::Context&)>)> UseInProcess;
  std::shared_ptr<platform::boot::Writer> Log;  // the shell log
  std::function<base::Time()> Now;               // the real time by default
};

// The bridge cell and its lock. Call may run on any thread (the shell
// router's boot task); Close runs at quit.
class RemoteOnly {
 public:
  explicit RemoteOnly(RemoteOnlyDeps deps);

  // Starts the bridge once; later calls succeed without a second front.
  base::Error Call();
  // Closes the front when one was started.
  void Close();
  bool Started();

 private:
  void logLine(const std::string& message);

  RemoteOnlyDeps deps_;
  std::mutex mu_;
  std::optional<BridgeFront> front_;
};

// The real front: bridge::Start for 127.0.0.1:24543.
base::Result<BridgeFront> StartBridgeFront();

}  // namespace nadro::desk
