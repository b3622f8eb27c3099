// The in-process bridge front: an HTTP front reached only through
// connections made by Dial (one end of a socket pair, no address), before
// two back ends. Remote-host requests go to the desktop bridge while the
// local daemon does not answer; everything else is proxied to the daemon.
// The front owns the desktop bridge's token and adds it itself.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "hook/hostproxy/http.h"

namespace hook::desktopbridge {
class DesktopBridge;
}  // namespace hook::desktopbridge

namespace nadro::platform::bridge {

inline constexpr std::string_view kTokenHeader = "X-Nadro-Bridge-Token";
inline constexpr std::string_view kDaemonAddr = "127.0.0.1:24543";

// Accept and dial after the listener closed.
extern const base::Error ErrListenerClosed;

// Whether the desktop bridge serves the path (with the raw query).
bool IsBridgeRequest(std::string_view path, std::string_view rawQuery);

struct memAddr {
  std::string Network() const { return "memory"; }
  std::string String() const { return "nadro-bridge"; }
};

// Connections handed from dial to Accept without a buffer: a dial returns
// only once Accept took its server end.
class memListener {
 public:
  base::Result<int> Accept();
  memAddr Addr() const { return {}; }
  base::Error Close();
  // The client end of a new connection.
  base::Result<int> dial(const base::Context& ctx);
  // Dials that offered a connection Accept has not taken yet (lets tests
  // act once a dial waits, instead of sleeping).
  uint64_t waitingDials();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int offered_ = -1;     // the server end waiting for Accept
  uint64_t taken_ = 0;   // hand-overs completed
  uint64_t offers_ = 0;  // hand-overs begun
  bool done_ = false;
};

class Front {
 public:
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // A connection to the front; the gateway client dials with it.
  base::Result<int> Dial(const base::Context& ctx);
  void ServeHTTP(hook::hostproxy::ResponseWriter& w, hook::hostproxy::Request& r);
  // Once: stops accepting, waits up to 2 s for requests in flight (then
  // ends them), closes the desktop bridge. Later calls return none.
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<Front>> Start(std::string daemon);
  Front() = default;
  void worker();
  bool daemonUp(const base::Context& ctx) const;
  void proxy(hook::hostproxy::ResponseWriter& w, hook::hostproxy::Request& r);
  // A connection to the daemon (a kept one when there is one) whose owner
  // was checked when it was made.
  base::Result<int> daemonConn(const base::Context& ctx, bool& reused);
  void keepConn(int fd);

  std::string daemon_;
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge_;
  std::string token_;
  memListener ln_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::vector<int> conns_;  // server ends being served
  int active_ = 0;          // connections being served
  int waiting_ = 0;                  // workers waiting in Accept
  std::vector<std::thread> threads_;  // every worker, joined by Close
  bool closed_ = false;
  std::vector<int> kept_;   // idle connections to the daemon
};

// Makes the token and the desktop bridge and starts serving.
base::Result<std::unique_ptr<Front>> Start(std::string daemon);

// 64 lower-case hexadecimal digits from 32 random bytes.
base::Result<std::string> newToken();

}  // namespace nadro::platform::bridge
