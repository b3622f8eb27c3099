// One agent session's transcript as a chat pane shows it: a window of rows
// kept in step with the daemon's transcript socket (snapshot, patches, older
// pages, rewind, the reset handshake, reconnects with back-off), local echoes
// of prompts just sent, and an immutable published result.
//
// The session holds no lock and no thread: its owner serialises every call,
// socket callback and timer callback. It reaches the network, timers and the
// clock only through TranscriptSessionDeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/callback_list.h"
#include "base/clock.h"
#include "base/error.h"
#include "hook/gatewayapi/streams.h"
#include "hook/transcript/messages.h"
#include "internal/logic/composer.h"

namespace nadro::logic {

using TranscriptRow = hook::transcript::TranscriptMessagePtr;
using TranscriptStatus = std::string;

inline constexpr std::string_view kTranscriptConnecting = "connecting";
inline constexpr std::string_view kTranscriptError = "error";
inline constexpr std::string_view kTranscriptLive = "live";
inline constexpr std::string_view kTranscriptStreamFailedText = "Transcript stream failed";

// What listeners read. The lists are shared and never modified after
// publication; rows inside are shared between results.
struct TranscriptResult {
  std::shared_ptr<const std::vector<TranscriptRow>> Messages =
      std::make_shared<const std::vector<TranscriptRow>>();
  std::string ModelName;
  TranscriptStatus Status;
  std::string Error;
  bool HookOutdated = false;
  bool HasMore = false;
  bool LoadingOlder = false;
  std::shared_ptr<const std::vector<TranscriptSubagent>> Subagents =
      std::make_shared<const std::vector<TranscriptSubagent>>();
};

// Whether the host offers the v2 transcript socket.
enum TranscriptSupport : int {
  TranscriptSupportUnset = 0,
  TranscriptSupportUnknown = 1,
  TranscriptSupported = 2,
  TranscriptUnsupported = 3,
};

TranscriptSupport TranscriptSupportFor(const std::vector<std::string>& capabilities, bool known);

struct TranscriptSocketHandlers {
  std::function<void(std::string_view)> OnMessage;
  std::function<void()> OnClose;
  std::function<void(std::string_view)> OnRejected;
};

// A transcript socket. Send on a socket still connecting is delivered once
// the connection is up.
class TranscriptSocket {
 public:
  virtual ~TranscriptSocket() = default;
  virtual void Close() = 0;
  // False once closed.
  virtual bool Open() = 0;
  virtual void Send(std::string_view text) = 0;
};

struct TranscriptSessionDeps {
  // Must return without calling back.
  std::function<std::shared_ptr<TranscriptSocket>(const std::string& url,
                                                  TranscriptSocketHandlers handlers)>
      Dial;
  // The retry and watch timers, and the wall clock that dates rows made
  // here.
  base::Clock* Clock = &base::RealClock();
};

// Decodes one row; a tool-call row also gets the wire's key order for its
// tool's input, result and result meta (and those of its children).
base::Result<TranscriptRow> DecodeTranscriptMessage(std::string_view raw);

// Whether two sub-agent lists show the same (updated-at of active sub-agents
// is not compared).
bool SameSubagentDisplay(const std::vector<TranscriptSubagent>& a,
                         const std::vector<TranscriptSubagent>& b);

// How long an echo waits for its daemon row, in milliseconds.
inline constexpr int64_t kEchoWindowMs = 15000;

class TranscriptSession : public std::enable_shared_from_this<TranscriptSession> {
 public:
  // url is the socket address without the window limit; it is kept only
  // when sessionID and source are both set.
  static std::shared_ptr<TranscriptSession> New(std::string sessionID, std::string source,
                                                std::string tabID, std::string url,
                                                TranscriptSessionDeps deps);

  TranscriptSession(const TranscriptSession&) = delete;
  TranscriptSession& operator=(const TranscriptSession&) = delete;

  const std::string TabID;

