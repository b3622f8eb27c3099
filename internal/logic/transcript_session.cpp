/*
 * Keeps a window of transcript rows in step with a server over a socket and publishes the combined
 * result to listeners. Subscribe, SetSupport and Resume lead to connect, whose handlers feed
 * onMessage; that changes window_ and result_ through the apply methods, and publish then builds
 * the list listeners see. A connection has to deliver a snapshot before patches or older pages are
 * accepted. closed_ and muted_ gate connecting and the socket callbacks, and a lost socket is
 * dialled again after a growing delay.
 */
#include "internal/logic/transcript_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/clock.h"
#include "base/json/json.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace nadro::logic {

namespace gw = hook::gatewayapi;
namespace tr = hook::transcript;
namespace jsonx = hook::transcript::jsonx;

namespace {

// The wait doubles with each close up to kMaxRetry. Counted from the last message received, the
// waits run 500, 1000, 2000, 4000, 8000 and then 10000 ms.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kMaxRetry{10000};
constexpr std::chrono::milliseconds kResetWatch{10000};
constexpr int kOlderLimit = 75;

// Callers pass 0 or an empty id for the parts their frame type does not use. A failed encoding
// gives an empty string.
std::string clientFrame(std::string_view type, int64_t limit, std::string_view messageID) {
  gw::TranscriptV2ClientMessage m;
  m.Type = type;
  m.Limit = limit;
  m.MessageID = messageID;
  auto text = base::json::Marshal(m);
  return text.ok() ? *text : std::string();
}

struct rowID {
  std::string ID;
  static constexpr auto JsonMembers() {
    return base::json::Fields("rowID", base::json::Field("id", &rowID::ID));
  }
};

// The row's id, read without looking at anything else; empty when missing
// or unreadable.
std::string messageIDOf(std::string_view raw) {
  rowID r;
  if (base::json::Unmarshal(raw, r)) return "";
  return r.ID;
}

// A member of an ordered object or a generic table; nullptr otherwise.
const jsonx::Value* memberOf(const jsonx::Value* v, std::string_view key) {
  if (!v) return nullptr;
  if (const jsonx::Object* o = v->object()) return o->Get(key);
  if (const jsonx::Table* t = v->table()) {
    auto it = t->find(key);
    return it == t->end() ? nullptr : &it->second;
  }
  return nullptr;
}

// Replaces the tool's generic input, result and result meta with the wire's
// ordered values, recursively through the children.
void orderToolValues(tr::TranscriptMessage& row, const jsonx::Value& ordered) {
  auto* call = dynamic_cast<tr::TranscriptToolCallMessage*>(&row);
  if (!call || !call->Tool) return;
  const jsonx::Value* tool = memberOf(&ordered, "tool");
  auto take = [&](jsonx::Value& field, std::string_view key) {
    // A null or null-marker field keeps what the typed decoder gave it, so the distinction between
    // the two is not overwritten.
    if (field.is_null() || tr::IsNullMarker(field)) return;
    const jsonx::Value* v = memberOf(tool, key);
    field = v ? *v : jsonx::Value();
  };
  take(call->Tool->Input, "input");
  take(call->Tool->Result, "result");
  take(call->Tool->ResultMeta, "resultMeta");
  const jsonx::Value* children = memberOf(tool, "children");
  const jsonx::List* list = children ? children->list() : nullptr;
  if (!list) return;
  // Pairs children by index and stops at the shorter list. An empty child is skipped but still
  // uses up its index, which keeps the later pairs aligned.
  for (size_t i = 0; i < call->Tool->Children.size() && i < list->size(); ++i)
    if (call->Tool->Children[i]) orderToolValues(*call->Tool->Children[i], (*list)[i]);
}

}  // namespace

base::Result<TranscriptRow> DecodeTranscriptMessage(std::string_view raw) {
  auto row = tr::UnmarshalTranscriptMessage(raw);
  if (!row.ok()) return row.error();
  // Tool calls alone are parsed a second time, because they carry free-form values whose member
  // order the typed decoding does not keep. If either parse fails, the row fails.
  if ((*row)->MessageKind() == tr::kKindToolCall) {
    auto ordered = jsonx::Decode(raw);
    if (!ordered.ok()) return ordered.error();
    orderToolValues(**row, *ordered);
  }
  return *row;
}

// While known is false the list is not looked at; a known but empty list means unsupported.
TranscriptSupport TranscriptSupportFor(const std::vector<std::string>& capabilities, bool known) {
  if (!known) return TranscriptSupportUnknown;
  for (const auto& c : capabilities)
    if (c == "transcripts.v2") return TranscriptSupported;
  return TranscriptUnsupported;
}

