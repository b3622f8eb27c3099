// Dragging sessions and drop destinations over XDND through GTK:
// NSDraggingItem, NSDraggingSession, NSFilePromiseProvider, the dragging
// methods of NSView (beginDraggingSessionWithItems:event:source:,
// registerForDraggedTypes:) and the dragging information a destination
// view is handed.
//
// A drag is gtk_drag_begin_with_coordinates on the window's drawing area.
// Its pasteboard items are offered under the X targets the clipboard uses
// (one value per target: a type from the first item that has it, URI lists
// joining every item's URIs), and their data providers run only when a
// destination asks for a target. The drag-session type is never offered
// over X: a destination in this process reads it from the source's items.
// A file promise goes out through XdndDirectSave: the destination names a
// file URI and the provider writes there, only when it is a local file.
//
// Drops from other applications read their data over the XdndSelection,
// with the clipboard's reader and its cap.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Drags carrying this type are kept apart from X by both ends: beginDragging leaves it out of the
// target list through isSessionTarget, and newDrop drops its name from a foreign drag's targets.
constexpr const char* kSessionFormat = "application/x-ruvo-drag-session";
constexpr const char* kXds = "XdndDirectSave0";
// The target index that stands for XdndDirectSave.
constexpr guint kXdsInfo = 0xFFFF;

// Bits of the operation masks that sources and destination views exchange. They are combined with
// OR, so 17 means copy or move; toGdk and fromGdk translate them at the border with GTK.
constexpr unsigned long kOpCopy = 1, kOpLink = 2, kOpGeneric = 4, kOpMove = 16;

// Filled in by defineDragging and nil until it has run, so neither a session, a drop record nor a
// drag pasteboard can be made before that.
Class draggingItemClass, sessionClass, promiseClass, infoClass, dragBoardClass, promiseTypesClass;

// Two lowercase digits per byte, high half first: the text "ap" (bytes 0x61, 0x70) becomes "6170".
// The loop variable must stay unsigned, since a signed byte of 0x80 or more would give a negative
// index into the digit table.
std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The pasteboard type the session text travels under, whichever way it is
// named.
bool isSessionTarget(const PasteboardTarget& t) {
  // Built once, on the first call. Either spelling may turn up as the X target name or as the
  // pasteboard type, so all four pairings are tested; one missed pairing would let the session
  // text out to other programs.
  static const std::string hexType = "dev.ruvo.mime." + hex(kSessionFormat);
  return t.target == kSessionFormat || t.target == hexType || t.type == hexType || t.type == kSessionFormat;
}

// Copies by length and not up to a NUL, so binary data survives whole. A nil object and an object
// whose bytes pointer is null both give an empty string, which callers can't tell from data of
// zero length.
std::string dataBytes(id data) {
  if (!data) return {};
  auto* p = send<const char*>(data, sel("bytes"));
  auto n = send<unsigned long>(data, sel("length"));
  return p ? std::string(p, n) : std::string();
}

// Generic has no counterpart in GDK and is folded into copy: a mask of 20 (generic 4 and move 16)
// becomes COPY | MOVE. Bits outside the four constants are dropped, and a mask with none of them
// gives 0, no action.
GdkDragAction toGdk(unsigned long mask) {
  int a = 0;
  if (mask & (kOpCopy | kOpGeneric)) a |= GDK_ACTION_COPY;
  if (mask & kOpMove) a |= GDK_ACTION_MOVE;
  if (mask & kOpLink) a |= GDK_ACTION_LINK;
  return static_cast<GdkDragAction>(a);
}

// Not an exact inverse of toGdk: generic (4) goes out as COPY and comes back as 1. Code that
// compares an operation after the round trip must expect copy in place of generic.
unsigned long fromGdk(int actions) {
  unsigned long m = 0;
  if (actions & GDK_ACTION_COPY) m |= kOpCopy;
  if (actions & GDK_ACTION_MOVE) m |= kOpMove;
  if (actions & GDK_ACTION_LINK) m |= kOpLink;
  return m;
}

// ---- NSDraggingItem ----

struct DraggingItemImpl : Impl {
  // What supplies the item's data. beginDragging accepts an NSPasteboardItem here or an object
  // that answers writableTypesForPasteboard:, and skips an item whose writer is nil or neither of
  // these.
  id writer = nullptr;    // retained
  id contents = nullptr;  // retained NSImage
  Rect frame{};
  ~DraggingItemImpl() override {
    objc_release(writer);
    objc_release(contents);
  }
};
DraggingItemImpl& draggingItem(id self) { return as<DraggingItemImpl>(self, "NSDraggingItem"); }

// The frame stays zero and the contents nil until setDraggingFrame:contents: is called. Such an
// item still offers its data in a drag, but setDragIcon leaves it out of the picture.
id draggingItemInit(id self, SEL, id writer) {
  auto* d = new DraggingItemImpl;
  d->writer = objc_retain(writer);
  reinterpret_cast<foundation::Box*>(self)->impl = d;
  return self;
}
void setDraggingFrame(id self, SEL, Rect frame, id contents) {
  DraggingItemImpl& d = draggingItem(self);
  d.frame = frame;
  // Retained before the old image is released: when the same image is set again, releasing first
  // could free it while it is still needed.
  objc_retain(contents);
  objc_release(d.contents);
  d.contents = contents;
}
Rect draggingFrame(id self, SEL) { return draggingItem(self).frame; }
id draggingItemItem(id self, SEL) { return draggingItem(self).writer; }

// ---- the pasteboard of a drag ----

struct DragBoardImpl : Impl {
  // Each entry owns one reference, which the destructor gives back. Whoever fills the list must
  // therefore hand over items already retained for it, as beginDragging does.
  std::vector<id> items;  // retained
  ~DragBoardImpl() override {
    for (id i : items) objc_release(i);
  }
};
DragBoardImpl& dragBoard(id self) { return as<DragBoardImpl>(self, "drag pasteboard"); }

