// A native module for the protocol tests (symbol "testmod"): answers chosen
// statuses, answers "pending" and later from another thread, calls back into
// the host, and counts what the host asked of it (testmod_stat).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#define EXPORT extern "C" __attribute__((visibility("default")))

using Word = uintptr_t;
using Callback = Word (*)(Word, Word, Word, Word, Word);

namespace {

Callback cb;
Word moduleID;
void* (*hostMalloc)(size_t);
void (*hostFree)(void*);
std::atomic<uint64_t> nextHandle{1};
std::mutex mu;
std::map<std::string, int64_t> stats;
uint64_t laterToken;

void count(const std::string& k, int64_t v = 1, bool set = false) {
  std::lock_guard lock(mu);
  if (set) stats[k] = v;
  else stats[k] += v;
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

void put(std::string& b, const void* p, size_t n) { b.append(static_cast<const char*>(p), n); }
void putInt(std::string& b, int64_t v) { put(b, &v, 8); }
void putString(std::string& b, const std::string& s) {
  putInt(b, int64_t(s.size()));
  b += s;
}

Word block(int64_t status, const std::string& payload) {
  auto* p = static_cast<uint8_t*>(hostMalloc(16 + payload.size()));
  int64_t n = int64_t(payload.size());
  memcpy(p, &status, 8);
  memcpy(p + 8, &n, 8);
  memcpy(p + 16, payload.data(), payload.size());
  return reinterpret_cast<Word>(p);
}

std::string errorRecord(uint8_t kind, const std::string& code, const std::string& domain, int64_t number,
                        const std::string& message) {
  std::string b(1, char(kind));
  putString(b, code);
  putString(b, domain);
  putInt(b, number);
  putString(b, message);
  return b;
}

}  // namespace

EXPORT int64_t testmod_stat(const char* name) {
  std::lock_guard lock(mu);
  return stats[name];
}

EXPORT Word ruvo_testmod_init(Word callback, Word id, Word m, Word f) {
  cb = reinterpret_cast<Callback>(callback);
  moduleID = id;
  hostMalloc = reinterpret_cast<void* (*)(size_t)>(m);
  hostFree = reinterpret_cast<void (*)(void*)>(f);
  count("init");
  return 0;
}

EXPORT Word ruvo_testmod_new_Thing(Word, Word, Word, Word) {
  std::string b;
  putInt(b, int64_t(nextHandle.fetch_add(1)));
  if (onMainThread()) count("main_new");
  return block(0, b);
}

EXPORT Word ruvo_testmod_new_Zero(Word, Word, Word, Word) {
  std::string b;
  putInt(b, 0);
  return block(0, b);
}

// Answers its argument record unchanged.
EXPORT Word ruvo_testmod_Thing_Echo(Word, Word rec, Word len, Word) {
  count("echo_main", onMainThread() ? 1 : 0);
  return block(0, std::string(reinterpret_cast<const char*>(rec), len));
}

EXPORT Word ruvo_testmod_Thing_Empty(Word, Word, Word, Word) { return 0; }

EXPORT Word ruvo_testmod_Thing_Status7(Word, Word, Word, Word) { return block(7, "ignored"); }

EXPORT Word ruvo_testmod_Thing_Fail(Word, Word, Word, Word) {
  return block(1, errorRecord(99, "", "Test", 42, "boom"));
}

EXPORT Word ruvo_testmod_Thing_Coded(Word, Word, Word, Word) {
  return block(1, errorRecord(1, "E_BUSY", "", 0, "busy now"));
}

EXPORT Word ruvo_testmod_Thing_Garbled(Word, Word, Word, Word) { return block(1, std::string("\x05\x01", 2)); }

// Answers "pending"; the answer comes when the test asks for it.
EXPORT Word ruvo_testmod_Thing_Later(Word, Word, Word, Word token) {
  {
    std::lock_guard lock(mu);
    laterToken = token;
    stats["later"] = int64_t(token);
  }
  return block(2, "");
}

// Answers the pending call from another thread with the given status and an
// Int payload of 77 (status 0) or an error record (status 1).
EXPORT Word ruvo_testmod_Thing_Answer_direct(Word, Word status, Word, Word) {
  uint64_t token;
  {
    std::lock_guard lock(mu);
    token = laterToken;
  }
  std::thread([token, status] {
    std::string b;
    if (status == 0) putInt(b, 77);
    else b = errorRecord(5, "", "", 0, "late failure");
    cb(status == 0 ? 1 : 2, token, status, reinterpret_cast<Word>(b.data()), b.size());
  }).join();
  return 1;
}

// Calls the host back with kind, a and b; answers the host's block address.
EXPORT Word ruvo_testmod_Thing_Callback_direct(Word, Word kind, Word a, Word b) { return cb(kind, a, b, 0, 0); }

// Sends the host value `id` a notification whose record is one Uint.
EXPORT Word ruvo_testmod_Thing_Notify_direct(Word, Word id, Word value, Word) {
  uint64_t v = value;
  return cb(3, id, 0, reinterpret_cast<Word>(&v), 8);
}

// Asks a host object for work (kind 7) with a token of this module.
EXPORT Word ruvo_testmod_Thing_Ask_direct(Word, Word n, Word, Word) {
  uint64_t token = (moduleID & (uint64_t(0xffff) << 48)) | n;
  return cb(7, 5, token, 0, 0);
}

// Weighs each of sixteen words by its position, so a lost or misplaced
// word changes the answer.
EXPORT Word ruvo_testmod_Thing_Weigh_direct(Word, Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7,
                                            Word w8, Word w9, Word w10, Word w11, Word w12, Word w13, Word w14,
                                            Word w15, Word w16) {
  Word w[] = {w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, w16};
  Word sum = 0;
  for (Word i = 0; i < 16; i++) sum += (i + 1) * w[i];
  return sum;
}

EXPORT Word ruvo_testmod_Thing_Add_direct(Word, Word a, Word b, Word) { return a + b; }

EXPORT void ruvo_testmod_resume(Word token, Word blk) {
  auto* p = reinterpret_cast<uint8_t*>(blk);
  int64_t status = -1;
  if (p) memcpy(&status, p, 8);
  count("resume_token", int64_t(token), true);
  count("resume_status", status, true);
  if (p) hostFree(p);
}

EXPORT void ruvo_testmod_cancel(Word token) { count("cancel", int64_t(token), true); }

EXPORT Word ruvo_testmod_close(Word, Word, Word, Word) {
  count("close");
  if (onMainThread()) count("close_main");
  return 0;
}

EXPORT void ruvo_testmod_release(Word) {
  count("release");
  if (onMainThread()) count("release_main");
}

// Opens a subscription: its handle, or 0 when the argument says so.
EXPORT Word ruvo_testmod_Thing_Subscribe(Word, Word rec, Word len, Word) {
  bool none = len >= 1 && reinterpret_cast<const uint8_t*>(rec)[0] != 0;
  std::string b;
  putInt(b, none ? 0 : int64_t(nextHandle.fetch_add(1)));
  return block(0, b);
}
