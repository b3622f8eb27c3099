// The Web tab: cards for the host's simulators, dev servers and port
// forwards, with their preview, browser, kill and stop actions.
#include <algorithm>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

// Time limits handed to start with each gateway call. Setting up forwards gets the longest one,
// killing a server the shortest.
constexpr auto kForwardLimit = std::chrono::seconds(35);
constexpr auto kKillLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(20);
using theme::kMono;

// The key is a server's source if it has one, else its process name. Any other value, empty
// included, shares the colour used for bun. The result must stay in a form theme::ParseColor
// accepts, since serverCard parses it on drawing.
std::string accentOf(std::string_view key) {
  if (key == "node") return "#c792ea";
  if (key == "bun") return "#82aaff";
  if (key == "docker") return "#ffcb6b";
  return "#82aaff";
}

// Stands in for a gateway call when there is no gateway, so the caller's done gets an ordinary
// error and needs no null check of its own. The KeyedFailure payload carries a message key beside
// the plain text.
base::Error unreachable() {
  KeyedFailure f;
  f.Key = "errors.gatewayUnreachable";
  return base::Error::WithPayload(f, "could not reach the gateway");
}

// Uses localhost even for a server on another host: the cards run forward for that port before
// they open the address.
std::string localURL(int64_t port) { return "http://localhost:" + std::to_string(port); }

}  // namespace

std::string plain(std::string_view text) { return kit::WithoutControls(text, 256, false); }

// label, confirm and failed are translation keys, not finished text. run starts the action and is
// given finish, which takes the outcome; the kill and stop items pass it on as the done of their
// gateway call.
kit::MenuItem dangerItem(std::string key, std::string_view label, std::string_view confirm, std::string_view failed,
                         kit::SVGPtr icon, std::function<void(std::function<void(base::Error)> finish)> run) {
  kit::MenuItem it;
  it.Key = std::move(key);
  it.Label = i18n::T(label);
  it.Icon = std::move(icon);
  it.Shortcut = "⌫";
  it.Danger = true;
  it.ConfirmLabel = i18n::T(confirm);
  it.FailedLabel = i18n::T(failed);
  it.Try = std::move(run);
  return it;
}

// Fills in what the card needs when the host reports little. With no name and no process, a server
// on port 3000 is named ":3000".
DevServer ToDevServer(const live::HostServer& s) {
  DevServer d;
  d.ID = s.ID;
  d.Name = !s.Name.empty() ? s.Name : !s.Process.empty() ? s.Process : ":" + std::to_string(s.Port);
  d.Port = s.Port;
  // Keeps only the last folder: "/home/me/app" becomes "app", and a path without a slash is kept
  // whole. An empty path or one ending in a slash, such as "/", leaves Cwd empty, and the card
  // then draws no folder.
  if (!s.Cwd.empty() && s.Cwd.back() != '/') {
    auto slash = s.Cwd.rfind('/');
    d.Cwd = slash == std::string::npos ? s.Cwd : s.Cwd.substr(slash + 1);
  }
  d.Kind = s.Source == "docker" ? "docker" : !s.Process.empty() ? s.Process : "http";
  d.PID = s.PID;
  // A PID of zero means there is no process to kill. The card then leaves out the kill item and
  // shows the container label instead.
  d.Killable = s.PID != 0;
  // The source wins over the process, so a docker server running node gets docker's colour, not
  // node's.
  d.Accent = accentOf(!s.Source.empty() ? s.Source : s.Process);
  d.SourceHost = s.SourceHost;
  return d;
}

// Encodes the parts as a JSON array so that their boundaries stay visible whatever the parts
// contain. Host "a" with id "b,c" and host "a,b" with id "c" would be equal if simply joined by
// commas, but differ here. The kind keeps a server and a simulator with the same id apart. A
// failed encoding gives an empty key.
std::string cardKey(const std::string& kind, const std::string& host, const std::string& id) {
  auto text = base::json::Marshal(std::vector<std::string>{kind, host, id});
  return text.ok() ? *text : std::string();
}

