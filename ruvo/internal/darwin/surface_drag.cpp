/*
 * Turns content payloads into AppKit drags and drags over the view into surface events. An
 * outgoing drag starts in StartDataDrag, which registers a source, gives each payload item a
 * pasteboard writer and hands them to the view; item bytes are made later, when a destination asks
 * provideData. It ends in finish, reached from sessionEnded or a failed start, which empties the
 * registries before calling Done. Incoming drags pass through nativeDataEvent, which asks the
 * content what it would take and reads just those formats at a drop. The registries have no lock,
 * so this code belongs on the main thread.
 */
#include "ruvo/internal/darwin/surface_drag.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "base/ascii.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/clipboard.h"
#include "ruvo/internal/darwin/mactypes.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

// The two AppKit operation bits handled here. Any other bit is dropped on the way in and is not
// offered on the way out.
constexpr uint64_t kMacCopy = 1, kMacMove = 16;

// Holds its own share of the source, so a drag's state lives at least until finish erases the
// entry.
struct macDataProvider {
  std::shared_ptr<macDataSource> src;
  transfer::Item item;
};

// Process-wide, main thread only.
std::map<id, std::shared_ptr<macDataSource>> dataSources;
// The native methods receive only their own object, so these maps lead from it back to the C++
// state.
std::map<id, macDataProvider> dataProviders;

// Null once finish has erased the entry, which is how late calls from AppKit turn into no-ops.
std::shared_ptr<macDataSource> sourceOf(id obj) {
  auto it = dataSources.find(obj);
  return it == dataSources.end() ? nullptr : it->second;
}

// The text up to the first line feed, white space trimmed at both ends.
Bytes firstLine(const Bytes& b) {
  // Without a line feed this is the end of the input, so the whole text counts as the first line.
  auto end = std::find(b.begin(), b.end(), '\n');
  auto first = std::find_if_not(b.begin(), end, base::IsAsciiSpace);
  // The carriage return of a CRLF list goes here: " a\r\nb" gives "a". A blank line stops at first
  // and gives empty bytes.
  auto last = end;
  while (last != first && base::IsAsciiSpace(*(last - 1))) --last;
  return Bytes(first, last);
}

// Straight-alpha RGBA of premultiplied BGRA, as PNG.
base::Result<Bytes> previewPNG(const std::vector<uint8_t>& bgra, int64_t width, int64_t height) {
  // The limit of 16384 a side keeps the buffer at 1 GiB or less, so the product below cannot
  // overflow.
  if (width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14)
    return base::Errorf("ruvo: invalid drag preview size");
  size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // Zero-filled, so pixels missing from a short bgra stay transparent; surplus input is ignored.
  std::vector<uint8_t> rgba(need, 0);
  for (size_t i = 0; i + 3 < need && i + 3 < bgra.size(); i += 4) {
    uint8_t a = bgra[i + 3];
    auto un = [a](uint8_t c) -> uint8_t {
      if (a == 0) return 0;
      // Undoes the premultiplication with rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 =
      // 128. The cap catches a colour larger than its alpha, which would otherwise wrap in a byte.
      return static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a));
    };
    rgba[i] = un(bgra[i + 2]);
    rgba[i + 1] = un(bgra[i + 1]);
    rgba[i + 2] = un(bgra[i]);
    rgba[i + 3] = a;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer libpng only reports the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr))
    return base::Errorf("ruvo: cannot encode drag preview");
  Bytes out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr))
    return base::Errorf("ruvo: cannot encode drag preview");
  // The second call sets size to the bytes it really wrote.
  out.resize(size);
  return out;
}

// AppKit measures y upwards from the bottom of the primary screen, results measure it downwards
// from the top: with a height of 900, y 200 becomes 700.
transfer::Point topLeft(NSPoint p) {
  return transfer::Point{static_cast<int64_t>(std::round(p.X)),
                         static_cast<int64_t>(std::round(primaryScreenHeight() - p.Y))};
}

