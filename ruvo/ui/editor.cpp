// The editor's editing operations, its queue, and its keys and commands.
#include "ruvo/ui/editor.h"

#include <algorithm>
#include <queue>

#include "base/scope_exit.h"
#include "base/utf/utf.h"
#include "ruvo/ui/editor_client.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {

namespace {
// Positions and lengths in the editor count runes, not bytes, so text sizes are measured with this
// before they are compared with offsets.
int runes(std::string_view s) { return int(base::utf::RuneCount(s)); }
}  // namespace

// The shared cell holds a pointer back to this editor. The destructor nulls it, so holders of a
// copy, such as TextLines, can tell that the editor has gone.
editor::editor() : self(std::make_shared<editor*>(this)) {}
editor::~editor() {
  *self = nullptr;
  if (client) client->ed = nullptr;
}

// A visual selection may have gaps, and this returns its outer bounds: pieces 2-4 and 7-9 give (2,
// 9), though runes 4 to 7 are not selected. It relies on selected being sorted. Use
// selectedRanges() for the exact pieces.
std::pair<int, int> editor::selectionRange() const {
  if (visualSelection) {
    if (selected.empty()) return {caret, caret};
    return {selected.front().Start, selected.back().End};
  }
  return {std::min(anchor, caret), std::max(anchor, caret)};
}

std::vector<text::Range> editor::selectedRanges() const {
  if (visualSelection) return selected;
  if (caret == anchor) return {};
  return {text::Range{std::min(anchor, caret), std::max(anchor, caret)}};
}

// Joins the pieces in document order with nothing between them.
std::string editor::selectedText() const {
  std::string out;
  for (const text::Range& r : selectedRanges()) out += buf.slice(r.Start, r.End);
  return out;
}

// Ends a pointer drag first: process() would otherwise go on extending the selection from offsets
// that the edit has shifted. The area then learns which part of the text was replaced, so its
// layout can follow.
void editor::edit(int from, int to, std::string_view text) {
  dragging = false;
  buffer::replaced r = buf.replace(from, to, text);
  if (area) area->edited(*this, r);
}

void editor::insert(std::string_view in) {
  if (readOnly) return;
  std::string text(in);
  // Only the pair becomes a single line feed; a carriage return standing alone stays in the text.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  auto [start, end] = selectionRange();
  std::vector<text::Range> ranges = selectedRanges();
  // When nothing is selected and fit() leaves nothing to insert, return before record() so that no
  // undo step is made.
  if (start == end && ranges.empty() && fit(start, end, text).empty()) return;
  record(start == end && runes(text) == 1);
  if (!ranges.empty()) {
    // Works from the last range to the first, so the offsets of those still to come stay valid.
    // Only the first receives the text: typing x over 2-4 and 7-9 empties 7-9, then puts x in
    // place of 2-4.
    for (size_t i = ranges.size(); i-- > 0;) replace(ranges[i].Start, ranges[i].End, i == 0 ? text : std::string());
  } else {
    replace(caret, caret, text);
  }
  hasDesired = false;
}

// Callers may pass an empty range, as when deleting to the line start from the line start; it
// returns before an undo step is recorded.
void editor::deleteRange(int from, int to) {
  if (from == to || readOnly) return;
  record(false);
  replace(from, to, "");
  hasDesired = false;
}

// Composed text lives outside the buffer until this puts it in at the caret. Keys, commands and
// presses call it first, so that they act on finished text.
void editor::commitCompose() {
  if (!compose.empty()) {
    std::string t = std::move(compose);
    // A moved-from string has unspecified content, so it is cleared explicitly; fromLayout() and
    // toLayout() count the runes left in it.
    compose.clear();
    replace(caret, caret, t);
    if (client) client->publish();
  } else if (compositionActive && !undo.empty() && undo.back().changes.empty()) {
    // A composition that ended without text leaves no step behind.
    undo.pop_back();
  }
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
}

// Runs fn with the shown options in place of the current ones, which wait in shown meanwhile. The
// guard swaps them back even if fn throws. A nested call would swap the current options in again,
// so fn must not call this.
void editor::withShown(const std::function<void()>& fn) {
  editorOptions& now = *this;
  std::swap(now, shown);
  base::ScopeExit guard([this] { std::swap(static_cast<editorOptions&>(*this), shown); });
  fn();
}

