// The Grok reader: a log of session-update notifications (user and agent
// message chunks, thoughts, tool calls and their updates, turn ends,
// rewinds). Every line is kept (the first copy of a line wins); the
// timeline is built from them in line order. A batch of lines after the
// last kept one goes on from the timeline as it stands; a batch with an
// earlier new line rebuilds it. With it the readers of single update
// fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/packed.h"

namespace hook::transcript {

struct GrokTranscriptReducerState : TranscriptReducerStateBase {
  // The kept records, packed, by line.
  std::map<int64_t, PackedValue> EntriesByLine;
  // The timeline builder, kept between batches (its type is the reader's
  // own); none before the first batch.
  std::shared_ptr<void> Timeline;
  // Rebuilds of the whole timeline so far.
  int64_t Rebuilds = 0;
};

bool ReduceGrokTranscriptEntries(GrokTranscriptReducerState& state,
                                 const std::vector<TranscriptEntry>& entries,
                                 const TranscriptReduceMode& mode);
// The same over packed entries, whose bytes the kept records are.
bool ReducePackedGrokTranscriptEntries(GrokTranscriptReducerState& state,
                                       const std::vector<PackedTranscriptEntry>& entries,
                                       const TranscriptReduceMode& mode);

using grokTranscriptEngine = ReducerTranscriptEngine<GrokTranscriptReducerState, &ReduceGrokTranscriptEntries,
                                                     &AppendLocalEchoMessage, &ReducePackedGrokTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createGrokTranscriptEngine();

// Fields of one update.

// The member of an update's "_meta" under which the agent describes a
// tool call.
inline constexpr std::string_view kGrokToolMetaKey = "grok.dev/tool";

struct grokToolMetaInfo {
  std::string name;
  std::string kind;
  jsonx::Value input;  // a record, or absent
  bool present = false;
};

grokToolMetaInfo grokToolMeta(const jsonx::Value& update);
std::string grokToolName(const jsonx::Value& update);
// The common tool name for an agent's name and kind ("read_file" → "Read").
std::string normalizeGrokToolName(std::string_view name, std::string_view kind);
std::string grokToolState(const jsonx::Value& status, const std::string& fallback);
// The text blocks joined by line feeds, and the images, of a content value.
std::pair<std::string, std::vector<TranscriptImageRef>> grokContentParts(const jsonx::Value& content,
                                                                         int64_t line);
std::vector<TranscriptImageRef> grokImageRefs(const jsonx::Value& content, int64_t line);
// The row time of a record: the update meta's "agentTimestampMs", else the
// record's "timestamp"; 0 when neither reads or the time is out of range.
int64_t grokRowTimestamp(const jsonx::Value& record, const jsonx::Value& updateMeta);
std::optional<double> grokTimestampValue(const jsonx::Value& v);
// A finite number without a fraction.
std::optional<double> grokIntegerValue(const jsonx::Value& v);
// A finite number above 0. Shared with the Kimi reader.
std::optional<double> grokPositiveNumber(const jsonx::Value& v);

}  // namespace hook::transcript
