// Records of the terminal stream ("/v1/pty") and the transcript socket
// ("/v2/transcripts"). Codec conventions as in events.h. Transcript rows
// travel as raw JSON and are decoded by the transcript package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "hook/gatewayapi/codec.h"

namespace hook::gatewayapi {

namespace json = base::json;

// ---------------------------------------------------------------------------
// Terminal stream.

inline constexpr std::string_view kPtyAck = "ack";
inline constexpr std::string_view kPtyInput = "input";
inline constexpr std::string_view kPtyResize = "resize";
inline constexpr std::string_view kPtyScroll = "scroll";
inline constexpr std::string_view kPtySelect = "select";

// The largest size the desktop sends in a resize frame.
inline constexpr int64_t kPtyMaxCols = 500;
inline constexpr int64_t kPtyMaxRows = 200;

// One text frame from the desktop. Type says which other members count;
// members that are 0 or empty are left out, so a frame carries only its type
// and the non-empty members of its kind.
struct PtyClientMessage {
  std::string Type;
  std::string Data;       // "input": typed or pasted bytes
  int64_t Cols = 0;       // "resize"
  int64_t Rows = 0;       // "resize"
  int64_t Bytes = 0;      // "ack": running total of output bytes consumed
  std::string Direction;  // "scroll": "up" or "down"
  int64_t Lines = 0;      // "scroll"
  std::string Pane;       // "select"

  static constexpr auto JsonMembers() {
    return json::Fields("PtyClientMessage", json::Field("type", &PtyClientMessage::Type),
                        json::Field("data", &PtyClientMessage::Data, json::omitempty),
                        json::Field("cols", &PtyClientMessage::Cols, json::omitempty),
                        json::Field("rows", &PtyClientMessage::Rows, json::omitempty),
                        json::Field("bytes", &PtyClientMessage::Bytes, json::omitempty),
                        json::Field("direction", &PtyClientMessage::Direction, json::omitempty),
                        json::Field("lines", &PtyClientMessage::Lines, json::omitempty),
                        json::Field("pane", &PtyClientMessage::Pane, json::omitempty));
  }
  bool operator==(const PtyClientMessage&) const = default;
};

// The frames the desktop writes. The first frame of a stream is PtyAck(0),
// written as {"type":"ack"}.
PtyClientMessage PtyAckMessage(int64_t total_bytes);
PtyClientMessage PtyInputMessage(std::string data);
// Sizes above kPtyMaxCols × kPtyMaxRows are sent as that limit.
PtyClientMessage PtyResizeMessage(int64_t cols, int64_t rows);
PtyClientMessage PtyScrollMessage(std::string direction, int64_t lines);
PtyClientMessage PtySelectMessage(std::string pane);

// Reply of GET "/v1/pty/command": the command line that attaches a terminal
// to the multiplexer session of the query; missing or empty is malformed.
struct PTYCommand {
  std::optional<std::vector<std::string>> Argv;

  static constexpr auto JsonMembers() {
    return json::Fields("PTYCommand", json::Field("argv", &PTYCommand::Argv));
  }
  bool operator==(const PTYCommand&) const = default;
};

// ---------------------------------------------------------------------------
// Transcript socket.

inline constexpr std::string_view kTranscriptReset = "reset";
inline constexpr std::string_view kTranscriptRewind = "rewind";
inline constexpr std::string_view kTranscriptOlder = "older";
inline constexpr std::string_view kTranscriptSnapshot = "snapshot";
inline constexpr std::string_view kTranscriptPatch = "patch";
inline constexpr std::string_view kTranscriptError = "error";

// Rows asked for by an "older" frame.
inline constexpr int64_t kTranscriptOlderLimit = 75;
// Status of a snapshot that names none.
inline constexpr std::string_view kTranscriptStatusLive = "live";
inline constexpr std::string_view kTranscriptStatusError = "error";
// Error text of an "error" frame that carries none.
inline constexpr std::string_view kTranscriptStreamFailed = "Transcript stream failed";

struct TranscriptV2Known {
  std::string ID;
  std::string Etag;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2Known", json::Field("id", &TranscriptV2Known::ID),
                        json::Field("etag", &TranscriptV2Known::Etag));
  }
  bool operator==(const TranscriptV2Known&) const = default;
};

