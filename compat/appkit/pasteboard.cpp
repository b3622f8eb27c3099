// The general pasteboard over the X CLIPBOARD selection: NSPasteboard and
// NSPasteboardItem. Written items are offered through GTK, each type under
// its own name and under the targets Linux applications read (UTF8_STRING,
// text/html, image/png, image/tiff, text/uri-list,
// x-special/gnome-copied-files, other MIME types as themselves); data
// providers are asked only when a reader wants a type. Another
// application's contents are read over a connection of this layer's own,
// one target at a time and never past kReadCap bytes, so a huge offer
// cannot fill the memory. XFixes tells of new owners, which count as
// changes. Without a display the pasteboard holds its items in-process.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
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

// The most read of one representation of another application: one byte
// past the 64 MiB a reader takes, so that it sees the excess.
constexpr size_t kReadCap = (size_t{64} << 20) + 1;
constexpr int kReadTimeoutMs = 3000;

constexpr const char* kText = "public.utf8-plain-text";
constexpr const char* kConcealed = "org.nspasteboard.ConcealedType";
constexpr const char* kMimePrefix = "dev.ruvo.mime.";

Class pasteboardClass, itemClass;

id newData(const std::string& bytes) {
  return send<id>(cls("NSData"), sel("dataWithBytes:length:"), bytes.data(), static_cast<unsigned long>(bytes.size()));
}
std::string dataBytes(id data) {
  if (!data) return {};
  auto* p = send<const char*>(data, sel("bytes"));
  auto n = send<unsigned long>(data, sel("length"));
  return p ? std::string(p, n) : std::string();
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
std::string unhex(const std::string& s) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (s.size() % 2) return {};
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// A URI list's URIs: comments and empty lines left out.
std::vector<std::string> uriLines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
    pos = end + 1;
  }
  return out;
}

bool isFileURI(const std::string& u) { return u.compare(0, 7, "file://") == 0; }

// ---- the other applications' side: a connection of our own ----

struct Reader {
  Display* dpy = nullptr;
  Window win = 0;
  Atom clipboard = 0, prop = 0, incr = 0, targets = 0;
  int fixesEvent = -1;
};

