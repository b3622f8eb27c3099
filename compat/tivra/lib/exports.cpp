// The exported C interface of libtivra_ffi.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "compat/tivra/lib/api.h"
#include "compat/tivra/lib/link.h"
#include "compat/tivra/lib/quic.h"

#define TIVRA_EXPORT extern "C" __attribute__((visibility("default")))

TIVRA_EXPORT uintptr_t tivra_link_open(const tivra_link_options* o, tivra_callbacks cb, char** err);
TIVRA_EXPORT void tivra_link_close(uintptr_t h);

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

// A session handle: its link and its id there. A session opened with
// tivra_open has a link of its own, closed with it.
struct SessionRef {
  uintptr_t link;
  uint64_t id;
  bool ownLink;
};
std::map<uintptr_t, SessionRef> sessions;  // under linksMu; keys are never reused
uintptr_t nextSession = 1;

std::optional<SessionRef> sessionOf(uintptr_t h) {
  std::lock_guard<std::mutex> l(linksMu);
  auto it = sessions.find(h);
  if (it == sessions.end()) return std::nullopt;
  return it->second;
}

uintptr_t openOn(uintptr_t link, bool ownLink, const tivra_open_options* o, tivra_callbacks cb, char** err) {
  tivra::Link* l = linkOf(link);
  if (!l) {
    setErr(err, "tivra: no such link");
    return 0;
  }
  std::string e;
  // Under the lock until the handle is known: the session's first callback
  // may come before this returns, and calls on the handle must work.
  std::lock_guard<std::mutex> g(linksMu);
  uint64_t id = l->OpenSession(o, cb, &e);
  if (!id) {
    setErr(err, e);
    return 0;
  }
  uintptr_t h = nextSession++;
  sessions[h] = SessionRef{link, id, ownLink};
  return h;
}

// Ends a session (the normal end or the forced one); a second end does nothing.
void endSession(uintptr_t h, bool kill) {
  std::optional<SessionRef> ref;
  {
    std::lock_guard<std::mutex> l(linksMu);
    auto it = sessions.find(h);
    if (it == sessions.end()) return;
    ref = it->second;
    sessions.erase(it);
  }
  if (tivra::Link* l = linkOf(ref->link)) l->EndSession(ref->id, kill);
  if (ref->ownLink) tivra_link_close(ref->link);
}

}  // namespace

TIVRA_EXPORT uintptr_t tivra_open(const tivra_open_options* o, tivra_callbacks cb, char** err) {
  if (!o) {
    setErr(err, "tivra: no session options");
    return 0;
  }
  // A link of its own, which reports nothing but the session's states.
  uintptr_t link = tivra_link_open(&o->link, tivra_callbacks{}, err);
  if (!link) return 0;
  uintptr_t h = openOn(link, true, o, cb, err);
  if (!h) tivra_link_close(link);
  return h;
}

TIVRA_EXPORT uintptr_t tivra_open_on(uintptr_t link, const tivra_open_options* o, tivra_callbacks cb, char** err) {
  return openOn(link, false, o, cb, err);
}

TIVRA_EXPORT int32_t tivra_send(uintptr_t h, const uint8_t* p, size_t n) {
  auto ref = sessionOf(h);
  tivra::Link* l = ref ? linkOf(ref->link) : nullptr;
  if (!l) return -1;
  if (n == 0) return 0;
  if (!p) return -1;
  return l->Send(ref->id, p, n);
}

TIVRA_EXPORT int32_t tivra_paste(uintptr_t h, const char* text) {
  auto ref = sessionOf(h);
  tivra::Link* l = ref ? linkOf(ref->link) : nullptr;
  if (!l) return -1;
  if (!text || !*text) return 0;
  return l->Paste(ref->id, text);
}

TIVRA_EXPORT void tivra_resize(uintptr_t h, uint16_t cols, uint16_t rows, uint32_t w, uint32_t px) {
  auto ref = sessionOf(h);
  if (tivra::Link* l = ref ? linkOf(ref->link) : nullptr) l->Resize(ref->id, cols, rows, w, px);
}

TIVRA_EXPORT void tivra_redraw(uintptr_t h) {
  auto ref = sessionOf(h);
  if (tivra::Link* l = ref ? linkOf(ref->link) : nullptr) l->Redraw(ref->id);
}

#ifndef TIVRA_OLDER_INTERFACE
// A session follows a network change through its link.
TIVRA_EXPORT void tivra_network_changed(uintptr_t h) {
  auto ref = sessionOf(h);
  if (tivra::Link* l = ref ? linkOf(ref->link) : nullptr) l->NetworkChanged();
}
#endif

TIVRA_EXPORT void tivra_close(uintptr_t h) { endSession(h, false); }
TIVRA_EXPORT void tivra_kill(uintptr_t h) { endSession(h, true); }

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
    // Its sessions end with it (the link hangs them up as it goes).
    std::erase_if(sessions, [h](const auto& s) { return s.second.link == h; });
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
