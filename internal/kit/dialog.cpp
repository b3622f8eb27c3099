/*
 * Builds three modal surfaces anew in each build, drawing nothing when the caller's open pointer
 * is null or its flag is false. Two of them lay a full-window modal backdrop with a card inside
 * and read the backdrop's clicks and Escape themselves once the content is built; the third leaves
 * dismissal to the toolkit by handing it the flag. Dismissal only clears the flag, so the surface
 * is gone from the next build, not from the current one.
 */
#include "internal/kit/dialog.h"

#include <algorithm>
#include <memory>

#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

namespace keys = ui::keys;

// The card is returned even in the build where a click or Escape clears *open, so a caller that
// must know whether the dialog stays open has to read the flag after this call, not test the
// element.
Element Dialog(Context& c, bool* open, bool escapeBlocked, const std::function<void(Element card)>& content,
               float width, float height) {
  if (!open || !*open) return {};
  auto [w, h] = c.Size();
  const auto& t = theme::Of(c);
  Element card;
  ui::Overlay(c, [&] {
    // The top padding does the vertical placing, as AlignCenter in a column centres only across
    // it: in a window 500 high the card starts at 90.
    Element backdrop = ui::Column(c)
                           .Absolute()
                           .Left(0)
                           .Top(0)
                           .Right(0)
                           .Bottom(0)
                           .Modal()
                           .Material(std::make_shared<Frosted>(2, Color(0, 0, 0, 140)))
                           .AlignItems(ui::AlignCenter)
                           .Padding({0.18f * h, 0, 0, 0});
    backdrop.Children([&] {
      card = ui::Column(c)
                 .Role(ui::RoleDialog)
                 .Width(width)
                 .MaxWidth(0.92f * w)
                 .Radius({12})
                 .Border(1, t.Line)
                 .Background(t.BgCard)
                 .Clip()
                 .Shadow(0, 25, 50, -12, Color(0, 0, 0, 64))
                 .LineHeight(1.5f)
                 .Shrink(0);
      // Presses inside the card are the card's, never the backdrop's.
      (void)card.Clicked();
      if (height > 0) card.Height(height);
      card.Children([&] {
        if (content) content(card);
      });
    });
    // The Escape shortcut is not even asked for while escapeBlocked is set, whereas a backdrop
    // click closes the dialog regardless.
    if (backdrop.Clicked())
      *open = false;
    else if (!escapeBlocked && backdrop.OverlayShortcut(0, keys::Escape))
      *open = false;
  });
  return card;
}

Element CenteredDialog(Context& c, bool* open, const std::function<void(Element card)>& content, float width) {
  if (!open || !*open) return {};
  auto [w, h] = c.Size();
  (void)h;
  const auto& t = theme::Of(c);
  Element card;
  // DialogBase gets the flag itself and makes both elements, so this callback only styles them and
  // copies the panel out for the return value.
  ui::DialogBase(c, open, [&](Element backdrop, Element panel) {
    backdrop.Material(std::make_shared<Frosted>(4, t.BgDeep.Alpha(0.7f)));
    panel.Width(width).MaxWidth(0.92f * w).Radius({16}).Border(1, t.Line).Background(t.BgCard).LineHeight(1.5f);
    card = panel;
    panel.Children([&] {
      if (content) content(panel);
    });
  });
  return card;
}

namespace {

bool lightboxButton(Context& c, const std::string& label, const std::string& tip, bool square, int weight,
                    float size) {
  const auto& t = theme::Of(c);
  Element b = ui::Row(c).Height(36).Radius({18}).Center().Background(t.BgCard).Cursor(ui::Cursor::PointingHand)
                  .Role(ui::RoleButton).Label(tip);
  if (square)
    b.Width(36);
  else
    b.Padding({0, 14});
  // Hover is read before the border and text are built because both take their colours from it.
  bool hovered = b.Hovered();
  b.Border(1, hovered ? t.Line : t.LineSoft);
  b.Children([&] {
    ui::Text(c, label)
        .FontSize(theme::FS(size))
        .FontWeight(theme::FW(weight))
        .LineHeight(1)
        .SingleLine()
        .TextColor(hovered ? t.Ink : t.InkMid);
  });
  Tooltip(c, b, tip);
  return b.Clicked();
}

}  // namespace

void Lightbox(Context& c, bool* open, const std::vector<LightboxAction>& actions,
              const std::function<void(float w, float h)>& content) {
  if (!open || !*open) return;
  auto [w, h] = c.Size();
  const auto& t = theme::Of(c);
  // The fixed 64 margin wins over the share in windows narrower than 800 or lower than about 533.
  // At 1000 × 700 this gives 920 × 616; at 60 wide W is -4, hence the clamps to 1 below.
  float W = std::min({0.92f * w, 1400.0f, w - 64}), H = std::min({0.88f * h, 1000.0f, h - 64});
  ui::Overlay(c, [&] {
    Element backdrop = ui::Box(c)
                           .Absolute()
                           .Left(0)
                           .Top(0)
                           .Right(0)
                           .Bottom(0)
                           .Modal()
                           .Center()
                           .Background(Color(0, 0, 0, 140))
                           .Label("Expanded diagram");
    bool close = false;
    backdrop.Children([&] {
      Element panel = ui::Column(c)
                          .Role(ui::RoleDialog)
                          .Size(std::max(1.0f, W), std::max(1.0f, H))
                          .Radius({10})
                          .Background(t.BgCard)
                          .Shadow(0, 24, 80, 0, Color(0, 0, 0, 89))
                          .Padding({32})
                          .Center()
                          .Clip()
                          .Shrink(0);
      (void)panel.Clicked();
      panel.Children([&] {
        // 64 is the panel's padding of 32 on both sides, so a 920 × 616 panel offers 856 × 552.
        if (content) content(std::max(1.0f, W - 64), std::max(1.0f, H - 64));
      });
      ui::Row(c).Absolute().Top(20).Right(20).Gap(12).Children([&] {
        // Actions run in the middle of this loop, so one must not change the vector it came from.
        // Running one does not close the lightbox unless it clears the flag itself.
        for (const LightboxAction& a : actions)
          if (lightboxButton(c, a.Label, a.Tip, false, 600, 12) && a.Action) a.Action();
        if (lightboxButton(c, "×", "Close diagram", true, 400, 24)) close = true;
      });
    });
    // The close button, backdrop and Escape meet in one local flag, and *open is written once,
    // after everything is built.
    if (backdrop.Clicked()) close = true;
    if (backdrop.OverlayShortcut(0, keys::Escape)) close = true;
    if (close) *open = false;
  });
}

}  // namespace nadro::kit
