#include "ruvo/internal/darwin/ideographs.h"

#include <mutex>

#include "base/scope_exit.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {
namespace {

void* (*CTFontCreateWithName)(id name, double size, const void* matrix) = nullptr;
id (*CTFontCopyPostScriptName)(void* font) = nullptr;
bool (*CTFontGetGlyphsForCharacters)(void* font, const uint16_t* chars, uint16_t* glyphs, long count) = nullptr;

// Binds the three CoreText functions once; false when any is missing.
bool bindCoreText() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    load();
    installTextLayer();
    void* lib = loaderOpen("/System/Library/Frameworks/CoreText.framework/CoreText", 10);
    if (!lib) return;
    CTFontCreateWithName = reinterpret_cast<decltype(CTFontCreateWithName)>(loaderSymbol(lib, "CTFontCreateWithName"));
    CTFontCopyPostScriptName =
        reinterpret_cast<decltype(CTFontCopyPostScriptName)>(loaderSymbol(lib, "CTFontCopyPostScriptName"));
    CTFontGetGlyphsForCharacters =
        reinterpret_cast<decltype(CTFontGetGlyphsForCharacters)>(loaderSymbol(lib, "CTFontGetGlyphsForCharacters"));
    ok = CTFontCreateWithName && CTFontCopyPostScriptName && CTFontGetGlyphsForCharacters;
  });
  return ok;
}

}  // namespace

std::unique_ptr<std::map<uint32_t, uint32_t>> RadicalIdeographs(const std::string& postScriptName,
                                                                const std::vector<uint32_t>& codePoints) {
  if (!bindCoreText()) return nullptr;
  std::unique_ptr<std::map<uint32_t, uint32_t>> out;
  withPool([&] {
    id name = nsString(postScriptName);
    if (!name) return;
    void* font = CTFontCreateWithName(name, 12, nullptr);
    if (!font) return;
    base::ScopeExit releaseFont([font] { CFRelease(font); });
    id ps = CTFontCopyPostScriptName(font);
    if (!ps) return;
    bool same = stringFromNS(ps) == postScriptName;
    CFRelease(ps);
    if (!same) return;
    std::vector<uint16_t> chars;
    std::vector<uint32_t> kept;
    for (uint32_t c : codePoints)
      if (c >= 1 && c <= 0xFFFF) {
        chars.push_back(static_cast<uint16_t>(c));
        kept.push_back(c);
      }
    if (chars.empty()) return;
    std::vector<uint16_t> glyphs(chars.size());
    CTFontGetGlyphsForCharacters(font, chars.data(), glyphs.data(), static_cast<long>(chars.size()));
    std::map<uint16_t, std::vector<uint32_t>> byGlyph;
    for (size_t i = 0; i < kept.size(); i++)
      if (glyphs[i] != 0) byGlyph[glyphs[i]].push_back(kept[i]);
    auto result = std::make_unique<std::map<uint32_t, uint32_t>>();
    for (auto [first, last] : {std::pair<uint32_t, uint32_t>{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}}) {
      if (byGlyph.empty()) break;
      std::vector<uint16_t> range, rangeGlyphs(last - first + 1);
      for (uint32_t c = first; c <= last; c++) range.push_back(static_cast<uint16_t>(c));
      CTFontGetGlyphsForCharacters(font, range.data(), rangeGlyphs.data(), static_cast<long>(range.size()));
      for (size_t i = 0; i < range.size(); i++) {
        auto it = byGlyph.find(rangeGlyphs[i]);
        if (rangeGlyphs[i] == 0 || it == byGlyph.end()) continue;
        for (uint32_t c : it->second) (*result)[c] = first + static_cast<uint32_t>(i);
        byGlyph.erase(it);
      }
    }
    out = std::move(result);
  });
  return out;
}

std::unique_ptr<std::map<uint32_t, uint32_t>> Backend::RadicalIdeographs(const std::string& postScriptName,
                                                                         const std::vector<uint32_t>& codePoints) {
  return darwin::RadicalIdeographs(postScriptName, codePoints);
}

}  // namespace ruvo::darwin
