// The terminal element in a headless window over the real emulator: keys,
// text and focus become the bytes the program receives; the program's
// clipboard writes, theme and output reach the window.

#include "ruvo/plugins/terminal/view.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/strconv.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/ui/headless.h"
#include "testing/eventually.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;
namespace k = platform::keys;
constexpr Modifiers S = platform::ModShift, C = platform::ModControl, A = platform::ModOption,
                    Cmd = platform::ModCommand;
constexpr Key letter(char c) { return Key(k::A + (c - 'a')); }

using testutil::closeAndWait;
using testutil::loadReal;
using testutil::quietConn;

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(loadReal()); }
  void TearDown() override {
    closeAndWait(term);
  }
  std::unique_ptr<ui::Tester> window(bool dark = false) {
    auto content = ui::View([this](ui::Context& c) {
      if (term) View(c, term).Size(400, 200);
    });
    return ui::coreNewTesterWith(content->view, 400, 200, ui::Preferences{}, dark);
  }
  void open(std::function<void(Options&)> edit = nullptr, bool dark = false) {
    win = window(dark);
    conn = std::make_shared<quietConn>();
    Options o;
    o.Conn = conn;
    o.Clock = &win->clock;
    o.OnCopy = [this](const std::string& s, CopySource src) { copies.push_back({s, src}); };
    if (edit) edit(o);
    auto t = Terminal::New(o);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    term = *t;
    win->settle();
    win->Frame();
    // The element takes focus from a click.
    send(platform::SurfaceEventKind::PointerMove, 100, 100);
    send(platform::SurfaceEventKind::PointerPress, 100, 100);
    send(platform::SurfaceEventKind::PointerRelease, 100, 100);
    win->settle();
    // The session starts with the first paint's size; wait for its
    // writer, then drop what start-up sent.
    term->Send("\x01");
    ASSERT_TRUE(testkit::Eventually([&] { return conn->peek().find('\x01') != std::string::npos; }));
    conn->take();
  }
  // A pointer event at (x, y) points: with the button (none for a move)
  // and the modifiers.
  void send(platform::SurfaceEventKind kind, float x = 0, float y = 0, Modifiers mods = 0, int button = 0) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x;
    e.Y = y;
    e.Mods = mods;
    e.Clicks = 1;
    e.Button = kind == platform::SurfaceEventKind::PointerMove ? -1 : button;
    win->Event(e);
  }
  // The centre of a cell, in points.
  std::pair<float, float> centre(int col, int row) const {
    const view& v = *term->shownView();
    return {(float(v.ox) + (float(col) + 0.5f) * float(v.cellW)) / v.scale,
            (float(v.oy) + (float(row) + 0.5f) * float(v.cellH)) / v.scale};
  }
  // A pointer event at the centre of a cell.
  void sendAt(platform::SurfaceEventKind kind, int col, int row, Modifiers mods = 0) {
    auto [x, y] = centre(col, row);
    send(kind, x, y, mods);
  }
  void key(Key key, Modifiers mods, std::string text = "") {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::KeyDown;
    e.Key = key;
    e.Mods = mods;
    win->Event(e);
    if (!text.empty()) {
      platform::SurfaceEvent t;
      t.Kind = platform::SurfaceEventKind::TextInsert;
      t.Text = text;
      win->Event(t);
    }
    e.Kind = platform::SurfaceEventKind::KeyUp;
    win->Event(e);
    win->settle();
  }
  // What the program received once it received want, or what it had after
  // a generous wait.
  std::string received(const std::string& want) {
    testkit::Eventually([&] { return conn->peek().find(want) != std::string::npos; });
    return conn->take();
  }
  // A session whose clipboard reads ask the user, in a window read through
  // its accessibility tree, with "secret" on the clipboard.
  void openAsking() {
    open([](Options& o) { o.ClipboardRead = ClipboardAsk; });
    platform::SurfaceEvent a;
    a.Kind = platform::SurfaceEventKind::AccessibilityStarted;
    win->Event(a);
    win->h->clipboard = "secret";
  }
  // The accessible node with this label, once the window settled.
  std::optional<platform::AccessNode> labelled(const std::string& label) {
    win->settle();
    if (!win->h->access) return std::nullopt;
    for (const auto& n : win->h->access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  // A primary click at the centre of a node.
  void click(const platform::AccessNode& n) {
    const float x = float(n.Bounds.X + n.Bounds.W / 2), y = float(n.Bounds.Y + n.Bounds.H / 2);
    send(platform::SurfaceEventKind::PointerMove, x, y);
    send(platform::SurfaceEventKind::PointerPress, x, y);
    send(platform::SurfaceEventKind::PointerRelease, x, y);
  }
  // A wheel or trackpad event over the cell (4, 2).
  void wheel(float dy, Modifiers mods = 0, bool precise = false, bool momentum = false) {
    auto [x, y] = centre(4, 2);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = x;
    e.Y = y;
    e.DY = dy;
    e.Mods = mods;
    e.Precise = precise;
    e.Momentum = momentum;
    win->Event(e);
    win->settle();
  }
  vt::Scrollbar bar() {
    auto l = term->lock();
    return term->emulator()->Scrollbar();
  }
  std::string selection() {
    auto l = term->lock();
    return term->emulator()->SelectionText().first;
  }
  // The text of a viewport row, without its trailing blanks.
  std::string rowText(int row) {
    auto l = term->lock();
    std::string out;
    for (uint32_t cp : term->emulator()->RowText(row).first) out += char(cp < 0x80 ? cp : '?');
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // A press, a move and a release over the cells, Shift held or not: a
  // drag when the cells differ, a click when they are the same.
  void drag(int col0, int row0, int col1, int row1, Modifiers mods = 0) {
    using K = platform::SurfaceEventKind;
    sendAt(K::PointerMove, col0, row0, mods);
    sendAt(K::PointerPress, col0, row0, mods);
    sendAt(K::PointerMove, col1, row1, mods);
    sendAt(K::PointerRelease, col1, row1, mods);
    win->settle();
  }
  bool sentNothing() {
    // A marker sent after the keys arrives after whatever they sent.
    term->Send("\x02");
    std::string got = received("\x02");
    return got == "\x02";
  }

  std::unique_ptr<ui::Tester> win;
  std::shared_ptr<quietConn> conn;
  std::shared_ptr<Terminal> term;
  std::vector<std::pair<std::string, CopySource>> copies;
};

TEST_F(ViewTest, KeysReachTheProgram) {
  open();
  struct {
    const char* name;
    Key key;
    Modifiers mods;
    std::string text;  // what the platform types for the press
    std::string want;
  } cases[] = {
      {"a letter waits for its text", letter('a'), 0, "a", "a"},
      {"Shift gives the typed capital", letter('a'), S, "A", "A"},
      {"Ctrl+C interrupts", letter('c'), C, "", "\x03"},
      {"Ctrl+[ is Escape", k::LeftBracket, C, "", "\x1b"},
      {"Alt+b is ESC b; the composed character is dropped", letter('b'), A, "\xe2\x88\xab", "\x1b"
                                                                                             "b"},
      {"Enter", k::Enter, 0, "", "\r"},
      {"an arrow", k::Up, 0, "", "\x1b[A"},
      {"a key without text sends its press on release", letter('x'), 0, "", "x"},
  };
  for (auto& c : cases) {
    key(c.key, c.mods, c.text);
    EXPECT_EQ(received(c.want), c.want) << c.name;
  }
  // Text that is not one key goes as it is.
  platform::SurfaceEvent t;
  t.Kind = platform::SurfaceEventKind::TextInsert;
  t.Text = "h\xc3\xa9llo";
  win->Event(t);
  EXPECT_EQ(received("llo"), "h\xc3\xa9llo");
}

// The blinking cursor, hidden in the second 600 ms of its period, shows
// again at once when a key goes to the program: the period restarts.
TEST_F(ViewTest, AKeyRestartsTheCursorsBlink) {
  open();
  const view& v = *term->shownView();
  auto at = [&](int col) {
    ui::RGBAImage img = win->h->image();
    const int x = v.ox + col * v.cellW + v.cellW / 2, y = v.oy + v.cellH / 2;
    const uint8_t* p = img.Pix.data() + size_t(y) * size_t(img.Stride) + size_t(x) * 4;
    return ui::Color{p[0], p[1], p[2], p[3]};
  };
  win->clock.Advance(900ms);
  win->Frame();
  const ui::Color bg = at(20);
  EXPECT_EQ(at(0), bg) << "blinked off";
  win->Frame();
  EXPECT_EQ(at(0), bg) << "still off without a key";
  key(letter('a'), 0, "a");
  ASSERT_EQ(received("a"), "a");
  win->Frame();
  EXPECT_NE(at(0), bg) << "shown again after the key";
}

TEST_F(ViewTest, KeyActionsStayInTheTerminal) {
  open();
  term->Feed("one\r\ntwo");
  // Command+C without a selection copies nothing, and the key is still
  // swallowed.
  key(letter('c'), Cmd);
  EXPECT_TRUE(sentNothing());
  EXPECT_TRUE(copies.empty());
  // Command+A selects everything, Command+C copies it.
  key(letter('a'), Cmd);
  key(letter('c'), Cmd);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].first, "one\ntwo");
  EXPECT_EQ(copies[0].second, CopyCommand);
  EXPECT_EQ(win->h->clipboard, "one\ntwo");
  EXPECT_TRUE(sentNothing());

  // Shift+Page Up pages the history on the main screen...
  for (int i = 0; i < 60; i++) term->Feed("\r\nline");
  key(k::PageUp, S);
  EXPECT_TRUE(sentNothing());
  {
    auto l = term->lock();
    EXPECT_FALSE(term->emulator()->AtBottom());
  }
  // ...and a typed key brings the view back to the bottom.
  key(letter('q'), 0, "q");
  EXPECT_EQ(received("q"), "q");
  {
    auto l = term->lock();
    EXPECT_TRUE(term->emulator()->AtBottom());
  }
  // On the alternate screen the program gets it, and Command+K (clear,
  // performable) is left to the application.
  term->Feed("\33[?1049hfull");
  key(k::PageUp, S);
  EXPECT_EQ(received("\x1b[5;2~"), "\x1b[5;2~");
  key(letter('k'), Cmd);
  EXPECT_TRUE(sentNothing());
  EXPECT_NE(term->Text().find("full"), std::string::npos);
}

