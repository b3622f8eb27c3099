#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "ruvo/internal/text/coretext_darwin.h"
#include "ruvo/internal/text/engine.h"
#include "ruvo/ui/content.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/flight.h"
#include "ruvo/ui/morph.h"
#include "ruvo/ui/richtext.h"
#include "ruvo/ui/testimages_test.h"
// After the toolkit's own headers, which it needs.
#include "ruvo/ui/edit.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

const Animation kLinear{.Duration = milliseconds(100), .Ease = Linear};
const Color kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255};

// One text element whose text, size and colour change between frames; the
// clock moves by hand and paint-only frames run directly.
struct Morphing {
  Window w{200, 60};
  std::string text = "Hello";
  float size = 20;
  Color color = kBlack;
  bool morph = true, underline = false;
  void frame(milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([this](Context& c) {
      Element e = Text(c, text).FontSize(size).TextColor(color).Padding({4});
      if (underline) e.Underline();
      if (morph) e.ContentTransition({.Morph = true, .Animation = kLinear});
    });
  }
  const scene::Scene& repaint(milliseconds after) {
    w.t->clock.Advance(after);
    w.peer().repaintFrame(200, 60, w.host().scale);
    return w.rt().scene;
  }
};

// A drawn glyph: where its image lands (the glyph transform's translation
// taken in), its scale and colour.
struct drawn {
  float x, y, w, h, scale;
  scene::Color color;
};
std::vector<drawn> glyphsOf(const scene::Scene& s) {
  std::vector<drawn> out;
  for (const scene::Glyph& g : s.Glyphs) {
    float k = g.Transform.Set ? g.Transform.A : 1;
    auto [x, y] = g.Transform.Set ? g.Transform.Point(g.X, g.Y) : std::pair<float, float>{g.X, g.Y};
    out.push_back({x, y, g.W * k, g.H * k, k, g.Color});
  }
  std::sort(out.begin(), out.end(), [](const drawn& a, const drawn& b) { return a.x < b.x; });
  return out;
}

