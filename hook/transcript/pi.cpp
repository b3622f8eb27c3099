// The Pi-family reader with the OMP advisories and plan proposals.
#include "hook/transcript/pi.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "base/utf/utf.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = PiTranscriptReducerState;

#define WS "[\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

struct OMPPatterns {
  std::unique_ptr<RE2> advisory = CompileExact(
      "^<advisory\\b((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>" WS "*([\\s\\S]*?)" WS "*</advisory>$");
  std::unique_ptr<RE2> attribute =
      CompileExact("([\\w-]+)" WS "*=" WS "*(?:\"([^\"]*)\"|'([^']*)')");
  std::unique_ptr<RE2> markdown = CompileExact("[\\\\`*_{}\\[\\]()#+.!<>|~-]");
  std::unique_ptr<RE2> blank_run = CompileExact(WS "+");
};

const OMPPatterns& OP() {
  static const OMPPatterns p;
  return p;
}

[[maybe_unused]] const bool kOMPPatternsReady = (OP(), true);

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

std::string StringMember(const jsonx::Value& v, std::string_view key) {
  jsonx::Value m = jsMember(v, key);
  const std::string* s = m.string_if();
  return s ? *s : std::string();
}

bool IsTrue(const jsonx::Value& v) {
  const bool* b = v.bool_if();
  return b && *b;
}

jsonx::Value Plain(std::initializer_list<std::pair<const char*, jsonx::Value>> members) {
  jsonx::Table t;
  for (const auto& [k, v] : members) t.emplace(k, v);
  return jsonx::Value(std::move(t));
}

}  // namespace

// ---------------------------------------------------------------------------
// OMP advisories and plan proposals.

std::string escapeOMPMarkdown(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, *OP().markdown, "\\\\\\0");
  RE2::GlobalReplace(&s, *OP().blank_run, " ");
  return s;
}

