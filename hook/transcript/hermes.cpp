// The Hermes reader, with the time reading and echo matching that the Kimi
// reader shares.
#include "hook/transcript/hermes.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "hook/transcript/tools.h"

namespace hook::transcript {

namespace {

using State = HermesTranscriptReducerState;

constexpr double kMaxTimeMs = 8.64e15;

struct HermesPatterns {
  std::unique_ptr<RE2> attached = CompilePattern("\\[Image attached at: ([^\\]\\n]+)\\]");
  std::unique_ptr<RE2> screenshot = CompilePattern("\\[screenshot\\]");
  std::unique_ptr<RE2> trailingBlanks = CompilePattern("[ \\t]+(\\n|\\r|\\x{2028}|\\x{2029}|\\z)");
  std::unique_ptr<RE2> blankLines = CompilePattern("\\n{3,}");
};

const HermesPatterns& HP() {
  static const HermesPatterns p;
  return p;
}

[[maybe_unused]] const bool kHermesPatternsReady = (HP(), true);

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

// A member; a member stored as null reads as absent.
jsonx::Value Member(const jsonx::Value& v, std::string_view key) {
  jsonx::Value m = jsMember(v, key);
  return IsNullMarker(m) ? jsonx::Value() : m;
}

std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The member's string when it is not blank, unchanged; else "".
std::string hermesStringValue(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value m = Member(v, key);
  const std::string* s = m.string_if();
  if (!s || TrimJSWhitespace(*s).empty()) return {};
  return *s;
}

// JSON text parsed into plain values (null as the null marker); absent
// when it does not parse.
std::pair<jsonx::Value, bool> hermesJSONParse(const std::string& text) {
  auto [v, ok] = jsonParse(text);
  if (!ok) return {jsonx::Value(), false};
  return {jsonx::Plain(v), true};
}

// A string decoded as JSON text (absent when it does not parse); any other
// value unchanged.
jsonx::Value hermesDecodeJSON(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) return hermesJSONParse(*s).first;
  return v;
}

std::vector<jsonx::Value> hermesToolCallRecords(const jsonx::Value& v) {
  std::vector<jsonx::Value> out;
  const jsonx::Value decoded = hermesDecodeJSON(v);
  if (const jsonx::List* l = decoded.list())
    for (const jsonx::Value& el : *l)
      if (IsRecord(el)) out.push_back(el);
  return out;
}

jsonx::Value hermesToolArguments(const jsonx::Value& v) {
  if (v.is_null() || IsNullMarker(v)) return jsonx::Value(jsonx::Table());
  if (const std::string* s = v.string_if()) {
    auto [parsed, ok] = hermesJSONParse(*s);
    return ok ? parsed : v;
  }
  return v;
}

std::string joinNonEmpty(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return std::string(TrimJSWhitespace(out));
}

std::string hermesContentPartText(const jsonx::Value& part) {
  if (!IsRecord(part)) return {};
  const std::string type = hermesStringValue(part, "type");
  if (!type.empty() && type != "text" && type != "input_text" && type != "output_text" &&
      type != "summary_text")
    return {};
  return hermesStringValue(part, "text");
}

void AppendPartTexts(const jsonx::Value& list, std::vector<std::string>& out) {
  if (const jsonx::List* l = list.list())
    for (const jsonx::Value& p : *l) out.push_back(hermesContentPartText(p));
}

std::string hermesMessageContentText(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) return std::string(TrimJSWhitespace(*s));
  std::vector<std::string> texts;
  AppendPartTexts(v, texts);
  return joinNonEmpty(texts);
}

std::string hermesAssistantText(const jsonx::Value& message) {
  std::string text = hermesMessageContentText(Member(message, "content"));
  if (!text.empty()) return text;
  const jsonx::Value items = hermesDecodeJSON(Member(message, "codex_message_items"));
  const jsonx::List* l = items.list();
  if (!l) return {};
  std::vector<std::string> texts;
  for (const jsonx::Value& item : *l)
    if (IsRecord(item)) AppendPartTexts(Member(item, "content"), texts);
  return joinNonEmpty(texts);
}

