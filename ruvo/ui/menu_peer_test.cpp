// A drawn menu rendered with the machine's fonts (fontconfig): the panel's
// shadow, the accent highlight, the check mark and the chevron reach the
// pixels. With NADRO_SHOT_DIR set, the frame is written there as PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/testimages_test.h"

namespace ruvo::ui {
namespace {

namespace keys = platform::keys;
using testimages::bytes;
using testimages::makePNG;

TEST(DrawnMenuPeer, RendersPanelItemsAndShadow) {
  uint64_t id = 0;
  bool checked = true;
  auto t = NewTester(
      [&](Context& c) {
        c.SetMenuPresentation(MenuDrawn);
        id = Box(c).Fill().Background(RGB(255, 255, 255)).ContextMenu([&](Menu& m) {
          m.Item("Open").Shortcut(platform::ModCommand, platform::Key(keys::A + 14));
          m.Item("Show Sidebar").Checked(checked).Shortcut(platform::ModCommand | platform::ModShift, platform::Key(keys::A + 18));
          m.Separator();
          m.Item("Redo").Shortcut(platform::ModCommand | platform::ModShift, keys::Z).Subtitle("Typing");
          m.Submenu("Share", [](Menu& s) { s.Item("Copy Link"); });
          m.Item("Delete").Danger().Trailing("3 files");
        }).ID();
      },
      360, 260, nullptr);
  enginePeer peer(*t);
  t->settle();
  peer.askMenu(peer.facts().states.find(id), false, 20, 20);
  peer.menu().key = true;
  t->settle();
  // Highlight Redo (Down twice from Open: the first Down lands on Show Sidebar).
  for (int i = 0; i < 2; i++) {
    peer.deliver({peer.facts().focus.focused, 0, keys::Down, false, 0, false, false});
    t->settle();
  }
  ASSERT_NE(peer.facts().overlay.menu.drawn, nullptr);
  t->Frame();
  RGBAImage img = t->h->image();
  ASSERT_GT(img.W, 0);
  const char* dir = std::getenv("NADRO_SHOT_DIR");
  if (dir) {
    std::vector<bytes> rows;
    for (int64_t y = 0; y < img.H; y++)
      rows.emplace_back(img.Pix.begin() + y * img.Stride, img.Pix.begin() + y * img.Stride + img.W * 4);
    bytes png = makePNG(uint32_t(img.W), uint32_t(img.H), 8, PNG_COLOR_TYPE_RGB_ALPHA, rows);
    std::ofstream(std::string(dir) + "/drawn-menu.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  auto px = [&](int x, int y) {
    const uint8_t* p = &img.Pix[size_t(y * img.Stride + x * 4)];
    return Color{p[0], p[1], p[2], p[3]};
  };
  // The root panel in window points (scale 1).
  node* panel = nullptr;
  for (node* n = peer.facts().c.overlay->first; n; n = n->next)
    if (n->role == RoleMenu) panel = n;
  ASSERT_NE(panel, nullptr);
  state* ps = peer.facts().states.find(panel->id);
  Rect b = transformRect(ps->world, {0, 0, ps->w, ps->h});
  const Theme* th = peer.facts().c.theme;
  // The shadow darkens the white below the panel's bottom edge.
  Color below = px(int(b.X + b.W / 2), int(b.Y + b.H + 4));
  EXPECT_LT(int(below.R), 250);
  Color far = px(int(b.X + b.W / 2), int(img.H - 2));
  EXPECT_EQ(far.R, 255);
  // The highlighted row is filled with the accent.
  node* redo = nullptr;
  for (node* r = panel->first; r; r = r->next)
    if (r->label == "Redo") redo = r;
  ASSERT_NE(redo, nullptr);
  ASSERT_TRUE(redo->highlighted);
  state* rs = peer.facts().states.find(redo->id);
  Rect rb = transformRect(rs->world, {0, 0, rs->w, rs->h});
  Color fill = px(int(rb.X + 3), int(rb.Y + rb.H / 2));
  EXPECT_NEAR(fill.R, th->Accent.R, 2);
  EXPECT_NEAR(fill.G, th->Accent.G, 2);
  EXPECT_NEAR(fill.B, th->Accent.B, 2);
  // Some pixels of the check cell and of the chevron cell are inked.
  auto inked = [&](node* cell) {
    state* cs = peer.facts().states.find(cell->id);
    Rect cb = transformRect(cs->world, {0, 0, cs->w, cs->h});
    int dark = 0;
    for (int y = int(cb.Y); y < int(cb.Y + cb.H); y++)
      for (int x = int(cb.X); x < int(cb.X + cb.W); x++)
        if (px(x, y).R < 160) dark++;
    return dark;
  };
  node* sidebar = redo;
  for (node* r = panel->first; r; r = r->next)
    if (r->label == "Show Sidebar") sidebar = r;
  EXPECT_GT(inked(sidebar->first), 3);
  node* share = nullptr;
  for (node* r = panel->first; r; r = r->next)
    if (r->label == "Share") share = r;
  ASSERT_NE(share, nullptr);
  EXPECT_GT(inked(share->last), 3);
}

}  // namespace
}  // namespace ruvo::ui