// Takes over the references held in the list and adds none. The caller owns the returned object
// and must release it, as dragEnd and freeDrop do with theirs.
id newDragBoard(std::vector<id> items) {
  auto* b = new DragBoardImpl;
  b->items = std::move(items);
  return foundation::makeObject(dragBoardClass, b);
}

std::vector<std::string> typesOf(id item) {
  std::vector<std::string> out;
  id arr = send<id>(item, sel("types"));
  unsigned long n = arr ? send<unsigned long>(arr, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) out.push_back(foundation::StringText(send<id>(arr, sel("objectAtIndex:"), i)));
  return out;
}

// The union of all items' types in order of first appearance: items with types A, B and B, C give
// A, B, C. The order is kept because a reader may take an earlier type as the preferred one.
id boardTypes(id self, SEL) {
  std::vector<std::string> out;
  for (id i : dragBoard(self).items)
    for (const auto& t : typesOf(i))
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (const auto& t : out) {
    id s = foundation::NewString(t);
    send<void>(arr, sel("addObject:"), s);
    objc_release(s);
  }
  return arr;
}
id boardItems(id self, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (id i : dragBoard(self).items) send<void>(arr, sel("addObject:"), i);
  return arr;
}
// The first item that lists the type answers, even if its data turns out to be nil; later items
// with the same type are not asked. This matches how targets are offered over X, one value for
// each type.
id boardData(id self, SEL, id type) {
  std::string t = foundation::StringText(type);
  for (id i : dragBoard(self).items) {
    auto types = typesOf(i);
    if (std::find(types.begin(), types.end(), t) != types.end()) return send<id>(i, sel("dataForType:"), type);
  }
  return nullptr;
}
id boardString(id self, SEL, id type) {
  // Calls the method's function directly, so the selector argument is null; boardData doesn't use
  // it. The bytes go into the string as they are, with no check of the type asked for.
  id data = boardData(self, nullptr, type);
  if (!data) return nullptr;
  return objc_autorelease(foundation::NewString(dataBytes(data)));
}

// ---- NSFilePromiseProvider ----

struct PromiseImpl : Impl {
  std::string fileType;
  // The owner must keep the delegate alive or clear it here while a drag runs: it is asked for the
  // file's name when the drag begins and to write the file when a destination asks for it. With
  // nil the name is empty and the save is refused.
  id delegate = nullptr;  // not retained
};
PromiseImpl& promise(id self) { return as<PromiseImpl>(self, "NSFilePromiseProvider"); }

id promiseInit(id self, SEL, id fileType, id delegate) {
  auto* p = new PromiseImpl;
  p->fileType = foundation::StringText(fileType);
  p->delegate = delegate;
  reinterpret_cast<foundation::Box*>(self)->impl = p;
  return self;
}
id promiseFileType(id self, SEL) { return objc_autorelease(foundation::NewString(promise(self).fileType)); }
id promiseDelegate(id self, SEL) { return promise(self).delegate; }
void promiseSetDelegate(id self, SEL, id d) { promise(self).delegate = d; }
// The promise itself travels by XdndDirectSave: no types of its own.
id promiseWritableTypes(id, SEL, id) { return send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul); }
id promisePropertyList(id, SEL, id) { return nullptr; }

// Provides an NSPasteboardItem's types from a pasteboard writer that is no
// pasteboard item (a file promise's other types).
struct WriterTypesImpl : Impl {
  id writer = nullptr;  // retained
  ~WriterTypesImpl() override { objc_release(writer); }
};
// Runs when a destination wants the data, not when the drag starts. If the writer returns nil
// nothing is stored, and the item is left without data for that type.
void writerProvide(id self, SEL, id, id item, id type) {
  id w = as<WriterTypesImpl>(self, "writer types").writer;
  id data = send<id>(w, sel("pasteboardPropertyListForType:"), type);
  if (data) send<bool>(item, sel("setData:forType:"), data, type);
}

// ---- drags from this process ----

struct Session {
  id obj = nullptr;     // the NSDraggingSession (retained while it runs)
  id source = nullptr;  // retained
  id view = nullptr;    // retained
  id board = nullptr;   // the drag pasteboard (retained), its items offered
  std::vector<PasteboardTarget> targets;
  GdkDragContext* ctx = nullptr;
  GtkWidget* widget = nullptr;
  id promise = nullptr;  // the file promise offered by XdndDirectSave (retained)
  bool animates = false;
  bool failed = false, userCancelled = false, escaped = false;
};
// At most one drag leaves this process at a time. The handlers compare its context with theirs and
// ignore signals of any other drag, and beginDragging refuses while it is set.
Session* running = nullptr;

// The session object can outlive the drag if the application retains it. dragEnd therefore clears
// the pointer to the Session, and the methods check it; the animation flag is kept here as well so
// that its getter still answers afterwards.
struct SessionImpl : Impl {
  Session* s = nullptr;
  bool animates = false;
};
SessionImpl& sessionOf(id self) { return as<SessionImpl>(self, "NSDraggingSession"); }
void setAnimates(id self, SEL, bool on) {
  SessionImpl& s = sessionOf(self);
  s.animates = on;
  if (s.s) s.s->animates = on;
}
bool animates(id self, SEL) { return sessionOf(self).animates; }
id sessionBoard(id self, SEL) {
  SessionImpl& s = sessionOf(self);
  return s.s ? s.s->board : nullptr;
}

// A drawn stack of two pages: the image a drag of several documents shows.
id multipleDocuments() {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surf);
  // The back page is drawn first so that the front one covers it: i = 1 puts its corner at 7, i =
  // 0 at 2. The added 0.5 centres the one-pixel outline on pixels, and the back page's lower edge,
  // 7.5 + 24 = 31.5, just fits the 32 pixels with half a line's width.
  for (int i = 1; i >= 0; i--) {
    double o = 2 + i * 5;
    cairo_rectangle(cr, o + 0.5, o + 0.5, 20, 24);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surf, 0, 0, 32, 32);
  cairo_surface_destroy(surf);
  id image = imageFromPixbuf(pb);
  g_object_unref(pb);
  return image;
}
id imageNamed(id, SEL, id name) {
  // The test for GTK comes before the static, so an early call returns nil without fixing a
  // useless image for the rest of the run. The image is made once and its reference is kept for
  // good.
  if (foundation::StringText(name) != "NSMultipleDocuments" || !gtkReady()) return nullptr;
  static id image = objc_retain(multipleDocuments());
  return image;
}

