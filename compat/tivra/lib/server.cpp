#include "compat/tivra/lib/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "compat/tivra/lib/frames.h"
#include "compat/tivra/lib/pty.h"
#include "compat/tivra/lib/quic.h"

namespace tivra {

namespace {
constexpr size_t kStreamHigh = 1 << 20;
constexpr uint64_t kSecond = 1000000000ull;
// A session whose device went away keeps running this long for it to come
// back; its output meanwhile is kept up to kHeld bytes (the latest).
constexpr uint64_t kDetachedLife = 12 * 3600 * kSecond;
// An ended session's record answers a returning device this long.
constexpr uint64_t kEndedLife = 60 * kSecond;
constexpr size_t kHeld = 1 << 20;
// Input waiting for the terminal beyond this ends the stream: the device
// bounds its own queue well below it.
constexpr size_t kInputCap = 8 << 20;
// Input is credited back to the device only while the terminal takes it,
// so a program that stops reading holds its device's input queue.
constexpr size_t kCreditBelow = 256 << 10;
std::string cidKey(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
}  // namespace

class Server::Impl : public Conn::Handler {
 public:
  int udp = -1, wake = -1;
  Address local;
  std::unique_ptr<Identity> id;
  std::atomic<bool> stop{false};
  std::atomic<uint16_t> announce{0};
  std::atomic<int> handshakes{0};
  std::mutex mu;
  std::set<std::string> allowed;
  std::string devicesFile;

  struct Tcp {
    int fd = -1;
    int64_t stream = -1;
    bool connecting = true, inEOF = false, streamFin = false, wrShut = false;
    std::string out;
    size_t outConsumed = 0;
  };
  // A terminal session: its program, and the stream of the device that
  // shows it (none while that device is away).
  struct Session {
    std::optional<PtyProgram> prog;
    Conn* conn = nullptr;
    int64_t stream = -1;
    frame::Reader in;
    std::string toPty, held;
    size_t uncredited = 0;  // stream bytes received, not yet given back as credit
    // Input frame bytes taken from all the session's streams; the device
    // starts each stream at an offset of that count, and the first `skip`
    // bytes of the current one were taken from an earlier one.
    uint64_t received = 0, skip = 0;
    std::optional<std::string> ended;  // why, once it ended
    bool endSent = false;
    uint64_t since = 0;  // detached or ended at
  };
  std::map<std::string, std::unique_ptr<Session>> sessions;  // by device key and session id

  struct Peer {
    uint64_t serial = 0;  // tells a peer from a later one at the same address
    std::string key;      // the device's public key
    std::map<int64_t, Session*> sessionStreams;
    std::unique_ptr<Conn> conn;
    std::map<int64_t, std::string> headers;  // streams whose first line is incomplete
    std::map<int64_t, int> byStream;         // forward streams -> fd
    std::map<int, Tcp> tcps;
  };
  std::map<Conn*, std::unique_ptr<Peer>> peers;
  uint64_t peerSerial = 0;
  std::map<std::string, Conn*> byCID;

  ~Impl() override {
    for (auto& [c, p] : peers)
      for (auto& [fd, t] : p->tcps) close(fd);
    if (udp >= 0) close(udp);
    if (wake >= 0) close(wake);
  }

  Peer& peerOf(Conn& c) { return *static_cast<Peer*>(c.user); }
  std::function<void(const Address&, const uint8_t*, size_t)> sender() {
    return [this](const Address& to, const uint8_t* p, size_t n) {
      (void)sendto(udp, p, n, MSG_DONTWAIT, to.sa(), to.len);
    };
  }

  bool CheckPeer(Conn& c, const std::string& key) override {
    if (c.user) peerOf(c).key = key;
    std::lock_guard<std::mutex> l(mu);
    if (allowed.count(key)) return true;
    if (devicesFile.empty()) return false;
    std::ifstream f(devicesFile);
    std::string line;
    while (std::getline(f, line))
      if (line == key) {
        allowed.insert(key);
        return true;
      }
    return false;
  }
  void Established(Conn&) override { handshakes.fetch_add(1); }
  void NewCID(Conn& c, const ngtcp2_cid& cid) override { byCID[cidKey(cid.data, cid.datalen)] = &c; }
  void RetiredCID(Conn&, const ngtcp2_cid& cid) override { byCID.erase(cidKey(cid.data, cid.datalen)); }

