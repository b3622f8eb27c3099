/*
 * Keeps menus as trees of shared items and mirrors them to the platform as copies. Changes are
 * made under one mutex, and the affected items are copied into plain platform structures before
 * the back end is called without the lock. A changed field sends just the items concerned, while a
 * changed list makes refreshMenus resend whole menus. Clicks come back as a uid, which the
 * registry turns into an item again. Text defaults come from the item's role and can be renewed
 * when the shown language changes.
 */
#include "ruvo/menu.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "ruvo/application.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/internal/platform/window.h"

namespace ruvo {

namespace {

// Guards every live menu's item list, placed items' fields, the uid counter
// and the registry. Never held while the back end or a callback runs.
std::mutex menuMu;
// Incremented before use, so real uids start at 1 and 0 marks an item that was not placed in a
// menu yet.
int64_t lastUID = 0;
// Weak pointers, so being registered does not keep an item alive; a click on an item that is gone
// simply finds nothing.
std::map<int64_t, std::weak_ptr<MenuItem>> registry;

std::mutex localeFnMu;
std::function<std::string()> localeFn;

}  // namespace

// Gives the free functions here access to the internals of Menu and MenuItem. Apart from update,
// which takes menuMu itself, these functions expect the caller to hold it. The mutex is not
// recursive, so update and public getters such as IsChecked must not be called while it is held.
struct MenuAccess {
  static void prepare(const MenuItemPtr& item, const MenuPtr& menu);
  static std::shared_ptr<platform::Menu> snapshotLocked(const Menu& m);
  static std::shared_ptr<platform::MenuItem> snapshotItemLocked(const MenuItem& it);
  static std::vector<MenuItemPtr> radioGroup(const MenuItemPtr& item);
  static void update(MenuItem& item, const std::function<void(MenuItem&)>& change, bool checkRadio);
  static void removeLocked(Menu& m, const std::vector<std::string>& ids);
  static MenuItemPtr findLocked(const Menu& m, const std::string& id);
  static MenuItemPtr self(MenuItem& item);
  static std::vector<MenuItemPtr>& items(Menu& m) { return m.items_; }
  static std::shared_ptr<Menu>& sub(MenuItem& it) { return it.sub_; }
  static std::string& roleLabel(MenuItem& it) { return it.roleLabel_; }
};

std::shared_ptr<platform::MenuIcon> PlatformMenuIcon(const std::shared_ptr<MenuIcon>& icon) {
  return icon ? icon->platformIcon() : nullptr;
}

void setShownLocaleFunc(std::function<std::string()> f) {
  std::lock_guard lock(localeFnMu);
  localeFn = std::move(f);
}

std::string shownLocaleTag() {
  std::function<std::string()> f;
  {
    std::lock_guard lock(localeFnMu);
    // The function is copied so that it runs without the lock and may itself install another one.
    f = localeFn;
  }
  if (f) return f();
  return l10n::Catalog().Source();
}

// Readies an item for a menu; the caller still has to add it to the list. Role defaults fill only
// blank fields, so values set by the application win. An item placed again keeps its uid, but its
// parent becomes the new menu.
void MenuAccess::prepare(const MenuItemPtr& item, const MenuPtr& menu) {
  item->parent_ = menu;
  if (item->uid_ == 0) {
    item->uid_ = ++lastUID;
    registry[item->uid_] = item;
    // Dead entries are swept only when the size reaches a multiple of 256 above 256: nothing
    // happens at 256 entries, and the first sweep comes at 512. This keeps the cost of placing an
    // item low.
    if (registry.size() > 256 && registry.size() % 256 == 0)
      std::erase_if(registry, [](const auto& e) { return e.second.expired(); });
  }
  if (!item->Role.empty()) {
    auto [label, accel] = roleDefaults(item->Role);
    if (item->Label.empty()) {
      item->Label = label;
      // Remembers that the label came from the role, which lets relabelMenus translate it later.
      // It stays empty for an item that brought its own label.
      item->roleLabel_ = label;
    }
    if (item->Accelerator.empty()) item->Accelerator = accel;
    if (!item->Submenu) item->Submenu = roleSubmenu(item->Role);
  }
  // Has to follow the role defaults, since a role may have just supplied the submenu that decides
  // the type.
  if (item->Type.empty()) item->Type = item->Submenu ? "submenu" : "normal";
  if (item->Submenu) {
    // Children need a real Menu as parent, so one is built even for an empty Submenu list. Null
    // children are skipped.
    auto sub = std::make_shared<Menu>();
    for (const auto& child : *item->Submenu) {
      if (!child) continue;
      prepare(child, sub);
      sub->items_.push_back(child);
    }
    item->sub_ = sub;
  }
}

// Copies one item and, through snapshotLocked, its whole built submenu, so the result shares no
// later changes with the live tree.
std::shared_ptr<platform::MenuItem> MenuAccess::snapshotItemLocked(const MenuItem& it) {
  auto s = std::make_shared<platform::MenuItem>();
  s->ID = it.uid_;
  s->Label = it.Label;
  s->Subtitle = it.Subtitle;
  s->Role = it.Role;
  s->Accelerator = it.Accelerator;
  s->ToolTip = it.ToolTip;
  s->Checked = it.Checked;
  s->Enabled = !it.Disabled;
  s->Visible = !it.Hidden;
  s->Icon = PlatformMenuIcon(it.Icon);
  // A Click function takes precedence: native is passed on only when the item has none.
  if (it.native != 0 && !it.Click) {
    s->Native = it.native;
    s->Name = it.ID;
  }
  // An unknown type string ends up as a normal item.
  if (it.Type == "radio")
    s->Type = platform::MenuItemType::Radio;
  else if (it.Type == "submenu")
    s->Type = platform::MenuItemType::Submenu;
  else if (it.Type == "checkbox")
    s->Type = platform::MenuItemType::Checkbox;
  else if (it.Type == "separator")
    s->Type = platform::MenuItemType::Separator;
  else
    s->Type = platform::MenuItemType::Normal;
  if (it.sub_) s->Submenu = snapshotLocked(*it.sub_);
  return s;
}

std::shared_ptr<platform::Menu> MenuAccess::snapshotLocked(const Menu& m) {
  auto out = std::make_shared<platform::Menu>();
  out->Items.reserve(m.items_.size());
  for (const auto& it : m.items_) out->Items.push_back(snapshotItemLocked(*it));
  return out;
}

// Returns the unbroken run of radio items around the given one. For radio A, radio B, separator,
// radio C, asking for B gives A and B, and asking for C gives C alone. An item whose parent is
// gone, or that was removed from its list, forms a group by itself.
std::vector<MenuItemPtr> MenuAccess::radioGroup(const MenuItemPtr& item) {
  MenuPtr parent = item->parent_.lock();
  if (!parent) return {item};
  const auto& list = parent->items_;
  auto pos = std::find(list.begin(), list.end(), item);
  if (pos == list.end()) return {item};
  auto first = pos, last = pos;
  while (first != list.begin() && (*(first - 1))->Type == "radio") --first;
  while (last + 1 != list.end() && (*(last + 1))->Type == "radio") ++last;
  return std::vector<MenuItemPtr>(first, last + 1);
}

// Finds the owning pointer for a plain reference by way of the registry, and gives null for an
// item that was not placed.
MenuItemPtr MenuAccess::self(MenuItem& item) {
  if (item.uid_ == 0) return nullptr;
  auto it = registry.find(item.uid_);
  return it == registry.end() ? nullptr : it->second.lock();
}

// Common path of the setters: applies the change under the lock, copies the item and posts the
// copies to the main thread. For a radio item the whole group is copied, so the platform also
// learns which sibling lost its mark. An item not yet placed just has its fields changed.
void MenuAccess::update(MenuItem& item, const std::function<void(MenuItem&)>& change,
                        bool checkRadio) {
  std::vector<std::shared_ptr<platform::MenuItem>> snaps;
  {
    std::lock_guard lock(menuMu);
    MenuItemPtr me = self(item);
    bool radio = item.Type == "radio" && me && !item.parent_.expired();
    std::vector<MenuItemPtr> group;
    if (radio) group = radioGroup(me);
    // The group includes the item itself, so clearing has to come before the change, or the new
    // mark would be wiped out.
    if (checkRadio && radio)
      for (auto& g : group) g->Checked = false;
    change(item);
    if (item.uid_ != 0) {
      snaps.push_back(snapshotItemLocked(item));
      if (radio)
        for (auto& g : group)
          if (g.get() != &item) snaps.push_back(snapshotItemLocked(*g));
    }
  }
  if (snaps.empty()) return;
  MainLoop& loop = currentApp().loop();
  // The copies travel with the function, so the items may change or disappear before it runs. Once
  // the queue is shut down, the post is refused and the update is dropped.
  loop.post([&loop, snaps = std::move(snaps)] {
    for (const auto& s : snaps) loop.backend().UpdateMenuItem(*s);
  });
}

void MenuItem::SetEnabled(bool on) {
  MenuAccess::update(*this, [on](MenuItem& m) { m.Disabled = !on; }, false);
}
void MenuItem::SetVisible(bool on) {
  MenuAccess::update(*this, [on](MenuItem& m) { m.Hidden = !on; }, false);
}
void MenuItem::SetChecked(bool on) {
  // Only checking clears the radio group; unchecking an item leaves its siblings as they are.
  MenuAccess::update(*this, [on](MenuItem& m) { m.Checked = on; }, on);
}
void MenuItem::SetLabel(std::string label) {
  MenuAccess::update(*this, [&](MenuItem& m) { m.Label = label; }, false);
}
void MenuItem::SetAccelerator(std::string accel) {
  MenuAccess::update(*this, [&](MenuItem& m) { m.Accelerator = accel; }, false);
}
void MenuItem::SetSubtitle(std::string subtitle) {
  MenuAccess::update(*this, [&](MenuItem& m) { m.Subtitle = subtitle; }, false);
}
void MenuItem::SetIcon(std::shared_ptr<MenuIcon> icon) {
  MenuAccess::update(*this, [&](MenuItem& m) { m.Icon = icon; }, false);
}
bool MenuItem::IsEnabled() const {
  std::lock_guard lock(menuMu);
  return !Disabled;
}
bool MenuItem::IsVisible() const {
  std::lock_guard lock(menuMu);
  return !Hidden;
}
bool MenuItem::IsChecked() const {
  std::lock_guard lock(menuMu);
  return Checked;
}
int64_t MenuItem::uid() const {
  std::lock_guard lock(menuMu);
  return uid_;
}
std::string MenuItem::roleLabel() const {
  std::lock_guard lock(menuMu);
  return roleLabel_;
}

MenuPtr NewMenu(std::vector<MenuItemPtr> items) {
  auto m = std::make_shared<Menu>();
  std::lock_guard lock(menuMu);
  for (auto& it : items) {
    if (!it) continue;
    MenuAccess::prepare(it, m);
    MenuAccess::items(*m).push_back(it);
  }
  return m;
}

std::vector<MenuItemPtr> Menu::Items() const {
  std::lock_guard lock(menuMu);
  return items_;
}

void Menu::Append(std::vector<MenuItemPtr> items) {
  {
    std::lock_guard lock(menuMu);
    for (auto& it : items) {
      if (!it) continue;
      // Requires the menu to be owned by a shared_ptr, as those from NewMenu are; otherwise
      // shared_from_this throws.
      MenuAccess::prepare(it, shared_from_this());
      items_.push_back(it);
    }
  }
  refresh();
}

void Menu::Insert(int64_t index, MenuItemPtr item) {
  if (!item) return;
  {
    std::lock_guard lock(menuMu);
    MenuAccess::prepare(item, shared_from_this());
    int64_t n = static_cast<int64_t>(items_.size());
    // Out-of-range positions are pulled to the ends: in a menu of three items, -1 inserts at the
    // front and 10 appends.
    index = std::clamp<int64_t>(index, 0, n);
    items_.insert(items_.begin() + index, item);
  }
  refresh();
}

void MenuAccess::removeLocked(Menu& m, const std::vector<std::string>& ids) {
  // Items without an ID are kept even if ids holds an empty string. A removed item takes its
  // submenu with it, so only the remaining items are searched further down.
  std::erase_if(m.items_, [&](const MenuItemPtr& it) {
    return !it->ID.empty() && std::find(ids.begin(), ids.end(), it->ID) != ids.end();
  });
  for (auto& it : m.items_)
    if (it->sub_) removeLocked(*it->sub_, ids);
}

void Menu::Remove(const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(menuMu);
    MenuAccess::removeLocked(*this, ids);
  }
  refresh();
}

