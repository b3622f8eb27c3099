/*
 * Answers the platform's text-input calls by presenting the editor's buffer with the composition
 * spliced in at the caret. The platform counts UTF-16 units and the editor counts runes, so
 * virtualRune and virtualUnits convert on the way in and out. A call first runs prepare, so that
 * queued edits are applied, and then checks that the element still holds this editor. Calls that
 * change text finish with publish, which records the change for the binding, and changed, which
 * asks for a frame. A password field exposes its composition, numbered from 0, and not its stored
 * text.
 */
#include "ruvo/ui/editor_client.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "base/utf/utf.h"
#include "ruvo/ui/editor.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

int runes(std::string_view s) { return int(base::utf::RuneCount(s)); }

// Bytes of s's first whole code points within u UTF-16 units.
size_t bytesWithinUnits(std::string_view s, int64_t u) {
  size_t i = 0;
  while (i < s.size()) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    int64_t w = r.r > 0xFFFF ? 2 : 1;
    // A code point above U+FFFF needs two units, so with one unit left an emoji is not entered and
    // the offset stays in front of it.
    if (w > u) break;
    u -= w;
    // A decoded size of 0 still advances one byte, which keeps the loop finite.
    i += size_t(r.size > 0 ? r.size : 1);
  }
  return i;
}

// Byte offset behind the first n runes of s. It stops at the end when s is shorter, and gives 0
// for n of 0 or less.
size_t bytesOfRunes(std::string_view s, int n) {
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); k++) {
    int sz = base::utf::DecodeRune(s, i).size;
    i += size_t(sz > 0 ? sz : 1);
  }
  return i;
}

// The platform's text and composition reach the element through its client
// and not as input events: the element and its ancestors' observers are told
// here, when it happens, as they are of text that comes as events.
void tell(const std::weak_ptr<engine>& rt, InputKind kind, const std::string& text, int64_t caret) {
  auto e = rt.lock();
  if (!e || e->closed) return;
  InputEvent ev;
  ev.Kind = kind;
  ev.Text = text;
  ev.Caret = caret;
  e->observeFocus(std::move(ev));
}

}  // namespace

widgetTextInput::widgetTextInput(std::weak_ptr<engine> e, uint64_t elem, editor* edp)
    : ed(edp), rt(std::move(e)), id(elem) {
  if (ed) ed->client = this;
}

widgetTextInput::~widgetTextInput() {
  // A client attached later may have taken the place; it stays registered.
  if (ed && ed->client == this) ed->client = nullptr;
}

// Looks the state up by id on every call instead of keeping a pointer, since the element can go
// away between platform calls. The state must also still hold this same editor.
state* widgetTextInput::liveState() const {
  if (!ed) return nullptr;
  auto e = rt.lock();
  if (!e || e->closed) return nullptr;
  state* st = e->states.find(id);
  return st && st->editor.get() == ed ? st : nullptr;
}

editor* widgetTextInput::live() const { return liveState() ? ed : nullptr; }

void widgetTextInput::changed() {
  auto e = rt.lock();
  if (!e) return;
  if (state* st = liveState()) {
    // The typing flag keeps one state from being listed twice by several changes in a frame. A
    // change outside a frame lists nothing and clears the flag.
    if (!st->typing && e->inFrame) e->edit.typedInputs.push_back(st);
    st->typing = e->inFrame;
  }
  e->requestFrame();
}

void widgetTextInput::prepare() {
  state* st = liveState();
  if (!st) return;
  ed->syncBuffer();
  // The flag stops recursion: if process leads back to a client call, that call's prepare returns
  // here instead of applying the queue again.
  if (processing || ed->queue.empty()) return;
  processing = true;
  base::ScopeExit guard([this] { processing = false; });
  auto e = rt.lock();
  auto run = [&] { ed->process(nullptr, st); };
  // During a frame the edits run through withShown, so that the options of the build on screen
  // apply to them.
  if (e && e->inFrame) {
    ed->withShown(run);
  } else {
    run();
  }
  publish();
}

