// Native windows with a drawing surface on a real X display (Xvfb): what
// the renderer presents is what the X server holds, at scale 1 and (in a
// child run of this program) at GDK_SCALE=2; frames are paced by the
// display link, timers and posted draws.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/scope_exit.h"
#include "compat/metal/metal.h"
#include "compat/quartz/quartz.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/darwin/tray_host.h"

extern "C" void (*class_replaceMethod(Class cls, SEL name, void (*imp)(), const char* types))();

// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The window's pixels as the X server holds them (XGetImage), B, G, R, A
// per pixel with A the server's padding byte.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> bgrx;
};
Shot Grab(unsigned long xid, int w, int h) {
  Shot s;
  compat::appkit::DirectFramesShown();
  XSync(XDisplay(), False);
  XImage* im = XGetImage(XDisplay(), xid, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!im) return s;
  s.w = w;
  s.h = h;
  s.bgrx.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned long p = XGetPixel(im, x, y);
      uint8_t* d = &s.bgrx[(size_t(y) * w + x) * 4];
      d[0] = p & 0xff, d[1] = (p >> 8) & 0xff, d[2] = (p >> 16) & 0xff, d[3] = 0xff;
    }
  XDestroyImage(im);
  return s;
}

// With NADRO_SCREENSHOT_DIR set, a picture of the window for a person.
void SavePNG(const Shot& s, const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir || s.w == 0) return;
  cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.w, s.h);
  cairo_surface_flush(cs);
  uint8_t* d = cairo_image_surface_get_data(cs);
  int stride = cairo_image_surface_get_stride(cs);
  for (int y = 0; y < s.h; y++) std::memcpy(d + y * stride, &s.bgrx[size_t(y) * s.w * 4], size_t(s.w) * 4);
  cairo_surface_mark_dirty(cs);
  cairo_surface_write_to_png(cs, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(cs);
}

// Solid boxes, a bordered box and a line of text.
void FixedView(ui::Context& c) {
  ui::Column(c).Padding({6}).Gap(4).Children([&] {
    ui::Row(c).Gap(4).Children([&] {
      ui::Box(c).Size(40, 20).Background({200, 30, 30, 255});
      ui::Box(c).Size(40, 20).Background({20, 160, 60, 255});
      ui::Box(c).Size(30, 20).Background({250, 250, 250, 255}).Border(2, {20, 40, 200, 255});
    });
    ui::Text(c, "Pixels 123").FontSize(14).TextColor({10, 10, 10, 255});
  });
}

// Presents the fixed view and compares the X server's copy with the
// renderer's pixels, byte by byte.
void CheckPixels(WindowsOnX& t, Painter& p, testkit::darwin::Backend&, const char* shotName) {
  (void)t;
  auto w = p.surface;
  ASSERT_NE(w, nullptr);
  p.onFrame = [](Painter& self) { self.present(FixedView); };
  Until([&] { return p.frames > 0 && !p.drawn.Pix.empty(); });
  ASSERT_FALSE(p.drawn.Pix.empty()) << "no frame was asked for";
  auto* s = static_cast<surface*>(w);
  unsigned long xid = compat::appkit::WindowXID(s->w->win);
  ASSERT_NE(xid, 0u);
  Shot shot;
  bool same = Until([&] {
    shot = Grab(xid, int(p.drawn.W), int(p.drawn.H));
    if (shot.w != p.drawn.W) return false;
    for (int64_t y = 0; y < p.drawn.H; y++)
      for (int64_t x = 0; x < p.drawn.W; x++) {
        const uint8_t* r = &p.drawn.Pix[size_t(y * p.drawn.Stride + x * 4)];
        const uint8_t* g = &shot.bgrx[size_t((y * shot.w + x) * 4)];
        if (g[0] != r[2] || g[1] != r[1] || g[2] != r[0]) return false;
      }
    return true;
  });
  SavePNG(shot, shotName);
  int diffs = 0;
  std::string first;
  for (int64_t y = 0; y < p.drawn.H && shot.w == p.drawn.W; y++)
    for (int64_t x = 0; x < p.drawn.W; x++) {
      const uint8_t* r = &p.drawn.Pix[size_t(y * p.drawn.Stride + x * 4)];
      const uint8_t* g = &shot.bgrx[size_t((y * shot.w + x) * 4)];
      if (g[0] == r[2] && g[1] == r[1] && g[2] == r[0]) continue;
      if (diffs++ == 0)
        first = testing::PrintToString(std::vector<int>{int(x), int(y), r[0], r[1], r[2], r[3], g[2], g[1], g[0]});
    }
  ASSERT_TRUE(same) << "the window's pixels differ from the renderer's at " << diffs
                    << " pixels; the first (x, y, RGBA drawn, RGB shown): " << first;
  // The picture is not blank: every colour of the view is there.
  int red = 0, blue = 0, dark = 0;
  for (size_t i = 0; i < shot.bgrx.size(); i += 4) {
    if (shot.bgrx[i + 2] == 200 && shot.bgrx[i + 1] == 30) red++;
    if (shot.bgrx[i] == 200 && shot.bgrx[i + 2] == 20) blue++;
    if (shot.bgrx[i] < 80 && shot.bgrx[i + 1] < 80 && shot.bgrx[i + 2] < 80) dark++;
  }
  EXPECT_GT(red, 0);
  EXPECT_GT(blue, 0);
  EXPECT_GT(dark, 0) << "no text";
}

TEST_F(WindowsOnX, PresentedPixelsReachTheXServerUnchanged) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(200, 90));
  w->Show();
  CheckPixels(*this, p, b, std::getenv("GDK_SCALE") ? "surface-scale2" : "surface-scale1");
  double want = std::getenv("GDK_SCALE") ? std::atof(std::getenv("GDK_SCALE")) : 1;
  EXPECT_EQ(p.surface->Size().Scale, want);
  EXPECT_EQ(p.drawn.W, int64_t(200 * want));
}

// An opaque frame that fills the window at one pixel per device pixel goes
// into the X window over shared memory; a see-through frame, one the
// window must scale, one with a sublayer over it or one clipped to rounded
// corners paints through GTK. Either way the X server holds the frame's
// pixels (where corners are not rounded off).
TEST_F(WindowsOnX, OpaqueFramesGoStraightToTheXServer) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(120, 70));
  w->Show();
  auto* s = static_cast<surface*>(p.surface);
  ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > 0; }));
  const int scale = int(p.surface->Size().Scale);
  const int W = 120 * scale, H = 70 * scale;
  unsigned long xid = compat::appkit::WindowXID(s->w->win);
  id layer = sendID(s->view, "layer");
  id sublayer = sendID(sendID(cls("CALayer"), "alloc"), "init");
  base::ScopeExit freeSublayer([&] { release(sublayer); });
  enum Layers { Plain, WithSublayer, Rounded };
  struct Case {
    const char* name;
    int w, h;
    uint8_t seed;
    bool clearPixel;  // the middle pixel half transparent
    Layers layers;
    bool direct;
  };
  const Case cases[] = {
      {"opaque", W, H, 1, false, Plain, true},
      {"another opaque frame", W, H, 2, false, Plain, true},
      {"a half-transparent pixel", W, H, 3, true, Plain, false},
      {"half the size, to be scaled", W / 2, H / 2, 4, false, Plain, false},
      {"opaque again", W, H, 5, false, Plain, true},
      {"a sublayer over it", W, H, 6, false, WithSublayer, false},
      {"the sublayer gone", W, H, 7, false, Plain, true},
      {"rounded corners", W, H, 8, false, Rounded, false},
      {"square again", W, H, 9, false, Plain, true},
  };
  for (const Case& c : cases) {
    if (c.layers == WithSublayer) send(layer, "addSublayer:", sublayer);
    if (c.layers == Rounded) {
      sendTyped<void, double>(layer, sel("setCornerRadius:"), 6.0);
      send(layer, "setMasksToBounds:", boolArg(true));
    }
    std::vector<uint8_t> px(size_t(c.w) * c.h * 4);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        uint8_t* d = &px[(size_t(y) * c.w + x) * 4];
        d[0] = uint8_t(x * 3 + c.seed), d[1] = uint8_t(y * 5), d[2] = uint8_t(c.seed * 40 + x), d[3] = 255;
      }
    if (c.clearPixel) {
      uint8_t* d = &px[(size_t(c.h / 2) * c.w + c.w / 2) * 4];
      d[0] = d[1] = d[2] = d[3] = 128;
    }
    int direct = compat::appkit::WindowDirectPaints(s->w->win);
    int paints = compat::appkit::WindowPaints(s->w->win);
    p.surface->PresentPixels(px.data(), px.size(), int64_t(c.w) * 4, c.w, c.h);
    ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > paints; })) << c.name;
    EXPECT_EQ(compat::appkit::WindowDirectPaints(s->w->win) - direct, c.direct ? 1 : 0) << c.name;
    if (c.layers == WithSublayer) send(sublayer, "removeFromSuperlayer");
    if (c.layers == Rounded) {
      sendTyped<void, double>(layer, sel("setCornerRadius:"), 0.0);
      send(layer, "setMasksToBounds:", boolArg(false));
    }
    if (c.w != W) continue;
    Shot shot = Grab(xid, W, H);
    ASSERT_EQ(shot.w, W) << c.name;
    // Corners rounded off show the window's background.
    const int corner = c.layers == Rounded ? 8 * scale : 0;
    int diffs = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        if (c.clearPixel && x == W / 2 && y == H / 2) continue;
        if ((x < corner || x >= W - corner) && (y < corner || y >= H - corner)) continue;
        const uint8_t* r = &px[(size_t(y) * W + x) * 4];
        const uint8_t* g = &shot.bgrx[(size_t(y) * W + x) * 4];
        diffs += g[0] != r[0] || g[1] != r[1] || g[2] != r[2];
      }
    EXPECT_EQ(diffs, 0) << c.name;
    if (c.direct) SavePNG(shot, "surface-direct-scale" + std::to_string(scale));
  }
}

