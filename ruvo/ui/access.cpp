// Accessibility, form relations and focus of the engine: the element
// setters and focus queries, the focus scopes and groups the commit records,
// and the accessibility tree handed to the host after each frame.
#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unordered_set>

#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/ui/access_memo.h"
#include "ruvo/ui/form.h"
#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/misuse.h"

namespace ruvo::ui {

void nodeAccess::clear() {
  roleDescription.clear();
  accValue.clear();
  keyShortcuts.clear();
  expanded = expandable = busy = hasRange = chooseMany = choosesItems = false;
  invalid = labelledBy = nameJoin = groupSelects = focusHighlights = false;
  current = {};
  autoComplete = {};
  sort = {};
  focusGroup = {};
  level = 0;
  accRange = {};
  accSet = {};
  accGrid = {};
  activeDescendant = nameFrom = nullptr;
  controls.clear();
  describedBy.clear();
  errorMessage.clear();
  accFill = nullptr;
  field = nullptr;
  form = nullptr;
}

// ---- key names ----

std::string keyName(platform::Key k) {
  namespace K = platform::keys;
  static constexpr const char* named[] = {"",       "Enter",  "Escape",   "Backspace", "Tab",  "Space",
                                          "Delete", "Insert", "Home",     "End",       "PageUp",
                                          "PageDown", "Left", "Right",    "Up",        "Down"};
  static constexpr const char* punct[] = {"-", "=", ",", ".", "/", ";", "'", "[", "]", "\\", "`"};
  if (k >= K::A && k <= K::Z) return std::string(1, char('a' + (k - K::A)));
  if (k >= K::Digit0 && k <= K::Digit9) return std::string(1, char('0' + (k - K::Digit0)));
  if (k >= K::F1 && k <= K::F12) return "F" + std::to_string(k - K::F1 + 1);
  if (k >= K::Enter && k <= K::Down) return named[k];
  if (k >= K::Minus && k <= K::Grave) return punct[k - K::Minus];
  return "";
}

std::string shortcutText(platform::Modifiers mods, platform::Key key) {
  std::string name = keyName(key);
  if (name.empty()) return "";
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
  std::string s;
  if (mods & platform::ModControl) s += "\u2303";
  if (mods & platform::ModOption) s += "\u2325";
  if (mods & platform::ModShift) s += "\u21e7";
  if (mods & platform::ModCommand) s += "\u2318";
  return s + name;
}

namespace {



// The end of a chain of focus delegates (a cycle stops where it closes).
node* delegate(node* n) {
  for (int i = 0; n->focusTo && n->focusTo != n && i < 64; i++) n = n->focusTo;
  return n;
}

int32_t nonNegative(int v) { return v < 0 ? 0 : int32_t(v); }

void addOnce(std::vector<node*>& l, node* e) {
  if (std::find(l.begin(), l.end(), e) == l.end()) l.push_back(e);
}

}  // namespace

// Whether walking up from the state of id (through anchors, else parents)
// meets a or b.
bool reaches(engine* rt, uint64_t id, uint64_t a, uint64_t b) {
  state* s = rt->states.find(id);
  for (int i = 0; s && i < 1000; i++) {
    if (s->id == a || (b && s->id == b)) return true;
    uint64_t up = s->anchor ? s->anchor : s->parent;
    if (!up) break;
    s = rt->states.find(up);
  }
  return false;
}

// ---- focus ----

node* node::Focus(std::initializer_list<FocusOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: Focus takes at most one FocusOptions");
  node* t = delegate(this);
  engine* rt = liveEngine(t);
  if (!rt) return this;
  t->flags |= flagFocusable;
  if (rt->focus.focused == t->id) return this;
  rt->focus.focused = t->id;
  rt->focus.blinkStart = rt->now();
  bool preventScroll = opts.size() == 1 && opts.begin()->PreventScroll;
  if (!preventScroll && rt->input.buttons == 0) rt->reveal(t->id);
  return this;
}

node* node::AutoFocus() {
  engine* rt = liveEngine(this);
  if (rt && st->born == rt->frame) Focus({});
  return this;
}

bool node::Focused() {
  node* t = delegate(this);
  engine* rt = liveEngine(t);
  if (!rt) return false;
  rt->focusRead = true;
  return rt->focus.focused == t->id && rt->windowFocused;
}

bool node::FocusVisible() {
  engine* rt = liveEngine(this);
  return rt && Focused() && rt->focus.focusVisible;
}

bool node::FocusWithin() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  rt->withinRead = true;
  state* s = rt->focus.focused ? rt->states.find(rt->focus.focused) : nullptr;
  for (int i = 0; s && i < 1000; i++) {
    if (s->id == id) return true;
    if (!s->parent) break;
    s = rt->states.find(s->parent);
  }
  return false;
}

bool node::FocusLeft() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  uint64_t now = rt->windowFocused ? rt->focus.focused : 0;
  if (!rt->focus.leftRead) {
    rt->focus.leftRead = true;
    rt->focus.leftSaw = now;
  }
  uint64_t from = rt->focus.focusFrom;
  if (from == 0 || from == now) return false;
  uint64_t other = popover ? popover->id : 0;
  if (!reaches(rt, from, id, other)) return false;
  if (now) {
    state* ns = rt->states.find(now);
    if (ns && ns->born == rt->frame) {
      // Focus moved to an element of this frame: report in a later pass.
      rt->focus.leftSaw = from;
      return false;
    }
    if (reaches(rt, now, id, other)) return false;
  }
  rt->consumed = true;
  return true;
}

node* node::FocusGroup(ui::Orientation o) {
  sideFor<nodeAccess>().focusGroup = o;
  return this;
}

node* node::Modal() {
  flags |= flagModal;
  return this;
}

// ---- accessibility ----

node* node::Role(ui::Role r) {
  role = r;
  return this;
}

node* node::RoleDescription(std::string_view s) {
  sideFor<nodeAccess>().roleDescription.assign(s);
  return this;
}

node* node::Value(std::string_view s) {
  sideFor<nodeAccess>().accValue.assign(s);
  return this;
}

node* node::Checked(bool on) {
  checked = on ? 2 : 1;
  return this;
}

node* node::AccessSelected(bool on) { return Checked(on); }

node* node::Mixed() {
  checked = 3;
  return this;
}

node* node::Expanded(bool on) {
  auto& a = sideFor<nodeAccess>();
  a.expanded = on;
  a.expandable = true;
  return this;
}

node* node::Busy(bool on) {
  sideFor<nodeAccess>().busy = on;
  return this;
}

node* node::Current(ui::Current v) {
  sideFor<nodeAccess>().current = v;
  return this;
}

node* node::AutoComplete(ui::AutoComplete v) {
  sideFor<nodeAccess>().autoComplete = v;
  return this;
}

node* node::HasPopup(ui::Popup p) {
  hasPopup = p;
  popupSet = true;
  return this;
}

node* node::Level(int v) {
  sideFor<nodeAccess>().level = v < 0 ? 0 : v;
  return this;
}

node* node::Orientation(ui::Orientation o) {
  orient = (o == ui::Orientation::Horizontal || o == ui::Orientation::Vertical) ? o : ui::Orientation::None;
  return this;
}

node* node::Range(double min, double max, double now) {
  auto& a = sideFor<nodeAccess>();
  a.accRange = {min, max, now};
  a.hasRange = true;
  return this;
}

node* node::Multiselectable(bool on) {
  auto& a = sideFor<nodeAccess>();
  a.chooseMany = on;
  if (on) a.choosesItems = true;
  return this;
}

node* node::PositionInSet(int pos, int size) {
  sideFor<nodeAccess>().accSet = {nonNegative(pos), nonNegative(size)};
  return this;
}

// Element i of the grid position: row count, column count, row index, column index.
static node* gridAt(node* n, int i, int v) {
  n->sideFor<nodeAccess>().accGrid[size_t(i)] = nonNegative(v);
  return n;
}
node* node::RowCount(int v) { return gridAt(this, 0, v); }
node* node::ColumnCount(int v) { return gridAt(this, 1, v); }
node* node::RowIndex(int v) { return gridAt(this, 2, v); }
node* node::ColumnIndex(int v) { return gridAt(this, 3, v); }

node* node::Sort(ui::SortDirection d) {
  sideFor<nodeAccess>().sort = d;
  return this;
}

node* node::ActiveDescendant(node* d) {
  sideFor<nodeAccess>().activeDescendant = d;
  return this;
}

node* node::Controls(node* e) {
  if (e) addOnce(sideFor<nodeAccess>().controls, e);
  return this;
}

node* node::KeyShortcuts(platform::Modifiers mods, platform::Key key) {
  std::string t = shortcutText(mods, key);
  if (t.empty()) return this;
  std::string& l = sideFor<nodeAccess>().keyShortcuts;
  size_t i = 0;
  while (i < l.size()) {
    size_t j = l.find_first_of(" \t\n", i);
    if (j == std::string::npos) j = l.size();
    if (l.compare(i, j - i, t) == 0 && j - i == t.size()) return this;
    i = l.find_first_not_of(" \t\n", j);
    if (i == std::string::npos) break;
  }
  if (!l.empty()) l += ' ';
  l += t;
  return this;
}

node* node::Access(AccessFiller f) {
  sideFor<nodeAccess>().accFill = std::move(f);
  return this;
}

// ---- forms ----

node* node::formControl() {
  const nodeAccess* a = sideOf<nodeAccess>();
  if (a && a->field && a->field->control) return a->field->control;
  return focusTo ? focusTo : this;
}

