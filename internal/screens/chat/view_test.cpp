#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/testvalues_test.h"
#include "ruvo/internal/text/text.h"
#include "testing/notification.h"
#include "testing/paths.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

// Prompts and replies, alternating: u0, a1, u2, a3, ...
RowList Transcript(int n) {
  Rows rows;
  for (int i = 0; i < n; ++i)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i))
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
  return List(std::move(rows));
}

struct ChatView : ::testing::Test {
  Win w{500, 400};
  std::unique_ptr<Chat> chat;
  int olderCalls = 0;

  void SetUp() override { i18n::SetLanguagePref("en"); }

  void make(Options o = {}) {
    chat = Chat::New(std::move(o));
    w.view = [this](ui::Context& c) { chat->View(c); };
  }
  bool has(const std::string& label) {
    if (!w.host().access) return false;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return true;
    return false;
  }
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    if (!w.host().access) return std::nullopt;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  // Runs 16 ms frames until cond holds; false after 30 s of frame time.
  bool framesUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 30 * 60; ++i) {
      if (cond()) return true;
      w.wait(std::chrono::milliseconds(16));
    }
    return cond();
  }
  // Scrolls until row r is the first visible one (the row above may
  // still show its last points while r is aligned to the top).
  void scrollTo(int r) {
    for (int at = r; at < r + 3; ++at) {
      chat->List().ScrollTo(at, 0);
      w.t->Frame();
      w.settle();
      if (chat->List().Visible().first >= r) return;
    }
  }
};

