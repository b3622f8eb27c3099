/*
 * Turns transcript rows into chat items in one forward pass: runKeyFor gives a row its key,
 * neighbours with equal keys collect in a pending run, and a new key or a row without one closes
 * that run. Rows without a key are emitted at once, except that a patch over several files becomes
 * a file group of per-file copies. GroupToolRunsFrom does this work for full and partial grouping
 * alike, and an optional PatchSplits hands the same split objects to later passes. The shell echo
 * functions walk the other way, newest row first, so that a confirmation reaches only echoes
 * before it.
 */
#include "internal/transcriptui/group.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "base/utf/utf.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace nadro::transcriptui {

namespace transcript = hook::transcript;
using transcript::TranscriptToolCall;

const std::string& ChatListItem::MessageID() const {
  // A default-built item has no pointer set; the static string gives the returned reference a
  // target that outlives the call.
  static const std::string kEmpty;
  if (row_) return row_->MessageID();
  if (file_) return file_->ID;
  if (bash_) return bash_->ID;
  if (task_) return task_->ID;
  return kEmpty;
}

std::string_view ChatListItem::MessageKind() const {
  if (row_) return row_->MessageKind();
  if (file_) return kKindToolFileGroup;
  if (bash_) return kKindToolBashGroup;
  if (task_) return kKindToolTaskGroup;
  return {};
}

// The JSON is appended piece by piece to one string. When marshalling a call fails, the partial
// text is discarded and the error returned. A default-built item gives the text null.
base::Result<std::string> MarshalChatListItem(const ChatListItem& item) {
  if (item.Row()) return transcript::MarshalTranscriptMessage(*item.Row());
  auto row = [](const ToolCallRow& r, std::string& out) -> base::Error {
    base::Result<std::string> t = transcript::MarshalTranscriptMessage(*r);
    if (!t.ok()) return t.error();
    out += t.value();
    return {};
  };
  std::string out = "{\"kind\":";
  auto calls = [&](std::string_view kind, const std::string& id,
                   const std::vector<ToolCallRow>& cs) -> base::Error {
    jsonx::AppendQuoted(out, kind);
    out += ",\"id\":";
    jsonx::AppendQuoted(out, id);
    out += ",\"calls\":[";
    for (size_t i = 0; i < cs.size(); ++i) {
      if (i) out += ',';
      if (base::Error e = row(cs[i], out)) return e;
    }
    out += "]}";
    return {};
  };
  base::Error err;
  if (auto* g = item.FileGroup()) {
    err = calls(g->Kind, g->ID, g->Calls);
  } else if (auto* g = item.BashGroup()) {
    err = calls(g->Kind, g->ID, g->Calls);
  } else if (auto* g = item.TaskGroup()) {
    jsonx::AppendQuoted(out, g->Kind);
    out += ",\"id\":";
    jsonx::AppendQuoted(out, g->ID);
    out += ",\"newest\":";
    if (g->Newest) err = row(g->Newest, out);
    else out += "null";
    out += ",\"state\":";
    jsonx::AppendQuoted(out, g->State);
    out += ",\"rev\":" + std::to_string(g->Rev) + "}";
  } else {
    return std::string("null");
  }
  // One check serves all the branches. The task branch still appends state and rev after a failed
  // newest call, which does no harm because out is dropped here.
  if (err) return err;
  return out;
}

// Looks for a non-empty bashEditDiff.files list in the result metadata; if any part of that path
// is absent, the answer is false.
bool changedFilesOnDisk(const TranscriptToolCall& call) {
  const Value* bed = member(call.ResultMeta, "bashEditDiff");
  if (!bed || !isObject(*bed)) return false;
  const jsonx::List* files = listMember(*bed, "files");
  return files && !files->empty();
}

