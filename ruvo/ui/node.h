// The toolkit's private records behind the public face: the per-element
// state kept across frames by element id; the node record, one built
// element of one build pass with its tree links, box model, flags, paint
// and text properties and the side records of the behaviour groups; and
// the builders behind the public constructors. Setters only store values;
// layout, commit and painting read them after the passes.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvo/internal/platform/clipboard.h"
#include "ruvo/internal/platform/drag.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/webview.h"
#include "ruvo/internal/scene/affine.h"
#include "ruvo/internal/scene/image.h"
#include "ruvo/internal/scene/scene.h"
#include "ruvo/internal/svg/svg.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/editor.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {

class Canvas;
struct wheelGlide;
struct layoutRecord;
class snapper;

// Text measurements of an element kept across frames: the widths of the
// last width measurement and the two most recent layouts (slot `next` gets
// the next one). Kept (zeroed) when the state is reset.
struct heldText {
  uint64_t gen = 0;
  text::Params leafKey;
  std::array<float, 2> leaf{};  // max-content, min-content
  bool leafSingle = false, leafOK = false;
  std::array<text::LayoutPtr, 2> at;
  uint8_t next = 0;
  void zero() {
    for (auto& l : at) l.reset();
    leafKey.Text.clear();
    leafKey.Spans.clear();
    leafKey.Ellipsis.clear();
    leafKey.Style.Family.clear();
    leafKey.Style.Features.clear();
    leafKey.Style.Lang.clear();
    leaf = {};
    leafSingle = leafOK = false;
    next = 0;
    gen = 0;
  }
};

// What the accessibility tree remembers of an element (access_memo.h).
struct accessMemo;
struct accessMemoFree {
  void operator()(accessMemo* m) const;
};

// Fields every build pass touches (the lookup, then the reset of a pass's
// input) come first, so a frame of thousands of elements reads one or two
// cache lines of each record.
struct alignas(64) state {
  engine* rt = nullptr;
  uint64_t id = 0;
  uint64_t seen = 0;
  uint64_t lookedSeen = 0;
  int pass = 0;
  int lookedPass = 0;
  // The layout cache's record: the marking at the end of each build reads
  // it for every element, so it shares the line the build's lookup reads.
  std::unique_ptr<layoutRecord> lay;
  bool hoverBuilt = false;
  // Which rarely used records this state holds (stateUse bits), so the
  // per-element steps of a frame skip their cache lines otherwise.
  uint8_t uses = 0;
  bool pressPending = false;
  bool released = false, canceled = false;
  bool hasDropped = false, dragMissed = false;
  int clicks = 0, rightClicks = 0, doubleClicks = 0, quietClicks = 0;
  float dragX = 0, dragY = 0;
  std::vector<std::string> dropped;
  // Then the fields the commit writes for every element.
  uint64_t page = 0;
  uint64_t parent = 0;
  uint32_t flags = 0;
  barBits barFlags = barBits::none;
  float x = 0, y = 0, w = 0, h = 0;
  float vx = 0, vy = 0, vw = 0, vh = 0;
  float cx = 0, cy = 0, cw = 0, ch = 0;
  scene::Affine world;
  bool clips = false, invisible = false, rtl = false, reposed = false;
  bool ignoreInput = false, accessHidden = false, accessDisabled = false, handleDoubleClick = false;
  uint8_t cursor = 0;  // 1 + the Cursor set, 0 for none
  ui::Role role = RoleAuto;
  double laidX = 0, laidY = 0;
  double scrollX = 0, scrollY = 0;
  HitFunc hitFn;
  bool lifted = false;
  attachment placed = 0, asked = 0;
  Rect clipRect;
  std::array<float, 4> clipRadii{};
  bool selfClips = false;
  Rect selfClip;
  float selfRadius = 0;
  // The element's offscreen layer, the ink painted into it this frame and
  // the one before (untransformed points), the frame that ink is from, and
  // whether its group was layered last frame.
  std::shared_ptr<Canvas> effectLayer;
  Rect layerInk, lastInk;
  uint64_t inkFrame = 0;
  bool grouped = false;
  uint64_t born = 0;
  std::unique_ptr<heldText> text;
  bool tip = false;
  bool pressed = false;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  std::shared_ptr<ui::ScrollbarStyle> barStyle;
  bool barsShown = false;  // the bars were drawn in the last paint
  std::unique_ptr<std::unordered_map<Key, localSlot, KeyHash>> locals;
  std::vector<CloseFunc> closes;

