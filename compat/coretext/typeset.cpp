// The typesetter: a paragraph of UTF-16 text with ranges of attributes is
// split into items (one font after fallback, one bidirectional level, one
// script, one set of attributes), each shaped once with HarfBuzz; lines
// take the glyphs of their items and shape again only where a line cuts
// a cluster that is unsafe to break; runs are put in visual order with
// ICU's bidirectional algorithm.
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "compat/coretext/native.h"

namespace compat::coretext {

namespace {

constexpr double kDefaultTab = 28.0;

// A shaped glyph, 32 bytes: offsets stay in font units (times the font's
// scale where they are used). Made whole where it is made, so arrays of
// them are sized without being cleared first (no member has a default
// initializer, which the empty constructor would write).
struct hbGlyph {
  hbGlyph() {}
  hbGlyph(uint32_t id, uint32_t cluster, double advance)
      : advance(advance), dx(0), dy(0), id(id), cluster(cluster), unsafe(false) {}
  double advance;
  int32_t dx, dy;
  uint32_t id, cluster;
  bool unsafe;
};

bool joinsPrevious(char32_t r) {
  if (r < 0x300) return false;  // no marks or joiners below the combining diacritics
  // Arabic letters and the unified ideographs are letters.
  if ((r >= 0x620 && r <= 0x64A) || (r >= 0x4E00 && r <= 0x9FFF)) return false;
  if (r == 0x200D || (r >= 0xFE00 && r <= 0xFE0F) || (r >= 0xE0100 && r <= 0xE01EF) ||
      (r >= 0x1F3FB && r <= 0x1F3FF) || (r >= 0xE0020 && r <= 0xE007F) || r == 0x20E3)
    return true;
  int8_t gc = u_charType(UChar32(r));
  return gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK;
}

}  // namespace

// The White_Space set is closed (no character will join it): tab to
// carriage return, space, next line, no-break space, ogham space mark, the
// spaces U+2000 to U+200A, line and paragraph separators, narrow no-break,
// medium mathematical and ideographic spaces.
bool IsWhiteSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  if (r < 0x1680) return r == 0x85 || r == 0xA0;
  if (r < 0x2000) return r == 0x1680;
  if (r <= 0x200A) return true;
  return r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

namespace {
inline bool isSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return IsWhiteSpace(r);
}
}  // namespace

namespace {
// ICU's bidirectional class of each ASCII character, made once at start-up.
const std::array<uint8_t, 128> kASCIIDirections = [] {
  std::array<uint8_t, 128> a{};
  for (char32_t k = 0; k < 128; k++) a[k] = uint8_t(u_charDirection(UChar32(k)));
  return a;
}();
}  // namespace

struct Typesetter::item {
  long start = 0, end = 0;
  int attr = 0;
  UBiDiLevel level = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
  FontPtr font;
  bool tab = false, object = false;
  std::vector<hbGlyph> glyphs;
  // Clusters never fall (left to right) or never rise (right to left)
  // along the glyphs, so glyphs of a cluster or a range are found by halving.
  bool ordered = false;
};

struct Typesetter::impl {
  const std::u16string* text = nullptr;
  std::vector<AttrRange> ranges;
  std::vector<Attrs> attrs;  // index 0: the defaults
  ParaStyle para;
  UBiDi* bidi = nullptr;
  UBiDi* lineBidi = nullptr;
  std::vector<UBiDiLevel> levels;
  std::vector<int> attrAt;
  std::vector<uint8_t> breakAt;  // 1: opportunity, 2: mandatory
  // What each code point is to line breaking, at its first unit: white
  // space, a tab, or the lead of a surrogate pair.
  enum : uint8_t { kSpace = 1, kTab = 2, kPair = 4 };
  std::vector<uint8_t> unitKind;
  std::vector<uint8_t> grapheme;  // cluster boundaries, found when a word must be broken

  const std::vector<uint8_t>& graphemes() {
    if (!grapheme.empty()) return grapheme;
    const std::u16string& t = *text;
    grapheme.assign(t.size() + 1, 0);
    UErrorCode err = U_ZERO_ERROR;
    if (UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", t.data(), int32_t(t.size()), &err); U_SUCCESS(err)) {
      for (int32_t b = ubrk_first(bi); b != UBRK_DONE; b = ubrk_next(bi)) grapheme[size_t(b)] = 1;
      ubrk_close(bi);
    }
    return grapheme;
  }
  // Scratch of CreateLine: the line's levels, its stretches (runs of one
  // item and level) with their levels and visual order, glyphs shaped anew.
  struct stretch {
    int item;
    long a, b;
    UBiDiLevel level;
  };
  std::vector<UBiDiLevel> lineLevels, pieceLevels;
  std::vector<stretch> stretches;
  std::vector<int32_t> order;
  std::vector<hbGlyph> tmp;
  std::vector<double> adv;  // advance per UTF-16 unit (at the cluster's first unit)
  std::vector<item> items;
  hb_buffer_t* buf = nullptr;

  // Lines are made and released one after another while a paragraph is
  // wrapped: a few are kept, and one nobody else holds any more is made
  // again in place. Its runs stay where they are and are filled again in
  // turn (keeping their arrays, and their font where the new run has the
  // same); runs it has beyond the new line's are set aside for a later one.
  std::vector<std::shared_ptr<Line>> lines;
  std::vector<Run> spareRuns;

  // A line to make again, its runs as the last line left them (see reuse).
  std::shared_ptr<Line> freshLine() {
    for (std::shared_ptr<Line>& l : lines)
      if (l.use_count() == 1) {
        l->width = 0;
        return l;
      }
    auto l = std::make_shared<Line>();
    if (lines.size() < 4) lines.push_back(l);
    return l;
  }
  // Run i of a line being made again: the one there, else one set aside
  // before, else a new one. The caller sets the fields and sizes the arrays
  // afresh, writing every entry: the one there keeps its old entries until
  // then, so only entries past its old length are cleared by the sizing.
  Run& reuse(Line& l, size_t i) {
    if (i < l.runs.size()) return l.runs[i];
    if (spareRuns.empty()) return l.runs.emplace_back();
    l.runs.push_back(std::move(spareRuns.back()));
    spareRuns.pop_back();
    return l.runs.back();
  }
  // Sets aside the runs of a line past the first used.
  void trim(Line& l, size_t used) {
    while (l.runs.size() > used) {
      Run& r = l.runs.back();
      r.font.reset();
      r.glyphs.clear();
      r.positions.clear();
      r.advances.clear();
      r.indices.clear();
      spareRuns.push_back(std::move(r));
      l.runs.pop_back();
    }
  }

  ~impl() {
    if (lineBidi) ubidi_close(lineBidi);
    if (bidi) ubidi_close(bidi);
    if (buf) hb_buffer_destroy(buf);
  }