bool SameSubagentDisplay(const std::vector<TranscriptSubagent>& a,
                         const std::vector<TranscriptSubagent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.AgentID != y.AgentID || x.Status != y.Status || x.ToolUseID != y.ToolUseID ||
        x.Name != y.Name || x.Description != y.Description || x.AgentType != y.AgentType ||
        x.Hidden != y.Hidden || x.Model != y.Model || x.Account != y.Account ||
        x.DurationMs != y.DurationMs || x.Result != y.Result)
      return false;
    // A running or idle agent may change UpdatedAt without counting as different, which spares
    // listeners a new list for every tick. Once it has any other status, a changed UpdatedAt does
    // count.
    bool active = x.Status == "running" || x.Status == "idle";
    if (!active && x.UpdatedAt != y.UpdatedAt) return false;
  }
  return true;
}

std::shared_ptr<TranscriptSession> TranscriptSession::New(std::string sessionID, std::string source,
                                                          std::string tabID, std::string url,
                                                          TranscriptSessionDeps deps) {
  // connect refuses an empty id or source as well, so such a session exists but never dials. The
  // session must be owned by a shared_ptr, because its callbacks are built from weak_from_this.
  if (sessionID.empty() || source.empty()) url.clear();
  return std::shared_ptr<TranscriptSession>(new TranscriptSession(
      std::move(sessionID), std::move(source), std::move(tabID), std::move(url), std::move(deps)));
}

TranscriptSession::TranscriptSession(std::string sessionID, std::string source, std::string tabID,
                                     std::string url, TranscriptSessionDeps deps)
    : TabID(std::move(tabID)),
      sessionID_(std::move(sessionID)),
      source_(std::move(source)),
      url_(std::move(url)),
      deps_(std::move(deps)) {
  result_.Status = kTranscriptConnecting;
}

int64_t TranscriptSession::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deps_.Clock->WallNow().time_since_epoch())
      .count();
}

std::function<void()> TranscriptSession::after(std::chrono::milliseconds d,
                                               std::function<void()> f) {
  base::Timer t = deps_.Clock->AfterFunc(d, std::move(f));
  // The returned function holds the timer and stops it when called; cancelRetry_ and
  // cancelResetWatch_ store such functions.
  return [t] { t.Stop(); };
}

void TranscriptSession::notify() { listeners_.Notify(); }

// Builds a new list on each call, so one already handed to listeners does not change under them.
// Echoes come after the window's rows.
std::shared_ptr<const std::vector<TranscriptRow>> TranscriptSession::displayMessages() const {
  auto out = std::make_shared<std::vector<TranscriptRow>>();
  out->reserve(window_.size() + echoes_.size());
  for (const auto& w : window_) out->push_back(w.msg);
  for (const auto& e : echoes_) out->push_back(e);
  return out;
}

void TranscriptSession::publish(std::string_view status) {
  // Has to run before the list is built, so that the published rows reflect what is left in
  // echoes_.
  sweepEchoes();
  auto msgs = displayMessages();
  std::string st(status);
  setResult([&](TranscriptResult& r) {
    r.Messages = std::move(msgs);
    r.Status = std::move(st);
  });
}

// While an error text is held, a reconnect goes on showing the error instead of switching to
// connecting.
std::string TranscriptSession::pendingStatus() const {
  return std::string(result_.Error.empty() ? kTranscriptConnecting : kTranscriptError);
}

// Sets status_ but leaves result_.Status for publish; applyPatch compares the two to find an
// unpublished change. For an error the frame's own text wins, then the earlier text, then the
// general one.
void TranscriptSession::applyStatus(std::string_view status, std::string_view frameError) {
  status_ = status;
  std::string old = std::move(result_.Error);
  result_.Error.clear();
  if (status == kTranscriptError) {
    if (!frameError.empty())
      result_.Error = frameError;
    else if (!old.empty())
      result_.Error = std::move(old);
    else
      result_.Error = kTranscriptStreamFailedText;
  }
}

void TranscriptSession::cancelRetry() {
  if (auto f = std::move(cancelRetry_)) {
    // The member is cleared before the call, so a nested cancel finds nothing left to do. The
    // explicit nullptr is needed because a moved-from std::function has no specified content.
    cancelRetry_ = nullptr;
    f();
  }
}

