// The Painter: the drawing context of the paint pass and of every custom
// paint callback. One lives in each engine and is reset every pass; what an
// element changes in it is restored before the element's painting returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "ruvo/internal/scene/scene.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/glyphs.h"
#include "ruvo/ui/scrollbar.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct engine;
struct node;
struct shadow;
enum class Fit : uint8_t;
struct textStyle;
struct spanPaint;
struct Span;

using Radii = std::array<float, 4>;  // top left, top right, bottom right, bottom left
using Sides = std::array<float, 4>;  // top, right, bottom, left

// An opaque background painted on the current path, and the number of
// holes punched before it (only later holes can break it).
struct opaqueBox {
  Rect r;
  int holes = 0;
};

class Bitmap;
class Frames;
class TextLayout;
class Path;
struct flatPath;
struct pathPlan;
class Canvas;
class layerKeeper;
struct layerFrame;
class ImageSource;
class SVG;
struct Transform;

// How ImageRegion draws: mirrored, tinted (the zero colour: no tint).
struct ImageOptions {
  bool FlipX = false, FlipY = false;
  ui::Color Tint;
};

// What a shader effect reads: uniform words (and their wide-colour
// variant), up to four input bitmaps, and a blur.
struct ShaderInput {
  std::vector<uint32_t> Uniforms, WideUniforms;
  std::array<std::shared_ptr<const Bitmap>, 4> Images;
  float Blur = 0;
};

// Where the frame's backdrop copy lies: ToFrame maps points relative to the
// snapped effect rectangle to frame pixels; the copy starts at frame pixel
// Origin, is Down times smaller, and is W × H of its own pixels.
struct EffectBackdrop {
  std::array<float, 6> ToFrame{};
  std::array<float, 2> Origin{};
  float Down = 1;
  int64_t W = 0, H = 0;
};

class Painter;

// The colours and shadows an element shows in one paint: its own, a
// composite widget's face or the blends of a running transition.
struct shownLook {
  Color bg, border;
  const std::vector<shadow>* shadows = nullptr;
};

// The lines a decoration run draws: underline kinds, strike-through, the
// decoration colour (transparent: the text colour), thickness and offset.
struct decoStyle {
  bool underline = false, wavy = false, dotted = false, solid = false, strike = false;
  Color color, text;
  float thick = 0, offset = 0;
  bool hasOffset = false;
};

// Pending glyphs of one font, colour and line that the text system may
// rasterise as one image (reused by every layout).
struct glyphRun {
  text::FontPtr font;
  text::Shade shade = 0;
  float baseline = 0;
  std::vector<uint32_t> ids;
  std::vector<float> pens;
  std::vector<scene::Glyph> glyphs;
  text::GlyphImage last;

  // Joins g to the run, or flushes the run and starts another with it.
  void add(Painter& p, const text::FontPtr& f, uint32_t id, float pen, text::Shade level,
           const text::GlyphImage& img, const scene::Glyph& g);
  // Appends the run to the scene: one joined image when the text system
  // makes one, else its glyphs.
  void flush(Painter& p);
};

// Glyph images looked up, so that a glyph painted again at the same pen
// position (as the text system quantises it), in this pass or a later one,
// skips the text system's lock and table. Entries of an earlier stamp (the
// text system, its generation or either atlas's) are stale; an answer the
// text system keeps no entry for (its atlas was full) holds for its own
// pass only. The entries served in a pass are marked used in the text
// system once per pass (keep), as its own look-up would have.
struct glyphMemo {
  struct entry {
    const text::Font* font = nullptr;
    uint32_t id = 0;
    float scale = 0;
    int32_t pos = 0;  // quantised position and carry
    text::Shade shade = 0;
    bool sub = false;
    uint64_t gen = 0;
    uint64_t pass = 0;  // the pass that last marked it used
    const void* kept = nullptr;
    text::GlyphImage img;
  };
  static constexpr size_t kSlots = 4096;
  std::array<uint64_t, 4> stamp{};
  std::array<uint64_t, 2> passStamp{};
  uint64_t gen = 1, pass = 1;
  std::vector<entry> slots;
  // The text system's entries served and not yet marked used.
  std::vector<const void*> keep;
  // The quantisation of the last font asked for, in this generation.
  const text::Font* placed = nullptr;
  float placedScale = 0;
  bool placedSub = false;
  uint64_t placedGen = 0;
  text::System::Positions positions;
};