// Size and hot spot of the last picture built by setDragIcon, read through LastDragImage. A drag
// for which no picture could be made leaves the earlier values in place.
DragImage lastImage;

// The drag image's window follows the pointer and, after a refused or
// cancelled drop, slides back to where the drag began for half a second:
// without an empty input shape a click landing on it meanwhile goes to the
// image and is lost.
void passPointerThrough(GdkDragContext* ctx) {
  GdkWindow* icon = gdk_drag_context_get_drag_window(ctx);
  if (!icon) return;
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(icon, none, 0, 0);
  cairo_region_destroy(none);
}

// The drag image: every item's contents at its frame, so that the items
// fan out as they were placed; the hot spot is the pointer. Frames are in
// the source view; the picture is in the drawing area's pixels.
void setDragIcon(GdkDragContext* ctx, id view, GtkWidget* area, const std::vector<id>& items, double px, double py) {
  double areaH = gtk_widget_get_allocated_height(area);
  struct Placed {
    GdkPixbuf* pb;
    double x, y, w, h;
  };
  std::vector<Placed> placed;
  // The bounds start inverted, so the first item replaces all four values. They must not be used
  // while nothing is placed, which the test for an empty list below ensures.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (id it : items) {
    DraggingItemImpl& d = draggingItem(it);
    auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(d.contents));
    if (!pb || d.frame.size.x <= 0 || d.frame.size.y <= 0) continue;
    // With a nil target view the frame is converted to window coordinates, whose y runs upward;
    // GTK's runs downward from the top. In an area 600 high, an item at y = 100 and 50 high has
    // its top edge at 600 - 100 - 50 = 450.
    Rect w = sendRect(view, sel("convertRect:toView:"), d.frame, static_cast<id>(nullptr));
    Placed p{pb, w.origin.x, areaH - w.origin.y - w.size.y, w.size.x, w.size.y};
    placed.push_back(p);
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x + p.w), y1 = std::max(y1, p.y + p.h);
  }
  if (placed.empty()) return;
  int W = static_cast<int>(std::ceil(x1 - x0)), H = static_cast<int>(std::ceil(y1 - y0));
  // Bounds the surface when items lie far apart. At 4096 pixels a side it already takes 64 MiB at
  // four bytes a pixel; beyond that the drag goes on without a picture of its own.
  if (W <= 0 || H <= 0 || W > 4096 || H > 4096) return;
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(surf);
  for (const Placed& p : placed) {
    cairo_save(cr);
    cairo_translate(cr, p.x - x0, p.y - y0);
    // Stretches the image to its frame, whatever its own size: a 64-pixel-wide image in a frame 32
    // wide is drawn at a horizontal scale of 0.5. Save and restore keep the scale from adding up
    // over the items.
    cairo_scale(cr, p.w / gdk_pixbuf_get_width(p.pb), p.h / gdk_pixbuf_get_height(p.pb));
    gdk_cairo_set_source_pixbuf(cr, p.pb, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surf, 0, 0, W, H);
  cairo_surface_destroy(surf);
  // The hot spot is the pointer measured from the picture's top left corner: with the pointer at x
  // = 130 and the leftmost item at 100 it is 30, so the items stay where they were under the
  // pointer.
  lastImage = DragImage{W, H, static_cast<int>(std::lround(px - x0)), static_cast<int>(std::lround(py - y0))};
  gtk_drag_set_icon_pixbuf(ctx, icon, lastImage.hotX, lastImage.hotY);
  g_object_unref(icon);
}

// The completion handler given to a promise's writer: a failure is told
// on standard error (the destination already has its answer).
void writeDone(void*, id err) {
  if (err) g_printerr("file promise: %s\n", foundation::StringText(send<id>(err, sel("localizedDescription"))).c_str());
}
Block_descriptor writeDoneDescriptor{0, sizeof(Block_layout), nullptr, nullptr, nullptr};
// A block laid out by hand in static storage. It captures nothing and never goes away, so a writer
// may keep it and call it long after directSave has returned.
Block_layout writeDoneBlock{&_NSConcreteGlobalBlock, BLOCK_IS_GLOBAL, 0, reinterpret_cast<void (*)()>(writeDone),
                            &writeDoneDescriptor};

// The destination asked for XdndDirectSave: it has put the file's URI on
// the source window. The writer is started for a local file ("S"), any
// other URI is refused ("E").
std::string directSave(Session& s) {
  GdkWindow* win = gdk_drag_context_get_source_window(s.ctx);
  GdkAtom type = GDK_NONE;
  gint format = 0, len = 0;
  guchar* data = nullptr;
  // The property first holds the file name that beginDragging put there, and the destination
  // replaces it with a URI. If it is still a bare name, or its format isn't 8 bits, no path comes
  // out below and the answer is "E".
  if (!win || !gdk_property_get(win, gdk_atom_intern_static_string(kXds), GDK_NONE, 0, 4096, FALSE, &type, &format,
                                &len, &data))
    return "E";
  std::string uri(reinterpret_cast<char*>(data), format == 8 ? static_cast<size_t>(len) : 0);
  g_free(data);
  std::string path = localFileURLPath(uri);
  if (path.empty() || path[0] != '/') return "E";
  id d = promise(s.promise).delegate;
  if (!d) return "E";
  void* pool = objc_autoreleasePoolPush();
  id url = send<id>(cls("NSURL"), sel("fileURLWithPath:"), objc_autorelease(foundation::NewString(path)));
  // The writer may finish later, on its own time; "S" is returned as soon as this call comes back,
  // so it means that the write was started and not that the file is complete.
  send<void>(d, sel("filePromiseProvider:writePromiseToURL:completionHandler:"), s.promise, url,
             static_cast<void*>(&writeDoneBlock));
  objc_autoreleasePoolPop(pool);
  return "S";
}

