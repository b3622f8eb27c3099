#include "internal/screens/session/block.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "base/base64.h"
#include "base/thread_pool.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/diagrams_test_fixture.h"
#include "internal/screens/session/paste.h"
#include "internal/screens/session/pool.h"
#include "internal/screens/session/send.h"
#include "internal/screens/session/stream_test_fixture.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "internal/screens/session/chatsurface.h"
#include "internal/screens/session/session_test.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nadro::screens::session {
namespace {

using namespace std::chrono_literals;
using testtree::Pane;
using testtree::Tab;

class recordingLive final : public LiveStore {
 public:
  void WatchSession(const std::string& source, const std::string& session) override {
    log("watch " + source + "/" + session);
  }
  void SetTerminalSurface(bool shown) override { log(shown ? "ctx on" : "ctx off"); }
  void SetViewed(const std::vector<std::string>& ids) override {
    std::string s = "viewed";
    for (const auto& id : ids) s += " [" + id + "]";
    log(s);
  }
  void ExpandChild(const std::string& g, const std::string& w) override { log("expand " + g + "/" + w); }
  void RetryNow() override { log("retry"); }
  bool TabsSwitching() override { return false; }
  std::string LocalMachineName() override { return "box"; }

  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(calls, {});
  }

 private:
  void log(std::string s) {
    std::lock_guard l(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class recordingAttach final : public Attach {
 public:
  explicit recordingAttach(std::vector<std::string>& log) : log_(log) {}
  std::string Status() override { return status; }
  const std::string& Host() const override { return host; }
  std::string StreamPane() override { return pane; }
  bool Disposed() override { return disposed; }
  void Dispose() override { disposed = true; }
  void Retarget(const std::string& pane) override { log_.push_back("retarget " + pane); }
  void SetAutoFocus(bool) override {}
  void ApplyPrefs(const logic::TerminalPrefs&) override {}
  std::string Text() override { return ""; }
  void Type(const std::string& bytes) override { log_.push_back("type " + bytes); }
  void Paste(const std::string& text) override { log_.push_back("paste " + text); }
  bool disposed = false;
  std::string host, pane, status = "live";

 private:
  std::vector<std::string>& log_;
};

class recordingPool final : public Pool {
 public:
  void Park(std::shared_ptr<Attach> a, const std::string& key) override {
    log.push_back("park " + key);
    parked[key] = std::move(a);
  }
  std::shared_ptr<Attach> Adopt(const std::string& key) override {
    auto it = parked.find(key);
    if (it == parked.end()) return nullptr;
    log.push_back("adopt " + key);
    auto a = it->second;
    parked.erase(it);
    return a;
  }
  void DropParked(const std::string& key) override { parked.erase(key); }
  base::Result<std::shared_ptr<Attach>> Create(const AttachSpec& wanted, const logic::TerminalPrefs&) override {
    log.push_back("create " + wanted.Key);
    if (failCreate) return base::Errorf("no terminal for {}", wanted.Key);
    last = std::make_shared<recordingAttach>(log);
    last->host = wanted.Host;
    last->pane = wanted.StreamPane;
    return std::shared_ptr<Attach>(last);
  }
  void ApplyPrefs(const logic::TerminalPrefs&) override {
    prefsThread = std::this_thread::get_id();
    log.push_back("prefs");
  }
  void ApplyTheme(const theme::Theme&) override {}
  void SetHandlers(TerminalHandlers h) override { handlers = std::move(h); }
  void DisposeAll() override {}
  bool Wait(const base::Context&) override { return true; }
  std::vector<std::string> take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  std::map<std::string, std::shared_ptr<Attach>> parked;
  std::thread::id prefsThread;
  std::shared_ptr<recordingAttach> last;
  bool failCreate = false;
  TerminalHandlers handlers;
};

// A gateway whose calls are scripted per test; unscripted ones fail.
class scriptedGateway final : public Gateway {
 public:
  std::shared_ptr<Gateway> For(const std::string&) const override { return self.lock(); }
  const std::string& Host() const override { return host; }
  std::string BlobURL(const std::string& source, const std::string& sessionID, int64_t line, int64_t block,
                      const std::string& agent) const override {
    return "blob:" + source + "/" + sessionID + "/" + std::to_string(line) + "/" + std::to_string(block) + "/" + agent;
  }
  std::string FileURL(const std::string& path) const override { return "file:" + path; }
  base::Error SendPrompt(const base::Context&, const std::string&, const std::string&, const std::string&,
                         const std::optional<PaneTarget>&, const std::string&,
                         const std::optional<PromptInput>&) override {
    return base::Error::New("unscripted");
  }
  base::Error SendPromptToPane(const base::Context&, const std::string&, const PaneTarget&, const std::string&,
                               const std::string&, const std::optional<PromptInput>&) override {
    return base::Error::New("unscripted");
  }
  base::Error PasteImage(const base::Context&, const PromptImage&, const std::string&, const std::string&,
                         const PaneTarget&, const std::string&) override {
    return base::Error::New("unscripted");
  }
  base::Error SendKeys(const base::Context&, const std::string&, const std::string&,
                       const std::vector<std::string>& k) override {
    std::lock_guard l(mu);
    keys.insert(keys.end(), k.begin(), k.end());
    return keysErr;
  }
  base::Error AnswerQuestions(const base::Context&, const std::string&, const std::string&,
                              const std::vector<QuestionAnswer>&, const hook::gatewayapi::PendingPrompt&) override {
    return base::Error::New("unscripted");
  }
  base::Error AnswerPlan(const base::Context&, const std::string&, const std::string&, const PlanAnswer&) override {
    return base::Error::New("unscripted");
  }
  base::Error AnswerApproval(const base::Context&, const std::string&, const std::string&, const std::string&,
                             const std::string&) override {
    return base::Error::New("unscripted");
  }
  // Nothing listens on port 9 of the loopback: a fetch fails at once.
  std::string FilesDownloadURL(const std::string& path) const override {
    return "http://127.0.0.1:9/v1/files/download?path=" + path;
  }
  base::Result<bool> Rewind(const base::Context& ctx, const std::string&, const std::string&, const std::string&,
                            int64_t, int64_t, const std::string&) override {
    if (onRewind) onRewind(ctx);
    return base::Error::New("unscripted");
  }
  base::Result<std::string> DaemonVersion(const base::Context&) override {
    if (version.empty()) return base::Error::New("unscripted");
    return version;
  }
  // Uploads answer "/up/" and the name, or fail for names in failUploads;
  // each waits until the gate is open.
  base::Result<std::string> Upload(const base::Context&, const std::string& name, const std::string& bytes,
                                   const std::string&) override {
    return upload("json " + name + " " + std::to_string(bytes.size()), name);
  }
  base::Result<std::string> UploadFile(const base::Context&, const std::string& name, const std::string&,
                                       int64_t size) override {
    return upload("raw " + name + " " + std::to_string(size), name);
  }
  base::Result<std::string> upload(std::string record, const std::string& name) {
    std::unique_lock l(mu);
    uploads.push_back(std::move(record));
    cv.wait(l, [&] { return uploadGate; });
    if (failUploads.count(name)) return base::Error::New("disk full");
    return "/up/" + name;
  }
  void openUploads(bool open) {
    std::lock_guard l(mu);
    uploadGate = open;
    cv.notify_all();
  }
  std::vector<std::string> takeUploads() {
    std::lock_guard l(mu);
    auto u = std::move(uploads);
    std::sort(u.begin(), u.end());
    return u;
  }
  std::string version;
  std::set<std::string> failUploads;
  std::vector<std::string> uploads;
  bool uploadGate = true;
  base::Result<std::vector<hook::gatewayapi::ComposerSuggestion>> Suggestions(const base::Context&,
                                                                              const std::string&,
                                                                              const std::string&,
                                                                              const std::string&,
                                                                              const std::string&, int64_t) override {
    return base::Error::New("unscripted");
  }
  base::Result<std::optional<hook::gatewayapi::SessionOptions>> SessionOptions(const base::Context&,
                                                                               const std::string&,
                                                                               const std::string&) override {
    return base::Error::New("unscripted");
  }
  VersionProbe CheckHostVersion(const base::Context& ctx) override {
    probes++;
    if (onProbe) onProbe(ctx);
    return {true, "ssh: connect to host h: Connection refused"};
  }
  base::Result<std::vector<gw::WorkspacePane>> Panes(const base::Context&, const std::string&, const std::string&,
                                                     const std::string&) override {
    return panes;
  }
  base::Error FocusNode(const base::Context&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&, bool, const std::string&) override {
    std::unique_lock l(mu);
    focuses++;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
    return {};
  }
  // Waits until n focus requests have arrived.
  bool waitFocuses(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return focuses >= n; });
  }
  void release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }

  std::weak_ptr<scriptedGateway> self;
  std::vector<std::string> keys;
  base::Error keysErr;
  std::string host;
  std::atomic<int> probes{0}, focuses{0};
  std::function<void(const base::Context&)> onProbe;   // runs inside each probe
  std::function<void(const base::Context&)> onRewind;  // and each rewind
  std::vector<gw::WorkspacePane> panes;
  std::mutex mu;
  std::condition_variable cv;
  bool released = true;
};

class fakeTranscript final : public Transcript {
 public:
  logic::TranscriptResult Snapshot() override { return snap; }
  std::function<void()> Subscribe(std::function<void()>) override {
    subscribed++;
    return [this] { unsubscribed++; };
  }
  void AppendEcho(const std::string&) override {}
  bool RewindTo(const std::string&) override { return true; }
  void Reset() override {}
  void Resume() override {}
  void LoadOlder() override { older++; }
  void SetHostCapabilities(const std::vector<std::string>&, bool) override {}
  logic::TranscriptResult snap;
  int subscribed = 0, unsubscribed = 0, older = 0;
};

