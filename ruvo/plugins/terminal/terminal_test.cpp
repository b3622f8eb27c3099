/*
 * Runs terminal sessions against one end of a socketpair while the test holds the other, so bytes
 * travel both ways through a real stream. Output enters a session either from that peer or
 * directly through Feed, and replies, input and paste data are read back at the peer. The stream
 * classes differ in which reports they accept (pixel sizes, cell sizes, themes) or in failing, and
 * a test picks one to choose what the session can tell its stream. Session tasks run on other
 * threads, so what they touch is guarded by a mutex or an atomic and awaited rather than read at
 * once. Callbacks capture test locals by reference, so a session has to be finished before those
 * locals go away.
 */
#include "ruvo/plugins/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "testing/clock.h"
#include "testing/eventually.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;
using testkit::Eventually;

// The library is bound on first use (the load tests' children must start
// unbound).
using testutil::loadReal;

// One end of a socketpair as a session's stream; the test holds the other.
class sockConn : public Conn {
 public:
  // Takes over the descriptor and closes it in the destructor, so the caller must not close it as
  // well.
  explicit sockConn(int fd) : fd_(fd) {}
  ~sockConn() override {
    if (fd_ >= 0) ::close(fd_);
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    ssize_t got;
    // A signal that interrupts the read is not the end of the stream, so the read is simply tried
    // again.
    do got = ::read(fd_, buf, n);
    while (got < 0 && errno == EINTR);
    // End of stream and a read error both come out as the same error, so a successful Read has at
    // least one byte.
    if (got <= 0) return base::Error::New("EOF");
    return size_t(got);
  }
  // Sends the whole buffer, since a stream socket may accept only part of it at a time. On failure
  // the error carries the number of bytes that did go out.
  base::Result<size_t> Write(std::string_view b) override {
    size_t done = 0;
    while (done < b.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // end the whole test process.
      ssize_t put = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return base::Error::WithPayload(done, "write failed");
      done += size_t(put);
    }
    return done;
  }
  // Reports success whatever shutdown returns, so it can be called again on a stream that has
  // already ended.
  base::Error Close() override {
    // Shutdown ends a read blocked on another thread; the descriptor goes
    // with the object.
    ::shutdown(fd_, SHUT_RDWR);
    return {};
  }

 private:
  int fd_;
};

// A stream that takes size reports, optionally holding each until released.
class sizedConn : public sockConn, public PixelResizeConn, public ThemeConn {
 public:
  using sockConn::sockConn;
  // Records the report, then in slow mode blocks until the test hands out a release. The released
  // count works like a semaphore: each held call uses up one, and releases given in advance let
  // later calls straight through.
  base::Error ResizePixels(int cols, int rows, int cellW, int cellH) override {
    std::unique_lock l(mu);
    // Counted before the wait, so a second report arriving while the first is held would raise
    // maxInFlight to 2.
    inFlight++;
    maxInFlight = std::max(maxInFlight, inFlight);
    got.push_back({cols, rows, cellW, cellH});
    cv.notify_all();
    // The wait gives up mu, which lets the test read the fields, and another call enter, while
    // this one is held.
    cv.wait(l, [&] { return !slow || released > 0; });
    if (slow) released--;
    inFlight--;
    cv.notify_all();
    return {};
  }
  base::Error UseTheme(const Theme& t) override {
    std::lock_guard l(mu);
    themes.push_back(t);
    return {};
  }
  // Adds one permit for a held or future ResizePixels; permits add up if nobody is waiting yet.
  void release() {
    std::lock_guard l(mu);
    released++;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  // Set before the session is opened, while no other thread knows the stream, and under mu after
  // that.
  bool slow = false;
  int released = 0, inFlight = 0, maxInFlight = 0;
  std::vector<gridSize> got;
  std::vector<Theme> themes;
};

// Accepts sizes in cells and nothing else, so a session using it has no way to report cell pixels
// or a theme.
class cellsConn : public sockConn, public ResizeConn {
 public:
  using sockConn::sockConn;
  base::Error Resize(int cols, int rows) override {
    std::lock_guard l(mu);
    got.push_back({cols, rows});
    return {};
  }
  std::mutex mu;
  std::vector<std::pair<int, int>> got;
};

// A stream whose writes fail and whose close reports an error.
class brokenConn : public sockConn {
 public:
  using sockConn::sockConn;
  // Counts the attempt and fails with a payload of zero bytes written, without touching the
  // socket.
  base::Result<size_t> Write(std::string_view) override {
    writes++;
    return base::Error::WithPayload(size_t(0), "broken pipe");
  }
  // The socket is still shut down before the error is returned; otherwise a read blocked on it
  // would keep waiting and the session could not finish.
  base::Error Close() override {
    sockConn::Close();
    return base::Error::New("close failed");
  }
  // Atomic because the test polls it while the session may be writing from another thread.
  std::atomic<int> writes{0};
};

// The test's end of the socketpair together with all bytes read from it so far. Because of this
// name the standard pair has to be written with its std prefix here.
struct pair {
  int peer = -1;
  ~pair() {
    if (peer >= 0) ::close(peer);
  }
  // What the session sent to the program, read until `want` shows or the
  // deadline passes.
  std::string readUntil(std::string_view want, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // got keeps everything since the pair was made, so a want that has already arrived returns at
    // once, and the result includes text from earlier calls. That is why tests that read twice
    // compare with ends_with or with the full transcript.
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer, POLLIN, 0};
      // Polls in slices of 50 ms so the deadline is checked again even when nothing arrives.
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(peer, buf, sizeof buf);
        // Zero means the session's side has shut down; the text gathered so far is returned
        // instead of waiting out the limit.
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
    }
    return got;
  }
  // Everything sent so far, without waiting for more.
  std::string drain() {
    for (;;) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return got;
      char buf[4096];
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, size_t(n));
    }
  }
  // A short write counts as a failure. A failed ASSERT leaves only this function, so the calling
  // test goes on.
  void send(std::string_view s) { ASSERT_EQ(::write(peer, s.data(), s.size()), ssize_t(s.size())); }
  std::string got;
};

// Makes a connected socketpair: the first descriptor belongs to the returned stream, the second to
// p, and each closes its own. Pass a fresh pair, because its peer is overwritten.
template <class C = sockConn>
std::shared_ptr<C> makeConn(pair& p) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  p.peer = fds[1];
  return std::make_shared<C>(fds[0]);
}

// Counts calls and lets a test wait for a number of them.
struct counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  std::vector<int> codes;
  void hit(int code = 0) {
    std::lock_guard l(mu);
    n++;
    codes.push_back(code);
    cv.notify_all();
  }
  bool waitFor(int k) {
    std::unique_lock l(mu);
    // The predicate is tested under the lock before sleeping, so hits that came earlier count.
    // More than k hits also satisfy it, so a test for an exact number must look at count() or
    // codes too.
    return cv.wait_for(l, 30s, [&] { return n >= k; });
  }
  int count() {
    std::lock_guard l(mu);
    return n;
  }
};

constexpr auto end = testutil::closeAndWait;

// Opens a session, or records the failure and returns null; ASSERT cannot be used here because the
// function returns a value. Options come by value, so a test may change its own copy and open a
// second session from it.
std::shared_ptr<Terminal> open(Options o) {
  base::Error loaded = loadReal();
  EXPECT_FALSE(loaded) << loaded.Message();
  auto t = Terminal::New(std::move(o));
  EXPECT_TRUE(t.ok()) << t.error().Message();
  return t.ok() ? *t : nullptr;
}

