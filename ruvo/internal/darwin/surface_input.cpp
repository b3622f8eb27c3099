// The surface view's input: mouse, scroll, magnify, swipe, keys, modifier
// changes, focus, edit commands and the cursor, each turned into a surface
// event; and the NSTextInputClient side, which composes text either through
// the content's text-input client or over the text the content reported.
#include <algorithm>
#include <climits>
#include <cmath>

#include <png.h>

#include "base/utf/utf.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

namespace pk = platform::keys;
using Kind = platform::SurfaceEventKind;

// The same value as AppKit's NSNotFound on 64-bit, so a range with this location means "no range"
// both in what AppKit passes in and in what the methods here return.
constexpr int64_t kNotFound = INT64_MAX;
// Two to the 31st. Offsets from AppKit are cut to this, so later signed arithmetic on them has
// plenty of room.
constexpr int64_t kClampMax = 2147483648LL;

// Passed by value across the Objective-C boundary, so the order and width of the fields must keep
// matching the {_NSRange=QQ} written in the method encodings at the end.
struct NSRange {
  uint64_t location = 0, length = 0;
};
NSRange noRange() { return NSRange{static_cast<uint64_t>(kNotFound), 0}; }

// Null until loadKeys has run, which is why eventLayoutType calls it before touching any of them.
uint32_t (*KBGetLayoutType)(int16_t) = nullptr;
uint8_t (*LMGetKbdType)() = nullptr;
int64_t (*CGEventGetIntegerValueField)(void*, uint32_t) = nullptr;

void loadKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    KBGetLayoutType = reinterpret_cast<uint32_t (*)(int16_t)>(mustDlsym(carbonLib, "KBGetLayoutType"));
    LMGetKbdType = reinterpret_cast<uint8_t (*)()>(mustDlsym(carbonLib, "LMGetKbdType"));
    CGEventGetIntegerValueField =
        reinterpret_cast<int64_t (*)(void*, uint32_t)>(mustDlsym(coreGraphicsLib, "CGEventGetIntegerValueField"));
  });
}

// ---- keys ----

platform::Key specialKey(uint16_t code) {
  // Keys whose meaning does not depend on the keyboard layout. Zero means "not one of these", and
  // both callers then go on to another lookup, so no real key here may map to 0.
  switch (code) {
    case 36: case 76: return pk::Enter;
    case 48: return pk::Tab;
    case 49: return pk::Space;
    case 51: return pk::Backspace;
    case 53: return pk::Escape;
    case 117: return pk::Delete;
    case 114: return pk::Insert;
    case 115: return pk::Home;
    case 119: return pk::End;
    case 116: return pk::PageUp;
    case 121: return pk::PageDown;
    case 123: return pk::Left;
    case 124: return pk::Right;
    case 125: return pk::Down;
    case 126: return pk::Up;
    case 122: return 16;
    case 120: return 17;
    case 99: return 18;
    case 118: return 19;
    case 96: return 20;
    case 97: return 21;
    case 98: return 22;
    case 100: return 23;
    case 101: return 24;
    case 109: return 25;
    case 103: return 26;
    case 111: return 27;
    case 110: return pk::ContextMenu;
    default: return 0;
  }
}