TEST_F(ViewTest, OneFocusReportPerChange) {
  open();
  term->Feed("\33[?1004h");
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Blur;
  win->Event(e);
  win->settle();
  win->Frame();
  EXPECT_EQ(received("\x1b[O"), "\x1b[O");
  e.Kind = platform::SurfaceEventKind::Focus;
  win->Event(e);
  send(platform::SurfaceEventKind::PointerPress, 100, 100);
  send(platform::SurfaceEventKind::PointerRelease, 100, 100);
  win->settle();
  win->Frame();
  EXPECT_EQ(received("\x1b[I"), "\x1b[I");
  win->Frame();
  EXPECT_TRUE(sentNothing()) << "no report without a change";
}

TEST_F(ViewTest, ProgramClipboardWritesReachTheClipboard) {
  open();
  term->Feed("\33]52;c;aGVsbG8=\33\\");
  win->settle();
  win->Frame();
  EXPECT_EQ(win->h->clipboard, "hello");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], std::make_pair(std::string("hello"), CopyProgram));
}

TEST_F(ViewTest, ThemeFollowsTheWindow) {
  Theme light = LightTheme(), mine = DarkTheme();
  mine.Background = ui::RGB(1, 2, 3);
  auto bg = [&] {
    auto l = term->lock();
    return term->emulator()->Colors(true).Background;
  };
  struct {
    const char* name;
    bool dark;
    std::shared_ptr<const Theme> theme, darkTheme;
    vt::RGB want;
  } cases[] = {
      {"dark window, only Theme set", true, std::make_shared<const Theme>(mine), nullptr, {1, 2, 3}},
      {"dark window, nothing set", true, nullptr, nullptr,
       {DarkTheme().Background.R, DarkTheme().Background.G, DarkTheme().Background.B}},
      {"light window, nothing set", false, nullptr, nullptr,
       {light.Background.R, light.Background.G, light.Background.B}},
  };
  for (auto& c : cases) {
    open(
        [&](Options& o) {
          o.Theme = c.theme;
          o.DarkTheme = c.darkTheme;
        },
        c.dark);
    win->Frame();
    EXPECT_EQ(bg(), c.want) << c.name;
    TearDown();
  }
}