node* node::focusIn() {
  if (flags & (flagFocusable | flagTextInput)) return this;
  // Depth first, in child order.
  std::vector<node*> stack;
  auto pushChildren = [&](node* p) {
    size_t at = stack.size();
    for (node* k = p->first; k; k = k->next) stack.push_back(k);
    std::reverse(stack.begin() + ptrdiff_t(at), stack.end());
  };
  pushChildren(this);
  node* firstOne = nullptr;
  while (!stack.empty()) {
    node* k = stack.back();
    stack.pop_back();
    if ((k->flags & flagFocusable) && !disabled(k)) {
      if (k->checked == 2) return k;
      if (!firstOne) firstOne = k;
    }
    pushChildren(k);
  }
  return firstOne;
}

node* node::LabelledBy(node* label) {
  if (!label || label == this) return this;
  node* t = formControl();
  auto& a = t->sideFor<nodeAccess>();
  a.nameFrom = label;
  a.labelledBy = true;
  labels(label, t);
  return this;
}

void node::labels(node* label, node* target) {
  // Clicking the label focuses the control; a toggle also flips.
  label->flags |= flagClicks;
  engine* rt = liveEngine(label);
  if (!rt || label->st->clicks <= 0 || !target->st || disabled(target)) return;
  if (node* f = target->focusIn()) f->Focus({});
  if (target->flags & flagToggle) rt->input.clickLater.push_back(target->id);
  rt->consumed = true;
}

node* node::DescribedBy(node* e) {
  node* t = formControl();
  if (e && e != t) t->sideFor<nodeAccess>().describedBy.push_back(e);
  return this;
}

node* node::ErrorMessage(node* e) {
  node* t = formControl();
  if (e && e != t) t->sideFor<nodeAccess>().errorMessage.push_back(e);
  return this;
}

node* node::Description(std::string_view text) {
  if (text.empty()) return this;
  node* t = fieldText(text, themeAt(this).TextMuted);
  if (!t->description.empty()) t->description += '\n';
  t->description.append(text);
  return this;
}

node* node::Error(std::string_view text) {
  if (text.empty()) return this;
  node* t = fieldText(text, themeAt(this).Danger);
  t->sideFor<nodeAccess>().invalid = true;
  std::string d(text);
  if (!t->description.empty()) d.append("\n").append(t->description);
  t->description = std::move(d);
  return this;
}

node* node::Invalid(bool on) {
  if (on) formControl()->sideFor<nodeAccess>().invalid = true;
  return this;
}

// ---- Element members taking elements ----

namespace {
template <class F>
Element relate(const Element& self, const Element& other, F f) {
  node* n = nodeOf(self);
  if (!n) return {};
  node* o = internals::owner(other) == internals::owner(self) ? nodeOf(other) : nullptr;
  return f(n, o)->handle();
}
}  // namespace

Element Element::ActiveDescendant(const Element& d) const {
  return relate(*this, d, [](node* n, node* o) { return n->ActiveDescendant(o); });
}
Element Element::Controls(const Element& e) const {
  return relate(*this, e, [](node* n, node* o) { return n->Controls(o); });
}
Element Element::LabelledBy(const Element& label) const {
  return relate(*this, label, [](node* n, node* o) { return n->LabelledBy(o); });
}
Element Element::DescribedBy(const Element& e) const {
  return relate(*this, e, [](node* n, node* o) { return n->DescribedBy(o); });
}
Element Element::ErrorMessage(const Element& e) const {
  return relate(*this, e, [](node* n, node* o) { return n->ErrorMessage(o); });
}

// ---- focus binding ----

Element detail::focus(const Element& e, std::initializer_list<FocusOptions> opts) {
  node* n = nodeOf(e);
  if (!n) return {};
  return n->Focus(opts)->handle();
}

Element detail::focusBind(const Element& e, void* field, const focusOps* ops, std::any value,
                          const std::type_info& valueType) {
  node* n = nodeOf(e);
  if (!n) return {};
  return n->focusBind(field, ops, std::move(value), valueType)->handle();
}

node* node::focusBind(void* field, const focusOps* ops, std::any value, const std::type_info& valueType) {
  if (!field || !ops) throw Misuse("ui: FocusBind needs a non-nil pointer to a comparable value");
  if (valueType != ops->type) throw Misuse("ui: FocusBind value must match the field type");
  engine* rt = liveEngine(this);
  if (!rt) return this;
  auto& fields = rt->focus.focusFields;
  auto f = std::find_if(fields.begin(), fields.end(), [&](const auto& r) { return r.field == field; });
  if (f != fields.end() && f->ops != ops) throw Misuse("ui: FocusBind value must match the field type");
  if (f == fields.end()) {
    focusGroup::focusField r;
    r.field = field;
    r.ops = ops;
    r.last = r.wanted = ops->read(field);
    r.pending = !ops->equal(r.last, ops->zero);
    fields.push_back(std::move(r));
    f = fields.end() - 1;
  }
  for (const auto& m : f->members)
    if (ops->equal(m.value, value)) throw Misuse("ui: FocusBind value bound twice in one window");
  flags |= flagFocusable;
  f->members.push_back({std::move(value), this, id});
  f->renewed = rt->frame;
  return this;
}

namespace {

// The value bound to the element of id or its nearest bound ancestor.
const std::any* boundValue(engine& rt, const std::vector<focusGroup::focusMember>& ms, uint64_t id) {
  state* s = id ? rt.states.find(id) : nullptr;
  for (int i = 0; s && i < 1000; i++) {
    for (const auto& m : ms)
      if (m.id == s->id) return &m.value;
    if (!s->parent) break;
    s = rt.states.find(s->parent);
  }
  return nullptr;
}

}  // namespace

void engine::applyFocusBindings() {
  auto& fields = focus.focusFields;
  std::erase_if(fields, [&](const focusGroup::focusField& f) { return f.renewed != frame; });
  for (focusGroup::focusField& f : fields) {
    const focusOps& o = *f.ops;
    std::any now = o.read(f.field);
    if (!o.equal(now, f.last)) {
      // The program changed the variable.
      f.last = f.wanted = now;
      f.pending = !o.equal(now, o.zero);
      if (!f.pending) {
        const std::any* v = boundValue(*this, f.committed, focus.focused);
        if (v && !o.equal(*v, o.zero)) {
          focus.focused = 0;
          consumed = true;
        }
      }
    }
    if (f.pending) {
      for (const auto& m : f.members) {
        if (!o.equal(m.value, f.wanted) || m.element->IsDisabled()) continue;
        uint64_t before = focus.focused;
        const_cast<node*>(m.element)->Focus({});
        if (focus.focused != before) consumed = true;
        f.pending = false;
        break;
      }
    } else {
      const std::any* bound = boundValue(*this, f.members, focus.focused);
      const std::any& v = bound ? *bound : o.zero;
      bool carried = std::any_of(f.members.begin(), f.members.end(),
                                 [&](const auto& m) { return o.equal(m.value, f.wanted); });
      if (o.equal(v, o.zero) && !o.equal(f.wanted, o.zero) && !carried) {
        // The wanted element may be built later.
        f.pending = true;
      } else if (!o.equal(v, f.last)) {
        o.write(f.field, v);
        f.last = f.wanted = v;
        consumed = true;
      }
    }
    f.committed = std::move(f.members);
    f.members.clear();
  }
}

// ---- Tab order and focus groups ----

namespace {

// Focus moved by the keyboard: shown, the caret blink restarted.
void keyFocus(engine& rt, uint64_t id) {
  rt.focus.focused = id;
  rt.focus.focusVisible = true;
  rt.focus.blinkStart = rt.now();
}

bool tabFlag(engine& rt, uint64_t id) {
  state* st = rt.states.find(id);
  return st && !(st->flags & flagNoTabStop);
}

}  // namespace

uint64_t engine::groupEntry(uint64_t group) {
  auto g = focus.groups.find(group);
  uint64_t checked = g != focus.groups.end() ? g->second.checked : 0;
  bool chooses = g != focus.groups.end() && g->second.chooses;
  auto last = focus.groupLast.find(group);
  if (last != focus.groupLast.end()) {
    auto m = focus.memberOf.find(last->second);
    if (m != focus.memberOf.end() && m->second == group && (!checked || !chooses) && tabFlag(*this, last->second))
      return last->second;
  }
  if (checked && tabFlag(*this, checked)) return checked;
  for (uint64_t id : focus.focusOrder) {
    auto m = focus.memberOf.find(id);
    if (m != focus.memberOf.end() && m->second == group && tabFlag(*this, id)) return id;
  }
  return 0;
}

bool engine::tabStop(uint64_t id) {
  if (!tabFlag(*this, id)) return false;
  auto m = focus.memberOf.find(id);
  if (m == focus.memberOf.end()) return true;
  return groupEntry(m->second) == id;
}

