// The kit gallery end to end: a real toolkit window on Xvfb (this program
// with NADRO_KIT_GALLERY set to a theme) shows every kit element, and this
// process drives it as a user does, with xdotool, and reads it as a screen
// reader does, through libatspi. The gallery reports what its actions ran on
// standard output, one line per action; the clipboard is read with xclip.
// Covered: the roles a screen reader meets, tabs, the switch row, Select's
// GTK pop-up, context menus (pointer, keyboard, confirmation, Escape), a
// menu button, tip cards, the dialogs and the lightbox, and toasts. With
// NADRO_SCREENSHOT_DIR set, the window is saved there as PNG at each stage.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/i18n/i18n.h"
#include "internal/fileicons/fileicons.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/menu.h"
#include "internal/kit/row_glyphs.h"
#include "internal/kit/settings.h"
#include "internal/kit/slide.h"
#include "internal/kit/tip.h"
#include "internal/kit/toast.h"
#include "internal/logic/shortcuts.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/menu.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::kit {
namespace {

namespace atspi = testkit::atspi;
namespace window = testkit::window;
using namespace std::chrono_literals;

// ---- the gallery side ----

// The message of the gallery's toast: a head longer than 72 bytes and a
// body, with CRLF line ends, as a tool's error output arrives.
const char kToast[] =
    "Push failed: the remote refused the update of main because the branch is protected\r\n"
    "remote: error: GH006: Protected branch update failed\r\n"
    "  hint: ask an owner to merge the pull request";

using testkit::darwin::Say;

struct Gallery {
  std::string themeID;
  bool dialog = false, centered = false, lightbox = false, raise = false;
  bool notify = true, sounds = false;
  std::string density = "comfortable", shell = "zsh";
  int fontSize = 12, tab = 0, active = 1;
  float split = 250;
  SlidingPill pill;
  RowGlide glide;
  const SVGPtr &search = icons::Magnifier, &plus = icons::Plus, &check = icons::Tick, &copy = icons::Copy;

  void menu(Menu& m, const std::string& row) {
    m.Item("Rename", nullptr, "r", [row] { Say("ran Rename " + row); });
    MenuItem path;
    path.Label = "Copy path";
    path.Icon = copy;
    path.Detail = "~/src";
    path.Do = [row] { Say("ran Copy path " + row); };
    MenuItem move;
    move.Label = "Move to";
    for (const char* to : {"Archive", "Shared"}) {
      MenuItem ch;
      ch.Label = to;
      ch.Do = [row, to] { Say(std::string("ran Move to ") + to + " " + row); };
      move.Children.push_back(ch);
    }
    MenuItem branch;
    branch.Label = "New branch";
    branch.Input = true;
    branch.Placeholder = "name";
    branch.Run = [](const std::string& text, std::function<void(bool)> finish) {
      Say("ran New branch " + text);
      finish(true);
    };
    MenuItem del;
    del.Label = "Delete";
    del.Danger = true;
    del.ConfirmLabel = "Click again to delete";
    del.Shortcut = "⌫";
    del.Try = [row](std::function<void(base::Error)> finish) {
      Say("ran Delete " + row);
      finish({});
    };
    // A long run: its label pulses until it finishes, which it never does
    // here; the menu stays open meanwhile.
    MenuItem sync;
    sync.Label = "Sync now";
    sync.Try = [this, row](std::function<void(base::Error)> finish) {
      Say("ran Sync now " + row);
      syncing = std::move(finish);
    };
    m.Add(path, move, branch, sync);
    m.Separator();
    m.Add(del);
  }

  std::function<void(base::Error)> syncing;

