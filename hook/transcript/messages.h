// Transcript rows: the six row records the daemon sends over the transcript
// socket, the operations every row offers, and reading one row of JSON.
//
// Records follow the record codec: members marked omitempty are left out
// when empty; a tool call's Input, Result and ResultMeta tell a member that
// was missing (absent) from one that was null (the null marker, jsonNull).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript {

namespace json = base::json;

inline constexpr std::string_view kKindUserText = "user-text";
inline constexpr std::string_view kKindAgentText = "agent-text";
inline constexpr std::string_view kKindToolCall = "tool-call";
inline constexpr std::string_view kKindTurnMarker = "turn-marker";
inline constexpr std::string_view kKindTurnFooter = "turn-footer";
inline constexpr std::string_view kKindTaskNotification = "task-notification";

// State of a tool call or task: "pending", "running", "completed", "error".
using TranscriptToolState = std::string;
inline constexpr std::string_view kToolPending = "pending";
inline constexpr std::string_view kToolRunning = "running";
inline constexpr std::string_view kToolCompleted = "completed";
inline constexpr std::string_view kToolError = "error";

// The row interface.
class TranscriptMessage {
 public:
  virtual ~TranscriptMessage() = default;
  virtual int64_t MessageCreatedAt() const = 0;
  virtual const std::string& MessageID() const = 0;
  // The fixed kind text of the record type, whatever its Kind member holds.
  virtual std::string_view MessageKind() const = 0;
  // Writes the row as its own record.
  virtual void EncodeJSON(json::Encoder& e) const = 0;
};

using TranscriptMessagePtr = std::shared_ptr<TranscriptMessage>;

// Stands for a member present with the value null.
struct jsonNull {
  bool operator==(const jsonNull&) const = default;
};
// The null marker as a value.
jsonx::Value NullMarker();
bool IsNullMarker(const jsonx::Value& v);

struct TranscriptImageRef {
  int64_t Line = 0;
  int64_t Block = 0;
  std::optional<std::string> MediaType;
  std::optional<double> Width;
  std::optional<double> Height;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptImageRef", json::Field("line", &TranscriptImageRef::Line),
                        json::Field("block", &TranscriptImageRef::Block),
                        json::Field("mediaType", &TranscriptImageRef::MediaType, json::omitempty),
                        json::Field("width", &TranscriptImageRef::Width, json::omitempty),
                        json::Field("height", &TranscriptImageRef::Height, json::omitempty));
  }
  bool operator==(const TranscriptImageRef&) const = default;
};

struct TranscriptUserShell {
  std::string Command;
  TranscriptToolState State;
  std::optional<std::string> Output;
  std::optional<std::string> Stdout;
  std::optional<std::string> Stderr;
  std::optional<double> ExitCode;
  std::optional<double> DurationMs;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptUserShell",
                        json::Field("command", &TranscriptUserShell::Command),
                        json::Field("state", &TranscriptUserShell::State),
                        json::Field("output", &TranscriptUserShell::Output, json::omitempty),
                        json::Field("stdout", &TranscriptUserShell::Stdout, json::omitempty),
                        json::Field("stderr", &TranscriptUserShell::Stderr, json::omitempty),
                        json::Field("exitCode", &TranscriptUserShell::ExitCode, json::omitempty),
                        json::Field("durationMs", &TranscriptUserShell::DurationMs,
                                    json::omitempty));
  }
  bool operator==(const TranscriptUserShell&) const = default;
};

struct TranscriptTaskTeammate {
  std::string Name;
  std::optional<std::string> Color;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptTaskTeammate",
                        json::Field("name", &TranscriptTaskTeammate::Name),
                        json::Field("color", &TranscriptTaskTeammate::Color, json::omitempty));
  }
  bool operator==(const TranscriptTaskTeammate&) const = default;
};

// The call inside a tool-call row. Read with its own rules
// (UnmarshalJSON); written with the member table.
struct TranscriptToolCall {
  std::string ToolUseID;
  std::string Name;
  jsonx::Value Input;  // absent, NullMarker() or a generic value
  TranscriptToolState State;
  jsonx::Value Result;
  jsonx::Value ResultMeta;
  std::vector<TranscriptMessagePtr> Children;
  std::vector<TranscriptImageRef> Images;
  int64_t Rev = 0;

  // Reads the call: the typed members, then input, result and resultMeta
  // as generic values (a present null becomes the null marker), then each
  // child row in order; the first bad child fails the whole call. On a
  // failure of the typed members the record is left unchanged.
  base::Error UnmarshalJSON(std::string_view data);

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptToolCall",
                        json::Field("toolUseId", &TranscriptToolCall::ToolUseID),
                        json::Field("name", &TranscriptToolCall::Name),
                        json::Field("input", &TranscriptToolCall::Input, json::omitempty),
                        json::Field("state", &TranscriptToolCall::State),
                        json::Field("result", &TranscriptToolCall::Result, json::omitempty),
                        json::Field("resultMeta", &TranscriptToolCall::ResultMeta,
                                    json::omitempty),
                        json::Field("children", &TranscriptToolCall::Children),
                        json::Field("images", &TranscriptToolCall::Images, json::omitempty),
                        json::Field("rev", &TranscriptToolCall::Rev));
  }
};

