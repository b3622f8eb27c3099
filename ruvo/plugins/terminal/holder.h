// Kitty Unicode placeholder cells (U+10EEEE): the image id in the cell's
// foreground colour, the placement id in its underline colour, and the
// image row, column and high id byte in the diacritics that follow. Cells
// merge into runs; each run shows its part of a virtual placement.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/ui/ui.h"

namespace ruvo::plugins::terminal {

// The placeholder character.
inline constexpr char32_t kPlaceholder = 0x10EEEE;

// The row and column diacritics, in the protocol's order (sorted).
extern const std::array<char32_t, 297> kHolderDiacritics;
// The index of a diacritic in the table; -1 when it is not one.
int diacriticIndex(char32_t c);

// What one placeholder cell says; row, col and high are -1 when missing.
struct holderCell {
  uint32_t image = 0;  // 24 bits
  uint32_t placement = 0;
  int row = -1, col = -1, high = -1;
};

// A run of placeholder cells on one row.
struct holderRun {
  int x = 0, w = 0;
  uint32_t image = 0;  // with the high byte in bits 24..31 when known
  uint32_t placement = 0;
  int row = 0, col = 0, high = -1;
  bool operator==(const holderRun&) const = default;
};

// A placement shown through placeholder cells.
struct virtualImage {
  uint32_t id = 0;  // the placement id
  std::shared_ptr<ui::Bitmap> bmp;
  int imgW = 0, imgH = 0;
  int cols = 0, rows = 0;  // as the program asked; 0: not given
  int layer = 0;
};

// Decodes a cell from the code points after the placeholder and its style.
holderCell readHolder(std::span<const uint32_t> marks, const vt::Style& st);
// Adds a cell at column x to the row's runs.
void addHolder(std::vector<holderRun>& runs, int x, const holderCell& c);
// The entry a run shows: the smallest placement id for placement 0, else
// the one with the run's id; null when there is none.
const virtualImage* holderEntry(const std::vector<virtualImage>& entries, uint32_t placement);

// The part of a virtual image a run shows: the source rectangle in image
// pixels and the destination as an offset from the run's first cell and a
// size, in device pixels.
struct holderArea {
  bool visible = false;
  double sx = 0, sy = 0, sw = 0, sh = 0;
  double dx = 0, dy = 0, dw = 0, dh = 0;
};
holderArea holderRegion(const holderRun& r, const virtualImage& e, int cellW, int cellH);

}  // namespace ruvo::plugins::terminal
