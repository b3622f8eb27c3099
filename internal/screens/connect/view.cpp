/*
 * Draws the connect screen afresh on each View call, reading the screen's state and turning clicks
 * straight into calls that change it. View lays out the card, the footer and, while localSetup is
 * set, the install dialog. The card lists the local machine, then the saved hosts and the form,
 * with callouts and the connect button below. An empty host string stands for the local machine,
 * both as the key into versions and as the argument to connect. The optional connecting holds the
 * host now being connected to, and it decides which row or button spins and which clicks are
 * ignored.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/menu.h"
#include "internal/kit/tip.h"
#include "internal/logic/host_target.h"
#include "internal/logic/ssh_fault.h"
#include "internal/screens/connect/connect.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::connect {

namespace {

using theme::kMono;
// A daemon's version as shown: plain and short.
constexpr size_t kMaxVersionBytes = 64;

// Goes through ICU because byte-wise upper-casing would miss letters outside ASCII. The root
// locale keeps the result the same in every user language: "i" becomes "I" even for Turkish, whose
// own rules give "İ". The result can be longer than the input, as "ß" becomes "SS".
std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Cleans before cutting, so the limit applies to the bytes that remain: a cleaned text of 70 bytes
// keeps its first 64. An empty result tells VersionTag and machineRow to leave the version out.
std::string versionShown(std::string_view v) {
  std::string p = plainText(v, false);
  if (p.size() > kMaxVersionBytes) p = p.substr(0, kMaxVersionBytes);
  return p;
}

// Handed to i18n::Trans as the renderer for the "cmd" pieces of a translated sentence, which is
// why it takes just a context and the text.
ui::Element cmd(ui::Context& c, const std::string& text) {
  return ui::Text(c, cmdText(text)).Font(kMono).TextColor(theme::Of(c).AccentDim);
}

// A text that runs action when clicked.
ui::Element link(ui::Context& c, const std::string& text, const std::function<void()>& action) {
  const theme::Theme& t = theme::Of(c);
  ui::Element e = ui::Text(c, text).Cursor(ui::Cursor::PointingHand).Role(ui::RoleLink).Label(text);
  // The colour is set in a second step because the hover state can only be asked of an element
  // that already exists. Rows and buttons below follow the same pattern.
  e.TextColor(e.Hovered() ? t.Accent : t.AccentDim);
  // Calling an empty std::function throws, so a link without an action is drawn but ignores its
  // clicks.
  if (e.Clicked() && action) action();
  return e;
}

// One colour sets the tone of the whole box, at 30% for the border and 5% for the fill. The body
// starts out in InkMid and sets its own colour where a title or an error needs to stand out.
ui::Element callout(ui::Context& c, ui::Color color, const std::function<void()>& body) {
  const theme::Theme& t = theme::Of(c);
  return ui::Column(c)
      .Margin({0, 0, 18, 0})
      .Radius({10})
      .Border(1, color.Alpha(0.3f))
      .Background(color.Alpha(0.05f))
      .Padding({12, 14})
      .FontSize(12)
      .LineHeight(1.625f)
      .TextColor(t.InkMid)
      .Children(body);
}

// Reaches the form through FormLook.Caption, so the form's field captions get this screen's style
// without the form knowing it.
ui::Element caption(ui::Context& c, std::string_view text) {
  return ui::Text(c, upper(text))
      .PaddingX(4)
      .FontSize(theme::FS(10))
      .FontWeight(theme::FW(500))
      .LetterSpacing(0.25f)
      .LineHeight(1.5f)
      .TextColor(theme::Of(c).InkFaint)
      .SingleLine();
}

}  // namespace

ui::Element Loader(ui::Context& c, float size, ui::Color color) { return kit::Loader(c, size, color); }

// Shows the nickname followed by the fainter address, or the address alone. The nickname is tested
// after plainText, so one that is empty once cleaned counts as none. Both texts may shrink to an
// ellipsis, while the port box keeps its full width.
ui::Element HostLabel(ui::Context& c, const std::string& host, const std::string& nickname) {
  const theme::Theme& t = theme::Of(c);
  logic::HostTargetAddr p = logic::ParseHostTarget(host);
  std::string target = plainText(p.Address, false);
  std::string nick = plainText(nickname, false);
  return ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Shrink(1).MinWidth(0).Children([&] {
    if (!nick.empty()) {
      ui::Element r = ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Shrink(1).MinWidth(0).Children([&] {
        ui::Text(c, nick)
            .Font(theme::SansFamily())
            .FontSize(theme::FS(12.5f))
            .FontWeight(theme::FW(400))
            .TextColor(t.Ink)
            .SingleLine()
            .Ellipsis("…")
            .Shrink(1)
            .MinWidth(0);
        ui::Text(c, target).TextColor(t.InkFaint).SingleLine().Ellipsis("…").Shrink(1).MinWidth(0);
      });
      // The tooltip carries the whole host string, since the row itself splits off the port and
      // may cut the address short.
      kit::Tooltip(c, r, plainText(host, false));
    } else {
      ui::Text(c, target).SingleLine().Ellipsis("…").Shrink(1).MinWidth(0);
    }
    // The port is drawn only when it differs from the default, so a plain host stays uncluttered
    // and two daemons on one address can still be told apart.
    if (p.Port != kDefaultDaemonPort) {
      ui::Row(c).Shrink(0).Radius({4}).Border(1, t.LineSoft).PaddingX(6).Children([&] {
        ui::Text(c, std::to_string(p.Port)).FontSize(theme::FS(10)).TextColor(t.InkFaint);
      });
    }
  });
}

// Never shrinks: in a narrow row the texts of HostLabel give way first.
ui::Element TransportChip(ui::Context& c, std::string_view text, bool spinning, ui::Color color) {
  return ui::Row(c)
      .Shrink(0)
      .Gap(4)
      .AlignItems(ui::AlignCenter)
      .Radius({4})
      .Border(1, color.Alpha(0.35f))
      .PaddingX(6)
      .Children([&] {
        if (spinning) Loader(c, 8, color);
        ui::Text(c, text).Font(theme::SansFamily()).FontSize(theme::FS(10)).TextColor(color).SingleLine();
      });
}

// Draws a still, faint dot for a host without a check, a still red one for an unreachable host,
// and a pulsing accent dot for any other state, "outdated" included. The rows pass the same born,
// so their dots pulse in step.
ui::Element StatusDot(ui::Context& c, const HostVersionCheck& check, bool found, ui::Time born, base::Clock* clock) {
  const theme::Theme& t = theme::Of(c);
  if (!found || check.State == "unreachable") {
    // Inside this branch a found check can only be an unreachable one, so testing found alone is
    // enough to pick the colour.
    ui::Color color = found ? t.Danger.Alpha(0.7f) : t.InkFaint.Alpha(0.5f);
    return ui::Box(c).Shrink(0).Children([&] { kit::Dot(c, 6, color); });
  }
  ui::Color accent = t.Accent;
  // Captures copies, so the draw callback does not lean on this function's locals. The clock is
  // copied as a pointer and must outlive the callback.
  return ui::Box(c).Size(6, 6).Shrink(0).Draw([born, clock, accent](ui::Painter& p, ui::Rect r) {
    auto elapsed = (clock ? clock->Now() : p.Now()) - born;
    float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    constexpr auto period = std::chrono::milliseconds(1600);
    // Builds a soft halo from three faint layers with sides of 12, 10 and 8 around the centre.
    // They overlap in the middle, so the glow is strongest there and fades outwards. The widest
    // layer reaches 3 units past each edge of the 6 by 6 box.
    for (float s : {6.0f, 5.0f, 4.0f})
      p.Pulse(ui::Rect{cx - s, cy - s, 2 * s, 2 * s}, s, accent.Alpha(0.056f), 0.35f, period, elapsed);
    p.Pulse(ui::Rect{cx - 3, cy - 3, 6, 6}, 3, accent, 0.35f, period, elapsed);
  });
}

// Without a check it returns an empty element and adds nothing to the row. An outdated host gets
// both the badge and its version; an unreachable one gets only its tag, even if a version is
// recorded.
ui::Element VersionTag(ui::Context& c, const HostVersionCheck& check, bool found) {
  if (!found) return {};
  const theme::Theme& t = theme::Of(c);
  return ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Shrink(0).Children([&] {
    if (check.State == "unreachable") {
      ui::Text(c, i18n::T("connect.unreachableTag"))
          .FontSize(theme::FS(10))
          .TextColor(t.Danger.Alpha(0.7f))
          .SingleLine();
      // Leaves only the children callback; VersionTag still returns the row.
      return;
    }
    if (check.State == "outdated") {
      ui::Row(c).Shrink(0).Radius({5}).Border(1, t.Warn.Alpha(0.4f)).Padding({1, 6}).Children([&] {
        ui::Text(c, i18n::T("connect.needsUpdate"))
            .FontSize(theme::FS(9.5f))
            .FontWeight(theme::FW(400))
            .TextColor(t.Warn)
            .SingleLine();
      });
    }
    // Release numbers get a "v" in front, so "0.4.0" reads "v0.4.0", while "dev" stays bare.
    // machineRow builds its spoken status by the same rule, and the two should change together.
    std::string v = versionShown(check.Version);
    if (!v.empty())
      ui::Text(c, v == "dev" ? v : "v" + v).FontSize(theme::FS(10)).TextColor(t.InkFaint).SingleLine();
  });
}

void Screen::View(ui::Context& c) {
  // Set on the first pass and kept afterwards, as the start of the StatusDot animation. Resetting
  // it on each pass would hold the pulse at its beginning. StatusDot also prefers deps.Clock, so
  // both ends of the subtraction come from the same clock when one is given.
  if (born == ui::Time{}) born = deps.Clock ? deps.Clock->Now() : c.Now();
  const theme::Theme& t = theme::Of(c);
  ui::Column(c)
      .Fill()
      .Background(t.BgDeep)
      .Font(theme::SansFamily())
      .TextColor(t.Ink)
      .Clip()
      .Padding({40, 0, 40, 0})
      .Justify(ui::AlignCenter)
      .AlignItems(ui::AlignCenter)
      .DrawOver(kit::Glow(-208, 700, 0.1f, t.Accent))
      .Children([&] {
        // Positioned absolutely, so it takes no room in the centred column. Its 24 units lie
        // within the 40 units of top padding.
        ui::Box(c).Absolute().Left(0).Top(0).Right(0).Height(24).DragWindow();
        ui::Row(c).Margin({0, 0, 10, 0}).Gap(12).AlignItems(ui::AlignCenter).Children([&] {
          kit::Icon(c, icons::BrandMark, 40, t.Accent);
          ui::Text(c, "Nadro Desktop")
              .FontSize(theme::FS(26))
              .FontWeight(theme::FW(600))
              .LetterSpacing(-0.65f)
              .LineHeight(1.5f);
        });
        ui::Text(c, i18n::T("connect.tagline"))
            .FontSize(theme::FS(14.5f))
            .LineHeight(1.5f)
            .TextColor(t.InkMid)
            .Margin({0, 0, 44, 0});
        card(c);
        footer(c);
      });
  // Tested after the card and footer have handled their clicks, so a click there that sets
  // localSetup brings up the dialog in this same pass.
  if (localSetup) localSetupModal(c);
}

// Only the machine list and the form scroll, within a height of 260. The callouts, the connect
// button and the key hint come after the scroll area, so a long list of hosts does not scroll them
// away.
void Screen::card(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  ui::Column(c)
      .Width(500)
      .Shrink(0)
      .Radius({16})
      .Border(1, t.Line)
      .Background(t.BgCard)
      .Padding({24})
      .Shadow(0, 20, 40, -20, ui::RGBA(0, 0, 0, 128.0f / 255))
      .Shadow(0, 0, 60, 0, t.Accent.Alpha(0.07f))
      .Children([&] {
        ui::Row(c).Margin({0, 0, 6, 0}).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
          ui::Text(c, i18n::T("connect.machines"))
              .FontSize(theme::FS(16))
              .FontWeight(theme::FW(500))
              .LineHeight(1.5f);
        });
        ui::Text(c, i18n::T("connect.machinesHint"))
            .FontSize(theme::FS(12.5f))
            .LineHeight(1.625f)
            .TextColor(t.InkMid)
            .Margin({0, 0, 16, 0});
        ui::Scroll(c).MaxHeight(260).Shrink(0).Margin({0, 0, 18, 0}).Children([&] {
          ui::Column(c).Gap(8).Children([&] {
            std::string localIcon = deps.Hosts->HostIcon("");
            std::string local = localLabel();
            // Ignores the ink it is offered: the local machine's icon stays in the accent colour,
            // and its text inherits the colour machineRow sets on the row.
            machineRow(c, "", true, [&](ui::Color) {
              kit::Icon(c, icons::ForConnection(localIcon), 12, t.Accent);
              ui::Text(c, local).SingleLine().Ellipsis("…").Shrink(1).MinWidth(0);
            });
            auto names = deps.Hosts->HostNicknames();
            for (const std::string& host : hosts) {
              // A host without an entry yields an empty nickname, which HostLabel treats as having
              // none. Using find avoids adding entries to the map, as operator[] would.
              auto it = names.find(host);
              std::string nick = it != names.end() ? it->second : std::string();
              std::string icon = deps.Hosts->HostIcon(host);
              std::string transport = TransportLabel(deps.Hosts->HostTransport(host));
              machineRow(c, host, false, [&](ui::Color ink) {
                kit::Icon(c, icons::ForConnection(icon), 12, ink);
                HostLabel(c, host, nick);
                TransportChip(c, transport, false, ink.Alpha(0.6f));
              });
            }
            // While a saved host is being edited, a line above the form names it and offers the
            // way out.
            if (form.Editing) {
              ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).PaddingX(4).Children([&] {
                kit::Icon(c, icons::Pencil, 11, t.InkDim);
                ui::Text(c, i18n::T("connect.editingHost", {{"host", plainText(*form.Editing, false)}}))
                    .Font(kMono)
                    .FontSize(theme::FS(11))
                    .TextColor(t.InkDim)
                    .SingleLine()
                    .Ellipsis("…")
                    .Shrink(1)
                    .MinWidth(0);
                ui::Spacer(c);
                std::string cancel = i18n::T("common.cancel");
                ui::Element e = ui::Text(c, cancel)
                                    .FontSize(theme::FS(11))
                                    .Shrink(0)
                                    .Cursor(ui::Cursor::PointingHand)
                                    .Role(ui::RoleButton)
                                    .Label(cancel);
                e.TextColor(e.Hovered() ? t.Accent : t.AccentDim);
                if (e.Clicked()) cancelEdit();
              });
            }
            FormLook look;
            look.Key = "connect-form";
            look.Radius = 10;
            look.PadY = 11;
            look.PadX = 14;
            look.Caption = caption;
            // The form gets the same two actions as the connect button and the cancel text, so
            // both routes end in one place. This route does not pass through the disabled test in
            // connectButton.
            form.Fields(c, look, deps.Tivra != nullptr, [this] { connectCustom(); }, [this] { cancelEdit(); });
          });
        });
        // At most one of these two callouts appears, because blocked holds a single reason. The
        // outdated one also serves the local machine, whose host is empty; the unreachable one
        // needs a host to name and to retry.
        if (blocked && blocked->reason == "outdated") outdatedCallout(c, *blocked);
        if (blocked && blocked->reason == "unreachable" && !blocked->host.empty()) unreachableCallout(c, *blocked);
        // Reports a failed setup for the host in setupHost. With the "auto" transport the message
        // is drawn in a dim ink, with any other transport in the danger colour.
        if (!setupHost.empty()) {
          if (base::Error err = setups.Err(setupHost)) {
            ui::Color color = deps.Hosts->HostTransport(setupHost) == "auto" ? t.InkDim : t.Danger;
            std::string text = plainText(TivraErrorText(err, deps.Installers.Tivra), true);
            callout(c, color, [&] { ui::Text(c, text).TextColor(color); });
          }
        }
        connectButton(c);
        i18n::Trans(c, "connect.keyAuthHint", nullptr, {{"cmd", cmd}})
            .FontSize(theme::FS(11.5f))
            .LineHeight(1.625f)
            .TextColor(t.InkDim)
            .Margin({12, 0, 0, 0});
      });
}

// Draws one clickable machine, with the caller supplying the left part through label and this
// method adding version, status dot and arrow. The border and ink are settled before label runs,
// because label receives the ink.
void Screen::machineRow(ui::Context& c, const std::string& host, bool primary,
                        const std::function<void(ui::Color ink)>& label) {
  const theme::Theme& t = theme::Of(c);
  bool busy = connecting.has_value();
  auto vit = versions.find(host);
  bool found = vit != versions.end();
  // A missing check is replaced by a default one, so found has to travel with it: it alone tells a
  // host without a result from one that has been checked.
  HostVersionCheck check = found ? vit->second : HostVersionCheck();
  // The key comes from the host and not from its position, so a row keeps its identity when hosts
  // above it are added or removed.
  c.Key("machine:" + host);
  // A screen reader reads what the row draws: the host's name before its
  // address.
  std::string name = primary ? localLabel() : plainText(host, false);
  // A nickname "lab" on host "box" is read out as "lab box". A nickname that cleans down to
  // nothing is skipped, matching what HostLabel draws.
  if (!primary) {
    auto names = deps.Hosts->HostNicknames();
    auto it = names.find(host);
    if (it != names.end() && !plainText(it->second, false).empty()) name = plainText(it->second, false) + " " + name;
  }
  ui::Element row = ui::Row(c)
                        .Gap(8)
                        .AlignItems(ui::AlignCenter)
                        .Radius({10})
                        .Background(t.BgTerm)
                        .Padding({11, 14})
                        .Font(kMono)
                        .FontSize(theme::FS(11.5f))
                        .LineHeight(1.5f)
                        .Role(ui::RoleButton)
                        .Label(name)
                        .Cursor(ui::Cursor::PointingHand);
  // What the trailing cell shows, for screen readers.
  std::string status;
  // Mirrors the cases of VersionTag in words. An outdated daemon at 0.2.0 gives the update notice,
  // a space and "v0.2.0"; a host without a check gives an empty status.
  if (found && check.State == "unreachable") {
    status = i18n::T("connect.unreachableTag");
  } else if (found) {
    std::string v = versionShown(check.Version);
    if (check.State == "outdated") status = i18n::T("connect.needsUpdate");
    if (!v.empty()) status += (status.empty() ? "" : " ") + (v == "dev" ? v : "v" + v);
  }
  // An empty optional equals no string, not even "", so the local row matches only while a
  // connection to the local machine is really under way. The connecting text replaces whatever the
  // check had put in status.
  if (connecting == host) status = i18n::T("connect.connecting");
  row.Busy(connecting == host).Description(status);
  // No row lights up under the pointer while any connection is in progress.
  bool live = row.Hovered() && !busy;
  ui::Color border, ink;
  if (primary) {
    border = t.Accent.Alpha(live ? 0.6f : 0.3f);
    ink = t.Ink;
  } else if (live) {
    border = t.Accent.Alpha(0.3f);
    ink = t.Ink;
  } else {
    border = t.LineSoft;
    ink = t.InkMid;
  }
  row.Border(1, border).TextColor(ink);
  // busy is tested first because connecting may only be dereferenced when it holds a value. Saved
  // hosts other than the one being connected to fade; the local row keeps its full strength.
  if (busy && !primary && *connecting != host) row.Opacity(0.6f);
  row.Children([&] {
    label(ink);
    ui::Spacer(c);
    ui::Row(c).Shrink(0).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      VersionTag(c, check, found);
      StatusDot(c, check, found, born, deps.Clock);
      if (connecting == host)
        Loader(c, 11, t.InkMid);
      else
        kit::Icon(c, icons::ArrowRight, 11, t.InkFaint);
    });
  });
  // Captures host by value, since for a saved machine the parameter refers to an element of hosts,
  // and the menu's actions should not depend on that element staying in place.
  kit::ContextMenu(c, row, [this, host](kit::Menu& m) { hostMenu(host, m); });
  // The local row hands each click to clickLocal, even during a connection, so that method has to
  // deal with that case itself. Saved hosts ignore clicks until connecting is empty.
  if (row.Clicked()) {
    if (primary)
      clickLocal();
    else if (!connecting)
      connect(host);
  }
}

// Renaming is offered for any machine, clearing only when there is a nickname. The early return
// for an empty host keeps editing and removal away from the local machine, which is not an entry
// in the saved list.
void Screen::hostMenu(const std::string& host, kit::Menu& m) {
  Hosts* hs = deps.Hosts;
  auto names = hs->HostNicknames();
  auto it = names.find(host);
  std::string nick = it != names.end() ? it->second : std::string();

  kit::MenuItem rename;
  rename.Key = "rename";
  rename.Label = i18n::T("connect.renameHost");
  rename.Icon = icons::Pencil;
  rename.Input = true;
  rename.Initial = nick;
  // Suggests the name that the machine goes by without a nickname: the local host name, or the
  // address without its port.
  rename.Placeholder = host.empty() ? plainText(hs->LocalHostname(), false)
                                    : plainText(logic::ParseHostTarget(host).Address, false);
  // Stores the text and reports success at once, as nothing here can refuse it. Submitting an
  // empty text makes the same call as the clear item below.
  rename.Run = [hs, host](const std::string& text, std::function<void(bool)> finish) {
    hs->SetHostNickname(host, text);
    finish(true);
  };
  m.Add(std::move(rename));
  if (!nick.empty()) m.Item(i18n::T("connect.clearHostName"), icons::Cross, "", [hs, host] { hs->SetHostNickname(host, ""); });
  if (host.empty()) return;
  m.Item(i18n::T("connect.editHost"), icons::HardDrive, "", [this, host] { startEdit(host); });
  kit::MenuItem remove;
  remove.Label = i18n::T("connect.removeHost");
  remove.Icon = icons::Cross;
  remove.Danger = true;
  remove.NoConfirm = true;
  remove.Do = [this, host] { forget(host); };
  m.Add(std::move(remove));
}

void Screen::outdatedCallout(ui::Context& c, const Blocked& b) {
  const theme::Theme& t = theme::Of(c);
  std::string host = b.host.empty() ? localLabel() : plainText(b.host, false);
  // A blocked daemon with no recorded version is described as "< 0.3.1", while a recorded 0.2.9 is
  // shown as such. The body text below names the same minimum, so both literals must change
  // together.
  std::string version = b.version.empty() ? "< 0.3.1" : versionShown(b.version);
  callout(c, t.Warn, [&] {
    ui::Text(c, i18n::T("connect.blockedTitle", {{"host", host}, {"version", version}}))
        .FontWeight(theme::FW(500))
        .TextColor(t.Warn)
        .Margin({0, 0, 4, 0});
    // A named variable because Trans takes its address; it has to live until that call is done.
    i18n::Vars vars{{"version", "0.3.1"}};
    i18n::Trans(c, "connect.blockedBody", &vars, {{"cmd", cmd}});
  });
}

void Screen::unreachableCallout(ui::Context& c, const Blocked& b) {
  const theme::Theme& t = theme::Of(c);
  // b refers into the blocked member, so retry gets its own copy of the host and does not depend
  // on what connect does with blocked.
  std::string host = b.host;
  callout(c, t.Danger, [&] {
    ui::Text(c, i18n::T("connect.unreachableTitle", {{"host", plainText(host, false)}}))
        .FontWeight(theme::FW(500))
        .TextColor(t.Danger)
        .Margin({0, 0, 4, 0});
    if (!b.detail.empty()) {
      ui::Element d = ui::Text(c, detailShown(b.detail))
                          .Font(kMono)
                          .FontSize(theme::FS(11))
                          .TextColor(t.Danger.Alpha(0.8f))
                          .Margin({0, 0, 6, 0});
      // The text above shows the detail as detailShown prepares it; the tooltip gives the full
      // wording.
      kit::Tooltip(c, d, plainText(b.detail, true));
    }
    auto retry = [this, host] { connect(host); };
    // A fault that cannot be classified gets the general text, with the address and the SSH target
    // filled in. A recognised one falls through to a message written for that fault. Both offer
    // the same retry.
    if (logic::ClassifySSHFault(b.detail) == "unknown") {
      i18n::Vars vars{{"host", plainText(logic::ParseHostTarget(host).Address, false)},
                      {"sshTarget", plainText(logic::SSHCommandTarget(host), false)}};
      i18n::Trans(c, "connect.unreachableBody", &vars,
                  {{"cmd", cmd}, {"retry", [retry](ui::Context& c, const std::string& s) { return link(c, s, retry); }}});
      return;
    }
    // Passes the screen's translate in as a callback, so the logic code picks the message key and
    // the screen supplies the language.
    std::string msg = logic::SSHFaultMessage(
        [this](std::string_view key, const std::map<std::string, std::string>& params) { return translate(key, params); },
        host, b.detail);
    ui::RichText(c, {}).Children([&] {
      ui::Text(c, plainText(msg, true) + " ");
      link(c, i18n::T("offline.retry"), retry);
    });
  });
}

// Works out two separate conditions: disabled decides whether a click counts, busy whether the
// button spins. Connecting to "a" while the form holds "b" gives a disabled button with its normal
// label and no loader.
void Screen::connectButton(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  std::string target = form.Target();
  std::string progress;
  bool setupRuns = false;
  // Without a setup host there is nothing to ask, and the defaults of empty progress and false
  // stand.
  if (!setupHost.empty()) std::tie(progress, setupRuns) = setups.Progress(setupHost);
  bool disabled = target.empty() || connecting.has_value() || setupRuns;
  // An empty form target equals the local machine's empty host, so a connection to the local
  // machine also counts as busy while the form is empty.
  bool busy = setupRuns || (connecting && *connecting == target);
  std::string label = form.ConnectLabel(deps.Tivra != nullptr);
  c.Key("connect-button");
  ui::Element b = ui::ButtonBase(c)
                      .Gap(8)
                      .Radius({10})
                      .PaddingY(12)
                      .Role(ui::RoleButton)
                      .Label(label)
                      .FocusRing(false)
                      .Disabled(disabled)
                      .Busy(busy);
  // A running setup takes precedence over the connecting text, both here for screen readers and in
  // the drawn label below.
  if (busy) b.Description(setupRuns ? progress : i18n::T("connect.connecting"));
  ui::Color ink = t.InkFaint;
  if (disabled) {
    b.Border(1, t.Line);
  } else {
    ink = t.SyntaxBlue;
    b.Border(1, t.SyntaxBlue.Alpha(0.4f)).Cursor(ui::Cursor::PointingHand);
    if (b.Hovered()) b.Background(t.SyntaxBlue.Alpha(0.1f));
  }
  b.Children([&] {
    auto text = [&](const std::string& s) {
      ui::Text(c, s).FontSize(theme::FS(14)).FontWeight(theme::FW(500)).LineHeight(20.0f / 14).TextColor(ink);
    };
    if (busy) {
      Loader(c, 13, t.SyntaxBlue);
      text(setupRuns ? progress : i18n::T("connect.connecting"));
    } else {
      text(label);
    }
  });
  // Tests disabled again, so that starting a connection does not rest on how ButtonBase treats
  // clicks on a disabled button.
  if (!disabled && b.Clicked()) connectCustom();
}

void Screen::footer(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c)
      .Margin({32, 0, 0, 0})
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .FontSize(theme::FS(12))
      .LineHeight(16.0f / 12)
      .TextColor(t.InkDim)
      .Children([&] {
        kit::Icon(c, icons::InfoCircle, 13, t.InkDim);
        // The names "cmd" and "retry" tie pieces of the translated sentence to their renderers, so
        // they must agree with the names used in the translations.
        i18n::Trans(c, "connect.noDaemonHint", nullptr,
                    {{"cmd", cmd},
                     {"retry", [this](ui::Context& c, const std::string& s) {
                        return link(c, s, [this] { retryDetection(); });
                      }}});
      });
}

void Screen::localSetupModal(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  // Starts true on each pass. The close controls and the retry button only clear this local, and
  // localSetup is updated once after the dialog has been drawn.
  bool open = true;
  // The command may be empty, in which case its block is left out. The copy hint appears when
  // either this command or the Homebrew one is on offer.
  std::string command = installCommand(deps.Windows, deps.Installers.Script);
  bool brew = !deps.Windows && !deps.Installers.Tap.empty();
  bool retry = false;
  ui::DialogBase(c, &open, [&](ui::Element backdrop, ui::Element panel) {
    backdrop.Material(std::make_shared<kit::Frosted>(4, t.BgDeep.Alpha(0.7f))).Padding({24});
    panel.Width(430)
        .Radius({16})
        .Border(1, t.Line)
        .Background(t.BgCard)
        .Padding({24})
        .FontSize(12)
        .LineHeight(1.625f)
        .TextColor(t.InkMid)
        .Font(theme::SansFamily())
        .Shadow(0, 25, 50, -12, ui::RGBA(0, 0, 0, 64.0f / 255));
    panel.Children([&] {
      ui::Element close = ui::Row(c)
                              .Absolute()
                              .Top(16)
                              .Right(16)
                              .Padding({4})
                              .Radius({6})
                              .Role(ui::RoleButton)
                              .Label("Close")
                              .Cursor(ui::Cursor::PointingHand);
      bool hovered = close.Hovered();
      if (hovered) close.Background(t.Hover);
      close.Children([&] { kit::Icon(c, icons::Cross, 15, hovered ? t.Ink : t.InkDim); });
      if (close.Clicked()) open = false;

      ui::Text(c, "Install Nadro to continue locally")
          .FontSize(theme::FS(16))
          .FontWeight(theme::FW(500))
          .LineHeight(1.5f)
          .TextColor(t.Ink)
          .Padding({0, 32, 0, 0})
          .Margin({0, 0, 4, 0});
      ui::RichText(c, {}).Margin({0, 0, 16, 0}).Children([&] {
        ui::Text(c, "The local gateway is unavailable. Install ");
        ui::Text(c, "nadro-hook").FontWeight(theme::FW(600));
        ui::Text(c, ", then retry. You can close this window and connect to a remote machine instead.");
      });
      if (!command.empty()) copyBlock(c, command);
      if (!command.empty() || brew) {
        // One timestamp serves both command blocks, so copying either one changes the same hint.
        // The maximum duration stands in when nothing has been copied.
        auto since = copied ? c.Now() - *copied : ui::Duration::max();
        bool recent = copied && since < kCopiedFor;
        // Asks for another pass at the moment the hint expires; otherwise "Copied." could stay
        // until something else caused a redraw. If kCopiedFor were 2 s and 0.5 s had passed, the
        // wait would be 1.5 s.
        if (recent) c.After(kCopiedFor - since);
        ui::Text(c, recent ? "Copied." : "Click the command to copy it.")
            .Margin({6, 0, 0, 0})
            .FontSize(theme::FS(10.5f))
            .TextColor(t.InkDim)
            .Role(ui::RoleStatus);
      }
      if (brew) {
        std::string fold = brewOpen ? "▾ Prefer Homebrew?" : "▸ Prefer Homebrew?";
        ui::Element f = ui::Text(c, fold)
                            .FontSize(theme::FS(11))
                            .TextColor(t.InkMid)
                            .Cursor(ui::Cursor::PointingHand)
                            .Margin({10, 0, 0, 0})
                            .Role(ui::RoleButton)
                            .Label("Prefer Homebrew?");
        // The arrow text was chosen before this click is read, so the block opens in this pass and
        // the arrow turns in the next.
        if (f.Clicked()) brewOpen = !brewOpen;
        if (brewOpen)
          ui::Box(c).Margin({8, 0, 0, 0}).Children([&] {
            // Both commands sit in one block, separated by a newline, and are copied together.
            copyBlock(c, "brew tap " + deps.Installers.Tap + "\nbrew install nadro-hook");
          });
      }
      ui::Row(c).Margin({20, 0, 0, 0}).Justify(ui::AlignEnd).Gap(8).Children([&] {
        ui::Element b = ui::ButtonBase(c)
                            .Radius({9})
                            .Padding({8, 16})
                            .Role(ui::RoleButton)
                            .Label("Close")
                            .Cursor(ui::Cursor::PointingHand)
                            .FocusRing(false);
        bool h = b.Hovered();
        b.Border(1, t.Line);
        if (h) b.Background(t.Hover);
        b.Children([&] { ui::Text(c, "Close").TextColor(h ? t.Ink : t.InkMid); });
        if (b.Clicked()) open = false;

        ui::Element r = ui::ButtonBase(c)
                            .Radius({9})
                            .Padding({8, 16})
                            .Role(ui::RoleButton)
                            .Label("Retry detection")
                            .Cursor(ui::Cursor::PointingHand)
                            .FocusRing(false);
        bool rh = r.Hovered();
        r.Border(1, t.Accent.Alpha(0.35f)).Background(t.Accent.Alpha(rh ? 0.1f : 0.05f));
        r.Children([&] {
          ui::Text(c, "Retry detection").FontWeight(theme::FW(500)).TextColor(rh ? t.Accent : t.AccentDim);
        });
        if (r.Clicked()) {
          open = false;
          retry = true;
        }
      });
    });
  });
  if (!open) localSetup = false;
  // After the dialog is gone, so that a refusal can open it again.
  if (retry) connect("");
}

// The text itself is key, label and clipboard content at once. Keying by it keeps the two blocks
// in the dialog apart, as their commands differ.
void Screen::copyBlock(ui::Context& c, const std::string& text) {
  const theme::Theme& t = theme::Of(c);
  c.Key("copy:" + text);
  ui::Element b = ui::Box(c)
                      .Radius({8})
                      .Background(t.BgTerm)
                      .Padding({10, 12})
                      .Role(ui::RoleButton)
                      .Label(text)
                      .Cursor(ui::Cursor::PointingHand);
  b.Border(1, b.Hovered() ? t.Accent.Alpha(0.3f) : t.LineSoft);
  kit::Tooltip(c, b, "Click to copy");
  b.Children([&] {
    ui::Text(c, text).Font(kMono).FontSize(theme::FS(10.5f)).LineHeight(1.625f).TextColor(t.AccentDim);
  });
  if (b.Clicked()) {
    c.WriteClipboard(text);
    // Uses the context's time because localSetupModal measures the age of the copy against c.Now()
    // as well. A click on the Homebrew block comes after the hint was drawn, so its "Copied."
    // shows from the next pass.
    copied = c.Now();
  }
}

}  // namespace nadro::screens::connect
