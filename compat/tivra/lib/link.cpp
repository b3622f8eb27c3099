#include "compat/tivra/lib/link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/tivra/lib/quic.h"

namespace tivra {

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kSilence = 3 * kSecond;      // quiet this long: reconnecting
constexpr uint64_t kAttempt = 3 * kSecond;      // a handshake gets this long
constexpr uint64_t kFresh = 6 * kSecond;        // quiet this long: a new handshake
constexpr uint64_t kKeepAlive = kSecond;
constexpr size_t kStreamHigh = 1 << 20;         // stop reading a TCP source above this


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
    if (conn) conn->SetKeepAlive(paused ? UINT64_MAX : kKeepAlive);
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
  }

  void StreamData(Conn& c, int64_t sid, const uint8_t* p, size_t n, bool fin) override {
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
    }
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
    if (state == kConnected && cb.stats) {
      uint64_t us = conn->SmoothedRTT() / 1000;
      cb.stats(cb.ctx, static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX)), "udp");
    }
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

void Link::Pause() {
  Impl* im = impl_.get();
  im->post([im] {
    im->paused = true;
    if (im->conn) im->conn->SetKeepAlive(UINT64_MAX);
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