void TranscriptSession::cancelResetWatch() {
  if (auto f = std::move(cancelResetWatch_)) {
    cancelResetWatch_ = nullptr;
    f();
  }
}

void TranscriptSession::connect() {
  if (closed_ || muted_) return;
  // Unset still allows dialling, while Unknown and Unsupported hold it back until SetSupport
  // reports support.
  if (support_ != TranscriptSupportUnset && support_ != TranscriptSupported) return;
  if (ws_ || listeners_.Empty() || sessionID_.empty() || source_.empty()) return;
  if (!deps_.Dial) return;
  cancelRetry();
  std::string ps = pendingStatus();
  setResult([&](TranscriptResult& r) {
    r.Status = ps;
    r.LoadingOlder = false;
  });
  // A listener may have changed the state while being told.
  if (closed_ || muted_ || ws_ || listeners_.Empty()) return;
  synced_ = false;
  resetSent_ = false;
  // Asks for about as many rows as are held, so a reconnect does not lose older pages: 0 rows ask
  // for 200, 350 for 350 and 5000 for 2000.
  size_t n = std::clamp<size_t>(window_.size(), 200, 2000);
  // Each handler carries the identity of its own socket, so callbacks of an
  // older connection are recognised and ignored.
  auto ident = std::make_shared<TranscriptSocket*>(nullptr);
  // The handlers hold the session weakly, so an open socket does not keep it alive.
  std::weak_ptr<TranscriptSession> weak = weak_from_this();
  TranscriptSocketHandlers h;
  h.OnMessage = [weak, ident](std::string_view text) {
    if (auto s = weak.lock()) s->onMessage(*ident, text);
  };
  h.OnClose = [weak, ident] {
    if (auto s = weak.lock()) s->onClose(*ident);
  };
  h.OnRejected = [weak, ident](std::string_view reason) {
    if (auto s = weak.lock()) s->onRejected(*ident, reason);
  };
  Sock sock = deps_.Dial(fmt::format("{}&limit={}", url_, n), std::move(h));
  if (!sock) return;
  *ident = sock.get();
  ws_ = std::move(sock);
  // Frames queued by sendFrame while no open socket was there go out in their original order. The
  // queue is emptied first, so none is sent twice.
  auto sends = std::move(pendingSends_);
  pendingSends_.clear();
  for (const auto& s : sends) ws_->Send(s);
}

void TranscriptSession::sendFrame(const std::string& frame) {
  if (ws_ && ws_->Open())
    ws_->Send(frame);
  else
    pendingSends_.push_back(frame);
}

void TranscriptSession::onMessage(TranscriptSocket* sock, std::string_view text) {
  if (closed_ || muted_ || !ws_ || ws_.get() != sock) return;
  // Any message from the current socket, even one that cannot be decoded, proves the connection
  // works and starts the retry delay afresh.
  retryDelay_ = kFirstRetry;
  gw::TranscriptV2ServerMessage m;
  if (base::json::Unmarshal(text, m)) return;
  // After Resume the first snapshot still shows the old transcript. It is dropped and answered
  // with a reset, and the next snapshot on the same connection is the one applied. connect clears
  // resetSent_, so a new connection repeats the exchange.
  if (m.Type == "snapshot" && pendingReset_) {
    if (!resetSent_) {
      resetSent_ = true;
      ws_->Send(clientFrame("reset", 0, ""));
      cancelResetWatch();
      std::weak_ptr<TranscriptSession> weak = weak_from_this();
      // If no second snapshot arrives in time, the connection is given up and the retry path takes
      // over. pendingReset_ stays set, so the reset is asked for again.
      cancelResetWatch_ = after(kResetWatch, [weak, sock] {
        auto s = weak.lock();
        if (!s || !s->ws_ || s->ws_.get() != sock || !s->pendingReset_) return;
        s->cancelResetWatch_ = nullptr;
        // The copy keeps the socket alive while onClose drops ws_. With ws_ already gone, a close
        // callback from Close is ignored and no second retry is scheduled.
        Sock old = s->ws_;
        s->onClose(sock);
        old->Close();
      });
      return;
    }
    pendingReset_ = false;
    cancelResetWatch();
  }
  if (m.Type == "snapshot") synced_ = true;
  // Patches and older pages make sense just on top of this connection's snapshot; until it comes,
  // they are dropped and errors alone get through.
  if (!synced_ && m.Type != "snapshot" && m.Type != "error") return;
  if (m.Type == "error") {
    status_ = kTranscriptError;
    result_.Error = m.Error.empty() ? std::string(kTranscriptStreamFailedText) : m.Error;
  } else if (m.Type == "older") {
    applyOlder(m);
  } else if (m.Type == "patch") {
    if (!applyPatch(m)) return;
  } else if (m.Type == "snapshot") {
    applySnapshot(m);
  } else {
    return;
  }
  publish(status_);
}

