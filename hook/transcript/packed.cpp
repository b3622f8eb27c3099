#include "hook/transcript/packed.h"

#include <cstring>
#include <string_view>

namespace hook::transcript {

namespace {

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

void PutSize(std::string& out, size_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

template <class T>
void PutRaw(std::string& out, const T& v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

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
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  std::string_view Text() {
    const size_t n = Size();
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }

 private:
  const char* p_;
};

jsonx::Value Read(Reader& r, const std::vector<jsonx::Value>& refs) {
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
        std::string key(r.Text());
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

}  // namespace

PackedValue::PackedValue(const jsonx::Value& v) {
  Pack(v);
  bytes_.shrink_to_fit();
  refs_.shrink_to_fit();
}

void PackedValue::Pack(const jsonx::Value& v) {
  using K = jsonx::Value::Kind;
  auto ref = [&] {
    bytes_ += kRef;
    PutSize(bytes_, refs_.size());
    refs_.push_back(v);
  };
  switch (v.kind()) {
    case K::kNull:
      bytes_ += kNull;
      return;
    case K::kBool:
      bytes_ += *v.bool_if() ? kTrue : kFalse;
      return;
    case K::kInt:
      bytes_ += kInt;
      PutRaw(bytes_, v.int_if()->v);
      return;
    case K::kInt64:
      bytes_ += kInt64;
      PutRaw(bytes_, v.int64_if()->v);
      return;
    case K::kFloat32:
      bytes_ += kFloat32;
      PutRaw(bytes_, v.float32_if()->v);
      return;
    case K::kDouble:
      bytes_ += kDouble;
      PutRaw(bytes_, *v.double_if());
      return;
    case K::kNumberText:
      bytes_ += kNumberText;
      PutText(bytes_, v.number_text_if()->text);
      return;
    case K::kString: {
      const std::string& s = *v.string_if();
      // A long string stays where it is, shared with the rows made from it.
      if (s.size() >= jsonx::Value::kShareStringsFrom) return ref();
      bytes_ += kString;
      PutText(bytes_, s);
      return;
    }
    case K::kList: {
      const jsonx::List* l = v.list();
      if (!l) return ref();
      bytes_ += kList;
      PutSize(bytes_, l->size());
      for (const jsonx::Value& e : *l) Pack(e);
      return;
    }
    case K::kTable: {
      const jsonx::Table* t = v.table();
      if (!t) return ref();
      bytes_ += kTable;
      PutSize(bytes_, t->size());
      for (const auto& [k, e] : *t) {
        PutText(bytes_, k);
        Pack(e);
      }
      return;
    }
    case K::kObject: {
      const jsonx::Object* o = v.object();
      if (!o) return ref();
      bytes_ += kObject;
      PutSize(bytes_, o->Len());
      for (const jsonx::Member& m : o->Members()) {
        PutText(bytes_, m.Key);
        Pack(m.Value);
      }
      return;
    }
    case K::kRecord:
      return ref();
  }
}

jsonx::Value PackedValue::Unpack() const {
  Reader r(bytes_);
  return Read(r, refs_);
}

}  // namespace hook::transcript
