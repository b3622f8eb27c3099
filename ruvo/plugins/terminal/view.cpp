/*
 * Connects a terminal to the UI toolkit: it turns input events into bytes for the running program
 * and keeps pointer, selection, link, scroll and clipboard state between passes. View() fetches
 * the terminal's single view, runs build() and attaches handlers that lead back into input(),
 * menu() and paint(). Terminal state is read under the terminal's mu_, and encoded keys, mouse
 * reports and focus reports are queued on in_. Work that calls the host or locks again, such as
 * opening links or copying, is mostly noted under the lock and carried out after it is released.
 * Printable keys take two events: keyDown() parks the press in pending and typed() sends it with
 * its text.
 */
#include "ruvo/plugins/terminal/view.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/utf/utf.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/plugins/terminal/internal/vt/encoders.h"
#include "ruvo/plugins/terminal/internal/vt/search.h"
#include "ruvo/plugins/terminal/prompt.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"

namespace ruvo::plugins::terminal {

using namespace std::chrono_literals;

namespace {

// Actions for vt::KeyEvent. The mouse actions in report() number press and release the other way
// round, so the two sets must not be mixed.
constexpr int kPress = 1, kRelease = 0, kRepeat = 2;

// The platform's all-scroll shape (cursor value 31), which has no name
// among the toolkit's cursors.
constexpr ui::Cursor kAllScroll = ui::Cursor(31);

// The toolkit's shape for each of the library's 34 pointer shapes; shapes
// the toolkit lacks take the nearest it has.
constexpr ui::Cursor kShapes[34] = {
    ui::Cursor::Arrow,           ui::Cursor::ContextualMenu,  ui::Cursor::Help,
    ui::Cursor::PointingHand,    ui::Cursor::Progress,        ui::Cursor::Wait,
    ui::Cursor::Cell,            ui::Cursor::Crosshair,       ui::Cursor::IBeam,
    ui::Cursor::VerticalIBeam,   ui::Cursor::DragLink,        ui::Cursor::DragCopy,
    ui::Cursor::Move,            ui::Cursor::NoDrop,          ui::Cursor::NotAllowed,
    ui::Cursor::OpenHand,        ui::Cursor::Grabbing,        kAllScroll,
    ui::Cursor::ColumnResize,    ui::Cursor::RowResize,       ui::Cursor::ResizeUp,
    ui::Cursor::ResizeRight,     ui::Cursor::ResizeDown,      ui::Cursor::ResizeLeft,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeLeftRight, ui::Cursor::ResizeUpDown,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,    ui::Cursor::ZoomIn,
    ui::Cursor::ZoomOut,
};

// The character Shift gives on a key of the US layout, or 0.
uint32_t shiftedOn(Key k) {
  // Searches printable ASCII for the character whose shifted key is k; the first match wins. Zero
  // tells keyText() to fall back to plain letter case.
  for (uint32_t r = 0x21; r < 0x7F; r++)
    if (auto s = shiftedKeys(r); s && *s == k) return r;
  return 0;
}

// The text an Alt or released press stands for.
std::string keyText(Key k, uint32_t unshifted, Modifiers mods) {
  // Starts from the unshifted character and applies Shift by hand, because no text event is at
  // hand. With Shift, a key found by shiftedOn() gives its shifted character, and otherwise a
  // letter is raised: 'a' - 'a' + 'A' is 'A'. A zero codepoint yields empty text.
  uint32_t r = unshifted;
  if (mods & platform::ModShift) {
    if (uint32_t s = shiftedOn(k)) r = s;
    else if (r >= 'a' && r <= 'z') r = r - 'a' + 'A';
  }
  std::string out;
  if (r) base::utf::AppendRune(out, char32_t(r));
  return out;
}

// Rejects control codes and also zero, the value of a missing codepoint.
bool printableOrSpace(uint32_t cp) { return cp >= 32; }

}  // namespace

view::view() = default;
view::~view() { release(); }
view::view(view&&) noexcept = default;
view& view::operator=(view&&) noexcept = default;

// Uses the terminal's own clock, so that blink and hold times compare with the times it stores.
// Without a terminal it gives the clock's epoch.
base::Clock::time_point view::now() const { return t ? t->clock_.Now() : base::Clock::time_point{}; }

// Frees the encoders and the gesture, each handle being reset after its Free so that a second call
// finds nothing to free. build() calls this when the terminal is gone, the destructor at the end;
// the handles are made again on first use.
void view::release() {
  if (blink) blink.Stop();
  if (keys) keys->Free();
  keys.reset();
  if (mouse) mouse->Free();
  mouse.reset();
  // The gesture's handle needs no terminal to be freed.
  if (gesture) gesture->Free(nullptr);
  gesture.reset();
}

// Chooses between the shape the program asked for and the default of the current mouse mode. When
// tracking flips, the current shape is stored in modeOSC and the default applies: 0 (arrow) with
// tracking on, 8 (I-beam) with it off. The program's shape wins once it differs from the stored
// one.
ui::Cursor view::pointerShape(const vt::Terminal& term, Modifiers mods) {
  const int shape = term.MouseShape();
  const bool on = term.MouseTracking();
  if (on != tracking) {
    tracking = on;
    modeShape = on ? 0 : 8;
    modeOSC = shape;
  }
  // Shift takes the mouse back from a tracking program for selecting text, as pointerEvent() does,
  // so the pointer shows the text shape.
  if (on && (mods & platform::ModShift)) return ui::Cursor::IBeam;
  int s = shape != modeOSC ? shape : modeShape;
  // The shape indexes a table of 34 entries, so a value outside 0 to 33 must be caught here.
  if (s < 0 || s >= 34) return ui::Cursor::Arrow;
  return kShapes[s];
}

// Runs once per pass. It copies what it needs under mu_, then calls the host, the clipboard and
// the prompt with the lock released. Timers requested through c.After bring further passes for
// held output, searching and drag scrolling.
void view::build(ui::Context& c, ui::Element& e) {
  Terminal& s = *t;
  // The host may claim dropped files by returning true from OnDrop; otherwise the terminal handles
  // them itself.
  if (auto files = e.DroppedFiles(); !files.empty()) {
    if (!s.opts_.OnDrop || !s.opts_.OnDrop(files)) s.dropFiles(files);
  }
  lang = c.Locale();
  const bool dark = c.Theme() && c.Theme()->Dark;
  const bool isFocused = e.Focused();
  const bool hovered = e.Hovered();
  const Modifiers mods = c.Modifiers();

  std::vector<std::string> writes;
  bool searching = false, wake = false, hasTerm = false;
  base::Clock::time_point wakeAt{};
  terminal::SearchStatus status;
  {
    std::unique_lock l(s.mu_);
    std::shared_ptr<const Theme> chosen;
    // The dark theme is used only if the host gave one; a dark UI without it still gets
    // opts_.Theme, and the fallback comes last.
    if (dark && s.opts_.DarkTheme) chosen = s.opts_.DarkTheme;
    else if (s.opts_.Theme) chosen = s.opts_.Theme;
    else chosen = fallbackTheme(dark);
    theme = chosen;
    if (s.term_) {
      if (chosen != applied) {
        chosen->apply(*s.term_);
        applied = chosen;
        // themeConn() is called without mu_. The terminal may close in that gap, which is why
        // term_ is tested again below.
        l.unlock();
        s.themeConn(chosen);
        l.lock();
      }
      if (s.term_) {
        s.schemeChanged(s.curTheme_.get(), chosen.get());
        s.curTheme_ = chosen;
        // The program hears of each focus change once.
        if (isFocused != focused && s.term_->Mode(1004)) s.in_.pushDone(vt::EncodeFocus(isFocused), nullptr);
        // The hovered link is worked out afresh in each pass, since a modifier key or new output
        // can change it while the pointer stands still.
        hover.clear();
        hoverLink.clear();
        hoverPath = false;
        if (hovered) {
          foundLink f = linkUnder(mods, pointer[0], pointer[1]);
          hover = std::move(f.spans);
          hoverLink = std::move(f.target);
          hoverPath = f.path;
        }
        pointerAt = pointerShape(*s.term_, mods);
        inView = hovered;
        barHover = hovered && overBar;
        // The scroll bar overrides the program's shape, also while a drag of the thumb has left
        // the strip.
        if (barHover || barHeld) pointerAt = ui::Cursor::Arrow;
        caretCell = {cursor.X, cursor.Y};
        // The live cursor position counts only when the view is at the bottom; scrolled back, the
        // caret cell keeps the position held in cursor.
        if (s.term_->AtBottom()) {
          auto [x, y] = s.term_->Cursor();
          caretCell = {x, y};
        }
      }
    }
    // The encoders and the gesture go once the terminal has closed, while the view itself stays.
    if (!s.term_) release();
    hasTerm = s.term_ != nullptr;
    // Takes the queued texts out in one step, so each is written to the clipboard once, after the
    // lock is released.
    writes = std::exchange(s.clipOut_, {});
    if (s.term_) searching = s.drive();
    status = s.find_.status;
    if (s.term_) {
      std::lock_guard rl(s.rmu_);
      // Held output may wait one second. The time is copied here so that the timer can be set
      // outside both locks.
      if (s.held_) {
        wake = true;
        wakeAt = s.heldSince_ + 1s;
      }
    }
  }
  const base::Clock::time_point at = now();
  // The extra millisecond lands the pass just after the deadline. Held since 5.0 s and now at 5.4
  // s, the timer runs 601 ms; a deadline already past gives 1 ms.
  if (wake) c.After(std::max<base::Clock::duration>(wakeAt - at, base::Clock::duration::zero()) + 1ms);
  // The host hears of a search status only when it differs from the last one reported.
  if (!(status == searched)) {
    searched = status;
    if (s.opts_.OnSearch) s.opts_.OnSearch(status);
  }
  // An unfinished search asks for another pass soon, so a long history is searched in portions and
  // the UI stays responsive.
  if (searching) c.After(1ms);
  s.setComposing(!preedit.empty());
  for (const std::string& w : writes) {
    services.WriteClipboard(w);
    if (s.opts_.OnCopy) s.opts_.OnCopy(w, CopyProgram);
  }
  if (hasTerm) {
    answerReads(c);
  } else {
    clipPrompt.reset();
    clipOpen = false;
  }
  // focused changes only here, after the focus report above has compared it with the new state.
  // Losing the focus drops a half-typed composition and a press still waiting for its text.
  if (isFocused != focused) {
    focused = isFocused;
    blinkStart = at;
    if (!focused) {
      preedit.clear();
      pending.reset();
    }
  }
  // While a drag holds the pointer past the edge, passes repeat every 40 ms even if no pointer
  // event arrives.
  if (ticking) c.After(40ms);
}

// Routes one event and tells the toolkit whether it was used.
bool view::input(const ui::InputEvent& e) {
  switch (e.Kind) {
    case ui::InputKeyDown:
      return keyDown(e);
    case ui::InputKeyUp:
      return keyUp(e);
    case ui::InputText:
      typed(e.Text);
      return true;
    case ui::InputCompose:
      // The press was already encoded with its Alt text, so a composition started by the same key
      // is refused.
      if (pending && pending->sent) return false;
      preedit = e.Text;
      preeditCaret = e.Caret;
      // The key now belongs to the composition, and sending it as a press too would type it twice.
      pending.reset();
      t->setComposing(!preedit.empty());
      return true;
    case ui::InputPointerDown:
    case ui::InputPointerUp:
    case ui::InputPointerMove: {
      // pointerEvent() runs under mu_ and only records links to open, text to copy and the
      // right-click action. They are carried out below with the lock released, because copy() and
      // clearSelection() lock mu_ themselves.
      const bool r = pointerEvent(e);
      if (!opening.empty()) {
        // Emptied before the call, so the next pointer event does not open the link again.
        std::string target = std::exchange(opening, {});
        open(target, openingPath);
      }
      if (!copying.empty()) {
        std::string text = std::exchange(copying, {});
        services.WriteClipboard(text);
        if (t->opts_.OnCopy) t->opts_.OnCopy(text, CopySelection);
      }
      if (rightClickSet) {
        rightClickSet = false;
        switch (rightClick) {
          case RightClickPaste:
            clearSelection();
            paste();
            break;
          case RightClickCopy:
            copy(true);
            break;
          case RightClickCopyOrPaste:
            // copy() returns false when nothing is selected, and that is what makes the click
            // paste instead.
            if (!copy(true)) paste();
            break;
        }
      }
      return r;
    }
    case ui::InputScroll:
      return scroll(e);
    case ui::InputCommand:
      if (e.Text == "copy") return copy(false), true;
      if (e.Text == "paste") return paste(), true;
      if (e.Text == "selectAll") return selectAll(), true;
      return false;
    default:
      return false;
  }
}

// The context menu.

ui::MenuItem& view::menuItem(ui::Menu& m, const std::string& label, Action a) {
  ui::MenuItem& it = m.Item(label);
  std::vector<Keybind> binds;
  {
    std::lock_guard l(t->mu_);
    binds = t->binds_;
  }
  // Picks the shortcut to show: the first binding of the action that is not Performable, else the
  // first one found. With a Performable binding followed by a plain one, the plain one is shown,
  // as it works regardless of state.
  const Keybind* first = nullptr;
  for (const Keybind& b : binds) {
    if (b.Action != a) continue;
    if (!first) first = &b;
    if (!b.Performable) {
      first = &b;
      break;
    }
  }
  if (first) it.Shortcut(first->Mods, first->Key);
  return it;
}

void view::menu(ui::Menu& m) {
  std::string sel;
  bool alt = false;
  {
    // The selection and screen state are copied under the lock, so the menu calls below, which
    // lock mu_ again, run without it.
    std::lock_guard l(t->mu_);
    if (t->term_) {
      sel = t->term_->SelectionText().first;
      alt = t->term_->AltScreen();
    }
  }
  auto& cat = l10n::Catalog();
  const std::string& loc = lang.empty() ? cat.Source() : lang;
  if (menuItem(m, cat.Format(loc, "copy"), ActionCopy).Disabled(sel.empty()).Chosen()) {
    services.WriteClipboard(sel);
    if (t->opts_.OnCopy) t->opts_.OnCopy(sel, CopyCommand);
  }
  if (menuItem(m, cat.Format(loc, "paste"), ActionPaste).Chosen()) paste();
  if (menuItem(m, cat.Format(loc, "selectAll"), ActionSelectAll).Chosen()) selectAll();
  m.Separator();
  // Disabled on the alternate screen, where clearScreen() would refuse anyway.
  if (menuItem(m, cat.Format(loc, "clearTerminal"), ActionClearScreen).Disabled(alt).Chosen()) clearScreen();
}

// Links under the pointer.

const std::vector<linkRow>& view::linkRows() {
  // Returns the visible rows' text, read again only when the change counter, the scroll position
  // or the row count differs. The caller must hold mu_ and have a live term_, and the reference
  // shows new content after the next refresh.
  vt::Terminal& term = *t->term_;
  const uint64_t changes = term.Changes();
  const vt::Scrollbar bar = term.Scrollbar();
  const int nrows = term.Size().second;
  if (linkState.ok && linkState.changes == changes && linkState.bar == bar && int(linkText.size()) == nrows)
    return linkText;
  linkState = {changes, bar, true};
  linkText.assign(size_t(std::max(nrows, 0)), {});
  for (int r = 0; r < nrows; r++) {
    auto [text, cols] = term.RowText(r);
    linkText[size_t(r)].text = std::move(text);
    linkText[size_t(r)].cols = std::move(cols);
    linkText[size_t(r)].wrap = term.RowWrapped(r);
  }
  return linkText;
}

std::string view::hyperlinkAt(int col, int row) const {
  vt::Terminal& term = *t->term_;
  // A cell that cannot be resolved gives an empty target, which callers treat as no link.
  auto [ref, ok] = term.CellAt(col, row);
  return ok ? term.Hyperlink(ref) : "";
}

linkSpan view::hyperlinkRun(const std::string& target, int col, int row, int first, int end) const {
  // Widens from col in both directions while cells carry the same target, staying within [first,
  // end). The result is half open: a link on columns 4 to 7, asked at 5, gives 4 and 8.
  int a = col;
  while (a - 1 >= first && hyperlinkAt(a - 1, row) == target) a--;
  int b = col + 1;
  while (b < end && hyperlinkAt(b, row) == target) b++;
  return {row, a, b};
}

// Collects the parts of a hyperlink that runs over several rows, ordered from top to bottom. Each
// step to a neighbouring row needs the same target there and a block that says the upper row runs
// on.
std::vector<linkSpan> view::hyperlinkSpans(const std::string& target, int col, int row) {
  const auto& rows = linkRows();
  auto block = newLinkBlock(rows, cols, col, row);
  // Without a block around the cell only its own row is searched, across the full width.
  if (!block) return {hyperlinkRun(target, col, row, 0, cols)};
  const int b = block->x0, e = block->x1;
  std::vector<linkSpan> spans{hyperlinkRun(target, col, row, b, e)};
  // Going up makes sense only while the top part starts at the block's left edge; a part starting
  // further right is the link's beginning.
  while (spans.front().x0 == b && spans.front().row > 0) {
    const int prev = spans.front().row - 1;
    int c = e - 1;
    // The last column can be blank where a two-column character did not fit, so the cell before it
    // gets a try.
    if (hyperlinkAt(c, prev) != target) c = e - 2;
    if (c < b || hyperlinkAt(c, prev) != target) break;
    linkSpan run = hyperlinkRun(target, c, prev, b, e);
    if (!block->runsOn(prev, run.x1)) break;
    // Inserted in front to keep the parts in row order, which HoveredLink() relies on for its
    // height.
    spans.insert(spans.begin(), run);
  }
  while (spans.back().row + 1 < int(rows.size()) && block->runsOn(spans.back().row, spans.back().x1) &&
         hyperlinkAt(b, spans.back().row + 1) == target)
    spans.push_back(hyperlinkRun(target, b, spans.back().row + 1, b, e));
  return spans;
}

view::foundLink view::linkAt(int col, int row) {
  if (std::string target = hyperlinkAt(col, row); !target.empty())
    return {hyperlinkSpans(target, col, row), target, false};
  const auto& rows = linkRows();
  auto block = newLinkBlock(rows, cols, col, row);
  if (!block) return {};
  // An address in plain text is tried only after a hyperlink set by the program, whose target may
  // differ from the visible text.
  if (auto f = block->find(urlAt, true, col, row)) return {f->spans, f->text, false};
  // Paths are looked for only when the host has OpenLink, as open() hands them to nobody else.
  if (t->opts_.OpenLink)
    if (auto f = block->find(pathAt, false, col, row)) return {f->spans, f->text, true};
  return {};
}

view::foundLink view::linkUnder(Modifiers mods, float x, float y) {
  // Links react only with Command held, and not during a selection or a press reported to the
  // program, so those drags cannot turn into link clicks.
  if (!(mods & platform::ModCommand) || selecting || reporting || font.scale == 0 || !t->term_) return {};
  auto [col, row] = cellAt(x, y);
  return linkAt(col, row);
}

void view::open(const std::string& target, bool path) {
  if (t->opts_.OpenLink && t->opts_.OpenLink(target)) return;
  // A path the host declined goes no further; it is not passed to the system.
  if (path) return;
  // The system is handed only web and mail links; other schemes (file:, the
  // application's own) are left to the host.
  const size_t colon = target.find(':');
  std::string scheme = colon == std::string::npos ? "" : target.substr(0, colon);
  // Schemes ignore case, so "HTTPS:" must match too. A target without a colon has an empty scheme
  // and is not opened. The unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme == "http" || scheme == "https" || scheme == "mailto") services.OpenURL(target);
}

Terminal::HoveredLinkInfo Terminal::HoveredLink() const {
  std::lock_guard l(mu_);
  if (!v_ || v_->hover.empty() || v_->shownGrid.scale == 0) return {};
  const view& v = *v_;
  const auto& g = v.shownGrid;
  // Builds one box around all parts of the link, in toolkit units. With cells 16 pixels wide at
  // scale 2, columns 3 to 10 give an x of 24 past the origin and a width of 56.
  int x0 = v.hover.front().x0, x1 = v.hover.front().x1;
  for (const linkSpan& s : v.hover) {
    x0 = std::min(x0, s.x0);
    x1 = std::max(x1, s.x1);
  }
  const float cw = float(g.cellW) / g.scale, ch = float(g.cellH) / g.scale;
  return {v.hoverLink, v.hoverPath, float(g.ox) / g.scale + float(x0) * cw,
          float(g.oy) / g.scale + float(v.hover.front().row) * ch, float(x1 - x0) * cw,
          float(v.hover.back().row - v.hover.front().row + 1) * ch};
}

// Clipboard reads: answered strictly in arrival order, one prompt at a time.

namespace {
// The clipboard text as one line of at most 200 characters.
std::string previewText(const std::string& text) {
  // Counts and cuts in code points, so no UTF-8 sequence is split. A text of 250 characters
  // becomes the first 200 and an ellipsis.
  std::u32string r = base::utf::Runes(text);
  for (char32_t& c : r)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  const bool cut = r.size() > 200;
  if (cut) r.resize(200);
  std::string out;
  for (char32_t c : r) base::utf::AppendRune(out, c);
  if (cut) out += "\u2026";
  return out;
}
}  // namespace

// Zero means undecided, 1 allowed, and callers take other values as a refusal. The answer is read
// under mu_.
int view::readAnswer(const std::shared_ptr<clipboardRequest>& r) const {
  std::lock_guard l(t->mu_);
  return r->answer;
}

// Prefers the text itself, then the requested types joined by spaces, then a translated note that
// there is nothing to show.
std::string view::readMessage(const clipboardRequest& r) const {
  if (!r.text.empty()) return previewText(r.text);
  if (!r.mimes.empty()) {
    std::string out;
    for (const std::string& m : r.mimes) out += (out.empty() ? "" : " ") + m;
    return out;
  }
  auto& cat = l10n::Catalog();
  return cat.Format(lang.empty() ? cat.Source() : lang, "clipboardReadEmpty");
}

// Sends the final reply to the terminal. A refusal leaves both collections empty and does not
// touch the clipboard.
void view::finishRead(const std::shared_ptr<clipboardRequest>& r, bool allow) {
  std::map<std::string, std::string> contents;
  std::vector<std::string> offered;
  if (allow) {
    std::vector<transfer::Format> wanted{"text/plain"};
    for (const std::string& m : r->mimes) {
      if (std::find(wanted.begin(), wanted.end(), m) == wanted.end()) wanted.push_back(m);
      // Files may sit on the clipboard in the toolkit's own list format, so a request for
      // text/uri-list asks for that as well.
      if (m == "text/uri-list" && std::find(wanted.begin(), wanted.end(), transfer::FileList) == wanted.end())
        wanted.push_back(transfer::FileList);
    }
    const transfer::Data d = services.ReadClipboardData(wanted);
    // Types that are absent or empty are left out of the reply.
    for (const std::string& m : r->mimes)
      if (auto b = readFormat(d, m); b && !b->empty()) contents[m] = std::move(*b);
    // Plain text is supplied even if the program did not list it.
    if (!contents.contains("text/plain"))
      if (auto b = readFormat(d, "text/plain"); b && !b->empty()) contents["text/plain"] = std::move(*b);
    // Several clipboard formats can map to one MIME type, so each name is listed once.
    for (const transfer::Format& f : services.ClipboardFormats()) {
      std::string m = offerMIME(f);
      if (!m.empty() && std::find(offered.begin(), offered.end(), m) == offered.end()) offered.push_back(std::move(m));
    }
  }
  t->answerClipboard(r, allow, contents, offered);
}

// Moves one request forward and returns true once it has been answered. Called again in later
// passes, it first looks for an answer that came in meanwhile, then handles requests that need no
// question, then the host's own prompt, and last the built-in dialog.
bool view::answerRead(ui::Context& c, const std::shared_ptr<clipboardRequest>& r) {
  if (int a = readAnswer(r)) {
    finishRead(r, a == 1);
    return true;
  }
  if (!r->ask) {
    finishRead(r, true);
    return true;
  }
  if (t->opts_.OnClipboardRequest) {
    // The host is asked once per request; later passes only wait for its answer.
    if (r->asked) return false;
    r->text = services.ReadClipboard();
    r->asked = true;
    ClipboardRequest q;
    q.Mimes = r->mimes;
    q.List = r->list;
    q.Primary = r->primary;
    q.Text = r->text;
    q.req = r;
    // A weak reference, so that a request kept by the host does not keep the terminal alive.
    q.term = t->weak_from_this();
    t->opts_.OnClipboardRequest(q);
    // The host may have answered inside the callback, and then the request finishes in this pass.
    if (int a = readAnswer(r)) {
      finishRead(r, a == 1);
      return true;
    }
    return false;
  }
  // A request new to the dialog reads its preview text and opens it once; later passes show the
  // same text.
  if (clipPrompt != r) {
    r->text = services.ReadClipboard();
    clipPrompt = r;
    clipOpen = true;
  }
  auto& cat = l10n::Catalog();
  const std::string& loc = lang.empty() ? cat.Source() : lang;
  const int chosen = ui::AlertDialog(c, &clipOpen, cat.Format(loc, "clipboardRead"), readMessage(*r),
                                     {cat.Format(loc, "clipboardReadDeny"), cat.Format(loc, "clipboardReadAllow")});
  // -1 with the dialog still open means no choice yet. Closing it without a button also gives -1
  // but falls through and counts as a refusal, since only 1 allows.
  if (chosen == -1 && clipOpen) return false;
  finishRead(r, chosen == 1);
  return true;
}

void view::answerReads(ui::Context& c) {
  for (const auto& r : t->clipReads()) {
    // An unanswered request stops the loop, so later ones cannot overtake it.
    if (!answerRead(c, r)) break;
    if (r == clipPrompt) {
      clipPrompt.reset();
      clipOpen = false;
      // The next prompt opens in the next pass: built beside the closing
      // dialog, its default button would lose the focus with it and leave
      // Return on "Deny".
      c.After(1ms);
      break;
    }
  }
}

// Describes the bar in rows for content and toolkit units for the box. The box starts at the
// view's origin, so pointer coordinates can be used unchanged.
ui::Scrollbar view::barGeometry(const vt::Scrollbar& sb) const {
  ui::Scrollbar b;
  b.Box = {0, 0, size[0], size[1]};
  b.View = float(sb.Len);
  b.Content = float(sb.Total);
  b.Offset = float(sb.Offset);
  b.Style = barStyle;
  return b;
}

bool view::overScrollbar(float x, float y) const {
  // A held thumb keeps the bar active wherever the pointer goes.
  if (barHeld) return true;
  const float tw = barStyle.TrackWidth > 0 ? barStyle.TrackWidth : 12;
  // Only the strip at the right edge counts: 800 wide with a track of 12, that is x from 788 up to
  // but not including 800.
  if (!(size[0] - tw <= x && x < size[0] && 0 <= y && y < size[1])) return false;
  const vt::Scrollbar sb = t->term_->Scrollbar();
  // With all rows visible there is no bar to hit.
  return sb.Len < sb.Total;
}

void view::dragScrollbar(float y) {
  vt::Terminal& term = *t->term_;
  const vt::Scrollbar sb = term.Scrollbar();
  if (sb.Len >= sb.Total) return;
  // Subtracting barGrab keeps the grabbed point of the thumb under the pointer. The offset is
  // rounded to whole rows and applied as a difference: from 40 to a target of 43 scrolls by 3.
  const double target = std::round(barGeometry(sb).OffsetAt(y - barGrab));
  const int64_t delta = int64_t(target) - int64_t(sb.Offset);
  if (delta == 0) return;
  term.ScrollBy(delta);
  services.Invalidate();
}

// Returns true when the bar has used the event. Runs under mu_ and needs a live term_, as
// pointerEvent() ensures.
bool view::scrollbarEvent(const ui::InputEvent& e) {
  const bool over = overScrollbar(e.X, e.Y);
  if (over != overBar) {
    overBar = over;
    services.Invalidate();
  }
  // Once held, the bar takes every pointer event until the left button is released, so nothing
  // reaches the selection or the program.
  if (barHeld) {
    if (e.Kind == ui::InputPointerUp && e.Button == 0) {
      barHeld = false;
      services.Invalidate();
      return true;
    }
    dragScrollbar(e.Y);
    return true;
  }
  if (e.Kind != ui::InputPointerDown || e.Button != 0 || !over) return false;
  const ui::Scrollbar b = barGeometry(t->term_->Scrollbar());
  auto [start, len] = b.Thumb();
  // A press on the thumb keeps its distance from the thumb's start; a press on the track centres
  // the thumb on the pointer. For a thumb at 100 with length 40, pressing at 110 gives 10 and
  // pressing at 300 gives 20.
  barGrab = e.Y >= start && e.Y < start + len ? e.Y - start : len / 2;
  barHeld = true;
  dragScrollbar(e.Y);
  return true;
}

std::pair<int, int> view::cellAt(float x, float y) const {
  // Converts to pixels, takes off the padding and divides by the cell size. At scale 2 with ox 8
  // and cellW 16, x = 50 gives 92 / 16, column 5. The result is clamped to the grid, so points in
  // the padding or outside the view map to the nearest edge cell.
  const double cx = std::floor((double(x) * scale - ox) / std::max(cellW, 1));
  const double cy = std::floor((double(y) * scale - oy) / std::max(cellH, 1));
  return {int(std::clamp(cx, 0.0, double(std::max(cols - 1, 0)))), int(std::clamp(cy, 0.0, double(std::max(rows - 1, 0))))};
}

// Offers each event in a fixed order: a link press in progress, the scroll bar, a link, the
// program's mouse reporting, then local selection. The first taker ends the search, so reordering
// changes who gets a click.
bool view::pointerEvent(const ui::InputEvent& e) {
  pointer = {e.X, e.Y};
  Terminal& s = *t;
  bool changed = false;
  bool consumed = [&] {
    std::lock_guard l(s.mu_);
    if (!s.term_ || font.scale == 0) return false;
    vt::Terminal& term = *s.term_;
    // After a press on a link everything up to the release is swallowed, so neither the program
    // nor the selection sees half a click.
    if (linkPress) {
      if (e.Kind == ui::InputPointerUp) linkPress = false;
      return true;
    }
    if (scrollbarEvent(e)) return true;
    foundLink f = linkUnder(e.Mods, e.X, e.Y);
    if (f.spans != hover) {
      hover = f.spans;
      hoverLink = f.target;
      hoverPath = f.path;
      changed = true;
    }
    // Tested before mouse reporting, so a Command click opens links even in programs that track
    // the mouse.
    if (e.Kind == ui::InputPointerDown && e.Button == 0 && !f.spans.empty()) {
      opening = f.target;
      openingPath = f.path;
      linkPress = true;
      return true;
    }
    const bool shift = e.Mods & platform::ModShift;
    // The press decides who owns the drag: reporting keeps sending to the program even if Shift
    // goes down or tracking ends, and selecting keeps the drag local even if tracking begins.
    if ((term.MouseTracking() && !shift && !selecting) || reporting) return report(e);
    if (!gesture) {
      auto g = vt::Gesture::New(500'000'000, 5.0 * scale);
      if (!g.ok()) return false;
      gesture = std::move(*g);
    }
    auto [col, row] = cellAt(e.X, e.Y);
    const double px = double(e.X) * scale, py = double(e.Y) * scale;
    if (e.Kind == ui::InputPointerDown) {
      if (e.Button == 1 && s.opts_.RightClick != RightClickMenu) {
        rightClick = s.opts_.RightClick;
        rightClickSet = true;
        return true;
      }
      // Other buttons are left unhandled here, among them a right click whose setting is the menu.
      if (e.Button != 0) return false;
      // Alt+click on the command being typed moves the shell's cursor there.
      if (e.Mods & platform::ModOption)
        if (auto keys = promptClick(term, col, row)) {
          // An empty sequence means there is nothing to send, yet the click is still used up.
          if (!keys->empty()) s.in_.pushDone(std::move(*keys), nullptr);
          return true;
        }
      auto [ref, ok] = term.CellAt(col, row);
      if (!ok) return false;
      selecting = true;
      // Shift extends an existing selection; if that fails the press starts a new one. The gesture
      // is reset when extending, so this click does not count towards a later multiple click.
      extending = shift && term.ExtendSelection(ref);
      if (extending) {
        gesture->Reset(term);
      } else {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(s.clock_.Now().time_since_epoch());
        auto [sel, has] = gesture->Press(term, ref, px, py, uint64_t(ns.count()));
        // A press that selects nothing clears the old selection.
        term.SetSelection(has ? &sel : nullptr);
      }
      changed = true;
      return true;
    }
    if (e.Kind == ui::InputPointerUp) {
      if (!selecting || e.Button != 0) return false;
      selecting = false;
      ticking = false;
      if (extending) {
        extending = false;
      } else {
        auto [ref, ok] = term.CellAt(col, row);
        gesture->Release(term, ok ? &ref : nullptr);
      }
      if (s.opts_.CopyOnSelect == 1) {
        auto [text, ok] = term.SelectionText();
        // Only noted here; input() writes it to the clipboard after the lock is released.
        if (ok && !text.empty()) copying = text;
      }
      changed = true;
      return true;
    }
    if (!selecting) return false;
    auto [ref, ok] = term.CellAt(col, row);
    if (ok) {
      if (extending) {
        term.ExtendSelection(ref);
        // Extending bypasses the gesture, so the edges are tested by hand. With oy 8 and 24 rows
        // of 32 pixels the grid ends at 776, and a pointer at 780 starts the repeated scrolling.
        ticking = py < oy || py >= double(oy) + double(rows) * cellH;
      } else {
        vt::Geometry g{cols, cellW, ox, oy + rows * cellH};
        auto [sel, has] = gesture->Drag(term, ref, px, py, g, e.Mods & platform::ModOption);
        if (has) term.SetSelection(&sel);
        ticking = gesture->Autoscroll(term) != 0;
      }
      changed = true;
    }
    return true;
  }();
  if (changed) services.Invalidate();
  return consumed;
}

// Encodes a pointer event for the program. The caller must hold mu_.
bool view::report(const ui::InputEvent& e) {
  vt::Terminal& term = *t->term_;
  if (!mouse) {
    auto m = vt::MouseEncoder::New();
    if (!m.ok()) return false;
    mouse = std::move(*m);
  }
  constexpr vt::MouseAction press = 0, release = 1, motion = 2;
  vt::MouseAction a = motion;
  if (e.Kind == ui::InputPointerDown) {
    a = press;
    // Set before Sync below, which needs to know whether a button is down.
    reporting = true;
  } else if (e.Kind == ui::InputPointerUp) {
    a = release;
    reporting = false;
  }
  const int button = e.Button == 0 ? 1 : e.Button == 1 ? 2 : e.Button == 2 ? 3 : 0;
  // The surface is the grid plus padding on both sides: 80 columns of 16 pixels with ox 8 make
  // 1296.
  mouse->Sync(term, 2 * ox + cols * cellW, 2 * oy + rows * cellH, cellW, cellH, ox, oy, reporting);
  std::string bytes(mouse->Encode(a, button, e.Mods, e.X * scale, e.Y * scale));
  const bool any = !bytes.empty();
  if (any) t->in_.pushDone(std::move(bytes), nullptr);
  // Presses and releases are used up even if the program's mode wants no bytes for them; a motion
  // only when something was sent.
  return any || a != motion;
}

// Scrolls one row in the direction of the pointer and lets the selection follow. It takes no lock,
// so the caller must hold mu_. ticking is cleared once the pointer is back inside or the selection
// has ended.
void view::autoscroll() {
  Terminal& s = *t;
  if (!s.term_ || !gesture) return;
  vt::Terminal& term = *s.term_;
  const double py = double(pointer[1]) * scale;
  int dir;
  if (extending) dir = py < oy ? -1 : py >= double(oy) + double(rows) * cellH ? 1 : 0;
  else dir = gesture->Autoscroll(term);
  if (dir == 0 || !selecting) {
    ticking = false;
    return;
  }
  // Scrolling comes first, so that the cell looked up next lies in the row just revealed.
  term.ScrollBy(dir);
  auto [col, row] = cellAt(pointer[0], pointer[1]);
  if (extending) {
    if (auto [ref, ok] = term.CellAt(col, row); ok) term.ExtendSelection(ref);
    return;
  }
  vt::Geometry g{cols, cellW, ox, oy + rows * cellH};
  auto [sel, has] = gesture->Tick(term, col, row, double(pointer[0]) * scale, py, g, false);
  if (has) term.SetSelection(&sel);
}

bool view::scroll(const ui::InputEvent& e) {
  if (font.scale == 0) return false;
  Terminal& s = *t;
  const bool cmd = e.Mods & platform::ModCommand;
  // Momentum events keep the choice made while the fingers were moving, so releasing Command
  // midway does not turn a zoom into a scroll.
  if (e.Precise && !e.Momentum) scrollZoom = cmd;
  if (e.Precise ? scrollZoom : cmd) {
    if (e.Precise) {
      zoomed -= e.DY;
      // Zooms one step per 40 units and keeps the rest: 95 gives 2 steps and leaves 15.
      const int steps = int(std::trunc(zoomed / 40));
      zoomed -= float(steps) * 40;
      if (steps) zoom(steps, false);
    } else if (e.DY < 0) {
      zoom(1, false);
    } else if (e.DY > 0) {
      zoom(-1, false);
    }
    return true;
  }
  ScrollMultiplier m;
  {
    std::lock_guard l(s.mu_);
    m = s.opts_.ScrollMultiplier;
  }
  const float rowH = float(cellH) / scale;
  float dist;
  if (e.Precise) {
    dist = e.DY * (m.Precision > 0 ? m.Precision : 1);
  } else {
    // A wheel notch of 40 moves three rows. The multiplier is itself a row count, so Discrete 1
    // gives 1 row per notch and 3 changes nothing.
    float rowsMoved = e.DY / 40 * 3;
    if (m.Discrete > 0) rowsMoved *= m.Discrete / 3;
    dist = rowsMoved * rowH;
  }
  // An infinite or undefined distance must not reach scrolled, where it would spoil later events
  // as well.
  if (!std::isfinite(dist)) return true;
  scrolled += dist;
  // Only whole rows move and the fraction is carried over: 40 units with rows of 16 scroll 2 and
  // keep 8.
  const int n = int(std::trunc(scrolled / rowH));
  scrolled -= float(n) * rowH;
  if (n == 0) return true;
  const bool shift = e.Mods & platform::ModShift;
  // Three routes follow: wheel reports for a tracking program, arrow keys on the alternate screen
  // with mode 1007, and otherwise the view's own history. Shift bypasses only the first.
  auto tracked = [&](vt::Terminal& term) { return term.MouseTracking() && !shift; };
  auto arrows = [&](vt::Terminal& term) { return term.AltScreen() && term.Mode(1007); };
  // The host is offered a scroll only when it would move the history. OnScroll runs without mu_,
  // so the state is read again afterwards.
  if (s.opts_.OnScroll) {
    bool back;
    {
      std::lock_guard l(s.mu_);
      back = s.term_ && !tracked(*s.term_) && !arrows(*s.term_);
    }
    if (back && s.opts_.OnScroll(float(n))) return true;
  }
  {
    std::lock_guard l(s.mu_);
    if (!s.term_) return false;
    vt::Terminal& term = *s.term_;
    if (tracked(term)) {
      if (!mouse) {
        auto enc = vt::MouseEncoder::New();
        if (!enc.ok()) return false;
        mouse = std::move(*enc);
      }
      mouse->Sync(term, 2 * ox + cols * cellW, 2 * oy + rows * cellH, cellW, cellH, ox, oy, false);
      for (int i = 0; i < std::abs(n); i++) {
        // Sends one wheel report per row, as button 4 for up and 5 for down.
        std::string b(mouse->Encode(0, n < 0 ? 4 : 5, e.Mods, pointer[0] * scale, pointer[1] * scale));
        if (!b.empty()) s.in_.pushDone(std::move(b), nullptr);
      }
    } else if (arrows(term)) {
      if (!keys) {
        auto k = vt::KeyEncoder::New();
        if (!k.ok()) return false;
        keys = std::move(*k);
      }
      keys->Sync(term, false);
      const auto lib = keyTable(n < 0 ? platform::keys::Up : platform::keys::Down);
      for (int i = 0; lib && i < std::abs(n); i++) {
        vt::KeyEvent ev;
        ev.Action = kPress;
        ev.Key = lib->key;
        std::string b(keys->Encode(ev));
        if (!b.empty()) s.in_.pushDone(std::move(b), nullptr);
      }
    } else {
      term.ScrollBy(n);
    }
  }
  services.Invalidate();
  return true;
}

// Tries the host, then the key bindings, then the program. A printable key without Control or Alt
// is not sent yet, because its text comes in a separate event.
bool view::keyDown(const ui::InputEvent& e) {
  if (e.Key == 0) return false;
  Terminal& s = *t;
  const Modifiers mods = e.Mods;
  const auto lib = keyTable(e.Key);
  auto take = [&] {
    // Marks the press as taken, which makes typed() drop its text and keyUp() swallow its release.
    pending = pendingKey{lib ? lib->key : 0, 0, mods, e.Repeat, true, false};
    return true;
  };
  if (s.opts_.OnKey && s.opts_.OnKey(mods, e.Key)) return take();
  std::vector<Keybind> binds;
  {
    std::lock_guard l(s.mu_);
    binds = s.binds_;
  }
  if (const Keybind* b = lookupKeybind(binds, mods, e.Key)) {
    // A Performable binding that had nothing to do lets the key go on to the program; other
    // bindings take the key whatever the outcome.
    if (perform(b->Action, b->Performable) || !b->Performable) return take();
  }
  if (mods & platform::ModCommand) return false;
  if (!lib || lib->key == 0) return false;
  const bool alt = (mods & platform::ModOption) && s.opts_.OptionAsAlt;
  const uint32_t cp = lib->codepoint;
  if (cp >= 33 || cp == ' ') {
    if (!((mods & platform::ModControl) || alt)) {
      // Waits for typed(), which learns the character the user's layout produced. If no text
      // arrives, keyUp() sends the press.
      pending = pendingKey{lib->key, cp, mods, e.Repeat, false, false};
      return true;
    }
  }
  pending.reset();
  std::string text;
  if (alt && !(mods & platform::ModControl) && printableOrSpace(cp)) {
    text = keyText(e.Key, cp, mods);
    // With Alt acting as a modifier the text is worked out here, and sent makes typed() ignore
    // whatever character the system still delivers for this press.
    if (!text.empty()) pending = pendingKey{lib->key, cp, mods, e.Repeat, false, true};
  }
  sendKey(e.Repeat ? kRepeat : kPress, lib->key, mods, 0, text, cp, false);
  return true;
}

void view::typed(const std::string& text) {
  preedit.clear();
  t->setComposing(false);
  std::optional<pendingKey> p = std::exchange(pending, std::nullopt);
  std::u32string runes = base::utf::Runes(text);
  // Invalid bytes can also decode to a single character, hence the separate check.
  const bool oneChar = runes.size() == 1 && base::utf::Valid(text);
  if (!p) {
    if (!oneChar) {
      sendText(text);
      return;
    }
    // Text without a waiting press, such as from an input method, is traced back to a key so that
    // the encoder can treat it as a keystroke.
    RuneKey k = keyOfRune(uint32_t(runes[0]));
    p = pendingKey{k.key, k.codepoint, Modifiers(k.shifted ? platform::ModShift : 0), false, false, false};
  }
  if (p->taken || p->sent) return;
  if (!oneChar) {
    sendText(text);
    return;
  }
  // Names the modifiers already spent on producing the character. Shift+1 giving "!" differs from
  // the key's '1', so Shift is consumed; text equal to the unshifted character leaves it to the
  // encoder.
  const Modifiers consumed =
      uint32_t(runes[0]) == p->unshifted ? 0 : Modifiers(p->mods & (platform::ModShift | platform::ModOption));
  sendKey(p->repeat ? kRepeat : kPress, p->key, p->mods, consumed, text, p->unshifted, false);
}

bool view::keyUp(const ui::InputEvent& e) {
  if (e.Key == 0) return false;
  const auto lib = keyTable(e.Key);
  const int32_t code = lib ? lib->key : 0;
  if (pending && pending->key == code) {
    // The program did not see this press, so it must not see the release.
    if (pending->taken) {
      pending.reset();
      return true;
    }
    if (pending->sent) pending.reset();
  }
  if (code == 0 || (e.Mods & platform::ModCommand)) return false;
  // The text never came, so the press is sent now; otherwise the program would get a release
  // without a press.
  if (pending && pending->key == code && !pending->taken && !pending->sent) {
    pendingKey p = *pending;
    pending.reset();
    std::string text = (p.mods & platform::ModControl) ? "" : keyText(e.Key, p.unshifted, p.mods);
    sendKey(p.repeat ? kRepeat : kPress, p.key, p.mods, 0, text, p.unshifted, false);
  }
  // A release passes false for scroll, so letting go of a key neither moves the view nor clears
  // the selection. A nonzero code implies that lib is set.
  return encodeKey(kRelease, code, e.Mods, 0, "", lib->codepoint, false, false);
}

bool view::encodeKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
                     uint32_t unshifted, bool composing, bool scroll) {
  Terminal& s = *t;
  std::lock_guard l(s.mu_);
  if (!s.term_) return false;
  if (!keys) {
    auto k = vt::KeyEncoder::New();
    if (!k.ok()) return false;
    keys = std::move(*k);
  }
  // The program can change keyboard modes at any time, so they are read again for each key.
  keys->Sync(*s.term_, s.opts_.OptionAsAlt);
  vt::KeyEvent ev;
  ev.Action = action;
  ev.Key = key;
  ev.Mods = mods;
  ev.Consumed = consumed;
  ev.Text = text;
  ev.Unshifted = int32_t(unshifted);
  ev.Composing = composing;
  std::string bytes(keys->Encode(ev));
  if (bytes.empty()) {
    // Some Control keys encode to nothing. Only a press with Control alone and no text may fall
    // back to a single control byte; anything else counts as not sent.
    if (action == kRelease || mods != platform::ModControl || !text.empty()) return false;
    auto b = ctrlFallback(key);
    if (!b) return false;
    bytes.assign(1, char(*b));
  }
  s.in_.pushDone(std::move(bytes), nullptr);
  if (scroll) {
    s.term_->ScrollToBottom();
    s.term_->SetSelection(nullptr);
  }
  return true;
}

