#include "internal/markdown/render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/kit/kit_test_fixture.h"
#include "ruvo/internal/scene/image.h"
#include "internal/theme/fonts.h"
#include "ruvo/ui/glyphs.h"
#include "base/utf/utf.h"

namespace nadro::markdown {
namespace {

using kit::Win;
namespace platform = ruvo::platform;
namespace scene = ruvo::scene;
using platform::AccessChecked;

Block blockOf(std::string_view text) {
  Doc d = ParseWith(text, false);
  EXPECT_EQ(d.Blocks.size(), 1u) << text;
  return d.Blocks.empty() ? Block{} : d.Blocks[0];
}

TEST(Margins, ByKind) {
  struct Case {
    const char* text;
    bool tight;
    Margins want;
  } cases[] = {
      {"para", true, {0, 0, true, true}},
      {"para", false, {10, 10, true, true}},
      {"![a](b.png)", false, {10, 10, true, true}},
      {"# h", false, {16, 8, true, false}},
      {"## h", false, {14, 6, true, false}},
      {"### h", false, {12, 4, true, false}},
      {"#### h", false, {0, 0, false, false}},
      {"---", false, {12, 12, false, false}},
      {"$$\nx\n$$", false, {10.875f, 10.875f, false, false}},
      {"- a", false, {8, 8, false, false}},
      {"> q", false, {8, 8, false, false}},
      {"```\nc\n```", true, {8, 8, false, false}},
      {"|a|\n|-|\n|b|", false, {8, 8, false, false}},
  };
  for (const auto& tc : cases) EXPECT_EQ(margins(blockOf(tc.text), tc.tight), tc.want) << tc.text;
}

TEST(MarkerHang, ByLastNumber) {
  struct Case {
    const char* text;
    float want;
  } cases[] = {
      {"98. a\n99. b\n100. c", 14.5f * 2.15f - 14},  // 17.175
      {"1. a\n2. b", 0},                             // 14.5 × 0.95 < 14
      {"- a\n- b", 0},
      {"10. a", 14.5f * 1.55f - 14},
  };
  for (const auto& tc : cases) EXPECT_NEAR(markerHang(blockOf(tc.text), 14.5f, 14), tc.want, 1e-4) << tc.text;
}

TEST(Costs, WalksNestedBlocksAndCells) {
  struct Case {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"abc", {63}},
      {"abc\n\n```\nxy\n```", {63, 62}},
      {"- a\n  - bc", {60 + 61 + 60 + 62}},
      {"> q", {60 + 61}},
      {"|a|bb|\n|-|-|\n|c|", {60 + 60 + 4}},
      {"![alt](img.png)", {60 + 7}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Costs(ParseWith(tc.text, false)), tc.want) << tc.text;

  // The parser caps nesting; every level is still walked.
  std::string deep(80, '>');
  Doc d = ParseWith(deep + " x", false);
  ASSERT_EQ(Costs(d).size(), 1u);
  EXPECT_GE(Costs(d)[0], 64 * 60);
}

TEST(ExternalTarget, OnlyWebAndMail) {
  struct Case {
    const char* target;
    bool want;
  } cases[] = {
      {"https://example.com", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"vscode://x", false},
      {"https:", false},             {"relative/path.md", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(externalTarget(tc.target), tc.want) << tc.target;
}

// A window drawing one document, with its state kept across frames.
struct Page {
  Win w{600, 800};
  Doc doc;
  State state;
  Options opts;
  ui::Rect root;
  std::vector<ui::Rect> scrollers;
  std::vector<std::string> opened;

  // inScroll puts the document in a padded column of a vertical scroller,
  // as the chat and the window tests hold it.
  explicit Page(std::string_view text, bool inScroll = false) : doc(ParseWith(text, false)) {
    opts.Key = "m";
    opts.State = &state;
    opts.OpenLink = [this](std::string_view t) { opened.emplace_back(t); };
    opts.Sideways = [this](const ui::Element& e) { scrollers.push_back(e.Bounds()); };
    w.show([this, inScroll](ui::Context& c) {
      scrollers.clear();
      if (!inScroll) {
        root = Render(c, doc, opts).Bounds();
        return;
      }
      ui::Scroll(c).Fill().Children([&] {
        ui::Column(c).Padding({16}).Children([&] { root = Render(c, doc, opts).Bounds(); });
      });
    });
    frame();
  }
  // One more frame, so that bounds read while building are the settled ones.
  void frame() {
    w.t->Frame();
    w.settle();
  }
  std::vector<platform::AccessNode> buttons(const std::string& name) { return w.nodes(ui::RoleButton, name); }
};

TEST(Render, CodeBlockGapsCollapseAndTrailingSpacer) {
  Page p("```\na\n```\n\n```\nb\n```");
  auto copies = p.buttons("Copy code");
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(p.scrollers.size(), 2u);
  float block = p.scrollers[0].H + 2;  // the scroller inside a border of 1
  // A code block as first block keeps its top margin of 8; buttons sit 6
  // inside the block's border of 1.
  EXPECT_NEAR(copies[0].Bounds.Y - p.root.Y, 8 + 1 + 6, 0.01);
  // Bottom 8 and top 8 collapse to one gap of 8.
  EXPECT_NEAR(copies[1].Bounds.Y - copies[0].Bounds.Y, block + 8, 0.01);
  // A reply ending in a code block gets a spacer of 8.
  EXPECT_NEAR(p.root.H, 8 + block + 8 + block + 8, 0.01);
}

TEST(Render, CopyCodeShowsCheckForOneAndAHalfSecondsWithoutInput) {
  Page p("```\nlet x = 1\n```");
  auto before = p.w.node(ui::RoleButton, "Copy code");
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->States & AccessChecked);
  ui::Time clicked = p.w.t->Now();
  p.w.clickNode(ui::RoleButton, "Copy code");
  EXPECT_EQ(p.w.host().clipboard, "let x = 1");
  EXPECT_TRUE(p.w.node(ui::RoleButton, "Copy code")->States & AccessChecked);
  // The renderer asked for exactly one frame when the copied look ends.
  EXPECT_EQ(p.w.host().afterAt, clicked + std::chrono::milliseconds(1200));
  p.w.wait(std::chrono::milliseconds(1199));
  EXPECT_TRUE(p.w.node(ui::RoleButton, "Copy code")->States & AccessChecked);
  p.w.wait(std::chrono::milliseconds(1));
  EXPECT_FALSE(p.w.node(ui::RoleButton, "Copy code")->States & AccessChecked);
}

TEST(Render, WrapCodeSwapsTheScrollerForWrappedText) {
  Page p("```\nsome code\n```");
  EXPECT_EQ(p.scrollers.size(), 1u);
  p.w.clickNode(ui::RoleButton, "Wrap code");
  p.frame();
  EXPECT_TRUE(p.state.Wrapped("m.0"));
  EXPECT_TRUE(p.w.node(ui::RoleButton, "Wrap code")->States & AccessChecked);
  EXPECT_EQ(p.scrollers.size(), 0u);
  p.w.clickNode(ui::RoleButton, "Wrap code");
  p.frame();
  EXPECT_FALSE(p.state.Wrapped("m.0"));
  EXPECT_EQ(p.scrollers.size(), 1u);
}

TEST(Render, LimitDrawsFirstBlocksOnly) {
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 3}, {-1, 3}, {3, 3}, {7, 3}, {2, 2}, {1, 1}};
  for (const auto& tc : cases) {
    Page p("```\na\n```\n\n```\nb\n```\n\n```\nc\n```");
    p.opts.Limit = tc.limit;
    p.frame();
    EXPECT_EQ(p.buttons("Copy code").size(), tc.want) << tc.limit;
  }
}

TEST(Render, MultiRunLinkIsOneTargetAndUnknownSchemesStayClosed) {
  Page p("[a **bold** link](https://example.com/x)");
  p.w.click(p.root.X + 4, p.root.Y + 10);
  ASSERT_EQ(p.opened, (std::vector<std::string>{"https://example.com/x"}));

  // Without a handler only web and mail targets reach the system.
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"[go](https://example.com/y)", {"https://example.com/y"}},
      {"[go](javascript:alert(1))", {}},
      {"[go](file:///etc/passwd)", {}},
      {"[go](vscode://open?x)", {}},
      // An e-mail autolink's target is its mailto: form.
      {"a@b.co", {"mailto:a@b.co"}},
      {"<a@b.co>", {"mailto:a@b.co"}},
  };
  for (const auto& tc : cases) {
    Page q(tc.text);
    q.opts.OpenLink = nullptr;
    q.frame();
    q.w.click(q.root.X + 4, q.root.Y + 10);
    EXPECT_EQ(q.w.host().opened, tc.want) << tc.text;
  }
}