// Where frames go straight to is worked out once, not at every frame, and
// again when the window changes: after a resize the frame still lands whole
// in the window.
TEST_F(WindowsOnX, TheDirectTargetIsKeptUntilTheWindowChanges) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(120, 70));
  w->Show();
  auto* s = static_cast<surface*>(p.surface);
  ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > 0; }));
  unsigned long xid = compat::appkit::WindowXID(s->w->win);
  auto present = [&](int W, int H, uint8_t seed) {
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        uint8_t* d = &px[(size_t(y) * W + x) * 4];
        d[0] = uint8_t(x + seed), d[1] = uint8_t(y * 3 + seed), d[2] = uint8_t(seed * 17 + x + y), d[3] = 255;
      }
    int direct = compat::appkit::WindowDirectPaints(s->w->win);
    int paints = compat::appkit::WindowPaints(s->w->win);
    p.surface->PresentPixels(px.data(), px.size(), int64_t(W) * 4, W, H);
    EXPECT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > paints; }));
    EXPECT_EQ(compat::appkit::WindowDirectPaints(s->w->win) - direct, 1) << "frame " << int(seed);
    Shot shot = Grab(xid, W, H);
    EXPECT_EQ(shot.w, W);
    int diffs = 0;
    for (size_t i = 0; i < px.size() && i < shot.bgrx.size(); i += 4)
      diffs += shot.bgrx[i] != px[i] || shot.bgrx[i + 1] != px[i + 1] || shot.bgrx[i + 2] != px[i + 2];
    EXPECT_EQ(diffs, 0) << "frame " << int(seed);
  };
  int k = int(p.surface->Size().Scale);
  present(120 * k, 70 * k, 1);
  const int worked = compat::appkit::DirectTargetsWorkedOut();
  for (uint8_t seed = 2; seed < 5; seed++) present(120 * k, 70 * k, seed);
  EXPECT_EQ(compat::appkit::DirectTargetsWorkedOut(), worked) << "worked out again for frames into the same window";
  rp::Rect b = w->Bounds();
  w->SetBounds({b.X, b.Y, 160, 90});
  ASSERT_TRUE(pump([&] { return p.surface->Size().Width == 160; }));
  pumpFor(100);
  k = int(p.surface->Size().Scale);
  present(160 * k, 90 * k, 9);
  EXPECT_GT(compat::appkit::DirectTargetsWorkedOut(), worked) << "kept through a resize";
}

// The write system calls this thread made so far.
uint64_t threadWrites() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t v = 0;
  while (io >> key >> v)
    if (key == "syscw:") return v;
  ADD_FAILURE() << "no syscw in /proc/thread-self/io";
  return 0;
}

// Whether a reply (not an event) reaches GDK's connection to the X server
// within a tenth of a second: read where it lies, without taking it. A
// reply there wakes the main loop, which waits on that connection.
bool replyReachesTheLoop() {
  const int fd = ConnectionNumber(XDisplay());
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 100) <= 0) return false;
  std::vector<uint8_t> buf(1 << 16);
  ssize_t n = recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
  for (ssize_t at = 0; n > 0 && at + 32 <= n;) {
    const uint8_t type = buf[size_t(at)];
    if (type == 1) return true;
    uint32_t extra = 0;
    if (type == 35) std::memcpy(&extra, &buf[size_t(at) + 4], 4);  // a generic event's further words
    at += 32 + ssize_t(extra) * 4;
  }
  return false;
}

// A frame that differs from the last in a few rectangles, presented with
// them, leaves the X window and the layer's contents holding exactly the
// new frame, inside the rectangles and out; so does one the window cannot
// take straight (a see-through pixel), and the frames after it. A frame
// put straight into the window brings the loop no event or reply of its
// own.
TEST_F(WindowsOnX, DamagedFramesLeaveTheWholeNewFrame) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(120, 70));
  w->Show();
  auto* s = static_cast<surface*>(p.surface);
  ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > 0; }));
  const int k = int(p.surface->Size().Scale);
  const int W = 120 * k, H = 70 * k;
  const int64_t stride = int64_t(W) * 4 + 16;  // rows longer than their pixels
  unsigned long xid = compat::appkit::WindowXID(s->w->win);
  id layer = sendID(s->view, "layer");
  std::vector<uint8_t> px(size_t(stride) * H);
  auto paint = [&](int x0, int y0, int x1, int y1, uint8_t seed) {
    for (int y = std::max(y0, 0); y < std::min(y1, H); y++)
      for (int x = std::max(x0, 0); x < std::min(x1, W); x++) {
        uint8_t* d = &px[size_t(y) * stride + size_t(x) * 4];
        d[0] = uint8_t(x * 7 + seed), d[1] = uint8_t(y * 3 + seed * 5), d[2] = uint8_t(seed * 29 + x + y), d[3] = 255;
      }
  };
  paint(0, 0, W, H, 1);
  int paints = compat::appkit::WindowPaints(s->w->win);
  p.surface->PresentPixels(px.data(), px.size(), stride, W, H);
  ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > paints; }));
  struct Case {
    const char* name;
    std::vector<platform::Rect> rects;  // in device pixels
    bool seeThrough;                    // the first rectangle's first pixel made half transparent
    bool direct;
  };
  const Case cases[] = {
      {"a letter", {{10 * k, 8 * k, 7 * k, 12 * k}}, false, true},
      {"two apart", {{1, 1, 5, 3}, {W - 40, H - 30, 9, 17}}, false, true},
      {"overlapping", {{20, 20, 30, 10}, {40, 25, 12, 12}}, false, true},
      {"the last column and row", {{W - 3, H - 2, 3, 2}, {W - 1, 0, 1, H / 3}}, false, true},
      {"the first column and row", {{0, 0, 1, H / 4}, {0, 0, W / 5, 1}}, false, true},
      {"one pixel", {{W / 2, H / 2, 1, 1}}, false, true},
      {"past the edges", {{W - 5, -4, 20, 10}, {-3, H - 6, 9, 40}}, false, true},
      {"a see-through pixel", {{30, 30, 8, 8}}, true, false},
      {"a small change beside it", {{50, 12, 6, 9}}, false, false},
      {"the see-through pixel covered, then a small change", {{30, 30, 8, 8}}, false, true},
      {"another small change", {{70, 40, 4, 4}}, false, true},
      {"most of the frame", {{0, 0, W, H * 3 / 4}}, false, true},
      {"a small change after a whole one", {{3, H - 9, 11, 5}}, false, true},
  };
  uint8_t seed = 2;
  int cx = -1, cy = -1;  // the see-through pixel while the frame has one
  bool seenThrough = false;
  // The events of the shared-memory extension that reach the loop.
  struct ShmEvents {
    int base = XShmGetEventBase(XDisplay());
    int seen = 0;
  } shmEvents;
  GdkFilterFunc countShm = [](GdkXEvent* x, GdkEvent*, gpointer data) {
    auto* k = static_cast<ShmEvents*>(data);
    if (static_cast<XEvent*>(x)->type == k->base + ShmCompletion) k->seen++;
    return GDK_FILTER_CONTINUE;
  };
  gdk_window_add_filter(nullptr, countShm, &shmEvents);
  base::ScopeExit unfilter([&] { gdk_window_remove_filter(nullptr, countShm, &shmEvents); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const platform::Rect& r : c.rects) {
      paint(int(r.X), int(r.Y), int(r.X + r.Width), int(r.Y + r.Height), seed++);
      if (cx >= r.X && cx < r.X + r.Width && cy >= r.Y && cy < r.Y + r.Height) cx = cy = -1;
    }
    if (c.seeThrough) {
      seenThrough = true;
      cx = int(c.rects.front().X), cy = int(c.rects.front().Y);
      uint8_t* d = &px[size_t(cy) * stride + size_t(cx) * 4];
      d[0] = d[1] = d[2] = d[3] = 128;
    }
    int direct = compat::appkit::WindowDirectPaints(s->w->win);
    paints = compat::appkit::WindowPaints(s->w->win);
    // What the server sends for earlier paints (GTK's own, whose puts
    // have completions) is in before this frame's count starts.
    XSync(XDisplay(), False);
    pumpFor(20);
    const uint64_t written = threadWrites();
    const int shmSeen = shmEvents.seen;
    s->PresentDamage(px.data(), px.size(), stride, W, H, c.rects);
    const uint64_t writes = threadWrites() - written;
    // Put straight into the window, the frame asks the server for no reply
    // on the loop's connection: the one telling the puts are done comes on
    // theirs.
    if (c.direct) {
      EXPECT_FALSE(replyReachesTheLoop()) << "a reply on GDK's connection";
    }
    ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > paints; }));
    EXPECT_EQ(compat::appkit::WindowDirectPaints(s->w->win) - direct, c.direct ? 1 : 0);
    // Whatever the server sends for the frame is in (GTK's own paints
    // have their puts' completions).
    XSync(XDisplay(), False);
    pumpFor(20);
    if (c.direct) {
      EXPECT_EQ(shmEvents.seen, shmSeen) << "completion events of the puts";
    }
    // Put straight into the window: the parts go to the X server in one
    // write, however many there are.
    if (c.direct && c.rects.size() > 1) {
      EXPECT_EQ(writes, 1u) << "writes to the X server";
    }
    // The layer holds the whole frame.
    const compat::quartz::Image* img = compat::quartz::ImageOf(sendID(layer, "contents"));
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->width, size_t(W));
    ASSERT_EQ(img->height, size_t(H));
    ASSERT_EQ(img->bytesPerRow, size_t(stride));
    // In memory the X server reads where it is: nothing is copied out of
    // it to show the frame.
    int segment = -1;
    size_t segmentLen = 0;
    uint64_t serial = 0;
    EXPECT_TRUE(compat::metal::SharedSurfaceMemory(img->bytes, &segment, &segmentLen, &serial));
    // Said to have no alpha only while every pixel is opaque (the frames
    // before the first see-through pixel are).
    if (cx >= 0) {
      EXPECT_EQ(img->bitmapInfo, 0x2002u);
    }
    if (!seenThrough) {
      EXPECT_EQ(img->bitmapInfo, 0x2006u);
    }
    int layerDiffs = 0;
    for (int y = 0; y < H; y++) layerDiffs += std::memcmp(img->bytes + size_t(y) * stride, &px[size_t(y) * stride], size_t(W) * 4) != 0;
    EXPECT_EQ(layerDiffs, 0) << "rows of the layer's contents differ";
    // And so does the X window.
    Shot shot = Grab(xid, W, H);
    ASSERT_EQ(shot.w, W);
    int diffs = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        if (x == cx && y == cy) continue;
        const uint8_t* r = &px[size_t(y) * stride + size_t(x) * 4];
        const uint8_t* g = &shot.bgrx[(size_t(y) * W + x) * 4];
        diffs += g[0] != r[0] || g[1] != r[1] || g[2] != r[2];
      }
    EXPECT_EQ(diffs, 0) << "pixels of the X window differ";
  }
}