std::string FormatOMPAdvisory(const std::string& text) {
  const std::string_view t = TrimJSWhitespace(text);
  re2::StringPiece attrs_p, body_p;
  if (!RE2::FullMatch(t, *OP().advisory, &attrs_p, &body_p)) return text;
  const std::string_view body = TrimJSWhitespace(body_p);
  if (body.empty()) return text;
  std::unordered_map<std::string, std::string> attrs;
  re2::StringPiece input = attrs_p;
  re2::StringPiece m[4];
  while (!input.empty() &&
         OP().attribute->Match(input, 0, input.size(), RE2::UNANCHORED, m, 4)) {
    std::string value = m[2].data() ? std::string(m[2]) : std::string(m[3]);
    attrs[std::string(m[1])] = std::move(value);
    const size_t end = static_cast<size_t>(m[0].data() + m[0].size() - input.data());
    input.remove_prefix(std::max<size_t>(end, 1));
  }
  const std::string severity(TrimJSWhitespace(attrs["severity"]));
  const std::string guidance(TrimJSWhitespace(attrs["guidance"]));
  std::string head;
  if (!severity.empty()) head = "**" + escapeOMPMarkdown(severity) + "**";
  if (!guidance.empty()) head += (head.empty() ? "" : " \u2014 ") + escapeOMPMarkdown(guidance);
  const std::string whole = head.empty() ? std::string(body) : head + "\n\n" + std::string(body);
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t nl = whole.find('\n', start);
    const std::string_view line =
        std::string_view(whole).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (start) out += "\n";
    out += line.empty() ? std::string(">") : "> " + std::string(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

std::string ompWritePath(const jsonx::Value& input) {
  return std::string(TrimJSWhitespace(StringMember(input, "path")));
}

// The draft with the greatest line below `below`, the first reduced among
// equal lines; only full drafts when `full_only`.
const ompPlanDraft* Before(const std::vector<ompPlanDraft>& drafts, int64_t below, bool full_only) {
  const ompPlanDraft* best = nullptr;
  for (const ompPlanDraft& d : drafts) {
    if (d.line >= below || (full_only && !d.full)) continue;
    if (!best || d.line > best->line) best = &d;
  }
  return best;
}

bool ompFillProposal(ompPlanProposal& p, const std::vector<ompPlanDraft>* drafts) {
  if (!drafts) return false;
  const ompPlanDraft* best = Before(*drafts, p.line, false);
  if (!best) return false;
  std::string plan;
  bool full = false;
  if (best->full) {
    plan = best->plan;
    full = true;
  } else if (const ompPlanDraft* f = Before(*drafts, best->line, true)) {
    plan = f->plan;
  }
  if (p.plan == plan && p.planEdited == !full) return false;
  p.plan = plan;
  p.planEdited = !full;
  TranscriptToolCall& tool = *p.message->Tool;
  jsonx::Table input;
  input.emplace("plan", plan);
  input.emplace("planFilePath", jsMember(tool.Input, "planFilePath"));
  if (!full) input.emplace("planEdited", true);
  tool.Input = jsonx::Value(std::move(input));
  ++tool.Rev;
  return true;
}

}  // namespace

bool TrackOMPPlanTool(OMPPlanProposals& plans, const std::shared_ptr<TranscriptToolCallMessage>& row,
                      int64_t line) {
  if (!row || !row->Tool) return false;
  TranscriptToolCall& tool = *row->Tool;
  const std::string path = ompWritePath(tool.Input);
  if (tool.Name == "write" && path == "xd://propose") {
    const std::string name(TrimJSWhitespace(StringMember(tool.Input, "content")));
    if (name.empty()) return false;
    const std::string planPath = "local://" + name + "-plan.md";
    tool.Name = "ExitPlanMode";
    tool.Input = Plain({{"plan", ""}, {"planFilePath", planPath}});
    ompPlanProposal proposal{line, "", false, row};
    auto it = plans.drafts.find(planPath);
    ompFillProposal(proposal, it == plans.drafts.end() ? nullptr : &it->second);
    plans.proposals[planPath].push_back(std::move(proposal));
    return false;
  }
  if (path.size() >= 8 + 8 && path.starts_with("local://") && path.ends_with("-plan.md")) {
    const jsonx::Value content = jsMember(tool.Input, "content");
    ompPlanDraft d{line, "", false};
    if (tool.Name == "write" && content.string_if()) {
      d.plan = *content.string_if();
      d.full = true;
    }
    std::vector<ompPlanDraft>& drafts = plans.drafts[path];
    drafts.push_back(std::move(d));
    bool changed = false;
    auto it = plans.proposals.find(path);
    if (it != plans.proposals.end())
      for (ompPlanProposal& p : it->second) changed |= ompFillProposal(p, &drafts);
    return changed;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Reader.

namespace {

using Sink = std::function<void(TranscriptMessagePtr)>;

constexpr double kMaxTimeMs = 8.64e15;

bool Claim(State& s, const std::string& id) { return s.SeenIDs.insert(id).second; }

bool IsEcho(const TranscriptMessage* m) {
  auto* u = dynamic_cast<const TranscriptUserTextMessage*>(m);
  return u && u->IsLocalEcho;
}

void Finalize(State& s) {
  std::vector<TranscriptToolCallMessage*> running;
  for (const PiToolRowPtr& row : s.maybeRunning) {
    if (!row->Tool || row->Tool->State != kToolRunning) continue;
    auto it = s.ToolCallsByID.find(row->Tool->ToolUseID);
    if (it != s.ToolCallsByID.end() && it->second == row) running.push_back(row.get());
  }
  s.maybeRunning.clear();
  FinalizeRunningToolCalls(s, running);
}

void piAppendSink(State& s, TranscriptMessagePtr row) {
  if (auto* user = dynamic_cast<TranscriptUserTextMessage*>(row.get())) {
    if (!user->IsLocalEcho) ReconcileLocalEcho(s, user->Text, user->CreatedAt);
  } else if (dynamic_cast<TranscriptAgentTextMessage*>(row.get()) ||
             dynamic_cast<TranscriptTurnMarkerMessage*>(row.get())) {
    Finalize(s);
  }
  s.Messages.push_back(std::move(row));
  ++s.readerRows;
}

int64_t EchoNumber(const TranscriptMessage* m) {
  const std::string& id = m->MessageID();
  constexpr std::string_view kPrefix = "local-echo-";
  if (!std::string_view(id).starts_with(kPrefix)) return 0;
  int64_t n = 0;
  for (char c : std::string_view(id).substr(kPrefix.size())) {
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return INT64_MAX;
    n = n * 10 + (c - '0');
  }
  return n;
}

void piPruneAbandonedBranch(State& s, const std::string& parent) {
  auto it = s.MessageLenAfterEntry.find(parent);
  if (it == s.MessageLenAfterEntry.end()) return;
  const int64_t n = it->second + s.prependedRows;
  if (n < 0 || n >= s.readerRows) return;
  const int64_t echoes = s.echoesAfterEntry[parent];
  // Position right after the parent's n-th reader row, with the echoes
  // that were made before the parent and stand right after it.
  size_t p = 0;
  for (int64_t counted = 0; p < s.Messages.size() && counted < n; ++p)
    if (!IsEcho(s.Messages[p].get())) ++counted;
  while (p < s.Messages.size() && IsEcho(s.Messages[p].get()) &&
         EchoNumber(s.Messages[p].get()) <= echoes)
    ++p;
  std::unordered_set<const TranscriptMessage*> cutEchoes;
  for (size_t i = p; i < s.Messages.size(); ++i) {
    const TranscriptMessagePtr& row = s.Messages[i];
    if (IsEcho(row.get())) {
      cutEchoes.insert(row.get());
      continue;
    }
    auto call = std::dynamic_pointer_cast<TranscriptToolCallMessage>(row);
    if (!call || !call->Tool) continue;
    auto t = s.ToolCallsByID.find(call->Tool->ToolUseID);
    if (t != s.ToolCallsByID.end() && t->second == call) s.ToolCallsByID.erase(t);
    s.PendingResults.erase(call->Tool->ToolUseID);
  }
  s.Messages.resize(p);
  s.readerRows = n;
  if (!cutEchoes.empty())
    std::erase_if(s.liveEchoes, [&](const TranscriptReducerStateBase::LiveEcho& e) {
      return cutEchoes.count(e.row.get()) != 0;
    });
  s.ActiveTip = parent;
  ++s.Generation;
}

std::optional<double> positiveNumber(const jsonx::Value& v) {
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x) || x <= 0) return std::nullopt;
  return x;
}

int64_t piTimestamp(const jsonx::Value& entryDate, const jsonx::Value& messageTime) {
  const int64_t t = ParseTimestamp(entryDate);
  if (t > 0) return t;
  std::optional<double> m = positiveNumber(messageTime);
  if (!m) return 0;
  const double ms = *m < 1e12 ? *m * 1000 : *m;
  // Converted only within the range of a time value; beyond it reads as 0.
  if (!(ms <= kMaxTimeMs)) return 0;
  return static_cast<int64_t>(ms);
}

std::string piTextBlocks(const jsonx::Value& blocks) {
  std::string out;
  const jsonx::List* list = blocks.list();
  if (!list) return out;
  bool any = false;
  for (const jsonx::Value& b : *list) {
    if (StringMember(b, "type") != "text") continue;
    const std::string text = StringMember(b, "text");
    const std::string_view t = TrimJSWhitespace(text);
    if (t.empty()) continue;
    if (any) out += "\n";
    out += t;
    any = true;
  }
  return out;
}

std::vector<TranscriptImageRef> piImageRefs(const jsonx::Value& blocks, int64_t line) {
  std::vector<TranscriptImageRef> out;
  const jsonx::List* list = blocks.list();
  if (!list) return out;
  for (size_t i = 0; i < list->size(); ++i) {
    const jsonx::Value& b = (*list)[i];
    if (StringMember(b, "type") != "image") continue;
    TranscriptImageRef ref;
    ref.Line = line;
    ref.Block = static_cast<int64_t>(i);
    jsonx::Value mt = jsMember(b, "mimeType");
    if (const std::string* s = mt.string_if()) ref.MediaType = *s;
    ref.Width = positiveNumber(jsMember(b, "width"));
    ref.Height = positiveNumber(jsMember(b, "height"));
    out.push_back(std::move(ref));
  }
  return out;
}

// (todos, found)
std::pair<jsonx::List, bool> piTodosFromInitList(const jsonx::Value& args) {
  jsonx::List todos;
  if (!IsRecord(args) || StringMember(args, "op") != "init") return {todos, false};
  jsonx::Value list = jsMember(args, "list");
  if (!list.list()) return {todos, false};
  for (const jsonx::Value& phase : *list.list()) {
    jsonx::Value items = jsMember(phase, "items");
    if (!items.list()) continue;
    for (const jsonx::Value& item : *items.list()) {
      const std::string* s = item.string_if();
      if (!s || s->empty()) continue;
      todos.push_back(Plain({{"content", *s}, {"status", "pending"}}));
    }
  }
  return {todos, true};
}

std::pair<jsonx::List, bool> piTodosFromPhases(const jsonx::Value& details) {
  jsonx::List todos;
  jsonx::Value phases = jsMember(details, "phases");
  if (!phases.list()) return {todos, false};
  for (const jsonx::Value& phase : *phases.list()) {
    jsonx::Value tasks = jsMember(phase, "tasks");
    if (!tasks.list()) continue;
    for (const jsonx::Value& task : *tasks.list()) {
      const std::string content = StringMember(task, "content");
      if (content.empty()) continue;
      jsonx::Value status = jsMember(task, "status");
      todos.push_back(Plain({{"content", content},
                             {"status", status.string_if() ? status : jsonx::Value("pending")}}));
    }
  }
  return {todos, true};
}

jsonx::Value piWithPhasedTodos(const jsonx::Value& input, std::pair<jsonx::List, bool> todos) {
  if (!todos.second || !IsRecord(input)) return input;
  jsonx::Table t;
  for (const jsonx::Member& m : jsonx::Entries(input)) t.insert_or_assign(m.Key, m.Value);
  t.insert_or_assign("todos", jsonx::Value(std::move(todos.first)));
  return jsonx::Value(std::move(t));
}

void piApplyResult(TranscriptToolCall& tool, const jsonx::Value& result, const jsonx::Value& meta,
                   bool isError, const std::vector<TranscriptImageRef>& images) {
  tool.State = std::string(isError ? kToolError : kToolCompleted);
  tool.Result = result;
  tool.ResultMeta = meta;
  tool.Images = images;
  if (tool.Name == "todo") tool.Input = piWithPhasedTodos(tool.Input, piTodosFromPhases(meta));
  ++tool.Rev;
}

bool piExecutionFailed(const jsonx::Value& message) {
  if (IsTrue(jsMember(message, "cancelled"))) return true;
  auto [ok, x] = numberOf(jsMember(message, "exitCode"));
  return ok && !(x == 0);
}

struct Ctx {
  State& s;
  const std::string& id;
  int64_t line;
  int64_t createdAt;
  const Sink& sink;
  bool omp;
  bool append;
};

void Emit(Ctx& c, TranscriptMessagePtr row) {
  c.sink(std::move(row));
  ++c.s.Generation;
}

void EmitUser(Ctx& c, const std::string& id, std::string text,
              std::vector<TranscriptImageRef> images) {
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = id;
  row->CreatedAt = c.createdAt;
  row->Text = std::move(text);
  row->Images = std::move(images);
  Emit(c, std::move(row));
}

void EmitAgent(Ctx& c, const std::string& id, std::string text, bool thinking) {
  auto row = std::make_shared<TranscriptAgentTextMessage>();
  row->ID = id;
  row->CreatedAt = c.createdAt;
  row->Text = std::move(text);
  row->IsThinking = thinking;
  Emit(c, std::move(row));
}

void piReduceVisibleCustomContent(Ctx& c, const jsonx::Value& content,
                                  const jsonx::Value& attribution) {
  const std::string* cs = content.string_if();
  const jsonx::Value blocks = content.list() ? content : jsonx::Value();
  const std::string text = cs ? std::string(TrimJSWhitespace(*cs)) : piTextBlocks(blocks);
  const std::string* attr = attribution.string_if();
  const bool fromUser = attr && *attr == "user";
  std::vector<TranscriptImageRef> images;
  if (fromUser) images = piImageRefs(blocks, c.line);
  if (text.empty() && images.empty()) return;
  if (!Claim(c.s, c.id)) return;
  if (fromUser)
    EmitUser(c, c.id, text, std::move(images));
  else
    EmitAgent(c, c.id, FormatOMPAdvisory(text), false);
}

void piReduceUserMessage(Ctx& c, const jsonx::Value& message) {
  const jsonx::Value content = jsMember(message, "content");
  if (const std::string* s = content.string_if()) {
    std::string text(TrimJSWhitespace(*s));
    if (text.empty() || !Claim(c.s, c.id)) return;
    EmitUser(c, c.id, std::move(text), {});
  } else if (content.list()) {
    std::string text = piTextBlocks(content);
    std::vector<TranscriptImageRef> images = piImageRefs(content, c.line);
    if ((text.empty() && images.empty()) || !Claim(c.s, c.id)) return;
    EmitUser(c, c.id, std::move(text), std::move(images));
  }
}

void piReduceAssistantMessage(Ctx& c, const jsonx::Value& message) {
  State& s = c.s;
  const jsonx::Value content = jsMember(message, "content");
  if (const jsonx::List* blocks = content.list()) {
    for (size_t i = 0; i < blocks->size(); ++i) {
      const jsonx::Value& b = (*blocks)[i];
      if (!b.table()) continue;  // assistant blocks are read in the plain form only
      const std::string rowID = c.id + ":" + std::to_string(i);
      const std::string type = StringMember(b, "type");
      if (type == "text" || type == "thinking") {
        std::string text = StringMember(b, type);
        if (type == "text" && c.omp) text = FormatOMPAdvisory(text);
        if (TrimJSWhitespace(text).empty() || !Claim(s, rowID)) continue;
        EmitAgent(c, rowID, std::move(text), type == "thinking");
      } else if (type == "toolCall") {
        if (!Claim(s, rowID)) continue;
        const std::string bid = StringMember(b, "id");
        const std::string bname = StringMember(b, "name");
        auto row = std::make_shared<TranscriptToolCallMessage>();
        row->ID = rowID;
        row->CreatedAt = c.createdAt;
        TranscriptToolCall& tool = row->Tool.emplace();
        tool.ToolUseID = bid.empty() ? rowID : bid;
        tool.Name = bname.empty() ? "tool" : bname;
        tool.Input = jsMember(b, "arguments");
        if (tool.Name == "todo") tool.Input = piWithPhasedTodos(tool.Input, piTodosFromInitList(tool.Input));
        tool.State = std::string(kToolRunning);
        if (c.omp) {
          if (!s.OMPPlans) s.OMPPlans = std::make_unique<OMPPlanProposals>();
          if (TrackOMPPlanTool(*s.OMPPlans, row, c.line)) ++s.Generation;
        }
        s.ToolCallsByID[tool.ToolUseID] = row;
        if (auto it = s.PendingResults.find(tool.ToolUseID); it != s.PendingResults.end()) {
          piPendingToolResult r = std::move(it->second);
          s.PendingResults.erase(it);
          piApplyResult(tool, r.result, r.resultMeta, r.isError, r.images);
        } else if (c.append) {
          s.maybeRunning.push_back(row);
        }
        Emit(c, row);
      }
    }
  }
  const std::string stop = StringMember(message, "stopReason");
  const jsonx::Value err = jsMember(message, "errorMessage");
  const std::string* errText = err.string_if();
  if (stop == "aborted" && !(c.omp && errText && *errText == "__omp.silent_abort__")) {
    const std::string markerID = c.id + ":aborted";
    if (!Claim(s, markerID)) return;
    auto row = std::make_shared<TranscriptTurnMarkerMessage>();
    row->ID = markerID;
    row->CreatedAt = c.createdAt;
    row->Marker = "aborted";
    Emit(c, std::move(row));
  } else if (stop == "error" && errText && !TrimJSWhitespace(*errText).empty()) {
    const std::string errID = c.id + ":error";
    if (!Claim(s, errID)) return;
    EmitAgent(c, errID, *errText, false);
  }
}

void piReduceToolResult(Ctx& c, const jsonx::Value& message) {
  State& s = c.s;
  if (!Claim(s, c.id)) return;
  const std::string toolID = StringMember(message, "toolCallId");
  if (toolID.empty()) return;
  const jsonx::Value content = jsMember(message, "content");
  piPendingToolResult r{content, jsMember(message, "details"),
                        IsTrue(jsMember(message, "isError")),
                        piImageRefs(content.list() ? content : jsonx::Value(), c.line)};
  auto it = s.ToolCallsByID.find(toolID);
  if (it != s.ToolCallsByID.end()) {
    piApplyResult(*it->second->Tool, r.result, r.resultMeta, r.isError, r.images);
    ++s.Generation;
    return;
  }
  s.PendingResults[toolID] = std::move(r);
}

void piReduceBashExecution(Ctx& c, const jsonx::Value& message) {
  if (!Claim(c.s, c.id)) return;
  TranscriptUserShell shell;
  shell.Command = StringMember(message, "command");
  shell.State = std::string(piExecutionFailed(message) ? kToolError : kToolCompleted);
  const jsonx::Value out = jsMember(message, "output");
  if (const std::string* o = out.string_if()) shell.Output = *o;
  if (auto [ok, x] = numberOf(jsMember(message, "exitCode")); ok) shell.ExitCode = x;
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = c.id;
  row->CreatedAt = c.createdAt;
  row->Text = "!" + shell.Command;
  row->Shell = std::move(shell);
  Emit(c, std::move(row));
}

void piReduceExecution(Ctx& c, const jsonx::Value& message, const std::string& name) {
  if (!Claim(c.s, c.id)) return;
  jsonx::Value code = jsMember(message, "code");
  if (code.is_null() || IsNullMarker(code)) code = jsonx::Value("");
  auto row = std::make_shared<TranscriptToolCallMessage>();
  row->ID = c.id;
  row->CreatedAt = c.createdAt;
  TranscriptToolCall& tool = row->Tool.emplace();
  tool.ToolUseID = c.id;
  tool.Name = name;
  tool.Input = Plain({{"code", code}});
  tool.State = std::string(piExecutionFailed(message) ? kToolError : kToolCompleted);
  tool.Result = jsMember(message, "output");
  if (auto [ok, x] = numberOf(jsMember(message, "exitCode")); ok)
    tool.ResultMeta = Plain({{"exitCode", x}});
  Emit(c, std::move(row));
}

void piReduceMessage(Ctx& c, const jsonx::Value& message, bool recordModel) {
  const std::string role = StringMember(message, "role");
  if (role == "user") {
    piReduceUserMessage(c, message);
  } else if (role == "assistant") {
    if (recordModel) RecordModelName(c.s, jsMember(message, "model"));
    piReduceAssistantMessage(c, message);
  } else if (role == "toolResult") {
    piReduceToolResult(c, message);
  } else if (role == "bashExecution") {
    piReduceBashExecution(c, message);
  } else if (role == "pythonExecution") {
    piReduceExecution(c, message, "python");
  } else if ((role == "custom" || role == "hookMessage") && c.omp &&
             IsTrue(jsMember(message, "display"))) {
    piReduceVisibleCustomContent(c, jsMember(message, "content"), jsMember(message, "attribution"));
  }
}

void piReduceEntry(State& s, int64_t line, const jsonx::Value& raw, const Sink& sink, bool append,
                   bool omp) {
  if (!raw.table()) return;  // entries are read in the plain form only
  const std::string type = StringMember(raw, "type");
  if (type == "session") return;
  const std::string id = StringMember(raw, "id");
  if (id.empty()) return;
  const jsonx::Value parentV = jsMember(raw, "parentId");
  const std::string* parentS = parentV.string_if();
  const std::string parent = parentS ? *parentS : std::string();
  const bool isNew = append && !s.EntryParent.count(id);
  if (isNew && !s.ActiveTip.empty() && parentS && parent != s.ActiveTip &&
      s.EntryParent.count(parent))
    piPruneAbandonedBranch(s, parent);
  const jsonx::Value message = jsMember(raw, "message");
  if (type == "message" && jsTruthy(message)) {
    const int64_t createdAt = piTimestamp(jsMember(raw, "timestamp"), jsMember(message, "timestamp"));
    const bool recordModel = append ? isNew : s.ModelName.empty();
    Ctx c{s, id, line, createdAt, sink, omp, append};
    piReduceMessage(c, message, recordModel);
  } else if (omp && type == "custom_message" && IsTrue(jsMember(raw, "display"))) {
    Ctx c{s, id, line, ParseTimestamp(jsMember(raw, "timestamp")), sink, omp, append};
    piReduceVisibleCustomContent(c, jsMember(raw, "content"), jsMember(raw, "attribution"));
  }
  if (isNew) {
    s.EntryParent[id] = parent;
    s.MessageLenAfterEntry[id] = s.readerRows - s.prependedRows;
    s.echoesAfterEntry[id] = s.LocalEchoCounter;
    s.ActiveTip = id;
  }
}

}  // namespace

bool ReducePiFamilyTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                     const TranscriptReduceMode& mode, const PiFamilySource& source) {
  const int64_t before = s.Generation;
  const bool omp = source == "omp";
  if (mode == kReduceAppend) {
    const Sink sink = [&s](TranscriptMessagePtr row) { piAppendSink(s, std::move(row)); };
    for (const TranscriptEntry& e : entries) piReduceEntry(s, e.Line, e.Raw, sink, true, omp);
  } else {
    std::vector<TranscriptMessagePtr> batch;
    const Sink sink = [&batch](TranscriptMessagePtr row) { batch.push_back(std::move(row)); };
    for (const TranscriptEntry& e : entries) piReduceEntry(s, e.Line, e.Raw, sink, false, omp);
    if (!batch.empty()) {
      for (const TranscriptMessagePtr& row : batch) {
        auto* call = dynamic_cast<TranscriptToolCallMessage*>(row.get());
        if (!call || !call->Tool || call->Tool->State != kToolRunning) continue;
        call->Tool->State = std::string(kToolCompleted);
        ++call->Tool->Rev;
        ++s.Generation;
      }
      const int64_t added = static_cast<int64_t>(batch.size());
      batch.insert(batch.end(), std::make_move_iterator(s.Messages.begin()),
                   std::make_move_iterator(s.Messages.end()));
      s.Messages = std::move(batch);
      s.readerRows += added;
      s.prependedRows += added;
      ++s.Generation;
    }
  }
  return s.Generation != before;
}

void piFamilyTranscriptEngine::AppendLocalEcho(std::string_view text) {
  AppendLocalEchoMessage(state_, text);
}

bool piFamilyTranscriptEngine::Reduce(const std::vector<TranscriptEntry>& entries,
                                      const TranscriptReduceMode& mode) {
  return ReducePiFamilyTranscriptEntries(state_, entries, mode, source_);
}

std::unique_ptr<TranscriptEngine> createPiTranscriptEngine() {
  return std::make_unique<piFamilyTranscriptEngine>("pi");
}

std::unique_ptr<TranscriptEngine> createOMPTranscriptEngine() {
  return std::make_unique<piFamilyTranscriptEngine>("omp");
}

}  // namespace hook::transcript
