// The bodies of message rows: replies as Markdown, collapsible thinking,
// prompt and shell bubbles, turn footers, the reply actions under a
// finished reply, the rewind target of a prompt, and link opening.
#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/logic/links.h"
#include "internal/logic/speech.h"
#include "internal/logic/terminal_input.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {

using theme::kMono;
constexpr auto kCopiedFor = std::chrono::milliseconds(1200);

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && base::IsAsciiSpace(s[i])) ++i;
  return s.substr(i);
}

// At most n code points of s.
std::string prefixRunes(std::string_view s, int n) {
  // i counts bytes and k code points. A byte below 0x80 steps by one; otherwise the decoded size
  // is used, but at least 1, so malformed input still moves on. The min below keeps a sequence cut
  // off at the end from reaching past s.
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k)
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : static_cast<size_t>(std::max(1, base::utf::DecodeRune(s, i).size));
  return std::string(s.substr(0, std::min(i, s.size())));
}

// The shortest decimal form of a whole or fractional exit code.
std::string exitText(double v) {
  // Whole values below 1e15 fit int64_t, so 2.0 prints as "2". Others go through six decimals and
  // lose trailing zeros: 1.500000 becomes "1.5".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string formatDuration(double ms) {
  // Rounds to the nearest second, halves up: 59500 ms is 60 s and prints as "1m 0s", 400 ms as
  // "0s". Negative times become 0 and huge ones are capped, so that their conversion to int64_t
  // stays in range. Minutes are not split into hours.
  const double whole = std::floor(ms / 1000 + 0.5);
  const int64_t s = whole < 0 ? 0 : whole > 9e15 ? int64_t(9e15) : static_cast<int64_t>(whole);
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
}

// A shell record on the row wins over its text. Otherwise text like "!ls" counts as the command
// "ls", while "!" alone and "! ls" are ordinary prompts. The flag tells the two apart, as a
// recorded command may be empty.
std::pair<std::string, bool> shellOf(const transcript::TranscriptUserTextMessage& u) {
  if (u.Shell) return {u.Shell->Command, true};
  std::string_view t = trimLeft(u.Text);
  if (t.size() >= 2 && t[0] == '!' && !base::IsAsciiSpace(t[1])) return {std::string(t.substr(1)), true};
  return {"", false};
}

// Ignores whitespace entirely, so "a b" and "ab" match, as do texts that differ in line breaks.
bool sameRewindText(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::string out;
    for (char ch : s)
      if (!base::IsAsciiSpace(ch)) out += ch;
    return out;
  };
  return strip(a) == strip(b);
}

// Finds the prompt with this id and counts what follows it: PromptsAfter for later prompts,
// Occurrence for later ones with the same text. With "fix" as target, then "/clear" and "fix"
// again, both rise by one, as the slash command is no prompt here. Gives nothing when id is a
// shell row, a local echo, has no text or is not found.
std::optional<Rewind> rewindablePrompt(const Rows& rows, std::string_view id) {
  std::optional<Rewind> r;
  for (const TranscriptMessagePtr& row : rows) {
    auto u = std::dynamic_pointer_cast<const transcript::TranscriptUserTextMessage>(row);
    if (!u || u->IsLocalEcho) continue;
    std::string_view text = base::TrimAsciiSpaceView(u->Text);
    // Stands before the target is set, so the target does not count itself, and before the skip
    // below, so later shell rows with text and prompts of images alone count here but not for
    // Occurrence.
    if (r && (!text.empty() || !u->Images.empty()) && (text.empty() || text[0] != '/')) ++r->PromptsAfter;
    if (u->Shell || text.empty()) continue;
    if (!r) {
      if (u->ID == id) {
        r.emplace();
        r->Message = u;
      }
      continue;
    }
    if (sameRewindText(u->Text, r->Message->Text)) ++r->Occurrence;
  }
  return r;
}

