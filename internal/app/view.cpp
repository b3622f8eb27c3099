// The per-frame view of the App: the title-bar step, the main row with the
// sidebar drawer, the centre column and the rail slot, the toasts, and the
// motion that animates the drawer and the rail between their states.

#include <algorithm>
#include <chrono>

#include "internal/app/app.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/settings.h"
#include "internal/kit/tip.h"
#include "internal/kit/toast.h"
#include "internal/theme/fonts.h"
#include "internal/session/plugin.h"
#include "ruvo/plugins/terminal/view.h"

namespace nadro::app {

namespace {

// cubic-bezier(0, 0, 0.58, 1): the panels' fade after a host-tab switch.
const ui::Easing kFadeEase = ui::CubicBezier(0, 0, 0.58f, 1);

}  // namespace

Time App::frameTime(ui::Context& c) const {
  if (opts_.Clock) return opts_.Clock();
  return c.Valid() ? c.Now() : Time{};
}

void App::View(ui::Context& c) {
  svc_ = c.Services();
  if (opts_.Live) lv_ = opts_.Live->Snapshot();
  // The last frame has been drawn: what it closed can go.
  simGone_.clear();
  reviewGone_.clear();
  runQueued(c);
  registryShortcuts(c);
  checkHost();

  const theme::Theme& th = frameTheme();
  c.SetTheme(&th.UI());
  std::string family = uiFamily();
  theme::SetSansFamily(family);
  c.Root().Font(theme::SansFamily()).FontSize(th.UI().FontSize * theme::FontScale());

  embedShortcuts(c);
  syncEmbedTheme();
  beginMotion(c);
  ui::Column(c).Fill().Background(th.Chrome).TextColor(th.Ink).Children([&] {
    stripStep(c);
    mainRow(c);
  });
  // Overlays, later ones on top.
  dialogsView(c);
  if (termFailed_) {
    termFailed_ = false;
    // The App's error text, until dismissed: nothing else says why there
    // is no terminal.
    c.AddToast({.ID = "terminal-failed",
                .Title = err_,
                .Type = "error",
                .Timeout = std::chrono::seconds(-1)});
  }
  kit::Toasts(c);
  endMotion(c);
  // Once the whole tree is built: the web views get this frame's labels and
  // pins, a waiting comment request, and those no longer shown are closed.
  embeds_->Sync(c);
  followActive(c);

  if (settle_ > 0) {
    --settle_;
    c.After(kSettleStep);
  }
  c.After(kIdleRedraw);
}

// The title-bar step of every frame: the strip's key action, the history
// and the layout flags, the strip itself, and the native menu's tab titles
// when they changed.
void App::stripStep(ui::Context& c) {
  if (std::string id = tabs_.KeyAction(c); !id.empty() && actions_.count(id)) Do(id);
  syncHistory();
  saveLayout();
  tabs_.View(c, chromeEnv());
  auto titles = tabs_.MenuTitles(chromeEnv());
  if (opts_.OnTabTitles && (!menuTitlesSent_ || titles != menuTitles_)) {
    menuTitles_ = titles;
    menuTitlesSent_ = true;
    opts_.OnTabTitles(menuTitles_);
  }
}

void App::beginMotion(ui::Context& c) {
  if (!mo_.layout) {
    mo_.layout = motion::NewLayoutMotion(mo_.sched);
    mo_.layout->OnSettled([this] { settle_ = 3; });
  }
  mo_.now = frameTime(c);
  mo_.still = c.Preferences().ReduceMotion;
  mo_.sched.Run(mo_.now);

  bool open = !sidebarHidden_ && !maxd_;
  if (mo_.started && open != mo_.drawerOpen && !mo_.still) mo_.layout->Mark(kLayoutMotion);
  mo_.drawerOpen = open;
  mo_.drawer.Set(open ? 1 : 0, mo_.now, kLayoutMotion, motion::EaseOutQuint, mo_.still);

  std::string key;
  float width = 0;
  if (maxd_) {
    key = "hidden";
  } else if (railCollapsed_) {
    key = "strip";
    width = kRailStripWidth;
  } else {
    key = "full";
    width = railWidth() + 6;
  }
  if (key == mo_.railKey) {
    if (!mo_.rail.Moving(mo_.now))
      mo_.rail.Jump(width);
    else
      mo_.rail.Set(width, mo_.now, kLayoutMotion, motion::EaseOutQuint);
  } else if (!mo_.started || mo_.still) {
    mo_.rail.Jump(width);
  } else {
    mo_.layout->Mark(kLayoutMotion);
    mo_.rail.Set(width, mo_.now, kLayoutMotion, motion::EaseOutQuint);
  }
  if (key == "full")
    mo_.railStrip = false;
  else if (key == "strip" && !mo_.rail.Moving(mo_.now))
    mo_.railStrip = true;
  mo_.railKey = key;
  mo_.started = true;
}

void App::endMotion(ui::Context& c) {
  if (mo_.drawer.Moving(mo_.now) || mo_.rail.Moving(mo_.now)) c.AnimationFrame();
  auto [wait, pending] = mo_.sched.Next();
  if (pending) c.After(std::max<Duration>(wait, std::chrono::milliseconds(1)));
}

float App::drawerValue() { return mo_.drawer.Value(mo_.now); }

// The rail keeps its width and its handle drags it, so the slot reads it
// from the rail every frame.
float App::railWidth() const { return rail_->Width(); }

std::pair<float, float> App::railSlot() {
  float content = mo_.railStrip ? kRailStripWidth : railWidth() + 6;
  return {mo_.rail.Value(mo_.now), content};
}

float App::panelFade(ui::Context& c) {
  bool sw = switching();
  if (!mo_.held || sw || mo_.still) {
    if (!mo_.fade.IsSet() || mo_.still) mo_.fade.Jump(1);
  } else {
    mo_.fade.Jump(0);
    mo_.fade.Set(1, mo_.now, kPanelFade, kFadeEase);
  }
  mo_.held = sw;
  if (mo_.fade.Moving(mo_.now)) c.AnimationFrame();
  return mo_.fade.Value(mo_.now);
}

void App::mainRow(ui::Context& c) {
  ui::Row(c).Grow(1).MinHeight(0).AlignItems(ui::AlignStretch).Children([&] {
    float d = drawerValue();
    bool sw = switching();
    float fade = panelFade(c);
    if (d > 0) {
      // During a switch the drawer's place is held empty.
      if (sw)
        ui::Box(c).Width(sidebarW_ * d).Shrink(0);
      else
        drawer(c, d, fade);
    }
    ui::Row(c)
        .Key(ui::Key::Of(std::string("block")))
        .Grow(1)
        .MinWidth(0)
        .MinHeight(0)
        .AlignItems(ui::AlignStretch)
        .Padding({0, 6, 6, 6 * (1 - d)})
        .Children([&] {
          center(c);
          auto [w, content] = railSlot();
          (void)content;
          if (w <= 0) {
            // Without a slot the rail still follows the session.
            rail_->Sync(railProps());
            return;
          }
          if (sw)
            heldRail(c, w);
          else
            ui::Row(c).Shrink(0).AlignItems(ui::AlignStretch).Opacity(fade).Children([&] { railSlotView(c); });
        });
  });
}

void App::heldRail(ui::Context& c, float width) {
  ui::Row(c).Width(width).Shrink(0).Padding({0, 0, 0, 6}).AlignItems(ui::AlignStretch).Children([&] {
    kit::Block(c).Grow(1);
  });
}

void App::center(ui::Context& c) {
  followed_ = surfaceKey();
  embeds_->Follow(followed_);
  screens::embed::Slots s;
  s.Surface = [this](ui::Context& c) { sessionSurface(c); };
  // Above a preview in full: the block's header (its frame step runs there
  // while its body is hidden), else the local one.
  s.Header = [this](ui::Context& c) {
    if (opts_.Session)
      opts_.Session->Header(c, sessionFrame());
    else
      sessionHeader(c);
  };
  // The tab strip's connecting cover hides the centre while a switch or a
  // pick runs.
  s.Overlay = [this](ui::Context& c) { tabs_.Cover(c, chromeEnv()); };
  ui::Column(c).Grow(1).MinWidth(0).MinHeight(0).Children([&] { embeds_->View(c, s); });
  pruneReview();
  followSim();
  pruneSim();
}

void App::sessionSurface(ui::Context& c) {
  if (!opts_.Session) {
    sessionHeader(c);
    terminal(c);
    return;
  }
  opts_.Session->View(c, sessionFrame());
  focusTerm_ = false;
}

screens::session::Frame App::sessionFrame() {
  screens::session::Frame f;
  f.Live = lv_;
  f.Maximized = maxd_;
  f.OnToggleMaximize = [this] { toggleMaximize(); };
  f.Compact = embeds_->Current() && embeds_->Split();
  f.Moving = layoutMoving();
  f.Focus = focusTerm_;
  return f;
}

void App::sessionHeader(ui::Context& c) {
  const auto& t = theme::Of(c);
  auto s = activeSession();
  std::string title = s ? s->Title() : "local machine";
  bool detached = s && s->Exited;
  std::string folder;
  if (s) folder = session::Tilde(s->Dir(opts_.Workspace ? opts_.Workspace->Root : std::string()));
  ui::Row(c).Height(52).Shrink(0).Gap(12).PaddingX(16).AlignItems(ui::AlignCenter).Background(t.Header).Children([&] {
    kit::Icon(c, icons::TerminalPrompt, 16, t.InkMid);
    ui::Column(c).Grow(1).MinWidth(0).Gap(1).Children([&] {
      ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
        ui::Text(c, title)
            .FontSize(14.5f)
            .TextColor(t.Ink)
            .FontWeight(400)
            .LetterSpacing(-0.36f)
            .LineHeight(18)
            .Shrink(1)
            .MinWidth(0);
      });
      ui::Row(c).Gap(10).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
        ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Shrink(0).Children([&] {
          kit::Dot(c, 6, detached ? t.Danger : t.Accent);
          kit::Mono(c, detached ? "detached" : "attached", 10.5f, detached ? t.Danger : t.InkMid).LineHeight(14);
        });
        ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).MinWidth(0).Shrink(1).Children([&] {
          kit::Icon(c, icons::FolderOutline, 10, t.InkDim);
          kit::Mono(c, folder, 10.5f, t.InkDim).LineHeight(14).Shrink(1).MinWidth(0);
        });
        if (s && git_ && !git_->Branch.empty()) {
          ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).MinWidth(0).Shrink(1).Children([&] {
            kit::Icon(c, icons::GitBranch, 9, t.InkDim);
            kit::Mono(c, git_->Branch, 10.5f, t.InkDim).LineHeight(14).Shrink(1).MinWidth(0);
            if (git_->Dirty()) ui::Text(c, "\u25CF").FontSize(theme::FS(8)).TextColor(t.Warn);
          });
        }
      });
    });
    bool restore = maxd_;
    std::string label = restore ? "Restore panels" : "Maximize";
    ui::Element b = ui::Row(c).PaddingX(4).Shrink(0).AlignItems(ui::AlignCenter).Label(label).Role(ui::RoleButton);
    bool hovered = b.Hovered();
    b.Children([&] { kit::Icon(c, restore ? icons::Minimize : icons::Maximize, 14, hovered ? t.InkMid : t.InkDim); });
    kit::Tooltip(c, b, label);
    if (b.Clicked()) toggleMaximize();
  });
}

