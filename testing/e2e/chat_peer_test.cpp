// The chat in the running app, against the test daemon on the fixed port,
// as a user meets it: pictures open in the lightbox and are saved into the
// download folder, find steps with the keyboard, the minimap's outline
// glides to a prompt, older pages show their pill while they load, and a
// sub-agent's thread opens from its tab and Escape returns.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/window/x11.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ChatRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  std::unique_ptr<App> start(std::function<void(PortDaemon&)> more) {
    auto app = std::make_unique<App>(
        home, Options{.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                      .Daemon = DaemonChoice::Scripted,
                      .Prepare = [more](PortDaemon& d) {
                        d.Events().Greeting({kGateway, kTree});
                        d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
                        more(d);
                      }});
    return app;
  }
  // Starts, picks the agent and waits for a row of its transcript.
  bool open(App& app, const std::string& row) {
    if (!app.StartError().empty()) return false;
    if (!app.WaitWindow()) return false;
    return PickChat(app, "Fix the login bug") &&
           app.WaitFor("table row", row);
  }
  static void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  Home home;
};

// Three pictures in a prompt: a tile opens the lightbox on its picture,
// Right and Left move between them, Escape closes; Download offers the
// save dialog in the download folder the user's folders file names, and
// Enter writes the picture there byte for byte.
TEST_F(ChatRunning, APictureOpensInTheLightboxAndIsSavedIntoTheDownloadFolder) {
  // The user's download folder is not the default one.
  home.Seed(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  fs::create_directories(home.Path("Incoming"));
  const std::vector<uint32_t> colours = {0xff0000, 0x00ff00, 0x0000ff};
  std::vector<std::string> pngs;
  for (uint32_t c : colours) pngs.push_back(SolidPNG(c, 400, 300));
  auto app = start([&pngs](PortDaemon& d) {
    d.Transcripts().SetRows(
        "s1", {userRow("u1", "Look at these",
                       R"(,"images":[{"line":1,"block":0,"mediaType":"image/png","width":400,"height":300},)"
                       R"({"line":1,"block":1,"mediaType":"image/png","width":400,"height":300},)"
                       R"({"line":1,"block":2,"mediaType":"image/png","width":400,"height":300}])"),
               agentRow("a1", "Three squares.")});
    d.Scripts().Handle("/v1/transcripts/blob", [pngs](const daemon::Request& r) {
      if (r.Query("session") != "s1" || r.Query("line") != "1") return daemon::Reply::Error(404, "no such image");
      size_t b = std::stoul(r.Query("block"));
      if (b >= pngs.size()) return daemon::Reply::Error(404, "no such image");
      return daemon::Reply::Text(200, pngs[b], "image/png");
    });
  });
  ASSERT_TRUE(open(*app, "Three squares.")) << app->Tree() << app->Stderr();
  auto& d = app->Daemon()->Scripts();
  // The tiles load their pictures.
  ASSERT_TRUE(Eventually([&] { return d.Requests("/v1/transcripts/blob").size() >= 3; })) << app->Tree();
  ASSERT_TRUE(app->WaitFor("image", "pasted image")) << app->Tree();
  app->Screenshot("chat-image-tiles");

  // The window's middle shows the lightbox's picture.
  auto centre = [&] {
    auto w = app->Bounds("dialog", "pasted image");
    return w ? app->Pixel((*w)[0] + (*w)[2] / 2, (*w)[1] + (*w)[3] / 2) : -1;
  };
  auto shows = [&](uint32_t rgb) { return Eventually([&] { return centre() == long(rgb); }); };
  ASSERT_TRUE(app->Click("image", "pasted image"));
  ASSERT_TRUE(app->WaitFor("dialog", "pasted image")) << app->Tree();
  EXPECT_TRUE(shows(0xff0000)) << std::hex << centre();
  EXPECT_TRUE(app->WaitFor("", "1 / 3")) << app->Tree();
  app->Screenshot("chat-lightbox");
  ASSERT_TRUE(app->Key("Right"));
  EXPECT_TRUE(shows(0x00ff00)) << std::hex << centre();
  EXPECT_TRUE(app->WaitFor("", "2 / 3")) << app->Tree();
  ASSERT_TRUE(app->Key("Right"));
  EXPECT_TRUE(shows(0x0000ff)) << std::hex << centre();
  ASSERT_TRUE(app->Key("Right"));
  EXPECT_TRUE(shows(0xff0000)) << "Right after the last comes back to the first; " << std::hex << centre();
  ASSERT_TRUE(app->Key("Left"));
  EXPECT_TRUE(shows(0x0000ff)) << std::hex << centre();
  ASSERT_TRUE(app->Key("Left"));
  EXPECT_TRUE(shows(0x00ff00)) << std::hex << centre();
  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return !app->Bounds("dialog", "pasted image"); })) << app->Tree();
  // Escape closed only the lightbox.
  EXPECT_TRUE(app->WaitFor("table row", "Three squares.")) << app->Tree();

  // The second picture, downloaded.
  ASSERT_TRUE(app->Click("image", "pasted image"));
  ASSERT_TRUE(app->WaitFor("dialog", "pasted image")) << app->Tree();
  ASSERT_TRUE(app->Key("Right"));
  ASSERT_TRUE(shows(0x00ff00)) << std::hex << centre();
  d.ClearRequests();
  ASSERT_TRUE(app->Click("push button", "Download image")) << app->Tree();
  // The desktop's save dialog, named by the app, offering the picture's
  // name in the download folder.
  ASSERT_TRUE(app->WaitFor("", "Download")) << app->Tree();
  ASSERT_EQ(testkit::display::Shared().Run("xdotool search --sync --name '^Download$' windowactivate --sync"), 0);
  ASSERT_TRUE(app->WaitFor("", "Incoming")) << app->Tree();
  // The dialog is a window of its own: its picture is taken from it.
  if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && *dir) {
    std::string id = testkit::display::Shared().Output("xdotool search --name '^Download$' | head -n 1");
    if (!id.empty()) window::SavePNG(std::stoul(id), std::string(dir) + "/chat-lightbox-save.png");
  }
  const fs::path saved = home.Path("Incoming/image.png");
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return readFile(saved) == pngs[1]; })) << "the folder holds: " << [&] {
    std::string s;
    for (auto& e : fs::directory_iterator(home.Path("Incoming"))) s += e.path().filename().string() + " ";
    return s;
  }();
  EXPECT_FALSE(fs::exists(home.Path("Downloads/image.png")));
  auto got = d.Requests("/v1/transcripts/blob");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Query("block"), "1");
  EXPECT_TRUE(app->WaitFor("", "Saved image.png")) << app->Tree();
  quit(*app);
}