class Painter {
 public:
  // Public drawing operations, in the element's local points.
  // A filled rectangle with one corner radius.
  void Fill(Rect r, Color c, float radius = 0);
  // A filled rectangle with four corner radii.
  void FillRadii(Rect r, Radii radii, Color c);
  // Gradient fills with one corner radius.
  void FillGradient(Rect r, const LinearGradient& g, float radius = 0);
  void FillConicGradient(Rect r, const ConicGradient& g, float radius = 0);
  void FillRadialGradient(Rect r, const RadialGradient& g, float radius = 0);
  // An outline inside r, solid or dashed.
  void Stroke(Rect r, Color c, float radius, float width);
  void StrokeDashed(Rect r, Color c, float radius, float width);
  // An outer box shadow.
  void Shadow(Rect r, float radius, float dx, float dy, float blur, float spread, Color c);
  // An axis-aligned band along the longer axis of the segment.
  void Line(float x1, float y1, float x2, float y2, float width, Color c);
  // Text in the default family at size, its top-left corner at (x, y).
  void Text(float x, float y, std::string_view text, float size, Color c);
  // Spans laid out at width in the theme's paragraph style and painted with
  // their top-left corner at (x, y); the paragraph's width and height.
  std::pair<float, float> RichText(const std::vector<Span>& spans, float x, float y, float width);
  // The width and height of spans laid out at width.
  std::pair<float, float> MeasureText(const std::vector<Span>& spans, float width);
  // A bitmap or vector picture fitted into r, centred with square corners.
  void Image(const ImageSource* src, Rect r, ui::Fit fit);
  // A vector icon in r as a coverage mask tinted with c.
  void Icon(const SVG* s, Rect r, Color c);
  // Runs draw clipped to r with the radius.
  void Clip(Rect r, float radius, const std::function<void()>& draw);
  // Runs draw with t applied about (ox, oy) in local points.
  void Transform(const ui::Transform& t, float ox, float oy, const std::function<void()>& draw);
  // Frame requests: the frame's time; repaints at the display's rate, at
  // least fps, or once after d; repaint when live data is due.
  base::Clock::time_point Now() const;
  void AnimationFrame();
  void AnimationFrameRate(float fps);
  void After(base::Clock::duration d);
  void Live();
  // The theme's focus ring around r.
  void FocusRing(Rect r, Radii radii);
  float Scale() const { return scale; }
  float Opacity() const { return opacity; }
  // Whether the window draws on the GPU (false when its host cannot tell).
  bool Accelerated() const;
  // The theme in force.
  const ui::Theme& CurrentTheme() const;
  // The window's user preferences (reduce motion and transparency, ...).
  ui::Preferences UserPreferences() const;
  // The region src of the bitmap (pixels; empty: all of it) drawn into dst.
  void ImageRegion(const Bitmap* b, Rect src, Rect dst, const ImageOptions& o = {});
  // Glyphs of Shape with the pen at x and the baseline at y; glyphs wholly
  // beside the clip are skipped unless the painter is transformed.
  void Glyphs(const std::vector<ui::Glyph>& glyphs, float x, float y, Color c);
  // The first line of l with its pen at x and baseline at y, each glyph in
  // the colour color gives for its cluster.
  void TextLine(const text::LayoutPtr& l, const std::function<Color(int)>& color, float x, float y);
  // A scrollbar of a custom-drawn view: track then thumb, or either alone.
  void Scrollbar(const ui::Scrollbar& b, const ScrollbarState& state);
  void ScrollbarTrack(const ui::Scrollbar& b);
  void ScrollbarThumb(const ui::Scrollbar& b, const ScrollbarState& state);
  // Paths filled and stroked (widths in points).
  void FillPath(const Path& p, Color c);
  void FillPathGradient(const Path& p, const LinearGradient& g);
  void FillPathConicGradient(const Path& p, const ConicGradient& g);
  void StrokePath(const Path& p, float width, Color c);
  void StrokePathGradient(const Path& p, float width, const LinearGradient& g);
  void StrokePathConicGradient(const Path& p, float width, const ConicGradient& g);
  // A polyline with round caps and joins; a point that is not finite breaks it.
  void StrokePolyline(const std::vector<Point>& pts, float width, Color c);
  // The part of the clip in the painter's current coordinates.
  Rect Visible() const;
  // A rotating arc in r: start and sweep in degrees (sweep clamped to
  // ±360°), one turn per period. Recorded as one animated operation when the
  // host animates spinners, else drawn and repainted at the rate at which its
  // arc moves one device pixel a frame (the display's rate at most).
  void Spinner(Rect r, float width, Color c, float start, float sweep, base::Clock::duration period);
  // A rounded rectangle whose opacity pulses down to low and back once per
  // period; elapsed is the time since the pulse began.
  void Pulse(Rect r, float radius, Color c, float low, base::Clock::duration period,
             base::Clock::duration elapsed);
  // Shader operations: an effect over a rectangle with parameters or with
  // inputs; an effect coloring what draw draws as glyphs; the backdrop an
  // effect at r would read; a colour as shader floats (and its wide form);
  // n words of the scene's word list to fill.
  void Effect(std::shared_ptr<const scene::Effect> e, Rect r, Radii radii, float blur,
              const std::array<std::array<float, 4>, 5>& params);
  void ShaderEffect(std::shared_ptr<const scene::Effect> e, Rect r, float radius, const ShaderInput& in);
  void ShaderFill(std::shared_ptr<const scene::Effect> e, Rect r, const ShaderInput& in,
                  const std::function<void()>& draw);
  ui::EffectBackdrop EffectBackdrop(Rect r, float sigma, Point offset);
  std::pair<std::array<float, 4>, std::array<float, 4>> EffectColor(Color c);
  std::span<uint32_t> EffectWords(int n);
  // A see-through rounded rectangle punched into the frame, and whether
  // the window's host can show native glass behind such places.
  void Hole(Rect r, Radii radii);
  bool NativeGlassSupported() const;
  // Runs draw with everything it draws clipped to the filled path.
  void ClipPath(const Path& p, const std::function<void()>& draw);
  // A TextLayout at (x, y) in colour c; null paints nothing.
  void TextLayout(const ui::TextLayout* l, float x, float y, Color c);

