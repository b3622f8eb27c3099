// Text input, text selection and drag and drop of the engine.
#include <algorithm>
#include <cmath>
#include <queue>

#include "base/utf/utf.h"
#include "ruvo/ui/editor_client.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {

namespace {


// Finds the editor of whatever the node is, selectable text included; inputEditor narrows this to
// text inputs. Null when the node has no state or its state has no editor.
editor* editorOf(const node* n) { return n->st ? n->st->editor.get() : nullptr; }

// The editor of a text input (a node with the text-input flag), or null.
editor* inputEditor(const node* n) {
  return (n->flags & flagTextInput) ? editorOf(n) : nullptr;
}


// When hi is below lo the result is lo, so an empty range still gives a defined value. clampTo(7,
// 0, 5) is 5.
int clampTo(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Editors without an area are left alone; textInputBase makes the area for multiline inputs.
void reveal(editor& ed) {
  if (ed.area) ed.area->reveal = true;
}

}  // namespace

// ---- TextKey and TextLines ----

namespace {
editor* keyEditor(const TextKey& k) {
  // The sequence number also rejects a key kept from an earlier call while another key is being
  // handled.
  if (!k.ed || !k.ed->keying || k.seq != k.ed->keySeq)
    throw Misuse("ui: a TextKey is valid only while its OnTextKey fn runs");
  return k.ed;
}
}  // namespace

std::string TextKey::Text() const { return keyEditor(*this)->String(); }

void TextKey::SetText(std::string_view s) const {
  editor* e = keyEditor(*this);
  if (e->document) {
    // The document is set first and the editor then loads its snapshot, so both hold the same text
    // without waiting for an input step.
    e->document->Set(s);
    e->loadBuffer(e->document->Snapshot());
  } else {
    e->setText(s);
    e->compose.clear();
    // The bound string may be gone between frames: it takes the text at the
    // next value-input step.
    if (!e->nativeDirty) e->nativeValue = e->builtValue;
    // While the flag is set, nativeValue keeps the string's value from before the first pending
    // edit. stringInput compares the bound string with it to tell whether the application changed
    // the string meanwhile.
    e->nativeDirty = true;
  }
  e->keyUsed = true;
  if (e->rt) e->rt->requestFrame();
}

namespace {
// The tracked editor's area when it has been laid out, brought up to date
// with the document; null otherwise.
area* usableArea(editor* e) {
  if (!e || !e->area || !e->area->usable()) return nullptr;
  if (e->area->behind(*e)) e->area->sync(*e, e->area->params);
  return e->area.get();
}
}  // namespace

// Both the handle and the editor it points to may be null; either one counts as no lines.
int TextLines::Count() const {
  editor* e = ed ? *ed : nullptr;
  return e ? int(e->buf.paras.size()) : 0;
}

// Takes the best height known: the area's, then that of the first line laid out, then 18 before
// any layout exists.
float TextLines::lineHeight() const {
  editor* e = ed ? *ed : nullptr;
  if (e && e->area && e->area->lineH > 0) return e->area->lineH;
  if (e && e->layout && !e->layout->Lines.empty()) return e->layout->Lines[0].Height;
  return 18;
}

float TextLines::Top(int i) const {
  // Count() itself is a valid index and gives the bottom of the last line, which Height relies on.
  // Without a usable area, three lines of 18 give Top(3) = 54.
  i = clampTo(i, 0, Count());
  if (area* a = usableArea(ed ? *ed : nullptr)) return float(a->top(i));
  return float(i) * lineHeight();
}

float TextLines::Height() const { return Top(Count()); }

int TextLines::At(float y) const {
  int n = Count();
  // With 0.0 as the first argument of max, a y that is not a number gives 0, as a negative one
  // does.
  if (area* a = usableArea(ed ? *ed : nullptr)) return int(a->hs.at(std::max(0.0, double(y))));
  // Written as !(y > 0) so that a y that is not a number also ends here, before the division and
  // the cast.
  if (n == 0 || !(y > 0)) return 0;
  float k = std::floor(y / lineHeight());
  // The comparison is made in float before the cast, so a huge y gives the last line instead of
  // overflowing int. With 3 lines of 18, y = 20 gives 1 and y = 500 gives 2.
  return k >= float(n - 1) ? n - 1 : int(k);
}

std::vector<int> TextLines::Rows(int i) const {
  std::vector<int> out;
  AppendRows(out, i);
  return out;
}

// Appends without clearing out, so a caller can collect several paragraphs in one vector.
void TextLines::AppendRows(std::vector<int>& out, int i) const {
  editor* e = ed ? *ed : nullptr;
  area* a = usableArea(e);
  text::LayoutPtr l = a && i >= 0 && i < Count() ? a->paraLayout(*e, i) : nullptr;
  if (!l || l->Lines.empty()) {
    // A paragraph that is out of range or not laid out counts as one row starting at 0, so each
    // call appends at least one entry.
    out.push_back(0);
    return;
  }
  int64_t start = e->buf.start(i);
  // Row starts are mapped to buffer positions and then made relative to the paragraph: rows at 100
  // and 140 of a paragraph starting at 100 give 0 and 40.
  for (const text::Line& line : l->Lines) out.push_back(int(a->global(*e, i, line.Start) - start));
}

// ---- rich text ----

std::vector<text::Span> textSpans(const std::vector<Span>& spans) {
  std::vector<text::Span> out;
  out.reserve(spans.size());
  int end = 0;
  for (const Span& s : spans) {
    // Ends are running totals in runes, not bytes: the texts "ab" and "é" end at 2 and 3. Colors
    // and line decorations are not copied, as they do not affect layout.
    end += int(base::utf::RuneCount(s.Text));
    text::Span t;
    t.End = end;
    t.Family = s.Font;
    t.Size = s.Size;
    t.Weight = s.Weight;
    t.Italic = s.Italic;
    t.LetterSpacing = s.LetterSpacing;
    t.SpacingSet = s.NoLetterSpacing;
    t.Features = s.Features;
    t.Lang = s.Lang;
    t.ObjectWidth = s.ObjectWidth;
    t.ObjectHeight = s.ObjectHeight;
    t.ObjectDescent = s.ObjectDescent;
    t.BaselineShift = s.BaselineShift;
    t.PaddingX = s.PaddingX;
    out.push_back(std::move(t));
  }
  return out;
}

// Compares the spans piece by piece with the text kept from the last call, so unchanged text is
// returned without building a new string. The reference stays tied to this cache and its content
// changes with the next differing call.
const std::string& spanCache::join(const std::vector<Span>& spans) {
  size_t at = 0;
  bool same = true;
  for (const Span& s : spans) {
    if (text.compare(at, s.Text.size(), s.Text) != 0 || at + s.Text.size() > text.size()) {
      same = false;
      break;
    }
    at += s.Text.size();
  }
  // A matching prefix is not enough: with "abcd" kept, the single span "ab" stops at 2 of 4 and
  // the text is rebuilt.
  if (same && at == text.size()) return text;
  text.clear();
  for (const Span& s : spans) text += s.Text;
  return text;
}

void spanCache::update(const std::vector<Span>& spans) {
  // Computed afresh on each call, before the early return below, since a change of color alone
  // leaves the layout styles equal.
  paints = false;
  for (const Span& s : spans) {
    bool color = s.colorSet || s.Color.A != 0;
    if (color || s.Underline || s.WavyUnderline || s.DottedUnderline || s.Strikethrough ||
        s.Background.A != 0 || s.strokeSet || s.shadowSet || s.Shadow.color.A != 0) {
      paints = true;
      break;
    }
  }
  std::vector<text::Span> now = textSpans(spans);
  // Equal styles keep the encoded key. The test for an empty key makes sure that it is encoded at
  // least once.
  if (now.size() == styles.size() && !key.empty() && now == styles) return;
  styles = std::move(now);
  key = text::EncodeSpans(styles);
}

// ---- state and side record ----

void clearDragFields(state* st) {
  // The useDrag bit is set wherever Drag, DragDataFrom or dropTarget fill these fields, so a state
  // without it needs no visit. Code that fills one of them must set the bit too, or the field
  // outlives its use.
  if (!(st->uses & useDrag)) return;
  st->uses &= uint8_t(~useDrag);
  if (st->dragValue.has_value()) st->dragValue.reset();
  if (st->dragFn) st->dragFn = nullptr;
  if (st->accepts) st->accepts = nullptr;
  if (st->dataSource) st->dataSource.reset();
  if (st->dataTarget) st->dataTarget.reset();
}

void nodeEdit::clear() {
  readOnly = multiline = search = false;
  // Dropping the function also releases what it captured.
  copyData = nullptr;
  spans.clear();
  spansKey.clear();
  keyed = merged = paragraph = marked = false;
  ownText.clear();
  runeStart = runeEnd = 0;
}

// ---- constructors ----

namespace {


// The value-input step of a text input bound to a string: hands platform
// edits to the string, applies the queued input with the options that were
// on screen, and drops the composition of an unfocused input.
void stringInput(node* n) {
  editor* ed = editorOf(n);
  if (!ed) return;
  state* st = n->st;
  engine* e = st->rt;
  bool off = disabled(n);
  bool focused = e && e->focus.focused == n->id;
  auto hand = [&] {
    // Equal text is not written back, so the input is not reported as changed for edits that
    // cancel out.
    if (!ed->value || ed->equals(*ed->value)) return;
    *ed->value = ed->String();
    // builtValue follows the write, so it stays the baseline for the next platform edit.
    ed->builtValue = *ed->value;
    n->SetChanged();
  };
  ed->withShown([&] {
    if (ed->nativeDirty) {
      ed->nativeDirty = false;
      std::string was = std::move(ed->nativeValue);
      ed->nativeValue.clear();
      // Platform edits win only while the string is as it was before them. If it was "ab" and the
      // editor holds "abc", the string becomes "abc"; if the application has since set "x", the
      // editor takes "x" and the edit is dropped.
      if (ed->value && *ed->value == was && !off && !ed->readOnly) {
        hand();
      } else if (ed->value) {
        ed->setText(*ed->value);
        ed->compose.clear();
      }
    }
    if (off) {
      // Input queued for a disabled element is discarded, not kept until it is enabled again.
      ed->queue.clear();
      ed->compose.clear();
    } else if (focused || !ed->queue.empty()) {
      // The version tells whether processing touched the text; input that leaves it alone does not
      // write to the string.
      uint64_t v = ed->buf.version;
      ed->process(n->c, st);
      if (ed->buf.version != v) hand();
    }
    if (!focused) ed->compose.clear();
  });
}

// The value-input step of a text input bound to a TextBuffer: applies the
// queued input with the options that were on screen and publishes the
// result to the buffer, which takes it only while it holds the text the
// editor last saw (else the editor reloads the buffer's text).
void bufferInput(node* n) {
  editor* ed = editorOf(n);
  if (!ed) return;
  state* st = n->st;
  engine* e = st->rt;
  bool off = disabled(n);
  bool focused = e && e->focus.focused == n->id;
  ed->withShown([&] {
    if (off) {
      ed->queue.clear();
      ed->compose.clear();
    } else if (focused || !ed->queue.empty()) {
      ed->process(n->c, st);
      // Publishing follows processing at once, so the buffer gets the result of this step's input
      // in the same step.
      if (ed->client) ed->client->publish();
    }
    // Tested even when no input ran here, so a change noted earlier is still reported, and
    // clearing the flag reports it once.
    if (ed->bufferDirty) {
      ed->bufferDirty = false;
      ed->nativeBufferBefore = {};
      n->SetChanged();
    }
    if (!focused) ed->compose.clear();
  });
}

node* textInputBase(context* ic, std::string* value, TextBuffer* doc, bool multiline) {
  node* n = ic->newElement(kindTextInput);
  n->flags |= flagFocusable | flagTextInput | flagHover;
  n->widget.assign(multiline ? "TextArea" : "TextInput");
  if (multiline) n->flags |= flagScrollY;
  state* st = n->st;
  engine* rt = ic->rt;
  // An editor belongs to one document. Binding the element to another buffer, or switching between
  // a buffer and a string, starts a new editor, and the old one's caret, selection and queued
  // input go with it.
  if (!st->editor || st->editor->document != doc) {
    st->editor = std::make_unique<editor>();
    st->uses |= useEditor;
    editor& ed = *st->editor;
    ed.clock = rt->clock;
    ed.multiline = multiline;
    if (doc) {
      ed.document = doc;
      ed.loadBuffer(doc->Snapshot());
    } else if (value) {
      ed.setText(*value);
    }
    ed.caret = ed.anchor = ed.length();
    // The adapter is given the address of the editor, so it must be replaced whenever the editor
    // is.
    st->textAdapter = std::make_shared<widgetTextInput>(rt->weak_from_this(), st->id, &ed);
  }
  editor& ed = *st->editor;
  ed.rt = rt;
  ed.value = value;
  ed.multiline = multiline;
  if (multiline && !ed.area) {
    ed.area = std::make_unique<area>();
    ed.area->reveal = true;
  }
  if (doc) {
    ed.syncBuffer();
  } else {
    if (value && *value != ed.builtValue) ed.builtValue = *value;
    // With platform edits pending the editor is ahead of the string, and loading the string here
    // would lose them; stringInput settles that case. Otherwise a differing string is the
    // application's change and replaces the text.
    if (!ed.nativeDirty && value && !ed.equals(*value)) {
      ed.setText(*value);
      ed.compose.clear();
    }
  }
  // The options on screen become those queued input follows; this build
  // sets its own.
  ed.shown = static_cast<editorOptions&>(ed);
  // Assigning through the base resets the options alone; the text, caret and queue of the editor
  // stay.
  static_cast<editorOptions&>(ed) = editorOptions{};
  // These settings also start over with each build, so an input whose build stops calling Lines or
  // CaretWidth returns to the defaults.
  ed.lines = {0, 0};
  ed.placeholderColorSet = false;
  ed.caretWidth = 1;
  ed.ranges.clear();
  ed.apart = false;
  n->valueInput = doc ? bufferInput : stringInput;
  rt->registerInput(n);
  return n;
}

}  // namespace

Element TextInputBase(Context& c, std::string* value, Here at) {
  return construct(c, at, [value](context* ic) { return textInputBase(ic, value, nullptr, false); });
}

Element TextAreaBase(Context& c, std::string* value, Here at) {
  return construct(c, at, [value](context* ic) { return textInputBase(ic, value, nullptr, true); });
}

Element TextInputBase(Context& c, TextBuffer* doc, Here at) {
  return construct(c, at, [doc](context* ic) { return textInputBase(ic, nullptr, doc, false); });
}

Element TextAreaBase(Context& c, TextBuffer* doc, Here at) {
  return construct(c, at, [doc](context* ic) { return textInputBase(ic, nullptr, doc, true); });
}

Element RichText(Context& c, std::vector<Span> spans, Here at) {
  return construct(c, at, [&spans](context* ic) {
    node* n = ic->newElement(kindText);
    state* st = n->st;
    if (!st->spans) st->spans = std::make_unique<spanCache>();
    n->ls.text.assign(st->spans->join(spans));
    st->spans->update(spans);
    nodeEdit& side = n->sideFor<nodeEdit>();
    side.spansKey.assign(st->spans->key);
    // The spans are moved last, because join and update above still read them.
    side.spans = std::move(spans);
    return n;
  });
}

// Keeps recent measurements in a small ring, so repeated calls with the same width, style and
// spans reuse their parameters instead of encoding the spans again. Gives zeros when the context
// is not usable or there is no layout.
std::pair<float, float> Context::MeasureText(float maxWidth, const std::vector<Span>& spans) const {
  context* ic = usable();
  if (!ic) return {};
  engine* e = ic->rt;
  text::Style style;
  const ui::Theme* t = ic->theme ? ic->theme : e->defaultTheme();
  if (t) {
    style.Family = t->Font;
    style.Size = t->FontSize;
  }
  style.Lang = e->lang;
  const text::Params* found = nullptr;
  for (auto& m : e->edit.measured) {
    // Slots not yet used have no spans, so an empty list is not accepted as a match.
    if (m.p.Width == maxWidth && m.p.Style == style && m.spans == spans && !m.spans.empty()) {
      found = &m.p;
      break;
    }
  }
  if (!found) {
    auto& m = e->edit.measured[e->edit.nextMeasured];
    // The slot filled longest ago is replaced next, whether or not it was matched since.
    e->edit.nextMeasured = (e->edit.nextMeasured + 1) % e->edit.measured.size();
    m.spans = spans;
    // The slot may hold an older entry; without this reset the loop below would append to its
    // text.
    m.p = text::Params{};
    for (const Span& s : spans) m.p.Text += s.Text;
    m.p.Width = maxWidth;
    m.p.Style = style;
    m.p.Spans = text::EncodeSpans(textSpans(spans));
    found = &m.p;
  }
  text::LayoutPtr l = e->text->Layout(*found);
  if (!l) return {};
  return {l->Width, l->Height};
}

// ---- text input and selection ----

node* node::Placeholder(std::string_view text) {
  editor* ed = editorOf(this);
  // A composite element without an editor of its own passes the text on to the input it gives
  // focus to.
  if (!ed && focusTo) ed = editorOf(focusTo);
  if (ed) ed->placeholder.assign(text);
  return this;
}

node* node::PlaceholderColor(ui::Color c) {
  if (editor* ed = inputEditor(this)) {
    ed->placeholderColor = c;
    ed->placeholderColorSet = true;
  }
  return this;
}

node* node::ReadOnly(bool on) {
  if (editor* ed = inputEditor(this)) {
    // On an input this is an editor option, and turning it on drops an unfinished composition. On
    // other elements it is kept in the side record.
    ed->readOnly = on;
    if (on) ed->compose.clear();
  } else {
    sideFor<nodeEdit>().readOnly = on;
  }
  return this;
}

node* node::Multiline(bool on) {
  // Inputs ignore this call, as their constructor decides it.
  if (!inputEditor(this)) sideFor<nodeEdit>().multiline = on;
  return this;
}

node* node::Password() {
  editor* ed = editorOf(this);
  // Has no effect on a multiline editor.
  if (ed && !ed->multiline) ed->password = true;
  return this;
}

node* node::MaxLength(int n) {
  // Zero means no limit, and negative values are turned into it.
  if (editor* ed = inputEditor(this)) ed->maxLength = n > 0 ? n : 0;
  return this;
}

node* node::Lines(int min, int max) {
  editor* ed = editorOf(this);
  if (ed && ed->area) ed->lines = {min, max};
  return this;
}

node* node::CaretWidth(float w) {
  // A negative width, or one that is not a number, becomes 0.
  if (editor* ed = inputEditor(this)) ed->caretWidth = w >= 0 ? w : 0;
  return this;
}

node* node::OnPaste(std::function<bool(const std::string&)> fn) {
  if (editor* ed = inputEditor(this)) ed->onPaste = std::move(fn);
  return this;
}

node* node::OnTextKey(std::function<bool(TextKey&)> fn) {
  if (editor* ed = inputEditor(this)) ed->onTextKey = std::move(fn);
  return this;
}

// Calls within one build add up, as the list is emptied when the input is constructed. Empty and
// reversed ranges such as {3, 3} or {5, 2} are dropped.
node* node::TextRanges(std::initializer_list<TextRange> ranges) {
  editor* ed = inputEditor(this);
  if (!ed) return this;
  for (const TextRange& r : ranges)
    if (r.Start < r.End) ed->ranges.push_back(r);
  ed->apart = false;
  return this;
}

node* node::Search() {
  node* t = (flags & flagTextInput) ? this : (focusTo && (focusTo->flags & flagTextInput) ? focusTo : nullptr);
  if (t) t->sideFor<nodeEdit>().search = true;
  return this;
}

// Ignored on text nested in text and on kinds other than boxes and text. Each of Selectable and
// Unselectable clears the other's flag, so the later call wins.
node* node::Selectable() {
  if (parent && parent->ls.kind == kindText) return this;
  if (ls.kind != kindBox && ls.kind != kindText) return this;
  flags = (flags | flagSelectable) & ~flagUnselectable;
  return this;
}

node* node::Unselectable() {
  if (parent && parent->ls.kind == kindText) return this;
  flags = (flags | flagUnselectable) & ~flagSelectable;
  return this;
}

std::vector<SelectedText> node::SelectedTexts() {
  std::vector<SelectedText> out;
  if (!st || !st->rt) return out;
  engine* e = st->rt;
  for (const SelectedText& span : e->edit.textSelection) {
    // Inside this element: its state's ancestors reach this element.
    uint64_t at = span.ID;
    // Walks from the selected text up through the parents in the state table, starting with the
    // text itself. The step limit ends the walk even if the parent ids formed a loop; a missing
    // state ends it without a match.
    for (int steps = 0; at != 0 && steps < 1000; steps++) {
      if (at == id) {
        out.push_back(span);
        break;
      }
      state* s = e->states.find(at);
      if (!s) break;
      at = s->parent;
    }
  }
  return out;
}

TextSpan node::TextSelection() {
  editor* ed = editorOf(this);
  return ed ? ed->selectionRange() : TextSpan{0, 0};
}

TextSpan node::TextAnchorCaret() {
  editor* ed = editorOf(this);
  // Keeps the direction, unlike an ordered range: selecting from 5 back to 2 gives {5, 2}.
  return ed ? TextSpan{ed->anchor, ed->caret} : TextSpan{0, 0};
}

node* node::SetTextSelection(int anchor, int caret) {
  editor* ed = editorOf(this);
  if (!ed) return this;
  int n = ed->length();
  // State left from the previous selection is cleared, so that it cannot override the new anchor
  // and caret.
  ed->selected.clear();
  ed->visualSelection = false;
  ed->anchorAffinity = ed->caretAffinity = 0;
  ed->caret = clampTo(caret, 0, n);
  ed->anchor = clampTo(anchor, 0, n);
  ed->hasDesired = false;
  reveal(*ed);
  if (st->rt) st->rt->requestFrame();
  return this;
}

// Changes the text at once instead of queueing it, then hands the result to the document or the
// bound string itself. Does nothing on an element that is not a live text input.
node* node::ReplaceText(int start, int end, std::string_view s) {
  editor* ed = inputEditor(this);
  if (!ed || !liveEngine(this)) return this;
  engine* e = st->rt;
  // Both calls come before the length is read, because they can change the text that start and end
  // are clamped against.
  e->finalizeInputs(false);
  ed->syncBuffer();
  std::string t = ed->edited(s);
  int n = ed->length();
  int a = clampTo(start, 0, n), b = clampTo(end, 0, n);
  // Reversed ends are accepted: with a length of 5, start 9 and end 2 become the range 2 to 5.
  if (a > b) std::swap(a, b);
  // Replacing text with itself returns before anything is recorded or reported as a change.
  if (ed->buf.slice(a, b) == t) return this;
  ed->compose.clear();
  ed->compositionActive = false;
  // The application's text is not cut to the length limit.
  int limit = ed->maxLength;
  ed->maxLength = 0;
  // Must come before replace, while the editor still holds the old text.
  ed->record(false);
  ed->replace(a, b, t);
  ed->maxLength = limit;
  if (ed->document) {
    auto [snap, ok] = ed->document->compareRestore(ed->published, ed->buf.root);
    if (!ok) {
      // The document changed since the editor last saw it: its text is loaded, the replacement is
      // given up and no change is reported.
      ed->loadBuffer(snap);
      return this;
    }
    ed->published = snap;
  } else if (ed->value) {
    *ed->value = ed->String();
    ed->builtValue = *ed->value;
  }
  // The binding already has the editor's full text, so the next input step has nothing left to
  // hand over.
  ed->nativeDirty = false;
  reveal(*ed);
  SetChanged();
  e->requestFrame();
  return this;
}

bool node::Composing() {
  editor* ed = editorOf(this);
  return ed && !ed->compose.empty();
}

node* node::CopyData(CopyDataFunc fn) {
  // Held in the side record until commit copies it to the state.
  sideFor<nodeEdit>().copyData = std::move(fn);
  return this;
}

node* node::TrackLines(TextLines* lines) {
  if (!lines) return this;
  editor* ed = editorOf(this);
  // An element without an editor detaches lines, which then counts no lines.
  lines->ed = ed ? ed->self : nullptr;
  return this;
}

// ---- drag and drop ----

node* node::Drag(std::any value) {
  flags |= flagDrag | flagHover;
  if (!st) return this;
  st->dragValue = std::move(value);
  st->uses |= useDrag;
  engine* e = st->rt;
  if (e && e->edit.drag.active && e->edit.drag.source == id) {
    // The running drag is pointed at the node of this build, and its value is refreshed, so the
    // source can change what it offers during the drag.
    e->edit.drag.from = this;
    if (!e->edit.drag.native) {
      const std::any& v = st->dragValue;
      const countedDrag* cd = std::any_cast<countedDrag>(&v);
      // A counted drag is unwrapped: targets see the inner value, and the count is kept beside it.
      e->edit.drag.value = cd ? cd->value : v;
      if (cd) e->edit.drag.count = cd->n;
    }
  }
  return this;
}

MissedDrag node::DragMissed() {
  if (!liveEngine(this) || !st->dragMissed) return {};
  // Reading the miss marks the pass as consumed, as reading a drop does.
  st->rt->consumed = true;
  return {Point{st->missX, st->missY}, true};
}

node* node::DragData(const transfer::Data& d, std::initializer_list<transfer::DragOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: DragData expects at most one options value");
  // The lambda holds its own copy of the data, so d need not outlive the call.
  return DragDataFrom([d] { return d; }, opts);
}

node* node::DragDataFrom(std::function<transfer::Data()> fn, std::initializer_list<transfer::DragOptions> opts) {
  // Both checks come before any flag is set, so a misuse leaves the element unchanged.
  if (!fn) throw Misuse("ui: nil drag data source");
  if (opts.size() > 1) throw Misuse("ui: DragData expects at most one options value");
  flags |= flagDrag | flagHover;
  if (st) {
    auto src = std::make_shared<dataSource>();
    src->fn = std::move(fn);
    if (opts.size()) src->opts = *opts.begin();
    st->dataSource = std::move(src);
    st->uses |= useDrag;
  }
  return this;
}

std::vector<std::string> node::DroppedFiles() {
  // Asking is what makes the element a file target, so the flag is set even when nothing was
  // dropped; the call must be made in each build, not just after a drop.
  flags |= flagFileDrop;
  if (!liveEngine(this) || st->dropped.empty()) return {};
  st->rt->consumed = true;
  return st->dropped;
}

bool node::FileDragOver() {
  flags |= flagFileDrop;
  return liveEngine(this) && st->rt->edit.dropOver == id;
}

Element Element::DragData(const transfer::Data& d, std::initializer_list<transfer::DragOptions> opts) const {
  node* n = nodeOf(*this);
  return n ? n->DragData(d, opts)->handle() : Element{};
}

Element Element::DragDataFrom(std::function<transfer::Data()> fn,
                              std::initializer_list<transfer::DragOptions> opts) const {
  node* n = nodeOf(*this);
  return n ? n->DragDataFrom(std::move(fn), opts)->handle() : Element{};
}

// ---- typed drop targets ----

state* detail::dropTarget(node* n, bool (*accepts)(const std::any&)) {
  n->flags |= flagValueDrop;
  if (n->st) {
    n->st->accepts = accepts;
    n->st->uses |= useDrag;
  }
  return n->st;
}

const std::any* detail::droppedOn(node* n, bool (*accepts)(const std::any&)) {
  if (!liveEngine(n) || !n->st->hasDropped || !accepts(n->st->droppedValue)) return nullptr;
  n->st->rt->consumed = true;
  // Points into the state, where afterPass empties the value; a caller that needs it longer must
  // copy it.
  return &n->st->droppedValue;
}

const std::any* detail::dropOn(const Element& e, bool (*accepts)(const std::any&)) {
  node* n = nodeOf(e);
  if (!n) return nullptr;
  dropTarget(n, accepts);
  return droppedOn(n, accepts);
}

const std::any* detail::dragOver(const Element& e, bool (*accepts)(const std::any&)) {
  node* n = nodeOf(e);
  if (!n) return nullptr;
  dropTarget(n, accepts);
  return draggedOver(n);
}

const std::any* detail::draggedOver(node* n) {
  if (!liveEngine(n)) return nullptr;
  engine* e = n->st->rt;
  // Only a drag the framework matched to this program's own carries a value.
  if (e->edit.incoming && e->edit.dataOver == n->id)
    return e->edit.incoming->Resolved ? &e->edit.incoming->Local : nullptr;
  // A drag within the program counts while it is active, not canceled and over this element.
  if (e->edit.drag.active && !e->edit.drag.canceled && e->edit.drag.over == n->id) return &e->edit.drag.value;
  return nullptr;
}

// Hands v to the target if its accepts function allows it. A refusal returns false and leaves the
// state untouched.
bool engine::dropValue(state* st, std::any v, float x, float y) {
  if (!st || !st->accepts || !st->accepts(v)) return false;
  st->droppedValue = std::move(v);
  st->hasDropped = true;
  st->dropX = x;
  st->dropY = y;
  // Stored as an id, not a pointer, because the state may be gone by the time afterPass looks it
  // up.
  edit.drops.push_back(st->id);
  requestFrame();
  return true;
}

// ---- frame loop hooks ----

void editGroup::afterPass(engine& rt) {
  for (state* st : typedInputs) st->typing = false;
  typedInputs.clear();
  for (uint64_t id : drops) {
    if (state* st = rt.states.find(id)) {
      st->droppedValue.reset();
      st->dataDropped.reset();
    }
  }
  drops.clear();
}

void editGroup::commit(engine& rt, node* n, state* st) {
  nodeEdit* side = n->sideOf<nodeEdit>();
  bool copies = side && side->copyData;
  // Most elements have neither a copy function nor an editor: their state's
  // records are not visited.
  if (!copies && !(st->uses & (useCopy | useEditor))) return;
  // Selectable text that edits like an input shows the text cursor.
  if (st->cursor == 0 && (n->flags & flagSelectable) && st->editor) st->cursor = 3;
  if (copies) {
    st->copyData = side->copyData;
    st->uses |= useCopy;
  } else if (st->uses & useCopy) {
    // A build that no longer calls CopyData releases the function of the previous one.
    st->copyData = nullptr;
    st->uses &= uint8_t(~useCopy);
  }
  if (st->editor && !st->textAdapter) {
    // Covers editors that textInputBase did not make, such as those of selectable text.
    st->textAdapter = std::make_shared<widgetTextInput>(rt.weak_from_this(), st->id, st->editor.get());
  } else if (!st->editor && st->textAdapter) {
    // The adapter was given the editor's address and must not remain once the editor is gone.
    st->textAdapter.reset();
  }
}

}  // namespace ruvo::ui
