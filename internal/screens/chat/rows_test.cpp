/*
 * Checks how chat rows are read and drawn. The plain tests call helpers such as shellOf and
 * rewindablePrompt on hand-built rows and compare the results. The others put a Chat in an
 * off-screen test window, hand it rows through SetMessages, run a frame and let it settle, then
 * read back the accessibility nodes, the painted pixels, the clipboard or the calls a fake service
 * recorded. Clicks and lookups go by role and English label, so the language is set before a
 * RowView test draws, and a changed label breaks the lookup.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/pictures_test.h"
#include "internal/markdown/diagrams_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

// Moves the rows into one shared, immutable list, the form SetMessages is handed in these tests.
RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

std::shared_ptr<transcript::TranscriptUserTextMessage> Prompt(std::string id, std::string text, bool echo = false) {
  auto r = std::make_shared<transcript::TranscriptUserTextMessage>();
  r->ID = std::move(id);
  r->Text = std::move(text);
  r->IsLocalEcho = echo;
  return r;
}

TEST(Rows, FormatDuration) {
  struct Case {
    double ms;
    const char* want;
  };
  // Milliseconds are rounded to whole seconds before being split into minutes: 59,499 gives 59 and
  // stays "59s", while 59,500 gives 60 and becomes "1m 0s", not "60s". There is no hour unit, so
  // 3,725 s reads 62m 5s.
  for (const Case tc : {Case{0, "0s"}, Case{499, "0s"}, Case{500, "1s"}, Case{59'499, "59s"}, Case{59'500, "1m 0s"},
                        Case{61'000, "1m 1s"}, Case{3'725'000, "62m 5s"}})
    EXPECT_EQ(formatDuration(tc.ms), tc.want) << tc.ms;
}

TEST(Rows, ShellOf) {
  struct Case {
    const char* text;
    const char* cmd;
    bool ok;
  };
  // Blanks before the "!" are skipped, but a blank or tab right after it, or nothing at all, makes
  // the text an ordinary prompt. The command then comes back empty along with false.
  for (const Case tc : {Case{"!ls", "ls", true}, Case{"  !git status", "git status", true}, Case{"! ls", "", false},
                        Case{"!", "", false}, Case{"ls!", "", false}, Case{"!\tls", "", false}}) {
    auto [cmd, ok] = shellOf(*Prompt("u", tc.text));
    EXPECT_EQ(ok, tc.ok) << tc.text;
    EXPECT_EQ(cmd, tc.cmd) << tc.text;
  }
  auto rec = Prompt("u", "whatever");
  // The text has no "!", so the command can come from nowhere but the record.
  rec->Shell = transcript::TranscriptUserShell{};
  rec->Shell->Command = "make test";
  EXPECT_EQ(shellOf(*rec), (std::pair<std::string, bool>{"make test", true})) << "the shell record wins";
}

TEST(Rows, RewindablePrompt) {
  auto img = Prompt("img", "");
  img->Images.push_back({});
  // Prompts match on text with runs of spaces collapsed, so p3 repeats p1 and p2. For p1 the
  // occurrence is 2 (p2, p3) and the prompts after it are 5: p2, sh, p3, img and p4. The image
  // prompt counts although its text is empty.
  Rows rows{Prompt("p1", "fix it"),    AgentRow("a1", "done"),  Prompt("echo", "fix it", true),
            Prompt("p2", "fix it"),    ShellRow("sh", "ls"),    Prompt("p3", "fix   it"),
            Prompt("slash", "/compact"), img,                   Prompt("p4", "other")};
  struct Case {
    const char* id = nullptr;
    bool found = false;
    int occurrence = 0, after = 0;
  };
  // Shell rows count among the later prompts, echoes and "/" commands do not.
  for (const Case tc : {Case{"p1", true, 2, 5}, Case{"p2", true, 1, 4}, Case{"p4", true, 0, 0},
                        Case{"echo", false}, Case{"sh", false}, Case{"a1", false}, Case{"missing", false}}) {
    SCOPED_TRACE(tc.id);
    auto r = rewindablePrompt(rows, tc.id);
    // Must be an ASSERT when a row is expected: the checks below dereference the result.
    ASSERT_EQ(r.has_value(), tc.found);
    if (!r) continue;
    EXPECT_EQ(r->Message->ID, tc.id);
    EXPECT_EQ(r->Occurrence, tc.occurrence);
    EXPECT_EQ(r->PromptsAfter, tc.after);
  }
}

// A directive on a line of its own, which is expected to vanish from the text handed to speech and
// to the clipboard.
const std::string kVisual = "::nadro-visual{file=\"/w/.nadro/visuals/v.html\"}";

TEST(Rows, TurnBlocksEndingAt) {
  // a3 holds nothing but the directive, so it adds no block, and a2 is left with "second". Blocks
  // are gathered from the start of the turn up to the named row, so a1 yields just itself. An
  // unknown id falls back to the last turn.
  Rows rows{Prompt("u1", "q"), AgentRow("a1", "first"), AgentRow("a2", "second\n" + kVisual), AgentRow("a3", kVisual),
            Prompt("u2", "q2"), AgentRow("a4", "next turn")};
  EXPECT_EQ(turnBlocksEndingAt(rows, "a3"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(turnBlocksEndingAt(rows, "a1"), (std::vector<std::string>{"first"}));
  EXPECT_EQ(turnBlocksEndingAt(rows, "gone"), (std::vector<std::string>{"next turn"}));
}

// A read-aloud service that records what it was asked.
struct FakeSpeech : Speech {
  // A plain flag that a test flips between frames; the chat sees the change when it next asks
  // Ready().
  bool ready = false;
  // One entry per Play call, in call order: the row id and the text blocks handed over.
  std::vector<std::pair<std::string, std::vector<std::string>>> played;
  void Play(const std::string& id, const std::vector<std::string>& blocks) override { played.push_back({id, blocks}); }
  bool Ready() override { return ready; }
  void SpeakText(const std::string&) override {}
  bool Speaking() override { return false; }
  std::pair<bool, bool> State(const std::string&) override { return {false, false}; }
  void StopText() override {}
};

// Holds a window, a chat drawn into it and the fake speech service. The service is shared with the
// chat, so a test can change it or read its log while the chat is in use.
struct RowView : ::testing::Test {
  Win w{600, 500};
  std::unique_ptr<Chat> chat;
  std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();

  void SetUp() override {
    i18n::SetLanguagePref("en");
    Options o;
    o.Speech = speech;
    chat = Chat::New(std::move(o));
    // Runs on every frame and dereferences chat, so chat has to be assigned before the first
    // Frame().
    w.view = [this](ui::Context& c) { chat->View(c); };
  }
  // Replaces all rows and draws until settled, so the nodes and pixels read afterwards belong to
  // these rows. A test may call it repeatedly on the same chat.
  void show(Rows rows) {
    chat->SetMessages(List(std::move(rows)));
    w.t->Frame();
    w.settle();
  }
  // Whether a drawn text (not a row's name) holds part.
  bool containing(const std::string& part) {
    if (!w.host().access) return false;
    // Platform roles are compared as the ui role's value less 2. List items are skipped because a
    // row's label carries its text, which would count as found even when the text itself is not
    // drawn.
    for (const auto& n : w.host().access->Nodes)
      if (n.Role != ruvo::platform::AccessRole(uint8_t(ui::RoleListItem) - 2) && n.Label.find(part) != std::string::npos) return true;
    return false;
  }
  // Matches the whole label, unlike containing, and accepts a node of any role. The node is
  // returned by value, so it stays usable after later frames replace the tree.
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    if (!w.host().access) return std::nullopt;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
};

TEST_F(RowView, ThinkingFoldsToItsPreview) {
  auto think = std::make_shared<transcript::TranscriptAgentTextMessage>();
  think->ID = "t";
  think->IsThinking = true;
  // The first line has 152 characters, past the 140 the preview keeps, so the cut removes "yz" and
  // ten of the x. The second line serves to tell whether the body is drawn.
  think->Text = std::string(150, 'x') + "yz\nsecond line";
  show({Prompt("u", "go"), think});
  // Looks the header up afresh at each call, since folding redraws it. "no header" keeps a missing
  // button distinct from an empty preview.
  auto preview = [&] {
    auto h = w.node(ui::RoleButton, "Thinking");
    return h ? h->Value : "no header";
  };
  EXPECT_EQ(preview(), "") << "open by default: no preview";
  EXPECT_TRUE(containing("second line")) << "the text shows";
  const uint64_t gen = chat->FindGen();
  w.clickNode(ui::RoleButton, "Thinking");
  EXPECT_EQ(preview(), std::string(140, 'x')) << "the first line cut at 140 code points";
  EXPECT_FALSE(containing("second line"));
  EXPECT_GT(chat->FindGen(), gen) << "find searches again";
  w.clickNode(ui::RoleButton, "Thinking");
  EXPECT_EQ(preview(), "");
  EXPECT_TRUE(containing("second line"));
}

TEST_F(RowView, ShellBubbleStatus) {
  auto row = [](double exit, const char* state) {
    auto r = std::make_shared<transcript::TranscriptUserTextMessage>();
    r->ID = "s";
    r->Text = "!make";
    r->Shell = transcript::TranscriptUserShell{};
    r->Shell->Command = "make";
    r->Shell->State = state;
    // A negative exit stands for no exit code: the field is left unset.
    if (exit >= 0) r->Shell->ExitCode = exit;
    r->Shell->DurationMs = 3000;
    return r;
  };
  struct Case {
    double exit;
    const char* state;
    std::vector<std::string> shown, hidden;
  };
  // The duration is 3000 ms in every case, yet a running command must not show it. A non-zero exit
  // reads "exit 127" rather than "failed", which is kept for the error state without a code.
  const Case cases[] = {
      {-1, "running", {"make"}, {"3s", "failed"}},
      {0, "completed", {"make", "exit 0", "3s"}, {"failed"}},
      {127, "completed", {"exit 127"}, {"failed"}},
      {-1, "error", {"failed", "3s"}, {"exit 0"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.state << " " << tc.exit);
    show({row(tc.exit, tc.state)});
    for (const auto& s : tc.shown) EXPECT_TRUE(labelled(s)) << s;
    for (const auto& s : tc.hidden) EXPECT_FALSE(labelled(s)) << s;
  }

  // The status line's colour: AccentDim for exit 0, Danger for another exit
  // or a failure. Its most inked pixel is nearer the one than the other.
  const theme::Theme& t = theme::Default();
  const struct {
    double exit;
    const char* state;
    const char* label;
    ui::Color want, other;
  } colours[] = {
      {0, "completed", "exit 0", t.AccentDim, t.Danger},
      {127, "completed", "exit 127", t.Danger, t.AccentDim},
      {-1, "error", "failed", t.Danger, t.AccentDim},
  };
  // Sum of the three channel differences; alpha is ignored.
  auto dist = [](const uint8_t* px, ui::Color c) {
    return std::abs(px[0] - c.R) + std::abs(px[1] - c.G) + std::abs(px[2] - c.B);
  };
  // The most inked pixel of a shown text against the pixel left of it, and
  // how far it is from that background.
  auto inkOf = [&](const std::string& label) -> std::pair<std::array<uint8_t, 3>, int> {
    auto n = labelled(label);
    EXPECT_TRUE(n) << label;
    if (!n) return {{}, 0};
    const ui::RGBAImage img = w.host().image();
    // Pixels take four bytes and rows are Stride bytes apart, so the pixel at x 3, y 2 starts at 2
    // * Stride + 12.
    auto at = [&](int x, int y) { return &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4]; };
    // Two pixels left of the label's box at half height, taken as the background the text is drawn
    // on.
    const uint8_t* bg = at(int(n->Bounds.X) - 2, int(n->Bounds.Y + n->Bounds.H / 2));
    const uint8_t* ink = bg;
    int most = 0;
    for (int y = int(n->Bounds.Y); y < int(n->Bounds.Y + n->Bounds.H); ++y)
      for (int x = int(n->Bounds.X); x < int(n->Bounds.X + n->Bounds.W); ++x) {
        const uint8_t* px = at(x, y);
        const int d = std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]);
        // Starts from the background itself, so a box without any ink returns that colour and 0,
        // which the callers' lower bound of 60 catches.
        if (d > most) most = d, ink = px;
      }
    // The bytes are copied out because ink points into img, which ends with this call.
    return {{ink[0], ink[1], ink[2]}, most};
  };
  for (const auto& tc : colours) {
    SCOPED_TRACE(tc.label);
    show({row(tc.exit, tc.state)});
    auto [ink, most] = inkOf(tc.label);
    ASSERT_GT(most, 60) << "no ink";
    EXPECT_LT(dist(ink.data(), tc.want), dist(ink.data(), tc.other))
        << "ink " << int(ink[0]) << "," << int(ink[1]) << "," << int(ink[2]);
  }
  // A running command is drawn at 0.6: its ink stands out less than the
  // same command's once it completed.
  show({row(0, "completed")});
  // The same label is measured in both states, so glyphs and size cancel out. With 300 for the
  // completed one, 0.6 predicts about 180, and the bounds accept values between 120 and 240.
  const int done = inkOf("make").second;
  show({row(-1, "running")});
  const int running = inkOf("make").second;
  ASSERT_GT(done, 60);
  EXPECT_LT(running, 0.8 * done) << running << " against " << done;
  EXPECT_GT(running, 0.4 * done) << running << " against " << done;
}

TEST_F(RowView, CopyRevertsWithoutInput) {
  chat->TurnDone = true;
  show({Prompt("u", "q"), AgentRow("a1", "part one"), AgentRow("a2", "part two\n" + kVisual)});
  ASSERT_TRUE(labelled("Copy reply as markdown"));
  w.clickNode(ui::RoleButton, "Copy reply as markdown");
  // The reply rows of the turn are joined by a blank line, without the directive.
  EXPECT_EQ(w.host().clipboard, "part one\n\npart two");
  auto shown = [&] {
    auto b = w.node(ui::RoleButton, "Copy reply as markdown");
    return b ? b->Value : "no button";
  };
  EXPECT_EQ(shown(), "Copied");
  // 1100 ms is still short of the 1.2 s limit and the further 150 ms passes it. No input is sent
  // in between, so the label can change back just through a frame the chat scheduled itself.
  w.wait(std::chrono::milliseconds(1100));
  EXPECT_EQ(shown(), "Copied");
  w.wait(std::chrono::milliseconds(150));
  EXPECT_EQ(shown(), "Copy") << "reverted by the frame asked for at 1.2 s";
}

TEST_F(RowView, PlayNeedsASpeechEngine) {
  chat->TurnDone = true;
  show({Prompt("u", "q"), AgentRow("a1", "hello there")});
  // The button is found by its tooltip text while disabled, and by "Play" once the engine is
  // ready.
  auto play = w.node(ui::RoleButton, "Set up a speech engine in Settings → General");
  ASSERT_TRUE(play) << "not ready: the tooltip says how to set it up";
  w.clickNode(ui::RoleButton, "Set up a speech engine in Settings → General");
  EXPECT_TRUE(speech->played.empty()) << "disabled";
  speech->ready = true;
  // Setting the flag notifies nobody, so a frame is run for the button to pick it up.
  w.t->Frame();
  w.settle();
  w.clickNode(ui::RoleButton, "Play");
  ASSERT_EQ(speech->played.size(), 1u);
  EXPECT_EQ(speech->played[0].first, "a1");
  EXPECT_EQ(speech->played[0].second, std::vector<std::string>{"hello there"});
}

}  // namespace
}  // namespace nadro::chat

namespace nadro::chat {
namespace {

TEST_F(RowView, RewindFromAPromptsMenu) {
  std::vector<Rewind> asked;
  // Records the request and reports completion at once with a default Error.
  chat->OnRewind = [&](const Rewind& r, std::function<void(base::Error)> done) {
    asked.push_back(r);
    done(base::Error());
  };
  show({Prompt("p1", "fix it"), AgentRow("a1", "done"), Prompt("p2", "fix   it"), Prompt("echo", "again", true),
        ShellRow("sh", "ls")});
  // Opens the menu at the middle of the row and tells whether it offers rewinding. Escape closes
  // it again, so the next probe does not start with a menu open.
  auto menuOn = [&](const std::string& row) {
    auto n = w.node(ui::RoleListItem, row);
    EXPECT_TRUE(n) << row;
    if (!n) return false;
    w.click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2), 1);
    bool shown = bool(labelled("Rewind to here"));
    w.key(ruvo::ui::keys::Escape);
    return shown;
  };
  EXPECT_FALSE(menuOn("again")) << "a local echo";
  EXPECT_FALSE(menuOn("ls")) << "a shell command";
  EXPECT_FALSE(menuOn("done")) << "a reply";
  ASSERT_TRUE(menuOn("fix it"));
  auto n = w.node(ui::RoleListItem, "fix it");
  w.click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2), 1);
  w.hoverNode(ui::RoleMenuItem, "Rewind to here");
  w.clickNode(ui::RoleMenuItem, "Rewind to here");
  w.clickNode(ui::RoleMenuItem, "Conversation");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Message->ID, "p1");
  // p2 equals p1 once its spaces are collapsed, giving 1. The two prompts after p1 are p2 and the
  // shell row; the echo is left out.
  EXPECT_EQ(asked[0].Occurrence, 1);
  EXPECT_EQ(asked[0].PromptsAfter, 2);
  EXPECT_EQ(asked[0].Restore, "conversation");
}

}  // namespace
}  // namespace nadro::chat

namespace nadro::chat {
namespace {

size_t images(Win& w) { return kit::PaintedPictures(w.host()); }

TEST(ChatDiagrams, FormulasAndDiagramsOfEveryMarkdownRowGoToTheService) {
  auto thinking = [](std::string id, std::string text) {
    auto r = std::make_shared<transcript::TranscriptAgentTextMessage>();
    r->ID = std::move(id);
    r->IsThinking = true;
    r->Text = std::move(text);
    return r;
  };
  auto note = [](std::string id, std::string result) {
    auto n = std::make_shared<transcript::TranscriptTaskNotificationMessage>();
    n->ID = std::move(id);
    n->Status = "completed";
    n->Summary = "built the docs";
    n->Result = std::move(result);
    return n;
  };
  struct Case {
    const char* name;
    transcript::TranscriptMessagePtr row;
    const char* open;  // a row to open first, else null
    const char* kind;
    const char* source;
  };
  // The expected sources have their delimiters and surrounding line breaks removed. The task
  // result needs opening first, as a closed one contributes no text.
  const Case cases[] = {
      {"display formula in a reply", AgentRow("a", "Area:\n\n$$\nx^2 + y^2\n$$"), nullptr, "math", "x^2 + y^2"},
      {"inline formula in a reply", AgentRow("a", "so $$k_9$$ holds"), nullptr, "math", "k_9"},
      {"diagram in a reply", AgentRow("a", "```mermaid\ngraph TD\n  Q1-->Q2\n```"), nullptr, "mermaid",
       "graph TD\n  Q1-->Q2"},
      {"formula in thinking", thinking("t", "$$\nz^3\n$$"), nullptr, "math", "z^3"},
      {"formula in a task result", note("n", "$$\nw^4\n$$"), "n", "math", "w^4"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Window, fake and chat are new for each case, so seen[0] cannot stem from an earlier one.
    Win w{600, 500};
    auto fake = std::make_shared<markdown::FakeRaster>();
    auto svc = markdown::DiagramsOver(fake);
    Options o;
    o.Diagrams = svc;
    auto chat = Chat::New(std::move(o));
    w.view = [&](ui::Context& c) { chat->View(c); };
    chat->SetMessages(List({Prompt("u", "go"), tc.row}));
    if (tc.open) chat->SetOpen(tc.open, true);
    w.t->Frame();
    w.settle();
    // Reading seen[0] needs an entry; continuing instead of asserting lets the remaining cases
    // run.
    if (fake->seen.empty()) {
      ADD_FAILURE() << "the service was not asked";
      continue;
    }
    EXPECT_EQ(fake->seen[0].Kind, tc.kind);
    EXPECT_EQ(fake->seen[0].Source, tc.source);
    // Answered, the rendered image is painted where the source was.
    const size_t before = images(w);
    // A frame drawn after an answer may ask for another image, so answering is repeated. Four
    // rounds bound the loop, and the check after it reports requests still waiting.
    for (int i = 0; i < 4 && !fake->pending.empty(); i++) {
      fake->answerAll();
      w.t->Frame();
      w.settle();
    }
    EXPECT_TRUE(fake->pending.empty());
    EXPECT_GT(images(w), before);
  }
}

}  // namespace
}  // namespace nadro::chat
