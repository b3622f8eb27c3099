// The question form card: one block per pending question with its options,
// a preview of the focused option, an optional typed answer, and one
// Answer button that hands every answer to the owner's callback.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/composer.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/screens/chatcards/text.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::chatcards {

using ui::Context;
using ui::Element;

namespace {

// Counted in characters, not bytes.
constexpr size_t kMaxTyped = 1000;
constexpr int kPreviewLines = 12;

// Returns a reference in both cases. The shared empty list has to be static, because a local one
// would be gone on return; otherwise the reference lives as long as q.
const std::vector<gw::PendingQuestionOption>& optionsOf(const gw::PendingQuestion& q) {
  static const std::vector<gw::PendingQuestionOption> none;
  return q.Options ? *q.Options : none;
}

// Blanks alone do not count as an answer.
bool hasText(const std::string& s) { return !base::TrimSpace(s).empty(); }

// Works on whole characters, since one letter may take several bytes: for a two-byte letter, i
// moves on by 2. The result is a new string because the upper-case form may differ in length.
std::string upper(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const base::utf::Rune r = base::utf::DecodeRune(s, i);
    base::utf::AppendRune(out, base::ToUpper(r.r));
    i += size_t(r.size);
  }
  return out;
}

}  // namespace

// Finds a remembered option again after the list may have changed, or gives -1. The stored index
// is tried first, so that of two options with the same label the clicked one is found. If the
// label has moved, the list is searched: {1, "B"} against "B", "A" gives 0. An empty label means
// that nothing is remembered.
int resolve(const optionRef& r, const std::vector<gw::PendingQuestionOption>& options) {
  if (r.label.empty()) return -1;
  if (r.index >= 0 && size_t(r.index) < options.size() && options[size_t(r.index)].Label == r.label) return r.index;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].Label == r.label) return int(i);
  return -1;
}

