#include "internal/screens/codeview/cards.h"

#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"

namespace nadro::codeview {
namespace {

namespace platform = ruvo::platform;

LineRef L(int file, int side, int line) { return LineRef{file, Side(side), line}; }

TEST(RangeDragAt, StaysInItsFileAndSide) {
  // Spans recorded out of order: at sorts them by top.
  std::vector<rowSpan> spans = {
      {36, 54, {L(0, 1, 3), {}}, false},
      {0, 18, {L(0, 1, 1), {}}, false},
      {18, 36, {L(0, 1, 2), {}}, false},
      {54, 72, {L(1, 1, 1), {}}, false},                   // another file
      {72, 90, {L(0, 0, 7), L(0, 1, 8)}, true},             // split row
      {90, 108, {LineRef{}, L(0, 1, 9)}, true},             // split, old side empty
  };
  struct Case {
    LineRef start;
    float y;
    std::optional<LineRef> want;
  } cases[] = {
      {L(0, 1, 1), 20, L(0, 1, 2)},
      {L(0, 1, 1), -50, L(0, 1, 1)},   // above every span: the first
      {L(0, 1, 1), 500, L(0, 1, 9)},   // below every span: the last
      {L(0, 1, 1), 60, std::nullopt},  // another file's row
      {L(0, 1, 1), 80, L(0, 1, 8)},    // new side of a split row
      {L(0, 0, 1), 80, L(0, 0, 7)},    // old side of a split row
      {L(0, 0, 1), 95, std::nullopt},  // split row without an old line
  };
  for (const auto& tc : cases) {
    rangeDrag d;
    d.spans = spans;
    d.start = tc.start;
    EXPECT_EQ(d.at(tc.y), tc.want) << "y " << tc.y;
  }
  rangeDrag empty;
  EXPECT_EQ(empty.at(10), std::nullopt);
}

TEST(RangeDragInput, PressMoveRelease) {
  rangeDrag d;
  d.spans = {{0, 18, {L(0, 1, 1), {}}, false}, {18, 36, {L(0, 1, 2), {}}, false}, {36, 54, {L(0, 1, 3), {}}, false}};
  std::vector<std::pair<LineRef, LineRef>> got;
  CommentFunc cb = [&](LineRef a, LineRef b) { got.push_back({a, b}); };
  auto ev = [](ui::InputKind k, float y, int button = 0) {
    ui::InputEvent e;
    e.Kind = k;
    e.Y = y;
    e.Button = button;
    return e;
  };
  // A secondary press starts nothing and is left to others.
  EXPECT_FALSE(d.input(ev(ui::InputPointerDown, 5, 1), L(0, 1, 3), 36, cb));
  EXPECT_FALSE(d.active);
  EXPECT_FALSE(d.input(ev(ui::InputPointerUp, 5), L(0, 1, 3), 36, cb));
  EXPECT_FALSE(d.input(ev(ui::InputPointerMove, 5), L(0, 1, 3), 36, cb));
  // A release without moving asks for one line.
  EXPECT_TRUE(d.input(ev(ui::InputPointerDown, 5), L(0, 1, 3), 36, cb));
  EXPECT_TRUE(d.input(ev(ui::InputPointerUp, 5), L(0, 1, 3), 36, cb));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(L(0, 1, 3), L(0, 1, 3)));
  // A move is relative to the pressed button's window top: -30 from 36 is
  // row 1. The callback gets start and end unsorted.
  EXPECT_TRUE(d.input(ev(ui::InputPointerDown, 5), L(0, 1, 3), 36, cb));
  EXPECT_TRUE(d.input(ev(ui::InputPointerMove, -30), L(0, 1, 3), 36, cb));
  EXPECT_EQ(d.cur, L(0, 1, 1));
  EXPECT_TRUE(d.input(ev(ui::InputPointerUp, -30), L(0, 1, 3), 36, cb));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::make_pair(L(0, 1, 3), L(0, 1, 1)));
  EXPECT_FALSE(d.active);
}

TEST(CommentCards, DraftLifecycle) {
  CommentCards<fileDraft> cc;
  cc.Reset("a");
  cc.StartDraft({4, 9});
  cc.draftText = "typed";
  cc.Reset("a");
  ASSERT_TRUE(cc.Draft());
  EXPECT_EQ(cc.Draft()->end, 9);
  EXPECT_EQ(cc.draftText, "typed");
  // A new key drops the draft and the edited note but leaves the text for
  // the next StartDraft to empty.
  cc.OpenNote("x", "old");
  EXPECT_FALSE(cc.Draft());
  EXPECT_EQ(cc.Editing(), "x");
  cc.Reset("b");
  EXPECT_EQ(cc.Editing(), "");
  cc.StartDraft({1, 1});
  EXPECT_EQ(cc.draftText, "");
  cc.OpenNote("y", "t");
  EXPECT_FALSE(cc.Draft());
  cc.StartDraft({2, 3});
  EXPECT_EQ(cc.Editing(), "");
}