void TranscriptSession::onClose(TranscriptSocket* sock) {
  if (closed_ || muted_ || !ws_ || ws_.get() != sock) return;
  ws_.reset();
  synced_ = false;
  cancelResetWatch();
  std::string ps = pendingStatus();
  setResult([&](TranscriptResult& r) {
    r.Status = ps;
    r.LoadingOlder = false;
  });
  std::weak_ptr<TranscriptSession> weak = weak_from_this();
  cancelRetry();
  // The callback clears cancelRetry_ first, because the timer has already fired and connect would
  // otherwise try to cancel it.
  cancelRetry_ = after(retryDelay_, [weak] {
    if (auto s = weak.lock()) {
      s->cancelRetry_ = nullptr;
      s->connect();
    }
  });
  retryDelay_ = std::min(retryDelay_ * 2, kMaxRetry);
}

// Shows the reason but leaves ws_ in place, so a later close still reaches onClose and schedules a
// retry; the stored text then keeps the error status visible.
void TranscriptSession::onRejected(TranscriptSocket* sock, std::string_view reason) {
  if (closed_ || muted_ || !ws_ || ws_.get() != sock || reason.empty()) return;
  std::string r(reason);
  setResult([&](TranscriptResult& res) {
    res.Status = kTranscriptError;
    res.Error = std::move(r);
  });
}

int TranscriptSession::indexOf(std::string_view id) const {
  for (size_t i = 0; i < window_.size(); ++i)
    if (window_[i].msg->MessageID() == id) return static_cast<int>(i);
  return -1;
}

bool TranscriptSession::decode(std::string_view raw,
                               const std::map<std::string, const WindowMessage*, std::less<>>* reuse,
                               WindowMessage& out) const {
  if (reuse && !reuse->empty()) {
    auto it = reuse->find(messageIDOf(raw));
    // Equal bytes mean the row already decoded can be used again. This saves work and keeps the
    // same msg pointer, by which upsert recognises that nothing changed.
    if (it != reuse->end() && it->second->raw == raw) {
      out = *it->second;
      return true;
    }
  }
  auto row = DecodeTranscriptMessage(raw);
  if (!row.ok() || !*row) return false;
  out.raw.assign(raw);
  out.msg = std::move(*row);
  return true;
}

std::vector<TranscriptSubagent> TranscriptSession::convertSubagents(
    const std::vector<gw::TranscriptSubagent>& wire) const {
  auto text = base::json::Marshal(wire);
  if (!text.ok()) return {};
  return ParseSubagents(*text);
}

void TranscriptSession::applySnapshot(const gw::TranscriptV2ServerMessage& m) {
  // These pointers lead into window_, so it must stay untouched until the rows are decoded and the
  // echoes reconciled; the move below ends their validity.
  std::map<std::string, const WindowMessage*, std::less<>> byID;
  for (const auto& w : window_) byID[w.msg->MessageID()] = &w;
  std::vector<WindowMessage> next;
  next.reserve(m.Messages.size());
  for (const auto& raw : m.Messages) {
    WindowMessage w;
    // A row that cannot be decoded is left out without failing the snapshot.
    if (decode(raw.bytes, &byID, w)) next.push_back(std::move(w));
  }
  for (const auto& w : next) {
    auto it = byID.find(w.msg->MessageID());
    reconcileEcho(it == byID.end() ? nullptr : it->second->msg.get(), *w.msg);
  }
  window_ = std::move(next);
  int64_t t = now();
  std::erase_if(echoes_, [&](const auto& e) { return e->CreatedAt < t - kEchoWindowMs; });
  applyStatus(m.StatusOrLive(), m.Error);
  result_.ModelName = m.ModelName.value_or("");
  std::vector<TranscriptSubagent> subs;
  if (m.Subagents) subs = convertSubagents(*m.Subagents);
  // The old list object is kept when nothing visible changed. A snapshot without subagents counts
  // as an empty list, whereas a patch without them leaves the list alone.
  if (!SameSubagentDisplay(subs, *result_.Subagents))
    result_.Subagents = std::make_shared<const std::vector<TranscriptSubagent>>(std::move(subs));
  result_.HasMore = m.HasMore.value_or(false);
  result_.LoadingOlder = false;
}

