// The Codex reader: Codex logs (one JSON record per line) reduced to
// transcript rows incrementally, with the exec-tool normaliser that shows
// the tool calls nested in an "exec" script, and the parsers of call
// outputs and user shell records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/messages.h"

namespace hook::transcript {

// ---------------------------------------------------------------------------
// Exec-tool normaliser.

struct NormalizedCodexToolCall {
  std::string Name;
  jsonx::Value Input;
};

struct nestedToolCall {
  std::string name;
  std::string argument;
  bool operator==(const nestedToolCall&) const = default;
};

// The tool calls nested in an "exec" script, or {name, input} unchanged
// when the script does not decode. Never empty.
std::vector<NormalizedCodexToolCall> NormalizeCodexExecTools(std::string_view name,
                                                             const jsonx::Value& input);
// The nested calls with their first arguments; nullopt when the scans have
// read more than 8 times the script's length (hostile scripts with many
// unclosed calls would otherwise cost quadratic time).
std::optional<std::vector<nestedToolCall>> findNestedToolCalls(std::string_view script);
// A JavaScript object literal rewritten towards JSON: quoted keys, single-
// and back-quoted strings, no trailing commas.
std::string jsonCompatibleObjectLiteral(std::string_view text);

// ---------------------------------------------------------------------------
// Call outputs and user shell records.

struct ParsedCodexCallOutput {
  jsonx::Value Result;
  jsonx::Value ResultMeta;
  bool IsError = false;
  std::vector<TranscriptImageRef> Images;
};

ParsedCodexCallOutput ParseCodexCallOutput(const jsonx::Value& output);
bool callOutputTextIsError(std::string_view text);
std::optional<TranscriptUserShell> ParseCodexUserShell(std::string_view text);
// Number(text) for a decimal text: "" is 0, a non-number NaN.
double jsNumber(std::string_view text);
// Math.round(Number(text) * 1000): seconds to whole milliseconds.
double codexDurationMs(std::string_view seconds);

// ---------------------------------------------------------------------------
// Reader.

using CodexToolRowPtr = std::shared_ptr<TranscriptToolCallMessage>;

struct CodexTranscriptReducerState : TranscriptReducerStateBase {
  std::unordered_map<std::string, std::vector<CodexToolRowPtr>> ToolCallsByCallID;
  std::unordered_map<std::string, ParsedCodexCallOutput> PendingOutputs;
  std::vector<std::string> RecentUserTexts;
  std::vector<TranscriptImageRef> PendingUserImages;

  // Calls opened "running" in append mode with their key: finalisation
  // looks only at these, not at every call of the session.
  std::vector<std::pair<CodexToolRowPtr, std::string>> maybeRunning;
};

bool ReduceCodexTranscriptEntries(CodexTranscriptReducerState& state,
                                  const std::vector<TranscriptEntry>& entries,
                                  const TranscriptReduceMode& mode);

using codexTranscriptEngine = ReducerTranscriptEngine<CodexTranscriptReducerState, &ReduceCodexTranscriptEntries>;

std::unique_ptr<TranscriptEngine> createCodexTranscriptEngine();

}  // namespace hook::transcript
