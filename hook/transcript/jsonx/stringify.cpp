// JSON.stringify without indentation:
//  - absent: null; booleans; machine integers with their digits exactly;
//  - 64-bit integers, numbers held as text and 32-bit floats become doubles;
//    doubles by FormatNumber, NaN and the infinities as null;
//  - texts quoted with \" \\ \b \f \n \r \t, other controls as \u00xx, all
//    else unchanged (each invalid UTF-8 byte as U+FFFD);
//  - lists, Objects (keys in output order) and generic tables (array-index
//    keys ascending, then byte order); absent ones as null;
//  - any other record through the record codec and Decode.
#include <algorithm>
#include <cmath>

#include "base/strconv.h"
#include "base/utf/utf.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript::jsonx {

namespace {

// Takes only keys accepted by IsArrayIndex; their ten digits at most cannot overflow v.
uint64_t IndexValue(std::string_view key) {
  uint64_t v = 0;
  for (char c : key) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

void AppendDouble(std::string& out, double x) {
  if (std::isfinite(x))
    out += FormatNumber(x);
  else
    out += "null";
}

// Appends to a string owned by the caller, which must outlive the writer. An error stops the walk
// at once and leaves the partial text in that string, so it is usable only after success.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  base::Error Write(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        return {};
      case Value::Kind::kBool:
        out_ += *v.bool_if() ? "true" : "false";
        return {};
      case Value::Kind::kInt:
        out_ += std::to_string(v.int_if()->v);
        return {};
      case Value::Kind::kInt64:
        // Going through double rounds integers beyond 2^53: 9007199254740993 is written as
        // 9007199254740992. The kInt case above has no such loss.
        AppendDouble(out_, static_cast<double>(v.int64_if()->v));
        return {};
      case Value::Kind::kFloat32:
        // Widening shows the exact value the float holds, so 0.1f is written as
        // 0.10000000149011612 and not as 0.1.
        AppendDouble(out_, static_cast<double>(v.float32_if()->v));
        return {};
      case Value::Kind::kDouble:
        AppendDouble(out_, *v.double_if());
        return {};
      case Value::Kind::kNumberText: {
        // Text that does not parse as a number fails the whole write; it is not replaced by null.
        base::Result<double> d = base::ParseFloat(v.number_text_if()->text, 64);
        if (!d.ok()) return d.error();
        AppendDouble(out_, *d);
        return {};
      }
      case Value::Kind::kString:
        AppendQuoted(out_, *v.string_if());
        return {};
      case Value::Kind::kList:
        return WriteList(v.list());
      case Value::Kind::kObject:
        return WriteObject(v.object());
      case Value::Kind::kTable:
        return WriteTable(v.table());
      case Value::Kind::kRecord:
        return WriteRecord(*v.record());
    }
    return {};
  }

 private:
  base::Error WriteList(const List* l) {
    if (!l) {
      out_ += "null";
      return {};
    }
    out_ += '[';
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out_ += ',';
      if (base::Error e = Write((*l)[i])) return e;
    }
    out_ += ']';
    return {};
  }

  // The flag is passed by reference because callers write members in two loops, and the comma rule
  // has to carry over from the first loop to the second.
  base::Error WriteMember(bool& first, std::string_view key, const Value& v) {
    if (!first) out_ += ',';
    first = false;
    AppendQuoted(out_, key);
    out_ += ':';
    return Write(v);
  }

  // Gives the same order as Object::Entries but sorts pointers into the member list, so no member
  // is copied.
  base::Error WriteObject(const Object* o) {
    if (!o) {
      out_ += "null";
      return {};
    }
    const std::vector<Member>& ms = o->Members();
    std::vector<const Member*> indexed;
    for (const Member& m : ms)
      if (IsArrayIndex(m.Key)) indexed.push_back(&m);
    std::stable_sort(indexed.begin(), indexed.end(), [](const Member* a, const Member* b) {
      return IndexValue(a->Key) < IndexValue(b->Key);
    });
    out_ += '{';
    bool first = true;
    for (const Member* m : indexed)
      if (base::Error e = WriteMember(first, m->Key, m->Value)) return e;
    for (const Member& m : ms) {
      // These keys were written by the loop above. When there were none, the first test saves
      // checking each key again.
      if (!indexed.empty() && IsArrayIndex(m.Key)) continue;
      if (base::Error e = WriteMember(first, m.Key, m.Value)) return e;
    }
    out_ += '}';
    return {};
  }

  base::Error WriteTable(const Table* t) {
    if (!t) {
      out_ += "null";
      return {};
    }
    // The pointers lead into the table itself, which must not change until both loops are done.
    std::vector<const std::pair<const std::string, Value>*> indexed;
    for (const auto& kv : *t)
      if (IsArrayIndex(kv.first)) indexed.push_back(&kv);
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto* a, const auto* b) {
      return IndexValue(a->first) < IndexValue(b->first);
    });
    out_ += '{';
    bool first = true;
    for (const auto* kv : indexed)
      if (base::Error e = WriteMember(first, kv->first, kv->second)) return e;
    for (const auto& kv : *t) {
      if (!indexed.empty() && IsArrayIndex(kv.first)) continue;
      if (base::Error e = WriteMember(first, kv.first, kv.second)) return e;
    }
    out_ += '}';
    return {};
  }

  // A record is encoded to text, decoded into a plain value and written from that, so its numbers
  // and strings get the same formatting as all others. The encoder reports failure through its err
  // field, which has to be checked before the text is used.
  base::Error WriteRecord(const RecordHolder& r) {
    if (!r.Get()) {
      out_ += "null";
      return {};
    }
    std::string text;
    base::json::Encoder e(text);
    r.EncodeTo(e);
    if (e.err) return e.err;
    base::Result<Value> again = Decode(text);
    if (!again.ok())
      return base::Error::WithCause(
          fmt::format("jsonx: re-decoding {}: {}", r.TypeName(), again.error().Message()),
          again.error());
    return Write(*again);
  }

  std::string& out_;
};

}  // namespace

// Appends s with its surrounding quotes and leaves what out already holds untouched. Writer uses
// it for string values and for member keys.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Copy the run of bytes that need no escaping at once.
    size_t j = i;
    while (j < n) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      // The run ends at a byte that needs an escape or starts a non-ASCII sequence. In ab"c the
      // run is ab, then the quote is handled alone, then c begins a new run.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++j;
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      base::utf::Rune r = base::utf::DecodeRune(s, i);
      // For a byte of 0x80 or above, a size of one or less means that no valid sequence starts
      // here. Moving on by a single byte lets decoding resume at the next one, so valid text after
      // a bad byte survives.
      if (r.size <= 1) {
        out += "\xEF\xBF\xBD";
        i += 1;
      } else {
        // A valid sequence is copied with its original bytes: é stays C3 A9 and is not turned into
        // an escape.
        out.append(s.data() + i, static_cast<size_t>(r.size));
        i += static_cast<size_t>(r.size);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

// Returns either the complete text or the error; text written before a failure is dropped with the
// local string.
base::Result<std::string> Stringify(const Value& v) {
  std::string out;
  Writer w(out);
  if (base::Error e = w.Write(v)) return e;
  return out;
}

}  // namespace hook::transcript::jsonx
