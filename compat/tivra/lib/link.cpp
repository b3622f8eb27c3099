#include "compat/tivra/lib/link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/tivra/lib/frames.h"
#include "compat/tivra/lib/quic.h"

namespace tivra {

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kSilence = 3 * kSecond;      // quiet this long: reconnecting
constexpr uint64_t kAttempt = 3 * kSecond;      // a handshake gets this long
constexpr uint64_t kFresh = 6 * kSecond;        // quiet this long: a new handshake
constexpr uint64_t kKeepAlive = kSecond;
constexpr uint64_t kNoKeepAlive = 0;  // ngtcp2's "off"; a huge timeout overflows into constant pings
constexpr size_t kStreamHigh = 1 << 20;         // stop reading a TCP source above this
constexpr size_t kInputMax = 256 << 10;         // a session's unacknowledged input
constexpr uint64_t kHangUpWait = kSecond / 3;   // a closing link waits this long for hang-ups to arrive


int udpSocket(int family, Address* local) {
  int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  Address any;
  any.ss.ss_family = static_cast<sa_family_t>(family);
  any.len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(fd, any.sa(), any.len) != 0) {
    close(fd);
    return -1;
  }
  local->len = sizeof local->ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local->ss), &local->len);
  return fd;
}

// The local address a datagram to `remote` leaves from, with the socket's port.
Address sourceFor(int fd, const Address& remote) {
  Address local;
  local.len = sizeof local.ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local.ss), &local.len);
  int probe = socket(remote.ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe >= 0 && connect(probe, remote.sa(), remote.len) == 0) {
    Address src;
    src.len = sizeof src.ss;
    getsockname(probe, reinterpret_cast<sockaddr*>(&src.ss), &src.len);
    uint16_t port = local.ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&local.ss)->sin_port)
                                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&local.ss)->sin6_port);
    if (auto a = WithPort(src, port)) local = *a;
  }
  if (probe >= 0) close(probe);
  return local;
}

}  // namespace

class Link::Impl : public Conn::Handler {
 public:
  std::string addrText, serverKey, clientID, name;
  uint16_t quicPort = 0;
  std::unique_ptr<Identity> id;
  tivra_callbacks cb{};
  Address dial;  // the address from addrText

  // Commands from callers, run on the link's thread.
  std::mutex mu;
  std::vector<std::function<void()>> cmds;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread th;

  // Owned by the link's thread.
  int udp = -1;
  Address local, remote;
  std::unique_ptr<Conn> conn;
  int32_t state = -1;
  uint64_t attemptAt = 0, lastRecv = 0, nextTick = 0;
  int attempts = 0;
  bool everConnected = false, paused = false, closed = false;
  bool noAnswerSaid = false;
  int64_t control = -1;
  std::string controlIn;

  struct Listener {
    int fd;
    std::string host;
    uint16_t port;
  };
  std::map<uint16_t, Listener> listeners;
  struct Tcp {
    int fd;
    int64_t stream = -1;
    std::string header;  // sent first when the stream opens
    std::string out;     // bytes from the stream not yet written to fd
    size_t outConsumed = 0;
    bool inEOF = false, streamFin = false, wrShut = false;
  };
  std::map<int, Tcp> tcps;           // by fd
  std::map<int64_t, int> byStream;   // stream id -> fd

  // Sessions: what callers' threads read of one (its queue, whether it is
  // gone) is shared; the rest belongs to the link's thread.
  struct SessionShared {
    std::atomic<size_t> posted{0};  // input handed over, not yet queued by the thread
    std::atomic<size_t> queued{0};  // input queued or unacknowledged
    std::atomic<bool> gone{false};
  };
  std::mutex sessMu;
  std::map<uint64_t, std::shared_ptr<SessionShared>> shared;  // under sessMu
  std::atomic<uint64_t> nextSession{1};
  struct Session {
    std::string id;
    nlohmann::json header;
    tivra_callbacks cb{};
    std::shared_ptr<SessionShared> sh;
    int64_t stream = -1;
    bool started = false;
    int32_t state = -1;
    // The session's input frames from offset `base` on (counted over all
    // its streams) that the server is not known to have: the first
    // `onStream` bytes are written to the current stream, from its offset
    // `streamAt`; the rest wait for a stream. A new stream starts again at
    // `base`, and the server skips what it already took.
    std::string unacked;
    uint64_t base = 0, streamAt = 0;
    size_t onStream = 0;
    frame::Reader in;
  };
  std::map<uint64_t, Session> sessions;
  std::map<int64_t, uint64_t> sessionByStream;

