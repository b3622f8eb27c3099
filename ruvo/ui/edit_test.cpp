#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/editor_client.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using ::testing::ElementsAre;

// Drag payloads of two kinds, as an application has them.
struct FileDrag {
  std::string RelPath, AbsPath;
  bool Dir = false;
};
struct TabRef {
  std::string Group, Tab;
};

Span span(std::string text, int weight = 0) {
  Span s;
  s.Text = std::move(text);
  s.Weight = weight;
  return s;
}

DraggableOptions dragOpts(uint8_t axis, Rect bounds = {}, bool bounded = false) {
  DraggableOptions o;
  o.Axis = Orientation(axis);
  if (bounded) o.Bounds = std::make_shared<Rect>(bounds);
  return o;
}

state* stateOf(Window& w, uint64_t id) { return w.rt().states.find(id); }

// Sends the user's edits to the bound string, as the value-input step of the
// frame does.
void applyInput(const Element& e) {
  node* n = nodeOf(e);
  ASSERT_TRUE(n && n->valueInput);
  n->valueInput(n);
}

// Text typed between frames through the input method: true when it changed
// the text.
bool type(editor* ed, std::string_view s) {
  uint64_t v = ed->buf.version;
  ed->insert(s);
  if (ed->buf.version == v) return false;
  if (ed->client) ed->client->publish();
  return true;
}

// Text typed during a build: queued, then applied by the value-input step.
bool typeQueued(const Element& e, std::string_view s) {
  editor* ed = nodeOf(e)->st->editor.get();
  uint64_t v = ed->buf.version;
  editEvent ev;
  ev.kind = editInsert;
  ev.text = s;
  ed->queue.push_back(ev);
  applyInput(e);
  return ed->buf.version != v;
}

// The paste command with s on the clipboard: true when the text changed
// or OnPaste took it.
bool paste(Window& w, editor* ed, const std::string& s) {
  w.host().clipboard = s;
  uint64_t v = ed->buf.version;
  ed->rt->consumed = false;
  ed->command(nullptr, "paste");
  return ed->buf.version != v || ed->rt->consumed;
}

// Undo (or redo) one step: true when there was one.
bool takeBack(editor* ed, bool redo) {
  size_t n = (redo ? ed->redo : ed->undo).size();
  ed->takeBack(redo);
  return (redo ? ed->redo : ed->undo).size() < n;
}

TEST(TextInput, BuildsABoundEditor) {
  Window w;
  std::string s = "héllo";
  uint64_t id = 0;
  w.frame([&](Context& c) {
    Element in = TextInputBase(c, &s);
    node* n = nodeOf(in);
    id = n->id;
    EXPECT_EQ(n->ls.kind, kindTextInput);
    EXPECT_EQ(n->widget, "TextInput");
    EXPECT_EQ(n->flags & (flagFocusable | flagTextInput | flagHover),
              flagFocusable | flagTextInput | flagHover);
    EXPECT_FALSE(n->flags & flagScrollY);
    EXPECT_EQ(in.TextAnchorCaret(), (TextSpan{5, 5}));  // caret at the end, in runes
    Element area = TextAreaBase(c, &s);
    EXPECT_EQ(nodeOf(area)->widget, "TextArea");
    EXPECT_TRUE(nodeOf(area)->flags & flagScrollY);
  });
  editor* ed = stateOf(w, id)->editor.get();
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->String(), "héllo");

  // The application changes the string: the next build takes it and drops
  // a composition in progress.
  ed->compose = "ka";
  s = "bye";
  w.frame([&](Context& c) { EXPECT_FALSE(TextInputBase(c, &s).Composing()); });
  EXPECT_EQ(ed->String(), "bye");

  // The user types: the string keeps its value until the value input runs,
  // which marks the element changed; a later build does not undo the edit.
  EXPECT_TRUE(type(ed, "!"));
  EXPECT_EQ(s, "bye");
  // The change notice lives in the pass that made it; the next pass starts
  // without it.
  w.frame([&](Context& c) {
    Element in = TextInputBase(c, &s);
    EXPECT_EQ(ed->String(), "bye!");
    applyInput(in);
    if (w.rt().pass == 0) { EXPECT_TRUE(nodeOf(in)->st->changed); }
  });
  EXPECT_EQ(s, "bye!");
  EXPECT_FALSE(stateOf(w, id)->changed);
}

