/*
 * Drives a streamConn through scripted FakeSockets and checks what its reader, its callbacks and
 * the sockets themselves see. Bytes go in either from the test through write or from a socket
 * handed over by install, and come out through Read after clipboard sequences and snapshot
 * messages have been filtered away. Where the reader has to wait, it runs on a second thread, and
 * the main thread then writes, shuts, detaches or installs to wake it. Waits carry a 30 second
 * limit, so a reader that is not woken fails its assertion first.
 */
#include "internal/screens/session/stream.h"

#include "internal/screens/session/stream_test_fixture.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace nadro::screens::session {
namespace {

using namespace std::chrono_literals;

// An aggregate with defaults, so a test can name just the callbacks it needs with designated
// initializers. The conversion copies each field into streamConn::Options when the connection is
// constructed.
struct Opts {
  std::function<void(std::string_view)> onOutput = {};
  std::function<void(std::string, base::Error)> onEnd = {};
  std::function<void(std::string)> clipboard = {};
  std::string snapshotToken = {};
  std::function<void(std::string)> restore = {};
  operator streamConn::Options() const {
    streamConn::Options o;
    o.onOutput = onOutput;
    o.onEnd = onEnd;
    o.clipboard = clipboard;
    o.snapshotToken = snapshotToken;
    o.restore = restore;
    return o;
  }
};

// Makes one Read and folds both outcomes into a string: data as it came, an error as its message
// in angle brackets. A single comparison then covers either, so "<EOF>" means that Read failed
// with EOF.
std::string ReadOnce(streamConn& c, size_t n = 65536) {
  std::string buf(n, '\0');
  auto r = c.Read(buf.data(), n);
  if (!r) return "<" + r.error().Message() + ">";
  // Read may fill less than n bytes; without the cut the result would keep trailing NULs and match
  // no expected text.
  buf.resize(*r);
  return buf;
}

// A read on another thread, for the cases where the reader must block first.
std::future<std::string> ReadLater(streamConn& c) {
  return std::async(std::launch::async, [&c] { return ReadOnce(c); });
}

TEST(StreamConn, InjectedBytesBeforeAnySocketReachTheReader) {
  streamConn c(Opts{});
  // The thread may reach Read before or after the write below; the expected result is the same for
  // both orders.
  auto f = ReadLater(c);
  c.write("dim line\r\n");
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), "dim line\r\n");
}

TEST(StreamConn, ShutWakesAWaitingReader) {
  streamConn c(Opts{});
  auto f = ReadLater(c);
  c.shut();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), "<EOF>");
  // After shut an injected write leaves nothing behind, so the next read ends at once instead of
  // returning "dropped".
  c.write("dropped");
  EXPECT_EQ(ReadOnce(c), "<EOF>");
}

TEST(StreamConn, AnOSC52OnlyReadIsNeverAnsweredWithZero) {
  std::vector<std::string> clip;
  streamConn c(Opts{.clipboard = [&](std::string s) { clip.push_back(std::move(s)); }});
  auto s = std::make_shared<FakeSocket>();
  // This piece is nothing but a clipboard sequence, so filtering leaves no bytes for the reader.
  // Read must go on to the second piece, because a result of 0 bytes would show up here as an
  // empty string.
  s->Queue("\x1b]52;c;aGk=\x07");
  s->Queue("x");
  ASSERT_TRUE(c.install(s));
  EXPECT_EQ(ReadOnce(c), "x");
  EXPECT_EQ(clip, std::vector<std::string>{"hi"});
}