class fakeTranscripts final : public Transcripts {
 public:
  std::shared_ptr<Transcript> For(const std::string&, const std::string&, const std::string&,
                                  const std::string& source, const std::string& session,
                                  const std::string& agent) override {
    std::string key = source + "/" + session + (agent.empty() ? "" : "#" + agent);
    opened.push_back(key);
    auto& t = byKey[key];
    if (!t) t = std::make_shared<fakeTranscript>();
    return t;
  }
  void ReleaseTab(const std::string&) override {}
  void DisposeAll() override {}
  std::vector<std::string> opened;
  std::map<std::string, std::shared_ptr<fakeTranscript>> byKey;
};

class BlockTest : public ::testing::Test {
 protected:
  BlockTest() {
    gateway->self = gateway;
    opts.Client = gateway;
    opts.Live = live;
    opts.Pool = pool;
    opts.Clock = &clock;
    opts.Tasks = &runner;
    opts.Update = [this](std::function<void()> fn) {
      updates++;
      ui.post(std::move(fn));
    };
  }
  ~BlockTest() override {
    runner.Close();
    runner.Wait();
  }

  static Frame frame(std::shared_ptr<const gw::WorkspaceTree> tree, std::string host = "", std::string mux = "herdr") {
    Frame f;
    f.Live.Tree = std::move(tree);
    f.Live.ActiveHost = std::move(host);
    f.Live.ActiveMux = std::move(mux);
    f.Live.Health = live::SocketHealth::Connected;
    return f;
  }
  static std::shared_ptr<const gw::WorkspaceTree> tree(gw::WorkspaceTree t) {
    return std::make_shared<const gw::WorkspaceTree>(std::move(t));
  }

  base::FakeClock clock;
  testtree::uiQueue ui;
  base::ThreadPool threads{2};
  base::Runner runner{threads, [this](std::function<void()> fn) {
                        ui.post(std::move(fn));
                        return true;
                      }};
  std::shared_ptr<scriptedGateway> gateway = std::make_shared<scriptedGateway>();
  std::shared_ptr<recordingLive> live = std::make_shared<recordingLive>();
  std::shared_ptr<recordingPool> pool = std::make_shared<recordingPool>();
  std::atomic<int> updates{0};
  Options opts;
};

TEST_F(BlockTest, EmptyOptionsSendNothingAndQueueBackgroundResultsForTheUIThread) {
  Options bare;
  auto settings = std::make_shared<recordingPool>();  // only to see where prefs are applied
  bare.Pool = settings;
  Block b(bare);
  b.Step(Frame{});
  EXPECT_EQ(b.resolved().View, kViewTerm);
  EXPECT_EQ(b.Status(), "");
  b.Send("x");
  b.DropPath("a.txt");
  // No client: the pool is never asked for an attach.
  EXPECT_TRUE(settings->take().empty());

  // A preference change on another thread reaches the pool only in the next
  // frame, on the thread that runs the frames.
  Options withPrefs;
  auto kv = std::make_shared<testtree::MapStorage>();
  withPrefs.Settings = kv;
  withPrefs.Prefs = std::make_shared<logic::TerminalPrefsStore>(*kv);
  withPrefs.Pool = settings;
  Block c(withPrefs);
  std::thread([&] { withPrefs.Prefs->Set([](logic::TerminalPrefs& p) { p.TmuxPaneStreams = true; }); }).join();
  EXPECT_TRUE(settings->take().empty());
  c.Step(Frame{});
  EXPECT_EQ(settings->take(), std::vector<std::string>{"prefs"});
  EXPECT_EQ(settings->prefsThread, std::this_thread::get_id());
}

// What the read-aloud engine is bound to follows what the block shows: the
// host and multiplexer of the frame, the chat's source and session, else
// the pane or node of a terminal, and the surface's title.
TEST_F(BlockTest, TheSpeechScopeFollowsWhatIsShown) {
  Block b(opts);
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "claude", "s", {})})}));
  b.Show(Target{.View = kViewChat, .NodeID = "t", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr, "box"));
  SpeechScope chat = b.speechScope();
  EXPECT_EQ(chat.Host, "box");
  EXPECT_EQ(chat.Mux, "herdr");
  EXPECT_EQ(chat.Source, "claude");
  EXPECT_EQ(chat.SessionID, "s");
  EXPECT_EQ(chat.Label, b.resolved().Title);
  b.Show(Target{.View = kViewTerm, .NodeID = "t", .PaneID = "%4"});
  b.Step(frame(tr, "box"));
  EXPECT_EQ(b.speechScope().SessionID, b.resolved().SessionID.empty() ? "%4" : b.resolved().SessionID);
  b.Show(Target{.View = kViewTerm, .NodeID = "t"});
  b.Step(frame(tr, "box"));
  EXPECT_EQ(b.speechScope().SessionID, b.resolved().SessionID.empty() ? "t" : b.resolved().SessionID);
}

// Stores shared by the App replace the block's own; a null one keeps it.
TEST_F(BlockTest, SharedStoresReplaceTheBlocksOwn) {
  auto kv = std::make_shared<testtree::MapStorage>();
  opts.Settings = kv;
  Block b(opts);
  auto names = std::make_shared<logic::AgentNames>(*kv);
  b.Share({.AgentNames = names});
  names->SetAgentName("|s", "Cookie expiry");
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "claude", "s", {})})}));
  b.Show(Target{.View = kViewChat, .NodeID = "t", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  EXPECT_EQ(b.resolved().SessionTitle, "Cookie expiry");
}

TEST_F(BlockTest, ShowBumpsTheGenerationAndAsksForAFrameWhenTheHoldEnds) {
  Block b(opts);
  Target t{.View = kViewChat, .Source = "claude", .SessionID = "s"};
  b.Show(t);
  b.Show(t);
  EXPECT_EQ(b.switchGen(), 2u);
  EXPECT_EQ(b.Target(), t);
  int before = updates;
  clock.Advance(2999ms);
  EXPECT_EQ(updates, before);
  clock.Advance(1ms);
  EXPECT_EQ(updates, before + 2);  // one per Show
}

TEST_F(BlockTest, ASteadyFrameTellsTheLiveStoreNothing) {
  Block b(opts);
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "claude", "s", {})})}));
  b.Show(Target{.View = kViewChat, .NodeID = "t", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  EXPECT_EQ(live->take(), (std::vector<std::string>{"watch claude/s", "ctx on", "viewed [s] [s] [t] [t]"}));
  b.Step(frame(tr));
  b.Step(frame(tree(*tr)));  // an equal tree in a new snapshot
  EXPECT_TRUE(live->take().empty());
  b.Close();
  EXPECT_EQ(live->take(), (std::vector<std::string>{"watch /", "ctx off", "viewed"}));
}

TEST_F(BlockTest, AHostTabSwitchParksAndDialsNothingUntilTheTreeOrOneSecond) {
  Block b(opts);
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})}));
  auto withTab = [](Frame f, std::string id, std::string host) {
    auto st = std::make_shared<logic::HostTabsState>();
    st->Tabs.push_back(std::make_shared<logic::HostTab>(logic::HostTab{.ID = id, .Host = host, .Mux = "herdr"}));
    st->ActiveID = id;
    f.Live.Tabs = st;
    return f;
  };
  b.Step(withTab(frame(tr), "t1", ""));
  EXPECT_EQ(pool->take(), std::vector<std::string>{R"(create ["t1","","herdr","","",""])"});

  // The tab now names h2 but the snapshot still shows the old host.
  b.Step(withTab(frame(tr), "t2", "h2"));
  EXPECT_EQ(pool->take(), std::vector<std::string>{R"(park ["t1","","herdr","","",""])"});
  // The new host without a tree: nothing is dialled for a second.
  b.Step(withTab(frame(nullptr, "h2"), "t2", "h2"));
  clock.Advance(999ms);
  b.Step(withTab(frame(nullptr, "h2"), "t2", "h2"));
  EXPECT_TRUE(pool->take().empty());
  clock.Advance(1ms);
  b.Step(withTab(frame(nullptr, "h2"), "t2", "h2"));
  EXPECT_EQ(pool->take(), std::vector<std::string>{R"(create ["t2","h2","herdr","","",""])"});

  // Back to the first tab: its attach is adopted, not dialled again.
  b.Step(withTab(frame(tr), "t1", ""));
  EXPECT_EQ(pool->take(), (std::vector<std::string>{R"(park ["t2","h2","herdr","","",""])",
                                                     R"(adopt ["t1","","herdr","","",""])"}));
}

