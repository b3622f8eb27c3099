// Screen text, selection and snapshots of a Terminal.
#include <cstring>
#include <tuple>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// The selection is written under one code and read under another, so the two constants cannot be
// swapped.
constexpr int32_t kOptSelection = 21;
constexpr int32_t kDataSelection = 31;

c::Point viewportPoint(int column, int row) {
  c::Point p{};
  p.tag = 1;
  // Clamped before narrowing, so a negative position becomes 0 and does not wrap to a large one.
  c::PointCoordinate xy{uint16_t(std::clamp(column, 0, 65535)), uint32_t(std::max(row, 0))};
  // The value is declared as raw words, so the coordinate is copied in as bytes. It fills the
  // first word and the second stays zero.
  std::memcpy(p.value, &xy, sizeof xy);
  return p;
}

}  // namespace

// The reference is usable only when the second element is true. Negative input has already been
// clamped, so CellAt(-1, 0) looks up column 0.
std::pair<GridRef, bool> Terminal::CellAt(int column, int row) const {
  GridRef ref{sizeof(GridRef), nullptr, 0, 0};
  bool ok = call<int32_t>(Fn::terminal_grid_ref, h_, viewportPoint(column, row), &ref) == 0;
  return {ref, ok};
}

std::tuple<int, int, bool> Terminal::ViewportPoint(const GridRef& ref) const {
  c::PointCoordinate xy{};
  if (call<int32_t>(Fn::terminal_point_from_grid_ref, h_, &ref, int32_t(1), &xy)) return {0, 0, false};
  return {xy.x, int(xy.y), true};
}

std::pair<int64_t, bool> Terminal::ScreenRow(const GridRef& ref) const {
  c::PointCoordinate xy{};
  if (call<int32_t>(Fn::terminal_point_from_grid_ref, h_, &ref, int32_t(2), &xy)) return {0, false};
  return {xy.y, true};
}

// The two vectors run in parallel: codepoint i was drawn at column cols[i]. Columns can repeat or
// be skipped: an accented e at column 4 gives two entries with 4, and a wide character at 1 is
// followed by column 3.
std::pair<std::vector<uint32_t>, std::vector<int>> Terminal::RowText(int row) const {
  std::vector<uint32_t> cps;
  std::vector<int> cols;
  int n = Size().first;
  for (int x = 0; x < n; x++) {
    auto [ref, ok] = CellAt(x, row);
    if (!ok) break;
    uint64_t cell = 0;
    if (call<int32_t>(Fn::grid_ref_cell, &ref, &cell) == 0) {
      uint64_t wide = cellBits().wide.Get(cell);
      // These cells only fill space around wide characters; keeping them would put false blanks
      // into the text.
      if (wide == 2 || wide == 3) continue;
    }
    uint32_t buf[16];
    size_t count = 0;
    // An empty cell, or one whose codepoints cannot be read into the buffer, becomes one space, so
    // the text keeps its alignment.
    if (call<int32_t>(Fn::grid_ref_graphemes, &ref, buf, size_t(16), &count) != 0 || count == 0) {
      cps.push_back(' ');
      cols.push_back(x);
      continue;
    }
    for (size_t i = 0; i < count && i < 16; i++) {
      cps.push_back(buf[i]);
      cols.push_back(x);
    }
  }
  return {cps, cols};
}

std::pair<int32_t, bool> Terminal::Row(int row) const {
  auto [ref, ok] = CellAt(0, row);
  uint64_t handle = 0;
  if (!ok || call<int32_t>(Fn::grid_ref_row, &ref, &handle) != 0) return {0, false};
  int32_t prompt = 0;
  bool wrap = false;
  // Each field falls back on its own, so a failed prompt query does not lose the wrap flag.
  if (call<int32_t>(Fn::row_get, handle, int32_t(6), (void*)&prompt)) prompt = 0;
  if (call<int32_t>(Fn::row_get, handle, int32_t(1), (void*)&wrap)) wrap = false;
  return {prompt, wrap};
}

bool Terminal::RowWrapped(int row) const { return Row(row).second; }

std::string Terminal::Hyperlink(const GridRef& ref) const {
  char buf[512];
  size_t n = 0;
  int32_t r = call<int32_t>(Fn::grid_ref_hyperlink_uri, &ref, (uint8_t*)buf, sizeof buf, &n);
  // Status -3 with a length means the buffer was too small. A URI of 700 bytes fails the first
  // call with n = 700 and is then read into a string of that size.
  if (r == -3 && n > 0) {
    std::string big(n, '\0');
    size_t m = 0;
    if (call<int32_t>(Fn::grid_ref_hyperlink_uri, &ref, (uint8_t*)big.data(), n, &m) != 0) return {};
    big.resize(std::min(m, n));
    return big;
  }
  if (r != 0) return {};
  return std::string(buf, std::min(n, sizeof buf));
}