TEST(TextInput, MaxLengthCountsUTF16Units) {
  struct Case {
    const char* name;
    int limit;
    std::string start, typed, want;
    bool changed;
  };
  const Case cases[] = {
      {"cut at the limit", 5, "abcd", "xyz", "abcdx", true},
      {"at the limit", 5, "abcde", "x", "abcde", false},
      {"astral needs two units", 5, "abcd", "\U0001F600", "abcd", false},
      {"astral fits", 6, "abcd", "\U0001F600z", "abcd\U0001F600", true},
      {"no limit", 0, "abcd", "xyz", "abcdxyz", true},
      {"line breaks become spaces", 0, "", "a\r\nb\nc", "a b c", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Window w;
    std::string s = tc.start;
    editor* ed = nullptr;
    w.frame([&](Context& c) {
      Element in = TextInputBase(c, &s).MaxLength(tc.limit);
      ed = nodeOf(in)->st->editor.get();
    });
    EXPECT_EQ(type(ed, tc.typed), tc.changed);
    EXPECT_EQ(ed->String(), tc.want);
    EXPECT_EQ(ed->undo.size(), tc.changed ? 1u : 0u);
  }
  // Text set by the application is not limited; the limit returns each build
  // only when asked for again.
  Window w;
  std::string s = "abc";
  editor* ed = nullptr;
  w.frame([&](Context& c) {
    Element in = TextInputBase(c, &s).MaxLength(3);
    if (w.rt().pass == 0) in.ReplaceText(3, 3, "def");
    ed = nodeOf(in)->st->editor.get();
  });
  EXPECT_EQ(s, "abcdef");
  w.frame([&](Context& c) { TextInputBase(c, &s); });
  EXPECT_EQ(ed->maxLength, 0);
  EXPECT_TRUE(type(ed, "g"));
}

TEST(TextInput, OptionsReachOnlyTheirElements) {
  Window w;
  std::string s = "secret", t = "notes";
  editor* ied = nullptr;
  w.frame([&](Context& c) {
    Element in = TextInputBase(c, &s);
    Element area = TextAreaBase(c, &t);
    Element box = Box(c);
    ied = nodeOf(in)->st->editor.get();
    editor* aed = nodeOf(area)->st->editor.get();

    in.Password();
    area.Password();
    EXPECT_TRUE(ied->password);
    EXPECT_FALSE(aed->password);

    in.Lines(2, 5);
    area.Lines(2, 5);
    EXPECT_EQ(ied->lines, (std::pair<int, int>{0, 0}));
    EXPECT_EQ(aed->lines, (std::pair<int, int>{2, 5}));

    in.CaretWidth(-3);
    EXPECT_EQ(ied->caretWidth, 0);
    area.CaretWidth(2.5f);
    EXPECT_EQ(aed->caretWidth, 2.5f);

    ied->compose = "ni";
    EXPECT_TRUE(in.Composing());
    in.ReadOnly(true);
    EXPECT_TRUE(ied->readOnly);
    EXPECT_FALSE(in.Composing());
    box.ReadOnly(true).Multiline(true);
    in.Multiline(true);
    ASSERT_TRUE(nodeOf(box)->sideOf<nodeEdit>());
    EXPECT_TRUE(nodeOf(box)->sideOf<nodeEdit>()->readOnly);
    EXPECT_TRUE(nodeOf(box)->sideOf<nodeEdit>()->multiline);
    EXPECT_FALSE(ied->multiline);

    // Placeholder: the element's own editor, else its focusTo's; a plain
    // box without either takes nothing and does not fail.
    Element field = Box(c);
    nodeOf(field)->focusTo = nodeOf(area);
    field.Placeholder("Ask anything").Search();
    EXPECT_EQ(aed->placeholder, "Ask anything");
    EXPECT_TRUE(nodeOf(area)->sideOf<nodeEdit>()->search);
    Box(c).Placeholder("lost").MaxLength(4).PlaceholderColor(Color{1, 2, 3, 4});
    in.PlaceholderColor(Color{9, 9, 9, 255});
    EXPECT_TRUE(ied->placeholderColorSet);
    // Edits during the build follow the options on screen, not those being
    // set: the input was not read-only in the last build. (The change
    // brings another pass, whose build on screen is read-only.)
    if (w.rt().pass == 0) {
      EXPECT_TRUE(typeQueued(in, "!"));
    }
  });
  // Between frames the build's options hold: read-only refuses typing.
  EXPECT_FALSE(type(ied, "x"));
  EXPECT_EQ(ied->String(), "secret!");
}

TEST(TextInput, TextRangesMerge) {
  Window w;
  std::string s(20, 'a');
  w.frame([&](Context& c) {
    Element in = TextInputBase(c, &s);
    editor* ed = nodeOf(in)->st->editor.get();
    Color red{255, 0, 0, 255};
    in.TextRanges({{3, 3, red, 0}, {7, 2, red, 0}});
    EXPECT_TRUE(ed->ranges.empty());
    in.TextRanges({{0, 10, red, 0}, {5, 15, Color{}, 700}});
    EXPECT_THAT(ed->mergedRanges(),
                ElementsAre(TextRange{0, 5, red, 0}, TextRange{5, 10, red, 700}, TextRange{10, 15, Color{}, 700}));
    EXPECT_TRUE(ed->apart);
    // A later range of the same look joins; the latest colour wins.
    Color blue{0, 0, 255, 255};
    in.TextRanges({{15, 18, Color{}, 700}, {2, 4, blue, 0}});
    EXPECT_FALSE(ed->apart);
    EXPECT_THAT(ed->mergedRanges(),
                ElementsAre(TextRange{0, 2, red, 0}, TextRange{2, 4, blue, 0}, TextRange{4, 5, red, 0},
                            TextRange{5, 10, red, 700}, TextRange{10, 18, Color{}, 700}));
  });
  w.frame([&](Context& c) {
    EXPECT_TRUE(nodeOf(TextInputBase(c, &s))->st->editor->ranges.empty());
  });
}

TEST(TextInput, SetTextSelectionClamps) {
  Window w;
  std::string ten = "0123456789", five = "héllo";
  w.frame([&](Context& c) {
    Element a = TextInputBase(c, &ten);
    a.SetTextSelection(-5, 1000);
    EXPECT_EQ(a.TextSelection(), (TextSpan{0, 10}));
    EXPECT_EQ(a.TextAnchorCaret(), (TextSpan{0, 10}));
    Element b = TextAreaBase(c, &five);
    b.SetTextSelection(10, 2);
    EXPECT_EQ(b.TextAnchorCaret(), (TextSpan{5, 2}));
    EXPECT_EQ(b.TextSelection(), (TextSpan{2, 5}));
    EXPECT_TRUE(nodeOf(b)->st->editor->area->reveal);
    Element box = Box(c).SetTextSelection(1, 2);
    EXPECT_EQ(box.TextSelection(), (TextSpan{0, 0}));
    EXPECT_EQ(Element{}.TextAnchorCaret(), (TextSpan{0, 0}));
  });
}

TEST(TextInput, ReplaceText) {
  Window w;
  std::string s = "hello world";
  uint64_t id = 0;
  auto view = [&](const std::function<void(Element)>& f) {
    w.frame([&](Context& c) {
      Element in = TextInputBase(c, &s);
      id = in.ID();
      if (w.rt().pass == 0) f(in);
    });
  };
  // The range already holds the text: no undo step, no notice.
  view([](Element in) { in.ReplaceText(6, 11, "world"); });
  state* st = stateOf(w, id);
  EXPECT_TRUE(st->editor->undo.empty());
  EXPECT_FALSE(st->changed);
  EXPECT_TRUE(w.rt().widgets.notices.empty());

  // Reversed and out-of-range ends are clamped and ordered; line breaks of
  // a single-line input become spaces; the caret ends after the text.
  view([](Element in) {
    nodeOf(in)->st->editor->compose = "x";
    in.ReplaceText(99, 6, "big\nsky");
    EXPECT_EQ(in.TextAnchorCaret(), (TextSpan{13, 13}));
    EXPECT_FALSE(in.Composing());
    EXPECT_TRUE(nodeOf(in)->st->changed);
    EXPECT_TRUE(nodeOf(in)->st->noticeQueued);
  });
  EXPECT_EQ(s, "hello big sky");
  EXPECT_EQ(st->editor->undo.size(), 1u);
  EXPECT_EQ(st->editor->undo[0].before(st->editor->String()), "hello world");

  // On anything but a text input it does nothing.
  w.frame([&](Context& c) {
    Element box = Box(c);
    box.ReplaceText(0, 0, "x");
    EXPECT_EQ(box.TextSelection(), (TextSpan{0, 0}));
  });
}

TEST(TextInput, TextKeyLivesOnlyInItsCallback) {
  Window w;
  std::string s = "draft";
  TextKey kept;
  editor* ed = nullptr;
  auto view = [&](Context& c) {
    Element in = TextInputBase(c, &s).OnTextKey([&](TextKey& k) {
      kept = k;
      if (k.Text() != "draft") return false;
      k.SetText("sent");
      return false;
    });
    ed = nodeOf(in)->st->editor.get();
  };
  w.frame(view);
  EXPECT_TRUE(ed->textKey(0, 36, false));  // SetText counts as using the key
  EXPECT_EQ(ed->String(), "sent");
  // The bound string takes the text in the next value-input step.
  EXPECT_EQ(s, "draft");
  w.frame(view);
  EXPECT_EQ(s, "sent");
  try {
    (void)kept.Text();
    FAIL() << "no misuse";
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: a TextKey is valid only while its OnTextKey fn runs");
  }
  EXPECT_FALSE(ed->textKey(0, 36, false));
}

TEST(TextInput, PasteGoesToOnPasteFirst) {
  Window w;
  std::string s;
  std::vector<std::string> offered;
  editor* ed = nullptr;
  w.frame([&](Context& c) {
    ed = nodeOf(TextInputBase(c, &s)
             .OnPaste([&](const std::string& t) {
               offered.push_back(t);
               return t == "image";
             }))
             ->st->editor.get();
  });
  EXPECT_TRUE(paste(w, ed, "image"));
  EXPECT_EQ(ed->String(), "");
  EXPECT_TRUE(paste(w, ed, "words"));
  EXPECT_EQ(ed->String(), "words");
  EXPECT_THAT(offered, ElementsAre("image", "words"));
  EXPECT_TRUE(takeBack(ed, false));
  EXPECT_EQ(ed->String(), "");
  EXPECT_TRUE(takeBack(ed, true));
  EXPECT_EQ(ed->String(), "words");
}

TEST(TextInput, AdapterSpeaksUTF16) {
  Window w;
  std::string s = "a\U0001F600b";
  uint64_t id = 0;
  auto view = [&](Context& c) { id = TextInputBase(c, &s).ID(); };
  w.frame(view);
  state* st = stateOf(w, id);
  ASSERT_TRUE(st->textAdapter);
  std::shared_ptr<platform::TextInputClient> keep = st->textAdapter;
  platform::TextInputClient& client = *keep;
  // The caret after three runes is after four UTF-16 units.
  EXPECT_EQ(client.Selection().Range, (platform::TextRange{4, 4}));
  EXPECT_EQ(client.TextForRange({1, 3}).first, "\U0001F600");
  client.SetMarkedText(std::nullopt, "ka", {2, 2});
  EXPECT_EQ(client.MarkedRange(), (std::pair<platform::TextRange, bool>{{4, 6}, true}));
  // The composition is cancelled; a replacement with a range would commit it.
  client.SetMarkedText(std::nullopt, "", {0, 0});
  client.ReplaceText(platform::TextRange{1, 3}, "c");
  EXPECT_EQ(st->editor->String(), "acb");
  EXPECT_TRUE(st->editor->compose.empty());
  EXPECT_EQ(client.Selection().Range, (platform::TextRange{2, 2}));
  w.frame([&](Context& c) { applyInput(TextInputBase(c, &s)); });
  EXPECT_EQ(s, "acb");
  // Once the element is gone, the adapter edits nothing.
  w.frame([](Context&) {});
  client.ReplaceText(std::nullopt, "zzz");
  EXPECT_EQ(s, "acb");
}

TEST(TextInput, TrackLines) {
  TextLines lines;
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(lines.Height(), 0);
  EXPECT_THAT(lines.Rows(0), ElementsAre(0));
  Window w;
  std::string s = "one\ntwo\nthree";
  auto view = [&](Context& c) { TextAreaBase(c, &s).TrackLines(&lines).TrackLines(nullptr); };
  w.frame(view);
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.At(-4), 0);
  EXPECT_EQ(lines.At(1e6f), 2);
  EXPECT_EQ(lines.Top(1) * 2, lines.Top(2));
  w.frame([](Context&) {});
  EXPECT_EQ(lines.Count(), 0);  // the editor went with its element
}

