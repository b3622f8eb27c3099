// The terminal surface: the current attach's terminal filling the body, its
// intercepted editing chords, file drops, the scroll chip and the upload
// notice; the terminal handlers every attach calls; and the session header.
#include "internal/screens/session/termsurface.h"

#include <algorithm>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/slide.h"
#include "internal/kit/tip.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/terminal_input.h"
#include "internal/logic/window_glass.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/paste.h"
#include "internal/screens/session/pool.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/plugins/terminal/view.h"

namespace nadro::screens::session {

namespace {

using namespace std::chrono_literals;
namespace keys = ruvo::ui::keys;

using theme::kMono;
// How long the scroll chip stays hidden after a click, even if the live view still reports copy
// mode.
constexpr auto kChipHold = 1500ms;
// How long a notice stays once its upload is no longer running.
constexpr auto kNoticeLife = 8s;
// How long the tick replaces the copy icon after the session id was copied.
constexpr auto kCopiedFor = 1200ms;

// One intercepted chord and the bytes sent in its place. The view points at a string literal, so
// it stays valid for the whole run.
struct termChord {
  ui::Modifiers mods;
  ui::KeyboardKey key;
  std::string_view bytes;
};
// The app's key tables are the Mac's: on Linux the platform turns Ctrl+Shift
// into Command while a terminal has focus, so these are Ctrl+Shift+Backspace,
// Left and Right there.
constexpr termChord kChords[] = {
    {ui::ModShift, keys::Enter, "\x1b\r"},
    {ui::ModCommand, keys::Backspace, "\x15"},
    {ui::ModCommand, keys::Left, "\x01"},
    {ui::ModCommand, keys::Right, "\x05"},
};

// The copy-mode part of the live terminal context: herdr's when present,
// else tmux's.
std::pair<bool, long long> copyMode(const live::View& lv) {
  // Gives whether copy mode is on and how far the view is scrolled back. No terminal context, or
  // one with neither multiplexer, reads as off at position 0.
  if (!lv.TerminalContext) return {false, 0};
  const auto& tc = *lv.TerminalContext;
  if (tc.Herdr) return {tc.Herdr->CopyMode, tc.Herdr->ScrollPosition};
  if (tc.Tmux) return {tc.Tmux->CopyMode, tc.Tmux->ScrollPosition};
  return {false, 0};
}

// The agent's mark: its name in upper case on a badge of its colour.
void agentMark(ui::Context& c, const theme::Theme& t, const std::string& source) {
  ruvo::ui::Color col = t.AgentColor(source);
  std::string name;
  // Raises just the ASCII letters a to z and leaves other bytes alone, so multi-byte characters
  // are not damaged.
  for (char ch : source) name.push_back(ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch);
  ui::Box(c).Shrink(0).Radius({5}).Padding({3, 7}).Background(col.Alpha(0.12f)).Children([&] {
    ui::Text(c, kit::Name(name)).FontSize(theme::FS(10)).FontWeight(theme::FW(500)).TextColor(col).SingleLine();
  });
}

}  // namespace

// Modifiers must match exactly, so Shift+Enter is found but Command+Shift+Enter is not. An empty
// result means the key is not one of the intercepted chords.
std::optional<std::string_view> chordBytes(ui::Modifiers mods, ui::KeyboardKey key) {
  for (const auto& ch : kChords)
    if (ch.mods == mods && ch.key == key) return ch.bytes;
  return std::nullopt;
}

// The number of PageDown keys that covers position lines, rounded up, with a page counted as one
// line less than the screen. With 24 rows and position 50 the page is 23, and (50 + 22) / 23 gives
// 3. The page is at least 1, which avoids dividing by zero on a tiny terminal, and the result is
// at least 1 even at position 0.
int pageDowns(long long position, int rows) {
  long long page = std::max(rows - 1, 1);
  long long n = (std::max(position, 0LL) + page - 1) / page;
  return static_cast<int>(std::clamp(n, 1LL, 100000LL));
}

// The level follows what is left, whichever figure is shown: below 20 it is 2, from 20 to 39 it is
// 1, otherwise 0. With 15 left and used set, the gauge shows 85 at level 2.
gauge contextGauge(double remaining, bool used) {
  int left = logic::ContextPercent(false, remaining);
  return {used ? 100 - left : left, left < 20 ? 2 : left < 40 ? 1 : 0};
}

// Handlers of the terminals.

bool Block::terminalKey(Attach& a, ui::Modifiers mods, ui::KeyboardKey key) {
  // The takeKey_ hook sees each key before the terminal does; returning true ends the handling
  // here.
  if (takeKey_ && takeKey_(mods, key)) return true;
  // Ctrl+V stays the program's key in a terminal; on a remote host it first
  // offers the clipboard's files, which the agent could not read otherwise.
  if (a.Host().empty() || mods != ui::ModControl) return false;
  auto ev = logic::TerminalKeyFromUI(true, mods, key, false);
  // Keys that belong to text composition are left alone, and of the rest only V goes on to the
  // paste.
  if (ev.IsComposing || ev.KeyCode == 229 || logic::LayoutKey(ev.Key, ev.Code) != "v") return false;
  // The paste's own answer is passed on, so when it takes nothing, Ctrl+V is still free to reach
  // the program.
  return pasteClipboardFiles(a);
}

// Applies one preference step at a time, in the direction of the sign; 0 steps change nothing. A
// reset ignores steps.
void Block::zoomFont(int steps, bool reset) {
  if (reset) {
    logic::ApplyFontZoom(*opts_.Prefs, "fontReset");
    return;
  }
  for (int i = 0; i < std::abs(steps); i++) logic::ApplyFontZoom(*opts_.Prefs, steps > 0 ? "fontBigger" : "fontSmaller");
}

// Returns true only when the link resolved to a file path and was given to OpenFile. The full
// working folder is passed along for the resolution, since the shortened one with "~" is for
// display.
bool Block::openTerminalLink(const std::string& link) {
  if (!opts_.OpenFile) return false;
  auto path = logic::TerminalFilePath(link, sf_.CwdFull);
  if (!path) return false;
  opts_.OpenFile(*path);
  return true;
}

// Brings the terminal back from scrollback to live output. It does nothing for an attach of
// another type or one without a current socket.
void Block::scrollToLiveBottom(Attach& base) {
  auto* a = dynamic_cast<attach*>(&base);
  if (!a) return;
  // Holds shared ownership, so the socket stays alive through the writes below even if the
  // connection drops it meanwhile.
  auto sock = a->conn()->current();
  if (!sock) return;
  // Hides the chip at once, without waiting for the live view to report that copy mode has ended.
  chipHiddenUntil_ = clock_.Now() + kChipHold;
  auto [on, pos] = copyMode(lv_);
  // Outside copy mode the position is meaningless, so the smallest step is used: one line for a
  // pane stream, one page for herdr.
  if (!on) pos = 0;
  // A pane stream has a scroll request of its own, limited to between 1 and 1000 lines. A
  // whole-session attach has to be steered with keys instead, and which keys depends on the
  // multiplexer it was made for.
  if (!a->StreamPane().empty()) {
    (void)sock->Scroll(false, static_cast<int>(std::clamp(pos, 1LL, 1000LL)));
  } else if (a->wanted.Mux == "herdr") {
    // Uses the terminal's present height, since a page is as tall as the screen the multiplexer
    // draws.
    int n = pageDowns(pos, a->terminal()->Size().second);
    std::string bytes;
    // This is the PageDown key's sequence. All the repeats go out in a single write.
    for (int i = 0; i < n; i++) bytes += "\x1b[6~";
    (void)sock->Write(bytes);
  } else {
    (void)sock->Write("q");  // leaves tmux's copy mode
  }
}

// Only leaves a request behind. terminalView takes up focusNext_ on a coming frame, when there is
// a view that can receive the focus.
void Block::FocusInput() {
  if (sf_.View == kViewChat && chat_) focusSurface_ = true;
  else focusNext_ = true;
}

// The surface.

bool Block::showScrollChip(ui::Context& c, Attach& base) {
  // The chip needs a live attach that is not a tmux stream and a multiplexer in copy mode.
  auto* a = dynamic_cast<attach*>(&base);
  if (!a || a->tmuxStream || a->Status() != "live" || !copyMode(lv_).first) return false;
  auto now = clock_.Now();
  if (now < chipHiddenUntil_) {
    // Asks for a frame at the moment the hold ends; without it an idle window would not look
    // again, and the chip could stay hidden while copy mode is still on.
    c.After(std::chrono::duration_cast<ui::Duration>(chipHiddenUntil_ - now));
    return false;
  }
  return true;
}

void Block::terminalView(ui::Context& c, const Frame& f) {
  const auto& t = theme::Of(c);
  // Cleared on each frame and set again only when the terminal area holds the focus, so the
  // branches that leave early below report no focus.
  termFocused_ = false;
  c.Key("term-wrap");
  ui::Element wrap = ui::Box(c).Grow(1).MinWidth(0).MinHeight(0).Padding({4, 2});
  auto* a = dynamic_cast<attach*>(cur_.get());
  wrap.Children([&] {
    // The cases run from least to most available: no workspace, no attach, an attach without a
    // terminal of this type, and last the full terminal. Each earlier one returns before anything
    // below it is built.
    if (noWorkspaces(lv_)) {
      newWorkspaceView(c);
      return;
    }
    if (!cur_) {
      // Without an error the body stays blank.
      if (!attachErr_.empty())
        ui::Box(c).Grow(1).Center().Children(
            [&] { ui::Text(c, attachErr_).FontSize(theme::FS(12)).TextColor(t.InkDim); });
      return;
    }
    // Read from the outer box, so a drop on the padding counts as well. It is handled before the
    // type check, so it also works for an attach of another type.
    std::vector<std::string> dropped = wrap.DroppedFiles();
    if (!dropped.empty()) {
      uploadFiles(*cur_, regularFiles(dropped));
      // The drop came from another window, so the terminal asks for the focus back.
      focusNext_ = true;
    }
    if (!a) {
      fileNoticeView(c);
      return;
    }
    // Keyed by the attach, so that switching attaches does not carry the element state of one
    // terminal over to another.
    c.Key(a->id);
    ui::Element area = ui::Box(c).Grow(1).MinWidth(0).MinHeight(0).Clip();
    if (area.FocusWithin()) termFocused_ = true;
    // The shortcut handlers hold a weak reference, so they do not keep a closed attach alive;
    // after it is gone the chord does nothing. The static cast is valid because the dynamic cast
    // above has already succeeded.
    std::weak_ptr<attach> wa = std::static_pointer_cast<attach>(cur_);
    for (const auto& ch : kChords)
      area.OnShortcut(ch.mods, ch.key, [wa, bytes = std::string(ch.bytes)] {
        if (auto a = wa.lock()) a->terminal()->Send(bytes);
      });
    // While the layout moves the terminal keeps its size, so the host's
    // pane is resized once, when it has settled.
    ui::Rect box = area.LayoutBounds();
    // Holding needs a size measured earlier. While termW_ is still 0 the terminal fills its area
    // even if the layout is moving.
    bool hold = f.Moving && termW_ > 0;
    // A width of 0 means there is no usable layout yet; recording it would lose the last good
    // size.
    if (!hold && box.W > 0) {
      termW_ = box.W;
      termH_ = box.H;
    }
    bool focus = false;
    area.Children([&] {
      ui::Element v = ruvo::plugins::terminal::View(c, a->terminal());
      // The held size may be larger than the area during the move; the area clips what sticks out.
      if (hold) v.Width(termW_).Height(termH_);
      else v.Grow(1).FillWidth().FillHeight();
      // takeFocus stands first, so short-circuiting does not skip it when another reason for focus
      // is present, and the attach's own request is collected on this frame.
      bool wants = a->takeFocus() || focusNext_ || f.Focus;
      if (wants && !Offline()) {
        v.Focus();
        focusNext_ = false;
        focus = true;
      } else if (wants) {
        // Also turns the one-time requests from the attach and the frame into a lasting one, which
        // would otherwise be lost by the next frame.
        focusNext_ = true;  // waits for the offline prompt
      }
      // Counts a focus asked for on this frame as well as one the view already holds.
      focus = focus || v.FocusWithin();
    });
    // The attach is told on each frame that draws its terminal, whether or not the focus changed.
    a->noteFocus(focus);
    // Drawn after the terminal and positioned absolutely, so it lies over the text without taking
    // space from it.
    if (showScrollChip(c, *a)) {
      ui::Element b = ui::ButtonBase(c)
                          .Absolute()
                          .Right(16)
                          .Bottom(48)
                          .Size(32, 32)
                          .Center()
                          .Radius({16})
                          .Border(1, t.Ink.Alpha(0.08f))
                          .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.85f)))
                          .Shadow(0, 8, 24, -8, t.SegmentShadow)
                          .Label(i18n::T("chat.scrollToBottom"))
                          .Cursor(ui::Cursor::PointingHand);
      b.Children([&] { kit::Icon(c, icons::ArrowDownToLine, 14, b.Hovered() ? t.Ink : t.InkMid); });
      if (b.Clicked()) scrollToLiveBottom(*a);
    }
    fileNoticeView(c);
    // Outlines the body while files are dragged over it; the overlay lets the pointer through, so
    // it does not get in the way of the drop.
    if (wrap.FileDragOver())
      ui::Box(c).Absolute().Top(1).Left(1).Right(1).Bottom(1).PassThrough().Border(2, t.Accent.Alpha(0.4f));
  });
}

