// A chat in a real toolkit window on Xvfb: this program, with
// NADRO_CHAT_WINDOW set, shows a transcript with a file group, a shell
// group, a to-do list and a running sub-agent (selectable as one document
// with NADRO_CHAT_SELECT set); this process drives it with
// xdotool and reads it through libatspi. The window reports each sub-agent
// choice on standard output. With NADRO_SCREENSHOT_DIR set, the window is
// saved there as PNG at each stage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "base/clock.h"
#include "internal/i18n/i18n.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/testvalues_test.h"
#include "ruvo/application.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace window = testkit::window;
namespace atspi = testkit::atspi;
using namespace nadro::transcriptui::testvalues;

using testkit::darwin::Say;

Rows transcriptRows() {
  std::string hunk;
  for (int i = 0; i < 15; ++i) hunk += std::string(hunk.empty() ? "" : ",") + "\"+line\"";
  auto edit = Call("Edit", R"({"file_path":"/w/src/b.go","old_string":"o","new_string":"n"})", "completed", "",
                   R"({"structuredPatch":[{"oldStart":1,"newStart":1,"lines":[)" + hunk +
                       R"(]},{"oldStart":40,"newStart":40,"lines":[)" + hunk + "]}]}");
  return {UserRow("u1", "first prompt"),
          AgentRow("a1", "Looking at the files."),
          ToolRow("r1", Call("Read", R"({"file_path":"/w/src/a.go"})")),
          ToolRow("e1", edit),
          UserRow("u2", "second prompt"),
          ToolRow("b1", Call("Bash", R"({"command":"make"})", "completed", "\"built\"")),
          ToolRow("b2", Call("Bash", R"({"command":"make test"})", "completed", "\"ok\"")),
          UserRow("u3", "third prompt"),
          ToolRow("t1", Call("TodoWrite", R"({"todos":[{"content":"one","status":"completed"},)"
                                          R"({"content":"two","status":"in_progress"}]})"))};
}

// A sub-agent run with seven messages and a failed call, for the tool
// cards.
Rows toolCardRows() {
  auto task = Call("Task", R"({"description":"scan the tree"})", "completed");
  for (int i = 1; i <= 7; ++i) task.Children.push_back(AgentRow("s" + std::to_string(i), "step " + std::to_string(i)));
  return {UserRow("u1", "look around"), ToolRow("t1", task), AgentRow("a1", "One more."),
          ToolRow("f1", Call("custom_tool", R"({"arg":"lookup"})", "error", "\"lookup refused\""))};
}

// The window's side; runs only in the child process, until killed.
TEST(ChatWindowApp, Run) {
  if (!std::getenv("NADRO_CHAT_WINDOW")) GTEST_SKIP() << "the window side of ChatWindow";
  i18n::SetLanguagePref("en");
  testkit::darwin::WindowApp app("chat-window");
  Options o;
  o.Still = true;
  o.Update = [&app](std::function<void()> f) { app.Update(std::move(f)); };
  base::Runner tasks(base::BackgroundPool(), [&app](std::function<void()> f) {
    app.Update(std::move(f));
    return true;
  });
  o.Runner = &tasks;
  auto chat = Chat::New(std::move(o));
  chat->SetMessages(
      std::make_shared<const Rows>(std::getenv("NADRO_CHAT_TOOLCARDS") ? toolCardRows() : transcriptRows()));
  chat->TurnDone = true;
  if (std::getenv("NADRO_CHAT_SELECT"))
    chat->EnableSelection([](const logic::QuoteComment& q) { Say("quote " + q.Quote); });
  logic::TranscriptSubagent scout;
  scout.AgentID = "a1";
  scout.Name = "scout";
  scout.Status = "running";
  chat->Subagents = {scout};
  chat->OnSelectAgent = [&](const std::string& id) {
    Say("select " + (id.empty() ? std::string("main") : id));
    chat->OpenAgentID = id;
  };
  ruvo::WindowOptions wo{.Title = "chat window", .Width = 800, .Height = 700, .X = 20, .Y = 40};
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Children([&] { chat->View(c); });
  }));
}

// ---- the user's side ----

class ChatWindow : public atspi::WindowPeer<> {
 protected:
  virtual bool selectable() const { return false; }
  virtual bool toolCards() const { return false; }
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    std::vector<std::pair<std::string, std::string>> env = {{"NADRO_CHAT_WINDOW", "1"}};
    if (selectable()) env.push_back({"NADRO_CHAT_SELECT", "1"});
    if (toolCards()) env.push_back({"NADRO_CHAT_TOOLCARDS", "1"});
    start("ChatWindowApp.Run", env);
  }
};

