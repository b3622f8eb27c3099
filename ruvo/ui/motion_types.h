// Value types of motion and transitions (animations, springs, easing,
// keyframes, timelines, poses, transitions) and the records that keep
// animated values from frame to frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "ruvo/scene_types.h"
#include "ruvo/ui/key.h"
#include "ruvo/ui/theme.h"

namespace ruvo::text {
class Layout;
using LayoutPtr = std::shared_ptr<const Layout>;
}  // namespace ruvo::text

namespace ruvo::ui {

struct node;
struct state;
struct engine;
struct context;
struct shadow;
class SVG;
class Bitmap;
class Painter;
struct matchRec;
struct morphPairs;

// A function from progress (0 to 1) to an eased value.
using Easing = std::function<float(float)>;

// The options of a spring: Duration and Bounce, or Stiffness and Damping.
struct SpringOptions {
  std::chrono::nanoseconds Duration{};
  double Bounce = 0, Mass = 0, Stiffness = 0, Damping = 0, Precision = 0;
  float Velocity = 0;
};

// The options of every animated operation. The zero value is the default
// spring.
struct Animation {
  std::chrono::nanoseconds Duration{};
  Easing Ease{};
  SpringOptions Spring{};
  std::chrono::nanoseconds Delay{};
  bool Oklab = false;
  // Not motion: still runs when the user asked for reduced motion.
  bool NonMotion = false;
};

inline constexpr int RepeatForever = -1;

struct Keyframe {
  std::chrono::nanoseconds At{};
  float Value = 0;
  Easing Ease{};  // of the segment ending here; none means Linear
};

struct KeyframeOptions {
  uint64_t Run = 0;
  int Repeat = 0;
  bool Alternate = false;
  std::chrono::nanoseconds Delay{}, RepeatDelay{};
  bool NonMotion = false;
};

struct TimelineOptions {
  uint64_t Run = 0;
  int Repeat = 0;
  bool Alternate = false;
  std::chrono::nanoseconds Delay{}, RepeatDelay{};
  bool Paused = false, Reverse = false;
  std::optional<std::chrono::nanoseconds> Seek{};
  std::optional<float> Progress{};
  bool NonMotion = false;
};

struct Tween {
  float From = 0, To = 0;
  std::chrono::nanoseconds Duration{};
  Easing Ease{};  // none means EaseOut
};

// Where a tween or label of a timeline goes.
struct Placement {
  uint8_t kind = 0;  // 0 after the previous, 1 with the previous, 2 at a time, 3 at a label
  std::chrono::nanoseconds at{};
  std::string label{};
};

// A visual offset, scale, rotation and fade on top of the layout.
struct Pose {
  float X = 0, Y = 0, Scale = 0, Rotate = 0, Fade = 0, XPercent = 0, YPercent = 0;
  friend bool operator==(const Pose&, const Pose&) = default;
};

// The far end of an enter or exit. The zero Motion is a plain fade.
struct Motion {
  float X = 0, Y = 0, XPercent = 0, YPercent = 0, Opacity = 0;
  bool Collapse = false;
  float Scale = 0, Rotate = 0, Blur = 0;
  bool Flip = false;
};

// How an element's layout, colours, entering and leaving animate.
struct ElementTransition {
  std::chrono::nanoseconds Duration{};
  Easing Ease{};
  std::optional<ui::Animation> Animation{};
  std::chrono::nanoseconds ExitDuration{};
  Easing ExitEase{};
  std::chrono::nanoseconds ExitDelay{};
  bool Position = false, Size = false, Colors = false, Shadows = false, Width = false, Height = false;
  std::optional<ui::Motion> Enter{}, Exit{};
  bool AfterExits = false;
  ui::Key Match{};  // empty: no matched-element key
  bool Fly = false, ScaleContent = false;
};

// How an element's text content animates when it changes.
struct ContentTransition {
  bool Numeric = false, Down = false, Morph = false;
  std::optional<ui::Animation> Animation{};  // none: a critically damped 0.35 s spring
};

struct motionKeyHash {
  size_t operator()(const Key& k) const { return size_t(k.hash()); }
};
template <class T>
using keyed = std::unordered_map<Key, T, motionKeyHash>;

using motionTime = base::Clock::time_point;

// One animated scalar: a tween along an eased curve or a damped spring.
struct channel {
  double value = 0, velocity = 0, target = 0;
  motionTime at{};
  bool moving = false;
  double m = 0, k = 0, c = 0, eps = 0;
  bool curve = false;
  double from = 0;
  motionTime start{};
  std::chrono::nanoseconds duration{};
  Easing ease;
  bool pending = false;
  double pendingTo = 0;
  motionTime pendingAt{};
  Animation pendingAnim;
  uint64_t rested = 0;
  bool jumped = false;