// One text frame from the desktop: "reset", "rewind" (MessageID) or "older"
// (Limit). The desktop never sends Window.
struct TranscriptV2ClientMessage {
  std::string Type;
  int64_t Limit = 0;
  std::string MessageID;
  std::vector<TranscriptV2Known> Window;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2ClientMessage",
                        json::Field("type", &TranscriptV2ClientMessage::Type),
                        json::Field("limit", &TranscriptV2ClientMessage::Limit, json::omitempty),
                        json::Field("messageId", &TranscriptV2ClientMessage::MessageID,
                                    json::omitempty),
                        json::Field("window", &TranscriptV2ClientMessage::Window,
                                    json::omitempty));
  }
  bool operator==(const TranscriptV2ClientMessage&) const = default;
};

// One row to insert or replace. After names the row it follows; null or
// empty puts it first.
struct TranscriptV2Upsert {
  std::optional<std::string> After;
  json::RawMessage Message;  // a transcript row
  std::string Etag;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2Upsert", json::Field("after", &TranscriptV2Upsert::After),
                        json::Field("message", &TranscriptV2Upsert::Message),
                        json::Field("etag", &TranscriptV2Upsert::Etag, json::omitempty));
  }
  bool operator==(const TranscriptV2Upsert&) const = default;
};

struct TranscriptV2TaskStatusEvent {
  std::string Key;
  std::string MessageID;
  int64_t Line = 0;
  std::string Status;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2TaskStatusEvent",
                        json::Field("key", &TranscriptV2TaskStatusEvent::Key),
                        json::Field("messageId", &TranscriptV2TaskStatusEvent::MessageID),
                        json::Field("line", &TranscriptV2TaskStatusEvent::Line),
                        json::Field("status", &TranscriptV2TaskStatusEvent::Status));
  }
  bool operator==(const TranscriptV2TaskStatusEvent&) const = default;
};

struct TranscriptV2TaskEntry {
  std::string ID;
  std::string Subject;
  std::string Description;
  std::string Status;
  std::optional<int64_t> CreationLine;
  std::optional<std::string> CreateMessageID;
  std::optional<std::vector<TranscriptV2TaskStatusEvent>> StatusEvents;
  std::optional<int64_t> Order;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2TaskEntry", json::Field("id", &TranscriptV2TaskEntry::ID),
                        json::Field("subject", &TranscriptV2TaskEntry::Subject),
                        json::Field("description", &TranscriptV2TaskEntry::Description),
                        json::Field("status", &TranscriptV2TaskEntry::Status),
                        json::Field("creationLine", &TranscriptV2TaskEntry::CreationLine),
                        json::Field("createMessageId", &TranscriptV2TaskEntry::CreateMessageID),
                        json::Field("statusEvents", &TranscriptV2TaskEntry::StatusEvents),
                        json::Field("order", &TranscriptV2TaskEntry::Order));
  }
  bool operator==(const TranscriptV2TaskEntry&) const = default;
};

// The session's task list (the desktop does not read it).
struct TranscriptV2TaskCatalog {
  int64_t Revision = 0;
  std::optional<std::vector<TranscriptV2TaskEntry>> Entries;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptV2TaskCatalog",
                        json::Field("revision", &TranscriptV2TaskCatalog::Revision),
                        json::Field("entries", &TranscriptV2TaskCatalog::Entries));
  }
  bool operator==(const TranscriptV2TaskCatalog&) const = default;
};

// One sub-agent of a session.
struct TranscriptSubagent {
  std::string AgentID;
  std::string ToolUseID;
  std::string Name;
  std::string Description;
  std::string AgentType;
  bool Teammate = false;
  std::string Status;
  std::string StartedAt;
  std::string UpdatedAt;
  bool Hidden = false;
  std::string Model;
  std::string Account;
  int64_t DurationMs = 0;
  std::string Result;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptSubagent", json::Field("agentId", &TranscriptSubagent::AgentID),
                        json::Field("toolUseId", &TranscriptSubagent::ToolUseID, json::omitempty),
                        json::Field("name", &TranscriptSubagent::Name, json::omitempty),
                        json::Field("description", &TranscriptSubagent::Description,
                                    json::omitempty),
                        json::Field("agentType", &TranscriptSubagent::AgentType, json::omitempty),
                        json::Field("teammate", &TranscriptSubagent::Teammate, json::omitempty),
                        json::Field("status", &TranscriptSubagent::Status),
                        json::Field("startedAt", &TranscriptSubagent::StartedAt, json::omitempty),
                        json::Field("updatedAt", &TranscriptSubagent::UpdatedAt, json::omitempty),
                        json::Field("hidden", &TranscriptSubagent::Hidden, json::omitempty),
                        json::Field("model", &TranscriptSubagent::Model, json::omitempty),
                        json::Field("account", &TranscriptSubagent::Account, json::omitempty),
                        json::Field("durationMs", &TranscriptSubagent::DurationMs,
                                    json::omitempty),
                        json::Field("result", &TranscriptSubagent::Result, json::omitempty));
  }
  bool operator==(const TranscriptSubagent&) const = default;
};