std::vector<std::string> turnBlocksEndingAt(const Rows& rows, std::string_view id) {
  // An unknown id leaves end at the row count, so the whole list is used.
  size_t end = rows.size();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->MessageID() == id) {
      end = i + 1;
      break;
    }
  std::vector<std::string> out;
  for (std::string& b : logic::TurnTextBlocks(Rows(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(end)))) {
    // Blocks with nothing left after the strip are dropped, so callers that join them get no empty
    // paragraphs.
    std::string s = markdown::StripVisualLines(b);
    if (!base::TrimAsciiSpaceView(s).empty()) out.push_back(std::move(s));
  }
  return out;
}

// Tries the chat's own file links first, then paths as a terminal prints them, and last the
// external opener. A target that begins with "#" skips the terminal reading. Without OnOpenFile
// every target goes to the external opener.
void Chat::openLink(std::string_view target) {
  if (opts_.OnOpenFile) {
    if (auto p = logic::ChatFilePath(target, Cwd)) return opts_.OnOpenFile(*p);
    if (target.empty() || target[0] != '#')
      if (auto p = logic::TerminalFilePath(target, Cwd)) return opts_.OnOpenFile(*p);
  }
  ui::Services svc = svc_;
  logic::OpenExternalLink(target, [svc](std::string_view url) { svc.OpenURL(std::string(url)); });
}

// Null means the path cannot be opened, so a caller can test the result before offering a click.
// The returned function owns the handler and the resolved path.
std::function<void()> Chat::openFile(const std::string& path) {
  if (path.empty() || !opts_.OnOpenFile) return nullptr;
  auto p = logic::ChatFilePath(path, Cwd);
  if (!p) return nullptr;
  return [f = opts_.OnOpenFile, p = *p] { f(p); };
}

void Chat::rowMenu(const std::string& key, kit::Menu& menu) {
  if (!OnRewind || key.empty()) return;
  std::optional<Rewind> r = rewindablePrompt(*msgs_, key);
  if (!r) return;
  // The item may run after the rows have changed, so the closure owns a copy of the handler and of
  // the rewind. Restore is set on a further copy for each attempt.
  auto attempt = [on = OnRewind, r = *r](std::string restore) {
    return [on, r, restore](std::function<void(base::Error)> finish) {
      Rewind rw = r;
      rw.Restore = restore;
      on(rw, std::move(finish));
    };
  };
  kit::MenuItem conversation;
  conversation.Label = i18n::T("chatRewind.conversation");
  conversation.Try = attempt("conversation");
  kit::MenuItem code;
  code.Label = i18n::T("chatRewind.codeAndConversation");
  // Of the two choices, just the one that includes code is marked as dangerous and given a confirm
  // label.
  code.Danger = true;
  code.ConfirmLabel = i18n::T("chatRewind.confirmCode");
  code.Try = attempt("code-and-conversation");
  kit::MenuItem entry;
  entry.Label = i18n::T("chatRewind.menu");
  entry.Icon = icons::RotateLeft;
  entry.Children = {conversation, code};
  menu.Separator();
  menu.Add(entry);
}

// Indexes past items_ belong to the rows drawn after the messages: the first is the inline row if
// there is one and has no label, others give the working or interrupting line. A negative i also
// lands there. Row kinds without text give "".
std::string Chat::rowLabel(int i) {
  if (i < 0 || static_cast<size_t>(i) >= items_.size()) {
    if (static_cast<size_t>(i) == items_.size() && hasInline()) return "";
    return prefixRunes(Interrupting ? i18n::T("desktopChat.interrupting") : WorkingLine, 200);
  }
  const TranscriptMessagePtr& row = items_[static_cast<size_t>(i)].Row();
  std::string_view text;
  if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(row.get())) text = a->Text;
  if (auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get()))
    text = u->Shell ? std::string_view(u->Shell->Command) : std::string_view(u->Text);
  if (auto* f = dynamic_cast<const transcript::TranscriptTurnFooterMessage*>(row.get())) text = f->Text;
  return prefixRunes(text, 200);
}

// The row bodies of one frame.
class rowsFrame {
 public:
  // Keeps references, so an instance serves a single call during the build, as in Chat::message
  // and Chat::replyActions, and must not outlive the Chat or the Context.
  rowsFrame(Chat& m, Context& c) : m(m), c(c), t(theme::Of(c)) {}

