#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/composer/composer.h"
#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

using kit::Win;

struct View : ComposerFixture {
  Win w{600, 500};
  std::unique_ptr<Composer> c;
  int builds = 0;

  void make(Options o) {
    o.Send = [](const base::Context&, const Message&) { return base::Error(); };
    c = std::make_unique<Composer>(std::move(o));
    c->SetDraftKey("k");
  }
  void show() {
    w.view = [this](ui::Context& ctx) {
      ++builds;
      ui::Column(ctx).Fill().Justify(ui::AlignEnd).Children([&] { c->View(ctx); });
    };
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    if (!w.host().access) return out;
    for (const auto& n : w.host().access->Nodes) out.push_back(n.Label);
    return out;
  }
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    if (!w.host().access) return std::nullopt;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
};

TEST_F(View, FloatingPanelWaitsForTheComposersWidth) {
  make(options());
  c->openHistorySearch();
  show();
  w.t->Frame();
  EXPECT_FALSE(labelled("Search sent messages")) << "no panel in the first frame";
  int first = builds;
  w.settle();
  EXPECT_GT(builds, first) << "a second frame was asked for";
  auto field = labelled("Search sent messages");
  auto area = labelled("Message");
  ASSERT_TRUE(field && area);
  EXPECT_LT(field->Bounds.Y + field->Bounds.H, area->Bounds.Y) << "the panel floats above the composer";
}

// A typed letter is shown and persisted by one frame: the text area's
// change makes the toolkit build the frame again, and nothing asks for a
// frame more that would build the same tree once more.
TEST_F(View, ALetterTypedTakesOneFrame) {
  make(options());
  show();
  w.settle();
  ASSERT_TRUE(labelled("Message"));
  auto typeIn = [&](const std::string& text) {
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::TextInsert;
    e.Text = text;
    w.t->Event(e);
    w.settle();
  };
  // The first letter also lets the send button colour itself in.
  typeIn("x");
  ASSERT_EQ(c->Draft(), "x");
  for (std::string letter : {"a", "b", " ", "c"}) {
    SCOPED_TRACE("typing " + letter);
    std::string before = c->Draft();
    typeIn(letter);
    EXPECT_EQ(c->Draft(), before + letter);
    EXPECT_EQ(settings->Get("nadro.draft.k").first, before + letter);
    EXPECT_EQ(w.t->frames, 1);
  }
}

// A typed letter builds the window once: nothing built before the text area
// reads the draft, so the toolkit needs no second pass to show it. The frame
// drawn is the one a fresh build of the new draft draws, the first letter's
// (which colours the send button in) included.
TEST_F(View, ALetterTypedBuildsTheWindowOnce) {
  make(options());
  show();
  w.settle();
  ASSERT_TRUE(labelled("Message"));
  for (std::string letter : {"x", "a", " ", "c"}) {
    SCOPED_TRACE("typing " + letter);
    std::string before = c->Draft();
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::TextInsert;
    e.Text = letter;
    w.t->Event(e);
    builds = 0;
    w.t->Frame();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(c->Draft(), before + letter);
    EXPECT_EQ(settings->Get("nadro.draft.k").first, before + letter);
    auto area = labelled("Message");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->Value, before + letter);
    ui::RGBAImage shown = w.host().image();
    w.t->Frame();
    ui::RGBAImage again = w.host().image();
    EXPECT_TRUE(shown.Pix == again.Pix) << "the key's frame differs from a fresh build";
    w.settle();
  }
}

TEST_F(View, ChipsAndTheirRemoval) {
  make(options());
  c->onPaste(std::string(12345, 'x'));
  c->AddImage("not an image", "image/png");
  show();
  w.settle();
  auto chip = labelled("Pasted text · 12,345");
  ASSERT_TRUE(chip);
  EXPECT_TRUE(labelled("Image")) << "an image that does not decode still has its chip";
  ASSERT_EQ(c->Images().size(), 1u);
  EXPECT_EQ(c->Images()[0].bmp, nullptr);
  w.move(float(chip->Bounds.X + chip->Bounds.W / 2), float(chip->Bounds.Y + chip->Bounds.H / 2));
  auto rm = labelled("Remove attachment");
  ASSERT_TRUE(rm);
  w.click(float(rm->Bounds.X + rm->Bounds.W / 2), float(rm->Bounds.Y + rm->Bounds.H / 2));
  EXPECT_TRUE(c->Pasted().empty());
  EXPECT_EQ(c->Images().size(), 1u);
  EXPECT_FALSE(settings->Get("nadro.draft.k.pasted-text").second);
}

