// The host daemon's file endpoints and its diff viewer's folder listing
// over a real folder, served by the loopback test daemon:
//   "<prefix>api/source/tree"  one folder of the tree (?path=, relative, ""
//                              for the root), sorted by name; 404 when it
//                              cannot be read;
//   "/v1/files/list"           the folder with the served root as its
//                              repository root;
//   "/v1/files/mkdir", "/v1/files/rename", "/v1/files/delete"
//                              the JSON requests, on absolute paths;
//   "/v1/files/upload"         the body written into ?dir= under ?name=,
//                              with " (n)" after the name on a clash;
//   "/v1/files/download"       a file's bytes, a folder as a ZIP archive made
//                              by `zip -r --symlinks` holding the folder.
// Absolute paths outside the root are refused with 403, as a daemon that
// keeps to the session's folder would.
#pragma once

#include <string>

#include "testing/daemon/daemon.h"

namespace testkit::daemon {

// The listing reply of the folder rel under root.
Reply ListFolder(const std::string& root, const std::string& rel);

// Serves the folder root: its listing under prefix (a diff viewer's base,
// ending in "/") and the file endpoints.
void ServeFolder(Daemon& d, const std::string& root, const std::string& prefix = "/diff/1/");

}  // namespace testkit::daemon
