// The Cursor reader (also "antigravity"): conversation messages made of
// typed content parts. Every record is kept by line (replaced when it
// changes). A batch of new lines after the last one, none of them writing
// again a message already shown, adds its rows after the rows already
// built; any other change rebuilds the whole row list from the records.
// Local echoes stay until a user turn that is new since the echo shows the
// same text, or until they expire.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/packed.h"

namespace hook::transcript {

// A kept record, packed, with its row identity.
struct CursorRecord {
  PackedValue Raw;
  std::optional<std::string> Identity;
};

struct CursorTranscriptReducerState : TranscriptReducerStateBase {
  std::map<int64_t, CursorRecord> EntriesByLine;
  // The row identities (user turns, long message ids) of the records, and
  // the shown tool calls by call id: what an appended record needs to be
  // added without a rebuild.
  std::unordered_set<std::string> RowIdentities;
  std::unordered_map<std::string, std::shared_ptr<TranscriptToolCallMessage>> CallsByID;
  // Rebuilds of the whole row list so far.
  int64_t Rebuilds = 0;
  std::unordered_set<std::string> KnownUserTurns;
  std::unordered_set<std::string> ConsumedUserTurns;
  // For each pending echo (by row id): the turns known when it was made,
  // which can never answer it.
  std::unordered_map<std::string, std::unordered_set<std::string>> EchoBaselines;
};

bool ReduceCursorTranscriptEntries(CursorTranscriptReducerState& state,
                                   const std::vector<TranscriptEntry>& entries,
                                   const TranscriptReduceMode& mode);
// The same over packed entries, whose bytes the records keep.
bool ReducePackedCursorTranscriptEntries(CursorTranscriptReducerState& state,
                                         const std::vector<PackedTranscriptEntry>& entries,
                                         const TranscriptReduceMode& mode);
void AppendCursorLocalEcho(CursorTranscriptReducerState& state, std::string_view text);
// 15 s for a slash command (/model, /clear all), else ten minutes.
int64_t cursorEchoLifetimeMs(std::string_view text);

using cursorTranscriptEngine =
    ReducerTranscriptEngine<CursorTranscriptReducerState, &ReduceCursorTranscriptEntries, &AppendCursorLocalEcho,
                            &ReducePackedCursorTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createCursorTranscriptEngine();

// A string trimmed; a list: the non-empty "text" of its "text" parts joined
// by line feeds, trimmed; else "". Shared with the Kimi reader.
std::string cursorContentText(const jsonx::Value& content);

}  // namespace hook::transcript
