#include "hook/hostproxy/ws.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cerrno>
#include <cstring>

namespace hook::hostproxy {
namespace {

bool headerHasToken(std::string_view value, std::string_view token) {
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t e = value.find(',', pos);
    if (e == std::string_view::npos) e = value.size();
    std::string_view t = value.substr(pos, e - pos);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.size() == token.size() && strncasecmp(t.data(), token.data(), t.size()) == 0) return true;
    pos = e + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<wsConn> wsConn::Accept(ResponseWriter& w, Request& r, size_t readLimit) {
  std::string key = r.header.Get("Sec-WebSocket-Key");
  if (r.method != "GET" || !headerHasToken(r.header.Get("Upgrade"), "websocket") ||
      !headerHasToken(r.header.Get("Connection"), "upgrade") || key.empty() ||
      r.header.Get("Sec-WebSocket-Version") != "13") {
    writeError(w, 400, "expected a WebSocket upgrade");
    return nullptr;
  }
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  w.Header().Set("Upgrade", "websocket");
  w.Header().Set("Connection", "Upgrade");
  w.Header().Set("Sec-WebSocket-Accept", std::string(accept.data(), accept.size()));
  w.WriteHeader(101);
  base::Result<Hijacked> h = w.Hijack();
  if (!h.ok()) return nullptr;
  return std::unique_ptr<wsConn>(new wsConn(h->fd, std::move(h->buffered), readLimit));
}

wsConn::wsConn(int fd, std::string buffered, size_t limit)
    : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), limit_(limit), in_(std::move(buffered)) {}

wsConn::~wsConn() {
  ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

base::Error wsConn::fill(const base::Context& ctx, size_t need) {
  int wake = wake_;
  std::function<bool()> stop = ctx.AfterDone([wake] {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  base::Error err;
  while (in_.size() < need) {
    if (ctx.Done()) {
      err = ctx.Err();
      break;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Errorf("poll: {}", strerror(errno));
      break;
    }
    if (p[1].revents) {  // a context ended: reported at the top when it is this one
      uint64_t v;
      (void)!::read(wake_, &v, sizeof v);
      continue;
    }
    char buf[64 << 10];
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = base::Errorf("websocket: connection closed");
      break;
    }
    in_.append(buf, static_cast<size_t>(got));
  }
  stop();
  return err;
}

base::Result<wsConn::Message> wsConn::Read(const base::Context& ctx) {
  Message msg;
  bool started = false;
  while (true) {
    if (base::Error e = fill(ctx, 2)) return e;
    auto b = [&](size_t i) { return static_cast<uint8_t>(in_[i]); };
    bool fin = b(0) & 0x80;
    uint8_t op = b(0) & 0x0f;
    bool masked = b(1) & 0x80;
    uint64_t len = b(1) & 0x7f;
    size_t hdr = 2;
    if (len == 126) {
      if (base::Error e = fill(ctx, 4)) return e;
      len = (uint64_t{b(2)} << 8) | b(3);
      hdr = 4;
    } else if (len == 127) {
      if (base::Error e = fill(ctx, 10)) return e;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | b(2 + i);
      hdr = 10;
    }
    if (!masked) {
      Close(1002, "unmasked client frame");
      return base::Errorf("websocket: unmasked client frame");
    }
    bool control = op & 0x8;
    if ((control && len > 125) || (!control && msg.data.size() + len > limit_)) {
      Close(1009, "message too big");
      return base::Errorf("websocket: message too big");
    }
    if (base::Error e = fill(ctx, hdr + 4 + len)) return e;
    const char* mask = in_.data() + hdr;
    std::string payload = in_.substr(hdr + 4, len);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    in_.erase(0, hdr + 4 + len);
    if (op == 0x8) {
      uint16_t code = payload.size() >= 2 ? static_cast<uint16_t>((uint8_t(payload[0]) << 8) | uint8_t(payload[1])) : 1000;
      Close(code == 1005 || code == 1006 ? 1000 : code, "");
      return base::Errorf("websocket: closed by peer ({})", code);
    }
    if (op == 0x9) {
      writeFrame(0xA, payload, kPtyWriteDeadline);
      continue;
    }
    if (op == 0xA) continue;
    if (op == 0x1 || op == 0x2) {
      if (started) {
        Close(1002, "");
        return base::Errorf("websocket: unfinished message");
      }
      started = true;
      msg.text = op == 0x1;
    } else if (op != 0x0 || !started) {
      Close(1002, "");
      return base::Errorf("websocket: bad opcode {}", op);
    }
    msg.data += payload;
    if (fin) return msg;
  }
}

base::Error wsConn::writeFrame(uint8_t opcode, std::string_view data, std::chrono::nanoseconds deadline) {
  std::lock_guard lk(wmu_);
  if (closed_) return base::Errorf("websocket: closed");
  char hdr[10];
  size_t h = 2;
  hdr[0] = static_cast<char>(0x80 | opcode);
  if (data.size() < 126) {
    hdr[1] = static_cast<char>(data.size());
  } else if (data.size() <= 0xffff) {
    hdr[1] = 126;
    hdr[2] = static_cast<char>(data.size() >> 8);
    hdr[3] = static_cast<char>(data.size());
    h = 4;
  } else {
    hdr[1] = 127;
    for (int i = 0; i < 8; ++i) hdr[2 + i] = static_cast<char>(uint64_t(data.size()) >> (56 - 8 * i));
    h = 10;
  }
  auto until = std::chrono::steady_clock::now() + deadline;
  std::string_view parts[2] = {std::string_view(hdr, h), data};
  for (std::string_view d : parts) {
    while (!d.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLOUT, 0};
      int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        closed_ = true;  // a frame cut short leaves the stream unusable
        ::shutdown(fd_, SHUT_RDWR);
        return base::Errorf("websocket: write timed out");
      }
      ssize_t w = ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w <= 0) {
        closed_ = true;
        return base::Errorf("websocket: write: {}", strerror(errno));
      }
      d.remove_prefix(static_cast<size_t>(w));
    }
  }
  return {};
}

base::Error wsConn::WriteBinary(std::string_view data, std::chrono::nanoseconds deadline) {
  return writeFrame(0x2, data, deadline);
}
base::Error wsConn::WriteText(std::string_view data, std::chrono::nanoseconds deadline) {
  return writeFrame(0x1, data, deadline);
}

void wsConn::Close(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  payload += truncateCloseReason(reason);
  writeFrame(0x8, payload, std::chrono::seconds(1));
  std::lock_guard lk(wmu_);
  if (!closed_) closed_ = true;
  ::shutdown(fd_, SHUT_WR);
}

}  // namespace hook::hostproxy
