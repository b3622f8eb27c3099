/*
 * Reads and writes small JSON settings: names for agent sessions, launch counts with the last
 * agent, and text per host. Text that does not parse to a JSON object gives an empty result, and
 * entries of the wrong type are dropped one by one. AgentNames loads its table once and then swaps
 * in a new immutable table on each change, stores it and notifies. The usage functions read
 * storage anew for each record, while the host functions only turn one map into another and leave
 * storing to the caller.
 */
#include "internal/logic/agent_names.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/json/json.h"

namespace nadro::logic {

namespace json = base::json;

namespace {

// The first n code points of s.
std::string CutRunes(const std::string& s, size_t n) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 code point, so only lead bytes count and the cut
    // never splits a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (runes == n) return s.substr(0, i);
    ++runes;
  }
  return s;
}

}  // namespace

std::string AgentNameKey(std::string_view host, std::string_view sessionID, std::string_view nodeID) {
  std::string k(host);
  k += '|';
  // The session id wins when there is one, so a name stays with its session even if the node id
  // differs.
  k += sessionID.empty() ? nodeID : sessionID;
  return k;
}

std::string ResolveAgentName(const NameTable& names, std::string_view host, std::string_view sessionID,
                             std::string_view nodeID) {
  if (auto it = names.find(AgentNameKey(host, sessionID, nodeID)); it != names.end()) return it->second;
  // A name given before the session was known sits under the node id. For host "", session "sess"
  // and node "w1" this tries "|sess", then "|w1".
  if (auto it = names.find(AgentNameKey(host, "", nodeID)); it != names.end()) return it->second;
  return "";
}

AgentNames::AgentNames(Storage& s) : s_(s) {
  NameTable t;
  auto [text, ok] = s_.Get(kAgentNamesKey);
  if (ok && !text.empty())
    if (auto v = json::Parse(text); v.ok() && v->is_object())
      for (const auto& [k, val] : v->object())
        if (val.is_string() && !val.string().empty()) t[k] = val.string();
  names_ = std::make_shared<const NameTable>(std::move(t));
}

void AgentNames::SetAgentName(const std::string& key, std::string_view name) {
  std::string n = base::TrimAsciiSpace(name);
  // Edit a copy, because callers may still hold the table that Names() gave them.
  NameTable copy = *names_;
  if (n.empty()) copy.erase(key);
  else copy[key] = n;
  names_ = std::make_shared<const NameTable>(std::move(copy));
  // The new table is already in place here, so it applies in memory even when encoding fails.
  // Listeners run last and see it.
  if (auto text = json::Marshal(*names_); text.ok()) s_.Set(kAgentNamesKey, *text);
  Notify();
}

AgentUsage ParseAgentUsage(std::string_view text) {
  AgentUsage u;
  if (text.empty()) return u;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return u;
  if (const json::Value* c = v->Find("counts"); c && c->is_object())
    for (const auto& [k, n] : c->object())
      if (n.is_number() && std::isfinite(n.number()) && n.number() > 0)
        u.Counts[k] = static_cast<int64_t>(std::min(std::floor(n.number()), 9.0e18));
  if (const json::Value* l = v->Find("last"); l && l->is_string()) u.Last = l->string();
  return u;
}

AgentUsage LoadAgentUsage(const KV& s) {
  auto [text, ok] = s.Get(kAgentUsageKey);
  return ok ? ParseAgentUsage(text) : AgentUsage{};
}

AgentUsage WithAgentUsed(const AgentCounts& counts, std::string_view, std::string_view agent) {
  AgentUsage u{counts, std::string(agent)};
  // An agent without a count starts from zero.
  u.Counts[std::string(agent)] += 1;
  return u;
}

void RecordAgentUsed(KV& s, std::string_view agent) {
  AgentUsage cur = LoadAgentUsage(s);
  AgentUsage next = WithAgentUsed(cur.Counts, cur.Last, agent);
  json::Value::Object counts;
  for (const auto& [k, n] : next.Counts) counts.emplace_back(k, json::Value::Int(n));
  json::Value obj = json::Value::MakeObject(
      {{"counts", json::Value::MakeObject(std::move(counts))}, {"last", json::Value::String(next.Last)}});
  if (auto text = json::Marshal(obj); text.ok()) s.Set(kAgentUsageKey, *text);
}

// The last agent is kept only while it is still in the list; otherwise the first one is taken, or
// "" for an empty list.
std::string DefaultAgent(const std::vector<std::string>& agents, std::string_view last) {
  if (std::find(agents.begin(), agents.end(), last) != agents.end()) return std::string(last);
  return agents.empty() ? "" : agents.front();
}

HostNames ParseHostNames(std::string_view text) {
  HostNames out;
  if (text.empty()) return out;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return out;
  for (const auto& [k, val] : v->object())
    if (val.is_string())
      if (std::string t = base::TrimAsciiSpace(val.string()); !t.empty()) out[k] = t;
  return out;
}

HostNames WithHostName(const HostNames& names, const std::string& host, std::string_view name) {
  HostNames out = names;
  // Trimming comes first so that leading spaces do not use up the 64 code points.
  std::string n = CutRunes(base::TrimAsciiSpace(name), 64);
  if (n.empty()) out.erase(host);
  else out[host] = n;
  return out;
}

std::pair<HostNames, bool> WithHostMoved(const HostNames& names, const std::string& oldHost,
                                         const std::string& newHost) {
  auto it = names.find(oldHost);
  // Equal hosts must stop here, since the erase below would otherwise delete the name just
  // written.
  if (oldHost == newHost || it == names.end()) return {names, false};
  HostNames out = names;
  // A name already held by the new host is overwritten.
  out[newHost] = it->second;
  out.erase(oldHost);
  return {out, true};
}

}  // namespace nadro::logic
