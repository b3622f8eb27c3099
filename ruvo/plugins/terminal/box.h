// Box-drawing lines, block elements, sextants and the powerline shapes drawn
// as geometry that fills the cell exactly, so lines join across cells
// without gaps at any cell size and scale. Everything is snapped to device
// pixels first.
#pragma once

#include <cstdint>
#include <vector>

namespace ruvo::ui {
class Painter;
struct Color;
}  // namespace ruvo::ui

namespace ruvo::plugins::terminal {

// Whether drawBox draws the code point (the rest goes to the font).
bool boxDrawn(char32_t cp);

// One drawing step, in points: a rectangle filled in the colour (its alpha
// scaled by alpha), or a path filled or stroked with width.
struct boxStep {
  enum Kind : uint8_t { Rect, Fill, Stroke };
  struct cmd {
    enum Op : uint8_t { Move, Line, Quad, Cube, Close };
    Op op;
    float v[6];
  };
  Kind kind = Rect;
  float x = 0, y = 0, w = 0, h = 0;  // Rect
  float alpha = 1;                   // Rect: the colour's alpha is scaled by this
  std::vector<cmd> path;             // Fill, Stroke
  float width = 0;                   // Stroke
};

// The steps that draw cp into the cell (left, top, width, height in points)
// at scale device pixels per point; none for a code point not covered.
std::vector<boxStep> boxSteps(char32_t cp, float left, float top, float width, float height, float scale);

// Draws cp's shape into the cell in the colour.
void drawBox(ui::Painter& p, char32_t cp, float left, float top, float width, float height, ui::Color c);

}  // namespace ruvo::plugins::terminal
