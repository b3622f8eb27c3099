// One host bridge per host target: its control folder, the daemon address
// on the host, the pooled connections to that daemon (each an `ssh -W`
// child through the host's control master), and the control-master
// operations (check, probe, retirement, exit).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/timers.h"
#include "base/error.h"
#include "hook/hostproxy/ssh.h"

namespace hook::hostproxy {

class ResponseWriter;
struct Request;

// A connection to the remote daemon over one `ssh -W` child: the parent's
// end of a socket pair that is the child's standard input and output.
class sshPipeConn {
 public:
  // Closes, then stops and joins the reader of the child's error output.
  ~sshPipeConn();
  int fd() const { return fd_; }
  // Shuts the socket and kills the child; once, from any thread.
  void Close();
  pid_t pid() const;

 private:
  friend class hostBridge;
  struct Child;
  int fd_ = -1;
  std::shared_ptr<Child> child_;
  std::once_flag close_once_;
  // Reads the child's error output until it ends or stopFd_ is signalled:
  // the output can stay open after the child is gone, passed on to an ssh
  // control master.
  std::thread errReader_;
  int stopFd_ = -1;  // eventfd
};

struct BridgeShared;

class hostBridge {
 public:
  hostBridge(std::string name, std::string controlDir, const std::atomic<bool>* closed);
  ~hostBridge();

  const std::string& name() const { return name_; }
  const std::string& gateway() const { return gateway_; }
  const std::string& controlDir() const { return controlDir_; }

  // A new connection: `ssh -W <daemon address>` through the master.
  base::Result<std::unique_ptr<sshPipeConn>> dialSSH(const base::Context& ctx);
  // An idle connection (younger than 60 s, still open), else a new one.
  base::Result<std::unique_ptr<sshPipeConn>> getConn(const base::Context& ctx, bool& reused);
  // Keeps the connection for reuse (at most 4 idle, none once the registry
  // is closed).
  void putConn(std::unique_ptr<sshPipeConn> c);
  // Closes every pooled connection.
  void closeIdle();
  size_t idleConns();

  // The last error line of the stdio forward that ended last.
  std::string lastError();

  // The running master's pid (`-O check`), bounded by the probe limit.
  std::optional<pid_t> masterPID(const base::Context& ctx);
  struct Probe {
    std::string output;
    bool timedOut = false;
  };
  Probe probeMaster(const base::Context& ctx, const std::string& forwardTarget);
  // Ends a master that no longer answers; true when one was ended.
  bool retireWedgedMaster(const base::Context& ctx);

  // The ssh arguments for this host (no control master once the registry
  // is closed).
  std::vector<std::string> sshArgs(const std::vector<std::string>& extra) const;

  // Forwards 127.0.0.1:P here to 127.0.0.1:P there through the master,
  // starting it when needed. Ports done before a failure stay forwarded.
  base::Error forwardPorts(const base::Context& ctx, const std::vector<int>& ports);
  // Cancels a forward; fails when the local port is still taken.
  base::Error cancelForward(const base::Context& ctx, int port);
  // Forwarded local ports (guarded by forwardMu).
  std::mutex forwardMu;
  std::set<int> forwarded;

  // Time limits, replaceable by tests.
  std::chrono::milliseconds probeTimeout = kProbeTimeout;
  std::chrono::milliseconds headerTimeout{25000};
  std::chrono::milliseconds idleTimeout{60000};

 private:
  std::string name_;
  std::string controlDir_;
  std::string gateway_;
  const std::atomic<bool>* closed_;
  std::shared_ptr<BridgeShared> shared_;  // lastError, outlives the bridge in waiters
  std::mutex poolMu_;
  struct Idle {
    std::unique_ptr<sshPipeConn> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::deque<Idle> idle_;
  void pruneIdle();
  base::Timers timers_;  // last: stopped before the pool goes
};

class hostRegistry {
 public:
  explicit hostRegistry(std::string controlDir);
  ~hostRegistry();

  // The target's bridge (made on first use), or null for an invalid target.
  hostBridge* bridge(std::string_view target);
  const std::string& controlDir() const { return controlDir_; }
  // The ssh arguments with the registry's folder and its readiness now.
  std::vector<std::string> sshArgs(std::string_view target, const std::vector<std::string>& extra) const;
  // Closes every host's pooled connections, ends its master ("-O exit")
  // under ctx and removes the saved forward state. Afterwards ssh runs
  // without a control master and no connection is pooled.
  void close(const base::Context& ctx);
  bool closed() const { return closed_.load(); }

  struct activeForward {
    std::string host;
    int port;
  };
  // Live forwards of every host, by host then port; gone ones forgotten.
  std::vector<activeForward> activeForwards();
  // "forwards.json" in the control folder ("" without one).
  std::string forwardStatePath() const;
  void loadForwardState();
  // Writes every host's forwards (0600, a temporary file renamed over).
  void persistForwardState();

 private:
  std::string controlDir_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<hostBridge>, std::less<>> bridges_;
};

// Structured log records of the bridge: level, message, attributes.
using LogFunc = std::function<void(std::string_view level, std::string_view msg,
                                   const std::vector<std::pair<std::string, std::string>>& attrs)>;
void SetLogger(LogFunc f);
void logRecord(std::string_view level, std::string_view msg,
               const std::vector<std::pair<std::string, std::string>>& attrs);

}  // namespace hook::hostproxy
