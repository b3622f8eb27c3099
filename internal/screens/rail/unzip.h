// Folders dragged out of a remote host arrive as ZIP archives of one top
// folder; these unpack them without letting an entry reach outside the
// destination.
#pragma once

#include <string>

#include "internal/screens/rail/files.h"

namespace nadro::screens::rail {

// Unpacks the archive's top folder into dest, which is created (0755) and
// must not exist. Entries that resolve outside dest, links whose target is
// absolute or climbs out, entries under a link, duplicate names, size or
// CRC mismatches and write failures fail the whole unpack and remove dest.
// Files keep their permission bits (0777) plus owner read and write; no
// set-id or sticky bit is kept.
base::Error unpackFolderZip(const std::string& zipFile, const std::string& dest);

// Fetches the address (a folder as a zip) into a temporary file and unpacks
// it into dest; the temporary file is removed in every case.
base::Error fetchFolder(FilesGateway& gw, const base::Context& ctx, const std::string& url, const std::string& dest);

}  // namespace nadro::screens::rail
