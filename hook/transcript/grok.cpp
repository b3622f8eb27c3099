// The Grok reader and the readers of single update fields.
#include "hook/transcript/grok.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "hook/transcript/hermes.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = GrokTranscriptReducerState;

// The largest time value an ECMAScript date can hold, in milliseconds either side of the epoch.
constexpr double kMaxTimeMs = 8.64e15;
// Bounds the descent through nested "content" members, whose depth the input decides. Depths 0 to
// 8 are read; anything deeper counts as having no text or image.
constexpr int kMaxBlockDepth = 8;

// A record comes in two forms, and both must be accepted; lists and scalars are not records.
bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

// Just the boolean counts: the text "true" or the number 1 does not switch a flag on.
bool IsJSONTrue(const jsonx::Value& v) {
  const bool* b = v.bool_if();
  return b && *b;
}

// Nothing is spelled two ways: an absent member is a null Value, a null written in the record is
// the null marker.
bool PresentNotNull(const jsonx::Value& v) { return !v.is_null() && !IsNullMarker(v); }

// The member's string trimmed, or "".
std::string Trimmed(const jsonx::Value& v, std::string_view key) {
  return std::string(TrimJSWhitespace(stringField(v, key)));
}

// Lower case for matching against the fixed ASCII words: the letters A to
// Z, and the Kelvin sign, which lower-cases to "k".
std::string LowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The Kelvin sign is three bytes in UTF-8: two are skipped here and the third by the loop's
    // own step. Other non-ASCII bytes are copied as they are.
    if (s.compare(i, 3, "\u212A") == 0) {
      out += 'k';
      i += 2;
      continue;
    }
    const char c = s[i];
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A list as it is; any other present value as a list of one.
std::vector<jsonx::Value> ListView(const jsonx::Value& v) {
  // The null marker is not is_null(), so it becomes a list of one; the block readers then pass
  // over it because it is not a record.
  if (const jsonx::List* l = v.list()) return *l;
  if (v.is_null()) return {};
  return {v};
}

// Finds a block's text by precedence: a display text wins over the text itself, even when it is
// empty; "text" counts only in a block of type "text"; otherwise the search goes down into
// "content". Content that is a list rather than a record ends the search with no text.
std::string grokContentText(const jsonx::Value& block, int depth) {
  if (depth > kMaxBlockDepth || !IsRecord(block)) return {};
  const jsonx::Value display = jsMember(jsMember(block, "_meta"), "displayText");
  if (const std::string* s = display.string_if()) return *s;
  const jsonx::Value text = jsMember(block, "text");
  if (text.string_if() && stringField(block, "type") == "text") return *text.string_if();
  return grokContentText(jsMember(block, "content"), depth + 1);
}

// Looks down through "content" like the text reader until a block has an image type. `index` is
// passed on unchanged, so an image nested inside a block is still addressed by the place of the
// outermost block in its list.
std::optional<TranscriptImageRef> grokImageRef(const jsonx::Value& block, int64_t line, int64_t index,
                                               int depth) {
  if (depth > kMaxBlockDepth || !IsRecord(block)) return std::nullopt;
  const jsonx::Value type = jsMember(block, "type");
  const std::string* t = type.string_if();
  if (!t || (*t != "image_url" && *t != "image"))
    return grokImageRef(jsMember(block, "content"), line, index, depth + 1);
  TranscriptImageRef ref;
  ref.Line = line;
  ref.Block = index;
  // Two spellings of the media type are accepted, "media_type" first; if both are blank the field
  // stays unset.
  std::string mt = Trimmed(block, "media_type");
  if (mt.empty()) mt = Trimmed(block, "mimeType");
  if (!mt.empty()) ref.MediaType = std::move(mt);
  ref.Width = grokPositiveNumber(jsMember(block, "width"));
  ref.Height = grokPositiveNumber(jsMember(block, "height"));
  return ref;
}

// One to-do item. An item without an id cannot be matched by a later merge, so it can only be
// carried along or dropped with the list.
struct grokTodo {
  std::optional<std::string> id;
  std::string content;
  std::string status;
};

// The to-do list as the call's input writes it.
jsonx::Value TodosValue(const std::vector<grokTodo>& todos) {
  jsonx::List list;
  list.reserve(todos.size());
  for (const grokTodo& t : todos) {
    jsonx::Table item;
    // The member is written even without an id, as a null value, so that each item has the same
    // three members.
    item.emplace("id", t.id ? jsonx::Value(*t.id) : jsonx::Value());
    item.emplace("content", t.content);
    item.emplace("status", t.status);
    list.push_back(jsonx::Value(std::move(item)));
  }
  return jsonx::Value(std::move(list));
}

// Works out the list an update leaves. With "merge" true it starts from `base`, otherwise from
// nothing. An incoming item with a known id changes just the fields it gives; any other is added.
// Example: base holds id 1, "a", pending; a merge of {id 1, status completed} and {id 2, content
// "b"} gives 1 "a" completed and 2 "b" pending.
std::vector<grokTodo> resolveGrokTodos(const std::vector<grokTodo>& base, const jsonx::Value& input) {
  std::vector<grokTodo> out;
  if (IsJSONTrue(jsMember(input, "merge"))) out = base;
  // Items by id (the first of an id), so each incoming item is one look-up.
  std::unordered_map<std::string, size_t> byID;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].id) byID.emplace(*out[i].id, i);
  const jsonx::Value todos = jsMember(input, "todos");
  const jsonx::List* list = todos.list();
  // An update without a list of to-dos leaves the starting list as it is.
  if (!list) return out;
  auto opt = [](const jsonx::Value& el, std::string_view key) -> std::optional<std::string> {
    std::string s = Trimmed(el, key);
    if (s.empty()) return std::nullopt;
    return s;
  };
  for (const jsonx::Value& el : *list) {
    if (!IsRecord(el) && !el.list()) continue;
    std::optional<std::string> id = opt(el, "id"), content = opt(el, "content"), status = opt(el, "status");
    if (id) {
      // A blank content or status counts as not given and keeps the old value. Items added by this
      // same update are found too, so a repeated id within it updates the first one.
      if (auto it = byID.find(*id); it != byID.end()) {
        grokTodo& t = out[it->second];
        if (content) t.content = std::move(*content);
        if (status) t.status = std::move(*status);
        continue;
      }
      // The index is noted before the item is added, when the size is still the place it will
      // take.
      byID.emplace(*id, out.size());
    }
    out.push_back({std::move(id), content.value_or(""), status.value_or(std::string(kToolPending))});
  }
  return out;
}