void widgetTextInput::publish() {
  if (!ed) return;
  if (ed->document) {
    if (ed->buf.root != ed->published.Root()) {
      // The snapshot is saved while the flag is still clear, so after several edits
      // nativeBufferBefore is still the text before the first of them.
      if (!ed->bufferDirty) ed->nativeBufferBefore = ed->published;
      auto [snap, ok] = ed->document->compareRestore(ed->published, ed->buf.root);
      if (ok) {
        ed->published = snap;
        ed->bufferDirty = true;
      } else {
        // The document did not accept the edit against the published snapshot, so the editor loads
        // the snapshot handed back.
        ed->loadBuffer(snap);
      }
    }
  } else if (ed->builtValue != ed->String()) {
    // Compared with the copy taken at the build: the bound string itself
    // is written only in the value-input step.
    if (!ed->nativeDirty) ed->nativeValue = ed->builtValue;
    // With "x" built, then "xk" and "xka" typed before the next build, nativeValue stays "x",
    // because the flag is already set at the second edit.
    ed->nativeDirty = true;
  }
  // Restarting the blink puts the caret in its first, visible half-period after an edit.
  if (auto e = rt.lock()) e->focus.blinkStart = e->now();
}

// Text up to the caret maps directly, text behind the composition is looked up without it and then
// shifted. Buffer "ab", caret 1, composing one emoji (2 units, 1 rune): unit 3 gives rune 2, unit
// 4 gives rune 3, and unit 2, inside the emoji, falls back to rune 1.
int widgetTextInput::virtualRune(int64_t a) const {
  const editor& d = *ed;
  a = std::max<int64_t>(a, 0);
  int64_t uc = d.buf.utf16At(d.caret);
  if (d.compose.empty() || a <= uc) return int(d.buf.runeAtUTF16(a));
  int64_t U = countUnits(d.compose);
  if (a > uc + U) return int(d.buf.runeAtUTF16(a - U)) + runes(d.compose);
  std::string_view head(d.compose);
  head = head.substr(0, bytesWithinUnits(head, a - uc));
  return d.caret + runes(head);
}

// The inverse of virtualRune for whole runes: in the same example rune 2 gives unit 3 and rune 3
// gives unit 4.
int64_t widgetTextInput::virtualUnits(int r) const {
  const editor& d = *ed;
  int k = runes(d.compose);
  if (d.compose.empty() || r <= d.caret) return d.buf.utf16At(r);
  if (r > d.caret + k) return d.buf.utf16At(r - k) + countUnits(d.compose);
  std::string_view head(d.compose);
  return d.buf.utf16At(d.caret) + countUnits(head.substr(0, bytesOfRunes(head, r - d.caret)));
}

std::pair<std::string, platform::TextRange> widgetTextInput::TextForRange(platform::TextRange r) {
  prepare();
  editor* d = live();
  if (!d) return {};
  int64_t lo = std::max<int64_t>(std::min(r.Start, r.End), 0), hi = std::max<int64_t>(std::max(r.Start, r.End), 0);
  std::string out;
  platform::TextRange actual;
  if (d->password) {
    std::string_view c(d->compose);
    size_t a = bytesWithinUnits(c, lo), b = bytesWithinUnits(c, hi);
    out.assign(c.substr(a, b - a));
    actual = {countUnits(c.substr(0, a)), countUnits(c.substr(0, b))};
  } else {
    int b = virtualRune(lo), e = virtualRune(hi);
    // Converted back from the runes, so the platform learns which units the returned text covers.
    actual = {virtualUnits(b), virtualUnits(e)};
    int caret = d->caret, k = runes(d->compose);
    if (d->compose.empty()) {
      out = d->buf.slice(b, e);
    } else {
      // The text is joined from up to three pieces: before the caret, the composition, after it.
      // Buffer "abcd", caret 2, composing "XY", runes 1 to 5: "b", then "XY", then slice(2, 3) =
      // "c".
      if (b < caret) out += d->buf.slice(b, std::min(caret, e));
      if (b < caret + k && caret < e) {
        std::string_view c(d->compose);
        size_t x = bytesOfRunes(c, std::max(b - caret, 0)), y = bytesOfRunes(c, std::min(e - caret, k));
        out.append(c.substr(x, y - x));
      }
      if (caret + k < e) out += d->buf.slice(std::max(b - k, caret), e - k);
    }
  }
  // The platform receives valid UTF-8 even when the buffer holds broken bytes.
  if (!base::utf::Valid(out)) out = base::utf::ToValid(out);
  return {std::move(out), actual};
}

platform::TextSelection widgetTextInput::Selection() {
  prepare();
  editor* d = live();
  if (!d) return {};
  platform::TextSelection sel;
  if (!d->compose.empty()) {
    int64_t at = d->password ? 0 : d->buf.utf16At(d->caret);
    sel.Range = {at + d->composeSelected.Start, at + d->composeSelected.End};
    return sel;
  }
  if (d->password) return sel;
  int a, b;
  // The platform takes a single range, so of several visual ranges the one touching the caret is
  // reported, or an empty range at the caret if none does.
  if (d->visualSelection && d->selected.size() > 1) {
    a = b = d->caret;
    for (const text::Range& x : d->selected)
      if (x.Start <= d->caret && d->caret <= x.End) {
        a = x.Start;
        b = x.End;
        break;
      }
  } else {
    std::tie(a, b) = d->selectionRange();
  }
  sel.Range = {d->buf.utf16At(a), d->buf.utf16At(b)};
  sel.Reversed = a == d->caret && a != b;
  return sel;
}

