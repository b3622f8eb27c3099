// Composer and chat helpers: sub-agents of a transcript, pasted text kept as
// attachments, the key of a pending question form, the upload form for a
// file, and the input-method guard against a composition's Enter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "hook/gatewayapi/events.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// "running", "idle", "completed", "failed", "killed" or "stopped".
using SubagentStatus = std::string;

struct TranscriptSubagent {
  std::string AgentID;
  std::string ToolUseID;
  std::string Name;
  std::string Description;
  std::string AgentType;
  bool Teammate = false;
  SubagentStatus Status;
  std::string StartedAt;
  std::string UpdatedAt;
  bool Hidden = false;
  std::string Model;
  std::string Account;
  double DurationMs = 0;
  std::string Result;
  bool operator==(const TranscriptSubagent&) const = default;
};

std::vector<TranscriptSubagent> ParseSubagents(std::string_view jsonText);
// Active ones by start time, then finished ones by latest update.
std::vector<TranscriptSubagent> OrderSubagents(const std::vector<TranscriptSubagent>& list);
// (visible, hidden) tabs; a hidden sub-agent that is selected is visible.
std::pair<std::vector<TranscriptSubagent>, std::vector<TranscriptSubagent>> SubagentTabs(
    const std::vector<TranscriptSubagent>& list, std::string_view selectedID);
std::optional<double> SubagentElapsedMs(const base::Time& now, const TranscriptSubagent& s);
std::string FormatSubagentElapsed(double ms);

bool ShouldAttachPastedText(std::string_view text);
std::vector<std::string> ReadPastedTextDraft(const Storage& store, std::string_view fullKey);
std::string PromptDisplayText(std::string_view typed, const std::vector<std::string>& pasted);
std::string QuestionFormKey(const hook::gatewayapi::PendingPrompt& p);
// ("raw" | "json" | "tooLarge", limit in MiB).
std::pair<std::string, int> PlanUpload(std::string_view daemonVersion, int64_t size);

struct EnterKey {
  int KeyCode = 0;
  bool IsComposing = false;
};

// Keeps the Enter that ends an input-method composition from sending.
class ImeGuard {
 public:
  using Now = std::function<base::Clock::time_point()>;
  explicit ImeGuard(Now clock = nullptr);
  void OnCompositionStart();
  void OnCompositionEnd();
  bool Composing() const { return composing_; }
  bool ShouldIgnoreEnter(const EnterKey& key) const;

 private:
  Now clock_;
  bool composing_ = false;
  std::optional<base::Clock::time_point> endedAt_;
};

}  // namespace nadro::logic
