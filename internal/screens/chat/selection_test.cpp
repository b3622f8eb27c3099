#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/toast.h"
#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
namespace transcript = hook::transcript;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

constexpr platform::Key kKeyC = platform::keys::A + 2;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

// A JSON string of plain text (letters, digits, spaces and non-ASCII only).
std::string Str(const std::string& s) { return "\"" + s + "\""; }

class fakeSpeech : public Speech {
 public:
  bool ready = true, speaking = false;
  std::vector<std::string> spoken;
  int stops = 0;
  void Play(const std::string&, const std::vector<std::string>&) override {}
  bool Ready() override { return ready; }
  void SpeakText(const std::string& text) override { spoken.push_back(text); }
  bool Speaking() override { return speaking; }
  std::pair<bool, bool> State(const std::string&) override { return {false, false}; }
  void StopText() override { ++stops; }
};

struct ChatSelection : ::testing::Test {
  Win w{700, 500};
  std::unique_ptr<Chat> chat;
  std::vector<logic::QuoteComment> quoted;

  void SetUp() override { i18n::SetLanguagePref("en"); }

  void make(Rows rows, Options o = {}) {
    chat = Chat::New(std::move(o));
    chat->EnableSelection([this](logic::QuoteComment q) { quoted.push_back(std::move(q)); });
    chat->SetMessages(List(std::move(rows)));
    w.show([this](ui::Context& c) {
      chat->View(c);
      kit::Toasts(c);
    });
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  selection::Controller& ct() { return *chat->Selection(); }
  std::optional<selection::Painted> piece(const std::string& row) {
    for (const auto& p : ct().Painted())
      if (p.Row == row) return p;
    return std::nullopt;
  }
  std::string text(const std::string& id) {
    for (const auto& it : chat->Items())
      if (it.MessageID() == id) return chat->rowText(it)->rt.Text;
    return "<no row>";
  }
  // Toasts on screen with that title.
  int count(const std::string& title) { return static_cast<int>(w.nodes(ui::RoleStatus, title).size()); }
};

TEST_F(ChatSelection, DragFromBubbleIntoReplyCopiesBothWithABlankLine) {
  make({UserRow("u0", "hello there"), AgentRow("a1", "general **kenobi**")});
  frame();
  auto from = piece("u0"), to = piece("a1");
  ASSERT_TRUE(from && to);
  w.press(from->Rect.X + 0.5f, from->Rect.Y + from->Rect.H / 2);
  w.move(to->Rect.X + to->Rect.W + 40, to->Rect.Y + to->Rect.H / 2);
  w.release(to->Rect.X + to->Rect.W + 40, to->Rect.Y + to->Rect.H / 2);
  w.key(kKeyC, platform::ModCommand);
  EXPECT_EQ(w.host().clipboard, "hello there\n\ngeneral kenobi");
}

// A mostly vertical wheel over a code block that scrolls sideways moves the
// chat by the wheel's step in the frame it comes in, and that frame builds
// the view once: the list plans its rows from the moved position.
TEST_F(ChatSelection, WheelOverASidewaysBlockScrollsTheChatInOneBuildPass) {
  Rows rows;
  const std::string wide(160, 'x');
  for (int i = 0; i < 40; ++i)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i) + "\n\n```\nline one " + wide +
                                                                 "\nline two\nline three\nline four\n```\n")
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
  make(std::move(rows));
  int passes = 0;
  w.show([this, &passes](ui::Context& c) {
    ++passes;
    chat->View(c);
    kit::Toasts(c);
  });
  frame();
  ui::ScrollState& sc = chat->ScrollState();
  ASSERT_GT(sc.MaxY, 400);
  struct {
    const char* name;
    float dy;
    platform::Modifiers mods;
    bool redirected;  // the chat moves by dy (clamped), not the block
    bool onePass;     // a jump far past the rows built takes a pass of its own
  } cases[] = {
      {"up from the end", -30, 0, true, true},
      {"up again", -45, 0, true, true},
      {"down", 20, 0, true, true},
      {"a long way up", -100000, 0, true, false},
      {"down from the top", 35, 0, true, true},
      {"shifted: the block takes it", -30, platform::ModShift, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A sideways block well inside the window.
    std::optional<ui::Rect> box;
    for (const ui::Rect& r : ct().side)
      if (r.Y + r.H / 2 > 40 && r.Y + r.H / 2 < 460) {
        box = r;
        break;
      }
    ASSERT_TRUE(box);
    const float y0 = sc.Y, maxY = sc.MaxY;
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = box->X + std::min(box->W / 2, 200.0f);
    e.Y = box->Y + box->H / 2;
    e.DY = tc.dy;
    e.Mods = tc.mods;
    e.Precise = true;
    w.t->Event(e);
    passes = 0;
    w.t->Frame();
    if (tc.onePass) { EXPECT_EQ(passes, 1); }
    if (tc.redirected) {
      EXPECT_EQ(sc.Y, std::clamp(y0 + tc.dy, 0.0f, maxY));
    } else {
      EXPECT_EQ(sc.Y, y0);
    }
    w.settle();
  }
}

