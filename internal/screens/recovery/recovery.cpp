/*
 * Draws the recovery screen from the fields of Screen on each View call and writes the result of a
 * click back into those same fields. View picks the palette and font families, runs the diagnostic
 * through Shown for display and keeps the uncut text for the clipboard. The button helper draws
 * one button and returns whether it was clicked, so the state change stands right beside the call.
 * Both click branches invalidate after changing a field, so that another frame shows the new
 * state.
 */
#include "internal/screens/recovery/recovery.h"

#include "base/utf/utf.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/theme/fonts.h"

namespace nadro::screens::recovery {

namespace {

// Colours reach their slots by position alone, so the strings must follow the order of
// Palette::Slot: index 0 is Page, 7 is Accent, 8 is Primary. Two swapped entries would still
// compile and paint the wrong parts.
Palette parse(const std::array<const char*, 9>& hex) {
  Palette p;
  for (size_t i = 0; i < hex.size(); i++) p.colors[i] = ui::Hex(hex[i]);
  return p;
}

// Returns a reference, which View keeps while it draws; the system name is therefore a static
// string and not a temporary.
const std::string& sansFamily(bool system) {
  static const std::string systemSans = "system-ui";
  return system ? systemSans : theme::SansFamily();
}

std::string_view monoFamily(bool system) { return system ? "monospace" : "JetBrains Mono"; }

}  // namespace

std::string Shown(std::string_view diagnostic) {
  std::string out;
  out.reserve(std::min(diagnostic.size(), kMaxShown));
  for (size_t i = 0; i < diagnostic.size();) {
    base::utf::Rune r = base::utf::DecodeRune(diagnostic, i);
    i += size_t(r.size);
    bool control = kit::IsControl(r.r);
    // Only the control character itself goes. The printable rest of an escape sequence stays, so
    // ESC[31m is shown as [31m.
    if (control && r.r != '\n' && r.r != '\t') continue;
    // Counts the bytes to be written, not those read: a bad byte is one byte in but three out as
    // U+FFFD. With 32767 bytes written, a "y" still fits at 32768, while "é" would make 32769 and
    // ends the text. The ellipsis is not counted, so a cut result can be up to three bytes longer
    // than kMaxShown.
    if (out.size() + size_t(base::utf::RuneLen(r.r)) > kMaxShown) {
      out += "…";
      break;
    }
    base::utf::AppendRune(out, r.r);
  }
  return out;
}

// Parsed on the first call and then shared, so the reference stays good between frames.
const Palette& LightPalette() {
  static const Palette p = parse({"#f4f4f2", "#ffffff", "#eef1ee", "#dcdce0", "#18181b", "#52525b", "#71717a",
                                  "#008f26", "#15803d"});
  return p;
}

const Palette& DarkPalette() {
  static const Palette p = parse({"#0a0a0b", "#111113", "#0d0f0d", "#27272a", "#fafafa", "#a1a1aa", "#71717a",
                                  "#00ff41", "#22c55e"});
  return p;
}

bool Screen::button(ui::Context& c, std::string_view label, bool primary, bool disabled, const Palette& p) {
  ui::Element b = ui::ButtonBase(c)
                      .MinHeight(38)
                      .PaddingX(14)
                      .Radius({9})
                      .Justify(ui::AlignCenter)
                      .AlignItems(ui::AlignCenter)
                      .Role(ui::RoleButton)
                      .Label(label)
                      .FocusRing(false)
                      .Disabled(disabled);
  ui::Color ink;
  if (primary) {
    // Grow gives the primary button the width left over in the row; the secondary one gets no such
    // share.
    b.Grow(1).Border(1, p[Palette::Accent].Alpha(0.4f)).Background(p[Palette::Accent].Alpha(0.07f));
    ink = p[Palette::Primary];
  } else {
    b.Border(1, p[Palette::Border]);
    ink = p[Palette::Secondary];
  }
  if (disabled) {
    b.Opacity(0.55f);
  } else {
    b.Cursor(ui::Cursor::PointingHand);
    if (b.Hovered()) ink = ink.Mix(ui::RGB(255, 255, 255), 0.18f);
  }
  b.Children([&] {
    ui::Text(c, label).FontSize(theme::FS(12)).FontWeight(theme::FW(500)).SingleLine().TextColor(ink);
  });
  return !disabled && b.Clicked();
}

void Screen::View(ui::Context& c) {
  const Palette& p = Dark ? DarkPalette() : LightPalette();
  const std::string& sans = sansFamily(SystemFonts);
  // The copy button uses this text whole and the box a cleaned version of it, so an empty
  // diagnostic both shows and copies kNoDiagnostic.
  const std::string_view copied = Diagnostic.empty() ? kNoDiagnostic : std::string_view(Diagnostic);
  const std::string shown = Shown(copied);

  ui::Column(c)
      .Fill()
      .Background(p[Palette::Page])
      .Font(sans)
      .TextColor(p[Palette::Text])
      .Clip()
      .Justify(ui::AlignCenter)
      .AlignItems(ui::AlignCenter)
      .DrawOver(kit::Glow(-330, 700, 0.1f, p[Palette::Accent]))
      .Children([&] {
        // The main window hides its title bar: the top edge moves it.
        ui::Box(c).Absolute().Left(0).Top(0).Right(0).Height(24).DragWindow();

        ui::Column(c).Width(420).Shrink(1).MinWidth(0).MarginX(24).Children([&] {
          ui::Row(c)
              .Justify(ui::AlignCenter)
              .AlignItems(ui::AlignCenter)
              .Gap(12)
              .Margin({0, 0, 10, 0})
              .Children([&] {
                kit::Icon(c, icons::BrandMark, 40, p[Palette::Accent]);
                ui::Text(c, "Nadro Desktop")
                    .FontSize(theme::FS(26))
                    .FontWeight(theme::FW(600))
                    .LetterSpacing(-0.65f)
                    .LineHeight(1.5f);
              });
          ui::Text(c, "Your agents, one workspace.")
              .FontSize(theme::FS(14.5f))
              .LineHeight(1.5f)
              .TextColor(p[Palette::Secondary])
              .TextAlign(ui::AlignCenter)
              .AlignSelf(ui::AlignCenter)
              .Margin({0, 0, 38, 0});

          ui::Column(c)
              .Padding({24})
              .Border(1, p[Palette::Border])
              .Radius({16})
              .Background(p[Palette::Card])
              .Shadow(0, 20, 40, -20, ui::RGBA(0, 0, 0, 128.0f / 255))
              .Shadow(0, 0, 60, 0, p[Palette::Accent].Alpha(0.07f))
              .Children([&] {
                ui::Text(c, kTitle).FontSize(theme::FS(16)).FontWeight(theme::FW(500)).LineHeight(1.5f).Margin(
                    {0, 0, 7, 0});
                ui::Text(c, Fatal ? kFatalExplanation : kExplanation)
                    .FontSize(12.5f)
                    .LineHeight(1.6f)
                    .TextColor(p[Palette::Secondary])
                    .Margin({0, 0, 18, 0});
                ui::Scroll(c)
                    .MaxHeight(120)
                    .Margin({0, 0, 18, 0})
                    .Border(1, p[Palette::Border])
                    .Radius({10})
                    .Background(p[Palette::DiagBox])
                    .Padding({11, 14})
                    .Label("Diagnostic")
                    .Children([&] {
                      ui::Text(c, shown)
                          .Font(monoFamily(SystemFonts))
                          .FontSize(theme::FS(10.5f))
                          .LineHeight(1.5f)
                          .TextColor(p[Palette::Dim])
                          .Selectable();
                    });
                ui::Row(c).Gap(10).Children([&] {
                  // The callback is tested after the call to button: the other way round, a screen
                  // without OnRetry would not draw the button at all.
                  if (button(c, Retrying ? "Retrying…" : "Retry", true, Retrying, p) && OnRetry) {
                    // Set before OnRetry runs, so that a callback which changes Retrying or Hint
                    // itself is not overwritten afterwards. This frame's label was already chosen
                    // as "Retry", hence the request for another.
                    Retrying = true;
                    Hint.clear();
                    c.Invalidate();
                    OnRetry();
                  }
                  if (button(c, "Copy diagnostics", false, false, p)) {
                    c.WriteClipboard(std::string(copied));
                    Hint = kCopied;
                    c.Invalidate();
                  }
                });
                // Drawn even when Hint is empty, with a minimum height that keeps its room in the
                // card.
                ui::Text(c, Hint)
                    .MinHeight(16)
                    .Margin({10, 2, 0, 2})
                    .FontSize(theme::FS(10.5f))
                    .TextColor(p[Palette::Dim]);
              });
        });
      });
}

}  // namespace nadro::screens::recovery
