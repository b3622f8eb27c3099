// Text input, text selection and drag and drop of the engine.
#include <algorithm>
#include <cmath>
#include <queue>

#include "base/utf/utf.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {


textEditor* editorOf(const node* n) { return n->st ? n->st->editor.get() : nullptr; }

// The editor of a text input (a node with the text-input flag), or null.
textEditor* inputEditor(const node* n) {
  return (n->flags & flagTextInput) ? editorOf(n) : nullptr;
}


// The element holds a press of the primary button.
bool primaryPress(const state* st) { return st->pressed && st->pressButton == 0; }

int clampTo(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

void reveal(textEditor& ed) {
  if (ed.area) ed.area->reveal = true;
}

// Runes of s that fit in room UTF-16 units, cut at a whole rune.
std::string_view fitUTF16(std::string_view s, size_t room) {
  size_t used = 0, i = 0;
  while (i < s.size()) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    size_t units = r.r > 0xFFFF ? 2 : 1;
    if (used + units > room) break;
    used += units;
    i += size_t(r.size);
  }
  return s.substr(0, i);
}

}  // namespace

// ---- the editor ----

textEditor::textEditor() : self(std::make_shared<textEditor*>(this)) {}
textEditor::~textEditor() { *self = nullptr; }

int textEditor::length() const { return int(base::utf::RuneCount(text)); }

size_t textEditor::byteAt(int i) const {
  size_t b = 0;
  for (int k = 0; k < i && b < text.size(); k++) {
    int n = base::utf::DecodeRune(text, b).size;
    b += size_t(n > 0 ? n : 1);
  }
  return b;
}

std::string textEditor::slice(int a, int b) const {
  size_t x = byteAt(a), y = byteAt(b);
  return text.substr(x, y > x ? y - x : 0);
}

std::string textEditor::filter(std::string_view s) const {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (!multiline && (c == '\r' || c == '\n')) c = ' ';
    out += c;
  }
  return out;
}

void textEditor::setText(std::string_view s) {
  text.assign(s);
  compose.clear();
  visual.clear();
  visualSel = false;
  int n = length();
  anchor = clampTo(anchor, 0, n);
  caret = clampTo(caret, 0, n);
}

void textEditor::record() {
  undo.push_back({text, anchor, caret});
  redo.clear();
}

bool textEditor::replace(int a, int b, std::string_view s, int limit) {
  int n = length();
  a = clampTo(a, 0, n);
  b = clampTo(b, 0, n);
  if (a > b) std::swap(a, b);
  size_t x = byteAt(a), y = byteAt(b);
  if (limit > 0) {
    size_t have = base::utf::UTF16Len(text) - base::utf::UTF16Len(std::string_view(text).substr(x, y - x));
    s = fitUTF16(s, have >= size_t(limit) ? 0 : size_t(limit) - have);
  }
  if (s.empty() && a == b) return false;
  text.replace(x, y - x, s);
  caret = anchor = a + int(base::utf::RuneCount(s));
  caretAffinity = anchorAffinity = 0;
  visual.clear();
  visualSel = false;
  column = -1;
  return true;
}

const editOptions& textEditor::options() const {
  return rt && rt->inFrame && !rt->closed ? shown : opt;
}

bool textEditor::type(std::string_view in) {
  const editOptions& o = options();
  if (o.readOnly) return false;
  std::string s = filter(in);
  auto [a, b] = selection();
  int n = length();
  a = clampTo(a, 0, n);
  b = clampTo(b, 0, n);
  if (o.maxLength > 0) {
    size_t have = base::utf::UTF16Len(text) - base::utf::UTF16Len(slice(a, b));
    s.resize(fitUTF16(s, have >= size_t(o.maxLength) ? 0 : size_t(o.maxLength) - have).size());
  }
  if (s.empty() && a == b) return false;
  record();
  replace(a, b, s, 0);
  dirty = true;
  reveal(*this);
  return true;
}