// The key printed at an ANSI position of a US keyboard.
platform::Key positionKey(uint16_t code) {
  // Pairs of key code and the character at that position, searched in order: code 12 gives 'q'
  // whatever layout is active. A code outside the table, such as 10, ends in 0.
  static const std::pair<uint16_t, char> table[] = {
      {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},  {34, 'i'},
      {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'}, {12, 'q'}, {15, 'r'},
      {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},  {16, 'y'}, {6, 'z'},  {29, '0'},
      {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {23, '5'}, {22, '6'}, {26, '7'}, {28, '8'}, {25, '9'},
      {27, '-'}, {24, '='}, {43, ','}, {47, '.'}, {44, '/'}, {41, ';'}, {39, '\''}, {33, '['}, {30, ']'},
      {42, '\\'}, {50, '`'},
  };
  for (auto [c, ch] : table)
    if (c == code) return platform::KeyForRune(static_cast<char32_t>(ch));
  return 0;
}

// The four-character code that KBGetLayoutType returns for an ISO keyboard; its bytes spell "ISO"
// and a space.
constexpr uint32_t kISO = 0x49534F20;

// Asks the event itself for its keyboard type first, so with two keyboards attached the one that
// sent the key decides. The system's current type stands in when the event has no CGEvent or the
// field is zero.
uint32_t eventLayoutType(id e) {
  loadKeys();
  int64_t type = 0;
  if (id cg = sendID(e, "CGEvent")) type = CGEventGetIntegerValueField(cg, 10);
  if (type == 0) type = LMGetKbdType() & 0xff;
  return KBGetLayoutType(static_cast<int16_t>(type));
}

uint16_t keyCodeOf(id e) { return static_cast<uint16_t>(sendInt(e, "keyCode")); }

// The key by meaning: the layout-independent codes first, then the first character of the event
// without its modifiers. A dead key can yield no characters at all, hence the 0 for an empty
// string.
platform::Key eventKey(id e) {
  uint16_t code = keyCodeOf(e);
  if (platform::Key k = specialKey(code)) return k;
  std::string chars = stringFromNS(sendID(e, "charactersIgnoringModifiers"));
  if (chars.empty()) return 0;
  return platform::KeyForRune(base::utf::DecodeRune(chars).r);
}

// The key by position, whatever character the layout puts there. The ISO test has to come first,
// because positionKey would answer code 50 with '`', while on an ISO keyboard that role belongs to
// code 10.
platform::Key physicalKey(id e) {
  uint16_t code = keyCodeOf(e);
  if ((code == 10 || code == 50) && eventLayoutType(e) == kISO) return code == 10 ? pk::Grave : 0;
  if (platform::Key k = specialKey(code)) return k;
  return positionKey(code);
}

// Follows the same ISO rule as physicalKey and must change along with it: there code 10 gives 53,
// the position physicalKey calls Grave, and code 50 gives 100. Other keys go through the general
// table.
platform::KeyCode eventKeyCode(id e) {
  uint16_t code = keyCodeOf(e);
  if ((code == 10 || code == 50) && eventLayoutType(e) == kISO) return code == 10 ? 53 : 100;
  return platform::MacKeyCodeToHID(code);
}

platform::Modifiers eventMods(id e) { return platform::MacModifiers(static_cast<uint64_t>(sendInt(e, "modifierFlags"))); }

// Window coordinates to view coordinates; a null source view tells AppKit that the point is in the
// window's own system.
std::pair<double, double> location(surface* s, id e) {
  NSPoint p = sendTyped<NSPoint>(e, sel("locationInWindow"));
  NSPoint v = sendTyped<NSPoint, NSPoint, id>(s->view, sel("convertPoint:fromView:"), p, nullptr);
  return {v.X, v.Y};
}

// Tells pens and touches from mice by the event's subtype. Pressure is read for subtype 1 alone,
// and as a float, because that is the type the selector returns and a wrong return type would read
// garbage.
std::pair<platform::PointerKind, double> mouseDevice(id e) {
  switch (sendInt(e, "subtype") & 0xffff) {
    case 1: return {platform::PointerKind::Pen, sendTyped<float>(e, sel("pressure"))};
    case 2: return {platform::PointerKind::Pen, 0};
    case 3: return {platform::PointerKind::Touch, 0};
    default: return {platform::PointerKind::Mouse, 0};
  }
}

// Side buttons act as the Back and Forward keys: a press becomes KeyDown and a release KeyUp.
// Moves with such a button held send nothing.
void sideButton(surface* s, Kind kind, bool back, platform::Modifiers mods) {
  if (kind != Kind::PointerPress && kind != Kind::PointerRelease) return;
  platform::SurfaceEvent ev;
  ev.Kind = kind == Kind::PointerPress ? Kind::KeyDown : Kind::KeyUp;
  ev.Key = back ? pk::Back : pk::Forward;
  ev.Mods = mods;
  s->send(ev);
}

// Common path of the mouse handlers. The button argument is the handler's nominal one, 0 for left,
// 1 for right and 2 for any other; isDown and isUp are set just by the left button's press and
// release.
void mouse(id self, Kind kind, id e, int64_t button, bool isDown, bool isUp) {
  surface* s = surfaceOf(self);
  if (!s) return;
  platform::Modifiers mods = eventMods(e);
  if (button == 2) {
    int64_t n = sendInt(e, "buttonNumber");
    // Buttons 3 and 4 leave here as keys and never become pointer events. Any higher number is
    // folded into 2 below, so button 7 arrives as 2.
    if (n == 3 || n == 4) {
      sideButton(s, kind, n == 3, mods);
      return;
    }
    button = std::min<int64_t>(n, 2);
  }
  // Decided once, at the left press, and kept until the left release. Control+click therefore
  // stays a button 1 gesture through its drag and release, even if Control is let go halfway.
  if (isDown && button == 0) s->secondaryClick = (mods & platform::ModControl) || sendInt(e, "buttonNumber") == 1;
  if (s->secondaryClick && button == 0) button = 1;
  // Comes after the rewrite above, so a Control+click does not count as a left press for the
  // window.
  if (kind == Kind::PointerPress && button == 0) s->w->pressedLeft(e);
  // Done before the press is sent, so when the click moves focus here the content sees Focus first
  // and PointerPress second.
  if (kind == Kind::PointerPress) send(s->w->win, "makeFirstResponder:", s->view);
  auto [x, y] = location(s, e);
  auto [pointer, pressure] = mouseDevice(e);
  platform::SurfaceEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Clicks = sendInt(e, "clickCount");
  ev.Mods = mods;
  ev.Pointer = pointer;
  ev.Pressure = pressure;
  s->send(ev);
  // Cleared after the send, so the release itself still carried button 1 like its press.
  if (isUp && button != 2) s->secondaryClick = false;
}

void mouseDown(id self, SEL, id e) { mouse(self, Kind::PointerPress, e, 0, true, false); }
void mouseUp(id self, SEL, id e) { mouse(self, Kind::PointerRelease, e, 0, false, true); }
void mouseDragged(id self, SEL, id e) { mouse(self, Kind::PointerMove, e, 0, false, false); }
// The right-button handlers pass neither flag, so a real right click neither starts nor ends
// secondaryClick.
void rightMouseDown(id self, SEL, id e) { mouse(self, Kind::PointerPress, e, 1, false, false); }
void rightMouseUp(id self, SEL, id e) { mouse(self, Kind::PointerRelease, e, 1, false, false); }
void rightMouseDragged(id self, SEL, id e) { mouse(self, Kind::PointerMove, e, 1, false, false); }
void otherMouseDown(id self, SEL, id e) { mouse(self, Kind::PointerPress, e, 2, false, false); }
void otherMouseUp(id self, SEL, id e) { mouse(self, Kind::PointerRelease, e, 2, false, false); }
void otherMouseDragged(id self, SEL, id e) { mouse(self, Kind::PointerMove, e, 2, false, false); }
void mouseMoved(id self, SEL, id e) { mouse(self, Kind::PointerMove, e, 0, false, false); }

void applyCursor(surface* s);
platform::SurfaceEvent keyEvent(Kind kind, id e);

// The pointer's position in the view, from the screen.
std::pair<double, double> pointerInView(surface* s) {
  NSPoint m = sendTyped<NSPoint>(reinterpret_cast<id>(objcClass("NSEvent")), sel("mouseLocation"));
  // AppKit converts rectangles from the screen, so the point travels as the origin of an empty
  // one. No event is needed, which lets applyCursor use this at any time.
  NSRect inWin = sendTyped<NSRect, NSRect>(s->w->win, sel("convertRectFromScreen:"), NSRect{m, {0, 0}});
  NSPoint v = sendTyped<NSPoint, NSPoint, id>(s->view, sel("convertPoint:fromView:"), inWin.Origin, nullptr);
  return {v.X, v.Y};
}

// Reports a pen sample as a move with its pressure, at the position the pointer has now rather
// than one read from the event.
void tabletPoint(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  auto [x, y] = pointerInView(s);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::PointerMove;
  ev.X = x;
  ev.Y = y;
  ev.Pointer = platform::PointerKind::Pen;
  ev.Pressure = sendTyped<float>(e, sel("pressure"));
  ev.Mods = eventMods(e);
  s->send(ev);
}

// Key-ups with Command held reach the surface that is its window's first
// responder through a monitor (AppKit sends no keyUp: for them); the
// event goes no further.
void watchCommandKeyUps() {
  // One monitor serves the whole process: the first surface to gain focus installs it and later
  // calls return at once.
  static id monitor = nullptr;
  if (monitor) return;
  Block handler = newBlock<id, id>([](Block, id e) -> id {
    Backend* b = currentBackend();
    // Returning the event lets it go on its usual way. Key-ups without Command must take this
    // exit, or keyUp would never see them.
    if (!b || !(eventMods(e) & platform::ModCommand)) return e;
    id w = sendID(e, "window");
    id responder = w ? sendID(w, "firstResponder") : nullptr;
    // With no window or no first responder the lookup ends as "not found" and the event passes
    // through untouched.
    auto it = responder ? b->bySurface.find(responder) : b->bySurface.end();
    if (it == b->bySurface.end()) return e;
    it->second->send(keyEvent(Kind::KeyUp, e));
    return nullptr;
  });
  // The mask has bit 11 set, which selects key-up events. The monitor is retained because the call
  // returns an object this code does not own.
  monitor = retain(sendID(reinterpret_cast<id>(objcClass("NSEvent")), "addLocalMonitorForEventsMatchingMask:handler:",
                          uint64_t{2048}, handler));
  // Gives up this function's own reference to the block; the installed monitor holds the block
  // from here on.
  blockRelease(handler);
}

void mouseEntered(id self, SEL, id) {
  surface* s = surfaceOf(self);
  if (!s) return;
  // Set before applying, and read by SetCursor: while it is false a new cursor is stored but not
  // shown.
  s->inside = true;
  applyCursor(s);
}
void mouseExited(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  auto [x, y] = location(s, e);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::PointerLeave;
  ev.X = x;
  ev.Y = y;
  ev.Mods = eventMods(e);
  s->send(ev);
  s->inside = false;
}
void cursorUpdate(id self, SEL, id) {
  if (surface* s = surfaceOf(self)) applyCursor(s);
}

void scrollWheel(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  double dx = sendTyped<double>(e, sel("scrollingDeltaX")), dy = sendTyped<double>(e, sel("scrollingDeltaY"));
  bool precise = sendBool(e, "hasPreciseScrollingDeltas");
  // Without precise deltas the values count lines, and one line is taken as 40 units.
  if (!precise) dx *= 40, dy *= 40;
  auto [x, y] = location(s, e);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::Scroll;
  ev.X = x;
  ev.Y = y;
  // The sign is turned round, since AppKit's deltas say how the content moves. A plain wheel
  // reporting -2 vertically becomes -80 after scaling and is sent as DY = 80.
  ev.DX = -dx;
  ev.DY = -dy;
  ev.Precise = precise;
  ev.Momentum = sendInt(e, "momentumPhase") != 0;
  ev.Mods = eventMods(e);
  s->send(ev);
}

void magnify(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  auto [x, y] = location(s, e);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::Magnify;
  ev.X = x;
  ev.Y = y;
  // AppKit reports the change since the last event, so 0.1 is sent as a factor of 1.1 and 0 would
  // leave the size as it is. The receiver multiplies the factors up.
  ev.Scale = 1 + sendTyped<double>(e, sel("magnification"));
  ev.Mods = eventMods(e);
  s->send(ev);
}

void swipe(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  double dx = sendTyped<double>(e, sel("deltaX"));
  // Vertical swipes have no horizontal part and are dropped here.
  if (dx == 0) return;
  // A swipe has no release of its own, so both halves are sent together and the key is not left
  // held down.
  for (Kind k : {Kind::KeyDown, Kind::KeyUp}) {
    platform::SurfaceEvent ev;
    ev.Kind = k;
    ev.Key = dx > 0 ? pk::Back : pk::Forward;
    ev.Mods = eventMods(e);
    s->send(ev);
  }
}

// Shared by keyDown, keyUp and the Command key-up monitor, so all three describe a key alike.
// Repeat is not filled in; keyDown sets it afterwards.
platform::SurfaceEvent keyEvent(Kind kind, id e) {
  platform::SurfaceEvent ev;
  ev.Kind = kind;
  ev.Key = eventKey(e);
  ev.PhysicalKey = physicalKey(e);
  ev.Code = eventKeyCode(e);
  ev.Mods = eventMods(e);
  return ev;
}

void keyUp(id self, SEL, id e) {
  if (surface* s = surfaceOf(self)) s->send(keyEvent(Kind::KeyUp, e));
}

// Sends up to two kinds of event: first the whole modifier state, then the press or release of the
// one key that changed it.
void flagsChanged(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev;
  ev.Kind = Kind::ModifiersChanged;
  ev.Mods = eventMods(e);
  s->send(ev);
  platform::FlagsChange c = platform::MacFlagsChanged(keyCodeOf(e), static_cast<uint64_t>(sendInt(e, "modifierFlags")));
  // No code means the change cannot be tied to a modifier key; the ModifiersChanged event already
  // sent is then all there is.
  if (c.Code == 0) return;
  auto raw = [&](Kind k) {
    platform::SurfaceEvent r;
    r.Kind = k;
    r.Code = c.Code;
    r.Mods = ev.Mods;
    s->send(r);
  };
  // This code gets a press and a release at once, whichever way its flag went, so the content does
  // not see it as held between two events.
  if (c.Code == 57) {
    raw(Kind::PhysicalKeyDown);
    raw(Kind::PhysicalKeyUp);
    return;
  }
  raw(c.Down ? Kind::PhysicalKeyDown : Kind::PhysicalKeyUp);
}

// Accepts focus even when no surface is attached to the view. The key-up monitor is set up here
// because it matters just for a view that is first responder.
bool becomeFirstResponder(id self, SEL) {
  if (surface* s = surfaceOf(self)) {
    watchCommandKeyUps();
    platform::SurfaceEvent ev;
    ev.Kind = Kind::Focus;
    s->send(ev);
  }
  return true;
}
bool resignFirstResponder(id self, SEL) {
  if (surface* s = surfaceOf(self)) {
    platform::SurfaceEvent ev;
    ev.Kind = Kind::Blur;
    s->send(ev);
  }
  return true;
}

void editCommand(id self, const char* name, bool repeatable) {
  surface* s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev;
  ev.Kind = Kind::EditCommand;
  ev.Text = name;
  // The action carries no event, so whether it came from a held shortcut is read from the
  // application's current event. The type is tested first because isARepeat raises for events that
  // are not key events. A command picked with the mouse leaves Repeat false.
  if (repeatable) {
    id cur = sendID(s->w->b->app, "currentEvent");
    ev.Repeat = cur && sendInt(cur, "type") == 10 && sendBool(cur, "isARepeat");
  }
  s->send(ev);
}
void copyCmd(id self, SEL, id) { editCommand(self, "copy", true); }
void cutCmd(id self, SEL, id) { editCommand(self, "cut", true); }
void pasteCmd(id self, SEL, id) { editCommand(self, "paste", true); }
void selectAllCmd(id self, SEL, id) { editCommand(self, "selectAll", true); }
void undoCmd(id self, SEL, id) { editCommand(self, "undo", true); }
void redoCmd(id self, SEL, id) { editCommand(self, "redo", true); }
void deleteCmd(id self, SEL, id) { editCommand(self, "delete", true); }
void pastePlainCmd(id self, SEL, id) { editCommand(self, "pasteAndMatchStyle", false); }

bool validateMenuItem(id self, SEL, id item) {
  // The names must stay equal to those the command handlers pass to editCommand, since the content
  // is asked about a command by the same name it will later receive.
  static const std::pair<const char*, const char*> table[] = {
      {"cut:", "cut"},     {"copy:", "copy"},           {"paste:", "paste"}, {"pasteAsPlainText:", "pasteAndMatchStyle"},
      {"delete:", "delete"}, {"selectAll:", "selectAll"}, {"undo:", "undo"},   {"redo:", "redo"},
  };
  SEL action = reinterpret_cast<SEL>(send(item, "action").r0);
  for (auto [selector, name] : table) {
    // Selectors are unique per name within the runtime, so comparing pointers is enough.
    if (action != sel(selector)) continue;
    surface* s = surfaceOf(self);
    if (!s) return false;
    platform::SurfaceEvent ev;
    ev.Kind = Kind::EditCommandQuery;
    ev.Text = name;
    // The content's answer to the query enables or greys the item. Actions outside the table fall
    // through to the end and stay enabled.
    return s->send(ev);
  }
  return true;
}

// ---- cursors ----

// A PNG of one fully transparent pixel; empty when encoding fails.
std::vector<uint8_t> transparentPixelPNG() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 1;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  const uint8_t pixel[4] = {0, 0, 0, 0};
  png_alloc_size_t size = 0;
  // The first call has no buffer and just reports the size needed; the second writes into a buffer
  // of that size. The final resize trims the vector to what was really written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixel, 0, nullptr) || size == 0) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixel, 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// Gives the selector to try first and, through fallback, a second choice or null. Neither is
// promised to exist on the running system, so nsCursor checks before sending. Values 6, 7 and 22
// are dealt with there and do not reach this switch.
const char* cursorSelector(platform::Cursor c, const char** fallback) {
  *fallback = nullptr;
  switch (c) {
    case 1: return "pointingHandCursor";
    case 2: return "IBeamCursor";
    case 3: case 10: return "openHandCursor";
    case 29: *fallback = "openHandCursor"; return "_moveCursor";
    case 4: return "resizeLeftRightCursor";
    case 5: return "resizeUpDownCursor";
    case 8: return "operationNotAllowedCursor";
    case 30: *fallback = "operationNotAllowedCursor"; return "_noDropCursor";
    case 31: *fallback = "openHandCursor"; return "_allScrollCursor";
    case 9: return "crosshairCursor";
    case 11: return "closedHandCursor";
    case 12: return "resizeUpCursor";
    case 13: return "resizeRightCursor";
    case 14: return "resizeDownCursor";
    case 15: return "resizeLeftCursor";
    case 16: *fallback = "resizeLeftRightCursor"; return "columnResizeCursor";
    case 17: *fallback = "resizeUpDownCursor"; return "rowResizeCursor";
    case 18: return "IBeamCursorForVerticalLayout";
    case 19: return "dragCopyCursor";
    case 20: return "dragLinkCursor";
    case 21: return "contextualMenuCursor";
    case 23: return "busyButClickableCursor";
    case 24: *fallback = "busyButClickableCursor"; return "_waitCursor";
    case 25: return "_helpCursor";
    case 26: *fallback = "crosshairCursor"; return "_cellCursor";
    case 27: return "_zoomInCursor";
    case 28: return "_zoomOutCursor";
    default: return "arrowCursor";
  }
}

// Whether NSCursor has the class method. The runtime here lists no
// methods, so private ones are asked like public ones.
bool hasCursor(id cls, const char* name) { return respondsTo(cls, name); }

// The hidden cursor: one transparent pixel, made once and kept. Null when
// the picture cannot be made.
id noCursor() {
  static id cursor = nullptr;
  // A success is kept for good, while a failure is not remembered, so the next request tries
  // again.
  if (cursor) return cursor;
  std::vector<uint8_t> png = transparentPixelPNG();
  if (png.empty()) return nullptr;
  // The pool frees the temporary objects made on the way. The cursor comes from alloc and init, so
  // it is owned and outlives the pool.
  withPool([&] {
    id image = sendID(sendID(reinterpret_cast<id>(objcClass("NSImage")), "alloc"), "initWithData:", nsData(png));
    if (!image) return;
    id c = sendID(reinterpret_cast<id>(objcClass("NSCursor")), "alloc");
    cursor = sendTyped<id, id, NSPoint>(c, sel("initWithImage:hotSpot:"), image, NSPoint{0, 0});
    // Drops this function's own reference to the image; the cursor keeps the one it needs.
    release(image);
  });
  return cursor;
}

id nsCursor(platform::Cursor c) {
  id cls = reinterpret_cast<id>(objcClass("NSCursor"));
  // The two diagonal resize cursors try three sources in turn: the public frame-resize method,
  // then a private selector, then the arrow. A null result counts as a miss and moves on to the
  // next.
  if (c == 6 || c == 7) {
    if (respondsTo(cls, "frameResizeCursorFromPosition:inDirections:"))
      if (id r = sendID(cls, "frameResizeCursorFromPosition:inDirections:", int64_t{c == 6 ? 3 : 9}, int64_t{3}))
        return r;
    const char* private_ = c == 6 ? "_windowResizeNorthWestSouthEastCursor" : "_windowResizeNorthEastSouthWestCursor";
    if (hasCursor(cls, private_))
      if (id r = sendID(cls, private_)) return r;
    return sendID(cls, "arrowCursor");
  }
  if (c == 22) {
    if (id r = noCursor()) return r;
    return sendID(cls, "arrowCursor");
  }
  const char* fallback = nullptr;
  const char* name = cursorSelector(c, &fallback);
  // Value 29 asks for "_moveCursor", then "openHandCursor", then "arrowCursor"; value 25 has no
  // second choice and goes straight to the arrow. An unchecked selector would raise, so private
  // names must not skip this line.
  if (!hasCursor(cls, name)) name = fallback && hasCursor(cls, fallback) ? fallback : "arrowCursor";
  return sendID(cls, name);
}

void applyCursor(surface* s) {
  if (!hasClass("NSCursor")) return;
  // Over an embedded page the page's own cursor stays.
  if (!s->placed.empty()) {
    auto [x, y] = pointerInView(s);
    if (s->webViewAt(x, y)) return;
  }
  if (id c = nsCursor(s->cursor)) send(c, "set");
}

// ---- text input ----

std::string text(const std::u32string& r) {
  std::string out;
  for (char32_t c : r) base::utf::AppendRune(out, c);
  return out;
}
// Length in UTF-16 units of the characters from index from up to index to. Characters above U+FFFF
// take two, so U+0061 followed by U+1F600 gives 3. The end may lie past the string, which is how
// callers ask for "all of it" with SIZE_MAX.
int64_t u16len(const std::u32string& r, size_t from, size_t to) {
  int64_t n = 0;
  for (size_t i = from; i < to && i < r.size(); i++) n += r[i] > 0xFFFF ? 2 : 1;
  return n;
}

// AppKit may hand over a plain or an attributed string; the attributed one is reduced to its
// characters. Null or an object with no usable text gives an empty string.
std::string objString(id o) {
  if (!o) return "";
  if (respondsTo(o, "string")) o = sendID(o, "string");
  else if (!respondsTo(o, "UTF8String") && respondsTo(o, "stringValue")) o = sendID(o, "stringValue");
  return o && respondsTo(o, "UTF8String") ? stringFromNS(o) : "";
}

int64_t clampBound(uint64_t v) { return v > static_cast<uint64_t>(kClampMax) ? kClampMax : static_cast<int64_t>(v); }
// Turns location and length into start and end: location 5 with length 3 becomes 5 to 8.
platform::TextRange clampRange(NSRange r) {
  return platform::TextRange{clampBound(r.location), clampBound(r.location + r.length)};
}
// The way back. A range whose end lies before its start gets length 0, because the unsigned field
// would turn a negative length into a huge one.
NSRange fromRange(platform::TextRange r) {
  return NSRange{static_cast<uint64_t>(r.Start), static_cast<uint64_t>(std::max<int64_t>(r.End - r.Start, 0))};
}

// The selection [s, e) of the state's text, clamped.
std::pair<size_t, size_t> selection(const surface* s, const std::u32string& t) {
  // The result keeps a <= b <= n, which the substr calls of the callers rely on. With five
  // characters, Start 7 and End 2 both become 5. Indexes count characters, not UTF-16 units.
  size_t n = t.size();
  size_t a = static_cast<size_t>(std::clamp<int64_t>(s->input.Start, 0, static_cast<int64_t>(n)));
  size_t b = static_cast<size_t>(std::clamp<int64_t>(s->input.End, static_cast<int64_t>(a), static_cast<int64_t>(n)));
  return {a, b};
}
// The text as the input method sees it: the composition stands in place of the selection. "hello"
// with [1, 3) selected and "XY" being composed reads "hXYlo". The state's own text does not
// contain the composition.
std::u32string composed(const surface* s) {
  std::u32string t = base::utf::Runes(s->input.Text);
  if (s->marked.empty()) return t;
  auto [a, b] = selection(s, t);
  return t.substr(0, a) + base::utf::Runes(s->marked) + t.substr(b);
}

// Maps a UTF-16 range over the composed text to character indexes in the state's text, in two
// steps: units to characters, then the composition taken out. Take "hello" with [1, 3) selected
// and "XYZ" composed, seen as "hXYZlo". Location 4, length 1 walks to 4 and 5; st is 1, d is 2 and
// cEnd is 4, so it becomes 3 to 4, the same "l" in "hello".
std::pair<int64_t, int64_t> textRange(const surface* s, uint64_t l, uint64_t k) {
  std::u32string c = composed(s);
  auto walk = [&](uint64_t u) {
    // Counts units down while stepping over characters. An offset in the middle of a surrogate
    // pair lands after that pair, and one beyond the text lands at its end.
    int64_t a = static_cast<int64_t>(std::min<uint64_t>(u, static_cast<uint64_t>(kClampMax)));
    int64_t i = 0;
    while (a > 0 && static_cast<size_t>(i) < c.size()) a -= c[static_cast<size_t>(i++)] > 0xFFFF ? 2 : 1;
    return i;
  };
  int64_t from = walk(l);
  // The sum would wrap for a huge length, so it stops at the largest value and the walk then ends
  // at the text's end.
  int64_t to = walk(l > UINT64_MAX - k ? UINT64_MAX : l + k);
  if (s->marked.empty()) return {from, to};
  std::u32string t = base::utf::Runes(s->input.Text);
  auto [sa, sb] = selection(s, t);
  int64_t st = static_cast<int64_t>(sa), d = static_cast<int64_t>(sb - sa);
  int64_t cEnd = st + static_cast<int64_t>(base::utf::Runes(s->marked).size());
  // Touching the composition means touching the selection it covers. In the example above,
  // location 2 with length 1 lies inside "XYZ" and widens to 1 to 3, the whole selection.
  if (from > st && from < cEnd) from = st;
  else if (from >= cEnd) from = from - (cEnd - st) + d;
  if (to > st) to = st + d + std::max<int64_t>(to - cEnd, 0);
  return {from, to};
}

id inputContext(surface* s) { return sendID(s->view, "inputContext"); }

// Forgets the composition both here and in AppKit's input context. No event is sent, so the
// content is not told through this path.
void discardComposition(surface* s) {
  s->marked.clear();
  if (id ic = inputContext(s)) send(ic, "discardMarkedText");
}

// With a client the client alone knows about marked text; the surface's own marked string is used
// just without one.
bool hasMarked(surface* s) {
  if (s->input.Client) return s->input.Client->MarkedRange().second;
  return !s->marked.empty();
}

void sendWithheld(surface* s) {
  if (!s->withheldEvent) return;
  platform::SurfaceEvent e = *s->withheldEvent;
  // Emptied before the send, so anything the content triggers while handling the event cannot send
  // it a second time.
  s->withheldEvent.reset();
  s->send(e);
}

void setMarked(surface* s, const std::string& str, NSRange sel, NSRange rep) {
  // A client takes the ranges in UTF-16 units and does its own editing, so nothing is recorded
  // here. The selection is relative to the new string, the replacement range to the whole text.
  if (auto c = s->input.Client) {
    std::optional<platform::TextRange> r;
    if (rep.location != static_cast<uint64_t>(kNotFound)) r = clampRange(rep);
    c->SetMarkedText(r, str, platform::TextRange{static_cast<int64_t>(sel.location),
                                                  static_cast<int64_t>(sel.location + sel.length)});
    return;
  }
  platform::SurfaceEvent ev;
  ev.Kind = Kind::TextCompose;
  ev.Text = str;
  std::u16string u = base::utf::ToUTF16(str);
  // The caret arrives in UTF-16 units and is sent in characters. For U+1F600 followed by "a", a
  // location of 2 gives Caret 1. The limit also handles a location of "not found", which becomes
  // the end of the string.
  size_t units = static_cast<size_t>(std::min<uint64_t>(sel.location, u.size()));
  ev.Caret =
      static_cast<int64_t>(base::utf::Runes(base::utf::FromUTF16(std::u16string_view(u).substr(0, units))).size());
  if (rep.location != static_cast<uint64_t>(kNotFound)) {
    ev.Replace = true;
    // Has to run before the new composition is stored: the range refers to the text with the old
    // composition still in it.
    std::tie(ev.From, ev.To) = textRange(s, rep.location, rep.length);
  }
  s->marked = str;
  // The End field holds a length here, not an end position; selectedRange reads it back that way.
  s->markedSel = platform::TextRange{static_cast<int64_t>(sel.location), static_cast<int64_t>(sel.length)};
  bool accepted = s->send(ev);
  if (!accepted && !str.empty()) {
    // During a key press the refusal is just noted, and keyDown discards the composition once
    // interpretKeyEvents has returned. Outside of one it is discarded at once.
    if (s->keyDown)
      s->refused = true;
    else
      discardComposition(s);
  }
}

void insert(surface* s, const std::string& str, NSRange rep) {
  if (auto c = s->input.Client) {
    std::optional<platform::TextRange> r;
    if (rep.location != static_cast<uint64_t>(kNotFound)) r = clampRange(rep);
    c->ReplaceText(r, str);
    return;
  }
  platform::SurfaceEvent ev;
  ev.Kind = Kind::TextInsert;
  ev.Text = str;
  bool replace = rep.location != static_cast<uint64_t>(kNotFound);
  if (replace) {
    ev.Replace = true;
    // Computed while the old composition is still set, since clearing it below would change what
    // the offsets mean.
    std::tie(ev.From, ev.To) = textRange(s, rep.location, rep.length);
  }
  // An empty TextCompose closes the composition before the final text goes in, so the content does
  // not show both.
  if (!s->marked.empty()) {
    s->marked.clear();
    platform::SurfaceEvent end;
    end.Kind = Kind::TextCompose;
    s->send(end);
  }
  // An empty string without a range has no more to do than end the composition. With a range it
  // goes on, as it then deletes that range.
  if (str.empty() && !replace) return;
  s->send(ev);
}

// Keeps what can be typed as text. Control characters go, and so does U+F700 to U+F8FF, where
// AppKit puts arrows and other function keys in an event's characters.
std::string typed(const std::string& in) {
  std::string out;
  for (char32_t c : base::utf::Runes(in))
    if (c >= 32 && c != 127 && !(c >= 0xF700 && c <= 0xF8FF)) base::utf::AppendRune(out, c);
  return out;
}

void keyDown(id self, SEL, id e) {
  surface* s = surfaceOf(self);
  if (!s) return;
  platform::Modifiers mods = eventMods(e);
  // Option does not count against plain, since it is used to type characters on many layouts.
  bool plain = s->input.Active && !(mods & (platform::ModControl | platform::ModCommand));
  // The Linux input method's own chords (Ctrl+Shift+U starts a code
  // point) come as Command+Shift: they go to it too.
  bool imChord = s->input.Active && (mods & platform::ModCommand) && (mods & platform::ModShift) &&
                 !(mods & platform::ModControl);
  bool route = (plain || imChord) && !s->input.NoInputMethod;
  platform::SurfaceEvent ev = keyEvent(Kind::KeyDown, e);
  ev.Repeat = sendBool(e, "isARepeat");
  bool composing = route && hasMarked(s);
  // While text is being composed the key belongs to the input method first, so the event is held
  // back. Otherwise the content gets KeyDown before any text the key produces.
  if (!composing) s->send(ev);
  // Handling the event may have taken the surface away, so it is looked up again before s is used.
  if (!surfaceOf(self)) return;
  // A held key with nothing being composed skips the input method, and its character is inserted
  // directly below at each repeat.
  bool direct = route && !s->input.Client && ev.Repeat && !hasMarked(s);
  if (route && !direct) {
    s->keyDown = true;
    if (composing) s->withheldEvent = ev;
    // Runs to its end before returning and calls back into insertText, setMarkedText or doCommand
    // meanwhile. The keyDown flag and the withheld event are meant for those callbacks, so they
    // are set before it and cleared after it.
    send(self, "interpretKeyEvents:", nsArray({e}));
    s->keyDown = false;
    // If doCommand did not send the event, the input method used up the key and the content does
    // not hear of it.
    s->withheldEvent.reset();
    if (s->refused) {
      s->refused = false;
      discardComposition(s);
    }
    return;
  }
  // Keys with Control or Command, and keys without an active input, have had their KeyDown and
  // produce no text.
  if (!plain) return;
  std::string t = typed(objString(sendID(e, "characters")));
  if (!t.empty()) insert(s, t, noRange());
}

// Asked by the desktop for every key: the focused text input takes Ctrl
// chords as control keys.
bool takesControlKeysRaw(id self, SEL) {
  surface* s = surfaceOf(self);
  return s && s->input.Active && s->input.ControlKeysRaw;
}

bool hasMarkedText(id self, SEL) {
  surface* s = surfaceOf(self);
  return s && hasMarked(s);
}

// The composition starts where the selection starts, measured in UTF-16 units. With U+1F600 before
// the selection and "XY" composed, the answer is location 2, length 2.
NSRange markedRange(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s) return noRange();
  if (auto c = s->input.Client) {
    auto [r, ok] = c->MarkedRange();
    return ok ? fromRange(r) : noRange();
  }
  if (s->marked.empty()) return noRange();
  std::u32string t = base::utf::Runes(s->input.Text);
  auto [a, b] = selection(s, t);
  (void)b;
  return NSRange{static_cast<uint64_t>(u16len(t, 0, a)),
                 static_cast<uint64_t>(u16len(base::utf::Runes(s->marked), 0, SIZE_MAX))};
}

NSRange selectedRange(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s || !s->input.Active) return noRange();
  if (auto c = s->input.Client) return fromRange(c->Selection().Range);
  std::u32string t = base::utf::Runes(s->input.Text);
  auto [a, b] = selection(s, t);
  uint64_t before = static_cast<uint64_t>(u16len(t, 0, a));
  // The selection inside the composition is moved by the text in front of it: 4 units before and a
  // caret at 2 give location 6. The second field is already a length.
  if (!s->marked.empty())
    return NSRange{before + static_cast<uint64_t>(s->markedSel.Start), static_cast<uint64_t>(s->markedSel.End)};
  return NSRange{before, static_cast<uint64_t>(u16len(t, a, b))};
}