TEST_F(View, QuoteChipsAreNumberedByAnchor) {
  make(options());
  logic::CodeLocation loc;
  loc.Path = "src/a.cc";
  c->AttachQuote({"c1", "int a;", "first", std::nullopt, loc, std::nullopt});
  c->AttachQuote({"p1", "plain words", "", std::nullopt, std::nullopt, std::nullopt});
  c->AttachQuote({"c2", "int b;", "second", std::nullopt, loc, std::nullopt});
  show();
  w.settle();
  auto all = labels();
  EXPECT_NE(std::find(all.begin(), all.end(), "1"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "2"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "3"), all.end()) << "the plain quote has no number";
  ASSERT_TRUE(labelled("plain words"));
  // A plain quote's chip opens its card.
  auto chip = labelled("plain words");
  w.click(float(chip->Bounds.X + chip->Bounds.W / 2), float(chip->Bounds.Y + chip->Bounds.H / 2));
  EXPECT_EQ(c->ActiveQuote(), "p1");
  EXPECT_TRUE(labelled("Add a comment…"));
}

TEST_F(View, ThirtyMatchesFillTheListToItsBottom) {
  for (int i = 0; i < 30; ++i) history->Record("k", "message number " + std::to_string(i));
  make(options());
  c->openHistorySearch();
  show();
  w.settle();
  ASSERT_EQ(c->HistoryMatches().size(), 30u);
  auto list = w.nodes(ui::RoleList);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(double(list[0].Bounds.H), 256.0) << "30 rows would be taller: the list stops at 256 points";
  auto newest = labelled("message number 29");
  auto oldest = labelled("message number 0");
  auto field = labelled("Search sent messages");
  ASSERT_TRUE(newest && field);
  EXPECT_FALSE(oldest) << "the list shows its bottom; the oldest match is far above";
  // The first match is the last row, right above the search row.
  EXPECT_NEAR(newest->Bounds.Y + newest->Bounds.H, field->Bounds.Y, 40);
  EXPECT_GE(newest->Bounds.Y, list[0].Bounds.Y);
  EXPECT_LE(newest->Bounds.Y + newest->Bounds.H, list[0].Bounds.Y + list[0].Bounds.H);
  EXPECT_EQ(c->HistoryIndex(), 0);
}

// Ctrl (Command on Linux) with R opens the search from the message area,
// and with R, P, S, N and G drives the open search, even where the window
// has shortcuts of the same chords (the chat's find takes Ctrl+G while its
// bar is open).
TEST_F(View, SearchChordsComeBeforeWindowShortcuts) {
  using ruvo::platform::ModCommand;
  auto letter = [](char ch) { return ruvo::platform::Key(ruvo::platform::keys::A + (ch - 'a')); };
  for (const char* t : {"deploy one", "deploy two", "deploy three"}) history->Record("k", t);
  make(options());
  std::string fired;
  w.view = [&](ui::Context& ctx) {
    ++builds;
    for (char ch : std::string("rpsng"))
      if (ctx.Shortcut(ModCommand, letter(ch))) fired += ch;
    ui::Column(ctx).Fill().Justify(ui::AlignEnd).Children([&] { c->View(ctx); });
  };
  w.settle();
  ASSERT_TRUE(c->Focused()) << "the message area has the keyboard";
  w.key(letter('r'), ModCommand);
  ASSERT_TRUE(c->HistorySearchOpen());
  w.type("deploy");
  ASSERT_EQ(c->HistoryMatches(), (std::vector<std::string>{"deploy three", "deploy two", "deploy one"}));
  struct Step {
    char key;
    int index;
    bool open;
  } steps[] = {{'p', 1, true}, {'r', 2, true}, {'n', 1, true}, {'s', 0, true}, {'g', 0, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string("Ctrl+") + s.key);
    w.key(letter(s.key), ModCommand);
    EXPECT_EQ(c->HistorySearchOpen(), s.open);
    if (s.open) {
      EXPECT_EQ(c->HistoryIndex(), s.index);
    }
  }
  EXPECT_EQ(fired, "") << "the window's shortcuts took these chords";
  EXPECT_EQ(c->Draft(), "") << "Ctrl+G leaves the draft";
}

