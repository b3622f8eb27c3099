// The end-to-end harness: the built nadro-desk as a user starts it, on a
// private X display (Xvfb 1920x1080, openbox) with a session bus and the
// accessibility bus, in a temporary home with every XDG folder, and with a
// chosen daemon: none (the port closed), the scripted loopback test daemon
// on 127.0.0.1:24543, or the fake nadro-hook on an otherwise empty PATH.
// Tests find what the app shows as a screen reader does (role and name over
// AT-SPI), act as a user does (xdotool at the element's extents) and read
// what it left behind (files, the daemon's request log, the clipboard,
// standard error, the exit status).
//
// Every test that binds or expects 127.0.0.1:24543 is a peer test of a
// package that takes the CTest RESOURCE_LOCK kDaemonPortLock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/e2e/internal.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {

// The daemon's fixed address (the app probes it) and the lock name.
inline constexpr uint16_t kDaemonPort = 24543;
inline constexpr char kDaemonPortLock[] = "nadro-daemon-port";

// The greeting a test daemon's event socket sends first: a 0.9.0 gateway
// serving version 2 transcripts.
inline constexpr char kGateway[] =
    R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"]}})";
// The same gateway serving file downloads (the chat's HTML visuals).
inline constexpr char kGatewayFiles[] =
    R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2","files.v1"]}})";

// How long a wait for something that should happen lasts at most: generous,
// a wait that is met returns at once.
inline constexpr std::chrono::milliseconds kEventually{120000};

// The built program (build/app/bin/nadro-desk) and the fake daemon program.
std::string DeskBinary();
std::string FakeHookBinary();

// Empty when 127.0.0.1:port can be bound; otherwise which process holds it
// ("127.0.0.1:24543 is held by pid 123 (nadro-hook)"), or why it cannot.
std::string PortHolder(uint16_t port = kDaemonPort);

// A temporary home: HOME and every XDG folder inside it (config, data,
// cache, state, a private runtime folder, and the user folders of
// user-dirs.dirs: Desktop, Documents, Downloads, ...).
class Home {
 public:
  Home();
  const std::filesystem::path& Root() const { return dir_.path(); }
  std::filesystem::path Path(std::string_view rel) const { return dir_.Path(rel); }
  // Writes a file, making its folders.
  void Seed(std::string_view rel, std::string_view contents) const;
  // The environment a login session gives the app for this home.
  std::map<std::string, std::string> Env() const;

 private:
  TempDir dir_;
};

enum class DaemonChoice {
  None,      // nothing on the port (checked free)
  Scripted,  // the loopback test daemon, reached on 127.0.0.1:24543
  FakeHook,  // no daemon; the fake nadro-hook alone on PATH
};

// The scripted daemon reached on the fixed port: the test daemon (ephemeral
// port) behind a forwarder that holds 127.0.0.1:24543.
class PortDaemon {
 public:
  PortDaemon();
  ~PortDaemon();
  // Empty when it serves; otherwise why not (naming the port's holder).
  const std::string& Error() const { return error_; }
  testkit::daemon::Daemon& Scripts() { return daemon_; }
  // The daemon's sockets: events, transcripts and terminal streams.
  testkit::daemon::EventsEndpoint& Events() { return events_; }
  testkit::daemon::TranscriptsEndpoint& Transcripts() { return transcripts_; }
  testkit::daemon::PtyEndpoint& Pty() { return pty_; }

 private:
  struct Forwarder;
  testkit::daemon::Daemon daemon_;
  // After the daemon: they go first.
  testkit::daemon::EventsEndpoint events_{daemon_};
  testkit::daemon::TranscriptsEndpoint transcripts_{daemon_};
  testkit::daemon::PtyEndpoint pty_{daemon_};
  std::unique_ptr<Forwarder> fwd_;
  std::string error_;
};

struct Options {
  std::vector<std::string> Args{};
  // Added to (or, empty, removing) the session's variables.
  std::map<std::string, std::string> Env{};
  // The working folder; the home when empty.
  std::string Cwd{};
  DaemonChoice Daemon = DaemonChoice::None;
  // Without DISPLAY (and the bus) at all.
  bool NoDisplay = false;
  // Scripts the test daemon before the app starts.
  std::function<void(PortDaemon&)> Prepare{};
  // Another copy of the program to start; empty: the build's.
  std::string Program{};
};

// A running nadro-desk.
class App {
 public:
  App(const Home& home, Options o);
  ~App();  // kills it when still running
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  pid_t Pid() const { return pid_; }
  // Why it could not start (or the port was taken); empty when it runs.
  const std::string& StartError() const { return startError_; }
  PortDaemon* Daemon() { return daemon_.get(); }

  void Signal(int sig) const;
  // Waits for the end: the exit status, 128 + the signal when killed by
  // one, -1 when it still ran at the deadline.
  int Wait(std::chrono::milliseconds limit = kEventually);
  bool Running();
  // Everything written to standard error so far.
  std::string Stderr() const;

