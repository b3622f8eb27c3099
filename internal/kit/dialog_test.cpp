#include "internal/kit/dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"

namespace nadro::kit {
namespace {

namespace keys = ui::keys;

TEST(Dialog, ClicksEscapeAndWidth) {
  Win w(600, 500);
  bool open = true, blocked = false;
  w.show([&](Context& c) {
    Dialog(c, &open, blocked, [&](Element) { ui::Box(c).Size(100, 40).Role(ui::RoleButton).Label("inside"); },
           640, 300);
  });
  auto card = w.node(ui::RoleDialog, "");
  ASSERT_FALSE(w.nodes(ui::RoleDialog).empty());
  auto d = w.nodes(ui::RoleDialog).front();
  // 0.92 × 600, hung 18 % of 500 below the top, centred.
  EXPECT_FLOAT_EQ(float(d.Bounds.W), 552);
  EXPECT_FLOAT_EQ(float(d.Bounds.H), 300);
  EXPECT_FLOAT_EQ(float(d.Bounds.Y), 90);
  EXPECT_FLOAT_EQ(float(d.Bounds.X), 24);
  // A click inside the card, even on its empty part, keeps it.
  w.clickNode(ui::RoleButton, "inside");
  w.click(float(d.Bounds.X + d.Bounds.W - 5), float(d.Bounds.Y + d.Bounds.H - 5));
  EXPECT_TRUE(open);
  // Escape blocked: it stays; the backdrop still closes it.
  blocked = true;
  w.key(keys::Escape);
  EXPECT_TRUE(open);
  w.click(5, 5);
  EXPECT_FALSE(open);
  EXPECT_TRUE(w.nodes(ui::RoleDialog).empty());
  // Escape closes it when not blocked.
  open = true;
  blocked = false;
  w.settle();
  w.key(keys::Escape);
  EXPECT_FALSE(open);
  (void)card;
}

TEST(CenteredDialog, StyledToolkitDialog) {
  Win w(400, 300);
  bool open = true;
  Element got;
  w.show([&](Context& c) { got = CenteredDialog(c, &open, [&](Element) { ui::Box(c).Size(50, 50); }, 440); });
  auto d = w.nodes(ui::RoleDialog);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FLOAT_EQ(float(d[0].Bounds.W), 0.92f * 400);
  w.click(3, 3);
  EXPECT_FALSE(open);
}

TEST(Lightbox, Sizes) {
  struct Case {
    float w, h;
    float panelW, panelH, contentW, contentH;
  } cases[] = {
      {1000, 700, 920, 616, 856, 552},
      {1600, 1200, 1400, 1000, 1336, 936},
      // Asked for 1 × 1; its padding of 32 lays it out at 64 × 64.
      {60, 50, 64, 64, 1, 1},
  };
  for (const Case& k : cases) {
    Win w(int(k.w), int(k.h));
    bool open = true;
    float cw = 0, ch = 0;
    w.show([&](Context& c) { Lightbox(c, &open, {}, [&](float a, float b) { cw = a, ch = b; }); });
    auto d = w.nodes(ui::RoleDialog);
    ASSERT_EQ(d.size(), 1u) << k.w;
    EXPECT_FLOAT_EQ(float(d[0].Bounds.W), k.panelW) << k.w;
    EXPECT_FLOAT_EQ(float(d[0].Bounds.H), k.panelH) << k.w;
    EXPECT_EQ(cw, k.contentW) << k.w;
    EXPECT_EQ(ch, k.contentH) << k.w;
  }
}

TEST(Lightbox, ActionsAndClosing) {
  Win w(1000, 700);
  bool open = true;
  int svg = 0;
  std::vector<LightboxAction> actions = {{"↓ SVG", "Download SVG", [&] { svg++; }}, {"↓ PNG", "Download PNG", nullptr}};
  w.show([&](Context& c) { Lightbox(c, &open, actions, [&](float, float) {}); });
  w.clickNode(ui::RoleButton, "Download SVG");
  EXPECT_EQ(svg, 1);
  // An action without a function shows and does nothing.
  w.clickNode(ui::RoleButton, "Download PNG");
  EXPECT_TRUE(open);
  // Clicks on the panel keep it; the close button, Escape and the backdrop
  // close it.
  auto d = w.nodes(ui::RoleDialog).front();
  w.click(float(d.Bounds.X + 10), float(d.Bounds.Y + 10));
  EXPECT_TRUE(open);
  w.clickNode(ui::RoleButton, "Close diagram");
  EXPECT_FALSE(open);
  open = true;
  w.settle();
  w.key(keys::Escape);
  EXPECT_FALSE(open);
  open = true;
  w.settle();
  w.click(10, 690);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace nadro::kit