  void view(Context& c) {
    const theme::Theme& th = theme::Lookup(themeID);
    c.SetTheme(&th.UI());
    const theme::Theme& t = theme::Of(c);
    Frame f = FrameOf(c);
    if (raise) {
      ui::Toast toast;
      toast.ID = "push";
      toast.Title = kToast;
      toast.Type = "error";
      toast.Timeout = 60s;
      c.AddToast(toast);
      raise = false;
    }
    ui::Column(c).Fill().Background(t.BgDeep).Padding({10}).Gap(10).Children([&] {
      strip(c, t, f);
      ui::Row(c).Grow(1).MinHeight(0).AlignItems(ui::AlignStart).Children([&] {
        sidebar(c, t, f);
        Element handle = ui::Box(c).Width(8).FillHeight().Shrink(0).Label("Resize sidebar");
        split = Clamp(split + DragHandle(c, handle), 180, 420);
        settings(c, t);
      });
    });
    Dialog(
        c, &dialog, false,
        [&](Element) {
          ui::Column(c).Padding({20}).Gap(10).Children([&] {
            Label(c, "Rename session", 14, t.Ink);
            Label(c, "The new name shows in the sidebar and the window title.", 12, t.InkDim);
            if (AccentButton(c, "Done", false)) dialog = false;
          });
        },
        440, 0);
    CenteredDialog(
        c, &centered,
        [&](Element) {
          ui::Column(c).Padding({20}).Gap(8).Children([&] { Label(c, "Host details", 14, t.Ink); });
        },
        360);
    Lightbox(c, &lightbox, {{"Copy", "Copy diagram", [] { Say("ran Copy diagram"); }}},
             [&](float w, float h) {
               ui::Box(c).Size(std::min(w, 480.0f), std::min(h, 300.0f)).Radius({8}).Background(t.BgTerm).Center().Children(
                   [&] { Mono(c, "graph LR; client --> gateway --> host", 13, t.InkMid); });
             });
    Toasts(c);
  }

  void strip(Context& c, const theme::Theme& t, const Frame& f) {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Height(32).Children([&] {
      if (StripButtonKeys(c, "Search", logic::FormatChord({true, false, false, "K"}), AlignStartTip, search, false))
        Say("clicked Search");
      StripButtonKeys(c, "Split pane", {}, AlignStartTip, plus, true);
      if (RoundButtonTip(c, "New tab", {"Ctrl", "T"}, TipBelow, AlignCentreTip, false, plus, false)) Say("clicked New tab");
      GhostButton(c, "Refresh", check, 12);
      std::vector<Segment> segs(3);
      segs[0].Label = "Chat";
      segs[1].Label = "Terminal";
      segs[1].Keys = {"Ctrl", "2"};
      segs[2].Label = "Files";
      segs[2].HasMark = true;
      segs[2].Mark = t.Warn;
      int picked = Segmented(c, f, &pill, "gallery-surface", tab, segs);
      if (picked >= 0) tab = picked;
      ui::Box(c).Grow(1);
      ChordHint(c, logic::Chord{true, false, true, "P"});
      HintKey(c, "Esc");
      Loader(c, 24, t.Accent);
      LoaderStroke(c, 14, 1.5f, t.InkDim);
      for (const char* s : {"done", "working", "blocked", "error", "idle"}) StatusDot(c, s);
      Dot(c, 6, t.Accent);
    });
  }

  void sidebar(Context& c, const theme::Theme& t, const Frame& f) {
    ui::Column(c).Width(split).Shrink(0).Gap(2).Padding({4}).Radius({10}).Background(t.BgCard).Children([&] {
      NavItem(c, search, "Sessions", true, true);
      NavItem(c, plus, "Hosts", false, false);
      Caption(c, "Récents").Margin({8, 8, 4, 8});
      const char* names[] = {"alpha.txt", "build.log", "notes.md", "deploy.sh", "README"};
      const char* status[] = {"done", "working", "blocked", "error", ""};
      glide.Begin();
      Element list = ui::Column(c);
      list.Children([&] {
        for (int i = 0; i < 5; i++) {
          std::string name = names[i];
          c.Key(name);
          Element row = ui::Row(c)
                            .Height(28)
                            .PaddingX(20)
                            .Gap(8)
                            .AlignItems(ui::AlignCenter)
                            .Role(ui::RoleListItem)
                            .Label(name);
          ContextMenu(c, row, [this, name](Menu& m) { menu(m, name); });
          row.Children([&] {
            GutterMark(c, status[i], 4);
            Icon(c, fileicons::File(name), 14, t.InkMid);
            Label(c, name, 12, i == active ? t.Ink : t.InkMid).Grow(1);
            // The row glyphs; the running one is labelled so that a test
            // can find it on the bus.
            if (i == 1)
              ui::Row(c).Role(ui::RoleImage).Label("build terminal").Children([&] { TerminalGlyph(c, "make", 0); });
            else
              TerminalGlyph(c, "", 0);
            AgentBadge(c, i % 2 ? "claude" : "aider");
            StatusAge(c, i == 4, base::Time::Now(), double(base::Time::Now().Unix() - 5400 * i));
            Mono(c, std::to_string(i * 7 + 3) + " KB", 10.5f, t.InkFaint);
          });
          glide.Track(row);
          glide.Offer(row, i == active);
          if (row.Clicked()) active = i;
        }
      });
      glide.Paint(f, list, t.ActiveRow);
      Element more = ui::Row(c).Padding({6, 8}).Radius({6}).Label("More actions").Role(ui::RoleButton).Children(
          [&] { Label(c, "More…", 12, t.InkMid); });
      MenuButton(c, more, [](Menu& m) {
        m.Item("Refresh all", nullptr, "", [] { Say("ran Refresh all"); });
        m.Item("Close others", nullptr, "", [] { Say("ran Close others"); });
      });
    });
  }

