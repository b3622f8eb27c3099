// The centre of the main window around the session surface: the surface
// alone, the preview in place of the session body, or both side by side
// with a draggable divider; the panel's header buttons and body, and the
// same commands as palette entries.
#include <cmath>

#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/screens/embed/embed.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::embed {

namespace {

constexpr float kDivider = 6;
// The panel's width until the row has been measured once; from then on the fraction decides.
constexpr float kFirstWidth = 420;

// Slots are optional: calling an empty std::function would throw, so an unset slot draws nothing.
void slot(ui::Context& c, const std::function<void(ui::Context&)>& f) {
  if (f) f(c);
}

// "open in browser ↗" without its trailing arrow, for menu rows.
std::string withoutArrow(std::string label) {
  constexpr std::string_view arrow = " ↗";
  // Sizes count bytes: the space and the three-byte arrow make 4, so the cut never lands inside a
  // character. A label without this ending comes back unchanged.
  if (label.ends_with(arrow)) label.resize(label.size() - arrow.size());
  return label;
}

// Outside text as shown (titles and page addresses, a factory's error):
// control characters removed, at most 256 bytes.
std::string plain(std::string_view text) { return kit::WithoutControls(text, 256, false); }

// Turns a file's diff into a preview of the file itself: "diff · src/a.go" with the path
// "src/a.go" gets the plain path as its title. Callers check first that the path is not empty,
// because body() hands no file preview without a path to the File renderer.
Embed fileOf(const Embed& e) {
  Embed f;
  f.Kind = "file";
  f.Title = e.Path;
  f.Path = e.Path;
  f.URL = e.URL;
  return f;
}

}  // namespace

// The bindings are asked for on each call and not kept, so a tooltip follows a change to them. An
// action without a binding gives no keys.
std::vector<std::string> Host::chordKeys(const std::string& action) const {
  logic::Bindings b = opts_.Bindings ? opts_.Bindings() : logic::ResolveBindings({});
  auto it = b.find(action);
  if (it == b.end()) return {};
  return logic::FormatChord(it->second);
}

// Runs on every split frame, dragged or not: the first dragged frame begins the resize, the first
// undragged one after it ends it, and idle frames return early. In a row 1000 wide, a drag of 100
// to the right takes the panel from 0.5 to 0.4.
void Host::resizeFrame(bool dragged, float dx) {
  if (!dragged) {
    if (!resizing_) return;
    resizing_ = false;
    frac_->End();
    return;
  }
  if (!resizing_) {
    resizing_ = true;
    resizeAcc_ = 0;
    frac_->Begin(0, rowWidth_);
  }
  // Summed over the drag, so a clamp at a bound does not lose the pointer.
  resizeAcc_ += dx;
  frac_->Move(resizeAcc_);
}

// Queued work runs before open_ is read, so a preview it opens or closes already counts in this
// frame. surfaceFocus_ is only measured in the split layout; the other two clear it, or a true
// from an earlier split frame would linger.
void Host::View(ui::Context& c, const Slots& s) {
  runQueued(c);
  if (!open_) {
    surfaceFocus_ = false;
    kit::Block(c).Grow(1).Children([&] {
      slot(c, s.Surface);
      slot(c, s.Overlay);
    });
    return;
  }
  // A copy: the header's buttons may change the open preview.
  const Embed e = *open_;
  // Alone, the preview replaces the session body: the Surface slot is not called at all, while
  // Header and Overlay still are.
  if (!split_) {
    surfaceFocus_ = false;
    kit::Block(c).Grow(1).Children([&] {
      slot(c, s.Header);
      panel(c, e, false);
      slot(c, s.Overlay);
    });
    return;
  }
  c.Key("embed-split");
  ui::Element row = ui::Row(c).Grow(1).MinWidth(0).MinHeight(0).AlignItems(ui::AlignStretch);
  rowWidth_ = row.LayoutBounds().W;
  // Rounded down to a whole width: 0.5 of a row of 1001 gives 500. The session takes what the
  // panel and the divider leave, so a row of 1000 splits into 494, 6 and 500.
  const float width = rowWidth_ > 0 ? std::floor(float(frac_->Value() * double(rowWidth_))) : kFirstWidth;
  panelWidth_ = width;
  // The row is measured by this frame's layout: the next frame sizes the panel.
  if (rowWidth_ <= 0) c.AnimationFrame();
  row.Children([&] {
    ui::Element session = kit::Block(c).Grow(1).MinWidth(0).Children([&] {
      slot(c, s.Surface);
      slot(c, s.Overlay);
    });
    // Overlay is a child of the same block, so focus inside it counts as focus on the surface too.
    surfaceFocus_ = session.FocusWithin();
    ui::Element divider = ui::Box(c)
                              .Width(kDivider)
                              .Shrink(0)
                              .Role(ui::RoleSplitter)
                              .Label("Resize")
                              .Cursor(ui::Cursor::ResizeLeftRight);
    // Only the horizontal part matters. The width was already computed above, so a movement
    // handled here shows in the next frame.
    auto [dx, dy, dragged] = divider.Dragged();
    (void)dy;
    resizeFrame(dragged, dx);
    kit::Block(c).Width(width).Shrink(0).Children([&] { panel(c, e, true); });
  });
}

