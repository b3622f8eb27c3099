/*
 * Derives the view's colours from a theme, mostly by mixing two of its colours in CIE Lab, and
 * keeps one finished palette per theme. PaletteOf takes the theme from the context and goes
 * through ForTheme, which calls NewPalette on first use. The Palette methods then choose a line's
 * colours by its kind, hover and selection, mixing further where needed. Text measuring and
 * ready-made line number strings for drawing are here as well.
 */
#include "internal/screens/codeview/palette.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace nadro::codeview {

namespace {

// The ICC's D50 white, to which the sRGB primaries below are adapted
// (Bradford), so that sRGB white is L* 100, a* = b* = 0.
constexpr double kXn = 0.9642, kZn = 0.8249;
// Above kEps the Lab curve is a cube root, below it a straight line. Both give 6/29 at kEps, so
// the curve has no step.
constexpr double kEps = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;

double linear(uint8_t c) {
  double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
double f(double v) { return v > kEps ? std::cbrt(v) : (v * kKappa + 16) / 116; }
// Cubes first, because kEps bounds the value that f was given and not its result.
double finv(double fv) {
  double c = fv * fv * fv;
  return c > kEps ? c : (116 * fv - 16) / kKappa;
}

std::array<double, 3> toLab(Color c) {
  double r = linear(c.R), g = linear(c.G), b = linear(c.B);
  // Each row sums to the white point, so dividing x and z by it gives 1 for white; y needs no
  // division as its white is already 1.
  double x = (0.4360412516 * r + 0.3851129108 * g + 0.1430458376 * b) / kXn;
  double y = 0.2224845402 * r + 0.7169050786 * g + 0.0606103812 * b;
  double z = (0.0139201875 * r + 0.0970672387 * g + 0.7139125738 * b) / kZn;
  double fx = f(x), fy = f(y), fz = f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

uint8_t channel(double v) {
  // A mix in Lab can fall outside sRGB, and converting an out-of-range value to uint8_t would give
  // a wrong colour. A negative v takes encode's linear branch and never reaches pow.
  v = std::clamp(encode(v), 0.0, 1.0);
  return uint8_t(std::round(v * 255));
}

Color fromLab(const std::array<double, 3>& lab, uint8_t alpha) {
  double fy = (lab[0] + 16) / 116, fx = fy + lab[1] / 500, fz = fy - lab[2] / 200;
  double x = finv(fx) * kXn, y = finv(fy), z = finv(fz) * kZn;
  double r = 3.1341863643 * x - 1.6172089591 * y - 0.4906940640 * z;
  double g = -0.9787485041 * x + 1.9161300968 * y + 0.0334333991 * z;
  double b = 0.0719639277 * x - 0.2289938734 * y + 1.4057537330 * z;
  return Color(channel(r), channel(g), channel(b), alpha);
}

// numberText hands out views into these strings, so the table must not change once built.
const std::vector<std::string>& numberTable() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    t.reserve(10000);
    for (int i = 0; i < 10000; i++) t.push_back(std::to_string(i));
    return t;
  }();
  return table;
}
// Built at start-up so that the first frame does not pay for it.
[[maybe_unused]] const bool kNumbersReady = !numberTable().empty();

Color contrast(bool dark) { return dark ? Color(255, 255, 255, 255) : Color(0, 0, 0, 255); }

}  // namespace

std::array<double, 3> LabOf(Color c) { return toLab(c); }

// t is the share of a: 1 gives a, 0 gives b. Alpha is mixed linearly beside the Lab values, so
// alphas 255 and 0 at 0.25 give 64.
Color MixLab(Color a, Color b, float t) {
  auto la = toLab(a), lb = toLab(b);
  std::array<double, 3> m;
  for (size_t i = 0; i < 3; i++) m[i] = t * la[i] + (1 - t) * lb[i];
  double alpha = std::round(double(t) * a.A + (1 - double(t)) * b.A);
  return fromLab(m, uint8_t(std::clamp(alpha, 0.0, 255.0)));
}

// Scales the alpha and leaves the colour channels alone: an opaque colour at 0.2 gets alpha 51.
Color emphAlpha(Color c, float factor) {
  float k = factor * float(c.A) / 255.0f;
  Color out = c;
  if (k <= 0)
    out.A = 0;
  else if (k >= 1)
    out.A = 255;
  else
    out.A = uint8_t(k * 255.0f + 0.5f);
  return out;
}

std::shared_ptr<const highlight::Theme> syntaxOf(const theme::Theme& t) {
  bool dark = t.Dark();
  const auto& base = highlight::ForMode(dark);
  // These two themes take the base syntax colours unchanged; the others have them remapped below.
  if (t.ID == "nadro" || t.ID == "nadro-light") return base;
  Color green = t.CodeColor(t.Xterm.Green), red = t.CodeColor(t.Xterm.Red);
  std::map<std::string, Color> remap;
  auto put = [&](std::initializer_list<const char*> keys, Color c) {
    for (const char* k : keys) remap[k] = c;
  };
  put({"#ff678d", "#d32a61"}, t.SyntaxPurple);
  put({"#9d6afb", "#693acf", "#69b1ff", "#1a85d4"}, t.SyntaxBlue);
  put({"#5ecc71", "#199f43"}, green);
  put({"#d568ea", "#a631be", "#ffab16", "#d5901c"}, t.SyntaxYellow);
  put({"#ffd452", "#d5a910", "#68cdf2", "#1ca1c7", "#60d199", "#18a46c"}, t.SyntaxOrange);
  put({"#ffa359", "#d47628", "#fafafa", "#0a0a0a"}, t.Ink);
  put({"#ff855e", "#d5512f"}, red);
  put({"#08c0ef", "#64d1db", "#17a5af", "#61d5c0", "#16a994"}, t.SyntaxTeal);
  put({"#737373"}, t.InkDim);
  // This grey depends on the mode, and the next one is remapped for dark themes only.
  put({"#636363"}, dark ? t.InkDim : t.InkMid);
  if (dark) put({"#a3a3a3"}, t.InkMid);
  return base->Recolor(t.ID, t.Ink, remap);
}