TEST(Selection, SelectableMarks) {
  Window w;
  w.frame([&](Context& c) {
    Element b = Box(c).Unselectable().Selectable();
    EXPECT_EQ(nodeOf(b)->flags & (flagSelectable | flagUnselectable), flagSelectable);
    b.Unselectable();
    EXPECT_EQ(nodeOf(b)->flags & (flagSelectable | flagUnselectable), flagUnselectable);
    std::string s;
    EXPECT_FALSE(nodeOf(TextInputBase(c, &s).Selectable())->flags & flagSelectable);
    Text(c, "outer").Children([&] {
      Element inner = Text(c, "inner").Selectable().Unselectable();
      EXPECT_FALSE(nodeOf(inner)->flags & (flagSelectable | flagUnselectable));
    });
  });
}

TEST(Selection, CommitCopiesTheCopyHandlerAndCursor) {
  Window w;
  uint64_t id = 0;
  bool handler = true;
  auto view = [&](Context& c) {
    Element e = Text(c, "pick me").Selectable();
    id = e.ID();
    if (handler)
      e.CopyData([](const std::vector<SelectedText>& spans) { return transfer::TextData(spans.at(0).Text); });
  };
  w.frame(view);
  state* st = stateOf(w, id);
  ASSERT_TRUE(st->copyData);
  EXPECT_FALSE(st->copyData({{id, "me", 5, 7}}).Formats().empty());
  // Its hidden selection editor is made in its first frame: it takes the
  // text cursor at once.
  ASSERT_TRUE(st->editor);
  EXPECT_EQ(st->cursor, 3);
  handler = false;
  w.frame(view);
  EXPECT_FALSE(st->copyData);
  EXPECT_EQ(st->cursor, 3);
  EXPECT_TRUE(st->textAdapter);
}

