#include "hook/hostproxy/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace hook::hostproxy {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Relay, HeaderTokens) {
  struct Case {
    const char* name;
    Fields fields;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"every value of the name, any case",
       {{"Connection", "keep-alive"}, {"Other", "x"}, {"connection", "Upgrade"}},
       {"keep-alive", "Upgrade"}},
      {"spaces and tabs trimmed, empty tokens left out",
       {{"Connection", " a ,\tb\t,, ,c, "}},
       {"a", "b", "c"}},
      {"inner space kept", {{"Connection", "a b, c"}}, {"a b", "c"}},
      {"absent", {{"Upgrade", "websocket"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderTokens(Headers{c.fields}, "Connection"), c.want) << c.name;
}

TEST(Relay, ForwardRequestHeaders) {
  struct Case {
    const char* name;
    Fields in;
    Fields want;
    std::string upgrade;
  };
  const Case cases[] = {
      {"hop-by-hop, named and fixed, go; the rest keep their order",
       {{"Accept", "*/*"},
        {"Connection", "keep-alive, X-Private"},
        {"x-private", "1"},
        {"Keep-Alive", "timeout=5"},
        {"Proxy-Connection", "keep-alive"},
        {"Proxy-Authorization", "Basic x"},
        {"TE", "trailers"},
        {"Trailer", "X"},
        {"Transfer-Encoding", "chunked"},
        {"Cookie", "c"}},
       {{"Accept", "*/*"}, {"Cookie", "c"}},
       ""},
      {"forwarding headers go and none are added",
       {{"Forwarded", "for=1.2.3.4"}, {"x-forwarded-for", "1.2.3.4"}, {"X-Forwarded-Proto", "https"},
        {"X-Forward", "kept"}, {"X-Real-IP", "kept"}},
       {{"X-Forward", "kept"}, {"X-Real-IP", "kept"}},
       ""},
      {"an upgrade is asked for again, after the rest",
       {{"connection", "keep-alive, upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}},
       {{"Sec-WebSocket-Key", "k"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"}},
       "websocket"},
      {"an Upgrade header that Connection does not name is dropped",
       {{"Upgrade", "websocket"}, {"Host", "h"}},
       {{"Host", "h"}},
       ""},
  };
  for (const Case& c : cases) {
    Headers h{c.in};
    EXPECT_EQ(ForwardRequestHeaders(h), c.upgrade) << c.name;
    EXPECT_EQ(h.fields, c.want) << c.name;
  }
}

TEST(Relay, ForwardSwitchHeaders) {
  struct Case {
    const char* name;
    std::string upgrade;
    Fields reply;
    Fields want;
    std::string err;
  };
  const Case cases[] = {
      {"the protocol asked for, any case",
       "websocket",
       {{"Upgrade", "WebSocket"}, {"Connection", "Upgrade, X-Hop"}, {"X-Hop", "1"}, {"Sec-WebSocket-Accept", "a"}},
       {{"Sec-WebSocket-Accept", "a"}, {"Connection", "Upgrade"}, {"Upgrade", "WebSocket"}},
       ""},
      {"another protocol",
       "websocket",
       {{"Connection", "upgrade"}, {"Upgrade", "h2c"}},
       {},
       "backend tried to switch protocol h2c when websocket was requested"},
      {"a switch nobody asked for", "", {{"Connection", "upgrade"}, {"Upgrade", "websocket"}}, {},
       "backend tried to switch protocol websocket when  was requested"},
      {"no protocol named", "websocket", {{"Upgrade", "websocket"}}, {},
       "backend tried to switch protocol  when websocket was requested"},
  };
  for (const Case& c : cases) {
    Headers h{c.reply};
    base::Error err = ForwardSwitchHeaders(h, c.upgrade);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.name;
    if (!err) {
      EXPECT_EQ(h.fields, c.want) << c.name;
    }
  }
}

TEST(Relay, RequestText) {
  struct Case {
    const char* name;
    std::string method;
    Fields fields;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"the caller's Host and Content-Length are replaced", "GET",
       {{"host", "evil"}, {"Accept", "*/*"}, {"Content-Length", "99"}}, "",
       "GET /p?q=1 HTTP/1.1\r\nHost: up:1\r\nAccept: */*\r\n\r\n"},
      {"a body gets its length", "GET", {}, "abc", "GET /p?q=1 HTTP/1.1\r\nHost: up:1\r\nContent-Length: 3\r\n\r\nabc"},
      {"POST says an empty body", "POST", {}, "", "POST /p?q=1 HTTP/1.1\r\nHost: up:1\r\nContent-Length: 0\r\n\r\n"},
      {"PUT says an empty body", "PUT", {}, "", "PUT /p?q=1 HTTP/1.1\r\nHost: up:1\r\nContent-Length: 0\r\n\r\n"},
      {"PATCH says an empty body", "PATCH", {}, "", "PATCH /p?q=1 HTTP/1.1\r\nHost: up:1\r\nContent-Length: 0\r\n\r\n"},
      {"DELETE does not", "DELETE", {}, "", "DELETE /p?q=1 HTTP/1.1\r\nHost: up:1\r\n\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequestText(c.method, "/p?q=1", "up:1", Headers{c.fields}, c.body), c.want) << c.name;
}

TEST(Relay, IdempotentMethod) {
  for (const char* m : {"GET", "HEAD", "OPTIONS", "TRACE"}) EXPECT_TRUE(IdempotentMethod(m)) << m;
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE", "CONNECT", "get"}) EXPECT_FALSE(IdempotentMethod(m)) << m;
}

// Bytes read already go first, both ways; an end on one side is passed on
// as an end of writing, and the relay returns once both ways have ended.
TEST(Relay, RelayUpgradedCopiesBothWays) {
  int c[2], u[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, u), 0);
  std::thread relay(RelayUpgraded, c[1], "early-c ", u[1], "early-u ");
  auto readAll = [](int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  ASSERT_EQ(::write(c[0], "from client", 11), 11);
  ASSERT_EQ(::write(u[0], "from upstream", 13), 13);
  ::shutdown(c[0], SHUT_WR);
  ::shutdown(u[0], SHUT_WR);
  EXPECT_EQ(readAll(u[0]), "early-c from client");
  EXPECT_EQ(readAll(c[0]), "early-u from upstream");
  relay.join();
  ::close(c[0]);
  ::close(u[0]);
  ::close(u[1]);  // the upstream fd stays the caller's
}

}  // namespace
}  // namespace hook::hostproxy
