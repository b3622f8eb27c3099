// Frames shown straight from a view layer's picture. When one opaque
// picture covers a window's whole drawing area at one image pixel per
// device pixel, and nothing is drawn over it, the picture goes into the
// window's X window over MIT-SHM (XShmPutImage): one copy into the shared
// segment and the server's own copy, instead of a GTK paint that copies
// the picture through cairo into an off-screen pixmap and from there into
// the window. When the picture's bytes are themselves a shared segment (an
// IOSurface's memory behind the image), the server reads them from there
// and nothing is copied: the pixels are only checked for opacity, and not
// even that when the picture says it has no alpha. Everything else
// (see-through pictures, pictures to scale, other views or embedded pages
// over the content, rounded corners, a desktop showing through) paints
// through GTK as before, and so does the next expose of the window: both
// show the same pixels.
//
// The puts go out on a connection of their own to the display, not GDK's:
// the reply that tells the server is done with a frame's segment comes
// back on it, where the main loop does not wait, so it wakes nobody; the
// next frame reads it where it lies. GTK paints a window only after the
// puts still out for it are done, so the two connections never show an
// older frame over a newer one.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/metal/metal.h"
#include "compat/quartz/quartz.h"

namespace compat::appkit {
namespace {

using foundation::send;

constexpr const char* kFrameKey = "ruvo-shm-frame";

// A shared-memory image the size of a window's last direct frame, kept
// on the toplevel widget until it is unrealised: a segment of its own that
// pictures are copied into, or the segment of a shared surface whose bytes
// the picture is (serial names that surface).
struct ShmFrame;
std::vector<ShmFrame*>& borrowedFrames() {
  static auto* v = new std::vector<ShmFrame*>;
  return *v;
}
// Every frame, for whoever must see what the server shows.
std::vector<ShmFrame*>& allFrames() {
  static auto* v = new std::vector<ShmFrame*>;
  return *v;
}
struct ShmFrame {
  Display* dpy = nullptr;
  xcb_connection_t* conn = nullptr;  // the puts' connection
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  Visual* visual = nullptr;
  xcb_gcontext_t gc = 0;
  int width = 0, height = 0, depth = 0;
  uint64_t serial = 0;  // the shared surface's, 0 for a segment of its own
  ::Window gcFor = 0;
  // A request sent after the last frame's puts, whose reply tells that the
  // server has done them (it answers requests in order): it comes back
  // while the loop sleeps, on the puts' own connection, so the next frame
  // finds it without a round trip and the loop is not woken for it. A
  // put's completion event would instead be dispatched by the loop, a turn
  // of its own each frame.
  bool asked = false;
  unsigned int askedSeq = 0;
  // The layer and contents generation the window was last wholly shown
  // with through this frame, and where in it; null when it may hold
  // anything else.
  const void* shownLayer = nullptr;
  uint64_t shownGeneration = 0;
  int shownX = 0, shownY = 0;
  // The window's paints through GTK when the last puts went out: a paint
  // since then is done by the server before the next puts are sent.
  int gtkPaints = -1;
  ShmFrame() { allFrames().push_back(this); }
  ~ShmFrame() {
    std::erase(allFrames(), this);
    if (serial) std::erase(borrowedFrames(), this);
    if (!conn) return;
    if (asked) xcb_discard_reply(conn, askedSeq);
    if (gc) xcb_free_gc(conn, gc);
    if (image) {
      if (info.shmseg) xcb_shm_detach(conn, static_cast<xcb_shm_seg_t>(info.shmseg));
      image->data = nullptr;  // shared memory, not malloc's
      XDestroyImage(image);
    }
    // The surface's own mapping stays the surface's.
    if (!serial && info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    xcb_flush(conn);
  }
};

// The connection a display's puts go out on: one of their own to the same
// server, opened when first needed and kept; GDK's own when none can be
// opened there, its server does not share memory on it or it broke (it is
// then left open: frames made on it may still hold it).
xcb_connection_t* putsConnection(Display* dpy) {
  static Display* of = nullptr;
  static xcb_connection_t* own = nullptr;
  if (dpy == of && own && xcb_connection_has_error(own)) own = nullptr;
  if (dpy == of) return own ? own : XGetXCBConnection(dpy);
  of = dpy;
  own = nullptr;
  xcb_connection_t* c = xcb_connect(DisplayString(dpy), nullptr);
  if (c && !xcb_connection_has_error(c)) {
    xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    if (v) own = c;
    std::free(v);
  }
  if (!own && c) xcb_disconnect(c);
  return own ? own : XGetXCBConnection(dpy);
}

// Drops what the puts' connection was sent unasked (an error of a put
// after its window went, a keyboard mapping change sent to every client):
// nothing reads it otherwise. GDK reads its own connection's.
void dropUnasked(xcb_connection_t* c, Display* dpy) {
  if (c == XGetXCBConnection(dpy)) return;
  while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) std::free(e);
}

// Asks for the reply that follows the frame's puts.
void askDone(ShmFrame* f) {
  if (f->asked) xcb_discard_reply(f->conn, f->askedSeq);
  f->askedSeq = xcb_get_input_focus(f->conn).sequence;
  f->asked = true;
}

// Waits, when it has not come yet, for the reply that tells the server has
// done the puts it may still be reading the frame's segment for; whether
// it waited.
bool settle(ShmFrame* f) {
  if (!f->asked) return false;
  f->asked = false;
  xcb_connection_t* c = f->conn;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  bool waited = false;
  if (xcb_poll_for_reply(c, f->askedSeq, &reply, &error)) {
    std::free(reply);
    std::free(error);
  } else {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus_cookie_t{f->askedSeq}, nullptr));
    waited = true;
  }
  dropUnasked(c, f->dpy);
  return waited;
}

