// Questions an agent asks without waiting for them: the reply format sent
// back as a user message and its parser, the answers built from what the
// user picked, which questions still wait, and answers read back from the
// user's later messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/messages.h"
#include "internal/transcriptui/questions.h"

namespace nadro::transcriptui {

inline constexpr std::string_view kAsyncQuestionTool = "request_user_input_async";

struct AsyncQuestionAnswer {
  std::optional<int> OptionIndex;
  std::string Text;

  static constexpr auto JsonMembers() {
    using T = AsyncQuestionAnswer;
    return json::Fields("AsyncQuestionAnswer",
                        json::Field("optionIndex", &T::OptionIndex, json::omitempty),
                        json::Field("text", &T::Text, json::omitempty));
  }
  bool operator==(const AsyncQuestionAnswer&) const = default;
};

// Question text to answer text.
using ParsedAnswers = std::map<std::string, std::string, std::less<>>;

// The longest prefix of whole code points of at most max bytes.
std::string_view truncateUTF8(std::string_view text, size_t max);
std::string AsyncQuestionFraming(std::string_view question);
std::optional<std::vector<AsyncQuestionAnswer>> AsyncQuestionAnswers(
    const std::vector<AskUserQuestionItem>& questions, const std::vector<int>& optionIndexes,
    const std::vector<std::string>& texts);
std::pair<std::string, bool> AsyncQuestionReply(const std::vector<AskUserQuestionItem>& questions,
                                                const std::vector<int>& optionIndexes,
                                                const std::vector<std::string>& texts);
std::optional<ParsedAnswers> ParseAsyncQuestionReply(
    const std::vector<AskUserQuestionItem>& questions, std::string_view reply);
std::vector<TranscriptMessagePtr> ReconcileAsyncQuestionAnswers(
    const std::vector<TranscriptMessagePtr>& rows);
// Reconciles rows[from..] onto out, which holds the reconciled rows[..from),
// with no question waiting at from. restarts holds an entry per row of out
// and gets one for each row from on and one for the end: where a rerun must
// start to change nothing before that row (an earlier question still
// waiting for an answer there may yet take one).
void ReconcileAsyncQuestionAnswersFrom(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                                       std::vector<TranscriptMessagePtr>& out,
                                       std::vector<size_t>& restarts);
std::vector<std::string> ActiveAsyncQuestionIDs(const std::vector<TranscriptMessagePtr>& rows);

// The asynchronous questions still waiting, read row by row; a copy is the
// state to read later rows from again.
class AsyncQuestionScan {
 public:
  void Add(const TranscriptMessagePtr& row);
  std::vector<std::string> IDs() const;

 private:
  struct Entry {
    std::string id;
    std::shared_ptr<const std::vector<AskUserQuestionItem>> questions;
  };
  std::vector<Entry> entries_;
};

}  // namespace nadro::transcriptui
