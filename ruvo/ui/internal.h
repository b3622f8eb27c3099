// The engine: the runtime of one window, internal to ruvo/ui (the public
// headers name it only as an opaque type). It owns the element states, the
// scene and the frame state, runs the frame loop (up to three build passes,
// layout, commit, paint, present, prune) and decides when the next frame
// comes and of which kind. Everything here runs on the UI thread, except
// the Services entry points and scheduleAt. Also here: the internal build
// context, the owners Element handles point to, and the engine's access to
// the private parts of Element and Context.
#pragma once

#include <any>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/element.h"
#include "ruvo/ui/framestats.h"
#include "ruvo/ui/host.h"
#include "ruvo/ui/local_close.h"
#include "ruvo/ui/node.h"
#include "ruvo/ui/outline.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/repaint.h"
#include "ruvo/ui/selectable.h"
#include "ruvo/ui/states.h"
#include "ruvo/ui/svg.h"
#include "ruvo/ui/theme.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/video.h"

namespace ruvo::ui {

class spinnerHost;

inline constexpr uint64_t kRootID = 1;
inline constexpr uint64_t kOverlayID = 0x56d6d2f80fbde250ULL;
inline constexpr int kPage = 32;

// The owner Element handles point to; retired (rt null) when its engine
// closes or its generations run out. Owners come from a process-wide pool
// and are handed to a new engine once their engine is gone. The generation
// counts on across the engines an owner serves: a handle whose generation is
// below start is from an earlier engine and resolves to nothing.
struct elementOwner {
  std::atomic<engine*> rt{nullptr};
  std::atomic<uint32_t> generation{0};
  uint32_t start = 0;  // the first generation of the current engine
};
// An owner for the engine from the pool, and back to the pool when the engine
// is gone (unless its generations ran out). Owners stay reachable from the
// pool, so a handle kept after its window is gone still finds a retired one.
elementOwner* acquireElementOwner(engine* rt);
void releaseElementOwner(elementOwner* o);
// The owners made so far.
size_t elementOwnerCount();


// The engine's access to the private parts of Element and Context.
struct internals {
  static Element handle(elementOwner* o, uint32_t slot, uint32_t gen) { return Element(o, slot, gen); }
  static elementOwner* owner(const Element& e) { return e.owner; }
  static uint32_t generation(const Element& e) { return e.gen; }
  static uint32_t slot(const Element& e) { return e.slot; }
  // The internal context behind a usable Context, else null.
  static context* usable(const Context& c) { return c.usable(); }
  static engine* rt(const Context& c) { return c.rt; }
  // Joins the public context to its engine (null once the engine closes).
  static void attach(Context& c, engine* rt) { c.rt = rt; }
  static void setServices(Context& c, Services s) { c.services = std::move(s); }
};

// The positional id of child index i of kind k under the parent id.
uint64_t positionalID(uint64_t parent, uint64_t index, uint8_t kind);
// The id of a keyed child under the parent id.
uint64_t keyedID(uint64_t parent, const Key& key);

// The internal build context of one window.
struct context {
  engine* rt = nullptr;
  node* parent = nullptr;
  node* root = nullptr;
  std::vector<std::unique_ptr<std::array<node, kPage>>> chunks;
  int used = 0;
  // Records of chunks at this index and past it are in their reset state.
  int dirty = 0;
  const Theme* theme = nullptr;
  const Theme* window = nullptr;
  Time now{};
  float w = 0, h = 0;
  ui::TitleBar titleBar;
  bool vibrancy = false;
  node* overlay = nullptr;
  ui::Key nextKey;
  bool keySet = false;
  struct divider {
    node* e = nullptr;
    float width = 0;
    Color color;
  };
  std::vector<divider> dividers;
  bool inert = false;
  // Per-pass lists of the behaviour groups, each below its group's marker.
  // -- input --

  // -- access --

  // -- edit --

  // -- geom --
  std::vector<nodeReveal> reveal;  // ScrollIntoView requests of this pass

  // -- motion --
  std::vector<transitionUse> transitions;  // one per Transition call of the pass
  std::vector<childExit> childExits;       // at most one per element
  uint64_t motionEpoch = 0;                // the pass the two lists belong to

  // -- widgets --
  Router* router = nullptr;         // the router whose page is being built
  int routers = 0;                  // routers built in this pass
  std::vector<bool*>* checks = nullptr;  // the check group being built
  // The list row being built: its element, whether it has an unconsumed
  // plain click or a double click, and whether an element took the click.
  struct rowBuild {
    node* row = nullptr;
    bool single = false, dbl = false, singleTaken = false;
    // The list and row index, the row's key, whether it has plain clicks
    // and whether it is selected.
    ListState* list = nullptr;
    int64_t i = -1;
    ui::Key key;
    bool clicked = false, chosen = false;
  };
  rowBuild* row = nullptr;

  // -- overlay --

  // Where the view called the builder now running (for diagnostics).
  const char* callFile = "";
  unsigned callLine = 0;
  std::vector<std::unique_ptr<std::array<node, kPage>>> spare;
  int spareDirty = 0;
  // Themes set by SetTheme in this pass.
  std::deque<Theme> themes;

