// A stand-in roaming library for the binding's tests: it records every call
// with its arguments, answers with scripted values and fires callbacks from
// a thread of its own on request. Never shipped.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

// Exports the C functions that the binding looks up by name, plus rec_ functions through which a
// test scripts and inspects them. Each open stores the caller's callbacks under a new handle, and
// a rec_fire_ call later runs them on another thread, as a real library would. Most calls append a
// line to one shared log, which rec_take_calls hands over and empties. Results that can fail
// follow the values set beforehand, so a test sets those first and then makes the call.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Passed by value across the C boundary, so the order and types of the fields must match the
// binding's callbacks record.
struct Cbs {
  uintptr_t ctx;
  void (*output)(uintptr_t, const uint8_t*, size_t);
  void (*state)(uintptr_t, int32_t, const char*);
  void (*stats)(uintptr_t, uint32_t, const char*);
  void (*event)(uintptr_t, const char*);
};
// Guards the log and the table of owners. It is not recursive, so functions call log first and
// lock it themselves only afterwards.
std::mutex mu;
std::string calls;
// Entries stay after a close, so a callback can still be fired at a handle that has ended.
std::map<uintptr_t, Cbs> owners;
// Raised before use, so the first handle is 101; links and sessions share the one sequence.
uintptr_t next = 100;
// The binding reads 0 as accepted, -2 as a full queue and anything else as a closed session.
int32_t sendStatus = 0;
int keyMode = 0;  // 0: normal; 1: the second call reports more than asked
std::string buildJSON = "{\"tivra\":\"rec\",\"version\":3,\"ghostty\":\"1.2\",\"snapshot_version\":4}";
std::string failText;  // set: opens fail with this text through err
std::string lastOptions;

void log(const std::string& s) {
  std::lock_guard<std::mutex> l(mu);
  calls += s + "\n";
}
// Quotes set a present text apart from a NULL one in the log.
std::string str(const char* p) { return p ? "\"" + std::string(p) + "\"" : "NULL"; }
// The copy comes from malloc, which is why tivra_string_free can release it with free.
char* dup(const std::string& s) { return strdup(s.c_str()); }
}  // namespace