// Searches depth first in menu order, so with duplicate IDs the first one met wins, and an item
// comes before those in its own submenu.
MenuItemPtr MenuAccess::findLocked(const Menu& m, const std::string& id) {
  for (const auto& it : m.items_) {
    if (it->ID == id) return it;
    if (it->sub_)
      if (auto f = findLocked(*it->sub_, id)) return f;
  }
  return nullptr;
}

MenuItemPtr Menu::ItemByID(const std::string& id) const {
  std::lock_guard lock(menuMu);
  return MenuAccess::findLocked(*this, id);
}

void Menu::refresh() {
  if (!transient) refreshMenus();
}

// Throws only on the main thread. Other threads pass, because their work is queued and waits for
// the main thread.
void needsApp(const std::string& name) {
  Application& app = currentApp();
  if (app.loop().isMainThread() && !app.initialized())
    throw std::logic_error("ruvo: " + name +
                           " called before App.Run; call it once the application is ready "
                           "(App.WhenReady)");
}

// Copies the menu on the calling thread and then waits for the main thread to show it, so changes
// made in between do not appear in the popup.
void Menu::popup(ruvo::Window* w, std::optional<platform::Point> at, const char* name) {
  needsApp(name);
  std::shared_ptr<platform::Menu> snap;
  {
    std::lock_guard lock(menuMu);
    snap = MenuAccess::snapshotLocked(*this);
  }
  snap->RightToLeft = false;
  Application& app = currentApp();
  app.loop().onMain([&app, snap, w, at] {
    platform::Window* native = nullptr;
    if (w && app.services().nativeWindow) native = app.services().nativeWindow(w);
    app.loop().backend().PopupMenu(snap, native, at);
  });
}