// Ends the drag and reports it, once.
void finish(const std::shared_ptr<macDataSource>& src, uint64_t macOp) {
  // Erased first, so a second sessionEnded finds no source and nothing is reported twice. The
  // caller must hold its own shared pointer, because this and the next line may drop the others.
  dataSources.erase(src->obj);
  if (src->s && src->s->dataDrag == src) src->s->dataDrag = nullptr;
  for (id p : src->providers) {
    dataProviders.erase(p);
    release(p);
  }
  src->providers.clear();
  // Promises count as failed when no copy or move took place or when some item's data could not be
  // made.
  transfer::Operation t = dragOperationFromMac(macOp);
  bool failed = t == 0 || static_cast<bool>(src->err);
  std::vector<std::shared_ptr<macPromise>> promises = std::move(src->promises);
  src->promises.clear();
  for (auto& p : promises) p->ended(failed);
  release(src->session);
  src->session = nullptr;
  // Autoreleased and not released, because finish can run inside sessionEnded, a method of this
  // very object.
  send(src->obj, "autorelease");
  // Done is taken out before the request is reset and called last, when the drag has left no state
  // behind, so it may start another drag.
  auto done = std::move(src->r.Done);
  src->r = platform::DragRequest{};
  src->s = nullptr;
  transfer::Result res;
  res.Op = src->err ? 0 : t;
  // An error is not a cancel. Operation 16 gives Op move; operation 0 without an error gives
  // Canceled, and Escaped too if the flag was set.
  res.Canceled = (macOp & (kMacCopy | kMacMove)) == 0 && !src->err;
  res.Escaped = res.Canceled && src->escaped;
  res.Point = src->end;
  res.Err = src->err;
  if (done) done(res);
}

// One pasteboard writer per payload item.
std::vector<id> pasteboardItems(const std::shared_ptr<macDataSource>& src) {
  // Payload order is kept, as StartDataDrag places each writer by its index.
  std::vector<id> out;
  for (const transfer::Item& item : src->r.Data.Items()) {
    if (auto promise = item.Promise()) {
      // A promised file gets its own kind of writer and needs no provider.
      out.push_back(filePromise(src, item, promise->name, promise->writer, item.PromisesFolder()));
      continue;
    }
    id pbi = sendID(alloc("NSPasteboardItem"), "autorelease");
    id provider = alloc("RuvoDragProvider");
    // The source owns the provider from alloc on; finish releases it.
    src->providers.push_back(provider);
    dataProviders[provider] = macDataProvider{src, item};
    std::vector<id> types;
    for (const auto& t : itemTypes(item)) types.push_back(nsString(t));
    send(pbi, "setDataProvider:forTypes:", provider, nsArray(types));
    out.push_back(pbi);
  }
  return out;
}

// ---- RuvoDragSource ----

uint64_t sourceMask(id self, SEL, id, int64_t) {
  auto src = sourceOf(self);
  return src ? dragOperationToMac(src->r.Operations) : 0;
}

// Runs at the end of a session AppKit accepted, whether dropped, refused or cancelled.
void sessionEnded(id self, SEL, id, NSPoint at, uint64_t op) {
  auto src = sourceOf(self);
  if (!src) return;
  id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
  id e = sendID(app, "currentEvent");
  // The same event type and key code that CancelDataDrag posts. A user's own Escape is recognised
  // only here, while it is still the current event.
  if (e && sendInt(e, "type") == 10 && static_cast<uint16_t>(sendInt(e, "keyCode")) == 53) src->escaped = true;
  src->end = topLeft(at);
  finish(src, op);
}

// ---- RuvoDragProvider ----

void provideData(id self, SEL, id, id item, id typeObj) {
  auto it = dataProviders.find(self);
  if (it == dataProviders.end()) return;
  macDataProvider p = it->second;  // a provider may end the drag
  base::Result<Bytes> b = itemData(p.src.get(), p.item, stringFromNS(typeObj));
  if (!b.ok()) {
    // The destination gets no data for this type, and finish later reports this error with Op 0
    // even if the drop was accepted.
    p.src->err = b.error();
    return;
  }
  send(item, "setData:forType:", nsData(*b), typeObj);
}

// ---- the destination ----

std::pair<double, double> dragPoint(surface* s, id info) {
  NSPoint p = sendTyped<NSPoint>(info, sel("draggingLocation"));
  // A nil view means the point is in window coordinates.
  NSPoint v = sendTyped<NSPoint, NSPoint, id>(s->view, sel("convertPoint:fromView:"), p, nullptr);
  return {v.X, v.Y};
}