  // Paragraphs are typeset one after another: the state of a finished
  // typesetter is kept (per thread, a few, of texts up to kKeptUnits long)
  // and the next one fills its arrays again instead of allocating them.
  // What is kept holds no fonts, attributes or text.
  static constexpr size_t kKept = 2, kKeptUnits = 1 << 13;
  std::vector<std::vector<hbGlyph>> spareGlyphs;

  static std::vector<std::unique_ptr<impl>>& kept() {
    thread_local std::vector<std::unique_ptr<impl>> k;
    return k;
  }
  static std::unique_ptr<impl> take() {
    std::vector<std::unique_ptr<impl>>& k = kept();
    if (k.empty()) return std::make_unique<impl>();
    std::unique_ptr<impl> p = std::move(k.back());
    k.pop_back();
    return p;
  }
  static void give(std::unique_ptr<impl> p) {
    std::vector<std::unique_ptr<impl>>& k = kept();
    if (!p || k.size() >= kKept || (p->text && p->text->size() > kKeptUnits)) return;
    p->text = nullptr;
    p->ranges.clear();
    p->attrs.clear();
    p->para = ParaStyle{};
    // The line state belongs to the paragraph: the next one starts with the
    // levels of its own windows and no whole-paragraph run.
    if (p->lineBidi) ubidi_close(p->lineBidi);
    p->lineBidi = nullptr;
    p->grapheme.clear();
    p->levels.clear();
    p->attrAt.clear();
    p->breakAt.clear();
    p->unitKind.clear();
    p->adv.clear();
    for (item& it : p->items) {
      it.glyphs.clear();
      p->spareGlyphs.push_back(std::move(it.glyphs));
    }
    p->items.clear();
    // Lines others still hold are theirs; the rest are made again in place.
    std::erase_if(p->lines, [](const std::shared_ptr<Line>& l) { return l.use_count() != 1; });
    for (std::shared_ptr<Line>& l : p->lines)
      for (Run& r : l->runs) r.font.reset();
    for (Run& r : p->spareRuns) r.font.reset();
    k.push_back(std::move(p));
  }
  std::vector<hbGlyph> freshGlyphs() {
    if (spareGlyphs.empty()) return {};
    std::vector<hbGlyph> g = std::move(spareGlyphs.back());
    spareGlyphs.pop_back();
    return g;
  }

  double tabInterval() const { return para.tabInterval > 0 ? para.tabInterval : kDefaultTab; }

  char32_t at(long u, int* len) const {
    const std::u16string& t = *text;
    char16_t c = t[size_t(u)];
    if (U16_IS_LEAD(c) && size_t(u) + 1 < t.size() && U16_IS_TRAIL(t[size_t(u) + 1])) {
      *len = 2;
      return char32_t(U16_GET_SUPPLEMENTARY(c, t[size_t(u) + 1]));
    }
    *len = 1;
    return U16_IS_SURROGATE(c) ? 0xFFFD : char32_t(c);
  }