bool textEditor::paste(const std::string& s) {
  const editOptions& o = options();
  if (o.onPaste && o.onPaste(s)) return true;
  return !s.empty() && type(s);
}

// Moves the editor back to the last step of from, keeping where it was in to.
bool textEditor::restore(std::vector<step>& from, std::vector<step>& to) {
  if (options().readOnly || from.empty()) return false;
  to.push_back({text, anchor, caret});
  step st = std::move(from.back());
  from.pop_back();
  text = std::move(st.text);
  anchor = st.anchor;
  caret = st.caret;
  compose.clear();
  dirty = true;
  return true;
}

bool textEditor::undoStep() { return restore(undo, redo); }
bool textEditor::redoStep() { return restore(redo, undo); }

bool textEditor::offerKey(platform::Key key, platform::Modifiers mods) {
  const editOptions& o = options();
  if (!o.onTextKey) return false;
  auto fn = o.onTextKey;
  TextKey k;
  k.Key = key;
  k.Mods = mods;
  k.ed = this;
  k.seq = ++keySeq;
  keying = true;
  keyUsed = false;
  struct unkey {
    textEditor* e;
    ~unkey() { e->keying = false; }
  } guard{this};
  bool used = fn(k) || keyUsed;
  if (used && rt) rt->requestFrame();
  return used;
}

std::pair<int, int> textEditor::selection() const {
  if (visualSel) {
    if (visual.empty()) return {caret, caret};
    return {visual.front().first, visual.back().second};
  }
  return {std::min(anchor, caret), std::max(anchor, caret)};
}

const std::vector<TextRange>& textEditor::mergedRanges() {
  std::vector<TextRange>& rs = opt.ranges;
  if (opt.apart || rs.empty()) return rs;
  std::vector<int> points;
  points.reserve(rs.size() * 2);
  for (const auto& r : rs) {
    points.push_back(r.Start);
    points.push_back(r.End);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<size_t> order(rs.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rs[a].Start < rs[b].Start; });
  // Max-heaps of range indices: the latest given range is on top.
  std::priority_queue<size_t> all, colored, weighted;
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
      if (rs[k].Color.A != 0) colored.push(k);
      if (rs[k].Weight != 0) weighted.push(k);
    }
    if (!top(all, s)) continue;
    const TextRange* c = top(colored, s);
    const TextRange* w = top(weighted, s);
    TextRange piece{s, e, c ? c->Color : Color{}, w ? w->Weight : 0};
    if (!out.empty() && out.back().End == s && out.back().Color == piece.Color &&
        out.back().Weight == piece.Weight) {
      out.back().End = e;
    } else {
      out.push_back(piece);
    }
  }
  rs = std::move(out);
  opt.apart = true;
  return rs;
}

// ---- TextKey and TextLines ----

namespace {
textEditor* keyEditor(const TextKey& k) {
  if (!k.ed || !k.ed->keying || k.seq != k.ed->keySeq)
    throw Misuse("ui: a TextKey is valid only while its OnTextKey fn runs");
  return k.ed;
}
}  // namespace

std::string TextKey::Text() const { return keyEditor(*this)->text; }

void TextKey::SetText(std::string_view s) const {
  textEditor* e = keyEditor(*this);
  e->setText(s);
  e->dirty = false;
  if (e->value) *e->value = e->text;
  e->keyUsed = true;
  if (e->rt) e->rt->requestFrame();
}

int TextLines::Count() const {
  textEditor* e = ed ? *ed : nullptr;
  if (!e) return 0;
  return int(std::count(e->text.begin(), e->text.end(), '\n')) + 1;
}

float TextLines::lineHeight() const { return 18; }

float TextLines::Top(int i) const { return float(clampTo(i, 0, Count())) * lineHeight(); }

float TextLines::Height() const { return Top(Count()); }

int TextLines::At(float y) const {
  int n = Count();
  if (n == 0 || !(y > 0)) return 0;
  float k = std::floor(y / lineHeight());
  return k >= float(n - 1) ? n - 1 : int(k);
}