void Menu::Popup(ruvo::Window* w) { popup(w, std::nullopt, "Menu.Popup"); }
void Menu::PopupAt(ruvo::Window* w, int64_t x, int64_t y) {
  popup(w, platform::Point{x, y}, "Menu.PopupAt");
}

MenuPtr builtSubmenu(const MenuItemPtr& item) {
  std::lock_guard lock(menuMu);
  return MenuAccess::sub(*item);
}

void installSubmenu(const MenuItemPtr& item, std::vector<MenuItemPtr> items) {
  std::lock_guard lock(menuMu);
  auto sub = std::make_shared<Menu>();
  for (auto& child : items) {
    if (!child) continue;
    MenuAccess::prepare(child, sub);
    MenuAccess::items(*sub).push_back(child);
  }
  // Moved only now, because the loop above still reads the list.
  item->Submenu = std::move(items);
  MenuAccess::sub(*item) = std::move(sub);
}

std::shared_ptr<const platform::Menu> snapshot(const MenuPtr& m) {
  if (!m) return nullptr;
  std::lock_guard lock(menuMu);
  return MenuAccess::snapshotLocked(*m);
}

MenuItemPtr lookupMenuItem(int64_t uid) {
  std::lock_guard lock(menuMu);
  auto it = registry.find(uid);
  return it == registry.end() ? nullptr : it->second.lock();
}