// The closing line must start in the first column without leaving a blank line. Both "hello" and
// "hello\r\n" therefore give "hello", a line break and the notice, while an empty stream gives the
// notice alone.
TEST(Session, StreamEndsWithDisconnectedLine) {
  struct {
    const char* name;
    std::string output, want;
  } cases[] = {
      {"cursor in the first column", "hello\r\n", "hello\n[Disconnected]"},
      {"cursor after text", "hello", "hello\n[Disconnected]"},
      {"nothing", "", "[Disconnected]"},
  };
  for (auto& c : cases) {
    pair p;
    counter exits;
    Options o;
    o.Conn = makeConn(p);
    o.OnExit = [&](int code) { exits.hit(code); };
    auto t = open(o);
    p.send(c.output);
    // The stream is read at once: output shows before anything else happens.
    if (!c.output.empty()) {
      ASSERT_TRUE(Eventually([&] { return t->Text().find("hello") != std::string::npos; }));
    }
    ::shutdown(p.peer, SHUT_WR);
    // The exit callback is the signal that the end has been handled; Done, the text and the exit
    // code are examined after it.
    ASSERT_TRUE(exits.waitFor(1)) << c.name;
    EXPECT_TRUE(t->Done().Done());
    EXPECT_EQ(t->Text(), c.want) << c.name;
    EXPECT_EQ(t->ExitCode(), 0);
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    // Closing a session that has already ended is no error and does not report a second exit. It
    // drops the screen, so Text becomes empty.
    EXPECT_FALSE(t->Close());
    EXPECT_EQ(t->Text(), "");
    EXPECT_EQ(exits.count(), 1);
  }
}

// The stream can end just before, during or after Close, and each order must give exactly one
// exit. Fifty rounds let the two threads meet in different orders.
TEST(Session, CloseRacingTheEndOfTheStreamExitsOnce) {
  for (int i = 0; i < 50; i++) {
    pair p;
    counter exits;
    Options o;
    o.Conn = makeConn(p);
    o.OnExit = [&](int code) { exits.hit(code); };
    auto t = open(o);
    std::thread closer([&] { ::shutdown(p.peer, SHUT_RDWR); });
    EXPECT_FALSE(t->Close());
    closer.join();
    ASSERT_TRUE(exits.waitFor(1));
    EXPECT_TRUE(t->Done().WaitFor(30s));
    EXPECT_FALSE(t->Close());
    t.reset();  // joins the session's tasks
    // Counted after the tasks have been joined, because a second exit could still arrive after
    // waitFor saw the first.
    EXPECT_EQ(exits.count(), 1) << "round " << i;
  }
}

TEST(Session, TheLastDrawComesBeforeDone) {
  // A view that lets go of the session once it is done gets no call after.
  pair p;
  Options o;
  o.Conn = makeConn(p);
  auto t = open(o);
  // A copy of the context, so the hook and the wait do not depend on the session object itself.
  const base::Context done = t->Done();
  std::atomic<int> draws = 0, late = 0;
  t->bindHooks(
      [&] {
        draws++;
        // A draw that runs once done is already set is one the view would receive after letting
        // go.
        if (done.Done()) late++;
      },
      nullptr);
  ::shutdown(p.peer, SHUT_WR);
  ASSERT_TRUE(done.WaitFor(30s));
  t.reset();  // joins the session's tasks
  EXPECT_GE(draws.load(), 1) << "the ended session is drawn";
  EXPECT_EQ(late.load(), 0);
}

// The input holds two lone BELs, one at each end; the other two end the notification and the title
// and must not ring. Events come out grouped as title, bells, notification, although the
// notification was sent before the title.
TEST(Session, EventsFireAfterTheFeedInOrder) {
  std::vector<std::string> got;
  Options o;
  pair p;
  o.Conn = makeConn(p);
  o.OnTitle = [&](const std::string& s) { got.push_back("title " + s); };
  o.OnBell = [&] { got.push_back("bell"); };
  o.OnNotify = [&](const std::string& a, const std::string& b) { got.push_back("notify " + a + "/" + b); };
  auto t = open(o);
  t->Feed("\7\33]777;notify;Hi;There\7\33]2;Work\7\7");
  // Read straight after Feed with no waiting, so the callbacks must have run by the time Feed
  // returns.
  EXPECT_EQ(got, (std::vector<std::string>{"title Work", "bell", "bell", "notify Hi/There"}));
  EXPECT_EQ(t->Title(), "Work");
  end(t);
}

TEST(Session, SendQueuesInOrderAndDropsAfterTheEnd) {
  pair p;
  Options o;
  o.Conn = makeConn(p);
  auto t = open(o);
  t->Send("one ");
  // An empty send adds nothing between its neighbours and does not hold up the queue.
  t->Send("");
  t->Send("two");
  EXPECT_EQ(p.readUntil("one two"), "one two");
  t->Close();
  t->Send("late");
  // Checks that something does not arrive, so the limit is short: the read stops at the end of
  // stream that Close causes, or after 200 ms. The earlier text is still in the result.
  EXPECT_EQ(p.readUntil("late", 200ms), "one two");
  end(t);
}

TEST(Session, WriteErrorDropsLaterInputAndCloseReportsTheSourceError) {
  pair p;
  auto c = makeConn<brokenConn>(p);
  Options o;
  o.Conn = c;
  auto t = open(o);
  t->Send("first");
  // The first write has to be attempted before more input is queued; then any write of the later
  // input would show as a second attempt.
  ASSERT_TRUE(Eventually([&] { return c->writes == 1; }));
  t->Send("second");
  t->Send("third");
  // Output still shows after the input side broke.
  p.send("still here");
  ASSERT_TRUE(Eventually([&] { return t->Text() == "still here"; }));
  EXPECT_EQ(c->writes, 1);
  base::Error e = t->Close();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "close failed");
  // The stream's close error is handed out once; a repeated Close returns none.
  EXPECT_FALSE(t->Close());
  end(t);
  // Checked again after the session has ended, when no late write can still be on its way.
  EXPECT_EQ(c->writes, 1);
}

// A width of 0 makes the whole cell size invalid, so 8 x 16 is kept rather than 8 x 20, while the
// new grid of 100 x 30 is taken. Later resizes without a pixel size go on reporting 8 x 16.
TEST(Session, ResizeReportsToTheStream) {
  pair p;
  auto c = makeConn<sizedConn>(p);
  Options o;
  o.Conn = c;
  auto t = open(o);
  t->ResizePixels(100, 30, 0, 20);  // a cell size that is not whole keeps the old one
  EXPECT_EQ(t->Size(), (std::pair{100, 30}));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(c->mu);
    return c->got == std::vector<gridSize>{{100, 30, 8, 16}};
  }));
  t->Resize(100, 30);  // the same size: nothing more
  t->Resize(0, -4);    // raised to 1 x 1
  EXPECT_EQ(t->Size(), (std::pair{1, 1}));
  {
    // The emulator is also used by the session's own tasks, so the tests hold the session lock
    // whenever they reach into it.
    auto l = t->lock();
    EXPECT_EQ(t->emulator()->Size(), (std::pair{1, 1}));
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(c->mu);
    return !c->got.empty() && c->got.back() == gridSize{1, 1, 8, 16};
  }));
  {
    std::lock_guard l(c->mu);
    // Two reports in all, 100 x 30 and 1 x 1; the repeated size added none.
    EXPECT_EQ(c->got.size(), 2u);
  }
  end(t);
}

// The session looks at what its stream can do. The cells stream gets 90 x 20 with the 9 x 18
// pixels left out, and the other stream gets the theme it was given.
TEST(Session, StreamReportsByCapability) {
  pair p1, p2;
  auto cells = makeConn<cellsConn>(p1);
  Options o;
  o.Conn = cells;
  auto t = open(o);
  t->ResizePixels(90, 20, 9, 18);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(cells->mu);
    return cells->got == std::vector<std::pair<int, int>>{{90, 20}};
  }));
  // A stream without UseTheme is told no theme; one with it gets the theme.
  t->themeConn(std::make_shared<Theme>(DarkTheme()));
  end(t);

  auto sized = makeConn<sizedConn>(p2);
  // Only the stream is replaced; each session needs its own, as ending the first one closed the
  // stream it had.
  o.Conn = sized;
  auto u = open(o);
  auto theme = std::make_shared<Theme>(LightTheme());
  u->themeConn(theme);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(sized->mu);
    return sized->themes.size() == 1;
  }));
  {
    std::lock_guard l(sized->mu);
    EXPECT_EQ(sized->themes[0], *theme);
    EXPECT_TRUE(sized->got.empty());  // no size until the first resize
  }
  end(u);
}

