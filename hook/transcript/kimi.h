// The Kimi reader: the event log of a Kimi CLI session. Every record is kept
// by line (the first copy of a line wins) and the whole row list is rebuilt
// from them, in line order, on each batch that brings a new line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"

namespace hook::transcript {

struct KimiTranscriptReducerState : TranscriptReducerStateBase {
  std::map<int64_t, jsonx::Value> EntriesByLine;
};

bool ReduceKimiTranscriptEntries(KimiTranscriptReducerState& state,
                                 const std::vector<TranscriptEntry>& entries,
                                 const TranscriptReduceMode& mode);

using kimiTranscriptEngine = ReducerTranscriptEngine<KimiTranscriptReducerState, &ReduceKimiTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createKimiTranscriptEngine();

// Character references and the five named XML entities decoded in one pass.
std::string decodeXMLEntities(std::string_view text);

}  // namespace hook::transcript
