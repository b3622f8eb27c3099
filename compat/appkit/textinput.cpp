// Text input and cursors: NSTextInputContext over a GtkIMContextSimple per
// text-input view (preedit becomes setMarkedText:, commit insertText:, the
// surrounding text and the caret come from the view's NSTextInputClient
// answers), NSView's interpretKeyEvents:, and NSCursor over GDK's named
// cursors.
#include <gtk/gtk.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

// Laid out like NSRange, so that it can be passed to and returned from messages by value. Both
// fields count UTF-16 units, not characters or bytes.
struct Range {
  uint64_t location, length;
};
// Equal to NSNotFound. As a replacement range with length 0 it names no range, which leaves the
// client to replace its marked text or selection. As a selection it means there is no caret.
constexpr uint64_t kNotFound = static_cast<uint64_t>(LLONG_MAX);

struct ContextImpl : Impl {
  // Stays null when GTK was not ready as the context was made, so each use has to test it first.
  GtkIMContext* im = nullptr;
  id client = nullptr;  // not retained: the view owns the context
  ~ContextImpl() override {
    if (im) g_object_unref(im);
  }
};

Class contextClass, cursorClass;

ContextImpl& ctx(id self) { return as<ContextImpl>(self, "NSTextInputContext"); }

// The user data is the context object itself, and the client is looked up at each signal. A
// context whose view is gone has a null client and drops the text.
void onCommit(GtkIMContext*, const gchar* text, gpointer data) {
  id client = ctx(static_cast<id>(data)).client;
  if (!client) return;
  // The pool frees the string as soon as the client has returned, whatever pool the GTK main loop
  // runs under.
  void* pool = objc_autoreleasePoolPush();
  send<void>(client, sel("insertText:replacementRange:"), objc_autorelease(foundation::NewString(text)),
             Range{kNotFound, 0});
  objc_autoreleasePoolPop(pool);
}

void onPreedit(GtkIMContext* im, gpointer data) {
  id client = ctx(static_cast<id>(data)).client;
  if (!client) return;
  gchar* str = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(im, &str, nullptr, &cursor);
  std::string s = str ? str : "";
  g_free(str);
  // The cursor is in characters; the selection in UTF-16 units.
  uint64_t units = 0;
  const char* p = s.c_str();
  // Stops at the end of the text even if the cursor is larger. With a preedit of "a", an emoji
  // above U+FFFF and "b", a cursor of 2 gives 1 + 2 = 3 units.
  for (gint i = 0; i < cursor && *p; i++) {
    gunichar c = g_utf8_get_char(p);
    units += c > 0xFFFF ? 2 : 1;
    p = g_utf8_next_char(p);
  }
  // An empty preedit is passed on only while the client still has marked text, because that call
  // is what removes it. Otherwise there is nothing to clear and the client is left alone.
  bool had = send<bool>(client, sel("hasMarkedText"));
  if (s.empty() && !had) return;
  void* pool = objc_autoreleasePoolPush();
  send<void>(client, sel("setMarkedText:selectedRange:replacementRange:"), objc_autorelease(foundation::NewString(s)),
             Range{units, 0}, Range{kNotFound, 0});
  objc_autoreleasePoolPop(pool);
}

// Returning FALSE tells GTK that no surrounding text was supplied. That is the answer without a
// client and without a selection.
gboolean onSurrounding(GtkIMContext* im, gpointer data) {
  id client = ctx(static_cast<id>(data)).client;
  if (!client) return FALSE;
  void* pool = objc_autoreleasePoolPush();
  Range sel1 = send<Range>(client, sel("selectedRange"));
  // The range starts at 0, so that the selection's location can be used directly as an offset into
  // the returned text. At most 1048576 units are asked for.
  id text = send<id>(client, sel("attributedSubstringForProposedRange:actualRange:"), Range{0, 1u << 20}, nullptr);
  std::string t = text ? foundation::StringText(send<id>(text, sel("string"))) : "";
  // The text was copied into t above, so the pool may go before it is used.
  objc_autoreleasePoolPop(pool);
  if (sel1.location == kNotFound) return FALSE;
  // The caret's UTF-16 offset as a byte index.
  size_t units = 0, i = 0;
  // For "é" followed by an emoji above U+FFFF and a caret at unit 3, the loop counts 1 + 2 units
  // and ends at byte 2 + 4 = 6. A caret past the fetched text ends at its last byte.
  while (i < t.size() && units < sel1.location) {
    gunichar c = g_utf8_get_char(t.c_str() + i);
    units += c > 0xFFFF ? 2 : 1;
    i = g_utf8_next_char(t.c_str() + i) - t.c_str();
  }
  gtk_im_context_set_surrounding(im, t.c_str(), static_cast<gint>(t.size()), static_cast<gint>(i));
  return TRUE;
}