std::vector<int> TextLines::Rows(int i) const {
  std::vector<int> out;
  AppendRows(out, i);
  return out;
}

void TextLines::AppendRows(std::vector<int>& out, int) const { out.push_back(0); }

// ---- rich text ----

std::vector<text::Span> textSpans(const std::vector<Span>& spans) {
  std::vector<text::Span> out;
  out.reserve(spans.size());
  int end = 0;
  for (const Span& s : spans) {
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
  if (same && at == text.size()) return text;
  text.clear();
  for (const Span& s : spans) text += s.Text;
  return text;
}

void spanCache::update(const std::vector<Span>& spans) {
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
  if (now.size() == styles.size() && !key.empty() && now == styles) return;
  styles = std::move(now);
  key = text::EncodeSpans(styles);
}

// ---- state and side record ----

void clearDragFields(state* st) {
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
  copyData = nullptr;
  spans.clear();
  spansKey.clear();
}

// ---- constructors ----

namespace {


// Writes the user's edits to the bound string, marking the element changed.
void applyEdits(node* n) {
  textEditor* ed = editorOf(n);
  if (!ed || !ed->dirty) return;
  ed->dirty = false;
  if (!ed->value || *ed->value == ed->text) return;
  *ed->value = ed->text;
  n->SetChanged();
}

node* textInputBase(context* ic, std::string* value, bool multiline) {
  node* n = ic->newElement(kindTextInput);
  n->flags |= flagFocusable | flagTextInput | flagHover;
  n->widget.assign(multiline ? "TextArea" : "TextInput");
  if (multiline) n->flags |= flagScrollY;
  state* st = n->st;
  if (!st->editor) {
    st->editor = std::make_unique<textEditor>();
    st->uses |= useEditor;
    if (value) st->editor->text = *value;
    st->editor->caret = st->editor->anchor = st->editor->length();
  }
  textEditor& ed = *st->editor;
  ed.rt = ic->rt;
  ed.value = value;
  ed.multiline = multiline;
  if (multiline && !ed.area) {
    ed.area = std::make_unique<textEditor::areaRec>();
    ed.area->reveal = true;
  }
  if (!ed.dirty && value && *value != ed.text) ed.setText(*value);
  // The options on screen become those edits follow; this build sets its own.
  std::swap(ed.shown, ed.opt);
  std::vector<TextRange> keep = std::move(ed.opt.ranges);
  keep.clear();
  ed.opt = editOptions{};
  ed.opt.ranges = std::move(keep);
  ed.readOnly = false;
  n->valueInput = applyEdits;
  ic->rt->registerInput(n);
  return n;
}

}  // namespace

Element TextInputBase(Context& c, std::string* value, Here at) {
  return construct(c, at, [value](context* ic) { return textInputBase(ic, value, false); });
}

Element TextAreaBase(Context& c, std::string* value, Here at) {
  return construct(c, at, [value](context* ic) { return textInputBase(ic, value, true); });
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
    side.spans = std::move(spans);
    return n;
  });
}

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
    if (m.p.Width == maxWidth && m.p.Style == style && m.spans == spans && !m.spans.empty()) {
      found = &m.p;
      break;
    }
  }
  if (!found) {
    auto& m = e->edit.measured[e->edit.nextMeasured];
    e->edit.nextMeasured = (e->edit.nextMeasured + 1) % e->edit.measured.size();
    m.spans = spans;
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
  textEditor* ed = editorOf(this);
  if (!ed && focusTo) ed = editorOf(focusTo);
  if (ed) ed->placeholder.assign(text);
  return this;
}

node* node::PlaceholderColor(ui::Color c) {
  if (textEditor* ed = inputEditor(this)) {
    ed->opt.placeholderColor = c;
    ed->opt.placeholderColorSet = true;
  }
  return this;
}

