#include "internal/screens/settings/sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memory_storage.h"
#include "internal/theme/fonts.h"
#include "base/clock.h"
#include "ruvo/mainloop.h"
#include "ruvo/ui/fonts.h"
#include "ruvo/uipost.h"
#include "testing/eventually.h"
#include "testing/platform/mainloop.h"
#include "testing/temp_dir.h"

namespace nadro::screens::settings {

// Reads what the sheet keeps between frames.
struct SheetProbe {
  static std::string url(const Sheet& s) { return s.urlDraft_; }
  static std::string key(const Sheet& s) { return s.keyDraft_; }
  static std::string model(const Sheet& s) { return s.modelDraft_; }
  static std::string voice(const Sheet& s) { return s.voiceDraft_; }
  static ui::ScrollState& scroll(Sheet& s) { return s.scroll_; }
  static const std::string& fontErr(const Sheet& s) { return s.fontErr_; }
  static const std::string& payload(const Sheet& s) { return s.payload_; }
  // Edits as typed but not yet committed.
  static void draft(Sheet& s, std::string key, std::string url, std::string model, std::string voice) {
    s.keyDraft_ = std::move(key), s.urlDraft_ = std::move(url), s.modelDraft_ = std::move(model),
    s.voiceDraft_ = std::move(voice);
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using kit::Win;
using Voice = platform::speech::Voice;
namespace rp = ruvo::platform;
namespace keys = ui::keys;
using ui::Color;

constexpr ui::KeyboardKey letter(char c) { return ui::KeyboardKey(keys::A + (c - 'a')); }
bool disabled(const std::optional<rp::AccessNode>& n) { return n && (n->States & rp::AccessDisabled); }
using namespace std::chrono_literals;

class memKeychain final : public Keychain {
 public:
  base::Result<std::string> Get(const std::string& name) override {
    std::lock_guard lock(mu);
    auto it = items.find(name);
    if (it == items.end()) return base::Error::New("not found");
    return it->second;
  }
  base::Error Set(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mu);
    items[name] = value;
    return {};
  }
  base::Error Delete(const std::string& name) override {
    std::lock_guard lock(mu);
    items.erase(name);
    return {};
  }
  std::mutex mu;
  std::map<std::string, std::string> items;
};

base::Result<std::vector<std::string>> englishSystem() { return std::vector<std::string>{"en-US"}; }

// A sheet over memory stores in a headless window. Update queues its
// functions; the test runs them on its own thread, which stands for the UI
// thread.
struct Harness {
  explicit Harness(std::function<void(Deps&)> adjust = nullptr) {
    i18n::Init(&kv, englishSystem);
    Deps d;
    d.Themes = themes.get();
    d.Terminal = term.get();
    d.Glass = glass.get();
    d.Sidebar = side.get();
    d.Speech = speech.get();
    d.Sound = sound.get();
    d.Shortcuts = shortcuts.get();
    d.ApplyTheme = [this] { applied++; };
    d.Update = [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
      cv.notify_all();
    };
    d.GlassAvailable = true;
    if (adjust) adjust(d);
    if (!d.Runner) {
      // The window's runner posts where Update does; without one, to the
      // main loop.
      runner = base::UpdateRunner(d.Update ? d.Update : ruvo::PostUpdate());
      d.Runner = runner.get();
    }
    sheet = std::make_unique<Sheet>(std::move(d));
    w.view = [this](ui::Context& c) { sheet->View(c); };
  }
  ~Harness() {
    sheet.reset();
    i18n::SetLanguagePref("auto");
    i18n::Init(nullptr, englishSystem);
  }

  // Runs posted functions until pred holds; fails after a generous deadline.
  void waitFor(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) {
          ADD_FAILURE() << "nothing was posted in time";
          return;
        }
        f = std::move(posted.front());
        posted.pop_front();
      }
      if (f) f();
      w.settle();
    }
  }

  // Scrolls the sheet's body with the wheel, as a user does, until the
  // node sits in the middle of it (or the body can go no further).
  void reveal(ui::Role role, const std::string& name) {
    for (int i = 0; i < 3; i++) {
      auto n = w.node(role, name);
      auto areas = w.nodes(ui::RoleScrollArea);
      if (!n || areas.empty()) return;
      const auto& area = areas.front();
      double shift = (n->Bounds.Y + n->Bounds.H / 2) - (area.Bounds.Y + area.Bounds.H / 2);
      if (std::abs(shift) < 20) return;
      rp::SurfaceEvent e;
      e.Kind = rp::SurfaceEventKind::Scroll;
      e.X = area.Bounds.X + area.Bounds.W / 2;
      e.Y = area.Bounds.Y + area.Bounds.H / 2;
      e.DY = shift;
      e.Precise = true;
      w.move(float(e.X), float(e.Y));
      w.send(e);
      w.wait(300ms);
    }
  }
  void click(ui::Role role, const std::string& name) {
    reveal(role, name);
    w.clickNode(role, name);
  }
  void hover(ui::Role role, const std::string& name) {
    reveal(role, name);
    w.hoverNode(role, name);
  }

  void open(std::string_view section) {
    sheet->OpenAt(section);
    w.settle();
  }
  std::vector<std::string> labels(ui::Role role) {
    std::vector<std::string> out;
    for (const auto& n : w.nodes(role)) out.push_back(n.Label);
    return out;
  }
  bool has(ui::Role role, const std::string& name) { return w.node(role, name).has_value(); }
  // Opens the Select named label and lists its menu: "-" separators, "!"
  // disabled headings, "*" the checked entry.
  std::vector<std::string> menu(const std::string& label) {
    click(ui::RoleMenuButton, label);
    std::vector<std::string> out;
    for (const auto& it : w.host().menu.Items) {
      if (it->Type == rp::MenuItemType::Separator)
        out.push_back("-");
      else
        out.push_back(std::string(it->Enabled ? "" : "!") + (it->Checked ? "*" : "") + it->Label);
    }
    return out;
  }
  // Picks the menu entry with that text from the last opened menu.
  void pick(const std::string& text) {
    const auto& items = w.host().menu.Items;
    for (size_t i = 0; i < items.size(); i++)
      if (items[i]->Label == text) {
        w.host().chosen(int(i) + 1);  // menu item ids count from 1
        w.settle();
        return;
      }
    ADD_FAILURE() << "no menu entry " << text;
  }
  void focus(const std::string& label) { click(ui::RoleTextBox, label); }
  void typeInto(const std::string& label, const std::string& text) {
    focus(label);
    w.key(letter('a'), rp::ModCommand);
    w.type(text);
  }

  logic::MemoryStorage kv;
  std::atomic<bool> dark{true};
  std::shared_ptr<memKeychain> keychain = std::make_shared<memKeychain>();
  std::unique_ptr<ThemeStore> themes = NewThemeStore(kv, [this] { return dark.load(); });
  std::unique_ptr<logic::TerminalPrefsStore> term = logic::NewTerminalPrefsStore(kv);
  std::unique_ptr<logic::WindowGlassStore> glass = logic::NewWindowGlassStore(kv);
  std::unique_ptr<logic::SidebarPrefsStore> side = std::make_unique<logic::SidebarPrefsStore>(kv);
  std::unique_ptr<SpeechPrefsStore> speech = NewSpeechPrefsStore(kv, keychain);
  std::unique_ptr<logic::SoundEngine> engine = logic::NewSoundEngine(kv, nullptr, {});
  std::unique_ptr<SoundPref> sound = SoundPrefOf(*engine);
  std::unique_ptr<logic::Shortcuts> shortcuts = logic::NewShortcuts(kv);
  int applied = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  Win w{900, 1400};
  std::unique_ptr<base::Runner> runner;
  std::unique_ptr<Sheet> sheet;
};

bool checked(const std::optional<rp::AccessNode>& n) { return n && (n->States & rp::AccessChecked); }