std::pair<platform::TextRange, bool> widgetTextInput::MarkedRange() {
  prepare();
  editor* d = live();
  if (!d || d->compose.empty()) return {{}, false};
  int64_t at = d->password ? 0 : d->buf.utf16At(d->caret);
  return {{at, at + countUnits(d->compose)}, true};
}

void widgetTextInput::ReplaceText(std::optional<platform::TextRange> r, const std::string& text) {
  prepare();
  editor* d = live();
  if (!d || d->readOnly) return;
  // Offsets into a password count its composition and not the buffer, so a given range is ignored
  // there.
  if (!r || d->password) {
    // Nothing is recorded on this path: the committed text joins the undo step opened when the
    // composition began, and one undo takes back both.
    if (!d->compose.empty() || (d->compositionActive && !d->undo.empty())) {
      d->compose.clear();
      d->replace(d->caret, d->caret, text);
    } else {
      d->insert(text);
    }
  } else {
    // The offsets refer to the text with the composition shown, so they are converted before
    // commitCompose clears it.
    int a = virtualRune(std::max<int64_t>(std::min(r->Start, r->End), 0));
    int b = virtualRune(std::max<int64_t>(std::max(r->Start, r->End), 0));
    bool begun = d->compositionActive;
    size_t steps = d->undo.size();
    d->commitCompose();
    // A cancelled composition's step was dropped: open a new one.
    if (!begun || d->undo.size() < steps) d->record(false);
    d->replace(a, b, text);
  }
  d->compose.clear();
  d->compositionActive = false;
  d->composeCaret = 0;
  d->composeSelected = {};
  d->hasDesired = false;
  d->setReveal();
  publish();
  changed();
  tell(rt, InputText, text, runes(text));
}

void widgetTextInput::SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                                    platform::TextRange sel) {
  prepare();
  editor* d = live();
  if (!d || d->readOnly) return;
  // Clearing a composition that does not exist must not open an undo step.
  if (text.empty() && !r && d->compose.empty()) return;
  // Start of a composition, or a new target range for a running one: the replaced text is removed
  // first. Later updates skip this and just swap the composition's text.
  if (d->compose.empty() || r) {
    // Read before commitCompose, which can move the caret and selection.
    auto [start, end] = d->selectionRange();
    std::vector<text::Range> ranges = d->selectedRanges();
    bool ranged = r && !d->password;
    if (ranged) {
      start = virtualRune(std::max<int64_t>(std::min(r->Start, r->End), 0));
      end = virtualRune(std::max<int64_t>(std::max(r->Start, r->End), 0));
    }
    bool begun = d->compositionActive && !d->compose.empty();
    d->commitCompose();
    if (!begun) d->record(false);
    d->compositionActive = true;
    if (ranged || ranges.size() < 2) {
      if (start != end) d->replace(start, end, "");
    } else {
      // From last to first, so that a removal does not shift the ranges still to come: with 1..2
      // and 4..6, removing 4..6 leaves 1..2 valid.
      for (size_t i = ranges.size(); i-- > 0;) d->replace(ranges[i].Start, ranges[i].End, "");
    }
  }
  int64_t units = countUnits(text);
  int64_t lo = std::clamp<int64_t>(std::min(sel.Start, sel.End), 0, units);
  int64_t hi = std::clamp<int64_t>(std::max(sel.Start, sel.End), 0, units);
  std::string_view t(text);
  size_t lb = bytesWithinUnits(t, lo), hb = bytesWithinUnits(t, hi);
  d->compose = text;
  // Counted again from whole code points, so an offset inside a surrogate pair moves to the start
  // of its character.
  d->composeSelected = {countUnits(t.substr(0, lb)), countUnits(t.substr(0, hb))};
  d->composeCaret = runes(t.substr(0, hb));
  d->dragging = false;
  d->setReveal();
  publish();
  changed();
  tell(rt, InputCompose, text, d->composeCaret);
}

