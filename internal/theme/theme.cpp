/*
 * Turns theme definitions into finished Theme objects and hands them out by reference. Lookup
 * picks a definition by id, and FromDefinition resolves it to colour texts, has themeBuilder parse
 * and mix them, and caches the result. Of goes the other way, from a toolkit widget theme back to
 * the Theme it came from, through an index that compares by value. Glass derives variants with a
 * translucent window background from a finished theme. The cache, the variants and the index share
 * one mutex that is not recursive, so code running under it must not call back into these
 * functions.
 */
#include "internal/theme/theme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/strconv.h"
#include "base/unicode.h"
#include "internal/theme/color.h"

namespace nadro::theme {

namespace ui = ruvo::ui;

const std::string& Tokens::Get(std::string_view name) const {
  // Static, so that the reference returned for an unknown name stays valid after the call.
  static const std::string kEmpty;
  for (const auto& e : kEntries)
    if (e.name == name) return this->*e.field;
  return kEmpty;
}

// The pointers aim into this object and last only as long as it does. Slot i is ANSI colour i, so
// out[9] is BrightRed.
std::array<std::string*, 16> Palette::ansi() {
  std::array<std::string*, 16> out;
  for (size_t i = 0; i < 16; ++i) out[i] = &(this->*kAnsi[i]);
  return out;
}

std::array<const std::string*, 16> Palette::ansi() const {
  std::array<const std::string*, 16> out;
  for (size_t i = 0; i < 16; ++i) out[i] = &(this->*kAnsi[i]);
  return out;
}

namespace {

// Values pair with kEntries by position alone. A list shorter than 21 still compiles but leaves
// null pointers at its end, and assigning a null pointer to a std::string is undefined.
Tokens tokens(std::array<const char*, 21> v) {
  Tokens t;
  for (size_t i = 0; i < 21; ++i) t.*Tokens::kEntries[i].field = v[i];
  return t;
}

// In kEntries order: the first text is bg-deep, the eleventh is accent. Inserting or moving one
// shifts the meaning of those after it.
const Tokens kDarkTokens = tokens({"#18191b", "#1e2022", "#1b1e1c", "#303235", "#26282b", "#3a3c3f", "#e0e0e2",
                                   "#a1a1aa", "#63636c", "#4e4e57", "#00ff41", "#22c55e", "#eab308", "#ef4444",
                                   "#86efac", "#fca5a5", "#c792ea", "#82aaff", "#f78c6c", "#ffcb6b", "#00a67e"});
const Tokens kLightTokens = tokens({"#f4f4f2", "#ffffff", "#eef1ee", "#dcdce0", "#e8e8ec", "#c8c8cd", "#18181b",
                                    "#52525b", "#8e8e96", "#b8b8bf", "#008f26", "#15803d", "#a16207", "#dc2626",
                                    "#15803d", "#b91c1c", "#7c3aed", "#2563eb", "#c2410c", "#a16207", "#047857"});

// A palette from its 22 members in JSON order.
Palette palette(std::array<const char*, 22> v) {
  Palette p;
  for (size_t i = 0; i < 22; ++i) p.*Palette::kEntries[i].field = v[i];
  return p;
}

// Built once, on first use, and not changed afterwards, so pointers to its elements stay good. The
// order matters at the front: Lookup falls back to the first entry when an id is unknown.
const std::vector<Definition>& builtins() {
  static const std::vector<Definition> defs = [] {
    auto dark = [](const char* id, const char* name, std::optional<Palette> p) {
      return Definition{id, name, "dark", std::move(p)};
    };
    auto light = [](const char* id, const char* name, std::optional<Palette> p) {
      return Definition{id, name, "light", std::move(p)};
    };
    // std::nullopt makes a token theme, which takes its colours from the token table of its mode.
    // The other entries list their 22 palette members in JSON order.
    return std::vector<Definition>{
        dark("nadro", "Nadro", std::nullopt),
        dark("dracula", "Dracula",
             palette({"#282a36", "#f8f8f2", "#f8f8f2", "#282a36", "#44475a", "#f8f8f2", "#21222c", "#ff5555",
                      "#50fa7b", "#f1fa8c", "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2", "#6272a4", "#ff6e6e",
                      "#69ff94", "#ffffa5", "#d6acff", "#ff92df", "#a4ffff", "#ffffff"})),
        dark("nord", "Nord",
             palette({"#2e3440", "#d8dee9", "#d8dee9", "#2e3440", "#434c5e", "#eceff4", "#3b4252", "#bf616a",
                      "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0", "#4c566a", "#bf616a",
                      "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4"})),
        dark("tokyo-night", "Tokyo Night",
             palette({"#1a1b26", "#c0caf5", "#c0caf5", "#1a1b26", "#33467c", "#c0caf5", "#15161e", "#f7768e",
                      "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6", "#414868", "#f7768e",
                      "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5"})),
        dark("solarized-dark", "Solarized Dark",
             palette({"#002b36", "#839496", "#839496", "#002b36", "#073642", "#fdf6e3", "#073642", "#dc322f",
                      "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5", "#002b36", "#cb4b16",
                      "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"})),
        dark("gruvbox", "Gruvbox",
             palette({"#282828", "#ebdbb2", "#ebdbb2", "#282828", "#504945", "#fbf1c7", "#282828", "#cc241d",
                      "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#a89984", "#928374", "#fb4934",
                      "#b8bb26", "#fabd2f", "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"})),
        dark("catppuccin-mocha", "Catppuccin Mocha",
             palette({"#1e1e2e", "#cdd6f4", "#f5e0dc", "#11111b", "#353749", "#f5e0dc", "#45475a", "#f38ba8",
                      "#a6e3a1", "#f9e2af", "#89b4fa", "#f5c2e7", "#94e2d5", "#a6adc8", "#585b70", "#f38ba8",
                      "#a6e3a1", "#f9e2af", "#89b4fa", "#f5c2e7", "#94e2d5", "#bac2de"})),
        light("nadro-light", "Nadro Light", std::nullopt),
        light("solarized-light", "Solarized Light",
              palette({"#fdf6e3", "#657b83", "#657b83", "#fdf6e3", "#eee8d5", "#073642", "#073642", "#dc322f",
                       "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#657b83", "#002b36", "#cb4b16",
                       "#586e75", "#839496", "#657b83", "#6c71c4", "#586e75", "#073642"})),
        light("catppuccin-latte", "Catppuccin Latte",
              palette({"#eff1f5", "#4c4f69", "#dc8a78", "#eff1f5", "#acb0be", "#4c4f69", "#5c5f77", "#d20f39",
                       "#40a02b", "#df8e1d", "#1e66f5", "#ea76cb", "#179299", "#acb0be", "#6c6f85", "#d20f39",
                       "#40a02b", "#df8e1d", "#1e66f5", "#ea76cb", "#179299", "#bcc0cc"})),
        light("github-light", "GitHub Light",
              palette({"#ffffff", "#24292e", "#24292e", "#ffffff", "#c8e1ff", "#24292e", "#24292e", "#d73a49",
                       "#28a745", "#dbab09", "#0366d6", "#5a32a3", "#0598bc", "#6a737d", "#959da5", "#cb2431",
                       "#22863a", "#b08800", "#005cc5", "#5a32a3", "#3192aa", "#d1d5da"})),
        light("rose-pine-dawn", "Rosé Pine Dawn",
              palette({"#faf4ed", "#575279", "#575279", "#faf4ed", "#dfdad9", "#575279", "#f2e9e1", "#b4637a",
                       "#286983", "#ea9d34", "#56949f", "#907aa9", "#d7827e", "#575279", "#9893a5", "#b4637a",
                       "#286983", "#ea9d34", "#56949f", "#907aa9", "#d7827e", "#575279"})),
    };
  }();
  return defs;
}

// The xterm palette of a theme without colours of its own. The dark one sets five members and
// leaves the ANSI colours empty, so terminalTheme fills those from kDefaultAnsi; the light one
// brings its own ANSI colours and an extended list.
XtermTheme basePalette(bool dark) {
  XtermTheme x;
  if (dark) {
    x.Background = "#1b1e1c";
    x.Foreground = "#c8c8ce";
    x.Cursor = "#00ff41";
    x.CursorAccent = "#1b1e1c";
    x.SelectionBackground = "rgba(0,255,65,0.25)";
    return x;
  }
  // The cast assigns only the Palette part of x; ExtendedAnsi is a member of XtermTheme and is
  // filled separately.
  static_cast<Palette&>(x) =
      palette({"#eef1ee", "#3f3f46", "#008f26", "#eef1ee", "rgba(0,143,38,0.22)", "", "#24292e", "#d73a49",
               "#22863a", "#b08800", "#0366d6", "#5a32a3", "#0598bc", "#6a737d", "#959da5", "#cb2431", "#28a745",
               "#dbab09", "#005cc5", "#5a32a3", "#3192aa", "#d1d5da"});
  x.ExtendedAnsi = lightExtendedAnsi();
  return x;
}

// Stand in, slot by slot and in ANSI order, for palette colours whose text is empty.
constexpr std::array<const char*, 16> kDefaultAnsi{"#2e3436", "#cc0000", "#4e9a06", "#c4a000",
                                                   "#3465a4", "#75507b", "#06989a", "#d3d7cf",
                                                   "#555753", "#ef2929", "#8ae234", "#fce94f",
                                                   "#729fcf", "#ad7fa8", "#34e2e2", "#eeeeec"};

struct BrandRow {
  const char* key;
  const char* dark;
  const char* light;
};
// Keys are stored whole, prefix included. The two comment rows must stay: themeBuilder
// dereferences their lookup without a null check.
constexpr BrandRow kBrand[] = {
    {"comment-diff", "#3b82f6", "#3b82f6"},    {"comment-web", "#8b5cf6", "#8b5cf6"},
    {"brand-grok", "#38bdf8", "#0284c7"},      {"brand-pi", "#6a9fcc", "#3d6a96"},
    {"brand-omp", "#d4488f", "#be185d"},       {"brand-kimi", "#5b8def", "#3b5bdb"},
    {"brand-hermes", "#ffd700", "#a16207"},    {"brand-gemini", "#4285f4", "#1a73e8"},
    {"brand-antigravity", "#3186ff", "#1a6ee8"}, {"brand-qwen", "#615ced", "#4f46c9"},
    {"brand-qoder", "#2adb5c", "#15803d"},     {"brand-droid", "#d15010", "#b4440d"},
    {"brand-copilot", "#8250df", "#6f42c1"},   {"brand-amp", "#f34e3f", "#c9302c"},
    {"brand-devin", "#21c19a", "#0f8a6c"},     {"brand-omo", "#00d4ff", "#0891b2"},
    {"brand-jcode", "#81c784", "#2e7d32"},     {"brand-goose", "#d4d4d4", "#262626"},
    {"brand-zai", "#94a3b8", "#475569"},       {"brand-minimax", "#f2557a", "#d6214f"},
};

// Both a and b are read by Theme::token, so each is a token name or a literal that starts with
// '#'.
struct MixRule {
  const char* a;
  double weight;
  const char* b;
};
constexpr MixRule kChromeDark{"bg-term", 0.62, "#000"}, kChromeLight{"bg-term", 0.93, "#000"};
constexpr MixRule kHeaderDark{"bg-deep", 0.52, "bg-term"}, kHeaderLight{"bg-deep", 0.45, "bg-term"};

// Each mode's table is parsed once and then shared by pointer among the themes of that mode, so a
// Theme copy does not copy the rows.
const std::shared_ptr<const std::vector<BrandColor>>& brandTable(bool dark) {
  static const auto make = [](bool d) {
    auto v = std::make_shared<std::vector<BrandColor>>();
    for (const auto& row : kBrand) v->push_back({row.key, ParseColor(d ? row.dark : row.light)});
    return std::shared_ptr<const std::vector<BrandColor>>(std::move(v));
  };
  static const auto darkTable = make(true), lightTable = make(false);
  return dark ? darkTable : lightTable;
}

// The widget themes this package made are found by value: the toolkit keeps
// its own copy of the theme a window is given.
void hashColor(size_t& h, const ui::Color& c) {
  // Packs the four channels into the low 32 bits and the low 16 bits of wide.R above them. For 27,
  // 30, 28, 255 the low half is 0xff1c1e1b. The other wide parts are left out, which can only
  // cause collisions, and WidgetEqual settles those.
  uint64_t v = uint64_t(c.R) | uint64_t(c.G) << 8 | uint64_t(c.B) << 16 | uint64_t(c.A) << 24 |
               uint64_t(uint16_t(c.wide.R)) << 32;
  h = (h ^ std::hash<uint64_t>{}(v)) * 0x100000001b3ull;
}

// Hashes what the pointer points at, so a copy of a widget theme at another address finds the same
// entry. Six colours are enough to spread the entries. Each of them is also compared in
// WidgetEqual, which keeps the rule that equal keys have equal hashes; a member added here must be
// compared there too.
struct WidgetHash {
  size_t operator()(const ui::Theme* t) const {
    size_t h = 0xcbf29ce484222325ull;
    for (const ui::Color* c : {&t->Background, &t->Surface, &t->Text, &t->Accent, &t->Border, &t->Danger})
      hashColor(h, *c);
    return h;
  }
};

// Decides whether two widget themes are the same theme for Of. A ui::Theme member that is not
// compared here cannot tell two themes apart, so one that themes start to vary must be added.
struct WidgetEqual {
  bool operator()(const ui::Theme* a, const ui::Theme* b) const {
    return a->Dark == b->Dark && a->DisableAutoDimming == b->DisableAutoDimming &&
           a->Background == b->Background && a->Surface == b->Surface && a->SurfaceHover == b->SurfaceHover &&
           a->SurfacePressed == b->SurfacePressed && a->Border == b->Border && a->Text == b->Text &&
           a->TextMuted == b->TextMuted && a->Accent == b->Accent && a->AccentHover == b->AccentHover &&
           a->AccentPressed == b->AccentPressed && a->AccentText == b->AccentText &&
           a->InactiveAccent == b->InactiveAccent && a->Danger == b->Danger && a->Warning == b->Warning &&
           a->Success == b->Success && a->Selection == b->Selection && a->Focus == b->Focus &&
           a->FocusRingWidth == b->FocusRingWidth && a->FocusRingOffset == b->FocusRingOffset &&
           a->Inverse == b->Inverse && a->InverseText == b->InverseText && a->Scrollbar == b->Scrollbar &&
           a->ScrollbarWidth == b->ScrollbarWidth && a->ScrollbarStyle == b->ScrollbarStyle &&
           a->Radius == b->Radius && a->Spacing == b->Spacing && a->FontSize == b->FontSize &&
           a->Font == b->Font && a->TooltipDelay == b->TooltipDelay && a->followed == b->followed;
  }
};

// Package state under the theme lock; entries are never removed, so the
// themes' addresses stay valid for the life of the program.
struct State {
  // Guards the three maps below. The themes they own are const once stored and are read without
  // it.
  std::mutex mu;
  // Keyed by definitionKey. The unique_ptr keeps a theme at its address however the map changes.
  std::map<std::string, std::unique_ptr<const Theme>, std::less<>> cache;
  // Keyed by the source theme's address and the opacity, so the source must be a theme that is
  // never freed; a reused address would find another theme's variant.
  std::map<std::pair<const Theme*, int>, std::unique_ptr<const Theme>> glass;
  // The keys point at the widget themes inside the stored themes. Their hash comes from their
  // contents, so a widget theme must be complete before record and unchanged after it.
  std::unordered_map<const ui::Theme*, const Theme*, WidgetHash, WidgetEqual> index;
};

State& state() {
  static State* s = new State;  // never destroyed: themes outlive every static user
  return *s;
}

// The NUL between the parts keeps id "ab" with mode "c" apart from id "a" with mode "bc". The name
// is not part of the key: of two definitions that differ only in name, the second gets the theme
// built for the first, with the first one's name.
std::string definitionKey(std::string_view id, std::string_view mode, const std::optional<Palette>& colors) {
  std::string key;
  key.append(id).push_back('\0');
  key.append(mode);
  // A palette with all members empty still adds its member names, so it keys apart from no palette
  // at all, which Resolve treats differently.
  if (colors) {
    key.push_back('\0');
    for (const auto& e : Palette::kEntries) {
      key.append(e.name).push_back('=');
      key.append(*colors.*e.field).push_back(';');
    }
  }
  return key;
}

// Alpha scaled by k: a = alpha / 255 × k in 32-bit floats.
Color scaleAlpha(Color c, double k) { return c.Alpha(static_cast<float>(k)); }

// The first theme of a widget-theme value keeps it: a later theme with an
// equal widget theme (a glass variant at full opacity, a custom theme with
// the colours of another) draws the same and never shadows it.
void record(State& s, const Theme& t) { s.index.emplace(&t.UI(), &t); }

}  // namespace

// Fills a Theme in the order its parts depend on each other: texts first, then the parsed tokens,
// the brand table, the mixed colours, and last the widget and terminal themes that read them.
struct themeBuilder {
  static std::unique_ptr<Theme> build(Resolved r) {
    std::unique_ptr<Theme> t(new Theme);
    t->ID = std::move(r.ID);
    t->Name = std::move(r.Name);
    t->Mode = std::move(r.Mode);
    t->Tokens = std::move(r.Tokens);
    t->Xterm = std::move(r.Xterm);
    // Must follow the order of Tokens::kEntries, since the loop below pairs them by index: slot 10
    // is Accent here and "accent" there.
    Color* fields[] = {&t->BgDeep,     &t->BgCard,       &t->BgTerm,     &t->Line,         &t->LineSoft,
                       &t->LineFrame,  &t->Ink,          &t->InkMid,     &t->InkDim,       &t->InkFaint,
                       &t->Accent,     &t->AccentDim,    &t->Warn,       &t->Danger,       &t->DiffAdd,
                       &t->DiffDel,    &t->SyntaxPurple, &t->SyntaxBlue, &t->SyntaxOrange, &t->SyntaxYellow,
                       &t->SyntaxTeal};
    for (size_t i = 0; i < 21; ++i) *fields[i] = ParseColor(t->Tokens.*Tokens::kEntries[i].field);
    const bool dark = t->Dark();
    // Has to be set before the two brandKey calls, which walk it.
    t->brand_ = brandTable(dark);
    t->CommentDiff = *t->brandKey("comment-diff", "");
    t->CommentWeb = *t->brandKey("comment-web", "");
    const MixRule& chrome = dark ? kChromeDark : kChromeLight;
    const MixRule& header = dark ? kHeaderDark : kHeaderLight;
    // mix reads the texts in t->Tokens, not the parsed fields, so it depends on the move above.
    t->Chrome = t->mix(chrome.a, chrome.b, chrome.weight);
    t->Header = t->mix(header.a, header.b, header.weight);
    // Ink at 7% and 13% of its own alpha; for an opaque ink that is about 18 and 33 of 255.
    t->SegmentTrack = t->mix("ink", "transparent", 0.07);
    t->SegmentThumb = t->mix("ink", "transparent", 0.13);
    t->SegmentShadow = ui::Color(0, 0, 0, 64);
    // Light themes replace the translucent thumb with the card colour and roughly halve the
    // shadow, from alpha 64 to 31.
    if (!dark) {
      t->SegmentThumb = t->BgCard;
      t->SegmentShadow = ui::Color(0, 0, 0, 31);
    }
    t->ActiveRow = scaleAlpha(t->Accent, 0.08);
    t->RowHover = scaleAlpha(t->Ink, 0.04);
    t->Hover = scaleAlpha(t->BgCard, 0.55);
    // Must come after Chrome and the token colours, because widgetTheme copies them into the
    // toolkit's record.
    t->ui_ = t->widgetTheme();
    t->term_ = std::make_shared<const terminal::Theme>(t->terminalTheme());
    return t;
  }
};

// Goes by id, not by whether colours were given, so a custom definition without colours counts as
// a palette theme here.
bool Theme::FromPalette() const { return ID != "nadro" && ID != "nadro-light"; }

// Writes the token texts as they stand, without parsing them. The built-in dark theme starts
// "html{color-scheme:dark}:root{--bg-deep:#18191b;--bg-card:#1e2022;".
std::string Theme::CSS() const {
  std::string out = "html{color-scheme:";
  out += Mode;
  out += "}:root{";
  for (const auto& e : Tokens::kEntries) {
    out += "--";
    out += e.name;
    out += ':';
    out += Tokens.*e.field;
    out += ';';
  }
  out += '}';
  return out;
}

Color Theme::CodeColor(std::string_view colour) const {
  return ParseColor(syntaxTint(Dark(), colour, Tokens.BgCard));
}

// Finds the key equal to prefix followed by name without joining them. The length test is what
// makes the match exact: without it "brand-" and "i" would match "brand-pi". The pointer leads
// into the shared table, and null means no such row.
const Color* Theme::brandKey(std::string_view prefix, std::string_view name) const {
  for (const auto& b : *brand_)
    if (b.key.size() == prefix.size() + name.size() && b.key.starts_with(prefix) && b.key.ends_with(name))
      return &b.color;
  return nullptr;
}

// An unknown name gives the zero Color, whereas AgentColor falls back to InkMid.
Color Theme::Brand(std::string_view name) const {
  const Color* c = brandKey("brand-", name);
  return c ? *c : Color{};
}

// The four agents named here have no row in kBrand and borrow syntax colours, which therefore
// follow the theme's palette; the others have fixed colours per mode.
Color Theme::AgentColor(std::string_view agent) const {
  if (agent == "claude") return SyntaxOrange;
  if (agent == "codex") return SyntaxTeal;
  if (agent == "cursor") return SyntaxPurple;
  if (agent == "opencode") return SyntaxYellow;
  const Color* c = brandKey("brand-", agent);
  return c ? *c : InkMid;
}

// The flag separates an unknown name from a known one whose colour came out unset, for example
// because its token text could not be parsed.
std::pair<Color, bool> Theme::TabColor(std::string_view name) const {
  if (name == "red") return {Danger, true};
  if (name == "orange") return {SyntaxOrange, true};
  if (name == "yellow") return {SyntaxYellow, true};
  if (name == "green") return {DiffAdd, true};
  if (name == "teal") return {SyntaxTeal, true};
  if (name == "cyan") return {Brand("omo"), true};
  if (name == "blue") return {SyntaxBlue, true};
  if (name == "indigo") return {Brand("qwen"), true};
  if (name == "purple") return {SyntaxPurple, true};
  if (name == "pink") return {Brand("omp"), true};
  if (name == "slate") return {Brand("zai"), true};
  return {Color{}, false};
}

// A text starting with '#' is a literal; anything else is looked up as a token name, and an
// unknown name gives the zero Color.
Color Theme::token(std::string_view name) const {
  if (name.starts_with('#')) return ParseColor(name);
  const std::string& text = Tokens.Get(name);
  return text.empty() ? Color{} : ParseColor(text);
}

// "transparent" is no token, so it is caught before b is looked up. That case only scales the
// alpha of a and keeps its red, green and blue, instead of blending towards another colour.
Color Theme::mix(std::string_view a, std::string_view b, double weight) const {
  Color A = token(a);
  if (b == "transparent") return scaleAlpha(A, weight);
  return theme::Mix(A, token(b), static_cast<float>(weight));
}

// Starts from the toolkit's own theme for the mode, so members not assigned here, such as Spacing
// or TooltipDelay, keep the toolkit's values. It reads Chrome and the parsed token colours, which
// must be set first.
ui::Theme Theme::widgetTheme() const {
  ui::Theme w = Dark() ? ui::DarkTheme() : ui::LightTheme();
  w.Background = Chrome;
  w.Surface = BgCard;
  w.SurfaceHover = theme::Mix(BgCard, Ink, 0.92f);
  w.SurfacePressed = theme::Mix(BgCard, Ink, 0.86f);
  w.Border = Line;
  w.Text = Ink;
  w.TextMuted = InkDim;
  w.Accent = Accent;
  w.AccentHover = AccentDim;
  w.AccentPressed = AccentDim;
  w.AccentText = BgDeep;
  w.InactiveAccent = Accent;
  w.Danger = Danger;
  w.Warning = Warn;
  w.Success = DiffAdd;
  w.Selection = scaleAlpha(Accent, 0.3);
  w.Focus = scaleAlpha(Accent, 0.6);
  w.Scrollbar = scaleAlpha(Ink, 0.18);
  w.Radius = 8;
  w.FontSize = 13;
  w.Font = "Space Grotesk";
  return w;
}

// Depends only on Xterm. The search colours are not assigned and keep their defaults, and the
// extended colours are not carried over.
terminal::Theme Theme::terminalTheme() const {
  terminal::Theme t;
  t.Foreground = ParseColor(Xterm.Foreground);
  t.Background = ParseColor(Xterm.Background);
  auto optional = [](const std::string& s) { return s.empty() ? Color{} : ParseColor(s); };
  t.Cursor = optional(Xterm.Cursor);
  t.CursorText = optional(Xterm.CursorAccent);
  t.Selection = optional(Xterm.SelectionBackground);
  t.SelectionText = optional(Xterm.SelectionForeground);
  auto ansi = Xterm.ansi();
  // Only an empty text takes the default colour; a text that is present but cannot be parsed gives
  // the zero Color, which counts as not set.
  for (size_t i = 0; i < 16; ++i) t.Palette[i] = ParseColor(ansi[i]->empty() ? kDefaultAnsi[i] : *ansi[i]);
  return t;
}

const std::vector<Definition>& BuiltinDefinitions() { return builtins(); }

// Any mode other than exactly "dark" gets the light table, the same rule Resolve uses for the base
// palette.
const Tokens& TokenTable(std::string_view mode) { return mode == "dark" ? kDarkTokens : kLightTokens; }

// Built-ins are searched first, so a custom definition cannot replace one by reusing its id. Among
// custom ones with the same id the first wins. The result is a copy, and an unknown id gives
// nullopt, not a fallback.
std::optional<Definition> GetThemeDefinition(std::string_view id, const std::vector<Definition>& custom) {
  for (const auto& d : builtins())
    if (d.ID == id) return d;
  for (const auto& d : custom)
    if (d.ID == id) return d;
  return std::nullopt;
}

// Searches in the same order as GetThemeDefinition but through pointers, so no palette is copied
// on the way to the cache. An id found nowhere gives the first built-in theme.
const Theme& Lookup(std::string_view id, const std::vector<Definition>& custom) {
  const Definition* found = nullptr;
  for (const auto& d : builtins())
    if (d.ID == id) {
      found = &d;
      break;
    }
  if (!found)
    for (const auto& d : custom)
      if (d.ID == id) {
        found = &d;
        break;
      }
  // From here on the fallback's own id is used, not the one asked for, so unknown ids share one
  // cached theme.
  if (!found) found = &builtins().front();
  return FromDefinition(found->ID, found->Name, found->Mode, found->Colors);
}

// The reference is looked up once and kept. The first call takes the state lock through Lookup, so
// Default must not be called while that lock is held.
const Theme& Default() {
  static const Theme& t = Lookup("nadro");
  return t;
}

// Works on texts only and takes no lock. With colours, both the tokens and the xterm palette are
// derived from them; without, both come from the fixed tables of the mode.
Resolved Resolve(std::string_view id, std::string_view name, std::string_view mode,
                 const std::optional<Palette>& colors) {
  Resolved r{std::string(id), std::string(name), std::string(mode), {}, {}};
  if (colors) {
    r.Tokens = DeriveWebTokens(mode, *colors);
    r.Xterm = DeriveXtermTheme(mode, *colors);
  } else {
    r.Tokens = TokenTable(mode);
    static const XtermTheme darkBase = basePalette(true), lightBase = basePalette(false);
    r.Xterm = mode == "dark" ? darkBase : lightBase;
  }
  return r;
}

// Returns the one Theme for this id, mode and palette, building it on the first request. The lock
// is held during the build, so two threads asking for the same definition cannot both build it.
const Theme& FromDefinition(std::string_view id, std::string_view name, std::string_view mode,
                            const std::optional<Palette>& colors) {
  std::string key = definitionKey(id, mode, colors);
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.cache.find(key); it != s.cache.end()) return *it->second;
  std::unique_ptr<const Theme> built = themeBuilder::build(Resolve(id, name, mode, colors));
  // Taken before the pointer is moved into the map. The move changes the owner, not the object's
  // address, so t stays valid.
  const Theme& t = *built;
  s.cache.emplace(std::move(key), std::move(built));
  record(s, t);
  return t;
}

