#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
using namespace nadro::transcriptui::testvalues;
using kit::Win;
using selection::Hit;
using selection::Range;

constexpr platform::Key kKeyF = platform::keys::A + 5, kKeyG = platform::keys::A + 6;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

// ICU's simple lower-case mapping per code point and a left-to-right scan
// for non-overlapping matches: the oracle of the hits over the row texts.
std::vector<Range> oracle(const std::string& text, const std::string& query) {
  auto fold = [](const std::string& s) {
    std::vector<UChar32> out;
    for (size_t i = 0; i < s.size();) {
      auto r = base::utf::DecodeRune(s, i);
      out.push_back(u_tolower(UChar32(r.r)));
      i += static_cast<size_t>(std::max(1, r.size));
    }
    return out;
  };
  std::vector<UChar32> t = fold(text), q = fold(query);
  std::vector<Range> out;
  if (q.empty()) return out;
  for (size_t i = 0; i + q.size() <= t.size();) {
    if (std::equal(q.begin(), q.end(), t.begin() + static_cast<ptrdiff_t>(i))) {
      out.push_back({static_cast<int>(i), static_cast<int>(i + q.size())});
      i += q.size();
    } else {
      ++i;
    }
  }
  return out;
}

struct ChatFind : ::testing::Test {
  Win w{600, 500};
  std::unique_ptr<Chat> chat;

  void SetUp() override { i18n::SetLanguagePref("en"); }

  void make(Rows rows, bool selectable = true) {
    chat = Chat::New({});
    if (selectable) chat->EnableSelection(nullptr);
    chat->SetMessages(List(std::move(rows)));
    w.show([this](ui::Context& c) { chat->View(c); });
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  void search(const std::string& q) {
    chat->SetFindQuery(q);
    frame();
  }
  Hit current() {
    auto [hits, cur] = chat->FindHits();
    return cur >= 0 ? hits[static_cast<size_t>(cur)] : Hit{};
  }
  // Runs 16 ms frames until cond holds; false after 30 s of frame time.
  bool framesUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 30 * 60; ++i) {
      if (cond()) return true;
      w.wait(std::chrono::milliseconds(16));
    }
    return cond();
  }
};

// Prompts and replies each holding a "needle": u0, a1, u2, ...
Rows Needles(int n) {
  Rows rows;
  for (int i = 0; i < n; ++i)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i) + " needle\n\nmore text")
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i) + " needle"));
  return rows;
}

TEST_F(ChatFind, WithoutSelectionNothingOpens) {
  make({UserRow("u", "needle")}, false);
  chat->OpenFind();
  w.key(kKeyF, platform::ModCommand);
  EXPECT_FALSE(chat->FindOpen());
  EXPECT_TRUE(w.nodes(ui::RoleTextBox).empty());
}

TEST_F(ChatFind, HitsEqualTheOracle) {
  const std::vector<std::string> texts = {
      "aaaa", "AAbaa", "two  spaces   here", "Straße STRASSE", "ÉCOLE école", "İstanbul", "mixed Case CASE case"};
  Rows rows;
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back(UserRow("u" + std::to_string(i), texts[i]));
  make(rows);
  chat->OpenFind();
  frame();
  struct Case {
    std::string query;
    size_t want;  // total hits, as a check on the oracle itself
  };
  const Case cases[] = {{"AA", 4}, {"aa", 4}, {"  ", 2}, {" ", 10}, {"i", 2}, {"é", 2}, {"case", 3}, {"ss", 1}, {"", 0},
                        {"zzz", 0}};
  for (const Case& tc : cases) {
    SCOPED_TRACE("query \"" + tc.query + "\"");
    search(tc.query);
    std::vector<Hit> want;
    for (size_t i = 0; i < texts.size(); ++i)
      for (Range r : oracle(texts[i], tc.query)) want.push_back({"u" + std::to_string(i), r});
    auto [hits, cur] = chat->FindHits();
    EXPECT_EQ(hits, want);
    EXPECT_EQ(hits.size(), tc.want);
    EXPECT_EQ(cur, hits.empty() ? -1 : 0);
    if (hits.empty()) {
      EXPECT_TRUE(chat->Selection()->Found.empty()) << "nothing painted";
    }
  }
  search("aa");
  EXPECT_EQ(chat->Selection()->Found.at("u0"), (std::vector<Range>{{0, 2}, {2, 4}})) << "two hits in aaaa, not three";
}