// A shared surface is about to be written: the server first finishes the
// puts it may still be reading from it.
void sharedSurfaceLocked(uint64_t serial) {
  for (ShmFrame* f : borrowedFrames())
    if (f->serial == serial) settle(f);
}

// Set once attaching failed (a display on another machine cannot share
// memory): every frame paints through GTK from then on.
bool shmUnusable = false;

// Whether the display's server shares memory, asked once per display
// rather than at every frame.
bool shmOn(Display* dpy) {
  static Display* asked = nullptr;
  static bool on = false;
  if (dpy != asked) {
    on = XShmQueryExtension(dpy);
    asked = dpy;
  }
  return on;
}

void dropFrame(GtkWidget* top, gpointer) { g_object_set_data(G_OBJECT(top), kFrameKey, nullptr); }

// The frame of a toplevel for pictures of width × height in the visual,
// over the shared surface segment shmid at bytes in rows of rowPixels
// (serial non-zero) or over a segment of its own; null when shared memory
// cannot be used.
ShmFrame* frameFor(GtkWidget* top, Display* dpy, Visual* visual, int depth, int width, int height, uint64_t serial,
                   int shmid, const uint8_t* bytes, int rowPixels) {
  auto* f = static_cast<ShmFrame*>(g_object_get_data(G_OBJECT(top), kFrameKey));
  if (f && f->visual == visual && f->depth == depth && f->width == width && f->height == height &&
      f->serial == serial && !xcb_connection_has_error(f->conn))
    return f;
  if (!g_object_get_data(G_OBJECT(top), "ruvo-shm-watched")) {
    g_signal_connect(top, "unrealize", G_CALLBACK(dropFrame), nullptr);
    g_object_set_data(G_OBJECT(top), "ruvo-shm-watched", top);
  }
  g_object_set_data(G_OBJECT(top), kFrameKey, nullptr);
  auto* n = new ShmFrame;
  n->dpy = dpy;
  n->conn = putsConnection(dpy);
  n->visual = visual;
  n->depth = depth;
  n->width = width;
  n->height = height;
  // A shared surface's rows may be longer than their pixels: its image is
  // as wide as the rows, and only the picture's columns are put.
  const int columns = serial ? rowPixels : width;
  n->image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &n->info,
                             static_cast<unsigned>(columns), static_cast<unsigned>(height));
  if (!n->image || n->image->bits_per_pixel != 32 || n->image->bytes_per_line != columns * 4) {
    delete n;
    return nullptr;
  }
  if (serial) {
    n->serial = serial;
    borrowedFrames().push_back(n);
    n->info.shmid = shmid;
    n->info.shmaddr = n->image->data = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  } else {
    n->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(n->image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (n->info.shmid < 0) {
      delete n;
      return nullptr;
    }
    n->info.shmaddr = n->image->data = static_cast<char*>(shmat(n->info.shmid, nullptr, 0));
  }
  n->info.readOnly = True;
  bool attached = false;
  if (n->info.shmaddr != reinterpret_cast<char*>(-1)) {
    const xcb_shm_seg_t seg = xcb_generate_id(n->conn);
    xcb_generic_error_t* error =
        xcb_request_check(n->conn, xcb_shm_attach_checked(n->conn, seg, static_cast<uint32_t>(n->info.shmid), 1));
    attached = error == nullptr && seg != static_cast<xcb_shm_seg_t>(-1);
    std::free(error);
    if (attached) n->info.shmseg = seg;
  }
  // The segment goes when both sides have let go of it.
  if (!serial) shmctl(n->info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmUnusable = true;
    n->image->data = nullptr;
    XDestroyImage(n->image);  // never attached: nothing to detach
    n->image = nullptr;
    delete n;
    return nullptr;
  }
  g_object_set_data_full(G_OBJECT(top), kFrameKey, n, [](gpointer p) { delete static_cast<ShmFrame*>(p); });
  return n;
}

