// The chat's message box in the running app, against the test daemon on the
// fixed port: a typed prompt reaches the daemon and the box empties, Up
// recalls it and Ctrl+R finds it in the sent history (Ctrl+G closes the
// search ahead of the chat's find bar), "/model" opens the
// model picker built from the daemon's session options and Down, Enter
// send the model command, a draft with a pasted picture and a long
// pasted text comes back after a restart, and closing the window while a
// large picture is still being sent ends the request and the app at once.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "testing/atspi/atspi.h"
#include "testing/display/display.h"
#include "testing/window/x11.h"

#include "testing/e2e/e2e.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace json = base::json;

// One tmux window running claude in session s1.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

// Two models, the first current; a model change is typed into the agent.
constexpr char kOptions[] =
    R"({"source":"claude","sessionId":"s1","supported":true,"current":{"model":"m0"},)"
    R"("models":[{"id":"m0","label":"Model zero","options":null},{"id":"m1","label":"Model one","options":null}],)"
    R"("modelApply":{"enabled":true,"mode":"command","command":"/model {value}"}})";

std::string row(const std::string& kind, const std::string& id, const std::string& text) {
  return R"({"kind":")" + kind + R"(","id":")" + id + R"(","createdAt":1700000000000,"text":")" + text + R"("})";
}

// The text of the first text field of that name; empty when none.
std::string fieldText(App& app, const std::string& name) {
  atspi::Ref r = atspi::First(app.Pid(), atspi::Named(name, ATSPI_ROLE_ENTRY));
  if (!r) return "";
  AtspiText* text = atspi_accessible_get_text_iface(r.get());
  if (!text) return "";
  gchar* t = atspi_text_get_text(text, 0, -1, nullptr);
  std::string out = t ? t : "";
  g_free(t);
  g_object_unref(text);
  return out;
}

// Whether the first text field of that name holds the keyboard.
bool fieldFocused(App& app, const std::string& name) {
  atspi::Ref r = atspi::First(app.Pid(), atspi::Named(name, ATSPI_ROLE_ENTRY));
  return r && atspi::HasState(r.get(), ATSPI_STATE_FOCUSED);
}

// The "text" of every prompt the daemon received, in order.
std::vector<std::string> promptTexts(PortDaemon& d) {
  struct body {
    std::string Text;
    static constexpr auto JsonMembers() { return json::Fields("body", json::Field("text", &body::Text)); }
  };
  std::vector<std::string> out;
  for (const auto& r : d.Scripts().Requests("/v1/prompt")) {
    body b;
    out.push_back(json::Unmarshal(r.body, b) ? "<bad body: " + r.body + ">" : b.Text);
  }
  return out;
}

// How many pixels inside the named entry differ between an earlier
// picture and the window now.
int changedPixels(App& app, const Picture& before, const std::string& entry) {
  auto box = app.Bounds("entry", entry);
  Picture now = PictureOf(app);
  if (!box || now.w != before.w || now.h != before.h) return -1;
  auto [bx, by, bw, bh] = *box;
  int n = 0;
  for (int y = std::max(by, 0); y < std::min(by + bh, now.h); y++)
    for (int x = std::max(bx, 0); x < std::min(bx + bw, now.w); x++)
      n += now.px[size_t(y) * size_t(now.w) + size_t(x)] != before.px[size_t(y) * size_t(now.w) + size_t(x)];
  return n;
}

class ComposerRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  // A test may have changed the keyboard layout.
  void TearDown() override {
    if (DisplayUp()) testkit::display::Shared().Run("setxkbmap us");
  }
  static void Prepare(PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Transcripts().SetRows("s1", {row("user-text", "u1", "Where is the tokenizer?"),
                                   row("agent-text", "a1", "In lexer.cpp, next to the grammar.")});
    d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
    d.Scripts().Script("/v1/session/options", daemon::Reply::Json(200, kOptions));
  }
  std::unique_ptr<App> start() {
    auto app = std::make_unique<App>(home, Options{.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                                                        .Daemon = DaemonChoice::Scripted,
                                                        .Prepare = Prepare});
    EXPECT_EQ(app->StartError(), "");
    EXPECT_NE(app->WaitWindow(), 0u) << app->Stderr();
    EXPECT_TRUE(app->WaitFor("table row", "Tidy the parser")) << app->Tree();
    EXPECT_TRUE(PickChat(*app, "Tidy the parser"));
    EXPECT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
    return app;
  }
  void stop(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  Home home;
};

