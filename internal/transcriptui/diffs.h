// Compact diffs and change counts of file-changing tool calls: apply-patch
// texts, structured hunks of result metadata, edit and write inputs, and the
// per-file hunks recorded for a shell command. Every diff is short enough for
// a card: only the first blocks and the first lines of each are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "internal/transcriptui/text.h"

namespace nadro::transcriptui {

namespace json = base::json;

// "add", "del" or "context".
using DiffLineKind = std::string;

struct DiffLine {
  DiffLineKind Kind;
  std::string Text;
  std::optional<int64_t> No;

  static constexpr auto JsonMembers() {
    return json::Fields("DiffLine", json::Field("kind", &DiffLine::Kind),
                        json::Field("text", &DiffLine::Text),
                        json::Field("no", &DiffLine::No, json::omitempty));
  }
  bool operator==(const DiffLine&) const = default;
};

struct DiffStat {
  int64_t Add = 0;
  int64_t Del = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("DiffStat", json::Field("add", &DiffStat::Add),
                        json::Field("del", &DiffStat::Del));
  }
  bool operator==(const DiffStat&) const = default;
};

struct FileEdit {
  std::string Path;
  bool Created = false;
  std::vector<DiffLine> Diff;
  std::optional<DiffStat> Stats;

  static constexpr auto JsonMembers() {
    return json::Fields("FileEdit", json::Field("path", &FileEdit::Path),
                        json::Field("created", &FileEdit::Created, json::omitempty),
                        json::Field("diff", &FileEdit::Diff),
                        json::Field("stats", &FileEdit::Stats));
  }
  bool operator==(const FileEdit&) const = default;
};

// An empty list is "none".
using Diff = std::vector<DiffLine>;

Diff applyPatchDiff(const Value& input);
Diff structuredPatchDiff(const Value& metadata);
std::optional<DiffStat> structuredPatchStats(const Value& metadata);
Diff hunksDiff(const Value& hunks);
std::optional<DiffStat> hunksStats(const Value& hunks);
std::optional<DiffStat> contentStats(std::string_view text);
// The first of the keys whose member is present and not null.
const Value* coalesce(const Value& object, std::initializer_list<std::string_view> keys);
Diff editInputDiff(const Value& input);
Diff writeDiff(const Value& input);
// The listed edits (at most 4) and the count of further edited files.
std::pair<std::vector<FileEdit>, int64_t> bashFileEdits(const Value& metadata);
std::optional<DiffStat> DiffStats(const Diff& diff);

}  // namespace nadro::transcriptui