  // Change and submit notices (SetChanged, value inputs).
  bool changed = false, changeDelivered = false, noticeQueued = false, pendingChange = false;
  bool submitted = false, pendingSubmit = false;
  // The text editor of a text input, made by its builder.
  std::unique_ptr<ui::editor> editor;

  // -- input --
  bool hoverLook = false;
  int pressButton = 0;
  PointerType pressPointer{};
  float pressPressure = 0;
  platform::Modifiers pressMods = 0, clickMods = 0;
  float pressX = 0, pressY = 0;
  dragTrack drag;
  float releaseVX = 0, releaseVY = 0, releaseWX = 0, releaseWY = 0;
  heldRelease releaseLater;
  InputFunc input;
  ObserveFunc observe;
  std::shared_ptr<platform::TextInputClient> textClient;
  Rect caret;
  bool takesText = false, noIME = false, rawKeys = false;
  // Letters typed to an element that collects them (flagTypeAhead), when
  // the last one came, and whether the text changed since it was read.
  std::string typeAhead;
  base::Clock::time_point typeAheadAt{};
  bool typeAheadNew = false;

  // -- access --
  uint64_t anchor = 0;             // the element this one is attached to
  uint64_t activeDescendant = 0;   // id of the active descendant
  uint64_t scope = 0;              // the modal element in force at the commit
  std::shared_ptr<platform::WebView> webView;  // the web view it hosts
  bool focusHighlights = false;
  // Asked by assistive technology: take focus (an element that highlights
  // focus), and expand (1) or collapse (-1); read by the element's widget.
  bool focusAsked = false;
  int8_t expandAsked = 0;
  // Made while assistive technology is attached.
  std::unique_ptr<accessMemo, accessMemoFree> memo;

  // -- edit --
  // Drag and drop: cleared whenever the element is built.
  std::any dragValue;
  std::function<std::any()> dragFn;
  std::function<bool(const std::any&)> accepts;
  std::shared_ptr<ui::dataSource> dataSource;
  std::shared_ptr<transfer::DropOptions> dataTarget;
  // Dropped on the element in this pass.
  std::any droppedValue;
  float dropX = 0, dropY = 0, missX = 0, missY = 0;
  std::shared_ptr<transfer::Drop> dataDropped;
  std::unique_ptr<dragRecord> dragRec;
  // Typing into the element is under way (cleared after each pass).
  bool typing = false;
  // The selectable box of a selectable static text (0: none).
  uint64_t textScope = 0;
  // Rich-text spans, copy handler and the platform text-input adapter.
  std::unique_ptr<spanCache> spans;
  CopyDataFunc copyData;
  std::shared_ptr<platform::TextInputClient> textAdapter;

  // -- geom --
  // Scrolling: the running wheel or reveal glide and the snapping of the
  // container; the frame of the last move and the offsets before it.
  std::shared_ptr<wheelGlide> wheel;
  std::shared_ptr<snapper> snap;
  uint64_t moveFrame = 0;
  double startX = 0, startY = 0;
  // The tracked ScrollState is reached only while a layout or build holds
  // its element: what it was last told (X, Y), whether one is tracked,
  // whether it runs an animated scroll, and whether that is to be dropped.
  bool tracked = false, trackGlide = false, dropTrackGlide = false;
  float trackX = 0, trackY = 0;
  // A virtualised list lives here: its code scroll requests since the last
  // wheel gesture (as of the last layout), and a wheel gesture that clears them.
  bool hostsList = false, listScrolled = false, clearListScrolled = false;
  // The ListState the list element last laid out (compared, never followed).
  const void* listOf = nullptr;
  // The window point (x, y) in the element's coordinates through the
  // committed world transform; (0, 0) when it has no inverse.
  std::pair<float, float> local(float x, float y) const;

  // -- motion --
  std::unique_ptr<animTables> anims;  // number, colour, keyframe, loop and timeline animations
  std::unique_ptr<poseRec> pose;
  std::unique_ptr<viewWatch> view;    // made by the first in-view question
  transition* trec = nullptr;         // the layout transition record, owned by the engine
  std::unique_ptr<contentRec> content;  // made by the first content transition painted

