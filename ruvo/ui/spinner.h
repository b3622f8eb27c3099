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

// The arc of a spinner as a polyline: max(⌊sweep / 6⌋, 4) segments from
// start through sweep (degrees, clockwise on screen) on the circle of radius
// r about (cx, cy). The sweep must be finite and within ±360°.
void arcPath(Path& p, float cx, float cy, float r, float start, float sweep);

// Whether the engine's host animates spinners (false for a host without
// the capability).
bool animatesSpinners(const engine& rt);

}  // namespace ruvo::ui
