// Comments anchored on diff lines, file lines and web page elements: the rows
// a diff selection covers, location labels, the comments' quoted
// descriptions, numbered pins on a previewed page and display texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logic/quotes.h"

namespace nadro::logic {

// Context blocks count their rows in Lines, change blocks in Additions and Deletions. The two
// index fields are zero-based positions in the DiffLines lists, not file line numbers.
struct DiffLinesBlock {
  std::string Type;  // "context" or a change block
  int Lines = 0;
  int Additions = 0;
  int AdditionLineIndex = 0;
  int Deletions = 0;
  int DeletionLineIndex = 0;
};

// The starts are the file line numbers of the hunk's first row. With 10 and 8, one context line
// takes new 10 and old 8, so a change after it begins at new 11 and old 9.
struct DiffLinesHunk {
  int AdditionStart = 0;
  int DeletionStart = 0;
  std::vector<DiffLinesBlock> HunkContent;
};

// A parsed diff of one file.
struct DiffLines {
  std::vector<std::string> AdditionLines;
  std::vector<std::string> DeletionLines;
  std::vector<DiffLinesHunk> Hunks;
};

struct DiffRow {
  char Kind = ' ';  // ' ' context, '-' deleted, '+' added
  // Zero marks a side the row isn't on: a deletion has New 0, an addition has Old 0.
  int Old = 0;
  int New = 0;
  std::string Text;
  bool operator==(const DiffRow&) const = default;
};

// The ends come in display order, not in the order they were picked, and may lie on different
// sides.
struct ResolvedRange {
  CodeSide FirstSide;
  int FirstLine = 0;
  CodeSide LastSide;
  int LastLine = 0;
  std::vector<DiffRow> Rows;
  // False when an end matches no diff row, so check it before using the other fields.
  bool OK = false;
};

struct PreviewPick {
  std::string EmbedURL;
  std::string PageURL;
  std::string Selector;
  std::string Element;
  // The raw offsets may lie outside 0 to 1 or be NaN; NewPreviewComment limits them and turns NaN
  // into 0.5.
  double OffsetX = 0;
  double OffsetY = 0;
  std::string Source;
  std::string Component;
  std::string Comment;
};

struct PreviewPin {
  std::string ID;
  // Not the pin's place in the returned list: a lone pin can carry 2.
  int Number = 0;
  std::string Selector;
  double OffsetX = 0;
  double OffsetY = 0;
  std::string Comment;
  bool operator==(const PreviewPin&) const = default;
};

// Card title, card detail, chip label, chip detail.
using CommentDisplay = std::array<std::string, 4>;

std::vector<DiffRow> DiffRows(const DiffLines& d);
// An empty side means additions, and the start may lie below the end.
ResolvedRange ResolveRange(const DiffLines& d, int startLine, std::string_view startSide, int endLine,
                           std::string_view endSide);
std::string CodeLocationLabel(std::string_view path, std::string_view startSide, int64_t startLine,
                              std::string_view endSide, int64_t endLine);
QuoteComment NewCodeComment(std::string_view diffURL, std::string_view path, std::string_view ref,
                            std::string_view section, std::string_view startSide, int startLine,
                            std::string_view endSide, int endLine, const std::vector<DiffRow>& rows,
                            std::string_view comment);
QuoteComment NewFileComment(std::string_view diffURL, std::string_view path, int startLine, int endLine,
                            std::string_view fileText, std::string_view language,
                            std::string_view comment);
CommentDisplay CodeCommentDisplay(const QuoteComment& q);
std::string PreviewSourceLocation(std::string_view source);
std::string PreviewPageURL(std::string_view address);
std::string PreviewDetails(const PreviewPick& pick);
QuoteComment NewPreviewComment(const PreviewPick& pick);
CommentDisplay PreviewCommentDisplay(const QuoteComment& q);
std::vector<PreviewPin> PreviewPins(const std::vector<QuoteComment>& quotes, std::string_view embedURL,
                                    std::string_view pageURL);
CommentDisplay AnchoredCommentDisplay(const QuoteComment& q);

}  // namespace nadro::logic