void view::sendKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
                   uint32_t unshifted, bool composing) {
  // The cursor's blink restarts only if bytes were queued.
  if (encodeKey(action, key, mods, consumed, text, unshifted, composing, true)) blinkStart = now();
}

// Sends text that matches no single key. The block ends the lock before Send is called.
void view::sendText(const std::string& text) {
  Terminal& s = *t;
  {
    std::lock_guard l(s.mu_);
    if (s.term_) {
      s.term_->ScrollToBottom();
      s.term_->SetSelection(nullptr);
    }
  }
  if (!text.empty()) s.Send(text);
  blinkStart = now();
}

// Returns whether the action had an effect, which decides in keyDown() if a Performable binding
// keeps the key.
bool view::perform(Action a, bool performable) {
  switch (a) {
    case ActionNone:
      return true;
    case ActionCopy:
      // A Performable copy also clears the selection, so the same shortcut pressed again finds
      // nothing to copy and can reach the program.
      return copy(performable);
    case ActionPaste:
      return paste();
    case ActionSelectAll:
      selectAll();
      return true;
    case ActionClearScreen:
      return clearScreen();
    case ActionZoomIn:
      zoom(1, false);
      return true;
    case ActionZoomOut:
      zoom(-1, false);
      return true;
    case ActionZoomReset:
      zoom(0, true);
      return true;
    case ActionScrollPageUp:
    case ActionScrollPageDown:
    case ActionScrollToTop:
    case ActionScrollToBottom:
      return scrollBack(a);
    default:
      return false;
  }
}