void engine::moveFocus(bool backward) {
  std::vector<uint64_t> cands;
  for (size_t i = 0; i < focus.focusOrder.size(); i++)
    if (!focus.modal || (i < focus.focusScopes.size() && focus.focusScopes[i].modal == focus.modal))
      cands.push_back(focus.focusOrder[i]);
  int64_t n = int64_t(cands.size());
  if (n == 0) return;
  int64_t cur = -1;
  for (int64_t i = 0; i < n; i++)
    if (focus.focused && cands[size_t(i)] == focus.focused) {
      cur = i;
      break;
    }
  auto g = focus.memberOf.find(focus.focused);
  uint64_t group = cur >= 0 && g != focus.memberOf.end() ? g->second : 0;
  for (int64_t k = 1; k <= n; k++) {
    int64_t i = !backward ? (cur + k) % n : cur < 0 ? n - k : (cur - k + 2 * n) % n;
    uint64_t id = cands[size_t(i)];
    if (!tabStop(id)) continue;
    auto m = focus.memberOf.find(id);
    if (group && m != focus.memberOf.end() && m->second == group) continue;
    keyFocus(*this, id);
    state* st = states.find(id);
    if (st && st->editor) {
      // Tabbing into a text field selects all of its text.
      st->editor->anchor = 0;
      st->editor->caret = st->editor->length();
    }
    reveal(id);
    if (st && st->webView) h->tabIntoWebView(st->webView, backward);
    requestFrame();
    return;
  }
}

bool engine::groupKey(platform::Modifiers m, platform::Key key) {
  if (m != 0 || !focus.focused) return false;
  auto mg = focus.memberOf.find(focus.focused);
  if (mg == focus.memberOf.end()) return false;
  uint64_t group = mg->second;
  auto gi = focus.groups.find(group);
  if (gi == focus.groups.end()) return false;
  const groupInfo& g = gi->second;
  std::vector<uint64_t> members;
  for (uint64_t id : focus.focusOrder) {
    auto e = focus.memberOf.find(id);
    if (e != focus.memberOf.end() && e->second == group) members.push_back(id);
  }
  size_t n = members.size();
  size_t at = size_t(std::find(members.begin(), members.end(), focus.focused) - members.begin());
  if (n == 0 || at == n) return false;
  namespace keys = platform::keys;
  bool across = any(g.orient & Horizontal), down = any(g.orient & Vertical);
  platform::Key nextKey = g.rtl ? keys::Left : keys::Right, prevKey = g.rtl ? keys::Right : keys::Left;
  size_t to;
  if ((across && key == nextKey) || (down && key == keys::Down))
    to = (at + 1) % n;
  else if ((across && key == prevKey) || (down && key == keys::Up))
    to = (at + n - 1) % n;
  else if (key == keys::Home)
    to = 0;
  else if (key == keys::End)
    to = n - 1;
  else
    return false;
  uint64_t id = members[to];
  keyFocus(*this, id);
  focus.groupLast[group] = id;
  state* st = states.find(id);
  if (g.selects && st && (st->flags & flagClicks)) {
    if (st->releaseLater.due) {
      st->releaseLater.clicks++;
      st->releaseLater.clickMods = 0;
    } else {
      st->clicks++;
      st->clickMods = 0;
    }
  }
  reveal(id);
  requestFrame();
  return true;
}

// ---- focus scopes of the commit ----

void focusGroup::enterScope(node* n, bool hidden) {
  while (!scopePath.empty() && scopePath.back().first != n->parent) scopePath.pop_back();
  focusScope s = scopePath.empty() ? focusScope{} : scopePath.back().second;
  if ((n->flags & flagModal) && !hidden) {
    s = {n->id, 0, 0};
    modal = n->id;
    modalLayer = 0;
    for (const node* p = n; p->parent; p = p->parent)
      if (p->parent->id == kOverlayID) modalLayer = p->id;
  }
  if (n->popover) s = {n->popover->st ? n->popover->st->scope : 0, n->popover->id, 0};
  const nodeAccess* a = n->sideOf<nodeAccess>();
  if (a && any(a->focusGroup) && !s.group) {
    s.group = n->id;
    groups[n->id] = {a->focusGroup, (n->ls.dir & 0x1) != 0, a->groupSelects, 0,
                     n->role == RoleRadioGroup || n->role == RoleTabList};
  }
  n->st->scope = s.modal;
  commitScope = s;
  scopePath.push_back({n, s});
}

void focusGroup::commit(engine& rt, node* n, state* st, bool dead, const Rect& box) {
  if (!n->parent) {
    focusScopes.clear();
    modal = modalLayer = 0;
    commitScope = {};
    scopePath.clear();
    groups.clear();
    rt.access.markedFocus = 0;
  }
  enterScope(n, rt.commitHidden);
  st->anchor = n->popover ? n->popover->id : 0;
  st->webView = n->webView;
  const nodeAccess* a = n->sideOf<nodeAccess>();
  st->activeDescendant = a && a->activeDescendant ? a->activeDescendant->id : 0;
  st->focusHighlights = a && a->focusHighlights;
  // The same test as the focus order's, so the scopes stay parallel to it.
  if ((n->flags & flagFocusable) && !n->IsDisabled() && !dead) {
    focusScopes.push_back(commitScope);
    if (commitScope.group && n->checked == 2 && (n->role == RoleRadio || n->role == RoleTab)) {
      auto g = groups.find(commitScope.group);
      if (g != groups.end() && g->second.checked == 0) g->second.checked = n->id;
    }
  }
  if (rt.access.on) rt.access.commit(rt, n, st, box);
}

void focusGroup::placePopovers() {
  size_t n = focusOrder.size();
  std::unordered_map<uint64_t, size_t> pos;
  for (size_t i = 0; i < n; i++) pos[focusOrder[i]] = i;
  std::unordered_map<uint64_t, std::vector<size_t>> under;
  for (size_t i = 0; i < n; i++) {
    uint64_t a = focusScopes[i].anchor;
    if (a && pos.count(a)) under[a].push_back(i);
  }
  if (under.empty()) return;
  std::vector<char> seen(n);
  std::vector<uint64_t> order;
  std::vector<focusScope> scopes;
  order.reserve(n);
  scopes.reserve(n);
  std::vector<size_t> todo;
  auto visit = [&](size_t start) {
    todo.push_back(start);
    while (!todo.empty()) {
      size_t i = todo.back();
      todo.pop_back();
      if (seen[i]) continue;
      seen[i] = 1;
      order.push_back(focusOrder[i]);
      scopes.push_back(focusScopes[i]);
      auto u = under.find(focusOrder[i]);
      if (u != under.end()) todo.insert(todo.end(), u->second.rbegin(), u->second.rend());
    }
  };
  for (size_t i = 0; i < n; i++) {
    uint64_t a = focusScopes[i].anchor;
    if (!a || !pos.count(a)) visit(i);
  }
  for (size_t i = 0; i < n; i++) visit(i);
  focusOrder.swap(order);
  focusScopes.swap(scopes);
}

void focusGroup::arrangeFocus(engine& rt) {
  // Keep the lists parallel even if the focus order was built elsewhere.
  focusScopes.resize(focusOrder.size());
  for (const focusScope& s : focusScopes)
    if (s.anchor) {
      placePopovers();
      break;
    }
  if (!modal) return;
  state* f = focused ? rt.states.find(focused) : nullptr;
  if (f && f->scope == modal) return;
  for (size_t i = 0; i < focusOrder.size(); i++)
    if (focusScopes[i].modal == modal) {
      focused = focusOrder[i];
      return;
    }
}

void focusGroup::noteGroups() {
  memberOf.clear();
  for (size_t i = 0; i < focusOrder.size(); i++)
    if (focusScopes[i].group) memberOf[focusOrder[i]] = focusScopes[i].group;
  std::erase_if(groupLast, [&](const auto& e) { return !groups.count(e.first); });
  auto m = memberOf.find(focused);
  if (focused && m != memberOf.end()) groupLast[m->second] = focused;
}

void focusGroup::afterCommit(engine& rt) {
  arrangeFocus(rt);
  noteGroups();
  commitScope = {};
  scopePath.clear();
}

// ---- the accessibility tree ----