Reader& reader() {
  static Reader r = [] {
    Reader r;
    if (!gtkReady()) return r;
    r.dpy = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
    if (!r.dpy) return r;
    r.win = XCreateSimpleWindow(r.dpy, DefaultRootWindow(r.dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(r.dpy, r.win, PropertyChangeMask);
    r.clipboard = XInternAtom(r.dpy, "CLIPBOARD", False);
    r.prop = XInternAtom(r.dpy, "RUVO_PASTEBOARD", False);
    r.incr = XInternAtom(r.dpy, "INCR", False);
    r.targets = XInternAtom(r.dpy, "TARGETS", False);
    int error = 0;
    if (XFixesQueryExtension(r.dpy, &r.fixesEvent, &error)) {
      XFixesSelectSelectionInput(r.dpy, r.win, r.clipboard,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      r.fixesEvent += XFixesSelectionNotify;
    } else {
      r.fixesEvent = -1;
    }
    XSync(r.dpy, False);
    return r;
  }();
  return r;
}

struct Wanted {
  Window win;
  Atom prop;
  bool selection;  // SelectionNotify, else a new value of prop
};

Bool matches(Display*, XEvent* e, XPointer arg) {
  auto* w = reinterpret_cast<Wanted*>(arg);
  if (w->selection) return e->type == SelectionNotify && e->xselection.requestor == w->win;
  return e->type == PropertyNotify && e->xproperty.window == w->win && e->xproperty.atom == w->prop &&
         e->xproperty.state == PropertyNewValue;
}

bool waitFor(Reader& r, Wanted w, XEvent* out) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  for (;;) {
    if (XCheckIfEvent(r.dpy, out, matches, reinterpret_cast<XPointer>(&w))) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(r.dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// Appends the property's value (at most room bytes of it) and deletes it;
// the property's type, or None.
Atom takeProperty(Reader& r, std::string& out, size_t room, Atom* type = nullptr) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long words = static_cast<long>(std::min<size_t>((room + 3) / 4, LONG_MAX / 8));
  if (XGetWindowProperty(r.dpy, r.win, r.prop, 0, words, True, AnyPropertyType, &actual, &format, &n, &after,
                         &data) != Success)
    return None;
  if (data) {
    size_t unit = format == 32 ? sizeof(long) : format / 8;
    size_t bytes = n * unit;
    if (format == 32) {
      // Xlib hands 32-bit items as longs: keep four bytes of each.
      for (unsigned long i = 0; i < n && out.size() < room; i++) {
        uint32_t v = static_cast<uint32_t>(reinterpret_cast<long*>(data)[i]);
        out.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      out.append(reinterpret_cast<const char*>(data), std::min(bytes, room - std::min(room, out.size())));
    }
    XFree(data);
  }
  if (after) XDeleteProperty(r.dpy, r.win, r.prop);
  if (type) *type = actual;
  return actual;
}

// Another application's bytes for a target of a selection (the clipboard
// unless named), at most cap of them; none when it does not answer or
// refuses the target.
std::optional<std::string> readTarget(const std::string& target, size_t cap = kReadCap,
                                      const std::string& selection = {}, unsigned long time = CurrentTime) {
  Reader& r = reader();
  if (!r.dpy) return std::nullopt;
  Atom t = XInternAtom(r.dpy, target.c_str(), False);
  Atom sel = selection.empty() ? r.clipboard : XInternAtom(r.dpy, selection.c_str(), False);
  XDeleteProperty(r.dpy, r.win, r.prop);
  XConvertSelection(r.dpy, sel, t, r.prop, r.win, time);
  XFlush(r.dpy);
  XEvent e;
  if (!waitFor(r, {r.win, r.prop, true}, &e) || e.xselection.property == None) return std::nullopt;
  // The owner's setting of the property came before its notice: that
  // change is not a piece of an incremental transfer.
  Wanted stale{r.win, r.prop, false};
  XEvent old;
  while (XCheckIfEvent(r.dpy, &old, matches, reinterpret_cast<XPointer>(&stale))) {
  }
  std::string out;
  Atom type = takeProperty(r, out, cap);
  if (type != r.incr) return out;
  // Incremental: each new value is the next piece, an empty one the end.
  out.clear();
  for (;;) {
    if (!waitFor(r, {r.win, r.prop, false}, &e)) return std::nullopt;
    size_t before = out.size();
    takeProperty(r, out, cap);
    if (out.size() == before || out.size() >= cap) break;
  }
  XFlush(r.dpy);
  return out;
}

// ---- the pasteboard ----

struct ItemImpl : Impl {
  struct Entry {
    std::string type;
    id data = nullptr;  // retained; nil until given
  };
  std::vector<Entry> entries;
  id provider = nullptr;  // retained
  // Another application's item: the URI it stands for, and whether the
  // other types of the contents belong to it (the first item).
  bool foreign = false;
  std::string uri;
  std::string selection;  // the X selection it is read from; empty: the clipboard
  unsigned long time = CurrentTime;
  std::vector<std::pair<std::string, std::string>> targets;  // type, target to read
  ~ItemImpl() override {
    for (auto& e : entries) objc_release(e.data);
    objc_release(provider);
  }
  Entry* find(const std::string& type) {
    for (auto& e : entries)
      if (e.type == type) return &e;
    return nullptr;
  }
};

ItemImpl& item(id self) { return as<ItemImpl>(self, "NSPasteboardItem"); }

struct Board {
  id self = nullptr;
  long change = 0;
  std::vector<id> items;  // retained: this process's contents
  bool ours = true;       // the contents are items, not another application's
  bool hostOnly = false;
  unsigned generation = 0;
  Window owner = 0;  // the X window GTK holds the selection with
  std::vector<id> foreignItems;  // retained, read for foreignChange
  long foreignChange = -1;
  using Offer = PasteboardTarget;
  std::vector<Offer> offers;
};
// Lives as long as the process and is never destroyed: the contents written
// last stay the clipboard's until the program ends, and nothing releases
// objects while the process's other statics are being torn down.
Board& board = *new Board;

void releaseAll(std::vector<id>& v) {
  for (id o : v) objc_release(o);
  v.clear();
}

// Lets the providers of the items go: the pasteboard no longer needs them.
void dropItems() {
  std::vector<id> items = std::move(board.items);
  board.items.clear();
  std::vector<id> told;
  void* pool = objc_autoreleasePoolPush();
  for (id i : items) {
    id p = item(i).provider;
    if (!p || std::find(told.begin(), told.end(), p) != told.end()) continue;
    told.push_back(p);
    if (class_respondsToSelector(object_getClass(p), sel("pasteboardFinishedWithDataProvider:")))
      send<void>(p, sel("pasteboardFinishedWithDataProvider:"), board.self);
  }
  objc_autoreleasePoolPop(pool);
  releaseAll(items);
}

// Another application took the selection.
void lost() {
  if (!board.ours) return;
  board.ours = false;
  board.change++;
  dropItems();
}

// New owners since the last look: another application's write counts as a
// change; ours were counted when written. An empty pasteboard looks at the
// owner each time, so contents that were there before this process first
// looked are seen too.
void poll() {
  Reader& r = reader();
  if (!r.dpy) return;
  XSync(r.dpy, False);
  bool changed = false;
  XEvent e;
  if (r.fixesEvent >= 0)
    while (XCheckTypedEvent(r.dpy, r.fixesEvent, &e)) changed = true;
  if (!board.ours) {
    if (changed) board.change++;
    return;
  }
  if (!changed && !board.items.empty()) return;
  Window o = XGetSelectionOwner(r.dpy, r.clipboard);
  if (board.items.empty() ? (o != None && o != board.owner) : o != board.owner) lost();
}

// The bytes of an item's type: given data, else its provider's, else
// another application's.
id itemData(id self, const std::string& type) {
  ItemImpl& it = item(self);
  if (it.foreign) {
    if (isFileURI(it.uri) ? type == "public.file-url" : type == "public.url") return newData(it.uri);
    for (const auto& [t, target] : it.targets) {
      if (t != type) continue;
      std::optional<std::string> b = readTarget(target, kReadCap, it.selection, it.time);
      if (!b) return nullptr;
      if (target == "STRING") {
        // Latin-1 to UTF-8.
        std::string u;
        for (unsigned char c : *b) {
          if (c < 0x80) {
            u.push_back(static_cast<char>(c));
          } else {
            u.push_back(static_cast<char>(0xC0 | c >> 6));
            u.push_back(static_cast<char>(0x80 | (c & 0x3F)));
          }
        }
        *b = std::move(u);
      }
      return newData(*b);
    }
    return nullptr;
  }
  ItemImpl::Entry* e = it.find(type);
  if (!e) return nullptr;
  if (!e->data && it.provider) {
    id t = foundation::NewString(type);
    send<void>(it.provider, sel("pasteboard:item:provideDataForType:"), board.self, self, t);
    objc_release(t);
    e = it.find(type);
  }
  return e ? e->data : nullptr;
}

}  // namespace

std::vector<id> foreignPasteboardItems(const std::vector<std::string>& names, const std::string& selection,
                                       unsigned long time) {
  std::vector<id> out;
  auto readTarget = [&](const std::string& target) { return ::compat::appkit::readTarget(target, kReadCap, selection, time); };
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  std::vector<std::pair<std::string, std::string>> types;  // type, target
  auto add = [&](const std::string& type, const std::string& target) {
    for (const auto& t : types)
      if (t.first == type) return;
    types.emplace_back(type, target);
  };
  for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
    if (has(t)) {
      add(kText, t);
      break;
    }
  std::vector<std::string> uris;
  if (has("text/uri-list")) {
    if (auto b = readTarget("text/uri-list")) uris = uriLines(*b);
  } else if (has("x-special/gnome-copied-files")) {
    if (auto b = readTarget("x-special/gnome-copied-files")) {
      uris = uriLines(*b);
      if (!uris.empty() && !isFileURI(uris[0])) uris.erase(uris.begin());  // "copy" or "cut"
    }
  }
  for (const std::string& n : names) {
    if (n == "text/html") add("public.html", n);
    else if (n == "image/png") add("public.png", n);
    else if (n == "image/tiff") add("public.tiff", n);
    else if (n == "x-kde-passwordManagerHint") add(kConcealed, n);
    else if (n == "text/uri-list" || n == "x-special/gnome-copied-files" || n.compare(0, 10, "text/plain") == 0) continue;
    else if (n.find('/') != std::string::npos) add(kMimePrefix + hex(n), n);
  }
  size_t count = std::max<size_t>(uris.size(), types.empty() ? 0 : 1);
  for (size_t i = 0; i < count; i++) {
    auto* it = new ItemImpl;
    it->foreign = true;
    it->selection = selection;
    it->time = time;
    if (i < uris.size()) {
      it->uri = uris[i];
      it->entries.push_back({isFileURI(uris[i]) ? "public.file-url" : "public.url", nullptr});
    }
    if (i == 0) {
      it->targets = types;
      for (const auto& t : types) it->entries.push_back({t.first, nullptr});
    }
    out.push_back(foundation::makeObject(itemClass, it));
  }
  return out;
}

namespace {

// Another application's contents as items: one per URI of its URI list,
// the first also holding every other type.
const std::vector<id>& foreignItems() {
  if (board.foreignChange == board.change) return board.foreignItems;
  releaseAll(board.foreignItems);
  board.foreignChange = board.change;
  Reader& r = reader();
  if (!r.dpy) return board.foreignItems;
  std::optional<std::string> list = readTarget("TARGETS", 64 * 1024);
  if (!list) return board.foreignItems;
  std::vector<std::string> names;
  for (size_t i = 0; i + 4 <= list->size(); i += 4) {
    uint32_t a;
    std::memcpy(&a, list->data() + i, 4);
    if (char* n = XGetAtomName(r.dpy, a)) {
      names.emplace_back(n);
      XFree(n);
    }
  }
  board.foreignItems = foreignPasteboardItems(names, "", CurrentTime);
  return board.foreignItems;
}

const std::vector<id>& currentItems() {
  poll();
  return board.ours ? board.items : foreignItems();
}

// ---- serving other applications ----

}  // namespace

std::string pasteboardTargetBytes(const std::vector<id>& items, const PasteboardTarget& o) {
  void* pool = objc_autoreleasePoolPush();
  std::string out;
  if (o.kind == 0) {
    for (id i : items)
      if (item(i).find(o.type)) {
        out = dataBytes(itemData(i, o.type));
        break;
      }
  } else if (o.kind == 3) {
    out = "secret";
  } else {
    std::vector<std::string> uris;
    for (id i : items) {
      for (const char* t : {"dev.ruvo.uri-list", "dev.ruvo.file-list", "public.file-url", "public.url"}) {
        if (!item(i).find(t)) continue;
        for (const std::string& u : uriLines(dataBytes(itemData(i, t))))
          if (o.kind == 1 || isFileURI(u)) uris.push_back(u);
        break;
      }
    }
    if (o.kind == 2) out = "copy";
    for (const std::string& u : uris) {
      if (!out.empty()) out += o.kind == 1 ? "\r\n" : "\n";
      out += u;
    }
    if (o.kind == 1 && !out.empty()) out += "\r\n";
  }
  objc_autoreleasePoolPop(pool);
  return out;
}

std::vector<PasteboardTarget> pasteboardTargets(const std::vector<id>& items) {
  std::vector<PasteboardTarget> offers;
  auto offer = [&](const std::string& target, const std::string& type, int kind) {
    for (const auto& o : offers)
      if (o.target == target) return;
    offers.push_back({target, type, kind});
  };
  std::vector<std::string> types;
  for (id i : items)
    for (const auto& e : item(i).entries)
      if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
  bool uris = false, files = false;
  for (const std::string& t : types) {
    if (t == kConcealed) {
      offer("x-kde-passwordManagerHint", "", 3);
      continue;
    }
    offer(t, t, 0);
    if (t == kText) {
      for (const char* x : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}) offer(x, t, 0);
    } else if (t == "public.html") {
      offer("text/html", t, 0);
    } else if (t == "public.png") {
      offer("image/png", t, 0);
    } else if (t == "public.tiff") {
      offer("image/tiff", t, 0);
    } else if (t == "dev.ruvo.uri-list" || t == "public.url") {
      uris = true;
    } else if (t == "public.file-url" || t == "dev.ruvo.file-list") {
      uris = files = true;
    } else if (t.compare(0, std::strlen(kMimePrefix), kMimePrefix) == 0) {
      std::string mime = unhex(t.substr(std::strlen(kMimePrefix)));
      bool ok = !mime.empty() && mime.find_first_of(std::string("\0\r\n ", 4)) == std::string::npos;
      if (ok) offer(mime, t, 0);
    }
  }
  if (uris) offer("text/uri-list", "", 1);
  if (files) offer("x-special/gnome-copied-files", "", 2);
  return offers;
}

namespace {

std::string offerBytes(const Board::Offer& o) { return pasteboardTargetBytes(board.items, o); }

void getFunc(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer gen) {
  if (GPOINTER_TO_UINT(gen) != board.generation || info >= board.offers.size()) return;
  Board::Offer o = board.offers[info];
  std::string bytes = offerBytes(o);
  gtk_selection_data_set(sd, gdk_atom_intern(o.target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void clearFunc(GtkClipboard*, gpointer gen) {
  if (GPOINTER_TO_UINT(gen) != board.generation) return;
  lost();
}

// The targets the items are offered under.
void buildOffers() { board.offers = pasteboardTargets(board.items); }

bool hasProviders() {
  for (id i : board.items)
    if (item(i).provider) return true;
  return false;
}

// ---- NSPasteboard ----

id generalPasteboard(id, SEL) {
  if (!board.self) board.self = foundation::makeObject(pasteboardClass, new Impl);
  return board.self;
}

long changeCount(id, SEL) {
  poll();
  return board.change;
}

long clearContents(id, SEL) {
  poll();
  board.generation++;
  if (board.ours && !board.items.empty() && gtkReady())
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  dropItems();
  board.ours = true;
  board.hostOnly = false;
  board.offers.clear();
  return ++board.change;
}

long prepareForNewContents(id self, SEL, unsigned long options) {
  long c = clearContents(self, nullptr);
  board.hostOnly = (options & 1) != 0;
  return c;
}

bool writeObjects(id, SEL, id objects) {
  poll();
  unsigned long n = objects ? send<unsigned long>(objects, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) {
    id o = send<id>(objects, sel("objectAtIndex:"), i);
    if (object_getClass(o) != itemClass) return false;
  }
  if (!board.ours) {
    board.ours = true;
    board.change++;
  }
  for (unsigned long i = 0; i < n; i++) board.items.push_back(objc_retain(send<id>(objects, sel("objectAtIndex:"), i)));
  board.change++;
  if (!gtkReady()) return true;
  buildOffers();
  board.generation++;
  std::vector<GtkTargetEntry> targets;
  for (size_t i = 0; i < board.offers.size(); i++)
    targets.push_back({const_cast<gchar*>(board.offers[i].target.c_str()), 0, static_cast<guint>(i)});
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clip, targets.data(), static_cast<guint>(targets.size()), getFunc, clearFunc,
                                   GUINT_TO_POINTER(board.generation)))
    return false;
  Reader& r = reader();
  if (r.dpy) board.owner = XGetSelectionOwner(r.dpy, r.clipboard);
  // Stored data outlives the process through the clipboard manager, unless
  // it is to stay on this machine.
  if (!hasProviders() && !board.hostOnly) {
    gtk_clipboard_set_can_store(clip, nullptr, 0);
    gtk_clipboard_store(clip);
  }
  return true;
}

id types(id, SEL) {
  std::vector<std::string> out;
  for (id i : currentItems())
    for (const auto& e : item(i).entries)
      if (std::find(out.begin(), out.end(), e.type) == out.end()) out.push_back(e.type);
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (const auto& t : out) {
    id s = foundation::NewString(t);
    send<void>(arr, sel("addObject:"), s);
    objc_release(s);
  }
  return arr;
}

id pasteboardItems(id, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (id i : currentItems()) send<void>(arr, sel("addObject:"), i);
  return arr;
}

id boardData(id, SEL, id type) {
  std::string t = foundation::StringText(type);
  for (id i : currentItems())
    if (item(i).find(t)) return itemData(i, t);
  return nullptr;
}

// ---- NSPasteboardItem ----

id itemInit(id self, SEL) {
  reinterpret_cast<foundation::Box*>(self)->impl = new ItemImpl;
  return self;
}

bool setDataProvider(id self, SEL, id provider, id typeList) {
  ItemImpl& it = item(self);
  objc_retain(provider);
  objc_release(it.provider);
  it.provider = provider;
  unsigned long n = typeList ? send<unsigned long>(typeList, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) {
    std::string t = foundation::StringText(send<id>(typeList, sel("objectAtIndex:"), i));
    if (!it.find(t)) it.entries.push_back({t, nullptr});
  }
  return true;
}

bool setData(id self, SEL, id data, id type) {
  ItemImpl& it = item(self);
  std::string t = foundation::StringText(type);
  id copy = data ? send<id>(data, sel("copy")) : nullptr;
  if (ItemImpl::Entry* e = it.find(t)) {
    objc_release(e->data);
    e->data = copy;
  } else {
    it.entries.push_back({t, copy});
  }
  return true;
}

id itemTypes(id self, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (const auto& e : item(self).entries) {
    id s = foundation::NewString(e.type);
    send<void>(arr, sel("addObject:"), s);
    objc_release(s);
  }
  return arr;
}

id itemDataForType(id self, SEL, id type) { return itemData(self, foundation::StringText(type)); }

// Text of a type: UTF-16 for the UTF-16 types, else UTF-8.
id stringFrom(id data, const std::string& type) {
  if (!data) return nullptr;
  std::string b = dataBytes(data);
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text") {
    std::u16string u(b.size() / 2, u'\0');
    std::memcpy(u.data(), b.data(), u.size() * 2);
    if (!u.empty() && u[0] == 0xFEFF) u.erase(0, 1);
    return objc_autorelease(foundation::newString16(std::move(u)));
  }
  return objc_autorelease(foundation::NewString(b));
}

id itemString(id self, SEL, id type) {
  std::string t = foundation::StringText(type);
  return stringFrom(itemData(self, t), t);
}
id boardString(id self, SEL s, id type) { return stringFrom(boardData(self, s, type), foundation::StringText(type)); }

// Property lists are not carried over X.
id noPropertyList(id, SEL, id) { return nullptr; }

// The items' URLs, when NSURL is among the classes asked for: an item's
// file URL ("public.file-url") as the URL of its path when it names a file
// of this machine, else its "public.url" unless only file URLs are asked
// for. Other classes are not read from a pasteboard here.
id readObjects(id self, SEL, id classes, id options) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  bool urls = false;
  unsigned long n = classes ? send<unsigned long>(classes, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) urls = urls || send<id>(classes, sel("objectAtIndex:"), i) == cls("NSURL");
  if (!urls) return arr;
  id key = objc_autorelease(foundation::NewString("NSPasteboardURLReadingFileURLsOnlyKey"));
  id only = options ? send<id>(options, sel("objectForKey:"), key) : nullptr;
  bool filesOnly = only && send<bool>(only, sel("boolValue"));
  id items = send<id>(self, sel("pasteboardItems"));
  unsigned long count = items ? send<unsigned long>(items, sel("count")) : 0;
  auto first = [](const std::string& text) {
    std::vector<std::string> lines = uriLines(text);
    return lines.empty() ? std::string() : lines[0];
  };
  for (unsigned long i = 0; i < count; i++) {
    id it = send<id>(items, sel("objectAtIndex:"), i);
    id fileType = objc_autorelease(foundation::NewString("public.file-url"));
    if (id data = send<id>(it, sel("dataForType:"), fileType)) {
      std::string path = localFileURLPath(first(dataBytes(data)));
      if (!path.empty())
        send<void>(arr, sel("addObject:"),
                   send<id>(cls("NSURL"), sel("fileURLWithPath:"), objc_autorelease(foundation::NewString(path))));
      continue;
    }
    if (filesOnly) continue;
    id urlType = objc_autorelease(foundation::NewString("public.url"));
    if (id data = send<id>(it, sel("dataForType:"), urlType))
      if (id u = send<id>(cls("NSURL"), sel("URLWithString:"),
                          objc_autorelease(foundation::NewString(first(dataBytes(data))))))
        send<void>(arr, sel("addObject:"), u);
  }
  return arr;
}

}  // namespace

void definePasteboard(Class root) {
  pasteboardClass = foundation::defineClass("NSPasteboard", root);
  itemClass = foundation::defineClass("NSPasteboardItem", root);
  Class p = pasteboardClass, i = itemClass;
  method(p, "generalPasteboard", generalPasteboard, "@16@0:8", true);
  method(p, "changeCount", changeCount, "q16@0:8");
  method(p, "clearContents", clearContents, "q16@0:8");
  method(p, "prepareForNewContentsWithOptions:", prepareForNewContents, "q24@0:8Q16");
  method(p, "writeObjects:", writeObjects, "B24@0:8@16");
  method(p, "types", types, "@16@0:8");
  method(p, "pasteboardItems", pasteboardItems, "@16@0:8");
  method(p, "dataForType:", boardData, "@24@0:8@16");
  method(p, "stringForType:", boardString, "@24@0:8@16");
  method(p, "propertyListForType:", noPropertyList, "@24@0:8@16");
  method(p, "readObjectsForClasses:options:", readObjects, "@32@0:8@16@24");
  method(i, "init", itemInit, "@16@0:8");
  method(i, "setDataProvider:forTypes:", setDataProvider, "B32@0:8@16@24");
  method(i, "setData:forType:", setData, "B32@0:8@16@24");
  method(i, "types", itemTypes, "@16@0:8");
  method(i, "dataForType:", itemDataForType, "@24@0:8@16");
  method(i, "stringForType:", itemString, "@24@0:8@16");
  method(i, "propertyListForType:", noPropertyList, "@24@0:8@16");
  objc_registerClassPair(p);
  objc_registerClassPair(i);
  objc_registerProtocol(objc_allocateProtocol("NSPasteboardItemDataProvider"));
}

}  // namespace compat::appkit