// Finds or creates the state that outlives a single drawing of the card. Marking it seen is what
// keeps the entry through the sweep at the end of webTab, so each card must call this on every
// draw. Callbacks hold the returned pointer, which stays valid even after the map drops the entry.
cardPtr Rail::card(const std::string& key) {
  auto& slot = web_.cards[key];
  if (!slot) slot = std::make_shared<cardState>();
  slot->seen = true;
  return slot;
}

ui::Element kindTag(ui::Context& c, std::string_view text) {
  const theme::Theme& t = theme::Of(c);
  return ui::Row(c).Shrink(0).Padding({1, 5}).Radius({4}).Border(1, t.Line).Children([&] {
    kit::Mono(c, text, 9.5f, t.InkDim);
  });
}

namespace {

ui::Element cardBox(ui::Context& c, const std::string& key, float opacity, std::string_view label) {
  const theme::Theme& t = theme::Of(c);
  c.Key(key);
  ui::Element e = ui::Column(c)
                      .Shrink(0)
                      .Gap(6)
                      .Padding({10, 12})
                      .Radius({10})
                      .Background(t.BgCard)
                      .Cursor(ui::Cursor::PointingHand)
                      .Role(ui::RoleButton)
                      .Label(label);
  // Set apart from the chain above because the colour depends on e.Hovered(), which needs the
  // element to exist already.
  e.Border(1, e.Hovered() ? t.LineFrame : t.Line);
  if (opacity < 1) e.Opacity(opacity);
  return e;
}

void emptyCardLine(ui::Context& c, std::string_view text) {
  const theme::Theme& t = theme::Of(c);
  ui::Text(c, text).FontSize(theme::FS(11.5f)).FixedLineHeight(17.25f).TextColor(t.InkDim).Padding({8, 4});
}

// The host matters only in the All tab, where cards of several hosts can mix. An empty host means
// the local machine and is shown by LocalLabel.
void surfaceHost(ui::Context& c, const std::string& host, const Props& p) {
  if (!p.AllTab) return;
  kit::Mono(c, plain(host.empty() ? p.LocalLabel : host), 10, theme::Of(c).InkDim);
}

// A card's details for screen readers: what it shows beside its name.
std::string describe(std::vector<std::string> parts, const std::string& host, const Props& p,
                     const std::string& err) {
  // For port 3000, folder "app" and host "box" in the All tab the result is ":3000, app, box",
  // with an error added last. parts is a copy, so the caller's list doesn't change.
  if (p.AllTab) parts.push_back(plain(host.empty() ? p.LocalLabel : host));
  if (!err.empty()) parts.push_back(err);
  std::string out;
  for (const auto& s : parts) out += (out.empty() ? "" : ", ") + s;
  return out;
}

ui::Element section(ui::Context& c) { return ui::Column(c).Shrink(0).Gap(8).Padding({4, 12}); }

}  // namespace

// Makes ports of a host reachable on localhost, then calls done. A local server (empty host) needs
// no forward, so done runs at once, before this returns, with an empty error. Callers must set up
// their state before calling.
void Rail::forward(std::vector<int> ports, const std::string& host, std::function<void(base::Error)> done) {
  if (host.empty()) {
    done({});
    return;
  }
  auto gw = d_.Gateway;
  // The work captures its own copies of the gateway handle, host and ports and not this, so it
  // reads no Rail members while it runs.
  start(
      kForwardLimit,
      [gw, host, ports = std::move(ports)](const base::Context& ctx) {
        return gw ? gw->ForwardPorts(ctx, host, ports) : unreachable();
      },
      std::move(done));
}

// Forwards the ports first and opens the embed only on success. A second request is ignored while
// the first is under way.
void Rail::openPreview(const cardPtr& card, std::vector<int> ports, const std::string& host, rail::Embed embed) {
  if (card->opening) return;
  // Must come before forward: for a local host the callback runs inside that call. Set afterwards,
  // the flag would stay true and block every later attempt.
  card->opening = true;
  card->err.clear();
  forward(std::move(ports), host, [this, card, embed = std::move(embed)](base::Error err) {
    card->opening = false;
    // The message stays on the card, drawn as a warning, until the next attempt clears it.
    if (err) {
      card->err = localizeError(err);
      return;
    }
    if (d_.OpenEmbed) d_.OpenEmbed(embed);
  });
}