namespace {

bool isText(const node* n) { return n->ls.kind == kindText; }

// The platform role of a toolkit role given explicitly (not RoleAuto or RoleNone).
platform::AccessRole platformRole(Role r) {
  if (r <= RoleTreeGrid) return platform::AccessRole(uint8_t(r) - 2);
  static constexpr platform::AccessRole later[] = {11, 27, 55, 56, 57, 58, 59, 60, 61};
  if (r <= RoleComplementary) return later[uint8_t(r) - uint8_t(RoleListBox)];
  return 0;
}

// The platform role of n and whether n has a record of its own.
std::pair<platform::AccessRole, bool> accessRole(const node* n) {
  Role r = n->role;
  if (r == RoleAuto) {
    const nodeAccess* a = n->sideOf<nodeAccess>();
    if (n->flags & flagTextInput) return {9, true};
    if (isText(n)) return {1, !n->ls.text.empty()};
    if (n->ls.kind == kindImage || n->ls.kind == kindIcon) return {10, !n->label.empty()};
    if ((n->flags & flagClicks) && (n->flags & flagFocusable)) return {2, true};
    if (n->flags & (flagScrollX | flagScrollY)) return {12, true};
    bool group = !n->label.empty() || (n->flags & flagFocusable) ||
                 (a && (a->busy || !a->accValue.empty() || a->current != CurrentNone));
    return {0, group};
  }
  if (r == RoleNone) return {0, false};
  // A list item inside a table, grid or tree grid is one of its rows.
  if (r == RoleListItem && n->parent &&
      (n->parent->role == RoleTable || n->parent->role == RoleGrid || n->parent->role == RoleTreeGrid))
    return {22, true};
  return {platformRole(r), true};
}

// Platform roles whose children are exposed.
bool container(platform::AccessRole r) {
  return r == 0 || (r >= 11 && r <= 14) || r == 17 || (r >= 20 && r <= 25) || r == 27 || r == 29 ||
         r == 30 || (r >= 37 && r <= 39) || (r >= 43 && r <= 47) || (r >= 49 && r <= 61);
}

// Platform roles that do not take their inner text as their name.
bool namedByChildren(platform::AccessRole r) {
  return !(r == 0 || (r >= 11 && r <= 14) || r == 17 || r == 21 || r == 23 || r == 25 || r == 29 ||
           r == 30 || (r >= 37 && r <= 39) || (r >= 44 && r <= 47) || (r >= 50 && r <= 61));
}

bool tableLike(platform::AccessRole r) { return r == 21 || r == 53 || r == 54; }
bool cell(platform::AccessRole r) { return r == 23 || r == 24 || r == 49; }

bool gone(const node* n) {
  return n->hidden || (n->flags & flagInvisible) || (n->st && n->st->invisible);
}

void gather(const node* n, std::string& out) {
  for (const node* k = n->first; k; k = k->next) {
    if (gone(k) || k->accessHidden || (k->st && k->st->accessHidden)) continue;
    std::string own;
    std::string_view t;
    if (!k->label.empty()) {
      t = k->label;
    } else if (isText(k)) {
      // Inline children hidden from accessibility are left out.
      if (k->first) own = accessText(k);
      t = k->first ? std::string_view(own) : std::string_view(k->ls.text);
    } else {
      gather(k, out);
      continue;
    }
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(t);
  }
}

// The texts of the element's content, joined by spaces.
std::string innerText(const node* n) {
  if (gone(n)) return "";
  if (isText(n)) return accessText(n);
  std::string s;
  gather(n, s);
  return s;
}

// The text an element gives to the one it describes or names.
std::string describes(const node* n) {
  if (!n->label.empty()) return n->label;
  return innerText(n);
}

std::string joined(const std::vector<node*>& l, std::vector<uint64_t>& ids) {
  std::string s;
  for (const node* e : l) {
    ids.push_back(e->id);
    std::string t = describes(e);
    if (t.empty()) continue;
    if (!s.empty()) s += ' ';
    s += t;
  }
  return s;
}

// The (columns, rows) a grid child spans, each 0 below 2; a negative span
// reaches the end of the parent's tracks (none when the parent is no grid).
std::pair<int64_t, int64_t> cellSpan(const node* n) {
  const gridCell& g = n->ls.cell;
  const nodeGeom* pg = n->parent && n->parent->ls.grid ? n->parent->sideOf<nodeGeom>() : nullptr;
  auto span = [](int64_t s, int64_t start, int64_t tracks) -> int64_t {
    if (s < 0) s = tracks - (std::max<int64_t>(start, 1) - 1);
    return s < 2 ? 0 : s;
  };
  int64_t cols = pg ? int64_t(pg->cols.size()) : 0, rows = pg ? int64_t(pg->rows.size()) : 0;
  return {span(g.colSpan, g.col, cols), span(g.rowSpan, g.row, rows)};
}

// Whether a read-only element says so to assistive technology.
bool reportsReadOnly(const node* n, platform::AccessRole r, platform::AccessRole table, Role tableRole) {
  if (!n->widget.empty()) return false;
  if (r == 9) return !(n->flags & flagTextInput) || !n->st->editor;
  switch (r) {
    case 4: case 6: case 7: case 30: case 32: case 35: case 53: case 54:
      return true;
    case 11:
      return n->role == RoleListBox;
    default:
      break;
  }
  if (cell(r)) return tableLike(table) && (tableRole == RoleGrid || tableRole == RoleTreeGrid);
  return false;
}

// The id of the record of an element's embedded web view.
inline constexpr uint64_t kWebViewRecord = 0x9e3779b97f4a7c15ULL;

// Empties a record for reuse: texts and lists keep their storage, so a tree
// built into the last one's records allocates only where texts grew.
void clearRecord(platform::AccessNode& r) {
  // A new field changes the size: reset it here too, then update the size.
  static_assert(sizeof(platform::AccessNode) == 512, "clearRecord must reset every field of AccessNode");
  r.ID = 0;
  r.Parent = 0;
  r.Role = 0;
  r.Label.clear();
  r.Value.clear();
  r.Bounds = {};
  r.States = 0;
  r.Min = r.Max = r.Now = r.Step = 0;
  r.SelStart = r.SelEnd = 0;
  r.Placeholder.clear();
  r.Description.clear();
  r.KeyShortcuts.clear();
  r.Level = 0;
  r.Current = platform::AccessCurrent::None;
  r.AutoComplete = platform::AccessAutoComplete::None;
  r.PosInSet = r.SetSize = r.RowCount = r.ColCount = r.RowIndex = r.ColIndex = r.RowSpan = r.ColSpan = 0;
  r.Actions = 0;
  r.RoleDescription.clear();
  r.Controls.clear();
  r.DescribedBy.clear();
  r.ErrorMessage.clear();
  r.HasPopup = platform::AccessPopup::None;
  r.WebView.reset();
  r.TextRuns.clear();
}

// The committed box as its world transform draws it, unclipped: parts
// scrolled or clipped away still have a place the reader can show.
platform::RectF accessBounds(const state* st) {
  Rect b = transformRect(st->world, {0, 0, st->w, st->h});
  return {double(b.X), double(b.Y), double(b.W), double(b.H)};
}

// Bounds at the content zoom z (unchanged at 0 and 1).
platform::RectF zoomed(const platform::RectF& b, float z) {
  if (z == 0 || z == 1) return b;
  return {b.X * z, b.Y * z, b.W * z, b.H * z};
}

accessMemo& memoOf(state* st) {
  if (!st->memo || st->memo->id != st->id) {
    st->memo.reset(new accessMemo);
    st->memo->id = st->id;
  }
  return *st->memo;
}

struct treeBuilder {
  engine* rt;
  platform::AccessTree& tree;
  // Records in use; those of tree.Nodes past it are spare, from an earlier tree.
  size_t used = 0;
  // Ids the focus may name, and whether a record with each was added.
  uint64_t focusID = 0, activeID = 0;
  bool focusFound = false, activeFound = false;

  // Updating the engine's own tree (keep set): the epoch of the marks, the
  // content zoom of its bounds, and whether records of the last tree (of
  // lastSize records) may be taken. Indices of the last tree below frontier
  // were taken or are dead (a subtree's records are taken in tree order
  // only); those from asideFrom on were moved to keep->aside once new
  // records needed their places.
  accessGroup* keep = nullptr;
  uint64_t epoch = 0;
  float zoom = 1;
  bool reusing = false;
  int64_t lastSize = 0, frontier = 0, asideFrom = 0;
  bool spilled = false;
  // Every record so far sits at its index in the last tree with the same
  // id, parent, role and name (what live regions read); the rebuilt record
  // still to compare with the one it replaced (in keep->prev).
  bool samePlaces = true;
  int64_t pending = -1;
  platform::AccessNode* prev = nullptr;  // of tree.Nodes' storage
  bool tookAny = false;
  // The lowest table record a selectable descendant marked.
  int64_t touched = INT64_MAX;
  // The run of records taken last, not yet in keep->taken.
  accessGroup::takenRun run{0, 0, 0, -1};
  void endRun() {
    if (run.count > 0) keep->taken.push_back(run);
    run.count = 0;
  }

  // Where a walked element's children find their records in the last
  // tree: its first record's index there, and the epoch it was walked into
  // before this tree.
  struct lastPlace {
    int64_t start = -1;
    uint64_t walked = 0;
  };

  // A record of the last tree by its index there.
  platform::AccessNode& lastAt(int64_t i) {
    return spilled && i >= asideFrom ? *keep->aside[size_t(i - asideFrom)] : tree.Nodes[size_t(i)];
  }

  // Compares the rebuilt record with the one it replaced.
  void settle() {
    if (pending < 0) return;
    const platform::AccessNode& r = tree.Nodes[size_t(pending)];
    const platform::AccessNode& p = *prev;
    if (r.ID != p.ID || r.Parent != p.Parent || r.Role != p.Role || (r.Label != p.Label && spoken(pending)))
      samePlaces = false;
    pending = -1;
  }

  // Whether live regions speak the name of record i: it is, or lies
  // inside, a status or an alert (a log speaks only records new to it).
  bool spoken(int64_t i) const {
    for (int i2 = 0; i >= 0 && i2 < 4096; i2++) {
      const platform::AccessNode& r = tree.Nodes[size_t(i)];
      if (r.Role == 20 || r.Role == 47) return true;
      if (r.Parent >= i) break;
      i = r.Parent;
    }
    return false;
  }

  // Moves the last tree's records from the frontier on aside, so that new
  // records can take their places.
  void spill() {
    auto& nodes = tree.Nodes;
    size_t from = size_t(frontier);
    keep->aside.clear();
    keep->aside.reserve(nodes.size() - from);
    for (size_t i = from; i < nodes.size(); i++) keep->aside.push_back(nodes.slot(i));
    keep->asideRecs.assign(keep->recs.begin() + ptrdiff_t(from), keep->recs.end());
    nodes.cut(from);
    keep->recs.resize(from);
    spilled = true;
    asideFrom = frontier;
    samePlaces = false;
  }

  // The bounds of a taken record whose element moved.
  void rebound(platform::AccessNode& r, const accessMemo* m) const {
    if (m && m->moved == epoch) r.Bounds = zoomed(m->bounds, zoom);
  }