TEST(Selection, SelectedTextsInsideTheElement) {
  Window w;
  uint64_t outer = 0, a = 0, b = 0, other = 0;
  std::vector<SelectedText> inOuter, inRoot, inOther;
  auto view = [&](Context& c) {
    Element box = Box(c).Children([&] {
      a = Text(c, "alpha").ID();
      Box(c).Children([&] { b = Text(c, "beta").ID(); });
    });
    outer = box.ID();
    Element g = Text(c, "gamma");
    other = g.ID();
    inOuter = box.SelectedTexts();
    inOther = g.SelectedTexts();
    inRoot = c.Root().SelectedTexts();
  };
  w.frame(view);
  EXPECT_TRUE(inRoot.empty());
  w.peer().textSelection({{a, "pha", 2, 5}, {b, "be", 0, 2}, {other, "ga", 0, 2}});
  // Spans are matched through the parents of the last commit.
  w.frame(view);
  EXPECT_THAT(inOuter, ElementsAre(SelectedText{a, "pha", 2, 5}, SelectedText{b, "be", 0, 2}));
  EXPECT_THAT(inOther, ElementsAre(SelectedText{other, "ga", 0, 2}));
  EXPECT_EQ(inRoot.size(), 3u);
  EXPECT_NE(outer, 0u);
}

