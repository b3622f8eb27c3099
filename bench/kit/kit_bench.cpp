// A gallery frame of the kit at 1440 × 900 points, scale 2, on the software
// renderer (one worker, on this thread): an open 40-item context menu, a
// segmented control whose pill is always sliding (the selection moves every
// sixth frame), a list highlight gliding between rows, three toasts and 200
// status rows (dots with glows, spinners, labels and monospace sizes) in four
// columns, in the "nadro" theme. Frames advance 1/60 s each.
//
// Reported, as medians over the run:
//   frame_ms   build, layout, paint and rasterising of the whole window
//              (the renderer's damage is reset before each frame);
//   steady_ms  the same frames drawing only what changed, as a window runs;
//   engine_ms  the whole frames at scale 1/16, where the pixels cost next to
//              nothing: the toolkit's and the kit's own share;
//   workers_ms frame_ms with the renderer's bands on all usable processors;
//   cairo_ms   the outside reference: cairo and pango drawing the same
//              rounded rectangles, borders, shadows (a blurred mask each),
//              dots, spinner arcs and texts at the same places into an image
//              surface of the same size (text laid out once, as the toolkit
//              keeps its layouts);
//   ratio      frame_ms / cairo_ms.
// The places come from one frame of the same gallery read through its
// accessibility tree.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/latency.h"
#include "bench/common/cairo_path.h"
#include "internal/kit/basic.h"
#include "internal/kit/menu.h"
#include "internal/kit/slide.h"
#include "internal/kit/toast.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace kit = nadro::kit;
namespace theme = nadro::theme;
namespace platform = ruvo::platform;
using namespace std::chrono_literals;
using ui::Element;

constexpr int kW = 1440, kH = 900, kColumns = 4, kPerColumn = 50, kMenuItems = 40, kToasts = 3;
constexpr float kScale = 2;
const char* const kStatus[] = {"done", "working", "blocked", "error", "idle"};

std::string rowName(int i) { return "session-" + std::to_string(1000 + i) + ".log"; }
std::string rowSize(int i) { return std::to_string((i * 37) % 900 + 12) + " KB"; }
std::string itemLabel(int i) { return "Menu action number " + std::to_string(i + 1); }
std::string itemShortcut(int i) { return i < 26 ? std::string(1, char('a' + i)) : ""; }
std::string toastText(int i) {
  return "Toast " + std::to_string(i + 1) + ": the session on host build-" + std::to_string(i) + " finished its run";
}

platform::AccessRole roleOf(ui::Role r) { return platform::AccessRole(uint8_t(r) - 2); }

struct Gallery {
  std::unique_ptr<ui::Tester> t;
  kit::SlidingPill pill;
  kit::RowGlide glide;
  int tab = 0, active = 0, tick = 0;
  bool raised = false, opened = false;

  explicit Gallery(bool access, float scale = kScale, int workers = 1) {
    t = ui::NewTester([this](ui::Context& c) { view(c); }, kW, kH);
    t->h->scale = scale;
    t->h->img.SetProcessors(workers);
    if (access) {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::AccessibilityStarted;
      t->Event(e);
    }
    for (int i = 0; i < 12; i++) step(true);  // the toasts and the menu are up, text cached
  }

