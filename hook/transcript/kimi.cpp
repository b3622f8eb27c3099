// The Kimi reader.
#include "hook/transcript/kimi.h"

#include <re2/re2.h>

#include <cmath>
#include <deque>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/utf/utf.h"
#include "hook/transcript/cursor.h"
#include "hook/transcript/grok.h"
#include "hook/transcript/hermes.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = KimiTranscriptReducerState;

// In the entity pattern, group 1 holds hexadecimal digits and group 2 decimal ones, while named
// entities set neither group. The tag patterns match lazily and across line feeds, so a body ends
// at the first closing tag.
struct KimiPatterns {
  std::unique_ptr<RE2> entity = CompilePattern(
      "&(?:#[xX]([0-9a-fA-F]+)|#([0-9]+)|" + ci("amp") + "|" + ci("lt") + "|" + ci("gt") + "|" +
      ci("quot") + "|" + ci("apos") + ");");
  std::unordered_map<std::string, std::unique_ptr<RE2>> tags = [] {
    std::unordered_map<std::string, std::unique_ptr<RE2>> t;
    for (const char* tag : {"bash-input", "bash-stdout", "bash-stderr"}) {
      const std::string q = RE2::QuoteMeta(tag);
      t.emplace(tag, CompilePattern("<" + q + ">([\\s\\S]*?)</" + q + ">"));
    }
    return t;
  }();
};

// The patterns are compiled once, on the first call, and shared from then on.
const KimiPatterns& KP() {
  static const KimiPatterns p;
  return p;
}

// Calls KP during static initialisation, so the patterns are compiled before the first transcript
// text needs them.
[[maybe_unused]] const bool kKimiPatternsReady = (KP(), true);

// Only a real boolean true counts; the string "true" and the number 1 do not.
bool IsJSONTrue(const jsonx::Value& v) {
  const bool* b = v.bool_if();
  return b && *b;
}

bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

// Null comes in two forms here, the null value and the null marker, and both count as missing.
bool PresentNotNull(const jsonx::Value& v) { return !v.is_null() && !IsNullMarker(v); }

// The body of the first tag, entities decoded once; with trim, one leading
// and then one trailing line feed removed.
std::optional<std::string> unwrapKimiShellTag(std::string_view text, const std::string& tag,
                                              bool trim) {
  // body points into text and is not a copy, so text must stay alive until the decoding below. The
  // tag has to be one of the three in the pattern table, since at() throws for any other.
  re2::StringPiece body;
  if (!RE2::PartialMatch(text, *KP().tags.at(tag), &body)) return std::nullopt;
  std::string out = decodeXMLEntities(body);
  if (trim) {
    // Each end loses one line feed at most: two leading ones leave one behind. The second check
    // for empty matters for a body that is a single line feed, which the first step has already
    // used up.
    if (!out.empty() && out.front() == '\n') out.erase(0, 1);
    if (!out.empty() && out.back() == '\n') out.pop_back();
  }
  return out;
}

// Joins the text of all content elements without a separator. A message of another shape gives an
// empty string, in which no tag is found.
std::string kimiShellContent(const jsonx::Value& message) {
  std::string out;
  jsonx::Value content = jsMember(message, "content");
  if (!IsRecord(message) || !content.list()) return out;
  for (const jsonx::Value& el : *content.list()) out += stringField(el, "text");
  return out;
}

// Collects a reference for each image element of a tool's output list. The media type comes from
// media_type, then mimeType, then the start of the URL; elements whose type does not begin with
// image/ are left out.
std::vector<TranscriptImageRef> kimiImageRefs(const jsonx::Value& output, int64_t line) {
  std::vector<TranscriptImageRef> out;
  const jsonx::List* list = output.list();
  if (!list) return out;
  for (size_t i = 0; i < list->size(); ++i) {
    const jsonx::Value& el = (*list)[i];
    const jsonx::Value img = jsMember(el, "imageUrl");
    if (stringField(el, "type") != "image_url" || !IsRecord(img)) continue;
    const std::string url = stringField(img, "url");
    std::string mt = stringField(img, "media_type");
    if (mt.empty()) mt = stringField(img, "mimeType");
    if (mt.empty() && url.starts_with("data:")) {
      const std::string_view rest = std::string_view(url).substr(5);
      // For data:image/png;base64,AAAA the rest starts at image/png and is cut at the semicolon. A
      // URL without parameters is cut at the comma instead, and with neither the whole rest is
      // taken.
      mt = std::string(rest.substr(0, rest.find_first_of(";,")));
    } else if (mt.empty() && url.starts_with("blobref:")) {
      const std::string_view rest = std::string_view(url).substr(8);
      mt = std::string(rest.substr(0, rest.find(';')));
    }
    if (mt.size() <= 5 || !mt.starts_with("image/")) continue;
    TranscriptImageRef ref;
    ref.Line = line;
    // The block number is the position in the full output list, counting elements that are not
    // images, so an image after one text element has block 1.
    ref.Block = static_cast<int64_t>(i);
    ref.MediaType = mt;
    ref.Width = grokPositiveNumber(jsMember(img, "width"));
    ref.Height = grokPositiveNumber(jsMember(img, "height"));
    out.push_back(std::move(ref));
  }
  return out;
}

