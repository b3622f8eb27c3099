/*
 * Tests the pause and resume limits of the flow control, the batching writer and the helpers for
 * environments, error output and close reasons. The pacing tests run the waiter or writer on its
 * own thread against a fake clock, and wait for an armed timer as proof that it has reached its
 * pause. Cancelling the context then releases blocked threads before they are joined. The helper
 * tests are tables of input and expected output, apart from one that starts a real program to
 * check the locale.
 */
#include "hook/hostproxy/flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "hook/hostproxy/server.h"
#include "testing/clock.h"

namespace hook::hostproxy {
namespace {

// Records only the size of each message and always reports success, so a writer using it stops
// through the queue or ctx and never through a failed write.
struct RecordingSink : MessageSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<size_t> sizes;
  base::Error WriteBinary(std::string_view data, std::chrono::nanoseconds) override {
    std::lock_guard lk(mu);
    sizes.push_back(data.size());
    cv.notify_all();
    return {};
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return sizes.size();
  }
  bool WaitCount(size_t n) {
    std::unique_lock lk(mu);
    // Gives up after 20 seconds and returns false, so a stalled writer fails the test without
    // hanging it. Reaching more than n also counts.
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return sizes.size() >= n; });
  }
};

// The paused cases send 1,048,577 bytes, one past the limit. Acknowledging 786,433 leaves exactly
// 262,144 and resumes; acknowledging 786,432 leaves 262,145 and does not.
TEST(FlowControl, Window) {
  base::FakeClock clock;
  struct {
    const char* name;
    bool ackFirst;
    // An ack of -1 means that the case sends no acknowledgement while the waiter runs.
    int64_t sent, ack;
    bool returns;
  } cases[] = {
      {"never acknowledged is never throttled", false, 50 << 20, -1, true},
      {"one byte past resumes at exactly 256 KiB", true, kPtyPauseBytes + 1, kPtyPauseBytes + 1 - kPtyResumeBytes, true},
      {"one byte past stays paused at 256 KiB + 1", true, kPtyPauseBytes + 1, kPtyPauseBytes - kPtyResumeBytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ptyFlowControl fc(clock);
    // Acknowledging 0 moves no count but switches throttling on; without it the waiter would
    // return at once in every case.
    if (c.ackFirst) fc.ack(0);
    fc.addSent(c.sent);
    std::atomic<bool> done{false};
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    base::Error err;
    std::thread t([&] {
      err = fc.wait(ctx);
      done = true;
    });
    if (c.ack >= 0) {
      // Paused: the waiter has armed its fail-safe timer before the
      // acknowledgement comes.
      EXPECT_TRUE(clock.WaitForTimers(1));
      fc.ack(c.ack);
    }
    // A waiter that returns gets up to 30 s on a loaded machine; one that
    // stays paused gets real time to show that it did not return.
    auto until = std::chrono::steady_clock::now() + (c.returns ? std::chrono::milliseconds(30000)
                                                               : std::chrono::milliseconds(400));
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done.load(), c.returns);
    // The fake clock is not advanced here, so cancelling is what frees a waiter that stayed
    // paused; joining first would hang.
    cancel();
    t.join();
    // err is written by the other thread and is read only after the join.
    if (!c.returns) EXPECT_EQ(err, base::Canceled);
    else EXPECT_FALSE(err);
  }
}

// Exactly 1,048,576 outstanding bytes is not above the limit, so wait returns before it arms a
// timer, and none is pending.
TEST(FlowControl, AtThePauseThresholdGoesOn) {
  base::FakeClock clock;
  ptyFlowControl fc(clock);
  fc.ack(0);
  fc.addSent(kPtyPauseBytes);
  EXPECT_FALSE(fc.wait(base::Context::Background()));
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FlowControl, AcksNeverGoBack) {
  base::FakeClock clock;
  ptyFlowControl fc(clock);
  EXPECT_FALSE(fc.enabled());
  // Out of order and repeated acknowledgements from two readers.
  std::thread a([&] {
    // This thread climbs through the even numbers to 19,998 while the other counts down from
    // 10,000. Whatever the interleaving, the highest value must win.
    for (int i = 0; i < 10000; ++i) fc.ack(i * 2);
  });
  std::thread b([&] {
    for (int i = 10000; i > 0; --i) fc.ack(i);
  });
  a.join();
  b.join();
  EXPECT_TRUE(fc.enabled());
  EXPECT_EQ(fc.acked(), 19998);
  fc.ack(5);
  EXPECT_EQ(fc.acked(), 19998);
}