TEST(Render, ImagesScaleToHeight420AndFallBackToAPlaceholder) {
  struct Case {
    int w, h;
    bool drawn;
    float ww, wh;
  } cases[] = {
      {800, 1000, true, 336, 420},
      {300, 200, true, 300, 200},
      {0, 100, false, 0, 0},
      {100, 0, false, 0, 0},
  };
  for (const auto& tc : cases) {
    Page p("![alt text](pic.png)");
    std::shared_ptr<ui::Bitmap> bmp;
    if (tc.w > 0 && tc.h > 0)
      bmp = ui::NewBitmap(scene::NewImageRGBA(tc.w, tc.h, std::vector<uint8_t>(size_t(tc.w) * tc.h * 4, 200)));
    else {
      bmp = std::make_shared<ui::Bitmap>();
      bmp->w = tc.w;
      bmp->h = tc.h;
    }
    std::vector<ui::Rect> images;
    p.opts.Image = [&](std::string_view src) { return src == "pic.png" ? bmp : nullptr; };
    p.opts.OnImage = [&](std::string_view, const ui::Element& e) { images.push_back(e.Bounds()); };
    p.frame();
    images.clear();
    p.frame();
    ASSERT_EQ(images.empty(), !tc.drawn) << tc.w << "x" << tc.h;
    if (tc.drawn) {
      EXPECT_NEAR(images.back().W, tc.ww, 0.01);
      EXPECT_NEAR(images.back().H, tc.wh, 0.01);
    } else {
      EXPECT_TRUE(p.w.node(ui::RoleText, "alt text")) << "placeholder shows the alt text";
    }
  }
}

TEST(Render, TaskItemsShowTheirCheckState) {
  Page p("- [x] done\n- [ ] open");
  auto boxes = p.w.nodes(ui::RoleCheckbox);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].States & AccessChecked);
  EXPECT_FALSE(boxes[1].States & AccessChecked);
}

TEST(Render, DeepNestingRenders) {
  Page p(std::string(80, '>') + " deep\n\n```\nz\n```");
  EXPECT_EQ(p.buttons("Copy code").size(), 1u);
  EXPECT_GT(p.root.H, 0);
}

TEST(ChatStyleTest, MutedForcesTextColoursOnly) {
  const theme::Theme& t = theme::Default();
  Style s = ChatStyle(t);
  EXPECT_EQ(s.color(s.Link), s.Link);
  Color grey{100, 100, 100, 255};
  Style m = s.Muted(grey);
  for (Color c : {m.Text, m.Link, m.Marker, m.Code, m.BlockText}) EXPECT_EQ(m.color(c), grey);
  EXPECT_EQ(m.CodeBg, s.CodeBg);
  EXPECT_EQ(m.BlockBorder, s.BlockBorder);
  EXPECT_EQ(s.Text, t.Ink.Alpha(0.85f));
  EXPECT_EQ(s.Mono, "JetBrains Mono");
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

TEST(DocMargins, ByKind) {
  Style s = PreviewStyle(theme::Default());
  struct Case {
    const char* text;
    bool tight;
    Margins want;
  } cases[] = {
      {"para", true, {0, 0, true, true}},
      {"para", false, {0, 13.5f, true, true}},
      {"# h", false, {1.4f * 21.6f, 0.55f * 21.6f, true, true}},
      {"###### h", false, {1.4f * 15.2f, 0.55f * 15.2f, true, true}},
      {"- a", true, {0.35f * 13.5f, 0, false, false}},
      {"- a", false, {0, 13.5f, true, true}},
      {"---", false, {1.5f * 13.5f, 1.5f * 13.5f, true, true}},
      {"$$\nx\n$$", false, {13.5f, 13.5f, true, true}},
      {"```\nc\n```", false, {0, 13.5f, true, true}},
  };
  for (const auto& tc : cases) EXPECT_EQ(docMargins(blockOf(tc.text), tc.tight, s), tc.want) << tc.text;
  // Levels outside 1 to 6 are sized as the nearest level.
  Block h;
  h.Kind = blockkind::Heading;
  h.Level = 7;
  EXPECT_EQ(docMargins(h, false, s).top, 1.4f * 15.2f);
  h.Level = 0;
  EXPECT_EQ(docMargins(h, false, s).top, 1.4f * 21.6f);
}

struct DocPage : Page {
  explicit DocPage(std::string_view text) : Page(text) {
    opts.Style = PreviewStyle(theme::Default());
    frame();
  }
  platform::AccessNode text(const std::string& label) {
    auto n = w.node(ui::RoleText, label);
    EXPECT_TRUE(n) << label;
    return n ? *n : platform::AccessNode{};
  }
};

TEST(DocRender, GapsBetweenBlocks) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
    float gap;
  } cases[] = {
      {"alpha\n\nbeta", "alpha", "beta", 13.5f},
      {"# Title\n\nbeta", "Title", "beta", 11.88f},
  };
  for (const auto& tc : cases) {
    DocPage p(tc.text);
    auto a = p.text(tc.first), b = p.text(tc.second);
    float below = float(a.Bounds.Y + a.Bounds.H);
    // A level-1 heading's rule sits under padding 0.35 × 21.6 and a border of 1.
    if (std::string_view(tc.text).starts_with("#")) below += 0.35f * 21.6f + 1;
    EXPECT_NEAR(float(b.Bounds.Y) - below, tc.gap, 0.01) << tc.text;
  }
}

