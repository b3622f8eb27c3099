// libtivra_ffi through dlopen, as the app loads it, against a server end
// running QUIC on 127.0.0.1.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/tivra/lib/api.h"
#include "compat/tivra/lib/server.h"
#include "testing/temp_dir.h"
#include "testing/tivra/peer.h"

namespace {

// Opens the library once and hands out its functions by name. RTLD_LOCAL keeps its symbols out of
// the global scope, so the tests reach every function through `fn`, and the type given as F is
// taken on trust: a wrong signature compiles and goes wrong only at the call.
struct Lib {
  void* h = nullptr;
  // dlsym gives nullptr for a name the library does not export. The cast passes that on, so the
  // result has to be checked before the call wherever a missing name should fail as a test and not
  // crash.
  template <typename F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(h, name));
  }
  Lib() { h = dlopen(TIVRA_LIB, RTLD_NOW | RTLD_LOCAL); }
};
// The static local is opened at the first call, under the language's guard against two threads
// initialising it at once. Nothing closes the handle, so function pointers taken from it stay
// valid until the process ends.
Lib& lib() {
  static Lib l;
  return l;
}

// Calls the generator twice: with no buffer it only reports the length, then it fills a buffer of
// that length. The final resize follows the length reported by the second call, so the key carries
// no padding.
std::string newKey() {
  auto gen = lib().fn<int32_t (*)(uint8_t*, size_t, size_t*)>("tivra_generate_key");
  size_t n = 0;
  EXPECT_EQ(gen(nullptr, 0, &n), 0);
  std::string k(n, '\0');
  EXPECT_EQ(gen(reinterpret_cast<uint8_t*>(k.data()), k.size(), &n), 0);
  k.resize(n);
  return k;
}

// Copies the C string before giving it back to the library's own free function. A null result
// turns into an empty string, so a bad key shows as "" here and not as a crash.
std::string publicOf(const std::string& key) {
  auto pub = lib().fn<char* (*)(const uint8_t*, size_t)>("tivra_public_key");
  auto fr = lib().fn<void (*)(char*)>("tivra_string_free");
  char* p = pub(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  std::string s = p ? p : "";
  fr(p);
  return s;
}

// Everything a link reported, in order, with waits on it.
struct Recorder {
  // Guards every field below. The callbacks take it on whatever thread the library calls them, so
  // a test must hold it to read the vectors directly, and must not hold it while calling one of
  // the wait methods, which lock it themselves.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, std::string>> states;
  std::vector<std::string> stats, events;
  std::string output;
  // A test sets closedReturned under `mu` once its close call has returned. A state, stats or
  // output callback that finds it set raises lateCall, which is how the tests see that something
  // was delivered after the close.
  bool closedReturned = false, lateCall = false;

  // The context is the recorder's own address, as `callbacks` passes it. The recorder must
  // therefore outlive the link or session reporting to it; the tests declare it before the
  // LinkHandle, so that it is destroyed after it.
  static Recorder* of(uintptr_t ctx) { return reinterpret_cast<Recorder*>(ctx); }
  static void onState(uintptr_t ctx, int32_t s, const char* d) {
    Recorder* r = of(ctx);
    std::lock_guard<std::mutex> l(r->mu);
    if (r->closedReturned) r->lateCall = true;
    r->states.emplace_back(s, d ? d : "");
    r->cv.notify_all();
  }
  static void onStats(uintptr_t ctx, uint32_t, const char* t) {
    Recorder* r = of(ctx);
    std::lock_guard<std::mutex> l(r->mu);
    if (r->closedReturned) r->lateCall = true;
    r->stats.push_back(t ? t : "");
    r->cv.notify_all();
  }
  static void onEvent(uintptr_t ctx, const char* j) {
    Recorder* r = of(ctx);
    std::lock_guard<std::mutex> l(r->mu);
    r->events.push_back(j ? j : "");
    r->cv.notify_all();
  }
  // The bytes come with a length and are appended as they are. Output may hold any byte, and one
  // piece of text may be spread over several calls.
  static void onOutput(uintptr_t ctx, const uint8_t* p, size_t n) {
    Recorder* r = of(ctx);
    std::lock_guard<std::mutex> l(r->mu);
    if (r->closedReturned) r->lateCall = true;
    r->output.append(reinterpret_cast<const char*>(p), n);
    r->cv.notify_all();
  }
  tivra_callbacks callbacks() {
    return tivra_callbacks{reinterpret_cast<uintptr_t>(this), onOutput, onState, onStats, onEvent};
  }
  // Searches everything received so far, so a text split over two callbacks is found, and so is
  // one that arrived before the wait began.
  bool waitOutput(const std::string& part) {
    return waitFor([&] { return output.find(part) != std::string::npos; });
  }
  // Waits for a state (and a detail containing `part`) after index `from`.
  bool waitState(int32_t s, const std::string& part = "", size_t from = 0) {
    // Looks through the recorded history and not just at the latest state, so a state that has
    // come and gone still counts. With states {kConnecting, kConnected}, waiting for kConnected
    // from 0 returns at once, while from 2 it needs a new one. After 30 seconds the result is
    // false.
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] {
      for (size_t i = from; i < states.size(); ++i)
        if (states[i].first == s && states[i].second.find(part) != std::string::npos) return true;
      return false;
    });
  }
  // Runs `p` with `mu` held, so `p` may read the recorder's fields but must not lock it. `p` is
  // tried at the start, after a wake-up and at the 30 second limit. When it looks at something
  // outside the recorder, such as a relay's counter, a change is noticed only when some callback
  // notifies.
  template <typename P>
  bool waitFor(P p) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), p);
  }
};