  // ---- the paint pass ----
  engine* rt = nullptr;
  scene::Scene* s = nullptr;
  float scale = 1;
  float opacity = 1;
  Rect clip;                // window points
  scene::Affine transform;  // local to window, points
  node* inl = nullptr;      // the text element whose spans are painted
  const ui::Theme* theme = nullptr;
  bool opaque = false;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  bool cull = false, drawing = false, asked = false, live = false;
  node* lifting = nullptr;
  // The element layer this painter draws into (effect.cpp), null outside
  // layers: it takes elements' world transforms into the layer's space.
  const layerFrame* frame = nullptr;
  // An element painted without its own opacity: the dragged element's
  // image, which paints at the drag's opacity instead.
  const node* ownOpacityOff = nullptr;
  // The element this painter draws into its own layer (effect.cpp): its
  // self clip, opacity and effect are left to the layer's placing.
  const node* effecting = nullptr;

  // The world transform of n as this painter draws it: n->world, taken into
  // the layer being painted.
  scene::Affine worldOf(const node* n) const;

  void element(node* n);
  // The transparent hole of a web-view element's content box (webview.cpp).
  void hole(node* n);
  // Paints child c of n unless culled, with the lifted flights around it.
  void child(node* n, node* c);
  // r (local points) mapped to window space overlaps the clip grown by margin.
  bool visible(Rect r, float margin) const;
  // The window rectangle lies wholly on an opaque background.
  bool covered(Rect r) const;
  // Narrows the clip to r (local points) and appends a push-clip operation.
  void pushClip(Rect r, Radii radii);
  // The pop-clip operation; the clip back to saved.
  void popClip(Rect saved);
  // Device-pixel rectangle of a rectangle in points, edges rounded.
  scene::Rect snap(float x, float y, float w, float h) const;
  // The snapped device rectangle of a local rectangle: untransformed
  // (or only translated) rectangles are snapped in window space.
  scene::Rect place(float x, float y, float w, float h) const;
  // Appends op with the Painter's transform composed in.
  void add(scene::Op op);
  // Appends op whose own transform (device pixels) applies before the Painter's.
  void addLocal(scene::Op op);
  // The scene index of the wide data of an operation's fill, second and
  // border colours, or of a glyph's colour; 0 for none.
  uint16_t wide(Color c, Color c2, Color border);
  uint16_t glyphWide(Color c);