// Frames drawn straight into the memory the surface lends and presented
// from there: the layer's contents are that memory (nothing is copied),
// and the X window holds exactly each frame, through small changes, a
// see-through pixel said so, a frame copied in from elsewhere (after which
// the memory is lent as not kept) and a new size.
TEST_F(WindowsOnX, FramesDrawnInLentMemoryLeaveTheWholeNewFrame) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(120, 70));
  w->Show();
  auto* s = static_cast<surface*>(p.surface);
  ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > 0; }));
  const int k = int(p.surface->Size().Scale);
  const int W = 120 * k, H = 70 * k;
  unsigned long xid = compat::appkit::WindowXID(s->w->win);
  id layer = sendID(s->view, "layer");
  auto paint = [](uint8_t* px, int64_t stride, int w, int h, const platform::Rect& r, uint8_t seed) {
    for (int y = std::max(int(r.Y), 0); y < std::min(int(r.Y + r.Height), h); y++)
      for (int x = std::max(int(r.X), 0); x < std::min(int(r.X + r.Width), w); x++) {
        uint8_t* d = px + size_t(y) * stride + size_t(x) * 4;
        d[0] = uint8_t(x * 7 + seed), d[1] = uint8_t(y * 3 + seed * 5), d[2] = uint8_t(seed * 29 + x + y), d[3] = 255;
      }
  };
  enum How { Lent, Copied };
  struct Case {
    const char* name;
    How how;
    int w, h;                           // the frame's size (the window's unless smaller)
    std::vector<platform::Rect> rects;  // drawn, in device pixels; none: all
    bool seeThrough;                    // the first rectangle's first pixel half transparent
    bool kept;                          // the memory lent holds the last frame drawn in it
    bool direct;
  };
  const std::vector<Case> cases = {
      {"the whole frame", Lent, W, H, {}, false, false, true},
      {"a letter", Lent, W, H, {{10 * k, 8 * k, 7 * k, 12 * k}}, false, true, true},
      {"two apart", Lent, W, H, {{1, 1, 5, 3}, {W - 40, H - 30, 9, 17}}, false, true, true},
      {"a see-through pixel", Lent, W, H, {{30, 30, 8, 8}}, true, true, false},
      {"covered again", Lent, W, H, {{30, 30, 8, 8}}, false, true, true},
      {"the whole frame again", Lent, W, H, {}, false, true, true},
      {"copied in from elsewhere", Copied, W, H, {}, false, false, true},
      {"lent after the copy", Lent, W, H, {}, false, false, true},
      {"a small change", Lent, W, H, {{3, H - 9, 11, 5}}, false, true, true},
      {"a smaller frame, to be scaled", Lent, W / 2, H / 2, {}, false, false, false},
      {"the window's size again", Lent, W, H, {}, false, false, true},
  };
  std::vector<uint8_t> elsewhere(size_t(W) * H * 4);
  uint8_t seed = 1;
  bool seen = false;  // a see-through pixel was presented since the last whole frame
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t stride = int64_t(c.w) * 4;
    const std::vector<platform::Rect> all = {{0, 0, c.w, c.h}};
    const auto& rects = c.rects.empty() ? all : c.rects;
    int direct = compat::appkit::WindowDirectPaints(s->w->win);
    int paints = compat::appkit::WindowPaints(s->w->win);
    const uint8_t* px = nullptr;
    if (c.how == Lent) {
      platform::FrameMemory m = s->DrawingMemory(c.w, c.h);
      ASSERT_NE(m.Pixels, nullptr);
      ASSERT_EQ(m.Stride, stride);
      ASSERT_GE(m.Len, size_t(stride) * c.h);
      EXPECT_EQ(m.Kept, c.kept);
      for (const platform::Rect& r : rects) paint(m.Pixels, stride, c.w, c.h, r, seed++);
      if (c.seeThrough) {
        uint8_t* d = m.Pixels + size_t(rects.front().Y) * stride + size_t(rects.front().X) * 4;
        d[0] = d[1] = d[2] = d[3] = 128;
        seen = true;
      } else if (c.rects.empty()) {
        seen = false;
      }
      s->PresentDrawn(c.rects, !c.seeThrough);
      px = m.Pixels;
    } else {
      paint(elsewhere.data(), stride, c.w, c.h, all[0], seed++);
      seen = false;
      s->PresentPixels(elsewhere.data(), elsewhere.size(), stride, c.w, c.h);
      px = elsewhere.data();
    }
    ASSERT_TRUE(pump([&] { return compat::appkit::WindowPaints(s->w->win) > paints; }));
    EXPECT_EQ(compat::appkit::WindowDirectPaints(s->w->win) - direct, c.direct ? 1 : 0);
    const compat::quartz::Image* img = compat::quartz::ImageOf(sendID(layer, "contents"));
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->width, size_t(c.w));
    ASSERT_EQ(img->height, size_t(c.h));
    if (c.how == Lent) {
      EXPECT_EQ(img->bytes, px) << "the layer shows a copy";
    }
    EXPECT_EQ(img->bitmapInfo, seen ? 0x2002u : 0x2006u);
    int layerDiffs = 0;
    for (int y = 0; y < c.h; y++)
      layerDiffs += std::memcmp(img->bytes + size_t(y) * img->bytesPerRow, px + size_t(y) * stride, size_t(c.w) * 4) != 0;
    EXPECT_EQ(layerDiffs, 0) << "rows of the layer's contents differ";
    if (c.w != W) continue;
    Shot shot = Grab(xid, W, H);
    ASSERT_EQ(shot.w, W);
    int diffs = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const uint8_t* r = px + size_t(y) * stride + size_t(x) * 4;
        if (r[3] != 255) continue;  // painted over the window's background
        const uint8_t* g = &shot.bgrx[(size_t(y) * W + x) * 4];
        diffs += g[0] != r[0] || g[1] != r[1] || g[2] != r[2];
      }
    EXPECT_EQ(diffs, 0) << "pixels of the X window differ";
    if (c.direct && c.how == Lent) SavePNG(shot, "surface-lent-scale" + std::to_string(k));
  }
}

