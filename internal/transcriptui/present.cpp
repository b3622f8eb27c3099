/*
 * Turns one recorded tool call into the card that shows it. PresentTool reads the call's input and
 * result metadata as objects, matches the tool name against a chain of exact spellings, and lets
 * the matching branch fill the card's fields. A name that no branch lists is tried as a question,
 * then as a shell command, and ends as a generic card. The helpers keep no state: they build their
 * results from their arguments. ToolErrorText works apart from this and yields a line only for
 * calls in the error state.
 */
#include "internal/transcriptui/present.h"

#include "base/utf/utf.h"

namespace nadro::transcriptui {

namespace transcript = hook::transcript;

namespace {

// White space of Unicode (not ECMAScript's: U+0085 in, U+FEFF out).
bool isUnicodeSpace(char32_t r) {
  // Bounds are inclusive. The 0x2000 range ends at 0x200A, so the zero width space U+200B is not
  // trimmed.
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

std::string_view unicodeTrim(std::string_view s) {
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeRune(s, 0);
    // A valid character at or above U+0080 takes at least two bytes in UTF-8, so a one-byte decode
    // of such a byte means malformed input. Trimming stops there and the byte is kept. The loop
    // from the end applies the same rule.
    if ((r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) || !isUnicodeSpace(r.r)) break;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeLastRune(s);
    if ((r.size == 1 && static_cast<unsigned char>(s.back()) >= 0x80) || !isUnicodeSpace(r.r))
      break;
    s.remove_suffix(static_cast<size_t>(r.size));
  }
  return s;
}

// Separators go between parts, even empty ones: {"a", ""} with ", " gives "a, ".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool nameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// Fields not set here keep their defaults, and the JSON form leaves out the empty ones beyond
// icon, title and subject.
ToolPresentation head(std::string icon, std::string title, std::string subject) {
  ToolPresentation p;
  p.Icon = std::move(icon);
  p.Title = std::move(title);
  p.Subject = std::move(subject);
  return p;
}

std::string resultText(const TranscriptToolCall& call) { return toolResultText(call.Result, 0); }

// Sources and output exclude each other: the result text is read only when no sources were found
// in it. Without a recognised operation the title stays "Web" and the subject stays empty. Two
// queries "cats" and "dogs" give the label followed by " ×2" and the subject "cats · dogs".
void webRun(const TranscriptToolCall& call, ToolPresentation& p) {
  std::optional<transcript::WebRunOperation> op =
      transcript::WebRunOperationOf(jsonx::Plain(call.Input));
  Value result = jsonx::Plain(call.Result);
  std::vector<transcript::WebRunSource> sources = transcript::WebRunSources(result);
  std::string output;
  if (sources.empty()) output = jsTrim(transcript::WebRunResultText(result));
  p.Title = "Web";
  if (op) {
    p.Title = op->Label;
    if (op->Items.size() > 1) p.Title += " ×" + std::to_string(op->Items.size());
    p.Subject = firstLine(join(op->Items, " · "), 88);
  }
  if (!sources.empty()) {
    p.ResultLine = std::to_string(sources.size()) + " sources";
    p.Sources = std::move(sources);
  }
  if (!output.empty()) p.Output = truncate(output, 2000);
}

}  // namespace

std::string bashOutput(const TranscriptToolCall& call, const Value& metadata) {
  std::vector<std::string> parts;
  // Stdout comes before stderr whatever their order in the metadata, and an empty stream adds no
  // blank line.
  for (std::string_view k : {"stdout", "stderr"}) {
    std::string_view s = str(metadata, k);
    if (!s.empty()) parts.emplace_back(s);
  }
  std::string all = join(parts, "\n");  // joined views into it
  std::string_view joined = jsTrim(all);
  // The recorded streams win over the result text. If they hold only white space, the result text
  // is used instead, untrimmed, so its indentation survives; a blank result gives an empty string.
  if (!joined.empty()) return truncate(joined, 2000);
  std::string text = resultText(call);
  if (!jsTrim(text).empty()) return truncate(text, 2000);
  return "";
}

std::string resultLineOf(std::string_view output) {
  return output.empty() ? std::string() : firstLine(output, 60);
}

// A missing or non-numeric numLines gives an empty string, so the card has no result line. A value
// of 120 gives "120 lines".
std::string readResultLine(const Value& metadata) {
  const Value* file = member(metadata, "file");
  if (!file || !isObject(*file)) return "";
  const Value* n = member(*file, "numLines");
  if (!n) return "";
  std::optional<double> d = numberValue(*n);
  if (!d) return "";
  return jsonx::FormatNumber(*d) + " lines";
}

std::vector<TodoItem> todosFrom(const Value* list, std::string_view textKey) {
  std::vector<TodoItem> out;
  const jsonx::List* l = list ? list->list() : nullptr;
  if (!l) return out;
  // Each entry yields an item, so the list keeps its length and order. An unknown or missing
  // status counts as pending, and an entry without usable text gets an empty one.
  for (const Value& e : *l) {
    std::string_view status = str(e, "status");
    out.push_back(TodoItem{std::string(str(e, textKey)),
                           status == "completed"     ? "done"
                           : status == "in_progress" ? "current"
                                                     : "pending"});
  }
  return out;
}

std::optional<ToolPresentation> questionPresentation(const TranscriptToolCall& call,
                                                     const Value& input) {
  std::vector<AskUserQuestionItem> questions = AskUserQuestions(input);
  if (questions.empty()) return std::nullopt;
  RecordedAnswers recorded = AskUserAnswers(objectOf(call.ResultMeta), call.Result);
  std::vector<AnsweredQuestion> answered;
  bool anyAnswer = false, allAnswered = true;
  for (AskUserQuestionItem& q : questions) {
    // The answer must be looked up before the next statement moves the question's text, ID and
    // options out of q.
    auto [text, ok] = RecordedAnswerText(q, recorded);
    AnsweredQuestion a{std::move(q.Question), std::move(q.ID),      std::move(q.Header),
                       q.MultiSelect,         q.RecommendedIndex,   std::move(q.Options),
                       std::nullopt};
    if (ok) a.Answer = std::move(text);
    anyAnswer = anyAnswer || ok;
    allAnswered = allAnswered && ok;
    answered.push_back(std::move(a));
  }
  // An ask_user call may carry its answer only as result text. That text can be assigned only when
  // the call completed and asked exactly one question; otherwise nothing is returned and
  // PresentTool goes on to its later checks. A running call skips this and is shown unanswered.
  if (call.Name == "ask_user" && !anyAnswer && call.State != transcript::kToolRunning) {
    std::string text(unicodeTrim(resultText(call)));
    if (call.State != transcript::kToolCompleted || answered.size() != 1 || text.empty())
      return std::nullopt;
    answered[0].Answer = std::move(text);
    // This also lets the result line below be built, as the single question now has its answer.
    allAnswered = true;
  }
  ToolPresentation p;
  p.Icon = "question";
  p.Title = call.Name == "request_user_input_async" ? std::string("Question")
                                                    : transcript::ToolDisplayName(call.Name);
  p.Subject = firstLine(answered[0].Question, 88);
  // With allAnswered true each Answer holds a value, which makes the dereference in the loop
  // valid. One answer out of two leaves the result line empty.
  if (allAnswered) {
    std::vector<std::string> answers;
    for (const AnsweredQuestion& a : answered) answers.push_back(*a.Answer);
    p.ResultLine = firstLine(join(answers, " · "), 60);
  }
  p.Questions = std::move(answered);
  return p;
}

ToolPresentation PresentTool(const TranscriptToolCall& call) {
  const std::string& name = call.Name;
  const Value input = objectOf(call.Input);
  const Value meta = objectOf(call.ResultMeta);
  auto in = [&](std::string_view k) { return std::string(str(input, k)); };
  auto path = [&] { return ShortPath(ToolFilePath(input).first); };
  ToolPresentation p;

  if (name == "LS") {
    p = head("search", "LS", ShortPath(str(input, "path")));
  } else if (nameIn(name, {"Glob", "glob"})) {
    p = head("search", "Glob", in("pattern"));
  } else if (nameIn(name, {"Grep", "grep"})) {
    p = head("search", "Grep", firstLine(str(input, "pattern"), 80));
  } else if (nameIn(name, {"Task", "Agent"})) {
    std::string subject = in("description");
    if (subject.empty()) subject = firstLine(str(input, "prompt"), 80);
    p = head("task", transcript::ToolDisplayName(name), std::move(subject));
  } else if (name == "Bash") {
    p = head("shell", "Bash", firstLine(str(input, "command"), 88));
    p.Output = bashOutput(call, meta);
    p.ResultLine = resultLineOf(p.Output);
    std::tie(p.FileEdits, p.MoreFileEdits) = bashFileEdits(meta);
  } else if (nameIn(name, {"Read", "read", "ReadFile", "read_file"})) {
    p = head("read", "Read", path());
    p.ResultLine = readResultLine(meta);
    p.Output = resultText(call);
  } else if (name == "view_image") {
    p = head("read", transcript::ToolDisplayName(name), ShortPath(str(input, "path")));
  } else if (nameIn(name, {"Edit", "edit", "MultiEdit", "multiedit"})) {
    p = head("edit", "Edit", path());
    p.Diff = structuredPatchDiff(meta);
    // Without a patch in the metadata the diff is built from the input's old and new text. The
    // stats still come from the metadata alone.
    if (p.Diff.empty()) p.Diff = editInputDiff(input);
    p.Stats = structuredPatchStats(meta);
  } else if (nameIn(name, {"Write", "write"})) {
    p = head("edit", "Write", path());
    Diff patch;
    // Only an update takes its diff from the patch. A new file, or an update without patch lines,
    // shows the written content instead.
    if (str(meta, "type") == "update") patch = structuredPatchDiff(meta);
    if (!patch.empty()) {
      p.Diff = std::move(patch);
      p.Stats = structuredPatchStats(meta);
    } else {
      p.Diff = writeDiff(input);
      p.Stats = contentStats(str(input, "content"));
    }
  } else if (nameIn(name, {"apply_patch", "ApplyPatch", "patch"})) {
    std::vector<std::string> paths;
    for (const std::string& f : transcript::ApplyPatchFilePaths(call.Input))
      paths.push_back(ShortPath(f));
    p = head("edit", "Patch", join(paths, ", "));
    p.Diff = applyPatchDiff(call.Input);
  } else if (nameIn(name, {"TodoWrite", "todo"})) {
    p = head("todo", "Tasks", "");
    p.Todos = todosFrom(member(input, "todos"), "content");
  } else if (name == "update_plan") {
    p = head("todo", "Tasks", "");
    p.Todos = todosFrom(member(input, "plan"), "step");
  } else if (name == "ExitPlanMode") {
    p = head("generic", "Plan", firstLine(str(input, "plan"), 88));
    p.Output = in("plan");
    const Value* edited = member(input, "planEdited");
    // bool_if gives a pointer, so the value must be a boolean and also be true.
    if (edited && edited->bool_if() && *edited->bool_if())
      p.ResultLine = "edited since — terminal shows the latest";
  } else if (nameIn(name, {"WebFetch", "WebSearch"})) {
    std::string subject = in("url");
    if (subject.empty()) subject = in("query");
    p = head("web", transcript::ToolDisplayName(name), std::move(subject));
  } else if (name == "web_search") {
    std::string subject = in("query");
    if (subject.empty()) subject = firstLine(firstStringValue(input), 80);
    p = head("web", transcript::ToolDisplayName(name), std::move(subject));
  } else if (name == "web__run") {
    p.Icon = "web";
    webRun(call, p);
  } else if (nameIn(name, {"Python", "python"})) {
    p = head("shell", "Python", firstLine(str(input, "code"), 88));
    p.Output = resultText(call);
  } else {
    // No return here when the call cannot be shown as a question: it then falls through to the
    // shell check and the generic card.
    if (IsQuestionToolName(name))
      if (std::optional<ToolPresentation> q = questionPresentation(call, input)) return *q;
    if (IsShellToolName(name)) {
      p = head("shell", transcript::ToolDisplayName(name), firstLine(ShellCommandText(input).first, 88));
      p.Output = bashOutput(call, meta);
      p.ResultLine = resultLineOf(p.Output);
      return p;
    }
    p = head("generic", transcript::ToolDisplayName(name), firstLine(firstStringValue(input), 80));
    p.Output = resultText(call);
  }
  return p;
}

// The text is trimmed before its first line is taken, so leading blank lines do not hide the
// message.
std::pair<std::string, bool> ToolErrorText(const TranscriptToolCall& call) {
  if (call.State != transcript::kToolError) return {"", false};
  std::string text = firstLine(jsTrim(resultText(call)), 200);
  if (text.empty()) text = "failed";
  return {std::move(text), true};
}

}  // namespace nadro::transcriptui
