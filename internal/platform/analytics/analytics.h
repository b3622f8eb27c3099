// Page views of the desktop app, reported to a web-analytics collector the
// way a web page reports them (one POST per hit, its parameters in the
// query). A persistent client id and session count live in the settings; a
// session ends after 30 minutes without hits. Hits go through a queue of 64
// to one sender thread, so callers never wait for the network.
//
// The collector is a build setting: without a measurement id and endpoint
// no tracker is made and nothing is sent anywhere.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/queue.h"
#include "base/url/url.h"
#include "internal/logic/storage.h"

namespace ruvo::netproxy {
class Client;
}

namespace nadro::platform::analytics {

// Where the client id and session count are kept (the settings store).
using Storage = logic::KV;

inline constexpr std::string_view kClientIDKey = "nadro.analytics.clientId";
inline constexpr std::string_view kSessionCountKey = "nadro.analytics.sessionCount";

struct Options {
  std::string MeasurementID;  // empty: no tracker
  Storage* Settings = nullptr;  // none: nothing kept, a new client id each start
  std::string Version;          // "dev" marks a development build
  std::string Language;         // empty: left out
  std::string OSVersion;        // empty: left out
  std::string Endpoint;         // empty: the build's collect endpoint
  std::string Origin;           // the page location base; empty: the build's site origin
  std::shared_ptr<const ruvo::netproxy::Client> HTTP;  // none: the platform's client
  base::Clock* Clock = nullptr;                        // none: the real clock
};

// The build's settings (empty unless the build names a collector).
std::string DefaultMeasurementID();
std::string DefaultEndpoint();
std::string DefaultOrigin();

// False when the user switched analytics off (NADRO_ANALYTICS=0).
bool Enabled();

// VERSION_ID of /etc/os-release (the system's version), empty when none.
std::string SystemVersion(const std::string& osRelease = "/etc/os-release");

class Tracker {
 public:
  ~Tracker();  // closes
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // route is "/" or "/session/$paneId"; path, the concrete location, only
  // drops repeated views of one place and is never sent.
  void PageView(std::string_view route, std::string_view path);
  void Event(std::string_view name, const base::url::Values& extra = {});
  // Stops taking hits and waits up to 2 s for the queue to drain; a send
  // still running then is cancelled. The sender thread has ended on return.
  void Close();

 private:
  friend std::unique_ptr<Tracker> New(Options opts);
  explicit Tracker(Options opts);
  void send(const base::url::Values& hit);
  void run();

  Options opts_;
  base::Clock& clock_;
  std::string clientID_;
  std::string pageLoad_;
  base::BoundedQueue<base::url::Values> queue_{64};
  base::Context root_;
  base::CancelFunc cancel_;

  std::mutex mu_;
  bool firstVisit_ = false;
  std::string sessionID_;
  long long sessionCount_ = 0;
  long long hits_ = 0;
  std::chrono::system_clock::time_point last_{};
  std::string lastPage_;
  bool closed_ = false;

  // Fired when the sender ends or Close's wait runs out; shared with the
  // clock's timer, which may outlive a wait.
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool late = false;
  };
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
  std::thread sender_;
};

// A tracker, or none when there is no measurement id or no endpoint.
std::unique_ptr<Tracker> New(Options opts);

}  // namespace nadro::platform::analytics