TEST(DragDrop, Misuse) {
  Window w;
  struct Case {
    const char* want;
    std::function<void(Element)> f;
  };
  const Case cases[] = {
      {"ui: nil drag data source", [](Element e) { e.DragDataFrom(nullptr); }},
      {"ui: DragData expects at most one options value",
       [](Element e) { e.DragData(transfer::TextData("x"), {transfer::DragOptions{}, transfer::DragOptions{}}); }},
      {"ui: DragData expects at most one options value",
       [](Element e) {
         e.DragDataFrom([] { return transfer::Data{}; }, {transfer::DragOptions{}, transfer::DragOptions{}});
       }},
      {"ui: Draggable's Axis must be Horizontal, Vertical or both",
       [](Element e) { e.Draggable(nullptr, {dragOpts(4)}); }},
      {"ui: Draggable's Bounds must not have a negative size",
       [](Element e) { e.Draggable(nullptr, {dragOpts(0, Rect{0, 0, -1, 5}, true)}); }},
      {"ui: animation durations must not be negative",
       [](Element e) {
         DraggableOptions o;
         o.Animation.Delay = std::chrono::milliseconds(-1);
         e.Draggable(nullptr, {o});
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.want);
    w.frame([&](Context& c) {
      try {
        tc.f(Box(c));
        ADD_FAILURE() << "no misuse";
      } catch (const Misuse& m) {
        EXPECT_STREQ(m.what(), tc.want);
      }
    });
  }
}

TEST(DragDrop, SourcesLastOneBuild) {
  Window w;
  uint64_t id = 0;
  bool give = true;
  auto view = [&](Context& c) {
    Element e = Box(c);
    id = e.ID();
    if (give) {
      transfer::DragOptions o;
      o.Operations = transfer::OpMove;
      e.DragData(transfer::TextData("hi"), {o}).Drag(std::string("row-3"));
      Drop<TabRef>(e);
    }
  };
  w.frame(view);
  state* st = stateOf(w, id);
  ASSERT_TRUE(st->dataSource);
  EXPECT_EQ(st->dataSource->opts.Operations, transfer::OpMove);
  EXPECT_FALSE(st->dataSource->fn().Formats().empty());
  EXPECT_EQ(std::any_cast<std::string>(st->dragValue), "row-3");
  EXPECT_TRUE(st->accepts);
  give = false;
  w.frame(view);
  EXPECT_FALSE(st->dataSource);
  EXPECT_FALSE(st->dragValue.has_value());
  EXPECT_FALSE(st->accepts);
}

TEST(DragDrop, DroppedFilesOnlyInThePassOfTheDrop) {
  Window w;
  uint64_t id = 0;
  std::vector<std::vector<std::string>> seen;
  auto view = [&](Context& c) {
    Element e = Box(c);
    id = e.ID();
    seen.push_back(e.DroppedFiles());
  };
  w.frame(view);
  EXPECT_TRUE(stateOf(w, id)->flags & flagFileDrop);
  seen.clear();
  stateOf(w, id)->dropped = {"/tmp/a.png", "/tmp/b.txt"};
  w.frame(view);
  // The drop consumed input, so a second pass ran and saw nothing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0], ElementsAre("/tmp/a.png", "/tmp/b.txt"));
  EXPECT_TRUE(seen[1].empty());
  seen.clear();
  w.frame(view);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].empty());

  w.peer().dropOver(id);
  w.frame([&](Context& c) {
    EXPECT_TRUE(Box(c).FileDragOver());
    EXPECT_FALSE(Box(c).FileDragOver());
  });
}

