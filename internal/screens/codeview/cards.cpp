/*
 * Draws the comment parts of a code view: numbered badges, the card of a saved comment, the
 * comment editor and the two cells (gutter and code) of a diff line. It also turns a press, drag
 * and release on a line's + button into a pair of line references. drawCells makes that button and
 * hands it to the shared rangeDrag, whose input handler runs after the drawing call has returned
 * and finds rows through its list of spans. Callbacks may be empty: each is tested before it is
 * called. Nothing here stores comments; results leave through the callbacks and the returned
 * cellClick.
 */
#include "internal/screens/codeview/cards.h"

#include <algorithm>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::codeview {

namespace {

using theme::kMono;

bool space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

void cardShadow(const ui::Element& e) { e.Shadow(0, 1, 2, 0, ui::Color(0, 0, 0, 13)); }

}  // namespace

// Numbers count anchored quotes only, from 1, in list order. A quote without an anchor gets no
// entry and leaves no gap, and a repeated ID keeps its first number: anchored a, unanchored b,
// anchored c, then a again gives a=1 and c=2.
std::map<std::string, int> quoteNumbers(const logic::Comments& cm) {
  std::map<std::string, int> numbers;
  int next = 0;
  for (const auto& q : cm.Quotes)
    if (q.Anchored() && !numbers.count(q.ID)) numbers[q.ID] = ++next;
  return numbers;
}

// An empty string is blank too, as all_of holds on an empty range. Only the ASCII characters
// listed in space count, so a no-break space is text.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), space);
}

// The object must be owned by a shared_ptr, or weak_from_this gives an empty pointer and the
// handler ignores every event. The weak pointer also lets the handler outlive the drag: an event
// that comes after the drag is gone is left unhandled. Old has a handle of its own and any other
// side uses the second; a handle that still resolves is not bound again.
void rangeDrag::button(ui::Context& c, const ui::Element& e, LineRef ref, CommentFunc cb) {
  ui::Handle& h = btns[ref.Side == Side::Old ? 0 : 1];
  if (!c.Resolve(h).Valid()) e.Bind(h);
  std::weak_ptr<rangeDrag> self = weak_from_this();
  ui::Context cc = c;
  e.HandleInput([self, ref, h, cc, cb = std::move(cb)](const ui::InputEvent& ev) mutable {
    auto d = self.lock();
    if (!d) return false;
    // A move reports Y relative to the button, while at compares with the y0 of the spans, so the
    // button's top is added in input: a top of 200 and a Y of 45 look up 245. Other events don't
    // use the top, so it stays 0 for them.
    float top = ev.Kind == ui::InputPointerMove && d->active ? h.Bounds(cc).Y : 0;
    return d->input(ev, ref, top, cb);
  });
}

// A drag lives from a press of button 0 to the release; moves and releases outside one are left
// unhandled. A press without a move reports the same line twice.
bool rangeDrag::input(const ui::InputEvent& ev, LineRef ref, float winTop, const CommentFunc& cb) {
  switch (ev.Kind) {
    case ui::InputPointerDown:
      if (ev.Button != 0) return false;
      active = true;
      start = cur = ref;
      return true;
    case ui::InputPointerUp: {
      if (!active) return false;
      active = false;
      LineRef a = start, b = cur;
      // The ends are passed in the order they were dragged, not sorted, so a drag upwards gives a
      // first reference below the second. The drag is already over and both ends are copied by
      // now, so the callback may change this state without altering its own arguments.
      if (cb) cb(a, b);
      return true;
    }
    case ui::InputPointerMove:
      if (!active) return false;
      // Where no line fits, cur keeps the last line that did.
      if (auto l = at(winTop + ev.Y)) cur = *l;
      return true;
    default:
      return false;
  }
}

// Picks the last row that starts at or above y. With rows at 0, 18 and 36, a y of 20 gives the
// second; a y of -5 falls back to the first and 500 gives the last, so dragging past either end
// still lands on a row. The spans are sorted in place first, since the scan relies on ascending
// y0.
std::optional<LineRef> rangeDrag::at(float y) {
  if (spans.empty()) return std::nullopt;
  std::stable_sort(spans.begin(), spans.end(), [](const rowSpan& a, const rowSpan& b) { return a.y0 < b.y0; });
  size_t i = 0;
  for (size_t k = 0; k < spans.size(); k++)
    if (spans[k].y0 <= y) i = k;
  const rowSpan& s = spans[i];
  for (const LineRef& r : s.refs) {
    if (r.Line == 0 || r.File != start.File) continue;
    // In a split row the range also stays on the side it started on. In other rows the first
    // fitting reference wins, whichever its side.
    if (s.split && r.Side != start.Side) continue;
    return r;
  }
  return std::nullopt;
}

ui::Element numberBadge(ui::Context& c, const theme::Theme& t, int number) {
  return ui::Box(c).Size(20, 20).Radius({10}).Shrink(0).Center().Background(t.CommentDiff).Children([&] {
    ui::Text(c, std::to_string(number)).Font(kMono).FontSize(theme::FS(10)).TextColor(t.BgDeep);
  });
}

