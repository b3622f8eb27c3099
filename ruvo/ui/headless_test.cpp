#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

std::array<uint8_t, 4> at(const RGBAImage& im, int x, int y) {
  const uint8_t* p = &im.Pix[size_t(y * im.Stride + x * 4)];
  return {p[0], p[1], p[2], p[3]};
}

// A backdrop-reading effect that shows its blurred backdrop.
struct showBackdrop : scene::EffectPixels {
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const scene::Rect&,
             const std::array<float, 4>&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override {
    if (!b) return {1, 0, 1, 1};
    auto c = b->Sample(x, y);
    return {c[0], c[1], c[2], 1};
  }
};

// A key typed into a text input on a shadowed panel of frosted glass over
// coloured rows: the window's frame redraws less than the panel and blurs
// neither the panel's backdrop nor its shadow again; a change beneath the
// panel blurs its backdrop once more.
TEST(HeadlessWindow, KeyOnAFrostedPanelBlursNothingAgain) {
  Window w(400, 300);
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = true;
  fx->Pixels = [] { return std::make_unique<showBackdrop>(); };
  std::string text = "ab";
  Color beneath{200, 40, 40, 255};
  uint64_t id = 0;
  w.view = [&](Context& c) {
    Column(c).Size(400, 300).Children([&] {
      for (int i = 0; i < 10; i++)
        Box(c).Size(400, 30).Background(i == 5 ? beneath : Color{uint8_t(20 * i), 120, 200, 255});
    });
    Box(c)
        .Absolute()
        .Left(50)
        .Top(120)
        .Size(300, 80)
        .Radius({14})
        .Shadow(0, 8, 28, 0, Color(0, 0, 0, 41))
        .Draw([&](Painter& p, Rect r) { p.Effect(fx, r, Radii{14}, 12, {}); })
        .Children([&] { id = TextInputBase(c, &text).Font("Mono").FontSize(10).Width(200).Height(20).Focus().ID(); });
  };
  w.t->settle();
  w.host().ime.Active = true;
  w.host().ime.Client = w.rt().states.find(id)->textAdapter;
  const raster::Renderer& r = w.host().img;
  int64_t reads = r.BackdropReads(), rows = r.ShadowRows();
  ASSERT_GT(reads, 0);
  ASSERT_GT(rows, 0);
  std::vector<uint8_t> before = w.host().image().Pix;
  w.host().ime.Client->ReplaceText(std::nullopt, "c");
  w.t->Frame();
  ASSERT_EQ(text, "abc");
  EXPECT_NE(w.host().image().Pix, before);
  const scene::IntRect panel = scene::IntRect::Of(50, 120, 350, 200);
  ASSERT_FALSE(w.host().damage.empty());
  for (const scene::IntRect& d : w.host().damage) EXPECT_FALSE(panel.In(d)) << d.Dx() << "x" << d.Dy();
  w.t->settle();
  EXPECT_EQ(r.BackdropReads(), reads);
  EXPECT_EQ(r.ShadowRows(), rows);
  // A row beneath the panel changes colour: its backdrop is read anew.
  beneath = {40, 200, 40, 255};
  w.t->Frame();
  EXPECT_EQ(r.BackdropReads(), reads + 1);
}

TEST(Render, SizeAndPixels) {
  RGBAImage im = Render(
      [](Context& c) {
        Box(c).Padding({10}).Children([&] { Box(c).Size(20, 30).Background({255, 0, 0, 255}); });
      },
      120, 120, 2);
  ASSERT_EQ(im.W, 240);
  ASSERT_EQ(im.H, 240);
  EXPECT_EQ(im.Pix.size(), size_t(240 * 240 * 4));
  // The red box covers points (10, 10) to (30, 40): pixels 20..60 × 20..80.
  EXPECT_EQ(at(im, 21, 21), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(im, 59, 79), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Outside it, the light theme's background.
  EXPECT_EQ(at(im, 61, 21), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(im, 5, 5), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(Render, TextEndToEnd) {
  Window w(120, 40);
  w.frame([](Context& c) {
    Row(c).Padding({4}).Children([&] {
      Text(c, "ab").FontSize(20).TextColor({0, 0, 255, 255});
      Box(c).Size(10, 10).Background({0, 200, 0, 255}).Radius({2}).Border(1, {0, 0, 0, 255});
    });
  });
  RGBAImage im = w.host().image();
  int blue = 0, green = 0;
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      auto p = at(im, x, y);
      if (p[2] > 150 && p[0] < 120) blue++;
      if (p[1] == 200 && p[0] == 0) green++;
    }
  EXPECT_GT(blue, 20);
  EXPECT_GT(green, 20);
  // The text laid out by the test engine: two runes of half the font size.
  node* row = w.rt().c.root->first;
  node* text = row->first;
  EXPECT_EQ(text->w, 20);
  EXPECT_EQ(text->next->x, 4 + 20);
}

TEST(Tester, Settle) {
  Window w;
  w.view = [](Context& c) { c.AnimationFrame(); };
  w.t->settle();
  EXPECT_EQ(w.t->frames, 20);
  w.view = [](Context&) {};
  w.t->settle();
  EXPECT_EQ(w.t->frames, 1);
  // A completion queued during a frame runs before the next frame.
  std::vector<std::string> order;
  bool asked = false;
  w.view = [&](Context& c) {
    order.push_back("frame");
    if (!asked) {
      asked = true;
      c.OpenURLThen("https://example.com", [&](base::Error) { order.push_back("done"); });
    }
  };
  w.t->settle();
  // The completion asks for a frame itself, so one more frame follows it.
  EXPECT_EQ(order, (std::vector<std::string>{"frame", "done", "frame", "frame"}));
  EXPECT_EQ(w.host().opened, std::vector<std::string>{"https://example.com"});
}

TEST(Headless, Clipboard) {
  Window w;
  headless& h = w.host();
  EXPECT_TRUE(h.readClipboardData({}).empty());
  h.writeClipboard("hi");
  EXPECT_EQ(h.clipboardFormats(), std::vector<transfer::Format>{"text/plain"});
  std::vector<transfer::Item> items;
  items.push_back(transfer::NewItem({transfer::MakeBytes("text/plain", "p"), transfer::MakeBytes("text/html", "<b>p</b>")}));
  h.writeClipboardData(transfer::NewData(std::move(items)));
  EXPECT_EQ(h.clipboard, "p");
  EXPECT_EQ(h.clipboardFormats(), (std::vector<transfer::Format>{"text/plain", "text/html"}));
  transfer::Data d = h.readClipboardData({"text/plain", "image/png"});
  ASSERT_EQ(d.Items().size(), 1u);
  EXPECT_EQ(d.Formats(), std::vector<transfer::Format>{"text/plain"});
  // Posted functions never run; they only ask for a frame.
  bool ran = false;
  h.requested = false;
  h.post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(h.requested);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(Headless, AnnouncementsAndShownEvent) {
  Window w;
  w.frame([](Context& c) { c.Announce("ready"); });
  EXPECT_EQ(w.host().announced, std::vector<std::string>{"ready"});
  // A window shown again after frames were held asks for a frame.
  w.peer().hold();
  w.host().requested = false;
  platform::SurfaceEvent shown;
  shown.Kind = platform::SurfaceEventKind::Shown;
  w.t->Event(shown);
  EXPECT_FALSE(w.rt().held);
  EXPECT_TRUE(w.host().requested);
}

}  // namespace
}  // namespace ruvo::ui