TEST_F(ViewTest, PointerReportsSelectsAndScrolls) {
  open();
  auto wheel = [&](float dy, Modifiers mods = 0) {
    auto [x, y] = centre(4, 2);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = x;
    e.Y = y;
    e.DY = dy;
    e.Mods = mods;
    win->Event(e);
    win->settle();
  };
  using K = platform::SurfaceEventKind;

  // A program tracking the mouse gets the press, the drag and the release
  // at their cells.
  term->Feed("\33[?1002h\33[?1006h");
  sendAt(K::PointerPress, 2, 1);
  sendAt(K::PointerMove, 3, 1);
  sendAt(K::PointerRelease, 3, 1);
  EXPECT_EQ(received("\33[<0;4;2m"), "\33[<0;3;2M\33[<32;4;2M\33[<0;4;2m");
  // The wheel becomes buttons 4 and 5.
  wheel(-40);
  EXPECT_EQ(received("M\33[<64;5;3M\33[<64;5;3M"), "\33[<64;5;3M\33[<64;5;3M\33[<64;5;3M");

  // Alt+click on the command being typed moves the shell's cursor there;
  // scrolled back or on the alternate screen it would not.
  term->Feed("\33[?1002l\33[?1006l\33[H\33[2J\33]133;A\7$ \33]133;B\7echo hello world");
  sendAt(K::PointerPress, 7, 0, A);
  sendAt(K::PointerRelease, 7, 0, A);
  std::string left;
  for (int i = 0; i < 11; i++) left += "\33[D";
  EXPECT_EQ(received(left), left);
  term->Feed("\33[?1002h\33[?1006h");

  // With Shift the same drag selects instead.
  term->Feed("\33[H\33[2Jhello world");
  sendAt(K::PointerPress, 0, 0, S);
  sendAt(K::PointerMove, 4, 0, S);
  sendAt(K::PointerRelease, 4, 0, S);
  EXPECT_TRUE(sentNothing());
  {
    auto l = term->lock();
    EXPECT_EQ(term->emulator()->SelectionText().first, "hello");
  }

  // On the alternate screen with alternate scroll, the wheel is arrows.
  term->Feed("\33[?1002l\33[?1049h\33[?1007h");
  wheel(40);
  EXPECT_EQ(received("\33[B\33[B\33[B"), "\33[B\33[B\33[B");

  // Otherwise the wheel scrolls the history.
  term->Feed("\33[?1049l");
  for (int i = 0; i < 50; i++) term->Feed("\r\nline");
  wheel(-40);
  EXPECT_TRUE(sentNothing());
  {
    auto l = term->lock();
    vt::Scrollbar sb = term->emulator()->Scrollbar();
    EXPECT_EQ(sb.Offset + sb.Len + 3, sb.Total);
  }
  // Command (Ctrl) with the wheel zooms.
  const float before = term->fontSize();
  wheel(-40, Cmd);
  EXPECT_EQ(term->fontSize(), (before > 0 ? before : 13) + 1);
}

// A drag selects the text between its ends; with Alt held it selects the
// rectangle of cells they span.
TEST_F(ViewTest, AltDragSelectsARectangle) {
  open();
  using K = platform::SurfaceEventKind;
  struct {
    const char* name;
    Modifiers mods;
    std::string want;
  } cases[] = {
      {"a plain drag", 0, "bcdef\nghijkl\nmnop"},
      {"an Alt drag", A, "bcd\nhij\nnop"},
  };
  for (auto& c : cases) {
    term->Feed("\33[H\33[2Jabcdef\r\nghijkl\r\nmnopqr");
    win->clock.Advance(1s);  // a press of its own, not a second click
    sendAt(K::PointerPress, 1, 0, c.mods);
    sendAt(K::PointerMove, 2, 1, c.mods);
    sendAt(K::PointerMove, 3, 2, c.mods);
    sendAt(K::PointerRelease, 3, 2, c.mods);
    auto l = term->lock();
    EXPECT_EQ(term->emulator()->SelectionText().first, c.want) << c.name;
  }
}