TEST(DragDrop, TypedDropTargets) {
  Window w;
  uint64_t id = 0;
  std::vector<std::pair<TabRef, bool>> tabs;
  std::vector<bool> files;
  auto view = [&](Context& c) {
    Element e = Box(c);
    id = e.ID();
    tabs.push_back(Drop<TabRef>(e));
    files.push_back(Drop<FileDrag>(Box(c)).second);
  };
  w.frame(view);
  state* st = stateOf(w, id);
  EXPECT_TRUE(st->flags & flagValueDrop);

  // The target takes only its own type.
  EXPECT_FALSE(w.peer().dropValue(st, FileDrag{"a.go", "/w/a.go", false}, 1, 2));
  // A value of another type that reaches the state is not handed out and
  // consumes nothing: one pass.
  st->droppedValue = FileDrag{"a.go", "/w/a.go", false};
  st->hasDropped = true;
  tabs.clear();
  w.frame(view);
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_FALSE(tabs[0].second);

  // Its own type: handed out once, and the pass consumed input.
  tabs.clear();
  w.frame(view);  // the state's acceptance test is in force again
  tabs.clear();
  ASSERT_TRUE(w.peer().dropValue(st, TabRef{"left", "chat"}, 3, 4));
  w.frame(view);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_TRUE(tabs[0].second);
  EXPECT_EQ(tabs[0].first.Tab, "chat");
  EXPECT_FALSE(tabs[1].second);
  EXPECT_FALSE(st->droppedValue.has_value());
}

