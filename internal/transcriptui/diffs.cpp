/*
 * Turns the inputs and result metadata of file-changing tool calls into short lists of diff lines,
 * and counts added and deleted lines. The diff functions split text into lines, tag them as added,
 * deleted or context, and stop at fixed limits, whereas the counts over hunks and content read
 * everything, so a card can report more changes than it shows. Input of an unexpected shape gives
 * an empty diff or no count rather than an error. Functions on whole metadata pick a source and
 * hand it to the hunk or content functions.
 */
#include "internal/transcriptui/diffs.h"

#include <re2/re2.h>

#include <algorithm>

#include "hook/transcript/values.h"

namespace nadro::transcriptui {

namespace {

// The pieces are views into s, which must outlive them. A text with n newlines gives n + 1 pieces:
// "" gives one empty piece, and "one\ntwo\n" gives "one", "two" and "".
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Decimal digits as a line number, saturating far below overflow.
int64_t digitsValue(std::string_view digits) {
  // The check after each digit keeps v at or below 2^53 before the next multiplication, so v * 10
  // + 9 always fits. Twenty-three nines stop at the sixteenth digit and give 9007199254740992.
  constexpr int64_t kMax = int64_t{1} << 53;
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > kMax) return kMax;
  }
  return v;
}

const re2::RE2& hunkHeader() {
  // Captures just the two start lines; the counts after the commas are optional and ignored. "@@
  // -10,3 +12,4 @@ fn" gives 10 and 12.
  static const re2::RE2 re(R"(^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@)");
  return re;
}

DiffLine line(std::string_view kind, std::string_view text, std::optional<int64_t> no = {}) {
  return DiffLine{std::string(kind), std::string(text), no};
}

}  // namespace

// Collects a run of changed lines in dels and adds until another kind of line ends it, then writes
// the run as one block with its deletions first. The input has to be the patch string itself; an
// object gives an empty diff.
Diff applyPatchDiff(const Value& input) {
  const std::string* text = input.string_if();
  if (!text) return {};
  Diff out;
  int64_t oldNo = 1, newNo = 1;
  bool numbering = false;
  Diff dels, adds;
  int blocks = 0;
  auto flush = [&] {
    // Two separators in a row must not use up one of the four blocks.
    if (dels.empty() && adds.empty()) return;
    if (blocks < 4) {
      for (size_t i = 0; i < dels.size() && i < 6; ++i) out.push_back(std::move(dels[i]));
      for (size_t i = 0; i < adds.size() && i < 8; ++i) out.push_back(std::move(adds[i]));
    }
    ++blocks;
    // Cleared for dropped blocks too, and needed after the moves above, which leave emptied lines
    // behind.
    dels.clear();
    adds.clear();
  };
  for (std::string_view l : splitLines(*text)) {
    if (l.starts_with("***")) {
      flush();
      if (l.starts_with("*** Update File: ") || l.starts_with("*** Delete File: ")) {
        oldNo = newNo = 1;
        numbering = false;
      } else if (l.starts_with("*** Add File: ")) {
        oldNo = newNo = 1;
        numbering = true;
      }
    } else if (l.starts_with("@@")) {
      flush();
      oldNo = newNo = 1;
      re2::StringPiece a, b;
      if (re2::RE2::PartialMatch(l, hunkHeader(), &a, &b)) {
        oldNo = digitsValue(a);
        newNo = digitsValue(b);
        numbering = true;
      } else {
        // A bare "@@" says nothing about the position, so numbers are left off until the next
        // numbered header or added file.
        numbering = false;
      }
    } else if (l.starts_with("-")) {
      // Numbers are given out while collecting, before the limits apply, so lines that get cut
      // still advance the count.
      dels.push_back(line("del", l.substr(1), numbering ? std::optional<int64_t>(oldNo++) : std::nullopt));
    } else if (l.starts_with("+")) {
      adds.push_back(line("add", l.substr(1), numbering ? std::optional<int64_t>(newNo++) : std::nullopt));
    } else {
      // Context is not shown, but it ends the block and moves both sides on. After "@@ -10,3 +12,4
      // @@", the lines "-x", " ctx", "-y", "+z" are numbered 10, none, 12 and 13.
      flush();
      if (l.starts_with(" ")) {
        ++oldNo;
        ++newNo;
      }
    }
  }
  // The text may end without a closing "***" line, which would otherwise lose the last block.
  flush();
  return out;
}

