#include "internal/kit/tip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/kit/kit_test_fixture.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;

// A button "Run" at (20, 20), 80 × 30, with a shortcut tip.
struct TipWin : Win {
  std::string text = "Run the task";
  std::vector<std::string> keys;
  bool off = false;
  std::string description;
  TipWin() : Win(600, 400) {
    show([this](Context& c) {
      ui::Column(c).Padding({20}).Children([&] {
        Element b = ui::Box(c).Size(80, 30).Role(ui::RoleButton).Label("Run");
        ShortcutTip(c, b, text, keys, TipBelow, AlignCentreTip, off);
      });
    });
  }
  std::optional<platform::AccessNode> card() {
    auto l = nodes(ui::RoleTooltip);
    if (l.empty()) return std::nullopt;
    return l.front();
  }
};

TEST(ShortcutTip, HoverTimerAndPress) {
  TipWin w;
  w.move(50, 30);
  EXPECT_FALSE(w.card());
  w.wait(499ms);
  EXPECT_FALSE(w.card());
  w.wait(1ms);
  auto card = w.card();
  ASSERT_TRUE(card);
  // Below the button, centred, 6 points down.
  EXPECT_FLOAT_EQ(float(card->Bounds.Y), 20 + 30 + 6);
  EXPECT_FLOAT_EQ(float(card->Bounds.X + card->Bounds.W / 2), 20 + 40);
  EXPECT_EQ(w.node(ui::RoleButton, "Run")->Description, "Run the task");
  // A click hides it for the rest of the hover.
  w.click(50, 30);
  w.wait(2s);
  EXPECT_FALSE(w.card());
  // Leaving and coming back starts the wait again.
  w.move(300, 300);
  w.move(50, 30);
  w.wait(499ms);
  EXPECT_FALSE(w.card());
  w.wait(1ms);
  EXPECT_TRUE(w.card());
}

// A click whose press and release both arrive before the next frame (as a
// real pointer's quick click does) hides the tip for the rest of the hover
// just as a slow one, whether the card was up or still waiting.
TEST(ShortcutTip, AQuickClickHidesItForTheHover) {
  struct Case {
    const char* name;
    Duration hoverFirst;
  } cases[] = {{"card shown", 500ms}, {"card waiting", 100ms}};
  for (const Case& k : cases) {
    TipWin w;
    w.move(50, 30);
    w.wait(k.hoverFirst);
    platform::SurfaceEvent e;
    e.X = 50;
    e.Y = 30;
    e.Button = 0;
    e.Clicks = 1;
    e.Kind = platform::SurfaceEventKind::PointerPress;
    w.t->Event(e);
    e.Kind = platform::SurfaceEventKind::PointerRelease;
    w.t->Event(e);
    w.settle();
    w.wait(2s);
    EXPECT_FALSE(w.card()) << k.name;
    // The next hover shows it again.
    w.move(300, 300);
    w.move(50, 30);
    w.wait(500ms);
    EXPECT_TRUE(w.card()) << k.name;
  }
}

TEST(ShortcutTip, OffOrEmptyOnlyDescribes) {
  struct Case {
    const char* name;
    std::string text;
    bool off;
  } cases[] = {{"off", "Run the task", true}, {"empty", "", false}};
  for (const Case& k : cases) {
    TipWin w;
    w.text = k.text;
    w.off = k.off;
    w.move(50, 30);
    w.wait(1s);
    EXPECT_FALSE(w.card()) << k.name;
    EXPECT_EQ(w.node(ui::RoleButton, "Run")->Description, k.text) << k.name;
  }
}

