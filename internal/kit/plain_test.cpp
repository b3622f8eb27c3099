#include "internal/kit/plain.h"

#include <gtest/gtest.h>

#include "internal/kit/basic.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/tip.h"
#include "internal/kit/toast.h"

namespace nadro::kit {
namespace {

TEST(WithoutControls, ControlsGoAndLongTextsAreCutBetweenCharacters) {
  struct Case {
    std::string in;
    size_t cap;
    bool keepSpace;
    std::string want;
  } cases[] = {
      {"a\x1b[31mb\x7f\n\tc", 100, false, "a[31mbc"},
      {"a\r\n\tb\fc\x01", 100, true, "a\r\n\tb\fc"},
      {"abcdef", 6, false, "abcdef"},
      {"abcdefg", 6, false, "abcdef…"},
      // "é" is two bytes: a cut at byte 2 would split it.
      {"aéb", 2, false, "a…"},
      {"aéb", 3, false, "aé…"},
      {"\x01\x02", 0, false, ""},
      // Controls taken out do not count against the cap.
      {"\u202Eabc\u202Cdef", 6, false, "abcdef"},
      // C1 controls (U+009B is a one-character CSI) go like C0 ones.
      {"a\u009B31mb\u0085c", 100, false, "a31mbc"},
      // Line and paragraph separators are breaks: kept only with the spaces.
      {"a\u2028b\u2029c", 100, false, "abc"},
      {"a\u2028b\u2029c", 100, true, "a\u2028b\u2029c"},
      // Each invalid byte is one U+FFFD; a cut never splits it.
      {"a\xff\xc3", 100, false, "a\uFFFD\uFFFD"},
      {"a\xff", 3, false, "a…"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutControls(c.in, c.cap, c.keepSpace), c.want) << c.in;
}

// Names made to read as something else once the bidirectional algorithm
// applies their controls: each shows its characters in the order they are
// stored.
TEST(Name, BidirectionalControlsCannotReorderAName) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"override to right-to-left", "invoice\u202Egnp.exe", "invoicegnp.exe"},
      {"override to left-to-right", "\u202Dabc\u202C", "abc"},
      {"embeddings", "\u202Aleft\u202C\u202Bright\u202C", "leftright"},
      {"isolates", "\u2066a\u2069\u2067b\u2069\u2068c\u2069", "abc"},
      {"an isolate never closed", "host\u2067.example.com", "host.example.com"},
      {"a closing mark alone", "agent\u202C\u2069", "agent"},
      {"marks", "a\u200Eb\u200Fc\u061Cd", "abcd"},
      {"a terminal escape and an override", "\x1b]0;\u202Etitle\x07", "]0;title"},
      {"a line separator between two names", "one\u2028two", "onetwo"},
      {"every kind at once", "\u202E\u2066\u200F\u0085\u2029", ""},
      // Letters of right-to-left scripts, joiners and emoji stay.
      {"Hebrew and Arabic letters", "שלום مرحبا", "שלום مرحبا"},
      {"zero-width joiner in an emoji", "👩\u200D💻", "👩\u200D💻"},
      {"no-break spaces", "a\u00A0b\u202Fc", "a\u00A0b\u202Fc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.in), c.want) << c.what;
}

TEST(Name, LongNamesAreCut) {
  EXPECT_EQ(Name(std::string(1024, 'x')), std::string(1024, 'x'));
  EXPECT_EQ(Name(std::string(1025, 'x')), std::string(1024, 'x') + "…");
}

// The kit's pieces that show outside text do so through the one cleaning:
// a label (its text is its accessible name), a tip (its card and the
// element's description) and a toast.
TEST(Name, LabelsTipsAndToastsShowNamesWithoutControls) {
  using namespace std::chrono_literals;
  const std::string name = "Fix \u202Egnp.exe", path = "/src/\u2067app\u2069\n" + name;
  bool toast = true;
  Win w(800, 600);
  w.show([&](Context& c) {
    if (toast) {
      ui::Toast t;
      t.ID = "t";
      t.Title = "Saved " + name;
      c.AddToast(t);
      toast = false;
    }
    ui::Column(c).Padding({20}).Gap(10).Children([&] {
      Label(c, name, 12, theme::Of(c).Ink);
      Mono(c, "host\u202B.example", 12, theme::Of(c).Ink);
      Element b = ui::Box(c).Size(80, 30).Role(ui::RoleButton).Label("Open");
      TooltipKeys(c, b, path, {});
    });
    Toasts(c);
  });
  EXPECT_TRUE(w.node(ui::RoleText, "Fix gnp.exe"));
  EXPECT_TRUE(w.node(ui::RoleText, "host.example"));
  EXPECT_TRUE(w.node(ui::RoleText, "Saved Fix gnp.exe"));
  ASSERT_TRUE(w.node(ui::RoleButton, "Open"));
  EXPECT_EQ(w.node(ui::RoleButton, "Open")->Description, "/src/app\nFix gnp.exe");
  w.hoverNode(ui::RoleButton, "Open");
  w.wait(3s);
  ASSERT_EQ(w.nodes(ui::RoleTooltip).size(), 1u);
  EXPECT_EQ(w.nodes(ui::RoleTooltip)[0].Label, "/src/app\nFix gnp.exe");
  for (const auto& n : w.host().access->Nodes)
    for (std::string c : {"\u202E", "\u2067", "\u2069", "\u202B"}) {
      EXPECT_EQ(n.Label.find(c), std::string::npos) << n.Label;
      EXPECT_EQ(n.Description.find(c), std::string::npos) << n.Description;
    }
}

}  // namespace
}  // namespace nadro::kit
