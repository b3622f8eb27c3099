// A loopback daemon serving a real folder: its diff viewer lists it and the
// file endpoints create, rename, delete, receive and send its files.
#pragma once

#include <filesystem>
#include <string>

#include "testing/daemon/daemon.h"
#include "testing/daemon/files.h"

namespace nadro::wire {

// The diff viewer's listing of the folder rel under root, sorted by name;
// a 404 when it cannot be read.
inline testkit::daemon::Reply listFolder(const std::string& root, const std::string& rel) {
  return testkit::daemon::ListFolder(root, rel);
}

// The daemon's file endpoints and diff viewer over the folder root.
inline void serveFolder(testkit::daemon::Daemon& d, const std::filesystem::path& root) {
  testkit::daemon::ServeFolder(d, root.string());
}

}  // namespace nadro::wire