TEST_F(ComposerRunning, SendRecallSearchAndPickAModel) {
  auto app = start();
  ASSERT_FALSE(HasFailure());
  PortDaemon& d = *app->Daemon();

  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Type("hello"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "hello"; })) << fieldText(*app, "Message");
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(Eventually([&] { return promptTexts(d).size() == 1; })) << app->Tree();
  EXPECT_EQ(promptTexts(d), std::vector<std::string>{"hello"});
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message").empty(); })) << fieldText(*app, "Message");

  // Up walks back to the sent prompt, Down back to the empty draft.
  ASSERT_TRUE(app->Key("Up"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "hello"; })) << fieldText(*app, "Message");
  ASSERT_TRUE(app->Key("Down"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message").empty(); })) << fieldText(*app, "Message");

  // Ctrl+R searches what was sent; Enter takes the match into the draft.
  ASSERT_TRUE(app->Key("ctrl+r"));
  ASSERT_TRUE(app->WaitFor("entry", "Search sent messages")) << app->Tree();
  ASSERT_TRUE(app->Type("ell"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Search sent messages") == "ell"; }));
  // The match is listed under the field (the chat's echo is a table row).
  ASSERT_TRUE(Eventually([&] {
    std::string tree = app->Tree();
    return tree.find(": hello\n") != tree.rfind(": hello\n");
  })) << app->Tree();
  app->Screenshot("composer-history-search");
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find("entry: Search sent messages") == std::string::npos; }))
      << app->Tree();
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "hello"; }))
      << fieldText(*app, "Message") << "\n" << app->Tree();
  app->Screenshot("composer-search-taken");
  EXPECT_EQ(promptTexts(d).size(), 1u) << "taking a match sends nothing";

  // The chat's find bar takes Ctrl+G while it is open; in the history
  // search Ctrl+G still closes the search and leaves the draft, and the
  // find bar stays on its first hit.
  ASSERT_TRUE(app->Key("ctrl+f"));
  // The find field takes the keyboard a frame after it opens; keys typed
  // before that go to the composer.
  ASSERT_TRUE(Eventually([&] { return fieldFocused(*app, "Find in chat"); })) << app->Tree();
  ASSERT_TRUE(app->Type("the"));
  ASSERT_TRUE(app->WaitFor("", "1/2")) << app->Tree();
  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Key("ctrl+r"));
  ASSERT_TRUE(app->WaitFor("entry", "Search sent messages")) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+g"));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find("entry: Search sent messages") == std::string::npos; }))
      << app->Tree();
  EXPECT_EQ(fieldText(*app, "Message"), "hello");
  EXPECT_NE(app->Tree().find("1/2"), std::string::npos) << "the find bar took the Ctrl+G\n" << app->Tree();
  app->Screenshot("composer-search-closed-beside-find");

  // "/model" opens the picker from the daemon's options; Down picks the
  // second model and Enter types its command into the agent.
  ASSERT_TRUE(app->Key("ctrl+a"));
  ASSERT_TRUE(app->Type("/model"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "/model"; }))
      << fieldText(*app, "Message") << "\n" << app->Tree();
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(app->WaitFor("", "Model one")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", "Model zero")) << app->Tree();
  EXPECT_FALSE(d.Scripts().Requests("/v1/session/options").empty());
  app->Screenshot("composer-model-picker");
  ASSERT_TRUE(app->Key("Down"));
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(Eventually([&] { return promptTexts(d).size() == 2; })) << app->Tree();
  EXPECT_EQ(promptTexts(d), (std::vector<std::string>{"hello", "/model m1"}));
  stop(*app);
}