  // -- widgets --
  bool submitDelivered = false;

  // -- overlay --
  uint64_t popped = 0;  // frame in which the element last showed a drawn menu or popover
  base::Clock::duration tipDelay{}, tipWarm{};
};

inline constexpr uint8_t useDrag = 0x1, useCopy = 0x2, useEditor = 0x4, useView = 0x8;

// A value whose Close runs the unmount function.
struct unmount {
  std::function<void()> fn;
  base::Error Close() {
    if (fn) fn();
    return {};
  }
};
unmount newUnmount();

// Zeroes a state record, keeping its held-text record (zeroed too).
void zeroState(state* st);

// The key of unmount values: a private type, so it never meets an
// application key.
const Key& unmountKey();
void OnUnmount(node* n, std::function<void()> fn);

// A record a node takes on first use in a pass, for behaviour most elements
// never use. It stays with the node's arena slot from pass to pass (cleared
// when the slot is handed out again), so steady frames allocate nothing.
struct sideRec {
  virtual ~sideRec() = default;
  // Back to the empty record, keeping list and text storage.
  virtual void clear() = 0;
};
inline constexpr int sideAccess = 0, sideInput = 1, sideEdit = 2, sideGeom = 3, sideMotion = 4,
                     sideWidgets = 5, sideOverlay = 6, sidePaint = 7, sideText = 8,
                     kSides = 9;
// The side records of a node. A copied node starts without any (exit ghosts
// copy the ones they paint with themselves).
struct sideSlots : std::array<std::unique_ptr<sideRec>, kSides> {
  sideSlots() = default;
  sideSlots(sideSlots&&) = default;
  sideSlots& operator=(sideSlots&&) = default;
  sideSlots(const sideSlots&) : std::array<std::unique_ptr<sideRec>, kSides>() {}
  sideSlots& operator=(const sideSlots&) {
    for (auto& p : *this) p.reset();
    return *this;
  }
};

// Node flag bits.
inline constexpr uint32_t flagClicks = 0x1, flagFocusable = 0x2, flagTextInput = 0x4,
                          flagDragWindow = 0x8, flagScrollX = 0x10, flagScrollY = 0x20,
                          flagClipX = 0x40, flagClipY = 0x80, flagAbsolute = 0x100,
                          flagDisabled = 0x200, flagPointer = 0x400, flagPassThrough = 0x800,
                          flagDrag = 0x1000, flagHover = 0x2000, flagNoFocusRing = 0x4000,
                          flagFileDrop = 0x8000, flagContextMenu = 0x10000,
                          flagSelectable = 0x20000, flagInvisible = 0x40000, flagDebug = 0x80000,
                          flagToggle = 0x100000, flagListRow = 0x200000, flagModal = 0x400000,
                          flagTypeAhead = 0x800000, flagMenuButton = 0x1000000,
                          flagKeepFocus = 0x2000000, flagValueDrop = 0x4000000,
                          flagInert = 0x8000000, flagPage = 0x10000000,
                          flagNoTabStop = 0x20000000, flagDividers = 0x40000000,
                          flagUnselectable = 0x80000000;

// Node kinds.
inline constexpr uint8_t kindBox = 0, kindText = 1, kindImage = 2, kindTextInput = 3, kindIcon = 4;

// The unit of a preferred size.
enum class unit : uint8_t { automatic = 0, points = 1, percent = 2 };

// A preferred size: automatic, in points or in percent of the parent's content.
// The bytes after the unit are named and zeroed so that the layout cache's
// bitwise comparison never sees stray padding.
struct length {
  float v = 0;
  unit u = unit::automatic;
  uint8_t zero[3]{};
  friend bool operator==(const length&, const length&) = default;
};

// The forms a size limit is given in.
enum class boundSet : uint8_t { none = 0, px = 0x1, pct = 0x2 };
template <>
struct flagEnum<boundSet> : std::true_type {};

// A size limit in points, percent or both.
struct bound {
  float px = 0, pct = 0;
  boundSet set = boundSet::none;
  uint8_t zero[3]{};  // as in length
  // The limit against the available size a (negative while a is open) and
  // whether it applies; the lower limit takes the larger of both forms.
  std::pair<float, bool> lower(float a) const;
  std::pair<float, bool> upper(float a) const;
  friend bool operator==(const bound&, const bound&) = default;
};