// When OpenExternal is set it takes every address as it is. The prefix test applies only to the
// fallback through the system's opener, where any other scheme is dropped without an error.
void Rail::browse(const std::string& url) {
  if (d_.OpenExternal) {
    d_.OpenExternal(url);
    return;
  }
  // Only web addresses leave through the system's opener.
  if (url.starts_with("http://") || url.starts_with("https://")) services_.OpenURL(url);
}

// Unlike forward, this has no shortcut for an empty host: local servers are killed through the
// gateway too.
void Rail::kill(int64_t pid, int64_t port, const std::string& host, std::function<void(base::Error)> done) {
  auto gw = d_.Gateway;
  start(
      kKillLimit,
      [gw, host, pid, port](const base::Context& ctx) {
        return gw ? gw->KillServer(ctx, host, pid, port) : unreachable();
      },
      std::move(done));
}

// Callers add this item only when the PID is not zero.
kit::MenuItem Rail::killItem(int64_t pid, int64_t port, const std::string& host) {
  return dangerItem("kill", "rail.kill", "rail.killConfirm", "rail.killFailed", icons::Cross,
                    [this, pid, port, host](std::function<void(base::Error)> finish) {
                      kill(pid, port, host, std::move(finish));
                    });
}

// The forward is captured by value, so the request doesn't depend on the list it was drawn from.
void Rail::stopForward(const hook::gatewayapi::HostForward& f, std::function<void(base::Error)> done) {
  auto gw = d_.Gateway;
  start(
      kStopLimit, [gw, f](const base::Context& ctx) { return gw ? gw->StopForward(ctx, f) : unreachable(); },
      std::move(done));
}

void Rail::serverCard(ui::Context& c, const DevServer& s, const Props& p) {
  const theme::Theme& t = theme::Of(c);
  cardPtr st = card(cardKey("server", s.SourceHost, s.ID));
  std::string url = localURL(s.Port);
  std::string name = plain(s.Name);
  rail::Embed embed{"web", s.Name + " :" + std::to_string(s.Port), url, "", ""};
  std::vector<int> ports{int(s.Port)};
  // Captures copies because the menu can run this later, while s is a temporary that webTab makes
  // for this one call.
  auto open = [this, st, ports, host = s.SourceHost, embed] { openPreview(st, ports, host, embed); };
  // The browser also has to wait for the forward, since the localhost address leads to a remote
  // server only once its port is forwarded. This path leaves the card's opening flag alone, so the
  // card doesn't pulse.
  auto external = [this, ports, host = s.SourceHost, url] {
    forward(ports, host, [this, url](base::Error err) {
      if (!err) browse(url);
    });
  };
  ui::Element e = cardBox(c, cardKey("server", s.SourceHost, s.ID), st->opening ? pulse(c) : 1, name);
  kit::ContextMenu(c, e, [this, open, external, s](kit::Menu& m) {
    m.Item(i18n::T("rail.menuOpen"), icons::ExpandDiagonal, "O", open);
    m.Item(i18n::T("rail.menuOpenExternal"), icons::ExternalLink, "B", external);
    if (s.Killable) m.Add(killItem(s.PID, s.Port, s.SourceHost));
  });
  std::vector<std::string> parts{":" + std::to_string(s.Port)};
  if (!s.Cwd.empty()) parts.push_back(plain(s.Cwd));
  if (!s.Killable) parts.push_back(i18n::T("rail.container"));
  e.Busy(st->opening).Description(describe(parts, s.SourceHost, p, st->err));
  e.Children([&] {
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      kit::Icon(c, icons::Globe, 13, theme::ParseColor(s.Accent));
      // The name and folder may shrink while the port keeps its width, so a long name can't push
      // the port out of the row.
      kit::Label(c, name, 12.5f, t.Ink).FixedLineHeight(18.75f).FontWeight(theme::FW(500)).Shrink(1).MinWidth(0);
      kit::Mono(c, ":" + std::to_string(s.Port), 11, t.InkDim).FixedLineHeight(16.5f).Shrink(0);
      if (!s.Cwd.empty()) {
        std::string cwd = plain(s.Cwd);
        ui::Element folder = kit::Mono(c, cwd, 10, t.InkDim).Shrink(1).MinWidth(0);
        kit::Tooltip(c, folder, cwd);
      }
      if (!s.Killable) {
        ui::Row(c).Grow(1).Justify(ui::AlignEnd).Children([&] {
          ui::Text(c, i18n::T("rail.container")).FontSize(theme::FS(10)).TextColor(t.InkFaint).SingleLine();
        });
      }
    });
    surfaceHost(c, s.SourceHost, p);
    if (!st->err.empty()) warning(c, st->err);
  });
  if (e.Clicked()) open();
}

