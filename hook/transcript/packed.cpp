/*
 * Stores a JSON value as one compact block: a string of tagged bytes plus an array of values kept
 * by reference. Pack walks the value into a per-thread scratch, and the constructor then copies
 * the result into a single allocation of the exact size. Read rebuilds a value from the bytes, and
 * Skip passes over one, which lets UnpackMembers rebuild chosen members only. Copies of a
 * PackedValue share the block through an atomic count, and the last one to go frees it.
 */
#include "hook/transcript/packed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace hook::transcript {

namespace {

// The byte in front of each packed value. Each number kind has its own tag, so a number comes back
// as the kind it went in. A new tag needs a case in Pack, Read and Skip alike: Read takes an
// unlisted tag for a reference, and Skip takes it for a value without payload.
enum Tag : char {
  kNull = 'z',
  kTrue = 't',
  kFalse = 'f',
  kInt = 'i',
  kInt64 = 'I',
  kFloat32 = 'F',
  kDouble = 'd',
  kNumberText = 'N',
  kString = 's',
  kList = 'a',
  kTable = 'm',
  kObject = 'o',
  kRef = 'r',
};

// Writes seven bits at a time, lowest first, with the high bit set while more follow. 300 becomes
// AC 02, and anything below 128 takes one byte.
void PutSize(std::string& out, size_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Copies the value's memory in native byte order, so T must be trivially copyable and the bytes
// mean something only within this process.
template <class T>
void PutRaw(std::string& out, const T& v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// The length in front lets the text hold any byte, zero included.
void PutText(std::string& out, std::string_view s) {
  PutSize(out, s.size());
  out.append(s);
}

// Reads what PutSize, PutRaw and PutText wrote; the bytes are this
// process's own, so they are trusted to be whole.
class Reader {
 public:
  explicit Reader(std::string_view b) : p_(b.data()) {}
  char Tag() { return *p_++; }
  char PeekTag() const { return *p_; }
  // Reverses PutSize: for AC 02 it takes 0x2C, then adds 2 << 7, giving 300.
  size_t Size() {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto c = static_cast<unsigned char>(*p_++);
      n |= static_cast<size_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return n;
    }
  }
  template <class T>
  T Raw() {
    T v;
    // Values lie at any offset in the bytes, so they are copied out instead of being read through
    // a cast pointer, which could be misaligned.
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  // The view points into the block and lasts only as long as it; callers copy what they keep.
  std::string_view Text() {
    const size_t n = Size();
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }
  void Advance(size_t n) { p_ += n; }

 private:
  // There is no end pointer, so every read has to mirror exactly what was written for the tag.
  const char* p_;
};

// Rebuilds one value and leaves the reader just behind it, which the loops over children rely on.
// refs must be the array of the same block.
jsonx::Value Read(Reader& r, const jsonx::Value* refs) {
  switch (r.Tag()) {
    case kNull:
      return {};
    case kTrue:
      return true;
    case kFalse:
      return false;
    case kInt:
      return jsonx::Int{r.Raw<int64_t>()};
    case kInt64:
      return jsonx::Int64{r.Raw<int64_t>()};
    case kFloat32:
      return jsonx::Float32{r.Raw<float>()};
    case kDouble:
      return r.Raw<double>();
    case kNumberText:
      return jsonx::NumberText{std::string(r.Text())};
    case kString:
      return jsonx::Value(r.Text());
    case kList: {
      const size_t n = r.Size();
      auto l = std::make_shared<jsonx::List>();
      l->reserve(n);
      for (size_t i = 0; i < n; ++i) l->push_back(Read(r, refs));
      return jsonx::Value(std::move(l));
    }
    case kTable: {
      const size_t n = r.Size();
      auto t = std::make_shared<jsonx::Table>();
      for (size_t i = 0; i < n; ++i) {
        // Taken in a statement of its own because the reader moves with each call: the key must be
        // read before the value, and the order in which arguments are evaluated is unspecified.
        std::string key(r.Text());
        // Keys were written in the table's own order, so each new one belongs at the end and the
        // hint spares a search.
        t->emplace_hint(t->end(), std::move(key), Read(r, refs));
      }
      return jsonx::Value(std::move(t));
    }
    case kObject: {
      const size_t n = r.Size();
      auto o = std::make_shared<jsonx::Object>();
      for (size_t i = 0; i < n; ++i) {
        std::string key(r.Text());
        o->Set(std::move(key), Read(r, refs));
      }
      return jsonx::Value(std::move(o));
    }
    default:  // kRef
      return refs[r.Size()];
  }
}

// Steps over one packed value.
void Skip(Reader& r) {
  // Must consume the same bytes as Read for every tag, or the next key would be read from the
  // middle of a value.
  switch (r.Tag()) {
    case kInt:
    case kInt64:
      r.Advance(sizeof(int64_t));
      return;
    case kFloat32:
      r.Advance(sizeof(float));
      return;
    case kDouble:
      r.Advance(sizeof(double));
      return;
    case kNumberText:
    case kString:
      r.Text();
      return;
    case kList:
      for (size_t n = r.Size(); n > 0; --n) Skip(r);
      return;
    case kTable:
    case kObject:
      for (size_t n = r.Size(); n > 0; --n) {
        r.Text();
        Skip(r);
      }
      return;
    case kRef:
      r.Size();
      return;
    default:  // kNull, kTrue, kFalse
      return;
  }
}

// Where a value is packed before its bytes and references are moved into
// their block: kept between packings, so packing a line allocates only its
// block.
struct Scratch {
  std::string bytes;
  std::vector<jsonx::Value> refs;
};

// A huge line's scratch is handed back rather than kept for the thread's
// life.
constexpr size_t kKeepScratchBytes = size_t{1} << 20;
// The same limit for references, 16384 of them. Both are compared with capacity, not with the size
// of the last line.
constexpr size_t kKeepScratchRefs = size_t{1} << 14;

// Appends v depth first: tag, then count or payload, then children. Containers store their count
// up front, so no end mark is needed.
void Pack(Scratch& out, const jsonx::Value& v) {
  std::string& bytes = out.bytes;
  using K = jsonx::Value::Kind;
  auto ref = [&] {
    bytes += kRef;
    // The index is the size before the push, so the first reference is written as 0 and matches
    // its place in the block's array.
    PutSize(bytes, out.refs.size());
    out.refs.push_back(v);
  };
  switch (v.kind()) {
    case K::kNull:
      bytes += kNull;
      return;
    case K::kBool:
      bytes += *v.bool_if() ? kTrue : kFalse;
      return;
    case K::kInt:
      bytes += kInt;
      PutRaw(bytes, v.int_if()->v);
      return;
    case K::kInt64:
      bytes += kInt64;
      PutRaw(bytes, v.int64_if()->v);
      return;
    case K::kFloat32:
      bytes += kFloat32;
      PutRaw(bytes, v.float32_if()->v);
      return;
    case K::kDouble:
      bytes += kDouble;
      PutRaw(bytes, *v.double_if());
      return;
    case K::kNumberText:
      bytes += kNumberText;
      PutText(bytes, v.number_text_if()->text);
      return;
    case K::kString: {
      const std::string& s = *v.string_if();
      // A long string stays where it is, shared with the rows made from it.
      if (s.size() >= jsonx::Value::kShareStringsFrom) return ref();
      bytes += kString;
      PutText(bytes, s);
      return;
    }
    case K::kList: {
      const jsonx::List* l = v.list();
      // A list kind with no list behind it is kept as it is, so that it does not come back as an
      // empty list. Tables and objects below do the same.
      if (!l) return ref();
      bytes += kList;
      PutSize(bytes, l->size());
      for (const jsonx::Value& e : *l) Pack(out, e);
      return;
    }
    case K::kTable: {
      const jsonx::Table* t = v.table();
      if (!t) return ref();
      bytes += kTable;
      PutSize(bytes, t->size());
      for (const auto& [k, e] : *t) {
        PutText(bytes, k);
        Pack(out, e);
      }
      return;
    }
    case K::kObject: {
      const jsonx::Object* o = v.object();
      if (!o) return ref();
      bytes += kObject;
      PutSize(bytes, o->Len());
      for (const jsonx::Member& m : o->Members()) {
        PutText(bytes, m.Key);
        Pack(out, m.Value);
      }
      return;
    }
    case K::kRecord:
      // Records are not opened up here; the value itself is kept.
      return ref();
  }
}

}  // namespace

// The header, then nrefs values, then nbytes bytes, in one allocation.
struct PackedValue::Block {
  // Starts at one for the PackedValue that creates the block.
  std::atomic<size_t> uses{1};
  size_t nrefs = 0;
  size_t nbytes = 0;

  static size_t SizeFor(size_t nrefs, size_t nbytes) {
    return sizeof(Block) + nrefs * sizeof(jsonx::Value) + nbytes;
  }
  // The references sit right behind the header, which is aligned for them only because the
  // constructor asserts that the header's size is a multiple of their alignment. The bytes need no
  // alignment and so come last.
  void* RefsAt() { return reinterpret_cast<unsigned char*>(this) + sizeof(Block); }
  const jsonx::Value* Refs() { return std::launder(reinterpret_cast<const jsonx::Value*>(RefsAt())); }
  char* Bytes() { return reinterpret_cast<char*>(this) + sizeof(Block) + nrefs * sizeof(jsonx::Value); }
  std::string_view View() { return {Bytes(), nbytes}; }
};

// Packs first and allocates after, as neither size is known until the whole value has been walked.
PackedValue::PackedValue(const jsonx::Value& v) {
  static_assert(sizeof(Block) % alignof(jsonx::Value) == 0);
  thread_local Scratch scratch;
  scratch.bytes.clear();
  scratch.refs.clear();
  Pack(scratch, v);
  const size_t nrefs = scratch.refs.size();
  void* at = ::operator new(Block::SizeFor(nrefs, scratch.bytes.size()));
  Block* b = new (at) Block;
  b->nrefs = nrefs;
  b->nbytes = scratch.bytes.size();
  auto* refs = static_cast<jsonx::Value*>(b->RefsAt());
  // The memory is raw, so each value is constructed in place, and the destructor has to destroy
  // each by hand.
  for (size_t i = 0; i < nrefs; ++i) new (refs + i) jsonx::Value(std::move(scratch.refs[i]));
  std::memcpy(b->Bytes(), scratch.bytes.data(), scratch.bytes.size());
  block_ = b;
  // Drops the moved-from values. Clearing keeps the capacity for the next packing, so giving back
  // a large buffer takes the swaps below.
  scratch.refs.clear();
  if (scratch.bytes.capacity() > kKeepScratchBytes) std::string().swap(scratch.bytes);
  if (scratch.refs.capacity() > kKeepScratchRefs) std::vector<jsonx::Value>().swap(scratch.refs);
}

PackedValue::PackedValue(const PackedValue& o) noexcept : block_(o.block_) {
  // Relaxed is enough: the source already holds a use, so the count cannot reach zero meanwhile.
  if (block_) block_->uses.fetch_add(1, std::memory_order_relaxed);
}

PackedValue& PackedValue::operator=(const PackedValue& o) noexcept {
  // The copy takes its use before the old block is let go at the end of the scope, so assigning a
  // value to itself works.
  PackedValue copy(o);
  std::swap(block_, copy.block_);
  return *this;
}

PackedValue& PackedValue::operator=(PackedValue&& o) noexcept {
  // The old block moves into o and is released when o is destroyed or assigned again, not here.
  std::swap(block_, o.block_);
  return *this;
}

PackedValue::~PackedValue() {
  // fetch_sub returns the count before the subtraction, so 1 marks the last owner. The
  // acquire-release order makes other threads' use of the block happen before it is destroyed.
  if (!block_ || block_->uses.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  auto* refs = std::launder(static_cast<jsonx::Value*>(block_->RefsAt()));
  for (size_t i = 0; i < block_->nrefs; ++i) refs[i].~Value();
  block_->~Block();
  ::operator delete(block_);
}

jsonx::Value PackedValue::Unpack() const {
  if (!block_) return {};
  Reader r(block_->View());
  return Read(r, block_->Refs());
}

// Filters the top level only; a wanted member is rebuilt with all it contains. With "c" wanted
// from {"a":1,"b":[2,3],"c":4}, a and b are stepped over and {"c":4} results. Keys that are not
// found are simply missing, and members keep their packed order, not that of keys.
jsonx::Value PackedValue::UnpackMembers(std::initializer_list<std::string_view> keys) const {
  if (!block_) return {};
  Reader r(block_->View());
  const char tag = r.PeekTag();
  // Anything else, including a container stored as a reference, is returned whole and unfiltered.
  if (tag != kTable && tag != kObject) return Unpack();
  r.Tag();
  const jsonx::Value* refs = block_->Refs();
  auto wanted = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  const size_t n = r.Size();
  if (tag == kTable) {
    auto t = std::make_shared<jsonx::Table>();
    for (size_t i = 0; i < n; ++i) {
      // Stays a view while it is compared, so only wanted keys are copied into strings.
      const std::string_view key = r.Text();
      if (wanted(key))
        t->emplace_hint(t->end(), std::string(key), Read(r, refs));
      else
        Skip(r);
    }
    return jsonx::Value(std::move(t));
  }
  auto o = std::make_shared<jsonx::Object>();
  for (size_t i = 0; i < n; ++i) {
    const std::string_view key = r.Text();
    if (wanted(key))
      o->Set(std::string(key), Read(r, refs));
    else
      Skip(r);
  }
  return jsonx::Value(std::move(o));
}

}  // namespace hook::transcript