Diff structuredPatchDiff(const Value& metadata) {
  const jsonx::List* hunks = listMember(metadata, "structuredPatch");
  // Non-empty hunks win over the content. The content counts only for type "create", where all of
  // it is new.
  if (hunks && !hunks->empty()) return hunksDiff(*member(metadata, "structuredPatch"));
  const std::string* content = stringMember(metadata, "content");
  if (content && str(metadata, "type") == "create") {
    Diff out;
    for (std::string_view piece : splitLines(*content)) {
      if (out.size() == 12) break;
      out.push_back(line("add", piece));
    }
    return out;
  }
  return {};
}

// Chooses its source by the same tests as structuredPatchDiff, so the count and the diff describe
// the same change. The two must be changed together.
std::optional<DiffStat> structuredPatchStats(const Value& metadata) {
  const jsonx::List* hunks = listMember(metadata, "structuredPatch");
  if (hunks && !hunks->empty()) return hunksStats(*member(metadata, "structuredPatch"));
  const std::string* content = stringMember(metadata, "content");
  if (content && str(metadata, "type") == "create") return contentStats(*content);
  return std::nullopt;
}

Diff hunksDiff(const Value& hunks) {
  const jsonx::List* list = hunks.list();
  if (!list) return {};
  Diff out;
  // A hunk without lines still takes one of the two places.
  for (size_t h = 0; h < list->size() && h < 2; ++h) {
    const Value& hunk = (*list)[h];
    int64_t oldNo = truncInt(numberMember(hunk, "oldStart").value_or(0));
    int64_t newNo = truncInt(numberMember(hunk, "newStart").value_or(0));
    const jsonx::List* lines = listMember(hunk, "lines");
    if (!lines) continue;
    for (size_t i = 0; i < lines->size() && i < 24; ++i) {
      const std::string* s = (*lines)[i].string_if();
      // An entry that is not a string becomes an empty context line, so it advances both numbers.
      std::string_view l = s ? std::string_view(*s) : std::string_view();
      if (l.starts_with("+")) {
        out.push_back(line("add", l.substr(1), newNo++));
      } else if (l.starts_with("-")) {
        out.push_back(line("del", l.substr(1), oldNo++));
      } else {
        if (l.starts_with(" ")) l.remove_prefix(1);
        // Context carries its number in the new file. With starts 3 and 5, " keep", "-old", "+new"
        // get 5, 4 and 6.
        out.push_back(line("context", l, newNo));
        ++oldNo;
        ++newNo;
      }
    }
  }
  return out;
}

std::optional<DiffStat> hunksStats(const Value& hunks) {
  const jsonx::List* list = hunks.list();
  if (!list) return std::nullopt;
  DiffStat st;
  for (const Value& hunk : *list) {
    const jsonx::List* lines = listMember(hunk, "lines");
    if (!lines) continue;
    for (const Value& e : *lines) {
      const std::string* s = e.string_if();
      // Skipping non-strings is harmless to the count, as context is not counted either.
      if (!s) continue;
      if (s->starts_with("+")) ++st.Add;
      else if (s->starts_with("-")) ++st.Del;
    }
  }
  if (st.Add == 0 && st.Del == 0) return std::nullopt;
  return st;
}

std::optional<DiffStat> contentStats(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A final newline ends the last line and starts no further one: "a\nb\n\n" counts 3 and "\n"
  // counts 1.
  if (text.ends_with('\n')) text.remove_suffix(1);
  int64_t n = 1;
  for (char c : text)
    if (c == '\n') ++n;
  return DiffStat{n, 0};
}