  void message(const TranscriptMessagePtr& row);
  void replyActions(const std::string& id);

 private:
  // owner keeps text unchanged (the row), or is null.
  void markdownDoc(const std::string& key, std::string_view text, std::shared_ptr<const void> owner,
                   const markdown::Style& style, float width);
  void thinking(const transcript::TranscriptAgentTextMessage& a, const TranscriptMessagePtr& row);
  void userBubble(const transcript::TranscriptUserTextMessage& u);
  void shellBubble(const transcript::TranscriptUserTextMessage& u, const std::string& cmd);
  Element plain(std::string_view text, std::string_view font, float size, float lineHeight, Color color);
  // The same text as one selectable unit of the row.
  Element selPlain(const std::string& row, const std::string& unit, bool code, std::string_view text,
                   std::string_view font, float size, float lineHeight, float width, Color color);
  void centredLine(std::string_view text);
  bool replyButton(std::string_view label, std::string_view tip, bool disabled, bool on,
                   const std::function<void(Color)>& icon);

  Chat& m;
  Context& c;
  const theme::Theme& t;
};

void Chat::message(Context& c, const TranscriptMessagePtr& row) { rowsFrame(*this, c).message(row); }
void Chat::replyActions(Context& c, const std::string& id) { rowsFrame(*this, c).replyActions(id); }

// Picks the body by the row's dynamic type; a kind with no branch draws nothing.
void rowsFrame::message(const TranscriptMessagePtr& row) {
  if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(row.get())) {
    if (a->IsThinking)
      thinking(*a, row);
    else
      markdownDoc(a->ID, a->Text, row, *m.style_, m.columnWidth_);
    return;
  }
  if (auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get())) return userBubble(*u);
  if (auto* f = dynamic_cast<const transcript::TranscriptTurnFooterMessage*>(row.get())) {
    if (f->Footer == "duration") {
      ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Padding({0, 0, 0, 2}).Children([&] {
        kit::Icon(c, icons::Clock, 12, t.InkFaint);
        kit::Mono(c, i18n::T("chat.turnDuration", {{"duration", formatDuration(f->DurationMs)}}), 12.5f, t.InkFaint);
      });
    } else if (f->Footer == "compacted") {
      centredLine(i18n::T("chat.compacted"));
    } else {
      ui::Span head, gap, body;
      head.Text = i18n::T("chat.recap");
      head.Weight = theme::FW(600);
      gap.Text = " ";
      body.Text = f->Text;
      body.Italic = true;
      ui::Box(c)
          .Padding({0, 0, 0, 2})
          .FontSize(theme::FS(14.5f))
          .LineHeight(1.625f)
          .TextColor(t.InkDim)
          .Children([&] {
            if (m.sel_ && f->Footer == "recap") {
              m.selTextKind(c, f->ID, "recap", false, {head, gap, body}, theme::SansFamily(), theme::FS(14.5f), 1.625f,
                            m.columnWidth_ - 2, t.InkDim);
              return;
            }
            ui::RichText(c, {head, gap, body}).MinWidth(0).Selectable();
          });
    }
    return;
  }
  if (dynamic_cast<const transcript::TranscriptTurnMarkerMessage*>(row.get())) centredLine(i18n::T("chat.interrupted"));
  if (auto* n = dynamic_cast<const transcript::TranscriptTaskNotificationMessage*>(row.get()))
    m.taskNotification(c, *n);
  if (auto tc = std::dynamic_pointer_cast<const transcript::TranscriptToolCallMessage>(row)) m.toolCard(c, tc);
}

void rowsFrame::centredLine(std::string_view text) {
  kit::Mono(c, text, 12.5f, t.InkFaint).TextAlign(ui::AlignCenter).AlignSelf(ui::AlignCenter);
}

