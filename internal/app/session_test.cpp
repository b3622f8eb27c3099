// The session block in the App's centre, at a loopback daemon: a pick or a
// route shows its target in the block and in the history, the chat shows
// the daemon's transcript rows with the composer under them, a prompt typed
// there reaches the daemon, and closing the App closes the block.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/json/json.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/gateway/transcripts.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/logic/comments.h"
#include "internal/logic/quotes.h"
#include "internal/logic/surface_memory.h"
#include "internal/wire/session.h"
#include "internal/shell/shell.h"
#include "internal/wire/live_adapters.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

namespace ss = screens::session;
namespace keys = ui::keys;

// A pool with no terminals that counts its disposals.
class countingPool final : public ss::Pool {
 public:
  void Park(std::shared_ptr<ss::Attach>, const std::string&) override {}
  std::shared_ptr<ss::Attach> Adopt(const std::string&) override { return nullptr; }
  void DropParked(const std::string&) override {}
  base::Result<std::shared_ptr<ss::Attach>> Create(const ss::AttachSpec&, const logic::TerminalPrefs&) override {
    return base::Errorf("no terminals here");
  }
  void ApplyPrefs(const logic::TerminalPrefs&) override {}
  void ApplyTheme(const theme::Theme&) override {}
  void DisposeAll() override { ++disposed; }
  void SetHandlers(ss::TerminalHandlers) override {}
  bool Wait(const base::Context&) override { return true; }
  int disposed = 0;
};

// A web view that records what the host sends it.
struct recordingView final : screens::embed::WebView {
  explicit recordingView(screens::embed::WebConfig c) : cfg(std::move(c)) {}
  void Close() override { closed = true; }
  void Navigate(const std::string& a) override { navigated.push_back(a); }
  void OpenComment(const std::string&) override {}
  void Reload() override {}
  void SetAnchors(const std::vector<screens::embed::Anchor>& a) override { anchors.push_back(a); }
  void SetBackground(ui::Color) override {}
  void SetCSS(const std::string&) override {}
  void SetCommentMode(bool) override {}
  void SetLabels(const std::map<std::string, std::string>&) override {}
  ui::Element View(ui::Context& c) override { return ui::Box(c).Grow(1); }
  screens::embed::WebConfig cfg;
  std::vector<std::vector<screens::embed::Anchor>> anchors;
  std::vector<std::string> navigated;
  bool closed = false;
};

std::string agentRow(int i, const std::string& text) {
  return fmt::format(R"({{"kind":"agent-text","id":"r{}","createdAt":1,"text":"{}"}})", i, text);
}

class AppSession : public ::testing::Test {
 protected:
  AppSession() {
    hub.SetHealthFor("", "tmux", live::SocketHealth::Connected);
    gateway::Client c;
    c.Addr = d.addr();
    store = std::make_unique<live::Store>(live::fixtures::TestDeps(d.addr(), &hub, &kv));
    auto gate = store->Tabs().OpenTabAndActivate({"", "tmux"});
    EXPECT_TRUE(gate.OK) << gate.Reason;
    transcripts = gateway::NewTranscriptSessions(c);

    ss::Options bo;
    bo.Client = wire::NewSessionGateway(c);
    bo.Live = wire::SessionLive(*store);
    bo.Settings = std::shared_ptr<logic::Storage>(std::shared_ptr<void>(), &kv);
    bo.Transcripts = wire::NewSessionTranscripts(*transcripts);
    bo.Pool = pool;
    bo.Update = ui.Update();
    bo.Tasks = &runner;
    block = std::make_unique<ss::Block>(bo);

    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Sessions = &sessions;
    o.Update = ui.Update();
    o.Session = block.get();
    o.Empty = true;
    o.SidebarInput = [this](const live::View& v, const screens::sidebar::ActiveKeys& k) {
      drawnKeys.push_back(k);
      if (duringSidebar) std::exchange(duringSidebar, nullptr)();
      return screens::sidebar::FromLive(k, v);
    };
    o.NewWebView = [this](screens::embed::WebConfig cfg) -> base::Result<std::shared_ptr<screens::embed::WebView>> {
      views.push_back(std::make_shared<recordingView>(std::move(cfg)));
      return std::shared_ptr<screens::embed::WebView>(views.back());
    };
    app = testapp::New(o);
    // The frame's snapshot: picks on its host and multiplexer show at once.
    app->SetLiveView(store->Snapshot());
  }
  ~AppSession() override {
    app->Close();
    (void)runner.Close();
    runner.Wait();
    ui.Clear();
    store->Close();
  }
  std::string lastRoute() { return kv.Get(shell::kLastSessionPath).first; }
  // Types text into the composer, sends it and returns the body of the one
  // prompt the daemon received ("" when there is not exactly one).
  std::string sendPrompt(kit::Win& w, const std::string& text) {
    w.clickNode(ui::RoleTextBox, "Message");
    w.type(text);
    w.key(keys::Enter);
    if (!ui.RunUntil([&] {
          w.settle();
          return !d.Requests("/v1/prompt").empty();
        }))
      return "";
    auto sent = d.Requests("/v1/prompt");
    return sent.size() == 1 ? sent[0].body : "";
  }