TEST_F(ComposerRunning, PastedChipsAndTheDraftSurviveARestart) {
  const std::string png = SolidPNG(0x22aa66, 40, 30);
  home.Seed("picture.png", png);
  std::string longText;
  while (longText.size() < 1200) longText += "line " + std::to_string(longText.size()) + " of the log\n";
  longText.resize(1200);
  home.Seed("long.txt", longText);
  auto& display = testkit::display::Shared();

  {
    auto app = start();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(app->Click("entry", "Message"));
    ASSERT_EQ(display.Run("xclip -selection clipboard -t image/png -i '" + home.Path("picture.png").string() + "'"),
              0);
    ASSERT_TRUE(app->Key("ctrl+v"));
    ASSERT_TRUE(app->WaitFor("", "Image")) << app->Tree();
    ASSERT_EQ(display.Run("xclip -selection clipboard -i '" + home.Path("long.txt").string() + "'"), 0);
    ASSERT_TRUE(app->Key("ctrl+v"));
    ASSERT_TRUE(app->WaitFor("", "Pasted text · 1,200")) << app->Tree();
    EXPECT_EQ(fieldText(*app, "Message"), "") << "a long paste goes to a chip, not the text";
    ASSERT_TRUE(app->Type("half a thought"));
    ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "half a thought"; }));
    app->Screenshot("composer-chips");
    EXPECT_TRUE(app->Daemon()->Scripts().Requests("/v1/prompt").empty());
    stop(*app);
  }
  auto app = start();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(app->WaitFor("", "Pasted text · 1,200")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", "Image")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "half a thought"; }))
      << fieldText(*app, "Message");
  app->Screenshot("composer-chips-after-restart");

  // Sent, the draft goes with both chips and the box empties.
  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Key("Return"));
  PortDaemon& d = *app->Daemon();
  ASSERT_TRUE(Eventually([&] { return !d.Scripts().Requests("/v1/prompt").empty(); })) << app->Tree();
  struct body {
    std::string Text;
    std::vector<std::string> PastedText;
    static constexpr auto JsonMembers() {
      return json::Fields("body", json::Field("text", &body::Text), json::Field("pastedText", &body::PastedText));
    }
  };
  body b;
  std::string raw = d.Scripts().Requests("/v1/prompt")[0].body;
  ASSERT_FALSE(json::Unmarshal(raw, b)) << raw;
  EXPECT_EQ(b.Text.substr(0, 14), "half a thought") << raw;
  EXPECT_EQ(b.PastedText, std::vector<std::string>{longText}) << raw.substr(0, 400);
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message").empty(); }));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find("Pasted text · 1,200") == std::string::npos; }))
      << app->Tree();
  stop(*app);
}

// Compositions of the desktop's input method (GTK's simple context, which
// the app's text input runs every key through): a Ctrl+Shift+U code entry
// shows its preedit in the box and its ending Return commits the character
// without sending or breaking the line; a dead key composes too. Only a
// later Return sends.
TEST_F(ComposerRunning, InputMethodCompositionsReachTheDraft) {
  auto app = start();
  ASSERT_FALSE(HasFailure());
  PortDaemon& d = *app->Daemon();

  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Type("caf"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "caf"; })) << fieldText(*app, "Message");
  const Picture before = PictureOf(*app);
  ASSERT_FALSE(before.px.empty());
  ASSERT_TRUE(app->Key("ctrl+shift+u"));
  ASSERT_TRUE(app->Key("e 9"));
  // The code being entered is shown after the caret, not yet in the draft.
  // The code being entered is drawn in the box while the draft's text
  // stays as it was: the box's pixels change by more than a caret's worth.
  EXPECT_TRUE(Eventually([&] { return changedPixels(*app, before, "Message") > 150; }))
      << changedPixels(*app, before, "Message") << " pixels changed";
  EXPECT_EQ(fieldText(*app, "Message"), "caf");
  app->Screenshot("composer-ime-preedit");
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "café"; })) << fieldText(*app, "Message");
  EXPECT_TRUE(promptTexts(d).empty()) << "the Return ending the composition sent the draft";

  // A dead key and a letter make one character. The layout has the dead
  // key on a key of its own: a keysym xdotool has to map in for the press
  // is mapped out again before a busy app reads the event.
  ASSERT_TRUE(app->Type(" "));
  ASSERT_EQ(testkit::display::Shared().Run("setxkbmap -layout us -variant intl"), 0);
  ASSERT_TRUE(app->Key("dead_grave a"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "café à"; })) << fieldText(*app, "Message");
  app->Screenshot("composer-ime-committed");
  EXPECT_TRUE(promptTexts(d).empty());

  // An Enter within 50 ms of a composition's end is taken as the one that
  // ended it; this one comes later.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(Eventually([&] { return promptTexts(d).size() == 1; })) << app->Tree();
  EXPECT_EQ(promptTexts(d), std::vector<std::string>{"café à"});
  EXPECT_TRUE(Eventually([&] { return fieldText(*app, "Message").empty(); })) << fieldText(*app, "Message");
  stop(*app);
}