  // At rest at v.
  static channel at_rest(double v, motionTime now);
  void retarget(const Animation& a, double to);
  void advance(motionTime now);
  void step(motionTime now);
  bool busy() const { return moving || pending; }
};

// The resolved physics of a spring: mass, stiffness, damping, precision.
struct springPhysics {
  double m = 0, k = 0, c = 0, eps = 0;
};
springPhysics physics(const SpringOptions& o);
// The displacement and velocity of a damped spring after t seconds.
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t);
struct playheadAt {
  int64_t position = 0, iteration = 0;
  bool done = false;
};
// The repeat playhead, all times in nanoseconds; repeat -1 is forever.
playheadAt playhead(int64_t elapsed, int64_t duration, int64_t repeat, bool alternate, int64_t repeatDelay);
// Starts or schedules the channel toward v under a.
void headFor(channel& ch, const Animation& a, motionTime now, double v);
// The premultiplied mix of a and b at t, in Oklab when oklab is set.
Color mixPremultiplied(Color a, Color b, float t, bool oklab);

struct colorMotion {
  Color from, to, shown;
  channel k;
};

struct sequence {
  std::vector<Keyframe> frames;
  KeyframeOptions options;
  motionTime start{};
  float from = 0, value = 0;
  bool done = false;
  uint64_t rested = 0;
};

struct tweenSeg {
  int64_t start = 0, dur = 0;
  float from = 0, to = 0;
  Easing ease;
};
struct timelineLabel {
  std::string name;
  int64_t at = 0;
};
struct timelineState;

// A timeline of one element and key, valid for one build pass. The zero
// Timeline stands for an element that is not live: every operation answers
// its default.
class Timeline {
 public:
  Timeline() = default;
  explicit Timeline(timelineState* s) : s_(s) {}
  bool Valid() const { return s_ != nullptr; }
  float Tween(const ui::Tween& w, std::initializer_list<Placement> at = {}) const;
  void Label(const std::string& name, std::initializer_list<Placement> at = {}) const;
  std::chrono::nanoseconds Duration() const;
  std::chrono::nanoseconds Time() const;
  float Progress() const;
  bool Settled() const;
  bool Arrived() const;

 private:
  timelineState* s_ = nullptr;
};

struct timelineState {
  engine* rt = nullptr;
  TimelineOptions o;
  node* elem = nullptr;
  uint64_t frame = 0;
  int pass = 0;
  motionTime at{};
  bool started = false, built = false, moving = false, reverse = false, holding = false;
  uint64_t run = 0;
  int64_t raw = 0, duration = 0, build = 0, t = 0;
  bool done = false, over = false, atStart = false;
  uint64_t rested = 0;
  std::vector<tweenSeg> segs;
  std::vector<timelineLabel> labels;
  int64_t prevStart = 0, prevEnd = 0;
};

// The number, colour, keyframe, loop and timeline animations of an element.
struct animTables {
  keyed<channel> motions;
  keyed<colorMotion> colorMotions;
  keyed<sequence> sequences;
  keyed<motionTime> loops;
  keyed<std::unique_ptr<timelineState>> timelines;
};

// The pose channels of an element: X, Y, Scale, Rotate, Fade, XPercent, YPercent.
struct poseRec {
  std::array<channel, 7> ch;
  uint64_t frame = 0;
};

// What an in-view question read of an element's last commit.
struct viewInputs {
  scene::Affine world;
  float x = 0, y = 0, w = 0, h = 0, vx = 0, vy = 0, vw = 0, vh = 0;
  bool invisible = false;
  friend bool operator==(const viewInputs&, const viewInputs&) = default;
};
struct viewWatch {
  uint64_t read = 0;
  viewInputs inputs;
};

// The nodes and states of an exit ghost, owned by its record (the frame
// arena is reused; a ghost never shares the live element's records).
struct ghostStore;
struct ghostFree {
  void operator()(ghostStore* g) const;
};

// The transition record of one element id, kept by the engine across frames.
struct transition {
  ElementTransition t;
  uint64_t built = 0, laid = 0;
  node* elem = nullptr;
  uint64_t parent = 0;
  std::array<float, 8> target{}, next{}, shown{};  // resting boxes and the box shown
  std::array<channel, 8> ch;  // x, y, w, h, alpha, scale, rot, blur
  uint8_t moving = 0, entering = 0;
  bool fresh = false, held = false, focus = false;
  uint8_t collapse = 0;
  // Exiting: the ghost copy painting the element and its storage, the box
  // shown when it left, its own opacity, blur and transform then, and the
  // number of siblings before it.
  node* ghost = nullptr;
  std::unique_ptr<ghostStore, ghostFree> ghostOwn;
  std::array<float, 8> gone{};
  float opacity = 1, blur = 0;
  std::optional<Transform> turn;
  int index = 0;
  // Background and border colour: last built, at the start of the blend,
  // painted last.
  std::array<Color, 2> colorTarget{}, colorFrom{}, colorShown{};
  channel colorK;
  bool colorMoving = false, colorSet = false;
  uint64_t colorFrame = 0;
  std::vector<shadow> shadowTarget, shadowFrom, shadowShown;
  channel shadowK;
  bool shadowMoving = false, shadowSet = false;
  uint64_t shadowFrame = 0;
  // Flying under a match key, and the key's record last looked up.
  bool matching = false;
  matchRec* match = nullptr;
};