  ~Impl() override {
    for (auto& [p, l] : listeners) close(l.fd);
    for (auto& [fd, t] : tcps) close(fd);
    if (udp >= 0) close(udp);
    if (wake >= 0) close(wake);
  }

  void post(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(mu);
      cmds.push_back(std::move(f));
    }
    uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  void setState(int32_t s, const std::string& detail) {
    if (closed) return;
    state = s;
    if (s == kClosed) closed = true;
    if (cb.state) cb.state(cb.ctx, s, detail.empty() ? nullptr : detail.c_str());
  }

  void sendTo(const Address& to, const uint8_t* p, size_t n) {
    (void)sendto(udp, p, n, MSG_DONTWAIT, to.sa(), to.len);
  }
  std::function<void(const Address&, const uint8_t*, size_t)> sender() {
    return [this](const Address& to, const uint8_t* p, size_t n) { sendTo(to, p, n); };
  }

  // The address a new handshake dials: the learnt QUIC port first, then the
  // enrolled address, in turn.
  Address target() {
    if (quicPort && attempts % 2 == 0) {
      if (auto a = WithPort(dial, quicPort)) return *a;
    }
    return dial;
  }

  void dropForwards() {
    for (auto& [fd, t] : tcps) close(fd);
    tcps.clear();
    byStream.clear();
    sessionByStream.clear();
    closing.clear();
    std::vector<uint64_t> shown;
    for (auto& [k, ss] : sessions) {
      ss.stream = -1;
      ss.onStream = 0;
      if (ss.state == kConnected) shown.push_back(k);
    }
    // A callback may end sessions: each is looked up again.
    for (uint64_t k : shown)
      if (auto it = sessions.find(k); it != sessions.end())
        sessionState(it->second, kReconnecting, "the link is reconnecting");
    control = -1;
    controlIn.clear();
  }

  void startAttempt() {
    dropForwards();
    if (conn) conn->Close(sender());
    conn.reset();
    remote = target();
    ++attempts;
    if (udp < 0 || local.ss.ss_family != remote.ss.ss_family) {
      if (udp >= 0) close(udp);
      udp = udpSocket(remote.ss.ss_family, &local);
    }
    attemptAt = Now();
    if (udp < 0) return;
    local = sourceFor(udp, remote);
    std::string err;
    conn = Conn::Client(this, *id, local, remote, &err);
    if (conn) conn->SetKeepAlive(paused ? kNoKeepAlive : kKeepAlive);
  }

  // --- Conn::Handler ---
  bool CheckPeer(Conn&, const std::string& key) override { return key == serverKey; }

  void Established(Conn& c) override {
    everConnected = true;
    lastRecv = Now();
    noAnswerSaid = false;
    if (auto s = c.OpenStream()) {
      control = *s;
      std::string hello = nlohmann::json{{"t", "hello"}, {"client_id", clientID}, {"name", name}}.dump() + "\n";
      c.Write(control, reinterpret_cast<const uint8_t*>(hello.data()), hello.size(), false);
    }
    setState(kConnected, "");
    for (auto& [fd, t] : tcps)
      if (t.stream < 0) attach(t);
    for (auto& [k, ss] : sessions)
      if (ss.stream < 0) attachSession(k, ss);
  }

