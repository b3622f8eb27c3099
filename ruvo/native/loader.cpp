#include "ruvo/native/loader.h"

#include <mutex>

#include "compat/objc/dl.h"
#include "compat/system/runloop.h"

namespace ruvo::native::loader {

const System& system(std::string* err) {
  static System s;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    compat::system::Install();
    constexpr int kNowGlobal = 2 | 8;
    void* h = compat::objc::Open("/usr/lib/libSystem.B.dylib", kNowGlobal);
    if (!h) {
      failure = "native: " + compat::objc::Error();
      return;
    }
    void* m = compat::objc::Symbol(h, "malloc");
    void* f = compat::objc::Symbol(h, "free");
    void* p = compat::objc::Symbol(h, "pthread_main_np");
    if (!m || !f || !p) {
      failure = "native: " + compat::objc::Error();
      return;
    }
    s.malloc = reinterpret_cast<void* (*)(size_t)>(m);
    s.free = reinterpret_cast<void (*)(void*)>(f);
    s.pthreadMainNP = reinterpret_cast<int (*)()>(p);
  });
  if (err) *err = failure;
  return s;
}

void (*cfRelease())(const void*) {
  system(nullptr);
  void* h = compat::objc::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", 2);
  void* p = h ? compat::objc::Symbol(h, "CFRelease") : nullptr;
  return reinterpret_cast<void (*)(const void*)>(p);
}

}  // namespace ruvo::native::loader
