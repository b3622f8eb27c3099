/*
 * Shows hint cards beside elements and draws key caps. ShortcutTip times the hover itself and
 * builds a card through TipCard, while TooltipKeys leaves showing to the toolkit's tooltip; both
 * fill the card with tipCard. ShortcutTip must be called in every build of its element, because it
 * notices there that the pointer has come, pressed or left.
 */
#include "internal/kit/tip.h"

#include "internal/kit/plain.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

namespace {

// The state of one hover. A zero since means that the wait has not begun; down stays set after a
// press until the pointer leaves.
struct tipState {
  Time since{};
  bool down = false;
};
struct tipStateKey {
  bool operator==(const tipStateKey&) const = default;
};

// The anchors on the element and on the card, and the card's margin side
// (0 top, 1 right, 2 bottom, 3 left), for a side and alignment.
struct placement {
  ui::Anchor at, self;
  int marginSide;
};
// An alignment outside 0 to 2 counts as 0, and an unknown side as below. TipLeft ignores the
// alignment. For example, TipAbove with 1 joins the card's bottom centre to the element's top
// centre, with the margin at the card's bottom.
placement place(int side, int align) {
  if (align < 0 || align > 2) align = 0;
  switch (side) {
    case TipAbove: {
      const ui::Anchor at[] = {ui::AnchorTopLeft, ui::AnchorTop, ui::AnchorTopRight};
      const ui::Anchor self[] = {ui::AnchorBottomLeft, ui::AnchorBottom, ui::AnchorBottomRight};
      return {at[align], self[align], 2};
    }
    case TipLeft:
      return {ui::AnchorLeft, ui::AnchorRight, 1};
    default: {
      const ui::Anchor at[] = {ui::AnchorBottomLeft, ui::AnchorBottom, ui::AnchorBottomRight};
      const ui::Anchor self[] = {ui::AnchorTopLeft, ui::AnchorTop, ui::AnchorTopRight};
      return {at[align], self[align], 0};
    }
  }
}

}  // namespace

void tipCard(Context& c, const Element& card, std::string_view text, const std::vector<std::string>& keys) {
  const auto& t = theme::Of(c);
  // The conditional yields a string of its own, and binding it to the reference keeps it alive to
  // the end of the function.
  const std::string& family = theme::SansFamily().empty() ? std::string("Space Grotesk") : theme::SansFamily();
  // The right padding drops from 10 to 4 when key chips end the row.
  card.Row()
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .Padding({4, keys.empty() ? 10.0f : 4.0f, 4, 10})
      .Radius({8})
      .Border(1, t.Line)
      .Background(t.BgCard)
      .Shadow(0, 10, 15, -3, Color(0, 0, 0, 64));
  card.Children([&] {
    Element label = ui::Text(c, WithoutControls(text, 4096, true))
                        .Font(family)
                        .FontSize(theme::FS(11.5f))
                        .FontWeight(400)
                        .TextColor(t.Ink);
    // Text without a line break stays on one line however long it is; text with one wraps at 360.
    if (text.find('\n') == std::string_view::npos)
      label.SingleLine();
    else
      label.MaxWidth(360);
    if (keys.empty()) return;
    ui::Row(c).Gap(2).AlignItems(ui::AlignCenter).Children([&] {
      for (const std::string& k : keys)
        ui::Row(c)
            .PaddingX(4)
            .Radius({4})
            .Background(t.Line)
            .Height(18)
            .Center()
            .Children([&] {
              ui::Text(c, k).Font(family).FontSize(theme::FS(10.5f)).TextColor(t.InkMid).SingleLine();
            });
    });
  });
}

Element TipCard(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys,
                int side, int align) {
  placement pl = place(side, align);
  Element card;
  ui::Overlay(c, [&] {
    card = ui::Row(c).AttachTo(e, pl.at, pl.self).Role(ui::RoleTooltip).PassThrough();
    // The gap of 6 goes on the side of the card that faces the element.
    switch (pl.marginSide) {
      case 0: card.Margin({6, 0, 0, 0}); break;
      case 1: card.Margin({0, 6, 0, 0}); break;
      default: card.Margin({0, 0, 6, 0}); break;
    }
    tipCard(c, card, text, keys);
  });
  return card;
}

void ShortcutTip(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys,
                 int side, int align, bool off) {
  // Set before the early returns, so the hint is there for accessibility even while no card shows.
  e.Description(WithoutControls(text, 4096, true));
  tipState* st = ui::Local<tipState>(e, ui::Key::Of(tipStateKey{}), [] { return tipState{}; });
  if (!st) return;
  // Leaving clears the state, so the next hover waits in full again and an earlier press no longer
  // counts.
  if (!e.Hovered()) {
    *st = tipState{};
    return;
  }
  Time now = c.Now();
  // A quick click can press and release between two frames, so that no
  // build sees it pressed; its click counts as the press.
  if (e.Pressed() || e.Clicked()) st->down = true;
  if (st->since == Time{}) st->since = now;
  // Checked after the start time is set, so the wait also runs while off is set; once off is
  // cleared, the card may show at once.
  if (st->down || off || text.empty()) return;
  constexpr Duration wait = std::chrono::milliseconds(500);
  if (now - st->since < wait) {
    // A resting pointer may cause no new build, so one is requested for the time left: after 200
    // ms of hovering, in 300 ms.
    c.After(st->since + wait - now);
    return;
  }
  TipCard(c, e, text, keys, side, align);
}

Element TooltipKeys(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys) {
  e.Description(WithoutControls(text, 4096, true));
  if (text.empty()) return e;
  std::string txt(text);
  ui::TooltipBase(c, e, [&c, &e, txt, keys](Element tip) {
    // Joins the tip's top to the element's bottom, with the same gap of 6 as TipCard.
    tip.AttachTo(e, ui::AnchorBottom, ui::AnchorTop).Margin({6, 0, 0, 0});
    tipCard(c, tip, txt, keys);
  });
  return e;
}

Element Tooltip(Context& c, const Element& e, std::string_view text) { return TooltipKeys(c, e, text, {}); }

Element HintKey(Context& c, std::string_view label) {
  const auto& t = theme::Of(c);
  return ui::Row(c)
      .Shrink(0)
      .Padding({1, 4})
      .Radius({4})
      .Border(1, t.Line)
      .Background(t.Ink.Alpha(0.04f))
      .Children([&] { ui::Text(c, label).Font("system-ui").FontSize(theme::FS(10)).TextColor(t.InkMid).SingleLine(); });
}

// Makes one cap for each part that FormatChord returns, in that order.
Element ChordHint(Context& c, const logic::Chord& chord) {
  return ui::Row(c).Gap(2).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
    for (const std::string& part : logic::FormatChord(chord)) HintKey(c, part);
  });
}

}  // namespace nadro::kit