  // Takes the records of an unchanged subtree from the last tree, where
  // they began at index os, placing them under the record parent.
  void take(const accessMemo& m, int64_t os, int64_t parent) {
    settle();
    auto& nodes = tree.Nodes;
    auto& recs = keep->recs;
    int64_t k = m.count, at = int64_t(used);
    frontier = os + k;
    bool moved = m.moved == epoch || m.movedBelow == epoch;
    if (!spilled && os == at) {
      if (k > 0 && nodes[size_t(os)].Parent != parent) {
        samePlaces = false;
        for (int64_t j = os; j < os + k; j++)
          if (nodes[size_t(j)].Parent < os) nodes[size_t(j)].Parent = parent;
      }
      if (moved)
        for (int64_t j = os; j < os + k; j++) rebound(nodes[size_t(j)], recs[size_t(j)]);
    } else {
      samePlaces = false;
      auto& srcRecs = spilled ? keep->asideRecs : recs;
      int64_t base = spilled ? os - asideFrom : os, delta = at - os;
      bool plain = zoom == 0 || zoom == 1;
      // The record changes place, not what it holds: the one it displaces
      // is dead and goes where it came from. Parents inside the subtree
      // move with it.
      auto place = [&](platform::AccessNode* r, const accessMemo* m) {
        r->Parent = r->Parent >= os ? r->Parent + delta : parent;
        if (moved && m && m->moved == epoch) r->Bounds = plain ? m->bounds : zoomed(m->bounds, zoom);
      };
      // Places inside the list (the sources lie after them, or aside),
      // then past its end (only sources aside reach it).
      int64_t inside = std::clamp<int64_t>(int64_t(nodes.size()) - at, 0, k);
      platform::AccessNode** src = spilled ? keep->aside.data() + base : &nodes.slot(size_t(base));
      platform::AccessNode** dst = inside > 0 ? &nodes.slot(size_t(at)) : nullptr;
      for (int64_t j = 0; j < inside; j++) {
        std::swap(dst[j], src[j]);
        accessMemo* m = srcRecs[size_t(base + j)];
        recs[size_t(at + j)] = m;
        place(dst[j], m);
      }
      for (int64_t j = inside; j < k; j++) {
        platform::AccessNode* r = src[j];
        src[j] = nullptr;
        nodes.pushSlot(r);
        accessMemo* m = srcRecs[size_t(base + j)];
        recs.push_back(m);
        place(r, m);
      }
    }
    // Runs that follow on in both trees under the same parent are one run;
    // the platform's runs need only follow on and agree on moving.
    if (k > 0) {
      auto& kept = tree.Kept;
      if (!kept.empty() && kept.back().At + kept.back().Count == at && kept.back().From + kept.back().Count == os &&
          kept.back().Moved == moved)
        kept.back().Count += k;
      else
        kept.push_back({at, k, os, moved});
    }
    if (k > 0) {
      if (run.count > 0 && run.at + run.count == at && run.from + run.count == os && run.parent == parent) {
        run.count += k;
      } else {
        endRun();
        run = {at, k, os, parent};
      }
    }
    used += size_t(k);
    tookAny = true;
    if (m.touchesTable && table >= 0) {
      tree.Nodes[size_t(table)].States |= platform::AccessSelectable;
      touched = std::min(touched, table);
    }
    if (m.selectedCells) selectedCells = true;
  }

  platform::AccessNode& add(uint64_t id, accessMemo* m = nullptr) {
    if (keep) {
      settle();
      if (reusing && !spilled && int64_t(used) >= frontier && frontier < lastSize) spill();
      if (reusing && samePlaces && used < tree.Nodes.size()) {
        if (!prev) prev = tree.Nodes.spare();
        std::swap(tree.Nodes.slot(used), prev);
        pending = int64_t(used);
      }
      if (used < keep->recs.size())
        keep->recs[used] = m;
      else
        keep->recs.push_back(m);
    }
    if (used < tree.Nodes.size()) {
      clearRecord(tree.Nodes[used]);
    } else {
      tree.Nodes.emplace_back();
    }
    platform::AccessNode& r = tree.Nodes[used++];
    r.ID = id;
    if (id) {
      focusFound = focusFound || id == focusID;
      activeFound = activeFound || id == activeID;
    }
    return r;
  }
  // The index of the last record added.
  int64_t last() const { return int64_t(used) - 1; }
  // The nearest enclosing table-like record and its element's role.
  int64_t table = -1;
  Role tableRole = RoleAuto;
  bool selectedCells = false;
  // The current row of the focused list, which stands for it.
  uint64_t focusedRow = 0;

  void noteFocusedList(const node* n) {
    const nodeWidgets* w = n->sideOf<nodeWidgets>();
    ListState* s = w ? (w->list ? w->list : w->rowsOf) : nullptr;
    if (!s || s->frame.frame != rt->frame) return;
    int64_t cur = s->current();
    for (const listRow& r : s->frame.rows)
      if (r.i == cur && r.e) {
        focusedRow = r.e->id;
        return;
      }
  }

  void details(const node* n, platform::AccessNode& r, bool off) {
    namespace P = platform;
    const state* st = n->st;
    const nodeAccess* a = n->sideOf<nodeAccess>();
    const nodeEdit* ne = n->sideOf<nodeEdit>();
    const nodeWidgets* w = n->sideOf<nodeWidgets>();
    const editor* ed = (n->flags & flagTextInput) ? st->editor.get() : nullptr;
    if (off || st->accessDisabled) r.States |= P::AccessDisabled;
    if (w && w->segment) r.States |= P::AccessSegment;
    if (n->orient == Vertical || (n->orient == Orientation::None && n->role == RoleSeparator && st->h > st->w))
      r.States |= P::AccessVertical;
    else if (n->orient == Horizontal)
      r.States |= P::AccessHorizontal;
    if (ne && ne->search) r.States |= P::AccessSearchField;
    // The record was emptied: only texts that are there are copied.
    if (!n->description.empty()) r.Description = n->description;
    r.HasPopup = P::AccessPopup(n->hasPopup);
    r.Step = n->accStep;
    if (a) {
      if (a->invalid) r.States |= P::AccessInvalid;
      static constexpr P::AccessStates sorts[] = {0, P::AccessSortedAscending, P::AccessSortedDescending,
                                                  P::AccessSortedOther};
      if (uint8_t(a->sort) < 4) r.States |= sorts[uint8_t(a->sort)];
      if (!a->describedBy.empty()) {
        std::string t = joined(a->describedBy, r.DescribedBy);
        if (!t.empty()) r.Description = r.Description.empty() ? t : r.Description + "\n" + t;
      }
      if (a->invalid && !a->errorMessage.empty()) {
        std::string t = joined(a->errorMessage, r.ErrorMessage);
        if (!t.empty()) r.Description = r.Description.empty() ? t : t + "\n" + r.Description;
      }
      if (!a->roleDescription.empty()) r.RoleDescription = a->roleDescription;
      for (const node* c : a->controls) r.Controls.push_back(c->id);
      if (const node* src = a->nameFrom) {
        std::string t = isText(src) && src->label.empty() ? accessText(src) : src->label;
        if (r.Label.empty() || (a->labelledBy && !t.empty()))
          r.Label = t;
        else if (a->nameJoin && !t.empty())
          r.Label = t + " " + r.Label;
      }
    }
    if (r.Label.empty()) {
      if (isText(n) && !n->first)
        r.Label.assign(n->ls.text);
      else if (isText(n))
        r.Label = accessText(n);
      else if (namedByChildren(r.Role))
        r.Label = innerText(n);
    }
    if (r.Role == 44 && r.Label.empty()) r.Role = 0;
    // Position in a set: a list row's place among the list's rows, unless
    // the element gives its own.
    if (w && w->rowOf && w->rowIndex >= 0) {
      r.PosInSet = w->rowIndex + 1;
      r.SetSize = w->rowOf->frame.n;
    }
    if (a && a->accSet[0] > 0) r.PosInSet = a->accSet[0];
    if (a && a->accSet[1] > 0) r.SetSize = a->accSet[1];
    // Selection.
    if ((a && a->choosesItems) || n->role == RoleListBox || n->role == RoleOption || (n->flags & flagListRow))
      r.States |= P::AccessSelectable;
    if (a && a->chooseMany) r.States |= P::AccessMultiSelectable;
    if (w && w->list && (w->list->Selected || w->list->Selection)) {
      r.States |= P::AccessSelectable;
      if (w->list->Selection) r.States |= P::AccessMultiSelectable;
    }
    if (n->checked == 2) r.States |= P::AccessChecked;
    if (n->checked == 3) r.States |= P::AccessMixed;
    // A cell, or a button, given a checked value is one of a set to choose
    // from (a segment, a picker's swatch): selectable, and selected when on.
    if (n->checked && (cell(r.Role) || r.Role == 2)) r.States |= P::AccessSelectable;
    if (a) {
      if (a->expandable) r.States |= P::AccessExpandable;
      if (a->expanded) r.States |= P::AccessExpanded;
      if (a->busy) r.States |= P::AccessBusy;
      r.Current = P::AccessCurrent(a->current);
      r.AutoComplete = P::AccessAutoComplete(a->autoComplete);
      r.Level = a->level;
      if (!a->accValue.empty()) r.Value = a->accValue;
      if (!a->keyShortcuts.empty()) r.KeyShortcuts = a->keyShortcuts;
      r.RowCount = a->accGrid[0];
      r.ColCount = a->accGrid[1];
      r.RowIndex = a->accGrid[2];
      r.ColIndex = a->accGrid[3];
      if (a->hasRange) {
        r.Min = a->accRange[0];
        r.Max = a->accRange[1];
        r.Now = a->accRange[2];
      }
    }
    if (cell(r.Role)) std::tie(r.ColSpan, r.RowSpan) = cellSpan(n);
    // Laid out with a size, but nothing of it shows this frame.
    if (st->w > 0 && st->h > 0 && (st->vw <= 0 || st->vh <= 0)) r.States |= P::AccessOffscreen;
    bool readOnly = ne && ne->readOnly;
    if (readOnly && reportsReadOnly(n, r.Role, table >= 0 ? tree.Nodes[size_t(table)].Role : 0, tableRole))
      r.States |= P::AccessReadOnly;
    // A disabled element is neither focusable nor has actions.
    if (off) {
      r.Actions = 0;
      return;
    }
    // The element's own fields, which the commit copied into its state:
    // they are at hand, where the state's lie far into it.
    if (!st->ignoreInput && ((n->flags & (flagFocusable | flagTextInput | flagListRow)) || (a && a->focusHighlights))) {
      r.States |= P::AccessFocusable;
      r.Actions |= P::AccessCanFocus;
    }
    if (n->flags & flagClicks) r.Actions |= P::AccessCanPress;
    if ((r.Role == 7 || r.Role == 35) && !st->ignoreInput) r.Actions |= P::AccessCanIncrement | P::AccessCanDecrement;
    if (a && a->expandable) r.Actions |= P::AccessCanExpand;
    if (ed) {
      if (ed->readOnly) {
        r.States |= P::AccessReadOnly;
        readOnly = true;
      } else {
        r.Actions |= P::AccessCanSetValue;
      }
      if (ed->multiline) r.States |= P::AccessMultiline;
      r.Placeholder = ed->placeholder;
      if (ed->password) {
        r.States |= P::AccessSecure;
      } else {
        r.Value = ed->String();
        std::tie(r.SelStart, r.SelEnd) = ed->selectionRange();
      }
    } else {
      if (r.Role == 9 && ne && ne->multiline) r.States |= P::AccessMultiline;
      // A text-input client makes its element focusable.
      const nodeInput* in = (n->flags & flagFocusable) ? n->sideOf<nodeInput>() : nullptr;
      if (in && in->textClient && !readOnly) r.Actions |= P::AccessCanSetValue;
    }
    if (readOnly) r.Actions &= P::AccessActions(~(P::AccessCanIncrement | P::AccessCanDecrement | P::AccessCanSetValue));
    if (a && a->accFill) a->accFill(r);
    // Access-disabled keeps only the focus and show actions.
    if (st->accessDisabled) r.Actions &= P::AccessCanFocus | P::AccessCanScrollIntoView;
  }