  node* alloc();
  void reset(Time now, float w, float h);
  void finish();
  node* overlayRoot();
  node* newElement(uint8_t kind);
  void rekey(node* n, const ui::Key& key);
};

// Drops the pages beyond one over the need and zeroes records used earlier.
void trimArena(std::vector<std::unique_ptr<std::array<node, kPage>>>& pages, int used, int dirty);

struct shortcutReg {
  uint64_t id = 0;
  platform::Modifiers mods = 0;
  platform::Key key = 0;
  bool overlay = false;
  int32_t serial = 0;
  bool retried = false, repeat = false;
};

// A callback attached while building: run once the pass has built, when its
// element was clicked, changed or submitted, or a key was routed to it
// (action.cpp). A handle's action finds its element through the handle's
// binding in the engine's window; a window shortcut has neither.
using actionKind = uint8_t;
inline constexpr actionKind actionClick = 0, actionChange = 1, actionSubmit = 2, actionShortcut = 3,
                            actionWindowShortcut = 4;
struct action {
  Element element;
  Handle handle;
  actionKind kind = actionClick;
  platform::Modifiers mods = 0;
  platform::Key key = 0;
  std::function<void()> fn;
  bool ready = false;
};

struct hit {
  state* st = nullptr;
  Rect r;
  uint32_t flags = 0;
  // r is a text fragment of an inline element, in its own coordinates.
  bool frag = false;
};

// A grid over the window of the committed hit regions' visible rectangles
// (hitindex.cpp), built on the first hit test after a commit or a
// repaint-only frame, so a hit test looks at the regions near the point
// rather than all of them. Its lists keep their storage from frame to frame.
struct hitGrid {
  bool stale = true;
  uint64_t repaints = 0;  // repaint-only frames run when it was built
  size_t count = 0;       // hit regions indexed
  int gx = 0, gy = 0;
  float cw = 1, ch = 1;
  // Regions of each cell in ascending order (cell c holds
  // items[start[c]..start[c + 1]]), and those tested at every point: wide
  // ones, moved since the commit, or without a finite rectangle.
  std::vector<uint32_t> start, items, always;

  void build(const std::vector<hit>& hits, float w, float h);
  // The cell column and row of a point, clamped to the grid.
  std::pair<int, int> cell(float x, float y) const;
};

// A fit-to-content window's measure: the allowed widths, where the wanted
// size goes, and the sizes told and seen so far.
struct fitter {
  std::function<std::pair<double, double>()> widths;
  std::function<void(double, double)> tell;
  std::array<float, 2> told{-1, -1}, before{-1, -1}, laid{0, 0};
};

// The developer inspector of a window.
struct inspector {
  bool enabled = false;  // the window allows it
  bool open = false;
};

// The motion state of an engine: the matcher of shared-element transitions
// (made on first use) and the nodes whose pose was sampled in this frame.
struct motionGroup {
  std::unique_ptr<matcher> matches;
  std::vector<node*> posed;
  uint64_t posedFrame = 0;
  // Layout transitions: the records by element id (made by the first
  // declaration), the window size at the last layout, and the scratch lists
  // of a run (depth counts, uses by depth, kept and held uses).
  std::unique_ptr<std::unordered_map<uint64_t, std::unique_ptr<transition>>> trans;
  float laidW = -1, laidH = -1;
  std::vector<int> depthCounts;
  std::vector<transitionUse*> byDepth;
  std::vector<std::pair<transitionUse*, transition*>> kept, held;
  // Exits of a run: (id, record, parent), and elements by id of the tree.
  struct exitRun {
    uint64_t id = 0;
    transition* r = nullptr;
    node* parent = nullptr;
  };
  std::vector<exitRun> exits;
  // The parent ids exits look up (sorted), the elements found for them in
  // the tree, and the walk's stack: reused from frame to frame.
  std::vector<uint64_t> wanted;
  std::vector<node*> found, walk;
  // Close functions of states released while a running ghost (the ghost
  // of record id) still paints a copy of their element: they run once that
  // record is gone or has another ghost.
  struct exitClose {
    uint64_t id = 0;
    const transition* r = nullptr;
    const node* ghost = nullptr;
    std::vector<CloseFunc> closes;
  };
  std::vector<exitClose> exitCloses;
  // Takes the close functions of the released state of id when a ghost
  // holds a copy of its element; false when none does.
  bool holdCloses(uint64_t id, std::vector<CloseFunc>& closes);
  // Hands the held close functions whose ghost is gone to the engine's list.
  void releaseCloses(engine& rt, bool all);

  // Commit: samples the pose of n; compares a read view watch of the state
  // with its new commit.
  void samplePose(engine& rt, node* n);
  void watchView(engine& rt, state* st);
  // Repaint-only frames: shows the poses still moving.
  void repose(engine& rt);
};

// The geometry state of an engine: scroll-into-view requests waiting for the
// next layout, the z-order scratch list and the first-use switches.
struct geomGroup {
  std::vector<revealAsk> revealIDs;
  // The requests the last layout took from the queue, in queue order.
  std::vector<revealAsk> revealRun;
  std::vector<node*> zScratch;
  geomFeatures installed;
  // Containers with a running wheel or reveal glide, and with a snapper
  // that needs frames.
  std::vector<uint64_t> wheeling, snapping;
  // A wheel or reveal glide came to its end in this frame.
  bool glideEnded = false;
  // The hit regions each sticky subtree recorded in the commit.
  std::vector<std::pair<size_t, size_t>> stickyBlocks;

  // Wheel and snap glides advance to the frame's time t.
  void beforeBuild(engine& rt, Time t);
  // The pass's scroll-into-view requests join the queue.
  void endPass(engine& rt);
};

// The input state of an engine: pointer, hover, press, keys and shortcuts
// (input.cpp).
struct inputGroup {
  // An input event arrived since the last frame.
  bool arrived = false;
  // Shortcuts registered by the last pass, by the pass being built, and
  // delivered in this frame.
  std::vector<shortcutReg> regs, nextRegs, delivered;
  bool shortcutRepeat = false;
  // The actions of the pass being built (emptied at the start of each pass).
  std::vector<action> actions;
  platform::Modifiers mods = 0;
  struct heldKey {
    platform::Key key = 0;
    platform::Key physical = 0;
  };
  std::vector<heldKey> keysHeld;
  // Pointer state, in window points after content zoom.
  float pointerX = 0, pointerY = 0;
  bool pointerIn = false;
  PointerType pointerType{};
  float pressure = 0;
  uint8_t buttons = 0;
  bool pressureMoved = false;
  // The hover chain, innermost first, and its scratch twin.
  std::vector<uint64_t> hover, chain;
  // The press in progress.
  state* pressed = nullptr;
  int pressButton = 0;
  int64_t pressClicks = 0;
  state* pressEnded = nullptr;
  InputFunc pressLost;
  float pressLostX = 0, pressLostY = 0;
  int downing = 0;
  std::vector<pendingUp> ups;
  std::vector<uint64_t> downs;
  pressRecord lastPress;
  std::vector<uint64_t> clickLater;
  // Key events for the next frame's shortcut routing.
  std::vector<keyEvent> keys;
  // Text events that came after a key waiting for its shortcut: delivered
  // once the key was handled, to what has the focus then.
  std::vector<platform::SurfaceEvent> heldText;
  std::vector<shortcutReg> retried, unrouted;
  std::unordered_set<platform::Key> byPosition;
  int observers = 0, observing = 0;
  std::vector<uint64_t> observeBuf;
  // Lists built in this pass, and the (list owner, row) pairs of the lists
  // of the last pass whose current row is selected: the context-menu key
  // opens such a row's menu while its list holds focus.
  std::vector<ListState*> listsBuilt;
  std::vector<std::pair<uint64_t, uint64_t>> chosenRows;