// Replaces the whole text from a snapshot. Undo steps, queued events and the composition refer to
// the old text, so they are dropped. The buffer is set before the rest because the paragraph count
// and length() must be those of the new text.
void editor::loadBuffer(const TextSnapshot& snap) {
  undo.clear();
  redo.clear();
  queue.clear();
  compose.clear();
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
  buf.setSnapshot(snap);
  if (area) area->edited(*this, buffer::replaced{0, {}, int64_t(buf.paras.size())});
  // Remembering the snapshot keeps the next syncBuffer() from loading the same text again.
  published = snap;
  // The caret stays where it was if the new text reaches that far; a caret at 12 in a text of 5
  // runes lands at 5.
  caret = std::clamp(caret, 0, length());
  anchor = std::clamp(anchor, 0, length());
  visualSelection = false;
  selected.clear();
  coalesce = false;
  setReveal();
}

void editor::syncBuffer() {
  if (!document) return;
  TextSnapshot now = document->Snapshot();
  // Equality means the document still holds what was last published or loaded, so caret and
  // history survive. Any other content came from elsewhere and is loaded, which discards the undo
  // history.
  if (!(now == published)) loadBuffer(now);
}

void editor::process(context* c, state* st) {
  std::vector<editEvent> events;
  // Takes the queue over before the loop, so events queued by a handler go into a fresh vector, do
  // not disturb the iteration, and wait for the next call.
  events.swap(queue);
  for (editEvent& ev : events) {
    // The event names the text it replaces. Making that range the selection lets the insert or
    // compose step below replace it like any other selection.
    if (ev.replace) {
      // The platform counts UTF-16 units: convert, never inside a pair.
      caret = int(buf.runeAtUTF16(ev.to));
      anchor = int(buf.runeAtUTF16(ev.from));
      visualSelection = false;
      selected.clear();
    }
    switch (ev.kind) {
      case editKey:
        commitCompose();
        key(c, st, ev.mods, ev.key, ev.text, ev.caret, ev.repeat);
        break;
      case editInsert:
        // The inserted text takes the place of the composition, so the composed text is dropped
        // rather than committed; committing it as well would enter both.
        compose.clear();
        insert(ev.text);
        break;
      case editCompose: {
        if (readOnly) break;
        setReveal();
        compose = ev.text;
        // The caret inside the composition counts runes of the composed text, so it is limited to
        // that text's length and not the document's.
        composeCaret = std::clamp(ev.caret, 0, runes(ev.text));
        auto [start, end] = selectionRange();
        // Composed text takes the place of the selection. An empty composition leaves the
        // selection alone.
        if (!ev.text.empty() && start != end) deleteRange(start, end);
        break;
      }
      case editCommand:
        commitCompose();
        command(c, ev.text);
        break;
    }
  }
  // The selection follows a held pointer every frame, moving or not.
  if (dragging && st && st->pressed && rt) {
    // The pointer is converted to the element's local coordinates, which drag() expects.
    auto [px, py] = rt->pointerFor(st);
    drag(px - st->x, py - st->y);
  }
  // Keep the storage when nothing was queued meanwhile.
  if (queue.empty()) {
    // Swapping the emptied vector back keeps its capacity for later frames. If events arrived
    // during the loop the queue is left as it is, so none are lost.
    events.clear();
    queue.swap(events);
  }
}

// ---- keys ----

namespace {

namespace k = platform::keys;
constexpr platform::Modifiers kPrimary = platform::ModCommand;

// Maps Control letters to the editing keys they stand for, or None. Both wants() and key() consult
// it, so a binding added here is accepted and carried out alike.
platform::Key ctrlBinding(platform::Key key) {
  switch (key) {
    case k::A + ('B' - 'A'): return k::Left;
    case k::A + ('F' - 'A'): return k::Right;
    case k::A + ('P' - 'A'): return k::Up;
    case k::A + ('N' - 'A'): return k::Down;
    case k::A + ('H' - 'A'): return k::Backspace;
    case k::A + ('D' - 'A'): return k::Delete;
    default: return k::None;
  }
}

// Expects a capital from A to Z, as letter key codes run on from k::A: letter('C') is k::A + 2.
constexpr platform::Key letter(char c) { return platform::Key(k::A + (c - 'A')); }

}  // namespace

