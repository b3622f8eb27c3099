// The Cursor reader.
#include "hook/transcript/cursor.h"

#include <re2/re2.h>

#include <cmath>
#include <optional>

#include "base/utf/utf.h"
#include "hook/transcript/hermes.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = CursorTranscriptReducerState;

// The limit of an ECMAScript time value: 100,000,000 days of 86,400,000 ms on either side of the
// epoch.
constexpr double kMaxTimeMs = 8.64e15;

// The blanks of the slash-command and placeholder patterns: ECMAScript
// white space, line feeds included or not.
#define CURSOR_BLANKS_NO_LF \
  "\\t\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

// Holds the compiled patterns by pointer because an RE2 object can't be copied or moved.
struct CursorPatterns {
  // A slash and a first word without a second slash: "/review now" and "/review" match, while a
  // path such as "/usr/bin" doesn't, since "/usr" is followed by neither a blank nor the end.
  std::unique_ptr<RE2> slashCommand = CompilePattern("^/[^\\n" CURSOR_BLANKS_NO_LF "/]+(?:[\\n" CURSOR_BLANKS_NO_LF "]|$)");
  std::unique_ptr<RE2> failedResult = CompilePattern("^Exit code: [1-9]");
  // Takes the blanks after the placeholder along but leaves line feeds, so "[Image #2]  look"
  // becomes "look" and a placeholder on a line of its own leaves that line's break behind.
  std::unique_ptr<RE2> imagePlaceholder =
      CompilePattern("\\[[iI][mM][aA][gG][eE] #\\d+\\][" CURSOR_BLANKS_NO_LF "]*");
  // The lazy group ends at the first closing tag; a greedy one would run on to the last when a
  // text holds several queries.
  std::unique_ptr<RE2> userQuery = CompilePattern("<user_query>([\\s\\S]*?)</user_query>");
};

#undef CURSOR_BLANKS_NO_LF

// A function-local static is built at the first call, so code that runs during static
// initialization can use the patterns whatever the order of the units.
const CursorPatterns& CP() {
  static const CursorPatterns p;
  return p;
}

// Calls CP() during static initialization, so the patterns are compiled ahead of the first record
// rather than while one is being read.
[[maybe_unused]] const bool kCursorPatternsReady = (CP(), true);

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

bool IsJSONTrue(const jsonx::Value& v) {
  const bool* b = v.bool_if();
  return b && *b;
}

// Null comes in two forms, a null value and the explicit null marker; both count as missing here.
bool PresentNotNull(const jsonx::Value& v) { return !v.is_null() && !IsNullMarker(v); }

// The first of the keys whose value is a non-empty string.
std::string FirstString(const jsonx::Value& v, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (std::string s = stringField(v, k); !s.empty()) return s;
  return {};
}

// The first of the keys whose value is present and not null; absent when
// none is.
jsonx::Value FirstValue(const jsonx::Value& v, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (jsonx::Value m = jsMember(v, k); PresentNotNull(m)) return m;
  return {};
}

std::string RequestID(const jsonx::Value& record) {
  return stringField(jsMember(jsMember(record, "providerOptions"), "cursor"), "requestId");
}

// The key under which rewritten records are merged into one row. A user record is known by its
// request ID, other roles by their own ID if it is longer than 7 UTF-16 units: "msg_0001" under
// "assistant" gives "assistant:msg_0001", while "msg_001" gives none. A record without a key is
// never merged with another.
std::optional<std::string> cursorRowIdentity(const jsonx::Value& record) {
  if (!IsRecord(record)) return std::nullopt;
  const std::string role = stringField(record, "role");
  if (role == "user") {
    const std::string request = RequestID(record);
    if (request.empty()) return std::nullopt;
    return "user:" + request;
  }
  const jsonx::Value id = jsMember(record, "id");
  const std::string* s = id.string_if();
  if (!s || base::utf::UTF16Len(*s) <= 7) return std::nullopt;
  return role + ":" + *s;
}

