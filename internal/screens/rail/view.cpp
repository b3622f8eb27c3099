// The rail's view: the resize handle, the tab bar, the collapsed strip, the
// tab shortcuts and the small builders the tabs share.
#include <cmath>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/tip.h"
#include "internal/motion/motion.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

// action is the name under which the tab's shortcut is looked up in the bindings; id is what tab_
// is compared with.
struct tabEntry {
  rail::Tab id;
  std::string label;
  icons::Icon icon;
  std::string action;
};

// Built anew on each call, so the labels come from the translations in force at that time. The
// order is that of the segments in the header and the icons in the strip.
std::vector<tabEntry> tabEntries() {
  return {
      {std::string(kTabWeb), i18n::T("rail.tabWeb"), icons::Server, "railWeb"},
      {std::string(kTabFiles), i18n::T("rail.tabFiles"), icons::FolderOutline, "railFiles"},
      {std::string(kTabDiff), i18n::T("rail.tabDiff"), icons::SplitPane, "railDiff"},
  };
}

constexpr float kHandle = 6;

// The badge as the Diff segment shows it: "↑2 ↓1 *".
std::string badgeText(const Badge& b) {
  std::string out;
  // Puts a space before each part except the first, so parts that are left out leave no gap: 2
  // ahead, 0 behind and dirty gives "↑2 *".
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  if (b.Ahead > 0) add("↑" + std::to_string(b.Ahead));
  if (b.Behind > 0) add("↓" + std::to_string(b.Behind));
  if (b.Dirty) add("*");
  return out;
}

}  // namespace

// Translates only a KeyedFailure that has a key known to i18n and no message of its own. In the
// other cases the error's own message is returned, so an unknown key is not itself looked up and
// shown.
std::string localizeError(const base::Error& err) {
  if (!err) return "";
  if (const KeyedFailure* f = base::As<KeyedFailure>(err); f && f->Message.empty() && !f->Key.empty()) {
    if (i18n::Exists(f->Key)) {
      i18n::Vars vars;
      for (const auto& [k, v] : f->Params) vars[k] = v;
      return i18n::T(f->Key, vars);
    }
  }
  return err.Message();
}

// Gives an empty list when the action has no binding. Without a Bindings callback the lookup uses
// what ResolveBindings makes of an empty set.
std::vector<std::string> Rail::chordKeys(const std::string& action) const {
  logic::Bindings b = d_.Bindings ? d_.Bindings() : logic::ResolveBindings({});
  auto it = b.find(action);
  if (it == b.end()) return {};
  return logic::FormatChord(it->second);
}

kit::Frame Rail::frame(ui::Context& c) {
  kit::Frame f = kit::FrameOf(c);
  // A time set in the props replaces the frame's clock; pulse follows the same rule, so both run
  // on one time.
  if (p_.Now != ui::Time{}) f.Now = p_.Now;
  return f;
}

float Rail::pulse(ui::Context& c) {
  ui::Time t = p_.Now != ui::Time{} ? p_.Now : (c.Valid() ? c.Now() : ui::Time{});
  // The first call fixes the start, and later calls measure from it, so everything drawn with
  // pulse shares one phase.
  if (!born_) born_ = t;
  // The step is a thirtieth of a second.
  kit::RebuildStep(c, std::chrono::nanoseconds(33'333'333));
  return motion::Pulse(t - *born_);
}

// Reads the same pill_ that header passes to the segmented control, at a time chosen by the
// caller.
std::tuple<float, float, bool> Rail::TabThumb(ui::Time t) { return pill_.Rect(kit::Frame{t, false}); }

