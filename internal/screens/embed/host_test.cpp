// The preview host drawn in a headless toolkit window: open, close, toggle
// and follow rules, settings, anchored comments, the side-by-side divider,
// the header buttons and palette entries, and the live web views driven
// through a recording view.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "internal/screens/embed/embed.h"

namespace nadro::screens::embed {
namespace {

namespace platform = ruvo::platform;

// A web view that records what the host sends it.
class recordingView final : public WebView {
 public:
  // Keeps the whole config, so a test can call cfg.OnReady, cfg.OnComment and the other reports
  // itself, playing the part of the page, and can check which labels and theme the view was
  // created with.
  explicit recordingView(WebConfig c) : cfg(std::move(c)) {}
  void Close() override { closed++; }
  void Navigate(const std::string& a) override { navigations.push_back(a); }
  void OpenComment(const std::string& id) override { opened.push_back(id); }
  void Reload() override { reloads++; }
  void SetAnchors(const std::vector<Anchor>& a) override { anchors.push_back(a); }
  void SetBackground(ui::Color) override { backgrounds++; }
  void SetCSS(const std::string& css) override { this->css.push_back(css); }
  void SetCommentMode(bool on) override { modes.push_back(on); }
  void SetLabels(const std::map<std::string, std::string>& l) override { labels.push_back(l); }
  ui::Element View(ui::Context& c) override { return ui::Box(c).Role(ui::RoleGroup).Label("page"); }

  WebConfig cfg;
  // closed is a count and not a flag, so a test that expects 1 also fails when the host closes the
  // same view twice.
  int closed = 0, reloads = 0, backgrounds = 0;
  std::vector<std::string> navigations, opened, css;
  std::vector<std::vector<Anchor>> anchors;
  std::vector<bool> modes;
  std::vector<std::map<std::string, std::string>> labels;
};

// An in-memory comment store. Tests also change quotes and can directly, which stands for edits
// made elsewhere in the program: the host gets no call about them and has to notice on a later
// frame.
class listSink final : public QuoteSink {
 public:
  // Returns a copy, so a caller holds a snapshot; a later change shows up on the next call.
  std::vector<logic::QuoteComment> Quotes() override { return quotes; }
  bool CanComment() override { return can; }
  void AddQuote(logic::QuoteComment q) override { quotes.push_back(std::move(q)); }
  void EditQuote(const std::string& id, const std::string& text) override {
    for (auto& q : quotes)
      if (q.ID == id) q.Comment = text;
    // Logged even when no quote has the ID, so edits shows what the host asked for and not what
    // was found. An edit of "q1" to "blue" is logged as "q1=blue".
    edits.push_back(id + "=" + text);
  }
  void RemoveQuote(const std::string& id) override {
    std::erase_if(quotes, [&](const auto& q) { return q.ID == id; });
  }
  std::vector<logic::QuoteComment> quotes;
  std::vector<std::string> edits;
  // Read through CanComment; tests clear it part way through to take the right to comment away
  // from a running host.
  bool can = true;
};

Embed web(const std::string& url, const std::string& title = "page") { return {"web", title, url, "", "", ""}; }

logic::QuoteComment pinned(const std::string& id, const std::string& embedURL, const std::string& page,
                           const std::string& selector, const std::string& comment) {
  logic::QuoteComment q;
  q.ID = id;
  q.Comment = comment;
  q.Preview = logic::QuotePreview{embedURL, page, selector, 0.25, 0.5, "", "button"};
  return q;
}

// Shared setup. The callbacks from options() write into the members below, so hosts built in one
// test share the same counters, store and sink; tests reset the counters where a setup step would
// blur the result.
class HostTest : public ::testing::Test {
 protected:
  // With webViews false, NewWebView stays empty, which is how a host without web view support is
  // set up. Tests change the returned Options before they build a host from it.
  Options options(bool webViews = true) {
    Options o;
    o.Settings = kv;
    o.Translate = [](std::string_view k) { return i18n::T(k); };
    o.OnOpen = [this](const Embed& e) { opens.push_back(e); };
    o.OnChange = [this] { changes++; };
    o.OpenExternal = [this](const std::string& u) { external.push_back(u); };
    o.Quotes = sink;
    if (webViews) {
      o.NewWebView = [this](WebConfig c) -> base::Result<std::shared_ptr<WebView>> {
        // One pointer goes to the host and one stays in views, so a view can still be inspected
        // after the host has closed and dropped it.
        auto v = std::make_shared<recordingView>(std::move(c));
        views.push_back(v);
        return std::shared_ptr<WebView>(v);
      };
    }
    return o;
  }
  // Builds a host and a window that draws it. The draw function reads the host member on each
  // frame, so host has to be set before show and has to stay set for as long as frames are drawn.
  void make(Options o, float width = 1000) {
    host = std::make_unique<Host>(std::move(o));
    w = std::make_unique<kit::Win>(int(width), 600);
    w->show([this](kit::Context& c) {
      ui::Row(c).Fill().Children([&] {
        Slots s;
        // Surface and header are drawn as groups, not buttons, so buttons() lists just what the
        // preview itself adds.
        s.Surface = [](ui::Context& c) { ui::Box(c).Grow(1).Role(ui::RoleGroup).Label("surface"); };
        s.Header = [](ui::Context& c) { ui::Box(c).Height(20).Role(ui::RoleGroup).Label("session header"); };
        host->View(c, s);
      });
      host->Sync(c);
      frames++;
      // Logs the panel width of each frame, with -1 for frames that have no side-by-side preview.
      // Tests can then find the first real width as well as the last.
      widths.push_back(host->Split() && host->Current() ? host->panelWidth() : -1);
    });
  }
  void make() { make(options()); }
  // host is null in tests that use just local hosts and in the one that resets it, hence the
  // check.
  void TearDown() override {
    if (host) host->CloseAll();
  }
  // Button labels in the order the accessibility tree lists them, so comparing the result checks
  // both the set and the order.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& n : w->nodes(ui::RoleButton)) out.push_back(n.Label);
    return out;
  }
  bool shows(const std::string& text) {
    for (const auto& n : w->host().access->Nodes)
      if (n.Label == text) return true;
    return false;
  }
  // A missing button is reported as a failure here, so EXPECT_FALSE(disabled(...)) can't pass
  // merely because the button isn't there. The state is a bit in a mask, hence the test with &.
  bool disabled(const std::string& name) {
    auto n = w->node(ui::RoleButton, name);
    EXPECT_TRUE(n) << name;
    return n && (n->States & platform::AccessDisabled);
  }
  // Needs at least one view, since back() on an empty vector is undefined. The reference stays
  // valid when more views are added, because the vector moves its pointers and not the views.
  recordingView& lastView() { return *views.back(); }