// Listens in the constructor but runs only from `start`. In between, the port and public key can
// already be read, and devices allowed or a port announced before any link is answered.
struct ServerRun {
  std::unique_ptr<tivra::Server> s;
  std::thread th;
  explicit ServerRun(const std::string& key) {
    std::string err;
    s = tivra::Server::Listen("127.0.0.1", 0, key, &err);
    EXPECT_TRUE(s) << err;
  }
  // To be called once per server: assigning to a std::thread that is still joinable ends the
  // process.
  void start() {
    th = std::thread([this] { s->Run(); });
  }
  // Stop makes Run return, and the join waits for that before the Server is destroyed under the
  // thread. A run that was never started has nothing to join.
  ~ServerRun() {
    s->Stop();
    if (th.joinable()) th.join();
  }
};

// Owns one link handle. A failed open leaves `h` at 0 and the library's message in `err`.
struct LinkHandle {
  uintptr_t h = 0;
  std::string err;
  LinkHandle(const std::string& addr, const std::string& serverKey, uint16_t quicPort, const std::string& deviceKey,
             Recorder& r) {
    auto open = lib().fn<uintptr_t (*)(const tivra_link_options*, tivra_callbacks, char**)>("tivra_link_open");
    auto fr = lib().fn<void (*)(char*)>("tivra_string_free");
    // The options point into the caller's strings. Some callers pass temporaries, such as
    // newKey(), which last only until the statement that builds this handle ends.
    tivra_link_options o{addr.c_str(),
                         serverKey.c_str(),
                         quicPort,
                         reinterpret_cast<const uint8_t*>(deviceKey.data()),
                         deviceKey.size(),
                         "nadro-desk-test",
                         "test"};
    char* e = nullptr;
    h = open(&o, r.callbacks(), &e);
    if (e) {
      err = e;
      fr(e);
    }
  }
  // Setting `h` to 0 lets a test close the link early and the destructor run afterwards without
  // handing the same handle to the library twice.
  void close() {
    if (h) lib().fn<void (*)(uintptr_t)>("tivra_link_close")(h);
    h = 0;
  }
  ~LinkHandle() { close(); }
};

std::string addrOf(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A TCP server on 127.0.0.1 that echoes every connection back.
struct Echo {
  int fd = -1;
  uint16_t port = 0;
  std::thread th;
  std::vector<std::thread> conns;
  // Binds to port 0, which `a{}` leaves in sin_port, so the system picks a free port; getsockname
  // then reads it back. The socket already listens before the thread starts, so a client may dial
  // as soon as the constructor is done.
  Echo() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    th = std::thread([this] {
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        // `c` is captured by value because the loop reuses its variable for the next connection.
        // Only the accept thread adds to `conns`; the destructor touches the vector after joining
        // that thread, so it needs no lock.
        conns.emplace_back([c] {
          char buf[65536];
          for (;;) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            if (write(c, buf, n) != n) break;
          }
          ::close(c);
        });
      }
    });
  }
  ~Echo() {
    // The shutdown wakes the accept that is blocked in the other thread; a close alone would not,
    // and the join would hang. The joins on `conns` then wait for each connection to reach its
    // end, so clients have to close their sockets first.
    shutdown(fd, SHUT_RDWR);
    ::close(fd);
    th.join();
    for (auto& t : conns) t.join();
  }
};

int dialLocal(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `data` and reads as many bytes back.
std::string roundTrip(int fd, const std::string& data) {
  // Writing happens on its own thread while this one reads. With a few megabytes and an echoing
  // peer, writing everything first would fill the buffers in both directions and leave both ends
  // blocked in write.
  std::thread w([&] {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n <= 0) return;
      off += size_t(n);
    }
  });
  std::string got;
  char buf[65536];
  while (got.size() < data.size()) {
    ssize_t n = read(fd, buf, sizeof buf);
    // An early end or an error returns what came so far, so the caller's comparison with `data`
    // fails instead of the read waiting forever.
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  w.join();
  return got;
}

// Bytes that depend on their position: 0, 131, then 262 & 255 = 6. The first term alone repeats
// every 256 bytes; i / 977 breaks that repeat by adding one more every 977 bytes, so byte 977 is
// 244 where it would have been 243.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 977) & 0xff);
  return s;
}

