// The fonts the app carries inside itself and how they reach the toolkit and
// the web views, the global interface font scale, and the weight, family
// and terminal font helpers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/theme/terminal.h"

namespace nadro::theme {

// One embedded font file.
struct FontData {
  std::string_view Family;
  std::string_view File;  // under the embedded folder "fonts/"
  int Weight;
  bool Italic;
};

// The monospace family of code, paths and other fixed-width text.
inline constexpr std::string_view kMono = "JetBrains Mono";
inline constexpr std::string_view kNerdFamily = "JetBrainsMono Nerd Font";

inline constexpr std::array<FontData, 15> kFonts{{
    {"Space Grotesk", "SpaceGrotesk-300.ttf", 300, false},
    {"Space Grotesk", "SpaceGrotesk-400.ttf", 400, false},
    {"Space Grotesk", "SpaceGrotesk-500.ttf", 500, false},
    {"Space Grotesk", "SpaceGrotesk-600.ttf", 600, false},
    {"Space Grotesk", "SpaceGrotesk-700.ttf", 700, false},
    {"JetBrains Mono", "JetBrainsMono-400.ttf", 400, false},
    {"JetBrains Mono", "JetBrainsMono-400Italic.ttf", 400, true},
    {"JetBrains Mono", "JetBrainsMono-500.ttf", 500, false},
    {"JetBrains Mono", "JetBrainsMono-500Italic.ttf", 500, true},
    {"JetBrains Mono", "JetBrainsMono-600.ttf", 600, false},
    {"JetBrains Mono", "JetBrainsMono-600Italic.ttf", 600, true},
    {"JetBrains Mono", "JetBrainsMono-700.ttf", 700, false},
    {"JetBrains Mono", "JetBrainsMono-700Italic.ttf", 700, true},
    {kNerdFamily, "JetBrainsMonoNerdFontMono-Regular.ttf", 400, false},
    {kNerdFamily, "JetBrainsMonoNerdFontMono-Bold.ttf", 700, false},
}};

// The bytes of an embedded file ("fonts/" + file name), none when the
// program was built without it.
std::optional<std::string_view> EmbeddedFile(std::string_view path);

// Registers every font with the toolkit, in table order; the first failure
// stops with "register <file>: <toolkit error>".
base::Error RegisterFonts();
// The same over any file source and registrar (a missing file stops the
// program: the table and the embedded files are built together).
using FontReader = std::function<std::optional<std::string_view>(std::string_view path)>;
using FontRegistrar = std::function<base::Error(std::string_view data, std::string_view family)>;
base::Error registerFonts(const FontReader& read, const FontRegistrar& reg);

// @font-face rules with the fonts as data URLs, for web views; the Nerd
// Font is left out.
std::string FontFaceCSS();
std::string fontFaceCSS(const FontReader& read);
// Standard Base64 with padding.
std::string encodeBase64(std::string_view data);

// The interface text scale: 1 until set.
float FontScale();
// The scale from the terminal font size: size / 13, 1 for sizes ≤ 0.
void SetAppFontSize(int size);
// An interface text size with the scale applied.
float FS(float size);
// Weights above 400 are drawn 100 lighter.
int FW(int weight);

// The interface font family ("Space Grotesk" until set). The text stays
// valid for the life of the program; every reader shares it.
const std::string& SansFamily();
// Sets the family (empty means "Space Grotesk"); whether it changed.
bool SetSansFamily(std::string_view family);

// The terminal's font at a size: the Nerd Font, then JetBrains Mono.
terminal::Font TerminalFont(int size);

}  // namespace nadro::theme
