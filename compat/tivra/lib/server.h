// The server end of roaming links: accepts the devices whose keys it was
// given, answers each link's hello with the QUIC port it announces, and
// dials the TCP connections that links forward.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tivra {

class Server {
 public:
  // Listens on UDP `host`:`port` (0: the system chooses) with the private
  // key `key` (PKCS#8 DER). nullptr with *err set on failure.
  static std::unique_ptr<Server> Listen(const std::string& host, uint16_t port, const std::string& key,
                                        std::string* err);
  ~Server();
  uint16_t Port() const;
  const std::string& PublicKey() const;
  // Devices: only links whose certificate shows an allowed key connect.
  void Allow(const std::string& publicKey);
  // Also allows the keys listed in `path` (one a line), read again whenever
  // a device not yet allowed knocks.
  void AllowFrom(const std::string& path);
  // The QUIC port told to links (0: Port()).
  void Announce(uint16_t port);
  // Handshakes completed so far.
  int Handshakes() const;
  // Runs until Stop.
  void Run();
  void Stop();

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> i);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tivra