  // Shapes [a, b) of the item into out. With adv, also adds each glyph's
  // advance at its cluster's unit and says whether the clusters keep to
  // the direction (ordered).
  void shape(const item& it, long a, long b, bool rtl, std::vector<hbGlyph>& out, double* adv = nullptr,
             bool* ordered = nullptr) {
    out.clear();
    const Attrs& at = attrs[size_t(it.attr)];
    const Font& f = *it.font;
    double k = f.Scale();
    if (it.object || it.tab) {
      int l = 1;
      for (long u = a; u < b; u += l) {
        at_(u, &l);
        out.emplace_back(it.object ? 0 : f.GlyphFor(' '), uint32_t(u), it.object ? at.objWidth : 0);
      }
      if (rtl) std::reverse(out.begin(), out.end());
      if (adv) accumulate(out, rtl, adv, ordered);
      return;
    }
    hb_buffer_clear_contents(buf);
    const std::u16string& t = *text;
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), unsigned(a), int(b - a));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, shapingScript(it, a, b, rtl));
    hb_buffer_set_language(buf, at.lang.empty() ? hb_language_get_default()
                                                : hb_language_from_string(at.lang.c_str(), int(at.lang.size())));
    std::vector<hb_feature_t> feats;
    for (auto& [tag, v] : f.features)
      feats.push_back(hb_feature_t{tag, uint32_t(std::max<int64_t>(0, v)), HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    if (at.kernOff)
      feats.push_back(hb_feature_t{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    hb_shape(f.face->n->hb, buf, feats.data(), unsigned(feats.size()));
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    out.resize(n);
    const long units = long(text->size());
    if (!adv) {
      copyOut<0>(info, pos, n, k, at.tracking, units, out.data(), nullptr, nullptr);
    } else if (rtl) {
      copyOut<-1>(info, pos, n, k, at.tracking, units, out.data(), adv, ordered);
    } else {
      copyOut<1>(info, pos, n, k, at.tracking, units, out.data(), adv, ordered);
    }
  }
  // Copies HarfBuzz's glyphs out; in a direction (dir 1 left to right, -1
  // right to left) also sums their advances at their clusters' units and
  // says whether clusters keep to it, in the same pass.
  template <int dir>
  static void copyOut(const hb_glyph_info_t* info, const hb_glyph_position_t* pos, unsigned n, double k,
                      double tracking, long units, hbGlyph* o, double* adv, bool* ordered) {
    clusterSums<dir == 0 ? 1 : dir> sums{adv, units};
    // Each glyph is made in registers and stored whole.
    for (unsigned i = 0; i < n; i++) {
      hbGlyph g(info[i].codepoint, info[i].cluster, pos[i].x_advance * k + tracking);
      g.dx = pos[i].x_offset;
      g.dy = pos[i].y_offset;
      g.unsafe = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
      o[i] = g;
      if constexpr (dir != 0) sums.add(g);
    }
    if constexpr (dir != 0) *ordered = sums.ok;
  }
  // The advance per unit (at the cluster's first unit) and whether
  // clusters never fall (left to right, dir 1) or never rise (right to
  // left, dir -1), glyph by glyph.
  template <int dir>
  struct clusterSums {
    double* adv;
    long units;
    bool ok = true;
    long last = dir < 0 ? LONG_MAX : LONG_MIN;
    void add(const hbGlyph& g) {
      const long c = long(g.cluster);
      ok &= dir > 0 ? c >= last : c <= last;
      last = c;
      adv[std::min(c, units - 1)] += g.advance;
    }
  };
  void accumulate(const std::vector<hbGlyph>& gs, bool rtl, double* adv, bool* ordered) const {
    const long n = long(text->size());
    if (rtl) {
      clusterSums<-1> s{adv, n};
      for (const hbGlyph& g : gs) s.add(g);
      *ordered = s.ok;
    } else {
      clusterSums<1> s{adv, n};
      for (const hbGlyph& g : gs) s.add(g);
      *ordered = s.ok;
    }
  }
  char32_t at_(long u, int* l) const { return at(u, l); }

  // The script [a, b) of an item is shaped in. Text laid out left to right
  // of common characters alone (punctuation and spaces next to
  // right-to-left text, at a left-to-right level) that took a right-to-left
  // script from the text around it is shaped without a script, as HarfBuzz
  // guesses for it: that script's shaper and lookups are for its own
  // letters. A mark keeps the script for the letter it may sit on.
  hb_script_t shapingScript(const item& it, long a, long b, bool rtl) const {
    if (rtl || hb_script_get_horizontal_direction(it.script) != HB_DIRECTION_RTL) return it.script;
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    int l = 1;
    for (long u = a; u < b; u += l) {
      const char32_t r = at(u, &l);
      if (r < 0x80 ? ((r | 0x20) >= 'a' && (r | 0x20) <= 'z') : hb_unicode_script(uf, r) != HB_SCRIPT_COMMON)
        return it.script;
    }
    return HB_SCRIPT_INVALID;
  }

  // The code point that ends just before unit u.
  char32_t before(long u, int* len) const {
    const std::u16string& t = *text;
    if (u >= 2 && U16_IS_TRAIL(t[size_t(u) - 1]) && U16_IS_LEAD(t[size_t(u) - 2])) return at(u - 2, len);
    return at(u - 1, len);
  }

  // The bidirectional class of c: ASCII and the Arabic letters (all of
  // class AL) without asking ICU, as they make up most of a stretch.
  static UCharDirection directionOf(char32_t c) {
    if (c < 0x80) return UCharDirection(kASCIIDirections[c]);
    if (c >= 0x620 && c <= 0x64A) return U_RIGHT_TO_LEFT_ARABIC;
    return u_charDirection(UChar32(c));
  }

  // Levels of a left-to-right paragraph without explicit embeddings,
  // overrides or isolates, found by running the bidirectional algorithm
  // only over the stretches around right-to-left letters and Arabic
  // numbers: each stretch runs from just after the strong left-to-right
  // character before it through the one after it (or the text's ends).
  // Everything outside resolves to level 0, and a stretch bounded so sees
  // the same context as within the whole paragraph (a strong L on either
  // side, as at the paragraph's start), so its levels are the same, as
  // long as no paired bracket inside it could pair with one outside.
  // False (levels unset) when the text needs the whole paragraph run.
  bool levelsByWindows() {
    const std::u16string& t = *text;
    long n = long(t.size());
    auto isExplicit = [](UCharDirection d) {
      return d == U_LEFT_TO_RIGHT_EMBEDDING || d == U_LEFT_TO_RIGHT_OVERRIDE || d == U_RIGHT_TO_LEFT_EMBEDDING ||
             d == U_RIGHT_TO_LEFT_OVERRIDE || d == U_POP_DIRECTIONAL_FORMAT || d == U_LEFT_TO_RIGHT_ISOLATE ||
             d == U_RIGHT_TO_LEFT_ISOLATE || d == U_FIRST_STRONG_ISOLATE || d == U_POP_DIRECTIONAL_ISOLATE;
    };
    long done = 0;  // end of the last stretch
    int l = 1;
    for (long u = 0; u < n; u += l) {
      // Four units at a time while all lie below U+0400, then one by one.
      for (uint64_t w; u + 4 <= n; u += 4) {
        std::memcpy(&w, t.data() + u, sizeof w);
        if (w & 0xFC00FC00FC00FC00ULL) break;
      }
      while (u < n && t[size_t(u)] < 0x590) u++;
      if (u == n) break;
      char32_t r = at(u, &l);
      // Right-to-left, Arabic-number and explicit classes lie only in these
      // blocks (and the unassigned code points around them).
      if (r < 0x590 || (r >= 0x900 && r < 0x200F) || (r > 0x2069 && r < 0xFB1D) || (r >= 0xFF00 && r < 0x10800) ||
          (r >= 0x11000 && r < 0x1E800) || r >= 0x1F000)
        continue;
      UCharDirection d = directionOf(r);
      if (isExplicit(d)) return false;
      if (d != U_RIGHT_TO_LEFT && d != U_RIGHT_TO_LEFT_ARABIC && d != U_ARABIC_NUMBER) continue;
      long s = u;
      for (int k = 1; s > done; s -= k)
        if (directionOf(before(s, &k)) == U_LEFT_TO_RIGHT) break;
      // One pass over the stretch, from s through the first strong
      // left-to-right character after u: it finds the stretch's end, stops
      // at explicit controls and paired brackets, and classes each
      // character for plainLevels (plain stays true while every one is a
      // strong letter, white space, a separator or another neutral).
      std::vector<uint8_t>& dirs = windowDirs;
      dirs.clear();
      bool plain = true;
      long e = s;
      for (int k = 1; e < n;) {
        char32_t c = at(e, &k);
        // ASCII has only ()[]{} and the right-to-left blocks none at all.
        if (c < 0x80) {
          if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') return false;
        } else if ((c < 0x590 || c >= 0x900) &&
                   u_getIntPropertyValue(UChar32(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE) {
          return false;
        }
        UCharDirection d = directionOf(c);
        if (isExplicit(d)) return false;
        uint8_t cl = dirN;
        switch (d) {
          case U_LEFT_TO_RIGHT:
            cl = dirL;
            break;
          case U_RIGHT_TO_LEFT:
          case U_RIGHT_TO_LEFT_ARABIC:
            cl = dirR;
            break;
          case U_WHITE_SPACE_NEUTRAL:
          case U_OTHER_NEUTRAL:
          case U_COMMON_NUMBER_SEPARATOR:
          case U_EUROPEAN_NUMBER_SEPARATOR:
            break;
          default:
            plain = false;
        }
        dirs.push_back(cl);
        if (k == 2) dirs.push_back(cl);
        e += k;
        if (d == U_LEFT_TO_RIGHT && e > u + l) break;
      }
      if (plain) {
        plainLevels(s);
      } else {
        UErrorCode err = U_ZERO_ERROR;
        if (!bidi) bidi = ubidi_open();
        ubidi_setPara(bidi, t.data() + s, int32_t(e - s), 0, nullptr, &err);
        const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
        if (!U_SUCCESS(err) || !lv) return false;
        std::copy(lv, lv + (e - s), levels.begin() + s);
      }
      done = e;
      l = int(e - u);
    }
    return true;
  }

  // The classes of plainLevels' characters, one per unit.
  enum : uint8_t { dirL, dirR, dirN };
  std::vector<uint8_t> windowDirs;

  // The levels of a stretch from s run as a left-to-right paragraph of its
  // own, when it holds only strong letters, white space, separators and
  // other neutrals (no numbers, marks, controls or brackets), classed in
  // windowDirs: the weak rules then only make separators neutral, each run
  // of neutrals takes the direction of the letters on both sides when they
  // agree and the paragraph's otherwise (left to right at the stretch's
  // ends), right to left is level 1 and left to right level 0.
  void plainLevels(long s) {
    const std::vector<uint8_t>& dirs = windowDirs;
    uint8_t prev = dirL;
    for (size_t i = 0, m = dirs.size(); i < m;) {
      if (dirs[i] != dirN) {
        levels[size_t(s) + i] = dirs[i] == dirR ? 1 : 0;
        prev = dirs[i++];
        continue;
      }
      size_t j = i;
      while (j < m && dirs[j] == dirN) j++;
      uint8_t next = j < m ? dirs[j] : uint8_t(dirL);
      std::fill(levels.begin() + s + long(i), levels.begin() + s + long(j), prev == dirR && next == dirR ? 1 : 0);
      i = j;
    }
  }

  // Rule L1 at a line's end for levels found by stretches: trailing white
  // space, separators and boundary neutrals take the paragraph's level 0,
  // unless the line ends with a paragraph separator.
  // A line across paragraphs keeps their levels as they are.
  void trailingToParagraph(long start, long end, std::vector<UBiDiLevel>& lv) const {
    const std::u16string& t = *text;
    int k = 1;
    if (end <= start || directionOf(before(end, &k)) == U_BLOCK_SEPARATOR) return;
    long from = end;  // start of the trailing stretch
    bool raised = false;
    for (; from > start; from -= k) {
      UCharDirection d = directionOf(before(from, &k));
      if (d != U_WHITE_SPACE_NEUTRAL && d != U_SEGMENT_SEPARATOR && d != U_BLOCK_SEPARATOR &&
          d != U_BOUNDARY_NEUTRAL)
        break;
      for (long v = from - k; v < from; v++) raised = raised || lv[size_t(v - start)] != 0;
    }
    if (!raised) return;
    for (long u = start; u < end - 1; u++) {
      char16_t c = t[size_t(u)];
      if (c == '\r' && t[size_t(u) + 1] == '\n') continue;
      if (c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029) return;
    }
    std::fill(lv.begin() + (from - start), lv.end(), 0);
  }

  // In an ordered item, the first glyph whose cluster is c or lies past it
  // in the item's direction.
  static const hbGlyph* firstAt(const item& it, long c) {
    const hbGlyph* g0 = it.glyphs.data();
    const hbGlyph* g1 = g0 + it.glyphs.size();
    if (it.level & 1) return std::partition_point(g0, g1, [c](const hbGlyph& g) { return g.cluster > c; });
    return std::partition_point(g0, g1, [c](const hbGlyph& g) { return g.cluster < c; });
  }

  // The glyphs of the item whose clusters lie in [a, b): HarfBuzz keeps
  // clusters in order (rising, or falling right to left), so they are one
  // stretch; false when they are not.
  static bool slice(const item& it, long a, long b, const hbGlyph** gb, const hbGlyph** ge) {
    if (it.ordered) {
      const hbGlyph* g1 = it.glyphs.data() + it.glyphs.size();
      if (it.level & 1) {
        // Right to left the clusters at or past b come first.
        *gb = std::partition_point(it.glyphs.data(), g1, [b](const hbGlyph& g) { return g.cluster >= b; });
        *ge = std::partition_point(*gb, g1, [a](const hbGlyph& g) { return g.cluster >= a; });
      } else {
        *gb = firstAt(it, a);
        *ge = std::partition_point(*gb, g1, [b](const hbGlyph& g) { return g.cluster < b; });
      }
      return true;
    }
    size_t first = 0, count = 0, last = 0;
    for (size_t i = 0; i < it.glyphs.size(); i++) {
      long c = long(it.glyphs[i].cluster);
      if (c < a || c >= b) continue;
      if (count++ == 0) first = i;
      last = i;
    }
    if (count > 0 && last - first + 1 != count) return false;
    *gb = it.glyphs.data() + first;
    *ge = *gb + count;
    return true;
  }

  // Whether the stretch is one white-space character (not a tab) of a
  // right-to-left item of a script written right to left, laid out left
  // to right.
  bool lone(const item& it, const stretch& pc, bool rtl) const {
    if (rtl || !(it.level & 1) || it.tab || it.object || pc.b - pc.a > 2) return false;
    if (hb_script_get_horizontal_direction(it.script) != HB_DIRECTION_RTL) return false;
    const uint8_t k = unitKind[size_t(pc.a)];
    return (k & kSpace) && !(k & kTab) && pc.b - pc.a == ((k & kPair) ? 2 : 1);
  }

  // Writes a run's glyphs from x on (tab: each glyph's advance takes the
  // pen to the next stop of interval iv); the pen after them. Kept out of
  // line: inlined into CreateLine the pen went through memory each glyph.
  template <bool tab>
  [[gnu::noinline]] static double place(const hbGlyph* gb, const hbGlyph* ge, double x, double scale, double iv, uint16_t* ids,
                      Run::Point* pos, Run::Size* adv, long* idx) {
    for (const hbGlyph* hp = gb; hp != ge; hp++) {
      const hbGlyph& h = *hp;
      double a;
      if constexpr (tab) {
        a = (std::floor(x / iv + 1e-9) + 1) * iv - x;
      } else {
        a = h.advance;
      }
      *ids++ = uint16_t(std::min<uint32_t>(h.id, 0xFFFF));
      *pos++ = {x + h.dx * scale, h.dy * scale};
      *adv++ = {a, 0};
      *idx++ = h.cluster;
      x += a;
    }
    return x;
  }

  // Whether a line may end or begin at unit c of the item without shaping it again.
  bool safeCut(const item& it, long c) const {
    if (c <= it.start || c >= it.end) return true;
    if (it.ordered) {
      const hbGlyph* g = firstAt(it, c);
      return g != it.glyphs.data() + it.glyphs.size() && g->cluster == c && !g->unsafe;
    }
    for (const hbGlyph& g : it.glyphs)
      if (g.cluster == c) return !g.unsafe;
    return false;
  }
};

namespace {

// Plain characters: ASCII and Arabic letters (the alphabetic class),
// ASCII digits, full stop, comma and the Arabic comma (the infix separator
// class), space; the unified ideographs and the kana of the ideographic
// class, the small kana, prolonged sound mark and iteration marks (the
// conditional starters, which the iterator treats as non-starters, and the
// non-starters), and the ideographic comma and full stop (closing
// punctuation).
enum : uint8_t { plainNone, plainLetter, plainDigit, plainStop, plainSpace, plainIdeo, plainSmall, plainClose };

constexpr std::array<uint8_t, 128> kPlainASCII = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; c++) t[size_t(c)] = t[size_t(c - 32)] = plainLetter;
  for (int c = '0'; c <= '9'; c++) t[size_t(c)] = plainDigit;
  t['.'] = t[','] = plainStop;
  t[' '] = plainSpace;
  return t;
}();

// U+3040 to U+30FF: hiragana and katakana.
constexpr std::array<uint8_t, 192> kPlainKana = [] {
  std::array<uint8_t, 192> t{};
  auto set = [&t](char16_t a, char16_t b, uint8_t v) {
    for (char16_t c = a; c <= b; c++) t[size_t(c - 0x3040)] = v;
  };
  set(0x3041, 0x3096, plainIdeo);
  for (char16_t c : {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096})
    t[size_t(c - 0x3040)] = plainSmall;
  set(0x309B, 0x309E, plainSmall);
  t[0x309F - 0x3040] = plainIdeo;
  t[0x30A0 - 0x3040] = plainSmall;
  set(0x30A1, 0x30FA, plainIdeo);
  for (char16_t c : {0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6})
    t[size_t(c - 0x3040)] = plainSmall;
  set(0x30FB, 0x30FE, plainSmall);
  t[0x30FF - 0x3040] = plainIdeo;
  return t;
}();

constexpr uint8_t plainClass(char16_t c) {
  if (c < 0x80) return kPlainASCII[c];
  if (c >= 0x620 && c <= 0x64A) return plainLetter;
  if (c == 0x60C) return plainStop;
  if (c >= 0x4E00 && c <= 0x9FFF) return plainIdeo;
  if (c >= 0x3040 && c <= 0x30FF) return kPlainKana[size_t(c - 0x3040)];
  return c == 0x3001 || c == 0x3002 ? plainClose : plainNone;
}

// Whether text may break between two adjacent plain characters other than
// spaces, whatever comes before them: before an ideograph, and after an
// ideograph, a non-starter or closing punctuation before a letter or digit.
constexpr bool plainBreak(uint8_t prev, uint8_t c) {
  if (c == plainIdeo) return prev != plainNone && prev != plainSpace;
  if (c == plainLetter || c == plainDigit) return prev == plainIdeo || prev == plainSmall || prev == plainClose;
  return false;
}

// plainClass of every UTF-16 unit by its high byte, then its low byte:
// the pages of the basic plane that hold plain characters have tables of
// their own (the ideographs' pages share one), the rest share one of
// plainNone.
struct plainTables {
  std::array<uint8_t, 256> page{};
  std::array<std::array<uint8_t, 256>, 5> cls{};
};
constexpr plainTables kPlainTables = [] {
  plainTables t;
  const uint8_t own[] = {0x00, 0x06, 0x30, 0x4E};
  for (size_t k = 0; k < 4; k++) {
    for (unsigned lo = 0; lo < 256; lo++) t.cls[k + 1][lo] = plainClass(char16_t(own[k] << 8 | lo));
    t.page[own[k]] = uint8_t(k + 1);
  }
  for (unsigned hi = 0x4F; hi <= 0x9F; hi++) t.page[hi] = 4;
  return t;
}();
constexpr uint8_t plainClassOf(char16_t c) { return kPlainTables.cls[kPlainTables.page[c >> 8]][c & 0xFF]; }
static_assert([] {
  for (unsigned c = 0; c < 0x10000; c++)
    if (plainClassOf(char16_t(c)) != plainClass(char16_t(c))) return false;
  return true;
}());

// One step of LineBreaks' scan as a table: the state is the class of the
// character before (3 bits), whether the spaces before it follow a plain
// character (bit 3) and whether the stops before it follow a digit (bit
// 4); an entry is the next state, whether the character starts a sure
// boundary (kSure) and whether it makes the stretch not plain (kMixed).
constexpr uint8_t kSure = 1 << 5, kMixed = 1 << 6;
constexpr std::array<uint8_t, 256> kPlainSteps = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned st = 0; st < 32; st++)
    for (uint8_t c = 0; c < 8; c++) {
      uint8_t prev = uint8_t(st & 7);
      bool afterPlainSpaces = st & 8, stopsAfterDigit = st & 16;
      uint8_t e = 0;
      if (((c == plainLetter || c == plainDigit || c == plainIdeo) && prev == plainSpace && afterPlainSpaces) ||
          plainBreak(prev, c)) {
        e = kSure;
      } else if (c == plainNone || ((c == plainStop || c == plainSmall || c == plainClose) && prev == plainSpace) ||
                 (c == plainDigit && prev == plainStop && !stopsAfterDigit)) {
        e = kMixed;
      }
      if (c == plainStop && prev != plainStop) stopsAfterDigit = prev == plainDigit;
      if (c == plainSpace && prev != plainSpace) afterPlainSpaces = prev != plainNone;
      t[st * 8 + c] = uint8_t(e | c | (afterPlainSpaces ? 8 : 0) | (stopsAfterDigit ? 16 : 0));
    }
  return t;
}();

// The iterator's opportunities in [a, e) (and at e when e ends the text),
// found over that stretch alone.
void iterate(const std::u16string& t, long a, long e, std::vector<uint8_t>& out) {
  // One line-break iterator per thread, pointed at each new text.
  struct lineIterator {
    UBreakIterator* bi = nullptr;
    ~lineIterator() {
      if (bi) ubrk_close(bi);
    }
  };
  thread_local lineIterator li;
  UErrorCode err = U_ZERO_ERROR;
  if (!li.bi) li.bi = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
  if (!li.bi) return;
  err = U_ZERO_ERROR;
  ubrk_setText(li.bi, t.data() + a, int32_t(e - a), &err);
  if (U_FAILURE(err)) return;
  for (int32_t b = ubrk_first(li.bi); b != UBRK_DONE; b = ubrk_next(li.bi))
    out[size_t(a + b)] = ubrk_getRuleStatus(li.bi) >= UBRK_LINE_HARD ? 2 : 1;
  // The iterator must not keep pointing at this text.
  ubrk_setText(li.bi, nullptr, 0, &err);
}

}  // namespace