// A long text searched in windows: hits that straddle a window's edge (the
// search after a hit looks 16 KiB ahead, then 32, 64 ...), hits right after
// one another and after long stretches without any, with two-byte
// characters before them, are all found at their code-point places.
TEST_F(ChatFind, HitsInALongTextEqualTheOracleAcrossSearchWindows) {
  const std::string needle = "needle";
  // Bytes from one hit's start to the next one's.
  const size_t gaps[] = {16382, 16383, 16384, 16385, 16386, 6, 49150, 49151, 49152, 49153, 7, 16388};
  std::string text(1000, 'x');
  text.replace(10, 2, "\xc3\xa9");
  size_t want = 0;
  for (size_t gap : gaps) {
    text += needle;
    want++;
    std::string filler(gap - needle.size(), 'x');
    if (filler.size() > 100) filler.replace(50, 2, "\xc3\xa9");
    text += filler;
  }
  text += needle;
  want++;
  make({UserRow("u0", text)});
  chat->OpenFind();
  frame();
  search(needle);
  auto [hits, cur] = chat->FindHits();
  std::vector<Hit> oracleHits;
  for (Range r : oracle(text, needle)) oracleHits.push_back({"u0", r});
  EXPECT_EQ(oracleHits.size(), want);
  EXPECT_EQ(hits, oracleHits);
  EXPECT_EQ(cur, 0);
}

// A query typed a character at a time, then cut back and typed on
// differently: at every step the hits are the oracle's, also where a longer
// query matches where the shorter one's non-overlapping hits did not start
// ("aab" in "aaab"), past eight bytes, at a text's end, and after more
// steps than the kept levels.
TEST_F(ChatFind, HitsWhileTypingAndDeletingEqualTheOracle) {
  const std::vector<std::string> texts = {"aaab aab", "abababab", "café CAFÉ cafés", "ends with ab", "a",
                                          "the pipeline pipes; pipelines piped", "aaaaaaaaaaaab"};
  Rows rows;
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back(UserRow("u" + std::to_string(i), texts[i]));
  make(rows);
  chat->OpenFind();
  frame();
  const std::vector<std::string> steps = {
      "a",    "aa",   "aab",   "aa",    "a",      "ab",      "aba",      "abab",      "ababa",       "ab",
      "",     "c",    "ca",    "caf",   "café",   "cafés",   "caf",      "cafe",      "p",           "pi",
      "pip",  "pipe", "pipel", "pipe",  "piped",  "pipe",    "pipeline", "pipelines", "pipelinesx",  "pipeline",
      "a",    "aa",   "aaa",   "aaaa",  "aaaaa",  "aaaaaa",  "aaaaaaa",  "aaaaaaaa",  "aaaaaaaaa",   "aaaaaaaaaa",
      "aaaaaaaaaaa", "aaaaaaaaaaab", "aaaaaaaaa", "aaab", "b", "aa", "aab", "x", "abab", "ababa"};
  for (const std::string& q : steps) {
    SCOPED_TRACE("query \"" + q + "\"");
    search(q);
    std::vector<Hit> want;
    for (size_t i = 0; i < texts.size(); ++i)
      for (Range r : oracle(texts[i], q)) want.push_back({"u" + std::to_string(i), r});
    EXPECT_EQ(chat->FindHits().first, want);
  }
}

TEST_F(ChatFind, FirstHitAtOrBelowTheTopRowThenWrapsBothWays) {
  make(Needles(120));
  w.key(kKeyF, platform::ModCommand);
  ASSERT_TRUE(chat->FindOpen());
  chat->List().ScrollTo(60, 0);
  frame();
  const int64_t top = chat->List().Visible().first;
  ASSERT_GT(top, 0);
  search("needle");
  auto [hits, cur] = chat->FindHits();
  ASSERT_EQ(hits.size(), 120u);
  ASSERT_GE(cur, 0);
  EXPECT_EQ(cur, top) << "one hit per row: the top row's";
  // Wraps forwards past the last and backwards past the first.
  while (chat->FindHits().second != 119) chat->FindNext(false);
  chat->FindNext(false);
  EXPECT_EQ(chat->FindHits().second, 0);
  w.key(kKeyG, platform::ModCommand | platform::ModShift);
  EXPECT_EQ(chat->FindHits().second, 119);
  w.key(kKeyG, platform::ModCommand);
  EXPECT_EQ(chat->FindHits().second, 0);
}