bool view::copy(bool clearAfter) {
  Terminal& s = *t;
  std::string text;
  bool cleared = false;
  {
    std::lock_guard l(s.mu_);
    if (!s.term_) return false;
    auto [sel, ok] = s.term_->SelectionText();
    if (ok) text = sel;
    if (!text.empty() && clearAfter) {
      s.term_->SetSelection(nullptr);
      cleared = true;
    }
  }
  if (text.empty()) return false;
  services.WriteClipboard(text);
  if (s.opts_.OnCopy) s.opts_.OnCopy(text, CopyCommand);
  if (cleared) services.Invalidate();
  return true;
}

bool view::paste() {
  Terminal& s = *t;
  std::vector<transfer::Format> formats = services.ClipboardFormats();
  // With an empty clipboard this returns false, so a Performable binding passes its key on.
  if (formats.empty()) return false;
  // The host sees all formats and may paste by itself; on false the same data takes the normal
  // path.
  if (s.opts_.OnPaste) {
    transfer::Data d = services.ReadClipboardData(formats);
    if (!s.opts_.OnPaste(d)) s.pasteData(d, &formats);
    return true;
  }
  // A program that takes paste events is offered every format it can read;
  // any other gets the text.
  std::vector<transfer::Format> read;
  if (s.readsClipboard()) {
    for (const transfer::Format& f : formats)
      if (!offerMIME(f).empty()) read.push_back(f);
  } else {
    read = {"text/plain"};
  }
  s.pasteData(services.ReadClipboardData(read), &formats);
  return true;
}