TEST(Sheet, SidebarSection) {
  Harness h;
  logic::SidebarPrefsPatch p;
  p.FlattenPanes = false;
  p.AutoSortAgents = true;
  h.side->SetSidebarPrefs(p);
  h.open("sidebar");
  // Without flat panes sorting agents shows off, cannot change, and its
  // stored value stays.
  auto sort = h.w.node(ui::RoleSwitch, "Sort agents");
  ASSERT_TRUE(sort);
  EXPECT_TRUE(disabled(sort));
  EXPECT_FALSE(checked(sort));
  h.click(ui::RoleSwitch, "Sort agents");
  EXPECT_TRUE(h.side->Prefs().AutoSortAgents);
  h.click(ui::RoleSwitch, "Flatten panes");
  EXPECT_TRUE(h.side->Prefs().FlattenPanes);
  sort = h.w.node(ui::RoleSwitch, "Sort agents");
  EXPECT_FALSE(disabled(sort));
  EXPECT_TRUE(checked(sort));

  // Each agent-row switch writes its own member.
  struct {
    std::string title;
    bool logic::SidebarPrefs::*member;
  } rows[] = {{"Use tab names", &logic::SidebarPrefs::MuxNames},
              {"Show agent details", &logic::SidebarPrefs::AgentSubtitles},
              {"Show context as used", &logic::SidebarPrefs::ContextUsed},
              {"Sort workspaces", &logic::SidebarPrefs::SortWorkspaces}};
  for (const auto& r : rows) {
    logic::SidebarPrefs before = h.side->Prefs();
    h.click(ui::RoleSwitch, r.title);
    logic::SidebarPrefs want = before;
    want.*r.member = !(before.*r.member);
    EXPECT_EQ(h.side->Prefs(), want) << r.title;
  }

  // Quiet periods: stored in minutes beside the record.
  struct {
    std::string pick, stored;
  } quiet[] = {{"Never", "0"}, {"4 hours", "240"}, {"30 min", "30"}};
  for (const auto& q : quiet) {
    h.menu("Hide quiet rows");
    h.pick(q.pick);
    EXPECT_EQ(h.kv.Get("nadro.desktop.sidebarQuietAfter").first, q.stored) << q.pick;
  }
  // A period not offered matches no entry: nothing is checked.
  logic::SidebarPrefsPatch odd;
  odd.QuietAfterMinutes = 15;
  h.side->SetSidebarPrefs(odd);
  h.w.settle();
  EXPECT_THAT(h.menu("Hide quiet rows"), ElementsAre("Never", "30 min", "1 hour", "4 hours"));
  EXPECT_EQ(h.kv.Get("nadro.desktop.sidebarQuietAfter").first, "15");
}

// Reached through the section list after other sections were shown, the
// switches are where they are drawn and keep their disabled state: a click
// at the reported place changes the switch drawn there.
TEST(Sheet, SidebarSectionReachedFromOthers) {
  Harness h;
  logic::SidebarPrefsPatch p;
  p.FlattenPanes = false;
  p.AutoSortAgents = false;
  h.side->SetSidebarPrefs(p);
  h.open("appearance");
  h.click(ui::RoleButton, "General");
  h.click(ui::RoleButton, "Sidebar");
  auto sort = h.w.node(ui::RoleSwitch, "Sort agents");
  ASSERT_TRUE(sort);
  EXPECT_TRUE(disabled(sort));
  h.click(ui::RoleSwitch, "Sort agents");
  EXPECT_FALSE(h.side->Prefs().AutoSortAgents);
  h.click(ui::RoleSwitch, "Flatten panes");
  EXPECT_TRUE(h.side->Prefs().FlattenPanes);
  EXPECT_FALSE(disabled(h.w.node(ui::RoleSwitch, "Sort agents")));
}

TEST(Sheet, TerminalSection) {
  Harness h([](Deps& d) { d.Apple = true; });
  h.open("terminal");
  // Alt is the Meta key here; the row writes its member.
  h.click(ui::RoleSwitch, "Use Alt as Meta");
  EXPECT_TRUE(h.term->Get().MacOptionIsMeta);
  // Herdr control mode shows one pane, so the Herdr sidebar row is off and
  // fixed while it is on; the stored choice comes back after.
  h.term->Set([](logic::TerminalPrefs& q) { q.HideHerdrSidebar = true; });
  h.w.settle();
  EXPECT_TRUE(checked(h.w.node(ui::RoleSwitch, "Hide collapsed Herdr sidebar")));
  h.click(ui::RoleSwitch, "Control mode");
  EXPECT_TRUE(h.term->Get().HerdrPaneStreams);
  auto herdrSidebar = h.w.node(ui::RoleSwitch, "Hide collapsed Herdr sidebar");
  EXPECT_TRUE(disabled(herdrSidebar));
  EXPECT_FALSE(checked(herdrSidebar));
  EXPECT_TRUE(h.term->Get().HideHerdrSidebar);

  h.click(ui::RoleButton, "Bar");
  EXPECT_EQ(h.term->Get().CursorStyle, "bar");
  h.click(ui::RoleButton, "Underline");
  EXPECT_EQ(h.term->Get().CursorStyle, "underline");

  // Single-pane Vez: a key of its own, removed when off.
  h.click(ui::RoleSwitch, "Single-pane view");
  EXPECT_EQ(h.kv.Get("nadro.desktop.vezPaneStreams"), (std::pair<std::string, bool>("true", true)));
  h.click(ui::RoleSwitch, "Single-pane view");
  EXPECT_FALSE(h.kv.Get("nadro.desktop.vezPaneStreams").second);

  // The multiplexers keep their names in every language.
  i18n::SetLanguagePref("de");
  h.w.settle();
  auto texts = h.labels(ui::RoleText);
  for (std::string name : {"HERDR", "TMUX", "VEZ"})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), name), 1) << name;
}

// The cursor choices draw their shape: the bar 2 wide and 15 high, the
// block as high, the underline 2 high along the block's bottom. Measured
// as the box of the pixels in each segment that differ from its own
// background.
TEST(Sheet, CursorChoicesDrawTheirShapes) {
  Harness h;
  h.open("terminal");
  ruvo::ui::RGBAImage img = h.w.host().image();
  const float s = float(img.W) / 900.f;
  struct Ink {
    float x0, y0, x1, y1;  // in points, x1 and y1 past the last inked pixel
  };
  auto ink = [&](const std::string& name) -> std::optional<Ink> {
    auto b = h.w.node(ui::RoleButton, name);
    if (!b) return std::nullopt;
    const int left = int(b->Bounds.X * s), top = int(b->Bounds.Y * s);
    const int right = int((b->Bounds.X + b->Bounds.W) * s), bottom = int((b->Bounds.Y + b->Bounds.H) * s);
    const int cy = (top + bottom) / 2;
    // The segment's background: beside the glyph, level with its middle.
    const uint8_t* bg = &img.Pix[size_t(cy * img.Stride + (left + int(4 * s)) * 4)];
    int x0 = right, y0 = bottom, x1 = -1, y1 = -1;
    for (int y = top + int(3 * s); y < bottom - int(3 * s); y++)
      for (int x = left + int(6 * s); x < right - int(6 * s); x++) {
        const uint8_t* px = &img.Pix[size_t(y * img.Stride + x * 4)];
        if (std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]) < 120) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    if (x1 < 0) return std::nullopt;
    return Ink{x0 / s, y0 / s, (x1 + 1) / s, (y1 + 1) / s};
  };
  const float px = 1.f / s;  // one pixel's give at the edges
  struct {
    std::string name;
    float w, h;
  } cases[] = {{"Block", 8, 15}, {"Underline", 8, 2}, {"Bar", 2, 15}};
  std::optional<float> baseline;
  for (const auto& tc : cases) {
    auto g = ink(tc.name);
    ASSERT_TRUE(g) << "no ink in " << tc.name;
    EXPECT_NEAR(g->x1 - g->x0, tc.w, px) << tc.name;
    EXPECT_NEAR(g->y1 - g->y0, tc.h, px) << tc.name;
    if (!baseline) baseline = g->y1;
    EXPECT_NEAR(g->y1, *baseline, px) << tc.name << " does not end on the block's bottom";
  }
}

TEST(Sheet, OpeningClosingAndTheDrafts) {
  Harness h;
  EXPECT_FALSE(h.sheet->IsOpen());
  EXPECT_EQ(h.sheet->CurrentSection(), "appearance");

  h.speech->Set([](SpeechPrefs& p) {
    p.OpenAIBaseURL = "http://127.0.0.1:9000";
    p.OpenAIKey = "sk-first";
  });
  h.sheet->Open();
  EXPECT_TRUE(h.sheet->IsOpen());
  EXPECT_EQ(h.sheet->CurrentSection(), "appearance");
  EXPECT_EQ(SheetProbe::url(*h.sheet), "http://127.0.0.1:9000");
  EXPECT_EQ(SheetProbe::key(*h.sheet), "sk-first");

  // Changed elsewhere while open: what is being edited stays.
  h.speech->Set([](SpeechPrefs& p) { p.OpenAIKey = "sk-second"; });
  h.sheet->Open();
  h.sheet->OpenAt("general");
  EXPECT_EQ(h.sheet->CurrentSection(), "general");
  EXPECT_EQ(SheetProbe::key(*h.sheet), "sk-first");

  // A closed sheet opening again reads the store.
  h.sheet->Close();
  EXPECT_FALSE(h.sheet->IsOpen());
  h.sheet->Open();
  EXPECT_EQ(SheetProbe::key(*h.sheet), "sk-second");
  EXPECT_EQ(SheetProbe::model(*h.sheet), "gpt-4o-mini-tts");
  EXPECT_EQ(SheetProbe::voice(*h.sheet), "coral");
}