// Milliseconds since the epoch, from a date string or a number; 0 stands for a time that is
// missing or can't be read.
int64_t cursorTimestamp(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) {
    auto [ms, ok] = jsDateParse(*s);
    return ok ? ms : 0;
  }
  // Booleans are turned away before numberOf gets to see them.
  if (v.bool_if()) return 0;
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x)) return 0;
  // Numbers below 1e10 are taken as seconds: 1700000000 becomes 1700000000000, and 1700000000000
  // stays as it is.
  const double ms = std::trunc(x < 1e10 ? x * 1000 : x);
  // Converted only within the range of a time value; beyond it reads as 0.
  if (!(std::fabs(ms) <= kMaxTimeMs)) return 0;
  return static_cast<int64_t>(ms);
}

// Recognizes a failure by how the text starts, for results that carry no error flag. "Exit code:
// 137" counts as failed, "Exit code: 0" doesn't, and a result that isn't a string never does.
bool isFailedResultText(const jsonx::Value& result) {
  const std::string* s = result.string_if();
  if (!s) return false;
  return s->starts_with("Error:") || s->starts_with("Rejected:") ||
         RE2::PartialMatch(*s, *CP().failedResult);
}

// Goes through the whole list without stopping, so the last part that names a model wins.
std::string partsModelName(const jsonx::Value& content) {
  std::string model;
  if (const jsonx::List* l = content.list())
    for (const jsonx::Value& p : *l)
      if (std::string m = stringField(jsMember(jsMember(p, "providerOptions"), "cursor"), "modelName");
          !m.empty())
        model = std::move(m);
  return model;
}

// Records where the image stands and what is known of its type and size; the image data itself is
// not copied. A media type or dimension that can't be read leaves its field unset.
TranscriptImageRef cursorImageRef(const jsonx::Value& part, int64_t line, int64_t block) {
  TranscriptImageRef ref;
  ref.Line = line;
  ref.Block = block;
  std::string mt = stringField(part, "mimeType");
  if (mt.empty()) mt = stringField(part, "media_type");
  if (!mt.empty()) ref.MediaType = std::move(mt);
  if (auto [ok, w] = numberOf(jsMember(part, "width")); ok) ref.Width = w;
  if (auto [ok, h] = numberOf(jsMember(part, "height")); ok) ref.Height = h;
  return ref;
}

// Block is the index within the whole content list, other parts included: in a text part followed
// by an image, the image gets block 1.
std::vector<TranscriptImageRef> pastedImageRefs(const jsonx::Value& content, int64_t line) {
  std::vector<TranscriptImageRef> out;
  if (const jsonx::List* l = content.list())
    for (size_t j = 0; j < l->size(); ++j)
      if (IsRecord((*l)[j]) && stringField((*l)[j], "type") == "image")
        out.push_back(cursorImageRef((*l)[j], line, static_cast<int64_t>(j)));
  return out;
}

// Takes the first image alone. The block is passed in by the caller and is the index of the tool
// result part, not of the image inside that part's content.
std::optional<TranscriptImageRef> resultImageRefs(const jsonx::Value& content, int64_t line, int64_t block) {
  if (const jsonx::List* l = content.list())
    for (const jsonx::Value& el : *l)
      if (IsRecord(el) && stringField(el, "type") == "image") return cursorImageRef(el, line, block);
  return std::nullopt;
}

// Separates what the user typed from the context wrapped around it.
// "<context>x</context><user_query> fix it </user_query>" gives "fix it"; text that starts with
// "<" but has no query gives an empty string; other text is returned unchanged.
std::string userPromptText(const std::string& text) {
  // A view into `text`, so it has to be copied into a string before the function returns.
  re2::StringPiece inner;
  if (RE2::PartialMatch(text, *CP().userQuery, &inner))
    return std::string(TrimJSWhitespace(std::string_view(inner.data(), inner.size())));
  if (text.starts_with("<")) return {};
  return text;
}