// Handles a click in a fixed order: check state, then role, then Click, so the handler already
// sees the new state. An unchecked checkbox reads as checked inside Click, and a radio item
// clicked twice stays checked.
void menuItemClicked(int64_t uid, ruvo::Window* w) {
  MenuItemPtr item = lookupMenuItem(uid);
  if (!item) return;
  std::string type, role;
  bool checked;
  std::function<void(MenuItem&, ruvo::Window*)> click;
  {
    // Fields are copied out because SetChecked takes the same mutex.
    std::lock_guard lock(menuMu);
    type = item->Type;
    role = item->Role;
    checked = item->Checked;
  }
  if (type == "radio")
    item->SetChecked(true);
  else if (type == "checkbox")
    item->SetChecked(!checked);
  performRole(role, w);
  {
    std::lock_guard lock(menuMu);
    // Read after the role has run, and copied so that the handler can call setters or replace
    // Click while it is running.
    click = item->Click;
  }
  if (click) {
    Application& app = currentApp();
    ruvo::Window* target = w;
    if (w && app.services().hostWindow)
      if (ruvo::Window* host = app.services().hostWindow(w)) target = host;
    click(*item, target);
  }
}

namespace {

// Installs the snapshots of the application menu and every window menu.
void sendAllMenus(Application& app) {
  platform::Backend& be = app.loop().backend();
  // snapshot takes menuMu itself, so the caller must not hold it.
  if (MenuPtr m = app.Menu()) be.SetApplicationMenu(snapshot(m));
  if (!app.services().windows) return;
  for (const auto& w : app.services().windows()) {
    MenuPtr wm = w->menu();
    platform::Window* native = w->native();
    if (!wm || !native) continue;
    native->SetMenu(snapshot(wm));
  }
}

}  // namespace