void rowsFrame::markdownDoc(const std::string& key, std::string_view text, std::shared_ptr<const void> owner,
                            const markdown::Style& style, float width) {
  const docMemo& d = m.doc(key, text, std::move(owner), &style);
  markdown::Options o;
  o.Style = style;
  o.Key = key;
  o.State = &m.md_;
  // Captures the Chat by reference, not this frame object, which is gone once message returns.
  o.OpenLink = [&m = m](std::string_view target) { m.openLink(target); };
  o.Image = [&m = m](std::string_view src) { return m.markdownImage(src); };
  o.OnImage = [&m = m](std::string_view src, const Element& img) { m.markdownImageSpot(src, img); };
  o.Visual = [&m = m, key](Context& c, const markdown::VisualRef& ref) { return m.visual(c, key, ref); };
  o.Diagrams = m.opts_.Diagrams;
  o.Limit = m.progressive(key + "#md", d.costs);
  // A narrow column can make the caller's width negative, as with columnWidth_ - 14 for thinking,
  // hence the floor at 0.
  o.Width = std::max(0.0f, width);
  m.mdSelectable(o, key, d, std::max(0.0f, width));
  markdown::Render(c, d.doc, o);
}

void rowsFrame::thinking(const transcript::TranscriptAgentTextMessage& a, const TranscriptMessagePtr& row) {
  const bool open = m.Open(a.ID, true);
  Element head = ui::Row(c)
                     .Gap(8)
                     .AlignItems(ui::AlignCenter)
                     .Cursor(ui::Cursor::PointingHand)
                     .FontSize(theme::FS(12))
                     .LineHeight(1.3333334f)
                     .TextColor(t.InkDim)
                     .Role(ui::RoleButton)
                     .Label(i18n::T("chat.thinking"))
                     .Expanded(open);
  // Closed, the header's value is the preview it shows.
  if (!open) head.Value(m.preview(a.ID, a.Text));
  head.Children([&] {
    kit::Icon(c, open ? icons::ChevronDown : icons::ChevronRight, 10, t.InkFaint).Shrink(0);
    ui::Text(c, i18n::T("chat.thinking")).Italic().Shrink(0);
    if (!open) ui::Text(c, m.preview(a.ID, a.Text)).Italic().TextColor(t.InkFaint).SingleLine().MinWidth(0);
  });
  m.hot(head);
  // The body below still uses the old open, so the flip shows in the build that Invalidate asks
  // for.
  if (head.Clicked()) {
    m.SetOpen(a.ID, !open);
    c.Invalidate();
  }
  // The 14 taken from the width is the 2 of border and 12 of padding on the left.
  if (open)
    ui::Column(c).Margin({6, 0, 0, 0}).BorderWidth({0, 0, 0, 2}).BorderColor(t.LineSoft).Padding({0, 0, 0, 12}).Opacity(
        0.75f).Children([&] { markdownDoc(a.ID, a.Text, row, *m.muted_, m.columnWidth_ - 14); });
}

Element rowsFrame::plain(std::string_view text, std::string_view font, float size, float lineHeight, Color color) {
  return ui::Text(c, text).Font(font).FontSize(theme::FS(size)).LineHeight(lineHeight).TextColor(color).MinWidth(0).Selectable();
}

// Scales size with theme::FS itself, as plain does, so callers pass the unscaled size to either.
// The width must be that of the text inside padding and border.
Element rowsFrame::selPlain(const std::string& row, const std::string& unit, bool code, std::string_view text,
                           std::string_view font, float size, float lineHeight, float width, Color color) {
  ui::Span s;
  s.Text = std::string(text);
  return m.selTextKind(c, row, unit, code, {s}, font, theme::FS(size), lineHeight, width, color);
}

