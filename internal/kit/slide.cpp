/*
 * Animates highlights that move between elements: the pill under the chosen segment and the glow
 * behind a list row. Building chooses the target element and registers a draw callback; painting
 * then reads the laid-out bounds, aims the tweens and draws. Positions are kept relative to the
 * track or container, so moving the whole control does not start a slide. The pill or glide has to
 * outlive the callback, which holds a pointer to it.
 */
#include "internal/kit/slide.h"

#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

using namespace std::chrono_literals;

// Both tweens get the same start, length and easing, so the two edges of the pill arrive together.
// The first call jumps, as there is no earlier place to slide from.
void SlidingPill::Follow(const Frame& f, float x, float width, bool animate) {
  if (measured_ && animate) {
    x_.Set(x, f.Now, 200ms, motion::EaseOut, f.Still);
    w_.Set(width, f.Now, 200ms, motion::EaseOut, f.Still);
    return;
  }
  x_.Jump(x);
  w_.Jump(width);
  measured_ = true;
}

std::tuple<float, float, bool> SlidingPill::Rect(const Frame& f) {
  if (!measured_) return {0, 0, false};
  return {x_.Value(f.Now), w_.Value(f.Now), true};
}

bool SlidingPill::Moving(const Frame& f) {
  if (!measured_) return false;
  return x_.Moving(f.Now) || w_.Moving(f.Now);
}

namespace {
// An empty type whose values all compare equal, used as the key of the control's own pill.
struct slidingPillKey {
  bool operator==(const slidingPillKey&) const = default;
};
}  // namespace

int SegmentedHeight(Context& c, const Frame& f, SlidingPill* pill, const ui::Key& key, int selected,
                    const std::vector<Segment>& segments, float height) {
  const auto& t = theme::Of(c);
  c.Key(key);
  Element track = ui::Row(c).Shrink(0).Padding({3}).Radius({999}).Background(t.SegmentTrack).Role(ui::RoleTabList);
  if (height > 0) track.Height(height).AlignItems(ui::AlignCenter);
  // Without a pill from the caller, one is kept as local state of the track, so its position lasts
  // from build to build.
  if (!pill) pill = ui::Local<SlidingPill>(track, ui::Key::Of(slidingPillKey{}), [] { return SlidingPill{}; });
  int clicked = -1;
  Element chosen;
  track.Children([&] {
    for (size_t i = 0; i < segments.size(); i++) {
      const Segment& s = segments[i];
      // Segments are keyed by label, so labels should differ within one control.
      c.Key(s.Label);
      Element seg = ui::Row(c)
                        .PaddingY(5)
                        .PaddingX(s.Icon ? 12 : 16)
                        .Gap(4)
                        .AlignItems(ui::AlignCenter)
                        .Radius({999})
                        .Role(ui::RoleTab)
                        .Label(s.Label);
      bool isSel = int(i) == selected;
      Color ink = t.InkMid;
      int weight = 500;
      if (isSel) {
        ink = t.Ink;
        weight = 600;
        // Stays invalid when selected matches no index; the painter then leaves the pill where it
        // was.
        chosen = seg;
        seg.AccessSelected(true);
      } else if (seg.Hovered()) {
        ink = t.Ink;
      }
      seg.Children([&] {
        if (s.Icon)
          Icon(c, s.Icon, 13, ink);
        else
          ui::Text(c, s.Label).FontSize(theme::FS(12)).FontWeight(theme::FW(weight)).TextColor(ink).SingleLine();
        if (s.HasMark) ui::Text(c, "*").FontSize(theme::FS(12)).FontWeight(500).TextColor(s.Mark);
        if (s.Badge) s.Badge(c);
      });
      // The shortcut tip comes first, as it already shows the label. A segment with text and no
      // keys gets no tip.
      if (!s.Keys.empty())
        ShortcutTip(c, seg, s.Label, s.Keys, TipBelow, AlignCentreTip, false);
      else if (s.Icon)
        Tooltip(c, seg, s.Label);
      if (seg.Clicked()) clicked = int(i);
    }
  });
  Time built = c.Now();
  Color shadow = t.SegmentShadow, thumb = t.SegmentThumb;
  track.Draw([f, built, chosen, track, pill, selected, shadow, thumb](ui::Painter& p, ui::Rect r) {
    // Painting can happen later than the build, so the frame time is moved on by the time since:
    // 50 ms after the build, it is f.Now + 50 ms.
    Frame now{f.Now + (p.Now() - built), f.Still};
    if (chosen.Valid()) {
      ui::Rect b = chosen.Bounds(), tb = track.Bounds();
      if (b.W > 0) {
        // A new selection slides, and a slide under way is aimed at the new bounds. At rest, a
        // mere change of layout jumps, so the pill does not trail its segment.
        bool animate = selected != pill->selected ? true : pill->Moving(now);
        pill->Follow(now, b.X - tb.X, b.W, animate);
        pill->selected = selected;
      }
    }
    auto [px, pw, measured] = pill->Rect(now);
    if (!measured) return;
    if (pill->Moving(now)) p.AnimationFrame();
    // The 3 matches the track's padding: a track 30 high gets a thumb 24 high with radius 12.
    ui::Rect thumbRect{r.X + px, r.Y + 3, pw, r.H - 6};
    float radius = (r.H - 6) / 2;
    p.Shadow(thumbRect, radius, 0, 1, 2, 0, shadow);
    p.Fill(thumbRect, thumb, radius);
  });
  return clicked;
}