// The caller owns the returned reference; inputContext keeps it in contexts() until
// forgetInputContext releases it.
id newContext(id client) {
  auto* c = new ContextImpl;
  c->client = client;
  id self = foundation::makeObject(contextClass, c);
  // Without GTK the context still exists but has no input method. handleEvent then returns false
  // and interpretKeyEvents types the characters itself.
  if (gtkReady()) {
    c->im = gtk_im_context_simple_new();
    g_signal_connect(c->im, "commit", G_CALLBACK(onCommit), self);
    g_signal_connect(c->im, "preedit-changed", G_CALLBACK(onPreedit), self);
    g_signal_connect(c->im, "retrieve-surrounding", G_CALLBACK(onSurrounding), self);
  }
  return self;
}

// Places the input method's window next to the caret: the client's first
// rectangle of its selection, from the screen into the drawing area.
void placeCaret(id self) {
  ContextImpl& c = ctx(self);
  if (!c.im || !c.client) return;
  ViewImpl* v = viewOf(c.client);
  if (!v || !v->window) return;
  // Set again at each call, since the view may have moved to another window since the last key.
  if (auto* area = static_cast<GtkWidget*>(windowArea(v->window)))
    gtk_im_context_set_client_window(c.im, gtk_widget_get_window(area));
  Range r = send<Range>(c.client, sel("selectedRange"));
  if (r.location == kNotFound) return;
  // Rectangles come back through memory (objc_msgSend_stret).
  Rect screen{}, frame{};
  // A Rect is four doubles, 32 bytes, too large for the return registers, so its address goes in
  // front of the receiver. The 16-byte Range above fits in registers and uses the plain send.
  reinterpret_cast<void (*)(Rect*, id, SEL, Range, Range*)>(objc_msgSend_stret)(
      &screen, c.client, sel("firstRectForCharacterRange:actualRange:"), r, nullptr);
  reinterpret_cast<void (*)(Rect*, id, SEL)>(objc_msgSend_stret)(&frame, v->window, sel("frame"));
  id content = send<id>(v->window, sel("contentView"));
  double h = content ? view(content).frame.size.y : frame.size.y;
  // The screen counts y upward and GDK downward, so y is turned over within the content height.
  // With a window at (100, 200), content 600 high and a 20 high caret at (150, 700), x is 50 and y
  // is 600 - 500 - 20 = 80.
  GdkRectangle area{static_cast<int>(screen.origin.x - frame.origin.x),
                    static_cast<int>(h - (screen.origin.y - frame.origin.y) - screen.size.y),
                    static_cast<int>(screen.size.x), static_cast<int>(screen.size.y)};
  gtk_im_context_set_cursor_location(c.im, &area);
}

// True means that the input method took the key. Events without a GDK event behind them are
// refused, as there is nothing to hand to GTK.
bool handleEvent(id self, SEL, id event) {
  ContextImpl& c = ctx(self);
  auto* e = event ? dynamic_cast<EventImpl*>(foundation::implOf(event)) : nullptr;
  if (!c.im || !e || !e->gdk) return false;
  placeCaret(self);
  gtk_im_context_focus_in(c.im);
  // The filter may emit commit or preedit-changed before it returns, so onCommit and onPreedit can
  // already have changed the client's text here. That is also why the caret is placed first.
  return gtk_im_context_filter_keypress(c.im, &static_cast<GdkEvent*>(e->gdk)->key);
}
// Drops a half-finished composition. If the reset signals a preedit change, onPreedit clears the
// client's marked text.
void discardMarkedText(id self, SEL) {
  ContextImpl& c = ctx(self);
  if (c.im) gtk_im_context_reset(c.im);
}
void invalidateCoordinates(id self, SEL) { placeCaret(self); }
id contextClient(id self, SEL) { return ctx(self).client; }

