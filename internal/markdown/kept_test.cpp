// A reply's long units drawn as the chat draws them, known again by their
// Ids and handed over without their text while the selection holds their
// layout, paint at every scroll position the pieces of text, with the same
// wrapping and at the same places and offsets, that units built whole every
// frame paint; and frames with nothing changed build none of them again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/selectable.h"

namespace nadro::markdown {
namespace {

using kit::Win;

// Paragraphs of 8 to 20 KB (with links, code, strong words and, in some, a
// right-to-left word), in a list and a quote too, a code block of 10 KB and
// a table with a cell of 200 KB, between short paragraphs.
std::string replyText() {
  auto words = [](size_t n, int seed) {
    static const char* const kWords[] = {"alpha", "**beta**", "gamma", "`delta`", "epsilon", "[zeta](https://z.example)",
                                         "eta",   "theta",    "iota",  "kappa",   "lambda",  "mu"};
    std::string s;
    for (unsigned i = unsigned(seed); s.size() < n; i = i * 1103515245u + 12345u) {
      s += kWords[(i >> 16) % 12];
      s += ' ';
    }
    if (seed % 3 == 0) s += "\u05E9\u05DC\u05D5\u05DD ";
    return s + "end";
  };
  std::string text = "Opening words.";
  for (int i = 0; i < 8; i++) text += "\n\n" + words(size_t(8 + (i * 7) % 13) << 10, i);
  text += "\n\n- " + words(8 << 10, 20) + "\n- a short item\n\n> " + words(8 << 10, 21);
  text += "\n\n```\n";
  while (text.size() < 160 << 10) text += "let value = compute(1, \"zeta\");\n";
  text += "```\n\n| text | note |\n|---|---|\n| " + words(200 << 10, 22) + " | the long one |\n| short | cell |";
  return text + "\n\nClosing words.";
}

struct ChatPane {
  Win w{720, 480};
  std::shared_ptr<const Doc> doc;
  Selecting sel;
  State state;
  // Units handed to the selection with their Ids (else built whole every
  // frame), and measured by Id too (the chat measures them by their text).
  bool byId, extentById;
  // Long units that came with their text, since the last take.
  int built = 0;

  ChatPane(std::shared_ptr<const Doc> d, bool byId, bool extentById)
      : doc(std::move(d)), byId(byId), extentById(extentById) {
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
          o.Width = 600;
          o.Style = ChatStyle(th);
          o.State = &state;
          sel.Options(o);
          if (this->byId) bind(o);
          Render(c, *doc, o);
        });
      });
      sel.End(c);
    };
  }
  // The chat's binding of units to the selection.
  void bind(Options& o) {
    auto block = [](const TextUnit& u) {
      selection::Block b;
      b.Kind = u.Code ? selection::kCodeBlock : 0;
      b.Objects = u.Objects;
      b.Id = u.Id;
      return b;
    };
    o.Kept = [this, block](const TextUnit& u) { return sel.cache.Holds(u.Key, block(u), {u.Font, u.Size, u.LineHeight}); };
    o.Extent = [this, block](const TextUnit& u) {
      selection::Block b = block(u);
      if (!extentById) b.Id = 0;
      b.Spans = u.Spans;
      return sel.cache.Extent(u.Key, b, {u.Font, u.Size, u.LineHeight});
    };
    o.Text = [this, block](ui::Context& c, TextUnit u) {
      if (u.Id != 0 && !u.Spans.empty()) built++;
      selection::Block b = block(u);
      b.Spans = std::move(u.Spans);
      selection::Laid l = sel.cache.Text(u.Key, b, {u.Font, u.Size, u.LineHeight}, u.Width);
      int base = 0;
      if (auto it = sel.rows[0].bases.find(u.Key); it != sel.rows[0].bases.end()) base = it->second;
      return sel.ct.LinkedText(c, "d", base, l, u.Color, std::move(u.Links));
    };
  }
  void scrollTo(float y) {
    sel.Scroll().Y = y;
    for (int i = 0; i < 4; i++) w.t->Frame();
  }
};

// The same pieces with the same text and lines, at the same places.
void samePieces(const ChatPane& a, const ChatPane& b) {
  std::vector<selection::Painted> pa = a.sel.ct.Painted(), pb = b.sel.ct.Painted();
  ASSERT_FALSE(pa.empty());
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pa[i].Base, pb[i].Base);
    EXPECT_EQ(pa[i].Rect.X, pb[i].Rect.X);
    EXPECT_EQ(pa[i].Rect.Y, pb[i].Rect.Y);
    EXPECT_EQ(pa[i].Rect.W, pb[i].Rect.W);
    EXPECT_EQ(pa[i].Rect.H, pb[i].Rect.H);
    ASSERT_TRUE(pa[i].Layout && pb[i].Layout);
    EXPECT_EQ(pa[i].Layout->shaped->Text(), pb[i].Layout->shaped->Text());
    ASSERT_EQ(pa[i].Layout->Lines.size(), pb[i].Layout->Lines.size());
    for (size_t k = 0; k < pa[i].Layout->Lines.size(); k++) {
      EXPECT_EQ(pa[i].Layout->Lines[k].Start, pb[i].Layout->Lines[k].Start);
      EXPECT_EQ(pa[i].Layout->Lines[k].End, pb[i].Layout->Lines[k].End);
    }
  }
}

TEST(KeptUnits, DrawWhatUnitsBuiltEveryFrameDraw) {
  auto doc = std::make_shared<const Doc>(ParseWith(replyText(), false));
  for (bool extentById : {false, true}) {
    SCOPED_TRACE(extentById ? "measured by Id" : "measured by text");
    ChatPane whole(doc, false, false), kept(doc, true, extentById);
    for (int i = 0; i < 3; i++) {
      whole.w.t->Frame();
      kept.w.t->Frame();
    }
    EXPECT_GT(kept.built, 0);
    EXPECT_EQ(kept.state.units.size(), 11u) << "the paragraphs, the list's and the quote's and the long cell";
    EXPECT_EQ(kept.state.cells.size(), 1u);
    const float maxY = whole.sel.Scroll().MaxY;
    ASSERT_GT(maxY, 10000) << "the reply is long";
    EXPECT_EQ(kept.sel.Scroll().MaxY, maxY);
    for (float y : {0.0f, 1500.0f, maxY / 3, maxY / 2, maxY - 3000, maxY, 0.0f}) {
      SCOPED_TRACE(y);
      whole.scrollTo(y);
      kept.scrollTo(y);
      EXPECT_EQ(kept.sel.Scroll().Y, whole.sel.Scroll().Y);
      samePieces(whole, kept);
    }
    // With nothing changed no long unit comes with its text; measured by
    // its text, the long cell does (a copy of the unit built once).
    kept.w.t->Frame();
    kept.built = 0;
    kept.w.t->Frame();
    kept.w.t->Frame();
    EXPECT_EQ(kept.built, extentById ? 0 : 2);
  }
}

}  // namespace
}  // namespace nadro::markdown
