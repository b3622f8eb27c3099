// The platform font engine over CoreText, CoreGraphics, CoreFoundation and
// AppKit, all bound by name at run time. Native objects are CoreFoundation
// references.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ruvo/internal/text/engine.h"

namespace ruvo::text {

// Returns the engine for this platform: CoreText, or an error.
std::pair<std::unique_ptr<engine>, base::Error> newCoreText();

struct registeredFace {
  void* desc = nullptr;  // owned
  double weight = 0;
  bool italic = false, mono = false;
};

struct typesetterKey {
  void* font = nullptr;
  bool rtl = false;
  std::string lang;
  float spacing = 0;
  bool noKern = false;
  uint64_t text = 0;
  auto operator<=>(const typesetterKey&) const = default;
};

struct shapedWhole {
  FontPtr font;
  std::vector<uint32_t> ids;
  std::vector<float> advances;
  std::vector<double> pens;
};

struct keptTypesetter {
  void* typesetter = nullptr;  // owned
  void* font = nullptr;        // one reference owned
  uint64_t used = 0;
  std::vector<char32_t> text;
  bool latin = false;
  std::optional<shapedWhole> whole;
  bool shaped = false;
};

struct wrapFont {
  float space = -1;
  bool spaceKnown = false;
  uint64_t lines = 0, checked = 0;
  bool disagreed = false;
};

// Weight trait of a style weight.
double weightTrait(int weight);
// Whether the features turn kerning off.
bool noKerning(std::string_view features);

class coreText final : public engine, public shapingKeeper, public fontForgetter {
 public:
  coreText();
  ~coreText() override;

  // engine
  std::vector<FontFamily> appFamilies() override;
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange& r) override;
  FontPtr font(const Style& s) override;
  bitmap glyph(const FontPtr& f, uint32_t id, Shade shade, bool subpixel, float scale, float subX) override;
  bool join() override { return false; }
  std::pair<int, bool> positions(const FontPtr& f, bool subpixel, float scale) override;
  base::Error registerFont(std::string_view data, std::string_view name) override;
  void resetScratch() override { scratch.resetScratch(); }
  std::vector<shapedLine> shape(const std::vector<char32_t>& runes, const Style& style, const std::vector<Span>& spans,
                                float width, bool rtl, bool noBreak) override;
  std::function<std::vector<FontFamily>()> systemFamilies() override;
  std::pair<TextParams, bool> textParams() override { return {TextParams{}, false}; }
  // shapingKeeper
  void endFrame() override;
  void releaseShaping() override;
  // fontForgetter
  int fontCount() override;
  void forgetFonts() override;
  void releaseFonts() override;

  // Internals, open to the files of the engine and its tests.
  void* ctFont(const Style& s);
  FontPtr fontOf(void* native);
  FontPtr runFont(void* native, bool italic);
  void* systemFont(int weight, bool italic, bool mono, float size);
  void* named(const std::string& family, int weight, bool italic, float size);
  void* namedDesc(const std::string& family, int weight, bool italic);
  void* registeredDesc(const std::vector<registeredFace>& faces, const Style& s);
  void* registeredFont(const std::vector<registeredFace>& faces, const Style& s);
  void* syntheticItalic(void* font);
  void* withFeatures(void* font, const std::vector<std::pair<uint32_t, uint32_t>>& feats);
  bool monospacedFamily(const std::string& name);
  void forgetPrimary();
  std::vector<shapedLine> shapeText(const std::vector<char32_t>& runes, const Style& style,
                                    const std::vector<Span>& spans, float width, bool rtl, bool noBreak);
  std::vector<shapedLine> shapeOne(const std::vector<char32_t>& runes, const Style& style);
  std::vector<shapedLine> shapeNumber(const std::vector<char32_t>& runes, const Style& style,
                                      const std::vector<Span>& spans, float width, bool rtl);
  void* newTypesetter(void* font, const std::u16string& u16, const std::vector<char32_t>& runes, const Style& style,
                      const std::vector<Span>& spans, bool rtl, const std::string& lang);
  void* styleSpans(void* attributed, const Style& style, const std::vector<Span>& spans,
                   const std::vector<char32_t>& runes);
  void* tabStyle(bool rtl, float interval);
  std::vector<shapedLine> typesetLines(void* ts, long n, const std::vector<bool>* breaks, bool forward, bool back,
                                       const std::vector<int>& index, bool italic, float width);
  // The font and italic flag last read from a run's attribute dictionary:
  // runs of one typesetter share a few dictionaries, which live as long as
  // it does, so one memo serves the lines of one typesetter.
  struct runMemo {
    struct entry {
      const void* attrs = nullptr;
      FontPtr font;
    };
    std::array<entry, 8> last;  // the latest dictionaries, taken in turn
    size_t next = 0;
  };
  shapedLine line(void* native, const std::vector<int>& index, long n, bool italic, runMemo* memo = nullptr);
  std::optional<shapedWhole> shapeWhole(void* ts, const std::vector<char32_t>& runes, bool italic);
  std::optional<std::vector<shapedLine>> wrapKept(keptTypesetter& k, const std::vector<char32_t>& runes,
                                                  const Style& style, float width);
  void dropTypesetter(const typesetterKey& key);
  std::pair<float, float> ctUnderline(const Font* f);
  std::pair<float, float> ctStrikethrough(const Font* f);
  bandResult inkInBand(const Font* f, uint32_t glyph, float lo, float hi);
  std::optional<std::vector<segment>> glyphOutline(void* font, uint32_t glyph);
  void* cfString(std::string_view s);
  std::string goString(void* s);

  shapeScratch scratch;
  nativeFonts dead;
  void* styles[2] = {nullptr, nullptr};
  void* srgb = nullptr;
  bool smooth = true;
  std::map<std::tuple<const Font*, uint32_t, float, float>, std::pair<float, float>> bands;
  std::map<std::pair<bool, float>, void*> tabStyles;
  std::unordered_map<Style, void*, styleKeyHash> primary;
  std::unordered_map<uint64_t, std::vector<FontPtr>> fonts;
  int fontsKept = 0;  // the fonts in fonts' lists, counted as they are added
  std::unordered_map<void*, FontPtr> native;
  std::unordered_map<const Font*, FontPtr> oblique;
  void* italic = nullptr;
  std::map<std::tuple<void*, bool, std::string>, void*> attrs;
  std::map<typesetterKey, keptTypesetter> typesetters;
  uint64_t textSeed = 0;
  std::map<std::pair<void*, bool>, numberFont> numbers;
  std::unordered_map<void*, wrapFont> wrapFonts;
  uint64_t frame = 0;
  lineSegmenterPtr seg;
  std::vector<bool> breaks;
  std::u16string u16;
  std::vector<int> index;
  std::vector<int> at;
  // Scratch for reading one typeset run: ids, points, sizes and indices.
  std::vector<uint16_t> runIDs;
  std::vector<std::array<double, 2>> runPoints, runAdvances;
  std::vector<long> runIndices;
  std::unordered_map<std::string, std::vector<registeredFace>> registered, gaveFaces, ownFaces;
  std::vector<std::string> names;
};

}  // namespace ruvo::text
