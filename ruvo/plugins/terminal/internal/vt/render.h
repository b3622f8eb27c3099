// A render state: the per-frame snapshot of what a terminal shows, read row
// by row with the library's packed cells decoded here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::vt {

using Wide = uint8_t;

struct Cell {
  int32_t Codepoint = 0;
  bool Grapheme = false;
  uint16_t Style = 0;
  vt::Wide Wide = 0;
  bool Hyperlink = false;
  RGB Background;
  bool HasBackground = false;
  bool Palette = false;
  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 16);

struct Color {
  uint8_t Kind = 0;  // 0 default, 1 palette, 2 direct
  uint8_t Index = 0;
  vt::RGB RGB;
  bool operator==(const Color&) const = default;
};

struct Style {
  Color FG, BG, UnderlineColor;
  bool Bold = false, Italic = false, Faint = false, Blink = false, Inverse = false, Invisible = false,
       Strikethrough = false, Overline = false;
  int Underline = 0;
  bool operator==(const Style&) const = default;

  // The style as an SGR escape sequence.
  std::string SGR() const;
};

struct Colors {
  RGB Background, Foreground, Cursor;
  bool HasCursor = false;
  std::array<RGB, 256> Palette{};
};

struct CursorState {
  bool InView = false;
  int X = 0, Y = 0;
  bool WideTail = false, Visible = false, Blinking = false, Password = false;
  CursorStyle Style = 0;
};

using Dirty = int32_t;
using RowPrompt = int32_t;
struct RowID {
  uint64_t bits[2] = {0, 0};
  bool operator==(const RowID&) const = default;
};

class RenderState {
 public:
  static base::Result<std::unique_ptr<RenderState>> New();
  ~RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;
  void Free();

  base::Error BeginUpdate(const Terminal& t);
  void EndUpdate();
  base::Error Update(const Terminal& t);
  void Clean();

  vt::Dirty Dirty() const;
  std::pair<int, int> Size() const;
  vt::Colors Colors() const;
  CursorState Cursor() const;

  void Rows();
  bool NextRow();
  bool RowDirty() const;
  bool RowWrapped() const;
  vt::RowPrompt RowPrompt() const;
  vt::RowID RowID() const;
  // (first column, last column, present)
  std::tuple<int, int, bool> RowSelection() const;
  // The current row's cells; valid until the next call or Free.
  const std::vector<Cell>& RowCells();

  vt::Style CellStyle(int column) const;
  std::vector<uint32_t>& CellGraphemes(int column, std::vector<uint32_t>& out) const;

 private:
  RenderState() = default;
  void* h_ = nullptr;
  void* rows_ = nullptr;
  void* cells_ = nullptr;
  std::vector<Cell> raw_;
};

// Decodes one packed cell with the positions the library reported.
Cell DecodeCell(uint64_t v);

}  // namespace ruvo::plugins::terminal::vt
