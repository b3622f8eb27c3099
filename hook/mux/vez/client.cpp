/*
 * Keeps one WebSocket connection per vez server socket and runs concurrent JSON requests and event
 * streams over it. Client::get shares a live connection or has dialControl make one, which
 * finishes the HTTP upgrade and the hello and welcome exchange before the read thread starts.
 * conn::start files a Slot under a request id and sends the frame, the read loop fills the slot
 * when the response with that id arrives, and conn::wait hands the result to the caller.
 * conn::fail ends a connection once for everybody: waiting slots get the error, watcher queues
 * close, and the next get dials again.
 */
#include "hook/mux/vez/client.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <strings.h>

#include <condition_variable>
#include <deque>
#include <random>
#include <set>
#include <thread>

#include "base/ascii.h"
#include "base/strconv.h"
#include "base/thread_pool.h"
#include "base/timers.h"
#include "hook/mux/mux.h"
#include "hook/mux/unixconn.h"

namespace hook::mux::vez {

namespace json = base::json;
using steady = std::chrono::steady_clock;

base::Error serverError(Error e) {
  // The text is taken before e is moved into the payload. Both codes for something that is gone
  // carry ErrPaneNotFound as cause, so callers can test for it without knowing the codes.
  std::string text = e.Text();
  bool gone = e.Code == "not_found" || e.Code == "session_not_found";
  return base::Error::WithPayload(std::move(e), std::move(text), gone ? ErrPaneNotFound : base::Error());
}

namespace {

base::Error Unavailable(const std::string& what) {
  return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": " + what, ErrMultiplexerUnavailable);
}

// Three bytes become four characters, and a short last group is padded with "=": the single byte
// "M" gives "TQ==". A 16-byte nonce therefore gives 24 characters.
std::string Base64(const unsigned char* p, size_t n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < n ? k[(v >> 6) & 63] : '=';
    out += i + 2 < n ? k[v & 63] : '=';
  }
  return out;
}

// Callers on different threads share the generator, which has no locking of its own.
uint32_t RandomWord() {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return gen();
}

struct limits {
  int64_t max_message_bytes = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("limits", json::Field("max_message_bytes", &limits::max_message_bytes));
  }
};
// One shape serves the welcome, responses and events; type tells which of the other members
// matter. The payload stays raw JSON, so each reader parses only what it needs.
struct wireMessage {
  std::string type, id;
  json::RawMessage payload;
  std::optional<Error> error;
  std::optional<limits> lim;
  static constexpr auto JsonMembers() {
    return json::Fields("wireMessage", json::Field("type", &wireMessage::type), json::Field("id", &wireMessage::id),
                        json::Field("payload", &wireMessage::payload), json::Field("error", &wireMessage::error),
                        json::Field("limits", &wireMessage::lim));
  }
};
// This pair occurs twice, as the outer event and again inside a session event.
struct typed {
  std::string type;
  json::RawMessage payload;
  static constexpr auto JsonMembers() {
    return json::Fields("typed", json::Field("type", &typed::type), json::Field("payload", &typed::payload));
  }
};
struct sessionEvent {
  std::string session_id;
  typed event;
  static constexpr auto JsonMembers() {
    return json::Fields("sessionEvent", json::Field("session_id", &sessionEvent::session_id),
                        json::Field("event", &sessionEvent::event));
  }
};
struct blockEvent {
  std::string block_id, name;
  json::RawMessage payload;
  static constexpr auto JsonMembers() {
    return json::Fields("blockEvent", json::Field("block_id", &blockEvent::block_id),
                        json::Field("name", &blockEvent::name), json::Field("payload", &blockEvent::payload));
  }
};

}  // namespace

// Unwraps up to three layers. A plain event keeps its type and payload; a session_event gives way
// to its inner event plus the session id; and an inner block_event also yields block, name and its
// own payload. Bad JSON in the first two layers or an empty outer type gives nullopt.
std::optional<Event> parseEvent(std::string_view payload) {
  typed t;
  // Unmarshal returns an error, so true means that parsing failed.
  if (json::Unmarshal(payload, t) || t.type.empty()) return std::nullopt;
  Event ev;
  if (t.type != "session_event") {
    ev.Type = std::move(t.type);
    ev.Payload = std::move(t.payload.bytes);
    return ev;
  }
  sessionEvent se;
  if (json::Unmarshal(t.payload.bytes, se)) return std::nullopt;
  ev.Type = std::move(se.event.type);
  ev.Session = std::move(se.session_id);
  ev.Payload = std::move(se.event.payload.bytes);
  if (ev.Type == "block_event") {
    blockEvent be;
    // A block event that does not parse is still passed on, with its whole payload and no block or
    // name.
    if (!json::Unmarshal(ev.Payload, be)) {
      ev.Block = std::move(be.block_id);
      ev.Name = std::move(be.name);
      if (!be.payload.empty()) ev.Payload = std::move(be.payload.bytes);
    }
  }
  return ev;
}