  std::shared_ptr<logic::testkv::MapStorage> kv = std::make_shared<logic::testkv::MapStorage>();
  std::shared_ptr<listSink> sink = std::make_shared<listSink>();
  std::unique_ptr<Host> host;
  // Declared after host and therefore destroyed before it, because the window's draw function
  // calls into the host.
  std::unique_ptr<kit::Win> w;
  std::vector<Embed> opens;
  std::vector<std::string> external;
  std::vector<std::shared_ptr<recordingView>> views;
  std::vector<float> widths;
  int changes = 0, frames = 0;
};

TEST_F(HostTest, ToggleReopensTheLastPreview) {
  Host h(options());
  // With no earlier preview there is nothing to reopen, so the toggle does nothing and reports no
  // change.
  h.TogglePreview();
  EXPECT_FALSE(h.Current());
  EXPECT_EQ(changes, 0);

  Embed f{"file", "a.go", "", "src/a.go", "", ""};
  h.Open(f);
  h.Close();
  EXPECT_FALSE(h.Current());
  ASSERT_TRUE(h.Last());
  EXPECT_EQ(*h.Last(), f);
  h.Close();  // nothing open: nobody told
  EXPECT_EQ(changes, 2);

  h.TogglePreview();
  ASSERT_TRUE(h.Current());
  EXPECT_EQ(*h.Current(), f);
  // The toggle reopens through the same path as Open: OnOpen has now run for the first open and
  // for the toggle, while the two closes added to changes alone.
  EXPECT_EQ(opens.size(), 2u);
  EXPECT_EQ(changes, 3);
  h.TogglePreview();
  EXPECT_FALSE(h.Current());
  EXPECT_EQ(changes, 4);

  // Opening the open preview again tells both again.
  h.Open(f);
  h.Open(*h.Current());
  EXPECT_EQ(opens.size(), 4u);
  // Four changes came before; two opens in a row add one each, although the second opens what is
  // already shown.
  EXPECT_EQ(changes, 6);
}

TEST_F(HostTest, FollowClosesOnlyAReplacingPreview) {
  struct Case {
    const char* name;
    bool split;
    std::vector<std::string> keys;
    bool open;
    int changes;
  };
  const Case cases[] = {
      {"first follow keeps", false, {"a"}, true, 0},
      {"same key every frame keeps", false, {"a", "a", "a"}, true, 0},
      {"changed key closes", false, {"a", "b"}, false, 1},
      {"side by side keeps", true, {"a", "b", "c"}, true, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    changes = 0;
    kv->m.clear();
    // The layout is read when a Host is constructed, so the key has to be in the store before
    // that.
    if (tc.split) kv->m[std::string(kSplitKey)] = "1";
    Host h(options());
    h.Open({"diff", "diff", "http://d", "", "", ""});
    // Open itself counted one change; clearing it leaves just what Follow causes.
    changes = 0;
    // The first key is merely remembered. For {"a", "b"} the second call sees a different key and
    // closes the preview, unless it is side by side, where the session stays in view next to it.
    for (const auto& k : tc.keys) h.Follow(k);
    EXPECT_EQ(bool(h.Current()), tc.open);
    EXPECT_EQ(changes, tc.changes);
  }

  // A restored preview survives the next Follow with its key, and the
  // restore tells nobody.
  kv->m.clear();
  changes = 0;
  opens.clear();
  Host h(options());
  h.Follow("a");
  h.Restore(web("http://x"), "b");
  // Restore took "b" as the followed key. Had the host still held "a", this call would look like a
  // move to another session and would close the restored preview.
  h.Follow("b");
  EXPECT_TRUE(h.Current());
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(opens.empty());
}

TEST_F(HostTest, RetargetMovesTheOpenAndAnEqualLastPreview) {
  Host h(options());
  // Retarget changes an existing preview; it doesn't open one when there is none.
  h.Retarget("http://none");
  EXPECT_FALSE(h.Current());
  EXPECT_FALSE(h.Last());

  Embed sim{"simulator", "iPhone", "http://h:1/?sim=A", "", "", ""};
  h.Open(sim);
  // The same address again is harmless and leaves the preview equal to what was opened.
  h.Retarget("http://h:1/?sim=A");
  EXPECT_EQ(*h.Current(), sim);
  h.Retarget("http://h:2/?sim=A");
  EXPECT_EQ(h.Current()->URL, "http://h:2/?sim=A");
  // The last preview equalled the open one before the move, so it moves too; otherwise a later
  // toggle would bring back the old port.
  EXPECT_EQ(h.Last()->URL, "http://h:2/?sim=A");

  // A last preview that no longer equals the open one keeps its address.
  h.Restore(sim, "k");
  h.Retarget("http://h:3/?sim=A");
  EXPECT_EQ(h.Current()->URL, "http://h:3/?sim=A");
  // Restore put port 1 back as the open preview while the last one stayed at port 2. As they
  // differ, the move to port 3 reaches just the open one.
  EXPECT_EQ(h.Last()->URL, "http://h:2/?sim=A");
  // One open and one change, both from Open: neither Retarget nor Restore calls back.
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(HostTest, StoredSettingsAreReadWithinBounds) {
  struct Case {
    std::optional<std::string> split, fraction;
    bool wantSplit;
    double wantFraction;
  };
  // Just "1" turns side by side on; "true" and "yes" don't. A fraction counts from 0.2 to 0.8,
  // both ends included, and anything else falls back to 0.5 and is not clamped: "0.9" gives 0.5,
  // not 0.8.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 0.5}, {"1", "0.3000", true, 0.3}, {"true", "0", false, 0.5},
      {"0", "0.1", false, 0.5},                 {"yes", "0.9", false, 0.5}, {"1", "abc", true, 0.5},
      {"1", "0.8", true, 0.8},                  {"1", "0.2", true, 0.2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.fraction.value_or("(none)"));
    kv->m.clear();
    if (tc.split) kv->m[std::string(kSplitKey)] = *tc.split;
    if (tc.fraction) kv->m[std::string(kFractionKey)] = *tc.fraction;
    Host h(options());
    EXPECT_EQ(h.Split(), tc.wantSplit);
    EXPECT_EQ(h.Fraction(), tc.wantFraction);
  }

  kv->m.clear();
  Host h(options());
  h.ToggleSplit();
  h.ToggleWrap();
  EXPECT_EQ(kv->m[std::string(kSplitKey)], "1");
  EXPECT_EQ(kv->m[std::string(kWrapKey)], "1");
  h.ToggleWrap();
  EXPECT_EQ(kv->m[std::string(kWrapKey)], "0");
  // A new host over the same store picks up the layout that the first one saved.
  EXPECT_TRUE(Host(options()).Split());

  // Without a store the toggles hold for the life of the host.
  Options o = options();
  // A null store is allowed: reads give the defaults and writes go nowhere.
  o.Settings = nullptr;
  Host mem(o);
  EXPECT_FALSE(mem.Split());
  EXPECT_FALSE(mem.Wrap());
  mem.ToggleSplit();
  mem.ToggleWrap();
  EXPECT_TRUE(mem.Split());
  EXPECT_TRUE(mem.Wrap());
}

TEST_F(HostTest, AnchoredCodeCommentsOpenTheirFileOrDiff) {
  struct Case {
    std::string section, ref;
    Embed want;
  };
  // A full-length revision. The title shows its first 8 characters, "cccccccc", while the preview
  // keeps all 40; "abc" is shorter than 8 and is shown whole.
  const std::string rev(40, 'c');
  const Case cases[] = {
      {"file", "", {"file", "src/a.go", "http://diff", "src/a.go", "", ""}},
      {"unstaged", "", {"diff-file", "diff · src/a.go", "http://diff", "src/a.go", "", ""}},
      {"commit", rev, {"diff-file", "cccccccc · src/a.go", "http://diff", "src/a.go", rev, ""}},
      {"commit", "abc", {"diff-file", "abc · src/a.go", "http://diff", "src/a.go", "abc", ""}},
  };
  // One host serves all cases, so the focus tokens can be compared from case to case.
  Host h(options());
  int64_t token = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.section + tc.ref);
    logic::QuoteComment q;
    q.ID = "q" + tc.ref;
    q.Code = logic::CodeLocation{"http://diff", "src/a.go", tc.ref, tc.section, {"additions", 1}, {"additions", 2}};
    h.OpenAnchoredQuote(q);
    ASSERT_TRUE(h.Current());
    EXPECT_EQ(*h.Current(), tc.want);
    EXPECT_TRUE(h.Split());
    ASSERT_TRUE(h.Focus());
    EXPECT_EQ(h.Focus()->ID, q.ID);
    // The token has to grow with each request, even when the ID repeats: the first two cases both
    // use "q". A renderer can thus tell a new request from one it has already handled.
    EXPECT_GT(h.Focus()->Token, token);
    token = h.Focus()->Token;
  }
  // The layout change is not stored.
  EXPECT_FALSE(kv->m.count(std::string(kSplitKey)));