// What is gathered about one tool call over its updates. `message` is the very row in the
// timeline, so a change made through it shows there. The two inputs are kept apart because the
// canonical one takes precedence whichever arrives first.
struct grokToolAccumulator {
  std::shared_ptr<TranscriptToolCallMessage> message;
  jsonx::Table rawInput;
  jsonx::Table canonicalInput;
  jsonx::Value content;    // absent, the null marker or a value
  jsonx::Value rawOutput;  // the same
  // The list as it stood before this call's first to-do update. Later updates of the call are
  // resolved against it again, so they do not build on the call's own earlier result.
  std::vector<grokTodo> todoBase;
  bool hasTodoBase = false;

  size_t position = 0;  // its row's place in the timeline
  bool removed = false;  // cut by a rewind
  // The row's input is written when it is read (after the build, or by a
  // rewind), not on every update: merging the members, or resolving a
  // to-do list, on every update of a call would cost the square of them.
  enum class Pending { kNone, kMerged, kTodos } pending = Pending::kNone;
  bool listed = false;  // in the builder's pendingInputs
  std::set<std::pair<int64_t, int64_t>> imageKeys;  // (line, block) of its images
};

using AccPtr = std::shared_ptr<grokToolAccumulator>;
using UserRow = std::shared_ptr<TranscriptUserTextMessage>;

// The row that the next chunk of the same kind continues. `user` is set for kind "user", `agent`
// for "agent" and "thinking"; the other pointer is null. `promptIndex` is used for user rows only.
struct grokTextStream {
  std::string kind;
  UserRow user;
  std::optional<double> promptIndex;
  std::shared_ptr<TranscriptAgentTextMessage> agent;
  // The white space at the end of the text, held back until text follows.
  std::string held;
};

// Appends a chunk to a streaming row's text, which stays trimmed: its
// leading white space is dropped, its trailing white space waits in `held`.
void AppendStreamText(std::string& shown, std::string& held, std::string_view chunk) {
  // Example: with "a" shown and " " held, the chunk "b " makes the text "a b" and holds " " again.
  const std::string_view t = TrimJSWhitespace(chunk);
  if (t.empty()) {
    // White space before any text is dropped; after text it may turn out to be inner white space,
    // so it is kept.
    if (!shown.empty()) held.append(chunk);
    return;
  }
  // `t` is a view into `chunk`, so the pointer difference gives the length of the leading white
  // space, and `end` is where the trailing white space begins.
  const size_t end = static_cast<size_t>(t.data() - chunk.data()) + t.size();
  if (shown.empty()) {
    shown.append(t);
  } else {
    shown += held;
    shown.append(chunk.substr(0, end));
  }
  held.assign(chunk.substr(end));
}

// The timeline being built, kept between batches so that new records can go on from it. Its rows
// are shared with the shown Messages, but local echoes are not among them. A place is an index
// into `messages`; rows leave only from the end, by a rewind, so a place stays right while its row
// is there.
struct grokTimelineBuilder {
  std::vector<TranscriptMessagePtr> messages;
  std::string modelName;
  // Entry k is the place of prompt k's first row. `modelAtPromptStart` runs parallel to it: the
  // two grow and are cut together.
  std::vector<size_t> promptStarts;
  std::vector<std::string> modelAtPromptStart;
  std::unordered_map<std::string, AccPtr> toolsByID;
  std::unordered_map<std::string, UserRow> shellByToolID;
  std::deque<std::pair<size_t, UserRow>> pendingShells;  // with their places
  std::optional<grokTextStream> currentStream;
  std::vector<grokTodo> todos;

  // Indexes, so that closing running calls and rewinding cost what they
  // change, not the whole timeline.
  std::unordered_map<const TranscriptMessage*, std::string> shellIDByRow;
  std::vector<AccPtr> runningTools;  // may hold calls no longer running
  std::vector<UserRow> runningShells;
  std::map<size_t, AccPtr> todoRows;  // calls named TodoWrite, by place
  std::vector<AccPtr> pendingInputs;
  // The call whose latest to-do update `todos` stands for, until resolved.
  AccPtr todoOwner;
  // The fewest rows the timeline had during the records reduced since it
  // was last shown: the rows before it are shown as they are.
  size_t lowWater = 0;
};

// The only way a call's state should become running: the change lists it for CompleteRunningTools.
// A call that runs, stops and runs again may be listed twice, which does no harm because the state
// is tested again there.
void SetToolState(grokTimelineBuilder& b, const AccPtr& acc, std::string state) {
  TranscriptToolCall& tool = *acc->message->Tool;
  if (state == kToolRunning && tool.State != kToolRunning) b.runningTools.push_back(acc);
  tool.State = std::move(state);
}

// The same rule for shell rows; the state is compared before it is overwritten, so a row already
// running is not listed again.
void SetShellState(grokTimelineBuilder& b, const UserRow& row, std::string state) {
  if (state == kToolRunning && row->Shell->State != kToolRunning) b.runningShells.push_back(row);
  row->Shell->State = std::move(state);
}

// Closes the calls still running and raises their Rev. Listed calls that finished by themselves or
// were cut are passed over. The list can then be emptied, since a call that starts running again
// is listed anew.
void CompleteRunningTools(grokTimelineBuilder& b) {
  for (const AccPtr& acc : b.runningTools) {
    if (acc->removed) continue;
    TranscriptToolCall& tool = *acc->message->Tool;
    if (tool.State != kToolRunning) continue;
    tool.State = std::string(kToolCompleted);
    ++tool.Rev;
  }
  b.runningTools.clear();
}

