/*
 * Finds an engine by source name, feeds engines from packed or sliced input, and supplies the
 * state helpers that readers can share. A local echo lives in two lists, the shown messages and
 * the live echoes; both hold the same row object, and reconciling takes it out of both. Helpers
 * that alter what is shown raise the state's generation, except RemoveMessages, which leaves that
 * to its caller.
 */
#include "hook/transcript/engine.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "hook/transcript/claude.h"
#include "hook/transcript/codex.h"
#include "hook/transcript/cursor.h"
#include "hook/transcript/grok.h"
#include "hook/transcript/hermes.h"
#include "hook/transcript/kimi.h"
#include "hook/transcript/opencode.h"
#include "hook/transcript/pi.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using Table = std::map<std::string, transcriptEngineFactory, std::less<>>;

// Built on first use and constant afterwards. The transparent comparison lets a string_view be
// looked up without making a string.
const Table& EngineTable() {
  static const Table table = [] {
    Table t;
    for (const char* name : {"claude", "qoder", "devin", "copilot", "amp", "droid", "jcode",
                             "goose"})
      t.emplace(name, [] { return createClaudeTranscriptEngine(); });
    t.emplace("codex", [] { return createCodexTranscriptEngine(); });
    t.emplace("cursor", [] { return createCursorTranscriptEngine(); });
    t.emplace("antigravity", [] { return createCursorTranscriptEngine(); });
    t.emplace("grok", [] { return createGrokTranscriptEngine(); });
    t.emplace("hermes", [] { return createHermesTranscriptEngine(); });
    t.emplace("pi", [] { return createPiTranscriptEngine(); });
    t.emplace("omo", [] { return createPiTranscriptEngine(); });
    t.emplace("omp", [] { return createOMPTranscriptEngine(); });
    t.emplace("opencode", [] { return createOpenCodeTranscriptEngine(); });
    t.emplace("kimi", [] { return createKimiTranscriptEngine(); });
    return t;
  }();
  return table;
}

// Forces the table to be built during static initialization instead of at the first lookup.
[[maybe_unused]] const bool kTableReady = (EngineTable(), true);

}  // namespace

TranscriptReducerStateBase::~TranscriptReducerStateBase() = default;

// Unpacks the whole list before a single Reduce, so all the decoded values are in memory together.
bool TranscriptEngine::ReducePacked(const std::vector<PackedTranscriptEntry>& entries,
                                    const TranscriptReduceMode& mode) {
  std::vector<TranscriptEntry> unpacked;
  unpacked.reserve(entries.size());
  for (const PackedTranscriptEntry& e : entries) unpacked.push_back({e.Line, e.Raw.Unpack()});
  return Reduce(unpacked, mode);
}

// Joins the slices into one batch, since where a batch ends can matter to a reader. Without any
// slice, Reduce still runs, on an empty list.
bool TranscriptEngine::ReduceSlices(const TranscriptSliceSource& next, const TranscriptReduceMode& mode) {
  std::vector<TranscriptEntry> all;
  std::vector<TranscriptEntry> slice;
  while (next(slice)) {
    if (all.empty())
      all = std::move(slice);
    else
      std::move(slice.begin(), slice.end(), std::back_inserter(all));
    // The elements have been moved from; clearing gives the source a truly empty vector to fill.
    slice.clear();
  }
  return Reduce(all, mode);
}

std::vector<PackedTranscriptEntry> PackSlices(const TranscriptSliceSource& next) {
  std::vector<PackedTranscriptEntry> packed;
  std::vector<TranscriptEntry> slice;
  while (next(slice)) {
    for (const TranscriptEntry& e : slice) packed.push_back({e.Line, PackedValue(e.Raw)});
    // The slice's trees go before the next slice is decoded; its capacity
    // is kept for the next one.
    slice.clear();
  }
  return packed;
}

// Gives a new engine on each call, or null for an unknown name, which the caller must check.
std::unique_ptr<TranscriptEngine> CreateTranscriptEngine(std::string_view source) {
  const Table& t = EngineTable();
  auto it = t.find(source);
  if (it == t.end()) return nullptr;
  return it->second();
}

