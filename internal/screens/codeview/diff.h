// File diffs: git's unified diff format parsed from a patch, or a line diff
// computed from two texts, and their addition/deletion-lines form for
// comment ranges. Patches come from remote hosts: parsing is linear in the
// patch and never trusts a header's counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logic/comments.h"

namespace nadro::codeview {

enum class Status : int { Modified = 0, Added = 1, Deleted = 2, Renamed = 3 };
std::string_view String(Status s);

struct HunkLine {
  char Kind = ' ';  // ' ' context, '+' added, '-' deleted
  std::string Text;
  int Old = 0;  // 0 for an added line
  int New = 0;  // 0 for a deleted line
  bool NoNewline = false;
  bool operator==(const HunkLine&) const = default;
};

struct Hunk {
  int OldStart = 0, OldCount = 0, NewStart = 0, NewCount = 0;
  std::string Context;
  std::vector<HunkLine> Lines;
};

struct FileDiff {
  std::string OldName, NewName;
  codeview::Status Status = codeview::Status::Modified;
  bool Binary = false;
  std::vector<Hunk> Hunks;
  int Added = 0, Deleted = 0;
  // The complete texts in lines; only for a diff computed from two texts.
  std::optional<std::vector<std::string>> OldLines, NewLines;

  logic::DiffLines DiffLines() const;
  // OldName for a deleted file, else NewName (OldName when that is empty).
  const std::string& Path() const;
};

// The file diffs of a patch, in patch order; unrecognised lines are skipped.
std::vector<FileDiff> ParseUnified(std::string_view patch);

// The line diff of two texts, with three lines of context per hunk.
FileDiff DiffFromFiles(std::string_view path, std::string_view oldText, std::string_view newText);

// Internals exposed for tests.
namespace detail {
// The edit script of two line lists: ' ' keep, '-' delete, '+' add.
std::string myers(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Undoes git's C quoting of a path ("a/\303\244 b.txt"); text that is not
// quoted is returned as is.
std::string unquote(std::string_view s);
}  // namespace detail

}  // namespace nadro::codeview
