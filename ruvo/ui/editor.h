// The editor behind a text input, a text area or selectable static text:
// its document, caret and selection, composition, queued edits, undo
// history and the options the application set on the element.
#pragma once

#include <chrono>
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
#include "ruvo/ui/spanpaint.h"
#include "ruvo/ui/text_buffer.h"

namespace ruvo::ui {

struct engine;
struct node;
struct state;
struct context;
struct widgetTextInput;
class Painter;
struct spanPaint;
struct textStyle;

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

// The text-area engine of a multi-line editor: lays the document out
// paragraph by paragraph, only as far as the view needs, estimates the
// heights of paragraphs never laid out, scrolls by a paragraph anchor so the
// view stays put when estimates become real heights, keeps the caret in
// view and paints the visible paragraphs. Paragraph layouts and heights live
// in the document's paragraph records.
struct area {
  heights hs;
  // What paragraph layouts are made with (the element's text style at the
  // content width, spaces kept, no line limit), and whether it was set.
  text::Params params;
  bool hasParams = false;
  text::System* sys = nullptr;
  // The document version hs and the paragraph records follow.
  uint64_t version = 0;
  // The height of an empty line.
  float lineH = 0;
  double scroll = 0;
  int64_t anchor = 0;
  double anchorOff = 0;
  double lastScroll = 0;
  bool reveal = false;
  // Paragraphs placed (and painted) in this frame; last < first: none.
  int64_t first = 0, last = -1;
  // Paragraph records holding a layout.
  int64_t laid = 0;
  // The natural (wrapped) height and what it was measured for.
  float wrapped = 0;
  text::Params wrappedParams;
  uint64_t wrappedVersion = 0;
  std::string wrappedCompose;
  bool wrappedSet = false;

  // The paragraphs first..first+old.size()-1 were replaced by count others.
  void edited(const editor& ed, const buffer::replaced& r);
  // Brings the parameters, the height index and the estimate up to date.
  void sync(editor& ed, const text::Params& p);
  // Paragraph i's layout, made or reused.
  text::LayoutPtr paraLayout(editor& ed, int64_t i);
  // Document offset r to an offset of paragraph i's laid-out text, and back.
  int local(const editor& ed, int64_t i, int64_t r) const;
  int64_t global(const editor& ed, int64_t i, int k) const;
  void setScroll(double y);
  void place(editor& ed, float height, float padTop, float padBottom);
  // Lays the content box out (width w, height h) and sets the element's
  // scroll offset and content size.
  void layout(editor& ed, node* n, float w, float h);
  // The caret at rune r plus c runes into the composition: x, y (content
  // coordinates, not scrolled) and height.
  text::Layout::CaretBox caretAt(editor& ed, int64_t r, int c);
  // Document offsets of the visual line holding r.
  std::pair<int, int> lineEdges(editor& ed, int64_t r);
  // The position at (x, y) of the content (scroll included): in document
  // offsets, or counting the composition when composed is set.
  text::CaretPosition hitPosition(editor& ed, bool composed, float x, float y);
  // The natural height of the text at width.
  float wrappedHeight(editor& ed, node* n, float width);
  // Paints paragraphs first..last with (x, y) the content origin.
  void paint(editor& ed, node* n, Painter& p, float x, float y);
  // Paragraph i's top: measured heights above it plus the estimate.
  double top(int64_t i) const { return hs.top(i); }
  // The layout is usable: an empty line has a height.
  bool usable() const { return lineH > 0; }
  // The height index is behind the document.
  bool behind(const editor& ed) const;

 private:
  void evict(editor& ed);
};

inline constexpr size_t kUndoSteps = 200;


// Caret blink: half-period, and how long after the last reset it blinks.
inline constexpr base::Clock::duration kBlinkHalf = std::chrono::milliseconds(530);
inline constexpr base::Clock::duration kBlinkFor = std::chrono::seconds(30);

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
  const base::Clock* clock = &base::RealClock();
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
  std::pair<int, int> lineEdges(int pos);
  void vertical(int lines, bool extend);

  // Mouse selection; coordinates are local to the element.
  void press(int clicks, int button, float x, float y);
  void drag(float x, float y);
  std::pair<int, uint8_t> hitPosition(float x, float y);
  std::vector<text::Range> visualRanges();
  // Visual moves: one caret stop left (-1) or right (+1) with its affinity;
  // the end of the selection a collapsing Left (-1) or Right (+1) keeps;
  // whether the caret's paragraph runs right to left.
  std::pair<int, uint8_t> visualNext(int dir);
  std::pair<int, uint8_t> collapseVisual(int dir);
  bool caretParagraphRTL();
  // Positions of the single-line layout (composition shown at the caret)
  // and of the buffer.
  int fromLayout(int p) const;
  int toLayout(int p) const;

  // Layout and painting (editor_layout.cpp). The text as shown: the
  // composition at the caret, bullets for a password.
  std::string displayText() const;
  // Text parameters of the element at width (0 for a single-line input).
  void inputParams(node* n, float width, text::Params& p);
  // The single-line layout for p, reused while p and the text system's
  // generation are unchanged.
  text::LayoutPtr shapeInput(const text::Params& p);
  // The single-line layout re-shaped for the current text, composition and
  // password flag; null before the first layout.
  text::LayoutPtr lineLayout();
  // The encoded shaping spans of the runes [from, to) ("" when no range
  // there sets a weight), and the painted runs (null when none colours).
  std::string rangeKey(int from, int to);
  const spanPaint* rangeSpans(int from, int to);
  // The merged ranges from the first one that reaches pos.
  std::pair<const TextRange*, const TextRange*> inReach(int pos);
  // The caret in the element's coordinates (h: the element's height, the
  // caret's without layout).
  Rect caretRect(float h);
  text::Params lineParams;
  spanPaint painted;
  std::vector<Span> paintSpans;
  std::vector<text::Span> paintStyles;

  // The style ranges merged into disjoint runs.
  const std::vector<TextRange>& mergedRanges();
  void setReveal() {
    if (area) area->reveal = true;
  }
};

// Text inputs in the layout pass and element painting: the content box's
// natural height at width, its layout at w × h, and its painting.
float inputHeight(node* n, float width);
void layoutInput(node* n, float w, float h);
void paintInput(node* n, Painter& p);
// The text of layout l at (x, y) in ts's colour, runs of sp in theirs.
void paintRuns(Painter& p, const text::LayoutPtr& l, float x, float y, const textStyle& ts, const spanPaint* sp);
// The blinking caret of ed at a box of the line's height (local points).
void paintCaret(Painter& p, const editor& ed, const textStyle& ts, float x, float y, float h);

}  // namespace ruvo::ui