// The same at GDK_SCALE=2, in a child run of this program (GTK reads the
// scale once, when it starts).
TEST(WindowsOnXScale2, PresentedPixelsReachTheXServerUnchanged) {
  if (std::getenv("GDK_SCALE")) GTEST_SKIP() << "already the child run";
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("GDK_SCALE", "2", 1);
    execl("/proc/self/exe", "window_peer_test", "--gtest_filter=WindowsOnX.PresentedPixelsReachTheXServerUnchanged:"
          "WindowsOnX.OpaqueFramesGoStraightToTheXServer:WindowsOnX.DamagedFramesLeaveTheWholeNewFrame:"
          "WindowsOnX.FramesDrawnInLentMemoryLeaveTheWholeNewFrame",
          nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WindowsOnX, PresentPixelsRefusesRowsThatDoNotHoldTheirPixels) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(20, 10));
  auto* s = static_cast<surface*>(p.surface);
  id layer = sendID(s->view, "layer");
  std::vector<uint8_t> buf(20 * 10 * 4, 0xff);
  struct Case {
    const char* name;
    size_t len;
    int64_t stride, width, height;
    bool shown;
  } cases[] = {
      {"exact", buf.size(), 80, 20, 10, true},
      {"stride under four bytes a pixel", buf.size(), 40, 20, 10, false},
      {"short buffer", buf.size() - 1, 80, 20, 10, false},
      {"zero width", buf.size(), 80, 0, 10, false},
      {"negative height", buf.size(), 80, 20, -1, false},
      {"stride times height overflows", buf.size(), INT64_MAX / 2, 1, 4, false},
      {"width times four overflows", buf.size(), INT64_MAX, INT64_MAX / 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(layer, "setContents:", nullptr);
    p.surface->PresentPixels(buf.data(), c.len, c.stride, c.width, c.height);
    EXPECT_EQ(sendID(layer, "contents") != nullptr, c.shown);
  }
}

// ---- pacing ----

class Pacing : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    compat::appkit::SetManualDisplayLinks(true);
    setSurfaceClock(&clock);
  }
  // Shows the window and lets its first frames pass: ticks until the
  // display link has nothing due and pauses.
  void showAndIdle(Painter& p, rp::Window& w) {
    w.Show();
    Until([&] { return p.frames > 0 || compat::appkit::TickDisplayLinks() > 0; });
    for (int i = 0; i < 10 && compat::appkit::TickDisplayLinks() > 0; i++) Settle(5);
    Settle(30);
  }
  base::FakeClock clock;
};

TEST_F(Pacing, RequestsBetweenTicksGiveOneFrame) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(60, 40));
  showAndIdle(p, *w);
  int before = p.frames;
  // Within two intervals of the last frame: the link starts and the next
  // tick draws once, however often the content asked.
  for (int i = 0; i < 3; i++) p.surface->RequestFrame();
  Settle(30);
  EXPECT_EQ(p.frames, before);
  compat::appkit::TickDisplayLinks();
  EXPECT_EQ(p.frames, before + 1);
  EXPECT_TRUE(p.rec.surfaceEvents.back().Paced);
  // A tick with nothing due pauses the link; the next one finds it paused.
  compat::appkit::TickDisplayLinks();
  EXPECT_EQ(compat::appkit::TickDisplayLinks(), 0);
  EXPECT_EQ(p.frames, before + 1);
}

TEST_F(Pacing, ADeclinedPacedFrameReturnsEachTick) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(60, 40));
  showAndIdle(p, *w);
  int before = p.frames;
  p.decline = true;
  p.surface->RequestFrame();
  for (int i = 1; i <= 3; i++) {
    compat::appkit::TickDisplayLinks();
    EXPECT_EQ(p.frames, before + i);
  }
  p.decline = false;
  compat::appkit::TickDisplayLinks();  // accepted
  compat::appkit::TickDisplayLinks();  // nothing due: pauses
  EXPECT_EQ(p.frames, before + 4);
  EXPECT_EQ(compat::appkit::TickDisplayLinks(), 0);
}

// Content that asks for a frame at every frame (a spinner) gets one at the
// preferred rate: every third refresh at a third of the display's rate.
TEST_F(Pacing, APreferredFrameRateSpacesTheTicks) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(60, 40));
  showAndIdle(p, *w);
  auto* s = static_cast<surface*>(p.surface);
  double hz = s->RefreshRate() > 0 ? s->RefreshRate() : 60;
  p.onFrame = [](Painter& q) { q.surface->RequestFrame(); };
  struct Case {
    double fps;
    int ticks, frames;
  };
  for (Case c : {Case{hz / 3, 12, 4}, Case{0, 6, 6}, Case{hz * 2, 5, 5}}) {
    SCOPED_TRACE(c.fps);
    s->SetFrameRate(c.fps);
    int before = p.frames;
    p.surface->RequestFrame();
    for (int i = 0; i < c.ticks; i++) compat::appkit::TickDisplayLinks();
    EXPECT_EQ(p.frames - before, c.frames);
  }
}

TEST_F(Pacing, AfterTwoIdleIntervalsTheFrameIsAPostedDraw) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(60, 40));
  showAndIdle(p, *w);
  int before = p.frames;
  clock.Advance(std::chrono::milliseconds(40));  // more than two 60 Hz intervals
  p.surface->RequestFrame();
  p.surface->RequestFrame();
  EXPECT_EQ(compat::appkit::TickDisplayLinks(), 0) << "the link stays paused";
  Until([&] { return p.frames > before; }, 1000);
  EXPECT_EQ(p.frames, before + 1);
  EXPECT_FALSE(p.rec.surfaceEvents.back().Paced);
  // A posted draw whose frame was sent meanwhile is dropped.
  clock.Advance(std::chrono::milliseconds(40));
  p.surface->RequestFrame();
  static_cast<surface*>(p.surface)->FrameNow();
  Settle(50);
  EXPECT_EQ(p.frames, before + 2);
}

TEST_F(Pacing, AHiddenWindowUsesTimers) {
  Painter& p = painter();
  open(p, SurfaceWindow(60, 40));
  p.surface->RequestFrame();
  EXPECT_EQ(compat::appkit::TickDisplayLinks(), 0);
  // No frame yet at all: the interval has passed, so the draw is posted.
  Until([&] { return p.frames == 1; }, 1000);
  ASSERT_EQ(p.frames, 1);
  // Right after a frame: a one-shot timer one interval later (real time;
  // the fake clock only decides how long to wait).
  p.surface->RequestFrame();
  p.surface->RequestFrame();
  EXPECT_EQ(compat::appkit::TickDisplayLinks(), 0);
  EXPECT_TRUE(static_cast<surface*>(p.surface)->timing);
  Until([&] { return p.frames == 2; }, 1000);
  EXPECT_EQ(p.frames, 2);
  EXPECT_FALSE(p.rec.surfaceEvents.back().Paced);
}