  // Queued keys go to the shortcuts of the last frame.
  void beforeBuild(engine& rt);
  // Clears the one-pass input of the states built in the pass.
  void forget(engine& rt, int from = 0);
  void endPass(engine& rt);
  void commit(node* n, state* st);
  // True when the hover changed in a way the build must see.
  bool afterCommit(engine& rt);
  // Ends a press whose element is gone or lost its handler.
  void prune(engine& rt);
  void endFrame(engine& rt);
};

// One binding of a handle in one window. The window is known by its engine,
// compared by identity even once gone.
struct refState {
  std::weak_ptr<engine> window;
  Element element;
  uint64_t id = 0;
  bool requested = false, closed = false;
};

// The focus state of an engine (access.cpp, input.cpp).
struct focusGroup {
  uint64_t focused = 0;
  // Focusable elements of the last commit in order, and their focus scopes.
  std::vector<uint64_t> focusOrder;
  std::vector<focusScope> focusScopes;
  uint64_t modal = 0, modalLayer = 0;
  focusScope commitScope;
  // The scopes of the elements on the commit's current path.
  std::vector<std::pair<const node*, focusScope>> scopePath;
  std::unordered_map<uint64_t, groupInfo> groups;
  // Element id → its focus group; group id → the member that last had focus.
  std::unordered_map<uint64_t, uint64_t> memberOf, groupLast;
  bool focusVisible = false;
  Time blinkStart{};
  // Focus-left reporting: the focus as the last pass ended, the focus seen by
  // the first FocusLeft of a pass, and whether the view asked.
  uint64_t focusFrom = 0, leftSaw = 0;
  bool leftRead = false;

  // Variables bound with FocusBind: one record per variable, its bindings
  // of this pass and of the one before. A record is forgotten once a frame
  // passes without a binding, so a variable gone with its view is never read.
  struct focusMember {
    std::any value;
    const node* element = nullptr;  // valid during its pass only
    uint64_t id = 0;
  };
  struct focusField {
    void* field = nullptr;
    const focusOps* ops = nullptr;
    std::any last, wanted;
    bool pending = false;
    uint64_t renewed = 0;  // frame of the last binding
    std::vector<focusMember> members, committed;
  };
  std::vector<focusField> focusFields;

  // Handle bindings made in this window, in creation order (the handles own
  // them).
  std::vector<std::weak_ptr<refState>> refs;

  // The text-input state last sent to the platform, and the element its
  // adapter serves.
  struct {
    platform::TextInputState state;
    uint64_t id = 0;
  } ime;

  // Commit: enters the focus scope of n and notes its place in the focus
  // order; box is its committed box in the window.
  void commit(engine& rt, node* n, state* st, bool dead, const Rect& box);
  // After the commit: popovers follow their anchors, a modal takes the
  // focus, group members are noted.
  void afterCommit(engine& rt);

 private:
  void enterScope(node* n, bool hidden);
  void placePopovers();
  void arrangeFocus(engine& rt);
  void noteGroups();
};

// The accessibility state of an engine: on once assistive technology
// attached; the node count of the last tree.
struct accessGroup {
  bool on = false;
  size_t nodes = 0;
  // The ids of records inside logs, each with the number of records holding
  // it: an open-addressed table kept from tree to tree (access_live.cpp).
  struct idCounts {
    std::vector<uint64_t> keys;  // 0: an empty slot (id 0 is counted apart)
    std::vector<uint32_t> counts;
    size_t used = 0;
    uint32_t zeros = 0;
    bool has(uint64_t id) const;
    void add(uint64_t id);
    void remove(uint64_t id);
    void clear();
    // Holds exactly the ids given, in a table sized for them.
    void assign(const std::vector<uint64_t>& ids);
    bool empty() const { return used == 0 && zeros == 0; }
  };
  // What the previous tree's live regions held: the ids inside logs, the
  // alert texts and each status's text; the spare is the last tree's maps,
  // cleared and filled again for the next one (the ids are updated in
  // place).
  struct liveState {
    idCounts seen;
    std::unordered_set<std::string> alerts;
    std::unordered_map<uint64_t, std::string> statuses;
  } live, spare;
  // The last evaluated tree as live regions read it, so that the next tree
  // updated from it is read only where it was made again: each record's id
  // and place (liveIn* bits), and its live records in order (alerts and
  // statuses with their spoken texts); the next tree's are built beside
  // them.
  struct liveRecord {
    int64_t at = 0;
    platform::AccessRole role = 0;
    bool inside = false;
    std::string text;
  };
  struct liveMap {
    std::vector<uint64_t> ids;
    std::vector<uint8_t> place;
    std::vector<liveRecord> records;
  } liveWas, liveNow;
  // Bits of a record's place: it lies inside a live region, its children
  // do, it lies in a log, its parent does.
  enum : uint8_t { liveInside = 1, liveKidsInside = 2, liveInLog = 4, liveParentInLog = 8 };
  // Scratch of an evaluation: the log region of records read (-1 none).
  std::vector<int64_t> liveRegion;
  // The runs of records the tree being updated took unchanged from the last
  // one: at index at, count records that were at from, the top ones under
  // the record parent.
  struct takenRun {
    int64_t at = 0, count = 0, from = 0, parent = -1;
  };
  std::vector<takenRun> taken;
  // The tree last sent; the next one is built into its records.
  platform::AccessTree tree;