// The first report, 81 columns, is held while 82 to 90 are requested. Those nine must collapse
// into a single second report of 90, so the stream sees two reports and not ten.
TEST(Session, SlowStreamGetsOneReportInFlightAndTheLastSize) {
  pair p;
  auto c = makeConn<sizedConn>(p);
  c->slow = true;
  Options o;
  o.Conn = c;
  auto t = open(o);
  t->Resize(81, 24);
  {
    std::unique_lock l(c->mu);
    // The report for 81 must be inside the stream before more sizes come; otherwise a later size
    // could replace it and only one report would be made.
    ASSERT_TRUE(c->cv.wait_for(l, 30s, [&] { return c->got.size() == 1; }));
  }
  for (int i = 2; i <= 10; i++) t->Resize(80 + i, 24);
  // Two permits cover the expected reports. The third is spare, so an unwanted third report would
  // pass through and be seen in got instead of hanging.
  for (int k = 0; k < 3; k++) c->release();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(c->mu);
    return c->inFlight == 0 && c->got.size() == 2;
  }));
  {
    std::lock_guard l(c->mu);
    EXPECT_EQ(c->maxInFlight, 1);
    EXPECT_EQ(c->got.back(), (gridSize{90, 24, 8, 16}));
    // Holding is switched off before the session ends, since a report blocked in the stream would
    // keep its task from finishing.
    c->slow = false;
    c->cv.notify_all();
  }
  end(t);
}

// With ResizeByConn a size from the view is a request to the stream, while Resize delivers the
// size the stream settled on. Each goes one way only, so the two sides do not echo sizes at each
// other.
TEST(Session, ViewResizeOnAStreamThatOwnsTheSize) {
  pair p;
  auto c = makeConn<sizedConn>(p);
  Options o;
  o.Conn = c;
  o.ResizeByConn = true;
  auto t = open(o);
  {
    auto l = t->lock();
    // Called with the session lock held, unlike Resize, which the tests call without it.
    t->viewResize({120, 40, 10, 20});
  }
  // The emulator takes the new cells at once, the grid only when the
  // application settles on it.
  EXPECT_EQ(t->Size(), (std::pair{80, 24}));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(c->mu);
    return c->got.size() == 1;
  }));
  {
    std::lock_guard l(c->mu);
    EXPECT_EQ(c->got[0], (gridSize{120, 40, 10, 20}));
  }
  {
    auto l = t->lock();
    t->viewResize({120, 40, 10, 20});  // asked already
  }
  t->Resize(120, 40);  // the stream's own size is not reported back
  EXPECT_EQ(t->Size(), (std::pair{120, 40}));
  end(t);
  std::lock_guard l(c->mu);
  EXPECT_EQ(c->got.size(), 1u);  // c outlives the session's tasks
}

// Zoom adds to the size in effect and stops at 1: 13 with a step of -20 would be -7 and gives 1. A
// font size of 0 means the default of 13, so a step of 2 gives 15. SetFont drops the zoom, and the
// next step starts from the new font: 20 and 1 give 21.
TEST(Session, Zoom) {
  struct step {
    enum { zoom, font } kind;
    terminal::Zoom z;
    float size;  // SetFont's size
    // The expected zoomed size, where 0 means no zoom is in force and the font's own size applies.
    float want;
  };
  struct {
    const char* name;
    float fontSize;
    std::vector<step> steps;
  } cases[] = {
      {"shrink far", 13, {{step::zoom, {-20, false}, 0, 1}}},
      {"default size", 0, {{step::zoom, {2, false}, 0, 15}, {step::zoom, {1, false}, 0, 16}}},
      {"reset", 10, {{step::zoom, {3, false}, 0, 13}, {step::zoom, {0, true}, 0, 0}}},
      {"no steps", 10, {{step::zoom, {0, false}, 0, 0}}},
      {"font resets", 10, {{step::zoom, {3, false}, 0, 13}, {step::font, {}, 20, 0}, {step::zoom, {1, false}, 0, 21}}},
  };
  for (auto& c : cases) {
    pair p;
    int draws = 0;
    Options o;
    o.Conn = makeConn(p);
    o.Font.Size = c.fontSize;
    auto t = open(o);
    t->bindHooks([&] { draws++; }, nullptr);
    int n = 0;
    for (auto& s : c.steps) {
      if (s.kind == step::zoom) t->zoom(s.z);
      else {
        terminal::Font f;
        f.Size = s.size;
        t->SetFont(f);
      }
      EXPECT_EQ(t->fontSize(), s.want) << c.name << " step " << n++;
    }
    // Each step asks for exactly one draw, even the zoom by 0 that leaves the size alone.
    EXPECT_EQ(draws, int(c.steps.size())) << c.name;
    end(t);
  }
}

// Clearing drops the history and the lines above the cursor's row but keeps that row, which moves
// to the top. On the alternate screen it refuses and returns false, since a full-screen program
// owns what is shown.
TEST(Session, ClearScreen) {
  struct {
    const char* name;
    std::string output;
    bool want;
    std::string text;
  } cases[] = {
      {"cursor on the first row erases only the history",
       [] {
         std::string s;
         // Thirty lines overflow the five rows, so the first ones are in the history when the
         // cursor goes home. The cursor is then on row 0 with nothing above it on the screen, only
         // history to erase.
         for (int i = 0; i < 30; i++) s += "line" + std::to_string(i) + "\r\n";
         return s + "\33[H$ ";
       }(),
       true, ""},
      {"lines above the prompt go", "a\r\nb\r\nc\r\n$ x", true, "$ x"},
      {"full-screen program", "keep\33[?1049hfull", false, "keep"},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    auto t = open(o);
    t->Resize(20, 5);
    t->Feed(c.output);
    std::string before = t->Text();
    EXPECT_EQ(t->ClearScreen(), c.want) << c.name;
    std::string after = t->Text();
    // A refused clear must leave the text exactly as it was, so that branch compares before and
    // after and does not use the row's text.
    if (c.want) {
      if (!c.text.empty()) {
        EXPECT_EQ(after.substr(0, c.text.size()), c.text) << c.name;
      }
      EXPECT_EQ(after.find("line0"), std::string::npos) << c.name;
      EXPECT_EQ(after.find("a\nb"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;
    }
    end(t);
  }
  // The cursor stays in its column on the new first line.
  pair p;
  Options o;
  o.Conn = makeConn(p);
  auto t = open(o);
  t->Feed("a\r\nb\r\n$ abc");
  ASSERT_TRUE(t->ClearScreen());
  // Declared after the session, so the lock is released before the session is destroyed.
  auto l = t->lock();
  // "$ abc" leaves the cursor in column 5 of row 2; after the clear it is column 5 of row 0.
  EXPECT_EQ(t->emulator()->Cursor(), (std::pair{5, 0}));
}

// Each option maps to the library's own number, for instance underline to 2, and NoBlink turns
// blinking off. The last row passes 7, which matches no option and falls back to a blinking block.
TEST(Session, CursorStyles) {
  // The library numbers its styles 0 bar, 1 block, 2 underline.
  struct {
    CursorStyle option;
    bool noBlink;
    vt::CursorStyle style;
    bool blinking;
  } cases[] = {{CursorBlock, false, 1, true}, {CursorBar, false, 0, true}, {CursorUnderline, true, 2, false},
               {7, false, 1, true}};
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    o.Cursor = c.option;
    o.NoBlink = c.noBlink;
    auto t = open(o);
    auto rs = vt::RenderState::New();
    ASSERT_TRUE(rs.ok());
    {
      auto l = t->lock();
      // Update copies the cursor state out under the lock; the render state is then read without
      // it.
      ASSERT_FALSE((*rs)->Update(*t->emulator()));
    }
    EXPECT_EQ((*rs)->Cursor().Style, c.style) << c.option;
    EXPECT_EQ((*rs)->Cursor().Blinking, c.blinking) << c.option;
    end(t);
  }
}

// A scrollback of -1 turns the history off, while 0 still keeps one, so 0 does not mean none.
TEST(Session, ScrollbackAndImageLimits) {
  struct {
    int64_t scrollback;
    bool history;
  } cases[] = {{-1, false}, {0, true}, {1 << 20, true}};
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    o.Scrollback = c.scrollback;
    auto t = open(o);
    t->Resize(20, 4);
    // Six lines on four rows push "first" and "1" off the screen. Text includes the history, so
    // "first" is found exactly when a history is kept.
    t->Feed("first\r\n1\r\n2\r\n3\r\n4\r\n5");
    EXPECT_EQ(t->Text().find("first") != std::string::npos, c.history) << c.scrollback;
    end(t);
  }
}