TEST(Sheet, OpenAtScrollsToTheTopOnlyOnAChangeOfSection) {
  Harness h;
  h.w.resize(900, 500);
  h.open("general");
  auto& scroll = SheetProbe::scroll(*h.sheet);
  ASSERT_GT(scroll.MaxY, 0) << "the General section must be taller than the dialog";
  scroll.Y = scroll.MaxY;
  h.w.settle();
  float bottom = scroll.Y;
  ASSERT_GT(bottom, 0);

  h.sheet->Close();
  h.sheet->OpenAt("general");  // same section, closed sheet: stays where it was
  h.w.settle();
  EXPECT_EQ(scroll.Y, bottom);
  h.sheet->OpenAt("general");  // same section, open: nothing moves
  h.w.settle();
  EXPECT_EQ(scroll.Y, bottom);
  h.sheet->OpenAt("appearance");
  h.w.settle();
  EXPECT_EQ(scroll.Y, 0);
}

TEST(Sheet, SectionListAndHeader) {
  Harness h;
  h.open("general");
  // Six rows: no machines, so no connections section.
  const std::set<std::string> sections{"Appearance", "Sidebar",   "Terminal",  "Connections",
                                       "General",    "Shortcuts", "What's New"};
  std::vector<std::string> rows;
  for (const std::string& l : h.labels(ui::RoleButton))
    if (sections.count(l)) rows.push_back(l);
  EXPECT_THAT(rows, ElementsAre("Appearance", "Sidebar", "Terminal", "General", "Shortcuts", "What's New"));

  // A click on a row switches the body.
  EXPECT_TRUE(h.has(ui::RoleSwitch, "Notification sounds"));
  h.click(ui::RoleButton, "Appearance");
  EXPECT_EQ(h.sheet->CurrentSection(), "appearance");
  EXPECT_FALSE(h.has(ui::RoleSwitch, "Notification sounds"));
  EXPECT_TRUE(h.has(ui::RoleSwitch, "Match system appearance"));

  // An id not in the table: the header says "Settings", the body is empty.
  h.sheet->OpenAt("speech");
  h.w.settle();
  auto texts = h.labels(ui::RoleText);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Settings"), 2) << "list heading and body header";
  EXPECT_TRUE(h.labels(ui::RoleSwitch).empty());
  EXPECT_TRUE(h.labels(ui::RoleTextBox).empty());

  // Clicking outside the card closes the sheet; so does Escape.
  h.w.click(5, 5);
  EXPECT_FALSE(h.sheet->IsOpen());
  h.open("general");
  ASSERT_TRUE(h.sheet->IsOpen());
  h.w.key(keys::Escape);
  EXPECT_FALSE(h.sheet->IsOpen());
  h.w.settle();
  EXPECT_FALSE(h.has(ui::RoleButton, "General"));  // nothing drawn while closed
}

// The What's New dot is drawn in the accent colour; with an empty body
// nothing else on the sheet is.
TEST(Sheet, WhatsNewDotOnlyWithAnUpdate) {
  auto accentPixels = [](std::function<logic::DesktopUpdateInfo()> desktop) {
    Harness h([&](Deps& d) { d.Desktop = desktop; });
    h.open("speech");
    auto row = h.w.node(ui::RoleButton, "What's New");
    EXPECT_TRUE(row);
    if (!row) return -1;
    ruvo::ui::RGBAImage img = h.w.host().image();
    Color accent = theme::Of(nullptr).Accent;
    int n = 0;
    float s = float(img.W) / 900.f;
    for (int y = int(row->Bounds.Y * s); y < int((row->Bounds.Y + row->Bounds.H) * s); y++)
      for (int x = int(row->Bounds.X * s); x < int((row->Bounds.X + row->Bounds.W) * s); x++) {
        const uint8_t* px = &img.Pix[size_t(y * img.Stride + x * 4)];
        if (std::abs(px[0] - accent.R) < 3 && std::abs(px[1] - accent.G) < 3 && std::abs(px[2] - accent.B) < 3)
          n++;
      }
    return n;
  };
  logic::DesktopUpdateInfo available;
  available.UpdateAvailable = true;
  EXPECT_GT(accentPixels([=] { return available; }), 0);
  EXPECT_EQ(accentPixels([] { return logic::DesktopUpdateInfo{}; }), 0);
  EXPECT_EQ(accentPixels(nullptr), 0);
}

TEST(Sheet, WhatsNewStatus) {
  logic::ReleaseNote note;
  note.Version = "1.4.0";
  struct Case {
    std::string name;
    bool withDesktop;
    logic::DesktopUpdateInfo info;
    std::string text;  // the status line
    bool restart;      // the restart button is offered
  } cases[] = {
      {"no desktop", false, {}, "Couldn't load release notes.", false},
      {"releases but no manifest yet", true, {true, "1.2.0", "", true, {note}}, "Couldn't load release notes.", false},
      {"up to date", true, {true, "1.4.0", "1.4.0", false, {note}}, "Nadro Desktop 1.4.0 is the latest release.",
       false},
      {"up to date, current unknown", true, {true, "", "1.4.0", false, {}},
       "Nadro Desktop 1.4.0 is the latest release.", false},
      {"update, current unknown", true, {true, "", "1.4.0", true, {}},
       "Nadro Desktop 1.4.0 is available — you're on ?.", true},
  };
  for (const Case& tc : cases) {
    int restarts = 0;
    Harness h([&](Deps& d) {
      if (tc.withDesktop) d.Desktop = [info = tc.info] { return info; };
      d.Restart = [&] { restarts++; };
    });
    h.open("whatsnew");
    auto texts = h.labels(ui::RoleText);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), tc.text), 1) << tc.name;
    EXPECT_EQ(h.has(ui::RoleButton, "Restart to update"), tc.restart) << tc.name;
    if (tc.restart) {
      h.click(ui::RoleButton, "Restart to update");
      EXPECT_EQ(restarts, 1) << tc.name;
    }
  }
}

TEST(Sheet, WhatsNewListsTheReleaseNotes) {
  logic::ReleaseNote older{"1.3.0", "2026-10-01", "## What's Changed\n\n- Steadier tabs", std::nullopt};
  logic::ReleaseNote newer{"1.4.0", "2026-11-02", "- Faster sync", std::nullopt};
  logic::DesktopUpdateInfo info{true, "1.3.0", "1.4.0", true, {newer, older}};
  Harness h([&](Deps& d) { d.Desktop = [info] { return info; }; });
  h.open("whatsnew");
  for (std::string text : {"1.4.0", "2026-11-02", "Faster sync", "1.3.0", "Steadier tabs"})
    EXPECT_TRUE(h.has(ui::RoleText, text) || std::ranges::any_of(h.labels(ui::RoleText), [&](const std::string& l) {
                  return l.find(text) != std::string::npos;
                })) << text;
  // Only the release newer than the running one is marked new; the heading
  // line of the notes is not shown.
  auto texts = h.labels(ui::RoleText);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "NEW"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "What's Changed"), 0);
}

// A note's bullet is drawn clear of its item's first letter: between the
// bullet's ink and the text's ink lies a gap of several points.
TEST(Sheet, WhatsNewBulletsClearOfTheirText) {
  logic::ReleaseNote note{"1.4.0", "2026-11-02", "- Faster sync\n- Steadier tabs", std::nullopt};
  logic::DesktopUpdateInfo info{true, "1.4.0", "1.4.0", false, {note}};
  Harness h([&](Deps& d) { d.Desktop = [info] { return info; }; });
  h.open("whatsnew");
  auto bullets = h.w.nodes(ui::RoleText, "•");
  auto text = h.w.node(ui::RoleText, "Faster sync");
  ASSERT_EQ(bullets.size(), 2u);
  ASSERT_TRUE(text);
  ruvo::ui::RGBAImage img = h.w.host().image();
  const float s = float(img.W) / 900.f;
  const int from = int(bullets[0].Bounds.X * s), to = int((text->Bounds.X + 12) * s);
  // The background: left of the bullet's box, level with the text.
  const uint8_t* bg = &img.Pix[size_t(int(text->Bounds.Y * s + 4) * img.Stride + (from - 2) * 4)];
  // Columns holding ink (far from the background) in the item's first
  // line, from the bullet's box to past the text's start.
  auto inked = [&](int x) {
    for (int y = int(text->Bounds.Y * s); y < int((text->Bounds.Y + 16) * s); y++) {
      const uint8_t* px = &img.Pix[size_t(y * img.Stride + x * 4)];
      if (std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]) > 90) return true;
    }
    return false;
  };
  int bulletEnd = -1, textStart = -1;
  for (int x = from; x < to; x++) {
    if (!inked(x)) continue;
    if (bulletEnd < 0 || (textStart < 0 && x == bulletEnd + 1)) {
      bulletEnd = x;
    } else if (textStart < 0) {
      textStart = x;
    }
  }
  ASSERT_GE(bulletEnd, 0);
  ASSERT_GE(textStart, 0);
  EXPECT_GE(float(textStart - bulletEnd - 1) / s, 6.f) << bulletEnd << " " << textStart;
}

