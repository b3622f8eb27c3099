// Per-host preferences kept in settings: nicknames, icons, recent hosts, the
// stored active host and multiplexer, the local machine's name, transports
// and roaming enrolments. Each writer reads the whole value of its key,
// changes a copy and writes it back under settingsMu_ (recursive: compound
// operations call the single-key writers), so two writers of one key never
// lose each other's change.
#include <algorithm>

#include "base/json/json.h"
#include "internal/live/store.h"

namespace nadro::live {

namespace json = base::json;

namespace {

// The icon names HostIcon will return. SetHostIcon doesn't check against this list, so other names
// can be stored but never read back.
const char* const kIcons[] = {"server", "cloud", "macbook", "mac-mini", "mac-studio", "desktop"};

// Removes every occurrence, so a stored list with duplicates comes out without the host. The list
// is taken by value and the caller's copy stays as it was.
std::vector<std::string> Without(std::vector<std::string> list, const std::string& host) {
  list.erase(std::remove(list.begin(), list.end(), host), list.end());
  return list;
}

}  // namespace

template <class T>
void Store::saveJSON(std::string_view key, const T& value) {
  // If the value can't be marshalled, the key keeps its old text.
  if (auto text = json::Marshal(value); text.ok()) kv_.Set(key, *text);
}

// Parses the settings text only when it differs from the text parsed last, so repeated lookups
// share one map. Callers get a shared pointer to a const map: a later change builds a new map, and
// one already handed out stays valid and unchanged.
std::shared_ptr<const logic::HostNames> Store::HostNicknames() {
  std::string text = kv_.Get(kHostNamesKey).first;
  std::lock_guard lock(hostNames_.mu);
  if (hostNames_.names && hostNames_.raw == text) return hostNames_.names;
  hostNames_.names = std::make_shared<const logic::HostNames>(logic::ParseHostNames(text));
  hostNames_.raw = text;
  return hostNames_.names;
}

std::string Store::HostNickname(const std::string& host) {
  auto names = HostNicknames();
  auto it = names->find(host);
  return it == names->end() ? std::string() : it->second;
}

void Store::SetHostNickname(const std::string& host, const std::string& name) {
  std::lock_guard lock(settingsMu_);
  // Works from the cached map, and the cache needs no explicit reset: the next HostNicknames call
  // sees that the stored text changed and parses again.
  saveJSON(kHostNamesKey, logic::WithHostName(*HostNicknames(), host, name));
}

// Takes no lock itself; RenameHost calls it with settingsMu_ held, which the read and write here
// depend on. Nothing is written when WithHostMoved reports no move.
void Store::moveHostNickname(const std::string& oldHost, const std::string& newHost) {
  auto [moved, ok] = logic::WithHostMoved(*HostNicknames(), oldHost, newHost);
  if (ok) saveJSON(kHostNamesKey, moved);
}

std::string Store::HostIcon(const std::string& host) {
  auto icons = logic::ParseHostNames(kv_.Get(kHostIconsKey).first);
  // A stored name outside kIcons is treated like no icon at all and falls through to the default.
  if (auto it = icons.find(host); it != icons.end())
    for (const char* name : kIcons)
      if (it->second == name) return it->second;
  return host.empty() ? "desktop" : "server";
}

void Store::SetHostIcon(const std::string& host, const std::string& icon) {
  std::lock_guard lock(settingsMu_);
  saveJSON(kHostIconsKey, logic::WithHostName(logic::ParseHostNames(kv_.Get(kHostIconsKey).first), host, icon));
}

void Store::moveHostIcon(const std::string& oldHost, const std::string& newHost) {
  auto [moved, ok] = logic::WithHostMoved(logic::ParseHostNames(kv_.Get(kHostIconsKey).first), oldHost, newHost);
  if (ok) saveJSON(kHostIconsKey, moved);
}

std::string Store::LocalMachineName() {
  // The empty host stands for this machine, so a nickname stored under "" wins over the remembered
  // hostname.
  if (std::string nick = HostNickname(""); !nick.empty()) return nick;
  return LocalHostname();
}

std::string Store::LocalHostname() { return kv_.Get(kLocalHostnameKey).first; }

void Store::RememberLocalHostname(const std::string& name) { kv_.Set(kLocalHostnameKey, name); }

std::string Store::storedActiveHost() { return kv_.Get(kActiveHostKey).first; }

void Store::setStoredActiveHost(const std::string& host) {
  // Empty is stored as an absent key, and storedActiveHost reads an absent key back as empty.
  if (host.empty()) kv_.Delete(kActiveHostKey);
  else kv_.Set(kActiveHostKey, host);
}

namespace {

// The local machine uses the bare key and other hosts append their name: "box" gives
// "nadro.activeMux:box".
std::string muxStorageKey(const std::string& host) {
  std::string key(kActiveMuxKey);
  if (!host.empty()) key.append(":").append(host);
  return key;
}

}  // namespace

std::string Store::storedMuxFor(const std::string& host) { return kv_.Get(muxStorageKey(host)).first; }

std::string Store::ActiveMuxFor(const std::string& host) {
  // The hub's current choice wins; the stored one answers only while the hub has none for this
  // host.
  std::string mux = hub_.MuxFor(host);
  return mux.empty() ? storedMuxFor(host) : mux;
}

void Store::SetActiveMuxFor(const std::string& host, const std::string& mux) {
  // An empty mux deletes the stored key and is still passed to the hub, so both places end up
  // without a choice.
  if (mux.empty()) kv_.Delete(muxStorageKey(host));
  else kv_.Set(muxStorageKey(host), mux);
  hub_.SetMuxFor(host, mux);
}

std::vector<std::string> Store::RecentHosts() {
  std::vector<std::string> out;
  std::string text = kv_.Get(kRecentHostsKey).first;
  if (text.empty()) return out;
  auto v = json::Parse(text);
  // Text that isn't a JSON array counts as no recent hosts, and entries that aren't strings are
  // skipped: ["a",1,"b"] gives a and b.
  if (!v.ok() || !v->is_array()) return out;
  for (const auto& e : v->array())
    if (e.is_string()) out.push_back(e.string());
  return out;
}

void Store::saveRecentHosts(const std::vector<std::string>& hosts) {
  // Keeps the front of the list, which holds the newest hosts. The min keeps the end iterator
  // inside a list shorter than the limit.
  std::vector<std::string> cut(hosts.begin(), hosts.begin() + std::min<size_t>(hosts.size(), kMaxRecentHosts));
  saveJSON(kRecentHostsKey, cut);
}

void Store::rememberHost(const std::string& host) {
  std::lock_guard lock(settingsMu_);
  // Puts the host first and drops its older entry, so it is listed once: adding c to a, b, c gives
  // c, a, b.
  std::vector<std::string> list = {host};
  for (auto& h : Without(RecentHosts(), host)) list.push_back(std::move(h));
  saveRecentHosts(list);
}

void Store::ForgetHost(const std::string& host) {
  // Held across all the steps so no other settings writer gets in between; the setters lock it
  // again, which needs the recursive mutex. The multiplexer choice for the host is left in place.
  std::lock_guard lock(settingsMu_);
  saveRecentHosts(Without(RecentHosts(), host));
  SetHostNickname(host, "");
  SetHostIcon(host, "");
  SetHostTransport(host, "");
  SetTivraUseServerIP(host, false);
  ForgetTivraEnrollment(host);
}

void Store::RenameHost(const std::string& oldHost, const std::string& newHost) {
  std::lock_guard lock(settingsMu_);
  // The new name is removed first so that it can't appear twice. The old entry is then replaced
  // where it stands, or the new name goes to the front if the old one wasn't listed.
  auto list = Without(RecentHosts(), newHost);
  if (auto it = std::find(list.begin(), list.end(), oldHost); it != list.end()) *it = newHost;
  else list.insert(list.begin(), newHost);
  saveRecentHosts(list);
  moveHostNickname(oldHost, newHost);
  moveHostIcon(oldHost, newHost);
  moveHostTransport(oldHost, newHost);
}

namespace {

logic::HostTransports Transports(logic::KV& kv) {
  return logic::ParseHostTransports(kv.Get(kHostTransportsKey).first);
}

}  // namespace

std::string Store::HostTransport(const std::string& host) {
  auto t = Transports(kv_);
  auto it = t.find(host);
  // "ssh" is the default and is represented by having no entry.
  return it == t.end() ? "ssh" : it->second;
}

void Store::SetHostTransport(const std::string& host, const std::string& transport) {
  std::lock_guard lock(settingsMu_);
  auto t = Transports(kv_);
  // Only "tivra" and "auto" are stored, and never for the local machine. Any other value,
  // including "" and "ssh", removes the entry and so restores the default.
  if ((transport == "tivra" || transport == "auto") && !host.empty()) t[host] = transport;
  else t.erase(host);
  saveJSON(kHostTransportsKey, t);
}

std::map<std::string, bool> Store::tivraServerIPHosts() {
  std::map<std::string, bool> out;
  std::string text = kv_.Get(kTivraUseServerIPKey).first;
  // Unmarshal returns an error here, so a failed parse drops whatever it had already filled in.
  if (!text.empty() && json::Unmarshal(text, out)) out.clear();
  return out;
}

bool Store::TivraUseServerIP(const std::string& host) {
  auto t = tivraServerIPHosts();
  auto it = t.find(host);
  return it != t.end() && it->second;
}

void Store::SetTivraUseServerIP(const std::string& host, bool on) {
  std::lock_guard lock(settingsMu_);
  bool want = on && !host.empty();
  auto t = tivraServerIPHosts();
  auto it = t.find(host);
  // An absent entry and a stored false both mean off, so a call that changes nothing writes
  // nothing.
  if ((it != t.end() && it->second) == want) return;
  if (want) t[host] = true;
  else t.erase(host);
  saveJSON(kTivraUseServerIPKey, t);
}

std::pair<logic::TivraEnrollment, bool> Store::TivraEnrollment(const std::string& host) {
  auto t = logic::ParseTivraEnrollments(kv_.Get(kTivraEnrollmentsKey).first);
  auto it = t.find(host);
  // The flag tells a missing enrolment from a stored one whose fields are empty.
  if (it == t.end()) return {logic::TivraEnrollment{}, false};
  return {it->second, true};
}

void Store::SaveTivraEnrollment(const std::string& host, const logic::TivraEnrollment& e) {
  std::lock_guard lock(settingsMu_);
  auto t = logic::ParseTivraEnrollments(kv_.Get(kTivraEnrollmentsKey).first);
  t[host] = e;
  saveJSON(kTivraEnrollmentsKey, t);
}

void Store::ForgetTivraEnrollment(const std::string& host) {
  std::lock_guard lock(settingsMu_);
  auto t = logic::ParseTivraEnrollments(kv_.Get(kTivraEnrollmentsKey).first);
  // erase returns how many entries it removed; with zero there is nothing to write.
  if (!t.erase(host)) return;
  saveJSON(kTivraEnrollmentsKey, t);
}

void Store::moveHostTransport(const std::string& oldHost, const std::string& newHost) {
  // The old values are read before they are cleared, and cleared before the new host is set. With
  // this order, renaming a host to itself still ends with its settings in place.
  std::string t = HostTransport(oldHost);
  SetHostTransport(oldHost, "");
  SetHostTransport(newHost, t);
  bool f = TivraUseServerIP(oldHost);
  SetTivraUseServerIP(oldHost, false);
  SetTivraUseServerIP(newHost, f);
  auto [e, had] = TivraEnrollment(oldHost);
  if (!had) return;
  ForgetTivraEnrollment(oldHost);
  // An enrolment follows only to the same address. Going from "box#2200" to "box#2201" keeps it,
  // while going to "other" drops it, since the old entry is already gone by this point.
  if (logic::ParseHostTarget(oldHost).Address == logic::ParseHostTarget(newHost).Address)
    SaveTivraEnrollment(newHost, e);
}

}  // namespace nadro::live
