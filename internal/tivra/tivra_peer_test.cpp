// The binding over the real libtivra_ffi, against tivra-server in a process
// of its own and a UDP relay between them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "internal/tivra/tivra.h"
#include "testing/tivra/peer.h"

namespace nadro::tivra {
namespace {

// Set at program start, ahead of the tests, because only the first Load opens the library.
const bool kEnv = [] {
  setenv("NADRO_TIVRA_FFI", TIVRA_LIB, 1);
  return true;
}();

// The library's threads add states while the test thread waits, hence the mutex. The callback
// keeps a raw pointer, so this object must outlive whatever reports to it.
struct States {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<State, std::string>> seen;
  Events events() {
    Events ev;
    ev.OnState = [this](State s, const std::string& d) {
      std::lock_guard<std::mutex> l(mu);
      seen.emplace_back(s, d);
      cv.notify_all();
    };
    return ev;
  }
  // The index the next state will get. Passed to wait as `from`, it hides older entries: after one
  // Connected it is 1, so entry 0 no longer matches.
  size_t mark() {
    std::lock_guard<std::mutex> l(mu);
    return seen.size();
  }
  // Waits for state `s` with a detail containing `part`, seen after `from`.
  ::testing::AssertionResult wait(State s, const std::string& part = "", size_t from = 0) {
    std::unique_lock<std::mutex> l(mu);
    // Scans the stored list, so a state that arrived before the wait is found at once. An empty
    // `part` matches every detail.
    bool ok = cv.wait_for(l, std::chrono::seconds(30), [&] {
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].first == s && seen[i].second.find(part) != std::string::npos) return true;
      return false;
    });
    if (ok) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "no " << String(s) << " \"" << part << "\"; saw:";
    for (auto& [st, d] : seen) r << " " << String(st) << "(" << d << ")";
    return r;
  }
};

// Declaration order matters: pub is derived from key, which must be initialized first.
struct Device {
  std::string key = GenerateKey().value();
  std::string pub = PublicKey(key).value();
};

// An echo server on 127.0.0.1 (one connection at a time is enough here).
struct Echo {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  std::thread th;
  Echo() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // Port zero lets the kernel pick a free one, read back below. Listening starts before the
    // thread, so a client can connect before the first accept.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    th = std::thread([this] {
      int c;
      while ((c = accept(fd, nullptr, nullptr)) >= 0) {
        char b[65536];
        ssize_t n;
        while ((n = read(c, b, sizeof b)) > 0)
          if (write(c, b, size_t(n)) != n) break;
        close(c);
      }
    });
  }
  ~Echo() {
    // Shutdown makes a blocked accept fail, which ends the loop. Clients must have closed by then,
    // or the thread stays in read and join waits.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    th.join();
  }
};

int dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// TCP may split the reply, so this reads until as many bytes came back as were sent. A close, or
// dial's 20-second receive timeout, returns the partial text with an end mark, so the comparison
// fails.
std::string echo(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) != ssize_t(s.size())) return "write failed";
  std::string got;
  char b[4096];
  while (got.size() < s.size()) {
    ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return got + "<eof>";
    got.append(b, size_t(n));
  }
  return got;
}

std::string addr(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(RealLibrary, LoadsWithItsOwnBuild) {
  ASSERT_FALSE(Load()) << Load().Message();
  auto b = BuildInfo();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Tivra, "nadro-compat");
  Device a, c;
  EXPECT_NE(a.pub, c.pub);
  EXPECT_EQ(PublicKey(a.key).value(), a.pub);
  EXPECT_EQ(PublicKey("not a key").error().Message(), "tivra: bad device key");
}