void setMarkedText(id self, SEL, id str, NSRange sel, NSRange rep) {
  if (surface* s = surfaceOf(self)) setMarked(s, objString(str), sel, rep);
}

void unmarkText(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s) return;
  if (auto c = s->input.Client) {
    c->UnmarkText();
    return;
  }
  // Without a composition nothing is sent, so the content gets no stray end of one.
  if (s->marked.empty()) return;
  s->marked.clear();
  platform::SurfaceEvent ev;
  ev.Kind = Kind::TextCompose;
  s->send(ev);
}

// An empty list asks input methods for no styling; objString would drop attributes in any case.
id validAttributes(id, SEL) { return nsArray({}); }

id attributed(const std::string& t) {
  id a = sendID(reinterpret_cast<id>(objcClass("NSAttributedString")), "alloc");
  return sendID(sendID(a, "initWithString:", nsString(t)), "autorelease");
}

id substring(id self, SEL, NSRange r, NSRange* actual) {
  surface* s = surfaceOf(self);
  if (!s) return nullptr;
  if (auto c = s->input.Client) {
    auto [t, got] = c->TextForRange(clampRange(r));
    if (actual) *actual = fromRange(got);
    return attributed(t);
  }
  // Cut from the composed text, so offsets agree with those that markedRange and selectedRange
  // report.
  std::u16string u = base::utf::ToUTF16(text(composed(s)));
  uint64_t m = u.size();
  uint64_t start = std::min(r.location, m);
  // Compares the length with what is left rather than adding first, which could overflow. With 5
  // units, location 3 and length 10 yield start 3 and end 5, reported as location 3, length 2.
  uint64_t end = std::min(m, r.length > m - start ? m : start + r.length);
  if (actual) *actual = NSRange{start, end - start};
  return attributed(base::utf::FromUTF16(std::u16string_view(u).substr(start, end - start)));
}

