// The minimap along the chat's right edge: one tick per recent prompt, the
// reader's current prompt longer and brighter; hovering it slides in the
// prompt outline, which lists every prompt, loads older pages until all are
// listed, keeps its entries still while rows arrive above, and glides the
// chat to a prompt when one is clicked.
#include <algorithm>

#include "internal/i18n/i18n.h"
#include "internal/kit/basic.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
using ui::Color;
using ui::Context;
using ui::Element;
using namespace std::chrono_literals;

namespace {
// Upper bound on the ticks drawn; with 30 prompts the loop starts at index 30 - 24 = 6, while the
// outline still lists all 30.
constexpr size_t kTicks = 24;
}  // namespace

// Takes the last prompt whose top lies above a probe line, walking prompts_ in row order. It
// starts from the first prompt, so a chat with prompts yields one even before any layout, and ""
// means there are none.
std::string Chat::activePrompt() {
  if (prompts_.empty()) return "";
  const float maxY = scroll_.MaxY;
  // A chat too short to scroll counts as being at its end, so its probe sits low and the last
  // prompts can become active.
  const float f = maxY > 0 ? std::clamp(scroll_.Y / maxY, 0.0f, 1.0f) : 1.0f;
  // The probe slides with the scroll, from 120 below the list's top to 40 above its bottom; for a
  // list 600 high that is 120 to 560. Without the slide, prompts on the last screen could not
  // become active, since they cannot reach the top.
  const float probe = listRect_.Y + 120 + f * (listRect_.H - 160);
  auto [first, last] = list_->Visible();
  std::string active = prompts_.front().ID;
  if (last < first) return active;
  for (const tocEntry& p : prompts_) {
    if (p.Row < first) {
      active = p.ID;
      continue;
    }
    if (p.Row > last) break;
    auto it = tops_.find(p.ID);
    // Boxes are of the layout before: move them by the scroll since then.
    if (it == tops_.end() || it->second.Y - (scroll_.Y - topsY_) >= probe) break;
    active = p.ID;
  }
  return active;
}

bool Chat::minimapShown(Context& c) { return prompts_.size() > 1 && c.Size().first >= 640; }

void Chat::minimap(Context& c) {
  const theme::Theme& t = theme::Of(c);
  const std::string active = activePrompt();
  const size_t from = prompts_.size() > kTicks ? prompts_.size() - kTicks : 0;
  std::string hovered;
  bool over = false;
  c.Key("minimap:" + scrollKey_);
  ui::Column(c).Absolute().Right(6).Top(0).Bottom(0).Justify(ui::AlignCenter).PassThrough().Children([&] {
    ui::Row(c).Width(326).FillHeight().AlignItems(ui::AlignCenter).Justify(ui::AlignEnd).PassThrough().Children([&] {
      if (mini_.open) {
        mini_.fill = true;
        // Has to run before tocPanel, which hands mini_.scroll to the Scroll element, so the
        // corrected offset applies to the same layout as the new rows.
        keepPanelPlace();
        c.Key("panel");
        Element panel = ui::Column(c).Padding({0, 6, 0, 0}).Transition(
            {.Duration = 150ms, .Colors = true, .Enter = ui::Motion{.X = 8, .Opacity = 0},
             .Exit = ui::Motion{.X = 8, .Opacity = 0}});
        panel.Children([&] { tocPanel(c, active, c.Size().second); });
        over = over || panel.Hovered();
      } else {
        // Closed, the outline forgets its offset, glide and first entry, so it reopens at the top,
        // and fillTOC stops asking for pages.
        mini_.fill = false;
        mini_.first.clear();
        mini_.glide = kit::RowGlide();
        mini_.scroll.glide.reset();
        mini_.scroll.Y = 0;
      }
      c.Key("rail");
      Element rail = ui::Column(c).Width(32).Justify(ui::AlignEnd).Padding({12, 8}).Label("minimap");
      rail.Children([&] {
        for (size_t i = from; i < prompts_.size(); ++i) {
          const tocEntry& p = prompts_[i];
          c.Key("tick:" + p.ID);
          Element tick = ui::ButtonBase(c)
                             .AlignItems(ui::AlignCenter)
                             .Padding({4.5f, 0})
                             .Cursor(ui::Cursor::PointingHand)
                             .Label(p.Text)
                             .Transition({.Duration = 150ms, .Position = true,
                                          .Enter = ui::Motion{.Opacity = 0, .Collapse = true},
                                          .Exit = ui::Motion{.Opacity = 0, .Collapse = true}});
          const bool lit = p.ID == mini_.hovered || p.ID == active;
          if (lit) tick.AccessSelected(p.ID == active);
          tick.Children([&] {
            ui::Box(c)
                .Size(lit ? 16 : 12, 3)
                .Radius({1.5f})
                .Background(lit ? t.Ink : t.Ink.Alpha(0.25f))
                .Transition({.Duration = 150ms, .Colors = true, .Width = true});
          });
          if (tick.Hovered()) hovered = p.ID;
          if (tick.Clicked()) glideTo(p.Row);
        }
      });
      over = over || rail.Hovered();
    });
  });
  // The panel and the rail share one open state, so the pointer can move from a tick into the
  // outline without closing it. The extra frame draws the change.
  if (over != mini_.open) {
    mini_.open = over;
    c.AnimationFrame();
  }
  // Must be worked out before mini_.hovered is overwritten. It holds for one build of the outline,
  // so the entry is scrolled into view once and the reader can scroll away while still on the
  // tick.
  mini_.reveal = !hovered.empty() && hovered != mini_.hovered;
  if (hovered != mini_.hovered) {
    mini_.hovered = hovered;
    c.AnimationFrame();
  }
}

