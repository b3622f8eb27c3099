#include "hook/localguard/owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace hook::localguard {

namespace {

// Both ends of a connection as this side sees them.
struct Ends {
  sockaddr_storage local{}, peer{};
  int family = 0;
};

base::Result<Ends> EndsOf(int fd) {
  Ends e;
  socklen_t n = sizeof e.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&e.local), &n) != 0)
    return base::Error::New(std::string("getsockname: ") + std::strerror(errno));
  n = sizeof e.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&e.peer), &n) != 0)
    return base::Error::New(std::string("getpeername: ") + std::strerror(errno));
  e.family = e.local.ss_family;
  if ((e.family != AF_INET && e.family != AF_INET6) || e.peer.ss_family != e.family)
    return base::Error::New("not an internet connection");
  return e;
}

const sockaddr_in& V4(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in&>(s); }
const sockaddr_in6& V6(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in6&>(s); }

uint16_t PortOf(const sockaddr_storage& s) {
  return s.ss_family == AF_INET ? V4(s).sin_port : V6(s).sin6_port;  // network order
}

// The address as four 32-bit words in memory order (one for IPv4).
void WordsOf(const sockaddr_storage& s, uint32_t out[4]) {
  std::memset(out, 0, 16);
  if (s.ss_family == AF_INET) out[0] = V4(s).sin_addr.s_addr;
  else std::memcpy(out, &V6(s).sin6_addr, 16);
}

std::string AddrText(const sockaddr_storage& s) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &V4(s).sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(V4(s).sin_port));
  }
  ::inet_ntop(AF_INET6, &V6(s).sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, ntohs(V6(s).sin6_port));
}

bool IsLoopback(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) return (ntohl(V4(s).sin_addr.s_addr) >> 24) == 127;
  const in6_addr& a = V6(s).sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

base::Result<uid_t> PeerOwnerDiag(int fd) {
  base::Result<Ends> e = EndsOf(fd);
  if (!e.ok()) return e.error();
  Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return base::Error::New(std::string("sock_diag: ") + std::strerror(errno));
  // The server's socket, described from its own side: its source is our
  // peer and its destination is us.
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.h.nlmsg_seq = 1;
  req.r.sdiag_family = static_cast<uint8_t>(e->family);
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = ~0u;
  req.r.id.idiag_sport = PortOf(e->peer);
  req.r.id.idiag_dport = PortOf(e->local);
  WordsOf(e->peer, req.r.id.idiag_src);
  WordsOf(e->local, req.r.id.idiag_dst);
  req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return base::Error::New(std::string("sock_diag: ") + std::strerror(errno));
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(nl.get(), buf, sizeof buf, 0);
  if (n < 0) return base::Error::New(std::string("sock_diag: ") + std::strerror(errno));
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<size_t>(n)); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      return base::Error::New(std::string("sock_diag: ") + std::strerror(-err->error));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    // The answer must be the very socket asked about.
    if (m->id.idiag_sport != req.r.id.idiag_sport || m->id.idiag_dport != req.r.id.idiag_dport ||
        std::memcmp(m->id.idiag_src, req.r.id.idiag_src, 16) != 0 ||
        std::memcmp(m->id.idiag_dst, req.r.id.idiag_dst, 16) != 0)
      continue;
    return static_cast<uid_t>(m->idiag_uid);
  }
  return base::Error::New("sock_diag: no answer for the connection");
}

base::Result<uid_t> PeerOwnerProc(int fd) {
  base::Result<Ends> e = EndsOf(fd);
  if (!e.ok()) return e.error();
  // Lines read "sl local rem st ... uid ...", addresses as hexadecimal
  // words in memory order and ports in host order.
  auto hex = [](const sockaddr_storage& s) {
    uint32_t w[4];
    WordsOf(s, w);
    std::string out;
    for (int i = 0; i < (s.ss_family == AF_INET ? 1 : 4); ++i) out += fmt::format("{:08X}", w[i]);
    return out + fmt::format(":{:04X}", ntohs(PortOf(s)));
  };
  const std::string want_local = hex(e->peer), want_rem = hex(e->local);
  const char* path = e->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  Fd f(::open(path, O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return base::Error::New(fmt::format("{}: {}", path, std::strerror(errno)));
  std::string text, line;
  char buf[64 << 10];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t pos = text.find('\n');  // skip the heading
  while (pos != std::string::npos && pos + 1 < text.size()) {
    size_t end = text.find('\n', pos + 1);
    std::string_view l(text.data() + pos + 1, (end == std::string::npos ? text.size() : end) - pos - 1);
    pos = end;
    // Fields: sl, local, rem, st, tx:rx, tr:when, retrnsmt, uid.
    std::string_view fields[8];
    size_t k = 0, i = 0;
    while (k < 8 && i < l.size()) {
      while (i < l.size() && l[i] == ' ') ++i;
      size_t j = l.find(' ', i);
      if (j == std::string_view::npos) j = l.size();
      if (i < j) fields[k++] = l.substr(i, j - i);
      i = j;
    }
    if (k < 8 || fields[1] != want_local || fields[2] != want_rem) continue;
    uid_t uid = 0;
    for (char c : fields[7]) {
      if (c < '0' || c > '9') return base::Error::New(std::string(path) + ": malformed uid");
      uid = uid * 10 + static_cast<uid_t>(c - '0');
    }
    return uid;
  }
  return base::Error::New(fmt::format("{}: no entry for the connection", path));
}

base::Result<uid_t> PeerOwner(int fd) {
  base::Result<uid_t> r = PeerOwnerDiag(fd);
  if (r.ok()) return r;
  base::Result<uid_t> p = PeerOwnerProc(fd);
  if (p.ok()) return p;
  return base::Error::New(fmt::format("{}; {}", r.error().Message(), p.error().Message()));
}

base::Error CheckPeerOwner(int fd) {
  int type = 0;
  socklen_t tl = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_STREAM) return {};
  base::Result<Ends> e = EndsOf(fd);
  if (!e.ok() || !IsLoopback(e->peer)) return {};
  base::Result<uid_t> owner = PeerOwner(fd);
  const std::string addr = AddrText(e->peer);
  if (!owner.ok())
    return base::Error::WithCause(fmt::format("could not tell who listens on {}: {}", addr, owner.error().Message()),
                                  owner.error());
  if (*owner == ::geteuid()) return {};
  return base::Error::WithPayload(ForeignOwner{addr, *owner},
                                  fmt::format("{} is held by another user's process (uid {})", addr, *owner));
}

}  // namespace hook::localguard