void insertText(id self, SEL, id str, NSRange rep) {
  if (surface* s = surfaceOf(self)) insert(s, objString(str), rep);
}

uint64_t characterIndex(id self, SEL, NSPoint p) {
  surface* s = surfaceOf(self);
  // Just a client can tell which character lies at a point; without one the answer is "not found".
  if (!s || !s->input.Client) return static_cast<uint64_t>(kNotFound);
  NSRect inWin = sendTyped<NSRect, NSRect>(s->w->win, sel("convertRectFromScreen:"), NSRect{p, {0, 0}});
  NSRect v = sendTyped<NSRect, NSRect, id>(s->view, sel("convertRect:fromView:"), inWin, nullptr);
  auto [i, ok] = s->input.Client->IndexForPoint(v.Origin.X, v.Origin.Y);
  return ok ? static_cast<uint64_t>(i) : static_cast<uint64_t>(kNotFound);
}

NSRect firstRect(id self, SEL, NSRange r, NSRange* actual) {
  surface* s = surfaceOf(self);
  if (!s) return NSRect{};
  platform::RectF rect;
  if (auto c = s->input.Client) {
    if (r.location == static_cast<uint64_t>(kNotFound)) return NSRect{};
    platform::TextInputClient::Bounds b = c->BoundsForRange(clampRange(r));
    if (!b.Found) return NSRect{};
    if (actual) *actual = fromRange(b.Actual);
    rect = b.Rect;
  } else {
    // Without a client the content reports a single caret rectangle, which serves for every range
    // asked about, and actual is left untouched.
    rect = s->input.Caret;
  }
  // A caret may have no width, and the rectangle given to AppKit is made at least 1 wide. It then
  // goes from view to window to screen coordinates.
  NSRect v{{rect.X, rect.Y}, {std::max(rect.W, 1.0), rect.H}};
  NSRect w = sendTyped<NSRect, NSRect, id>(s->view, sel("convertRect:toView:"), v, nullptr);
  return sendTyped<NSRect, NSRect>(s->w->win, sel("convertRectToScreen:"), w);
}

