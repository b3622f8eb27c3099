// The task catalog of a Claude-format session, kept from its TaskCreate and
// TaskUpdate calls.
#include <re2/re2.h>

#include <cmath>
#include <limits>

#include "hook/transcript/claude.h"
#include "hook/transcript/tools.h"

namespace hook::transcript {

namespace {

// Matches, for example, "Task #12 created successfully: Write tests" and captures 12 and "Write
// tests". The fixed words ignore case. The subject group excludes line breaks, U+2028 and U+2029
// included, so a text that goes on after a line break does not match at all.
const RE2& CreatedPattern() {
  static const std::unique_ptr<RE2> re = CompilePattern(
      "^(?i:task) #(\\d+)\\s+(?i:created successfully:)\\s*([^\\n\\r\\x{2028}\\x{2029}]*)$");
  return *re;
}

// Compiles the pattern during static initialization, so the first create call does not have to.
[[maybe_unused]] const bool kTaskPatternReady = (CreatedPattern(), true);

// A non-empty string member of the record.
std::string NonEmptyString(const jsonx::Value& rec, std::string_view key) {
  // The member is held in a local because s points to the string inside it.
  jsonx::Value v = jsMember(rec, key);
  const std::string* s = v.string_if();
  return s ? *s : std::string();
}

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

}  // namespace

// Strings pass through and finite numbers take their JavaScript spelling, so 3.0 and "3" name the
// same task. Anything else gives an empty string, which the callers treat as no identifier.
std::string TaskIDString(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) return *s;
  auto [ok, x] = numberOf(v);
  if (ok && std::isfinite(x)) return jsNumberString(x);
  return {};
}

// A result is either a bare string or a list of blocks, whose text blocks are joined without a
// separator. Other items and other shapes add nothing.
std::string resultText(const jsonx::Value& v) {
  if (const std::string* s = v.string_if()) return *s;
  std::string out;
  if (const jsonx::List* list = v.list()) {
    for (const jsonx::Value& item : *list) {
      if (!IsRecord(item)) continue;
      const jsonx::Value type = jsMember(item, "type");
      const std::string* t = type.string_if();
      if (!t || *t != "text") continue;
      const jsonx::Value text = jsMember(item, "text");
      if (const std::string* s = text.string_if()) out += *s;
    }
  }
  return out;
}

std::string latestStatus(const OrderedMap<ClaudeTaskStatusEvent>& events) {
  std::string status = "pending";
  int64_t best = 0;
  // Needed beside best, since line numbers can be negative for older history and such an event
  // must still beat the initial 0.
  bool any = false;
  events.Values([&](const ClaudeTaskStatusEvent& e) {
    if (!any || e.Line > best) {
      best = e.Line;
      status = e.Status;
      any = true;
    }
    return true;
  });
  return status;
}

// Metadata is preferred, and its subject may come back empty while the identifier is valid. The
// result text is parsed when the metadata holds no usable identifier.
std::optional<TaskIdentity> TaskIdentityFromCreate(const TranscriptToolCall& tool) {
  const jsonx::Value task = jsMember(tool.ResultMeta, "task");
  if (IsRecord(task)) {
    std::string id = TaskIDString(jsMember(task, "id"));
    if (!id.empty()) {
      const jsonx::Value subject = jsMember(task, "subject");
      const std::string* s = subject.string_if();
      return TaskIdentity{std::move(id), s ? *s : std::string()};
    }
  }
  const std::string text = resultText(tool.Result);
  std::string_view trimmed = TrimJSWhitespace(text);
  // Both pieces point into text, so they are copied into strings before it goes out of scope.
  re2::StringPiece id, subject;
  if (RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), CreatedPattern(), &id,
                     &subject))
    return TaskIdentity{std::string(id.data(), id.size()),
                        std::string(TrimJSWhitespace(std::string_view(subject.data(), subject.size())))};
  return std::nullopt;
}

