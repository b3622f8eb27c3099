/*
 * Turns values into flat byte records and back, and maps failures to and from an error record.
 * Writer and reader must agree field by field, since nothing in the bytes says what comes next.
 * Decoder reads end up in take, where a shortage calls fail: it keeps the first error and empties
 * the input, so later reads give zeros and a caller may check once at the end. Released encoders
 * wait in a mutex-guarded list for the next NewEncoder.
 */
#include "ruvo/native/record.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ruvo/internal/platform/platform.h"

namespace ruvo::native {

std::string Error::Text() const {
  if (!Message.empty()) return Message;
  if (!Domain.empty()) return fmt::format("{} error {}", Domain, Number);
  return Code;
}

base::Error NewError(Error e) {
  // The text is built first because the next line moves e away.
  std::string text = e.Text();
  return base::Error::WithPayload(std::move(e), std::move(text));
}

const Error* AsError(const base::Error& err) { return base::As<Error>(err); }

// An empty Code matches nothing, so two errors that carry just messages do not count as the same.
bool Is(const base::Error& err, const base::Error& target) {
  const Error* t = AsError(target);
  const Error* e = AsError(err);
  return t && e && !t->Code.empty() && t->Code == e->Code;
}

const base::Error& ErrObjectClosed() {
  static const base::Error e = base::Error::New("native: object closed");
  return e;
}

const base::Error& ErrEndsEarly() {
  static const base::Error e = base::Error::New("native: a value from the implementation ends early");
  return e;
}

void Encoder::Time(native::Time t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t s = ns / 1000000000, r = ns % 1000000000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder; one second
  // is borrowed to keep it in 0 to 999,999,999. For -500,000,000 ns, s = 0 and r = -500,000,000
  // become -1 and 500,000,000.
  if (r < 0) r += 1000000000, s -= 1;
  Int(s);
  Int(r);
}

namespace {
std::mutex poolMu;
std::vector<Encoder*>& pool() {
  // The vector is never destroyed, so an encoder released during static destruction still finds
  // it.
  static auto* p = new std::vector<Encoder*>;
  return *p;
}
}  // namespace

void EncoderDeleter::operator()(Encoder* e) const {
  // clear keeps the capacity, so a grown buffer would otherwise stay allocated in the pool.
  if (e->b.capacity() > 65536) {
    delete e;
    return;
  }
  e->b.clear();
  std::lock_guard lock(poolMu);
  pool().push_back(e);
}

EncoderPtr NewEncoder() {
  {
    std::lock_guard lock(poolMu);
    if (!pool().empty()) {
      Encoder* e = pool().back();
      pool().pop_back();
      return EncoderPtr(e);
    }
  }
  return EncoderPtr(new Encoder);
}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
  if (this == &o) return *this;
  release();
  bool ownsCopy = o.p_ == reinterpret_cast<const uint8_t*>(o.owned_.data()) && !o.owned_.empty();
  size_t off = ownsCopy ? size_t(o.p_ - reinterpret_cast<const uint8_t*>(o.owned_.data())) : 0;
  owned_ = std::move(o.owned_);
  p_ = ownsCopy ? reinterpret_cast<const uint8_t*>(owned_.data()) + off : o.p_;
  n_ = o.n_;
  err_ = std::move(o.err_);
  block_ = o.block_;
  free_ = o.free_;
  // Clearing block_ leaves one owner, so the source's destructor does not free the block a second
  // time.
  o.p_ = nullptr, o.n_ = 0, o.block_ = nullptr, o.free_ = nullptr, o.err_ = {};
  return *this;
}

void Decoder::release() {
  if (block_ && free_) free_(block_);
  block_ = nullptr;
  p_ = nullptr;
  n_ = 0;
  owned_.clear();
}

void Decoder::fail() {
  if (!err_) err_ = ErrEndsEarly();
  p_ += n_;
  n_ = 0;
}

const uint8_t* Decoder::take(size_t n) {
  if (n_ < n) {
    fail();
    return nullptr;
  }
  const uint8_t* out = p_;
  p_ += n;
  n_ -= n;
  return out;
}

