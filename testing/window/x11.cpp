/*
 * Finds, inspects and drives windows over a connection of its own to the shared test display,
 * opened on first use and kept. WindowOf and WindowTitled walk the window tree through search and
 * return an id, or 0 when nothing matches; most other functions take such an id. Failures come
 * back as plain values such as 0, -1, false or an empty string, so the caller has to check for
 * them.
 */
#include "testing/window/x11.h"

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "testing/display/display.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace testkit::window {

namespace {

::Display* dpy() {
  // Opened once, by the first caller. Xlib's default error handler ends the program; the
  // replacement counts for the whole process, not just for this connection.
  static ::Display* d = [] {
    // Windows of the app come and go while the tree is walked: a request on
    // one that just went away fails, and the walk goes on.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    return XOpenDisplay(testkit::display::Shared().Display().c_str());
  }();
  return d;
}

// A CARDINAL property of a window, as many values as it holds.
std::vector<long> cardinals(::Window w, const char* name) {
  std::vector<long> out;
  Atom prop = XInternAtom(dpy(), name, False), type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy(), w, prop, 0, 16, False, XA_CARDINAL, &type, &format, &n, &after, &data) == 0 &&
      data && format == 32)
    for (unsigned long i = 0; i < n; i++) out.push_back(reinterpret_cast<long*>(data)[i]);
  if (data) XFree(data);
  return out;
}

// The first viewable window at most four levels below w that match accepts.
unsigned long search(::Window w, const std::function<bool(::Window)>& match, int depth) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(dpy(), w, &a) && a.map_state == IsViewable && match(w)) return w;
  // The root is depth 0, so windows at depth 4 are still matched but their children are not
  // visited. A hidden window cannot match, yet its children are still searched.
  if (depth > 3) return 0;
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  unsigned long found = 0;
  if (XQueryTree(dpy(), w, &root, &parent, &kids, &n))
    for (unsigned i = 0; i < n && !found; i++) found = search(kids[i], match, depth + 1);
  if (kids) XFree(kids);
  return found;
}

// The caller owns the image and must free it with XDestroyImage.
XImage* grab(unsigned long xid) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy(), xid, &a)) return nullptr;
  return XGetImage(dpy(), xid, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
}

}  // namespace

unsigned long WindowOf(pid_t pid) {
  if (!dpy()) return 0;
  XSync(dpy(), False);
  return search(
      DefaultRootWindow(dpy()),
      [pid](::Window w) {
        auto p = cardinals(w, "_NET_WM_PID");
        return !p.empty() && p[0] == pid;
      },
      0);
}

long PixelAt(unsigned long xid, int x, int y) {
  // Only that pixel is read: a test samples many, and a window at scale 2
  // is some 20 MB.
  XWindowAttributes a{};
  if (!dpy() || !XGetWindowAttributes(dpy(), xid, &a) || x < 0 || y < 0 || x >= a.width || y >= a.height) return -1;
  XImage* im = XGetImage(dpy(), xid, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return -1;
  // Keeps the low 24 bits, dropping an alpha byte if there is one. The result is never negative,
  // so -1 stays free to mean failure.
  long p = long(XGetPixel(im, 0, 0) & 0xffffff);
  XDestroyImage(im);
  return p;
}

std::string CursorName() {
  XFixesCursorImage* im = XFixesGetCursorImage(dpy());
  if (!im) return "";
  // Copied before the free below, because the name belongs to the image.
  std::string name = im->name ? im->name : "";
  XFree(im);
  return name;
}

bool SavePNG(unsigned long xid, const std::string& path) {
  XImage* im = grab(xid);
  if (!im) return false;
  cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_RGB24, im->width, im->height);
  cairo_surface_flush(cs);
  uint8_t* d = cairo_image_surface_get_data(cs);
  int stride = cairo_image_surface_get_stride(cs);
  for (int y = 0; y < im->height; y++)
    for (int x = 0; x < im->width; x++) {
      uint32_t p = uint32_t(XGetPixel(im, x, y));
      // RGB24 surfaces use four bytes a pixel with the top one ignored, so the X value goes in
      // whole. Rows are placed by stride, which cairo may make larger than width * 4.
      std::memcpy(d + y * stride + x * 4, &p, 4);
    }
  // Cairo has to be told that its pixels were changed directly.
  cairo_surface_mark_dirty(cs);
  bool ok = cairo_surface_write_to_png(cs, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(cs);
  XDestroyImage(im);
  return ok;
}

int FrameTop(unsigned long xid) {
  auto e = cardinals(xid, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  // Extents of 1, 1, 30, 1 give 30; a window without the property gives 0.
  return e.size() == 4 ? int(e[2]) : 0;
}

std::string WMClass(unsigned long xid) {
  XClassHint h{};
  if (!XGetClassHint(dpy(), xid, &h)) return "";
  // Instance and class are joined by a newline, as in "app\nApp".
  std::string s = std::string(h.res_name ? h.res_name : "") + "\n" + (h.res_class ? h.res_class : "");
  if (h.res_name) XFree(h.res_name);
  if (h.res_class) XFree(h.res_class);
  return s;
}

std::pair<int, int> Size(unsigned long xid) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy(), xid, &a)) return {0, 0};
  return {a.width, a.height};
}

