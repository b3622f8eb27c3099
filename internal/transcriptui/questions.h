// Questions that agents ask through tools: the questions of any agent
// family's input normalised into one list, the recorded answers of any
// family collected into one map, each question's answer in display form,
// and the running twin of the question being asked right now.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/messages.h"
#include "internal/transcriptui/text.h"

namespace nadro::transcriptui {

namespace json = base::json;
using hook::transcript::TranscriptMessagePtr;

struct AskUserQuestionOption {
  std::string Label;
  std::string Description;
  std::string ID;
  std::string Preview;

  static constexpr auto JsonMembers() {
    using T = AskUserQuestionOption;
    return json::Fields("AskUserQuestionOption", json::Field("label", &T::Label),
                        json::Field("description", &T::Description), json::Field("id", &T::ID),
                        json::Field("preview", &T::Preview));
  }
  bool operator==(const AskUserQuestionOption&) const = default;
};

struct AskUserQuestionItem {
  std::string Question;
  std::string ID;
  std::string Header;
  bool MultiSelect = false;
  std::optional<int> RecommendedIndex;
  std::vector<AskUserQuestionOption> Options;

  static constexpr auto JsonMembers() {
    using T = AskUserQuestionItem;
    return json::Fields("AskUserQuestionItem", json::Field("question", &T::Question),
                        json::Field("id", &T::ID), json::Field("header", &T::Header),
                        json::Field("multiSelect", &T::MultiSelect),
                        json::Field("recommendedIndex", &T::RecommendedIndex, json::omitempty),
                        json::Field("options", &T::Options));
  }
  bool operator==(const AskUserQuestionItem&) const = default;
};

// A question with its recorded answer (absent when none is recorded; an
// empty text when an empty answer is).
struct AnsweredQuestion {
  std::string Question;
  std::string ID;
  std::string Header;
  bool MultiSelect = false;
  std::optional<int> RecommendedIndex;
  std::vector<AskUserQuestionOption> Options;
  std::optional<std::string> Answer;

  static constexpr auto JsonMembers() {
    using T = AnsweredQuestion;
    return json::Fields("AnsweredQuestion", json::Field("question", &T::Question),
                        json::Field("id", &T::ID), json::Field("header", &T::Header),
                        json::Field("multiSelect", &T::MultiSelect),
                        json::Field("recommendedIndex", &T::RecommendedIndex, json::omitempty),
                        json::Field("options", &T::Options),
                        json::Field("answer", &T::Answer, json::omitempty));
  }
  bool operator==(const AnsweredQuestion&) const = default;
};

// The question the daemon reports as pending for the session.
struct PendingQuestion {
  std::string ToolUseID;
  bool operator==(const PendingQuestion&) const = default;
};

// Question text or id to answer text.
using RecordedAnswers = std::map<std::string, std::string, std::less<>>;

bool IsQuestionToolName(std::string_view name);
std::vector<AskUserQuestionItem> AskUserQuestions(const Value& input);
RecordedAnswers AskUserAnswers(const Value& metadata, const Value& result);
std::pair<std::string, bool> RecordedAnswerText(const AskUserQuestionItem& q,
                                                const RecordedAnswers& recorded);
std::vector<TranscriptMessagePtr> WithoutPendingQuestionTwin(
    const std::vector<TranscriptMessagePtr>& rows, const std::optional<PendingQuestion>& pending);
// The index of the row WithoutPendingQuestionTwin leaves out, if any.
std::optional<size_t> PendingQuestionTwin(const std::vector<TranscriptMessagePtr>& rows,
                                          const std::optional<PendingQuestion>& pending);
int RecommendedBadgeIndex(const AskUserQuestionItem& q);
std::string BadgedOptionLabel(std::string_view label);

}  // namespace nadro::transcriptui