node* node::ReadOnly(bool on) {
  if (textEditor* ed = inputEditor(this)) {
    ed->opt.readOnly = on;
    ed->readOnly = on;
    if (on) ed->compose.clear();
  } else {
    sideFor<nodeEdit>().readOnly = on;
  }
  return this;
}

node* node::Multiline(bool on) {
  if (!inputEditor(this)) sideFor<nodeEdit>().multiline = on;
  return this;
}

node* node::Password() {
  textEditor* ed = editorOf(this);
  if (ed && !ed->multiline) ed->opt.password = true;
  return this;
}

node* node::MaxLength(int n) {
  if (textEditor* ed = inputEditor(this)) ed->opt.maxLength = n > 0 ? n : 0;
  return this;
}

node* node::Lines(int min, int max) {
  textEditor* ed = editorOf(this);
  if (ed && ed->area) ed->opt.lines = {min, max};
  return this;
}

node* node::CaretWidth(float w) {
  if (textEditor* ed = inputEditor(this)) ed->opt.caretWidth = w >= 0 ? w : 0;
  return this;
}

node* node::OnPaste(std::function<bool(const std::string&)> fn) {
  if (textEditor* ed = inputEditor(this)) ed->opt.onPaste = std::move(fn);
  return this;
}

node* node::OnTextKey(std::function<bool(TextKey&)> fn) {
  if (textEditor* ed = inputEditor(this)) ed->opt.onTextKey = std::move(fn);
  return this;
}

node* node::TextRanges(std::initializer_list<TextRange> ranges) {
  textEditor* ed = inputEditor(this);
  if (!ed) return this;
  for (const TextRange& r : ranges)
    if (r.Start < r.End) ed->opt.ranges.push_back(r);
  ed->opt.apart = false;
  return this;
}