  // Updating the tree sent instead of building it anew (access.cpp): the
  // commit compares each element with what its record was made from and
  // marks what changed for the tree of epoch; the tree rebuilds those
  // records and takes the rest from the last tree. Beside the records, the
  // memo each record was made for (none for a web view's record); the
  // records of the last tree moved aside when a new subtree needs their place.
  uint64_t epoch = 1;
  bool cached = false;  // the last tree was built this way (the next can be updated)
  float cachedZoom = 0;
  uint64_t cachedTop = 0;    // the element the last tree's walk began at
  uint64_t markedFocus = 0;  // the focused element as the commit found it
  size_t liveRuns = 0, liveSeen = 0;  // live-region evaluations made, and when ours last ran
  std::vector<accessMemo*> recs, asideRecs;
  std::vector<platform::AccessNode*> aside;  // of tree.Nodes' storage, while a tree is built
  std::string scratch;        // the inputs of the element being committed
  // Levers for tests and benchmarks: hold the tree after frames (the commit
  // still marks), build every tree anew.
  bool hold = false, noCache = false;
  // Compares the committed element with its memo and marks what changed;
  // box is its committed box in the window (accessBounds).
  void commit(engine& rt, node* n, state* st, const Rect& box);

  // Sends the tree after the frame once assistive technology attached.
  void endFrame(engine& rt);
};

// The edit state of an engine: text input, selection, drag and drop (edit.cpp).
struct editGroup {
  // States typing in this pass, and the ids of elements given a dropped
  // value or data.
  std::vector<state*> typedInputs;
  std::vector<uint64_t> drops;
  // The value drag in the window, a data drag from another application over
  // it (with the id of the element accepting it), and the element under a
  // file drag.
  valueDrag drag;
  // A source among the ancestors of a pressed element that is no source:
  // the press moves to it once the pointer goes far enough.
  uint64_t pressDragger = 0;
  std::unique_ptr<platform::DataDragEvent> incoming;
  uint64_t dataOver = 0, dropOver = 0;
  // The formats last sent to the platform (sorted), and scratch.
  std::vector<transfer::Format> dropFormats, dropScratch;
  bool formatsSent = false;
  // The spans of the current static-text selection.
  std::vector<SelectedText> textSelection;
  // Rich texts measured lately, replaced in turn.
  std::array<measuredSpans, 8> measured;
  size_t nextMeasured = 0;

  // Ends the pass's typing and drops.
  void afterPass(engine& rt);
  void commit(engine& rt, node* n, state* st);
};

// The value-input state of an engine (widgets.cpp).
struct widgetsGroup {
  struct valueInputReg {
    node* n = nullptr;
    int32_t level = 0;
  };
  std::vector<valueInputReg> inputs;
  size_t inputAt = 0;
  // States with a queued change or submit notice.
  std::vector<state*> notices;
  // States whose bound value the view declared, for this pass, to be read
  // only after their value input (ChangeReadAfter): their change notices
  // and Changed queries ask for no other pass.
  std::vector<const state*> readAfter;
  // While the view builds, the notices' call for another pass waits for the
  // pass's end: a view declares ChangeReadAfter once the input is built,
  // and building it already applied its input.
  bool noticesWait = false;
  // Indexes of inputs (and actions) registered deeper than the builders that
  // have returned; actions of value inputs and their cursor; the re-entry guard.
  std::vector<size_t> waitingInputs, waitingActions;
  std::vector<inputAction> afterInputs;
  size_t afterInputAt = 0;
  bool applyingInputs = false;
  // A list row pressed with the secondary button: its id, the point and the
  // frame, for its list to select it before the context menu shows.
  struct {
    uint64_t id = 0;
    float x = 0, y = 0;
    uint64_t frame = 0;
  } rowPick;
  // A drag selection under way: the list element, its start row element,
  // and whether it drags cells (the list scrolls sideways too).
  struct {
    uint64_t list = 0, row = 0;
    bool cells = false;
  } dragSelect;

  // Pass start: notices cleared, input lists and cursors emptied.
  void beginPass(engine& rt);
  // Whether st's change needs another pass to be seen by the view; whether
  // one of the pass's notices does.
  bool changeAsksPass(const state* st) const;
  bool noticesAskPass() const;
};

// The overlay state of an engine: toasts, menus and tooltips (overlay.cpp).
struct overlayGroup {
  // Values kept for the current build pass (toast parts), emptied lazily
  // when partsEpoch is not the pass's epoch.
  std::vector<std::any> parts;
  uint64_t partsEpoch = 0;
  // Focused element when each overlay child opened, by the child's id.
  std::unordered_map<uint64_t, uint64_t> openers;
  // Toasts, oldest first; the ones shown in this pass; the pause state and
  // the frame and pass in which the viewport was built.
  std::vector<toastRec> toasts;
  uint64_t nextToast = 0;
  std::vector<Toast> toastList;
  bool toastsPaused = false;
  uint64_t toastFrame = 0;
  int toastPass = 0;
  MenuPresentation menuPresentation = MenuNative;
  menuState menu;
  tooltips tips;
  // Elements that asked for a tooltip in this frame and in the one before;
  // the states of those that stopped asking lose their tip mark.
  std::vector<uint64_t> tipsNow, tipsBefore;

