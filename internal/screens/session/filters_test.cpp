/*
 * Runs both filters as a chain over a table of streams and compares the resulting screen bytes,
 * restores and clipboard writes with expected ones. The same table is then replayed with the
 * streams cut in two at each position and into random short reads, which must change nothing.
 * Further tests cover the clipboard size limit, the early stop before a snapshot, reset and the
 * form of the token.
 */
#include "internal/screens/session/filters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nadro::screens::session {
namespace {

// Has the same form as a generated token, 24 hex digits, but is fixed so that the expected streams
// can be written out.
const std::string kToken = "0123456789abcdef01234567";

// Packs three bytes into 24 bits and cuts them into four 6-bit digits, padding a short tail with
// '='. For "hi" the digits are 26, 6 and 36, giving "aGk=".
std::string B64(std::string_view s) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    uint32_t v = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8 | uint8_t(s[i + 2]);
    o += {a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
  }
  if (s.size() - i == 1) {
    uint32_t v = uint8_t(s[i]) << 16;
    o += {a[v >> 18], a[v >> 12 & 63], '=', '='};
  } else if (s.size() - i == 2) {
    uint32_t v = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8;
    o += {a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], '='};
  }
  return o;
}

// Builds one complete message as the snapshot filter expects it: head, token, body, then ESC and a
// backslash. Passing another token gives a message the filter must let through.
std::string Apc(std::string_view body, std::string_view token = kToken) {
  return "\x1b_nadro-snapshot;" + std::string(token) + ";" + std::string(body) + "\x1b\\";
}

// The two filters in the order the stream connection runs them, over reads
// given one by one. What the terminal would see goes to `screen`, with each
// restored snapshot written in as "<R:bytes>" where it lands in the order.
struct Chain {
  std::string screen;
  std::vector<std::string> clip;
  snapshotFilter snap{kToken, [this](std::string s) { screen += "<R:" + s + ">"; }};
  osc52Filter osc{[this](std::string s) { clip.push_back(std::move(s)); }};
  std::string scratch;

  // Feeds the output found before a snapshot to the clipboard filter first, then restores, then
  // goes on with the unread rest. Restoring earlier would put the snapshot ahead of that output on
  // the screen.
  void Read(std::string_view in) {
    while (true) {
      scratch.clear();
      std::string_view rest = snap.feed(scratch, in);
      osc.feed(screen, scratch);
      if (auto r = snap.takeReady()) snap.restore()(std::move(*r));
      if (rest.empty()) return;
      in = rest;
    }
  }
};

// One input stream with the screen text and the clipboard writes it must produce; name labels a
// failure.
struct Case {
  const char* name;
  std::string in;
  std::string screen;
  std::vector<std::string> clip;
};

std::vector<Case> Cases() {
  // Some cases turn on a single byte. In "body ended by ESC and another byte" the ESC is used up
  // as the terminator, so "[1m" reaches the screen without it. In "bad chunk drops the snapshot
  // and later data" the first end does not lift the drop, so the chunk "X" is lost too. In "ESC
  // ESC ] 52" the second ESC breaks the first match and opens its own.
  return {
      {"plain text and CSI pass in order", "ab\x1b[2Jcd", "ab\x1b[2Jcd", {}},
      {"another token passes through", "x" + Apc("begin", "ffffffffffffffffffffffff") + "y",
       "x" + Apc("begin", "ffffffffffffffffffffffff") + "y", {}},
      {"snapshot between output", "before" + Apc("begin") + Apc("data;" + B64("SN")) + Apc("data;" + B64("AP")) +
                                      Apc("end") + "after",
       "before<R:SNAP>after", {}},
      {"body ended by ESC and another byte", Apc("begin") + Apc("data;" + B64("S")) + "\x1b_nadro-snapshot;" +
                                                 kToken + ";end\x1b[1m",
       "<R:S>[1m", {}},
      {"empty snapshot restores nothing", "a" + Apc("begin") + Apc("end") + "b", "ab", {}},
      {"bad chunk drops the snapshot and later data", Apc("begin") + Apc("data;!!!!") + Apc("end") +
                                                          Apc("data;" + B64("X")) + Apc("end") + "z",
       "z", {}},
      {"a new begin starts afresh", Apc("begin") + Apc("data;@@") + Apc("begin") + Apc("data;" + B64("ok")) +
                                        Apc("end"),
       "<R:ok>", {}},
      {"data; alone is ignored", Apc("begin") + Apc("data;") + Apc("data;" + B64("q")) + Apc("end"), "<R:q>", {}},
      {"OSC 52 ended by BEL", "a\x1b]52;c;" + B64("hi") + "\x07" + "b", "ab", {"hi"}},
      {"OSC 52 ended by ST", "a\x1b]52;c;" + B64("hi") + "\x1b\\b", "ab", {"hi"}},
      {"OSC 52 ended by the next escape", "\x1b]52;c;" + B64("hi") + "\x1b[31mX", "\x1b[31mX", {"hi"}},
      {"OSC 52 ended by ESC ] 52 again", "\x1b]52;c;" + B64("1") + "\x1b]52;p;" + B64("2") + "\x07", "",
       {"1", "2"}},
      {"read request is swallowed", "a\x1b]52;c;?\x07" "b", "ab", {}},
      {"unpadded base64 decodes", "\x1b]52;c;" + std::string("aGk") + "\x07", "", {"hi"}},
      {"over-padded base64 decodes", "\x1b]52;c;" + std::string("aGk==") + "\x07", "", {"hi"}},
      {"not base64 writes nothing", "\x1b]52;c;%%%%\x07" "z", "z", {}},
      {"no ';' after the selection writes nothing", "\x1b]52;c\x07" "z", "z", {}},
      {"empty payload writes empty text", "\x1b]52;;\x07", "", {""}},
      {"invalid UTF-8 becomes U+FFFD", "\x1b]52;c;" + B64("a\xff") + "\x07", "", {"a\xef\xbf\xbd"}},
      {"CAN cancels", "\x1b]52;c;" + B64("secret") + "\x18" "after", "after", {}},
      {"SUB cancels", "\x1b]52;c;" + B64("secret") + "\x1a" "after", "after", {}},
      {"other OSC passes through", "\x1b]7;file:///tmp\x07", "\x1b]7;file:///tmp\x07", {}},
      {"OSC 5 then another digit passes", "\x1b]53;x\x07", "\x1b]53;x\x07", {}},
      {"ESC ESC ] 52 keeps the first ESC", "\x1b\x1b]52;c;" + B64("k") + "\x07", "\x1b", {"k"}},
      {"snapshot carrying OSC 52 text is restored, not written",
       "a\x1b]52;c;" + B64("1") + "\x07" + Apc("begin") + Apc("data;" + B64("\x1b]52;c;eA==\x07")) + Apc("end"),
       "a<R:\x1b]52;c;eA==\x07>", {"1"}},
  };
}