void Chat::tocPanel(Context& c, const std::string& active, float height) {
  const theme::Theme& t = theme::Of(c);
  const kit::Frame f = kit::FrameOf(c);
  ui::Column(c)
      .Width(288)
      .Radius({14})
      .Border(1, t.Ink.Alpha(0.08f))
      .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.92f)))
      .Shadow(0, 8, 28, 0, Color(0, 0, 0, 41))
      .Clip()
      .Label("outline")
      .Children([&] {
        ui::Scroll(c).MaxHeight(0.6f * height).TrackScroll(&mini_.scroll).Children([&] {
          mini_.glide.Begin();
          Element col = ui::Column(c).Padding({6, 0});
          mini_.glide.Paint(f, col, t.Ink.Alpha(0.07f));
          col.Children([&] {
            if (HasMore)
              ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Padding({7, 14}).Children([&] {
                loader(c, 11, 1.5f, t.InkDim);
                ui::Text(c, i18n::T("chat.loadingEarlier"))
                    .FontSize(theme::FS(12.5f))
                    .TextColor(t.InkDim)
                    .SingleLine();
              });
            for (size_t i = 0; i < prompts_.size(); ++i) {
              const tocEntry& p = prompts_[i];
              const bool on = p.ID == active;
              c.Key("toc:" + p.ID);
              Element entry = ui::ButtonBase(c)
                                  .Padding({7, 14})
                                  .FillWidth()
                                  .Justify(ui::AlignStart)
                                  .AlignItems(ui::AlignStart)
                                  .Cursor(ui::Cursor::PointingHand)
                                  .Label(p.Text);
              // Only the last entry grows in; entries inserted above take their full height at
              // once, which keepPanelPlace counts on when it shifts by whole rows.
              if (i + 1 == prompts_.size())
                entry.Transition({.Duration = 150ms, .Colors = true, .Enter = ui::Motion{.Collapse = true}});
              if (on) entry.Background(t.Ink.Alpha(0.04f)).AccessSelected(true);
              const float h = entry.Bounds().H;
              // The first entry's height stands for all rows, which are single lines with equal
              // padding; 0 means not laid out yet and keeps the old value.
              if (i == 0 && h > 0) mini_.rowH = h;
              mini_.glide.Offer(entry, p.ID == mini_.hovered || entry.Hovered());
              if (p.ID == mini_.hovered && mini_.reveal) entry.ScrollIntoView();
              entry.Children([&] {
                ui::Text(c, p.Text)
                    .FontSize(theme::FS(12.5f))
                    .FontWeight(400)
                    .TextColor(on ? t.Ink : t.InkMid)
                    .SingleLine();
              });
              if (entry.Clicked()) glideTo(p.Row);
            }
          });
        });
      });
}

// Compares the first prompt and the loading row with those of the last call, and scrolls by the
// rows that came or went above. Three older prompts and the loading row gone give d = 0 + 3 - 1 =
// 2, so the offset grows by two rows.
void Chat::keepPanelPlace() {
  if (prompts_.empty()) return;
  const std::string& first = prompts_.front().ID;
  const int above = HasMore ? 1 : 0;
  if (first == mini_.first && above == mini_.above) return;
  if (!mini_.first.empty() && mini_.rowH > 0) {
    auto it = std::find_if(prompts_.begin(), prompts_.end(), [&](const tocEntry& p) { return p.ID == mini_.first; });
    if (it != prompts_.end()) {
      const int d = above + static_cast<int>(it - prompts_.begin()) - mini_.above;
      const float dy = static_cast<float>(d) * mini_.rowH;
      const float y = std::max(0.0f, mini_.scroll.Y + dy);
      // A written offset is taken at the next layout, without a glide.
      mini_.scroll.Y = y;
      mini_.glide.Shift(dy);
    }
  }
  mini_.first = first;
  mini_.above = above;
}

// Loads one page at a time while the outline is open; added rows ask for another frame, so paging
// goes on until HasMore is false, and a page without rows requests none.
void Chat::fillTOC(Context& c) {
  if (!mini_.fill || !HasMore || LoadingOlder) return;
  if (LoadOlder() > 0) c.AnimationFrame();
}

}  // namespace nadro::chat
