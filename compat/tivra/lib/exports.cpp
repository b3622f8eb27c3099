// The exported C interface of libtivra_ffi.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "compat/tivra/lib/api.h"
#include "compat/tivra/lib/link.h"
#include "compat/tivra/lib/quic.h"

#define TIVRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> liveTexts{0};

// A text the caller owns until it hands it to tivra_string_free.
char* give(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (!p) return nullptr;
  memcpy(p, s.data(), s.size() + 1);
  liveTexts.fetch_add(1);
  return p;
}

void setErr(char** err, const std::string& s) {
  if (err) *err = give(s);
}

// Handles are checked against the set of live links, so a stale or made-up
// handle is refused instead of followed.
std::mutex linksMu;
std::set<uintptr_t> links;

tivra::Link* linkOf(uintptr_t h) {
  std::lock_guard<std::mutex> l(linksMu);
  return links.count(h) ? reinterpret_cast<tivra::Link*>(h) : nullptr;
}

constexpr char kNoSessions[] = "tivra: terminal sessions are not supported by this build";

}  // namespace

TIVRA_EXPORT uintptr_t tivra_open(const tivra_open_options*, tivra_callbacks, char** err) {
  setErr(err, kNoSessions);
  return 0;
}

TIVRA_EXPORT uintptr_t tivra_open_on(uintptr_t, const tivra_open_options*, tivra_callbacks, char** err) {
  setErr(err, kNoSessions);
  return 0;
}

TIVRA_EXPORT int32_t tivra_send(uintptr_t, const uint8_t*, size_t) { return -1; }
TIVRA_EXPORT int32_t tivra_paste(uintptr_t, const char*) { return -1; }
TIVRA_EXPORT void tivra_resize(uintptr_t, uint16_t, uint16_t, uint32_t, uint32_t) {}
TIVRA_EXPORT void tivra_redraw(uintptr_t) {}
#ifndef TIVRA_OLDER_INTERFACE
TIVRA_EXPORT void tivra_network_changed(uintptr_t) {}
#endif
TIVRA_EXPORT void tivra_close(uintptr_t) {}
TIVRA_EXPORT void tivra_kill(uintptr_t) {}

TIVRA_EXPORT uintptr_t tivra_link_open(const tivra_link_options* o, tivra_callbacks cb, char** err) {
  std::string e;
  // Holding the set's lock until the handle is in it: the link's first
  // callback may run before this returns, and calls on the handle must work.
  std::lock_guard<std::mutex> l(linksMu);
  tivra::Link* link = tivra::Link::Open(o, cb, &e);
  if (!link) {
    setErr(err, e);
    return 0;
  }
  links.insert(reinterpret_cast<uintptr_t>(link));
  return reinterpret_cast<uintptr_t>(link);
}

TIVRA_EXPORT uint16_t tivra_link_forward(uintptr_t h, uint16_t local, const char* host, uint16_t port, char** err) {
  tivra::Link* l = linkOf(h);
  if (!l) {
    setErr(err, "tivra: no such link");
    return 0;
  }
  std::string e;
  uint16_t got = l->Forward(local, host ? host : "", port, &e);
  if (!got) setErr(err, e);
  return got;
}

TIVRA_EXPORT void tivra_link_unforward(uintptr_t h, uint16_t local) {
  if (tivra::Link* l = linkOf(h)) l->Unforward(local);
}
TIVRA_EXPORT void tivra_link_network_changed(uintptr_t h) {
  if (tivra::Link* l = linkOf(h)) l->NetworkChanged();
}
TIVRA_EXPORT void tivra_link_pause(uintptr_t h) {
  if (tivra::Link* l = linkOf(h)) l->Pause();
}
TIVRA_EXPORT void tivra_link_wake(uintptr_t h) {
  if (tivra::Link* l = linkOf(h)) l->Wake();
}

TIVRA_EXPORT void tivra_link_close(uintptr_t h) {
  {
    std::lock_guard<std::mutex> l(linksMu);
    if (!links.erase(h)) return;
  }
  tivra::Link::Close(reinterpret_cast<tivra::Link*>(h));
}

TIVRA_EXPORT int32_t tivra_generate_key(uint8_t* out, size_t cap, size_t* len) {
  if (!len) return -1;
  // The key's length is fixed by its form; a probe call learns it.
  static const size_t keyLen = [] {
    auto k = tivra::GenerateKey();
    return k ? k->size() : size_t(0);
  }();
  if (!out) {
    *len = keyLen;
    return keyLen ? 0 : -1;
  }
  auto k = tivra::GenerateKey();
  if (!k) return -1;
  *len = k->size();
  if (k->size() > cap) return -3;
  memcpy(out, k->data(), k->size());
  return 0;
}

TIVRA_EXPORT char* tivra_public_key(const uint8_t* key, size_t n) {
  auto p = tivra::PublicKeyText(key, n);
  return p ? give(*p) : nullptr;
}

TIVRA_EXPORT const char* tivra_build_info() {
  return "{\"tivra\":\"nadro-compat\",\"version\":1,\"ghostty\":\"\",\"snapshot_version\":1}";
}

TIVRA_EXPORT void tivra_string_free(char* s) {
  if (!s) return;
  liveTexts.fetch_sub(1);
  free(s);
}

// Texts handed out and not yet freed (for tests of text ownership).
TIVRA_EXPORT long tivra_compat_live_texts() { return liveTexts.load(); }
