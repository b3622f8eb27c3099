// Matchers for the palette and the composer: a compact index of workspace
// paths ranked by a subsequence score, a word-aware fuzzy score for the few
// texts of one item, and the composer's suggestion helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "hook/gatewayapi/requests.h"

namespace nadro::logic {

struct FileHit {
  int Index = 0;
  std::string Path;
  int Score = 0;
  bool operator==(const FileHit&) const = default;
};

// One search's result; hand it back to the next Search so that a refined
// query rescans only the previous matches.
struct FileQuery {
  std::string Query;
  std::vector<FileHit> Hits;     // best first
  std::vector<uint32_t> all;     // every matching index, ascending
};

// An immutable index of paths; safe to search from several threads at once.
class FileIndex {
 public:
  FileIndex() = default;
  // Best hits first, at most limit of them.
  FileQuery Search(std::string_view query, int limit, const FileQuery* prev) const;
  int Len() const { return static_cast<int>(paths_.size()); }
  const std::string& Path(int i) const { return paths_.at(static_cast<size_t>(i)); }

  // The score of one path for the query's terms, or nullopt (exposed for tests).
  std::optional<int> scorePath(uint32_t i, const std::vector<std::string>& terms) const;

 private:
  friend FileIndex NewFileIndex(std::vector<std::string> paths);
  std::vector<std::string> paths_;
  std::string lower_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> base_;
};

FileIndex NewFileIndex(std::vector<std::string> paths);
// The query's terms: split at white space, A to Z lower-cased.
std::vector<std::string> fileTerms(std::string_view query);

// Whether every term of the query matches one of the texts, and the summed score.
std::pair<bool, double> FuzzyScore(const std::vector<std::string>& texts, std::string_view query);

class FuzzyQuery;

// Texts prepared once for FuzzyMatch, in one buffer: their code points and
// lower-case forms (bytes for ASCII texts), so that scoring them for each
// query converts nothing.
class FuzzyTexts {
 public:
  void Add(std::string_view text);
  size_t Size() const { return spans_.size(); }
  // Room for about this many texts of this many bytes in all, so that
  // adding them does not grow the stores again and again.
  void Reserve(size_t texts, size_t bytes) {
    spans_.reserve(spans_.size() + texts);
    bytes_.reserve(bytes_.size() + 2 * bytes);
  }

 private:
  friend std::pair<bool, double> FuzzyMatch(const FuzzyTexts& texts, size_t from, size_t to,
                                            const FuzzyQuery& query);
  struct Span {
    uint32_t at = 0, len = 0;  // the text at at, its lower-case form at at + len
    bool ascii = true;         // in bytes_, else in runes_
  };
  std::string bytes_;
  std::u32string runes_;
  std::vector<Span> spans_;
};

// A query's terms prepared for FuzzyMatch.
class FuzzyQuery {
 public:
  FuzzyQuery() = default;
  explicit FuzzyQuery(std::string_view query);
  bool Empty() const { return terms_.empty(); }
  // Whether whatever matches this query matches prev too: each of prev's
  // terms begins one of this query's terms (a term's matches are matches of
  // its prefixes), so prev's matches hold all of this query's.
  bool Narrows(const FuzzyQuery& prev) const;

 private:
  friend std::pair<bool, double> FuzzyMatch(const FuzzyTexts& texts, size_t from, size_t to,
                                            const FuzzyQuery& query);
  std::vector<std::u32string> terms_;
  std::vector<std::string> bytes_;  // the terms as bytes; empty for a term with a non-ASCII code point
};

// FuzzyScore over the prepared texts from up to to: the same result as for
// those texts and query.
std::pair<bool, double> FuzzyMatch(const FuzzyTexts& texts, size_t from, size_t to, const FuzzyQuery& query);

using SuggestKind = std::string;

struct SuggestTrigger {
  SuggestKind Kind;  // "commands", "files" or "skills"
  std::string Prefix;
  std::string Query;
  int Start = 0;
  int End = 0;
  bool operator==(const SuggestTrigger&) const = default;
};

struct ChatCommand {
  std::string Name;
  std::string Description;
  std::string InputHint;
  bool OpenTerminalOnRun = false;

  static constexpr auto JsonMembers() {
    return base::json::Fields(
        "ChatCommand", base::json::Field("name", &ChatCommand::Name),
        base::json::Field("description", &ChatCommand::Description, base::json::omitempty),
        base::json::Field("inputHint", &ChatCommand::InputHint, base::json::omitempty),
        base::json::Field("openTerminalOnRun", &ChatCommand::OpenTerminalOnRun,
                          base::json::omitempty));
  }
  bool operator==(const ChatCommand&) const = default;
};

std::optional<SuggestTrigger> ParseSuggestTrigger(std::string_view draft, int caret);
std::optional<ChatCommand> DraftCommand(std::string_view draft, const std::vector<ChatCommand>& commands);
std::vector<hook::gatewayapi::ComposerSuggestion> FilterSuggestions(
    const std::vector<hook::gatewayapi::ComposerSuggestion>& list, std::string_view query);

}  // namespace nadro::logic