TEST(WritePTYChunks, Batches) {
  struct {
    const char* name;
    // Four chunks of 16,384 fill a batch of 65,536 exactly and leave the fifth for its own
    // message. A first chunk of 40,000 is still below the limit, so the second joins it whole.
    std::vector<size_t> chunks;
    std::vector<size_t> messages;
  } cases[] = {
      {"five of 16 KiB", {16384, 16384, 16384, 16384, 16384}, {65536, 16384}},
      {"two of 40,000", {40000, 40000}, {80000}},
      {"many small", std::vector<size_t>(8, 100), {800}},
  };
  base::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkQueue q(8);
    for (size_t n : c.chunks) ASSERT_TRUE(q.TryPush(std::string(n, 'x')));
    // Closing before the writer starts lets it drain the queue and return, so no second thread is
    // needed.
    q.Close();
    RecordingSink sink;
    ptyFlowControl fc(clock);
    writePTYChunks(base::Context::Background(), sink, q, fc);
    EXPECT_EQ(sink.sizes, c.messages);
    size_t total = 0;
    for (size_t n : c.chunks) total += n;
    EXPECT_EQ(fc.sent(), static_cast<int64_t>(total));
  }
}

// A client that stops acknowledging while the stream is paused still gets
// exactly one batch per fail-safe period.
class SilentClient : public testkit::FakeClockTest {};

TEST_F(SilentClient, OneBatchPerFailsafe) {
  ChunkQueue q(8);
  RecordingSink sink;
  ptyFlowControl fc(clock);
  // Switches throttling on; otherwise the writer would never pause.
  fc.ack(0);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread writer([&] { writePTYChunks(ctx, sink, q, fc); });
  std::thread feeder([&] {
    // Keeps pushing until Push reports an error. Each chunk is exactly one full batch, so message
    // counts translate directly into bytes.
    while (!q.Push(ctx, std::string(64 << 10, 'y'))) {
    }
  });
  // 16 full batches plus one reach the pause threshold.
  ASSERT_TRUE(sink.WaitCount(17));
  // Sixteen batches make 1,048,576 bytes, which is still allowed, so a seventeenth goes out before
  // the pause. The armed timer shows that the writer has stopped, which makes the exact count
  // below meaningful.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(sink.Count(), 17u);
  for (size_t i = 1; i <= 3; ++i) {
    // Five seconds is the default fail-safe period. One batch follows, and with nothing newly
    // acknowledged the writer pauses again.
    AdvanceWhenArmed(1, std::chrono::seconds(5));
    ASSERT_TRUE(sink.WaitCount(17 + i));
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(sink.Count(), 17 + i);
  }
  // Catching up to the resume threshold lets it run again.
  fc.ack(fc.sent() - kPtyResumeBytes);
  // Four batches are left outstanding, so 13 more fit before the next pause, 33 in all. Reaching
  // 30 therefore needs no further timer.
  EXPECT_TRUE(sink.WaitCount(30));
  // Cancelling comes before the joins because both threads may be blocked, one in its pause and
  // one in a push to a full queue.
  cancel();
  q.Close();
  writer.join();
  feeder.join();
}

