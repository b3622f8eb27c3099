#include "internal/logic/file_index.h"

#include <gtest/gtest.h>

#include <random>

namespace nadro::logic {
namespace {

TEST(FileIndex, SpanScoresAndBaseBonus) {
  FileIndex ix = NewFileIndex({"abc", "src/main.c", "main/src.c", "x/MyFile.go", "a1b"});
  EXPECT_EQ(ix.scorePath(0, {"abc"}), 84 + 32);
  auto inBase = ix.scorePath(1, {"main"});
  auto inDir = ix.scorePath(2, {"main"});
  ASSERT_TRUE(inBase && inDir);
  // "main" at a "/" boundary scores the same span either way; only the base
  // name match earns the extra 32.
  EXPECT_EQ(*inBase - 32, *inDir);
  EXPECT_FALSE(ix.scorePath(0, {"abd"}));
  // Two terms sum; one missing term fails the path.
  EXPECT_EQ(ix.scorePath(1, {"main", "src"}), *inBase + *ix.scorePath(1, {"src"}));
  EXPECT_FALSE(ix.scorePath(1, {"main", "zzz"}));
  // camelCase and digit boundaries: F after y (7), 1 after a (7).
  EXPECT_EQ(ix.scorePath(3, {"f"}), 16 + 7 + 7 + 32);
  EXPECT_EQ(ix.scorePath(4, {"1"}), 16 + 7 + 7 + 32);
  // A gap of two bytes costs -3 then -1.
  EXPECT_EQ(ix.scorePath(0, {"ac"}), (16 + 18) - 3 + (16 + 0) + 32);
}

TEST(FileIndex, OrderLimitAndEmptyQueries) {
  FileIndex ix = NewFileIndex({"bb/x.txt", "a/x.txt", "c/x.txt", "x.txt", "zz/x.txt"});
  FileQuery q = ix.Search("x", 3, nullptr);
  ASSERT_EQ(q.Hits.size(), 3u);
  EXPECT_EQ(q.Hits[0].Path, "x.txt");    // shortest with the best score
  EXPECT_EQ(q.Hits[1].Path, "a/x.txt");  // equal score and length: index order
  EXPECT_EQ(q.Hits[2].Path, "c/x.txt");
  EXPECT_EQ(q.Hits[1].Index, 1);
  EXPECT_EQ(q.all, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(ix.Search("   ", 10, nullptr).all.empty());
  EXPECT_TRUE(ix.Search("x", 0, nullptr).Hits.empty());
  EXPECT_TRUE(ix.Search("x", 0, nullptr).all.empty());
}

std::vector<std::string> RandomPaths(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"src", "main", "Main", "lib", "test_x", "util-a", "Ma", "na", "core", "App2"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string p;
    int parts = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < parts; ++k) {
      if (k) p += '/';
      p += words[rng() % 10];
      if (rng() % 3 == 0) p += std::to_string(rng() % 100);
    }
    p += ".c";
    out.push_back(p);
  }
  return out;
}

// The reference: score every path, sort by hit order, keep the best.
std::vector<FileHit> Reference(const FileIndex& ix, std::string_view q, size_t limit) {
  auto terms = fileTerms(q);
  std::vector<FileHit> hits;
  for (int i = 0; i < ix.Len(); ++i)
    if (auto s = ix.scorePath(static_cast<uint32_t>(i), terms)) hits.push_back({i, ix.Path(i), *s});
  std::sort(hits.begin(), hits.end(), [](const FileHit& a, const FileHit& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.Path.size() != b.Path.size()) return a.Path.size() < b.Path.size();
    return a.Index < b.Index;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

TEST(FileIndex, PartsAndRefinementEqualOnePass) {
  FileIndex ix = NewFileIndex(RandomPaths(40000, 7));
  for (const char* query : {"ma", "main c", "src ut", "a2"}) {
    FileQuery q = ix.Search(query, 50, nullptr);
    EXPECT_EQ(q.Hits, Reference(ix, query, 50)) << query;
  }
  FileQuery ma = ix.Search("ma", 50, nullptr);
  FileQuery mai = ix.Search("mai", 50, &ma);
  EXPECT_EQ(mai.Hits, Reference(ix, "mai", 50));
  EXPECT_EQ(mai.all, ix.Search("mai", 50, nullptr).all);

  // A refinement uses only the previous matches: hand in a doctored list to see it.
  FileQuery fake;
  fake.Query = "ma";
  fake.all = {mai.all.at(0)};
  EXPECT_EQ(ix.Search("mai", 50, &fake).all, std::vector<uint32_t>{mai.all.at(0)});
  // A changed query (mb does not extend ma) rescans everything.
  EXPECT_EQ(ix.Search("mb", 50, &fake).all, ix.Search("mb", 50, nullptr).all);
  // An out-of-range index in a handed-back list is ignored.
  fake.all = {1u << 30};
  EXPECT_TRUE(ix.Search("mai", 50, &fake).all.empty());
}

TEST(FuzzyScore, TokenScores) {
  auto s = [](const char* text, const char* q) { return FuzzyScore({text}, q); };
  EXPECT_EQ(s("Git Commit", "git"), std::make_pair(true, 100.0));
  EXPECT_DOUBLE_EQ(s("Git Commit", "com").second, 99.6);
  EXPECT_DOUBLE_EQ(s("Git Commit", "mit").second, 10.0 - 0.7);
  EXPECT_DOUBLE_EQ(s("Git Commit", "gc").second, 50.0);
  EXPECT_DOUBLE_EQ(s("fooCase", "case").second, 99.7);
  EXPECT_DOUBLE_EQ(s("foocase", "case").second, 9.7);
  EXPECT_FALSE(s("Git Commit", "git zzz").first);
  EXPECT_EQ(s("anything", "  "), std::make_pair(true, 0.0));
  // The best text per term; terms sum.
  auto two = FuzzyScore({"", "Open File", "Files"}, "open fi");
  EXPECT_TRUE(two.first);
  EXPECT_DOUBLE_EQ(two.second, 200.0);  // "fi" is a prefix of Files
  // A fragment beats a mid-word occurrence.
  EXPECT_DOUBLE_EQ(s("new tab xnt", "nt").second, 50.0);
}

// The prepared scorer against FuzzyScore as the oracle: the same verdict and
// the same score, bit for bit, over chosen texts and over generated ones.
TEST(FuzzyMatch, AgreesWithFuzzyScore) {
  auto prepared = [](const std::vector<std::string>& texts, std::string_view q) {
    FuzzyTexts p;
    for (const auto& t : texts) p.Add(t);
    return FuzzyMatch(p, 0, p.Size(), FuzzyQuery(q));
  };
  const std::vector<std::vector<std::string>> sets = {
      {"Git Commit"},
      {"fooCase", "foocase"},
      {"", "Open File", "Files"},
      {"new tab xnt"},
      {"api-service", "Refactor the build handler", "claude", "devbox"},
      {"aaaa aaab aaba", "abab-abab_abab"},
      {"Straße Übung", "ÜBUNG", "İstanbul", "\xE2\x84\xAA" "elvin"},  // Kelvin sign lowers to k
      {"\xFF" "bad utf8", "tab\xC3"},
      {"x1y2 Z3", "HTTPServer", "parseHTTPRequest"},
      {"a b c d e f g h i j k", "abcdefghijk"},
  };
  const std::vector<std::string> queries = {
      "git", "com", "mit", "gc", "case", "CASE", "open fi", "nt", "zzz", "git zzz", "  ", "",
      "b", "bu", "bui", "build handler", "sb", "ah", "aab", "abab", "aaaa aaab", "ab ab ab",
      "stra", "straße", "übung", "ÜB", "ist", "i̇st", "kelvin", "\xE2\x84\xAA", "bad", "\xFF",
      "tab\xC3", "xy", "x1", "z3", "https", "hr", "phr", "abcdefghijk", "acegik", "a b c", "kj",
  };
  for (const auto& texts : sets)
    for (const auto& q : queries)
      EXPECT_EQ(prepared(texts, q), FuzzyScore(texts, q)) << "texts[0]=" << texts[0] << " query=" << q;

  // Generated texts and queries over a small alphabet, so that pieces,
  // boundaries and repeats meet often.
  std::mt19937 rng(11);
  const std::vector<std::string> alphabet = {"a", "b", "A", "B", " ", "-", "1", "é", "É", "\xFF"};
  auto word = [&](size_t most) {
    std::string s;
    for (size_t n = rng() % (most + 1); n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 4000; i++) {
    std::vector<std::string> texts;
    for (size_t n = 1 + rng() % 3; n > 0; --n) texts.push_back(word(14));
    const std::string q = word(5);
    ASSERT_EQ(prepared(texts, q), FuzzyScore(texts, q)) << "texts[0]=" << texts[0] << " query=" << q;
  }
}

TEST(FuzzyQuery, Narrows) {
  struct {
    const char* prev;
    const char* next;
    bool narrows;
  } cases[] = {
      {"ab", "abc", true},      {"ab", "ab", true},         {"ab", "ab c", true},   {"ab c", "abd cd", true},
      {"b a", "a b", true},     {"", "a", true},            {"abc", "ab", false},   {"ab", "xab", false},
      {"ab c", "abc", false},   {"AB", "abc", true},        {"é", "ÉT", true},      {"\xC3", "\xC3\xA9", false},
      {"ab ", "ab", true},      {"a b", "ab", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FuzzyQuery(c.next).Narrows(FuzzyQuery(c.prev)), c.narrows) << c.prev << " -> " << c.next;
  // What it promises: a match of the narrower query matches the wider one.
  std::mt19937 rng(5);
  const char* letters = "abAB -";
  for (int i = 0; i < 3000; i++) {
    std::string text, prev, next;
    for (size_t n = rng() % 12; n > 0; --n) text += letters[rng() % 6];
    for (size_t n = 1 + rng() % 3; n > 0; --n) prev += letters[rng() % 6];
    next = prev;
    for (size_t n = rng() % 3; n > 0; --n) next += letters[rng() % 6];
    FuzzyQuery p(prev), x(next);
    FuzzyTexts t;
    t.Add(text);
    if (x.Narrows(p) && FuzzyMatch(t, 0, 1, x).first) {
      ASSERT_TRUE(FuzzyMatch(t, 0, 1, p).first) << text << ": " << prev << " -> " << next;
    }
  }
}

TEST(Suggest, TriggersCommandsAndFiltering) {
  auto t = ParseSuggestTrigger("hello @sr", 9);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (SuggestTrigger{"files", "@", "sr", 6, 9}));
  EXPECT_EQ(ParseSuggestTrigger("/com", 4)->Kind, "commands");
  EXPECT_FALSE(ParseSuggestTrigger("x /com", 6));
  EXPECT_FALSE(ParseSuggestTrigger("/a/b", 4));
  EXPECT_EQ(ParseSuggestTrigger("$sk", 3)->Kind, "skills");
  EXPECT_FALSE(ParseSuggestTrigger("a ", 2));
  EXPECT_FALSE(ParseSuggestTrigger("abc", 0));
  EXPECT_FALSE(ParseSuggestTrigger("abc", 4));
  EXPECT_EQ(ParseSuggestTrigger("@\xC3\xA9x", 4)->Query, "\xC3\xA9x");

  std::vector<ChatCommand> cmds = {{"compact", "", "", true}, {"clear", "", "", false}};
  EXPECT_EQ(DraftCommand("  /compact now", cmds)->Name, "compact");
  EXPECT_FALSE(DraftCommand("/", cmds));
  EXPECT_FALSE(DraftCommand("compact", cmds));
  EXPECT_FALSE(DraftCommand("/comp", cmds));

  using S = hook::gatewayapi::ComposerSuggestion;
  S readme, score, x, mainS;
  readme.Name = "README";
  score.Name = "score";
  x.Name = "x";
  x.Path = "/tmp/re";
  mainS.Name = "main";
  mainS.Path = "/src";
  auto got = FilterSuggestions({score, x, mainS, readme}, "Re");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "README");
  EXPECT_EQ(got[1].Name, "score");
  EXPECT_EQ(got[2].Name, "x");
  EXPECT_EQ(FilterSuggestions({score, x}, "").size(), 2u);
}

}  // namespace
}  // namespace nadro::logic
