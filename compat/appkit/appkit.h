// AppKit's application object and events over GLib's main context:
// NSApplication (shared application, delegate, activation policy, the
// event loop with run/stop, modal runs, posted application-defined events,
// termination), NSEvent, NSWindow's class settings and NSWorkspace's
// notification centre. Every object is touched on the main thread, except
// that postEvent:atStart: may be sent from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/objc/runtime.h"

namespace compat::appkit {

inline constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";

// Defines the classes and makes the AppKit path (and the other framework
// paths the back end opens) known to the loader shim; installs Foundation
// and the run loop too. Any thread, any number of times.
void Install();

// Sees every event that sendEvent: dispatches (null to stop), on the main
// thread: what the windows will receive.
void SetEventMonitor(std::function<void(id event)> monitor);

// The displays NSScreen reports, in AppKit's bottom-left-origin points, the
// primary first. The display layer sets them; none until it does.
struct ScreenFrame {
  double x, y, width, height;
};
void SetScreens(std::vector<ScreenFrame> frames);

// The one GtkMenuBar (a GtkWidget*) holding the main menu's items; the
// window layer places it above the focused titled window's content. Null
// without a display.
void* MainMenuBar();
// The GtkWidget* that shows an NSMenuItem, null without a display.
void* MenuItemWidget(id item);
// The dock tile as last drawn (a 128x128 GdkPixbuf*), or null.
void* DockTilePixbuf();
// Display links tick only when TickDisplayLinks says (true), not with the
// windows' frame clocks: tests drive the display.
void SetManualDisplayLinks(bool on);
// Ticks every unpaused display link once; how many ticked.
int TickDisplayLinks();
// The GtkWindow* of an NSWindow (null without a display), and its X window
// (0 until it is realised).
void* WindowWidget(id window);
// The GtkWindow that holds the window's widgets: a GtkOffscreenWindow while
// a window made deferred was never shown, else WindowWidget's.
void* WindowHolder(id window);
unsigned long WindowXID(id window);
// How often the window's content was painted so far.
int WindowPaints(id window);
// How many of those paints went straight into the X window over shared
// memory.
int WindowDirectPaints(id window);
// How often the X window, visual and place that direct paints go to were
// worked out from GTK (they are kept until the window changes).
int DirectTargetsWorkedOut();
// Waits until the X server has done every put of a frame into a window
// (they go on a connection of their own, not GDK's): what it shows after
// that, read on any connection, holds them.
void DirectFramesShown();
// How much of the P3 gamut's triangle (0 to 1) the primaries of an ICC
// matrix profile cover; 0 for data that is no such profile. A screen whose
// profile covers at least 0.9 of it can show P3.
double ProfileShareOfP3(const uint8_t* icc, size_t len);
bool ProfileCoversP3(const uint8_t* icc, size_t len);
// The CSS name of the cursor NSCursor's set showed last ("default" first).
const std::string& CurrentCursorName();
// The first responder of the key window, where actions with no target go
// first (before NSApp and its delegate); the window layer sets it.
void SetKeyResponder(id responder);
// The desktop-file id the launcher knows the application by ("x.desktop");
// the program name's by default.
void SetDesktopID(const std::string& id);

// An NSEvent (autoreleased) of a GDK event (a GdkEvent*) that reached
// another widget of the window, its position given in the coordinates of
// the window's drawing area; nil for events AppKit has no counterpart of.
id EventFromGdk(id window, void* gdkEvent, double x, double y);

// The picture the last drag started with: its size in pixels and the
// pointer's place in it.
struct DragImage {
  int width = 0, height = 0, hotX = 0, hotY = 0;
};
DragImage LastDragImage();

// A drop on another widget of a window that takes drops itself (a
// GtkWidget*, such as a page), at (x, y) in the widget, handed to a view
// as AppKit hands one: prepareForDragOperation: then
// performDragOperation: with the drop's dragging information (its
// pasteboard read from the source, its location in the window). The
// widget answers the source; the view's answer is returned.
bool PerformDropOnView(id view, void* widget, void* dragContext, int x, int y, unsigned time);
// A drag over such a widget where it leaves drags to the window (content
// drawn over a page): handled as over the window's own drawing area, at
// (x, y) in the widget. The motion and the drop answer the source.
bool DragMotionOnWindow(id window, void* widget, void* dragContext, int x, int y, unsigned time);
bool DropOnWindow(id window, void* widget, void* dragContext, int x, int y, unsigned time);
// The drag went from the window's drawing area onto such a widget.
void DragLeftWindow(id window, void* dragContext, unsigned time);

}  // namespace compat::appkit