TEST(DocRender, NestedBulletsAndNoCodeButtons) {
  DocPage p("- a\n  - b\n    - c\n\n```\nx\n```\n\n1. n\n   1. m");
  EXPECT_EQ(p.w.nodes(ui::RoleText, "•").size(), 1u);
  EXPECT_EQ(p.w.nodes(ui::RoleText, "◦").size(), 2u);
  EXPECT_EQ(p.w.nodes(ui::RoleText, "1.").size(), 2u);
  EXPECT_TRUE(p.buttons("Copy code").empty());
  EXPECT_TRUE(p.buttons("Wrap code").empty());
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

TEST(Render, VisualLinesAndSourceFallbacks) {
  const std::string line = "::nadro-visual{file=\"/home/u/p/.nadro/visuals/chart.html\" title=\"Sales\"}";
  struct Case {
    std::string text;
    std::vector<VisualRef> cards;
    size_t codeBlocks;
  } cases[] = {
      {line, {{"/home/u/p/.nadro/visuals/chart.html", "Sales"}}, 0},
      {"```\n" + line + "\n```", {}, 1},
      // Without a diagram service a diagram is shown as a code block.
      {"```mermaid\ngraph TD; A-->B\n```", {}, 1},
  };
  for (const auto& tc : cases) {
    Page p(tc.text);
    std::vector<VisualRef> cards;
    p.opts.Visual = [&](ui::Context& c, const VisualRef& v) {
      cards.push_back(v);
      return ui::Text(c, "card");
    };
    p.frame();
    cards.resize(std::min(cards.size(), size_t(1)));
    EXPECT_EQ(cards, tc.cards) << tc.text;
    EXPECT_EQ(p.buttons("Copy code").size(), tc.codeBlocks) << tc.text;
  }
  // Without a card builder the line shows its label.
  Page p(line);
  EXPECT_TRUE(p.w.node(ui::RoleText, "◇ Sales"));
  // Math without a renderer is its TeX source.
  Page m("$$\n\\frac{a}{b}\n$$");
  EXPECT_TRUE(m.w.node(ui::RoleText, "\\frac{a}{b}"));
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

TEST(VisualLabel, TitleElseLastPathComponent) {
  struct Case {
    const char* file;
    const char* title;
    const char* want;
  } cases[] = {
      {"/p/.nadro/visuals/chart.html", "Chart", "Chart"},
      {"/p/.nadro/visuals/chart.html", "", "chart.html"},
      {"/p/dir//", "", "dir"},
      {"///", "", "/"},
      {"", "", "."},
      {"plain", "", "plain"},
  };
  for (const auto& tc : cases) EXPECT_EQ(visualLabel(tc.file, tc.title), tc.want) << tc.file;
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

std::vector<scene::Op> opsOf(Win& w, uint8_t kind) {
  std::vector<scene::Op> out;
  if (!w.host().last) return out;
  for (const auto& op : w.host().last->Ops)
    if (op.Kind == kind) out.push_back(op);
  return out;
}

size_t fillsOf(Win& w, Color c) {
  size_t n = 0;
  for (const auto& op : opsOf(w, scene::KindFill)) n += op.Color == c;
  return n;
}

TEST(DocRender, TaskListsTakeTheNarrowMarkerColumn) {
  struct Case {
    const char* text;
    float column;  // where the item text starts
  } cases[] = {
      {"- plain\n- more", 1.4f * 13.5f},
      // One task item narrows every item's marker column; "•" and its
      // padding hang out to the left.
      {"- [ ] task\n- plain", 0.4f * 13.5f},
  };
  for (const auto& tc : cases) {
    DocPage p(tc.text);
    auto bullets = p.w.nodes(ui::RoleText, "•");
    auto plain = p.w.nodes(ui::RoleText, "plain");
    ASSERT_FALSE(bullets.empty()) << tc.text;
    ASSERT_FALSE(plain.empty()) << tc.text;
    EXPECT_NEAR(plain[0].Bounds.X - p.root.X, tc.column, 0.01) << tc.text;
    // The marker ends where the column ends.
    EXPECT_NEAR(bullets[0].Bounds.X + bullets[0].Bounds.W - p.root.X, tc.column, 0.01) << tc.text;
  }
  // The task box follows a spacer as wide as the marker column, then its margin of 1.
  DocPage p("- [x] task\n- plain");
  auto boxes = p.w.nodes(ui::RoleCheckbox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].Bounds.X - p.root.X, 0.4f * 13.5f + 1, 0.01);
}

TEST(DocRender, ZebraRowsTintEverySecondBodyRow) {
  Style s = PreviewStyle(theme::Default());
  struct Case {
    const char* text;
    size_t tinted;  // cells
  } cases[] = {
      {"|a|b|\n|-|-|\n|1|2|", 0},
      {"|a|b|\n|-|-|\n|1|2|\n|3|4|\n|5|6|", 2},
      {"|a|b|\n|-|-|\n|1|2|\n|3|4|\n|5|6|\n|7|8|", 4},
  };
  for (const auto& tc : cases) {
    DocPage p(tc.text);
    EXPECT_EQ(fillsOf(p.w, s.Doc->RowTint), tc.tinted) << tc.text;
    EXPECT_EQ(fillsOf(p.w, s.HeaderBg), 2u) << tc.text;
  }
}

TEST(DocRender, LinksAreUnderlinedInTheDocumentLookOnly) {
  Style s = PreviewStyle(theme::Default());
  DocPage doc("see [the site](https://example.com)");
  EXPECT_GT(fillsOf(doc.w, s.Doc->LinkLine), 0u);
  Page chat("see [the site](https://example.com)");
  EXPECT_EQ(fillsOf(chat.w, s.Doc->LinkLine), 0u);
}

TEST(DocRender, ImagesScaleDownToTheWidthAndFallBackToAPlaceholder) {
  struct Case {
    int w, h;
    float width;
    bool drawn;
    float ww, wh;
  } cases[] = {
      {800, 400, 400, true, 400, 200},
      {300, 200, 400, true, 300, 200},
      {800, 1000, 0, true, 800, 1000},  // width unknown: natural size
      {0, 100, 400, false, 0, 0},
      {100, 0, 400, false, 0, 0},
  };
  for (const auto& tc : cases) {
    DocPage p("![alt text](pic.png)");
    std::shared_ptr<ui::Bitmap> bmp;
    if (tc.drawn) {
      bmp = ui::NewBitmap(scene::NewImageRGBA(tc.w, tc.h, std::vector<uint8_t>(size_t(tc.w) * tc.h * 4, 200)));
    } else {
      bmp = std::make_shared<ui::Bitmap>();
      bmp->w = tc.w;
      bmp->h = tc.h;
    }
    p.w.resize(1200, 1200);
    p.opts.Width = tc.width;
    p.opts.Image = [&](std::string_view) { return bmp; };
    p.frame();
    ASSERT_EQ(opsOf(p.w, scene::KindImage).empty(), !tc.drawn) << tc.w << "x" << tc.h;
    if (tc.drawn) {
      // The image element's box is the one its border of 1 is drawn around.
      Style s = PreviewStyle(theme::Default());
      std::optional<scene::Op> frame;
      for (const auto& op : opsOf(p.w, scene::KindFill))
        if (op.BorderColor == s.ImageBorder && op.Border[0] == 1) frame = op;
      ASSERT_TRUE(frame);
      EXPECT_NEAR(frame->Rect.W, tc.ww, 0.01);
      EXPECT_NEAR(frame->Rect.H, tc.wh, 0.01);
    } else {
      EXPECT_TRUE(p.w.node(ui::RoleText, "alt text"));
    }
  }
}

TEST(PreviewStyleTest, DocumentValues) {
  const theme::Theme& t = theme::Default();
  Style s = PreviewStyle(t);
  ASSERT_TRUE(s.Doc);
  EXPECT_EQ(s.Size, 13.5f);
  EXPECT_EQ(s.LineHeight, 1.65f);
  EXPECT_EQ(s.Link, s.LinkHover);
  EXPECT_EQ(s.Code, t.Ink.Mix(t.AccentDim, 0.7f));
  EXPECT_EQ(s.Doc->HeadingSizes[0], 21.6f);
  EXPECT_EQ(s.Doc->LinkLine, t.AccentDim.Alpha(0.45f));
  EXPECT_EQ(s.Doc->RowTint, t.Ink.Alpha(0.02f));
  // The chat values it keeps.
  Style chat = ChatStyle(t);
  EXPECT_EQ(s.Sans, chat.Sans);
  EXPECT_EQ(s.ButtonOn, chat.ButtonOn);
  EXPECT_FALSE(chat.Doc);
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

TEST(UIFont, MarkersAndSignsShapeWithoutMissingGlyphs) {
  Win w(100, 100);  // the text system of a window
  // The app's own fonts first, as at start-up; fontconfig covers the rest.
  ASSERT_FALSE(theme::RegisterFonts()) << "scripts/setup puts the fonts in third_party/fonts";
  Style s = ChatStyle(theme::Default());
  struct Case {
    std::string_view text;
    const std::string& family;
  };
  // The inline code's padding is drawn in the code's font.
  std::vector<Case> cases = {{kCodePad, s.Mono}};
  for (std::string_view text : {"•", "◦", "◇", "↓", "↑", "↕", "−", "…"}) cases.push_back({text, s.Sans});
  for (const Case& c : cases) {
    ui::Font f;
    f.Family = c.family;
    f.Size = s.Size;
    auto glyphs = ui::Shape(c.text, f);
    ASSERT_EQ(glyphs.size(), 1u) << c.text;
    EXPECT_NE(glyphs[0].id, 0u) << c.text << " has no glyph in " << c.family << " or its fallbacks";
  }
  // The check sees a missing glyph: a private-use code point has none.
  ui::Font f;
  f.Family = s.Sans;
  f.Size = s.Size;
  auto none = ui::Shape("\U0010FFFD", f);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, 0u);
}

}  // namespace
}  // namespace nadro::markdown