TEST(MorphPaint, ImagesComeInQuarterOctaves) {
  struct Case {
    float s, q;
  } cases[] = {{1, 1}, {2, 2}, {0.5f, 0.5f}, {1.1f, std::exp2(0.25f)}, {1.09f, 1}, {0.6f, std::exp2(-0.75f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_FLOAT_EQ(morphImageScale(c.s), c.q);
  }
  for (float s = 0.05f; s < 20; s *= 1.013f) {
    float k = s / morphImageScale(s);
    ASSERT_LE(std::abs(std::log2(k)), 0.125f + 1e-5f) << s;
  }
}

TEST(MorphPaint, ProgressZeroShowsTheOldTextWithTheNewShapes) {
  Morphing m;
  m.frame(milliseconds(16));
  m.frame(milliseconds(16));
  std::vector<drawn> old = glyphsOf(m.w.rt().scene);
  ASSERT_EQ(old.size(), 5u);
  m.text = "Help";
  m.color = kRed;
  m.frame(milliseconds(16));
  std::vector<drawn> at0 = glyphsOf(m.w.rt().scene);
  // H, e, l travel (at the old place, size and colour), the second l and
  // the o fade out where they were, p is not drawn yet.
  ASSERT_EQ(at0.size(), old.size());
  for (size_t i = 0; i < old.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(at0[i].x, old[i].x, 1);
    EXPECT_NEAR(at0[i].y, old[i].y, 1);
    EXPECT_EQ(at0[i].color, (scene::Color{0, 0, 0, 255}));
  }
  // Half way the pairs are half way and mixing colour; the new p fades in.
  std::vector<drawn> mid = glyphsOf(m.repaint(milliseconds(50)));
  EXPECT_EQ(mid.size(), 6u);
  // Done: ordinary drawing of the new text.
  std::vector<drawn> end = glyphsOf(m.repaint(milliseconds(60)));
  Morphing plain;
  plain.morph = false;
  plain.text = "Help";
  plain.color = kRed;
  plain.frame(milliseconds(16));
  std::vector<drawn> want = glyphsOf(plain.w.rt().scene);
  ASSERT_EQ(end.size(), want.size());
  for (size_t i = 0; i < end.size(); i++) {
    EXPECT_EQ(end[i].x, want[i].x);
    EXPECT_EQ(end[i].scale, 1);
    EXPECT_EQ(end[i].color, want[i].color);
  }
}

TEST(MorphPaint, SizeChangesScaleImagesByAtMostAnEighthOctave) {
  Morphing m;
  m.size = 10;
  m.text = "ab";
  m.frame(milliseconds(16));
  m.frame(milliseconds(16));
  m.size = 20;
  m.text = "ab ";
  m.frame(milliseconds(16));
  bool scaled = false;
  for (int i = 0; i <= 10; i++) {
    const scene::Scene& s = i == 0 ? m.w.rt().scene : m.repaint(milliseconds(10));
    for (const scene::Glyph& g : s.Glyphs) {
      if (!g.Transform.Set) continue;
      ASSERT_FLOAT_EQ(g.Transform.B, 0);
      ASSERT_LE(std::abs(std::log2(g.Transform.A)), 0.125f + 1e-5f);
      scaled = scaled || g.Transform.A != 1;
    }
  }
  EXPECT_TRUE(scaled);
}

TEST(MorphPaint, SettledMorphDrawsAsUsual) {
  Morphing m, plain;
  plain.morph = false;
  for (Morphing* x : {&m, &plain}) {
    x->frame(milliseconds(16));
    x->text = "Help";
    x->frame(milliseconds(16));
    x->frame(milliseconds(200));
  }
  EXPECT_FALSE(m.w.rt().repainting);
  EXPECT_EQ(m.w.rt().scene.Glyphs, plain.w.rt().scene.Glyphs);
  // The pairing is forgotten; nothing runs.
  const contentRec* r = m.w.rt().c.root->first->st->content.get();
  ASSERT_NE(r, nullptr);
  if (r->morph) {
    EXPECT_FALSE(r->morph->old);
  }
}

// A text style's fills of colour c in the scene.
size_t fills(const scene::Scene& s, scene::Color c) {
  size_t n = 0;
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindFill && op.Color == c) n++;
  return n;
}

TEST(MorphPaint, OldDecorationsCrossFade) {
  Morphing m;
  m.underline = true;
  m.frame(milliseconds(16));
  const size_t lines = fills(m.w.rt().scene, {0, 0, 0, 255});
  ASSERT_EQ(lines, 1u);
  m.text = "Help";
  m.color = kRed;
  m.frame(milliseconds(16));
  m.repaint(milliseconds(50));
  // The old underline in the old colour and the new one in the new.
  EXPECT_EQ(fills(m.w.rt().scene, {0, 0, 0, 255}), 1u);
  EXPECT_EQ(fills(m.w.rt().scene, {255, 0, 0, 255}), 1u);
}

// Pixels of the headless window.
std::vector<uint8_t> pixelsOf(Window& w) {
  const auto& img = w.host().img.Image;
  return img.RGBA();
}

// The morph's hook, but always at progress 1: the last frame of a morph.
bool lastFrame(Painter& p, node* n, contentRec& r, bool spans, bool, float x, float y, float, const textStyle& ts) {
  if (!r.oldTL || !n->tl) return false;
  spanPaint sp = spans ? paintSpans(n) : spanPaint{};
  morphFrame(p, n, r, sp.spans ? &sp : nullptr, x, y, 1, ts);
  return true;
}

// Writes a PNG of w when NADRO_MORPH_PNG names a file (to look at).
void savePNG(Window& w, const char* what) {
  const char* dir = std::getenv("NADRO_MORPH_PNG");
  if (!dir) return;
  const auto& img = w.host().img.Image;
  std::vector<uint8_t> rgba = img.RGBA();
  std::vector<testimages::bytes> rows;
  for (int64_t y = 0; y < img.H; y++)
    rows.emplace_back(rgba.begin() + y * img.W * 4, rgba.begin() + (y + 1) * img.W * 4);
  testimages::bytes png = testimages::makePNG(uint32_t(img.W), uint32_t(img.H), 8, PNG_COLOR_TYPE_RGBA, rows);
  std::ofstream(std::string(dir) + "/" + what + ".png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

TEST(MorphPixels, LastFrameEqualsOrdinaryDrawingAtScale2) {
  struct Case {
    const char* name;
    bool real;  // FreeType glyphs through the text engine, else the test engine's
  } cases[] = {{"test engine", false}, {"FreeType", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.real && text::newCoreText().second) {
      ADD_FAILURE() << "no platform text engine";
      continue;
    }
    auto make = [&](Morphing& m) {
      if (c.real) {
        auto sys = text::newSystemWith(text::newCoreText().first);
        auto t = NewTester([&m](Context& ctx) { m.w.view(ctx); }, 200, 60, sys.get());
        m.w.t.reset();
        m.w.sys = std::move(sys);
        m.w.t = std::move(t);
      }
      m.w.host().scale = 2;
    };
    Morphing m, plain;
    make(m);
    make(plain);
    m.frame(milliseconds(16));
    m.text = "Help me";
    m.size = 26;
    m.color = kRed;
    morphHooks& h = contentMorph();
    auto saved = h.morphContent;
    h.morphContent = lastFrame;
    m.frame(milliseconds(16));
    h.morphContent = saved;
    plain.morph = false;
    plain.text = "Help me";
    plain.size = 26;
    plain.color = kRed;
    plain.frame(milliseconds(32));
    std::vector<uint8_t> got = pixelsOf(m.w), want = pixelsOf(plain.w);
    ASSERT_EQ(got.size(), want.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0u);
    if (c.real) {
      // A mid-morph frame to look at.
      Morphing mid;
      make(mid);
      mid.frame(milliseconds(16));
      mid.text = "Help me";
      mid.size = 26;
      mid.color = kRed;
      mid.frame(milliseconds(16));
      mid.repaint(milliseconds(50));
      savePNG(mid.w, "morph-mid");
    }
  }
}

// Titles under one match key at three places: the one built flies from
// the last, handing its text over to a morph.
struct Handing {
  Window w{300, 200};
  int shown = 0;
  std::string texts[3] = {"Hello", "Help", "Other"};
  const Color bgs[3] = {{0, 0, 200, 255}, {0, 200, 0, 255}, {200, 200, 0, 255}};
  void frame(milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([this](Context& c) {
      Box(c).Padding({float(40 * shown), 0, 0, float(30 * shown)}).Children([&] {
        std::vector<Span> spans(1);
        spans[0].Text = texts[shown];
        spans[0].Size = 20;
        spans[0].Background = bgs[shown];
        RichText(c, spans)
            .TextColor(kBlack)
            .Transition({.Duration = milliseconds(200), .Ease = Linear, .Match = Key("title"), .Fly = true})
            .ContentTransition({.Morph = true, .Animation = kLinear})
            .Key(std::to_string(shown));
      });
    });
  }
  node* title() { return w.rt().c.root->first->first; }
  const matches* engine() { return dynamic_cast<const matches*>(w.rt().motion.matches.get()); }
};

TEST(TextFlight, HandsTheTextOverToAMorph) {
  Handing h;
  h.frame(milliseconds(16));
  h.frame(milliseconds(16));
  h.shown = 1;
  h.frame(milliseconds(16));
  node* t = h.title();
  ASSERT_TRUE(t->st && t->st->content);
  const contentRec& r = *t->st->content;
  EXPECT_EQ(r.oldText, "Hello");
  ASSERT_TRUE(r.morph);
  // The text morphs instead of a copy flying along: only the title lifts.
  ASSERT_EQ(h.engine()->lifted().size(), 1u);
  EXPECT_EQ(h.engine()->lifted()[0].e, t);
  // At the start the old text shows: five glyphs, the old background.
  EXPECT_EQ(h.w.rt().scene.Glyphs.size(), 5u);
  EXPECT_EQ(fills(h.w.rt().scene, {0, 0, 200, 255}), 1u);
  EXPECT_TRUE(r.morph->pairs.size() == 4 && r.morph->pairs[0] == 0 && r.morph->pairs[3] == -1);
}

TEST(TextFlight, HandOverDuringAMorphFreezesTheGlyphsOrRunsBack) {
  struct Case {
    const char* name;
    std::string third;
    bool back;
  } cases[] = {{"another text freezes the glyphs as drawn", "Other", false},
               {"the old text again runs the morph back", "Hello", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handing h;
    h.texts[2] = c.third;
    h.frame(milliseconds(16));
    h.frame(milliseconds(16));
    h.shown = 1;
    h.frame(milliseconds(16));
    h.frame(milliseconds(50));  // the morph a quarter through
    const size_t shown = h.w.rt().scene.Glyphs.size();
    h.shown = 2;
    h.frame(milliseconds(16));
    const contentRec& r = *h.title()->st->content;
    ASSERT_TRUE(r.morph);
    EXPECT_EQ(r.oldText, "Help");
    if (c.back) {
      EXPECT_NEAR(r.k.value, 0.75, 1e-3);
      EXPECT_FALSE(r.morph->snapped);
    } else {
      EXPECT_NEAR(r.k.value, 0, 1e-6);
      EXPECT_TRUE(r.morph->snapped);
      EXPECT_EQ(r.morph->from.size(), shown);  // every glyph drawn then
      // After the hand-over no old background: the frozen glyphs alone.
      EXPECT_EQ(fills(h.w.rt().scene, {0, 200, 0, 255}), 0u);
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