ui::Element commentCard(ui::Context& c, int number, const std::string& text, std::function<void()> open,
                        std::function<void()> remove) {
  const theme::Theme& t = theme::Of(c);
  ui::Element card = ui::Row(c)
                         .MaxWidth(560)
                         .AlignItems(ui::AlignStart)
                         .Gap(8)
                         .Radius({12})
                         .Border(1, t.Line)
                         .Background(t.BgCard)
                         .Padding({8, 10});
  cardShadow(card);
  card.Children([&] {
    numberBadge(c, t, number);
    ui::Element body = ui::ButtonBase(c)
                           .Grow(1)
                           .Shrink(1)
                           .MinWidth(0)
                           .Padding({1, 0, 0, 0})
                           .Cursor(ui::Cursor::IBeam)
                           .FocusRing(false)
                           .Label(text);
    body.Children([&] {
      ui::Text(c, text).FontSize(theme::FS(12)).FixedLineHeight(17).TextColor(t.Ink);
    });
    if (body.Clicked() && open) open();
    ui::Element rm = ui::ButtonBase(c)
                         .Shrink(0)
                         .Padding({4})
                         .Radius({4})
                         .Label(i18n::T("composer.removeQuote"))
                         .FocusRing(false);
    // The button is hidden by opacity instead of being left out, so the text keeps its width on
    // hover and keyboard focus can still reach the button and reveal it.
    bool shown = card.Hovered() || rm.Focused();
    rm.Opacity(shown ? 1 : 0);
    rm.Children([&] { kit::Icon(c, icons::Cross, 12, rm.Hovered() ? t.Ink : t.InkDim); });
    if (rm.Clicked() && remove) remove();
  });
  return card;
}

ui::Element commentEditor(ui::Context& c, const editorProps& p) {
  const theme::Theme& t = theme::Of(c);
  ui::Element col = ui::Column(c)
                        .AlignSelf(ui::AlignStretch)
                        .MaxWidth(560)
                        .Shrink(1)
                        .Gap(8)
                        .Radius({12})
                        .Border(1, t.Line)
                        .Background(t.BgCard)
                        .Padding({10});
  cardShadow(col);
  col.Children([&] {
    ui::Row(c).Shrink(1).AlignItems(ui::AlignCenter).Gap(8).Children([&] {
      if (p.number != 0) numberBadge(c, t, p.number);
      ui::Text(c, i18n::T("composer.quoteSelection"))
          .FontSize(theme::FS(12))
          .FixedLineHeight(18)
          .FontWeight(400)
          .TextColor(t.Ink)
          .Shrink(0);
      if (!p.label.empty())
        ui::Text(c, p.label)
            .Font(kMono)
            .FontSize(theme::FS(10.5f))
            .TextColor(t.InkDim)
            .SingleLine()
            .Shrink(1)
            .MinWidth(0);
    });
    // The handlers below run after this function has returned, so they share the flag through a
    // pointer and hold their own copies of the callbacks instead of referring to p. While an input
    // method is composing, Enter and Escape are left to it.
    auto composing = std::make_shared<bool>(false);
    std::string placeholder = i18n::T("composer.quoteCommentPlaceholder");
    ui::Element area = ui::TextAreaBase(c, p.text)
                           .FontSize(theme::FS(12))
                           .TextColor(t.Ink)
                           .Placeholder(placeholder)
                           .Label(placeholder)
                           .Padding({8})
                           .Radius({8})
                           .Background(t.BgDeep)
                           .AutoFocus()
                           .Height(72);
    *composing = area.Composing();
    area.Border(1, area.Focused() ? t.Accent : t.Line);
    auto save = p.onSave;
    auto cancel = p.onCancel;
    // Ctrl+Return saves through the text-key hook, whose key reads the
    // editor's own text: the bound string is a frame behind typed keys.
    area.OnTextKey([composing, save](ui::TextKey& k) {
      if (*composing) return false;
      if (k.Key == ruvo::platform::keys::Enter && (k.Mods & (ruvo::platform::ModControl | ruvo::platform::ModCommand))) {
        if (save) save(k.Text());
        return true;
      }
      return false;
    });
    area.HandleInput([composing, cancel](const ui::InputEvent& ev) {
      if (ev.Kind != ui::InputKeyDown || *composing) return false;
      if (ev.Key == ruvo::platform::keys::Escape) {
        if (cancel) cancel();
        return true;
      }
      return false;
    });
    ui::Row(c).AlignItems(ui::AlignCenter).Gap(8).Children([&] {
      logic::Chord chord;
      chord.Mod = true;
      chord.Key = "Enter";
      kit::ChordHint(c, chord);
      ui::Spacer(c);
      std::string cancelText = i18n::T("common.cancel");
      ui::Element cb = ui::ButtonBase(c).Padding({6, 12}).Radius({8}).FocusRing(false).Label(cancelText);
      cb.Children([&] {
        ui::Text(c, cancelText).FontSize(theme::FS(11)).FixedLineHeight(18).TextColor(cb.Hovered() ? t.Ink : t.InkDim);
      });
      if (cb.Clicked() && cancel) cancel();
      std::string saveText = i18n::T("embed.saveComment");
      // A null text counts as empty, which is what makes the dereference in the click test below
      // valid.
      bool empty = !p.text || blank(*p.text);
      ui::Element sb = ui::ButtonBase(c)
                           .Padding({6, 12})
                           .Radius({8})
                           .Background(t.Accent)
                           .FocusRing(false)
                           .Label(saveText)
                           .Disabled(empty)
                           .Opacity(empty ? 0.4f : 1);
      sb.Children([&] {
        ui::Text(c, saveText).FontSize(theme::FS(11)).FixedLineHeight(18).Bold().TextColor(t.BgDeep);
      });
      if (sb.Clicked() && !empty && save) save(*p.text);
    });
  });
  return col;
}

