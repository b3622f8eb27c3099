// The Claude-format reader: session files with one JSON record per line,
// each a row of a conversation tree naming its parent. The reducer keeps
// the tree, drops abandoned branches and rewound rows, and routes each row
// to the reducer for its type; user-row parsers tell prompts from
// bookkeeping; the task catalog follows TaskCreate and TaskUpdate calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

// ---------------------------------------------------------------------------
// User-row parsers.

struct BashUserContent {
  std::string Kind;  // "input" or "output"
  std::string Command;
  std::string Stdout;
  std::string Stderr;
  bool operator==(const BashUserContent&) const = default;
};

struct TaskNotification {
  TranscriptToolState Status;
  std::string Summary;
  std::string Result;
  std::optional<TranscriptTaskTeammate> Teammate;
  bool operator==(const TaskNotification&) const = default;
};

struct teammateFrame {
  std::string label;
  std::string text;
  bool operator==(const teammateFrame&) const = default;
};

bool IsNoiseUserText(std::string_view text);
std::optional<BashUserContent> ParseBashUserContent(std::string_view text);
std::vector<TaskNotification> ParseTaskNotifications(std::string_view text);
std::pair<std::string, bool> extractTag(std::string_view text, std::string_view tag);
std::pair<std::string, bool> readAttr(std::string_view attributes, std::string_view name);
std::vector<TaskNotification> parseTeammateMessages(std::string_view text);
std::optional<teammateFrame> parseTeammateFrame(std::string_view body);
TaskNotification parseAgentMessage(std::string_view text);
std::string decodeHTMLEntities(std::string_view text);

// ---------------------------------------------------------------------------
// Task catalog.

struct ClaudeTaskStatusEvent {
  std::string MessageID;
  int64_t Line = 0;
  std::string Status;

  static constexpr auto JsonMembers() {
    return json::Fields("ClaudeTaskStatusEvent",
                        json::Field("messageId", &ClaudeTaskStatusEvent::MessageID),
                        json::Field("line", &ClaudeTaskStatusEvent::Line),
                        json::Field("status", &ClaudeTaskStatusEvent::Status));
  }
  bool operator==(const ClaudeTaskStatusEvent&) const = default;
};

struct ClaudeTaskEntry {
  std::string ID;
  std::string Subject;
  std::string Description;
  std::string Status;
  std::optional<int64_t> CreationLine;
  std::optional<std::string> CreateMessageID;
  OrderedMap<ClaudeTaskStatusEvent> StatusEvents;
  double Order = 0;
};

struct ClaudeTaskCatalog {
  OrderedMap<std::shared_ptr<ClaudeTaskEntry>> Entries;
  int64_t Revision = 0;
};

struct TaskIdentity {
  std::string ID;
  std::string Subject;
  bool operator==(const TaskIdentity&) const = default;
};

void RecordClaudeTaskMutator(ClaudeTaskCatalog& catalog, const TranscriptToolCallMessage& row);
std::optional<TaskIdentity> TaskIdentityFromCreate(const TranscriptToolCall& tool);
std::string TaskIDString(const jsonx::Value& v);
std::string resultText(const jsonx::Value& v);
std::string latestStatus(const OrderedMap<ClaudeTaskStatusEvent>& events);

// ---------------------------------------------------------------------------
// Reducer.

struct transcriptRowNode {
  std::string Parent;
  int64_t Seq = 0;
  bool ToolResult = false;
};

struct pendingToolResult {
  jsonx::Value result;
  jsonx::Value resultMeta;
  bool isError = false;
  std::vector<TranscriptImageRef> images;
};

// A row's children with what pruning needs to decide which branch lives:
// the largest sequence number of a prompt-or-answer child, and the children
// it has not abandoned yet, smallest sequence number first.
struct transcriptRowChildren {
  std::vector<std::string> ids;
  int64_t latest = INT64_MIN;
  std::vector<std::pair<int64_t, size_t>> live;  // min-heap of (Seq, index in ids)
};

using ToolCallRowPtr = std::shared_ptr<TranscriptToolCallMessage>;

// The number of sub-agent calls RunningSubagentStack holds at most, and the
// deepest nesting of sub-agent rows: deeper ones are not kept, so a hostile
// file cannot nest rows past what freeing and writing them can recurse.
inline constexpr size_t kMaxSubagentDepth = 32;

struct TranscriptReducerState : TranscriptReducerStateBase {
  ClaudeTaskCatalog TaskCatalog;
  std::unordered_set<std::string> ModelRowsSeen;
  std::unordered_map<std::string, ToolCallRowPtr> ToolCallsByID;
  std::unordered_map<std::string, pendingToolResult> PendingResults;
  std::vector<std::string> RunningSubagentStack;
  ToolCallRowPtr PendingBash;
  std::unordered_map<std::string, transcriptRowNode> Rows;
  std::unordered_map<std::string, transcriptRowChildren> RowChildren;
  std::unordered_set<std::string> AbandonedRows;
  std::unordered_map<const TranscriptMessage*, std::string> MessageRow;
  std::unordered_set<std::string> RewoundRows;
  std::vector<std::string> forkCandidates;
  std::vector<std::string> abandonRoots;
  int64_t rowSeqLow = 0;
  int64_t rowSeqHigh = 0;
  bool SubagentThread = false;

  // Indexes: the main-thread rows of each raw row (the inverse of
  // MessageRow), the registered calls that may still be running, and the
  // sub-agent nesting depth of each call with nested rows.
  std::unordered_map<std::string, std::vector<const TranscriptMessage*>> rowMessages;
  std::vector<ToolCallRowPtr> maybeRunning;
  std::unordered_map<ToolCallRowPtr, size_t> nestDepth;
};

bool ReduceTranscriptEntries(TranscriptReducerState& state,
                             const std::vector<TranscriptEntry>& entries,
                             const TranscriptReduceMode& mode);
std::string RewindTranscriptTo(TranscriptReducerState& state, std::string_view messageID);
void RewindTranscriptRow(TranscriptReducerState& state, const std::string& rowID);
bool isToolResultOnlyRow(const jsonx::Value& raw);
std::string stripClaudeImageScaffolding(std::string_view text);
std::string joinBashOutput(std::string_view stdout_text, std::string_view stderr_text);

class claudeTranscriptEngine final : public TranscriptEngine {
 public:
  void AppendLocalEcho(std::string_view text) override;
  bool Reduce(const std::vector<TranscriptEntry>& entries,
              const TranscriptReduceMode& mode) override;
  const TranscriptReducerStateBase& State() const override { return state_; }
  const ClaudeTaskCatalog* TaskCatalog() const override { return &state_.TaskCatalog; }
  std::string RewindTo(std::string_view messageID);
  void RewindRow(const std::string& rowID);
  // The whole state (the owner sets SubagentThread before the first Reduce).
  TranscriptReducerState& ReducerState() { return state_; }

 private:
  TranscriptReducerState state_;
};

std::unique_ptr<claudeTranscriptEngine> createClaudeTranscriptEngine();

}  // namespace hook::transcript
