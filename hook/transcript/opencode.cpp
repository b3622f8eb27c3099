// The OpenCode reader.
#include "hook/transcript/opencode.h"

#include <cmath>
#include <functional>

#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = OpenCodeTranscriptReducerState;

constexpr std::string_view kShellMarker = "The following tool was executed by the user";
constexpr double kMaxTimeMs = 8.64e15;


std::string StringMember(const jsonx::Value& v, std::string_view key) {
  jsonx::Value m = jsMember(v, key);
  const std::string* s = m.string_if();
  return s ? *s : std::string();
}

bool IsTrue(const jsonx::Value& v) {
  const bool* b = v.bool_if();
  return b && *b;
}

bool Has(const jsonx::Value& v, std::string_view key) {
  if (const jsonx::Table* t = v.table()) return t->find(key) != t->end();
  if (const jsonx::Object* o = v.object()) return o->Get(key) != nullptr;
  return false;
}

std::optional<double> PositiveFinite(const jsonx::Value& v) {
  auto [ok, x] = numberOf(v);
  if (!ok || !std::isfinite(x) || x <= 0) return std::nullopt;
  return x;
}

// Converted only within the range of a time value; beyond it reads as 0.
int64_t openCodeEpochMillis(const jsonx::Value& v) {
  std::optional<double> x = PositiveFinite(v);
  if (!x) return 0;
  const double ms = *x >= 1e12 ? *x : *x * 1000;
  if (!(ms <= kMaxTimeMs)) return 0;
  return static_cast<int64_t>(ms);
}

std::string openCodeSafeStringify(const jsonx::Value& part) {
  base::Result<std::string> r = jsonx::Stringify(jsonx::Plain(part));
  return r.ok() ? std::move(r).value() : std::string();
}

bool isOpenCodeLocalShellMarker(const jsonx::Value& part) {
  return StringMember(part, "type") == "text" && IsTrue(jsMember(part, "synthetic")) &&
         StringMember(part, "text") == kShellMarker;
}

std::string openCodeErrorMessageText(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) return *s;
  jsonx::Value m = jsMember(v, "message");
  if (m.string_if()) return *m.string_if();
  m = jsMember(jsMember(v, "data"), "message");
  if (m.string_if()) return *m.string_if();
  return StringMember(v, "name");
}

std::optional<TranscriptImageRef> openCodeImageRef(const jsonx::Value& v, int64_t line, int64_t block) {
  std::optional<std::string> mediaType;
  jsonx::Value mime = jsMember(v, "mime");
  if (mime.string_if()) {
    mediaType = *mime.string_if();
  } else {
    jsonx::Value mt = jsMember(v, "media_type");
    if (mt.string_if()) mediaType = *mt.string_if();
  }
  const std::string url = StringMember(v, "url");
  if (!(mediaType && mediaType->starts_with("image/")) && !url.starts_with("data:image/"))
    return std::nullopt;
  TranscriptImageRef ref;
  ref.Line = line;
  ref.Block = block;
  ref.MediaType = mediaType;
  ref.Width = PositiveFinite(jsMember(v, "width"));
  ref.Height = PositiveFinite(jsMember(v, "height"));
  return ref;
}

std::vector<TranscriptImageRef> openCodePartImages(const jsonx::Value& part, int64_t line,
                                                   int64_t first) {
  std::vector<TranscriptImageRef> out;
  if (StringMember(part, "type") == "file")
    if (auto ref = openCodeImageRef(part, line, first)) out.push_back(std::move(*ref));
  jsonx::Value attachments = jsMember(jsMember(part, "state"), "attachments");
  if (const jsonx::List* list = attachments.list())
    for (const jsonx::Value& a : *list)
      if (auto ref = openCodeImageRef(a, line, first + static_cast<int64_t>(out.size())))
        out.push_back(std::move(*ref));
  return out;
}

