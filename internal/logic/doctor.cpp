#include "internal/logic/doctor.h"

#include <string_view>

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
  const Value* v = obj.Find(key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->string();
  return true;
}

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

bool OptList(const Value* v, std::vector<std::string>& out) {
  if (!v) return true;
  return List(v, out, [](const Value& e, std::string& s) {
    if (!e.is_string()) return false;
    s = e.string();
    return true;
  });
}

std::string DropV(std::string s) {
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  return s;
}

}  // namespace

std::optional<HookUpdateStatus> ParseHookUpdateStatus(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  HookUpdateStatus s;
  const Value* avail = v.Find("available");
  const Value* apply = v.Find("canApply");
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
    if (t == "checking" || t == "waiting" || t == "installing" || t == "restarting") s.State = t;
  }
  return s;
}

std::optional<DoctorReport> ParseDoctorReport(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  DoctorReport r;
  if (!Text(v, "version", r.Version) || !OptText(v, "hostname", r.Hostname)) return std::nullopt;
  bool ok = List(v.Find("features"), r.Features, [](const Value& e, DoctorFeature& f) {
    if (!e.is_object() || !Text(e, "id", f.ID) || !Text(e, "name", f.Name) || !Text(e, "about", f.About) ||
        !Text(e, "detail", f.Detail) || !IsDoctorStatus(e.Find("status")))
      return false;
    f.Status = e.Find("status")->string();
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
    const Value* id = e.is_object() ? e.Find("id") : nullptr;
    if (!id || !id->is_number() || !Text(e, "text", f.Text) || !OptText(e, "note", f.Note)) return false;
    f.ID = id->number();
    return true;
  });
  if (!ok) return std::nullopt;
  if (const Value* u = v.Find("update")) r.Update = ParseHookUpdateStatus(*u);
  return r;
}

}  // namespace nadro::logic
