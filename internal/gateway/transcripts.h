// The transcript runtime: makes the lock-free transcript sessions usable
// from many threads. One lock per runtime guards every session; session
// calls, socket callbacks and timer callbacks run under it, and the listener
// calls and socket closes they cause run afterwards on the serial queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/gateway/client.h"
#include "internal/gateway/socket.h"
#include "internal/logic/session_cache.h"
#include "internal/logic/transcript_session.h"

namespace nadro::gateway {

struct txRuntime : owner {};

// A transcript socket over a gateway Socket: open from creation until closed;
// Close takes effect after the lock is released.
class txSocket final : public logic::TranscriptSocket {
 public:
  explicit txSocket(std::shared_ptr<txRuntime> rt) : rt_(std::move(rt)) {}
  void Close() override;
  bool Open() override { return open_; }
  void Send(std::string_view text) override;

  std::shared_ptr<Socket> sock;
  bool open_ = true;

 private:
  std::shared_ptr<txRuntime> rt_;
};

// One session as the screens use it; every call runs under the runtime's lock.
class TranscriptSession {
 public:
  TranscriptSession(std::shared_ptr<txRuntime> rt, std::shared_ptr<logic::TranscriptSession> s, std::string tab)
      : TabID(std::move(tab)), rt_(std::move(rt)), s_(std::move(s)) {}

  const std::string TabID;

  logic::TranscriptResult Snapshot();
  // The listener runs on the serial queue, outside the lock; it may call any
  // handle operation. The result unsubscribes (once).
  std::function<void()> Subscribe(std::function<void()> listener);
  bool Idle();
  int64_t CachedBytes();
  void Dispose();
  void AppendEcho(std::string_view text);
  bool RewindTo(std::string_view messageID);
  void Reset();
  void Resume();
  void LoadOlder();
  void SetHostCapabilities(const std::vector<std::string>& capabilities, bool known);

 private:
  std::shared_ptr<txRuntime> rt_;
  std::shared_ptr<logic::TranscriptSession> s_;
};

class TranscriptSessions {
 public:
  // Timers run on `clock`.
  TranscriptSessions(::nadro::gateway::Client client, Dialer dial, base::Clock& clock = base::RealClock());
  ~TranscriptSessions();
  TranscriptSessions(const TranscriptSessions&) = delete;
  TranscriptSessions& operator=(const TranscriptSessions&) = delete;

  // The handle for these texts: the same handle while its session is cached.
  std::shared_ptr<TranscriptSession> For(const std::string& tab, const std::string& host, const std::string& mux,
                                         const std::string& source, const std::string& session,
                                         const std::string& agent);
  void ReleaseTab(const std::string& tab);
  void DisposeAll();

  const ::nadro::gateway::Client Client;

 private:
  std::shared_ptr<txRuntime> rt_;
  std::unique_ptr<base::Clock> clock_;  // the sessions' timers, run as steps of rt_
  std::unique_ptr<logic::TranscriptSessionCache> cache_;
  std::unordered_map<const logic::TranscriptSession*, std::shared_ptr<TranscriptSession>> wrappers_;
};

// Absent arguments: an empty client, DialWebSocket, the real clock.
std::unique_ptr<TranscriptSessions> NewTranscriptSessions(Client client = {}, Dialer dial = nullptr,
                                                          base::Clock& clock = base::RealClock());

}  // namespace nadro::gateway
