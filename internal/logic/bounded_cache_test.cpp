#include "internal/logic/bounded_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace nadro::logic {
namespace {

TEST(BoundedCache, LeastRecentlyUsedGoesFirst) {
  BoundedCache<std::string, int> c(2, 0);
  c.Set("a", 1);
  c.Set("b", 2);
  EXPECT_EQ(c.Get("a"), std::make_pair(1, true));
  c.Set("c", 3);
  EXPECT_EQ(c.Size(), 2);
  EXPECT_FALSE(c.Get("b").second);
  EXPECT_EQ(c.Get("a").first, 1);
  EXPECT_EQ(c.Get("c").first, 3);
  EXPECT_EQ(c.Bytes(), 0);  // no budget: no sizes

  // Setting an existing key makes it the most recently used.
  c.Set("a", 10);  // order: c, a
  c.Set("d", 4);   // evicts c
  EXPECT_FALSE(c.Get("c").second);
  EXPECT_EQ(c.Get("a").first, 10);

  // Misses create nothing; deleting a missing key changes nothing.
  EXPECT_EQ(c.Get("zz"), std::make_pair(0, false));
  c.Delete("zz");
  EXPECT_EQ(c.Size(), 2);
  c.Delete("a");
  EXPECT_EQ(c.Size(), 1);
  c.Clear();
  EXPECT_EQ(c.Size(), 0);
  EXPECT_FALSE(c.Get("d").second);
}

TEST(BoundedCache, SizesCountUTF16Units) {
  struct Case {
    std::string value;
    int64_t bytes;
  };
  const Case cases[] = {
      {"abcdefgh", 20},                    // "abcdefgh" with quotes: 10 units
      {"abcdefg\u00e9", 20},               // a BMP letter counts 1 unit, 2 bytes
      {"abcdefgh\U0001F600", 24},          // outside the BMP: 2 units, 4 bytes
      {"<>&", 10},                         // unescaped: "<>&"
      {"\\u003c", 18},                     // a real backslash, escaped: "\\u003c"
      {"a\nb", 12},                        // "a\nb" is 6 characters
  };
  for (const auto& c : cases) {
    BoundedCache<std::string, std::string> cache(10, 1 << 20);
    cache.Set("k", c.value);
    EXPECT_EQ(cache.Bytes(), c.bytes) << c.value;
  }
  std::map<std::string, bool> m{{"x", true}};
  EXPECT_EQ(jsonUTF16Bytes(m), 2 * static_cast<int64_t>(std::string("{\"x\":true}").size()));
  EXPECT_EQ(jsonUTF16Bytes(std::nan("")), 0);  // cannot be encoded
}

TEST(BoundedCache, ByteBudget) {
  // Each "xxxxxxxx" value is 10 units: 20 bytes. A budget of 50 holds two.
  BoundedCache<std::string, std::string> c(10, 50);
  c.Set("a", "xxxxxxxx");
  c.Set("b", "xxxxxxxx");
  EXPECT_EQ(c.Bytes(), 40);
  c.Set("c", "xxxxxxxx");
  EXPECT_EQ(c.Size(), 2);
  EXPECT_FALSE(c.Get("a").second);
  EXPECT_EQ(c.Bytes(), 40);

  // Replacing a value replaces its size.
  c.Set("b", "x");  // 3 units: 6 bytes
  EXPECT_EQ(c.Bytes(), 26);

  // A value larger than the budget is not stored, and the old entry under
  // the same key is gone.
  c.Set("b", std::string(30, 'y'));
  EXPECT_FALSE(c.Get("b").second);
  EXPECT_EQ(c.Size(), 1);
  EXPECT_EQ(c.Bytes(), 20);

  // Taking an entry removes it with its size and hands its value over.
  EXPECT_EQ(c.Take("zz"), std::nullopt);
  EXPECT_EQ(c.Take("c"), std::optional<std::string>("xxxxxxxx"));
  EXPECT_FALSE(c.Get("c").second);
  EXPECT_EQ(c.Size(), 0);
  EXPECT_EQ(c.Bytes(), 0);

  // Budgets of 0 or less mean none.
  for (int64_t budget : {0, -5}) {
    BoundedCache<std::string, std::string> u(3, budget);
    u.Set("a", std::string(1000, 'z'));
    EXPECT_EQ(u.Size(), 1);
    EXPECT_EQ(u.Bytes(), 0);
  }
}

}  // namespace
}  // namespace nadro::logic
