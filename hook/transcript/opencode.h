// The OpenCode reader: one message per record (its "info" and "parts");
// each part becomes one row, created once and then updated in place as the
// message arrives again with changed parts. Shell commands the user ran
// show as the user's own rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"

namespace hook::transcript {

struct OpenCodeTranscriptReducerState : TranscriptReducerStateBase {
  std::unordered_map<std::string, TranscriptMessagePtr> MessagesByPartID;
  std::unordered_map<std::string, std::string> PartFingerprints;
  std::unordered_set<std::string> LocalShellParentIDs;
};

bool ReduceOpenCodeTranscriptEntries(OpenCodeTranscriptReducerState& state,
                                     const std::vector<TranscriptEntry>& entries,
                                     const TranscriptReduceMode& mode);

using openCodeTranscriptEngine =
    ReducerTranscriptEngine<OpenCodeTranscriptReducerState, &ReduceOpenCodeTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createOpenCodeTranscriptEngine();

}  // namespace hook::transcript