TEST(TipCard, PaddingAndWrapping) {
  // The card's width beyond its text: 10 + 10 + borders without keys; with
  // keys the chips follow the text and the right padding is 4.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
    bool wraps;
  } cases[] = {
      {"one long line", std::string(120, 'w'), {}, false},
      {"a line break", std::string(60, 'w') + "\n" + std::string(60, 'w'), {}, true},
      {"keys", "Search", {"Ctrl", "K"}, false},
  };
  for (const Case& k : cases) {
    TipWin w;
    w.text = k.text;
    w.keys = k.keys;
    w.move(50, 30);
    w.wait(500ms);
    auto card = w.card();
    ASSERT_TRUE(card) << k.name;
    if (k.wraps) {
      EXPECT_LE(card->Bounds.W, 360 + 10 + 10 + 2) << k.name;
      EXPECT_GT(card->Bounds.H, 40) << k.name;
    } else if (k.keys.empty()) {
      EXPECT_GT(card->Bounds.W, 360 + 22) << k.name;
    }
  }
}

TEST(TipCard, RightPadding) {
  // Widths of the texts as the card sets them.
  Win m(600, 100);
  std::map<std::string, float> width;
  auto measure = [&](Context& c) {
    const std::string& family = theme::SansFamily().empty() ? std::string("Space Grotesk") : theme::SansFamily();
    ui::Column(c).AlignItems(ui::AlignStart).Children([&] {
      for (auto [text, size] : {std::pair<std::string, float>{"Search", 11.5f}, {"Ctrl", 10.5f}, {"K", 10.5f}})
        width[text] = ui::Text(c, text).Font(family).FontSize(theme::FS(size)).SingleLine().Bounds().W;
    });
  };
  m.show(measure);
  m.t->Frame();
  ASSERT_GT(width["Search"], 0);
  // No keys: 10 points on either side of the text, inside a 1-point border.
  // Keys: gap 8, the chips (4 points of padding each side, gap 2) and only
  // 4 points on the right.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    float want;
  } cases[] = {
      {"no keys", {}, 1 + 10 + width["Search"] + 10 + 1},
      {"keys", {"Ctrl", "K"}, 1 + 10 + width["Search"] + 8 + (4 + width["Ctrl"] + 4) + 2 + (4 + width["K"] + 4) + 4 + 1},
  };
  for (const Case& k : cases) {
    TipWin w;
    w.text = "Search";
    w.keys = k.keys;
    w.move(50, 30);
    w.wait(500ms);
    auto card = w.card();
    ASSERT_TRUE(card) << k.name;
    EXPECT_NEAR(card->Bounds.W, k.want, 0.01) << k.name;
  }
}

TEST(TooltipKeys, EmptyTextOnlyDescribes) {
  Win w(300, 200);
  w.show([&](Context& c) {
    Element b = ui::Box(c).Size(80, 30).Role(ui::RoleButton).Label("Plain");
    TooltipKeys(c, b, "", {"K"});
  });
  w.move(20, 10);
  w.wait(3s);
  EXPECT_TRUE(w.nodes(ui::RoleTooltip).empty());
  EXPECT_EQ(w.node(ui::RoleButton, "Plain")->Description, "");
  // With a text the toolkit's tooltip shows the card below the element.
  w.show([&](Context& c) {
    Element b = ui::Box(c).Size(80, 30).Role(ui::RoleButton).Label("Plain");
    TooltipKeys(c, b, "Open the file", {"K"});
  });
  w.move(21, 11);
  w.wait(3s);
  auto tips = w.nodes(ui::RoleTooltip);
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_FLOAT_EQ(float(tips[0].Bounds.Y), 30 + 6);
  EXPECT_EQ(w.node(ui::RoleButton, "Plain")->Description, "Open the file");
}

TEST(ChordHint, LinuxNames) {
  Win w(300, 100);
  int chips = 0;
  w.show([&](Context& c) {
    logic::Chord k;
    k.Mod = true;
    k.Key = "K";
    Element e = ChordHint(c, k);
    (void)e;
  });
  for (const auto& n : w.host().access->Nodes)
    if (n.Label == "Ctrl" || n.Label == "K") chips++;
  EXPECT_EQ(chips, 2);
}

}  // namespace
}  // namespace nadro::kit
