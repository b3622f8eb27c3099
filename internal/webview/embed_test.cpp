/*
 * Checks the embed's message parser, script builders and host page through strings, and its core
 * without a browser. The fixture hands the core callbacks that append to a recorder, an evaluation
 * sink that stores scripts instead of running them, and a clock the test moves. Script calls
 * collect until a trusted "host" message arrives, so tests of later behavior send that one first
 * and then compare the recorder's lists.
 */
#include "internal/webview/embed.h"

#include <gtest/gtest.h>

#include <chrono>

namespace nadro::webview {
namespace {

// Splices both arguments in unescaped, so callers pass text that is already valid inside JSON.
// extra follows a complete member and must bring its own leading comma. The page address carries a
// query and a fragment so that a test can see them removed.
std::string pickJSON(const std::string& selector, const std::string& extra = "") {
  return R"({"type":"pick","pick":{"selector":")" + selector + R"(","pageUrl":"http://h:1/a?q#f")" + extra + "}}";
}

TEST(HostMessage, Limits) {
  // A message padded to exactly the limit is read; one byte more is not.
  std::string head = R"({"type":"escape","comment":")";
  std::string pad(kMaxHostMessage - head.size() - 2, 'x');
  std::string exact = head + pad + "\"}";
  ASSERT_EQ(exact.size(), kMaxHostMessage);
  EXPECT_TRUE(parseHostMessage(exact).ok());
  std::string over = head + pad + "x\"}";
  auto r = parseHostMessage(over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "message too large");

  // Success here means only that the text parses. A null pick gets through, while a pick object
  // with an empty selector does not; the 2000 and 2001 byte rows pin both sides of the selector's
  // limit.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"not JSON", "{", false},
      {"an array", "[]", false},
      {"unknown members ignored", R"({"type":"host","extra":[1,2]})", true},
      {"empty selector", pickJSON(""), false},
      {"2000-byte selector", pickJSON(std::string(2000, 'a')), true},
      {"2001-byte selector", pickJSON(std::string(2001, 'a')), false},
      {"null pick", R"({"type":"pick","pick":null})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHostMessage(c.text).ok(), c.ok) << c.name;
}

TEST(HostMessage, PickIsCleaned) {
  std::string element;
  for (int i = 0; i < 250; i++) element += "é";
  auto m = parseHostMessage(pickJSON("#b", R"(,"element":")" + element + R"(","offsetX":1.7,"offsetY":null)"));
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->Pick);
  // Offsets end up between 0 and 1: 1.7 is cut to 1.0 and null counts as 0.0. The second message
  // covers the other end, where -3 becomes 0.0 and the absent offsetY does too.
  EXPECT_EQ(m->Pick->OffsetX, 1.0);
  EXPECT_EQ(m->Pick->OffsetY, 0.0);
  EXPECT_EQ(m->Pick->Element.size(), 400u);  // 200 two-byte code points
  EXPECT_EQ(m->Pick->PageURL, "http://h:1/a");
  auto missing = parseHostMessage(pickJSON("#b", R"(,"offsetX":-3)"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->Pick->OffsetX, 0.0);
  EXPECT_EQ(missing->Pick->OffsetY, 0.0);
}

TEST(HostCall, Scripts) {
  // The leading test of window.__nadroHost makes the script do nothing where that object does not
  // exist. Arguments are joined with commas as given, so a string has to arrive with its quotes
  // already on.
  EXPECT_EQ(hostCall("reload", {}), "window.__nadroHost && window.__nadroHost.reload()");
  EXPECT_EQ(hostCall("load", {"\"http://a/\"", "true"}),
            "window.__nadroHost && window.__nadroHost.load(\"http://a/\",true)");
}

struct recorder {
  std::vector<std::string> evals, opened, ready, escapes;
  std::vector<PreviewPick> picks, comments;
  std::vector<std::pair<std::string, std::string>> edits;
  std::vector<bool> drafts, modes;
  std::vector<FrameInfo> frames;
  std::vector<std::pair<Navigation, Decision>> navs;
  std::vector<std::string> stops;

