/*
 * Runs a pool against scripted dials and in-memory sockets and checks which attaches live, park,
 * retry, roam or end. Most tests use the fixture's pool: a test sets a script, creates attaches,
 * polls until their status settles and then inspects the dials, the sockets' written bytes or the
 * terminal's text. Dials run on threads that the fixture starts and later joins, so what they
 * share with the test body sits behind a mutex. Two tests build a pool of their own, because they
 * need other dependencies than the fixture gives.
 */
#include "internal/screens/session/pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "internal/screens/session/stream_test_fixture.h"
#include "testing/eventually.h"

namespace nadro::screens::session {
namespace {

using testkit::Eventually;

// A daemon's terminal streams: each dial is recorded and answered by the
// test's script, on the pool's background tasks.
class PoolTest : public ::testing::Test {
 protected:
  using Answer = base::Result<std::shared_ptr<ptySocket>>;

  // Runs once, before the first test of the suite. The library path goes into the environment
  // before Load is called.
  static void SetUpTestSuite() {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    // Load's result converts to true on an error, so a false value means the emulator library is
    // there.
    ASSERT_FALSE(term::Load());
  }

  // The callbacks capture this and run on other threads, so the fixture must outlive them; the
  // destructor sees to that. No roaming link, attach command or terminal factory is set, so
  // attaches here go to dialPTY and use real terminals.
  PoolTest() {
    pool::Deps d;
    d.dialPTY = [this](const base::Context& ctx, const DialRequest& r) -> Answer {
      std::function<Answer(const base::Context&, const DialRequest&)> script;
      {
        // The request is recorded and the script copied under the lock, but the script runs after
        // it is released. Some scripts block on a gate until the test opens it; holding mu_
        // meanwhile would also block Dials(), other dials and the start of new tasks.
        std::lock_guard lock(mu_);
        dials_.push_back(r);
        script = script_;
      }
      return script(ctx, r);
    };
    d.writeClipboard = [this](std::string s) {
      std::lock_guard lock(mu_);
      clip_.push_back(std::move(s));
    };
    // Each task gets its own thread, kept for the destructor to join. A task may itself start
    // another one, which then waits briefly for mu_.
    d.go = [this](std::function<void()> f) {
      std::lock_guard lock(mu_);
      threads_.emplace_back(std::move(f));
    };
    p_ = pool::Make(std::move(d));
  }
  // The order matters: disposing shuts the streams, Wait then gives the readers up to 30 seconds
  // to end, and after that the threads are joined.
  ~PoolTest() override {
    p_->DisposeAll();
    // Every reader ends once its stream is shut, so none still runs when the
    // program exits.
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
    EXPECT_TRUE(p_->Wait(ctx)) << "a reader never ended";
    cancel();
    // Joining happens without mu_, because a running task may need it to record a dial or start
    // another task. Tasks added during the joins land in the emptied threads_ and are taken in the
    // next round; the loop ends when a round finds none.
    for (;;) {
      std::vector<std::thread> ts;
      {
        std::lock_guard lock(mu_);
        ts.swap(threads_);
      }
      if (ts.empty()) break;
      for (auto& t : ts) t.join();
    }
  }
  // Applies to dials that start later; one already running goes on with its own copy of the
  // previous script.
  void Script(std::function<Answer(const base::Context&, const DialRequest&)> f) {
    std::lock_guard lock(mu_);
    script_ = std::move(f);
  }
  // Returns a copy, so a test can look at it while dials are still being added.
  std::vector<DialRequest> Dials() {
    std::lock_guard lock(mu_);
    return dials_;
  }
  std::vector<std::string> Clip() {
    std::lock_guard lock(mu_);
    return clip_;
  }
  // Gives null, along with a test failure, when Create fails. The attach may still be connecting
  // on return, so tests wait with Live before they rely on its socket.
  std::shared_ptr<attach> Make(AttachSpec s) {
    auto r = p_->Create(s, logic::TerminalPrefs{});
    EXPECT_TRUE(r) << r.error().Message();
    return r ? std::dynamic_pointer_cast<attach>(*r) : nullptr;
  }
  static bool Live(const std::shared_ptr<attach>& a) {
    return Eventually([&] { return a->Status() == "live"; });
  }
  // A dial error as the daemon's HTTP answer yields it: the status and the daemon's own text
  // travel in the payload, apart from the error's message.
  static Answer Refuse(std::string daemonError) {
    return base::Error::WithPayload(DialStatus{429, daemonError}, "429 Too Many Requests");
  }

