// Transcript engines: readers that reduce an agent's raw session records to
// transcript rows. The engine table picks one by the agent's source name;
// every engine's state starts with TranscriptReducerStateBase, on which the
// shared local-echo, tool-state, model-name and time operations work.
//
// An engine has no thread or lock of its own: one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "hook/transcript/jsonx/jsonx.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/packed.h"

namespace hook::transcript {

using TranscriptSource = std::string;
// "append": the batch follows everything reduced so far; "prepend": it
// precedes it (older history).
using TranscriptReduceMode = std::string;
inline constexpr std::string_view kReduceAppend = "append";
inline constexpr std::string_view kReducePrepend = "prepend";

struct TranscriptEntry {
  int64_t Line = 0;
  jsonx::Value Raw;

  static constexpr auto JsonMembers() {
    return json::Fields("TranscriptEntry", json::Field("line", &TranscriptEntry::Line),
                        json::Field("raw", &TranscriptEntry::Raw));
  }
};

// An entry whose record is already packed: what a caller that decodes a
// whole file at once hands over, so that only one line is a tree at a time.
struct PackedTranscriptEntry {
  int64_t Line = 0;
  PackedValue Raw;
};

// What the readers that keep their records take from an entry of either
// form: the record packed (a packed entry's own bytes, shared), the record
// as a value (unpacked from a packed entry), and a record with only some
// of its members (see PackedValue::UnpackMembers; a decoded entry's record
// whole).
inline PackedValue PackedRecord(const TranscriptEntry& e) { return PackedValue(e.Raw); }
inline const PackedValue& PackedRecord(const PackedTranscriptEntry& e) { return e.Raw; }
inline const jsonx::Value& RecordValue(const TranscriptEntry& e) { return e.Raw; }
inline jsonx::Value RecordValue(const PackedTranscriptEntry& e) { return e.Raw.Unpack(); }
inline const jsonx::Value& RecordMembers(const TranscriptEntry& e, std::initializer_list<std::string_view>) {
  return e.Raw;
}
inline jsonx::Value RecordMembers(const PackedTranscriptEntry& e, std::initializer_list<std::string_view> keys) {
  return e.Raw.UnpackMembers(keys);
}

// Fills `slice` (handed over empty) with the next entries of a batch, in
// order; false once the batch has none left.
using TranscriptSliceSource = std::function<bool(std::vector<TranscriptEntry>& slice)>;

struct ClaudeTaskCatalog;

struct TranscriptReducerStateBase {
  TranscriptReducerStateBase() = default;
  TranscriptReducerStateBase(const TranscriptReducerStateBase&) = delete;
  TranscriptReducerStateBase& operator=(const TranscriptReducerStateBase&) = delete;
  virtual ~TranscriptReducerStateBase();

  std::vector<TranscriptMessagePtr> Messages;
  std::unordered_set<std::string> SeenIDs;
  std::string ModelName;
  int64_t LocalEchoCounter = 0;
  int64_t Generation = 0;

  // The local echoes still in Messages, oldest first, with their
  // normalised text: a real user row looks only at these.
  struct LiveEcho {
    std::shared_ptr<TranscriptUserTextMessage> row;
    std::string normalized;
  };
  std::vector<LiveEcho> liveEchoes;
};

class TranscriptEngine {
 public:
  virtual ~TranscriptEngine() = default;
  virtual void AppendLocalEcho(std::string_view text) = 0;
  // True exactly when the state's Generation changed.
  virtual bool Reduce(const std::vector<TranscriptEntry>& entries,
                      const TranscriptReduceMode& mode) = 0;
  // Reduce over the entries unpacked, with the same result. The readers
  // that keep every record keep the entries' packed bytes themselves and
  // unpack one record at a time; the others unpack the whole batch first.
  virtual bool ReducePacked(const std::vector<PackedTranscriptEntry>& entries, const TranscriptReduceMode& mode);
  // One batch that arrives a slice at a time (a whole file handed over at
  // once, decoded slice by slice), with the result of Reduce over all the
  // slices' entries together. Each slice is released before the next is
  // decoded: the readers that keep every record pack its entries and reduce
  // the packed batch, so the batch is never held as trees; the others
  // gather the entries and reduce them.
  virtual bool ReduceSlices(const TranscriptSliceSource& next, const TranscriptReduceMode& mode);
  virtual const TranscriptReducerStateBase& State() const = 0;
  // Only the Claude engine keeps a task catalog.
  virtual const ClaudeTaskCatalog* TaskCatalog() const { return nullptr; }
};

using transcriptEngineFactory = std::function<std::unique_ptr<TranscriptEngine>()>;

// A new engine for the source name, or nullptr for a name not in the table.
std::unique_ptr<TranscriptEngine> CreateTranscriptEngine(std::string_view source);
// The registered source names, sorted.
std::vector<std::string> TranscriptSources();

void AppendLocalEchoMessage(TranscriptReducerStateBase& state, std::string_view text);
void ReconcileLocalEcho(TranscriptReducerStateBase& state, std::string_view text,
                        int64_t createdAt);
void FinalizeRunningToolCalls(TranscriptReducerStateBase& state,
                              const std::vector<TranscriptToolCallMessage*>& calls);
void RecordModelName(TranscriptReducerStateBase& state, const jsonx::Value& value);
int64_t ParseTimestamp(const jsonx::Value& value);

// The entries of every slice, packed, each slice released once packed.
std::vector<PackedTranscriptEntry> PackSlices(const TranscriptSliceSource& next);

// Removes rows from Messages by identity, searching from the newest row
// back only as far as the oldest of them.
void RemoveMessages(TranscriptReducerStateBase& state,
                    const std::unordered_set<const TranscriptMessage*>& rows);

// An engine that is its reducer state and the functions over it: the
// readers that need nothing more are this template over their own state
// type and reducer (and, where a reader keeps its own echoes, echo
// function; where it reduces packed entries itself, that reducer).
template <class StateT, auto Reducer, auto Echo = &AppendLocalEchoMessage, auto PackedReducer = nullptr>
class ReducerTranscriptEngine final : public TranscriptEngine {
 public:
  void AppendLocalEcho(std::string_view text) override { Echo(state_, text); }
  bool Reduce(const std::vector<TranscriptEntry>& entries, const TranscriptReduceMode& mode) override {
    return Reducer(state_, entries, mode);
  }
  bool ReducePacked(const std::vector<PackedTranscriptEntry>& entries, const TranscriptReduceMode& mode) override {
    if constexpr (std::is_null_pointer_v<decltype(PackedReducer)>)
      return TranscriptEngine::ReducePacked(entries, mode);
    else
      return PackedReducer(state_, entries, mode);
  }
  bool ReduceSlices(const TranscriptSliceSource& next, const TranscriptReduceMode& mode) override {
    if constexpr (std::is_null_pointer_v<decltype(PackedReducer)>)
      return TranscriptEngine::ReduceSlices(next, mode);
    else
      return PackedReducer(state_, PackSlices(next), mode);
  }
  const TranscriptReducerStateBase& State() const override { return state_; }
  const StateT& ReducerState() const { return state_; }

 private:
  StateT state_;
};

}  // namespace hook::transcript