  std::vector<std::shared_ptr<recordingView>> views;
  testkit::daemon::Daemon d;
  testkit::daemon::TranscriptsEndpoint tx{d};
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<live::Store> store;
  std::unique_ptr<gateway::TranscriptSessions> transcripts;
  testkit::UiQueue ui;
  base::ThreadPool threads{2};
  base::Runner runner{threads, [this](std::function<void()> f) {
                        ui.Update()(std::move(f));
                        return true;
                      }};
  std::shared_ptr<countingPool> pool = std::make_shared<countingPool>();
  std::unique_ptr<ss::Block> block;
  testapp::Made app;
  // The keys the sidebar was drawn with, frame by frame, and work run once
  // while the next frame builds the sidebar.
  std::vector<screens::sidebar::ActiveKeys> drawnKeys;
  std::function<void()> duringSidebar;
};

TEST_F(AppSession, PicksAndRoutesMoveTheBlockAndTheHistory) {
  const ss::Target a{.View = "chat", .Source = "claude", .SessionID = "s1"};
  const ss::Target b{.View = "term", .NodeID = "n2", .PaneID = "%2"};
  app->navigate("", "tmux", a);
  EXPECT_EQ(block->Target(), a);
  // A chat of a known session is marked by its session id alone.
  EXPECT_EQ(app->activeKeys(), (screens::sidebar::ActiveKeys{"", "s1", ""}));
  EXPECT_EQ(app->history().current()->target, ss::Href(a));
  EXPECT_EQ(lastRoute(), ss::Href(a));
  size_t entries = app->history().stack().size();
  app->navigate("", "tmux", a);
  EXPECT_EQ(app->history().stack().size(), entries) << "the same pick twice adds one entry";

  app->navigate("", "tmux", b);
  EXPECT_EQ(app->activeKeys(), (screens::sidebar::ActiveKeys{"%2", "", "n2"}));
  EXPECT_EQ(lastRoute(), ss::Href(b));
  ASSERT_TRUE(app->history().canBack());
  app->back();
  EXPECT_EQ(block->Target(), a);
  EXPECT_EQ(lastRoute(), ss::Href(a));
  app->forward();
  EXPECT_EQ(block->Target(), b);

  // A route shows its target and rewrites the current entry; a route that
  // does not parse changes nothing.
  entries = app->history().stack().size();
  ASSERT_TRUE(app->ShowRoute("/session/%253?view=term&node=n3"));
  EXPECT_EQ(block->Target(), (ss::Target{.View = "term", .NodeID = "n3", .PaneID = "%3"}));
  EXPECT_EQ(app->history().stack().size(), entries);
  EXPECT_EQ(app->history().current()->target, "/session/%253?view=term&node=n3");
  EXPECT_EQ(lastRoute(), "/session/%253?view=term&node=n3");
  EXPECT_FALSE(app->ShowRoute("/session/a/b"));
  EXPECT_EQ(block->Target().NodeID, "n3");
}

