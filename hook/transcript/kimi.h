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

class kimiTranscriptEngine final : public TranscriptEngine {
 public:
  void AppendLocalEcho(std::string_view text) override;
  bool Reduce(const std::vector<TranscriptEntry>& entries,
              const TranscriptReduceMode& mode) override;
  const TranscriptReducerStateBase& State() const override { return state_; }

 private:
  KimiTranscriptReducerState state_;
};

std::unique_ptr<TranscriptEngine> createKimiTranscriptEngine();

// Shared with the other rebuild readers.

// A finite number above 0: below 1e12 seconds (× 1000), else milliseconds,
// the fraction dropped; beyond the range of a time value, or anything else,
// 0.
int64_t epochSecondsOrMs(const jsonx::Value& v);
// The echoes that no built user row matches (a row takes the latest equal
// echo) and that are at most 15 s old.
std::vector<TranscriptMessagePtr> unmatchedLocalEchoes(
    const std::vector<TranscriptMessagePtr>& rows, const std::vector<TranscriptMessagePtr>& echoes);
// A string trimmed; a list: the non-empty "text" of its "text" parts joined
// by line feeds, trimmed; else "".
std::string cursorContentText(const jsonx::Value& content);
// Character references and the five named XML entities decoded in one pass.
std::string decodeXMLEntities(std::string_view text);

}  // namespace hook::transcript
