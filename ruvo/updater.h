// The framework's self-updater for an application bundle: decides whether
// this build may update itself, checks the update manifest, and installs a
// newer version from a delta update or the full archive (both signed with
// the app's key), swapping the bundles after the process exits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "ruvo/internal/update/feed.h"
#include "ruvo/internal/update/update.h"

namespace ruvo {

// Where manifests and downloads come from.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  virtual base::Result<std::unique_ptr<update::Reader>> Manifest(const base::Context& ctx, bool prerelease) = 0;
  virtual base::Result<std::unique_ptr<update::Reader>> Open(const base::Context& ctx, const std::string& url) = 0;
};

using UpdateProgress = std::function<void(int64_t done, int64_t total)>;

// An available update.
class Update {
 public:
  std::string Version;
  std::string Notes;
  std::optional<base::Time> Date;
  update::Manifest manifest;
  std::string publicKey;
  std::shared_ptr<UpdateSource> source;
  std::string running;

  // Downloads, verifies and stages the update; it takes effect when the
  // process exits.
  base::Error Install(const base::Context& ctx, const UpdateProgress& progress = nullptr) const;
};

class UpdaterModule {
 public:
  bool Enabled() const;
  // The newer update, nullopt when up to date, or an error.
  base::Result<std::optional<Update>> Check(const base::Context& ctx) const;
};

inline UpdaterModule Updater;

// What the updater reads of its process; tests replace it.
struct UpdaterEnv {
  std::string feed, publicKey, marker;  // build settings
  std::string exePath;                  // the executable's absolute start path
  std::string workingDir;
  std::vector<std::string> args;  // after the program name
  int pid = 0;
  bool devMode = false;
  std::string devRelaunch;
  std::function<std::string()> version;  // the running version
  base::Clock* clock = nullptr;          // waits and progress pacing
  std::shared_ptr<UpdateSource> source;  // replacement source
  bool prerelease = false;
  std::string shell = "/bin/sh";
  // Ends the process (dev hand-over).
  std::function<void(int)> exit;
};
void setUpdaterEnvForTest(std::optional<UpdaterEnv> env);

// Fetches an update URL: HTTPS only (plain HTTP to loopback), redirects held
// to the same rule, three attempts with waits for busy replies.
base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& url);

// Called once at the end of the run when a relaunch was asked for.
void relaunchNow(const std::vector<std::string>& args);
// Started in the background at start-up: nothing to clean on this system.
void cleanUpdateLeftovers();

// The shell line that sets the positional arguments to `items`.
std::string setArgs(const std::vector<std::string>& items);

// The staged update's install script process id (0 when none); tests.
int stagedUpdateHelperForTest();
// Empties the staged-update slot (its script must have ended); tests.
void forgetStagedUpdateForTest();

}  // namespace ruvo