  void settings(Context& c, const theme::Theme& t) {
    Block(c).Grow(1).Padding({16}).Gap(14).Children([&] {
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        ui::Box(c).Size(40, 40).Radius({20}).Background(t.Accent.Alpha(0.2f)).DrawOver(Glow(-30, 100, 0.6f, t.Accent));
        Label(c, "Kit gallery", 15, t.Ink);
        Mono(c, themeID, 11, t.InkDim);
      });
      SettingGroup(c, "Général", "Changes apply at once.", [&] {
        SettingsCard(c, [&] {
          auto [on, changed] = SettingsSwitchRow(c, "Notifications", "When a session needs you", notify, false);
          if (changed) {
            notify = on;
            Say(std::string("notifications ") + (on ? "on" : "off"));
          }
          SettingsSwitchRow(c, "Sounds", "Needs notifications", sounds, true);
          SettingsRow(c, "Density", "", [&] {
            auto [id, picked] = SegmentedControl(
                c, {{"compact", "Compact", {}, 0, ""}, {"comfortable", "Comfortable", {}, 0, ""}}, density, t.Ink);
            if (picked) density = id;
          });
          SettingsRow(c, "Shell", "", [&] {
            auto [id, picked] = Select(c, "Shell",
                                       {{"zsh", "zsh", {}, 0, "Installed"},
                                        {"bash", "bash", {}, 0, "Installed"},
                                        {"fish", "fish", {}, 0, "Other"}},
                                       shell);
            if (picked) {
              shell = id;
              Say("picked " + id);
            }
          });
          SettingsRow(c, "Font size", "", [&] {
            auto [v, moved] = Stepper(c, fontSize, 9, 18, 1, " px", "Smaller", "Larger");
            if (moved) fontSize = v;
          });
          SettingsRow(c, "Open palette", "", [&] { KeyChips(c, logic::FormatChord({true, false, true, "P"}), false); });
        });
      });
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        if (Pill(c, "Open dialog", false)) dialog = true;
        if (Pill(c, "Open lightbox", false)) lightbox = true;
        if (Pill(c, "Host settings", false)) centered = true;
        Pill(c, "Archived", true);
        if (AccentButton(c, "Show toast", false)) {
          raise = true;
          c.Invalidate();
        }
        Kbd(c, "⏎", t.InkMid);
      });
      ui::Row(c).Gap(12).Children([&] {
        Label(c, "Label in the interface face", 12, t.InkMid);
        Mono(c, "mono 0123456789", 12, t.InkMid);
        Icon(c, copy, 14, t.InkDim);
      });
    });
  }
};

// The gallery application; runs only in the child process, until killed.
TEST(KitGalleryApp, Run) {
  const char* themeID = std::getenv("NADRO_KIT_GALLERY");
  if (!themeID) GTEST_SKIP() << "the gallery side of KitGallery";
  testkit::darwin::WindowApp app("kit-gallery", [](ruvo::AppServices& s) {
    s.snapshotMenu = [](const std::shared_ptr<ruvo::Menu>& m) { return ruvo::snapshot(m); };
    s.menuItemClicked = ruvo::menuItemClicked;  // picks in pop-up menus
  });

  // The app's own faces, as the app registers them at start-up.
  ASSERT_FALSE(theme::RegisterFonts());
  Gallery g;
  g.themeID = themeID;
  ruvo::WindowOptions o;
  o.Title = std::string("kit gallery ") + themeID;
  o.Width = 1040, o.Height = 700;
  o.X = 20, o.Y = 20;
  EXPECT_FALSE(app.Run(o, [&g](Context& c) { g.view(c); }));
}

// ---- the user's side ----