#include "internal/markdown/diagrams_test_fixture.h"
#include "testing/heap.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::markdown {
namespace {

struct ServicePage {
  std::shared_ptr<FakeRaster> fake = std::make_shared<FakeRaster>();
  std::optional<Page> p;
  explicit ServicePage(std::string_view text, std::function<void(Options&)> more = {}, bool inScroll = false) {
    p.emplace(text, inScroll);
    p->doc = ParseWith(text, true);
    p->opts.Diagrams = DiagramsOver(fake);
    if (more) more(p->opts);
    p->frame();
  }
  // Answers until nothing more is asked (a first paint at scale 1 asks
  // again at that scale).
  void answer() {
    for (int i = 0; i < 4 && !fake->pending.empty(); i++) {
      fake->answerAll();
      p->frame();
    }
  }
};

TEST(RenderMath, DisplayFormulaSourceUntilImageThenSideways) {
  ServicePage s("$$\nE = mc^2\n$$", [](Options& o) { o.Style = ChatStyle(theme::Default()); });
  EXPECT_TRUE(s.p->w.node(ui::RoleText, "E = mc^2"));  // the source while rendering
  ASSERT_EQ(s.fake->seen.size(), 1u);
  const webview::RenderRequest& req = s.fake->seen[0];
  EXPECT_EQ(req.Kind, "math");
  EXPECT_TRUE(req.Display);
  Style st = ChatStyle(theme::Default());
  EXPECT_EQ(req.Ink, cssColor(st.Text));
  EXPECT_EQ(req.Size, st.Size);
  s.answer();
  // The first paint reports the window's scale (1 here): the formula is
  // asked again at that scale.
  EXPECT_EQ(s.fake->seen.back().Scale, 1);
  EXPECT_FALSE(s.p->w.node(ui::RoleText, "E = mc^2"));
  EXPECT_TRUE(s.p->scrollers.empty());

  // Wider than the column: a sideways scroller, not a smaller image, kept
  // to the column (the formula does not widen the reply), directly in the
  // window and in a padded column of a vertical scroller.
  for (bool inScroll : {false, true}) {
    ServicePage wide("$$\n\\sum\n$$", {}, inScroll);
    wide.fake->w = 2000;
    wide.fake->box = webview::MathBox{2, 1996, 3, 17, 14};
    wide.answer();
    ASSERT_EQ(wide.p->scrollers.size(), 1u) << inScroll;
    float col = inScroll ? 600 - 32 : 600;
    EXPECT_GT(wide.p->scrollers[0].W, 0) << inScroll;
    EXPECT_LE(wide.p->scrollers[0].W, col) << inScroll;
    EXPECT_LE(wide.p->root.W, col) << inScroll;
  }

  // A box outside its image counts as no result: the source stays.
  ServicePage bad("$$\nx\n$$");
  bad.fake->box = webview::MathBox{30, 36, 3, 17, 14};
  bad.answer();
  EXPECT_TRUE(bad.p->w.node(ui::RoleText, "x"));
}

TEST(RenderMath, InlineInksAndObjects) {
  std::vector<TextUnit> units;
  ServicePage s("a $$x$$ **$$y$$** [$$z$$](https://e.example)", [&](Options& o) {
    o.Style = ChatStyle(theme::Default());
    o.Text = [&](ui::Context& c, TextUnit u) {
      units.push_back(u);
      return ui::Text(c, "unit");
    };
  });
  Style st = ChatStyle(theme::Default());
  std::map<std::string, std::string> inks;
  for (const auto& r : s.fake->seen) inks[r.Source] = r.Ink;
  EXPECT_EQ(inks["x"], cssColor(st.color(st.Text)));
  EXPECT_EQ(inks["y"], cssColor(st.color(st.Strong)));
  EXPECT_EQ(inks["z"], cssColor(st.color(st.Link)));
  ASSERT_FALSE(units.empty());
  EXPECT_TRUE(units.back().Objects.empty());  // still rendering: sources
  units.clear();
  s.answer();
  ASSERT_FALSE(units.empty());
  const auto& objs = units.back().Objects;
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[0].W, 36);
  EXPECT_EQ(objs[0].Ascent, 11);
  EXPECT_EQ(objs[0].Descent, 3);
  EXPECT_EQ(objs[0].ImageX, -2);
  EXPECT_EQ(objs[0].ImageY, -14);
  EXPECT_EQ(units.back().Spans[size_t(objs[0].Span)].Text, "x");
}

// A long unit (a paragraph or a code block) still laid out by the owner of
// the selection comes without its text; its Id names the parse, the key and
// the look, so a new look gets a new Id and a full unit. A unit is long when
// it is drawn with more code points than the selection lays out at once
// (padding and isolates included); short units always come whole and have
// no Id.
TEST(RenderUnits, LongUnitsComeWithoutTheirTextWhileKept) {
  std::string words;
  while (words.size() < 90 * 1024) words += "alpha beta gamma delta epsilon zeta eta theta iota [kappa](https://e.example) ";
  std::string mid;
  while (mid.size() < 12 * 1024) mid += "alpha **beta** gamma `delta` epsilon [zeta](https://z.example) eta ";
  std::string lines;
  while (lines.size() < 70 * 1024) lines += "let x = 1;\n";
  const size_t piece = size_t(selection::kPieceRunes);
  std::string cjk;
  for (size_t i = 0; i < 3000; i++) cjk += "\u6F22";  // 9,000 bytes, 3,000 code points
  struct tc {
    const char* name;
    std::string text;
    bool code, long_;
  } cases[] = {
      {"paragraph", words, false, true},
      {"paragraph of 12 KB", mid, false, true},
      {"paragraph one code point past a piece", std::string(piece + 1, 'a'), false, true},
      {"paragraph of one piece", std::string(piece, 'a'), false, false},
      {"paragraph of 9 KB in 3,000 code points", cjk, false, false},
      // 4,095 code points of its own; the code's padding takes it past.
      {"paragraph past a piece by its code's padding", std::string(piece - 3, 'a') + " `x`", false, true},
      // 4,095 of its own again; the isolates around the link (the Hebrew
      // letter asks for them) take it past.
      {"paragraph past a piece by its isolates", std::string(piece - 5, 'a') + " \u05D0 [b](https://e.example)",
       false, true},
      {"the same without the isolates", std::string(piece - 5, 'a') + " c [b](https://e.example)", false, false},
      {"code block", "```\n" + lines + "```", true, true},
      {"code block of 12 KB", "```\n" + lines.substr(0, 12 * 1024) + "```", true, true},
      {"code block one code point past a piece", "```\n" + std::string(piece + 1, 'x') + "\n```", true, true},
      {"code block of one piece", "```\n" + std::string(piece, 'x') + "\n```", true, false},
      {"short paragraph", "a short one", false, false},
  };
  for (const tc& t : cases) {
    SCOPED_TRACE(t.name);
    Page p(t.text);
    std::vector<TextUnit> units;
    bool kept = false;
    uint64_t keptId = 0;  // what the owner holds
    p.opts.Text = [&](ui::Context& c, TextUnit u) {
      units.push_back(u);
      return ui::Box(c).Height(10);
    };
    p.opts.Kept = [&](const TextUnit& u) { return kept && u.Id == keptId; };
    auto frame = [&] {
      units.clear();
      p.frame();
      EXPECT_FALSE(units.empty());
      return units.empty() ? TextUnit{} : units.back();
    };
    const TextUnit whole = frame();
    EXPECT_EQ(whole.Code, t.code);
    EXPECT_FALSE(whole.Spans.empty());
    EXPECT_EQ(whole.Id != 0, t.long_);
    // Long exactly when the selection cuts it into pieces.
    size_t drawn = 0;
    for (const ui::Span& sp : whole.Spans) drawn += base::utf::RuneCount(sp.Text);
    EXPECT_EQ(drawn > piece, t.long_) << drawn;
    keptId = whole.Id;
    kept = true;
    const TextUnit probe = frame();
    EXPECT_EQ(probe.Id, whole.Id);
    EXPECT_EQ(probe.Spans.empty(), t.long_);
    EXPECT_EQ(probe.Code, t.code);
    EXPECT_EQ(probe.Font, whole.Font);
    EXPECT_EQ(probe.Links.size(), whole.Links.size());
    kept = false;
    const TextUnit again = frame();
    EXPECT_FALSE(again.Spans.empty());
    EXPECT_TRUE(again.Spans == whole.Spans);
    EXPECT_EQ(again.Id, whole.Id);
    // Another look: another Id, and the unit whole.
    Style other = ChatStyle(theme::Default());
    other.Link = ui::Color(1, 2, 3, 255);
    other.BlockText = ui::Color(4, 5, 6, 255);
    p.opts.Style = other;
    kept = true;
    const TextUnit restyled = frame();
    if (t.long_) {
      EXPECT_NE(restyled.Id, whole.Id);
      EXPECT_FALSE(restyled.Spans.empty());
    }
  }
}