  // Builds the toasts after the view.
  void afterView(engine& rt);
  // Resolves the menu asked for in the pass.
  void afterPass(engine& rt);
  // Shows the menu; states that stopped asking for a tooltip lose their mark.
  void endFrame(engine& rt);
  // After pruning: forgets the overlays that are gone; when the focused
  // element went with them, focus returns to the element that had it when
  // one of them opened.
  void restoreFocus(engine& rt);
};

// A web view noted by the commit: where it shows, its corners, the hit
// regions committed before it and whether it lies in an inert subtree.
struct webPlace {
  std::shared_ptr<platform::WebView> v;
  uint64_t id = 0;  // its element
  Rect frame, clip;
  std::array<float, 2> size{};
  std::array<float, 4> radii{};
  size_t hit = 0;
  bool inert = false;
};

// The rectangle in device pixels whose edges are the rounded edges of
// (x, y, w, h) × scale.
Rect snapPixels(float x, float y, float w, float h, float scale);
// The corner radii of the element's content box in device pixels, the
// element placed by world (its committed world transform when not given).
std::array<float, 4> holeRadii(const node* n, const scene::Affine& world, float scale);
inline std::array<float, 4> holeRadii(const node* n, float scale) { return holeRadii(n, n->world, scale); }

// Waits for the frames of every window that are being drawn on their
// render threads and shows them (window.cpp). Called before anything such a
// frame reads may change: the text system's atlases, images the scene
// names, effect state, the scene itself.
void settleFrames();

struct engine : std::enable_shared_from_this<engine> {
  engine() = default;
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;
  ~engine();

  uint64_t epoch = 0;
  std::unique_ptr<Context> pub;
  elementOwner* arena = nullptr;
  // Added to the pass counter for the generation of this engine's handles.
  uint32_t genBase = 0;
  bool handleChecks = false;
  std::vector<std::function<void()>> afterBuild;
  std::function<void(context&)> view;
  host* h = nullptr;
  // The host as a spinner host, found once per host: every spinner's paint
  // asks it.
  mutable const host* spinnersOf = nullptr;
  mutable spinnerHost* spinners = nullptr;
  context c;
  text::System* text = nullptr;
  scene::Scene scene;
  float contentZoom = 0;
  bool zoomChanged = false;
  stateTable states;  // the records are owned, like those of the pool
  // Hit tests skip the quick rejection by the committed visible rectangle
  // (for elements drawn away from where they were committed).
  bool noHitFilter = false;
  std::vector<state*> victims;  // scratch of prune
  std::vector<state*> built;
  int nbuilt = 0;
  std::vector<state*> freeStates;
  uint64_t frame = 0;
  int pass = 0;
  // Rows lists built during this frame's layout, and the hover chain the
  // build read when there were any.
  std::vector<uint64_t> lateRows, hoverRead;
  // Rows were built during layout and not yet settled; the states built
  // before this layout began; input those rows took this frame, whose
  // consequences another pass shows.
  bool late = false;
  int builtBeforeLayout = 0;
  bool lateTook = false;
  std::vector<hit> hits, liftHits;
  hitGrid hitIndex;
  Rect maxButton, maxSent;
  std::unordered_set<uint64_t> dupKeys;
  std::deque<std::string> warnings;
  bool strict = false;
  // What the engine reads the time from: the real clock, or the tester's.
  const base::Clock* clock = &base::RealClock();
  Time frameAt{};
  uint64_t instantFrame = 0;
  bool windowFocused = true;
  bool focusRead = false, activeRead = false, keysRead = false, withinRead = false;
  bool consumed = false;
  bool animating = false;
  bool repainting = false;
  Time repaintAt{};
  bool redraw = false;
  bool lookDue = false;
  bool buildAsked = false;
  bool viewMoved = false;
  bool held = false;
  bool hiddenAsked = false;
  std::array<float, 3> painted{};
  uint64_t gen = 0;
  float repaintRate = 0;
  bool repaintFull = false;
  bool untracked = false;
  int paceEvery = 1;
  float paceRate = 0;
  Time pacedAt{};
  Time pacedNext{};
  Time repaintDue{};
  bool asked = false;
  std::atomic<bool> repaintPosted{false};
  bool liveDue = false;
  std::mutex wakeMu;
  Time wakeAt{};
  ui::Cursor cursor{};
  std::atomic<bool> closed{false};
  bool closing = false;
  std::unordered_set<uint64_t> kept;
  uint64_t commitPage = 0;
  bool commitHidden = false;
  std::vector<std::string> announcements;
  std::unique_ptr<frameStats> stats;
  bool inFrame = false;
  bool dark = false, darkKnown = false;
  ui::Preferences prefs;
  bool prefsKnown = false;
  std::string lang;
  Theme theme;
  bool themeOK = false;
  Theme passTheme;
  std::vector<CloseFunc> dropped;
  bool exitsBuilt = false, overlayExits = false;
  // Behaviour some element of the window has asked for.
  features installed;
  // Constructor nesting (value inputs finalise when the outermost returns).
  int32_t building = 0;
  // Videos shown in the current frame and in the previous one, and the
  // frame last swept.
  std::vector<std::shared_ptr<videoEngine>> videos, shownVideos;
  uint64_t videoSweep = 0;