  void StreamData(Conn& c, int64_t sid, const uint8_t* p, size_t n, bool fin) override {
    if (auto ss = sessionByStream.find(sid); ss != sessionByStream.end()) {
      c.Consumed(sid, n);
      sessionData(ss->second, p, n);
      return;
    }
    if (sid == control) {
      controlIn.append(reinterpret_cast<const char*>(p), n);
      c.Consumed(sid, n);
      size_t nl;
      while ((nl = controlIn.find('\n')) != std::string::npos) {
        controlMessage(controlIn.substr(0, nl));
        controlIn.erase(0, nl + 1);
      }
      return;
    }
    auto it = byStream.find(sid);
    if (it == byStream.end()) {
      c.Consumed(sid, n);
      return;
    }
    Tcp& t = tcps[it->second];
    t.out.append(reinterpret_cast<const char*>(p), n);
    if (fin) t.streamFin = true;
  }

  void StreamClosed(Conn&, int64_t sid) override {
    if (auto ss = sessionByStream.find(sid); ss != sessionByStream.end()) {
      // The server stopped the stream without an end: another stream shows
      // the session now.
      uint64_t k = ss->second;
      sessionByStream.erase(ss);
      if (auto it = sessions.find(k); it != sessions.end()) {
        it->second.stream = -1;
        endLocal(k, "the session was taken over by another connection");
      }
      return;
    }
    auto it = byStream.find(sid);
    if (it == byStream.end()) return;
    Tcp& t = tcps[it->second];
    t.streamFin = true;
    t.stream = -2;  // gone: drop once written out
    byStream.erase(it);
  }

  void controlMessage(const std::string& line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    auto p = j.find("quic_port");
    if (p == j.end() || !p->is_number_unsigned()) return;
    uint64_t port = p->get<uint64_t>();
    if (port == 0 || port > 65535 || port == quicPort) return;
    quicPort = static_cast<uint16_t>(port);
    std::string ev = nlohmann::json{{"type", "carriers"}, {"quic_port", port}}.dump();
    if (cb.event) cb.event(cb.ctx, ev.c_str());
  }

  void attach(Tcp& t) {
    if (!conn || !conn->Established()) return;
    auto s = conn->OpenStream();
    if (!s) return;
    t.stream = *s;
    byStream[*s] = t.fd;
    conn->Write(*s, reinterpret_cast<const uint8_t*>(t.header.data()), t.header.size(), false);
  }

  // From callers' threads: input for a session's program, accepted while
  // its queue has room (an empty queue takes any amount).
  int32_t queueInput(uint64_t k, char type, const std::string& body) {
    std::shared_ptr<SessionShared> sh;
    {
      std::lock_guard<std::mutex> l(sessMu);
      auto it = shared.find(k);
      if (it == shared.end()) return -1;
      sh = it->second;
    }
    if (sh->gone.load()) return -1;
    size_t n = body.size() + 5 * (body.size() / kChunk + 1);
    size_t inQueue = sh->posted.load() + sh->queued.load();
    if (inQueue > 0 && inQueue + n > kInputMax) return -2;
    sh->posted.fetch_add(n);
    post([this, k, type, body, n, sh] {
      sh->posted.fetch_sub(n);
      auto it = sessions.find(k);
      if (it == sessions.end()) return;
      std::string frames;
      for (size_t at = 0; at < body.size() || at == 0; at += kChunk) {
        frame::append(frames, type, std::string_view(body).substr(at, kChunk));
        if (body.empty()) break;
      }
      sessionFrame(it->second, frames);
    });
    return 0;
  }
  static constexpr size_t kChunk = 64 << 10;

  // From callers' threads: a frame that needs no room (resize, redraw).
  void queueControl(uint64_t k, std::string f) {
    {
      std::lock_guard<std::mutex> l(sessMu);
      auto it = shared.find(k);
      if (it == shared.end() || it->second->gone.load()) return;
    }
    post([this, k, f = std::move(f)] {
      if (auto it = sessions.find(k); it != sessions.end()) sessionFrame(it->second, f);
    });
  }