void finalizeGrokRunningTools(grokTimelineBuilder& b) {
  CompleteRunningTools(b);
  // Every running shell row is bound or pending (rows let go of by an
  // earlier pass were completed by it; rows cut by a rewind are no longer
  // shown).
  for (const UserRow& row : b.runningShells)
    if (row->Shell->State == kToolRunning) row->Shell->State = std::string(kToolCompleted);
  b.runningShells.clear();
  // Without this, a bash-mode update arriving later would bind to a command of an earlier turn.
  b.pendingShells.clear();
}

// Must run before the prompt's first row is added, because the current size is taken as that row's
// place. The model noted already includes one named by the prompt's own record.
void PromptStarts(grokTimelineBuilder& b) {
  b.promptStarts.push_back(b.messages.size());
  b.modelAtPromptStart.push_back(b.modelName);
}

// Gives the first command that is not blank, untrimmed. Its presence is what makes a user chunk a
// shell command.
std::optional<std::string> grokBashCommand(const jsonx::Value& content) {
  for (const jsonx::Value& el : ListView(content)) {
    if (!IsRecord(el)) continue;
    const jsonx::Value cmd = jsMember(jsMember(el, "_meta"), "bash_command");
    const std::string* s = cmd.string_if();
    if (s && !TrimJSWhitespace(*s).empty()) return *s;
  }
  return std::nullopt;
}

std::string LineID(int64_t line, std::string_view what) {
  return "grok:" + std::to_string(line) + ":" + std::string(what);
}

// A chunk takes one of three ways: a shell command makes a row of its own, a chunk of the current
// prompt extends its row, and anything else starts a new prompt. Both the first and the last count
// as prompts for a rewind.
void reduceGrokUserChunk(grokTimelineBuilder& b, const jsonx::Value& update, const jsonx::Value& meta,
                         int64_t line, int64_t at) {
  const std::optional<double> promptIndex = grokIntegerValue(jsMember(meta, "promptIndex"));
  const jsonx::Value content = jsMember(update, "content");
  if (std::optional<std::string> cmd = grokBashCommand(content)) {
    // Running calls are closed, but pending shells are left, so several commands in a row can each
    // wait for their tool update.
    CompleteRunningTools(b);
    b.currentStream.reset();
    PromptStarts(b);
    auto row = std::make_shared<TranscriptUserTextMessage>();
    row->ID = LineID(line, "shell");
    row->CreatedAt = at;
    row->Text = "!" + *cmd;
    row->Shell.emplace();
    row->Shell->Command = *cmd;
    row->Shell->State = std::string(kToolRunning);
    // The state above was set directly, not through SetShellState, so the row has to be listed by
    // hand.
    b.runningShells.push_back(row);
    b.pendingShells.emplace_back(b.messages.size(), row);
    b.messages.push_back(std::move(row));
    return;
  }
  auto [text, images] = grokContentParts(content, line);
  if (text.empty() && images.empty()) return;
  grokTextStream* s = b.currentStream ? &*b.currentStream : nullptr;
  // Differing prompt indexes split a stream only when both are known. With index 2 on the stream,
  // a chunk with 3 starts a new prompt, while one without an index continues the row.
  const bool fresh = !s || s->kind != "user" || (promptIndex && s->promptIndex && *promptIndex != *s->promptIndex);
  if (!fresh) {
    AppendStreamText(s->user->Text, s->held, text);
    s->user->Images.insert(s->user->Images.end(), images.begin(), images.end());
    // A stream that began without an index takes it from the first chunk that has one, so that the
    // next prompt can be told apart.
    if (!s->promptIndex) s->promptIndex = promptIndex;
    return;
  }
  finalizeGrokRunningTools(b);
  PromptStarts(b);
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = LineID(line, "user");
  row->CreatedAt = at;
  row->Images = std::move(images);
  b.messages.push_back(row);
  b.currentStream = grokTextStream{"user", row, promptIndex, nullptr, {}};
  // The row starts empty and gets its first text the same way as later chunks, so its trailing
  // white space is held back too.
  AppendStreamText(row->Text, b.currentStream->held, text);
}

// Agent text and thoughts share this path and differ by `kind`; a change of kind starts a new row.
// Images in the content are not used here.
void reduceGrokAgentChunk(grokTimelineBuilder& b, const jsonx::Value& update, int64_t line, int64_t at,
                          bool thinking) {
  std::string text = grokContentParts(jsMember(update, "content"), line).first;
  if (text.empty()) return;
  const std::string kind = thinking ? "thinking" : "agent";
  if (b.currentStream && b.currentStream->kind == kind) {
    AppendStreamText(b.currentStream->agent->Text, b.currentStream->held, text);
    return;
  }
  // Agent text means the calls before it are over; a thought does not. A continuing chunk needs no
  // such pass, because a tool update or shell command would have ended the stream.
  if (!thinking) finalizeGrokRunningTools(b);
  auto row = std::make_shared<TranscriptAgentTextMessage>();
  row->ID = LineID(line, kind);
  row->CreatedAt = at;
  row->IsThinking = thinking;
  b.messages.push_back(row);
  b.currentStream = grokTextStream{kind, nullptr, std::nullopt, row, {}};
  AppendStreamText(row->Text, b.currentStream->held, text);
}

