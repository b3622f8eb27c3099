// The agent integrations a host's daemon reports (one row per agent), the
// names shown for them, their listing order, and the store that keeps the
// active host's rows and those of hosts a screen asks about.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "internal/logic/tasks.h"

namespace nadro::logic {

// Agent id and display name, in table order.
const std::vector<std::pair<std::string, std::string>>& IntegrationLabels();

struct IntegrationRow {
  std::string Target;
  std::string Status;  // "current", "stale", "error", "not_found"
  std::string Path;
  std::vector<std::string> Missing;
  std::vector<std::string> Advisories;
  std::string Error;
  bool NotInstalled = false;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("IntegrationRow", json::Field("target", &IntegrationRow::Target),
                        json::Field("status", &IntegrationRow::Status),
                        json::Field("path", &IntegrationRow::Path, json::omitempty),
                        json::Field("missing", &IntegrationRow::Missing, json::omitempty),
                        json::Field("advisories", &IntegrationRow::Advisories, json::omitempty),
                        json::Field("error", &IntegrationRow::Error, json::omitempty),
                        json::Field("notInstalled", &IntegrationRow::NotInstalled, json::omitempty));
  }
  bool operator==(const IntegrationRow&) const = default;
};

struct IntegrationsSnapshot {
  std::vector<IntegrationRow> Rows;
  bool Loaded = false;
};

// Each answers none when the fetch failed; an empty list is a success.
struct IntegrationsFetcher {
  std::function<std::optional<std::vector<IntegrationRow>>()> Active;
  std::function<std::optional<std::vector<IntegrationRow>>(const std::string& host)> Host;
};

class IntegrationsStatus {
 public:
  ~IntegrationsStatus() { tasks_.Wait(); }
  IntegrationsStatus(const IntegrationsStatus&) = delete;
  IntegrationsStatus& operator=(const IntegrationsStatus&) = delete;

  void Refresh();
  void SetRows(std::vector<IntegrationRow> rows);
  std::function<void()> Subscribe(std::function<void()> fn);
  std::pair<std::vector<IntegrationRow>, bool> Snapshot() const;

  void RefreshFor(const std::string& host);
  std::function<void()> SubscribeFor(const std::string& host, std::function<void()> fn);
  std::pair<std::vector<IntegrationRow>, bool> SnapshotFor(const std::string& host) const;

  // Whether an installed agent's integration is out of date.
  bool Stale() const;

  // Joins the fetches under way (their owner cancels them), waiting at most
  // `limit`. Returns the names of the tasks still running then; nothing when
  // all ended.
  std::vector<std::string> ShutdownWithin(std::chrono::nanoseconds limit) { return tasks_.WaitWithin(limit); }

  // Runs fetches off the calling thread; a task of the store's own group
  // unless replaced.
  std::function<void(std::function<void()>)> spawn;

 private:
  friend std::unique_ptr<IntegrationsStatus> NewIntegrationsStatus(IntegrationsFetcher fetch);
  explicit IntegrationsStatus(IntegrationsFetcher fetch);
  void emit(std::vector<IntegrationRow> rows);

  IntegrationsFetcher fetch_;
  mutable std::mutex mu_;
  IntegrationsSnapshot snapshot_;
  std::map<int64_t, std::function<void()>> listeners_;
  int64_t nextID_ = 0;
  bool fetchStarted_ = false;
  std::map<std::string, IntegrationsSnapshot> byHost_;
  std::map<int64_t, std::function<void()>> hostListeners_;
  std::map<std::string, bool> hostFetchStarted_;
  TaskGroup tasks_;
};

std::unique_ptr<IntegrationsStatus> NewIntegrationsStatus(IntegrationsFetcher fetch);

// Current, stale (installed), stale (not installed), error, then the rest;
// stable.
std::vector<IntegrationRow> SortIntegrations(std::vector<IntegrationRow> rows);
// SortIntegrations, then the targets named in order first, in that order.
std::vector<IntegrationRow> KeepOrder(std::vector<IntegrationRow> rows, const std::vector<std::string>& order);

}  // namespace nadro::logic
