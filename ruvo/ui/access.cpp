// Accessibility, form relations and focus of the engine: the element
// setters and focus queries, the focus scopes and groups the commit records,
// and the accessibility tree handed to the host after each frame.
#include <algorithm>
#include <climits>
#include <unordered_set>

#include "ruvo/ui/misuse.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

void nodeAccess::clear() {
  roleDescription.clear();
  accValue.clear();
  keyShortcuts.clear();
  expanded = busy = hasRange = chooseMany = choosesItems = false;
  invalid = labelledBy = nameJoin = groupSelects = focusHighlights = false;
  current = 0;
  autoComplete = 0;
  sort = 0;
  focusGroup = 0;
  level = 0;
  accRange = {};
  accSet = {};
  accGrid = {};
  activeDescendant = nameFrom = nullptr;
  controls.clear();
  describedBy.clear();
  errorMessage.clear();
  accFill = nullptr;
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
  sideFor<nodeAccess>().expanded = on;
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
  orient = (o == 1 || o == 2) ? o : 0;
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

node* node::formControl() { return focusTo ? focusTo : this; }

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
  // Clicking the label focuses the control.
  label->flags |= flagClicks;
  engine* rt = liveEngine(label);
  if (!rt || label->st->clicks <= 0 || !t->st || disabled(t)) return this;
  if (node* f = t->focusIn()) {
    f->Focus({});
    rt->consumed = true;
  }
  return this;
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
  node* t = formControl();
  if (!t->description.empty()) t->description += '\n';
  t->description.append(text);
  return this;
}

node* node::Error(std::string_view text) {
  if (text.empty()) return this;
  node* t = formControl();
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
  node* n = self.resolve();
  if (!n) return {};
  node* o = internals::owner(other) == internals::owner(self) ? other.resolve() : nullptr;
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
  bool across = g.orient & Horizontal, down = g.orient & Vertical;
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
  if (a && a->focusGroup && !s.group) {
    s.group = n->id;
    groups[n->id] = {a->focusGroup, (n->ls.dir & 0x1) != 0, a->groupSelects, 0,
                     n->role == RoleRadioGroup || n->role == RoleTabList};
  }
  n->st->scope = s.modal;
  commitScope = s;
  scopePath.push_back({n, s});
}

