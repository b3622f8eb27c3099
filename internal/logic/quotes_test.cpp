/*
 * Covers quote normalising, message formatting, the stored form and the random IDs. Storage is an
 * in-memory map whose contents the tests plant and read directly, so loading and saving are
 * checked against literal JSON as well as against each other.
 */
#include "internal/logic/quotes.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(Quotes, NormalizeQuote) {
  // Covers CRLF, a lone CR, a tab and the ideographic space U+3000, which counts as white space.
  EXPECT_EQ(NormalizeQuote("a  \r\nb\t\r\nc \u3000\r"), "a\nb\nc");
  EXPECT_FALSE(NormalizeQuote(" \n\t "));
  std::string many(5000, 'x');
  EXPECT_EQ(NormalizeQuote(many)->size(), 4000u);
  std::string wide;
  for (int i = 0; i < 4001; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(NormalizeQuote(wide)->size(), 8000u);  // cut on a code point boundary
}

TEST(Quotes, BlockquoteAndMessage) {
  EXPECT_EQ(blockquote("a\n\nb"), "> a\n>\n> b");
  // The first quote has no anchor and takes no number. The next three count 1, 2 and 3, and the
  // transcript one shows no heading, so the preview is number 3.
  QuoteComment plain{"1", "plain", "", {}, {}, {}};
  QuoteComment code{"2", "code", " note ", {}, CodeLocation{}, {}};
  QuoteComment tr{"3", "tr", "", {}, {}, TranscriptAnchor{}};
  QuoteComment prev{"4", "pv", "   ", QuotePreview{}, {}, {}};
  EXPECT_EQ(FormatQuotedMessage({plain, code, tr, prev}, " fix it "),
            "> plain\n\nCode comment 1\n> code\nnote\n\n> tr\n\nPreview comment 3\n> pv\n\nfix it");
  EXPECT_EQ(FormatQuotedMessage({plain}, "   "), "> plain");
  EXPECT_EQ(FormatQuotedMessage({}, "  hi "), "hi");
}

TEST(Quotes, LoadSkipsDamagedEntriesAndSaveRoundTrips) {
  testkv::MapStorage kv;
  // Just a and c survive. The others lack a comment, have a numeric or null id, are a bare string,
  // or carry a fractional line number, which passes the probe but fails the full decode. Entry c
  // also shows that key case is ignored.
  kv.m["nadro.quotes.d1"] =
      R"([{"id":"a","quote":"q","comment":""},{"id":"b","quote":"q"},{"id":3,"quote":"q","comment":""},)"
      R"({"ID":"c","Quote":"q2","Comment":"x","code":{"diffUrl":"u","path":"p","section":"file",)"
      R"("start":{"side":"additions","line":1},"end":{"side":"additions","line":2}}},)"
      R"({"id":null,"quote":"q","comment":""},"str",{"id":"d","quote":"q","comment":"","code":{"start":{"line":1.5}}}])";
  auto got = LoadQuotes(kv, "d1");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "a");
  EXPECT_EQ(got[1].ID, "c");
  ASSERT_TRUE(got[1].Code);
  EXPECT_EQ(got[1].Code->End.Line, 2);

  kv.m["nadro.quotes.obj"] = R"({"id":"a"})";
  EXPECT_TRUE(LoadQuotes(kv, "obj").empty());
  kv.m["nadro.quotes.bad"] = "not json";
  EXPECT_TRUE(LoadQuotes(kv, "bad").empty());
  EXPECT_TRUE(LoadQuotes(kv, "missing").empty());

  // The angle brackets are stored as escapes, and the empty Source is left out of the JSON.
  QuoteComment p{"p", "<q>", "c", QuotePreview{"e", "pg", "#s", 0.25, 1, "", "div"}, {}, {}};
  SaveQuotes(kv, "d2", {p});
  EXPECT_EQ(kv.m["nadro.quotes.d2"],
            R"([{"id":"p","quote":"\u003cq\u003e","comment":"c","preview":{"embedUrl":"e","pageUrl":"pg",)"
            R"("selector":"#s","offsetX":0.25,"offsetY":1,"element":"div"}}])");
  EXPECT_EQ(LoadQuotes(kv, "d2"), std::vector<QuoteComment>{p});
  SaveQuotes(kv, "d2", {});
  // Uses count because indexing the map would itself create the key.
  EXPECT_EQ(kv.m.count("nadro.quotes.d2"), 0u);
  EXPECT_TRUE(LoadQuotes(kv, "d2").empty());
}

TEST(Quotes, RandomUUIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = randomUUID();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Position 14 holds the version digit; position 19 holds the variant, whose top bits 10 allow
    // only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace nadro::logic
