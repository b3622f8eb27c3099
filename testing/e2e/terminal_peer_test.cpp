// The agent's terminal in the running app on a remote host: the host is
// this machine reached over the real sshd (its ssh wrapper first on the
// app's PATH), its daemon the test daemon behind it, and the agent's pane a
// real tmux pane on a private server. The app attaches the pane through its
// in-process desktop bridge (ssh, then `tmux attach` on the host); what is
// typed into the terminal runs in the pane, as `capture-pane` shows, a
// drag over the terminal selects and Ctrl+Shift+C copies, Ctrl+C
// interrupts the program, Ctrl+click opens a web address, and a file
// dropped on the terminal over XDND is uploaded to the host's daemon and
// its remote path pasted, escaped; vim, less and top show in the pane.
// With NADRO_SCREENSHOT_DIR set the states are saved there.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/sshd/sshd.h"
#include "testing/window/x11.h"
#include "testing/temp_dir.h"

// Xlib last: its macros (None, Status) clash with the names above.
#include "testing/darwin/xdnd_source.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] =
    R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"devbox.example.com"})";
// Where the host's daemon says it stored the dropped file.
constexpr char kStored[] = "/srv/uploads/report 2026 (final).txt";

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sequence for the terminal tmux runs in, passed through tmux (which
// takes it with allow-passthrough on): in a DCS "tmux;" with every escape
// doubled.
std::string throughTmux(const std::string& seq) {
  std::string out = "\33Ptmux;";
  for (char c : seq) out += c == '\33' ? std::string("\33\33") : std::string(1, c);
  return out + "\33\\";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
  }
  return out;
}

class TerminalRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display these tests start (unless the program started one
    // already): room for the window at scale 2, 1440x900 points taking
    // 2880x1800 pixels.
    ::setenv("NADRO_XVFB_SCREEN", "3840x2160x24", 0);
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    if (!testkit::sshd::Available()) GTEST_SKIP() << "no sshd";
    if (CommandOutput("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    // The agent's pane: a plain sh with a short prompt, on a server of its own.
    ASSERT_EQ(Tmux("new-session -d -s w -x 100 -y 30 'env PS1=ps1. sh' && echo ok"), "ok\n");
  }
  void TearDown() override {
    app.reset();
    Tmux("kill-server");
  }

  // A tmux command against the test's server; its output.
  std::string Tmux(const std::string& args) const {
    return CommandOutput("tmux -S " + shellQuote(sock) + " -f /dev/null " + args + " 2>&1");
  }
  std::string Capture() const { return Tmux("capture-pane -p -t w:"); }
  std::vector<std::string> Pane() const { return lines(Capture()); }
  bool PaneHasLine(const std::string& want) const {
    for (const auto& l : Pane())
      if (l == want) return true;
    return false;
  }
  bool PaneHas(const std::string& want) const { return Capture().find(want) != std::string::npos; }
  // The workspace tree the daemon reports: one tmux session "w" whose one
  // window runs claude in the real pane.
  std::string Tree() const {
    std::string window = Tmux("display -p -t w: '#{window_id}'"), pane = Tmux("display -p -t w: '#{pane_id}'");
    window.pop_back();
    pane.pop_back();
    return R"({"workspaces":{"kind":"tmux","groups":[{"id":"w","label":"w","focused":true,"children":[)"
           R"({"id":")" + window + R"(","label":"claude","focused":true,"agent":"claude","agentStatus":"idle",)"
           R"("sessionId":"s1","title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
           R"("panes":[{"id":")" + pane + R"(","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
  }

  // Starts the app on the host it used last, the daemon behind sshd, whose
  // multiplexer is the test's tmux server; picks the agent and turns to its
  // terminal with Ctrl+J, which attaches the pane over ssh; clicks into it.
  void Open(std::map<std::string, std::string> env = {}) {
    events.Greeting({kGateway, Tree()});
    transcripts.SetRows("s1", {userRow("u1", "Why does login fail?"), agentRow("a1", "The cookie expired early.")});
    d.Script("/v1/version", daemon::Reply::Json(200, kVersion));
    const std::string target = sshd.Target(d.port());
    home.Seed("data/settings.json", R"({"nadro.activeHost":")" + target + R"(","nadro.recentHosts":"[\")" + target +
                                        R"(\"]","nadro.activeMux:)" + target + R"(":"tmux:)" + sock + R"("})");
    env["NADRO_DATA_DIR"] = home.Path("data").string();
    env["PATH"] = sshd.wrapper().substr(0, sshd.wrapper().rfind('/')) + ":/usr/bin:/bin";
    Options o;  // no daemon on this machine
    o.Env = env;
    app = std::make_unique<App>(home, o);
    ASSERT_EQ(app->StartError(), "");
    ASSERT_NE(xid = app->WaitWindow(), 0u) << app->Stderr();
    ASSERT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree() << app->Stderr();
    ASSERT_TRUE(PickChat(*app, "Fix the login bug"));
    ASSERT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
    ASSERT_TRUE(app->Key("ctrl+j"));
    ASSERT_TRUE(app->WaitFor("", "Terminal")) << app->Tree();
    ASSERT_TRUE(app->WaitFor("", "attached")) << app->Tree() << app->Stderr();
    ASSERT_TRUE(Eventually([&] { return Tmux("list-clients -F '#{client_session}'") == "w\n"; }))
        << Tmux("list-clients");
    ASSERT_TRUE(app->Click("", "Terminal"));
    Refresh();
    ASSERT_TRUE(box) << app->Tree();
    ASSERT_GT(rows, 5);
    ASSERT_GT(cols, 20);
  }
  // The client's size as tmux has it now, and the terminal's place. The
  // app's size for the pane's terminal reaches tmux over ssh after the
  // attach, so a size read right after it can still be the first one
  // (80x24), and the window's layout may still move the terminal then; what
  // samples pixels by rows and columns reads both again first.
  void Refresh() {
    rows = std::atoi(Tmux("display -p -t w: '#{client_height}'").c_str());
    cols = std::atoi(Tmux("display -p -t w: '#{client_width}'").c_str());
    auto shown = app->Shown("", "Terminal");
    auto inWindow = app->Bounds("", "Terminal");
    if (!shown || !inWindow) return;
    box = shown;
    ox = box->x - (*inWindow)[0];
    oy = box->y - (*inWindow)[1];
  }
  // Where the samples were taken, for a failure's message.
  std::string Where() const {
    return " (terminal at " + std::to_string(box->x) + "," + std::to_string(box->y) + " " + std::to_string(box->w) +
           "x" + std::to_string(box->h) + ", client " + std::to_string(cols) + "x" + std::to_string(rows) + ")";
  }
  // Types a command line and Return.
  void Run(const std::string& line) {
    ASSERT_TRUE(app->Type(line));
    ASSERT_TRUE(app->Key("Return"));
  }
  // The screen row (from the top, 0-based) of the first pane line holding
  // text; -1 when none.
  int RowOf(const std::string& text) const {
    auto p = Pane();
    for (size_t i = 0; i < p.size(); i++)
      if (p[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // The screen's y of a row's middle: the client's rows fill the terminal.
  int RowY(int row) const { return box->y + (2 * row + 1) * box->h / (2 * rows); }
  int ColX(int col) const { return box->x + (2 * col + 1) * box->w / (2 * cols); }
  // The window's pixel at a point of the screen.
  long Ink(int x, int y) { return app->Pixel(x - ox, y - oy); }
  // Whether the window shows the pane as tmux holds it now, against the
  // terminal's background bg: every row with text has ink in the middle
  // half of its height over its first written cells, and a blank row none
  // over its first cells (the cursor's aside). tmux holds a program's screen
  // before it reaches the window. The cells are whole pixels, the
  // terminal's spare pixels around them. unshown: the first row that
  // differs.
  bool ShowsPane(long bg) {
    Refresh();
    unshown = "no terminal";
    if (!box || rows <= 0 || cols <= 0) return false;
    const std::vector<std::string> pane = Pane();
    int cx = -1, cy = -1;
    std::istringstream(Tmux("display -p -t w: '#{cursor_x} #{cursor_y}'")) >> cx >> cy;
    const Picture pic = PictureOf(*app);
    unshown = "no picture of the window";
    if (pic.px.empty()) return false;
    const int cw = box->w / cols, ch = box->h / rows;
    const int x0 = box->x - ox + (box->w - cols * cw) / 2, y0 = box->y - oy + (box->h - rows * ch) / 2;
    // Whether a pixel other than the background is in columns [from, to)
    // of the row, the cursor's cell left out.
    auto inked = [&](int r, int from, int to, bool cursorOut) {
      for (int y = y0 + r * ch + ch / 4; y < y0 + r * ch + 3 * ch / 4; y++)
        for (int c = from; c < to; c++) {
          if (cursorOut && r == cy && c == cx) continue;
          for (int x = x0 + c * cw; x < x0 + (c + 1) * cw; x++)
            if (x >= 0 && y >= 0 && x < pic.w && y < pic.h && long(pic.at(x, y)) != bg) return true;
        }
      return false;
    };
    constexpr int kCells = 12;
    for (int r = 0; r < static_cast<int>(pane.size()) && r < rows - 1; r++) {
      const std::string& line = pane[size_t(r)];
      const size_t first = line.find_first_not_of(' ');
      // Bytes are columns up to the first that is not ASCII.
      const bool ascii = first == std::string::npos || static_cast<unsigned char>(line[first]) < 0x80;
      const bool text = first != std::string::npos && ascii;
      const int from = text ? static_cast<int>(first) : 0, to = std::min(cols, from + kCells);
      if (first != std::string::npos && !ascii) continue;
      if (inked(r, from, to, !text) != text) {
        unshown = "row " + std::to_string(r) + (text ? " has no ink: \"" + line + "\"" : " is blank in the pane");
        return false;
      }
    }
    unshown.clear();
    return true;
  }
  std::string unshown;
  // The pane's size, as tmux keeps it: {columns, rows}.
  std::pair<int, int> PaneSize() const {
    return {std::atoi(Tmux("display -p -t w: '#{pane_width}'").c_str()),
            std::atoi(Tmux("display -p -t w: '#{pane_height}'").c_str())};
  }

  testkit::sshd::Server sshd;
  daemon::Daemon d;
  daemon::EventsEndpoint events{d};
  daemon::TranscriptsEndpoint transcripts{d};
  TempDir ctl{"term-e2e"};
  std::string sock = ctl.Path("tmux").string();
  Home home;
  std::unique_ptr<App> app;
  unsigned long xid = 0;
  std::optional<internal::Rect> box;
  int rows = 0, cols = 0, ox = 0, oy = 0;
};

TEST_F(TerminalRunning, AnAgentsTmuxPaneOnAnSshHostTakesKeysCopiesAndADroppedFile) {
  d.Script("/v1/upload", daemon::Reply::Json(200, R"({"ok":true,"path":")" + std::string(kStored) + R"("})"));
  // The desktop's handler of https links: a stub that notes its argument.
  const fs::path opened = home.Path("opened");
  home.Seed("stub.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened.string() + "\n");
  fs::permissions(home.Path("stub.sh"), fs::perms::owner_all);
  home.Seed(".local/share/applications/stub-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" + home.Path("stub.sh").string() +
                " %u\nMimeType=x-scheme-handler/https;\n");
  home.Seed(".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n");
  ASSERT_NO_FATAL_FAILURE(Open());

  // Typed keys run in the pane.
  ASSERT_NO_FATAL_FAILURE(Run("echo hi-$((6*7))"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("hi-42"); })) << Capture();
  app->Screenshot("terminal-remote-typed");

  // A drag across the row of "hi-42" selects it and Ctrl+Shift+C puts it
  // on the CLIPBOARD; Ctrl+C stays the program's.
  Refresh();
  const int y = RowY(RowOf("hi-42"));
  ASSERT_GE(RowOf("hi-42"), 0);
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(box->x + 2) + " " + std::to_string(y) +
                                           " mousedown 1 sleep 0.05 mousemove " + std::to_string(box->x + 60) + " " +
                                           std::to_string(y) + " sleep 0.05 mousemove " +
                                           std::to_string(box->x + box->w - 4) + " " + std::to_string(y) +
                                           " sleep 0.05 mouseup 1"),
            0);
  ASSERT_TRUE(app->Key("ctrl+shift+c"));
  std::string clip;
  EXPECT_TRUE(Eventually([&] { return (clip = app->Clipboard()) == "hi-42"; })) << clip;
  app->Screenshot("terminal-remote-selection");
  ASSERT_NO_FATAL_FAILURE(Run("sleep 100"));
  EXPECT_TRUE(Eventually([&] { return Tmux("display -p -t w: '#{pane_current_command}'") == "sleep\n"; }))
      << Tmux("display -p -t w: '#{pane_current_command}'");
  ASSERT_TRUE(app->Key("ctrl+c"));
  // The next command is typed once the shell prompts again: typed while
  // sleep is still ending, the terminal echoes it on the ^C line and its
  // output follows the new prompt on one line.
  EXPECT_TRUE(Eventually([&] {
    auto p = Pane();
    while (!p.empty() && p.back().empty()) p.pop_back();
    return !p.empty() && p.back() == "ps1.";
  })) << Capture();
  ASSERT_NO_FATAL_FAILURE(Run("echo status=$?"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("status=130"); })) << Capture();

  // Ctrl+click on a web address the program printed opens it with the
  // desktop's handler.
  ASSERT_NO_FATAL_FAILURE(Run("echo https://example.com/docs"));
  ASSERT_TRUE(Eventually([&] { return PaneHasLine("https://example.com/docs"); })) << Capture();
  int link = -1;
  auto pane = Pane();
  for (size_t i = 0; i < pane.size(); i++)
    if (pane[i] == "https://example.com/docs") link = static_cast<int>(i);
  ASSERT_GE(link, 0);
  Refresh();
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(ColX(6)) + " " +
                                           std::to_string(RowY(link)) + " keydown ctrl sleep 0.1 click 1 keyup ctrl"),
            0);
  EXPECT_TRUE(Eventually([&] { return readFile(opened) == "https://example.com/docs\n"; })) << readFile(opened);

  // A file dropped on the terminal from another application: uploaded to
  // the host's daemon, and the path it was stored under pasted, escaped,
  // after what is typed.
  home.Seed("notes.txt", "dropped bytes\n");
  ASSERT_TRUE(app->Type("printf '<%s>\\n' "));
  testkit::darwin::XdndSource src(testkit::display::Shared().Display(),
                                  {{"text/uri-list", "file://" + home.Path("notes.txt").string() + "\r\n"}});
  ASSERT_TRUE(src.Ok());
  const int cx = box->x + box->w / 2, cy = box->y + box->h / 2;
  auto dropped = src.Drag(xid, {{cx, cy}, {cx + 10, cy}});
  EXPECT_TRUE(dropped.accepted);
  EXPECT_TRUE(dropped.finished && dropped.finishAccepted);
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/upload").empty(); })) << Capture() << app->Stderr();
  auto up = d.Requests("/v1/upload");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].Query("name"), "notes.txt");
  EXPECT_EQ(up[0].body, "dropped bytes\n");
  EXPECT_TRUE(Eventually([&] { return PaneHas("report\\ 2026\\ \\(final\\).txt"); })) << Capture();
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine(std::string("<") + kStored + ">"); })) << Capture();
  app->Screenshot("terminal-remote-dropped");

  // The host ends the client: the header says so and Reconnect attaches
  // again.
  ASSERT_EQ(Tmux("detach-client -s w"), "");
  ASSERT_TRUE(app->WaitFor("", "detached")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("push button", "Reconnect")) << app->Tree();
  app->Screenshot("terminal-remote-detached");
  ASSERT_TRUE(app->Click("push button", "Reconnect"));
  EXPECT_TRUE(app->WaitFor("", "attached")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return Tmux("list-clients -F '#{client_session}'") == "w\n"; }))
      << Tmux("list-clients");

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