void view::clearSelection() {
  {
    std::lock_guard l(t->mu_);
    if (t->term_) t->term_->SetSelection(nullptr);
  }
  services.Invalidate();
}

void view::selectAll() {
  Terminal& s = *t;
  std::string text;
  {
    std::lock_guard l(s.mu_);
    if (!s.term_) return;
    auto [sel, ok] = s.term_->SelectAll();
    if (ok) {
      s.term_->SetSelection(&sel);
      // Selecting everything copies at once when CopyOnSelect is 1, as a mouse selection does.
      if (s.opts_.CopyOnSelect == 1) text = s.term_->SelectionText().first;
    }
  }
  if (!text.empty()) {
    services.WriteClipboard(text);
    if (s.opts_.OnCopy) s.opts_.OnCopy(text, CopySelection);
  }
  services.Invalidate();
}

// The host can take over a zoom by returning true from OnZoom.
void view::zoom(int64_t steps, bool reset) {
  Zoom z{int(steps), reset};
  if (t->opts_.OnZoom && t->opts_.OnZoom(z)) return;
  t->zoom(z);
}

bool view::scrollBack(Action a) {
  {
    std::lock_guard l(t->mu_);
    vt::Terminal* term = t->term_.get();
    // The alternate screen has no history to scroll, so the key may go to the program instead.
    if (!term || term->AltScreen()) return false;
    // A page is one row less than the screen, which leaves a line of overlap: 24 rows scroll 23.
    // It is at least 1.
    const int64_t page = std::max(term->Size().second - 1, 1);
    if (a == ActionScrollPageUp) term->ScrollBy(-page);
    else if (a == ActionScrollPageDown) term->ScrollBy(page);
    else if (a == ActionScrollToTop) term->ScrollToTop();
    else term->ScrollToBottom();
  }
  services.Invalidate();
  return true;
}