// Makes a table that can be changed without touching the record's own members. A value that is not
// a record gives an empty table.
jsonx::Table CopyRecord(const jsonx::Value& v) {
  jsonx::Table t;
  for (const jsonx::Member& m : jsonx::Entries(v)) t.insert_or_assign(m.Key, m.Value);
  return t;
}

// Brings a call's arguments into the form stored as the tool's input. Two tools get special
// treatment; for all others the arguments are used as they are, then the display value when they
// are missing, then an empty table.
jsonx::Value kimiToolInput(const std::string& name, const jsonx::Value& args,
                           const jsonx::Value& display) {
  if (name == "ExitPlanMode") {
    jsonx::Table t = IsRecord(args) ? CopyRecord(args) : jsonx::Table();
    // Display members are laid over the arguments, so on a shared key the display's value wins.
    if (IsRecord(display))
      for (const jsonx::Member& m : jsonx::Entries(display)) t.insert_or_assign(m.Key, m.Value);
    return jsonx::Value(std::move(t));
  }
  if (name == "TodoList") {
    const jsonx::Value todos = jsMember(args, "todos");
    if (!IsRecord(args) || !todos.list()) return args;
    jsonx::List items;
    for (const jsonx::Value& el : *todos.list()) {
      if (!IsRecord(el)) {
        items.push_back(el);
        continue;
      }
      jsonx::Table t = CopyRecord(el);
      std::string content = stringField(el, "content");
      // A title stands in for missing content, and "done" becomes "completed". An item with title
      // "x" and status "done" gains content "x", gets status "completed" and keeps its title.
      if (content.empty()) content = stringField(el, "title");
      t.insert_or_assign("content", content);
      const jsonx::Value status = jsMember(el, "status");
      if (status.string_if() && *status.string_if() == "done") t.insert_or_assign("status", "completed");
      items.push_back(jsonx::Value(std::move(t)));
    }
    jsonx::Table t = CopyRecord(args);
    t.insert_or_assign("todos", jsonx::Value(std::move(items)));
    return jsonx::Value(std::move(t));
  }
  if (PresentNotNull(args)) return args;
  if (PresentNotNull(display)) return display;
  return jsonx::Value(jsonx::Table());
}