  // --- sessions (the link's thread) ---

  void sessionState(Session& ss, int32_t st, const std::string& detail) {
    if (ss.state == st && st != kReconnecting) return;
    ss.state = st;
    if (ss.cb.state) ss.cb.state(ss.cb.ctx, st, detail.empty() ? nullptr : detail.c_str());
  }

  // Forgets the input the server acknowledged on the current stream.
  void trimAcked(Session& ss) {
    if (ss.stream < 0 || !conn || ss.onStream == 0) return;
    auto acked = conn->Acked(ss.stream);
    if (!acked || *acked <= ss.streamAt) return;
    size_t n = static_cast<size_t>(std::min<uint64_t>(*acked - ss.streamAt, ss.onStream));
    ss.unacked.erase(0, n);
    ss.base += n;
    ss.streamAt += n;
    ss.onStream -= n;
  }

  void updateQueued(Session& ss) {
    trimAcked(ss);
    ss.sh->queued.store(ss.unacked.size());
  }

  void attachSession(uint64_t k, Session& ss) {
    if (!conn || !conn->Established()) return;
    auto sid = conn->OpenStream();
    if (!sid) return;
    ss.stream = *sid;
    ss.in = frame::Reader();
    sessionByStream[*sid] = k;
    nlohmann::json h = ss.header;
    h["resume"] = ss.started;
    h["at"] = ss.base;
    std::string bytes = h.dump() + "\n";
    ss.streamAt = bytes.size();
    ss.onStream = ss.unacked.size();
    bytes += ss.unacked;
    conn->Write(*sid, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    updateQueued(ss);
  }

  // Queues a frame for the session's stream (or until there is one), and
  // keeps it until the server acknowledged it.
  void sessionFrame(Session& ss, const std::string& f) {
    ss.unacked += f;
    if (ss.stream >= 0 && conn) {
      conn->Write(ss.stream, reinterpret_cast<const uint8_t*>(f.data()), f.size(), false);
      ss.onStream += f.size();
    }
    updateQueued(ss);
  }

  void sessionData(uint64_t k, const uint8_t* p, size_t n) {
    auto it = sessions.find(k);
    if (it == sessions.end()) return;
    Session& ss = it->second;
    ss.in.feed(p, n);
    while (auto f = ss.in.next()) {
      auto& [type, body] = *f;
      if (type == frame::kStarted) {
        ss.started = true;
        sessionState(ss, kConnected, "");
      } else if (type == frame::kOutput) {
        if (!body.empty() && ss.cb.output)
          ss.cb.output(ss.cb.ctx, reinterpret_cast<const uint8_t*>(body.data()), body.size());
      } else if (type == frame::kEnded) {
        endLocal(k, body);
        return;
      }
      // The callbacks above may have ended the session.
      it = sessions.find(k);
      if (it == sessions.end()) return;
    }
    if (ss.in.bad()) endLocal(k, "tivra: a malformed session stream");
  }

  // The session ended on the server's side (or cannot go on): closed with
  // the reason, and gone.
  void endLocal(uint64_t k, const std::string& why) {
    auto it = sessions.find(k);
    if (it == sessions.end()) return;
    Session ss = std::move(it->second);
    sessions.erase(it);
    if (ss.stream >= 0) sessionByStream.erase(ss.stream);
    ss.sh->gone.store(true);
    ss.state = -1;
    if (ss.cb.state) ss.cb.state(ss.cb.ctx, kClosed, why.empty() ? nullptr : why.c_str());
  }

  // The caller's end: the program is hung up or killed and the session
  // forgets its callbacks at once.
  void endByCaller(uint64_t k, bool kill) {
    auto it = sessions.find(k);
    if (it == sessions.end()) return;
    Session& ss = it->second;
    ss.sh->gone.store(true);
    if (ss.stream >= 0 && conn) {
      std::string f = frame::make(kill ? frame::kKill : frame::kClose);
      conn->Write(ss.stream, reinterpret_cast<const uint8_t*>(f.data()), f.size(), true);
      sessionByStream.erase(ss.stream);
      closing.push_back(ss.stream);
    }
    // A session that never reached the server has no program to end.
    sessions.erase(it);
  }
  std::vector<int64_t> closing;  // streams carrying a hang-up not yet acknowledged

  // Before the link goes: hang up the sessions left open and give the
  // hang-ups a moment to reach the server, so no program waits for a device
  // that closed its link.
  void hangUpAll() {
    std::vector<uint64_t> keys;
    for (auto& [k, ss] : sessions) keys.push_back(k);
    for (uint64_t k : keys) endByCaller(k, false);
    if (!conn || conn->Dead() || !conn->Established()) return;
    auto waiting = [&] {
      for (int64_t s : closing)
        if (conn->Pending(s) > 0) return true;
      return false;
    };
    uint64_t until = Now() + kHangUpWait;
    while (waiting() && !conn->Dead() && Now() < until) {
      conn->Flush(sender());
      pollfd pf{udp, POLLIN, 0};
      poll(&pf, 1, 10);
      if (pf.revents & POLLIN) readUDP();
      if (Now() >= conn->Expiry()) conn->HandleExpiry();
    }
  }

  // --- the loop ---
  void run() {
    setState(kConnecting, "");
    startAttempt();
    nextTick = Now() + kSecond;
    while (!stop.load()) {
      std::vector<pollfd> fds;
      fds.push_back({wake, POLLIN, 0});
      fds.push_back({udp, POLLIN, 0});
      std::vector<uint16_t> lports;
      for (auto& [p, l] : listeners) {
        fds.push_back({l.fd, POLLIN, 0});
        lports.push_back(p);
      }
      std::vector<int> tfds;
      for (auto& [fd, t] : tcps) {
        short ev = 0;
        if (!t.inEOF && t.stream >= 0 && conn && conn->Pending(t.stream) < kStreamHigh) ev |= POLLIN;
        if (t.out.size() > t.outConsumed || (t.streamFin && !t.wrShut) || t.stream == -2) ev |= POLLOUT;
        fds.push_back({fd, ev, 0});
        tfds.push_back(fd);
      }
      uint64_t now = Now();
      uint64_t due = nextTick;
      if (conn && !conn->Dead()) due = std::min<uint64_t>(due, conn->Expiry());
      int timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now) / 1000000 + 1, 1000));
      poll(fds.data(), fds.size(), timeout);
      if (stop.load()) break;