// Returns true when the update belongs to a shell row and is used up; the caller then makes no
// tool row. An unknown id binds to the oldest pending command, and only with "bash_mode" set. Once
// bound, the id alone is enough.
bool reduceGrokShellToolUpdate(grokTimelineBuilder& b, const jsonx::Value& update, const jsonx::Value& meta,
                               const std::string& id) {
  auto it = b.shellByToolID.find(id);
  if (it == b.shellByToolID.end()) {
    if (!IsJSONTrue(jsMember(meta, "bash_mode")) || b.pendingShells.empty()) return false;
    UserRow row = std::move(b.pendingShells.front().second);
    b.pendingShells.pop_front();
    // The pointer is noted before the row is moved into the map below. A rewind uses this reverse
    // index to find the id of a cut row.
    b.shellIDByRow[row.get()] = id;
    it = b.shellByToolID.emplace(id, std::move(row)).first;
  }
  const UserRow& row = it->second;
  if (!row->Shell) return false;
  // An absent or unknown status keeps the state the row has.
  SetShellState(b, row, grokToolState(jsMember(update, "status"), row->Shell->State));
  const jsonx::Value out = jsMember(update, "rawOutput");
  if (IsRecord(out)) {
    const jsonx::Value forPrompt = jsMember(out, "output_for_prompt");
    // Each output replaces the one before it; an update without one leaves it.
    if (const std::string* s = forPrompt.string_if()) row->Shell->Output = *s;
  }
  if (std::optional<double> code = grokIntegerValue(jsMember(out, "exit_code"))) row->Shell->ExitCode = *code;
  return true;
}

// A member of the merged input: the tool meta's input over the raw input.
const jsonx::Value* MergedMember(const grokToolAccumulator& acc, const std::string& key) {
  if (auto it = acc.canonicalInput.find(key); it != acc.canonicalInput.end()) return &it->second;
  if (auto it = acc.rawInput.find(key); it != acc.rawInput.end()) return &it->second;
  return nullptr;
}

// Must give the same precedence as MergedMember, since the way an update goes is decided by one
// and the input is written by the other.
jsonx::Table MergedInput(const grokToolAccumulator& acc) {
  jsonx::Table merged = acc.rawInput;
  for (const auto& [k, v] : acc.canonicalInput) merged.insert_or_assign(k, v);
  return merged;
}

// Merges one level deep: a member given again replaces the old value whole, and members not given
// are kept.
void MergeInto(jsonx::Table& into, const jsonx::Value& record) {
  for (jsonx::Member& m : jsonx::Entries(record)) into.insert_or_assign(std::move(m.Key), std::move(m.Value));
}

// Writes the call's input from its merged members (and its to-do list
// resolved against its base); the builder's list follows when the call is
// the one it stands for.
void FlushInput(grokTimelineBuilder& b, grokToolAccumulator& acc) {
  using Pending = grokToolAccumulator::Pending;
  if (acc.pending == Pending::kNone) return;
  auto merged = std::make_shared<jsonx::Table>(MergedInput(acc));
  if (acc.pending == Pending::kTodos) {
    std::vector<grokTodo> todos = resolveGrokTodos(acc.todoBase, jsonx::Value(merged));
    merged->insert_or_assign("todos", TodosValue(todos));
    // A call that is no longer the owner still gets its own input written, but must not overwrite
    // the builder's list.
    if (b.todoOwner.get() == &acc) {
      b.todos = std::move(todos);
      b.todoOwner.reset();
    }
  }
  acc.message->Tool->Input = jsonx::Value(std::move(merged));
  acc.pending = Pending::kNone;
}

void ResolveTodos(grokTimelineBuilder& b) {
  if (b.todoOwner) FlushInput(b, *b.todoOwner);
}

void SetPending(grokTimelineBuilder& b, const AccPtr& acc, grokToolAccumulator::Pending p) {
  // The kind is updated even for a call already listed, so the last update before the flush
  // decides how the input is written.
  acc->pending = p;
  if (acc->listed) return;
  acc->listed = true;
  b.pendingInputs.push_back(acc);
}

