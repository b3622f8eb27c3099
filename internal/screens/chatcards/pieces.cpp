// The action runner, the error text of a failed answer, and the pieces
// every interactive card is built from.
#include <utility>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/screens/chatcards/text.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::chatcards {

using ui::Color;
using ui::Context;
using ui::Element;

std::string ErrorText(const base::Error& err) {
  if (!err) return "";
  // A message from the daemon wins over the key, so translation is tried only when there is none.
  if (const ActionFailure* f = base::As<ActionFailure>(err); f && f->Message.empty() && !f->Key.empty()) {
    i18n::Vars vars;
    for (const auto& [k, v] : f->Params) vars.emplace(k, v);
    std::string text = i18n::T(f->Key, vars);
    // A result equal to the key counts as having no translation; the error's own text is shown
    // instead of a bare key.
    if (text != f->Key) return text;
  }
  return err.Message();
}

void action::reset() {
  busy = false;
  what.clear();
  err.clear();
  // Makes apply ignore an answer still under way: one started at gen 0 finds gen 1 and leaves the
  // new state alone. The request itself is not cancelled here.
  ++gen;
}

void action::run(base::Runner* runner, std::string name, std::function<base::Error(const base::Context&)> fn,
                 std::function<void()> ok) {
  // A second click during an answer is dropped here, not queued.
  if (busy || !fn || !runner) return;
  // The scope is kept from answer to answer and replaced only when the owner hands over another
  // runner, which also ends work left on the old one.
  if (from_ != runner) {
    tasks_ = runner->Scope();
    from_ = runner;
  }
  busy = true;
  what = std::move(name);
  err.clear();
  // Taken by value before the start, so that the outcome can be matched against a later reset.
  const uint64_t started = gen;
  // The outcome handler may hold this because tasks_ is a member: when the action goes, its scope
  // goes and drops the outcome.
  auto task = tasks_->Start([fn = std::move(fn)](const base::Context& ctx) { return fn(ctx); },
                            [this, started, ok](base::Error e) {
                              // Applied before ok runs, so ok already sees the action idle and its
                              // error cleared.
                              apply(started, e);
                              if (!e && ok) ok();
                            });
  // A closed runner never delivers an outcome, so without this the card would stay busy for good.
  if (task.Canceled()) apply(started, base::Error::New("the app is closing"));
}

void action::apply(uint64_t started, const base::Error& e) {
  if (started != gen) return;
  busy = false;
  what.clear();
  // Success yields an empty text, which leaves no error to show.
  err = ErrorText(e);
}

std::string answerLabel(bool busy) { return i18n::T(busy ? "chat.answering" : "chat.answer"); }

// The given alpha affects the border only; the glow uses the same color at a fixed 0.06.
Element card(Context& c, const std::function<void()>& body, float alpha, Color color) {
  const theme::Theme& t = theme::Of(c);
  return ui::Column(c)
      .FillWidth()
      .Radius({12})
      .Border(1, color.Alpha(alpha))
      .Background(t.BgCard)
      .Padding({14, 16})
      .Shadow(0, 0, 24, 0, color.Alpha(0.06f))
      .Children(body);
}

void badge(Context& c, std::string_view label, std::string_view text, Color color) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Margin({0, 0, 10, 0}).Children([&] {
    ui::Box(c).Radius({4}).Background(color.Alpha(0.12f)).Padding({2, 6}).Shrink(0).Children([&] {
      ui::Text(c, label)
          .FontSize(theme::FS(9.5f))
          .FontWeight(theme::FW(600))
          .LetterSpacing(0.24f)
          .TextColor(color);
    });
    ui::Text(c, plain(text, false)).FontSize(theme::FS(12)).TextColor(t.InkDim).MinWidth(0);
  });
}

void errorBand(Context& c, std::string_view message) {
  // Lets a card pass its action's error on every frame without checking it first.
  if (message.empty()) return;
  const theme::Theme& t = theme::Of(c);
  ui::Row(c)
      .Margin({10, 0, 0, 0})
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .Radius({8})
      .Border(1, t.Danger.Alpha(0.3f))
      .Background(t.Danger.Alpha(0.06f))
      .Padding({6, 12})
      .Role(ui::RoleAlert)
      .Label(plain(message, false))
      .Children([&] {
        kit::Icon(c, icons::AlertTriangle, 12, t.Danger).Shrink(0);
        ui::Text(c, plain(message, true)).FontSize(theme::FS(11.5f)).TextColor(t.DiffDel).MinWidth(0);
      });
}

