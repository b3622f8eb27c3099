// Where the user has been: the surface (chat or terminal) last shown for
// each workspace node, the recent visits for the command palette, and the
// positions of the window's navigation history.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/callback_list.h"
#include "base/clock.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// The two storage keys. The text under the second is a JSON array of strings such as ["a","b"];
// entries of other types are skipped on reading.
inline constexpr std::string_view kSurfaceMemoryKey = "nadro.surface.memory";
inline constexpr std::string_view kRecentVisitsKey = "nadro.recent-visits";

struct SurfaceEntry {
  std::string Surface;
  // Wall time in milliseconds since the epoch: a clock at 1000 ms stores 1000. Text without a
  // numeric "at" leaves it at 0.
  double At = 0;
  static constexpr auto JsonMembers() {
    return base::json::Fields("SurfaceEntry", base::json::Field("surface", &SurfaceEntry::Surface),
                              base::json::Field("at", &SurfaceEntry::At));
  }
  bool operator==(const SurfaceEntry&) const = default;
};
using SurfaceTable = std::map<std::string, SurfaceEntry>;
using SurfaceTablePtr = std::shared_ptr<const SurfaceTable>;

// The key is the JSON array of the three parts, such as ["h","m","pane"], so a separator inside a
// name cannot make two nodes collide.
std::string SurfaceKey(std::string_view host, std::string_view mux, std::string_view nodeID);
SurfaceTablePtr ParseSurfaceMemory(std::string_view text, bool exists);
// The input table is const, so a change comes back as another table. A limit of 0 caps the table
// at 300 entries; the oldest go first, and among equal times the larger keys.
std::pair<SurfaceTablePtr, bool> WithSurface(const SurfaceTablePtr& table, const std::string& key,
                                             std::string_view surface, int limit, double at);

// Holds plain references to the storage and the clock, so both must outlive the store.
class SurfaceMemoryStore : public base::CallbackList<void()> {
 public:
  // The clock's wall time dates what is remembered.
  explicit SurfaceMemoryStore(Storage& s, base::Clock& clock = base::RealClock());
  // Empty ids are skipped. Remembering the surface a node already has keeps its old time, writes
  // nothing and calls no subscriber.
  void RememberSurface(std::string_view host, std::string_view mux, const std::vector<std::string>& ids,
                       std::string_view surface);
  // The ids are tried in order and the first with an entry wins.
  std::string RecallSurface(std::string_view host, std::string_view mux,
                            const std::vector<std::string>& ids) const;
  SurfaceTablePtr Memory() const { return memory_; }
  void Reload();

 private:
  Storage& s_;
  base::Clock& clock_;
  SurfaceTablePtr memory_;
};

std::vector<std::string> RecentVisits(const KV& s);
// A key already in front leaves the list as it is, even above 30 entries; otherwise the key moves
// to the front and the list is cut to 30.
std::vector<std::string> PushVisit(const std::vector<std::string>& list, const std::string& key);
void RecordVisit(KV& s, const std::string& key);
std::string EmbedVisitKey(std::string_view kind, std::string_view address);

using NavEntries = std::map<std::string, std::string>;
// PUSH drops the entries after the position; REPLACE with no place removes just the entry there.
NavEntries RecordNav(const NavEntries& entries, int64_t position, const std::optional<std::string>& place,
                     std::string_view action);
// Compares the entry at position + step with the place; a missing entry gives false.
bool CanStep(const NavEntries& entries, int64_t position, std::string_view place, int64_t step);

}  // namespace nadro::logic