// Splits the preview into lines after dropping line breaks at its end. Empty lines in between are
// kept, so "a\n\nb" gives three lines, and an empty preview gives one empty line.
foldedPreview foldPreview(std::string_view preview, bool unfolded) {
  while (!preview.empty() && preview.back() == '\n') preview.remove_suffix(1);
  foldedPreview out;
  size_t start = 0;
  while (true) {
    const size_t nl = preview.find('\n', start);
    out.lines.emplace_back(preview.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Counts the lines beyond the limit even when they are all returned: 15 lines give 3 in both
  // states. The unfolded view needs this number to know that it can be folded again.
  out.hidden = std::max(0, int(out.lines.size()) - kPreviewLines);
  if (!unfolded && out.hidden > 0) out.lines.resize(kPreviewLines);
  return out;
}

void QuestionForm::sync(const gw::PendingPrompt& prompt) {
  const std::string k = logic::QuestionFormKey(prompt);
  // The count is compared as well, because the code below indexes selected, custom, focused and
  // unfolded by the question's position and relies on equal lengths.
  if (k == key && prompt.Questions.size() == selected.size()) return;
  key = k;
  const size_t n = prompt.Questions.size();
  selected.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    const gw::PendingQuestion& q = prompt.Questions[i];
    // A single choice starts on its first option, so it counts as answered at once. A multiple
    // choice, or a question without options, starts empty and needs some input.
    if (!q.MultiSelect && !optionsOf(q).empty()) selected[i] = {0};
  }
  custom.assign(n, "");
  focused.assign(n, {});
  unfolded.assign(n, {});
  act.reset();
}

void QuestionForm::toggle(size_t q, int index, bool multi) {
  if (q >= selected.size()) return;
  std::vector<int>& s = selected[q];
  if (!multi) {
    // In a single choice, typed text overrides the options, so a click on an option has to remove
    // the text to take effect.
    custom[q].clear();
    s = {index};
    return;
  }
  // Keeps the indexes sorted and free of duplicates, which the binary search in question() needs.
  // From {0, 2}, a click on 1 gives {0, 1, 2}, and a click on 2 gives {0}.
  auto at = std::lower_bound(s.begin(), s.end(), index);
  if (at != s.end() && *at == index)
    s.erase(at);
  else
    s.insert(at, index);
}

// Each question needs a selected option or, where text is allowed, something typed other than
// blanks. A prompt without questions is complete.
bool QuestionForm::complete(bool allowText) const {
  for (size_t i = 0; i < selected.size(); ++i)
    if (selected[i].empty() && !(allowText && hasText(custom[i]))) return false;
  return true;
}

// Gives one answer per question, in order, with the text trimmed. With option 0 selected and "x"
// typed, a single choice sends only "x", while a multiple choice sends both.
std::vector<QuestionAnswer> QuestionForm::answers(const gw::PendingPrompt& prompt, bool allowText) const {
  std::vector<QuestionAnswer> out;
  for (size_t i = 0; i < selected.size(); ++i) {
    QuestionAnswer a;
    a.OptionIndexes.assign(selected[i].begin(), selected[i].end());
    if (allowText) a.Text = std::string(base::TrimSpace(custom[i]));
    const bool multi = i < prompt.Questions.size() && prompt.Questions[i].MultiSelect;
    if (!a.Text.empty() && !multi) a.OptionIndexes.clear();
    out.push_back(std::move(a));
  }
  return out;
}

// Gives the option whose preview is shown, or -1 for none. Before any click, or when the clicked
// option has gone, the first one is used. If the chosen option has no preview, no other option
// takes its place.
int QuestionForm::previewIndex(const gw::PendingQuestion& q, size_t qi) const {
  const auto& opts = optionsOf(q);
  if (opts.empty()) return -1;
  int r = qi < focused.size() ? resolve(focused[qi], opts) : -1;
  if (r < 0) r = 0;
  return opts[size_t(r)].Preview.empty() ? -1 : r;
}

void QuestionForm::View(Context& c, const gw::PendingPrompt& prompt, bool allowText, const AnswerFunc& given) {
  sync(prompt);
  // Without a runner an outcome could not come back to the UI thread.
  const AnswerFunc answer = Runner ? given : nullptr;
  const theme::Theme& t = theme::Of(c);
  // Text fields need an owner that can take the answer; without one, the questions are shown but
  // there is nowhere to type.
  const bool fields = allowText && bool(answer);
  card(c, [&] {
    badge(c, i18n::T("chat.questionBadge"), i18n::T("chat.questionWaiting"), t.Warn);
    ui::Column(c).Gap(14).MinWidth(0).Children([&] {
      for (size_t i = 0; i < prompt.Questions.size(); ++i) question(c, i, prompt.Questions[i], fields, allowText);
    });
    errorBand(c, act.err);
    footer(c, [&] {
      if (primary(c, answerLabel(act.busy), answer && complete(allowText), act.busy)) {
        // Collected at the moment of the click and copied into the function, so the run does not
        // read the form while the UI goes on using it.
        std::vector<QuestionAnswer> a = answers(prompt, allowText);
        act.run(Runner, "", [answer, a](const base::Context& ctx) { return answer(ctx, a); });
        c.Invalidate();
      }
    });
  }, 0.35f, t.Warn);
}

void QuestionForm::question(Context& c, size_t qi, const gw::PendingQuestion& q, bool fields, bool allowText) {
  const theme::Theme& t = theme::Of(c);
  const auto& opts = optionsOf(q);
  ui::Column(c).Key(ui::Key(int64_t(qi))).MinWidth(0).Children([&] {
    if (!q.Header.empty())
      ui::Text(c, upper(plain(q.Header, false)))
          .FontSize(theme::FS(10.5f))
          .FontWeight(theme::FW(500))
          .LetterSpacing(0.26f)
          .TextColor(t.InkDim)
          .Margin({0, 0, 4, 0});
    ui::Text(c, plain(q.Question, true))
        .FontSize(theme::FS(14.5f))
        .FontWeight(theme::FW(500))
        .TextColor(t.Ink)
        .Margin({0, 0, 8, 0});
    ui::Column(c).Gap(6).MinWidth(0).Children([&] {
      // Typed text takes the marks off the options of a single choice, but selected is left alone.
      // Clearing the text therefore brings the earlier mark back.
      const bool typed = !q.MultiSelect && allowText && hasText(custom[qi]);
      const std::vector<int>& sel = selected[qi];
      for (size_t i = 0; i < opts.size(); ++i) {
        const int idx = int(i);
        const bool on = !typed && std::binary_search(sel.begin(), sel.end(), idx);
        ui::Box(c).Key(ui::Key(int64_t(i))).MinWidth(0).Children([&] {
          // The option is drawn before busy is tested, so the list stays visible during a run
          // while clicks on it are ignored.
          if (option(c, opts[i].Label, opts[i].Description, on, q.MultiSelect) && !act.busy) {
            toggle(qi, idx, q.MultiSelect);
            const optionRef here{idx, opts[i].Label};
            focused[qi] = here;
            // Only one preview per question can be unfolded. A click on another option folds it
            // again, and a click on the same option leaves it open.
            if (unfolded[qi] != here) unfolded[qi] = {};
            c.Invalidate();
          }
        });
      }
      if (int p = previewIndex(q, qi); p >= 0) optionPreview(c, qi, q, p);
      if (fields) textField(c, qi, q.Question, q.MultiSelect);
    });
  });
}

// The index must be one that previewIndex returned as 0 or more, because it is used here without a
// check.
void QuestionForm::optionPreview(Context& c, size_t qi, const gw::PendingQuestion& q, int index) {
  const theme::Theme& t = theme::Of(c);
  const gw::PendingQuestionOption& o = optionsOf(q)[size_t(index)];
  const optionRef here{index, o.Label};
  const bool open = unfolded[qi] == here;
  const foldedPreview f = foldPreview(o.Preview, open);
  const std::string title = i18n::T("chat.questionPreviewOf", {{"label", plain(o.Label, false)}});
  std::string body;
  // Each line is cleaned on its own with line breaks turned off and then joined again, so the
  // breaks in the body are just the ones that foldPreview split at.
  for (size_t i = 0; i < f.lines.size(); ++i) body += (i ? "\n" : "") + plain(f.lines[i], false);
  ui::Column(c)
      .Gap(4)
      .Radius({9})
      .Border(1, t.LineSoft)
      .Background(t.BgTerm)
      .Padding({8, 12})
      .MinWidth(0)
      .Role(ui::RoleGroup)
      .Label(title)
      .Children([&] {
        ui::Text(c, title).Font(kMono).FontSize(theme::FS(10.5f)).TextColor(t.InkDim).SingleLine();
        ui::ScrollHorizontal(c).MinWidth(0).Children([&] {
          ui::Text(c, body)
              .Font(kMono)
              .FontSize(theme::FS(11.5f))
              .LineHeight(1.4f)
              .TextColor(t.Ink)
              .NoWrap()
              .Selectable();
        });
        if (f.hidden > 0) {
          const std::string link = open ? i18n::T("chat.questionPreviewLess")
                                        : i18n::T("chat.questionPreviewMore", {{"count", f.hidden}});
          Element l = ui::Text(c, link)
                          .Font(kMono)
                          .FontSize(theme::FS(11))
                          .TextColor(t.Accent)
                          .AlignSelf(ui::AlignStart)
                          .Cursor(ui::Cursor::PointingHand)
                          .Role(ui::RoleLink)
                          .Label(link);
          if (l.Clicked()) {
            // Takes effect in the next frame, since the lines for this one are already drawn.
            unfolded[qi] = open ? optionRef{} : here;
            c.Invalidate();
          }
        }
      });
}

void QuestionForm::textField(Context& c, size_t qi, const std::string& question, bool multi) {
  const theme::Theme& t = theme::Of(c);
  // A reference into the form: the input below edits the stored answer directly.
  std::string& text = custom[qi];
  // The input can write more than the limit, so the text is cut when the field is next drawn: 1001
  // characters become 1000. Cutting by character leaves no broken bytes at the end.
  if (base::utf::RuneCount(text) > kMaxTyped) text = std::string(firstRunes(text, kMaxTyped));
  const bool has = hasText(text);
  const std::string q = plain(question, false);
  const std::string placeholder = i18n::T("chat.questionCustomPlaceholder");
  Element row = ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Radius({9}).Padding({0, 0, 0, 12}).MinWidth(0);
  row.Children([&] {
    Element mark = optionMark(c, has, multi)
                       .Role(ui::RoleButton)
                       .Label(q + " \u2014 " + placeholder + " \u2014 " + i18n::T("chat.questionCustomClear"));
    // The mark also serves as the button that clears the text, so it reacts only if there is text
    // and no answer is running.
    if (has && !act.busy) {
      mark.Cursor(ui::Cursor::PointingHand);
      if (mark.Clicked()) {
        text.clear();
        act.err.clear();
        c.Invalidate();
      }
    }
    Element in = ui::TextInputBase(c, &text)
                     .Grow(1)
                     .MinWidth(0)
                     .Padding({9, 12, 9, 0})
                     .FontSize(theme::FS(12.5f))
                     .TextColor(t.Ink)
                     .Placeholder(placeholder)
                     .Label(q + " \u2014 " + placeholder)
                     .FocusRing(false)
                     .Disabled(act.busy);
    if (has) in.FontWeight(theme::FW(400));
    // An edit removes the last failure from the card. The value of has was taken before the input
    // ran, so another frame is needed for the mark and the row to match the new text.
    if (in.Changed()) {
      act.err.clear();
      c.Invalidate();
    }
    // The row is styled after its input exists, because the border depends on the input's focus.
    // Focus comes first, then typed text, and only an empty, unfocused row reacts to the pointer.
    if (in.Focused()) {
      row.Border(1, t.Accent.Alpha(0.5f));
      if (has) row.Background(t.Accent.Alpha(0.06f));
    } else if (has) {
      row.Border(1, t.Accent.Alpha(0.3f)).Background(t.Accent.Alpha(0.06f));
    } else {
      row.Border(1, row.Hovered() ? t.LineFrame : t.Line);
    }
  });
}

}  // namespace nadro::screens::chatcards
