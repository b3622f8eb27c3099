// The Hermes reader: stored chat messages (user, assistant with tool calls
// and reasoning, tool results) keyed by their message id. The first record
// of an id wins. Rows come from the kept records in line order: a batch
// whose new records all follow the kept ones adds their rows after the rows
// shown; any other batch that brings a new id rebuilds the whole row list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/packed.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

// A kept record, packed, with its line.
struct HermesRecord {
  int64_t Line = 0;
  PackedValue Raw;
};

struct HermesTranscriptReducerState : TranscriptReducerStateBase {
  OrderedMap<HermesRecord> EntriesByRowID;
  // The last line kept, the shown calls by call id and the calls that may
  // still run: what appended records need to be added without a rebuild.
  int64_t LastLine = 0;
  std::unordered_map<std::string, std::shared_ptr<TranscriptToolCallMessage>> CallsByID;
  std::vector<std::shared_ptr<TranscriptToolCallMessage>> RunningCalls;
  // Rebuilds of the whole row list so far.
  int64_t Rebuilds = 0;
};

bool ReduceHermesTranscriptEntries(HermesTranscriptReducerState& state,
                                   const std::vector<TranscriptEntry>& entries,
                                   const TranscriptReduceMode& mode);
// The same over packed entries, whose bytes the records keep.
bool ReducePackedHermesTranscriptEntries(HermesTranscriptReducerState& state,
                                         const std::vector<PackedTranscriptEntry>& entries,
                                         const TranscriptReduceMode& mode);

using hermesTranscriptEngine = ReducerTranscriptEngine<HermesTranscriptReducerState, &ReduceHermesTranscriptEntries,
                                                       &AppendLocalEchoMessage, &ReducePackedHermesTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createHermesTranscriptEngine();

// The key of a record's "id": "hermes:" and a number as JavaScript writes
// it, or a non-blank string unchanged; "" for anything else.
std::string hermesRowKey(const jsonx::Value& id);

// Shared with the Kimi reader.

// A finite number above 0: below 1e12 seconds (× 1000), else milliseconds,
// the fraction dropped; beyond the range of a time value, or anything else,
// 0.
int64_t epochSecondsOrMs(const jsonx::Value& v);
// The echoes that no built user row matches (a row takes the latest equal
// echo) and that are at most 15 s old.
std::vector<TranscriptMessagePtr> unmatchedLocalEchoes(
    const std::vector<TranscriptMessagePtr>& rows, const std::vector<TranscriptMessagePtr>& echoes);
// Puts the echoes taken off the end of s.Messages back after the rows
// appended since, those still unmatched only; matched ones leave SeenIDs
// and the live echoes.
void reattachLocalEchoes(TranscriptReducerStateBase& s, const std::vector<TranscriptMessagePtr>& echoes);

// The local echoes among the rows, in order.
std::vector<TranscriptMessagePtr> LocalEchoRows(const std::vector<TranscriptMessagePtr>& rows);
// Installs a rebuilt row list: Messages, SeenIDs naming exactly its rows,
// the live echoes kept to those still shown, Generation + 1.
void InstallRebuiltRows(TranscriptReducerStateBase& state, std::vector<TranscriptMessagePtr> rows);

}  // namespace hook::transcript
