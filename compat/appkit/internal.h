// Inside the AppKit layer: what its source files share. Only its own .cpp
// files include this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/foundation/object.h"

typedef struct _cairo cairo_t;

namespace compat::appkit {

// Adds a closed rectangle with round corners to cr's path; the radius is at
// most half of either side.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);

struct Point {
  double x, y;
};
struct Rect {
  Point origin;
  Point size;
};

struct RGBA {
  double r = 0, g = 0, b = 0, a = 0;
};

struct NSPointD {
  double x, y;
};

// An NSEvent.
struct EventImpl : foundation::Impl {
  uint64_t type = 0;
  NSPointD location{};  // in the window, origin bottom left
  uint64_t modifierFlags = 0;
  double timestamp = 0;
  long windowNumber = 0;
  int16_t subtype = 0;
  long data1 = 0, data2 = 0;
  std::string characters, charactersIgnoringModifiers;
  unsigned short keyCode = 0;
  id window = nullptr;  // not retained
  long buttonNumber = 0, clickCount = 0;
  double scrollX = 0, scrollY = 0, deltaX = 0, magnification = 0;
  bool precise = false, repeat = false;
  unsigned long momentumPhase = 0, phase = 0;
  float pressure = 0;
  // The X key code, for the input method (0 for other events).
  unsigned hardwareKeycode = 0;
  void* gdk = nullptr;  // a copy of the GdkEvent, freed with the event
  // A Ctrl+Shift chord that a raw input got as Command (Shift dropped).
  bool rawShift = false;
  ~EventImpl() override;
};
// The flags of a key for a focused input that takes control keys raw (a
// terminal), from the flags of the usual translation (Ctrl is Command):
// Ctrl alone is Control, Ctrl+Shift is Command without Shift, Alt stays
// Option. The second value says Shift was dropped.
std::pair<uint64_t, bool> rawControlFlags(uint64_t flags);
// Whether the window's first responder takes control keys raw: it answers
// ruvoTakesControlKeysRaw with YES.
bool takesControlKeysRaw(id window);
// A new (autoreleased) NSEvent owning e.
id newEvent(EventImpl* e);
// Runs the local monitors that match the event; nil when one swallowed it.
id runLocalMonitors(id event);
// The same for an event of another class (a dialog's key press) whose type
// is given.
id runLocalMonitorsOfType(id event, uint64_t type);
void defineEvents(Class event, Class root);
void defineTextInput(Class root);
// Gives a key release to the input method of the window's first responder
// (the Linux input methods follow releases too).
void offerRelease(id window, id event);
// Drops the input context of a view that goes.
void forgetInputContext(id view);
// Drops the queued events of a window that goes.
void forgetWindowEvents(id window);
// Turns the GDK events of our windows into NSEvents from now on.
void watchGdkEvents();
// The child of the X root that holds an X window: a window manager's frame
// around it, or the window itself.
unsigned long topLevelOf(unsigned long xid);
// The GtkDrawingArea (GtkWidget*) of an NSWindow, null without a display.
void* windowArea(id window);

// The chooser's pattern for one allowed file type: "*." and the extension,
// its letters matching in either case ("ttf" lists "A.TTF" too).
std::string fileTypePattern(const std::string& ext);

// An NSView. Frames are in the superview's coordinates, origin at its
// bottom left unless the superview is flipped.
struct ViewImpl : foundation::Impl {
  Rect frame{};
  bool hidden = false;
  std::vector<id> subviews;  // retained
  id superview = nullptr;    // not retained
  id window = nullptr;       // not retained: the NSWindow showing the view
  id layer = nullptr;        // retained CALayer, made by setWantsLayer:
  id image = nullptr;        // NSImageView: retained
  bool isBox = false;
  RGBA fill, border;
  double borderWidth = 0, radius = 0;
  unsigned long autoresizing = 0;
  bool needsDisplay = true;  // a new view has never been drawn
  std::vector<id> trackingAreas;  // retained
  ~ViewImpl() override;
};
ViewImpl& view(id self);
// The view of the object, null when it is not an NSView.
ViewImpl* viewOf(id obj);
// Sets the NSWindow of a view and its subviews.
void setViewWindow(id view, id window);
// Effect views (NSVisualEffectView) exist only where the screen is
// composited; checked once, when GTK has started.
void defineEffectViews();
// NSColor's CoreGraphics colours, the window background colour, a
// layer's background colour and AppKit's version number.
void defineColors();
// Whether the content view holds an effect view; the window hears when
// one comes or goes.
bool windowHoldsEffect(id contentView);
void windowEffectsChanged(id window);
// The NSWindow's GtkDrawingArea repaints (a view asked for display).
void windowNeedsDisplay(id window);
// Draws a window's content view with cairo: the layers' backgrounds and
// contents; views that asked for display and want to update their layers
// are sent updateLayer first. height is the content view's height.
void drawContent(void* cairo, id contentView, double height);

// What showing a frame straight from a layer needs of a window: its
// GtkWindow and GtkDrawingArea (GtkWidget*), its content view, whether
// the desktop shows through it and whether GTK is painting it now.
struct WindowPaintTarget {
  void* top = nullptr;
  void* area = nullptr;
  id contentView = nullptr;
  bool seeThrough = false, painting = false;
};
bool windowPaintTarget(id window, WindowPaintTarget* out);
// Counts a paint of the window's content that went past GTK.
void windowPaintedDirectly(id window);
// Shows the picture of view's layer in its window over shared memory when
// it alone covers the window's content at one pixel per device pixel and
// is opaque; false (nothing done) otherwise, and the window paints.
bool presentLayerDirectly(id window, id view);
// Waits until the X server has done the puts still out for the toplevel's
// frames (they go on a connection of their own): GTK paints after them.
void directFramesDone(void* top);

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
// Without the work areas, each monitor's visible rectangle is its frame and
// its rotation 0: what X's server is asked for each time is left out.
std::vector<ScreenInfo> displayScreens(bool workAreas = true);
// Counts changes of the screens: monitors added, removed or changed (X's
// RandR notifications, through GDK) and SetScreens. What is kept about a
// screen is good while this stays the same. Main thread.
uint64_t screenEpoch();
// An NSScreen's NSScreenNumber, without making its device description.
uint32_t screenNumber(id screen);
// NSScreen's canRepresentDisplayGamut:, from the monitors' ICC profiles.
void defineScreenGamut();

// Enters NSBeep and the CoreGraphics display queries into the loader shim.
void installWorkspaceSymbols();
// Lets the Quick Look framework load when the desktop's previewer is on the
// session bus.
void installQuickLook();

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
void defineWindows(Class window, Class root);
// The NSColor's components, straight sRGB; all zero for nil.
RGBA colorOf(id color);
void defineStatusItems(Class root);
void defineBitmaps(Class root);
void definePasteboard(Class root);
void definePanels(Class root);
void defineAccess(Class root);

// Draws the dock tile (content view, else the icon; the badge on top) and
// makes it the windows' icon.
void drawTile(id contentView, id icon, const std::string& badge);

// NSApp's main menu: setMainMenu: and mainMenu.
void setMainMenu(id menu);
id currentMainMenu();

// GTK's own widgets are drawn in the light or the dark variant of its theme
// for the whole process (gtk-application-prefer-dark-theme); the layer sets
// it without taking it for the system's preference.
void setGtkDark(bool dark);
// Sets it for the window that holds the main menu bar now, by that
// window's look (windows.cpp); nothing while no window holds it.
void followMenuBarLook();

}  // namespace compat::appkit