// Tells whether the editor would take a key, without changing anything. It has to agree with
// key(): a combination handled there but refused here would not be claimed.
bool editor::wants(platform::Modifiers mods, platform::Key key, bool) const {
  platform::Modifiers m = mods & ~platform::ModShift;
  bool shift = mods & platform::ModShift;
  if (readOnly) {
    switch (key) {
      // Without Shift these keys are refused, since a read-only text uses them only to extend a
      // selection.
      case k::Home: case k::End: case k::Left: case k::Right: case k::Up: case k::Down: return shift;
      default: break;
    }
    // Compares the full modifiers, so Shift with Command and C is refused here.
    return (key == letter('A') || key == letter('C')) && mods == kPrimary;
  }
  switch (key) {
    case k::Enter: return m == 0;
    case k::Escape: case k::Tab: case 76: case 77: return false;
    // With leaveEmptyBackspace set, a Backspace in an empty input is left to others, unless a
    // modifier besides Shift is held.
    case k::Backspace: return !(leaveEmptyBackspace && length() == 0) || m != 0;
    case k::Delete: case k::Home: case k::End: case k::Left: case k::Right: return true;
    // A single-line input has no use for these without a modifier, so they stay available, for
    // example to a list beside it.
    case k::PageUp: case k::PageDown: case k::Up: case k::Down: return multiline || m != 0;
    default: break;
  }
  if (key >= k::F1 && key <= k::F12) return false;
  if (key == letter('A') || key == letter('C') || key == letter('V') || key == letter('X') || key == letter('Y') ||
      key == letter('Z')) {
    // Without Command the test falls through: Control with A is settled by the next check, and a
    // plain A by the last one.
    if (m == kPrimary) return true;
  }
  if (m == platform::ModControl)
    return ctrlBinding(key) != k::None || key == letter('A') || key == letter('E') || key == letter('K');
  // Plain and Option keys can produce text, so they are claimed; remaining combinations are
  // refused.
  return m == 0 || m == platform::ModOption;
}

bool editor::textKey(platform::Modifiers mods, platform::Key key, bool) {
  if (!onTextKey) return false;
  if (client) client->prepare();
  // Calls a copy, because the function may replace onTextKey while it runs, which would destroy
  // the callable being executed.
  auto fn = onTextKey;
  TextKey tk;
  tk.Key = key;
  tk.Mods = mods;
  tk.ed = this;
  // Each offered key gets a new number, which tells a TextKey kept from an earlier call from the
  // current one.
  tk.seq = ++keySeq;
  keying = true;
  keyUsed = false;
  base::ScopeExit guard([this] { keying = false; });
  // The function must run before keyUsed is read, since the key may be marked as used during the
  // call even when the function returns false.
  bool used = fn(tk) || keyUsed;
  if (used && rt) rt->requestFrame();
  return used;
}

// Moves by document offset and clamps, so callers may overshoot. Visual selection is switched off,
// so an extended selection is the plain range between anchor and caret.
void editor::move(int pos, bool extend) {
  caret = std::clamp(pos, 0, length());
  caretAffinity = 0;
  visualSelection = false;
  selected.clear();
  if (!extend) {
    anchor = caret;
    anchorAffinity = 0;
  }
  coalesce = false;
  setReveal();
}

// Moves to a place found in the layout. The affinity is kept with the index because at a wrap or a
// change of direction one index can have two places on screen.
void editor::movePosition(int pos, uint8_t affinity, bool extend) {
  if (extend) {
    caret = pos;
    caretAffinity = affinity;
    coalesce = false;
    visualSelection = true;
    // Must follow the caret assignments, as visualRanges() reads them.
    selected = visualRanges();
  } else {
    caret = anchor = std::clamp(pos, 0, length());
    visualSelection = false;
    selected.clear();
    coalesce = false;
    caretAffinity = anchorAffinity = affinity;
  }
  setReveal();
}

// The layout contains the composed text at the caret, the document does not. With the caret at 5
// and 3 composed runes, layout offset 10 becomes 7, while 6 to 8 fall within the composition and
// become 5.
int editor::fromLayout(int p) const {
  int c = int(base::utf::RuneCount(compose));
  if (p > caret + c) return p - c;
  if (p > caret) return caret;
  return std::min(p, length());
}