  void view(ui::Context& c) {
    c.SetTheme(&theme::Lookup("nadro").UI());
    const theme::Theme& th = theme::Of(c);
    kit::Frame f = kit::FrameOf(c);
    if (!raised) {
      for (int i = 0; i < kToasts; i++) {
        ui::Toast toast;
        toast.ID = "t" + std::to_string(i);
        toast.Title = toastText(i);
        toast.Type = i == 0 ? "error" : "success";
        toast.Timeout = ui::Duration(-1);
        c.AddToast(toast);
      }
      raised = true;
    }
    ui::Column(c).Fill().Background(th.BgDeep).Padding({12}).Gap(10).Children([&] {
      std::vector<kit::Segment> segs(3);
      segs[0].Label = "Chat";
      segs[1].Label = "Terminal";
      segs[2].Label = "Files";
      ui::Row(c).Gap(8).Children([&] { kit::Segmented(c, f, &pill, "bench-surface", tab, segs); });
      ui::Row(c).Gap(12).Grow(1).MinHeight(0).AlignItems(ui::AlignStart).Children([&] {
        for (int col = 0; col < kColumns; col++) {
          c.Key(col);
          Element list = ui::Column(c).Width(330).Shrink(0);
          if (col == 0) glide.Begin();
          list.Children([&] {
            for (int r = 0; r < kPerColumn; r++) {
              int i = col * kPerColumn + r;
              c.Key(i);
              Element row = ui::Row(c)
                                .Height(16)
                                .PaddingX(16)
                                .Gap(6)
                                .AlignItems(ui::AlignCenter)
                                .Role(ui::RoleListItem)
                                .Label(rowName(i));
              row.Children([&] {
                kit::GutterMark(c, kStatus[i % 5], 2);
                kit::Label(c, rowName(i), 11, th.InkMid).Grow(1);
                kit::Mono(c, rowSize(i), 10, th.InkFaint);
              });
              if (col == 0) glide.Offer(row, r == active);
            }
          });
          if (col == 0) glide.Paint(f, list, th.ActiveRow);
        }
      });
    });
    Element anchor = ui::Box(c).Absolute().Left(1000).Top(40).Size(10, 10);
    kit::ContextMenu(c, anchor, [](kit::Menu& m) {
      for (int i = 0; i < kMenuItems; i++) {
        if (i > 0 && i % 10 == 0) m.Separator();
        kit::MenuItem it;
        it.Label = itemLabel(i);
        it.Shortcut = itemShortcut(i);
        m.Add(it);
      }
    });
    if (!opened) {
      kit::openMenu(*kit::windowMenu(c), anchor.ID(), 1000, 40);
      opened = true;
      c.Invalidate();
    }
    kit::Toasts(c);
  }

  void step(bool whole) {
    tick++;
    if (tick % 6 == 0) {
      tab = (tab + 1) % 3;
      active = (active + 7) % kPerColumn;
    }
    t->clock.Advance(std::chrono::microseconds(16667));
    if (whole) t->h->img.Invalidate();
    t->Frame();
  }
};

// ---- the outside reference ----

using benchcommon::RoundedRect;

void source(cairo_t* cr, ui::Color c, float alpha = 1) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * alpha);
}

// One box blur pass over rows and columns of an A8 image.
void boxBlur(uint8_t* p, int w, int h, int stride, int r) {
  std::vector<uint8_t> line(size_t(std::max(w, h)));
  for (int y = 0; y < h; y++) {
    uint8_t* row = p + y * stride;
    int sum = 0;
    for (int x = -r; x <= r; x++) sum += row[std::clamp(x, 0, w - 1)];
    for (int x = 0; x < w; x++) {
      line[size_t(x)] = uint8_t(sum / (2 * r + 1));
      sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
    }
    std::copy(line.begin(), line.begin() + w, row);
  }
  for (int x = 0; x < w; x++) {
    int sum = 0;
    for (int y = -r; y <= r; y++) sum += p[std::clamp(y, 0, h - 1) * stride + x];
    for (int y = 0; y < h; y++) {
      line[size_t(y)] = uint8_t(sum / (2 * r + 1));
      sum += p[std::min(y + r + 1, h - 1) * stride + x] - p[std::max(y - r, 0) * stride + x];
    }
    for (int y = 0; y < h; y++) p[y * stride + x] = line[size_t(y)];
  }
}

