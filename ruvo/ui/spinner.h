// Hosts and renderers that animate spinner and pulse operations on their
// own layers, so painting records one operation and asks for no repaints.
#pragma once

namespace ruvo::ui {

struct engine;
class Path;

// The most frames a second a painted spinner asks for.
inline constexpr float kSpinnerFrames = 30;

// Optional capability of a window host.
class spinnerHost {
 public:
  virtual ~spinnerHost() = default;
  // True while the host presents with a renderer that animates spinners.
  virtual bool animatesSpinners() = 0;
};

// Optional capability of a GPU renderer.
class spinnerRenderer {
 public:
  virtual ~spinnerRenderer() = default;
  virtual bool AnimatesSpinners() = 0;
};

// A painted spinner's start angle is rounded to one of a few phases of the
// turn, so that each phase's mask is stroked once and then reused. The
// phases of a circle of radius r device pixels step its arc's ends by a
// quarter of a pixel (at most kSpinnerMostPhases of them): an end lies at
// most an eighth of a pixel from where the clock puts it, while between two
// frames it travels a pixel or more (the rate a spinner asks for), so the
// rounding is not seen.
inline constexpr int kSpinnerMostPhases = 4096;
int spinnerPhases(float r);
// The phase nearest to start (degrees, any turn) on a circle of radius r
// device pixels, in [0°, 360°).
float spinnerPhase(float start, float r);
// The most bytes the masks of one spinner's phases may take for them to be
// kept; a larger spinner strokes its arc afresh at every frame.
inline constexpr double kSpinnerMaskBytes = 256 * 1024;

// The arc of a spinner as a polyline: max(⌊sweep / 6⌋, 4) segments from
// start through sweep (degrees, clockwise on screen) on the circle of radius
// r about (cx, cy). The sweep must be finite and within ±360°.
void arcPath(Path& p, float cx, float cy, float r, float start, float sweep);

// Whether the engine's host animates spinners (false for a host without
// the capability).
bool animatesSpinners(const engine& rt);

}  // namespace ruvo::ui