TEST(MuxClientEnv, Drops) {
  struct {
    const char* name;
    std::vector<std::string> env, want;
  } cases[] = {
      {"multiplexer entries",
       {"HERDR_CONFIG_PATH=/c", "HERDR_PANE=1", "TMUX=/tmp/t,1,0", "TMUX_PANE=%1", "LANG=en_US.UTF-8", "ZELLIJ=0"},
       {"HERDR_CONFIG_PATH=/c", "LANG=en_US.UTF-8"}},
      // A local tmux finds the user's server folder through TMUX_TMPDIR.
      {"keeps TMUX_TMPDIR", {"TMUX_TMPDIR=/run/user/1", "PATH=/bin"}, {"TMUX_TMPDIR=/run/user/1", "PATH=/bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(muxClientEnv(c.env), c.want);
  }
  std::vector<std::string> keys = Drivers()->EnvKeys();
  // With no registered keys, the loop below would pass without checking anything.
  ASSERT_FALSE(keys.empty());
  for (const std::string& k : keys) {
    EXPECT_TRUE(isDriverEnv(k + "=v")) << k;
    // The entry beside the driver's own must survive, so the filter cannot pass by dropping
    // everything.
    EXPECT_EQ(muxClientEnv({k + "=v", "A=b"}), std::vector<std::string>{"A=b"}) << k;
  }
  EXPECT_FALSE(isDriverEnv("PATH=/bin"));
}

// A variable that is present but blank, such as "LANG= " or "LC_ALL=", counts as unset. Existing
// entries keep their place and the new one comes last.
TEST(WithUTF8Locale, Adds) {
  struct {
    std::vector<std::string> env;
    bool adds;
  } cases[] = {
      {{"LANG=en_US.UTF-8"}, false}, {{"LC_ALL=de_DE.UTF-8"}, false}, {{"LC_CTYPE=C.UTF-8"}, false},
      {{"LANG= "}, true},           {{"PATH=/bin"}, true},            {{"LC_ALL="}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want = c.env;
    if (c.adds) want.push_back("LC_CTYPE=C.UTF-8");
    EXPECT_EQ(WithUTF8Locale(c.env), want) << c.env[0];
  }
}

// The added locale really gives a UTF-8 character type (a bare "UTF-8"
// leaves glibc in ASCII).
TEST(WithUTF8Locale, IsARealLocale) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    // The environment holds no locale variable, so the character type reported can come only from
    // the added entry.
    std::vector<std::string> env = WithUTF8Locale({"PATH=/usr/bin:/bin"});
    std::vector<char*> envp;
    // envp borrows the strings' own storage, so env must stay unchanged until execve.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("locale"), const_cast<char*>("charmap"), nullptr};
    execve("/usr/bin/locale", argv, envp.data());
    // Reached only if execve fails. _exit ends the forked copy without running the test program's
    // exit handlers.
    _exit(127);
  }
  // With the parent's write end closed, a child that prints nothing gives end of file, and read
  // returns 0 instead of blocking.
  close(p[1]);
  char buf[64] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  int st;
  waitpid(pid, &st, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "UTF-8\n");
}

TEST(CappedBuffer, KeepsFirst4096) {
  cappedBuffer b;
  std::string in;
  for (int i = 0; i < 10000; ++i) in.push_back(static_cast<char>('a' + i % 26));
  // The second write crosses the cap: 1,096 of its 7,000 bytes are kept, yet it reports all 7,000.
  EXPECT_EQ(b.Write(std::string_view(in).substr(0, 3000)), 3000u);
  EXPECT_EQ(b.Write(std::string_view(in).substr(3000)), 7000u);
  EXPECT_EQ(b.String(), in.substr(0, 4096));
}

TEST(TruncateCloseReason, CutsOnCharacters) {
  std::string ascii(200, 'a');
  // The cut after 120 bytes keeps one of the sign's three bytes; that fragment is dropped, leaving
  // 119.
  std::string euro = std::string(119, 'b') + "\xe2\x82\xac" + "tail";  // 120th byte inside the euro sign
  struct {
    std::string in, want;
  } cases[] = {
      {"  done \n", "done"},
      {ascii, ascii.substr(0, 120)},
      {euro, std::string(119, 'b')},
      {std::string(10, 'c') + "\xff" + std::string(150, 'd'), std::string(10, 'c') + std::string(109, 'd')},
  };
  // In the last case the cut comes first: ten c, the bad byte and 109 d make 120. Removing the bad
  // byte leaves 119, and no later d moves up to fill the gap.
  for (const auto& c : cases) {
    std::string got = truncateCloseReason(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), 120u);
  }
}

}  // namespace
}  // namespace hook::hostproxy