void Host::panel(ui::Context& c, const Embed& e, bool sideBySide) {
  const theme::Theme& t = theme::Of(c);
  ui::Column(c).Grow(1).MinWidth(0).MinHeight(0).Children([&] {
    ui::Element head =
        ui::Row(c).Shrink(0).Gap(10).PaddingX(16).AlignItems(ui::AlignCenter).Background(t.Header);
    if (sideBySide) {
      head.Height(52).Background(t.BgTerm).BorderWidth({0, 0, 1, 0}).BorderColor(t.Ink.Alpha(0.04f));
    } else {
      head.PaddingY(4);
    }
    head.Children([&] {
      kit::Mono(c, plain(e.Title), 11, t.InkMid).Grow(1).Shrink(1).MinWidth(0);
      ui::Row(c).Shrink(0).Gap(2).AlignItems(ui::AlignCenter).Children([&] { buttons(c, e); });
    });
    body(c, e);
  });
}

// Draws the button and returns true in the frame it is clicked. Hover and click are both masked
// with disabled here, so callers need no check of their own. The key comes from the label, so
// buttons in one row need different labels.
bool Host::iconButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                      const std::shared_ptr<const ui::SVG>& icon, bool active, bool disabled) {
  const theme::Theme& t = theme::Of(c);
  c.Key("btn:" + label);
  ui::Element b = ui::Row(c)
                      .Size(26, 26)
                      .Shrink(0)
                      .Center()
                      .Radius({4})
                      .Role(ui::RoleButton)
                      .Label(label)
                      .AccessDisabled(disabled)
                      .Checked(active);
  bool hovered = !disabled && b.Hovered();
  ui::Color ink = hovered ? t.Ink : active ? t.Accent : t.InkDim;
  if (disabled) {
    ink = active ? t.Accent : t.InkDim;
    b.Opacity(0.4f);
  }
  b.Children([&] { kit::Icon(c, icon, 14, ink); });
  kit::ShortcutTip(c, b, label, keys, kit::TipBelow, kit::AlignEndTip, false);
  return !disabled && b.Clicked();
}

// e is the copy made by View(), so it stays valid for the later buttons even when an earlier one
// opens another preview.
void Host::buttons(ui::Context& c, const Embed& e) {
  const theme::Theme& t = theme::Of(c);
  if (e.IsVesk() && opts_.Renderers.SimulatorButtons) {
    opts_.Renderers.SimulatorButtons(c, e);
    ui::Box(c).Size(1, 16).Shrink(0).MarginX(4).Background(t.Line);
  }
  if (iconButton(c, tr(split_ ? "embed.exitSideBySide" : "embed.sideBySide"), {}, icons::SplitView, split_,
                 false))
    ToggleSplit();
  if (e.Kind == "web" && opts_.Quotes && opts_.Quotes->CanComment()) {
    webState* st = activeWeb();
    bool ready = st && st->ready, on = st && st->comment, draft = st && st->draft;
    std::string label = tr(ready ? "composer.quoteSelection" : "embed.commentUnavailable");
    // An open draft locks the button. A page that is not ready locks it too, unless comment mode
    // is on: ready false, on true and draft false leaves it enabled, so the mode can still be
    // switched off.
    if (iconButton(c, label, {}, icons::MessageCirclePlus, on, draft || (!ready && !on))) ToggleCommentMode();
  }
  if (e.IsWeb()) {
    // The header is built before body() calls ensureWeb(), so there may be no web state yet; the
    // button is then shown disabled.
    webState* st = activeWeb();
    if (iconButton(c, tr("desktopEmbed.reload"), {}, icons::RefreshArrows, false, !st || !st->view)) reload();
  }
  // iconButton() draws as well as reports the click, so the condition has to stand before it; the
  // other way round, the button would appear on every preview.
  if (e.ShowsCode() && iconButton(c, tr("desktopEmbed.wrapLines"), {}, icons::WrapText, wrap_, false))
    ToggleWrap();
  if (e.Kind == "diff-file" && !e.Path.empty() &&
      iconButton(c, tr("embed.viewFile"), {}, icons::FileCode, false, false))
    Open(fileOf(e));
  if (!e.URL.empty() && (e.IsWeb() || e.IsVesk() || e.Kind == "html") &&
      iconButton(c, tr("embed.openInBrowser"), {}, icons::ExternalLink, false, false) && opts_.OpenExternal)
    opts_.OpenExternal(e.URL);
  if (iconButton(c, tr("embed.close"), chordKeys("togglePreview"), icons::Cross, false, false)) closeButton();
}

