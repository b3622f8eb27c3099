// One agent's transcript as the chat's model: the feed through which rows,
// pending questions and older pages arrive, and the derivation that turns
// the rows into the list's items once per change, with the indexes the rest
// of the chat reads (row of each item, last edit, waiting asynchronous
// questions, reply anchors, prompt outline) and the per-row memos (tool
// presentations, parsed Markdown, one-line previews).
//
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hook/transcript/messages.h"
#include "internal/logic/transcript_session.h"
#include "internal/markdown/markdown.h"
#include "internal/transcriptui/async.h"
#include "internal/transcriptui/group.h"
#include "internal/transcriptui/present.h"
#include "internal/transcriptui/questions.h"

namespace ruvo::ui {
class Context;
}

namespace nadro::chat {

namespace tui = nadro::transcriptui;
using hook::transcript::TranscriptMessagePtr;
using Rows = std::vector<TranscriptMessagePtr>;
using RowList = std::shared_ptr<const Rows>;

// The app's read-aloud service.
class Speech {
 public:
  virtual ~Speech() = default;
  virtual void Play(const std::string& replyID, const std::vector<std::string>& blocks) = 0;
  virtual bool Ready() = 0;
  virtual void SpeakText(const std::string& text) = 0;
  virtual bool Speaking() = 0;
  // (playing, loading)
  virtual std::pair<bool, bool> State(const std::string& replyID) = 0;
  virtual void StopText() = 0;
};

struct Options {
  // Asks the session for an older page; its rows come back by SetSnapshot.
  std::function<void()> LoadOlder;
  // A synchronous page source: up to n older rows and whether still older
  // ones exist.
  std::function<std::pair<Rows, bool>(int n)> Older;
  std::function<std::string(const hook::transcript::TranscriptImageRef&)> BlobURL;
  std::function<std::string(const std::string& path)> FileURL;
  // Runs a function on the UI thread and redraws.
  std::function<void(std::function<void()>)> Update;
  std::function<void(const std::string& path)> OnOpenFile;
  std::shared_ptr<chat::Speech> Speech;
  std::function<void()> OnInterrupt;
  bool Still = false;
};

struct tocEntry {
  std::string ID;
  std::string Text;
  int Row = 0;
  bool operator==(const tocEntry&) const = default;
};

struct editMemo {
  std::optional<tui::DiffStat> stats;
};

struct toolMemo {
  tui::ToolCallRow src;
  int64_t rev = 0;
  tui::ToolPresentation view;
  std::optional<tui::DiffStat> stats;
  std::string err;
  bool isErr = false;
  std::vector<editMemo> edits;
};

struct docMemo {
  std::string text;
  markdown::Doc doc;
};

struct previewMemo {
  std::string text;
  std::string plain;
};

// Colours of teammates by name ("#rrggbb"), or nothing for an unknown name.
std::optional<std::string_view> TeammateColor(std::string_view name);

// Rows shown beyond the items: the inline row, then the working line.
inline constexpr std::string_view kInlineKeyPrefix{"\0inline:", 8};
inline constexpr std::string_view kWorkingKey{"\0working", 8};

class Chat {
 public:
  // Set by the session screen.
  bool HasMore = false;
  bool LoadingOlder = false;
  bool Connecting = false;
  std::string LoadError;
  std::string WorkingLine;
  bool Interrupting = false;
  bool TurnDone = false;
  std::string Cwd;
  bool AutoLoad = true;
  float TopInset = 24.0f;
  std::function<void(ruvo::ui::Context&)> Overlay;
  std::function<void(ruvo::ui::Context&)> Inline;
  std::string InlineKey;
  std::vector<logic::TranscriptSubagent> Subagents;
  std::string OpenAgentID;
  std::function<void(const std::string& agentID)> OnSelectAgent;

  static std::unique_ptr<Chat> New(Options opts);

  void SetSnapshot(const logic::TranscriptResult& r);
  // Stores the rows and marks the chat dirty unless they are the stored
  // list: the same list object, or the same rows in the same order.
  void SetMessages(RowList rows);
  const Rows& Messages() const { return *msgs_; }
  void Append(const Rows& rows);
  void SetPendingQuestion(std::optional<tui::PendingQuestion> q);
  // Rows added now (0 when a page is fetched in the background).
  int LoadOlder();
  const std::vector<tui::ChatListItem>& Items();

  // The derived state, as of the last derive.
  const Rows& Display() const { return display_; }
  // Keys view the items' ids; valid until the next rebuild.
  const std::unordered_map<std::string_view, int>& RowOf() const { return rowOf_; }
  int LastEdit() const { return lastEdit_; }
  const std::unordered_set<std::string>& AsyncIDs() const { return asyncIDs_; }
  const std::unordered_set<std::string>& Anchors() const { return anchors_; }
  const std::vector<tocEntry>& Prompts() const { return prompts_; }
  // Raised by every rebuild so find searches again.
  uint64_t FindGen() const { return findGen_; }
  // How many times the items were rebuilt.
  int64_t Rebuilds() const { return rebuilds_; }

  // Runs at the start of every frame and by Items.
  void derive();
  // The list row's identity.
  std::string key(int row) const;
  const toolMemo& tool(const std::string& rowID, const tui::ToolCallRow& call);
  const docMemo& doc(const std::string& key, std::string_view text);
  const std::string& preview(const std::string& key, std::string_view text);

  // Memo counts, for tests and benchmarks.
  size_t ToolMemos() const { return tools_.size(); }
  size_t DocMemos() const { return docs_.size(); }
  size_t PreviewMemos() const { return previews_.size(); }

 private:
  explicit Chat(Options opts) : opts_(std::move(opts)) {}
  void rebuild();
  void pruneMemos();

  Options opts_;
  RowList msgs_ = std::make_shared<const Rows>();
  std::optional<tui::PendingQuestion> pending_;
  bool dirty_ = false;
  Rows display_;
  std::vector<tui::ChatListItem> items_;
  std::unordered_map<std::string_view, int> rowOf_;
  int lastEdit_ = -1;
  std::unordered_set<std::string> asyncIDs_;
  std::unordered_set<std::string> anchors_;
  bool anchored_ = false;
  std::vector<tocEntry> prompts_;
  uint64_t findGen_ = 0;
  int64_t rebuilds_ = 0;

  tui::PatchSplits splits_;
  std::unordered_map<std::string, toolMemo> tools_;
  std::unordered_map<std::string, docMemo> docs_;
  std::unordered_map<std::string, previewMemo> previews_;
};

}  // namespace nadro::chat
