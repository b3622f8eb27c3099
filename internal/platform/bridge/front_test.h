// Requests to the front over connections made by Dial, for the tests.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/bridge/bridge.h"

namespace nadro::platform::bridge::testfront {

// A status of 0 means that no complete answer head was received.
struct Answer {
  int status = 0;
  std::string head, body;
};

// One request over a connection made by Dial; the answer read to its end.
inline Answer Do(Front& f, const std::string& request) {
  auto fd = f.Dial(base::Context::Background());
  EXPECT_TRUE(fd.ok());
  if (!fd.ok()) return {};
  std::string all = request;
  for (size_t off = 0; off < all.size();) off += static_cast<size_t>(::write(*fd, all.data() + off, all.size() - off));
  all.clear();
  // The answer ends where the connection does, so the request must carry "Connection: close" or
  // this loop would block.
  char buf[4096];
  for (ssize_t n; (n = ::read(*fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(*fd);
  Answer a;
  size_t end = all.find("\r\n\r\n");
  if (all.size() < 12 || end == std::string::npos) return a;
  // "HTTP/1.1 " is 9 characters long, so the code sits at 9 to 11, and 12 is the least size that
  // holds it.
  a.status = std::stoi(all.substr(9, 3));
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  if (a.head.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string out;
    size_t p = 0;
    // For "2\r\nok\r\n0\r\n\r\n", nl is 1 and len 2, the text starts at 3, and p moves to 7, where
    // the zero size ends the loop.
    for (;;) {
      size_t nl = a.body.find("\r\n", p);
      size_t len = std::stoul(a.body.substr(p, nl - p), nullptr, 16);
      if (len == 0) break;
      out += a.body.substr(nl + 2, len);
      p = nl + 2 + len + 2;
    }
    a.body = out;
  }
  return a;
}

// Each line in extra must end with "\r\n", as the blank line that closes the head follows it
// directly.
inline std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: desktop-bridge.invalid\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace nadro::platform::bridge::testfront
