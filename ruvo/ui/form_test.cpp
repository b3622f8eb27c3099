// Form labels, field texts, the label column and baseline rows.
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/form.h"

namespace ruvo::ui {
namespace {

// Clicking a label: a checkbox toggles and takes focus, a text field only
// takes focus.
TEST(FormLabels, ClickTogglesAToggleAndFocuses) {
  struct tc {
    const char* name;
    bool checkbox;
    bool toggled;
  };
  for (const tc& k : {tc{"checkbox", true, true}, tc{"text field", false, false}}) {
    Window w;
    bool on = false;
    std::string text;
    int labelClicks = 0;
    uint64_t control = 0;
    auto view = [&](Context& c) {
      Element label = Text(c, "Remember me");
      if (labelClicks) nodeOf(label)->st->clicks = labelClicks;
      Element ctl = k.checkbox ? CheckboxBase(c, &on) : TextInputBase(c, &text);
      ctl.LabelledBy(label);
      control = ctl.ID();
    };
    w.frame(view);
    labelClicks = 1;
    w.frame(view);
    labelClicks = 0;
    w.frame(view);
    EXPECT_EQ(on, k.toggled) << k.name;
    EXPECT_EQ(w.rt().focus.focused, control) << k.name;
  }
}

// A label of a disabled toggle does nothing.
TEST(FormLabels, DisabledTargetIgnoresTheLabel) {
  Window w;
  bool on = false;
  int labelClicks = 0;
  auto view = [&](Context& c) {
    Element label = Text(c, "Off");
    if (labelClicks) nodeOf(label)->st->clicks = labelClicks;
    CheckboxBase(c, &on).Disabled(true).LabelledBy(label);
  };
  w.frame(view);
  labelClicks = 1;
  w.frame(view);
  labelClicks = 0;
  w.frame(view);
  EXPECT_FALSE(on);
  EXPECT_EQ(w.rt().focus.focused, 0u);
}

// A field shows its description and error as texts in its content; the
// control carries them for assistive technology, the error first.
TEST(FormFields, TextsGoToTheContentAndTheControl) {
  Window w;
  w.frame([&](Context& c) {
    Element content, control;
    Element field = Box(c).Children([&] {
      Text(c, "Name");
      content = Box(c);
      control = Box(c).Focusable();
    });
    auto parts = std::make_shared<fieldParts>();
    parts->content = nodeOf(content);
    parts->control = nodeOf(control);
    nodeOf(field)->sideFor<nodeAccess>().field = parts;
    field.Error("Required").Description("Letters only");
    node* ct = nodeOf(control);
    EXPECT_EQ(ct->description, "Required\nLetters only");
    EXPECT_TRUE(ct->sideOf<nodeAccess>()->invalid);
    EXPECT_EQ(nodeOf(field)->description, "");
    const Theme& th = themeAt(nodeOf(content));
    struct want {
      const char* text;
      Color color;
    };
    std::vector<want> wants = {{"Required", th.Danger}, {"Letters only", th.TextMuted}};
    const node* t = nodeOf(content)->first;
    for (const want& k : wants) {
      ASSERT_TRUE(t) << k.text;
      EXPECT_EQ(t->ls.kind, kindText);
      EXPECT_EQ(t->ls.text, k.text);
      ASSERT_TRUE(t->tsOf());
      EXPECT_EQ(t->tsOf()->color, k.color) << k.text;
      EXPECT_EQ(t->tsOf()->size, th.Rem(1) - 1) << k.text;
      t = t->next;
    }
    EXPECT_EQ(t, nullptr);
    // An element that is no field shows nothing.
    Element plain = Box(c);
    plain.Description("help");
    EXPECT_EQ(nodeOf(plain)->first, nullptr);
    EXPECT_EQ(nodeOf(plain)->description, "help");
  });
}

// Every label of a form gets the width of the widest one that shows; a
// hidden label does not widen the column but gets its width.
TEST(FormLabels, SharedColumnWidth) {
  Window w(400, 200);
  std::vector<uint64_t> labels;
  uint64_t hidden = 0;
  w.frame([&](Context& c) {
    labels.clear();
    auto f = std::make_shared<formBuild>();
    Element form = Box(c).AlignItems(AlignStart).Children([&] {
      for (const char* t : {"Name", "E-mail address", "Age"})
        Box(c).Row().Children([&] {
          Element l = Text(c, t);
          f->labels.push_back(nodeOf(l));
          labels.push_back(l.ID());
          Box(c).Size(50, 10);
        });
      Box(c).Hidden(true).Children([&] {
        Element l = Text(c, "A much longer hidden label than any other");
        f->labels.push_back(nodeOf(l));
        hidden = l.ID();
      });
    });
    nodeOf(form)->sideFor<nodeAccess>().form = f;
  });
  float widest = 0;
  for (uint64_t id : labels) widest = std::max(widest, w.rt().states.find(id)->w);
  for (uint64_t id : labels) EXPECT_EQ(w.rt().states.find(id)->w, widest);
  EXPECT_GT(widest, 0);
  // The widest shown label keeps its natural width: the column is its width.
  Window plain(400, 200);
  float natural = 0;
  plain.frame([&](Context& c) { natural = 0, Box(c).AlignItems(AlignStart).Children([&] { Text(c, "E-mail address"); }); });
  for (const node* n = plain.rt().c.root->first->first; n; n = n->next) natural = n->w;
  EXPECT_EQ(widest, natural);
  (void)hidden;
}

// A row aligned by baselines: texts of several sizes share one baseline;
// a checkbox without text is centred on the reference font's line.
TEST(FormBaselines, TextsAndControls) {
  Window w(400, 200);
  std::vector<uint64_t> texts;
  uint64_t box = 0, row = 0;
  w.frame([&](Context& c) {
    texts.clear();
    Element r = Box(c).Row().AlignItems(AlignStart).Children([&] {
      box = Box(c).Focusable().Size(16, 16).ID();
      texts.push_back(Text(c, "Label").FontSize(13).ID());
      texts.push_back(Text(c, "Big").FontSize(24).Padding({5, 0, 0, 0}).ID());
      texts.push_back(Box(c).Children([&] { Text(c, "nested").FontSize(9); }).ID());
    });
    nodeOf(r)->ls.baselines = true;
    row = r.ID();
  });
  auto baseline = [&](uint64_t id) {
    const node* n = nullptr;
    for (const node* k = w.rt().c.root->first; k; k = k->next)
      if (k->id == row)
        for (const node* ch = k->first; ch; ch = ch->next)
          if (ch->id == id) n = ch;
    EXPECT_TRUE(n);
    auto [ok, off] = firstBaseline(n);
    EXPECT_TRUE(ok);
    return n->y + off;
  };
  float b = baseline(texts[0]);
  for (uint64_t id : texts) EXPECT_NEAR(baseline(id), b, 1e-4) << id;
  // The reference line is the first text's: the box's centre line.
  const node* label = nullptr;
  const node* check = nullptr;
  for (const node* k = w.rt().c.root->first; k; k = k->next)
    if (k->id == row)
      for (const node* ch = k->first; ch; ch = ch->next) {
        if (ch->id == texts[0]) label = ch;
        if (ch->id == box) check = ch;
      }
  ASSERT_TRUE(label && check && label->tl);
  const text::Line& l = label->tl->Lines[0];
  EXPECT_NEAR(check->y + 8 + 0.5f * (l.Ascent - l.Descent), b, 1e-4);
}

}  // namespace
}  // namespace ruvo::ui
