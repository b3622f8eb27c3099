// The session screen in the running app, against the test daemon on the
// fixed port: a sidebar pick shows the agent's transcript and the composer,
// a prompt typed there reaches the daemon byte for byte, and Ctrl+J turns
// to the agent's terminal surface, dialled through the daemon's "/v1/pty",
// and back.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/json/json.h"
#include "internal/logic/surface_memory.h"
#include "testing/display/display.h"

#include "testing/e2e/e2e.h"
#include "testing/e2e/pty_input.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// What the pane prints once attached.
constexpr char kPaneOutput[] = "pane says hello from the host\r\n";

int count(const std::string& in, const std::string& what) {
  int n = 0;
  for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + what.size())) n++;
  return n;
}

class SessionRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  static void Prepare(PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?"),
                                   agentRow("a1", "The session cookie expired early. I fixed the check.")});
    d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
  }
  Home home;
};

TEST_F(SessionRunning, APickShowsTheChatWhosePromptReachesTheDaemon) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();

  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  // The transcript's rows, read as a screen reader reads them, and the
  // composer under them.
  ASSERT_TRUE(app.WaitFor("table row", "The session cookie expired early. I fixed the check.")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "Why does login fail?")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();
  app.Screenshot("session-chat");

  ASSERT_TRUE(app.Click("entry", "Message"));
  ASSERT_TRUE(app.Type("ship it"));
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree();
  auto sent = d.Requests("/v1/prompt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"source":"claude","sessionId":"s1","text":"ship it","textMode":"typed","pastedText":[]})");
  // The echo shows at once.
  EXPECT_TRUE(app.WaitFor("table row", "ship it")) << app.Tree();
  app.Screenshot("session-sent");
  // The daemon's own row of the prompt, written as it arrived, takes the
  // echo's place: once the reply after it shows, the prompt is there once.
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  app.Daemon()->Transcripts().Append("s1", userRow("u2", "ship it", now));
  app.Daemon()->Transcripts().Append("s1", agentRow("a2", "Shipped."));
  ASSERT_TRUE(app.WaitFor("table row", "Shipped.")) << app.Tree();
  EXPECT_EQ(count(app.Tree(), "table row: ship it\n"), 1) << app.Tree();

  // Ctrl+J turns to the terminal: the composer goes and the pane is
  // dialled; its output is drawn on the terminal's screen and typed keys
  // reach the stream. Ctrl+J again comes back to the chat.
  auto& pty = app.Daemon()->Pty();
  ASSERT_TRUE(app.Key("ctrl+j"));
  ASSERT_TRUE(pty.WaitAccepted(1, std::chrono::seconds(30))) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("", "Terminal")) << app.Tree();
  // The header reads the attach state.
  EXPECT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  EXPECT_EQ(app.Tree().find("entry: Message"), std::string::npos) << app.Tree();
  EXPECT_TRUE(pty.FirstFramesOK());
  // The pane's bytes are drawn: the first row, right of where the cursor
  // starts, is blank until the stream sends a line, then carries ink.
  auto box = app.Bounds("", "Terminal");
  ASSERT_TRUE(box) << app.Tree();
  auto [bx, by, bw, bh] = *box;
  ASSERT_GT(bw, 300);
  ASSERT_GT(bh, 100);
  long bg = app.Pixel(bx + bw - 10, by + bh - 10);
  // A few lines through the first row's glyphs (each read grabs the window).
  auto inkInFirstRow = [&] {
    int n = 0;
    for (int y = by + 6; y <= by + 14; y += 4)
      for (int x = bx + 40; x < bx + 300; x += 4)
        if (app.Pixel(x, y) != bg) n++;
    return n;
  };
  EXPECT_EQ(inkInFirstRow(), 0);
  // An attach dialled before the pane was resolved is parked open beside the
  // pane's own when the pane arrives later, so one or two streams get it.
  EXPECT_GE(pty.Send(kPaneOutput, false), 1);
  EXPECT_TRUE(Eventually([&] { return inkInFirstRow() > 5; }));
  ASSERT_TRUE(app.Click("", "Terminal"));
  app.Screenshot("session-terminal");
  ASSERT_TRUE(app.Type("echo hi"));
  EXPECT_TRUE(Eventually([&] { return typedInto(pty).find("echo hi") != std::string::npos; })) << typedInto(pty);
  // The focused terminal keeps Ctrl for its program; the app's chords take
  // Ctrl+Shift there.
  ASSERT_TRUE(app.Key("ctrl+shift+j"));
  EXPECT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A prompt sent in one run is in the composer's history of the next: Up
