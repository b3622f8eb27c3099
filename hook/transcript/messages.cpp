/*
 * Reads transcript rows from JSON and writes them back. Reading a row goes over its text twice,
 * first for the kind and then into the record of that kind. A tool call inside a row is again read
 * in two passes, one for its typed members and one for its three generic values, and its children
 * go back through the row reader, so calls nest. Writing goes through the virtual EncodeJSON of
 * each row.
 */
#include "hook/transcript/messages.h"

#include "base/strconv.h"

namespace hook::transcript {

namespace {

// The typed members of a tool call; the children stay raw until each is
// read by its own kind.
struct ToolCallHead {
  std::string ToolUseID;
  std::string Name;
  TranscriptToolState State;
  std::vector<json::RawMessage> Children;
  std::vector<TranscriptImageRef> Images;
  int64_t Rev = 0;

  // The members input, result and resultMeta are left to ReadGenericMembers, because a typed read
  // would not tell a null from a missing member here.
  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptToolCall", json::Field("toolUseId", &ToolCallHead::ToolUseID),
                        json::Field("name", &ToolCallHead::Name),
                        json::Field("state", &ToolCallHead::State),
                        json::Field("children", &ToolCallHead::Children),
                        json::Field("images", &ToolCallHead::Images),
                        json::Field("rev", &ToolCallHead::Rev));
  }
};

// Holds just enough of a row to choose its record type.
struct KindHead {
  std::string Kind;
  static constexpr auto JsonMembers() {
    return json::Fields("transcript.kindHead", json::Field("kind", &KindHead::Kind));
  }
};

bool NumberFits(std::string_view tok) {
  // Only a long mantissa or an exponent can leave the range of doubles.
  if (tok.size() < 300 && tok.find_first_of("eE") == std::string_view::npos) return true;
  double x;
  return json::detail::ParseFloat(tok, x);
}

// Skips one value as reading it into an untyped value would: syntax
// checked, and a number beyond the range of doubles recorded as a type
// error.
bool SkipGeneric(json::Decoder& d) {
  char c = d.Peek();
  if (c == '{') return d.ReadObject([&](std::string_view) { return SkipGeneric(d); });
  if (c == '[') return d.ReadArray([&] { return SkipGeneric(d); });
  if (c == '-' || (c >= '0' && c <= '9')) {
    std::string_view tok;
    if (!d.ReadNumber(tok)) return false;
    // Reading goes on after this error, so the function still returns true and the rest of the
    // text is consumed.
    if (!NumberFits(tok)) d.TypeError("number " + std::string(tok), "float64");
    return true;
  }
  return d.Skip();
}

// The members input, result and resultMeta of a tool call's text, read as
// the original reads the whole text into a generic table and then looks the
// three keys up (exact keys; the last of repeated keys wins).
struct GenericMembers {
  std::optional<jsonx::Value> input, result, result_meta;
};

base::Error ReadGenericMembers(std::string_view data, GenericMembers& out) {
  json::Decoder d(data);
  d.SkipSpace();
  // A null in place of the object leaves all three members absent and is no error.
  if (d.Peek() == 'n' && d.ConsumeNull()) return d.Finish();
  if (d.Peek() != '{') {
    d.Mismatch("map[string]interface {}");
    return d.Finish();
  }
  d.ReadObject([&](std::string_view key) {
    std::optional<jsonx::Value>* slot = nullptr;
    if (key == "input")
      slot = &out.input;
    else if (key == "result")
      slot = &out.result;
    else if (key == "resultMeta")
      slot = &out.result_meta;
    // Other members are still walked, so a number out of range in one of them counts as an error
    // for the whole call.
    if (!slot) return SkipGeneric(d);
    // Decoded aside and moved in only on success; a repeated key overwrites the earlier value.
    jsonx::Value v;
    if (!json::detail::DecodeValue(d, v)) return false;
    *slot = std::move(v);
    return true;
  });
  return d.Finish();
}

// Keeps the two cases apart when the call is written again: an absent value is left out, while the
// marker is written as null. A real value is moved out, so each member can be taken only once.
jsonx::Value GenericOrMarker(std::optional<jsonx::Value>& v) {
  if (!v) return jsonx::Value();
  if (v->is_null()) return NullMarker();
  return std::move(*v);
}

template <class T>
base::Result<TranscriptMessagePtr> DecodeRow(std::string_view data) {
  // Filled as a new object, so a failed read never hands out a half-read row.
  auto row = std::make_shared<T>();
  if (base::Error err = json::Unmarshal(data, *row)) return err;
  return TranscriptMessagePtr(std::move(row));
}

}  // namespace