void Rail::header(ui::Context& c, const rail::Tab& tab, const Props&) {
  const theme::Theme& t = theme::Of(c);
  auto [b, known] = DiffBadge();
  (void)known;
  auto tabs = tabEntries();
  std::vector<kit::Segment> segs;
  // The first segment stays selected when tab matches none of the entries.
  int selected = 0;
  for (size_t i = 0; i < tabs.size(); i++) {
    kit::Segment s;
    s.Label = tabs[i].label;
    s.Keys = chordKeys(tabs[i].action);
    if (tabs[i].id == kTabDiff && b.Shows()) {
      s.Badge = [b, &t](ui::Context& c) {
        if (b.Ahead > 0) kit::Mono(c, "↑" + std::to_string(b.Ahead), 9, t.DiffAdd);
        if (b.Behind > 0) kit::Mono(c, "↓" + std::to_string(b.Behind), 9, t.DiffDel);
        if (b.Dirty) kit::Mono(c, "*", 9, t.Warn);
      };
    }
    if (tabs[i].id == tab) selected = int(i);
    segs.push_back(std::move(s));
  }
  ui::Row(c).Height(52).Shrink(0).Gap(4).PaddingX(12).AlignItems(ui::AlignCenter).Children([&] {
    int clicked = kit::SegmentedHeight(c, frame(c), &pill_, ui::Key("rail-tabs"), selected, segs, 0);
    // A negative result means no click. tab is a reference to tab_ when View calls this, so the
    // assignment comes after the last use of tab. View compares tab_ again after header returns,
    // so a click on Web or Files shows that tab's body in the same pass.
    if (clicked >= 0 && size_t(clicked) < tabs.size()) tab_ = tabs[clicked].id;
  });
}

// Sync and syncTabs run before the closed_ check, so they see the new props even when nothing is
// drawn.
void Rail::View(ui::Context& c, const Props& p) {
  Sync(p);
  syncTabs(tab_, p);
  if (closed_) return;
  services_ = c.Services();
  ui::Row(c)
      .Width(Width() + kHandle)
      .Shrink(0)
      .MinHeight(0)
      .AlignItems(ui::AlignStretch)
      .Children([&] {
        ui::Element handle = ui::Box(c).Width(kHandle).Shrink(0).Role(ui::RoleSplitter);
        // Reported for every frame while the primary button is held.
        auto [dx, dy, dragged] = handle.Cursor(ui::Cursor::ResizeLeftRight).Dragged();
        (void)dy;
        // Called on each pass, also with dragged false, and not only during a drag.
        resizeFrame(dragged, dx);
        ui::Column(c).Grow(1).MinWidth(0).MinHeight(0).Children([&] {
          // The Diff tab takes the whole column, and header is not called for it here. While
          // suspended it falls through to the block below, which then shows the header with no
          // body; Files loses its body in the same way, and Web keeps its own.
          if (tab_ == kTabDiff && !p.Suspended) {
            diffTabView(c, p);
            return;
          }
          kit::Block(c).Grow(1).Children([&] {
            header(c, tab_, p);
            if (tab_ == kTabWeb) webTab(c, p);
            if (tab_ == kTabFiles && !p.Suspended) filesTabView(c, p);
          });
        });
      });
}

void Rail::stripIcon(ui::Context& c, const rail::Tab& tab) {
  const theme::Theme& t = theme::Of(c);
  for (const tabEntry& e : tabEntries()) {
    if (e.id != tab) continue;
    // The id in the key keeps the icons apart, since all of them are built by this same code.
    c.Key("strip:" + e.id);
    ui::Element box = ui::Box(c).Size(16, 16).Shrink(0).Role(ui::RoleButton).Label(e.label).Cursor(
        ui::Cursor::PointingHand);
    kit::ShortcutTip(c, box, e.label, chordKeys(e.action), kit::TipLeft, kit::AlignCentreTip, false);
    ui::Color ink = box.Hovered() ? t.InkMid : t.InkDim;
    auto [b, known] = DiffBadge();
    (void)known;
    // The dot drawn below shows only that there is something to report, so the counts go into the
    // button's value as text, such as "↑2 ↓1 *".
    if (e.id == kTabDiff && b.Shows()) box.Value(badgeText(b));
    box.Children([&] {
      kit::Icon(c, e.icon, 16, ink);
      if (e.id == kTabDiff && b.Shows()) {
        ui::Text(c, "●")
            .Absolute()
            .Top(-4)
            .Right(-6)
            .FontSize(theme::FS(7))
            .TextColor(b.Dirty ? t.Warn : t.AccentDim);
      }
    });
    if (box.Clicked()) {
      // The tab is chosen before the rail is asked to open, so it opens on the icon that was
      // clicked. Without a SetCollapsed callback only the choice is kept.
      tab_ = e.id;
      if (d_.SetCollapsed) d_.SetCollapsed(false);
    }
  }
}