// in the empty composer brings it back and Return sends it again.
// Two claude windows of one tmux session; the first is the multiplexer's
// focus.
constexpr char kTwoAgents[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]},)"
    R"({"id":"@2","label":"claude","agent":"claude","agentStatus":"idle","sessionId":"s2",)"
    R"("title":"Write the docs","cwd":"/src/docs","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"claude","agent":"claude","sessionId":"s2"}]}]}]}})";

// The session screen and the sidebar keep one memory of the surface shown
// per node: an agent turned to its terminal opens on its terminal again when
// it is picked after another agent's chat, and the settings hold that one
// memory with both agents in it.
TEST_F(SessionRunning, APickReopensTheSurfaceLastShownThere) {
  fs::path data = home.Path("data");
  Options o;
  o.Env = {{"NADRO_DATA_DIR", data.string()}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [](PortDaemon& d) {
    d.Events().Greeting({kGateway, kTwoAgents});
    d.Scripts().Script("/v1/workspaces/focus", daemon::Reply::Json(200, R"({"ok":true})"));
  };
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto showsTerminal = [&](bool want) {
    return Eventually([&] {
      return internal::Find(app.Pid(), "panel", "Terminal").has_value() == want &&
             internal::Find(app.Pid(), "entry", "Message").has_value() != want;
    });
  };

  // Nothing is remembered for the second agent: its chat, then its terminal.
  ASSERT_TRUE(app.WaitFor("table row", "Write the docs")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Write the docs"));
  ASSERT_TRUE(showsTerminal(false)) << "no chat after the first pick\n" << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Term"));
  ASSERT_TRUE(showsTerminal(true)) << "no terminal after the switch\n" << app.Tree();
  // The first agent's chat.
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(showsTerminal(false)) << "no chat of the first agent\n" << app.Tree();
  // Back to the second: its terminal, as it was left.
  ASSERT_TRUE(app.Click("table row", "Write the docs"));
  ASSERT_TRUE(showsTerminal(true)) << "the pick forgot the terminal\n" << app.Tree();
  app.Screenshot("session-remembered-terminal");

  app.Signal(SIGTERM);
  ASSERT_EQ(app.Wait(), 0) << app.Stderr();
  std::map<std::string, std::string> settings;
  std::ifstream in(data / "settings.json");
  std::stringstream file;
  file << in.rdbuf();
  ASSERT_FALSE(json::Unmarshal(file.str(), settings)) << file.str();
  ASSERT_EQ(settings.count("nadro.surface.memory"), 1u) << file.str();
  auto memory = nadro::logic::ParseSurfaceMemory(settings["nadro.surface.memory"], true);
  // Kept under the local machine and its default multiplexer (no pin).
  auto surface = [&](const std::string& node) {
    auto e = memory->find(nadro::logic::SurfaceKey("", "", node));
    return e == memory->end() ? std::string("none") : e->second.Surface;
  };
  EXPECT_EQ(surface("@2"), "term") << settings["nadro.surface.memory"];
  EXPECT_EQ(surface("@1"), "chat") << settings["nadro.surface.memory"];
}

TEST_F(SessionRunning, SentPromptsAreInTheHistoryAfterARestart) {
  fs::path data = home.Path("data");
  const std::string want =
      R"({"source":"claude","sessionId":"s1","text":"remember the expiry fix","textMode":"typed","pastedText":[]})";
  auto pick = [](App& app) {
    return PickChat(app, "Fix the login bug") &&
           app.WaitFor("table row", "Why does login fail?") && app.WaitFor("entry", "Message") &&
           app.Click("entry", "Message");
  };
  {
    App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    ASSERT_TRUE(pick(app)) << app.Tree();
    ASSERT_TRUE(app.Type("remember the expiry fix"));
    ASSERT_TRUE(app.Key("Return"));
    auto& d = app.Daemon()->Scripts();
    ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree();
    EXPECT_EQ(d.Requests("/v1/prompt")[0].body, want);
    app.Signal(SIGTERM);
    ASSERT_EQ(app.Wait(), 0) << app.Stderr();
  }
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(pick(app)) << app.Tree();
  ASSERT_TRUE(app.Key("Up"));
  app.Screenshot("session-history-recalled");
  ASSERT_TRUE(app.Key("Return"));
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree();
  auto sent = d.Requests("/v1/prompt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, want);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The agent's terminal in the running app: a copy the pane's program makes
// (OSC 52) lands on the desktop's CLIPBOARD, a stream the host ends reads
// "detached" in the header with a Reconnect button, and Reconnect dials
// again and reads "attached".
TEST_F(SessionRunning, TheTerminalCopiesAndReconnectsAfterTheHostEndsIt) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();

  auto& pty = app.Daemon()->Pty();
  ASSERT_TRUE(app.Key("ctrl+j"));
  ASSERT_TRUE(pty.WaitAccepted(1, std::chrono::seconds(30))) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  EXPECT_GE(pty.Send(kPaneOutput, false), 1);

  // "copied from the pane", written by the program in the pane.
  EXPECT_GE(pty.Send("\33]52;c;Y29waWVkIGZyb20gdGhlIHBhbmU=\a", false), 1);
  std::string clip;
  EXPECT_TRUE(Eventually([&] { return (clip = app.Clipboard()) == "copied from the pane"; })) << clip;
  app.Screenshot("session-terminal-live");

  // The host ends every stream.
  EXPECT_EQ(app.Tree().find("push button: Reconnect"), std::string::npos) << app.Tree();
  const int dialled = pty.Accepted();
  pty.CloseAll(1000, "");
  ASSERT_TRUE(app.WaitFor("", "detached")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Reconnect")) << app.Tree();
  app.Screenshot("session-terminal-detached");

  ASSERT_TRUE(app.Click("push button", "Reconnect"));
  ASSERT_TRUE(pty.WaitAccepted(dialled + 1, std::chrono::seconds(30))) << app.Stderr();
  EXPECT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("push button: Reconnect") == std::string::npos; })) << app.Tree();

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A long conversation as a user meets it: it opens at its newest rows, a
// prompt offers "Rewind to here", find counts its hits, the wheel scrolls
// up into older pages fetched 75 rows at a time, the scroll button comes
// back to the end, and a working agent shows its working line whose stop
// button sends Escape and reads "Interrupting…". The app logs its frames,
// so that the stop button is pressed once it holds still.
TEST_F(SessionRunning, ALongChatScrollsFindsAndStops) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"RUVO_FRAME_STATS", "all"}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   Prepare(d);
                   d.Transcripts().SetRows("s1", longTranscript());
                   d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& tx = app.Daemon()->Transcripts();

  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("table row", "Reply number 1999")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "Question number 1998")) << app.Tree();
  app.Screenshot("chat-newest");

  // A prompt's context menu, opened on its bubble.
  ASSERT_TRUE(app.Click("label", "Question number 1998", 3));
  EXPECT_TRUE(app.WaitFor("", "Rewind to here")) << app.Tree();
  app.Screenshot("chat-rewind-menu");
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Rewind to here") == std::string::npos; })) << app.Tree();

  // Find.
  ASSERT_TRUE(app.Key("ctrl+f"));
  // The find field takes the keyboard a frame after it opens.
  ASSERT_TRUE(Eventually([&] { return internal::Focused(app.Pid(), "entry", "Find in chat").value_or(false); }))
      << app.Tree();
  ASSERT_TRUE(app.Type("needle"));
  EXPECT_TRUE(app.WaitFor("", "1/3")) << app.Tree();
  app.Screenshot("chat-find");
  ASSERT_TRUE(app.Key("Return"));
  EXPECT_TRUE(app.WaitFor("", "2/3")) << app.Tree();
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("2/3") == std::string::npos; })) << app.Tree();

  // The wheel, up past the first page: older rows are asked for.
  tx.ClearReceived();
  auto older = [&] {
    for (const auto& m : tx.Received())
      if (m == R"({"type":"older","limit":75})") return true;
    return false;
  };
  ASSERT_TRUE(app.Wheel("table row", "Reply number 1999", true, 100));
  // The pointer stays over the chat; the wheel turns on there.
  EXPECT_TRUE(Eventually([&] { return older() || (app.Wheel("", "", true, 50) && older()); })) << app.Tree();
  app.Screenshot("chat-older");
  EXPECT_EQ(app.Tree().find("table row: Reply number 1999\n"), std::string::npos) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Scroll to bottom")) << app.Tree();
  ASSERT_TRUE(app.Click("push button", "Scroll to bottom"));
  EXPECT_TRUE(app.WaitFor("table row", "Reply number 1999")) << app.Tree();
  // The list glides on to its end, where the button goes.
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("push button: Scroll to bottom") == std::string::npos; }))
      << app.Tree();

  // The agent works: its working line and stop button.
  auto& events = app.Daemon()->Events();
  auto& d = app.Daemon()->Scripts();
  constexpr char kWorking[] = R"({"agentStatus":{"source":"claude","session":"s1","status":"working"}})";
  EXPECT_TRUE(Eventually([&] {
    events.Push(kWorking);
    return app.Tree().find("Working") != std::string::npos;
  })) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Stop")) << app.Tree();
  // The list's bottom padding follows the overlay a frame after the scroll
  // button went, moving the rows down: a press at the place read before
  // that lands beside the stop button, or is released off it.
  ASSERT_TRUE(app.WaitStill("push button", "Stop"));
  app.Screenshot("chat-working");
  ASSERT_TRUE(app.Click("push button", "Stop"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/keys").empty(); })) << app.Tree();
  auto keys = d.Requests("/v1/keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0].body.find(R"("Escape")"), std::string::npos) << keys[0].body;
  EXPECT_TRUE(app.WaitFor("", "Interrupting\u2026")) << app.Tree();
  app.Screenshot("chat-interrupting");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// Selecting across two rows: a drag from a reply into the prompt after it
// and Ctrl+C put both texts, joined by a blank line, on the clipboard;
// "Comment" on the selection hands it to the composer as a quote. The sent
// prompt's echo shows every quoted line and selects where it is shown.
TEST_F(SessionRunning, ADragAcrossTwoRowsCopiesAndQuotesBoth) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   Prepare(d);
                   d.Transcripts().SetRows("s1", longTranscript());
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("label", "Question number 1998")) << app.Tree();

  ASSERT_TRUE(app.Drag("label", "Reply number 1997 mentions the needle", "label", "Question number 1998"));
  ASSERT_TRUE(app.Key("ctrl+c"));
  EXPECT_TRUE(Eventually([&] { return app.Clipboard() == "Reply number 1997 mentions the needle\n\nQuestion number 1998"; }))
      << app.Clipboard();
  app.Screenshot("chat-selection");

  ASSERT_TRUE(app.Click("label", "Question number 1998", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "Comment")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Comment"));
  EXPECT_TRUE(app.WaitFor("entry", "Add a comment\u2026")) << app.Tree();
  app.Screenshot("chat-quote");

  // Sent, the quote of both rows goes above the typed prompt and the echo
  // shows it.
  ASSERT_TRUE(app.Click("entry", "Message"));
  ASSERT_TRUE(app.Type("explain this"));
  ASSERT_TRUE(app.Key("Return"));
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree();
  const std::string body = d.Requests("/v1/prompt")[0].body;
  EXPECT_NE(body.find(R"("text":"\u003e Reply number 1997 mentions the needle\n\u003e\n\u003e Question number 1998)"
                      R"(\n\nexplain this")"),
            std::string::npos)
      << body;
  EXPECT_TRUE(Eventually([&] { return count(app.Tree(), "explain this") > 0; })) << app.Tree();
  // The bubble reads the whole message, and draws each quoted line: ink
  // across the middle of the line, against the bubble's own colour in its
  // padding beside it. The message is five lines, the fourth blank.
  const std::string sent = "> Reply number 1997 mentions the needle\n>\n> Question number 1998\n\nexplain this";
  ASSERT_TRUE(app.WaitFor("label", sent)) << app.Tree();
  app.Screenshot("chat-quote-sent");
  auto box = app.Bounds("label", sent);
  ASSERT_TRUE(box);
  const auto [bx, by, bw, bh] = *box;
  auto differs = [](long a, long b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
    return d > 60;
  };
  auto inked = [&](int line) {
    for (int y : {by + bh * (2 * line + 1) / 10, by + bh * (2 * line + 1) / 10 - 2}) {
      const long bg = app.Pixel(bx - 6, y);
      for (int x = bx; x < bx + std::min(bw, 120); ++x)
        if (differs(app.Pixel(x, y), bg)) return true;
    }
    return false;
  };
  for (int line : {0, 1, 2, 4}) EXPECT_TRUE(inked(line)) << "line " << line << " of the sent bubble is blank";

  // The scripted daemon sends no row for the prompt, so the bubble is still
  // the faded echo: a drag across the middle of its box (the third of its
  // five lines) selects that line, where it is shown.
  ASSERT_TRUE(app.Drag("label", sent, "label", sent));
  ASSERT_TRUE(app.Key("ctrl+c"));
  EXPECT_TRUE(Eventually([&] { return app.Clipboard() == "> Question number 1998"; })) << app.Clipboard();
  app.Screenshot("chat-echo-selected");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A picture xclip put on the clipboard, pasted into the composer, goes
// with the typed prompt by the host's rule: inside the prompt where the
// daemon takes pictures there ("prompt.images"), else pasted into the pane
// first and the prompt after it.
TEST_F(SessionRunning, APicturePastedFromTheClipboardGoesWithThePrompt) {
  const std::string png = SolidPNG(0x3366cc, 64, 48);
  home.Seed("picture.png", png);
  const std::string file = home.Path("picture.png").string();
  // The same picture as a JPEG alone, as some programs copy one: it goes
  // as PNG.
  const std::string jpeg = home.Path("picture.jpg").string();
  ASSERT_EQ(testkit::display::Shared().Run("ffmpeg -loglevel error -f lavfi -i color=c=0x3366cc:s=64x48 -frames:v 1 '" +
                                           jpeg + "'"),
            0);
  const std::string withImages =
      R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2","prompt.images"]}})";
  struct Case {
    std::string gateway;
    bool inPrompt;
    std::string type, path;
  } cases[] = {
      {withImages, true, "image/png", file},
      {kGateway, false, "image/png", file},
      {withImages, true, "image/jpeg", jpeg},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.gateway + " " + tc.type);
    App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                   .Daemon = DaemonChoice::Scripted,
                   .Prepare = [&](PortDaemon& d) {
                     Prepare(d);
                     d.Events().Greeting({tc.gateway, kTree});
                     d.Scripts().Script("/v1/paste", daemon::Reply::Json(200, "{}"));
                   }});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    auto& d = app.Daemon()->Scripts();
    ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
    ASSERT_TRUE(PickChat(app, "Fix the login bug"));
    ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();
    ASSERT_EQ(testkit::display::Shared().Run("xclip -selection clipboard -t " + tc.type + " -i '" + tc.path + "'"), 0);
    ASSERT_TRUE(app.Click("entry", "Message"));
    ASSERT_TRUE(app.Key("ctrl+v"));
    // The paste reads the clipboard before the field takes keys again, and
    // Return sends what the field holds: each step waits for the last.
    ASSERT_TRUE(app.WaitFor("", "Image")) << app.Tree();
    ASSERT_TRUE(app.Type("what is this"));
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& t : internal::FocusedFieldTexts(app.Pid()))
        if (t == "what is this") return true;
      return false;
    })) << app.Tree();
    app.Screenshot(tc.type == "image/jpeg" ? "session-pasted-jpeg"
                   : tc.inPrompt           ? "session-pasted-picture"
                                           : "session-pasted-picture-old-host");
    ASSERT_TRUE(app.Key("Return"));
    ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree() << app.Stderr();

    struct image {
      std::string Data, MimeType;
      static constexpr auto JsonMembers() {
        return json::Fields("image", json::Field("data", &image::Data), json::Field("mimeType", &image::MimeType));
      }
    };
    struct body {
      std::string Source, SessionID, Text, Data, MimeType;
      std::vector<image> Images;
      static constexpr auto JsonMembers() {
        return json::Fields("body", json::Field("source", &body::Source), json::Field("sessionId", &body::SessionID),
                            json::Field("text", &body::Text), json::Field("data", &body::Data),
                            json::Field("mimeType", &body::MimeType), json::Field("images", &body::Images));
      }
    };
    auto prompts = d.Requests("/v1/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    body prompt;
    ASSERT_FALSE(json::Unmarshal(prompts[0].body, prompt)) << prompts[0].body;
    EXPECT_EQ(prompt.Source, "claude");
    EXPECT_EQ(prompt.SessionID, "s1");
    EXPECT_EQ(prompt.Text, "what is this");
    auto pastes = d.Requests("/v1/paste");
    if (tc.inPrompt) {
      EXPECT_TRUE(pastes.empty());
      ASSERT_EQ(prompt.Images.size(), 1u) << prompts[0].body;
      EXPECT_EQ(prompt.Images[0].MimeType, "image/png");
      const std::string got = base::DecodeBase64(prompt.Images[0].Data).value_or("");
      if (tc.type == "image/png") {
        EXPECT_EQ(got, png);
      } else {
        // A PNG of the JPEG's size: its header's width and height.
        ASSERT_GE(got.size(), 24u);
        EXPECT_EQ(got.substr(0, 8), "\x89PNG\r\n\x1a\n");
        auto be32 = [&](size_t at) {
          return (uint32_t(uint8_t(got[at])) << 24) | (uint32_t(uint8_t(got[at + 1])) << 16) |
                 (uint32_t(uint8_t(got[at + 2])) << 8) | uint32_t(uint8_t(got[at + 3]));
        };
        EXPECT_EQ(be32(16), 64u);
        EXPECT_EQ(be32(20), 48u);
      }
    } else {
      EXPECT_TRUE(prompt.Images.empty()) << prompts[0].body;
      ASSERT_EQ(pastes.size(), 1u);
      body paste;
      ASSERT_FALSE(json::Unmarshal(pastes[0].body, paste)) << pastes[0].body;
      EXPECT_EQ(paste.SessionID, "s1");
      EXPECT_EQ(paste.MimeType, "image/png");
      EXPECT_EQ(base::DecodeBase64(paste.Data), png);
      // The picture was pasted before the prompt was sent.
      auto all = d.Requests();
      auto at = [&](const std::string& path) {
        for (size_t i = 0; i < all.size(); i++)
          if (all[i].path == path) return i;
        return all.size();
      };
      EXPECT_LT(at("/v1/paste"), at("/v1/prompt"));
    }
    // The prompt's echo shows.
    EXPECT_TRUE(app.WaitFor("table row", "what is this")) << app.Tree();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
}