  // -- input: pointer, hover, press, keys and shortcuts (input.cpp) --
  bool dispatch(const platform::SurfaceEvent& e);
  // Typed text (kind 1), marked text (2) and edit commands (3) for the
  // focused element; a command nobody handles becomes its key.
  bool editEvent(int kind, const std::string& text, int64_t caret, bool repeat, bool replace, int64_t from,
                 int64_t to);
  // The command's key queued for shortcut routing, unless the editor given
  // takes that key itself.
  bool commandKey(const std::string& name, bool repeat, const editor* ed = nullptr);
  bool commandEnabled(const std::string& name);
  // Whether the editor of st can carry out the command now.
  bool editCommandOn(const state* st, const std::string& name);
  // Escape during a value drag: the drag is cancelled (true) and delivers
  // nothing at its release.
  bool dragCancel();
  // Value drags (drag.cpp): the accepting target of v at (x, y) (0 for
  // none); pointer moves and the release of a held press; the ancestor
  // source a press may hand over to; the auto-scroll of each frame.
  uint64_t valueTarget(const std::any& v, float x, float y);
  void dragMove(float x, float y);
  bool dragEnd();
  void pressDragger(const std::vector<uint64_t>& chain, state* pressed);
  bool handPress(float x, float y);
  void dragScroll();
  // Starts a platform data drag at (x, y): when it is over the engine forgets
  // its drags before the options' Done runs; a drag the platform refuses
  // calls Done at once with its error.
  base::Error startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x, float y);
  void dragFinished();
  // The drag image of a value drag over the frame (drag.cpp).
  void paintDrag(Painter& p, float w, float h);
  // Platform data drags and file drops (datadrag.cpp): the source's drag
  // handed to the platform with its preview; targets of drags over the
  // window, drops, the target found again after layout; the formats the
  // window takes; file-drop targets, hover and drops.
  std::pair<std::shared_ptr<const transfer::Image>, transfer::Point> dataPreview(const state* src);
  void startSourceDrag(state* st, float x, float y);
  state* dataTargetAt(platform::DataDragEvent& ev, float x, float y);
  bool dataDragOver(platform::DataDragEvent& ev, float x, float y);
  void dataDragLeft();
  bool dataDrop(platform::DataDragEvent* ev, float x, float y);
  void refreshDataTarget();
  void syncDropFormats();
  state* dropTarget(float x, float y);
  bool fileDrag(float x, float y);
  bool fileDrop(const std::vector<std::string>& paths, float x, float y);
  bool commandShortcut(const std::string& name);
  inputGroup input;
  // Set by the painter while paint callbacks run.
  bool painting = false;
  bool deliver(state* st, InputEvent ev);
  void observe(const std::vector<uint64_t>& ids, InputEvent ev);
  void observeFocus(InputEvent ev);
  std::pair<float, float> pointerFor(const state* st) const;
  bool insideVisible(const state* st, float x, float y) const;
  void hitChain(std::vector<uint64_t>& out, float x, float y, bool builtOnly = false);
  bool unhoverGone();
  std::pair<bool, bool> hoverNeeds(const std::vector<uint64_t>& from, const std::vector<uint64_t>& to);
  bool setHover();
  // Hit tests the pointer again; true when the new hover chain has to be
  // built to be seen.
  bool rehover(bool look);
  void pointerDevice(const platform::SurfaceEvent& e);
  void pointerMove(float x, float y);
  void pressMove(float ox, float oy, float nx, float ny);
  void pointerDown(int64_t button, platform::Modifiers m, int64_t clicks, float x, float y);
  void beginPress(state* st, int64_t button, int64_t clicks, float x, float y);
  void endDown();
  void pointerUp(int64_t button, int64_t clicks, bool canceled);
  void pointerCancel(int64_t button);
  void applyRelease(state* st);
  void endPress(const InputFunc& fn, float lx, float ly);
  void moveFocus(uint64_t id);
  // Tab order, focus groups, bound variables and the platform's text input
  // (access.cpp).
  void moveFocus(bool backward);
  bool groupKey(platform::Modifiers m, platform::Key key);
  uint64_t groupEntry(uint64_t group);
  bool tabStop(uint64_t id);
  void applyFocusBindings();
  // Handles (handle.cpp): requests applied at the end of each pass,
  // bindings closed with the window.
  void applyFocusRequests();
  void closeRefs();
  // Actions (action.cpp): change and submit callbacks, then click and
  // shortcut callbacks, run after each pass's build.
  node* actionNode(const action& a);
  void runNoticeActions();
  void runActions();
  // Whether building into n is shut out by an open modal element (n is not
  // inside it through popover anchors and parents).
  bool outsideModal(const node* n) const;
  void updateTextInput();
  void focusChain(std::vector<uint64_t>& out);
  void setMods(platform::Modifiers m);
  void holdKey(platform::Modifiers m, platform::Key key, platform::Key physical);
  void releaseKey(platform::Key key, platform::Key physical);
  // A key waits for a shortcut to take it: one the last frame registered,
  // one kept to be tried again, or a Command or Control chord.
  bool shortcutWaiting();
  bool keyDownPhysical(platform::Modifiers m, platform::Key key, platform::Key physical, platform::KeyCode code,
                       bool repeat);
  bool claimedBy(platform::Modifiers m, platform::Key key, bool windowShortcuts);
  bool routeKey(const std::vector<shortcutReg>& from, const std::vector<uint64_t>& focusIDs, platform::Modifiers m,
                platform::Key key, uint64_t& target);
  void routeKeys();
  void settleKeys();
  void updateCursor();
  bool overScrollbar(uint64_t id);
  // The context-menu key: the chosen row of a focused list, else the
  // focused element's menu (menu.cpp).
  bool menuKey();
  // A secondary press: the menu of the first element of the chain with a
  // menu or text (true), the text under it focused first; a release no
  // menu waits for (false).
  bool menuPress(const std::vector<uint64_t>& chain, float x, float y);
  bool menuRelease();
  state* menuTarget(const std::vector<uint64_t>& chain, size_t& at);
  uint64_t menuText(const std::vector<uint64_t>& chain, size_t at);
  std::pair<state*, state*> chosenRowMenu();
  // A secondary press on a list row, remembered for its list's next build.
  void chooseRowAt(const std::vector<uint64_t>& chain, float x, float y);
  void noteChosenRows();

  // -- access: accessibility, forms and focus (access.cpp) --
  focusGroup focus;
  accessGroup access;
  // Assistive technology attached: build and send a tree now and after every frame.
  void accessibilityOn();
  platform::AccessTree accessTree();
  // Builds the tree into t, reusing its records.
  void accessTreeInto(platform::AccessTree& t);
  // Builds the tree, evaluates its live regions (speaking only when
  // announce is set) and hands it to the host; updateAccessTree does the
  // first two on the tree kept for sending.
  void sendAccessTree(bool announce);
  void updateAccessTree(bool announce);
  // Performs an action assistive technology asked for; whether it did.
  bool accessAction(const platform::SurfaceEvent& e);
  // Focus from assistive technology: shown, and scrolled into view.
  void focusOn(state* st);
  // Fills the tree's announcements and alerts from what changed in its
  // live regions since the previous tree (access_live.cpp).
  void liveRegions(platform::AccessTree& tree, bool announce);
  // The same for the tree kept for sending, updated from the last one
  // evaluated: the records of the runs in access.taken are read as they were.
  void liveRegionsUpdated(bool announce);