// Folds one update into its call, which is created by the first update with its id. The new name
// and the kind of update are settled first, then the members are merged, then the input is marked
// for writing, and state, result and images follow.
void reduceGrokToolUpdate(grokTimelineBuilder& b, const jsonx::Value& update, const jsonx::Value& meta,
                          int64_t line, int64_t at) {
  std::string id = Trimmed(update, "toolCallId");
  // An update without an id gets one from its line, and so a row of its own.
  if (id.empty()) id = LineID(line, "tool");
  if (reduceGrokShellToolUpdate(b, update, meta, id)) return;
  AccPtr& slot = b.toolsByID[id];
  if (!slot) {
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->ID = "grok:tool:" + id;
    row->CreatedAt = at;
    TranscriptToolCall& tool = row->Tool.emplace();
    tool.ToolUseID = id;
    tool.Name = grokToolName(update);
    tool.Input = jsonx::Value(jsonx::Table());
    slot = std::make_shared<grokToolAccumulator>();
    slot->message = row;
    // Taken before the row is added below, so it is the row's own place.
    slot->position = b.messages.size();
    // A call whose first update gives no known status counts as running.
    SetToolState(b, slot, grokToolState(jsMember(update, "status"), std::string(kToolRunning)));
    b.messages.push_back(std::move(row));
  }
  const AccPtr acc = slot;
  TranscriptToolCall& tool = *acc->message->Tool;
  using Pending = grokToolAccumulator::Pending;
  const jsonx::Value rawInput = jsMember(update, "rawInput");
  const grokToolMetaInfo toolMeta = grokToolMeta(update);
  // A name in the tool meta always wins. Without one, only the placeholder "tool" is worked out
  // again, as a later update may bring the variant or title; a real name is kept.
  std::string name = tool.Name;
  if (toolMeta.present && !toolMeta.name.empty())
    name = normalizeGrokToolName(toolMeta.name, toolMeta.kind);
  else if (name == "tool")
    name = grokToolName(update);
  // A member of the merged input as it will be once this update is merged:
  // the way the update goes is known before the members change.
  auto merged = [&](std::string_view key) -> jsonx::Value {
    // The order is this update's canonical input, the stored canonical, this update's raw input,
    // the stored raw. A "variant" from an earlier tool meta therefore beats one in the new raw
    // input.
    if (jsonx::Value v = jsMember(toolMeta.input, key); !v.is_null()) return v;
    if (auto it = acc->canonicalInput.find(key); it != acc->canonicalInput.end()) return it->second;
    if (jsonx::Value v = jsMember(rawInput, key); !v.is_null()) return v;
    if (auto it = acc->rawInput.find(key); it != acc->rawInput.end()) return it->second;
    return {};
  };
  const jsonx::Value variant = merged("variant");
  const jsonx::Value toolName = merged("tool_name");
  const std::string toolNameText =
      toolName.string_if() ? std::string(TrimJSWhitespace(*toolName.string_if())) : std::string();
  // A wrapper call that names the tool it carries is shown as that tool. Example: name "UseTool"
  // with tool_name "x" and tool_input {"a": 1} becomes a call "x" with input {"a": 1}. Without a
  // tool name it stays an ordinary call.
  const bool generic =
      (name == "UseTool" ||
       (variant.string_if() && LowerForMatch(TrimJSWhitespace(*variant.string_if())) == "usetool")) &&
      !toolNameText.empty();
  const bool todo = !generic && name == "TodoWrite";
  // The builder's list stands for this call's last to-do update; an update
  // that is not one fixes it before the members change.
  if (!todo && b.todoOwner == acc) ResolveTodos(b);

  if (IsRecord(rawInput)) MergeInto(acc->rawInput, rawInput);
  if (IsRecord(toolMeta.input)) MergeInto(acc->canonicalInput, toolMeta.input);
  tool.Name = std::move(name);
  // An absent member keeps the earlier value; a given one replaces it, the null marker included.
  if (jsonx::Value c = jsMember(update, "content"); !c.is_null()) acc->content = std::move(c);
  if (jsonx::Value o = jsMember(update, "rawOutput"); !o.is_null()) acc->rawOutput = std::move(o);

  if (generic) {
    tool.Name = toolNameText;
    const jsonx::Value* given = MergedMember(*acc, "tool_input");
    if (given && IsRecord(*given)) {
      tool.Input = *given;
      // Cancels a write left by an earlier update, which would otherwise put the merged members
      // over this input.
      acc->pending = Pending::kNone;
    } else {
      SetPending(b, acc, Pending::kMerged);
    }
  } else if (todo) {
    if (!acc->hasTodoBase) {
      // The previous owner's update is resolved first, so that the base copied next includes it.
      ResolveTodos(b);
      acc->todoBase = b.todos;
      acc->hasTodoBase = true;
    }
    b.todoOwner = acc;
    SetPending(b, acc, Pending::kTodos);
  } else {
    SetPending(b, acc, Pending::kMerged);
  }
  if (tool.Name == "TodoWrite")
    b.todoRows[acc->position] = acc;
  else
    b.todoRows.erase(acc->position);

  SetToolState(b, acc, grokToolState(jsMember(update, "status"), tool.State));
  // The raw output is preferred; a null one falls back to the content, while ResultMeta keeps the
  // raw output whatever it is.
  tool.Result = PresentNotNull(acc->rawOutput) ? acc->rawOutput : acc->content;
  tool.ResultMeta = acc->rawOutput;
  ++tool.Rev;
  for (TranscriptImageRef& img : grokImageRefs(jsMember(update, "content"), line))
    if (acc->imageKeys.emplace(img.Line, img.Block).second) tool.Images.push_back(std::move(img));
}

// Takes the list from the last to-do row still in the timeline, or gives an empty one. The row's
// input may still be waiting, so it is written before it is read.
std::vector<grokTodo> grokTodosFromMessages(grokTimelineBuilder& b) {
  if (b.todoRows.empty()) return {};
  grokToolAccumulator& acc = *b.todoRows.rbegin()->second;
  FlushInput(b, acc);
  const TranscriptToolCall& tool = *acc.message->Tool;
  jsonx::Table input;
  if (IsRecord(tool.Input)) MergeInto(input, tool.Input);
  // The written input already holds the whole resolved list, so merging it with a base again would
  // be wrong.
  input.insert_or_assign("merge", false);
  return resolveGrokTodos({}, jsonx::Value(std::move(input)));
}

// Removes prompt k and everything after it. Example: with prompts starting at places 0, 4 and 9,
// target 1 keeps rows 0 to 3 and prompt 0. A missing or out-of-range target ends the current
// stream and changes nothing else.
void applyGrokRewind(grokTimelineBuilder& b, std::optional<double> target) {
  b.currentStream.reset();
  if (!target) return;
  // Compared as numbers before any conversion.
  if (*target < 0 || *target >= static_cast<double>(b.promptStarts.size())) return;
  const size_t k = static_cast<size_t>(*target);
  // The list is taken from the rows that remain.
  b.todoOwner.reset();
  const size_t cut = b.promptStarts[k];
  // Rows from the cut on will be new ones, even if the timeline grows past its old length in the
  // same batch.
  b.lowWater = std::min(b.lowWater, cut);
  // A prompt begun before any model was known leaves the current name in place.
  if (!b.modelAtPromptStart[k].empty()) b.modelName = b.modelAtPromptStart[k];
  b.promptStarts.resize(k);
  b.modelAtPromptStart.resize(k);
  for (size_t i = cut; i < b.messages.size(); ++i) {
    const TranscriptMessage* row = b.messages[i].get();
    if (auto* call = dynamic_cast<const TranscriptToolCallMessage*>(row)) {
      auto it = b.toolsByID.find(call->Tool->ToolUseID);
      if (it != b.toolsByID.end() && it->second->message.get() == call) {
        // The running and pending lists may still hold this call; the mark makes them pass over
        // it. With its id erased, a later update with the same id starts a new row.
        it->second->removed = true;
        b.toolsByID.erase(it);
      }
    } else if (auto it = b.shellIDByRow.find(row); it != b.shellIDByRow.end()) {
      b.shellByToolID.erase(it->second);
      b.shellIDByRow.erase(it);
    }
  }
  // Pending shells are in timeline order: the cut ones are at the end.
  while (!b.pendingShells.empty() && b.pendingShells.back().first >= cut) b.pendingShells.pop_back();
  // The cut to-do rows must go before the list is taken again below, or it would come from a row
  // no longer shown.
  b.todoRows.erase(b.todoRows.lower_bound(cut), b.todoRows.end());
  b.messages.resize(cut);
  b.todos = grokTodosFromMessages(b);
}