TranscriptMessagePtr openCodePartToMessage(const jsonx::Value& part, const std::string& key,
                                           bool assistant, int64_t createdAt,
                                           const std::vector<TranscriptImageRef>& images,
                                           bool shellReply) {
  const std::string type = StringMember(part, "type");
  if (type == "text" || type == "reasoning") {
    std::string text = StringMember(part, "text");
    if (TrimJSWhitespace(text).empty()) return nullptr;
    if (type == "text" && IsTrue(jsMember(part, "synthetic"))) return nullptr;
    if (type == "text" && !assistant) {
      auto row = std::make_shared<TranscriptUserTextMessage>();
      row->ID = key;
      row->CreatedAt = createdAt;
      row->Text = std::move(text);
      row->Images = images;
      return row;
    }
    auto row = std::make_shared<TranscriptAgentTextMessage>();
    row->ID = key;
    row->CreatedAt = createdAt;
    row->Text = std::move(text);
    row->IsThinking = type == "reasoning";
    return row;
  }
  if (type == "tool") {
    const jsonx::Value st = jsMember(part, "state");
    const std::string status = StringMember(st, "status");
    const std::string state(status == "error"       ? kToolError
                            : status == "completed" ? kToolCompleted
                                                    : kToolRunning);
    if (shellReply && assistant && StringMember(part, "tool") == "bash") {
      TranscriptUserShell shell;
      shell.Command = StringMember(jsMember(st, "input"), "command");
      shell.State = state;
      jsonx::Value out = jsMember(st, "output");
      if (out.string_if()) shell.Output = *out.string_if();
      auto row = std::make_shared<TranscriptUserTextMessage>();
      row->ID = key;
      row->CreatedAt = createdAt;
      row->Text = "!" + shell.Command;
      row->Shell = std::move(shell);
      return row;
    }
    jsonx::Value output = jsMember(st, "output");
    if (status == "error") {
      std::string err = openCodeErrorMessageText(jsMember(st, "error"));
      if (!err.empty()) output = jsonx::Value(std::move(err));
    }
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->ID = key;
    row->CreatedAt = createdAt;
    TranscriptToolCall& tool = row->Tool.emplace();
    const std::string callID = StringMember(part, "callID");
    const std::string name = StringMember(part, "tool");
    tool.ToolUseID = callID.empty() ? key : callID;
    tool.Name = name.empty() ? "tool" : name;
    tool.Input = jsMember(st, "input");
    tool.State = state;
    tool.Result = output;
    tool.ResultMeta = jsMember(st, "metadata");
    tool.Images = images;
    return row;
  }
  if (type == "patch") {
    jsonx::Table input;
    if (Has(part, "files")) input.emplace("files", jsMember(part, "files"));
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->ID = key;
    row->CreatedAt = createdAt;
    TranscriptToolCall& tool = row->Tool.emplace();
    tool.ToolUseID = key;
    tool.Name = "patch";
    tool.Input = jsonx::Value(std::move(input));
    tool.State = std::string(kToolCompleted);
    return row;
  }
  if (type == "file" && !assistant && !images.empty()) {
    auto row = std::make_shared<TranscriptUserTextMessage>();
    row->ID = key;
    row->CreatedAt = createdAt;
    row->Images = images;
    return row;
  }
  return nullptr;
}

// Where new rows go: Messages (append) or the batch (prepend).
struct Sink {
  bool append;
  std::vector<TranscriptMessagePtr>* batch;
};

void Deliver(State& s, const Sink& sink, TranscriptMessagePtr row) {
  if (!sink.append) {
    sink.batch->push_back(std::move(row));
    return;
  }
  if (auto* user = dynamic_cast<TranscriptUserTextMessage*>(row.get()))
    if (!user->IsLocalEcho) ReconcileLocalEcho(s, user->Text, user->CreatedAt);
  s.Messages.push_back(std::move(row));
}

void SetIDAndTime(TranscriptMessage& row, const TranscriptMessage& from) {
  if (auto* u = dynamic_cast<TranscriptUserTextMessage*>(&row)) {
    u->ID = from.MessageID();
    u->CreatedAt = from.MessageCreatedAt();
  } else if (auto* a = dynamic_cast<TranscriptAgentTextMessage*>(&row)) {
    a->ID = from.MessageID();
    a->CreatedAt = from.MessageCreatedAt();
  } else if (auto* t = dynamic_cast<TranscriptToolCallMessage*>(&row)) {
    t->ID = from.MessageID();
    t->CreatedAt = from.MessageCreatedAt();
  }
}