bool Decoder::Bool() {
  const uint8_t* p = take(1);
  return p && *p != 0;
}

int64_t Decoder::Int() {
  const uint8_t* p = take(8);
  int64_t v = 0;
  if (p) std::memcpy(&v, p, 8);
  return v;
}

uint64_t Decoder::Uint() { return uint64_t(Int()); }

double Decoder::Float() {
  const uint8_t* p = take(8);
  double v = 0;
  if (p) std::memcpy(&v, p, 8);
  return v;
}

int64_t Decoder::Len() {
  int64_t n = Int();
  // The length is checked before String or Bytes allocates, so a negative or huge one fails at
  // once.
  if (n < 0 || uint64_t(n) > n_) {
    fail();
    return 0;
  }
  return n;
}

std::string Decoder::String() {
  int64_t n = Len();
  if (n == 0) return {};
  const uint8_t* p = take(size_t(n));
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

std::vector<uint8_t> Decoder::Bytes() {
  int64_t n = Len();
  if (n == 0) return {};
  const uint8_t* p = take(size_t(n));
  return std::vector<uint8_t>(p, p + n);
}

native::Time Decoder::Time() {
  int64_t s = Int(), ns = Int();
  if (err_) return {};
  // Nanoseconds of a second or more carry over: s = 2 with ns = 1,500,000,000 reads as 3 s and
  // 500,000,000 ns.
  s += ns / 1000000000;
  ns %= 1000000000;
  return native::Time(std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
}

std::chrono::nanoseconds Decoder::Duration() { return std::chrono::nanoseconds(Int()); }

native::Buffer Decoder::Buffer() {
  uint64_t p = Uint();
  int64_t n = Int();
  return native::Buffer{reinterpret_cast<const uint8_t*>(p), n};
}

base::Error Decoder::Close() {
  base::Error e = err_;
  release();
  err_ = {};
  return e;
}

base::Error DecodeError(std::string_view module, const std::vector<base::Error>& registered,
                        const base::Context* ctx, std::span<const uint8_t> record) {
  Decoder d(record.data(), record.size());
  // Bool folds every nonzero kind to true, so the byte is also read raw. The pointer stays null
  // for an empty record, which then takes the failure branch.
  const uint8_t* kindp = record.empty() ? nullptr : record.data();
  d.Bool();  // the kind byte, read raw below
  std::string code = d.String(), domain = d.String();
  int64_t number = d.Int();
  std::string message = d.String();
  if (d.Err() || !kindp) {
    std::string hex;
    for (uint8_t b : record) hex += fmt::format("{:02x}", b);
    return base::Errorf("native: {} threw an error that does not decode: {}", module, hex);
  }
  switch (*kindp) {
    case 1:
      for (const base::Error& r : registered)
        if (const Error* e = AsError(r); e && e->Code == code) return r;
      return NewError(Error{.Code = code, .Message = message});
    case 2:
      return platform::ErrUnsupported();
    case 3:
      return ErrObjectClosed();
    case 4:
      if (ctx && ctx->Done()) return ctx->Cause();
      return base::Canceled;
    case 5:
      return NewError(Error{.Message = message});
    default:
      return NewError(Error{.Domain = domain, .Number = number, .Message = message});
  }
}

void EncodeError(Encoder& e, const base::Error& err) {
  uint8_t kind = 5;
  std::string code;
  const Error* first = AsError(err);
  // The order decides when an error fits several kinds: a cancellation joined with a coded error
  // goes out as kind 4 with an empty code.
  if (base::Is(err, base::Canceled) || base::Is(err, base::DeadlineExceeded)) kind = 4;
  else if (base::Is(err, platform::ErrUnsupported())) kind = 2;
  else if (base::Is(err, ErrObjectClosed())) kind = 3;
  else if (first && !first->Code.empty()) kind = 1, code = first->Code;
  e.b.push_back(kind);
  e.String(code);
  e.String("");
  e.Int(0);
  e.String(err.Message());
}

}  // namespace ruvo::native
