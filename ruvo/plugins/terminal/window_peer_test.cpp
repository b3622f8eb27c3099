// The terminal element in a real framework window on Xvfb: this program,
// with NADRO_TERMINAL_WINDOW set, shows one View over a stream session and
// prints what the program is sent ("in " and the bytes, escaped) and the
// links the host is asked to open; this process types and clicks with
// xdotool, and an https link reaches a stub handler of the desktop.
// With NADRO_SCREENSHOT_DIR set the window is saved there as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "compat/appkit/appkit.h"
#include "ruvo/application.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace ruvo::plugins::terminal {
namespace {

namespace window = testkit::window;

using testkit::darwin::Say;

// Bytes as one line: control bytes and backslash as \xHH.
std::string escaped(std::string_view b) {
  std::string out;
  for (unsigned char c : b) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The program: says what it is sent, and nothing until it is closed.
class sayingConn : public testutil::quietConn {
 public:
  base::Result<size_t> Write(std::string_view b) override {
    Say("in " + escaped(b));
    return b.size();
  }
};

// A program that also answers: each input byte the table names is
// followed by that output, as if the program printed it.
class answeringConn : public sayingConn {
 public:
  explicit answeringConn(std::map<char, std::string> answers) : answers_(std::move(answers)) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !out_.empty(); });
    if (out_.empty()) return base::Error::New("EOF");
    const size_t k = std::min(n, out_.size());
    out_.copy(p, k);
    out_.erase(0, k);
    return k;
  }
  base::Result<size_t> Write(std::string_view b) override {
    std::lock_guard l(mu_);
    for (char c : b)
      if (auto it = answers_.find(c); it != answers_.end()) out_ += it->second;
    cv_.notify_all();
    return sayingConn::Write(b);
  }
  base::Error Close() override {
    {
      std::lock_guard l(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    return sayingConn::Close();
  }

 private:
  const std::map<char, std::string> answers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool closed_ = false;
};

// The window's side; runs only in the child process, until killed.
TEST(TerminalWindowApp, Run) {
  if (!std::getenv("NADRO_TERMINAL_WINDOW")) GTEST_SKIP() << "the window side of TerminalWindow";
  ASSERT_FALSE(testutil::loadReal());
  testkit::darwin::WindowApp app("terminal-window");

  // With NADRO_TERMINAL_ANSWERS the program turns mouse tracking on at
  // "1", asks for the crosshair pointer at "2", turns tracking off at "3"
  // and shows a page on the alternate screen at "4".
  const bool answering = std::getenv("NADRO_TERMINAL_ANSWERS") != nullptr;
  // With NADRO_TERMINAL_SHELL the session runs bash in that folder.
  const char* shell = std::getenv("NADRO_TERMINAL_SHELL");
  Options o;
  if (shell) {
    o.Command = {"bash", "--norc", "--noprofile"};
    o.Dir = shell;
    o.Env = {"PS1=$ "};
  } else if (answering)
    o.Conn = std::make_shared<answeringConn>(std::map<char, std::string>{
        {'1', "\33[?1000h"}, {'2', "\33]22;crosshair\33\\"}, {'3', "\33[?1000l"}, {'4', "\33[?1049h\33[HPAGER"}});
  else
    o.Conn = std::make_shared<sayingConn>();
  o.ClipboardRead = ClipboardAsk;
  // With NADRO_TERMINAL_COPYONSELECT a finished selection is copied;
  // NADRO_TERMINAL_RIGHTCLICK is the secondary button's action and
  // NADRO_TERMINAL_SCROLL the scroll multiplier, "precision,discrete".
  if (std::getenv("NADRO_TERMINAL_COPYONSELECT")) o.CopyOnSelect = 1;
  if (const char* r = std::getenv("NADRO_TERMINAL_RIGHTCLICK")) o.RightClick = std::atoi(r);
  if (const char* m = std::getenv("NADRO_TERMINAL_SCROLL")) {
    ASSERT_EQ(std::sscanf(m, "%f,%f", &o.ScrollMultiplier.Precision, &o.ScrollMultiplier.Discrete), 2) << m;
  }
  // The host takes file: links; the others go on to the system.
  o.OpenLink = [](const std::string& target) {
    Say("open " + target);
    return target.rfind("file:", 0) == 0;
  };
  // With NADRO_TERMINAL_RECORDING the window shows that file's bytes,
  // written for 80x24 cells, once the session has that size.
  const char* recording = std::getenv("NADRO_TERMINAL_RECORDING");
  const char* gdkScale = std::getenv("GDK_SCALE");
  const bool doubled = gdkScale && std::string(gdkScale) == "2";
  if (recording) {
    o.Font.Family = "DejaVu Sans Mono";
    // At scale 2 a 12-point font keeps 80x24 cells inside the screen.
    o.Font.Size = doubled ? 12 : 13;
  }
  auto t = Terminal::New(o);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  std::shared_ptr<Terminal> term = *t;
  if (recording) {
    std::ifstream in(recording, std::ios::binary);
    ASSERT_TRUE(in) << recording;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::thread([term, bytes] {
      for (int i = 0; i < 1000 && term->Size() != std::pair(80, 24); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto [cols, rows] = term->Size();
      term->Feed(bytes);
      Say("fed " + std::to_string(cols) + "x" + std::to_string(rows));
    }).detach();
    ruvo::WindowOptions wo;
    wo.Title = "terminal window";
    // 80x24 cells and the padding: 8x16 pixels at scale 1, 15x28 at 2.
    wo.Width = doubled ? 616 : 656, wo.Height = doubled ? 352 : 393;
    wo.X = 0, wo.Y = 0;
    EXPECT_FALSE(app.Run(wo, [term](ui::Context& c) { View(c, term).Fill(); }));
    return;
  }
  // A file: link on the first row, an https one on the second.
  if (!shell)
    term->Feed("\33]8;;file:///tmp/linked\33\\LINKTEXT\33]8;;\33\\ plain\r\n"
             "\33]8;;https://example.com/web\33\\WEBLINK\33]8;;\33\\\r\nREADY> ");
  // A program that tracks buttons and motion while one is held, in SGR
  // form.
  if (std::getenv("NADRO_TERMINAL_TRACKING")) term->Feed("\33[?1002h\33[?1006h");
  // A program asking twice to read the clipboard, which the user answers.
  if (std::getenv("NADRO_TERMINAL_READS")) term->Feed("\33]52;c;?\a\33]52;c;?\a");
  ruvo::WindowOptions wo;
  wo.Title = "terminal window";
  wo.Width = 600, wo.Height = 300;
  wo.X = 20, wo.Y = 40;
  // The pointer shape the window shows, the zoomed font size, whether the
  // view is at the bottom and its top row, said as they change.
  std::atomic<bool> stop = false;
  std::thread watch;
  if (answering) for (int i = 1; i <= 100; i++) term->Feed("\r\nline " + std::to_string(i));
  if (answering || shell) {
    watch = std::thread([&] {
      std::string cursor, top;
      float font = 0;
      while (!stop) {
        app.Update([&] {
          if (compat::appkit::CurrentCursorName() != cursor) Say("cursor " + (cursor = compat::appkit::CurrentCursorName()));
          if (term->fontSize() != font) Say("font " + std::to_string(int(font = term->fontSize())));
          std::string now;
          {
            auto l = term->lock();
            vt::Terminal* e = term->emulator();
            if (!e) return;
            now = e->AtBottom() ? "bottom " : "scrolled ";
            for (uint32_t cp : e->RowText(0).first) now += char(cp < 0x80 ? cp : '?');
          }
          while (!now.empty() && now.back() == ' ') now.pop_back();
          if (now != top) Say("top " + (top = now));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  EXPECT_FALSE(app.Run(wo, [term](ui::Context& c) { View(c, term).Fill(); }));
  stop = true;
  if (watch.joinable()) watch.join();
  term->Close();
}

// ---- the user's side ----

class TerminalWindow : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::vector<std::pair<std::string, std::string>> env) {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    // The desktop's handler of https links: a stub that notes its argument.
    out = xdg.path() / "opened";
    auto stub = xdg.WriteFile("stub.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + out.string() + "\n");
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    xdg.WriteFile("data/applications/stub-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" + stub.string() +
                      " %u\nMimeType=x-scheme-handler/https;\n");
    xdg.WriteFile("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n");
    env.insert(env.end(), {{"NADRO_TERMINAL_WINDOW", "1"},
                           {"XDG_DATA_HOME", (xdg.path() / "data").string()},
                           {"XDG_CONFIG_HOME", (xdg.path() / "config").string()}});
    ASSERT_EQ(app.Start("TerminalWindowApp.Run", env), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled("terminal window")) != 0; })) << "no window";
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }
  // A test may have changed the keyboard layout.
  void TearDown() override {
    if (testkit::display::Shared().Ok()) testkit::display::Shared().Run("setxkbmap -layout us");
  }
  // Everything the program was sent so far.
  std::string sent() {
    app.Saw("");
    std::string out;
    for (const std::string& l : app.Lines())
      if (l.rfind("in ", 0) == 0) out += l.substr(3);
    return out;
  }
  // A pointer position in the window (pixels from its top left).
  std::string at(int x, int y) const {
    return "mousemove --window " + std::to_string(xid) + " " + std::to_string(x) + " " + std::to_string(y);
  }

  std::string opened() {
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  testkit::TempDir xdg{"terminal-xdg"};
  std::filesystem::path out;
  window::Child app;
  unsigned long xid = 0;
};

TEST_F(TerminalWindow, TypingAndLinks) {
  // A click focuses the element.
  ASSERT_EQ(window::Xdo(at(300, 200) + " click 1"), "");
  ASSERT_EQ(window::Xdo("type --delay 20 'echo hi'"), "");
  ASSERT_EQ(window::Xdo("key Return"), "");
  EXPECT_TRUE(app.Until([&] { return sent().find("echo hi\\x0d") != std::string::npos; })) << sent();
  window::Screenshot(xid, "terminal-typed");

  // Ctrl+click on the link's text (row 0, within the padding of 6 by 4
  // points and eight cells) asks the host to open it; nothing is sent.
  const std::string before = sent();
  ASSERT_EQ(window::Xdo(at(20, 12) + " keydown ctrl " + at(24, 12) + " click 1 keyup ctrl"), "");
  EXPECT_TRUE(app.Until([&] { return app.Saw("open file:///tmp/linked"); }));
  EXPECT_EQ(app.Count("open file:///tmp/linked"), 1);
  EXPECT_EQ(sent(), before);
  EXPECT_EQ(opened(), "") << "a file: link is the host's alone";

  // An https link the host leaves goes to the desktop's handler.
  ASSERT_EQ(window::Xdo(at(20, 28) + " keydown ctrl " + at(24, 28) + " click 1 keyup ctrl"), "");
  EXPECT_TRUE(app.Until([&] { return opened() == "https://example.com/web\n"; })) << opened();
  EXPECT_TRUE(app.Saw("open https://example.com/web"));
  EXPECT_EQ(sent(), before);
}

// Focused, the view takes Ctrl chords as control keys for the program,
// while Ctrl+Shift chords are its own: select all, copy and paste through
// the X clipboard.
TEST_F(TerminalWindow, ControlKeysGoToTheProgramAndCtrlShiftToTheClipboard) {
  ASSERT_EQ(window::Xdo(at(300, 200) + " click 1"), "");
  struct Case {
    const char* key;
    const char* bytes;
  } cases[] = {{"ctrl+c", "\\x03"}, {"ctrl+d", "\\x04"}, {"ctrl+bracketleft", "\\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string before = sent();
    ASSERT_EQ(window::Xdo(std::string("key ") + c.key), "");
    EXPECT_TRUE(app.Until([&] { return sent().size() > before.size(); })) << "nothing sent";
    EXPECT_EQ(sent().substr(before.size()), c.bytes);
  }

  // Paste: the clipboard's text goes to the program. xclip serves it until
  // another owner takes the selection (or 30 s pass).
  ASSERT_EQ(testkit::display::Shared().Run(
                "sh -c \"printf 'pasted words' | timeout 30 xclip -quiet -selection clipboard >/dev/null 2>&1 &\""),
            0);
  ASSERT_TRUE(app.Until([] { return window::Clipboard() == "pasted words"; })) << "xclip never owned the clipboard";
  const std::string before = sent();
  ASSERT_EQ(window::Xdo("key ctrl+shift+v"), "");
  EXPECT_TRUE(app.Until([&] { return sent().find("pasted words") != std::string::npos; })) << sent();
  EXPECT_EQ(sent().find("pasted words", before.size()), before.size()) << "only the pasted text is sent";

  // Copy: select everything, then the selection fills the clipboard;
  // neither chord reaches the program.
  const std::string pasted = sent();
  ASSERT_EQ(window::Xdo("key ctrl+shift+a ctrl+shift+c"), "");
  std::string clip;
  EXPECT_TRUE(app.Until([&] { return (clip = window::Clipboard()).find("WEBLINK") != std::string::npos; })) << clip;
  EXPECT_NE(clip.find("LINKTEXT plain"), std::string::npos) << clip;
  window::Screenshot(xid, "terminal-selected");
  EXPECT_EQ(sent(), pasted);
}

// The context menu names its shortcuts as they are typed in the terminal,
// Ctrl+Shift and the letter: the same chords without Shift are the
// program's. A screen reader reads them from the items.
TEST_F(TerminalWindow, ContextMenuShowsTheCtrlShiftChords) {
  ASSERT_EQ(window::Xdo(at(300, 200) + " click 1"), "");
  ASSERT_EQ(window::Xdo(at(300, 200) + " click 3"), "");
  ASSERT_TRUE(testkit::atspi::Init());
  namespace at = testkit::atspi;
  struct {
    const char* item;
    const char* binding;  // the accelerator, last in GTK's "mnemonic;path;accelerator"
  } cases[] = {{"Copy", "<Primary><Shift>c"}, {"Paste", "<Primary><Shift>v"}, {"Select All", "<Primary><Shift>a"},
               {"Clear", "<Primary><Shift>k"}};
  for (auto& c : cases) {
    std::string binding;
    EXPECT_TRUE(app.Until([&] {
      at::Ref r = at::First(app.Pid(), at::Named(c.item, ATSPI_ROLE_MENU_ITEM));
      AtspiAction* action = r ? atspi_accessible_get_action_iface(r.get()) : nullptr;
      if (!action) return false;
      gchar* b = atspi_action_get_key_binding(action, 0, nullptr);
      g_object_unref(action);
      binding = b ? b : "";
      g_free(b);
      binding = binding.substr(binding.rfind(';') + 1);
      return binding == c.binding;
    })) << c.item << ": " << binding << "\n" << at::Tree(app.Pid());
  }
  window::Screenshot(xid, "terminal-context-menu");
  ASSERT_EQ(window::Xdo("key Escape"), "");
}

// Keys under other keyboard layouts: Alt is the terminal's Meta (ESC
// before the key), AltGr is a level shift that types its symbol, and a
// dead key composes its letter once.
TEST_F(TerminalWindow, AltMetaAltGrSymbolsAndDeadKeys) {
  auto run = [](const std::string& cmd) { return testkit::display::Shared().Run(cmd); };
  ASSERT_EQ(window::Xdo(at(300, 200) + " click 1"), "");
  struct Case {
    const char* layout;  // setxkbmap's arguments
    const char* keys;    // xdotool's
    const char* bytes;   // what the program gets, escaped
  } cases[] = {
      {"-layout us", "key alt+b", "\\x1bb"},
      {"-layout us", "key alt+shift+f", "\\x1bF"},
      {"-layout de", "keydown ISO_Level3_Shift key q keyup ISO_Level3_Shift", "@"},
      {"-layout de", "key 29", "z"},  // the key at the US Y position
      {"-layout us -variant intl", "key dead_acute key e", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " / " + c.keys);
    if (run(std::string("setxkbmap ") + c.layout) != 0) GTEST_SKIP() << "setxkbmap cannot load " << c.layout;
    const std::string before = sent();
    ASSERT_EQ(window::Xdo(c.keys), "");
    EXPECT_TRUE(app.Until([&] { return sent().size() > before.size(); })) << "nothing sent";
    // A later key shows that nothing else was on its way.
    ASSERT_EQ(window::Xdo("key Return"), "");
    EXPECT_TRUE(app.Until([&] { return sent().ends_with("\\x0d"); })) << sent();
    EXPECT_EQ(sent().substr(before.size()), std::string(c.bytes) + "\\x0d");
  }
}

// A program tracking the mouse in SGR form gets presses, drags and
// releases at the cells under the pointer, and the wheel as buttons 64 and
// 65; with Shift held the drag selects instead and nothing is sent.
class TrackedTerminalWindow : public TerminalWindow {
 protected:
  void SetUp() override { start({{"NADRO_TERMINAL_TRACKING", "1"}}); }
};

TEST_F(TrackedTerminalWindow, ButtonsDragsAndTheWheelAtTheirCells) {
  // Cells are about 16 pixels high under 4 of padding: y 12 is row 1, 44
  // row 3; x 8 is in the first column. The SGR form counts from 1.
  struct Case {
    std::string xdo;
    const char* bytes;
  } cases[] = {
      {at(8, 12) + " click 1", "\\x1b[<0;1;1M\\x1b[<0;1;1m"},
      {at(8, 44) + " click 3", "\\x1b[<2;1;3M\\x1b[<2;1;3m"},
      {at(8, 12) + " mousedown 1 " + at(8, 44) + " mouseup 1", "\\x1b[<0;1;1M\\x1b[<32;1;3M\\x1b[<0;1;3m"},
      // A notch is three rows of scrolling, each one report.
      {at(8, 44) + " click 4", "\\x1b[<64;1;3M\\x1b[<64;1;3M\\x1b[<64;1;3M"},
      {at(8, 12) + " click 5", "\\x1b[<65;1;1M\\x1b[<65;1;1M\\x1b[<65;1;1M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdo);
    const std::string before = sent();
    ASSERT_EQ(window::Xdo(c.xdo), "");
    const std::string want = c.bytes;
    EXPECT_TRUE(app.Until([&] { return sent().size() >= before.size() + want.size(); })) << sent();
    EXPECT_EQ(sent().substr(before.size()), want);
  }

  // Shift+drag over the first two rows selects them; the program hears
  // nothing, and Ctrl+Shift+C copies the rows.
  const std::string before = sent();
  ASSERT_EQ(window::Xdo(at(8, 12) + " keydown shift mousedown 1 " + at(60, 20) + " " + at(120, 28) +
                        " mouseup 1 keyup shift key ctrl+shift+c"),
            "");
  std::string clip;
  EXPECT_TRUE(app.Until([&] { return (clip = window::Clipboard()).find("LINKTEXT plain") == 0; })) << clip;
  EXPECT_NE(clip.find("WEB"), std::string::npos) << clip;
  window::Screenshot(xid, "terminal-shift-selection");
  EXPECT_EQ(sent(), before);
}

// Two clipboard reads prompt one after the other and are answered in their
// order: Escape denies the first (an empty answer), Return on the second
// allows it and answers with the clipboard's text, each ended as its
// request was; the keys themselves never reach the program.
class ReadingTerminalWindow : public TerminalWindow {
 protected:
  void SetUp() override { start({{"NADRO_TERMINAL_READS", "1"}}); }
};

TEST_F(ReadingTerminalWindow, PromptsAnswerReadsInOrder) {
  ASSERT_EQ(testkit::display::Shared().Run(
                "sh -c \"printf 'secret words' | timeout 30 xclip -quiet -selection clipboard >/dev/null 2>&1 &\""),
            0);
  ASSERT_TRUE(app.Until([] { return window::Clipboard() == "secret words"; })) << "xclip never owned the clipboard";
  // The prompt as assistive technology reads it.
  ASSERT_TRUE(testkit::atspi::Init());
  namespace at = testkit::atspi;
  EXPECT_TRUE(app.Until([&] { return bool(at::First(app.Pid(), at::Named("A program wants to read the clipboard"))); }))
      << at::Tree(app.Pid());
  EXPECT_TRUE(bool(at::First(app.Pid(), at::Named("Allow", ATSPI_ROLE_PUSH_BUTTON))));
  EXPECT_TRUE(bool(at::First(app.Pid(), at::Named("Deny", ATSPI_ROLE_PUSH_BUTTON))));
  window::Screenshot(xid, "terminal-read-prompt");
  EXPECT_EQ(sent(), "") << "nothing is answered before the user";
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(app.Until([&] { return !sent().empty(); })) << "the first read was never answered";
  const std::string denied = sent();
  EXPECT_EQ(denied, "\\x1b]52;c;\\x07");
  window::Screenshot(xid, "terminal-read-prompt-second");
  // Return activates "Allow", the button that has the focus.
  ASSERT_EQ(window::Xdo("key Return"), "");
  EXPECT_TRUE(app.Until([&] { return sent().size() > denied.size(); })) << "the second read was never answered";
  EXPECT_EQ(sent().substr(denied.size()), "\\x1b]52;c;c2VjcmV0IHdvcmRz\\x07") << sent();
}

// A program that answers keys: the pointer shape follows its mouse
// tracking and its OSC 22 request, as the window shows them; Shift+Page Up
// pages the history on the main screen and goes to the program on the
// alternate screen, as a pager sees it.
class AnsweringTerminalWindow : public TerminalWindow {
 protected:
  void SetUp() override { start({{"NADRO_TERMINAL_ANSWERS", "1"}}); }
  std::string last(const std::string& prefix) { return app.Last(prefix); }
};

TEST_F(AnsweringTerminalWindow, PointerShapesAndShiftPageUp) {
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 1"), "");
  // The program's input "1" to "3" change its state; a pointer move lets
  // the view show the new shape.
  struct Case {
    const char* key;
    const char* cursor;
  } cases[] = {
      {nullptr, "text"}, {"1", "default"}, {"2", "crosshair"}, {"3", "text"},
  };
  int x = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "none");
    if (c.key) { ASSERT_EQ(window::Xdo(std::string("type ") + c.key), ""); }
    EXPECT_TRUE(app.Until([&] {
      x = x == 300 ? 302 : 300;
      window::Xdo(at(x, 150));
      return last("cursor ") == c.cursor;
    })) << last("cursor ");
  }

  // History: Shift+Page Up scrolls back and sends nothing; a typed key
  // comes back to the bottom.
  ASSERT_TRUE(app.Until([&] { return last("top ").rfind("bottom line ", 0) == 0; })) << last("top ");
  const std::string before = sent();
  ASSERT_EQ(window::Xdo("key shift+Prior"), "");
  EXPECT_TRUE(app.Until([&] { return last("top ").rfind("scrolled line ", 0) == 0; })) << last("top ");
  window::Screenshot(xid, "terminal-history");
  EXPECT_EQ(sent(), before);
  ASSERT_EQ(window::Xdo("type 4"), "");
  EXPECT_TRUE(app.Until([&] { return last("top ") == "bottom PAGER"; })) << last("top ");
  // On the alternate screen the program gets the key.
  const std::string paging = sent();
  ASSERT_EQ(window::Xdo("key shift+Prior"), "");
  EXPECT_TRUE(app.Until([&] { return sent().size() > paging.size(); }));
  EXPECT_EQ(sent().substr(paging.size()), "\\x1b[5;2~");
  EXPECT_EQ(last("top "), "bottom PAGER");
}

// The pointer's own clipboard work with the real X clipboard, on a view
// whose selections copy themselves and whose secondary button copies the
// selection, or pastes when there is none; and a drag held still above the
// window scrolls the history and takes it into the selection.
class PointerTerminalWindow : public AnsweringTerminalWindow {
 protected:
  void SetUp() override {
    start({{"NADRO_TERMINAL_ANSWERS", "1"}, {"NADRO_TERMINAL_COPYONSELECT", "1"}, {"NADRO_TERMINAL_RIGHTCLICK", "3"}});
  }
  // Gives the clipboard to xclip with this text.
  void ownClipboard(const std::string& text) {
    ASSERT_EQ(testkit::display::Shared().Run("sh -c \"printf '" + text +
                                             "' | timeout 30 xclip -quiet -selection clipboard >/dev/null 2>&1 &\""),
              0);
    ASSERT_TRUE(app.Until([&] { return window::Clipboard() == text; })) << "xclip never owned the clipboard";
  }
  // The number of the line the view shows at its top ("line N"), or -1.
  int topLine() {
    const std::string top = last("top ");
    const size_t at = top.rfind("line ");
    return at == std::string::npos ? -1 : std::atoi(top.c_str() + at + 5);
  }
};

TEST_F(PointerTerminalWindow, CopyOnSelectAndRightClickThroughTheXClipboard) {
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 1"), "");
  ASSERT_TRUE(app.Until([&] { return last("top ").rfind("bottom line ", 0) == 0; })) << last("top ");
  const std::string second = "line " + std::to_string(topLine() + 1);
  // A drag over the second row (cells of 16 pixels under 4 of padding)
  // fills the clipboard once the button is up.
  ASSERT_EQ(window::Xdo(at(8, 28) + " mousedown 1 " + at(200, 28) + " " + at(400, 28) + " mouseup 1"), "");
  std::string clip;
  EXPECT_TRUE(app.Until([&] { return (clip = window::Clipboard()) == second; })) << clip;
  window::Screenshot(xid, "terminal-copy-on-select");

  // The secondary button copies the selection again after the clipboard
  // went to another program, and clears it: no menu opens.
  ownClipboard("other words");
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 3"), "");
  EXPECT_TRUE(app.Until([&] { return (clip = window::Clipboard()) == second; })) << clip;
  // Without a selection it pastes.
  ownClipboard("more words");
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 3"), "");
  EXPECT_TRUE(app.Until([&] { return sent().find("more words") != std::string::npos; })) << sent();
  EXPECT_EQ(sent(), "more words") << "only the pasted text reaches the program";
  ASSERT_TRUE(testkit::atspi::Init());
  namespace at = testkit::atspi;
  EXPECT_FALSE(at::First(app.Pid(), at::Named("Paste", ATSPI_ROLE_MENU_ITEM))) << at::Tree(app.Pid());
  window::Screenshot(xid, "terminal-right-click-paste");
}

TEST_F(PointerTerminalWindow, ADragHeldAboveTheWindowScrollsBack) {
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 1"), "");
  ASSERT_TRUE(app.Until([&] { return last("top ").rfind("bottom line ", 0) == 0; })) << last("top ");
  const int first = topLine();
  // Pressed on the ninth row and moved above the window, where the pointer
  // then stays: the history keeps scrolling back.
  ASSERT_EQ(window::Xdo(at(8, 140) + " mousedown 1 " + at(4, 100) + " " + at(0, -20)), "");
  EXPECT_TRUE(app.Until([&] { return topLine() >= 0 && topLine() <= first - 10; })) << last("top ");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  window::Screenshot(xid, "terminal-autoscroll");
  // The selection runs from the top row, as the scrolling left it, down to
  // the press, and was copied on release.
  std::string clip;
  EXPECT_TRUE(app.Until([&] {
    clip = window::Clipboard();
    return clip.rfind("line " + std::to_string(topLine()) + "\n", 0) == 0;
  })) << clip << "\n" << last("top ");
  EXPECT_GE(std::count(clip.begin(), clip.end(), '\n'), 18) << clip;
  // Released, it stays where it is.
  const std::string stopped = last("top ");
  app.Settle(300);
  EXPECT_EQ(last("top "), stopped);
  EXPECT_EQ(sent(), "");
}

// Real wheel notches under each scroll multiplier: the rows a notch moves
// the history; and Ctrl with the wheel zooms one step a notch.
class ScrollingTerminalWindow : public AnsweringTerminalWindow,
                                public ::testing::WithParamInterface<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    const std::string& multiplier = std::get<0>(GetParam());
    std::vector<std::pair<std::string, std::string>> env{{"NADRO_TERMINAL_ANSWERS", "1"}};
    if (!multiplier.empty()) env.push_back({"NADRO_TERMINAL_SCROLL", multiplier});
    start(env);
  }
  int topLine() {
    const std::string top = last("top ");
    const size_t at = top.rfind("line ");
    return at == std::string::npos ? -1 : std::atoi(top.c_str() + at + 5);
  }
};

TEST_P(ScrollingTerminalWindow, WheelNotchesAndCtrlZoom) {
  const int rows = std::get<1>(GetParam());
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 1"), "");
  ASSERT_TRUE(app.Until([&] { return last("top ").rfind("bottom line ", 0) == 0; })) << last("top ");
  const int first = topLine();
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 4"), "");
  EXPECT_TRUE(app.Until([&] { return last("top ").rfind("scrolled ", 0) == 0; })) << last("top ");
  app.Settle(200);
  EXPECT_EQ(topLine(), first - rows) << last("top ");
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 4 click 4"), "");
  EXPECT_TRUE(app.Until([&] { return topLine() == first - 3 * rows; })) << last("top ");
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 5"), "");
  EXPECT_TRUE(app.Until([&] { return topLine() == first - 2 * rows; })) << last("top ");

  // Ctrl+wheel: a step a notch each way (the font is 13 points), none
  // taken twice.
  ASSERT_EQ(window::Xdo("keydown ctrl click 4 keyup ctrl"), "");
  EXPECT_TRUE(app.Until([&] { return last("font ") == "14"; })) << last("font ");
  app.Settle(200);
  EXPECT_EQ(last("font "), "14");
  ASSERT_EQ(window::Xdo("keydown ctrl click 4 click 4 click 5 keyup ctrl"), "");
  EXPECT_TRUE(app.Until([&] { return last("font ") == "15"; })) << last("font ");
  app.Settle(200);
  EXPECT_EQ(last("font "), "15");
  EXPECT_EQ(sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Multipliers, ScrollingTerminalWindow,
                         ::testing::Values(std::tuple<std::string, int>{"", 3},
                                           std::tuple<std::string, int>{"0,6", 6},
                                           std::tuple<std::string, int>{"0,1", 1}),
                         [](const auto& info) {
                           const int rows = std::get<1>(info.param);
                           return std::get<0>(info.param).empty() ? std::string("default")
                                                                  : "discrete" + std::to_string(rows);
                         });

// Real programs under bash in the window: Ctrl+C interrupts `sleep`, vim
// writes what was typed into it, less pages by the wheel and quits with q.
class ShellTerminalWindow : public TerminalWindow {
 protected:
  void SetUp() override { start({{"NADRO_TERMINAL_SHELL", work.path().string()}}); }
  std::string read(const std::string& name) {
    std::ifstream f(work.path() / name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) { return std::filesystem::exists(work.path() / name); }
  // Types a line and presses Return.
  void line(const std::string& text) {
    ASSERT_EQ(window::Xdo("type --delay 10 '" + text + "'"), "");
    ASSERT_EQ(window::Xdo("key Return"), "");
  }
  testkit::TempDir work{"terminal-shell"};
};

TEST_F(ShellTerminalWindow, InterruptVimAndLess) {
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 1"), "");
  // Ctrl+C ends a foreground `sleep`; the shell sees status 130.
  line("sh -c \"echo >started; exec sleep 100\"");
  ASSERT_TRUE(app.Until([&] { return exists("started"); })) << "the command never ran";
  ASSERT_EQ(window::Xdo("key ctrl+c"), "");
  line("echo $? >status");
  EXPECT_TRUE(app.Until([&] { return read("status") == "130\n"; })) << read("status");

  // vim: insert, Escape, write and quit.
  // vim's screen starts with the new file's empty first row; until then
  // the top row holds the shell's earlier lines.
  line("vim -u NONE -N typed.txt");
  ASSERT_TRUE(app.Until([&] { return app.Last("top ") == "bottom"; })) << app.Last("top ");
  ASSERT_EQ(window::Xdo("type --delay 10 ihello"), "");
  ASSERT_EQ(window::Xdo("key Escape"), "");
  line(":wq");
  EXPECT_TRUE(app.Until([&] { return read("typed.txt") == "hello\n"; })) << read("typed.txt");

  // less taking the mouse: the wheel reaches it and scrolls the text, q
  // quits.
  line("clear; seq 1000 | less --mouse");
  ASSERT_TRUE(app.Until([&] { return app.Last("top ") == "bottom 1"; })) << app.Last("top ");
  ASSERT_EQ(window::Xdo(at(300, 150) + " click 5"), "");
  EXPECT_TRUE(app.Until([&] {
    const std::string top = app.Last("top ");
    return top.rfind("bottom ", 0) == 0 && top != "bottom 1" && std::isdigit(static_cast<unsigned char>(top.back()));
  })) << app.Last("top ");
  window::Screenshot(xid, "terminal-less-wheel");
  ASSERT_EQ(window::Xdo("type q"), "");
  line("echo $? >less");
  EXPECT_TRUE(app.Until([&] { return read("less") == "0\n"; })) << read("less");
}

// Programs' screens and an image in a real window at scales 1 and 2, saved
// for a person to look at: the recordings of vim, less, git log --graph, a
// curses program and top, and an image sent by the graphics protocol and
// placed both normally and through placeholder cells.
class RecordedTerminalWindow : public TerminalWindow,
                               public ::testing::WithParamInterface<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    const auto [name, scale] = GetParam();
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    std::string path = std::string(VT_TESTDATA) + "/" + name + ".vt";
    if (name == "top") {
      // top as it draws itself on an 80x24 terminal.
      path = (xdg.path() / "top.vt").string();
      const std::string cmd = "TERM=xterm-256color script -qfec 'stty cols 80 rows 24; top -n 1' /dev/null > " +
                              path + " 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    } else if (name == "image") {
      const auto script = xdg.WriteFile("image.py", kImageFixture);
      path = (xdg.path() / "image.vt").string();
      const std::string cmd = "/usr/bin/python3 " + script.string() + " > " + path;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    start({{"NADRO_TERMINAL_RECORDING", path}, {"GDK_SCALE", std::to_string(scale)}});
  }
  // A python3 fixture: a 64x32 gradient as a PNG, sent once (id 7) with
  // the payload compressed again by zlib (o=z) in chunks of 4096, placed
  // at the cursor over 8x2 cells; then shown again through placeholder
  // cells of a virtual placement of the same size.
  static constexpr const char* kImageFixture = R"PY(
import base64, struct, sys, zlib
w, h = 64, 32
raw = b"".join(b"\0" + bytes(c for x in range(w) for c in (x * 4, y * 8, 255 - x * 4, 255)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
payload = base64.b64encode(zlib.compress(png)).decode()
out = sys.stdout
out.write("placed:\r\n")
parts = [payload[i:i + 4096] for i in range(0, len(payload), 4096)]
for i, part in enumerate(parts):
    keys = "a=T,f=100,o=z,i=7,c=8,r=2,q=2," if i == 0 else ""
    out.write("\033_G%sm=%d;%s\033\\" % (keys, 1 if i + 1 < len(parts) else 0, part))
out.write("\r\n\r\nplaceholders:\r\n\033_Ga=p,U=1,i=7,c=8,r=2,q=2\033\\")
marks = "\u0305\u030d\u030e\u0310\u0312\u033d\u033e\u033f"
for r in range(2):
    out.write("\033[38;5;7m" + "".join("\U0010EEEE" + marks[r] + marks[c] for c in range(8)) + "\033[39m\r\n")
)PY";
};

TEST_P(RecordedTerminalWindow, ShowsTheScreen) {
  const auto [name, scale] = GetParam();
  ASSERT_TRUE(app.Until([&] { return !app.Last("fed ").empty(); })) << "never fed";
  EXPECT_EQ(app.Last("fed "), "80x24");
  // The padding shows the theme's background, and text is drawn in the
  // cells: some pixel of the first rows differs from it.
  app.Settle(300);
  const long bg = window::PixelAt(xid, 2 * scale, 2 * scale);
  bool drawn = false;
  // Each read grabs the window: a coarse grid of the first rows.
  for (int y = 6; y < 40 && !drawn; y += 4)
    for (int x = 9; x < 400 && !drawn; x += 29) drawn = window::PixelAt(xid, x * scale, y * scale) != bg;
  EXPECT_TRUE(drawn) << "nothing drawn";
  if (name == "image") {
    // The gradient's blue end at the left of the placement (second row) and
    // of the placeholder cells (sixth row), its red end at their right.
    const int cellW = scale == 2 ? 15 : 8, cellH = scale == 2 ? 28 : 16, ox = 6 * scale, oy = 4 * scale;
    for (int row : {1, 5}) {
      SCOPED_TRACE(row);
      const int y = oy + row * cellH + cellH;
      const long left = window::PixelAt(xid, ox + cellW, y), right = window::PixelAt(xid, ox + 7 * cellW, y);
      EXPECT_GT(left & 0xff, (left >> 16) & 0xff) << std::hex << left << " more blue than red";
      EXPECT_GT((right >> 16) & 0xff, right & 0xff) << std::hex << right << " more red than blue";
    }
  }
  window::Screenshot(xid, std::string("terminal-") + name + "-scale" + std::to_string(scale));
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordedTerminalWindow,
                         ::testing::Combine(::testing::Values<std::string>("vim", "less", "gitlog", "redraw", "unicode",
                                                                           "top", "image"),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_scale" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace ruvo::plugins::terminal
