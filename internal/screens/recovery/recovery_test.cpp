#include "internal/screens/recovery/recovery.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kit/kit_test_fixture.h"
#include "internal/theme/fonts.h"

namespace nadro::screens::recovery {
namespace {

using namespace std::chrono_literals;
using kit::Win;
namespace platform = ruvo::platform;

constexpr int kW = 1200, kH = 900;

ui::Color pixel(Win& w, double x, double y) {
  ui::RGBAImage img = w.host().image();
  const uint8_t* p = &img.Pix[size_t(int64_t(y) * img.Stride + int64_t(x) * 4)];
  return ui::Color(p[0], p[1], p[2], p[3]);
}

bool disabled(const platform::AccessNode& n) { return (n.States & platform::AccessDisabled) != 0; }

// Without Dark the page and card are the light pair, with it the dark pair:
// read from the drawn pixels, far from the accent glow at the top.
TEST(Screen, PalettesByPixel) {
  struct Case {
    bool dark;
    ui::Color page, card;
  } cases[] = {
      {false, ui::Hex("#f4f4f2"), ui::Hex("#ffffff")},
      {true, ui::Hex("#0a0a0b"), ui::Hex("#111113")},
  };
  for (const Case& k : cases) {
    Win w(kW, kH);
    Screen s;
    s.Diagnostic = "nadro-hook not found";
    s.Dark = k.dark;
    w.show([&](ui::Context& c) { s.View(c); });
    EXPECT_EQ(pixel(w, 5, kH - 5), k.page) << k.dark;
    // The card's bottom padding, left of and below the buttons.
    auto retry = w.node(ui::RoleButton, "Retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(pixel(w, retry->Bounds.X - 10, retry->Bounds.Y + retry->Bounds.H + 30), k.card) << k.dark;
    // The palettes never follow the toolkit's own dark mode.
    w.host().dark = !k.dark;
    w.t->Frame();
    EXPECT_EQ(pixel(w, 5, kH - 5), k.page) << k.dark;
  }
}

// The two buttons in every state: what a click does, what is shown and
// copied, and that a retrying screen ignores Retry but still copies.
TEST(Screen, Buttons) {
  struct Case {
    const char* name;
    std::string diagnostic;
    bool retrying, withRetry;
    const char* click;
    // After the click.
    int retries;
    bool retryingAfter;
    const char* clipboard;
    const char* hint;
  } cases[] = {
      {"retry starts an attempt", "exit status 1", false, true, "Retry", 1, true, "", ""},
      {"retry without a callback does nothing", "exit status 1", false, false, "Retry", 0, false, "", "earlier"},
      {"retrying ignores clicks", "exit status 1", true, true, "Retrying…", 0, true, "", "earlier"},
      {"copy", "exit status 1", false, true, "Copy diagnostics", 0, false, "exit status 1",
       "Diagnostics copied."},
      {"copy while retrying", "exit status 1", true, true, "Copy diagnostics", 0, true, "exit status 1",
       "Diagnostics copied."},
      {"copy of nothing", "", false, true, "Copy diagnostics", 0, false, "No diagnostic was provided.",
       "Diagnostics copied."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Win w(kW, kH);
    Screen s;
    s.Diagnostic = k.diagnostic;
    s.Retrying = k.retrying;
    s.Hint = "earlier";
    int retries = 0;
    if (k.withRetry) s.OnRetry = [&] { retries++; };
    w.show([&](ui::Context& c) { s.View(c); });

    auto primary = w.node(ui::RoleButton, k.retrying ? "Retrying…" : "Retry");
    ASSERT_TRUE(primary);
    EXPECT_EQ(disabled(*primary), k.retrying);
    EXPECT_FALSE(w.node(ui::RoleButton, k.retrying ? "Retry" : "Retrying…"));
    auto copy = w.node(ui::RoleButton, "Copy diagnostics");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(disabled(*copy));
    // The primary button grows to fill the row.
    EXPECT_GT(primary->Bounds.W, copy->Bounds.W);
    EXPECT_GE(primary->Bounds.H, 38);

    // Only an enabled button shows the pointing hand.
    w.hoverNode(ui::RoleButton, k.click);
    const bool enabled = std::string(k.click) != "Retrying…";
    EXPECT_EQ(w.host().cursor, enabled ? ui::Cursor::PointingHand : ui::Cursor::Arrow);
    w.clickNode(ui::RoleButton, k.click);
    EXPECT_EQ(retries, k.retries);
    EXPECT_EQ(s.Retrying, k.retryingAfter);
    EXPECT_EQ(w.host().clipboard, k.clipboard);
    EXPECT_EQ(s.Hint, k.hint);
    if (*k.hint) { EXPECT_TRUE(w.node(ui::RoleText, k.hint)); }
    // A screen that is retrying shows so at once.
    if (k.retryingAfter) {
      auto shown = w.node(ui::RoleButton, "Retrying…");
      ASSERT_TRUE(shown);
      EXPECT_TRUE(disabled(*shown));
    }
  }
}

// The texts of both modes and the empty diagnostic's stand-in.
TEST(Screen, Texts) {
  struct Case {
    const char* name;
    bool fatal;
    std::string diagnostic;
    std::string_view explanation, shown;
  } cases[] = {
      {"daemon", false, "probe failed", kExplanation, "probe failed"},
      {"daemon, nothing said", false, "", kExplanation, kNoDiagnostic},
      {"fatal", true, "register fonts/JetBrainsMono-400.ttf: bad table", kFatalExplanation,
       "register fonts/JetBrainsMono-400.ttf: bad table"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Win w(kW, kH);
    Screen s;
    s.Diagnostic = k.diagnostic;
    s.Fatal = k.fatal;
    w.show([&](ui::Context& c) { s.View(c); });
    for (std::string_view text : {std::string_view("Nadro Desktop"), std::string_view("Your agents, one workspace."),
                                  kTitle, k.explanation, k.shown})
      EXPECT_TRUE(w.node(ui::RoleText, std::string(text))) << text;
    EXPECT_FALSE(w.node(ui::RoleText, std::string(k.fatal ? kExplanation : kFatalExplanation)));
  }
}

// Outside text is shown as plain text: control characters other than line
// breaks and tabs go, bad bytes become U+FFFD, and the box holds at most
// kMaxShown bytes (cut between characters).
TEST(Shown, PlainAndCapped) {
  const std::string big(kMaxShown - 1, 'x');
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"lines and tabs stay", "a\n\tb", "a\n\tb"},
      {"carriage returns and escapes go", "exit\r\n\x1b[31mred\x1b[0m\a\x7f", "exit\n[31mred[0m"},
      {"C1 controls go, other text stays", "a\u0085b\u009bc é 漢", "abc é 漢"},
      {"bad bytes", "a\xff\xc3" "b", "a\uFFFD\uFFFDb"},
      {"at the cap", big + "y", big + "y"},
      {"over the cap, between characters", big + "é", big + "…"},
  };
  for (const Case& k : cases) EXPECT_EQ(Shown(k.in), k.want) << k.name;
}

// The box shows the cleaned text; the copy is the diagnostic as received.
TEST(Screen, CopiesTheDiagnosticAsReceived) {
  Win w(kW, kH);
  Screen s;
  s.Diagnostic = "launchctl: exit 5\r\n\x1b[1mservice not loaded\x1b[0m";
  w.show([&](ui::Context& c) { s.View(c); });
  EXPECT_TRUE(w.node(ui::RoleText, "launchctl: exit 5\n[1mservice not loaded[0m"));
  w.clickNode(ui::RoleButton, "Copy diagnostics");
  EXPECT_EQ(w.host().clipboard, s.Diagnostic);
}

// The pixels of the screen inside the box of a text node.
std::vector<uint8_t> drawn(const Screen& screen, std::string_view text) {
  Win w(kW, kH);
  Screen s = screen;
  w.show([&](ui::Context& c) { s.View(c); });
  auto n = w.node(ui::RoleText, std::string(text));
  std::vector<uint8_t> out;
  if (!n) return out;
  ui::RGBAImage img = w.host().image();
  for (int y = int(n->Bounds.Y); y < int(n->Bounds.Y + n->Bounds.H); y++)
    for (int x = int(n->Bounds.X); x < int(n->Bounds.X + n->Bounds.W); x++) {
      const uint8_t* p = &img.Pix[size_t(int64_t(y) * img.Stride + int64_t(x) * 4)];
      out.insert(out.end(), p, p + 4);
    }
  return out;
}

// With SystemFonts the texts are set in the system's families: the title
// comes out as the interface family does when that is the system's, and
// both title and diagnostic differ from the embedded fonts' drawing.
TEST(Screen, SystemFonts) {
  ASSERT_FALSE(theme::RegisterFonts());
  Screen embedded;
  embedded.Diagnostic = "register fonts/SpaceGrotesk-500.ttf: not a font";
  embedded.Fatal = true;
  Screen system = embedded;
  system.SystemFonts = true;
  std::vector<uint8_t> title = drawn(system, kTitle), diag = drawn(system, system.Diagnostic);
  ASSERT_FALSE(title.empty());
  ASSERT_FALSE(diag.empty());
  EXPECT_NE(drawn(embedded, kTitle), title);
  EXPECT_NE(drawn(embedded, embedded.Diagnostic), diag);
  theme::SetSansFamily("system-ui");
  EXPECT_EQ(drawn(embedded, kTitle), title);
  theme::SetSansFamily("");
}

// A double press: what a window-drag area hands to the title bar.
void doublePress(Win& w, float x, float y) {
  for (int clicks : {1, 2}) {
    platform::SurfaceEvent e;
    e.X = x, e.Y = y, e.Button = 0, e.Clicks = clicks;
    e.Kind = platform::SurfaceEventKind::PointerPress;
    w.send(e);
    e.Kind = platform::SurfaceEventKind::PointerRelease;
    w.send(e);
  }
}

// The top 24 points move the window (its title bar is hidden); below them
// the page does not.
TEST(Screen, TopEdgeDragsTheWindow) {
  struct Case {
    float y;
    int titleBarActions;
  } cases[] = {{2, 1}, {22, 1}, {30, 0}};
  for (const Case& k : cases) {
    Win w(kW, kH);
    Screen s;
    w.show([&](ui::Context& c) { s.View(c); });
    w.move(600, k.y);
    doublePress(w, 600, k.y);
    EXPECT_EQ(w.host().titleDoubles, k.titleBarActions) << k.y;
  }
}

// A long diagnostic stays inside a box of at most 120 points and scrolls
// there under the wheel; a short one keeps the box short.
TEST(Screen, LongDiagnosticScrollsInItsBox) {
  std::string longText;
  for (int i = 1; i <= 40; i++) longText += "step " + std::to_string(i) + ": waiting for nadro-hook\n";
  longText += "gave up";
  Win w(kW, kH);
  Screen s;
  s.Diagnostic = longText;
  w.show([&](ui::Context& c) { s.View(c); });
  auto box = w.node(ui::RoleScrollArea, "Diagnostic");
  auto text = w.node(ui::RoleText, longText);
  ASSERT_TRUE(box);
  ASSERT_TRUE(text);
  EXPECT_LE(box->Bounds.H, 120);
  EXPECT_GT(text->Bounds.H, 3 * box->Bounds.H);
  auto retry = w.node(ui::RoleButton, "Retry");
  // The buttons sit right below the box, not below the whole text.
  EXPECT_LT(retry->Bounds.Y, box->Bounds.Y + box->Bounds.H + 40);

  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Scroll;
  e.X = box->Bounds.X + box->Bounds.W / 2;
  e.Y = box->Bounds.Y + box->Bounds.H / 2;
  e.DY = 60;
  e.Precise = true;
  w.send(e);
  w.wait(500ms);
  auto moved = w.node(ui::RoleText, longText);
  EXPECT_LT(moved->Bounds.Y, text->Bounds.Y - 30);
  // The box itself stays where it was.
  EXPECT_EQ(w.node(ui::RoleScrollArea, "Diagnostic")->Bounds.Y, box->Bounds.Y);

  s.Diagnostic = "short";
  w.t->Frame();
  w.settle();
  EXPECT_LT(w.node(ui::RoleScrollArea, "Diagnostic")->Bounds.H, 60);
}

}  // namespace
}  // namespace nadro::screens::recovery