// A key that only fills in what the first frames did not know (the active
// host tab, the tmux session read from the tree) names the terminal already
// attached: that attach is closed, not parked, so the multiplexer is left
// with one client. Any other change of target still parks.
TEST_F(BlockTest, AKeyThatOnlyFillsInTheFirstFramesClosesTheAttachInsteadOfParkingIt) {
  auto tmuxTree = [](std::string session) {
    auto tab = Tab("@1", true, "", "", {Pane("%1", true)});
    return tree(testtree::Tree("tmux", {testtree::Group(std::move(session), true, {tab})}));
  };
  auto herdrTree = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})}));
  // The snapshot of host h with the given tree and pin; the host tabs name
  // t1 and t2 on h, activeID the active one ("" while none is).
  auto at = [](std::shared_ptr<const gw::WorkspaceTree> t, std::string mux, std::string activeID) {
    Frame f = frame(std::move(t), "h", std::move(mux));
    auto st = std::make_shared<logic::HostTabsState>();
    for (std::string id : {"t1", "t2"})
      st->Tabs.push_back(std::make_shared<logic::HostTab>(logic::HostTab{.ID = id, .Host = "h"}));
    st->ActiveID = std::move(activeID);
    f.Live.Tabs = st;
    return f;
  };
  struct Case {
    std::string name;
    Frame first, next;
    std::string firstKey, nextKey;
    bool parks;
    bool tmuxPaneStreams = false;
  } cases[] = {
      {"the host tab comes after the first frame", at(tmuxTree("w"), "tmux:/s", ""),
       at(tmuxTree("w"), "tmux:/s", "t1"), R"(["","h","tmux","/s","w",""])", R"(["t1","h","tmux","/s","w",""])", false},
      {"the tree comes after the treeless second", at(nullptr, "tmux:/s", "t1"), at(tmuxTree("w"), "tmux:/s", "t1"),
       R"(["t1","h","tmux","/s","",""])", R"(["t1","h","tmux","/s","w",""])", false},
      {"both come late", at(nullptr, "tmux:/s", ""), at(tmuxTree("w"), "tmux:/s", "t1"),
       R"(["","h","tmux","/s","",""])", R"(["t1","h","tmux","/s","w",""])", false},
      {"another tmux session", at(tmuxTree("w"), "tmux:/s", "t1"), at(tmuxTree("x"), "tmux:/s", "t1"),
       R"(["t1","h","tmux","/s","w",""])", R"(["t1","h","tmux","/s","x",""])", true},
      {"another host tab", at(tmuxTree("w"), "tmux:/s", "t1"), at(tmuxTree("w"), "tmux:/s", "t2"),
       R"(["t1","h","tmux","/s","w",""])", R"(["t2","h","tmux","/s","w",""])", true},
      {"the tab is left for none", at(tmuxTree("w"), "tmux:/s", "t1"), at(tmuxTree("w"), "tmux:/s", ""),
       R"(["t1","h","tmux","/s","w",""])", R"(["","h","tmux","/s","w",""])", true},
      {"the tree goes after a second", at(tmuxTree("w"), "tmux:/s", "t1"), at(nullptr, "tmux:/s", "t1"),
       R"(["t1","h","tmux","/s","w",""])", R"(["t1","h","tmux","/s","",""])", true},
      {"another tmux server", at(tmuxTree("w"), "tmux:/s", "t1"), at(tmuxTree("w"), "tmux:/r", "t1"),
       R"(["t1","h","tmux","/s","w",""])", R"(["t1","h","tmux","/r","w",""])", true},
      {"a herdr session pinned", at(herdrTree, "herdr", "t1"), at(herdrTree, "herdr:work", "t1"),
       R"(["t1","h","herdr","","",""])", R"(["t1","h","herdr","","work",""])", true},
      // With tmux pane streams, the dial made before the tree is a whole
      // session tmux picked; the tree then names the pane to stream.
      {"pane streams: the tree comes after the treeless second", at(nullptr, "tmux:/s", "t1"),
       at(tmuxTree("w"), "tmux:/s", "t1"), R"(["t1","h","tmux","/s","",""])", R"(["t1","h","tmux","/s","","pane"])",
       false, true},
      {"pane streams: the tree goes after a second", at(tmuxTree("w"), "tmux:/s", "t1"),
       at(nullptr, "tmux:/s", "t1"), R"(["t1","h","tmux","/s","","pane"])", R"(["t1","h","tmux","/s","",""])", true,
       true},
      {"pane streams: another host tab", at(tmuxTree("w"), "tmux:/s", "t1"), at(tmuxTree("w"), "tmux:/s", "t2"),
       R"(["t1","h","tmux","/s","","pane"])", R"(["t2","h","tmux","/s","","pane"])", true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<recordingPool>();
    opts.Pool = p;
    auto kv = std::make_shared<testtree::MapStorage>();
    opts.Settings = kv;
    opts.Prefs = std::make_shared<logic::TerminalPrefsStore>(*kv);
    opts.Prefs->Set([&](logic::TerminalPrefs& pr) { pr.TmuxPaneStreams = c.tmuxPaneStreams; });
    Block b(opts);
    // A treeless snapshot is dialled once it has lasted a second.
    auto show = [&](const Frame& f) {
      b.Step(f);
      clock.Advance(1s);
      b.Step(f);
    };
    // A pane stream is made, then pointed at the tree's pane.
    auto dialled = [](const std::string& key) {
      std::vector<std::string> log = {"create " + key};
      if (key.ends_with(R"("pane"])")) log.push_back("retarget %1");
      return log;
    };
    show(c.first);
    ASSERT_EQ(p->take(), dialled(c.firstKey));
    auto first = p->last;
    show(c.next);
    std::vector<std::string> want = dialled(c.nextKey);
    if (c.parks) want.insert(want.begin(), "park " + c.firstKey);
    EXPECT_EQ(p->take(), want);
    ASSERT_NE(p->last, first);
    EXPECT_EQ(b.current(), std::static_pointer_cast<Attach>(p->last));
    EXPECT_FALSE(p->last->disposed);
    EXPECT_EQ(first->disposed, !c.parks);
    if (c.parks) {
      EXPECT_EQ(p->parked, (std::map<std::string, std::shared_ptr<Attach>>{{c.firstKey, first}}));
    } else {
      EXPECT_TRUE(p->parked.empty());
    }
  }
}

// An attach that cannot be made shows its error and is tried again a second
// later (that frame asked for), at once on another target; not every frame.
TEST_F(BlockTest, AFailedAttachIsTriedAgainOnceASecond) {
  Block b(opts);
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})}));
  auto withTab = [&](std::string id) {
    Frame f = frame(tr);
    auto st = std::make_shared<logic::HostTabsState>();
    st->Tabs.push_back(std::make_shared<logic::HostTab>(logic::HostTab{.ID = id, .Host = "", .Mux = "herdr"}));
    st->ActiveID = id;
    f.Live.Tabs = st;
    return f;
  };
  const std::string t1 = R"(create ["t1","","herdr","","",""])";
  pool->failCreate = true;
  b.Step(withTab("t1"));
  EXPECT_EQ(pool->take(), std::vector<std::string>{t1});
  EXPECT_EQ(b.attachError(), R"(no terminal for ["t1","","herdr","","",""])");
  for (int i = 0; i < 3; i++) b.Step(withTab("t1"));
  clock.Advance(999ms);
  b.Step(withTab("t1"));
  EXPECT_TRUE(pool->take().empty());
  int before = updates;
  clock.Advance(1ms);
  EXPECT_EQ(updates, before + 1);
  pool->failCreate = false;
  b.Step(withTab("t1"));
  EXPECT_EQ(pool->take(), std::vector<std::string>{t1});
  EXPECT_EQ(b.attachError(), "");
  EXPECT_EQ(b.Status(), "live");

  // Another target is dialled at once even while a failure waits.
  pool->failCreate = true;
  b.Step(withTab("t2"));
  EXPECT_EQ(pool->take(), (std::vector<std::string>{R"(park ["t1","","herdr","","",""])",
                                                     R"(create ["t2","","herdr","","",""])"}));
  b.Step(withTab("t3"));
  EXPECT_EQ(pool->take(), std::vector<std::string>{R"(create ["t3","","herdr","","",""])"});
}

// A workspace creator whose answers are scripted; it records what it is
// asked for.
class fakeCreator final : public WorkspaceCreator {
 public:
  bool CanCreateWorkspace(const std::string& host, const std::string& mux) const override {
    asked.push_back(host + "|" + mux);
    return can;
  }
  bool CreatingWorkspace(const std::string&, const std::string&) const override { return creating; }
  void NewWorkspace(const std::string& host, const std::string& mux) override { made.push_back(host + "|" + mux); }
  bool can = true, creating = false;
  mutable std::vector<std::string> asked;
  std::vector<std::string> made;
};

TEST_F(BlockTest, AnEmptyTreeWantsItsFirstWorkspaceOnlyWhenOneCanBeMade) {
  gw::WorkspaceTree groupless;
  groupless.Kind = "herdr";
  auto empty = tree(testtree::Tree("herdr", {}));
  struct Case {
    std::string name;
    std::shared_ptr<const gw::WorkspaceTree> tree;
    bool creator, can, want;
  } cases[] = {
      {"no workspace, one can be made", empty, true, true, true},
      {"no workspace, the tree allows none", empty, true, false, false},
      {"no creator", empty, false, true, false},
      {"a workspace", tree(testtree::Tree("herdr", {testtree::Group("g", true, {})})), true, true, false},
      {"a tree without its groups", tree(groupless), true, true, false},
      {"no tree", nullptr, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block b(opts);
    auto creator = std::make_shared<fakeCreator>();
    creator->can = c.can;
    if (c.creator) b.SetWorkspaceCreator(creator);
    Frame f = frame(c.tree, "h", "herdr:work");
    EXPECT_EQ(b.noWorkspaces(f.Live), c.want);
    if (c.want) {
      EXPECT_EQ(creator->asked, std::vector<std::string>{"h|herdr:work"});
    }
  }
}

// The attach made while the host had no workspace is replaced by a fresh
// one once the tree shows the first workspace, unless it is streaming; the
// key is the same, so nothing else would dial again.
TEST_F(BlockTest, TheFirstWorkspaceRedialsATerminalThatIsNotLive) {
  auto empty = tree(testtree::Tree("herdr", {}));
  auto one = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})}));
  const std::string create = R"(create ["","h","herdr","","",""])";
  struct Case {
    std::string status;
    bool redials;
  } cases[] = {{"error", true}, {"closed", true}, {"connecting", true}, {"live", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto p = std::make_shared<recordingPool>();
    opts.Pool = p;
    Block b(opts);
    b.SetWorkspaceCreator(std::make_shared<fakeCreator>());
    b.Step(frame(empty, "h"));
    ASSERT_EQ(p->take(), std::vector<std::string>{create});
    auto first = p->last;
    first->status = c.status;
    b.Step(frame(empty, "h"));
    EXPECT_TRUE(p->take().empty());
    b.Step(frame(one, "h"));
    if (c.redials) {
      EXPECT_EQ(p->take(), std::vector<std::string>{create});
      EXPECT_TRUE(first->disposed);
      EXPECT_NE(p->last, first);
      EXPECT_EQ(b.current(), std::static_pointer_cast<Attach>(p->last));
    } else {
      EXPECT_TRUE(p->take().empty());
      EXPECT_FALSE(first->disposed);
    }
    b.Step(frame(one, "h"));
    EXPECT_TRUE(p->take().empty());
  }
}

