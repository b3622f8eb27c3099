// The app's own menus drawn inside the window: context menus of rows and
// tabs (right-click, Control-click, the Menu key or Shift+F10), and the
// dropdowns of menu buttons. One menu is open per window; its state lives
// on the window's root element, and the menu is rebuilt every frame from
// the caller's build callback so that its items always show current state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/kit/basic.h"

namespace nadro::kit {

// One entry of a menu.
struct MenuItem {
  std::string Key;    // identity within the menu; Label when empty
  std::string Label;  // the row's text and accessible name (plain text)
  SVGPtr Icon;        // 13-point leading icon
  Color Swatch;       // a colour dot in place of the icon when its alpha is not 0
  bool Checked = false;
  // Shown at the trailing end; one letter or digit, or "⌫" (Backspace and
  // Delete), also triggers the item while the menu is open.
  std::string Shortcut;
  bool Danger = false;     // destructive: confirmed first unless NoConfirm
  bool NoConfirm = false;
  std::string ConfirmLabel;  // the label while it waits for confirmation
  std::string FailedLabel;   // the label after a failure without a message
  bool Input = false;        // asks for a line of text inline
  std::string Initial, Placeholder;
  bool Disabled = false;
  std::string Detail;  // small monospace text after the label
  std::vector<MenuItem> Children;  // one level of submenu
  // Actions; the first present is used. The finish functions may be called
  // from any thread, at most once.
  std::function<void(std::function<void(base::Error)> finish)> Try;
  std::function<void(const std::string& text, std::function<void(bool ok)> finish)> Run;
  std::function<void()> Do;

  bool separator = false;
  const std::string& key() const { return Key.empty() ? Label : Key; }
};

// The menu a build callback fills.
class Menu {
 public:
  template <class... Items>
  void Add(Items&&... items) {
    (items_.push_back(std::forward<Items>(items)), ...);
  }
  void Item(std::string label, SVGPtr icon, std::string shortcut, std::function<void()> action);
  void Separator();
  const std::vector<MenuItem>& Items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

using MenuBuild = std::function<void(Menu&)>;

// Makes e open the menu on a secondary click (or a primary click with
// Control) at the pointer, and on the Menu key or Shift+F10 while focused
// at its bottom-left corner.
Element ContextMenu(Context& c, const Element& e, MenuBuild build);
// The same as an input handler, for an element that handles its own input.
ui::InputFunc ContextMenuInput(Context& c, const Element& e, MenuBuild build);
// A click on e opens the menu below it.
Element MenuButton(Context& c, const Element& e, MenuBuild build);

// ---- the window's menu state (shared with the tests) ----

enum itemPhase { phaseIdle = 0, phaseConfirming = 1, phaseRunning = 2, phaseFailed = 3, phaseEditing = 4 };

struct itemState {
  itemPhase phase = phaseIdle;
  Time since{};
  std::string msg;
};

// A finished action waiting for the UI thread.
struct menuFinish {
  int gen = 0;
  std::string sub;
  int subGen = 0;
  std::string key;
  bool ok = false;
  std::string msg;
};
struct menuMailbox {
  std::mutex mu;
  std::vector<menuFinish> done;
};

struct menuState {
  uint64_t owner = 0;
  int gen = 0;
  float x = 0, y = 0;
  bool fresh = false;
  int active = -1, hoverRow = -1;
  std::map<std::string, itemState> states;
  std::string draft;
  bool focus = false;
  Time seen{};
  std::string sub;
  int subActive = -1, subHoverRow = -1;
  bool subFocus = false;
  int subGen = 0;
  std::string hoverHold;
  std::string hoverKey;
  Time hoverSince{};
  std::shared_ptr<menuMailbox> mailbox = std::make_shared<menuMailbox>();
};

// The window's menu state, on the root element.
menuState* windowMenu(Context& c);
// Opens the menu of element id with its top-left corner at (x, y).
void openMenu(menuState& st, uint64_t id, float x, float y);

}  // namespace nadro::kit