// Find steps with Ctrl+G and Ctrl+Shift+G as with Enter and Shift+Enter,
// round both ends; the minimap's outline opens over a tick the pointer
// rests on, and a click on an entry glides the chat to that prompt.
TEST_F(ChatRunning, FindStepsWithTheKeyboardAndTheOutlineGlidesToAPrompt) {
  auto app = start([](PortDaemon& d) { d.Transcripts().SetRows("s1", longTranscript()); });
  ASSERT_TRUE(open(*app, "Reply number 1999")) << app->Tree() << app->Stderr();

  ASSERT_TRUE(app->Key("ctrl+f"));
  // The find field takes the keyboard a frame after it opens.
  ASSERT_TRUE(Eventually([&] { return internal::Focused(app->Pid(), "entry", "Find in chat").value_or(false); }))
      << app->Tree();
  ASSERT_TRUE(app->Type("needle"));
  ASSERT_TRUE(app->WaitFor("", "1/3")) << app->Fields() << app->Tree();
  struct step {
    std::string chord, shows;
  };
  for (const step& s : std::vector<step>{{"ctrl+g", "2/3"},
                                         {"ctrl+g", "3/3"},
                                         {"ctrl+g", "1/3"},
                                         {"ctrl+shift+g", "3/3"},
                                         {"ctrl+shift+g", "2/3"},
                                         {"shift+Return", "1/3"},
                                         {"shift+Return", "3/3"},
                                         {"Return", "1/3"}}) {
    ASSERT_TRUE(app->Key(s.chord));
    EXPECT_TRUE(app->WaitFor("", s.shows)) << s.chord << "\n" << app->Tree();
  }
  ASSERT_TRUE(app->Key("Escape"));
  // The bar is gone from a tree that still holds the composer.
  EXPECT_TRUE(Eventually([&] {
    std::string tree = app->Tree();
    return tree.find("entry: Find in chat") == std::string::npos && tree.find("entry: Message") != std::string::npos &&
           tree.find("1/3") == std::string::npos;
  })) << app->Tree();
  // Ctrl+G without the find bar does nothing.
  ASSERT_TRUE(app->Key("ctrl+g"));
  EXPECT_TRUE(app->WaitFor("table row", "Reply number 1999")) << app->Tree();

  // The minimap: a tick per recent prompt along the right edge. The pointer
  // resting on one slides in the outline, which lists the prompts.
  const std::string target = "Question number 1952";
  ASSERT_TRUE(app->WaitFor("push button", target)) << app->Tree();
  auto tick = app->Bounds("push button", target);
  ASSERT_TRUE(tick);
  EXPECT_EQ(app->Tree().find("table row: " + target + "\n"), std::string::npos) << "the prompt starts off screen";
  ASSERT_TRUE(app->Hover("push button", target));
  ASSERT_TRUE(app->WaitFor("", "outline")) << app->Tree();
  // The outline's entry for the prompt lies left of its tick.
  std::optional<std::array<int, 4>> entry;
  ASSERT_TRUE(Eventually([&] {
    auto b = app->Bounds("push button", target);
    if (b && (*b)[0] + (*b)[2] <= (*tick)[0]) entry = b;
    return entry.has_value();
  })) << app->Tree();
  app->Screenshot("chat-minimap-outline");
  ASSERT_TRUE(app->Click("push button", target));
  // The chat glides to the prompt: its row comes on screen and the newest
  // leaves it.
  EXPECT_TRUE(app->WaitFor("table row", target)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return app->Tree().find("table row: Reply number 1999\n") == std::string::npos; }))
      << app->Tree();
  // The pointer leaves the minimap: the outline goes.
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove_relative -- -600 0"), 0);
  EXPECT_TRUE(Eventually([&] { return !app->Bounds("", "outline"); })) << app->Tree();
  app->Screenshot("chat-minimap-glided");
  quit(*app);
}