// A table measures its cells every frame. A long cell is built once: later
// frames measure the unit built then, and while the owner of the selection
// says it holds the cell's layout, draw it without its text; when it no
// longer does, the cell comes whole again, as built. Short cells are built
// every frame, as before.
TEST(RenderUnits, ALongTableCellIsBuiltOnce) {
  std::string cell;
  while (cell.size() < 300 * 1024) cell += "alpha **beta** `gamma` [delta](https://d.example) epsilon ";
  Page p("");
  p.doc = ParseWith("| a | b |\n|---|---|\n| " + cell + " | short |\n", false);
  p.opts.Style = ChatStyle(theme::Default());
  p.opts.Width = 560;
  p.opts.TextCells = true;
  const std::string longKey = "m.0.r0.0", shortKey = "m.0.r0.1";
  std::map<std::string, const TextUnit*> measured;  // by key, of the last frame
  std::map<std::string, TextUnit> drawn;
  std::map<std::string, std::vector<ui::Span>> measuredSpans;
  p.opts.Extent = [&](const TextUnit& u) {
    measured[u.Key] = &u;
    measuredSpans[u.Key] = u.Spans;
    return std::pair{10.0f, 100.0f};
  };
  std::set<uint64_t> held;
  bool holding = true;
  p.opts.Kept = [&](const TextUnit& u) { return holding && held.count(u.Id) != 0; };
  p.opts.Text = [&](ui::Context& c, TextUnit u) {
    if (u.Id != 0 && !u.Spans.empty()) held.insert(u.Id);
    drawn.insert_or_assign(u.Key, u);
    return ui::Box(c).Height(10);
  };
  // One frame each.
  auto frame = [&] {
    measured.clear();
    drawn.clear();
    p.w.t->Frame();
    EXPECT_TRUE(drawn.count(longKey) && drawn.count(shortKey) && measured.count(longKey));
  };
  frame();
  const TextUnit whole = drawn[longKey];
  const std::vector<ui::Span> wholeSpans = measuredSpans[longKey];
  const TextUnit* built = measured[longKey];
  ASSERT_NE(whole.Id, 0u);
  ASSERT_FALSE(whole.Spans.empty());
  EXPECT_TRUE(wholeSpans == whole.Spans);
  EXPECT_FALSE(whole.Links.empty());
  EXPECT_EQ(drawn[shortKey].Id, 0u);

  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    frame();
    EXPECT_EQ(measured[longKey], built) << "measured through the unit built in the first frame";
    EXPECT_TRUE(measuredSpans[longKey] == wholeSpans);
    const TextUnit& probe = drawn[longKey];
    EXPECT_TRUE(probe.Spans.empty()) << "drawn without its text while held";
    EXPECT_EQ(probe.Id, whole.Id);
    EXPECT_EQ(probe.Width, whole.Width);
    EXPECT_EQ(probe.Font, whole.Font);
    EXPECT_EQ(probe.Size, whole.Size);
    EXPECT_EQ(probe.LineHeight, whole.LineHeight);
    EXPECT_EQ(probe.Color, whole.Color);
    EXPECT_TRUE(probe.Links == whole.Links);
    EXPECT_FALSE(drawn[shortKey].Spans.empty());
  }
  // The owner forgot the layout: the cell comes whole, as it was built.
  holding = false;
  frame();
  EXPECT_TRUE(drawn[longKey].Spans == whole.Spans);
  EXPECT_EQ(drawn[longKey].Id, whole.Id);
  EXPECT_EQ(drawn[longKey].Width, whole.Width);
  EXPECT_EQ(measured[longKey], built);
  // Once its Id is forgotten (a row gone), so is the cell built for it;
  // another look builds the cell again, under another Id.
  p.state.units.erase(longKey);
  frame();
  EXPECT_NE(measured[longKey], nullptr);
  EXPECT_EQ(p.state.cells.size(), 1u);
  Style other = ChatStyle(theme::Default());
  other.CellText = ui::Color(1, 2, 3, 255);
  p.opts.Style = other;
  holding = true;
  frame();
  EXPECT_NE(drawn[longKey].Id, whole.Id);
  EXPECT_FALSE(drawn[longKey].Spans.empty());
  EXPECT_EQ(p.state.cells.size(), 1u);
}

// The long units made ahead are those the drawing builds, field for field
// (a unit made ahead is taken in place of the drawn one by its Id, so they
// must be the same): in headings of each look, lists, quotes in lists and
// lists in quotes, code blocks and formula and diagram sources drawn as
// code; short units and table cells are not made ahead.
TEST(RenderUnits, LongUnitsMadeAheadAreTheDrawnOnes) {
  std::string words;
  while (words.size() < 150 * 1024)
    words += "alpha **beta** `gamma` [delta](https://d.example) \u202Eepsilon\u202C *zeta* ~~eta~~ ";
  std::string lines;
  while (lines.size() < 70 * 1024) lines += "let x = \"\u202Ey\";\n";
  std::string tex;
  while (tex.size() < 70 * 1024) tex += "x^2 + y_1 \\\\\n";
  std::string cell(70 * 1024, 'c');
  const std::string text = "# " + words + "\n\n## " + words + "\n\n### " + words + "\n\n##### " + words + "\n\n" +
                           words + "\n\nA short one.\n\n- " + words + "\n- short\n\n  > " + words + "\n\n> " +
                           words + "\n>\n> - " + words + "\n\n```\n" + lines + "```\n\n```mermaid\n" + lines +
                           "```\n\n$$\n" + tex + "$$\n\n| a | b |\n|---|---|\n| " + cell + " | x |\n";
  Page p("");
  p.doc = ParseWith(text, false);
  const Style look = ChatStyle(theme::Default());
  p.opts.Style = look;
  p.opts.Width = 560;
  p.opts.TextCells = true;
  p.opts.Extent = [](const TextUnit&) { return std::pair{10.0f, 100.0f}; };
  std::map<std::string, TextUnit> drawn;  // by key, of the last frame
  p.opts.Text = [&](ui::Context& c, TextUnit u) {
    if (u.Id != 0) drawn.insert_or_assign(u.Key, u);
    return ui::Box(c).Height(10);
  };
  p.frame();
  ASSERT_EQ(p.doc.Blocks.size(), 12u);
  // The table's cells are the last block's.
  std::map<std::string, TextUnit> want = drawn;
  std::erase_if(want, [](const auto& kv) { return kv.first.rfind("m.11.", 0) == 0; });
  EXPECT_GT(drawn.size(), want.size()) << "the table's long cell is drawn as a long unit";

  std::map<std::string, TextUnit> ahead;
  for (TextUnit& u : LongUnits(p.doc, "m", look, false)) ahead.emplace(u.Key, std::move(u));
  ASSERT_EQ(ahead.size(), want.size());
  EXPECT_EQ(ahead.size(), 12u);
  for (const auto& [key, d] : want) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(ahead.count(key));
    const TextUnit& a = ahead[key];
    EXPECT_EQ(a.Id, d.Id);
    EXPECT_TRUE(a.Spans == d.Spans);
    EXPECT_EQ(a.Code, d.Code);
    EXPECT_EQ(a.Font, d.Font);
    EXPECT_EQ(a.Size, d.Size);
    EXPECT_EQ(a.LineHeight, d.LineHeight);
    EXPECT_EQ(a.Color, d.Color);
    EXPECT_TRUE(a.Links == d.Links);
    EXPECT_TRUE(a.Objects.empty());
  }
  // With the diagram service the formula's and the diagram's sources are
  // not drawn as code; the document look makes none ahead.
  const std::vector<TextUnit> served = LongUnits(p.doc, "m", look, true);
  EXPECT_EQ(served.size(), want.size() - 2);
  for (const TextUnit& u : served) EXPECT_TRUE(u.Key != "m.9" && u.Key != "m.10") << u.Key;
  EXPECT_TRUE(LongUnits(p.doc, "m", PreviewStyle(theme::Default()), false).empty());
}

// The toolkit's shaping, counting the code points asked for and keeping the
// texts.
struct countingShaper : selection::Shaper {
  selection::systemShaper sys;
  std::vector<std::string> texts;
  ui::FontMetrics Metrics(const ui::Font& f) override { return sys.Metrics(f); }
  std::vector<ui::Glyph> Shape(std::string_view text, const ui::Font& f) override {
    texts.emplace_back(text);
    return sys.Shape(text, f);
  }
  size_t take() {
    size_t n = 0;
    for (const std::string& t : texts) n += base::utf::RuneCount(t);
    texts.clear();
    return n;
  }
};