TEST_F(ViewTest, ClipboardReadsArePromptedOneAfterTheOther) {
  openAsking();
  term->Feed("\33]52;c;?\33\\\33]52;c;?\33\\");
  win->settle();
  win->Frame();
  ASSERT_TRUE(labelled("A program wants to read the clipboard"));
  auto allow = labelled("Allow");
  ASSERT_TRUE(allow);
  EXPECT_TRUE(sentNothing()) << "nothing before the answer";
  click(*allow);
  win->settle();
  win->Frame();
  std::string first = received("c2VjcmV0");
  EXPECT_NE(first.find("52;c;c2VjcmV0"), std::string::npos) << base::Quote(first);
  // The second read is put to the user only now; Escape denies it.
  ASSERT_TRUE(labelled("Allow")) << "the second prompt";
  platform::SurfaceEvent esc;
  esc.Kind = platform::SurfaceEventKind::KeyDown;
  esc.Key = k::Escape;
  win->Event(esc);
  esc.Kind = platform::SurfaceEventKind::KeyUp;
  win->Event(esc);
  win->settle();
  win->Frame();
  std::string second = received("52;");
  EXPECT_NE(second.find("52;"), std::string::npos);
  EXPECT_EQ(second.find("c2VjcmV0"), std::string::npos) << base::Quote(second);
  EXPECT_FALSE(labelled("Allow")) << "no prompt left";
  EXPECT_TRUE(term->clipReads().empty());
}

