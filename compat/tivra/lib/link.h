// The device side of a roaming link: one thread per link owns a UDP socket,
// the QUIC connection to the server and the TCP forwards carried over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compat/tivra/lib/api.h"

namespace tivra {

class Link {
 public:
  // Starts the link's thread; nullptr with *err set when the options are
  // unusable (no key, an address that does not resolve).
  static Link* Open(const tivra_link_options* o, tivra_callbacks cb, std::string* err);
  // Stops the thread (no callback runs once this returns) and frees it.
  static void Close(Link* l);
  // 0 with *err set on failure.
  uint16_t Forward(uint16_t local, const std::string& host, uint16_t port, std::string* err);
  void Unforward(uint16_t local);
  void NetworkChanged();
  void Pause();
  void Wake();

  class Impl;

 private:
  explicit Link(std::unique_ptr<Impl> i);
  ~Link();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tivra
