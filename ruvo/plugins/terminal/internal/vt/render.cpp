/*
 * Takes a snapshot of a terminal and reads it back by frame, by row and by cell. Three library
 * handles carry the state: the snapshot, an iterator over its rows, and the cells of the current
 * row. The order of calls matters: Update, then Rows, then NextRow before each row's queries, and
 * RowCells before CellStyle or CellGraphemes, because RowCells is what points the cell handle at
 * the row. Creating and updating report errors, while the readers fall back to zeros, defaults or
 * empty results.
 */
#include "ruvo/plugins/terminal/internal/vt/render.h"

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"

namespace ruvo::plugins::terminal::vt {

// If a later handle cannot be created, the unique_ptr destroys the object, and Free releases the
// handles made so far.
base::Result<std::unique_ptr<RenderState>> RenderState::New() {
  std::unique_ptr<RenderState> rs(new RenderState);
  const void* alloc = nullptr;
  if (auto r = call<int32_t>(Fn::render_state_new, alloc, &rs->h_)) return ResultError(r);
  if (auto r = call<int32_t>(Fn::render_state_row_iterator_new, alloc, &rs->rows_)) return ResultError(r);
  if (auto r = call<int32_t>(Fn::render_state_row_cells_new, alloc, &rs->cells_)) return ResultError(r);
  return rs;
}

RenderState::~RenderState() { Free(); }

// Releases the dependent handles before the snapshot, then nulls them all, so the destructor does
// nothing after an explicit Free. References returned by RowCells end here too.
void RenderState::Free() {
  if (cells_) call<void>(Fn::render_state_row_cells_free, cells_);
  if (rows_) call<void>(Fn::render_state_row_iterator_free, rows_);
  if (h_) call<void>(Fn::render_state_free, h_);
  cells_ = rows_ = h_ = nullptr;
  raw_ = {};
}

base::Error RenderState::BeginUpdate(const Terminal& t) {
  return Check(call<int32_t>(Fn::render_state_begin_update, h_, t.Handle()));
}
void RenderState::EndUpdate() { call<void>(Fn::render_state_end_update, h_); }
// EndUpdate runs only after a successful BeginUpdate; callers that use the two halves themselves
// should keep to that.
base::Error RenderState::Update(const Terminal& t) {
  if (base::Error e = BeginUpdate(t)) return e;
  EndUpdate();
  return {};
}
void RenderState::Clean() { call<void>(Fn::render_state_clean, h_); }

// A failed query gives 0, the same value as an unchanged frame.
Dirty RenderState::Dirty() const {
  int32_t d = 0;
  return call<int32_t>(Fn::render_state_get, h_, int32_t(3), (void*)&d) == 0 ? d : 0;
}

std::pair<int, int> RenderState::Size() const {
  uint16_t c = 0, r = 0;
  if (call<int32_t>(Fn::render_state_get, h_, int32_t(1), (void*)&c)) c = 0;
  if (call<int32_t>(Fn::render_state_get, h_, int32_t(2), (void*)&r)) r = 0;
  return {c, r};
}

vt::Colors RenderState::Colors() const {
  c::RenderStateColors rc{};
  // The library is told the record's size before it fills it. On failure the caller gets default
  // colours with HasCursor false.
  rc.size = sizeof rc;
  vt::Colors out;
  if (call<int32_t>(Fn::render_state_get, h_, int32_t(19), (void*)&rc)) return out;
  auto rgb = [](c::ColorRgb c) { return RGB{c.r, c.g, c.b}; };
  out.Background = rgb(rc.background);
  out.Foreground = rgb(rc.foreground);
  out.Cursor = rgb(rc.cursor);
  out.HasCursor = rc.cursor_has_value;
  for (int i = 0; i < 256; i++) out.Palette[i] = rgb(rc.palette[i]);
  return out;
}

// X and Y mean something only while InView is true; a failed query also gives InView false.
CursorState RenderState::Cursor() const {
  c::RenderStateCursor rc{};
  rc.size = sizeof rc;
  if (call<int32_t>(Fn::render_state_get, h_, int32_t(18), (void*)&rc)) return {};
  return CursorState{rc.viewport_has_value, rc.viewport_x, rc.viewport_y,   rc.wide_tail,
                     rc.visible,            rc.blinking,   rc.password_input, rc.visual_style};
}

// Restarts the pass by refilling the existing iterator, whose address is passed. It leaves the
// position before the first row, so NextRow must run once before row 0 can be read.
void RenderState::Rows() { call<int32_t>(Fn::render_state_get, h_, int32_t(4), (void*)&rows_); }

bool RenderState::NextRow() { return (call<uintptr_t>(Fn::render_state_row_iterator_next, rows_) & 0xff) != 0; }

bool RenderState::RowDirty() const {
  bool d = false;
  return call<int32_t>(Fn::render_state_row_get, rows_, int32_t(1), (void*)&d) == 0 && d;
}

namespace {
template <class T>
T rowDatum(void* rows, int32_t code) {
  // Takes two steps: the iterator gives the current row's raw value, and row_get extracts one
  // field from it. T must match the field, bool for code 1 and int32_t for code 6.
  uint64_t raw = 0;
  T v{};
  if (call<int32_t>(Fn::render_state_row_get, rows, int32_t(2), (void*)&raw)) return T{};
  if (call<int32_t>(Fn::row_get, raw, code, (void*)&v)) return T{};
  return v;
}
}  // namespace

bool RenderState::RowWrapped() const { return rowDatum<bool>(rows_, 1); }
RowPrompt RenderState::RowPrompt() const { return rowDatum<int32_t>(rows_, 6); }

RowID RenderState::RowID() const {
  vt::RowID id;
  if (call<int32_t>(Fn::render_state_row_get, rows_, int32_t(7), (void*)id.bits)) return {};
  return id;
}

std::tuple<int, int, bool> RenderState::RowSelection() const {
  c::RenderStateRowSelection s{sizeof(c::RenderStateRowSelection), 0, 0};
  // A nonzero status is also how a row without a selection shows up, so the last element has to be
  // checked before the columns are used.
  if (call<int32_t>(Fn::render_state_row_get, rows_, int32_t(4), (void*)&s)) return {0, 0, false};
  return {s.start_x, s.end_x, true};
}

namespace {
// Writes every field in place: building a cell elsewhere and copying it
// stalls on the partial stores.
inline void decode(const CellBits& b, uint64_t v, Cell& c) {
  // Tags 0 and 1 hold text, 1 with further codepoints stored elsewhere. Tags 2 and 3 hold only a
  // background, from the palette or direct, so their codepoint is forced to 0.
  uint64_t tag = b.tag.Get(v);
  bool text = tag <= 1;
  c.Codepoint = text ? int32_t(b.codepoint.Get(v)) : 0;
  c.Grapheme = tag == 1;
  c.Style = uint16_t(b.style.Get(v));
  c.Wide = uint8_t(b.wide.Get(v));
  c.Hyperlink = b.hyperlink.Get(v) != 0;
  c.HasBackground = tag == 2 || tag == 3;
  c.Palette = tag == 2;
  // The palette index travels in the red byte: a cell erased under SGR 44 has Palette true and R
  // equal to 4. Check Palette before using Background as a colour.
  if (tag == 2) c.Background = RGB{uint8_t(b.paletteIndex.Get(v)), 0, 0};
  else if (tag == 3) c.Background = RGB{uint8_t(b.r.Get(v)), uint8_t(b.g.Get(v)), uint8_t(b.b.Get(v))};
  else c.Background = RGB{};
}
}  // namespace

Cell DecodeCell(uint64_t v) {
  Cell c;
  decode(cellBits(), v, c);
  return c;
}

// Reuses one buffer for each row, so a caller that needs two rows at once must copy. It is cleared
// first, so a failed query returns no cells, not those of the previous row.
const std::vector<Cell>& RenderState::RowCells() {
  c::CellsView view{};
  raw_.clear();
  if (call<int32_t>(Fn::render_state_row_get, rows_, int32_t(5), (void*)&view) || !view.ptr) return raw_;
  raw_.resize(view.len);
  const CellBits b = cellBits();
  Cell* out = raw_.data();
  for (size_t i = 0; i < view.len; i++) decode(b, view.ptr[i], out[i]);
  // Points the cell handle at this row for CellStyle and CellGraphemes. Without it they would
  // still read the row selected earlier.
  call<int32_t>(Fn::render_state_row_get, rows_, int32_t(3), (void*)&cells_);
  return raw_;
}

namespace {
Color colorOf(const c::StyleColor& sc) {
  if (sc.tag == 1) return Color{1, sc.value[0], {}};
  if (sc.tag == 2) return Color{2, 0, RGB{sc.value[0], sc.value[1], sc.value[2]}};
  return {};
}
}  // namespace

Style RenderState::CellStyle(int column) const {
  // Clamping comes before the cast to 16 bits; otherwise 65536 would wrap to column 0 and -1 to
  // 65535.
  if (call<int32_t>(Fn::render_state_row_cells_select, cells_, uint16_t(std::clamp(column, 0, 65535))) != 0) return {};
  c::Style s{};
  s.size = sizeof s;
  if (call<int32_t>(Fn::render_state_row_cells_get, cells_, int32_t(2), (void*)&s)) return {};
  vt::Style out;
  out.FG = colorOf(s.fg_color);
  out.BG = colorOf(s.bg_color);
  out.UnderlineColor = colorOf(s.underline_color);
  out.Bold = s.bold;
  out.Italic = s.italic;
  out.Faint = s.faint;
  out.Blink = s.blink;
  out.Inverse = s.inverse;
  out.Invisible = s.invisible;
  out.Strikethrough = s.strikethrough;
  out.Overline = s.overline;
  out.Underline = s.underline;
  return out;
}

// Appends to out and returns the same vector, so earlier contents stay. With one entry present and
// n = 2, the new values go to indexes 1 and 2, and a failed read shrinks it back to one.
std::vector<uint32_t>& RenderState::CellGraphemes(int column, std::vector<uint32_t>& out) const {
  if (call<int32_t>(Fn::render_state_row_cells_select, cells_, uint16_t(std::clamp(column, 0, 65535))) != 0)
    return out;
  uint32_t n = 0;
  if (call<int32_t>(Fn::render_state_row_cells_get, cells_, int32_t(3), (void*)&n) || n == 0) return out;
  size_t at = out.size();
  out.resize(at + n);
  if (call<int32_t>(Fn::render_state_row_cells_get, cells_, int32_t(4), (void*)(out.data() + at))) out.resize(at);
  return out;
}

std::string Style::SGR() const {
  // The leading 0 resets earlier attributes, so the sequence gives this style whatever was active
  // before. Default colours then need no code.
  std::string p = "0";
  if (Bold) p += ";1";
  if (Faint) p += ";2";
  if (Italic) p += ";3";
  // A single underline uses plain 4; other kinds need the colon form, so 5 becomes 4:5.
  if (Underline == 1) p += ";4";
  else if (Underline != 0) p += fmt::format(";4:{}", Underline);
  if (Blink) p += ";5";
  if (Inverse) p += ";7";
  if (Invisible) p += ";8";
  if (Strikethrough) p += ";9";
  if (Overline) p += ";53";
  // Direct colours leave the colour space field empty, hence the double colon: foreground 1, 2, 3
  // becomes 38:2::1:2:3.
  auto color = [&](const Color& c, const char* prefix) {
    if (c.Kind == 1) p += fmt::format(";{}:5:{}", prefix, c.Index);
    else if (c.Kind == 2) p += fmt::format(";{}:2::{}:{}:{}", prefix, c.RGB.R, c.RGB.G, c.RGB.B);
  };
  color(FG, "38");
  color(BG, "48");
  color(UnderlineColor, "58");
  return "\x1b[" + p + "m";
}

}  // namespace ruvo::plugins::terminal::vt