// The iterator decides each boundary from the boundary before it onwards,
// so it runs only over stretches between sure boundaries, and stretches of
// plain text are not run at all. A sure boundary is a letter, digit or
// ideograph after spaces that follow a plain character other than a space
// (a break after spaces that nothing before them can forbid), or a break
// between two adjacent plain characters (plainBreak). Between two sure
// boundaries, text of plain characters (starting with a letter, digit or
// ideograph, no separator, non-starter or closing punctuation right after a
// space, no separator before a digit unless a digit comes before it) has
// no other opportunity: no break before spaces, separators, non-starters
// or closing punctuation, nor between letters and digits, nor after a
// separator before a letter, nor within a number.
void LineBreaks(const std::u16string& t, std::vector<uint8_t>& out) {
  long n = long(t.size());
  out.assign(size_t(n) + 1, 0);
  out[0] = 1;
  if (n == 0) return;
  long runFrom = -1;  // start of stretches waiting for the iterator
  long a = 0;         // start of the current stretch
  uint8_t c0 = plainClassOf(t[0]);
  bool plain = c0 == plainLetter || c0 == plainDigit || c0 == plainIdeo;
  auto endStretch = [&](long e, bool last) {
    if (!plain) {
      if (runFrom < 0) runFrom = a;
    } else {
      if (runFrom >= 0) iterate(t, runFrom, a, out);
      runFrom = -1;
      out[size_t(a)] = 1;
      if (last) out[size_t(e)] = 1;
    }
    if (last && runFrom >= 0) iterate(t, runFrom, e, out);
  };
  const char16_t* units = t.data();
  unsigned st = 0;  // the character before: none, after no spaces or stops
  for (long u = 0; u < n; u++) {
    const uint8_t e = kPlainSteps[st * 8 + plainClassOf(units[u])];
    if (e & kSure) {
      endStretch(u, false);
      out[size_t(u)] = 1;
      a = u;
      plain = true;
    } else if (e & kMixed) {
      plain = false;
    }
    st = e & 31;
  }
  endStretch(n, true);
}