// The terminal of a host without workspaces says so and offers the first
// one; the button does nothing while one is being made.
TEST_F(BlockTest, TheEmptyStateAsksTheCreatorForTheFirstWorkspace) {
  auto creator = std::make_shared<fakeCreator>();
  Block b(opts);
  b.SetWorkspaceCreator(creator);
  kit::Win w(900, 700);
  Frame f = frame(tree(testtree::Tree("herdr", {})), "h", "herdr:work");
  w.show([&](kit::Context& c) { b.View(c, f); });
  auto labelled = [&](const std::string& text) {
    int n = 0;
    for (const auto& node : w.host().access->Nodes) n += node.Label == text;
    return n;
  };
  EXPECT_EQ(labelled("No workspaces open"), 1);
  w.clickNode(ui::RoleButton, "New workspace");
  EXPECT_EQ(creator->made, std::vector<std::string>{"h|herdr:work"});

  creator->creating = true;
  w.settle();
  w.clickNode(ui::RoleButton, "New workspace");
  EXPECT_EQ(creator->made.size(), 1u);

  // Once the host has a workspace, or when the tree allows none, the
  // terminal shows instead.
  creator->creating = false;
  f = frame(tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})})), "h",
            "herdr:work");
  w.settle();
  EXPECT_TRUE(w.nodes(ui::RoleButton, "New workspace").empty());
  EXPECT_EQ(labelled("No workspaces open"), 0);
  f = frame(tree(testtree::Tree("herdr", {})), "h", "herdr:work");
  creator->can = false;
  w.settle();
  EXPECT_TRUE(w.nodes(ui::RoleButton, "New workspace").empty());
}

TEST_F(BlockTest, TwoQuickTerminalSwitchesStartOneTask) {
  Block b(opts);
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "claude", "s", {})})}));
  b.Show(Target{.View = kViewChat, .NodeID = "t", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  ASSERT_EQ(b.resolved().View, kViewChat);
  gateway->released = false;
  b.switchTo(kViewTerm);
  ASSERT_TRUE(gateway->waitFocuses(1));
  b.switchTo(kViewTerm);
  gateway->release();
  ASSERT_TRUE(ui.runUntil([&] { return b.Target().View == kViewTerm; }));
  runner.Wait();
  ui.drain();
  EXPECT_EQ(gateway->focuses, 1);
  EXPECT_EQ(b.Target(), (Target{.View = kViewTerm, .NodeID = "t", .Source = "claude", .SessionID = "s"}));

  // A switch overtaken by Show has no effect.
  b.Show(Target{.View = kViewChat, .NodeID = "t", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  gateway->released = false;
  b.switchTo(kViewTerm);
  ASSERT_TRUE(gateway->waitFocuses(2));  // the task is in flight
  Target other{.View = kViewChat, .Source = "codex", .SessionID = "x"};
  b.Show(other);
  gateway->release();
  runner.Wait();
  ui.drain();
  EXPECT_EQ(gateway->focuses, 2);
  EXPECT_EQ(b.Target(), other);
}

TEST_F(BlockTest, AChatSwitchOntoAShellPaneDoesNothing) {
  Block b(opts);
  // The focused tab has two panes the tree does not list; the daemon says
  // the focused one runs a plain shell.
  auto tab = Tab("t", true, "", "", {});
  tab.PaneCount = 2;
  auto tr = tree(testtree::Tree("herdr", {testtree::Group("g", true, {tab})}));
  gateway->panes = {Pane("p1", true), Pane("p2", false, "claude", "s")};
  b.Show(Target{.View = kViewTerm, .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  ASSERT_EQ(b.resolved().View, kViewTerm);
  Target before = b.Target();
  b.switchTo(kViewChat);
  runner.Wait();
  ui.drain();
  EXPECT_EQ(b.Target(), before);

  // With the agent's pane focused the switch lands on its chat.
  gateway->panes = {Pane("p1", false), Pane("p2", true, "claude", "s")};
  b.switchTo(kViewChat);
  ASSERT_TRUE(ui.runUntil([&] { return b.Target().View == kViewChat; }));
  EXPECT_EQ(b.Target(), (Target{.View = kViewChat, .NodeID = "p2", .Source = "claude", .SessionID = "s"}));
}

TEST_F(BlockTest, FocusFollowing) {
  auto focusOn = [](const std::string& id, bool twoPaneTab = false) {
    std::vector<gw::WorkspacePane> panes = {Pane("a", id == "a", "claude", "sa"), Pane("b", id == "b", "claude", "sb"),
                                            Pane("c", id == "c", "claude", "sc"), Pane("d", id == "d")};
    auto t1 = Tab("t1", !twoPaneTab, "", "", panes);
    auto t2 = Tab("t2", twoPaneTab, "", "", {});
    t2.PaneCount = 2;
    return tree(testtree::Tree("herdr", {testtree::Group("g", true, {t1, t2})}));
  };
  auto surfaces = std::make_shared<testtree::MapStorage>();
  opts.Settings = surfaces;
  opts.Surfaces = std::make_shared<logic::SurfaceMemoryStore>(*surfaces, clock);
  opts.Surfaces->RememberSurface("", "herdr", {"c"}, "term");
  Block b(opts);
  Target onA{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa", .PaneID = "a"};
  b.Show(onA);
  b.Step(frame(focusOn("a")));
  // The multiplexer moves to b within the hold: the view stays.
  clock.Advance(2s);
  b.Step(frame(focusOn("b")));
  EXPECT_EQ(b.Target(), onA);
  EXPECT_FALSE(b.TakeReplaced());
  // The frame asked for when the hold ends follows b's chat.
  clock.Advance(1s);
  b.Step(frame(focusOn("b")));
  EXPECT_EQ(b.Target(), (Target{.View = kViewChat, .NodeID = "b", .Source = "claude", .SessionID = "sb", .PaneID = "b"}));
  EXPECT_TRUE(b.TakeReplaced());
  EXPECT_FALSE(b.TakeReplaced());
  // c remembers the terminal: followed there although it runs claude.
  b.Step(frame(focusOn("c")));
  EXPECT_EQ(b.Target(), (Target{.View = kViewTerm, .NodeID = "c", .PaneID = "c"}));

  // A tab of two panes is expanded first and followed only once a pane of
  // it is focused.
  b.Show(onA);
  b.Step(frame(focusOn("a")));
  clock.Advance(3s);
  live->take();
  b.Step(frame(focusOn("", true)));
  EXPECT_EQ(b.Target(), onA);
  auto calls = live->take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "expand g/t2"), calls.end());
  // A plain shell pane gets the terminal.
  b.Step(frame(focusOn("d")));
  EXPECT_EQ(b.Target(), (Target{.View = kViewTerm, .NodeID = "d", .PaneID = "d"}));
}

// A block that goes while its probe runs ends the probe, and nothing of
// the probe reaches the UI thread afterwards (its answer would arm the next
// probe's timer on the freed block).
TEST_F(BlockTest, EndsWhileItsProbeRuns) {
  std::promise<void> entered;
  std::atomic<bool> ended{false};
  gateway->onProbe = [&](const base::Context& ctx) {
    entered.set_value();
    ctx.Wait();
    ended = true;
  };
  auto b = std::make_unique<Block>(opts);
  Frame f = frame(nullptr, "h");
  f.Live.Health = live::SocketHealth::Offline;
  b->Step(f);
  entered.get_future().wait();
  const size_t timers = clock.PendingTimers();
  b.reset();  // ends the probe's context and waits for it
  EXPECT_TRUE(ended.load());
  runner.Wait();
  ui.drain();
  EXPECT_EQ(gateway->probes, 1);
  EXPECT_LE(clock.PendingTimers(), timers) << "the probe's answer reached the block after it went";
}

TEST_F(BlockTest, OfflineProbes) {
  Block b(opts);
  auto offline = [](std::string host) {
    Frame f = frame(nullptr, std::move(host));
    f.Live.Health = live::SocketHealth::Offline;
    return f;
  };
  // The local machine is never probed.
  b.Step(offline(""));
  EXPECT_TRUE(b.Offline());
  runner.Wait();
  EXPECT_EQ(gateway->probes, 0);

  // A remote host: one probe at a time, then none sooner than 2 s after the
  // last one ended, however many frames are drawn.
  b.Step(offline("h"));
  b.Step(offline("h"));
  runner.Wait();
  ui.drain();
  EXPECT_EQ(gateway->probes, 1);
  EXPECT_EQ(b.OfflineDetail("h"), "ssh: connect to host h: Connection refused");
  EXPECT_EQ(b.OfflineDetail("other"), "");
  for (int i = 0; i < 10; i++) b.Step(offline("h"));
  runner.Wait();
  EXPECT_EQ(gateway->probes, 1);
  int before = updates;
  clock.Advance(2s);  // the block asked for a frame when the next probe is due
  EXPECT_GT(updates, before);
  b.Step(offline("h"));
  runner.Wait();
  EXPECT_EQ(gateway->probes, 2);

  // "reconnecting" keeps the prompt; its busy button does not retry.
  Frame r = offline("h");
  r.Live.Health = live::SocketHealth::Reconnecting;
  b.Step(r);
  EXPECT_TRUE(b.Offline());
  live->take();
  b.Retry();
  EXPECT_TRUE(live->take().empty());
  b.Step(offline("h"));
  b.Retry();
  EXPECT_EQ(live->take(), std::vector<std::string>{"retry"});
  Frame ok = offline("h");
  ok.Live.Health = live::SocketHealth::Connected;
  b.Step(ok);
  EXPECT_FALSE(b.Offline());
}

TEST_F(BlockTest, KeysCommentsAndTerminalInput) {
  auto tr = tree(testtree::Tree(
      "herdr", {testtree::Group("g", true, {Tab("sh", false, "", "", {}), Tab("cl", true, "claude", "s", {})})}));
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "sh"});
  b.Step(frame(tr));
  EXPECT_FALSE(b.CanComment());
  b.Show(Target{.View = kViewChat, .NodeID = "cl", .Source = "claude", .SessionID = "s"});
  b.Step(frame(tr));
  EXPECT_TRUE(b.CanComment());
  EXPECT_EQ(b.ActiveKeys(), (ActiveKeysResult{"", "s", ""}));
  b.Show(Target{.View = kViewTerm});
  b.Step(frame(tr));
  EXPECT_EQ(b.ActiveKeys(), (ActiveKeysResult{"", "", "cl"}));

  pool->take();
  b.DropPath("rel/x.txt");
  b.DropPath("@already");
  b.Send("");
  b.Send("ls\r");
  EXPECT_EQ(pool->take(), (std::vector<std::string>{"paste @rel/x.txt ", "paste @already ", "type ls\r"}));
}

TEST_F(BlockTest, SessionFollowingAndRememberedSurfaces) {
  auto surfaces = std::make_shared<testtree::MapStorage>();
  opts.Settings = surfaces;
  opts.Surfaces = std::make_shared<logic::SurfaceMemoryStore>(*surfaces, clock);
  Block b(opts);
  // A chat of a node whose agent has not reported a session yet picks up
  // the session once the tree shows one.
  auto noSession = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "codex", "", {})})}));
  auto withSession = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "codex", "s1", {})})}));
  b.Show(Target{.View = kViewChat, .NodeID = "t"});
  b.Step(frame(noSession));
  EXPECT_FALSE(b.TakeReplaced());
  b.Step(frame(withSession));
  EXPECT_EQ(b.Target(), (Target{.View = kViewChat, .NodeID = "t", .Source = "codex", .SessionID = "s1"}));
  EXPECT_TRUE(b.TakeReplaced());
  EXPECT_EQ(b.resolved().SessionID, "s1");  // resolved again in the same frame
  // The chat was what the user asked for: remembered for the tab.
  EXPECT_EQ(opts.Surfaces->RecallSurface("", "herdr", {"t"}), kViewChat);

  // A two-pane tab remembers by pane; a terminal is remembered as such.
  auto panes = tree(testtree::Tree(
      "herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {Pane("p1", true), Pane("p2", false)})})}));
  b.Show(Target{.View = kViewTerm, .NodeID = "p2"});
  b.Step(frame(panes));
  EXPECT_EQ(opts.Surfaces->RecallSurface("", "herdr", {"p2"}), kViewTerm);
  EXPECT_EQ(opts.Surfaces->RecallSurface("", "herdr", {"p1"}), "");
}

class ChatSurfaceTest : public BlockTest {
 protected:
  ChatSurfaceTest() {
    opts.Transcripts = transcripts;
    opts.Settings = settings;
  }
  // A frame of a tree with two claude panes and one codex pane, the watched
  // agent in the given status.
  Frame chatFrame(const std::string& source, const std::string& session, const std::string& status,
                  std::vector<std::string> caps = {}) {
    auto tr = tree(testtree::Tree(
        "herdr", {testtree::Group("g", true,
                                  {Tab("t", true, "", "", {Pane("a", true, "claude", "sa"), Pane("b", false, "claude", "sb"),
                                                           Pane("x", false, "codex", "sx")})})}));
    Frame f = frame(tr, "h");
    auto agent = std::make_shared<live::AgentView>();
    agent->Source = source;
    agent->SessionID = session;
    agent->Status.Status = status;
    f.Live.Agent = agent;
    auto info = std::make_shared<gw::GatewayInfo>();
    info->Capabilities = caps;
    f.Live.Gateway = info;
    return f;
  }
  std::shared_ptr<fakeTranscripts> transcripts = std::make_shared<fakeTranscripts>();
  std::shared_ptr<testtree::MapStorage> settings = std::make_shared<testtree::MapStorage>();
};

// A visual view that counts its closes.
struct countingVisual final : chat::VisualView {
  int closes = 0;
  void Close() override { ++closes; }
  void Load(const std::string&, const std::string&) override {}
  void ScrollTo(float) override {}
  void SetBackground(ruvo::ui::Color) override {}
  ruvo::ui::Element View(ruvo::ui::Context& c) override { return ruvo::ui::Box(c); }
};

// A file a reply links to opens on the host by its absolute path: a link
// relative to the agent's folder is joined to it.
TEST_F(ChatSurfaceTest, FileLinksOpenByTheirPathOnTheHost) {
  std::vector<std::string> opened;
  opts.OpenFile = [&](const std::string& p) { opened.push_back(p); };
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
  Frame f = chatFrame("claude", "sa", "idle");
  auto agent = std::make_shared<live::AgentView>(*f.Live.Agent);
  agent->Status.Source = "claude";
  agent->Status.Session = "sa";
  agent->Status.Cwd = "/w/app";
  f.Live.Agent = agent;
  b.Step(f);
  chat::Chat& ch = b.Chat().view();
  ASSERT_EQ(ch.Cwd, "/w/app");
  ch.openLink("README.md");
  ch.openLink("docs/setup.md#install");
  ch.openLink("/etc/hosts");
  EXPECT_EQ(opened, (std::vector<std::string>{"/w/app/README.md", "/w/app/docs/setup.md", "/etc/hosts"}));
}

// A quote anchored in a file goes to the App's opener of its anchor; a
// block without one leaves the chip to open its card.
TEST_F(ChatSurfaceTest, AnAnchoredQuoteOpensThroughTheApp) {
  logic::QuoteComment q;
  q.ID = "q1";
  q.Quote = "return nil";
  q.Code = logic::CodeLocation{};
  {
    Block plain(opts);
    EXPECT_FALSE(plain.Chat().input().openAnchored(q));
  }
  std::vector<std::string> opened;
  opts.OnOpenAnchoredQuote = [&](const logic::QuoteComment& c) { opened.push_back(c.ID); };
  Block b(opts);
  EXPECT_TRUE(b.Chat().input().openAnchored(q));
  EXPECT_EQ(opened, std::vector<std::string>{"q1"});
}

TEST_F(ChatSurfaceTest, VisualsComeFromHostsServingFilesAndCloseWithTheirSession) {
  std::vector<std::shared_ptr<countingVisual>> views;
  opts.NewVisual = [&](bool, std::function<void(float)>) -> base::Result<std::shared_ptr<chat::VisualView>> {
    views.push_back(std::make_shared<countingVisual>());
    return std::shared_ptr<chat::VisualView>(views.back());
  };
  struct Case {
    std::vector<std::string> caps;
    bool shown;
  } cases[] = {{{"files.v1"}, true}, {{"prompt.images"}, false}};
  for (const auto& tc : cases) {
    views.clear();
    Block b(opts);
    b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
    b.Step(chatFrame("claude", "sa", "idle", tc.caps));
    chat::Chat& ch = b.Chat().view();
    auto draw = [&] {
      (void)ruvo::ui::Render([&](ruvo::ui::Context& c) { ch.visual(c, "a1", {"/w/v.html", "V"}); }, 200, 200, 1);
    };
    draw();
    ASSERT_EQ(views.size(), tc.shown ? 1u : 0u);
    if (!tc.shown) {
      EXPECT_TRUE(ch.Visuals().empty()) << "a host without file downloads shows the line";
      continue;
    }
    ASSERT_EQ(ch.Visuals().size(), 1u);
    EXPECT_EQ(ch.Visuals().begin()->second->url, "http://127.0.0.1:9/v1/files/download?path=/w/v.html");
    // The same session keeps its visual from frame to frame.
    b.Step(chatFrame("claude", "sa", "idle", tc.caps));
    (void)b.Chat();
    draw();
    EXPECT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->closes, 0);
    // Another session closes it.
    b.Show(Target{.View = kViewChat, .NodeID = "b", .Source = "claude", .SessionID = "sb"});
    b.Step(chatFrame("claude", "sb", "idle", tc.caps));
    (void)b.Chat();  // the chat surface follows its target when drawn
    EXPECT_EQ(views[0]->closes, 1);
    EXPECT_TRUE(ch.Visuals().empty());
  }
}