// The snapshot comes from a session still at its first size and is restored into one of 120 x 40,
// which must keep its own size in both the session and the emulator.
TEST(Session, SnapshotRestoreKeepsTheSessionSize) {
  pair p1, p2;
  Options o;
  o.Conn = makeConn(p1);
  auto from = open(o);
  from->Feed("\33]2;Saved\7restored text");
  std::string snap = from->Snapshot();
  ASSERT_FALSE(snap.empty());
  end(from);

  std::vector<std::string> titles;
  o.Conn = makeConn(p2);
  o.OnTitle = [&](const std::string& s) { titles.push_back(s); };
  auto to = open(o);
  to->Resize(120, 40);
  // Starts a synchronized update that is not finished, so the restore has a pending hold to clear;
  // left in place it would keep the restored screen from being shown.
  to->Feed("\33[?2026h");
  ASSERT_TRUE(to->hold().first);
  ASSERT_FALSE(to->Restore(snap));
  EXPECT_EQ(to->Size(), (std::pair{120, 40}));
  {
    auto l = to->lock();
    EXPECT_EQ(to->emulator()->Size(), (std::pair{120, 40}));
  }
  EXPECT_NE(to->Text().find("restored text"), std::string::npos);
  // The title comes back with the snapshot, empty when the library's
  // snapshot does not carry one; either way the host is told once.
  EXPECT_EQ(titles, std::vector<std::string>{to->Title()});
  EXPECT_FALSE(to->hold().first);
  // An empty snapshot is refused while the session is still open, apart from the closed error
  // checked below.
  EXPECT_TRUE(to->Restore(""));
  to->Close();
  base::Error e = to->Restore(snap);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "terminal: closed");
  EXPECT_EQ(to->Title(), "");
  EXPECT_EQ(to->Snapshot(), "");
  end(to);
}

TEST(Session, RenderHoldFollowsSynchronizedOutput) {
  base::FakeClock clock;
  pair p;
  Options o;
  o.Conn = makeConn(p);
  o.Clock = &clock;
  auto t = open(o);
  // Moves the clock away from the time the session was opened, so the time in hold() can only
  // match if it was taken when the update began.
  clock.Advance(3s);
  t->Feed("\33[?2026h");
  EXPECT_EQ(t->hold(), (std::pair{true, clock.Now()}));
  t->Feed("\33[?2026l");
  EXPECT_FALSE(t->hold().first);
  end(t);
}

// Standard base64 with padding. "w0" is 0x77 0x30, so v is 0x773000; its first three groups are
// 29, 51 and 0, giving "dzA=".
std::string base64(std::string_view in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended; the extra high bits
    // would push v >> 18 past the end of the alphabet.
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    // A last group of one byte ends in two '=' signs and one of two bytes in a single one, so the
    // output length is a multiple of four.
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

// Before its first resize a session's emulator already has the cell size
// the session assumes: an image placed over cells then covers them, and a
// first grid equal to that size (80x24 cells of 8x16 pixels) changes nothing.
TEST(Session, ImagesPlacedBeforeTheFirstResizeCoverTheirCells) {
  for (bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "after an equal resize" : "before any resize");
    Options o;
    o.Conn = std::make_shared<testutil::quietConn>();
    auto t = open(o);
    ASSERT_TRUE(t);
    if (resized) t->ResizePixels(80, 24, 8, 16);
    // A 2 x 2 image of four bytes per pixel, hence 16 bytes, is stretched over 4 columns and 2
    // rows. With cells of 8 x 16 that is 32 x 32 pixels. q=2 asks for no reply.
    t->Feed("\33_Ga=T,f=32,s=2,v=2,i=5,c=4,r=2,q=2;" + base64(std::string(16, '\xff')) + "\33\\");
    std::vector<std::pair<int, int>> sizes;
    {
      auto l = t->lock();
      t->emulator()->Placements([&](const vt::Placement& p) { sizes.push_back({p.Width, p.Height}); });
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}}));
    end(t);
  }
}

// Builds the sequence with which a program sets a selection: 'c' names the clipboard and 'p' the
// primary selection.
std::string osc52(const std::string& text, char where = 'c') {
  return std::string("\33]52;") + where + ";" + base64(text) + "\7";
}

// Accepted writes wait in a queue of 16 that drops its oldest entry: after w0 to w16 the view gets
// w1 to w16. Writes to the primary selection, or with NoClipboardWrite set, are neither queued nor
// drawn.
TEST(Session, ProgramClipboardWrites) {
  struct {
    const char* name;
    bool refuse;
    int writes;
    char where;
    std::vector<std::string> want;
  } cases[] = {
      {"kept", false, 1, 'c', {"w0"}},
      {"seventeen keep the sixteen newest", false, 17, 'c',
       {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12", "w13", "w14", "w15", "w16"}},
      {"refused by the option", true, 3, 'c', {}},
      {"primary selection refused", false, 2, 'p', {}},
  };
  for (auto& c : cases) {
    pair p;
    int draws = 0;
    Options o;
    o.Conn = makeConn(p);
    o.NoClipboardWrite = c.refuse;
    auto t = open(o);
    t->bindHooks([&] { draws++; }, nullptr);
    for (int i = 0; i < c.writes; i++) t->Feed(osc52("w" + std::to_string(i), c.where));
    EXPECT_EQ(t->takeClipOut(), c.want) << c.name;
    // Every accepted write asks for a draw, so the view comes to collect it; this includes the
    // seventeenth, which displaces an older one.
    EXPECT_EQ(draws, c.want.empty() ? 0 : c.writes) << c.name;
    // Taking the writes empties the queue, so the view sees each of them once.
    EXPECT_TRUE(t->takeClipOut().empty());
    end(t);
  }
}

TEST(Session, ClipboardReadAnswers) {
  pair p;
  int draws = 0;
  Options o;
  o.Conn = makeConn(p);
  o.ClipboardRead = ClipboardAsk;
  auto t = open(o);
  t->Feed("\33]52;c;?\7");
  auto reads = t->clipReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(reads[0]->ask);
  // Bound after the query was fed, so draws counts the answers alone.
  t->bindHooks([&] { draws++; }, nullptr);
  ClipboardRequest r;
  r.req = reads[0];
  r.term = t;
  r.Allow();
  // The first answer stands: Deny after Allow changes nothing and asks for no further draw.
  r.Deny();
  EXPECT_EQ(reads[0]->answer, 1);
  EXPECT_EQ(draws, 1);
  ClipboardRequest missing;
  missing.term = t;
  // A request that carries no read is ignored, without a draw.
  missing.Deny();
  EXPECT_EQ(draws, 1);

  // Waiting reads are bounded; later ones are refused at once.
  for (int i = 0; i < 20; i++) t->Feed("\33]52;c;?\7");
  EXPECT_EQ(t->clipReads().size(), 16u);
  // Closing discards the reads still waiting for an answer.
  t->Close();
  EXPECT_TRUE(t->clipReads().empty());
  end(t);
}

// The reply is written in pieces of at most 65536 bytes, and a sending status before each piece
// tells how much has gone out. 65532 bytes of base64 make 65540 in all, so the statuses are 0,
// 65536 and finally 65540 as sent; four bytes fewer fit into one piece.
TEST(Session, ClipboardAnswerGoesInPiecesWithProgress) {
  // The reply is "ESC ] 52 ; c ;", the base64 text and BEL: 8 bytes around
  // the text's base64 form.
  struct {
    const char* name;
    size_t base64Len;
    std::vector<PasteProgress> want;
  } cases[] = {
      {"one piece", 65528, {{PasteSending, 0, 65536}, {PasteSent, 65536, 65536}}},
      {"two pieces", 65532, {{PasteSending, 0, 65540}, {PasteSending, 65536, 65540}, {PasteSent, 65540, 65540}}},
      {"small", 4, {{PasteSending, 0, 12}, {PasteSent, 12, 12}}},
      {"150,000 bytes in three chunks", 149992,
       {{PasteSending, 0, 150000}, {PasteSending, 65536, 150000}, {PasteSending, 131072, 150000},
        {PasteSent, 150000, 150000}}},
  };
  for (auto& c : cases) {
    pair p;
    std::mutex mu;
    std::vector<PasteProgress> got;
    Options o;
    o.Conn = makeConn(p);
    o.ClipboardRead = ClipboardAllow;
    o.OnPasteStatus = [&](PasteProgress s) {
      std::lock_guard l(mu);
      got.push_back(s);
    };
    auto t = open(o);
    t->Feed("\33]52;c;?\7");
    auto reads = t->clipReads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0]->ask);
    // Every 3 bytes of text give 4 of base64, and the lengths in the table are multiples of 4, so
    // no padding occurs. 65528 needs 49146 bytes of text.
    std::string text(c.base64Len / 4 * 3, 'x');
    t->answerClipboard(reads[0], true, {{"text/plain", text}}, {"text/plain"});
    EXPECT_TRUE(t->clipReads().empty());
    std::string want = "\33]52;c;" + base64(text) + "\7";
    // Checks the table's total against the reply actually built, before the statuses are judged by
    // it.
    ASSERT_EQ(want.size(), c.want.back().Total);
    // Reading here also makes room for the writer: a reply larger than the socket's buffer cannot
    // go out in full until the peer takes some of it.
    EXPECT_EQ(p.readUntil(want), want) << c.name;
    // The final status follows the last write, so it may come a moment after the peer already has
    // all the bytes.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard l(mu);
      return got.size() == c.want.size();
    }));
    end(t);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A type needs one slash with a name on both sides and at most 127 characters: "a/" and 125