// A step key typed right after the query's last letters, before a frame
// has searched for them, steps from the first hit of what was typed.
TEST_F(ChatFind, AStepKeyRightAfterTypingStepsThroughTheTypedQuery) {
  struct Case {
    const char* name;
    platform::Key key;
    platform::Modifiers mods;
    int step;
  };
  const Case cases[] = {
      {"Enter", platform::keys::Enter, 0, 1},
      {"Shift+Enter", platform::keys::Enter, platform::ModShift, -1},
      {"Ctrl+G", kKeyG, platform::ModCommand, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    make(Needles(6));
    w.key(kKeyF, platform::ModCommand);
    w.type("need");
    const int first = chat->FindHits().second;
    ASSERT_GE(first, 0);
    // The last letters and the key reach the window before its next frame.
    for (const char* rest : {"l", "e"}) {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::TextInsert;
      e.Text = rest;
      w.t->Event(e);
    }
    platform::SurfaceEvent k;
    k.Kind = platform::SurfaceEventKind::KeyDown;
    k.Key = tc.key;
    k.Mods = tc.mods;
    w.t->Event(k);
    k.Kind = platform::SurfaceEventKind::KeyUp;
    w.t->Event(k);
    frame();
    EXPECT_EQ(chat->FindQuery(), "needle");
    EXPECT_EQ(chat->FindHits().first.size(), 6u);
    EXPECT_EQ(chat->FindHits().second, (first + tc.step + 6) % 6);
  }
}

TEST_F(ChatFind, NewRowsKeepTheCurrentHit) {
  Rows rows = Needles(10);
  make(rows);
  chat->OpenFind();
  search("needle");
  chat->FindNext(false);
  chat->FindNext(false);
  frame();
  const Hit was = current();
  ASSERT_FALSE(was.Row.empty());
  // Rows arrive above (an older page) and below.
  Rows more = {UserRow("older", "old needle")};
  more.insert(more.end(), rows.begin(), rows.end());
  more.push_back(AgentRow("newer", "new needle"));
  chat->SetMessages(List(more));
  frame();
  EXPECT_EQ(current(), was);
  EXPECT_EQ(chat->FindHits().first.size(), 12u);
}

TEST_F(ChatFind, FarHitIsScrolledToThenCentred) {
  make(Needles(200));
  ASSERT_TRUE(framesUntil([&] { return chat->AtEnd(); }));
  chat->OpenFind();
  // Far above the built rows, and not the first row (the list cannot
  // scroll above its top to centre that one).
  chat->SetFindQuery("prompt 4 needle");
  frame();
  ASSERT_EQ(current().Row, "u4");
  ASSERT_TRUE(framesUntil([&] { return chat->Finder().reveal == 0; }));
  auto at = chat->Selection()->FoundAt();
  ASSERT_TRUE(at) << "the hit's row was built and painted";
  const ui::Rect list = chat->ListRect();
  EXPECT_GE(at->Y, chat->topInset() + list.Y + 40);
  EXPECT_LE(at->Y + at->H, list.Y + list.H - chat->BottomInset());
  // A hit already inside the band causes no scroll.
  const float y = chat->ScrollState().Y;
  chat->FindNext(false);
  chat->FindNext(true);
  ASSERT_TRUE(framesUntil([&] { return chat->Finder().reveal == 0; }));
  EXPECT_EQ(chat->ScrollState().Y, y);
}

// A reply of one long line, cut into pieces of which only those that show
// are laid out: a hit in a piece far from the painted band, at the reply's
// start while the view is at its end, and the steps to hits in other far
// pieces, are each brought into view.
TEST_F(ChatFind, HitsInFarPiecesOfALongReplyAreBroughtIntoView) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta "};
  std::string filler;
  for (unsigned i = 0; filler.size() < 200 * 1024; i = i * 1103515245u + 12345u) filler += kWords[(i >> 16) % 4];
  const std::string reply = "Opening needle " + filler + " middle needle " + filler + " closing needle words.";
  make({UserRow("u0", "Paste the whole log"), AgentRow("a1", reply)});
  ASSERT_TRUE(framesUntil([&] { return chat->AtEnd(); }));
  // The prompt above the reply, on screen.
  auto promptShows = [&] {
    const ui::Rect list = chat->ListRect();
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == "Paste the whole log" && n.Bounds.Y + n.Bounds.H > list.Y && n.Bounds.Y < list.Y + list.H)
        return true;
    return false;
  };
  ASSERT_FALSE(promptShows());
  chat->OpenFind();
  search("needle");
  const int len = int(base::utf::RuneCount(reply));
  const int middle = int(base::utf::RuneCount(reply.substr(0, reply.find("middle needle"))));
  ASSERT_EQ(chat->FindHits().first.size(), 3u);
  ASSERT_EQ(current().Row, "a1");
  ASSERT_LT(current().R.A, selection::kPieceRunes) << "the first hit, in the reply's first piece";
  auto shown = [&](const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(framesUntil([&] { return chat->Finder().reveal == 0; }));
    auto at = chat->Selection()->FoundAt();
    ASSERT_TRUE(at) << "the hit's piece was built";
    const ui::Rect list = chat->ListRect();
    EXPECT_GE(at->Y, chat->topInset() + list.Y + 40);
    EXPECT_LE(at->Y + at->H, list.Y + list.H - chat->BottomInset());
  };
  shown("the first hit");
  EXPECT_TRUE(promptShows());
  // Steps to the middle one and the last one, each many pieces away.
  ASSERT_GT(middle, 10 * selection::kPieceRunes);
  ASSERT_GT(len - middle, 10 * selection::kPieceRunes);
  w.key(kKeyG, platform::ModCommand);
  ASSERT_EQ(current().R.A, middle + 7);
  shown("the middle hit");
  w.key(kKeyG, platform::ModCommand);
  ASSERT_GT(current().R.A, len - 30);
  shown("the last hit");
  w.key(kKeyG, platform::ModCommand | platform::ModShift);
  w.key(kKeyG, platform::ModCommand | platform::ModShift);
  ASSERT_LT(current().R.A, selection::kPieceRunes);
  shown("back to the first hit");
}

