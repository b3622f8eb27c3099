// Our QUIC layer against ngtcp2's own example programs (Debian's
// ngtcp2-client and ngtcp2-server): both ways the handshake completes, so
// the link speaks standard QUIC with standard TLS 1.3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "compat/tivra/lib/quic.h"
#include "compat/tivra/lib/server.h"
#include "testing/temp_dir.h"

// Completes two handshakes over loopback UDP, each with one end in this process and the other in a
// spawned example program. Both tests make fresh keys, write the child's key and certificate as
// PEM files into a temporary directory, and poll with a 20-second limit. The child's output goes
// to /dev/null, so only our side's state tells whether the handshake finished. The fixture sets
// the ALPN name before the test body makes a server or connection, and puts the usual one back
// afterwards.
extern char** environ;

namespace {

// The key as PEM, and a self-signed certificate for it, for programs that
// read files.
struct PemPair {
  std::string key, cert;
};
PemPair pemOf(const std::string& der) {
  gnutls_x509_privkey_t k;
  gnutls_x509_privkey_init(&k);
  // gnutls_datum_t holds a non-const pointer, hence the const_cast; the import only reads the
  // bytes.
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())), unsigned(der.size())};
  EXPECT_EQ(gnutls_x509_privkey_import_pkcs8(k, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN), 0);
  gnutls_datum_t pem{};
  EXPECT_EQ(gnutls_x509_privkey_export2_pkcs8(k, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &pem), 0);
  PemPair p;
  p.key.assign(reinterpret_cast<char*>(pem.data), pem.size);
  // GnuTLS allocated this buffer, so it is copied into p first and then released with gnutls_free.
  // The same datum then receives the certificate.
  gnutls_free(pem.data);
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  unsigned char serial[] = {1, 2, 3, 4};
  time_t now = time(nullptr);
  gnutls_x509_crt_set_version(crt, 3);
  gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  gnutls_x509_crt_set_activation_time(crt, now - 3600);
  gnutls_x509_crt_set_expiration_time(crt, now + 86400);
  gnutls_x509_crt_set_dn(crt, "CN=localhost", nullptr);
  gnutls_x509_crt_set_key(crt, k);
  // Passing crt as its own issuer makes the certificate self-signed. The signature covers the
  // version, serial, dates, name and key, so all of them have to be set before this call.
  EXPECT_EQ(gnutls_x509_crt_sign2(crt, crt, k, GNUTLS_DIG_SHA512, 0), 0);
  EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem), 0);
  p.cert.assign(reinterpret_cast<char*>(pem.data), pem.size);
  gnutls_free(pem.data);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(k);
  return p;
}