// A paragraph of one 20 MB line with inline formulas, in a scroller: it is
// laid out in pieces like other long text, the first frames (also those
// after the formulas' images came, which change its objects) shape only
// the pieces that show, frames with nothing changed shape nothing, the end
// shows its own text, and what it keeps is its text, not its shaping.
TEST(RenderMath, ATwentyMegabyteParagraphWithFormulasComesInPieces) {
  const size_t size = size_t(20) << 20;
  std::string text = "Start $$x^2$$ then ";
  text.reserve(size + 64);
  while (text.size() < size) text += "alpha beta gamma delta ";
  text += "near the end $$y$$ closing words.";
  auto fake = std::make_shared<FakeRaster>();
  auto sh = std::make_shared<countingShaper>();
  Win w{600, 400};
  State state;
  state.layouts.Shaper = sh;
  Options o;
  o.Key = "m";
  o.State = &state;
  o.Diagrams = DiagramsOver(fake);
  Doc doc = ParseWith(text, false);
  ASSERT_EQ(doc.Blocks.size(), 1u);
  ASSERT_TRUE(doc.Blocks[0].Inline().Math);
  const size_t heap0 = testkit::LiveHeapBytes();
  ui::ScrollState scroll;
  ui::Rect root;
  w.show([&](ui::Context& c) {
    ui::Scroll(c).Fill().TrackScroll(&scroll).Children([&] { root = Render(c, doc, o).Bounds(); });
  });
  w.settle();
  EXPECT_GT(root.H, 100 * 400) << "the estimated height of the whole paragraph";
  EXPECT_LE(sh->take(), size_t(4 * selection::kPieceRunes));
  EXPECT_FALSE(fake->seen.empty());
  // The formulas' images come: the paragraph is laid out again with them,
  // still in pieces.
  for (int i = 0; i < 4 && !fake->pending.empty(); i++) {
    fake->answerAll();
    w.t->Frame();
    w.settle();
  }
  EXPECT_FALSE(opsOf(w, scene::KindImage).empty()) << "the first formula shows as an image";
  EXPECT_LE(sh->take(), size_t(4 * selection::kPieceRunes));
  for (int i = 0; i < 5; i++) w.t->Frame();
  EXPECT_EQ(sh->take(), 0u) << "frames with nothing changed";
  const size_t shown = testkit::LiveHeapBytes();
  EXPECT_LT(shown - std::min(shown, heap0), 4 * size) << "the text and its copies, not its shaping";

  // The end shows the end of the text.
  for (int i = 0; i < 4; i++) {
    scroll.Y = std::max(scroll.MaxY, 1.0f);
    w.t->Frame();
    w.settle();
  }
  const std::string tail = "closing words.";
  bool ended = false;
  for (const std::string& t : sh->texts) ended = ended || t.ends_with(tail);
  EXPECT_TRUE(ended) << "the last piece was shaped";
  EXPECT_LE(sh->take(), size_t(8 * selection::kPieceRunes));
}

TEST(RenderMath, LinkedFormulaOnTheBaselineOpensItsLink) {
  ServicePage s("[$$x^2$$](https://e.example/a) and text");
  ASSERT_FALSE(s.fake->seen.empty());
  for (const auto& r : s.fake->seen) {
    EXPECT_EQ(r.Source, "x^2");
    EXPECT_FALSE(r.Display);
  }
  s.answer();
  // The formula's image stands first in the line: a click on it opens the link.
  s.p->w.click(s.p->root.X + 10, s.p->root.Y + 8);
  s.p->frame();
  EXPECT_EQ(s.p->opened, std::vector<std::string>{"https://e.example/a"});
  // A click on the plain text after it opens nothing.
  s.p->w.click(s.p->root.X + 120, s.p->root.Y + 8);
  s.p->frame();
  EXPECT_EQ(s.p->opened.size(), 1u);
}

TEST(RenderMath, PaintedWidthIsKept) {
  // Laid out with a guessed 300 points, painted across the 600-point window:
  // the painted width is stored for the block's later frames.
  ServicePage s("$$\nx\n$$", [](Options& o) { o.Width = 300; });
  s.answer();
  ASSERT_EQ(s.p->state.widths.count("m.0"), 1u);
  EXPECT_EQ(s.p->state.widths["m.0"], 600);
  // Painting again at the stored width changes nothing.
  s.p->state.widths["m.0"] = 600;
  s.p->frame();
  EXPECT_EQ(s.p->state.widths.size(), 1u);
  EXPECT_EQ(s.p->state.widths["m.0"], 600);
}

// Laid out with the caller's guessed width, a window that changes width
// costs one more frame: the blocks painted at the new width store it and
// ask once, and the frame laid out with it asks nothing. Both formula
// routes (a display block and a paragraph with an inline formula) keep
// their width.
TEST(RenderMath, AWidthChangeAsksOneFrame) {
  ServicePage s("$$\nx\n$$\n\na $$y$$ b", [](Options& o) { o.Width = 300; });
  s.answer();
  EXPECT_EQ(s.p->state.widths["m.0"], 600);
  EXPECT_EQ(s.p->state.widths["m.1"], 600);
  for (float w : {500.0f, 420.0f, 420.0f, 600.0f}) {
    bool changed = s.p->state.widths["m.0"] != w;
    s.p->w.resize(w, 800);
    EXPECT_EQ(s.p->w.t->frames, changed ? 2 : 1) << w;
    EXPECT_EQ(s.p->state.widths["m.0"], w) << w;
    EXPECT_EQ(s.p->state.widths["m.1"], w) << w;
  }
}