  void StreamData(Conn& c, int64_t sid, const uint8_t* p, size_t n, bool fin) override {
    Peer& peer = peerOf(c);
    if (auto ss = peer.sessionStreams.find(sid); ss != peer.sessionStreams.end()) {
      ss->second->uncredited += n;
      take(c, *ss->second, std::string_view(reinterpret_cast<const char*>(p), n));
      return;
    }
    auto fwd = peer.byStream.find(sid);
    if (fwd != peer.byStream.end()) {
      Tcp& t = peer.tcps[fwd->second];
      t.out.append(reinterpret_cast<const char*>(p), n);
      if (fin) t.streamFin = true;
      return;
    }
    std::string& h = peer.headers[sid];
    h.append(reinterpret_cast<const char*>(p), n);
    size_t nl = h.find('\n');
    if (nl == std::string::npos) {
      c.Consumed(sid, n);
      if (h.size() > 4096) {
        c.Reset(sid);
        peer.headers.erase(sid);
      }
      return;
    }
    std::string line = h.substr(0, nl), rest = h.substr(nl + 1);
    peer.headers.erase(sid);
    c.Consumed(sid, n - rest.size());
    auto j = nlohmann::json::parse(line, nullptr, false);
    std::string type = j.is_object() && j.contains("t") && j["t"].is_string() ? j["t"].get<std::string>() : "";
    if (type == "hello") {
      uint16_t port = announce.load();
      std::string reply = nlohmann::json{{"quic_port", port ? port : localPort()}}.dump() + "\n";
      c.Write(sid, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), false);
      c.Consumed(sid, rest.size());
      return;
    }
    if (type == "session") {
      c.Consumed(sid, rest.size());
      openSession(c, sid, j, rest);
      return;
    }
    if (type == "fwd" && j.contains("host") && j["host"].is_string() && j.contains("port") &&
        j["port"].is_number_unsigned() && j["port"].get<uint64_t>() > 0 && j["port"].get<uint64_t>() < 65536) {
      int fd = dial(j["host"].get<std::string>(), static_cast<uint16_t>(j["port"].get<uint64_t>()));
      if (fd < 0) {
        c.Reset(sid);
        return;
      }
      Tcp t;
      t.fd = fd;
      t.stream = sid;
      t.out = rest;
      t.streamFin = fin;
      peer.tcps[fd] = std::move(t);
      peer.byStream[sid] = fd;
      return;
    }
    c.Reset(sid);
  }

  void StreamClosed(Conn& c, int64_t sid) override {
    Peer& peer = peerOf(c);
    peer.headers.erase(sid);
    if (auto ss = peer.sessionStreams.find(sid); ss != peer.sessionStreams.end()) {
      detach(*ss->second);
      peer.sessionStreams.erase(ss);
      return;
    }
    auto it = peer.byStream.find(sid);
    if (it == peer.byStream.end()) return;
    Tcp& t = peer.tcps[it->second];
    t.streamFin = true;
    t.stream = -2;
    peer.byStream.erase(it);
  }

  // --- terminal sessions ---

  static void put(Conn& c, int64_t sid, const std::string& bytes, bool fin = false) {
    c.Write(sid, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fin);
  }

  static std::string textOf(const nlohmann::json& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static uint64_t numberOf(const nlohmann::json& j, const char* k, uint64_t max) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_unsigned()) return 0;
    return std::min<uint64_t>(it->get<uint64_t>(), max);
  }

  void attach(Conn& c, int64_t sid, Session& s) {
    if (s.conn && peers.count(s.conn)) {
      // Shown on another stream until now: that one stops.
      peerOf(*s.conn).sessionStreams.erase(s.stream);
      s.conn->Reset(s.stream);
    }
    s.conn = &c;
    s.stream = sid;
    s.uncredited = 0;
    s.skip = 0;
    peerOf(c).sessionStreams[sid] = &s;
  }

