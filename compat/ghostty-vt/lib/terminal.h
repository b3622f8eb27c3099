// The emulator behind the C interface: parser, screens, modes and replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "compat/ghostty-vt/ghostty_vt.h"
#include "unicode.h"

struct GhosttyKittyGraphicsImpl;

namespace ghostty {

// Caps on every string the parser collects.
inline constexpr size_t kMaxOsc = 1 << 20;        // OSC payload (OSC 52 carries clipboards)
inline constexpr size_t kMaxDcs = 1 << 16;        // DCS payload
inline constexpr size_t kMaxTitle = 1024;         // window title, bytes
inline constexpr size_t kMaxUri = 8192;           // OSC 8 URI, bytes
inline constexpr size_t kMaxCluster = 32;         // code points in one cell
inline constexpr size_t kMaxParams = 32;          // CSI parameters incl. sub-parameters
inline constexpr size_t kMaxTitleStack = 16;
inline constexpr size_t kDefaultScrollback = 10u << 20;

struct Color {
  uint8_t kind = 0;  // 0 default, 1 palette, 2 RGB
  uint8_t index = 0;
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

enum StyleFlag : uint8_t {
  kBold = 1, kItalic = 2, kFaint = 4, kBlink = 8, kInverse = 16, kInvisible = 32, kStrike = 64, kOverline = 128,
};

struct Style {
  Color fg, bg, ul;
  uint8_t flags = 0;
  uint8_t underline = 0;
  // Bytes without padding: compared and hashed as such.
  bool operator==(const Style& o) const { return std::memcmp(this, &o, sizeof(Style)) == 0; }
};
static_assert(sizeof(Style) == 17 && std::is_trivially_copyable_v<Style>);

struct Cell {
  uint32_t cp = 0;     // 0: empty
  uint16_t style = 0;  // style table id, 0 the default style
  uint8_t wide = 0;    // GhosttyCellWide
  uint8_t grapheme = 0;  // more code points in Row::extra
  uint32_t link = 0;   // hyperlink table id, 0 none
};
// Rows are blanked with memset.
static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 12);

class Screen;

struct Row {
  std::vector<Cell> cells;  // may be shorter than the width in scrollback: the rest is blank
  std::vector<std::pair<uint16_t, std::u32string>> extra;  // cluster tails by column
  uint64_t id = 0;
  uint64_t gen = 0;  // bumped on every change
  bool wrap = false;
  uint8_t prompt = 0;  // GhosttyRowSemanticPrompt
  Screen* owner = nullptr;

  Cell cell(size_t x) const { return x < cells.size() ? cells[x] : Cell{}; }
  const std::u32string* tail(uint16_t x) const;
  void setTail(uint16_t x, std::u32string t);
  void dropTail(uint16_t x);
  size_t bytes() const;
};

struct Charsets {
  uint8_t g[4] = {'B', 'B', 'B', 'B'};
  uint8_t gl = 0;
  int8_t single = -1;  // single shift
};

struct CursorState {
  int x = 0, y = 0;
  uint16_t style = 0;
  Style pen;
  uint32_t link = 0;
  bool pendingWrap = false;
  bool origin = false;
  Charsets cs;
};

// The rows of a screen, oldest first, as a ring of pointers: appending,
// dropping the oldest and moving a row within a band shift pointers, never
// rows, and a row keeps its address while it is held.
class RowRing {
 public:
  RowRing() = default;
  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;
  RowRing(RowRing&& o) noexcept { swap(o); }
  RowRing& operator=(RowRing&& o) noexcept {
    RowRing t(std::move(o));
    swap(t);
    return *this;
  }
  ~RowRing();

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Row& operator[](size_t i) { return *slots_[(head_ + i) & mask_]; }
  const Row& operator[](size_t i) const { return *slots_[(head_ + i) & mask_]; }
  Row& front() { return (*this)[0]; }
  Row& back() { return (*this)[n_ - 1]; }
  const Row& front() const { return (*this)[0]; }
  const Row& back() const { return (*this)[n_ - 1]; }
  void push_back(Row&& r);
  // Appends an empty row to fill in place.
  Row& emplace_back();
  void pop_front();
  void pop_back();
  void clear();
  // Takes the row at `from` out and puts it back at `to`; the rows between
  // close up by one.
  void Move(size_t from, size_t to);