// The pane's history through Shift+Page Up. tmux runs on the terminal's
// alternate screen, which keeps no history, so the key goes on to tmux;
// bound there to copy mode, as users bind it, it shows the pane's earlier
// lines. 200 numbered lines, a random choice of them starting with three
// inverse cells, so the rows shown are told apart from any other run of
// lines by their first cells alone; they are matched against the lines
// tmux keeps (`capture-pane -S`).
TEST_F(TerminalRunning, ShiftPageUpShowsThePanesHistory) {
  std::mt19937 random(7);
  std::vector<bool> marked;
  std::string text;
  for (int i = 0; i < 200; i++) {
    marked.push_back(random() % 2 == 1);
    text += (marked.back() ? "\33[7m   \33[m" : "   ") + std::to_string(i) + "\n";
  }
  home.Seed("numbered.txt", text);
  ASSERT_EQ(Tmux("bind -n S-PPage copy-mode -eu"), "");
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Run("cat " + home.Path("numbered.txt").string()));
  // The prompt again, after the last line.
  ASSERT_TRUE(Eventually([&] {
    auto p = Pane();
    while (!p.empty() && p.back().empty()) p.pop_back();
    return p.size() >= 2 && p[p.size() - 2] == "   199" && p.back() == "ps1.";
  })) << Capture();
  Refresh();
  const long bg = Ink(ColX(cols - 1), RowY(0));
  const int ph = PaneSize().second;

  // Each kept line's first cell: inked, blank, or either (a line not of
  // the file).
  auto first = [&](const std::string& l) -> int {
    if (l.size() < 4 || l.rfind("   ", 0) != 0 || l.find_first_not_of("0123456789", 3) != std::string::npos) return -1;
    return marked[std::stoi(l.substr(3))] ? 1 : 0;
  };
  // The first cells of the shown rows ('#' inked), and where among the
  // kept lines (history, then the screen) a run of lines fits them.
  std::string shown;
  auto starts = [&](const std::vector<std::string>& kept) {
    Refresh();
    shown.clear();
    for (int r = 0; r < ph; r++) shown += Ink(ColX(1), RowY(r)) != bg ? '#' : '.';
    std::vector<int> fit;
    for (size_t k = 0; k + ph <= kept.size(); k++) {
      bool fits = true;
      for (int r = 0; r < ph && fits; r++) {
        const int want = first(kept[k + r]);
        fits = want < 0 || want == (shown[r] == '#');
      }
      if (fits) fit.push_back(static_cast<int>(k));
    }
    return fit;
  };
  auto kept = [&] { return lines(Tmux("capture-pane -p -t w: -S -300")); };
  // Before: the screen's lines; after, one run of earlier lines.
  std::vector<int> fit;
  std::vector<std::string> all = kept();
  const int bottom = static_cast<int>(all.size()) - ph;
  // A failed check's message: the rows sampled, where, and where they fit.
  auto said = [&] {
    return "rows shown " + shown + ", fitting " + ::testing::PrintToString(fit) + " of " + std::to_string(all.size()) +
           Where();
  };
  EXPECT_TRUE(Eventually([&] { return (fit = starts(all)) == std::vector<int>{bottom}; }))
      << said();
  ASSERT_TRUE(app->Key("shift+Prior"));
  EXPECT_TRUE(Eventually([&] { return (fit = starts(all)).size() == 1 && fit[0] < bottom; }))
      << said();
  app->Screenshot("terminal-history");

  // q leaves copy mode; a typed command runs and shows at the bottom.
  ASSERT_TRUE(app->Type("q"));
  ASSERT_TRUE(Eventually([&] { return Tmux("display -p -t w: '#{pane_in_mode}'") == "0\n"; }));
  ASSERT_NO_FATAL_FAILURE(Run("echo back-$((2*3))"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("back-6"); })) << Capture();
  EXPECT_TRUE(Eventually([&] {
    all = kept();
    return (fit = starts(all)) == std::vector<int>{static_cast<int>(all.size()) - ph};
  })) << said();
  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