TEST(Filters, Streams) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    Chain whole;
    whole.Read(c.in);
    EXPECT_EQ(whole.screen, c.screen);
    EXPECT_EQ(whole.clip, c.clip);
  }
}

// However a stream is cut into reads, the terminal sees the same bytes, the
// same restores in the same places, and the clipboard the same writes.
TEST(Filters, AnySplitGivesTheSameResult) {
  // The fixed seed makes the random cuts repeat from run to run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const auto& c : Cases()) {
    // Each cut position feeds the whole stream again, so the work grows with the square of its
    // length; long inputs are left out.
    if (c.in.size() > 4096) continue;
    SCOPED_TRACE(c.name);
    Chain whole;
    whole.Read(c.in);
    // Both ends are included, so an empty first read and an empty second read are tried as well.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      Chain two;
      two.Read(std::string_view(c.in).substr(0, cut));
      two.Read(std::string_view(c.in).substr(cut));
      ASSERT_EQ(two.screen, whole.screen) << "cut at " << cut;
      ASSERT_EQ(two.clip, whole.clip) << "cut at " << cut;
    }
    for (int round = 0; round < 50; ++round) {
      Chain many;
      for (size_t i = 0; i < c.in.size();) {
        // Reads of 1 to 5 bytes split a sequence in many places at once; n may run past the end,
        // where substr shortens the last read.
        size_t n = std::uniform_int_distribution<size_t>(1, 5)(rng);
        many.Read(std::string_view(c.in).substr(i, n));
        i += n;
      }
      ASSERT_EQ(many.screen, whole.screen);
      ASSERT_EQ(many.clip, whole.clip);
    }
  }
}

// A body of exactly 8 MiB is written; one byte more drops the sequence.
TEST(Filters, OSC52BodyLimit) {
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Chain c;
    c.Read("\x1b]52;c;");
    // The "c;" already sent counts towards the body, hence the 2: with extra 0 the body is exactly
    // 8388608 bytes, with 1 it is one over.
    c.Read(std::string(kOSC52BodyMax - 2 + extra, 'A'));
    c.Read("\x07z");
    EXPECT_EQ(c.screen, "z");
    if (extra) {
      EXPECT_TRUE(c.clip.empty());
    } else {
      ASSERT_EQ(c.clip.size(), 1u);
      // The 8388606 digits are 2097151 full quads and two digits more, so 3 * 2097151 + 1 =
      // 6291454 bytes, which the rounded-down division also gives. They are all zero bytes, valid
      // UTF-8, so the text keeps that length.
      EXPECT_EQ(c.clip[0].size(), (kOSC52BodyMax - 2) * 3 / 4);
    }
  }
}

TEST(Filters, OutputBeforeASnapshotStopsTheFeed) {
  // The callback fails the test because feed must leave this snapshot to the caller: out already
  // holds "pre" when it completes.
  snapshotFilter f(kToken, [](std::string) { ADD_FAILURE() << "restored before the output was shown"; });
  std::string out;
  std::string tail = "after";
  // The rest is a view into the input: the input must outlive it.
  const std::string in = "pre" + Apc("begin") + Apc("data;" + B64("S")) + Apc("end") + tail;
  auto rest = f.feed(out, in);
  EXPECT_EQ(out, "pre");
  EXPECT_EQ(rest, tail);
  EXPECT_EQ(f.takeReady(), std::optional<std::string>("S"));
}

TEST(Filters, ResetForgetsAHalfSequence) {
  Chain c;
  c.Read("\x1b]52;c;" + B64("old"));
  // Without the reset the next read would be taken as more of the body and its BEL would end it;
  // now both reach the screen.
  c.osc.reset();
  c.Read("plain\x07");
  EXPECT_EQ(c.screen, "plain\x07");
  EXPECT_TRUE(c.clip.empty());

  Chain s;
  s.Read(Apc("begin") + Apc("data;" + B64("old")));
  // The chunk is forgotten too, so the end that follows finds no data and restores nothing.
  s.snap.reset();
  s.Read(Apc("end") + "x");
  EXPECT_EQ(s.screen, "x");
}

TEST(Filters, SnapshotToken) {
  auto a = newSnapshotToken(), b = newSnapshotToken();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Each token is 12 random bytes, 96 bits, so two equal ones are not a realistic chance failure.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nadro::screens::session