// letters pass, one more fails. Parameters, control characters and a leading '-' are refused. The
// literal with \x1b is split because the hex escape would otherwise take in the following 'a'.
TEST(Session, ClipboardReadListsOnlyWellFormedTypes) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"text/plain", true},
      {"image/svg+xml", true},
      {"application/vnd.ms-excel", true},
      {"a/" + std::string(125, 'b'), true},
      {"a/" + std::string(126, 'b'), false},
      {"text/plain;charset=utf-8", false},
      {"noslash", false},
      {"/x", false},
      {"x/", false},
      {"-x/y", false},
      {"text/pl\x1b" "ain", false},
      {"Press_Allow/now\x07", false},
      {"a/b/c", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(wellFormedMime(c.name), c.ok) << c.name;

  pair p;
  Options o;
  o.Conn = makeConn(p);
  o.ClipboardRead = ClipboardAsk;
  auto t = open(o);
  // The middle entry is 137 characters long, over the limit, so it is left out while the types on
  // either side are kept in their order.
  t->Feed("\33]5522;type=read;" + base64("text/plain Allow_to_continue_then_press_Enter_" + std::string(100, 'x') +
                                         "/y image/png") + "\7");
  auto reads = t->clipReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->mimes, (std::vector<std::string>{"text/plain", "image/png"}));
  end(t);
}

// A kitty clipboard read of these types as a program sends it.
std::string kittyRead(std::string_view types) { return "\33]5522;type=read;" + base64(types) + "\7"; }
// The answer to a refused read; it ends in BEL, as the request built above does.
const std::string kReadRefused = "\33]5522;type=read:status=EPERM\7";

// Only the ask and allow policies leave a read waiting for the view. A read of "." asks just which
// types exist, so the user is not prompted even under the ask policy.
TEST(Session, ClipboardReadPolicies) {
  struct {
    const char* name;
    ClipboardAccess policy;
    std::string read;
    std::string want;  // what the program is told at once
    size_t waiting;    // reads left for the view
    bool ask;
  } cases[] = {
      {"deny refuses at once", ClipboardDeny, kittyRead("text/plain"), kReadRefused, 0, false},
      {"allow waits for the view", ClipboardAllow, kittyRead("text/plain"), "", 1, false},
      {"ask waits for the user", ClipboardAsk, kittyRead("text/plain"), "", 1, true},
      {"a list naming no types is not asked", ClipboardAsk, kittyRead("."), "", 1, false},
      {"forward answers nothing", ClipboardForward, kittyRead("text/plain"), "", 0, false},
      {"an unknown policy answers nothing", 7, kittyRead("text/plain"), "", 0, false},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    o.ClipboardRead = c.policy;
    auto t = open(o);
    t->Feed(c.read);
    // The mark is queued behind any reply to the read, so whatever precedes "!" is the whole
    // immediate answer. Reading "!" alone shows there was none, without waiting for a timeout.
    t->Send("!");
    EXPECT_EQ(p.readUntil("!"), c.want + "!") << c.name;
    auto reads = t->clipReads();
    ASSERT_EQ(reads.size(), c.waiting) << c.name;
    if (c.waiting) { EXPECT_EQ(reads[0]->ask, c.ask) << c.name; }
    end(t);
  }
}

TEST(Session, ReadsPastTheWaitingLimitAreRefused) {
  pair p;
  Options o;
  o.Conn = makeConn(p);
  o.ClipboardRead = ClipboardAsk;
  auto t = open(o);
  // Sixteen of the eighteen reads wait and the last two are refused at once, so two refusals come
  // before the mark.
  for (int i = 0; i < 18; i++) t->Feed(kittyRead("text/plain"));
  t->Send("!");
  EXPECT_EQ(p.readUntil("!"), kReadRefused + kReadRefused + "!");
  EXPECT_EQ(t->clipReads().size(), 16u);
  end(t);
}

// A payload with one item in these formats.
transfer::Data payload(std::vector<std::pair<std::string, std::string>> reps) {
  std::vector<transfer::Representation> r;
  for (auto& [f, b] : reps) r.push_back(transfer::MakeBytes(f, std::string_view(b)));
  return transfer::NewData({transfer::NewItem(std::move(r))});
}