void Rail::simulatorCard(ui::Context& c, const live::HostSimulator& s, const Props& p) {
  const theme::Theme& t = theme::Of(c);
  std::string key = cardKey("sim", s.SourceHost, s.ID);
  cardPtr st = card(key);
  std::string url = localURL(s.Port);
  std::string name = plain(s.Name);
  rail::Embed embed{"simulator", s.Name + " :" + std::to_string(s.Port), url, "", ""};
  std::vector<int> ports{int(s.Port)};
  // Helper ports join the same forward request as the main one: port 3100 with helpers 7000 and
  // 7001 asks for all three. Only the main port appears in the address.
  for (int64_t h : s.HelperPorts) ports.push_back(int(h));
  auto open = [this, st, ports, host = s.SourceHost, embed] { openPreview(st, ports, host, embed); };
  auto external = [this, ports, host = s.SourceHost, url] {
    forward(ports, host, [this, url](base::Error err) {
      if (!err) browse(url);
    });
  };
  ui::Element e = cardBox(c, key, st->opening ? pulse(c) : 1, name);
  kit::ContextMenu(c, e, [this, open, external, s](kit::Menu& m) {
    m.Item(i18n::T("rail.menuOpen"), icons::ExpandDiagonal, "O", open);
    m.Item(i18n::T("rail.menuOpenExternal"), icons::ExternalLink, "B", external);
    if (s.PID != 0) m.Add(killItem(s.PID, s.Port, s.SourceHost));
  });
  std::vector<std::string> parts{":" + std::to_string(s.Port)};
  if (!s.DeviceName.empty()) parts.push_back(plain(s.DeviceName));
  e.Busy(st->opening).Description(describe(parts, s.SourceHost, p, st->err));
  e.Children([&] {
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      kit::Icon(c, icons::MonitorPhone, 13, t.AccentDim);
      // Here the name keeps its width and the device name gives way, the reverse of the server
      // card, where the name shrinks.
      kit::Label(c, name, 12.5f, t.Ink).FixedLineHeight(18.75f).FontWeight(theme::FW(500)).Shrink(0);
      kit::Mono(c, ":" + std::to_string(s.Port), 11, t.InkDim).FixedLineHeight(16.5f).Shrink(0);
      ui::Spacer(c);
      if (!s.DeviceName.empty()) kit::Mono(c, plain(s.DeviceName), 10, t.InkDim).Shrink(1).MinWidth(0);
      kindTag(c, "serve-sim");
    });
    surfaceHost(c, s.SourceHost, p);
    if (!st->err.empty()) warning(c, st->err).Radius({8});
  });
  if (e.Clicked()) open();
}