// The daemon going away while its chat is shown: once its event socket
// has failed a few times the chat says so in a dialog, whose "Try again"
// dials the socket again at once; when the daemon is back, it connects and
// the dialog goes.
TEST_F(SessionRunning, TheDaemonGoingAwayIsSaidAndTryAgainReconnects) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}}, .Daemon = DaemonChoice::Scripted,
                 .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& events = app.Daemon()->Events();
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("table row", "Why does login fail?")) << app.Tree();
  const std::string offline = "Can't reach the nadro daemon";
  EXPECT_EQ(app.Tree().find(offline), std::string::npos);

  // Gone: every new event connection is refused and the open one closes.
  events.Refuse(daemon::Reply::Error(503, "stopped"));
  events.CloseAll(1001, "going away");
  ASSERT_TRUE(app.WaitFor("dialog", offline)) << app.Tree();
  EXPECT_TRUE(app.WaitFor("label", "The local daemon isn't answering. Start it with nadro serve.")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Try again")) << app.Tree();
  app.Screenshot("session-offline");

  // "Try again" dials again at once: held at the daemon, the dial shows as
  // the dialog's busy "Connecting…" (a retry of the app's own keeps the
  // dialog as it was).
  events.HoldUpgrades(true);
  const size_t dials = d.Requests("/events").size();
  ASSERT_TRUE(app.Click("push button", "Try again"));
  EXPECT_TRUE(app.WaitFor("push button", "Connecting\u2026")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("dialog", offline)) << app.Tree();
  // The button is busy once the dial starts, before it reaches the daemon.
  EXPECT_TRUE(Eventually([&] { return d.Requests("/events").size() > dials; })) << "no dial reached the daemon";
  app.Screenshot("session-offline-retrying");

  // Back: the dial goes through, the dialog goes and the chat is there.
  const int accepted = events.Accepted();
  events.Refuse(std::nullopt);
  events.HoldUpgrades(false);
  EXPECT_TRUE(events.WaitAccepted(accepted + 1, kEventually)) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(offline) == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "Why does login fail?")) << app.Tree();
  app.Screenshot("session-back-online");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A reply naming an HTML visual: the page, fetched once from the daemon's