// A null context, a context without a theme and a widget theme that was not made here all lead to
// the default theme.
const Theme& Of(const ui::Context* c) {
  const ui::Theme* w = c ? c->Theme() : nullptr;
  if (w) {
    State& s = state();
    // The lock ends with this block, before Default is reached; Default may need the same mutex,
    // and locking it twice in one thread is undefined.
    std::lock_guard lock(s.mu);
    if (auto it = s.index.find(w); it != s.index.end()) return *it->second;
  }
  return Default();
}

// A variant of t with a see-through window background; a higher percent means less opacity. Light
// themes start at 90: percent 30 gives opacity 70 for a dark theme and 60 for a light one. The
// inner clamp keeps the subtraction from overflowing for extreme values. Pass a plain theme, since
// a variant's Chrome is already cleared and would give nothing to scale.
const Theme& Glass(const Theme& t, int percent) {
  // The opacity keys the cache, so any percent gives one of 101 variants.
  int opacity = std::clamp((t.Dark() ? 100 : 90) - std::clamp(percent, -200, 200), 0, 100);
  State& s = state();
  std::lock_guard lock(s.mu);
  auto key = std::pair{&t, opacity};
  if (auto it = s.glass.find(key); it != s.glass.end()) return *it->second;
  auto g = std::make_unique<Theme>(t);
  // Chrome is cleared in the copy, so the next line reads it from t, not from g. Both changes come
  // before record, because the index hashes the widget theme's background.
  g->Chrome = Color{};
  g->ui_.Background = scaleAlpha(t.Chrome, opacity / 100.0);
  const Theme& out = *g;
  s.glass.emplace(key, std::move(g));
  record(s, out);
  return out;
}