// Builds the offer from the pasteboard and sends it to the content; the result says whether the
// content took the event. A drop sends two events: a DataDragOver to learn the operation and
// formats wanted, then the DataDrop with the data.
bool nativeDataEvent(surface* s, id info, platform::SurfaceEventKind kind) {
  using K = platform::SurfaceEventKind;
  // Cleared first, so a refused event leaves no answer from an earlier one.
  s->dragOperation = 0;
  auto ev = std::make_shared<platform::DataDragEvent>();
  ev->Offer.Operations = dragOperationFromMac(static_cast<uint64_t>(sendInt(info, "draggingSourceOperationMask")));
  id pb = sendID(info, "draggingPasteboard");
  std::string sessionType = macType(transfer::DragSession);
  ev->Session = stringFromNS(sendID(pb, "stringForType:", nsString(sessionType)));
  auto add = [&](const std::string& f) {
    if (std::find(ev->Offer.Formats.begin(), ev->Offer.Formats.end(), f) == ev->Offer.Formats.end())
      ev->Offer.Formats.push_back(f);
  };
  std::vector<id> items = arrayItems(sendID(pb, "pasteboardItems"));
  for (id item : items) {
    for (id t : arrayItems(sendID(item, "types"))) {
      std::string f = macFormat(stringFromNS(t));
      // The session travels in ev->Session and is hidden from the content's list of formats.
      if (f == transfer::DragSession) continue;
      add(f);
      if (f == transfer::FileList) {
        ev->HasFiles = true;
        // A file is offered as a URI list as well, since the reading below can fall back to its
        // file URL.
        add("text/uri-list");
      }
    }
  }
  id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
  uint32_t mods = 0;
  if (id e = sendID(app, "currentEvent")) mods = eventMods(e);
  // When both modifier bits are set, copy wins.
  ev->Offer.Suggested = (mods & 4) ? transfer::OpCopy : (mods & 8) ? transfer::OpMove : 0;
  auto [x, y] = dragPoint(s, info);

  if (kind == K::DataDragLeave) {
    if (s->w->closed) return false;
    platform::SurfaceEvent e;
    e.Kind = K::DataDragLeave;
    e.Drag = ev;
    return s->send(e);
  }
  if (s->w->closed) return false;
  platform::SurfaceEvent over;
  over.Kind = K::DataDragOver;
  over.X = x, over.Y = y;
  over.Drag = ev;
  if (!s->send(over)) return false;
  s->dragOperation = ev->Operation;
  // Hovering stops here: no item data has been read yet, only type names and the session.
  if (kind == K::DataDragOver) return true;

  // Keeps the content's order and drops repeats, so no representation is read twice.
  std::vector<transfer::Format> formats;
  for (const auto& f : ev->Formats)
    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  std::vector<transfer::Item> payload;
  for (id item : items) {
    std::vector<transfer::Representation> reps;
    for (const auto& f : formats) {
      id data = sendID(item, "dataForType:", nsString(macType(f)));
      bool fileURL = macType(f) == "public.file-url";
      // Links and files may lack the list type itself, so the single-URL types are tried in turn.
      if (!data && f == "text/uri-list") {
        data = sendID(item, "dataForType:", nsString("public.url"));
        if (!data) {
          data = sendID(item, "dataForType:", nsString("public.file-url"));
          fileURL = data != nullptr;
        }
      }
      // A format this item lacks is skipped; another item may still have it.
      if (!data) continue;
      // Another application's data is taken up to the clipboard's cap.
      if (static_cast<uint64_t>(sendInt(data, "length")) > kMaxClipboardRepresentation) continue;
      Bytes bytes = bytesFromNS(data).value_or(Bytes{});
      // Bytes that came from the file URL type are rewritten before the content sees them,
      // whichever format asked for them.
      if (fileURL) bytes = filePathURLBytes(bytes);
      reps.push_back(transfer::MakeBytes(f, std::move(bytes)));
    }
    // An item with nothing the content wanted is left out, so the payload can have fewer items
    // than the pasteboard.
    if (!reps.empty()) payload.push_back(transfer::NewItem(std::move(reps)));
  }
  ev->Data = transfer::NewData(std::move(payload));
  if (s->w->closed) return false;
  platform::SurfaceEvent drop;
  drop.Kind = K::DataDrop;
  drop.X = x, drop.Y = y;
  drop.Drag = ev;
  return s->send(drop);
}

