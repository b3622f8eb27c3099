/*
 * Runs the choice of a machine to connect to, where the empty host name means the local one.
 * Background probes fill a version entry per host, and a connection attempt must pass a gate
 * before the Connect callback is called. Each probe or attempt remembers the generation it started
 * in, and its result is dropped once opening the screen or retrying detection has moved that on. A
 * refused attempt is written back among the probe results, so later clicks see it. A custom target
 * is saved and set up first, and takes the same gate afterwards.
 */
#include "internal/screens/connect/connect.h"

#include <utility>

#include "base/utf/utf.h"
#include "internal/kit/plain.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/host_target.h"

namespace nadro::screens::connect {

namespace {

// A remembered host name: plain, one line, at most kMaxHostnameBytes bytes
// (never cutting a character).
std::string rememberedName(std::string_view name) {
  std::string plain = plainText(name, false);
  if (plain.size() <= kMaxHostnameBytes) return plain;
  // The byte at n is the first one dropped. While it is a continuation byte the cut lies inside a
  // character, so n steps back to that character's first byte: a two-byte letter straddling the
  // limit is dropped whole and the result is one byte short of it.
  size_t n = kMaxHostnameBytes;
  while (n > 0 && (static_cast<unsigned char>(plain[n]) & 0xC0) == 0x80) n--;
  return plain.substr(0, n);
}

}  // namespace

Screen::Screen(Deps d) : deps(std::move(d)) {
  if (!deps.Runner) throw ui::Misuse("connect: no runner");
  runner_ = deps.Runner->Scope();
}

// Closing the scope cancels every probe, gate and enrolment; the
// destructor then waits for those already running.
Screen::~Screen() = default;

std::unique_ptr<Screen> New(Deps d) { return std::make_unique<Screen>(std::move(d)); }

base::Clock& Screen::clock() const { return deps.Clock ? *deps.Clock : base::RealClock(); }

void Screen::Open() {
  gen++;
  form.Reset();
  connecting.reset();
  blocked.reset();
  setupHost.clear();
  localSetup = false;
  versions.clear();
  connectTask_.Cancel();
  // The probes read this list, so it is loaded before they start.
  hosts = deps.Hosts->RecentHosts();
  probeVersions();
}

// Keeps the form and the versions already shown. An attempt in flight is not cancelled, but its
// answer now only ends the connecting state.
void Screen::retryDetection() {
  gen++;
  probeVersions();
}

void Screen::probeVersions() {
  for (const base::Runner::Task& t : probes_) t.Cancel();
  probes_.clear();
  int g = gen;
  // With saved hosts a and b, three probes start: local, a, b.
  std::vector<std::string> all = {""};
  all.insert(all.end(), hosts.begin(), hosts.end());
  for (const std::string& host : all) {
    probes_.push_back(runner_->Start([this, host](const base::Context& ctx) { return check(ctx, host); },
                                     [this, host, g](HostVersionCheck r) {
                                       if (gen == g) versions[host] = std::move(r);
                                     }));
  }
}

HostVersionCheck Screen::check(const base::Context& ctx, const std::string& host) const {
  // A saved key ssh must never see is reported, not dialled.
  if (!host.empty() && !SafeHostTarget(host)) {
    HostVersionCheck r;
    r.Detail = "not a valid SSH host";
    return r;
  }
  auto [limited, cancel] = base::WithTimeout(ctx, kCheckLimit, clock());
  HostVersionCheck r = deps.Check ? deps.Check(limited, host) : HostVersionCheck();
  cancel();
  // Only the local probe updates the remembered name, and an empty answer leaves the old one in
  // place.
  if (host.empty() && !r.Hostname.empty()) deps.Hosts->RememberLocalHostname(rememberedName(r.Hostname));
  return r;
}

logic::HostSwitchGate Screen::gate(const base::Context& ctx, const std::string& host) const {
  if (!host.empty()) {
    if (!SafeHostTarget(host)) return {false, "unreachable", "", "not a valid SSH host"};
    auto [limited, cancel] = base::WithTimeout(ctx, kCheckLimit, clock());
    // Without a Guard a remote host is refused, not let through.
    logic::HostSwitchGate g = deps.Guard ? deps.Guard(limited, host) : logic::HostSwitchGate{false, "unreachable", "", ""};
    cancel();
    return g;
  }
  // The local machine is gated by a fresh version check; only the two states below refuse it.
  HostVersionCheck r = check(ctx, host);
  if (r.State == "outdated") return {false, "outdated", r.Version, ""};
  if (r.State == "unreachable") return {false, "unreachable", "", r.Detail};
  return {};
}

void Screen::connect(const std::string& host) {
  if (connecting) return;
  blocked.reset();
  connecting = host;
  int g = gen;
  connectTask_ = runner_->Start([this, host](const base::Context& ctx) { return gate(ctx, host); },
                                [this, host, g](logic::HostSwitchGate gt) {
                                  if (gen != g) {
                                    // Only the connecting state of its own host ends.
                                    if (connecting == host) connecting.reset();
                                    return;
                                  }
                                  if (gt.OK) {
                                    // The connecting state stays set on success, so further clicks
                                    // do nothing until Open clears it.
                                    if (deps.Connect) deps.Connect(host);
                                    return;
                                  }
                                  connecting.reset();
                                  refused(host, gt);
                                });
}

// Any reason but "outdated" is filed as unreachable. For the local machine that also opens its
// setup, and the stored entry makes the next clickLocal go there without another attempt.
void Screen::refused(const std::string& host, const logic::HostSwitchGate& g) {
  HostVersionCheck entry;
  if (g.Reason == "outdated") {
    blocked = Blocked{host, "outdated", g.Version, ""};
    entry.State = "outdated";
    entry.Version = g.Version;
  } else {
    blocked = Blocked{host, "unreachable", "", g.Detail};
    if (host.empty()) localSetup = true;
    entry.State = "unreachable";
    entry.Detail = g.Detail;
  }
  versions[host] = entry;
}

void Screen::Block(const std::string& host, const logic::HostSwitchGate& gate) {
  if (gate.OK) return;
  refused(host, gate);
}

ReachDeps Screen::reachDeps() {
  ReachDeps r;
  r.Hosts = deps.Hosts;
  r.Tivra = deps.Tivra;
  // The sender is captured by value, whereas the runner below is a borrowed pointer that must not
  // outlive this screen.
  r.Update = [send = runner_->Sender()](std::function<void()> f) { send(std::move(f)); };
  r.Runner = runner_.get();
  r.Clock = deps.Clock;
  return r;
}

void Screen::connectCustom() {
  if (connecting) return;
  auto [target, transport] = form.Save(*deps.Hosts);
  // An empty target ends here, before any state of the screen changes.
  if (target.empty()) return;
  hosts = deps.Hosts->RecentHosts();
  blocked.reset();
  setupHost = target;
  int g = gen;
  setups.Reach(reachDeps(), target, transport, [this, target, g] {
    // Setup may finish after the screen was reopened; the target is then no longer connected to.
    if (gen == g) connect(target);
  });
}

void Screen::forget(const std::string& host) {
  deps.Hosts->ForgetHost(host);
  hosts = deps.Hosts->RecentHosts();
}

void Screen::startEdit(const std::string& host) { form.Edit(*deps.Hosts, host); }

void Screen::cancelEdit() { form.Reset(); }

void Screen::clickLocal() {
  if (connecting) return;
  auto it = versions.find("");
  if (it != versions.end() && it->second.State == "unreachable") {
    localSetup = true;
    return;
  }
  connect("");
}

std::string Screen::localLabel() {
  auto names = deps.Hosts->HostNicknames();
  auto it = names.find("");
  std::string name = it != names.end() ? it->second : std::string();
  if (name.empty()) name = deps.Hosts->LocalHostname();
  // Cleaning comes after the choice, so a nickname made only of control characters yields the
  // generic label, not the host name.
  name = plainText(name, false);
  if (name.empty()) return i18n::T("connect.thisMachine");
  return i18n::T("connect.localSuffix", {{"name", name}});
}

std::string Screen::translate(std::string_view key, const std::map<std::string, std::string>& params) const {
  i18n::Vars vars;
  for (const auto& [k, v] : params) vars.emplace(k, v);
  return i18n::T(key, vars);
}

// Works on decoded characters, not bytes. A dropped newline leaves no space: "a\nb" becomes "ab"
// unless keepLines is set.
std::string plainText(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    i += size_t(r.size);
    bool control = kit::IsControl(r.r);
    if (control && !(keepLines && r.r == '\n')) continue;
    base::utf::AppendRune(out, r.r);
  }
  return out;
}

std::string detailShown(std::string_view detail) {
  std::string plain = plainText(detail, true);
  size_t pos = 0;
  for (int line = 0; line < kMaxDetailLines; line++) {
    size_t nl = plain.find('\n', pos);
    if (nl == std::string::npos) return plain;
    // If the limit were 2, "a\nb\nc" would pass the first newline and be cut at the second, giving
    // "a\nb…".
    if (line == kMaxDetailLines - 1) return plain.substr(0, nl) + "…";
    pos = nl + 1;
  }
  return plain;
}

// No-break spaces and a word joiner after each hyphen keep a command from wrapping there. The
// result is for display, since a shell does not split words at a no-break space.
std::string cmdText(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ') {
      out += "\u00a0";
    } else {
      out += ch;
      if (ch == '-') out += "\u2060";
    }
  }
  return out;
}

std::string installCommand(bool windows, std::string_view address) {
  if (address.empty()) return "";
  if (windows) return "powershell -ExecutionPolicy ByPass -c \"irm " + std::string(address) + " | iex\"";
  return "curl -fsSL " + std::string(address) + " | sh";
}

}  // namespace nadro::screens::connect