// Whether every pixel in columns x0 to x1 of rows y0 to y1 of B, G, R, A
// pixels has alpha 255.
bool opaqueIn(const uint8_t* src, size_t stride, int x0, int x1, int y0, int y1) {
  const size_t row = static_cast<size_t>(x1 - x0) * 4;
  src += static_cast<size_t>(x0) * 4;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xff000000u));
#endif
  for (int y = y0; y < y1; y++) {
    const uint8_t* s = src + static_cast<size_t>(y) * stride;
    size_t x = 0;
    uint32_t tail = 0xffffffffu;
#if defined(__SSE2__)
    __m128i a0 = _mm_set1_epi32(-1), a1 = a0, a2 = a0, a3 = a0;
    for (; x + 64 <= row; x += 64) {
      a0 = _mm_and_si128(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
      a1 = _mm_and_si128(a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 16)));
      a2 = _mm_and_si128(a2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 32)));
      a3 = _mm_and_si128(a3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 48)));
    }
    __m128i all = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(a2, a3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, mask), mask)) != 0xffff) return false;
#endif
    for (; x < row; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      tail &= v;
    }
    if ((tail & 0xff000000u) != 0xff000000u) return false;
  }
  return true;
}

// Copies columns x0 to x1 of rows y0 to y1 of B, G, R, A pixels into the
// segment (rows of width pixels) and tells whether every alpha was 255.
// The segment is not read here again, so whole blocks go past the cache
// (the X server reads them next).
bool copyOpaque(uint8_t* dst, const uint8_t* src, size_t srcStride, int width, int x0, int x1, int y0, int y1) {
  const size_t row = static_cast<size_t>(x1 - x0) * 4;
  src += static_cast<size_t>(x0) * 4;
  dst += static_cast<size_t>(x0) * 4;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  __m128i a0 = _mm_set1_epi32(-1), a1 = a0, a2 = a0, a3 = a0;
#endif
  uint32_t tail = 0xffffffffu;
  for (int y = y0; y < y1; y++) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    size_t x = 0;
#if defined(__SSE2__)
    // Single pixels up to the first 16-byte boundary of the segment's row.
    for (; x < row && (reinterpret_cast<uintptr_t>(d + x) & 15) != 0; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      std::memcpy(d + x, &v, 4);
      tail &= v;
    }
    if ((reinterpret_cast<uintptr_t>(d + x) & 15) == 0) {
      for (; x + 64 <= row; x += 64) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 16));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 32));
        __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 48));
        a0 = _mm_and_si128(a0, v0), a1 = _mm_and_si128(a1, v1), a2 = _mm_and_si128(a2, v2), a3 = _mm_and_si128(a3, v3);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), v0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 16), v1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 32), v2);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 48), v3);
      }
    }