// The place of the row, searched from the newest back: in Messages, and,
// in a prepend batch, in the batch first (so a part changed twice in one
// batch shows its newer version).
TranscriptMessagePtr* Find(State& s, const Sink& sink, const TranscriptMessage* row) {
  if (!sink.append)
    for (size_t i = sink.batch->size(); i-- > 0;)
      if ((*sink.batch)[i].get() == row) return &(*sink.batch)[i];
  for (size_t i = s.Messages.size(); i-- > 0;)
    if (s.Messages[i].get() == row) return &s.Messages[i];
  return nullptr;
}

void openCodeUpdateMessageInPlace(State& s, const Sink& sink, const TranscriptMessagePtr& existing,
                                  TranscriptMessagePtr row) {
  auto* oldCall = dynamic_cast<TranscriptToolCallMessage*>(existing.get());
  auto* newCall = dynamic_cast<TranscriptToolCallMessage*>(row.get());
  if (oldCall && newCall && oldCall->Tool && newCall->Tool) {
    TranscriptToolCall& t = *oldCall->Tool;
    TranscriptToolCall& n = *newCall->Tool;
    t.Name = std::move(n.Name);
    t.Input = std::move(n.Input);
    t.State = std::move(n.State);
    t.Result = std::move(n.Result);
    t.ResultMeta = std::move(n.ResultMeta);
    t.Images = std::move(n.Images);
    ++t.Rev;
    ++s.Generation;
    return;
  }
  TranscriptMessagePtr* place = Find(s, sink, existing.get());
  if (!place) return;
  SetIDAndTime(*row, *existing);
  s.MessagesByPartID[existing->MessageID()] = row;
  *place = std::move(row);
  ++s.Generation;
}

void openCodeReplaceSettledShellMessage(State& s, const Sink& sink,
                                        const std::shared_ptr<TranscriptUserTextMessage>& row,
                                        const std::string& final) {
  if (!row->Shell) return;
  TranscriptMessagePtr* place = Find(s, sink, row.get());
  if (!place) return;
  auto copy = std::make_shared<TranscriptUserTextMessage>(*row);
  copy->Shell->State = final;
  s.MessagesByPartID[row->ID] = copy;
  *place = std::move(copy);
}

TranscriptMessagePtr openCodeReducePart(State& s, const Sink& sink, const jsonx::Value& part,
                                        const std::string& fallbackKey, bool assistant,
                                        int64_t createdAt,
                                        const std::vector<TranscriptImageRef>& images,
                                        bool shellReply) {
  const std::string pid = StringMember(part, "id");
  const std::string key = pid.empty() ? fallbackKey : pid;
  auto it = s.MessagesByPartID.find(key);
  TranscriptMessagePtr existing = it == s.MessagesByPartID.end() ? nullptr : it->second;
  TranscriptMessagePtr row = openCodePartToMessage(part, key, assistant, createdAt, images, shellReply);
  if (!row) return existing;
  std::string fingerprint = openCodeSafeStringify(part);
  if (!existing) {
    s.PartFingerprints[key] = std::move(fingerprint);
    s.MessagesByPartID[key] = row;
    Deliver(s, sink, row);
    ++s.Generation;
    return row;
  }
  auto fp = s.PartFingerprints.find(key);
  if (fp == s.PartFingerprints.end() || fp->second != fingerprint) {
    s.PartFingerprints[key] = std::move(fingerprint);
    openCodeUpdateMessageInPlace(s, sink, existing, std::move(row));
    return s.MessagesByPartID[key];
  }
  return existing;
}