// A program sets the pointer's shape over the terminal with OSC 22; the
// display shows it once the pointer moves.
TEST_F(TerminalRunning, OSC22SetsThePointerShape) {
  ASSERT_EQ(Tmux("set -g allow-passthrough on"), "");
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Case {
    const char* asked;  // nullptr: nothing asked yet
    const char* shown;
  } cases[] = {{nullptr, "text"}, {"pointer", "pointer"}, {"crosshair", "crosshair"},
               {"help", "help"},   {"zoom-in", "zoom-in"}, {"all-scroll", "all-scroll"},
               {"move", "move"},   {"", "text"}};
  int x = box->x + box->w / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked ? c.asked : "nothing");
    if (c.asked) {
      home.Seed("shape", throughTmux(std::string("\33]22;") + c.asked + "\33\\"));
      ASSERT_NO_FATAL_FAILURE(Run("cat " + home.Path("shape").string()));
    }
    std::string shown;
    EXPECT_TRUE(Eventually([&] {
      x = x == box->x + box->w / 2 ? x + 3 : box->x + box->w / 2;
      testkit::display::Shared().Run("xdotool mousemove " + std::to_string(x) + " " +
                                     std::to_string(box->y + box->h / 2));
      return (shown = testkit::window::CursorName()) == c.shown;
    })) << shown;
  }
  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

