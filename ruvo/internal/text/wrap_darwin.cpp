// The CoreText engine: shaping and typesetting, kept typesetters and the
// Latin wrap fast path.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/scope_exit.h"
#include "ruvo/internal/text/coretext_darwin.h"
#include "ruvo/internal/text/ctbind_darwin.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

// Run delegates (rundelegate_darwin.cpp).
void resetDelegates(size_t n);
// The caller owns the delegate it gets back: styleSpans hands it to the string and then releases
// its own reference. A null result leaves that character with its ordinary attributes.
void* newDelegate(size_t i, float width, float height, float descent);

namespace {

// Equal hashes don't prove equal text, so shapeText compares the whole text before it reuses a
// typesetter.
uint64_t hashText(const std::vector<char32_t>& runes, uint64_t seed) {
  // FNV-1a over pairs of whole characters (a key, checked against the kept
  // text), mixed with the seed: half the chain of dependent multiplies.
  uint64_t h = 1469598103934665603ULL ^ seed;
  size_t i = 0;
  for (; i + 1 < runes.size(); i += 2) {
    h ^= uint64_t(runes[i]) | uint64_t(runes[i + 1]) << 32;
    h *= 1099511628211ULL;
  }
  // An odd last character is hashed alone: five characters make two pairs and one single. A single
  // hashes like the same character paired with zero, and the text comparison in shapeText tells
  // those two apart.
  if (i < runes.size()) {
    h ^= uint32_t(runes[i]);
    h *= 1099511628211ULL;
  }
  // A multiply carries only upwards, so the second character of a pair, held in the upper half,
  // has not yet reached the low bits. The shifts fold it down.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Each accepted character is one UTF-16 unit, which lets wrapKept and shapeWhole use character
// positions directly as CoreText string positions. Tabs, line breaks, the no-break space (160) and
// the soft hyphen (173) fall outside the ranges, so text holding them takes the ordinary path.
bool latinText(const std::vector<char32_t>& runes) {
  for (char32_t r : runes)
    if (!((r >= 32 && r <= 126) || (r >= 192 && r <= 255))) return false;
  return true;
}

// The unit-to-character table for text where both counts agree. It has n + 1 entries because
// line() also looks up the end position n.
std::vector<int> identity(size_t n) {
  std::vector<int> v(n + 1);
  for (size_t i = 0; i <= n; i++) v[i] = int(i);
  return v;
}

}  // namespace

// shapeNumber gets the first try; an empty result from it means the text has to go through
// shapeText.
std::vector<shapedLine> coreText::shape(const std::vector<char32_t>& runes, const Style& style,
                                        const std::vector<Span>& spans, float width, bool rtl, bool noBreak) {
  auto lines = shapeNumber(runes, style, spans, width, rtl);
  if (!lines.empty()) return lines;
  return shapeText(runes, style, spans, width, rtl, noBreak);
}

// Width 0 turns wrapping off and also keeps the typesetter out of the cache, so the result is a
// single line and nothing stays behind.
std::vector<shapedLine> coreText::shapeOne(const std::vector<char32_t>& runes, const Style& style) {
  return shapeText(runes, style, {}, 0, false, false);
}

// Finds or builds a typesetter, then breaks it into lines by the Latin fast path or by
// typesetLines. Empty text, a missing font or a failed typesetter gives no lines.
std::vector<shapedLine> coreText::shapeText(const std::vector<char32_t>& runes, const Style& style,
                                            const std::vector<Span>& spans, float width, bool rtl, bool noBreak) {
  void* f = ctFont(style);
  if (!f || runes.empty()) return {};
  std::string lang;
  // The language enters the key and the attributes only if it changes the shaping, so texts in
  // other languages can share one typesetter.
  if (ct::kCTLanguageAttributeName && languageShapes(runes, style.Lang)) lang = style.Lang;
  // Spans and tab stops are not part of the key, so text that has them must never be kept, or a
  // later lookup could return the wrong styling.
  bool keep = width > 0 && spans.empty() && style.tabStop <= 0;
  keptTypesetter* kept = nullptr;
  typesetterKey key;
  if (keep) {
    // The key must cover whatever newTypesetter reads for unspanned text. If a new attribute is
    // added there, it has to be added here too.
    key = typesetterKey{f, rtl, lang, style.LetterSpacing, noKerning(style.Features), hashText(runes, textSeed)};
    if (auto it = typesetters.find(key); it != typesetters.end()) {
      if (it->second.text == runes) {
        it->second.used = frame;
        kept = &it->second;
      } else {
        // Same key, other text: the old entry is released now, because the assignment further down
        // would overwrite its pointers without releasing them.
        dropTypesetter(key);
      }
    }
  }
  void* ts = kept ? kept->typesetter : nullptr;
  // Tells whether u16 and index hold this text. They are shared scratch, so after a cache hit they
  // may still hold some other text.
  bool converted = false;
  if (!ts) {
    converted = true;
    u16.clear();
    index.clear();
    appendUTF16(u16, index, runes);
    ts = newTypesetter(f, u16, runes, style, spans, rtl, lang);
    if (!ts) return {};
    if (keep) {
      keptTypesetter k;
      k.typesetter = ts;
      // The key holds the bare font pointer. Retaining the font keeps that address from being
      // reused by another font while the entry lives; dropTypesetter gives the reference back.
      k.font = const_cast<void*>(ct::CFRetain(f));
      k.used = frame;
      k.text = runes;
      k.latin = latinText(runes);
      kept = &(typesetters[key] = std::move(k));
    }
  }
  // An unkept typesetter is released on every way out. A kept one belongs to the map, so the guard
  // is disarmed.
  base::ScopeExit rel([ts] { ct::CFRelease(ts); });
  if (kept) rel.release();

  // wrapKept handles only left-to-right text with default spacing, features and breaking. When it
  // returns nothing, the same typesetter goes on to the general path below.
  if (kept && kept->latin && !rtl && !noBreak && lang.empty() && style.LetterSpacing == 0 && style.Features.empty()) {
    if (auto lines = wrapKept(*kept, runes, style, width)) return std::move(*lines);
    converted = false;  // measuring a space shapes text of its own
  }

  if (!converted) {
    u16.clear();
    index.clear();
    appendUTF16(u16, index, runes);
  }
  // A null brk accepts CoreText's own breaks. The table is passed only when breaks are forbidden
  // inside words or keepWordsWhole asks for a search backwards.
  const std::vector<bool>* brk = nullptr;
  bool back = false;
  if (width > 0 && (noBreak || keepsAnyWords(style.Lang, spans))) {
    lineBreaks(seg.get(), breaks, runes);
    back = keepWordsWhole(breaks, runes, style.Lang, spans);
    if (noBreak || back) brk = &breaks;
  }
  return typesetLines(ts, long(u16.size()), brk, noBreak, back, index, style.Italic, width);
}

// Returns a typesetter that the caller must release. The attributes cover the whole string first;
// spans then override parts of it.
void* coreText::newTypesetter(void* f, const std::u16string& text, const std::vector<char32_t>& runes,
                              const Style& style, const std::vector<Span>& spans, bool rtl, const std::string& lang) {
  void* str = ct::CFStringCreateWithCharacters(nullptr, reinterpret_cast<const uint16_t*>(text.data()), long(text.size()));
  // Both paragraph styles are borrowed from caches, so neither is released here.
  void* para = style.tabStop > 0 ? tabStyle(rtl, style.tabStop) : styles[rtl ? 1 : 0];
  std::vector<const void*> keys{ct::kCTFontAttributeName, ct::kCTParagraphStyleAttributeName};
  std::vector<const void*> vals{f, para};
  // Values created for this call. The dictionary retains them, so they can be released as soon as
  // it exists.
  std::vector<void*> made;
  if (!lang.empty()) {
    keys.push_back(ct::kCTLanguageAttributeName);
    made.push_back(cfString(lang));
    vals.push_back(made.back());
  }
  bool extra = false;
  if (style.LetterSpacing != 0 && ct::kCTTrackingAttributeName) {
    double v = style.LetterSpacing;
    keys.push_back(ct::kCTTrackingAttributeName);
    made.push_back(ct::CFNumberCreate(nullptr, 6, &v));
    vals.push_back(made.back());
    extra = true;
  }
  if (noKerning(style.Features) && ct::kCTKernAttributeName) {
    // An explicit kern of zero switches off the font's kerning, whereas leaving the attribute out
    // keeps it.
    double v = 0;
    keys.push_back(ct::kCTKernAttributeName);
    made.push_back(ct::CFNumberCreate(nullptr, 6, &v));
    vals.push_back(made.back());
    extra = true;
  }
  void* dict = nullptr;
  // Dictionaries with tracking, kerning or tab stops are built for one call and released at the
  // end. The others depend only on font, direction and language and stay in attrs, which keeps
  // their reference.
  bool own = extra || style.tabStop > 0;
  if (own) {
    dict = ct::CFDictionaryCreate(nullptr, keys.data(), vals.data(), long(keys.size()),
                                  ct::kCFTypeDictionaryKeyCallBacks, ct::kCFTypeDictionaryValueCallBacks);
  } else {
    auto k = std::make_tuple(f, rtl, lang);
    if (auto it = attrs.find(k); it != attrs.end()) {
      dict = it->second;
    } else {
      dict = ct::CFDictionaryCreate(nullptr, keys.data(), vals.data(), long(keys.size()),
                                    ct::kCFTypeDictionaryKeyCallBacks, ct::kCFTypeDictionaryValueCallBacks);
      attrs[k] = dict;
    }
  }
  for (void* m : made) ct::CFRelease(m);
  void* as = ct::CFAttributedStringCreate(nullptr, str, dict);
  if (!spans.empty()) {
    void* styled = styleSpans(as, style, spans, runes);
    // styleSpans returns a separate copy, so the unstyled string is released before its pointer is
    // replaced.
    ct::CFRelease(as);
    as = styled;
  }
  void* ts = ct::CTTypesetterCreateWithAttributedString(as);
  ct::CFRelease(as);
  ct::CFRelease(str);
  if (own) ct::CFRelease(dict);
  return ts;
}

// Spans follow one another: each starts where the one before stopped and stores only its end,
// counted in characters. Returns a mutable copy that the caller owns.
void* coreText::styleSpans(void* as, const Style& style, const std::vector<Span>& spans,
                           const std::vector<char32_t>& runes) {
  void* m = ct::CFAttributedStringCreateMutableCopy(nullptr, 0, as);
  int n = int(runes.size());
  // UTF-16 offset of each character, plus the end. For a letter, an emoji above 0xFFFF and a
  // letter the table is 0, 1, 3, 4.
  at.assign(size_t(n) + 1, 0);
  for (int i = 0; i < n; i++) at[size_t(i) + 1] = at[size_t(i)] + (runes[size_t(i)] > 0xFFFF ? 2 : 1);
  // Counts the object characters inside the text, since resetDelegates needs the total before the
  // first newDelegate. With 4 characters, a text span ending at 3 and an object span ending at 6,
  // the total is 1.
  size_t objects = 0;
  int prev = 0;
  for (const Span& s : spans) {
    int end = std::min(s.End, n);
    if (s.ObjectWidth > 0 && end > prev) objects += size_t(end - prev);
    prev = std::max(prev, s.End);
  }
  resetDelegates(objects);
  int j = 0;
  size_t obj = 0;
  for (const Span& s : spans) {
    // An end beyond the text is cut to n, and one behind j becomes j. With j = 3 and End = 2 the
    // range is empty and the span is skipped.
    int end = std::max(j, std::min(s.End, n));
    if (at[size_t(end)] == at[size_t(j)]) {
      j = end;
      continue;
    }
    if (s.ObjectWidth > 0) {
      // Every character of an object span gets its own delegate, so a span of three characters
      // takes three times ObjectWidth. The span's font fields are not applied.
      for (; j < end; j++, obj++) {
        if (void* d = newDelegate(obj, s.ObjectWidth, s.ObjectHeight, s.ObjectDescent)) {
          ct::CFAttributedStringSetAttribute(m, ct::CFRange{at[size_t(j)], at[size_t(j) + 1] - at[size_t(j)]},
                                             ct::kCTRunDelegateAttributeName, d);
          ct::CFRelease(d);
        }
      }
      continue;
    }
    Style ss = style;
    if (!s.Family.empty()) ss.Family = s.Family;
    if (s.Size > 0) ss.Size = s.Size;
    if (s.Weight > 0) ss.Weight = s.Weight;
    if (s.Italic) ss.Italic = true;
    // SpacingSet lets a span return to zero: with a base spacing of 2 and a span spacing of 0, the
    // flag decides between 0 and the inherited 2.
    if (s.LetterSpacing != 0 || s.SpacingSet) ss.LetterSpacing = s.LetterSpacing;
    if (!s.Features.empty()) ss.Features = s.Features;
    if (!s.Lang.empty()) ss.Lang = s.Lang;
    ct::CFRange r{at[size_t(j)], at[size_t(end)] - at[size_t(j)]};
    if (void* f = ctFont(ss)) ct::CFAttributedStringSetAttribute(m, r, ct::kCTFontAttributeName, f);
    // A marker of our own, used as both key and value; line() looks for it in the run's
    // attributes. An italic base needs no marker because italicOn already covers the whole text.
    if (ss.Italic && !style.Italic) ct::CFAttributedStringSetAttribute(m, r, italic, italic);
    if (ss.LetterSpacing != style.LetterSpacing && ct::kCTTrackingAttributeName) {
      double v = ss.LetterSpacing;
      void* num = ct::CFNumberCreate(nullptr, 6, &v);
      ct::CFAttributedStringSetAttribute(m, r, ct::kCTTrackingAttributeName, num);
      ct::CFRelease(num);
    }
    // Only the span's own features are checked, as newTypesetter has already applied the base
    // style's kerning choice to the whole string.
    if (noKerning(s.Features) && ct::kCTKernAttributeName) {
      double v = 0;
      void* num = ct::CFNumberCreate(nullptr, 6, &v);
      ct::CFAttributedStringSetAttribute(m, r, ct::kCTKernAttributeName, num);
      ct::CFRelease(num);
    }
    if (ss.Lang != style.Lang && !ss.Lang.empty() && ct::kCTLanguageAttributeName) {
      void* l = cfString(ss.Lang);
      ct::CFAttributedStringSetAttribute(m, r, ct::kCTLanguageAttributeName, l);
      ct::CFRelease(l);
    }
    j = end;
  }
  return m;
}

// The result is borrowed from the cache. A miss with 64 styles stored releases them all, so a
// caller must have the style retained, as newTypesetter's dictionary does, before asking for
// another.
void* coreText::tabStyle(bool rtl, float interval) {
  auto k = std::make_pair(rtl, interval);
  if (auto it = tabStyles.find(k); it != tabStyles.end()) return it->second;
  if (tabStyles.size() > 63) {
    for (auto& [kk, v] : tabStyles) ct::CFRelease(v);
    tabStyles.clear();
  }
  uint8_t dir = rtl ? 1 : 0;
  void* stops = ct::CFArrayCreate(nullptr, nullptr, 0, ct::kCFTypeArrayCallBacks);
  double iv = interval;
  // The settings hold pointers to dir, stops and iv, so these locals must live until the paragraph
  // style has been created.
  ct::paragraphSetting s[3] = {{13, 1, &dir}, {4, sizeof(void*), &stops}, {5, 8, &iv}};
  void* ps = ct::CTParagraphStyleCreate(s, 3);
  ct::CFRelease(stops);
  tabStyles[k] = ps;
  return ps;
}

// Here n and the line positions count UTF-16 units, while brk is indexed by character; idx
// translates and needs n + 1 entries. A width of zero or less puts everything on one line.
std::vector<shapedLine> coreText::typesetLines(void* ts, long n, const std::vector<bool>* brk, bool forward, bool back,
                                               const std::vector<int>& idx, bool italicOn, float width) {
  std::vector<shapedLine> out;
  runMemo memo;
  // A break must fall on the first unit of a character: equal neighbours in idx mean the middle of
  // a surrogate pair. Callers pass e > p, so e - 1 is never negative.
  auto allowed = [&](long e) {
    return idx[size_t(e)] != idx[size_t(e) - 1] && (*brk)[size_t(idx[size_t(e)])];
  };
  for (long p = 0; p < n;) {
    long end = n;
    if (width > 0) {
      // The slack of 1/1024 keeps text that exactly fills the width from wrapping through
      // rounding. Taking at least one unit guarantees that the loop moves on.
      long count = std::max(1L, ct::CTTypesetterSuggestLineBreak(ts, p, double(width) + 1.0 / 1024));
      end = std::min(p + count, n);
      // Say CoreText stops at 7 and breaks are allowed at 4 and 9. A backward search picks 4; a
      // forward one picks 9 and lets the line exceed the width. With only a backward search and
      // nothing found, CoreText's break stands.
      if (brk && end < n && !allowed(end)) {
        long found = -1;
        if (back)
          for (long e = end - 1; e > p && found < 0; e--)
            if (allowed(e)) found = e;
        if (found < 0 && forward) {
          found = n;
          for (long e = end; e < n; e++)
            if (allowed(e)) {
              found = e;
              break;
            }
        }
        if (found > 0) end = found;
      }
    }
    void* ln = ct::CTTypesetterCreateLine(ts, ct::CFRange{p, end - p});
    if (!ln) break;
    out.push_back(line(ln, idx, n, italicOn, &memo));
    ct::CFRelease(ln);
    // A text that needs more lines is sized once for as many more as the
    // first line's length suggests (a few dozen at most), not doubled
    // line by line.
    if (p == 0 && end < n) out.reserve(std::min<size_t>(size_t(n / end) + 2, 64));
    p = end;
  }
  return out;
}

namespace {

// Fills a run's m glyphs from its arrays and moves the pen past them. Kept
// out of line: inlined into the line's loop, the pen went through memory
// each glyph.
template <bool rtl>
[[gnu::noinline]] void runGlyphs(Glyph* gs, size_t m, const Font* font, const uint16_t* ids, const ct::CGPoint* pos,
                                 const ct::CGSize* adv, const long* sidx, const int* ix, long n, Glyph* before,
                                 float& penOut) {
  float pen = penOut;
  // Without a glyph before, or after a right-to-left one, there is no pen position to compare
  // with, so the first glyph sets it.
  bool restart = !before || before->RTL;
  for (size_t k = 0; k < m; k++) {
    Glyph& g = gs[k];
    g.Font = font;
    g.ID = ids[k];
    g.X = float(pos[k].x);
    // CoreText's y axis points up; the sign is flipped for glyphs.
    g.Y = float(-pos[k].y);
    g.Advance = float(adv[k].width);
    // The clamp keeps a string index outside the text within the table, whose last valid position
    // is n.
    g.Cluster = ix[std::clamp(sidx[k], 0L, n)];
    g.RTL = rtl;
    if constexpr (rtl) continue;
    if (restart) {
      pen = g.X + g.Advance;
      restart = false;
    } else {
      // If the glyph before ends at 10 and this one starts at 12, the earlier advance grows by 2.
      // The tolerance ignores float rounding, and a glyph that starts before the pen leaves the
      // earlier advance alone.
      if (g.X > pen + 0.001f) {
        before->Advance += g.X - pen;
        pen = g.X;
      }
      pen += g.Advance;
    }
    before = &g;
  }
  // Reads the last glyph, so m must be at least 1; line() skips empty runs.
  if constexpr (rtl) pen = gs[m - 1].X + gs[m - 1].Advance;
  penOut = pen;
}

}  // namespace

// Converts one CoreText line to characters and glyphs without taking ownership of ln. The memo may
// be null and then each run looks up its font anew.
shapedLine coreText::line(void* ln, const std::vector<int>& idx, long n, bool italicOn, runMemo* memo) {
  auto charAt = [&](long u) { return idx[size_t(std::clamp(u, 0L, n))]; };
  shapedLine out;
  ct::CFRange lr = ct::CTLineGetStringRange(ln);
  out.start = charAt(lr.location);
  out.end = charAt(lr.location + lr.length);
  const void* runs = ct::CTLineGetGlyphRuns(ln);
  long nr = runs ? ct::CFArrayGetCount(runs) : 0;
  // The scratch vectors are handed to CoreText as CGPoint and CGSize arrays, so the element sizes
  // have to match.
  static_assert(sizeof(ct::CGPoint) == sizeof(runPoints[0]) && sizeof(ct::CGSize) == sizeof(runAdvances[0]));
  out.runs.reserve(size_t(nr));
  Glyph* prev = nullptr;
  float pen = 0;
  for (long i = 0; i < nr; i++) {
    const void* run = ct::CFArrayGetValueAtIndex(runs, i);
    ct::CFRange rr = ct::CTRunGetStringRange(run);
    const void* ra = ct::CTRunGetAttributes(run);
    shapedRun sr;
    sr.start = charAt(rr.location);
    sr.end = charAt(rr.location + rr.length);
    // Runs with the same attribute dictionary share a font, so the memo compares dictionary
    // addresses and saves the runFont call.
    runMemo::entry* known = nullptr;
    if (memo && ra)
      for (runMemo::entry& e : memo->last)
        if (e.attrs == ra) known = &e;
    if (known) {
      sr.font = known->font;
    } else {
      void* f = ra ? const_cast<void*>(ct::CFDictionaryGetValue(ra, ct::kCTFontAttributeName)) : nullptr;
      bool it = italicOn || (ra && ct::CFDictionaryGetValue(ra, italic));
      sr.font = f ? runFont(f, it) : nullptr;
      // The memo is a small ring: once it is full, a new entry overwrites the oldest.
      if (memo && ra) memo->last[memo->next++ % memo->last.size()] = runMemo::entry{ra, sr.font};
    }
    long g = ct::CTRunGetGlyphCount(run);
    if (g > 0) {
      // The run's own arrays where it hands them out, else copies (into
      // scratch that only grows, so it is not cleared again for each run).
      size_t m = size_t(g);
      const uint16_t* ids = ct::CTRunGetGlyphsPtr(run);
      const ct::CGPoint* pos = ct::CTRunGetPositionsPtr(run);
      const ct::CGSize* adv = ct::CTRunGetAdvancesPtr(run);
      const long* sidx = ct::CTRunGetStringIndicesPtr(run);
      // CoreText may return null from the pointer getters, so each of the four arrays has its own
      // copying fallback. A range of {0, 0} asks for the whole run.
      if (!ids) {
        if (runIDs.size() < m) runIDs.resize(m);
        ct::CTRunGetGlyphs(run, ct::CFRange{0, 0}, runIDs.data());
        ids = runIDs.data();
      }
      if (!pos) {
        if (runPoints.size() < m) runPoints.resize(m);
        auto* copy = reinterpret_cast<ct::CGPoint*>(runPoints.data());
        ct::CTRunGetPositions(run, ct::CFRange{0, 0}, copy);
        pos = copy;
      }
      if (!adv) {
        if (runAdvances.size() < m) runAdvances.resize(m);
        auto* copy = reinterpret_cast<ct::CGSize*>(runAdvances.data());
        ct::CTRunGetAdvances(run, ct::CFRange{0, 0}, copy);
        adv = copy;
      }
      if (!sidx) {
        if (runIndices.size() < m) runIndices.resize(m);
        ct::CTRunGetStringIndices(run, ct::CFRange{0, 0}, runIndices.data());
        sidx = runIndices.data();
      }
      bool rtl = ct::CTRunGetStatus(run) & 1;
      // Each glyph is made in place in one pass. A gap before a glyph goes
      // into the advance before it; right to left, and after a
      // right-to-left run, the pen restarts at each glyph. The glyphs stay
      // where they are: each run's array is sized whole and later moved,
      // not copied, into the line, so the glyph before may lie in the run
      // before.
      sr.glyphs.resize(m);
      Glyph* gs = sr.glyphs.data();
      if (rtl) {
        runGlyphs<true>(gs, m, sr.font.get(), ids, pos, adv, sidx, idx.data(), n, nullptr, pen);
      } else {
        runGlyphs<false>(gs, m, sr.font.get(), ids, pos, adv, sidx, idx.data(), n, prev, pen);
      }
      // Kept across runs, so that a gap at the start of the next run can widen this glyph's
      // advance.
      prev = &gs[m - 1];
    }
    out.runs.push_back(std::move(sr));
  }
  return out;
}

// Lays the text out as one unbroken line and accepts it only if every character maps to one glyph,
// in order and on the baseline, in a single left-to-right run. A ligature or a second font fails
// this. Needs non-empty text with one UTF-16 unit per character.
std::optional<shapedWhole> coreText::shapeWhole(void* ts, const std::vector<char32_t>& runes, bool italicOn) {
  long n = long(runes.size());
  void* ln = ct::CTTypesetterCreateLine(ts, ct::CFRange{0, n});
  if (!ln) return std::nullopt;
  std::optional<shapedWhole> out;
  const void* runs = ct::CTLineGetGlyphRuns(ln);
  if (runs && ct::CFArrayGetCount(runs) == 1) {
    const void* run = ct::CFArrayGetValueAtIndex(runs, 0);
    if (ct::CTRunGetGlyphCount(run) == n && !(ct::CTRunGetStatus(run) & 1)) {
      const void* ra = ct::CTRunGetAttributes(run);
      void* f = ra ? const_cast<void*>(ct::CFDictionaryGetValue(ra, ct::kCTFontAttributeName)) : nullptr;
      std::vector<uint16_t> ids(static_cast<size_t>(n));
      std::vector<ct::CGPoint> pos(static_cast<size_t>(n));
      std::vector<ct::CGSize> adv(static_cast<size_t>(n));
      std::vector<long> sidx(static_cast<size_t>(n));
      ct::CTRunGetGlyphs(run, ct::CFRange{0, 0}, ids.data());
      ct::CTRunGetPositions(run, ct::CFRange{0, 0}, pos.data());
      ct::CTRunGetAdvances(run, ct::CFRange{0, 0}, adv.data());
      ct::CTRunGetStringIndices(run, ct::CFRange{0, 0}, sidx.data());
      bool ok = f != nullptr;
      for (long i = 0; i < n && ok; i++) ok = sidx[size_t(i)] == i && pos[size_t(i)].y == 0;
      if (ok) {
        shapedWhole w;
        w.font = runFont(f, italicOn || ct::CFDictionaryGetValue(ra, italic));
        w.ids.assign(ids.begin(), ids.end());
        for (long i = 0; i < n; i++) {
          w.advances.push_back(float(adv[size_t(i)].width));
          w.pens.push_back(pos[size_t(i)].x);
        }
        // One extra pen marks the end. Advances of 5 and 6 give pens 0, 5, 11, so the width of
        // characters b up to e is pens[e] - pens[b].
        w.pens.push_back(w.pens.back() + w.advances.back());
        out = std::move(w);
      }
    }
  }
  ct::CFRelease(ln);
  return out;
}

// Wraps by subtracting stored pen positions instead of typesetting each line. Nothing returned
// means the caller must use typesetLines.
std::optional<std::vector<shapedLine>> coreText::wrapKept(keptTypesetter& k, const std::vector<char32_t>& runes,
                                                          const Style& style, float width) {
  wrapFont& wf = wrapFonts[k.font];
  if (wf.disagreed) return std::nullopt;
  // The flag is set even when shapeWhole fails, so unsuitable text is tried once and not on every
  // wrap.
  if (!k.shaped) {
    k.whole = shapeWhole(k.typesetter, runes, style.Italic);
    k.shaped = true;
  }
  if (!k.whole) return std::nullopt;
  if (!wf.spaceKnown) {
    wf.spaceKnown = true;
    Style sp;
    sp.Family = style.Family;
    sp.Weight = style.Weight;
    sp.Italic = style.Italic;
    sp.Size = style.Size;
    // Width 0 keeps this call out of the typesetter cache and out of wrapKept, so the references k
    // and wf stay valid.
    auto l = shapeText({U' '}, sp, {}, 0, false, false);
    // A result other than one single glyph stores -1, which rules this font out of the fast path
    // from then on.
    wf.space = (l.size() == 1 && l[0].runs.size() == 1 && l[0].runs[0].glyphs.size() == 1)
                   ? l[0].runs[0].glyphs[0].Advance
                   : -1;
  }
  if (wf.space < 0) return std::nullopt;
  const shapedWhole& w = *k.whole;
  int n = int(runes.size());
  std::vector<shapedLine> out;
  std::vector<int> id = identity(size_t(n));
  for (int b = 0; b < n;) {
    double pen = w.pens[size_t(b)];
    double limit = double(width) + 1.0 / 1024;
    int pos = b, end = n;
    bool plain = true;
    // Words are measured without the spaces after them, which may hang past the edge. With "to
    // be", 10 per character and width 45, "to" ends at 20 and fits, "be" ends at 50 and doesn't,
    // so the line is "to " and the next starts at 3.
    while (pos < n) {
      int we = pos;
      while (we < n && runes[size_t(we)] != U' ') we++;
      if (w.pens[size_t(we)] - pen > limit) {
        end = pos;
        plain = plainWord(std::vector<char32_t>(runes.begin() + pos, runes.begin() + we));
        break;
      }
      pos = we;
      while (pos < n && runes[size_t(pos)] == U' ') pos++;
    }
    if (pos >= n) end = n;
    // When even the first word is too wide, or the overflowing word isn't plain, a break may fall
    // inside a word, so CoreText chooses this one line.
    if (end == b || (end < n && !plain)) {
      long count = std::max(1L, ct::CTTypesetterSuggestLineBreak(k.typesetter, b, limit));
      void* ln = ct::CTTypesetterCreateLine(k.typesetter, ct::CFRange{b, count});
      if (!ln) return std::nullopt;
      out.push_back(line(ln, id, n, style.Italic));
      ct::CFRelease(ln);
      b += int(count);
      continue;
    }
    shapedRun run;
    run.font = w.font;
    run.start = b;
    run.end = end;
    run.glyphs.resize(size_t(end - b));
    for (int j = b; j < end; j++) {
      Glyph& g = run.glyphs[size_t(j - b)];
      g.Font = w.font.get();
      g.ID = w.ids[size_t(j)];
      g.X = float(w.pens[size_t(j)] - pen);
      g.Advance = w.advances[size_t(j)];
      g.Cluster = j;
    }
    // A wrapped line ends in a space whose stored advance may include kerning with the next word.
    // That word is now on another line, so the space gets the advance measured alone.
    if (end < n) run.glyphs.back().Advance = wf.space;
    shapedLine l;
    l.start = b;
    l.end = end;
    l.runs.push_back(std::move(run));
    out.push_back(std::move(l));
    b = end;
  }
  wf.lines++;
  // Until 16 results have matched for this font, each wrap is compared with CoreText's, and after
  // that every 256th. One mismatch returns CoreText's lines and disables the fast path for the
  // font.
  if (wf.checked < 16 || wf.lines % 256 == 0) {
    auto ref = typesetLines(k.typesetter, n, nullptr, false, false, id, style.Italic, width);
    if (sameLines(out, ref)) {
      wf.checked++;
    } else {
      wf.disagreed = true;
      return ref;
    }
  }
  return out;
}

// Releases both references held by the entry; an unknown key does nothing. The key may refer into
// the map itself, as in releaseShaping, so it must not be read after the erase.
void coreText::dropTypesetter(const typesetterKey& key) {
  auto it = typesetters.find(key);
  if (it == typesetters.end()) return;
  ct::CFRelease(it->second.typesetter);
  ct::CFRelease(it->second.font);
  typesetters.erase(it);
}

// An entry last used in frame 10 survives until the counter reaches 19. Keys are collected first
// because erasing during the loop would invalidate its iterator.
void coreText::endFrame() {
  frame++;
  std::vector<typesetterKey> old;
  for (auto& [k, v] : typesetters)
    if (frame - v.used > 8) old.push_back(k);
  for (auto& k : old) dropTypesetter(k);
}

// Drops only the kept typesetters and their fonts; the cached attribute dictionaries and tab
// styles are not touched here.
void coreText::releaseShaping() {
  while (!typesetters.empty()) dropTypesetter(typesetters.begin()->first);
}

}  // namespace ruvo::text