// The inverse for document offsets: with the same numbers 7 becomes 10. The caret itself maps to
// the start of the composition, so callers wanting the caret within it add composeCaret.
int editor::toLayout(int p) const { return p > caret ? p + int(base::utf::RuneCount(compose)) : p; }

std::pair<int, uint8_t> editor::hitPosition(float x, float y) {
  if (area && area->usable()) {
    // Undoes the text origin and the scroll: vertical for an area, horizontal for the single line
    // below.
    text::CaretPosition at = area->hitPosition(*this, false, x - originX, y - originY + float(area->scroll));
    return {at.Index, at.Affinity};
  }
  if (!multiline) {
    if (text::LayoutPtr l = lineLayout()) {
      text::CaretPosition at = l->PositionAt(x - originX + scrollX, y - originY);
      return {fromLayout(at.Index), at.Affinity};
    }
  }
  return {0, 0};
}

std::vector<text::Range> editor::visualRanges() {
  if (area && area->usable()) {
    // Each paragraph's visual ranges from the earlier end to the later one,
    // the line breaks between them, sorted and merged.
    text::CaretPosition a{anchor, anchorAffinity}, b{caret, caretAffinity};
    int64_t pa = buf.para(a.Index), pb = buf.para(b.Index);
    // Puts the earlier end first, by paragraph and then by index. Each affinity travels with its
    // index.
    if (pb < pa || (pa == pb && b.Index < a.Index)) std::swap(a, b), std::swap(pa, pb);
    std::vector<text::Range> out;
    for (int64_t i = pa; i <= pb; i++) {
      text::LayoutPtr l = area->paraLayout(*this, i);
      if (!l) continue;
      text::CaretPosition from = i == pa ? text::CaretPosition{area->local(*this, i, a.Index), a.Affinity}
                                         : text::CaretPosition{0, 0};
      text::CaretPosition to = i == pb ? text::CaretPosition{area->local(*this, i, b.Index), b.Affinity}
                                       : text::CaretPosition{int(l->Runes.size()), 1};
      for (text::Range r : l->SelectionRanges(from, to)) {
        int s0 = int(area->global(*this, i, r.Start)), e0 = int(area->global(*this, i, r.End));
        if (s0 < e0) out.push_back({s0, e0});
      }
      if (i < pb) {
        // The next paragraph's start less one is the line break: if it starts at 6, the break is
        // the range 5-6.
        int brk = int(buf.next(i).first) - 1;
        out.push_back({brk, brk + 1});
      }
    }
    // Layouts may yield pieces in screen order. Document order is needed by selectionRange(),
    // which reads the first and last piece, and by insert(), which works backwards.
    std::sort(out.begin(), out.end(), [](const text::Range& x, const text::Range& y) { return x.Start < y.Start; });
    std::vector<text::Range> merged;
    for (const text::Range& r : out) {
      // Touching pieces join too, so 0-5, the break 5-6 and 6-9 become the single range 0-9.
      if (!merged.empty() && r.Start <= merged.back().End) {
        merged.back().End = std::max(merged.back().End, r.End);
      } else {
        merged.push_back(r);
      }
    }
    return merged;
  }
  if (multiline || !layout) {
    // Without layout the logical range stands in.
    if (caret == anchor) return {};
    return {text::Range{std::min(anchor, caret), std::max(anchor, caret)}};
  }
  std::vector<text::Range> out;
  for (text::Range r : layout->SelectionRanges({toLayout(anchor), anchorAffinity}, {toLayout(caret), caretAffinity})) {
    r.Start = fromLayout(r.Start);
    r.End = fromLayout(r.End);
    // A piece lying wholly inside the composition maps to the caret at both ends and is dropped as
    // empty.
    if (r.Start < r.End) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const text::Range& a, const text::Range& b) { return a.Start < b.Start; });
  return out;
}

bool editor::caretParagraphRTL() {
  text::LayoutPtr l;
  if (area && area->usable()) {
    l = area->paraLayout(*this, buf.para(caret));
  } else if (!multiline) {
    l = lineLayout();
  }
  // The first line speaks for the paragraph. Without a layout the answer is left to right.
  return l && !l->Lines.empty() && l->Lines[0].RTL;
}

