/*
 * Turns patch text, or two versions of one text, into FileDiff records, and flattens a record's
 * hunks into two line lists. ParseUnified walks a patch once, line by line, keeping a current file
 * and a current hunk: inside a hunk lines become content, outside one they are read as headers.
 * DiffFromFiles instead splits both texts into lines, gets an edit script from myers and cuts that
 * script into hunks with context. Both paths fill the same hunk and line-number fields, which is
 * what DiffLines reads. No state is kept between calls.
 */
#include "internal/screens/codeview/diff.h"

#include <algorithm>
#include <climits>

namespace nadro::codeview {

std::string_view String(Status s) {
  switch (s) {
    case Status::Added: return "added";
    case Status::Deleted: return "deleted";
    case Status::Renamed: return "renamed";
    default: return "modified";
  }
}

namespace {

// substr clamps at the end of s, so an s shorter than p compares unequal instead of reading past
// its end.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Line numbers are parsed and counted in 64 bits but stored as int: a header start of 3000000000
// is stored as 2147483647.
int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Decimal digits as a 64-bit number; anything else, or a number past 64
// bits, reads 0.
int64_t parseNum(std::string_view s) {
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Tested before the multiplication, because signed overflow is undefined behaviour.
    if (v > (INT64_MAX - (c - '0')) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Splits at runs of blanks and never yields an empty field, which lets hunkHeader read the first
// character of each field without a length check. The views point into s.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A quoted path at the start of s: its unquoted text and the length it took.
std::optional<std::pair<std::string, size_t>> quotedAt(std::string_view s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    // The length counts both quotes: "ab" takes 4, so a caller can go on right after the closing
    // quote.
    if (c == '"') return std::pair{out, i + 1};
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default:
        // Three octal digits make one byte, and a first digit of at most 3 keeps it within 255.
        // \303 gives 3*64 + 0*8 + 3 = 195 and \244 gives 164, the two UTF-8 bytes of one letter.
        // Any other escaped character, such as a quote or a backslash, stands for itself.
        if (e >= '0' && e <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7') {
          out += char(((e - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
          i += 2;
        } else {
          out += e;
        }
    }
  }
  return std::nullopt;  // unterminated: not a quoted path
}

// Removes one prefix at most: "a/b/x" becomes "b/x".
std::string dropAB(std::string s) {
  if (hasPrefix(s, "a/") || hasPrefix(s, "b/")) s.erase(0, 2);
  return s;
}

// A header path: unquoted when git quoted it, cut at its first tab (a time
// stamp follows), less a leading "a/" or "b/".
std::string stripPrefix(std::string_view s) {
  // Unquoting comes first because git puts the "a/" inside the quotes. A quoted path is not cut at
  // a tab, since a tab in it belongs to the name.
  if (auto q = quotedAt(s)) return dropAB(q->first);
  size_t tab = s.find('\t');
  if (tab != std::string_view::npos) s = s.substr(0, tab);
  return dropAB(std::string(s));
}

// Splits the rest of a "diff --git" line into old and new name. Unquoted names may hold spaces, so
// a plain split at blanks is tried only after the quoted and prefixed forms.
std::pair<std::string, std::string> gitNames(std::string_view rest) {
  if (auto q = quotedAt(rest)) {
    std::string_view after = rest.substr(q->second);
    while (!after.empty() && after[0] == ' ') after.remove_prefix(1);
    return {dropAB(q->first), stripPrefix(after)};
  }
  if (hasPrefix(rest, "a/")) {
    // In "a/x y.txt b/x y.txt" the match is at 9, so the old name is the 7 characters from 2 and
    // the new one starts at 12.
    size_t b = rest.find(" b/");
    if (b != std::string_view::npos) {
      return {std::string(rest.substr(2, b - 2)), std::string(rest.substr(b + 3))};
    }
    // Git quotes each name on its own, so a plain old name can be followed by a quoted new one.
    size_t q = rest.find(" \"b/");
    if (q != std::string_view::npos) {
      if (auto n = quotedAt(rest.substr(q + 1))) return {std::string(rest.substr(2, q - 2)), dropAB(n->first)};
    }
  }
  auto f = fields(rest);
  if (f.size() == 2) return {stripPrefix(f[0]), stripPrefix(f[1])};
  // With no split found the whole text serves as both names, until later header lines replace
  // them.
  return {std::string(rest), std::string(rest)};
}

struct Range {
  int64_t start = 0, count = 0;
};

// Reads "-5,3" as start 5, count 3, and "-5" as start 5, count 1, as the unified format leaves out
// a count of one. f must hold at least its sign character.
Range parseRange(std::string_view f) {
  f.remove_prefix(1);
  size_t comma = f.find(',');
  if (comma == std::string_view::npos) return {parseNum(f), 1};
  return {parseNum(f.substr(0, comma)), parseNum(f.substr(comma + 1))};
}

// For "@@ -1,3 +1,4 @@ int f()" the ranges are 1,3 and 1,4 and the context is "int f()". Exactly
// one old and one new range are accepted, so the header of a combined diff, which has more, gives
// nullopt.
std::optional<Hunk> hunkHeader(std::string_view line) {
  if (hasPrefix(line, "@@ ")) line.remove_prefix(3);
  size_t close = line.find(" @@");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view ctx = line.substr(close + 3);
  if (!ctx.empty() && ctx[0] == ' ') ctx.remove_prefix(1);
  auto f = fields(line.substr(0, close));
  if (f.size() != 2 || f[0][0] != '-' || f[1][0] != '+') return std::nullopt;
  Range o = parseRange(f[0]), n = parseRange(f[1]);
  Hunk h;
  h.OldStart = clampInt(o.start);
  h.OldCount = clampInt(o.count);
  h.NewStart = clampInt(n.start);
  h.NewCount = clampInt(n.count);
  h.Context = std::string(ctx);
  return h;
}

// The views returned point into storage, which must outlive them and stay unchanged. A "\r\n"
// becomes "\n"; a lone "\r" stays in its line.
std::vector<std::string_view> splitLines(std::string_view text, std::string& storage) {
  storage.clear();
  storage.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    storage += text[i];
  }
  std::vector<std::string_view> lines;
  std::string_view s = storage;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  // Text ending in a newline leaves an empty piece after it, which is not a line. Empty text gives
  // no lines at all.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

namespace detail {
std::string unquote(std::string_view s) {
  if (auto q = quotedAt(s)) return q->first;
  return std::string(s);
}
}  // namespace detail

std::vector<FileDiff> ParseUnified(std::string_view patch) {
  std::string storage;
  std::vector<std::string_view> lines = splitLines(patch, storage);
  std::vector<FileDiff> files;
  // Both point into vectors that may reallocate as they grow, so they are set anew after each
  // append. A new file or hunk is only appended once hunk is null.
  FileDiff* file = nullptr;
  Hunk* hunk = nullptr;
  int64_t nextOld = 0, nextNew = 0;

  for (std::string_view line : lines) {
    if (hunk) {
      // An empty line inside a hunk counts as an empty context line, whose single leading space
      // has been lost.
      std::string_view l = line.empty() ? std::string_view(" ") : line;
      // The marker takes up no line number and applies to the line before it. It is tested before
      // the counts because it may follow the hunk's last line, when no more lines are due.
      if (l[0] == '\\') {
        if (!hunk->Lines.empty()) hunk->Lines.back().NoNewline = true;
        continue;
      }
      // The counts decide what is content: a deleted line "-- x" appears as "--- x" and would
      // otherwise be taken for a file header. The sums are 64-bit because start and count can each
      // be INT32_MAX.
      bool expects = nextOld < int64_t(hunk->OldStart) + hunk->OldCount ||
                     nextNew < int64_t(hunk->NewStart) + hunk->NewCount;
      if (expects && (l[0] == ' ' || l[0] == '+' || l[0] == '-')) {
        HunkLine hl;
        hl.Kind = l[0];
        hl.Text = std::string(l.substr(1));
        if (l[0] != '+') hl.Old = clampInt(nextOld++);
        if (l[0] != '-') hl.New = clampInt(nextNew++);
        if (l[0] == '+') file->Added++;
        if (l[0] == '-') file->Deleted++;
        hunk->Lines.push_back(std::move(hl));
        continue;
      }
      // The line is not part of the hunk, so it falls through and is read as a header below.
      hunk = nullptr;
    }
    if (line.size() >= 11 && hasPrefix(line, "diff --git ")) {
      files.emplace_back();
      file = &files.back();
      auto [o, n] = gitNames(line.substr(11));
      file->OldName = o;
      file->NewName = n;
      if (o != n) file->Status = Status::Renamed;
      continue;
    }
    // Starts a file in a patch without "diff --git" lines. After such a line the file has no hunks
    // yet, and the same header only updates its name further down.
    if (hasPrefix(line, "--- ") && (!file || !file->Hunks.empty())) {
      files.emplace_back();
      file = &files.back();
      std::string name = stripPrefix(line.substr(4));
      if (name != "/dev/null") file->OldName = name;
      continue;
    }
    if (!file) continue;
    if (hasPrefix(line, "@@")) {
      if (auto h = hunkHeader(line)) {
        file->Hunks.push_back(std::move(*h));
        hunk = &file->Hunks.back();
        nextOld = hunk->OldStart;
        nextNew = hunk->NewStart;
      }
      continue;
    }
    if (hasPrefix(line, "--- ")) {
      std::string name = stripPrefix(line.substr(4));
      if (name != "/dev/null") file->OldName = name;
    } else if (hasPrefix(line, "+++ ")) {
      std::string name = stripPrefix(line.substr(4));
      if (name != "/dev/null") file->NewName = name;
    } else if (hasPrefix(line, "new file")) {
      file->Status = Status::Added;
    } else if (hasPrefix(line, "deleted file")) {
      file->Status = Status::Deleted;
    } else if (hasPrefix(line, "rename from ")) {
      file->Status = Status::Renamed;
      // Rename lines carry no "a/" or "b/", so only the quoting is undone; dropping a prefix would
      // damage a path in a directory really named "a".
      file->OldName = detail::unquote(line.substr(12));
    } else if (hasPrefix(line, "rename to ")) {
      file->NewName = detail::unquote(line.substr(10));
    } else if (hasPrefix(line, "Binary files")) {
      file->Binary = true;
    }
  }
  for (FileDiff& f : files) {
    // Runs after all headers are read, since the names can still change until then. A status set
    // by an explicit header is left alone.
    if (f.Status == Status::Modified && !f.OldName.empty() && !f.NewName.empty() && f.OldName != f.NewName) {
      f.Status = Status::Renamed;
    }
    // A side that was /dev/null in a patch without git headers is still empty here and takes the
    // other side's name, so either both names are set or neither is.
    if (f.NewName.empty()) f.NewName = f.OldName;
    if (f.OldName.empty()) f.OldName = f.NewName;
  }
  return files;
}

const std::string& FileDiff::Path() const {
  if (Status == Status::Deleted) return OldName;
  return NewName.empty() ? OldName : NewName;
}

// Context lines go into both lists, added and deleted lines into one each. The blocks refer to
// them by zero-based indexes that run on across hunks, unlike the starts, which are file line
// numbers.
logic::DiffLines FileDiff::DiffLines() const {
  logic::DiffLines d;
  for (const Hunk& h : Hunks) {
    logic::DiffLinesHunk dh;
    dh.AdditionStart = h.NewStart;
    dh.DeletionStart = h.OldStart;
    logic::DiffLinesBlock* cur = nullptr;
    bool sawAdd = false;
    // Called before the block's first line is appended, so the list sizes are that line's indexes.
    // cur must be taken again after each push_back, which may move the blocks.
    auto open = [&](const char* type) {
      dh.HunkContent.push_back({});
      cur = &dh.HunkContent.back();
      cur->Type = type;
      cur->AdditionLineIndex = int(d.AdditionLines.size());
      cur->DeletionLineIndex = int(d.DeletionLines.size());
      sawAdd = false;
    };
    for (const HunkLine& l : h.Lines) {
      if (l.Kind == ' ') {
        if (!cur || cur->Type != "context") open("context");
        cur->Lines++;
        d.AdditionLines.push_back(l.Text);
        d.DeletionLines.push_back(l.Text);
      } else {
        // A change block is deletions followed by additions. The kinds "-+-" give two blocks, one
        // with a deletion and an addition and one with a deletion, as the second '-' comes after
        // an addition.
        if (!cur || cur->Type != "change" || (l.Kind == '-' && sawAdd)) open("change");
        if (l.Kind == '+') {
          cur->Additions++;
          sawAdd = true;
          d.AdditionLines.push_back(l.Text);
        } else {
          cur->Deletions++;
          d.DeletionLines.push_back(l.Text);
        }
      }
    }
    d.Hunks.push_back(std::move(dh));
  }
  return d;
}

namespace detail {

// Myers' greedy search: round d finds, for each diagonal k = x - y, the furthest x reachable with
// d edits, and the first round to reach (n, m) gives a shortest script. Where the search is cut
// off, the result deletes all of a and adds all of b, which is valid but not minimal.
std::string myers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const int64_t n = int64_t(a.size()), m = int64_t(b.size());
  const int64_t max = n + m;
  if (max == 0) return {};
  if (max > INT32_MAX / 4) return std::string(size_t(n), '-') + std::string(size_t(m), '+');
  // Shifts diagonals -max-1 to max onto indexes 0 to 2*max+1, so the read of a neighbour stays in
  // range.
  const int64_t off = max + 1;
  const int64_t vlen = 2 * max + 2;
  // 32-bit entries: the budget bounds the kept vectors at 32 MB.
  std::vector<int32_t> v(size_t(vlen), 0);
  std::vector<std::vector<int32_t>> trace;
  for (int64_t d = 0; d <= max; d++) {
    // Bounds time as well as memory. Up to 2047 lines in total the limit is never met, as 2047 *
    // 4096 is below it; with 20000 lines, vlen is 40002 and the search stops after 209 edits.
    if (d * vlen > 8388608) {
      return std::string(size_t(n), '-') + std::string(size_t(m), '+');
    }
    // Keep the diagonals round d can read back: -(d+1) to d+1.
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + std::min(off + d + 2, vlen));
    for (int64_t k = -d; k <= d; k += 2) {
      // Takes x unchanged from diagonal k+1 (an insertion) or x + 1 from k-1 (a deletion). Round d
      // writes only diagonals of its own parity and reads the other, so one array serves both
      // rounds. A tie picks the deletion, and replacing one line by another gives "-+".
      int64_t x = (k == -d || (k != d && v[size_t(off + k - 1)] < v[size_t(off + k + 1)]))
                      ? v[size_t(off + k + 1)]
                      : v[size_t(off + k - 1)] + 1;
      int64_t y = x - k;
      while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) x++, y++;
      v[size_t(off + k)] = int32_t(x);
      if (x >= n && y >= m) {
        // Backtrack through the kept vectors, emitting in reverse.
        std::string ops;
        int64_t cx = n, cy = m;
        for (int64_t dd = d; dd > 0; dd--) {
          const std::vector<int32_t>& pv = trace[size_t(dd)];
          const int64_t base = dd + 1;  // pv[base + k] is diagonal k
          int64_t kk = cx - cy;
          // Must make the same choice as the forward step. The vector kept for round dd was copied
          // before that round wrote, so it holds what the step read.
          int64_t pk = (kk == -dd || (kk != dd && pv[size_t(base + kk - 1)] < pv[size_t(base + kk + 1)])) ? kk + 1
                                                                                                         : kk - 1;
          int64_t px = pv[size_t(base + pk)], py = px - pk;
          // The equal lines matched after the edit come off first, since the walk runs backwards;
          // what is left is the single edit.
          while (cx > px && cy > py) {
            ops += ' ';
            cx--, cy--;
          }
          if (cx == px) {
            ops += '+';
          } else {
            ops += '-';
          }
          cx = px, cy = py;
        }
        // Round 0 has no edit, only the common start of both texts.
        while (cx > 0 && cy > 0) {
          ops += ' ';
          cx--, cy--;
        }
        std::reverse(ops.begin(), ops.end());
        return ops;
      }
    }
  }
  return std::string(size_t(n), '-') + std::string(size_t(m), '+');
}

}  // namespace detail

namespace {

// Drops one final newline and the "\r" of each "\r\n", so texts that differ only in these give no
// hunks.
std::vector<std::string> textLines(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  if (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> lines;
  if (s.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Line numbers count from 1, and 0 means the line is absent on that side.
struct OpLine {
  char kind;
  int old, nw;
};

}  // namespace

FileDiff DiffFromFiles(std::string_view path, std::string_view oldText, std::string_view newText) {
  FileDiff f;
  f.OldName = f.NewName = std::string(path);
  std::vector<std::string> a = textLines(oldText), b = textLines(newText);
  std::string script = detail::myers(a, b);
  std::vector<OpLine> ops;
  ops.reserve(script.size());
  int o = 0, n = 0;
  for (char c : script) {
    if (c == ' ') {
      ops.push_back({c, ++o, ++n});
    } else if (c == '-') {
      ops.push_back({c, ++o, 0});
    } else {
      ops.push_back({c, 0, ++n});
    }
  }
  const size_t total = ops.size();
  size_t i = 0;
  int lastOld = 0, lastNew = 0;  // last non-zero numbers before the scan point
  size_t scanned = 0;
  // Only moves forward, so all hunks together scan the script once.
  auto advance = [&](size_t to) {
    for (; scanned < to; scanned++) {
      if (ops[scanned].old) lastOld = ops[scanned].old;
      if (ops[scanned].nw) lastNew = ops[scanned].nw;
    }
  };
  while (i < total) {
    while (i < total && ops[i].kind == ' ') i++;
    if (i >= total) break;
    // Up to three equal lines of leading context; fewer at the start of the text.
    size_t start = i >= 3 ? i - 3 : 0;
    size_t last = i;
    for (size_t j = i; j < total; j++) {
      if (ops[j].kind != ' ') {
        last = j;
      } else if (j - last > 6) {
        break;
      }
    }
    size_t end = std::min(total, last + 4);
    advance(start);
    Hunk h;
    // Stands only if the hunk has no line on that side. An empty old text gives start 0 and count
    // 0, as the unified format expects.
    h.OldStart = lastOld;
    h.NewStart = lastNew;
    bool haveOld = false, haveNew = false;
    for (size_t j = start; j < end; j++) {
      const OpLine& op = ops[j];
      HunkLine hl;
      hl.Kind = op.kind;
      hl.Old = op.old;
      hl.New = op.nw;
      if (op.kind == '-') {
        hl.Text = a[size_t(op.old - 1)];
        h.OldCount++;
        f.Deleted++;
      } else {
        hl.Text = b[size_t(op.nw - 1)];
        h.NewCount++;
        if (op.kind == '+') {
          f.Added++;
        } else {
          h.OldCount++;
        }
      }
      if (op.old && !haveOld) h.OldStart = op.old, haveOld = true;
      if (op.nw && !haveNew) h.NewStart = op.nw, haveNew = true;
      h.Lines.push_back(std::move(hl));
    }
    f.Hunks.push_back(std::move(h));
    i = end;
  }
  // Moved last, because the loop above copies line texts out of a and b.
  f.OldLines = std::move(a);
  f.NewLines = std::move(b);
  return f;
}

}  // namespace nadro::codeview
