/*
 * Builds comments anchored to diff rows, file lines or a picked element of a web preview, and
 * turns them back into labels and pins. For diffs, DiffRows flattens the hunks, ResolveRange cuts
 * out the selected rows, and NewCodeComment quotes such rows. Each new comment carries a readable
 * Quote and a structured Code or Preview part; the display functions read the structured part. For
 * previews they fall back to the Quote text, so the line prefixes written by PreviewDetails must
 * stay in step with the patterns that read them.
 */
#include "internal/logic/comments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "base/url/url.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"

namespace nadro::logic {

namespace {

// Limits only the quoted text; the stored code location keeps the full range.
constexpr size_t kMaxQuotedRows = 60;

// The first group is lazy, so both numbers land in the suffix: "a.ts:12:5" splits into "a.ts" and
// ":12:5".
const RE2& kSourceSuffix = detail::MustCompile(*new RE2(R"(^(.*?)(:\d+(?::\d+)?)$)"));
const RE2& kURLLike = detail::MustCompile(*new RE2(R"(^(?:https?|file)://)"));
const RE2& kRefusedScheme = detail::MustCompile(*new RE2(R"((?i)^(?:data:|javascript:))"));
// Multi-line mode lets these three patterns match a single line inside a longer quote; the first
// such line wins.
const RE2& kSourceLine = detail::MustCompile(*new RE2(R"((?m)^Source: (.+)$)"));
const RE2& kElementLine = detail::MustCompile(*new RE2(R"((?m)^Element: (.+)$)"));
const RE2& kSelectorLine = detail::MustCompile(*new RE2(R"((?m)^DOM selector: (.+)$)"));

// An index outside the list yields an empty text. The "\n" goes first, since only then is the "\r"
// of a "\r\n" ending the last character.
std::string LineAt(const std::vector<std::string>& lines, long i) {
  if (i < 0 || static_cast<size_t>(i) >= lines.size()) return "";
  std::string s = lines[static_cast<size_t>(i)];
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Counts decoded runes, not bytes, so a multi-byte character is not split at the cut.
std::string CutRunes(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    i += static_cast<size_t>(base::utf::DecodeRune(s, i).size);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// seps is a set of characters. Without any of them the whole text comes back; a trailing one gives
// an empty result.
std::string LastComponent(std::string_view p, std::string_view seps) {
  size_t i = p.find_last_of(seps);
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

// Replaces NaN and infinities by the middle of the 0 to 1 range. It has to run before std::clamp,
// which lets NaN through.
double Finite(double v) { return std::isfinite(v) ? v : 0.5; }

std::string FirstGroup(const RE2& re, std::string_view text) {
  std::string g;
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &g)) return g;
  return "";
}

}  // namespace

// Keeps one line counter per side: context advances both, a deletion only the old one, an addition
// only the new one, and the side without a line gets 0. A hunk starting at old 10 and new 12, with
// one context line, one deletion and two additions, gives the pairs (10,12), (11,0), (0,13),
// (0,14).
std::vector<DiffRow> DiffRows(const DiffLines& d) {
  std::vector<DiffRow> rows;
  for (const auto& h : d.Hunks) {
    int newC = h.AdditionStart, oldC = h.DeletionStart;
    for (const auto& b : h.HunkContent) {
      if (b.Type == "context") {
        for (int i = 0; i < b.Lines; ++i)
          rows.push_back({' ', oldC++, newC++,
                          LineAt(d.AdditionLines, static_cast<long>(b.AdditionLineIndex) + i)});
      } else {
        for (int i = 0; i < b.Deletions; ++i)
          rows.push_back({'-', oldC++, 0,
                          LineAt(d.DeletionLines, static_cast<long>(b.DeletionLineIndex) + i)});
        for (int i = 0; i < b.Additions; ++i)
          rows.push_back({'+', 0, newC++,
                          LineAt(d.AdditionLines, static_cast<long>(b.AdditionLineIndex) + i)});
      }
    }
  }
  return rows;
}

ResolvedRange ResolveRange(const DiffLines& d, int startLine, std::string_view startSide, int endLine,
                           std::string_view endSide) {
  // An empty start side means "additions", and an empty end side follows the start side.
  std::string s1(startSide.empty() ? std::string_view("additions") : startSide);
  std::string s2(endSide.empty() ? std::string_view(s1) : endSide);
  auto rows = DiffRows(d);
  auto find = [&](const std::string& side, int line) -> long {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Context rows can be found from either side by that side's number. The Kind test skips rows
      // that hold only the placeholder 0 there.
      if (side == "deletions") {
        if (rows[i].Kind != '+' && rows[i].Old == line) return static_cast<long>(i);
      } else if (rows[i].Kind != '-' && rows[i].New == line) {
        return static_cast<long>(i);
      }
    }
    return -1;
  };
  long a = find(s1, startLine), b = find(s2, endLine);
  ResolvedRange r;
  // Both ends must lie on rows of the diff; otherwise the result goes back without OK being set
  // here.
  if (a < 0 || b < 0) return r;
  int l1 = startLine, l2 = endLine;
  // The ends are ordered by row position, because line numbers of different sides cannot be
  // compared. In the DiffRows example, a selection from new 13 to old 11 finds rows 2 and 1, so it
  // becomes old 11 to new 13.
  if (b < a) {
    std::swap(a, b);
    std::swap(s1, s2);
    std::swap(l1, l2);
  }
  r.FirstSide = s1;
  r.FirstLine = l1;
  r.LastSide = s2;
  r.LastLine = l2;
  r.Rows.assign(rows.begin() + a, rows.begin() + b + 1);
  r.OK = true;
  return r;
}

// A range on one side carries the marker once, as in "a.cc:old 4-9"; a range across sides marks
// each end, as in "a.cc:old 4 → 6".
std::string CodeLocationLabel(std::string_view path, std::string_view startSide, int64_t startLine,
                              std::string_view endSide, int64_t endLine) {
  auto marker = [](std::string_view side) { return side == "deletions" ? "old " : ""; };
  if (startSide == endSide) {
    if (startLine == endLine) return fmt::format("{}:{}{}", path, marker(startSide), startLine);
    return fmt::format("{}:{}{}-{}", path, marker(startSide), startLine, endLine);
  }
  return fmt::format("{}:{}{} \u2192 {}{}", path, marker(startSide), startLine, marker(endSide),
                     endLine);
}

QuoteComment NewCodeComment(std::string_view diffURL, std::string_view path, std::string_view ref,
                            std::string_view section, std::string_view startSide, int startLine,
                            std::string_view endSide, int endLine, const std::vector<DiffRow>& rows,
                            std::string_view comment) {
  std::vector<std::string> lines;
  lines.push_back("File: " + CodeLocationLabel(path, startSide, startLine, endSide, endLine));
  std::string sec;
  // A section other than "commit" or "staged" is worded as unstaged. The ref is shortened to 8
  // characters here only; the stored location keeps it whole.
  if (section == "commit")
    sec = ref.empty() ? "commit" : "commit " + std::string(ref.substr(0, 8));
  else if (section == "staged")
    sec = "staged changes";
  else
    sec = "unstaged changes";
  lines.push_back("Diff: " + sec);
  lines.push_back("```diff");
  for (size_t i = 0; i < rows.size() && i < kMaxQuotedRows; ++i)
    lines.push_back(std::string(1, rows[i].Kind) + rows[i].Text);
  // For 75 rows, 60 are quoted and this line reports 15 more.
  if (rows.size() > kMaxQuotedRows)
    lines.push_back(fmt::format("\u2026 {} more lines", rows.size() - kMaxQuotedRows));
  lines.push_back("```");
  QuoteComment q;
  q.ID = randomUUID();
  q.Quote = Join(lines, "\n");
  q.Comment = std::string(base::TrimSpace(comment));
  q.Code = CodeLocation{std::string(diffURL), std::string(path), std::string(ref), std::string(section),
                        CodePoint{std::string(startSide), startLine}, CodePoint{std::string(endSide), endLine}};
  return q;
}

QuoteComment NewFileComment(std::string_view diffURL, std::string_view path, int startLine, int endLine,
                            std::string_view fileText, std::string_view language,
                            std::string_view comment) {
  std::string text;
  for (size_t i = 0; i < fileText.size(); ++i) {
    if (fileText[i] == '\r') {
      text += '\n';
      // Skips the "\n" of a "\r\n" pair so that it counts as one line break, not two.
      if (i + 1 < fileText.size() && fileText[i + 1] == '\n') ++i;
    } else {
      text += fileText[i];
    }
  }
  auto fileLines = detail::SplitString(text, "\n");
  int lo = std::min(startLine, endLine), hi = std::max(startLine, endLine);
  long n = static_cast<long>(fileLines.size());
  long from = std::clamp<long>(static_cast<long>(lo) - 1, 0, n);
  long to = std::clamp<long>(hi, 0, n);
  std::vector<std::string> lines;
  lines.push_back("File: " + CodeLocationLabel(path, "additions", lo, "additions", hi));
  lines.push_back("```" + std::string(language == "text" ? std::string_view() : language));
  long count = std::max<long>(0, to - from);
  for (long i = 0; i < count && i < static_cast<long>(kMaxQuotedRows); ++i)
    lines.emplace_back(fileLines[static_cast<size_t>(from + i)]);
  if (count > static_cast<long>(kMaxQuotedRows))
    lines.push_back(fmt::format("\u2026 {} more lines", count - static_cast<long>(kMaxQuotedRows)));
  lines.push_back("```");
  QuoteComment q;
  q.ID = randomUUID();
  q.Quote = Join(lines, "\n");
  q.Comment = std::string(base::TrimSpace(comment));
  q.Code = CodeLocation{std::string(diffURL), std::string(path), "", "file", CodePoint{"additions", lo},
                        CodePoint{"additions", hi}};
  return q;
}

CommentDisplay CodeCommentDisplay(const QuoteComment& q) {
  CodeLocation c = q.Code.value_or(CodeLocation{});
  std::string full = CodeLocationLabel(c.Path, c.Start.Side, c.Start.Line, c.End.Side, c.End.Line);
  std::string chip = CodeLocationLabel(LastComponent(c.Path, "/"), c.Start.Side, c.Start.Line,
                                       c.End.Side, c.End.Line);
  return {full, q.Comment, chip, q.Comment};
}

// Returns an empty text for input it refuses. An http URL with the path /src/App.tsx and the
// suffix :12:5 becomes "src/App.tsx:12:5"; with a file scheme the leading slash stays.
std::string PreviewSourceLocation(std::string_view source) {
  if (source.empty()) return "";
  std::string_view s = base::TrimSpace(source);
  if (s.size() > 1000) return "";
  // Refusing control characters, line breaks included, also keeps the source on one line of the
  // quote, where kSourceLine reads it back.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return "";
  std::string path(s), suffix;
  std::string g1, g2;
  if (RE2::FullMatch(re2::StringPiece(s.data(), s.size()), kSourceSuffix, &g1, &g2)) {
    path = g1;
    suffix = g2;
  }
  bool abs = !path.empty() && path[0] == '/';
  if (RE2::PartialMatch(path, kURLLike)) {
    auto u = base::url::URL::Parse(path);
    if (!u.ok()) return "";
    path = u->Path;
    abs = u->Scheme == "file" || path.rfind("/@fs/", 0) == 0;
  }
  // "/@fs/home/x.ts" becomes "/home/x.ts"; abs is already true for it, so the slash removed next
  // is put back.
  if (path.rfind("/@fs/", 0) == 0) path = "/" + path.substr(5);
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (abs) path = "/" + path;
  // A suffix alone is not enough: ":12" leaves an empty path and is refused.
  if (path.empty() || RE2::PartialMatch(path, kRefusedScheme)) return "";
  return CutRunes(path + suffix, 500);
}

// Rebuilds the address from scheme, host and path, which drops the query and fragment. Text that
// does not parse that far is cut at the first "?" or "#", or kept whole if it has neither.
std::string PreviewPageURL(std::string_view address) {
  auto u = base::url::URL::Parse(address);
  if (u.ok() && !u->Scheme.empty() && !u->Host.empty())
    return u->Scheme + "://" + u->Host + u->EscapedPath();
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string PreviewDetails(const PreviewPick& pick) {
  std::vector<std::string> lines;
  std::string src = PreviewSourceLocation(pick.Source);
  if (!src.empty()) lines.push_back("Source: " + src);
  lines.push_back("Element: " + pick.Element);
  std::string comp;
  // Drops control characters before trimming and cutting, so they use up none of the 100 runes and
  // cannot break the line.
  for (size_t i = 0; i < pick.Component.size();) {
    auto r = base::utf::DecodeRune(pick.Component, i);
    if (!base::IsControl(r.r)) comp.append(pick.Component, i, static_cast<size_t>(r.size));
    i += static_cast<size_t>(r.size);
  }
  comp = CutRunes(base::TrimSpace(comp), 100);
  if (!comp.empty()) lines.push_back("Component: " + comp);
  lines.push_back("DOM selector: " + pick.Selector);
  lines.push_back("Web preview: " + PreviewPageURL(pick.PageURL));
  return Join(lines, "\n");
}

QuoteComment NewPreviewComment(const PreviewPick& pick) {
  QuoteComment q;
  q.ID = randomUUID();
  q.Quote = PreviewDetails(pick);
  q.Comment = std::string(base::TrimSpace(pick.Comment));
  q.Preview = QuotePreview{pick.EmbedURL,
                           PreviewPageURL(pick.PageURL),
                           pick.Selector,
                           std::clamp(Finite(pick.OffsetX), 0.0, 1.0),
                           std::clamp(Finite(pick.OffsetY), 0.0, 1.0),
                           PreviewSourceLocation(pick.Source),
                           pick.Element};
  return q;
}

// With source "src/App.tsx:12:5", element "button" and selector "#go", the title is the source,
// the detail "button" and the chip "App.tsx:12:5". Without a source, title and chip become
// "button" and the detail "#go".
CommentDisplay PreviewCommentDisplay(const QuoteComment& q) {
  std::string source, element, selector;
  if (q.Preview) {
    source = q.Preview->Source;
    element = q.Preview->Element;
    selector = q.Preview->Selector;
  }
  if (source.empty()) source = FirstGroup(kSourceLine, q.Quote);
  if (element.empty()) element = FirstGroup(kElementLine, q.Quote);
  if (selector.empty()) selector = FirstGroup(kSelectorLine, q.Quote);
  std::string label = element.empty() ? selector : element;
  std::string title = source.empty() ? label : source;
  std::string detail = source.empty() ? selector : label;
  std::string chip = LastComponent(source, "/\\");
  if (chip.empty()) chip = label;
  return {title, detail, chip, q.Comment.empty() ? detail : q.Comment};
}

// Both addresses are compared exactly, so pageURL must already have the form PreviewPageURL gives.
std::vector<PreviewPin> PreviewPins(const std::vector<QuoteComment>& quotes, std::string_view embedURL,
                                    std::string_view pageURL) {
  std::vector<PreviewPin> pins;
  int number = 0;
  for (const auto& q : quotes) {
    if (!q.Anchored()) continue;
    // Counts each anchored quote before filtering, so a pin's number does not depend on the page
    // shown. If the second and fourth anchored quotes belong to this page, the pins are numbered 2
    // and 4.
    ++number;
    if (!q.Preview || q.Preview->EmbedURL != embedURL || q.Preview->PageURL != pageURL ||
        q.Preview->Selector.empty())
      continue;
    pins.push_back({q.ID, number, q.Preview->Selector, Finite(q.Preview->OffsetX),
                    Finite(q.Preview->OffsetY), q.Comment});
  }
  return pins;
}

CommentDisplay AnchoredCommentDisplay(const QuoteComment& q) {
  // Code takes precedence. A quote with neither part also goes to the preview branch, which then
  // searches its text for the labelled lines.
  return q.Code ? CodeCommentDisplay(q) : PreviewCommentDisplay(q);
}

}  // namespace nadro::logic
