// Node side record and value types of dialogs, popovers, tooltips, toasts and menus.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "ruvo/platform_types.h"
#include "ruvo/ui/theme.h"

namespace ruvo {
class MenuIcon;
}

namespace ruvo::platform {
class MenuIcon;
struct MenuItem;
struct Menu;
}  // namespace ruvo::platform

namespace ruvo::ui {

struct node;
struct state;
struct engine;
struct context;
class Element;
class Context;
class Bitmap;

// A notice shown over the window for a while.
struct Toast {
  std::string ID{};
  std::string Title{};
  std::string Description{};
  std::string Type{};  // free text for the application's own look
  // 0: 4 s; negative: never expires; positive: that long.
  base::Clock::duration Timeout{};
  std::string Action{};  // label of the action button; empty: none
  std::function<void()> OnAction{};
  std::function<void()> OnClose{};
  std::any Data{};
};

// A listed toast with its element key and its clock.
struct toastRec {
  Toast t;
  uint64_t key = 0;
  base::Clock::duration spent{};  // shown before the last pause
  base::Clock::time_point at{};   // start of the current unpaused stretch
};

// What a toast element builder gets: kept in the engine's parts list.
struct toastParts {
  node* Root = nullptr;
  context* c = nullptr;
  std::string id;
  base::Clock::duration age{};
  base::Clock::duration left{};  // 0: no time-out, or not listed
  bool stopped = false;
};

// How a window shows menus.
enum class MenuPresentation : uint8_t { MenuNative = 0, MenuDrawn = 1 };
using enum MenuPresentation;

class Menu;
struct menuRun;

// What the custom content of a drawn menu item is built with.
struct MenuItemContent {
  ui::Context* Context = nullptr;  // the window's
  bool Highlighted = false, Disabled = false;
  Color Text, Muted;  // the row's text and secondary colours
};

// One item of a menu being built or chosen from.
class MenuItem {
 public:
  MenuItem& Disabled(bool v);
  MenuItem& Checked(bool v);
  MenuItem& Radio(bool v);
  MenuItem& Icon(const std::shared_ptr<ruvo::MenuIcon>& icon);
  MenuItem& IconColor(Color c);
  MenuItem& Tooltip(std::string_view text);
  MenuItem& Shortcut(platform::Modifiers mods, platform::Key key);
  MenuItem& Subtitle(std::string_view text);
  MenuItem& ID(std::string_view key);
  MenuItem& Danger();
  MenuItem& Trailing(std::string_view text);
  // Choosing the item leaves its drawn menu open.
  MenuItem& KeepOpen();
  // Custom content of the item's row in a drawn menu.
  MenuItem& Content(std::function<void(const MenuItemContent&)> f);
  // Whether this is the item the user picked (choose runs only).
  bool Chosen();
  // Whether a drawn menu shows this item highlighted.
  bool Highlighted() const;

  menuRun* run = nullptr;
  int seq = 0;
  std::string label, key;
  bool disabled = false, sub = false, danger = false, keepOpen = false;
  std::shared_ptr<platform::MenuItem> p;  // collect runs only
  std::string trailing;
  std::function<void(const MenuItemContent&)> content;
  bool drawn = false, hi = false;  // while the custom content is built
};

// The highlighted item of one level of a drawn menu.
struct menuRef {
  int seq = 0;
  std::string label, key;
  friend bool operator==(const menuRef&, const menuRef&) = default;
};

// One run of a menu callback: collecting the items, or choosing one.
struct menuRun {
  bool collect = false;
  int seq = 0;
  std::vector<std::string> labels, keys, commands;
  std::vector<std::shared_ptr<platform::MenuItem>> items;
  int choice = 0;
  std::string label, key;
  bool chosen = false;
  std::vector<menuRef> highlighted;
  std::vector<std::pair<const platform::Menu*, float>> widths;
  std::deque<MenuItem> made;  // the items handed out, at stable addresses
};

// The builder a menu callback fills.
class Menu {
 public:
  MenuItem& Item(std::string_view label);
  void Separator();
  MenuItem& Submenu(std::string_view label, const std::function<void(Menu&)>& f);
  Menu& MaxWidth(float w);
  // The standard edit items for the menu's text target.
  void EditItems();

