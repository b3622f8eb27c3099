// Alt+click on a shell prompt: the arrow keys that move the shell's cursor
// to the clicked character of the command being typed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal {

// One row of a prompt block.
struct promptRow {
  std::vector<int> cols;  // the grid column of each character, spacers left out
  int end = 0;            // 1 + the column of the last non-space character; 0 when blank
  bool wrap = false;      // continues on the next row without a line break
};

// The row mark of a further row of the same prompt or command.
inline constexpr int32_t PROMPT_CONTINUATION = 2;

// The arrow keys that move the cursor (column, row within the block) to the
// clicked cell, counted in characters; ESC O with application cursor keys,
// else ESC [.
std::string promptArrows(const std::vector<promptRow>& rows, int curX, int curY, int clickX, int clickY,
                         bool appKeys);

// The bytes a click at the viewport cell sends, or nothing when the click is
// not for the prompt (alternate screen, scrolled back, no prompt at the
// cursor, a row outside the prompt block). Session lock held.
std::optional<std::string> promptClick(const vt::Terminal& t, int col, int row);

}  // namespace ruvo::plugins::terminal
