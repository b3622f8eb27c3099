// A screen mirror: a terminal's state as a stream of VT escape sequences
// that makes a second emulator show the same screen, scrollback, modes,
// colours, title and cursor. The first frame draws everything; later frames
// carry only what changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"

namespace ruvo::plugins::terminal {

class Terminal;

namespace vt {
class Terminal;
}

// One row read from the terminal.
struct mirrorLine {
  std::string vt;  // the row as VT bytes
  int end = 0;     // cells up to the last one that draws anything
  bool wrap = false, spacerHead = false, startsWide = false;
  int prompt = 0;  // 0 none, 1 prompt, 2 continuation
  // The wrap byte, the prompt byte, then the bytes.
  std::string key() const;
};

// An image placement as the receiver was given it.
struct imageKey {
  uint32_t img = 0, id = 0;
  int64_t row = 0, col = 0, xoff = 0, yoff = 0, cols = 0, rows = 0, srcX = 0, srcY = 0, srcW = 0, srcH = 0, gr = 0;
  int32_t z = 0;
  bool virtual_ = false;
  auto operator<=>(const imageKey&) const = default;
};

struct mirroredImages {
  std::map<uint32_t, uint64_t> gens;        // image id -> generation sent
  std::map<imageKey, uint32_t> placed;      // placement -> number on the receiver
};

class Mirror {
 public:
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // The bytes of one frame, and whether the program holds its output (then
  // nothing is sent).
  std::pair<std::string, bool> Frame();
  // The next frame is a full restart.
  void Reset();
  // Ends the mirror for good.
  void Close();

 private:
  friend class Terminal;
  explicit Mirror(std::shared_ptr<Terminal> t) : t_(std::move(t)) {}

  void frame(std::string& b, vt::Terminal& term);
  int64_t scrolled(vt::Terminal& term, const std::vector<vt::RowID>& now, int64_t sbNow);
  int64_t scrolledPast(vt::Terminal& term, const vt::RowID& top, int64_t sb);
  void restart(std::string& b, vt::Terminal& term, const std::vector<mirrorLine>& lines, bool alt, int64_t sb);
  void write(std::string& b, const std::vector<mirrorLine>& lines, int cols);
  void redraw(std::string& b, const std::vector<mirrorLine>& lines, int cols);
  std::string row(std::string& b, const mirrorLine& l, const mirrorLine* next, bool continued, uint8_t p, int cols);
  void images(std::string& b, vt::Terminal& term, bool alt, int64_t sb, int rows);
  void state(std::string& b, vt::Terminal& term, const vt::CursorState& cur, bool frameEmpty);

  std::shared_ptr<Terminal> t_;
  bool closed_ = false, started_ = false;
  int cols_ = 0, rows_ = 0;
  bool alt_ = false;
  bool clusters_ = false;  // grapheme clustering as the receiver was told
  std::vector<vt::RowID> ids_;
  vt::RowID mainTop_;  // the primary screen's top row at its last frame, while the alternate is shown
  std::vector<std::string> sent_, main_;
  int64_t scrollback_ = 0;
  std::string modes_, colors_, cursor_, title_;
  mirroredImages imgs_[2];
  uint32_t placement_ = 0;
  std::vector<std::string> clipOut_;
};

// Reads the viewport rows of a fresh render state of the terminal, with
// their identities; false when no render state can be made.
bool readViewport(vt::Terminal& term, std::vector<mirrorLine>& lines, std::vector<vt::RowID>* ids);
// Absolute rows a to b (counted from the top of the scrollback), read by
// scrolling the viewport over them; padded with empty lines when rows
// cannot be read. The viewport ends at the bottom.
std::vector<mirrorLine> readLines(vt::Terminal& term, int64_t a, int64_t b);

// The effective mouse modes: the set modes reordered so that the one in
// effect comes last, and the mode to switch off afterwards (0: none).
std::pair<std::vector<int>, int> mouseLast(const vt::Terminal& term, std::vector<int> set);
// Moves mode m to the end of list.
void moveLast(std::vector<int>& list, int m);
// The block of dynamic colours and changed palette entries.
std::string programColors(const vt::Terminal& term);
// The kitty graphics transmission of an image.
void sendImage(std::string& b, const vt::Image& img);

}  // namespace ruvo::plugins::terminal