void RecordClaudeTaskMutator(ClaudeTaskCatalog& catalog, const TranscriptToolCallMessage& row) {
  if (!row.TranscriptLine || !row.Tool) return;
  const TranscriptToolCall& tool = *row.Tool;
  // Stands in for an input that is not a record, so that the member reads below simply find
  // nothing.
  const jsonx::Value empty{jsonx::Table{}};
  const jsonx::Value& input = IsRecord(tool.Input) ? tool.Input : empty;
  const int64_t line = *row.TranscriptLine;
  if (tool.Name == "TaskUpdate") {
    const std::string id = TaskIDString(jsMember(input, "taskId"));
    if (id.empty()) return;
    std::shared_ptr<ClaudeTaskEntry>* found = catalog.Entries.Find(id);
    std::shared_ptr<ClaudeTaskEntry> entry;
    if (!found) {
      entry = std::make_shared<ClaudeTaskEntry>();
      entry->ID = id;
      entry->Status = "pending";
      // With no creation line known yet, infinity compares above the line number a later create
      // will give.
      entry->Order = std::numeric_limits<double>::infinity();
      catalog.Entries.Set(id, entry);
      ++catalog.Revision;
    } else {
      entry = *found;
    }
    // An empty or missing subject or description keeps the old one; an update cannot clear them.
    std::string subject = NonEmptyString(input, "subject");
    if (subject.empty()) subject = entry->Subject;
    std::string description = NonEmptyString(input, "description");
    if (description.empty()) description = entry->Description;
    if (subject != entry->Subject || description != entry->Description) {
      entry->Subject = std::move(subject);
      entry->Description = std::move(description);
      ++catalog.Revision;
    }
    std::string status = NonEmptyString(input, "status");
    if (status.empty()) status = entry->Status;
    // Events are keyed by row, so a row recorded twice counts once. The status is then worked out
    // from all events, because rows may arrive out of line order. A change of status alone leaves
    // the revision as it is.
    entry->StatusEvents.Set(row.ID, ClaudeTaskStatusEvent{row.ID, line, std::move(status)});
    entry->Status = latestStatus(entry->StatusEvents);
    return;
  }
  if (tool.Name != "TaskCreate") return;
  const std::optional<TaskIdentity> identity = TaskIdentityFromCreate(tool);
  // Until a result names the task, the entry lives under its row: "create:c1" later becomes "12".
  const std::string placeholder = "create:" + row.ID;
  const std::string key = identity ? identity->ID : placeholder;
  std::shared_ptr<ClaudeTaskEntry> placeholder_entry, existing;
  if (auto* p = catalog.Entries.Find(placeholder)) placeholder_entry = *p;
  if (auto* p = catalog.Entries.Find(key)) existing = *p;
  std::string subject = NonEmptyString(input, "subject");
  if (subject.empty() && identity) subject = identity->Subject;
  std::optional<std::string> description;
  const jsonx::Value desc = jsMember(input, "description");
  if (const std::string* d = desc.string_if()) description = *d;
  if (subject.empty() && !identity) return;

  // A create builds a fresh entry and swaps it in, whereas an update edits the shared one in
  // place.
  auto entry = std::make_shared<ClaudeTaskEntry>();
  entry->ID = key;
  // Updates may have been recorded under the real key before the create was resolved; their events
  // must survive the swap.
  if (existing)
    entry->StatusEvents = existing->StatusEvents;
  else if (placeholder_entry)
    entry->StatusEvents = placeholder_entry->StatusEvents;
  // The order is the new value, then the entry under the final key, then the placeholder.
  auto first_non_empty = [&](const std::string& fresh, std::string ClaudeTaskEntry::*field) {
    if (!fresh.empty()) return fresh;
    if (existing && !((*existing).*field).empty()) return (*existing).*field;
    if (placeholder_entry && !((*placeholder_entry).*field).empty())
      return (*placeholder_entry).*field;
    return std::string();
  };
  entry->Subject = first_non_empty(subject, &ClaudeTaskEntry::Subject);
  entry->Description = first_non_empty(description.value_or(""), &ClaudeTaskEntry::Description);
  entry->Status = latestStatus(entry->StatusEvents);
  entry->CreationLine = line;
  entry->CreateMessageID = row.ID;
  entry->Order = static_cast<double>(line);
  // A repeat can count as unchanged just while it has no identity. Once the key is a real
  // identifier, the revision goes up.
  const bool unchanged = existing && key == placeholder && existing->Subject == entry->Subject &&
                         existing->Description == entry->Description &&
                         existing->CreationLine == entry->CreationLine &&
                         existing->CreateMessageID == entry->CreateMessageID;
  // Without this the same task would be listed twice, once under its row and once under its
  // identifier.
  if (key != placeholder) catalog.Entries.Delete(placeholder);
  catalog.Entries.Set(key, entry);
  if (!unchanged) ++catalog.Revision;
}

}  // namespace hook::transcript