void widgetTextInput::UnmarkText() {
  prepare();
  editor* d = live();
  if (!d) return;
  // Kept so that a ReplaceText following the unmark still joins the composition's undo step.
  bool active = d->compositionActive;
  size_t steps = d->undo.size();
  std::string kept = d->compose;
  d->commitCompose();
  // A composition cancelled without text dropped its step: nothing to join.
  if (d->undo.size() == steps) d->compositionActive = active;
  publish();
  changed();
  if (!kept.empty()) tell(rt, InputText, kept, runes(kept));
}

platform::TextInputClient::Bounds widgetTextInput::BoundsForRange(platform::TextRange r) {
  prepare();
  state* st = liveState();
  if (!st) return {};
  editor& d = *ed;
  int64_t lo = std::max<int64_t>(std::min(r.Start, r.End), 0), hi = std::max<int64_t>(std::max(r.Start, r.End), 0);
  int composeCaret = d.caret + d.composeCaret;
  // A password's stored text is not addressable, so its bounds are those of the caret.
  int b = d.password ? composeCaret : virtualRune(lo);
  // The layout holding b, b's index in it and the layout's top in the
  // element's content: a text area's paragraph (composition shown in the
  // caret's), else the single-line layout.
  text::LayoutPtr lp;
  int index = b;
  float yoff = 0;
  if (d.area) {
    if (!d.area->usable()) return {};
    int k = runes(d.compose);
    // Positions inside the composition belong to the caret's paragraph, and later ones are looked
    // up without its k runes.
    int64_t para = b <= d.caret ? d.buf.para(b) : b > d.caret + k ? d.buf.para(b - k) : d.buf.para(d.caret);
    lp = d.area->paraLayout(d, para);
    index = b - int(d.buf.start(para));
    // Paragraph starts do not count the composition. Buffer "ab\ncd", caret 1, two runes composed:
    // shown rune 6 lies in paragraph 1, which starts at 3, so the index is 6 - 3 - 2 = 1.
    if (k > 0 && d.buf.para(d.caret) < para) index -= k;
    yoff = float(d.area->top(para) - d.area->scroll);
  } else if (!d.multiline) {
    lp = d.lineLayout();
  }
  if (!lp) return {};
  const text::Layout& l = *lp;
  int n = int(l.Runes.size());
  int at = std::clamp(index, 0, n);
  text::Layout::CaretBox c = l.CaretAt({at, uint8_t(b == composeCaret ? d.caretAffinity : 0)});
  Bounds out;
  // An empty range, or one at the end of the text, is answered with a caret box 1 wide.
  out.Rect = {double(c.x + d.originX - d.scrollX), double(c.y + yoff + d.originY), 1, double(c.h)};
  int64_t u = virtualUnits(b);
  out.Actual = {u, u};
  if (lo != hi && at < n) {
    text::Boundaries g;
    g.Reset(l.Runes);
    // The rectangle covers at most the first grapheme of the range; Actual tells the platform
    // where it ends.
    int end = std::min(g.NextGrapheme(at), d.password ? n : at + std::max(virtualRune(hi) - b, 1));
    std::vector<text::Rect> rs = l.Selection(at, end);
    if (!rs.empty())
      out.Rect = {double(rs[0].X + d.originX - d.scrollX), double(rs[0].Y + yoff + d.originY), double(rs[0].W),
                  double(rs[0].H)};
    out.Actual = {u, virtualUnits(b + (end - at))};
  }
  if (d.password) {
    int64_t units = countUnits(d.compose);
    out.Actual = {std::min(lo, units), std::min(hi, units)};
  }
  const platform::RectF& q = out.Rect;
  // A box counts as found when it overlaps the element's own area, so text scrolled out of view is
  // not.
  out.Found = q.X < st->w && q.X + std::max(q.W, 1.0) > 0 && q.Y < st->h && q.Y + q.H > 0;
  return out;
}

std::pair<int64_t, bool> widgetTextInput::IndexForPoint(double x, double y) {
  prepare();
  editor* d = live();
  if (!d || d->password) return {0, false};
  if (d->area) {
    if (!d->area->usable()) return {0, false};
    // hitPosition expects content coordinates, hence the added scroll, and with true it counts the
    // composition, as virtualUnits does.
    text::CaretPosition at = d->area->hitPosition(*d, true, float(x) - d->originX,
                                                  float(y) - d->originY + float(d->area->scroll));
    return {virtualUnits(at.Index), true};
  }
  text::LayoutPtr l = d->multiline ? nullptr : d->lineLayout();
  if (!l) return {0, false};
  text::CaretPosition at = l->PositionAt(float(x) - d->originX + d->scrollX, float(y) - d->originY);
  return {virtualUnits(at.Index), true};
}

}  // namespace ruvo::ui