void Rail::Strip(ui::Context& c, const Props& p) {
  Sync(p);
  // The collapsed rail shows no tab bodies, so they are unmounted here where View would sync them.
  // This happens before the closed_ check too.
  unmountTabs();
  if (closed_) return;
  services_ = c.Services();
  kit::Block(c).Width(48).Shrink(0).AlignItems(ui::AlignCenter).Gap(14).Padding({18, 0, 0, 0}).Children([&] {
    for (const tabEntry& e : tabEntries()) stripIcon(c, e.id);
  });
}

// Goes through the tabs in order and passes over actions that have no binding or whose chord
// cannot be turned into a UI key.
void Rail::Shortcuts(ui::Context& c) {
  logic::Bindings b = d_.Bindings ? d_.Bindings() : logic::ResolveBindings({});
  for (const tabEntry& e : tabEntries()) {
    auto it = b.find(e.action);
    if (it == b.end()) continue;
    auto k = logic::ChordToUI(it->second);
    if (!k) continue;
    if (c.Shortcut(k->Mods, k->Key)) Show(e.id);
  }
}

// The text is set as the alert's label as well as drawn, so the box carries the whole message
// itself.
ui::Element warning(ui::Context& c, std::string_view text) {
  const theme::Theme& t = theme::Of(c);
  return ui::Row(c)
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .Radius({8})
      .Border(1, t.Danger.Alpha(0.3f))
      .Background(t.Danger.Alpha(0.06f))
      .Padding({6, 10})
      .Role(ui::RoleAlert)
      .Label(text)
      .Children([&] {
        kit::Icon(c, icons::AlertTriangle, 11, t.Danger);
        ui::Text(c, text).FontSize(theme::FS(11)).TextColor(t.DiffDel).Grow(1).MinWidth(0);
      });
}

// The title and whatever extra draws share a row that grows, which pushes detail to the far end.
// extra may be empty, and an empty detail adds no element.
void sectionHead(ui::Context& c, std::string_view title, std::string_view detail,
                 const std::function<void()>& extra, float bottom) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c).Shrink(0).Padding({8, 16, bottom, 16}).AlignItems(ui::AlignCenter).Children([&] {
    ui::Row(c).Grow(1).MinWidth(0).Gap(2).AlignItems(ui::AlignCenter).Children([&] {
      std::string upper(title);
      // toupper is undefined for negative values other than EOF, and char may be signed, hence the
      // cast.
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      // Only the drawn text is in capitals; the heading's label keeps the title as it was passed.
      kit::Label(c, upper, 10, t.InkDim)
          .FixedLineHeight(15)
          .FontWeight(theme::FW(500))
          .LetterSpacing(0.8f)
          .Shrink(1)
          .MinWidth(0)
          .Role(ui::RoleHeading)
          .Label(title);
      if (extra) extra();
    });
    if (!detail.empty()) kit::Mono(c, detail, 10, t.AccentDim).FixedLineHeight(15);
  });
}

ui::Element dimLine(ui::Context& c, std::string_view text, ui::Color color) {
  // The line height is one and a half times the nominal size: 11.5 × 1.5 = 17.25.
  return ui::Text(c, text).FontSize(theme::FS(11.5f)).FixedLineHeight(17.25f).TextColor(color).Padding({8, 16});
}

std::string errText(const base::Error& err) { return err ? localizeError(err) : std::string(); }

}  // namespace nadro::screens::rail