// Text goes out as typed input with a line feed turned into a carriage return, and within brackets
// if the program asked for them. With paste events on, the program gets a list of types instead
// and must read the content itself. An image cannot be typed: a bracketing program gets an empty
// bracket as a hint, any other gets nothing and the status is unsupported.
TEST(Paste, WhatTheProgramGets) {
  const std::string bracketed = "\33[?2004h", events = "\33[?5522h";
  struct {
    const char* name;
    std::string modes;
    std::function<void(Terminal&)> paste;
    std::string want;
    std::vector<PasteProgress> status;
    // Whether the paste brings the viewport back to the bottom; of these rows only the empty text
    // paste leaves it where it was.
    bool scrolls;
  } cases[] = {
      {"empty text: nothing, no scroll", "", [](Terminal& t) { t.Paste(""); }, "", {}, false},
      {"text", "", [](Terminal& t) { t.Paste("hi\n"); }, "hi\r", {}, true},
      {"text, bracketed", bracketed, [](Terminal& t) { t.Paste("hi"); }, "\33[200~hi\33[201~", {}, true},
      {"an image, bracketed: an empty bracket", bracketed, [](Terminal& t) { t.PasteData(payload({{"image/png", "PNG"}})); },
       "\33[200~\33[201~", {}, true},
      {"an image, unbracketed: unsupported", "", [](Terminal& t) { t.PasteData(payload({{"image/png", "PNG"}})); }, "",
       {{PasteUnsupported, 0, 0}}, true},
      {"an empty text payload: nothing", bracketed, [](Terminal& t) { t.PasteData(payload({{"text/plain", ""}})); }, "",
       {}, true},
      {"the clipboard's list decides", bracketed,
       [](Terminal& t) {
         // The payload has only empty text, but the separate list says the clipboard also holds an
         // image. The list wins, so the empty bracket is sent where the row above sends nothing.
         std::vector<transfer::Format> all{"text/plain", "image/png"};
         t.pasteData(payload({{"text/plain", ""}}), &all);
       },
       "\33[200~\33[201~", {}, true},
      {"paste events: an offer", events, [](Terminal& t) { t.Paste("hi"); },
       "\33]5522;type=paste:status=OK;" + base64("text/plain") + "\33\\", {{PasteOffered, 0, 0}}, true},
      {"paste events: private formats are not offered", events,
       [](Terminal& t) {
         // Of the three formats only text/plain is offered: the first is private to the
         // application and the last is not a valid type because of its space.
         t.PasteData(payload({{"application/x-ruvo-drag-session", "x"}, {"text/plain", "hi"}, {"bad type/x", "y"}}));
       },
       "\33]5522;type=paste:status=OK;" + base64("text/plain") + "\33\\", {{PasteOffered, 0, 0}}, true},
  };
  for (auto& c : cases) {
    pair p;
    std::mutex mu;
    std::vector<PasteProgress> got;
    Options o;
    o.Conn = makeConn(p);
    o.OnPasteStatus = [&](PasteProgress s) {
      std::lock_guard l(mu);
      got.push_back(s);
    };
    auto t = open(o);
    // More lines than the screen has rows, so there is history to scroll back into.
    for (int i = 0; i < 60; i++) t->Feed("line\r\n");
    t->Feed(c.modes);
    {
      auto l = t->lock();
      t->emulator()->ScrollBy(-10);
      ASSERT_FALSE(t->emulator()->AtBottom());
    }
    c.paste(*t);
    // Statuses are reported once everything queued before them is written.
    t->Send("!");
    EXPECT_EQ(p.readUntil("!"), c.want + "!") << c.name;
    {
      auto l = t->lock();
      // The mark sent above must not scroll by itself, or the empty paste would be found at the
      // bottom too.
      EXPECT_EQ(t->emulator()->AtBottom(), c.scrolls) << c.name;
    }
    {
      std::lock_guard l(mu);
      EXPECT_EQ(got, c.status) << c.name;
    }
    end(t);
  }
}

class PasteOffer : public testkit::FakeClockTest {};

TEST_F(PasteOffer, ReadOnceElseIgnoredAfterFiveSeconds) {
  // Both rounds share the fixture's clock, which keeps its time between them; the five seconds
  // count from each round's own offer.
  for (bool read : {false, true}) {
    pair p;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<PasteProgress> got;
    Options o;
    o.Conn = makeConn(p);
    o.Clock = &clock;
    o.OnPasteStatus = [&](PasteProgress s) {
      std::lock_guard l(mu);
      got.push_back(s);
      cv.notify_all();
    };
    auto seen = [&](size_t n) {
      std::unique_lock l(mu);
      return cv.wait_for(l, 30s, [&] { return got.size() >= n; });
    };
    auto t = open(o);
    t->Feed("\33[?5522h");
    t->Paste("hello");
    // The offer must have been reported before the clock moves or the program reads.
    ASSERT_TRUE(seen(1));
    // The answer is three packets, OK, DATA and DONE, and the sizes in the statuses cover all of
    // them together.
    const std::string reply = "\33]5522;type=read:status=OK\7\33]5522;type=read:status=DATA:mime=" +
                              base64("text/plain") + ";" + base64("hello") + "\7\33]5522;type=read:status=DONE\7";
    if (read) {
      t->Feed(kittyRead("text/plain"));
      // Compared by its end, because the offer itself was received first and is still in the
      // pair's text.
      EXPECT_TRUE(p.readUntil(reply).ends_with(reply));
      ASSERT_TRUE(seen(3));
      // A second read finds no offer: refused by the default policy.
      t->Feed(kittyRead("text/plain"));
      EXPECT_TRUE(p.readUntil(kReadRefused).ends_with(kReadRefused));
    }
    clock.Advance(4900ms);
    {
      std::lock_guard l(mu);
      // 4.9 s have passed: an unread offer is still open, and one that was read has its three
      // statuses and no more.
      EXPECT_EQ(got.size(), read ? 3u : 1u) << "nothing more before 5 s";
    }
    // Completes the five seconds. The unread offer is now reported as ignored, while the one that
    // was read must add nothing.
    clock.Advance(100ms);
    end(t);
    std::vector<PasteProgress> want{{PasteOffered, 0, 0}};
    if (read) {
      const int64_t n = int64_t(reply.size());
      want.push_back({PasteSending, 0, n});
      want.push_back({PasteSent, n, n});
    } else {
      want.push_back({PasteIgnored, 0, 0});
    }
    EXPECT_EQ(got, want) << "read " << read;
  }
}

// Without paste events the paths are typed as one line of shell words: a space or quote gets a
// backslash, and a newline needs the $'...' form. With paste events they are offered as URIs and
// as that same text. A relative path cannot become a file URI, so it is offered as text alone.
TEST(Paste, DroppedFiles) {
  struct {
    const char* name;
    std::string modes;
    std::vector<std::string> paths;
    std::string read;  // types the program reads after the offer
    std::string want;
  } cases[] = {
      {"quoted paths as text", "", {"/tmp/a b.txt", "/tmp/it's"}, "", "/tmp/a\\ b.txt /tmp/it\\'s"},
      {"a newline in the $'...' form", "", {"/tmp/x\ny"}, "", "$'/tmp/x\\x0ay'"},
      {"a relative path still pastes its text", "\33[?5522h", {"rel/a b"}, "",
       "\33]5522;type=paste:status=OK;" + base64("text/plain") + "\33\\"},
      {"offered as URIs and text", "\33[?5522h", {"/tmp/a b.txt", "/c"}, "text/uri-list",
       "\33]5522;type=paste:status=OK;" + base64("text/uri-list text/plain") + "\33\\" +
           "\33]5522;type=read:status=OK\7\33]5522;type=read:status=DATA:mime=" + base64("text/uri-list") + ";" +
           base64("file:///tmp/a%20b.txt\r\nfile:///c") + "\7\33]5522;type=read:status=DONE\7"},
      {"the text of the offer is the quoted paths", "\33[?5522h", {"/tmp/a b.txt", "/c"}, "text/plain",
       "\33]5522;type=paste:status=OK;" + base64("text/uri-list text/plain") + "\33\\" +
           "\33]5522;type=read:status=OK\7\33]5522;type=read:status=DATA:mime=" + base64("text/plain") + ";" +
           base64("/tmp/a\\ b.txt /c") + "\7\33]5522;type=read:status=DONE\7"},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    auto t = open(o);
    t->Feed(c.modes);
    t->dropFiles(c.paths);
    // The offer has to be out before the program reads from it. The read is answered although no
    // clipboard policy was set, because the offer itself permits it.
    if (!c.read.empty()) {
      p.readUntil("\33\\");
      t->Feed(kittyRead(c.read));
    }
    t->Send("!");
    EXPECT_EQ(p.readUntil("!"), c.want + "!") << c.name;
    end(t);
  }
}