void Terminal::SetSelection(const Selection* sel) { set(kOptSelection, sel); }

// Keeps the existing start and moves only the end, and turns a rectangular selection into a linear
// one. Returns false when there is no selection to read or the new one is refused.
bool Terminal::ExtendSelection(const GridRef& ref) {
  Selection s{};
  s.size = sizeof s;
  if (get(kDataSelection, &s)) return false;
  s.end = ref;
  s.rectangle = false;
  return !set(kOptSelection, &s);
}

std::pair<Selection, bool> Terminal::SelectAll() const {
  Selection s{};
  s.size = sizeof s;
  bool ok = call<int32_t>(Fn::terminal_select_all, h_, &s) == 0;
  return {s, ok};
}

namespace {
std::string takeBuffer(uint8_t* p, size_t n) {
  std::string out;
  if (p && n) out.assign(reinterpret_cast<const char*>(p), n);
  // Released with the null allocator that the format calls were given, and also when n is 0, since
  // a pointer may still have been returned.
  if (p) call<void>(Fn::free, (const void*)nullptr, (void*)p, n);
  return out;
}
}  // namespace

// The flag separates a selection with empty text, true, from a failed call, false.
std::pair<std::string, bool> Terminal::SelectionText() const {
  c::TerminalSelectionFormatOptions o{sizeof(c::TerminalSelectionFormatOptions), 0, true, true, nullptr};
  uint8_t* p = nullptr;
  size_t n = 0;
  if (call<int32_t>(Fn::terminal_selection_format_alloc, h_, (const void*)nullptr, o, &p, &n)) return {"", false};
  return {takeBuffer(p, n), true};
}

std::string Terminal::format(const c::FormatterTerminalOptions& o) const {
  void* f = nullptr;
  if (call<int32_t>(Fn::formatter_terminal_new, (const void*)nullptr, &f, h_, o) != 0) return {};
  uint8_t* p = nullptr;
  size_t n = 0;
  std::string out;
  if (call<int32_t>(Fn::formatter_format_alloc, f, (const void*)nullptr, &p, &n) == 0) out = takeBuffer(p, n);
  // Runs whether or not formatting worked. Both failures give an empty string, which looks the
  // same as an empty screen.
  call<void>(Fn::formatter_free, f);
  return out;
}

std::string Terminal::Text() const {
  c::FormatterTerminalOptions o{};
  o.size = sizeof o;
  o.emit = 0;
  o.unwrap = o.trim = true;
  // Each nested record carries its own size, so all three must be filled in.
  o.extra.size = sizeof o.extra;
  o.extra.screen.size = sizeof o.extra.screen;
  return format(o);
}

// Unwrap and trim stay false, so rows keep their own line breaks, which padRows counts. The
// palette is not included.
std::string Terminal::VT() const {
  c::FormatterTerminalOptions o{};
  o.size = sizeof o;
  o.emit = 1;
  o.extra.size = sizeof o.extra;
  o.extra.modes = o.extra.scrolling_region = o.extra.tabstops = o.extra.pwd = o.extra.keyboard = true;
  o.extra.screen.size = sizeof o.extra.screen;
  o.extra.screen.cursor = o.extra.screen.style = o.extra.screen.hyperlink = o.extra.screen.protection = true;
  o.extra.screen.kitty_keyboard = o.extra.screen.charsets = true;
  std::string out = format(o);
  if (out.empty()) return out;
  return padRows(std::move(out));
}

// Brings the lines before the final cursor positioning up to the number of
// rows in scrollback and screen, so that a restore keeps the scrollback.
std::string Terminal::padRows(std::string bytes) const {
  uint64_t rows = uint64_t(Size().second), total = Scrollbar().Total;
  if (rows >= total || AltScreen()) return bytes;
  auto [x, y] = Cursor();
  // Cursor positions count from zero and the sequence from one, so x = 2, y = 1 gives ESC[2;3H.
  std::string cup = fmt::format("\x1b[{};{}H", y + 1, x + 1);
  // Searches from the end because the same sequence may occur earlier. If it is not found, the
  // bytes go back unchanged.
  size_t at = bytes.rfind(cup);
  if (at == std::string::npos) return bytes;
  uint64_t count = 0;
  for (size_t i = bytes.find("\r\n"); i != std::string::npos && i + 1 < at + 1 && i < at; i = bytes.find("\r\n", i + 2))
    count++;
  // A number of rows needs one break fewer. With total 30 and 24 breaks found, 30 - 24 - 1 = 5 are
  // added.
  if (total > count + 1) {
    std::string pad;
    for (uint64_t i = 0; i < total - count - 1; i++) pad += "\r\n";
    // The padding goes before the cursor sequence, so the scrolling happens first and the cursor
    // still ends at its place on the screen.
    bytes.insert(at, pad);
  }
  return bytes;
}

}  // namespace ruvo::plugins::terminal::vt
