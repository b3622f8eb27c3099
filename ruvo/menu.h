// The framework's live menus: plain records the application builds and
// changes from any thread. The native side only ever sees snapshots in the
// platform's menu model; clicks come back by the item's process-unique id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/internal/platform/menu.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/listeners.h"

namespace ruvo {

using MenuItemType = std::string;  // "normal", "separator", "checkbox", "radio", "submenu"
using MenuRole = std::string;

class MenuIcon {
 public:
  explicit MenuIcon(std::shared_ptr<platform::MenuIcon> icon) : icon_(std::move(icon)) {}
  const std::shared_ptr<platform::MenuIcon>& platformIcon() const { return icon_; }

 private:
  std::shared_ptr<platform::MenuIcon> icon_;
};

// The platform icon of an icon, none for none.
std::shared_ptr<platform::MenuIcon> PlatformMenuIcon(const std::shared_ptr<MenuIcon>& icon);

class MenuItem;
using MenuItemPtr = std::shared_ptr<MenuItem>;

// An item's public fields. The application fills them before the item is
// placed in a menu and afterwards changes them only through the setters.
struct MenuItemFields {
  std::string ID{};
  std::string Label{};
  MenuItemType Type{};
  MenuRole Role{};
  std::string Accelerator{};
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;
  std::string ToolTip{};
  std::shared_ptr<MenuIcon> Icon{};
  std::string Subtitle{};
  // Present (even empty) makes the item a submenu.
  std::optional<std::vector<MenuItemPtr>> Submenu{};
  std::function<void(MenuItem&, ruvo::Window*)> Click{};
};

class MenuItem : public MenuItemFields {
 public:
  MenuItem() = default;
  explicit MenuItem(MenuItemFields f) : MenuItemFields(std::move(f)) {}

  void SetEnabled(bool on);
  void SetVisible(bool on);
  void SetChecked(bool on);
  void SetLabel(std::string label);
  void SetAccelerator(std::string accel);
  void SetSubtitle(std::string subtitle);
  void SetIcon(std::shared_ptr<MenuIcon> icon);
  bool IsEnabled() const;
  bool IsVisible() const;
  bool IsChecked() const;

  // ---- framework-internal ----
  int64_t uid() const;
  // The label last filled in from the role ("" when the application's).
  std::string roleLabel() const;
  // A native item supplied by a web view (0 for none).
  int64_t native = 0;

 private:
  friend struct MenuAccess;
  int64_t uid_ = 0;
  std::weak_ptr<class Menu> parent_;
  std::shared_ptr<class Menu> sub_;
  std::string roleLabel_;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  std::vector<MenuItemPtr> Items() const;
  void Append(std::vector<MenuItemPtr> items);
  // index clamped to 0..length.
  void Insert(int64_t index, MenuItemPtr item);
  // Removes the items with these non-empty IDs here and in built submenus.
  void Remove(const std::vector<std::string>& ids);
  // Depth-first, an item before its own submenu's items.
  MenuItemPtr ItemByID(const std::string& id) const;
  void Popup(ruvo::Window* w);
  void PopupAt(ruvo::Window* w, int64_t x, int64_t y);

  // A menu for one context-menu showing; its changes never resend menus.
  bool transient = false;

 private:
  friend struct MenuAccess;
  void refresh();
  void popup(ruvo::Window* w, std::optional<platform::Point> at, const char* name);
  std::vector<MenuItemPtr> items_;
};
using MenuPtr = std::shared_ptr<Menu>;

MenuPtr NewMenu(std::vector<MenuItemPtr> items = {});

// Convenience constructor of an item.
inline MenuItemPtr Item(MenuItemFields f) { return std::make_shared<MenuItem>(std::move(f)); }

// ---- framework-internal ----

// A snapshot in the platform model; none for none.
std::shared_ptr<const platform::Menu> snapshot(const MenuPtr& m);
MenuItemPtr lookupMenuItem(int64_t uid);
// Click dispatch on the main thread.
void menuItemClicked(int64_t uid, ruvo::Window* w);
// Resends the application menu and every window menu (when ready).
void refreshMenus();
// Relabels role items after a change of the shown language; main thread.
void relabelMenus();
platform::Texts platformTexts(const std::string& locale);
// Stops the program (throws) when called on the main thread before the
// application was initialised by its run sequence.
void needsApp(const std::string& name);

// The shown locale the role labels use, without resolving it; the locale
// machinery installs it (default: the framework catalog's source language).
void setShownLocaleFunc(std::function<std::string()> f);
std::string shownLocaleTag();

// Roles.
std::pair<std::string, std::string> roleDefaults(const MenuRole& role);
std::optional<std::vector<MenuItemPtr>> roleSubmenu(const MenuRole& role);
void performRole(const MenuRole& role, ruvo::Window* w);
MenuPtr defaultMenu();

// What the role actions need of a window; the window layer installs it.
struct RoleWindowOps {
  // Whether the window hosts native content rather than a web page.
  std::function<bool(ruvo::Window*)> isContent;
  // Whether it has a surface connection; its developer-tools toggle (may be
  // absent).
  std::function<bool(ruvo::Window*)> hasConn;
  std::function<std::function<void()>(ruvo::Window*)> connToggleDevTools;
  // Delivers a surface event to the hosted content.
  std::function<void(ruvo::Window*, const platform::SurfaceEvent&)> surfaceEvent;
  std::function<void(ruvo::Window*)> close;
  std::function<void(ruvo::Window*)> zoomChanged;
};
void setRoleWindowOps(RoleWindowOps ops);

// The document hook: registered kinds and their handlers.
struct DocumentHook {
  std::vector<std::string> kinds;
  std::function<void(const MenuRole&, ruvo::Window*)> roleHandler;
  std::function<void(const std::string&)> openHandler;
};
void setDocumentHook(DocumentHook h);
std::optional<std::string> defaultDocKind();
// Both handlers when at least one kind is registered.
std::optional<std::pair<std::function<void(const MenuRole&, ruvo::Window*)>,
                        std::function<void(const std::string&)>>>
linkedDocuments();

// The next zoom level up or down from z.
double nextZoom(double z, bool in);

// An item's built submenu (read under the menu lock), and a fresh one
// prepared from items that becomes both its Submenu list and built submenu.
MenuPtr builtSubmenu(const MenuItemPtr& item);
void installSubmenu(const MenuItemPtr& item, std::vector<MenuItemPtr> items);

}  // namespace ruvo
