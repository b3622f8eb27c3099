/*
 * Shows a simulator's stream and sends the user's input back to it, with one player at the centre
 * of both directions. Frames go from the player through takeFrame into one bitmap, which paint
 * draws; the stream side asks for redraws through a small hook shared with the view. Input events
 * are mapped through the picture's box and the device's orientation, then sent as touches, scrolls
 * and key presses. The view remembers what it has reported as pressed, so that it can release all
 * of it on lost focus or on closing, which must happen before the player stops.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/screens/simview/simview.h"
#include "internal/simplayer/endpoints.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/paint.h"

namespace nadro::screens::simview {

using namespace std::chrono_literals;

namespace {

constexpr auto kTapFade = 180ms;
// How long the last requested rotation outranks the orientation the device reports, to bridge the
// time until the report catches up.
constexpr auto kRotationHold = 2s;
constexpr float kTouchDiameter = 36;

// Outside text shown on screen: control characters removed, at most 512
// bytes, never cut inside a UTF-8 sequence.
std::string plain(std::string_view text) { return kit::WithoutControls(text, 512, false); }

// An empty or unknown orientation counts as position 0, portrait.
int cyclePos(std::string_view orientation) {
  for (int i = 0; i < 4; i++)
    if (kOrientations[i] == orientation) return i;
  return 0;
}

double unit(double v) {
  // NaN has to be caught first: its comparisons are all false, so clamp would hand it back
  // unchanged.
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

int64_t usageOf(ui::KeyboardKey k) {
  namespace keys = ui::keys;
  if (k >= keys::A && k <= keys::Z) return 4 + (k - keys::A);
  // Digit0 has the lowest key code of the digits but the highest usage, so it is handled apart:
  // Digit0 + 3 gives 32, while Digit0 itself gives 39.
  if (k > keys::Digit0 && k <= keys::Digit9) return 30 + (k - keys::Digit0 - 1);
  if (k == keys::Digit0) return 39;
  if (k >= keys::F1 && k <= keys::F12) return 58 + (k - keys::F1);
  switch (k) {
    case keys::Enter: return 40;
    case keys::Escape: return 41;
    case keys::Backspace: return 42;
    case keys::Tab: return 43;
    case keys::Space: return 44;
    case keys::Minus: return 45;
    case keys::Equals: return 46;
    case keys::LeftBracket: return 47;
    case keys::RightBracket: return 48;
    case keys::Backslash: return 49;
    case keys::Semicolon: return 51;
    case keys::Apostrophe: return 52;
    case keys::Grave: return 53;
    case keys::Comma: return 54;
    case keys::Period: return 55;
    case keys::Slash: return 56;
    case keys::Insert: return 73;
    case keys::Home: return 74;
    case keys::PageUp: return 75;
    case keys::Delete: return 76;
    case keys::End: return 77;
    case keys::PageDown: return 78;
    case keys::Right: return 79;
    case keys::Left: return 80;
    case keys::Down: return 81;
    case keys::Up: return 82;
    default: return 0;
  }
}

simplayer::Rect contentBox(int64_t w, int64_t h, float bw, float bh) {
  if (w < 1 || h < 1) return {};
  // The picture is already upright, so the fit is always asked for as portrait; the device's
  // orientation only comes in when points and deltas are mapped.
  return simplayer::Fit(float(w), float(h), "portrait", bw, bh);
}

std::optional<std::pair<double, double>> devicePoint(const simplayer::Rect& box, std::string_view orientation,
                                                     float px, float py) {
  // Written as a negated comparison so that a NaN size counts as empty too.
  if (!(box.W > 0) || !(box.H > 0)) return std::nullopt;
  // Points on the black bars clamp to the nearest edge, so a drag that leaves the picture goes on
  // along its border.
  const double fx = unit((double(px) - box.X) / box.W), fy = unit((double(py) - box.Y) / box.H);
  // The turn undoes the upright rotation: 0.2 across and 0.5 down becomes (0.5, 0.8) on the
  // device.
  if (orientation == "landscape_left") return std::pair{fy, 1 - fx};
  if (orientation == "landscape_right") return std::pair{1 - fy, fx};
  if (orientation == "portrait_upside_down") return std::pair{1 - fx, 1 - fy};
  return std::pair{fx, fy};
}

std::pair<double, double> deviceScroll(const simplayer::Rect& box, std::string_view orientation, float dx,
                                       float dy) {
  // Divides by the box without a check, so call this only once devicePoint has returned a point
  // for the same box.
  const double x = -double(dx) / box.W, y = -double(dy) / box.H;
  // The same turns as in devicePoint, but a delta has no origin, so 1 - v becomes plain -v.
  if (orientation == "landscape_left") return {y, -x};
  if (orientation == "landscape_right") return {-y, x};
  if (orientation == "portrait_upside_down") return {-x, -y};
  return {x, y};
}

int postureTurns(const simplayer::ScreenConfig& cfg) {
  if (!cfg.DeviceOrientation.empty()) return cyclePos(cfg.DeviceOrientation);
  int d = cyclePos(cfg.Orientation);
  const bool unfolded = (cfg.Width == 2007 && cfg.Height == 2853) || (cfg.Width == 2853 && cfg.Height == 2007);
  // Adding 3 modulo 4 is one quarter turn back without going negative: portrait 0 becomes 3,
  // landscape_left 1 becomes 0.
  if (unfolded) d = (d + 3) % 4;
  return d;
}

bool planesHold(const ui::YUVImage& f) {
  const int64_t w = f.Width, h = f.Height;
  if (w < 1 || h < 1 || f.Matrix > 2 || f.Format != ui::YUVFormat::NV12) return false;
  // Chroma has half the rows and one two-byte pair for every two columns, both rounded up: 101 ×
  // 57 needs 102 bytes in each of 29 rows.
  const int64_t cw = (w + 1) / 2 * 2, ch = (h + 1) / 2;
  const int64_t s0 = f.Strides[0], s1 = f.Strides[1];
  // This also rules out zero and negative strides, which the divisions below rely on.
  if (s0 < w || s1 < cw || s1 % 2 != 0) return false;
  // Dividing the plane's size avoids the product stride × rows, which could overflow with sizes
  // taken from the stream. The last row must be there in full, padding included.
  return int64_t(f.Planes[0].size()) / s0 >= h && int64_t(f.Planes[1].size()) / s1 >= ch;
}

// The repaint hook the stream task calls: the window's services once the
// view was built, else an empty post that wakes the UI thread.
struct View::waker {
  std::mutex mu;
  std::optional<ui::Services> svc;
  // Read without the lock: New sets it before the player exists, and nothing changes it
  // afterwards.
  PostFunc post;

  void set(const ui::Services& s) {
    std::lock_guard l(mu);
    svc = s;
  }
  void repaint() {
    std::optional<ui::Services> s;
    {
      std::lock_guard l(mu);
      // Copied out so that Repaint runs without the lock held and cannot block or re-enter set.
      s = svc;
    }
    if (s) s->Repaint();
    else if (post) post([] {});
  }
};

std::unique_ptr<View> View::New(std::string url, HttpClient client, PostFunc post, base::Clock* clock) {
  auto [ends, ok] = simplayer::EndpointsFor(url);
  if (!ok) return nullptr;
  std::unique_ptr<View> v(new View());
  v->url_ = std::move(url);
  v->svc_ = std::make_shared<waker>();
  // A copy, because post itself is moved into the player's options below.
  v->svc_->post = post;
  simplayer::Options o;
  o.Client = std::move(client);
  o.Post = std::move(post);
  // The hook holds the waker and not the view, so a late call from the stream never reaches a
  // destroyed view.
  o.Repaint = [w = v->svc_] { w->repaint(); };
  o.MJPEG = false;
  o.Clock = clock;
  v->p_ = simplayer::Player::New(std::move(ends), std::move(o));
  return v;
}

// p_ is still null when New is left by an exception before the player is made.
View::~View() {
  if (p_) Close();
}

// Clears the touch and key state as it goes, so the destructor's call after an explicit Close
// sends no second release.
void View::Close() {
  if (down_) {
    down_ = false;
    p_->Touch("end", 0, 0, 0);
  }
  releaseKeys();
  p_->Stop();
}

// Called from both Build and paint. Without a new usable frame the bitmap keeps the last picture.
void View::takeFrame() {
  if (!p_->TakeFrame(frame_) || !frame_) return;
  if (frame_->IsRGBA()) {
    if (!bm_) bm_ = ui::NewBitmap(std::make_shared<const ruvo::scene::Picture>(*frame_->RGBA));
    else bm_->Update(*frame_->RGBA);
    return;
  }
  // The picture's size and layout come from the stream: a frame whose planes
  // do not hold it is dropped rather than handed to the toolkit.
  if (!planesHold(frame_->YUV)) return;
  // The bitmap is created from an RGBA picture, so the first YUV frame starts from one blank
  // pixel, four bytes, and replaces it at once.
  if (!bm_) {
    ruvo::scene::Picture blank;
    blank.Bounds = ruvo::scene::IntRect::Of(0, 0, 1, 1);
    blank.Stride = 4;
    blank.Pix.assign(4, 0);
    bm_ = ui::NewBitmap(std::make_shared<const ruvo::scene::Picture>(std::move(blank)));
  }
  bm_->UpdateYUV(frame_->YUV);
}

ui::Element View::Build(ui::Context& c, std::string_view label) {
  p_->Start();
  // Until the first build gets here, repaints asked for by the stream go through post.
  svc_->set(c.Services());
  takeFrame();
  c.Key("simview");
  ui::Element box = ui::Box(c)
                        .Grow(1)
                        .MinWidth(0)
                        .MinHeight(0)
                        .Background(ui::Color{0, 0, 0, 255})
                        .Focusable()
                        .FocusRing(false)
                        .AutoFocus()
                        .Clip()
                        .Label(label);
  // The click that asked for focus was seen in input, where the element is not at hand, so the
  // request is carried out on the next build.
  if (focusAsked_) {
    focusAsked_ = false;
    box.Focus();
  }
  // The key-up events may go elsewhere once focus is lost, and the device would keep the keys
  // down. Testing held_ is enough, as no modifier stays reported without a held key.
  if (!box.Focused() && !held_.empty()) releaseKeys();
  const ui::Rect bounds = box.Bounds();
  box.HandleInput([this, bounds](const ui::InputEvent& ev) { return input(ev, bounds); });
  const ui::Color accent = theme::Of(c).Accent;
  box.Draw([this, accent](ui::Painter& p, ui::Rect r) { paint(p, r, accent); });

  const bool picture = bm_ && bm_->w > 0 && bm_->h > 0;
  // A picture that is already there stays visible under the loader while the player reconnects.
  if (p_->Status() != simplayer::kPlaying || !picture) {
    const ui::Color dim{255, 255, 255, 179}, faint{255, 255, 255, 115};
    box.Children([&] {
      ui::Column(c)
          .Absolute()
          .Left(0)
          .Top(0)
          .Right(0)
          .Bottom(0)
          .AlignItems(ui::AlignCenter)
          .Justify(ui::AlignCenter)
          .Gap(12)
          .PassThrough()
          .Children([&] {
            kit::LoaderStroke(c, 24, 2, dim);
            if (p_->Status() == simplayer::kReconnecting) {
              kit::Label(c, i18n::T("desktopSimulator.reconnecting"), 13, dim);
              if (!p_->Err().empty())
                kit::Mono(c, plain(p_->Err()), 11, faint).MaxWidth(360).TextAlign(ui::AlignCenter);
            }
          });
    });
  }
  return box;
}

void View::paint(ui::Painter& p, ui::Rect r, ui::Color accent) {
  p.Live();
  // Takes the frame here as well, so that a repaint without a rebuild shows the newest picture.
  takeFrame();
  if (bm_) p.Image(bm_.get(), r, ui::FitContain);
  if (down_) {
    p.Fill({r.X + x_ - kTouchDiameter / 2, r.Y + y_ - kTouchDiameter / 2, kTouchDiameter, kTouchDiameter},
           accent.Alpha(0.45f), kTouchDiameter / 2);
    return;
  }
  // No touch has ended yet.
  if (up_ == ui::Time{}) return;
  const auto elapsed = p.Now() - up_;
  if (elapsed < ui::Duration{} || elapsed >= kTapFade) return;
  // The dot grows and fades after release: at 90 ms progress is 0.5, the diameter 36 × 1.2 = 43.2
  // and the alpha 0.225.
  const float progress = float(std::chrono::duration<double>(elapsed) / kTapFade);
  const float d = kTouchDiameter * (1 + 0.4f * progress);
  p.Fill({r.X + upX_ - d / 2, r.Y + upY_ - d / 2, d, d}, accent.Alpha((1 - progress) * 0.45f), d / 2);
  // Asks for the next step only while the fade runs; the early returns above end the animation.
  p.AnimationFrame();
}

// Sends only the differences to what was last reported: going from Shift to Shift and Command
// presses 227 alone.
void View::reportMods(ui::Modifiers next) {
  for (const auto& [bit, usage] : kModifierUsages) {
    const bool now = next & bit, before = mods_ & bit;
    if (now && !before) p_->Key(true, usage);
    if (!now && before) p_->Key(false, usage);
  }
  mods_ = next;
}

// The keys go up before the modifiers they were pressed with.
void View::releaseKeys() {
  for (int64_t usage : held_) p_->Key(false, usage);
  held_.clear();
  reportMods(0);
}

bool View::input(const ui::InputEvent& ev, ui::Rect bounds) {
  // Without a bitmap the box is empty, devicePoint returns nothing and no touch can begin.
  const auto [w, h] = bm_ ? std::pair<int64_t, int64_t>{bm_->w, bm_->h} : std::pair<int64_t, int64_t>{0, 0};
  const simplayer::Rect box = contentBox(w, h, bounds.W, bounds.H);
  const std::string orientation = p_->Config().Orientation;
  switch (ev.Kind) {
    case ui::InputKeyDown:
    case ui::InputKeyUp: {
      const int64_t usage = usageOf(ev.Key);
      if (usage == 0) return false;
      const bool pressed = ev.Kind == ui::InputKeyDown;
      // The device already has the key down, so repeats are taken but not sent.
      if (pressed && ev.Repeat) return true;
      // Modifiers go first, so that Shift+A arrives as 225 down and then 4 down.
      reportMods(ev.Mods);
      if (pressed && !held_.contains(usage)) {
        p_->Key(true, usage);
        held_.insert(usage);
      } else if (!pressed && held_.contains(usage)) {
        // Only keys reported as pressed are released; a key-up that follows releaseKeys is not
        // sent again.
        p_->Key(false, usage);
        held_.erase(usage);
      }
      // Modifiers are given up with the last key, even if the user still holds them, since a
      // modifier's own release is not mapped to a usage. The next key press reports them again.
      if (!pressed && held_.empty()) reportMods(0);
      return true;
    }
    case ui::InputCommand: {
      // The menu's edit commands (Ctrl+C and the like here, the shortcuts
      // the menu takes before the view sees the key) are the device's
      // Command chords.
      struct chord {
        std::string_view name;
        int64_t usage;
        ui::Modifiers mods;
      };
      static constexpr chord kChords[] = {{"copy", 6, ui::ModCommand},      {"cut", 27, ui::ModCommand},
                                          {"paste", 25, ui::ModCommand},    {"selectAll", 4, ui::ModCommand},
                                          {"undo", 29, ui::ModCommand},     {"redo", 29, ui::ModCommand | ui::ModShift}};
      for (const chord& k : kChords) {
        if (ev.Text != k.name) continue;
        // Modifiers already reported stay down through the chord and only the added ones are
        // released. A redo with none held sends 225, 227 and 29 down, then 29, 225 and 227 up.
        const ui::Modifiers before = mods_;
        reportMods(before | k.mods);
        p_->Key(true, k.usage);
        p_->Key(false, k.usage);
        reportMods(before);
        return true;
      }
      return false;
    }
    case ui::InputPointerDown: {
      // Set before the button test, so that a click with any button brings the focus here.
      focusAsked_ = true;
      if (ev.Button != 0 || (ev.Mods & ui::ModControl)) return false;
      if (auto pt = devicePoint(box, orientation, ev.X, ev.Y)) {
        down_ = true;
        x_ = ev.X;
        y_ = ev.Y;
        const bool portrait = orientation.empty() || orientation == "portrait";
        // In portrait, a touch that begins in the lowest 3 % of the screen, below y 291 of 300,
        // passes 3 as its last argument; the others pass 0.
        p_->Touch("begin", pt->first, pt->second, portrait && pt->second > 0.97 ? 3 : 0);
      }
      return true;
    }
    case ui::InputPointerUp: {
      if (!down_ || ev.Button != 0) return false;
      down_ = false;
      up_ = ev.Time;
      upX_ = ev.X;
      upY_ = ev.Y;
      // The end is sent even when the box has become empty, since the device would otherwise keep
      // the touch down.
      const auto pt = devicePoint(box, orientation, ev.X, ev.Y).value_or(std::pair{0.0, 0.0});
      p_->Touch("end", pt.first, pt.second, 0);
      return true;
    }
    case ui::InputPointerMove: {
      // Moves without a begun touch are plain hovering and are not sent.
      if (!down_) return false;
      x_ = ev.X;
      y_ = ev.Y;
      if (auto pt = devicePoint(box, orientation, ev.X, ev.Y)) p_->Touch("move", pt->first, pt->second, 0);
      return true;
    }
    case ui::InputScroll: {
      if (auto pt = devicePoint(box, orientation, ev.X, ev.Y)) {
        const auto [dx, dy] = deviceScroll(box, orientation, ev.DX, ev.DY);
        p_->Scroll(dx, dy, pt->first, pt->second);
      }
      return true;
    }
    default:
      return false;
  }
}

// The text is also the element's key, so buttons next to each other need different texts. The
// click is returned to the caller, which acts on it during the same build.
bool View::titleButton(ui::Context& c, const std::string& text, const std::shared_ptr<const ui::SVG>& icon,
                       float iconSize, bool active, int turns) {
  const theme::Theme& t = theme::Of(c);
  c.Key("simview-btn:" + text);
  ui::Element b = ui::Row(c)
                      .Size(26, 26)
                      .Shrink(0)
                      .Center()
                      .Radius({4})
                      .Role(ui::RoleButton)
                      .Label(text);
  if (active) b.Checked(true).Background(t.ActiveRow);
  const ui::Color ink = b.Hovered() ? t.Ink : active ? t.Accent : t.InkDim;
  b.Children([&] {
    ui::Element i = kit::Icon(c, icon, iconSize, ink);
    if (turns != 0) i.Rotate(float(turns * 90));
  });
  kit::Tooltip(c, b, text);
  return b.Clicked();
}

void View::rotate(ui::Context& c, int step) {
  const simplayer::ScreenConfig cfg = p_->Config();
  const ui::Time now = c.Now();
  std::string origin;
  // A recent request wins, so two quick steps from portrait reach portrait_upside_down before the
  // device reports the first. After that a reported orientation other than portrait counts, then
  // the last request, however old.
  if (!rotated_.empty() && rotatedAt_ != ui::Time{} && now - rotatedAt_ < kRotationHold) origin = rotated_;
  else if (!cfg.Orientation.empty() && cfg.Orientation != "portrait") origin = cfg.Orientation;
  else if (!rotated_.empty()) origin = rotated_;
  else origin = "portrait";
  // The second modulo keeps a step back in range: from portrait, -1 % 4 is -1, plus 4 gives 3,
  // landscape_right.
  const int next = ((cyclePos(origin) + step) % 4 + 4) % 4;
  rotated_ = std::string(kOrientations[next]);
  rotatedAt_ = now;
  p_->Rotate(rotated_);
}

void View::Buttons(ui::Context& c) {
  const simplayer::ScreenConfig cfg = p_->Config();
  // The device has confirmed the request, so the hold ends and its own reports count again.
  if (cfg.Orientation == rotated_) rotatedAt_ = {};
  if (titleButton(c, i18n::T("desktopSimulator.home"), icons::House, 14, false, 0)) p_->Button("home");
  if (cfg.Foldable) {
    if (titleButton(c, i18n::T("desktopSimulator.rotate"), icons::RotateDevice, 14, false, 0)) rotate(c, 1);
  } else {
    if (titleButton(c, i18n::T("desktopSimulator.rotateLeft"), icons::RotateLeft, 14, false, 0)) rotate(c, -1);
    if (titleButton(c, i18n::T("desktopSimulator.rotateRight"), icons::RotateRight, 14, false, 0)) rotate(c, 1);
  }
  if (titleButton(c, i18n::T("desktopSimulator.keyboard"), icons::Keyboard, 14, false, 0)) p_->ToggleKeyboard();
  if (!cfg.Foldable) return;
  ui::Box(c).Size(1, 16).Shrink(0).MarginX(4).Background(theme::Of(c).Line);
  // Until the device reports a posture, the last one chosen here is marked as active.
  const std::string current = cfg.Pose.empty() ? pose_ : cfg.Pose;
  const int turns = postureTurns(cfg);
  // In the order of kPostures, as one index serves both; a new posture needs an entry in each.
  const icons::Icon* postureIcons[] = {&icons::PostureClosed, &icons::PostureBook, &icons::PostureOpen};
  for (size_t i = 0; i < std::size(kPostures); i++) {
    const std::string name(kPostures[i]);
    if (titleButton(c, i18n::T("desktopSimulator.postures." + name), *postureIcons[i], 16, name == current,
                    turns)) {
      pose_ = name;
      p_->Posture(name);
    }
  }
}

}  // namespace nadro::screens::simview
