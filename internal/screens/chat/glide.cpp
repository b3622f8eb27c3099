// Scroll places per session and the glide of the list to a row or its end:
// an exponential approach by frame time, with one jump first when the target
// is far, so the rows in between are never built.
#include <algorithm>
#include <cmath>

#include "internal/logic/bounded_cache.h"
#include "internal/screens/chat/chat.h"

namespace nadro::chat {

namespace ui = ruvo::ui;

namespace {

// In seconds. A step leaves e^(-dt / 0.09) of the way, so a frame of 1/60 s covers about 17% of
// what is left.
constexpr float kTimeConstant = 0.09f;
// Caps the time one step may count: after a long pause the list moves about 43% of the way instead
// of leaping.
constexpr float kMaxStep = 0.05f;

// The places of every chat of the process.
logic::BoundedCache<std::string, scrollPlace>& places() {
  // Built at the first call and shared by every Chat, so a list found here may have been stored by
  // another one.
  static logic::BoundedCache<std::string, scrollPlace> cache(100, 0);
  return cache;
}

}  // namespace

void Chat::SetScrollKey(const std::string& key) {
  if (key == scrollKey_) return;
  // Must run before scrollKey_ and list_ change. The list itself is stored with the offsets, and
  // an empty key has nothing to store under.
  if (!scrollKey_.empty()) places().Set(scrollKey_, scrollPlace{list_, scroll_.X, scroll_.Y});
  scrollKey_ = key;
  // Another session's rows: its hits are not these.
  CloseFind();
  stopGlide();
  // The minimap's state belongs to the old rows: closed, unhovered, at its
  // top.
  mini_.hovered.clear();
  mini_.open = mini_.reveal = mini_.fill = false;
  mini_.scroll.glide.reset();
  mini_.scroll.X = mini_.scroll.Y = 0;
  mini_.first.clear();
  mini_.above = 0;
  mini_.rowH = 0;
  mini_.glide = kit::RowGlide();
  auto [place, ok] = key.empty() ? std::pair<scrollPlace, bool>{} : places().Get(key);
  if (ok && place.list) {
    list_ = place.list;
    // The callbacks capture this, and the stored list may still carry those of another Chat, so
    // both are set again.
    list_->Key = [this](int64_t i) { return ui::Key(this->key(static_cast<int>(i))); };
    list_->Label = [this](int64_t i) { return rowLabel(static_cast<int>(i)); };
    // A list left at its end goes to the present end, which shows rows added since; the old offset
    // would stop above them.
    if (list_->AtEnd()) {
      list_->ScrollToEnd();
    } else {
      scroll_.X = place.x;
      scroll_.Y = place.y;
    }
    return;
  }
  list_ = freshList();
}

std::string Chat::keyString(int row) {
  if (row < 0 || row >= rows()) return "";
  return key(row);
}

void Chat::GlideToEnd() {
  if (opts_.Still) {
    stopGlide();
    list_->ScrollToEnd();
    return;
  }
  glide_ = {};
  glide_.on = glide_.toEnd = true;
  svc_.Invalidate();
}

// Mean height of the measured visible rows plus 16: heights 40 and 60 give 66. The flag is false
// when none has a box.
std::pair<float, bool> Chat::avgRowHeight() const {
  auto [first, last] = list_->Visible();
  double sum = 0;
  int n = 0;
  for (int64_t i = first; i <= last; ++i) {
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) continue;
    auto it = tops_.find(items_[static_cast<size_t>(i)].MessageID());
    if (it == tops_.end()) continue;
    sum += it->second.H;
    ++n;
  }
  if (n == 0) return {0, false};
  return {static_cast<float>(sum / n) + 16, true};
}

// Distance from the top of the list's rows to the row, negative when it lies above. Measured boxes
// give it directly; otherwise it is estimated from the nearest visible edge.
std::pair<float, bool> Chat::rowDistance(int row) {
  if (row < 0 || row >= rows()) return {0, false};
  // The boxes are of an earlier layout: move them by the scrolling since.
  const float top = listRect_.Y + topInset() + (scroll_.Y - topsY_);
  auto boxOf = [&](int64_t r) -> const ui::Rect* {
    if (r < 0 || static_cast<size_t>(r) >= items_.size()) return nullptr;
    auto it = tops_.find(items_[static_cast<size_t>(r)].MessageID());
    return it == tops_.end() ? nullptr : &it->second;
  };
  if (const ui::Rect* b = boxOf(row)) return {b->Y - top, true};
  auto [avg, ok] = avgRowHeight();
  if (!ok) return {0, false};
  auto [first, last] = list_->Visible();
  int64_t ref = last >= first ? (row > last ? last : first) : 0;
  const ui::Rect* b = boxOf(ref);
  if (!b) return {0, false};
  // With the reference row 12 at 500, an average of 66 and top at 100, row 15 is 500 + 3 * 66 -
  // 100 = 598 away.
  return {b->Y + avg * static_cast<float>(row - ref) - top, true};
}