  // -- edit: text input, selection, drag and drop (edit.cpp) --
  editGroup edit;
  // Hands a dragged value to the element's state as dropped at (x, y) when
  // its acceptance test takes it; true when it did.
  bool dropValue(state* st, std::any v, float x, float y);

  // -- geom: transforms, direction, scrolling (geom.cpp) --
  // Queues the element with this id to be scrolled into view with the
  // default options (a queued request keeps its own) and asks for a frame.
  void reveal(uint64_t id);
  // Commits the children of n in z-index order.
  void commitByZ(node* n, bool invisible, Rect clip);
  geomGroup geom;
  // Scrolling (scroll.cpp, wheel.cpp, snap.cpp): wheel and reveal glides,
  // snapping glides, and scroll input (input.cpp).
  void wheelScroll(state* st, float dx, float dy);
  void glideWheels(Time t);
  void glideScroll(state* st, const Animation& a, Time t, double tx, double ty);
  std::pair<bool, bool> snapNotch(state* st, float dx, float dy);
  void snapFrame(uint64_t id);
  void glideSnaps(Time t);
  void scroll(platform::Modifiers m, bool precise, bool momentum, float dx, float dy);
  void zoom(platform::Modifiers m, float scale);
  bool scrollKey(platform::Modifiers m, platform::Key key);
  bool scrollbarPress(const std::vector<uint64_t>& chain, float x, float y);
  void thumbDrag(float x, float y);
  void endThumbDrag();
  // Moves the hit regions [from, to) (shifted back by the moved count)
  // behind all others; returns the new moved count.
  size_t stickyHits(size_t moved, size_t from, size_t to);
  // Scrolls a list whose drag selection is held near its edge.
  void scrollDragSelect();

  // -- motion: motion and transitions (motion.cpp) --
  motionGroup motion;

  // -- widgets: value inputs, buttons, toggles, sliders, lists, routers (widgets.cpp) --
  void endBuild();
  void finalizeInputs(bool force);
  // Registers the value input of n (its valueInput) at the current nesting.
  void registerInput(node* n);
  widgetsGroup widgets;
  // Queues fn to run after the value inputs, at the current nesting.
  void afterInput(node* n, std::function<void()> fn);

  // -- overlay: dialogs, popovers, tooltips, toasts, menus (overlay.cpp) --
  overlayGroup overlay;
  void pauseToasts(bool paused, Time now);
  void buildToasts(context& c);
  // Removes the toasts with the id (all for ""), then runs their OnClose.
  void closeToast(const std::string& id);
  void askMenu(state* st, bool button, float x, float y);
  // A press (byKey false) or a key on a menu button: its menu below it.
  void openMenuButton(state* st, bool byKey);
  void resolveMenu();
  void showMenu();
  void menuChosen(const shownMenu& m, int id);
  // Runs an edit command on a text target (menu.cpp).
  void menuCommand(uint64_t target, const std::string& name);
  // Queues the standard native edit menu of a target at the request's point.
  void editMenu(state* target);
  uint64_t showTooltip(context& c);

  // Counters for tests: frames of each kind run.
  uint64_t fullFrames = 0, repaintFrames = 0;

  // Construction and theme.
  const Theme* defaultTheme();
  void themeChanged();

  // State lookup (local_close.cpp).
  std::pair<state*, bool> lookState(uint64_t id, state* hint = nullptr);
  // The state of id for the node, trying first the state its arena slot
  // had in the last pass (kept in the slot), then the table.
  std::pair<state*, bool> stateFor(node* n, uint64_t id);
  // Counts state records freed, which makes every slot's hint untrusted.
  uint64_t stateDeletes = 0;
  void releaseState(state* st);
  void dropCloses(state* st);
  void closeDropped();
  void closeLocals();
  void duplicateKey(uint64_t id, const Key& key);

  // Frame requests.
  void changed();
  void requestFrame();
  void repaint();
  void repaintNow();
  void scheduleAt(Time t);
  void armTimer();

  // Frames.
  bool event(const platform::SurfaceEvent& e);
  void surfaceFrame();
  void runFrame();
  void repaintFrame(float w, float h, float scale);
  void close();
  Time now();
  Time frameTime();

  // Internals of the frame loop.
  bool paceSkips();
  void pace(float fps);
  // One build pass: the view, the overlay layer, inputs and actions; false
  // when the window closed during it.
  bool buildPass(int i, Time t, float& w, float& hh, float& scale);
  // Whether the commit put the pointer on a row built during layout that
  // the build did not see hovered.
  bool lateRowHovered() const;
  void endPass();
  void prune();
  // Releases the states the last pass did not build and nothing keeps;
  // false when every state was built.
  bool releaseUnbuilt();
  void next();
  void endFrame();
  // Holds the muted videos shown in the previous frame but not in this one
  // (once per frame number); releaseVideos holds every video at close.
  void sweepVideos();
  void releaseVideos();
  void dropFrame();
  void readSize(float& w, float& h, float& scale);

  // Embedded web views and native glass noted by the commit, placed after
  // presenting (commit.cpp).
  std::vector<webPlace> webPlaces;
  std::vector<placedWebView> webOut;  // reused between frames; webLive in use
  size_t webLive = 0;
  std::vector<uint32_t> webFrom;  // the place of each entry of webOut
  // The parts of the first n placements under toolkit content (window points).
  void placeCovers(size_t n);
  bool webShown = false;
  std::vector<platform::GlassPlacement> glassPlaces;
  bool glassShown = false;
  void noteWebView(node* n, bool invisible, Rect clip);
  void placeWebViews();
  // Whether the focus was on a web view's element at the last frame or was
  // put there by the page's input since; when it has moved to another
  // element, the page gives the keyboard back.
  bool focusOnPage = false;
  void keyboardFollowsFocus();
  // This frame's placements, one per web view (webview.cpp).
  std::span<const placedWebView> webViewPlacements();
  // Input crossing from a web view into the tree.
  void webViewPress(int64_t button, float x, float y);
  void webViewKey(const std::shared_ptr<platform::WebView>& v, platform::Modifiers mods, platform::Key key,
                  platform::Key physical, bool repeat);
  void webViewTabOut(const std::shared_ptr<platform::WebView>& v, bool backward);
  void noteNativeGlass(node* n, Rect clip, bool invisible, const NativeGlassSpec& g);
  void placeNativeGlass();