// Scrolled to the first loaded row while the daemon still holds the older
// page: the "loading earlier…" pill shows; once the page comes, its rows
// are above and the pill goes.
TEST_F(ChatRunning, OlderRowsShowTheirPillWhileTheyLoad) {
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows("s1", longTranscript());
    d.Transcripts().HoldOlder(true);
  });
  ASSERT_TRUE(open(*app, "Reply number 1999")) << app->Tree() << app->Stderr();
  auto& tx = app->Daemon()->Transcripts();
  const std::string pill = "loading earlier\u2026";
  EXPECT_EQ(app->Tree().find(pill), std::string::npos) << "no pill at the end";
  ASSERT_TRUE(app->Wheel("table row", "Reply number 1999", true, 50));
  ASSERT_TRUE(Eventually([&] {
    return app->Tree().find(pill) != std::string::npos || (app->Wheel("", "", true, 50) && false);
  })) << app->Tree();
  app->Screenshot("chat-loading-earlier");
  // The first loaded row is on screen under the pill.
  const auto rows = tx.Rows("s1");
  ASSERT_EQ(rows.size(), 2000u);
  tx.ClearReceived();
  tx.HoldOlder(false);
  auto older = [&] {
    for (const auto& m : tx.Received())
      if (m == R"({"type":"older","limit":75})") return true;
    return false;
  };
  EXPECT_TRUE(Eventually(older)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return app->Tree().find(pill) == std::string::npos; })) << app->Tree();
  quit(*app);
}