// A response slot: filled once, by the reader or by fail.
struct Slot {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string payload;
  base::Error err;
  void Fill(std::string p, base::Error e) {
    {
      std::lock_guard lk(m);
      // The first fill wins. A response and a failing connection may both reach the slot, and the
      // loser must not change a result that a waiter is reading.
      if (done) return;
      done = true;
      payload = std::move(p);
      err = std::move(e);
    }
    cv.notify_all();
  }
};

// One server connection, held through shared_ptr. The read thread keeps a strong reference until
// the connection fails, while the idle timer and the functions returned by watch hold weak ones
// and do nothing once it is gone.
class conn : public std::enable_shared_from_this<conn> {
 public:
  conn(std::unique_ptr<UnixConn> s, std::string path, base::Clock& clock)
      : sock(std::move(s)), socket(std::move(path)), clock(clock), timers(clock), lastUsed(clock.Now()) {}
  ~conn() { timers.Close(); }

  // WebSocket framing.
  base::Error writeFrame(uint8_t opcode, std::string_view data, std::optional<steady::time_point> deadline);
  base::Result<std::string> readMessage(size_t limit);
  base::Error fill(size_t need);

  base::Result<std::shared_ptr<Slot>> start(const base::Context& ctx, const std::string& method,
                                            const std::optional<json::Value>& params, std::string& id);
  base::Result<std::string> wait(const base::Context& ctx, const std::shared_ptr<Slot>& slot, const std::string& id);
  base::Result<std::string> call(const base::Context& ctx, const std::string& method,
                                 const std::optional<json::Value>& params) {
    std::string id;
    auto slot = start(ctx, method, params, id);
    if (!slot.ok()) return slot.error();
    return wait(ctx, *slot, id);
  }
  base::Error attach(const base::Context& ctx, const std::string& session);
  // Only forgets the attachment on this side and sends nothing, so the next attach asks the server
  // again.
  void detach(const std::string& session) {
    std::lock_guard lk(mu);
    attached.erase(session);
  }
  std::function<void()> watch(std::shared_ptr<EventQueue> events);
  void readLoop();
  void idleCheck();
  void dispatch(Event ev);
  // Ends the connection for cause; a close frame with closeBody, when
  // given, goes out after the cause is recorded.
  void fail(base::Error cause, std::string_view closeBody = {});
  bool failed() {
    std::lock_guard lk(mu);
    return closed;
  }
  void start_tasks() {
    // The read loop blocks on the socket for the connection's life, so it
    // has a thread of its own; it holds the connection and ends when the
    // socket closes.
    std::thread([self = shared_from_this()] { self->readLoop(); }).detach();
    armIdle();
  }
  // The timer fires once; idleCheck arms it anew as long as the connection is to stay.
  void armIdle() {
    std::weak_ptr<conn> w = weak_from_this();
    timers.AfterFunc(std::chrono::seconds(30), [w] {
      if (auto c = w.lock()) c->idleCheck();
    });
  }

  std::unique_ptr<UnixConn> sock;
  std::string socket;
  base::Clock& clock;
  base::Timers timers;
  // Defaults of 1 MiB that hold until the welcome names a limit. readLimit lies 4096 bytes above
  // maxBytes, here and in dialControl.
  std::atomic<int64_t> maxBytes{1 << 20};
  std::atomic<size_t> readLimit{(1 << 20) + 4096};
  std::string in;  // bytes read and not yet framed (reader only)
  std::mutex wmu;  // one frame at a time

  // Guards the members below it. It is released before a slot is filled or a request is written,
  // since other threads need it meanwhile.
  std::mutex mu;
  uint64_t nextID = 0;
  // Requests awaiting an answer, by id. An entry leaves when its response arrives, when sending
  // fails, when the waiter gives up, or when fail takes the whole table.
  std::map<std::string, std::shared_ptr<Slot>> pending;
  std::set<std::string> attached;
  std::map<int, std::shared_ptr<EventQueue>> watchers;
  int nextW = 0;
  std::deque<Event> requests;
  base::Clock::time_point lastUsed;
  bool closed = false;
  base::Error err;
};

