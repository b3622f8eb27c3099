#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace P = platform;

const P::AccessNode* record(const P::AccessTree& t, uint64_t id) {
  for (const P::AccessNode& n : t.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

// A paragraph is read with the texts of its inline children, without those
// hidden from accessibility; its children's styles reach the reader as text
// runs over that text, outer runs before the runs nested in them.
TEST(Inline, AccessNameAndTextRuns) {
  Window w(600, 100);
  uint64_t para = 0, button = 0;
  w.peer().accessibilityOn();
  w.frame([&](Context& c) {
    para = Text(c, "S\u00e9e ")
               .Children([&] {
                 Text(c, "bold ").FontWeight(700).TextColor(Color{0, 0, 200, 255}).Children([&] {
                   Text(c, "it").Italic().FontSize(20);
                 });
                 Text(c, "secret ").AccessHidden(true).Underline();
                 Text(c, "gone ").Hidden(true).Strikethrough();
                 Text(c, "plain ");
                 Text(c, "line").Strikethrough().Underline();
                 Text(c, "Title").Role(RoleHeading).Level(2);
               })
               .ID();
    Element b = Box(c).Focusable().Children([&] {
      Text(c, "Send ").Children([&] { Text(c, "now").AccessHidden(true); });
    });
    b.Clicks();
    button = b.ID();
  });
  const P::AccessTree& t = *w.host().access;
  const P::AccessNode* p = record(t, para);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Label, "S\u00e9e bold itplain lineTitle");
  struct run {
    int64_t start, end;
    int64_t weight;
    float size;
    bool italic, underline, strike;
    std::array<uint8_t, 4> color;
    int64_t heading;
  };
  const std::array<uint8_t, 4> none{}, blue{0, 0, 200, 255};
  const std::vector<run> want = {
      {4, 11, 700, 0, false, false, false, blue, 0},
      {9, 11, 700, 20, true, false, false, blue, 0},
      // "secret " is cut: the runs after it move back by its length.
      {11, 17, 0, 0, false, false, false, none, 0},
      {17, 21, 0, 0, false, true, true, none, 0},
      {21, 26, 0, 0, false, false, false, none, 2},
  };
  ASSERT_EQ(p->TextRuns.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    const P::AccessTextRun& r = p->TextRuns[i];
    EXPECT_EQ(r.Start, want[i].start);
    EXPECT_EQ(r.End, want[i].end);
    EXPECT_EQ(r.Weight, want[i].weight);
    EXPECT_EQ(r.Size, want[i].size);
    EXPECT_EQ(r.Italic, want[i].italic);
    EXPECT_EQ(r.Underline, want[i].underline);
    EXPECT_EQ(r.Strikethrough, want[i].strike);
    EXPECT_EQ(r.Color, want[i].color);
    EXPECT_EQ(r.Heading, want[i].heading);
  }
  // A button named by its text leaves the hidden child out too.
  const P::AccessNode* b = record(t, button);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Label, "Send ");
}

// A run inside a link carries the link's address (its accessible value):
// the link's own run, runs nested in it, the innermost of nested links;
// runs outside links and inside a link without an address carry none.
TEST(Inline, RunsInsideALinkCarryItsAddress) {
  Window w(600, 100);
  uint64_t para = 0;
  w.peer().accessibilityOn();
  w.frame([&](Context& c) {
    para = Text(c, "See ")
               .Children([&] {
                 Text(c, "docs ").Role(RoleLink).Value("https://example.org/docs").Children([&] {
                   Text(c, "here ").FontWeight(700);
                   Text(c, "inner ").Role(RoleLink).Value("https://example.org/inner");
                 });
                 Text(c, "plain ");
                 Text(c, "bare").Role(RoleLink);
               })
               .ID();
  });
  const platform::AccessNode* p = nullptr;
  for (const platform::AccessNode& n : w.host().access->Nodes)
    if (n.ID == para) p = &n;
  ASSERT_TRUE(p);
  struct run {
    int64_t start, end;
    std::string link;
  };
  const std::vector<run> want = {
      {4, 20, "https://example.org/docs"},   // "docs here inner "
      {9, 14, "https://example.org/docs"},   // "here "
      {14, 20, "https://example.org/inner"},  // "inner "
      {20, 26, ""},                           // "plain "
      {26, 30, ""},                           // "bare"
  };
  ASSERT_EQ(p->TextRuns.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p->TextRuns[i].Start, want[i].start);
    EXPECT_EQ(p->TextRuns[i].End, want[i].end);
    EXPECT_EQ(p->TextRuns[i].Link, want[i].link);
  }
}

}  // namespace
}  // namespace ruvo::ui