// The names come out sorted, as the map keeps them.
std::vector<std::string> TranscriptSources() {
  std::vector<std::string> out;
  for (const auto& [name, f] : EngineTable()) out.push_back(name);
  return out;
}

void AppendLocalEchoMessage(TranscriptReducerStateBase& state, std::string_view text) {
  // Counted up before use, so the first id is local-echo-1.
  ++state.LocalEchoCounter;
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = "local-echo-" + std::to_string(state.LocalEchoCounter);
  row->CreatedAt = nowMillis();
  row->Text = std::string(text);
  row->IsLocalEcho = true;
  state.Messages.push_back(row);
  // The normalized text is stored with the row, so later comparisons need not work it out again.
  state.liveEchoes.push_back({row, NormalizeEchoText(text)});
  ++state.Generation;
}

// Keeps the order of the remaining rows.
void RemoveMessages(TranscriptReducerStateBase& state,
                    const std::unordered_set<const TranscriptMessage*>& rows) {
  if (rows.empty()) return;
  auto& m = state.Messages;
  size_t found = 0;
  size_t first = m.size();
  // Searches from the end, where echoes are appended, and stops once all are found. With five rows
  // and index 3 to remove, only 4 and 3 are looked at; then row 4 moves down and the size becomes
  // 4.
  for (size_t i = m.size(); i-- > 0 && found < rows.size();) {
    if (rows.count(m[i].get())) {
      ++found;
      first = i;
    }
  }
  if (found == 0) return;
  size_t out = first;
  for (size_t i = first; i < m.size(); ++i)
    if (!rows.count(m[i].get())) m[out++] = std::move(m[i]);
  m.resize(out);
}

// Goes from the newest echo to the oldest and removes at most one match. Expired echoes met before
// the match go too; older ones behind it are not looked at.
void ReconcileLocalEcho(TranscriptReducerStateBase& state, std::string_view text,
                        int64_t createdAt) {
  if (state.liveEchoes.empty()) return;
  const std::string normalized = NormalizeEchoText(text);
  // A record without a time is judged by the clock.
  if (createdAt < 1) createdAt = nowMillis();
  std::unordered_set<const TranscriptMessage*> removed;
  auto& echoes = state.liveEchoes;
  for (size_t i = echoes.size(); i-- > 0;) {
    const bool match = echoes[i].normalized == normalized;
    // An echo exactly 15,000 ms older than the record is kept.
    const bool expired = echoes[i].row->CreatedAt < createdAt - 15000;
    if (!match && !expired) continue;
    removed.insert(echoes[i].row.get());
    echoes.erase(echoes.begin() + static_cast<ptrdiff_t>(i));
    ++state.Generation;
    if (match) break;
  }
  RemoveMessages(state, removed);
}

// Only rows still running are closed, so a finished or failed call keeps its state and revision.
void FinalizeRunningToolCalls(TranscriptReducerStateBase& state,
                              const std::vector<TranscriptToolCallMessage*>& calls) {
  for (TranscriptToolCallMessage* row : calls) {
    if (!row || !row->Tool || row->Tool->State != kToolRunning) continue;
    row->Tool->State = std::string(kToolCompleted);
    ++row->Tool->Rev;
    ++state.Generation;
  }
}

void RecordModelName(TranscriptReducerStateBase& state, const jsonx::Value& value) {
  const std::string* s = value.string_if();
  if (!s) return;
  std::string_view name = TrimJSWhitespace(*s);
  // A blank name never replaces a known one, and a repeated name does not raise the generation.
  if (name.empty() || name == state.ModelName) return;
  state.ModelName = std::string(name);
  ++state.Generation;
}

// Gives 0 for anything but a readable date string, numbers included; ReconcileLocalEcho takes such
// a 0 as "now".
int64_t ParseTimestamp(const jsonx::Value& value) {
  const std::string* s = value.string_if();
  if (!s || s->empty()) return 0;
  auto [ms, ok] = jsDateParse(*s);
  return ok ? ms : 0;
}

}  // namespace hook::transcript
