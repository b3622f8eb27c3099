// The chat's items from transcript rows: consecutive tool calls of one run
// kind fold into a group item (files, shell commands, to-do updates), an
// apply-patch call over several files splits into one call per file; the
// labels group cards use; local shell echoes confirmed by the transcript
// dropped; and an agent's working-status line split into status and details.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hook/transcript/messages.h"
#include "internal/transcriptui/text.h"

namespace nadro::transcriptui {

using hook::transcript::TranscriptMessage;
using hook::transcript::TranscriptMessagePtr;
using hook::transcript::TranscriptToolCallMessage;
using ToolCallRow = std::shared_ptr<const TranscriptToolCallMessage>;

inline constexpr std::string_view kKindToolFileGroup = "tool-file-group";
inline constexpr std::string_view kKindToolBashGroup = "tool-bash-group";
inline constexpr std::string_view kKindToolTaskGroup = "tool-task-group";

struct ToolFileGroupItem {
  std::string Kind{kKindToolFileGroup};
  std::string ID;
  std::vector<ToolCallRow> Calls;  // oldest first
};

struct ToolBashGroupItem {
  std::string Kind{kKindToolBashGroup};
  std::string ID;
  std::vector<ToolCallRow> Calls;
};

struct ToolTaskGroupItem {
  std::string Kind{kKindToolTaskGroup};
  std::string ID;
  ToolCallRow Newest;
  std::string State;
  uint64_t Rev = 0;
};

// One row of the chat list: a transcript row or one of the group items.
class ChatListItem {
 public:
  ChatListItem() = default;
  ChatListItem(TranscriptMessagePtr row) : row_(std::move(row)) {}
  ChatListItem(std::shared_ptr<const ToolFileGroupItem> g) : file_(std::move(g)) {}
  ChatListItem(std::shared_ptr<const ToolBashGroupItem> g) : bash_(std::move(g)) {}
  ChatListItem(std::shared_ptr<const ToolTaskGroupItem> g) : task_(std::move(g)) {}

  const std::string& MessageID() const;
  // The fixed kind text of the item's type.
  std::string_view MessageKind() const;

  // The transcript row, or nullptr for a group item.
  const TranscriptMessagePtr& Row() const { return row_; }
  const ToolFileGroupItem* FileGroup() const { return file_.get(); }
  const ToolBashGroupItem* BashGroup() const { return bash_.get(); }
  const ToolTaskGroupItem* TaskGroup() const { return task_.get(); }
  // The row as a tool call, or nullptr.
  const TranscriptToolCallMessage* ToolCall() const {
    return dynamic_cast<const TranscriptToolCallMessage*>(row_.get());
  }

 private:
  TranscriptMessagePtr row_;
  std::shared_ptr<const ToolFileGroupItem> file_;
  std::shared_ptr<const ToolBashGroupItem> bash_;
  std::shared_ptr<const ToolTaskGroupItem> task_;
};

// The item's JSON form: a row as its own record; a group as
// {"kind","id","calls"} or {"kind","id","newest","state","rev"}.
base::Result<std::string> MarshalChatListItem(const ChatListItem& item);

struct FileSubgroup {
  std::string Path;
  std::vector<ToolCallRow> Calls;
};

struct WorkingStatusLineParts {
  std::string Status;
  std::string Metadata;
  bool operator==(const WorkingStatusLineParts&) const = default;
};

// Per-file splits of patch rows kept from one grouping to the next, keyed by
// the row object (rows are immutable; a changed row is a new object). Each
// grouping keeps only the splits of rows it saw.
class PatchSplits {
 public:
  size_t Size() const { return splits_.size(); }

 private:
  friend std::vector<ChatListItem> GroupToolRuns(const std::vector<TranscriptMessagePtr>&,
                                                 PatchSplits*);
  friend void GroupToolRunsFrom(const std::vector<TranscriptMessagePtr>&, size_t,
                                std::vector<ChatListItem>&, std::vector<size_t>&, PatchSplits*,
                                const std::vector<TranscriptMessagePtr>&);
  struct Entry {
    TranscriptMessagePtr row;  // holds the key's object alive
    std::vector<ToolCallRow> split;
  };
  std::unordered_map<const TranscriptToolCallMessage*, Entry> splits_;
};

// With a cache, patch rows seen before are not split again.
std::vector<ChatListItem> GroupToolRuns(const std::vector<TranscriptMessagePtr>& rows,
                                        PatchSplits* cache = nullptr);
// Groups rows[from..] after the items of rows[..from), which items holds
// with starts (the index of each item's first row); from must be the first
// row of an item (or the end) of the earlier grouping, as a run continues
// into later rows. The cache drops the splits of the gone rows unless they
// are among rows[from..].
void GroupToolRunsFrom(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                       std::vector<ChatListItem>& items, std::vector<size_t>& starts,
                       PatchSplits* cache, const std::vector<TranscriptMessagePtr>& gone);
std::pair<std::string, bool> ToolCallFilePath(const hook::transcript::TranscriptToolCall& call);
std::vector<ToolCallRow> DisplayableShellCalls(const std::vector<ToolCallRow>& calls);
std::pair<std::string, bool> LatestShellCommandText(const std::vector<ToolCallRow>& calls);
std::vector<FileSubgroup> FileSubgroups(const std::vector<ToolCallRow>& calls);
std::string ShortenGroupPath(std::string_view path);
std::vector<TranscriptMessagePtr> ReconcileUserShellEchoes(
    const std::vector<TranscriptMessagePtr>& rows);
// Shell command to the number of confirmations left for earlier echoes.
using ShellConfirms = std::map<std::string, int64_t, std::less<>>;
// The indexes (from on) of the local shell echoes dropped when rows[from..]
// are reconciled alone, in order. left gets the confirmations those rows
// leave for the echoes before from: with the same left, those drop alike.
std::vector<size_t> ShellEchoDrops(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                                   ShellConfirms* left = nullptr);
std::optional<WorkingStatusLineParts> SplitWorkingStatusLine(std::string_view line);

// The run key of a row: "file", "bash", "web", "task" or empty (none).
std::string_view runKeyFor(const TranscriptMessage& row);
bool changedFilesOnDisk(const hook::transcript::TranscriptToolCall& call);
// "running" when any call runs, else "error" when any failed, else
// "completed".
std::string AggregateToolState(const std::vector<ToolCallRow>& calls);
// 1009 per call plus the calls' revisions, wrapping around.
uint64_t ToolGroupRev(const std::vector<ToolCallRow>& calls);
// The rows of one tool-call row split per file of its patch (one row when
// it is not split).
std::vector<ToolCallRow> patchFileMessages(const ToolCallRow& row);
// Byte offsets of the file headers of a patch text.
std::vector<size_t> patchHeaderIndices(std::string_view text);

}  // namespace nadro::transcriptui