struct TranscriptUserTextMessage final : TranscriptMessage {
  std::string Kind{kKindUserText};
  std::string ID;
  int64_t CreatedAt = 0;
  std::string Text;
  std::vector<TranscriptImageRef> Images;
  bool IsLocalEcho = false;
  std::optional<TranscriptUserShell> Shell;

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindUserText; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptUserTextMessage;
    return json::Fields("TranscriptUserTextMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("text", &T::Text),
                        json::Field("images", &T::Images, json::omitempty),
                        json::Field("isLocalEcho", &T::IsLocalEcho, json::omitempty),
                        json::Field("shell", &T::Shell, json::omitempty));
  }
};

struct TranscriptAgentTextMessage final : TranscriptMessage {
  std::string Kind{kKindAgentText};
  std::string ID;
  int64_t CreatedAt = 0;
  std::string Text;
  bool IsThinking = false;

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindAgentText; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptAgentTextMessage;
    return json::Fields("TranscriptAgentTextMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("text", &T::Text),
                        json::Field("isThinking", &T::IsThinking, json::omitempty));
  }
};

struct TranscriptToolCallMessage final : TranscriptMessage {
  std::string Kind{kKindToolCall};
  std::string ID;
  int64_t CreatedAt = 0;
  std::optional<int64_t> TranscriptLine;
  std::optional<TranscriptToolCall> Tool;  // written as null when absent

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindToolCall; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptToolCallMessage;
    return json::Fields("TranscriptToolCallMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("transcriptLine", &T::TranscriptLine, json::omitempty),
                        json::Field("tool", &T::Tool));
  }
};

struct TranscriptTurnMarkerMessage final : TranscriptMessage {
  std::string Kind{kKindTurnMarker};
  std::string ID;
  int64_t CreatedAt = 0;
  std::string Marker;

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindTurnMarker; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptTurnMarkerMessage;
    return json::Fields("TranscriptTurnMarkerMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("marker", &T::Marker));
  }
};

struct TranscriptTurnFooterMessage final : TranscriptMessage {
  std::string Kind{kKindTurnFooter};
  std::string ID;
  int64_t CreatedAt = 0;
  std::string Footer;
  double DurationMs = 0;
  std::string Text;

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindTurnFooter; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptTurnFooterMessage;
    return json::Fields("TranscriptTurnFooterMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("footer", &T::Footer),
                        json::Field("durationMs", &T::DurationMs, json::omitempty),
                        json::Field("text", &T::Text, json::omitempty));
  }
};

struct TranscriptTaskNotificationMessage final : TranscriptMessage {
  std::string Kind{kKindTaskNotification};
  std::string ID;
  int64_t CreatedAt = 0;
  TranscriptToolState Status;
  std::string Summary;
  std::string Result;
  std::optional<TranscriptTaskTeammate> Teammate;

  int64_t MessageCreatedAt() const override { return CreatedAt; }
  const std::string& MessageID() const override { return ID; }
  std::string_view MessageKind() const override { return kKindTaskNotification; }
  void EncodeJSON(json::Encoder& e) const override;

  static constexpr auto JsonMembers() {
    using T = TranscriptTaskNotificationMessage;
    return json::Fields("TranscriptTaskNotificationMessage", json::Field("kind", &T::Kind),
                        json::Field("id", &T::ID), json::Field("createdAt", &T::CreatedAt),
                        json::Field("status", &T::Status), json::Field("summary", &T::Summary),
                        json::Field("result", &T::Result, json::omitempty),
                        json::Field("teammate", &T::Teammate, json::omitempty));
  }
};

// Decodes one row of any kind: the kind first (a JSON object whose "kind"
// is a text), then the whole row into the record of that kind. An unknown
// kind gives "transcript: unknown message kind %q".
base::Result<TranscriptMessagePtr> UnmarshalTranscriptMessage(std::string_view data);

// The row's JSON text (as its own record).
base::Result<std::string> MarshalTranscriptMessage(const TranscriptMessage& m);

}  // namespace hook::transcript

namespace base::json {

template <>
struct Codec<hook::transcript::jsonNull> {
  static constexpr std::string_view kTypeName = "transcript.jsonNull";
  static bool Decode(Decoder& d, hook::transcript::jsonNull&) { return d.Skip(); }
  static void Encode(Encoder& e, const hook::transcript::jsonNull&) { e.out += "null"; }
};

template <>
struct Codec<hook::transcript::TranscriptToolCall> {
  static constexpr std::string_view kTypeName = "TranscriptToolCall";
  static bool Decode(Decoder& d, hook::transcript::TranscriptToolCall& v);
  static void Encode(Encoder& e, const hook::transcript::TranscriptToolCall& v) {
    detail::EncodeRecord(e, v);
  }
};

// A row in a list: written as its own record, read by its kind.
template <>
struct Codec<hook::transcript::TranscriptMessagePtr> {
  static constexpr std::string_view kTypeName = "transcript.TranscriptMessage";
  static bool Decode(Decoder& d, hook::transcript::TranscriptMessagePtr& v);
  static void Encode(Encoder& e, const hook::transcript::TranscriptMessagePtr& v) {
    if (!v) {
      e.out += "null";
      return;
    }
    v->EncodeJSON(e);
  }
  static bool IsEmpty(const hook::transcript::TranscriptMessagePtr& v) { return v == nullptr; }
};

}  // namespace base::json