  // Box decoration.
  void fill(float x, float y, float w, float h, float bw, Radii radii, Color c, Color bc);
  void background(const node* n, const shownLook& shown, bool withBorder, float x, float y, float w, float h);
  void border(const node* n, const shownLook& shown, float x, float y, float w, float h);
  void gradient(scene::Op& op, const LinearGradient& g);
  void conic(scene::Op& op, const StopList& stops, bool oklab, Point center, float angle);
  void radial(scene::Op& op, const StopList& stops, bool oklab, Point center, float radius);
  std::array<int32_t, 2> stops(const StopList& list);
  void dividers(const node* n);
  void divider(bool vertical, float pos, float from, float to, float width, Color c);
  void shadow(float x, float y, float w, float h, Radii radii, float dx, float dy, float blur, float spread, Color c);
  void insetShadow(float x, float y, float w, float h, Radii radii, Sides bw, float dx, float dy, float blur,
                   float spread, Color c);
  void ring(float x, float y, float w, float h, float offset, float width, Radii radii, Color c);
  void focusRingOf(const node* n, float x, float y, float w, float h, Radii radii);
  void debug(const node* n);

  // Scrollbars: the one thumb fill, and an element's bars.
  void scrollThumbFill(bool horizontal, bool grown, Rect r, float radius, Color c);
  void scrollbars(node* n);

  // Images.
  void image(const node* n);
  void icon(const node* n);
  // An element's text colour, the theme's when none is set.
  Color textColor(const node* n) const;
  void drawBitmap(const Bitmap& b, ui::Fit fit, bool gray, Rect box, std::array<float, 2> pos, Radii radii);
  void drawTexture(const node* n, Frames& f);
  // An icon turned by angle degrees inside r; a full-colour picture placed
  // by fit and the stored object position, tinted with tint where the
  // document uses its current colour.
  void drawIcon(const SVG* sv, Rect r, float angle, Color c);
  void drawSVG(const SVG* sv, ui::Fit fit, bool gray, Rect r, std::array<float, 2> pos, Radii radii, Color tint);

