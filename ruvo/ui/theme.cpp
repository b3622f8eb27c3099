/*
 * Builds the light and dark palettes and derives variants of a theme: one with another accent and
 * its dependent shades, one adjusted to the system preferences. Variants are copies, so the theme
 * they start from is unchanged. Following preferences first takes back what an earlier following
 * changed, then applies the new preferences and records the theme before and after in the copy.
 * That record keeps repeated calls from adding up, for example scaling the font size twice.
 */
#include "ruvo/ui/theme.h"

#include <algorithm>
#include <cmath>

namespace ruvo::ui {

namespace {

// round(255 × clamp(f × alpha ÷ 255, 0, 1)), ties up.
uint8_t alphaTimes(uint8_t a, float f) {
  // The clamp makes large factors saturate: alpha 82 × 1.6 gives 131, while 200 × 1.6 would be 320
  // and gives 255.
  float v = std::clamp(f * float(a) / 255.0f, 0.0f, 1.0f);
  return uint8_t(std::floor(255.0f * v + 0.5f));
}

Color withAlpha(Color c, uint8_t a) {
  c.A = a;
  return c;
}

constexpr Color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

}  // namespace

void Theme::setAccent(Color c) {
  // The accent is made opaque first, so the alphas below start from 255 whatever alpha the caller
  // passed.
  c.A = 255;
  Accent = c;
  // Hover moves toward white on a dark theme and toward black on a light one; pressed moves toward
  // black in both.
  if (Dark) {
    AccentHover = Mix(c, kWhite, 0.2f);
    AccentPressed = Mix(c, kBlack, 0.15f);
    Selection = withAlpha(c, alphaTimes(c.A, 0.4f));
    Color f = Mix(c, kWhite, 0.2f);
    Focus = withAlpha(f, alphaTimes(f.A, 0.6f));
  } else {
    AccentHover = Mix(c, kBlack, 0.12f);
    AccentPressed = Mix(c, kBlack, 0.25f);
    Selection = withAlpha(c, alphaTimes(c.A, 0.25f));
    Focus = withAlpha(c, alphaTimes(c.A, 0.55f));
  }
  // Luma weighted by channel and rounded. The light theme's accent (37, 99, 235) gives 96, so its
  // text is white; a white accent gives 255 and gets dark text.
  int luma = int(0.2126f * float(c.R) + 0.7152f * float(c.G) + 0.0722f * float(c.B) + 0.5f);
  AccentText = luma > 165 ? Color{0x18, 0x18, 0x1b, 255} : kWhite;
}

Theme Theme::WithAccent(Color c) const {
  Theme t = *this;
  if (c.A != 0) t.setAccent(c);
  return t;
}

void Theme::follow(const Preferences& p) {
  // The accent comes first because setAccent rewrites Focus, which would undo the opaque focus
  // colour that high contrast sets below.
  if (p.Accent.A != 0) setAccent(p.Accent);
  if (p.HighContrast) {
    Border = Mix(Border, Text, 0.45f);
    TextMuted = Mix(TextMuted, Text, 0.4f);
    Focus.A = 255;
    Scrollbar.A = alphaTimes(Scrollbar.A, 1.6f);
    for (Color* c : {&ScrollbarStyle.Thumb, &ScrollbarStyle.Hover, &ScrollbarStyle.Active})
      if (c->A != 0) c->A = alphaTimes(c->A, 1.6f);
  }
  if (p.TextScale > 0 && p.TextScale != 1) FontSize *= p.TextScale;
}

// Restores a field only while it still holds the value that following gave it, so later changes by
// the application survive. A FontSize of 13 scaled by 1.5 is 19.5: if still 19.5 it returns to 13,
// but if set to 16 since, it stays 16. Each field written by follow or setAccent needs a line
// here.
void Theme::unfollow(const followedTheme& f) {
  auto back = [](auto& cur, const auto& to, const auto& from) {
    if (cur == to) cur = from;
  };
  back(Accent, f.to.Accent, f.from.Accent);
  back(AccentHover, f.to.AccentHover, f.from.AccentHover);
  back(AccentPressed, f.to.AccentPressed, f.from.AccentPressed);
  back(AccentText, f.to.AccentText, f.from.AccentText);
  back(Selection, f.to.Selection, f.from.Selection);
  back(Focus, f.to.Focus, f.from.Focus);
  back(Border, f.to.Border, f.from.Border);
  back(TextMuted, f.to.TextMuted, f.from.TextMuted);
  back(Scrollbar, f.to.Scrollbar, f.from.Scrollbar);
  back(ScrollbarStyle, f.to.ScrollbarStyle, f.from.ScrollbarStyle);
  back(FontSize, f.to.FontSize, f.from.FontSize);
}

Theme Theme::WithPreferences(const Preferences& p) const {
  Theme t = *this;
  if (t.followed) {
    // This local reference keeps the record alive while unfollow reads it, after the copy has
    // dropped its own.
    auto f = t.followed;
    t.followed = nullptr;
    t.unfollow(*f);
  }
  // Taken after the undo, so it holds the theme's own values and a null followed; records
  // therefore don't chain from call to call.
  Theme from = t;
  t.follow(p);
  auto rec = std::make_shared<followedTheme>();
  rec->from = from;
  rec->to = t;
  rec->to.followed = nullptr;
  t.followed = std::move(rec);
  return t;
}

Theme LightTheme() {
  Theme t;
  t.Background = Hex("#ffffff");
  t.Surface = Hex("#f4f4f5");
  t.SurfaceHover = Hex("#e9e9ec");
  t.SurfacePressed = Hex("#dddde1");
  t.Border = Hex("#d9d9de");
  t.Text = Hex("#18181b");
  t.TextMuted = Hex("#71717a");
  t.Accent = Hex("#2563eb");
  t.AccentHover = Hex("#1d4ed8");
  t.AccentPressed = Hex("#1e40af");
  t.AccentText = Hex("#ffffff");
  t.Danger = Hex("#dc2626");
  t.Warning = Hex("#d97706");
  t.Success = Hex("#16a34a");
  // The same alphas setAccent gives a light theme: 0.25 × 255 rounds to 64 and 0.55 × 255 to 140.
  t.Selection = {0x25, 0x63, 0xeb, 64};
  t.Focus = {0x25, 0x63, 0xeb, 140};
  t.FocusRingWidth = 2;
  t.FocusRingOffset = 1;
  t.Scrollbar = {0, 0, 0, 82};
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 13;
  return t;
}

Theme DarkTheme() {
  Theme t;
  t.Dark = true;
  t.Background = Hex("#18181b");
  t.Surface = Hex("#27272a");
  t.SurfaceHover = Hex("#323236");
  t.SurfacePressed = Hex("#3c3c41");
  t.Border = Hex("#3f3f46");
  t.Text = Hex("#f4f4f5");
  t.TextMuted = Hex("#a1a1aa");
  t.Accent = Hex("#3b82f6");
  t.AccentHover = Hex("#60a5fa");
  t.AccentPressed = Hex("#2563eb");
  t.AccentText = Hex("#ffffff");
  t.Danger = Hex("#ef4444");
  t.Warning = Hex("#f59e0b");
  t.Success = Hex("#22c55e");
  t.Selection = {0x3b, 0x82, 0xf6, 102};
  t.Focus = {0x60, 0xa5, 0xfa, 153};
  t.FocusRingWidth = 2;
  t.FocusRingOffset = 1;
  t.Scrollbar = {255, 255, 255, 89};
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 13;
  return t;
}

float Theme::Space(float n) const { return n * (Spacing > 0 ? Spacing : 4); }

float Theme::Rem(float n) const { return n * (FontSize > 0 ? FontSize : 13); }

Color Theme::inactiveAccent() const {
  if (!InactiveAccent.Zero()) return InactiveAccent;
  const Color& t = AccentText;
  int luma = int(0.5f + 0.2126f * float(t.R) + 0.7152f * float(t.G) + 0.0722f * float(t.B));
  // Bright accent text is dimmed toward black and dark text toward white, so white text (luma 255)
  // mixes with black.
  Color contrast = luma > 127 ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255};
  return t.Mix(contrast, 0.55f);
}

}  // namespace ruvo::ui