// The texts this build shows where another build words them differently,
// and the speech fields' defaults: each node found in its section, with
// the value or placeholder it carries.
TEST(Sheet, TextsAndFieldDefaults) {
  enum Member { Label, Value, Placeholder };
  struct {
    std::string section;
    ui::Role role;
    std::string name;
    Member member;
    std::string want;
  } cases[] = {
      {"general", ui::RoleText, "Auto follows your system language.", Label, "Auto follows your system language."},
      {"general", ui::RoleTextBox, "Endpoint", Value, "https://api.openai.com/v1"},
      {"general", ui::RoleTextBox, "API key", Placeholder, "sk-…"},
      {"appearance", ui::RoleText, "Paste a nadro-theme: payload or a nadro://theme link.", Label,
       "Paste a nadro-theme: payload or a nadro://theme link."},
      {"appearance", ui::RoleTextBox, "Import theme", Placeholder, "nadro-theme:…"},
      {"shortcuts", ui::RoleText, "Click a shortcut to change it. Shortcuts are saved on this computer.", Label,
       "Click a shortcut to change it. Shortcuts are saved on this computer."},
  };
  for (const auto& tc : cases) {
    Harness h;
    h.speech->Set([](SpeechPrefs& p) { p.Engine = "openai"; });
    h.open(tc.section);
    h.reveal(tc.role, tc.name);
    auto n = h.w.node(tc.role, tc.name);
    ASSERT_TRUE(n) << tc.section << ": no " << tc.name;
    const std::string& got = tc.member == Label ? n->Label : tc.member == Value ? n->Value : n->Placeholder;
    EXPECT_EQ(got, tc.want) << tc.section << ": " << tc.name;
  }
}

TEST(Tables, LabelKeys) {
  EXPECT_EQ(SectionLabelKey("connections"), "desktopConnections.section");
  EXPECT_EQ(SectionLabelKey("speech"), "common.settings");
  EXPECT_EQ(Sections().size(), 7u);
  for (const SectionInfo& s : Sections()) EXPECT_TRUE(s.Glyph) << s.ID;
  const std::pair<int, std::string_view> quiet[] = {
      {0, "desktopSidebar.quietNever"}, {240, "desktopSidebar.quiet4h"}, {15, ""}, {-30, ""}};
  for (const auto& [m, want] : quiet) EXPECT_EQ(QuietLabel(m), want) << m;
  const std::pair<std::string_view, std::string_view> glass[] = {
      {"tabbed", "desktopGlass.micaAlt"}, {"clear", "settings.windowGlassStyleClear"}, {"Clear", ""}, {"", ""}};
  for (const auto& [style, want] : glass) EXPECT_EQ(GlassStyleLabel(style), want) << style;
  const std::pair<std::string_view, std::string_view> sounds[] = {
      {"pluck", "settings.soundVariantPluck"}, {"classic", "settings.soundVariantClassic"}, {"beep", ""}};
  for (const auto& [v, want] : sounds) EXPECT_EQ(SoundVariantLabel(v), want) << v;
}

TEST(General, SoundRows) {
  Harness h;
  h.open("general");
  ASSERT_TRUE(h.has(ui::RoleMenuButton, "Finish sound"));
  ASSERT_TRUE(h.has(ui::RoleMenuButton, "Needs-input sound"));
  EXPECT_THAT(h.menu("Finish sound"), ElementsAre("*Chime", "Ding", "Guitar strum", "Classic"));
  h.pick("Classic");
  EXPECT_EQ(h.engine->SoundVariant("done"), "classic");
  EXPECT_THAT(h.menu("Needs-input sound"), ElementsAre("*Knock", "Rise", "Guitar pluck", "Classic"));

  // Off: both rows go in the frame the switch changes in.
  h.click(ui::RoleSwitch, "Notification sounds");
  EXPECT_FALSE(h.engine->IsSoundEnabled());
  EXPECT_FALSE(h.has(ui::RoleMenuButton, "Finish sound"));
  EXPECT_FALSE(h.has(ui::RoleMenuButton, "Needs-input sound"));
  h.click(ui::RoleSwitch, "Notification sounds");
  EXPECT_THAT(h.menu("Finish sound"), ElementsAre("Chime", "Ding", "Guitar strum", "*Classic"));
}

TEST(General, Language) {
  Harness h;
  h.open("general");
  auto listed = h.menu("Language");
  ASSERT_EQ(listed.size(), 14u);
  EXPECT_EQ(listed[0], "*Auto");
  EXPECT_EQ(listed[2], "Deutsch");
  EXPECT_EQ(listed[13], "繁體中文");
  h.pick("Deutsch");
  EXPECT_EQ(h.kv.Get("nadro.language"), std::make_pair(std::string("de"), true));
  // Relabelled at once.
  EXPECT_TRUE(h.has(ui::RoleButton, "Allgemein"));
  EXPECT_FALSE(h.has(ui::RoleButton, "General"));

  h.menu(i18n::T("settings.sectionLanguage"));
  h.pick(i18n::T("common.auto"));
  EXPECT_FALSE(h.kv.Get("nadro.language").second);
  EXPECT_TRUE(h.has(ui::RoleButton, "General"));
}

TEST(Speech, FieldsCommitOnEnterAndOnFocusLoss) {
  Harness h;
  h.speech->Set([](SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIModel = "tts-1";
  });
  h.open("general");
  // The service's own endpoint without a key: no optional hint, no test.
  EXPECT_FALSE(h.has(ui::RoleText, "Optional for a self-hosted server"));

  h.typeInto("Endpoint", "  http://127.0.0.1:8000//  ");
  EXPECT_EQ(h.speech->Get().OpenAIBaseURL, "https://api.openai.com/v1");  // not yet committed
  h.w.key(keys::Enter);
  EXPECT_EQ(h.speech->Get().OpenAIBaseURL, "http://127.0.0.1:8000");
  EXPECT_EQ(SheetProbe::url(*h.sheet), "http://127.0.0.1:8000");
  EXPECT_TRUE(h.has(ui::RoleText, "Optional for a self-hosted server"));

  // Without a scheme: the default endpoint, in the store and the field.
  h.typeInto("Endpoint", "127.0.0.1:8000");
  h.w.key(keys::Enter);
  EXPECT_EQ(h.speech->Get().OpenAIBaseURL, "https://api.openai.com/v1");
  EXPECT_EQ(SheetProbe::url(*h.sheet), "https://api.openai.com/v1");

  // Focus loss: an emptied model becomes the default.
  h.typeInto("Model", "");
  h.w.key(keys::Backspace);
  h.focus("Voice");
  EXPECT_EQ(h.speech->Get().OpenAIModel, "gpt-4o-mini-tts");
  EXPECT_EQ(SheetProbe::model(*h.sheet), "gpt-4o-mini-tts");
  // An emptied voice stores nothing and shows the stored voice again.
  h.w.key(letter('a'), rp::ModCommand);
  h.w.key(keys::Backspace);
  h.focus("Model");
  EXPECT_EQ(h.speech->Get().OpenAIVoice, "coral");
  EXPECT_EQ(SheetProbe::voice(*h.sheet), "coral");

  // A key with a trailing space is stored trimmed; the field keeps it.
  h.typeInto("API key", "sk-typed ");
  h.w.key(keys::Enter);
  EXPECT_EQ(h.speech->Get().OpenAIKey, "sk-typed");
  EXPECT_EQ(SheetProbe::key(*h.sheet), "sk-typed ");
  EXPECT_EQ(h.keychain->items[kSpeechKeySecret], "sk-typed");
  EXPECT_EQ(h.kv.Get("nadro.speech").first.find("sk-typed"), std::string::npos);
}

TEST(Speech, TheKeyFieldIsMaskedAndNeverCopied) {
  Harness h;
  h.speech->Set([](SpeechPrefs& p) { p.Engine = "openai"; });
  h.open("general");
  h.typeInto("API key", "sk-hidden");
  auto node = h.w.node(ui::RoleTextBox, "API key");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Value.find("sk-hidden"), std::string::npos);
  h.w.key(letter('a'), rp::ModCommand);
  h.w.key(letter('c'), rp::ModCommand);
  h.w.key(letter('x'), rp::ModCommand);
  EXPECT_EQ(h.w.host().clipboard.find("sk-hidden"), std::string::npos);
  EXPECT_EQ(SheetProbe::key(*h.sheet), "sk-hidden");  // Cut took nothing away

  h.click(ui::RoleButton, "Show");
  EXPECT_TRUE(h.has(ui::RoleButton, "Hide"));
}