bool view::clearScreen() {
  {
    // The lock covers only the selection and scroll changes, as the host's handler and
    // ClearScreen() are called after it.
    std::lock_guard l(t->mu_);
    vt::Terminal* term = t->term_.get();
    if (!term || term->AltScreen()) return false;
    term->SetSelection(nullptr);
    term->ScrollToBottom();
  }
  if (t->opts_.OnClear && t->opts_.OnClear(0)) {
    services.Invalidate();
    return true;
  }
  return t->ClearScreen();
}

// Creates the view on first use and keeps it for the terminal's life, which is why it can hold a
// plain pointer back. The services and redraw hooks are bound again when the terminal appears
// under another owner.
view& Terminal::viewOf(ui::Context& c) {
  if (!v_) {
    v_ = std::make_unique<view>();
    v_->t = this;
    v_->blinkStart = clock_.Now();
  }
  ui::Services sv = c.Services();
  if (!v_->bound || sv.owner.lock() != v_->services.owner.lock()) {
    v_->services = sv;
    v_->bound = true;
    bindHooks([sv] { sv.Invalidate(); }, [sv] { sv.Repaint(); });
  }
  return *v_;
}

ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t) {
  view& v = t->viewOf(c);
  ui::Element e = ui::Box(c);
  e.Direction(ui::Direction::LeftToRight).Focusable().FocusRing(false).Clip().Label("Terminal");
  // Must run before the cursor and caret are set, since both use values it computes.
  v.build(c, e);
  e.Cursor(v.hover.empty() ? v.pointerAt : ui::Cursor::PointingHand);
  // The handlers hold the terminal weakly, so an element left in the UI does not keep it alive;
  // each checks that terminal and view still exist.
  std::weak_ptr<Terminal> w = t;
  e.HandleInput([w](const ui::InputEvent& ev) {
    auto s = w.lock();
    return s && s->v_ && s->v_->input(ev);
  });
  ui::Rect caret;
  // Before the cell size is known scale is zero, and the caret stays an empty rectangle instead of
  // dividing by it.
  if (v.scale != 0) {
    const float cw = float(v.cellW) / v.scale, ch = float(v.cellH) / v.scale;
    caret = {float(v.ox) / v.scale + float(v.caretCell[0]) * cw, float(v.oy) / v.scale + float(v.caretCell[1]) * ch,
             cw, ch};
  }
  e.TextCaret(caret);
  e.ControlKeysRaw(true);
  e.ContextMenu([w](ui::Menu& m) {
    if (auto s = w.lock(); s && s->v_) s->v_->menu(m);
  });
  e.Draw([w](ui::Painter& p, ui::Rect r) {
    if (auto s = w.lock(); s && s->v_) s->v_->paint(p, r);
  });
  return e;
}

}  // namespace ruvo::plugins::terminal
