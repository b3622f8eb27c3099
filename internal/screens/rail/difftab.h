// The Diff tab's model: the folder's changed files (of the working tree or
// of one selected commit), its recent history with the lane graph, and its
// branches; loaded from the session's diff app, reloaded after its change
// events, and kept in the rail's diff cache so that a reopened tab shows the
// last data at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/logic/bounded_cache.h"
#include "internal/screens/rail/graph.h"
#include "internal/screens/rail/rail.h"

namespace nadro::screens::rail {

inline constexpr std::string_view kLoading = "loading", kReady = "ready", kError = "error";

struct diffLoad {
  std::string Status;
  std::string Message;
  std::optional<hook::gatewayapi::RepositoryState> State;
  FileGroups groups;  // of State's files; not serialised

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("diffLoad", json::Field("status", &diffLoad::Status),
                        json::Field("message", &diffLoad::Message, json::omitempty),
                        json::Field("state", &diffLoad::State, json::omitempty));
  }
};

struct historyLoad {
  std::string Status;
  std::string Message;
  std::vector<hook::gatewayapi::HistoryEntry> Entries;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("historyLoad", json::Field("status", &historyLoad::Status),
                        json::Field("message", &historyLoad::Message, json::omitempty),
                        json::Field("entries", &historyLoad::Entries, json::omitempty));
  }
};

struct diffCacheEntry {
  std::optional<diffLoad> Load;
  std::optional<historyLoad> History;
  std::optional<hook::gatewayapi::BranchList> Branches;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("diffCacheEntry", json::Field("load", &diffCacheEntry::Load, json::omitempty),
                        json::Field("history", &diffCacheEntry::History, json::omitempty),
                        json::Field("branches", &diffCacheEntry::Branches, json::omitempty));
  }
};

// The size the diff cache counts for an entry, twice the UTF-16 length of
// its JSON text, worked out from the values without writing the text: a
// working tree of many thousand files is measured on every load.
int64_t diffCacheEntryBytes(const diffCacheEntry& e);

}  // namespace nadro::screens::rail

namespace nadro::logic {
template <>
int64_t jsonUTF16Bytes<screens::rail::diffCacheEntry>(const screens::rail::diffCacheEntry& e);
}  // namespace nadro::logic

namespace nadro::screens::rail {

inline constexpr int kDiffCacheEntries = 12;
inline constexpr int64_t kDiffCacheBytes = 8'388'608;

// Session key to the last data of its Diff tab; shared by the rail's tabs.
struct diffCache : logic::BoundedCache<std::string, diffCacheEntry> {
  diffCache() : BoundedCache(kDiffCacheEntries, kDiffCacheBytes) {}
};

// What one commit row of the history shows, worked out when the history, the
// working-tree flag or the branch list changed rather than in every frame.
struct commitRow {
  std::string key;       // the row's element key
  std::string subject;   // shown and read as the row's label
  std::string hover;     // the tooltip and the accessible description
  std::string shortRef;  // shown at the row's end
  // The branch names on the commit as given (to find the current branch)
  // and as shown.
  std::vector<std::string> chips, chipLabels;
  bool graphed = false;  // a graph row exists for the commit
  int column = 0;        // the commit's lane
  GraphCell cell;
};

class diffTab {
 public:
  diffTab(Rail& r, const std::string& host, const std::string& mux, const std::string& cwd);
  ~diffTab();
  diffTab(const diffTab&) = delete;
  diffTab& operator=(const diffTab&) = delete;

  // Follows the session's address and git flag; every frame.
  void sync();
  void close();
  void refresh();
  void fetchState();
  void fetchHistory();
  void setLoad(std::string status, std::string message, std::optional<hook::gatewayapi::RepositoryState> state,
               FileGroups groups);
  // Shows a commit's changes, or the working tree's for an empty ref.
  void selectRef(const std::string& ref);
  bool active() const;
  // The graph of the current history, rebuilt only when the history or the
  // working-tree flag changed.
  const std::vector<GraphRow>& graphRows();
  // The rows of the current history, in its order.
  const std::vector<commitRow>& commitRows();

  // Asks the app to open a file's diff, or the file of the working tree
  // (false when there is nothing to open it from).
  void openDiff(const std::string& path);
  bool viewFile(const std::string& path);

  Rail& r;
  std::string key, host, mux, cwd;
  sessionPtr sess;
  sessionWatch watch;
  diffLoad load;
  historyLoad history;
  std::optional<hook::gatewayapi::BranchList> branches;
  BranchMap branchMap;
  std::string selected;
  bool dirty = false;
  uint64_t stateGen = 0, histGen = 0, histVer = 0;
  // Names the current load and its groups: a new value with every change,
  // never used by another tab, so that views keep what they made of them.
  uint64_t loadVer = 0;
  ui::Time copiedAt{}, scrolledAt{};
  // The commit message's popup had the pointer in the last frame.
  bool messagePopupHovered = false;

 private:
  // Replaces the history; the graph views its hashes, so it goes too.
  void setHistory(historyLoad h);
  void setBranches(std::optional<hook::gatewayapi::BranchList> list);
  void unsubscribe();
  DiffAppInfo app() const;

  std::vector<GraphRow> graph_;
  bool graphBuilt_ = false;
  uint64_t graphVer_ = 0;
  bool graphWorking_ = false;
  std::vector<commitRow> rows_;
  bool rowsBuilt_ = false;
  uint64_t rowsVer_ = 0, branchVer_ = 0, rowsBranchVer_ = 0;
  bool rowsWorking_ = false;
  std::function<void()> unsub_;
  std::unique_ptr<debouncer> debounce_;
  // The tab's requests, event deliveries and dialog answers: closed with
  // the tab, so nothing of them reaches it after.
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::screens::rail