TEST_F(ChatWindow, CardsTabsAndOutline) {
  atspi::Box files = find("Read+Edit", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(files.found()) << "the file group never reached the bus:\n" << tree();
  EXPECT_TRUE(find("Shell", ATSPI_ROLE_PUSH_BUTTON).found());
  EXPECT_TRUE(find("1/2").found()) << "the to-do card";
  shot("chat-cards-closed");

  // Opening the file group shows its files and its diff cut to 24 lines.
  ASSERT_EQ(click(files), "");
  EXPECT_TRUE(find("\u2026 +6 lines").found()) << tree();
  EXPECT_TRUE(find("…/src/a.go").found()) << "the first file's section";
  shot("chat-file-group-open");

  // The sub-agent's tab, then Escape back to the main thread.
  atspi::Box tab = find("scout", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(tab.found());
  ASSERT_EQ(click(tab), "");
  ASSERT_TRUE(app.WaitLine("select a1"));
  ASSERT_EQ(window::Xdo("key Escape"), "");
  ASSERT_TRUE(app.WaitLine("select main"));

  // Hovering the minimap's tick slides in the outline: the prompt is then
  // named by its tick and by its outline entry.
  atspi::Box tick = find("second prompt", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(tick.found());
  // A point of the window where the outline slides in, left of the rail.
  const unsigned long xid = window::WindowOf(app.Pid());
  ASSERT_NE(xid, 0u);
  const window::Placement at = window::PlacementOf(xid);
  const int px = tick.x - at.x - 150, py = tick.cy() - at.y;
  const long before = window::PixelAt(xid, px, py);
  ASSERT_EQ(window::Xdo("mousemove " + std::to_string(tick.cx()) + " " + std::to_string(tick.cy())), "");
  EXPECT_TRUE(app.Until([&] { return count("second prompt", ATSPI_ROLE_PUSH_BUTTON) == 2; }))
      << tree();
  EXPECT_TRUE(app.Until([&] { return window::PixelAt(xid, px, py) != before; })) << "the outline is painted";
  shot("chat-outline-open");
  ASSERT_EQ(window::Xdo("mousemove 30 400"), "");
  EXPECT_TRUE(app.Until([&] { return count("second prompt", ATSPI_ROLE_PUSH_BUTTON) == 1; }))
      << "leaving closes the outline";
}

class SelectableChatWindow : public ChatWindow {
 protected:
  bool selectable() const override { return true; }
};

TEST_F(SelectableChatWindow, CopyAcrossRowsAndFind) {
  // Focus the chat with a click on a prompt's text, select all, copy.
  atspi::Box prompt = find("first prompt", ATSPI_ROLE_INVALID);
  ASSERT_TRUE(prompt.found()) << tree();
  ASSERT_EQ(window::Xdo("mousemove " + std::to_string(prompt.x + 3) + " " + std::to_string(prompt.cy()) + " click 1"),
            "");
  ASSERT_EQ(window::Xdo("key ctrl+a"), "");
  ASSERT_EQ(window::Xdo("key ctrl+c"), "");
  EXPECT_TRUE(app.Until([&] {
    return window::Clipboard().rfind("first prompt\n\nLooking at the files.\n\nsecond prompt", 0) == 0;
  })) << window::Clipboard();
  shot("chat-selected");

  // Ctrl+F opens the bar; typing searches every row; Escape closes it.
  ASSERT_EQ(window::Xdo("key ctrl+f"), "");
  ASSERT_TRUE(find("Find in chat", ATSPI_ROLE_INVALID).found()) << tree();
  ASSERT_EQ(window::Xdo("type prompt"), "");
  EXPECT_TRUE(find("1/3").found()) << tree();
  ASSERT_EQ(window::Xdo("key Return"), "");
  EXPECT_TRUE(find("2/3").found()) << "Enter steps to the next hit";
  shot("chat-find");
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(app.Until([&] { return count("Find in chat", ATSPI_ROLE_INVALID) == 0; })) << "Escape closes find";
}

class ToolCardWindow : public ChatWindow {
 protected:
  bool toolCards() const override { return true; }
};

TEST_F(ToolCardWindow, ToggleByClick) {
  atspi::Box head = find("Task", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(head.found()) << "the card never reached the bus:\n" << tree();
  auto expanded = [&] {
    atspi::Ref r = atspi::First(app.Pid(), atspi::Named("Task", ATSPI_ROLE_PUSH_BUTTON));
    return r && atspi::HasState(r.get(), ATSPI_STATE_EXPANDED);
  };
  EXPECT_FALSE(expanded());
  EXPECT_TRUE(find("lookup refused").found()) << "a failed call shows its error while closed";
  EXPECT_EQ(count("step 7", ATSPI_ROLE_INVALID), 0u) << "closed";
  shot("chat-tool-cards-closed");

  ASSERT_EQ(click(head), "");
  EXPECT_TRUE(app.Until([&] { return expanded(); })) << tree();
  EXPECT_TRUE(find("step 7").found()) << tree();
  EXPECT_TRUE(find("step 2").found()) << "the last six messages";
  EXPECT_EQ(count("step 1", ATSPI_ROLE_INVALID), 0u) << "older messages stay out";
  shot("chat-tool-card-open");

  ASSERT_EQ(click(find("Task", ATSPI_ROLE_PUSH_BUTTON)), "");
  EXPECT_TRUE(app.Until([&] { return !expanded() && count("step 7", ATSPI_ROLE_INVALID) == 0; }))
      << "a second click closes it";
}

}  // namespace
}  // namespace nadro::chat
