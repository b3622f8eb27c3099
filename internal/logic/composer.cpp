/*
 * Holds the decisions behind the composer and the sub-agent list, mostly as functions that keep no
 * state. Sub-agent JSON goes through ParseSubagents, OrderSubagents and SubagentTabs, and the
 * elapsed time is computed and formatted separately. Pasted text is judged by size, read back from
 * storage and joined with the typed text. ImeGuard is the one stateful part: it needs both
 * composition events to decide whether an Enter should be ignored.
 */
#include "internal/logic/composer.h"

#include <algorithm>
#include <cmath>

#include "base/json/json.h"
#include "base/utf/utf.h"
#include "internal/logic/version.h"

namespace nadro::logic {

namespace json = base::json;

namespace {

bool IsStatus(std::string_view s) {
  return s == "running" || s == "idle" || s == "completed" || s == "failed" || s == "killed" ||
         s == "stopped";
}
// An idle sub-agent still counts as active: it sorts among the running ones and its elapsed time
// keeps growing.
bool IsActive(const TranscriptSubagent& s) { return s.Status == "running" || s.Status == "idle"; }

std::string Text(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return (v && v->is_string()) ? v->string() : std::string();
}
bool True(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return v && v->is_bool() && v->bool_value();
}

// 49283072 bytes, and a file of exactly this size still fits. PlanUpload returns the same 47 as
// its limit, so change both together.
constexpr int64_t kJSONUploadLimit = 47LL * 1024 * 1024;

}  // namespace

// Bad input never fails the call: text that isn't a JSON array gives an empty list, and an element
// without a non-empty agentId is skipped.
std::vector<TranscriptSubagent> ParseSubagents(std::string_view jsonText) {
  std::vector<TranscriptSubagent> out;
  auto parsed = json::Parse(jsonText);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& el : parsed->array()) {
    if (!el.is_object()) continue;
    TranscriptSubagent s;
    s.AgentID = Text(el, "agentId");
    if (s.AgentID.empty()) continue;
    s.ToolUseID = Text(el, "toolUseId");
    s.Name = Text(el, "name");
    s.Description = Text(el, "description");
    s.AgentType = Text(el, "agentType");
    s.StartedAt = Text(el, "startedAt");
    s.UpdatedAt = Text(el, "updatedAt");
    s.Model = Text(el, "model");
    s.Account = Text(el, "account");
    s.Result = Text(el, "result");
    s.Teammate = True(el, "teammate");
    s.Hidden = True(el, "hidden");
    // Zero doubles as "no duration reported", which is how SubagentElapsedMs reads it, so negative
    // values become zero.
    if (const json::Value* d = el.Find("durationMs"); d && d->is_number())
      s.DurationMs = std::max(0.0, d->number());
    std::string st = Text(el, "status");
    // A missing or unknown status, such as "done", is taken as running.
    s.Status = IsStatus(st) ? st : "running";
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<TranscriptSubagent> OrderSubagents(const std::vector<TranscriptSubagent>& list) {
  std::vector<TranscriptSubagent> active, finished;
  for (const auto& s : list) (IsActive(s) ? active : finished).push_back(s);
  // Times are compared as text, so an empty start sorts first. The stable sort keeps the input
  // order of equal times.
  std::stable_sort(active.begin(), active.end(),
                   [](const auto& a, const auto& b) { return a.StartedAt < b.StartedAt; });
  std::stable_sort(finished.begin(), finished.end(),
                   [](const auto& a, const auto& b) { return a.UpdatedAt > b.UpdatedAt; });
  active.insert(active.end(), finished.begin(), finished.end());
  return active;
}

std::pair<std::vector<TranscriptSubagent>, std::vector<TranscriptSubagent>> SubagentTabs(
    const std::vector<TranscriptSubagent>& list, std::string_view selectedID) {
  std::pair<std::vector<TranscriptSubagent>, std::vector<TranscriptSubagent>> out;
  // The loop owns the ordered copy, so its elements can be moved out without touching the caller's
  // list.
  for (auto& s : OrderSubagents(list)) {
    if (!s.Hidden || s.AgentID == selectedID)
      out.first.push_back(std::move(s));
    else
      out.second.push_back(std::move(s));
  }
  return out;
}

std::optional<double> SubagentElapsedMs(const base::Time& now, const TranscriptSubagent& s) {
  // A reported duration wins over the clock, even for an active sub-agent.
  if (s.DurationMs > 0) return s.DurationMs;
  if (!IsActive(s) || s.StartedAt.empty()) return std::nullopt;
  auto start = base::Time::ParseRFC3339(s.StartedAt);
  if (!start.ok()) return std::nullopt;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(*start)).count();
  // A start later than now gives 0 rather than a negative time.
  return static_cast<double>(std::max<int64_t>(0, ms));
}

std::string FormatSubagentElapsed(double ms) {
  // Rounds half up to whole seconds: 59499 ms gives 59s, 59500 ms gives 1m 0s.
  double secs = std::floor(ms / 1000.0 + 0.5);
  if (!(secs >= 0)) secs = 0;  // NaN and negatives
  // Keeps the value within int64_t, since converting a larger double would be undefined.
  if (secs > 9.0e15) secs = 9.0e15;
  int64_t seconds = static_cast<int64_t>(secs);
  int64_t hours = seconds / 3600, minutes = (seconds % 3600) / 60, rest = seconds % 60;
  // Seconds are dropped from one hour up: 3725 seconds show as 1h 2m.
  if (hours > 0) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  if (minutes > 0) return std::to_string(minutes) + "m " + std::to_string(rest) + "s";
  return std::to_string(rest) + "s";
}

bool ShouldAttachPastedText(std::string_view text) {
  // Counted in UTF-16 units, so 500 emoji of two units each reach the limit.
  if (base::utf::UTF16Len(text) >= 1000) return true;
  size_t pieces = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ++pieces;
      // Skips the LF of a CRLF pair so that it counts as one break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++pieces;
    }
  }
  // Each break starts a new piece, even at the end of the text, so nine breaks make ten pieces and
  // are enough.
  return pieces > 9;
}