// Builds the complete frame first, so the lock is held just for the write. The 14 reserved bytes
// are the longest header: 2 bytes, 8 of length and 4 of mask.
base::Error conn::writeFrame(uint8_t opcode, std::string_view data, std::optional<steady::time_point> deadline) {
  std::string f;
  f.reserve(data.size() + 14);
  // The high bit marks a final fragment, as each message goes out in one frame: opcode 0x1 gives
  // 0x81.
  f += static_cast<char>(0x80 | opcode);
  // Lengths up to 125 fit in the second byte; 126 and 127 announce two or eight more bytes,
  // highest first. A length of 300 is sent as 126, 0x01, 0x2C. The high bit of the second byte
  // says that a mask follows.
  if (data.size() < 126) {
    f += static_cast<char>(0x80 | data.size());
  } else if (data.size() <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(data.size() >> 8);
    f += static_cast<char>(data.size() & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<uint64_t>(data.size()) >> (8 * i)) & 0xFF);
  }
  uint32_t m = RandomWord();
  // The WebSocket standard requires a client to mask what it sends, with a new key for each frame.
  char mask[4] = {static_cast<char>(m >> 24), static_cast<char>(m >> 16), static_cast<char>(m >> 8),
                  static_cast<char>(m)};
  f.append(mask, 4);
  size_t at = f.size();
  f.append(data);
  for (size_t i = 0; i < data.size(); i++) f[at + i] ^= mask[i & 3];
  // The read thread answers pings while other threads send requests; without the lock their bytes
  // could mix within the stream.
  std::lock_guard lk(wmu);
  return sock->WriteUntil(f, deadline);
}

// Reads until in holds at least need bytes. It may read further, and the surplus stays in the
// buffer for the next frame.
base::Error conn::fill(size_t need) {
  char buf[65536];
  while (in.size() < need) {
    auto n = sock->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    in.append(buf, *n);
  }
  return {};
}

// Joins fragments until the final one and returns the whole message. Pings, pongs and closes may
// come between fragments, so they are dealt with in the loop without touching msg. Only one thread
// may call this, as in has no lock.
base::Result<std::string> conn::readMessage(size_t limit) {
  std::string msg;
  bool started = false;
  for (;;) {
    // The header is fetched in steps, because the second byte decides how long the rest of it is.
    if (base::Error e = fill(2)) return e;
    auto b0 = static_cast<uint8_t>(in[0]), b1 = static_cast<uint8_t>(in[1]);
    bool fin = b0 & 0x80, masked = b1 & 0x80;
    uint8_t op = b0 & 0x0F;
    uint64_t len = b1 & 0x7F;
    size_t hdr = 2;
    if (len == 126) {
      if (base::Error e = fill(4)) return e;
      // Highest byte first: 0x01, 0x2C gives 300.
      len = (static_cast<uint64_t>(static_cast<uint8_t>(in[2])) << 8) | static_cast<uint8_t>(in[3]);
      hdr = 4;
    } else if (len == 127) {
      if (base::Error e = fill(10)) return e;
      len = 0;
      for (int i = 0; i < 8; i++) len = (len << 8) | static_cast<uint8_t>(in[2 + i]);
      hdr = 10;
    }
    // The mask key takes the last four header bytes, which is why it is read from hdr - 4 below.
    if (masked) hdr += 4;
    bool control = op >= 8;
    // The standard limits control frames to 125 bytes and forbids splitting them.
    if (control && (len > 125 || !fin)) return base::Error::New("websocket: invalid control frame");
    // The size includes fragments already joined, so many small ones cannot pass the limit
    // together. The bytes 03 F1 are close code 1009, message too big.
    if (!control && msg.size() + len > limit) {
      (void)writeFrame(0x8, std::string("\x03\xF1", 2) + "message too big", steady::now() + std::chrono::seconds(1));
      return base::Error::New("websocket: read limit exceeded");
    }
    if (base::Error e = fill(hdr)) return e;
    if (base::Error e = fill(hdr + len)) return e;
    std::string payload = in.substr(hdr, len);
    if (masked)
      for (size_t i = 0; i < payload.size(); i++) payload[i] ^= in[hdr - 4 + (i & 3)];
    // Comes after the unmasking, which still reads the key from the buffer.
    in.erase(0, hdr + len);
    // A pong has to carry the ping's payload back.
    if (op == 0x9) {
      (void)writeFrame(0xA, payload, steady::now() + std::chrono::seconds(5));
      continue;
    }
    if (op == 0xA) continue;
    if (op == 0x8) {
      // The first two bytes are the code, so 03 E8 reads as 1000. A close without them is reported
      // as 1005, the code reserved for none given. The answer repeats the code without the reason.
      int code = payload.size() >= 2 ? (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]) : 1005;
      std::string reason = payload.size() > 2 ? payload.substr(2) : "";
      (void)writeFrame(0x8, payload.substr(0, 2), steady::now() + std::chrono::seconds(1));
      return base::Errorf("websocket: close {} {}", code, reason);
    }
    // A continuation needs a message already begun, and a text or binary frame must not come in
    // the middle of one. Other opcodes are refused.
    if (op == 0x0 ? !started : started || (op != 0x1 && op != 0x2))
      return base::Error::New("websocket: unexpected frame");
    started = true;
    msg += payload;
    if (fin) return msg;
  }
}

