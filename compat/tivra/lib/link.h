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

  // Terminal sessions carried on the link, each on a stream of its own and
  // taken up again by the server after the link reconnects. Ids are never
  // reused; 0 with *err set on failure. Callbacks run on the link's thread.
  uint64_t OpenSession(const tivra_open_options* o, tivra_callbacks cb, std::string* err);
  // 0 accepted, -2 the input queue is full, -1 the session is gone.
  int32_t Send(uint64_t session, const uint8_t* p, size_t n);
  int32_t Paste(uint64_t session, const std::string& text);
  void Resize(uint64_t session, uint16_t cols, uint16_t rows, uint32_t widthPx, uint32_t heightPx);
  void Redraw(uint64_t session);
  // Hangs up (or kills) the session's program; no callback of the session
  // runs once this returns.
  void EndSession(uint64_t session, bool kill);

  class Impl;

 private:
  explicit Link(std::unique_ptr<Impl> i);
  ~Link();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tivra