  // The renderer reports the focus handled: an older token leaves it.
  auto comments = h.comments();
  ASSERT_TRUE(comments);
  // A late report about an earlier request has to leave the newer focus in place, or the comment
  // just asked for would not be shown.
  comments->OnFocusHandled(token - 1);
  EXPECT_TRUE(h.Focus());
  comments->OnFocusHandled(token);
  EXPECT_FALSE(h.Focus());

  // A transcript-only comment opens nothing.
  Host t(options());
  logic::QuoteComment q;
  q.Transcript = logic::TranscriptAnchor{};
  t.OpenAnchoredQuote(q);
  EXPECT_FALSE(t.Current());
}

TEST_F(HostTest, SideBySideStartsAt420ThenTakesTheFraction) {
  kv->m[std::string(kSplitKey)] = "1";
  make();
  host->Open({"file", "a.go", "", "", "", ""});
  w->settle();
  // The first side-by-side frame has no row width yet.
  auto first = std::find_if(widths.begin(), widths.end(), [](float x) { return x >= 0; });
  ASSERT_NE(first, widths.end());
  // The panel needs a width before the row has been measured, and 420 is what it uses until then.
  EXPECT_EQ(*first, 420);
  // The row is 1000 wide and the default fraction is 0.5, so the panel settles at 500.
  EXPECT_EQ(widths.back(), 500);
  auto div = w->node(ui::RoleSplitter, "Resize");
  ASSERT_TRUE(div);
  // The panel takes the right half, so the divider ends where the panel begins, at 500.
  EXPECT_NEAR(div->Bounds.X + div->Bounds.W, 500, 0.5);
  // An empty path shows the title in the body.
  EXPECT_TRUE(shows("a.go"));
  EXPECT_TRUE(shows("surface"));
  // Side by side leaves the Header slot out; it is drawn when the preview replaces the session.
  EXPECT_FALSE(shows("session header"));
}