// Each way of answering the prompt: Return activates the focused "Allow",
// Escape denies, and a click on either button chooses it. The answer goes
// to the program and nothing of the key itself does.
TEST_F(ViewTest, ClipboardPromptAnswersFromKeysAndClicks) {
  openAsking();
  struct Case {
    const char* name;
    Key key;             // pressed when set
    const char* button;  // clicked otherwise
    bool allowed;
  } cases[] = {
      {"Return", k::Enter, nullptr, true},
      {"Escape", k::Escape, nullptr, false},
      {"click Allow", 0, "Allow", true},
      {"click Deny", 0, "Deny", false},
      {"Return again", k::Enter, nullptr, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    term->Feed("\33]52;c;?\33\\");
    win->settle();
    win->Frame();
    ASSERT_TRUE(labelled("A program wants to read the clipboard"));
    if (tc.key) {
      key(tc.key, 0);
    } else {
      auto b = labelled(tc.button);
      ASSERT_TRUE(b);
      click(*b);
    }
    win->settle();
    win->Frame();
    const std::string got = received("\33\\");
    EXPECT_EQ(got, tc.allowed ? "\33]52;c;c2VjcmV0\33\\" : "\33]52;c;\33\\") << base::Quote(got);
    EXPECT_FALSE(labelled("A program wants to read the clipboard")) << "the prompt closed";
    EXPECT_TRUE(term->clipReads().empty());
  }
  // Two reads at once: the second prompt, opened as the first closes,
  // takes Return as well.
  term->Feed("\33]52;c;?\a\33]52;c;?\a");
  win->settle();
  win->Frame();
  ASSERT_TRUE(labelled("A program wants to read the clipboard"));
  key(k::Escape, 0);
  win->Frame();
  EXPECT_EQ(received("\a"), "\33]52;c;\a");
  ASSERT_TRUE(labelled("A program wants to read the clipboard")) << "the second prompt";
  key(k::Enter, 0);
  win->Frame();
  EXPECT_EQ(received("\a"), "\33]52;c;c2VjcmV0\a");
  EXPECT_FALSE(labelled("A program wants to read the clipboard"));
  EXPECT_TRUE(sentNothing());
}

TEST_F(ViewTest, LinksUnderThePointerWithCtrl) {
  open();
  view& v = *term->shownView();
  const int cols = v.cols;
  auto event = [&](platform::SurfaceEventKind kind, int col, int row, Modifiers mods) {
    sendAt(kind, col, row, mods);
    win->settle();
  };
  using K = platform::SurfaceEventKind;
  // An OSC 8 link whose text wraps over three rows, from column 3.
  term->Feed("\33[H\33[2Jab \33]8;;https://example.com/three\33\\" + std::string(size_t(2 * cols), 'x') +
             "\33]8;;\33\\ after\r\nfile \33]8;;file:///etc/passwd\33\\local\33]8;;\33\\");
  event(K::PointerMove, 5, 1, 0);
  EXPECT_TRUE(v.hover.empty()) << "nothing without Ctrl";
  event(K::PointerMove, 5, 1, Cmd);
  ASSERT_EQ(v.hover, (std::vector<linkSpan>{{0, 3, cols}, {1, 0, cols}, {2, 0, 3}}));
  auto h = term->HoveredLink();
  EXPECT_EQ(h.Target, "https://example.com/three");
  EXPECT_FLOAT_EQ(h.X, float(v.ox) / v.scale);
  EXPECT_FLOAT_EQ(h.W, float(cols) * float(v.cellW) / v.scale);
  EXPECT_FLOAT_EQ(h.H, 3 * float(v.cellH) / v.scale);
  EXPECT_EQ(win->h->cursor, ui::Cursor::PointingHand);

  // A click opens it once, and nothing is selected or sent.
  event(K::PointerPress, 5, 1, Cmd);
  event(K::PointerMove, 8, 1, Cmd);
  event(K::PointerRelease, 8, 1, Cmd);
  EXPECT_EQ(win->h->opened, std::vector<std::string>{"https://example.com/three"});
  // A file: link is left to the host, which has no OpenLink here.
  event(K::PointerMove, 6, 3, Cmd);
  EXPECT_EQ(term->HoveredLink().Target, "file:///etc/passwd");
  event(K::PointerPress, 6, 3, Cmd);
  event(K::PointerRelease, 6, 3, Cmd);
  EXPECT_EQ(win->h->opened.size(), 1u);
  EXPECT_TRUE(sentNothing());
  // A URL written in the text is found as well.
  term->Feed("\r\nsee https://nadro.example/docs here");
  event(K::PointerMove, 10, 4, Cmd);
  EXPECT_EQ(term->HoveredLink().Target, "https://nadro.example/docs");
}

TEST_F(ViewTest, ScrollbarTrackAndThumb) {
  open();
  auto offset = [&] {
    auto l = term->lock();
    return term->emulator()->Scrollbar();
  };
  auto pointer = [&](platform::SurfaceEventKind kind, float x, float y) {
    send(kind, x, y);
    win->settle();
  };
  using K = platform::SurfaceEventKind;
  // While the history fits, the bar's strip selects like the rest.
  pointer(K::PointerMove, 395, 100);
  pointer(K::PointerPress, 395, 100);
  pointer(K::PointerRelease, 395, 100);
  EXPECT_EQ(offset().Offset, 0u);
  for (int i = 0; i < 200; i++) term->Feed("line\r\n");
  win->Frame();
  const vt::Scrollbar bottom = offset();
  ASSERT_GT(bottom.Offset, 0u);
  // A press on the track near the top centres the thumb there: the view
  // moves near the top of the history.
  pointer(K::PointerMove, 395, 2);
  pointer(K::PointerPress, 395, 2);
  pointer(K::PointerRelease, 395, 2);
  EXPECT_LT(offset().Offset, bottom.Offset / 4);
  // Dragging the thumb down to the bottom edge shows the end again.
  pointer(K::PointerPress, 395, 5);
  pointer(K::PointerMove, 395, 199);
  pointer(K::PointerRelease, 395, 199);
  EXPECT_EQ(offset().Offset, bottom.Offset);
  EXPECT_TRUE(sentNothing());
}

TEST_F(ViewTest, PointerShapeFollowsTheProgram) {
  open();
  auto shape = [&](const std::string& bytes, Modifiers mods = 0) {
    term->Feed(bytes);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::ModifiersChanged;
    e.Mods = mods;
    win->Event(e);
    win->settle();
    win->Frame();
    return win->h->cursor;
  };
  struct {
    const char* name;
    std::string bytes;
    Modifiers mods;
    ui::Cursor want;
  } cases[] = {
      {"text", "", 0, ui::Cursor::IBeam},
      {"a program tracking the mouse", "\33[?1000h", 0, ui::Cursor::Arrow},
      {"Shift selects over it", "", S, ui::Cursor::IBeam},
      {"a shape the program sets afterwards", "\33]22;crosshair\33\\", 0, ui::Cursor::Crosshair},
      {"tracking off again", "\33[?1000l", 0, ui::Cursor::IBeam},
  };
  for (auto& c : cases) EXPECT_EQ(shape(c.bytes, c.mods), c.want) << c.name;
}

TEST_F(ViewTest, ContextMenu) {
  open();
  term->Feed("menu text");
  auto openMenu = [&] {
    win->h->menu = {};
    send(platform::SurfaceEventKind::PointerPress, 50, 50, 0, 1);
    send(platform::SurfaceEventKind::PointerRelease, 50, 50, 0, 1);
    win->settle();
    std::vector<std::pair<std::string, bool>> items;
    for (auto& it : win->h->menu.Items) items.push_back({it->Label, it->Enabled});
    return items;
  };
  auto choose = [&](int id) {
    win->h->chosen(id);
    win->settle();
    win->Frame();
  };
  using Items = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(openMenu(), (Items{{"Copy", false}, {"Paste", true}, {"Select All", true}, {"", true}, {"Clear", true}}));
  choose(3);  // Select All
  EXPECT_EQ(openMenu()[0], std::make_pair(std::string("Copy"), true));
  choose(1);  // Copy: the selection stays
  EXPECT_EQ(win->h->clipboard, "menu text");
  {
    auto l = term->lock();
    EXPECT_TRUE(term->emulator()->SelectionText().second);
  }
  term->Feed("\33[?1049h");
  EXPECT_EQ(openMenu()[4], std::make_pair(std::string("Clear"), false)) << "not on the alternate screen";
}

TEST_F(ViewTest, OutputRepaintsTheWindowShowingTheSession) {
  open();
  auto second = window();
  second->settle();
  second->Frame();
  win->h->requested = false;
  second->h->requested = false;
  term->Feed("x");
  EXPECT_TRUE(second->h->requested.load());
  EXPECT_FALSE(win->h->requested.load());
}

TEST_F(ViewTest, PasteByWhatTheProgramTakes) {
  auto clip = [](bool text) {
    std::vector<transfer::Representation> reps;
    if (text) reps.push_back(transfer::MakeBytes("text/plain", std::string_view("hi there")));
    reps.push_back(transfer::MakeBytes("image/png", std::string_view("PNG")));
    reps.push_back(transfer::MakeBytes("application/x-ruvo-drag-session", std::string_view("private")));
    return transfer::NewData({transfer::NewItem(std::move(reps))});
  };
  struct {
    const char* name;
    std::string modes;
    bool text;
    std::string read;  // what the program reads after the paste
    std::string want;
  } cases[] = {
      {"text", "", true, "", "hi there"},
      {"an image, bracketed: an empty bracket", "\33[?2004h", false, "", "\33[200~\33[201~"},
      {"an offer of what the program can read", "\33[?5522h", true, "",
       "\33]5522;type=paste:status=OK;dGV4dC9wbGFpbiBpbWFnZS9wbmc=\33\\"},
      {"the program reads the image it was offered", "\33[?5522h", true, "\33]5522;type=read;aW1hZ2UvcG5n\7",
       "\33]5522;type=paste:status=OK;dGV4dC9wbGFpbiBpbWFnZS9wbmc=\33\\\33]5522;type=read:status=OK\7"
       "\33]5522;type=read:status=DATA:mime=aW1hZ2UvcG5n;UE5H\7\33]5522;type=read:status=DONE\7"},
  };
  open();
  for (auto& c : cases) {
    term->Feed("\33[?2004l\33[?5522l" + c.modes);
    win->h->clipboardData = clip(c.text);
    key(letter('v'), Cmd);
    std::string got;
    if (!c.read.empty()) {
      got = received("\33\\");
      term->Feed(c.read);
    }
    term->Send("\x02");
    got += received("\x02");
    EXPECT_EQ(got, c.want + "\x02") << c.name;
  }
}

// With CopyOnSelect on, a selection is copied when the press that made it
// is released, reported as a selection copy; a click that selects nothing
// copies nothing, and with the option off nothing is copied.
TEST_F(ViewTest, CopyOnSelectCopiesTheFinishedSelection) {
  open();
  using K = platform::SurfaceEventKind;
  struct Case {
    const char* name;
    CopyOnSelect option;
    std::function<void()> act;
    std::vector<std::string> want;  // the copies, in order
  } cases[] = {
      {"a drag", 1, [&] { drag(0, 0, 4, 0); }, {"hello"}},
      {"a drag upwards", 1, [&] { drag(5, 1, 6, 0); }, {"world\nsecond"}},
      {"a plain click", 1, [&] { drag(2, 0, 2, 0); }, {}},
      {"a double click selects and copies the word", 1,
       [&] {
         drag(8, 0, 8, 0);
         sendAt(K::PointerPress, 8, 0);
         sendAt(K::PointerRelease, 8, 0);
       },
       {"world"}},
      {"Shift+click extends the selection and copies it all", 1,
       [&] {
         drag(0, 0, 4, 0);
         win->clock.Advance(1s);
         sendAt(K::PointerPress, 5, 1, S);
         sendAt(K::PointerRelease, 5, 1, S);
       },
       {"hello", "hello world\nsecond"}},
      {"the option off", 0, [&] { drag(0, 0, 4, 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term->Feed("\33[H\33[2Jhello world\r\nsecond line");
    {
      auto l = term->lock();
      term->emulator()->SetSelection(nullptr);
    }
    term->SetCopyOnSelect(c.option);
    win->h->clipboard = "before";
    copies.clear();
    win->clock.Advance(1s);
    c.act();
    std::vector<std::string> got;
    for (auto& [text, source] : copies) {
      got.push_back(text);
      EXPECT_EQ(source, CopySelection) << text;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(win->h->clipboard, c.want.empty() ? "before" : c.want.back());
  }
  // Nothing is copied while the drag goes on.
  term->SetCopyOnSelect(1);
  copies.clear();
  win->clock.Advance(1s);
  sendAt(K::PointerPress, 0, 1);
  sendAt(K::PointerMove, 5, 1);
  win->settle();
  EXPECT_TRUE(copies.empty());
  EXPECT_EQ(selection(), "second");
  sendAt(K::PointerRelease, 5, 1);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].first, "second");
  EXPECT_TRUE(sentNothing());
}

// The secondary button under each RightClick value, over "hello" selected
// or nothing: the menu, paste, copy, or copy when there is a selection and
// paste otherwise. A program tracking the mouse gets the button instead.
TEST_F(ViewTest, RightClickActions) {
  struct Case {
    const char* name;
    RightClickAction action;
    bool selected;
    const char* modes;
    bool menu;          // the context menu opened
    std::string sent;   // what the program received
    std::string clip;   // the clipboard after
    bool kept;          // the selection is still there
  } cases[] = {
      {"menu", RightClickMenu, true, "", true, "", "pasted", true},
      {"paste clears the selection", RightClickPaste, true, "", false, "pasted", "pasted", false},
      {"paste without a selection", RightClickPaste, false, "", false, "pasted", "pasted", false},
      {"copy clears the selection", RightClickCopy, true, "", false, "", "hello", false},
      {"copy without a selection", RightClickCopy, false, "", false, "", "pasted", false},
      {"copy or paste with a selection copies", RightClickCopyOrPaste, true, "", false, "", "hello", false},
      {"copy or paste without one pastes", RightClickCopyOrPaste, false, "", false, "pasted", "pasted", false},
      {"a program tracking the mouse", RightClickPaste, false, "\33[?1000h\33[?1006h", false,
       "\33[<2;9;1M\33[<2;9;1m", "pasted", false},
  };
  using K = platform::SurfaceEventKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open([&](Options& o) { o.RightClick = c.action; });
    term->Feed("\33[H\33[2Jhello world");
    if (c.selected) drag(0, 0, 4, 0);
    term->Feed(c.modes);
    win->h->clipboard = "pasted";
    win->h->menu = {};
    copies.clear();
    auto [x, y] = centre(8, 0);
    send(K::PointerMove, x, y);
    send(K::PointerPress, x, y, 0, 1);
    send(K::PointerRelease, x, y, 0, 1);
    win->settle();
    EXPECT_EQ(!win->h->menu.Items.empty(), c.menu);
    term->Send("\x02");
    EXPECT_EQ(base::Quote(received("\x02")), base::Quote(c.sent + "\x02"));
    EXPECT_EQ(win->h->clipboard, c.clip);
    if (c.clip == "hello") {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0].second, CopyCommand);
    } else {
      EXPECT_TRUE(copies.empty());
    }
    EXPECT_EQ(selection(), c.kept ? "hello" : "");
    TearDown();
  }
}