// The "+" button opens the desktop's file chooser; the chosen file becomes
// a chip, is uploaded to the host with its bytes and name, and the sent
// prompt refers to the uploaded copy.
TEST_F(ComposerRunning, TheAttachButtonAttachesAChosenFile) {
  const std::string contents = "buy milk\nfix the parser\n";
  home.Seed("notes/todo.txt", contents);
  const std::string file = home.Path("notes/todo.txt").string();
  auto app = start();
  ASSERT_FALSE(HasFailure());
  PortDaemon& d = *app->Daemon();

  ASSERT_TRUE(app->Click("push button", "Attach"));
  ASSERT_TRUE(app->ChooseFile("Attach", file));

  // The chip, named by the file, once its upload reached the host.
  ASSERT_TRUE(app->WaitFor("", "todo.txt")) << app->Tree() << app->Stderr();
  ASSERT_TRUE(Eventually([&] { return !d.Scripts().Requests("/v1/upload").empty(); })) << app->Tree();
  auto uploads = d.Scripts().Requests("/v1/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Query("name"), "todo.txt");
  EXPECT_EQ(uploads[0].body, contents);
  app->Screenshot("composer-attached-file");

  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Type("see the list"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "see the list"; }));
  // An Enter before the upload's answer is applied is refused with a line
  // saying so and the draft kept; then Enter again.
  for (int i = 0; i < 5 && promptTexts(d).empty(); i++) {
    ASSERT_TRUE(app->Key("Return"));
    ASSERT_TRUE(Eventually([&] {
      return !promptTexts(d).empty() || app->Tree().find("a file is still uploading") != std::string::npos;
    })) << app->Tree();
  }
  std::vector<std::string> sent = promptTexts(d);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("see the list"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("/tmp/uploads/todo.txt"), std::string::npos) << sent[0];
  // The chip goes with the sent message (the chat's echo names the path).
  EXPECT_TRUE(Eventually([&] {
    return atspi::All(app->Pid(), [](AtspiAccessible* a) { return atspi::Name(a) == "todo.txt"; }).empty();
  })) << app->Tree();
  stop(*app);
}

// Closing the window while a picture of almost 20 MB is on its way to a
// daemon that reads it slowly cancels the request: the connection closes
// with the body unfinished and the app ends within a second, instead of
// waiting for the send's time-out.
TEST_F(ComposerRunning, ClosingTheWindowCancelsASendUnderWay) {
  const std::string png = NoisePNG(2560, 2600);
  ASSERT_GT(png.size(), 19u << 20);
  ASSERT_LT(png.size(), 20u << 20) << "a larger file is uploaded, not sent with the prompt";
  home.Seed("big.png", png);
  auto app = start();
  ASSERT_FALSE(HasFailure());
  PortDaemon& d = *app->Daemon();
  d.Scripts().ReadSlowly("/v1/paste", 50ms);

  ASSERT_TRUE(app->Click("push button", "Attach"));
  ASSERT_TRUE(app->ChooseFile("Attach", home.Path("big.png").string()));
  ASSERT_TRUE(app->WaitFor("", "Image")) << app->Tree();
  ASSERT_TRUE(app->Click("entry", "Message"));
  ASSERT_TRUE(app->Type("what is in it?"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, "Message") == "what is in it?"; }));
  ASSERT_TRUE(app->Key("Return"));
  ASSERT_TRUE(Eventually([&] { return d.Scripts().ReadingSlowly() == 1; })) << app->Tree();
  app->Screenshot("composer-sending-large-picture");

  unsigned long xid = app->WaitWindow();
  ASSERT_NE(xid, 0u);
  const auto closed = std::chrono::steady_clock::now();
  window::CloseWindow(xid);
  const int status = app->Wait(60s);
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(status, 0) << app->Stderr();
  // Within a second, far from the request's 20 s time-out it waited for
  // before; a sanitized build runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr auto kQuit = 10s;
#else
  constexpr auto kQuit = 1s;
#endif
  EXPECT_LT(took, kQuit) << "the app ended "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after its window closed";

  ASSERT_TRUE(Eventually([&] { return !d.Scripts().Unfinished().empty(); }, 30s))
      << "the send's request was not cut off";
  std::vector<daemon::Request> cut = d.Scripts().Unfinished();
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].path, "/v1/paste");
  const uint64_t declared = std::stoull(cut[0].Header("Content-Length"));
  EXPECT_GT(declared, png.size()) << "the picture goes as base64 inside JSON";
  EXPECT_LT(cut[0].body.size(), declared);
  EXPECT_TRUE(d.Scripts().Requests("/v1/paste").empty());
  EXPECT_TRUE(promptTexts(d).empty());
}

}  // namespace
}  // namespace testkit::e2e
