// The simulator view: a device simulator's live screen inside the preview
// panel, the user's pointer, wheel and keys turned into touches, scrolls and
// key presses on the device, and the simulator's buttons for the panel's
// header (home, rotation, the software keyboard and foldable postures).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "internal/simplayer/fit.h"
#include "internal/simplayer/player.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::simview {

namespace ui = ruvo::ui;

// The HTTP client the player's connections go through (null: the default).
using HttpClient = decltype(simplayer::Options::Client);
// Runs a function on the UI thread and redraws.
using PostFunc = std::function<void(std::function<void()>)>;

// The HID usage (keyboard page) of a toolkit key, or 0 for a key the device
// is not sent.
int64_t usageOf(ui::KeyboardKey k);
// The usages of the held modifiers in the order they are reported: Control
// 224, Shift 225, Option 226, Command 227.
inline constexpr std::pair<ui::Modifiers, int64_t> kModifierUsages[] = {
    {ui::ModControl, 224}, {ui::ModShift, 225}, {ui::ModOption, 226}, {ui::ModCommand, 227}};

// The orientations in the order the rotate buttons step through them.
inline constexpr std::string_view kOrientations[] = {"portrait", "landscape_left", "portrait_upside_down",
                                                     "landscape_right"};
// The postures of a foldable device, in button order.
inline constexpr std::string_view kPostures[] = {"closed", "book", "open"};

// Where the upright picture of w × h lies in a box of bw × bh (empty
// without a picture).
simplayer::Rect contentBox(int64_t w, int64_t h, float bw, float bh);
// The device point (fractions of the streamed screen, before it was turned
// upright) of a point in element coordinates, for the screen's current
// orientation; none when the content box is empty.
std::optional<std::pair<double, double>> devicePoint(const simplayer::Rect& box, std::string_view orientation,
                                                     float px, float py);
// Wheel deltas in element points as device fractions in the device's frame.
std::pair<double, double> deviceScroll(const simplayer::Rect& box, std::string_view orientation, float dx,
                                       float dy);
// Quarter turns of the posture icons for the configuration.
int postureTurns(const simplayer::ScreenConfig& cfg);
// Whether a YUV picture's planes hold its size as the toolkit needs them:
// a positive size, a known matrix, strides at least the row width, an even
// chroma stride and planes of at least stride × rows bytes.
bool planesHold(const ui::YUVImage& f);

class View {
 public:
  // A view for a simulator preview address; null when the address names no
  // simulator. Nothing is started until the first build.
  static std::unique_ptr<View> New(std::string url, HttpClient client, PostFunc post,
                                   base::Clock* clock = nullptr);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& URL() const { return url_; }
  // Ends a touch in progress, releases held keys, then stops the player;
  // its input socket still writes these before it closes.
  void Close();
  // Builds the element that shows the screen, labelled for accessibility.
  ui::Element Build(ui::Context& c, std::string_view label);
  // Builds the simulator's header buttons into the current container.
  void Buttons(ui::Context& c);

  simplayer::Player& player() { return *p_; }

 private:
  struct waker;
  View() = default;

  void takeFrame();
  void paint(ui::Painter& p, ui::Rect r, ui::Color accent);
  bool input(const ui::InputEvent& ev, ui::Rect bounds);
  void reportMods(ui::Modifiers next);
  void releaseKeys();
  void rotate(ui::Context& c, int step);
  bool titleButton(ui::Context& c, const std::string& text, const std::shared_ptr<const ui::SVG>& icon,
                   float iconSize, bool active, int turns);

  std::string url_;
  std::unique_ptr<simplayer::Player> p_;
  std::shared_ptr<ui::Bitmap> bm_;
  std::unique_ptr<simplayer::Frame> frame_;
  std::shared_ptr<waker> svc_;
  bool down_ = false;
  float x_ = 0, y_ = 0;
  ui::Time up_{};
  float upX_ = 0, upY_ = 0;
  ui::Modifiers mods_ = 0;
  std::set<int64_t> held_;
  bool focusAsked_ = false;
  std::string rotated_;
  ui::Time rotatedAt_{};
  std::string pose_;
};

}  // namespace nadro::screens::simview
