// The kit's basic pieces: labels, tinted icons, icon buttons, the pane
// block, a drag handle with its clamp, dots, the per-frame animation record,
// a soft glow, the frosted backdrop material, the busy spinner with its
// timing helpers, and the status dot with its gutter mark.
//
// Every builder takes the window's build Context first, styles itself from
// the view's theme (theme::Of), passes text sizes through FS and weights
// through FW, and keeps nothing between frames unless it says so.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/theme/theme.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/path.h"
#include "ruvo/ui/ui.h"

namespace nadro::kit {

namespace ui = ruvo::ui;
using ui::Color;
using ui::Context;
using ui::Element;
using SVGPtr = std::shared_ptr<const ui::SVG>;
using Time = ui::Time;
using Duration = ui::Duration;

// The frame record handed to animated kit pieces: the frame time of the
// running build and the window's reduce-motion preference.
struct Frame {
  Time Now{};
  bool Still = false;
};
Frame FrameOf(Context& c);

// The kit's start time: the phase origin of every spinner and of
// RebuildStep, so that all of them turn in step.
Time StartTime();

// Text and icons.
Element Label(Context& c, std::string_view text, float size, Color color);
Element Mono(Context& c, std::string_view text, float size, Color color);
// The icon at size × size, tinted; an empty box of that size without one.
Element Icon(Context& c, const SVGPtr& icon, float size, Color color);
// The drawing at size × size in its own colours (file and folder icons); an
// empty box of that size without one.
Element Picture(Context& c, const SVGPtr& svg, float size);
void Dot(Context& c, float diameter, Color color);
// The pane block: a clipped BgTerm column that may shrink to nothing.
Element Block(Context& c);

// Icon buttons; each reports a click in this frame.
bool StripButtonKeys(Context& c, std::string_view label, const std::vector<std::string>& keys, int tipAlign,
                     const SVGPtr& icon, bool disabled);
bool RoundButtonTip(Context& c, std::string_view label, const std::vector<std::string>& keys, int tipSide,
                    int tipAlign, bool tipHidden, const SVGPtr& icon, bool disabled);
bool GhostButton(Context& c, std::string_view label, const SVGPtr& icon, float iconSize);

// The horizontal distance dragged over e in this frame with the primary
// button held on it, else 0; e gets the left-right resize pointer.
float DragHandle(Context& c, const Element& e);
// max(lo, min(v, hi)): lo wins when the bounds cross.
float Clamp(float v, float lo, float hi);

// A paint callback drawing the glow of (colour, peak) into the square of
// side size centred horizontally on the element, offsetY below its top.
ui::PaintFunc Glow(float offsetY, float size, float peak, Color color);

// A backdrop material: the backdrop blurred by Radius (none at 0 or less)
// under a Tint fill (none at alpha 0).
struct Frosted final : ui::Material {
  float Radius = 0;
  Color Tint;
  Frosted() = default;
  Frosted(float radius, Color tint) : Radius(radius), Tint(tint) {}
  void PaintMaterial(ui::Painter& p, ui::Rect box, std::array<float, 4> radii) override;
  // "blur(<radius>) {R G B A}".
  std::string String() const;
};

// The busy spinner: a size × size progress indicator.
Element LoaderStroke(Context& c, float size, float strokeWidth, Color color);
// LoaderStroke with stroke 2 from size 24 up, else 1.5.
Element Loader(Context& c, float size, Color color);
// One frame of the spinner in r.
void PaintLoader(ui::Painter& p, bool reduced, ui::Rect r, float strokeWidth, Color color);
// Asks for a rebuild at the next multiple of step after the kit's start.
// A step of 0 or less is a misuse.
void RebuildStep(Context& c, Duration step);
// The opacity of a pulsing mark: 1 under reduced motion, else the pulse
// curve since `since`, with a rebuild at the next 1/30 s step.
float Pulse(Context& c, const Frame& f, Time since);

// A status panel filling its parent, as a view shows "loading" or an error
// in place of its content: a row on the terminal background, padded, its
// children 8 apart at the top; its text monospaced at 12 in color.
Element StatusPanel(Context& c, Color color);

// The colour and glow radius of a status word.
std::pair<Color, float> StatusDotColor(const theme::Theme& t, std::string_view status);
Element StatusDot(Context& c, std::string_view status);
// The status dot in a 12-point gutter at left x of the parent; nothing for
// an empty word.
void GutterMark(Context& c, std::string_view status, float x);

// ---- parts shared with the other kit files and their tests ----

// The rounded rectangle with corner radii (top-left, top-right,
// bottom-right, bottom-left), used as given.
ui::Path roundedRectPath(ui::Rect r, const std::array<float, 4>& radii);
// The glow's straight-alpha 512 × 512 pixels, made once per colour and peak.
std::shared_ptr<const std::vector<uint8_t>> glowPixels(Color color, float peak);

}  // namespace nadro::kit