// A selection dragged past the top or the bottom edge scrolls the history
// one row a frame, asked for every 40 ms while the pointer stays still
// there, and takes in each row that comes into view; back inside, or
// released, it stops. A Shift drag that extends a selection does the same,
// from the padding above the grid on.
TEST_F(ViewTest, DraggingPastAnEdgeScrollsAndExtends) {
  struct Case {
    const char* name;
    bool above;
    bool extend;
    float outY;  // where the pointer is held, in points from the element's top
  } cases[] = {
      {"a drag above the top", true, false, -5},
      {"a drag below the bottom", false, false, 205},
      {"a Shift drag extending a selection, above", true, true, -5},
      {"a Shift drag extending a selection, into the top padding", true, true, 1},
      {"a Shift drag extending a selection, below", false, true, 205},
  };
  using K = platform::SurfaceEventKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    for (int i = 1; i <= 100; i++) term->Feed("\r\nline " + std::to_string(i));
    win->settle();
    const int rows = term->shownView()->rows, mid = rows / 2;
    ASSERT_GT(rows, 4);
    if (!c.above) {
      auto l = term->lock();
      term->emulator()->ScrollBy(-50);
    }
    win->Frame();
    const uint64_t start = bar().Offset;
    const int dir = c.above ? -1 : 1;
    // Past the edge: at the left above, at the right below, so that each
    // new row comes in whole.
    const float outX = c.above ? 0 : 399, outY = c.outY;
    const Modifiers mods = c.extend ? S : 0;
    if (c.extend) {
      drag(0, mid, 3, mid);
      win->clock.Advance(1s);
      sendAt(K::PointerPress, 2, mid + 1, S);
    } else {
      win->clock.Advance(1s);
      sendAt(K::PointerMove, 2, mid);
      sendAt(K::PointerPress, 2, mid);
    }
    send(K::PointerMove, outX, outY, mods);
    // The wake-ups come while the pointer is held still.
    auto tick = [&] {
      const auto due = win->h->afterAt;
      ASSERT_NE(due, ui::Time{}) << "no wake-up asked for";
      ASSERT_LE(due - win->clock.Now(), std::chrono::nanoseconds(40ms));
      win->clock.Advance(due - win->clock.Now());
      win->Frame();
    };
    auto edgeRow = [&] {
      const std::string sel = selection();
      return c.above ? sel.substr(0, sel.find('\n')) : sel.substr(sel.rfind('\n') + 1);
    };
    win->Frame();
    for (int i = 1; i <= 5; i++) {
      SCOPED_TRACE(i);
      tick();
      EXPECT_EQ(int64_t(bar().Offset), int64_t(start) + dir * (i + 1));
      EXPECT_EQ(edgeRow(), rowText(c.above ? 0 : rows - 1));
    }
    // Back inside it stops.
    sendAt(K::PointerMove, 2, mid, mods);
    win->Frame();
    const uint64_t inside = bar().Offset;
    win->clock.Advance(1s);
    win->Frame();
    win->Frame();
    EXPECT_EQ(bar().Offset, inside);
    // Out again it goes on; released there it stops, and the selection
    // stays.
    send(K::PointerMove, outX, outY, mods);
    win->Frame();
    EXPECT_EQ(int64_t(bar().Offset), int64_t(inside) + dir);
    send(K::PointerRelease, outX, outY, mods);
    win->clock.Advance(1s);
    win->Frame();
    win->Frame();
    EXPECT_EQ(int64_t(bar().Offset), int64_t(inside) + dir);
    EXPECT_EQ(edgeRow(), rowText(c.above ? 0 : rows - 1));
    EXPECT_TRUE(sentNothing());
    TearDown();
  }
}

