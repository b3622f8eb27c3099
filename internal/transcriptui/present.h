// One tool call as a card shows it: icon kind, title, one-line subject and,
// where the tool allows, a compact diff, change counts, per-file edits, a
// to-do list, a result line, output, web sources or the questions it asked.
// Knowledge of each agent family's tool names and input shapes lives here.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/tools.h"
#include "internal/transcriptui/diffs.h"
#include "internal/transcriptui/questions.h"

namespace nadro::transcriptui {

// "shell", "read", "edit", "search", "task", "todo", "web", "question" or
// "generic".
using ToolIconKind = std::string;
// "pending", "current" or "done".
using TodoState = std::string;

struct TodoItem {
  std::string Text;
  TodoState State;

  static constexpr auto JsonMembers() {
    return json::Fields("TodoItem", json::Field("text", &TodoItem::Text),
                        json::Field("state", &TodoItem::State));
  }
  bool operator==(const TodoItem&) const = default;
};

struct ToolPresentation {
  ToolIconKind Icon;
  std::string Title;
  std::string Subject;
  std::vector<DiffLine> Diff;
  std::optional<DiffStat> Stats;
  std::vector<FileEdit> FileEdits;
  int64_t MoreFileEdits = 0;
  std::vector<TodoItem> Todos;
  std::string ResultLine;
  std::string Output;
  std::vector<hook::transcript::WebRunSource> Sources;
  std::vector<AnsweredQuestion> Questions;

  static constexpr auto JsonMembers() {
    using T = ToolPresentation;
    return json::Fields(
        "ToolPresentation", json::Field("icon", &T::Icon), json::Field("title", &T::Title),
        json::Field("subject", &T::Subject), json::Field("diff", &T::Diff, json::omitempty),
        json::Field("stats", &T::Stats, json::omitempty),
        json::Field("fileEdits", &T::FileEdits, json::omitempty),
        json::Field("moreFileEdits", &T::MoreFileEdits, json::omitempty),
        json::Field("todos", &T::Todos, json::omitempty),
        json::Field("resultLine", &T::ResultLine, json::omitempty),
        json::Field("output", &T::Output, json::omitempty),
        json::Field("sources", &T::Sources, json::omitempty),
        json::Field("questions", &T::Questions, json::omitempty));
  }
  bool operator==(const ToolPresentation&) const = default;
};

using hook::transcript::TranscriptToolCall;

ToolPresentation PresentTool(const TranscriptToolCall& call);
// The error line of a failed call ("failed" when it has no text) and true;
// empty and false for any other state.
std::pair<std::string, bool> ToolErrorText(const TranscriptToolCall& call);

std::string bashOutput(const TranscriptToolCall& call, const Value& metadata);
std::string resultLineOf(std::string_view output);
std::string readResultLine(const Value& metadata);
std::vector<TodoItem> todosFrom(const Value* list, std::string_view textKey);
// The presentation of an ask-user call, or nothing when it is not shown as
// a question.
std::optional<ToolPresentation> questionPresentation(const TranscriptToolCall& call,
                                                     const Value& input);

}  // namespace nadro::transcriptui