  // Marks the record selectable, and with it the nearest table-like record.
  void selectable(platform::AccessNode& r) {
    r.States |= platform::AccessSelectable;
    if (table >= 0) {
      tree.Nodes[size_t(table)].States |= platform::AccessSelectable;
      touched = std::min(touched, table);
    }
  }

  // A finished record's bounds at the zoom of the tree kept for sending.
  void zoomIn(platform::AccessNode& r) const {
    if (keep) r.Bounds = zoomed(r.Bounds, zoom);
  }

  // The children inside a paragraph that show on its lines: links and
  // other roles, and whatever takes clicks or focus, get records of their
  // own under the paragraph; plain runs are looked through.
  void inlineChildren(const node* n, int64_t parent, bool off) {
    for (const node* k = n->first; k; k = k->next) {
      const state* st = k->st;
      if (!st || gone(k) || k->accessHidden || st->accessHidden || k->frags.empty()) continue;
      bool kOff = off || (k->flags & flagDisabled) || (st->flags & flagDisabled);
      bool known = k->role != RoleAuto && k->role != RoleNone && k->role != RoleText;
      if (!known && !(k->flags & (flagClicks | flagFocusable))) {
        inlineChildren(k, parent, kOff);
        continue;
      }
      platform::AccessNode& r = add(k->id);
      r.Parent = parent;
      r.Role = accessRole(k).first;
      if (!k->label.empty()) r.Label = k->label;
      r.Bounds = accessBounds(st);
      details(k, r, kOff);
      zoomIn(r);
    }
  }

  // Adds the records of n and its subtree under the record parent. When
  // updating, parentStart is where the records of n's parent begin, and
  // from where they began in the last tree (null: nothing of the subtree
  // is taken from it).
  void walk(const node* n, int64_t parent, bool inScroller, bool off, int64_t parentStart = 0,
            const lastPlace* from = nullptr) {
    if (!keep) {
      body(n, parent, inScroller, off, 0, nullptr);
      return;
    }
    if (!n->st) return;
    accessMemo& m = memoOf(n->st);
    int64_t start = int64_t(used);
    accessContext ctx{inScroller, off, table >= 0, table >= 0 ? tree.Nodes[size_t(table)].Role : platform::AccessRole(0),
                      table >= 0 ? tableRole : RoleAuto};
    lastPlace here;
    // The subtree's records in the last tree, when they are still there.
    if (from && m.stamp != 0 && m.stamp >= from->walked) {
      int64_t os = from->start + m.rel;
      bool there = os >= frontier && m.count >= 0 && os + m.count <= lastSize &&
                   (!m.own || (m.count > 0 && lastAt(os).ID == n->id));
      if (there) {
        if (m.dirty != epoch && m.below != epoch && m.ctx == ctx) {
          take(m, os, parent);
          m.stamp = epoch;
          m.rel = start - parentStart;
          return;
        }
        here = {os, m.walked};
        frontier = os + (m.own ? 1 : 0);
      }
    }
    int64_t outerTouched = touched;
    bool outerCells = selectedCells;
    touched = INT64_MAX;
    selectedCells = false;
    body(n, parent, inScroller, off, start, here.start >= 0 ? &here : nullptr);
    m.stamp = m.walked = epoch;
    m.rel = start - parentStart;
    m.count = int64_t(used) - start;
    m.own = m.count > 0 && tree.Nodes[size_t(start)].ID == n->id;
    m.ctx = ctx;
    m.touchesTable = touched < start;
    m.selectedCells = selectedCells;
    touched = std::min(outerTouched, touched);
    selectedCells = outerCells || selectedCells;
  }