// The first matching kind whose renderer is set wins. Web pages need no renderer, since their view
// comes from the web state. Whatever matches nothing, such as a diff without a Diff renderer, ends
// at the centred title.
void Host::body(ui::Context& c, const Embed& e) {
  const theme::Theme& t = theme::Of(c);
  const Renderers& r = opts_.Renderers;
  auto grown = [](ui::Element el) {
    // A renderer may return an invalid element; it is then left alone.
    if (el.Valid()) el.Grow(1).MinWidth(0).MinHeight(0);
  };
  if (e.Kind == "file" && !e.Path.empty() && r.File) return grown(r.File(c, e, comments()));
  if (((e.Kind == "diff-file" && !e.Path.empty()) || e.Kind == "diff") && r.Diff)
    return grown(r.Diff(c, e, comments()));
  if (e.Kind == "markdown" && r.Markdown) return grown(r.Markdown(c, e));
  if (e.Kind == "html" && r.HTML) return grown(r.HTML(c, e));
  if (e.IsVesk() && r.Simulator) return grown(r.Simulator(c, e));
  if (e.IsWeb()) {
    webState* st = ensureWeb(e);
    c.Key("embed-web");
    ui::Column(c)
        .Grow(1)
        .MinWidth(0)
        .MinHeight(0)
        .Background(t.BgTerm)
        .Radius({0, 0, 12, 12})
        .Children([&] {
          // With neither a view nor an error, only the background shows.
          if (st->view) {
            ui::Element v = st->view->View(c);
            if (v.Valid()) v.Grow(1).MinWidth(0).MinHeight(0).Radius({0, 0, 12, 12});
          } else if (!st->err.empty()) {
            ui::Box(c).Grow(1).MinHeight(0).Center().Children([&] {
              ui::Text(c, plain(st->err)).FontSize(theme::FS(12)).TextColor(t.InkDim);
            });
          }
        });
    return;
  }
  ui::Box(c).Grow(1).MinHeight(0).Center().Children([&] {
    ui::Text(c, plain(e.Title)).FontSize(theme::FS(12)).TextColor(t.InkDim);
  });
}

// Empty while no preview is open. The entries capture this, so they must not be run after the Host
// is gone.
std::vector<kit::MenuItem> Host::MenuItems() {
  std::vector<kit::MenuItem> out;
  if (!open_) return out;
  const Embed e = *open_;
  auto item = [&](std::string key, std::string label, icons::Icon icon, bool checked, std::function<void()> run) {
    kit::MenuItem m;
    m.Key = std::move(key);
    m.Label = std::move(label);
    m.Icon = std::move(icon);
    m.Checked = checked;
    m.Do = std::move(run);
    out.push_back(std::move(m));
  };
  // Not checked even in split mode, because the label already changes to the way out.
  item("split", tr(split_ ? "embed.exitSideBySide" : "embed.sideBySide"), icons::SplitView, false,
       [this] { ToggleSplit(); });
  if (e.IsWeb()) {
    // Left out entirely until there is a view, where the header shows a disabled button instead.
    if (webState* st = activeWeb(); st && st->view) {
      item("reload", tr("desktopEmbed.reload"), icons::RefreshArrows, false, [this] { reload(); });
    }
  }
  if (e.ShowsCode()) item("wrap", tr("desktopEmbed.wrapLines"), icons::WrapText, wrap_, [this] { ToggleWrap(); });
  // Captures a copy of the preview, so the entry still opens the file it was listed for if another
  // preview has been opened since.
  if (e.Kind == "diff-file" && !e.Path.empty())
    item("view-file", tr("embed.viewFile"), icons::FileCode, false, [this, e] { Open(fileOf(e)); });
  if (!e.URL.empty() && (e.IsWeb() || e.IsVesk() || e.Kind == "html") && opts_.OpenExternal) {
    item("open-browser", withoutArrow(tr("embed.openInBrowser")), icons::ExternalLink, false,
         [this, e] { opts_.OpenExternal(e.URL); });
  }
  item("close", tr("palette.closePreview"), icons::Cross, false, [this] { closeButton(); });
  return out;
}

}  // namespace nadro::screens::embed
