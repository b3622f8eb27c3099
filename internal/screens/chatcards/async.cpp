// The card of questions an agent asked without waiting: one block per
// question with its choices and a free-text box, and one Answer button that
// sends every answer at once, with the reply text built from them.
#include "base/unicode.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/screens/chatcards/text.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::chatcards {

using ui::Context;
using ui::Element;

// Sizes the per-question state to the list. Only the count is compared, so redraws with the same
// number of questions keep the user's choices and typed text; a different count discards both. The
// first option starts out chosen, and -1 marks a question that has no options: for questions with
// 3, 0 and 2 options, selected becomes 0, -1, 0.
void AsyncQuestion::setup(const std::vector<transcriptui::AskUserQuestionItem>& questions) {
  if (questions.size() == selected.size()) return;
  selected.clear();
  for (const auto& q : questions) selected.push_back(q.Options.empty() ? -1 : 0);
  custom.assign(questions.size(), "");
}

// Draws the card and handles its input in the same pass. Answers are computed before the controls
// run, so each handler that changes state asks for another pass.
void AsyncQuestion::View(Context& c, const std::vector<transcriptui::AskUserQuestionItem>& questions,
                         const SendFunc& given) {
  // Must come first: the loops below index selected and custom by question without a bounds check.
  setup(questions);
  // Without a runner an outcome could not come back to the UI thread.
  const SendFunc send = Runner ? given : nullptr;
  const theme::Theme& t = theme::Of(c);
  const auto answers = transcriptui::AsyncQuestionAnswers(questions, selected, custom);
  const auto [reply, replyOK] = transcriptui::AsyncQuestionReply(questions, selected, custom);
  // Locks the choices and text boxes while a send is running and after it has finished.
  const bool done = act.busy || sent;
  ui::Column(c).FillWidth().Radius({10}).Border(1, t.Line).Background(t.BgCard).Padding({12}).Children([&] {
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Margin({0, 0, 12, 0}).Children([&] {
      kit::Icon(c, icons::HelpCircle, 13, t.SyntaxPurple);
      ui::Text(c, i18n::T("chat.questionBadge"))
          .FontSize(theme::FS(11))
          .FontWeight(theme::FW(500))
          .TextColor(t.SyntaxPurple);
    });
    ui::Column(c).Gap(16).MinWidth(0).Children([&] {
      for (size_t qi = 0; qi < questions.size(); ++qi) {
        const transcriptui::AskUserQuestionItem& q = questions[qi];
        const std::string qtext = plain(q.Question, true);
        // Typed text takes precedence over the options. With option 0 selected and "maybe" typed,
        // no radio is checked; selected still holds 0, so emptying the box, or leaving only spaces
        // in it, brings the mark back.
        const bool blank = base::TrimSpace(custom[qi]).empty();
        ui::Column(c).Key(ui::Key(int64_t(qi))).Gap(8).MinWidth(0).Children([&] {
          ui::Text(c, qtext).FontSize(theme::FS(12.5f)).FontWeight(theme::FW(400)).TextColor(t.Ink);
          for (size_t oi = 0; oi < q.Options.size(); ++oi) {
            const std::string label = plain(q.Options[oi].Label, false);
            const bool chosen = selected[qi] == int(oi) && blank;
            Element box = ui::Box(c)
                              .Key(ui::Key(int64_t(oi)))
                              .Radius({8})
                              .Padding({8, 12})
                              .Role(ui::RoleRadio)
                              .Label(label)
                              .Checked(chosen)
                              .AccessDisabled(done);
            if (chosen)
              box.Border(1, t.Accent.Alpha(0.3f)).Background(t.Accent.Alpha(0.06f));
            else
              box.Border(1, !done && box.Hovered() ? t.LineFrame : t.Line);
            if (done)
              box.Opacity(0.6f);
            else
              box.Cursor(ui::Cursor::PointingHand);
            box.Children([&] {
              ui::Text(c, label).FontSize(theme::FS(12.5f)).TextColor(chosen ? t.Accent : t.InkMid);
            });
            // Picking an option also drops the typed text, which would otherwise keep the option
            // unchecked.
            if (!done && box.Clicked()) {
              selected[qi] = int(oi);
              custom[qi].clear();
              c.Invalidate();
            }
          }
          const std::string placeholder = i18n::T("chat.answer");
          // The box edits custom[qi] in place, so custom must not be resized while the card is
          // being built; setup has already done that.
          Element area = ui::TextAreaBase(c, &custom[qi])
                             .FontSize(theme::FS(12.5f))
                             .TextColor(t.Ink)
                             .Placeholder(placeholder)
                             .Label(plain(q.Question, false) + " \u2014 " + placeholder)
                             .Radius({8})
                             .Border(1, t.Line)
                             .Padding({8, 12})
                             .Height(48)
                             .Disabled(done);
          // The radios above were drawn from the earlier text, so their marks need another pass.
          if (area.Changed()) c.Invalidate();
        });
      }
    });
    if (!act.err.empty())
      ui::Text(c, plain(act.err, true))
          .FontSize(theme::FS(11.5f))
          .TextColor(t.Danger)
          .Role(ui::RoleAlert)
          .Label(plain(act.err, false));
    ui::Row(c).Justify(ui::AlignEnd).Children([&] {
      // Without a runner send is empty, which leaves the button disabled. A running send is passed
      // to the button separately.
      const bool enabled = replyOK && answers && bool(send) && !sent;
      if (primary(c, answerLabel(act.busy), enabled, act.busy)) {
        // Copies, because the task may outlive this pass and its locals.
        std::vector<transcriptui::AsyncQuestionAnswer> list = *answers;
        std::string text = reply;
        // The last callback sets sent; until it runs, act.busy alone keeps the card locked.
        act.run(Runner, "", [send, list, text](const base::Context& ctx) { return send(ctx, list, text); },
                [this] { sent = true; });
        c.Invalidate();
      }
    });
  });
}

}  // namespace nadro::screens::chatcards