// The rows of records in line order, after the rows already built; `b`
// carries what a record may still change of the rows before it.
std::vector<TranscriptMessagePtr> buildKimiMessages(KimiRowBuilder& b,
                                                    const std::vector<std::pair<int64_t, const jsonx::Value*>>& records) {
  // Holds only rows created by this call. The references below reach into the builder, whose row
  // pointers may belong to rows returned by earlier calls, so a record can change those as well.
  std::vector<TranscriptMessagePtr> rows;
  auto& calls = b.calls;
  auto& running = b.running;
  auto& shells = b.shells;
  auto& streamKey = b.streamKey;
  auto& stream = b.stream;
  auto& model = b.model;
  // A new user row, shell record or piece of agent text shows that the agent has moved on, so
  // calls still running are marked completed. Those already finished keep their state, errors
  // included. The calls map is not cleared, so a result that arrives later still finds its call.
  auto complete = [&] {
    for (const auto& c : running)
      if (c->Tool->State == kToolRunning) {
        c->Tool->State = std::string(kToolCompleted);
        ++c->Tool->Rev;
      }
    running.clear();
  };
  // After this, the next piece of text starts a new row even if its key is the same as before.
  auto close = [&] {
    stream = nullptr;
    streamKey.clear();
  };
  for (const auto& [line, rawp] : records) {
    const jsonx::Value& raw = *rawp;
    if (!IsRecord(raw)) continue;
    const std::string id = "L" + std::to_string(line);
    const int64_t at = epochSecondsOrMs(jsMember(raw, "time"));
    const std::string type = stringField(raw, "type");
    // Sets the model name without closing the text stream, so a request between two pieces of text
    // does not split their row. A record that names no model leaves the last known one in place.
    if (type == "llm.request") {
      std::string m = stringField(raw, "modelAlias");
      if (m.empty()) m = stringField(raw, "model");
      if (!m.empty()) model = std::move(m);
    } else if (type == "turn.prompt" || type == "turn.steer") {
      // Prompts whose origin is not the user are skipped before complete and close run, so they
      // disturb neither running calls nor streaming text.
      if (stringField(jsMember(raw, "origin"), "kind") != "user") continue;
      std::string text = cursorContentText(jsMember(raw, "input"));
      if (text.empty()) continue;
      complete();
      auto row = std::make_shared<TranscriptUserTextMessage>();
      row->ID = id;
      row->CreatedAt = at;
      row->Text = std::move(text);
      rows.push_back(std::move(row));
      close();
    } else if (type == "context.append_message") {
      const jsonx::Value message = jsMember(raw, "message");
      const jsonx::Value origin = jsMember(message, "origin");
      const std::string phase = stringField(origin, "phase");
      // Other appended messages are ignored here, also without ending the stream or completing
      // calls.
      if (stringField(origin, "kind") != "shell_command" || (phase != "input" && phase != "output"))
        continue;
      complete();
      close();
      const std::string text = kimiShellContent(message);
      if (phase == "input") {
        std::optional<std::string> cmd = unwrapKimiShellTag(text, "bash-input", true);
        if (!cmd) continue;
        auto row = std::make_shared<TranscriptUserTextMessage>();
        row->ID = id;
        row->CreatedAt = at;
        row->Text = "!" + *cmd;
        row->Shell.emplace();
        row->Shell->Command = *cmd;
        row->Shell->State = std::string(kToolRunning);
        rows.push_back(row);
        // The same row object goes into the result and into the waiting queue; that is how the
        // output record can later fill in a row already shown.
        shells.push_back(std::move(row));
      } else if (!shells.empty()) {
        // Shell records carry no ID that is used here, so outputs are paired with commands by
        // order: the oldest waiting command takes the next output.
        std::shared_ptr<TranscriptUserTextMessage> row = std::move(shells.front());
        shells.pop_front();
        if (!row->Shell) continue;
        // Output is kept with its line feeds, unlike the command. A missing tag leaves the field
        // as it was.
        if (auto out = unwrapKimiShellTag(text, "bash-stdout", false)) row->Shell->Stdout = *out;
        if (auto err = unwrapKimiShellTag(text, "bash-stderr", false)) row->Shell->Stderr = *err;
        row->Shell->State =
            std::string(IsJSONTrue(jsMember(origin, "isError")) ? kToolError : kToolCompleted);
      }
    } else if (type == "context.append_loop_event") {
      const jsonx::Value event = jsMember(raw, "event");
      const std::string etype = stringField(event, "type");
      if (etype == "content.part") {
        const jsonx::Value part = jsMember(event, "part");
        const std::string ptype = stringField(part, "type");
        const std::string text = stringField(part, ptype == "think" ? "think" : "text");
        // Empty or unknown parts are skipped before anything is closed, so the text before and
        // after them can still share a row.
        if (text.empty() || (ptype != "think" && ptype != "text")) continue;
        complete();
        // A row collects the parts of one kind from one step of one turn; a switch between
        // thinking and text changes the key and starts a new row.
        const std::string key =
            stringField(event, "turnId") + ":" + stringField(event, "stepUuid") + ":" + ptype;
        if (stream && streamKey == key) {
          stream->Text += text;
          continue;
        }
        auto row = std::make_shared<TranscriptAgentTextMessage>();
        row->ID = id;
        row->CreatedAt = at;
        row->Text = text;
        row->IsThinking = ptype == "think";
        rows.push_back(row);
        stream = std::move(row);
        streamKey = key;
        continue;
      }
      // Reached by each loop event other than a content part, known type or not, so a tool call
      // always separates the text before it from the text after it.
      close();
      if (etype == "tool.call") {
        const std::string callID = stringField(event, "toolCallId");
        const std::string name = stringField(event, "name");
        if (callID.empty() || name.empty()) continue;
        auto row = std::make_shared<TranscriptToolCallMessage>();
        row->ID = id;
        row->CreatedAt = at;
        TranscriptToolCall& tool = row->Tool.emplace();
        tool.ToolUseID = callID;
        tool.Name = name;
        tool.Input = kimiToolInput(name, jsMember(event, "args"), jsMember(event, "display"));
        tool.State = std::string(kToolRunning);
        tool.Result = NullMarker();
        tool.ResultMeta = NullMarker();
        rows.push_back(row);
        running.push_back(row);
        // The row is now shared by the result, the running list and this map. If a call ID appears
        // again, the newer row replaces the older one here and receives the results that follow.
        calls[callID] = std::move(row);
      } else if (etype == "tool.result") {
        auto it = calls.find(stringField(event, "toolCallId"));
        // A result for an unknown call is dropped and creates no row.
        if (it == calls.end()) continue;
        TranscriptToolCall& tool = *it->second->Tool;
        const jsonx::Value result = jsMember(event, "result");
        const bool rec = IsRecord(result);
        const jsonx::Value output = rec ? jsMember(result, "output") : jsonx::Value();
        // The output is preferred; a result record without one is stored whole, and the null
        // marker is used when there is no record at all.
        tool.Result = PresentNotNull(output) ? output : rec ? result : NullMarker();
        tool.ResultMeta = rec ? result : NullMarker();
        tool.Images = kimiImageRefs(output, line);
        tool.State = std::string(rec && IsJSONTrue(jsMember(result, "isError")) ? kToolError : kToolCompleted);
        // The revision goes up because the call's row may already have been shown with its earlier
        // content.
        ++tool.Rev;
      }
    }
  }
  return rows;
}

