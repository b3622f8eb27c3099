// The release manifests of the daemon and the desktop app, and the two
// update checks that read them: the daemon check joins the daemon feed
// (cached in the settings) with the active host's own version; the desktop
// check compares the running app with the desktop feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/runner.h"
#include "base/timers.h"
#include "internal/logic/storage.h"
#include "internal/logic/tasks.h"

namespace nadro::logic {

inline constexpr std::string_view kUpdateManifestKey = "nadro.updateManifest";
inline constexpr std::string_view kDesktopFeedPath = "/desktop/update/manifest";
inline constexpr std::string_view kHookFeedPath = "/desktop/hook/update/manifest";
inline constexpr std::string_view kGatewayFeedPath = "/gateway/v1/update/manifest";

struct ReleaseNote {
  std::string Version{};
  std::string Date{};
  std::string Notes{};
  std::optional<std::map<std::string, std::string>> Localized{};
  // The notes for a language tag: its own, else its primary language's,
  // else the default ones.
  std::string NotesIn(std::string_view tag) const;
  bool operator==(const ReleaseNote&) const = default;
};

struct UpdateManifest {
  std::string Latest;
  std::vector<ReleaseNote> Releases;
  bool operator==(const UpdateManifest&) const = default;
};

// None unless the value is an object with a string "latest" and an array
// "releases"; malformed releases are skipped.
std::optional<UpdateManifest> ParseManifest(const base::json::Value& v);
// The manifest in the feed's form.
base::json::Value ManifestValue(const UpdateManifest& m);

// Fetches a feed path. freshFeed asks the fetcher to bypass its cache.
using FetchManifestFunc =
    std::function<base::Result<base::json::Value>(const base::Context& ctx, std::string_view path, bool freshFeed)>;

struct UpdateInfo {
  bool UpdateAvailable = false;
  std::string Current;
  std::string Latest;
  std::vector<ReleaseNote> Releases;
  bool Failed = false;
  bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckDeps {
  logic::Storage* Storage = nullptr;
  bool Desktop = false;
  FetchManifestFunc FetchManifest;
  // The daemon version of a host and whether the host answered; ctx ends
  // at shutdown.
  std::function<std::pair<std::string, bool>(const base::Context& ctx, const std::string& host)> CheckHostVersion;
  std::function<std::string()> ActiveHost;
  base::Clock* Now = nullptr;  // the real clock when none
};

// The refreshes run on a scope of the runner given (the program's): each
// half (the feed fetch, the host's version) is a task of its own, bounded
// by its time limit and ended by the scope's cancel, and the half that ends
// last completes the refresh; no task waits for another.
class UpdateCheck {
 public:
  UpdateCheck(UpdateCheckDeps deps, base::Runner& runner);
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // The first call loads the cache, starts a refresh and the 6-hour task.
  std::function<void()> Subscribe(std::function<void()> fn);
  // The completion signal of the refresh in flight (started when none).
  SignalPtr Refresh();
  // A refresh when an hour or more passed since the last one began: its
  // signal, or null when none was due.
  SignalPtr Focused();
  void ActiveHostChanged();
  UpdateInfo Info() const;
  // Ends the periodic task; a refresh in flight still completes.
  void Close();
  // Close, cancels the feed fetch and the host's version check under way and
  // waits for the refreshes, at most `limit`. Whether they all ended.
  bool ShutdownWithin(std::chrono::nanoseconds limit);

 private:
  base::Clock& clock() const;
  void loadCacheLocked();
  void writeCache(const UpdateManifest& m);
  void recompute();
  void manifestHalf(const base::Context& ctx);
  void hostHalf(const base::Context& ctx, const std::string& host);
  void armPeriodic();

  UpdateCheckDeps deps_;
  mutable std::mutex mu_;
  std::optional<UpdateManifest> manifest_;
  bool fetchFailed_ = false;
  std::string currentVersion_;
  bool started_ = false;
  bool stopped_ = false;
  UpdateInfo info_;
  std::map<int64_t, std::function<void()>> listeners_;
  int64_t nextID_ = 0;
  SignalPtr pending_;
  base::Clock::time_point lastRefreshAt_{};
  bool refreshedOnce_ = false;
  base::Timer periodic_;
  base::Timers timers_;
  // Last: its end cancels and waits for the refreshes before the rest goes.
  std::unique_ptr<base::Runner> runner_;
};

struct DesktopUpdateDeps {
  FetchManifestFunc FetchManifest;
};

struct DesktopUpdateInfo {
  bool IsDesktop = false;
  std::string Current;
  std::string Latest;
  bool UpdateAvailable = false;
  std::vector<ReleaseNote> Releases;
  bool operator==(const DesktopUpdateInfo&) const = default;
};

// The checks run on a scope of the runner given (the program's), each
// bounded by the fetch's time limit and ended by the scope's cancel.
class DesktopUpdate {
 public:
  DesktopUpdate(DesktopUpdateDeps deps, base::Runner& runner);
  DesktopUpdate(const DesktopUpdate&) = delete;
  DesktopUpdate& operator=(const DesktopUpdate&) = delete;

  // Fires when the first check has ended, or at once when nothing starts.
  SignalPtr Start(std::string version);
  // Checks anew past the feed cache; fires at once when no check is made.
  SignalPtr Refresh();
  std::function<void()> Subscribe(std::function<void()> fn);
  DesktopUpdateInfo Info() const;
  // Cancels the fetch under way and waits for the checks, at most `limit`.
  // Whether they all ended.
  bool ShutdownWithin(std::chrono::nanoseconds limit);

 private:
  void refresh(const base::Context& ctx, bool freshFeed, const std::string& version);

  DesktopUpdateDeps deps_;
  mutable std::mutex mu_;
  DesktopUpdateInfo info_;
  bool started_ = false;
  bool refreshing_ = false;
  std::map<int64_t, std::function<void()>> listeners_;
  int64_t nextID_ = 0;
  // Last: its end cancels and waits for the checks before the rest goes.
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::logic
