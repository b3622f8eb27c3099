// Grapheme boundaries and line-break opportunities from ICU, and the
// engine's own word rule.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

#include "base/unicode.h"
#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// One ICU break iterator of a kind, with the UTF-16 copy of the text it
// walks and the rune index of every unit.
struct icuIter {
  // Stays null when ICU cannot open the iterator; set then returns false and its callers use their
  // fallback.
  UBreakIterator* it = nullptr;
  std::u16string units;
  // Looked up at every boundary ICU reports, the end of the text included, so it needs one entry
  // more than units has.
  std::vector<int> index;
  explicit icuIter(UBreakIteratorType t) {
    UErrorCode err = U_ZERO_ERROR;
    it = ubrk_open(t, "", nullptr, 0, &err);
    if (U_FAILURE(err)) it = nullptr;
  }
  ~icuIter() {
    if (it) ubrk_close(it);
  }
  bool set(const std::vector<char32_t>& runes) {
    units.clear();
    index.clear();
    appendUTF16(units, index, runes);
    if (!it) return false;
    UErrorCode err = U_ZERO_ERROR;
    // ICU reads units in place and takes no copy, so the string must stay unchanged until the walk
    // over its boundaries is done.
    ubrk_setText(it, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &err);
    return U_SUCCESS(err);
  }
};

}  // namespace

struct Boundaries::segmenter : icuIter {
  segmenter() : icuIter(UBRK_CHARACTER) {}
};

struct lineSegmenter : icuIter {
  lineSegmenter() : icuIter(UBRK_LINE) {}
};

lineSegmenterPtr newLineSegmenter() { return lineSegmenterPtr(new lineSegmenter()); }
void lineSegmenterFree::operator()(lineSegmenter* s) const { delete s; }

Boundaries::Boundaries() = default;
Boundaries::~Boundaries() = default;

// Keeps the address of r, not a copy: the caller must leave the vector alive and unchanged for as
// long as it asks for words or graphemes. The ICU iterator is opened on first need and reused by
// later calls.
void Boundaries::Reset(const std::vector<char32_t>& r) {
  runes = &r;
  graphemes.clear();
  if (!seg) seg = std::make_unique<segmenter>();
  int n = int(r.size());
  if (n > 0 && seg->set(r)) {
    int32_t p = ubrk_first(seg->it);
    int last = -1;
    while (p != UBRK_DONE) {
      int ri = seg->index[size_t(p)];
      // ICU counts UTF-16 units, so boundaries are mapped back to runes; a repeat is dropped, and
      // the end is left to the push after the branches. For e, U+0301, x the boundaries 0, 2, 3
      // give 0 and 2 here and 3 below.
      if (ri < n && ri != last) {
        graphemes.push_back(ri);
        last = ri;
      }
      p = ubrk_next(seg->it);
    }
  } else if (n > 0) {
    for (int i = 0; i < n; i++) graphemes.push_back(i);
  }
  graphemes.push_back(n);
}

// Finds the first offset greater than i. With offsets 0, 2, 3, both 0 and 1 give 2, and 3 gives
// the text length, 3.
int Boundaries::NextGrapheme(int i) const {
  auto it = std::upper_bound(graphemes.begin(), graphemes.end(), i);
  if (it == graphemes.end()) return runes ? int(runes->size()) : 0;
  return *it;
}

int Boundaries::PrevGrapheme(int i) const {
  auto it = std::lower_bound(graphemes.begin(), graphemes.end(), i);
  if (it == graphemes.begin()) return 0;
  return *(it - 1);
}

bool IsWordRune(char32_t r) { return base::IsLetter(r) || base::IsDigit(r) || r == U'_'; }

bool StandsAlone(char32_t r) {
  if (r < 0x2E80) return false;
  // The prolonged sound marks have the script Common in Unicode, so the script test below would
  // miss them.
  if (r == 0x30FC || r == 0xFF70) return true;
  if (!IsWordRune(r)) return false;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(UChar32(r), &err);
  return sc == USCRIPT_HAN || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA;
}

bool WordBoundary(char32_t a, char32_t b) {
  return IsWordRune(a) != IsWordRune(b) || StandsAlone(a) || StandsAlone(b);
}

// Word operations take indexes from callers; negative ones are clamped to 0
// so they never read before the text.
int Boundaries::NextWord(int i) const {
  const std::vector<char32_t>& r = runes ? *runes : std::vector<char32_t>();
  int n = int(r.size());
  if (i < 0) i = 0;
  while (i < n && !IsWordRune(r[size_t(i)])) i++;
  if (i >= n) return i;
  int j = i + 1;
  while (j < n && !WordBoundary(r[size_t(j - 1)], r[size_t(j)])) j++;
  return j;
}

int Boundaries::PrevWord(int i) const {
  const std::vector<char32_t>& r = runes ? *runes : std::vector<char32_t>();
  int n = int(r.size());
  if (i > n) i = n;
  while (i > 0 && !IsWordRune(r[size_t(i - 1)])) i--;
  if (i <= 0) return 0;
  int j = i - 1;
  while (j > 0 && !WordBoundary(r[size_t(j - 1)], r[size_t(j)])) j--;
  return j;
}

std::pair<int, int> Boundaries::WordAt(int i) const {
  const std::vector<char32_t>& r = runes ? *runes : std::vector<char32_t>();
  int n = int(r.size());
  if (n == 0) return {0, 0};
  i = std::clamp(i, 0, n - 1);
  int start = i;
  while (start >= 1 && r[size_t(start - 1)] != U'\n' && !WordBoundary(r[size_t(start - 1)], r[size_t(start)]))
    start--;
  // A line feed is not part of the result: asked at the line feed itself, the range is the run
  // before it. In "ab  \ncd", index 4 gives {2, 4}; right after a word the range is empty.
  if (r[size_t(i)] == U'\n') return {start, i};
  int end = i + 1;
  while (end < n && r[size_t(end)] != U'\n' && !WordBoundary(r[size_t(end - 1)], r[size_t(end)])) end++;
  return {start, end};
}