namespace compat::appkit {

// ---- X selections of pasteboard items (pasteboard.cpp); drags share them ----

// One X target that items are offered under: a type's bytes (kind 0), the
// URI list of every item (1), GNOME's copied files (2), the password hint (3).
struct PasteboardTarget {
  std::string target;
  std::string type;  // the type it serves, or empty for a combined list
  int kind = 0;
};
// The targets under which NSPasteboardItems are offered, in order.
std::vector<PasteboardTarget> pasteboardTargets(const std::vector<id>& items);
// A target's bytes: a type's from the first item that has it (its provider
// asked now), a URI list joining every item's URIs.
std::string pasteboardTargetBytes(const std::vector<id>& items, const PasteboardTarget& t);
// Another application's items behind a selection that offers these
// targets: one per URI of its URI list, the first also holding the other
// types. Their data is read on demand, at the time given, never past
// 64 MiB and one byte. The items are owned by the caller.
std::vector<id> foreignPasteboardItems(const std::vector<std::string>& targets, const std::string& selection,
                                       unsigned long time);

// A message whose rectangle result comes back through memory
// (objc_msgSend_stret); all zero for nil.
template <typename... A>
Rect sendRect(id obj, SEL s, A... args) {
  Rect r{};
  if (obj) reinterpret_cast<void (*)(Rect*, id, SEL, A...)>(objc_msgSend_stret)(&r, obj, s, args...);
  return r;
}

// ---- drags (dragging.cpp) ----

void defineDragging(Class root);
// A key-down that ends the running drag (Escape): swallowed, the drag is
// cancelled as by the user.
bool dragTakesEvent(id event);
// A view has been put in a window (or taken out, window nil): a view
// registered for dragged types makes that window a drop destination.
void viewEnteredWindow(id view, id window);
// A view is going: it is no longer a drop destination.
void forgetDraggedTypes(id view);
// The path of a file URL of this machine (file:///p, file://localhost/p or
// file://<this host>/p, escapes decoded); empty for any other URI, another
// host, a relative path or a path with a NUL or line break.
std::string localFileURLPath(const std::string& uri);

// ---- popovers (popover.cpp) ----

void definePopovers(Class root);

}  // namespace compat::appkit