namespace {
std::optional<steady::time_point> DeadlineOf(const base::Context& ctx, std::chrono::seconds fallback) {
  if (auto d = ctx.Deadline()) {
    // The socket's deadlines run on the steady clock, unlike the context's, so the time left is
    // carried over instead of the time point. A deadline already passed gives a point in the past.
    auto left = *d - base::RealClock().Now();
    return steady::now() + std::chrono::duration_cast<steady::duration>(left);
  }
  return steady::now() + fallback;
}
}  // namespace

base::Result<std::shared_ptr<Slot>> conn::start(const base::Context& ctx, const std::string& method,
                                                const std::optional<json::Value>& params, std::string& id) {
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lk(mu);
    // The error carries errRequestNotSent, which tells Client::Call that the server saw nothing
    // and a second try cannot run the request twice.
    if (closed) {
      return base::Error::WithCauses(
          fmt::format("{}: {}: vez connection lost: {}", errRequestNotSent.Message(),
                      ErrMultiplexerUnavailable.Message(), err.Message()),
          {errRequestNotSent, ErrMultiplexerUnavailable, err});
    }
    id = std::to_string(++nextID);
    // Filed before the frame is sent, because the response may arrive before writeFrame has
    // returned.
    pending[id] = slot;
    lastUsed = clock.Now();
  }
  json::Value req = json::Value::MakeObject();
  req.Set("type", json::Value::String("request"));
  req.Set("id", json::Value::String(id));
  req.Set("method", json::Value::String(method));
  if (params) req.Set("payload", *params);
  auto text = json::Marshal(req);
  base::Error e;
  if (!text.ok()) {
    e = text.error();
  } else if (static_cast<int64_t>(text->size()) > maxBytes.load()) {
    // Refused on this side without errRequestNotSent, so the same oversized request is not tried
    // again.
    e = base::Errorf("vez: {} request is {} bytes, over the server's {}", method, text->size(), maxBytes.load());
  } else if (base::Error we = writeFrame(0x1, *text, DeadlineOf(ctx, std::chrono::seconds(5)))) {
    e = base::Error::WithCauses(fmt::format("{}: {}: {}", errRequestNotSent.Message(),
                                            ErrMultiplexerUnavailable.Message(), we.Message()),
                                {errRequestNotSent, ErrMultiplexerUnavailable});
    // A frame cut short leaves the stream unreadable for the server.
    fail(we);
  }
  if (e) {
    std::lock_guard lk(mu);
    // Does nothing when fail has already emptied the table.
    pending.erase(id);
    return e;
  }
  return slot;
}