// file downloads, shows live inside the chat's card.
TEST_F(SessionRunning, AVisualShowsTheDaemonsPageInItsCard) {
  auto prepare = [](PortDaemon& d) {
    d.Events().Greeting({kGatewayFiles, kTree});
    d.Transcripts().SetRows(
        "s1", {userRow("u1", "Chart it"),
               agentRow("a1", R"(Here:\n::nadro-visual{file=\"/src/app/.nadro/visuals/chart.html\" title=\"Chart\"})")});
    d.Scripts().Script("/v1/files/download",
                       daemon::Reply::Text(200,
                                           "<body style='margin:0'><div style='height:200px;background:#ff0000'>"
                                           "</div></body>",
                                           "text/html"));
  };
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}}, .Daemon = DaemonChoice::Scripted,
                 .Prepare = prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  // The expand button comes with the loaded page.
  ASSERT_TRUE(app.WaitFor("push button", "Full screen")) << app.Tree();
  auto b = app.Bounds("push button", "Full screen");
  ASSERT_TRUE(b);
  // Left of and below the button lies the page, red as it draws itself.
  const int x = (*b)[0] - 40, y = (*b)[1] + (*b)[3] + 30;
  EXPECT_TRUE(Eventually([&] { return app.Pixel(x, y) == 0xff0000; }))
      << "the card shows " << std::hex << app.Pixel(x, y);
  app.Screenshot("session-visual");

  // Full screen shows the same page in the lightbox, without a second
  // fetch; Escape closes it and the card stays.
  ASSERT_TRUE(app.Click("push button", "Full screen"));
  ASSERT_TRUE(app.WaitFor("push button", "Close diagram")) << app.Tree();
  auto box = app.Bounds("push button", "Close diagram");
  ASSERT_TRUE(box);
  auto redAt = [&](int px) {
    for (int py = 40; py < 860; py += 8)
      if (app.Pixel(px, py) == 0xff0000) return true;
    return false;
  };
  EXPECT_TRUE(Eventually([&] { return redAt(720); })) << "the full-screen page is not shown";
  app.Screenshot("session-visual-full");
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return !app.Bounds("push button", "Close diagram"); })) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return app.Pixel(x, y) == 0xff0000; })) << "the card lost its page";
  auto got = d.Requests("/v1/files/download");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Query("path"), "/src/app/.nadro/visuals/chart.html");
}

// "Check for Updates…" from the application menu: an installed Linux
// program cannot update itself, so the dialog says so; OK closes it.
TEST_F(SessionRunning, CheckForUpdatesSaysThisCopyCannotUpdate) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  ASSERT_TRUE(app.Click("menu", "Nadro Desk")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("menu item", "Check for Updates\u2026")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Check for Updates\u2026"));
  ASSERT_TRUE(app.WaitFor("", "Updates aren't available for this copy")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "This copy of Nadro Desk can't update itself, for example because it is a development build."))
      << app.Tree();
  EXPECT_EQ(app.Tree().find("nadro.dev/download"), std::string::npos) << "this build names no download page";
  app.Screenshot("update-unavailable");
  ASSERT_TRUE(app.Click("push button", "OK"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Updates aren't available") == std::string::npos; }))
      << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
