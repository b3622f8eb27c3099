// Files pasted into a terminal: which local files go, and the upload of one.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/screens/session/block.h"

namespace nadro::screens::session {

// The regular files among the paths (links followed), in order; folders and
// missing paths are left out.
std::vector<pasteFile> regularFiles(const std::vector<std::string>& paths);

// Uploads one file to the host's daemon: bytes as they are, a local file
// streamed raw to a daemon that takes it, else sent whole up to the old
// daemons' limit. The host path.
base::Result<std::string> uploadPasteFile(Gateway& gw, const base::Context& ctx, const pasteFile& f,
                                          const std::string& daemonVersion);

}  // namespace nadro::screens::session