TEST(Speech, TestCommitsTheFourDraftsInOrderFirst) {
  std::vector<std::string> order;
  SpeechPrefs* last = nullptr;
  Harness* hp = nullptr;
  Harness h([&](Deps& d) { d.SpeakTest = [&] { order.push_back("speak"); }; });
  hp = &h;
  h.speech->Set([](SpeechPrefs& p) { p.Engine = "openai", p.OpenAIKey = "sk-old"; });
  SpeechPrefs before = h.speech->Get();
  last = &before;
  auto off = h.speech->Subscribe([&] {
    SpeechPrefs p = hp->speech->Get();
    if (p.OpenAIKey != last->OpenAIKey) order.push_back("key");
    if (p.OpenAIBaseURL != last->OpenAIBaseURL) order.push_back("url");
    if (p.OpenAIModel != last->OpenAIModel) order.push_back("model");
    if (p.OpenAIVoice != last->OpenAIVoice) order.push_back("voice");
    *last = p;
  });
  h.open("general");
  SheetProbe::draft(*h.sheet, " sk-new ", "http://localhost:9/", " tts-2 ", "sage ");
  h.click(ui::RoleButton, "Test");
  off();
  EXPECT_THAT(order, ElementsAre("key", "url", "model", "voice", "speak"));
  SpeechPrefs p = h.speech->Get();
  EXPECT_EQ(p.OpenAIKey, "sk-new");
  EXPECT_EQ(p.OpenAIBaseURL, "http://localhost:9");
  EXPECT_EQ(p.OpenAIModel, "tts-2");
  EXPECT_EQ(p.OpenAIVoice, "sage");
}

TEST(Speech, TestButtonNeedsAReadyEngine) {
  struct Case {
    std::string engine, url, key;
    bool speakTest;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{
           {"openai", "https://api.openai.com/v1", "", true, false},
           {"openai", "https://api.openai.com/v1", "sk", true, true},
           {"openai", "http://127.0.0.1:8000", "", true, true},
           {"system", "https://api.openai.com/v1", "", true, true},
           {"system", "https://api.openai.com/v1", "", false, false},
       }) {
    Harness h([&](Deps& d) {
      if (c.speakTest) d.SpeakTest = [] {};
    });
    h.speech->Set([&](SpeechPrefs& p) {
      p.Engine = c.engine, p.OpenAIBaseURL = c.url, p.OpenAIKey = c.key;
    });
    h.open("general");
    auto test = h.w.node(ui::RoleButton, "Test");
    ASSERT_TRUE(test);
    EXPECT_EQ(!disabled(test), c.enabled) << c.engine << " " << c.url << " " << c.key;
    EXPECT_EQ(h.has(ui::RoleText, "Set up a speech engine in Settings → General"), !c.enabled);
  }
}

TEST(Speech, KeyOnlyOverHttpsOrToThisComputerIsSaidWhileAKeyIsStored) {
  const std::string note = "The key is sent only over https or to this computer.";
  struct Case {
    std::string url, key;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{
           {"http://speech.example/v1", "sk", true},
           {"http://speech.example/v1", "", false},
           {"https://speech.example/v1", "sk", false},
           {"http://127.0.0.1:8000", "sk", false},
       }) {
    Harness h;
    h.speech->Set([&](SpeechPrefs& p) { p.Engine = "openai", p.OpenAIBaseURL = c.url, p.OpenAIKey = c.key; });
    h.open("general");
    EXPECT_EQ(h.has(ui::RoleText, note), c.warned) << c.url << " " << c.key;
  }
}

TEST(Speech, VoicesGroupedByLanguageAndListedOncePerOpening) {
  int listed = 0;
  Harness h([&](Deps& d) {
    d.SpeechVoices = [&] {
      listed++;
      return std::vector<Voice>{{"us1", "Amy", "en_US"},
                                {"de1", "Anna", "de_DE"},
                                {"gb1", "Ben", "en_GB"},
                                {"us2", "Cal", "en_US"}};
    };
  });
  h.open("general");
  EXPECT_THAT(h.menu("Voice"),
              ElementsAre("*Auto (by language)", "-", "!de-DE", "Anna", "-", "!en-GB", "Ben", "-", "!en-US", "Amy",
                          "Cal"));
  h.pick("Ben");
  EXPECT_EQ(h.speech->Get().SystemVoice, "gb1");
  for (int i = 0; i < 5; i++) h.w.wait(100ms);
  EXPECT_EQ(listed, 1);
  h.sheet->Close();
  h.w.settle();
  h.sheet->Open();
  h.w.settle();
  EXPECT_EQ(listed, 2);
}

TEST(Speech, FormatSpeed) {
  const std::pair<double, std::string> cases[] = {
      {1, "1.0×"},  {1.25, "1.3×"}, {0.5, "0.5×"}, {2, "2.0×"},   {std::nan(""), "1.0×"},
      {7, "2.0×"},  {-3, "0.5×"},   {1e300, "2.0×"}, {std::numeric_limits<double>::infinity(), "2.0×"},
      {0.04, "0.5×"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(formatSpeed(x), want) << x;
}

TEST(Appearance, FontSizeSetsBothAndStopsAtTheBounds) {
  Harness h;
  h.term->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 23, p.FontSize = 11; });
  h.open("appearance");
  h.click(ui::RoleButton, "Bigger font");
  EXPECT_EQ(h.term->Get().AppFontSize, 24);
  EXPECT_EQ(h.term->Get().FontSize, 24);
  h.click(ui::RoleButton, "Bigger font");
  EXPECT_EQ(h.term->Get().AppFontSize, 24);
  h.term->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 8, p.FontSize = 20; });
  h.w.settle();
  h.click(ui::RoleButton, "Smaller font");
  EXPECT_EQ(h.term->Get().AppFontSize, 8);
  EXPECT_EQ(h.term->Get().FontSize, 20);  // nothing changed
}

TEST(Appearance, GlassRowsOnlyWhileOn) {
  {
    Harness h;
    h.open("appearance");
    EXPECT_TRUE(h.has(ui::RoleSwitch, "Glass sidebar"));
    EXPECT_FALSE(h.has(ui::RoleButton, "More transparent"));
    h.click(ui::RoleSwitch, "Glass sidebar");
    EXPECT_TRUE(h.glass->Get().Enabled);
    EXPECT_TRUE(h.has(ui::RoleButton, "Clear"));
    h.click(ui::RoleButton, "More transparent");
    EXPECT_EQ(h.glass->Get().Transparency, 15);
    h.click(ui::RoleButton, "Clear");
    EXPECT_EQ(h.glass->Get().Style, "clear");
    h.click(ui::RoleSwitch, "Glass sidebar");
    EXPECT_FALSE(h.has(ui::RoleButton, "More transparent"));
  }
  for (auto adjust : std::vector<std::function<void(Deps&)>>{[](Deps& d) { d.GlassAvailable = false; },
                                                            [](Deps& d) { d.Glass = nullptr; }}) {
    Harness h(adjust);
    h.open("appearance");
    EXPECT_FALSE(h.has(ui::RoleSwitch, "Glass sidebar"));
  }
}

// The selected buttons but the navigation row of the open section, which is
// selected too.
std::vector<std::string> selectedSwatches(Harness& h) {
  std::vector<std::string> out;
  for (const auto& n : h.w.nodes(ui::RoleButton))
    if ((n.States & rp::AccessChecked) && n.Label != "Appearance") out.push_back(n.Label);
  return out;
}

std::string payload(std::string_view name, std::string_view mode) {
  return fmt::format(R"({{"v":1,"name":"{}","mode":"{}","colors":{{"background":"#ff0000","foreground":"#eeeeee","blue":"#0000ff"}}}})",
                     name, mode);
}