// vim, less and top in the remote pane at GDK_SCALE 1 and 2, saved for a
// person to look at once the window shows what the pane holds; top's
// inverse header row is drawn in the text colour where the screen is
// otherwise blank.
class TerminalPrograms : public TerminalRunning, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TerminalRunning::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The display is the program's: one an earlier test started smaller
    // cannot hold the window at scale 2 (CTest runs each test alone).
    std::istringstream root(testkit::display::Shared().Output("xwininfo -root"));
    int w = 0, h = 0;
    for (std::string l; std::getline(root, l);) {
      if (l.find("Width:") != std::string::npos) w = std::atoi(l.substr(l.find(':') + 1).c_str());
      if (l.find("Height:") != std::string::npos) h = std::atoi(l.substr(l.find(':') + 1).c_str());
    }
    ASSERT_TRUE(w >= 1440 * GetParam() && h >= 900 * GetParam())
        << "the display is " << w << "x" << h << ", started by an earlier test of this program; run this test alone";
  }
};

TEST_P(TerminalPrograms, VimLessAndTopShowInThePane) {
  const std::string scale = std::to_string(GetParam());
  std::string text;
  for (int i = 1; i <= 80; i++) text += "line " + std::to_string(i) + " of the poem\n";
  home.Seed("poem.txt", text);
  const std::string poem = home.Path("poem.txt").string();
  ASSERT_NO_FATAL_FAILURE(Open({{"GDK_SCALE", scale}}));
  // The whole window on the screen, in X pixels at the scale.
  ASSERT_EQ(testkit::window::Size(xid), std::make_pair(1440 * GetParam(), 900 * GetParam()));
  ASSERT_NO_FATAL_FAILURE(Run("clear"));
  ASSERT_TRUE(Eventually([&] { return RowOf("ps1.") == 0; })) << Capture();
  // The background where nothing is written, right of the prompt.
  Refresh();
  const long bg = Ink(ColX(cols * 3 / 4), RowY(0));
  ASSERT_GE(bg, 0);

  ASSERT_NO_FATAL_FAILURE(Run("vim -u NONE -N " + poem));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("line 1 of the poem") && PaneHas("80L"); })) << Capture();
  EXPECT_TRUE(Eventually([&] { return ShowsPane(bg); }))
      << "vim's screen never reached the window: " << unshown << Where();
  app->Screenshot("terminal-vim-scale" + scale);
  ASSERT_TRUE(app->Type(":q"));
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(Eventually([&] { return Tmux("display -p -t w: '#{pane_current_command}'") == "sh\n"; })) << Capture();

  ASSERT_NO_FATAL_FAILURE(Run("less " + poem));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("line 1 of the poem") && !PaneHas("ps1."); })) << Capture();
  ASSERT_TRUE(app->Key("space"));
  EXPECT_TRUE(Eventually([&] { return !PaneHasLine("line 1 of the poem") && PaneHas(" of the poem"); }))
      << Capture();
  EXPECT_TRUE(Eventually([&] { return ShowsPane(bg); }))
      << "less's second page never reached the window: " << unshown << Where();
  app->Screenshot("terminal-less-scale" + scale);
  ASSERT_TRUE(app->Type("q"));
  ASSERT_TRUE(Eventually([&] { return Tmux("display -p -t w: '#{pane_current_command}'") == "sh\n"; })) << Capture();

  // git log --graph of a history with a merge: the graph's lines.
  const std::string repo = home.Path("repo").string();
  ASSERT_EQ(CommandOutput("mkdir -p " + repo + " && cd " + repo +
                          " && git init -q -b main && git config user.email t@example.com && git config user.name T"
                          " && git commit -q --allow-empty -m base && git checkout -q -b side"
                          " && git commit -q --allow-empty -m 'on the side' && git checkout -q main"
                          " && git commit -q --allow-empty -m 'on main' && git merge -q --no-edit side && echo ok"),
            "ok\n");
  ASSERT_NO_FATAL_FAILURE(Run("clear; git -C " + repo + " --no-pager log --graph --oneline --color=always"));
  EXPECT_TRUE(Eventually([&] { return PaneHas("|\\") && PaneHas("on the side") && PaneHas("base"); })) << Capture();
  EXPECT_TRUE(Eventually([&] { return ShowsPane(bg); }))
      << "git's graph never reached the window: " << unshown << Where();
  app->Screenshot("terminal-gitlog-scale" + scale);

  ASSERT_NO_FATAL_FAILURE(Run("top -d 1"));
  ASSERT_TRUE(Eventually([&] { return RowOf("PID USER") >= 0; })) << Capture();
  const int header = RowOf("PID USER");
  // The header's inverse cells: its second cell, blank, in the text colour.
  EXPECT_TRUE(Eventually([&] { return Ink(ColX(1), RowY(header)) != bg; })) << Capture();
  app->Screenshot("terminal-top-scale" + scale);
  ASSERT_TRUE(app->Type("q"));
  ASSERT_TRUE(Eventually([&] { return Tmux("display -p -t w: '#{pane_current_command}'") == "sh\n"; })) << Capture();

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

