// The interactive cards drawn over the chat while an agent waits for the
// user: the question form, the plan prompt, the tool approval with its bar,
// and the asynchronous question card. Each card keeps its state across
// frames, never calls the host itself and hands the user's answer to a
// callback of its owner, which the card's action calls off the UI thread on
// a scope of the owner's runner; the outcome comes back on the UI thread
// through that runner.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "hook/gatewayapi/events.h"
#include "hook/transcript/messages.h"
#include "internal/logic/requests.h"
#include "internal/markdown/markdown.h"
#include "internal/markdown/render.h"
#include "internal/transcriptui/async.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::chatcards {

namespace ui = ruvo::ui;
namespace gw = hook::gatewayapi;
namespace transcript = hook::transcript;

// A refused or failed answer as the daemon keyed it: the owner wraps the
// gateway's action error in this payload (base::Error::WithPayload, the
// gateway's error as the cause) so that the cards can translate its key.
struct ActionFailure {
  int Status = 0;
  std::string Message;
  std::string Key;
  std::map<std::string, std::string> Params;
  bool Unsupported = false;
};

// The user text of an answer error: "" for none; the translation of the key
// (with its parameters) of a keyed failure without a message, unless the
// key has no text; otherwise the error's own text.
std::string ErrorText(const base::Error& err);

// The in-flight state of one card's answer.
struct action {
  bool busy = false;
  std::string what;  // the answer in flight ("approve", "deny"), "" for a card's only action
  std::string err;   // the message of the last failed answer
  uint64_t gen = 0;  // bumped by reset: older outcomes are dropped

  void reset();
  // Starts fn(ctx) on a task of the action's scope of runner unless busy,
  // fn is missing or there is no runner; its outcome is applied on the UI
  // thread, and then ok() runs when fn succeeded. A runner already closed
  // fails the answer at once.
  void run(base::Runner* runner, std::string what, std::function<base::Error(const base::Context&)> fn,
           std::function<void()> ok = nullptr);

  // What run applies on the UI thread once fn returned.
  void apply(uint64_t started, const base::Error& err);

  action() = default;
  action(const action&) = delete;
  action& operator=(const action&) = delete;

 private:
  // The card's work: its end cancels the answer under way and drops its
  // outcome, so that a card gone meanwhile is not touched. Last.
  base::Runner* from_ = nullptr;
  std::unique_ptr<base::Runner> tasks_;
};

// "chat.answering" while busy, else "chat.answer".
std::string answerLabel(bool busy);

// ---- pieces every card is built from ----

ui::Element card(ui::Context& c, const std::function<void()>& body, float alpha, ui::Color color);
void badge(ui::Context& c, std::string_view label, std::string_view text, ui::Color color);
void errorBand(ui::Context& c, std::string_view message);
void footer(ui::Context& c, const std::function<void()>& body);
bool primary(ui::Context& c, std::string_view label, bool enabled, bool busy);
bool secondary(ui::Context& c, std::string_view label, bool enabled, bool busy);
bool option(ui::Context& c, std::string_view label, std::string_view description, bool selected, bool multi);
ui::Element optionMark(ui::Context& c, bool on, bool multi);

// ---- question form ----

// One answer per question, in question order, as the daemon takes it.
using logic::QuestionAnswer;

struct optionRef {
  int index = 0;
  std::string label;
  bool operator==(const optionRef&) const = default;
};

// The option the reference names among options, or -1.
int resolve(const optionRef& r, const std::vector<gw::PendingQuestionOption>& options);

// A preview cut to 12 lines unless unfolded; hidden counts the lines past 12.
struct foldedPreview {
  std::vector<std::string> lines;
  int hidden = 0;
};
foldedPreview foldPreview(std::string_view preview, bool unfolded);

class QuestionForm {
 public:
  // The owner's runner, whose scope the answer runs on: once it closes the
  // request under way ends and its outcome is dropped. None: the card cannot
  // be answered.
  base::Runner* Runner = nullptr;