// Steps the caret one place on screen, to the right for a positive dir and to the left for a
// negative one.
std::pair<int, uint8_t> editor::visualNext(int dir) {
  if (area && area->usable()) {
    int64_t i = buf.para(caret);
    text::LayoutPtr l = area->paraLayout(*this, i);
    if (!l) return {caret, caretAffinity};
    text::CaretPosition at{area->local(*this, i, caret), caretAffinity};
    text::CaretPosition to = l->MoveCaret(at, dir);
    if (to != at) return {int(area->global(*this, i, to.Index)), to.Affinity};
    // At the paragraph's visual edge: on to the neighbouring paragraph.
    if (!l->Lines.empty() && l->Lines[0].RTL) dir = -dir;
    // From here dir means document order, so in a right-to-left paragraph moving right leads to
    // the previous one. Going back lands just before that paragraph's line break, and at either
    // end of the document the caret stays.
    if (dir > 0 && i + 1 < int64_t(buf.paras.size())) return {int(buf.start(i + 1)), 0};
    if (dir < 0 && i > 0) return {int(buf.next(i - 1).first) - 1, 1};
    return {caret, caretAffinity};
  }
  if (!multiline) {
    if (text::LayoutPtr l = lineLayout()) {
      text::CaretPosition to = l->MoveCaret({toLayout(caret), caretAffinity}, dir);
      return {fromLayout(to.Index), to.Affinity};
    }
  }
  // Without layout, steps by whole graphemes so that a base letter and its combining marks are not
  // split.
  return {int(dir > 0 ? graphemes.next(buf, caret) : graphemes.prev(buf, caret)), 0};
}

std::pair<int, uint8_t> editor::collapseVisual(int dir) {
  auto pick = [&](bool toAnchor) {
    return toAnchor ? std::pair<int, uint8_t>(anchor, anchorAffinity) : std::pair<int, uint8_t>(caret, caretAffinity);
  };
  text::LayoutPtr l;
  int a = anchor, c = caret;
  if (area && area->usable()) {
    int64_t pa = buf.para(anchor), pc = buf.para(caret);
    // Across paragraphs document order decides: Left takes the earlier end, Right the later.
    if (pa != pc) return pick((anchor < caret) == (dir < 0));
    l = area->paraLayout(*this, pc);
    a = area->local(*this, pc, anchor);
    c = area->local(*this, pc, caret);
  } else if (!multiline) {
    l = lineLayout();
    a = toLayout(anchor);
    c = toLayout(caret);
  }
  if (!l) {
    // Without layout text runs left to right.
    auto [start, end] = selectionRange();
    return {dir < 0 ? start : end, 0};
  }
  float ax = l->CaretAt({a, anchorAffinity}).x, cx = l->CaretAt({c, caretAffinity}).x;
  // Picks the end lying on the side of the arrow. For Left with the anchor at x 40 and the caret
  // at x 10, the test is false and the caret is chosen.
  return pick((dir < 0) == (ax < cx));
}

void editor::press(int clicks, int button, float x, float y) {
  if (button != 0) return;
  if (!layout && !(area && area->usable())) return;
  // Commits before hit testing, so the position found counts the composed runes as document text.
  // It also precedes setting dragging, which an edit clears.
  commitCompose();
  auto [pos, affinity] = hitPosition(x, y);
  dragging = true;
  hasDesired = false;
  // One click places the caret, two select a word, three or more a line, or the whole text of a
  // single-line input.
  dragUnit = std::min(clicks, 3);
  if (clicks != 1) {
    visualSelection = false;
    selected.clear();
  }
  if (dragUnit <= 1) {
    movePosition(pos, affinity, pressMods & platform::ModShift);
  } else if (dragUnit == 2) {
    auto [a, b] = buf.wordAt(pos);
    anchor = int(a);
    caret = int(b);
  } else if (multiline) {
    auto [a, b] = lineEdges(pos);
    anchor = a;
    caret = b;
  } else {
    anchor = 0;
    caret = length();
  }
  // Keeps the range first selected, so a drag by words can grow from it in either direction.
  dragStart = {anchor, caret};
  setReveal();
}

void editor::drag(float x, float y) {
  auto [pos, affinity] = hitPosition(x, y);
  if (dragUnit == 2) {
    auto [ws, we] = buf.wordAt(pos);
    auto [first, last] = dragStart;
    // The word first pressed stays selected. With 6-11 pressed, dragging into 0-5 gives anchor 11
    // and caret 0; dragging into 12-17 gives anchor 6 and caret 17.
    if (pos < first) {
      caret = int(ws);
      anchor = last;
    } else {
      caret = std::max(int(we), last);
      anchor = first;
    }
    visualSelection = false;
    selected.clear();
  } else if (dragUnit < 3) {
    movePosition(pos, affinity, true);
  }
  setReveal();
}

