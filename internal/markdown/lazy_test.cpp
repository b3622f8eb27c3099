// A long document in a scrolled Selecting is built only near what shows;
// once its blocks are measured it paints, at every scroll position, the
// pieces of text the document built whole paints, where it paints them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/selectable.h"

namespace nadro::markdown {
namespace {

using kit::Win;

// Every kind of block with text, repeated past kLazyCost.
std::string longText() {
  std::string out;
  for (int i = 0; out.size() < size_t(kLazyCost) + 40000; i++) {
    const std::string n = std::to_string(i);
    out += "## Section " + n + "\n\nA paragraph with *emphasis*, **strong** words, `code " + n +
           "` and a [link](https://example.com/" + n + ") that runs long enough to wrap over more than one "
           "line of the column, so that its height is not one line's.\n\n";
    out += "- first item " + n + "\n- second item\n  - nested item with more words in it\n\n";
    out += "```\nint f" + n + "() {\n  return " + n + ";\n}\n```\n\n";
    if (i % 3 == 0) out += "| a | b |\n|---|---|\n| cell " + n + " | a longer cell of words |\n\n";
    if (i % 4 == 1) out += "> quoted " + n + " text\n> over two lines\n\n---\n\n";
    if (i % 7 == 2) out += "1. one\n2. two\n3. three " + n + "\n\n";
    if (i % 50 == 7) out += "![picture " + n + "](pictures/" + n + ".png)\n\n";
  }
  return out;
}

struct LongPane {
  Win w{720, 480};
  std::shared_ptr<const Doc> doc;
  Selecting sel;
  bool lazy;
  bool documentLook;
  float wrap;

  LongPane(std::shared_ptr<const Doc> d, bool lazy, bool documentLook, float wrap = 600)
      : doc(std::move(d)), lazy(lazy), documentLook(documentLook), wrap(wrap) {
    sel.Scrolls = true;
    w.view = [this](ui::Context& c) {
      const theme::Theme& th = theme::Default();
      c.SetTheme(&th.UI());
      sel.Begin(c, nullptr, {{"d", doc}});
      ui::Element s = ui::Scroll(c).Fill().TrackScroll(&sel.Scroll());
      sel.Surface(s);
      s.Children([&] {
        ui::Column(c).Width(600).AlignSelf(ui::AlignCenter).Children([&] {
          Options o;
          o.Key = "d";
          o.Width = this->wrap;
          o.Style = this->documentLook ? PreviewStyle(th) : ChatStyle(th);
          sel.Options(o);
          if (!this->lazy) o.Lazy = nullptr;
          Render(c, *doc, o);
        });
      });
      sel.End(c);
    };
  }
  const Lazy* state() const {
    auto it = sel.lazy.find("d");
    return it == sel.lazy.end() ? nullptr : it->second.get();
  }
  // Frames until every block is measured (at most limit).
  void measure(int limit = 400) {
    for (int i = 0; i < limit && (!state() || state()->unmeasured > 0 || i < 2); i++) w.t->Frame();
  }
  void scrollTo(float y) {
    sel.Scroll().Y = y;
    for (int i = 0; i < 6; i++) w.t->Frame();
  }
};

// The text pieces the two views paint: the same units at the same places.
// Places deep in a long document differ by the rounding of the sums that
// make them (the lazy build lays its blocks out in runs, so it sums in
// another order): under half a point at 160,000 points.
constexpr float kNoise = 0.5f;
void samePieces(const LongPane& a, const LongPane& b) {
  std::vector<selection::Painted> pa = a.sel.ct.Painted(), pb = b.sel.ct.Painted();
  ASSERT_FALSE(pa.empty());
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); i++) {
    EXPECT_EQ(pa[i].Base, pb[i].Base) << i;
    EXPECT_NEAR(pa[i].Rect.X, pb[i].Rect.X, kNoise) << i;
    EXPECT_NEAR(pa[i].Rect.Y, pb[i].Rect.Y, kNoise) << i;
    EXPECT_NEAR(pa[i].Rect.W, pb[i].Rect.W, kNoise) << i;
    EXPECT_NEAR(pa[i].Rect.H, pb[i].Rect.H, kNoise) << i;
  }
}