node* node::Search() {
  node* t = (flags & flagTextInput) ? this : (focusTo && (focusTo->flags & flagTextInput) ? focusTo : nullptr);
  if (t) t->sideFor<nodeEdit>().search = true;
  return this;
}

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
  for (const SelectedText& piece : e->edit.textSelection) {
    // Inside this element: its state's ancestors reach this element.
    uint64_t at = piece.ID;
    for (int steps = 0; at != 0 && steps < 1000; steps++) {
      if (at == id) {
        out.push_back(piece);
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
  textEditor* ed = editorOf(this);
  return ed ? ed->selection() : TextSpan{0, 0};
}

TextSpan node::TextAnchorCaret() {
  textEditor* ed = editorOf(this);
  return ed ? TextSpan{ed->anchor, ed->caret} : TextSpan{0, 0};
}

node* node::SetTextSelection(int anchor, int caret) {
  textEditor* ed = editorOf(this);
  if (!ed) return this;
  int n = ed->length();
  ed->visual.clear();
  ed->visualSel = false;
  ed->anchorAffinity = ed->caretAffinity = 0;
  ed->caret = clampTo(caret, 0, n);
  ed->anchor = clampTo(anchor, 0, n);
  ed->column = -1;
  reveal(*ed);
  if (st->rt) st->rt->requestFrame();
  return this;
}

node* node::ReplaceText(int start, int end, std::string_view s) {
  textEditor* ed = inputEditor(this);
  if (!ed || !liveEngine(this)) return this;
  engine* e = st->rt;
  e->finalizeInputs(false);
  std::string t = ed->filter(s);
  int n = ed->length();
  int a = clampTo(start, 0, n), b = clampTo(end, 0, n);
  if (a > b) std::swap(a, b);
  if (ed->slice(a, b) == t) return this;
  ed->compose.clear();
  ed->record();
  ed->replace(a, b, t, 0);
  if (ed->value) *ed->value = ed->text;
  ed->dirty = false;
  reveal(*ed);
  SetChanged();
  e->requestFrame();
  return this;
}

bool node::Composing() {
  textEditor* ed = editorOf(this);
  return ed && !ed->compose.empty();
}

node* node::CopyData(CopyDataFunc fn) {
  sideFor<nodeEdit>().copyData = std::move(fn);
  return this;
}

node* node::TrackLines(TextLines* lines) {
  if (!lines) return this;
  textEditor* ed = editorOf(this);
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
    e->edit.drag.from = this;
    if (!e->edit.drag.native) e->edit.drag.value = st->dragValue;
  }
  return this;
}

bool node::Dragging() {
  if (!liveEngine(this)) return false;
  engine* e = st->rt;
  if (e->edit.drag.active && e->edit.drag.source == id && !e->edit.drag.canceled) return true;
  if (disabled(this) || !primaryPress(st)) return false;
  return st->dragRec && st->dragRec->moved && st->dragRec->frame + 1 >= e->frame;
}

MissedDrag node::DragMissed() {
  if (!liveEngine(this) || !st->dragMissed) return {};
  st->rt->consumed = true;
  return {Point{st->missX, st->missY}, true};
}

namespace {

// The offset v pulled back toward [lo, hi] the way an elastic edge does,
// over a dimension d.
float rubberband(float v, float lo, float hi, float d) {
  auto pull = [d](float x) { return d > 0 ? (1 - 1 / (x * 0.55f / d + 1)) * d : 0.0f; };
  if (v < lo) return lo - pull(lo - v);
  if (v > hi) return hi + pull(v - hi);
  return v;
}

Point clampPoint(const dragRecord& r, Point p, Point keep) {
  if (!(r.axes & 1)) p.X = keep.X;
  if (!(r.axes & 2)) p.Y = keep.Y;
  if (r.bounded) {
    if (r.axes & 1) p.X = std::clamp(p.X, r.bounds.X, r.bounds.X + r.bounds.W);
    if (r.axes & 2) p.Y = std::clamp(p.Y, r.bounds.Y, r.bounds.Y + r.bounds.H);
  }
  return p;
}

bool finite(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

}  // namespace

node* node::Draggable(Point* offset, std::initializer_list<DraggableOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: Draggable takes at most one DraggableOptions");
  DraggableOptions o = opts.size() ? *opts.begin() : DraggableOptions{};
  if (o.Axis > 3) throw Misuse("ui: Draggable's Axis must be Horizontal, Vertical or both");
  if (o.Bounds) {
    const Rect& b = *o.Bounds;
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.W) || !std::isfinite(b.H))
      throw Misuse("ui: drag bounds values must be finite");
    if (b.W < 0 || b.H < 0) throw Misuse("ui: Draggable's Bounds must not have a negative size");
  }
  if (o.Animation.Duration.count() < 0 || o.Animation.Delay.count() < 0)
    throw Misuse("ui: animation durations must not be negative");
  if (!liveEngine(this)) return this;
  engine* e = st->rt;
  if (!st->dragRec) st->dragRec = std::make_unique<dragRecord>();
  dragRecord& r = *st->dragRec;
  Point* p = offset ? offset : &r.own;
  if (!finite(*p)) throw Misuse("ui: drag offset values must be finite");
  if (r.frame + 1 < e->frame || r.frame == 0) {
    Point own = r.own;
    r = dragRecord{};
    r.own = own;
    r.shown = *p;
  }
  r.frame = e->frame;
  r.axes = o.Axis == 0 ? 3 : o.Axis;
  r.rigid = o.Rigid;
  r.bounded = o.Bounds != nullptr;
  r.bounds = o.Bounds ? *o.Bounds : Rect{};
  flags |= flagDrag;

  bool held = primaryPress(st) && !disabled(this);
  bool released = !st->pressed && st->released;
  if (!r.pressing && (held || released)) {
    r.pressing = true;
    r.moved = false;
    r.from = r.shown;
    r.total = {};
  }
  if (r.pressing && (st->dragX != 0 || st->dragY != 0)) {
    r.total.X += st->dragX;
    r.total.Y += st->dragY;
    r.moved = true;
    Point raw{r.from.X + r.total.X, r.from.Y + r.total.Y};
    Point q = raw;
    if (!(r.axes & 1)) q.X = r.from.X;
    if (!(r.axes & 2)) q.Y = r.from.Y;
    if (r.bounded && !r.rigid) {
      state* ps = parent && parent->st ? parent->st : st;
      if (r.axes & 1) q.X = rubberband(q.X, r.bounds.X, r.bounds.X + r.bounds.W, ps->w);
      if (r.axes & 2) q.Y = rubberband(q.Y, r.bounds.Y, r.bounds.Y + r.bounds.H, ps->h);
    } else {
      q = clampPoint(r, q, r.from);
    }
    r.shown = q;
    if (!(*p == q)) {
      *p = q;
      e->consumed = true;
    }
  }
  if (r.pressing && !held) {
    r.pressing = false;
    if (r.moved) {
      Point start = st->canceled ? r.from : *p;
      Point target = start;
      if (o.Snap && !st->canceled) {
        target = o.Snap(clampPoint(r, start, *p));
        if (!finite(target)) throw Misuse("ui: drag offset values must be finite");
      }
      target = clampPoint(r, target, *p);
      if (!(*p == target)) {
        *p = target;
        e->consumed = true;
      }
      r.shown = target;
    }
  } else if (!r.pressing) {
    Point q = clampPoint(r, *p, *p);
    if (!(*p == q)) {
      *p = q;
      e->consumed = true;
    }
    r.shown = q;
  }
  return this;
}