// Called during interpretKeyEvents for a key that stands for a command rather than text. If the
// composition is over by then, the withheld KeyDown goes to the content; if text is still marked,
// the key was the input method's. The selector itself is not looked at.
void doCommand(id self, SEL, SEL) {
  surface* s = surfaceOf(self);
  if (!s || !s->withheldEvent || hasMarked(s)) return;
  sendWithheld(s);
}

}  // namespace

// These four lie outside the unnamed namespace, so other sources can read an event by the same
// rules as the handlers here.
platform::Key keyOfEvent(id e) { return eventKey(e); }
platform::Key physicalKeyOfEvent(id e) { return physicalKey(e); }
platform::Modifiers modsOfEvent(id e) { return eventMods(e); }
std::pair<double, double> locationInSurface(surface* s, id e) { return location(s, e); }

std::vector<MethodDef> surfaceInputMethods() {
  // Selector names paired with their handlers. The colons count: a name that differs from AppKit's
  // by one of them would simply not be called.
  return {
      method("becomeFirstResponder", becomeFirstResponder),
      method("resignFirstResponder", resignFirstResponder),
      method("mouseDown:", mouseDown),
      method("mouseUp:", mouseUp),
      method("mouseDragged:", mouseDragged),
      method("rightMouseDown:", rightMouseDown),
      method("rightMouseUp:", rightMouseUp),
      method("rightMouseDragged:", rightMouseDragged),
      method("otherMouseDown:", otherMouseDown),
      method("otherMouseUp:", otherMouseUp),
      method("otherMouseDragged:", otherMouseDragged),
      method("mouseMoved:", mouseMoved),
      method("mouseEntered:", mouseEntered),
      method("mouseExited:", mouseExited),
      method("cursorUpdate:", cursorUpdate),
      method("scrollWheel:", scrollWheel),
      method("tabletPoint:", tabletPoint),
      method("magnifyWithEvent:", magnify),
      method("swipeWithEvent:", swipe),
      method("keyDown:", keyDown),
      method("keyUp:", keyUp),
      method("flagsChanged:", flagsChanged),
      method("copy:", copyCmd),
      method("cut:", cutCmd),
      method("paste:", pasteCmd),
      method("selectAll:", selectAllCmd),
      method("undo:", undoCmd),
      method("redo:", redoCmd),
      method("delete:", deleteCmd),
      method("pasteAsPlainText:", pastePlainCmd),
      method("validateMenuItem:", validateMenuItem),
  };
}