void focusGroup::commit(engine& rt, node* n, state* st, bool dead) {
  if (!n->parent) {
    focusScopes.clear();
    modal = modalLayer = 0;
    commitScope = {};
    scopePath.clear();
    groups.clear();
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
                 (a && (a->busy || !a->accValue.empty() || a->current));
    return {0, group};
  }
  if (r == RoleNone) return {0, false};
  if (r <= RoleTreeGrid) return {platform::AccessRole(uint8_t(r) - 2), true};
  static constexpr platform::AccessRole later[] = {11, 27, 55, 56, 57, 58, 59, 60, 61};
  if (r <= RoleComplementary) return {later[uint8_t(r) - uint8_t(RoleListBox)], true};
  return {0, true};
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

bool gone(const node* n) {
  return n->hidden || (n->flags & flagInvisible) || (n->st && n->st->invisible);
}

void gather(const node* n, std::string& out) {
  for (const node* k = n->first; k; k = k->next) {
    if (gone(k) || k->accessHidden || (k->st && k->st->accessHidden)) continue;
    std::string_view t;
    if (!k->label.empty())
      t = k->label;
    else if (isText(k))
      t = k->ls.text;
    else {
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
  if (isText(n)) return n->ls.text;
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

// Actions a record offers.
inline constexpr platform::AccessActions actPress = 0x1, actFocus = 0x2, actIncrement = 0x4,
                                         actDecrement = 0x8, actShow = 0x20;

// The id of the record of an element's embedded web view.
inline constexpr uint64_t kWebViewRecord = 0x9e3779b97f4a7c15ULL;

struct treeBuilder {
  engine* rt;
  platform::AccessTree& tree;

  void details(const node* n, platform::AccessNode& r) {
    const state* st = n->st;
    const nodeAccess* a = n->sideOf<nodeAccess>();
    bool off = n->IsDisabled() || (st->flags & flagDisabled);
    if (off || st->accessDisabled) r.States |= platform::AccessDisabled;
    if (n->checked == 2) r.States |= platform::AccessChecked;
    if (n->checked == 3) r.States |= platform::AccessMixed;
    r.Description = n->description;
    r.HasPopup = platform::AccessPopup(n->hasPopup);
    r.Step = n->accStep;
    if (a) {
      if (!a->describedBy.empty()) {
        std::string t = joined(a->describedBy, r.DescribedBy);
        if (!t.empty()) r.Description = r.Description.empty() ? t : r.Description + "\n" + t;
      }
      if (a->invalid && !a->errorMessage.empty()) {
        std::string t = joined(a->errorMessage, r.ErrorMessage);
        if (!t.empty()) r.Description = r.Description.empty() ? t : t + "\n" + r.Description;
      }
      if (a->invalid) r.States |= platform::AccessInvalid;
      if (a->expanded) r.States |= platform::AccessExpanded;
      if (a->busy) r.States |= platform::AccessBusy;
      r.RoleDescription = a->roleDescription;
      for (const node* c : a->controls) r.Controls.push_back(c->id);
      r.Value = a->accValue;
      r.KeyShortcuts = a->keyShortcuts;
      r.Level = a->level;
      r.Current = platform::AccessCurrent(a->current);
      r.AutoComplete = platform::AccessAutoComplete(a->autoComplete);
      if (a->accSet[0] > 0) r.PosInSet = a->accSet[0];
      if (a->accSet[1] > 0) r.SetSize = a->accSet[1];
      r.RowCount = a->accGrid[0];
      r.ColCount = a->accGrid[1];
      r.RowIndex = a->accGrid[2];
      r.ColIndex = a->accGrid[3];
      if (a->hasRange) {
        r.Min = a->accRange[0];
        r.Max = a->accRange[1];
        r.Now = a->accRange[2];
      }
      if (const node* src = a->nameFrom) {
        std::string t = isText(src) && src->label.empty() ? src->ls.text : src->label;
        if (r.Label.empty() || (a->labelledBy && !t.empty()))
          r.Label = t;
        else if (a->nameJoin && !t.empty())
          r.Label = t + " " + r.Label;
      }
    }
    if (r.Label.empty()) {
      if (isText(n))
        r.Label = n->ls.text;
      else if (namedByChildren(r.Role))
        r.Label = innerText(n);
    }
    if (r.Role == 44 && r.Label.empty()) r.Role = 0;
    if (n->id == rt->focus.focused && rt->windowFocused) r.States |= platform::AccessFocused;
    // A disabled element is neither focusable nor has actions.
    if (off) {
      r.Actions = 0;
      return;
    }
    if (!st->ignoreInput && ((n->flags & (flagFocusable | flagTextInput)) || st->focusHighlights)) {
      r.States |= platform::AccessFocusable;
      r.Actions |= actFocus;
    }
    if (n->flags & flagClicks) r.Actions |= actPress;
    if ((r.Role == 7 || r.Role == 35) && !st->ignoreInput) r.Actions |= actIncrement | actDecrement;
    if ((n->flags & flagTextInput) && st->editor && st->editor->readOnly) {
      r.States |= platform::AccessReadOnly;
      r.Actions &= platform::AccessActions(~(actIncrement | actDecrement));
    }
    if (a && a->accFill) a->accFill(r);
    // Access-disabled keeps only the focus and show actions.
    if (st->accessDisabled) r.Actions &= actFocus | actShow;
  }

  // The committed box as its world transform draws it, unclipped: parts
  // scrolled or clipped away still have a place the reader can show.
  static platform::RectF accessBounds(const state* st) {
    Rect b = transformRect(st->world, {0, 0, st->w, st->h});
    return {double(b.X), double(b.Y), double(b.W), double(b.H)};
  }

  void walk(const node* n, int64_t parent, bool inScroller) {
    const state* st = n->st;
    if (!st || gone(n) || st->accessHidden) return;
    auto [role, exposed] = accessRole(n);
    int64_t at = parent;
    if (exposed) {
      platform::AccessNode r;
      r.ID = n->id;
      r.Parent = parent;
      r.Role = role;
      r.Label = n->label;
      r.Bounds = accessBounds(st);
      if (inScroller) r.Actions |= actShow;
      details(n, r);
      tree.Nodes.push_back(std::move(r));
      at = int64_t(tree.Nodes.size()) - 1;
      const nodeAccess* a = n->sideOf<nodeAccess>();
      if (isText(n) || !(container(role) || (role == 9 && a && a->accFill))) return;
    }
    if (n->webView) {
      platform::AccessNode r;
      r.ID = n->id ^ kWebViewRecord;
      r.Parent = at;
      r.WebView = n->webView;
      scene::Rect b = st->world.Bounds({st->cx, st->cy, st->cw, st->ch});
      r.Bounds = {b.X, b.Y, b.W, b.H};
      tree.Nodes.push_back(std::move(r));
    }
    bool scrolls = inScroller || (n->flags & (flagScrollX | flagScrollY));
    for (const node* k = n->first; k; k = k->next)
      if (!(k->flags & flagAbsolute)) walk(k, at, scrolls);
    for (const node* k = n->first; k; k = k->next)
      if (k->flags & flagAbsolute) walk(k, at, scrolls);
  }
};

}  // namespace

platform::AccessTree engine::accessTree() {
  platform::AccessTree tree;
  tree.Nodes.reserve(access.nodes);
  treeBuilder b{this, tree};
  const node* layer = nullptr;
  if (focus.modal && focus.modalLayer && c.overlay)
    for (const node* k = c.overlay->first; k && !layer; k = k->next)
      if (k->id == focus.modalLayer) layer = k;
  if (layer) {
    // Content behind the modal layer is left out.
    for (const node* k = layer; k; k = k->next) b.walk(k, -1, false);
  } else if (c.root) {
    b.walk(c.root, -1, false);
  }
  if (windowFocused && focus.focused) {
    auto has = [&](uint64_t id) {
      return id && std::any_of(tree.Nodes.begin(), tree.Nodes.end(), [&](const auto& r) { return r.ID == id; });
    };
    state* f = states.find(focus.focused);
    if (f && has(f->activeDescendant))
      tree.Focus = f->activeDescendant;
    else if (has(focus.focused))
      tree.Focus = focus.focused;
  }
  tree.Announcements = announcements;
  access.nodes = tree.Nodes.size();
  return tree;
}

void engine::sendAccessTree() {
  if (!c.root || !h) return;
  platform::AccessTree tree = accessTree();
  float z = contentZoom;
  if (z != 0 && z != 1)
    for (auto& r : tree.Nodes) r.Bounds = {r.Bounds.X * z, r.Bounds.Y * z, r.Bounds.W * z, r.Bounds.H * z};
  h->updateAccessibility(tree);
}

void engine::accessibilityOn() {
  if (!access.on) {
    access.on = true;
    if (fullFrames == 0 || held) requestFrame();
  }
  if (fullFrames > 0 && !inFrame) sendAccessTree();
}

void accessGroup::endFrame(engine& rt) {
  if (on) rt.sendAccessTree();
}

}  // namespace ruvo::ui
