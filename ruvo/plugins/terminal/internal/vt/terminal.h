// One libghostty-vt terminal with the owner's callbacks, a change counter
// and the settings that are replayed when a snapshot replaces the library
// terminal.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"

namespace ruvo::plugins::terminal::vt {

struct RGB {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const RGB&) const = default;
};
static_assert(sizeof(RGB) == 3);

struct TermColors {
  RGB Foreground, Background, Cursor;
  bool HasForeground = false, HasBackground = false, HasCursor = false;
  std::array<RGB, 256> Palette{};
};

struct Scrollbar {
  uint64_t Total = 0, Offset = 0, Len = 0;
  bool operator==(const Scrollbar&) const = default;
};

using Mode = uint16_t;
// A reference to one cell; meaningful only until the terminal changes.
using GridRef = c::GridRef;
// A selection between two cell references.
using Selection = c::Selection;
using CursorStyle = int32_t;

struct GridSize {
  int Cols = 0, Rows = 0, CellW = 0, CellH = 0;
};

// A program's request to read the clipboard.
struct ClipboardRead {
  std::vector<std::string> Mimes;
  bool List = false, Primary = false, Granted = false, CanRemember = false;
};

// A read whose answer waits for the user; the owner makes an empty one and
// keeps it until it calls AnswerClipboard.
class DeferredClipboardRead {
 public:
  // Takes the library's refusal of this read; false when the bytes are not
  // one.
  bool setRefusal(std::string_view bytes);
  std::string kittyAnswer(const std::map<std::string, std::string>& contents,
                          const std::vector<std::string>& available) const;

 private:
  friend class Terminal;
  friend struct Callbacks;
  bool kitty = false;
  std::string prefix, terminator, refusal;
  std::vector<std::string> mimes;
  bool list = false, primary = false;
  std::string id;
};

struct ClipboardReply {
  std::map<std::string, std::string> Contents;
  std::vector<std::string> Available;
  std::shared_ptr<DeferredClipboardRead> Deferred;
};

using ClipboardAnswer = int;
inline constexpr ClipboardAnswer ClipboardAnswerNone = 0, ClipboardAnswerNow = 1, ClipboardAnswerLater = 2;

// The owner's callbacks; every member may be left empty.
struct Effects {
  std::function<void(std::string_view)> WritePTY;
  std::function<void()> Bell;
  std::function<void()> TitleChanged;
  std::function<void()> PwdChanged;
  std::function<void(bool held)> RenderHold;
  std::function<bool(std::string_view text, bool primary)> Clipboard;
  std::function<std::pair<ClipboardReply, ClipboardAnswer>(const vt::ClipboardRead&)> ClipboardRead;
  std::function<GridSize()> Size;
  std::function<bool()> Dark;
  std::function<void(const std::string& title, const std::string& body)> Notify;
  std::function<void(int32_t state, int8_t progress)> Progress;
};

class Terminal {
 public:
  static base::Result<std::unique_ptr<Terminal>> New(int cols, int rows, Effects effects);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Free();
  void Write(std::string_view bytes);
  base::Error Resize(int cols, int rows, int cellW, int cellH);
  void Reset();
  uint64_t Changes() const { return changes_; }

  void SetColors(RGB fg, RGB bg, const RGB* cursor, const std::array<RGB, 256>* palette);
  void SetImageLimit(uint64_t bytes);
  void SetScrollback(int64_t limit);
  void SetTerminfoName(std::string name);
  void SetDefaultCursor(CursorStyle style, bool blink);
  void SetModeDefault(vt::Mode m, bool on);
  void SetResizePullBack(bool on);
  void SetMode(vt::Mode m, bool on);

  std::pair<int, int> Size() const;
  std::pair<int, int> Cursor() const;
  std::string Title() const;
  std::string Pwd() const;
  bool Mode(vt::Mode m) const;
  bool MouseTracking() const;
  int MouseShape() const;
  TermColors Colors(bool defaults) const;
  bool AltScreen() const;
  vt::Scrollbar Scrollbar() const;
  bool AtBottom() const;
  uint64_t ScrollbackRows() const;
  bool Compress();
  uint64_t Activity() const;

  void ScrollToTop();
  void ScrollToBottom();
  void ScrollBy(int64_t rows);
  void ScrollToRow(int64_t row);

  // Kitty graphics: every placement with its geometry in the viewport, an
  // image's pixels, and a generation that changes with its data.
  void Placements(const std::function<void(const Placement&)>& visit) const;
  std::pair<vt::Image, bool> Image(uint32_t id) const;
  uint64_t ImageGeneration(uint32_t id) const;

  // Announces a paste of these types to a program that asked for paste
  // events; true when the library handled it and no text is to be sent.
  bool PasteEvent(const std::vector<std::string>& mimes);
  // The kitty keyboard flags the program set.
  int KittyKeyboardFlags() const;
  // Whether the program turned modifyOtherKeys on.
  bool ModifyOtherKeys() const;

  // Cells, rows and text.
  std::pair<GridRef, bool> CellAt(int column, int row) const;
  std::tuple<int, int, bool> ViewportPoint(const GridRef& ref) const;
  std::pair<int64_t, bool> ScreenRow(const GridRef& ref) const;
  // The row's code points and the column of each; spacer cells are left
  // out and empty cells read as spaces.
  std::pair<std::vector<uint32_t>, std::vector<int>> RowText(int row) const;
  std::pair<int32_t, bool> Row(int row) const;
  bool RowWrapped(int row) const;
  std::string Hyperlink(const GridRef& ref) const;
  void SetSelection(const Selection* sel);
  bool ExtendSelection(const GridRef& ref);
  std::pair<Selection, bool> SelectAll() const;
  std::pair<std::string, bool> SelectionText() const;
  // The whole text, unwrapped and trimmed.
  std::string Text() const;
  // The whole terminal as a byte stream that recreates it.
  std::string VT() const;
  // Replaces the library terminal with a decoded snapshot and replays the
  // kept settings on it.
  base::Error Restore(std::string_view snapshot);

  // Sends the late answer to a deferred clipboard read.
  void AnswerClipboard(const std::shared_ptr<DeferredClipboardRead>& d, bool granted,
                       const std::map<std::string, std::string>& contents, const std::vector<std::string>& available);

  // The kept settings' names in replay order.
  const std::vector<std::string>& KeptOrder() const { return keptOrder_; }
  uintptr_t ID() const { return id_; }
  void* Handle() const { return h_; }

 private:
  explicit Terminal(Effects e) : effects_(std::move(e)) {}
  void keep(const std::string& name, std::function<void(void* h)> action);
  base::Error set(int32_t code, const void* value) const;
  base::Error get(int32_t code, void* out) const;
  std::string str(int32_t code) const;
  std::string format(const c::FormatterTerminalOptions& o) const;
  std::string padRows(std::string bytes) const;
  void applyCallbacks(void* h);
  friend struct Callbacks;

  void* h_ = nullptr;
  uintptr_t id_ = 0;
  uint64_t changes_ = 0;
  Effects effects_;
  bool silent_ = false;
  std::shared_ptr<DeferredClipboardRead> deferred_;
  std::string* reply_ = nullptr;
  std::map<std::string, std::function<void(void*)>> kept_;
  std::vector<std::string> keptOrder_;
};

// The terminal registered under a number, for tests of late callbacks.
namespace detail {
// Runs the library's callback of the given option as the library would,
// with user data id. Returns what the callback returns.
bool CallbackForTest(int option, uintptr_t id, void* arg1, size_t arg2);
}  // namespace detail

}  // namespace ruvo::plugins::terminal::vt
