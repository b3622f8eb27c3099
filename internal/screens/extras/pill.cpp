/*
 * Draws the state of the read-aloud engine from one copy of its playback record per frame, so the
 * text, colours and icons of a frame agree. The record's text comes from pillText(), and the
 * number of waiting jobs is added beside it. A click goes straight back to the engine as Stop(),
 * and the next frame is built from the record that leaves.
 */
#include "internal/screens/extras/pill.h"

#include <memory>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::screens::extras {

namespace ui = ruvo::ui;

// A failure shows the engine's own message and ignores the title: "HTTP 401" even when the label
// is "Fix the build". Loading and playing share one text.
std::string pillText(const Playback& p) {
  if (p.Status == kError) return p.Error.empty() ? i18n::T("speech.failed") : p.Error;
  if (p.Label.empty()) return i18n::T("speech.speaking");
  return i18n::T("speech.speakingTitled", {{"title", p.Label}});
}

// Dark themes get much stronger shadows, 0.16 against 0.04 for the wide layer.
void composerShadow(const theme::Theme& t, const ui::Element& e) {
  auto black = [](float a) { return ui::Color(0, 0, 0, 255).Alpha(a); };
  if (t.Dark())
    e.Shadow(0, 8, 28, 0, black(0.16f)).Shadow(0, 1, 6, 0, black(0.10f));
  else
    e.Shadow(0, 6, 20, 0, black(0.04f)).Shadow(0, 1, 6, 0, black(0.03f));
}

void SpeechPill(ui::Context& c, Speech* engine) {
  if (!engine) return;
  Playback p = engine->Current();
  if (p.Status == kIdle) return;
  const theme::Theme& t = theme::Of(c);
  bool failed = p.Status == kError;
  std::string stop = i18n::T("speech.stop");
  std::string text = pillText(p);
  // Two waiting jobs give " · +2"; a failure hides the count. It is a separate text that does not
  // shrink, so a long title is cut with an ellipsis and the count stays readable.
  std::string count = !failed && p.Queued > 0 ? " · +" + std::to_string(p.Queued) : "";

  // The row spans the full width only to centre the pill; PassThrough keeps the empty strip beside
  // it from taking the pointer.
  ui::Row(c).Absolute().Top(48).Left(0).Right(0).Justify(ui::AlignCenter).PassThrough().Children([&] {
    ui::Element pill = ui::Row(c)
                           .Height(32)
                           .MaxWidthPercent(60)
                           .MinWidth(0)
                           .Gap(8)
                           .Padding({0, 8, 0, 10})
                           .Radius({16})
                           .AlignItems(ui::AlignCenter)
                           .Role(ui::RoleButton)
                           .Label(stop)
                           .Description(text + count)  // what the pill shows, for screen readers
                           .Focusable()
                           .FocusRingOffset(0)
                           .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.9f)));
    bool hovered = pill.Hovered();
    // A failure keeps its colour under the pointer.
    ui::Color ink = failed ? t.DiffDel : hovered ? t.Accent : t.Ink;
    pill.Border(1, failed ? t.Danger.Alpha(0.4f) : t.Ink.Alpha(0.1f));
    composerShadow(t, pill);
    kit::Tooltip(c, pill, stop);
    pill.Children([&] {
      if (failed)
        kit::Icon(c, icons::Speaker, 13, ink);
      else if (p.Status == kLoading)
        kit::LoaderStroke(c, 13, 1.5f, ink);
      else
        kit::Icon(c, icons::Speaker, 13, t.Accent);
      ui::Row(c).MinWidth(0).Shrink(1).AlignItems(ui::AlignCenter).Children([&] {
        ui::Element label = ui::Text(c, text)
                                .FontSize(theme::FS(11.5f))
                                .TextColor(ink)
                                .SingleLine()
                                .Ellipsis("…")
                                .Shrink(1)
                                .MinWidth(0);
        if (!theme::SansFamily().empty()) label.Font(theme::SansFamily());
        if (!count.empty())
          ui::Text(c, count)
              .FontSize(theme::FS(11.5f))
              .TextColor(t.InkDim)
              .SingleLine()
              .Shrink(0);
      });
      kit::Icon(c, failed ? icons::Cross : icons::StopSquare, 12, ink);
    });
    // The same call ends playback and dismisses a failure. This frame still shows the old record.
    if (pill.Clicked()) engine->Stop();
  });
}

}  // namespace nadro::screens::extras