std::string hermesStructuredReasoningText(const jsonx::Value& v) {
  std::vector<jsonx::Value> items;
  if (const jsonx::List* l = v.list())
    items = *l;
  else if (!v.is_null())
    items.push_back(v);
  std::vector<std::string> texts;
  for (const jsonx::Value& item : items) {
    if (!IsRecord(item)) continue;
    texts.push_back(hermesStringValue(item, "text"));
    AppendPartTexts(Member(item, "summary"), texts);
    AppendPartTexts(Member(item, "content"), texts);
  }
  return joinNonEmpty(texts);
}

std::string hermesReasoningText(const jsonx::Value& message) {
  std::string r = hermesStringValue(message, "reasoning_content");
  if (r.empty()) r = hermesStringValue(message, "reasoning");
  r = std::string(TrimJSWhitespace(r));
  if (!r.empty()) return r;
  r = hermesStructuredReasoningText(hermesDecodeJSON(Member(message, "reasoning_details")));
  if (!r.empty()) return r;
  return hermesStructuredReasoningText(hermesDecodeJSON(Member(message, "codex_reasoning_items")));
}

jsonx::Value hermesToolResult(const jsonx::Value& content) {
  if (content.is_null()) return NullMarker();
  if (const std::string* s = content.string_if()) {
    auto [parsed, ok] = hermesJSONParse(*s);
    return ok ? parsed : content;
  }
  return content;
}

bool hermesToolResultIsError(const jsonx::Value& message, const jsonx::Value& result) {
  const std::string disposition = LowerASCII(hermesStringValue(message, "effect_disposition"));
  if (disposition == "error" || disposition == "denied" || disposition == "failed" ||
      disposition == "rejected")
    return true;
  if (!IsRecord(result)) return false;
  const jsonx::Value success = Member(result, "success");
  if (const bool* b = success.bool_if(); b && !*b) return true;
  auto [isNumber, code] = numberOf(Member(result, "exit_code"));
  if (isNumber && code != 0) return true;
  const jsonx::Value error = Member(result, "error");
  if (error.is_null()) return false;
  const std::string* s = error.string_if();
  return !s || !s->empty();
}

std::string hermesImageMediaType(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string ext = LowerASCII(std::string(dot == std::string_view::npos ? path : path.substr(dot + 1)));
  if (ext == "png" || ext == "gif" || ext == "webp" || ext == "heic") return "image/" + ext;
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return {};
}

std::pair<std::string, std::vector<TranscriptImageRef>> hermesUserContent(const jsonx::Value& content,
                                                                           int64_t line) {
  std::string text = hermesMessageContentText(content);
  std::vector<TranscriptImageRef> images;
  re2::StringPiece input(text);
  re2::StringPiece path;
  while (RE2::FindAndConsume(&input, *HP().attached, &path)) {
    const std::string_view trimmed = TrimJSWhitespace(std::string_view(path.data(), path.size()));
    if (trimmed.empty()) continue;
    TranscriptImageRef ref;
    ref.Line = line;
    ref.Block = static_cast<int64_t>(images.size());
    if (std::string mt = hermesImageMediaType(trimmed); !mt.empty()) ref.MediaType = std::move(mt);
    images.push_back(std::move(ref));
  }
  if (images.empty()) return {std::move(text), std::move(images)};
  RE2::GlobalReplace(&text, *HP().attached, "");
  RE2::GlobalReplace(&text, *HP().screenshot, "");
  RE2::GlobalReplace(&text, *HP().trailingBlanks, "\\1");
  RE2::GlobalReplace(&text, *HP().blankLines, "\n\n");
  return {std::string(TrimJSWhitespace(text)), std::move(images)};
}

// The rows of records in line order, after the rows already built: `built`
// names those rows, `calls` and `running` are their calls.
using HermesCalls = std::unordered_map<std::string, std::shared_ptr<TranscriptToolCallMessage>>;