class KitGallery : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("KitGalleryApp.Run", {{"NADRO_KIT_GALLERY", GetParam()}}), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the gallery never started";
    ASSERT_TRUE(testkit::atspi::Init());
    std::string title = std::string("kit gallery ") + GetParam();
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled(title)) != 0; })) << "no window " << title;
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }

  // ---- the X window ----
  window::Placement frame() { return window::PlacementOf(xid); }
  // The window's pixel at a point of it (0xRRGGBB).
  unsigned long grab(int px, int py) { return static_cast<unsigned long>(window::PixelAt(xid, px, py)); }
  void shoot(const std::string& what) { window::Screenshot(xid, std::string("kit-gallery-") + GetParam() + what); }

  // ---- the accessibility tree ----
  // The names of the objects of a role now in the gallery's tree.
  std::vector<std::string> named(AtspiRole role) {
    std::vector<std::string> out;
    for (const atspi::Ref& a : atspi::All(app.Pid(), atspi::OfRole(role))) out.push_back(atspi::Name(a.get()));
    return out;
  }
  bool has(AtspiRole role, const std::string& want) { return bool(atspi::First(app.Pid(), atspi::Named(want, role))); }
  bool hasRole(AtspiRole role) { return bool(atspi::First(app.Pid(), atspi::OfRole(role))); }
  // Whether an object of that name, of any role, is in the tree.
  bool present(const std::string& want) { return bool(atspi::First(app.Pid(), atspi::Named(want))); }
  // Whether the first object of that name and role is checked.
  bool checked(const std::string& want, AtspiRole role) { return inState(want, role, ATSPI_STATE_CHECKED); }
  bool inState(const std::string& want, AtspiRole role, AtspiStateType state) {
    return atspi::HasState(atspi::First(app.Pid(), atspi::Named(want, role)).get(), state);
  }
  // The centre on the screen of the first object with that name (any role
  // when role is ATSPI_ROLE_INVALID), once it is there.
  std::pair<int, int> centre(const std::string& want, AtspiRole role = ATSPI_ROLE_INVALID) {
    atspi::Box b;
    app.Until([&] { return (b = atspi::Extents(atspi::First(app.Pid(), atspi::Named(want, role)).get())).found(); });
    return b.found() ? std::pair{b.cx(), b.cy()} : std::pair{-1, -1};
  }
  // The screen box of the first object of a role; width 0 when none.
  atspi::Box box(AtspiRole role) { return atspi::Extents(atspi::First(app.Pid(), atspi::OfRole(role)).get()); }
  std::string pointAt(std::pair<int, int> p) { return std::to_string(p.first) + " " + std::to_string(p.second); }
  // Clicks the object with that name with a mouse button.
  void clickOn(const std::string& want, int button = 1, AtspiRole role = ATSPI_ROLE_INVALID) {
    auto p = centre(want, role);
    ASSERT_GE(p.first, 0) << "no object named " << want;
    ASSERT_EQ(window::Xdo("mousemove " + pointAt(p) + " click " + std::to_string(button)), "");
  }
  // Clicks the object once its place holds still: an opening dialog scales
  // in, and a click aimed early can land on the backdrop.
  void clickSettled(const std::string& want) {
    std::pair<int, int> last{-1, -1};
    ASSERT_TRUE(app.Until([&] {
      auto p = centre(want);
      bool still = p.first >= 0 && p == last;
      last = p;
      if (!still) app.Settle(50);
      return still;
    })) << "no settled object named " << want;
    ASSERT_EQ(window::Xdo("mousemove " + pointAt(last) + " click 1"), "");
  }
  // Clicks the window at a point of its own.
  void clickWindow(int px, int py) {
    window::Placement f = frame();
    ASSERT_EQ(window::Xdo("mousemove " + std::to_string(f.x + px) + " " + std::to_string(f.y + py) + " click 1"), "");
  }

  testkit::window::Child app;
  unsigned long xid = 0;
};

