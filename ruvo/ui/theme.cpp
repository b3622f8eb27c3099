#include "ruvo/ui/theme.h"

#include <algorithm>
#include <cmath>

namespace ruvo::ui {

namespace {

uint8_t lerp8(uint8_t a, uint8_t b, float f) {
  float v = float(a) + (float(b) - float(a)) * f;
  v = std::round(v);
  if (!(v >= 0)) return 0;
  return uint8_t(std::min(v, 255.0f));
}

// round(255 × clamp(f × alpha ÷ 255, 0, 1)), ties up.
uint8_t alphaTimes(uint8_t a, float f) {
  float v = std::clamp(f * float(a) / 255.0f, 0.0f, 1.0f);
  return uint8_t(std::floor(255.0f * v + 0.5f));
}

Color withAlpha(Color c, uint8_t a) {
  c.A = a;
  return c;
}

constexpr Color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

}  // namespace

Color Mix(Color c, Color o, float f) {
  return {lerp8(c.R, o.R, f), lerp8(c.G, o.G, f), lerp8(c.B, o.B, f), lerp8(c.A, o.A, f)};
}

void Theme::setAccent(Color c) {
  c.A = 255;
  Accent = c;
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
  int luma = int(0.2126f * float(c.R) + 0.7152f * float(c.G) + 0.0722f * float(c.B) + 0.5f);
  AccentText = luma > 165 ? Color{0x18, 0x18, 0x1b, 255} : kWhite;
}

Theme Theme::WithAccent(Color c) const {
  Theme t = *this;
  if (c.A != 0) t.setAccent(c);
  return t;
}

void Theme::follow(const Preferences& p) {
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
    auto f = t.followed;
    t.followed = nullptr;
    t.unfollow(*f);
  }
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
  t.Background = {255, 255, 255, 255};
  t.Surface = {244, 244, 245, 255};
  t.SurfaceHover = {228, 228, 231, 255};
  t.SurfacePressed = {212, 212, 216, 255};
  t.Border = {212, 212, 216, 255};
  t.Text = {24, 24, 27, 255};
  t.TextMuted = {113, 113, 122, 255};
  t.InactiveAccent = {161, 161, 170, 255};
  t.Danger = {220, 38, 38, 255};
  t.Warning = {217, 119, 6, 255};
  t.Success = {22, 163, 74, 255};
  t.FocusRingWidth = 2;
  t.FocusRingOffset = 2;
  t.Inverse = {24, 24, 27, 255};
  t.InverseText = {250, 250, 250, 255};
  t.Scrollbar = {0, 0, 0, 80};
  t.ScrollbarWidth = 8;
  t.ScrollbarStyle = {8, 6, 3, false, false, 24, {}, {0, 0, 0, 80}, {0, 0, 0, 120}, {0, 0, 0, 160}};
  t.Radius = 6;
  t.Spacing = 8;
  t.FontSize = 14;
  t.setAccent({59, 130, 246, 255});
  return t;
}

Theme DarkTheme() {
  Theme t;
  t.Dark = true;
  t.Background = {24, 24, 27, 255};
  t.Surface = {39, 39, 42, 255};
  t.SurfaceHover = {52, 52, 56, 255};
  t.SurfacePressed = {63, 63, 70, 255};
  t.Border = {63, 63, 70, 255};
  t.Text = {250, 250, 250, 255};
  t.TextMuted = {161, 161, 170, 255};
  t.InactiveAccent = {113, 113, 122, 255};
  t.Danger = {248, 113, 113, 255};
  t.Warning = {251, 191, 36, 255};
  t.Success = {74, 222, 128, 255};
  t.FocusRingWidth = 2;
  t.FocusRingOffset = 2;
  t.Inverse = {250, 250, 250, 255};
  t.InverseText = {24, 24, 27, 255};
  t.Scrollbar = {255, 255, 255, 80};
  t.ScrollbarWidth = 8;
  t.ScrollbarStyle = {8, 6, 3, false, false, 24, {}, {255, 255, 255, 80}, {255, 255, 255, 120},
                      {255, 255, 255, 160}};
  t.Radius = 6;
  t.Spacing = 8;
  t.FontSize = 14;
  t.setAccent({59, 130, 246, 255});
  return t;
}

}  // namespace ruvo::ui