std::pair<Anchor, Anchor> anchors(attachment v);
attachment flipped(attachment v, bool horizontal, bool vertical);

struct gridCell {
  int16_t col = 0, row = 0, colSpan = 0, rowSpan = 0;
  friend bool operator==(const gridCell&, const gridCell&) = default;
};

// Per-frame intrinsic-size caches of an element: up to four natural
// heights by the width asked, the leaf widths and the content widths
// (bit 0 max-content, bit 1 min-content of the node's intrOK).
struct measure {
  float availW = 0, h = 0;
};
struct measured {
  std::array<measure, 4> measures{};
  int nmeasure = 0;
  std::array<float, 2> leaf{};
  bool leafOK = false;
  std::array<float, 2> intr{};  // valid by the bits of the node's intrOK
};

// The text, ellipsis and spans strings come last.
// The layout cache compares the fields before text as bits (styleWords):
// they hold plain values only.
struct layoutStyle {
  uint8_t kind = 0;
  bool row = false, wrap = false, reverse = false, wrapReverse = false;
  uint8_t dir = 0, logical = 0;
  Align justify = AlignUnset, align = AlignUnset, self = AlignUnset, alignContent = AlignUnset;
  float gapX = 0, gapY = 0;
  std::array<float, 4> pad{}, border{}, margin{};  // top, right, bottom, left
  length width, height;
  bound minW, minH, maxW, maxH;
  float grow = 0, shrink = 1;
  length basis;
  std::array<length, 4> inset{};
  float aspect = 0;
  bool grid = false;
  Align justifyItems = AlignUnset;
  gridCell cell;
  Align justifySelf = AlignUnset;
  bool sticky = false, baselines = false, absoluteChild = false;
  int maxLines = 0;
  bool single = false, noWrap = false, balance = false, pretty = false, keepSpaces = false;
  bool middle = false;
  std::string text;
  std::string ellipsis;
  // The encoded rich-text spans of a text element (textSpans).
  std::string spans;
  friend bool operator==(const layoutStyle&, const layoutStyle&) = default;
};

struct TextShadowStyle {
  float x = 0, y = 0, blur = 0;
  Color color;
};

// Text properties; a property counts only when its bit is set in `set`.
struct textStyle {
  uint32_t set = 0;
  std::string family;
  float size = 0;
  int weight = 0;
  bool italic = false;
  Color color;
  float lineHeight = 0;
  bool fixedLine = false;
  Align align = AlignStart;
  bool underline = false, wavy = false, dotted = false, solid = false;
  bool strike = false;
  float spacing = 0;
  std::string features;
  std::string lang;
  Color decoColor;
  float decoThick = 0, decoOffset = 0;
  Color background, selection, caret;
  float strokeWidth = 0;
  Color strokeColor;
  float tabSize = 0;
  TextShadowStyle shadow;
};
inline constexpr uint32_t tsFamily = 0x1, tsSize = 0x2, tsWeight = 0x4, tsItalic = 0x8,
                          tsColor = 0x10, tsLineHeight = 0x20, tsAlign = 0x40,
                          tsUnderline = 0x80, tsStrike = 0x100, tsSpacing = 0x200,
                          tsFeatures = 0x400, tsDecoColor = 0x800, tsDecoThick = 0x1000,
                          tsBackground = 0x2000, tsSelection = 0x4000, tsLang = 0x8000,
                          tsDecoOffset = 0x10000, tsCaret = 0x20000, tsStroke = 0x40000,
                          tsTabSize = 0x80000, tsShadow = 0x100000, tsAll = 0x1fffff;

// Fills of the background.
inline constexpr uint8_t fillSolid = 0, fillLinear = 1, fillStripes = 2, fillMaterial = 3,
                         fillConic = 4, fillRadial = 5;

struct shadow {
  float x = 0, y = 0, blur = 0, spread = 0;
  Color color;
  bool inset = false;
};

struct stripes {
  Color c;
  float width = 0, gap = 0, angle = 0;
};

struct gradients {
  ConicGradient conic;
  RadialGradient radial;
  LinearGradient borderLinear;
  ConicGradient borderConic;
  uint8_t border = 0;  // 0 borderC, 1 borderLinear, 2 borderConic
};