TEST_F(HostTest, DividerDragStoresTheFractionWhenItEnds) {
  struct Case {
    float dx;
    double want;
    const char* stored;
  };
  // The panel is on the right, so dragging right shrinks it: 100 takes 500 to 400 of 1000, or 0.4.
  // Dragging by 450 leaves 50, or 0.05, which is held at 0.2; by -450 it would be 0.95, held at
  // 0.8.
  const Case cases[] = {{100, 0.4, "0.4000"}, {-100, 0.6, "0.6000"}, {450, 0.2, "0.2000"}, {-450, 0.8, "0.8000"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.dx);
    kv->m.clear();
    kv->m[std::string(kSplitKey)] = "1";
    make();
    host->Open({"file", "a.go", "", "a.go", "", ""});
    w->settle();
    auto div = w->node(ui::RoleSplitter, "Resize");
    ASSERT_TRUE(div);
    float x = float(div->Bounds.X + div->Bounds.W / 2), y = 300;
    w->press(x, y);
    // Two moves in one drag check that the distance is taken from the press. Adding both offsets
    // up would make a drag of 100 count as 150 and give 0.35.
    w->move(x + tc.dx / 2, y);
    w->move(x + tc.dx, y);
    EXPECT_DOUBLE_EQ(host->Fraction(), tc.want);
    // The new fraction applies at once but is not written while the button is down, which spares
    // the store a write per move.
    EXPECT_FALSE(kv->m.count(std::string(kFractionKey)));
    w->release(x + tc.dx, y);
    EXPECT_EQ(kv->m[std::string(kFractionKey)], tc.stored);
    // The panel width is rounded down to a whole number after it is worked out from the fraction.
    EXPECT_EQ(widths.back(), std::floor(float(tc.want * 1000)));
    host->CloseAll();
  }
}

TEST_F(HostTest, HeaderButtonsFollowTheKind) {
  const std::string split = "Side by side", reload = "Reload", wrap = "Wrap lines", file = "View file",
                    browser = "open in browser ↗", close = "Close embed",
                    comment = "DOM comments are unavailable for this preview";
  struct Case {
    Embed e;
    std::vector<std::string> want;
  };
  // Wrap needs something with lines: a diff, or a file with a path. "View file" needs a diff of
  // one file, and the browser button needs an address. No page has reported ready here, so the
  // comment button carries its unavailable label.
  const Case cases[] = {
      {{"file", "a", "", "a.go", "", ""}, {split, wrap, close}},
      {{"file", "a", "", "", "", ""}, {split, close}},
      {{"diff", "d", "http://d", "", "", ""}, {split, wrap, close}},
      {{"diff-file", "d", "http://d", "a.go", "", ""}, {split, wrap, file, close}},
      {{"markdown", "m", "http://m", "", "", ""}, {split, close}},
      {{"html", "h", "http://h", "", "", ""}, {split, browser, close}},
      {{"html", "h", "", "", "", ""}, {split, close}},
      {{"web", "w", "http://w", "", "", ""}, {split, comment, reload, browser, close}},
      // A simulator address naming no stream is a web page without comments.
      {{"simulator", "s", "http://h:1/", "", "", ""}, {split, reload, browser, close}},
      {{"simulator", "s", "http://h:1/?sim=A", "", "", ""}, {split, browser, close}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.e.Kind + " " + tc.e.URL + " " + tc.e.Path);
    make();
    host->Open(tc.e);
    w->settle();
    EXPECT_EQ(buttons(), tc.want);
    host->CloseAll();
  }

  // Clicks.
  make();
  host->Open({"diff-file", "d", "http://d", "a.go", "", ""});
  w->settle();
  w->clickNode(ui::RoleButton, wrap);
  EXPECT_TRUE(host->Wrap());
  w->clickNode(ui::RoleButton, file);
  // The new preview takes its title from the path and keeps the diff's address, so the file view
  // still knows where its content comes from.
  EXPECT_EQ(*host->Current(), (Embed{"file", "a.go", "http://d", "a.go", "", ""}));
  w->clickNode(ui::RoleButton, split);
  EXPECT_TRUE(host->Split());
  // The button's label names what a click will do next, so it changes with the layout.
  EXPECT_TRUE(w->node(ui::RoleButton, "Exit side by side"));
  host->Open(web("http://w"));
  w->settle();
  w->clickNode(ui::RoleButton, browser);
  EXPECT_EQ(external, std::vector<std::string>{"http://w"});
  w->clickNode(ui::RoleButton, reload);
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(lastView().reloads, 1);
  int before = changes;
  w->clickNode(ui::RoleButton, close);
  EXPECT_FALSE(host->Current());
  EXPECT_EQ(changes, before + 1);
  w->settle();
  EXPECT_EQ(lastView().closed, 1);
}