std::vector<TranscriptMessagePtr> buildHermesMessages(const std::vector<const TranscriptEntry*>& entries,
                                                      std::unordered_set<std::string>& built, HermesCalls& calls,
                                                      std::vector<std::shared_ptr<TranscriptToolCallMessage>>& running) {
  std::vector<TranscriptMessagePtr> rows;
  // A row id built once is not built again: two calls with one id in a
  // message, or ids made to collide across records, would otherwise give
  // two rows with the same id. Only calls that may still run are
  // completed: an index, not every call.
  auto complete = [&] {
    for (const auto& c : running)
      if (c->Tool->State == kToolRunning) {
        c->Tool->State = std::string(kToolCompleted);
        ++c->Tool->Rev;
      }
    running.clear();
  };
  auto add = [&](TranscriptMessagePtr row) {
    if (!built.insert(row->MessageID()).second) return false;
    rows.push_back(std::move(row));
    return true;
  };
  for (const TranscriptEntry* e : entries) {
    const jsonx::Value& m = e->Raw;
    if (!IsRecord(m)) continue;
    const std::string key = hermesRowKey(Member(m, "id"));
    if (key.empty()) continue;
    const int64_t at = epochSecondsOrMs(Member(m, "timestamp"));
    const std::string role = stringField(m, "role");
    if (role == "tool") {
      auto it = calls.find(hermesStringValue(m, "tool_call_id"));
      if (it == calls.end()) continue;
      TranscriptToolCall& tool = *it->second->Tool;
      const jsonx::Value result = hermesToolResult(Member(m, "content"));
      tool.Result = result;
      tool.ResultMeta = result.table() || result.list() ? result : NullMarker();
      tool.State = std::string(hermesToolResultIsError(m, result) ? kToolError : kToolCompleted);
      ++tool.Rev;
    } else if (role == "user") {
      auto [text, images] = hermesUserContent(Member(m, "content"), e->Line);
      if (text.empty() && images.empty()) continue;
      complete();
      auto row = std::make_shared<TranscriptUserTextMessage>();
      row->ID = key + ":user";
      row->CreatedAt = at;
      row->Text = std::move(text);
      row->Images = std::move(images);
      add(std::move(row));
    } else if (role == "assistant") {
      const std::vector<jsonx::Value> callRecords = hermesToolCallRecords(Member(m, "tool_calls"));
      const std::string text = hermesAssistantText(m);
      const std::string reasoning = hermesReasoningText(m);
      if (!callRecords.empty() || !text.empty() || !reasoning.empty()) complete();
      if (!reasoning.empty()) {
        auto row = std::make_shared<TranscriptAgentTextMessage>();
        row->ID = key + ":reasoning";
        row->CreatedAt = at;
        row->Text = reasoning;
        row->IsThinking = true;
        add(std::move(row));
      }
      for (const jsonx::Value& call : callRecords) {
        std::string callID = hermesStringValue(call, "id");
        if (callID.empty()) callID = hermesStringValue(call, "call_id");
        const jsonx::Value function = Member(call, "function");
        std::string name = hermesStringValue(function, "name");
        if (name.empty()) name = hermesStringValue(call, "name");
        if (callID.empty() || name.empty()) continue;
        jsonx::Value args = Member(function, "arguments");
        if (args.is_null()) args = Member(call, "arguments");
        auto row = std::make_shared<TranscriptToolCallMessage>();
        row->ID = key + ":tool:" + callID;
        row->CreatedAt = at;
        TranscriptToolCall& tool = row->Tool.emplace();
        tool.ToolUseID = callID;
        tool.Name = name;
        tool.Input = hermesToolArguments(args);
        tool.State = std::string(kToolRunning);
        tool.Result = NullMarker();
        tool.ResultMeta = NullMarker();
        if (!add(row)) continue;
        running.push_back(row);
        calls[callID] = std::move(row);
      }
      if (!text.empty()) {
        auto row = std::make_shared<TranscriptAgentTextMessage>();
        row->ID = key + ":assistant";
        row->CreatedAt = at;
        row->Text = text;
        add(std::move(row));
      }
    }
  }
  return rows;
}

}  // namespace