TEST(StreamConn, ASmallReaderBufferGetsTheRestBeforeNewReads) {
  for (bool snapshots : {false, true}) {
    SCOPED_TRACE(snapshots);
    streamConn c(Opts{.clipboard = [](std::string) {}, .snapshotToken = snapshots ? newSnapshotToken() : ""});
    auto s = std::make_shared<FakeSocket>();
    // The held ESC comes out with the next read's bytes: four bytes for a
    // three-byte buffer.
    s->Queue("ab\x1b");
    s->Queue("[1m");
    s->Queue("NEXT");
    ASSERT_TRUE(c.install(s));
    // The first piece gives "ab" and holds back the ESC, which may begin a sequence. ESC plus
    // "[1m" is four bytes: three fill the buffer and "m" is kept. The third read returns that "m"
    // alone, although its buffer has room for more and "NEXT" is already queued.
    EXPECT_EQ(ReadOnce(c, 3), "ab");
    EXPECT_EQ(ReadOnce(c, 3), "\x1b[1");
    EXPECT_EQ(ReadOnce(c, 8), "m");
    EXPECT_EQ(ReadOnce(c, 8), "NEXT");
  }
}

TEST(StreamConn, SizesReachEachNewSocketAndZeroIsNeverSent) {
  streamConn c(Opts{});
  auto a = std::make_shared<FakeSocket>();
  ASSERT_TRUE(c.install(a));
  // A size with either side zero is not passed on, so the socket has recorded nothing until 80 by
  // 24 arrives.
  c.Resize(0, 24);
  c.Resize(80, 0);
  EXPECT_TRUE(a->sizes().empty());
  c.Resize(80, 24);
  EXPECT_EQ(a->sizes(), (std::vector<std::pair<int, int>>{{80, 24}}));
  EXPECT_EQ(c.detach(), a);
  // There is no socket now, so the size is just remembered; install then sends it to b before any
  // further Resize.
  c.Resize(100, 30);
  auto b = std::make_shared<FakeSocket>();
  ASSERT_TRUE(c.install(b));
  EXPECT_EQ(b->sizes(), (std::vector<std::pair<int, int>>{{100, 30}}));
  EXPECT_EQ(c.size(), std::make_pair(100, 30));

  // A connection that was given no size must not invent one when a socket is installed.
  streamConn unsized(Opts{});
  auto u = std::make_shared<FakeSocket>();
  ASSERT_TRUE(unsized.install(u));
  EXPECT_TRUE(u->sizes().empty());
}

TEST(StreamConn, WritesAnswerTheFullLength) {
  streamConn c(Opts{});
  // With no socket the bytes are lost, yet the answer is still the full 4, so the writer sees
  // neither a short write nor an error.
  auto r = c.Write("lost");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4u);
  auto s = std::make_shared<FakeSocket>();
  ASSERT_TRUE(c.install(s));
  r = c.Write("ls\r");  // the socket fails the write; the terminal never hears of it
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(s->written(), "ls\r");
}

TEST(StreamConn, InstallAfterShutClosesTheSocket) {
  streamConn c(Opts{});
  c.shut();
  auto s = std::make_shared<FakeSocket>();
  // A refused socket is closed by install itself, exactly once, so the caller has nothing left to
  // release.
  EXPECT_FALSE(c.install(s));
  EXPECT_EQ(s->closes(), 1);
  EXPECT_EQ(c.current(), nullptr);
}

// The current socket's end is reported with its reason and the reader waits
// for the next socket; a socket detached before its read failed is closed
// without a report.
TEST(StreamConn, SocketEnds) {
  // onEnd runs on the reading thread while the test thread inspects the list, so both take this
  // lock.
  std::mutex mu;
  std::vector<std::string> ends;
  streamConn c(Opts{.onEnd = [&](std::string reason, base::Error err) {
    std::lock_guard lock(mu);
    ends.push_back(reason + "|" + err.Message());
  }});
  auto a = std::make_shared<FakeSocket>("host closed");
  a->Queue("one");
  ASSERT_TRUE(c.install(a));
  EXPECT_EQ(ReadOnce(c), "one");
  a->End();
  auto f = ReadLater(c);
  // The close is the signal that the reader has dealt with the end. The checks below rely on the
  // socket having been dropped and onEnd having run before that close.
  ASSERT_TRUE(testkit::Eventually([&] { return a->closes() > 0; }));
  EXPECT_EQ(c.current(), nullptr);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(ends, std::vector<std::string>{"host closed|EOF"});
  }
  auto b = std::make_shared<FakeSocket>("b gone");
  b->Queue("two");
  ASSERT_TRUE(c.install(b));
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), "two");

  // Detached while its reader blocks: the UI closes it; no end is reported.
  f = ReadLater(c);
  ASSERT_TRUE(testkit::Eventually([&] { return c.current() == b; }));
  // The order matters: closing makes the blocked Read fail, and because b is no longer current by
  // then, that failure counts as a detach and adds nothing to ends.
  auto d = c.detach();
  (void)d->Close();
  // The reader outlives the failed socket read and goes back to waiting, so an injected byte still
  // reaches it.
  c.write("x");
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), "x");
  std::lock_guard lock(mu);
  EXPECT_EQ(ends.size(), 1u);
}