TEST_F(HostTest, CommentButtonWaitsForTheBridge) {
  make();
  host->Open(web("http://w/app"));
  w->settle();
  const std::string unavailable = "DOM comments are unavailable for this preview";
  // The page hasn't reported that it can take comments, so the button is there but disabled.
  EXPECT_TRUE(disabled(unavailable));
  lastView().cfg.OnReady("http://w/app");
  w->settle();
  EXPECT_FALSE(disabled("Comment"));
  w->clickNode(ui::RoleButton, "Comment");
  EXPECT_TRUE(host->CommentMode());
  // The click reaches the page as a single SetCommentMode(true).
  EXPECT_EQ(lastView().modes, std::vector<bool>{true});
  // Escape keeps the panel while the page picks.
  EXPECT_FALSE(host->Escape());
  EXPECT_TRUE(host->Current());

  // A navigation under way: not ready, but comment mode can be switched off.
  host->OpenAnchoredQuote(pinned("x", "http://w/app", "http://w/other", "#b", "hi"));
  sink->quotes.push_back(pinned("x", "http://w/app", "http://w/other", "#b", "hi"));
  w->settle();
  // The page is at /app and the comment sits on /other, so the host sends the view there. Until
  // the next OnReady the page counts as not ready.
  EXPECT_EQ(lastView().navigations.size(), 1u);
  // The label already says unavailable, yet the button works because comment mode is still on;
  // disabling it would leave the user no way to switch the mode off here.
  EXPECT_FALSE(disabled(unavailable));

  // An open draft disables it and keeps Escape from closing.
  lastView().cfg.OnDraft(true);
  w->settle();
  // An open draft wins over the rule above: switching the mode off now could lose the text being
  // typed.
  EXPECT_TRUE(disabled(unavailable));
  lastView().cfg.OnDraft(false);
  lastView().cfg.OnCommentMode(false);
  w->settle();
  // With draft and comment mode both over, the page is still not ready, so there is nothing left
  // for the button to do.
  EXPECT_TRUE(disabled(unavailable));
  EXPECT_TRUE(host->EscapeCloses());
  EXPECT_TRUE(host->Escape());
  EXPECT_FALSE(host->Current());

  // Without a sink that can comment there is no comment button.
  sink->can = false;
  host->Open(web("http://w/app"));
  w->settle();
  // Both labels are checked, since the button could otherwise hide under the other one.
  EXPECT_FALSE(w->node(ui::RoleButton, unavailable));
  EXPECT_FALSE(w->node(ui::RoleButton, "Comment"));
}

TEST_F(HostTest, WithoutAFactoryTheBodyTellsWhy) {
  make(options(false));
  host->Open(web("http://w"));
  w->settle();
  EXPECT_TRUE(shows("DOM comments are unavailable for this preview"));
  EXPECT_TRUE(disabled("Reload"));
  EXPECT_TRUE(views.empty());
  // The header keeps a disabled Reload button, but the palette leaves the entry out, as there is
  // no view to reload.
  auto items = host->MenuItems();
  EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const auto& m) { return m.Key == "reload"; }));
}

TEST_F(HostTest, OutsideTitlesAreShownAsPlainCappedText) {
  make();
  // The escape character, line break and tab are dropped, but the printable "[31m" stays, giving
  // "a[31mbc". A title from outside thus can't break the line.
  host->Open({"file", "a\x1b[31m\nb\tc", "", "", "", ""});
  w->settle();
  // The header and the body both show it.
  int n = 0;
  for (const auto& node : w->host().access->Nodes) n += node.Label == "a[31mbc";
  EXPECT_EQ(n, 2);
  // 251 bytes and five letters of two bytes make 261, above the cap of 256. The letters end at
  // bytes 253, 255 and 257, so the cap falls inside the third one.
  std::string longTitle(251, 'x');
  longTitle += "ééééé";
  host->Open({"file", longTitle, "", "", "", ""});
  w->settle();
  // 256 bytes would split the third "é": two whole ones stay.
  EXPECT_TRUE(shows(std::string(251, 'x') + "éé…"));
}

TEST_F(HostTest, FactoryErrorIsShown) {
  Options o = options();
  o.NewWebView = [](WebConfig) -> base::Result<std::shared_ptr<WebView>> {
    return base::Errorf("web process failed to start");
  };
  make(o);
  host->Open(web("http://w"));
  w->settle();
  // The factory's own error text is shown in the body, so the user sees the actual reason.
  EXPECT_TRUE(shows("web process failed to start"));
  EXPECT_TRUE(disabled("Reload"));
}

TEST_F(HostTest, LabelsAndAnchorsAreSentOnlyOnChange) {
  sink->quotes.push_back(pinned("t", "", "", "", "transcript only"));
  // Turns the first comment into one without a pin. It still takes number 1, which is why the pin
  // on the page below is number 2.
  sink->quotes.front().Preview.reset();
  sink->quotes.front().Transcript = logic::TranscriptAnchor{};
  sink->quotes.push_back(pinned("a", "http://w/app", "http://w/app", "#save", "bigger"));
  sink->quotes.push_back(pinned("b", "http://w/app", "http://w/other", "#x", "elsewhere"));
  make();
  host->Open(web("http://w/app?x=1#top"));
  host->Open(web("http://w/app"));
  w->settle();
  // Both opens happen before a frame is drawn, and views are made while drawing, so the first
  // address gets none.
  ASSERT_EQ(views.size(), 1u);
  recordingView& v = lastView();
  EXPECT_EQ(v.cfg.Labels.at("pick-label"), "Click an element to comment.");
  EXPECT_EQ(v.cfg.Labels.at("save"), "Add");
  // The first labels travel in the config, so sending them again through SetLabels would be a
  // repeat.
  EXPECT_TRUE(v.labels.empty());
  ASSERT_EQ(v.anchors.size(), 1u);
  // Of three comments one is on this page: the first has no pin and "b" is on /other. Until a page
  // reports ready, the opened address counts as the current page.
  ASSERT_EQ(v.anchors[0].size(), 1u);
  EXPECT_EQ(v.anchors[0][0].ID, "a");
  EXPECT_EQ(v.anchors[0][0].Number, 2);
  EXPECT_EQ(v.anchors[0][0].Selector, "#save");
  EXPECT_EQ(v.anchors[0][0].Comment, "bigger");
  EXPECT_EQ(v.anchors[0][0].Primary, logic::PreviewCommentDisplay(sink->quotes[1])[0]);

  // Steady frames send nothing.
  for (int i = 0; i < 3; i++) w->t->Frame();
  w->settle();
  EXPECT_EQ(v.anchors.size(), 1u);
  EXPECT_TRUE(v.labels.empty());

  // An edit elsewhere changes the pin's text; a removal clears the list.
  sink->quotes[1].Comment = "smaller";
  // The sink was changed behind the host's back, so a frame is needed for the host to read the
  // comments again and see the difference.
  w->t->Frame();
  w->settle();
  ASSERT_EQ(v.anchors.size(), 2u);
  EXPECT_EQ(v.anchors[1][0].Comment, "smaller");
  sink->quotes.erase(sink->quotes.begin() + 1);
  w->t->Frame();
  w->settle();
  ASSERT_EQ(v.anchors.size(), 3u);
  // An empty list has to be sent as well, or the page would go on showing the removed pin.
  EXPECT_TRUE(v.anchors[2].empty());

  // The page moved: the other page's pin.
  v.cfg.OnReady("http://w/other?tab=2");
  w->settle();
  ASSERT_EQ(v.anchors.size(), 4u);
  // The address has ?tab=2 and the pin has not; the query is left out when pages are compared.
  ASSERT_EQ(v.anchors[3].size(), 1u);
  EXPECT_EQ(v.anchors[3][0].ID, "b");

  // The theme goes out only when it changes.
  host->SetTheme("body{}", ui::Color(1, 2, 3, 255));
  host->SetTheme("body{}", ui::Color(1, 2, 3, 255));
  // SetTheme passes the theme to the live view at once, without waiting for a frame, and drops the
  // second, equal call.
  EXPECT_EQ(v.css, std::vector<std::string>{"body{}"});
  EXPECT_EQ(v.backgrounds, 1);
}