// Zoom by Ctrl (Command) with the wheel and the trackpad: a notch is a
// step, the trackpad's 40 points are one and the rest is kept for the next
// event; a trackpad gesture keeps the mode it began in through its
// momentum, whatever the modifiers then, so no step is lost or taken twice
// and a scroll never turns into a zoom.
TEST_F(ViewTest, TrackpadZoomKeepsItsModeThroughMomentum) {
  struct Event {
    float dy;  // wheel units, trackpad points, or trackpad row heights when inRows
    bool inRows;
    Modifiers mods;
    bool precise, momentum;
  };
  auto notch = [](float dy, Modifiers m) { return Event{dy, false, m, false, false}; };
  auto pad = [](float points, Modifiers m, bool momentum = false) { return Event{points, false, m, true, momentum}; };
  auto padRows = [](float rows, Modifiers m, bool momentum = false) { return Event{rows, true, m, true, momentum}; };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int steps;     // zoom steps, in positive
    int64_t rows;  // rows scrolled, towards newer ones positive
  } cases[] = {
      {"Ctrl+wheel: a step a notch", {notch(-40, Cmd), notch(-40, Cmd), notch(40, Cmd)}, 1, 0},
      {"trackpad with Ctrl: 40 points a step, the rest kept",
       {pad(-30, Cmd), pad(-30, Cmd), pad(-30, Cmd), pad(-30, Cmd)}, 3, 0},
      {"trackpad zooming out", {pad(50, Cmd), pad(30, Cmd)}, -2, 0},
      {"a zoom's momentum without Ctrl still zooms", {pad(-30, Cmd), pad(-30, 0, true), pad(-20, 0, true)}, 2, 0},
      {"a scroll's momentum with Ctrl still scrolls", {padRows(-2, 0), padRows(-2, Cmd, true)}, 0, -4},
      {"a new gesture takes the modifiers anew", {padRows(-2, 0), pad(-40, Cmd)}, 1, -2},
      {"a wheel notch in between leaves the gesture's mode", {pad(-30, Cmd), notch(-40, 0), pad(-10, 0, true)}, 1,
       -3},
  };
  using K = platform::SurfaceEventKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int steps = 0;
    open([&](Options& o) {
      o.OnZoom = [&steps](Zoom z) {
        steps += z.Steps;
        return true;
      };
    });
    for (int i = 1; i <= 100; i++) term->Feed("\r\nline " + std::to_string(i));
    sendAt(K::PointerMove, 4, 2);
    win->settle();
    const view& v = *term->shownView();
    const float rowH = float(v.cellH) / v.scale;
    const uint64_t start = bar().Offset;
    for (const Event& e : c.events) wheel(e.inRows ? e.dy * rowH : e.dy, e.mods, e.precise, e.momentum);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(int64_t(bar().Offset) - int64_t(start), c.rows);
    TearDown();
  }
}