TEST_F(ChatSurfaceTest, RepliesDrawTheirFormulasThroughTheBlocksDiagramService) {
  auto renderer = std::make_shared<markdown::FakeRaster>();
  auto svc = markdown::DiagramsOver(renderer);
  opts.Diagrams = svc;
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
  b.Step(chatFrame("claude", "sa", "idle"));
  chat::Chat& ch = b.Chat().view();
  auto reply = std::make_shared<hook::transcript::TranscriptAgentTextMessage>();
  reply->ID = "a1";
  reply->Text = "$$\nx^2\n$$";
  ch.SetMessages(std::make_shared<const chat::Rows>(chat::Rows{reply}));
  (void)ruvo::ui::Render([&](ruvo::ui::Context& c) { ch.View(c); }, 600, 400, 1);
  std::lock_guard l(renderer->mu);
  ASSERT_EQ(renderer->seen.size(), 1u);
  EXPECT_EQ(renderer->seen[0].Kind, "math");
  EXPECT_EQ(renderer->seen[0].Source, "x^2");
}

TEST_F(ChatSurfaceTest, SendNowOnlyForAWorkingClaudeOnAHostThatOffersIt) {
  struct Case {
    std::string source, status;
    std::vector<std::string> caps;
    bool sendNow;
  } cases[] = {
      {"claude", "working", {"prompt.send-now"}, true},
      {"claude", "idle", {"prompt.send-now"}, false},
      {"claude", "working", {}, false},
      {"codex", "working", {"prompt.send-now"}, false},
  };
  for (const auto& c : cases) {
    Block b(opts);
    std::string node = c.source == "codex" ? "x" : "a";
    std::string session = c.source == "codex" ? "sx" : "sa";
    b.Show(Target{.View = kViewChat, .NodeID = node, .Source = c.source, .SessionID = session});
    b.Step(chatFrame(c.source, session, c.status, c.caps));
    EXPECT_EQ(b.Chat().input().SendNow, c.sendNow) << c.source << " " << c.status;
  }
}