std::pair<int, int> editor::lineEdges(int pos) {
  if (area && area->usable()) return area->lineEdges(*this, pos);
  if (!multiline && layout && !layout->Lines.empty()) {
    int q = toLayout(pos);
    const std::vector<text::Line>& ls = layout->Lines;
    size_t pick = ls.size() - 1;
    for (size_t i = 0; i < ls.size(); i++) {
      if (ls[i].End > q || (ls[i].End == q && (i + 1 == ls.size() || ls[i + 1].Start > q))) {
        pick = i;
        break;
      }
    }
    return {fromLayout(ls[pick].Start), fromLayout(ls[pick].End)};
  }
  // Without layout lines the hard line stands for the visual one in a text
  // area, the whole text in a single-line input.
  if (!multiline) return {0, length()};
  int64_t i = buf.para(pos);
  int64_t a = buf.start(i);
  int64_t b = i + 1 < int64_t(buf.paras.size()) ? buf.next(i).first - 1 : buf.n;
  return {int(a), int(b)};
}

void editor::vertical(int n, bool extend) {
  // With layout: by line heights at the goal x.
  text::Layout::CaretBox c;
  double total = 0;
  bool laid = false;
  if (area && area->usable()) {
    c = area->caretAt(*this, caret, composeCaret);
    total = area->top(int64_t(buf.paras.size()));
    laid = true;
  } else if (!multiline) {
    text::LayoutPtr l = lineLayout();
    if (!l) return;
    // toLayout() gives the start of the composition, so the caret's place within it is added.
    c = l->CaretAt({toLayout(caret) + composeCaret, caretAffinity});
    total = l->Height;
    laid = true;
  }
  if (laid) {
    // The goal x is taken on the first vertical step and kept over later ones, so passing through
    // a short line does not lose the column. Edits and horizontal keys clear hasDesired.
    if (!hasDesired) {
      desiredX = c.x;
      hasDesired = true;
    }
    // Aims at the middle of the target line, clear of its edges. For a caret box at y 40 with
    // height 20, one line up gives 40 + 10 - 20 = 30.
    double y = double(c.y) + c.h * 0.5 + double(c.h) * n;
    if (y < 0 || y > total) {
      move(y < 0 ? 0 : length(), extend);
      setReveal();
      return;
    }
    if (area && area->usable()) {
      text::CaretPosition at = area->hitPosition(*this, false, desiredX, float(y));
      movePosition(at.Index, at.Affinity, extend);
    } else {
      text::CaretPosition at = lineLayout()->PositionAt(desiredX, float(y));
      movePosition(fromLayout(at.Index), at.Affinity, extend);
    }
    return;
  }
  // Without layout: whole paragraphs, keeping the column in runes.
  if (!multiline) return;
  int64_t p = buf.para(caret);
  int col = caret - int(buf.start(p));
  if (!hasDesired) {
    // Here desiredX holds a column in runes rather than a distance.
    desiredX = float(col);
    hasDesired = true;
  }
  int64_t target = p + n;
  if (target < 0) {
    movePosition(0, 0, extend);
    return;
  }
  if (target >= int64_t(buf.paras.size())) {
    movePosition(length(), 0, extend);
    return;
  }
  auto [a, b] = lineEdges(int(buf.start(target)));
  // A shorter line stops the caret at its end while the goal stays: column 7 on a line of 3 runes
  // lands at 3, and a longer line after it gets 7 again.
  movePosition(std::min(a + int(desiredX), b), 0, extend);
}

// Works on hard lines, not wrapped ones, and returns whether the key was handled.
bool editor::emacsKey(platform::Key key, bool extend) {
  if (key != letter('A') && key != letter('E') && key != letter('K')) return false;
  int64_t p = buf.para(caret);
  int start = int(buf.start(p));
  int end = p + 1 < int64_t(buf.paras.size()) ? int(buf.next(p).first) - 1 : length();
  if (key == letter('A')) {
    move(start, extend);
  } else if (key == letter('E')) {
    move(end, extend);
  } else if (caret == end && caret < length()) {
    // At the end of a line K removes the line break, joining the next line on.
    deleteRange(caret, caret + 1);
  } else {
    anchor = caret;
    deleteRange(caret, end);
  }
  hasDesired = false;
  return true;
}

