// Input-method scripts through the text-input client of a text input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ruvo/ui/editor.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "testing/ime/ime.h"

namespace ruvo::ui {
namespace {

using ::testing::ElementsAre;
namespace kv = testkit::ime::keyval;

// A focused-looking text input whose client sits in the host's text-input
// state, as keyboard routing leaves it.
struct imeFixture {
  Window w;
  std::string s;
  uint64_t id = 0;
  // Declared after w because it is initialised with w's host state.
  testkit::ime::Context ime{w.host().ime};
  explicit imeFixture(std::string text) : s(std::move(text)) {
    // The frame comes first: it creates the element's state, whose textAdapter becomes the client.
    frame();
    w.host().ime.Active = true;
    w.host().ime.Client = w.rt().states.find(id)->textAdapter;
  }
  void frame() {
    // The input is bound to s, so edits made through the client reach s in a later frame.
    w.frame([&](Context& c) { id = TextInputBase(c, &s).ID(); });
  }
  editor& ed() { return *w.rt().states.find(id)->editor; }
  platform::TextInputClient& client() { return *w.host().ime.Client; }
  void keys(std::string_view letters) {
    for (char c : letters) ime.KanaKey(uint32_t(c));
  }
};

TEST(IMEScript, KanaToKanjiWithACandidateChange) {
  imeFixture f("x");
  f.keys("kanji");
  EXPECT_EQ(f.ed().compose, "\u304b\u3093\u3058");
  // "x" takes unit 0, so the three kana are units 1 to 4.
  EXPECT_EQ(f.client().MarkedRange(), (std::pair<platform::TextRange, bool>{{1, 4}, true}));
  EXPECT_EQ(f.client().Selection().Range, (platform::TextRange{4, 4}));
  f.ime.KanaKey(kv::Space);
  f.ime.KanaKey(kv::Space);
  // The range runs past the end and is cut to the text. The composition, still uncommitted,
  // appears as if it were in the buffer.
  EXPECT_EQ(f.client().TextForRange({0, 99}).first, "x\u611f\u3058");
  f.ime.KanaKey(kv::Return);
  EXPECT_EQ(f.ed().String(), "x\u611f\u3058");
  EXPECT_FALSE(f.client().MarkedRange().second);
  // The first marked text opened the step, and the final ReplaceText joined it.
  EXPECT_EQ(f.ed().undo.size(), 1u);
  // A platform edit changes the editor at once, but the bound string waits for the next frame.
  EXPECT_EQ(f.s, "x");
  f.frame();
  EXPECT_EQ(f.s, "x\u611f\u3058");
  EXPECT_THAT(f.ime.calls, ElementsAre("SetMarkedText(\"k\", 1)", "SetMarkedText(\"\u304b\", 1)",
                                       "SetMarkedText(\"\u304b\u3093\", 2)", "SetMarkedText(\"\u304b\u3093j\", 3)",
                                       "SetMarkedText(\"\u304b\u3093\u3058\", 3)",
                                       "SetMarkedText(\"\u6f22\u5b57\", 2)", "SetMarkedText(\"\u611f\u3058\", 2)",
                                       "ReplaceText(\"\u611f\u3058\")"));
  // One undo step takes the whole composition back.
  f.ed().takeBack(false);
  EXPECT_EQ(f.ed().String(), "x");
}

TEST(IMEScript, DeadKeyAndSurroundingText) {
  imeFixture f("caf");
  EXPECT_TRUE(f.ime.ComposeKey(kv::DeadAcute, 0));
  EXPECT_EQ(f.ed().compose, "\u00b4");
  EXPECT_TRUE(f.ime.ComposeKey('e', 0));
  EXPECT_EQ(f.ed().String(), "caf\u00e9");
  // The position counts UTF-8 bytes: "caf" is 3 and the accented letter 2, which gives 5.
  EXPECT_EQ(f.ime.RetrieveSurrounding(), (std::pair<std::string, int>{"caf\u00e9", 5}));
  // Two characters back from the caret, delete one: the "f" goes, and the caret is left behind
  // "ca", at byte 2.
  EXPECT_TRUE(f.ime.DeleteSurrounding(-2, 1));
  EXPECT_EQ(f.ed().String(), "ca\u00e9");
  EXPECT_EQ(f.ime.RetrieveSurrounding(), (std::pair<std::string, int>{"ca\u00e9", 2}));
  // Offset 5 lies beyond the text, so nothing is deleted.
  EXPECT_FALSE(f.ime.DeleteSurrounding(5, 1));
}

TEST(IMEScript, CodePointEntry) {
  imeFixture f("a");
  EXPECT_TRUE(f.ime.ComposeKey('U', testkit::ime::ControlMask | testkit::ime::ShiftMask));
  for (char c : std::string("1F600")) f.ime.ComposeKey(uint32_t(c), 0);
  EXPECT_EQ(f.ed().compose, "u1F600");
  // The pending code is ordinary marked text: "a" is unit 0 and the six characters of "u1F600" are
  // units 1 to 7.
  EXPECT_EQ(f.client().MarkedRange(), (std::pair<platform::TextRange, bool>{{1, 7}, true}));
  f.ime.ComposeKey(kv::Space, 0);
  EXPECT_EQ(f.ed().String(), "a\U0001F600");
  // The caret after the emoji is three units in.
  EXPECT_EQ(f.client().Selection().Range, (platform::TextRange{3, 3}));
  EXPECT_EQ(f.ed().undo.size(), 1u);
}

TEST(IMEScript, EscapeCancelsWithoutAnUndoStep) {
  imeFixture f("x");
  f.keys("ka");
  f.ime.KanaKey(kv::Escape);
  EXPECT_EQ(f.ed().String(), "x");
  EXPECT_EQ(f.ed().compose, "");
  // The step opened by the first marked text is dropped, as the composition ended without leaving
  // text.
  EXPECT_TRUE(f.ed().undo.empty());
  EXPECT_THAT(f.ime.calls, ElementsAre("SetMarkedText(\"k\", 1)", "SetMarkedText(\"\u304b\", 1)",
                                       "SetMarkedText(\"\", 0)", "UnmarkText()"));
  // Typing afterwards is a step of its own, undone alone.
  f.ime.Commit("y");
  // The cancelled composition must not remain active, or this text would be put in a step that is
  // not its own.
  EXPECT_EQ(f.ed().undo.size(), 1u);
  f.ed().takeBack(false);
  EXPECT_EQ(f.ed().String(), "x");
}

}  // namespace
}  // namespace ruvo::ui