#endif
    for (; x < row; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      std::memcpy(d + x, &v, 4);
      tail &= v;
    }
#if defined(__SSE2__)
    __m128i all = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(a2, a3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, mask), mask)) != 0xffff) break;
#endif
    if ((tail & 0xff000000u) != 0xff000000u) break;
    if (y + 1 == y1) {
#if defined(__SSE2__)
      _mm_sfence();
#endif
      return true;
    }
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
  return false;
}

// The native X window under a widget's GDK window and the widget's
// position in it, in device pixels.
GdkWindow* nativeUnder(GtkWidget* widget, int* x, int* y) {
  *x = *y = 0;
  GdkWindow* w = gtk_widget_get_window(widget);
  while (w && !gdk_window_has_native(w)) {
    int px = 0, py = 0;
    gdk_window_get_position(w, &px, &py);
    *x += px, *y += py;
    w = gdk_window_get_parent(w);
  }
  return w;
}

// Whether a GTK widget other than those holding the area is shown over
// it (embedded pages sit in an overlay above the window's box).
bool coveredInGtk(GtkWidget* area, GtkWidget* top) {
  GtkWidget* child = area;
  for (GtkWidget* p = gtk_widget_get_parent(area); p && child != top; child = p, p = gtk_widget_get_parent(p)) {
    if (!GTK_IS_OVERLAY(p)) continue;
    // Walked in place: a list of the children would be made and freed at
    // every frame.
    struct Seek {
      GtkWidget* child;
      bool other;
    } seek{child, false};
    gtk_container_foreach(
        GTK_CONTAINER(p),
        [](GtkWidget* c, gpointer data) {
          auto* k = static_cast<Seek*>(data);
          if (c != k->child && gtk_widget_get_visible(c)) k->other = true;
        },
        &seek);
    if (seek.other) return true;
  }
  return false;
}

// Whether the content view's layer and the view's own layer leave the
// view's picture as it is: neither clips it to rounded corners and the
// view's layer has no sublayers drawn over it. Read from the layer records
// under one lock; asking for the sublayers would make an array at every
// frame.
bool plainLayers(id contentLayer, id layer) {
  auto c = contentLayer ? metal::LayerOf(contentLayer) : nullptr;
  auto l = layer ? metal::LayerOf(layer) : nullptr;
  std::lock_guard lock(metal::Mutex());
  auto rounded = [](const metal::Layer* r) { return r && r->look.masksToBounds && r->look.cornerRadius > 0; };
  return !rounded(c.get()) && !rounded(l.get()) && !(l && l->sublayers > 0);
}

// What a window's drawing area shows frames into, worked out from GTK and
// the X server when first needed and kept until something it depends on
// changes: the area is allocated, realised, mapped or moved in the tree,
// or the toplevel is configured or moved to another screen (and with it,
// maybe another visual).
struct DirectTarget {
  GtkWidget* area = nullptr;  // the area it was worked out for
  bool known = false;
  bool usable = false;  // an X window of the 32-bit layout, on a server sharing memory
  GdkWindow* native = nullptr;
  int x = 0, y = 0;  // the area's place in the native window, in points
  Display* dpy = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
};
constexpr const char* kTargetKey = "ruvo-direct-target";
int targetsWorkedOut = 0;

void forgetTarget(gpointer top) {
  if (auto* t = static_cast<DirectTarget*>(g_object_get_data(G_OBJECT(top), kTargetKey))) t->known = false;
}
// The handlers of signals without an argument, with one (the allocation,
// the previous toplevel or screen), and of events.
void forgetOnSignal(GtkWidget*, gpointer top) { forgetTarget(top); }
void forgetOnSignalWith(GtkWidget*, gpointer, gpointer top) { forgetTarget(top); }
gboolean forgetOnEvent(GtkWidget*, GdkEvent*, gpointer top) {
  forgetTarget(top);
  return FALSE;
}

