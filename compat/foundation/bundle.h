// Application bundles on Linux: an installed application is its desktop
// entry in an XDG application folder; the entry's path stands for the
// bundle's path, its desktop-file id for the bundle identifier.
#pragma once

#include <string>
#include <vector>

namespace compat::foundation {

struct DesktopEntry {
  std::string path;        // the .desktop file
  std::string id;          // its desktop-file id, without ".desktop"
  std::string name;        // Name
  std::string exec;        // Exec, as written
  std::string comment;     // Comment
  std::string icon;        // Icon: a theme icon name or a file
  std::vector<std::string> schemes;  // from MimeType's x-scheme-handler/ types
  bool hidden = false;     // Hidden=true: the entry counts as deleted
  bool noDisplay = false;  // NoDisplay=true: not shown among applications
};

// The entry's [Desktop Entry] group; false when the file cannot be read or
// has no such group.
bool ReadDesktopEntry(const std::string& path, DesktopEntry& out);

// The XDG application folders, the user's first: $XDG_DATA_HOME (else
// ~/.local/share) and each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), with "/applications" appended.
std::vector<std::string> ApplicationFolders();

// The first entry (by folder, then desktop-file id; an id met again later
// is left out) whose Exec starts the given executable; none found: an
// entry with an empty path.
DesktopEntry EntryLaunching(const std::string& executable);

// The entry beside the program that it starts, in the program's own data
// folder (../share/applications from its folder), as a build tree or an
// install not yet known to the desktop lays it out; none: an empty path.
DesktopEntry OwnEntry(const std::string& executable);

// The data folder an entry lies in (the folder holding its "applications"
// folder); empty when it lies in none.
std::string DataFolder(const DesktopEntry& entry);

// The version of the newest release in the entry's AppStream metainfo
// (metainfo/<id>.metainfo.xml of its data folder); empty without one.
std::string ReleaseVersion(const DesktopEntry& entry);

// The main bundle's entry (NSBundle's mainBundle); an empty path for none.
const DesktopEntry& MainEntry();

// The program an Exec line starts: its first word with the desktop entry
// quoting removed.
std::string ExecProgram(const std::string& exec);

}  // namespace compat::foundation