TEST_F(ChatSelection, ShellAndRecapUnitsShareTheirRowText) {
  auto sh = std::static_pointer_cast<const transcript::TranscriptUserTextMessage>(ShellRow("sh", "ls -l"));
  auto shell = std::make_shared<transcript::TranscriptUserTextMessage>(*sh);
  shell->Shell->Stdout = "a.txt";
  shell->Shell->Stderr = "warn";
  auto recap = std::make_shared<transcript::TranscriptTurnFooterMessage>();
  recap->ID = "r";
  recap->Footer = "recap";
  recap->Text = "did things";
  auto running = std::make_shared<transcript::TranscriptUserTextMessage>(*shell);
  running->ID = "run";
  running->Shell->State = transcript::kToolRunning;
  make({shell, recap, running});
  EXPECT_EQ(text("sh"), "ls -l\n\na.txt\n\nwarn");
  EXPECT_EQ(text("r"), "Recap: did things");
  EXPECT_EQ(text("run"), "ls -l") << "a running command's streams are not yet text";
  // What is drawn is registered at the unit's offset.
  frame();
  std::vector<int> bases;
  for (const auto& p : ct().Painted())
    if (p.Row == "sh") bases.push_back(p.Base);
  EXPECT_EQ(bases, (std::vector<int>{0, 7, 14}));
}

TEST_F(ChatSelection, ToolOutputIsCutOnACharacterAndErrorsStaySelectableWhileClosed) {
  struct Case {
    const char* name;
    std::string output;
    std::string want;
  };
  const std::string a3999(3999, 'a');
  const Case cases[] = {
      {"exactly the cap", std::string(4000, 'a'), std::string(4000, 'a')},
      {"ASCII past the cap", std::string(5000, 'a'), std::string(4000, 'a') + "\n…"},
      {"a two-byte character across the cut", a3999 + "é" + std::string(100, 'b'), a3999 + "\n…"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    make({UserRow("u", "read it"), ToolRow("t", Call("Read", R"({"file_path":"/w/a"})", "completed", Str(tc.output))),
          AgentRow("a", "done")});
    EXPECT_EQ(text("t"), "") << "closed: no output";
    chat->SetOpen("t", true);
    EXPECT_EQ(text("t"), tc.want);
  }
  make({ToolRow("t", Call("Read", R"({"file_path":"/w/a"})", "error", Str("boom happened")))});
  EXPECT_EQ(text("t"), "boom happened") << "collapsed, the error is still text";
  chat->SetOpen("t", true);
  EXPECT_EQ(text("t"), "boom happened") << "open, an error shows no output unit";
}

TEST_F(ChatSelection, ToolCardsDrawTheirUnitsThroughTheSelection) {
  make({UserRow("u", "go"), ToolRow("t", Call("custom_tool", R"({"arg":"x"})", "error", Str("boom"))),
        AgentRow("a", "next"), ToolRow("o", Call("custom_tool", R"({"arg":"y"})", "completed", Str("out text")))});
  chat->SetOpen("o", true);
  frame();
  std::vector<std::pair<std::string, int>> painted;
  for (const auto& p : ct().Painted())
    if (p.Row == "t" || p.Row == "o") painted.push_back({p.Row, p.Base});
  EXPECT_EQ(painted, (std::vector<std::pair<std::string, int>>{{"t", 0}, {"o", 0}}))
      << "the closed card's error and the open card's output";
  ct().Sel = selection::SelectAll(*ct().Doc);
  ct().copy();
  EXPECT_EQ(w.host().clipboard, "go\n\nboom\n\nnext\n\nout text");
}

TEST_F(ChatSelection, CollapsingThinkingRemovesItsText) {
  auto think = std::make_shared<transcript::TranscriptAgentTextMessage>();
  think->ID = "t";
  think->IsThinking = true;
  think->Text = "pondering deeply";
  make({UserRow("u", "go"), think});
  EXPECT_EQ(text("t"), "pondering deeply") << "no open entry: open and selectable";
  ct().Sel = selection::SelectAll(*ct().Doc);
  ct().copy();
  EXPECT_EQ(w.host().clipboard, "go\n\npondering deeply");
  chat->SetOpen("t", false);
  EXPECT_EQ(text("t"), "");
  frame();
  ct().Sel = selection::SelectAll(*ct().Doc);
  ct().copy();
  EXPECT_EQ(w.host().clipboard, "go");
}

TEST_F(ChatSelection, QuoteReachesTheCallbackAndIsMarkedActive) {
  make({UserRow("u", "alpha beta"), AgentRow("a", "gamma delta")});
  ct().Sel = {{"a", 0}, {"a", 5}, true};
  frame();
  ct().quote();
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].Quote, "gamma");
  ASSERT_EQ(chat->Quotes().size(), 1u);
  EXPECT_EQ(chat->Selecting()->active, quoted[0].ID);
  frame();
  ASSERT_EQ(ct().Marks.size(), 1u);
  EXPECT_TRUE(ct().Marks[0].Active);
  EXPECT_EQ(ct().Marks[0].Number, 1);
  chat->SetQuotes({}, "");
  frame();
  EXPECT_TRUE(ct().Marks.empty());
}

