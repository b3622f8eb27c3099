#include "testing/newcount/newcount.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t news = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (counting) ++news;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too: otherwise the library's own nothrow new would hand
// out memory that the plain delete above frees with free().
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (counting) ++news;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testkit::newcount {

void Start() {
  news = 0;
  counting = true;
}

std::size_t Stop() {
  counting = false;
  const std::size_t n = news;
  news = 0;
  return n;
}

}  // namespace testkit::newcount