  void detach(Session& s) {
    s.conn = nullptr;
    s.stream = -1;
    if (!s.ended) s.since = Now();
  }

  void endSession(Session& s, const std::string& why) {
    s.ended = why;
    s.since = Now();
    s.toPty.clear();
    if (s.conn && !s.endSent) {
      put(*s.conn, s.stream, frame::make(frame::kEnded, why), true);
      s.endSent = true;
    }
  }

  // A stream's header names a session: a new one starts its program; one
  // that runs (a device coming back) is shown on this stream from now on.
  void openSession(Conn& c, int64_t sid, const nlohmann::json& j, const std::string& rest) {
    Peer& peer = peerOf(c);
    std::string id = textOf(j, "id");
    if (id.empty() || peer.key.empty()) {
      c.Reset(sid);
      return;
    }
    bool resume = j.contains("resume") && j["resume"].is_boolean() && j["resume"].get<bool>();
    // Where the device's input on this stream starts (see frames.h).
    std::optional<uint64_t> from;
    if (auto f = j.find("at"); f != j.end() && f->is_number_unsigned()) from = f->get<uint64_t>();
    std::string key = peer.key + "\n" + id;
    auto it = sessions.find(key);
    if (it != sessions.end() && (resume || !it->second->ended)) {
      Session& s = *it->second;
      // The device resends from what it knows reached us; a start beyond
      // what we took would leave a hole in the input.
      if (!s.ended && from && *from > s.received) {
        put(c, sid, frame::make(frame::kEnded, "tivra: input of the session was lost"), true);
        return;
      }
      attach(c, sid, s);
      if (s.ended) {
        put(c, sid, frame::make(frame::kEnded, *s.ended), true);
        s.endSent = true;
        return;
      }
      s.skip = from ? s.received - *from : 0;
      put(c, sid, frame::make(frame::kStarted));
      for (size_t at = 0; at < s.held.size(); at += frame::kMaxPayload)
        put(c, sid, frame::make(frame::kOutput, std::string_view(s.held).substr(at, frame::kMaxPayload)));
      s.held.clear();
      // Output lost with the old connection is drawn again.
      s.prog->Redraw();
    } else if (resume) {
      put(c, sid, frame::make(frame::kEnded, "the session ended while the link was down"), true);
      return;
    } else {
      if (it != sessions.end() && it->second->conn && peers.count(it->second->conn))
        peerOf(*it->second->conn).sessionStreams.erase(it->second->stream);  // the ended record is replaced
      PtyProgram::Options o;
      if (auto a = j.find("argv"); a != j.end() && a->is_array()) {
        for (const auto& w : *a) {
          if (!w.is_string()) {
            put(c, sid, frame::make(frame::kEnded, "tivra: the command is not a list of texts"), true);
            return;
          }
          o.argv.push_back(w.get<std::string>());
        }
        if (o.argv.empty()) {
          put(c, sid, frame::make(frame::kEnded, "tivra: an empty command"), true);
          return;
        }
      }
      o.cwd = textOf(j, "cwd");
      o.cols = static_cast<uint16_t>(numberOf(j, "cols", 65535));
      o.rows = static_cast<uint16_t>(numberOf(j, "rows", 65535));
      o.widthPx = static_cast<uint32_t>(numberOf(j, "width_px", UINT32_MAX));
      o.heightPx = static_cast<uint32_t>(numberOf(j, "height_px", UINT32_MAX));
      std::string err;
      auto prog = PtyProgram::Start(o, &err);
      if (!prog) {
        put(c, sid, frame::make(frame::kEnded, err), true);
        return;
      }
      auto sess = std::make_unique<Session>();
      sess->prog = std::move(prog);
      Session& s = *sess;
      s.received = from.value_or(0);
      sessions[key] = std::move(sess);
      attach(c, sid, s);
      put(c, sid, frame::make(frame::kStarted));
    }
    Session& s = *sessions[key];
    if (!rest.empty()) take(c, s, rest);
  }