  menuRun* run = nullptr;
  std::shared_ptr<platform::Menu> menu;  // collect runs only
  engine* rt = nullptr;
  state* text = nullptr;  // the menu's text target
};
using MenuFunc = std::function<void(Menu&)>;

// Options of a menu button whose menu is always drawn.
struct PopoverMenuButtonOptions {
  uint8_t At = 0, Self = 0;  // anchors on the trigger and the panel; both 0: below, start-aligned
  bool* Open = nullptr;      // two-way open flag of the application
  std::function<void(Element)> Panel;
};

// A native menu on its way to the screen.
struct shownMenu {
  uint64_t id = 0;
  bool button = false;
  std::shared_ptr<platform::Menu> menu;
  std::vector<std::string> labels, keys, commands;  // commands empty: none
  float x = 0, y = 0;
  uint64_t text = 0;
};

// One panel of an open drawn menu.
struct menuLevel {
  uint64_t sub = 0;  // the item whose submenu this level shows; 0 for the root
  uint64_t hi = 0;   // the highlighted item, 0 none
  bool first = false, last = false;  // highlight the first (or last) enabled item
  bool reveal = false;               // scroll the highlighted item into view
};

// A decoded item icon, by icon and tint (no tint for colour icons).
struct drawnIcon {
  const platform::MenuIcon* icon = nullptr;
  std::optional<Color> tint;
  bool operator==(const drawnIcon&) const = default;
};

// The open drawn menu of a window.
struct drawnMenu {
  uint64_t id = 0, text = 0;
  uint64_t built = 0;
  int pass = 0;
  bool below = false;
  float dx = 0, dy = 0;
  uint8_t attach = 0;  // 0 default, else 1 + trigger anchor × 15 + panel anchor
  uint64_t opened = 0;
  std::shared_ptr<platform::Menu> items;
  std::vector<menuRef> highlighted;
  bool edit = false;  // the standard edit menu
  // Decoded icons while the menu is open (none for an icon that failed),
  // holding the icons they were made from.
  std::vector<std::pair<drawnIcon, std::shared_ptr<Bitmap>>> icons;
  std::vector<std::shared_ptr<platform::MenuIcon>> iconsHeld;
  std::function<void(node*)> panel;
  // Level 0 is the root panel, level n the submenu opened from an item of
  // level n - 1.
  std::vector<menuLevel> levels;
  int focus = 0;  // level whose panel takes focus in this pass, -1 none
  float pointer[2] = {0, 0};  // pointer position when last recorded
};

// The window's menu requests, picks and open drawn menu.
struct menuState {
  uint64_t asked = 0;
  float x = 0, y = 0;
  uint64_t text = 0, chosenText = 0;
  bool button = false, chosenButton = false, key = false, last = false, below = false;
  std::optional<shownMenu> pending;
  uint64_t chosen = 0;
  int choice = 0;
  std::string label, chosenKey;
  std::unique_ptr<drawnMenu> drawn;
};

// Which element's tooltip shows, decided once per build pass.
struct tooltips {
  uint64_t frame = 0;
  int pass = 0;
  uint64_t shown = 0;
  bool byFocus = false;
  uint64_t hover = 0, focus = 0;
  base::Clock::time_point hoverSince{}, focusSince{};
  uint64_t dismissed = 0;
  base::Clock::time_point lastShown{};
};

// The accelerator text of a menu shortcut ("Super+Shift+z"); "" for a key
// without a name (keyName).
std::string accelerator(platform::Modifiers mods, platform::Key key);

}  // namespace ruvo::ui