TEST(RealLibrary, SessionRunsUntilItsLinkCloses) {
  Device dev;
  testkit::tivra::ServerPeer srv;
  srv.Allow(dev.pub);
  States st;
  auto link = OpenLink(addr(srv.port()), srv.key(), 0, dev.key, "nadro-desk-x", "x", st.events()).value();
  ASSERT_TRUE(st.wait(Connected));
  States ss;
  std::string out;
  Events ev = ss.events();
  // Output shares the mutex and condition variable of ss, so seen can wait for text that arrives
  // in pieces.
  ev.OnOutput = [&](std::span<const uint8_t> b) {
    std::lock_guard<std::mutex> l(ss.mu);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    ss.cv.notify_all();
  };
  auto seen = [&](const std::string& part) {
    std::unique_lock<std::mutex> l(ss.mu);
    return ss.cv.wait_for(l, std::chrono::seconds(30), [&] { return out.find(part) != std::string::npos; });
  };
  SessionOptions so;
  // stty prints rows, then columns: "24 65535". The last read keeps the shell running, so the
  // refused Send below comes from closing the link, not from the script ending.
  so.Argv = std::vector<std::string>{"sh", "-c", "stty size; read x; echo got:$x; read y"};
  so.Cols = 70000;  // clamped to 65535 by the binding; the terminal's side is 16 bits too
  so.Rows = 24;
  auto s = link->Open(so, ev).value();
  ASSERT_TRUE(ss.wait(Connected));
  EXPECT_TRUE(seen("24 65535"));
  const std::string line = "yo\r";
  EXPECT_FALSE(s->Send(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size())));
  EXPECT_TRUE(seen("got:yo"));
  link->Close();
  EXPECT_EQ(s->Send(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size())), ErrSessionClosed());
}

TEST(RealLibrary, LinkRidesOutOutagesAndPathChanges) {
  Device dev;
  testkit::tivra::ServerPeer srv;
  srv.Allow(dev.pub);
  testkit::tivra::Relay relay(srv.port());
  Echo e;
  States st;
  auto link = OpenLink(addr(relay.port()), srv.key(), 0, dev.key, "nadro-desk-x", "x", st.events()).value();
  ASSERT_TRUE(st.wait(Connected));
  uint16_t local = link->Forward(0, "127.0.0.1", e.port).value();
  int fd = dial(local);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echo(fd, "one"), "one");

  // Silence: reconnecting with a reason, then connected again on the same
  // connection once datagrams flow.
  size_t m = st.mark();
  relay.Drop(true);
  // The mark was taken before the drop, so this report can't be missed, and the Connected awaited
  // next can't be the one from the start.
  ASSERT_TRUE(st.wait(Reconnecting, "no answer from " + addr(relay.port()), m));
  relay.Drop(false);
  ASSERT_TRUE(st.wait(Connected, "", m));
  // fd was dialed before the outage; an answer on it shows that the forwarded TCP connection
  // survived.
  EXPECT_EQ(echo(fd, "two"), "two");

  // The path changes under the link: a new source port and address at the
  // relay (the server validates the new path), then a new local socket.
  relay.SwitchOutward("127.0.0.2");
  EXPECT_EQ(echo(fd, "three"), "three");
  link->NetworkChanged();
  EXPECT_EQ(echo(fd, "four"), "four");
  close(fd);
  link->Close();
}

TEST(RealLibrary, ServerChangesAreSeen) {
  Device dev;
  struct Case {
    const char* name;
    bool newKey;
    bool otherPort;
    State want;
    const char* detail;
  } cases[] = {
      {"restarted with another key", true, false, Closed, "the server shows another key"},
      {"moved to another port", false, true, Reconnecting, "no answer from"},
      {"restarted in place", false, false, Connected, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::tivra::ServerPeer srv;
    srv.Allow(dev.pub);
    States st;
    auto link = OpenLink(addr(srv.port()), srv.key(), 0, dev.key, "nadro-desk-x", "x", st.events()).value();
    ASSERT_TRUE(st.wait(Connected));
    uint16_t port = srv.port();
    // The case restarted in place waits for Connected, which was already seen once; without the
    // mark the wait would succeed on that old entry.
    size_t m = st.mark();
    srv.Restart({.port = c.otherPort ? uint16_t(0) : port}, c.newKey);
    ASSERT_TRUE(st.wait(c.want, c.detail, m));
    link->Close();
  }
}

TEST(RealLibrary, RefusedDeviceIsClosed) {
  Device dev;
  testkit::tivra::ServerPeer srv;
  States st;
  // The device was never allowed. Opening still succeeds, because the refusal arrives later as a
  // Closed state, not as an error from OpenLink.
  auto link = OpenLink(addr(srv.port()), srv.key(), 0, dev.key, "nadro-desk-x", "x", st.events()).value();
  ASSERT_TRUE(st.wait(Closed, "the server refused this device"));
  link->Close();
}

}  // namespace
}  // namespace nadro::tivra
