/*
 * Turns JSON values about the hook into typed status, report and settings objects, and works out
 * what to show from them. The parsers share small readers that tell a missing member from one of
 * the wrong kind; a bad required member rejects the whole object. HookUpdateViewOf then combines
 * the parsed status with the release feed. The last functions keep dismissed notices and the last
 * seen version in a KV store, reading them again on each call.
 */
#include "internal/logic/doctor.h"

#include <map>
#include <string_view>

#include "internal/logic/version.h"

namespace nadro::logic {

namespace {

using base::json::Value;

bool IsDoctorStatus(const Value* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->string();
  return s == "ok" || s == "info" || s == "off" || s == "warn" || s == "fail";
}

// Reads a required text member into out.
bool Text(const Value& obj, std::string_view key, std::string& out) {
  const Value* v = obj.Find(key);
  if (!v || !v->is_string()) return false;
  out = v->string();
  return true;
}

// Reads an optional text member: absent is fine, another kind is not.
bool OptText(const Value& obj, std::string_view key, std::optional<std::string>& out) {
  // Absent leaves out unset and succeeds, so callers can still tell it from an empty text.
  const Value* v = obj.Find(key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->string();
  return true;
}

// Fills out through each and stops at the first element it refuses. Elements read before that stay
// in out, so callers must drop the result on false.
template <class T, class F>
bool List(const Value* v, std::vector<T>& out, F each) {
  if (!v || !v->is_array()) return false;
  for (const auto& e : v->array()) {
    T item;
    if (!each(e, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Unlike List, accepts an absent member and leaves out empty.
bool OptList(const Value* v, std::vector<std::string>& out) {
  if (!v) return true;
  return List(v, out, [](const Value& e, std::string& s) {
    if (!e.is_string()) return false;
    s = e.string();
    return true;
  });
}

// Removes one leading v, so "v0.4.7" and "0.4.7" become the same text.
std::string DropV(std::string s) {
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  return s;
}

}  // namespace

// Strict about current, available, canApply, latest and error, lenient about the rest: a mode,
// install or state of the wrong kind falls back instead of rejecting the status.
std::optional<HookUpdateStatus> ParseHookUpdateStatus(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  HookUpdateStatus s;
  const Value* avail = v.Find("available");
  const Value* apply = v.Find("canApply");
  // The null tests must come before is_bool, since either pointer may be null.
  if (!Text(v, "current", s.Current) || !avail || !avail->is_bool() || !apply || !apply->is_bool() ||
      !OptText(v, "latest", s.Latest) || !OptText(v, "error", s.Error))
    return std::nullopt;
  s.Current = DropV(std::move(s.Current));
  if (s.Latest && !s.Latest->empty()) s.Latest = DropV(std::move(*s.Latest));
  s.Available = avail->bool_value();
  s.CanApply = apply->bool_value();
  const Value* mode = v.Find("mode");
  if (mode && mode->is_string()) s.Mode = mode->string();
  const Value* install = v.Find("install");
  s.Install = install && install->is_string() ? install->string() : "unknown";
  s.State = "idle";
  if (const Value* st = v.Find("state"); st && st->is_string()) {
    const auto& t = st->string();
    // Any other text leaves the state at "idle", so HookUpdateViewOf meets only states it knows.
    if (t == "checking" || t == "waiting" || t == "installing" || t == "restarting") s.State = t;
  }
  return s;
}

// All three lists are required and one bad element rejects the report, so a caller never gets part
// of one.
std::optional<DoctorReport> ParseDoctorReport(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  DoctorReport r;
  if (!Text(v, "version", r.Version) || !OptText(v, "hostname", r.Hostname)) return std::nullopt;
  bool ok = List(v.Find("features"), r.Features, [](const Value& e, DoctorFeature& f) {
    if (!e.is_object() || !Text(e, "id", f.ID) || !Text(e, "name", f.Name) || !Text(e, "about", f.About) ||
        !Text(e, "detail", f.Detail) || !IsDoctorStatus(e.Find("status")))
      return false;
    // The second lookup can't be null, as IsDoctorStatus has just accepted the same member.
    f.Status = e.Find("status")->string();
    // Absent fixes are fine, but a list holding anything other than numbers rejects the feature.
    if (const Value* fx = e.Find("fixes")) {
      bool good = List(fx, f.Fixes, [](const Value& n, double& d) {
        if (!n.is_number()) return false;
        d = n.number();
        return true;
      });
      if (!good) return false;
    }
    return OptList(e.Find("readyAgents"), f.ReadyAgents) && OptList(e.Find("notReadyAgents"), f.NotReadyAgents);
  });
  // After a failure, && skips the remaining lists.
  ok = ok && List(v.Find("checks"), r.Checks, [](const Value& e, DoctorCheck& c) {
    if (!e.is_object() || !Text(e, "group", c.Group) || !Text(e, "subject", c.Subject) ||
        !Text(e, "detail", c.Detail) || !IsDoctorStatus(e.Find("status")))
      return false;
    c.Status = e.Find("status")->string();
    if (const Value* fx = e.Find("fix")) {
      if (!fx->is_number()) return false;
      c.Fix = fx->number();
    }
    return true;
  });
  ok = ok && List(v.Find("fixes"), r.Fixes, [](const Value& e, DoctorFix& f) {
    // A null id covers both an element that isn't an object and a missing id, so e is searched
    // only when it is an object.
    const Value* id = e.is_object() ? e.Find("id") : nullptr;
    if (!id || !id->is_number() || !Text(e, "text", f.Text) || !OptText(e, "note", f.Note)) return false;
    f.ID = id->number();
    return true;
  });
  if (!ok) return std::nullopt;
  // Here a malformed update doesn't reject the report; Update is just left empty.
  if (const Value* u = v.Find("update")) r.Update = ParseHookUpdateStatus(*u);
  return r;
}

// Says why there is no report to show, and the order decides. Offline comes first, then a daemon
// known to be older than 0.4.4. An empty version or an empty behind skips that comparison.
std::string DoctorEmptyReasonOf(bool offline, std::string_view daemonVersion, bool settled,
                                const std::function<bool(std::string_view, std::string_view)>& behind) {
  if (offline) return "unreachable";
  // The report needs daemon 0.4.4 or later.
  if (!daemonVersion.empty() && behind && behind(daemonVersion, "0.4.4")) return "outdated";
  // The request has finished without a report, so the daemon is treated as too old even if its
  // version is unknown.
  if (settled) return "outdated";
  return "checking";
}

// An option whose pending member was absent counts as not pending.
bool HookSettings::Pending() const {
  for (const auto& o : Options)
    if (o.Pending && *o.Pending) return true;
  return false;
}

// The second value tells whether v was a valid option. Pending stays unset when absent, but one
// that isn't a boolean rejects the option.
std::pair<HookOption, bool> hookOptionOf(const Value& v) {
  HookOption o;
  if (!v.is_object() || !Text(v, "name", o.Name) || !Text(v, "summary", o.Summary)) return {{}, false};
  const Value* value = v.Find("value");
  const Value* def = v.Find("default");
  if (!value || !value->is_bool() || !def || !def->is_bool()) return {{}, false};
  o.Value = value->bool_value();
  o.Default = def->bool_value();
  if (const Value* p = v.Find("pending")) {
    if (!p->is_bool()) return {{}, false};
    o.Pending = p->bool_value();
  }
  return {std::move(o), true};
}

std::optional<HookSettings> ParseHookSettings(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const Value* options = v.Find("options");
  const Value* mode = v.Find("autoUpdate");
  if (!options || !options->is_array() || !mode || !mode->is_string()) return std::nullopt;
  const std::string& m = mode->string();
  // An unknown mode rejects the whole settings object rather than falling back to a default.
  if (m != "ask" && m != "auto" && m != "off") return std::nullopt;
  HookSettings s;
  s.AutoUpdate = m;
  // Invalid options are left out one by one, so one bad entry doesn't hide the others.
  for (const Value& e : options->array())
    if (auto [o, ok] = hookOptionOf(e); ok) s.Options.push_back(std::move(o));
  return s;
}

// The results list kind, current version, latest version, busy state and error, in that order.
HookUpdateView HookUpdateViewOf(const std::optional<HookUpdateStatus>& status, bool feedAvailable,
                                std::string_view feedCurrent, std::string_view feedLatest) {
  // Without a status only the feed can speak, and "apply" is never offered, since nothing says the
  // hook can install the update.
  if (!status) {
    if (feedAvailable && !feedLatest.empty())
      return {"manual", std::string(feedCurrent), std::string(feedLatest), "", ""};
    if (!feedCurrent.empty() && !feedLatest.empty()) return {"current", std::string(feedCurrent), "", "", ""};
    return {"none", "", "", "", ""};
  }
  const HookUpdateStatus& s = *status;
  std::string feed = DropV(std::string(feedLatest));
  std::string own = s.Latest.value_or("");
  // Takes the newer of the two sources: with 0.4.6 from the hook and v0.4.7 from the feed, latest
  // is 0.4.7.
  std::string latest = (own.empty() || IsVersionBehind(own, feed)) ? feed : own;
  std::string err = s.Error.value_or("");
  // Checked before the version tests, so a running update stays visible whatever the versions say.
  // "checking" isn't busy and goes on to them.
  if (s.State == "waiting" || s.State == "installing" || s.State == "restarting")
    return {"busy", s.Current, latest, s.State, ""};
  // The feed can overrule the hook: if the hook sees no update but runs 0.4.6 while the feed has
  // 0.4.7, an update is still offered.
  if (!s.Available && (feed.empty() || !IsVersionBehind(s.Current, feed))) return {"current", s.Current, "", "", err};
  return {s.CanApply ? "apply" : "manual", s.Current, latest, "", err};
}

namespace {

struct Dismissal {
  std::string version, min;
};

// Missing or unreadable text gives an empty map, and malformed entries are skipped. DismissHookNag
// writes this map back, so skipped entries are gone after its next write.
std::map<std::string, Dismissal> ReadDismissals(const KV& kv) {
  std::map<std::string, Dismissal> out;
  auto [text, ok] = kv.Get(kHookNagKey);
  if (!ok || text.empty()) return out;
  base::Result<Value> v = base::json::Parse(text);
  if (!v.ok() || !v->is_object()) return out;
  for (const auto& [host, d] : v->object()) {
    if (!d.is_object()) continue;
    const Value* version = d.Find("version");
    const Value* min = d.Find("min");
    if (!version || !version->is_string() || !min || !min->is_string()) continue;
    out[host] = {version->string(), min->string()};
  }
  return out;
}

// Storing and checking both go through here, so an empty minimum and the default given by name
// match each other.
std::string_view MinimumOr(std::string_view minimum) { return minimum.empty() ? kDefaultHookMinimum : minimum; }

}  // namespace

// A dismissal holds only for the same host, version and minimum, compared as exact text. Raising
// the minimum brings the notice back.
bool IsHookNagDismissed(std::string_view host, std::string_view version, const KV& kv, std::string_view minimum) {
  auto all = ReadDismissals(kv);
  auto it = all.find(std::string(host));
  return it != all.end() && it->second.version == version && it->second.min == MinimumOr(minimum);
}

void DismissHookNag(std::string_view host, std::string_view version, KV& kv, std::string_view minimum) {
  // Reads all hosts first because the key holds one object for all of them; writing only this host
  // would erase the others.
  auto all = ReadDismissals(kv);
  // Replaces an earlier dismissal, so each host has at most one.
  all[std::string(host)] = {std::string(version), std::string(MinimumOr(minimum))};
  Value obj = Value::MakeObject();
  for (const auto& [h, d] : all) {
    Value e = Value::MakeObject();
    e.Set("version", Value::String(d.version));
    e.Set("min", Value::String(d.min));
    obj.Set(h, std::move(e));
  }
  base::Result<std::string> text = base::json::Marshal(obj);
  // If the object can't be turned into text, the stored value stays as it was.
  if (text.ok()) kv.Set(kHookNagKey, *text);
}

// Returns the last seen version when it is older than the running one, otherwise an empty text.
std::string PendingUpdate(std::string_view running, KV& kv) {
  auto [seen, ok] = kv.Get(kSeenVersionKey);
  // Returns without storing, so further calls give the same answer until the key is written
  // elsewhere.
  if (!seen.empty() && running != "dev" && IsVersionBehind(seen, running)) return seen;
  // Covers the first run, a downgrade and a "dev" build, which are recorded silently. After "dev"
  // the next release isn't reported either, as "dev" is never behind.
  if (seen != running) kv.Set(kSeenVersionKey, running);
  return "";
}

}  // namespace nadro::logic