void footer(Context& c, const std::function<void()>& body) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c).Margin({12, 0, 0, 0}).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
    ui::Text(c, i18n::T("chat.verifiedKeys"))
        .Font(kMono)
        .FontSize(theme::FS(10))
        .TextColor(t.InkFaint)
        .Grow(1)
        .MinWidth(0);
    body();
  });
}

namespace {

// Shared by both button styles. A disabled or busy button is still drawn and labelled, but shows
// no hover and reports no click.
bool button(Context& c, std::string_view label, bool enabled, bool busy, bool filled) {
  const theme::Theme& t = theme::Of(c);
  Element b = ui::Box(c)
                  .Radius({8})
                  .Padding({7, 16})
                  .Shrink(0)
                  .Role(ui::RoleButton)
                  .Label(label)
                  .Busy(busy)
                  .AccessDisabled(!enabled || busy);
  const bool live = enabled && !busy;
  const bool hover = live && b.Hovered();
  if (filled)
    b.Background(t.Accent);
  else
    b.Border(1, hover ? t.Danger.Alpha(0.4f) : t.Line);
  // Disabled is tested before busy, so a button that is both gets the fainter 0.4.
  if (!enabled)
    b.Opacity(0.4f);
  else if (busy)
    b.Opacity(0.6f);
  else {
    b.Cursor(ui::Cursor::PointingHand);
    // A filled button shows hover by fading, while an outlined one changes its border and text
    // color.
    if (filled && hover) b.Opacity(0.9f);
  }
  b.Children([&] {
    ui::Text(c, label)
        .FontSize(theme::FS(12))
        .FontWeight(theme::FW(600))
        .TextColor(filled ? t.BgDeep : hover ? t.DiffDel : t.InkMid)
        .SingleLine();
  });
  // The only guard against clicks on a dead button, as the element is built the same way in every
  // state.
  return live && b.Clicked();
}

}  // namespace

bool primary(Context& c, std::string_view label, bool enabled, bool busy) {
  return button(c, label, enabled, busy, true);
}

bool secondary(Context& c, std::string_view label, bool enabled, bool busy) {
  return button(c, label, enabled, busy, false);
}

Element optionMark(Context& c, bool on, bool multi) {
  const theme::Theme& t = theme::Of(c);
  // A radius of 7 is half the 14 side and gives a circle for single choice; 4 gives a rounded
  // square for multiple choice. The chosen state is a thicker border, not a fill.
  return ui::Box(c)
      .Size(14, 14)
      .Shrink(0)
      .Radius({multi ? 4.0f : 7.0f})
      .Border(on ? 4 : 2, on ? t.Accent : t.InkFaint);
}

// Draws the state it is given and changes none. A click is reported on a selected row too, so the
// caller decides whether that clears the choice or keeps it.
bool option(Context& c, std::string_view label, std::string_view description, bool selected, bool multi) {
  const theme::Theme& t = theme::Of(c);
  const std::string name = plain(label, false);
  Element row = ui::Row(c)
                    .Gap(8)
                    .AlignItems(ui::AlignStart)
                    .Radius({9})
                    .Padding({9, 12})
                    .Cursor(ui::Cursor::PointingHand)
                    .Role(multi ? ui::RoleCheckbox : ui::RoleRadio)
                    .Label(name)
                    .Checked(selected);
  if (selected) {
    row.Border(1, t.Accent.Alpha(0.3f)).Background(t.Accent.Alpha(0.06f));
  } else {
    // Hover shows only on unselected rows; a selected one keeps its accent border.
    row.Border(1, row.Hovered() ? t.LineFrame : t.Line);
  }
  row.Children([&] {
    optionMark(c, selected, multi).Margin({2, 0, 0, 0});
    ui::Column(c).MinWidth(0).Grow(1).Children([&] {
      ui::Text(c, name)
          .FontSize(theme::FS(12.5f))
          .FontWeight(theme::FW(400))
          .TextColor(selected ? t.Ink : t.InkMid);
      if (!description.empty())
        ui::Text(c, plain(description, true)).FontSize(theme::FS(11)).LineHeight(1.375f).TextColor(t.InkDim);
    });
  });
  return row.Clicked();
}

}  // namespace nadro::screens::chatcards