// Applies one record to the timeline. Records without an update, and update kinds not named here,
// add no row, but an update's model name is taken whatever its kind.
void reduceGrokEntry(grokTimelineBuilder& b, int64_t line, const jsonx::Value& raw) {
  const jsonx::Value update = jsMember(jsMember(raw, "params"), "update");
  if (!IsRecord(update)) return;
  const jsonx::Value meta = jsMember(update, "_meta");
  if (std::string model = Trimmed(meta, "modelId"); !model.empty()) b.modelName = std::move(model);
  const int64_t at = grokRowTimestamp(raw, meta);
  const std::string kind = Trimmed(update, "sessionUpdate");
  if (kind == "tool_call" || kind == "tool_call_update") {
    // Text after a tool update starts a new row instead of continuing the one above the call.
    b.currentStream.reset();
    reduceGrokToolUpdate(b, update, meta, line, at);
  } else if (kind == "user_message_chunk") {
    // A hidden chunk leaves the current stream open, so the next visible chunk can still continue
    // it.
    if (IsJSONTrue(jsMember(meta, "hideFromScrollback"))) return;
    reduceGrokUserChunk(b, update, meta, line, at);
  } else if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
    reduceGrokAgentChunk(b, update, line, at, kind == "agent_thought_chunk");
  } else if (kind == "turn_completed") {
    b.currentStream.reset();
    finalizeGrokRunningTools(b);
    // An ended turn leaves a marker row only for these two reasons; the text is compared untrimmed
    // and in its exact case.
    const std::string stop = stringField(update, "stop_reason");
    if (stop == "cancelled" || stop == "interrupted") {
      auto row = std::make_shared<TranscriptTurnMarkerMessage>();
      row->ID = LineID(line, "aborted");
      row->CreatedAt = at;
      row->Marker = "aborted";
      b.messages.push_back(std::move(row));
    }
  } else if (kind == "rewind_marker") {
    // The second name is tried when the first holds no whole number.
    std::optional<double> target = grokIntegerValue(jsMember(update, "target_prompt_index"));
    if (!target) target = grokIntegerValue(jsMember(update, "promptIndex"));
    applyGrokRewind(b, target);
  }
}

void trimGrokTextMessages(std::vector<TranscriptMessagePtr>& rows) {
  auto trim = [](std::string& s) {
    // The trimmed view points into `s`, so it is copied to a new string before being assigned
    // back.
    const std::string_view t = TrimJSWhitespace(s);
    if (t.size() != s.size()) s = std::string(t);
  };
  for (const TranscriptMessagePtr& m : rows) {
    if (auto* u = dynamic_cast<TranscriptUserTextMessage*>(m.get())) trim(u->Text);
    if (auto* a = dynamic_cast<TranscriptAgentTextMessage*>(m.get())) trim(a->Text);
  }
}

// Makes the timeline ready to be shown after a run of records: the calls'
// inputs written, the texts of the rows from `from` on trimmed (streaming
// texts already are).
void finishGrokTimeline(grokTimelineBuilder& b, size_t from) {
  for (const AccPtr& acc : b.pendingInputs) {
    // A cut call is no longer shown, so writing its input would be wasted work.
    if (!acc->removed) FlushInput(b, *acc);
    // Cleared for cut calls as well as kept ones, so the flag agrees with the list emptied below.
    acc->listed = false;
  }
  b.pendingInputs.clear();
  // Copies the pointers, not the rows, so trimming works on the timeline's own rows. What it finds
  // to trim is mainly the text of shell rows, which keeps the command's own white space.
  std::vector<TranscriptMessagePtr> fresh(b.messages.begin() + static_cast<ptrdiff_t>(std::min(from, b.messages.size())),
                                          b.messages.end());
  trimGrokTextMessages(fresh);
}

// The state holds the timeline without its type. It must be set before this is called;
// reduceGrokEntries sees to that.
grokTimelineBuilder& Timeline(const State& s) { return *static_cast<grokTimelineBuilder*>(s.Timeline.get()); }

// Adds back the echoes that no real user row answers, after all other rows. `rows` must not
// contain echoes, or they would match themselves. Each real row answers one echo: two echoes "ok"
// and one row "ok" leave the second echo.
std::vector<TranscriptMessagePtr> preserveUnmatchedGrokLocalEchoes(std::vector<TranscriptMessagePtr> rows,
                                                                   const std::vector<TranscriptMessagePtr>& echoes) {
  if (echoes.empty()) return rows;
  std::unordered_map<std::string, int64_t> counts;
  for (const TranscriptMessagePtr& r : rows)
    if (auto* u = dynamic_cast<const TranscriptUserTextMessage*>(r.get())) ++counts[NormalizeEchoText(u->Text)];
  const int64_t cutoff = nowMillis() - 15000;
  std::vector<TranscriptMessagePtr> kept;
  for (const TranscriptMessagePtr& e : echoes) {
    // Echoes older than 15 s go whether or not they match, and before the count is touched, so
    // they do not use up a row that a newer echo needs.
    if (e->MessageCreatedAt() < cutoff) continue;
    auto it = counts.find(NormalizeEchoText(static_cast<const TranscriptUserTextMessage&>(*e).Text));
    if (it != counts.end() && it->second > 0) {
      --it->second;
      continue;
    }
    kept.push_back(e);
  }
  rows.insert(rows.end(), kept.begin(), kept.end());
  return rows;
}

}  // namespace

// Reads the tool meta in one place. `present` tells a missing record from one with blank names,
// and `input` stays null unless it is a record.
grokToolMetaInfo grokToolMeta(const jsonx::Value& update) {
  grokToolMetaInfo m;
  const jsonx::Value v = jsMember(jsMember(update, "_meta"), kGrokToolMetaKey);
  if (!IsRecord(v)) return m;
  m.present = true;
  m.name = Trimmed(v, "name");
  m.kind = Trimmed(v, "kind");
  if (jsonx::Value in = jsMember(v, "input"); IsRecord(in)) m.input = std::move(in);
  return m;
}