// The bar's buttons: each is named for a screen reader, its tooltip
// names the key that does the same, and a click steps or closes as the key.
TEST_F(ChatFind, BarButtonsStepOrCloseAndTheirTooltipsNameTheKey) {
  struct Case {
    std::string button, key;
    int step;  // hits moved; 0 closes
  };
  const Case cases[] = {
      {"Previous match", "Shift+Enter", -1},
      {"Next match", "Enter", 1},
      {"Close", "", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.button);
    make(Needles(4));
    w.key(kKeyF, platform::ModCommand);
    w.type("needle");
    frame();
    const int first = chat->FindHits().second;
    ASSERT_GE(first, 0);
    w.hoverNode(ui::RoleButton, tc.button);
    w.wait(std::chrono::seconds(3));
    auto tips = w.nodes(ui::RoleTooltip);
    ASSERT_EQ(tips.size(), 1u);
    // The tooltip reads as one node: its text, then the key.
    EXPECT_EQ(tips[0].Label, tc.key.empty() ? tc.button : tc.button + " " + tc.key);
    w.clickNode(ui::RoleButton, tc.button);
    frame();
    if (tc.step == 0) {
      EXPECT_FALSE(chat->FindOpen());
      EXPECT_EQ(chat->FindQuery(), "needle");
    } else {
      EXPECT_TRUE(chat->FindOpen());
      EXPECT_EQ(chat->FindHits().second, (first + tc.step + 4) % 4);
    }
  }
}

TEST_F(ChatFind, CloseKeepsTheQueryAndASwitchClosesFind) {
  make(Needles(6));
  chat->OpenFind();
  search("needle");
  ASSERT_FALSE(chat->Selection()->Found.empty());
  ASSERT_TRUE(w.node(ui::RoleTextBox, "Find in chat") || !w.nodes(ui::RoleTextBox).empty());
  // Escape in the focused field closes the bar.
  w.key(platform::keys::Escape);
  EXPECT_FALSE(chat->FindOpen());
  EXPECT_TRUE(chat->Selection()->Found.empty());
  EXPECT_EQ(chat->Selection()->Current, Hit{});
  EXPECT_EQ(chat->FindQuery(), "needle");
  EXPECT_TRUE(w.nodes(ui::RoleTextBox).empty());
  chat->OpenFind();
  frame();
  EXPECT_EQ(chat->FindHits().first.size(), 6u) << "reopening searches the kept query";
  EXPECT_FALSE(chat->Selection()->Found.empty());
  chat->SetScrollKey("other");
  frame();
  EXPECT_FALSE(chat->FindOpen());
  EXPECT_TRUE(chat->Selection()->Found.empty());
}