TEST(Keys, GenerateFillsTheLengthItAnnounces) {
  auto gen = lib().fn<int32_t (*)(uint8_t*, size_t, size_t*)>("tivra_generate_key");
  ASSERT_NE(gen, nullptr) << dlerror();
  size_t need = 0;
  ASSERT_EQ(gen(nullptr, 0, &need), 0);
  ASSERT_GT(need, 0u);
  std::string a(need, '\0'), b(need, '\0');
  size_t n = 0;
  ASSERT_EQ(gen(reinterpret_cast<uint8_t*>(a.data()), a.size(), &n), 0);
  EXPECT_EQ(n, need);
  ASSERT_EQ(gen(reinterpret_cast<uint8_t*>(b.data()), b.size(), &n), 0);
  EXPECT_NE(a, b);
  // A buffer too small is refused, never overrun.
  std::string small(need - 1, '\0');
  EXPECT_NE(gen(reinterpret_cast<uint8_t*>(small.data()), small.size(), &n), 0);
}

// Counts the library's live texts before and after. Each text handed out in between is freed by
// publicOf, and a refused key hands out none, so the count must come back to where it was.
TEST(Keys, PublicKeyIsStableHexAndBadKeysGiveNull) {
  auto pub = lib().fn<char* (*)(const uint8_t*, size_t)>("tivra_public_key");
  auto live = lib().fn<long (*)()>("tivra_compat_live_texts");
  long before = live();
  std::string k = newKey();
  std::string p = publicOf(k);
  // 64 lower-case hex digits stand for a key of 32 bytes. The same text serves as the pinned
  // server key and as the entry given to Allow.
  EXPECT_EQ(p.size(), 64u);
  EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(publicOf(k), p);
  EXPECT_NE(publicOf(newKey()), p);
  struct {
    const char* name;
    std::string bytes;
  } bad[] = {{"empty", ""}, {"junk", "not a key at all"}, {"cut short", k.substr(0, k.size() / 2)}};
  for (auto& c : bad)
    EXPECT_EQ(pub(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), nullptr) << c.name;
  EXPECT_EQ(live(), before);
}

TEST(Build, NamesItsOwnVersions) {
  auto info = lib().fn<const char* (*)()>("tivra_build_info");
  std::string j = info();
  EXPECT_NE(j.find("\"version\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"snapshot_version\":1"), std::string::npos) << j;
}

TEST(Link, ConnectsWithPinnedKeysAndReportsStats) {
  std::string serverKey = newKey(), device = newKey();
  ServerRun srv(serverKey);
  srv.s->Allow(publicOf(device));
  srv.start();
  Recorder r;
  LinkHandle l(addrOf(srv.s->Port()), srv.s->PublicKey(), 0, device, r);
  ASSERT_NE(l.h, 0u) << l.err;
  ASSERT_TRUE(r.waitState(tivra::kConnected));
  ASSERT_TRUE(r.waitFor([&] { return !r.stats.empty(); }));
  {
    std::lock_guard<std::mutex> g(r.mu);
    EXPECT_EQ(r.states.front().first, tivra::kConnecting);
    EXPECT_EQ(r.stats.front(), "udp");
  }
  l.close();
  std::lock_guard<std::mutex> g(r.mu);
  r.closedReturned = true;
}