// The accessibility, form and focus-group properties of a node.
struct nodeAccess : sideRec {
  static constexpr int kSide = sideAccess;
  std::string roleDescription, accValue, keyShortcuts;
  bool expanded = false, expandable = false, busy = false, hasRange = false, chooseMany = false, choosesItems = false;
  bool invalid = false, labelledBy = false, nameJoin = false, groupSelects = false;
  bool focusHighlights = false;
  Current current{};
  ui::AutoComplete autoComplete{};
  SortDirection sort{};
  Orientation focusGroup{};
  int level = 0;
  std::array<double, 3> accRange{};  // minimum, maximum, current
  std::array<int32_t, 2> accSet{};   // position in set, set size
  std::array<int32_t, 4> accGrid{};  // row count, column count, row index, column index
  node* activeDescendant = nullptr;
  node* nameFrom = nullptr;
  std::vector<node*> controls, describedBy, errorMessage;
  AccessFiller accFill;
  // The form field this element is, and the form whose labels it aligns.
  std::shared_ptr<fieldParts> field;
  std::shared_ptr<formBuild> form;

  void clear() override;
};

// Input handlers of an element for one pass.
struct nodeInput : sideRec {
  static constexpr int kSide = sideInput;
  InputFunc inputFn;
  ObserveFunc observeFn;
  std::shared_ptr<platform::TextInputClient> textClient;
  Rect caret;
  bool takesText = false, noIME = false, rawKeys = false;
  void clear() override {
    inputFn = nullptr;
    observeFn = nullptr;
    textClient.reset();
    caret = {};
    takesText = noIME = rawKeys = false;
  }
};

// Per-pass records of an element: forms, selection and rich-text spans.
struct nodeEdit : sideRec {
  static constexpr int kSide = sideEdit;
  bool readOnly = false, multiline = false, search = false;
  CopyDataFunc copyData;
  std::vector<Span> spans;
  std::string spansKey;
  // Rich text and inline children (richtext.cpp, inline.cpp): the spans
  // were encoded into the layout key, inline children merged into spans;
  // the paragraph's own text was saved; a child's rune range in its
  // paragraph's text.
  bool keyed = false, merged = false, paragraph = false;
  // The text was marked selectable by its scope (not by the application).
  bool marked = false;
  std::string ownText;
  int runeStart = 0, runeEnd = 0;
  void clear() override;
};

struct nodeGeom : sideRec {
  static constexpr int kSide = sideGeom;
  Transform transform;
  std::array<float, 2> translatePct{};
  float originX = 0, originY = 0;
  bool originSet = false;
  std::vector<Track> cols, rows;
  std::unique_ptr<ui::clipping> clip;  // made on first use, kept from pass to pass
  bool clipLive = false;               // clip holds this pass's values
  std::shared_ptr<ui::Effect> effect;
  layerKeeper* cache = nullptr;
  bool gray = false;
  ui::Fit fit{};
  std::array<float, 2> objectPos{};
  float rotate = 0;
  std::shared_ptr<const ui::Bitmap> image;
  std::shared_ptr<ui::Frames> texture;
  std::shared_ptr<const ui::SVG> svg;
  ScrollState* track = nullptr;
  ui::Snap snap{};
  uint8_t snapAlign = 0;
  float rowMinW = 0;
  node* followX = nullptr;
  // Content position of the first laid-out row of a virtualised list: the
  // children's offset is the scroll offset less this.
  double scrollBase = 0;

  // The clipping record of this pass, made or emptied on first use.
  ui::clipping& clipping();
  // The clipping record when this pass set one, else null.
  const ui::clipping* clippingOf() const { return clipLive ? clip.get() : nullptr; }
  void clear() override;
};

// Per-pass motion data of a node.
struct nodeMotion : sideRec {
  static constexpr int kSide = sideMotion;
  Pose pose;
  Animation poseAnim;
  bool poseSet = false;
  scene::Affine poseM;  // unset when the pose is the identity
  float poseFade = 0;
  bool reposed = false;
  ui::ContentTransition content;
  bool contentSet = false;
  void clear() override;
};

