// Named paths: the application's folders by name, following the XDG base
// directories on Linux.
#pragma once

#include <string>

#include "base/error.h"

namespace ruvo {

using PathName = std::string;

// The platform default for a name: the path, whether Path creates it, or
// the error that keeps it from being known.
struct DefaultPath {
  std::string path;
  bool create = false;
  base::Error err;
};
DefaultPath defaultPath(const PathName& name, const std::string& appName);

// The application's resources folder for an executable.
std::string resourcesDir(const std::string& exePath, const std::string& workingDir);

// A user folder ("desktop" … "videos") under a home folder.
std::string userDir(const std::string& home, const PathName& name);

// The user's cache and configuration folders.
base::Result<std::string> userCacheDir();
base::Result<std::string> userConfigDir();

// Reads a whole framework file.
base::Result<std::string> readAppFile(const std::string& path);

}  // namespace ruvo
