/*
 * Checks that the link under a cell of a terminal screen is found and reported with its text and
 * the columns it covers. Cases take one path: screen() turns strings into padded rows,
 * newLinkBlock() picks the stretch of screen around the cell, and find() runs the URL or path
 * matcher over it. A span is a row, its first column and the column after its last. The last test
 * asks a block directly whether a row runs on from a given column.
 */
#include "ruvo/plugins/terminal/links.h"

#include <gtest/gtest.h>

namespace ruvo::plugins::terminal {
namespace {

// The input must be well-formed UTF-8: the lead byte alone decides the length, and the
// continuation bytes are not checked.
std::vector<uint32_t> decode(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For E2 94 82, n is 3 and the mask 0x0F, so
    // cp goes 0x2, 0x94, 0x2502, the border character used below.
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n; k++) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Rows as the view reads them (every column, empty ones as spaces): one
// column per character, two for CJK ideographs; a row ending in "\\" is
// soft-wrapped into the next.
std::vector<linkRow> screen(std::vector<std::string> lines, int width) {
  std::vector<linkRow> rows;
  for (std::string l : lines) {
    linkRow r;
    if (l.ends_with("\\")) {
      r.wrap = true;
      l.pop_back();
    }
    int col = 0;
    for (uint32_t c : decode(l)) {
      r.text.push_back(c);
      r.cols.push_back(col);
      // A wide character has one entry in text but moves the column by two, so cols skips a
      // number: after one at column 2 the next entry is at column 4.
      col += (c >= 0x4E00 && c <= 0x9FFF) ? 2 : 1;
    }
    for (; col < width; col++) {
      r.text.push_back(' ');
      r.cols.push_back(col);
    }
    rows.push_back(r);
  }
  return rows;
}

struct Hit {
  std::string text;
  std::vector<linkSpan> spans;
};

// An empty result means either no block at the cell or no link in the block; a test that needs to
// tell them apart calls newLinkBlock() itself.
std::optional<Hit> at(const std::vector<linkRow>& rows, int width, int col, int row, bool paths = false) {
  auto b = newLinkBlock(rows, width, col, row);
  if (!b) return std::nullopt;
  auto f = paths ? b->find(pathAt, false, col, row) : b->find(urlAt, true, col, row);
  if (!f) return std::nullopt;
  return Hit{f->text, f->spans};
}

// In the cases that run over two rows the first row is exactly 28 columns, "x " and 26 characters
// of URL, so the link touches the edge and goes on with "ghij", columns 0 to 4 of the next row.
// The result is the same with and without the wrap flag.
TEST(Links, URLs) {
  struct {
    const char* name;
    std::vector<std::string> rows;
    int width, col, row;
    std::string want;
    std::vector<linkSpan> spans;
  } cases[] = {
      {"brackets of its own kept, the extra ones trimmed",
       {"see https://en.example.org/wiki/A_(b)). ok"}, 50, 10, 0,
       "https://en.example.org/wiki/A_(b)", {{0, 4, 37}}},
      {"soft-wrapped over two rows",
       {"x https://example.com/abcdef\\", "ghij rest"}, 28, 2, 1, "https://example.com/abcdefghij",
       {{0, 2, 28}, {1, 0, 4}}},
      {"hard-broken at the pane's edge",
       {"x https://example.com/abcdef", "ghij"}, 28, 5, 0, "https://example.com/abcdefghij",
       {{0, 2, 28}, {1, 0, 4}}},
      {"a next row starting with a URL is its own link",
       {"x https://example.com/abcdef", "https://b.example/"}, 28, 3, 1, "https://b.example/", {{1, 0, 18}}},
      {"a next row starting with a URL leaves the first alone",
       {"x https://example.com/abcdef", "https://b.example/"}, 28, 5, 0, "https://example.com/abcdef",
       {{0, 2, 28}}},
      {"the left pane ends at the border",
       {"https://example.com/left\xe2\x94\x82right side", "text here   \xe2\x94\x82more"}, 40, 3, 0,
       "https://example.com/left", {{0, 0, 24}}},
      {"mailto", {"write to mailto:a@example.com."}, 40, 12, 0, "mailto:a@example.com", {{0, 9, 29}}},
  };
  for (auto& c : cases) {
    auto rows = screen(c.rows, c.width);
    auto h = at(rows, c.width, c.col, c.row);
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(h->text, c.want) << c.name;
    EXPECT_EQ(h->spans, c.spans) << c.name;
  }
  // Plain text, the border character and a column equal to the width, one past the last, all give
  // no link.
  auto rows = screen({"no link here", "\xe2\x94\x82"}, 20);
  EXPECT_FALSE(at(rows, 20, 3, 0));
  EXPECT_FALSE(newLinkBlock(rows, 20, 0, 1));  // a border cell
  EXPECT_FALSE(newLinkBlock(rows, 20, 20, 0));
}

// The wanted text has its position in colon form, while x0 and x1 cover what stands on the screen:
// "file.c(12,3)" is 12 columns from column 3, so it ends at 15 and reads "file.c:12:3".
TEST(Links, Paths) {
  struct {
    const char* text;
    int col;
    std::optional<std::string> want;
    int x0 = 0, x1 = 0;
  } cases[] = {
      {"at src/main.c:42:7 now", 5, "src/main.c:42:7", 3, 18},
      {"in file.c(12,3) here", 4, "file.c:12:3", 3, 15},
      {"docs/guide.md#L10", 2, "docs/guide.md:10", 0, 17},
      {"file.c:12: error", 2, "file.c:12", 0, 9},
      {"--output=build/out.bin", 12, "build/out.bin", 9, 22},
      {"foo(bar/baz.txt)", 6, "bar/baz.txt", 4, 15},
      {"open \"my dir/a file.txt\":3 now", 8, "my dir/a file.txt:3", 5, 26},
      {"README", 2, std::nullopt},
      {"README:5", 2, "README:5", 0, 8},
      {"see ./run.sh", 6, "./run.sh", 4, 12},
      // The second half of a wide character finds the link holding it.
      {"a \xe6\x96\x87\xe6\xa1\xa3/\xe4\xb8\x80.md", 8, "\xe6\x96\x87\xe6\xa1\xa3/\xe4\xb8\x80.md", 2, 12},
  };
  // In the wide case the ideographs start at columns 2, 4 and 7, so column 8 is the right half of
  // the third.
  for (auto& c : cases) {
    auto rows = screen({c.text}, 40);
    auto h = at(rows, 40, c.col, 0, true);
    // A bare word such as README is not taken for a path, but a line number after it makes it one.
    if (!c.want) {
      EXPECT_FALSE(h) << c.text;
      continue;
    }
    ASSERT_TRUE(h) << c.text;
    EXPECT_EQ(h->text, *c.want) << c.text;
    EXPECT_EQ(h->spans, (std::vector<linkSpan>{{0, c.x0, c.x1}})) << c.text;
  }
}

TEST(Links, RunsOn) {
  auto rows = screen({"aaaaaaaaaa\\", "bbbb   \xe2\x94\x82x", "cccc   \xe2\x94\x82y", "d"}, 10);
  auto b = newLinkBlock(rows, 10, 1, 0);
  ASSERT_TRUE(b);
  // Row 0 holds letters in all ten columns: an end at 10 reaches the edge, while an end at 8 has
  // two more letters after it.
  EXPECT_TRUE(b->runsOn(0, 10));
  EXPECT_FALSE(b->runsOn(0, 8));
  auto left = newLinkBlock(rows, 10, 1, 1);
  ASSERT_TRUE(left);
  // The border stands at column 7, so the left pane covers columns 0 to 6 and x1 is one past them.
  EXPECT_EQ(left->x1, 7);
  EXPECT_TRUE(left->runsOn(1, 7));
  EXPECT_TRUE(left->runsOn(1, 6));   // a blank before the border
  EXPECT_FALSE(left->runsOn(1, 4));
  EXPECT_FALSE(left->runsOn(2, 7));  // the next row is another pane
  EXPECT_FALSE(left->runsOn(3, 1));  // the last row
}

}  // namespace
}  // namespace ruvo::plugins::terminal