namespace {
// A to Z and a to z, bits 1 to 26 and 33 to 58 of the word for U+0040 to U+007F.
constexpr uint64_t kASCIILetters = (uint64_t(0x3FFFFFF) << 1) | (uint64_t(0x3FFFFFF) << 33);
}  // namespace

Typesetter::Typesetter(std::u16string text, std::vector<AttrRange> ranges, ParaStyle para)
    : text_(std::move(text)), p_(impl::take()) {
  impl& p = *p_;
  p.text = &text_;
  p.para = para;
  if (!p.buf) p.buf = hb_buffer_create();
  long n = long(text_.size());
  Attrs def;
  def.font = SystemFont(12, 0, false);
  p.attrs.push_back(def);
  // Each unit's attributes: the last range over it, else the defaults.
  // Ranges that follow one another in order are written in one pass;
  // any other order is filled in over them.
  p.attrAt.clear();
  p.attrAt.reserve(size_t(n));
  for (AttrRange& r : ranges) {
    long a = std::clamp(r.start, 0L, n), b = std::clamp(r.start + std::max(0L, r.len), 0L, n);
    if (!r.attrs.font) r.attrs.font = def.font;
    p.attrs.push_back(r.attrs);
    if (a >= b) continue;
    const int v = int(p.attrs.size() - 1);
    const long at = long(p.attrAt.size());
    if (a >= at) {
      p.attrAt.insert(p.attrAt.end(), size_t(a - at), 0);
      p.attrAt.insert(p.attrAt.end(), size_t(b - a), v);
    } else {
      if (b > at) p.attrAt.resize(size_t(b), 0);
      std::fill(p.attrAt.begin() + a, p.attrAt.begin() + b, v);
    }
  }
  p.attrAt.resize(size_t(n), 0);
  p.ranges = std::move(ranges);
  if (n == 0) return;

  UErrorCode err = U_ZERO_ERROR;
  p.levels.assign(size_t(n), para.rtl ? 1 : 0);
  if (para.rtl || !p.levelsByWindows()) {
    std::fill(p.levels.begin(), p.levels.end(), para.rtl ? 1 : 0);
    if (p.bidi) ubidi_close(p.bidi);
    p.bidi = ubidi_openSized(int32_t(n), 0, &err);
    p.lineBidi = ubidi_openSized(int32_t(n), 0, &err);
    ubidi_setPara(p.bidi, text_.data(), int32_t(n), para.rtl ? 1 : 0, nullptr, &err);
    if (U_SUCCESS(err)) {
      const UBiDiLevel* lv = ubidi_getLevels(p.bidi, &err);
      if (U_SUCCESS(err) && lv) p.levels.assign(lv, lv + n);
    }
  }

  LineBreaks(text_, p.breakAt);
  // Filled as the items are found.
  p.unitKind.assign(size_t(n), 0);
  uint8_t* kind = p.unitKind.data();

  // Scripts, found as the items are: common and inherited characters take
  // the script before them, and those before the first character of a
  // script of its own take that one.
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  auto ownScript = [uf](char32_t r) {
    if (hb_script_t s = LetterScript(r); s != HB_SCRIPT_INVALID) return s;
    // ASCII letters are Latin and the rest of ASCII common.
    hb_script_t s = r >= 0x80                                  ? hb_unicode_script(uf, r)
                    : ((r | 0x20) >= 'a' && (r | 0x20) <= 'z') ? HB_SCRIPT_LATIN
                                                               : HB_SCRIPT_COMMON;
    // Ideographs and kana share one shaper; runs do not split between them.
    if (s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA || s == HB_SCRIPT_BOPOMOFO) s = HB_SCRIPT_HAN;
    if (s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) s = HB_SCRIPT_COMMON;
    return s;
  };
  hb_script_t last = HB_SCRIPT_COMMON;  // the script of the character before, or the first one
  int l = 1;
  for (long u = 0; u < n && last == HB_SCRIPT_COMMON; u += l) last = ownScript(p.at(u, &l));

  // Items. Whether a face has a character is asked for nearly every
  // character; the face keeps the answers.
  auto covers = [](const Face& face, char32_t r) {
    const std::vector<uint8_t>& known = face.n->covered;
    if (r <= 0xFFFF && !known.empty())
      if (unsigned v = (known[r >> 2] >> ((r & 3) * 2)) & 3) return v == 2;
    return face.Covers(r);
  };
  auto asciiOf = [&covers](const Face& face) -> const uint64_t* {
    Face::native& nf = *face.n;
    if (!nf.asciiMade) {
      for (char32_t c = 0x20; c < 0x7F; c++)
        if (c == ' ' || covers(face, c)) nf.ascii[c >> 6] |= uint64_t(1) << (c & 63);
      nf.asciiMade = true;
    }
    return nf.ascii;
  };
  const FontPtr* prevFont = nullptr;  // the font of the character before
  FontPtr fb;                         // a fallback found for this character
  std::vector<FontPtr> fallbacks;     // the fallback fonts made so far, each once
  item* cur = nullptr;                // the last item
  const Face* plainFace = nullptr;    // its face, while it is in its attributes' own font
  for (long u = 0; u < n; u += l) {
    // Printable ASCII that continues the last item in its own font: no mark
    // or joiner, no emoji, a face that has it (or a space), so the steps
    // below would only extend the item. The whole stretch is taken at once.
    if (plainFace) {
      // The character before is in the item, so the script before is the
      // item's: only letters outside a Latin item end the stretch.
      const int attr = cur->attr;
      const UBiDiLevel level = cur->level;
      const char16_t* t = text_.data();
      const int* attrAt = p.attrAt.data();
      const UBiDiLevel* levels = p.levels.data();
      // The characters that continue the stretch, one bit each: the face's
      // printable ASCII, less the letters outside a Latin item.
      const uint64_t* has = asciiOf(*plainFace);
      uint64_t ok0 = has[0], ok1 = has[1];
      if (cur->script != HB_SCRIPT_LATIN) ok1 &= ~kASCIILetters;
      long v = u;
      for (; v < n; v++) {
        char16_t c = t[v];
        if (c >= 0x80 || !(((c < 0x40 ? ok0 : ok1) >> (c & 63)) & 1) || attrAt[v] != attr || levels[v] != level)
          break;
        if (c == ' ') kind[v] = impl::kSpace;
      }
      if (v > u) {
        cur->end = v;
        u = v;
        l = 0;
        continue;
      }
    }
    // Characters of the basic plane past ASCII that continue the last item
    // as the steps below would find: in its attributes and level (the unit
    // before too), no white space, none that may be an emoji, its script
    // or a common one, and either joining the character before or drawn
    // by the item's font as the steps choose it (the attributes' own font
    // when it has the character, else the item's fallback, not a colour
    // one, when that has it).
    if (cur && !cur->tab && !cur->object) {
      const int attr = cur->attr;
      const UBiDiLevel level = cur->level;
      const hb_script_t script = cur->script;
      const char16_t* t = text_.data();
      const int* attrAt = p.attrAt.data();
      const UBiDiLevel* levels = p.levels.data();
      const Face& ownFace = *p.attrs[size_t(attr)].font->face;
      const Face& itemFace = *cur->font->face;
      const bool inOwn = cur->font.get() == p.attrs[size_t(attr)].font.get();
      long v = u;
      for (; v < n; v++) {
        const char16_t c = t[v];
        if (c < 0x80 || U16_IS_SURROGATE(c) || attrAt[v] != attr || attrAt[v - 1] != attr || levels[v] != level)
          break;
        // The common letters need no check but their script's (and their font's).
        if (hb_script_t own = LetterScript(c); own != HB_SCRIPT_INVALID) {
          if (own != script) break;
        } else {
          if (c >= 0x203C && !(c >= 0x3040 && c <= 0x30FF) && !(c >= 0x4E00 && c <= 0x9FFF)) break;
          if (IsWhiteSpace(c)) break;
          if (own = ownScript(c); own != HB_SCRIPT_COMMON && own != script) break;
          if (joinsPrevious(c)) continue;
        }
        if (inOwn ? !covers(ownFace, c) : itemFace.color || covers(ownFace, c) || !covers(itemFace, c)) break;
      }
      if (v > u) {
        cur->end = v;
        u = v;
        l = 0;
        continue;
      }
    }
    char32_t r = p.at(u, &l);
    kind[u] = uint8_t((isSpace(r) ? impl::kSpace : 0) | (r == '\t' ? impl::kTab : 0) | (l == 2 ? impl::kPair : 0));
    if (hb_script_t own = ownScript(r); own != HB_SCRIPT_COMMON) last = own;
    const hb_script_t script = last;
    int ai = p.attrAt[size_t(u)];
    const Attrs& at = p.attrs[size_t(ai)];
    const FontPtr* fp = &at.font;
    bool tab = r == '\t', obj = at.object;
    if (!obj && !tab) {
      if (prevFont && u > 0 && p.attrAt[size_t(u) - 1] == ai && joinsPrevious(r)) {
        fp = prevFont;
      } else {
        const FontPtr& f = *fp;
        int l2 = 0;
        // No kana or unified ideograph is an emoji.
        bool emoji = r >= 0x203C && !(r >= 0x3040 && r <= 0x30FF) && !(r >= 0x4E00 && r <= 0x9FFF) &&
                     (u_hasBinaryProperty(UChar32(r), UCHAR_EMOJI_PRESENTATION) ||
                      (u + l < n && p.at(u + l, &l2) == 0xFE0F && u_hasBinaryProperty(UChar32(r), UCHAR_EMOJI)));
        if ((emoji && !f->face->color) || (!covers(*f->face, r) && !isSpace(r))) {
          // The fallback of the character before serves again when it can.
          const FontPtr* pf = prevFont;
          if (pf && *pf != f && p.attrAt[size_t(u) - 1] == ai && (*pf)->face->color == emoji &&
              covers(*(*pf)->face, r)) {
            fp = pf;
          } else if ((fb = FallbackFor(f, r, emoji, &fallbacks))) {
            fp = &fb;
          }
        }
      }
    }
    const FontPtr& f = *fp;
    bool same = cur && !tab && !obj && !cur->tab && !cur->object && cur->attr == ai &&
                cur->level == p.levels[size_t(u)] && cur->script == script &&
                (cur->font == f || cur->font->Equal(*f));
    if (!same) {
      item it;
      it.glyphs = p.freshGlyphs();
      it.start = u;
      it.attr = ai;
      it.level = p.levels[size_t(u)];
      it.script = script;
      it.font = f;
      it.tab = tab;
      it.object = obj;
      p.items.push_back(std::move(it));
      cur = &p.items.back();
      plainFace = !cur->tab && !cur->object && cur->font == p.attrs[size_t(cur->attr)].font ? cur->font->face.get()
                                                                                           : nullptr;
    }
    cur->end = u + l;
    // The item keeps the font alive for the next character.
    prevFont = &p.items.back().font;
  }
  p.adv.assign(size_t(n), 0);
  for (item& it : p.items) {
    p.shape(it, it.start, it.end, it.level & 1, it.glyphs, p.adv.data(), &it.ordered);
  }
}

