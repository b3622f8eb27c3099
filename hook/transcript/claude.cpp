// The Claude-format reducer: the conversation tree with its abandoned
// branches and rewinds, the sinks, and the reducers of each row type.
#include "hook/transcript/claude.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "hook/transcript/tools.h"

namespace hook::transcript {

namespace {

using State = TranscriptReducerState;

struct RowPatterns {
  // Together with the suffix pattern this reduces "recap: Fixed it (disable recaps in /config)" to
  // "Fixed it". The leading mark is optional and letter case is ignored.
  std::unique_ptr<RE2> recap_prefix = CompilePattern("^\u203B?\\s*(?i:recap:)\\s*");
  std::unique_ptr<RE2> recap_suffix =
      CompilePattern("\\s*(?i:\\(disable recaps in /config\\))\\s*$");
  // The trailing class matches blanks but not line breaks, so removing a placeholder does not join
  // two lines of the prompt.
  std::unique_ptr<RE2> image_placeholder = CompilePattern("\\[(?i:image #)\\d+\\][^\\S\\n]*");
  // In "see /tmp/nadro-paste-1.png now" this takes the path and the blank after it, leaving "see
  // now". A path without the nadro-paste or nadro-clipboard name part is left alone.
  std::unique_ptr<RE2> image_path = CompilePattern(
      "(?:(?i:file://))?/\\S*/(?i:nadro-(?:paste|clipboard))-\\S+\\."
      "(?i:jpe?g|png|webp|gif|heic|heif)\\b[^\\S\\n]*");
};

// The function-local static is built once, on first use, and initialised in a thread-safe way.
// Going through the function also avoids any dependence on the order of static initialisation.
const RowPatterns& RP() {
  static const RowPatterns p;
  return p;
}

// Forces the patterns to be compiled during start-up rather than while the first row is reduced.
[[maybe_unused]] const bool kRowPatternsReady = (RP(), true);

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

// A missing member and one of another type both give an empty string, so callers test for
// emptiness and need no separate type check.
std::string StringMember(const jsonx::Value& v, std::string_view key) {
  jsonx::Value m = jsMember(v, key);
  const std::string* s = m.string_if();
  return s ? *s : std::string();
}

// Adds the identifier to SeenIDs; false when it was there already.
bool Claim(State& s, const std::string& id) { return s.SeenIDs.insert(id).second; }

// Block 2 of row "u1" gets "u1:2". RewindTranscriptTo relies on this form when it cuts an
// identifier at its first colon.
std::string Sub(const std::string& rowID, size_t k) { return rowID + ":" + std::to_string(k); }

// Where the rows of one raw row go.
struct Sink {
  // Sidechain rows go into the running sub-agent call, whatever the other fields say.
  bool sidechain = false;
  bool append = true;
  // Must be set when append is false, as Emit then pushes main-thread rows here.
  std::vector<TranscriptMessagePtr>* collected = nullptr;
  // Borrowed from the caller of the reducers. Emit files main-thread rows under it, so that
  // abandoning the raw row can find them.
  const std::string* rowID = nullptr;
};

// The pointer comparison matters when two calls share a ToolUseID: the later one replaces the
// registration, and the earlier one must not be mistaken for it.
bool IsToolCallRunningAndRegistered(const State& s, const ToolCallRowPtr& row) {
  if (!row->Tool || row->Tool->State != kToolRunning) return false;
  auto it = s.ToolCallsByID.find(row->Tool->ToolUseID);
  return it != s.ToolCallsByID.end() && it->second == row;
}

void AppendSink(State& s, TranscriptMessagePtr row) {
  if (auto* user = dynamic_cast<TranscriptUserTextMessage*>(row.get())) {
    // A genuine user row is matched against the local echoes before it is appended, so the prompt
    // shown early can give way to the recorded one.
    if (!user->IsLocalEcho) ReconcileLocalEcho(s, user->Text, user->CreatedAt);
  } else if (dynamic_cast<TranscriptAgentTextMessage*>(row.get())) {
    // Only registered calls that may still run are looked at, not every
    // call of the session.
    std::vector<TranscriptToolCallMessage*> running;
    for (const ToolCallRowPtr& call : s.maybeRunning)
      if (IsToolCallRunningAndRegistered(s, call)) running.push_back(call.get());
    // Each call is looked at once: after agent text has arrived, the calls collected so far need
    // no second look. Thinking rows have the same type and trigger this too.
    s.maybeRunning.clear();
    FinalizeRunningToolCalls(s, running);
  }
  s.Messages.push_back(std::move(row));
}

// A call on the main thread has no entry and counts as depth 0, and a call nested directly in it
// gets depth 1.
size_t NestDepth(const State& s, const ToolCallRowPtr& call) {
  auto it = s.nestDepth.find(call);
  return it == s.nestDepth.end() ? 0 : it->second;
}

// The running sub-agent call that takes sidechain rows, or nullptr.
ToolCallRowPtr SidechainTarget(const State& s) {
  // The top of the stack is the innermost sub-agent still running. An empty identifier there is
  // treated like an empty stack.
  if (s.RunningSubagentStack.empty() || s.RunningSubagentStack.back().empty()) return nullptr;
  auto it = s.ToolCallsByID.find(s.RunningSubagentStack.back());
  if (it == s.ToolCallsByID.end() || !it->second->Tool) return nullptr;
  return it->second;
}

// False when the row was dropped.
bool SidechainSink(State& s, const ToolCallRowPtr& target, const TranscriptMessagePtr& row) {
  // A call never nests in itself, and nesting stops at the depth bound.
  if (!target || target.get() == row.get()) return false;
  const size_t depth = NestDepth(s, target);
  if (depth >= kMaxSubagentDepth) return false;
  if (auto call = std::dynamic_pointer_cast<TranscriptToolCallMessage>(row))
    s.nestDepth[call] = depth + 1;
  target->Tool->Children.push_back(row);
  // The target changed although it stays the same object, so its revision has to show it.
  ++target->Tool->Rev;
  return true;
}

// `target` is the sidechain target when it was resolved before the row
// was registered; otherwise it is looked up now.
void Emit(State& s, const Sink& sink, TranscriptMessagePtr row,
          const ToolCallRowPtr* target = nullptr) {
  // Nested rows are not entered in MessageRow or rowMessages. They are owned by the target's
  // Children and disappear with that call. A dropped row leaves Generation as it was, since
  // nothing visible changed.
  if (sink.sidechain) {
    if (SidechainSink(s, target ? *target : SidechainTarget(s), row)) ++s.Generation;
    return;
  }
  // Both indexes hold raw pointers, so they are filled before the row is moved below. The entries
  // stay valid while the message lives, and abandonBranches erases them before it removes the
  // message.
  s.MessageRow[row.get()] = *sink.rowID;
  s.rowMessages[*sink.rowID].push_back(row.get());
  if (sink.append)
    AppendSink(s, std::move(row));
  else
    sink.collected->push_back(std::move(row));
  ++s.Generation;
}

std::shared_ptr<TranscriptUserTextMessage> UserText(const std::string& id, int64_t time,
                                                    std::string text) {
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = id;
  row->CreatedAt = time;
  row->Text = std::move(text);
  return row;
}

void RemoveFirstOccurrence(std::vector<std::string>& v, const std::string& id) {
  auto it = std::find(v.begin(), v.end(), id);
  if (it != v.end()) v.erase(it);
}

void Footer(State& s, const Sink& sink, const std::string& rowID, int64_t time,
            std::string footer, double duration, std::string text) {
  auto row = std::make_shared<TranscriptTurnFooterMessage>();
  row->ID = rowID;
  row->CreatedAt = time;
  row->Footer = std::move(footer);
  row->DurationMs = duration;
  row->Text = std::move(text);
  Emit(s, sink, row);
}

void reduceSystemRow(State& s, const jsonx::Value& raw, const std::string& rowID, int64_t time,
                     const Sink& sink) {
  const std::string subtype = StringMember(raw, "subtype");
  if (subtype == "turn_duration") {
    auto [ok, d] = numberOf(jsMember(raw, "durationMs"));
    // Claiming comes last in the condition, so a row without a usable duration does not use up its
    // identifier. The same order is kept in the recap case.
    if (!ok || !std::isfinite(d) || d <= 0 || !Claim(s, rowID)) return;
    Footer(s, sink, rowID, time, "duration", d, "");
  } else if (subtype == "compact_boundary") {
    if (!Claim(s, rowID)) return;
    Footer(s, sink, rowID, time, "compacted", 0, "");
  } else if (subtype == "away_summary") {
    std::string text = StringMember(raw, "content");
    text = replaceFirst(*RP().recap_prefix, text, "");
    text = replaceFirst(*RP().recap_suffix, text, "");
    std::string_view trimmed = TrimJSWhitespace(text);
    if (trimmed.empty() || !Claim(s, rowID)) return;
    Footer(s, sink, rowID, time, "recap", 0, std::string(trimmed));
  }
}

void emitTaskNotifications(State& s, const std::vector<TaskNotification>& notes,
                           const std::string& rowID, int64_t time, const Sink& sink) {
  // The first note carries the row's own identifier and further ones get sub-identifiers, so three
  // notes in "u1" become "u1", "u1:1" and "u1:2".
  if (!Claim(s, rowID)) return;
  s.PendingBash = nullptr;
  for (size_t i = 0; i < notes.size(); ++i) {
    const std::string id = i == 0 ? rowID : Sub(rowID, i);
    if (i > 0 && !Claim(s, id)) continue;
    auto row = std::make_shared<TranscriptTaskNotificationMessage>();
    row->ID = id;
    row->CreatedAt = time;
    row->Status = notes[i].Status;
    row->Summary = notes[i].Summary;
    row->Result = notes[i].Result;
    row->Teammate = notes[i].Teammate;
    Emit(s, sink, row);
  }
}

// The call is not entered in ToolCallsByID, so neither a tool result nor agent text reaches it. It
// is completed through PendingBash, or by the pass over older rows in ReduceTranscriptEntries.
ToolCallRowPtr BashCall(const std::string& id, int64_t time, const std::string& command) {
  auto row = std::make_shared<TranscriptToolCallMessage>();
  row->ID = id;
  row->CreatedAt = time;
  TranscriptToolCall tool;
  tool.ToolUseID = id;
  tool.Name = "Bash";
  tool.Input = jsonx::Value(jsonx::Table{{"command", jsonx::Value(command)}});
  tool.State = std::string(kToolRunning);
  row->Tool = std::move(tool);
  return row;
}

// A shell command arrives as two raw rows. The input row "u1" yields the user text "!ls" and a
// running call "u1:bash", and the output row that follows fills in that call instead of adding a
// row of its own.
void reduceBashRow(State& s, const BashUserContent& shell, const std::string& rowID,
                   int64_t time, const Sink& sink) {
  if (!Claim(s, rowID)) return;
  const std::string bash_id = rowID + ":bash";
  if (shell.Kind == "input") {
    Emit(s, sink, UserText(rowID, time, "!" + shell.Command));
    // The call's identifier is checked like every other: a hostile row
    // identifier ending in ":bash" must not repeat it.
    if (!Claim(s, bash_id)) return;
    ToolCallRowPtr call = BashCall(bash_id, time, shell.Command);
    s.PendingBash = call;
    Emit(s, sink, call);
    return;
  }
  const std::string output = joinBashOutput(shell.Stdout, shell.Stderr);
  if (s.PendingBash) {
    ToolCallRowPtr call = std::move(s.PendingBash);
    s.PendingBash = nullptr;
    call->Tool->Result = jsonx::Value(output);
    call->Tool->State = std::string(kToolCompleted);
    ++call->Tool->Rev;
    // No row is emitted on this path, so the change has to be counted here for the caller to
    // notice it.
    ++s.Generation;
    return;
  }
  // Output without a waiting input still appears, as a completed call with an empty command. If
  // there is no output either, nothing is shown.
  if (output.empty() || !Claim(s, bash_id)) return;
  ToolCallRowPtr call = BashCall(bash_id, time, "");
  call->Tool->State = std::string(kToolCompleted);
  call->Tool->Result = jsonx::Value(output);
  Emit(s, sink, call);
}

// The reference holds no image data. It records the transcript line and the block index, from
// which the image can be found again, and a size only where the source states one.
TranscriptImageRef claudeImageRef(const jsonx::Value& block, int64_t line, size_t k) {
  TranscriptImageRef ref;
  ref.Line = line;
  ref.Block = static_cast<int64_t>(k);
  const jsonx::Value source = jsMember(block, "source");
  const jsonx::Value media_type = jsMember(source, "media_type");
  if (const std::string* mt = media_type.string_if()) ref.MediaType = *mt;
  if (auto [ok, w] = numberOf(jsMember(source, "width")); ok) ref.Width = w;
  if (auto [ok, h] = numberOf(jsMember(source, "height")); ok) ref.Height = h;
  return ref;
}

// Returns at most one reference, for the first image in the result. Its index k is that of the
// tool_result block in the row, not the position of the image inside the result.
std::vector<TranscriptImageRef> claudeToolResultImageRefs(const jsonx::Value& content,
                                                          int64_t line, size_t k) {
  if (const jsonx::List* list = content.list())
    for (const jsonx::Value& item : *list)
      if (IsRecord(item) && StringMember(item, "type") == "image")
        return {claudeImageRef(item, line, k)};
  return {};
}

void applyToolResult(State& s, const jsonx::Value& block, const jsonx::Value& raw,
                     int64_t line, size_t k) {
  const std::string id = StringMember(block, "tool_use_id");
  if (id.empty()) return;
  // Just a boolean true marks an error; a missing member or the string "true" counts as success.
  const jsonx::Value err = jsMember(block, "is_error");
  const bool is_error = err.bool_if() && *err.bool_if();
  const jsonx::Value content = jsMember(block, "content");
  std::vector<TranscriptImageRef> images = claudeToolResultImageRefs(content, line, k);
  auto it = s.ToolCallsByID.find(id);
  if (it != s.ToolCallsByID.end() && it->second->Tool) {
    const ToolCallRowPtr row = it->second;
    TranscriptToolCall& tool = *row->Tool;
    // Set whatever the state was before, so a real result also replaces the outcome of a call that
    // had been closed without one.
    tool.State = std::string(is_error ? kToolError : kToolCompleted);
    tool.Result = content;
    tool.ResultMeta = jsMember(raw, "toolUseResult");
    tool.Images = std::move(images);
    ++tool.Rev;
    RecordClaudeTaskMutator(s.TaskCatalog, *row);
    // The sub-agent has finished, so later sidechain rows go to the next call out on the stack.
    // For other tools the identifier is not on the stack and nothing happens.
    RemoveFirstOccurrence(s.RunningSubagentStack, id);
    ++s.Generation;
    return;
  }
  // The result came before its call, as happens when newer entries are read first and older ones
  // are put in front later. It waits here until reduceAssistantRow registers the call; a second
  // result for the same identifier overwrites it.
  s.PendingResults[id] =
      pendingToolResult{content, jsMember(raw, "toolUseResult"), is_error, std::move(images)};
}

void reduceUserRow(State& s, const jsonx::Value& raw, int64_t line, const std::string& rowID,
                   int64_t time, const Sink& sink) {
  // Checked before the content, so a row that marks an interruption yields the marker and none of
  // its text.
  if (!StringMember(raw, "interruptedMessageId").empty()) {
    if (!Claim(s, rowID)) return;
    s.PendingBash = nullptr;
    auto row = std::make_shared<TranscriptTurnMarkerMessage>();
    row->ID = rowID;
    row->CreatedAt = time;
    row->Marker = "aborted";
    Emit(s, sink, row);
    return;
  }
  const jsonx::Value content = jsMember(jsMember(raw, "message"), "content");
  if (const std::string* text = content.string_if()) {
    if (std::optional<BashUserContent> bash = ParseBashUserContent(*text)) {
      reduceBashRow(s, *bash, rowID, time, sink);
      return;
    }
    std::vector<TaskNotification> notes = ParseTaskNotifications(*text);
    if (!notes.empty()) {
      emitTaskNotifications(s, notes, rowID, time, sink);
      return;
    }
    // Noise is turned away before the claim and leaves PendingBash waiting, so such a row may
    // stand between a shell input and its output. Any other plain prompt ends that wait, even one
    // that turns out to be empty.
    if (IsNoiseUserText(*text) || !Claim(s, rowID)) return;
    s.PendingBash = nullptr;
    std::string prompt(TrimJSWhitespace(UnwrapPastedContent(*text)));
    if (!prompt.empty()) Emit(s, sink, UserText(rowID, time, std::move(prompt)));
    return;
  }
  const jsonx::List* blocks = content.list();
  if (!blocks) return;
  // The images are gathered in a pass of their own, because the text they belong to may stand
  // before them in the list.
  std::vector<TranscriptImageRef> images;
  for (size_t k = 0; k < blocks->size(); ++k) {
    const jsonx::Value& b = (*blocks)[k];
    if (IsRecord(b) && StringMember(b, "type") == "image")
      images.push_back(claudeImageRef(b, line, k));
  }
  bool images_taken = false;
  for (size_t k = 0; k < blocks->size(); ++k) {
    const jsonx::Value& b = (*blocks)[k];
    if (!IsRecord(b)) continue;
    const std::string type = StringMember(b, "type");
    if (type == "tool_result") {
      // The claim keeps a repeated row from applying its result twice.
      if (Claim(s, Sub(rowID, k))) applyToolResult(s, b, raw, line, k);
    } else if (type == "text") {
      const std::string text = StringMember(b, "text");
      if (TrimJSWhitespace(text).empty() || IsNoiseUserText(text)) continue;
      const bool fresh = Claim(s, Sub(rowID, k));
      const bool takes = !images.empty() && !images_taken;
      // Noted even when the block was claimed earlier. If "u1" is read again, its first text is no
      // longer fresh but still counts as the taker; otherwise the images would turn up a second
      // time in a later text or in "u1:images".
      if (takes) images_taken = true;
      if (!fresh) continue;
      if (takes) {
        // Emitted even if nothing is left of the text once the placeholders are gone, since the
        // images still have to be shown.
        auto row = UserText(Sub(rowID, k), time,
                            stripClaudeImageScaffolding(UnwrapPastedContent(text)));
        row->Images = images;
        Emit(s, sink, row);
      } else {
        Emit(s, sink,
             UserText(Sub(rowID, k), time, std::string(TrimJSWhitespace(UnwrapPastedContent(text)))));
      }
    }
  }
  // Reached by a message made of images without usable text, which gets a row with empty text.
  if (!images.empty() && !images_taken && Claim(s, rowID + ":images")) {
    auto row = UserText(rowID + ":images", time, "");
    row->Images = std::move(images);
    Emit(s, sink, row);
  }
}

void reduceAttachmentRow(State& s, const jsonx::Value& raw, int64_t line,
                         const std::string& rowID, int64_t time, const Sink& sink) {
  const jsonx::Value att = jsMember(raw, "attachment");
  if (!IsRecord(att) || StringMember(att, "type") != "queued_command") return;
  const jsonx::Value prompt = jsMember(att, "prompt");
  if (prompt.list()) {
    // The dereference relies on reduceEntry, which lets only tables through. A list prompt is
    // reshaped into a user row under the same rowID, so its blocks get the same identifiers as
    // those of an ordinary message.
    jsonx::Table copy = *raw.table();
    copy.insert_or_assign("type", jsonx::Value("user"));
    copy.insert_or_assign(
        "message", jsonx::Value(jsonx::Table{{"role", jsonx::Value("user")}, {"content", prompt}}));
    reduceUserRow(s, jsonx::Value(std::move(copy)), line, rowID, time, sink);
    return;
  }
  const std::string* ps = prompt.string_if();
  std::string_view text = ps ? TrimJSWhitespace(*ps) : std::string_view();
  if (text.empty() || IsNoiseUserText(text)) return;
  std::vector<TaskNotification> notes = ParseTaskNotifications(text);
  if (!notes.empty()) {
    emitTaskNotifications(s, notes, rowID, time, sink);
    return;
  }
  if (!Claim(s, rowID)) return;
  std::string unwrapped(TrimJSWhitespace(UnwrapPastedContent(text)));
  if (!unwrapped.empty()) Emit(s, sink, UserText(rowID, time, std::move(unwrapped)));
}

void reduceAssistantRow(State& s, const jsonx::Value& raw, int64_t line,
                        const std::string& rowID, int64_t time, const Sink& sink) {
  const jsonx::Value content = jsMember(jsMember(raw, "message"), "content");
  const jsonx::List* blocks = content.list();
  if (!blocks) return;
  for (size_t k = 0; k < blocks->size(); ++k) {
    const jsonx::Value& b = (*blocks)[k];
    if (!IsRecord(b)) continue;
    const std::string type = StringMember(b, "type");
    // Derived from the block's position, counting skipped blocks too, so reading the same row
    // again gives the same identifiers and the claims hold.
    const std::string id = Sub(rowID, k);
    if (type == "text" || type == "thinking") {
      const bool thinking = type == "thinking";
      std::string text = StringMember(b, thinking ? "thinking" : "text");
      if (TrimJSWhitespace(text).empty() || !Claim(s, id)) continue;
      auto row = std::make_shared<TranscriptAgentTextMessage>();
      row->ID = id;
      row->CreatedAt = time;
      row->Text = std::move(text);
      row->IsThinking = thinking;
      Emit(s, sink, row);
    } else if (type == "tool_use") {
      if (!Claim(s, id)) continue;
      // A sub-agent's own call goes into the call that runs the sub-agent:
      // the target is taken before this call is registered and pushed, so
      // that it never lands inside itself.
      const ToolCallRowPtr target = sink.sidechain ? SidechainTarget(s) : nullptr;
      const jsonx::Value idv = jsMember(b, "id");
      const jsonx::Value namev = jsMember(b, "name");
      TranscriptToolCall tool;
      // Without an identifier of its own the call is registered under its row identifier, which
      // keeps it distinct in ToolCallsByID.
      tool.ToolUseID = idv.string_if() ? *idv.string_if() : id;
      tool.Name = namev.string_if() ? *namev.string_if() : "Tool";
      tool.Input = jsMember(b, "input");
      tool.State = std::string(kToolRunning);
      auto row = std::make_shared<TranscriptToolCallMessage>();
      row->ID = id;
      row->CreatedAt = time;
      row->TranscriptLine = line;
      row->Tool = std::move(tool);
      const std::string use_id = row->Tool->ToolUseID;
      s.ToolCallsByID[use_id] = row;
      s.maybeRunning.push_back(row);
      // A result that was already waiting completes the call at once. Such a call does not go on
      // the sub-agent stack, so an old finished Task takes no sidechain rows.
      if (auto p = s.PendingResults.find(use_id); p != s.PendingResults.end()) {
        pendingToolResult pending = std::move(p->second);
        s.PendingResults.erase(p);
        row->Tool->State = std::string(pending.isError ? kToolError : kToolCompleted);
        row->Tool->Result = std::move(pending.result);
        row->Tool->ResultMeta = std::move(pending.resultMeta);
        if (!pending.images.empty()) row->Tool->Images = std::move(pending.images);
        ++row->Tool->Rev;
      } else if ((row->Tool->Name == "Task" || row->Tool->Name == "Agent") &&
                 s.RunningSubagentStack.size() < kMaxSubagentDepth) {
        // From here until its result arrives, this call receives the sidechain rows. At the depth
        // bound a further sub-agent is still shown but is not made a target.
        s.RunningSubagentStack.push_back(use_id);
      }
      RecordClaudeTaskMutator(s.TaskCatalog, *row);
      // The address is passed even when the target is null. Emit then drops a sidechain row
      // instead of looking the target up again, which could now find this very call.
      Emit(s, sink, row, &target);
    }
  }
}

void recordRow(State& s, const std::string& rowID, const std::string& parent, int64_t seq,
               bool toolResultOnly) {
  s.Rows[rowID] = transcriptRowNode{parent, seq, toolResultOnly};
  // A row is abandoned on arrival if it was rewound before it was read, or if its parent is
  // abandoned already.
  if ((s.RewoundRows.count(rowID) || (!parent.empty() && s.AbandonedRows.count(parent))) &&
      !s.AbandonedRows.count(rowID)) {
    // Queued as a root as well as marked, because its children may have been read before it. The
    // next prune then walks down to them.
    s.abandonRoots.push_back(rowID);
    s.AbandonedRows.insert(rowID);
  }
  // Rows without a parent are not compared with each other, so several conversation roots can
  // stand side by side.
  if (parent.empty()) return;
  transcriptRowChildren& ch = s.RowChildren[parent];
  ch.ids.push_back(rowID);
  // Rows holding nothing but tool results do not raise latest. Results of parallel calls may
  // branch off in the tree, and they must not push out a sibling.
  if (!toolResultOnly && seq > ch.latest) ch.latest = seq;
  // The pair is the sequence number and the position in ids. With std::greater the heap keeps the
  // oldest child in front, where pruneAbandonedBranches takes it.
  ch.live.emplace_back(seq, ch.ids.size() - 1);
  std::push_heap(ch.live.begin(), ch.live.end(), std::greater<>());
  if (ch.ids.size() >= 2) s.forkCandidates.push_back(parent);
}

// Marks the given rows and all their descendants as abandoned, then takes their messages out of
// the state. The walk uses its own stack instead of recursion, so a long conversation cannot
// exhaust the call stack.
void abandonBranches(State& s, const std::vector<std::string>& roots) {
  if (roots.empty()) return;
  const std::unordered_set<std::string> root_set(roots.begin(), roots.end());
  std::unordered_set<std::string> expanded;
  std::vector<std::string> stack = roots;
  std::unordered_set<const TranscriptMessage*> drop;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // Parent links come from the input and might form a cycle; expanding each identifier once
    // makes the walk end regardless.
    if (!expanded.insert(id).second) continue;
    const bool fresh = s.AbandonedRows.insert(id).second;
    if (auto it = s.rowMessages.find(id); it != s.rowMessages.end()) {
      for (const TranscriptMessage* m : it->second) drop.insert(m);
      s.rowMessages.erase(it);
    }
    // A row abandoned before has had its branch abandoned with it; only the
    // roots of this walk and rows new to it are expanded.
    if (!fresh && !root_set.count(id)) continue;
    if (auto it = s.RowChildren.find(id); it != s.RowChildren.end())
      for (const std::string& child : it->second.ids) stack.push_back(child);
  }
  // The rows stay marked even though none of them had a message, and Generation is left alone
  // because the visible list is the same.
  if (drop.empty()) return;
  bool clear_bash = false;
  for (const TranscriptMessage* m : drop) {
    // The set holds borrowed pointers, so everything that reads them or uses them as keys has to
    // happen before RemoveMessages lets go of the rows.
    s.MessageRow.erase(m);
    auto* call = dynamic_cast<const TranscriptToolCallMessage*>(m);
    if (!call) continue;
    if (call == s.PendingBash.get()) clear_bash = true;
    if (!call->Tool) continue;
    const std::string& use_id = call->Tool->ToolUseID;
    // Another call may have taken over the same identifier since. Its registration is kept unless
    // it belongs to the dropped call.
    if (auto it = s.ToolCallsByID.find(use_id); it != s.ToolCallsByID.end() &&
                                               it->second.get() == call)
      s.ToolCallsByID.erase(it);
    s.PendingResults.erase(use_id);
    RemoveFirstOccurrence(s.RunningSubagentStack, use_id);
  }
  if (clear_bash) s.PendingBash = nullptr;
  RemoveMessages(s, drop);
  ++s.Generation;
}

void pruneAbandonedBranches(State& s) {
  std::vector<std::string> candidates = std::move(s.forkCandidates);
  std::vector<std::string> roots = std::move(s.abandonRoots);
  // A moved-from vector has an unspecified content, so both lists are emptied explicitly.
  s.forkCandidates.clear();
  s.abandonRoots.clear();
  for (const std::string& parent : candidates) {
    auto it = s.RowChildren.find(parent);
    if (it == s.RowChildren.end()) continue;
    transcriptRowChildren& ch = it->second;
    // Siblings older than the newest real child lose. With children at 3 and 7 and latest 7, the
    // child at 3 becomes a root and the one at 7 stays. If the row at 7 holds only tool results,
    // latest remains 3 and both live on.
    while (!ch.live.empty() && ch.live.front().first < ch.latest) {
      std::pop_heap(ch.live.begin(), ch.live.end(), std::greater<>());
      // pop_heap has moved the oldest entry to the back. The reference points into ids, so
      // removing the entry from live does not disturb it.
      const std::string& child = ch.ids[ch.live.back().second];
      ch.live.pop_back();
      if (!s.AbandonedRows.count(child)) roots.push_back(child);
    }
  }
  abandonBranches(s, roots);
}

void reduceEntry(State& s, int64_t line, const jsonx::Value& raw, int64_t seq, bool append,
                 std::vector<TranscriptMessagePtr>* collected) {
  if (!raw.table()) return;
  const std::string type = StringMember(raw, "type");
  if (type != "user" && type != "assistant" && type != "attachment" && type != "system") return;
  const std::string rowID = StringMember(raw, "uuid");
  if (rowID.empty()) return;
  // In a state that belongs to a sub-agent's own thread the flag is ignored, and its rows are
  // treated as the main conversation.
  const bool sidechain = jsTruthy(jsMember(raw, "isSidechain")) && !s.SubagentThread;
  // Older rows put in front later do not report a model, so they cannot override the one seen most
  // recently. The set keeps a repeated row from reporting twice.
  if (append && !sidechain && s.ModelRowsSeen.insert(rowID).second) {
    const jsonx::Value message = jsMember(raw, "message");
    RecordModelName(s, IsRecord(message) ? jsMember(message, "model") : jsonx::Value());
  }
  const std::string parent = StringMember(raw, "parentUuid");
  // A repeated row keeps its first place in the tree and its first sequence number. Sidechain rows
  // stay out of the tree.
  if (!sidechain && !s.Rows.count(rowID)) {
    recordRow(s, rowID, parent, seq, isToolResultOnlyRow(raw));
    // When older rows are put in front, their messages are still in the collected list and not in
    // s.Messages, so pruning has to wait until ReduceTranscriptEntries has joined the two.
    if (append) pruneAbandonedBranches(s);
  }
  if (!sidechain && s.AbandonedRows.count(rowID)) return;
  // Tested after the row was recorded: hidden rows show nothing, but they can be parents, and the
  // links through them are needed to find abandoned branches.
  if (jsTruthy(jsMember(raw, "isMeta")) || jsTruthy(jsMember(raw, "isCompactSummary"))) return;
  Sink sink{sidechain, append, collected, &rowID};
  const int64_t time = ParseTimestamp(jsMember(raw, "timestamp"));
  if (type == "user")
    reduceUserRow(s, raw, line, rowID, time, sink);
  else if (type == "system")
    reduceSystemRow(s, raw, rowID, time, sink);
  else if (type == "attachment")
    reduceAttachmentRow(s, raw, line, rowID, time, sink);
  else
    reduceAssistantRow(s, raw, line, rowID, time, sink);
}

}  // namespace