void dataGet(GtkWidget*, GdkDragContext* ctx, GtkSelectionData* sd, guint info, guint, gpointer) {
  Session* s = running;
  if (!s || s->ctx != ctx) return;
  std::string bytes;
  // Tested before the index because this number stands for no entry in targets. Other info values
  // are the positions that beginDragging gave to the target list, so that vector must not be
  // reordered while the drag runs.
  if (info == kXdsInfo && s->promise) {
    bytes = directSave(*s);
  } else if (info < s->targets.size()) {
    bytes = pasteboardTargetBytes(dragBoard(s->board).items, s->targets[info]);
  } else {
    return;
  }
  gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

gboolean dragFailed(GtkWidget*, GdkDragContext* ctx, GtkDragResult result, gpointer) {
  Session* s = running;
  if (!s || s->ctx != ctx) return FALSE;
  s->failed = true;
  s->userCancelled = result == GTK_DRAG_RESULT_USER_CANCELLED;
  passPointerThrough(ctx);
  // TRUE tells GTK that the failure has been dealt with, which suppresses the slide back to the
  // start; FALSE lets GTK play it. The session's animation flag thus works reversed here.
  return s->animates ? FALSE : TRUE;
}

void dragEnd(GtkWidget*, GdkDragContext* ctx, gpointer) {
  Session* s = running;
  if (!s || s->ctx != ctx) return;
  // Cleared before the source is told, so that the source can begin a new drag from within its
  // callback. From here on this function alone holds the record.
  running = nullptr;
  // A failed drag reports 0 whatever action was last selected; otherwise a source that deletes its
  // data after a move could do so although nothing was taken over.
  unsigned long op = s->failed ? 0 : fromGdk(gdk_drag_context_get_selected_action(ctx));
  gint x = 0, y = 0;
  if (GdkDevice* dev = gdk_drag_context_get_device(ctx)) gdk_device_get_position(dev, nullptr, &x, &y);
  if (s->promise)
    if (GdkWindow* win = gdk_drag_context_get_source_window(ctx))
      gdk_property_delete(win, gdk_atom_intern_static_string(kXds));
  void* pool = objc_autoreleasePoolPush();
  // The source tells an escape by the event being handled: Escape's key-down.
  id app = send<id>(cls("NSApplication"), sel("sharedApplication"));
  // The event that was current is kept alive and put back after the callback. Without that, code
  // running later would still see the made-up key press as the current event.
  id before = objc_retain(send<id>(app, sel("currentEvent")));
  if (s->userCancelled || s->escaped) {
    id esc = foundation::NewString("\x1b");
    id key = send<id>(cls("NSEvent"),
                      sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                          "charactersIgnoringModifiers:isARepeat:keyCode:"),
                      10ul, Point{0, 0}, 0ul, 0.0, 0l, static_cast<id>(nullptr), esc, esc, false,
                      static_cast<unsigned short>(53));
    objc_release(esc);
    setCurrentEvent(key);
  }
  // GDK counts y from the top of the screen, the source expects it from the bottom, hence the
  // subtraction from the primary height. The message is sent while the session still has its
  // pasteboard, so the source may read it.
  send<void>(s->source, sel("draggingSession:endedAtPoint:operation:"), s->obj,
             Point{static_cast<double>(x), primaryHeight() - y}, op);
  setCurrentEvent(before);
  objc_release(before);
  sessionOf(s->obj).s = nullptr;
  objc_release(s->obj);
  objc_release(s->source);
  objc_release(s->view);
  objc_release(s->board);
  objc_release(s->promise);
  g_object_unref(s->ctx);
  delete s;
  objc_autoreleasePoolPop(pool);
}

// Connects the handlers once for each drawing area, marked by data on the widget. Without the mark
// every further drag would add another set, and a single request for data would run the providers
// several times.
void watchSource(GtkWidget* area) {
  if (g_object_get_data(G_OBJECT(area), "ruvo-drag-source")) return;
  g_object_set_data(G_OBJECT(area), "ruvo-drag-source", GINT_TO_POINTER(1));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(dataGet), nullptr);
  g_signal_connect(area, "drag-failed", G_CALLBACK(dragFailed), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(dragEnd), nullptr);
}