  template <typename R, typename Ring>
  class Iter {
   public:
    Iter(Ring* ring, size_t i) : ring_(ring), i_(i) {}
    R& operator*() const { return (*ring_)[i_]; }
    R* operator->() const { return &(*ring_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    Ring* ring_;
    size_t i_;
  };
  using iterator = Iter<Row, RowRing>;
  using const_iterator = Iter<const Row, const RowRing>;
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, n_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, n_}; }

 private:
  void swap(RowRing& o) noexcept {
    std::swap(slots_, o.slots_);
    std::swap(spare_, o.spare_);
    std::swap(head_, o.head_);
    std::swap(n_, o.n_);
    std::swap(mask_, o.mask_);
  }
  void Grow();
  Row* Take(Row&& r);
  void Give(Row* r);
  std::vector<Row*> slots_;  // a power of two of them
  std::vector<Row*> spare_;  // emptied rows kept for the next push
  size_t head_ = 0, n_ = 0, mask_ = 0;
};

class Terminal;

class Screen {
 public:
  Screen(Terminal* t, bool alt) : term(t), alt(alt) {}
  Terminal* term;
  bool alt;
  RowRing rows;  // scrollback then the active rows (the last `height`)
  size_t scrollbackBytes = 0;
  CursorState cur;
  std::optional<CursorState> saved;
  std::vector<uint8_t> kittyFlags{0};  // stack, top is back()

  size_t history() const;  // rows above the active area
  Row& active(int y);
  const Row& active(int y) const;
};

struct SelectionPoint {
  uint64_t rowId = 0;
  uint16_t x = 0;
};
struct SelectionState {
  SelectionPoint start, end;
  bool rect = false;
};

struct Link {
  std::string uri, id;
};

class Terminal {
 public:
  Terminal(uint16_t cols, uint16_t rows);

  void Write(const uint8_t* p, size_t n);
  void Reset();
  void Resize(uint16_t cols, uint16_t rows, uint32_t cw, uint32_t ch);

  // Geometry and screens.
  int cols, rowsN;
  uint32_t cellW = 1, cellH = 1;
  Screen primary{this, false}, alternate{this, true};
  Screen* scr = &primary;
  int top = 0, bottom = 0;  // scrolling region, inclusive
  std::vector<bool> tabs;
  size_t scrollbackLimit = kDefaultScrollback;
  bool pullBack = true;
  uint64_t nextRowId = 1;
  uint64_t gen = 1;      // row generations
  uint64_t fullGen = 1;  // bumped when everything must be redrawn
  uint64_t compressActivity = 0;
  std::vector<Row> spare;  // rows dropped from the scrollback, reused for new rows

  // Viewport: at the bottom, or its first row as an index into primary.rows.
  bool atBottom = true;
  size_t viewTop = 0;
  size_t ViewportTop() const;

  // Styles and links.
  std::vector<Style> styles{Style{}};
  // Style ids by hash: open addressing with linear probing, at most half
  // full; 0 marks a free slot (the default style is never entered).
  // A slot holds the id in its low 16 bits and 16 bits of the key above.
  std::vector<uint32_t> styleSlots;
  void IndexStyle(uint64_t key, uint16_t id);
  void RebuildStyleIndex();
  // Styles met lately, by key: most lookups end here without a miss in the
  // large tables. Emptied whenever ids may change.
  struct RecentStyle {
    Style style;
    uint16_t id = 0;
  };
  std::array<RecentStyle, 256> recentStyles{};
  std::vector<Link> links{Link{}};
  uint16_t StyleId(const Style& s);
  uint16_t StyleIdSlow(const Style& s, uint64_t key);
  Style lastStyle;
  uint16_t lastStyleId = 0;
  uint32_t LinkId(std::string uri, std::string id);
  const Style& StyleOf(uint16_t id) const { return id < styles.size() ? styles[id] : styles[0]; }
  void CollectTables();