Point node::DragOffset() {
  if (!liveEngine(this) || !st->dragRec) return {};
  const dragRecord& r = *st->dragRec;
  return r.frame + 1 >= st->rt->frame ? r.shown : Point{};
}

node* node::DragData(const transfer::Data& d, std::initializer_list<transfer::DragOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: DragData expects at most one options value");
  return DragDataFrom([d] { return d; }, opts);
}

node* node::DragDataFrom(std::function<transfer::Data()> fn, std::initializer_list<transfer::DragOptions> opts) {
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
  flags |= flagFileDrop;
  if (!liveEngine(this) || st->dropped.empty()) return {};
  st->rt->consumed = true;
  return st->dropped;
}

bool node::FileDragOver() {
  flags |= flagFileDrop;
  return liveEngine(this) && st->rt->edit.dropOver == id;
}

Element Element::Draggable(Point* offset, std::initializer_list<DraggableOptions> opts) const {
  node* n = resolve();
  return n ? n->Draggable(offset, opts)->handle() : Element{};
}

Element Element::DragData(const transfer::Data& d, std::initializer_list<transfer::DragOptions> opts) const {
  node* n = resolve();
  return n ? n->DragData(d, opts)->handle() : Element{};
}

Element Element::DragDataFrom(std::function<transfer::Data()> fn,
                              std::initializer_list<transfer::DragOptions> opts) const {
  node* n = resolve();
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
  return &n->st->droppedValue;
}

const std::any* detail::draggedOver(node* n) {
  if (!liveEngine(n)) return nullptr;
  engine* e = n->st->rt;
  if (e->edit.incoming && e->edit.dataOver == n->id) return &e->edit.incoming->Local;
  if (e->edit.drag.active && !e->edit.drag.canceled && e->edit.drag.over == n->id) return &e->edit.drag.value;
  return nullptr;
}

bool engine::dropValue(state* st, std::any v, float x, float y) {
  if (!st || !st->accepts || !st->accepts(v)) return false;
  st->droppedValue = std::move(v);
  st->hasDropped = true;
  st->dropX = x;
  st->dropY = y;
  edit.drops.push_back(st->id);
  requestFrame();
  return true;
}

// ---- the text-input adapter ----

namespace {

// Connects the platform's text-input client calls (UTF-16 ranges) to the
// editor of one element, found again by id on every call.
class editorAdapter : public platform::TextInputClient {
 public:
  editorAdapter(std::weak_ptr<engine> rt, uint64_t id) : rt_(std::move(rt)), id_(id) {}

