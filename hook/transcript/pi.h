// The Pi-family reader: Pi, omo and OMP session files (a header, then
// entries forming a tree through id and parentId) reduced to transcript
// rows incrementally, following the newest branch; for OMP also visible
// custom messages, advisories as block quotes and plan proposals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"

namespace hook::transcript {

// ---------------------------------------------------------------------------
// OMP advisories and plan proposals.

struct ompPlanDraft {
  int64_t line = 0;
  std::string plan;
  bool full = false;
};

struct ompPlanProposal {
  int64_t line = 0;
  std::string plan;
  bool planEdited = false;
  std::shared_ptr<TranscriptToolCallMessage> message;
};

struct OMPPlanProposals {
  std::unordered_map<std::string, std::vector<ompPlanDraft>> drafts;
  std::unordered_map<std::string, std::vector<ompPlanProposal>> proposals;
};

std::string FormatOMPAdvisory(const std::string& text);
std::string escapeOMPMarkdown(std::string_view text);
// Looks at one new tool-call row before it is registered; true when an
// earlier proposal row changed.
bool TrackOMPPlanTool(OMPPlanProposals& plans, const std::shared_ptr<TranscriptToolCallMessage>& row,
                      int64_t line);

// ---------------------------------------------------------------------------
// Reader.

using PiFamilySource = std::string;
using PiToolRowPtr = std::shared_ptr<TranscriptToolCallMessage>;

struct piPendingToolResult {
  jsonx::Value result;
  jsonx::Value resultMeta;
  bool isError = false;
  std::vector<TranscriptImageRef> images;
};

struct PiTranscriptReducerState : TranscriptReducerStateBase {
  std::unordered_map<std::string, PiToolRowPtr> ToolCallsByID;
  std::unordered_map<std::string, piPendingToolResult> PendingResults;
  std::unordered_map<std::string, std::string> EntryParent;
  // Per appended entry: the reader's own rows (local echoes not counted)
  // in Messages right after it, less the rows prepended until then. The cut
  // of an abandoned branch adds the rows prepended since, so neither older
  // history put in front nor an echo removed later moves it.
  std::unordered_map<std::string, int64_t> MessageLenAfterEntry;
  // Per appended entry: LocalEchoCounter right after it. Echoes made before
  // the entry and standing right after its rows survive the cut.
  std::unordered_map<std::string, int64_t> echoesAfterEntry;
  std::string ActiveTip;
  std::unique_ptr<OMPPlanProposals> OMPPlans;

  int64_t readerRows = 0;      // rows in Messages that are not local echoes
  int64_t prependedRows = 0;   // rows put in front so far
  // Calls opened "running" in append mode: finalisation looks only at these.
  std::vector<PiToolRowPtr> maybeRunning;
};

bool ReducePiFamilyTranscriptEntries(PiTranscriptReducerState& state,
                                     const std::vector<TranscriptEntry>& entries,
                                     const TranscriptReduceMode& mode,
                                     const PiFamilySource& source);

class piFamilyTranscriptEngine final : public TranscriptEngine {
 public:
  explicit piFamilyTranscriptEngine(PiFamilySource source) : source_(std::move(source)) {}
  void AppendLocalEcho(std::string_view text) override;
  bool Reduce(const std::vector<TranscriptEntry>& entries,
              const TranscriptReduceMode& mode) override;
  const TranscriptReducerStateBase& State() const override { return state_; }
  const PiTranscriptReducerState& PiState() const { return state_; }
  const PiFamilySource& Source() const { return source_; }

 private:
  PiTranscriptReducerState state_;
  PiFamilySource source_;
};

std::unique_ptr<TranscriptEngine> createPiTranscriptEngine();
std::unique_ptr<TranscriptEngine> createOMPTranscriptEngine();

}  // namespace hook::transcript
