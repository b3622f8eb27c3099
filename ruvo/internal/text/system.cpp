/*
 * Puts caches in front of a platform text engine and holds the hashing, parsing and UTF-16 helpers
 * that engines share. The engine is made on first use by a replaceable factory, and a stub with
 * half-em glyphs stands in when that fails. System's entry points take mu and then work on the
 * engine, caches and counters, while eng, font, findKept and endFrameLocked rely on it being held
 * already. Changes that outdate shaped text raise gen and drop the caches they touch. The end of a
 * frame drops old entries and lets the engine release fonts.
 */
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/unicode.h"
#include "ruvo/internal/text/coretext_darwin.h"
#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// Decodes 8-bit sRGB to linear light. The curve is a straight line near black and a power above
// it: 10/255 is about 0.039 and is divided by 12.92, while 11/255 is about 0.043 and takes the
// power.
struct linearTable {
  std::array<float, 256> v;
  linearTable() {
    for (int i = 0; i < 256; i++) {
      double x = double(i) / 255.0;
      v[i] = float(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
  }
};
const linearTable kLinearTable;

// Stores the position plus one, so 0 is left to mean "not a number character": '0' gives 1, '.'
// gives 11 and '$' gives 16.
struct numberTable {
  uint8_t v[128] = {};
  numberTable() {
    const char* s = "0123456789.,+-%$";
    for (int i = 0; s[i]; i++) v[uint8_t(s[i])] = uint8_t(i + 1);
  }
};
const numberTable kNumberTable;

inline size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
inline size_t hf(float f) {
  if (f == 0) f = 0;  // -0 and +0 are equal keys
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A static inside a function is built on first call, so the factory can be set even while other
// files' globals are still being initialised.
engineFactory& factory() {
  static engineFactory f = newCoreText;
  return f;
}

}  // namespace

const std::array<float, 256>& LinearTable() { return kLinearTable.v; }
uint8_t NumberIndex(char32_t r) { return r < 128 ? kNumberTable.v[r] : 0; }

float Style::FontSize() const { return sizeOr14(Size); }

// Equal styles must hash alike, so a field may be mixed in only if the equality of the key
// compares it too.
size_t styleKeyHash::operator()(const Style& s) const {
  size_t h = std::hash<std::string_view>()(s.Family);
  h = mix(h, hf(s.Size));
  h = mix(h, size_t(s.Weight));
  h = mix(h, s.Italic);
  h = mix(h, hf(s.LineHeight));
  h = mix(h, hf(s.LetterSpacing));
  h = mix(h, std::hash<std::string_view>()(s.Features));
  h = mix(h, std::hash<std::string_view>()(s.Lang));
  h = mix(h, hf(s.TabSize));
  h = mix(h, hf(s.tabStop));
  return h;
}

size_t ParamsHash::operator()(const Params& p) const {
  size_t h = std::hash<std::string_view>()(p.Text);
  h = mix(h, styleKeyHash()(p.Style));
  h = mix(h, hf(p.Width));
  h = mix(h, size_t(p.MaxLines));
  h = mix(h, std::hash<std::string_view>()(p.Ellipsis));
  // Each flag has its own bit and Align starts above them at bit 8, so no two settings overlap:
  // TruncateMiddle with RTL gives 1 | 4 = 5.
  h = mix(h, size_t(p.TruncateMiddle) | size_t(p.NoWrap) << 1 | size_t(p.RTL) << 2 |
                 size_t(p.KeepSpaces) << 3 | size_t(p.NoBreakWords) << 4 | size_t(p.Justify) << 5 |
                 size_t(p.Balance) << 6 | size_t(p.Pretty) << 7 | size_t(p.Align) << 8);
  h = mix(h, hf(p.Indent));
  h = mix(h, std::hash<std::string_view>()(p.Spans));
  return h;
}

size_t glyphKeyHash::operator()(const glyphKey& k) const {
  size_t h = std::hash<const void*>()(k.font);
  h = mix(h, k.id);
  h = mix(h, k.scale);
  h = mix(h, size_t(k.subX) | size_t(k.shade) << 8 | size_t(k.subpixel) << 16);
  h = mix(h, size_t(k.stroke) | size_t(k.shadow) << 16);
  return h;
}
size_t placeKeyHash::operator()(const placeKey& k) const {
  return mix(mix(std::hash<const void*>()(k.font), k.scale), k.subpixel);
}
size_t runKeyHash::operator()(const runKey& k) const {
  return mix(std::hash<const void*>()(k.font), std::hash<std::string_view>()(k.key));
}
size_t markKeyHash::operator()(const markKey& k) const {
  size_t h = styleKeyHash()(k.style);
  h = mix(h, std::hash<std::string_view>()(k.text));
  return mix(h, size_t(k.rtl) | size_t(k.space) << 1);
}

// ---- helpers shared by engines ----

void shapeScratch::resetScratch() {
  // Clearing a vector keeps its memory, so after a large text all three are swapped with empty
  // ones to give it back. The glyph capacity alone decides for the three.
  if (glyphs.capacity() > 4096) {
    std::vector<Glyph>().swap(glyphs);
    std::vector<shapedRun>().swap(runs);
    std::vector<shapedLine>().swap(lines);
    return;
  }
  glyphs.clear();
  runs.clear();
  lines.clear();
}

void deadFonts::add(void* native) {
  std::lock_guard<std::mutex> g(mu_);
  list_.push_back(native);
}
// The list is taken under the lock but released outside it, so the callback may itself add a font
// without deadlocking on mu_. Handles added meanwhile wait for the next call.
void deadFonts::releaseDead(const std::function<void(void*)>& release) {
  std::vector<void*> l;
  {
    std::lock_guard<std::mutex> g(mu_);
    l.swap(list_);
  }
  for (void* h : l) release(h);
}
size_t deadFonts::pending() {
  std::lock_guard<std::mutex> g(mu_);
  return list_.size();
}

// Maps the spellings of a generic family to one name, ignoring ASCII case. An empty family counts
// as system-ui, and an empty result means the name is not generic.
std::string generic(std::string_view family) {
  std::string f = base::ToLowerASCII(family);
  if (f == "serif" || f == "ui-serif") return "serif";
  if (f == "monospace" || f == "ui-monospace") return "monospace";
  if (f == "sans-serif") return "sans-serif";
  if (f.empty() || f == "system-ui" || f == "-apple-system" || f == "ui-sans-serif" ||
      f == "blinkmacsystemfont")
    return "system-ui";
  return "";
}

// Reads a list such as "liga=0, ss01" into tag and value pairs, here liga with 0 and ss01 with 1.
// A malformed item is dropped by itself and the rest of the list still counts.
std::vector<std::pair<uint32_t, uint32_t>> features(std::string_view list) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (list.empty()) return out;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t c = list.find(',', pos);
    std::string_view item = list.substr(pos, c == std::string_view::npos ? list.npos : c - pos);
    pos = c == std::string_view::npos ? list.size() + 1 : c + 1;
    item = base::TrimSpace(item);
    size_t eq = item.find('=');
    std::string_view tag = base::TrimSpace(item.substr(0, eq));
    uint32_t value = 1;
    if (eq != std::string_view::npos) {
      std::string_view v = base::TrimSpace(item.substr(eq + 1));
      if (v.empty()) continue;
      uint64_t n = 0;
      bool ok = true;
      for (char ch : v) {
        if (ch < '0' || ch > '9') {
          ok = false;
          break;
        }
        n = n * 10 + uint64_t(ch - '0');
        // Checking after every digit keeps n small enough that the next multiplication by ten
        // can't overflow 64 bits, however long the number is.
        if (n > 0xFFFFFFFFull) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      value = uint32_t(n);
    }
    if (tag.size() != 4) continue;
    bool printable = true;
    for (char ch : tag)
      if (ch < ' ' || ch > '~') printable = false;
    if (!printable) continue;
    // Packs the tag with its first letter in the top byte, as OpenType does: "liga" becomes
    // 0x6C696761.
    uint32_t t = uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 |
                 uint32_t(uint8_t(tag[2])) << 8 | uint32_t(uint8_t(tag[3]));
    out.push_back({t, value});
  }
  return out;
}

std::vector<std::string> familyList(std::string_view family) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The <= lets the item after a trailing comma be looked at, and setting pos past the size after
  // the last item ends the loop. Empty items are then dropped.
  while (pos <= family.size()) {
    size_t c = family.find(',', pos);
    std::string_view item = family.substr(pos, c == std::string_view::npos ? family.npos : c - pos);
    pos = c == std::string_view::npos ? family.size() + 1 : c + 1;
    item = base::TrimSpace(item);
    while (!item.empty() && (item.front() == '"' || item.front() == '\'')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == '"' || item.back() == '\'')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

// A span covers the runes before its End. With ends 10 and 20, rune 9 gives 0, rune 10 gives 1 and
// rune 20 gives 2, the list's size, meaning no span covers it.
int spanIndex(const std::vector<Span>& spans, int i) {
  for (size_t k = 0; k < spans.size(); k++)
    if (spans[k].End > i) return int(k);
  return int(spans.size());
}

// Returns a span only if it holds an object or shifts the baseline; plain styled text gives null
// like text outside all spans. The pointer goes into the caller's vector and lasts only as long as
// that is unchanged.
const Span* spanAt(const std::vector<Span>& spans, int i) {
  int k = spanIndex(spans, i);
  if (k >= int(spans.size())) return nullptr;
  const Span& s = spans[size_t(k)];
  if (s.ObjectWidth > 0 || s.BaselineShift != 0) return &s;
  return nullptr;
}

// Appends the UTF-16 units and, for each unit, the rune it came from, closed by one entry holding
// the rune count. The runes U+0061 and U+1F600 give units 0061 D83D DE00 and index 0 1 1 2. Rune
// numbers start at 0 even when index already has entries.
void appendUTF16(std::u16string& units, std::vector<int>& index, const std::vector<char32_t>& runes) {
  // Sized for one unit a rune plus some spare for the runes that take two,
  // and trimmed after, so the loop writes through pointers without a
  // capacity check per unit; the spare is grown only when two-unit runes
  // use it up (sizing for two units a rune zeroed twice what most texts use).
  const size_t n = runes.size(), u0 = units.size(), i0 = index.size();
  size_t spare = 16 + n / 16;
  units.resize(u0 + n + spare);
  index.resize(i0 + n + 1 + spare);
  char16_t* u = units.data() + u0;
  int* x = index.data() + i0;
  for (size_t i = 0; i < n; i++) {
    char32_t r = runes[i];
    // Nearly every rune lies below the surrogates: one unit, one test.
    if (r < 0xD800) {
      *u++ = char16_t(r);
      *x++ = int(i);
      continue;
    }
    // Lone surrogates and values past Unicode's end become U+FFFD, so they still take one unit and
    // the index stays in step.
    if (r > 0x10FFFF || r <= 0xDFFF) r = 0xFFFD;
    if (r > 0xFFFF) {
      if (spare == 0) {
        // Growing may move both buffers, so the write positions are saved as offsets first and
        // turned back into pointers afterwards.
        const size_t ud = size_t(u - units.data()), xd = size_t(x - index.data());
        spare = 16 + (n - i) / 4;
        units.resize(units.size() + spare);
        index.resize(index.size() + spare);
        u = units.data() + ud;
        x = index.data() + xd;
      }
      spare--;
      // For U+1F600 this leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      r -= 0x10000;
      *u++ = char16_t(0xD800 + (r >> 10));
      *u++ = char16_t(0xDC00 + (r & 0x3FF));
      *x++ = int(i);
      *x++ = int(i);
    } else {
      *u++ = char16_t(r);
      *x++ = int(i);
    }
  }
  *x++ = int(n);
  units.resize(size_t(u - units.data()));
  index.resize(size_t(x - index.data()));
}

std::string primaryTag(std::string_view code) {
  std::string s = base::ToLowerASCII(code);
  size_t d = s.find('-');
  if (d != std::string::npos) s.resize(d);
  d = s.find('_');
  if (d != std::string::npos) s.resize(d);
  return s;
}

bool writesHan(std::string_view lang) {
  static const char* const k[] = {"ja",  "zh",  "ko",  "cdo", "cjy", "cmn", "cpx", "czh", "czo",
                                  "gan", "hak", "hsn", "lzh", "mnp", "nan", "wuu", "yue"};
  std::string p = primaryTag(lang);
  for (const char* c : k)
    if (p == c) return true;
  return false;
}

// Tells whether the language could matter to these runes. The listed languages always say yes;
// others do so only if a rune lies above a limit, which is lower for languages that write Han.
// U+00E9 says yes under "ja" but no under "en".
bool languageShapes(const std::vector<char32_t>& runes, std::string_view lang) {
  if (lang.empty()) return false;
  static const char* const k[] = {"az", "ba", "ca", "crh", "kk", "nl", "pl", "tr", "tt"};
  std::string p = primaryTag(lang);
  for (const char* c : k)
    if (p == c) return true;
  char32_t limit = writesHan(lang) ? 127 : 255;
  for (char32_t r : runes)
    if (r > limit) return true;
  return false;
}

// Cuts the spans to runes a up to b and counts their ends from a. Ends 10, 20 and 30 cut to 5
// through 25 become 5, 15 and 20.
std::vector<Span> cutSpans(const std::vector<Span>& spans, int a, int b) {
  std::vector<Span> out;
  int p = 0;
  for (const Span& s : spans) {
    // A span that ends before the previous one is treated as empty, so the positions never run
    // backwards.
    int end = std::max(s.End, p);
    int start = p;
    p = end;
    if (start >= b) break;
    if (end <= a) continue;
    Span c = s;
    c.End = std::min(b, end) - a;
    out.push_back(std::move(c));
  }
  return out;
}

bool isSpaceRune(char32_t r) { return base::IsSpace(r); }

bool isScript(char32_t r, int sc) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(UChar32(r), &err) == sc && U_SUCCESS(err);
}

bool isRTLScript(char32_t r) {
  if (r < 0x590) return false;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(UChar32(r), &err);
  return sc == USCRIPT_HEBREW || sc == USCRIPT_ARABIC || sc == USCRIPT_SYRIAC ||
         sc == USCRIPT_THAANA || sc == USCRIPT_NKO || sc == USCRIPT_SAMARITAN ||
         sc == USCRIPT_MANDAIC || sc == USCRIPT_ADLAM;
}

// The first rune that is a letter or of a right-to-left script decides, so leading digits and
// punctuation are passed over. Text with neither takes the fallback.
bool isRTL(const char32_t* r, size_t n, bool fallback) {
  for (size_t i = 0; i < n; i++) {
    if (isRTLScript(r[i])) return true;
    if (base::IsLetter(r[i])) return false;
  }
  return fallback;
}

bool isHanKana(char32_t r) {
  if (r < 0x2E80) return false;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(UChar32(r), &err);
  return sc == USCRIPT_HAN || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA ||
         sc == USCRIPT_BOPOMOFO;
}

// ---- the stub engine ----

namespace {

class stubEngine final : public engine {
 public:
  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override { return roundHalfAway(y); }
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  FontPtr font(const Style& s) override {
    float size = sizeOr14(s.Size);
    auto it = fonts_.find(size);
    if (it != fonts_.end()) return it->second;
    auto f = std::make_shared<Font>();
    f->Size = size;
    f->Ascent = 0.8f * size;
    f->Descent = 0.2f * size;
    fonts_[size] = f;
    return f;
  }
  bitmap glyph(const FontPtr&, uint32_t, Shade, bool, float, float) override { return {}; }
  bool join() override { return false; }
  std::pair<int, bool> positions(const FontPtr&, bool, float) override { return {1, true}; }
  base::Error registerFont(std::string_view, std::string_view) override {
    return base::Error::New("ruvo: this system has no text engine to add fonts to");
  }
  void resetScratch() override { scratch_.resetScratch(); }
  // Puts everything on one line in rune order, whatever the width or direction. At size 14 each
  // glyph advances 7, so the third sits at X 14. Glyphs point at the font without owning it; the
  // run's reference keeps it alive.
  std::vector<shapedLine> shape(const std::vector<char32_t>& runes, const Style& style,
                                const std::vector<Span>&, float, bool rtl, bool) override {
    FontPtr f = font(style);
    float s = f->Size;
    int n = int(runes.size());
    shapedLine line;
    line.start = 0;
    line.end = n;
    shapedRun run;
    run.font = f;
    run.start = 0;
    run.end = n;
    run.glyphs.resize(size_t(n));
    for (int i = 0; i < n; i++) {
      Glyph& g = run.glyphs[size_t(i)];
      g.Font = f.get();
      g.X = 0.5f * s * float(i);
      g.Advance = 0.5f * s;
      g.Cluster = i;
      g.RTL = rtl;
    }
    line.runs.push_back(std::move(run));
    std::vector<shapedLine> out;
    out.push_back(std::move(line));
    return out;
  }
  std::function<std::vector<FontFamily>()> systemFamilies() override { return {}; }
  std::pair<TextParams, bool> textParams() override { return {TextParams{}, false}; }