      if (fds[0].revents & POLLIN) {
        uint64_t v;
        (void)!read(wake, &v, sizeof v);
        std::vector<std::function<void()>> todo;
        {
          std::lock_guard<std::mutex> l(mu);
          todo.swap(cmds);
        }
        for (auto& f : todo) f();
      }
      if (fds[1].revents & POLLIN) readUDP();
      for (size_t i = 0; i < lports.size(); ++i)
        if (fds[2 + i].revents & POLLIN) acceptOn(lports[i]);
      for (size_t i = 0; i < tfds.size(); ++i) {
        short re = fds[2 + lports.size() + i].revents;
        if (re) tcpReady(tfds[i], re);
      }
      if (conn && !conn->Dead() && Now() >= conn->Expiry()) conn->HandleExpiry();
      if (conn && conn->Dead()) connEnded();
      if (Now() >= nextTick) tick();
      if (conn && !conn->Dead()) conn->Flush(sender());
      if (conn && conn->Dead()) connEnded();
      for (auto& [k, ss] : sessions) updateQueued(ss);
      std::erase_if(closing, [&](int64_t s) { return !conn || conn->Pending(s) == 0; });
    }
    hangUpAll();
    for (auto& [k, ss] : sessions) ss.sh->gone.store(true);
    if (conn) conn->Close(sender());
  }

  void readUDP() {
    uint8_t buf[65536];
    for (int i = 0; i < 256; ++i) {
      Address from;
      from.len = sizeof from.ss;
      ssize_t n = recvfrom(udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from.ss), &from.len);
      if (n < 0) break;
      if (!conn || conn->Dead()) continue;
      if (conn->Read(local, from, buf, static_cast<size_t>(n))) {
        lastRecv = Now();
        if (state == kReconnecting && conn->Established()) setState(kConnected, "");
      }
    }
  }

  void connEnded() {
    if (closed) return;
    Conn::End e = conn->Failure();
    if (e == Conn::End::PeerKeyRefused) {
      setState(kClosed, "the server shows another key (" + conn->FailureText() + ")");
    } else if (e == Conn::End::RefusedByPeer) {
      setState(kClosed, "the server refused this device");
    } else {
      // Idle, closed by the server or a transport error: start over.
      setState(everConnected ? kReconnecting : kConnecting, "the connection to " + addrText + " ended");
      startAttempt();
      return;
    }
    conn.reset();
    dropForwards();
  }

  void tick() {
    uint64_t now = Now();
    nextTick = now + kSecond;
    if (closed) return;
    if (!conn || !conn->Established()) {
      if (now - attemptAt >= kAttempt) {
        std::string detail = "no answer from " + remote.String();
        if (!noAnswerSaid || state != (everConnected ? kReconnecting : kConnecting)) {
          noAnswerSaid = true;
          setState(everConnected ? kReconnecting : kConnecting, detail);
        }
        startAttempt();
      }
      return;
    }
    if (paused) return;
    if (now - lastRecv >= kSilence && state == kConnected)
      setState(kReconnecting, "no answer from " + remote.String() + " for 3 s");
    if (now - lastRecv >= kFresh) {
      noAnswerSaid = false;
      startAttempt();
      return;
    }
    uint32_t us = static_cast<uint32_t>(std::min<uint64_t>(conn->SmoothedRTT() / 1000, UINT32_MAX));
    if (state == kConnected && cb.stats) cb.stats(cb.ctx, us, "udp");
    std::vector<uint64_t> keys;
    for (auto& [k, ss] : sessions)
      if (ss.state == kConnected && ss.cb.stats) keys.push_back(k);
    for (uint64_t k : keys)
      if (auto it = sessions.find(k); it != sessions.end()) it->second.cb.stats(it->second.cb.ctx, us, "udp");
  }

  void acceptOn(uint16_t port) {
    auto it = listeners.find(port);
    if (it == listeners.end()) return;
    for (;;) {
      int fd = accept4(it->second.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      Tcp t;
      t.fd = fd;
      t.header = nlohmann::json{{"t", "fwd"}, {"host", it->second.host}, {"port", it->second.port}}.dump() + "\n";
      auto [ins, ok] = tcps.emplace(fd, std::move(t));
      attach(ins->second);
    }
  }

  void tcpReady(int fd, short re) {
    auto it = tcps.find(fd);
    if (it == tcps.end()) return;
    Tcp& t = it->second;
    if (re & (POLLOUT | POLLERR | POLLHUP)) {
      while (t.out.size() > t.outConsumed) {
        ssize_t n = send(fd, t.out.data() + t.outConsumed, t.out.size() - t.outConsumed, MSG_NOSIGNAL);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          finish(t, true);
          return;
        }
        t.outConsumed += static_cast<size_t>(n);
        if (t.stream >= 0 && conn) conn->Consumed(t.stream, static_cast<size_t>(n));
      }
      if (t.outConsumed == t.out.size()) {
        t.out.clear();
        t.outConsumed = 0;
        if (t.streamFin && !t.wrShut) {
          shutdown(fd, SHUT_WR);
          t.wrShut = true;
        }
      }
    }
    if ((re & (POLLIN | POLLHUP | POLLERR)) && !t.inEOF && t.stream >= 0 && conn) {
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        conn->Write(t.stream, buf, static_cast<size_t>(n), false);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        t.inEOF = true;
        conn->Write(t.stream, nullptr, 0, true);
      }
    }
    if ((t.inEOF && t.wrShut) || (t.stream == -2 && t.out.empty())) finish(t, false);
  }

  // An aborted connection resets its stream; a finished one leaves the
  // stream to end once the server acknowledged our last bytes.
  void finish(Tcp& t, bool abort) {
    if (t.stream >= 0) {
      if (abort && conn) conn->Reset(t.stream);
      byStream.erase(t.stream);
    }
    int fd = t.fd;
    close(fd);
    tcps.erase(fd);
  }
};