// Content that asks for a frame at every frame, each frame slower than two
// refreshes (a spinner on a slow machine): whatever else became ready
// during a frame (a bus message, an idle, a timeout, input on a socket) is
// dispatched before the frame after next begins, never held back until the
// animation stops. The display link (a shown window) and timers (a hidden
// one) are real here. (A shown window's next frame waits for the loop's
// turn; a hidden one's is a timer an interval after the slow frame ends,
// which a loaded machine may let become due at the same time.)
TEST_F(WindowsOnX, ASlowAnimationLeavesTheLoopItsTurn) {
  Painter& shown = painter();
  open(shown, SurfaceWindow(60, 40))->Show();
  Painter& hidden = painter();
  open(hidden, SurfaceWindow(60, 40));
  hidden.surface->RequestFrame();
  ASSERT_TRUE(Until([&] { return shown.frames > 0 && hidden.frames > 0; }));
  Settle(50);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Ran {
    bool ran = false;
    int at = -1;  // frames begun when it ran
    Painter* p = nullptr;
  };
  auto mark = [](gpointer d) -> gboolean {
    auto* r = static_cast<Ran*>(d);
    if (!r->ran) r->ran = true, r->at = r->p->frames;
    return G_SOURCE_REMOVE;
  };
  struct Case {
    const char* name;
    std::function<void(Ran&)> post;
  };
  const Case cases[] = {
      {"default-priority idle", [&](Ran& r) { g_idle_add_full(G_PRIORITY_DEFAULT, mark, &r, nullptr); }},
      {"high idle", [&](Ran& r) { g_idle_add_full(G_PRIORITY_HIGH_IDLE, mark, &r, nullptr); }},
      {"default idle", [&](Ran& r) { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, mark, &r, nullptr); }},
      {"1 ms timeout", [&](Ran& r) { g_timeout_add(1, mark, &r); }},
      {"readable pipe",
       [&](Ran& r) {
         g_unix_fd_add(
             fds[0], G_IO_IN,
             [](int fd, GIOCondition, gpointer d) -> gboolean {
               char c;
               if (read(fd, &c, 1) != 1) return G_SOURCE_REMOVE;
               auto* r = static_cast<Ran*>(d);
               if (!r->ran) r->ran = true, r->at = r->p->frames;
               return G_SOURCE_REMOVE;
             },
             &r);
         ASSERT_EQ(write(fds[1], "x", 1), 1);
       }},
  };
  for (Painter* pp : {&shown, &hidden}) {
    for (const Case& c : cases) {
      Painter& p = *pp;
      SCOPED_TRACE(std::string(pp == &shown ? "shown: " : "hidden: ") + c.name);
      Ran r;
      r.p = &p;
      int start = p.frames, left = 10, postedAt = -1;
      p.onFrame = [&](Painter& q) {
        if (q.frames == start + 3) {
          postedAt = q.frames;
          c.post(r);
        }
        // A slow frame: longer than two 60 Hz refreshes.
        g_usleep(50000);
        if (--left > 0) q.surface->RequestFrame();
      };
      p.surface->RequestFrame();
      ASSERT_TRUE(Until([&] { return left == 0 && r.ran; }));
      ASSERT_GE(postedAt, 0);
      EXPECT_LE(r.at - postedAt, 1) << "ran after " << r.at - postedAt << " more frames of " << p.frames - start;
      p.onFrame = nullptr;
      Settle(50);
    }
  }
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Pacing, IntervalFollowsTheRefreshRate) {
  Painter& p = painter();
  open(p, SurfaceWindow(60, 40));
  // The window's screen answers the rate RandR reports for its monitor
  // (Xvfb's mode has none); without a rate the interval is 60 Hz's.
  id screen = sendID(nativeWindow(windows.back().get())->win, "screen");
  ASSERT_NE(screen, nullptr);
  std::string xrandr = testkit::display::Shared().Output("xrandr --current | awk '/\\*/ {print $2}'");
  ASSERT_FALSE(xrandr.empty());
  EXPECT_EQ(sendInt(screen, "maximumFramesPerSecond"), std::lround(std::atof(xrandr.c_str())));
  EXPECT_EQ(p.surface->RefreshRate(), std::round(std::atof(xrandr.c_str())));
  EXPECT_EQ(static_cast<surface*>(p.surface)->refresh(), std::chrono::nanoseconds(16666666));
}

int rateAsks = 0;
void (*screenRate)() = nullptr;
long countedRate(id self, SEL s) {
  rateAsks++;
  return reinterpret_cast<long (*)(id, SEL)>(screenRate)(self, s);
}

// Frames ask for the rate several times each: the screen is asked once,
// and again after the window moved or the displays changed.
TEST_F(Pacing, TheRateIsReadAgainOnlyWhenTheScreenMayHaveChanged) {
  Painter& p = painter();
  open(p, SurfaceWindow(60, 40));
  id win = nativeWindow(windows.back().get())->win;
  if (!screenRate)
    screenRate = class_replaceMethod(objcClass("NSScreen"), sel("maximumFramesPerSecond"),
                                     reinterpret_cast<void (*)()>(countedRate), "q16@0:8");
  const double rate = p.surface->RefreshRate();
  id center = sendID(reinterpret_cast<id>(objcClass("NSNotificationCenter")), "defaultCenter");
  struct Case {
    const char* name;
    std::function<void()> change;
    int asked;
  } cases[] = {
      {"nothing changed", [] {}, 0},
      {"window moved", [&] { send(sendID(win, "delegate"), "windowDidMove:", nullptr); }, 1},
      {"displays changed",
       [&] {
         send(center, "postNotificationName:object:", nsString("NSApplicationDidChangeScreenParametersNotification"),
              nullptr);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    rateAsks = 0;
    for (int i = 0; i < 20; i++) EXPECT_EQ(p.surface->RefreshRate(), rate);
    EXPECT_EQ(rateAsks, c.asked);
  }
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

using namespace testwin;

rp::WindowOptions At(int64_t x, int64_t y, int64_t w, int64_t h) {
  rp::WindowOptions o = SurfaceWindow(w, h);
  o.X = x, o.Y = y;
  return o;
}

TEST_F(WindowsOnX, AnInputRegionPassesClicksToTheWindowBelow) {
  Painter& below = painter();
  auto low = open(below, At(100, 100, 300, 200));
  low->Show();
  Painter& above = painter();
  auto high = open(above, At(100, 100, 300, 200));
  high->Show();
  // A click before both are on the screen at their place would reach
  // neither: wait for the X server to show them there.
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto shownAt = [&](rp::Window* w, int x, int y) {
    ::Window xid = compat::appkit::WindowXID(nativeWindow(w)->win), child = 0;
    XWindowAttributes a{};
    int rx = -1, ry = -1;
    return xid && XGetWindowAttributes(dpy, xid, &a) && a.map_state == IsViewable &&
           XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child) && rx == x && ry == y;
  };
  ASSERT_TRUE(pump([&] { return shownAt(low.get(), 100, 100) && shownAt(high.get(), 100, 100); }));
  pumpFor(200);
  auto* region = dynamic_cast<rp::InputRegionWindow*>(high.get());
  ASSERT_NE(region, nullptr);
  region->SetInputRegion(std::vector<ruvo::platform::Rect>{{0, 0, 100, 100}});
  pumpFor(100);
  struct Case {
    int x, y;
    bool toAbove;
  } cases[] = {{250, 250, false}, {150, 150, true}, {390, 110, false}};
  // Each click goes to one of the two windows: wait until one has it (a
  // loaded machine may deliver it after the events seemed to settle), then
  // see which.
  auto click = [&](int x, int y, bool toAbove) {
    int a = heard(above, rp::SurfaceEventKind::PointerPress), b = heard(below, rp::SurfaceEventKind::PointerPress);
    xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    EXPECT_TRUE(pump([&] {
      return heard(above, rp::SurfaceEventKind::PointerPress) + heard(below, rp::SurfaceEventKind::PointerPress) >
             a + b;
    }));
    EXPECT_EQ(heard(above, rp::SurfaceEventKind::PointerPress) - a, toAbove ? 1 : 0);
    EXPECT_EQ(heard(below, rp::SurfaceEventKind::PointerPress) - b, toAbove ? 0 : 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    click(c.x, c.y, c.toAbove);
  }
  // Ignoring the mouse wins over the region; taking it back restores it.
  high->SetIgnoreMouseEvents(true);
  click(150, 150, false);
  high->SetIgnoreMouseEvents(false);
  click(150, 150, true);
}

// Where the window manager's behaviour counts.
class UnderOpenbox : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    if (!testkit::display::Shared().StartWindowManager()) GTEST_SKIP() << "no openbox";
  }
};

TEST_F(UnderOpenbox, MaximizedOnceBeforeResized) {
  Painter& p = painter();
  auto w = open(p, At(100, 100, 300, 200));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(300);
  rp::Rect before = w->Bounds();
  p.rec.calls.clear();
  w->Maximize();
  ASSERT_TRUE(pump([&] { return w->IsMaximized() && p.count("Resized") > 0; }));
  pumpFor(300);
  auto& c = p.rec.calls;
  EXPECT_EQ(p.count("Maximized"), 1);
  auto m = std::find(c.begin(), c.end(), "Maximized");
  auto r = std::find(c.begin(), c.end(), "Resized");
  EXPECT_LT(m - c.begin(), r - c.begin()) << "Maximized comes before the first Resized";
  EXPECT_GT(w->Bounds().Width, before.Width);
  // Maximize again does nothing; Unmaximize reports it once.
  w->Maximize();
  w->Unmaximize();
  ASSERT_TRUE(pump([&] { return p.count("Unmaximized") == 1 && !w->IsMaximized(); }));
  pumpFor(200);
  EXPECT_EQ(p.count("Maximized"), 1);
  EXPECT_EQ(p.count("Unmaximized"), 1);
}

TEST_F(UnderOpenbox, AWindowHiddenWhileMinimizedIsInvisible) {
  Painter& p = painter();
  auto w = open(p, At(100, 100, 300, 200));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(200);
  w->Minimize();
  ASSERT_TRUE(pump([&] { return w->IsMinimized(); }));
  EXPECT_EQ(p.count("Minimized"), 1);
  EXPECT_TRUE(w->IsVisible()) << "a minimised window counts as visible";
  w->Hide();
  pumpFor(100);
  EXPECT_FALSE(w->IsVisible());
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible() && !w->IsMinimized(); }));
  EXPECT_EQ(p.count("Restored"), 1);
}

