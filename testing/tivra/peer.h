// The roaming server peer for tests: tivra-server as a child process on UDP
// 127.0.0.1, and a UDP relay that can go silent, change the port or the
// address its datagrams leave from, and recover.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace testkit::tivra {

// A device key as the roaming library makes one (its private key bytes) and
// the public key text a server allows.
struct DeviceKey {
  std::string key;
  std::string publicKey;
};
DeviceKey NewDeviceKey();

class ServerPeer {
 public:
  struct Options {
    uint16_t port = 0;      // 0: the system chooses
    uint16_t announce = 0;  // the QUIC port told to links; 0: its own
  };
  // Starts tivra-server with a new key; throws std::runtime_error when it
  // does not come up.
  explicit ServerPeer(Options o);
  ServerPeer() : ServerPeer(Options{}) {}
  ~ServerPeer();
  ServerPeer(const ServerPeer&) = delete;
  ServerPeer& operator=(const ServerPeer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // The server's process (the parent of the programs its sessions run);
  // -1 while stopped.
  pid_t pid() const { return pid_; }
  // The file of allowed device keys, one a line.
  std::string devices() const;
  void Allow(const std::string& devicePublicKey);
  void Stop();
  // Starts again (after Stop, or stops first), keeping or replacing its key.
  void Restart(Options o, bool newKey = false);

 private:
  void start(Options o);
  TempDir dir_{"tivra-server"};
  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
  std::string key_;
};

// Forwards datagrams between the clients that send to port() and a target
// port on 127.0.0.1.
class Relay {
 public:
  explicit Relay(uint16_t target);
  ~Relay();
  uint16_t port() const { return port_; }
  // Drops every datagram in both directions while set.
  void Drop(bool on) { drop_.store(on); }
  // Datagrams to the target leave from a new socket: a new source port, and
  // the given source address ("127.0.0.2") when not empty.
  void SwitchOutward(const std::string& source = "");
  void Retarget(uint16_t target);
  // Datagrams received from clients so far (dropped ones included).
  uint64_t FromClients() const { return fromClients_.load(); }
  // Of those, the ones opening a new QUIC handshake (an Initial packet
  // first): a link starting over.
  uint64_t Handshakes() const { return handshakes_.load(); }

 private:
  void run();
  int in_ = -1, wake_ = -1;
  std::mutex mu_;
  int out_ = -1;
  uint16_t target_ = 0;
  uint16_t port_ = 0;
  std::atomic<bool> drop_{false}, stop_{false};
  std::atomic<uint64_t> fromClients_{0}, handshakes_{0};
  std::thread th_;
};

}  // namespace testkit::tivra