  // Bytes of the session's current stream: what an earlier stream carried
  // already is passed over.
  void take(Conn& c, Session& s, std::string_view bytes) {
    size_t seen = static_cast<size_t>(std::min<uint64_t>(s.skip, bytes.size()));
    s.skip -= seen;
    bytes.remove_prefix(seen);
    s.received += bytes.size();
    s.in.feed(bytes);
    sessionInput(c, s);
  }

  void sessionInput(Conn& c, Session& s) {
    while (auto f = s.in.next()) {
      if (s.ended || !s.prog) continue;
      auto& [type, body] = *f;
      if (type == frame::kInput) {
        s.toPty += body;
      } else if (type == frame::kPaste) {
        s.toPty += s.prog->PasteBytes(body);
      } else if (type == frame::kResize && body.size() == 16) {
        s.prog->Resize(static_cast<uint16_t>(std::min<uint32_t>(frame::getU32(body, 0), 65535)),
                       static_cast<uint16_t>(std::min<uint32_t>(frame::getU32(body, 4), 65535)),
                       frame::getU32(body, 8), frame::getU32(body, 12));
      } else if (type == frame::kRedraw) {
        s.prog->Redraw();
      } else if (type == frame::kClose) {
        s.prog->HangUp();
      } else if (type == frame::kKill) {
        s.prog->Kill();
      }
    }
    if (s.in.bad() || s.toPty.size() > kInputCap) {
      int64_t sid = s.stream;
      peerOf(c).sessionStreams.erase(sid);
      detach(s);
      c.Reset(sid);
      return;
    }
    credit(s);
  }

  void credit(Session& s) {
    if (!s.conn || s.uncredited == 0 || (s.toPty.size() >= kCreditBelow && !s.ended)) return;
    s.conn->Consumed(s.stream, s.uncredited);
    s.uncredited = 0;
  }

  void ptyReady(Session& s, short re) {
    PtyProgram& p = *s.prog;
    if ((re & POLLOUT) && !s.toPty.empty()) {
      ssize_t n = write(p.fd(), s.toPty.data(), s.toPty.size());
      if (n > 0) s.toPty.erase(0, static_cast<size_t>(n));
      credit(s);
    }
    if (re & (POLLIN | POLLHUP | POLLERR)) readPty(s, 4);
  }

  // Reads up to `rounds` chunks of output; the terminal closes at its end.
  void readPty(Session& s, int rounds) {
    PtyProgram& p = *s.prog;
    char buf[65536];
    for (int i = 0; i < rounds && p.fd() >= 0; ++i) {
      ssize_t n = read(p.fd(), buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        // EIO: every writer of the terminal is gone.
        p.CloseTerminal();
        return;
      }
      p.Watch(buf, static_cast<size_t>(n));
      if (s.conn) {
        put(*s.conn, s.stream, frame::make(frame::kOutput, std::string_view(buf, static_cast<size_t>(n))));
      } else {
        s.held.append(buf, static_cast<size_t>(n));
        if (s.held.size() > kHeld) s.held.erase(0, s.held.size() - kHeld);
      }
    }
  }

  // Ends the sessions whose program was reaped, hangs up the ones away too
  // long and forgets the ended ones nobody came back for.
  void tendSessions() {
    uint64_t now = Now();
    for (auto it = sessions.begin(); it != sessions.end();) {
      Session& s = *it->second;
      if (!s.ended && s.prog) {
        if (auto why = s.prog->Reap()) {
          // The program is gone; what it wrote last is still in the terminal.
          readPty(s, 64);
          s.prog->CloseTerminal();
          endSession(s, *why);
        } else if (!s.conn && now - s.since > kDetachedLife) {
          s.prog->HangUp();
        }
      }
      if (s.ended && !s.conn && now - s.since > kEndedLife)
        it = sessions.erase(it);
      else
        ++it;
    }
  }