// A drop shadow of a rounded rectangle (device pixels), blurred by three
// box passes that approximate a Gaussian of sigma blur / 2.
void shadow(cairo_t* cr, double x, double y, double w, double h, double r, double dy, double blur, double spread,
            ui::Color c) {
  double s = kScale, pad = blur * 1.5 + 2;
  x = (x - spread - pad) * s, y = (y + dy - spread - pad) * s;
  int mw = int(std::ceil((w + 2 * (spread + pad)) * s)), mh = int(std::ceil((h + 2 * (spread + pad)) * s));
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  cairo_t* m = cairo_create(mask);
  cairo_scale(m, s, s);
  RoundedRect(m, pad, pad, w + 2 * spread, h + 2 * spread, r + spread);
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
  cairo_destroy(m);
  cairo_surface_flush(mask);
  int box = std::max(1, int(std::lround(blur / 2 * s * 0.87)));
  for (int i = 0; i < 3; i++)
    boxBlur(cairo_image_surface_get_data(mask), mw, mh, cairo_image_surface_get_stride(mask), box);
  cairo_surface_mark_dirty(mask);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  source(cr, c);
  cairo_mask_surface(cr, mask, x, y);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

struct Text {
  PangoLayout* layout;
  double x, y;
  ui::Color color;
  bool over;  // on a card (menu, toast), drawn after the cards
};

struct Reference {
  const theme::Theme& th = theme::Lookup("nadro");
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW * kScale), int(kH * kScale));
  cairo_t* measure = cairo_create(img);
  std::vector<platform::RectF> rows, items, toasts, tabs;
  platform::RectF menu{}, track{};
  std::vector<Text> texts;

  PangoLayout* layout(const std::string& s, const char* family, double size, int weight = 400) {
    PangoLayout* l = pango_cairo_create_layout(measure);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, PangoWeight(weight));
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, s.c_str(), int(s.size()));
    return l;
  }
  void text(const std::string& s, const char* family, double size, double x, double cy, ui::Color color,
            int weight = 400, double right = -1, bool over = false) {
    PangoLayout* l = layout(s, family, size, weight);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    texts.push_back({l, right >= 0 ? right - w : x, cy - h / 2.0, color, over});
  }

  explicit Reference(const platform::AccessTree& tree) {
    for (const auto& n : tree.Nodes) {
      if (n.Role == roleOf(ui::RoleListItem)) rows.push_back(n.Bounds);
      if (n.Role == roleOf(ui::RoleMenuItem)) items.push_back(n.Bounds);
      if (n.Role == roleOf(ui::RoleStatus)) toasts.push_back(n.Bounds);
      if (n.Role == roleOf(ui::RoleTab)) tabs.push_back(n.Bounds);
      if (n.Role == roleOf(ui::RoleMenu)) menu = n.Bounds;
      if (n.Role == roleOf(ui::RoleTabList)) track = n.Bounds;
    }
    for (size_t i = 0; i < rows.size(); i++) {
      const auto& r = rows[i];
      double cy = r.Y + r.H / 2;
      text(rowName(int(i)), "DejaVu Sans", 11, r.X + 16, cy, th.InkMid);
      text(rowSize(int(i)), "DejaVu Sans Mono", 10, 0, cy, th.InkFaint, 400, r.X + r.W - 16);
    }
    for (size_t i = 0; i < items.size(); i++) {
      const auto& r = items[i];
      double cy = r.Y + r.H / 2;
      text(itemLabel(int(i)), "DejaVu Sans", 12, r.X + 35, cy, th.InkMid, 400, -1, true);
      if (!itemShortcut(int(i)).empty())
        text(itemShortcut(int(i)), "DejaVu Sans", 10.5, 0, cy, th.InkFaint, 400, r.X + r.W - 12, true);
    }
    for (size_t i = 0; i < toasts.size(); i++) {
      const auto& r = toasts[i];
      text(toastText(int(i)), "DejaVu Sans", 12, r.X + 34, r.Y + 17, th.Ink, 400, -1, true);
    }
    const char* labels[] = {"Chat", "Terminal", "Files"};
    for (size_t i = 0; i < tabs.size() && i < 3; i++)
      text(labels[i], "DejaVu Sans", 12, tabs[i].X + 16, tabs[i].Y + tabs[i].H / 2, th.InkMid, 500);
  }
  ~Reference() {
    for (auto& t : texts) g_object_unref(t.layout);
    cairo_destroy(measure);
    cairo_surface_destroy(img);
  }

  void frame(int tick) {
    cairo_t* cr = cairo_create(img);
    cairo_scale(cr, kScale, kScale);
    source(cr, th.BgDeep);
    cairo_paint(cr);
    // The segmented control and its sliding pill.
    RoundedRect(cr, track.X, track.Y, track.W, track.H, track.H / 2);
    source(cr, th.SegmentTrack);
    cairo_fill(cr);
    if (tabs.size() >= 2) {
      double k = (tick % 6) / 6.0;
      double px = tabs[0].X + (tabs[1].X - tabs[0].X) * k, pw = tabs[0].W + (tabs[1].W - tabs[0].W) * k;
      double py = track.Y + 3, ph = track.H - 6;
      shadow(cr, px, py, pw, ph, ph / 2, 1, 2, 0, th.SegmentShadow);
      RoundedRect(cr, px, py, pw, ph, ph / 2);
      source(cr, th.SegmentThumb);
      cairo_fill(cr);
    }
    // The gliding highlight.
    if (!rows.empty()) {
      const auto& r = rows[size_t(tick % kPerColumn)];
      cairo_rectangle(cr, r.X, r.Y + (tick % 6), r.W, r.H);
      source(cr, th.ActiveRow);
      cairo_fill(cr);
    }
    // The status dots: glows, dots and spinner arcs.
    for (size_t i = 0; i < rows.size(); i++) {
      const auto& r = rows[i];
      double cx = r.X + 8, cy = r.Y + r.H / 2;
      auto [col, glow] = kit::StatusDotColor(th, kStatus[i % 5]);
      if (std::string(kStatus[i % 5]) == "working") {
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, 3.75, tick * 0.1, tick * 0.1 + 1.76);
        cairo_set_line_width(cr, 1.5);
        source(cr, col);
        cairo_stroke(cr);
        continue;
      }
      if (glow > 0) shadow(cr, cx - 3.5, cy - 3.5, 7, 7, 3.5, 0, glow, 0, col.Alpha(0.5f));
      cairo_arc(cr, cx, cy, 3.5, 0, 2 * M_PI);
      source(cr, col);
      cairo_fill(cr);
    }
    auto texts = [&](bool over) {
      for (const Text& t : this->texts) {
        if (t.over != over) continue;
        cairo_move_to(cr, t.x, t.y);
        source(cr, t.color);
        pango_cairo_show_layout(cr, t.layout);
      }
    };
    texts(false);
    // The menu panel and the toast cards: shadow, fill, border.
    auto card = [&](const platform::RectF& r, double radius, double dy, double blur, double spread, ui::Color sh) {
      shadow(cr, r.X, r.Y, r.W, r.H, radius, dy, blur, spread, sh);
      RoundedRect(cr, r.X, r.Y, r.W, r.H, radius);
      source(cr, th.BgCard);
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, 1);
      source(cr, th.Line);
      cairo_stroke(cr);
    };
    card(menu, 8, 12, 30, -10, ui::Color(0, 0, 0, 153));
    for (size_t i = 10; i < items.size(); i += 10) {
      cairo_rectangle(cr, menu.X, items[i].Y - 5, menu.W, 1);
      source(cr, th.Line);
      cairo_fill(cr);
    }
    for (const auto& r : toasts) card(r, 8, 10, 15, -3, ui::Color(0, 0, 0, 64));
    texts(true);
    cairo_destroy(cr);
    cairo_surface_flush(img);
  }
};