// Shows the upload notice over the body. While the upload runs it has no time limit; afterwards it
// goes after kNoticeLife or on a click.
void Block::fileNoticeView(ui::Context& c) {
  if (!files_.notice) return;
  const auto& t = theme::Of(c);
  // A reference into the optional, so it must not be used after a reset. Both resets below are
  // followed by the end of the function.
  fileNotice& n = *files_.notice;
  if (!n.uploading) {
    auto now = clock_.Now();
    // A notice shown at 0 s and drawn at 3 s asks for a frame 5 s later, and that frame removes
    // it. Without the request it would stay until something else caused a redraw.
    if (now >= n.shown + kNoticeLife) {
      files_.notice.reset();
      return;
    }
    c.After(std::chrono::duration_cast<ui::Duration>(n.shown + kNoticeLife - now));
  }
  c.Key("file-notice");
  ui::Element box = ui::ButtonBase(c)
                        .Absolute()
                        .Top(12)
                        .Right(16)
                        .MaxWidth(448)
                        .Radius({11})
                        .Padding({6, 12})
                        .Cursor(ui::Cursor::PointingHand)
                        .Role(ui::RoleStatus)
                        .Label(n.msg);
  // A running upload gets the neutral look and any other notice the warning colours.
  if (n.uploading)
    box.Border(1, t.Ink.Alpha(0.08f)).Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.9f)));
  else
    box.Border(1, t.Warn.Alpha(0.3f)).Material(std::make_shared<kit::Frosted>(24, t.Warn.Alpha(0.1f)));
  box.Children([&] { ui::Text(c, n.msg).FontSize(theme::FS(12)).TextColor(n.uploading ? t.InkMid : t.Ink); });
  if (box.Clicked()) files_.notice.reset();
}