// Returns whether there is anything to publish, so a patch without effect does not wake listeners.
// Removals come before upserts, and upserts run in order because a later one may be placed after
// an earlier one.
bool TranscriptSession::applyPatch(const gw::TranscriptV2ServerMessage& m) {
  bool changed = false;
  if (!m.Remove.empty()) {
    std::unordered_set<std::string_view> gone(m.Remove.begin(), m.Remove.end());
    size_t before = window_.size();
    std::erase_if(window_, [&](const WindowMessage& w) { return gone.count(w.msg->MessageID()) > 0; });
    changed = window_.size() < before;
  }
  for (const auto& u : m.Upsert)
    if (upsert(u.After, u.Message.bytes)) changed = true;
  if (m.ModelName && *m.ModelName != result_.ModelName) {
    result_.ModelName = *m.ModelName;
    changed = true;
  }
  if (m.Subagents) {
    auto subs = convertSubagents(*m.Subagents);
    if (!SameSubagentDisplay(subs, *result_.Subagents)) {
      result_.Subagents = std::make_shared<const std::vector<TranscriptSubagent>>(std::move(subs));
      changed = true;
    }
  }
  if (!m.Status.empty()) applyStatus(m.Status, m.Error);
  return changed || status_ != result_.Status;
}

// after names the row that should come directly before this one; absent or empty means the front.
// Returns false when the row is unreadable or is already there unchanged.
bool TranscriptSession::upsert(const std::optional<std::string>& after, std::string_view raw) {
  std::string id = messageIDOf(raw);
  int i = indexOf(id);
  std::map<std::string, const WindowMessage*, std::less<>> reuse;
  if (i >= 0) reuse[id] = &window_[i];
  WindowMessage w;
  if (!decode(raw, &reuse, w)) return false;
  std::string afterID = after.value_or("");
  if (i < 0) {
    reconcileEcho(nullptr, *w.msg);
  } else {
    reconcileEcho(window_[i].msg.get(), *w.msg);
    std::string prevID = i == 0 ? std::string() : window_[i - 1].msg->MessageID();
    // The row keeps its place when its predecessor is already right or when the named one is not
    // in the window.
    if (afterID == prevID || (!afterID.empty() && indexOf(afterID) < 0)) {
      if (w.msg == window_[i].msg) return false;
      window_[i] = std::move(w);
      return true;
    }
    // Erased before the target is looked up, since the indexes shift. With A B C and A to go after
    // C, the erase leaves B C, C is found at 1, and inserting at 2 gives B C A.
    window_.erase(window_.begin() + i);
  }
  size_t pos = 0;
  if (!afterID.empty()) {
    int a = indexOf(afterID);
    // A new row whose predecessor is not in the window goes to the end.
    pos = a < 0 ? window_.size() : static_cast<size_t>(a) + 1;
  }
  window_.insert(window_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(w));
  return true;
}

void TranscriptSession::applyOlder(const gw::TranscriptV2ServerMessage& m) {
  std::unordered_set<std::string> have;
  for (const auto& w : window_) have.insert(w.msg->MessageID());
  std::vector<WindowMessage> next;
  for (const auto& raw : m.Messages) {
    WindowMessage w;
    if (!decode(raw.bytes, nullptr, w)) continue;
    // A page may overlap the window; the row already held wins, as patches may have made it newer.
    if (have.count(w.msg->MessageID())) continue;
    next.push_back(std::move(w));
  }
  next.insert(next.end(), std::make_move_iterator(window_.begin()),
              std::make_move_iterator(window_.end()));
  window_ = std::move(next);
  result_.HasMore = m.HasMore.value_or(false);
  result_.LoadingOlder = false;
}

std::function<void()> TranscriptSession::Subscribe(std::function<void()> listener) {
  // Reopens a session that its last listener had closed; connect would return at once otherwise.
  closed_ = false;
  std::function<void()> cancel = listeners_.Subscribe(std::move(listener));
  connect();
  std::weak_ptr<TranscriptSession> weak = weak_from_this();
  // Shared by all copies of the returned function, so cancelling twice has no further effect.
  auto done = std::make_shared<bool>(false);
  return [weak, cancel, done] {
    if (std::exchange(*done, true)) return;
    cancel();
    if (auto s = weak.lock()) s->unsubscribed();
  };
}