// The echoes are the last rows, in the order they were made.
bool kimiEchoesAtTheEnd(const State& s) {
  // Rows are compared by pointer, so a row with equal text does not pass for an echo. With five
  // messages and two echoes, positions 3 and 4 must be the echo rows; with no echoes the check
  // holds at once.
  const size_t n = s.liveEchoes.size();
  if (n > s.Messages.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.Messages[s.Messages.size() - n + i].get() != s.liveEchoes[i].row.get()) return false;
  return true;
}

// Replays all kept records from an empty builder, which is needed when a record lands before or
// between known lines or when the echoes are no longer the last rows.
void rebuildKimiRows(State& s) {
  ++s.Rebuilds;
  const std::vector<TranscriptMessagePtr> echoes = LocalEchoRows(s.Messages);
  // Without the reset, pointers to rows of the previous build would survive, and the replay would
  // extend and complete those instead of the new ones.
  s.Builder = {};
  // The builder carries everything from one record to the next, so the
  // records are unpacked one at a time, each only while its rows are made.
  std::vector<TranscriptMessagePtr> rows;
  for (const auto& [line, raw] : s.EntriesByLine) {
    const jsonx::Value record = raw.Unpack();
    for (TranscriptMessagePtr& row : buildKimiMessages(s.Builder, {{line, &record}})) rows.push_back(std::move(row));
  }
  s.ModelName = s.Builder.model;
  // Echoes that match one of the rebuilt rows are dropped; the others go to the end, where the
  // append path expects them.
  std::vector<TranscriptMessagePtr> left = unmatchedLocalEchoes(rows, echoes);
  rows.insert(rows.end(), left.begin(), left.end());
  InstallRebuiltRows(s, std::move(rows));
}

// Records after every kept one: their rows go after the rows shown, before
// the echoes; the rows shown stay, but for a text still streaming and the
// calls' and shell commands' results and states. While echoes wait, every
// user row is matched against them, as a rebuild does.
template <class Entry>
void appendKimiRows(State& s, const std::vector<const Entry*>& added) {
  // Relies on kimiEchoesAtTheEnd having held: the last n messages are taken to be echoes and cut
  // off without another look, so that new rows land in front of them.
  const size_t n = s.liveEchoes.size();
  std::vector<TranscriptMessagePtr> echoes(s.Messages.end() - static_cast<ptrdiff_t>(n), s.Messages.end());
  s.Messages.resize(s.Messages.size() - n);
  auto show = [&](std::vector<TranscriptMessagePtr> rows) {
    for (TranscriptMessagePtr& row : rows) {
      s.SeenIDs.insert(row->MessageID());
      s.Messages.push_back(std::move(row));
    }
  };
  // Unpacked entries already hold their values, so one call can take them all by pointer.
  if constexpr (std::is_same_v<Entry, TranscriptEntry>) {
    std::vector<std::pair<int64_t, const jsonx::Value*>> records;
    records.reserve(added.size());
    for (const Entry* e : added) records.emplace_back(e->Line, &e->Raw);
    show(buildKimiMessages(s.Builder, records));
  } else {
    // The builder carries everything from one record to the next, so
    // packed records are unpacked one at a time, each only while its rows
    // are made.
    for (const Entry* e : added) {
      const jsonx::Value record = RecordValue(*e);
      show(buildKimiMessages(s.Builder, {{e->Line, &record}}));
    }
  }
  s.ModelName = s.Builder.model;
  if (!echoes.empty()) reattachLocalEchoes(s, echoes);
  // Raised even when no row was added, since the new records may have changed earlier rows through
  // the builder.
  ++s.Generation;
}