// One text frame from the daemon: "snapshot", "patch", "older" or "error".
// ModelName and Subagents are absent when unchanged (in a patch); a snapshot
// without them clears them. An absent HasMore counts as false.
struct TranscriptV2ServerMessage {
  std::string Type;
  int64_t Rev = 0;
  std::vector<json::RawMessage> Messages;  // transcript rows, in order
  std::vector<std::string> Etags;
  std::optional<bool> HasMore;
  std::vector<TranscriptV2Upsert> Upsert;
  std::vector<std::string> Remove;
  std::optional<std::string> ModelName;
  std::optional<std::vector<TranscriptSubagent>> Subagents;
  std::optional<TranscriptV2TaskCatalog> TaskCatalog;
  std::string Status;
  std::string Error;

  // The frame's status, or "live" when it names none.
  std::string_view StatusOrLive() const {
    return Status.empty() ? kTranscriptStatusLive : std::string_view(Status);
  }
  // The frame's error text, or "Transcript stream failed" when it is empty.
  std::string_view ErrorOrDefault() const {
    return Error.empty() ? kTranscriptStreamFailed : std::string_view(Error);
  }

  static constexpr auto JsonMembers() {
    return json::Fields(
        "TranscriptV2ServerMessage", json::Field("type", &TranscriptV2ServerMessage::Type),
        json::Field("rev", &TranscriptV2ServerMessage::Rev),
        json::Field("messages", &TranscriptV2ServerMessage::Messages, json::omitempty),
        json::Field("etags", &TranscriptV2ServerMessage::Etags, json::omitempty),
        json::Field("hasMore", &TranscriptV2ServerMessage::HasMore, json::omitempty),
        json::Field("upsert", &TranscriptV2ServerMessage::Upsert, json::omitempty),
        json::Field("remove", &TranscriptV2ServerMessage::Remove, json::omitempty),
        json::Field("modelName", &TranscriptV2ServerMessage::ModelName, json::omitempty),
        json::Field("subagents", &TranscriptV2ServerMessage::Subagents, json::omitempty),
        json::Field("taskCatalog", &TranscriptV2ServerMessage::TaskCatalog, json::omitempty),
        json::Field("status", &TranscriptV2ServerMessage::Status, json::omitempty),
        json::Field("error", &TranscriptV2ServerMessage::Error, json::omitempty));
  }
  bool operator==(const TranscriptV2ServerMessage&) const = default;
};

// The three frames the desktop sends.
TranscriptV2ClientMessage TranscriptResetMessage();
TranscriptV2ClientMessage TranscriptRewindMessage(std::string message_id);
TranscriptV2ClientMessage TranscriptOlderMessage();

}  // namespace hook::gatewayapi

// Every record above, its codec compiled once in streams.cpp.
#define HOOK_GATEWAYAPI_STREAM_RECORDS(X) \
  X(PtyClientMessage) X(PTYCommand) X(TranscriptV2Known) X(TranscriptV2ClientMessage) \
  X(TranscriptV2Upsert) X(TranscriptV2TaskStatusEvent) X(TranscriptV2TaskEntry) \
  X(TranscriptV2TaskCatalog) X(TranscriptSubagent) X(TranscriptV2ServerMessage)
#define HOOK_GATEWAYAPI_EXTERN(T) BASE_JSON_EXTERN_RECORD(hook::gatewayapi::T)
HOOK_GATEWAYAPI_STREAM_RECORDS(HOOK_GATEWAYAPI_EXTERN)
#undef HOOK_GATEWAYAPI_EXTERN