  // Text: backgrounds, the selection highlight, then shadows, outlines,
  // glyphs and decorations; sp (may be null) paints the rich-text spans.
  void textLayout(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts);
  void textBackgrounds(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts);
  void textForeground(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts);
  void textShadows(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts);
  void textStrokes(const text::LayoutPtr& l, const spanPaint* sp, float x, float y, const textStyle& ts);
  // The selection of the selectable text element being painted.
  void selectionHighlight(const text::LayoutPtr& l, float x, float y, const textStyle& ts);
  // Span backgrounds of one line, span decorations of line li.
  void spanBackgrounds(const text::Line& line, const spanPaint& sp, float x, float y);
  void spanDecorations(const text::LayoutPtr& l, const spanPaint& sp, int li, float x, float y, const textStyle& ts);
  // Inline object placeholders handed to fn with their cluster and box.
  void textObjects(const text::LayoutPtr& l, const std::function<void(Painter&, int, Rect)>& fn, float x, float y);
  // Visits the glyphs of l not culled (margins in points around each, the
  // baseline moved down by dy), then each line's end.
  template <class Visit>
  void eachGlyph(const text::LayoutPtr& l, float x, float y, float dy, float mx, float my, Visit&& visit);
  // The text system's glyph image, through the engine's memo.
  text::GlyphImage glyphImage(const text::FontPtr& f, uint32_t id, text::Shade level, float pen);
  // Entries of the glyph memo from an earlier pass, repaint frame or atlas
  // generation become stale.
  void freshGlyphMemo();
  // Marks the glyphs the memo served as used in the text system.
  void keepGlyphs();
  // One glyph operation over the glyphs appended from start, if any.
  void glyphOp(int32_t start);
  void decorations(const text::LayoutPtr& l, int line, int i, int j, float x, float y, const textStyle& ts);
  void decorationRun(const text::LayoutPtr& l, int line, int i, int j, float x, float y, const decoStyle& d);
  void dots(float x0, float x1, float bottom, float thickness, Color c);

  // Transformed inline children of the text element being painted (inl,
  // inline_paint.cpp). inlineOn: one of them is transformed, so its text
  // follows its transform (no line culling, batching or subpixel glyphs).
  bool inlineOn = false;
  // The device-pixel inline transform of the glyph being visited.
  scene::Affine inlineGlyph;
  struct {
    const node* owner = nullptr;
    int from = 0, to = 0;
    scene::Affine t;
  } inlineMemo;
  // Whether an inline descendant of inl is transformed (or moved by percent).
  bool inlineTransforms() const;
  // The transform (points, inl's space) of the deepest inline descendant
  // holding rune i; unset when nothing on the way to it is transformed.
  scene::Affine inlineTransform(int i);
  // The same in device pixels, for a glyph whose place carries the folded
  // translation (ox, oy) in points.
  scene::Affine glyphTransform(int cluster, float ox, float oy);
  // Whether a text fragment of an inline descendant of n shows in the clip.
  bool inlineVisible(const node* n) const;
  // The Painter's transform combined with the inline transform of a
  // cluster while it lives (nothing while inlineOn is off).
  struct inlineAt {
    Painter& p;
    scene::Affine saved;
    inlineAt(Painter& p, int cluster);
    ~inlineAt();
  };
  // An inline child: its focus ring on each text fragment, then its children.
  void paintInline(node* n);
  // A wavy line in device pixels of thickness t below the centre line.
  void wave(float x0, float x1, float centre, float t, Color c);

  // Paths: the engine's flattened path drawn as masks (device width w).
  void drawPathPaint(flatPath& f, const LinearGradient* lin, const ConicGradient* con, float w, Color c);
  // The plan of p stroked at device width w (0: filled), kept between paints.
  const pathPlan* plannedPath(const Path& p, float w);
  // Draws a plan; f: the snapped flat path, or null while it is not made.
  void drawPlan(const pathPlan& pl, flatPath* f, const LinearGradient* lin, const ConicGradient* con, Color c);
  bool pathMask(uint64_t key, const flatPath& f, int w, int h, bool full, float hw, float x0, float y0,
                const scene::Glyph& tmpl);
  bool pathTiles(uint64_t key, const flatPath& f, int w, int h, float hw, float x0, float y0,
                 const scene::Glyph& tmpl);
  // Element self clips and masks; path clips of the engine's flattened path.
  void clipSelf(const node* n);
  void pushPathClip(flatPath& f);
  void pushMaskLayers(const node* n, Rect r, float radius);
  // An empty clip: nothing drawn until the pop shows.
  void pushEmptyClip();