Link::Link(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
Link::~Link() = default;

Link* Link::Open(const tivra_link_options* o, tivra_callbacks cb, std::string* err) {
  if (!o || !o->device_key || o->device_key_len == 0) {
    *err = "tivra: no device key";
    return nullptr;
  }
  auto im = std::make_unique<Impl>();
  im->id = Identity::Load(o->device_key, o->device_key_len);
  if (!im->id) {
    *err = "tivra: bad device key";
    return nullptr;
  }
  im->addrText = o->addr ? o->addr : "";
  im->serverKey = o->server_key ? o->server_key : "";
  im->clientID = o->client_id ? o->client_id : "";
  im->name = o->name ? o->name : "";
  im->quicPort = o->quic_port;
  if (im->serverKey.empty()) {
    *err = "tivra: no server key";
    return nullptr;
  }
  auto a = Resolve(im->addrText);
  if (!a) {
    *err = "tivra: bad server address " + im->addrText;
    return nullptr;
  }
  im->dial = *a;
  im->cb = cb;
  im->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (im->wake < 0) {
    *err = "tivra: " + std::string(strerror(errno));
    return nullptr;
  }
  Impl* raw = im.get();
  Link* l = new Link(std::move(im));
  raw->th = std::thread([raw] { raw->run(); });
  return l;
}

void Link::Close(Link* l) {
  Impl* im = l->impl_.get();
  im->stop.store(true);
  uint64_t one = 1;
  (void)!write(im->wake, &one, sizeof one);
  if (im->th.get_id() == std::this_thread::get_id()) {
    // Closed from one of its own callbacks: the thread frees the link.
    im->th.detach();
    return;  // leaks the link rather than free it under the running loop
  }
  im->th.join();
  delete l;
}

uint16_t Link::Forward(uint16_t local, const std::string& host, uint16_t port, std::string* err) {
  if (host.empty() || port == 0) {
    *err = "tivra: forward needs a remote host and port";
    return 0;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("tivra: ") + strerror(errno);
    return 0;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(local);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    *err = std::string("tivra: listen on 127.0.0.1:") + std::to_string(local) + ": " + strerror(errno);
    close(fd);
    return 0;
  }
  uint16_t got = ntohs(sa.sin_port);
  Impl* im = impl_.get();
  im->post([im, got, fd, host, port] {
    auto old = im->listeners.find(got);
    if (old != im->listeners.end()) close(old->second.fd);
    im->listeners[got] = Impl::Listener{fd, host, port};
  });
  return got;
}

void Link::Unforward(uint16_t local) {
  Impl* im = impl_.get();
  im->post([im, local] {
    auto it = im->listeners.find(local);
    if (it == im->listeners.end()) return;
    close(it->second.fd);
    im->listeners.erase(it);
  });
}

void Link::NetworkChanged() {
  Impl* im = impl_.get();
  im->post([im] {
    if (!im->conn || im->conn->Dead() || !im->conn->Established()) {
      im->startAttempt();
      return;
    }
    // A new socket on a new port; the server validates the new path.
    Address local;
    int fd = udpSocket(im->remote.ss.ss_family, &local);
    if (fd < 0) return;
    local = sourceFor(fd, im->remote);
    if (!im->conn->Migrate(local, im->remote)) {
      close(fd);
      return;
    }
    close(im->udp);
    im->udp = fd;
    im->local = local;
  });
}

namespace {
std::string randomID() {
  uint8_t b[12];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return {};
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(hex[c >> 4]);
    s.push_back(hex[c & 15]);
  }
  return s;
}
}  // namespace