std::string cursorStripImagePlaceholders(std::string text) {
  RE2::GlobalReplace(&text, *CP().imagePlaceholder, "");
  return std::string(TrimJSWhitespace(text));
}

// A row's line and a borrowed pointer to its record, valid as long as that entry stays in the map.
struct cursorRow {
  int64_t line;
  const CursorRecord* record;
};

// The records in row order: a record with an identity shows at the place of
// the first record of that identity, with the content of the last one.
// `identities` gets every identity met.
std::vector<cursorRow> orderedCursorRows(const std::map<int64_t, CursorRecord>& records,
                                         std::unordered_set<std::string>& identities) {
  // Keys and pointers refer to the entries of `records`, which must not change meanwhile. The map
  // runs in line order, so a later record overwrites an earlier one and the last remains.
  std::unordered_map<std::string_view, const std::pair<const int64_t, CursorRecord>*> last;
  for (const auto& entry : records)
    if (entry.second.Identity) last[*entry.second.Identity] = &entry;
  std::vector<cursorRow> out;
  for (const auto& entry : records) {
    const std::optional<std::string>& id = entry.second.Identity;
    if (!id) {
      out.push_back({entry.first, &entry.second});
    } else if (identities.insert(*id).second) {
      const auto* latest = last.at(*id);
      out.push_back({latest->first, &latest->second});
    }
  }
  return out;
}

using CursorCalls = std::unordered_map<std::string, std::shared_ptr<TranscriptToolCallMessage>>;

// What a run over some records produces. The model stays empty if no record names one.
struct Built {
  std::vector<TranscriptMessagePtr> rows;
  std::string model;
  std::unordered_map<std::string, std::string> turns;  // user row id → turn key
};

// Matches each result part to its call by ID and fills in the call's row in place, through the
// shared pointer. The call must have been added before; a result whose ID is not in `calls` is
// dropped. Content that isn't a list is treated as a single part.
void applyCursorToolResults(const jsonx::Value& content, int64_t line, CursorCalls& calls) {
  std::vector<const jsonx::Value*> parts;
  if (const jsonx::List* l = content.list())
    for (const jsonx::Value& p : *l) parts.push_back(&p);
  else
    parts.push_back(&content);
  for (size_t i = 0; i < parts.size(); ++i) {
    const jsonx::Value& part = *parts[i];
    if (!IsRecord(part)) continue;
    const std::string type = stringField(part, "type");
    if (type != "tool-result" && type != "tool_result") continue;
    // A part without an ID looks up the empty string, under which addCursorRecord stores no call.
    auto it = calls.find(FirstString(part, {"toolCallId", "tool_call_id", "tool_use_id"}));
    if (it == calls.end()) continue;
    TranscriptToolCall& tool = *it->second->Tool;
    jsonx::Value result = FirstValue(part, {"result", "content", "output"});
    // A result that came without a value is kept as an explicit null, and the call still counts as
    // finished.
    if (result.is_null()) result = NullMarker();
    const bool failed = IsJSONTrue(jsMember(part, "isError")) || IsJSONTrue(jsMember(part, "is_error")) ||
                        isFailedResultText(result);
    tool.Result = result;
    tool.ResultMeta = part;
    tool.State = std::string(failed ? kToolError : kToolCompleted);
    if (auto img = resultImageRefs(jsMember(part, "experimental_content"), line, static_cast<int64_t>(i)))
      tool.Images = {*img};
    // Raised for each result applied, as the row keeps its ID and its object while its content
    // changes. A second result for the same call overwrites the first and raises it again.
    ++tool.Rev;
  }
}