  // Layers (effects, blur, kept layers, groups).
  struct layerGot {
    Canvas* canvas = nullptr;
    int w = 0, h = 0;
    float x0 = 0, y0 = 0;
  };
  bool paintEffect(node* n);
  layerGot layer(node* n, Rect r);
  // Paints n into the canvas's top-left w × h pixels, its box origin at
  // (-x0, -y0), clipped to clip (element points); through keeper when given.
  void paintInto(node* n, const layerGot& l, Rect clip, layerKeeper* keeper);
  void layerOp(const layerGot& l, float opacity, float blur);
  Rect clipIn(const node* n) const;
  Rect inkArea(const node* n, Rect area) const;
  Rect keepInk(node* n, const layerGot& l);

  // Group opacity: the lengths of the scene's lists before a group was
  // painted directly, so that its painting can be taken back.
  struct groupMark {
    size_t ops = 0, glyphs = 0, stops = 0, effects = 0, words = 0, wide = 0, canvases = 0;
  };
  groupMark markScene() const;
  // Before painting a group: true when it went to its layer (done).
  bool paintGroup(node* n, groupMark& m);
  void checkFlat(node* n, const groupMark& m);
  bool groupLayer(node* n, const groupMark* m);
  void takeBack(const groupMark& m, size_t canvases);

  // The engine's flattened path of p at the painter's scale, moved by a
  // pure translation; null without an engine.
  flatPath* flattened(const Path& p);

  // Z order: the children of n in paint order appended to out; painting by it.
  void paintByZ(node* n);
  // Runs a piece of the engine's own painting (a caret) that may ask for
  // repaints; one that does is kept as a part, so a repaint-only frame runs
  // f again alone instead of painting the whole tree. f must stay valid
  // until the next full paint.
  void drawPart(std::function<void(Painter&)> f);

 private:
  friend struct engine;
  bool lineCulled(float top, float h) const;
  bool untransformed() const;
  void paintChildren(node* n);
  void drawCallback(node* n, bool after, const std::function<void(Painter&, Rect)>& f, Rect box);
  void recordPart(node* n, bool after, Rect box, std::function<void(Painter&)> again,
                  const std::function<void()>& run);
  bool culled(const node* c);
  void debugWalk(const node* n);
};

// Where an image of iw × ih lands in box by fit (0 contain, 1 cover,
// 2 fill, 3 scale down, else natural size) and the stored object position
// (fractions minus 0.5): the destination, and the source as fractions of
// the image.
std::pair<Rect, Rect> fitIn(ui::Fit fit, Rect box, float iw, float ih, std::array<float, 2> pos);

// An element's own opacity (unless own is false) times the fade of a
// running pose animation.
float groupOpacity(const node* n, bool own = true);

// The overlap of two rectangles; no overlap gives a zero size.
Rect clipIntersect(Rect b, Rect clip);

// The shadow reach of an element: the largest |x| + |y| + blur + spread of
// its outer shadows.
float shadowReach(const node* n);
float shadowReach(const std::vector<shadow>* shadows);

// Colour level of a text colour, 0 (dark) to 3 (light), for glyph coverage.
text::Shade colorLevel(Color c);
// A scene glyph of a glyph image at pen (device pixels) on baseline.
scene::Glyph glyphAt(const text::GlyphImage& img, float pen, float baseline, Color c, uint16_t wide);
// The colour with its alpha times the opacity, quantised.
Color faded(Color c, float opacity);

// The children of n in z paint order, appended to out.
void paintOrder(const node* n, std::vector<node*>& out);

}  // namespace ruvo::ui
