// A scripted Dialer for tests: every dial is recorded; the test opens,
// feeds and closes the sockets by hand, on its own thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/gateway/socket.h"

namespace nadro::gateway {

struct FakeSocket : Socket {
  std::string url;
  SocketHandler h;
  std::mutex mu;
  std::vector<std::string> sent;
  bool closed = false;

  void Close() override {
    std::lock_guard lk(mu);
    closed = true;
  }
  void Send(std::string b) override {
    std::lock_guard lk(mu);
    sent.push_back(std::move(b));
  }
  std::vector<std::string> Sent() {
    std::lock_guard lk(mu);
    return sent;
  }
  bool Closed() {
    std::lock_guard lk(mu);
    return closed;
  }
  void Open() { h.OnOpen(); }
  void Message(std::string m) { h.OnMessage(std::move(m)); }
  void Ended() { h.OnClose(); }
};

struct FakeDialer {
  std::mutex mu;
  std::vector<std::shared_ptr<FakeSocket>> sockets;

  Dialer dialer() {
    return [this](const std::string& url, SocketHandler h) -> std::shared_ptr<Socket> {
      auto s = std::make_shared<FakeSocket>();
      s->url = url;
      s->h = std::move(h);
      std::lock_guard lk(mu);
      sockets.push_back(s);
      return s;
    };
  }
  size_t count() {
    std::lock_guard lk(mu);
    return sockets.size();
  }
  std::shared_ptr<FakeSocket> last() {
    std::lock_guard lk(mu);
    return sockets.empty() ? nullptr : sockets.back();
  }
  std::shared_ptr<FakeSocket> at(size_t i) {
    std::lock_guard lk(mu);
    return sockets.at(i);
  }
};

}  // namespace nadro::gateway