// What value-bound widgets keep on a node for one pass.
struct nodeWidgets : sideRec {
  static constexpr int kSide = sideWidgets;
  // A segment of a segmented control: FillEqually shares the width among them.
  bool segment = false;
  // Lists: the state a list element shows and the one its owner element
  // owns; a list made without a row function (its state and row count, and
  // whether Rows built it); a selectable row's list and index.
  ListState* list = nullptr;
  ListState* rowsOf = nullptr;
  ListState* listed = nullptr;
  int64_t listedCount = 0;
  bool listedBuilt = false;
  ListState* rowOf = nullptr;
  int64_t rowIndex = -1;
  // Table builders: the pending fit of a cell's column; a toolbar's overflow
  // list, and an item it collapsed into it.
  std::shared_ptr<tableFit> colFit;
  std::vector<toolbarItem>* overflow = nullptr;
  bool collapsed = false;
  // A button's faces: normal, hovered, pressed.
  std::array<Color, 3> faces{};
  bool faced = false;
  void clear() override { *this = nodeWidgets{}; }
};

// Menu-item options of a node.
struct nodeOverlay : sideRec {
  static constexpr int kSide = sideOverlay;
  bool keepOpen = false;  // choosing this item leaves its drawn menu open
  void clear() override { keepOpen = false; }
};

// Background fills other than a solid colour, shadows, custom painting and
// hit testing, focus-ring and scrollbar presentation: set on few elements.
struct nodePaint : sideRec {
  static constexpr int kSide = sidePaint;
  ui::LinearGradient grad;
  ui::stripes stripes;
  std::vector<shadow> shadows;
  std::shared_ptr<ui::Material> material;
  std::shared_ptr<gradients> grads;
  float blur = 0;
  bool undimmed = false;
  PaintFunc paintFn, paintAfterFn;
  HitFunc hitFn;
  ObjectFunc objectFn;
  float ringOffset = 0;
  Color ringColor;
  uint8_t ringSet = 0;
  std::array<float, 4> barInset{};
  std::shared_ptr<const ui::ScrollbarStyle> barStyle;
  bool keepScrollbars = false;
  barBits hiddenScrollbars = barBits::none;
  node* barsFrom = nullptr;
  bool edgeMarginSet = false;
  float edgeMargin = 0;
  void clear() override;
};

// The text properties an element sets itself.
struct nodeText : sideRec {
  static constexpr int kSide = sideText;
  textStyle ts;
  void clear() override;
};