uint64_t Link::OpenSession(const tivra_open_options* o, tivra_callbacks cb, std::string* err) {
  if (!o) {
    *err = "tivra: no session options";
    return 0;
  }
  nlohmann::json h{{"t", "session"}};
  std::string id = o->session_id ? o->session_id : "";
  if (id.empty()) id = randomID();
  if (id.empty()) {
    *err = "tivra: no random bytes for a session id";
    return 0;
  }
  h["id"] = id;
  if (o->argv) {
    auto a = nlohmann::json::parse(o->argv, nullptr, false);
    bool ok = a.is_array();
    for (const auto& w : a) ok = ok && w.is_string();
    if (!ok) {
      *err = "tivra: the command is not a JSON list of texts";
      return 0;
    }
    h["argv"] = a;
  }
  if (o->cwd && *o->cwd) h["cwd"] = o->cwd;
  h["cols"] = o->cols;
  h["rows"] = o->rows;
  h["width_px"] = o->width_px;
  h["height_px"] = o->height_px;
  Impl* im = impl_.get();
  uint64_t k = im->nextSession.fetch_add(1);
  auto sh = std::make_shared<Impl::SessionShared>();
  {
    std::lock_guard<std::mutex> l(im->sessMu);
    im->shared[k] = sh;
  }
  im->post([im, k, h = std::move(h), cb, sh, id] {
    Impl::Session ss;
    ss.id = id;
    ss.header = h;
    ss.cb = cb;
    ss.sh = sh;
    auto& s = im->sessions.emplace(k, std::move(ss)).first->second;
    im->sessionState(s, kConnecting, "");
    if (im->sessions.count(k)) im->attachSession(k, s);
  });
  return k;
}