Typesetter::~Typesetter() { impl::give(std::move(p_)); }

long Typesetter::SuggestLineBreak(long start, double width) {
  impl& p = *p_;
  long n = long(text_.size());
  if (start < 0 || start >= n) return 0;
  double pen = 0, ink = 0;  // ink: the width without trailing white space
  const uint8_t* kind = p.unitKind.data();
  const uint8_t* brk = p.breakAt.data();
  const double* adv = p.adv.data();
  // First the characters that fit are measured, then the opportunities
  // among them are looked up: the break table is read only over the line.
  // lastFit: the last character start past start with the ink before it
  // within width.
  long lastFit = -1;
  for (long u = start;;) {
    const uint8_t k = kind[u];
    double w = adv[u];
    long step = 1;
    // Surrogate pairs and tabs are rare: one test passes both.
    if (k & (impl::kPair | impl::kTab)) [[unlikely]] {
      if (k & impl::kPair) {
        w += adv[u + 1];
        step = 2;
      }
      if (k & impl::kTab) {
        double iv = p.tabInterval();
        w = (std::floor(pen / iv + 1e-9) + 1) * iv - pen;
      }
    }
    pen += w;
    // ink = pen unless the character is white space, without a branch:
    // spaces come every few characters, too often to be guessed.
    uint64_t pb, ib;
    std::memcpy(&pb, &pen, sizeof pb);
    std::memcpy(&ib, &ink, sizeof ib);
    const uint64_t keep = uint64_t(0) - uint64_t(k & impl::kSpace);  // all ones over white space
    ib = (ib & keep) | (pb & ~keep);
    std::memcpy(&ink, &ib, sizeof ink);
    u += step;
    if (u >= n || ink > width) break;
    lastFit = u;
  }
  // No opportunity falls inside a surrogate pair, so the table is read
  // unit by unit: the first mandatory break ends the line, else the last
  // opportunity that fits.
  long lastBreak = -1;
  if (lastFit > start) {
    if (const void* m = std::memchr(brk + start + 1, 2, size_t(lastFit - start)))
      return static_cast<const uint8_t*>(m) - (brk + start);
    for (long u = lastFit; u > start && lastBreak < 0; u--)
      if (brk[u]) lastBreak = u;
  }
  if (ink <= width) return n - start;
  if (lastBreak > start) return lastBreak - start;
  // No opportunity fits: break the word at the last cluster that fits, or
  // after its first cluster.
  const std::vector<uint8_t>& g = p.graphemes();
  for (long u = lastFit; u > start; u--)
    if (g[size_t(u)]) return u - start;
  long u = start + 1;
  while (u < n && !g[size_t(u)]) u++;
  return u - start;
}