// An empty list does not qualify, nor does a list with a single block of another kind. The answer
// decides in recordRow whether a row can make its siblings count as abandoned.
bool isToolResultOnlyRow(const jsonx::Value& raw) {
  if (StringMember(raw, "type") != "user") return false;
  const jsonx::Value content = jsMember(jsMember(raw, "message"), "content");
  const jsonx::List* list = content.list();
  if (!list || list->empty()) return false;
  for (const jsonx::Value& item : *list)
    if (!IsRecord(item) || StringMember(item, "type") != "tool_result") return false;
  return true;
}

std::string stripClaudeImageScaffolding(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, *RP().image_placeholder, "");
  RE2::GlobalReplace(&s, *RP().image_path, "");
  return std::string(TrimJSWhitespace(s));
}

// The line break is added only between two non-empty parts, so a command that wrote to one stream
// gets its output back unchanged.
std::string joinBashOutput(std::string_view out, std::string_view err) {
  if (out.empty()) return std::string(err);
  if (err.empty()) return std::string(out);
  return std::string(out) + "\n" + std::string(err);
}

bool ReduceTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                             const TranscriptReduceMode& mode) {
  const int64_t before = s.Generation;
  if (mode == kReduceAppend) {
    for (const TranscriptEntry& e : entries) {
      ++s.rowSeqHigh;
      reduceEntry(s, e.Line, e.Raw, s.rowSeqHigh, true, nullptr);
    }
  } else {
    // Older entries are numbered below everything read so far, in their own order. With rowSeqLow
    // at 0, three entries get -3, -2 and -1, and a further page of two gets -5 and -4. Comparing
    // numbers thus still tells which sibling is newer.
    s.rowSeqLow -= static_cast<int64_t>(entries.size());
    std::vector<TranscriptMessagePtr> collected;
    for (size_t j = 0; j < entries.size(); ++j)
      reduceEntry(s, entries[j].Line, entries[j].Raw, s.rowSeqLow + static_cast<int64_t>(j),
                  false, &collected);
    // A shell input at the end of an older page must not catch output that is appended later.
    s.PendingBash = nullptr;
    if (!collected.empty()) {
      for (const TranscriptMessagePtr& row : collected) {
        auto* call = dynamic_cast<TranscriptToolCallMessage*>(row.get());
        if (!call || !call->Tool || call->Tool->State != kToolRunning) continue;
        // No result for these calls was waiting from the newer rows, so they are closed here
        // instead of being shown as running in the middle of the history.
        call->Tool->State = std::string(kToolCompleted);
        ++call->Tool->Rev;
        ++s.Generation;
      }
      // The older rows go first and the existing ones are moved in behind them.
      collected.insert(collected.end(), std::make_move_iterator(s.Messages.begin()),
                       std::make_move_iterator(s.Messages.end()));
      s.Messages = std::move(collected);
      ++s.Generation;
    }
  }
  pruneAbandonedBranches(s);
  // The result tells whether anything visible changed, which is why each path that alters a row
  // has to raise Generation.
  return s.Generation != before;
}