  uint16_t localPort() const {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local.ss)->sin_port);
  }

  static int dial(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string p = std::to_string(port);
    if (getaddrinfo(host.c_str(), p.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS) {
      close(fd);
      fd = -1;
    }
    freeaddrinfo(res);
    return fd;
  }

  void readUDP() {
    uint8_t buf[65536];
    for (int i = 0; i < 256; ++i) {
      Address from;
      from.len = sizeof from.ss;
      ssize_t n = recvfrom(udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from.ss), &from.len);
      if (n < 0) break;
      ngtcp2_version_cid vc;
      if (ngtcp2_pkt_decode_version_cid(&vc, buf, static_cast<size_t>(n), 18) != 0) continue;
      auto it = byCID.find(cidKey(vc.dcid, vc.dcidlen));
      Conn* c = it == byCID.end() ? nullptr : it->second;
      if (!c) {
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, buf, static_cast<size_t>(n)) != 0) continue;
        std::string err;
        auto conn = Conn::Server(this, *id, local, from, hd, &err);
        if (!conn) continue;
        auto peer = std::make_unique<Peer>();
        peer->serial = ++peerSerial;
        c = conn.get();
        c->user = peer.get();
        peer->conn = std::move(conn);
        byCID[cidKey(hd.dcid.data, hd.dcid.datalen)] = c;
        for (auto& cid : c->CIDs()) byCID[cidKey(cid.data, cid.datalen)] = c;
        peers[c] = std::move(peer);
      }
      if (!c->Read(local, from, buf, static_cast<size_t>(n))) {
        c->Close(sender());
        drop(c);
        continue;
      }
      for (auto& cid : c->CIDs()) byCID[cidKey(cid.data, cid.datalen)] = c;
    }
  }

  void drop(Conn* c) {
    for (auto it = byCID.begin(); it != byCID.end();) it = it->second == c ? byCID.erase(it) : std::next(it);
    auto p = peers.find(c);
    if (p == peers.end()) return;
    for (auto& [fd, t] : p->second->tcps) close(fd);
    for (auto& [sid, sess] : p->second->sessionStreams) detach(*sess);
    peers.erase(p);
  }

  void tcpReady(Peer& peer, int fd, short re) {
    auto it = peer.tcps.find(fd);
    if (it == peer.tcps.end()) return;
    Tcp& t = it->second;
    Conn& c = *peer.conn;
    if (t.connecting && (re & (POLLOUT | POLLERR | POLLHUP))) {
      int soerr = 0;
      socklen_t l = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l);
      if (soerr != 0) {
        finish(peer, t, true);
        return;
      }
      t.connecting = false;
    }
    if (t.connecting) return;
    if (re & (POLLOUT | POLLERR | POLLHUP)) {
      while (t.out.size() > t.outConsumed) {
        ssize_t n = send(fd, t.out.data() + t.outConsumed, t.out.size() - t.outConsumed, MSG_NOSIGNAL);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          finish(peer, t, true);
          return;
        }
        t.outConsumed += static_cast<size_t>(n);
        if (t.stream >= 0) c.Consumed(t.stream, static_cast<size_t>(n));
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
    if ((re & (POLLIN | POLLHUP | POLLERR)) && !t.inEOF && t.stream >= 0) {
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.Write(t.stream, buf, static_cast<size_t>(n), false);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        t.inEOF = true;
        c.Write(t.stream, nullptr, 0, true);
      }
    }
    if ((t.inEOF && t.wrShut) || (t.stream == -2 && t.out.empty())) finish(peer, t, false);
  }

  // An aborted connection resets its stream; a finished one leaves the
  // stream to end once the peer acknowledged our last bytes.
  void finish(Peer& peer, Tcp& t, bool abort) {
    if (t.stream >= 0) {
      if (abort) peer.conn->Reset(t.stream);
      peer.byStream.erase(t.stream);
    }
    int fd = t.fd;
    close(fd);
    peer.tcps.erase(fd);
  }

  void run() {
    while (!stop.load()) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {udp, POLLIN, 0}};
      // A peer may be dropped while its sockets are being handled: each is
      // found again by its connection and serial, never through a pointer.
      struct Owner {
        Conn* conn;
        uint64_t serial;
        int fd;
      };
      std::vector<Owner> owners;
      uint64_t due = Now() + 1000000000ull;
      std::vector<Session*> ptys;
      for (auto& [k, s] : sessions) {
        if (s->ended || !s->prog) continue;
        // A program whose terminal closed is reaped soon after.
        if (s->prog->fd() < 0) due = std::min<uint64_t>(due, Now() + 20000000ull);
        if (s->prog->fd() < 0) continue;
        short ev = 0;
        if (!s->conn || s->conn->Pending(s->stream) < kStreamHigh) ev |= POLLIN;
        if (!s->toPty.empty()) ev |= POLLOUT;
        fds.push_back({s->prog->fd(), ev, 0});
        ptys.push_back(s.get());
      }
      size_t firstTcp = fds.size();
      for (auto& [c, p] : peers) {
        due = std::min<uint64_t>(due, c->Expiry());
        for (auto& [fd, t] : p->tcps) {
          short ev = 0;
          if (t.connecting) {
            ev = POLLOUT;
          } else {
            if (!t.inEOF && t.stream >= 0 && c->Pending(t.stream) < kStreamHigh) ev |= POLLIN;
            if (t.out.size() > t.outConsumed || (t.streamFin && !t.wrShut) || t.stream == -2) ev |= POLLOUT;
          }
          fds.push_back({fd, ev, 0});
          owners.push_back({c, p->serial, fd});
        }
      }
      uint64_t now = Now();
      int timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now) / 1000000 + 1, 1000));
      poll(fds.data(), fds.size(), timeout);
      if (stop.load()) break;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        (void)!read(wake, &v, sizeof v);
      }
      if (fds[1].revents & POLLIN) readUDP();
      for (size_t i = 0; i < ptys.size(); ++i) {
        short re = fds[2 + i].revents;
        if (re && ptys[i]->prog && ptys[i]->prog->fd() >= 0) ptyReady(*ptys[i], re);
      }
      tendSessions();
      for (size_t i = 0; i < owners.size(); ++i) {
        short re = fds[firstTcp + i].revents;
        if (!re) continue;
        auto it = peers.find(owners[i].conn);
        if (it != peers.end() && it->second->serial == owners[i].serial) tcpReady(*it->second, owners[i].fd, re);
      }
      std::vector<Conn*> dead;
      for (auto& [c, p] : peers) {
        if (Now() >= c->Expiry() && !c->HandleExpiry()) {
          c->Close(sender());
          dead.push_back(c);
          continue;
        }
        c->Flush(sender());
        if (c->Dead()) dead.push_back(c);
      }
      for (Conn* c : dead) drop(c);
    }
    for (auto& [c, p] : peers) c->Close(sender());
  }
};

