/*
 * Checks the buffer from its empty state through line, surrogate and invalid-byte handling to
 * versions, short writes and racing threads. Most cases set a text, take a snapshot and compare
 * offsets with values worked out by hand. The last test derives its expected counts from how many
 * edits each thread got in.
 */
#include "ruvo/ui/text_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ruvo::ui {
namespace {

using Range = std::pair<int64_t, int64_t>;

TEST(TextBuffer, ZeroValueIsEmpty) {
  TextBuffer b;
  EXPECT_EQ(b.Len(), 0);
  EXPECT_EQ(b.ByteLen(), 0);
  EXPECT_EQ(b.UTF16Len(), 0);
  EXPECT_EQ(b.LineCount(), 1);
  EXPECT_EQ(b.String(), "");
  // Any line index clamps to the single empty line.
  EXPECT_EQ(b.Snapshot().LineRange(5), (Range{0, 0}));
  EXPECT_EQ(b.Version(), 0u);
}

TEST(TextBuffer, Lines) {
  struct Case {
    std::string text;
    int64_t line;
    Range want;
    std::string text_of;
  };
  const Case cases[] = {
      {"a\nb", 0, {0, 1}, "a"},
      {"a\nb", 1, {2, 3}, "b"},
      {"a\nb", 9, {2, 3}, "b"},
      {"a\nb", -3, {0, 1}, "a"},
      {"é\n\n\U0001F600z", 1, {2, 2}, ""},
      {"é\n\n\U0001F600z", 2, {3, 5}, "\U0001F600z"},
      {"x\n", 1, {2, 2}, ""},
      {"\r\r", 0, {0, 2}, "\r\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " line " + std::to_string(c.line));
    TextBuffer b;
    b.Set(c.text);
    TextSnapshot s = b.Snapshot();
    EXPECT_EQ(s.LineRange(c.line), c.want);
    EXPECT_EQ(s.Line(c.line), c.text_of);
  }
  TextBuffer b;
  b.Set("a\nb");
  EXPECT_EQ(b.LineCount(), 2);
  EXPECT_EQ(b.Snapshot().LineAt(2), 1);
  EXPECT_EQ(b.Snapshot().LineAt(1), 0);
  EXPECT_EQ(b.Snapshot().LineAt(99), 1);
}

TEST(TextBuffer, OffsetsAroundSurrogatePairs) {
  TextBuffer b;
  // The emoji is one rune, two UTF-16 units and four bytes, giving 3 runes, 4 units and 1 + 4 + 1
  // = 6 bytes.
  b.Set("a\U0001F600b");
  EXPECT_EQ(b.Len(), 3);
  EXPECT_EQ(b.UTF16Len(), 4);
  EXPECT_EQ(b.ByteLen(), 6);
  struct Case {
    int64_t u, rune;
  };
  // Unit 2 is the middle of the pair and falls back to rune 1; 9 and -2 clamp to the ends.
  for (Case c : {Case{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {9, 3}, {-2, 0}}) EXPECT_EQ(b.RuneOffset(c.u), c.rune) << c.u;
  EXPECT_EQ(b.UTF16Offset(2), 3);
  EXPECT_EQ(b.UTF16Offset(7), 4);
  auto [text, actual] = b.TextForRange({3, 2});
  EXPECT_EQ(text, "\U0001F600");
  EXPECT_EQ(actual, (platform::TextRange{1, 3}));
  EXPECT_EQ(b.Slice(5, 1), b.Slice(1, 5));
  EXPECT_EQ(b.Slice(1, 5), "\U0001F600b");

  // Replacing from the middle of the pair starts at its first unit.
  uint64_t v = b.Version();
  EXPECT_EQ(b.ReplaceUTF16({2, 3}, "-"), (platform::TextRange{1, 3}));
  EXPECT_EQ(b.String(), "a-b");
  EXPECT_EQ(b.Version(), v + 1);
}

TEST(TextBuffer, InvalidBytesReadAsReplacement) {
  TextBuffer b;
  b.Set("a\xffz");
  EXPECT_EQ(b.TextForRange({0, 3}).first, "a\uFFFDz");
  // Only the copy handed out by TextForRange is repaired; the stored bytes stay as they were.
  EXPECT_EQ(b.String(), "a\xffz");
}

TEST(TextBuffer, VersionsAndRestore) {
  TextBuffer b;
  b.Set("one");
  TextSnapshot one = b.Snapshot();
  // The ends are given in reverse order. This is version 2, after Set made version 1.
  b.Replace(3, 0, "two");
  EXPECT_EQ(b.String(), "two");
  EXPECT_EQ(one.String(), "one");  // a snapshot never changes
  b.Restore(b.Snapshot());
  EXPECT_EQ(b.Version(), 3u);  // restoring the same text still counts
  b.Restore(one);
  EXPECT_EQ(b.String(), "one");
  EXPECT_EQ(b.Version(), 4u);
  EXPECT_FALSE(b.Snapshot() == one);  // same root, newer version

  // compareRestore wants both root and version.
  auto [now, ok] = b.compareRestore(one, rope::Build("x"));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(now == b.Snapshot());
  EXPECT_EQ(b.String(), "one");
  auto [after, done] = b.compareRestore(now, rope::Build("x"));
  EXPECT_TRUE(done);
  EXPECT_EQ(after.String(), "x");
  EXPECT_EQ(after.Version(), 5u);
}

TEST(TextBuffer, WriteToStopsAtShortWrite) {
  TextBuffer b;
  // Larger than one chunk, so the rope has to call the writer several times for the whole text.
  std::string big(3 * rope::kChunk, 'q');
  b.Set(big);
  std::string got;
  auto [n, err] = b.WriteTo([&](std::string_view s) {
    got.append(s);
    return std::pair<int64_t, base::Error>{int64_t(s.size()), {}};
  });
  EXPECT_EQ(n, int64_t(big.size()));
  EXPECT_FALSE(err);
  EXPECT_EQ(got, big);
  int calls = 0;
  auto [m, short_err] = b.WriteTo([&](std::string_view s) {
    calls++;
    // Reporting one byte fewer than given, with no error of its own, must stop the walk after this
    // call and yield ErrShortWrite.
    return std::pair<int64_t, base::Error>{int64_t(s.size()) - 1, {}};
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(base::Is(short_err, rope::ErrShortWrite));
  EXPECT_LT(m, int64_t(rope::kChunk + 1));
}

// Writers on several threads race a compare-and-restore publisher; every
// snapshot read stays internally consistent and versions only grow.
TEST(TextBuffer, ConcurrentWritersAndReaders) {
  TextBuffer b;
  b.Set("start\n");
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0}, won{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; t++) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; i++) b.Replace(0, 0, std::string(1, char('a' + t)) + "\n");
    });
  }
  std::thread publisher([&] {
    for (int i = 0; i < 300; i++) {
      TextSnapshot s = b.Snapshot();
      // The new root is built from the snapshot without a lock. If a writer got in between, the
      // attempt counts as lost and isn't retried, so each "!" in the final text stands for one
      // win.
      auto [now, ok] = b.compareRestore(s, rope::Replace(s.Root(), s.Len(), s.Len(), "!"));
      (ok ? won : lost)++;
    }
  });
  std::thread reader([&] {
    uint64_t last = 0;
    while (!stop) {
      TextSnapshot s = b.Snapshot();
      EXPECT_GE(s.Version(), last);
      last = s.Version();
      std::string text = s.String();
      EXPECT_EQ(int64_t(text.size()), s.ByteLen());
      // Text and sums come from one snapshot, so they must agree whatever the writers do
      // meanwhile.
      EXPECT_EQ(s.LineCount(), int64_t(std::count(text.begin(), text.end(), '\n')) + 1);
    }
  });
  for (auto& w : writers) w.join();
  publisher.join();
  // The reader loops until this is set, so it has to come before reader.join().
  stop = true;
  reader.join();
  std::string s = b.String();
  // One break from "start\n" and one from each of the 3 * 300 inserts.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 901);
  EXPECT_EQ(std::count(s.begin(), s.end(), '!'), won.load());
  // Set counts once, each Replace once, and a lost compareRestore not at all.
  EXPECT_EQ(b.Version(), uint64_t(1 + 900 + won.load()));
}

}  // namespace
}  // namespace ruvo::ui