void Chat::glideTo(int row) {
  if (opts_.Still) {
    stopGlide();
    scrollListTo(row);
    return;
  }
  // Stands in for the height until the list has been laid out.
  const float h = listRect_.H > 0 ? listRect_.H : 600;
  if (auto [d, ok] = rowDistance(row); ok && std::fabs(d) <= 2 * h) {
    glide_ = {};
    glide_.on = true;
    glide_.left = d;
    // Rows are kept one-based, so 0 means no row. The key lets stepGlide find the row again when
    // others arrive above it.
    glide_.row = row + 1;
    glide_.key = keyString(row);
    svc_.Invalidate();
    return;
  }
  if (auto [avg, ok] = avgRowHeight(); ok) {
    const int n = std::max(1, static_cast<int>(std::ceil(1.5f * h / avg)));
    auto [first, last] = list_->Visible();
    const int64_t from = last >= first ? first : 0;
    // Lands about one and a half list heights short of the target. With n = 14, going from row 10
    // to 200 jumps to 186, and from 300 to 20 jumps to 34.
    int jump = row > from ? row - n : row + n;
    jump = std::clamp(jump, 0, std::max(0, rows() - 1));
    scrollListTo(jump);
    glide_ = {};
    glide_.on = true;
    glide_.row = row + 1;
    glide_.key = keyString(row);
    // Rows built by the jump have no boxes yet, so stepGlide lets two frames pass before it
    // measures.
    glide_.settle = 2;
    svc_.Invalidate();
    return;
  }
  stopGlide();
  scrollListTo(row);
}

void Chat::scrollListTo(int row) { list_->ScrollTo(row, 0, ui::Key(key(row))); }

// Advances the glide by one frame. Each path that keeps it going asks for another animation frame;
// without that it would stall.
void Chat::stepGlide(ui::Context& c) {
  glideState& g = glide_;
  if (!g.on) return;
  if (!g.key.empty())
    if (auto it = rowOf_.find(g.key); it != rowOf_.end()) g.row = it->second + 1;
  if (g.settle > 0) {
    --g.settle;
    c.AnimationFrame();
    return;
  }
  const ui::Time now = c.Now();
  float dt = 1.0f / 60;
  if (g.last != ui::Time{}) dt = std::clamp(std::chrono::duration<float>(now - g.last).count(), 0.0f, kMaxStep);
  g.last = now;
  const float h = listRect_.H > 0 ? listRect_.H : 600;
  if (g.toEnd) {
    g.left = scroll_.MaxY - scroll_.Y;
    if (!g.jumped && g.left > 2 * h) {
      // Set before the average is known, so a glide tries its jump once even if nothing could be
      // measured.
      g.jumped = true;
      if (auto [avg, ok] = avgRowHeight(); ok) {
        const int n = std::max(1, static_cast<int>(std::ceil(1.5f * h / avg)));
        scrollListTo(std::max(0, rows() - 1 - n));
        g.settle = 2;
        c.AnimationFrame();
        return;
      }
    }
  } else if (auto [d, ok] = rowDistance(g.row - 1); ok) {
    g.left = d;
  } else if (g.waits < 10) {
    ++g.waits;
    c.AnimationFrame();
    return;
  }
  float s = std::clamp(g.left * (1 - std::exp(-dt / kTimeConstant)), -1.5f * h, 1.5f * h);
  // The exponential alone would only creep closer. Taking the last point whole makes left exactly
  // 0, which the test below relies on.
  if (std::fabs(g.left - s) < 1) s = g.left;
  scroll_.Y = std::max(0.0f, scroll_.Y + s);
  if (scroll_.MaxY > 0) scroll_.Y = std::min(scroll_.Y, scroll_.MaxY);
  g.left -= s;
  if (g.left == 0 || (g.toEnd && scroll_.Y >= scroll_.MaxY - 0.5f)) {
    // g refers to glide_, so these are copied before the reset clears them.
    const bool toEnd = g.toEnd;
    const int row = g.row;
    g = {};
    if (toEnd)
      list_->ScrollToEnd();
    else if (row >= 1)
      scrollListTo(row - 1);
    return;
  }
  c.AnimationFrame();
}

}  // namespace nadro::chat
