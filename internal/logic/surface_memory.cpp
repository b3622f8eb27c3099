/*
 * Remembers which surface, chat or term, was last used for a host's nodes, keeps a list of recent
 * visits, and tracks which place each navigation position showed. The first two live in storage as
 * JSON text, and unreadable text counts as empty. The navigation entries are passed in and
 * returned by the caller. Updates build a new table or list and leave the old one as it was, so
 * the store swaps in a finished table, saves it and then notifies.
 */
#include "internal/logic/surface_memory.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/clock.h"
#include "internal/logic/all_rows.h"

namespace nadro::logic {

namespace json = base::json;

std::string SurfaceKey(std::string_view host, std::string_view mux, std::string_view nodeID) {
  return RowIdentity(host, mux, nodeID, "");
}

// The result is never null, which lets RecallSurface use memory_ without a test. A bad entry is
// skipped alone and the rest are kept; an entry without a numeric "at" gets 0 and so counts as the
// oldest.
SurfaceTablePtr ParseSurfaceMemory(std::string_view text, bool exists) {
  auto out = std::make_shared<SurfaceTable>();
  if (!exists || text.empty()) return out;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return out;
  for (const auto& [k, e] : v->object()) {
    if (!e.is_object()) continue;
    const json::Value* s = e.Find("surface");
    if (!s || !s->is_string() || (s->string() != "chat" && s->string() != "term")) continue;
    const json::Value* at = e.Find("at");
    (*out)[k] = SurfaceEntry{s->string(), at && at->is_number() ? at->number() : 0};
  }
  return out;
}

// The flag tells whether anything changed. Setting the surface a key already has returns the same
// table and keeps the old time, so repeated use does not make an entry younger. A null table
// counts as empty.
std::pair<SurfaceTablePtr, bool> WithSurface(const SurfaceTablePtr& table, const std::string& key,
                                             std::string_view surface, int limit, double at) {
  if (table)
    if (auto it = table->find(key); it != table->end() && it->second.Surface == surface) return {table, false};
  auto copy = table ? std::make_shared<SurfaceTable>(*table) : std::make_shared<SurfaceTable>();
  (*copy)[key] = SurfaceEntry{std::string(surface), at};
  const size_t lim = limit <= 0 ? 300 : static_cast<size_t>(limit);
  if (copy->size() <= lim) return {copy, true};
  std::vector<const std::pair<const std::string, SurfaceEntry>*> entries;  // ascending key order
  for (const auto& e : *copy) entries.push_back(&e);
  // Newest first; the stable sort leaves equal times in key order. With a limit of 2 and times
  // a=5, b=9, c=5, the entries b and a stay and c is dropped.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->second.At > b->second.At; });
  auto kept = std::make_shared<SurfaceTable>();
  for (size_t i = 0; i < lim; ++i) kept->insert(*entries[i]);
  return {kept, true};
}

SurfaceMemoryStore::SurfaceMemoryStore(Storage& s, base::Clock& clock) : s_(s), clock_(clock) {
  auto [text, ok] = s_.Get(kSurfaceMemoryKey);
  memory_ = ParseSurfaceMemory(text, ok);
}

void SurfaceMemoryStore::Reload() {
  auto [text, ok] = s_.Get(kSurfaceMemoryKey);
  memory_ = ParseSurfaceMemory(text, ok);
  Notify();
}

void SurfaceMemoryStore::RememberSurface(std::string_view host, std::string_view mux,
                                         const std::vector<std::string>& ids, std::string_view surface) {
  using namespace std::chrono;
  const double at = static_cast<double>(duration_cast<milliseconds>(clock_.WallNow().time_since_epoch()).count());
  // Changes gather in a local table, so several ids cost one write and one notification.
  SurfaceTablePtr cur = memory_;
  bool changed = false;
  for (const auto& id : ids) {
    if (id.empty()) continue;
    auto [next, c] = WithSurface(cur, SurfaceKey(host, mux, id), surface, 0, at);
    cur = next;
    changed = changed || c;
  }
  // With nothing changed there is neither a write nor a notification.
  if (!changed) return;
  memory_ = cur;
  if (auto text = json::Marshal(*memory_); text.ok()) s_.Set(kSurfaceMemoryKey, *text);
  Notify();
}

// The first id with an entry wins, so the order of ids is their priority.
std::string SurfaceMemoryStore::RecallSurface(std::string_view host, std::string_view mux,
                                              const std::vector<std::string>& ids) const {
  for (const auto& id : ids) {
    if (id.empty()) continue;
    auto it = memory_->find(SurfaceKey(host, mux, id));
    if (it != memory_->end() && !it->second.Surface.empty()) return it->second.Surface;
  }
  return "";
}

std::vector<std::string> RecentVisits(const KV& s) {
  std::vector<std::string> out;
  auto [text, ok] = s.Get(kRecentVisitsKey);
  if (!ok || text.empty()) return out;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_array()) return out;
  for (const auto& e : v->array())
    if (e.is_string()) out.push_back(e.string());
  return out;
}

// Newest first, without a second copy of the key: c pushed on a, b, c gives c, a, b. A longer list
// is cut to 30, the new key included.
std::vector<std::string> PushVisit(const std::vector<std::string>& list, const std::string& key) {
  if (!list.empty() && list.front() == key) return list;
  std::vector<std::string> out = {key};
  for (const auto& k : list) {
    if (out.size() >= 30) break;
    if (k != key) out.push_back(k);
  }
  return out;
}

void RecordVisit(KV& s, const std::string& key) {
  if (key.empty()) return;
  if (auto text = json::Marshal(PushVisit(RecentVisits(s), key)); text.ok()) s.Set(kRecentVisitsKey, *text);
}

std::string EmbedVisitKey(std::string_view kind, std::string_view address) {
  std::string k = "embed:";
  k.append(kind).append(":").append(address);
  return k;
}

// A push discards what lay ahead: with positions 0, 1 and 2, a PUSH at 1 keeps 0, replaces 1 and
// drops 2, while another action keeps 2. Without a place, the position ends up with no entry.
NavEntries RecordNav(const NavEntries& entries, int64_t position, const std::optional<std::string>& place,
                     std::string_view action) {
  NavEntries out;
  for (const auto& [k, v] : entries) {
    int64_t p = 0;
    auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), p);
    // A key that is not wholly a number counts as position 0.
    if (ec != std::errc() || end != k.data() + k.size()) p = 0;
    if (k == std::to_string(position)) continue;
    if (action == "PUSH" && p > position) continue;
    out[k] = v;
  }
  if (place) out[std::to_string(position)] = *place;
  return out;
}

// Both the current position and the target must hold this place. With 3=a, 4=b, 5=b, a step of -1
// for b is allowed from 5 but not from 4.
bool CanStep(const NavEntries& entries, int64_t position, std::string_view place, int64_t step) {
  auto here = entries.find(std::to_string(position));
  if (here == entries.end() || here->second != place) return false;
  auto there = entries.find(std::to_string(position + step));
  return there != entries.end() && there->second == place;
}

}  // namespace nadro::logic