// Stores the new records and then picks the cheaper path that gives the right rows. Appending
// works only if each new line came after all lines known at that moment. Returns false, with the
// state unchanged, when every line was already known.
template <class Entry>
bool reduceKimiEntries(State& s, const std::vector<Entry>& entries) {
  bool appended = true;
  std::vector<const Entry*> added;
  for (const Entry& e : entries) {
    // This has to be worked out before the insertion, which could make this very line the last
    // one. With lines up to 5 known, a batch of 6, 7 is appended, while 7, 6 leads to a rebuild
    // because 6 arrives after 7 is stored.
    const bool after = s.EntriesByLine.empty() || e.Line > s.EntriesByLine.rbegin()->first;
    auto [it, stored] = s.EntriesByLine.try_emplace(e.Line);
    // The first record stored for a line stays. A repeated line is skipped and does not force a
    // rebuild, so overlapping batches are cheap.
    if (!stored) continue;
    it->second = PackedRecord(e);
    appended = appended && after;
    // Points into the caller's vector, which has to stay unchanged until the rows are made.
    added.push_back(&e);
  }
  if (added.empty()) return false;
  if (appended && kimiEchoesAtTheEnd(s))
    appendKimiRows(s, added);
  else
    rebuildKimiRows(s);
  return true;
}

}  // namespace

// Works through the text once from left to right and does not look again at what it has inserted,
// so &amp;lt; becomes &lt; and not a bare less-than sign.
std::string decodeXMLEntities(std::string_view text) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos < text.size() &&
         KP().entity->Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string_view whole = m[0];
    std::string repl(whole);
    // A group that took no part in the match has a null data pointer, which tells hexadecimal,
    // decimal and named entities apart.
    if (m[1].data() || m[2].data()) {
      const std::string_view digits = m[1].data() ? std::string_view(m[1]) : std::string_view(m[2]);
      const int base = m[1].data() ? 16 : 10;
      uint64_t v = 0;
      bool fits = true;
      for (char c : digits) {
        // Setting bit 0x20 turns A to F into lower case, so F gives 15. For &#x41; the loop
        // computes 4 and then 4 * 16 + 1 = 65, the letter A.
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checking after each digit keeps v within 32 bits before the next multiplication, so even
        // a very long digit string cannot wrap around to a valid code point.
        if (v > 0xFFFFFFFFu) {
          fits = false;
          break;
        }
      }
      // A number above 0x10FFFF leaves the entity in the text as written, whereas a surrogate such
      // as &#xD800; becomes the replacement character.
      if (fits && v <= 0x10FFFF) {
        repl.clear();
        base::utf::AppendRune(repl, (v >= 0xD800 && v <= 0xDFFF) ? base::utf::kReplacement
                                                                  : static_cast<char32_t>(v));
      }
    } else {
      std::string name(whole.substr(1, whole.size() - 2));
      for (char& c : name) c = static_cast<char>(c | 0x20);
      // The pattern admits five names, so the last branch can only be quot.
      repl = name == "gt" ? ">" : name == "lt" ? "<" : name == "amp" ? "&" : name == "apos" ? "'" : "\"";
    }
    out += repl;
    pos = start + whole.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Both public reducers ignore the mode and run the same template, so packed and unpacked entries
// follow the same rules for order and repeated lines.
bool ReduceKimiTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                 const TranscriptReduceMode&) {
  return reduceKimiEntries(s, entries);
}

bool ReducePackedKimiTranscriptEntries(State& s, const std::vector<PackedTranscriptEntry>& entries,
                                       const TranscriptReduceMode&) {
  return reduceKimiEntries(s, entries);
}

std::unique_ptr<TranscriptEngine> createKimiTranscriptEngine() {
  return std::make_unique<kimiTranscriptEngine>();
}

}  // namespace hook::transcript