// The session screen changes its target while a frame is built, after the
// sidebar was drawn (as a restored route or a followed focus does, with no
// sidebar pick): the sidebar is drawn again with the new target's keys,
// without waiting for other input.
TEST_F(AppSession, ATargetChangedAfterTheSidebarWasDrawnIsMarkedOnTheNextFrame) {
  // Under reduced motion nothing else animates, so no other frame follows
  // by itself.
  kit::Win w(1280, 800, true);
  w.show([this](ui::Context& c) { app->View(c); });
  struct Case {
    std::string what;
    ss::Target target;
    screens::sidebar::ActiveKeys want;
  } cases[] = {
      {"a terminal", ss::Target{.View = "term", .NodeID = "n2", .PaneID = "%2"}, {"%2", "", "n2"}},
      {"a chat", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"}, {"", "s1", ""}},
      {"another terminal", ss::Target{.View = "term", .NodeID = "n3", .PaneID = "%3"}, {"%3", "", "n3"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    drawnKeys.clear();
    duringSidebar = [this, t = k.target] { block->Show(t); };
    w.host().requested = false;
    w.t->Frame();
    EXPECT_EQ(block->Target(), k.target);
    ASSERT_EQ(drawnKeys.size(), 1u);
    EXPECT_TRUE(w.host().requested) << "the frame the target changed in asked for no other";
    w.settle();
    EXPECT_TRUE(drawnKeys.back() == k.want);
  }
}

// The centre draws the block: the picked agent's rows from the daemon's
// transcript, the composer under them; Enter sends the typed prompt to the
// daemon byte for byte.
TEST_F(AppSession, TheCentreShowsTheChatAndSendsItsPrompt) {
  tx.SetRows("s1", {agentRow(1, "first answer"), agentRow(2, "second answer")});
  d.Script("/v1/prompt", testkit::daemon::Reply::Json(200, "{}"));
  kit::Win w(1280, 800);
  w.show([this](ui::Context& c) { app->View(c); });
  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  auto row = [&](const std::string& text) {
    for (const auto& n : w.nodes(ui::RoleListItem))
      if (n.Label.find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return row("first answer") && row("second answer");
  })) << "the transcript's rows never showed";
  ASSERT_TRUE(w.node(ui::RoleTextBox, "Message")) << "no composer";

  EXPECT_EQ(sendPrompt(w, "ship it"),
            R"({"source":"claude","sessionId":"s1","text":"ship it","textMode":"typed","pastedText":[]})");
}

// The "toggleView" action (the menu's Switch Terminal / Chat, Ctrl+J)
// switches the block between the chat and the terminal of an agent that has
// both.
TEST_F(AppSession, ToggleViewSwitchesTheBlock) {
  auto tr = std::make_shared<live::gw::WorkspaceTree>();
  tr->Kind = "tmux";
  live::gw::WorkspaceChild cl;
  cl.ID = "@1";
  cl.Agent = "claude";
  cl.SessionID = "s1";
  live::gw::WorkspaceGroup g;
  g.ID = "work";
  g.Children = std::vector<live::gw::WorkspaceChild>{cl};
  tr->Groups = std::vector<live::gw::WorkspaceGroup>{g};
  ss::Frame f;
  f.Live = store->Snapshot();
  f.Live.Tree = tr;
  app->navigate("", "tmux", ss::Target{.View = "chat", .NodeID = "@1", .Source = "claude", .SessionID = "s1"});
  block->Step(f);
  ASSERT_EQ(block->Surface().first, "chat");
  uint64_t gen = block->switchGen();
  ASSERT_TRUE(app->Do("toggleView"));
  EXPECT_GT(block->switchGen(), gen) << "the action did not reach the block";
}

// The block, the sidebar and the palette keep one surface memory, the
// App's: what the block remembers as the user moves between an agent's chat
// and a shell's terminal is what the sidebar and the palette recall for
// those nodes at once, and the settings hold the one memory with both.
TEST_F(AppSession, TheBlockRemembersSurfacesInTheAppsMemory) {
  auto tr = std::make_shared<live::gw::WorkspaceTree>();
  tr->Kind = "tmux";
  live::gw::WorkspaceChild agent, shell;
  agent.ID = "@1";
  agent.Agent = "claude";
  agent.SessionID = "s1";
  shell.ID = "@2";
  live::gw::WorkspaceGroup g;
  g.ID = "work";
  g.Children = std::vector<live::gw::WorkspaceChild>{agent, shell};
  tr->Groups = std::vector<live::gw::WorkspaceGroup>{g};
  ss::Frame f;
  f.Live = store->Snapshot();
  f.Live.Tree = tr;
  const std::string host = f.Live.ActiveHost, mux = f.Live.ActiveMux;
  ASSERT_NE(app->Side(), nullptr);
  const auto& sidebarMemory = *app->Side()->Stores().Surfaces;
  auto palette = app->jumpInput().RecallSurface;
  ASSERT_TRUE(palette);

  struct Step {
    ss::Target target;
    std::string node, want;
  } steps[] = {
      {{.View = "chat", .NodeID = "@1", .Source = "claude", .SessionID = "s1"}, "@1", "chat"},
      {{.View = "term", .NodeID = "@2", .PaneID = "@2"}, "@2", "term"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.node);
    app->navigate(host, mux, st.target);
    block->Step(f);
    ASSERT_EQ(block->Surface().first, st.want);
    EXPECT_EQ(sidebarMemory.RecallSurface(host, mux, {st.node}), st.want) << "the sidebar recalls another memory";
    EXPECT_EQ(palette(host, mux, {st.node}), st.want) << "the palette recalls another memory";
  }
  auto [stored, found] = kv.Get("nadro.surface.memory");
  ASSERT_TRUE(found);
  auto memory = logic::ParseSurfaceMemory(stored, found);
  for (const auto& st : steps) {
    auto e = memory->find(logic::SurfaceKey(host, mux, st.node));
    ASSERT_NE(e, memory->end()) << st.node << " is missing from " << stored;
    EXPECT_EQ(e->second.Surface, st.want) << stored;
  }
}

// The preview panel's comments go to the composer of the conversation on
// screen: a file comment added there is quoted before the next prompt, and
// the prompt reaches the daemon as the quoted message; a plain shell pane
// offers no comments.
TEST_F(AppSession, PreviewCommentsGoWithTheNextPrompt) {
  tx.SetRows("s1", {agentRow(1, "first answer")});
  d.Script("/v1/prompt", testkit::daemon::Reply::Json(200, "{}"));
  kit::Win w(1280, 800);
  w.show([this](ui::Context& c) { app->View(c); });

  app->navigate("", "tmux", ss::Target{.View = "term", .NodeID = "n2", .PaneID = "%2"});
  w.settle();
  EXPECT_FALSE(app->Embeds().comments()) << "a shell pane took a comment";

  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return bool(w.node(ui::RoleTextBox, "Message"));
  })) << "no composer";
  auto cm = app->Embeds().comments();
  ASSERT_TRUE(cm) << "the chat offers no comments";
  EXPECT_TRUE(cm->Quotes.empty());
  ASSERT_TRUE(cm->OnAdd);
  const logic::QuoteComment q =
      logic::NewFileComment("/diff/1/", "src/a.go", 2, 3, "one\ntwo\nthree\nfour\n", "go", "why three?");
  cm->OnAdd(q);
  auto again = app->Embeds().comments();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Quotes.size(), 1u);
  EXPECT_EQ(again->Quotes[0], q);
  EXPECT_EQ(block->Quotes(), std::vector<logic::QuoteComment>{q});

  w.settle();
  std::string body = sendPrompt(w, "fix it");
  struct prompt {
    std::string Text;
    static constexpr auto JsonMembers() { return base::json::Fields("prompt", base::json::Field("text", &prompt::Text)); }
  } p;
  ASSERT_FALSE(base::json::Unmarshal(body, p)) << body;
  EXPECT_EQ(p.Text, logic::FormatQuotedMessage({q}, "fix it"));
  // Once the daemon took the prompt, the comment is gone from the list.
  EXPECT_TRUE(ui.RunUntil([&] {
    w.settle();
    return block->Quotes().empty();
  })) << "the sent comment stayed";
}