std::vector<std::string> ReadPastedTextDraft(const Storage& store, std::string_view fullKey) {
  auto [value, present] = store.Get(fullKey);
  if (!present) value = "[]";
  auto parsed = json::Parse(value);
  std::vector<std::string> out;
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& el : parsed->array()) {
    // One element that isn't a string discards the whole draft, including strings already read.
    if (!el.is_string()) return {};
    out.push_back(el.string());
  }
  return out;
}

std::string PromptDisplayText(std::string_view typed, const std::vector<std::string>& pasted) {
  std::string out;
  auto add = [&](std::string_view s) {
    if (s.empty()) return;
    if (!out.empty()) out += "\n\n";
    out.append(s);
  };
  // Pasted texts come before the typed one. Empty parts are skipped, so no blank gap is left for
  // them.
  for (const auto& p : pasted) add(p);
  add(typed);
  return out;
}

// Without a tool use ID the key is joined from the questions, each by its ID or else its text, as
// in "q1 | Which?".
std::string QuestionFormKey(const hook::gatewayapi::PendingPrompt& p) {
  if (!p.ToolUseID.empty()) return p.ToolUseID;
  std::string out;
  for (size_t i = 0; i < p.Questions.size(); ++i) {
    if (i) out += " | ";
    out += p.Questions[i].ID.empty() ? p.Questions[i].Question : p.Questions[i].ID;
  }
  return out;
}

std::pair<std::string, int> PlanUpload(std::string_view daemonVersion, int64_t size) {
  // An empty version needs its own test: IsVersionBehind returns false for it, which would choose
  // the raw form for an unknown daemon.
  if (!daemonVersion.empty() && !IsVersionBehind(daemonVersion, "0.4.7")) return {"raw", 0};
  if (size <= kJSONUploadLimit) return {"json", 0};
  return {"tooLarge", 47};
}

ImeGuard::ImeGuard(Now clock) : clock_(std::move(clock)) {
  // Tests the member because the parameter has already been moved from.
  if (!clock_) clock_ = [] { return base::RealClock().Now(); };
}

void ImeGuard::OnCompositionStart() { composing_ = true; }

void ImeGuard::OnCompositionEnd() {
  composing_ = false;
  // The end time lets ShouldIgnoreEnter catch an Enter that arrives just after the composition has
  // closed.
  endedAt_ = clock_();
}

bool ImeGuard::ShouldIgnoreEnter(const EnterKey& key) const {
  if (composing_ || key.IsComposing || key.KeyCode == 229) return true;
  if (!endedAt_) return false;
  // The limit itself is outside the window: 49 ms after the end Enter is ignored, at 50 ms it
  // counts.
  return clock_() - *endedAt_ < std::chrono::milliseconds(50);
}

}  // namespace nadro::logic