TEST_F(ChatSelection, SpeechItemOfTheSelection) {
  struct Case {
    const char* name;
    bool ready, speaking;
    std::string text;
    std::string label;
    bool disabled;
    std::vector<std::string> spoken;
    int stops;
  };
  const Case cases[] = {
      {"speaking", true, true, "words", "Stop speaking", false, {}, 1},
      {"ready", true, false, "  some words \n", "Speak", false, {"some words"}, 0},
      {"blank selection", true, false, " \n ", "Speak", true, {}, 0},
      {"engine not ready", false, false, "words", "Speak", true, {}, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto sp = std::make_shared<fakeSpeech>();
    sp->ready = tc.ready;
    sp->speaking = tc.speaking;
    Options o;
    o.Speech = sp;
    make({AgentRow("a", "x")}, o);
    kit::Menu m;
    chat->speakMenu(tc.text, m);
    ASSERT_EQ(m.Items().size(), 1u);
    const kit::MenuItem& it = m.Items()[0];
    EXPECT_EQ(it.Label, tc.label);
    EXPECT_EQ(it.Disabled, tc.disabled);
    if (!it.Disabled) it.Do();
    EXPECT_EQ(sp->spoken, tc.spoken);
    EXPECT_EQ(sp->stops, tc.stops);
  }
  make({AgentRow("a", "x")});
  kit::Menu none;
  chat->speakMenu("words", none);
  EXPECT_TRUE(none.Items().empty()) << "no speech service: no item";
}

TEST_F(ChatSelection, CopyingInlineCodeShowsOneToast) {
  make({AgentRow("a", "run `make test` now")});
  frame();
  auto p = piece("a");
  ASSERT_TRUE(p);
  // Somewhere inside the code span: after "run " and the thin space.
  auto cp = p->Layout->Caret(8);
  w.click(p->Rect.X + cp.X, p->Rect.Y + cp.Top + cp.H / 2);
  EXPECT_EQ(w.host().clipboard, "make test");
  frame();
  EXPECT_EQ(count("Copied"), 1);
  frame();
  EXPECT_EQ(count("Copied"), 1) << "shown once, not raised again";
}

TEST_F(ChatSelection, StreamingReplyKeepsOneLayoutGeneration) {
  make({UserRow("u", "go"), AgentRow("a", "x")});
  std::string reply = "x";
  for (int i = 0; i < 2000; ++i) {
    reply += static_cast<char>('a' + i % 26);
    if (i % 50 == 49) reply += ' ';
    chat->SetMessages(List({chat->Messages()[0], AgentRow("a", reply)}));
    frame();
  }
  EXPECT_EQ(text("a"), reply.substr(0, reply.find_last_not_of(' ') + 1));
  // One layout for the prompt and one for the reply's one paragraph.
  EXPECT_EQ(chat->Selecting()->cache.Len(), 2u);
}

TEST_F(ChatSelection, RowTextIsReusedUntilItsStampChanges) {
  make({UserRow("u", "go"), ToolRow("t", Call("Read", R"({"file_path":"/w/a"})", "completed", Str("body")))});
  auto item = [&](const std::string& id) {
    for (const auto& it : chat->Items())
      if (it.MessageID() == id) return it;
    return tui::ChatListItem{};
  };
  rowTextPtr u1 = chat->rowText(item("u")), u2 = chat->rowText(item("u"));
  EXPECT_EQ(u1, u2) << "same stamp: the cached record";
  rowTextPtr t1 = chat->rowText(item("t"));
  chat->SetOpen("t", true);
  rowTextPtr t2 = chat->rowText(item("t"));
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t2->rt.Text, "body");
  // A new revision of the call is a new row object: its text is rebuilt.
  auto c = Call("Read", R"({"file_path":"/w/a"})", "completed", Str("longer body"), "", 2);
  chat->SetMessages(List({chat->Messages()[0], ToolRow("t", c)}));
  EXPECT_EQ(chat->rowText(item("t"))->rt.Text, "longer body");
}