// Returns nil, and starts nothing, if a drag is already running, the view has no window with a
// realized area, the event carries no GDK event or there are no items. Otherwise it gathers the
// items' data sources into a drag pasteboard, asks the source for its operations, hands the drag
// to GTK and then sets the picture and the promise's file name.
id beginDragging(id self, SEL, id items, id event, id source) {
  if (running || !gtkReady() || !event || !source) return nullptr;
  id window = send<id>(self, sel("window"));
  auto* area = static_cast<GtkWidget*>(window ? windowArea(window) : nullptr);
  auto* e = static_cast<EventImpl*>(foundation::implOf(event));
  if (!area || !gtk_widget_get_realized(area) || !e || !e->gdk) return nullptr;
  std::vector<id> dragging;
  unsigned long n = items ? send<unsigned long>(items, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) dragging.push_back(send<id>(items, sel("objectAtIndex:"), i));
  if (dragging.empty()) return nullptr;

  auto* s = new Session;
  std::vector<id> boardItems;
  for (id it : dragging) {
    id w = draggingItem(it).writer;
    // The class is compared exactly. A pasteboard item goes onto the board as it is; an instance
    // of a subclass is treated like other writers and wrapped below.
    if (w && object_getClass(w) == objc_getClass("NSPasteboardItem")) {
      boardItems.push_back(objc_retain(w));
      continue;
    }
    if (!w || !send<bool>(w, sel("respondsToSelector:"), sel("writableTypesForPasteboard:"))) continue;
    // Only the first promise can go out, since the protocol's property on the source window holds
    // one file name. Further promises still add an item to the board, but no file is offered for
    // them.
    if (!s->promise && send<bool>(w, sel("isKindOfClass:"), promiseClass)) s->promise = objc_retain(w);
    auto* wt = new WriterTypesImpl;
    wt->writer = objc_retain(w);
    id provider = foundation::makeObject(promiseTypesClass, wt);
    // The reference from alloc passes to the drag pasteboard, just as the retained writer above
    // does, so nothing is released here.
    id pbi = send<id>(send<id>(cls("NSPasteboardItem"), sel("alloc")), sel("init"));
    send<bool>(pbi, sel("setDataProvider:forTypes:"), provider, send<id>(w, sel("writableTypesForPasteboard:"), nullptr));
    objc_release(provider);
    boardItems.push_back(pbi);
  }
  s->board = newDragBoard(boardItems);
  for (const PasteboardTarget& t : pasteboardTargets(boardItems))
    if (!isSessionTarget(t)) s->targets.push_back(t);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // The position in targets becomes the info number GTK hands to dataGet. For targets text, HTML
  // the numbers are 0 and 1, and a request with info 1 is answered from the second entry.
  for (size_t i = 0; i < s->targets.size(); i++)
    gtk_target_list_add(list, gdk_atom_intern(s->targets[i].target.c_str(), FALSE), 0, static_cast<guint>(i));
  if (s->promise) gtk_target_list_add(list, gdk_atom_intern_static_string(kXds), 0, kXdsInfo);

  auto* impl = new SessionImpl;
  impl->s = s;
  s->obj = foundation::makeObject(sessionClass, impl);
  s->source = objc_retain(source);
  s->view = objc_retain(self);
  s->widget = area;
  unsigned long mask = send<unsigned long>(source, sel("draggingSession:sourceOperationMaskForDraggingContext:"),
                                           s->obj, 0l);
  watchSource(area);
  running = s;
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(area, list, toGdk(mask), 1, static_cast<GdkEvent*>(e->gdk),
                                                        -1, -1);
  gtk_target_list_unref(list);
  // The context must be tested before anything uses it. GTK sends no drag-end for a drag that
  // never began, so everything dragEnd would release is released here, in the same order.
  if (!ctx) {
    running = nullptr;
    sessionOf(s->obj).s = nullptr;
    objc_release(s->obj);
    objc_release(s->source);
    objc_release(s->view);
    objc_release(s->board);
    objc_release(s->promise);
    delete s;
    return nullptr;
  }
  s->ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  double areaH = gtk_widget_get_allocated_height(area);
  // The event's location has y running upward, so it is flipped into the area's coordinates, the
  // same ones in which setDragIcon places the items.
  setDragIcon(ctx, self, area, dragging, e->location.x, areaH - e->location.y);
  passPointerThrough(ctx);
  if (s->promise) {
    // The name stays empty if the promise has no delegate, and the property is still written. It
    // can't be set earlier, because the source window is known only through the context; dragEnd
    // deletes it again.
    std::string name;
    if (id d = promise(s->promise).delegate) {
      void* pool = objc_autoreleasePoolPush();
      id t = objc_autorelease(foundation::NewString(promise(s->promise).fileType));
      name = foundation::StringText(send<id>(d, sel("filePromiseProvider:fileNameForType:"), s->promise, t));
      objc_autoreleasePoolPop(pool);
    }
    if (GdkWindow* win = gdk_drag_context_get_source_window(ctx))
      gdk_property_change(win, gdk_atom_intern_static_string(kXds), gdk_atom_intern_static_string("text/plain"), 8,
                          GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(name.data()),
                          static_cast<gint>(name.size()));
  }
  // The Session keeps its own reference until dragEnd; the caller gets a separate, autoreleased
  // one and must retain the object to use it after the drag.
  return objc_autorelease(objc_retain(s->obj));
}

// ---- drops ----

std::map<id, std::vector<std::string>>& registered() {
  static auto* m = new std::map<id, std::vector<std::string>>;
  return *m;
}

// One drag over one of our windows, from when it enters until it leaves
// or drops.
struct Drop {
  GdkDragContext* ctx = nullptr;
  id window = nullptr;  // not retained: the window of the area
  id view = nullptr;    // the destination view it is over (retained), or nil
  id info = nullptr;    // the NSDraggingInfo (retained)
  id board = nullptr;   // its pasteboard (retained)
  Point location{};     // in the window
  unsigned long mask = 0;
  // Source id of the pending exit, 0 when there is none. A motion or drop that arrives in between
  // removes the source and sets this back to 0.
  guint leaveIdle = 0;
};
Drop* over = nullptr;

// The application may keep the info object past the drop. freeDrop clears the pointer, after which
// the methods answer nil, 0 or the zero point and don't touch freed memory.
struct InfoImpl : Impl {
  Drop* d = nullptr;
};
Drop* dropOf(id self) { return as<InfoImpl>(self, "NSDraggingInfo").d; }
id infoBoard(id self, SEL) {
  Drop* d = dropOf(self);
  return d ? d->board : nullptr;
}
Point infoLocation(id self, SEL) {
  Drop* d = dropOf(self);
  return d ? d->location : Point{0, 0};
}
unsigned long infoMask(id self, SEL) {
  Drop* d = dropOf(self);
  return d ? d->mask : 0;
}
id infoWindow(id self, SEL) {
  Drop* d = dropOf(self);
  return d ? d->window : nullptr;
}

// Needs a record whose info object has been made, as newDrop leaves it. A pending idle is removed
// first, so that it can't fire later and end a drag that has nothing to do with this one.
void freeDrop(Drop* d) {
  if (d->leaveIdle) g_source_remove(d->leaveIdle);
  static_cast<InfoImpl*>(foundation::implOf(d->info))->d = nullptr;
  objc_release(d->view);
  objc_release(d->info);
  objc_release(d->board);
  g_object_unref(d->ctx);
  delete d;
}