// Fields in the order the frame reads them: what every pass of layout,
// commit and painting reads comes first, then the box model, then the
// members with storage of their own (strings, functions, shared values),
// which resetting a record must visit. Aligned to the cache line, so each
// group spans as few lines as its size allows.
struct alignas(64) node {
  node *parent = nullptr, *first = nullptr, *last = nullptr, *next = nullptr;
  state* st = nullptr;
  uint64_t id = 0;
  uint32_t flags = 0;
  uint16_t sideLive = 0;
  bool noCull = false, backface = false, hidden = false, ignoreInput = false,
       handleDoubleClick = false, accessHidden = false, accessDisabled = false;
  uint8_t fill = 0;
  ui::BorderStyle borderStyle{};
  uint8_t cursor = 0;  // 1 + the Cursor set, 0 for none
  ui::Role role = RoleAuto;
  uint8_t intrOK = 0;
  // bit 0: record the box after computing; bit 1: may reuse it; bit 2:
  // placing moves nothing in the subtree (placeTree passes it by); bit 3:
  // the measurements are still the record's (pullMeasured)
  uint8_t lay = 0;
  attachment attach = 0, placed = 0;
  uint8_t flips = 0;
  // Exit ghosts: leaving is 1 for a ghost of an in-flow element, 2 for one
  // of an absolutely placed element; ghosts marks a parent with a ghost
  // attached in this frame; ghost marks every node of a ghost copy.
  uint8_t leaving = 0;
  bool opacitySet : 1 = false;
  bool maximizeButton : 1 = false;
  bool originAttached : 1 = false;
  bool zOrder : 1 = false;
  bool leavingPage : 1 = false;  // a router page animated away: edit menus and flights skip it
  bool ghosts : 1 = false, ghost : 1 = false;
  bool lift : 1 = false;  // flying: painted only by the lifting pass of its layer
  // The state's layout record, taken by the build from the line it reads
  // of the state and by the marking when it makes one, so the layout
  // cache's walks pass the state by (recordOf); null for elements without
  // one yet.
  layoutRecord* rec = nullptr;
  int nchild = 0;  // read with the links by the layout cache's marking
  float x = 0, y = 0, w = 0, h = 0;
  int32_t serial = 0;  // 1 + the arena slot (the layout cache's walks look ahead by it)
  double contentW = 0, contentH = 0;
  // The layout inputs and the text layout, next to the box: the marking
  // reads the lines from the first to the style's end, in order.
  layoutStyle ls;
  text::LayoutPtr tl;
  // Written by layout and read by reuse, filling the line after the text
  // layout; the marking leaves the measurements in the record.
  uint64_t laid = 0;  // laySeq of the last layoutBox
  ui::measured measured;
  scene::Affine world;
  std::array<float, 4> ink{};
  Color bg;
  Color borderC;
  std::array<float, 4> radius{};  // top left, top right, bottom right, bottom left
  float opacity = 0;
  int32_t zIndex = 0;
  int depth = 0;
  uint64_t epoch = 0;
  context* c = nullptr;
  const Theme* themed = nullptr;
  node* popover = nullptr;
  // Fields more than one behaviour group writes or reads.
  node* focusTo = nullptr;          // focus and form requests go to this element
  int8_t checked = 0;               // 0 not checkable, 1 unchecked, 2 checked, 3 mixed
  ui::Orientation orient{};         // accessibility orientation
  ui::Popup hasPopup{};             // accessibility popup kind
  bool popupSet = false;            // HasPopup was called
  bool tip = false;                 // has a tooltip
  bool dismissed = false;           // a dialog or popover asked to close in this pass
  bool highlighted = false;         // the highlighted item of a drawn menu
  double accStep = 0;               // step reported to accessibility
  // The state this arena slot had in the last pass, kept across resets.
  state* hintSt = nullptr;
  uint64_t hintDel = 0;
  ui::Key key;
  std::string label;
  std::string widget;
  std::string description;          // accessible description
  std::vector<Rect> frags;
  std::function<void(node*)> valueInput;  // finaliser of a value-bound widget
  // Late styling of composite widgets: the background to paint in this
  // pass in place of bg, or none.
  std::function<std::optional<Color>(node*)> styleFn;
  std::shared_ptr<platform::WebView> webView;
  // Side records (sideRec): present when the bit of their group is live.
  sideSlots side;

  // The paint record and the text properties, when set in this pass.
  const nodePaint* paintOf() const { return sideOf<nodePaint>(); }
  nodePaint& paintFor() { return sideFor<nodePaint>(); }
  const textStyle* tsOf() const {
    const nodeText* t = sideOf<nodeText>();
    return t ? &t->ts : nullptr;
  }
  textStyle& tsFor() { return sideFor<nodeText>().ts; }

  // The group's record when this pass made it, else null.
  template <class T>
  T* sideOf() const {
    return (sideLive >> T::kSide) & 1 ? static_cast<T*>(side[T::kSide].get()) : nullptr;
  }
  // The group's record, made or revived on first use in the pass.
  template <class T>
  T& sideFor() {
    auto& p = side[T::kSide];
    if (!p) p = std::make_unique<T>();
    sideLive |= uint16_t(1u << T::kSide);
    return static_cast<T&>(*p);
  }

  // Every field zeroed, list and text storage kept; the defaults of a fresh
  // record applied.
  void reset();

  // Tree.
  void add(node* n);
  node* Children(ChildrenFn f);
  node* Key(const ui::Key& k);
  void markAbsolute();
  uint64_t ID() const { return id; }
  bool IsDisabled() const;
  Rect Bounds() const;
  std::pair<Anchor, Anchor> AttachedAnchors() const;
  bool WindowDoubleClicked();
  // The handle of this node.
  Element handle() const;

  // The element setters (setters.inc), and the node forms of two that take
  // other arguments on Element.
#define RUVO_UI_SETTER(Name, Params, Args) node* Name Params;
#include "ruvo/ui/setters.inc"
#undef RUVO_UI_SETTER
  node* AttachTo(node* t, Anchor at, Anchor self);
  node* Material(std::shared_ptr<ui::Material> m);