  // Modes.
  std::map<uint16_t, bool> modes, modeDefaults;
  bool Mode(uint16_t m) const;
  void SetMode(uint16_t m, bool on);
  // The modes printing consults, cached from `modes` after every change.
  bool autowrap = true, insert = false, clusters = false, newline = false;
  void SyncModes();
  int ModeReport(uint16_t m) const;
  uint8_t modifyOtherKeys = 0;
  int32_t mouseShape = 0;

  // Colours.
  GhosttyColorRgb palette[256], paletteDefault[256];
  GhosttyColorRgb fg{0xFF, 0xFF, 0xFF}, bg{0, 0, 0}, cursorColor{0, 0, 0};
  GhosttyColorRgb fgDefault{0xFF, 0xFF, 0xFF}, bgDefault{0, 0, 0}, cursorDefault{0, 0, 0};
  bool hasCursorColor = false, hasCursorDefault = false;

  // Cursor look.
  int32_t cursorStyleDefault = 1;  // numbered as the visual styles: 0 bar, 1 block, 2 underline
  bool cursorBlinkDefault = true;
  int cursorShape = -1;            // from DECSCUSR; -1 the default
  bool cursorBlink = true;

  std::string title, pwd, terminfo = "xterm-256color";
  std::vector<std::string> titleStack;
  std::optional<SelectionState> selection;
  // A kitty clipboard write being received, packet by packet.
  struct KittyWrite {
    std::string id;
    int32_t location = 0;
    std::vector<std::pair<std::string, std::string>> contents;  // type, bytes
    size_t bytes = 0;
    bool overflow = false;
  };
  std::optional<KittyWrite> kittyWrite;
  // The types of the last paste event: a read of only these is granted.
  std::vector<std::string> pasteOffer;
  uint64_t imageLimit = 0;
  std::shared_ptr<GhosttyKittyGraphicsImpl> kitty;  // made by the first graphics command
  uint8_t promptState = 0;  // 0 none, 1 prompt, 2 input, 3 output

  // Callbacks.
  void* userdata = nullptr;
  GhosttyWritePtyFn onWrite = nullptr;
  GhosttyNotifyFn onBell = nullptr, onTitle = nullptr, onPwd = nullptr;
  GhosttyRenderHoldFn onHold = nullptr;
  GhosttySizeReportFn onSize = nullptr;
  GhosttyColorSchemeFn onScheme = nullptr;
  GhosttyDeviceAttributesFn onDA = nullptr;
  GhosttyClipboardWriteFn onClipWrite = nullptr;
  GhosttyClipboardReadFn onClipRead = nullptr;
  GhosttyDesktopNotificationFn onNotify = nullptr;
  GhosttyProgressReportFn onProgress = nullptr;

  // Row helpers.
  Row NewRow(int width, Screen* owner);
  // Makes r a new blank row in place, keeping its storage.
  void RenewRow(Row& r, int width, Screen* owner);
  void Touch(Row& r) { r.gen = ++gen; }
  Row* FindRow(uint64_t id, size_t* index = nullptr);
  std::optional<size_t> RowIndex(const Row* r) const;
  void TrimScrollback();
  void ScrollViewport(int tag, int64_t value);
  void ClearSelection() { selection.reset(); }
  void InitPalette();

 private:
  friend class Parser;
  // Parser state.
  enum class St : uint8_t {
    Ground, Esc, EscInter, CsiEntry, CsiParam, CsiInter, CsiIgnore,
    DcsEntry, DcsParam, DcsInter, DcsPass, DcsIgnore, Osc, Sos, Apc,
  };
  St st = St::Ground;
  uint8_t inter[2] = {0, 0};
  int interN = 0;
  uint8_t priv = 0;
  uint32_t params[kMaxParams];
  bool sub[kMaxParams];  // params[i] is a sub-parameter of the one before
  int paramN = 0;
  bool paramOverflow = false;
  bool haveParam = false;
  std::string str;      // OSC / DCS / APC payload
  bool strOverflow = false;
  bool strEsc = false;  // ESC seen inside a string
  uint8_t dcsFinal = 0;
  uint32_t utfCp = 0;
  int utfNeed = 0;
  uint8_t utfBuf[4];
  int utfHave = 0;
  uint8_t utfLo = 0x80, utfHi = 0xBF;
  GraphemeState gs;
  bool canJoin = false;  // the last action printed, so a mark may join its cell
  uint32_t lastPrinted = 0;

