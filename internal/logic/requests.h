// What a prompt or an answer hands the host daemon besides its text: the
// records the gateway client's requests take and the session screen passes
// through its Gateway interface. They live here, under both, so neither the
// screen includes a gateway header nor the gateway a screen header, and
// nothing copies one form into another on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hook/gatewayapi/requests.h"

namespace nadro::logic {

// The pane a prompt falls back to when the daemon has no recorded terminal
// state for the session.
struct PaneTarget {
  std::string Pane;
  std::string Tab;
  bool operator==(const PaneTarget&) const = default;
};

// The parts of a prompt beyond its text: texts attached as pasted blocks,
// images (standard base64 and MIME type, as the daemon's body carries them)
// and whether the daemon should send it at once.
struct PromptInput {
  std::vector<std::string> PastedText;
  std::vector<hook::gatewayapi::PromptImage> Images;
  bool SendNow = false;
  bool operator==(const PromptInput&) const = default;
};

// One answer of a pending question prompt: the chosen options, and the
// typed text (empty when none).
struct QuestionAnswer {
  std::vector<int64_t> OptionIndexes;
  std::string Text;
  bool operator==(const QuestionAnswer&) const = default;
};

// A question asked outside a pending prompt, as the daemon takes it back,
// and one answer to it: an option's index, or typed text.
struct AsyncQuestion {
  std::string ID, Header, Question;
  std::vector<std::string> Options;
  bool operator==(const AsyncQuestion&) const = default;
};
struct AsyncAnswer {
  int64_t OptionIndex = 0;
  std::string Text;
  bool operator==(const AsyncAnswer&) const = default;
};

// The pick on a plan menu: the tool call, the menu's title, the plan, its
// options and the chosen one.
struct PlanAnswer {
  std::string ToolUseID, Title, Plan;
  std::vector<std::string> Options;
  int64_t OptionIndex = 0;
  bool operator==(const PlanAnswer&) const = default;
};

}  // namespace nadro::logic