  // The lambdas hold this, so the recorder must stay where it is and outlive the core that
  // received the options.
  EmbedOptions options(std::string url) {
    EmbedOptions o;
    o.URL = std::move(url);
    o.OnPick = [this](PreviewPick p) { picks.push_back(p); };
    o.OnComment = [this](PreviewPick p) { comments.push_back(p); };
    o.OnEdit = [this](std::string id, std::string c) { edits.emplace_back(id, c); };
    o.OnDraft = [this](bool on) { drafts.push_back(on); };
    o.OnCommentMode = [this](bool on) { modes.push_back(on); };
    o.OnEscape = [this] { escapes.push_back("escape"); };
    o.OnReady = [this](std::string u) { ready.push_back(u); };
    o.OnFrame = [this](FrameInfo f) { frames.push_back(f); };
    o.OnNavigate = [this](Navigation n, Decision d) { navs.emplace_back(n, d); };
    o.OpenExternal = [this](std::string u) { opened.push_back(u); };
    o.OnStopped = [this](std::string r) { stops.push_back(r); };
    return o;
  }
};

// Members are destroyed in reverse order, so core goes first, while the recorder and clock
// declared above it still exist.
struct EmbedCore : ::testing::Test {
  base::FakeClock clock;
  recorder rec;
  std::unique_ptr<embedCore> core;
  // Called by each test rather than from SetUp, because labels have to be in the options before
  // Start. By the time it returns, script calls are already queued: with labels given, setLabels
  // and then load.
  void make(std::map<std::string, std::string> labels = {}) {
    EmbedOptions o = rec.options("http://127.0.0.1:5173/app?x=1");
    o.Labels = std::move(labels);
    core = std::make_unique<embedCore>(o, [this](std::string s) { rec.evals.push_back(s); }, clock);
    core->Start();
  }
  void trusted(const std::string& m) { core->Handle(m, false, ""); }
};

TEST_F(EmbedCore, CallsWaitForTheHostInOrder) {
  make({{"save", "Add"}});
  core->SetCommentMode(true);
  EXPECT_TRUE(rec.evals.empty());
  EXPECT_EQ(core->Pending(), 3u);
  EXPECT_EQ(core->Loading(), "http://127.0.0.1:5173/app?x=1");
  core->Handle(R"({"type":"host"})", true, "http://evil");  // a relayed "host" does nothing
  EXPECT_TRUE(rec.evals.empty());
  trusted(R"({"type":"host"})");
  EXPECT_EQ(rec.evals, (std::vector<std::string>{
                           R"(window.__nadroHost && window.__nadroHost.setLabels({"save":"Add"}))",
                           R"(window.__nadroHost && window.__nadroHost.load("http://127.0.0.1:5173/app?x=1"))",
                           "window.__nadroHost && window.__nadroHost.setCommentMode(true)",
                       }));
  core->SetAnchors({});
  EXPECT_EQ(rec.evals.back(), "window.__nadroHost && window.__nadroHost.setAnchors([])");
  EmbedAnchor a{"c1", 2, "#b", 0.25, 0.5, "fix \"this\"", "src/App.tsx:3", ""};
  core->SetAnchors({a});
  EXPECT_EQ(rec.evals.back(),
            R"(window.__nadroHost && window.__nadroHost.setAnchors([{"id":"c1","number":2,"selector":"#b",)"
            R"("offsetX":0.25,"offsetY":0.5,"comment":"fix \"this\"","primary":"src/App.tsx:3"}]))");
}