void rowsFrame::userBubble(const transcript::TranscriptUserTextMessage& u) {
  const bool running = u.Shell && u.Shell->State == transcript::kToolRunning;
  Element col = ui::Column(c).AlignItems(ui::AlignEnd).Gap(6);
  if (u.IsLocalEcho || running) col.Opacity(0.6f);
  col.Children([&] {
    if (!u.Images.empty()) m.imageStrip(c, u.Images, true);
    // A prompt of images alone ends here without an empty bubble.
    if (u.Text.empty()) return;
    if (auto [cmd, ok] = shellOf(u); ok) return shellBubble(u, cmd);
    ui::Box(c)
        .MaxWidthPercent(78)
        .Radius({14, 14, 4, 14})
        .Border(1, t.Accent.Alpha(0.16f))
        .Background(t.Accent.Alpha(0.07f))
        .Padding({11, 14})
        .Children([&] {
          // The selectable text needs its width in numbers: 78 percent of the column less 30,
          // which is 14 of padding and 1 of border on both sides; a column of 800 gives 624 - 30 =
          // 594.
          if (m.sel_)
            selPlain(u.ID, "text", false, u.Text, theme::SansFamily(), 14.5f, 1.55f, m.columnWidth_ * 0.78f - 30,
                     t.Ink.Alpha(0.92f));
          else
            plain(u.Text, theme::SansFamily(), 14.5f, 1.55f, t.Ink.Alpha(0.92f));
        });
  });
}

void rowsFrame::shellBubble(const transcript::TranscriptUserTextMessage& u, const std::string& cmd) {
  ui::Column(c)
      .MaxWidthPercent(86)
      .Radius({14, 14, 4, 14})
      .Border(1, t.Accent.Alpha(0.2f))
      .Background(t.Accent.Alpha(0.07f))
      .Clip()
      .Children([&] {
        ui::Row(c)
            .Gap(8)
            .AlignItems(ui::AlignStart)
            .Padding({10, 14})
            .Font(kMono)
            .FontSize(theme::FS(13.5f))
            .LineHeight(1.6f)
            .Children([&] {
              ui::Text(c, "$").FontWeight(theme::FW(500)).TextColor(t.Accent);
              // The 50 is the same 30 of padding and border plus 20 for the "$" and the gap of 8
              // beside it.
              if (m.sel_)
                selPlain(u.ID, "cmd", true, cmd, kMono, 13.5f, 1.6f, m.columnWidth_ * 0.86f - 50, t.Ink);
              else
                plain(cmd, kMono, 13.5f, 1.6f, t.Ink);
            });
        if (!u.Shell) return;
        const transcript::TranscriptUserShell& s = *u.Shell;
        const bool failed = s.State == transcript::kToolError;
        // A result part needs a finished state, and the check below it wants something to show;
        // without both, a bordered, empty strip could appear under the command.
        if (s.State.empty() || s.State == transcript::kToolRunning) return;
        auto has = [](const std::optional<std::string>& o) { return o && !o->empty(); };
        if (!failed && !s.ExitCode && !s.DurationMs && !has(s.Output) && !has(s.Stdout) && !has(s.Stderr)) return;
        ui::Column(c)
            .BorderWidth({1, 0, 0, 0})
            .BorderColor(t.Accent.Alpha(0.14f))
            .Background(t.BgDeep.Alpha(0.45f))
            .Padding({10, 14})
            .Font(kMono)
            .FontSize(theme::FS(12))
            .LineHeight(1.6f)
            .Children([&] {
              ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).FontSize(theme::FS(10.5f)).Children([&] {
                // The word stands in for a missing exit code; with one, "exit 2" in the danger
                // colour says it already.
                if (failed && !s.ExitCode) kit::Mono(c, "failed", 10.5f, t.Danger).Shrink(0);
                if (s.ExitCode)
                  kit::Mono(c, "exit " + exitText(*s.ExitCode), 10.5f, *s.ExitCode == 0 ? t.AccentDim : t.Danger);
                if (s.DurationMs) kit::Mono(c, formatDuration(*s.DurationMs), 10.5f, t.InkDim);
              });
              const float w = m.columnWidth_ * 0.86f - 30;
              // unit sets the pieces of one row apart for selection, so cmd, out, stdout and
              // stderr need different names within it.
              auto text = [&](const std::string& unit, const std::string& body, Color color) {
                return m.sel_ ? selPlain(u.ID, unit, true, body, kMono, 12, 1.6f, w, color)
                              : plain(body, kMono, 12, 1.6f, color);
              };
              if (has(s.Output)) text("out", *s.Output, t.Ink.Alpha(0.85f)).Margin({6, 0, 0, 0});
              auto stream = [&](std::string_view name, const std::string& body, Color color) {
                ui::Column(c).Margin({6, 0, 0, 0}).Children([&] {
                  kit::Mono(c, name, 12, t.InkDim);
                  text(std::string(name), body, color);
                });
              };
              if (has(s.Stdout)) stream("stdout", *s.Stdout, t.Ink.Alpha(0.85f));
              if (has(s.Stderr)) stream("stderr", *s.Stderr, t.Danger.Alpha(0.85f));
            });
      });
}