// The key names of the Linux desktop: Ctrl where the design shows the
// Mac's Command and Control signs, "Enter" and "Esc" in the picker.
TEST_F(View, KeyNamesAreTheLinuxOnes) {
  Options o = options();
  o.SessionOptions = [](const base::Context&) {
    api::SessionOptions opts;
    opts.Supported = true;
    opts.Models = std::vector<api::SessionModel>{{"m1", "Model one", "", false, std::nullopt}};
    return std::optional(opts);
  };
  make(o);
  show();
  w.settle();
  auto area = labelled("Message");
  ASSERT_TRUE(area);
  EXPECT_EQ(area->Placeholder, "Chat via Nadro... (Ctrl+I · Ctrl+R · ↑↓)");

  c->openHistorySearch();
  w.settle();
  ASSERT_TRUE(labelled("Search sent messages"));
  EXPECT_TRUE(labelled("Ctrl+R"));
  EXPECT_FALSE(labelled("^R"));

  c->closeHistorySearch("", false);
  c->openPicker();
  ASSERT_TRUE(ui.RunUntil([&] { return c->picker().open; }));
  w.settle();
  for (const char* hint : {"↑↓", "←→", "Enter", "Esc"}) EXPECT_TRUE(labelled(hint)) << hint;
  EXPECT_FALSE(labelled("⏎"));
  EXPECT_FALSE(labelled("esc"));
}