TEST(Themes, MarksChoosingAndFollowing) {
  Harness h;
  h.open("appearance");
  EXPECT_TRUE(h.w.node(ui::RoleButton, "Appearance")->States & rp::AccessChecked) << "the open section's row";
  EXPECT_THAT(selectedSwatches(h), ElementsAre("Nadro"));
  // Every swatch is a choice for assistive technology.
  for (const theme::Definition& d : theme::BuiltinDefinitions()) {
    auto n = h.w.node(ui::RoleButton, d.Name);
    ASSERT_TRUE(n) << d.Name;
    EXPECT_TRUE(n->States & rp::AccessSelectable) << d.Name;
  }
  h.click(ui::RoleButton, "Dracula");
  EXPECT_EQ(h.themes->Pref(), "dracula");
  EXPECT_EQ(h.applied, 1);
  EXPECT_THAT(selectedSwatches(h), ElementsAre("Dracula"));

  h.click(ui::RoleSwitch, "Match system appearance");
  ASSERT_TRUE(h.themes->FollowsSystem());
  auto marked = selectedSwatches(h);
  EXPECT_EQ(marked.size(), 2u);
  // A light click moves only the light mark, whatever the system shows.
  auto [light0, dark0] = h.themes->Pair();
  h.click(ui::RoleButton, "Solarized Light");
  auto [light1, dark1] = h.themes->Pair();
  EXPECT_EQ(light1, "solarized-light");
  EXPECT_EQ(dark1, dark0);
  EXPECT_EQ(dark1, "dracula");
  EXPECT_THAT(selectedSwatches(h), ::testing::UnorderedElementsAre("Dracula", "Solarized Light"));
  h.dark = false;
  h.w.settle();
  EXPECT_THAT(selectedSwatches(h), ::testing::UnorderedElementsAre("Dracula", "Solarized Light"));
}

TEST(Themes, ImportAndDelete) {
  Harness h;
  h.open("appearance");
  EXPECT_TRUE(disabled(h.w.node(ui::RoleButton, "Import")));
  h.typeInto("Import theme", "not a theme");
  h.w.key(keys::Enter);
  EXPECT_TRUE(h.has(ui::RoleText, "That isn't a valid Nadro theme."));
  h.w.type("!");
  EXPECT_FALSE(h.has(ui::RoleText, "That isn't a valid Nadro theme."));

  // Over 64 KiB is refused without parsing; just under is read.
  std::string p = payload("Sea", "dark");
  h.typeInto("Import theme", p + std::string(kMaxThemePayload + 1 - p.size(), ' '));
  h.click(ui::RoleButton, "Import");
  EXPECT_TRUE(h.has(ui::RoleText, "That isn't a valid Nadro theme."));
  EXPECT_TRUE(h.themes->Custom()->empty());
  h.typeInto("Import theme", p + std::string(kMaxThemePayload - p.size(), ' '));
  ASSERT_EQ(SheetProbe::payload(*h.sheet).size(), kMaxThemePayload);
  h.click(ui::RoleButton, "Import");
  ASSERT_EQ(h.themes->Custom()->size(), 1u);
  EXPECT_EQ(h.themes->Pref(), "custom:sea");
  EXPECT_TRUE(h.has(ui::RoleButton, "Sea"));

  // The delete button shows only over the custom swatch.
  EXPECT_FALSE(h.has(ui::RoleButton, "Delete Sea"));
  h.hover(ui::RoleButton, "Dracula");
  EXPECT_FALSE(h.has(ui::RoleButton, "Delete Dracula"));
  h.hover(ui::RoleButton, "Sea");
  ASSERT_TRUE(h.has(ui::RoleButton, "Delete Sea"));
  h.click(ui::RoleButton, "Delete Sea");
  EXPECT_TRUE(h.themes->Custom()->empty());
  EXPECT_EQ(h.themes->Pref(), "nadro");
  EXPECT_FALSE(h.has(ui::RoleButton, "Sea"));
}

// The chip: background, with the accent triangle in its lower right half.
TEST(Themes, SwatchChipByPixels) {
  Win w(40, 40);
  w.show([](ui::Context& c) {
    ui::Box(c).Size(20, 20).Draw([](ui::Painter& p, ui::Rect r) {
      paintSwatch(p, r.X, r.Y, r.W, r.H, Color(255, 0, 0, 255), Color(0, 0, 255, 255));
    });
  });
  ruvo::ui::RGBAImage img = w.host().image();
  float s = float(img.W) / 40.f;
  auto at = [&](float x, float y) {
    const uint8_t* px = &img.Pix[size_t(int(y * s) * img.Stride + int(x * s) * 4)];
    return std::string(px[0] > 200 ? "red" : px[2] > 200 ? "blue" : "other");
  };
  EXPECT_EQ(at(1, 1), "red");     // top left
  EXPECT_EQ(at(19, 19), "blue");  // bottom right
  EXPECT_EQ(at(18, 4), "blue");   // right edge, below y + 0.1w
  EXPECT_EQ(at(18, 1), "red");    // right edge, above it
  EXPECT_EQ(at(4, 18), "blue");   // bottom edge, right of x + 0.1w
  EXPECT_EQ(at(1, 18), "red");    // bottom edge, left of it
  EXPECT_EQ(at(8, 8), "red");     // just above the diagonal
  EXPECT_EQ(at(12, 12), "blue");  // just below it
}

// Readers on eight threads while the sheet changes the theme.
TEST(Themes, ReadFromManyThreadsWhileTheSheetChangesThem) {
  Harness h;
  h.open("appearance");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; i++)
    readers.emplace_back([&] {
      while (!stop) {
        std::string id = h.themes->Pref();
        const theme::Theme& t = h.themes->Theme();
        EXPECT_FALSE(id.empty());
        EXPECT_FALSE(t.ID.empty());
      }
    });
  for (int i = 0; i < 5; i++) {
    h.click(ui::RoleButton, "Dracula");
    h.click(ui::RoleSwitch, "Match system appearance");
    h.click(ui::RoleButton, "Nord");
    h.click(ui::RoleSwitch, "Match system appearance");
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(h.themes->Pref(), "nord");
}

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";

struct FontsHarness {
  FontsHarness() {
    // The toolkit's own registration: it reads the font, and refuses what
    // is none.
    auto opened = store::OpenImportedFonts(dir.Path("fonts").string(), [this](std::string_view data,
                                                                             std::string_view family) {
      {
        std::lock_guard lock(mu);
        registeredOn.push_back(std::this_thread::get_id());
      }
      return ui::RegisterFont(data, family);
    });
    if (!opened.ok()) throw std::runtime_error(opened.error().Message());
    fonts = std::move(*opened);
  }
  testkit::TempDir dir{"sheet-fonts"};
  std::unique_ptr<store::ImportedFonts> fonts;
  std::mutex mu;
  std::vector<std::thread::id> registeredOn;
};

TEST(Fonts, ChoicesAndTheUnavailableSetting) {
  FontsHarness f;
  ASSERT_TRUE(f.fonts->Import(std::string(kDejaVu) + "DejaVuSans.ttf").ok());
  Harness h([&](Deps& d) { d.Fonts = f.fonts.get(); });
  h.term->Set([](logic::TerminalPrefs& p) { p.UIFont = "imported-gone"; });
  h.open("appearance");
  EXPECT_THAT(h.menu("UI font"), ElementsAre("!Presets", "Space Grotesk", "System", "JetBrains Mono", "-",
                                             "!Imported", "DejaVu Sans", "-", "*Unavailable — using default"));
  h.pick("DejaVu Sans");
  std::string id = h.term->Get().UIFont;
  EXPECT_TRUE(id.starts_with("imported-")) << id;
  EXPECT_THAT(h.menu("Terminal font"), ElementsAre("!Presets", "*JetBrains Mono Nerd Font", "System monospace",
                                                   "JetBrains Mono", "-", "!Imported", "DejaVu Sans"));
}

TEST(Fonts, ImportThreeFilesStopsAtTheBrokenOne) {
  FontsHarness f;
  std::string broken = f.dir.Path("broken.ttf").string();
  std::ofstream(broken) << "no font here";
  std::thread::id ui = std::this_thread::get_id();
  Harness h([&](Deps& d) {
    d.Fonts = f.fonts.get();
    d.PickFonts = [&] {
      return std::vector<std::string>{std::string(kDejaVu) + "DejaVuSans.ttf", broken,
                                      std::string(kDejaVu) + "DejaVuSerif.ttf"};
    };
  });
  h.open("appearance");
  h.click(ui::RoleButton, "Import font…");
  h.waitFor([&] { return !SheetProbe::fontErr(*h.sheet).empty(); });
  EXPECT_EQ(SheetProbe::fontErr(*h.sheet),
            "Could not update fonts. This file could not be read as an OTF or TTF font.");
  EXPECT_TRUE(h.has(ui::RoleText, "Could not update fonts. This file could not be read as an OTF or TTF font."));
  auto list = f.fonts->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "DejaVu Sans");
  EXPECT_TRUE(h.has(ui::RoleButton, "Remove DejaVu Sans"));
  EXPECT_FALSE(disabled(h.w.node(ui::RoleButton, "Import font…")));
  std::lock_guard lock(f.mu);
  ASSERT_FALSE(f.registeredOn.empty());
  for (auto t : f.registeredOn) EXPECT_NE(t, ui) << "a font was registered on the UI thread";
}