TEST_F(ChatFind, EnterStepsAndTheCounterShowsThePlace) {
  make(Needles(4));
  w.key(kKeyF, platform::ModCommand);
  w.type("needle");
  frame();
  EXPECT_EQ(chat->FindQuery(), "needle");
  auto counter = [&]() -> std::string {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label.find('/') != std::string::npos && n.Label.size() <= 5) return n.Label;
    return "";
  };
  const int first = chat->FindHits().second;
  EXPECT_EQ(counter(), std::to_string(first + 1) + "/4");
  w.key(platform::keys::Enter);
  EXPECT_EQ(chat->FindHits().second, (first + 1) % 4);
  w.key(platform::keys::Enter, platform::ModShift);
  EXPECT_EQ(chat->FindHits().second, first);
  w.type("zz");
  frame();
  EXPECT_EQ(counter(), "0/0");
}

// Text typed right after Ctrl+F goes to the find field, not to the input
// that had the focus, whether frames ran between the keys or not, and also
// when the chat comes on screen with the keys, so that no frame had
// registered its shortcut when they came.
TEST_F(ChatFind, KeysAfterCtrlFReachTheField) {
  struct Case {
    const char* name;
    bool frameAfterShortcut, chatAppears;
  };
  for (const Case& k : {Case{"frame between", true, false}, Case{"same frame", false, false},
                        Case{"chat appears, same frame", false, true},
                        Case{"chat appears, frame between", true, true}}) {
    SCOPED_TRACE(k.name);
    chat = Chat::New({});
    chat->EnableSelection(nullptr);
    chat->SetMessages(List(Needles(4)));
    std::string draft;
    bool focusDraft = true, shown = !k.chatAppears;
    w.show([&](ui::Context& c) {
      ui::Column(c).Children([&] {
        ui::Element in = ui::TextInputBase(c, &draft).Width(200).Label("Draft");
        if (focusDraft) {
          focusDraft = false;
          in.Focus();
        }
        if (shown) chat->View(c);
      });
    });
    w.type("x");
    ASSERT_EQ(draft, "x");
    shown = true;
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::KeyDown;
    e.Key = kKeyF;
    e.Mods = platform::ModCommand;
    w.t->Event(e);
    e.Kind = platform::SurfaceEventKind::KeyUp;
    w.t->Event(e);
    if (k.frameAfterShortcut) w.t->Frame();
    platform::SurfaceEvent t;
    t.Kind = platform::SurfaceEventKind::TextInsert;
    t.Text = "needle";
    w.t->Event(t);
    w.settle();
    EXPECT_TRUE(chat->FindOpen());
    EXPECT_EQ(chat->FindQuery(), "needle");
    EXPECT_EQ(draft, "x");
  }
}

// The composer floats over the chat and takes the focus when it is made.
// Stepping to a hit above scrolls the chat off its end, and the circle
// that scrolls back appears above the composer: the focus stays in the
// find field, so the rest of the query and Enter still reach the find.
TEST_F(ChatFind, TheScrollCircleAppearingLeavesTheFocusInTheField) {
  chat = Chat::New({});
  chat->EnableSelection(nullptr);
  chat->SetMessages(List(Needles(40)));
  std::string draft;
  chat->Overlay = [&](ui::Context& c) { ui::TextAreaBase(c, &draft).Label("Message").Lines(1, 4).AutoFocus(); };
  w.show([this](ui::Context& c) { chat->View(c); });
  ASSERT_TRUE(framesUntil([&] { return chat->AtEnd(); }));
  w.key(kKeyF, platform::ModCommand);
  w.type("prompt 2 ");
  frame();
  ASSERT_EQ(current().Row, "u2") << "the only hit, far above the end";
  ASSERT_TRUE(framesUntil([&] { return !chat->AtEnd() && w.node(ui::RoleButton, "Scroll to bottom"); }));
  w.type("needle");
  frame();
  EXPECT_EQ(chat->FindQuery(), "prompt 2 needle");
  EXPECT_EQ(draft, "");
  w.key(platform::keys::Enter);
  EXPECT_TRUE(chat->FindOpen());
  EXPECT_EQ(draft, "");
}

}  // namespace
}  // namespace nadro::chat