TEST_F(HostTest, LabelsFollowTheLanguageAndNewViewsGetTheTheme) {
  std::string lang = "en";
  Options o = options();
  o.Translate = [&lang](std::string_view k) { return lang + ":" + std::string(k); };
  make(o);
  // Set before there is a view: the host keeps the theme and puts it in the config of the next
  // one, so css stays empty further down.
  host->SetTheme(":root{--bg:#000}", ui::Color(0, 0, 0, 255));
  host->Open(web("http://w"));
  w->settle();
  recordingView& v = lastView();
  EXPECT_EQ(v.cfg.CSS, ":root{--bg:#000}");
  EXPECT_EQ(v.cfg.Background, ui::Color(0, 0, 0, 255));
  EXPECT_EQ(v.cfg.Labels.at("text"), "en:composer.quoteCommentPlaceholder");
  EXPECT_TRUE(v.labels.empty());
  EXPECT_TRUE(v.css.empty());
  lang = "de";
  // The language changes without a call to the host, which finds out by translating again while
  // drawing. The second frame shows that the new labels go out once.
  w->t->Frame();
  w->t->Frame();
  ASSERT_EQ(v.labels.size(), 1u);
  EXPECT_EQ(v.labels[0].at("popup-title"), "de:composer.quoteSelection");
  // The full set is sent, not just the labels that changed.
  EXPECT_EQ(v.labels[0].size(), 4u);
}

TEST_F(HostTest, ASecondWebPreviewClosesTheFirstInTheSameFrame) {
  make();
  host->Open(web("http://one"));
  w->settle();
  ASSERT_EQ(views.size(), 1u);
  // The frame count proves that the swap needs exactly one frame, so two pages are not left
  // running side by side.
  int before = frames;
  host->Open(web("http://two"));
  // One frame makes the second view and closes the first.
  w->t->Frame();
  EXPECT_EQ(frames, before + 1);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]->closed, 1);
  EXPECT_EQ(views[1]->closed, 0);
  // Live views are found by the preview's VisitKey, which differs for the two addresses.
  EXPECT_FALSE(host->hasWeb(web("http://one").VisitKey()));
  EXPECT_TRUE(host->hasWeb(web("http://two").VisitKey()));
  w->settle();

  // The old view's reports change nothing.
  views[0]->cfg.OnComment(logic::PreviewPick{"", "http://one", "#a", "a", 0.5, 0.5, "", "", "late"});
  // Reports can still arrive after a view is closed. Without a check on the sender, this one would
  // close the second preview.
  views[0]->cfg.OnEscape();
  w->settle();
  EXPECT_TRUE(sink->quotes.empty());
  EXPECT_TRUE(host->Current());

  // Closing the panel drops the live view; reopening loads anew.
  host->Close();
  w->settle();
  EXPECT_EQ(views[1]->closed, 1);
  host->TogglePreview();
  w->settle();
  // A closed view isn't reused, so the reopened preview gets a third one.
  EXPECT_EQ(views.size(), 3u);
}

TEST_F(HostTest, PageReportsAddAndEditComments) {
  make();
  host->Open(web("http://w/app"));
  w->settle();
  recordingView& v = lastView();
  v.cfg.OnComment(logic::PreviewPick{"", "http://w/app", "#save", "button", 0.1, 0.2, "", "", "  make it red "});
  w->settle();
  ASSERT_EQ(sink->quotes.size(), 1u);
  ASSERT_TRUE(sink->quotes[0].Preview);
  EXPECT_EQ(sink->quotes[0].Preview->EmbedURL, "http://w/app");
  // The text is trimmed before it is stored.
  EXPECT_EQ(sink->quotes[0].Comment, "make it red");
  // The next frame pins it.
  ASSERT_FALSE(v.anchors.empty());
  EXPECT_EQ(v.anchors.back().size(), 1u);

  const std::string id = sink->quotes[0].ID;
  // An edit that is blank after trimming is dropped, not saved as an empty comment; just the next
  // one reaches the sink.
  v.cfg.OnEdit(id, "   ");
  v.cfg.OnEdit(id, " blue ");
  w->settle();
  EXPECT_EQ(sink->edits, std::vector<std::string>{id + "=blue"});

  // The right to comment is checked when the report arrives, so a pick made before it was
  // withdrawn is dropped.
  sink->can = false;
  v.cfg.OnComment(logic::PreviewPick{"", "http://w/app", "#x", "x", 0.1, 0.2, "", "", "dropped"});
  w->settle();
  EXPECT_EQ(sink->quotes.size(), 1u);

  // The page's own Escape closes the panel.
  int before = changes;
  v.cfg.OnEscape();
  w->settle();
  EXPECT_FALSE(host->Current());
  EXPECT_EQ(changes, before + 1);
}

