// The gateway forward of a warm roaming link against an `ssh -L` forward of
// a real sshd, both on 127.0.0.1 to the same TCP servers:
//  - Bulk: 50 MB written through the forward, until the far end has read
//    all of it (bytes per second);
//  - Small: a 64-byte request and its 64-byte answer on a kept connection
//    (p50 and p99 in microseconds).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/latency.h"
#include "internal/tivra/tivra.h"
#include "testing/sshd/sshd.h"
#include "testing/tivra/peer.h"

extern char** environ;

namespace {

constexpr size_t kBulk = 50u << 20;

// Binds to port 0, left by the zeroed address, so the kernel picks a free port; getsockname then
// reads back the number for the caller.
int listenLocal(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 16);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

// Returns a connected socket, or -1 when nothing accepts on the port. World relies on the -1 to
// poll until ssh is listening.
int dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Turns off Nagle's algorithm, so a 64-byte message leaves at once instead of waiting for
  // earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// TCP may deliver a message in pieces, so this reads on until n bytes have arrived. It returns
// false on end of stream or an error, even if part of the message was already stored in p.
bool readFull(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Per connection: a 64-byte message is answered with itself; a message
// starting with 'B' announces a bulk transfer of kBulk bytes, answered
// with one byte once all were read.
struct Far {
  // The order of these members matters: they are initialised from top to bottom, listenLocal
  // writes into port, and the thread uses fd. With port declared after fd, its initialiser would
  // overwrite the number with 0.
  uint16_t port = 0;
  int fd = listenLocal(&port);
  std::thread th{[this] {
    int c;
    while ((c = accept(fd, nullptr, nullptr)) >= 0) {
      // Each connection has its own detached thread that captures just the descriptor by value, so
      // it never touches the Far object, which may be destroyed first.
      std::thread([c] {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buf(1 << 16);
        char msg[64];
        while (readFull(c, msg, sizeof msg)) {
          if (msg[0] == 'B') {
            // The 64-byte announcement is not part of the count: a bulk round carries 64 +
            // 52,428,800 bytes towards this end.
            size_t left = kBulk;
            while (left) {
              ssize_t r = read(c, buf.data(), std::min(left, buf.size()));
              if (r <= 0) break;
              left -= size_t(r);
            }
            if (write(c, "k", 1) != 1) break;
          } else if (write(c, msg, sizeof msg) != ssize_t(sizeof msg)) {
            break;
          }
        }
        close(c);
      }).detach();
    }
  }};
  ~Far() {
    // Shutting down the listening socket makes the blocked accept fail, which ends the loop;
    // without that, join would wait forever.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    th.join();
  }
};

// The destructor body closes the link and stops ssh while the servers are still alive, since the
// members are destroyed only after it. The link is declared after srv and far, so it is also
// released before them.
struct World {
  testkit::sshd::Server sshd;
  testkit::tivra::ServerPeer srv;
  Far far;
  std::shared_ptr<nadro::tivra::Link> link;
  uint16_t tivraPort = 0, sshPort = 0;
  pid_t ssh = -1;

  World() {
    setenv("NADRO_TIVRA_FFI", TIVRA_LIB, 1);
    std::string key = nadro::tivra::GenerateKey().value();
    // The server has to know the public key before the link opens with the matching private one.
    srv.Allow(nadro::tivra::PublicKey(key).value());
    // The link outlives this constructor: its callback owns what it uses.
    struct Up {
      std::mutex mu;
      std::condition_variable cv;
      bool up = false;
    };
    auto st = std::make_shared<Up>();
    nadro::tivra::Events ev;
    ev.OnState = [st](nadro::tivra::State s, const std::string&) {
      std::lock_guard<std::mutex> l(st->mu);
      // up is only ever set, so a later change of state does not undo it for the waiting
      // constructor.
      if (s == nadro::tivra::Connected) st->up = true;
      st->cv.notify_all();
    };
    link = nadro::tivra::OpenLink("127.0.0.1:" + std::to_string(srv.port()), srv.key(), 0, key, "bench", "bench",
                                  std::move(ev))
               .value();
    {
      std::unique_lock<std::mutex> l(st->mu);
      // The predicate is tested before sleeping, so a Connected state reported before this point
      // is not missed.
      st->cv.wait_for(l, std::chrono::seconds(20), [&] { return st->up; });
    }
    // Both forwards lead to far.port, so the two benchmark arguments differ in the path and not in
    // the server behind it.
    tivraPort = link->Forward(0, "127.0.0.1", far.port).value();

    uint16_t p;
    // ssh -L is given its port number up front, so a free one is found by letting the kernel
    // choose and then releasing it for ssh to bind.
    close(listenLocal(&p));
    sshPort = p;
    // -N runs no remote command, and ExitOnForwardFailure makes ssh quit rather than stay up
    // without its listening port.
    std::vector<std::string> args{"ssh", "-N", "-o", "ExitOnForwardFailure=yes", "-p",
                                  std::to_string(sshd.port()), "-L",
                                  std::to_string(sshPort) + ":127.0.0.1:" + std::to_string(far.port), "127.0.0.1"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call
    // has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnp(&ssh, "ssh", nullptr, nullptr, argv.data(), environ);
    // Tries up to 200 times, 25 ms apart, so about 5 seconds in all. The probe connection is
    // closed at once, which the far end sees as end of stream.
    for (int i = 0; i < 200; ++i) {
      int fd = dial(sshPort);
      if (fd >= 0) {
        close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~World() {
    link->Close();
    // The check matters because kill with -1 would signal every process the caller is allowed to
    // signal.
    if (ssh > 0) {
      kill(ssh, SIGTERM);
      waitpid(ssh, nullptr, 0);
    }
  }
};

// Holding the pointer in a function static lets main destroy the world explicitly, and it stays
// empty until a benchmark asks for it.
std::unique_ptr<World>& theWorld() {
  static std::unique_ptr<World> w;
  return w;
}
World& world() {
  if (!theWorld()) theWorld() = std::make_unique<World>();
  return *theWorld();
}

uint16_t portFor(int which) { return which == 0 ? world().tivraPort : world().sshPort; }

void Bulk(benchmark::State& state) {
  // The first call builds the whole world, which happens before the timed loop starts.
  int fd = dial(portFor(int(state.range(0))));
  if (fd < 0) return state.SkipWithError("no forward");
  std::vector<char> chunk(1 << 16, 'x');
  char msg[64] = {'B'};
  for (auto _ : state) {
    if (write(fd, msg, sizeof msg) != ssize_t(sizeof msg)) return state.SkipWithError("write");
    size_t left = kBulk;
    while (left) {
      ssize_t w = write(fd, chunk.data(), std::min(left, chunk.size()));
      if (w <= 0) return state.SkipWithError("write");
      left -= size_t(w);
    }
    char ack;
    // A finished write only means the kernel took the bytes; the one-byte answer arrives after the
    // far end has read them, so the iteration covers the whole transfer.
    if (!readFull(fd, &ack, 1)) return state.SkipWithError("no ack");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulk));
  close(fd);
}

void Small(benchmark::State& state) {
  int fd = dial(portFor(int(state.range(0))));
  if (fd < 0) return state.SkipWithError("no forward");
  char msg[64] = {'s'}, back[64];
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Just one request is outstanding at a time, so each sample is a single round trip without
    // queueing behind others.
    if (write(fd, msg, sizeof msg) != ssize_t(sizeof msg) || !readFull(fd, back, sizeof back))
      return state.SkipWithError("round trip");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  benchcommon::ReportPercentiles(state, us);
  close(fd);
}

// Argument 0: the roaming link; 1: ssh -L.
BENCHMARK(Bulk)->ArgName("ssh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Small)->ArgName("ssh")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

// The world (sshd, ssh -L, the server, the link) is stopped before the
// process ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Does nothing if no benchmark created the world, for example when a filter matched none.
  theWorld().reset();
  benchmark::Shutdown();
  return 0;
}