// A reader may grow a prompt or finish a shell command in the row object it
// already showed: the row's text follows.
TEST_F(ChatSelection, RowTextFollowsAUserRowChangedInPlace) {
  auto prompt = std::make_shared<transcript::TranscriptUserTextMessage>(
      *std::static_pointer_cast<const transcript::TranscriptUserTextMessage>(UserRow("u", "hel")));
  auto shell = std::make_shared<transcript::TranscriptUserTextMessage>(
      *std::static_pointer_cast<const transcript::TranscriptUserTextMessage>(ShellRow("sh", "ls")));
  shell->Shell->State = transcript::kToolRunning;
  make({prompt, shell});
  EXPECT_EQ(text("u"), "hel");
  EXPECT_EQ(text("sh"), "ls");
  prompt->Text += "lo";
  shell->Shell->Stdout = "a.txt";
  EXPECT_EQ(text("sh"), "ls") << "a running command's streams are not yet text";
  shell->Shell->State = transcript::kToolCompleted;
  EXPECT_EQ(text("u"), "hello");
  EXPECT_EQ(text("sh"), "ls\n\na.txt");
}

// A prompt sent with a quote shows every line of its text, the quoted ones
// above the typed prompt included: as the daemon's row and as the local echo
// shown faded (painted through a layer of its own) until that row arrives.
// The chat sits below other content, as it does under the session's header.
// A drag inside the bubble selects what it shows there.
TEST_F(ChatSelection, QuotedPromptDrawsEveryLine) {
  const std::string prompt =
      "> Reply number 1997 mentions the needle\n>\n> Question number 1998\n\nexplain this";
  struct Case {
    const char* name;
    bool echo;
    float top;  // where the chat starts in the window
  };
  const Case cases[] = {
      {"the daemon's row", false, 60},
      {"the local echo", true, 60},
      {"the local echo further down", true, 100},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chat = Chat::New({});
    chat->EnableSelection(nullptr);
    chat->SetMessages(List({AgentRow("a", "an earlier reply"), UserRow("u", prompt, tc.echo)}));
    w.show([&](ui::Context& c) { ui::Column(c).Fill().Padding({tc.top, 0, 0, 0}).Children([&] { chat->View(c); }); });
    // Later frames paint a faded bubble through its layer.
    frame();
    frame();
    auto n = w.node(ui::RoleText, prompt);
    ASSERT_TRUE(n);
    const ui::RGBAImage img = w.host().image();
    auto sum = [&](int x, int y) {
      const uint8_t* p = &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4];
      return int(p[0]) + p[1] + p[2];
    };
    // Five lines of one height; the fourth is the blank line.
    const int x0 = int(n->Bounds.X), x1 = int(n->Bounds.X + n->Bounds.W);
    ASSERT_GT(x0, 4);
    ASSERT_LE(x1, img.W);
    const double lineH = n->Bounds.H / 5;
    for (int line : {0, 1, 2, 4}) {
      const int y0 = int(n->Bounds.Y + lineH * line), y1 = int(n->Bounds.Y + lineH * (line + 1));
      ASSERT_LE(y1, img.H);
      int inked = 0;
      // Against the bubble's own background in its padding on that row.
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) inked += std::abs(sum(x, y) - sum(x0 - 4, y)) > 60;
      EXPECT_GT(inked, 0) << "line " << line << " of the bubble is blank";
    }

    // The selection finds the bubble where it is shown: its piece is
    // recorded at its window box, and a drag over one of its upper lines
    // copies exactly that line's words.
    auto p = piece("u");
    ASSERT_TRUE(p && p->Layout);
    EXPECT_NEAR(p->Rect.X, n->Bounds.X, 0.5);
    EXPECT_NEAR(p->Rect.Y, n->Bounds.Y, 0.5);
    const int from = int(prompt.find("Question")) - p->Base, to = int(prompt.find("1998") + 4) - p->Base;
    auto at = [&](int off) {
      selection::Layout::CaretPos cp = p->Layout->Caret(off);
      return std::pair{float(n->Bounds.X) + cp.X + 1, float(n->Bounds.Y) + cp.Top + cp.H / 2};
    };
    auto [xa, ya] = at(from);
    auto [xb, yb] = at(to);
    w.host().clipboard.clear();  // not the last case's copy
    w.press(xa, ya);
    w.move(xb, yb);
    w.release(xb, yb);
    w.key(kKeyC, platform::ModCommand);
    EXPECT_EQ(w.host().clipboard, "Question number 1998");
  }
}