void endDrop() {
  Drop* d = over;
  if (!d) return;
  over = nullptr;
  freeDrop(d);
}

// The registered view under a window point, or nil.
id destinationAt(id window, Point p) {
  id content = send<id>(window, sel("contentView"));
  if (!content) return nullptr;
  // Starts at the deepest view under the point and climbs until one is registered, so a registered
  // container also takes drags over its plain children. Having an entry is enough, even one with
  // an empty list; the types are not compared here.
  for (id v = send<id>(content, sel("hitTest:"), p); v; v = send<id>(v, sel("superview")))
    if (registered().count(v)) return v;
  return nullptr;
}

// The drop record of a context, made when the drag first comes over one of
// our windows (dropFor keeps it as the drag over the drawing area). A drag from this process carries the source's items; one
// from elsewhere gets items read over the XdndSelection.
Drop* newDrop(GdkDragContext* ctx, id window, guint time) {
  auto* d = new Drop;
  d->ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  d->window = window;
  d->mask = fromGdk(gdk_drag_context_get_actions(ctx));
  // A source widget is known to GTK only for drags begun in this process. Sharing the running
  // board lets the view read the source's items directly, including the session type that never
  // goes over X.
  if (gtk_drag_get_source_widget(ctx) && running) {
    d->board = objc_retain(running->board);
  } else {
    std::vector<std::string> names;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
      std::string t = name;
      g_free(name);
      if (t != kSessionFormat && t != kXds) names.push_back(t);
    }
    d->board = newDragBoard(foreignPasteboardItems(names, "XdndSelection", time));
  }
  auto* impl = new InfoImpl;
  impl->d = d;
  d->info = foundation::makeObject(infoClass, impl);
  return d;
}
Drop* dropFor(GdkDragContext* ctx, id window, guint time) {
  // Enter, motion and drop of one drag share a record, recognised by its context. Another context
  // means that a new drag has come in, so the old record is freed first.
  if (over && over->ctx == ctx) return over;
  endDrop();
  over = newDrop(ctx, window, time);
  return over;
}

id windowOfArea(GtkWidget* area) { return static_cast<id>(g_object_get_data(G_OBJECT(area), "ruvo-nswindow")); }