// The bool tells whether a path was found. A patch has one only when it names exactly one file, so
// a copy made by patchFileMessages can have a path where the whole patch had none.
std::pair<std::string, bool> ToolCallFilePath(const TranscriptToolCall& call) {
  std::string_view kind = transcript::ToolKindOf(call.Name);
  if (kind == "patch") {
    std::vector<std::string> paths = transcript::ApplyPatchFilePaths(call.Input);
    if (paths.size() == 1) return {std::move(paths[0]), true};
    return {"", false};
  }
  if (kind == "read" || kind == "edit" || kind == "write" || kind == "image")
    return ToolFilePath(call.Input);
  return {"", false};
}

// The order of the tests decides the key. The returned views point to string literals, so
// GroupToolRunsFrom can hold one from row to row.
std::string_view runKeyFor(const TranscriptMessage& row) {
  auto* tc = dynamic_cast<const TranscriptToolCallMessage*>(&row);
  if (!tc || !tc->Tool || !tc->Tool->Images.empty()) return {};
  const TranscriptToolCall& call = *tc->Tool;
  std::string_view kind = transcript::ToolKindOf(call.Name);
  // A one-file patch would otherwise get the key "file" from its path below. Without a key,
  // patches reach the splitting step of GroupToolRunsFrom.
  if (kind == "patch") return {};
  if (kind == "todo") return "task";
  // A shell call that changed files gets no key, so it stands alone and also ends the run around
  // it.
  if (IsShellToolName(call.Name)) return changedFilesOnDisk(call) ? std::string_view() : "bash";
  if (kind == "web") return "web";
  if (ToolCallFilePath(call).second) return "file";
  return {};
}

// A running call settles the state at once, while an error is only remembered, because a later
// call may still be running. Calls without a Tool are skipped, and an empty list counts as
// completed.
std::string AggregateToolState(const std::vector<ToolCallRow>& calls) {
  bool error = false;
  for (const ToolCallRow& c : calls) {
    if (!c->Tool) continue;
    if (c->Tool->State == transcript::kToolRunning) return std::string(transcript::kToolRunning);
    if (c->Tool->State == transcript::kToolError) error = true;
  }
  return std::string(error ? transcript::kToolError : transcript::kToolCompleted);
}

uint64_t ToolGroupRev(const std::vector<ToolCallRow>& calls) {
  // The count term makes the value change when a call with revision 0 joins. Two calls with
  // revisions 3 and 4 give 2018 + 7 = 2025. Unsigned arithmetic keeps overflow well defined.
  uint64_t rev = 1009u * static_cast<uint64_t>(calls.size());
  for (const ToolCallRow& c : calls)
    if (c->Tool) rev += static_cast<uint64_t>(c->Tool->Rev);
  return rev;
}

std::vector<size_t> patchHeaderIndices(std::string_view text) {
  std::vector<size_t> out;
  auto headerAt = [&](size_t at) {
    std::string_view rest = text.substr(at);
    if (!rest.starts_with("*** ")) return false;
    rest.remove_prefix(4);
    bool named = false;
    for (std::string_view h : {"Update File: ", "Add File: ", "Delete File: "})
      if (rest.starts_with(h)) {
        rest.remove_prefix(h.size());
        named = true;
        break;
      }
    if (!named || rest.empty()) return false;
    base::utf::Rune r = base::utf::DecodeRune(rest, 0);
    // A valid one-byte rune is below 0x80, so a single byte at or above it is malformed UTF-8. It
    // counts as a name character, whatever rune the decoder reports for it.
    bool invalid = r.size == 1 && static_cast<unsigned char>(rest[0]) >= 0x80;
    return invalid || !isLineTerminator(r.r);
  };
  // The start of the text is a line start with no terminator before it, so the loop below would
  // miss it.
  if (headerAt(0)) out.push_back(0);
  size_t i = 0;
  while (i < text.size()) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    bool invalid = r.size == 1 && static_cast<unsigned char>(text[i]) >= 0x80;
    i += static_cast<size_t>(r.size);
    // i already points past the terminator. In "x\r*** Delete File: d" the header is found at 2.
    // After CR LF, the try at the LF fails and the one after it succeeds.
    if (!invalid && isLineTerminator(r.r) && i < text.size() && headerAt(i)) out.push_back(i);
  }
  return out;
}

