// The record codec's forms of ordered values: as the original's encoder
// treats an untyped value and a value with its own JSON methods.
#include "hook/transcript/jsonx/jsonx.h"

namespace base::json {

namespace jsonx = hook::transcript::jsonx;

namespace {

// A JSON method's text as the encoder embeds it: compacted, with <, >, &,
// U+2028 and U+2029 escaped.
void EncodeMarshaled(Encoder& e, std::string_view type, const Result<std::string>& text) {
  // A null is written before the error is recorded, so the output still has a value at this
  // position.
  if (!text.ok()) {
    e.out += "null";
    e.Fail(Error::WithCause(
        fmt::format("json: error calling MarshalJSON for type {}: {}", type, text.error()),
        text.error()));
    return;
  }
  Result<std::string> compact = Compact(*text, /*escape_html=*/true);
  if (!compact.ok()) {
    e.out += "null";
    e.Fail(compact.error());
    return;
  }
  e.out += *compact;
}

}  // namespace

// Objects become Tables in this mode. The null error pointer is allowed because ReadValue writes
// through it only when ordered is true.
bool Codec<jsonx::Value>::Decode(Decoder& d, jsonx::Value& v) {
  return jsonx::detail::ReadValue(d, v, /*ordered=*/false, nullptr);
}

// Lists and tables recurse through this function; objects and records bring their own encoding.
void Codec<jsonx::Value>::Encode(Encoder& e, const jsonx::Value& v) {
  using K = jsonx::Value::Kind;
  switch (v.kind()) {
    case K::kNull:
      e.out += "null";
      return;
    case K::kBool:
      e.out += *v.bool_if() ? "true" : "false";
      return;
    case K::kInt:
      AppendInt(e.out, v.int_if()->v);
      return;
    case K::kInt64:
      AppendInt(e.out, v.int64_if()->v);
      return;
    case K::kFloat32:
      // Widening is exact, so 0.1f arrives as about 0.10000000149; the 32 tells the encoder that
      // only float precision is meant.
      EncodeFloat(e, static_cast<double>(v.float32_if()->v), 32);
      return;
    case K::kDouble:
      EncodeFloat(e, *v.double_if(), 64);
      return;
    case K::kNumberText:
      detail::EncodeNumber(e, Number{v.number_text_if()->text});
      return;
    case K::kString:
      AppendString(e.out, *v.string_if());
      return;
    case K::kList: {
      const jsonx::List* l = v.list();
      // A list value without a list behind it is written as null, while an empty list gives [].
      // Tables make the same distinction.
      if (!l) {
        e.out += "null";
        return;
      }
      e.out += '[';
      for (size_t i = 0; i < l->size(); ++i) {
        if (i) e.out += ',';
        Encode(e, (*l)[i]);
      }
      e.out += ']';
      return;
    }
    case K::kTable: {
      const jsonx::Table* t = v.table();
      if (!t) {
        e.out += "null";
        return;
      }
      e.out += '{';
      bool first = true;
      for (const auto& [key, x] : *t) {
        if (!first) e.out += ',';
        first = false;
        AppendString(e.out, key);
        e.out += ':';
        Encode(e, x);
      }
      e.out += '}';
      return;
    }
    case K::kObject:
      Codec<jsonx::ObjectPtr>::Encode(e, *v.object_ptr_if());
      return;
    case K::kRecord:
      v.record()->EncodeTo(e);
      return;
  }
}

bool Codec<jsonx::ObjectPtr>::Decode(Decoder& d, jsonx::ObjectPtr& v) {
  // If the literal starts with n but is not null, control falls through to ReadRaw, which then
  // meets the broken text.
  if (d.Peek() == 'n' && d.ConsumeNull()) {
    v.reset();
    return true;
  }
  std::string_view raw;
  if (!d.ReadRaw(raw)) return false;
  auto obj = std::make_shared<jsonx::Object>();
  if (Error err = obj->UnmarshalJSON(raw)) {
    // The raw text is already consumed, so the error is recorded on the decoder and true is
    // returned; v keeps its former value.
    d.Fail(err);
    return true;
  }
  v = std::move(obj);
  return true;
}

void Codec<jsonx::ObjectPtr>::Encode(Encoder& e, const jsonx::ObjectPtr& v) {
  if (!v) {
    e.out += "null";
    return;
  }
  // MarshalJSON's text is not copied as it stands but goes through the compacting and escaping
  // step above.
  EncodeMarshaled(e, kTypeName, v->MarshalJSON());
}

}  // namespace base::json
