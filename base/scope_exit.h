// ScopeExit: runs a callable when the scope that holds it ends, however it
// ends (return, break, exception), unless released first.
//
//   ++depth;
//   base::ScopeExit leave([&] { --depth; });
#pragma once

#include <type_traits>
#include <utility>

namespace base {

template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }

  // The callable will not run.
  void release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

template <typename F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace base
