/*
 * Builds the kit's small interface elements from the current theme, and paints the glow, the
 * frosted backdrop and the spinner. Element builders run with a Context and return the Element for
 * further styling, while the button functions finish their element and return whether it was
 * clicked. Painting gets a Painter and no Context, so what it needs from the build, such as the
 * reduce-motion preference or the glow bitmap, is captured by value in the callback. Two things
 * outlive a frame: the fixed start time, from which spinner angles and rebuild steps are measured,
 * and the glow cache, which is reached under its mutex.
 */
#include "internal/kit/basic.h"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/motion/motion.h"
#include "internal/theme/fonts.h"
#include "ruvo/plugins/glass/blur.h"
#include "ruvo/ui/path.h"

namespace nadro::kit {

namespace {

const Time kStart = base::RealClock().Now();

struct glowKey {
  uint8_t r, g, b, a;
  float peak;
  bool operator<(const glowKey& o) const {
    return std::tie(r, g, b, a, peak) < std::tie(o.r, o.g, o.b, o.a, o.peak);
  }
};
struct glowEntry {
  std::shared_ptr<const std::vector<uint8_t>> pix;
  std::shared_ptr<const ruvo::scene::Picture> picture;
  std::shared_ptr<ui::Bitmap> bitmap;
};
// Guards the map below; hold it for every lookup and store. Entries are never erased, so a glow
// made once serves all later calls with the same colour and peak.
std::mutex glowMu;
std::map<glowKey, glowEntry>& glowCache() {
  static std::map<glowKey, glowEntry> m;
  return m;
}

constexpr int kGlowSide = 512;

glowEntry makeGlow(Color c, float peak) {
  auto pix = std::make_shared<std::vector<uint8_t>>(size_t(kGlowSide) * kGlowSide * 4, 0);
  for (int j = 0; j < kGlowSide; j++)
    for (int i = 0; i < kGlowSide; i++) {
      // Distances are taken from pixel centres, hence the 0.5, which keeps the glow symmetric
      // about 256.
      double dx = i + 0.5 - 256, dy = j + 0.5 - 256;
      double d = std::sqrt(dx * dx + dy * dy);
      double g = double(peak) * (1 - (d / 256) / 0.7);
      // Pixels past the fade stay at the zeros the buffer was filled with, fully transparent.
      if (!(g > 0)) continue;
      // Peaks above 1 would pass the 8-bit alpha: clamped.
      double a = std::min(std::round(255 * g), 255.0);
      uint8_t* px = pix->data() + (size_t(j) * kGlowSide + i) * 4;
      // The colour is stored unmultiplied, as the NRGBA format set on the picture expects.
      px[0] = c.R;
      px[1] = c.G;
      px[2] = c.B;
      px[3] = uint8_t(a);
    }
  auto pic = std::make_shared<ruvo::scene::Picture>();
  pic->Bounds = ruvo::scene::IntRect::Of(0, 0, kGlowSide, kGlowSide);
  pic->Format = ruvo::scene::PictureFormat::NRGBA;
  pic->Stride = kGlowSide * 4;
  pic->Pix = *pix;
  glowEntry e;
  e.pix = pix;
  e.picture = pic;
  e.bitmap = ui::NewBitmap(std::shared_ptr<const ruvo::scene::Picture>(pic));
  return e;
}

// Returns a copy of the entry whose shared pointers keep the pixels and bitmap alive, even if
// another caller's store replaces the cached entry meanwhile.
glowEntry glowFor(Color c, float peak) {
  glowKey k{c.R, c.G, c.B, c.A, peak};
  {
    std::lock_guard l(glowMu);
    auto it = glowCache().find(k);
    if (it != glowCache().end()) return it->second;
  }
  // Made outside the lock: two callers racing on a new key each make it
  // and the later store wins.
  glowEntry e = makeGlow(c, peak);
  std::lock_guard l(glowMu);
  glowCache()[k] = e;
  return e;
}

// The remainder of a by b (b > 0) taking the sign of a.
int64_t truncRem(int64_t a, int64_t b) { return a % b; }
// The remainder of a by b (b > 0) in [0, b).
int64_t floorRem(int64_t a, int64_t b) {
  // The % operator rounds toward zero, so r lies between -b and b and one addition is enough: -100
  // by 900 gives -100, then 800.
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

Time StartTime() { return kStart; }

Frame FrameOf(Context& c) {
  Frame f;
  // Without a valid context, Now stays at the default Time.
  if (c.Valid()) f.Now = c.Now();
  f.Still = c.Preferences().ReduceMotion;
  return f;
}

// Size is passed unscaled, since theme::FS is applied here; Mono relies on this and must not scale
// it again.
Element Label(Context& c, std::string_view text, float size, Color color) {
  return ui::Text(c, Name(text)).FontSize(theme::FS(size)).TextColor(color).SingleLine().Ellipsis("…");
}

Element Mono(Context& c, std::string_view text, float size, Color color) {
  return Label(c, text, size, color).Font("JetBrains Mono");
}

Element StatusPanel(Context& c, Color color) {
  const theme::Theme& t = theme::Of(c);
  return ui::Row(c)
      .Grow(1)
      .MinHeight(0)
      .AlignItems(ui::AlignStart)
      .Gap(8)
      .Padding({16, 20})
      .Background(t.BgTerm)
      .Font(theme::kMono)
      .FontSize(theme::FS(12))
      .TextColor(color);
}

Element Icon(Context& c, const SVGPtr& icon, float size, Color color) {
  Element e = icon ? ui::Icon(c, icon) : ui::Box(c);
  return e.Size(size, size).Shrink(0).TextColor(color);
}

Element Picture(Context& c, const SVGPtr& svg, float size) {
  // The image element draws an SVG as a picture, not as a tinted mask; it
  // never changes the drawing it is given.
  Element e = svg ? ui::Image(c, std::const_pointer_cast<ui::SVG>(svg)) : ui::Box(c);
  return e.Size(size, size).Shrink(0);
}

void Dot(Context& c, float diameter, Color color) {
  ui::Box(c).Size(diameter, diameter).Shrink(0).Radius({diameter / 2}).Background(color);
}

Element Block(Context& c) {
  const auto& t = theme::Of(c);
  return ui::Column(c).Background(t.BgTerm).Radius({12}).Clip().MinWidth(0).MinHeight(0);
}

bool StripButtonKeys(Context& c, std::string_view label, const std::vector<std::string>& keys, int tipAlign,
                     const SVGPtr& icon, bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::Row(c).Center().Shrink(0).Size(28, 26).Radius({6}).Role(ui::RoleButton).Label(label);
  // A disabled button neither highlights nor reports clicks, but still gets its shortcut tip
  // below.
  bool hovered = !disabled && b.Hovered();
  if (hovered) b.Background(t.Hover);
  Color ink = disabled ? t.InkFaint.Alpha(0.5f) : hovered ? t.Ink : t.InkMid;
  b.Children([&] { Icon(c, icon, 15, ink); });
  ShortcutTip(c, b, label, keys, TipBelow, tipAlign, false);
  return !disabled && b.Clicked();
}

bool RoundButtonTip(Context& c, std::string_view label, const std::vector<std::string>& keys, int tipSide,
                    int tipAlign, bool tipHidden, const SVGPtr& icon, bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::Row(c).Center().Shrink(0).Size(24, 24).Radius({12}).Role(ui::RoleButton).Label(label);
  bool hovered = !disabled && b.Hovered();
  if (hovered) b.Background(t.Hover);
  b.Children([&] { Icon(c, icon, 12, hovered ? t.Ink : t.InkDim); });
  ShortcutTip(c, b, label, keys, tipSide, tipAlign, tipHidden);
  return !disabled && b.Clicked();
}

bool GhostButton(Context& c, std::string_view label, const SVGPtr& icon, float iconSize) {
  const auto& t = theme::Of(c);
  // Leaves 5 around the icon on each side: an icon of 14 gives a button of 24.
  float side = iconSize + 10;
  Element b = ui::Row(c).Center().Shrink(0).Size(side, side).Radius({6}).Role(ui::RoleButton).Label(label);
  bool hovered = b.Hovered();
  if (hovered) b.Background(t.Ink.Alpha(0.06f));
  b.Children([&] { Icon(c, icon, iconSize, hovered ? t.Ink : t.InkDim); });
  Tooltip(c, b, label);
  return b.Clicked();
}

float DragHandle(Context&, const Element& e) {
  e.Cursor(ui::Cursor::ResizeLeftRight);
  auto [dx, dy, ok] = e.Dragged();
  (void)dy;
  return ok ? dx : 0;
}

// With crossed bounds, Clamp(5, 10, 3) takes min(5, 3) = 3, then max(10, 3) = 10. std::clamp is
// undefined for such bounds.
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// The glow is looked up, or made, when the callback is created, so painting only draws the bitmap.
// The square may reach past the element: with width 100 and size 300 it starts 100 to the left of
// it.
ui::PaintFunc Glow(float offsetY, float size, float peak, Color color) {
  glowEntry g = glowFor(color, peak);
  return [g, offsetY, size](ui::Painter& p, ui::Rect r) {
    ui::Rect dst{r.X + (r.W - size) / 2, r.Y + offsetY, size, size};
    p.ImageRegion(g.bitmap.get(), {}, dst);
  };
}

std::shared_ptr<const std::vector<uint8_t>> glowPixels(Color color, float peak) {
  return glowFor(color, peak).pix;
}

ui::Path roundedRectPath(ui::Rect r, const std::array<float, 4>& radii) {
  // The usual factor for drawing a quarter circle as one cubic curve. Each control point lies k
  // times the radius from its end of the arc, towards the corner; a radius of 0 collapses the
  // curve to a square corner.
  const float k = 0.5523f;
  float x = r.X, y = r.Y, right = r.X + r.W, bottom = r.Y + r.H;
  float r0 = radii[0], r1 = radii[1], r2 = radii[2], r3 = radii[3];
  ui::Path p;
  p.MoveTo(x + r0, y).LineTo(right - r1, y);
  p.CubeTo(right - r1 + k * r1, y, right, y + r1 - k * r1, right, y + r1);
  p.LineTo(right, bottom - r2);
  p.CubeTo(right, bottom - r2 + k * r2, right - r2 + k * r2, bottom, right - r2, bottom);
  p.LineTo(x + r3, bottom);
  p.CubeTo(x + r3 - k * r3, bottom, x, bottom - r3 + k * r3, x, bottom - r3);
  p.LineTo(x, y + r0);
  p.CubeTo(x, y + r0 - k * r0, x + r0 - k * r0, y, x + r0, y);
  p.Close();
  return p;
}

// The blur goes first so that the tint lies over it. Four equal radii take the plain rounded fill;
// a path is built only when they differ.
void Frosted::PaintMaterial(ui::Painter& p, ui::Rect box, std::array<float, 4> radii) {
  if (Radius > 0) ruvo::plugins::glass::PaintBlur(p, nullptr, false, box.X, box.Y, box.W, box.H, Radius, radii);
  if (Tint.A == 0) return;
  if (radii[0] == radii[1] && radii[1] == radii[2] && radii[2] == radii[3])
    p.Fill(box, Tint, radii[0]);
  else
    p.FillPath(roundedRectPath(box, radii), Tint);
}

// Doubled braces print literal ones: radius 20 with tint 10, 20, 30, 128 gives "blur(20) {10 20 30
// 128}".
std::string Frosted::String() const {
  return fmt::format("blur({}) {{{} {} {} {}}}", Radius, Tint.R, Tint.G, Tint.B, Tint.A);
}

Element LoaderStroke(Context& c, float size, float strokeWidth, Color color) {
  bool reduced = c.Preferences().ReduceMotion;
  return ui::Box(c).Size(size, size).Shrink(0).Role(ui::RoleProgress).Draw(
      [reduced, strokeWidth, color](ui::Painter& p, ui::Rect r) { PaintLoader(p, reduced, r, strokeWidth, color); });
}

Element Loader(Context& c, float size, Color color) { return LoaderStroke(c, size, size >= 24 ? 2 : 1.5f, color); }

void PaintLoader(ui::Painter& p, bool reduced, ui::Rect r, float strokeWidth, Color color) {
  int64_t t = (p.Now() - kStart).count();
  // In nanoseconds: one turn takes 0.9 s, or 2.4 s under reduced motion, which slows the spinner
  // and does not stop it.
  int64_t period = reduced ? 2'400'000'000 : 900'000'000;
  // A floor remainder: frame times before the kit's start stay in phase.
  float start = 360 * (float(floorRem(t, period)) / float(period));
  p.Spinner(r, strokeWidth, color, start, 100.8f, Duration(period));
}

void RebuildStep(Context& c, Duration step) {
  // Also keeps a zero step from reaching the remainder below, where it would divide by zero.
  if (step <= Duration{}) throw ui::Misuse("ui: RebuildStep needs a positive step");
  Time now = c.Valid() ? c.Now() : Time{};
  int64_t elapsed = (now - kStart).count();
  // At 250 ms after the start with a 100 ms step, the remainder is 50 and the wait is 50 ms.
  // Exactly on a multiple the wait is a full step, not zero.
  c.After(step - Duration(truncRem(elapsed, step.count())));
}

float Pulse(Context& c, const Frame& f, Time since) {
  // Returns before asking for a rebuild, so a still mark causes no further frames. Otherwise each
  // call asks for just one, and the pulse goes on only while builds keep calling this.
  if (f.Still) return 1;
  RebuildStep(c, Duration(33'333'333));
  return motion::Pulse(f.Now - since);
}

// Words are matched exactly; any other word, the empty one included, gets the faint ink without a
// glow.
std::pair<Color, float> StatusDotColor(const theme::Theme& t, std::string_view status) {
  if (status == "done") return {t.AccentDim, 5};
  if (status == "working") return {t.AccentDim, 0};
  if (status == "blocked" || status == "waiting") return {t.Warn, 6};
  if (status == "error") return {t.Danger, 0};
  return {t.InkFaint, 0};
}

Element StatusDot(Context& c, std::string_view status) {
  const auto& t = theme::Of(c);
  // The margins of -1 on two opposite sides make the 9-wide spinner take up 7 along that axis, the
  // same as the plain dot, so a status change does not shift its neighbours.
  if (status == "working") return Loader(c, 9, t.AccentDim).Margin({0, -1, 0, -1});
  auto [col, glow] = StatusDotColor(t, status);
  Element e = ui::Box(c).Size(7, 7).Shrink(0).Radius({3.5f}).Background(col);
  if (glow > 0) e.Shadow(0, 0, glow, 0, col.Alpha(0.5f));
  return e;
}

void GutterMark(Context& c, std::string_view status, float x) {
  // Needed because StatusDot would draw a faint dot for an empty word.
  if (status.empty()) return;
  ui::Row(c).Absolute().Left(x).Top(0).Bottom(0).Width(12).Center().PassThrough().Children(
      [&] { StatusDot(c, status); });
}

}  // namespace nadro::kit