TEST_F(ChatSurfaceTest, SessionsKeepTheirSubscriptionDraftAndQuotes) {
  Block b(opts);
  Target a{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"};
  Target bb{.View = kViewChat, .NodeID = "b", .Source = "claude", .SessionID = "sb"};
  b.Show(a);
  b.Step(chatFrame("claude", "sa", "idle"));
  auto& surface = b.Chat();
  surface.input().Type("draft of a");
  b.AddQuote(logic::QuoteComment{.ID = "q1", .Quote = "quoted"});
  // Steady frames open nothing new.
  for (int i = 0; i < 3; i++) {
    b.Step(chatFrame("claude", "sa", "idle"));
    b.Chat();
  }
  EXPECT_EQ(transcripts->opened, std::vector<std::string>{"claude/sa"});
  EXPECT_EQ(surface.draftKey(), "node:h:claude:a");
  // The quote is marked in the transcript on screen.
  auto marked = [&] {
    std::vector<std::string> ids;
    for (const auto& q : surface.view().Quotes()) ids.push_back(q.ID);
    return ids;
  };
  EXPECT_EQ(marked(), std::vector<std::string>{"q1"});

  b.Show(bb);
  b.Step(chatFrame("claude", "sb", "idle"));
  b.Chat();
  EXPECT_EQ(transcripts->byKey["claude/sa"]->unsubscribed, 1);
  EXPECT_EQ(surface.draftKey(), "node:h:claude:b");
  EXPECT_EQ(surface.input().Draft(), "");
  EXPECT_TRUE(b.Quotes().empty());
  EXPECT_TRUE(marked().empty()) << "another conversation's quote is not marked here";

  b.Show(a);
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(surface.input().Draft(), "draft of a");
  ASSERT_EQ(b.Quotes().size(), 1u);
  EXPECT_EQ(b.Quotes()[0].ID, "q1");
  EXPECT_EQ(marked(), std::vector<std::string>{"q1"});
}

// A chat surface that goes while its rewind runs ends the request, and the
// rewind's answer never reaches it.
TEST_F(ChatSurfaceTest, EndsWhileItsRewindRuns) {
  std::promise<void> entered;
  std::atomic<bool> ended{false};
  gateway->onRewind = [&](const base::Context& ctx) {
    entered.set_value();
    ctx.Wait();
    ended = true;
  };
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
  b.Step(chatFrame("claude", "sa", "idle"));
  int answers = 0;
  b.Chat().rewind("m1", "again", 0, 0, "", [&](std::string) { ++answers; });
  entered.get_future().wait();
  b.Close();  // the chat surface goes: its scope ends the rewind and waits for it
  EXPECT_TRUE(ended.load());
  runner.Wait();
  ui.drain();
  EXPECT_EQ(answers, 0);
}

// A send brings the chat's end into view also when the user scrolled up,
// so the new message and the reply land on screen.
TEST_F(ChatSurfaceTest, ASendWhileScrolledUpGlidesTheChatToItsEnd) {
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
  b.Step(chatFrame("claude", "sa", "idle"));
  auto rows = std::make_shared<std::vector<logic::TranscriptRow>>();
  for (int i = 0; i < 200; i++) {
    auto a = std::make_shared<hook::transcript::TranscriptAgentTextMessage>();
    a->ID = "a" + std::to_string(i);
    a->Text = "reply " + std::to_string(i);
    rows->push_back(a);
  }
  b.Chat();
  transcripts->byKey.at("claude/sa")->snap.Messages = rows;
  kit::Win w(900, 700);
  w.show([&](kit::Context& c) { b.View(c, chatFrame("claude", "sa", "idle")); });
  w.settle();
  chat::Chat& ch = b.Chat().view();
  ASSERT_EQ(ch.Messages().size(), 200u);
  ASSERT_TRUE(ch.AtEnd());
  ch.List().ScrollTo(0, 0);
  w.t->Frame();
  w.settle();
  ASSERT_FALSE(ch.AtEnd());

  composer::Composer& in = b.Chat().input();
  in.Type("hello");
  in.doSubmit(false);
  ASSERT_TRUE(ui.runUntil([&] { return ch.Glide().on; })) << "the send asked for no glide";
  for (int i = 0; i < 600 && !ch.AtEnd(); i++) {
    w.advance(16ms);
    w.t->Frame();
  }
  EXPECT_TRUE(ch.AtEnd());
  EXPECT_EQ(ch.List().Visible().second, ch.rows() - 1);
}

// A paste of no text into the chat's composer takes the clipboard's picture
// as an attachment; without a picture (or a reader) nothing is taken.
TEST_F(ChatSurfaceTest, APasteWithoutTextAttachesTheClipboardsPicture) {
  struct Case {
    bool reader;
    std::string png;
    bool taken;
  } cases[] = {{true, std::string("\x89PNG\r\n\x1a\n", 8) + "rest", true}, {true, "", false}, {false, "", false}};
  for (const auto& tc : cases) {
    Options o = opts;
    int reads = 0;
    if (tc.reader)
      o.ReadImage = [&] {
        ++reads;
        return tc.png;
      };
    Block b(o);
    b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
    b.Step(chatFrame("claude", "sa", "idle", {"prompt.images"}));
    composer::Composer& in = b.Chat().input();
    EXPECT_EQ(in.onPaste(""), tc.taken);
    EXPECT_EQ(reads, tc.reader ? 1 : 0);
    ASSERT_EQ(in.Images().size(), tc.taken ? 1u : 0u);
    if (tc.taken) {
      EXPECT_EQ(in.Images()[0].img.MimeType, "image/png");
      EXPECT_EQ(base::DecodeBase64(in.Images()[0].img.Data), tc.png);
    }
  }
}

// The composer works with what the app gives the session screen: its sent
// history, its drafts' attachment store and its attach dialog.
TEST_F(ChatSurfaceTest, TheComposerKeepsTheAppsHistoryAttachmentsAndAttachDialog) {
  testkit::TempDir dir("composer-wiring");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string picture = dir.Path("shot.png").string();
  std::ofstream(picture, std::ios::binary) << png;
  auto history = std::make_shared<logic::MemSentHistory>();
  history->Record("node:h:claude:a", "an earlier prompt");
  opts.History = history;
  opts.Attachments.Dir = dir.Path("drafts").string();
  opts.ReadImage = [&] { return png; };
  int picks = 0;
  opts.PickFiles = [&] {
    ++picks;
    return std::vector<std::string>{picture};
  };
  Block b(opts);
  Target a{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"};
  Target other{.View = kViewChat, .NodeID = "b", .Source = "claude", .SessionID = "sb"};
  b.Show(a);
  b.Step(chatFrame("claude", "sa", "idle"));
  composer::Composer& in = b.Chat().input();

  // A pasted picture stays with its draft across a switch to another chat.
  ASSERT_TRUE(in.onPaste(""));
  b.Show(other);
  b.Step(chatFrame("claude", "sb", "idle"));
  b.Chat();
  EXPECT_TRUE(in.Images().empty());
  b.Show(a);
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  ASSERT_EQ(in.Images().size(), 1u);
  EXPECT_EQ(base::DecodeBase64(in.Images()[0].img.Data), png);

  // Up in the composer walks the app's history.
  kit::Win w(900, 700);
  w.show([&](kit::Context& c) { b.View(c, chatFrame("claude", "sa", "idle")); });
  b.FocusInput();
  w.settle();
  w.key(ruvo::ui::keys::Up);
  w.settle();
  EXPECT_EQ(in.Draft(), "an earlier prompt");

  // The attach button opens the app's dialog; the chosen picture is staged.
  w.clickNode(ruvo::ui::RoleButton, "Attach");
  ASSERT_TRUE(ui.runUntil([&] {
    w.settle();
    return in.Images().size() == 2;
  }));
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(base::DecodeBase64(in.Images()[1].img.Data), png);
}

TEST_F(ChatSurfaceTest, InterruptMarks) {
  Block b(opts);
  b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
  // Idle: Escape is sent, no "interrupting".
  b.Step(chatFrame("claude", "sa", "idle"));
  auto& surface = b.Chat();
  surface.interrupt(surface.target());
  runner.Wait();
  ui.drain();
  EXPECT_FALSE(surface.view().Interrupting);
  EXPECT_EQ(gateway->keys, std::vector<std::string>{"Escape"});

  // Working: the mark holds for 4 s, then clears.
  b.Step(chatFrame("claude", "sa", "working"));
  b.Chat();
  surface.interrupt(surface.target());
  runner.Wait();
  ui.drain();
  b.Step(chatFrame("claude", "sa", "working"));
  b.Chat();
  EXPECT_TRUE(surface.view().Interrupting);
  clock.Advance(4s);
  b.Step(chatFrame("claude", "sa", "working"));
  b.Chat();
  EXPECT_FALSE(surface.view().Interrupting);

  // A failed Escape leaves no stale mark.
  gateway->keysErr = base::Error::New("keys failed");
  surface.interrupt(surface.target());
  EXPECT_TRUE(surface.view().Interrupting);
  ASSERT_TRUE(ui.runUntil([&] { return !surface.view().Interrupting; }));
}

// Rows of one user prompt each, with these ids.
logic::TranscriptResult rowsOf(std::vector<std::string> ids) {
  auto rows = std::make_shared<std::vector<logic::TranscriptRow>>();
  for (auto& id : ids) {
    auto m = std::make_shared<hook::transcript::TranscriptUserTextMessage>();
    m->ID = id;
    m->Text = "text of " + id;
    rows->push_back(m);
  }
  logic::TranscriptResult r;
  r.Messages = rows;
  r.Status = logic::kTranscriptLive;
  return r;
}

std::vector<std::string> idsOf(const chat::Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (auto u = std::dynamic_pointer_cast<const hook::transcript::TranscriptUserTextMessage>(r)) out.push_back(u->ID);
  return out;
}

// A sub-agent's thread opens from the chat's tabs: its own transcript
// session is subscribed and shown with its own scroll place and picture
// addresses, the main session's live state (working line, send-now,
// rewind) is held back, and the thread closes again on "" or when the
// session shown changes.
TEST_F(ChatSurfaceTest, SubagentThreadsOpenAndClose) {
  Block b(opts);
  Target a{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"};
  auto main = rowsOf({"m1", "m2"});
  main.Subagents = std::make_shared<const std::vector<logic::TranscriptSubagent>>(std::vector<logic::TranscriptSubagent>{
      {.AgentID = "ag1", .Status = "running"}, {.AgentID = "ag2", .Status = "completed"}});
  transcripts->For("", "h", "herdr", "claude", "sa", "")->Snapshot();
  transcripts->byKey["claude/sa"]->snap = main;
  transcripts->For("", "h", "herdr", "claude", "sa", "ag1");
  transcripts->byKey["claude/sa#ag1"]->snap = rowsOf({"s1"});
  transcripts->For("", "h", "herdr", "claude", "sa", "ag2");
  transcripts->byKey["claude/sa#ag2"]->snap = rowsOf({"t1"});
  transcripts->opened.clear();

  b.Show(a);
  b.Step(chatFrame("claude", "sa", "working", {"prompt.send-now"}));
  auto& surface = b.Chat();
  auto& ch = surface.view();
  ASSERT_TRUE(ch.OnSelectAgent);
  EXPECT_EQ(ch.Subagents.size(), 2u);
  EXPECT_EQ(idsOf(ch.Messages()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ch.ScrollKey(), "claude:sa");
  EXPECT_FALSE(ch.WorkingLine.empty());
  EXPECT_TRUE(surface.input().SendNow);

  ch.OnSelectAgent("ag1");
  ui.drain();
  b.Step(chatFrame("claude", "sa", "working", {"prompt.send-now"}));
  b.Chat();
  EXPECT_EQ(transcripts->opened, (std::vector<std::string>{"claude/sa", "claude/sa#ag1"}));
  EXPECT_EQ(transcripts->byKey["claude/sa#ag1"]->subscribed, 1);
  EXPECT_EQ(ch.OpenAgentID, "ag1");
  EXPECT_EQ(idsOf(ch.Messages()), std::vector<std::string>{"s1"});
  EXPECT_EQ(ch.Subagents.size(), 2u);  // still the main session's list
  EXPECT_EQ(ch.ScrollKey(), "claude:sa:ag1");
  EXPECT_TRUE(ch.WorkingLine.empty());
  EXPECT_FALSE(surface.input().SendNow);
  EXPECT_FALSE(ch.TurnDone);  // ag1 still runs
  EXPECT_FALSE(ch.OnRewind);
  EXPECT_EQ(surface.target().agent, "ag1");
  surface.loadOlder();
  EXPECT_EQ(transcripts->byKey["claude/sa#ag1"]->older, 1);
  EXPECT_EQ(transcripts->byKey["claude/sa"]->older, 0);

  // Another sub-agent: the first thread's subscription ends; a finished one
  // counts as a done turn.
  ch.OnSelectAgent("ag2");
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(transcripts->byKey["claude/sa#ag1"]->unsubscribed, 1);
  EXPECT_EQ(idsOf(ch.Messages()), std::vector<std::string>{"t1"});
  EXPECT_TRUE(ch.TurnDone);
  // Steady frames open nothing more.
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(transcripts->opened.size(), 3u);

  // Back to the main thread.
  ch.OnSelectAgent("");
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(transcripts->byKey["claude/sa#ag2"]->unsubscribed, 1);
  EXPECT_EQ(ch.OpenAgentID, "");
  EXPECT_EQ(idsOf(ch.Messages()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ch.ScrollKey(), "claude:sa");
  EXPECT_TRUE(ch.OnRewind);  // an idle claude session offers rewinds
  EXPECT_EQ(surface.target().agent, "");

  // An open thread ends with its session.
  ch.OnSelectAgent("ag1");
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(ch.OpenAgentID, "ag1");
  b.Show(Target{.View = kViewChat, .NodeID = "b", .Source = "claude", .SessionID = "sb"});
  b.Step(chatFrame("claude", "sb", "idle"));
  b.Chat();
  EXPECT_EQ(ch.OpenAgentID, "");
  b.Show(a);
  b.Step(chatFrame("claude", "sa", "idle"));
  b.Chat();
  EXPECT_EQ(ch.OpenAgentID, "");
  EXPECT_EQ(ch.ScrollKey(), "claude:sa");
}

// A waiting agent's question, plan or approval shows as one inline card
// under the rows; the transcript's own copy of a pending question is not
// drawn again.
TEST_F(ChatSurfaceTest, LiveCardsShowWhileTheAgentWaits) {
  struct Case {
    std::string name;
    std::optional<gw::PendingPrompt> prompt;
    std::optional<gw::AgentPendingApproval> approval;
    bool card;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, false},
      {"question", gw::PendingPrompt{.Kind = "question", .ToolUseID = "q"}, std::nullopt, true},
      {"plan", gw::PendingPrompt{.Kind = "plan", .ToolUseID = "p"}, std::nullopt, true},
      {"approval", std::nullopt, gw::AgentPendingApproval{.ActionID = "act"}, true},
  };
  for (const auto& c : cases) {
    Block b(opts);
    b.Show(Target{.View = kViewChat, .NodeID = "a", .Source = "claude", .SessionID = "sa"});
    Frame f = chatFrame("claude", "sa", "idle");
    auto agent = std::make_shared<live::AgentView>(*f.Live.Agent);
    agent->Prompt = c.prompt;
    agent->Status.PendingApproval = c.approval;
    f.Live.Agent = agent;
    b.Step(f);
    auto& ch = b.Chat().view();
    EXPECT_EQ(ch.hasInline(), c.card) << c.name;
    EXPECT_EQ(ch.InlineKey, c.card ? "live-cards" : "") << c.name;
    EXPECT_EQ(ch.TurnDone, !c.card) << c.name;
    EXPECT_EQ(bool(ch.OnRewind), !c.card) << c.name;
  }
}

// A terminal of host "h" shown by the block, its attach the pool's last.
class TerminalPaste : public BlockTest {
 protected:
  void showTerminal(Block& b, const std::string& host) {
    b.Show(Target{.View = kViewTerm, .NodeID = "t"});
    b.Step(frame(tr, host));
    ASSERT_TRUE(pool->last);
    pool->take();
  }
  bool uploaded(Block& b) {
    return ui.runUntil([&] { return b.files().uploads == 0; });
  }
  static constexpr ruvo::ui::KeyboardKey kV = ruvo::ui::keys::A + ('v' - 'a');
  std::shared_ptr<const gw::WorkspaceTree> tr =
      tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})}));
  testkit::TempDir dir;
};