// A picture a program sends with the kitty graphics protocol is drawn at
// the cursor, over the cells it was given, at both scales.
TEST_P(TerminalPrograms, AnImageAProgramSendsIsDrawn) {
  const std::string scale = std::to_string(GetParam());
  // 8x8 RGB pixels of one colour, shown over 10 columns and 4 rows.
  // "M8xm" is base64 for the bytes 33 cc 66.
  std::string pixels;
  for (int i = 0; i < 64; i++) pixels += "M8xm";
  // The picture goes last, to the pane's third row, the first blank one
  // after "above" (tmux repositions its cursor after passed-through bytes);
  // the cursor stays (C=1).
  home.Seed("picture.txt", "above\n\n\n\n\nbelow\n" +
                               throughTmux("\33[3;1H\33_Gf=24,s=8,v=8,a=T,q=2,C=1,c=10,r=4;" + pixels + "\33\\"));
  ASSERT_EQ(Tmux("set -g allow-passthrough on"), "");
  ASSERT_NO_FATAL_FAILURE(Open({{"GDK_SCALE", scale}}));
  ASSERT_NO_FATAL_FAILURE(Run("clear"));
  ASSERT_TRUE(Eventually([&] { return RowOf("ps1.") == 0; })) << Capture();
  ASSERT_NO_FATAL_FAILURE(Run("cat " + home.Path("picture.txt").string()));
  ASSERT_TRUE(Eventually([&] { return PaneHasLine("below"); })) << Capture();
  ASSERT_EQ(RowOf("above"), 1) << Capture();
  constexpr long kGreen = 0x33cc66;
  struct Cell {
    int col, row;
    bool image;
  } cells[] = {
      {5, 3, true}, {1, 2, true}, {8, 5, true}, {13, 3, false}, {2, 1, false}, {2, 6, false},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
    EXPECT_TRUE(Eventually([&] { return (Ink(ColX(c.col), RowY(c.row)) == kGreen) == c.image; }))
        << std::hex << Ink(ColX(c.col), RowY(c.row)) << "\n" << Capture();
  }
  app->Screenshot("terminal-image-scale" + scale);
  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Scales, TerminalPrograms, ::testing::Values(1, 2));

}  // namespace
}  // namespace testkit::e2e