base::Result<std::string> conn::wait(const base::Context& ctx, const std::shared_ptr<Slot>& slot,
                                     const std::string& id) {
  // Taking the slot's lock keeps the notice from falling between the waiter's test of the
  // condition and its sleep, where it would be lost.
  auto stop = ctx.AfterDone([slot] {
    std::lock_guard lk(slot->m);
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->m);
  slot->cv.wait(lk, [&] { return slot->done || ctx.Done(); });
  if (!slot->done) {
    // Released before mu is taken, so the two locks are not held together here, and before stop,
    // because the callback takes the same lock.
    lk.unlock();
    stop();
    std::lock_guard g(mu);
    // A response that comes later finds no entry and is dropped by the read loop. The server may
    // still carry out the request.
    pending.erase(id);
    return ctx.Err();
  }
  lk.unlock();
  stop();
  if (slot->err) return slot->err;
  // Moves the payload out, so a slot can be waited on once.
  return std::move(slot->payload);
}

base::Error conn::attach(const base::Context& ctx, const std::string& session) {
  {
    std::lock_guard lk(mu);
    if (attached.count(session)) return {};
  }
  json::Value p = json::Value::MakeObject();
  p.Set("session_id", json::Value::String(session));
  // Made without holding mu, which the read loop needs to deliver the answer. Two callers may thus
  // both ask for the same session.
  auto r = call(ctx, "session.attach", p);
  if (!r.ok()) return r.error();
  std::lock_guard lk(mu);
  attached.insert(session);
  return {};
}

std::function<void()> conn::watch(std::shared_ptr<EventQueue> events) {
  std::lock_guard lk(mu);
  // fail has already emptied the watcher table by now, so nobody else would close this queue.
  if (closed) {
    events->Close();
    return [] {};
  }
  int n = nextW++;
  watchers[n] = events;
  std::weak_ptr<conn> w = weak_from_this();
  // May be called more than once, or after the connection has gone: the weak pointer or the
  // missing entry ends it early. The queue is closed after mu has been released.
  return [w, n] {
    auto c = w.lock();
    if (!c) return;
    std::shared_ptr<EventQueue> q;
    {
      std::lock_guard g(c->mu);
      auto it = c->watchers.find(n);
      if (it == c->watchers.end()) return;
      q = it->second;
      c->watchers.erase(it);
    }
    q->Close();
  };
}

// The connection's only reader once it runs. A failed read, including a close from the server,
// ends the connection.
void conn::readLoop() {
  for (;;) {
    auto msg = readMessage(readLimit.load());
    if (!msg.ok()) {
      fail(msg.error());
      return;
    }
    wireMessage m;
    // A message that does not parse is skipped and the connection goes on.
    if (json::Unmarshal(*msg, m)) continue;
    if (m.type == "event") {
      if (auto ev = parseEvent(m.payload.bytes)) dispatch(std::move(*ev));
    } else if (m.type == "response") {
      std::shared_ptr<Slot> slot;
      {
        std::lock_guard lk(mu);
        auto it = pending.find(m.id);
        // The waiter has given up, or the id was not one of ours.
        if (it == pending.end()) continue;
        slot = it->second;
        pending.erase(it);
      }
      if (m.error) {
        slot->Fill("", serverError(std::move(*m.error)));
      } else {
        slot->Fill(std::move(m.payload.bytes), {});
      }
    }
  }
}

void conn::dispatch(Event ev) {
  std::lock_guard lk(mu);
  if (ev.Type == "client_perform_requested") {
    // Nothing here serves them yet; the newest are kept.
    if (requests.size() >= kMaxPerformRequests) requests.pop_front();
    requests.push_back(std::move(ev));
    return;
  }
  // Runs under mu, so a watcher cannot be taken out while the event is being handed round.
  for (auto& [n, q] : watchers) q->TryPush(ev);
}

// Ends a connection that has no request waiting, no watcher and no request started for more than
// 120 seconds. The check runs about every 30 seconds, so the close comes some 120 to 150 seconds
// after the last request. The bytes 03 E8 are close code 1000, a normal end. fail is called after
// the lock has been released because it takes mu itself.
void conn::idleCheck() {
  {
    std::lock_guard lk(mu);
    if (closed) return;
    if (!pending.empty() || !watchers.empty() || clock.Since(lastUsed) <= std::chrono::seconds(120)) {
      armIdle();
      return;
    }
  }
  // The cause is recorded before the close frame goes out: the server's
  // answer to it is no reason of its own.
  fail(base::Error::New("idle"), std::string("\x03\xE8", 2) + "idle");
}

void conn::fail(base::Error cause, std::string_view closeBody) {
  std::map<std::string, std::shared_ptr<Slot>> lost;
  std::map<int, std::shared_ptr<EventQueue>> ended;
  {
    std::lock_guard lk(mu);
    // Only the first cause is kept. The read loop often arrives here second, woken by the Shutdown
    // below.
    if (closed) return;
    closed = true;
    err = cause;
    // Both tables are moved out under the lock and worked through after it, so filling slots and
    // closing queues does not happen while holding mu.
    lost.swap(pending);
    ended.swap(watchers);
  }
  if (!closeBody.empty()) (void)writeFrame(0x8, closeBody, steady::now() + std::chrono::seconds(1));
  base::Error e = base::Error::WithCauses(
      fmt::format("{}: vez connection lost: {}", ErrMultiplexerUnavailable.Message(), cause.Message()),
      {ErrMultiplexerUnavailable, cause});
  for (auto& [id, s] : lost) s->Fill("", e);
  for (auto& [n, q] : ended) q->Close();
  // Comes last so that the close frame can still go out; it also wakes the read thread out of its
  // wait.
  sock->Shutdown();
}

// Reads the guarded members under one lock, so the figures belong to the same moment.
ConnState stateOf(const std::shared_ptr<conn>& c) {
  ConnState s;
  std::lock_guard lk(c->mu);
  s.failed = c->closed;
  s.err = c->err ? c->err.Message() : "";
  s.pending = c->pending.size();
  s.watchers = c->watchers.size();
  s.requests = c->requests.size();
  s.maxBytes = c->maxBytes.load();
  s.attached.assign(c->attached.begin(), c->attached.end());
  return s;
}

namespace {

// Reads the HTTP response head of the upgrade; what follows stays in rest.
base::Result<std::string> ReadHead(UnixConn& s, std::string& rest) {
  char buf[4096];
  for (;;) {
    // Searched from the start on each round, since the blank line may be split between two reads.
    size_t end = rest.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The head keeps the line end of its last header, while all four bytes leave rest. What
      // remains there are the first bytes of WebSocket traffic.
      std::string head = rest.substr(0, end + 2);
      rest.erase(0, end + 4);
      return head;
    }
    if (rest.size() > 16384) return base::Error::New("response head too long");
    auto n = s.Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    rest.append(buf, *n);
  }
}

// Gives the first header of that name, compared without case, with its value trimmed. "Upgrade:
// websocket" matches because its colon stands at 7, the length of the name. A missing header and
// an empty one both give "".
std::string Header(std::string_view head, std::string_view name) {
  size_t at = 0;
  while (at < head.size()) {
    size_t nl = head.find("\r\n", at);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(at, nl - at);
    at = nl + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon != name.size()) continue;
    if (::strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
    return base::TrimAsciiSpace(line.substr(colon + 1));
  }
  return "";
}

base::Error Handshake(UnixConn& s, std::string& rest) {
  unsigned char nonce[16];
  for (int i = 0; i < 4; i++) {
    uint32_t w = RandomWord();
    std::memcpy(nonce + 4 * i, &w, 4);
  }
  std::string key = Base64(nonce, sizeof nonce);
  std::string req =
      "GET /api/control HTTP/1.1\r\nHost: vez\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: vez.control.v1\r\n\r\n";
  if (base::Error e = s.Write(req)) return e;
  auto head = ReadHead(s, rest);
  if (!head.ok()) return head.error();
  std::string_view h = *head;
  std::string_view status = h.substr(0, h.find("\r\n"));
  // In "HTTP/1.1 101 Switching Protocols" the code starts at position 9.
  if (status.substr(0, 9) != "HTTP/1.1 " || status.substr(9, 3) != "101")
    return base::Errorf("websocket: bad handshake ({})", status);
  // RFC 6455 fixes this constant. The server must answer with the Base64 of the SHA-1 over key and
  // constant, which shows that it speaks WebSocket and answers this very request.
  std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char sum[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), sum);
  // Connection may list several words, so it is searched, while Upgrade must match as a whole.
  if (base::ToLowerASCII(Header(h, "Upgrade")) != "websocket" ||
      base::ToLowerASCII(Header(h, "Connection")).find("upgrade") == std::string::npos ||
      Header(h, "Sec-WebSocket-Accept") != Base64(sum, sizeof sum))
    return base::Error::New("websocket: bad handshake");
  if (Header(h, "Sec-WebSocket-Protocol") != "vez.control.v1")
    return base::Error::New("websocket: the server did not choose the vez.control.v1 subprotocol");
  return {};
}

}  // namespace

