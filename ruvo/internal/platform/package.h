// Package information of an installed Linux program, the counterpart of an
// application bundle's name, version and identifier: the desktop entry that
// launches the executable and the AppStream metadata of the same id.
#pragma once

#include <optional>
#include <string>

#include "ruvo/internal/platform/platform.h"

namespace ruvo::platform {

// For an executable at <prefix>/bin/<name>: the desktop entry in
// <prefix>/share/applications whose Exec program is that executable gives
// the Name and the Identifier (its desktop-file id, the file name less
// ".desktop"); <prefix>/share/metainfo/<id>.metainfo.xml (or .appdata.xml)
// gives the Version of its first release. None when no entry launches it.
std::optional<PackageInfo> InstalledPackage(const std::string& exePath);

}  // namespace ruvo::platform