// A running sub-agent has its tab over the chat: the tab opens its own
// thread from the daemon, read-only; Escape returns to the main thread and
// its composer.
TEST_F(ChatRunning, ASubagentTabOpensItsThreadAndEscapeReturns) {
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?"),
                                   agentRow("a1", "I'll send an explorer to look around.")});
    d.Transcripts().SetSubagents(
        "s1", R"([{"agentId":"ag1","toolUseId":"toolu_1","name":"explorer","description":"look around",)"
              R"("agentType":"Explore","status":"running","startedAt":"2026-01-01T00:00:00Z"}])");
    d.Transcripts().SetRows("s1/ag1", {userRow("su1", "Find where the cookie is checked"),
                                       agentRow("sa1", "The check lives in auth/session.go.")});
  });
  ASSERT_TRUE(open(*app, "I'll send an explorer to look around.")) << app->Tree() << app->Stderr();
  auto& tx = app->Daemon()->Transcripts();
  ASSERT_TRUE(app->WaitFor("push button", "explorer")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("push button", "Main")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
  const int before = tx.Accepted();
  ASSERT_TRUE(app->Click("push button", "explorer"));
  ASSERT_TRUE(app->WaitFor("table row", "The check lives in auth/session.go.")) << app->Tree();
  EXPECT_GT(tx.Accepted(), before);
  EXPECT_TRUE(app->WaitFor("", "read-only", kEventually)) << app->Tree();
  EXPECT_EQ(app->Tree().find("entry: Message"), std::string::npos) << "a sub-agent's thread takes no prompt";
  EXPECT_EQ(app->Tree().find("table row: I'll send an explorer"), std::string::npos) << app->Tree();
  app->Screenshot("chat-subagent");

  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(app->WaitFor("table row", "I'll send an explorer to look around.")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
  EXPECT_EQ(app->Tree().find("table row: The check lives"), std::string::npos) << app->Tree();
  quit(*app);
}

// Occurrences of what in the accessibility tree's text.
int occurrences(const std::string& tree, const std::string& what) {
  int n = 0;
  for (size_t at = tree.find(what); at != std::string::npos; at = tree.find(what, at + what.size())) n++;
  return n;
}

// A 2,000-row transcript of every kind of row: it opens at its newest turn,
// whose rows a screen reader reads by their first 200 characters; the shell
// command's bubble shows its exit line; thinking folds to its preview on a
// click; the file card opens on a click and shows its edit's diff, and
// closes again; the wheel brings older pages and their rows.
TEST_F(ChatRunning, ARichTranscriptOpensAtItsEndAndItsCardsAndThinkingFold) {
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows("s1", richTranscript());
    d.Scripts().Handle("/v1/transcripts/blob", [](const daemon::Request& r) {
      if (r.Query("session") != "s1") return daemon::Reply::Error(404, "no such image");
      return daemon::Reply::Text(200, SolidPNG(0x3366cc, 400, 300), "image/png");
    });
  });
  const std::string last(kRichLastReply);
  // The list item is named by the reply's first 200 characters (ASCII here).
  const std::string name200 = last.substr(0, 200);
  ASSERT_TRUE(open(*app, name200)) << app->Tree() << app->Stderr();
  EXPECT_EQ(app->Tree().find("table row: " + last.substr(0, 201) + "\n"), std::string::npos);
  // The newest turn's shell command and its exit line.
  EXPECT_TRUE(app->WaitFor("table row", "make test")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", "exit 2")) << app->Tree();
  // Its thinking, open at first, the whole text shown.
  const std::string tail = "a thousand times too early.";
  const std::string thought = "Thought 1991: the expiry is compared in two places.";
  ASSERT_TRUE(app->WaitFor("push button", "Thinking")) << app->Tree();
  auto textLines = [&] {
    // Text elements of the thought, besides its row's name.
    int n = 0;
    std::string tree = app->Tree();
    for (size_t at = tree.find(thought); at != std::string::npos; at = tree.find(thought, at + 1)) {
      size_t bol = tree.rfind('\n', at);
      std::string line = tree.substr(bol + 1, tree.find('\n', at) - bol - 1);
      if (line.find("table row:") == std::string::npos && line.find(tail) != std::string::npos) n++;
    }
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return textLines() > 0; })) << app->Tree();
  app->Screenshot("chat-rich-newest");
  ASSERT_TRUE(app->Click("push button", "Thinking"));
  EXPECT_TRUE(Eventually([&] { return textLines() == 0; })) << "folded: only the preview\n" << app->Tree();
  app->Screenshot("chat-rich-thinking-folded");

  // The newest turn's file card of the two reads and the written file:
  // closed, no diff; a click opens it on the write's lines.
  const std::string diffLine = "s.ExpiryMs7";
  ASSERT_TRUE(app->WaitFor("push button", "Read+Write")) << app->Tree();
  EXPECT_EQ(occurrences(app->Tree(), diffLine), 0) << app->Tree();
  ASSERT_TRUE(app->Click("push button", "Read+Write"));
  EXPECT_TRUE(Eventually([&] { return occurrences(app->Tree(), diffLine) > 0; })) << app->Tree();
  app->Screenshot("chat-rich-file-card-open");
  // The list keeps its end in place, so the opened card grew upwards and
  // its header left the top: the wheel brings it back below the title bar.
  const auto title = app->Bounds("push button", "Maximize panel");
  ASSERT_TRUE(title) << app->Tree();
  ASSERT_TRUE(app->Hover("table row", name200));
  EXPECT_TRUE(Eventually([&] {
    auto b = app->Bounds("push button", "Read+Write");
    if (b && (*b)[1] > (*title)[1] + (*title)[3] + 16) return true;
    app->Wheel("", "", true, 1);
    return false;
  })) << app->Tree();
  ASSERT_TRUE(app->Click("push button", "Read+Write"));
  EXPECT_TRUE(Eventually([&] { return occurrences(app->Tree(), diffLine) == 0; })) << app->Tree();

  // Older pages come as the wheel turns up, their rows on screen.
  auto& tx = app->Daemon()->Transcripts();
  tx.ClearReceived();
  auto older = [&] {
    for (const auto& m : tx.Received())
      if (m == R"({"type":"older","limit":75})") return true;
    return false;
  };
  ASSERT_TRUE(app->Wheel("table row", name200, true, 100));
  EXPECT_TRUE(Eventually([&] { return older() || (app->Wheel("", "", true, 50) && older()); })) << app->Tree();
  // A row older than the first page (rows 1925 on) comes on screen.
  auto olderRowShown = [&] {
    const std::string tree = app->Tree(), mark = "table row: Checked the callers of turn ";
    for (size_t at = tree.find(mark); at != std::string::npos; at = tree.find(mark, at + 1))
      if (std::atoi(tree.c_str() + at + mark.size()) < 1925) return true;
    return false;
  };
  EXPECT_TRUE(Eventually([&] { return olderRowShown() || (app->Wheel("", "", true, 10) && false); })) << app->Tree();
  app->Screenshot("chat-rich-middle");
  quit(*app);
}