TEST_F(HostTest, AnEditRequestNavigatesOnce) {
  // The comment belongs to the preview of /app but sits on /settings, so showing it takes a
  // navigation first.
  sink->quotes.push_back(pinned("c1", "http://w/app", "http://w/settings", "#name", "rename"));
  make();
  host->Open(web("http://w/app", "Local app"));
  w->settle();
  recordingView& v = lastView();
  host->OpenAnchoredQuote(sink->quotes[0]);
  // The open preview with that address is reopened unchanged.
  EXPECT_EQ(host->Current()->Title, "Local app");
  EXPECT_TRUE(host->Split());
  w->settle();
  // Not ready yet: nothing.
  EXPECT_TRUE(v.navigations.empty());
  v.cfg.OnReady("http://w/app");
  w->settle();
  // The first ready page is not the comment's page, so the request spends its one navigation here;
  // the comment is opened once the right page reports.
  EXPECT_EQ(v.navigations, std::vector<std::string>{"http://w/settings"});
  EXPECT_TRUE(v.opened.empty());

  // The page settles elsewhere: no comment, no second navigation.
  v.cfg.OnReady("http://w/login");
  w->settle();
  w->t->Frame();
  w->settle();
  // A login page may send the browser elsewhere each time. Navigating again on each report would
  // loop, so the request stops after one try.
  EXPECT_EQ(v.navigations.size(), 1u);
  EXPECT_TRUE(v.opened.empty());

  // A new request for the same comment, now on its page: opened once.
  v.cfg.OnReady("http://w/settings");
  // A new request for the same comment starts afresh and may act again, although the earlier one
  // was used up. The page already matches, so it needs no navigation.
  host->OpenAnchoredQuote(sink->quotes[0]);
  w->settle();
  w->t->Frame();
  w->settle();
  EXPECT_EQ(v.opened, std::vector<std::string>{"c1"});
  EXPECT_EQ(views.size(), 1u);
}

TEST_F(HostTest, AnEditRequestForAnotherPreviewWaits) {
  sink->quotes.push_back(pinned("c1", "http://other", "http://other/", "#a", "x"));
  make();
  host->OpenAnchoredQuote(sink->quotes[0]);
  // Opening something else leaves the request pending: its preview address differs, so it must not
  // steer this page.
  host->Open(web("http://w/app"));
  w->settle();
  lastView().cfg.OnReady("http://w/app");
  w->settle();
  EXPECT_TRUE(lastView().navigations.empty());
  EXPECT_TRUE(lastView().opened.empty());
  host->Open(web("http://other", "o"));
  w->settle();
  lastView().cfg.OnReady("http://other/");
  w->settle();
  // The request was kept until its own preview was opened and ready. Its page was already the
  // right one, so the comment opens directly.
  EXPECT_EQ(lastView().opened, std::vector<std::string>{"c1"});
}

TEST_F(HostTest, ReportsFromAnotherThreadWaitForTheUIThread) {
  make();
  host->Open(web("http://w/app"));
  w->settle();
  recordingView& v = lastView();
  std::thread([&] {
    v.cfg.OnReady("http://w/app");
    // Called off the UI thread, where the host must not touch the sink or its own state; it can
    // only queue the report.
    v.cfg.OnComment(logic::PreviewPick{"", "http://w/app", "#a", "a", 0.5, 0.5, "", "", "from a thread"});
  }).join();
  // The join has ended the thread, so this read can't race. The sink is still empty because no
  // frame has run the queue.
  EXPECT_TRUE(sink->quotes.empty());
  // The window is asked to draw again: settling runs the reports.
  EXPECT_TRUE(w->host().requested);
  w->settle();
  EXPECT_EQ(sink->quotes.size(), 1u);
  EXPECT_FALSE(disabled("Comment"));
}

TEST_F(HostTest, ReportsGoThroughUpdate) {
  std::vector<std::function<void()>> posted;
  Options o = options();
  // Holds the functions back so the test decides when they run. With Update set, the reports go
  // through it and a frame alone doesn't apply them.
  o.Update = [&posted](std::function<void()> f) { posted.push_back(std::move(f)); };
  make(o);
  host->Open(web("http://w/app"));
  w->settle();
  lastView().cfg.OnReady("http://w/app");
  lastView().cfg.OnCommentMode(true);
  w->t->Frame();
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_FALSE(host->CommentMode());
  for (auto& f : posted) f();
  // The posted functions ran in the order of the reports: ready first, then comment mode.
  EXPECT_TRUE(host->CommentMode());
  EXPECT_FALSE(host->Escape());
  // A report of a host that is gone does nothing.
  posted.clear();
  // A copy of the callback, as a page process might still hold one after the host has closed.
  auto onEscape = lastView().cfg.OnEscape;
  host->CloseAll();
  // No frame may be drawn after this, since the window's draw function uses host.
  host.reset();
  onEscape();
  ASSERT_EQ(posted.size(), 1u);
  // The report is still posted, but when it runs it has to find the host gone and return without
  // touching it.
  posted[0]();
}

