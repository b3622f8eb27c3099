// Per-element state kept across frames by element id, the typed values kept
// in it (Local), and the close functions run when a state is released.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/scene/affine.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/element.h"
#include "ruvo/ui/key.h"

namespace ruvo::ui {

class Canvas;

struct engine;
struct wheelGlide;
struct layoutRecord;
class snapper;

using CloseFunc = std::function<base::Error()>;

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

struct KeyHash {
  size_t operator()(const Key& k) const { return size_t(k.hash()); }
};

// A typed per-element value.
struct localSlot {
  std::type_index type = typeid(void);
  std::shared_ptr<void> value;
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
  std::unique_ptr<layoutRecord> lay;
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

namespace detail {
template <class T>
concept PtrCloser = requires(T* p) {
  { p->Close() } -> std::convertible_to<base::Error>;
};

// The slot for key in the state's locals, made on first use.
localSlot* localSlotOf(state* st, const Key& key);
// Appends a close function to the state.
void addClose(state* st, CloseFunc f);
}  // namespace detail

// keepLocal: the T under the key, made with init on first use (replacing a
// value of another type); created tells whether it was made now.
template <class T, class Init>
std::pair<T*, bool> keepLocal(state* st, const Key& key, Init&& init) {
  localSlot* s = detail::localSlotOf(st, key);
  if (s->value && s->type == typeid(T)) return {static_cast<T*>(s->value.get()), false};
  auto v = std::make_shared<T>(init());
  T* p = v.get();
  s->type = typeid(T);
  s->value = std::move(v);
  return {p, true};
}

// closeWithState: the close function of a kept value (it keeps the value
// alive until it runs).
template <class T>
CloseFunc closeWithState(std::shared_ptr<void> keep) {
  return [keep = std::move(keep)]() -> base::Error {
    if constexpr (detail::PtrCloser<T>) {
      return static_cast<T*>(keep.get())->Close();
    } else if constexpr (requires(T v) { v->Close(); }) {
      T& v = *static_cast<T*>(keep.get());
      if (v == nullptr) return {};
      return v->Close();
    } else {
      return {};
    }
  };
}

// stateLocal: the typed value of the state (null for none) under key, made
// by init on first use; a value with a Close is closed with the state.
template <class T, class Init>
T* stateLocal(state* st, const Key& key, Init&& init) {
  if (!st) return nullptr;
  auto [p, created] = keepLocal<T>(st, key, std::forward<Init>(init));
  if constexpr (detail::PtrCloser<T> || requires(T v) { v->Close(); }) {
    if (created) detail::addClose(st, closeWithState<T>((*st->locals)[key].value));
  }
  return p;
}

// The key of unmount values: a private type, so it never meets an
// application key.
const Key& unmountKey();
void OnUnmount(node* n, std::function<void()> fn);

}  // namespace ruvo::ui