TEST_F(EmbedCore, TrustedMessages) {
  make();
  trusted(R"({"type":"host"})");
  trusted(R"({"type":"page","pageUrl":"http://127.0.0.1:5173/early"})");  // before ready: nothing
  trusted(R"({"type":"ready","pageUrl":"about:blank"})");                 // about: nothing
  EXPECT_FALSE(core->BridgeReady());
  trusted(R"({"type":"ready","pageUrl":"http://127.0.0.1:5173/app?x=1#top"})");
  trusted(R"({"type":"page","pageUrl":"http://127.0.0.1:5173/next"})");
  trusted(R"({"type":"page","pageUrl":"about:srcdoc"})");
  // Both the "ready" and a later "page" message end in OnReady, with query and fragment cut off:
  // /app?x=1#top is reported as /app. The about: addresses add nothing.
  EXPECT_EQ(rec.ready, (std::vector<std::string>{"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/next"}));

  trusted(pickJSON("#buy"));
  trusted(R"({"type":"pick"})");  // without a pick
  // EmbedURL has to be the address the core was made with, query included, whatever the message
  // itself claims.
  trusted(R"({"type":"comment","pick":{"selector":"#buy","comment":"bigger","embedUrl":"http://forged/"}})");
  ASSERT_EQ(rec.picks.size(), 1u);
  EXPECT_EQ(rec.picks[0].EmbedURL, "http://127.0.0.1:5173/app?x=1");
  ASSERT_EQ(rec.comments.size(), 1u);
  EXPECT_EQ(rec.comments[0].EmbedURL, "http://127.0.0.1:5173/app?x=1");
  EXPECT_EQ(rec.comments[0].Comment, "bigger");

  trusted(R"({"type":"edit","id":"","comment":"x"})");
  trusted(R"({"type":"edit","id":"c1","comment":"y"})");
  EXPECT_EQ(rec.edits, (std::vector<std::pair<std::string, std::string>>{{"c1", "y"}}));
  trusted(R"({"type":"draft","on":true})");
  trusted(R"({"type":"commentMode","on":false})");
  trusted(R"({"type":"escape"})");
  trusted(R"({"type":"load"})");
  trusted(R"({"type":"whatever"})");
  EXPECT_EQ(rec.drafts, std::vector<bool>{true});
  EXPECT_EQ(rec.modes, std::vector<bool>{false});
  EXPECT_EQ(rec.escapes.size(), 1u);
}

TEST_F(EmbedCore, RelayedMessages) {
  make();
  trusted(R"({"type":"host"})");
  size_t before = rec.evals.size();
  // Only "frame" and "escape-frame" count when relayed.
  for (const char* t : {"pick", "comment", "edit", "escape", "ready", "commentMode"})
    core->Handle(std::string(R"({"type":")") + t + R"(","id":"c1","pick":{"selector":"#a"},"pageUrl":"http://x/"})",
                 true, "http://127.0.0.1:5173");
  EXPECT_TRUE(rec.picks.empty() && rec.comments.empty() && rec.edits.empty() && rec.escapes.empty() &&
              rec.ready.empty() && rec.modes.empty());
  EXPECT_EQ(rec.evals.size(), before);

  core->Handle(R"({"type":"frame","url":"http://127.0.0.1:5173/app","top":true,"bridge":true})", true,
               "http://127.0.0.1:5173");
  core->Handle(R"({"type":"frame","url":"http://ads.example/f","top":false})", true, "http://ads.example");
  EXPECT_EQ(core->Frames().size(), 2u);
  EXPECT_EQ(core->Frames()[1], (FrameInfo{"http://ads.example/f", "http://ads.example", false, false}));
  // A new report from the top frame starts the list afresh: two entries become one, and PageURL
  // follows it. OnFrame still ran for all three reports.
  core->Handle(R"({"type":"frame","url":"http://127.0.0.1:5173/two","top":true,"bridge":true})", true,
               "http://127.0.0.1:5173");
  EXPECT_EQ(core->Frames(), (std::vector<FrameInfo>{{"http://127.0.0.1:5173/two", "http://127.0.0.1:5173", true, true}}));
  EXPECT_EQ(core->PageURL(), "http://127.0.0.1:5173/two");
  EXPECT_EQ(rec.frames.size(), 3u);

  core->Handle(R"({"type":"escape-frame"})", true, "http://127.0.0.1:5173");
  EXPECT_EQ(rec.evals.back(), "window.__nadroHost && window.__nadroHost.escape()");
}

TEST_F(EmbedCore, NavigationsAndWindows) {
  make();
  trusted(R"({"type":"host"})");
  // Rows differ in address and flags. An address at the preview's origin stays in the embed, and a
  // foreign web address goes outside or, with all flags clear, is allowed. With the same flags
  // clear, file: is cancelled.
  struct Case {
    Navigation nav;
    Decision want;
    bool opened;
  } cases[] = {
      {{"http://127.0.0.1:5173/other", false, false, true}, Decision::Allow, false},
      {{"https://docs.example/", false, false, true}, Decision::External, true},
      {{"https://ads.example/frame", false, false, false}, Decision::Allow, false},
      {{"file:///etc/passwd", false, false, false}, Decision::Cancel, false},
      {{"http://example.com/", true, false, true}, Decision::External, true},
      {{"http://127.0.0.1:5173/in", true, false, false}, Decision::LoadInEmbed, false},
  };
  // Decide also acts on its answer: it reports the navigation, opens External addresses and starts
  // the load for LoadInEmbed. The count is taken before each row because opened grows over the
  // whole loop.
  for (const Case& c : cases) {
    size_t opened = rec.opened.size();
    EXPECT_EQ(core->Decide(c.nav), c.want) << c.nav.URL;
    EXPECT_EQ(rec.opened.size() - opened, c.opened ? 1u : 0u) << c.nav.URL;
    EXPECT_EQ(rec.navs.back().second, c.want);
  }
  EXPECT_EQ(rec.evals.back(), R"(window.__nadroHost && window.__nadroHost.load("http://127.0.0.1:5173/in"))");
  EXPECT_EQ(core->Loading(), "http://127.0.0.1:5173/in");

  size_t navs = rec.navs.size();
  core->WindowOpen("javascript:alert(1)");
  core->WindowOpen("https://example.org/new");
  EXPECT_EQ(rec.opened.back(), "https://example.org/new");
  ASSERT_EQ(rec.navs.size(), navs + 1);
  EXPECT_TRUE(rec.navs.back().first.UserLink);
  EXPECT_EQ(rec.navs.back().second, Decision::External);
}

// Lost returns true while the embed may start over and false once it has given up. Losses fall at
// 0, 61, 81 and 101 seconds: at 81 the one from 0 has expired and two count, at 101 those from 61
// and 81 still count and make three.
TEST_F(EmbedCore, LossesRestartThenStop) {
  make();
  trusted(R"({"type":"host"})");
  trusted(R"({"type":"ready","pageUrl":"http://127.0.0.1:5173/deep"})");
  core->Navigate("http://127.0.0.1:5173/deep");
  EXPECT_TRUE(core->Lost("crashed"));
  EXPECT_FALSE(core->HostReady());
  EXPECT_FALSE(core->BridgeReady());
  // The restart waits for the new host page and starts at the preview's address.
  EXPECT_EQ(core->Pending(), 1u);
  EXPECT_EQ(core->Loading(), "http://127.0.0.1:5173/app?x=1");
  clock.Advance(std::chrono::seconds(61));
  EXPECT_TRUE(core->Lost("crashed"));  // the first is more than a minute old
  clock.Advance(std::chrono::seconds(20));
  EXPECT_TRUE(core->Lost("crashed"));
  EXPECT_TRUE(rec.stops.empty());
  clock.Advance(std::chrono::seconds(20));
  EXPECT_FALSE(core->Lost("crashed"));  // three within 60 s
  ASSERT_EQ(rec.stops.size(), 1u);
  EXPECT_NE(rec.stops[0].find("crashed"), std::string::npos);
  EXPECT_EQ(core->StopReason(), rec.stops[0]);
}

TEST(HostPage, ThemeCannotEndItsStyle) {
  // An HTML parser ends a style element at the first closing tag, even inside a quoted CSS string.
  // So each < in the theme becomes the CSS escape \3c followed by a space, which ends the escape
  // and is not part of the text; CSS still reads the same character.
  std::string page = embedHostPage("@font-face{font-family:\"x</style><script>alert(1)</script>\"}");
  EXPECT_EQ(page.find("/*NADRO_CSS*/"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("x\\3c /style>\\3c script>"), std::string::npos);
  // Exactly one style element ends after the theme.
  size_t theme = page.find("id=\"nadro-theme\"");
  ASSERT_NE(theme, std::string::npos);
  EXPECT_NE(page.find("</style>", theme), std::string::npos);
  EXPECT_EQ(page.find("</style>", page.find("</style>", theme) + 1), std::string::npos);
}

TEST(HostPage, TokensAreHexOnly) {
  // Characters that are not hex digits are dropped one by one, not refused: from alert only a and
  // e are left, so ab, ae and 1 join to abae1. No quote survives to end the string literal.
  std::string s = embedHostScript("ab\"+alert(1)+\"", "0f");
  EXPECT_NE(s.find("const TOKEN = \"abae1\""), std::string::npos) << s.substr(0, 120);
  EXPECT_EQ(s.find("alert"), std::string::npos);
  EXPECT_NE(frameAdapterScript("0f9z").find("const TOKEN = \"0f9\""), std::string::npos);
  EXPECT_EQ(frameBridgeScript().find("@"), std::string::npos);
}

}  // namespace
}  // namespace nadro::webview