// The declaration's animated properties: 1 position, 2 width, 4 height,
// 8 colours, 16 shadows; all of them when none is named.
uint8_t transitionMask(const ElementTransition& t);
// The timing of entering, layout and colour blends of a declaration.
Animation enterTiming(const ElementTransition& t);
// The one length of a declaration's timing (0 for an instant one).
std::chrono::nanoseconds transitionLength(const ElementTransition& t);
// The timing of an exit, and the same with the declaration's exit delay.
Animation exitTiming(const ElementTransition& t);
Animation exitAnimation(const ElementTransition& t);
// The constant animation that sets a channel at once.
Animation instantAnimation();

// A transition box: x, y, w, h, alpha, scale, rot, blur.
using tbox = std::array<float, 8>;
// The group bit of each box channel: position 1, width 2, height 4, fade 8,
// turn 16.
inline constexpr std::array<uint8_t, 8> kBoxGroups{1, 1, 2, 4, 8, 16, 16, 8};
// The box at rest: the laid-out box, opaque, unscaled, unturned, sharp.
inline tbox restBox(float x, float y, float w, float h) { return {x, y, w, h, 1, 1, 0, 0}; }
// The motion mirrored on the axes anchored placement flipped (flips bit 1
// horizontal, bit 2 vertical) when it asks for it.
Motion flipped(const Motion& m, uint8_t flips);
// Whether an enter or exit with m runs under reduced motion: it fades or
// blurs and does not collapse.
bool runsReduced(const Motion& m);
// The axis a collapsing motion shrinks for an element under parent: 1 the
// width in a horizontal flex row (not a list or grid), else 2 the height.
uint8_t collapseAxis(const node* parent);
// The far end of m from b: faded and blurred; under reduce nothing else;
// else moved, scaled and turned, and the collapse axis (1 width, 2 height,
// 0 none) brought to 0.
tbox farBox(const Motion& m, const tbox& b, bool reduce, uint8_t axis);

// Runs the frame's transition declarations after layout, before placement:
// records made and matched by element id, entering elements started from
// their enter motion, moved or resized ones animated from the box shown,
// and the animated box written into the laid-out tree. w × h is the window.
void animateLayout(engine& rt, node* root, float w, float h);
// Moves the exit ghosts of records whose element is no longer built,
// starting exits that begin in this frame (called by animateLayout).
void animateExits(engine& rt, node* root, motionTime now, bool reduce, bool instant);
// A copy of n's subtree that paints like it: nodes and fresh states owned by
// g, without tree links to the live tree, input, focus or accessibility.
node* ghostOf(engine& rt, ghostStore& g, const node* n);

// Blends of background, border colour and shadows (painting calls these for
// an element whose record was built in this frame for it). animateColors
// answers the background and border colours to show, given those the
// element paints with; animateShadows answers the list to paint while a
// blend runs, else null.
std::array<Color, 2> animateColors(engine& rt, transition& r, std::array<Color, 2> cur);
const std::vector<shadow>* animateShadows(engine& rt, const node* e, transition& r);
// from blended toward to at t into dst's storage; shadows present on one
// side only grow from, or shrink into, a transparent point.
// The colours and shadows an element shows while it paints: those it paints
// with (bg and border given, its own shadows), or those of its running blends.
struct transitionLook {
  transitionLook(engine& rt, const node* n, Color bg, Color border);
  Color bg, border;
  // The shadow list to paint; null without a paint record.
  const std::vector<shadow>* shadows = nullptr;
};
std::vector<shadow>& mixShadows(std::vector<shadow>& dst, const std::vector<shadow>& from,
                                const std::vector<shadow>& to, float t, bool oklab);

// The matched-element engine of a window (made by the first Transition
// with a match key or ScaleContent): claim runs in layout animation once
// the frame's records are made, move after the root is placed, paint paints
// the elements lifted above one layer, scale shows e at w × h by scaling.
struct matcher {
  virtual ~matcher() = default;
  virtual void claim() = 0;
  virtual void move() = 0;
  virtual void paint(Painter& p, node* layer) = 0;
  virtual void scale(node* e, float w, float h) = 0;
};
std::unique_ptr<matcher> newMatches(engine& rt);

struct transitionUse {
  node* e = nullptr;
  ElementTransition t;
  transition* rec = nullptr;
};
struct childExit {
  node* e = nullptr;
  Motion m;
};

// What an element's content transition showed last and is replacing.
struct contentRec {
  uint64_t frame = 0;  // the paint that last stepped it
  std::string text, oldText;
  text::LayoutPtr tl, oldTL;
  std::shared_ptr<const SVG> svg, oldSVG;
  std::shared_ptr<const Bitmap> image, oldImg;
  float oldX = 0, oldY = 0;
  Color color, oldColor;  // shown in the last paint; of the old content
  channel k;  // progress, 0 to 1
  bool still = false;
  // A text morph's pairing of the old glyphs with the new clusters.
  std::shared_ptr<morphPairs> morph;
};

// The pose matrix of a node (null when it has none), composed after its
// laid-out translation by whatever computes its local transform.
const scene::Affine* poseOf(const node* n);

}  // namespace ruvo::ui
