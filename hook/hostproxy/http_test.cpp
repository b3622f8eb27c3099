#include "hook/hostproxy/http.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "hook/hostproxy/raw_http_test.h"

namespace hook::hostproxy {
namespace {

using testhttp::Client;

TEST(ServeConn, RequestsRepliesAndKeepAlive) {
  std::vector<Request> seen;
  auto [c, t] = testhttp::Connect([&](int fd) {
    ServeConn(fd, [&](ResponseWriter& w, Request& r) {
      seen.push_back(r);
      if (r.path == "/json") return writeError(w, 418, "te\"a <x>");
      w.Header().Set("X-Echo", r.body);
      (void)w.Write("part1");
      (void)w.Write("part2");
    });
  });
  ASSERT_TRUE(c->Send("POST /a%20b/c?x=1&x=2&y HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX-K: v\r\n\r\nabc"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r->Get("X-Echo"), "abc");
  EXPECT_EQ(r->body, "part1part2");
  ASSERT_TRUE(c->Send("GET /json HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->Get("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"error\":\"te\\\"a \\u003cx\\u003e\"}\n");
  ASSERT_TRUE(c->Send("GET /bad%zz HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  t.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/a b/c");
  EXPECT_EQ(seen[0].raw_path, "/a%20b/c");
  EXPECT_EQ(seen[0].raw_query, "x=1&x=2&y");
  EXPECT_EQ(seen[0].Query("x"), std::make_pair(std::string("1"), true));
  EXPECT_EQ(seen[0].Query("y"), std::make_pair(std::string(""), true));
  EXPECT_EQ(seen[0].Query("z"), std::make_pair(std::string(""), false));
  EXPECT_EQ(seen[0].header.Get("x-k"), "v");
  EXPECT_EQ(seen[0].body, "abc");
}

// A header that does not arrive in time closes the connection; one that
// arrives in parts within the time is served, and a kept-alive connection
// may idle past the time before its next request. The limit is a second so
// that a loaded machine still sends the two parts well within it.
TEST(ServeConn, HeaderTimeout) {
  using namespace std::chrono_literals;
  int served = 0;
  auto [c, t] = testhttp::Connect([&](int fd) {
    ServeConn(fd, [&](ResponseWriter& w, Request&) { served++, (void)w.Write("ok"); }, 1s);
  });
  ASSERT_TRUE(c->Send("GET /a HTTP/1.1\r\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c->Send("Host: h\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  std::this_thread::sleep_for(1300ms);  // idle between requests, past the limit
  ASSERT_TRUE(c->Send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(served, 2);
  // A stalled header: the server gives up and closes.
  ASSERT_TRUE(c->Send("GET /c HTTP/1.1\r\nHost: h\r\n"));
  t.join();
  EXPECT_EQ(served, 2);
  char byte;
  pollfd p{c->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ssize_t n;
  while ((n = ::read(c->fd(), &byte, 1)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the connection is closed";
}

// Every write reaches the client before the handler returns.
TEST(ServeConn, WritesAreNotBuffered) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  auto [c, t] = testhttp::Connect([&](int fd) {
    ServeConn(fd, [&](ResponseWriter& w, Request&) {
      w.Header().Set("Content-Type", "text/event-stream");
      (void)w.Write("data: first\n\n");
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return go; });
      (void)w.Write("data: second\n\n");
    });
  });
  ASSERT_TRUE(c->Send("GET /events HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(c->WaitFor("data: first\n\n"));
  EXPECT_EQ(c->buffer().find("second"), std::string::npos);
  {
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  EXPECT_TRUE(c->WaitFor("0\r\n\r\n"));
  t.join();
}

TEST(ServeConn, HijackHandsOverTheConnection) {
  auto [c, t] = testhttp::Connect([&](int fd) {
    ServeConn(fd, [&](ResponseWriter& w, Request&) {
      w.WriteHeader(101);
      base::Result<Hijacked> h = w.Hijack();
      ASSERT_TRUE(h.ok());
      std::string got = h->buffered;
      char b[64];
      while (got.size() < 5) {
        ssize_t n = read(h->fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, static_cast<size_t>(n));
      }
      std::string reply = "raw:" + got;
      (void)!write(h->fd, reply.data(), reply.size());
      close(h->fd);
    });
  });
  // The bytes after the request arrive with it and must not be lost.
  ASSERT_TRUE(c->Send("GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\nhel"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 101);
  ASSERT_TRUE(c->Send("lo"));
  EXPECT_TRUE(c->WaitFor("raw:hello"));
  t.join();
}

}  // namespace
}  // namespace hook::hostproxy