// The empty state of a host without workspaces: a button that asks the
// workspace creator for the first one, busy while it is being made.
void Block::newWorkspaceView(ui::Context& c) {
  const auto& t = theme::Of(c);
  const std::string host = lv_.ActiveHost, mux = lv_.ActiveMux;
  // Asked of the creator on each frame, by host and multiplexer, so the busy look belongs to that
  // pair and not to this view.
  bool busy = workspaces_->CreatingWorkspace(host, mux);
  ui::Column(c).Grow(1).Center().Gap(12).Children([&] {
    ui::Text(c, i18n::T("desktopTerminal.noWorkspaces")).FontSize(theme::FS(12)).TextColor(t.InkDim);
    std::string label = i18n::T("sidebar.newWorkspace");
    ui::Element b = ui::ButtonBase(c)
                        .Shrink(0)
                        .Gap(8)
                        .AlignItems(ui::AlignCenter)
                        .Padding({5, 12})
                        .Radius({8})
                        .Background(t.Accent)
                        .Role(ui::RoleButton)
                        .Label(label)
                        .Busy(busy);
    if (busy) b.Opacity(0.7f);
    else if (b.Hovered()) b.Opacity(0.9f);
    b.Children([&] {
      if (busy) kit::LoaderStroke(c, 12, 1.5f, t.BgDeep);
      ui::Text(c, label).FontSize(theme::FS(12)).FontWeight(theme::FW(600)).SingleLine().TextColor(t.BgDeep);
    });
    // Clicks are ignored while a creation runs, so a second click does not ask for another
    // workspace.
    if (!busy && b.Clicked()) workspaces_->NewWorkspace(host, mux);
  });
}

