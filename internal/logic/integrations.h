// The agent integrations a host's daemon reports (one row per agent), the
// names shown for them, their listing order, and the store that keeps the
// active host's rows and those of hosts a screen asks about.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json/json.h"
#include "base/runner.h"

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

// Each answers none when the fetch failed; an empty list is a success. ctx
// ends when the store's scope closes.
struct IntegrationsFetcher {
  std::function<std::optional<std::vector<IntegrationRow>>(const base::Context& ctx)> Active;
  std::function<std::optional<std::vector<IntegrationRow>>(const base::Context& ctx, const std::string& host)> Host;
};

// The fetches run on a scope of the runner given (the App's), ended by its
// cancel.
class IntegrationsStatus {
 public:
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

  // Cancels the fetches under way and waits for them, at most `limit`.
  // Whether they all ended.
  bool ShutdownWithin(std::chrono::nanoseconds limit) {
    (void)runner_->Close();
    return runner_->WaitFor(limit);
  }

  // Runs fetches off the calling thread with a context; a task of the
  // store's scope unless replaced.
  std::function<void(std::function<void(const base::Context&)>)> spawn;

 private:
  friend std::unique_ptr<IntegrationsStatus> NewIntegrationsStatus(IntegrationsFetcher fetch, base::Runner& runner);
  IntegrationsStatus(IntegrationsFetcher fetch, base::Runner& runner);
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
  // Last: its end cancels and waits for the fetches before the rest goes.
  std::unique_ptr<base::Runner> runner_;
};

std::unique_ptr<IntegrationsStatus> NewIntegrationsStatus(IntegrationsFetcher fetch, base::Runner& runner);

// Current, stale (installed), stale (not installed), error, then the rest;
// stable.
std::vector<IntegrationRow> SortIntegrations(std::vector<IntegrationRow> rows);
// SortIntegrations, then the targets named in order first, in that order.
std::vector<IntegrationRow> KeepOrder(std::vector<IntegrationRow> rows, const std::vector<std::string>& order);

}  // namespace nadro::logic