TEST(DragDrop, DragOverReportsTheValueUnderTheDrag) {
  Window w;
  uint64_t id = 0;
  std::pair<TabRef, bool> tab;
  bool file = false;
  auto view = [&](Context& c) {
    Element e = Box(c).Size(50, 50);
    id = e.ID();
    tab = DragOver<TabRef>(e);
    file = DragOver<FileDrag>(e).second;
  };
  w.frame(view);
  enginePeer peer = w.peer();
  peer.drag().active = true;
  peer.drag().value = TabRef{"g", "t"};
  peer.drag().over = id;
  w.frame(view);
  EXPECT_TRUE(tab.second);
  EXPECT_EQ(tab.first.Group, "g");
  EXPECT_FALSE(file);
  peer.drag().canceled = true;
  w.frame(view);
  EXPECT_FALSE(tab.second);
  // A platform drag over the element wins; without an in-process value of
  // the type it reports nothing.
  peer.drag().canceled = false;
  auto d = std::make_shared<platform::DataDragEvent>();
  d->Offer.Operations = transfer::OpCopy;
  d->Local = FileDrag{"x", "/x", true};
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::DataDragOver;
  ev.X = ev.Y = 10;
  ev.Drag = d;
  // Its value counts only once the framework matched it to this program's
  // own drag.
  EXPECT_FALSE(w.t->Event(ev));
  w.frame(view);
  EXPECT_TRUE(tab.second);
  EXPECT_FALSE(file);
  d->Resolved = true;
  EXPECT_TRUE(w.t->Event(ev));
  w.frame(view);
  EXPECT_FALSE(tab.second);
  EXPECT_TRUE(file);
}

TEST(DragDrop, DraggingAndMissedDrags) {
  Window w;
  uint64_t id = 0;
  bool dragging = false;
  std::vector<MissedDrag> missed;
  auto view = [&](Context& c) {
    Element e = Box(c).Drag(7);
    id = e.ID();
    dragging = e.Dragging();
    missed.push_back(e.DragMissed());
  };
  w.frame(view);
  EXPECT_FALSE(dragging);
  w.peer().drag().active = true;
  w.peer().drag().source = id;
  w.peer().drag().value = 1;
  w.frame(view);
  EXPECT_TRUE(dragging);
  EXPECT_EQ(std::any_cast<int>(w.peer().drag().value), 7);  // the value of this build
  w.peer().drag() = valueDrag{};
  state* st = stateOf(w, id);
  st->dragMissed = true;
  st->missX = 12;
  st->missY = 30;
  missed.clear();
  w.frame(view);
  EXPECT_FALSE(dragging);
  // Reported once, and the consumed input ran a second pass.
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0], (MissedDrag{{12, 30}, true}));
  EXPECT_FALSE(missed[1].second);
}