// The owner's card of an open asynchronous question is a control: a press
// on its buttons reaches them instead of starting a text selection.
TEST_F(ChatSelection, AsyncQuestionCardsTakeTheirClicks) {
  const std::string input = R"({"questions":[{"question":"Q1?","options":[{"label":"A"},{"label":"B"}]}]})";
  int picks = 0;
  Options o;
  o.AsyncQuestion = [&](ui::Context& c, const transcript::TranscriptToolCallMessage&,
                        const std::vector<transcriptui::AskUserQuestionItem>& items) {
    ui::Column(c).FillWidth().Padding({12}).Children([&] {
      for (const auto& q : items) ui::Text(c, q.Question).Selectable();
      ui::Element pick = ui::ButtonBase(c).Size(80, 28).Label("Pick");
      if (pick.Clicked()) ++picks;
    });
    return true;
  };
  make({UserRow("u", "go"), ToolRow("q", Call("request_user_input_async", input, "running", "", ""))}, std::move(o));
  frame();
  ASSERT_TRUE(w.node(ui::RoleButton, "Pick"));
  w.clickNode(ui::RoleButton, "Pick");
  frame();
  EXPECT_EQ(picks, 1) << "the press went to the text selection";
}

// Rows scroll on under the floating composer: a selection whose end lies
// there shows no "Comment" chip over the composer, and shows it again when
// scrolled back into the open part of the chat.
TEST_F(ChatSelection, TheCommentChipHidesWhileTheSelectionsEndIsUnderTheComposer) {
  Rows rows;
  for (int i = 0; i < 30; ++i) rows.push_back(AgentRow("a" + std::to_string(i), "reply number " + std::to_string(i)));
  make(std::move(rows));
  chat->Overlay = [](ui::Context& c) { ui::Box(c).Height(150).FillWidth().Margin({0, 0, kOverlayGap, 0}).Label("composer"); };
  frame();
  ASSERT_TRUE(chat->AtEnd());
  ct().Sel = {{"a29", 0}, {"a29", 5}, true};
  frame();
  ASSERT_TRUE(piece("a29"));
  EXPECT_TRUE(w.node(ui::RoleButton, "Comment")) << "the end above the composer";
  // The wheel up by 100 points moves the row down under the composer, and
  // back.
  for (float dy : {-100.0f, 100.0f}) {
    SCOPED_TRACE(dy);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = 350, e.Y = 100, e.DY = dy, e.Precise = true;
    w.t->Event(e);
    frame();
    auto p = piece("a29");
    ASSERT_TRUE(p);
    const bool under = p->Rect.Y > 500 - chat->BottomInset();
    EXPECT_EQ(under, dy < 0);
    EXPECT_EQ(bool(w.node(ui::RoleButton, "Comment")), !under);
  }
}

}  // namespace
}  // namespace nadro::chat
