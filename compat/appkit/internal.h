// Inside the AppKit layer: what its source files share. Only its own .cpp
// files include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/foundation/object.h"

namespace compat::appkit {

struct Point {
  double x, y;
};
struct Rect {
  Point origin;
  Point size;
};

// Starts GTK on the X11 display the first time it is asked on the main
// thread; false when there is no display (the layer then keeps its objects
// as plain records and the X services fail cleanly).
bool gtkReady();

// The shared application (NSApp).
id application();

// Sends action to target (nil: the first object along the responder chain
// that takes it) with sender; whether anyone took it.
bool sendAction(SEL action, id target, id sender);
// The object that would receive action with a nil target, or nil.
id targetForAction(SEL action);

// Screen height of the primary monitor in points (0 without a display):
// turns X's top-left screen coordinates into AppKit's bottom-left ones.
double primaryHeight();

// The event being dispatched (NSApp's currentEvent), retained by the
// caller's setter; set around a menu or status-item action.
void setCurrentEvent(id event);

// A new NSEvent (autoreleased) of a mouse button release at a point in
// window (not retained); type 2 left up, 4 right up.
id mouseEvent(unsigned long type, double x, double y, unsigned long flags, id window);

// One display as NSScreen reports it: frames in AppKit's screen
// coordinates (origin at the bottom left of the primary monitor).
struct ScreenInfo {
  Rect frame{}, visible{};
  double scale = 1;
  uint32_t number = 0;  // NSScreenNumber, the CGDirectDisplayID
  std::string name;
  int rotation = 0;  // degrees
  bool builtin = false;
};
// A monitor's rectangle in X's screen coordinates (top left, y downwards)
// as an AppKit frame: the origin at the bottom left of the primary monitor.
Rect appKitFrame(int x, int y, int width, int height, int primaryX, int primaryY, int primaryHeight);
// The display's monitors, the primary first; none without a display.
std::vector<ScreenInfo> displayScreens();

// Enters NSBeep and the CoreGraphics display queries into the loader shim.
void installWorkspaceSymbols();

// Tells NSApp's key-value observers of keyPath that it changed.
void notifyKeyPath(const char* keyPath);

// Whether a menu item can be chosen now (auto-enabling applied), and
// choosing it: its action goes out as a click would send it.
bool menuItemEnabled(id item);
bool performMenuItem(id item);

// The object path of the launcher's quicklist (the dock menu over
// dbusmenu), refilled from the application delegate; empty without a bus.
std::string quicklistPath();

// The status items hear that the application's appearance changed.
void statusAppearanceChanged();

// Defines the classes of each family; called once from the class setup.
void defineMenus(Class root);
// The GdkPixbuf* of an NSImage, and a new (autoreleased) NSImage showing
// a GdkPixbuf*.
void* imagePixbuf(id image);
id imageFromPixbuf(void* pixbuf);
void defineServices(Class application, Class event, Class root);
void defineWorkspace(Class application, Class workspace, Class root);
void defineViews(Class root);
void defineStatusItems(Class root);
void defineBitmaps(Class root);
void definePasteboard(Class root);
void definePanels(Class root);

// Draws the dock tile (content view, else the icon; the badge on top) and
// makes it the windows' icon.
void drawTile(id contentView, id icon, const std::string& badge);

// NSApp's main menu: setMainMenu: and mainMenu.
void setMainMenu(id menu);
id currentMainMenu();

}  // namespace compat::appkit