void ChildOrderThroughHideAndShow(WindowsOnX& t, testkit::darwin::Backend& b, std::deque<Painter>& painters);

TEST_F(WindowsOnX, ChildWindowsKeepTheirOrderThroughHideAndShow) { ChildOrderThroughHideAndShow(*this, b, painters); }

// A window manager stacks a window that is mapped again where it likes:
// the children are put back in their order all the same.
TEST_F(UnderOpenbox, ChildWindowsKeepTheirOrderThroughHideAndShow) {
  ChildOrderThroughHideAndShow(*this, b, painters);
}

void ChildOrderThroughHideAndShow(WindowsOnX& t, testkit::darwin::Backend& b, std::deque<Painter>& painters) {
  auto painter = [&]() -> Painter& { return painters.emplace_back(); };
  auto open = [&](Painter& p, rp::WindowOptions o) { return t.openWindow(p, std::move(o)); };
  auto pump = [&](auto done) { return t.pumpUntil(done); };
  auto pumpFor = [&](int ms) { t.pumpUntil([] { return false; }, ms); };
  Painter& pp = painter();
  auto parent = open(pp, At(100, 100, 400, 300));
  parent->Show();
  ASSERT_TRUE(pump([&] { return parent->IsVisible(); }));
  std::vector<std::shared_ptr<rp::Window>> kids;
  for (int i = 0; i < 2; i++) {
    rp::WindowOptions o = At(150 + 40 * i, 150 + 40 * i, 120, 100);
    o.Parent = parent;
    kids.push_back(open(painter(), o));
    kids.back()->Show();
    ASSERT_TRUE(pump([&] { return kids.back()->IsVisible(); }));
  }
  // Front to back, by the X server's stacking: names of the windows.
  auto order = [&] {
    std::string out;
    for (window* w : b.windowsFrontToBack())
      out += w == nativeWindow(parent.get()) ? "P" : w == nativeWindow(kids[0].get()) ? "A" : w == nativeWindow(kids[1].get()) ? "B" : "?";
    return out;
  };
  ASSERT_TRUE(pump([&] { return order() == "BAP"; })) << order();
  parent->Hide();
  ASSERT_TRUE(pump([&] { return !kids[0]->IsVisible() && !kids[1]->IsVisible(); }));
  EXPECT_EQ(order(), "");
  // The children come back with the parent, above it, in their order.
  parent->Show();
  EXPECT_TRUE(pump([&] { return order() == "BAP"; })) << order();
  pumpFor(200);
  EXPECT_EQ(order(), "BAP");
}

// While the parent is in full screen its visible children are AppKit child
// windows of it; leaving full screen lets them go, and closing the parent
// gives them their own level.
TEST_F(UnderOpenbox, FullScreenAttachesTheChildren) {
  Painter& pp = painter();
  rp::WindowOptions po = At(100, 100, 300, 200);
  po.Fullscreenable = true;
  auto parent = open(pp, po);
  parent->Show();
  ASSERT_TRUE(pump([&] { return parent->IsVisible(); }));
  rp::WindowOptions o = At(150, 150, 120, 100);
  o.Parent = parent;
  auto kid = open(painter(), o);
  kid->Show();
  ASSERT_TRUE(pump([&] { return kid->IsVisible(); }));
  window* p = nativeWindow(parent.get());
  window* k = nativeWindow(kid.get());
  EXPECT_FALSE(k->attached);
  parent->SetFullScreen(true);
  ASSERT_TRUE(pump([&] { return parent->IsFullScreen(); }));
  EXPECT_TRUE(k->attached);
  EXPECT_EQ(sendID(k->win, "parentWindow"), p->win);
  parent->SetFullScreen(false);
  ASSERT_TRUE(pump([&] { return !parent->IsFullScreen(); }));
  EXPECT_FALSE(k->attached);
  EXPECT_EQ(sendID(k->win, "parentWindow"), nullptr);
  parent->SetAlwaysOnTop(true);
  EXPECT_EQ(sendInt(k->win, "level"), 3) << "a child is never below its parent's level";
  parent->Close();
  ASSERT_TRUE(pump([&] { return pp.count("Closed") == 1; }));
  EXPECT_EQ(sendInt(k->win, "level"), 0) << "without a parent the child takes its own level";
}

TEST_F(UnderOpenbox, AWindowDragKeepsTheTopEdgeInTheWorkArea) {
  Painter& p = painter();
  auto w = open(p, At(300, 300, 200, 150));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(300);
  // The content starts a window drag from its press.
  bool pressed = false;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind != rp::SurfaceEventKind::PointerPress) return;
    pressed = true;
    w->StartDrag();
  };
  rp::Rect before = w->Bounds();
  xdo("mousemove 350 350 mousedown 1");
  ASSERT_TRUE(pump([&] { return pressed; })) << "the press never reached the content";
  // The drag request has gone to the window manager before the pointer
  // moves (on a loaded machine the press can take long to arrive).
  pumpFor(300);
  xdo("mousemove 360 200 sleep 0.2 mousemove 380 5 sleep 0.2 mouseup 1");
  pumpFor(300);
  rp::Rect after = w->Bounds();
  EXPECT_NE(after.X, before.X) << "the window did not follow the pointer";
  rp::Rect work = rp::WorkAreaFor(after, b.Screen().Displays());
  EXPECT_GE(after.Y, work.Y) << "the top edge left the work area";
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

using namespace testwin;

// Without an effect view class a material is an unknown name: logged, and
// the window is made all the same.
TEST_F(WindowsOnX, AVibrancyWithoutEffectViewsIsLoggedNotFatal) {
  Painter& p = painter();
  rp::WindowOptions o = SurfaceWindow(100, 80);
  o.Vibrancy = "sidebar";
  testing::internal::CaptureStderr();
  auto w = open(p, o);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ruvo: unknown vibrancy \"sidebar\""), std::string::npos) << err;
  EXPECT_FALSE(static_cast<surface*>(p.surface)->ShowsMaterial());
  w->SetVibrancy("");
}