void watchForTarget(GtkWidget* w, GtkWidget* top, bool isTop) {
  for (const char* sig : {"realize", "unrealize", "map", "unmap"})
    g_signal_connect_object(w, sig, G_CALLBACK(forgetOnSignal), top, GConnectFlags(0));
  for (const char* sig : {"size-allocate", "hierarchy-changed", "screen-changed"})
    g_signal_connect_object(w, sig, G_CALLBACK(forgetOnSignalWith), top, GConnectFlags(0));
  if (isTop) g_signal_connect_object(w, "configure-event", G_CALLBACK(forgetOnEvent), top, GConnectFlags(0));
}

const DirectTarget& directTarget(GtkWidget* top, GtkWidget* area) {
  auto* t = static_cast<DirectTarget*>(g_object_get_data(G_OBJECT(top), kTargetKey));
  if (!t) {
    t = new DirectTarget;
    g_object_set_data_full(G_OBJECT(top), kTargetKey, t, [](gpointer p) { delete static_cast<DirectTarget*>(p); });
    watchForTarget(top, top, true);
  }
  if (t->area != area) {
    t->area = area;
    t->known = false;
    watchForTarget(area, top, false);
  }
  if (t->known) return *t;
  targetsWorkedOut++;
  t->known = true;
  t->usable = false;
  t->native = nativeUnder(area, &t->x, &t->y);
  if (!t->native || !GDK_IS_X11_WINDOW(t->native)) return *t;
  GdkVisual* gv = gdk_window_get_visual(t->native);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(gv, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(gv, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(gv, &blue, nullptr, nullptr);
  t->depth = gdk_visual_get_depth(gv);
  t->dpy = GDK_WINDOW_XDISPLAY(t->native);
  t->visual = gdk_x11_visual_get_xvisual(gv);
  t->usable = (t->depth == 24 || t->depth == 32) && red == 0xff0000 && green == 0xff00 && blue == 0xff &&
              ImageByteOrder(t->dpy) == LSBFirst && shmOn(t->dpy);
  return *t;
}

}  // namespace

int DirectTargetsWorkedOut() { return targetsWorkedOut; }

void DirectFramesShown() {
  for (ShmFrame* f : allFrames()) settle(f);
}

void directFramesDone(void* top) {
  if (!top) return;
  if (auto* f = static_cast<ShmFrame*>(g_object_get_data(G_OBJECT(top), kFrameKey))) settle(f);
}

bool presentLayerDirectly(id window, id v) {
  if (shmUnusable || !gtkReady()) return false;
  WindowPaintTarget t;
  if (!windowPaintTarget(window, &t) || t.painting || t.seeThrough) return false;
  auto* top = static_cast<GtkWidget*>(t.top);
  auto* area = static_cast<GtkWidget*>(t.area);
  if (!top || !area || !gtk_widget_get_mapped(area) || !t.contentView) return false;
  // The view alone fills the content view, which fills the area; nothing
  // of AppKit's is drawn over it, nor clips it.
  ViewImpl* content = viewOf(t.contentView);
  ViewImpl* self = viewOf(v);
  if (!content || !self || !self->layer || self->superview != t.contentView || self->hidden || content->hidden ||
      self->needsDisplay || self->image || self->isBox)
    return false;
  const int aw = gtk_widget_get_allocated_width(area), ah = gtk_widget_get_allocated_height(area);
  if (content->frame.origin.x != 0 || content->frame.origin.y != 0 || content->frame.size.x != aw ||
      content->frame.size.y != ah)
    return false;
  if (self->frame.origin.x != 0 || self->frame.origin.y != 0 || self->frame.size.x != aw || self->frame.size.y != ah)
    return false;
  bool after = false;
  for (id s : content->subviews) {
    if (after && !viewOf(s)->hidden) return false;
    after = after || s == v;
  }
  for (id s : self->subviews)
    if (!viewOf(s)->hidden) return false;
  if (!plainLayers(content->layer, self->layer)) return false;
  if (coveredInGtk(area, top)) return false;
  // One image pixel per device pixel, in cairo's and the X server's
  // 32-bit layout.
  quartz::ContentsChange change;
  const quartz::Image* img = quartz::ImageOf(quartz::LayerContents(self->layer, &change));
  const int scale = gtk_widget_get_scale_factor(area);
  // (0x2002: premultiplied alpha; 0x2006: alpha skipped, every pixel
  // opaque.)
  if (!img || img->bitsPerPixel != 32 || (img->bitmapInfo != 0x2002 && img->bitmapInfo != 0x2006) ||
      img->width != size_t(aw) * scale ||
      img->height != size_t(ah) * scale || img->width > 1 << 15 || img->height > 1 << 15)
    return false;
  const DirectTarget& target = directTarget(top, area);
  if (!target.usable || !gdk_window_is_viewable(gtk_widget_get_window(area))) return false;
  GdkWindow* native = target.native;
  const int x = target.x * scale, y = target.y * scale;
  const int depth = target.depth;
  Display* dpy = target.dpy;
  const int w = static_cast<int>(img->width), h = static_cast<int>(img->height);
  static std::once_flag hooked;
  std::call_once(hooked, [] { metal::OnSharedSurfaceLock(sharedSurfaceLocked); });
  // The picture's bytes are a shared surface's whole memory: the server
  // reads them where they are.
  int shmid = -1;
  size_t segment = 0;
  uint64_t serial = 0;
  if (!metal::SharedSurfaceMemory(img->bytes, &shmid, &segment, &serial) || img->bytesPerRow % 4 != 0 ||
      img->bytesPerRow > size_t(1) << 17 || segment / img->bytesPerRow < size_t(h))
    serial = 0;
  ShmFrame* f = frameFor(top, dpy, target.visual, depth, w, h, serial, shmid, img->bytes,
                         int(img->bytesPerRow / 4));
  if (!f) return false;
  const int64_t traceStart = keytrace::On() ? keytrace::Now() : 0;
  // The server may still be reading the last frame out of the segment.
  const bool synced = settle(f);
  // What GTK painted since the last puts went out on GDK's connection: the
  // server does it before these, which might otherwise overtake it.
  const int gtkPaints = WindowPaints(window) - WindowDirectPaints(window);
  if (gtkPaints != f->gtkPaints && f->conn != XGetXCBConnection(dpy)) XSync(dpy, False);
  f->gtkPaints = gtkPaints;
  ::Window xid = GDK_WINDOW_XID(native);
  xcb_connection_t* conn = f->conn;
  if (!f->gc || f->gcFor != xid) {
    if (f->gc) xcb_free_gc(conn, f->gc);
    const uint32_t noExposures = 0;
    f->gc = xcb_generate_id(conn);
    xcb_create_gc(conn, f->gc, static_cast<xcb_drawable_t>(xid), XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    f->gcFor = xid;
    f->shownLayer = nullptr;
  }
  // When the window holds the layer's contents before these and they
  // differ only in a small part, only the changed rectangles are put.
  std::vector<XRectangle> parts;
  if (f->shownLayer == self->layer && f->shownX == x && f->shownY == y && change.known &&
      change.generation == f->shownGeneration + 1) {
    // Layer points to picture pixels, outward to whole pixels, inside the
    // picture; a rectangle that cannot be read puts the whole frame.
    const double k = quartz::LayerContentsScale(self->layer);
    uint64_t area = 0;
    bool readable = true;
    for (const quartz::ContentsRect& r : change.rects) {
      const double x0 = std::floor(r.x * k), y0 = std::floor(r.y * k);
      const double x1 = std::ceil((r.x + r.width) * k), y1 = std::ceil((r.y + r.height) * k);
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        readable = false;
        break;
      }
      const int cx0 = int(std::clamp(x0, 0.0, double(w))), cy0 = int(std::clamp(y0, 0.0, double(h)));
      const int cx1 = int(std::clamp(x1, 0.0, double(w))), cy1 = int(std::clamp(y1, 0.0, double(h)));
      if (cx1 <= cx0 || cy1 <= cy0) continue;
      parts.push_back(XRectangle{static_cast<short>(cx0), static_cast<short>(cy0), static_cast<unsigned short>(cx1 - cx0),
                                 static_cast<unsigned short>(cy1 - cy0)});
      area += uint64_t(cx1 - cx0) * uint64_t(cy1 - cy0);
    }
    if (!readable) parts.clear();
    // Most of the frame: whole bands are as cheap, and overlapping parts
    // would be copied twice.
    if (parts.empty() || area * 2 > uint64_t(w) * uint64_t(h)) parts.clear();
  }
  f->shownLayer = nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(f->image->data);
  // Into the frame's own segment, or only checked where they already are;
  // not even that for a picture without alpha in a window without it.
  const bool noAlpha = img->bitmapInfo == 0x2006 && depth == 24;
  auto take = [&](int x0, int x1, int y0, int y1) {
    if (f->serial) return noAlpha || opaqueIn(img->bytes, img->bytesPerRow, x0, x1, y0, y1);
    return copyOpaque(bytes, img->bytes, img->bytesPerRow, w, x0, x1, y0, y1);
  };
  int puts = 0;
  uint64_t putArea = 0;
  // The puts go out together with the request asked for after them: one
  // write. An error of a put (the window went away meanwhile) is dropped
  // where it arrives, as an error trap would, without a trap set and let go
  // at every frame.
  const xcb_gcontext_t gc = f->gc;
  auto put = [&](int px, int py, int pw, int ph) {
    puts++;
    putArea += uint64_t(pw) * uint64_t(ph);
    xcb_void_cookie_t put = xcb_shm_put_image_checked(
        conn, static_cast<xcb_drawable_t>(xid), gc, static_cast<uint16_t>(f->image->width),
        static_cast<uint16_t>(f->image->height), static_cast<uint16_t>(px), static_cast<uint16_t>(py),
        static_cast<uint16_t>(pw), static_cast<uint16_t>(ph), static_cast<int16_t>(x + px), static_cast<int16_t>(y + py),
        static_cast<uint8_t>(f->image->depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, static_cast<xcb_shm_seg_t>(f->info.shmseg),
        0);
    xcb_discard_reply(conn, put.sequence);
  };
  // After the last put: the reply that tells they are done is asked for,
  // and all goes to the server.
  auto sent = [&] {
    if (puts) askDone(f);
    xcb_flush(conn);
  };
  if (!parts.empty()) {
    // The rest of the frame is unchanged and was opaque when it was put;
    // a see-through pixel in a part stops it all, as below. The changed
    // parts are small: they go to the server together, in one write.
    for (const XRectangle& r : parts) {
      if (!take(r.x, r.x + r.width, r.y, r.y + r.height)) {
        sent();
        return false;
      }
      put(r.x, r.y, r.width, r.height);
    }
    sent();
  } else {
    // In bands: the server copies one band into the window while the next
    // is copied into the segment. A band with a see-through pixel stops it
    // all; GTK then paints the whole frame (the bands already put hold the
    // same opaque pixels it paints there).
    const int band = std::max(64, (h + 3) / 4);
    for (int y0 = 0; y0 < h; y0 += band) {
      const int y1 = std::min(h, y0 + band);
      if (!take(0, w, y0, y1)) {
        sent();
        return false;
      }
      put(0, y0, w, y1 - y0);
      if (y1 < h) xcb_flush(conn);
    }
    sent();
  }
  f->shownLayer = self->layer;
  f->shownGeneration = change.generation;
  f->shownX = x, f->shownY = y;
  if (traceStart) keytrace::Put(traceStart, puts, putArea, synced);
  windowPaintedDirectly(window);
  return true;
}

}  // namespace compat::appkit