// The rows of one record, in row order after the rows already in b; its
// results go to the calls made so far.
void addCursorRecord(Built& b, int64_t line, const jsonx::Value& rec, CursorCalls& calls) {
  const struct {
    int64_t line;
  } r{line};
  {
    if (!IsRecord(rec)) return;
    const jsonx::Value content = jsMember(rec, "content");
    std::string model = stringField(rec, "model");
    if (model.empty()) model = partsModelName(content);
    // Overwritten only by a record that names a model, so the last named one stands at the end.
    if (!model.empty()) b.model = std::move(model);
    const int64_t at = cursorTimestamp(FirstValue(rec, {"createdAt", "created_at", "timestamp"}));
    // Row IDs come from the line, "L12" for a whole record and "L12B3" for its part at index 3, so
    // making the rows again from the same lines gives the same IDs.
    const std::string id = "L" + std::to_string(r.line);
    const std::string role = stringField(rec, "role");
    if (role == "user") {
      std::string text = cursorStripImagePlaceholders(userPromptText(cursorContentText(content)));
      std::vector<TranscriptImageRef> images = pastedImageRefs(content, r.line);
      // A prompt of nothing but images still gets a row, though its text is empty once the
      // placeholders are stripped.
      if (!text.empty() || !images.empty()) {
        auto row = std::make_shared<TranscriptUserTextMessage>();
        row->ID = id;
        row->CreatedAt = at;
        row->Text = std::move(text);
        row->Images = std::move(images);
        b.rows.push_back(std::move(row));
        const std::string request = RequestID(rec);
        // The turn key outlasts a rewrite: the row ID follows the line and changes when the record
        // is written again further down, the request ID doesn't. Without a request ID the row ID
        // has to do.
        b.turns[id] = request.empty() ? id : "user:" + request;
      }
      // A user record can carry tool results too; they are applied whether or not it got a row of
      // its own.
      applyCursorToolResults(content, r.line, calls);
    } else if (role == "tool") {
      // Without a content member the record itself is tried as the result part.
      applyCursorToolResults(content.is_null() ? rec : content, r.line, calls);
    } else if (role == "assistant") {
      if (const std::string* s = content.string_if()) {
        // Text of blanks alone makes no row, but text that does is stored untrimmed.
        if (TrimJSWhitespace(*s).empty()) return;
        auto row = std::make_shared<TranscriptAgentTextMessage>();
        row->ID = id;
        row->CreatedAt = at;
        row->Text = *s;
        b.rows.push_back(std::move(row));
        return;
      }
      const jsonx::List* parts = content.list();
      if (!parts) return;
      for (size_t j = 0; j < parts->size(); ++j) {
        const jsonx::Value& part = (*parts)[j];
        if (!IsRecord(part)) continue;
        // Counts the skipped parts as well, so the ID of a part doesn't depend on which of its
        // neighbours get rows.
        const std::string rowID = id + "B" + std::to_string(j);
        const std::string type = stringField(part, "type");
        auto text = [&](std::string t, bool thinking) {
          auto row = std::make_shared<TranscriptAgentTextMessage>();
          row->ID = rowID;
          row->CreatedAt = at;
          row->Text = std::move(t);
          row->IsThinking = thinking;
          b.rows.push_back(std::move(row));
        };
        if (type == "text") {
          if (std::string t = stringField(part, "text"); !t.empty()) text(std::move(t), false);
        } else if (type == "thinking" || type == "reasoning") {
          std::string t = stringField(part, "thinking");
          if (t.empty()) t = stringField(part, "text");
          if (!t.empty()) text(std::move(t), true);
        } else if (type == "tool-call" || type == "tool_use") {
          const std::string callID = FirstString(part, {"toolCallId", "tool_call_id", "id"});
          const std::string name = FirstString(part, {"toolName", "tool_name", "name"});
          // Without an ID no result could be matched to the call, and it would show as running for
          // good.
          if (callID.empty() || name.empty()) continue;
          jsonx::Value input = FirstValue(part, {"input", "args"});
          if (input.is_null()) input = jsonx::Value(jsonx::Table());
          auto row = std::make_shared<TranscriptToolCallMessage>();
          row->ID = rowID;
          row->CreatedAt = at;
          row->TranscriptLine = r.line;
          TranscriptToolCall& tool = row->Tool.emplace();
          tool.ToolUseID = callID;
          tool.Name = name;
          tool.Input = std::move(input);
          // The call counts as running, with null markers for its result, until
          // applyCursorToolResults finds it.
          tool.State = std::string(kToolRunning);
          tool.Result = NullMarker();
          tool.ResultMeta = NullMarker();
          // The map and the row list share one object, which is how a later result reaches a row
          // already shown. If a call ID is used again, results from here on go to the newer row.
          calls[callID] = row;
          b.rows.push_back(std::move(row));
        }
      }
    }
  }
}