// Files copied in the file manager: the regular ones are uploaded and their
// host paths pasted, escaped, with a trailing space; a failed one is listed
// in the notice for 8 s; a folder is left out.
TEST_F(TerminalPaste, ClipboardFilesUploadAndPasteTheirEscapedPaths) {
  std::vector<std::string> copied = {dir.MakeDir("folder").string(), dir.WriteFile("a b.txt", "ab").string(),
                                     dir.WriteFile("c.txt", "c").string(), dir.WriteFile("bad.txt", "b").string(),
                                     dir.Path("missing").string()};
  opts.Clipboard.Files = [&] { return copied; };
  gateway->version = "0.4.7";
  gateway->failUploads = {"bad.txt"};
  Block b(opts);
  showTerminal(b, "h");
  EXPECT_TRUE(b.terminalKey(*pool->last, ruvo::ui::ModControl, kV));
  ASSERT_TRUE(b.files().notice);
  EXPECT_TRUE(b.files().notice->uploading);
  ASSERT_TRUE(uploaded(b));
  EXPECT_EQ(gateway->takeUploads(), (std::vector<std::string>{"raw a b.txt 2", "raw bad.txt 1", "raw c.txt 1"}));
  EXPECT_EQ(pool->take(), std::vector<std::string>{"paste /up/a\\ b.txt /up/c.txt "});
  ASSERT_TRUE(b.files().notice);
  EXPECT_FALSE(b.files().notice->uploading);
  EXPECT_EQ(b.files().notice->msg, "bad.txt: disk full");

  // The notice shows over the terminal and goes after 8 s without input.
  kit::Win w(900, 700);
  Frame f = frame(tr, "h");
  w.show([&](kit::Context& c) { b.View(c, f); });
  EXPECT_EQ(w.nodes(ui::RoleStatus, "bad.txt: disk full").size(), 1u);
  clock.Advance(7999ms);
  w.wait(7999ms);
  EXPECT_EQ(w.nodes(ui::RoleStatus, "bad.txt: disk full").size(), 1u);
  clock.Advance(1ms);
  w.wait(1ms);
  EXPECT_TRUE(w.nodes(ui::RoleStatus, "bad.txt: disk full").empty());
  EXPECT_FALSE(b.files().notice);
}

// Files dropped on the shown terminal (the handler its element calls) are
// uploaded like pasted ones and the drop is taken; a drop on another attach
// or without a gateway client is left to the terminal.
TEST_F(TerminalPaste, DroppedFilesUploadThroughTheTerminalsHandler) {
  std::vector<std::string> dropped = {dir.MakeDir("folder").string(), dir.WriteFile("d e.txt", "de").string()};
  {
    Block b(opts);
    showTerminal(b, "h");
    ASSERT_TRUE(pool->handlers.DropFiles);
    EXPECT_TRUE(pool->handlers.DropFiles(*pool->last, dropped));
    ASSERT_TRUE(uploaded(b));
    EXPECT_EQ(gateway->takeUploads(), std::vector<std::string>{"json d e.txt 2"});
    EXPECT_EQ(pool->take(), std::vector<std::string>{"paste /up/d\\ e.txt "});
    recordingAttach other(pool->log);
    EXPECT_FALSE(pool->handlers.DropFiles(other, dropped));
    EXPECT_TRUE(gateway->takeUploads().empty());
  }
  Options o = opts;
  o.Client = nullptr;
  Block b(o);
  showTerminal(b, "h");
  EXPECT_FALSE(pool->handlers.DropFiles(*pool->last, dropped));
}

// Ctrl+V in a terminal: on a remote host clipboard files or an image (with
// no text) are uploaded; otherwise the key is the program's (^V).
TEST_F(TerminalPaste, CtrlVUploadsOnlyOnARemoteHost) {
  struct Case {
    std::string name, host, text;
    ruvo::ui::Modifiers mods;
    bool handled;
    std::vector<std::string> uploads;
  } cases[] = {
      {"remote image", "h", "", ruvo::ui::ModControl, true, {"json image.png 4"}},
      {"remote image and text", "h", "some text", ruvo::ui::ModControl, false, {}},
      {"local image", "", "", ruvo::ui::ModControl, false, {}},
      {"ctrl+shift+v", "h", "", ruvo::ui::ModControl | ruvo::ui::ModShift, false, {}},
  };
  for (const auto& c : cases) {
    Options o = opts;
    o.Clipboard.Image = [] { return std::string("\x89PNG"); };
    o.Clipboard.Text = [t = c.text] { return t; };
    Block b(o);
    showTerminal(b, c.host);
    EXPECT_EQ(b.terminalKey(*pool->last, c.mods, kV), c.handled) << c.name;
    ASSERT_TRUE(uploaded(b));
    EXPECT_EQ(gateway->takeUploads(), c.uploads) << c.name;
    EXPECT_EQ(pool->take(), c.handled ? std::vector<std::string>{"paste /up/image.png "} : std::vector<std::string>{})
        << c.name;
  }
}