// Runs the shutdown just when the last listener has gone. window_ is kept, so a later Subscribe
// can start from the rows held and ask for as many again.
void TranscriptSession::unsubscribed() {
  if (!listeners_.Empty()) return;
  closed_ = true;
  stop();
  if (!muted_ && !result_.HookOutdated) {
    setResult([](TranscriptResult& r) {
      r.Status = kTranscriptConnecting;
      r.Error.clear();
      r.LoadingOlder = false;
    });
  }
  parked();
}

void TranscriptSession::parked() {
  // A rough memory estimate: two bytes per byte of JSON text, and for each confirmer id two per
  // byte plus 32, so an id of 36 bytes adds 104.
  int64_t bytes = 0;
  auto text = base::json::Marshal(*result_.Messages);
  if (text.ok()) bytes = 2 * static_cast<int64_t>(text->size());
  if (echoConfirmers_)
    for (const auto& id : *echoConfirmers_) bytes += 2 * static_cast<int64_t>(id.size()) + 32;
  cachedBytes_ = bytes;
  // A copy: the idle hook may dispose this session and drop the hook.
  if (auto f = onIdle_) f();
}

void TranscriptSession::SetSupport(TranscriptSupport s) {
  if (s == support_) return;
  // Unknown is accepted just as the first answer; later it cannot undo a definite one.
  if (s == TranscriptSupportUnknown && support_ != TranscriptSupportUnset) return;
  TranscriptSupport old = support_;
  support_ = s;
  if (s == TranscriptSupported) {
    if (old == TranscriptUnsupported && !muted_) {
      setResult([](TranscriptResult& r) {
        r.Status = kTranscriptConnecting;
        r.Error.clear();
        r.HookOutdated = false;
      });
    }
    connect();
  } else if (s == TranscriptUnsupported) {
    stop();
    if (!muted_) {
      setResult([](TranscriptResult& r) {
        r.Status = kTranscriptError;
        r.HookOutdated = true;
        r.LoadingOlder = false;
      });
    }
  }
}

bool TranscriptSession::RewindTo(std::string_view messageID) {
  if (muted_) return false;
  int i = indexOf(messageID);
  // The named row and everything after it go at once, without waiting for the server. The frame is
  // sent even if the row is not in the window, and is queued when no socket is open.
  if (i >= 0) {
    window_.erase(window_.begin() + i, window_.end());
    publish(std::string(result_.Status));
  }
  sendFrame(clientFrame("rewind", 0, messageID));
  return true;
}

void TranscriptSession::LoadOlder() {
  // LoadingOlder allows one request at a time; it is cleared by the page's arrival, a snapshot or
  // a lost connection.
  if (!synced_ || !ws_ || !ws_->Open() || !result_.HasMore || result_.LoadingOlder) return;
  setResult([](TranscriptResult& r) { r.LoadingOlder = true; });
  // Tested again because a listener told by setResult may have dropped the socket.
  if (ws_) ws_->Send(clientFrame("older", kOlderLimit, ""));
}

void TranscriptSession::stop() {
  cancelRetry();
  cancelResetWatch();
  // ws_ is emptied before Close, so a close callback from this socket is not taken for a lost
  // connection and starts no retry.
  Sock old = std::move(ws_);
  ws_.reset();
  synced_ = false;
  if (old) old->Close();
}

void TranscriptSession::clear() {
  window_.clear();
  echoes_.clear();
  pendingSends_.clear();
  status_.clear();
}

// Shows an empty, live transcript and stays muted until Resume; meanwhile connect and RewindTo
// refuse to act.
void TranscriptSession::Reset() {
  muted_ = true;
  stop();
  clear();
  setResult([](TranscriptResult& r) {
    r = TranscriptResult();
    r.Status = kTranscriptLive;
  });
}

void TranscriptSession::Resume() {
  stop();
  closed_ = false;
  muted_ = false;
  clear();
  // Must be set before connect, so that the first snapshot is answered with a reset instead of
  // bringing the old rows back.
  pendingReset_ = true;
  bool unsupported = support_ == TranscriptUnsupported;
  setResult([&](TranscriptResult& r) {
    r = TranscriptResult();
    if (unsupported) {
      r.Status = kTranscriptError;
      r.HookOutdated = true;
    } else {
      r.Status = kTranscriptConnecting;
    }
  });
  connect();
}

void TranscriptSession::Dispose() {
  closed_ = true;
  stop();
  clear();
  pendingReset_ = false;
  echoConfirmers_.reset();
  // Written directly instead of through setResult, so listeners are not told.
  result_ = TranscriptResult();
  result_.Status = kTranscriptConnecting;
  cachedBytes_ = 0;
}

}  // namespace nadro::logic