  void Byte(uint8_t b);
  size_t WholeCsi(const uint8_t* p, size_t n);
  size_t WholeUtf8(const uint8_t* p, size_t n);
  void Utf8(uint8_t b);
  void Execute(uint8_t b);
  void EscDispatch(uint8_t final);
  void CsiDispatch(uint8_t final);
  void OscDispatch(uint8_t term);
  void DcsDispatch();
  void ApcDispatch();
  void Clear();
  // Enters a state that collects a string payload (OSC, DCS passthrough, APC).
  void StartString(St s);
  void Param(uint8_t b);
  uint32_t P(int i, uint32_t def) const;

  // Actions.
  void Print(uint32_t cp);
  size_t PrintAscii(const uint8_t* p, size_t n);
  void PutCell(uint32_t cp, int width);
  void Reply(const std::string& s);
  void LineFeed();
  void Index();
  void ReverseIndex();
  void CarriageReturn();
  void ScrollUp(int n);
  void ScrollDown(int n);
  void RotateUp(Screen& s, int top, int bottom, int n);
  void Blank(Row& r, int from, int to);  // [from, to)
  void ClearCellPair(Row& r, int x);
  void ClearCellPairSlow(Row& r, int x);
  void OpenCells(Row& r, int x, int n, uint16_t blankStyle);
  void EraseDisplay(int mode);
  void EraseLine(int mode);
  void InsertChars(int n);
  void DeleteChars(int n);
  void InsertLines(int n);
  void DeleteLines(int n);
  void MoveTo(int x, int y);  // y relative to the origin when origin mode is on
  void Sgr();
  void SetDecMode(uint16_t m, bool on);
  void ApplyDecMode(uint16_t m, bool on);
  void SwitchScreen(bool alt, bool clear, bool saveCursor);
  void SaveCursor();
  void RestoreCursor();
  void HardReset();
  void Tab(int n);
  void BackTab(int n);
  void ReflowPrimary(int newCols);
  void ResizeRows(Screen& s, int newRows);
  uint16_t BlankStyle();
  void DeviceAttributes(int which);
  void WindowOp();
  void KittyKeyboard(uint8_t final);
  void Osc133(const std::string& args);
  void Osc8(const std::string& args);
  void OscColor(int which, const std::string& args, uint8_t term);
  void Osc52(const std::string& args, uint8_t term);
  void Osc5522(const std::string& args, uint8_t term);
  void KittyRead(std::string_view meta, std::string_view payload, const std::string& terminator);
  void KittyWriteEnd(const std::string& terminator);

 public:
  // Announces a paste of these types to a program that set mode 5522; false
  // when the mode is off.
  bool PasteEvent(const std::vector<std::string>& mimes);

 private:
  void Osc9(const std::string& args);
  void Osc777(const std::string& args);
};

// Overwriting half of a wide character clears its other half, and a
// cluster's tail goes with its cell.
inline void Terminal::ClearCellPair(Row& r, int x) {
  if (x < 0 || x >= static_cast<int>(r.cells.size())) return;
  const Cell& c = r.cells[static_cast<size_t>(x)];
  if (c.wide || c.grapheme) ClearCellPairSlow(r, x);
}

inline size_t Screen::history() const { return rows.size() - static_cast<size_t>(term->rowsN); }
inline Row& Screen::active(int y) { return rows[history() + static_cast<size_t>(y)]; }
inline const Row& Screen::active(int y) const { return rows[history() + static_cast<size_t>(y)]; }

}  // namespace ghostty
