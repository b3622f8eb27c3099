// What the framework learns about its own launch: the build settings, the
// launch record read once at start-up (environment switches, arguments less
// the login argument, working folder, executable path), the package
// information, and which launch arguments are URLs or documents.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo {

// String values fixed when the program is linked.
struct BuildSettings {
  std::string Name = "Nadro Desk";
  std::string Version = "0.5.39";
  std::string Identifier = "dev.nadro.desk";
  // "1" turns every developer switch off.
  std::string Marker = "1";
  // Comma-separated URL schemes and document extensions (lower case, no dot)
  // that launch arguments may name.
  std::string URLSchemes;
  std::string DocumentExtensions;
  // The update manifest's URL and the update public key (base64 Ed25519);
  // empty turns updates off. No update host serves this build.
  std::string UpdateFeed;
  std::string UpdateKey;
};

// The process's build settings.
BuildSettings& buildSettings();

inline constexpr std::string_view kLoginArg = "--ruvo-opened-at-login";

struct LaunchRecord {
  bool devMode = false;
  std::string devRelaunch;
  bool background = false;
  // The process's arguments, program path first, less the login argument.
  std::vector<std::string> args;
  bool openedAtLogin = false;
  std::string workingDir;
  // The executable's absolute path, or the error that kept it from being
  // known.
  std::string exePath;
  base::Error exeErr;
  int pid = 0;
};

// Filled once, when the program starts (the developer variables are removed
// from the environment then).
const LaunchRecord& launchRecord();

// Reads and removes RUVO_DEV: developer mode only for "1" in a build whose
// marker is not "1".
bool devMarker(const BuildSettings& b);

// Removes the first login argument after the program path.
std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args);

// Resolves an executable start path against the initial working folder.
base::Result<std::string> resolveExePath(const std::string& start, const std::string& initialWd,
                                         const base::Error& wdErr);

struct PackageInfo {
  std::string Name, Version, Identifier;
  bool known = false;
};

// The back end's package when it knows one, else the build's values when the
// build has an identifier, else unknown.
PackageInfo packageInfoFrom(platform::Backend& be, const BuildSettings& b);

// The package identifier when known and non-empty, else the application's
// name.
std::string appID();

bool handlesScheme(std::string_view scheme);
// Registers a URL scheme at run time.
void registerScheme(std::string scheme);
std::vector<std::string> urlArgs(const std::vector<std::string>& args);
std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& base);

// Parses an on/off value for the variable `name`; anything else is logged and
// counts as off.
bool Setting(std::string_view value, std::string_view name = "RUVO_UNCAPPED");
// RUVO_UNCAPPED, read once at start-up: frames are not paced by the display.
bool uncappedFrames();

}  // namespace ruvo