// Each row breaks one side only, so the expected detail shows which check refused: in the first
// the server key is right but the device was never allowed, in the second the device is allowed
// but the link pins the public half of an unrelated key.
TEST(Link, RefusalsCloseTheLink) {
  struct Case {
    const char* name;
    bool allowDevice;
    bool rightServerKey;
    const char* detail;
  } cases[] = {
      {"server refuses the device", false, true, "the server refused this device"},
      {"server shows another key", true, false, "the server shows another key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string serverKey = newKey(), device = newKey();
    ServerRun srv(serverKey);
    if (c.allowDevice) srv.s->Allow(publicOf(device));
    srv.start();
    Recorder r;
    std::string pinned = c.rightServerKey ? srv.s->PublicKey() : publicOf(newKey());
    LinkHandle l(addrOf(srv.s->Port()), pinned, 0, device, r);
    ASSERT_NE(l.h, 0u) << l.err;
    ASSERT_TRUE(r.waitState(tivra::kClosed, c.detail));
    std::lock_guard<std::mutex> g(r.mu);
    // The refusal must come before the link counts as connected: even a short kConnected ahead of
    // kClosed would be in the recorded history and fail here.
    for (auto& [s, d] : r.states) EXPECT_NE(s, tivra::kConnected) << d;
  }
}

// The socket stays bound and unread for the whole test. On a port nobody holds, the system could
// answer with an ICMP error, which is a different case from silence.
TEST(Link, SilentServerIsNamedWhileConnecting) {
  // A bound UDP port that never answers.
  int quiet = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  Recorder r;
  LinkHandle l(addrOf(port), publicOf(newKey()), 0, newKey(), r);
  ASSERT_NE(l.h, 0u) << l.err;
  EXPECT_TRUE(r.waitState(tivra::kConnecting, "no answer from " + addrOf(port)));
  l.close();
  close(quiet);
}

TEST(Link, OpenRefusesUnusableOptions) {
  Recorder r;
  struct Case {
    const char* name;
    std::string addr, key;
    const char* err;
  } cases[] = {
      {"no key", "127.0.0.1:1", "", "tivra: no device key"},
      {"bad key", "127.0.0.1:1", "junk", "tivra: bad device key"},
      {"bad address", "nowhere", newKey(), "tivra: bad server address nowhere"},
  };
  auto live = lib().fn<long (*)()>("tivra_compat_live_texts");
  long before = live();
  for (auto& c : cases) {
    // The same recorder serves all rows, because a refused open must report no state at all.
    // LinkHandle frees each error text, which the count of live texts confirms after the loop.
    LinkHandle l(c.addr, "ab", 0, c.key, r);
    EXPECT_EQ(l.h, 0u) << c.name;
    EXPECT_EQ(l.err, c.err) << c.name;
  }
  EXPECT_EQ(live(), before);
  std::lock_guard<std::mutex> g(r.mu);
  EXPECT_TRUE(r.states.empty());
}

// The relay sits between device and server and counts the datagrams coming from the device, which
// lets the test see what the link sends without asking the link.
TEST(Link, PauseStopsKeepAlivesAndWakeProbesAtOnce) {
  std::string serverKey = newKey(), device = newKey();
  ServerRun srv(serverKey);
  srv.s->Allow(publicOf(device));
  srv.start();
  testkit::tivra::Relay relay(srv.s->Port());
  Recorder r;
  LinkHandle l(addrOf(relay.port()), srv.s->PublicKey(), 0, device, r);
  ASSERT_NE(l.h, 0u) << l.err;
  ASSERT_TRUE(r.waitState(tivra::kConnected));
  auto quiet = [&](std::chrono::milliseconds d) {
    uint64_t before = relay.FromClients();
    std::this_thread::sleep_for(d);
    return relay.FromClients() - before;
  };
  // Awake, an idle link sends a keep-alive each second.
  EXPECT_GE(quiet(std::chrono::milliseconds(2500)), 2u);
  lib().fn<void (*)(uintptr_t)>("tivra_link_pause")(l.h);
  // Gives datagrams sent just before the pause time to pass the relay, so they are not counted as
  // sent while paused. The 3500 ms that follow would hold at least three keep-alives on a link
  // that was awake.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(quiet(std::chrono::milliseconds(3500)), 0u) << "nothing is sent while paused";
  // Read before the wake call, so a probe sent at once is still counted as new.
  uint64_t before = relay.FromClients();
  lib().fn<void (*)(uintptr_t)>("tivra_link_wake")(l.h);
  EXPECT_TRUE(r.waitFor([&] { return relay.FromClients() > before; }));
  std::lock_guard<std::mutex> g(r.mu);
  for (auto& [s, d] : r.states) EXPECT_NE(s, tivra::kReconnecting) << d;
}

// The silent port tells which address was tried first. In row one the silent port is the enrolled
// address, and no complaint about it means the learnt port was dialled ahead of it. In row two the
// silent port is the learnt one, so the complaint must appear before the link connects through the
// enrolled address.
TEST(Link, LearntQUICPortIsDialledFirst) {
  std::string serverKey = newKey(), device = newKey();
  ServerRun srv(serverKey);
  srv.s->Allow(publicOf(device));
  srv.start();
  // A bound UDP port that never answers.
  int deadFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(deadFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(deadFd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t dead = ntohs(a.sin_port), live = srv.s->Port();
  struct {
    const char* name;
    uint16_t addrPort, quicPort;
    bool fallsBack;
  } cases[] = {
      {"the learnt port answers", dead, live, false},
      {"the learnt port is silent: the enrolled address", live, dead, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    LinkHandle l(addrOf(c.addrPort), srv.s->PublicKey(), c.quicPort, device, r);
    ASSERT_NE(l.h, 0u) << l.err;
    ASSERT_TRUE(r.waitState(tivra::kConnected));
    // Declared after the link, so it is released before the link closes at the end of the round,
    // and callbacks during the close can still take the lock.
    std::lock_guard<std::mutex> g(r.mu);
    bool silent = false;
    for (auto& [s, d] : r.states) silent = silent || d == "no answer from " + addrOf(dead);
    EXPECT_EQ(silent, c.fallsBack);
  }
  close(deadFd);
}

// Fixture with one server and one device it allows. Members are destroyed in reverse order: the
// link goes first, then the recorder its callbacks write to, then the server.
class Connected : public ::testing::Test {
 protected:
  // The server is not started yet, so a test can still call Announce before `open` lets the device
  // in.
  void SetUp() override {
    serverKey = newKey();
    device = newKey();
    srv = std::make_unique<ServerRun>(serverKey);
    srv->s->Allow(publicOf(device));
  }
  void open(uint16_t quicPort = 0) {
    srv->start();
    link = std::make_unique<LinkHandle>(addrOf(srv->s->Port()), srv->s->PublicKey(), quicPort, device, r);
    ASSERT_NE(link->h, 0u) << link->err;
    ASSERT_TRUE(r.waitState(tivra::kConnected));
  }
  uint16_t forward(uint16_t port) {
    auto fwd = lib().fn<uint16_t (*)(uintptr_t, uint16_t, const char*, uint16_t, char**)>("tivra_link_forward");
    char* e = nullptr;
    uint16_t got = fwd(link->h, 0, "127.0.0.1", port, &e);
    EXPECT_EQ(e, nullptr);
    return got;
  }
  std::string serverKey, device;
  std::unique_ptr<ServerRun> srv;
  Recorder r;
  std::unique_ptr<LinkHandle> link;
};

TEST_F(Connected, ForwardCarriesTCPBothWays) {
  open();
  Echo echo;
  uint16_t local = forward(echo.port);
  ASSERT_NE(local, 0);
  std::vector<std::thread> ts;
  std::vector<char> ok(3);  // one byte each: written from three threads
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&, i] {
      int fd = dialLocal(local);
      // 3 MiB of pattern and one digit: the three connections differ only in the last byte, so an
      // exact match also shows that each got its own stream's end back.
      std::string data = pattern(size_t(3) << 20) + std::to_string(i);
      ok[size_t(i)] = fd >= 0 && roundTrip(fd, data) == data;
      close(fd);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, std::vector<char>(3, 1));
}

TEST_F(Connected, ConnectionSurvivesANetworkChange) {
  open();
  Echo echo;
  uint16_t local = forward(echo.port);
  int fd = dialLocal(local);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(roundTrip(fd, "before"), "before");
  size_t mark;
  {
    std::lock_guard<std::mutex> g(r.mu);
    // States from this index on were reported after the network change. They may be kConnected
    // again, but nothing else, and the TCP connection opened earlier has to carry another
    // megabyte.
    mark = r.states.size();
  }
  lib().fn<void (*)(uintptr_t)>("tivra_link_network_changed")(link->h);
  EXPECT_EQ(roundTrip(fd, pattern(1 << 20)), pattern(1 << 20));
  close(fd);
  std::lock_guard<std::mutex> g(r.mu);
  for (size_t i = mark; i < r.states.size(); ++i) EXPECT_EQ(r.states[i].first, tivra::kConnected);
}

TEST_F(Connected, AnnouncedPortRaisesCarriersOnlyWhenItDiffers) {
  srv->s->Announce(40001);
  open(40001);
  // An event that does not come cannot be waited for, so two stats reports serve as the measure of
  // time in which it would have shown up.
  ASSERT_TRUE(r.waitFor([&] { return r.stats.size() >= 2; }));
  {
    std::lock_guard<std::mutex> g(r.mu);
    EXPECT_TRUE(r.events.empty());
  }
  link.reset();
  srv->s->Announce(40002);
  // This link is told no QUIC port (0), so the announced 40002 is news to it. The recorder is
  // shared with the first link, which left `events` empty, so the front entry belongs to this one.
  link = std::make_unique<LinkHandle>(addrOf(srv->s->Port()), srv->s->PublicKey(), 0, device, r);
  ASSERT_TRUE(r.waitFor([&] { return !r.events.empty(); }));
  std::lock_guard<std::mutex> g(r.mu);
  EXPECT_EQ(r.events.front(), "{\"quic_port\":40002,\"type\":\"carriers\"}");
}

TEST_F(Connected, NothingArrivesAfterCloseReturns) {
  open();
  // The flag is raised only after this returns: callbacks made while the close is still running
  // are allowed and do not count as late.
  link->close();
  {
    std::lock_guard<std::mutex> g(r.mu);
    r.closedReturned = true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a stats period
  std::lock_guard<std::mutex> g(r.mu);
  EXPECT_FALSE(r.lateCall);
}

// Terminal sessions: programs on the server's pseudo-terminals.
class Sessions : public Connected {
 protected:
  struct Opened {
    uintptr_t h = 0;
    std::string err;
  };
  // `rawArgv` goes to the library untouched, for texts that are not valid commands. Otherwise
  // `argv` is written as JSON, such as ["sh","-c","true"], and with neither the pointer is null.
  // An empty `cwd` or `id` is passed as null too.
  Opened openSession(Recorder& sr, const std::optional<std::vector<std::string>>& argv, const std::string& cwd = "",
                     const std::string& id = "", const char* rawArgv = nullptr) {
    auto open = lib().fn<uintptr_t (*)(uintptr_t, const tivra_open_options*, tivra_callbacks, char**)>("tivra_open_on");
    auto fr = lib().fn<void (*)(char*)>("tivra_string_free");
    // Kept in a local because o.argv points into it until the open call has returned.
    std::string a = argv ? nlohmann::json(*argv).dump() : "";
    tivra_open_options o{};
    o.session_id = id.empty() ? nullptr : id.c_str();
    o.argv = rawArgv ? rawArgv : argv ? a.c_str() : nullptr;
    o.cwd = cwd.empty() ? nullptr : cwd.c_str();
    o.cols = 100;
    o.rows = 30;
    char* e = nullptr;
    Opened got;
    got.h = open(link->h, &o, sr.callbacks(), &e);
    if (e) {
      got.err = e;
      fr(e);
    }
    return got;
  }
  // As the tests below show, 0 means the bytes were taken, -1 that the session has ended and -2
  // that its input queue is full for now.
  int32_t send(uintptr_t h, const std::string& data) {
    return lib().fn<int32_t (*)(uintptr_t, const uint8_t*, size_t)>("tivra_send")(
        h, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  void end(uintptr_t h, bool kill = false) { lib().fn<void (*)(uintptr_t)>(kill ? "tivra_kill" : "tivra_close")(h); }
  // Checks every 20 ms for up to 500 rounds, about ten seconds.
  static bool waitFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (access(path.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  testkit::TempDir dir{"tivra-session"};
};

TEST_F(Sessions, RunTheCommandInATerminalWithItsFolderAndSize) {
  open();
  Recorder sr;
  auto s = openSession(sr, std::vector<std::string>{"sh", "-c", "pwd; stty size; echo ready; read x; echo got:$x; exit 3"},
                       dir.path().string());
  ASSERT_NE(s.h, 0u) << s.err;
  ASSERT_TRUE(sr.waitOutput("ready"));
  // Return is sent as "\r", as a keyboard does; the terminal turns it into the newline that `read`
  // waits for.
  EXPECT_EQ(send(s.h, "hello\r"), 0);
  ASSERT_TRUE(sr.waitState(tivra::kClosed, "exit 3"));
  std::lock_guard<std::mutex> g(sr.mu);
  // stty prints rows before columns, so the 100 columns and 30 rows set in openSession read "30
  // 100". The terminal writes each newline as "\r\n".
  EXPECT_NE(sr.output.find(dir.path().string() + "\r\n30 100\r\n"), std::string::npos) << sr.output;
  EXPECT_NE(sr.output.find("got:hello"), std::string::npos) << sr.output;
  ASSERT_GE(sr.states.size(), 3u);
  EXPECT_EQ(sr.states[0].first, tivra::kConnecting);
  EXPECT_EQ(sr.states[1].first, tivra::kConnected);
  EXPECT_EQ(sr.states.back().second, "exit 3");
  // The session is gone: input is refused, and ending it twice is harmless.
  EXPECT_EQ(send(s.h, "x"), -1);
  end(s.h);
  end(s.h, true);
}

// Failures come in two kinds. Options the library cannot parse fail the open itself, with handle 0
// and an error text. A command that parses but cannot be started still yields a handle, and the
// reason arrives as the detail of kClosed.
TEST_F(Sessions, CommandsThatCannotRun) {
  open();
  struct {
    const char* name;
    std::optional<std::vector<std::string>> argv;
    std::string cwd;
    const char* rawArgv;
    std::string openErr, closed;
  } cases[] = {
      {"argv not JSON", std::nullopt, "", "sh -c true", "tivra: the command is not a JSON list of texts", ""},
      {"argv not texts", std::nullopt, "", "[\"sh\", 3]", "tivra: the command is not a JSON list of texts", ""},
      {"empty argv", std::vector<std::string>{}, "", nullptr, "", "tivra: an empty command"},
      {"no such program", std::vector<std::string>{"/no/such/program"}, "", nullptr, "",
       "tivra: cannot start /no/such/program: No such file or directory"},
      {"no such folder", std::vector<std::string>{"true"}, "/no/such/folder", nullptr, "",
       "tivra: no folder /no/such/folder"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder sr;
    auto s = openSession(sr, c.argv, c.cwd, "", c.rawArgv);
    if (!c.openErr.empty()) {
      EXPECT_EQ(s.h, 0u);
      EXPECT_EQ(s.err, c.openErr);
      continue;
    }
    ASSERT_NE(s.h, 0u) << s.err;
    EXPECT_TRUE(sr.waitState(tivra::kClosed, c.closed));
    end(s.h);
  }
}

// The program switches bracketed paste on before printing "ready", so once that text is seen the
// mode is set. `head -c 14` then expects exactly the start marker (6 bytes), "ab" (2) and the end
// marker (6), which od prints on one line.
TEST_F(Sessions, PasteIsBracketedWhenAskedAndResizeReachesTheProgram) {
  open();
  Recorder sr;
  // Raw mode: the bytes arrive as sent; od shows them.
  auto s = openSession(sr, std::vector<std::string>{"sh", "-c",
                                                    "stty raw -echo; printf '\\033[?2004hready\\n'; "
                                                    "head -c 14 | od -An -tx1; trap 'stty size' WINCH; echo armed; "
                                                    "while :; do sleep 0.05; done"});
  ASSERT_NE(s.h, 0u) << s.err;
  ASSERT_TRUE(sr.waitOutput("ready"));
  // An end marker inside the text cannot end the paste early.
  EXPECT_EQ(lib().fn<int32_t (*)(uintptr_t, const char*)>("tivra_paste")(s.h, "a\x1b[201~b"), 0);
  EXPECT_TRUE(sr.waitOutput("1b 5b 32 30 30 7e 61 62 1b 5b 32 30 31 7e"));
  // Printed once the WINCH trap is in place, so the resize cannot come too early. The shell runs a
  // trap only between commands, hence the loop of short sleeps.
  ASSERT_TRUE(sr.waitOutput("armed"));
  // Columns come first here, while stty prints rows first: 120 by 40 is reported as "40 120".
  lib().fn<void (*)(uintptr_t, uint16_t, uint16_t, uint32_t, uint32_t)>("tivra_resize")(s.h, 120, 40, 0, 0);
  EXPECT_TRUE(sr.waitOutput("40 120"));
  end(s.h, true);
}

TEST_F(Sessions, InputQueueFillsWhileTheProgramDoesNotRead) {
  open();
  Recorder sr;
  auto s = openSession(sr, std::vector<std::string>{"sh", "-c", "stty raw -echo; echo ready; sleep 100"});
  ASSERT_NE(s.h, 0u) << s.err;
  ASSERT_TRUE(sr.waitOutput("ready"));
  std::string chunk(64 << 10, 'x');
  int32_t st = 0;
  size_t sent = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Sends 64 KiB at a time to a program that never reads, until a send is refused with -2. The
  // limits of 64 MiB (1024 sends) and 30 seconds end the loop if that never happens, and the check
  // after it then fails with the bytes taken so far.
  while (sent < (64u << 20) && std::chrono::steady_clock::now() < until) {
    st = send(s.h, chunk);
    if (st == -2) break;
    ASSERT_EQ(st, 0);
    sent += chunk.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, -2) << sent << " bytes taken";
  // An empty send still succeeds; after the end, input is refused.
  EXPECT_EQ(send(s.h, ""), 0);
  end(s.h, true);
  EXPECT_EQ(send(s.h, "x"), -1);
}

TEST_F(Sessions, EndingHangsUpTheProgramAndNothingArrivesAfter) {
  open();
  // The round that closes the link has to be the second, since no session can be opened on the
  // link afterwards. In both rounds the program's HUP trap leaves a file behind, the one sign that
  // can still be seen once output has stopped.
  for (bool byLink : {false, true}) {
    SCOPED_TRACE(byLink ? "the link closes" : "the session closes");
    std::string mark = dir.path().string() + (byLink ? "/hup-link" : "/hup-session");
    Recorder sr;
    auto s = openSession(sr, std::vector<std::string>{"sh", "-c",
                                                      "trap 'echo hup > " + mark + "; exit 0' HUP; echo ready; "
                                                      "while :; do sleep 0.05; done"});
    ASSERT_NE(s.h, 0u) << s.err;
    ASSERT_TRUE(sr.waitOutput("ready"));
    if (byLink)
      link->close();
    else
      end(s.h);
    {
      std::lock_guard<std::mutex> g(sr.mu);
      sr.closedReturned = true;
    }
    EXPECT_TRUE(waitFile(mark));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a stats period
    std::lock_guard<std::mutex> g(sr.mu);
    EXPECT_FALSE(sr.lateCall);
  }
}

// The link loses every datagram long enough to start over; the session's
// program runs on and the new connection takes it up again.
TEST(SessionsOverARelay, SurviveAReconnect) {
  std::string serverKey = newKey(), device = newKey();
  ServerRun srv(serverKey);
  srv.s->Allow(publicOf(device));
  srv.start();
  testkit::tivra::Relay relay(srv.s->Port());
  Recorder r;
  LinkHandle l(addrOf(relay.port()), srv.s->PublicKey(), 0, device, r);
  ASSERT_NE(l.h, 0u) << l.err;
  ASSERT_TRUE(r.waitState(tivra::kConnected));
  auto open = lib().fn<uintptr_t (*)(uintptr_t, const tivra_open_options*, tivra_callbacks, char**)>("tivra_open_on");
  // The second `read` keeps the program alive after it has answered, so the session stays open
  // until it is killed.
  std::string argv = nlohmann::json({"sh", "-c", "echo ready; read x; echo after:$x; read y"}).dump();
  tivra_open_options o{};
  o.argv = argv.c_str();
  o.session_id = "s1";
  Recorder sr;
  uintptr_t h = open(l.h, &o, sr.callbacks(), nullptr);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(sr.waitOutput("ready"));
  relay.Drop(true);
  EXPECT_TRUE(sr.waitState(tivra::kReconnecting));
  relay.Drop(false);
  size_t mark;
  {
    std::lock_guard<std::mutex> g(sr.mu);
    mark = sr.states.size();
  }
  ASSERT_TRUE(sr.waitState(tivra::kConnected, "", mark));
  auto send = lib().fn<int32_t (*)(uintptr_t, const uint8_t*, size_t)>("tivra_send");
  EXPECT_EQ(send(h, reinterpret_cast<const uint8_t*>("one\r"), 4), 0);
  EXPECT_TRUE(sr.waitOutput("after:one"));
  lib().fn<void (*)(uintptr_t)>("tivra_kill")(h);
}


// Input written while the link loses every datagram, long enough for the
// device to give its connection up, and input the lost connection still had
// in flight, reach the program on the new connection once and in order:
// over one drop, two drops in a row and a large paste cut by a drop. The
// program writes what it reads, byte for byte, to a file.
TEST(SessionsOverARelay, InputWrittenAcrossDropsArrivesOnceInOrder) {
  struct {
    const char* name;
    int drops;
    size_t paste;  // bytes pasted just before each drop
  } cases[] = {
      {"keys during a drop", 1, 0},
      {"keys during two drops in a row", 2, 0},
      {"a large paste cut by a drop", 1, 300 << 10},
  };
  auto send = lib().fn<int32_t (*)(uintptr_t, const uint8_t*, size_t)>("tivra_send");
  auto paste = lib().fn<int32_t (*)(uintptr_t, const char*)>("tivra_paste");
  auto open = lib().fn<uintptr_t (*)(uintptr_t, const tivra_open_options*, tivra_callbacks, char**)>("tivra_open_on");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir{"tivra-drops"};
    const std::string file = dir.path().string() + "/input";
    std::string serverKey = newKey(), device = newKey();
    ServerRun srv(serverKey);
    srv.s->Allow(publicOf(device));
    srv.start();
    testkit::tivra::Relay relay(srv.s->Port());
    srv.s->Announce(relay.port());  // a new handshake finds no way around the relay
    Recorder r;
    LinkHandle l(addrOf(relay.port()), srv.s->PublicKey(), 0, device, r);
    ASSERT_NE(l.h, 0u) << l.err;
    ASSERT_TRUE(r.waitState(tivra::kConnected));
    // Raw mode hands the input to the program unchanged, and -echo keeps it from coming back as
    // output. `exec cat` replaces the shell, so the file holds exactly the bytes that reached the
    // terminal.
    std::string argv =
        nlohmann::json({"sh", "-c", "stty raw -echo -iexten; echo ready; exec cat > '" + file + "'"}).dump();
    tivra_open_options o{};
    o.argv = argv.c_str();
    Recorder sr;
    uintptr_t h = open(l.h, &o, sr.callbacks(), nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(sr.waitOutput("ready"));

    std::string want;  // every byte the session accepted, in order
    int keys = 0, refused = 0;
    // Each key carries its own number, so a lost, repeated or swapped one shows in the file. The
    // number is used up even when the send is refused: if <7> is refused, `want` goes on from <6>
    // to <8>.
    auto key = [&] {
      std::string k = "<" + std::to_string(keys++) + ">";
      int32_t st = send(h, reinterpret_cast<const uint8_t*>(k.data()), k.size());
      // A queue still holding a large paste refuses more for now.
      if (st == 0) {
        want += k;
      } else if (st == -2) {
        ++refused;
      } else {
        ADD_FAILURE() << "send: " << st;
      }
    };
    for (int drop = 0; drop < c.drops; ++drop) {
      SCOPED_TRACE("drop " + std::to_string(drop + 1));
      size_t mark;
      {
        std::lock_guard<std::mutex> g(r.mu);
        mark = r.states.size();
      }
      // Both counters and `mark` are read before the drop, so the waits below accept only a
      // connection made after it.
      const int connections = srv.s->Handshakes();
      const uint64_t initials = relay.Handshakes();
      if (c.paste) {
        std::string text(c.paste, '\0');
        // Letters only, because the text is passed as a C string and a zero byte would end it.
        // Each row of 26 starts one letter further on: index 0 gives 'a', 26 gives 'b'.
        for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i * 7 + i / 26) % 26);
        ASSERT_EQ(paste(h, text.c_str()), 0);
        // The bare text, without paste markers: this program never switches bracketed paste on.
        want += text;
      }
      for (int i = 0; i < 5; ++i) key();  // in flight when the datagrams stop
      relay.Drop(true);
      // Keys while the old connection is silent, and on after the device
      // started a new handshake that does not pass either.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // A new handshake seen at the relay means the device has given the old connection up. Until
      // then a key goes out every 250 ms, for at most 30 seconds.
      while (relay.Handshakes() == initials && std::chrono::steady_clock::now() < until) {
        key();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      ASSERT_GT(relay.Handshakes(), initials) << "the device never started over";
      for (int i = 0; i < 5; ++i) key();
      relay.Drop(false);
      ASSERT_TRUE(r.waitState(tivra::kConnected, "", mark));
      // The stats of each second wake the wait.
      ASSERT_TRUE(r.waitFor([&] { return srv.s->Handshakes() > connections; })) << "no new connection";
    }
    if (!c.paste) {
      EXPECT_EQ(refused, 0);
    }
    // Written once the link is back (when the queue has room again):
    // everything before it has arrived when this has.
    const std::string last = "<last>";
    int32_t st = -2;
    // Only a full queue (-2) is tried again, every 20 ms for about 30 seconds; any other result
    // ends the loop and is judged by the check below.
    for (int i = 0; i < 1500 && st == -2; ++i) {
      st = send(h, reinterpret_cast<const uint8_t*>(last.data()), last.size());
      if (st == -2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(st, 0);
    want += last;
    auto read = [&] {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string got;
    for (int i = 0; i < 1500; ++i) {
      got = read();
      // The file grows while cat writes, so a short read just means trying again. Using >= lets a
      // file that is too long, from bytes delivered twice, leave the loop as well and fail at the
      // size check.
      if (got.size() >= want.size() && got.ends_with(last)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Has to stop the test on a difference: std::mismatch below walks `want` for the length of
    // `got` and would run past its end if `got` were longer.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    lib().fn<void (*)(uintptr_t)>("tivra_kill")(h);
  }
}

}  // namespace
