// Pieces shared by the overlay, the menu builder and the drawn menus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// Whether the element id is the ancestor or one of its descendants, by the
// parents the last commit recorded.
bool within(engine* e, uint64_t id, uint64_t ancestor);
// Whether the latest press of the gesture fell outside the element (and
// outside also, when given); never for an element built in this frame.
bool pressedOutside(node* n, uint64_t also);
// A new text child of the current parent.
node* textNode(context* c, std::string_view s);

// The state of id, none for 0 or an unknown id.
state* stateOf(engine* e, uint64_t id);
// A choose run: the callback runs again and the picked item answers Chosen.
void chooseRun(engine* e, const MenuFunc& f, int choice, const std::string& label, const std::string& key,
               uint64_t text);

// The drawn-menu steps, installed once per process by the first use of a
// drawn menu, so that programs with native menus carry none of them.
struct drawnMenuHooks {
  void (*begin)(node*, menuRun&) = nullptr;
  // Builds the panels of a collected menu; the item clicked in the pass, if any.
  const platform::MenuItem* (*built)(node*, const std::shared_ptr<platform::Menu>&, menuRun&) = nullptr;
  // Opens the standard edit menu of the target drawn.
  void (*openEdit)(engine*, state*) = nullptr;
  // Builds the open drawn edit menu, after the view.
  void (*drawEdit)(engine*) = nullptr;
};
extern drawnMenuHooks drawnHooks;
void installDrawnMenus();

// Opens a drawn menu for n from the request in the engine's menu state.
void openDrawnMenu(engine* e, node* n);
// Runs the collect run of n's open drawn menu, builds its panels and
// delivers a choice.
void drawMenuWith(node* n, const MenuFunc& f);
// The margin between a trigger and a panel attached to it by the anchors.
void menuGap(node* panel, Anchor at, Anchor self, float gap);

// The edit items of a target and whether each is enabled.
struct editItem {
  std::string label, name;  // name empty: a separator
  bool on = false;
};
std::vector<editItem> editCommands(engine* e, state* target);
// The menu callback of the standard edit menu.
void editItems(Menu& m);

// The shortcut text of an accelerator ("Super+Shift+z"), in the Linux key
// names menus show: "Ctrl+Shift+Z".
std::string shortcutText(std::string_view accel);
// WCAG 2 relative luminance of the 8-bit sRGB channels, the contrast ratio
// of two colours, and whether fg reads on bg at 4.5 or at least as well as
// ref does.
double relativeLuminance(Color c);
double contrastRatio(Color a, Color b);
bool legibleOn(Color fg, Color bg, Color ref);
// A menu icon decoded (through DecodeBitmap's limits); a template icon is
// painted in the tint. None when the PNG does not decode.
std::shared_ptr<Bitmap> menuIconBitmap(const platform::MenuIcon& icon, std::optional<Color> tint);

}  // namespace ruvo::ui