void editor::key(context* c, state* st, platform::Modifiers mods, platform::Key key, const std::string&, int, bool) {
  bool extend = mods & platform::ModShift;
  platform::Modifiers m = mods & ~platform::ModShift;
  if (m == platform::ModControl) {
    if (platform::Key b = ctrlBinding(key); b != k::None) {
      // A bound letter continues as the plain key. Shift was read earlier, so Control with Shift
      // and F extends to the right.
      key = b;
      m = 0;
    } else if (emacsKey(key, extend)) {
      return;
    }
  }
  auto [start, end] = selectionRange();
  // Forward is Right in left-to-right text; without layout text runs left to right.
  switch (key) {
    case k::Enter:
      if (multiline) {
        insert("\n");
      } else if (st) {
        submitNotice(st);
        if (st->rt && !st->rt->inFrame) st->rt->consumed = true;
      }
      return;
    case k::Backspace:
      if (readOnly) return;
      hasDesired = false;
      if (start != end) {
        deleteRange(start, end);
      } else if (m == platform::ModCommand) {
        deleteRange(lineEdges(caret).first, caret);
      } else if (m == platform::ModOption) {
        deleteRange(int(buf.prevWord(caret)), caret);
      } else if (caret > 0) {
        // Only this one-grapheme Backspace passes true to record(), as typing a single rune does;
        // the other deletions go through deleteRange(), which passes false.
        record(true);
        replace(int(graphemes.prev(buf, caret)), caret, "");
      }
      return;
    case k::Delete:
      if (readOnly) return;
      hasDesired = false;
      if (start != end) {
        deleteRange(start, end);
      } else if (m == platform::ModOption) {
        deleteRange(caret, int(buf.nextWord(caret)));
      } else if (caret < length()) {
        deleteRange(caret, int(graphemes.next(buf, caret)));
      }
      return;
    case k::Home:
    case k::End: {
      bool home = key == k::Home;
      // In a text area Home and End go to the edges of the line, and with Control to those of the
      // whole text.
      if (multiline && m != platform::ModControl) {
        auto [a, b] = lineEdges(caret);
        move(home ? a : b, extend);
      } else {
        move(home ? 0 : length(), extend);
      }
      return;
    }
    case k::PageUp:
    case k::PageDown: {
      float lineH = 18, h = st ? float(st->h) : 0;
      if (area && area->lineH > 0) {
        lineH = area->lineH;
      } else if (text::LayoutPtr l = multiline ? nullptr : lineLayout(); l && !l->Lines.empty()) {
        lineH = l->Lines[0].Height;
      }
      // One line less than fits, so a line of the old page stays in view, and at least one: height
      // 200 with lines of 20 moves by 9, and height 0 by 1.
      int page = std::max(int(h / std::max(lineH, 1.0f)) - 1, 1);
      vertical(key == k::PageUp ? -page : page, extend);
      return;
    }
    case k::Left:
    case k::Right: {
      int dir = key == k::Right ? 1 : -1;
      hasDesired = false;
      if (m == platform::ModCommand || m == platform::ModOption) {
        // Word and line moves follow document order, so the arrow's meaning flips in a
        // right-to-left paragraph.
        bool fwd = (dir > 0) != caretParagraphRTL();
        if (m == platform::ModCommand) {
          auto [a, b] = lineEdges(caret);
          move(fwd ? b : a, extend);
        } else {
          move(int(fwd ? buf.nextWord(caret) : buf.prevWord(caret)), extend);
        }
      } else if (start != end && !extend) {
        // A plain arrow with a selection only collapses it to the edge on that side, without a
        // further step.
        auto [pos, aff] = collapseVisual(dir);
        movePosition(pos, aff, false);
      } else {
        auto [pos, aff] = visualNext(dir);
        movePosition(pos, aff, extend);
      }
      return;
    }
    case k::Up:
    case k::Down:
      if (multiline && m != platform::ModCommand) {
        vertical(key == k::Up ? -1 : 1, extend);
      } else {
        move(key == k::Up ? 0 : length(), extend);
      }
      return;
    default:
      break;
  }
  // Shift is already removed from m, so Command with Shift and Z gets through and becomes redo
  // below.
  if (m != kPrimary) return;
  if (key == letter('A')) {
    command(c, "selectAll");
  } else if (key == letter('C')) {
    command(c, "copy");
  } else if (key == letter('V')) {
    command(c, "paste");
  } else if (key == letter('X')) {
    command(c, "cut");
  } else if (key == letter('Z') && !extend) {
    command(c, "undo");
  } else if (key == letter('Z') || key == letter('Y')) {
    command(c, "redo");
  }
}