Server::Server(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
Server::~Server() = default;

std::unique_ptr<Server> Server::Listen(const std::string& host, uint16_t port, const std::string& key,
                                       std::string* err) {
  auto im = std::make_unique<Impl>();
  im->id = Identity::Load(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  if (!im->id) {
    *err = "bad server key";
    return nullptr;
  }
  auto a = Resolve(host + ":" + std::to_string(port));
  if (!a) {
    *err = "bad address " + host;
    return nullptr;
  }
  im->udp = socket(a->ss.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (im->udp < 0 || bind(im->udp, a->sa(), a->len) != 0) {
    *err = std::string("bind: ") + strerror(errno);
    return nullptr;
  }
  im->local.len = sizeof im->local.ss;
  getsockname(im->udp, reinterpret_cast<sockaddr*>(&im->local.ss), &im->local.len);
  im->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return std::unique_ptr<Server>(new Server(std::move(im)));
}

uint16_t Server::Port() const { return impl_->localPort(); }
const std::string& Server::PublicKey() const { return impl_->id->Public(); }
void Server::Allow(const std::string& k) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->allowed.insert(k);
}
void Server::AllowFrom(const std::string& path) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->devicesFile = path;
}
void Server::Announce(uint16_t port) { impl_->announce.store(port); }
int Server::Handshakes() const { return impl_->handshakes.load(); }
void Server::Run() { impl_->run(); }
void Server::Stop() {
  impl_->stop.store(true);
  uint64_t one = 1;
  (void)!write(impl_->wake, &one, sizeof one);
}

}  // namespace tivra
