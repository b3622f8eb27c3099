// The daemon's three sockets as the client relies on them: the event socket
// "/events", the transcript socket "/v2/transcripts" (snapshot, then
// patches; "reset", "older", "rewind") and the terminal stream "/v1/pty"
// (output paced by the client's acknowledgements). Each endpoint installs
// itself on a Daemon, records every client message byte for byte, and can
// refuse upgrades or close connections on command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"

namespace testkit::daemon {

class WsEndpoint {
 public:
  // The endpoint's handler runs on the daemon's threads: destroying an
  // endpoint stops the daemon first (each endpoint's destructor does, before
  // its own members go).
  explicit WsEndpoint(Daemon& d) : daemon_(&d) {}
  virtual ~WsEndpoint() {
    HoldUpgrades(false);
    daemon_->Stop();
  }
  WsEndpoint(const WsEndpoint&) = delete;
  WsEndpoint& operator=(const WsEndpoint&) = delete;

  // Every message clients sent, in arrival order, byte for byte.
  std::vector<std::string> Received() const;
  // Waits (real time, as a guard against a hung test) for n messages.
  bool WaitReceived(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Forgets the messages received so far (a long run keeps its memory flat).
  void ClearReceived();
  // Connections accepted so far / open now.
  int Accepted() const;
  int OpenNow() const;
  bool WaitAccepted(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitOpenNow(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Refuses every upgrade with this reply until called with nullopt.
  void Refuse(std::optional<Reply> r);
  // While set, upgrade requests wait, unanswered, until it is cleared (or
  // the daemon stops); then they are admitted, refused or closed as usual.
  void HoldUpgrades(bool on);
  // The next n connections are accepted and closed at once.
  void CloseNext(int n, uint16_t code = 1011, std::string reason = "closing on command");
  // Closes every open connection.
  void CloseAll(uint16_t code = 1000, std::string reason = "");

 protected:
  // Refusal and close-on-command; false when the handler must return.
  bool Admit(WsPeer& p);
  void Record(const std::string& m);
  void Track(WsPeer* p);
  // Waits until no call on the endpoint's peers is under way (see Using),
  // so the handler may return and its peer be destroyed.
  void Untrack(WsPeer* p);
  std::vector<WsPeer*> Peers() const;

  // Calls on peers taken from the endpoint's lists are made outside its
  // lock. Made before the list is read and held across the calls, a Using
  // keeps every peer listed then alive: Untrack waits for it.
  class Using {
   public:
    explicit Using(const WsEndpoint& e);
    ~Using();
    Using(const Using&) = delete;
    Using& operator=(const Using&) = delete;

   private:
    const WsEndpoint& e_;
  };

  Daemon* daemon_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> received_;
  std::set<WsPeer*> peers_;
  mutable int users_ = 0;
  int accepted_ = 0;
  std::optional<Reply> refusal_;
  bool hold_upgrades_ = false;
  int close_next_ = 0;
  uint16_t close_code_ = 0;
  std::string close_reason_;
};

class EventsEndpoint : public WsEndpoint {
 public:
  explicit EventsEndpoint(Daemon& d);
  ~EventsEndpoint() override {
    HoldUpgrades(false);
    daemon_->Stop();
  }
  // Frames sent to every new connection right after the upgrade.
  void Greeting(std::vector<std::string> frames);
  // The frames sent instead to a connection for another host (reached
  // under "/hosts/<host>/", Request::host).
  void GreetingFor(const std::string& host, std::vector<std::string> frames);
  // Sends a frame on every open connection; returns how many got it.
  int Push(const std::string& frame);
  // The frame a "?doctor=refresh" connection gets ("" sends nothing).
  void DoctorReply(std::string frame);
  // The live status of an agent session: a JSON object that names the
  // session by "source" and "session". As a daemon does, it goes out as
  // {"agentStatus": status} on every connection whose last watch frame
  // names that session: when such a frame comes, and at once to the
  // connections watching it already. False when status names no session.
  bool SetAgentStatus(const std::string& status);

 private:
  std::vector<std::string> greeting_;
  std::map<std::string, std::vector<std::string>> hostGreetings_;
  std::string doctor_;
  // Keyed by source, line feed, session.
  std::map<std::string, std::string> statuses_;
  std::map<WsPeer*, std::string> watching_;
};

class TranscriptsEndpoint : public WsEndpoint {
 public:
  explicit TranscriptsEndpoint(Daemon& d);
  ~TranscriptsEndpoint() override;
  // The rows (JSON objects with an "id") of a session, oldest first. A
  // sub-agent's thread (a connection with "agent=<id>") is the session
  // "<session>/<id>".
  void SetRows(const std::string& session, std::vector<std::string> rows);
  // The session's sub-agents (a JSON array), sent with each snapshot.
  void SetSubagents(const std::string& session, std::string array);
  std::vector<std::string> Rows(const std::string& session) const;
  // Adds a row at the end and pushes it as a patch to the session's sockets.
  void Append(const std::string& session, const std::string& row);
  // Sends a frame as it is to the session's open sockets.
  int SendFrame(const std::string& session, const std::string& frame);
  // While set, "reset" gets no new snapshot.
  void IgnoreReset(bool on);
  // While set, "older" requests are recorded and answered only once it is
  // cleared again (or the endpoint goes).
  void HoldOlder(bool on);

 private:
  struct Conn {
    WsPeer* peer;
    std::string session;
    size_t start = 0;  // index of the window's first row
  };
  std::string SnapshotLocked(Conn& c, size_t limit);

  std::map<std::string, std::vector<std::string>> rows_;
  std::map<std::string, std::string> subagents_;
  std::vector<Conn*> conns_;
  int64_t rev_ = 0;
  bool ignore_reset_ = false;
  bool hold_older_ = false;
};

class PtyEndpoint : public WsEndpoint {
 public:
  explicit PtyEndpoint(Daemon& d);
  ~PtyEndpoint() override {
    HoldUpgrades(false);
    daemon_->Stop();
  }
  // After the first acknowledgement, every connection gets these bytes as
  // binary messages of `chunk` bytes, never more than `window` bytes ahead
  // of the largest acknowledged total (window <= 0: no pacing).
  void SetOutput(std::string bytes, size_t chunk, int64_t window);
  // Sends a message on every open connection.
  int Send(const std::string& data, bool text);
  // Whether the first frame of every connection so far was exactly
  // {"type":"ack"} (a wrong one closes the connection with 1008).
  bool FirstFramesOK() const;
  // The largest acknowledged total (negative totals are ignored).
  int64_t MaxAck() const;
  bool WaitAck(int64_t total, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The last size applied by a "resize" (within 1..500 x 1..200).
  std::pair<int64_t, int64_t> Size() const;

 private:
  std::string output_;
  size_t chunk_ = 0;
  int64_t window_ = 0;
  bool first_ok_ = true;
  int64_t max_ack_ = 0;
  std::pair<int64_t, int64_t> size_{0, 0};
};

}  // namespace testkit::daemon