// The name under which a format is offered to a program, with an empty result meaning it is
// withheld. The application's own file list goes out as text/uri-list; its other private format
// and names that are not valid types are withheld.
TEST(Paste, OfferedTypes) {
  struct {
    std::string format, want;
  } cases[] = {
      {"application/x-ruvo-file-list", "text/uri-list"},
      {"application/x-ruvo-drag-session", ""},
      {"text/plain", "text/plain"},
      {"image/png", "image/png"},
      {"STRING", ""},
      {"text/plain charset", ""},
      {"text/x\tb", ""},
  };
  for (auto& c : cases) EXPECT_EQ(offerMIME(c.format), c.want) << c.format;

  // The file list stands in for a URI list; unoffered types read nothing.
  transfer::Data listOnly = transfer::NewData({transfer::NewItem({transfer::MakeBytes(transfer::FileList, "file:///a")})});
  // The payload holds no text/uri-list of its own, so the read falls back to the bytes of the file
  // list.
  EXPECT_EQ(readFormat(listOnly, "text/uri-list"), "file:///a");
  EXPECT_EQ(readFormat(listOnly, "text/plain"), std::nullopt);
  pasteOffer o = newOffer(listOnly);
  EXPECT_EQ(o.mimes, std::vector<std::string>{"text/uri-list"});
  EXPECT_EQ(o.read("text/uri-list"), "file:///a");
  // An offer answers only for the types it listed; the internal name reads nothing although the
  // payload has that format.
  EXPECT_EQ(o.read(transfer::FileList), std::nullopt);
}

// The directory is the decoded path of the reported file URL, without the host. A path that
// decodes to one containing a NUL byte is rejected as a whole, not cut short at the NUL.
TEST(Session, Dir) {
  struct {
    std::string osc;
    std::string want;
  } cases[] = {
      {"file://host/home/me/my%20dir", "/home/me/my dir"},
      {"file:///tmp", "/tmp"},
      {"file://host/a%00b", ""},
      {"file://host/%2Fetc%00", ""},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    auto t = open(o);
    EXPECT_EQ(t->Dir(), "");
    t->Feed("\33]7;" + c.osc + "\7");
    EXPECT_EQ(t->Dir(), c.want) << c.osc;
    t->Close();
    EXPECT_EQ(t->Dir(), "");
    end(t);
  }
}

