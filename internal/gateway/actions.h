// Chat actions of the gateway client and ActionError, the keyed error that
// every typed request returns for a refused or failed action.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nadro::gateway {

struct ActionError {
  int Status = 0;
  std::string Message;
  std::string Key;
  // Values for the "{{name}}" placeholders, in their text form.
  std::map<std::string, std::string> Params;
  bool Unsupported = false;

  // Message; else the key's fallback with its parameters; else
  // "failed (<status>)"; else the fallback of "errors.gatewayUnreachable".
  std::string Error() const;
};

// The error value carrying an ActionError (found with base::As<ActionError>).
base::Error MakeActionError(ActionError e);
// No reply came.
base::Error unreachable();
// Status, the daemon's message and the key with {"status": status}.
base::Error failed(int status, std::string_view body, std::string key);
// Status and the daemon's message, or "<what> (<status>)" without one.
base::Error messageFailed(int status, std::string_view body, const std::string& what);
// Status and key only.
base::Error keyed(int status, std::string key);

// The English fallback of a key, or nullptr for an unknown key.
const char* ActionKeyFallback(std::string_view key);

struct PaneTarget {
  std::string Pane;
  std::string Tab;
};

struct PromptImageInput {
  std::string Data;
  std::string MimeType;
};

struct PromptInput {
  std::vector<std::string> PastedText;
  std::vector<PromptImageInput> Images;
  bool SendNow = false;
};

struct QuestionAnswer {
  std::vector<int64_t> OptionIndexes;
  std::string Text;
};

struct AsyncQuestion {
  std::string ID, Header, Question;
  std::vector<std::string> Options;
};

struct AsyncAnswer {
  int64_t OptionIndex = 0;
  std::string Text;
};

struct PlanAnswer {
  std::string ToolUseID, Title, Plan;
  std::vector<std::string> Options;
  int64_t OptionIndex = 0;
};

// The time limit of an upload: 60 s plus 1 ms for every started 100 bytes.
std::chrono::nanoseconds UploadTimeout(int64_t length);

// Whether a prompt to a session should go to its pane instead.
bool ShouldRetryPromptToPane(bool has_target, int status, std::string_view body);

}  // namespace nadro::gateway
