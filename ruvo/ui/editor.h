// The editor behind a text input, a text area or selectable static text:
// its document, caret and selection, composition, queued edits, undo
// history and the options the application set on the element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/document.h"
#include "ruvo/ui/element.h"
#include "ruvo/ui/text_buffer.h"

namespace ruvo::ui {

struct engine;
struct node;
struct state;
struct context;
struct widgetTextInput;

// Caret and selection as rune offsets. With visualSelection the selection
// is the sorted list selected (bidirectional text), else anchor..caret.
struct editorSelection {
  int caret = 0, anchor = 0;
  uint8_t caretAffinity = 0, anchorAffinity = 0;
  bool visualSelection = false;
  std::vector<text::Range> selected;
};

// Options that follow the build on screen (see withShown).
struct editorOptions {
  bool readOnly = false;
  bool password = false;
  int maxLength = 0;
  std::function<bool(const std::string&)> onPaste;
  std::function<bool(TextKey&)> onTextKey;
};

// kind of editEvent.
enum editKind : uint8_t { editKey = 0, editInsert = 1, editCompose = 2, editCommand = 3 };

// One event waiting for the next value-input step. from and to of a
// replacement are UTF-16 units, as the platform counts.
struct editEvent {
  editKind kind = editKey;
  platform::Modifiers mods = 0;
  platform::Key key = 0;
  std::string text;
  int caret = 0;
  bool repeat = false;
  bool replace = false;
  int64_t from = 0, to = 0;
};

// One change inside an undo step; app marks a whole-text replacement made
// by the application.
struct change {
  int at = 0;
  std::string removed, inserted;
  bool app = false;
  // Runes of inserted, so that typing runs extend it in constant time.
  int insertedRunes = 0;
};

struct undoStep {
  std::vector<change> changes;
  int caret = 0, anchor = 0;
  int caretAfter = 0, anchorAfter = 0;
  editorSelection selectionBefore, selectionAfter;
  // The text as it was before this step, given the current text.
  std::string before(const std::string& now) const;
};

// The text-area engine's record: paragraph heights and whether the caret
// is to be revealed at the next layout.
struct area {
  bool reveal = false;
  heights hs;
  // Set by the area's layout: the position at a point of the element's
  // content box (scroll included) and the visual line around a position.
  std::function<text::CaretPosition(float x, float y)> hit;
  std::function<std::pair<int, int>(int pos)> lineAround;
  // The paragraphs first..first+old.size()-1 were replaced by count others.
  void edited(const buffer::replaced& r);
  // Lines from the first edited paragraph on wait for layout.
  int64_t dirtyFrom = -1;
};

inline constexpr size_t kUndoSteps = 200;

struct editor : editorSelection, editorOptions {
  editor();
  ~editor();
  editor(const editor&) = delete;
  editor& operator=(const editor&) = delete;

  buffer buf;
  ui::graphemes graphemes;
  std::string compose;
  int composeCaret = 0;
  platform::TextRange composeSelected;
  bool compositionActive = false;
  widgetTextInput* client = nullptr;
  std::string* value = nullptr;
  // A copy of the bound string taken at the last build: what a platform
  // edit between frames is compared with.
  std::string builtValue;
  bool nativeDirty = false;
  std::string nativeValue;
  TextBuffer* document = nullptr;
  TextSnapshot published;
  bool bufferDirty = false;
  TextSnapshot nativeBufferBefore;
  std::vector<editEvent> queue;
  bool multiline = false;
  std::string source;
  bool keying = false;
  uint64_t keySeq = 0;
  bool keyUsed = false;
  bool leaveEmptyBackspace = false;
  editorOptions shown;
  std::pair<int, int> lines{0, 0};
  std::string placeholder;
  Color placeholderColor;
  bool placeholderColorSet = false;
  float caretWidth = 1;
  std::vector<TextRange> ranges;
  bool apart = false;
  // The single-line layout and what it was made for.
  text::LayoutPtr layout;
  uint64_t layoutVersion = 0, layoutGeneration = 0;
  std::string layoutCompose;
  bool layoutPassword = false;
  std::unique_ptr<ui::area> area;
  float scrollX = 0, originX = 0, originY = 0;
  float desiredX = 0;
  bool hasDesired = false;
  std::vector<undoStep> undo, redo;
  base::Clock::time_point lastEdit{};
  std::function<base::Clock::time_point()> now;
  bool coalesce = false;
  bool dragging = false;
  int dragUnit = 0;
  std::pair<int, int> dragStart{0, 0};
  platform::Modifiers pressMods = 0;
  float contentW = 0;
  engine* rt = nullptr;
  // Handles of TextLines point here; cleared when the editor goes.
  std::shared_ptr<editor*> self;

  int length() const { return int(buf.n); }
  std::string String() const { return buf.string(); }
  // Whether the text equals s, without copying it in plain mode.
  bool equals(std::string_view s) const { return buf.indexed ? buf.string() == s : buf.s == s; }
  editorSelection selection() const { return *this; }
  // (start, end) of the selection: the visual bounds, else caret and anchor
  // in order.
  std::pair<int, int> selectionRange() const;

  // Editing primitives.
  void edit(int from, int to, std::string_view text);
  void replace(int from, int to, std::string_view text);
  std::string fit(int from, int to, std::string_view text) const;
  std::string edited(std::string_view text) const;
  void insert(std::string_view text);
  void deleteRange(int from, int to);
  void commitCompose();
  void setText(std::string_view text);
  void record(bool coalesce);
  void takeBack(bool redo);
  void withShown(const std::function<void()>& fn);

  // Document binding.
  void loadBuffer(const TextSnapshot& snap);
  void syncBuffer();

  // The queue: applied by process in the value-input step.
  void process(context* c, state* st);

  // Keys and commands.
  bool wants(platform::Modifiers mods, platform::Key key, bool repeat) const;
  bool textKey(platform::Modifiers mods, platform::Key key, bool repeat);
  void key(context* c, state* st, platform::Modifiers mods, platform::Key key, const std::string& text, int caret,
           bool repeat);
  bool emacsKey(platform::Key key, bool extend);
  void command(context* c, const std::string& name);
  void move(int pos, bool extend);
  void movePosition(int pos, uint8_t affinity, bool extend);
  std::vector<text::Range> selectedRanges() const;
  std::string selectedText() const;
  std::pair<int, int> lineEdges(int pos) const;
  void vertical(int lines, bool extend);

  // Mouse selection; coordinates are local to the element.
  void press(int clicks, int button, float x, float y);
  void drag(float x, float y);
  std::pair<int, uint8_t> hitPosition(float x, float y) const;
  std::vector<text::Range> visualRanges() const;
  // Positions of the single-line layout (composition shown at the caret)
  // and of the buffer.
  int fromLayout(int p) const;
  int toLayout(int p) const;

  // The style ranges merged into disjoint runs.
  const std::vector<TextRange>& mergedRanges();
  void setReveal() {
    if (area) area->reveal = true;
  }
};

}  // namespace ruvo::ui