// A sheet that goes away while its panel is open: the answer that comes
// back later is dropped, not delivered to the sheet that is gone.
TEST(Fonts, AnswerAfterTheSheetIsGoneIsDropped) {
  FontsHarness f;
  int picked = 0;
  Harness h([&](Deps& d) {
    d.Fonts = f.fonts.get();
    d.PickFonts = [&] {
      picked++;
      return std::vector<std::string>{std::string(kDejaVu) + "DejaVuSans.ttf"};
    };
  });
  h.open("appearance");
  h.click(ui::RoleButton, "Import font…");
  {
    std::unique_lock lock(h.mu);
    ASSERT_TRUE(h.cv.wait_for(lock, 30s, [&] { return !h.posted.empty(); }));
  }
  h.w.view = [](ui::Context&) {};
  h.sheet.reset();
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(h.mu);
    left.swap(h.posted);
  }
  for (auto& fn : left)
    if (fn) fn();  // must not reach the sheet
  EXPECT_EQ(picked, 1);
  EXPECT_TRUE(f.fonts->List().empty());  // no import was started
}

// Without the App's Update, the answer comes back through the framework's
// main loop, on the thread that drains it.
TEST(Fonts, WithoutUpdateTheAnswerComesThroughTheMainLoop) {
  auto& be = testkit::platform::MainLoopBackend();
  const int signals = be.signals();
  FontsHarness f;
  std::atomic<int> picked{0};
  {
    Harness h([&](Deps& d) {
      d.Update = nullptr;
      d.Fonts = f.fonts.get();
      d.PickFonts = [&] {
        picked++;
        return std::vector<std::string>{};
      };
    });
    h.open("appearance");
    h.click(ui::RoleButton, "Import font…");
    EXPECT_TRUE(disabled(h.w.node(ui::RoleButton, "Import font…")));
    // The answer is posted to the loop (which signals the back end) and
    // waits there: nothing on the worker touched the sheet.
    ASSERT_TRUE(testkit::Eventually([&] { return be.signals() > signals; }));
    h.w.settle();
    EXPECT_TRUE(disabled(h.w.node(ui::RoleButton, "Import font…")));
    ruvo::mainLoop().drain();  // runs it here
    h.w.settle();
    EXPECT_FALSE(disabled(h.w.node(ui::RoleButton, "Import font…")));
    EXPECT_TRUE(h.posted.empty());  // nothing went through a test queue
  }
  EXPECT_EQ(picked, 1);
}

TEST(Fonts, CancelledPanelChangesNothing) {
  FontsHarness f;
  Harness h([&](Deps& d) {
    d.Fonts = f.fonts.get();
    d.PickFonts = [] { return std::vector<std::string>{}; };
  });
  h.open("appearance");
  h.click(ui::RoleButton, "Import font…");
  EXPECT_TRUE(disabled(h.w.node(ui::RoleButton, "Import font…")));
  h.waitFor([&]() -> bool { return !disabled(h.w.node(ui::RoleButton, "Import font…")); });
  EXPECT_TRUE(f.fonts->List().empty());
  EXPECT_TRUE(SheetProbe::fontErr(*h.sheet).empty());

  // Without an imported-fonts store the button is disabled.
  Harness none([](Deps& d) { d.PickFonts = [] { return std::vector<std::string>{}; }; });
  none.open("appearance");
  EXPECT_TRUE(disabled(none.w.node(ui::RoleButton, "Import font…")));
}

TEST(Fonts, RemoveFontAndCanonicalPrefs) {
  FontsHarness f;
  auto sans = f.fonts->Import(std::string(kDejaVu) + "DejaVuSans.ttf");
  auto bold = f.fonts->Import(std::string(kDejaVu) + "DejaVuSans-Bold.ttf");
  auto serif = f.fonts->Import(std::string(kDejaVu) + "DejaVuSerif.ttf");
  ASSERT_TRUE(sans.ok() && bold.ok() && serif.ok());
  ASSERT_NE(*sans, *bold);
  ASSERT_EQ(f.fonts->Canonical(*bold), *sans);
  logic::MemoryStorage kv;
  auto prefs = logic::NewTerminalPrefsStore(kv);

  // Start-up brings a non-leader face to its family's leader.
  prefs->Set([&](logic::TerminalPrefs& p) { p.UIFont = *bold, p.TerminalFont = "jetbrains"; });
  CanonicalFontPrefs(*f.fonts, *prefs);
  EXPECT_EQ(prefs->Get().UIFont, *sans);
  EXPECT_EQ(prefs->Get().TerminalFont, "jetbrains");

  // Removing a font neither setting names leaves them.
  prefs->Set([&](logic::TerminalPrefs& p) { p.UIFont = *sans, p.TerminalFont = *bold; });
  int told = 0;
  auto off = prefs->Subscribe([&] { told++; });
  EXPECT_FALSE(RemoveFont(*f.fonts, *prefs, *serif));
  EXPECT_EQ(told, 0);
  // Removing the UI font's family clears both settings naming it, at once.
  EXPECT_FALSE(RemoveFont(*f.fonts, *prefs, *sans));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(prefs->Get().UIFont, "");
  EXPECT_EQ(prefs->Get().TerminalFont, "");
  EXPECT_TRUE(f.fonts->List().empty());
  off();

  // With nothing imported, start-up writes nothing.
  logic::MemoryStorage empty;
  auto fresh = logic::NewTerminalPrefsStore(empty);
  CanonicalFontPrefs(*f.fonts, *fresh);
  EXPECT_TRUE(empty.Keys("").empty());
}


// ---- Shortcuts ----

constexpr std::string_view kJump = "Jump to workspace, tab, pane, or machine";

// The chord button of an action: its accessible label begins with the
// action's label and a colon.
std::optional<rp::AccessNode> chordButton(Harness& h, std::string_view label) {
  for (const auto& n : h.w.nodes(ui::RoleButton))
    if (n.Label.rfind(std::string(label) + ": ", 0) == 0) return n;
  return std::nullopt;
}

void clickChord(Harness& h, std::string_view label) {
  auto n = chordButton(h, label);
  ASSERT_TRUE(n) << "no chord button for " << label;
  h.click(ui::RoleButton, n->Label);
}

bool shows(Harness& h, const std::string& text) {
  auto texts = h.labels(ui::RoleText);
  return std::count(texts.begin(), texts.end(), text) > 0;
}

TEST(Shortcuts, KeyPressesWhileRecordingJump) {
  Harness h;
  h.open("shortcuts");
  EXPECT_TRUE(shows(h, "Click a shortcut to change it. Shortcuts are saved on this computer."));
  clickChord(h, kJump);
  ASSERT_EQ(h.sheet->Recording(), "jump");
  EXPECT_TRUE(shows(h, "Press the new shortcut — esc cancels."));

  const std::string needsMod = "Include Ctrl — bare keys would type into the terminal.";
  struct {
    std::string name;
    ui::Modifiers mods;
    ui::KeyboardKey key;
    std::string problem;
  } refused[] = {
      {"K alone", 0, letter('k'), needsMod},
      {"Ctrl+B", rp::ModCommand, letter('b'), "Already used by: Show / hide the right panel"},
      {"Ctrl+Shift+P", rp::ModCommand | rp::ModShift, letter('p'), "Already used by: Open the command palette"},
      {"Ctrl+Q", rp::ModCommand, letter('q'), "Already used by: the app or the terminal"},
      {"Ctrl+W", rp::ModCommand, letter('w'), "Already used by: Close host tab"},
      {"Ctrl+3", rp::ModCommand, ui::KeyboardKey(keys::Digit0 + 3), "Already used by: Switch host tab"},
      {"Ctrl+Alt+Left", rp::ModCommand | rp::ModOption, keys::Left, "Already used by: Previous tab on this machine"},
      {"Shift+Escape", rp::ModShift, keys::Escape, needsMod},
      {"Enter", 0, keys::Enter, needsMod},
  };
  for (const auto& r : refused) {
    h.w.key(r.key, r.mods);
    EXPECT_EQ(h.sheet->Recording(), "jump") << r.name;
    EXPECT_TRUE(shows(h, r.problem)) << r.name;
    EXPECT_TRUE(h.sheet->IsOpen()) << r.name;
  }
  EXPECT_FALSE(h.kv.Get("nadro.shortcuts").second);
  EXPECT_EQ(h.shortcuts->Bindings()->at("toggleRail"), (logic::Chord{true, false, false, "b"}));

  // A key the chord model cannot name yields no chord: the complaint stays.
  h.w.key(keys::Back, rp::ModCommand);
  EXPECT_TRUE(shows(h, needsMod));
  EXPECT_EQ(h.sheet->Recording(), "jump");

  // Its own chord is accepted and leaves no override.
  h.shortcuts->SetBinding("jump", logic::Chord{true, false, true, "k"});
  h.w.settle();
  h.w.key(letter('k'), rp::ModCommand);
  EXPECT_EQ(h.sheet->Recording(), "");
  EXPECT_FALSE(shows(h, needsMod));
  EXPECT_FALSE(h.kv.Get("nadro.shortcuts").second);
  EXPECT_EQ(h.shortcuts->Bindings()->at("jump"), (logic::Chord{true, false, false, "k"}));
}