// Creation options as the window reports them back.
TEST_F(WindowsOnX, CreationOptions) {
  struct Case {
    const char* name;
    std::function<void(rp::WindowOptions&)> set;
    std::function<void(rp::Window&)> check;
  } cases[] = {
      {"content size", [](rp::WindowOptions&) {},
       [](rp::Window& w) {
         EXPECT_EQ(w.ContentBounds().Width, 240);
         EXPECT_EQ(w.ContentBounds().Height, 160);
       }},
      {"frame size without a menu bar", [](rp::WindowOptions& o) { o.UseContentSize = false; },
       [](rp::Window& w) {
         EXPECT_EQ(w.Bounds().Width, 240);
         EXPECT_EQ(w.ContentBounds().Height, 160);
       }},
      {"position", [](rp::WindowOptions& o) { o.X = 70, o.Y = 90; },
       [](rp::Window& w) {
         EXPECT_EQ(w.Bounds().X, 70);
         EXPECT_EQ(w.Bounds().Y, 90);
       }},
      {"style flags", [](rp::WindowOptions& o) { o.Resizable = false, o.Closable = false; },
       [](rp::Window& w) {
         EXPECT_FALSE(w.IsResizable());
         EXPECT_FALSE(w.IsClosable());
         EXPECT_TRUE(w.IsMinimizable());
       }},
      {"maximum size without a width limit", [](rp::WindowOptions&) {},
       [](rp::Window& w) {
         w.SetMaximumSize({0, 600});
         auto* n = nativeWindow(&w);
         NSSize max = sendTyped<NSSize>(n->win, sel("maxSize"));
         EXPECT_EQ(max.Width, 3.4028234663852886e38);
         EXPECT_EQ(max.Height, 600);
       }},
      {"hidden title bar keeps the manager's: no title-bar insets", [](rp::WindowOptions& o) { o.TitleBarStyle = "hiddenInset"; },
       [](rp::Window& w) { EXPECT_EQ(w.TitleBar(), rp::TitleBar{}); }},
      {"always on top", [](rp::WindowOptions& o) { o.AlwaysOnTop = true; },
       [](rp::Window& w) { EXPECT_TRUE(w.IsAlwaysOnTop()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter& p = painter();
    rp::WindowOptions o = SurfaceWindow(240, 160);
    c.set(o);
    auto w = open(p, o);
    c.check(*w);
    w->Close();
    EXPECT_TRUE(pump([&] { return p.count("Closed") == 1; }));
  }
}

// A parent with a focusable flyout anchored at (10, 10, 50, 30) of its
// content.
struct FlyoutSetup {
  std::shared_ptr<rp::Window> parent, flyout;
};
FlyoutSetup OpenFlyout(WindowsOnX& t, Painter& pp, Painter& fp, std::shared_ptr<rp::Window> parent = nullptr) {
  FlyoutSetup s;
  s.parent = parent ? parent : t.openWindow(pp, At(100, 100, 300, 200));
  s.parent->Show();
  rp::WindowOptions o = SurfaceWindow(120, 80);
  o.Parent = s.parent;
  rp::Flyout f;
  f.Anchor = {10, 10, 50, 30};
  f.Focusable = true;
  o.Flyout = f;
  s.flyout = t.openWindow(fp, o);
  s.flyout->Show();
  return s;
}

TEST_F(WindowsOnX, APressOnTheAnchorClosesTheFlyoutUnseen) {
  Painter& pp = painter();
  Painter& fp = painter();
  FlyoutSetup s = OpenFlyout(*this, pp, fp);
  ASSERT_TRUE(pump([&] { return s.flyout->IsVisible() && s.flyout->IsFocused(); }));
  // Placed below the anchor: the anchor's bottom edge in screen points.
  EXPECT_EQ(s.flyout->Bounds().Y, s.parent->ContentBounds().Y + 40);
  pumpFor(100);
  pp.rec.surfaceEvents.clear();
  xdo("mousemove 120 120 click 1");
  EXPECT_EQ(fp.count("ShouldClose"), 1);
  EXPECT_EQ(fp.count("Closed"), 1);
  EXPECT_EQ(heard(pp, rp::SurfaceEventKind::PointerPress), 0);
  EXPECT_EQ(heard(pp, rp::SurfaceEventKind::PointerRelease), 0);
  // With the flyout gone the same place is the parent's again.
  xdo("click 1");
  EXPECT_EQ(heard(pp, rp::SurfaceEventKind::PointerPress), 1);
  EXPECT_EQ(heard(pp, rp::SurfaceEventKind::PointerRelease), 1);
}

TEST_F(UnderOpenbox, APressOutsideClosesTheFlyout) {
  Painter& pp = painter();
  Painter& fp = painter();
  FlyoutSetup s = OpenFlyout(*this, pp, fp);
  ASSERT_TRUE(pump([&] { return s.flyout->IsVisible() && s.flyout->IsFocused(); }));
  pumpFor(200);
  xdo("mousemove 350 250 click 1");
  EXPECT_TRUE(pump([&] { return fp.count("Closed") == 1; }));
  EXPECT_EQ(fp.count("ShouldClose"), 1);
}

TEST_F(WindowsOnX, TheMainMenuBarSitsAboveTheKeyWindowsContent) {
  auto file = std::make_shared<rp::MenuItem>();
  file->ID = 1, file->Label = "File", file->Type = rp::MenuItemType::Submenu;
  file->Submenu = std::make_shared<rp::Menu>();
  auto quit = std::make_shared<rp::MenuItem>();
  quit->ID = 2, quit->Label = "Quit";
  file->Submenu->Items = {quit};
  auto menu = std::make_shared<rp::Menu>();
  menu->Items = {file};
  b.SetApplicationMenu(menu);
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(300, 200));
  w->Focus();
  ASSERT_TRUE(pump([&] { return w->IsFocused(); }));
  pumpFor(100);
  auto* bar = static_cast<GtkWidget*>(compat::appkit::MainMenuBar());
  EXPECT_EQ(gtk_widget_get_toplevel(bar), compat::appkit::WindowWidget(nativeWindow(w.get())->win));
  rp::Rect frame = w->Bounds(), content = w->ContentBounds();
  EXPECT_EQ(content.Width, 300);
  EXPECT_EQ(content.Height, 200);
  EXPECT_GT(frame.Height, content.Height) << "the bar is part of the frame";
  EXPECT_EQ(frame.Y + frame.Height, content.Y + content.Height);
  // The surface is the content's size, below the bar.
  EXPECT_EQ(p.surface->Size().Height, 200);
  p.onFrame = [](Painter& self) { self.present(FixedView); };
  p.surface->RequestFrame();
  pump([&] { return !p.drawn.Pix.empty(); });
  pumpFor(100);
  SavePNG(Grab(compat::appkit::WindowXID(nativeWindow(w.get())->win), int(frame.Width), int(frame.Height)), "menu-bar");
  // A frameless window has no bar.
  Painter& q = painter();
  rp::WindowOptions o = SurfaceWindow(120, 90);
  o.Frameless = true;
  auto bare = open(q, o);
  EXPECT_EQ(bare->Bounds().Height, bare->ContentBounds().Height);
  b.SetApplicationMenu(nullptr);
}

// A double click on the content's own title-bar area does what the
// desktop's setting says: GTK's default is to maximise.
TEST_F(UnderOpenbox, TitleBarDoubleClickFollowsTheDesktop) {
  Painter& p = painter();
  auto w = open(p, At(100, 100, 300, 200));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  w->TitleBarDoubleClicked();
  EXPECT_TRUE(pump([&] { return w->IsMaximized(); }));
  w->TitleBarDoubleClicked();
  EXPECT_TRUE(pump([&] { return !w->IsMaximized(); }));
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

using namespace testwin;

// A window of another X client: presses there go to another application.
class ForeignWindow {
 public:
  ForeignWindow(int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x336699;
    a.event_mask = ButtonPressMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
  }
  ~ForeignWindow() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  ::Display* dpy_ = nullptr;
  ::Window win_ = 0;
};

// A global monitor sees the presses that go to other applications, and
// none of those that go to this one's windows.
TEST_F(WindowsOnX, GlobalMonitorsSeeOnlyOtherApplicationsPresses) {
  Painter& p = painter();
  auto w = open(p, At(100, 100, 300, 200));
  w->Show();
  ForeignWindow other(600, 400, 120, 100);
  ASSERT_TRUE(other.ok());
  pumpFor(200);
  std::vector<std::pair<int64_t, NSPoint>> seen;
  Block handler = newBlock<void, id>([&](Block, id e) {
    seen.push_back({sendInt(e, "type"), sendTyped<NSPoint>(e, sel("locationInWindow"))});
  });
  id cls = reinterpret_cast<id>(objcClass("NSEvent"));
  id monitor = retain(sendID(cls, "addGlobalMonitorForEventsMatchingMask:handler:", uint64_t{(1 << 1) | (1 << 2) | (1 << 3)}, handler));
  ASSERT_NE(monitor, nullptr);
  xdo("mousemove 650 450 click 1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 1);
  EXPECT_EQ(seen[1].first, 2);
  // Screen coordinates, AppKit's way up.
  EXPECT_EQ(seen[0].second.X, 650);
  EXPECT_EQ(seen[0].second.Y, primaryScreenHeight() - 450);
  xdo("click 3");
  ASSERT_EQ(seen.size(), 3u) << "a right release is not asked for";
  EXPECT_EQ(seen[2].first, 3);
  // On the root window too; never in our own window.
  xdo("mousemove 1000 50 click 1");
  EXPECT_EQ(seen.size(), 5u);
  int presses = heard(p, rp::SurfaceEventKind::PointerPress);
  xdo("mousemove 200 200 click 1");
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(heard(p, rp::SurfaceEventKind::PointerPress), presses + 1);
  // Removed: nothing more.
  send(cls, "removeMonitor:", monitor);
  xdo("mousemove 650 450 click 1");
  EXPECT_EQ(seen.size(), 5u);
  release(monitor);
  blockRelease(handler);
}

TEST_F(WindowsOnX, APressInAnotherApplicationClosesOpenFlyouts) {
  Painter& pp = painter();
  Painter& fp = painter();
  FlyoutSetup s = OpenFlyout(*this, pp, fp);
  // A flyout that will not close, and one that takes no keyboard (not
  // live: never closed by presses).
  Painter& stubborn = painter();
  stubborn.rec.shouldClose = false;
  rp::WindowOptions o = SurfaceWindow(100, 60);
  o.Parent = s.parent;
  rp::Flyout f;
  f.Anchor = {100, 10, 50, 30};
  f.Focusable = true;
  o.Flyout = f;
  auto kept = openWindow(stubborn, o);
  kept->ShowInactive();
  Painter& passive = painter();
  f.Anchor = {200, 10, 50, 30};
  f.Focusable = false;
  o.Flyout = f;
  auto inert = openWindow(passive, o);
  inert->ShowInactive();
  ForeignWindow other(700, 500, 120, 100);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(pump([&] { return s.flyout->IsFocused() && kept->IsVisible() && inert->IsVisible(); }));
  pumpFor(100);
  // A press in this application's own window (no window manager moves the
  // keyboard here) is no outside press.
  xdo("mousemove 350 280 click 1");
  EXPECT_EQ(fp.count("ShouldClose"), 0);
  xdo("mousemove 750 550 click 1");
  EXPECT_TRUE(pump([&] { return fp.count("Closed") == 1; }));
  EXPECT_EQ(fp.count("ShouldClose"), 1);
  EXPECT_EQ(stubborn.count("ShouldClose"), 1);
  EXPECT_TRUE(kept->IsVisible());
  EXPECT_EQ(passive.count("ShouldClose"), 0);
  EXPECT_TRUE(inert->IsVisible());
}

// While a modal window is open over a flyout, the flyout takes no input,
// a press on it brings the modal window back, and presses elsewhere do
// not close it; once the modal window goes, the flyout has the keyboard
// again and closes as before.
TEST_F(WindowsOnX, AModalWindowOverAFlyoutKeepsItOpenAndInFront) {
  Painter& pp = painter();
  Painter& fp = painter();
  FlyoutSetup s = OpenFlyout(*this, pp, fp);
  ASSERT_TRUE(pump([&] { return s.flyout->IsFocused(); }));
  Painter& mp = painter();
  rp::WindowOptions o = At(500, 150, 200, 120);
  o.Parent = s.flyout;
  o.Modal = true;
  auto modal = openWindow(mp, o);
  // Both draw, so that the picture shows them.
  for (Painter* q : {&fp, &mp}) {
    q->onFrame = [](Painter& self) { self.present(FixedView); };
    q->surface->RequestFrame();
  }
  modal->Show();
  ASSERT_TRUE(pump([&] { return modal->IsVisible() && modal->IsFocused(); }));
  ForeignWindow other(700, 500, 120, 100);
  ASSERT_TRUE(other.ok());
  pumpFor(100);
  EXPECT_EQ(nativeWindow(modal.get())->sheet, false) << "over a flyout a modal window is no sheet";
  xdo("mousemove 750 550 click 1");
  pumpFor(100);
  EXPECT_EQ(fp.count("ShouldClose"), 0);
  EXPECT_TRUE(s.flyout->IsVisible());
  // The flyout hears nothing of a press, a key or the wheel.
  s.flyout->Focus();
  ASSERT_TRUE(pump([&] { return s.flyout->IsFocused(); }));
  fp.rec.surfaceEvents.clear();
  rp::Rect fb = s.flyout->Bounds();
  std::string inFlyout = std::to_string(fb.X + 20) + " " + std::to_string(fb.Y + 20);
  xdo("key a");
  xdo("mousemove " + inFlyout + " click 4");
  xdo("click 1");
  EXPECT_EQ(heard(fp, rp::SurfaceEventKind::PointerPress), 0);
  EXPECT_EQ(heard(fp, rp::SurfaceEventKind::KeyDown), 0);
  EXPECT_EQ(heard(fp, rp::SurfaceEventKind::Scroll), 0);
  EXPECT_TRUE(pump([&] { return modal->IsFocused(); })) << "the press brought the modal window back";
  {
    auto shot = Grab(DefaultRootWindow(XDisplay()), 900, 600);
    SavePNG(shot, "flyout-with-modal");
  }
  // The modal window goes while key: the focusable flyout takes the
  // keyboard back, and outside presses close it again.
  modal->Hide();
  EXPECT_TRUE(pump([&] { return s.flyout->IsFocused(); }));
  xdo("mousemove 750 550 click 1");
  EXPECT_TRUE(pump([&] { return fp.count("Closed") == 1; }));
}

class QuietTray final : public rp::TrayHandler {
 public:
  void AppearanceChanged() override {}
  void Clicked() override {}
  void RightClicked() override {}
};

TEST_F(WindowsOnX, AFlyoutOfATrayItemOffScreenIsCentredInTheWorkArea) {
  Painter& fp = painter();
  QuietTray trayHandler;
  auto tray = b.NewTray(&trayHandler);
  ASSERT_TRUE(tray.ok());
  rp::WindowOptions o = SurfaceWindow(300, 200);
  rp::Flyout f;
  f.Tray = *tray;
  f.Focusable = true;
  o.Flyout = f;
  auto w = openWindow(fp, o);
  rp::Rect work = b.Screen().Displays().at(0).WorkArea;
  EXPECT_EQ(w->Bounds(), (rp::Rect{work.X + (work.Width - 300) / 2, work.Y + (work.Height - 200) / 2, 300, 200}));
  // Wider than the work area: as wide as it, from its left edge.
  w->PlaceFlyout(f, {work.Width + 100, 50});
  EXPECT_EQ(w->Bounds().X, work.X);
  EXPECT_EQ(w->Bounds().Width, work.Width);
  (*tray)->Destroy();
}

// The desktop's panel (another application) draws the tray button. A press
// on the button of a flyout's own tray item is no outside press: the item's
// click decides what happens to its flyout. Once the item is destroyed the
// flyout stays, centred in the work area, and a press where the button was
// closes it like any press in another application.
TEST_F(WindowsOnX, ATrayFlyoutStaysOpenForAPressOnItsOwnButton) {
  testkit::darwin::Watcher watcher;
  QuietTray trayHandler;
  auto tray = b.NewTray(&trayHandler);
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(pump([&] { return !watcher.Registrations().empty(); }));
  ForeignWindow panel(0, 0, 500, 30);
  ASSERT_TRUE(panel.ok());
  GDBusConnection* host = testkit::darwin::HostBus();
  ASSERT_NE(host, nullptr);
  // The host reports the click that opens the flyout at the icon's middle.
  ASSERT_TRUE(testkit::darwin::HostCall(host, watcher.Registrations()[0], "org.kde.StatusNotifierItem", "Activate",
                                        g_variant_new("(ii)", 300, 15)));
  ASSERT_EQ((*tray)->Bounds(), (rp::Rect{288, 3, 24, 24}));
  Painter& fp = painter();
  rp::WindowOptions o = SurfaceWindow(200, 100);
  rp::Flyout f;
  f.Tray = *tray;
  f.Focusable = true;
  f.Align = 1;
  o.Flyout = f;
  auto w = openWindow(fp, o);
  EXPECT_EQ(w->Bounds().Y, 27) << "below the button";
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible() && w->IsFocused(); }));
  pumpFor(100);
  struct Press {
    const char* button;
    int x;
  };
  for (Press p : {Press{"1", 300}, Press{"3", 300}, Press{"1", 289}}) {
    // Held while the monitor runs, as a person's press is.
    xdo("mousemove " + std::to_string(p.x) + " 15 mousedown " + p.button);
    pumpFor(200);
    xdo(std::string("mouseup ") + p.button);
    EXPECT_EQ(fp.count("ShouldClose"), 0) << "button " << p.button << " at " << p.x;
    EXPECT_TRUE(w->IsVisible());
  }
  EXPECT_FALSE((*tray)->Destroyed());
  (*tray)->Destroy();
  EXPECT_TRUE((*tray)->Destroyed());
  w->PlaceFlyout(f, {200, 100});
  rp::Rect work = b.Screen().Displays().at(0).WorkArea;
  EXPECT_EQ(w->Bounds(), (rp::Rect{work.X + (work.Width - 200) / 2, work.Y + (work.Height - 100) / 2, 200, 100}));
  xdo("mousemove 300 15 mousedown 1");
  pumpFor(200);
  xdo("mouseup 1");
  EXPECT_TRUE(pump([&] { return fp.count("Closed") == 1; }));
  EXPECT_EQ(fp.count("ShouldClose"), 1);
  g_object_unref(host);
}

}  // namespace
}  // namespace ruvo::darwin
