#include "internal/gateway/transcripts.h"

#include <atomic>

#include "internal/gateway/files.h"

namespace nadro::gateway {

void txSocket::Close() {
  open_ = false;
  std::shared_ptr<Socket> s = sock;
  if (s) rt_->effect([s] { s->Close(); });
}

void txSocket::Send(std::string_view text) {
  if (sock) sock->Send(std::string(text));
}

logic::TranscriptResult TranscriptSession::Snapshot() {
  return rt_->with([&] { return s_->Snapshot(); });
}

std::function<void()> TranscriptSession::Subscribe(std::function<void()> listener) {
  std::shared_ptr<txRuntime> rt = rt_;
  std::function<void()> unsub = rt->with([&] {
    return s_->Subscribe([rt, listener] { rt->effect(listener); });
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [rt, unsub, done] {
    if (done->exchange(true)) return;
    rt->with([&] { unsub(); });
  };
}

bool TranscriptSession::Idle() {
  return rt_->with([&] { return s_->Idle(); });
}
int64_t TranscriptSession::CachedBytes() {
  return rt_->with([&] { return s_->CachedBytes(); });
}
void TranscriptSession::Dispose() {
  rt_->with([&] { s_->Dispose(); });
}
void TranscriptSession::AppendEcho(std::string_view text) {
  rt_->with([&] { s_->AppendEcho(text); });
}
bool TranscriptSession::RewindTo(std::string_view messageID) {
  return rt_->with([&] { return s_->RewindTo(messageID); });
}
void TranscriptSession::Reset() {
  rt_->with([&] { s_->Reset(); });
}
void TranscriptSession::Resume() {
  rt_->with([&] { s_->Resume(); });
}
void TranscriptSession::LoadOlder() {
  rt_->with([&] { s_->LoadOlder(); });
}
void TranscriptSession::SetHostCapabilities(const std::vector<std::string>& capabilities, bool known) {
  rt_->with([&] { s_->SetSupport(logic::TranscriptSupportFor(capabilities, known)); });
}

namespace {

// The sessions' view of a clock: a timer's callback runs as a step of the
// runtime (under its lock, the effects after it), as every socket callback.
class txClock final : public base::Clock {
 public:
  txClock(base::Clock& clock, std::shared_ptr<txRuntime> rt) : clock_(clock), rt_(std::move(rt)) {}
  time_point Now() const override { return clock_.Now(); }
  std::chrono::system_clock::time_point WallNow() const override { return clock_.WallNow(); }
  base::Timer AfterFunc(duration d, std::function<void()> f) override {
    return clock_.AfterFunc(d, [rt = rt_, f = std::move(f)] { rt->with([&] { f(); }); });
  }

 private:
  base::Clock& clock_;
  std::shared_ptr<txRuntime> rt_;
};

}  // namespace

TranscriptSessions::TranscriptSessions(::nadro::gateway::Client c, Dialer dial, base::Clock& clock)
    : Client(std::move(c)), rt_(std::make_shared<txRuntime>()), clock_(std::make_unique<txClock>(clock, rt_)) {
  if (!dial) dial = DialWebSocket;
  std::shared_ptr<txRuntime> rt = rt_;
  logic::TranscriptSessionDeps deps;
  deps.Dial = [rt, dial](const std::string& url,
                         logic::TranscriptSocketHandlers hs) -> std::shared_ptr<logic::TranscriptSocket> {
    auto ts = std::make_shared<txSocket>(rt);
    std::weak_ptr<txSocket> weak = ts;
    SocketHandler h;
    h.OnOpen = [] {};
    h.OnMessage = [rt, hs](std::string bytes) { rt->with([&] { hs.OnMessage(bytes); }); };
    h.OnClose = [rt, hs, weak] {
      rt->with([&] {
        if (auto t = weak.lock()) t->open_ = false;
        hs.OnClose();
      });
    };
    h.OnRejected = [rt, hs](std::string reason) { rt->with([&] { hs.OnRejected(reason); }); };
    ts->sock = dial(url, std::move(h));
    return ts;
  };
  deps.Clock = clock_.get();
  cache_ = logic::NewTranscriptSessionCache(std::move(deps));
  cache_->OnEvict = [this](const std::shared_ptr<logic::TranscriptSession>& s) { wrappers_.erase(s.get()); };
}

TranscriptSessions::~TranscriptSessions() { DisposeAll(); }

std::shared_ptr<TranscriptSession> TranscriptSessions::For(const std::string& tab, const std::string& host,
                                                           const std::string& mux, const std::string& source,
                                                           const std::string& session, const std::string& agent) {
  std::string address;
  if (!source.empty() && !session.empty()) address = TranscriptV2SocketURL(Client.For(host), session, source, agent);
  return rt_->with([&] {
    std::shared_ptr<logic::TranscriptSession> s = cache_->For(tab, host, mux, session, source, agent, address);
    auto it = wrappers_.find(s.get());
    if (it != wrappers_.end()) return it->second;
    auto h = std::make_shared<TranscriptSession>(rt_, s, tab);
    if (!source.empty() && !session.empty()) wrappers_[s.get()] = h;
    return h;
  });
}

void TranscriptSessions::ReleaseTab(const std::string& tab) {
  rt_->with([&] { cache_->ReleaseTab(tab); });
}

void TranscriptSessions::DisposeAll() {
  rt_->with([&] { cache_->DisposeAll(); });
}

std::unique_ptr<TranscriptSessions> NewTranscriptSessions(Client client, Dialer dial, base::Clock& clock) {
  return std::make_unique<TranscriptSessions>(std::move(client), std::move(dial), clock);
}

}  // namespace nadro::gateway