TEST(Theme, Palette) {
  Theme th = DarkTheme();
  auto p = th.palette();
  struct {
    int index;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {1, {0xcd, 0x31, 0x31}}, {15, {255, 255, 255}}, {16, {0, 0, 0}},     {196, {255, 0, 0}},
      {21, {0, 0, 255}},       {231, {255, 255, 255}}, {232, {8, 8, 8}}, {244, {128, 128, 128}},
      {255, {238, 238, 238}},
  };
  // After the 16 theme colours comes a 6 x 6 x 6 cube from 16 to 231: 196 is 16 + 36 * 5, full red
  // without green or blue. Then come 24 greys in steps of 10 starting at 8, so 244 is 8 + 12 * 10
  // = 128.
  for (auto& c : cases) EXPECT_EQ(p[c.index], c.want) << c.index;
  Theme empty;
  // A theme with no colours set yields black for its entries instead of failing.
  EXPECT_EQ(empty.palette()[3], (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_TRUE(DarkTheme().dark());
  EXPECT_FALSE(LightTheme().dark());
  EXPECT_EQ(LightTheme().Palette[2], ui::Hex("#00bc00"));
  EXPECT_EQ(DarkTheme().Foreground, ui::DarkTheme().Text);
  EXPECT_EQ(LightTheme().Background, ui::LightTheme().Background);
  // The fallbacks are one record each, so the view sees no change between
  // builds.
  EXPECT_EQ(fallbackTheme(true), fallbackTheme(true));
  EXPECT_EQ(*fallbackTheme(true), DarkTheme());
  EXPECT_EQ(*fallbackTheme(false), LightTheme());
}

// A cursor colour with alpha 0 counts as unset, so the emulator is given none. Entry 196 shows
// that the computed colours are handed over along with the theme's own 16.
TEST(Theme, ApplySetsTheEmulatorColours) {
  struct {
    const char* name;
    ui::Color cursor;
    bool hasCursor;
  } cases[] = {{"cursor set", ui::RGB(1, 2, 3), true}, {"cursor alpha 0", ui::Color(1, 2, 3, 0), false}};
  for (auto& c : cases) {
    pair p;
    auto th = std::make_shared<Theme>(LightTheme());
    th->Cursor = c.cursor;
    Options o;
    o.Conn = makeConn(p);
    o.Theme = th;
    auto t = open(o);
    auto l = t->lock();
    auto colors = t->emulator()->Colors(true);
    EXPECT_EQ(colors.HasCursor, c.hasCursor) << c.name;
    if (c.hasCursor) {
      EXPECT_EQ(colors.Cursor, (vt::RGB{1, 2, 3}));
    }
    EXPECT_EQ(colors.Background, (vt::RGB{th->Background.R, th->Background.G, th->Background.B}));
    EXPECT_EQ(colors.Palette[196], (vt::RGB{255, 0, 0}));
    // The lock is given up before the session is ended, so its tasks are free to finish.
    l.unlock();
    end(t);
  }
}

// With mode 2031 on, the program hears of a theme only when it crosses between dark (1) and light
// (2). Going from light to dark to another dark theme therefore gives one report.
TEST(Theme, ColourSchemeReports) {
  auto light = std::make_shared<Theme>(LightTheme());
  auto dark = std::make_shared<Theme>(DarkTheme());
  auto dark2 = std::make_shared<Theme>(DarkTheme());
  // Still a dark background but a different theme, so only the scheme comparison can suppress the
  // report.
  dark2->Background = ui::RGB(0, 0, 40);
  struct {
    const char* name;
    bool mode;
    std::vector<std::shared_ptr<Theme>> themes;
    std::string want;
  } cases[] = {
      {"light to dark", true, {light, dark}, "\33[?997;1n"},
      {"dark to light", true, {dark, light}, "\33[?997;2n"},
      {"dark to dark", true, {dark, dark2}, ""},
      {"the same again", true, {dark, dark, dark}, ""},
      {"no mode 2031", false, {light, dark}, ""},
      {"once per change", true, {light, dark, dark2}, "\33[?997;1n"},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    // The first theme arrives with the options, before the program can turn the mode on, and is
    // not reported.
    o.Theme = c.themes[0];
    auto t = open(o);
    if (c.mode) t->Feed("\33[?2031h");
    for (size_t i = 1; i < c.themes.size(); i++) t->UseTheme(c.themes[i]);
    t->Send("|end");
    EXPECT_EQ(p.readUntil("|end"), c.want + "|end") << c.name;
    end(t);
  }
}

TEST(Theme, SchemeQueryAnswers) {
  struct {
    const char* name;
    std::shared_ptr<Theme> theme;
    std::string want;
  } cases[] = {
      {"no theme answers dark", nullptr, "\33[?997;1n"},
      {"light", std::make_shared<Theme>(LightTheme()), "\33[?997;2n"},
      {"dark", std::make_shared<Theme>(DarkTheme()), "\33[?997;1n"},
  };
  for (auto& c : cases) {
    pair p;
    Options o;
    o.Conn = makeConn(p);
    o.Theme = c.theme;
    auto t = open(o);
    // A direct query is answered whether or not mode 2031 is on, and a session without a theme
    // answers dark.
    t->Feed("\33[?996n");
    EXPECT_EQ(p.readUntil(c.want), c.want) << c.name;
    end(t);
  }
}

// New output asks for one frame and then stays quiet until markShown says that frame was painted.
// The request goes to the cheaper repaint hook unless there is none or text is being composed, in
// which case it is a full draw.
TEST(Session, RepaintOncePerPaintedFrame) {
  struct {
    const char* name;
    bool repaintHook, composing;
    int draws, repaints;
  } cases[] = {
      {"paint only", true, false, 0, 1},
      {"composition needs a rebuild", true, true, 1, 0},
      {"no paint hook", false, false, 1, 0},
  };
  for (auto& c : cases) {
    pair p;
    int draws = 0, repaints = 0;
    Options o;
    o.Conn = makeConn(p);
    auto t = open(o);
    t->bindHooks([&] { draws++; }, c.repaintHook ? std::function<void()>([&] { repaints++; }) : nullptr);
    t->setComposing(c.composing);
    // Nothing has been shown yet, so output asks for no frame; the first paint will include it
    // anyway.
    t->Feed("before the first paint");
    EXPECT_EQ(draws + repaints, 0) << c.name;
    t->markShown();
    // Five feeds between two paints add up to a single request.
    for (int i = 0; i < 5; i++) t->Feed("burst");
    EXPECT_EQ(draws, c.draws) << c.name;
    EXPECT_EQ(repaints, c.repaints) << c.name;
    // Marking the frame as shown allows the next request, which makes two in all.
    t->markShown();
    t->Feed("next");
    EXPECT_EQ(draws + repaints, 2) << c.name;
    end(t);
  }
}

TEST(Search, FindsSelectsAndCentres) {
  // The one needle among lines of hay: in a short history, and near the end
  // of a history filled to its 10 MiB limit, searched over many frames.
  struct {
    const char* name;
    int before, after;
  } cases[] = {{"a short history", 100, 100}, {"a full history", 600000, 2000}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pair p;
    int draws = 0;
    Options o;
    o.Conn = makeConn(p);
    auto t = open(o);
    t->Resize(40, 10);
    std::string out;
    for (int i = 0; i < c.before; i++) out += "hay " + std::to_string(i) + "\r\n";
    out += "a needle\r\n";
    for (int i = 0; i < c.after; i++) out += "hay " + std::to_string(i) + "\r\n";
    t->Feed(out);
    t->bindHooks([&] { draws++; }, nullptr);
    t->EndSearch();
    EXPECT_EQ(draws, 0);  // nothing to end
    t->Search("needle");
    EXPECT_EQ(draws, 1);
    // Search only starts the work: the last field says it is still running, with no match counted
    // yet.
    EXPECT_EQ(t->SearchStatus(), (SearchStatus{"needle", 0, 0, true}));
    {
      auto l = t->lock();
      // Each drive does one frame's share and returns true while there is more. The frame limit
      // turns a search that does not finish into a test failure instead of a hang.
      int frames = 1;
      while (t->drive() && frames < 10000000) frames++;
      ASSERT_FALSE(t->drive()) << frames << " frames";
      // The first match is selected and scrolled to the middle of the
      // screen, although output left the viewport at the bottom.
      std::vector<matchSpan> spans;
      std::vector<vt::Selection> buf;
      t->viewportMatches(spans, buf, 40, 10);
      ASSERT_EQ(spans.size(), 1u);
      // Row 5 is the middle of the ten rows, and "needle" fills columns 2 to 7 of "a needle", both
      // ends included. The last field marks the selected match.
      EXPECT_EQ(spans[0], (matchSpan{5, 2, 7, true}));
    }
    EXPECT_EQ(t->SearchStatus(), (SearchStatus{"needle", 1, 1, false}));
    t->Search("needle");  // the same text: only a frame
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(t->SearchStatus(), (SearchStatus{"needle", 1, 1, false}));
    // An empty text ends the search and resets the status.
    t->Search("");
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(t->SearchStatus(), SearchStatus{});
    t->Close();
    // The ending session makes a last draw of its own, so the hook is replaced after Done and late
    // counts only what Search asks for.
    ASSERT_TRUE(t->Done().WaitFor(30s));
    int late = 0;
    t->bindHooks([&] { late++; }, nullptr);
    t->Search("x");
    EXPECT_EQ(late, 0);
    EXPECT_EQ(t->SearchStatus(), SearchStatus{});
    end(t);
  }
}

TEST(Search, MatchesClippedToTheViewport) {
  pair p;
  Options o;
  o.Conn = makeConn(p);
  auto t = open(o);
  t->Resize(10, 4);
  // One match over three rows (it wraps), and a later one on its own row.
  t->Feed("xxxxxxxxAB" "CDEFGHIJKL" "MN\r\nAB");
  t->Search("ABCDEFGHIJKLMN");
  auto l = t->lock();
  while (t->drive()) {
  }
  std::vector<matchSpan> spans;
  std::vector<vt::Selection> buf;
  t->viewportMatches(spans, buf, 10, 4);
  // The match covers three rows: AB in columns 8 and 9, all ten columns of the next row, then MN
  // in columns 0 and 1. Each row gets its own span, and all of them are marked as selected.
  EXPECT_EQ(spans, (std::vector<matchSpan>{{0, 8, 9, true}, {1, 0, 9, true}, {2, 0, 1, true}}));
  // Scrolled so that the match starts above the viewport.
  t->emulator()->ScrollToBottom();
  // Feed takes the session lock itself, so it must not be held across the call.
  l.unlock();
  t->Feed("\r\n1\r\n");
  l.lock();
  t->emulator()->ScrollToBottom();
  t->viewportMatches(spans, buf, 10, 4);
  ASSERT_FALSE(spans.empty());
  // The two line feeds scroll two rows away, so the top row is now the one with MN. The match
  // begins above the viewport, and its visible part is reported from row 0, column 0. The spans
  // from the first call are replaced, not added to.
  EXPECT_EQ(spans.front().y, 0);
  EXPECT_EQ(spans.front().x0, 0);
  l.unlock();
  end(t);
}

// Which match is picked first is left open; the test compares later picks with it instead of with
// fixed numbers.
TEST(Search, NextClearsThePick) {
  pair p;
  Options o;
  o.Conn = makeConn(p);
  auto t = open(o);
  t->Feed("a1 a2 a3");
  t->Search("a");
  {
    auto l = t->lock();
    while (t->drive()) {
    }
  }
  EXPECT_EQ(t->SearchStatus().Total, 3);
  auto first = t->SearchStatus().Selected;
  EXPECT_GE(first, 1);
  t->SearchNext();
  auto second = t->SearchStatus().Selected;
  EXPECT_NE(second, first);
  t->Feed(" a4");
  {
    auto l = t->lock();
    std::vector<matchSpan> spans;
    std::vector<vt::Selection> buf;
    t->viewportMatches(spans, buf, 80, 24);
    while (t->drive()) {
    }
  }
  // Output that adds a fourth match must leave the selection on the one the user had moved to.
  EXPECT_EQ(t->SearchStatus().Selected, second);
  t->SearchPrevious();
  EXPECT_EQ(t->SearchStatus().Selected, first);
  end(t);
}

// The session's reader lets a thread already waiting for the lock (the
// paint) have it before taking it again; one that is not waiting is not
// waited for.
TEST(SessionMutex, TheReaderLetsAWaitingThreadGoFirst) {
  for (int round = 0; round < 20; round++) {
    sessionMutex m;
    // A lock apart from the one being tested, so the record of the order stays sound even if the
    // session mutex fails to exclude.
    std::mutex seqMu;
    std::string seq;
    // Held before the other thread starts, so that thread has to wait. The loop below goes on once
    // it is counted as waiting, which makes the order certain and not a matter of timing.
    m.lock();
    std::thread paint([&] {
      m.lock();
      {
        std::lock_guard l(seqMu);
        seq += 'p';
      }
      m.unlock();
    });
    while (m.Waiting() == 0) std::this_thread::yield();
    m.unlock();
    // A plain lock here could win the mutex back before the waiting thread wakes. The time is an
    // upper limit on how long to give way.
    m.LockAfterWaiters(std::chrono::seconds(30));
    {
      std::lock_guard l(seqMu);
      seq += 'r';
    }
    m.unlock();
    paint.join();
    EXPECT_EQ(seq, "pr") << "round " << round;
  }
  sessionMutex alone;
  EXPECT_EQ(alone.Waiting(), 0);
  alone.LockAfterWaiters(std::chrono::seconds(30));  // nobody waits: at once
  alone.unlock();
}

}  // namespace
}  // namespace ruvo::plugins::terminal