jsonx::Value NullMarker() {
  // Built once, on first use; callers receive a copy.
  static const jsonx::Value marker = jsonx::Value::Record(jsonNull{});
  return marker;
}

// Tests for the marker record, so a plain generic null does not count.
bool IsNullMarker(const jsonx::Value& v) { return v.record_if<jsonNull>() != nullptr; }

base::Error TranscriptToolCall::UnmarshalJSON(std::string_view data) {
  ToolCallHead head;
  if (base::Error err = json::Unmarshal(data, head)) return err;
  GenericMembers generic;
  if (base::Error err = ReadGenericMembers(data, generic)) return err;

  // Nothing is assigned before both passes have succeeded. From here on the members are replaced,
  // so a bad third child returns its error with the new members and the first two children already
  // in place.
  ToolUseID = std::move(head.ToolUseID);
  Name = std::move(head.Name);
  State = std::move(head.State);
  Images = std::move(head.Images);
  Rev = head.Rev;
  Input = GenericOrMarker(generic.input);
  Result = GenericOrMarker(generic.result);
  ResultMeta = GenericOrMarker(generic.result_meta);
  Children.clear();
  Children.reserve(head.Children.size());
  for (const json::RawMessage& raw : head.Children) {
    // A child that is itself a tool call comes back to this method through its row, one level
    // deeper.
    base::Result<TranscriptMessagePtr> child = UnmarshalTranscriptMessage(raw.bytes);
    if (!child.ok()) return child.error();
    Children.push_back(std::move(*child));
  }
  return {};
}

// Each override repeats the same line because the type of *this picks the member table; a shared
// version in the base class would see no members.
void TranscriptUserTextMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}
void TranscriptAgentTextMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}
void TranscriptToolCallMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}
void TranscriptTurnMarkerMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}
void TranscriptTurnFooterMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}
void TranscriptTaskNotificationMessage::EncodeJSON(json::Encoder& e) const {
  json::detail::EncodeRecord(e, *this);
}

base::Result<TranscriptMessagePtr> UnmarshalTranscriptMessage(std::string_view data) {
  KindHead head;
  if (base::Error err = json::Unmarshal(data, head)) return err;
  const std::string& k = head.Kind;
  if (k == kKindUserText) return DecodeRow<TranscriptUserTextMessage>(data);
  if (k == kKindAgentText) return DecodeRow<TranscriptAgentTextMessage>(data);
  if (k == kKindToolCall) return DecodeRow<TranscriptToolCallMessage>(data);
  if (k == kKindTurnMarker) return DecodeRow<TranscriptTurnMarkerMessage>(data);
  if (k == kKindTurnFooter) return DecodeRow<TranscriptTurnFooterMessage>(data);
  if (k == kKindTaskNotification) return DecodeRow<TranscriptTaskNotificationMessage>(data);
  // A row whose kind is empty ends here as well.
  return base::Errorf("transcript: unknown message kind {}", base::Quote(k));
}

base::Result<std::string> MarshalTranscriptMessage(const TranscriptMessage& m) {
  std::string out;
  json::Encoder e(out);
  m.EncodeJSON(e);
  // The encoder writes straight into out, so on an error the partial text is dropped and only the
  // error returned.
  if (e.err) return e.err;
  return out;
}

}  // namespace hook::transcript

namespace base::json {

bool Codec<hook::transcript::TranscriptToolCall>::Decode(Decoder& d,
                                                        hook::transcript::TranscriptToolCall& v) {
  std::string_view raw;
  if (!d.ReadRaw(raw)) return false;
  // By now the raw value has been consumed, so a failure inside it is recorded on the decoder and
  // the method still returns true; false is kept for text that could not be read as a value.
  if (Error err = v.UnmarshalJSON(raw)) d.Fail(err);
  return true;
}

bool Codec<hook::transcript::TranscriptMessagePtr>::Decode(
    Decoder& d, hook::transcript::TranscriptMessagePtr& v) {
  std::string_view raw;
  if (!d.ReadRaw(raw)) return false;
  base::Result<hook::transcript::TranscriptMessagePtr> m =
      hook::transcript::UnmarshalTranscriptMessage(raw);
  // On failure the target pointer keeps what it held before.
  if (!m.ok()) {
    d.Fail(m.error());
    return true;
  }
  v = std::move(*m);
  return true;
}

}  // namespace base::json