void openCodeReduceRow(State& s, int64_t line, const jsonx::Value& raw, const Sink& sink) {
  if (!raw.table()) return;
  const jsonx::Value infoV = jsMember(raw, "info");
  if (!infoV.table() && !infoV.list()) return;
  const jsonx::Value info = infoV.table() ? infoV : jsonx::Value();
  if (IsTrue(jsMember(info, "summary"))) return;
  const std::string infoID = StringMember(info, "id");
  const std::string id = infoID.empty() ? "L" + std::to_string(line) : infoID;
  const bool assistant = StringMember(info, "role") == "assistant";
  const jsonx::Value partsV = jsMember(raw, "parts");
  static const jsonx::List kNone;
  const jsonx::List& parts = partsV.list() ? *partsV.list() : kNone;
  if (!assistant)
    for (const jsonx::Value& p : parts)
      if (isOpenCodeLocalShellMarker(p)) {
        s.LocalShellParentIDs.insert(id);
        break;
      }
  const jsonx::Value parent = jsMember(info, "parentID");
  const bool shellReply =
      assistant && parent.string_if() && s.LocalShellParentIDs.count(*parent.string_if());
  const jsonx::Value time = jsMember(info, "time");
  const int64_t createdAt = openCodeEpochMillis(jsMember(time, "created"));
  if (sink.append && assistant) RecordModelName(s, jsMember(info, "modelID"));

  std::vector<std::vector<TranscriptImageRef>> partImages;
  int64_t count = 0;
  for (const jsonx::Value& p : parts) {
    partImages.push_back(openCodePartImages(p, line, count));
    count += static_cast<int64_t>(partImages.back().size());
  }
  size_t textPart = SIZE_MAX, imagePart = SIZE_MAX;
  std::vector<TranscriptImageRef> allImages;
  if (!assistant) {
    for (size_t j = 0; j < parts.size(); ++j) {
      const jsonx::Value& p = parts[j];
      jsonx::Value text = jsMember(p, "text");
      if (StringMember(p, "type") == "text" && !IsTrue(jsMember(p, "synthetic")) &&
          text.string_if() && !TrimJSWhitespace(*text.string_if()).empty()) {
        textPart = j;
        break;
      }
    }
    if (textPart == SIZE_MAX)
      for (size_t j = 0; j < parts.size(); ++j)
        if (!partImages[j].empty()) {
          imagePart = j;
          break;
        }
    for (const auto& imgs : partImages) allImages.insert(allImages.end(), imgs.begin(), imgs.end());
  }

  std::vector<std::shared_ptr<TranscriptToolCallMessage>> calls;
  std::vector<std::shared_ptr<TranscriptUserTextMessage>> shells;
  static const std::vector<TranscriptImageRef> kNoImages;
  for (size_t j = 0; j < parts.size(); ++j) {
    const std::vector<TranscriptImageRef>& images =
        assistant ? partImages[j] : (j == textPart || j == imagePart) ? allImages : kNoImages;
    TranscriptMessagePtr row = openCodeReducePart(s, sink, parts[j], id + ":" + std::to_string(j),
                                                  assistant, createdAt, images, shellReply);
    if (auto call = std::dynamic_pointer_cast<TranscriptToolCallMessage>(row)) {
      calls.push_back(std::move(call));
    } else if (auto user = std::dynamic_pointer_cast<TranscriptUserTextMessage>(row)) {
      if (user->Shell) shells.push_back(std::move(user));
    }
  }
  const bool hasError = Has(info, "error");
  const bool settled = assistant && (hasError || openCodeEpochMillis(jsMember(time, "completed")) > 0);
  if (!settled) return;
  const std::string final(hasError ? kToolError : kToolCompleted);
  for (const auto& call : calls) {
    if (!call->Tool || call->Tool->State != kToolRunning) continue;
    call->Tool->State = final;
    ++call->Tool->Rev;
    ++s.Generation;
  }
  for (const auto& shell : shells) {
    if (shell->Shell->State != kToolRunning) continue;
    openCodeReplaceSettledShellMessage(s, sink, shell, final);
    ++s.Generation;
  }
}

}  // namespace

bool ReduceOpenCodeTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                     const TranscriptReduceMode& mode) {
  const int64_t before = s.Generation;
  if (mode == kReduceAppend) {
    const Sink sink{true, nullptr};
    for (const TranscriptEntry& e : entries) openCodeReduceRow(s, e.Line, e.Raw, sink);
  } else {
    std::vector<TranscriptMessagePtr> batch;
    const Sink sink{false, &batch};
    for (const TranscriptEntry& e : entries) openCodeReduceRow(s, e.Line, e.Raw, sink);
    if (!batch.empty()) {
      batch.insert(batch.end(), std::make_move_iterator(s.Messages.begin()),
                   std::make_move_iterator(s.Messages.end()));
      s.Messages = std::move(batch);
      ++s.Generation;
    }
  }
  return s.Generation != before;
}

std::unique_ptr<TranscriptEngine> createOpenCodeTranscriptEngine() {
  return std::make_unique<openCodeTranscriptEngine>();
}

}  // namespace hook::transcript