  std::mutex mu_;
  std::vector<DialRequest> dials_;
  std::vector<std::string> clip_;
  std::vector<std::thread> threads_;
  // By default a dial succeeds with a new socket, so two attaches do not share a stream unless a
  // test's script makes them.
  std::function<Answer(const base::Context&, const DialRequest&)> script_ = [](const base::Context&,
                                                                                const DialRequest&) -> Answer {
    return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
  };
  // Declared last and so released first, while the mutex and lists that the callbacks use still
  // exist.
  std::shared_ptr<pool> p_;
};

// An empty pane asks for the whole session, a pane id for that pane's stream. The session is
// "main" unless a test changes it afterwards.
AttachSpec Wanted(std::string key, std::string host, std::string mux = "tmux", std::string pane = "") {
  return {.Key = std::move(key), .TabID = "", .Host = std::move(host), .Mux = std::move(mux),
          .MuxSession = "main", .TmuxServer = "", .StreamPane = std::move(pane)};
}

TEST_F(PoolTest, AFailingTerminalLeavesNothing) {
  pool::Deps d;
  bool dialled = false;
  d.dialPTY = [&](const base::Context&, const DialRequest&) -> Answer {
    dialled = true;
    return base::Error::New("unused");
  };
  // Runs tasks inline, so a dial started by Create would have set dialled before Create returned;
  // the check below needs no waiting or lock.
  d.go = [](std::function<void()> f) { f(); };
  d.newTerminal = [](term::Options) -> base::Result<std::shared_ptr<term::Terminal>> {
    return base::Error::New("no emulator");
  };
  auto p = pool::Make(std::move(d));
  auto r = p->Create(Wanted("k", "h"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no emulator");
  EXPECT_TRUE(p->attaches().empty());
  EXPECT_FALSE(dialled);
}

// Host "h" reaches three with c, one above its limit of two, so its oldest, a, goes. The attach of
// "other" is counted separately and stays, although it was parked before b and c.
TEST_F(PoolTest, AThirdParkedAttachOfAHostDisposesTheOldest) {
  auto a = Make(Wanted("a", "h")), b = Make(Wanted("b", "h")), c = Make(Wanted("c", "h")), o = Make(Wanted("o", "other"));
  for (const auto& x : {a, b, c, o}) ASSERT_TRUE(Live(x));
  p_->Park(a, "a");
  p_->Park(o, "o");
  p_->Park(b, "b");
  EXPECT_FALSE(a->Disposed());
  p_->Park(c, "c");
  EXPECT_TRUE(a->Disposed());
  EXPECT_FALSE(b->Disposed());
  EXPECT_FALSE(o->Disposed());
  // Oldest first across hosts, in the order of the Park calls: o, b, c.
  EXPECT_EQ(p_->parked(), (std::vector<std::shared_ptr<attach>>{o, b, c}));
  EXPECT_EQ(p_->Adopt("a"), nullptr);
  // Adopting hands back the same attach and clears its parked flag; the disposed one's key above
  // finds nothing.
  EXPECT_EQ(p_->Adopt("b"), b);
  EXPECT_FALSE(b->parked());
}

// Parked attaches of many hosts, each within its host's two: the pool keeps
// the eight parked last and disposes the older ones.
TEST_F(PoolTest, AtMostEightAttachesStayParked) {
  std::vector<std::shared_ptr<attach>> all;
  // Ten different hosts keep the limit per host out of play, so only the total counts: ten parked
  // less eight kept means that k0 and k1 are disposed.
  for (int i = 0; i < 10; i++) {
    all.push_back(Make(Wanted("k" + std::to_string(i), "host" + std::to_string(i))));
    ASSERT_TRUE(Live(all.back()));
  }
  for (int i = 0; i < 10; i++) p_->Park(all[size_t(i)], "k" + std::to_string(i));
  EXPECT_TRUE(all[0]->Disposed());
  EXPECT_TRUE(all[1]->Disposed());
  for (size_t i = 2; i < all.size(); i++) EXPECT_FALSE(all[i]->Disposed()) << i;
  EXPECT_EQ(p_->parked(), std::vector<std::shared_ptr<attach>>(all.begin() + 2, all.end()));
  EXPECT_EQ(p_->Adopt("k1"), nullptr);
  EXPECT_EQ(p_->Adopt("k2"), all[2]);
}

TEST_F(PoolTest, ParkingDisposesFailedAttachesAndOlderOnesOfTheSameKey) {
  Script([](const base::Context&, const DialRequest&) -> Answer { return base::Error::New("no such session"); });
  auto failed = Make(Wanted("f", "h"));
  ASSERT_TRUE(Eventually([&] { return failed->Status() == "error"; }));
  // Polled separately from the status, as the error's text may reach the screen later than the
  // status changes.
  EXPECT_TRUE(Eventually([&] { return failed->Text().find("no such session") != std::string::npos; }));
  p_->Park(failed, "f");
  EXPECT_TRUE(failed->Disposed());

  Script([](const base::Context&, const DialRequest&) -> Answer {
    return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
  });
  // Two attaches may be live under one key. Parking the second disposes the first although the
  // host's limit of two is not reached, so a key names at most one parked attach.
  auto first = Make(Wanted("k", "h")), second = Make(Wanted("k", "h"));
  ASSERT_TRUE(Live(first) && Live(second));
  p_->Park(first, "k");
  p_->Park(second, "k");
  EXPECT_TRUE(first->Disposed());
  EXPECT_EQ(p_->parked(), std::vector<std::shared_ptr<attach>>{second});
}

// A refusal evicts the host's parked attaches and dials again, but only when
// something was evicted; "too many pty streams" then evicts every host's.
TEST_F(PoolTest, RefusedDialsRetryOnlyAfterAnEviction) {
  Script([](const base::Context&, const DialRequest&) { return Refuse("pty limit"); });
  // Nothing is parked yet, so there is nothing to evict and the refusal is final after a single
  // dial.
  auto lone = Make(Wanted("lone", "h"));
  ASSERT_TRUE(Eventually([&] { return lone->Status() == "error"; }));
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_TRUE(Eventually([&] { return lone->Text().find("pty limit") != std::string::npos; }));
  lone->Dispose();

  Script([](const base::Context&, const DialRequest&) -> Answer {
    return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
  });
  auto here = Make(Wanted("here", "h")), there = Make(Wanted("there", "x"));
  ASSERT_TRUE(Live(here) && Live(there));
  p_->Park(here, "here");
  p_->Park(there, "there");
  std::atomic<int> n{0};
  // The first dial (n is 0) is refused, which evicts "here" of the same host; the second (n is 1)
  // is refused too, and its text makes the pool evict "there" of host "x"; the third (n is 2) gets
  // a socket. That makes the three dials counted below.
  Script([&](const base::Context&, const DialRequest&) -> Answer {
    if (n++ < 2) return Refuse("too many pty streams");
    return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
  });
  size_t before = Dials().size();
  auto next = Make(Wanted("next", "h"));
  ASSERT_TRUE(Live(next));
  EXPECT_EQ(Dials().size() - before, 3u);
  EXPECT_TRUE(here->Disposed());
  EXPECT_TRUE(there->Disposed());
}

// A tmux stream changes pane through a select message on the socket it has: no close and no second
// dial.
TEST_F(PoolTest, RetargetingATmuxStreamOnlySelects) {
  auto sock = std::make_shared<FakeSocket>();
  Script([&](const base::Context&, const DialRequest&) -> Answer { return std::shared_ptr<ptySocket>(sock); });
  auto a = Make(Wanted("k", "h", "tmux", "%1"));
  ASSERT_TRUE(Live(a));
  a->Retarget("%2");
  EXPECT_EQ(sock->selects(), std::vector<std::string>{"%2"});
  EXPECT_EQ(sock->closes(), 0);
  EXPECT_EQ(Dials().size(), 1u);
}

// A herdr pane stream re-targeted mid-dial: the first dial's socket is
// closed and dropped, the terminal is reset, and the new pane's dial wins.
TEST_F(PoolTest, AStaleDialIsDroppedAndTheNewPaneWins) {
  std::mutex gm;
  std::condition_variable gcv;
  bool release = false;
  auto old = std::make_shared<FakeSocket>(), fresh = std::make_shared<FakeSocket>();
  // The dial for p1 hangs until the test opens the gate, while p2's is answered at once, so the
  // older dial finishes last.
  Script([&](const base::Context&, const DialRequest& r) -> Answer {
    if (r.Pane == "p1") {
      std::unique_lock lock(gm);
      gcv.wait(lock, [&] { return release; });
      return std::shared_ptr<ptySocket>(old);
    }
    return std::shared_ptr<ptySocket>(fresh);
  });
  auto a = Make(Wanted("k", "h", "herdr", "p1"));
  // The first dial must be under way before the pane changes, or there would be no stale dial to
  // drop.
  ASSERT_TRUE(Eventually([&] { return Dials().size() == 1; }));
  a->Retarget("p2");
  ASSERT_TRUE(Live(a));
  EXPECT_EQ(a->conn()->current(), fresh);
  {
    std::lock_guard lock(gm);
    release = true;
    gcv.notify_all();
  }
  // The close shows that the late socket has been turned away, so the check after it tells whether
  // p2's socket survived that.
  ASSERT_TRUE(Eventually([&] { return old->closes() > 0; }));
  EXPECT_EQ(a->conn()->current(), fresh);
  auto d = Dials();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].Pane, "p2");
  EXPECT_EQ(d[1].Mux, "herdr");
}

// Re-targeting a live herdr stream resets the terminal and dials only once
// the old socket has closed.
TEST_F(PoolTest, RetargetDialsAfterTheOldSocketClosed) {
  // Holds the sockets in dial order, so socks[0] is p1's. The script appends from the pool's
  // threads, hence the lock around each use.
  std::vector<std::shared_ptr<FakeSocket>> socks;
  std::mutex sm;
  Script([&](const base::Context&, const DialRequest&) -> Answer {
    std::lock_guard lock(sm);
    socks.push_back(std::make_shared<FakeSocket>());
    return std::shared_ptr<ptySocket>(socks.back());
  });
  auto a = Make(Wanted("k", "h", "herdr", "p1"));
  ASSERT_TRUE(Live(a));
  {
    std::lock_guard lock(sm);
    socks[0]->Queue("old screen");
  }
  // The old text must have been on screen first; otherwise its absence at the end would not prove
  // a reset.
  ASSERT_TRUE(Eventually([&] { return a->Text().find("old screen") != std::string::npos; }));
  a->Retarget("p2");
  ASSERT_TRUE(Eventually([&] { return Dials().size() == 2; }));
  {
    std::lock_guard lock(sm);
    EXPECT_GE(socks[0]->closes(), 1);  // closed before the second dial was made
  }
  ASSERT_TRUE(Live(a));
  EXPECT_TRUE(Eventually([&] { return a->Text().find("old screen") == std::string::npos; }));
}

TEST_F(PoolTest, TheClaimGoesOutOncePerFocusGainWhenLive) {
  std::mutex gm;
  std::condition_variable gcv;
  bool release = false;
  auto sock = std::make_shared<FakeSocket>();
  Script([&](const base::Context&, const DialRequest& r) -> Answer {
    // The snapshot token is expected to be 24 characters long; without a token a focus gain would
    // send no claim.
    EXPECT_EQ(r.Snapshot.size(), 24u);
    std::unique_lock lock(gm);
    gcv.wait(lock, [&] { return release; });
    return std::shared_ptr<ptySocket>(sock);
  });
  auto a = Make(Wanted("k", "", "vez", ""));
  a->noteFocus(true);  // still connecting: nothing
  // Clears the focus noted while connecting, so that the next true counts as a gain.
  a->noteFocus(false);
  {
    std::lock_guard lock(gm);
    release = true;
    gcv.notify_all();
  }
  ASSERT_TRUE(Live(a));
  // The wish for focus is handed out once; the second call finds it taken.
  EXPECT_TRUE(a->takeFocus());
  EXPECT_FALSE(a->takeFocus());
  // An APC string: ESC and underscore open it, ESC and backslash end it.
  const std::string claim = "\x1b_nadro-claim\x1b\\";
  // Two frames in a row with focus are one gain and send one claim. Losing focus and gaining it
  // again sends the second, so the socket then holds the claim twice. Nothing is polled here: the
  // bytes must be written by the time noteFocus returns.
  a->noteFocus(true);
  a->noteFocus(true);
  EXPECT_EQ(sock->written(), claim);
  a->noteFocus(false);
  a->noteFocus(true);
  EXPECT_EQ(sock->written(), claim + claim);
}

// OSC 52 writes reach the clipboard from the current attach only.
TEST_F(PoolTest, AParkedAttachCannotWriteTheClipboard) {
  auto shown = std::make_shared<FakeSocket>(), left = std::make_shared<FakeSocket>();
  Script([&](const base::Context&, const DialRequest& r) -> Answer {
    return std::shared_ptr<ptySocket>(r.MuxSession == "left" ? left : shown);
  });
  auto wanted = Wanted("l", "h");
  wanted.MuxSession = "left";
  auto l = Make(wanted), s = Make(Wanted("s", "h"));
  ASSERT_TRUE(Live(l) && Live(s));
  p_->Park(l, "l");
  // The plain text behind the clipboard sequence is a marker: once it is on screen, the terminal
  // has already gone through the sequence, so a missing clipboard entry is not just a late one.
  left->Queue("\x1b]52;c;bGVmdA==\x07" "left done");
  ASSERT_TRUE(Eventually([&] { return l->Text().find("left done") != std::string::npos; }));
  shown->Queue("\x1b]52;c;c2hvd24=\x07" "shown done");
  ASSERT_TRUE(Eventually([&] { return s->Text().find("shown done") != std::string::npos; }));
  EXPECT_EQ(Clip(), std::vector<std::string>{"shown"});
}

TEST_F(PoolTest, AnEndedStreamShowsItsReasonAsText) {
  // The end reason itself holds an escape sequence. It must show up as visible characters, without
  // its ESC acting on the terminal, so the clipboard stays empty.
  auto sock = std::make_shared<FakeSocket>("host: \x1b]52;c;eA==\x07");
  Script([&](const base::Context&, const DialRequest&) -> Answer { return std::shared_ptr<ptySocket>(sock); });
  auto a = Make(Wanted("k", "h"));
  ASSERT_TRUE(Live(a));
  sock->End();
  ASSERT_TRUE(Eventually([&] { return a->Status() == "closed"; }));
  EXPECT_TRUE(Eventually([&] { return a->Text().find("]52;c;eA==") != std::string::npos; }));
  EXPECT_TRUE(Clip().empty());
}

// A program that asked for colour-scheme reports hears of a theme change
// through its stream; a parked or disposed attach's reporting is gone.
TEST_F(PoolTest, ThemeChangesAreReportedToProgramsThatAsked) {
  auto asked = std::make_shared<FakeSocket>(), quiet = std::make_shared<FakeSocket>();
  Script([&](const base::Context&, const DialRequest& r) -> Answer {
    return std::shared_ptr<ptySocket>(r.MuxSession == "asked" ? asked : quiet);
  });
  auto wanted = Wanted("a", "h");
  wanted.MuxSession = "asked";
  auto a = Make(wanted), q = Make(Wanted("q", "h"));
  ASSERT_TRUE(Live(a) && Live(q));
  // Mode 2031 is how a program asks for colour-scheme reports. Waiting for "ready" makes sure that
  // the terminal has handled the request before the theme changes.
  asked->Queue("\x1b[?2031h" "ready");
  ASSERT_TRUE(Eventually([&] { return a->Text().find("ready") != std::string::npos; }));
  p_->ApplyTheme(theme::Lookup("nadro-light"));
  // In these reports 2 stands for a light scheme and 1 for a dark one. Applying the light theme
  // twice adds one report, and going to "nadro" adds the dark one.
  EXPECT_EQ(asked->written(), "\x1b[?997;2n");
  EXPECT_EQ(quiet->written(), "");
  p_->ApplyTheme(theme::Lookup("nadro-light"));  // the same theme: nothing new
  p_->ApplyTheme(theme::Lookup("nadro"));
  EXPECT_EQ(asked->written(), "\x1b[?997;2n\x1b[?997;1n");
}

// Only whole-session attaches of a remote host with a roaming link ask the
// daemon for the attach command and open a roaming session; everything
// else, and a daemon without the command, dials the daemon's stream.
TEST_F(PoolTest, OnlyWholeRemoteSessionsRoam) {
  // asked tells whether the daemon should be asked for the attach command, daemon whether its
  // stream should be dialled. Both are true only for "no command": the question comes back empty
  // and the attach falls back to the stream.
  struct Case {
    std::string name;
    AttachSpec wanted;
    bool link;
    std::vector<std::string> command;
    bool asked, daemon;
  } cases[] = {
      {"whole session", Wanted("a", "h"), true, {"tmux", "attach", "-t", "main"}, true, false},
      {"pane stream", Wanted("b", "h", "tmux", "%1"), true, {"tmux"}, false, true},
      {"local vez", Wanted("c", "", "vez"), true, {"vez"}, false, true},
      {"no command", Wanted("d", "h"), true, {}, true, true},
      {"no link", Wanted("e", "h"), false, {"tmux"}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<DialRequest> asked;
    std::atomic<int> daemon{0};
    pool::Deps d;
    d.dialPTY = [&](const base::Context&, const DialRequest&) -> Answer {
      daemon++;
      return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
    };
    // A link that is closed: opening a session on it fails at once.
    auto link = std::make_shared<tivra::Link>(tivra::Link::Token{}, 0, 1);
    d.tivraLink = [&](const std::string& host) { return c.link && host == "h" ? link : nullptr; };
    d.attachCommand = [&](const base::Context&, const DialRequest& r) {
      std::lock_guard lock(mu_);
      asked.push_back(r);
      return c.command;
    };
    d.go = [this](std::function<void()> f) {
      std::lock_guard lock(mu_);
      threads_.emplace_back(std::move(f));
    };
    auto p = pool::Make(std::move(d));
    auto r = p->Create(c.wanted, {});
    ASSERT_TRUE(r) << c.name;
    auto a = std::dynamic_pointer_cast<attach>(*r);
    // Leaving "connecting" means that the way was chosen and has worked or failed, so the counts
    // below are settled.
    ASSERT_TRUE(Eventually([&] { return a->Status() != "connecting"; })) << c.name;
    EXPECT_EQ(daemon > 0, c.daemon) << c.name;
    {
      std::lock_guard lock(mu_);
      ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.name;
      // The comparison covers every field, so the request must also have no pane, no size and no
      // snapshot token.
      if (c.asked) { EXPECT_EQ(asked[0], (DialRequest{.Mux = "tmux", .MuxSession = "main", .Host = "h"})) << c.name; }
    }
    if (!c.daemon) {
      // Once a command is there, a roaming session that cannot open ends in an error; the daemon's
      // stream is not tried instead.
      EXPECT_EQ(a->Status(), "error");
      EXPECT_TRUE(Eventually([&] { return a->Text().find("tivra: session closed") != std::string::npos; }));
    }
    // The callbacks refer to this round's locals, so the attaches are ended and waited for before
    // the next round.
    p->DisposeAll();
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
    EXPECT_TRUE(p->Wait(ctx));
    cancel();
  }
}

// A socket whose Close waits until the test opens its gate, as a slow close
// does: a reader blocked in its Read keeps reading until then.
struct slowSocket : FakeSocket {
  std::mutex gm;
  std::condition_variable gcv;
  bool open = false;
  int reads = 0;
  bool reading() {
    std::lock_guard lock(gm);
    return reads > 0;
  }
  // The call is counted before it blocks, and the gate's lock is released before the base read;
  // otherwise reading() and Close would hang behind a waiting reader.
  base::Result<size_t> Read(char* buf, size_t n) override {
    {
      std::lock_guard lock(gm);
      reads++;
    }
    return FakeSocket::Read(buf, n);
  }
  void Open() {
    std::lock_guard lock(gm);
    open = true;
    gcv.notify_all();
  }
  // Holds back the real close, which is what ends a blocked read. Once opened, the gate stays
  // open, so further closes pass straight through.
  base::Error Close() override {
    {
      std::unique_lock lock(gm);
      gcv.wait(lock, [&] { return open; });
    }
    return FakeSocket::Close();
  }
};

// Disposal shuts each stream; a reader blocked in a socket's read ends once
// the socket has closed in the background, and Wait returns only then.
TEST_F(PoolTest, WaitReturnsOnceEveryDisposedReaderHasEnded) {
  auto slow = std::make_shared<slowSocket>();
  Script([&](const base::Context&, const DialRequest& r) -> Answer {
    if (r.MuxSession == "slow") return std::shared_ptr<ptySocket>(slow);
    return std::shared_ptr<ptySocket>(std::make_shared<FakeSocket>());
  });
  auto wanted = Wanted("a", "h");
  wanted.MuxSession = "slow";
  auto a = Make(wanted), b = Make(Wanted("b", "h"));
  ASSERT_TRUE(Live(a) && Live(b));
  // The terminals are kept by the test itself, so their readers can still be asked after the
  // attaches are disposed.
  auto ta = a->terminal(), tb = b->terminal();
  // The reader is inside the socket's read, where only a close ends it.
  ASSERT_TRUE(Eventually([&] { return slow->reading(); }));
  p_->DisposeAll();
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::milliseconds(50));
    // With the gate shut, a's reader cannot end, so Wait has to give up at its 50 ms limit.
    // Nothing is checked about b yet, whose reader is free to end at any moment.
    EXPECT_FALSE(p_->Wait(ctx));
    cancel();
  }
  EXPECT_FALSE(ta->Done().Done());
  slow->Open();
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
  EXPECT_TRUE(p_->Wait(ctx));
  cancel();
  EXPECT_TRUE(ta->Done().Done());
  EXPECT_TRUE(tb->Done().Done());
}

}  // namespace
}  // namespace nadro::screens::session
