// The steady paint pass of a chat-like tree of about 3,000 elements at
// scale 2: three scrolling panes (each with its scrollbar) of messages, each
// an avatar icon, a bubble with a border, rounded corners, a shadow and about
// a hundred glyphs of text, a time stamp with a tick icon, and every fifth an
// image. Reports the pass time and its allocations, the elements, glyphs and
// operations painted. The reference records the same fills, shadows (as
// fills), glyphs, images and clips of the finished scene into a cairo
// recording surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/cairo_path.h"
#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"

namespace {

using namespace ruvo::ui;
namespace scene = ruvo::scene;

// Must match what peer.paint is given: the tester's frames that warm the caches run at this scale
// too.
constexpr float kScale = 2;
constexpr int kW = 1200, kH = 8000;
constexpr int kPanes = 3, kMessages = 120;

const char kAvatar[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24">
<circle cx="12" cy="8" r="5" fill="currentColor"/><path d="M3 22c0-5 4-8 9-8s9 3 9 8z" fill="currentColor"/></svg>)";
const char kTick[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12">
<path d="M1 6l3 3 7-7" stroke="currentColor" stroke-width="2" fill="none"/></svg>)";

const char* const kWords[] = {"the", "build", "passed", "on", "main", "agent", "opened", "a", "pull", "request",
                              "for", "review", "tests", "are", "green", "and", "the", "diff", "looks", "small"};

// Words joined by spaces until the text reaches 100 bytes, so 100 to 107 with the longest word of
// 7. Stepping by 3 through 20 words visits each before repeating one: message 0 starts "the on
// opened request". The start moves by 7 per message, so texts repeat every 20 messages.
std::string message(int i) {
  std::string s;
  for (int k = 0; s.size() < 100; k++) {
    if (!s.empty()) s += ' ';
    s += kWords[size_t(i * 7 + k * 3) % std::size(kWords)];
  }
  return s;
}

// The tester's view captures this, so a Chat must stay where it was built. sys is declared before
// t because t is given its raw pointer and has to be destroyed first.
struct Chat {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  std::shared_ptr<SVG> avatar = MustParseSVG(kAvatar), tick = MustParseSVG(kTick);
  std::vector<std::shared_ptr<Bitmap>> images;
  std::vector<std::string> texts;
  int elements = 0;

  Chat() {
    // Grown up front, until 4096 wide or Grow returns false, before any frame fills the atlas.
    while (sys->MaskAtlas->W < 4096 && sys->MaskAtlas->Grow()) {
    }
    // Every byte of a picture, alpha included, has one value: 60, 100, 140 and 180 for the four.
    for (int i = 0; i < 4; i++)
      images.push_back(NewBitmap(scene::NewImageRGBA(
          128, 64, std::vector<uint8_t>(128 * 64 * 4, uint8_t(60 + 40 * i)))));
    for (int i = 0; i < kPanes * kMessages; i++) texts.push_back(message(i));
    // Images and texts have to be filled before the first frame, since view indexes both.
    t = NewTester([this](Context& c) { view(c); }, kW, kH, sys.get());
    t->h->scale = kScale;
    for (int i = 0; i < 3; i++) t->Frame();  // glyphs, icons and images cached
  }

  void view(Context& c) {
    // Counted by hand, so a change to the tree needs a change here: 1 row, 2 per pane, 8 per
    // message and 1 per image, or 1 + 6 + 2880 + 72 = 2959. Scrollbars are not in it.
    int n = 0;
    Row(c).Gap(8).Padding({8}).Background({245, 245, 248, 255}).Children([&] {
      n++;
      for (int p = 0; p < kPanes; p++) {
        n++;
        // The 16 is the outer row's padding, 8 above and 8 below.
        Scroll(c).Width(380).Height(float(kH) - 16).Children([&] {
          n++;
          Column(c).Gap(6).PaddingX(6).Children([&] {
            for (int m = 0; m < kMessages; m++) {
              // Numbered across panes, so message 5 of the second pane is 125 and the panes differ
              // in text.
              int i = p * kMessages + m;
              bool mine = i % 3 == 0;
              n += 8;
              Row(c).Gap(6).Children([&] {
                Icon(c, avatar).Size(20, 20).TextColor(mine ? Color{40, 110, 220, 255} : Color{120, 120, 130, 255});
                Column(c).Gap(2).Children([&] {
                  Box(c)
                      .Padding({6})
                      .Radius({10})
                      .Border(1, {210, 210, 220, 255})
                      .Background(mine ? Color{220, 235, 255, 255} : Color{255, 255, 255, 255})
                      .Shadow(0, 1, 3, 0, {0, 0, 0, 40})
                      .Width(300)
                      .Children([&] { Text(c, texts[size_t(i)]).FontSize(10).TextColor({20, 20, 30, 255}); });
                  if (i % 5 == 0) {
                    n++;
                    // Only multiples of 5 get here, so i / 5 steps by one and cycles through the
                    // bitmaps: message 25 shows images[1].
                    Image(c, images[size_t(i / 5) % images.size()]).Size(120, 60).Radius({8});
                  }
                  Row(c).Gap(3).Children([&] {
                    Text(c, "12:34").FontSize(8).TextColor({120, 120, 130, 255});
                    Icon(c, tick).Size(10, 10).TextColor({40, 160, 90, 255});
                  });
                });
              });
            }
          });
        });
      }
    });
    elements = n;
  }
};

void BM_ChatPaint(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  // An untimed pass first, so that one-time work stays out of the time and the allocation count.
  peer.paint(kW, kH, kScale);
  uint64_t allocs = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    // Differences taken around each pass keep the benchmark loop's own allocations out. Only
    // operator new is counted, not direct malloc calls.
    uint64_t a0 = gAllocs.load();
    peer.paint(kW, kH, kScale);
    allocs += gAllocs.load() - a0;
    passes++;
  }
  const scene::Scene& s = peer.facts().scene;
  state.counters["allocs/pass"] = double(allocs) / double(std::max<int64_t>(passes, 1));
  state.counters["elements"] = chat.elements;
  state.counters["glyphs"] = double(s.Glyphs.size());
  state.counters["ops"] = double(s.Ops.size());
}
BENCHMARK(BM_ChatPaint)->Unit(benchmark::kMillisecond);

