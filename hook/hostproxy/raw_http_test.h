// Test helper: a raw HTTP/1.1 and WebSocket client over one connected
// socket (the test's end of a socket pair), so tests see the bytes the
// server sends and when it sends them.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

namespace hook::hostproxy::testhttp {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Get(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
};

class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  bool Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads more bytes into the buffer; false at the end or after the limit.
  bool Fill(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char b[16384];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  // Waits until the buffer holds text; false when it never comes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (buf_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(left)) return false;
    }
    return true;
  }
  std::string& buffer() { return buf_; }

  // One whole response (Content-Length, chunked, or up to the end).
  std::optional<Response> Read(bool head = false) {
    if (!WaitFor("\r\n\r\n")) return std::nullopt;
    size_t end = buf_.find("\r\n\r\n");
    std::string head_text = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    Response r;
    size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      size_t e = head_text.find("\r\n", pos);
      if (e == std::string::npos) e = head_text.size();
      std::string line = head_text.substr(pos, e - pos);
      size_t colon = line.find(':');
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
      pos = e + 2;
    }
    if (head || r.status == 101 || r.status == 204 || r.status == 304) return r;
    if (std::string cl = r.Get("Content-Length"); !cl.empty()) {
      size_t n = std::stoul(cl);
      while (buf_.size() < n)
        if (!Fill()) return std::nullopt;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (strcasecmp(r.Get("Transfer-Encoding").c_str(), "chunked") == 0) {
      while (true) {
        if (!WaitFor("\r\n")) return std::nullopt;
        size_t e = buf_.find("\r\n");
        size_t n = std::stoul(buf_.substr(0, e), nullptr, 16);
        while (buf_.size() < e + 2 + n + 2)
          if (!Fill()) return std::nullopt;
        r.body += buf_.substr(e + 2, n);
        buf_.erase(0, e + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      while (Fill()) {
      }
      r.body = buf_;
      buf_.clear();
    }
    return r;
  }

  // --- WebSocket (client side: frames are masked) ---
  bool SendFrame(const std::string& payload, uint8_t opcode = 1) { return Send(Frame(payload, opcode)); }
  // A masked client frame's bytes.
  static std::string Frame(const std::string& payload, uint8_t opcode = 1) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); i++) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
  }
  // The next frame from the server: opcode and payload.
  std::optional<std::pair<int, std::string>> ReadFrame() {
    while (buf_.size() < 2)
      if (!Fill()) return std::nullopt;
    int opcode = buf_[0] & 0x0f;
    size_t len = static_cast<unsigned char>(buf_[1]) & 0x7f;
    size_t hdr = 2;
    if (len == 126) {
      while (buf_.size() < 4)
        if (!Fill()) return std::nullopt;
      len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]);
      hdr = 4;
    } else if (len == 127) {
      while (buf_.size() < 10)
        if (!Fill()) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; i++) len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
      hdr = 10;
    }
    while (buf_.size() < hdr + len)
      if (!Fill()) return std::nullopt;
    std::string payload = buf_.substr(hdr, len);
    buf_.erase(0, hdr + len);
    return std::make_pair(opcode, payload);
  }

 private:
  int fd_;
  std::string buf_;
};

// A socket pair: the server end goes to serve (on its own thread), the
// client end to the returned Client. Join the thread before the server
// goes away.
template <class Serve>
std::pair<std::unique_ptr<Client>, std::thread> Connect(Serve serve) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
  std::thread t([serve, fd = sv[1]] { serve(fd); });
  return {std::make_unique<Client>(sv[0]), std::move(t)};
}

}  // namespace hook::hostproxy::testhttp