void Rail::tunnelCard(ui::Context& c, const hook::gatewayapi::HostForward& f) {
  const theme::Theme& t = theme::Of(c);
  std::string key = cardKey("tunnel", f.Host, std::to_string(f.Port));
  card(key);
  // Falls back from the name to the host, then to a translated label. A nameless forward of port
  // 8080 on "box" gets the embed title "box :8080".
  std::string label = !f.Name.empty() ? f.Name : !f.Host.empty() ? f.Host : i18n::T("rail.sshTunnel");
  std::string url = localURL(f.Port);
  rail::Embed embed{"web", label + " :" + std::to_string(f.Port), url, "", ""};
  // The forward already exists, so this opens the embed directly, with no forward call and no
  // opening state to track.
  auto open = [this, embed] {
    if (d_.OpenEmbed) d_.OpenEmbed(embed);
  };
  ui::Element e = cardBox(c, key, 1, plain(label));
  e.Description(":" + std::to_string(f.Port));
  kit::ContextMenu(c, e, [this, open, url, f](kit::Menu& m) {
    m.Item(i18n::T("rail.menuOpen"), icons::ExpandDiagonal, "O", open);
    m.Item(i18n::T("rail.menuOpenExternal"), icons::ExternalLink, "B", [this, url] { browse(url); });
    m.Add(dangerItem("stop", "common.stop", "rail.stopConfirm", "rail.stopFailed", icons::Cross,
                     [this, f](std::function<void(base::Error)> finish) { stopForward(f, std::move(finish)); }));
  });
  e.Children([&] {
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      kit::Icon(c, icons::Cloud, 13, t.SyntaxBlue);
      ui::Element l =
          kit::Label(c, plain(label), 12.5f, t.Ink).FixedLineHeight(18.75f).FontWeight(theme::FW(500)).Shrink(1).MinWidth(0);
      // Only a named forward needs the tooltip; without a name the label already shows the host,
      // if there is one.
      if (!f.Name.empty()) kit::Tooltip(c, l, plain(f.Host));
      kit::Mono(c, ":" + std::to_string(f.Port), 11, t.InkDim).FixedLineHeight(16.5f).Shrink(0);
    });
  });
  if (e.Clicked()) open();
}

// Draws the tab and keeps the card states in step with it: clear the seen marks, draw, then sweep.
// The clearing has to come before the first card and the sweep after the last.
void Rail::webTab(ui::Context& c, const Props& p) {
  for (auto& [_, st] : web_.cards) st->seen = false;
  ui::Scroll(c).Grow(1).MinHeight(0).Padding({0, 0, 8, 0}).Children([&] {
    auto [others, groups] = splitSimulators(p.Simulators);
    // Counts over the full list, before the split, so grouped simulators are included. Any state
    // but shutDown counts as running.
    size_t running = std::count_if(p.Simulators.begin(), p.Simulators.end(),
                                   [](const live::HostSimulator& s) { return stateOf(s) != simState::shutDown; });
    sectionHead(c, i18n::T("rail.simulators"), i18n::T("rail.countRunning", {{"count", int64_t(running)}}),
                nullptr, 6);
    section(c).Children([&] {
      for (const veskHost& g : groups) veskGroup(c, g, p);
      for (const auto& s : others) simulatorCard(c, s, p);
      if (p.Simulators.empty()) emptyCardLine(c, i18n::T("rail.noSimulators"));
    });
    sectionHead(c, i18n::T("rail.devServers"),
                i18n::T("rail.countRunning", {{"count", int64_t(p.Servers.size())}}), nullptr, 6);
    section(c).Children([&] {
      for (const auto& s : p.Servers) serverCard(c, ToDevServer(s), p);
      if (p.Servers.empty()) emptyCardLine(c, i18n::T("rail.noServers"));
    });
    // With no forwards the whole section is left out, heading included, whereas the two sections
    // above show a line saying they are empty.
    if (!p.Forwards.empty()) {
      sectionHead(c, i18n::T("rail.tunneled"), i18n::T("rail.countActive", {{"count", int64_t(p.Forwards.size())}}),
                  nullptr, 6);
      section(c).Children([&] {
        for (const auto& f : p.Forwards) tunnelCard(c, f);
      });
    }
  });
  // Drops the states of cards that weren't drawn this time. An entry still opening or busy is
  // kept, so that a card which disappears and returns finds its running work and doesn't start it
  // again from a fresh state.
  std::erase_if(web_.cards, [](const auto& kv) {
    const cardState& s = *kv.second;
    return !s.seen && !s.opening && s.busy.empty();
  });
}

}  // namespace nadro::screens::rail