// Each record is unpacked only while its rows are made.
Built buildCursorMessages(const std::map<int64_t, CursorRecord>& records, CursorCalls& calls,
                          std::unordered_set<std::string>& identities) {
  Built b;
  for (const cursorRow& r : orderedCursorRows(records, identities))
    addCursorRecord(b, r.line, r.record->Raw.Unpack(), calls);
  return b;
}

// Returns the echoes still to be shown: those that have neither expired nor been answered by a
// user row in `b`. A turn answers at most one echo, so of two waiting "yes" echoes a single new
// "yes" row removes the first and leaves the second.
std::vector<TranscriptMessagePtr> remainingCursorLocalEchoes(State& s, const std::vector<TranscriptMessagePtr>& echoes,
                                                             const Built& b) {
  const int64_t now = nowMillis();
  struct Kept {
    TranscriptMessagePtr row;
    std::string normalized;
  };
  std::vector<Kept> kept;
  for (const TranscriptMessagePtr& e : echoes) {
    const auto& u = static_cast<const TranscriptUserTextMessage&>(*e);
    // A plain prompt waits 600 s, a slash command 15 s: an echo of "/review" made 16 s ago is
    // dropped here even if no row has answered it.
    if (u.CreatedAt >= now - cursorEchoLifetimeMs(u.Text)) kept.push_back({e, NormalizeEchoText(u.Text)});
  }
  for (const TranscriptMessagePtr& r : b.rows) {
    if (kept.empty()) break;
    auto* u = dynamic_cast<const TranscriptUserTextMessage*>(r.get());
    if (!u) continue;
    auto t = b.turns.find(u->ID);
    const std::string& turn = t == b.turns.end() ? u->ID : t->second;
    // Kept in the state across calls, because a rebuild passes the same turns through again and
    // one that has answered an echo must not answer another.
    if (s.ConsumedUserTurns.count(turn)) continue;
    const std::string n = NormalizeEchoText(u->Text);
    for (size_t i = 0; i < kept.size(); ++i) {
      auto base = s.EchoBaselines.find(kept[i].row->MessageID());
      // The baseline holds the turns that existed when the echo was made; an older prompt with the
      // same words is no answer to it.
      if (base != s.EchoBaselines.end() && base->second.count(turn)) continue;
      if (kept[i].normalized != n) continue;
      s.ConsumedUserTurns.insert(turn);
      if (base != s.EchoBaselines.end()) s.EchoBaselines.erase(base);
      kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  std::vector<TranscriptMessagePtr> out;
  for (Kept& k : kept) out.push_back(std::move(k.row));
  return out;
}

}  // namespace

// Joins the text parts that aren't empty with line feeds and trims the whole. Content that is
// neither a string nor a list gives an empty string.
std::string cursorContentText(const jsonx::Value& content) {
  if (const std::string* s = content.string_if()) return std::string(TrimJSWhitespace(*s));
  const jsonx::List* list = content.list();
  if (!list) return {};
  std::string out;
  bool any = false;
  for (const jsonx::Value& p : *list) {
    if (stringField(p, "type") != "text") continue;
    const std::string t = stringField(p, "text");
    if (t.empty()) continue;
    if (any) out += "\n";
    out += t;
    any = true;
  }
  return std::string(TrimJSWhitespace(out));
}

int64_t cursorEchoLifetimeMs(std::string_view text) {
  return RE2::PartialMatch(TrimJSWhitespace(text), *CP().slashCommand) ? 15000 : 600000;
}

namespace {

// The echoes are the last rows, in the order they were made.
bool echoesAtTheEnd(const State& s) {
  // Rows are compared by pointer, not by ID. appendCursorRows depends on this check, since it cuts
  // as many rows off the end as there are live echoes. With no echoes it holds trivially.
  const size_t n = s.liveEchoes.size();
  if (n > s.Messages.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.Messages[s.Messages.size() - n + i].get() != s.liveEchoes[i].row.get()) return false;
  return true;
}

// Makes all the rows again from the kept records. This is the way for batches that change, precede
// or repeat something already shown.
void rebuildCursorRows(State& s, const TranscriptReduceMode& mode) {
  ++s.Rebuilds;
  const std::vector<TranscriptMessagePtr> echoes = LocalEchoRows(s.Messages);
  // The old rows go before the new ones are made, so that both are never
  // held at once.
  s.Messages.clear();
  s.CallsByID.clear();
  // Has to be empty before the build, as orderedCursorRows makes a row only for an identity it can
  // newly insert.
  s.RowIdentities.clear();
  Built b = buildCursorMessages(s.EntriesByLine, s.CallsByID, s.RowIdentities);
  s.ModelName = b.model;
  std::vector<std::string> fresh;
  for (const auto& [id, turn] : b.turns)
    if (s.KnownUserTurns.insert(turn).second) fresh.push_back(turn);
  // Prepended records are older history, so their turns join every echo's baseline before the
  // echoes are matched. Otherwise an old "yes" loaded now would remove a "yes" that is still
  // waiting.
  if (mode == kReducePrepend)
    for (auto& [echo, baseline] : s.EchoBaselines) baseline.insert(fresh.begin(), fresh.end());
  std::vector<TranscriptMessagePtr> kept = remainingCursorLocalEchoes(s, echoes, b);
  std::vector<TranscriptMessagePtr> rows = std::move(b.rows);
  rows.insert(rows.end(), kept.begin(), kept.end());
  InstallRebuiltRows(s, std::move(rows));
  // Reads SeenIDs, so it comes after the new rows are installed; baselines of echoes no longer
  // among them go.
  std::erase_if(s.EchoBaselines, [&](const auto& e) { return !s.SeenIDs.count(e.first); });
}

// The rows of records appended after every kept record: added after the
// rows shown, before the echoes, which the new user turns may answer. The
// rows already shown stay as they are, but for the calls whose results
// come now. A record written again within the batch shows, as in a
// rebuild, at the place of its first record with the content of its last.
template <class Entry>
void appendCursorRows(State& s, const std::vector<const Entry*>& added) {
  std::unordered_map<std::string_view, const Entry*> last;
  for (const Entry* e : added)
    if (const auto& id = s.EntriesByLine.at(e->Line).Identity) last[*id] = e;
  Built b;
  for (const Entry* e : added) {
    const auto& id = s.EntriesByLine.at(e->Line).Identity;
    if (!id) {
      // The state's own call map is passed, so a result in this batch can complete a call shown by
      // an earlier one.
      addCursorRecord(b, e->Line, RecordValue(*e), s.CallsByID);
    } else if (auto it = last.find(*id); it != last.end()) {
      addCursorRecord(b, it->second->Line, RecordValue(*it->second), s.CallsByID);
      // With the identity gone from the map, its later records in the batch find nothing and add
      // no second row.
      last.erase(it);
    }
  }
  // A batch that names no model leaves the known one standing, whereas a rebuild sets the name
  // anew from all records.
  if (!b.model.empty()) s.ModelName = b.model;
  for (const auto& [id, turn] : b.turns) s.KnownUserTurns.insert(turn);
  const size_t n = s.liveEchoes.size();
  // The echoes are taken off the end so that the new rows go in before them; those still waiting
  // are put back afterwards.
  std::vector<TranscriptMessagePtr> echoes(s.Messages.end() - static_cast<ptrdiff_t>(n), s.Messages.end());
  s.Messages.resize(s.Messages.size() - n);
  std::vector<TranscriptMessagePtr> kept = remainingCursorLocalEchoes(s, echoes, b);
  for (TranscriptMessagePtr& row : b.rows) {
    s.SeenIDs.insert(row->MessageID());
    s.Messages.push_back(std::move(row));
  }
  std::unordered_set<const TranscriptMessage*> left;
  for (const TranscriptMessagePtr& e : kept) {
    left.insert(e.get());
    s.SeenIDs.insert(e->MessageID());
    s.Messages.push_back(e);
  }
  // Echoes that were answered or have expired give up their ID and their baseline.
  for (const TranscriptMessagePtr& e : echoes) {
    if (left.count(e.get())) continue;
    s.SeenIDs.erase(e->MessageID());
    s.EchoBaselines.erase(e->MessageID());
  }
  // Keeps the list in step with the end of Messages; otherwise echoesAtTheEnd would fail on the
  // next batch and force a rebuild.
  std::erase_if(s.liveEchoes, [&](const TranscriptReducerStateBase::LiveEcho& e) { return !left.count(e.row.get()); });
  ++s.Generation;
}

// Stores the batch and picks the cheaper update that fits it. Returns false, with the rows
// untouched, if every entry equals the record already kept for its line.
template <class Entry>
bool reduceCursorEntries(State& s, const std::vector<Entry>& entries, const TranscriptReduceMode& mode) {
  bool changed = false;
  // Whether the batch only adds lines after the last kept one, none of them
  // writing again a message shown before the batch; and those lines, in
  // order.
  bool appended = mode != kReducePrepend;
  std::vector<const Entry*> added;
  std::unordered_set<std::string> batchIdentities;
  for (const Entry& e : entries) {
    auto it = s.EntriesByLine.find(e.Line);
    if (it != s.EntriesByLine.end() && it->second.Raw.Unpack() == RecordValue(e)) continue;
    // Just the members that cursorRowIdentity reads; if it comes to use another one, that must be
    // added here.
    std::optional<std::string> id = cursorRowIdentity(RecordMembers(e, {"role", "providerOptions", "id"}));
    if (appended) {
      // Compares with the last line kept so far, this batch's earlier entries included, so the
      // batch itself has to ascend too.
      const bool after = s.EntriesByLine.empty() || e.Line > s.EntriesByLine.rbegin()->first;
      // An identity already shown before the batch needs a rebuild, since its row keeps its old
      // place. One first met in this batch doesn't. What the insert leaves in RowIdentities does
      // no harm in that case, as the rebuild clears the set.
      if (!after || (id && !s.RowIdentities.insert(*id).second && !batchIdentities.count(*id))) {
        appended = false;
      } else {
        if (id) batchIdentities.insert(*id);
        added.push_back(&e);
      }
    }
    // Stored even when appending is ruled out, because the rebuild reads its records from here.
    // The identity is moved from, so this comes after its last use.
    s.EntriesByLine.insert_or_assign(e.Line, CursorRecord{PackedRecord(e), std::move(id)});
    changed = true;
  }
  if (!changed) return false;
  if (appended && echoesAtTheEnd(s))
    appendCursorRows(s, added);
  else
    rebuildCursorRows(s, mode);
  return true;
}

}  // namespace

bool ReduceCursorTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                   const TranscriptReduceMode& mode) {
  return reduceCursorEntries(s, entries, mode);
}

bool ReducePackedCursorTranscriptEntries(State& s, const std::vector<PackedTranscriptEntry>& entries,
                                         const TranscriptReduceMode& mode) {
  return reduceCursorEntries(s, entries, mode);
}

void AppendCursorLocalEcho(State& s, std::string_view text) {
  AppendLocalEchoMessage(s, text);
  // Takes the row just added as the last message, and copies the known turns so that turns learned
  // later can still answer the echo.
  s.EchoBaselines[s.Messages.back()->MessageID()] = s.KnownUserTurns;
}

std::unique_ptr<TranscriptEngine> createCursorTranscriptEngine() {
  return std::make_unique<cursorTranscriptEngine>();
}

}  // namespace hook::transcript