std::string hermesRowKey(const jsonx::Value& id) {
  if (const std::string* s = id.string_if())
    return TrimJSWhitespace(*s).empty() ? std::string() : "hermes:" + *s;
  auto [ok, x] = numberOf(id);
  if (ok && std::isfinite(x)) return "hermes:" + jsNumberString(x);
  return {};
}

int64_t epochSecondsOrMs(const jsonx::Value& v) {
  if (v.string_if()) return 0;
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x) || !(x > 0)) return 0;
  const double ms = x < 1e12 ? x * 1000 : x;
  // Converted only within the range of a time value; beyond it reads as 0.
  if (!(ms <= kMaxTimeMs)) return 0;
  return static_cast<int64_t>(ms);
}

std::vector<TranscriptMessagePtr> unmatchedLocalEchoes(const std::vector<TranscriptMessagePtr>& rows,
                                                       const std::vector<TranscriptMessagePtr>& echoes) {
  std::vector<TranscriptMessagePtr> left = echoes;
  std::vector<std::string> normalized;
  for (const TranscriptMessagePtr& e : left)
    normalized.push_back(NormalizeEchoText(static_cast<const TranscriptUserTextMessage&>(*e).Text));
  for (const TranscriptMessagePtr& r : rows) {
    if (left.empty()) break;
    auto* u = dynamic_cast<const TranscriptUserTextMessage*>(r.get());
    if (!u) continue;
    const std::string n = NormalizeEchoText(u->Text);
    for (size_t i = left.size(); i-- > 0;)
      if (normalized[i] == n) {
        left.erase(left.begin() + static_cast<ptrdiff_t>(i));
        normalized.erase(normalized.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
  }
  const int64_t cutoff = nowMillis() - 15000;
  std::vector<TranscriptMessagePtr> out;
  for (const TranscriptMessagePtr& e : left)
    if (e->MessageCreatedAt() >= cutoff) out.push_back(e);
  return out;
}

void reattachLocalEchoes(TranscriptReducerStateBase& s, const std::vector<TranscriptMessagePtr>& echoes) {
  std::vector<TranscriptMessagePtr> left = unmatchedLocalEchoes(s.Messages, echoes);
  std::unordered_set<const TranscriptMessage*> kept;
  for (const TranscriptMessagePtr& e : left) {
    kept.insert(e.get());
    s.SeenIDs.insert(e->MessageID());
    s.Messages.push_back(e);
  }
  for (const TranscriptMessagePtr& e : echoes)
    if (!kept.count(e.get())) s.SeenIDs.erase(e->MessageID());
  std::erase_if(s.liveEchoes, [&](const TranscriptReducerStateBase::LiveEcho& e) { return !kept.count(e.row.get()); });
}

std::vector<TranscriptMessagePtr> LocalEchoRows(const std::vector<TranscriptMessagePtr>& rows) {
  std::vector<TranscriptMessagePtr> echoes;
  for (const TranscriptMessagePtr& m : rows)
    if (auto* u = dynamic_cast<const TranscriptUserTextMessage*>(m.get()); u && u->IsLocalEcho)
      echoes.push_back(m);
  return echoes;
}

void InstallRebuiltRows(TranscriptReducerStateBase& s, std::vector<TranscriptMessagePtr> rows) {
  s.Messages = std::move(rows);
  s.SeenIDs.clear();
  std::unordered_set<const TranscriptMessage*> shown;
  for (const TranscriptMessagePtr& m : s.Messages) {
    s.SeenIDs.insert(m->MessageID());
    shown.insert(m.get());
  }
  // The echoes still shown are the live ones.
  std::erase_if(s.liveEchoes, [&](const TranscriptReducerStateBase::LiveEcho& e) {
    return !shown.count(e.row.get());
  });
  ++s.Generation;
}

namespace {

void rebuildHermesRows(State& s) {
  ++s.Rebuilds;
  const std::vector<TranscriptMessagePtr> echoes = LocalEchoRows(s.Messages);
  std::vector<const HermesRecord*> sorted;
  sorted.reserve(static_cast<size_t>(s.EntriesByRowID.Len()));
  for (const std::string& k : s.EntriesByRowID.Keys()) sorted.push_back(s.EntriesByRowID.Find(k));
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const HermesRecord* a, const HermesRecord* b) { return a->Line < b->Line; });
  std::unordered_set<std::string> built;
  s.CallsByID.clear();
  s.RunningCalls.clear();
  // Everything carried from one record to the next is in built, the calls
  // and the running calls, so the records are unpacked one at a time, each
  // only while its rows are made.
  std::vector<TranscriptMessagePtr> rows;
  for (const HermesRecord* r : sorted) {
    const TranscriptEntry e{r->Line, r->Raw.Unpack()};
    for (TranscriptMessagePtr& row : buildHermesMessages({&e}, built, s.CallsByID, s.RunningCalls))
      rows.push_back(std::move(row));
  }
  std::vector<TranscriptMessagePtr> left = unmatchedLocalEchoes(rows, echoes);
  rows.insert(rows.end(), left.begin(), left.end());
  InstallRebuiltRows(s, std::move(rows));
}

// Records after every kept one: their rows go after the rows shown, before
// the echoes; the rows shown stay, but for their calls' results and states.
// While echoes wait, every user row is matched against them, as a rebuild
// does.
template <class Entry>
void appendHermesRows(State& s, const std::vector<const Entry*>& added) {
  const size_t n = s.liveEchoes.size();
  std::vector<TranscriptMessagePtr> echoes(s.Messages.end() - static_cast<ptrdiff_t>(n), s.Messages.end());
  s.Messages.resize(s.Messages.size() - n);
  if constexpr (std::is_same_v<Entry, TranscriptEntry>) {
    for (TranscriptMessagePtr& row : buildHermesMessages(added, s.SeenIDs, s.CallsByID, s.RunningCalls))
      s.Messages.push_back(std::move(row));
  } else {
    // Everything carried from one record to the next is in SeenIDs and the
    // calls, so packed records are unpacked one at a time, each only while
    // its rows are made.
    for (const Entry* p : added) {
      const TranscriptEntry e{p->Line, RecordValue(*p)};
      for (TranscriptMessagePtr& row : buildHermesMessages({&e}, s.SeenIDs, s.CallsByID, s.RunningCalls))
        s.Messages.push_back(std::move(row));
    }
  }
  if (!echoes.empty()) reattachLocalEchoes(s, echoes);
  ++s.Generation;
}

// The echoes are the last rows, in the order they were made.
bool hermesEchoesAtTheEnd(const State& s) {
  const size_t n = s.liveEchoes.size();
  if (n > s.Messages.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.Messages[s.Messages.size() - n + i].get() != s.liveEchoes[i].row.get()) return false;
  return true;
}

template <class Entry>
bool reduceHermesEntries(State& s, const std::vector<Entry>& entries) {
  bool stored = false;
  // Whether every new record comes after all kept ones, in order.
  bool appended = true;
  std::vector<const Entry*> added;
  for (const Entry& e : entries) {
    const std::string key = hermesRowKey(Member(RecordMembers(e, {"id"}), "id"));
    if (key.empty() || s.EntriesByRowID.Has(key)) continue;
    if (stored || s.EntriesByRowID.Len() > 0) appended = appended && e.Line > s.LastLine;
    s.LastLine = std::max(s.LastLine, e.Line);
    s.EntriesByRowID.Set(key, HermesRecord{e.Line, PackedRecord(e)});
    added.push_back(&e);
    stored = true;
  }
  if (!stored) return false;
  if (appended && hermesEchoesAtTheEnd(s))
    appendHermesRows(s, added);
  else
    rebuildHermesRows(s);
  return true;
}

}  // namespace

bool ReduceHermesTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                   const TranscriptReduceMode&) {
  return reduceHermesEntries(s, entries);
}

bool ReducePackedHermesTranscriptEntries(State& s, const std::vector<PackedTranscriptEntry>& entries,
                                         const TranscriptReduceMode&) {
  return reduceHermesEntries(s, entries);
}

std::unique_ptr<TranscriptEngine> createHermesTranscriptEngine() {
  return std::make_unique<hermesTranscriptEngine>();
}

}  // namespace hook::transcript