// A snapshot cut across reads, with output before and after it, lands
// between them; observers see the output without the snapshot messages.
TEST(StreamConn, SnapshotBetweenOutput) {
  std::mutex mu;
  std::string screen, observed;
  std::string token = newSnapshotToken();
  streamConn c(Opts{.onOutput = [&](std::string_view b) { observed += b; },
                .clipboard = [](std::string) {},
                .snapshotToken = token,
                .restore = [&](std::string s) { screen += "<R:" + s + ">"; }});
  auto s = std::make_shared<FakeSocket>();
  std::string head = "\x1b_nadro-snapshot;" + token + ";";
  std::string stream = "before" + head + "begin\x1b\\" + head + "data;U05B\x1b\\" + head + "data;UA==\x1b\\" + head +
                       "end\x1b\\after\x1b]52;c;eA==\x07!";
  // Seven-byte pieces cut through escape sequences, the token and the payloads, so the filters
  // must carry partial matches from one read to the next.
  for (size_t i = 0; i < stream.size(); i += 7) s->Queue(stream.substr(i, 7));
  s->End();
  ASSERT_TRUE(c.install(s));
  for (;;) {
    std::string r = ReadOnce(c);
    if (c.current() == nullptr && r.empty()) break;
    // restore appends to screen by itself, so the expected order holds only if Read has returned
    // "before" in an earlier call than the one that runs restore.
    screen += r;
    // The full text is 6 + 8 + 6 = 20 characters, "before", "<R:SNAP>" and "after!", and ends in
    // '!', so the loop stops once all of it has arrived.
    if (screen.size() >= 20 && screen.back() == '!') break;
  }
  EXPECT_EQ(screen, "before<R:SNAP>after!");
  // Observers lose the snapshot messages but keep the clipboard sequence, which the reader's text
  // above no longer has.
  EXPECT_EQ(observed, "beforeafter\x1b]52;c;eA==\x07!");
}

// Bytes from a new socket start the filters afresh.
TEST(StreamConn, ANewSocketResetsTheFilters) {
  for (bool snapshots : {false, true}) {
    SCOPED_TRACE(snapshots);
    std::vector<std::string> clip;
    streamConn c(Opts{.clipboard = [&](std::string s) { clip.push_back(std::move(s)); },
                  .snapshotToken = snapshots ? newSnapshotToken() : ""});
    auto a = std::make_shared<FakeSocket>();
    // The clipboard sequence is left without its terminator, so the filter is still inside it when
    // a is detached.
    a->Queue("x\x1b]52;c;c2VjcmV0");
    ASSERT_TRUE(c.install(a));
    EXPECT_EQ(ReadOnce(c), "x");
    c.detach();
    auto b = std::make_shared<FakeSocket>();
    // The BEL would complete the sequence begun on a if its state survived the change of socket;
    // instead it must pass through as ordinary output and clip must stay empty.
    b->Queue("plain\x07");
    ASSERT_TRUE(c.install(b));
    EXPECT_EQ(ReadOnce(c), "plain\x07");
    EXPECT_TRUE(clip.empty());
  }
}

}  // namespace
}  // namespace nadro::screens::session