TEST_F(HostTest, MenuItemsCaptureThePreview) {
  make();
  EXPECT_TRUE(host->MenuItems().empty());
  host->Open({"diff-file", "d", "http://d", "a.go", "", ""});
  w->settle();
  auto keys = [](const std::vector<kit::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.Key);
    return out;
  };
  auto items = host->MenuItems();
  // These entries mirror the header buttons of a one-file diff, in the same order.
  EXPECT_EQ(keys(items), (std::vector<std::string>{"split", "wrap", "view-file", "close"}));
  EXPECT_EQ(items.back().Label, "Close preview");
  host->Open(web("http://w"));
  w->settle();
  auto webItems = host->MenuItems();
  // The comment button has no palette entry, although a web preview shows it in the header.
  EXPECT_EQ(keys(webItems), (std::vector<std::string>{"split", "reload", "open-browser", "close"}));
  // The header text ends in an arrow, which the palette label drops.
  EXPECT_EQ(webItems[2].Label, "open in browser");
  // "view-file" acts on the preview the list was made for.
  items[2].Do();
  // A web page is open by now, yet the entry opens a.go from the diff it was made for.
  EXPECT_EQ(*host->Current(), (Embed{"file", "a.go", "http://d", "a.go", "", ""}));
  webItems[2].Do();
  EXPECT_EQ(external, std::vector<std::string>{"http://w"});
  items[1].Do();
  EXPECT_TRUE(host->Wrap());
  items.back().Do();
  EXPECT_FALSE(host->Current());

  // A translation without the arrow is used unchanged; no OpenExternal, no entry.
  Options o = options();
  o.Translate = [](std::string_view k) { return "T:" + std::string(k); };
  Host h(o);
  h.Open({"html", "h", "http://h", "", "", ""});
  auto own = h.MenuItems();
  ASSERT_EQ(keys(own), (std::vector<std::string>{"split", "open-browser", "close"}));
  EXPECT_EQ(own[1].Label, "T:embed.openInBrowser");
  o.OpenExternal = nullptr;
  Host none(o);
  none.Open({"html", "h", "http://h", "", "", ""});
  EXPECT_EQ(keys(none.MenuItems()), (std::vector<std::string>{"split", "close"}));
}

TEST_F(HostTest, EscapeRespectsTheSessionSideFocus) {
  Host h(options());
  EXPECT_FALSE(h.EscapeCloses());
  h.Open({"file", "a", "", "a", "", ""});
  EXPECT_TRUE(h.Escape());
  EXPECT_FALSE(h.Current());
  EXPECT_FALSE(h.Escape());

  // Side by side, a focused control of the session keeps the preview.
  kv->m[std::string(kSplitKey)] = "1";
  // Built by hand and not with make(), because the session side needs a control that can take
  // focus.
  host = std::make_unique<Host>(options());
  w = std::make_unique<kit::Win>(1000, 600);
  w->show([this](kit::Context& c) {
    ui::Row(c).Fill().Children([&] {
      Slots s;
      s.Surface = [](ui::Context& c) {
        ui::Box(c).Size(100, 40).Focusable().Role(ui::RoleButton).Label("prompt");
      };
      s.Overlay = [](ui::Context& c) { ui::Box(c).Size(10, 10).Role(ui::RoleGroup).Label("cover"); };
      host->View(c, s);
    });
    host->Sync(c);
  });
  host->Open({"file", "a", "", "a", "", ""});
  w->settle();
  EXPECT_TRUE(shows("cover"));
  // Nothing on the session side has focus yet, so Escape may close even side by side.
  EXPECT_TRUE(host->EscapeCloses());
  // The click moves focus to the prompt, where Escape may mean something to the session.
  w->clickNode(ui::RoleButton, "prompt");
  w->settle();
  EXPECT_FALSE(host->EscapeCloses());
  EXPECT_FALSE(host->Escape());
  EXPECT_TRUE(host->Current());

  // Replacing the session, the session header sits over the panel.
  host->ToggleSplit();
  w->settle();
  // The session surface isn't drawn in this layout, so its focused prompt no longer holds Escape
  // back.
  EXPECT_TRUE(host->Escape());
  EXPECT_FALSE(host->Current());
}

TEST_F(HostTest, ReplacingLayoutShowsTheSessionHeaderOverThePanel) {
  make();
  EXPECT_TRUE(shows("surface"));
  host->Open({"markdown", "README.md", "http://m", "README.md", "", ""});
  w->settle();
  EXPECT_FALSE(shows("surface"));
  auto head = w->node(ui::RoleGroup, "session header");
  auto close = w->node(ui::RoleButton, "Close embed");
  ASSERT_TRUE(head);
  ASSERT_TRUE(close);
  EXPECT_LT(head->Bounds.Y, close->Bounds.Y);
  // No Markdown renderer: the title in the body.
  EXPECT_TRUE(shows("README.md"));
}

TEST_F(HostTest, RenderersGetTheCommentAdapter) {
  Options o = options();
  std::vector<std::string> drawn;
  o.Renderers.Diff = [&](ui::Context& c, const Embed& e, const std::optional<logic::Comments>& cm) {
    drawn.push_back(e.Kind + (cm ? " comments" : " none"));
    // Removes a comment while drawing, as a renderer's button might. The comment is pinned to a
    // web page, so the adapter hands over the sink's comments without filtering them by preview.
    if (cm && !cm->Quotes.empty()) cm->OnRemove(cm->Quotes[0].ID);
    return ui::Box(c).Role(ui::RoleGroup).Label("diff body");
  };
  o.Renderers.File = [&](ui::Context& c, const Embed& e, const std::optional<logic::Comments>& cm) {
    drawn.push_back(e.Kind + (cm ? " comments" : " none"));
    return ui::Box(c).Role(ui::RoleGroup).Label("file body");
  };
  sink->quotes.push_back(pinned("a", "http://w", "http://w/", "#a", "x"));
  make(o);
  host->Open({"diff", "diff", "http://d", "", "", ""});
  w->settle();
  EXPECT_TRUE(shows("diff body"));
  ASSERT_FALSE(drawn.empty());
  // The first frame already has the adapter; later ones get it with an empty list.
  EXPECT_EQ(drawn[0], "diff comments");
  EXPECT_TRUE(sink->quotes.empty());
  sink->can = false;
  host->Open({"file", "a", "", "a.go", "", ""});
  w->settle();
  EXPECT_TRUE(shows("file body"));
  // When the sink can't comment, the renderer gets no adapter at all, not one with an empty list.
  EXPECT_EQ(drawn.back(), "file none");
}

}  // namespace
}  // namespace nadro::screens::embed