  using AnswerFunc = std::function<base::Error(const base::Context&, const std::vector<QuestionAnswer>&)>;
  // Draws the card for prompt; without answer it cannot be answered and
  // offers no text fields.
  void View(ui::Context& c, const gw::PendingPrompt& prompt, bool allowText, const AnswerFunc& answer);

  bool Busy() const { return act.busy; }
  const std::string& Err() const { return act.err; }
  const std::vector<std::vector<int>>& Selected() const { return selected; }
  const std::vector<std::string>& Custom() const { return custom; }

  // Internal steps, shared with the tests.
  void sync(const gw::PendingPrompt& prompt);
  void toggle(size_t q, int index, bool multi);
  bool complete(bool allowText) const;
  std::vector<QuestionAnswer> answers(const gw::PendingPrompt& prompt, bool allowText) const;
  int previewIndex(const gw::PendingQuestion& q, size_t qi) const;

  std::string key;
  std::vector<std::vector<int>> selected;
  std::vector<std::string> custom;
  std::vector<optionRef> focused;
  std::vector<optionRef> unfolded;
  action act;

 private:
  void question(ui::Context& c, size_t qi, const gw::PendingQuestion& q, bool fields, bool allowText);
  void optionPreview(ui::Context& c, size_t qi, const gw::PendingQuestion& q, int index);
  void textField(ui::Context& c, size_t qi, const std::string& question, bool multi);
};

// ---- plan prompt, tool approval, approval bar ----

class PlanPrompt {
 public:
  base::Runner* Runner = nullptr;  // as QuestionForm's
  std::shared_ptr<markdown::Diagrams> Diagrams;

  using PickFunc = std::function<base::Error(const base::Context&, int64_t)>;
  void View(ui::Context& c, const gw::PendingPrompt& prompt, const std::optional<gw::AgentPlanMenu>& menu,
            const PickFunc& pick);
  bool Busy() const { return act.busy; }

  void sync(const gw::PendingPrompt& prompt);

  std::string key;
  int selected = -1;
  std::optional<markdown::Doc> doc;
  markdown::State md;
  action act;
};

class ToolApproval {
 public:
  base::Runner* Runner = nullptr;  // as QuestionForm's

  using DecideFunc = std::function<base::Error(const base::Context&, const std::string&)>;
  void View(ui::Context& c, const gw::AgentPendingApproval& approval,
            const std::optional<transcript::TranscriptToolCall>& tool, const DecideFunc& decide);
  bool Busy() const { return act.busy; }

  std::string key;
  action act;
};

// The notice above the composer of what the agent waits for: kind "plan",
// "approval" or anything else for a question.
void ApprovalBar(ui::Context& c, std::string_view kind, bool answerable);
// The bar's text.
std::string approvalBarText(std::string_view kind, bool answerable);

// The tool call an approval is about, from the session's rows (oldest
// first), or none.
std::optional<transcript::TranscriptToolCall> ApprovalDetailTool(
    const std::vector<transcript::TranscriptMessagePtr>& rows);

// The command to show beside the approval's message, or "".
std::string approvalCommand(const gw::AgentPendingApproval& approval,
                            const std::optional<transcript::TranscriptToolCall>& tool);

// ---- asynchronous question ----

class AsyncQuestion {
 public:
  base::Runner* Runner = nullptr;  // as QuestionForm's

  using SendFunc = std::function<base::Error(
      const base::Context&, const std::vector<transcriptui::AsyncQuestionAnswer>&, const std::string& reply)>;
  void View(ui::Context& c, const std::vector<transcriptui::AskUserQuestionItem>& questions, const SendFunc& send);

  bool Busy() const { return act.busy; }
  bool Sent() const { return sent; }

  void setup(const std::vector<transcriptui::AskUserQuestionItem>& questions);

  std::vector<int> selected;
  std::vector<std::string> custom;
  bool sent = false;
  action act;
};

}  // namespace nadro::screens::chatcards