  void body(const node* n, int64_t parent, bool inScroller, bool off, int64_t start, const lastPlace* from) {
    const state* st = n->st;
    if (!st || gone(n) || st->accessHidden) return;
    off = off || (n->flags & flagDisabled) || (st->flags & flagDisabled);
    if (n->id == rt->focus.focused) noteFocusedList(n);
    auto [role, exposed] = accessRole(n);
    int64_t at = parent;
    int64_t outerTable = table;
    Role outerTableRole = tableRole;
    if (exposed) {
      // Filled in place: a record is large, and most of it stays empty.
      platform::AccessNode& r = add(n->id, keep ? n->st->memo.get() : nullptr);
      r.Parent = parent;
      r.Role = role;
      if (!n->label.empty()) r.Label = n->label;
      r.Bounds = accessBounds(st);
      if (inScroller) r.Actions |= platform::AccessCanScrollIntoView;
      details(n, r, off);
      zoomIn(r);
      if (r.Role == 22 && n->checked && !(r.States & platform::AccessSelectable)) selectable(r);
      if (cell(r.Role) && (r.States & platform::AccessSelectable)) {
        selectedCells = true;
        selectable(r);
      }
      at = last();
      if (isText(n)) {
        accessRuns(n, r.TextRuns);
        inlineChildren(n, at, off);
        return;
      }
      const nodeAccess* a = n->sideOf<nodeAccess>();
      if (!(container(role) || (role == 9 && a && a->accFill))) return;
      if (tableLike(role)) {
        table = at;
        tableRole = n->role;
      }
    }
    if (n->webView) {
      platform::AccessNode& r = add(n->id ^ kWebViewRecord);
      r.Parent = at;
      r.WebView = n->webView;
      scene::Rect b = st->world.Bounds({st->cx, st->cy, st->cw, st->ch});
      r.Bounds = {b.X, b.Y, b.W, b.H};
      zoomIn(r);
    }
    bool scrolls = inScroller || (n->flags & (flagScrollX | flagScrollY));
    for (const node* k = n->first; k; k = k->next) {
      // The next sibling's state is the walk's usual cache miss.
      if (k->next) __builtin_prefetch(k->next->st);
      if (!(k->flags & flagAbsolute)) walk(k, at, scrolls, off, start, from);
    }
    // A leaf's layout record is not looked at (it lies far into the node).
    if (n->first && n->ls.absoluteChild)
      for (const node* k = n->first; k; k = k->next)
        if (k->flags & flagAbsolute) walk(k, at, scrolls, off, start, from);
    table = outerTable;
    tableRole = outerTableRole;
  }
};

// Bits of accessInputs::bits.
enum : uint32_t {
  bitHidden = 1u << 0, bitAccessHidden = 1u << 1, bitStateAccessHidden = 1u << 2, bitAccessDisabled = 1u << 3,
  bitIgnoreInput = 1u << 4, bitInvisible = 1u << 5, bitOffscreen = 1u << 6, bitAbsoluteChild = 1u << 7,
  bitWidget = 1u << 8, bitTextClient = 1u << 9, bitAccess = 1u << 10, bitExpanded = 1u << 11,
  bitExpandable = 1u << 12, bitBusy = 1u << 13, bitRange = 1u << 14, bitChooseMany = 1u << 15,
  bitChoosesItems = 1u << 16, bitInvalid = 1u << 17, bitHighlights = 1u << 18, bitReadOnly = 1u << 19,
  bitMultiline = 1u << 20, bitSearch = 1u << 21, bitSegment = 1u << 22, bitRow = 1u << 23, bitList = 1u << 24,
  bitListChooses = 1u << 25, bitListMany = 1u << 26, bitTextEmpty = 1u << 27,
};

// What the record of n is made from, as the commit leaves it, other than
// its texts, relations, children and bounds.
accessInputs inputsOf(const node* n, const state* st) {
  accessInputs in;
  const nodeAccess* a = n->sideOf<nodeAccess>();
  const nodeEdit* ne = n->sideOf<nodeEdit>();
  const nodeWidgets* w = n->sideOf<nodeWidgets>();
  in.step = std::bit_cast<uint64_t>(n->accStep);
  in.flags = st->flags;
  in.w = std::bit_cast<uint32_t>(st->w);
  in.h = std::bit_cast<uint32_t>(st->h);
  in.role = uint8_t(n->role);
  in.parentRole = n->parent ? uint8_t(n->parent->role) : 0;
  in.checked = uint8_t(n->checked);
  in.orient = uint8_t(n->orient);
  in.popup = uint8_t(n->hasPopup);
  in.kind = n->ls.kind;
  const gridCell& g = n->ls.cell;
  in.cell[0] = g.col, in.cell[1] = g.row, in.cell[2] = g.colSpan, in.cell[3] = g.rowSpan;
  if (n->parent && n->parent->ls.grid)
    if (const nodeGeom* pg = n->parent->sideOf<nodeGeom>()) {
      in.parentCols = int32_t(pg->cols.size());
      in.parentRows = int32_t(pg->rows.size());
    }
  uint32_t b = 0;
  if (n->hidden) b |= bitHidden;
  if (n->accessHidden) b |= bitAccessHidden;
  if (st->accessHidden) b |= bitStateAccessHidden;
  if (st->accessDisabled) b |= bitAccessDisabled;
  if (st->ignoreInput) b |= bitIgnoreInput;
  if (st->invisible) b |= bitInvisible;
  if (st->w > 0 && st->h > 0 && (st->vw <= 0 || st->vh <= 0)) b |= bitOffscreen;
  if (n->ls.absoluteChild) b |= bitAbsoluteChild;
  if (!n->widget.empty()) b |= bitWidget;
  if (n->ls.text.empty()) b |= bitTextEmpty;
  if (n->flags & flagFocusable)
    if (const nodeInput* ni = n->sideOf<nodeInput>(); ni && ni->textClient) b |= bitTextClient;
  if (a) {
    b |= bitAccess;
    if (a->expanded) b |= bitExpanded;
    if (a->expandable) b |= bitExpandable;
    if (a->busy) b |= bitBusy;
    if (a->hasRange) b |= bitRange;
    if (a->chooseMany) b |= bitChooseMany;
    if (a->choosesItems) b |= bitChoosesItems;
    if (a->invalid) b |= bitInvalid;
    if (a->focusHighlights) b |= bitHighlights;
    in.current = uint8_t(a->current);
    in.autoComplete = uint8_t(a->autoComplete);
    in.sort = uint8_t(a->sort);
    in.level = a->level;
    for (size_t i = 0; i < 3; i++) in.range[i] = std::bit_cast<uint64_t>(a->accRange[i]);
    in.set[0] = a->accSet[0], in.set[1] = a->accSet[1];
    for (size_t i = 0; i < 4; i++) in.grid[i] = a->accGrid[i];
  }
  if (ne) {
    if (ne->readOnly) b |= bitReadOnly;
    if (ne->multiline) b |= bitMultiline;
    if (ne->search) b |= bitSearch;
    in.runeStart = ne->runeStart;
    in.runeEnd = ne->runeEnd;
  }
  if (w) {
    if (w->segment) b |= bitSegment;
    if (w->rowOf) {
      b |= bitRow;
      in.rowIndex = w->rowIndex;
      in.rowCount = w->rowOf->frame.n;
    }
    if (w->list) {
      b |= bitList;
      if (w->list->Selected || w->list->Selection) b |= bitListChooses;
      if (w->list->Selection) b |= bitListMany;
    }
  }
  in.bits = b;
  return in;
}

// Whether the record of n is made from more than n's own inputs and its
// subtree (names and descriptions from other elements, an amend function,
// an editor, a web view, a paragraph's inline children, the focus), so that
// it is made again for every tree.
bool rebuiltAlways(const engine& rt, const node* n) {
  if (n->id == rt.focus.focused || (n->flags & flagTextInput) || n->webView || (isText(n) && n->first)) return true;
  const nodeAccess* a = n->sideOf<nodeAccess>();
  return a && (a->nameFrom || !a->describedBy.empty() || !a->errorMessage.empty() || a->accFill);
}

// Whether the n bytes at a and b are equal, for n of 16 to a few dozen
// bytes: a call to memcmp costs more than comparing these few.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, size_t n) {
#ifdef __SSE2__
  __m128i d = _mm_setzero_si128();
  auto at = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) d = _mm_or_si128(d, _mm_xor_si128(at(a + i), at(b + i)));
  if (i < n) d = _mm_or_si128(d, _mm_xor_si128(at(a + n - 16), at(b + n - 16)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xffff;
#else
  return std::memcmp(a, b, n) == 0;
#endif
}

// What the record of n is made from, as bytes handed to out: the inputs
// (the part few elements have only when set), texts, relations and
// children.
template <class Out>
[[gnu::always_inline]] inline void recordBytes(Out& out, const node* n, const accessInputs& in) {
  static const accessInputs plain;
  const char* raw = reinterpret_cast<const char*>(&in);
  out.put(raw, kAccessCoreInputs);
  static_assert(sizeof in - kAccessCoreInputs >= 16, "sameBytes compares 16 bytes or more");
  bool rare = !sameBytes(raw + kAccessCoreInputs, reinterpret_cast<const char*>(&plain) + kAccessCoreInputs,
                         sizeof in - kAccessCoreInputs);
  char tag = rare ? 1 : 0;
  out.put(&tag, 1);
  if (rare) out.put(raw + kAccessCoreInputs, sizeof in - kAccessCoreInputs);
  out.str(n->label);
  out.str(n->ls.text);
  out.str(n->description);
  if (const nodeAccess* a = n->sideOf<nodeAccess>()) {
    out.str(a->roleDescription);
    out.str(a->accValue);
    out.str(a->keyShortcuts);
    uint32_t nc = uint32_t(a->controls.size());
    out.put(&nc, sizeof nc);
    for (const node* c : a->controls) out.put(&c->id, sizeof c->id);
  }
  // The children in order: one gone or moved changes the records under n.
  uint32_t nk = uint32_t(n->nchild);
  out.put(&nk, sizeof nk);
  for (const node* k = n->first; k; k = k->next) out.put(&k->id, sizeof k->id);
}

// Appends the bytes to a string.
struct appendBytes {
  std::string& b;
  void put(const void* p, size_t len) { b.append(static_cast<const char*>(p), len); }
  // A text as its length and bytes.
  void str(const std::string& t) {
    uint32_t len = uint32_t(t.size());
    put(&len, sizeof len);
    b.append(t);
  }
};

// Compares the bytes with those held, in place: most elements are made
// from what they were made from at the last commit, which needs no copy.
struct matchBytes {
  const char* at;
  const char* end;
  bool same = true;
  [[gnu::always_inline]] void put(const void* p, size_t len) {
    if (!same) return;
    if (size_t(end - at) < len || std::memcmp(at, p, len) != 0) {
      same = false;
      return;
    }
    at += len;
  }
  [[gnu::always_inline]] void str(const std::string& t) {
    if (!same) return;
    uint32_t len = uint32_t(t.size()), was;
    if (size_t(end - at) < sizeof was + t.size()) {
      same = false;
      return;
    }
    std::memcpy(&was, at, sizeof was);
    if (was != len || (len != 0 && std::memcmp(at + sizeof was, t.data(), len) != 0)) {
      same = false;
      return;
    }
    at += sizeof was + len;
  }
};

}  // namespace

void accessMemoFree::operator()(accessMemo* m) const { delete m; }

void accessGroup::commit(engine& rt, node* n, state* st, const Rect& box) {
  accessMemo& m = memoOf(st);
  const uint64_t e = epoch;
  accessInputs in = inputsOf(n, st);
  bool changed = !m.snapped;
  if (!changed) {
    matchBytes held{m.inputs(), m.inputs() + m.size};
    recordBytes(held, n, in);
    changed = !held.same || held.at != held.end;
  }
  if (changed) {
    std::string& b = scratch;
    b.clear();
    appendBytes out{b};
    recordBytes(out, n, in);
    m.snapped = true;
    m.size = uint32_t(b.size());
    if (b.size() <= sizeof m.held)
      std::memcpy(m.held, b.data(), b.size());
    else
      m.spilled = b;
  }
  if (changed || rebuiltAlways(rt, n)) {
    m.dirty = e;
    for (node* p = n->parent; p && p->st && p->st->memo && p->st->memo->below != e; p = p->parent)
      p->st->memo->below = e;
  }
  const platform::RectF bounds{double(box.X), double(box.Y), double(box.W), double(box.H)};
  if (std::memcmp(&bounds, &m.bounds, sizeof bounds) != 0) {
    m.bounds = bounds;
    m.moved = e;
    for (node* p = n->parent; p && p->st && p->st->memo && p->st->memo->movedBelow != e; p = p->parent)
      p->st->memo->movedBelow = e;
  }
  if (n->id == rt.focus.focused) markedFocus = n->id;
}