  TranscriptResult Snapshot() const { return result_; }
  // Files the listener and tries to connect; the result removes it (the last
  // removal parks the session). The unsubscribe function must be called
  // under the same serialisation as every other call.
  std::function<void()> Subscribe(std::function<void()> listener);
  bool Idle() const { return listeners_.Empty(); }
  int64_t CachedBytes() const { return cachedBytes_; }
  void SetSupport(TranscriptSupport s);
  bool RewindTo(std::string_view messageID);
  void LoadOlder();
  void Reset();
  void Resume();
  void Dispose();
  // Shows a prompt just sent as a local echo until the daemon's row arrives.
  void AppendEcho(std::string_view text);

  // Called when the session parks (the session cache sets it).
  void SetOnIdle(std::function<void()> f) { onIdle_ = std::move(f); }

  // For tests and the runtime: the current reconnect delay.
  std::chrono::milliseconds RetryDelay() const { return retryDelay_; }

 private:
  struct WindowMessage {
    std::string raw;
    TranscriptRow msg;
  };
  using Sock = std::shared_ptr<TranscriptSocket>;

  TranscriptSession(std::string sessionID, std::string source, std::string tabID,
                    std::string url, TranscriptSessionDeps deps);

  int64_t now() const;
  std::function<void()> after(std::chrono::milliseconds d, std::function<void()> f);

  template <class F>
  void setResult(F&& change) {
    change(result_);
    notify();
  }
  void notify();
  void publish(std::string_view status);
  std::string pendingStatus() const;
  void applyStatus(std::string_view status, std::string_view frameError);
  std::shared_ptr<const std::vector<TranscriptRow>> displayMessages() const;

  void connect();
  void onMessage(TranscriptSocket* sock, std::string_view text);
  void onClose(TranscriptSocket* sock);
  void onRejected(TranscriptSocket* sock, std::string_view reason);
  void sendFrame(const std::string& frame);
  void cancelRetry();
  void cancelResetWatch();
  void stop();
  void clear();
  void parked();
  void unsubscribed();

  void applySnapshot(const hook::gatewayapi::TranscriptV2ServerMessage& m);
  bool applyPatch(const hook::gatewayapi::TranscriptV2ServerMessage& m);
  bool upsert(const std::optional<std::string>& after, std::string_view raw);
  void applyOlder(const hook::gatewayapi::TranscriptV2ServerMessage& m);
  bool decode(std::string_view raw, const std::map<std::string, const WindowMessage*, std::less<>>* reuse,
              WindowMessage& out) const;
  std::vector<TranscriptSubagent> convertSubagents(
      const std::vector<hook::gatewayapi::TranscriptSubagent>& wire) const;
  int indexOf(std::string_view id) const;

  // Local echoes.
  void reconcileEcho(const hook::transcript::TranscriptMessage* prior,
                     const hook::transcript::TranscriptMessage& next);
  void sweepEchoes();
  bool isConfirmer(const std::string& id) const;
  void addConfirmer(const std::string& id);

  const std::string sessionID_, source_, url_;
  TranscriptSessionDeps deps_;
  std::function<void()> onIdle_;
  Sock ws_;
  bool closed_ = false;
  bool muted_ = false;
  TranscriptSupport support_ = TranscriptSupportUnset;
  int64_t cachedBytes_ = 0;
  std::chrono::milliseconds retryDelay_{500};
  std::function<void()> cancelRetry_;
  base::CallbackList<void()> listeners_;
  TranscriptResult result_;
  std::vector<WindowMessage> window_;
  std::vector<std::shared_ptr<hook::transcript::TranscriptUserTextMessage>> echoes_;
  int64_t echoCounter_ = 0;
  std::unique_ptr<std::unordered_set<std::string>> echoConfirmers_;
  TranscriptStatus status_;
  bool synced_ = false;
  std::vector<std::string> pendingSends_;
  bool pendingReset_ = false;
  bool resetSent_ = false;
  std::function<void()> cancelResetWatch_;
};

}  // namespace nadro::logic
