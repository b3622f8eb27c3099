/*
 * Draws the toolkit's toasts as cards in its viewport. Toasts sets the viewport's spacing and the
 * width limit and calls toastCard for each toast; toastCard splits the cleaned title into heading
 * and body and sets them beside an icon chosen by type. What a card remembers between builds, its
 * first build time and whether it is expanded, is local state on its root element. Each build
 * works out the card's position from the clock and requests the next build that the movement
 * needs.
 */
#include "internal/kit/toast.h"

#include <algorithm>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

using namespace std::chrono_literals;

namespace {

struct toastState {
  // Zero until the card is first built and fixed from then on; the arrival is timed from here, not
  // from when the toast was raised.
  Time shown{};
  bool expanded = false;
};
// Carries no data, so two keys are always equal and a card finds the same state again at its next
// build.
struct toastStateKey {
  bool operator==(const toastStateKey&) const = default;
};

const ui::Easing& entryCurve() {
  static const ui::Easing e = ui::CubicBezier(0.16f, 1, 0.3f, 1);
  return e;
}

std::string_view trim(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}


}  // namespace

// Line feeds and spaces around the message go first, then it is cut at the first line feed left.
// The body keeps its indentation and inner blank lines: "A\r\n\r\n  b \n" gives "A" and "\n  b". A
// carriage return without a line feed after it stays.
std::pair<std::string, std::string> splitToast(std::string_view message) {
  std::string m;
  m.reserve(message.size());
  for (size_t i = 0; i < message.size(); i++) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    m.push_back(message[i]);
  }
  std::string_view s = trim(m, "\n ");
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return {std::string(base::TrimAsciiSpaceView(s)), ""};
  std::string_view body = s.substr(nl + 1);
  size_t e = body.find_last_not_of("\n ");
  body = e == std::string_view::npos ? std::string_view() : body.substr(0, e + 1);
  return {std::string(base::TrimAsciiSpaceView(s.substr(0, nl))), std::string(body)};
}

std::pair<SVGPtr, Color> toastIcon(const theme::Theme& t, std::string_view type) {
  if (type == "error") return {icons::AlertTriangle, t.Danger};
  if (type == "success") return {icons::Tick, t.DiffAdd};
  // Types are matched exactly; every other one, "warning" and the empty type included, ends here.
  return {icons::InfoCircle, t.InkMid};
}

void toastCard(Context& c, const ui::Toast& toast, float maxWidth, float windowHeight) {
  const auto& t = theme::Of(c);
  ui::ToastParts parts = ui::ToastBase(c, toast);
  Element card = parts.Root;
  Duration left = parts.Left();
  toastState* st = ui::Local<toastState>(card, ui::Key::Of(toastStateKey{}), [] { return toastState{}; });
  if (!st) return;
  Time now = c.Now();
  if (st->shown == Time{}) st->shown = now;
  auto [head, body] = splitToast(WithoutControls(toast.Title, 8192, true));
  // The size counts bytes, so a heading of 25 three-byte characters (75) is already long.
  bool long_ = !body.empty() || head.size() > 72;

  card.Column()
      .MaxWidth(maxWidth)
      .Padding({5, 5, 5, 12})
      .Radius({8})
      .Border(1, t.Line)
      .Background(t.BgCard)
      .Shadow(0, 10, 15, -3, Color(0, 0, 0, 64));
  if (st->expanded) card.Width(maxWidth);

  Duration age = now - st->shown;
  // Arrival wins over departure when both would apply. At age 0 the card is transparent and 16
  // points low; it is opaque once k reaches 2/3, before the movement ends.
  if (age < 320ms) {
    float k = entryCurve()(float(age.count()) / float(Duration(320ms).count()));
    card.Opacity(std::min(1.0f, 1.5f * k)).Translate(0, 16 * (1 - k));
    c.AnimationFrame();
  } else if (left > Duration{} && left < 200ms) {
    // With 100 ms left p is 0.5: half opacity, 3 points low.
    float p = float(left.count()) / float(Duration(200ms).count());
    card.Opacity(p).Translate(0, 6 * (1 - p));
    c.AnimationFrame();
  } else {
    card.Opacity(1);
    // Nothing moves until the departure, so one build at its start is enough: with 3680 ms left it
    // is requested for 3480 ms from now.
    if (left >= 200ms) c.After(left - 200ms);
  }

  card.Children([&] {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).MinHeight(24).Children([&] {
      auto [icon, colour] = toastIcon(t, toast.Type);
      Icon(c, icon, 14, colour).Margin({0, 2, 0, 0});
      Element h = ui::Text(c, head)
                      .FontSize(theme::FS(12))
                      .TextColor(t.Ink)
                      .Grow(1)
                      .Shrink(1)
                      .MinWidth(0);
      if (!theme::SansFamily().empty()) h.Font(theme::SansFamily());
      if (!st->expanded) h.SingleLine().Ellipsis("…");
      ui::Row(c).Gap(2).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
        if (long_) {
          bool expanded = st->expanded;
          std::string label = i18n::T(expanded ? "sidebar.collapse" : "sidebar.expand");
          if (GhostButton(c, label, expanded ? icons::ChevronDown : icons::ChevronRight, 12)) {
            st->expanded = !expanded;
            if (st->expanded) {
              // Raising the toast again under its own ID with a timeout of -1 takes the time limit
              // off. Collapsing does not restore it, so a card once expanded stays until it is
              // dismissed.
              ui::Toast again;
              again.ID = toast.ID;
              again.Title = toast.Title;
              again.Type = toast.Type;
              again.Timeout = Duration(-1);
              c.AddToast(again);
            }
            // The heading above was built with the old state; another build brings the whole card
            // in line.
            c.Invalidate();
          }
        }
        if (st->expanded) {
          // Copies the title as raised, with its original line ends, not the cleaned text on the
          // card.
          if (GhostButton(c, i18n::T("menu.copy"), icons::Copy, 12)) c.Services().WriteClipboard(toast.Title);
          if (GhostButton(c, i18n::T("composer.dismiss"), icons::Cross, 12)) c.CloseToast(toast.ID);
        }
      });
    });
    if (st->expanded && !body.empty()) {
      // The left padding of 22 is the icon's 14, its margin of 2 and the row's gap of 6, which
      // puts the body under the heading. A 600-point window allows 240 points of height, one of
      // 700 or more the full 280.
      ui::Scroll(c).MaxHeight(std::min(280.0f, 0.4f * windowHeight)).Padding({2, 7, 5, 22}).Children([&] {
        ui::Text(c, body).Font("JetBrains Mono").FontSize(theme::FS(11)).TextColor(t.InkMid).PreserveSpaces();
      });
    }
  });
}

void Toasts(Context& c) {
  auto [w, h] = c.Size();
  ui::ToastViewportBase(c, [&c, w, h](Element viewport, const std::vector<ui::Toast>& toasts) {
    viewport.Padding({0, 24, 24, 24}).AlignItems(ui::AlignCenter).Gap(8);
    // 48 is the viewport's 24 points of padding on both sides.
    float maxWidth = std::min(w - 48, 520.0f);
    viewport.Children([&] {
      for (const ui::Toast& t : toasts) toastCard(c, t, maxWidth, h);
    });
  });
}

}  // namespace nadro::kit