std::pair<int, int> MinSize(unsigned long xid) {
  XSizeHints h{};
  long supplied = 0;
  // The hints can exist without a minimum size; the flag tells whether those two fields were set.
  if (!XGetWMNormalHints(dpy(), xid, &h, &supplied) || !(h.flags & PMinSize)) return {0, 0};
  return {h.min_width, h.min_height};
}

void Screenshot(unsigned long xid, const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  // Does nothing unless the variable is set, and a failed save is not reported.
  if (dir && xid) SavePNG(xid, std::string(dir) + "/" + name + ".png");
}

Placement PlacementOf(unsigned long xid) {
  XSync(dpy(), False);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy(), xid, &a)) return {};
  int ox = 0, oy = 0;
  ::Window child = 0;
  // A window manager may put the window inside a frame, and then its own x and y are relative to
  // that frame. Translating its corner (0, 0) to the root gives the place on the screen.
  XTranslateCoordinates(dpy(), xid, DefaultRootWindow(dpy()), 0, 0, &ox, &oy, &child);
  return {ox, oy, a.width, a.height};
}

void CloseWindow(unsigned long xid) {
  // Sends the request a window manager sends for its close button: the program decides what to do
  // with it, and the window may still be there on return.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(dpy(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy(), xid, False, NoEventMask, &e);
  XFlush(dpy());
}

unsigned long WindowTitled(const std::string& title) {
  if (!dpy()) return 0;
  XSync(dpy(), False);
  return search(DefaultRootWindow(dpy()), [&title](::Window w) { return Title(w) == title; }, 0);
}

long PidOf(unsigned long xid) {
  auto p = cardinals(xid, "_NET_WM_PID");
  return p.empty() ? -1 : p[0];
}

std::string Title(unsigned long xid) {
  Atom utf8 = XInternAtom(dpy(), "UTF8_STRING", False), type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string s;
  // The length is counted in units of four bytes, so up to 4096 bytes of title are read.
  if (XGetWindowProperty(dpy(), xid, XInternAtom(dpy(), "_NET_WM_NAME", False), 0, 1024, False, utf8, &type, &format,
                         &n, &after, &data) == 0 &&
      data)
    s.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return s;
}

std::string Xdo(const std::string& args) {
  int rc = testkit::display::Shared().Run("xdotool " + args);
  return rc == 0 ? "" : "xdotool " + args + " failed";
}

std::string Clipboard() {
  // xclip waits for the program that owns the clipboard to answer; timeout ends that wait after 10
  // seconds.
  return testkit::display::Shared().Output("timeout 10 xclip -o -selection clipboard 2>/dev/null");
}

}  // namespace testkit::window