TEST_F(ChatView, EmptyErrorAndConnecting) {
  struct Case {
    const char* name;
    bool connecting;
    std::string error;
    bool inlineRow;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {"no rows", false, "", false, {"No messages yet"}, {"Couldn't load this chat"}},
      {"load error", false, "socket closed", false, {"Couldn't load this chat", "socket closed"}, {"No messages yet"}},
      {"connecting", true, "", false, {}, {"No messages yet", "Couldn't load this chat", "inline body"}},
      {"connecting with an inline row", true, "", true, {"inline body"}, {"No messages yet"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    make();
    chat->Connecting = tc.connecting;
    chat->LoadError = tc.error;
    chat->Overlay = [](ui::Context& c) { ui::Box(c).Height(40).Label("composer"); };
    if (tc.inlineRow) {
      chat->Inline = [](ui::Context& c) { ui::Text(c, "inline body"); };
      chat->InlineKey = "card";
    }
    w.settle();
    for (const auto& s : tc.shown) EXPECT_TRUE(has(s)) << s;
    for (const auto& s : tc.hidden) EXPECT_FALSE(has(s)) << s;
    EXPECT_EQ(w.nodes(ui::RoleList).empty(), tc.connecting && !tc.inlineRow) << "the list only when not loading";
    EXPECT_TRUE(has("composer")) << "the overlay in every state";
  }
}

TEST_F(ChatView, AutoLoadWhenTheTenthRowIsFirstVisible) {
  struct Case {
    int top;
    bool loadingOlder;
    int calls;
  };
  for (const Case tc : {Case{10, false, 1}, Case{11, false, 0}, Case{10, true, 0}}) {
    SCOPED_TRACE(testing::Message() << "top " << tc.top << (tc.loadingOlder ? " loading" : ""));
    int calls = 0;
    Options o;
    o.Older = [&](int n) {
      EXPECT_EQ(n, 75);
      ++calls;
      return std::pair<Rows, bool>{Rows{}, true};
    };
    make(std::move(o));
    chat->SetMessages(Transcript(200));
    chat->HasMore = true;
    chat->LoadingOlder = tc.loadingOlder;
    w.settle();
    ASSERT_EQ(calls, 0) << "opened at the end";
    chat->AutoLoad = false;  // hold still while moving there
    scrollTo(tc.top);
    ASSERT_EQ(chat->List().Visible().first, tc.top);
    chat->AutoLoad = true;
    w.t->Frame();
    EXPECT_EQ(calls, tc.calls);
  }
}

TEST_F(ChatView, OlderRowsKeepTheRowsInView) {
  int served = 0;
  Options o;
  o.Older = [&](int n) {
    Rows rows;
    for (int i = 0; i < n; ++i) rows.push_back(UserRow("old" + std::to_string(served + i), "older prompt"));
    served += n;
    return std::pair<Rows, bool>{rows, served < 150};
  };
  make(std::move(o));
  chat->SetMessages(Transcript(40));
  chat->HasMore = true;
  w.settle();
  scrollTo(5);
  EXPECT_EQ(served, 75) << "one page: the rows in view moved down by 75";
  EXPECT_TRUE(chat->HasMore);
  EXPECT_EQ(chat->Messages().size(), 115u);
  EXPECT_GE(chat->List().Visible().first, 75);
  EXPECT_TRUE(has("prompt 6")) << "the rows shown before stay in view";
}

TEST_F(ChatView, LoadingEarlierPill) {
  struct Case {
    bool more;
    int top;
    bool pill;
  };
  for (const Case tc : {Case{true, 0, true}, Case{true, 30, false}, Case{false, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "more " << tc.more << " top " << tc.top);
    make();
    chat->AutoLoad = false;
    chat->SetMessages(Transcript(100));
    chat->HasMore = tc.more;
    w.settle();
    scrollTo(tc.top);
    EXPECT_EQ(has("loading earlier…"), tc.pill);
  }
}

TEST_F(ChatView, OverlayPadsTheListFromTheNextFrame) {
  make();
  chat->SetMessages(Transcript(4));
  w.settle();
  EXPECT_EQ(chat->BottomInset(), 32) << "without an overlay";
  chat->Overlay = [](ui::Context& c) { ui::Box(c).Height(120).Label("composer"); };
  w.t->Frame();
  EXPECT_EQ(chat->BottomInset(), 32) << "not measured before its first layout";
  w.t->Frame();
  EXPECT_EQ(chat->BottomInset(), 136) << "measured, used from the next frame";
  w.settle();
  auto composer = labelled("composer");
  auto last = labelled("reply 3");
  ASSERT_TRUE(composer && last);
  EXPECT_NEAR(composer->Bounds.Y - (last->Bounds.Y + last->Bounds.H), 16, 1.5) << "the last row sits above it";
}

// Rows scrolled under the overlay show through it (here a box with no
// background), but the gap it keeps above the bottom edge is the chat's
// background: text passing under the composer does not peek out below it.
TEST_F(ChatView, TheGapUnderTheOverlayIsTheChatsBackground) {
  make();
  std::string code = "```\n";
  for (int i = 0; i < 80; ++i) code += std::string(40, '@') + "\n";
  code += "```";
  Rows rows;
  for (int i = 0; i < 20; ++i) rows.push_back(AgentRow("a" + std::to_string(i), code));
  chat->SetMessages(List(std::move(rows)));
  chat->Overlay = [](ui::Context& c) {
    ui::Box(c).Height(60).FillWidth().Margin({0, 0, kOverlayGap, 0}).Label("composer");
  };
  w.settle();
  // A reply's code block fills the whole view.
  scrollTo(5);
  w.settle();
  ASSERT_FALSE(chat->AtEnd());
  auto composer = labelled("composer");
  ASSERT_TRUE(composer);
  ASSERT_NEAR(400 - (composer->Bounds.Y + composer->Bounds.H), kOverlayGap, 0.5);
  auto img = w.host().image();
  ASSERT_GT(img.W, 0);
  const int scale = img.W / 500;
  auto px = [&](int x, int y) {
    size_t at = size_t(y) * size_t(img.Stride) + size_t(x) * 4;
    return std::array<uint8_t, 3>{img.Pix[at], img.Pix[at + 1], img.Pix[at + 2]};
  };
  const ui::Color bg = theme::Default().BgTerm;
  const std::array<uint8_t, 3> want{bg.R, bg.G, bg.B};
  auto others = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0 * scale; y < y1 * scale; ++y)
      for (int x = 0; x < img.W; ++x) n += px(x, y) != want;
    return n;
  };
  EXPECT_GT(others(400 - 16 - 40, 400 - 16), 0) << "the rows show through the overlay";
  EXPECT_EQ(others(400 - 16, 400), 0) << "the gap shows the rows";
}

// A row is named by its first 200 code points: ASCII, multibyte and bytes
// that are no UTF-8 (each one code point) count alike.
TEST_F(ChatView, RowsAreNamedByTheirFirstTwoHundredCodePoints) {
  struct Case {
    const char* name;
    std::string text, label;
  };
  const std::string a150(150, 'a'), e60 = [] {
    std::string s;
    for (int i = 0; i < 60; i++) s += "\u00e9";
    return s;
  }();
  std::string bad;
  for (int i = 0; i < 50; i++) bad += "\xff";
  const Case cases[] = {
      {"short", "a short reply", "a short reply"},
      {"ascii past the cut", std::string(250, 'x'), std::string(200, 'x')},
      {"multibyte across the cut", a150 + e60, a150 + e60.substr(0, 100)},
      {"bad bytes across the cut", a150 + bad + "tail", a150 + bad},
      {"a four-byte rune last", std::string(199, 'y') + "\U0001F600z", std::string(199, 'y') + "\U0001F600"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    make();
    chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", tc.text)}));
    w.settle();
    EXPECT_TRUE(has(tc.label));
  }
}

// A long reply is parsed off the UI thread: until its parse lands the row
// shows the reply's start, and the rows below stay where they are when the
// whole reply comes (the chat stays at its end). A reply grown while its
// parse ran shows that parse, then the grown one's.
// What the background hands the UI thread, run when the test says.
struct posted {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  std::function<void(std::function<void()>)> update() {
    return [this](std::function<void()> f) {
      std::lock_guard l(mu);
      q.push_back(std::move(f));
    };
  }
  // The window's runner, posting to the same queue.
  base::Runner tasks{base::BackgroundPool(), [this](std::function<void()> f) {
                       std::lock_guard l(mu);
                       q.push_back(std::move(f));
                       return true;
                     }};
  // Options that post here and run the chat's work on the runner.
  void fill(Options& o) {
    o.Update = update();
    o.Runner = &tasks;
  }
  // Runs the first one, waiting up to 30 s for it.
  bool land() {
    for (int i = 0; i < 3000; i++) {
      std::function<void()> f;
      {
        std::lock_guard l(mu);
        if (!q.empty()) {
          f = std::move(q.front());
          q.pop_front();
        }
      }
      if (f) {
        f();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(ChatView, ALongReplyIsParsedInTheBackground) {
  posted bg;
  Options o;
  bg.fill(o);
  auto land = [&] { return bg.land(); };
  std::string reply = "Opening words.\n\n";
  for (int i = 0; reply.size() < 300 * 1024; i++)
    reply += "Paragraph " + std::to_string(i) + " " + std::string(900, 'w') + "\n\n";
  const std::string grown = reply + "More words.\n\n";
  reply += "Closing words.";
  make(std::move(o));
  chat->EnableSelection(nullptr);
  w.settle();
  const uint64_t parsed = chat->DocsParsed();
  chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", reply), UserRow("u2", "after the reply")}));
  w.settle();
  EXPECT_EQ(chat->DocsParsing(), 1u);
  EXPECT_EQ(chat->DocsParsed(), parsed) << "parsed on the UI thread";
  EXPECT_TRUE(has("Opening words."));
  EXPECT_FALSE(has("Closing words."));
  ASSERT_TRUE(chat->AtEnd());
  const auto below = labelled("after the reply");
  ASSERT_TRUE(below);

  ASSERT_TRUE(land());
  EXPECT_EQ(chat->DocsParsing(), 0u);
  EXPECT_EQ(chat->DocsParsed(), parsed + 1);
  EXPECT_TRUE(framesUntil([&] { return has("Closing words."); }));
  EXPECT_TRUE(chat->AtEnd());
  const auto after = labelled("after the reply");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Bounds, below->Bounds);

  // The same reply decoded again (new records) is neither parsed again nor
  // shown in part.
  for (int i = 0; i < 3; i++) {
    chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", reply), UserRow("u2", "after the reply")}));
    w.settle();
    EXPECT_EQ(chat->DocsParsing(), 0u);
    EXPECT_EQ(chat->DocsParsed(), parsed + 1);
    EXPECT_TRUE(has("Closing words."));
  }

  // Grown while parsing: the first parse shows until the second lands.
  const std::string edited = reply + " Edited.";
  chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", edited), UserRow("u2", "after the reply")}));
  w.settle();
  chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", grown), UserRow("u2", "after the reply")}));
  w.settle();
  EXPECT_EQ(chat->DocsParsing(), 1u);
  ASSERT_TRUE(land());
  w.settle();
  EXPECT_EQ(chat->DocsParsing(), 1u) << "the grown reply is parsed next";
  EXPECT_TRUE(framesUntil([&] { return has("Closing words. Edited."); })) << "the earlier parse shows meanwhile";
  ASSERT_TRUE(land());
  EXPECT_EQ(chat->DocsParsing(), 0u);
  EXPECT_TRUE(framesUntil([&] { return has("More words."); }));
  EXPECT_FALSE(has("Closing words."));
}

// The frame in which a long reply's background parse lands takes what the
// background made with it: the long units' spans cut into pieces, and the
// row's selectable text. No frame builds, cuts or joins them again, and
// the reply's text, copy and find are those of the reply parsed at once.
// A frame in another look builds its own units.
TEST_F(ChatView, ALongReplyLandsWithItsUnitsMade) {
  posted bg;
  Options o;
  bg.fill(o);
  std::string para;
  while (para.size() < 160 * 1024)
    para += "alpha **beta** `gamma` [delta](https://d.example) zeta \u202Eeta\u202C epsilon ";
  std::string code = "```\n";
  while (code.size() < 100 * 1024) code += "let value = compute(1, \"zeta\");\n";
  code += "```";
  const std::string reply =
      "Opening words.\n\n" + para + "\n\n" + code + "\n\n> " + para + "\n\n- " + para + "\n\nClosing words.";
  make(std::move(o));
  chat->EnableSelection(nullptr);
  w.settle();
  chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", reply), UserRow("u2", "after the reply")}));
  w.settle();
  ASSERT_EQ(chat->DocsParsing(), 1u);
  const selection::Cache& cache = chat->Selecting()->cache;
  const uint64_t cuts = cache.Cuts(), built = chat->UnitsBuilt(), joined = chat->TextsJoined();

  ASSERT_TRUE(bg.land());
  ASSERT_TRUE(framesUntil([&] { return has("Closing words."); }));
  // Its last block shows: every unit was drawn.
  for (int i = 0; i < 5; i++) w.t->Frame();
  w.settle();
  EXPECT_EQ(cache.Cuts(), cuts) << "cut on the UI thread";
  EXPECT_EQ(chat->UnitsBuilt(), built) << "spans built on the UI thread";
  EXPECT_EQ(chat->TextsJoined(), joined) << "joined on the UI thread";

  const markdown::Doc parsed = markdown::ParseWith(reply, false);
  const markdown::JoinedUnits want = markdown::JoinUnits(markdown::TextUnits(parsed, "a1", true));
  const auto [row, found] = chat->Selecting()->doc.Index("a1");
  ASSERT_TRUE(found);
  const selection::RowText text = chat->Selecting()->doc.Text(row);
  EXPECT_EQ(text.Text, want.Text.Text);
  EXPECT_EQ(text.Runes, want.Text.Runes);
  EXPECT_EQ(text.Bases, want.Text.Bases);
  EXPECT_EQ(text.Pads, want.Text.Pads);
  const selection::Selection all = selection::SelectAll(chat->Selecting()->doc);
  EXPECT_EQ(all.SelectedText(chat->Selecting()->doc),
            "prompt\n\n" + selection::cutRunes(want.Text.Text, 0, want.Text.Runes, want.Text.Pads) +
                "\n\nafter the reply");

  chat->OpenFind();
  chat->SetFindQuery("zeta");
  w.t->Frame();
  // The reply's hits are searched for in the background.
  while (chat->FindPending() && bg.land()) w.t->Frame();
  for (int i = 0; i < 5; i++) w.t->Frame();
  w.settle();
  size_t zetas = 0;
  for (size_t at = want.Text.Text.find("zeta"); at != std::string::npos; at = want.Text.Text.find("zeta", at + 1)) zetas++;
  ASSERT_GT(zetas, 1000u);
  EXPECT_EQ(chat->FindHits().first.size(), zetas);
  EXPECT_EQ(chat->TextsJoined(), joined);

  // Another font scale: the frame lays out the units in the new look itself.
  theme::SetAppFontSize(15);
  w.t->Frame();
  w.settle();
  theme::SetAppFontSize(0);
  EXPECT_GT(chat->UnitsBuilt(), built);
}

// A chat that showed a long reply leaves the trim of the allocator's
// arenas with the window's runner as it goes: the window's runner waits for
// it, though the chat's own scope is gone.
TEST_F(ChatView, TheTrimAfterALongReplyIsLeftWithTheWindowsRunner) {
  base::ThreadPool pool(1);
  posted bg;
  base::Runner window{pool, [&bg](std::function<void()> f) {
                        std::lock_guard l(bg.mu);
                        bg.q.push_back(std::move(f));
                        return true;
                      }};
  Options o;
  o.Update = bg.update();
  o.Runner = &window;
  make(std::move(o));
  w.settle();
  chat->SetMessages(List({UserRow("u0", "prompt"), AgentRow("a1", std::string(300 * 1024, 'w'))}));
  w.settle();
  ASSERT_EQ(chat->DocsParsing(), 1u);
  ASSERT_TRUE(bg.land());
  window.Wait();

  // The pool's one worker is held, so what the chat leaves behind waits.
  testkit::Notification release;
  ASSERT_TRUE(pool.Submit([&] { release.WaitFor(); }));
  chat.reset();
  EXPECT_FALSE(window.WaitFor(std::chrono::milliseconds(50))) << "the trim was not left with the window's runner";
  release.Notify();
  window.Wait();
}

// With the find bar open, a long reply lands and keys are typed while it is
// in the chat: its text is folded and searched in the background, the bar
// shows none of its hits until they are in (never another query's), and
// then the hits, those painted and the current one are a direct search's.
TEST_F(ChatView, FindOverALongReplyRunsInTheBackground) {
  posted bg;
  Options o;
  bg.fill(o);
  std::string reply = "Opening words.\n\n";
  while (reply.size() < 400 * 1024) reply += "Zeta \u03B6\u03AE\u03C4\u03B1 zeta \u00C9PSILON epsilon zetas ";
  reply += "\n\nClosing words.";
  make(std::move(o));
  chat->EnableSelection(nullptr);
  chat->SetMessages(List({UserRow("u0", "a zeta prompt")}));
  w.settle();
  chat->OpenFind();
  chat->SetFindQuery("ZETA");
  w.t->Frame();
  w.settle();
  ASSERT_EQ(chat->FindHits().first.size(), 1u);
  const uint64_t folds = chat->FindFolds(), scans = chat->FindScans();

  auto direct = [&](const std::string& q) {
    std::vector<selection::Hit> out;
    const selection::Doc& d = chat->Selecting()->doc;
    for (int r = 0; r < d.Len(); r++)
      for (selection::Range h : selection::FindAll(selection::Fold(d.Text(r).Text), selection::Fold(q)))
        out.push_back({d.Key(r), h});
    return out;
  };
  auto replyHits = [&] {
    size_t n = 0;
    for (const selection::Hit& h : chat->FindHits().first) n += h.Row == "a1";
    return n;
  };
  auto settleFind = [&] {
    while (chat->FindPending() && bg.land()) w.t->Frame();
    w.t->Frame();
    w.settle();
  };
  auto check = [&](const std::string& q) {
    const auto [hits, cur] = chat->FindHits();
    EXPECT_EQ(hits, direct(q));
    std::unordered_map<std::string, std::vector<selection::Range>> rows;
    for (const selection::Hit& h : hits) rows[h.Row].push_back(h.R);
    EXPECT_EQ(chat->Selection()->Found, rows) << "the painted hits";
    ASSERT_GE(cur, 0);
    EXPECT_EQ(chat->Selection()->Current, hits[static_cast<size_t>(cur)]);
    EXPECT_TRUE(has(std::to_string(cur + 1) + "/" + std::to_string(hits.size()))) << "the count";
  };

  chat->SetMessages(List({UserRow("u0", "a zeta prompt"), AgentRow("a1", reply), UserRow("u2", "after zeta")}));
  w.settle();
  ASSERT_EQ(chat->DocsParsing(), 1u);
  ASSERT_TRUE(bg.land());
  w.t->Frame();
  w.settle();
  EXPECT_EQ(chat->DocsParsing(), 0u);
  EXPECT_TRUE(chat->FindPending());
  EXPECT_EQ(replyHits(), 0u) << "the reply's hits before they are in";
  settleFind();
  {
    SCOPED_TRACE("landed");
    check("ZETA");
  }
  EXPECT_GT(replyHits(), 1000u);

  // A longer query, one typed on before that one's hits are in, a shorter
  // one, and others.
  const std::pair<std::string, bool> keys[] = {
      {"zetas", true}, {"zetas ", false}, {"zet", false}, {"\u00E9psilon", false}, {"\u03B6\u03AE", false}};
  for (const auto& [q, typedOn] : keys) {
    SCOPED_TRACE("query \"" + q + "\"");
    chat->SetFindQuery(q);
    w.t->Frame();
    w.settle();
    EXPECT_TRUE(chat->FindPending());
    EXPECT_EQ(replyHits(), 0u) << "the reply's hits before they are in";
    if (typedOn) continue;
    settleFind();
    check(q);
  }
  EXPECT_EQ(chat->FindFolds(), folds) << "folded on the UI thread";
  EXPECT_EQ(chat->FindScans(), scans) << "read through on the UI thread";
}

TEST_F(ChatView, ScrollCircle) {
  for (bool withOverlay : {false, true}) {
    SCOPED_TRACE(withOverlay ? "overlay" : "free-standing");
    make();
    if (withOverlay) chat->Overlay = [](ui::Context& c) { ui::Box(c).Height(60).FillWidth().Label("composer"); };
    w.settle();
    EXPECT_FALSE(has("Scroll to bottom")) << "no rows";
    chat->SetMessages(Transcript(100));
    w.t->Frame();
    w.settle();
    EXPECT_TRUE(chat->AtEnd());
    EXPECT_FALSE(has("Scroll to bottom")) << "at the end";
    scrollTo(10);
    auto circle = labelled("Scroll to bottom");
    ASSERT_TRUE(circle);
    EXPECT_FALSE(chat->AtEnd());
    float bottom = float(circle->Bounds.Y + circle->Bounds.H);
    if (withOverlay) {
      auto composer = labelled("composer");
      ASSERT_TRUE(composer);
      EXPECT_NEAR(composer->Bounds.Y - bottom, 10, 0.5) << "right above the overlay";
    } else {
      EXPECT_NEAR(400 - bottom, 16, 0.5);
    }
    float right = float(circle->Bounds.X + circle->Bounds.W);
    EXPECT_NEAR(right, 250 + 0.94f * 500 / 2, 0.5) << "right-aligned in the overlay column";
    w.clickNode(ui::RoleButton, "Scroll to bottom");
    EXPECT_TRUE(chat->Glide().on) << "a glide, not a jump";
    EXPECT_TRUE(framesUntil([&] { return !chat->Glide().on; }));
    EXPECT_TRUE(chat->AtEnd());
    EXPECT_TRUE(has("reply 99"));
    EXPECT_FALSE(has("Scroll to bottom"));
  }
}

TEST_F(ChatView, WorkingLineAndStop) {
  int interrupts = 0;
  Options o;
  o.OnInterrupt = [&] { ++interrupts; };
  make(std::move(o));
  chat->SetMessages(Transcript(2));
  chat->WorkingLine = "Thinking hard";
  w.settle();
  ASSERT_TRUE(has("Thinking hard"));
  auto stop = w.node(ui::RoleButton, "Stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Description, "Stop (esc)");
  w.clickNode(ui::RoleButton, "Stop");
  EXPECT_EQ(interrupts, 1);

  chat->Interrupting = true;
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(has("Interrupting…"));
  EXPECT_FALSE(has("Thinking hard"));
  EXPECT_FALSE(w.node(ui::RoleButton, "Stop")) << "no stop button while interrupting";
}

// The working line's glyph colours: a status line the agent split into
// status and metadata draws them in Ink and InkMid, any other line in Ink;
// its spinner is the stop button's Accent, or while interrupting, beside
// "Interrupting…" in InkMid, a faint one.
TEST_F(ChatView, WorkingLineColours) {
  const theme::Theme& t = theme::Default();
  using C = ruvo::scene::Color;
  struct Case {
    const char* name;
    std::string line;
    bool interrupting;
    std::vector<C> text;
    C spinner;
  };
  const Case cases[] = {
      {"split", "\u273b Thinking\u2026 (12s \u00b7 esc to interrupt)", false, {C(t.Ink), C(t.InkMid)}, C(t.Accent)},
      {"plain", "Thinking hard", false, {C(t.Ink)}, C(t.Accent)},
      {"interrupting", "Thinking hard", true, {C(t.InkMid)}, C(t.InkFaint)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Options o;
    o.OnInterrupt = [] {};
    make(std::move(o));
    chat->SetMessages(Transcript(2));
    chat->WorkingLine = tc.line;
    chat->Interrupting = tc.interrupting;
    w.settle();
    // The line's band; its spinner is the 20 points at its right end.
    auto box = tc.interrupting ? labelled("Interrupting\u2026") : w.node(ui::RoleButton, "Stop");
    ASSERT_TRUE(box);
    const auto* s = w.host().last;
    ASSERT_TRUE(s);
    std::vector<std::pair<double, C>> glyphs;
    for (const auto& g : s->Glyphs) {
      const double x = (g.X + g.W / 2) / s->Scale, y = (g.Y + g.H / 2) / s->Scale;
      if (y >= box->Bounds.Y && y <= box->Bounds.Y + box->Bounds.H) glyphs.push_back({x, g.Color});
    }
    ASSERT_FALSE(glyphs.empty());
    double right = 0;
    for (const auto& [x, _] : glyphs) right = std::max(right, x);
    std::vector<C> text, spinner;
    for (const auto& [x, colour] : glyphs) {
      auto& into = x < right - 20 ? text : spinner;
      if (std::find(into.begin(), into.end(), colour) == into.end()) into.push_back(colour);
    }
    auto byValue = [](C a, C b) { return std::tie(a.R, a.G, a.B, a.A) < std::tie(b.R, b.G, b.B, b.A); };
    std::vector<C> want = tc.text;
    std::sort(text.begin(), text.end(), byValue);
    std::sort(want.begin(), want.end(), byValue);
    EXPECT_EQ(text, want) << "the text's colours";
    EXPECT_EQ(spinner, std::vector<C>{tc.spinner}) << "the spinner's colour";
  }
}

TEST_F(ChatView, InlineRowComesBeforeTheWorkingLine) {
  make();
  chat->SetMessages(Transcript(3));
  chat->Inline = [](ui::Context& c) { ui::Text(c, "question card"); };
  chat->InlineKey = "q1";
  chat->WorkingLine = "Working";
  w.settle();
  ASSERT_EQ(chat->rows(), 5);
  EXPECT_EQ(chat->key(2), "u2");
  EXPECT_EQ(chat->key(3), std::string("\0inline:q1", 10));
  EXPECT_EQ(chat->key(4), std::string("\0working", 8));
  auto card = labelled("question card");
  auto line = labelled("Working");
  ASSERT_TRUE(card && line);
  EXPECT_LT(card->Bounds.Y, line->Bounds.Y);
  // Without its key the inline row does not exist.
  chat->InlineKey.clear();
  EXPECT_EQ(chat->rows(), 4);
  EXPECT_EQ(chat->key(3), std::string("\0working", 8));
}

TEST_F(ChatView, RowsAreListItemsNamedByTheirText) {
  make();
  Rows rows{UserRow("u", "where is the config?"), AgentRow("a", std::string(300, 'x'))};
  chat->SetMessages(List(rows));
  w.settle();
  EXPECT_EQ(w.nodes(ui::RoleListItem, "where is the config?").size(), 1u);
  EXPECT_EQ(w.nodes(ui::RoleListItem, std::string(200, 'x')).size(), 1u) << "at most 200 characters";
}

TEST_F(ChatView, ColumnIsCentredAndCapped) {
  struct Case {
    float width, column;
  };
  for (const Case tc : {Case{500, 460}, Case{1200, 720}}) {
    SCOPED_TRACE(tc.width);
    w.resize(tc.width, 400);
    make();
    chat->SetMessages(List({UserRow("u", "hi"), AgentRow("a", "hello")}));
    w.settle();
    w.t->Frame();
    w.settle();
    ASSERT_TRUE(chat->Tops().count("a"));
    ui::Rect r = chat->Tops().at("a");
    EXPECT_NEAR(r.W, tc.column, 0.5);
    EXPECT_NEAR(r.X + r.W / 2, tc.width / 2, 0.5);
    EXPECT_NEAR(chat->ColumnWidth(), tc.column, 0.5);
  }
}

TEST_F(ChatView, NarrowPaneBuildsAndPaints) {
  make();
  auto shell = std::static_pointer_cast<const hook::transcript::TranscriptUserTextMessage>(ShellRow("s", "ls -la"));
  auto done = std::make_shared<hook::transcript::TranscriptUserTextMessage>(*shell);
  done->Shell->ExitCode = 2;
  done->Shell->Stderr = "no such file";
  auto think = std::make_shared<hook::transcript::TranscriptAgentTextMessage>();
  think->ID = "t";
  think->IsThinking = true;
  think->Text = "considering the options at some length";
  chat->SetMessages(List({UserRow("u", "a prompt that wraps"), done, think, AgentRow("a", "| a | b |\n|---|---|\n| 1 | 2 |")}));
  chat->TurnDone = true;
  w.resize(40, 400);
  w.settle();
  EXPECT_EQ(chat->ColumnWidth(), 36.8f);
  auto img = w.host().image();
  EXPECT_EQ(img.W, 40);
}

// Every pass builds the rows in view again; what a row is made from (its
// parsed text, its tool presentation, its text layouts) is made once and
// found again until the row itself changes.
TEST_F(ChatView, RowsBuiltAgainAreNeitherParsedNorLaidOutAgain) {
  const std::string reply =
      "## Steps\n\nSome **bold** text, `code` and a [link](https://example.com).\n\n- one\n- two\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nlet x = 1;\n```\n\nReply ";
  Rows rows;
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    rows.push_back(UserRow("u" + n, "prompt " + n));
    rows.push_back(ToolRow("t" + n, Call("Edit", R"({"file_path":"f.go","old_string":"a\nb","new_string":"a\nc"})")));
    rows.push_back(AgentRow("a" + n, reply + n));
  }
  // The store hands a changed row as a new record and keeps the others.
  Rows grown = rows;
  grown.back() = AgentRow("a3", reply + "3 and more");
  struct Made {
    uint64_t docs, tools, layouts;
  };
  for (bool selectable : {false, true}) {
    SCOPED_TRACE(selectable ? "selectable" : "plain");
    make();
    if (selectable) chat->EnableSelection(nullptr);
    const uint64_t start = ruvo::text::SharedSystem().LayoutsMade();
    chat->SetMessages(List(rows));
    w.settle();
    ASSERT_TRUE(chat->AtEnd());
    ASSERT_TRUE(has("prompt 3"));
    auto made = [&] {
      return Made{chat->DocsParsed(), chat->ToolsPresented(), ruvo::text::SharedSystem().LayoutsMade()};
    };
    const Made first = made();
    ASSERT_GT(first.docs, 0u);
    ASSERT_GT(first.tools, 0u);
    auto wheel = [&](float dy) {
      ruvo::platform::SurfaceEvent e;
      e.Kind = ruvo::platform::SurfaceEventKind::Scroll;
      e.X = 250;
      e.Y = 200;
      e.DY = dy;
      e.Precise = true;
      w.send(e);
      w.wait(std::chrono::milliseconds(500));
    };
    struct Step {
      const char* what;
      std::function<void()> run;
    } steps[] = {
        {"frames with nothing changed",
         [&] {
           for (int i = 0; i < 20; ++i) w.t->Frame();
         }},
        {"the pointer over the rows",
         [&] {
           for (float y = 20; y < 400; y += 30) w.move(250, y);
           w.leave();
         }},
        {"scrolled a few points up and back",
         [&] {
           wheel(-6);
           EXPECT_FALSE(chat->AtEnd()) << "the wheel moved the chat";
           wheel(60);
           EXPECT_TRUE(chat->AtEnd());
         }},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      Made before = made();
      s.run();
      Made after = made();
      EXPECT_EQ(after.docs, before.docs);
      EXPECT_EQ(after.tools, before.tools);
      EXPECT_EQ(after.layouts, before.layouts);
    }
    // The last reply grows, as a streamed one does: that text alone is
    // parsed again, and laid out with far fewer layouts than the first
    // frame made for all the rows.
    Made before = made();
    chat->SetMessages(List(grown));
    w.settle();
    ASSERT_TRUE(has("prompt 3"));
    Made after = made();
    EXPECT_EQ(after.docs, before.docs + 1);
    EXPECT_EQ(after.tools, before.tools);
    EXPECT_GT(after.layouts, before.layouts);
    EXPECT_LT(after.layouts - before.layouts, (first.layouts - start) / 2);
  }
}

// A chat shown one session after another keeps the selection's shaping
// of the rows it shows, not of every row it ever showed.
TEST_F(ChatView, SelectionShapingOfRowsNoLongerShownIsDropped) {
  auto session = [](const std::string& s) {
    Rows rows;
    for (int i = 0; i < 4; ++i) {
      std::string n = std::to_string(i);
      rows.push_back(UserRow(s + "-u" + n, "prompt " + n));
      rows.push_back(AgentRow(s + "-a" + n, "reply **" + n + "**\n\n```\ncode " + n + "\n```"));
    }
    return rows;
  };
  make();
  chat->EnableSelection(nullptr);
  w.resize(500, 3000);  // every row in view
  Rows first = session("s0");
  chat->SetMessages(List(first));
  w.settle();
  const size_t one = chat->Selecting()->cache.Len();
  ASSERT_GT(one, 0u);
  for (int k = 1; k <= 5; ++k) {
    chat->SetMessages(List(session("s" + std::to_string(k))));
    w.settle();
  }
  EXPECT_EQ(chat->Selecting()->cache.Len(), one);
  EXPECT_EQ(chat->Selecting()->laid.size(), one);
  // Rows that stay keep theirs: a session that grows adds its new row's
  // shaping alone.
  Rows grown = session("s5");
  grown.push_back(UserRow("s5-u9", "one more"));
  const uint64_t layouts = ruvo::text::SharedSystem().LayoutsMade();
  chat->SetMessages(List(grown));
  w.settle();
  EXPECT_EQ(chat->Selecting()->cache.Len(), one + 1);
  EXPECT_GT(ruvo::text::SharedSystem().LayoutsMade(), layouts);
}

TEST(Reveal, PortionsOfTheBudget) {
  struct Case {
    std::vector<int> costs;
    std::vector<int> frames;
  };
  const Case cases[] = {
      {{3000, 3000, 3000}, {1, 2, 3, 3}},
      {std::vector<int>(10, 1000), {4, 8, 10}},
      {{9000, 10}, {1, 2}},
      {{}, {0}},
  };
  for (const Case& tc : cases) {
    int shown = 0;
    for (size_t f = 0; f < tc.frames.size(); ++f) {
      bool more = false;
      int n = RevealCount(shown, f == 0, tc.costs, more);
      EXPECT_EQ(n, tc.frames[f]) << "frame " << f;
      EXPECT_EQ(more, n < int(tc.costs.size()));
    }
  }
}

TEST(Loader, StillRingStartsAtTheTopAndGoesClockwise) {
  ui::Rect box{10, 20, 20, 20};
  auto pts = ArcPoints(box, 2, 0, 1);
  ASSERT_EQ(pts.size(), 33u);
  // Radius (20 − 2) / 2 = 9 around (20, 30).
  EXPECT_NEAR(pts[0].first, 20, 1e-4);
  EXPECT_NEAR(pts[0].second, 21, 1e-4);
  EXPECT_NEAR(pts[8].first, 29, 1e-4) << "a quarter turn later: the right";
  EXPECT_NEAR(pts[8].second, 30, 1e-4);
  EXPECT_NEAR(pts[32].first, pts[0].first, 1e-4);
  EXPECT_NEAR(pts[32].second, pts[0].second, 1e-4);
  for (auto [x, y] : pts) EXPECT_NEAR(std::hypot(x - 20, y - 30), 9, 1e-4);
}

TEST_F(ChatView, StillSpinnersDrawTheRing) {
  // The connecting spinner is the only thing drawn: a still one has the
  // ring's pixels on the top of its circle and none at its centre.
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "Still");
    Win still(200, 200, reduced);
    Options o;
    o.Still = !reduced;
    auto c = Chat::New(std::move(o));
    c->Connecting = true;
    still.view = [&](ui::Context& ctx) { c->View(ctx); };
    still.settle();
    auto img = still.host().image();
    ASSERT_GT(img.W, 0);
    const float scale = float(img.W) / 200;
    auto px = [&](float x, float y) {
      size_t at = size_t(int64_t(y * scale)) * size_t(img.Stride) + size_t(int64_t(x * scale)) * 4;
      return std::array<uint8_t, 3>{img.Pix[at], img.Pix[at + 1], img.Pix[at + 2]};
    };
    auto bg = px(5, 5);
    // A 22-point ring of stroke 2 centred at (100, 100): radius 10.
    EXPECT_NE(px(100, 90), bg) << "top of the ring";
    EXPECT_NE(px(90, 100), bg) << "left of the ring: a full circle";
    EXPECT_EQ(px(100, 100), bg) << "the centre";
  }
}

// Every catalog key named in the package's sources (a literal whose first
// part is a namespace some T call of the sources uses), and the sub-agent
// status keys built from a status, resolves to English text.
TEST(Chat, TranslationKeysResolve) {
  i18n::SetLanguagePref("en");
  std::string src;
  for (const auto& e : std::filesystem::directory_iterator(NADRO_PACKAGE_DIR)) {
    const std::string name = e.path().filename().string();
    const bool code = name.ends_with(".cpp") || name.ends_with(".h");
    if (!code || name.find("_test") != std::string::npos || name.find("_fuzz") != std::string::npos) continue;
    std::ifstream in(e.path());
    src += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  ASSERT_FALSE(src.empty());
  std::set<std::string> namespaces;
  const std::regex call(R"re(\bT\("([A-Za-z]+)\.)re");
  for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) namespaces.insert((*it)[1]);
  std::set<std::string> keys;
  const std::regex literal(R"re("([A-Za-z]+)((\.[A-Za-z0-9_]+)+)")re");
  for (std::sregex_iterator it(src.begin(), src.end(), literal), end; it != end; ++it)
    if (namespaces.contains((*it)[1])) keys.insert((*it)[1].str() + (*it)[2].str());
  for (const char* status : {"running", "idle", "completed", "failed", "killed", "stopped"})
    keys.insert(std::string("subagents.status.") + status);
  // The walk found the view's, the rows', find's and the sub-agent bar's keys.
  for (const char* k : {"chat.empty", "chat.thinking", "desktopFind.previous", "subagents.readOnly"})
    EXPECT_TRUE(keys.contains(k)) << k;
  EXPECT_GE(keys.size(), 40u);
  for (const auto& key : keys) {
    const std::string text = i18n::T(key);
    EXPECT_NE(text, key) << key;
    EXPECT_FALSE(text.empty()) << key;
  }
}

}  // namespace
}  // namespace nadro::chat