// Returns true in the build where the button was clicked, never while disabled. icon is called
// with the colour chosen here, so icon and label match: hover wins over on, and on over the faint
// default.
bool rowsFrame::replyButton(std::string_view label, std::string_view tip, bool disabled, bool on,
                            const std::function<void(Color)>& icon) {
  // Named by the tooltip; the shown label ("Copied") is its value.
  Element b = ui::ButtonBase(c).Height(24).Padding({0, 8}).Radius({999}).Label(tip).Value(label).Disabled(disabled);
  kit::Tooltip(c, b, tip);
  const bool hot = !disabled && b.Hovered();
  Color color = hot ? t.Ink : on ? t.Accent : t.InkFaint;
  if (disabled) b.Opacity(0.4f);
  if (!disabled) b.Cursor(ui::Cursor::PointingHand);
  if (hot) b.Background(t.Ink.Alpha(0.06f));
  b.Children([&] {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).FillHeight().Children([&] {
      icon(color);
      kit::Mono(c, label, 11.5f, color);
    });
  });
  m.hot(b);
  return !disabled && b.Clicked();
}

void rowsFrame::replyActions(const std::string& id) {
  // Speech may be null; ready is then false, the play button is disabled, and replyButton cannot
  // return true, so the Play call below is not reached with a null pointer.
  const bool ready = m.opts_.Speech && m.opts_.Speech->Ready();
  auto [playing, loading] = m.opts_.Speech ? m.opts_.Speech->State(id) : std::pair<bool, bool>{false, false};
  bool copied = false;
  if (auto it = m.copied_.find(id); it != m.copied_.end()) {
    // A copy made 500 ms ago leaves 700 ms: the label still says copied, and a timer asks for the
    // build that turns it back. Once the time is up the entry is erased.
    const ui::Duration left = kCopiedFor - (c.Now() - it->second);
    if (left > ui::Duration::zero()) {
      copied = true;
      c.After(left);
    } else {
      m.copied_.erase(it);
    }
  }
  // The left margin of -8 cancels the first button's padding of 8, so its icon lines up with the
  // reply's text.
  ui::Row(c).Gap(2).AlignItems(ui::AlignCenter).Margin({0, 0, 0, -8}).Children([&] {
    std::string label = i18n::T(playing ? "speech.stop" : "speech.play");
    std::string tip = ready ? label : i18n::T("desktopSpeech.needsSetup");
    if (replyButton(label, tip, !ready, playing, [&](Color col) {
          if (loading)
            kit::LoaderStroke(c, 12, 1.5f, col);
          else
            kit::Icon(c, playing ? icons::StopSquare : icons::Play, 12, col);
        }))
      m.opts_.Speech->Play(id, turnBlocksEndingAt(m.display_, id));
    std::string copyLabel = i18n::T(copied ? "speech.copied" : "speech.copy");
    if (replyButton(copyLabel, i18n::T("speech.copyMarkdown"), false, copied,
                    [&](Color col) { kit::Icon(c, copied ? icons::Tick : icons::Copy, 12, col); })) {
      // The turn's text blocks up to this row become one Markdown text with a blank line between
      // blocks; two blocks a and b give "a\n\nb".
      std::string text;
      for (const std::string& b : turnBlocksEndingAt(m.display_, id)) {
        if (!text.empty()) text += "\n\n";
        text += b;
      }
      c.WriteClipboard(text);
      m.copied_[id] = c.Now();
      c.After(kCopiedFor);
    }
  });
}

}  // namespace nadro::chat
