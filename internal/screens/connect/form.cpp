/*
 * Turns what a user types about an SSH machine into a checked host key, stores it, and starts the
 * setup its transport needs. Text goes from the drawn fields into Form, then through Target and
 * SafeHostTarget, and Save writes nothing unless a key comes out. Save returns the key and
 * transport, a pair that fits Setups::Reach, which stores the transport and runs enrolment and
 * re-sync on the runner. Results come back as steps on the UI thread, where Setups keeps progress
 * and errors per host for drawing. The pickers hold no choice of their own: they are told the
 * current value and report a new one through a callback.
 */
#include "internal/screens/connect/form.h"

#include "base/ascii.h"
#include "hook/hostproxy/ssh.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/menu.h"
#include "internal/kit/tip.h"
#include "internal/logic/host_target.h"
#include "internal/logic/tivra.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "internal/tivra/tivra.h"

namespace nadro::screens::connect {

namespace {

// The two transports that use the roaming link. "ssh", the empty text and unknown names all count
// as plain SSH.
bool roaming(std::string_view t) { return t == "tivra" || t == "auto"; }

// The "not installed" text of a build that names no installer address.
constexpr std::string_view kNotInstalledPlain = "Tivra isn't installed on this host. Install it there, then connect again.";

}  // namespace

bool SafeHostTarget(std::string_view key) {
  if (key.empty()) return false;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fail
  // the first comparison. Here they pass on to ValidHostTarget.
  for (unsigned char ch : key)
    if (ch <= 0x20 || ch == 0x7f) return false;
  // Without a "#", find gives npos and substr keeps the whole key.
  std::string_view dest = key.substr(0, key.find('#'));
  size_t at = dest.find('@');
  if (dest.starts_with('-')) return false;
  // ssh reads an argument with a leading dash as an option, so the host part is checked as well as
  // the start. For "user@-h" the "@" is at 4 and the rest, "-h", is refused.
  if (at != std::string_view::npos && dest.substr(at + 1).starts_with('-')) return false;
  return hook::hostproxy::ValidHostTarget(key);
}

// Built once and returned by reference. IconButton makes a catalog key from each name, so a new
// name also needs a "desktopConnections.icon." text.
const std::vector<std::string>& HostIcons() {
  static const std::vector<std::string> names = {"server", "cloud", "macbook", "mac-mini", "mac-studio", "desktop"};
  return names;
}

// The SSH choice has the ID "ssh" here, while Form keeps it as an empty text; TransportField
// converts between the two.
std::vector<kit::Choice> TransportChoices() {
  std::vector<kit::Choice> out;
  for (std::string_view id : {"auto", "ssh", "tivra"}) {
    kit::Choice ch;
    ch.ID = std::string(id);
    ch.Label = TransportLabel(id);
    out.push_back(std::move(ch));
  }
  return out;
}

std::string TransportLabel(std::string_view transport) {
  if (transport == "auto") return i18n::T("desktopConnections.transportAuto");
  if (transport == "tivra") return i18n::T("desktopConnections.transportTivra");
  return i18n::T("desktopConnections.transportSsh");
}

// With a font scale of 1 and PadY 11 this is 17.25 + 22 + 2 = 41.25. Fields gives the result to
// the icon button and the transport picker so that they line up with the text inputs.
float FormLook::FieldHeight() const { return 11.5f * theme::FS(1) * 1.5f + 2 * PadY + 2; }

// The trimmed view serves just the blank check; FormatHostTarget gets the text as typed. Port
// trouble and host trouble both end as an empty result, and HostInvalid and PortInvalid tell them
// apart.
std::string Form::Target() const {
  if (base::TrimAsciiSpaceView(Host).empty()) return "";
  std::optional<std::string> key = logic::FormatHostTarget(Host, Port);
  if (!key || !SafeHostTarget(*key)) return "";
  return *key;
}

// A blank host is not marked, so a fresh form shows no error although it has no target yet.
bool Form::HostInvalid() const {
  std::string_view h = base::TrimAsciiSpaceView(Host);
  if (h.empty()) return false;
  if (!SafeHostTarget(h)) return true;
  // A host that is fine alone but makes no target with a good port (it
  // already names a daemon port after "#").
  return !PortInvalid() && Target().empty();
}

bool Form::PortInvalid() const { return !Port.empty() && !logic::FormatHostTarget("x", Port); }

// This clears Editing too, so the next Save adds a host instead of renaming one.
void Form::Reset() { *this = Form(); }

// Overwrites each field, because the form may still hold the values of an earlier edit or an
// unsaved entry.
void Form::Edit(Hosts& hosts, const std::string& key) {
  logic::HostTargetAddr p = logic::ParseHostTarget(key);
  Host = p.Address;
  Port.clear();
  Icon = hosts.HostIcon(key);
  Transport.clear();
  UseServerIP = false;
  Editing = key;
  // The default port stays blank and shows as the placeholder: "box#24543" fills in "box" and no
  // port.
  if (p.Port != kDefaultDaemonPort) Port = std::to_string(p.Port);
  std::string t = hosts.HostTransport(key);
  // A stored "ssh" leaves Transport empty, which is how the form spells SSH.
  if (roaming(t)) {
    Transport = t;
    UseServerIP = hosts.TivraUseServerIP(key);
  }
}

// The target is worked out before the first write, so a refused form leaves the store untouched.
// The host is added or renamed first, since the icon and flag are then stored under the new key.
std::pair<std::string, std::string> Form::Save(Hosts& hosts) {
  std::string target = Target();
  if (target.empty()) return {"", ""};
  if (Editing)
    hosts.RenameHost(*Editing, target);
  else
    hosts.AddHost(target);
  // An empty icon means none was chosen, and whatever the store has is kept.
  if (!Icon.empty()) hosts.SetHostIcon(target, Icon);
  // Written even when false, so a host moved back to SSH loses an earlier flag.
  hosts.SetTivraUseServerIP(target, UseServerIP && roaming(Transport));
  Editing.reset();
  // The transport is returned, not stored; Reach stores it once it knows whether roaming is
  // available.
  return {target, Transport};
}

// Without roaming the label names SSH whatever was picked, in line with the fallback in Reach.
std::string Form::ConnectLabel(bool roamingAvailable) const {
  if (roamingAvailable && Transport == "auto") return i18n::T("desktopConnections.connect");
  if (roamingAvailable && Transport == "tivra") return i18n::T("desktopConnections.connectTivra");
  return i18n::T("connect.connectSsh");
}

namespace {

// The first five ASCII digits of a text.
std::string portDigits(std::string_view s) {
  // Five digits are enough for 65535. Larger values such as 99999 still get through and are left
  // to PortInvalid.
  std::string out;
  // Other characters are skipped rather than ending the scan, so " 2 2a" gives "22".
  for (char ch : s)
    if (ch >= '0' && ch <= '9' && out.size() < 5) out += ch;
  return out;
}

void textField(ui::Context& c, const FormLook& look, const std::string& name, std::string* value,
               std::string_view placeholder, bool invalid, const std::function<void()>& onSubmit,
               const std::function<void()>& onEscape) {
  const theme::Theme& t = theme::Of(c);
  c.Key(look.Key + ":" + name);
  ui::Element row = ui::Row(c)
                        .Radius({look.Radius})
                        .Background(t.BgTerm)
                        .Font("JetBrains Mono")
                        .FontSize(theme::FS(11.5f))
                        .LineHeight(1.5f);
  // Filled while the children are built and used after the row is complete, as the border depends
  // on the input's focus.
  bool focused = false, submitted = false, escaped = false;
  row.Children([&] {
    ui::Element in = ui::TextInputBase(c, value)
                         .Grow(1)
                         .Shrink(1)
                         .MinWidth(0)
                         .Padding({look.PadY, look.PadX})
                         .TextColor(t.Ink)
                         .Label(placeholder)
                         .Invalid(invalid);
    focused = in.Focused();
    submitted = in.Submitted();
    escaped = in.Shortcut(0, ui::keys::Escape);
    // After the input, so that it draws over it and the input keeps its
    // place among the row's children.
    if (value->empty())
      ui::Text(c, placeholder)
          .Absolute()
          .Left(look.PadX + 1)
          .Top(look.PadY)
          .Right(look.PadX)
          .TextColor(t.InkFaint)
          .SingleLine()
          .Clip()
          .PassThrough()
          .AccessHidden(true);
  });
  // An invalid value outranks focus, so the error colour stays while the user types.
  row.Border(1, invalid ? t.Danger.Alpha(0.5f) : focused ? t.Accent.Alpha(0.4f) : t.LineSoft);
  // The actions run after the row is built, since they may change the form that value points into.
  if (submitted && onSubmit) onSubmit();
  if (escaped && onEscape) onEscape();
}

}  // namespace

void Form::Fields(ui::Context& c, const FormLook& look, bool showTransport, const std::function<void()>& onSubmit,
                  const std::function<void()>& onEscape) {
  const theme::Theme& t = theme::Of(c);
  // Filters the port at the start of each draw, before any check or field reads it, so letters
  // typed or pasted since the last draw are dropped.
  std::string digits = portDigits(Port);
  if (digits != Port) Port = digits;
  float h = look.FieldHeight();
  auto caption = [&](std::string_view key) {
    if (look.Caption) look.Caption(c, i18n::T(key));
  };
  // Stays empty without onEscape, which textField tests for. Editing is read when the key is
  // pressed, so Escape does nothing while a new host is being typed.
  std::function<void()> escape;
  if (onEscape) escape = [this, onEscape] {
    if (Editing) onEscape();
  };
  ui::Column(c).Gap(10).Children([&] {
    ui::Row(c).Gap(8).Children([&] {
      ui::Column(c).Gap(4).Shrink(0).Children([&] {
        caption("desktopConnections.icon");
        // "server" is shown for an empty Icon without being stored, so Save writes no icon the
        // user didn't pick. The callback holds this, so the form must outlive an open menu.
        IconButton(
            c, look.Key + ":icon", Icon.empty() ? "server" : Icon, [this](const std::string& n) { Icon = n; }, 14, h,
            t.InkMid)
            .Radius({look.Radius})
            .Background(t.BgTerm)
            .Border(1, t.LineSoft);
      });
      ui::Column(c).Gap(4).Grow(1).Shrink(1).MinWidth(0).Children([&] {
        caption("connect.sshHostLabel");
        textField(c, look, "host", &Host, i18n::T("connect.hostPlaceholder"), HostInvalid(), onSubmit, escape);
      });
      if (showTransport) {
        ui::Column(c).Gap(4).Shrink(0).Children([&] {
          caption("desktopConnections.transport");
          TransportField(c, look.Key + ":transport", Transport, [this](const std::string& id) { Transport = id; })
              .Width(96)
              .Height(h)
              .PaddingX(look.PadX)
              .Radius({look.Radius});
        });
      }
      ui::Element port = ui::Column(c).Gap(4).Width(84).Shrink(0).Children([&] {
        caption("connect.hookPortLabel");
        // The placeholder repeats kDefaultDaemonPort as text; change the two together.
        textField(c, look, "port", &Port, "24543", PortInvalid(), onSubmit, escape);
      });
      kit::Tooltip(c, port, i18n::T("connect.gatewayPort"));
    });
    // Hiding the switch keeps UseServerIP as it was. Picking a roaming transport again brings the
    // choice back, and Save masks it for SSH.
    if (showTransport && roaming(Transport)) {
      ui::Text(c, i18n::T("desktopConnections.tivraHint"))
          .FontSize(theme::FS(11))
          .LineHeight(1.5f)
          .TextColor(t.InkDim);
      ui::Column(c).Gap(4).Children([&] {
        std::string label = i18n::T("desktopConnections.tivraUseServerIp");
        c.Key(look.Key + ":server-ip");
        ui::Element sw = ui::ButtonBase(c)
                             .AlignSelf(ui::AlignStart)
                             .Gap(8)
                             .AlignItems(ui::AlignCenter)
                             .Role(ui::RoleSwitch)
                             .Label(label)
                             .FocusRing(false)
                             .Checked(UseServerIP)
                             .Children([&] {
                               kit::Switch(c, UseServerIP);
                               ui::Text(c, label).FontSize(theme::FS(11.5f)).TextColor(t.Ink);
                             });
        // The click is read from the whole button, so the label toggles the switch too.
        if (sw.Clicked() && roaming(Transport)) UseServerIP = !UseServerIP;
        ui::Text(c, i18n::T("desktopConnections.tivraUseServerIpHint"))
            .FontSize(theme::FS(11))
            .LineHeight(1.5f)
            .TextColor(t.InkDim);
      });
    }
  });
}

// The flag tells whether a setup is running. The maps don't exist until the first setup that needs
// enrolment.
std::pair<std::string, bool> Setups::Progress(const std::string& host) const {
  if (!progress_) return {"", false};
  auto it = progress_->find(host);
  if (it == progress_->end()) return {"", false};
  return {it->second, true};
}

// An error stays after the failed setup ends and goes when the next enrolment for that host
// starts.
base::Error Setups::Err(const std::string& host) const {
  if (!errs_) return {};
  auto it = errs_->find(host);
  return it == errs_->end() ? base::Error() : it->second;
}

// Runs in three steps: store the transport and mark the setup on the calling UI thread, enrol and
// sync on the runner, then record the outcome back on the UI thread. then runs last, after the
// sync.
void Setups::Reach(const ReachDeps& d, const std::string& host, const std::string& transport,
                   std::function<void()> then) {
  // The setup runs on the runner: without one, as without the library.
  connect::Tivra* tv = d.Runner ? d.Tivra : nullptr;
  std::string t = roaming(transport) && tv ? transport : "ssh";
  // Stored ahead of the early returns, so the choice holds even if a setup is already running or
  // this one fails.
  d.Hosts->SetHostTransport(host, t);
  // t is a roaming transport only if tv is set, so the call never goes through a null pointer.
  bool needs = roaming(t) && tv->NeedsSetup(host);
  if (needs) {
    // The running setup keeps its own continuation; this call's then is dropped, so one enrolment
    // doesn't continue twice.
    if (progress_ && progress_->count(host)) return;
    if (!progress_) progress_.emplace();
    if (!errs_) errs_.emplace();
    (*progress_)[host] = i18n::T("desktopConnections.tivraSettingUp");
    // Removes the last failure so that it isn't shown beside the new progress.
    errs_->erase(host);
  }
  // With no link manager there is nothing to wait for, and then runs before Reach returns.
  if (!tv) {
    if (then) then();
    return;
  }
  // Read here because the store belongs to the UI thread; the work gets its own copy.
  std::vector<std::string> recent = d.Hosts->RecentHosts();
  // Expires together with the Setups. Setups can't be copied, so the pointer held inside always
  // names the object that owns it.
  std::weak_ptr<Setups*> weak = self_;
  auto update = d.Update;
  // Drops the daemon port for display: "box#2222" becomes "box".
  std::string sshTarget = logic::ParseHostTarget(host).Address;
  // The reported text is ignored: any report means the install has begun. Enroll runs on the
  // runner, so the change is handed to the UI thread.
  auto progress = [weak, update, host, sshTarget](const std::string&) {
    if (!update) return;
    update([weak, host, sshTarget] {
      auto s = weak.lock();
      if (!s || !(*s)->progress_) return;
      // A step arriving after the setup ended finds no entry and must not create one, or the
      // progress would never go away.
      auto it = (*s)->progress_->find(host);
      if (it != (*s)->progress_->end()) it->second = i18n::T("desktopConnections.tivraInstalling", {{"host", sshTarget}});
    });
  };
  base::Clock* clock = d.Clock ? d.Clock : &base::RealClock();
  auto work = [tv, host, needs, recent, progress, clock](const base::Context& ctx) {
    base::Error err;
    if (needs) {
      // Derived from the runner's context, so either the limit or the runner's closing ends the
      // enrolment.
      auto [ectx, cancel] = base::WithTimeout(ctx, kEnrollLimit, *clock);
      err = tv->Enroll(ectx, host, progress);
      cancel();
    }
    // Also runs after a failed enrolment and for hosts that needed none.
    tv->Sync(recent);
    return err;
  };
  auto done = [weak, host, needs, t, then](base::Error err) {
    auto s = weak.lock();
    if (!s) return;
    Setups& st = **s;
    if (needs) {
      // Removed before then runs, so then may start another setup for the same host.
      if (st.progress_) st.progress_->erase(host);
      if (err) {
        if (!st.errs_) st.errs_.emplace();
        (*st.errs_)[host] = err;
      }
    }
    // "auto" continues after a failure, while "tivra" has no other way to connect and stops with
    // the error kept for Err.
    if (needs && err && t == "tivra") return;
    if (then) then();
  };
  // The work keeps the raw Tivra and clock pointers, so both must outlive the job.
  d.Runner->Start(std::move(work), std::move(done));
}

ui::Element TransportField(ui::Context& c, const std::string& key, std::string_view transport,
                           const std::function<void(const std::string&)>& onChange) {
  const theme::Theme& t = theme::Of(c);
  std::string shown = roaming(transport) ? std::string(transport) : "ssh";
  std::string label = i18n::T("desktopConnections.transport");
  c.Key(key);
  ui::Element b = ui::ButtonBase(c).Gap(6).Background(t.BgTerm).Label(label).FocusRing(false);
  b.Border(1, b.Hovered() ? t.Line : t.LineSoft);
  b.Children([&] {
    ui::Text(c, TransportLabel(shown))
        .Font("JetBrains Mono")
        .FontSize(theme::FS(11.5f))
        .TextColor(t.Ink)
        .SingleLine()
        .Ellipsis("…")
        .Grow(1)
        .Shrink(1)
        .MinWidth(0);
    kit::Icon(c, icons::ChevronDown, 10, t.InkDim);
  });
  kit::Tooltip(c, b, label);
  // The menu callbacks capture copies, because transport is a view that may be gone when an item
  // is chosen.
  kit::MenuButton(c, b, [shown, onChange](kit::Menu& m) {
    for (const kit::Choice& ch : TransportChoices()) {
      kit::MenuItem it;
      it.Key = ch.ID;
      it.Label = ch.Label;
      it.Checked = ch.ID == shown;
      // Turns the menu's "ssh" into the form's empty text.
      std::string id = roaming(ch.ID) ? ch.ID : "";
      it.Do = [onChange, id] {
        if (onChange) onChange(id);
      };
      m.Add(std::move(it));
    }
  });
  return b;
}

// The returned element lets a caller restyle the button, as Fields does with its own radius and
// border.
ui::Element IconButton(ui::Context& c, const std::string& key, std::string_view icon,
                       const std::function<void(const std::string&)>& onPick, float glyphSize, float buttonSize,
                       ui::Color color) {
  const theme::Theme& t = theme::Of(c);
  std::string label = i18n::T("desktopConnections.icon");
  std::string shown(icon);
  c.Key(key);
  ui::Element b = ui::ButtonBase(c).Shrink(0).Size(buttonSize, buttonSize).Radius({6}).Label(label).FocusRing(false);
  if (b.Hovered()) b.Background(t.Hover);
  b.Children([&] { kit::Icon(c, icons::ForConnection(shown), glyphSize, color); });
  kit::Tooltip(c, b, label);
  kit::MenuButton(c, b, [shown, onPick](kit::Menu& m) {
    for (const std::string& name : HostIcons()) {
      kit::MenuItem it;
      it.Key = name;
      it.Label = i18n::T("desktopConnections.icon." + name);
      it.Icon = icons::ForConnection(name);
      it.Checked = name == shown;
      it.Do = [onPick, name] {
        if (onPick) onPick(name);
      };
      m.Add(std::move(it));
    }
  });
  return b;
}

// Both sides of a mismatch use this format so they can be compared. The ghostty text is cut to
// seven characters, and a shorter one is kept whole.
std::string describeTivraBuild(std::string_view name, int64_t version, std::string_view ghostty,
                               int64_t snapshot) {
  return std::string(name.empty() ? "?" : name) + " (wire " + std::to_string(version) + ", snapshot " +
         std::to_string(snapshot) + ", ghostty " + std::string(ghostty.substr(0, 7)) + ")";
}

// A typed setup error is chosen by its code, even when wrapped; other errors are judged by their
// message.
std::string TivraErrorText(const base::Error& err, std::string_view installer) {
  const std::string prefix = "desktopConnections.tivraError.";
  if (const auto* e = base::As<logic::TivraSetupError>(err)) {
    const std::string& code = e->Code;
    if (code == "incompatible") {
      std::string host = e->HostBuild ? describeTivraBuild(e->HostBuild->Tivra, e->HostBuild->Version,
                                                           e->HostBuild->Ghostty, e->HostBuild->SnapshotVersion)
                                      : "?";
      std::optional<tivra::Build> b = tivra::BuildInfo();
      // Without build information the default Build still gives a text, with "?" as its name.
      tivra::Build app = b ? *b : tivra::Build();
      std::string appText = describeTivraBuild(app.Tivra, app.Version, app.Ghostty, app.SnapshotVersion);
      return i18n::T(prefix + code, {{"host", host}, {"app", appText}});
    }
    if (code == "download_failed" || code == "failed") return i18n::T(prefix + code, {{"message", e->Message}});
    if (code == "not_installed") {
      if (installer.empty()) return std::string(kNotInstalledPlain);
      // The catalog's command is replaced by the one this build installs with.
      std::string out;
      // Text segments are kept as translated and just the one tagged "cmd" is swapped, so the
      // sentence follows the user's language.
      for (const i18n::Segment& s : i18n::TransSegments(prefix + code, nullptr))
        out += s.Tag == "cmd" ? "curl -fsSL " + std::string(installer) + " | sh" : s.Text;
      return out;
    }
    // A code without a catalog text falls back to "failed" with the error's message. A new code
    // with a plain text needs no case here.
    if (!i18n::Exists(prefix + code)) return i18n::T(prefix + "failed", {{"message", e->Message}});
    return i18n::T(prefix + code);
  }
  // A null error gives an empty message and ends in the "failed" text.
  std::string s = err ? err.Message() : "";
  if (s.starts_with("unauthorized")) return i18n::T(prefix + "unauthorized");
  return i18n::T(prefix + "failed", {{"message", s}});
}

}  // namespace nadro::screens::connect