void RewindTranscriptRow(State& s, const std::string& rowID) {
  if (rowID.empty()) return;
  // Remembered even if the row is still unknown. recordRow looks here when the row arrives, so a
  // rewind may come before its row.
  s.RewoundRows.insert(rowID);
  if (s.Rows.count(rowID)) abandonBranches(s, {rowID});
}

std::string RewindTranscriptTo(State& s, std::string_view messageID) {
  std::string rowID;
  for (const TranscriptMessagePtr& m : s.Messages) {
    if (m->MessageID() != messageID) continue;
    if (auto it = s.MessageRow.find(m.get()); it != s.MessageRow.end()) rowID = it->second;
    break;
  }
  // Without a recorded owner the row is taken from the identifier itself, "u1:2" giving "u1". An
  // identifier without a colon is used whole, as find then returns npos.
  if (rowID.empty()) rowID = std::string(messageID.substr(0, messageID.find(':')));
  RewindTranscriptRow(s, rowID);
  return rowID;
}

// Shows the prompt before the transcript contains it; AppendSink reconciles the echo once the
// recorded user row arrives.
void claudeTranscriptEngine::AppendLocalEcho(std::string_view text) {
  AppendLocalEchoMessage(state_, text);
}

bool claudeTranscriptEngine::Reduce(const std::vector<TranscriptEntry>& entries,
                                    const TranscriptReduceMode& mode) {
  return ReduceTranscriptEntries(state_, entries, mode);
}

std::string claudeTranscriptEngine::RewindTo(std::string_view messageID) {
  return RewindTranscriptTo(state_, messageID);
}

void claudeTranscriptEngine::RewindRow(const std::string& rowID) {
  RewindTranscriptRow(state_, rowID);
}

std::unique_ptr<claudeTranscriptEngine> createClaudeTranscriptEngine() {
  return std::make_unique<claudeTranscriptEngine>();
}

}  // namespace hook::transcript