// The App's frames keep the live web views in step with the comments and
// the open preview: a comment saved on the page comes back as its pin and
// goes when the comment does; a second web preview, or closing the panel,
// closes the view.
TEST_F(AppSession, FramesKeepTheWebViewsInStep) {
  kit::Win w(1280, 800);
  w.show([this](ui::Context& c) { app->View(c); });
  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return bool(w.node(ui::RoleTextBox, "Message"));
  })) << "no composer";
  const std::string shop = "http://127.0.0.1:9/";
  app->OpenEmbed({"web", "shop", shop, "", "", ""});
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return views.size() == 1;
  })) << "no web view";
  recordingView& first = *views[0];
  first.cfg.OnReady(shop);
  logic::PreviewPick pick;
  pick.EmbedURL = shop;
  pick.PageURL = shop;
  pick.Selector = "#buy";
  pick.Element = "button \u201cBuy now\u201d";
  pick.OffsetX = 0.25;
  pick.OffsetY = 0.5;
  pick.Comment = "bigger";
  first.cfg.OnComment(pick);
  const auto pins = [&] { return first.anchors.empty() ? std::vector<screens::embed::Anchor>{} : first.anchors.back(); };
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return pins().size() == 1;
  })) << "the page never got the comment's pin";
  ASSERT_EQ(block->Quotes().size(), 1u);
  const screens::embed::Anchor want{block->Quotes()[0].ID, 1, "#buy", 0.25, 0.5, "bigger", "button \u201cBuy now\u201d", "#buy"};
  EXPECT_EQ(pins()[0], want);
  const size_t sent = first.anchors.size();
  w.settle();
  EXPECT_EQ(first.anchors.size(), sent) << "an unchanged pin was sent again";

  block->RemoveQuote(want.ID);
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return first.anchors.size() > sent;
  })) << "the removed comment's pin stayed";
  EXPECT_TRUE(pins().empty());

  app->OpenEmbed({"web", "docs", "http://127.0.0.1:10/", "", "", ""});
  w.settle();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(first.closed) << "the first web preview's view outlived it";
  EXPECT_FALSE(views[1]->closed);
  app->Embeds().Close();
  w.settle();
  EXPECT_TRUE(views[1]->closed) << "the closed preview's view stayed";
}

