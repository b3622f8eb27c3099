// Flat records of native-module calls: values one after another in the
// machine's byte order, no tags and no padding. Encoder writes one, Decoder
// reads one (a short record gives zero values and one remembered failure),
// and the error record carries failures both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ruvo::native {

using Word = uintptr_t;

// A module's failure as the host sees it.
struct Error {
  std::string Code{}, Domain{};
  int64_t Number = 0;
  std::string Message{};

  // Message; else "<domain> error <number>" when a domain is set; else Code.
  std::string Text() const;
};

// A host error carrying e (found again with AsError).
base::Error NewError(Error e);
const Error* AsError(const base::Error& err);
// Whether target carries an Error with a non-empty Code equal to err's.
bool Is(const base::Error& err, const base::Error& target);

// "native: object closed".
const base::Error& ErrObjectClosed();

// Module-owned memory passed by address.
struct Buffer {
  const uint8_t* p = nullptr;
  int64_t n = 0;
  std::span<const uint8_t> Bytes() const {
    return n > 0 ? std::span<const uint8_t>(p, size_t(n)) : std::span<const uint8_t>();
  }
  int64_t Len() const { return n; }
};

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Encoder {
 public:
  Encoder() { b.reserve(128); }
  void Bool(bool v) { b.push_back(v ? 1 : 0); }
  void Int(int64_t v) { put(&v, 8); }
  void Uint(uint64_t v) { put(&v, 8); }
  void Float(double v) { put(&v, 8); }
  void Len(int64_t n) { Int(n); }
  void String(std::string_view s) {
    Int(int64_t(s.size()));
    put(s.data(), s.size());
  }
  void Bytes(std::span<const uint8_t> s) {
    Int(int64_t(s.size()));
    put(s.data(), s.size());
  }
  void Time(native::Time t);
  void Duration(std::chrono::nanoseconds d) { Int(d.count()); }
  void Rect(float x, float y, float w, float h) {
    Float(x), Float(y), Float(w), Float(h);
  }
  void Buffer(const native::Buffer* buf) {
    Uint(buf ? reinterpret_cast<uint64_t>(buf->p) : 0);
    Int(buf ? buf->n : 0);
  }
  void Texture(uint64_t id) { Uint(id); }

  std::vector<uint8_t> b;

 private:
  void put(const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
};

// Encoders come from a shared pool and go back after their call (unless
// their room grew past 64 KiB).
struct EncoderDeleter {
  void operator()(Encoder* e) const;
};
using EncoderPtr = std::unique_ptr<Encoder, EncoderDeleter>;
EncoderPtr NewEncoder();

// Reads one record. Over a module's reply block it frees the block (with the
// module's free) on Close; over host bytes it owns a copy.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const uint8_t* p, size_t n, void* block = nullptr, void (*freeFn)(void*) = nullptr)
      : p_(p), n_(n), block_(block), free_(freeFn) {}
  explicit Decoder(std::string owned) : owned_(std::move(owned)) {
    p_ = reinterpret_cast<const uint8_t*>(owned_.data());
    n_ = owned_.size();
  }
  Decoder(Decoder&& o) noexcept { *this = std::move(o); }
  Decoder& operator=(Decoder&& o) noexcept;
  ~Decoder() { release(); }

  bool Bool();
  int64_t Int();
  uint64_t Uint();
  double Float();
  int64_t Len();
  std::string String();
  std::vector<uint8_t> Bytes();
  native::Time Time();
  std::chrono::nanoseconds Duration();
  native::Buffer Buffer();

  base::Error Err() const { return err_; }
  // Frees the reply block and returns the first read failure.
  base::Error Close();
  size_t remaining() const { return n_; }

 private:
  const uint8_t* take(size_t n);
  void fail();
  void release();

  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
  base::Error err_;
  void* block_ = nullptr;
  void (*free_)(void*) = nullptr;
  std::string owned_;
};

// "native: a value from the implementation ends early".
const base::Error& ErrEndsEarly();

// Reads an error record of the named module: a registered error by code (the
// very object), the common errors by kind, the call's own cancellation
// reason for kind 4.
base::Error DecodeError(std::string_view module, const std::vector<base::Error>& registered,
                        const base::Context* ctx, std::span<const uint8_t> record);
// Writes a host error as an error record.
void EncodeError(Encoder& e, const base::Error& err);

}  // namespace ruvo::native