// A draft editor in a window, with the comment list's callbacks recorded.
struct EditorWin {
  kit::Win w{700, 400};
  CommentCards<fileDraft> cc;
  logic::Comments cm;
  std::vector<std::string> saved, edited, removed;
  EditorWin() {
    cm.OnEdit = [this](const std::string& id, const std::string& text) { edited.push_back(id + "=" + text); };
    cc.Reset("k");
    w.view = [this](ui::Context& c) {
      ui::Column(c).Fill().Children([&] {
        cc.RenderNote(c, &cm, NoteMeta{false, "c1", 1, "first"}, "", {});
        cc.RenderNote(c, &cm, NoteMeta{true, "", 0, ""}, "a.go:4-9",
                      [this](const fileDraft& d, const std::string& text) {
                        saved.push_back(std::to_string(d.start) + "-" + std::to_string(d.end) + ":" + text);
                      });
      });
    };
    w.settle();
  }
};

TEST(CommentEditor, CtrlEnterSavesOnlyText) {
  EditorWin e;
  // No draft: only the card.
  EXPECT_FALSE(e.w.node(ui::RoleTextBox, "Add a comment…"));
  e.cc.StartDraft({4, 9});
  e.w.settle();
  ASSERT_TRUE(e.w.node(ui::RoleTextBox, "Add a comment…"));
  // The save hint names the Linux modifier; the kit shows Enter as "↵".
  std::vector<std::string> labels;
  for (const auto& n : e.w.host().access->Nodes) labels.push_back(n.Label);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Ctrl"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "↵"), labels.end());
  e.w.type("   ");
  e.w.key(platform::keys::Enter, platform::ModCommand);
  EXPECT_TRUE(e.saved.empty());
  EXPECT_TRUE(e.cc.Draft()) << "the editor stays open";
  e.w.type("look here ");
  e.w.key(platform::keys::Enter, platform::ModCommand);
  ASSERT_EQ(e.saved.size(), 1u);
  // The text reaches the receiver untrimmed; the receiver trims.
  EXPECT_EQ(e.saved[0], "4-9:   look here ");
  EXPECT_FALSE(e.cc.Draft());
  e.w.settle();
  EXPECT_FALSE(e.w.node(ui::RoleTextBox, "Add a comment…"));
}

TEST(CommentEditor, EditCardAndEscape) {
  EditorWin e;
  // Without a remove handler the card's remove button does nothing.
  e.w.hoverNode(ui::RoleButton, "first");
  e.w.clickNode(ui::RoleButton, "Remove quote");
  EXPECT_TRUE(e.removed.empty());
  e.cm.OnRemove = [&](const std::string& id) { e.removed.push_back(id); };
  e.w.settle();
  e.w.hoverNode(ui::RoleButton, "first");
  e.w.clickNode(ui::RoleButton, "Remove quote");
  EXPECT_EQ(e.removed, std::vector<std::string>{"c1"});
  // Clicking the text opens it for editing; Escape closes the editor.
  e.w.clickNode(ui::RoleButton, "first");
  EXPECT_EQ(e.cc.Editing(), "c1");
  ASSERT_TRUE(e.w.node(ui::RoleTextBox, "Add a comment…"));
  e.w.key(platform::keys::Escape);
  EXPECT_EQ(e.cc.Editing(), "");
  e.w.clickNode(ui::RoleButton, "first");
  e.w.type(" more");
  e.w.key(platform::keys::Enter, platform::ModCommand);
  EXPECT_EQ(e.edited, std::vector<std::string>{"c1=first more"});
  EXPECT_EQ(e.cc.Editing(), "");
}

// Ctrl+Return saves what the editor holds, also text typed just before it
// that no frame has handed to the bound string yet.
TEST(CommentEditor, CtrlEnterSavesTheLastKeysTyped) {
  struct Case {
    const char* name;
    bool note;
    std::vector<std::string> typed;
    std::string want;
  };
  for (const Case& k : {Case{"draft", false, {"look"}, "4-9:look"}, Case{"draft, keys", false, {"a", "b", "c"}, "4-9:abc"},
                        Case{"note", true, {" more"}, "c1=first more"},
                        Case{"note, keys", true, {" x", "y"}, "c1=first xy"}}) {
    SCOPED_TRACE(k.name);
    EditorWin e;
    if (k.note) {
      e.w.clickNode(ui::RoleButton, "first");
      ASSERT_EQ(e.cc.Editing(), "c1");
    } else {
      e.cc.StartDraft({4, 9});
      e.w.settle();
    }
    ASSERT_TRUE(e.w.node(ui::RoleTextBox, "Add a comment…"));
    for (const std::string& t : k.typed) {
      platform::SurfaceEvent ev;
      ev.Kind = platform::SurfaceEventKind::TextInsert;
      ev.Text = t;
      e.w.t->Event(ev);
    }
    platform::SurfaceEvent ev;
    ev.Kind = platform::SurfaceEventKind::KeyDown;
    ev.Key = platform::keys::Enter;
    ev.Mods = platform::ModCommand;
    e.w.t->Event(ev);
    ev.Kind = platform::SurfaceEventKind::KeyUp;
    e.w.t->Event(ev);
    e.w.settle();
    std::vector<std::string> got = k.note ? e.edited : e.saved;
    EXPECT_EQ(got, std::vector<std::string>{k.want});
  }
}

}  // namespace
}  // namespace nadro::codeview