// A preview in the centre's place keeps the block's header above it: its
// chat and terminal switch and its maximise button stay. Beside a preview
// the header turns compact: the switch's segments show icons, not words.
TEST_F(AppSession, ThePreviewKeepsTheBlocksHeader) {
  kit::Win w(1280, 800, true);
  w.show([this](ui::Context& c) { app->View(c); });
  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  w.settle();
  const std::string chat = i18n::T("header.chat"), term = i18n::T("header.term");
  const std::string maximize = i18n::T("header.maximizePanel");
  // A segment's width: a word is wider than an icon.
  auto width = [&](const std::string& name) {
    auto tab = w.node(ui::RoleTab, name);
    return tab ? tab->Bounds.W : 0;
  };
  ASSERT_TRUE(w.node(ui::RoleTab, chat)) << "the chat offers no switch";
  const double worded = width(chat);
  struct Case {
    const char* what;
    bool split;
    bool words;
  } cases[] = {
      {"no preview", false, true},
      {"a preview in full", false, true},
      {"a preview beside the chat", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (std::string(k.what) != "no preview") {
      if (app->Embeds().Split() != k.split) app->Embeds().ToggleSplit();
      app->OpenEmbed({"markdown", "notes.md", "", "notes.md", "", "# Notes\n"});
    }
    w.settle();
    EXPECT_TRUE(w.node(ui::RoleTab, chat)) << "no chat segment";
    EXPECT_TRUE(w.node(ui::RoleTab, term)) << "no terminal segment";
    EXPECT_TRUE(w.node(ui::RoleButton, maximize)) << "no maximise button";
    if (k.words)
      EXPECT_EQ(width(chat), worded) << "the header turned compact";
    else
      EXPECT_LT(width(chat), worded) << "the header beside the preview is not compact";
  }
  // The header's maximise button works over the preview too.
  app->Embeds().ToggleSplit();
  w.settle();
  ASSERT_FALSE(app->Embeds().Split());
  w.clickNode(ui::RoleButton, maximize);
  EXPECT_TRUE(app->maximized());
}

// Go > Focus Input (Ctrl+I) gives the chat's composer the keyboard again.
TEST_F(AppSession, FocusInputFocusesTheComposer) {
  kit::Win w(1280, 800, true);
  w.show([this](ui::Context& c) { app->View(c); });
  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  ASSERT_TRUE(ui.RunUntil([&] {
    w.settle();
    return bool(w.node(ui::RoleTextBox, "Message"));
  })) << "no composer";
  auto focused = [&] {
    auto box = w.node(ui::RoleTextBox, "Message");
    return box && w.host().access && w.host().access->Focus == box->ID;
  };
  // The keyboard elsewhere: on the rail's Files tab.
  w.clickNode(ui::RoleTab, "Files");
  ASSERT_FALSE(focused()) << "the composer kept the keyboard";
  ASSERT_TRUE(app->Do("focusInput"));
  w.settle();
  EXPECT_TRUE(focused()) << "the composer did not take the keyboard";
}

// Opening a preview is a step of the history: Back closes it, Forward opens
// it again. Back from another target returns to the target with its
// preview, and the keyboard goes to the surface unless a preview in full
// takes its place.
TEST_F(AppSession, BackAndForwardCloseAndReopenPreviews) {
  kit::Win w(1280, 800, true);
  w.show([this](ui::Context& c) { app->View(c); });
  const ss::Target a{.View = "chat", .Source = "claude", .SessionID = "s1"};
  const ss::Target b{.View = "chat", .Source = "claude", .SessionID = "s2"};
  const screens::embed::Embed notes{"markdown", "notes.md", "", "notes.md", "", "# Notes\n"};
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "beside the chat" : "in full");
    if (app->Embeds().Split() != split) app->Embeds().ToggleSplit();
    app->navigate("", "tmux", a);
    w.settle();
    app->Embeds().Close();
    w.settle();
    app->OpenEmbed(notes);
    w.settle();
    ASSERT_TRUE(app->history().canBack());
    EXPECT_EQ(app->history().current()->embed, notes);
    EXPECT_EQ(app->history().current()->mode, split ? 1 : 2);

    app->back();
    w.settle();
    EXPECT_FALSE(app->Embeds().Current()) << "Back left the preview open";
    EXPECT_EQ(block->Target(), a);
    app->forward();
    EXPECT_EQ(app->Embeds().Current(), notes) << "Forward did not reopen the preview";
    EXPECT_EQ(app->focusTerm(), split) << "a preview in full takes the keyboard from the surface";
    w.settle();
    EXPECT_EQ(app->Embeds().Current(), notes) << "the next frame closed the reopened preview";

    // Another target: the preview in full closes with the surface it
    // belonged to, one beside it stays. Back returns to the first target
    // with its preview, in one step.
    app->navigate("", "tmux", b);
    w.settle();
    EXPECT_EQ(app->Embeds().Current().has_value(), split);
    app->back();
    w.settle();
    EXPECT_EQ(block->Target(), a);
    EXPECT_EQ(app->Embeds().Current(), notes);
    app->back();
    w.settle();
    EXPECT_FALSE(app->Embeds().Current());
  }
}

TEST_F(AppSession, ClosingTheAppClosesTheBlockOnce) {
  app->navigate("", "tmux", ss::Target{.View = "chat", .Source = "claude", .SessionID = "s1"});
  app->Close();
  EXPECT_EQ(pool->disposed, 1);
  app->Close();
  EXPECT_EQ(pool->disposed, 1);
}

}  // namespace
}  // namespace nadro::app