std::vector<MethodDef> textInputMethods() {
  // Methods with an NSRange in their signature spell out the type encoding by hand. In
  // "v40@0:8@16{_NSRange=QQ}24" the result is void, the arguments take 40 bytes, and self, the
  // selector, the object and the range start at 0, 8, 16 and 24. A changed signature needs its
  // string changed too.
  return {
      method("hasMarkedText", hasMarkedText),
      method("ruvoTakesControlKeysRaw", takesControlKeysRaw),
      MethodDef{sel("markedRange"), reinterpret_cast<void (*)()>(markedRange), "{_NSRange=QQ}16@0:8"},
      MethodDef{sel("selectedRange"), reinterpret_cast<void (*)()>(selectedRange), "{_NSRange=QQ}16@0:8"},
      MethodDef{sel("setMarkedText:selectedRange:replacementRange:"), reinterpret_cast<void (*)()>(setMarkedText),
                "v56@0:8@16{_NSRange=QQ}24{_NSRange=QQ}40"},
      method("unmarkText", unmarkText),
      method("validAttributesForMarkedText", validAttributes),
      MethodDef{sel("attributedSubstringForProposedRange:actualRange:"), reinterpret_cast<void (*)()>(substring),
                "@40@0:8{_NSRange=QQ}16^{_NSRange=QQ}32"},
      MethodDef{sel("insertText:replacementRange:"), reinterpret_cast<void (*)()>(insertText),
                "v40@0:8@16{_NSRange=QQ}24"},
      method("characterIndexForPoint:", characterIndex),
      MethodDef{sel("firstRectForCharacterRange:actualRange:"), reinterpret_cast<void (*)()>(firstRect),
                "{CGRect={CGPoint=dd}{CGSize=dd}}40@0:8{_NSRange=QQ}16^{_NSRange=QQ}32"},
      method("doCommandBySelector:", doCommand),
  };
}