  // Commit (commit.cpp).
  void commit(node* root, float w, float h);
  void commitElement(node* n, bool parentInvisible, Rect clip);
  void setInk(node* n, Rect box);

  // Layout and painting of the tree (layout.cpp, paint.cpp). markTree
  // ends a frame's build: it compares the built tree with the records of
  // the last layout and marks what layout may reuse (layoutcache.cpp);
  // layoutTree takes those marks, or marks the tree itself when the tree
  // was not marked since its last build or layout.
  void markTree(node* root);
  void layoutTree(node* root, float w, float h);
  void settleLate(node* root, bool overlayToo);
  layoutCounters lay;
  // Tells a fit-to-content window the size its content wants.
  void measureFit(node* root, float w, float h);
  std::unique_ptr<fitter> fit;
  inspector insp;
  void paint(node* root, float w, float h, float scale);
  // The paint pass: its Painter (reused every pass), the passes run, the
  // subtrees skipped by culling; noCull switches culling off, inkStale
  // marks ink rectangles out of date until the next commit.
  Painter painter;
  // The scroll container whose bar is dragged (its state), where the drag
  // began, the content size then (the thumb keeps its size while dragging)
  // and the bar's axis.
  struct scrollDragRec {
    state* st = nullptr;
    float start = 0;
    double from = 0;
    double contentW = 0, contentH = 0;
    bool horizontal = false;
    uint64_t id = 0;
  };
  scrollDragRec scrollDrag;
  uint64_t paints = 0, culled = 0;
  // Scratch of path filling and stroking.
  pathScratch paths;
  // Icon masks being rasterised and the window's pictures.
  svgScratch svgs;
  // The glyph run of text painting and the pass's glyph lookups.
  glyphRun run;
  glyphMemo glyphs;
  // The static-text selection and the frame's selectable texts.
  selectGroup sel;
  // Rectangles of the selection highlight being painted.
  std::vector<text::Rect> selectionRects;
  // Custom-painted parts recorded for repaint-only frames (repaint.cpp).
  paintParts parts;
  bool repaintParts(bool liveDue);
  bool noCull = false, inkStale = false;

  // The writing direction of the window: RUVO_DIRECTION, else the host's.
  bool rightToLeft();

  // Services (services.cpp).
  void setZoom(float x);
  host::sizeInfo size();
  std::pair<int64_t, int64_t> pixels(float w, float h, float scale);
  ui::TitleBar titleBar();
  ui::Preferences preferences();
};

// A new engine for the view and host, using the process-wide text system
// unless another is given.
std::shared_ptr<engine> newRuntime(std::function<void(context&)> view, host* h,
                                   text::System* sys = nullptr);

// RUVO_DIRECTION read at start-up: 0 none, 1 left to right, 2 right to left.
uint8_t directionOverride();

// The handle of a node.
Element handleOf(const node* n);

// The element a handle is bound to in the engine's window when it resolves
// in the current pass (handle.cpp).
node* boundIn(const Handle& h, engine* rt);

// The engine of a node that can answer: built with a state in an open engine.
inline engine* liveEngine(const node* n) {
  if (!n || !n->st || !n->c || !n->c->rt || n->c->rt->closed) return nullptr;
  return n->c->rt;
}

// Whether walking up from the state of id (through anchors, else parents)
// meets a or, when not 0, b.
bool reaches(engine* rt, uint64_t id, uint64_t a, uint64_t b);

// Whether the element id is in the hover chain of the last hit test.
inline bool inHover(const engine* e, uint64_t id) {
  return std::find(e->input.hover.begin(), e->input.hover.end(), id) != e->input.hover.end();
}

// Whether n is disabled: it or an ancestor in this pass, or its committed
// state (which carries the parent's disabled bit).
inline bool disabled(const node* n) { return n->IsDisabled() || (n->st && (n->st->flags & flagDisabled)); }

// The constructor protocol: nothing (the zero result) without a usable
// Context; otherwise the builder runs one nesting level deeper in the
// engine's building counter, and endBuild finalises value inputs on return.
template <class F>
auto constructing(Context& c, const std::source_location& at, F&& build)
    -> decltype(build(static_cast<context*>(nullptr))) {
  context* ic = internals::usable(c);
  if (!ic) return {};
  ic->callFile = at.file_name();
  ic->callLine = at.line();
  engine* e = ic->rt;
  e->building++;
  struct ender {
    engine* e;
    ~ender() { e->endBuild(); }
  } end{e};
  return build(ic);
}

// A constructor of one element: its handle, or the zero Element.
template <class F>
Element construct(Context& c, const std::source_location& at, F&& build) {
  return constructing(c, at, [&build](context* ic) { return handleOf(build(ic)); });
}

// An element layer being painted: the inverse of its element's world
// transform as the enclosing painter draws it (ok: it has one), and the
// translation that puts the element's box at the layer's offset. Inside
// the layer every element is drawn at to × inv × its world transform.
struct layerFrame {
  const layerFrame* outer = nullptr;
  scene::Affine inv, to;
  bool ok = false;
};
// A world transform taken through the layers of f, outermost first.
scene::Affine layerWorld(const layerFrame* f, const scene::Affine& world);

inline scene::Affine Painter::worldOf(const node* n) const { return frame ? layerWorld(frame, n->world) : n->world; }

}  // namespace ruvo::ui