// Reads "#rgb", "#rrggbb" and "rgba(r,g,b,a)", with spaces around the text ignored. Anything else,
// colour names included, gives the zero Color, so a caller cannot tell unreadable from unset.
Color ParseColor(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (s.starts_with('#')) {
    std::string_view h = s.substr(1);
    if (h.size() != 3 && h.size() != 6) return {};
    int d[6];
    for (size_t i = 0; i < h.size(); ++i) {
      char c = h[i];
      d[i] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d[i] < 0) return {};
    }
    // Multiplying by 17 doubles a hex digit, so "#0af" gives 0, 170, 255, the same as "#00aaff".
    if (h.size() == 3) return ui::Color(uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), 255);
    // Two digits make one channel: "#1e2022" gives 30, 32, 34.
    return ui::Color(uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]), 255);
  }
  // The prefix must be lower case and "rgb(" is not accepted. The closing bracket may be missing.
  if (s.starts_with("rgba(")) {
    std::string_view body = s.substr(5);
    if (body.ends_with(')')) body.remove_suffix(1);
    double v[4];
    size_t n = 0;
    for (;;) {
      size_t comma = body.find(',');
      std::string_view part = base::TrimSpace(body.substr(0, comma));
      // Checked before the store, so a fifth part is refused instead of being written past the end
      // of v.
      if (n == 4) return {};
      auto f = base::ParseFloat(part, 64);
      if (!f.ok()) return {};
      v[n++] = *f;
      if (comma == std::string_view::npos) break;
      body.remove_prefix(comma + 1);
    }
    // Fewer than four parts are refused as well; the alpha has no default.
    if (n != 4) return {};
    // Channels outside 0..255 are clamped and not-a-number is 0 before the
    // conversion, which would be undefined for them.
    auto channel = [](double x) -> uint8_t {
      if (!(x > 0)) return 0;
      if (x >= 255) return 255;
      // The fraction is cut off, so 127.9 becomes 127; the alpha below is rounded instead.
      return static_cast<uint8_t>(x);
    };
    double a = v[3];
    // Alpha runs from 0 to 1: 0.25 gives 63.75 + 0.5, cut to 64. The negated test also turns
    // not-a-number into 0.
    uint8_t alpha = !(a > 0) ? 0 : a >= 1 ? 255 : static_cast<uint8_t>(255 * a + 0.5);
    return ui::Color(channel(v[0]), channel(v[1]), channel(v[2]), alpha);
  }
  return {};
}

}  // namespace nadro::theme