// Not recorded, but it has to exist because the loader refuses a library that lacks any of its
// names.
EXPORT uintptr_t tivra_open(const void*, Cbs, char**) { return 0; }
EXPORT uintptr_t tivra_open_on(uintptr_t link, const void* o, Cbs cb, char** err) {
  // The binding's openOptions with its nested link record written flat. The layouts agree because
  // the link part is 56 bytes with no padding at its end, which puts sid at offset 56 in both.
  struct Open {
    const char* addr;
    const char* key;
    uint16_t quic;
    const uint8_t* dk;
    size_t dkl;
    const char* cid;
    const char* name;
    const char* sid;
    const char* argv;
    const char* cwd;
    uint16_t cols, rows;
    uint32_t w, h;
    int32_t predict;
    const char* appearance;
    const char* tag;
  };
  auto* p = static_cast<const Open*>(o);
  log("open_on " + std::to_string(link) + " sid=" + str(p->sid) + " argv=" + str(p->argv) + " cwd=" + str(p->cwd) +
      " " + std::to_string(p->cols) + "x" + std::to_string(p->rows) + " " + std::to_string(p->w) + "x" +
      std::to_string(p->h) + " predict=" + std::to_string(p->predict) + " appearance=" + str(p->appearance) +
      " addr=" + str(p->addr) + " tag=" + str(p->tag));
  // The call is logged before this check, so a refused open shows in the log too. The error text
  // becomes the caller's to free.
  if (!failText.empty()) {
    *err = dup(failText);
    return 0;
  }
  std::lock_guard<std::mutex> l(mu);
  owners[++next] = cb;
  return next;
}
EXPORT int32_t tivra_send(uintptr_t s, const uint8_t* d, size_t n) {
  log("send " + std::to_string(s) + " " + std::string(reinterpret_cast<const char*>(d), n));
  return sendStatus;
}
EXPORT int32_t tivra_paste(uintptr_t s, const char* t) {
  log("paste " + std::to_string(s) + " " + str(t));
  return sendStatus;
}
EXPORT void tivra_resize(uintptr_t s, uint16_t c, uint16_t r, uint32_t w, uint32_t h) {
  log("resize " + std::to_string(s) + " " + std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(w) +
      " " + std::to_string(h));
}
EXPORT void tivra_redraw(uintptr_t s) { log("redraw " + std::to_string(s)); }
#ifndef WITHOUT_SESSION_NETWORK_CHANGED
// Building with the macro defined gives a library that lacks this one name, which the loader has
// to reject.
EXPORT void tivra_network_changed(uintptr_t s) { log("network_changed " + std::to_string(s)); }
#endif
EXPORT void tivra_close(uintptr_t s) { log("close " + std::to_string(s)); }
EXPORT void tivra_kill(uintptr_t s) { log("kill " + std::to_string(s)); }
EXPORT uintptr_t tivra_link_open(const void* o, Cbs cb, char** err) {
  // The same layout as the binding's linkOptions.
  struct L {
    const char* addr;
    const char* key;
    uint16_t quic;
    const uint8_t* dk;
    size_t dkl;
    const char* cid;
    const char* name;
  };
  auto* p = static_cast<const L*>(o);
  // The device key is logged by its length, since it is bytes and not a terminated text.
  log("link_open addr=" + str(p->addr) + " key=" + str(p->key) + " quic=" + std::to_string(p->quic) +
      " device=" + std::string(reinterpret_cast<const char*>(p->dk), p->dkl) + " cid=" + str(p->cid) +
      " name=" + str(p->name));
  if (!failText.empty()) {
    *err = dup(failText);
    return 0;
  }
  std::lock_guard<std::mutex> l(mu);
  owners[++next] = cb;
  return next;
}
EXPORT uint16_t tivra_link_forward(uintptr_t l, uint16_t local, const char* host, uint16_t port, char** err) {
  log("link_forward " + std::to_string(l) + " " + std::to_string(local) + " " + str(host) + " " +
      std::to_string(port));
  if (!failText.empty()) {
    *err = dup(failText);
    return 0;
  }
  // A local port of 0 asks for any port and gets 4321; another port is echoed, so 8080 gives 8080.
  return local ? local : 4321;
}
EXPORT void tivra_link_unforward(uintptr_t l, uint16_t p) {
  log("link_unforward " + std::to_string(l) + " " + std::to_string(p));
}
EXPORT void tivra_link_network_changed(uintptr_t l) { log("link_network_changed " + std::to_string(l)); }
EXPORT void tivra_link_pause(uintptr_t l) { log("link_pause " + std::to_string(l)); }
EXPORT void tivra_link_wake(uintptr_t l) { log("link_wake " + std::to_string(l)); }
EXPORT void tivra_link_close(uintptr_t l) { log("link_close " + std::to_string(l)); }
EXPORT int32_t tivra_generate_key(uint8_t* out, size_t cap, size_t* len) {
  // A null buffer is the question for the size; the caller then calls again with that much room.
  if (!out) {
    *len = 8;
    return 0;
  }
  if (cap < 8) return -1;
  // Eight bytes are written without a terminator. In key mode 1 the length reported is 12 all the
  // same, more than the buffer asked for, and the binding must refuse it.
  memcpy(out, "KEYBYTES", 8);
  *len = keyMode == 1 ? 12 : 8;
  return 0;
}
EXPORT char* tivra_public_key(const uint8_t* k, size_t n) {
  std::string key(reinterpret_cast<const char*>(k), n);
  // This one key stands for a malformed key; another one, such as KEYBYTES, gives "pub-KEYBYTES".
  if (key == "bad") return nullptr;
  return dup("pub-" + key);
}
// The text stays owned here and must not be freed; it is valid until rec_set_build replaces it.
EXPORT const char* tivra_build_info() { return buildJSON.c_str(); }
// The text is logged before it is released, so a test can see that each returned string was given
// back once.
EXPORT void tivra_string_free(char* s) {
  log(std::string("free ") + (s ? s : "NULL"));
  free(s);
}

// --- scripting ---
EXPORT void rec_fire_state(uintptr_t h, int32_t s, const char* d) {
  Cbs cb;
  {
    std::lock_guard<std::mutex> l(mu);
    cb = owners[h];
  }
  std::thread([&] { cb.state(cb.ctx, s, d); }).join();
}
EXPORT void rec_fire_output(uintptr_t h, const char* d, size_t n) {
  Cbs cb;
  {
    std::lock_guard<std::mutex> l(mu);
    cb = owners[h];
  }
  std::thread([&] { cb.output(cb.ctx, reinterpret_cast<const uint8_t*>(d), n); }).join();
}
// Fires the event callback as well, right after the stats one on the same thread and with the same
// text.
EXPORT void rec_fire_stats(uintptr_t h, uint32_t v, const char* t) {
  Cbs cb;
  {
    std::lock_guard<std::mutex> l(mu);
    cb = owners[h];
  }
  std::thread([&] { cb.stats(cb.ctx, v, t); cb.event(cb.ctx, t); }).join();
}
EXPORT void rec_set_send_status(int32_t s) { sendStatus = s; }
EXPORT void rec_set_key_mode(int m) { keyMode = m; }
EXPORT void rec_set_build(const char* j) { buildJSON = j; }
// NULL clears the text, and opens succeed again.
EXPORT void rec_set_fail(const char* t) { failText = t ? t : ""; }
EXPORT const char* rec_take_calls() {
  // Static, so the returned pointer stays valid until the next take.
  static std::string out;
  std::lock_guard<std::mutex> l(mu);
  out.swap(calls);
  // After the swap this holds the text of the previous take, which is dropped here.
  calls.clear();
  return out.c_str();
}