// One cairo call sequence per scene operation.
struct command {
  uint8_t kind = 0;
  scene::Rect r;
  std::array<float, 4> radii{};
  scene::Color color;
  float border = 0;
  // Filled for glyph operations only.
  std::vector<cairo_glyph_t> glyphs;
  // Not owned: the benchmark's surfaces list releases it. Null for other kinds and for an image
  // operation without a picture.
  cairo_surface_t* image = nullptr;
};

// Adds to the current path without drawing. All corners get the largest radius, so {10, 10, 0, 0}
// rounds all four by 10.
void roundedRect(cairo_t* cr, const scene::Rect& r, const std::array<float, 4>& radii) {
  double x = r.X, y = r.Y, w = r.W, h = r.H;
  double k = std::max({radii[0], radii[1], radii[2], radii[3]});
  if (k <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  benchcommon::RoundedRect(cr, x, y, w, h, k);
}

void source(cairo_t* cr, scene::Color c) { cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0); }

void BM_ChatCairoRecording(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  peer.paint(kW, kH, kScale);
  const scene::Scene& s = peer.facts().scene;
  // Converted before timing, so that the loop below measures cairo's calls and not the walk over
  // the scene.
  std::vector<command> cmds;
  std::vector<cairo_surface_t*> surfaces;
  size_t glyphs = 0;
  for (const scene::Op& op : s.Ops) {
    command c;
    c.kind = op.Kind, c.r = op.Rect, c.color = op.Color;
    // Signs are dropped because roundedRect takes the maximum: four negative radii would otherwise
    // give square corners.
    c.radii = {std::abs(op.Radii[0]), std::abs(op.Radii[1]), std::abs(op.Radii[2]), std::abs(op.Radii[3])};
    if (op.Kind == scene::KindFill) c.border = op.Border[0];
    if (op.Kind == scene::KindGlyphs) {
      for (const scene::Glyph& g : s.GlyphRange(op.Start, op.End)) {
        // U and V are packed into one index, distinct while V is below 4096: 3 and 5 give 12293.
        // Cairo positions a glyph by its baseline origin, hence Y plus the height.
        c.glyphs.push_back({uint64_t(g.U) * 4096 + g.V, double(g.X), double(g.Y) + g.H});
        // A run is drawn in one colour, that of its last glyph.
        c.color = g.Color;
      }
      glyphs += c.glyphs.size();
    }
    if (op.Kind == scene::KindImage && op.Image) {
      // A blank surface of the picture's size; its pixels are not copied.
      c.image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, op.Image->W, op.Image->H);
      surfaces.push_back(c.image);
    }
    cmds.push_back(std::move(c));
  }
  for (auto _ : state) {
    // A fresh surface each iteration, as a recording would otherwise keep growing. Null extents
    // leave it unbounded, so no operation falls outside.
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(rec);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10 * kScale);
    for (const command& c : cmds) {
      switch (c.kind) {
        case scene::KindFill:
        case scene::KindShadow:
          source(cr, c.color);
          roundedRect(cr, c.r, c.radii);
          if (c.border > 0) {
            // Keeps the path for the stroke, which a plain fill would clear.
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, c.border);
            cairo_stroke(cr);
          } else {
            cairo_fill(cr);
          }
          break;
        case scene::KindGlyphs:
          source(cr, c.color);
          cairo_show_glyphs(cr, c.glyphs.data(), int(c.glyphs.size()));
          break;
        case scene::KindImage:
          // Leaves before the save, so saves and restores stay balanced.
          if (!c.image) break;
          cairo_save(cr);
          roundedRect(cr, c.r, c.radii);
          cairo_clip(cr);
          cairo_set_source_surface(cr, c.image, c.r.X, c.r.Y);
          cairo_paint(cr);
          cairo_restore(cr);
          break;
        case scene::KindPushClip:
          // Stays open until the matching KindPopClip restores it; nested clips intersect.
          cairo_save(cr);
          roundedRect(cr, c.r, c.radii);
          cairo_clip(cr);
          break;
        case scene::KindPopClip:
          cairo_restore(cr);
          break;
        default:
          break;
      }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(rec);
  }
  for (cairo_surface_t* i : surfaces) cairo_surface_destroy(i);
  state.counters["glyphs"] = double(glyphs);
  state.counters["ops"] = double(cmds.size());
}
BENCHMARK(BM_ChatCairoRecording)->Unit(benchmark::kMillisecond);

}  // namespace