// A refused event answers 0, which shows the user that nothing can be dropped here.
uint64_t nativeDataOperation(surface* s, id info) {
  if (!nativeDataEvent(s, info, platform::SurfaceEventKind::DataDragOver)) return 0;
  return dragOperationToMac(s->dragOperation);
}

// Serves both entering and moving, so the content is asked again at each update.
uint64_t draggingEntered(id self, SEL, id info) {
  surface* s = surfaceOf(self);
  return s ? nativeDataOperation(s, info) : 0;
}
void draggingExited(id self, SEL, id info) {
  if (surface* s = surfaceOf(self)) nativeDataEvent(s, info, platform::SurfaceEventKind::DataDragLeave);
}
// Agrees to each drop; the content's decision comes in performDragOperation.
bool prepareForDragOperation(id, SEL, id) { return true; }
bool performDragOperation(id self, SEL, id info) {
  surface* s = surfaceOf(self);
  return s && nativeDataEvent(s, info, platform::SurfaceEventKind::DataDrop);
}

}  // namespace

// Copy and move together, 3, become 1 | 16 = 17.
uint64_t dragOperationToMac(transfer::Operation op) {
  return ((op & transfer::OpCopy) ? kMacCopy : 0) | ((op & transfer::OpMove) ? kMacMove : 0);
}

transfer::Operation dragOperationFromMac(uint64_t op) {
  return static_cast<transfer::Operation>(((op & kMacCopy) ? transfer::OpCopy : 0) |
                                          ((op & kMacMove) ? transfer::OpMove : 0));
}

std::vector<std::string> itemTypes(const transfer::Item& item) {
  std::vector<std::string> out;
  for (const auto& f : item.Formats()) {
    // Promised files are announced by their own writer, not as data.
    if (f == transfer::FilePromise) continue;
    out.push_back(macType(f));
    if (f == "text/uri-list") out.push_back("public.url");
  }
  // Declared on each item, so a drop on a surface of this process can read which session it
  // belongs to.
  out.push_back(macType(transfer::DragSession));
  return out;
}

base::Result<Bytes> itemData(macDataSource* src, const transfer::Item& item, const std::string& type) {
  if (type == macType(transfer::DragSession)) {
    // Without a source the session is empty.
    const std::string& s = src ? src->r.Session : std::string();
    return Bytes(s.begin(), s.end());
  }
  std::string format = macFormat(type);
  base::Result<Bytes> b = item.Read(format);
  if (format == transfer::FileList || type == "public.url") {
    if (!b.ok()) return b;
    return firstLine(*b);
  }
  return b;
}

void registerDragClasses() {
  // Objective-C class names are process-wide and can be defined once only.
  static std::once_flag once;
  std::call_once(once, [] {
    classDef("RuvoDragSource", "NSObject", {"NSDraggingSource"},
             {
                 method("draggingSession:sourceOperationMaskForDraggingContext:", sourceMask),
                 method("draggingSession:endedAtPoint:operation:", sessionEnded),
             });
    classDef("RuvoDragProvider", "NSObject", {"NSPasteboardItemDataProvider"},
             {method("pasteboard:item:provideDataForType:", provideData)});
    definePromiseClass();
  });
}

std::vector<MethodDef> surfaceDragMethods() {
  return {
      method("draggingEntered:", draggingEntered),
      method("draggingUpdated:", draggingEntered),
      method("draggingExited:", draggingExited),
      method("prepareForDragOperation:", prepareForDragOperation),
      method("performDragOperation:", performDragOperation),
  };
}