int Segmented(Context& c, const Frame& f, SlidingPill* pill, const ui::Key& key, int selected,
              const std::vector<Segment>& segments) {
  return SegmentedHeight(c, f, pill, key, selected, segments, 0);
}

void RowGlide::Offer(const Element& row, bool flag) {
  if (row_.Valid()) return;
  if (row.Valid() && flag) row_ = row;
}

void RowGlide::Track(const Element& row) { Offer(row, row.Valid() && row.Hovered()); }

void RowGlide::Shift(float dy) {
  if (!y_.IsSet()) return;
  // Starts from the target and not the current value, so a glide under way ends at once: target 70
  // with dy -5 gives 65.
  y_.Jump(y_.Target() + dy);
}

void RowGlide::Paint(const Frame& f, const Element& container, Color color) {
  container.Draw([this, f, container, color](ui::Painter& p, ui::Rect r) { paint(p, r, f, container, color); });
}

void RowGlide::paint(ui::Painter& p, ui::Rect r, const Frame& f, const Element& container, Color color) {
  Time t = p.Now();
  if (row_.Valid()) {
    ui::Rect rb = row_.Bounds();
    if (rb.H > 0) {
      float a = alpha_.Value(t);
      float dy = rb.Y - container.Bounds().Y;
      // While the highlight is practically invisible it is put straight on the row; otherwise it
      // would fade in while gliding from an old place.
      if (a < 0.05f) {
        y_.Jump(dy);
        h_.Jump(rb.H);
      } else {
        y_.Set(dy, t, 200ms, motion::EaseOut, f.Still);
        h_.Set(rb.H, t, 200ms, motion::EaseOut, f.Still);
      }
      alpha_.Set(1, t, 120ms, motion::EaseInOut, f.Still);
    }
  } else {
    // Position and height are left alone, so the highlight fades out where it is.
    alpha_.Set(0, t, 120ms, motion::EaseInOut, f.Still);
  }
  float a = alpha_.Value(t);
  // This comes before the return below: at the start of a fade-in alpha is still 0, and without a
  // further frame it would never grow.
  if (y_.Moving(t) || h_.Moving(t) || alpha_.Moving(t)) p.AnimationFrame();
  if (a <= 0 || !y_.IsSet()) return;
  p.Fill({r.X, r.Y + y_.Value(t), r.W, h_.Value(t)}, color.Alpha(a));
}

}  // namespace nadro::kit
