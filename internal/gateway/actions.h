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
#include "internal/logic/requests.h"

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

// The records a prompt or an answer carries, shared with the screens that
// make them.
using logic::AsyncAnswer;
using logic::AsyncQuestion;
using logic::PaneTarget;
using logic::PlanAnswer;
using logic::PromptInput;
using logic::QuestionAnswer;

// The time limit of an upload: 60 s plus 1 ms for every started 100 bytes.
std::chrono::nanoseconds UploadTimeout(int64_t length);

// Whether a prompt to a session should go to its pane instead.
bool ShouldRetryPromptToPane(bool has_target, int status, std::string_view body);

}  // namespace nadro::gateway