// ---- NSView ----

std::map<id, id>& contexts() {
  // On the heap and never destroyed, so that views released during exit can still look themselves
  // up. The keys are not retained; forgetInputContext must remove a view before its address can be
  // reused.
  static auto* m = new std::map<id, id>;
  return *m;
}

// Views that take text have an input context, made on first use.
id inputContext(id self, SEL) {
  // A view that can't insert text gets nil and no entry in the map.
  if (!send<bool>(self, sel("respondsToSelector:"), sel("insertText:replacementRange:"))) return nullptr;
  auto& m = contexts();
  auto it = m.find(self);
  if (it != m.end()) return it->second;
  id c = newContext(self);
  m[self] = c;
  return c;
}

// The command a key that the input method passed on stands for.
const char* commandFor(unsigned short keyCode) {
  // Null means that the key has no command, and interpretKeyEvents then drops it.
  switch (keyCode) {
    case 36: case 76: return "insertNewline:";
    case 48: return "insertTab:";
    case 51: return "deleteBackward:";
    case 117: return "deleteForward:";
    case 53: return "cancelOperation:";
    case 123: return "moveLeft:";
    case 124: return "moveRight:";
    case 125: return "moveDown:";
    case 126: return "moveUp:";
    default: return nullptr;
  }
}

// Each event goes through up to three stages: the input method, then plain text, then a command.
// The first stage that has a use for it ends the handling.
void interpretKeyEvents(id self, SEL, id events) {
  id ic = inputContext(self, nullptr);
  long n = events ? send<long>(events, sel("count")) : 0;
  for (long i = 0; i < n; i++) {
    id e = send<id>(events, sel("objectAtIndex:"), static_cast<unsigned long>(i));
    if (ic && handleEvent(ic, nullptr, e)) continue;
    const EventImpl& ev = as<EventImpl>(e, "NSEvent");
    // An event with either of these modifier bits inserts no text and runs no command here.
    if (ev.modifierFlags & ((1 << 18) | (1 << 20))) continue;
    std::string chars;
    const char* p = ev.characters.c_str();
    while (*p) {
      gunichar c = g_utf8_get_char(p);
      // Leaves out control characters, delete and the private range in which AppKit puts its
      // function keys. A left arrow (U+F702) or a return (13) thus leaves chars empty and reaches
      // commandFor below.
      if (c >= 32 && c != 127 && !(c >= 0xF700 && c <= 0xF8FF)) {
        char buf[8];
        // g_unichar_to_utf8 writes at most 6 bytes without a terminator and returns their number,
        // so the length has to be passed along.
        chars.append(buf, g_unichar_to_utf8(c, buf));
      }
      p = g_utf8_next_char(p);
    }
    if (!chars.empty()) {
      void* pool = objc_autoreleasePoolPush();
      send<void>(self, sel("insertText:replacementRange:"), objc_autorelease(foundation::NewString(chars)),
                 Range{kNotFound, 0});
      objc_autoreleasePoolPop(pool);
    } else if (const char* cmd = commandFor(ev.keyCode)) {
      if (send<bool>(self, sel("respondsToSelector:"), sel("doCommandBySelector:")))
        send<void>(self, sel("doCommandBySelector:"), sel(cmd));
    }
  }
}

// ---- NSCursor ----

struct CursorImpl : Impl {
  // Passed to GDK as a cursor name unless there is a pixbuf, which takes precedence.
  std::string name;
  GdkPixbuf* pixbuf = nullptr;  // a cursor made from an image
  int hotX = 0, hotY = 0;
  ~CursorImpl() override {
    if (pixbuf) g_object_unref(pixbuf);
  }
};
// Kept apart from the cursor object, so the name stays valid after that object is released.
std::string currentCursor = "default";

