// The Kimi reader: the event log of a Kimi CLI session. Every record is kept
// by line (the first copy of a line wins); rows come from the records in
// line order. A batch of lines after the last kept one adds its rows after
// the rows shown; a batch with an earlier new line rebuilds the whole row
// list.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/packed.h"

namespace hook::transcript {

// What a record may still change of the rows before it: calls by id, the
// calls that may still run, shell commands waiting for their output, the
// text that streams on, and the model last named.
struct KimiRowBuilder {
  std::unordered_map<std::string, std::shared_ptr<TranscriptToolCallMessage>> calls;
  std::vector<std::shared_ptr<TranscriptToolCallMessage>> running;
  std::deque<std::shared_ptr<TranscriptUserTextMessage>> shells;
  std::string streamKey;
  std::shared_ptr<TranscriptAgentTextMessage> stream;
  std::string model;
};

struct KimiTranscriptReducerState : TranscriptReducerStateBase {
  // The kept records, packed, by line.
  std::map<int64_t, PackedValue> EntriesByLine;
  KimiRowBuilder Builder;
  // Rebuilds of the whole row list so far.
  int64_t Rebuilds = 0;
};

bool ReduceKimiTranscriptEntries(KimiTranscriptReducerState& state,
                                 const std::vector<TranscriptEntry>& entries,
                                 const TranscriptReduceMode& mode);
// The same over packed entries, whose bytes the kept records are.
bool ReducePackedKimiTranscriptEntries(KimiTranscriptReducerState& state,
                                       const std::vector<PackedTranscriptEntry>& entries,
                                       const TranscriptReduceMode& mode);

using kimiTranscriptEngine = ReducerTranscriptEngine<KimiTranscriptReducerState, &ReduceKimiTranscriptEntries,
                                                     &AppendLocalEchoMessage, &ReducePackedKimiTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createKimiTranscriptEngine();

// Character references and the five named XML entities decoded in one pass.
std::string decodeXMLEntities(std::string_view text);

}  // namespace hook::transcript