// The page's box of a formula must lie inside its image, and inline, where
// the formula stands on the baseline, the baseline on the ink: anything
// else counts as no result (the source stays), so no formula is drawn with
// a negative size. A display formula is centred on its ink; its baseline
// marker sits below the ink.
TEST(RenderMath, ABoxEmptyInvertedOrOutsideItsImageIsNoResult) {
  using webview::MathBox;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The fake's image is 40 × 20 points.
  struct Case {
    const char* name;
    std::optional<MathBox> box;
    bool inlineUsable, displayUsable;
  } cases[] = {
      {"inside", MathBox{2, 36, 3, 17, 14}, true, true},
      {"the whole image", MathBox{0, 40, 0, 20, 20}, true, true},
      {"no box", std::nullopt, false, false},
      {"empty", MathBox{2, 0, 3, 17, 14}, false, false},
      {"negative width", MathBox{20, -10, 3, 17, 14}, false, false},
      {"flat", MathBox{2, 36, 10, 10, 10}, false, false},
      {"inverted", MathBox{2, 36, 17, 3, 14}, false, false},
      {"left of the image", MathBox{-1, 36, 3, 17, 14}, false, false},
      {"past its right", MathBox{30, 36, 3, 17, 14}, false, false},
      {"above it", MathBox{2, 36, -2, 17, 14}, false, false},
      {"below it", MathBox{2, 36, 3, 25, 14}, false, false},
      {"baseline above the ink", MathBox{2, 36, 3, 17, 2}, false, true},
      {"baseline below the ink", MathBox{2, 36, 3, 17, 18}, false, true},
      {"baseline below the image", MathBox{2, 36, 3, 17, 21}, false, false},
      {"not a number", MathBox{2, nan, 3, 17, 14}, false, false},
      {"infinite", MathBox{2, 36, 3, inf, 14}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<TextUnit> units;
    ServicePage in("a $$x$$ b", [&](Options& o) {
      o.Text = [&](ui::Context& ctx, TextUnit u) {
        units.push_back(u);
        return ui::Text(ctx, "unit");
      };
    });
    in.fake->box = c.box;
    units.clear();
    in.answer();
    ASSERT_FALSE(units.empty()) << c.name;
    const auto& objs = units.back().Objects;
    EXPECT_EQ(objs.size(), c.inlineUsable ? 1u : 0u) << c.name;
    for (const auto& ob : objs) {
      EXPECT_GT(ob.W, 0) << c.name;
      EXPECT_GE(ob.Ascent, 0) << c.name;
      EXPECT_GE(ob.Descent, 0) << c.name;
    }

    ServicePage display("$$\nx\n$$");
    display.fake->box = c.box;
    display.answer();
    EXPECT_EQ(bool(display.p->w.node(ui::RoleText, "x")), !c.displayUsable) << c.name << ": the source shows";
  }
}

TEST(RenderDiagram, CardsAndLightbox) {
  // Blank and broken sources give the error card.
  struct Case {
    std::string text, error, message;
  } cases[] = {
      {"```mermaid\n  \n```", "", "Empty mermaid diagram"},
      {"```mermaid\ngraph ??\n```", "Parse error on line 1", "Parse error on line 1"},
  };
  for (const Case& c : cases) {
    ServicePage s(c.text);
    s.fake->error = c.error;
    s.answer();
    EXPECT_EQ(s.p->w.nodes(ui::RoleStatus).size(), 1u) << c.text;
    EXPECT_TRUE(s.p->w.node(ui::RoleText, "Mermaid error")) << c.text;
    EXPECT_TRUE(s.p->w.node(ui::RoleText, c.message)) << c.text;
  }

  testkit::TempDir home;
  testkit::ScopedEnv env("HOME", home.path().c_str());
  ServicePage s("```mermaid\ngraph TD; A-->B\n```", [](Options& o) {
    Style st = ChatStyle(theme::Default());
    st.Dark = true;
    o.Style = st;
  });
  EXPECT_TRUE(s.p->w.node(ui::RoleText, "Rendering diagram…"));
  // The card spans the 600-point window: the diagram is asked for at that
  // width less the card's padding and border, in the dark set.
  ASSERT_FALSE(s.fake->seen.empty());
  for (const auto& r : s.fake->seen) {
    EXPECT_EQ(r.Width, 600 - 34);
    EXPECT_EQ(r.Diagram->BG, "#111318");
  }
  EXPECT_TRUE(s.p->state.widths.empty());  // painted at the width it was laid out with
  s.answer();
  ASSERT_TRUE(s.p->w.node(ui::RoleButton, "Open diagram in lightbox"));
  s.p->w.clickNode(ui::RoleButton, "Open diagram in lightbox");
  s.p->frame();
  EXPECT_EQ(s.p->state.expanded, "m.0");
  s.answer();  // the larger rendering
  EXPECT_TRUE(s.p->w.nodes(ui::RoleImage, "Expanded diagram").size() +
                  s.p->w.nodes(ui::RoleNone, "Expanded diagram").size() >
              0);
  auto& told = s.p->w.host().announced;
  for (int i = 0; i < 2; ++i) {
    s.p->w.clickNode(ui::RoleButton, "Download diagram as PNG");
    s.p->frame();
  }
  std::string dir = home.path().string() + "/Downloads/";
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told[told.size() - 2], "Saved " + dir + "diagram.png");
  EXPECT_EQ(told.back(), "Saved " + dir + "diagram (1).png");
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

// The glyphs of one run of text: each glyph's offset from the first, its
// raster size and its image in the window's glyph atlas (one per face,
// size and subpixel position).
struct GlyphRun {
  std::vector<float> dx, w, h;
  std::vector<uint16_t> u, v;
  bool operator==(const GlyphRun&) const = default;
};

void PrintTo(const GlyphRun& r, std::ostream* os) {
  for (size_t i = 0; i < r.dx.size(); i++)
    *os << "\n  +" << r.dx[i] << " " << r.w[i] << "x" << r.h[i] << " at " << r.u[i] << "," << r.v[i];
}

GlyphRun runOf(const std::vector<scene::Glyph>& gs, size_t from, size_t n) {
  GlyphRun r;
  for (size_t i = from; i < from + n && i < gs.size(); i++) {
    r.dx.push_back(gs[i].X - gs[from].X);
    r.w.push_back(gs[i].W);
    r.h.push_back(gs[i].H);
    r.u.push_back(gs[i].U);
    r.v.push_back(gs[i].V);
  }
  return r;
}

// Text drawn without a selectable unit goes to the toolkit one weight step
// lighter when its weight is above 400: the rendered glyphs match a plain
// text of the same font, size and spacing at the lowered weight and not
// at the weight the look names.
TEST(PlainRoute, WeightsAboveFourHundredAreDrawnOneStepLighter) {
  ASSERT_FALSE(theme::RegisterFonts()) << "scripts/setup puts the fonts in third_party/fonts";
  const Style chat = ChatStyle(theme::Default()), doc = PreviewStyle(theme::Default());
  const DocStyle& d = *doc.Doc;
  struct Case {
    const char* what;
    const Style& style;
    const char* markdown;
    const char* glyphs;  // the text whose glyphs come first in the rendering
    float size, leading, tracking;
    Color color;
    int drawn, named;
    float x = 0, y = 0;  // where the text starts inside the rendering
  } cases[] = {
      {"chat heading 1", chat, "# Typographically", "Typographically", 18, 1.5555556f, 0, chat.Heading, 600, 700},
      {"chat heading 2", chat, "## Typographically", "Typographically", 16, chat.LineHeight, 0, chat.Heading, 600, 700},
      {"chat heading 3", chat, "### Typographically", "Typographically", 14, 1.4285715f, 0, chat.Heading, 500, 600},
      {"chat header cell", chat, "|Typographically|\n|-|\n|x|", "Typographically", theme::FS(12), 1.3333334f, 0,
       chat.Heading, 500, 600},
      {"document heading 1", doc, "# Typographically", "Typographically", d.HeadingSizes[0], d.HeadingLeading,
       d.HeadingTracking * d.HeadingSizes[0], doc.Heading, d.HeadingWeight - 100, d.HeadingWeight},
      {"document strong", doc, "**Typographically** x", "Typographically", doc.Size, doc.LineHeight, 0,
       doc.Strong, d.StrongWeight - 100, d.StrongWeight},
      {"document header cell", doc, "|Typographically|\n|-|\n|x|", "Typographically", doc.Size, doc.LineHeight, 0,
       doc.CellText, 500, 600, 1 + 0.7f * doc.Size, 1 + 0.4f * doc.Size},
  };
  for (const auto& tc : cases) {
    Doc parsed = ParseWith(tc.markdown, false);
    Options o;
    o.Style = tc.style;
    o.Key = "m";
    State state;
    o.State = &state;
    // Each part starts at the same fraction of a pixel in the same colour,
    // so equal glyphs share their images.
    auto reference = [&](ui::Context& c, int weight) {
      ui::Column(c).Height(60).Padding({tc.y, 0, 0, tc.x}).Font(tc.style.Sans).FontSize(tc.size).Children([&] {
        ui::RichText(c, {ui::Span{.Text = tc.glyphs}})
            .FontWeight(weight)
            .TextColor(tc.style.color(tc.color))
            .LineHeight(tc.leading)
            .LetterSpacing(tc.tracking);
      });
    };
    Win w(600, 400);
    w.show([&](ui::Context& c) {
      ui::Column(c).AlignItems(ui::AlignStart).Children([&] {
        ui::Column(c).Height(120).Children([&] { Render(c, parsed, o); });
        reference(c, tc.drawn);
        reference(c, tc.named);
      });
    });
    ASSERT_TRUE(w.host().last) << tc.what;
    const auto& gs = w.host().last->Glyphs;
    size_t n = base::utf::RuneCount(tc.glyphs);
    ASSERT_GE(gs.size(), 3 * n) << tc.what;
    size_t rendered = gs.size() - 2 * n;
    GlyphRun got = runOf(gs, 0, n), drawn = runOf(gs, rendered, n), named = runOf(gs, rendered + n, n);
    // The two weights give different glyphs, so the comparison can tell them apart.
    ASSERT_NE(drawn, named) << tc.what << ": " << tc.drawn << " and " << tc.named << " draw alike";
    EXPECT_EQ(got, drawn) << tc.what << " is not drawn at weight " << tc.drawn;
  }
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

std::vector<scene::Glyph> glyphsOf(Win& w) {
  if (!w.host().last) return {};
  return w.host().last->Glyphs;
}

size_t glyphsIn(Win& w, Color c) {
  size_t n = 0;
  for (const auto& g : glyphsOf(w)) n += g.Color == c;
  return n;
}

TEST(Render, ALinkOfSeveralRunsHoversAsOneTarget) {
  const Style s = ChatStyle(theme::Default());
  ASSERT_NE(s.Link, s.LinkHover);
  Page p("[a **bold** link](https://example.com/x) after");
  // Every glyph of the link, its strong run's too, takes the link colour.
  const size_t link = glyphsIn(p.w, s.Link);
  ASSERT_GE(link, 9u);
  EXPECT_EQ(glyphsIn(p.w, s.color(s.Strong)), 0u);
  float x0 = 1e9f, x1 = -1e9f, y = 0;
  for (const auto& g : glyphsOf(p.w))
    if (g.Color == s.Link) x0 = std::min(x0, g.X), x1 = std::max(x1, g.X + g.W), y = g.Y + g.H / 2;
  const size_t others = glyphsOf(p.w).size() - link;
  ASSERT_GT(others, 0u) << "the text after the link";
  // The pointer over the strong word lights the whole link, and nothing else.
  const float bold = x0 + 0.45f * (x1 - x0);
  p.w.move(bold, y);
  p.frame();
  EXPECT_EQ(glyphsIn(p.w, s.LinkHover), link);
  EXPECT_EQ(glyphsIn(p.w, s.Link), 0u);
  EXPECT_EQ(glyphsOf(p.w).size() - glyphsIn(p.w, s.LinkHover), others);
  p.w.click(bold, y);
  EXPECT_EQ(p.opened, (std::vector<std::string>{"https://example.com/x"}));
}

TEST(Render, MutedDrawsEveryTextInOneColourAndKeepsBackgroundsAndBorders) {
  const Style s = ChatStyle(theme::Default());
  const Color grey{120, 130, 140, 255};
  const char* text =
      "# Head\n\nSome **strong**, *emphasis*, `code` and [a link](https://e.com).\n\n- item\n\n> quoted\n\n"
      "```\nblock\n```\n\n|h|\n|-|\n|cell|";
  Page plain(text);
  ASSERT_GT(glyphsOf(plain.w).size(), 0u);
  ASSERT_EQ(glyphsIn(plain.w, grey), 0u);
  Page p(text);
  p.opts.Style = s.Muted(grey);
  p.frame();
  const auto gs = glyphsOf(p.w);
  ASSERT_EQ(gs.size(), glyphsOf(plain.w).size());
  for (size_t i = 0; i < gs.size(); i++)
    EXPECT_EQ(gs[i].Color, grey) << "glyph " << i << " of " << gs.size();
  // Backgrounds and borders keep their colours.
  EXPECT_GT(fillsOf(p.w, s.CodeBg), 0u) << "inline code background";
  EXPECT_GT(fillsOf(p.w, s.BlockBg), 0u) << "code block background";
  size_t quoteBar = 0, blockBorder = 0;
  for (const auto& op : opsOf(p.w, scene::KindFill)) {
    quoteBar += op.BorderColor == s.QuoteBar && op.Border[3] == 2;
    blockBorder += op.BorderColor == s.BlockBorder && op.Border[0] == 1;
  }
  EXPECT_EQ(quoteBar, 1u);
  EXPECT_GT(blockBorder, 0u);
}

// The first block keeps its top margin only when it is not a paragraph,
// image, visual or heading of levels 1 to 3; the last gets a spacer of its
// bottom margin unless it is one of those (levels 4 to 6 have none).
TEST(Render, FirstBlockMarginAndTrailingSpacerByKind) {
  struct Case {
    const char* text;
    const char* first;
    float above;
    const char* last;
    float below;
  } cases[] = {
      {"para\n\n# Head", "para", 0, "Head", 8},
      {"# Head\n\n## Sub", "Head", 0, "Sub", 6},
      {"### Head\n\npara", "Head", 0, "para", 0},
      {"para\n\n### Sub", "para", 0, "Sub", 4},
      {"para\n\n#### Sub", "para", 0, "Sub", 0},
      {"- item\n\nend", "item", 8, "end", 0},
      {"> quoted\n\n- a\n- b", "quoted", 8, "b", 8},
      // A table cell: padding 6 and the table's border of 1 before the spacer.
      {"para\n\n|h|\n|-|\n|cell|", "para", 0, "cell", 6 + 1 + 8},
  };
  for (const auto& tc : cases) {
    Page p(tc.text);
    auto f = p.w.node(ui::RoleText, tc.first), l = p.w.node(ui::RoleText, tc.last);
    ASSERT_TRUE(f && l) << tc.text;
    EXPECT_NEAR(float(f->Bounds.Y) - p.root.Y, tc.above, 0.01) << tc.text;
    EXPECT_NEAR(p.root.Y + p.root.H - float(l->Bounds.Y + l->Bounds.H), tc.below, 0.01) << tc.text;
  }
}

TEST(Render, OrderedMarkersHangOutByTheWidthOfTheLastNumber) {
  struct Case {
    const char* text;
    const char* marker;
    float hang;
  } cases[] = {
      {"98. a\n99. b\n100. c", "100.", 14.5f * 2.15f - 14},  // 17.175
      {"98. a\n99. b\n100. c", "98.", 14.5f * 2.15f - 14},
      {"1. a\n2. b", "2.", 0},
      {"- a\n- b", "•", 0},
  };
  for (const auto& tc : cases) {
    Page p(tc.text);
    auto m = p.w.node(ui::RoleText, tc.marker);
    ASSERT_TRUE(m) << tc.text;
    EXPECT_NEAR(float(m->Bounds.X) - p.root.X, -tc.hang, 0.01) << tc.marker;
    EXPECT_NEAR(float(m->Bounds.W), 20 + tc.hang, 0.01) << tc.marker;
  }
}

TEST(DocRender, TableCellsDivideColumnsAndRowsButNotTheLastOnes) {
  struct Case {
    const char* text;
    size_t bottoms, rights;  // cells with a bottom border, with a right border
  } cases[] = {
      {"|a|b|\n|-|-|\n|1|2|", 2, 2},
      {"|a|b|\n|-|-|\n|1|2|\n|3|4|\n|5|6|", 6, 4},
      {"|a|b|c|\n|-|-|-|\n|1|2|3|", 3, 4},
  };
  for (const auto& tc : cases) {
    DocPage p(tc.text);
    size_t bottoms = 0, rights = 0, outer = 0;
    for (const auto& op : opsOf(p.w, scene::KindFill)) {
      if (op.Border[0] == 1 && op.Border[1] == 1 && op.Border[2] == 1 && op.Border[3] == 1) {
        outer++;
        continue;
      }
      bottoms += op.Border[2] == 1;
      rights += op.Border[1] == 1;
    }
    EXPECT_EQ(outer, 1u) << tc.text;
    EXPECT_EQ(bottoms, tc.bottoms) << tc.text;
    EXPECT_EQ(rights, tc.rights) << tc.text;
  }
}

TEST(Render, PlaceholderShowsTheSourceWhenTheImageHasNoAltText) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"![](pics/a.png)", "pics/a.png"}, {"![a chart](pics/a.png)", "a chart"}};
  for (bool doc : {false, true})
    for (const auto& tc : cases) {
      Page p(tc.text);
      if (doc) p.opts.Style = PreviewStyle(theme::Default());
      p.frame();
      EXPECT_TRUE(p.w.node(ui::RoleText, tc.shown)) << tc.text << (doc ? " document look" : " chat look");
    }
}

}  // namespace
}  // namespace nadro::markdown