// Makes a new autoreleased object at each call, so two arrow cursors are not the same pointer;
// compare them by name.
id cursorNamed(const char* css) {
  auto* c = new CursorImpl;
  c->name = css;
  return objc_autorelease(foundation::makeObject(cursorClass, c));
}
void setCursor(id self, SEL) {
  // Stored before GTK is tested, so CurrentCursorName answers even without a display.
  currentCursor = as<CursorImpl>(self, "NSCursor").name;
  if (!gtkReady()) return;
  GdkDisplay* d = gdk_display_get_default();
  const CursorImpl& c = as<CursorImpl>(self, "NSCursor");
  // GDK returns null for a name that the cursor theme lacks. Windows given a null cursor use their
  // parent's, and the release below tests for it.
  GdkCursor* cur = c.pixbuf ? gdk_cursor_new_from_pixbuf(d, c.pixbuf, c.hotX, c.hotY)
                            : gdk_cursor_new_from_name(d, currentCursor.c_str());
  // Only toplevels marked with this data key are touched, and those not yet realized have no
  // GdkWindow and are passed over.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_object_get_data(G_OBJECT(l->data), "ruvo-nswindow"))
      if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data))) gdk_window_set_cursor(w, cur);
  // Frees the list but not the widgets, which it does not own. The windows hold their own
  // references to the cursor, so ours can go too.
  g_list_free(all);
  if (cur) g_object_unref(cur);
}
// A cursor showing an image; its name is "image".
id cursorInitWithImage(id self, SEL, id image, Point hot) {
  auto* c = new CursorImpl;
  c->name = "image";
  // Takes a reference of its own, so the cursor outlives the image it was made from.
  if (auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(image))) c->pixbuf = GDK_PIXBUF(g_object_ref(pb));
  c->hotX = static_cast<int>(hot.x);
  c->hotY = static_cast<int>(hot.y);
  reinterpret_cast<foundation::Box*>(self)->impl = c;
  return self;
}
id cursorName(id self, SEL) { return objc_autorelease(foundation::NewString(as<CursorImpl>(self, "NSCursor").name)); }

// Each use defines one class method that returns a cursor of that CSS name. A new shape also needs
// a row in the table of defineTextInput, or no selector reaches it.
#define CURSOR(fn, css) \
  id fn(id, SEL) { return cursorNamed(css); }
CURSOR(arrowCursor, "default")
CURSOR(pointingHandCursor, "pointer")
CURSOR(iBeamCursor, "text")
CURSOR(openHandCursor, "grab")
CURSOR(closedHandCursor, "grabbing")
CURSOR(resizeLeftRightCursor, "ew-resize")
CURSOR(resizeUpDownCursor, "ns-resize")
CURSOR(notAllowedCursor, "not-allowed")
CURSOR(crosshairCursor, "crosshair")
CURSOR(resizeUpCursor, "n-resize")
CURSOR(resizeDownCursor, "s-resize")
CURSOR(resizeLeftCursor, "w-resize")
CURSOR(resizeRightCursor, "e-resize")
CURSOR(columnResizeCursor, "col-resize")
CURSOR(rowResizeCursor, "row-resize")
CURSOR(verticalIBeamCursor, "vertical-text")
CURSOR(dragCopyCursor, "copy")
CURSOR(dragLinkCursor, "alias")
CURSOR(contextualMenuCursor, "context-menu")
CURSOR(busyCursor, "progress")
CURSOR(resizeNWSECursor, "nwse-resize")
CURSOR(resizeNESWCursor, "nesw-resize")
// Shapes AppKit keeps private or lacks, under the names the surface asks
// for first, so that the desktop's cursors of these names show.
CURSOR(waitCursor, "wait")
CURSOR(helpCursor, "help")
CURSOR(cellCursor, "cell")
CURSOR(zoomInCursor, "zoom-in")
CURSOR(zoomOutCursor, "zoom-out")
CURSOR(moveCursor, "move")
CURSOR(noDropCursor, "no-drop")
CURSOR(allScrollCursor, "all-scroll")
#undef CURSOR

}  // namespace

// Passes key releases to the first responder's input method, which may need them to end a key
// sequence. It only looks up an existing context and never makes one, and the filter's answer is
// ignored.
void offerRelease(id window, id event) {
  id responder = send<id>(window, sel("firstResponder"));
  if (!responder) return;
  auto it = contexts().find(responder);
  if (it == contexts().end()) return;
  ContextImpl& c = ctx(it->second);
  auto* e = dynamic_cast<EventImpl*>(foundation::implOf(event));
  if (c.im && e && e->gdk && static_cast<GdkEvent*>(e->gdk)->type == GDK_KEY_RELEASE)
    gtk_im_context_filter_keypress(c.im, &static_cast<GdkEvent*>(e->gdk)->key);
}

