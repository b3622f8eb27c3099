// The block's drawing: the body and the offline prompt.
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/plain.h"
#include "internal/logic/host_target.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/chatsurface.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::session {

namespace {

using theme::kMono;
constexpr size_t kMaxShown = 240;

// Outside text as shown: control characters dropped, at most kMaxShown
// bytes, cut on a character boundary.
std::string plain(std::string_view s) { return kit::WithoutControls(s, kMaxShown, false); }

}  // namespace

// An empty host means the local machine, whose texts take no variables.
OfflineText offlineText(const std::string& host) {
  OfflineText t;
  if (host.empty()) {
    t.Title = i18n::T("offline.titleLocal");
    t.Body = i18n::TransSegments("offline.bodyLocal", nullptr);
  } else {
    // The SSH target is derived from the raw host and cleaned afterwards, so both values pass
    // through plain() before they reach the translated text.
    i18n::Vars vars{{"host", plain(host)}, {"sshTarget", plain(logic::SSHCommandTarget(host))}};
    t.Title = i18n::T("offline.titleRemote", vars);
    t.Body = i18n::TransSegments("offline.bodyRemote", &vars);
  }
  return t;
}

// The binding is looked up again on each call, so a changed chord takes effect at the next draw.
// Without bindings, without a "toggleView" entry or with a chord that can't be converted, no
// shortcut is registered.
void Block::shortcuts(ui::Context& c) {
  auto bindings = opts_.Shortcuts->Bindings();
  if (!bindings) return;
  auto it = bindings->find("toggleView");
  if (it == bindings->end()) return;
  // Ctrl+J; in a focused terminal the platform reads Ctrl+Shift+J as it.
  if (auto key = logic::ChordToUI(it->second)) c.OnWindowShortcut(key->Mods, key->Key, [this] { ToggleView(); });
}

// Draws the whole block: header, body, then the offline prompt. Header() runs the same steps
// without the body, so calling both for one frame would step the block and register the shortcut
// twice.
void Block::View(ui::Context& c, const Frame& f) {
  Step(f);
  shortcuts(c);
  const auto& t = theme::Of(c);
  if (pool_) pool_->ApplyTheme(t);
  headerView(c, f);
  ui::Element body = ui::Column(c).Grow(1).MinWidth(0).MinHeight(0).Background(t.BgTerm);
  body.Children([&] {
    // Any view other than chat falls to the terminal, and Chat() is reached only when the chat is
    // what gets drawn.
    if (sf_.View != kViewChat) {
      terminalView(c, f);
      return;
    }
    auto& chat = Chat();
    // The drop area is the whole body, so a drop doesn't have to hit the composer itself.
    chat.input().DropArea(body);
    // A one-time request: it is cleared as it is served, otherwise every draw would pull the focus
    // back to the input. The terminal branch returns earlier and leaves the flag as it is.
    if (focusSurface_) {
      focusSurface_ = false;
      chat.input().Focus();
    }
    // The composer is the chat's overlay, floating over the rows' bottom.
    ui::Column(c).Grow(1).MinWidth(0).MinHeight(0).Children([&] { chat.view().View(c); });
  });
  offlinePrompt(c);
}

void Block::Header(ui::Context& c, const Frame& f) {
  Step(f);
  shortcuts(c);
  if (pool_) pool_->ApplyTheme(theme::Of(c));
  headerView(c, f);
  offlinePrompt(c);
}