void editor::command(context*, const std::string& name) {
  if (readOnly && name != "copy" && name != "selectAll") return;
  host* h = rt ? rt->h : nullptr;
  auto [start, end] = selectionRange();
  if (name == "cut" || name == "copy") {
    // A password is kept off the clipboard, and returning here also keeps cut from deleting it.
    if (start == end || password) return;
    if (h) h->writeClipboard(selectedText());
    if (name == "cut") deleteRange(start, end);
  } else if (name == "paste" || name == "pasteAndMatchStyle") {
    std::string t = h ? h->readClipboard() : std::string();
    // The handler is called even when the clipboard gave no text, so it can deal with other
    // content. Returning true suppresses the normal insertion.
    if (onPaste) {
      if (rt) rt->consumed = true;
      if (onPaste(t)) return;
    }
    if (!t.empty()) insert(t);
  } else if (name == "delete") {
    if (start != end) deleteRange(start, end);
  } else if (name == "selectAll") {
    anchor = 0;
    caret = length();
    caretAffinity = anchorAffinity = 0;
    visualSelection = false;
    selected.clear();
  } else if (name == "undo" || name == "redo") {
    takeBack(name == "redo");
  }
}

// ---- style ranges ----

const std::vector<TextRange>& editor::mergedRanges() {
  std::vector<TextRange>& rs = ranges;
  // The result replaces the input and apart marks it as done, so later calls return at once.
  // Whoever assigns new ranges must clear apart.
  if (apart || rs.empty()) return rs;
  std::vector<int> points;
  points.reserve(rs.size() * 2);
  for (const auto& r : rs) {
    points.push_back(r.Start);
    points.push_back(r.End);
  }
  std::sort(points.begin(), points.end());
  // Style can change only at these points. Without duplicates, each neighbouring pair bounds a
  // stretch that is not empty.
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<size_t> order(rs.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rs[a].Start < rs[b].Start; });
  // Max-heaps of range indices: the latest given range is on top.
  std::priority_queue<size_t> all, colored, weighted;
  // Drops ended ranges only when they reach the top. Since at only grows, an ended range is not
  // needed again.
  auto top = [&](std::priority_queue<size_t>& h, int at) -> const TextRange* {
    while (!h.empty() && rs[h.top()].End <= at) h.pop();
    return h.empty() ? nullptr : &rs[h.top()];
  };
  std::vector<TextRange> out;
  size_t next = 0;
  for (size_t i = 0; i + 1 < points.size(); i++) {
    int s = points[i], e = points[i + 1];
    for (; next < order.size() && rs[order[next]].Start <= s; next++) {
      size_t k = order[next];
      all.push(k);
      // Color and weight are tracked apart, so a later range that sets only one leaves the other
      // showing. A red 0-10 followed by weight 700 on 4-6 gives red 0-4, red at 700 on 4-6, and
      // red 6-10.
      if (rs[k].Color.A != 0) colored.push(k);
      if (rs[k].Weight != 0) weighted.push(k);
    }
    // No range covers this stretch, so the gap stays out of the result.
    if (!top(all, s)) continue;
    const TextRange* c = top(colored, s);
    const TextRange* w = top(weighted, s);
    TextRange run{s, e, c ? c->Color : Color{}, w ? w->Weight : 0};
    // Stretches join only when they touch and look alike, which undoes cuts made by boundaries
    // that changed nothing.
    if (!out.empty() && out.back().End == s && out.back().Color == run.Color &&
        out.back().Weight == run.Weight) {
      out.back().End = e;
    } else {
      out.push_back(run);
    }
  }
  rs = std::move(out);
  apart = true;
  return rs;
}

}  // namespace ruvo::ui