std::shared_ptr<const Palette> NewPalette(const theme::Theme& t) {
  bool dark = t.Dark();
  Color k = contrast(dark);
  auto p = std::make_shared<Palette>();
  p->Syntax = syntaxOf(t);
  // A bare pointer that lineBg reads later, so the theme must outlive its palette.
  p->Theme = &t;
  p->Bg = t.BgTerm;
  p->Fg = p->Syntax->Fg;
  // Fg comes from the syntax theme and Number from Fg, so the order of these assignments matters.
  p->Number = MixLab(p->Fg, p->Bg, 0.65f);
  // The first share is the background's, so a larger number means a fainter tint: 0.8 leaves a
  // fifth for the added colour.
  p->AddLine = MixLab(p->Bg, t.DiffAdd, 0.8f);
  p->DelLine = MixLab(p->Bg, t.DiffDel, 0.88f);
  p->AddGutter = MixLab(p->Bg, t.DiffAdd, 0.85f);
  p->DelGutter = MixLab(p->Bg, t.DiffDel, 0.91f);
  p->AddNumber = p->AddBar = t.DiffAdd;
  p->DelNumber = p->DelBar = t.DiffDel;
  // Emphasis colours are made translucent and not mixed with Bg, unlike the line colours above.
  p->AddEmph = emphAlpha(t.DiffAdd, 0.2f);
  p->DelEmph = emphAlpha(t.DiffDel, 0.15f);
  p->Separator = MixLab(p->Bg, k, dark ? 0.85f : 0.96f);
  p->SeparatorFg = p->Number;
  p->Buffer = MixLab(p->Bg, k, 0.92f);
  p->Context = MixLab(p->Bg, k, dark ? 0.925f : 0.985f);
  p->Hover = MixLab(p->Bg, k, dark ? 0.91f : 0.97f);
  p->Selected = MixLab(p->Bg, t.AccentDim, dark ? 0.75f : 0.82f);
  p->SelectedGutter = MixLab(p->Bg, t.AccentDim, dark ? 0.6f : 0.75f);
  p->Modified = t.AccentDim;
  p->Header = t.BgDeep;
  p->HeaderBorder = t.LineSoft;
  p->HeaderText = t.InkMid;
  p->HeaderDim = t.InkDim;
  return p;
}

// Keyed by the theme's address, so a theme edited in place keeps its old palette. The lock is held
// while a palette is built, which stops two threads from building the same one; entries stay until
// the program ends.
std::shared_ptr<const Palette> ForTheme(const theme::Theme& t) {
  static std::mutex mu;
  static std::map<const theme::Theme*, std::shared_ptr<const Palette>> cache;
  std::lock_guard lock(mu);
  auto& slot = cache[&t];
  if (!slot) slot = NewPalette(t);
  return slot;
}

std::shared_ptr<const Palette> PaletteOf(const ruvo::ui::Context& c) { return ForTheme(theme::Of(c)); }

// Selection wins over hover. A palette without a theme has no hover colour and returns the base.
Color Palette::lineBg(char kind, bool hovered, bool selected) const {
  Color base = kind == '+' ? AddLine : kind == '-' ? DelLine : Bg;
  if (selected) return MixLab(base, Modified, 0.75f);
  if (hovered && Theme) {
    bool dark = Theme && Theme->Dark();
    // A hovered change moves towards its own diff colour, a context line towards white or black.
    Color x = kind == '+' ? Theme->DiffAdd : kind == '-' ? Theme->DiffDel : contrast(dark);
    return MixLab(base, x, dark ? 0.91f : 0.97f);
  }
  return base;
}

Color Palette::gutterBg(char kind, bool selected) const {
  Color base = kind == '+' ? AddGutter : kind == '-' ? DelGutter : Bg;
  return selected ? MixLab(base, Modified, 0.6f) : base;
}

Color Palette::numberColor(char kind, bool selected) const {
  if (selected) return MixLab(Modified, Color(255, 255, 255, 255), 0.75f);
  return kind == '+' ? AddNumber : kind == '-' ? DelNumber : Number;
}

metrics measure(const ruvo::ui::Context& c) {
  // Measures ten digits and divides by ten, so that rounding in the measured width counts for less
  // per character.
  auto advance = [&](float size) {
    ruvo::ui::Span s;
    s.Text = "0000000000";
    s.Font = "JetBrains Mono";
    s.Size = size;
    return c.MeasureText(1e6f, {s}).first / 10;
  };
  return {advance(12), advance(11)};
}

// Below 10000 the view points into the table and stays valid. A larger or negative number is
// written to scratch, and its view lasts only until scratch changes or goes away.
std::string_view numberText(int n, std::string& scratch) {
  if (n >= 0 && n < 10000) return numberTable()[size_t(n)];
  scratch = std::to_string(n);
  return scratch;
}

}  // namespace nadro::codeview