  void release() { released_ = true; }

  Bounds BoundsForRange(platform::TextRange) override { return {}; }
  std::pair<int64_t, bool> IndexForPoint(double, double) override { return {0, false}; }

  std::pair<platform::TextRange, bool> MarkedRange() override {
    textEditor* ed = editor();
    if (!ed || ed->compose.empty()) return {{}, false};
    int64_t at = units(*ed, ed->caret);
    return {{at, at + int64_t(base::utf::UTF16Len(ed->compose))}, true};
  }

  void ReplaceText(std::optional<platform::TextRange> r, const std::string& s) override {
    textEditor* ed = editor();
    if (!ed) return;
    ed->compose.clear();
    if (r) {
      ed->anchor = runes(*ed, r->Start);
      ed->caret = runes(*ed, r->End);
      ed->visualSel = false;
    }
    if (ed->type(s)) typed();
  }

  platform::TextSelection Selection() override {
    textEditor* ed = editor();
    if (!ed) return {};
    platform::TextSelection sel;
    int64_t a = units(*ed, ed->anchor), c = units(*ed, ed->caret);
    sel.Range = {std::min(a, c), std::max(a, c)};
    sel.Reversed = c < a;
    return sel;
  }

  void SetMarkedText(std::optional<platform::TextRange>, const std::string& s, platform::TextRange) override {
    textEditor* ed = editor();
    if (!ed || ed->options().readOnly) return;
    ed->compose = ed->filter(s);
    typed();
  }

  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override {
    textEditor* ed = editor();
    if (!ed) return {};
    size_t a = base::utf::ByteOffsetOfUTF16(ed->text, size_t(std::max<int64_t>(r.Start, 0)));
    size_t b = base::utf::ByteOffsetOfUTF16(ed->text, size_t(std::max<int64_t>(r.End, 0)));
    if (b < a) std::swap(a, b);
    platform::TextRange actual{int64_t(base::utf::UTF16OffsetOfByte(ed->text, a)),
                               int64_t(base::utf::UTF16OffsetOfByte(ed->text, b))};
    return {ed->text.substr(a, b - a), actual};
  }

  void UnmarkText() override {
    textEditor* ed = editor();
    if (!ed || ed->compose.empty()) return;
    std::string s = std::move(ed->compose);
    ed->compose.clear();
    ed->type(s);
    typed();
  }

 private:
  textEditor* editor() {
    if (released_) return nullptr;
    auto e = rt_.lock();
    if (!e || e->closed) return nullptr;
    state* st = e->states.find(id_);
    return st ? st->editor.get() : nullptr;
  }
  void typed() {
    if (auto e = rt_.lock()) {
      if (state* st = e->states.find(id_)) {
        if (!st->typing && e->inFrame) e->edit.typedInputs.push_back(st);
        st->typing = e->inFrame;
      }
      e->requestFrame();
    }
  }
  static int64_t units(const textEditor& ed, int rune) {
    return int64_t(base::utf::UTF16OffsetOfByte(ed.text, ed.byteAt(rune)));
  }
  static int runes(const textEditor& ed, int64_t u) {
    size_t b = base::utf::ByteOffsetOfUTF16(ed.text, size_t(std::max<int64_t>(u, 0)));
    return int(base::utf::RuneCount(std::string_view(ed.text).substr(0, b)));
  }

  std::weak_ptr<engine> rt_;
  uint64_t id_;
  bool released_ = false;
};

}  // namespace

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
    st->copyData = nullptr;
    st->uses &= uint8_t(~useCopy);
  }
  if (st->editor && !st->textAdapter) {
    st->textAdapter = std::make_shared<editorAdapter>(rt.weak_from_this(), st->id);
  } else if (!st->editor && st->textAdapter) {
    static_cast<editorAdapter*>(st->textAdapter.get())->release();
    st->textAdapter.reset();
  }
}

}  // namespace ruvo::ui
