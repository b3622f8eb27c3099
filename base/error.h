// Error values: immutable, cheap to copy, with a message, an optional wrapped
// cause chain, an identity for sentinel errors and an optional typed payload.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class Error {
 public:
  // The nil error: no failure.
  Error() = default;

  // A new error with its own identity (a sentinel when kept in a constant).
  static Error New(std::string message);

  // A new error carrying a typed payload that As<T> finds along the chain.
  template <typename T>
  static Error WithPayload(T payload, std::string message, Error cause = Error()) {
    auto p = std::make_shared<const T>(std::move(payload));
    return Error(std::move(message), std::move(cause), std::move(p), &typeid(T));
  }

  // A new error whose message is exactly `message` and whose cause is `cause`
  // (the form of a message with the cause's text already formatted in).
  static Error WithCause(std::string message, Error cause);

  // A new error whose message is exactly `message` and that wraps every
  // non-nil error of `causes` (a message that formats in several causes).
  // Is and As search each cause; Unwrap gives nil, Joined gives the causes.
  static Error WithCauses(std::string message, std::vector<Error> causes);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The full text; "<nil>" for the nil error.
  const std::string& Message() const;

  // The wrapped cause (nil when there is none).
  Error Unwrap() const;

  // The errors joined by Join (empty otherwise).
  const std::vector<Error>& Joined() const;

  // Same identity (not same text).
  bool operator==(const Error& o) const { return impl_ == o.impl_; }

 private:
  struct Impl;
  Error(std::string message, Error cause, std::shared_ptr<const void> payload,
        const std::type_info* type);
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;

  friend Error Join(std::vector<Error> errs);
  template <typename T>
  friend const T* As(const Error& err);
  const void* PayloadIf(const std::type_info& t) const;
};

// Reports whether `target` is `err` or anywhere in its cause chain (or joined).
bool Is(const Error& err, const Error& target);

// The first payload of type T along the chain, or nullptr.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const void* p = err.PayloadIf(typeid(T))) return static_cast<const T*>(p);
  if (Error c = err.Unwrap()) {
    if (const T* r = As<T>(c)) return r;
  }
  for (const Error& j : err.Joined())
    if (const T* r = As<T>(j)) return r;
  return nullptr;
}

// "prefix: cause", wrapping cause. A nil cause gives the nil error.
Error Wrap(const Error& cause, std::string_view prefix);

// Formatted new error (no cause).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// Joins non-nil errors; the message is their messages separated by newlines.
// Nil when every error is nil.
Error Join(std::vector<Error> errs);

namespace detail {
// Stops the program: a Result was made from the nil error, which is misuse.
[[noreturn]] void ResultFromNilError();
}  // namespace detail

// A value or an error. Making one from the nil error stops the program: a
// failure needs a real error, and a success its value.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit like a return
  Result(Error err) : v_(std::move(err)) {   // NOLINT
    if (!std::get<Error>(v_)) detail::ResultFromNilError();
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; the nil error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

  T value_or(T other) const& { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