namespace {

// The element whose layer the walk begins at: the modal element's layer
// and the layers after it (content behind it is left out), else the root.
const node* modalLayer(const engine& e) {
  if (e.focus.modal && e.focus.modalLayer && e.c.overlay)
    for (const node* k = e.c.overlay->first; k; k = k->next)
      if (k->id == e.focus.modalLayer) return k;
  return nullptr;
}

// Builds the tree through b: the records, the selected word, the focus and
// the engine's announcements.
void buildTree(engine& e, treeBuilder& b, const node* layer) {
  platform::AccessTree& tree = b.tree;
  tree.Revision = tree.Base = 0;
  tree.Kept.clear();
  tree.Focus = 0;
  tree.Announcements.clear();
  tree.Alerts.clear();
  tree.Selected.clear();
  if (e.windowFocused && e.focus.focused) {
    b.focusID = e.focus.focused;
    state* f = e.states.find(e.focus.focused);
    b.activeID = f ? f->activeDescendant : 0;
  }
  // The top elements were walked by the last tree.
  treeBuilder::lastPlace top{0, b.epoch - 1};
  const treeBuilder::lastPlace* from = b.reusing ? &top : nullptr;
  if (layer) {
    for (const node* k = layer; k; k = k->next) b.walk(k, -1, false, false, 0, from);
  } else if (e.c.root) {
    b.walk(e.c.root, -1, false, false, 0, from);
  }
  if (b.keep) {
    b.settle();
    b.endRun();
    if (b.reusing && int64_t(b.used) != b.lastSize) b.samePlaces = false;
    b.keep->recs.resize(b.used);
    // Records moved aside and not taken back are dead, as is the one last
    // compared.
    for (platform::AccessNode* r : b.keep->aside)
      if (r) tree.Nodes.recycle(r);
    b.keep->aside.clear();
    if (b.prev) tree.Nodes.recycle(b.prev);
    b.prev = nullptr;
    b.keep->asideRecs.clear();
  }
  tree.Nodes.resize(b.used);
  if (b.selectedCells) tree.Selected = l10n::Catalog().Format(e.lang.empty() ? l10n::Catalog().Source() : e.lang, "selected");
  if (b.focusID) {
    auto has = [&](uint64_t id) {
      return id && std::any_of(tree.Nodes.begin(), tree.Nodes.end(), [&](const auto& r) { return r.ID == id; });
    };
    // Records taken from the last tree were not seen being added.
    if (b.tookAny) {
      b.focusFound = b.focusFound || has(b.focusID);
      b.activeFound = b.activeFound || has(b.activeID);
    }
    // The active descendant, else the focused list's current row, else the
    // focused element, when the tree holds it.
    uint64_t active = b.activeID;
    bool found = b.activeFound;
    if (!active) {
      active = b.focusedRow;
      found = has(active);
    }
    if (active && found)
      tree.Focus = active;
    else if (b.focusFound)
      tree.Focus = e.focus.focused;
  }
  tree.Announcements = e.announcements;
  e.access.nodes = tree.Nodes.size();
}

}  // namespace

platform::AccessTree engine::accessTree() {
  platform::AccessTree tree;
  tree.Nodes.reserve(access.nodes);
  accessTreeInto(tree);
  return tree;
}

void engine::accessTreeInto(platform::AccessTree& tree) {
  treeBuilder b{this, tree};
  buildTree(*this, b, modalLayer(*this));
}

void engine::updateAccessTree(bool announce) {
  accessGroup& a = access;
  platform::AccessTree& tree = a.tree;
  const node* layer = modalLayer(*this);
  uint64_t top = layer ? layer->id : c.root ? c.root->id : 0;
  treeBuilder b{this, tree};
  b.keep = &a;
  b.epoch = a.epoch;
  b.zoom = contentZoom;
  // The last tree is updated when it was built the same way from the same
  // top at the same zoom, the commits since marked what changed (they do
  // while assistive technology is attached), and the commit saw the element
  // now focused (the walk must reach it).
  b.reusing = a.on && a.cached && !a.noCache && a.cachedZoom == contentZoom && a.cachedTop == top &&
              a.recs.size() == tree.Nodes.size() && (!focus.focused || focus.focused == a.markedFocus);
  b.lastSize = int64_t(tree.Nodes.size());
  if (!b.reusing) a.recs.assign(tree.Nodes.size(), nullptr);
  a.taken.clear();
  uint64_t last = tree.Revision;
  buildTree(*this, b, layer);
  // Revisions are unique in the process, so a platform holding the tree of
  // Base holds this tree's last one.
  static std::atomic<uint64_t> revisions{0};
  tree.Revision = ++revisions;
  tree.Base = b.reusing ? last : 0;
  a.cached = true;
  a.cachedZoom = contentZoom;
  a.cachedTop = top;
  a.epoch++;
  // A tree whose records read alike where live regions look, beside an
  // evaluation of the last one, speaks nothing and leaves the same memory;
  // one updated from the last tree evaluated is read where it was made again.
  bool lastRead = b.reusing && a.liveSeen == a.liveRuns && a.liveWas.ids.size() == size_t(b.lastSize);
  if (!(lastRead && b.samePlaces)) {
    if (lastRead)
      liveRegionsUpdated(announce);
    else
      liveRegions(tree, announce);
    a.liveSeen = a.liveRuns;
  }
}

void engine::sendAccessTree(bool announce) {
  if (!c.root || !h) return;
  updateAccessTree(announce);
  h->updateAccessibility(access.tree);
}

void engine::accessibilityOn() {
  if (!access.on) {
    access.on = true;
    if (fullFrames == 0 || held) requestFrame();
  }
  if (fullFrames > 0 && !inFrame) sendAccessTree(false);
}

void accessGroup::endFrame(engine& rt) {
  if (on && !hold) rt.sendAccessTree(true);
}

// ---- accessibility actions ----

void engine::focusOn(state* st) {
  if (!st || st->ignoreInput || !(st->flags & (flagFocusable | flagTextInput))) return;
  if (focus.focused != st->id) {
    focus.focused = st->id;
    focus.blinkStart = now();
  }
  focus.focusVisible = true;
  reveal(st->id);
}

bool engine::accessAction(const platform::SurfaceEvent& e) {
  namespace P = platform;
  state* st = e.ID ? states.find(e.ID) : nullptr;
  if (!st || (st->flags & flagDisabled) || st->accessHidden) return false;
  if (st->accessDisabled && e.Action != P::AccessActionFocus && e.Action != P::AccessActionScrollIntoView &&
      e.Action != P::AccessActionSelectText)
    return false;
  editor* ed = (st->flags & flagTextInput) ? st->editor.get() : nullptr;
  auto click = [&](bool quiet) {
    if (st->releaseLater.due) {
      st->releaseLater.clicks++;
      st->releaseLater.clickMods = 0;
    } else {
      if (quiet) st->quietClicks++;
      st->clicks++;
      st->clickMods = 0;
    }
  };
  // Set value and insert text: through the editor's queue, else the
  // element's text-input client.
  auto write = [&](bool whole) {
    if (ed) {
      if (ed->readOnly) return false;
      focusOn(st);
      if (whole) ed->queue.push_back({.kind = editCommand, .text = "selectAll"});
      ed->queue.push_back({.kind = editInsert, .text = e.Text});
      return true;
    }
    if (!st->textClient) return false;
    focusOn(st);
    std::optional<P::TextRange> range;
    if (whole) range = st->textClient->TextForRange({0, INT32_MAX}).second;
    st->textClient->ReplaceText(range, e.Text);
    return true;
  };
  bool done = true;
  switch (e.Action) {
    case P::AccessActionPress:
      if (st->flags & flagMenuButton)
        openMenuButton(st, true);
      else if (!(st->flags & flagClicks))
        focusOn(st);
      else
        click(false);
      break;
    case P::AccessActionFocus:
      if (st->ignoreInput) return false;
      if (st->focusHighlights)
        st->focusAsked = true;
      else if (st->flags & flagListRow)
        click(true);
      else
        focusOn(st);
      break;
    case P::AccessActionIncrement:
    case P::AccessActionDecrement: {
      if (st->ignoreInput) return false;
      focusOn(st);
      bool up = e.Action == P::AccessActionIncrement;
      platform::Key k;
      if (st->role == RoleSpinButton || st->rtl)
        k = up ? P::keys::Up : P::keys::Down;
      else
        k = up ? P::keys::Right : P::keys::Left;
      input.keys.push_back({0, k, false});
      break;
    }
    case P::AccessActionSetValue:
      done = write(true);
      break;
    case P::AccessActionInsertText:
      done = write(false);
      break;
    case P::AccessActionScrollIntoView:
      reveal(st->id);
      break;
    case P::AccessActionExpand:
    case P::AccessActionCollapse:
      st->expandAsked = e.Action == P::AccessActionExpand ? 1 : -1;
      break;
    case P::AccessActionSelectText:
      if (ed) {
        int n = ed->length();
        ed->caret = int(std::clamp<int64_t>(e.To, 0, n));
        ed->anchor = int(std::clamp<int64_t>(e.From, 0, n));
        ed->visualSelection = false;
        ed->selected.clear();
        if (ed->area) ed->area->reveal = true;
      } else if (st->input) {
        InputEvent ev;
        ev.Kind = InputSelect;
        ev.Start = e.From;
        ev.End = e.To;
        ev.Time = now();
        deliver(st, ev);
      } else {
        done = false;
      }
      break;
    default:
      done = false;
      break;
  }
  if (done) requestFrame();
  return done;
}

}  // namespace ruvo::ui