// The ScrollMultiplier option scales the rows a wheel notch or a
// trackpad's distance stands for, whether the rows scroll the history, go
// to the alternate screen's program as arrow keys, or to a program
// tracking the mouse as wheel buttons.
TEST_F(ViewTest, ScrollMultiplierScalesTheRows) {
  enum Where { history, arrows, reports };
  struct Case {
    const char* name;
    ScrollMultiplier m;
    bool precise;
    std::vector<float> dys;  // wheel units, or row heights for the trackpad
    Where where;
    int rows;  // rows moved, towards newer ones
  } cases[] = {
      {"{0, 0}: three rows a notch", {0, 0}, false, {-40}, history, -3},
      {"{0, 0}: a row a row height of trackpad", {0, 0}, true, {-1}, history, -1},
      {"Discrete 6 doubles the notch", {0, 6}, false, {-40}, history, -6},
      {"Discrete 1: a row a notch", {0, 1}, false, {-40, -40}, history, -2},
      {"half notches add up", {0, 0}, false, {-20, -20, -20}, history, -4},
      {"Precision 2 doubles the trackpad", {2, 0}, true, {-1.5f}, history, -3},
      {"Precision 0.5 halves it and keeps the rest", {0.5f, 0}, true, {-1, -1, -1}, history, -1},
      {"Precision below 0 counts as 1", {-1, 0}, true, {-2}, history, -2},
      {"Precision leaves the wheel", {4, 0}, false, {-40}, history, -3},
      {"Discrete leaves the trackpad", {0, 9}, true, {-1}, history, -1},
      {"Discrete 6 on the alternate screen: six Down keys", {0, 6}, false, {40}, arrows, 6},
      {"Precision 2 to a program tracking the mouse: four wheel buttons", {2, 0}, true, {2}, reports, 4},
  };
  using K = platform::SurfaceEventKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open([&](Options& o) { o.ScrollMultiplier = c.m; });
    for (int i = 1; i <= 100; i++) term->Feed("\r\nline " + std::to_string(i));
    if (c.where == arrows) term->Feed("\33[?1049h\33[?1007h");
    if (c.where == reports) term->Feed("\33[?1000h\33[?1006h");
    sendAt(K::PointerMove, 4, 2);
    win->settle();
    const view& v = *term->shownView();
    const float rowH = float(v.cellH) / v.scale;
    const uint64_t start = bar().Offset;
    for (float dy : c.dys) wheel(c.precise ? dy * rowH : dy, 0, c.precise);
    std::string want;
    for (int i = 0; i < c.rows; i++) want += c.where == arrows ? "\33[B" : c.where == reports ? "\33[<65;5;3M" : "";
    term->Send("\x02");
    EXPECT_EQ(base::Quote(received("\x02")), base::Quote(want + "\x02"));
    EXPECT_EQ(int64_t(bar().Offset) - int64_t(start), c.where == history ? int64_t(c.rows) : 0);
    TearDown();
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