TEST(LazyDocument, DrawsWhatTheWholeDocumentDraws) {
  auto doc = std::make_shared<const Doc>(ParseWith(longText(), true));
  // The looks, and a first frame's width of 0 (nothing wraps).
  struct look {
    bool documentLook;
    float wrap;
  };
  for (look l : {look{false, 600}, look{true, 600}, look{false, 0}}) {
    SCOPED_TRACE(::testing::Message() << (l.documentLook ? "document look" : "chat look") << " width " << l.wrap);
    LongPane whole(doc, false, l.documentLook, l.wrap), lazy(doc, true, l.documentLook, l.wrap);
    whole.w.t->Frame();
    whole.w.t->Frame();
    lazy.measure();
    ASSERT_NE(lazy.state(), nullptr);
    ASSERT_EQ(lazy.state()->unmeasured, 0u) << "every block is measured within the frames";
    const float maxY = whole.sel.Scroll().MaxY;
    ASSERT_GT(maxY, 10000) << "the document is long";
    EXPECT_NEAR(lazy.sel.Scroll().MaxY, maxY, 1);
    size_t boxes = 0;
    for (const Lazy::slot& s : lazy.state()->slots) boxes += !s.built;
    EXPECT_GT(boxes, lazy.state()->slots.size() / 2) << "blocks away from the view are not built";
    size_t images = 0;
    for (size_t i = 0; i < doc->Blocks.size(); i++) {
      if (doc->Blocks[i].Kind != blockkind::Image) continue;
      images++;
      EXPECT_TRUE(lazy.state()->slots[i].built) << "an image, which comes later, is always built: block " << i;
    }
    EXPECT_GT(images, 0u);
    size_t merged = 0;
    for (const Lazy::run& r : lazy.state()->runs) merged += r.height >= 0;
    EXPECT_GT(merged, lazy.state()->runs.size() / 2) << "runs away from the view are one box each";
    // Jumps far from the band built last, and steps within it.
    for (float y : {0.0f, maxY / 2, maxY / 2 + 300, maxY, maxY / 3, 0.0f}) {
      SCOPED_TRACE(y);
      whole.scrollTo(y);
      lazy.scrollTo(y);
      EXPECT_NEAR(lazy.sel.Scroll().Y, whole.sel.Scroll().Y, 1);
      samePieces(whole, lazy);
    }
  }
}

TEST(LazyDocument, FirstFrameShowsTheTopAndBuildsLittle) {
  auto doc = std::make_shared<const Doc>(ParseWith(longText(), true));
  LongPane whole(doc, false, false), lazy(doc, true, false);
  whole.w.t->Frame();
  lazy.w.t->Frame();
  const Lazy* z = lazy.state();
  ASSERT_NE(z, nullptr);
  size_t built = 0;
  for (const Lazy::slot& s : z->slots) built += s.built;
  EXPECT_LT(built, z->slots.size() / 4);
  EXPECT_GT(z->unmeasured, 0u);
  // What shows of the top is the same; only the height below is still
  // estimated.
  samePieces(whole, lazy);
}

// A short document is built whole, as before.
TEST(LazyDocument, ShortDocumentIsBuiltWhole) {
  auto doc = std::make_shared<const Doc>(ParseWith("# Title\n\nOne paragraph.\n\n```\ncode\n```\n", true));
  LongPane p(doc, true, false);
  p.w.t->Frame();
  p.w.t->Frame();
  ASSERT_NE(p.state(), nullptr);
  EXPECT_TRUE(p.state()->slots.empty());
}

}  // namespace
}  // namespace nadro::markdown