std::shared_ptr<const Line> Typesetter::CreateLine(long start, long len) {
  impl& p = *p_;
  long n = long(text_.size());
  if (start < 0 || len < 0 || start + len > n) return nullptr;
  std::shared_ptr<Line> line = p.freshLine();
  line->start = start;
  line->len = len;
  if (len == 0) {
    p.trim(*line, 0);
    return line;
  }
  long end = start + len;

  // Levels of the line with trailing white space at the paragraph level.
  std::vector<UBiDiLevel>& lv = p.lineLevels;
  lv.assign(p.levels.begin() + start, p.levels.begin() + end);
  if (p.lineBidi) {
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setLine(p.bidi, int32_t(start), int32_t(end), p.lineBidi, &err);
    if (U_SUCCESS(err)) {
      const UBiDiLevel* l = ubidi_getLevels(p.lineBidi, &err);
      if (U_SUCCESS(err) && l) lv.assign(l, l + len);
    }
  } else {
    p.trailingToParagraph(start, end, lv);
  }

  using stretch = impl::stretch;
  std::vector<stretch>& stretches = p.stretches;
  stretches.clear();
  // Items are contiguous ranges in text order, so the line's first one is
  // found by halving and the rest follow it; within one a stretch ends
  // where the level changes.
  size_t first = size_t(std::partition_point(p.items.begin(), p.items.end(),
                                             [start](const item& x) { return x.end <= start; }) -
                        p.items.begin());
  for (long u = start, it = long(first); u < end; it++) {
    long itemEnd = std::min(p.items[size_t(it)].end, end);
    while (u < itemEnd) {
      UBiDiLevel level = lv[size_t(u - start)];
      long v = u + 1;
      // Eight levels at a time while they all are the stretch's, then one by one.
      const uint64_t same = 0x0101010101010101ULL * level;
      for (uint64_t w; v + 8 <= itemEnd; v += 8) {
        std::memcpy(&w, lv.data() + (v - start), sizeof w);
        if (w != same) break;
      }
      while (v < itemEnd && lv[size_t(v - start)] == level) v++;
      stretches.push_back(stretch{int(it), u, v, level});
      u = v;
    }
  }
  std::vector<UBiDiLevel>& plv = p.pieceLevels;
  plv.clear();
  for (const stretch& pc : stretches) plv.push_back(pc.level);
  std::vector<int32_t>& order = p.order;
  order.resize(stretches.size());
  ubidi_reorderVisual(plv.data(), int32_t(plv.size()), order.data());
  line->runs.reserve(stretches.size());

  std::vector<hbGlyph>& tmp = p.tmp;
  double pen = 0;
  int lastAttr = -1;
  size_t used = 0;  // runs of the line filled so far
  for (int32_t vi : order) {
    const stretch& pc = stretches[size_t(vi)];
    const item& it = p.items[size_t(pc.item)];
    bool rtl = pc.level & 1;
    const hbGlyph* gb = nullptr;
    const hbGlyph* ge = nullptr;
    if (pc.a == it.start && pc.b == it.end && bool(it.level & 1) == rtl) {
      gb = it.glyphs.data();
      ge = gb + it.glyphs.size();
    } else if (bool(it.level & 1) == rtl && p.safeCut(it, pc.a) && p.safeCut(it, pc.b) &&
               p.slice(it, pc.a, pc.b, &gb, &ge)) {
    } else if (p.lone(it, pc, rtl) && p.safeCut(it, pc.a) && p.safeCut(it, pc.b) &&
               p.slice(it, pc.a, pc.b, &gb, &ge)) {
      // A lone space of a right-to-left item (at a line's end, where it
      // takes the paragraph's level) keeps its glyphs: HarfBuzz shapes a
      // script written right to left in that direction whatever direction
      // it is asked for, and the cut is safe on both sides.
    } else {
      p.shape(it, pc.a, pc.b, rtl, tmp);
      gb = tmp.data();
      ge = gb + tmp.size();
    }
    // Runs are the longest stretches of one font, one set of attributes and
    // one direction; items split also where the script changes.
    bool joins = false;
    if (used > 0 && !it.object && lastAttr == it.attr) {
      const Run& prev = line->runs[used - 1];
      joins = prev.rtl == rtl && (prev.font == it.font || prev.font->Equal(*it.font)) &&
              (rtl ? pc.b == prev.start : prev.start + prev.len == pc.a);
    }
    // A new run goes in at once (the runs are reserved, so it stays put).
    Run& run = joins ? line->runs[used - 1] : p.reuse(*line, used++);
    if (joins) {
      run.start = std::min(run.start, pc.a);
      run.len += pc.b - pc.a;
    } else {
      run.font = it.font;
      run.source = p.attrs[size_t(it.attr)].source;
      run.start = pc.a;
      run.len = pc.b - pc.a;
      run.rtl = rtl;
    }
    lastAttr = it.object ? -1 : it.attr;
    // A joined run grows past what it has; a new one is sized afresh.
    size_t k = joins ? run.glyphs.size() : 0, g = k + size_t(ge - gb);
    run.glyphs.resize(g);
    run.positions.resize(g);
    run.advances.resize(g);
    run.indices.resize(g);
    uint16_t* ids = run.glyphs.data() + k;
    Run::Point* pos = run.positions.data() + k;
    Run::Size* adv = run.advances.data() + k;
    long* idx = run.indices.data() + k;
    // A tab's advance (to the next stop) is found in a loop of its own, so
    // the glyphs' own loop keeps the pen in a register.
    const double iv = it.tab ? p.tabInterval() : 0;
    const double scale = it.font->Scale();
    pen = iv > 0 ? impl::place<true>(gb, ge, pen, scale, iv, ids, pos, adv, idx)
                 : impl::place<false>(gb, ge, pen, scale, 0, ids, pos, adv, idx);
  }
  p.trim(*line, used);
  line->width = pen;
  return line;
}

}  // namespace compat::coretext
