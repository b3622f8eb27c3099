#include "testing/tivra/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "compat/tivra/lib/quic.h"

extern char** environ;

namespace testkit::tivra {

DeviceKey NewDeviceKey() {
  auto k = ::tivra::GenerateKey();
  if (!k) throw std::runtime_error("no device key");
  auto pub = ::tivra::PublicKeyText(reinterpret_cast<const uint8_t*>(k->data()), k->size());
  if (!pub) throw std::runtime_error("no public key");
  return {*k, *pub};
}

ServerPeer::ServerPeer(Options o) {
  dir_.WriteFile("devices", "");
  start(o);
}

ServerPeer::~ServerPeer() { Stop(); }

std::string ServerPeer::devices() const { return dir_.Path("devices").string(); }

void ServerPeer::Allow(const std::string& k) {
  std::ofstream f(devices(), std::ios::app);
  f << k << "\n";
}

void ServerPeer::start(Options o) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string keyFile = dir_.Path("key").string(), dev = devices(), port = std::to_string(o.port),
              announce = std::to_string(o.announce);
  std::vector<const char*> argv{TIVRA_SERVER_EXE, "--key-file", keyFile.c_str(), "--devices", dev.c_str(),
                                "--port", port.c_str(), "--announce", announce.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("tivra-server does not start");
  }
  std::string text;
  char buf[512];
  while (text.find("\nkey ") == std::string::npos || text.back() != '\n') {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(out[0]);
  unsigned p = 0;
  char key[200] = "";
  if (sscanf(text.c_str(), "port %u\nkey %199s", &p, key) != 2) throw std::runtime_error("tivra-server: " + text);
  port_ = static_cast<uint16_t>(p);
  key_ = key;
}

void ServerPeer::Stop() {
  if (pid_ < 0) return;
  close(stdin_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ServerPeer::Restart(Options o, bool newKey) {
  Stop();
  if (newKey) std::remove(dir_.Path("key").c_str());
  start(o);
}

namespace {
int udpOn(const char* ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("relay bind");
  return fd;
}
uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}
}  // namespace

Relay::Relay(uint16_t target) : target_(target) {
  in_ = udpOn("127.0.0.1", 0);
  out_ = udpOn("127.0.0.1", 0);
  port_ = portOf(in_);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  th_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  stop_.store(true);
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  th_.join();
  close(in_);
  close(out_);
  close(wake_);
}

void Relay::SwitchOutward(const std::string& source) {
  int fd = udpOn(source.empty() ? "127.0.0.1" : source.c_str(), 0);
  std::lock_guard<std::mutex> l(mu_);
  close(out_);
  out_ = fd;
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

void Relay::Retarget(uint16_t target) {
  std::lock_guard<std::mutex> l(mu_);
  target_ = target;
}

void Relay::run() {
  sockaddr_in client{};
  bool haveClient = false;
  char buf[65536];
  while (!stop_.load()) {
    int out;
    uint16_t target;
    {
      std::lock_guard<std::mutex> l(mu_);
      out = out_;
      target = target_;
    }
    pollfd fds[3] = {{wake_, POLLIN, 0}, {in_, POLLIN, 0}, {out, POLLIN, 0}};
    poll(fds, 3, 200);
    if (fds[0].revents) {
      uint64_t v;
      (void)!read(wake_, &v, sizeof v);
      continue;  // the outward socket may have changed
    }
    if (fds[1].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n;
      while ((n = recvfrom(in_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl)) > 0) {
        client = from;
        haveClient = true;
        fromClients_.fetch_add(1);
        // A long header (0x80) with the fixed bit (0x40) and type Initial (0).
        if (n > 0 && (uint8_t(buf[0]) & 0xf0) == 0xc0) handshakes_.fetch_add(1);
        if (drop_.load()) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(target);
        sendto(out, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fl = sizeof from;
      }
    }
    if (fds[2].revents & POLLIN) {
      ssize_t n;
      while ((n = recv(out, buf, sizeof buf, 0)) > 0) {
        if (drop_.load() || !haveClient) continue;
        sendto(in_, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }
}

}  // namespace testkit::tivra