void forgetInputContext(id v) {
  auto it = contexts().find(v);
  if (it == contexts().end()) return;
  // Cleared before the release: if something else still holds the context, its signal handlers and
  // placeCaret then stop at the null client instead of reaching a dead view.
  ctx(it->second).client = nullptr;
  objc_release(it->second);
  contexts().erase(it);
}

// NSView has to be registered before this runs, since it is found by name and extended in place.
void defineTextInput(Class root) {
  contextClass = foundation::defineClass("NSTextInputContext", root);
  // The encoding gives the result, the total argument size and each argument's offset: a bool, 24
  // bytes, self at 0, the selector at 8 and the event at 16.
  method(contextClass, "handleEvent:", handleEvent, "B24@0:8@16");
  method(contextClass, "discardMarkedText", discardMarkedText, "v16@0:8");
  method(contextClass, "invalidateCharacterCoordinates", invalidateCoordinates, "v16@0:8");
  method(contextClass, "client", contextClient, "@16@0:8");
  objc_registerClassPair(contextClass);
  Class v = objc_getClass("NSView");
  method(v, "inputContext", inputContext, "@16@0:8");
  method(v, "interpretKeyEvents:", interpretKeyEvents, "v24@0:8@16");
  cursorClass = foundation::defineClass("NSCursor", root);
  method(cursorClass, "set", setCursor, "v16@0:8");
  method(cursorClass, "name", cursorName, "@16@0:8");
  // Pairs selectors with functions. The names can differ, as with operationNotAllowedCursor and
  // notAllowedCursor.
  struct {
    const char* sel;
    id (*fn)(id, SEL);
  } cursors[] = {
      {"arrowCursor", arrowCursor},
      {"pointingHandCursor", pointingHandCursor},
      {"IBeamCursor", iBeamCursor},
      {"openHandCursor", openHandCursor},
      {"closedHandCursor", closedHandCursor},
      {"resizeLeftRightCursor", resizeLeftRightCursor},
      {"resizeUpDownCursor", resizeUpDownCursor},
      {"operationNotAllowedCursor", notAllowedCursor},
      {"crosshairCursor", crosshairCursor},
      {"resizeUpCursor", resizeUpCursor},
      {"resizeDownCursor", resizeDownCursor},
      {"resizeLeftCursor", resizeLeftCursor},
      {"resizeRightCursor", resizeRightCursor},
      {"columnResizeCursor", columnResizeCursor},
      {"rowResizeCursor", rowResizeCursor},
      {"IBeamCursorForVerticalLayout", verticalIBeamCursor},
      {"dragCopyCursor", dragCopyCursor},
      {"dragLinkCursor", dragLinkCursor},
      {"contextualMenuCursor", contextualMenuCursor},
      {"busyButClickableCursor", busyCursor},
      {"_windowResizeNorthWestSouthEastCursor", resizeNWSECursor},
      {"_windowResizeNorthEastSouthWestCursor", resizeNESWCursor},
      {"_waitCursor", waitCursor},
      {"_helpCursor", helpCursor},
      {"_cellCursor", cellCursor},
      {"_zoomInCursor", zoomInCursor},
      {"_zoomOutCursor", zoomOutCursor},
      {"_moveCursor", moveCursor},
      {"_noDropCursor", noDropCursor},
      {"_allScrollCursor", allScrollCursor},
  };
  method(cursorClass, "initWithImage:hotSpot:", cursorInitWithImage, "@40@0:8@16{CGPoint=dd}24");
  // The last argument puts these on the class itself, so they are called as [NSCursor
  // arrowCursor].
  for (auto& c : cursors) method(cursorClass, c.sel, c.fn, "@16@0:8", true);
  objc_registerClassPair(cursorClass);
}

// Refers to the live string, so a caller that needs the old name after the next set must copy it.
const std::string& CurrentCursorName() { return currentCursor; }

}  // namespace compat::appkit