// Writes the last frame of g and the reference's image as PNG into
// NADRO_SCREENSHOT_DIR, when set, to compare the two by eye.
void save(Gallery& g, Reference& ref) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir) return;
  ui::RGBAImage im = g.t->h->image();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(im.W), int(im.H));
  cairo_surface_flush(s);
  uint8_t* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int64_t y = 0; y < im.H; y++)
    for (int64_t x = 0; x < im.W; x++) {
      const uint8_t* p = &im.Pix[size_t(y * im.Stride + x * 4)];
      uint8_t* q = d + y * stride + x * 4;
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
    }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (std::string(dir) + "/kit-bench-frame.png").c_str());
  cairo_surface_destroy(s);
  cairo_surface_write_to_png(ref.img, (std::string(dir) + "/kit-bench-cairo.png").c_str());
}

void BM_KitGalleryFrame(benchmark::State& state) {
  Gallery whole(false), steady(false), engine(false, 1.0f / 16), bands(false, kScale, 0);
  Gallery read(true);
  const platform::AccessTree& tree = *read.t->h->access;
  Reference ref(tree);
  for (int i = 0; i < 3; i++) ref.frame(i);
  std::vector<double> frame, still, toolkit, parallel, cairo;
  for (auto _ : state) {
    frame.push_back(benchcommon::MillisOf([&] { whole.step(true); }));
    still.push_back(benchcommon::MillisOf([&] { steady.step(false); }));
    toolkit.push_back(benchcommon::MillisOf([&] { engine.step(true); }));
    parallel.push_back(benchcommon::MillisOf([&] { bands.step(true); }));
    int tick = whole.tick;
    cairo.push_back(benchcommon::MillisOf([&] { ref.frame(tick); }));
  }
  save(whole, ref);
  double f = benchcommon::Median(frame), c = benchcommon::Median(cairo);
  state.counters["frame_ms"] = f;
  state.counters["steady_ms"] = benchcommon::Median(still);
  state.counters["engine_ms"] = benchcommon::Median(toolkit);
  state.counters["workers_ms"] = benchcommon::Median(parallel);
  state.counters["cairo_ms"] = c;
  state.counters["ratio"] = c > 0 ? f / c : 0;
  state.counters["menu_items"] = double(ref.items.size());
  state.counters["toasts"] = double(ref.toasts.size());
  state.counters["rows"] = double(ref.rows.size());
  state.counters["texts"] = double(ref.texts.size());
}
BENCHMARK(BM_KitGalleryFrame)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