void refreshMenus() {
  Application& app = currentApp();
  if (!app.IsReady()) return;
  app.loop().post([&app] { sendAllMenus(app); });
}

// Gives role items their current default text, provided the label still equals the remembered
// default. If "Copy" was the default and roleDefaults now returns "コピー", both label and memory
// change; a label set to other text through SetLabel is left alone.
void relabelMenus() {
  std::vector<std::shared_ptr<platform::MenuItem>> changed;
  {
    std::lock_guard lock(menuMu);
    for (auto& [uid, weak] : registry) {
      MenuItemPtr it = weak.lock();
      if (!it || it->Role.empty()) continue;
      std::string& rl = MenuAccess::roleLabel(*it);
      if (rl.empty() || it->Label != rl) continue;
      std::string label = roleDefaults(it->Role).first;
      if (label == it->Label) continue;
      it->Label = label;
      // Without this the next language change would take the label for a custom one and skip it.
      rl = label;
      changed.push_back(MenuAccess::snapshotItemLocked(*it));
    }
  }
  Application& app = currentApp();
  // Labels are already updated at this point; before the application is ready only the sending is
  // skipped.
  if (changed.empty() || !app.IsReady()) return;
  sendAllMenus(app);
  // Also reaches changed items that are in neither the application menu nor a window's menu.
  for (const auto& s : changed) app.loop().backend().UpdateMenuItem(*s);
}

platform::Texts platformTexts(const std::string& locale) {
  auto& c = l10n::Catalog();
  platform::Texts t;
  t.OK = c.Format(locale, "ok");
  t.Cancel = c.Format(locale, "cancel");
  t.Open = c.Format(locale, "open");
  t.Save = c.Format(locale, "save");
  t.SelectFolder = c.Format(locale, "selectFolder");
  // Built by count because a "\0" literal would give an empty string. The character marks the
  // place of the application's name: "{app}について" becomes one null character followed by "について".
  std::string nul(1, '\0');
  t.About = c.Format(locale, "menuAbout", {{"app", nul}});
  return t;
}

}  // namespace ruvo