base::Result<std::shared_ptr<conn>> dialControl(const std::string& socket, const std::string& clientName,
                                                base::Clock& clock, steady::time_point deadline) {
  auto fail = [&](std::string_view step, const base::Error& e) {
    return Unavailable(fmt::format("{}: {}", step, e.Message()));
  };
  // Uses the background context because several callers may share the result; one of them giving
  // up must not end the dial. The single deadline bounds each step up to the welcome.
  auto s = UnixConn::Dial(base::Context::Background(), socket, deadline);
  if (!s.ok()) return fail("vez server at " + socket, s.error());
  std::string rest;
  if (base::Error e = Handshake(**s, rest)) return fail("vez server at " + socket, e);
  auto c = std::make_shared<conn>(std::move(*s), socket, clock);
  // The server's first frame may have arrived together with the HTTP head, and would be lost
  // without this.
  c->in = std::move(rest);
  json::Value hello = json::Value::MakeObject();
  hello.Set("type", json::Value::String("hello"));
  hello.Set("api_revision", json::Value::Int(7));
  json::Value client = json::Value::MakeObject();
  client.Set("kind", json::Value::String("other"));
  client.Set("name", json::Value::String(clientName));
  hello.Set("client", client);
  if (base::Error e = c->writeFrame(0x1, *json::Marshal(hello), deadline)) {
    c->sock->Shutdown();
    return fail("vez hello", e);
  }
  // Read on this thread, which is allowed because the read loop has not started yet.
  auto first = c->readMessage(c->readLimit.load());
  if (!first.ok()) {
    c->sock->Shutdown();
    return fail("vez welcome", first.error());
  }
  wireMessage m;
  if (json::Unmarshal(*first, m) || m.type != "welcome") {
    c->sock->Shutdown();
    return Unavailable("vez: unexpected first message " + base::Quote(m.type));
  }
  // A missing, zero or negative limit leaves the defaults in place.
  if (m.lim && m.lim->max_message_bytes > 0) {
    // A server's word is not a reason to hold messages of any size.
    int64_t mb = std::min(m.lim->max_message_bytes, kMaxMessageLimit);
    c->maxBytes = mb;
    c->readLimit = static_cast<size_t>(mb) + 4096;
  }
  // Needed before the read loop starts: its waits would otherwise end when the dial's deadline
  // passes, and the deadline has no lock for a change made later.
  c->sock->SetDeadline(std::nullopt);
  c->start_tasks();
  return c;
}