// The host paths belong to the pane the files were pasted into: after a
// pane change nothing is pasted and the notice says why.
TEST_F(TerminalPaste, APaneChangeDuringTheUploadPastesNothing) {
  Block b(opts);
  showTerminal(b, "h");
  pool->last->pane = "p1";
  gateway->openUploads(false);
  b.uploadFiles(*pool->last, {{"x.txt", "", "data"}});
  pool->last->pane = "p2";
  gateway->openUploads(true);
  ASSERT_TRUE(uploaded(b));
  EXPECT_TRUE(pool->take().empty());
  ASSERT_TRUE(b.files().notice);
  EXPECT_EQ(b.files().notice->msg, "The pane changed before the upload finished, so nothing was pasted");
}

// Old daemons take files as JSON up to 47 MiB; a larger one fails before
// anything is sent, naming the limit.
TEST_F(TerminalPaste, LargeFilesToOldDaemons) {
  auto big = dir.Path("big.bin");
  std::filesystem::resize_file(dir.WriteFile("big.bin", ""), 60'000'000);  // sparse
  struct {
    std::string version;
    std::string uploaded, err;
  } cases[] = {
      {"0.4.6", "", "too large for this nadro-hook (max 47 MB) \u2014 update nadro-hook to send bigger files"},
      {"", "", "too large for this nadro-hook (max 47 MB) \u2014 update nadro-hook to send bigger files"},
      {"0.4.7", "raw big.bin 60000000", ""},
  };
  for (const auto& c : cases) {
    auto r = uploadPasteFile(*gateway, base::Context(), {"big.bin", big.string(), ""}, c.version);
    EXPECT_EQ(r.ok() ? std::string() : r.error().Message(), c.err) << c.version;
    auto ups = gateway->takeUploads();
    EXPECT_EQ(ups.empty() ? std::string() : ups[0], c.uploaded) << c.version;
  }
  EXPECT_EQ(regularFiles({dir.MakeDir("d").string(), big.string(), dir.Path("none").string()}),
            (std::vector<pasteFile>{{"big.bin", big.string(), ""}}));
}

// A file chip of the chat's message box is uploaded from its path like a
// pasted file: streamed to a daemon that takes raw uploads, sent whole as
// JSON to an older one, refused with the limit above 47 MiB.
TEST_F(TerminalPaste, ComposerFilesUploadByTheDaemonsPlan) {
  auto small = dir.WriteFile("notes.txt", "hello");
  auto big = dir.WriteFile("big.bin", "");
  std::filesystem::resize_file(big, 60'000'000);  // sparse
  chatTarget t;
  t.client = gateway;
  t.source = "claude";
  t.sessionID = "s1";
  composer::Handlers h = handlers(t, {});
  ASSERT_TRUE(h.Upload);
  struct {
    std::string version, name;
    std::filesystem::path path;
    std::string uploaded, got, err;
  } cases[] = {
      {"0.4.7", "notes.txt", small, "raw notes.txt 5", "/up/notes.txt", ""},
      {"0.4.7", "big.bin", big, "raw big.bin 60000000", "/up/big.bin", ""},
      {"0.4.6", "notes.txt", small, "json notes.txt 5", "/up/notes.txt", ""},
      {"0.4.6", "big.bin", big, "",
       "", "too large for this nadro-hook (max 47 MB) \u2014 update nadro-hook to send bigger files"},
      {"", "notes.txt", small, "", "", "unscripted"},
  };
  for (const auto& c : cases) {
    gateway->version = c.version;
    composer::UploadResult r = h.Upload(base::Context(), c.name, c.path.string());
    EXPECT_EQ(r.Path, c.got) << c.version << " " << c.name;
    EXPECT_EQ(r.Err ? r.Err.Message() : std::string(), c.err) << c.version << " " << c.name;
    auto ups = gateway->takeUploads();
    EXPECT_EQ(ups.empty() ? std::string() : ups[0], c.uploaded) << c.version << " " << c.name;
  }
}

// Zoom gestures move the terminal font by a point a step within 8 to 24;
// links to files under the session's folder open in the app.
TEST_F(TerminalPaste, ZoomAndFileLinks) {
  auto kv = std::make_shared<testtree::MapStorage>();
  opts.Settings = kv;
  opts.Prefs = std::make_shared<logic::TerminalPrefsStore>(*kv);
  std::vector<std::string> opened;
  opts.OpenFile = [&](const std::string& p) { opened.push_back(p); };
  Block b(opts);
  struct {
    int steps;
    bool reset;
    int want;
  } zooms[] = {{3, false, 16}, {20, false, 24}, {-2, false, 22}, {0, true, 13}, {-9, false, 8}};
  for (const auto& z : zooms) {
    b.zoomFont(z.steps, z.reset);
    EXPECT_EQ(opts.Prefs->Get().FontSize, z.want) << z.steps << z.reset;
  }

  auto t = testtree::Tree("herdr", {testtree::Group("g", true, {Tab("t", true, "", "", {})})});
  (*t.Groups)[0].Children->at(0).Cwd = "/home/u/proj";
  b.Show(Target{.View = kViewTerm, .NodeID = "t"});
  b.Step(frame(tree(t), "h"));
  EXPECT_FALSE(b.openTerminalLink("https://example.com/x"));
  EXPECT_TRUE(b.openTerminalLink("src/main.go:12"));
  EXPECT_EQ(opened, std::vector<std::string>{"/home/u/proj/src/main.go"});
}

// A chat-capable agent's header switches between its terminal and chat;
// the maximize button calls the frame's callback.
TEST_F(TerminalPaste, HeaderSwitchesSurfacesAndMaximizes) {
  Block b(opts);
  auto agent = tree(testtree::Tree("herdr", {testtree::Group("g", true, {Tab("cl", true, "claude", "s", {})})}));
  b.Show(Target{.View = kViewTerm, .NodeID = "cl"});
  kit::Win w(900, 700);
  Frame f = frame(agent, "h");
  int toggles = 0;
  f.OnToggleMaximize = [&] { toggles++; };
  w.show([&](kit::Context& c) { b.Header(c, f); });
  uint64_t gen = b.switchGen();
  w.clickNode(ui::RoleTab, "Chat");
  EXPECT_GT(b.switchGen(), gen);
  w.clickNode(ui::RoleButton, "Maximize panel");
  EXPECT_EQ(toggles, 1);
}

// The real pool under the block, its terminal in a headless window: while
// the layout moves the terminal keeps its size, and the host's pane is
// resized once, when it has settled.
TEST_F(TerminalPaste, ALayoutMoveResizesThePaneOnce) {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  ASSERT_FALSE(ruvo::plugins::terminal::Load());
  auto sock = std::make_shared<FakeSocket>();
  std::vector<std::thread> threads;
  std::mutex tm;
  pool::Deps d;
  d.dialPTY = [&](const base::Context&, const DialRequest&) -> base::Result<std::shared_ptr<ptySocket>> {
    return std::shared_ptr<ptySocket>(sock);
  };
  d.go = [&](std::function<void()> f) {
    std::lock_guard l(tm);
    threads.emplace_back(std::move(f));
  };
  auto real = pool::Make(std::move(d));
  opts.Pool = real;
  {
    Block b(opts);
    b.Show(Target{.View = kViewTerm, .NodeID = "t"});
    kit::Win w(900, 700);
    Frame f = frame(tr, "h");
    w.show([&](kit::Context& c) { b.View(c, f); });
    ASSERT_TRUE(testkit::Eventually([&] {
      w.settle();
      return b.Status() == "live" && !sock->sizes().empty();
    }));
    auto settled = [&] {
      auto before = sock->sizes().back();
      testkit::Eventually([&] {
        w.settle();
        return sock->sizes().back() != before;
      });
      return sock->sizes();
    };
    size_t before = sock->sizes().size();
    f.Moving = true;
    for (float width : {860.f, 800.f, 740.f, 680.f}) w.resize(width, 700);
    f.Moving = false;
    auto sizes = settled();
    ASSERT_EQ(sizes.size(), before + 1);
    EXPECT_LT(sizes.back().first, sizes[before - 1].first);
    b.Close();
  }
  for (auto& t : threads) t.join();
}

// The header's attach state, and Reconnect for a closed or failed stream
// only; a click makes a new attach.
TEST_F(TerminalPaste, HeaderShowsTheAttachStateAndReconnect) {
  Block b(opts);
  b.Show(Target{.View = kViewTerm, .NodeID = "t"});
  kit::Win w(900, 700);
  Frame f = frame(tr, "h");
  w.show([&](kit::Context& c) { b.Header(c, f); });
  ASSERT_TRUE(pool->last);
  struct {
    std::string status, text;
    bool reconnect;
  } cases[] = {{"live", "attached", false},
               {"connecting", "connecting\u2026", false},
               {"closed", "detached", true},
               {"error", "connection failed", true}};
  for (const auto& c : cases) {
    pool->last->status = c.status;
    w.settle();
    w.move(1, 1);
    EXPECT_EQ(w.nodes(ui::RoleStatus, c.text).size(), 1u) << c.status;
    EXPECT_EQ(w.nodes(ui::RoleButton, "Reconnect").size(), c.reconnect ? 1u : 0u) << c.status;
  }
  pool->take();
  w.clickNode(ui::RoleButton, "Reconnect");
  w.settle();
  EXPECT_EQ(pool->take(), (std::vector<std::string>{"create [\"\",\"h\",\"herdr\",\"\",\"\",\"\"]"}));
}

}  // namespace
}  // namespace nadro::screens::session