void App::terminal(ui::Context& c) {
  const auto& t = theme::Of(c);
  auto s = activeSession();
  ui::Box(c).Grow(1).MinWidth(0).MinHeight(0).Padding({6, 8, 6, 14}).Background(t.BgTerm).Children([&] {
    if (s) {
      // The session's terminal view fills this box; during a layout motion
      // it keeps its size from before, so its grid does not reflow at every
      // step.
      ui::Element box = ui::Box(c).Key(ui::Key::Of(int64_t(s->ID))).Fill().Clip();
      bool hold = layoutMoving() && mo_.termBox.W > 0;
      if (!hold) {
        if (auto b = box.Bounds(); b.W > 0) mo_.termBox = b;
      }
      auto* term = dynamic_cast<session::PluginTerminal*>(s->Term.get());
      if (!term) return;
      box.Children([&] {
        ui::Element v = ruvo::plugins::terminal::View(c, term->Term());
        if (hold) v.Width(mo_.termBox.W).Height(mo_.termBox.H);
        else v.Grow(1).FillWidth().FillHeight();
        if (focusTerm_) {
          v.Focus();
          focusTerm_ = false;
        }
      });
      return;
    }
    if (opts_.Empty) return;
    ui::Column(c).Fill().Gap(8).Center().Children([&] {
      ui::Text(c, "No terminal open").FontSize(theme::FS(13)).TextColor(t.InkDim);
      if (kit::Pill(c, "New terminal", false)) newSession();
    });
  });
}

}  // namespace nadro::app
