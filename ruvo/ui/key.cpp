/*
 * Hashes, prints and compares element keys of mixed types. A key's kind selects the path: integers
 * are hashed by plain arithmetic, strings through the seeded text hash, and boxed values through
 * their own hash or, failing that, their type name and text. Equality checks the kind first, and
 * the hash follows the same split, so equal keys must keep hashing equally when either is changed.
 */
#include "ruvo/ui/key.h"

#include <cxxabi.h>
#include <sys/random.h>

#include <cmath>
#include <cstring>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "base/strconv.h"

namespace ruvo::ui {

// Each step is invertible, so distinct inputs give distinct outputs; zero maps to zero.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

namespace {

uint64_t drawSeed() {
  uint64_t s = 0;
  // Zero marks a seed not yet drawn, so a drawn zero is retried.
  while (s == 0) {
    if (getrandom(&s, sizeof s, 0) != ssize_t(sizeof s)) s = uint64_t(std::hash<const void*>{}(&s)) ^ 0x2545f4914f6cdd1dULL;
  }
  return s;
}

}  // namespace

uint64_t keySeed() {
  // Initialised once, even with threads racing; hashes built on it differ between runs and must
  // not be stored.
  static const uint64_t seed = drawSeed();
  return seed;
}

uint64_t stringHash(std::string_view s) {
  uint64_t h = keySeed() ^ (uint64_t(s.size()) * 0x9e3779b97f4a7c15ULL);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix64(h ^ w) + 0x632be59bd9b4e019ULL;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  // The tail holds at most 7 bytes, leaving the top byte for its length on little-endian machines:
  // 11 bytes give one full word, then 3 bytes tagged with 3.
  return mix64(h ^ tail ^ (uint64_t(s.size() - i) << 56));
}

uint64_t seededHash(uint64_t h) { return mix64(h ^ keySeed()); }

std::string typeName(const std::type_info& t) {
  if (t == typeid(double)) return "float64";
  if (t == typeid(float)) return "float32";
  if (t == typeid(bool)) return "bool";
  if (t == typeid(int)) return "int";
  if (t == typeid(long)) return "int64";
  if (t == typeid(unsigned long)) return "uint64";
  if (t == typeid(std::string)) return "string";
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : t.name();
  // The demangled buffer is malloc'd and owned here; out has already copied it.
  std::free(d);
  return out;
}

namespace {

// The hash of a value key of a type without a hash: of its type's name and
// its text. The name is demangled once per type and thread (keys are hashed
// for every element that asks for its local values, every frame).
uint64_t otherHash(const std::type_info& t, const std::string& text) {
  thread_local std::unordered_map<std::type_index, std::string> names;
  thread_local std::string scratch;
  auto [it, fresh] = names.try_emplace(std::type_index(t));
  if (fresh) it->second = typeName(t);
  scratch.assign(it->second);
  scratch += ':';
  scratch += text;
  return stringHash(scratch);
}

}  // namespace

uint64_t Key::hash() const {
  switch (kind_) {
    case Kind::Int:
      // The added 1, 2 or 3 separates equal bits of different kinds: int 0 hashes to 1, int64 0 to
      // 2.
      return bits_ * 0x9e3779b97f4a7c15ULL + 1;
    case Kind::Int64:
      return bits_ * 0x9e3779b97f4a7c15ULL + 2;
    case Kind::Uint64:
      return bits_ * 0x9e3779b97f4a7c15ULL + 3;
    case Kind::String:
      return stringHash(str_);
    case Kind::Other:
      if (other_->hashable())
        return other_->valueHash() ^
               (seededHash(uint64_t(std::type_index(other_->type()).hash_code())) * 0x9e3779b97f4a7c15ULL);
      // Reached by a NaN, for example, which hashes as "float64:nan".
      return otherHash(other_->type(), other_->text());
    case Kind::None:
      break;
  }
  return stringHash("<nil>:<nil>");
}

std::string Key::GoString() const {
  switch (kind_) {
    case Kind::Int:
    case Kind::Int64:
      return std::to_string(int64_t(bits_));
    case Kind::Uint64:
      return "0x" + fmt::format("{:x}", bits_);
    case Kind::String:
      return base::Quote(str_);
    case Kind::Other:
      return typeName(other_->type()) + "(" + other_->text() + ")";
    case Kind::None:
      break;
  }
  return "<nil>";
}

bool operator==(const Key& a, const Key& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Key::Kind::None:
      return true;
    case Key::Kind::String:
      return a.str_ == b.str_;
    case Key::Kind::Other:
      // Sharing a box counts as equal, so a copied NaN key still matches itself, while two
      // separately boxed NaNs differ.
      return a.other_ == b.other_ || a.other_->equal(*b.other_);
    default:
      return a.bits_ == b.bits_;
  }
}

}  // namespace ruvo::ui