// The rows of the model picker and of the suggestion menu start their text
// at their left padding (14 points), like the history panel's rows,
// instead of centring it in the panel.
TEST_F(View, PanelRowsStartAtTheirLeftPadding) {
  struct Case {
    const char* name;
    const char* row;  // the row's accessible name
  } cases[] = {{"picker", "Model one"}, {"suggestions", "/review"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Options o = options();
    o.SessionOptions = [](const base::Context&) {
      api::SessionOptions opts;
      opts.Supported = true;
      opts.Models = std::vector<api::SessionModel>{{"m1", "Model one", "", false, std::nullopt}};
      return std::optional(opts);
    };
    make(o);
    c->Commands = {{"review", "", "", false}};
    if (std::string(tc.name) == "picker") {
      c->openPicker();
      ASSERT_TRUE(ui.RunUntil([&] { return c->picker().open; }));
    } else {
      c->Type("/");
    }
    show();
    w.settle();
    auto row = labelled(tc.row);
    ASSERT_TRUE(row);
    // The first pixel of ink along the row's middle, against the row's own
    // background at its left edge.
    ui::RGBAImage img = w.host().image();
    float s = w.host().scale;
    int64_t y = int64_t((row->Bounds.Y + row->Bounds.H / 2) * s);
    auto px = [&](int64_t x) { return &img.Pix[size_t(y * img.Stride + x * 4)]; };
    const uint8_t* bg = px(int64_t((row->Bounds.X + 2) * s));
    double ink = -1;
    for (int64_t x = int64_t((row->Bounds.X + 2) * s); x < int64_t((row->Bounds.X + row->Bounds.W) * s); ++x) {
      const uint8_t* p = px(x);
      if (std::abs(int(p[0]) - bg[0]) + std::abs(int(p[1]) - bg[1]) + std::abs(int(p[2]) - bg[2]) > 120) {
        ink = double(x) / s - row->Bounds.X;
        break;
      }
    }
    EXPECT_GE(ink, 14);
    EXPECT_LE(ink, 17) << "the text does not start at the padding";
  }
}

// The input method ends a dead key's composition with its letter; an Enter
// pressed well after that sends, whether or not a frame was built between
// them: the guard counts from the composition's end, not from the build
// that next looks at the text area.
TEST_F(View, EnterAfterADeadKeySendsWithOrWithoutAFrameBetween) {
  for (bool frameBetween : {false, true}) {
    SCOPED_TRACE(frameBetween ? "a frame between" : "no frame between");
    Options o = options();
    o.Clock = &w.t->clock;
    std::vector<std::string> sent;
    o.Send = [&](const base::Context&, const Message& msg) {
      sent.push_back(msg.Text);
      return base::Error();
    };
    c = std::make_unique<Composer>(std::move(o));
    c->SetDraftKey("k");
    c->Type("caf");
    show();
    w.settle();
    ASSERT_TRUE(w.host().ime.Active && w.host().ime.Client) << "the message area has the keyboard";
    ruvo::platform::TextInputClient& ime = *w.host().ime.Client;
    ime.SetMarkedText(std::nullopt, "´", {1, 1});
    w.settle();  // the dead key is drawn as the composition
    ime.SetMarkedText(std::nullopt, "", {0, 0});
    ime.ReplaceText(std::nullopt, "é");
    w.advance(std::chrono::milliseconds(200));
    if (frameBetween) w.settle();
    w.key(ruvo::platform::keys::Enter);
    w.settle();
    ASSERT_TRUE(ui.RunUntil([&] { return !c->Sending(); }));
    EXPECT_EQ(sent, std::vector<std::string>{"café"});
  }
}

// Keys typed while Ctrl+V reads an image from the clipboard reach the
// draft in order: a slow read runs the main loop, which delivers them to
// the text area in the middle of its paste.
TEST_F(View, KeysTypedDuringAnImagePasteLandInTheDraft) {
  struct Case {
    std::vector<std::string> before, during, after;
    std::string want;
  };
  int n = 0;
  for (const Case& k : {Case{{}, {"a"}, {}, "a"}, Case{{"x"}, {"y", "z"}, {"!"}, "xyz!"},
                        Case{{"one "}, {"two", " three"}, {" four"}, "one two three four"}}) {
    SCOPED_TRACE(k.want);
    std::vector<std::string> during;
    Options o = options();
    o.ReadImage = [&] {
      for (const std::string& t : during) {
        ruvo::platform::SurfaceEvent e;
        e.Kind = ruvo::platform::SurfaceEventKind::TextInsert;
        e.Text = t;
        w.t->Event(e);
      }
      return kPNG;
    };
    make(std::move(o));
    const std::string key = "k" + std::to_string(++n);
    c->SetDraftKey(key);
    show();
    w.settle();
    ASSERT_TRUE(labelled("Message"));
    for (const std::string& t : k.before) w.type(t);
    during = k.during;
    ruvo::platform::SurfaceEvent paste;
    paste.Kind = ruvo::platform::SurfaceEventKind::EditCommand;
    paste.Text = "paste";
    w.send(paste);
    during.clear();
    for (const std::string& t : k.after) w.type(t);
    w.settle();
    EXPECT_EQ(c->Images().size(), 1u);
    EXPECT_EQ(c->Draft(), k.want);
    EXPECT_EQ(settings->Get("nadro.draft." + key).first, k.want);
  }
}

// The text area takes the focus when it is made. An error that comes while
// another input has the focus shows its banner above the box and leaves
// the focus where it is: the box and its text area stay the same ones.
TEST_F(View, AnErrorBannerLeavesTheFocusWhereItIs) {
  make(options());
  std::string other;
  w.view = [&](ui::Context& ctx) {
    ui::Column(ctx).Fill().Justify(ui::AlignEnd).Children([&] {
      ui::TextInputBase(ctx, &other).Width(200).Label("Other");
      c->View(ctx);
    });
  };
  w.settle();
  w.type("a");
  ASSERT_EQ(c->Draft(), "a") << "the composer took the focus when it was made";
  w.clickNode(ui::RoleTextBox, "Other");
  w.type("b");
  ASSERT_EQ(other, "b");
  for (int i = 0; i < 17; ++i) c->onPaste(std::string(12345, char('a' + i)));
  w.settle();
  ASSERT_EQ(c->Pasted().size(), 16u);
  ASSERT_TRUE(labelled("Dismiss")) << "the banner shows";
  w.type("c");
  EXPECT_EQ(other, "bc");
  EXPECT_EQ(c->Draft(), "a");
}

}  // namespace
}  // namespace nadro::screens::composer