 private:
  std::unordered_map<float, FontPtr> fonts_;
  shapeScratch scratch_;
};

}  // namespace

std::unique_ptr<engine> newStubEngine() { return std::make_unique<stubEngine>(); }

// Changes only engines made after this call; a System that already has one keeps it.
void setEngineFactory(engineFactory f) { factory() = std::move(f); }

// ---- the system ----

System::System() {
  MaskAtlas = scene::NewAtlas(1, 256);
  ColorAtlas = scene::NewAtlas(4, 1);
}
System::~System() {
  // Entries are owned by the map; the list only links them.
  oldest = newest = nullptr;
}

// The system is never deleted, so code that runs while the process shuts down can still use it.
System& SharedSystem() {
  static System* s = new System();
  return *s;
}

std::unique_ptr<System> newSystemWith(std::unique_ptr<engine> e) {
  std::unique_ptr<System> s(new System());
  s->eng_ = std::move(e);
  if (auto* u = dynamic_cast<uiFamilySetter*>(s->eng_.get())) u->setUIFamily(s->uiFamily);
  return s;
}

// Needs mu held. It always returns an engine: with no factory, or one that fails, the reason is
// printed and the stub takes over for good, so later calls don't try again.
engine& System::eng() {
  if (!eng_) {
    std::unique_ptr<engine> e;
    base::Error err = base::Error::New("no platform text engine");
    if (factory()) {
      auto r = factory()();
      e = std::move(r.first);
      err = r.second;
    }
    if (!e) {
      std::fprintf(stderr, "ruvo: %s: text will not show\n", err.Message().c_str());
      e = newStubEngine();
    }
    eng_ = std::move(e);
    // Settings made before the engine existed were only stored, so they are handed over here.
    if (auto* u = dynamic_cast<uiFamilySetter*>(eng_.get())) u->setUIFamily(uiFamily);
    if (auto* r = dynamic_cast<fontRenderer*>(eng_.get()); r && rendering)
      r->setFontRendering((*rendering)[0], (*rendering)[1], (*rendering)[2]);
  }
  return *eng_;
}

// Layouts are not dropped here, so callers flush those separately.
void System::flushFonts() {
  fonts.clear();
  marks.clear();
  glyphs.clear();
  places.clear();
  runs.clear();
}

void System::SetFontRendering(std::string a, std::string b, std::string c) {
  std::lock_guard<std::mutex> g(mu);
  std::array<std::string, 3> t{std::move(a), std::move(b), std::move(c)};
  if (rendering && *rendering == t) return;
  rendering = t;
  // Without an engine nothing has been shaped yet, so storing the setting is enough and eng()
  // passes it on later.
  if (eng_) {
    if (auto* r = dynamic_cast<fontRenderer*>(eng_.get())) {
      r->setFontRendering(t[0], t[1], t[2]);
      gen++;
      flushFonts();
      flushLayouts();
    }
  }
}

void System::SetUIFamily(std::string family) {
  std::lock_guard<std::mutex> g(mu);
  if (family == uiFamily) return;
  uiFamily = std::move(family);
  if (eng_) {
    if (auto* u = dynamic_cast<uiFamilySetter*>(eng_.get())) {
      u->setUIFamily(uiFamily);
      gen++;
      // The glyphs and placements go with the fonts they were made for: a
      // font made later may lie where a freed one did.
      flushFonts();
      flushLayouts();
    }
  }
}

void System::SetLanguage(std::string l) {
  std::lock_guard<std::mutex> g(mu);
  if (l == lang) return;
  lang = std::move(l);
  gen++;
  flushLayouts();
  marks.clear();
}

std::string System::Language() {
  std::lock_guard<std::mutex> g(mu);
  return lang;
}

// This switch and the three after it only go on. They leave gen and the caches alone.
void System::UseJustify() {
  std::lock_guard<std::mutex> g(mu);
  justify = true;
}
void System::UsePretty() {
  std::lock_guard<std::mutex> g(mu);
  pretty = true;
}
void System::UseTabSize() {
  std::lock_guard<std::mutex> g(mu);
  tabs = true;
}
void System::UseTruncateMiddle() {
  std::lock_guard<std::mutex> g(mu);
  middle = true;
}

// A failed registration returns before any cache is touched. On success familiesGen moves on, so a
// family listing already under way is not stored as current.
base::Error System::RegisterFont(std::string_view data, std::string_view name) {
  std::lock_guard<std::mutex> g(mu);
  base::Error err = eng().registerFont(data, name);
  if (err) return err;
  families.clear();
  listed = false;
  familiesGen++;
  gen++;
  fonts.clear();
  flushLayouts();
  marks.clear();
  return {};
}

// The system's families are listed without mu held, so other threads can use the text system
// meanwhile. The result is kept for later calls.
std::vector<FontFamily> System::FontFamilies() {
  std::vector<FontFamily> app, sys;
  uint64_t startGen;
  bool wasListed;
  std::function<std::vector<FontFamily>()> lister;
  {
    std::lock_guard<std::mutex> g(mu);
    engine& e = eng();
    app = e.appFamilies();
    sys = families;
    startGen = familiesGen;
    wasListed = listed;
    if (!wasListed) lister = e.systemFamilies();
  }
  if (!wasListed) {
    sys.clear();
    if (lister) sys = lister();
    std::lock_guard<std::mutex> g(mu);
    // If a font was registered during the listing, this caller still gets the list, but it isn't
    // cached and the next call lists again.
    if (familiesGen == startGen) {
      families = sys;
      listed = true;
    }
  }
  std::vector<FontFamily> out;
  std::unordered_map<std::string, size_t> seen;
  // Names are matched without ASCII case. A repeat within one batch only adds its Monospaced flag
  // to the first entry, and a system family with the name of a registered one is left out, which
  // is why the registered batch goes first.
  auto batch = [&](std::vector<FontFamily> list, bool registered) {
    std::stable_sort(list.begin(), list.end(), [](const FontFamily& a, const FontFamily& b) {
      std::string la = base::ToLowerASCII(a.Name), lb = base::ToLowerASCII(b.Name);
      if (la != lb) return la < lb;
      return a.Name < b.Name;
    });
    std::unordered_map<std::string, size_t> mine;
    for (const FontFamily& f : list) {
      if (f.Name.empty()) continue;
      std::string k = base::ToLowerASCII(f.Name);
      if (auto it = mine.find(k); it != mine.end()) {
        out[it->second].Monospaced = out[it->second].Monospaced || f.Monospaced;
        continue;
      }
      if (seen.count(k)) continue;
      FontFamily c = f;
      c.Registered = registered;
      mine[k] = out.size();
      out.push_back(c);
    }
    for (auto& [k, v] : mine) seen[k] = v;
  };
  batch(std::move(app), true);
  batch(std::move(sys), false);
  return out;
}

// Only family, size, weight and slant pick a font, so styles that differ in line height or
// language share one. Weight is normalised before the lookup: 0 becomes 400 and 1000 becomes 999.
// At 1024 entries the whole cache is emptied, while fonts still referenced elsewhere live on.
FontPtr System::font(const Style& s) {
  Style k;
  k.Family = s.Family;
  k.Size = sizeOr14(s.Size);
  k.Weight = s.Weight <= 0 ? 400 : (s.Weight >= 1000 ? 999 : s.Weight);
  k.Italic = s.Italic;
  auto it = fonts.find(k);
  if (it != fonts.end()) return it->second;
  FontPtr f = eng().font(k);
  if (fonts.size() >= 1024) fonts.clear();
  fonts.emplace(std::move(k), f);
  return f;
}

FontPtr System::FontOf(const Style& s) {
  std::lock_guard<std::mutex> g(mu);
  return font(s);
}

// Without usable font metrics a size of 10 gives ascent 8, descent 2 and height 10. A LineHeight
// above zero multiplies the size and replaces the font's own height, so 1.5 gives 15.
System::MetricsResult System::metricsOf(const FontPtr& f, const Style& s) {
  float size = sizeOr14(s.Size);
  float ascent = 0.8f * size, descent = 0.2f * size, gap = 0;
  if (f && f->Ascent > 0) {
    ascent = f->Ascent;
    descent = f->Descent;
    gap = std::max(f->LineGap, 0.0f);
  }
  float height = s.LineHeight > 0 ? s.LineHeight * size : ascent + descent + gap;
  return {ascent, descent, height};
}

void System::Preload() {
  std::lock_guard<std::mutex> g(mu);
  eng();
  font(Style{});
}

System::MetricsResult System::Metrics(const Style& s) {
  std::lock_guard<std::mutex> g(mu);
  Style st = s;
  st.Size = sizeOr14(st.Size);
  return metricsOf(font(st), st);
}

uint64_t System::Generation() {
  std::lock_guard<std::mutex> g(mu);
  return gen;
}
uint64_t System::LayoutsMade() {
  std::lock_guard<std::mutex> g(mu);
  return made;
}
uint64_t System::Failed() {
  std::lock_guard<std::mutex> g(mu);
  return failed;
}
uint64_t System::Frame() {
  std::lock_guard<std::mutex> g(mu);
  return frame;
}
size_t System::CachedLayouts() {
  std::lock_guard<std::mutex> g(mu);
  return layouts.size();
}
int64_t System::CachedBytes() {
  std::lock_guard<std::mutex> g(mu);
  return layoutBytes;
}

void System::ReleaseShaping() {
  std::lock_guard<std::mutex> g(mu);
  // Reads eng_ directly, so asking to release shaping doesn't create an engine just for that.
  if (auto* k = dynamic_cast<shapingKeeper*>(eng_.get())) k->releaseShaping();
}

// Remembers the results of the casts and repeats them only when the engine pointer has changed,
// which spares two dynamic casts a frame.
void System::findKept() {
  if (keptOf == eng_.get()) return;
  keptOf = eng_.get();
  keeper = dynamic_cast<shapingKeeper*>(eng_.get());
  forgetter = dynamic_cast<fontForgetter*>(eng_.get());
}

void System::EndFrame() {
  std::lock_guard<std::mutex> g(mu);
  endFrameLocked();
}

void System::endFrameLocked() {
  for (auto it = recent.begin(); it != recent.end();) {
    // Entries last seen eight or more frames ago go: at frame 20, those from 12 or earlier. The
    // first test keeps frame - 8 from dropping below zero in the first frames.
    if (frame >= 8 && it->second <= frame - 8)
      it = recent.erase(it);
    else
      ++it;
  }
  frame++;
  findKept();
  if (auto* k = keeper) k->endFrame();
  if (auto* f = forgetter) {
    f->releaseFonts();
    // Past 512 fonts everything starts over. The caches let go of their fonts before the engine
    // forgets its own, and the usual layout upkeep is skipped because the layouts were just
    // flushed.
    if (f->fontCount() > 512) {
      gen++;
      flushLayouts();
      flushFonts();
      f->forgetFonts();
      return;
    }
  }
  endFrameLayouts();
}

}  // namespace ruvo::text