  // ---- the window ----
  // Waits for the app's top-level window to be mapped; its X id or 0.
  unsigned long WaitWindow(std::chrono::milliseconds limit = kEventually);
  // Waits for an element by AT-SPI role name ("push button", "frame") and
  // name; false at the deadline, after printing the app's accessibility tree
  // and saving a screenshot named after the wait.
  bool WaitFor(const std::string& role, const std::string& name, std::chrono::milliseconds limit = kEventually);
  // The frames the app has drawn so far, by its frame log (one line on
  // standard error for every frame of every window while it runs with
  // RUVO_FRAME_STATS=all): those that built and laid out a window again,
  // and those that only painted it again (nothing was left to build).
  // rested: the last frame said nothing asked for another after it.
  struct Drawn {
    int built = 0, repainted = 0;
    bool rested = false;
    int All() const { return built + repainted; }
  };
  Drawn Frames() const;
  // Waits until the first such element on screen keeps one box while the
  // app lays out `builds` frames or paints one without building, or until
  // the app has come to rest with it there (it must log its frames, see
  // Frames): a control whose place still changes (a list gliding, rows laid
  // out again) takes a click where it no longer is.
  // False at the deadline, after printing the app's accessibility tree.
  bool WaitStill(const std::string& role, const std::string& name, int builds = 3,
                 std::chrono::milliseconds limit = kEventually);
  // Clicks the centre of the first such element on screen (button 3: the
  // context menu).
  bool Click(const std::string& role, const std::string& name, int button = 1);
  // Moves the pointer to the centre of the first such element on screen.
  bool Hover(const std::string& role, const std::string& name);
  // Turns the wheel over the centre of the first such element (with no
  // role and name, where the pointer is): clicks of button 4 (up) or 5
  // (down).
  bool Wheel(const std::string& role, const std::string& name, bool up, int clicks);
  // Presses the left button at the start of the first element's box and
  // releases it at the end of the second's (before a resize handle laid
  // over that end), moving in steps between; both at the boxes' middle
  // height.
  bool Drag(const std::string& fromRole, const std::string& fromName, const std::string& toRole,
            const std::string& toName);
  // xdotool key chords ("ctrl+shift+p") and typing, to the focused window.
  bool Key(const std::string& chords);
  // Waits until the centre's terminal holds the keyboard. It takes it some
  // frames after the session shows "attached"; until then the app's chords
  // are Ctrl ones, and a Ctrl+Shift chord meant for the terminal (Ctrl+Shift+,
  // for the settings) does nothing. False at the deadline, after printing
  // the app's accessibility tree.
  bool WaitTerminalFocused(std::chrono::milliseconds limit = kEventually);
  bool Type(const std::string& text);
  // Picks path in the desktop's file chooser titled title, as a user does:
  // types it into the chooser's location field (Ctrl+L) and clicks Open.
  // False, with the reason on standard error, when a step failed.
  bool ChooseFile(const std::string& title, const std::string& path);
  // Saves the window as <NADRO_SCREENSHOT_DIR>/<name>.png when that is set.
  void Screenshot(const std::string& name);
  // The screen box, in X pixels, of the first such element on screen.
  std::optional<internal::Rect> Shown(const std::string& role, const std::string& name) const;
  // GDK_SCALE of the app's environment (1 without it).
  int Scale() const { return scale_; }
  // The window-relative box of the first such element on screen, if any.
  std::optional<std::array<int, 4>> Bounds(const std::string& role, const std::string& name);
  // The window's pixel at a point of it, 0xRRGGBB; -1 without a window.
  long Pixel(int x, int y);
  // The clipboard's text (xclip).
  std::string Clipboard() const;
  // The accessibility tree, one indented "role: name" line per element.
  std::string Tree() const;
  // Every editable field and its text, the focused one marked.
  std::string Fields() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string errPath_, startError_;
  std::unique_ptr<PortDaemon> daemon_;
  unsigned long xid_ = 0;
  int scale_ = 1;

  // The screen box of the first such element, waiting a while for one a
  // lookup missed; nullopt, told on standard error, when none shows.
  std::optional<internal::Rect> target(const std::string& role, const std::string& name) const;
};

// The shared display (Xvfb 1920x1080 with openbox and a bus); false when
// Xvfb is missing.
bool DisplayUp();

// "" while the shared display's window manager runs, else what became of it
// (with its log), for a failure's message.
std::string WindowManagerState();

// The app window's pixels (0xRRGGBB, row by row), from one capture; empty
// without a window.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  bool operator==(const Picture&) const = default;
};
Picture PictureOf(App& app);

// A PNG of one colour (0xRRGGBB), w×h pixels.
std::string SolidPNG(uint32_t rgb, int w, int h);
// A PNG of w×h pixels of pseudo-random colours (from seed): it does not
// compress, so it is about 3·w·h bytes.
std::string NoisePNG(int w, int h, uint32_t seed = 1);

// Opens the chat of the agent on the sidebar's row named row, as a user
// does: picks the row, then the header's "Chat" switch. A pick opens the
// surface last shown for that node, and the session screen starts on the
// terminal of the node the multiplexer focuses and remembers it, so the
// first pick of that agent shows its terminal.
bool PickChat(App& app, const std::string& row);

// Polls done until it holds or limit passed.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventually);

}  // namespace testkit::e2e