// One dial in progress, shared by the callers that want the same socket. done is set once,
// together with either c or err.
struct Client::Dial {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::shared_ptr<conn> c;
  base::Error err;
};

// Everything a dial in flight touches, shared with it so that the client
// may go first.
struct Client::Shared {
  Shared(base::Clock& c, std::string n) : clock(c), name(std::move(n)) {}
  base::Clock& clock;
  std::string name;
  // Guards both maps. It may be held while a connection's own mu is taken, as get does through
  // failed, so that order must not be reversed.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<conn>> conns;
  std::map<std::string, std::shared_ptr<Dial>> dialing;
};

Client::Client(base::Clock& clock, std::string clientName)
    : s_(std::make_shared<Shared>(clock, std::move(clientName))) {}
Client::~Client() = default;

namespace {
// Dials may wait on an unanswering socket up to their bound: workers of
// their own, so they never hold up the background pool's short tasks.
base::ThreadPool& dialPool() {
  // OpenSSL is set up (and its exit-time cleanup registered) before the pool
  // exists, so that cleanup runs after the pool's threads have ended: a thread
  // ending after it would keep the error queue OpenSSL gave it.
  [[maybe_unused]] static const int ssl = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  static base::ThreadPool pool(8);
  return pool;
}
}  // namespace

base::Result<std::shared_ptr<conn>> Client::get(const base::Context& ctx, const std::string& socket) {
  std::shared_ptr<Dial> d;
  std::function<void()> dial;
  {
    std::lock_guard lk(s_->mu);
    // A failed connection stays in the map until a successful dial replaces it.
    if (auto it = s_->conns.find(socket); it != s_->conns.end() && !it->second->failed()) return it->second;
    auto& slot = s_->dialing[socket];
    // Only the caller that creates the entry also starts the dial; later ones find it and wait.
    if (!slot) {
      slot = std::make_shared<Dial>();
      d = slot;
      // The dial has a bound of its own; callers wait for it only as long
      // as their context lets them, and other sockets' dials run beside it.
      dial = [s = s_, d, socket] {
        auto r = dialControl(socket, s->name, s->clock, steady::now() + kDialTimeout);
        {
          std::lock_guard g(s->mu);
          // The connection is stored and the dial's entry removed under the same lock, so a caller
          // sees one or the other and does not start a second dial in between.
          if (r.ok()) s->conns[socket] = *r;
          if (auto it = s->dialing.find(socket); it != s->dialing.end() && it->second == d) s->dialing.erase(it);
        }
        {
          std::lock_guard g(d->m);
          d->done = true;
          if (r.ok()) {
            d->c = *r;
          } else {
            d->err = r.error();
          }
        }
        d->cv.notify_all();
      };
    }
    d = slot;
  }
  // Dialled on this thread when the pool has shut down (the process is
  // ending).
  if (dial && !dialPool().Submit(dial)) dial();
  auto stop = ctx.AfterDone([d] {
    std::lock_guard lk(d->m);
    d->cv.notify_all();
  });
  std::unique_lock lk(d->m);
  d->cv.wait(lk, [&] { return d->done || ctx.Done(); });
  bool done = d->done;
  auto c = d->c;
  auto err = d->err;
  lk.unlock();
  stop();
  // Only this caller gives up. The dial goes on and may still leave a connection for the next one.
  if (!done) {
    base::Error e = ctx.Err();
    return base::Error::WithCauses(
        fmt::format("{}: vez server at {}: {}", ErrMultiplexerUnavailable.Message(), socket, e.Message()),
        {ErrMultiplexerUnavailable, e});
  }
  if (err) return err;
  return c;
}