namespace nadro::markdown {
namespace {

// Without selectable units, formulas in table cells (both looks) and in
// document-look headings are drawn by the diagram service, as those of
// paragraphs are; a cell's formula line keeps its own width.
TEST(RenderMath, TableCellsAndDocumentHeadingsDrawTheirFormulas) {
  struct Case {
    const char* what;
    const char* text;
    bool doc;
    std::vector<std::string> sources;
  } cases[] = {
      {"chat table", "|$$a$$ head|b|\n|-|-:|\n|x $$b^2$$|y|", false, {"a", "b^2"}},
      {"document table", "|$$a$$ head|b|\n|-|-:|\n|x $$b^2$$|y|", true, {"a", "b^2"}},
      {"document heading", "# Title $$c$$\n\ntext", true, {"c"}},
      {"chat heading", "# Title $$c$$\n\ntext", false, {"c"}},
  };
  for (const auto& tc : cases) {
    ServicePage s(tc.text, [&](Options& o) {
      if (tc.doc) o.Style = PreviewStyle(theme::Default());
    });
    std::vector<std::string> asked;
    for (const auto& r : s.fake->seen) {
      EXPECT_FALSE(r.Display) << tc.what;
      if (std::find(asked.begin(), asked.end(), r.Source) == asked.end()) asked.push_back(r.Source);
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, tc.sources) << tc.what;
    s.answer();
    EXPECT_EQ(opsOf(s.p->w, scene::KindImage).size(), tc.sources.size()) << tc.what;
    EXPECT_TRUE(s.fake->pending.empty()) << tc.what << ": asked again after the answer";
  }
}

}  // namespace
}  // namespace nadro::markdown
