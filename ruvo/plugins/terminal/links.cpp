/*
 * Finds the link under a hovered cell, working from rows of code points to underlined spans.
 * newLinkBlock narrows the hovered row to the columns between its nearest borders, and find
 * gathers the rows that continue each other into one run of text with a position per code point. A
 * matcher, urlAt or pathAt, encodes that run as UTF-8, searches it with RE2 and maps byte offsets
 * back to positions. find then turns the matched positions into one span per row. The block only
 * points at the caller's rows, so they must outlive it.
 */
#include "ruvo/plugins/terminal/links.h"

#include <re2/re2.h>

#include <algorithm>

namespace ruvo::plugins::terminal {
namespace {

// Spans the Unicode box-drawing and block-element ranges, so shaded or solid bars divide panes as
// lines do.
bool border(uint32_t c) { return c >= 0x2500 && c <= 0x259F; }
bool blankCP(uint32_t c) { return c == 0x20 || c == 0; }

const RE2& urlPattern() {
  // The class stops at 0x7F and above, so a URL ends at the first non-ASCII character. Like the
  // patterns below, it is compiled once, on first use.
  static const RE2 re(R"(((?:https?://|ftp://|file://|mailto:)[^\s"'<>`\x00-\x1f\x{7f}-\x{10FFFF}]+))");
  return re;
}
const RE2& tokenPattern() {
  // Besides whitespace and quotes, full-width and CJK punctuation ends a token, so a path inside a
  // Chinese sentence is not glued to the text around it.
  static const RE2 re(
      R"(([^\s"'<>`\x{FF0C}\x{3002}\x{FF1B}\x{FF1A}\x{FF01}\x{FF1F}\x{3001}\x{FF08}\x{FF09}\x{3010}\x{3011}\x{300A}\x{300B}\x{300C}\x{300D}\x{300E}\x{300F}]+))");
  return re;
}
const RE2& pathPattern() {
  // Three shapes in order: a path starting with /, ~/, ./ or ../; names joined by slashes; and a
  // single name with a dot. Each may carry :line or :line:column.
  static const RE2 re(
      R"(((?:~|\.\.|\.)?/[^\s:]+(?::\d+(?::\d+)?)?)"
      R"(|[\p{L}\p{N}_.@+-]+(?:/[\p{L}\p{N}_.@+-]+)+/?(?::\d+(?::\d+)?)?)"
      R"(|[\p{L}\p{N}_@+-][\p{L}\p{N}_.@+-]*\.[\p{L}\p{N}_]+(?::\d+(?::\d+)?)?))");
  return re;
}
const RE2& quotedSuffixPattern() {
  static const RE2 re(R"(^(:\d+(?::\d+)?))");
  return re;
}
const RE2& locationPattern() {
  // Accepts :12:5 with an optional last colon, (12,5), and #L12C5, at the end of the text only.
  // Line and column sit in groups 1-2, 3-4 or 5-6, which pathOf relies on.
  static const RE2 re(R"((?::(\d+)(?::(\d+))?:?|\((\d+)(?:,(\d+))?\)|#L(\d+)(?:C(\d+))?)$)");
  return re;
}

// U+2502, for example, takes the three-byte branch and becomes E2 94 82.
void utf8(std::string& out, uint32_t c) {
  if (c < 0x80) out += char(c);
  else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The text as UTF-8 with the code point index of every byte offset.
struct Encoded {
  std::string s;
  std::vector<size_t> cp;  // byte offset -> code point index; one extra at the end
};
Encoded encode(const std::vector<uint32_t>& text) {
  Encoded e;
  for (size_t i = 0; i < text.size(); i++) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD stands in and the searched
    // string stays valid.
    uint32_t c = text[i] > 0x10FFFF || (text[i] >= 0xD800 && text[i] <= 0xDFFF) ? 0xFFFD : text[i];
    size_t before = e.s.size();
    utf8(e.s, c);
    // Each byte of a character gets the same index: 'a' followed by U+00E9 gives cp {0, 1, 1, 2},
    // the 2 being the end entry.
    for (size_t b = before; b < e.s.size(); b++) e.cp.push_back(i);
  }
  e.cp.push_back(text.size());
  return e;
}

size_t count(std::string_view s, char c) { return size_t(std::count(s.begin(), s.end(), c)); }

// Returns the candidate covering byte range [from, to) of e when the hovered
// position lies within it.
std::optional<linkMatch> covering(const Encoded& e, const std::vector<int64_t>& pos, size_t from, size_t to,
                                  std::string text, int64_t hovered) {
  if (to <= from) return std::nullopt;
  // to is exclusive, so the last character is found through byte to - 1, which may be any byte of
  // it.
  size_t first = e.cp[from], last = e.cp[to - 1];
  if (first >= pos.size() || last >= pos.size()) return std::nullopt;
  if (hovered < pos[first] || hovered > pos[last]) return std::nullopt;
  // The end is one past the last character's starting column, even for a wide one; find widens the
  // span with past().
  return linkMatch{std::move(text), pos[first], pos[last] + 1};
}

}  // namespace

std::string trimURL(std::string s) {
  while (!s.empty()) {
    char c = s.back();
    char open = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : 0;
    if (open) {
      if (count(s, open) < count(s, c)) {
        s.pop_back();
        continue;
      }
      break;
    }
    if (std::string_view("!,.:;?").find(c) != std::string_view::npos) {
      s.pop_back();
      continue;
    }
    break;
  }
  return s;
}

uint32_t linkRow::at(int c) const {
  // The binary search needs cols in ascending order. Where several code points share a column,
  // lower_bound gives the first.
  auto it = std::lower_bound(cols.begin(), cols.end(), c);
  if (it == cols.end() || *it != c) return 0x20;
  return text[size_t(it - cols.begin())];
}
bool linkRow::has(int c) const { return std::binary_search(cols.begin(), cols.end(), c); }
// A column with no entry after c is taken as the second half of a wide character, so one at 4 with
// nothing at 5 gives 6. At the last column the result is width.
int linkRow::past(int c, int width) const { return (c + 1 >= width || has(c + 1)) ? c + 1 : c + 2; }

std::optional<linkBlock> newLinkBlock(const std::vector<linkRow>& rows, int width, int col, int row) {
  if (row < 0 || row >= int(rows.size()) || col < 0 || col >= width) return std::nullopt;
  const linkRow& r = rows[size_t(row)];
  // A border cell belongs to no pane, so hovering one gives no block.
  if (border(r.at(col))) return std::nullopt;
  linkBlock b;
  b.rows = &rows;
  b.width = width;
  b.x0 = 0;
  // Borders are looked for on the hovered row alone. The block is half-open, x0 to x1: with width
  // 81 and a border at 40, hovering column 5 gives 0 to 40.
  for (int x = col - 1; x >= 0; x--)
    if (border(r.at(x))) {
      b.x0 = x + 1;
      break;
    }
  b.x1 = width;
  for (int x = col + 1; x < width; x++)
    if (border(r.at(x))) {
      b.x1 = x;
      break;
    }
  // Needs x0 and x1 set first, since end() reads them. The widest row later tells joins how much
  // room a line had.
  for (int y = 0; y < int(rows.size()); y++) b.textEnd = std::max(b.textEnd, b.end(y));
  return b;
}

bool linkBlock::blank(int row, int c) const {
  const linkRow& r = (*rows)[size_t(row)];
  // The second half of a wide character has no entry and so counts as blank; walkers must step
  // with past(), not by one.
  return !r.has(c) || blankCP(r.at(c));
}

int linkBlock::end(int row) const {
  const linkRow& r = (*rows)[size_t(row)];
  // Walks back to the last visible character inside the block; an empty row gives x0. The min
  // keeps a wide character at the edge from reaching past x1.
  for (size_t i = r.text.size(); i-- > 0;)
    if (r.cols[i] >= x0 && r.cols[i] < x1 && !blankCP(r.text[i])) return std::min(x1, r.past(r.cols[i], width));
  return x0;
}

std::pair<std::vector<uint32_t>, int> linkBlock::token(int row) const {
  const linkRow& r = (*rows)[size_t(row)];
  int c = x0;
  while (c < x1 && blank(row, c)) c++;
  int skipped = c - x0;
  std::vector<uint32_t> t;
  while (c < x1 && !blank(row, c)) {
    // Takes every code point stored at the column, so combining marks stay with their base
    // character.
    auto it = std::lower_bound(r.cols.begin(), r.cols.end(), c);
    for (; it != r.cols.end() && *it == c; ++it) t.push_back(r.text[size_t(it - r.cols.begin())]);
    c = r.past(c, width);
  }
  return {t, skipped};
}

bool linkBlock::wrapped(int row) const {
  const linkRow& r = (*rows)[size_t(row)];
  // A soft wrap counts only when the block reaches the screen's right edge and the last column is
  // filled, or has no entry because of a wide character.
  return r.wrap && x1 == width && (!r.has(width - 1) || !blankCP(r.at(width - 1)));
}

bool linkBlock::samePane(int row) const {
  // Reads row + 1 unchecked; both callers test that it exists first.
  const linkRow &a = (*rows)[size_t(row)], &b = (*rows)[size_t(row) + 1];
  if (x0 > 0 && border(a.at(x0 - 1)) != border(b.at(x0 - 1))) return false;
  if (x1 < width && border(a.at(x1)) != border(b.at(x1))) return false;
  return true;
}

bool linkBlock::joins(int row) const {
  const linkRow& r = (*rows)[size_t(row)];
  // Soft-wrapped rows are left to wrapped(); the bounds test must come before samePane.
  if ((r.wrap && x1 == width) || row + 1 >= int(rows->size()) || !samePane(row)) return false;
  int e = end(row);
  auto [t, skipped] = token(row + 1);
  if (e == x0 || t.empty()) return false;
  std::string head;
  for (size_t i = 0; i < t.size() && i < 8; i++) head += t[i] < 0x80 ? char(std::tolower(int(t[i]))) : '?';
  for (std::string_view p : {"http://", "https://", "ftp://", "file://", "mailto:"})
    if (head.starts_with(p)) return false;
  if (std::any_of(t.begin(), t.end(), border)) return false;
  int len = int(t.size());
  // With this row filled to within one column of the edge and the next holding a single unindented
  // token, the two join whatever the characters are.
  if (skipped == 0 && x1 - e <= 1 && x0 + len >= end(row + 1)) return true;
  bool wordish = std::any_of(t.begin(), t.end(), [](uint32_t c) {
    return (c >= '0' && c <= '9') || (c < 0x80 && std::string_view("/.-_=&?%:#~+@)]").find(char(c)) != std::string_view::npos);
  });
  // Otherwise the token must look like part of a link and be too long for the space left: with
  // textEnd 80 and this row ending at 70, a token of 12 joins and one of 6 does not. The cap of 16
  // means a wider gap never joins.
  return wordish && std::min(len, 16) >= textEnd - e;
}

bool linkBlock::runsOn(int row, int f) const {
  if (row + 1 >= int(rows->size())) return false;
  const linkRow& r = (*rows)[size_t(row)];
  if (r.wrap && x1 == width) return f == width || (f == width - 1 && !r.has(width - 1));
  // In a pane with a border on its right the run must touch that border, or stop one blank column
  // short of the block's edge.
  if (samePane(row)) return (f == x1 && x1 < width) || (f == x1 - 1 && r.has(f) && blankCP(r.at(f)));
  return false;
}

std::optional<linkBlock::Found> linkBlock::find(const linkMatcher& m, bool join, int col, int row) const {
  if (row < 0 || row >= int(rows->size())) return std::nullopt;
  // Hovering the second half of a wide character moves to its first column, where its entry is.
  if (col > 0 && !(*rows)[size_t(row)].has(col)) col--;
  int n = int(rows->size());
  int first = row, last = row;
  while (first > 0 && (wrapped(first - 1) || (join && joins(first - 1)))) first--;
  while (last < n - 1 && (wrapped(last) || (join && joins(last)))) last++;
  std::vector<uint32_t> text;
  std::vector<int64_t> pos;
  for (int k = first; k <= last; k++) {
    int start = x0;
    // The indent of a row joined over a hard break is left out, so the matcher sees the pieces
    // side by side. A soft-wrapped row keeps its leading blanks, as they are real text.
    if (k > first && !wrapped(k - 1)) start = x0 + token(k).second;
    int stop = end(k);
    const linkRow& r = (*rows)[size_t(k)];
    for (size_t i = 0; i < r.text.size(); i++)
      if (r.cols[i] >= start && r.cols[i] < stop) {
        text.push_back(r.text[i]);
        // Row and column fold into one ascending number: at width 80, row 2 column 5 is 165.
        pos.push_back(int64_t(k) * width + r.cols[i]);
      }
  }
  int64_t hovered = int64_t(row) * width + col;
  auto got = m(text, pos, hovered);
  if (!got) return std::nullopt;
  Found f{got->text, {}};
  for (int64_t p : pos) {
    if (p < got->first || p >= got->end) continue;
    int y = int(p / width), x = int(p % width);
    int after = (*rows)[size_t(y)].past(x, width);
    // Positions ascend, so one on the same row can only extend the latest span.
    if (!f.spans.empty() && f.spans.back().row == y) f.spans.back().x1 = std::max(f.spans.back().x1, after);
    else f.spans.push_back({y, x, after});
  }
  // The matcher tests only the range from first to last, which also covers a skipped indent; this
  // rejects a hover there.
  for (const linkSpan& s : f.spans)
    if (s.row == row && col >= s.x0 && col < s.x1) return f;
  return std::nullopt;
}

std::optional<linkMatch> urlAt(const std::vector<uint32_t>& text, const std::vector<int64_t>& pos, int64_t hovered) {
  Encoded e = encode(text);
  re2::StringPiece in(e.s), m;
  while (RE2::FindAndConsume(&in, urlPattern(), &m)) {
    std::string t = trimURL(std::string(m));
    if (t.empty()) continue;
    // m is a view into e.s, so pointer subtraction gives the byte offset. The trimmed length is
    // used below, so hovering a cut-off full stop finds nothing.
    size_t from = size_t(m.data() - e.s.data());
    if (auto got = covering(e, pos, from, from + t.size(), t, hovered)) return got;
  }
  return std::nullopt;
}

namespace {

struct Accepted {
  std::string path;
  // These cover the location suffix and any quotes too, so the range can be longer than path.
  size_t from = 0, to = 0;  // bytes of the candidate to underline
};

// Cuts at the first closing bracket that has no opening bracket before it.
std::string balanced(std::string_view s) {
  int depth[3] = {0, 0, 0};
  // Each bracket kind has its own depth, and "a(b)c)d" is cut to "a(b)c".
  for (size_t i = 0; i < s.size(); i++) {
    int k = std::string_view("([{").find(s[i]);
    if (k != int(std::string_view::npos)) {
      depth[k]++;
      continue;
    }
    k = std::string_view(")]}").find(s[i]);
    if (k != int(std::string_view::npos)) {
      if (depth[k] == 0) return std::string(s.substr(0, i));
      depth[k]--;
    }
  }
  return std::string(s);
}

bool hasLocation(std::string_view s) { return RE2::PartialMatch(s, locationPattern()); }

std::optional<Accepted> pathOf(std::string_view cand) {
  size_t from = 0;
  std::string s;
  bool quoted = !cand.empty() && (cand[0] == '"' || cand[0] == '\'');
  if (quoted) {
    s = std::string(cand);
  } else {
    while (from < cand.size() && std::string_view("([{*").find(cand[from]) != std::string_view::npos) from++;
    std::string_view rest = cand.substr(from);
    // Drops an option or variable name, as in "--file=src/a.cc", unless a slash comes before the
    // '=', which makes it part of the path.
    if (size_t eq = rest.find('='); eq != std::string_view::npos && rest.substr(0, eq).find('/') == std::string_view::npos) {
      from += eq + 1;
      rest = cand.substr(from);
    }
    s = balanced(rest);
    // Takes what is inside a closing call-like group: "open(src/a.cc)" moves from on by 5 and
    // leaves "src/a.cc". "a.cc(12)" is spared because its bracket is a location.
    if (s.ends_with(")") && !hasLocation(s)) {
      int depth = 0;
      for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == ')') depth++;
        else if (s[i] == '(' && --depth == 0) {
          if (i > 0) {
            from += i + 1;
            s = s.substr(i + 1, s.size() - i - 2);
          }
          break;
        }
      }
    }
    while (!s.empty() && std::string_view(",;.!?]").find(s.back()) != std::string_view::npos) s.pop_back();
    // trimURL would strip the last colon from "a.cc:12:", so text with a location skips it.
    if (!hasLocation(s)) s = trimURL(s);
    if (s.empty()) return std::nullopt;
  }
  size_t to = from + s.size();
  int64_t line = 0, column = 0;
  std::string path = s;
  re2::StringPiece in(s);
  re2::StringPiece g[7];
  size_t start = 0;
  bool found = false;
  // Trying starts from the left finds the longest suffix: "a.cc:12:5" splits at ":12:5", not at
  // ":5".
  for (size_t i = 0; i <= s.size() && !found; i++) {
    if (locationPattern().Match(in, i, s.size(), RE2::ANCHOR_BOTH, g, 7)) {
      found = true;
      start = i;
    }
  }
  if (found) {
    for (int a = 1; a <= 5; a += 2)
      if (g[a].data()) {
        line = std::stoll(std::string(g[a]));
        if (g[a + 1].data()) column = std::stoll(std::string(g[a + 1]));
        break;
      }
    path = s.substr(0, start);
    // The colon after "a.cc:12:" is punctuation and is not underlined.
    if (s.ends_with(":")) to--;
  }
  if (quoted) {
    if (path.size() < 2) return std::nullopt;
    path = path.substr(1, path.size() - 2);
  }
  // The explicit length of 4 keeps the NUL in the set; without it the list would end at the colon.
  if (path.empty() || path.find_first_of(std::string_view(":\0\r\n", 4)) != std::string::npos) return std::nullopt;
  bool letter = false, alnum = false;
  for (char c : path) {
    unsigned char u = (unsigned char)c;
    if (std::isalpha(u) || u >= 0x80) letter = true;
    if (std::isalnum(u) || u >= 0x80) alnum = true;
  }
  if (!alnum) return std::nullopt;
  if (path.find('/') == std::string::npos) {
    size_t dot = path.find('.');
    bool innerDot = false;
    for (size_t i = dot; i != std::string::npos; i = path.find('.', i + 1))
      if (i + 1 < path.size()) innerDot = true;
    // A name without a slash needs stronger evidence: "Makefile" and "1.2" fail, while
    // "Makefile:12" and "a.cc" pass.
    if (!letter || !(line > 0 || innerDot)) return std::nullopt;
  }
  // Every location style comes out in one form, so "a.cc(12,5)" becomes "a.cc:12:5".
  std::string out = path;
  if (line > 0) {
    out += ":" + std::to_string(line);
    if (column > 0) out += ":" + std::to_string(column);
  }
  return Accepted{out, from, to};
}

std::optional<size_t> quotedAt(std::string_view s, size_t i) {
  char q = s[i];
  if (q != '"' && q != '\'') return std::nullopt;
  // A quote right after a letter or digit is an apostrophe, as in "don't", and opens nothing.
  if (i > 0 && std::isalnum((unsigned char)s[i - 1])) return std::nullopt;
  size_t close = s.find(q, i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view in = s.substr(i + 1, close - i - 1);
  if (in.empty() || in.find_first_of("\r\n") != std::string_view::npos || std::isspace((unsigned char)in.front()) ||
      std::isspace((unsigned char)in.back()))
    return std::nullopt;
  size_t end = close + 1;
  re2::StringPiece rest(s.data() + end, s.size() - end), suffix;
  // A location may follow the closing quote, as in "my file.cc":12, and is included in the
  // returned end.
  if (RE2::PartialMatch(rest, quotedSuffixPattern(), &suffix)) end += suffix.size();
  if (end < s.size() && std::isalnum((unsigned char)s[end])) return std::nullopt;
  return end;
}

}  // namespace

std::optional<linkMatch> pathAt(const std::vector<uint32_t>& text, const std::vector<int64_t>& pos, int64_t hovered) {
  Encoded e = encode(text);
  const std::string& s = e.s;
  // Quoted text goes first because tokens break at spaces, which a quoted path may contain.
  for (size_t i = 0; i < s.size(); i++) {
    auto end = quotedAt(s, i);
    if (!end) continue;
    if (auto a = pathOf(std::string_view(s).substr(i, *end - i))) {
      if (auto got = covering(e, pos, i + a->from, i + a->to, a->path, hovered)) return got;
      // With the loop's increment this resumes right after the quoted text, so its closing quote
      // is not tried as an opener. A rejected candidate moves on by one byte only.
      i = *end - 1;
    }
  }
  re2::StringPiece in(s), tok;
  while (RE2::FindAndConsume(&in, tokenPattern(), &tok)) {
    size_t at = size_t(tok.data() - s.data());
    if (auto a = pathOf(tok)) {
      if (auto got = covering(e, pos, at + a->from, at + a->to, a->path, hovered)) return got;
      // A token accepted as a path but not hovered is finished; its parts are not tried as
      // separate paths.
      continue;
    }
    // Only a token that pathOf rejects whole is searched for paths inside it.
    re2::StringPiece inner(tok), m;
    while (RE2::FindAndConsume(&inner, pathPattern(), &m)) {
      size_t mat = size_t(m.data() - s.data());
      if (auto a = pathOf(m))
        if (auto got = covering(e, pos, mat + a->from, mat + a->to, a->path, hovered)) return got;
    }
  }
  return std::nullopt;
}

}  // namespace ruvo::plugins::terminal
