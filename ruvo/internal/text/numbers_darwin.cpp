// The CoreText engine's numeric fast path.
#include "ruvo/internal/text/coretext_darwin.h"

namespace ruvo::text {

std::vector<shapedLine> coreText::shapeNumber(const std::vector<char32_t>& runes, const Style& style,
                                              const std::vector<Span>& spans, float width, bool rtl) {
  // An empty result means the fast path did not produce the line.
  if (!mayBeNumber(runes, style, spans, rtl)) return {};
  void* f = ctFont(style);
  if (!f) return {};
  // Held by reference, so glyphs learned and disagreements found here last for later texts with
  // the same font handle and italic flag.
  numberFont& nf = numbers[{f, style.Italic}];
  oneShaper one = [this](const std::vector<char32_t>& r, const Style& s) { return shapeOne(r, s); };
  auto [font, ok] = nf.measure(runes, style, one, width);
  if (!ok) return {};
  shapedRun run;
  run.font = font;
  run.start = 0;
  run.end = int(runes.size());
  run.glyphs.resize(runes.size());
  // Relies on the entries measure() has just filled for these runes.
  nf.put(runes, run.glyphs.data());
  shapedLine l;
  l.start = 0;
  l.end = run.end;
  l.runs.push_back(std::move(run));
  std::vector<shapedLine> fast;
  fast.push_back(std::move(l));
  oneShaper full = [this, width](const std::vector<char32_t>& r, const Style& s) {
    // Uses the caller's width, so a reference that comes back as more than one line counts as a
    // disagreement.
    return shapeText(r, s, {}, width, false, false);
  };
  if (auto ref = nf.check(fast, runes, style, full)) return std::move(*ref);
  return fast;
}

}  // namespace ruvo::text