// The agent waits on the user: its question, its plan and a permission to
// approve each show as a card at the chat's bottom.
TEST_F(ChatRunning, WaitingAgentsShowTheirQuestionPlanAndApprovalCards) {
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?"), agentRow("a1", "Looking into it.")});
  });
  ASSERT_TRUE(open(*app, "Looking into it.")) << app->Tree() << app->Stderr();
  auto& events = app->Daemon()->Events();
  struct Case {
    std::string name, status, shows;
  };
  const Case cases[] = {
      {"chat-card-question",
       R"("status":"idle","pendingPrompt":{"kind":"question","toolUseId":"q1","questions":[{"header":"Units",)"
       R"("question":"Which unit should the store keep?","multiSelect":false,"options":[)"
       R"({"label":"Milliseconds","description":"Match the handler"},{"label":"Seconds","description":"Keep it"}]}]})",
       "Which unit should the store keep?"},
      {"chat-card-plan",
       R"("status":"idle","pendingPrompt":{"kind":"plan","toolUseId":"p1",)"
       R"("plan":"Store the expiry in milliseconds and compare it with UnixMilli."})",
       "Store the expiry in milliseconds"},
      {"chat-card-plan-steps",
       R"("status":"idle","pendingPrompt":{"kind":"plan","toolUseId":"p2",)"
       R"("plan":"1. Keep the expiry in milliseconds\n2. Compare with UnixMilli"})",
       "Keep the expiry in milliseconds"},
      {"chat-card-approval",
       R"("status":"idle","pendingApproval":{"actionId":"act1","title":"Run go test","toolName":"Bash",)"
       R"("message":"go test ./auth/..."})",
       "Run go test"},
  };
  for (const Case& c : cases) {
    const std::string frame = R"({"agentStatus":{"source":"claude","session":"s1",)" + c.status + "}}";
    bool shown = Eventually([&] {
      events.Push(frame);
      return app->Tree().find(c.shows) != std::string::npos;
    });
    // The screen tells a card that is missing from one the accessible tree missed.
    app->Screenshot(shown ? c.name : c.name + "-missing");
    EXPECT_TRUE(shown) << c.name << "\n" << app->Tree() << app->Stderr();
    EXPECT_TRUE(Eventually([&] {
      events.Push(R"({"agentStatus":{"source":"claude","session":"s1","status":"idle"}})");
      return app->Tree().find(c.shows) == std::string::npos;
    })) << c.name << " goes with the wait\n" << app->Tree();
  }
  quit(*app);
}

