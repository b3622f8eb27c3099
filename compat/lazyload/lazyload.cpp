// The resolver behind the entries of cmake/LazyLoad.cmake (see lazyload.h).
#include "compat/lazyload/lazyload.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::mutex mu;

[[noreturn]] void fail(const char* what, const char* name, const char* why) {
  std::fprintf(stderr, "lazyload: %s %s: %s\n", what, name, why ? why : "unknown error");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" void* nadro_lazy_resolve(size_t index) {
  const nadro_lazy_symbol& s = nadro_lazy_symbols[index];
  std::lock_guard lock(mu);
  // Handles by library index; a library is opened once and stays open. Never
  // destroyed: threads still running at exit resolve entries too.
  static auto* handles = new std::map<unsigned, void*>;
  void*& handle = (*handles)[s.library];
  const char* soname = nadro_lazy_libraries[s.library].soname;
  if (!handle) {
    // Global, as when the library is loaded at start: modules the library
    // loads later find its symbols.
    handle = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) fail("cannot open", soname, ::dlerror());
  }
  // From the library's own handle: an entry of the same name in the program
  // is never found instead.
  void* fn = ::dlsym(handle, s.name);
  if (!fn) fail("cannot find", s.name, ::dlerror());
  std::atomic_ref<void*>(nadro_lazy_slots[index]).store(fn, std::memory_order_release);
  return fn;
}