// The result points into object. A value of the wrong type still ends the search: with
// "old_string" 5 and "oldText" "x" the caller gets the 5 and shows no deletion.
const Value* coalesce(const Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const Value* m = member(object, k);
    if (m && !isNull(*m)) return m;
  }
  return nullptr;
}

Diff editInputDiff(const Value& input) {
  std::vector<const Value*> edits;
  if (const jsonx::List* l = listMember(input, "edits")) {
    for (const Value& e : *l) edits.push_back(&e);
  } else {
    // Without a list of edits the input itself is read as the single edit.
    edits.push_back(&input);
  }
  Diff out;
  // The limit counts list places, so an entry that is no object uses up one of the four.
  for (size_t i = 0; i < edits.size() && i < 4; ++i) {
    const Value& e = *edits[i];
    if (!isObject(e)) continue;
    const Value* o = coalesce(e, {"old_string", "oldString", "old_text", "oldText"});
    const Value* n = coalesce(e, {"new_string", "newString", "new_text", "newText"});
    const std::string* os = o ? o->string_if() : nullptr;
    const std::string* ns = n ? n->string_if() : nullptr;
    // Empty text has to be skipped, since splitLines would turn it into one empty changed line.
    if (os && !os->empty()) {
      auto pieces = splitLines(*os);
      for (size_t j = 0; j < pieces.size() && j < 6; ++j) out.push_back(line("del", pieces[j]));
    }
    if (ns && !ns->empty()) {
      auto pieces = splitLines(*ns);
      for (size_t j = 0; j < pieces.size() && j < 8; ++j) out.push_back(line("add", pieces[j]));
    }
  }
  return out;
}

Diff writeDiff(const Value& input) {
  std::string_view content = str(input, "content");
  if (content.empty()) return {};
  auto pieces = splitLines(content);
  Diff out;
  for (size_t i = 0; i < pieces.size() && i < 10; ++i) out.push_back(line("add", pieces[i]));
  // The note is a context line, so DiffStats does not count it. Content of 25 lines gives ten
  // lines and "… 15 more lines".
  if (pieces.size() > 10)
    out.push_back(line("context", "… " + std::to_string(pieces.size() - 10) + " more lines"));
  return out;
}

std::pair<std::vector<FileEdit>, int64_t> bashFileEdits(const Value& metadata) {
  const Value* bed = member(metadata, "bashEditDiff");
  if (!bed || !isObject(*bed)) return {{}, 0};
  const jsonx::List* files = listMember(*bed, "files");
  if (!files) return {{}, 0};
  std::vector<FileEdit> edits;
  for (const Value& f : *files) {
    if (!isObject(f)) continue;
    const std::string* path = stringMember(f, "filePath");
    const Value* hunks = member(f, "hunks");
    if (!path || !hunks || !hunks->list()) continue;
    Diff d = hunksDiff(*hunks);
    // Files with nothing to show are left out before the limit of four and are not counted as
    // further files.
    if (d.empty()) continue;
    const Value* created = member(f, "created");
    bool isCreated = created && created->bool_if() && *created->bool_if();
    edits.push_back(FileEdit{*path, isCreated, std::move(d), hunksStats(*hunks)});
  }
  // With no file listed, moreFiles is ignored as well.
  if (edits.empty()) return {{}, 0};
  int64_t more = 0;
  if (auto d = numberMember(*bed, "moreFiles")) more = std::max<int64_t>(0, truncInt(*d));
  if (edits.size() > 4) {
    // Files cut here join those already reported: six listed files and moreFiles 3 give 3 + 2 = 5.
    more += static_cast<int64_t>(edits.size() - 4);
    edits.resize(4);
  }
  return {std::move(edits), more};
}

// Counts the lines in the diff as given, so for a shortened diff the result covers only what is
// shown.
std::optional<DiffStat> DiffStats(const Diff& diff) {
  DiffStat st;
  for (const DiffLine& l : diff) {
    if (l.Kind == "add") ++st.Add;
    else if (l.Kind == "del") ++st.Del;
  }
  if (st.Add == 0 && st.Del == 0) return std::nullopt;
  return st;
}

}  // namespace nadro::transcriptui
