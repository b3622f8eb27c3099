// One render-state pass over a 240 x 70 screen of coloured text, as the
// grid painter makes it every frame: update, every row's cells, each
// distinct style once. libvterm's per-cell reads of the same screen run
// alongside as a reference.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace vt = ruvo::plugins::terminal::vt;

namespace {

constexpr int kCols = 240, kRows = 70;

// Rows of words in rotating SGR colours and attributes, filling the screen.
std::string screen() {
  std::string s;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (int y = 0; y < kRows; y++) {
    int x = 0;
    // x counts visible columns only, not escape bytes. The last word starts at column 229 at most
    // and takes up to 8 columns with its space (epsilon), so a row ends by column 237 and never
    // wraps at 240.
    for (int i = 0; x < kCols - 10; i++) {
      int k = (y * 7 + i) % 16;
      // Odd k gives bold (1), even k normal intensity (22). The colour stays within 16 to 231: for
      // y = 1 and i = 2, k is 9, so the word is bold in colour 16 + 23 = 39.
      s += "\x1b[" + std::to_string(k % 2 ? 1 : 22) + ";38;5;" + std::to_string(16 + (y * 13 + i * 5) % 216) + "m";
      if (k % 5 == 0) s += "\x1b[48;2;" + std::to_string(k * 10) + ";40;60m";
      std::string w = words[(y + i) % 8];
      s += w + " ";
      // Only the background is reset, after the trailing space, so a coloured background covers
      // the space too. Foreground and intensity are set anew by each word.
      s += "\x1b[49m";
      x += int(w.size()) + 1;
    }
    s += "\x1b[m";
    // The last row gets no line break, as one there would scroll the first row off the screen.
    if (y + 1 < kRows) s += "\r\n";
  }
  return s;
}

void BM_RenderStatePass(benchmark::State& state) {
  if (vt::Load(VT_REAL_LIB)) {
    state.SkipWithError("libghostty-vt did not load");
    return;
  }
  auto t = vt::Terminal::New(kCols, kRows, {});
  auto rs = vt::RenderState::New();
  (*t)->Write(screen());
  // One flag for each value a uint16_t style id can take, so indexing by id needs no bounds check.
  std::vector<uint8_t> seen(65536);
  std::vector<uint16_t> styles;
  size_t cells = 0;
  for (auto _ : state) {
    (*rs)->Update(**t);
    // Clears just the flags the previous pass set, which costs one write per distinct style
    // instead of 65536. The list survives the final pass, and its size becomes the styles counter.
    for (uint16_t id : styles) seen[id] = 0;
    styles.clear();
    (*rs)->Rows();
    while ((*rs)->NextRow()) {
      const auto& row = (*rs)->RowCells();
      cells += row.size();
      for (size_t x = 0; x < row.size(); x++)
        if (row[x].Style != 0 && !seen[row[x].Style]) {
          seen[row[x].Style] = 1;
          styles.push_back(row[x].Style);
          // The call names only a column, so it refers to the row NextRow last moved to and has to
          // come before the next advance.
          benchmark::DoNotOptimize((*rs)->CellStyle(int(x)));
        }
    }
    (*rs)->Clean();
  }
  state.counters["styles"] = double(styles.size());
  // cells adds up over all iterations, so it is divided by their number to give one pass.
  state.counters["cells/pass"] = double(cells) / double(state.iterations());
}

void BM_LibvtermCellReads(benchmark::State& state) {
  VTerm* v = vterm_new(kRows, kCols);
  vterm_set_utf8(v, 1);
  VTermScreen* scr = vterm_obtain_screen(v);
  // libvterm needs this reset before the screen is used; the 1 asks for a hard reset, which also
  // clears it. It therefore comes before the input is written.
  vterm_screen_reset(scr, 1);
  std::string s = screen();
  vterm_input_write(v, s.data(), s.size());
  for (auto _ : state) {
    VTermScreenCell c;
    for (int y = 0; y < kRows; y++)
      for (int x = 0; x < kCols; x++) {
        vterm_screen_get_cell(scr, VTermPos{y, x}, &c);
        // Keeps the compiler from dropping reads whose result is otherwise unused.
        benchmark::DoNotOptimize(c);
      }
  }
  vterm_free(v);
}

}  // namespace

BENCHMARK(BM_RenderStatePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibvtermCellReads)->Unit(benchmark::kMicrosecond);