// Ties a process to a scope: it is terminated and reaped on the way out, also when a failed ASSERT
// returns early from the test.
struct Child {
  pid_t pid = -1;
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    // argv points into the strings of args, which is taken by value and so stays alive until the
    // spawn below has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    // pid starts at -1, and kill with -1 would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket, so that the child can bind the same port.
uint16_t freeUDPPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

class Ngtcp2Examples : public ::testing::Test {
 protected:
  // Their programs speak HTTP/3; our layer offers its name for this test.
  void SetUp() override { tivra::SetALPN("h3"); }
  // Later tests in the same process would otherwise still offer h3.
  void TearDown() override { tivra::SetALPN(tivra::kALPN); }
  testkit::TempDir dir{"ngtcp2"};
};

TEST_F(Ngtcp2Examples, TheirClientCompletesAHandshakeWithOurServer) {
  std::string serverKey = *tivra::GenerateKey(), clientKey = *tivra::GenerateKey();
  std::string err;
  auto srv = tivra::Server::Listen("127.0.0.1", 0, serverKey, &err);
  ASSERT_TRUE(srv) << err;
  auto pub = tivra::PublicKeyText(reinterpret_cast<const uint8_t*>(clientKey.data()), clientKey.size());
  srv->Allow(*pub);
  // Run gets its own thread so that this one can poll Handshakes. The lambda holds srv by
  // reference, so the join has to come before srv goes out of scope.
  std::thread run([&] { srv->Run(); });
  // The certificate carries the key whose public half was just allowed, which is how the server
  // can recognise this client.
  PemPair pem = pemOf(clientKey);
  std::string key = dir.WriteFile("client.key", pem.key).string();
  std::string cert = dir.WriteFile("client.crt", pem.cert).string();
  {
    // The inner scope ends the client before the count is checked: its destructor waits for the
    // process to exit.
    Child client({"gtlsclient", "--key=" + key, "--cert=" + cert, "--exit-on-all-streams-close", "127.0.0.1",
                  std::to_string(srv->Port()), "https://127.0.0.1/"});
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (srv->Handshakes() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one: zero means the deadline passed, and more would mean the client connected again.
  EXPECT_EQ(srv->Handshakes(), 1);
  srv->Stop();
  run.join();
}

// Our client side of a handshake, driven here over one UDP socket.
struct Pinned : tivra::Conn::Handler {
  // seen stays empty until CheckPeer runs, so comparing it with want at the end also proves that
  // the check took place.
  std::string want, seen;
  bool CheckPeer(tivra::Conn&, const std::string& key) override {
    seen = key;
    return key == want;
  }
  void Established(tivra::Conn&) override {}
  void StreamData(tivra::Conn&, int64_t, const uint8_t*, size_t, bool) override {}
  void StreamClosed(tivra::Conn&, int64_t) override {}
};

TEST_F(Ngtcp2Examples, OurClientCompletesAHandshakeWithTheirServer) {
  std::string serverKey = *tivra::GenerateKey(), clientKey = *tivra::GenerateKey();
  PemPair pem = pemOf(serverKey);
  std::string key = dir.WriteFile("server.key", pem.key).string();
  std::string cert = dir.WriteFile("server.crt", pem.cert).string();
  uint16_t port = freeUDPPort();
  // The constructor returns once the process is spawned, not once it listens, so the first packets
  // may find no socket.
  Child server({"gtlsserver", "--verify-client", "127.0.0.1", std::to_string(port), key, cert});

  auto id = tivra::Identity::Load(reinterpret_cast<const uint8_t*>(clientKey.data()), clientKey.size());
  ASSERT_TRUE(id);
  Pinned h;
  h.want = *tivra::PublicKeyText(reinterpret_cast<const uint8_t*>(serverKey.data()), serverKey.size());
  // The socket must not block: the receive loop below reads until recvfrom fails for want of data.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  auto remote = *tivra::Resolve("127.0.0.1:" + std::to_string(port));
  auto local = *tivra::Resolve("127.0.0.1:0");
  ASSERT_EQ(bind(fd, local.sa(), local.len), 0);
  // getsockname reads len as the space available, so it is reset to the full storage first.
  // Afterwards local holds the port the kernel chose, which the connection is given as its own
  // address.
  local.len = sizeof local.ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local.ss), &local.len);
  auto send = [&](const tivra::Address& to, const uint8_t* p, size_t n) { sendto(fd, p, n, 0, to.sa(), to.len); };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_ptr<tivra::Conn> c;
  // The server may take a moment to bind: a fresh attempt each second.
  auto attemptAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until && !(c && c->Established())) {
    // The first pass creates a connection at once. A dead one is replaced only when more than a
    // second has gone by since the last attempt, so a server that is not up yet is not flooded.
    if (!c || (c->Dead() && std::chrono::steady_clock::now() - attemptAt > std::chrono::seconds(1))) {
      std::string err;
      c = tivra::Conn::Client(&h, *id, local, remote, &err);
      ASSERT_TRUE(c) << err;
      attemptAt = std::chrono::steady_clock::now();
    }
    c->Flush(send);
    pollfd p{fd, POLLIN, 0};
    // Waits at most 50 ms, so the timers below and the deadline are still looked at when nothing
    // arrives.
    poll(&p, 1, 50);
    uint8_t buf[65536];
    tivra::Address from;
    from.len = sizeof from.ss;
    ssize_t n;
    while ((n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from.ss), &from.len)) > 0) {
      c->Read(local, from, buf, size_t(n));
      // recvfrom overwrote len with the sender's address size, so the full size is restored for
      // the next datagram.
      from.len = sizeof from.ss;
    }
    // Runs timers that are due, such as those for lost packets. What they cause to be sent goes
    // out with the Flush at the top of the next pass.
    if (!c->Dead() && tivra::Now() >= c->Expiry()) c->HandleExpiry();
  }
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Established());
  EXPECT_EQ(h.seen, h.want);
  close(fd);
}

}  // namespace