// Tries the sources in order: the tool meta's name, the raw input's variant, the title. "tool" is
// the placeholder that a later update may replace.
std::string grokToolName(const jsonx::Value& update) {
  const grokToolMetaInfo meta = grokToolMeta(update);
  if (meta.present && !meta.name.empty()) return normalizeGrokToolName(meta.name, meta.kind);
  const std::string kind = Trimmed(update, "kind");
  if (std::string variant = Trimmed(jsMember(update, "rawInput"), "variant"); !variant.empty())
    return normalizeGrokToolName(variant, kind);
  if (std::string title = Trimmed(update, "title"); !title.empty()) return normalizeGrokToolName(title, kind);
  return "tool";
}

// Gives the shown name by walking the rows from the top; the first match by kind or by name wins.
// Name "web_fetch" with kind "read" gives "Read", as that row comes earlier, while "bash" with
// kind "search" gives "Bash". A name without a match is returned trimmed, in its own case.
std::string normalizeGrokToolName(std::string_view name, std::string_view kind) {
  struct Row {
    std::initializer_list<std::string_view> names;
    std::string_view kind;
    std::string_view result;
  };
  static const Row rows[] = {
      {{"ask_user_question", "askuserquestion"}, "ask_user", "AskUserQuestion"},
      {{"exit_plan_mode", "exitplanmode"}, "exit_plan", "ExitPlanMode"},
      {{"run_terminal_command", "bash"}, "execute", "Bash"},
      {{"read_file", "readfile"}, "read", "Read"},
      {{"search_replace", "hashline_edit"}, "edit", "Edit"},
      {{"write_file", "write"}, "write", "Write"},
      {{"web_fetch", "webfetch"}, "", "WebFetch"},
      {{"web_search", "websearch"}, "", "WebSearch"},
      {{"image_gen", "imagegen"}, "", "ImageGen"},
      {{"image_edit", "imageedit"}, "", "ImageEdit"},
      {{"search_tool", "searchtool"}, "", "SearchTool"},
      {{"use_tool", "usetool"}, "", "UseTool"},
      {{"grep"}, "search", "Grep"},
      {{"todo_write", "todowrite"}, "", "TodoWrite"},
      {{"task"}, "task", "Task"},
  };
  const std::string_view trimmed = TrimJSWhitespace(name);
  const std::string lower = LowerForMatch(trimmed);
  for (const Row& r : rows) {
    // A row without a kind is matched by name alone; otherwise an empty kind would match it.
    if (!r.kind.empty() && kind == r.kind) return std::string(r.result);
    for (std::string_view n : r.names)
      if (lower == n) return std::string(r.result);
  }
  return std::string(trimmed);
}

// Maps the status words to three states, "pending" counting as running. Anything else gives
// `fallback`, by which callers keep the present state.
std::string grokToolState(const jsonx::Value& status, const std::string& fallback) {
  const std::string* s = status.string_if();
  if (!s) return fallback;
  const std::string t = LowerForMatch(TrimJSWhitespace(*s));
  if (t == "pending" || t == "running" || t == "in_progress") return std::string(kToolRunning);
  if (t == "completed") return std::string(kToolCompleted);
  if (t == "error" || t == "failed") return std::string(kToolError);
  return fallback;
}

// Joins the blocks' texts with line breaks and collects their images, each with its place in the
// whole list. Example: text "a", an image, text "b" give "a", a line break and "b", with the image
// at block 1.
std::pair<std::string, std::vector<TranscriptImageRef>> grokContentParts(const jsonx::Value& content,
                                                                         int64_t line) {
  std::string text;
  bool any = false;
  std::vector<TranscriptImageRef> images;
  const std::vector<jsonx::Value> blocks = ListView(content);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (std::string t = grokContentText(blocks[i], 0); !t.empty()) {
      // A block without text adds no line break, so no empty lines come from images.
      if (any) text += '\n';
      text += t;
      any = true;
    }
    if (auto img = grokImageRef(blocks[i], line, static_cast<int64_t>(i), 0)) images.push_back(std::move(*img));
  }
  return {std::move(text), std::move(images)};
}

std::vector<TranscriptImageRef> grokImageRefs(const jsonx::Value& content, int64_t line) {
  std::vector<TranscriptImageRef> out;
  const std::vector<jsonx::Value> blocks = ListView(content);
  for (size_t i = 0; i < blocks.size(); ++i)
    if (auto img = grokImageRef(blocks[i], line, static_cast<int64_t>(i), 0)) out.push_back(std::move(*img));
  return out;
}

std::optional<double> grokTimestampValue(const jsonx::Value& v) {
  auto fromNumber = [](double x) -> std::optional<double> {
    if (!std::isfinite(x)) return std::nullopt;
    // A number between 1e9 and 1e10 is taken as seconds: 1700000000 becomes 1700000000000. Other
    // values are taken as milliseconds already.
    return x > 1e9 && x < 1e10 ? x * 1000 : x;
  };
  if (const std::string* s = v.string_if()) {
    const std::string_view t = TrimJSWhitespace(*s);
    if (t.empty()) return std::nullopt;
    // Tried as a number before a date, so the text "1700000000" is read as the number would be.
    if (auto [x, ok] = jsStringToNumber(t); ok && std::isfinite(x)) return fromNumber(x);
    if (auto [ms, ok] = jsDateParse(t); ok) return static_cast<double>(ms);
    return std::nullopt;
  }
  if (auto [ok, x] = numberOf(v); ok) return fromNumber(x);
  return std::nullopt;
}