void surface::StartDataDrag(const platform::DragRequest& request) {
  // AppKit needs the mouse-down event a drag grew from. Without one, Done runs before this
  // returns, with an error.
  if (w->closed || !w->lastMouseDown) {
    transfer::Result res;
    res.Err = base::Errorf("ruvo: native drag needs a pointer gesture");
    if (request.Done) request.Done(res);
    return;
  }
  registerDragClasses();
  withPool([&] {
    auto src = std::make_shared<macDataSource>();
    src->r = request;
    src->s = this;
    src->obj = alloc("RuvoDragSource");
    // Registered before the session begins, since AppKit asks the source for its operations
    // through this map.
    dataSources[src->obj] = src;
    dataDrag = src;

    int64_t width = request.Width, height = request.Height;
    id image = nullptr;
    if (!request.Preview.empty()) {
      base::Result<Bytes> png = previewPNG(request.Preview, width, height);
      // A preview that cannot be encoded does not stop the drag; the stock image below takes its
      // place.
      if (png.ok()) image = sendID(sendID(sendID(reinterpret_cast<id>(objcClass("NSImage")), "alloc"),
                                          "initWithData:", nsData(*png)),
                                   "autorelease");
    }
    double scale = std::max(request.Scale, 1.0);
    if (!image) {
      image = sendID(reinterpret_cast<id>(objcClass("NSImage")), "imageNamed:", nsString("NSMultipleDocuments"));
      width = height = 32;
    } else {
      // Pixels to points: an 80 by 40 preview at scale 2 is shown 40 by 20.
      sendTyped<void, NSSize>(image, sel("setSize:"), NSSize{width / scale, height / scale});
    }
    double ax = request.X, ay = request.Y;
    // One negative coordinate is enough to use the place of the press for both.
    if (ax < 0 || ay < 0) {
      NSPoint p = sendTyped<NSPoint>(w->lastMouseDown, sel("locationInWindow"));
      NSPoint v = sendTyped<NSPoint, NSPoint, id>(view, sel("convertPoint:fromView:"), p, nullptr);
      ax = v.X, ay = v.Y;
    }
    std::vector<id> dragging;
    std::vector<id> writers = pasteboardItems(src);
    for (size_t i = 0; i < writers.size(); i++) {
      id di = sendID(sendID(sendID(reinterpret_cast<id>(objcClass("NSDraggingItem")), "alloc"),
                            "initWithPasteboardWriter:", writers[i]),
                     "autorelease");
      // Further items are shifted by 3 points each, so a stack shows as several.
      double off = 3.0 * static_cast<double>(i);
      // The hot spot is in preview pixels: with ax 50, HotX 10, scale 2 and the second item, x is
      // 50 - 5 + 3 = 48.
      NSRect frame{{ax - request.HotX / scale + off, ay - request.HotY / scale + off}, {width / scale, height / scale}};
      sendTyped<void, NSRect, id>(di, sel("setDraggingFrame:contents:"), frame, image);
      dragging.push_back(di);
    }
    id session = sendID(view, "beginDraggingSessionWithItems:event:source:", nsArray(dragging), w->lastMouseDown,
                        src->obj);
    if (session) {
      // Balanced by the release in finish. The call below names its namespace because
      // surface::send hides the free function here.
      src->session = retain(session);
      ::ruvo::darwin::send(session, "setAnimatesToStartingPositionsOnCancelOrFail:", boolArg(true));
      return;
    }
    // No session means no sessionEnded will come, so the drag has to be finished from here.
    src->err = base::Errorf("ruvo: AppKit failed to start drag");
    src->end = topLeft(sendTyped<NSPoint>(reinterpret_cast<id>(objcClass("NSEvent")), sel("mouseLocation")));
    finish(src, 0);
  });
}

void surface::CancelDataDrag() {
  // Returns at once when this surface has no drag running.
  if (!dataDrag) return;
  // Set ahead of the event, so the result says Escaped whatever event is current when the session
  // ends.
  dataDrag->escaped = true;
  withPool([&] {
    id esc = nsString("\x1b");
    // Ends the drag the way a user would, with an Escape key-down put at the front of the queue.
    // Done comes later, through sessionEnded.
    id e = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, id, id, bool, uint16_t>(
        reinterpret_cast<id>(objcClass("NSEvent")),
        sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
            "charactersIgnoringModifiers:isARepeat:keyCode:"),
        10, NSPoint{0, 0}, 0, 0.0, sendInt(w->win, "windowNumber"), nullptr, esc, esc, false, 53);
    id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
    ::ruvo::darwin::send(app, "postEvent:atStart:", e, boolArg(true));
  });
}

void surface::SetDropFormats(const std::vector<std::string>& formats) {
  withPool([&] {
    std::vector<id> types;
    bool uris = false;
    for (const auto& f : formats) {
      types.push_back(nsString(macType(f)));
      uris = uris || f == "text/uri-list";
    }
    // Lets plain links in as well; nativeDataEvent reads this type when an item has no URI list.
    if (uris) types.push_back(nsString("public.url"));
    ::ruvo::darwin::send(view, "registerForDraggedTypes:", nsArray(types));
  });
}

}  // namespace ruvo::darwin
