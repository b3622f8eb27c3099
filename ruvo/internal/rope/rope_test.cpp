/*
 * Checks the rope with small texts worked out by hand and with random edits mirrored on a plain
 * string. The helpers flatten a tree, count its leaves and recompute every node's summary and
 * height from its children, so a wrong count deep in the tree shows even when the text is right.
 * Offsets are compared in bytes, runes, UTF-16 units and lines. The random test uses a fixed seed,
 * so a failure comes back with the same edits.
 */
#include "ruvo/internal/rope/rope.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/utf/utf.h"

namespace ruvo::rope {
namespace {

std::string all(const NodePtr& n) { return Text(n).Slice(0, n ? n->sum.Bytes : 0); }

// An empty rope is a null pointer, so it counts as no leaf instead of one empty leaf.
int leaves(const NodePtr& n) { return !n ? 0 : n->leaf() ? 1 : leaves(n->left) + leaves(n->right); }

// Checks the invariants of every node: counts, heights, balance, chunk sizes.
void checkTree(const NodePtr& n) {
  // A failing ASSERT leaves only the current call, so the callers further up still go on to check
  // their own nodes.
  if (!n) return;
  if (n->leaf()) {
    ASSERT_FALSE(n->text.empty());
    ASSERT_EQ(n->sum, Summarize(n->text));
    ASSERT_EQ(n->height, 1);
    return;
  }
  // leaf() needs both children to be null, so a node with a single child gets here and fails.
  ASSERT_TRUE(n->left && n->right);
  checkTree(n->left);
  checkTree(n->right);
  ASSERT_EQ(n->sum, n->left->sum + n->right->sum);
  ASSERT_EQ(n->height, std::max(n->left->height, n->right->height) + 1);
  // Child heights of 1 and 3 pass, 1 and 4 do not.
  ASSERT_LE(std::abs(n->left->height - n->right->height), 2);
}

TEST(Rope, EmptyText) {
  NodePtr r = Build("");
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(Summarize(""), Summary{});
  EXPECT_EQ(LineStart(r, 1), 0);
  EXPECT_EQ(ByteOfRune(r, 5), 0);
  EXPECT_EQ(Text(r).Slice(0, 10), "");
}

TEST(Rope, Chunking) {
  EXPECT_EQ(leaves(Build(std::string(4096, 'a'))), 1);
  NodePtr two = Build(std::string(4097, 'a'));
  ASSERT_EQ(leaves(two), 2);
  EXPECT_EQ(two->left->sum.Bytes, 4096);
  EXPECT_EQ(two->right->sum.Bytes, 1);
  std::string s(4095, 'a');
  // The emoji starts at byte 4095 and takes four bytes, so a cut at 4096 would split it. The first
  // chunk runs on to 4095 + 4 = 4099 and leaves "b" alone in the second.
  s += "\U0001F600b";
  NodePtr w = Build(s);
  ASSERT_EQ(leaves(w), 2);
  EXPECT_EQ(w->left->sum.Bytes, 4099);
  // 10 + 20 bytes fit in one chunk, so Join merges the texts instead of adding an inner node.
  NodePtr j = Join(Build(std::string(10, 'x')), Build(std::string(20, 'y')));
  EXPECT_TRUE(j->leaf());
  EXPECT_EQ(j->sum.Bytes, 30);
  EXPECT_EQ(j->height, 1);
}

TEST(Rope, Summaries) {
  // Bytes 1 + 4 + 1, three runes, units 1 + 2 + 1 because the emoji is a surrogate pair, and one
  // line feed.
  EXPECT_EQ(Summarize("a\U0001F600\n"), (Summary{6, 3, 4, 1}));
  EXPECT_EQ(Summarize("\xff\xfe"), (Summary{2, 2, 2, 0}));
}

TEST(Rope, OffsetsAndLines) {
  NodePtr r = Build("a\U0001F600b\ncd\n");
  EXPECT_EQ(RuneOfUnit(r, 2), 1);  // between the halves of the pair
  EXPECT_EQ(RuneOfUnit(r, 3), 2);
  EXPECT_EQ(ByteOfRune(r, 2), 5);
  EXPECT_EQ(ByteOfRune(r, 99), 10);
  EXPECT_EQ(LineStart(r, 1), 7);
  EXPECT_EQ(LineStart(r, 2), 10);
  EXPECT_EQ(LineStart(r, 3), 10);
  EXPECT_EQ(Prefix(r, 5), (Summary{5, 2, 3, 0}));
  Text t(r);
  EXPECT_EQ(t.RuneAt(1), std::make_pair(char32_t(0x1F600), 4));
  EXPECT_EQ(t.RuneAt(2), std::make_pair(char32_t(0xFFFD), 1));
  EXPECT_EQ(t.RuneAt(-1), std::make_pair(char32_t(0), 0));
  EXPECT_EQ(t.RuneAt(10), std::make_pair(char32_t(0), 0));
  // A genuine U+FFFD takes three bytes, so the size tells it from an invalid byte, which answers
  // size 1.
  EXPECT_EQ(Text(Build("\uFFFD")).RuneAt(0), std::make_pair(char32_t(0xFFFD), 3));
}

TEST(Rope, ReplaceOrders) {
  NodePtr r = Build("hello world");
  EXPECT_EQ(all(Replace(r, 5, 0, "bye")), all(Replace(r, 0, 5, "bye")));
  // Unlike Replace, ReplaceBytes does not swap reversed ends: from 5 to 0 is an insertion at 5.
  EXPECT_EQ(all(ReplaceBytes(r, 5, 0, "!")), "hello! world");
  EXPECT_EQ(all(ReplaceBytes(r, -5, 99, "x")), "x");
  EXPECT_EQ(all(Replace(r, -1, 2, "")), "llo world");
}

TEST(Rope, WriteToStopsAtTheFailingChunk) {
  NodePtr r = Build(std::string(3 * 4096, 'z'));
  ASSERT_EQ(leaves(r), 3);
  int calls = 0;
  base::Error boom = base::Error::New("boom");
  auto [n, err] = WriteTo(r, [&](std::string_view p) -> std::pair<int64_t, base::Error> {
    calls++;
    if (calls == 2) return {100, boom};
    return {int64_t(p.size()), {}};
  });
  // The 100 bytes taken by the failing write count too, and the third chunk is never offered.
  EXPECT_EQ(n, 4096 + 100);
  EXPECT_TRUE(base::Is(err, boom));
  EXPECT_EQ(calls, 2);
  auto [m, e2] = WriteTo(r, [&](std::string_view p) -> std::pair<int64_t, base::Error> {
    return {int64_t(p.size()) - 1, {}};
  });
  EXPECT_EQ(m, 4095);
  EXPECT_TRUE(base::Is(e2, ErrShortWrite));
}

TEST(Rope, ChunksVisitPiecesInRange) {
  NodePtr r = Build(std::string(5000, 'a') + std::string(5000, 'b'));
  std::string got;
  int pieces = 0;
  Chunks(r, 4000, 6000, [&](std::string_view p) {
    got += p;
    pieces++;
    return true;
  });
  EXPECT_EQ(got, std::string(1000, 'a') + std::string(1000, 'b'));
  EXPECT_GE(pieces, 2);
  pieces = 0;
  // The visitor answers false on its first call, as 1 < 1 does not hold, so the visit must end
  // there.
  Chunks(r, -10, 99999, [&](std::string_view) { return ++pieces < 1; });
  EXPECT_EQ(pieces, 1);
}

// Random edits against a plain string, with every measure compared.
TEST(Rope, RandomEditsAgainstAString) {
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "hello ", "\n", "\u00e9", "\U0001F600", "\xff", "line\nline\n", "\u4e2d\u6587"};
  std::string model;
  NodePtr r;
  auto runeBytes = [](const std::string& s) {
    std::vector<int64_t> b;
    size_t i = 0;
    while (i < s.size()) {
      b.push_back(int64_t(i));
      base::utf::Rune d = base::utf::DecodeRune(s, i);
      i += size_t(d.size > 0 ? d.size : 1);
    }
    b.push_back(int64_t(s.size()));
    return b;
  };
  for (int step = 0; step < 3000; step++) {
    std::vector<int64_t> rb = runeBytes(model);
    int64_t runes = int64_t(rb.size()) - 1;
    std::uniform_int_distribution<int64_t> pick(0, runes);
    // The two ends are not sorted, so Replace also meets reversed ranges here.
    int64_t a = pick(rng), b = pick(rng);
    std::string ins;
    int k = int(rng() % 4);
    // The pieces average just under four bytes, so 3000 of them make about 11,600 bytes, enough
    // for several chunks.
    if (step % 200 == 0) k = 3000;  // now and then a large insertion
    for (int i = 0; i < k; i++) ins += pieces[rng() % 8];
    if (rng() % 3 == 0) ins.clear();
    r = Replace(r, a, b, ins);
    int64_t lo = std::min(a, b), hi = std::max(a, b);
    model = model.substr(0, size_t(rb[size_t(lo)])) + ins + model.substr(size_t(rb[size_t(hi)]));
    if (step % 50 == 0 || step < 50) {
      checkTree(r);
      ASSERT_EQ(all(r), model);
      ASSERT_EQ(r ? r->sum : Summary{}, Summarize(model));
      std::vector<int64_t> nb = runeBytes(model);
      for (int q = 0; q < 20 && !model.empty(); q++) {
        int64_t ri = int64_t(rng() % nb.size());
        ASSERT_EQ(ByteOfRune(r, ri), nb[size_t(ri)]);
        int64_t bi = int64_t(rng() % (model.size() + 1));
        ASSERT_EQ(Prefix(r, bi), Summarize(std::string_view(model).substr(0, size_t(bi))));
        int64_t from = int64_t(rng() % (model.size() + 1)), to = int64_t(rng() % (model.size() + 1));
        ASSERT_EQ(Text(r).Slice(from, to), from < to ? model.substr(size_t(from), size_t(to - from)) : "");
        int64_t u = int64_t(rng() % (r->sum.Units + 1));
        int64_t want = 0, units = 0;
        for (size_t x = 0; x + 1 < nb.size(); x++) {
          base::utf::Rune d = base::utf::DecodeRune(model, size_t(nb[x]));
          int64_t w = d.r > 0xFFFF ? 2 : 1;
          // A pair counts only when both halves fit: in "a" plus an emoji, unit 2 gives 1 rune and
          // unit 3 gives 2.
          if (units + w > u) break;
          units += w;
          want++;
        }
        ASSERT_EQ(RuneOfUnit(r, u), want);
        int64_t line = int64_t(rng() % (r->sum.Lines + 2));
        int64_t ls = 0;
        for (int64_t seen = 0, i = 0; i < int64_t(model.size()) && seen < line; i++)
          if (model[size_t(i)] == '\n' && ++seen == line) ls = i + 1;
        // The line drawn can be one past the last, and the answer is then the end of the text.
        if (line > r->sum.Lines) ls = int64_t(model.size());
        ASSERT_EQ(LineStart(r, line), ls);
      }
    }
  }
}

// An old root stays valid and unchanged after edits.
TEST(Rope, SnapshotsShareAndStay) {
  NodePtr a = Build(std::string(20000, 'q'));
  NodePtr b = Replace(a, 10000, 10001, "X");
  EXPECT_EQ(all(a), std::string(20000, 'q'));
  EXPECT_EQ(Text(b).RuneAt(10000).first, U'X');
}

}  // namespace
}  // namespace ruvo::rope