int32_t Link::Send(uint64_t k, const uint8_t* p, size_t n) {
  return impl_->queueInput(k, frame::kInput, std::string(reinterpret_cast<const char*>(p), n));
}

int32_t Link::Paste(uint64_t k, const std::string& text) { return impl_->queueInput(k, frame::kPaste, text); }

void Link::Resize(uint64_t k, uint16_t cols, uint16_t rows, uint32_t w, uint32_t h) {
  std::string body;
  for (uint32_t v : {uint32_t(cols), uint32_t(rows), w, h}) frame::putU32(body, v);
  impl_->queueControl(k, frame::make(frame::kResize, body));
}

void Link::Redraw(uint64_t k) { impl_->queueControl(k, frame::make(frame::kRedraw)); }

void Link::EndSession(uint64_t k, bool kill) {
  Impl* im = impl_.get();
  {
    std::lock_guard<std::mutex> l(im->sessMu);
    auto it = im->shared.find(k);
    if (it == im->shared.end()) return;
    it->second->gone.store(true);
    im->shared.erase(it);
  }
  if (im->th.get_id() == std::this_thread::get_id()) {
    im->endByCaller(k, kill);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  im->post([im, k, kill, done] {
    im->endByCaller(k, kill);
    done->set_value();
  });
  // A link that is stopping hangs up its sessions itself.
  while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (im->stop.load()) return;
}

void Link::Pause() {
  Impl* im = impl_.get();
  im->post([im] {
    im->paused = true;
    if (im->conn) im->conn->SetKeepAlive(kNoKeepAlive);
  });
}

void Link::Wake() {
  Impl* im = impl_.get();
  im->post([im] {
    im->paused = false;
    im->lastRecv = Now();
    if (!im->conn || im->conn->Dead() || !im->conn->Established()) {
      im->startAttempt();
      return;
    }
    // Probe at once: a keep-alive due now.
    im->conn->SetKeepAlive(1);
    im->conn->HandleExpiry();
    im->conn->Flush(im->sender());
    im->conn->SetKeepAlive(kKeepAlive);
  });
}

}  // namespace tivra