// buf[p] says whether a line may break before rune p; the last entry stands for the end of the
// text. If ICU fails, only the end is a break, and an empty text gives a single false.
std::vector<bool>& lineBreaks(lineSegmenter* seg, std::vector<bool>& buf, const std::vector<char32_t>& runes) {
  buf.assign(runes.size() + 1, false);
  if (runes.empty() || !seg || !seg->set(runes)) {
    if (!runes.empty()) buf.back() = true;
    return buf;
  }
  int32_t p = ubrk_first(seg->it);
  while ((p = ubrk_next(seg->it)) != UBRK_DONE) {
    int ri = seg->index[size_t(p)];
    if (ri > 0) buf[size_t(ri)] = true;
  }
  return buf;
}

bool keepsWords(std::string_view code) { return primaryTag(code) == "ko"; }

bool keepsAnyWords(std::string_view code, const std::vector<Span>& spans) {
  if (keepsWords(code)) return true;
  for (const Span& s : spans)
    if (!s.Lang.empty() && keepsWords(s.Lang)) return true;
  return false;
}

bool wordInside(char32_t r) {
  // These blocks, Thai, Lao, Myanmar and Khmer among them, belong to scripts written without
  // spaces between words, so breaks between their letters must survive.
  if ((r >= 0x0E00 && r <= 0x0EFF) || (r >= 0x1000 && r <= 0x109F) || (r >= 0x1780 && r <= 0x17FF) ||
      (r >= 0x1950 && r <= 0x1AAF) || (r >= 0xA9E0 && r <= 0xA9FF) || (r >= 0xAA60 && r <= 0xAADF) ||
      (r >= 0x11700 && r <= 0x1174F))
    return false;
  return base::IsLetter(r) || base::IsNumber(r);
}

bool keepWordsWhole(std::vector<bool>& breaks, const std::vector<char32_t>& runes, std::string_view code,
                    const std::vector<Span>& spans) {
  size_t cur = 0;
  int prevEnd = 0;
  // The cursor moves forward only, so p must not decrease between calls. It does not: the walk
  // back over marks cannot pass the last i looked up, which was a letter or number and not a mark.
  auto langAt = [&](int p) -> std::string_view {
    while (cur < spans.size()) {
      int end = std::max(spans[cur].End, prevEnd);
      if (p < end) break;
      prevEnd = end;
      cur++;
    }
    if (cur < spans.size() && !spans[cur].Lang.empty()) return spans[cur].Lang;
    return code;
  };
  bool changed = false;
  for (size_t i = 1; i < runes.size() && i < breaks.size(); i++) {
    if (!breaks[i] || !wordInside(runes[i])) continue;
    // Combining marks are skipped so that the base letter before them decides.
    size_t j = i - 1;
    while (j > 0 && base::IsMark(runes[j])) j--;
    if (!wordInside(runes[j])) continue;
    bool kj = keepsWords(langAt(int(j)));
    bool ki = keepsWords(langAt(int(i)));
    // Both sides must be in Korean; where a Korean span meets another language the break stays.
    if (kj && ki) {
      breaks[i] = false;
      changed = true;
    }
  }
  return changed;
}

// Strips opening and closing punctuation, then wants at least one rune left and only letters,
// digits and apostrophes: "(word)," passes, "x-ray" and "(([" do not.
bool plainWord(const std::vector<char32_t>& runes) {
  size_t a = 0, b = runes.size();
  auto opening = [](char32_t r) { return r == '(' || r == '[' || r == '{' || r == '"' || r == '\''; };
  auto closing = [](char32_t r) {
    return r == '.' || r == ',' || r == ';' || r == ':' || r == '!' || r == '?' || r == ')' || r == ']' ||
           r == '}' || r == '"' || r == '\'';
  };
  while (a < b && opening(runes[a])) a++;
  while (b > a && closing(runes[b - 1])) b--;
  if (a >= b) return false;
  for (size_t i = a; i < b; i++) {
    char32_t r = runes[i];
    if (!(base::IsLetter(r) || base::IsDigit(r) || r == '\'')) return false;
  }
  return true;
}

static bool near(float a, float b) { return double(std::abs(a - b)) <= 0.001; }

// Glyph X and Advance may differ by up to 0.001, while fonts, IDs, clusters and Y must be equal. A
// line without runs matches nothing, itself included.
bool sameLines(const std::vector<shapedLine>& a, const std::vector<shapedLine>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const shapedLine &x = a[i], &y = b[i];
    if (x.start != y.start || x.end != y.end || x.runs.size() != y.runs.size() || x.runs.empty()) return false;
    for (size_t k = 0; k < x.runs.size(); k++) {
      const shapedRun &r = x.runs[k], &s = y.runs[k];
      if (r.font != s.font || r.start != s.start || r.end != s.end || r.glyphs.size() != s.glyphs.size())
        return false;
      for (size_t g = 0; g < r.glyphs.size(); g++) {
        const Glyph &p = r.glyphs[g], &q = s.glyphs[g];
        if (p.ID != q.ID || p.Font != q.Font || p.Cluster != q.Cluster || p.RTL != q.RTL || p.Y != q.Y ||
            !near(p.X, q.X) || !near(p.Advance, q.Advance))
          return false;
      }
    }
  }
  return true;
}

}  // namespace ruvo::text