  // Members of the behaviour groups, declared from their lists.
#define RUVO_UI_SETTER(Name, Params, Args) node* Name Params;
#define RUVO_UI_QUERY(Ret, Name, Params, Args) Ret Name Params;
#define RUVO_UI_DECL(...)
#define RUVO_UI_CONTEXT(...)
#define RUVO_UI_NODE(...) __VA_ARGS__;
#include "ruvo/ui/groups.inc"
};

// Side values from 1 to 4 numbers read as CSS does; any other count gives 0.
std::array<float, 4> sides(std::initializer_list<float> v);

// The effective text style: each property from the nearest element that
// set it, walking up from n.
textStyle resolvedText(const node* n);
// The text colour alone, resolved the same way without copying the rest.
Color resolvedColor(const node* n);

// First-use machinery: whether an element of the window has asked for it.
struct features {
  bool textStrokes = false, textShadows = false, textObjects = false, groupOpacity = false;
  bool maximizeHook = false;
  // Text policies turned on in the engine's text system.
  bool tabSize = false, pretty = false, truncateMiddle = false;
};
// The first-use record of the engine that built n.
features& installed(const node* n);

// The builders behind the public constructors, over the internal context.
// Widgets:
node* coreRow(context* c);
node* coreButtonBase(context* c);
// variant 0 is the plain button, 1 the accent button.
node* button(context* c, std::string_view label, int variant);
node* toggle(context* c, bool* b, ui::Role role, std::string_view name);
node* coreCheckboxBase(context* c, bool* b);
node* sliderBase(context* c, double* v, double lo, double hi, double step);
// The slider builder: step > 0 adds tick marks (at most 61).
node* slider(context* c, double* v, double lo, double hi, double step);
node* coreView(Router* r, context* c, const PageFunc& page);
node* coreView(Route* r, context* c, const PageFunc& page);

// Change and submit notices of a state: set now inside a frame, else kept
// pending for the next finalisation of value inputs.
void changeNotice(state* st);
void submitNotice(state* st);

// Lists:
node* buildList(context* c, node* list, node* owner, ListState* s, int64_t n, RowFunc row, int kind);
node* coreList(context* c, ListState* s, int64_t n, RowFunc row);
// Lays out a list element (instead of the flex layout).
void layoutList(node* e, float aw, float vh);
// Scrolls the list so that its descendant child is at content offset y.
void relayoutList(node* e, node* child, double y);
// The list state an element hosts in this pass, or null.
ListState* listOf(const node* n);
// The nearest header row at or above a, or −1.
int64_t headerAbove(ListState* s, int64_t a, int64_t n);

// Overlays:
void coreOverlay(context* c, const std::function<void()>& f);
node* coreDialogBase(context* c, bool* open, const std::function<void(node*, node*)>& f);
node* popover(context* c, node* anchor, bool* open, bool modal, const std::function<void(node*)>& f);
node* tooltipBase(context* c, node* anchor, const std::function<void(node*)>& f, bool* byFocus = nullptr);
toastParts coreToastBase(context* c, const ui::Toast& t);
// A button of the toast id: a click runs its action (when action is set and
// the toast is listed) and closes it.
node* toastButton(context* c, const std::string& id, bool action);
node* toastViewport(context* c, bool always, const std::function<void(node*, const std::vector<ui::Toast>&)>& f);
int coreAlertDialog(context* c, bool* open, const std::string& title, const std::string& message,
                    const std::vector<std::string>& buttons);

// The node an element handle refers to, or null when the handle does not
// resolve (with handle checks on, a handle from another pass stops the
// program).
node* nodeOf(const Element& e);

// The typed per-element value of the node's state (see Local).
template <class T, class Init>
T* coreLocal(node* n, const Key& key, Init&& init) {
  return stateLocal<T>(n ? n->st : nullptr, key, std::forward<Init>(init));
}

namespace detail {
// Marks n as a drop target taking values that accepts admits; its state.
state* dropTarget(node* n, bool (*accepts)(const std::any&));
// The value dropped on n in this pass, or null; a value handed out marks
// the pass as having consumed input.
const std::any* droppedOn(node* n, bool (*accepts)(const std::any&));
// The value of a drag over n: the in-process value of a platform data drag
// whose target n is, else an in-window value drag over n; null for none.
const std::any* draggedOver(node* n);
}  // namespace detail

}  // namespace ruvo::ui

#include "ruvo/ui/layoutcache.h"