namespace {
bool IsConflict(const base::Error& e) {
  // Gives null for errors that did not come from the server, such as a lost connection.
  const Error* se = base::As<Error>(e);
  return se && se->Code == "conflict";
}
}  // namespace

// Makes at most two attempts. The second is for a request that was not sent, or for a conflict
// within a session, where the attachment is forgotten and asked for again. Other errors are
// returned at once, since the server may already have acted on the request.
base::Result<std::string> Client::Call(const base::Context& ctx, const std::string& socket,
                                       const std::string& session, const std::string& method,
                                       const std::optional<json::Value>& params) {
  for (int attempt = 0;; attempt++) {
    auto c = get(ctx, socket);
    if (!c.ok()) return c.error();
    if (!session.empty()) {
      if (base::Error e = (*c)->attach(ctx, session)) {
        // The next round finds the connection failed and dials a new one.
        if (attempt == 0 && base::Is(e, errRequestNotSent)) continue;
        return e;
      }
    }
    auto r = (*c)->call(ctx, method, params);
    if (attempt == 0 && !r.ok()) {
      if (!session.empty() && IsConflict(r.error())) {
        (*c)->detach(session);
        continue;
      }
      if (base::Is(r.error(), errRequestNotSent)) continue;
    }
    return r;
  }
}

// Sends all requests first and then collects the answers, so the batch does not pay a round trip
// for each. The results keep the order of reqs. A request that has to be repeated goes out after
// the others, so the server may run it out of order.
std::vector<base::Result<std::string>> Client::CallMany(const base::Context& ctx, const std::string& socket,
                                                        const std::string& session,
                                                        const std::vector<Request>& reqs) {
  std::vector<base::Result<std::string>> out;
  out.reserve(reqs.size());
  auto one = [&](const Request& r) { return Call(ctx, socket, session, r.method, r.params); };
  auto c = get(ctx, socket);
  // Without a connection or an attachment each request goes through Call, which retries and
  // reports its own error.
  bool ready = c.ok() && (session.empty() || !(*c)->attach(ctx, session));
  if (!ready) {
    for (const Request& r : reqs) out.push_back(one(r));
    return out;
  }
  std::vector<std::pair<std::string, base::Result<std::shared_ptr<Slot>>>> started;
  started.reserve(reqs.size());
  for (const Request& r : reqs) {
    std::string id;
    auto s = (*c)->start(ctx, r.method, r.params, id);
    started.emplace_back(std::move(id), std::move(s));
  }
  bool conflicted = false;
  for (size_t i = 0; i < reqs.size(); i++) {
    auto& [id, s] = started[i];
    base::Result<std::string> r = s.ok() ? (*c)->wait(ctx, *s, id) : base::Result<std::string>(s.error());
    if (!r.ok() && !session.empty() && IsConflict(r.error())) {
      // Detached only for the first conflict. The repeat below may attach again, and a second
      // detach would throw that new attachment away.
      if (!conflicted) (*c)->detach(session);
      conflicted = true;
      r = one(reqs[i]);
    } else if (!r.ok() && base::Is(r.error(), errRequestNotSent)) {
      r = one(reqs[i]);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Takes charge of events: each failing path closes the queue, so its reader does not wait for
// events that will not come. scope counts only when session is empty.
base::Error Client::Watch(const base::Context& ctx, const std::string& socket, const std::string& session,
                          const std::string& scope, std::shared_ptr<EventQueue> events) {
  auto c = get(ctx, socket);
  if (!c.ok()) {
    events->Close();
    return c.error();
  }
  base::Error e;
  if (!session.empty()) {
    e = (*c)->attach(ctx, session);
  } else {
    json::Value p = json::Value::MakeObject();
    p.Set("event_scope", json::Value::String(scope));
    // Not recorded in attached, so each such watch sends it again.
    auto r = (*c)->call(ctx, "session.attach_all", p);
    if (!r.ok()) e = r.error();
  }
  if (e) {
    events->Close();
    return e;
  }
  auto stop = (*c)->watch(std::move(events));
  // The watch ends with the caller's context, or with the connection, whose
  // failure closes every watcher's queue itself.
  ctx.AfterDone(std::move(stop));
  return {};
}

Client& sharedClient() {
  // Created at the first use and not deleted, so it remains usable while other statics are
  // destroyed at exit.
  static Client* c = new Client();
  return *c;
}

}  // namespace hook::mux::vez