TEST_P(KitGallery, ElementsAreDrivenAndReadAsAUserAndAScreenReaderDo) {
  const theme::Theme& th = theme::Lookup(GetParam());
  // The window shows the theme: the gallery's background is its deepest
  // colour.
  ASSERT_GE(centre("alpha.txt").first, 0) << "the gallery never reached the bus";
  unsigned long bg = (unsigned long)(th.BgDeep.R) << 16 | (unsigned long)(th.BgDeep.G) << 8 | th.BgDeep.B;
  EXPECT_TRUE(app.Until([&] { return grab(4, 300) == bg; })) << std::hex << grab(4, 300) << " want " << bg;

  // The kit's roles as a screen reader sees them.
  EXPECT_TRUE(app.Until([&] { return has(ATSPI_ROLE_PUSH_BUTTON, "Search"); }));
  EXPECT_TRUE(has(ATSPI_ROLE_TOGGLE_BUTTON, "Notifications"));
  EXPECT_TRUE(hasRole(ATSPI_ROLE_PROGRESS_BAR));
  EXPECT_TRUE(hasRole(ATSPI_ROLE_PAGE_TAB_LIST));
  EXPECT_TRUE(has(ATSPI_ROLE_PAGE_TAB, "Terminal"));
  shoot("");

  // A click on a tab selects it (the pill slides under it).
  EXPECT_TRUE(inState("Chat", ATSPI_ROLE_PAGE_TAB, ATSPI_STATE_SELECTED));
  clickOn("Terminal", 1, ATSPI_ROLE_PAGE_TAB);
  EXPECT_TRUE(app.Until([&] { return inState("Terminal", ATSPI_ROLE_PAGE_TAB, ATSPI_STATE_SELECTED); }));
  EXPECT_FALSE(inState("Chat", ATSPI_ROLE_PAGE_TAB, ATSPI_STATE_SELECTED));

  // The switch row flips on a click and says so to a screen reader.
  EXPECT_TRUE(checked("Notifications", ATSPI_ROLE_TOGGLE_BUTTON));
  clickOn("Notifications", 1, ATSPI_ROLE_TOGGLE_BUTTON);
  EXPECT_TRUE(app.WaitLine("notifications off"));
  EXPECT_TRUE(app.Until([&] { return !checked("Notifications", ATSPI_ROLE_TOGGLE_BUTTON); }));

  // A click on Select opens the toolkit's GTK popup; a pick there reaches
  // the gallery's next build.
  clickOn("Shell", 1, ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(app.Until([&] { return centre("bash").first >= 0; })) << "no popup";
  // The first Down lands on zsh: the heading above it is disabled.
  ASSERT_EQ(window::Xdo("key Down Down Return"), "");
  EXPECT_TRUE(app.WaitLine("picked bash"));

  // Right-click a row: the menu opens where the pointer is and a screen
  // reader sees it with its items.
  auto row = centre("alpha.txt");
  clickOn("alpha.txt", 3);
  ASSERT_TRUE(app.Until([&] { return hasRole(ATSPI_ROLE_MENU) && has(ATSPI_ROLE_MENU_ITEM, "Rename"); }))
      << "the context menu never reached the bus";
  atspi::Box menu = box(ATSPI_ROLE_MENU);
  EXPECT_NEAR(menu.x, row.first, 1);
  EXPECT_NEAR(menu.y, row.second, 1);
  EXPECT_TRUE(has(ATSPI_ROLE_MENU_ITEM, "Copy path"));
  EXPECT_TRUE(has(ATSPI_ROLE_MENU_ITEM, "Delete"));
  // Down highlights the first item; Enter runs it and closes the menu.
  ASSERT_EQ(window::Xdo("key Down Return"), "");
  EXPECT_TRUE(app.WaitLine("ran Rename alpha.txt"));
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_MENU); })) << "the menu stayed after its item ran";

  // A dangerous item asks first: Up wraps to it, Enter shows its confirm
  // label, Escape closes the menu without running it.
  clickOn("build.log", 3);
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Delete"); }));
  ASSERT_EQ(window::Xdo("key Up Return"), "");
  EXPECT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Click again to delete"); }))
      << "no confirm label";
  EXPECT_FALSE(app.Saw("ran Delete build.log"));
  shoot("-menu");
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_MENU); })) << "Escape left the menu open";
  EXPECT_FALSE(app.Saw("ran Delete build.log"));
  // A run that takes its time keeps the menu open with its label pulsing.
  clickOn("notes.md", 3);
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Sync now"); }));
  clickOn("Sync now", 1, ATSPI_ROLE_MENU_ITEM);
  EXPECT_TRUE(app.WaitLine("ran Sync now notes.md"));
  app.Settle(300);
  EXPECT_TRUE(hasRole(ATSPI_ROLE_MENU)) << "the menu closed while its item ran";
  shoot("-menu-running");
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_MENU); }));
  // Its shortcut, the erase key, confirms and then runs it.
  clickOn("build.log", 3);
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Delete"); }));
  ASSERT_EQ(window::Xdo("key BackSpace"), "");
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Click again to delete"); }));
  ASSERT_EQ(window::Xdo("key Delete"), "");
  EXPECT_TRUE(app.WaitLine("ran Delete build.log"));
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_MENU); }));

  // A menu button opens its menu below it; a click on an item runs it.
  clickOn("More actions", 1, ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(app.Until([&] { return has(ATSPI_ROLE_MENU_ITEM, "Refresh all"); }));
  clickOn("Refresh all", 1, ATSPI_ROLE_MENU_ITEM);
  EXPECT_TRUE(app.WaitLine("ran Refresh all"));
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_MENU); }));

  // A strip button's tip card with its key chips after hovering.
  auto search = centre("Search", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_EQ(window::Xdo("mousemove " + pointAt(search)), "");
  EXPECT_TRUE(app.Until([&] {
    auto tips = named(ATSPI_ROLE_TOOL_TIP);
    return std::any_of(tips.begin(), tips.end(), [](const std::string& n) { return n.find("Search") != std::string::npos; });
  })) << "no tooltip";
  shoot("-tip");
  // The running terminal glyph names its command in its tooltip.
  auto glyph = centre("build terminal", ATSPI_ROLE_IMAGE);
  ASSERT_GE(glyph.first, 0) << "no running terminal glyph on the bus";
  ASSERT_EQ(window::Xdo("mousemove " + pointAt(glyph)), "");
  EXPECT_TRUE(app.Until([&] {
    auto tips = named(ATSPI_ROLE_TOOL_TIP);
    return std::find(tips.begin(), tips.end(), "Running: make") != tips.end();
  })) << "no tooltip on the running terminal";
  shoot("-glyph-tip");
  ASSERT_EQ(window::Xdo("mousemove " + std::to_string(frame().x + 600) + " " + std::to_string(frame().y + 650)), "");
  EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_TOOL_TIP); })) << "the tip stayed after the pointer left";

  // The dialog and the lightbox close on Escape and on a backdrop click.
  for (const char* opener : {"Open dialog", "Open lightbox", "Host settings"}) {
    SCOPED_TRACE(opener);
    clickOn(opener, 1, ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(app.Until([&] { return hasRole(ATSPI_ROLE_DIALOG); })) << "no dialog";
    if (std::string(opener) == "Open dialog") shoot("-dialog");
    ASSERT_EQ(window::Xdo("key Escape"), "");
    EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_DIALOG); })) << "Escape left it open";
    clickOn(opener, 1, ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(app.Until([&] { return hasRole(ATSPI_ROLE_DIALOG); }));
    // A click inside the card keeps it; one on the backdrop closes it.
    std::string inside = std::string(opener) == "Open dialog"     ? "Rename session"
                         : std::string(opener) == "Open lightbox" ? "Copy diagram"
                                                                  : "Host details";
    clickSettled(inside);
    app.Settle(300);
    EXPECT_TRUE(hasRole(ATSPI_ROLE_DIALOG)) << "a click inside closed it";
    clickWindow(12, frame().h - 12);
    EXPECT_TRUE(app.Until([&] { return !hasRole(ATSPI_ROLE_DIALOG); })) << "a backdrop click left it open";
  }
  EXPECT_TRUE(app.Saw("ran Copy diagram"));

  // A toast arrives, expands, copies its whole message and is dismissed.
  clickOn("Show toast", 1, ATSPI_ROLE_PUSH_BUTTON);
  clickOn(i18n::T("sidebar.expand"));
  ASSERT_GE(centre(i18n::T("menu.copy")).first, 0) << "the toast did not expand";
  shoot("-toast");
  clickOn(i18n::T("menu.copy"));
  std::string copied;
  EXPECT_TRUE(app.Until([&] { return (copied = window::Clipboard()) == kToast; }, 30000)) << copied;
  clickOn(i18n::T("composer.dismiss"));
  EXPECT_TRUE(app.Until([&] { return !present(i18n::T("menu.copy")); })) << "the toast stayed";
}

INSTANTIATE_TEST_SUITE_P(Themes, KitGallery, ::testing::Values("nadro", "nadro-light"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string s = i.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
}  // namespace nadro::kit