// Does nothing unless the block is offline, so callers can call it on every draw. The failure
// detail is looked up only for a remote host.
void Block::offlinePrompt(ui::Context& c) {
  if (!Offline()) return;
  const auto& t = theme::Of(c);
  std::string host = lv_.ActiveHost;
  OfflineText text = offlineText(host);
  std::string detail = host.empty() ? std::string() : OfflineDetail(host);
  // The flag is a local that starts as true on every draw, so a dismissal written to it by the
  // dialog doesn't last; only Offline() turning false removes the prompt.
  bool open = true;  // the prompt stays until the daemon answers
  c.Key("offline-prompt");
  kit::CenteredDialog(
      c, &open,
      [&](ui::Element card) {
        card.Padding({24}).Shadow(0, 20, 40, -20, ui::Color(0, 0, 0, 128)).Label(text.Title);
        ui::Row(c).Gap(8).Margin({0, 0, 8, 0}).AlignItems(ui::AlignCenter).Children([&] {
          ui::Box(c).Width(8).Height(8).Radius({4}).Background(t.Danger);
          ui::Text(c, text.Title)
              .FontSize(theme::FS(15))
              .LineHeight(22.5f / 15)
              .FontWeight(theme::FW(500))
              .TextColor(t.Danger);
        });
        // The detail is outside text, so it goes through plain(), and its row is left out when
        // there is none.
        if (!detail.empty())
          ui::Text(c, plain(detail))
              .Font(std::string(kMono))
              .FontSize(theme::FS(11))
              .LineHeight(16.5f / 11)
              .TextColor(t.Danger.Alpha(0.8f))
              .Margin({0, 0, 8, 0});
        ui::RichText(c, {})
            .FontSize(theme::FS(12.5f))
            .LineHeight(1.625f)
            .TextColor(t.InkMid)
            .Margin({0, 0, 20, 0})
            .Children([&] {
              // The translated body comes in tagged segments: "cmd" ones are set in the mono font
              // and accent colour, the others keep the paragraph's style.
              for (const auto& seg : text.Body) {
                if (seg.Text.empty()) continue;
                auto e = ui::Text(c, seg.Text);
                if (seg.Tag == "cmd") e.Font(std::string(kMono)).TextColor(t.AccentDim);
              }
            });
        ui::Row(c).Gap(10).Children([&] {
          // While a reconnect runs, reconnecting_ changes the label, marks the button busy, dims
          // it, adds the spinner and turns off the hover colour. One string serves as both the
          // visible text and the accessible label, so they can't differ.
          std::string label = reconnecting_ ? i18n::T("offline.retrying") : i18n::T("offline.retry");
          ui::Element b = ui::ButtonBase(c)
                              .Shrink(0)
                              .Gap(8)
                              .AlignItems(ui::AlignCenter)
                              .Radius({10})
                              .Padding({8, 16})
                              .Border(1, t.Accent.Alpha(0.4f))
                              .Role(ui::RoleButton)
                              .Label(label)
                              .Busy(reconnecting_);
          if (reconnecting_) b.Opacity(0.7f);
          else if (b.Hovered()) b.Background(t.Accent.Alpha(0.1f));
          b.Children([&] {
            if (reconnecting_) kit::LoaderStroke(c, 12, 1.5f, t.Accent);
            ui::Text(c, label)
                .FontSize(theme::FS(12.5f))
                .LineHeight(18.75f / 12.5f)
                .FontWeight(theme::FW(500))
                .TextColor(t.Accent)
                .SingleLine();
          });
          // Clicks during a running attempt are ignored, so the button can't start a second one.
          if (!reconnecting_ && b.Clicked()) Retry();
          // The second button exists only if the owner supplied a handler. It doesn't look at
          // reconnecting_, so the user can switch machines while a retry is still running.
          if (opts_.OnSwitchMachine) {
            std::string other = i18n::T("offline.switchMachine");
            ui::Element s = ui::ButtonBase(c).Radius({10}).Padding({8, 16}).Role(ui::RoleButton).Label(other);
            // Hover is read once, so the border and the text colour agree within a draw.
            bool hovered = s.Hovered();
            s.Border(1, hovered ? t.LineFrame : t.Line);
            s.Children([&] {
              ui::Text(c, other)
                  .FontSize(theme::FS(12.5f))
                  .LineHeight(18.75f / 12.5f)
                  .TextColor(hovered ? t.Ink : t.InkMid)
                  .SingleLine();
            });
            if (s.Clicked()) opts_.OnSwitchMachine();
          }
        });
      },
      440);
}

}  // namespace nadro::screens::session