TEST(Shortcuts, ANewChordIsStoredAndResetGoesBack) {
  Harness h;
  h.open("shortcuts");
  // At the defaults no reset button is there to see or reach.
  EXPECT_FALSE(h.has(ui::RoleButton, "Reset"));
  EXPECT_FALSE(h.has(ui::RoleButton, "Reset all shortcuts"));
  ASSERT_TRUE(chordButton(h, kJump));
  EXPECT_EQ(chordButton(h, kJump)->Label, std::string(kJump) + ": CtrlK");

  clickChord(h, kJump);
  h.w.key(letter('k'), rp::ModCommand | rp::ModShift);
  EXPECT_EQ(h.sheet->Recording(), "");
  EXPECT_EQ(h.shortcuts->Bindings()->at("jump"), (logic::Chord{true, false, true, "k"}));
  auto stored = logic::ParseShortcutOverrides(h.kv.Get("nadro.shortcuts").first);
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored["jump"], (logic::Chord{true, false, true, "k"}));
  EXPECT_EQ(chordButton(h, kJump)->Label, std::string(kJump) + ": CtrlShiftK");
  EXPECT_TRUE(shows(h, "Click a shortcut to change it. Shortcuts are saved on this computer."));

  // Jump now owns the new chord, and its old one is free for another action.
  clickChord(h, "Open settings");
  h.w.key(letter('k'), rp::ModCommand | rp::ModShift);
  EXPECT_TRUE(shows(h, "Already used by: " + std::string(kJump)));
  h.w.key(letter('k'), rp::ModCommand);
  EXPECT_EQ(h.shortcuts->Bindings()->at("settings"), (logic::Chord{true, false, false, "k"}));

  // One row's reset; then the reset of all.
  EXPECT_EQ(h.w.nodes(ui::RoleButton, "Reset").size(), 2u);
  ASSERT_TRUE(h.has(ui::RoleButton, "Reset all shortcuts"));
  h.reveal(ui::RoleButton, chordButton(h, kJump)->Label);
  auto resets = h.w.nodes(ui::RoleButton, "Reset");
  auto jumpRow = chordButton(h, kJump);
  // The reset beside the jump chord: the one on the same line.
  for (const auto& r : resets)
    if (std::abs((r.Bounds.Y + r.Bounds.H / 2) - (jumpRow->Bounds.Y + jumpRow->Bounds.H / 2)) < 4)
      h.w.click(float(r.Bounds.X + r.Bounds.W / 2), float(r.Bounds.Y + r.Bounds.H / 2));
  EXPECT_EQ(h.shortcuts->Bindings()->at("jump"), (logic::Chord{true, false, false, "k"}));
  EXPECT_EQ(h.w.nodes(ui::RoleButton, "Reset").size(), 1u);
  h.click(ui::RoleButton, "Reset all shortcuts");
  EXPECT_FALSE(h.kv.Get("nadro.shortcuts").second);
  EXPECT_FALSE(h.has(ui::RoleButton, "Reset"));
  EXPECT_FALSE(h.has(ui::RoleButton, "Reset all shortcuts"));

  // The override outlives the store: a new one over the same settings (a
  // restart) reads it back.
  clickChord(h, kJump);
  h.w.key(letter('k'), rp::ModCommand | rp::ModShift);
  auto again = logic::NewShortcuts(h.kv);
  EXPECT_EQ(again->Bindings()->at("jump"), (logic::Chord{true, false, true, "k"}));
}

TEST(Shortcuts, EscapeCancelsThenClosesAndClicksMoveTheRecording) {
  Harness h;
  h.open("shortcuts");
  clickChord(h, kJump);
  h.w.key(letter('k'));
  ASSERT_EQ(h.sheet->Recording(), "jump");
  // The recording button says so to a screen reader.
  auto listening = [&] {
    for (const auto& n : h.w.nodes(ui::RoleButton))
      if (n.Label.rfind(std::string(kJump) + ": ", 0) == 0) return n.Description == "press keys…";
    return false;
  };
  EXPECT_TRUE(listening());
  // Escape cancels; the sheet stays, and so does the complaint.
  h.w.key(keys::Escape);
  EXPECT_FALSE(listening());
  EXPECT_EQ(h.sheet->Recording(), "");
  EXPECT_TRUE(h.sheet->IsOpen());
  EXPECT_TRUE(shows(h, "Include Ctrl — bare keys would type into the terminal."));
  // A click on a chord button clears it; a click on another moves the recording.
  clickChord(h, kJump);
  EXPECT_FALSE(shows(h, "Include Ctrl — bare keys would type into the terminal."));
  clickChord(h, "Open the command palette");
  EXPECT_EQ(h.sheet->Recording(), "commands");
  EXPECT_TRUE(shows(h, "Press the new shortcut — esc cancels."));
  // The second click on the recording button stops it.
  clickChord(h, "Open the command palette");
  EXPECT_EQ(h.sheet->Recording(), "");
  EXPECT_FALSE(shows(h, "Press the new shortcut — esc cancels."));
  // Changing section ends a recording.
  clickChord(h, kJump);
  h.click(ui::RoleButton, "General");
  EXPECT_EQ(h.sheet->Recording(), "");
  h.click(ui::RoleButton, "Shortcuts");
  EXPECT_TRUE(shows(h, "Click a shortcut to change it. Shortcuts are saved on this computer."));
  // Not recording: Escape closes the sheet.
  h.w.key(keys::Escape);
  EXPECT_FALSE(h.sheet->IsOpen());
  // Record is deaf while nothing is recorded.
  h.sheet->Record(rp::ModCommand | rp::ModShift, letter('y'));
  EXPECT_FALSE(h.kv.Get("nadro.shortcuts").second);
}

TEST(Shortcuts, FixedListAndChipLabels) {
  struct {
    bool apple;
    size_t rows;
  } cases[] = {{true, 12}, {false, 10}};
  for (const auto& tc : cases) {
    auto list = fixedShortcuts(tc.apple);
    EXPECT_EQ(list.size(), tc.rows);
    EXPECT_THAT(list.front().keys, ElementsAre("Ctrl", "1…9"));
    EXPECT_THAT(list[2].keys, ElementsAre("Ctrl", "Alt", "←"));
    EXPECT_THAT(list.back().keys, ElementsAre("Shift", "↵"));
    Harness h([&](Deps& d) { d.Apple = tc.apple; });
    h.open("shortcuts");
    h.reveal(ui::RoleText, "Newline in the terminal composer");
    EXPECT_EQ(shows(h, "Back"), tc.apple);
    // The key box is 160 wide whatever the platform flag: the labels start
    // 172 points right of the group's caption.
    auto caption = h.w.node(ui::RoleText, "FIXED");
    auto label = h.w.node(ui::RoleText, "Newline in the terminal composer");
    ASSERT_TRUE(caption && label);
    EXPECT_NEAR(label->Bounds.X - caption->Bounds.X, 172, 0.5) << tc.apple;
  }
  logic::Bindings b = logic::ResolveBindings({});
  EXPECT_EQ(ChipsLabel("collapseTree", b), "Collapse the whole sidebar tree: CtrlAltShift↑");
  EXPECT_EQ(ChipsLabel("settings", b), "Open settings: Ctrl,");
  EXPECT_EQ(ChipsLabel("nothing", b), "nothing: ");
}

// A long action label takes a second line beside its chord instead of
// losing its end; a short one keeps to one line, and no label runs under
// its row's buttons.
TEST(Shortcuts, LongLabelsWrapBesideTheirChord) {
  Harness h;
  h.open("shortcuts");
  struct {
    std::string label;
    int lines;
  } cases[] = {{"Switch the sidebar between workspaces and agents", 2}, {"Open settings", 1}};
  const float line = [&] {
    h.reveal(ui::RoleText, "Open settings");
    auto n = h.w.node(ui::RoleText, "Open settings");
    return n ? n->Bounds.H : 0.f;
  }();
  ASSERT_GT(line, 0);
  for (const auto& tc : cases) {
    h.reveal(ui::RoleText, tc.label);
    auto text = h.w.node(ui::RoleText, tc.label);
    auto chord = chordButton(h, tc.label);
    ASSERT_TRUE(text && chord) << tc.label;
    EXPECT_LE(text->Bounds.X + text->Bounds.W, chord->Bounds.X) << tc.label;
    EXPECT_NEAR(text->Bounds.H, line * tc.lines, 0.5) << tc.label;
  }
}

}  // namespace
}  // namespace nadro::screens::settings