TEST(DragDrop, DraggableFollowsThePress) {
  Window w;
  uint64_t id = 0;
  Point off;
  DraggableOptions opts;
  Point shown;
  auto view = [&](Context& c) {
    Box(c).Size(400, 400).Children([&] {
      Element e = Box(c).Size(50, 50).Draggable(&off, {opts});
      id = e.ID();
      shown = e.DragOffset();
    });
  };
  w.frame(view);
  state* st = stateOf(w, id);
  // Presses and moves as pointer events do: the drag track follows.
  auto press = [&](float dx, float dy) {
    if (!st->pressed) st->drag.reset(w.t->Now(), 0, 0);
    st->pressed = true;
    st->dragX = dx;
    st->dragY = dy;
    st->drag.move(w.t->Now(), dx, dy, dx, dy);
    w.frame(view);
  };
  auto release = [&] {
    st->pressed = false;
    st->released = true;
    w.frame(view);
  };

  // Horizontal only: vertical movement leaves y where it was.
  opts.Axis = Horizontal;
  press(0, 0);
  press(30, 40);
  EXPECT_EQ(off, (Point{30, 0}));
  EXPECT_EQ(shown, off);
  release();
  EXPECT_EQ(off, (Point{30, 0}));

  // Beyond bounds the element follows an elastic edge, and comes back
  // inside on release.
  opts = DraggableOptions{};
  opts.Bounds = std::make_shared<Rect>(Rect{0, 0, 100, 100});
  off = {};
  w.frame(view);
  // The element glides back to the offset set; a press would catch it.
  w.t->clock.Advance(std::chrono::seconds(5));
  w.frame(view);
  press(0, 0);
  press(200, 0);
  EXPECT_NEAR(off.X, 100 + (1 - 1 / (100 * 0.55f / 400 + 1)) * 400, 0.01);
  release();
  EXPECT_EQ(off, (Point{100, 0}));

  // Rigid bounds clamp; an offset the application sets outside is clamped.
  opts.Rigid = true;
  off = {-50, 500};
  w.frame(view);
  EXPECT_EQ(off, (Point{0, 100}));
}

TEST(RichText, JoinsSpansAndKeepsTheirStyles) {
  Window w;
  uint64_t id = 0;
  std::vector<Span> spans = {span("é"), span("a", 700)};
  std::string key;
  auto view = [&](Context& c) {
    Element e = RichText(c, spans);
    id = e.ID();
    node* n = nodeOf(e);
    EXPECT_EQ(n->ls.kind, kindText);
    std::string joined;
    for (const Span& sp : spans) joined += sp.Text;
    EXPECT_EQ(n->ls.text, joined);
    ASSERT_TRUE(n->sideOf<nodeEdit>());
    EXPECT_EQ(n->sideOf<nodeEdit>()->spans, spans);
    key = n->sideOf<nodeEdit>()->spansKey;
  };
  w.frame(view);
  spanCache& cache = *stateOf(w, id)->spans;
  ASSERT_EQ(cache.styles.size(), 2u);
  EXPECT_EQ(cache.styles[0].End, 1);
  EXPECT_EQ(cache.styles[1].End, 2);
  EXPECT_EQ(key, text::EncodeSpans(cache.styles));
  EXPECT_FALSE(cache.paints);

  // A colour changes only what is painted; a weight re-encodes.
  std::string before = key;
  spans[0].Color = Color{200, 0, 0, 255};
  w.frame(view);
  EXPECT_EQ(key, before);
  EXPECT_TRUE(cache.paints);
  spans[0].Weight = 300;
  w.frame(view);
  EXPECT_NE(key, before);
  spans[1].Text = "bc";
  w.frame(view);
  EXPECT_EQ(cache.text, "ébc");
}

TEST(RichText, MeasureText) {
  Window w;
  Context outside;
  EXPECT_EQ(outside.MeasureText(100, {span("hi")}), (std::pair<float, float>{0, 0}));
  w.frame([&](Context& c) {
    auto [w1, h1] = c.MeasureText(0, {span("hello")});
    auto [w2, h2] = c.MeasureText(0, {span("hello hello")});
    EXPECT_GT(w1, 0);
    EXPECT_GT(h1, 0);
    EXPECT_GT(w2, w1);
    EXPECT_EQ(h2, h1);
    // A narrow width wraps the words onto more lines.
    auto [w3, h3] = c.MeasureText(w1 + 1, {span("hello hello")});
    EXPECT_LE(w3, w1 + 1);
    EXPECT_GT(h3, h1);
    EXPECT_EQ(c.MeasureText(0, {span("hello")}), (std::pair<float, float>{w1, h1}));
  });
}

}  // namespace
}  // namespace ruvo::ui