// Adds two sibling elements to the container being built, gutter first, so the caller supplies the
// row. The palette pointer must not be null. Kind 0 is a place with no line: it gets a plain
// gutter and stripes, and never reports a click.
cellClick drawCells(ui::Context& c, const cell& k, const lineOpts& o) {
  const Palette& pal = *o.pal;
  cellClick out;
  if (k.kind == 0) {
    ui::Box(c).Width(o.gutter).Shrink(0).Background(pal.Bg);
    ui::Box(c).Grow(1).Basis(0).MinWidth(0).Height(18).Background(pal.Bg).Stripes(pal.Buffer, 1.4f, 4.2f, 45);
    return out;
  }
  ui::Element g = ui::Box(c)
                      .Width(o.gutter)
                      .Shrink(0)
                      .Background(pal.gutterBg(k.kind, o.selected))
                      .Cursor(ui::Cursor::PointingHand);
  g.Children([&] {
    if (o.changeBar && (k.kind == '+' || k.kind == '-')) {
      ui::Element bar = ui::Box(c).Absolute().Left(0).Top(0).Bottom(0).Width(4);
      if (k.kind == '+')
        bar.Background(pal.AddBar);
      else
        bar.Background(pal.DelBar).Stripes(pal.DelLine, 1, 1, 90);
    }
    std::string scratch;
    // The number sits at the end of a row as wide as the gutter: a text
    // aligned to its end within its own padding is placed past the gutter's
    // edge when it is one digit wide.
    ui::Row(c).Width(o.gutter).Justify(ui::AlignEnd).Padding({0, o.m.numCh, 0, 2 * o.m.numCh}).Children([&] {
      ui::Text(c, numberText(k.num, scratch))
          .Font(kMono)
          .FontSize(11)
          .FixedLineHeight(18)
          .FontFeatures({"tnum"})
          .TextColor(pal.numberColor(k.kind, o.selected))
          .SingleLine();
    });
    bool dragging = o.drag && o.drag->active;
    // During a drag the hovered rows show no button, but a row with dragStart set keeps its own,
    // because that element's handler takes the moves and the release.
    if (o.commentable && o.drag && ((o.hovered && !dragging) || o.dragStart)) {
      ui::Element b = ui::Box(c)
                          .Absolute()
                          .Left(o.btnLeft)
                          .Top(0)
                          .Size(18, 18)
                          .Radius({4})
                          .Background(pal.Modified)
                          .Label("Comment")
                          .Role(ui::RoleButton)
                          .Cursor(ui::Cursor::PointingHand)
                          .Center();
      b.Children([&] {
        ui::Text(c, "+").Font(kMono).FontSize(theme::FS(14)).Bold().FixedLineHeight(18).TextColor(pal.Bg);
      });
      o.drag->button(c, b, o.ref, o.onComment);
    }
  });
  if (g.Clicked()) {
    out.clicked = true;
    out.mods = g.ClickModifiers();
  }
  ui::Element code = ui::Box(c).Grow(1).Basis(0).MinWidth(0).ClipX().Background(
      pal.lineBg(k.kind, o.hovered, o.selected));
  code.Children([&] {
    static const std::vector<ui::Span> none;
    ui::Element t = ui::RichText(c, o.runs ? *o.runs : none)
                        .Font(kMono)
                        .FontSize(12)
                        .FixedLineHeight(18)
                        .TextColor(pal.Fg);
    // Wrapped text is laid out in the flow, so the cell grows with its lines. Unwrapped text is
    // placed absolutely and adds no height, hence the fixed 18 below. It is shifted by the scroll
    // offset: with ch 7 and scrollX 21 it starts at -14, and ClipX cuts off its first two
    // characters.
    if (o.wrap) {
      t.Padding({0, o.m.ch, 0, o.m.ch});
    } else {
      t.NoWrap().Absolute().Top(0).Left(o.m.ch - o.scrollX);
    }
  });
  if (!o.wrap) code.Height(18);
  return out;
}

}  // namespace nadro::codeview