// The header.

std::vector<std::string> Block::chordKeys(const std::string& action) const {
  // With no bindings, or an action that has none, the list is empty and the callers show their
  // labels without keys.
  auto bindings = opts_.Shortcuts->Bindings();
  if (!bindings) return {};
  auto it = bindings->find(action);
  if (it == bindings->end()) return {};
  return logic::FormatChord(it->second);
}

// Draws the bar above the surface from the resolved sf_ and the current attach. The left side
// changes with the view: connection state for the terminal; copy button, model and context gauge
// for the chat. The buttons on the right act directly on the block or call back to the frame's
// owner.
void Block::headerView(ui::Context& c, const Frame& f) {
  const auto& t = theme::Of(c);
  bool term = sf_.View == kViewTerm;
  // Falls back until something is filled: the terminal uses the given title, then the folder; the
  // chat puts the conversation's title before both.
  std::string title = kit::Name(term ? (!sf_.Title.empty() ? sf_.Title : sf_.Cwd)
                                     : (!sf_.SessionTitle.empty() ? sf_.SessionTitle
                                        : !sf_.Title.empty()      ? sf_.Title
                                                                  : sf_.Cwd));
  std::string status = cur_ ? cur_->Status() : std::string();
  bool empty = term && noWorkspaces(lv_);
  // A host without workspaces has nothing to report on, so the status row is left out even if an
  // attach still exists.
  if (empty) status.clear();
  c.Key("session-header");
  ui::Row(c)
      .Height(52)
      .Shrink(0)
      .Gap(12)
      .PaddingX(16)
      .AlignItems(ui::AlignCenter)
      .Background(t.BgTerm)
      .BorderWidth({0, 0, 1, 0})
      .BorderColor(t.Ink.Alpha(0.04f))
      .Children([&] {
        if (term) kit::Icon(c, icons::TerminalPrompt, 16, t.InkMid);
        else if (!sf_.Source.empty()) agentMark(c, t, sf_.Source);
        ui::Column(c).Grow(1).MinWidth(0).Gap(1).Justify(ui::AlignCenter).Children([&] {
          ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
            ui::Text(c, title)
                .FontSize(theme::FS(14.5f))
                .FontWeight(theme::FW(400))
                .LetterSpacing(-0.36f)
                .LineHeight(18.f / 14.5f)
                .TextColor(t.Ink)
                .SingleLine()
                .MinWidth(0);
            if (!term && !sf_.SessionID.empty()) {
              // A copy of the id, used for both the tooltip and the clipboard.
              std::string id = sf_.SessionID;
              bool copied = clock_.Now() < copiedUntil_;
              ui::Element b = ui::ButtonBase(c).Shrink(0).Padding({2}).Label(i18n::T("header.copySessionId"));
              kit::Tooltip(c, b, i18n::T("header.copySessionIdTitle", {{"id", id}}));
              b.Children([&] {
                if (copied) kit::Icon(c, icons::Tick, 11, t.AccentDim);
                else kit::Icon(c, icons::Copy, 11, b.Hovered() ? t.InkMid : t.InkFaint);
              });
              // Requests the frame on which the tick turns back into the copy icon.
              if (copied) c.After(std::chrono::duration_cast<ui::Duration>(copiedUntil_ - clock_.Now()));
              if (b.Clicked()) {
                c.WriteClipboard(id);
                // The icon for this frame has been chosen already, so the tick first appears on
                // the next one.
                copiedUntil_ = clock_.Now() + kCopiedFor;
              }
            }
          });
          ui::Row(c).Gap(10).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
            if (term && !status.empty()) {
              // Failure is the starting assumption, so a status not listed below reads as a failed
              // connection. "closed" changes only the text and keeps the danger colour.
              ruvo::ui::Color ink = t.Danger, dot = t.Danger;
              std::string key = "terminal.connectionFailed";
              if (status == "live") ink = t.InkMid, dot = t.Accent, key = "terminal.attached";
              else if (status == "connecting") ink = dot = t.Warn, key = "terminal.connecting";
              else if (status == "closed") key = "terminal.detached";
              std::string text = i18n::T(key);
              ui::Element row = ui::Row(c).Gap(6).Shrink(0).AlignItems(ui::AlignCenter).Role(ui::RoleStatus).Label(text);
              kit::Tooltip(c, row, i18n::T("terminal.resizeNote"));
              row.Children([&] {
                kit::Dot(c, 6, dot);
                ui::Text(c, text).Font(std::string(kMono)).FontSize(theme::FS(10.5f)).LineHeight(14.f / 10.5f).TextColor(ink);
              });
            }
            if (!term && sf_.Status) {
              if (!sf_.Status->ModelName.empty())
                ui::Text(c, kit::Name(sf_.Status->ModelName))
                    .Font(std::string(kMono))
                    .FontSize(theme::FS(10.5f))
                    .LineHeight(14.f / 10.5f)
                    .TextColor(t.InkMid)
                    .Shrink(0);
              // Zero or less draws no gauge at all, rather than an empty one.
              if (sf_.Status->ContextRemaining > 0) {
                // Without sidebar preferences the gauge shows what remains.
                bool used = opts_.SidebarPrefs && opts_.SidebarPrefs->Prefs().ContextUsed;
                gauge g = contextGauge(static_cast<double>(sf_.Status->ContextRemaining), used);
                // The colour comes from the level and so from what is left: in used mode a fuller
                // bar turns to the danger colour, in the other mode an emptier one does.
                ruvo::ui::Color col = g.level == 2 ? t.Danger : g.level == 1 ? t.Warn : t.AccentDim;
                std::string tip = i18n::T(used ? "header.contextUsedTitle" : "header.contextTitle",
                                          {{"percent", g.shown}});
                ui::Element row = ui::Row(c).Gap(4).Shrink(0).AlignItems(ui::AlignCenter).Role(ui::RoleStatus)
                                      .Label(std::to_string(g.shown) + "%");
                kit::Tooltip(c, row, tip);
                row.Children([&] {
                  ui::Box(c).Size(36, 3).Shrink(0).Radius({1.5f}).Background(t.Ink.Alpha(0.1f)).Children([&] {
                    // The bar's width is its share of the 36 wide track, so 50 percent gives 18.
                    // The clamp keeps it inside the track.
                    ui::Box(c).Height(3).Width(36.f * std::clamp(g.shown, 0, 100) / 100.f).Radius({1.5f}).Background(col);
                  });
                  ui::Text(c, std::to_string(g.shown) + "%")
                      .Font(std::string(kMono))
                      .FontSize(theme::FS(10.5f))
                      .LineHeight(14.f / 10.5f)
                      .TextColor(col);
                });
              }
            }
            // Cwd may also be the host's name, when no folder is known; it is shown in the same
            // place.
            if (!empty && !sf_.Cwd.empty())
              ui::Row(c).Gap(4).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] {
                kit::Icon(c, icons::FolderOutline, 10, t.InkDim);
                ui::Text(c, kit::Name(sf_.Cwd))
                    .Font(std::string(kMono))
                    .FontSize(theme::FS(10.5f))
                    .LineHeight(14.f / 10.5f)
                    .TextColor(t.InkDim)
                    .SingleLine()
                    .MinWidth(0);
              });
          });
        });
        ui::Row(c).Shrink(0).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
          // Offered in the terminal view only, and only for a status that reconnectable accepts.
          if (term && reconnectable(status)) {
            std::string label = i18n::T("terminal.reconnect");
            ui::Element b = ui::ButtonBase(c)
                                .Shrink(0)
                                .Gap(6)
                                .AlignItems(ui::AlignCenter)
                                .Radius({6})
                                .Padding({4, 8})
                                .Role(ui::RoleButton)
                                .Label(label);
            bool hover = b.Hovered();
            b.Border(1, t.Danger.Alpha(hover ? 0.4f : 0.25f)).Background(t.Danger.Alpha(hover ? 0.14f : 0.08f));
            kit::Tooltip(c, b, label);
            b.Children([&] {
              kit::Icon(c, icons::RefreshArrows, 12, t.Danger);
              ui::Text(c, label).Font(std::string(kMono)).FontSize(theme::FS(10.5f)).TextColor(t.Danger).SingleLine();
            });
            if (b.Clicked()) Reconnect();
          }
          if (sf_.CanChat) {
            std::vector<std::string> keys = chordKeys("toggleView");
            // The positions carry meaning: 0 is the terminal and 1 the chat, both in the selected
            // index passed below and in the index that comes back.
            std::vector<kit::Segment> segs(2);
            segs[0].Label = i18n::T("header.term");
            segs[1].Label = i18n::T("header.chat");
            for (auto& sg : segs) sg.Keys = keys;
            // Icons are added in a compact frame only; the labels are set either way.
            if (f.Compact) {
              segs[0].Icon = icons::TerminalPrompt;
              segs[1].Icon = icons::MessageCircle;
            }
            kit::Frame kf = kit::FrameOf(c);
            // Changes a local copy of the frame, so the reduced motion setting stills this control
            // alone.
            if (c.Preferences().ReduceMotion) kf.Still = true;
            int picked = kit::SegmentedHeight(c, kf, &pill_, "surface-switch", sf_.View == kViewChat ? 1 : 0, segs, 0);
            // A negative index means that nothing was picked on this frame, so the view is left as
            // it is.
            if (picked >= 0) switchTo(picked == 1 ? kViewChat : kViewTerm);
          }
          // A caller that passes no callback gets no maximize button. The maximized state itself
          // is not kept here: it arrives with the frame, and a click only reports the wish to
          // change it.
          if (f.OnToggleMaximize) {
            std::string label = i18n::T(f.Maximized ? "header.restorePanels" : "header.maximizePanel");
            ui::Element b = ui::ButtonBase(c).Shrink(0).PaddingX(4).Role(ui::RoleButton).Label(label);
            kit::TooltipKeys(c, b, label, chordKeys("maximize"));
            b.Children([&] {
              kit::Icon(c, f.Maximized ? icons::Minimize : icons::Maximize, 14, b.Hovered() ? t.InkMid : t.InkDim);
            });
            if (b.Clicked()) f.OnToggleMaximize();
          }
        });
      });
}

}  // namespace nadro::screens::session