// A working agent: its stop button tells its key, and Escape typed in the
// composer interrupts it as the button does.
TEST_F(ChatRunning, EscapeInTheComposerInterruptsAWorkingAgent) {
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows("s1", {userRow("u1", "Why does login fail?"), agentRow("a1", "Looking into it.")});
  });
  ASSERT_TRUE(open(*app, "Looking into it.")) << app->Tree() << app->Stderr();
  auto& events = app->Daemon()->Events();
  auto& d = app->Daemon()->Scripts();
  constexpr char kWorking[] = R"({"agentStatus":{"source":"claude","session":"s1","status":"working"}})";
  ASSERT_TRUE(Eventually([&] {
    events.Push(kWorking);
    return app->Bounds("push button", "Stop").has_value();
  })) << app->Tree();
  ASSERT_TRUE(app->Hover("push button", "Stop"));
  EXPECT_TRUE(app->WaitFor("", "Stop (esc)")) << app->Tree();
  app->Screenshot("chat-stop-tooltip");

  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/keys").empty(); })) << app->Tree();
  auto keys = d.Requests("/v1/keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0].body.find(R"("Escape")"), std::string::npos) << keys[0].body;
  EXPECT_NE(keys[0].body.find(R"("s1")"), std::string::npos) << keys[0].body;
  EXPECT_TRUE(app->WaitFor("", "Interrupting\u2026")) << app->Tree();
  quit(*app);
}

// A reply holding a linked formula and two Mermaid blocks is drawn through
// the math and diagram page: the flowchart as a rendered diagram (a button
// that opens it in the lightbox), not as its source in a code block, and
// the broken one as the "Mermaid error" status with the page's message
// and the source. A click on the card opens the lightbox, whose "↓ SVG"
// writes the diagram into the user's download folder.
TEST_F(ChatRunning, AMermaidReplyIsDrawnAsADiagram) {
  home.Seed(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  // The row's text goes into the JSON as written: its line breaks are
  // escaped here.
  auto app = start([](PortDaemon& d) {
    d.Transcripts().SetRows(
        "s1", {userRow("u1", "Draw the login flow"), agentRow("a1", "Here is the flow."),
               agentRow("a2", "Energy: [$$E = mc^2$$](https://example.com/energy)\\n\\n"
                              "```mermaid\\ngraph TD\\n  Login-->Check\\n```\\n\\n"
                              "```mermaid\\nthis is not a diagram\\n```")});
  });
  ASSERT_TRUE(open(*app, "Here is the flow.")) << app->Tree() << app->Stderr();
  EXPECT_TRUE(app->WaitFor("push button", "Open diagram in lightbox", std::chrono::seconds(20)))
      << app->Tree() << app->Stderr();
  EXPECT_TRUE(app->WaitFor("status bar",
                           "Mermaid error Invalid mermaid header: \"this is not a diagram\". Expected \"graph TD\", "
                           "\"flowchart LR\", \"stateDiagram-v2\", etc. this is not a diagram",
                           std::chrono::seconds(20)))
      << app->Tree();
  app->Screenshot("chat-mermaid");

  // The card is taller than the chat, whose end is in view: it is clicked
  // just above its bottom edge, not at its middle.
  auto card = app->Shown("push button", "Open diagram in lightbox");
  ASSERT_TRUE(card && card->h > 40) << app->Tree();
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(card->x + card->w / 2) + " " +
                                           std::to_string(card->y + card->h - 20) + " click 1"),
            0);
  EXPECT_TRUE(app->WaitFor("", "Expanded diagram", std::chrono::seconds(20)));
  app->Screenshot("chat-mermaid-lightbox");
  ASSERT_TRUE(app->WaitFor("push button", "Download diagram as SVG")) << app->Tree();
  const fs::path svg = home.Path("Incoming/diagram.svg");
  ASSERT_TRUE(app->Hover("push button", "Download diagram as SVG")) << app->Tree();
  ASSERT_TRUE(app->Click("push button", "Download diagram as SVG")) << app->Tree();
  ASSERT_TRUE(Eventually([&] { return fs::exists(svg) && fs::file_size(svg) > 0; }))
      << "nothing saved into the download folder";
  EXPECT_FALSE(fs::exists(home.Path("Incoming/diagram (1).svg"))) << "saved more than once";
  const std::string text = readFile(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("Login"), std::string::npos) << "the labels";
  EXPECT_NE(text.find("Check"), std::string::npos) << "the labels";
  EXPECT_EQ(text.find("<script"), std::string::npos);
  quit(*app);
}

}  // namespace
}  // namespace testkit::e2e