// The agent's own time comes first, then the record's; 0 stands for no usable time. Fractions are
// cut off.
int64_t grokRowTimestamp(const jsonx::Value& record, const jsonx::Value& updateMeta) {
  std::optional<double> ms = grokTimestampValue(jsMember(updateMeta, "agentTimestampMs"));
  if (!ms) ms = grokTimestampValue(jsMember(record, "timestamp"));
  // Converted only within the range of a time value; beyond it reads as 0.
  if (!ms || !(std::fabs(*ms) <= kMaxTimeMs)) return 0;
  return static_cast<int64_t>(std::trunc(*ms));
}

// A number in text does not count. The result stays a double, so that a caller can test its range
// before converting it to an index.
std::optional<double> grokIntegerValue(const jsonx::Value& v) {
  if (v.string_if()) return std::nullopt;
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
  return x;
}

// Zero, negative and non-finite sizes and numbers in text read as not given; fractions are kept.
std::optional<double> grokPositiveNumber(const jsonx::Value& v) {
  if (v.string_if()) return std::nullopt;
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x) || !(x > 0)) return std::nullopt;
  return x;
}

namespace {

// The echoes are the last rows, in the order they were made.
bool grokEchoesAtTheEnd(const State& s) {
  // Compared by identity, since equal text would not prove it is the same row. With no live echoes
  // the answer is true. A false answer sends the batch to a rebuild.
  const size_t n = s.liveEchoes.size();
  if (n > s.Messages.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.Messages[s.Messages.size() - n + i].get() != s.liveEchoes[i].row.get()) return false;
  return true;
}

void showGrokEchoes(State& s, const std::vector<TranscriptMessagePtr>& echoes) {
  if (!echoes.empty()) s.Messages = preserveUnmatchedGrokLocalEchoes(std::move(s.Messages), echoes);
  std::unordered_set<const TranscriptMessage*> shown;
  // Surviving echoes can only be among the last rows, so no more than that many are looked at.
  // Other rows caught in the range do no harm, as they equal no live echo.
  for (auto it = s.Messages.end() - static_cast<ptrdiff_t>(std::min(echoes.size(), s.Messages.size()));
       it != s.Messages.end(); ++it)
    shown.insert(it->get());
  std::erase_if(s.liveEchoes, [&](const TranscriptReducerStateBase::LiveEcho& e) {
    return !shown.count(e.row.get());
  });
  s.ModelName = Timeline(s).modelName;
  // One step for the whole batch, which matches the single true that Reduce returns.
  ++s.Generation;
}

void rebuildGrokTimeline(State& s) {
  ++s.Rebuilds;
  // Collected before Messages is replaced, or the echoes would be lost.
  const std::vector<TranscriptMessagePtr> echoes = LocalEchoRows(s.Messages);
  s.Timeline = std::make_shared<grokTimelineBuilder>();
  grokTimelineBuilder& b = Timeline(s);
  // Goes by ascending line, not by arrival, so older history given late falls into its place.
  for (const auto& [line, raw] : s.EntriesByLine) reduceGrokEntry(b, line, raw.Unpack());
  finishGrokTimeline(b, 0);
  s.Messages = b.messages;
  showGrokEchoes(s, echoes);
}

// Records after every kept one go on from the timeline as it stands: the
// rows before the fewest it had meanwhile (a rewind cuts) stay shown, the
// rest come from the timeline. While echoes wait, every user row is
// matched against them, as a rebuild does.
template <class Entry>
void appendGrokRecords(State& s, const std::vector<const Entry*>& added) {
  grokTimelineBuilder& b = Timeline(s);
  const size_t n = s.liveEchoes.size();
  // Right only when the last `n` rows are the live echoes, which the caller has checked.
  std::vector<TranscriptMessagePtr> echoes(s.Messages.end() - static_cast<ptrdiff_t>(n), s.Messages.end());
  // Set before the records are reduced, because a rewind can only lower it. Example: with 10 rows,
  // a rewind to 6 and 3 new rows, it ends at 6: rows 0 to 5 stay and rows 6 to 8 are taken from
  // the timeline.
  b.lowWater = b.messages.size();
  for (const Entry* e : added) reduceGrokEntry(b, e->Line, RecordValue(*e));
  finishGrokTimeline(b, b.lowWater);
  // Takes off the echoes along with the cut rows; those still unmatched are put back at the end.
  s.Messages.resize(b.lowWater);
  s.Messages.insert(s.Messages.end(), b.messages.begin() + static_cast<ptrdiff_t>(b.lowWater), b.messages.end());
  showGrokEchoes(s, echoes);
}

template <class Entry>
bool reduceGrokEntries(State& s, const std::vector<Entry>& entries) {
  bool appended = true;
  std::vector<const Entry*> added;
  for (const Entry& e : entries) {
    // Worked out before the line is stored, which would otherwise be compared with itself.
    const bool after = s.EntriesByLine.empty() || e.Line > s.EntriesByLine.rbegin()->first;
    auto [it, stored] = s.EntriesByLine.try_emplace(e.Line);
    // A line already kept is passed over, even if its record differs, so a repeated batch returns
    // false and leaves Generation alone.
    if (!stored) continue;
    it->second = PackedRecord(e);
    s.SeenIDs.insert("line:" + std::to_string(e.Line));
    appended = appended && after;
    // Points into the caller's batch, so it is used only within this call.
    added.push_back(&e);
  }
  if (added.empty()) return false;
  if (!s.Timeline) s.Timeline = std::make_shared<grokTimelineBuilder>();  // the first records
  if (appended && grokEchoesAtTheEnd(s))
    appendGrokRecords(s, added);
  else
    rebuildGrokTimeline(s);
  return true;
}

}  // namespace

// The mode is not needed: line numbers decide where records go.
bool ReduceGrokTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                 const TranscriptReduceMode&) {
  return reduceGrokEntries(s, entries);
}

bool ReducePackedGrokTranscriptEntries(State& s, const std::vector<PackedTranscriptEntry>& entries,
                                       const TranscriptReduceMode&) {
  return reduceGrokEntries(s, entries);
}

std::unique_ptr<TranscriptEngine> createGrokTranscriptEngine() {
  return std::make_unique<grokTranscriptEngine>();
}

}  // namespace hook::transcript