// Picks exactly one action, since a status can't carry several. What the view wants is first cut
// down to what the source offers; then the suggested action wins if it is left, else copy, move,
// link in that order. With copy and move both wanted and offered and move suggested, the result is
// move.
GdkDragAction chosenAction(GdkDragContext* ctx, unsigned long op) {
  int offered = gdk_drag_context_get_actions(ctx);
  int want = toGdk(op) & offered;
  GdkDragAction suggested = gdk_drag_context_get_suggested_action(ctx);
  if (want & suggested) return suggested;
  if (want & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  if (want & GDK_ACTION_MOVE) return GDK_ACTION_MOVE;
  if (want & GDK_ACTION_LINK) return GDK_ACTION_LINK;
  return static_cast<GdkDragAction>(0);
}

void exitView(Drop* d) {
  if (!d->view) return;
  id v = d->view;
  // Cleared before the message is sent, so that a call arriving during draggingExited: finds no
  // view and doesn't send a second exit. The local pointer still holds the reference until the
  // message is done.
  d->view = nullptr;
  if (send<bool>(v, sel("respondsToSelector:"), sel("draggingExited:"))) send<void>(v, sel("draggingExited:"), d->info);
  objc_release(v);
}

gboolean dragMotion(GtkWidget* area, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  id window = windowOfArea(area);
  if (!window) return FALSE;
  void* pool = objc_autoreleasePoolPush();
  Drop* d = dropFor(ctx, window, time);
  // GTK may tell a leave and then go on with the same drag. Cancelling the waiting exit keeps the
  // view from getting an exit in the middle of it.
  if (d->leaveIdle) {
    g_source_remove(d->leaveIdle);
    d->leaveIdle = 0;
  }
  d->location = Point{static_cast<double>(x), gtk_widget_get_allocated_height(area) - static_cast<double>(y)};
  id v = destinationAt(window, d->location);
  unsigned long op = 0;
  // The old view gets its exit before the new one is entered, so no two views consider themselves
  // under the drag at once. Moving off all registered views leaves the operation at 0, which shows
  // the drag as refused there.
  if (v != d->view) {
    exitView(d);
    if (v) {
      d->view = objc_retain(v);
      if (send<bool>(v, sel("respondsToSelector:"), sel("draggingEntered:")))
        op = send<unsigned long>(v, sel("draggingEntered:"), d->info);
    }
  } else if (v && send<bool>(v, sel("respondsToSelector:"), sel("draggingUpdated:"))) {
    op = send<unsigned long>(v, sel("draggingUpdated:"), d->info);
  }
  objc_autoreleasePoolPop(pool);
  gdk_drag_status(ctx, chosenAction(ctx, op), time);
  return TRUE;
}

// GTK tells a leave also right before a drop: the exit waits for the loop
// to come round, and a drop in between takes its place.
void dragLeave(GtkWidget*, GdkDragContext* ctx, guint, gpointer) {
  if (!over || over->ctx != ctx || over->leaveIdle) return;
  over->leaveIdle = g_idle_add(
      [](gpointer) -> gboolean {
        if (!over) return G_SOURCE_REMOVE;
        // Reset first, because this source is ended by the return value. If the id were still set,
        // freeDrop would remove the source itself from within its own callback.
        over->leaveIdle = 0;
        void* pool = objc_autoreleasePoolPush();
        exitView(over);
        objc_autoreleasePoolPop(pool);
        endDrop();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean dragDrop(GtkWidget* area, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  id window = windowOfArea(area);
  if (!window) return FALSE;
  void* pool = objc_autoreleasePoolPush();
  Drop* d = dropFor(ctx, window, time);
  if (d->leaveIdle) {
    g_source_remove(d->leaveIdle);
    d->leaveIdle = 0;
  }
  d->location = Point{static_cast<double>(x), gtk_widget_get_allocated_height(area) - static_cast<double>(y)};
  id v = destinationAt(window, d->location);
  bool ok = false;
  if (v && v != d->view) {
    exitView(d);
    d->view = objc_retain(v);
  }
  if (v) {
    // A view without prepareForDragOperation: counts as prepared, but one without
    // performDragOperation: can't accept, so the drop fails. A refusal in the first step keeps the
    // second from being sent.
    bool prepared = !send<bool>(v, sel("respondsToSelector:"), sel("prepareForDragOperation:")) ||
                    send<bool>(v, sel("prepareForDragOperation:"), d->info);
    ok = prepared && send<bool>(v, sel("respondsToSelector:"), sel("performDragOperation:")) &&
         send<bool>(v, sel("performDragOperation:"), d->info);
  }
  objc_autoreleasePoolPop(pool);
  // Comes after performDragOperation:, since this tells the source that the drag is over and the
  // view may read foreign data until then. The first FALSE means the source is not asked to delete
  // anything, so a move is left to the source itself.
  gtk_drag_finish(ctx, ok, FALSE, time);
  endDrop();
  return TRUE;
}

void watchDestination(id window) {
  auto* area = static_cast<GtkWidget*>(windowArea(window));
  if (!area) return;
  // Stored before the test for the mark, so the window is refreshed on each call while the signals
  // are connected just once. The handlers find their window through this entry and decline if it
  // is missing.
  g_object_set_data(G_OBJECT(area), "ruvo-nswindow", window);
  if (g_object_get_data(G_OBJECT(area), "ruvo-drag-dest")) return;
  g_object_set_data(G_OBJECT(area), "ruvo-drag-dest", GINT_TO_POINTER(1));
  // No default behaviour and no target list: the handlers answer each motion and finish each drop
  // themselves. With a list, GTK's own matching would come between the drag and the views.
  gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), nullptr, 0,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_dest_set_track_motion(area, TRUE);
  g_signal_connect(area, "drag-motion", G_CALLBACK(dragMotion), nullptr);
  g_signal_connect(area, "drag-leave", G_CALLBACK(dragLeave), nullptr);
  g_signal_connect(area, "drag-drop", G_CALLBACK(dragDrop), nullptr);
}

void registerForDraggedTypes(id self, SEL, id types) {
  std::vector<std::string> list;
  unsigned long n = types ? send<unsigned long>(types, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) list.push_back(foundation::StringText(send<id>(types, sel("objectAtIndex:"), i)));
  // Replaces an earlier list and does not add to it. A nil or empty array still makes an entry, so
  // the view becomes a destination.
  registered()[self] = std::move(list);
  // A view not in a window yet is watched when it is put in one.
  if (!gtkReady()) return;
  if (id w = send<id>(self, sel("window"))) watchDestination(w);
}
void unregisterDraggedTypes(id self, SEL) { registered().erase(self); }
id registeredDraggedTypes(id self, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  auto it = registered().find(self);
  if (it == registered().end()) return arr;
  for (const auto& t : it->second) {
    id s = foundation::NewString(t);
    send<void>(arr, sel("addObject:"), s);
    objc_release(s);
  }
  return arr;
}

}  // namespace

std::string localFileURLPath(const std::string& uri) {
  // GLib decodes the escapes and refuses fragments, bad escapes, an
  // escaped slash or NUL and schemes other than file.
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::string out = path ? path : "";
  bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0 ||
               g_ascii_strcasecmp(host, g_get_host_name()) == 0;
  g_free(path);
  g_free(host);
  // A line break would split the path in the file lists it travels in.
  if (!local || out.empty() || out[0] != '/' || out.find_first_of("\r\n") != std::string::npos) return {};
  return out;
}

DragImage LastDragImage() { return lastImage; }

// The window's drawing area and a point of another of its widgets in it.
GtkWidget* areaPoint(id window, void* widget, int x, int y, int* ax, int* ay) {
  auto* area = window ? static_cast<GtkWidget*>(windowArea(window)) : nullptr;
  *ax = x, *ay = y;
  // Without an area or a widget the point comes back as it was given; the callers test the area
  // before they use it.
  if (area && widget) gtk_widget_translate_coordinates(static_cast<GtkWidget*>(widget), area, x, y, ax, ay);
  return area;
}

// Passes a motion over another widget of the window on to the drawing area's handler. It returns
// true in every case, so if the handler declines, the drag has to be answered with a refusing
// status here.
bool DragMotionOnWindow(id window, void* widget, void* context, int x, int y, unsigned time) {
  int ax = 0, ay = 0;
  GtkWidget* area = areaPoint(window, widget, x, y, &ax, &ay);
  auto* ctx = GDK_DRAG_CONTEXT(context);
  if (!area || !dragMotion(area, ctx, ax, ay, time, nullptr)) gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
  return true;
}

void DragLeftWindow(id window, void* context, unsigned time) {
  auto* area = window ? static_cast<GtkWidget*>(windowArea(window)) : nullptr;
  if (area) dragLeave(area, GDK_DRAG_CONTEXT(context), time, nullptr);
}

// As with motion, the result is true even when nothing took the drop. A drop must be finished
// exactly once: dragDrop does so when it returns TRUE, and this call does so when it declines or
// there is no area.
bool DropOnWindow(id window, void* widget, void* context, int x, int y, unsigned time) {
  int ax = 0, ay = 0;
  GtkWidget* area = areaPoint(window, widget, x, y, &ax, &ay);
  auto* ctx = GDK_DRAG_CONTEXT(context);
  if (!area || !dragDrop(area, ctx, ax, ay, time, nullptr)) gtk_drag_finish(ctx, FALSE, FALSE, time);
  return true;
}

// Drops straight onto a given view, without a hit test or a registration. The record is private to
// this call and never becomes the tracked drag, so it is freed here; gtk_drag_finish is not
// called, and the result tells the caller whether the view accepted.
bool PerformDropOnView(id view, void* widget, void* context, int x, int y, unsigned time) {
  id window = view ? send<id>(view, sel("window")) : nullptr;
  auto* area = window ? static_cast<GtkWidget*>(windowArea(window)) : nullptr;
  auto* w = static_cast<GtkWidget*>(widget);
  if (!area || !w || !context) return false;
  int ax = x, ay = y;
  gtk_widget_translate_coordinates(w, area, x, y, &ax, &ay);
  void* pool = objc_autoreleasePoolPush();
  Drop* d = newDrop(GDK_DRAG_CONTEXT(context), window, time);
  d->location = Point{static_cast<double>(ax), gtk_widget_get_allocated_height(area) - static_cast<double>(ay)};
  bool prepared = !send<bool>(view, sel("respondsToSelector:"), sel("prepareForDragOperation:")) ||
                  send<bool>(view, sel("prepareForDragOperation:"), d->info);
  bool ok = prepared && send<bool>(view, sel("respondsToSelector:"), sel("performDragOperation:")) &&
            send<bool>(view, sel("performDragOperation:"), d->info);
  freeDrop(d);
  objc_autoreleasePoolPop(pool);
  return ok;
}

// The other half of registerForDraggedTypes: for a view that registered before it had a window.
// Views without an entry cause no work.
void viewEnteredWindow(id view, id window) {
  if (window && gtkReady() && registered().count(view)) watchDestination(window);
}
void forgetDraggedTypes(id view) { registered().erase(view); }

bool dragTakesEvent(id event) {
  if (!running || !event) return false;
  auto* e = dynamic_cast<EventImpl*>(foundation::implOf(event));
  if (!e || e->type != 10 || e->keyCode != 53) return false;
  // Noted before the cancel, because cancelling may run dragEnd, which reads the flag and frees
  // the session. It makes the source see an Escape key press even if GTK reports the failure under
  // some other result.
  running->escaped = true;
  gtk_drag_cancel(running->ctx);
  return true;
}

// Run this once, after NSView, NSImage and NSPasteboard exist: methods are added to the first two,
// and the drag pasteboard is a subclass of the third. Methods of the new classes are added before
// the classes are registered.
void defineDragging(Class root) {
  draggingItemClass = foundation::defineClass("NSDraggingItem", root);
  // The string gives the types and stack offsets of result and arguments, and must agree with the
  // function's signature. For setDraggingFrame:contents: the rectangle starts at 16 and takes 32
  // bytes, the image follows at 48, and the total is 56.
  method(draggingItemClass, "initWithPasteboardWriter:", draggingItemInit, "@24@0:8@16");
  method(draggingItemClass, "setDraggingFrame:contents:", setDraggingFrame,
         "v56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48");
  method(draggingItemClass, "draggingFrame", draggingFrame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(draggingItemClass, "item", draggingItemItem, "@16@0:8");

  sessionClass = foundation::defineClass("NSDraggingSession", root);
  method(sessionClass, "setAnimatesToStartingPositionsOnCancelOrFail:", setAnimates, "v20@0:8B16");
  method(sessionClass, "animatesToStartingPositionsOnCancelOrFail", animates, "B16@0:8");
  method(sessionClass, "draggingPasteboard", sessionBoard, "@16@0:8");

  promiseClass = foundation::defineClass("NSFilePromiseProvider", root);
  method(promiseClass, "initWithFileType:delegate:", promiseInit, "@32@0:8@16@24");
  method(promiseClass, "fileType", promiseFileType, "@16@0:8");
  method(promiseClass, "delegate", promiseDelegate, "@16@0:8");
  method(promiseClass, "setDelegate:", promiseSetDelegate, "v24@0:8@16");
  method(promiseClass, "writableTypesForPasteboard:", promiseWritableTypes, "@24@0:8@16");
  method(promiseClass, "pasteboardPropertyListForType:", promisePropertyList, "@24@0:8@16");

  promiseTypesClass = foundation::defineClass("_NSWriterTypesProvider", root);
  method(promiseTypesClass, "pasteboard:item:provideDataForType:", writerProvide, "v40@0:8@16@24@32");

  infoClass = foundation::defineClass("_NSDraggingInfo", root);
  method(infoClass, "draggingPasteboard", infoBoard, "@16@0:8");
  method(infoClass, "draggingLocation", infoLocation, "{CGPoint=dd}16@0:8");
  method(infoClass, "draggingSourceOperationMask", infoMask, "Q16@0:8");
  method(infoClass, "draggingDestinationWindow", infoWindow, "@16@0:8");

  dragBoardClass = foundation::defineClass("_NSDragPasteboard", objc_getClass("NSPasteboard"));
  method(dragBoardClass, "types", boardTypes, "@16@0:8");
  method(dragBoardClass, "pasteboardItems", boardItems, "@16@0:8");
  method(dragBoardClass, "dataForType:", boardData, "@24@0:8@16");
  method(dragBoardClass, "stringForType:", boardString, "@24@0:8@16");

  for (Class k : {draggingItemClass, sessionClass, promiseClass, promiseTypesClass, infoClass, dragBoardClass})
    objc_registerClassPair(k);
  // Registered by name and without methods, so that looking a protocol up finds something. One
  // that exists already is left alone.
  for (const char* p : {"NSDraggingSource", "NSDraggingDestination", "NSFilePromiseProviderDelegate",
                        "NSPasteboardWriting", "NSDraggingInfo"})
    if (!objc_getProtocol(p)) objc_registerProtocol(objc_allocateProtocol(p));

  Class view = objc_getClass("NSView");
  method(view, "beginDraggingSessionWithItems:event:source:", beginDragging, "@40@0:8@16@24@32");
  method(view, "registerForDraggedTypes:", registerForDraggedTypes, "v24@0:8@16");
  method(view, "unregisterDraggedTypes", unregisterDraggedTypes, "v16@0:8");
  method(view, "registeredDraggedTypes", registeredDraggedTypes, "@16@0:8");
  method(objc_getClass("NSImage"), "imageNamed:", imageNamed, "@24@0:8@16", true);
}

}  // namespace compat::appkit