// Nothing to free per surface: the key-up monitor and the hidden cursor belong to the whole
// process.
void destroyInput(surface*) {}

void surface::SetCursor(platform::Cursor c) {
  cursor = c;
  // Outside the view the cursor is just remembered, and mouseEntered applies it when the pointer
  // comes in.
  if (inside) applyCursor(this);
}

void surface::SetTextInput(const platform::TextInputState& state) {
  bool was = input.Active;
  // A running composition cannot outlive its input: it is dropped when the client changes, when
  // the input method is switched off, or when the input closes with text still marked. These tests
  // compare against the old state, so they must precede its replacement below.
  if (was && state.Client != input.Client) discardComposition(this);
  else if (was && state.Active && state.NoInputMethod && !input.NoInputMethod) discardComposition(this);
  else if (was && !state.Active && !marked.empty()) discardComposition(this);
  bool moved = state.Active != input.Active || state.Caret.X != input.Caret.X || state.Caret.Y != input.Caret.Y ||
               state.Caret.W != input.Caret.W || state.Caret.H != input.Caret.H;
  input = state;
  // Makes AppKit ask firstRect again, so the input method's candidate window follows the caret.
  // The send is fully qualified because the member function send would hide it here.
  if (state.Active && moved)
    if (id ic = inputContext(this)) ::ruvo::darwin::send(ic, "invalidateCharacterCoordinates");
}

}  // namespace ruvo::darwin
