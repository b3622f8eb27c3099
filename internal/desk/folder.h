// Which folder the program opens as its workspace.
#pragma once

#include <optional>
#include <string>

namespace nadro::desk {

// -dir when given (used as given; opening makes it absolute). Otherwise the
// working folder, unless it could not be read (cwd empty) or is "/", as for
// a program started from the desktop: then the home folder when known. A
// build never runs five levels below its project folder here, so no project
// file is looked for above the executable.
std::string WorkspaceFolder(const std::string& dir, const std::optional<std::string>& cwd,
                            const std::optional<std::string>& home);

// The same with the process's working folder and home folder.
std::string WorkspaceFolder(const std::string& dir);

}  // namespace nadro::desk
