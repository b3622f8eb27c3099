// The roaming link manager: one roaming link to each host whose transport
// asks for one, the host's gateway port forwarded over it and registered as
// the host's route, a status per host, re-checks of a failing link, and
// sleep, wake and network changes passed on to every link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/thread_pool.h"
#include "base/timers.h"
#include "internal/gateway/client.h"
#include "internal/logic/tivra.h"
#include "internal/tivra/tivra.h"
#include "internal/tivrahost/identity.h"

namespace nadro::tivrahost {

// Host settings as the manager reads and writes them.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::string HostTransport(const std::string& host) = 0;
  virtual std::pair<logic::TivraEnrollment, bool> TivraEnrollment(const std::string& host) = 0;
  virtual bool TivraUseServerIP(const std::string& host) = 0;
  virtual void SaveTivraEnrollment(const std::string& host, const logic::TivraEnrollment& e) = 0;
};

using Probe = std::function<base::Result<std::string>(const base::Context&, const std::string& sshTarget)>;

struct Deps {
  std::shared_ptr<tivrahost::Store> Store;
  gateway::Client Client;
  std::function<base::Result<tivrahost::Identity>()> Identity;
  std::function<void()> Changed;
  Probe Resolve;   // absent: SSHHostname
  Probe ServerIP;  // absent: SSHServerIP
  // Re-check delays run on this clock.
  base::Clock* Clock = nullptr;  // absent: the real clock
};

struct Status {
  tivra::State State = tivra::Connecting;
  std::string Detail;
  std::string Carrier;
  std::chrono::nanoseconds RTT{0};
  bool operator==(const Status&) const = default;
};

class Manager {
 public:
  explicit Manager(Deps d);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void Sync(const std::vector<std::string>& hosts);
  std::pair<tivrahost::Status, bool> Status(const std::string& host);
  bool NeedsSetup(const std::string& host);
  std::shared_ptr<tivra::Link> Link(const std::string& host);
  void SetRTT(const std::string& host, std::chrono::nanoseconds rtt, const std::string& carrier);
  void NetworkChanged();
  void Pause();
  void Wake();
  void Close();
  base::Error Enroll(const base::Context& ctx, const std::string& host,
                     const std::function<void(const std::string&)>& progress = nullptr);

  std::chrono::nanoseconds recheckMin{std::chrono::seconds(30)};
  std::chrono::nanoseconds recheckMax{std::chrono::seconds(300)};

 private:
  struct hostLink;
  struct dial {
    logic::TivraEnrollment enr;
    std::string addr;
  };
  std::optional<dial> dialAddr(const std::string& host);
  base::Error open(const std::string& host, const logic::TivraEnrollment& enr, const std::string& addr, bool isAuto);
  base::Result<tivrahost::Identity> identity();
  void routeAuto(const std::shared_ptr<hostLink>& hl, bool up);
  void onState(const std::shared_ptr<hostLink>& hl, tivra::State s, const std::string& detail);
  void onStats(const std::shared_ptr<hostLink>& hl, const std::string& text);
  void onEvent(const std::shared_ptr<hostLink>& hl, const std::string& json);
  void dialFailed(const std::shared_ptr<hostLink>& hl);
  void recheck(std::shared_ptr<hostLink> hl, std::chrono::nanoseconds delay);
  void reenrollIfNeeded(const std::string& host);
  void reopen(const std::string& host);
  base::Error enroll(const base::Context& ctx, const std::string& host);
  gateway::Client clientFor(const std::string& host) const;
  static void closeLink(const std::shared_ptr<hostLink>& hl);
  void changed();
  void each(const std::function<void(tivra::Link&)>& f);
  // Runs f on the manager's own workers; the destructor waits for all of
  // them.
  void go(std::function<void()> f);

  Deps d_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<hostLink>> links_;
  std::map<std::string, base::Error> setup_;
  bool closed_ = false;
  bool paused_ = false;
  // The identity has a lock of its own: making it may wait on the keychain,
  // and Status or Link must not wait behind that.
  std::mutex idMu_;
  std::optional<tivrahost::Identity> id_;

  base::Timers timers_;
  // Re-checks dial a host and may wait on it for seconds: workers of their
  // own, so they hold up neither the background pool nor each other much.
  // Last, so its workers stop before anything they use is destroyed.
  base::ThreadPool tasks_{8};
};

}  // namespace nadro::tivrahost
