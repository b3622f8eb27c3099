// Menus: the builder a menu callback fills, requests, native menus and
// their picks, and the standard edit menu of text elements.
#include <algorithm>
#include <mutex>
#include <utility>

#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/menu.h"
#include "ruvo/ui/menu_internal.h"
#include "ruvo/ui/misuse.h"
#include "ruvo/ui/selectable.h"

namespace ruvo::ui {

// Joins the modifiers in a fixed order, so Command and Shift with a key named K give
// "Super+Shift+K" whichever way the flags were combined. A key without a name gives an empty
// string, which means no shortcut. shortcutText splits this form again at the plus signs.
std::string accelerator(platform::Modifiers mods, platform::Key key) {
  std::string name = keyName(key);
  if (name.empty()) return "";
  std::string s;
  if (mods & platform::ModCommand) s += "Super+";
  if (mods & platform::ModControl) s += "Ctrl+";
  if (mods & platform::ModOption) s += "Alt+";
  if (mods & platform::ModShift) s += "Shift+";
  return s + name;
}

namespace {

// Registers an item with the run. When collecting, it creates the platform item and adds one entry
// to each of labels, keys, commands and items, so that seq - 1 indexes them all; separators take a
// slot too. In a choose run it only numbers the item and returns null, which is why the setters of
// MenuItem test p.
std::shared_ptr<platform::MenuItem> addItem(Menu& m, MenuItem& it, platform::MenuItemType type) {
  menuRun* r = m.run;
  it.run = r;
  // Counted before the collect test, so a callback that adds the same items gets the same numbers
  // in the collecting run and in the choose run. A pick is found again by that number.
  it.seq = ++r->seq;
  if (!r->collect) return nullptr;
  auto p = std::make_shared<platform::MenuItem>();
  p->ID = it.seq;
  p->Type = type;
  p->Label = it.label;
  if (m.menu) m.menu->Items.push_back(p);
  r->labels.push_back(it.label);
  r->keys.emplace_back();
  r->commands.emplace_back();
  r->items.push_back(p);
  it.p = p;
  return p;
}

// Whether an item (number, label, key) is the one named by (seq, label, key).
bool sameItem(int seq, const std::string& label, const std::string& key, const menuRef& r) {
  // A key on either side decides alone, so a keyed item is still found after its label or position
  // changed. Without keys both number and label must agree: a pick of item 3 "Copy" is not given
  // to an item 3 that now reads "Paste".
  if (!r.key.empty() || !key.empty()) return r.key == key;
  return r.seq == seq && r.label == label;
}

}  // namespace

MenuItem& Menu::Item(std::string_view label) {
  MenuItem& it = run->made.emplace_back();
  // The label has to be in place before addItem, which copies it into the platform item and the
  // run.
  it.label.assign(label);
  addItem(*this, it, platform::MenuItemType::Normal);
  return it;
}

void Menu::Separator() {
  MenuItem& it = run->made.emplace_back();
  addItem(*this, it, platform::MenuItemType::Separator);
}

MenuItem& Menu::Submenu(std::string_view label, const std::function<void(Menu&)>& f) {
  MenuItem& it = run->made.emplace_back();
  it.label.assign(label);
  it.sub = true;
  auto p = addItem(*this, it, platform::MenuItemType::Submenu);
  // The copy shares the run, so numbering goes on through the submenu: a submenu numbered 1 with
  // two items holds 2 and 3, and the next item of the parent is 4.
  ui::Menu sub = *this;
  sub.menu = nullptr;
  if (p) sub.menu = p->Submenu = std::make_shared<platform::Menu>();
  // Runs in a choose run as well, otherwise nested items could not be chosen and the items after
  // them would get other numbers.
  if (f) f(sub);
  return it;
}

Menu& Menu::MaxWidth(float w) {
  // A negative width becomes 0, which sets no limit of its own; a submenu then takes over the
  // width of its parent level.
  if (run->collect && menu) run->widths.emplace_back(menu.get(), std::max(w, 0.0f));
  return *this;
}

MenuItem& MenuItem::Disabled(bool v) {
  // Kept on the item as well as on the platform item, because Chosen needs it in a choose run,
  // where p is null.
  disabled = v;
  if (p) p->Enabled = !v;
  return *this;
}
MenuItem& MenuItem::Checked(bool v) {
  // A submenu keeps its type, as the drawn panels find submenus by it. Checked(false) still turns
  // a plain item into a checkbox.
  if (p && !sub) {
    p->Type = platform::MenuItemType::Checkbox;
    p->Checked = v;
  }
  return *this;
}
MenuItem& MenuItem::Radio(bool v) {
  // Shares the type and the checked state with Checked, so the later of the two calls wins.
  if (p && !sub) {
    p->Type = platform::MenuItemType::Radio;
    p->Checked = v;
  }
  return *this;
}
MenuItem& MenuItem::Icon(const std::shared_ptr<ruvo::MenuIcon>& icon) {
  if (p && icon) p->Icon = PlatformMenuIcon(icon);
  return *this;
}
MenuItem& MenuItem::IconColor(Color c) {
  if (p) p->IconColor = platform::Color{c.R, c.G, c.B, c.A};
  return *this;
}
MenuItem& MenuItem::Tooltip(std::string_view text) {
  if (p) p->ToolTip.assign(text);
  return *this;
}
MenuItem& MenuItem::Shortcut(platform::Modifiers mods, platform::Key k) {
  if (p) p->Accelerator = accelerator(mods, k);
  return *this;
}
MenuItem& MenuItem::Subtitle(std::string_view text) {
  if (p) p->Subtitle.assign(text);
  return *this;
}
MenuItem& MenuItem::ID(std::string_view k) {
  key.assign(k);
  // addItem left an empty key in this slot, because the key was not known yet; the pick is later
  // read from here.
  if (run && run->collect && seq >= 1 && size_t(seq) <= run->keys.size()) run->keys[size_t(seq - 1)] = key;
  return *this;
}
MenuItem& MenuItem::Danger() {
  // Danger, Trailing, KeepOpen and Content stay on the MenuItem and do not reach the platform
  // item, so a native menu shows nothing of them.
  danger = true;
  return *this;
}
MenuItem& MenuItem::Trailing(std::string_view text) {
  trailing.assign(text);
  return *this;
}
MenuItem& MenuItem::KeepOpen() {
  keepOpen = true;
  return *this;
}
MenuItem& MenuItem::Content(std::function<void(const MenuItemContent&)> f) {
  content = std::move(f);
  return *this;
}

// True in a choose run for the item that matches the pick, and false while collecting. It compares
// at once, so ID and Disabled must be called before it in the chain. A match sets run->chosen,
// from which chooseRun marks the pass as consumed.
bool MenuItem::Chosen() {
  if (!run || run->collect || disabled || sub) return false;
  if (!sameItem(seq, label, key, {run->choice, run->label, run->key})) return false;
  run->chosen = true;
  return true;
}

bool MenuItem::Highlighted() const {
  // Set while the item's content callback runs, when the state of the row being drawn is known.
  // Otherwise the answer comes from the highlight path saved by the previous build of the menu.
  if (drawn) return hi;
  if (!run) return false;
  for (const menuRef& r : run->highlighted)
    if (sameItem(seq, label, key, r)) return true;
  return false;
}

ui::MenuPresentation Context::MenuPresentation() const { return usable() ? rt->overlay.menuPresentation : MenuNative; }


// Adds the standard edit commands for the run's text element, or nothing when there is no such
// element. The command name goes into the run's slot for the item, so a pick runs the command on
// the text instead of reaching the callback.
void Menu::EditItems() {
  state* t = text;
  if (!t || !rt || (!t->editor && !t->textClient)) return;
  for (const editItem& e : editCommands(rt, t)) {
    // An entry without a name stands for a separator.
    if (e.name.empty()) {
      Separator();
      continue;
    }
    MenuItem& it = Item(e.label).Disabled(!e.on);
    if (run->collect && it.seq >= 1 && size_t(it.seq) <= run->commands.size()) run->commands[size_t(it.seq - 1)] = e.name;
  }
}

// Filled by installDrawnMenus, which therefore has to run before a drawn menu is opened;
// drawMenuWith does nothing while begin is unset.
drawnMenuHooks drawnHooks;

// An id of 0 means no element.
state* stateOf(engine* e, uint64_t id) { return id ? e->states.find(id) : nullptr; }

// Calls the menu callback a second time with collect off. Nothing is gathered; the items only
// compare themselves with the pick, so the callback's own "if Chosen" branch runs here.
void chooseRun(engine* e, const MenuFunc& f, int choice, const std::string& label, const std::string& key,
               uint64_t text) {
  menuRun run;
  run.choice = choice;
  run.label = label;
  run.key = key;
  ui::Menu b;
  b.run = &run;
  b.rt = e;
  b.text = stateOf(e, text);
  f(b);
  if (run.chosen) e->consumed = true;
}

namespace {

// The run's commands, or none when no item carries one.
std::vector<std::string> commandsOf(menuRun& run) {
  // One command is enough to keep the whole list, so its indices still line up with the labels.
  if (std::all_of(run.commands.begin(), run.commands.end(), [](const std::string& c) { return c.empty(); })) return {};
  return std::move(run.commands);
}

// Handles this pass's request for n's menu and builds it: a native menu waits
// for the end of the frame; a drawn one is built in the overlay every pass
// while it is open.
void buildMenu(node* n, bool button, bool drawn, const MenuFunc& f, uint8_t attach = 0,
               std::function<void(node*)> panel = nullptr) {
  if (!f || !n->c) return;
  engine* e = n->c->rt;
  menuState& m = e->overlay.menu;
  // No request for this menu, so a pick may be waiting instead. The button flag tells the two
  // menus of one element apart, since it can have a button menu and a context menu at once.
  if (m.asked != n->id || m.button != button) {
    if (m.chosen == n->id && m.chosenButton == button) chooseRun(e, f, m.choice, m.label, m.chosenKey, m.chosenText);
  } else {
    // Taken before the checks below, so a disabled element drops the request and resolveMenu does
    // not turn it into an edit menu.
    m.asked = 0;
    if (!n->st || e->closing || disabled(n)) return;
    if (!drawn) {
      menuRun run;
      run.collect = true;
      ui::Menu b;
      b.run = &run;
      b.menu = std::make_shared<platform::Menu>();
      b.rt = e;
      b.text = stateOf(e, m.text);
      f(b);
      // A callback that adds nothing opens no menu.
      if (b.menu->Items.empty()) return;
      b.menu->RightToLeft = n->ls.dir & 0x1;
      m.pending = shownMenu{n->id,       button, b.menu, std::move(run.labels), std::move(run.keys),
                            commandsOf(run), m.x,  m.y,    m.text};
      return;
    }
    installDrawnMenus();
    // Asking again for a button menu that is already open closes it, which makes the button a
    // toggle.
    if (button && m.drawn && m.drawn->id == n->id && m.drawn->below)
      m.drawn.reset();
    else
      openDrawnMenu(e, n);
  }
  // Also reached in the pass that opened the menu, so its panels appear at once. An edit menu on
  // the same element is left to drawEditMenu.
  if (drawn && m.drawn && m.drawn->id == n->id && !m.drawn->edit) {
    m.drawn->attach = attach;
    m.drawn->panel = std::move(panel);
    drawMenuWith(n, f);
  }
}

// Makes n a menu button.
void menuButton(node* n) {
  n->flags |= flagClicks | flagFocusable | flagMenuButton;
  // A role chosen by the caller is kept, and so is a popup kind that was set explicitly.
  if (n->role == RoleAuto || n->role == RoleButton) n->role = RoleMenuButton;
  if (!n->popupSet) n->hasPopup = PopupMenu;
}

// A key type whose values are all equal, so one static key serves the remembered open state; the
// state itself is held per element.
struct menuOpenKeyType {
  bool operator==(const menuOpenKeyType&) const { return true; }
};

}  // namespace

void Context::SetMenuPresentation(ui::MenuPresentation p) const {
  if (!usable()) return;
  if (p == MenuDrawn) installDrawnMenus();
  rt->overlay.menuPresentation = p;
}

node* node::Menu(const MenuFunc& f) {
  menuButton(this);
  if (c) buildMenu(this, true, c->rt->overlay.menuPresentation == MenuDrawn, f);
  return this;
}

node* node::ContextMenu(const MenuFunc& f) {
  flags |= flagContextMenu;
  if (c) buildMenu(this, false, c->rt->overlay.menuPresentation == MenuDrawn, f);
  return this;
}

node* node::PopoverMenu(const MenuFunc& f) {
  // Drawn whatever the context's presentation says, unlike ContextMenu.
  flags |= flagContextMenu;
  installDrawnMenus();
  buildMenu(this, false, true, f);
  return this;
}

node* node::PopoverMenuButton(const MenuFunc& f, std::initializer_list<PopoverMenuButtonOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: PopoverMenuButton takes at most one PopoverMenuButtonOptions");
  PopoverMenuButtonOptions o = opts.size() ? *opts.begin() : PopoverMenuButtonOptions{};
  menuButton(this);
  if (!c) return this;
  installDrawnMenus();
  engine* e = c->rt;
  menuState& m = e->overlay.menu;
  auto isOpen = [&] { return m.drawn && m.drawn->id == id && !m.drawn->edit; };
  static const ui::Key openKey = ui::Key::Of(menuOpenKeyType{});
  // The value last written to *Open. A difference from it means the caller changed the flag; a
  // menu that closed by itself leaves the two equal, so it is not opened again.
  bool* remembered = st && o.Open ? coreLocal<bool>(this, openKey, [] { return false; }) : nullptr;
  if (remembered && !e->closing && *o.Open != *remembered && *o.Open != isOpen()) {
    if (isOpen()) {
      m.drawn.reset();
    } else if (!disabled(this)) {
      // Opened by the caller, not by a request, so the fields askMenu would have reset are set
      // here.
      m.key = m.last = false;
      m.below = true;
      m.text = 0;
      openDrawnMenu(e, this);
    }
    e->consumed = true;
  }
  // Packs both anchors into one byte, with 0 for the default placement. At 7 and Self 1 give 1 + 7
  // × 15 + 1 = 107, which Popup unpacks as 106 / 15 = 7 and 106 % 15 = 1. The largest value is
  // 225, so it fits.
  uint8_t attach = o.At == 0 && o.Self == 0 ? 0 : uint8_t(1 + std::min<uint8_t>(o.At, 14) * 15 + std::min<uint8_t>(o.Self, 14));
  std::function<void(node*)> panel;
  if (o.Panel) panel = [p = o.Panel](node* x) { p(x->handle()); };
  buildMenu(this, true, true, f, attach, std::move(panel));
  // Written back after buildMenu, which may have opened or closed the menu in this pass.
  if (o.Open) {
    *o.Open = isOpen();
    if (remembered) *remembered = *o.Open;
  }
  return this;
}

Element Element::PopoverMenuButton(const MenuFunc& f) const { return PopoverMenuButton(f, {}); }

Element Element::PopoverMenuButton(const MenuFunc& f, std::initializer_list<PopoverMenuButtonOptions> opts) const {
  node* n = nodeOf(*this);
  if (!n) return {};
  return n->PopoverMenuButton(f, opts)->handle();
}

node* node::KeepOpen() {
  sideFor<nodeOverlay>().keepOpen = true;
  return this;
}

// Stores a request for the element's next build to answer. There is one slot, so a later request
// replaces an earlier one. The flags are cleared here, so a caller such as openMenuButton sets its
// own after this call.
void engine::askMenu(state* st, bool button, float x, float y) {
  overlay.menu.asked = st->id;
  overlay.menu.x = x;
  overlay.menu.y = y;
  overlay.menu.button = button;
  overlay.menu.text = 0;
  overlay.menu.key = overlay.menu.last = overlay.menu.below = false;
  if (overlay.tips.shown == st->id) overlay.tips.dismissed = st->id;
  // A held press ends here, so no click follows the menu.
  if (state* p = input.pressed) {
    p->pressed = false;
    if (editor* ed = p->editor.get()) ed->dragging = false;
    input.pressed = nullptr;
  }
  requestFrame();
}

void engine::openMenuButton(state* st, bool byKey) {
  if (!st || (st->flags & flagDisabled)) return;
  // The menu hangs from the bottom corner on the reading side: for a button at (100, 40) of 80 ×
  // 24 that is (100, 64), or (180, 64) right to left.
  float x = st->world.X + (st->rtl ? st->w : 0), y = st->world.Y + st->h;
  askMenu(st, true, x, y);
  overlay.menu.key = byKey;
  overlay.menu.below = true;
}

// End of a build pass: a drawn menu whose trigger was not built closes; a
// request no element took becomes the standard edit menu of a text element
// built in this frame (never of a menu button), else it is dropped; a pick
// reaches one pass only.
void engine::resolveMenu() {
  menuState& m = overlay.menu;
  // drawMenuWith stamps the menu with frame and pass, so an old stamp shows that its trigger was
  // not built this time.
  if (m.drawn && (m.drawn->built != frame || m.drawn->pass != pass)) m.drawn.reset();
  if (uint64_t asked = std::exchange(m.asked, 0)) {
    state* st = states.find(asked);
    if (st && st->seen == frame && st->editor && !m.button && !closing) {
      if (overlay.menuPresentation == MenuDrawn) {
        installDrawnMenus();
        drawnHooks.openEdit(this, st);
      } else {
        editMenu(st);
      }
    }
  }
  m.chosen = 0;
}

void engine::showMenu() {
  if (!overlay.menu.pending) return;
  shownMenu s = std::move(*overlay.menu.pending);
  overlay.menu.pending.reset();
  float zoom = contentZoom == 0 ? 1 : contentZoom;
  // The pick can arrive after the engine is gone or closed, so the callback holds a weak pointer
  // and checks both.
  std::weak_ptr<engine> self = weak_from_this();
  // The menu and the point are read out first, because s is moved into the callback in the same
  // call that uses them.
  auto menuOf = s.menu;
  float x = s.x * zoom, y = s.y * zoom;
  h->popupMenu(*menuOf, x, y, [self, s = std::move(s)](int id) {
    if (auto e = self.lock(); e && !e->closed) e->menuChosen(s, id);
  });
}

void engine::menuChosen(const shownMenu& s, int id) {
  // Ids run from 1 to the number of labels; anything else counts as no pick.
  if (id <= 0 || size_t(id) > s.labels.size()) return;
  size_t i = size_t(id - 1);
  // Edit commands run right away. Other picks are stored, and buildMenu hands them to the callback
  // in the next pass.
  if (i < s.commands.size() && !s.commands[i].empty()) {
    menuCommand(s.text ? s.text : s.id, s.commands[i]);
    requestFrame();
    return;
  }
  overlay.menu.chosen = s.id;
  overlay.menu.choice = id;
  overlay.menu.chosenButton = s.button;
  overlay.menu.label = s.labels[i];
  overlay.menu.chosenKey = s.keys.empty() ? std::string() : s.keys[i];
  overlay.menu.chosenText = s.text;
  requestFrame();
}

// ---- edit menus ----

std::vector<editItem> editCommands(engine* e, state* target) {
  const std::string& lang = e->lang;
  auto& cat = l10n::Catalog();
  // Without a language set, labels come in the catalogue's source language.
  const std::string& loc = lang.empty() ? cat.Source() : lang;
  auto item = [&](const char* name) { return editItem{cat.Format(loc, name), name, e->editCommandOn(target, name)}; };
  std::vector<editItem> out;
  // Read-only text offers no cut or paste; the empty entry is the separator.
  if (target->editor && target->editor->readOnly) {
    out = {item("copy"), editItem{}, item("selectAll")};
  } else {
    out = {item("cut"), item("copy"), item("paste"), editItem{}, item("selectAll")};
  }
  return out;
}

void editItems(Menu& m) { m.EditItems(); }

void engine::menuCommand(uint64_t target, const std::string& name) {
  state* st = states.find(target);
  if (!st) return;
  if (st->editor) {
    // The text selection is asked first, and the editor gets the command queued only when that
    // call returns false.
    if (!(windowFocused && st->textScope && textSelectionCommand(*this, st, name)))
      st->editor->queue.push_back({editCommand, 0, 0, name, 0, false, false, 0, 0});
  } else if (st->textClient) {
    InputEvent ev;
    ev.Kind = InputCommand;
    ev.Text = name;
    deliver(st, ev);
  } else {
    return;
  }
  focus.blinkStart = now();
  requestFrame();
}

void engine::editMenu(state* target) {
  auto pm = std::make_shared<platform::Menu>();
  shownMenu s{target->id, false, pm, {}, {}, {}, overlay.menu.x, overlay.menu.y, overlay.menu.text};
  int seq = 0;
  for (const editItem& e : editCommands(this, target)) {
    auto p = std::make_shared<platform::MenuItem>();
    // Separators are numbered too, so id - 1 finds the command: cut 1, copy 2, paste 3, separator
    // 4, selectAll 5.
    p->ID = ++seq;
    p->Label = e.label;
    p->Enabled = e.on;
    p->Visible = true;
    if (e.name.empty()) p->Type = platform::MenuItemType::Separator;
    pm->Items.push_back(p);
    s.labels.push_back(e.label);
    s.commands.push_back(e.name);
  }
  pm->RightToLeft = target->rtl;
  // Waits like a callback's menu until showMenu takes it.
  overlay.menu.pending = std::move(s);
}

}  // namespace ruvo::ui