// The result holds the given pointer itself when the row is no patch, its input is no string, or
// fewer than two headers are found. Otherwise it holds new copies, one per header.
std::vector<ToolCallRow> patchFileMessages(const ToolCallRow& row) {
  if (!row->Tool || transcript::ToolKindOf(row->Tool->Name) != "patch") return {row};
  const std::string* text = row->Tool->Input.string_if();
  if (!text) return {row};
  std::vector<size_t> headers = patchHeaderIndices(*text);
  if (headers.size() < 2) return {row};
  static const std::unique_ptr<re2::RE2> endMarker =
      transcript::CompilePattern(R"(\s*\*\*\* End Patch\s*$)");
  std::vector<ToolCallRow> out;
  for (size_t i = 0; i < headers.size(); ++i) {
    // A segment runs up to the next header or the end of the text. What stands before the first
    // header, such as the begin line, belongs to no segment.
    size_t end = i + 1 < headers.size() ? headers[i + 1] : text->size();
    std::string_view seg = std::string_view(*text).substr(headers[i], end - headers[i]);
    std::string cleaned = transcript::replaceFirst(*endMarker, seg, "");
    // The row is shared and const, so the input is replaced on a copy.
    auto copy = std::make_shared<TranscriptToolCallMessage>(*row);
    // The first copy keeps the row's ID, which is also the ID of the group around it. The later
    // ones need their own: row p gives p, then p:patch-file:1.
    if (i > 0) copy->ID = row->ID + ":patch-file:" + std::to_string(i);
    // Each segment is wrapped again as a complete patch. The end marker was removed above, so the
    // last segment does not get two.
    copy->Tool->Input =
        Value("*** Begin Patch\n" + std::string(jsTrimEnd(cleaned)) + "\n*** End Patch");
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<ChatListItem> GroupToolRuns(const std::vector<TranscriptMessagePtr>& rows,
                                        PatchSplits* cache) {
  std::vector<ChatListItem> out;
  std::vector<size_t> starts;
  // Every split kept so far is dropped unless its row is grouped again.
  std::vector<TranscriptMessagePtr> gone;
  if (cache) {
    gone.reserve(cache->splits_.size());
    // Copying the row pointers keeps the rows alive while their entries are erased. Rows met again
    // get their entries back from kept.
    for (const auto& [_, e] : cache->splits_) gone.push_back(e.row);
  }
  GroupToolRunsFrom(rows, 0, out, starts, cache, gone);
  return out;
}

// Appends to out and starts in step, one start per item. Cache changes wait until the loop is
// over, so lookups still find the entries of gone rows.
void GroupToolRunsFrom(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                       std::vector<ChatListItem>& out, std::vector<size_t>& starts,
                       PatchSplits* cache, const std::vector<TranscriptMessagePtr>& gone) {
  std::unordered_map<const TranscriptToolCallMessage*, PatchSplits::Entry> kept;
  // The min keeps the unsigned subtraction from wrapping when from lies past the end.
  out.reserve(out.size() + rows.size() - std::min(from, rows.size()));
  std::string_view runKey;
  std::vector<TranscriptMessagePtr> run;
  size_t runStart = 0;
  // The static cast holds because only rows with a key enter a run, and runKeyFor gives a key to
  // tool-call rows alone.
  auto asCalls = [](const std::vector<TranscriptMessagePtr>& rs) {
    std::vector<ToolCallRow> calls;
    calls.reserve(rs.size());
    for (const TranscriptMessagePtr& r : rs)
      calls.push_back(std::static_pointer_cast<const TranscriptToolCallMessage>(r));
    return calls;
  };
  // Emits the pending run as one item and empties it. With no run pending it does nothing, so it
  // can be called before each keyless row and once more at the end.
  auto close = [&] {
    if (run.empty()) return;
    starts.push_back(runStart);
    // A task run becomes a group even with a single row, so this test comes before the one for
    // size 1.
    if (runKey == "task") {
      auto g = std::make_shared<ToolTaskGroupItem>();
      std::vector<ToolCallRow> calls = asCalls(run);
      g->ID = run.front()->MessageID();
      g->Newest = calls.back();
      g->State = AggregateToolState(calls);
      g->Rev = ToolGroupRev(calls);
      out.emplace_back(std::shared_ptr<const ToolTaskGroupItem>(std::move(g)));
    } else if (run.size() == 1) {
      out.emplace_back(run.front());
    } else if (runKey == "bash") {
      auto g = std::make_shared<ToolBashGroupItem>();
      g->ID = run.front()->MessageID();
      g->Calls = asCalls(run);
      out.emplace_back(std::shared_ptr<const ToolBashGroupItem>(std::move(g)));
    } else {
      auto g = std::make_shared<ToolFileGroupItem>();
      g->ID = run.front()->MessageID();
      g->Calls = asCalls(run);
      out.emplace_back(std::shared_ptr<const ToolFileGroupItem>(std::move(g)));
    }
    run.clear();
  };
  for (size_t i = from; i < rows.size(); ++i) {
    const TranscriptMessagePtr& row = rows[i];
    std::string_view key = runKeyFor(*row);
    if (!key.empty()) {
      // close reads runKey, so it must run before the new key is stored.
      if (!run.empty() && key != runKey) close();
      if (run.empty()) runStart = i;
      runKey = key;
      run.push_back(row);
      continue;
    }
    // The pending run goes out before this row's start is recorded; otherwise items and starts
    // would lose row order.
    close();
    starts.push_back(i);
    if (auto* tc = dynamic_cast<const TranscriptToolCallMessage*>(row.get())) {
      auto call = std::static_pointer_cast<const TranscriptToolCallMessage>(row);
      std::vector<ToolCallRow> split;
      if (cache && tc->Tool && transcript::ToolKindOf(tc->Tool->Name) == "patch") {
        auto it = cache->splits_.find(tc);
        split = it != cache->splits_.end() ? it->second.split : patchFileMessages(call);
        // Patches that were not split are kept too, with themselves as the only call, so the cache
        // size counts patch rows and not groups.
        kept[tc] = PatchSplits::Entry{row, split};
      } else {
        split = patchFileMessages(call);
      }
      if (split.size() > 1) {
        auto g = std::make_shared<ToolFileGroupItem>();
        g->ID = tc->ID;
        g->Calls = std::move(split);
        out.emplace_back(std::shared_ptr<const ToolFileGroupItem>(std::move(g)));
        continue;
      }
    }
    out.emplace_back(row);
  }
  close();
  if (!cache) return;
  // Erasing comes before inserting: a row that is both gone and seen again would otherwise lose
  // the entry just stored.
  for (const TranscriptMessagePtr& r : gone)
    if (auto* tc = dynamic_cast<const TranscriptToolCallMessage*>(r.get())) cache->splits_.erase(tc);
  for (auto& [k, e] : kept) cache->splits_.insert_or_assign(k, std::move(e));
}

std::vector<ToolCallRow> DisplayableShellCalls(const std::vector<ToolCallRow>& calls) {
  std::vector<ToolCallRow> out;
  for (const ToolCallRow& c : calls)
    if (c->Tool && ShellCommandText(c->Tool->Input).second) out.push_back(c);
  return out;
}

std::pair<std::string, bool> LatestShellCommandText(const std::vector<ToolCallRow>& calls) {
  // Counting down with i-- > 0 visits index 0 and stops without wrapping; an empty list skips the
  // loop.
  for (size_t i = calls.size(); i-- > 0;) {
    if (!calls[i]->Tool) continue;
    auto r = ShellCommandText(calls[i]->Tool->Input);
    if (r.second) return r;
  }
  return {"", false};
}

std::vector<FileSubgroup> FileSubgroups(const std::vector<ToolCallRow>& calls) {
  std::vector<FileSubgroup> out;
  // Maps a path to its index in out, so subgroups keep the order of first appearance. An index
  // stays valid when out grows, where a pointer might not. Calls without a path share the subgroup
  // with the empty path.
  std::map<std::string, size_t, std::less<>> at;
  for (const ToolCallRow& c : calls) {
    std::string path = c->Tool ? ToolCallFilePath(*c->Tool).first : std::string();
    auto [it, fresh] = at.try_emplace(path, out.size());
    if (fresh) out.push_back(FileSubgroup{path, {}});
    out[it->second].Calls.push_back(c);
  }
  return out;
}

std::string ShortenGroupPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A leading slash yields an empty first part that counts too: "/a/b" has three parts and stays
  // whole, while "/a/b/c" has four and becomes "…/b/c".
  if (parts.size() <= 3) return std::string(path);
  std::string out = "…/";
  out += parts[parts.size() - 2];
  out += '/';
  out += parts.back();
  return out;
}

namespace {

// The trimmed command of a confirmed user shell row, or empty.
std::string_view transcriptShellCommand(const transcript::TranscriptUserTextMessage& u) {
  if (!u.Shell) return {};
  return jsTrim(u.Shell->Command);
}

}  // namespace

std::vector<size_t> ShellEchoDrops(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                                   ShellConfirms* left) {
  ShellConfirms confirmed;
  std::vector<size_t> drop;
  // Going backwards, a confirmation is counted before the echoes that precede it. Each one pays
  // for a single echo, the nearest earlier one with the same command.
  for (size_t i = rows.size(); i-- > from;) {
    auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(rows[i].get());
    if (!u) continue;
    if (!u->IsLocalEcho) {
      std::string_view cmd = transcriptShellCommand(*u);
      if (!cmd.empty()) ++confirmed[std::string(cmd)];
      continue;
    }
    std::string_view text = jsTrimStart(u->Text);
    if (!text.starts_with("!") || text.size() < 2) continue;
    base::utf::Rune r = base::utf::DecodeRune(text, 1);
    bool invalid = r.size == 1 && static_cast<unsigned char>(text[1]) >= 0x80;
    // A blank after the bang means the text is not treated as a shell command, so "! ls" stays
    // even when ls was confirmed.
    if (!invalid && transcript::isJSWhitespace(r.r)) continue;
    auto it = confirmed.find(jsTrim(text.substr(1)));
    if (it == confirmed.end() || it->second <= 0) continue;
    --it->second;
    drop.push_back(i);
  }
  // The indexes were gathered newest first; ReconcileUserShellEchoes needs them ascending to step
  // through them beside the rows.
  std::reverse(drop.begin(), drop.end());
  if (left) {
    // Used-up commands are removed, so equal leftovers compare equal however they came about.
    std::erase_if(confirmed, [](const auto& kv) { return kv.second <= 0; });
    *left = std::move(confirmed);
  }
  return drop;
}

std::vector<TranscriptMessagePtr> ReconcileUserShellEchoes(
    const std::vector<TranscriptMessagePtr>& rows) {
  std::vector<size_t> drop = ShellEchoDrops(rows, 0);
  if (drop.empty()) return rows;
  std::vector<TranscriptMessagePtr> out;
  out.reserve(rows.size() - drop.size());
  size_t d = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (d < drop.size() && drop[d] == i) {
      ++d;
      continue;
    }
    out.push_back(rows[i]);
  }
  return out;
}

std::optional<WorkingStatusLineParts> SplitWorkingStatusLine(std::string_view line) {
  // Takes one word, blanks, then a word ending in "ing" in any case with optional dots. Details
  // must begin with blanks and a parenthesis and stay on one line; the closing parenthesis is not
  // required.
  static const std::unique_ptr<re2::RE2> pattern = transcript::CompilePattern(
      "(\\S+\\s+[A-Za-z-]*(?i:ing)(?:…|\\.\\.\\.)?)(\\s+\\([^\\n\\r\\x{2028}\\x{2029}]*)?");
  re2::StringPiece status, details;
  if (!re2::RE2::FullMatch(line, *pattern, &status, &details)) return std::nullopt;
  return WorkingStatusLineParts{std::string(status.data(), status.size()),
                                std::string(details.data(), details.size())};
}

}  // namespace nadro::transcriptui
