/*
 * Finds out which installed package an executable belongs to. InstalledPackage resolves the path,
 * requires a bin folder, and goes through the desktop files in the share folder beside it in name
 * order. The first visible entry whose Exec program is the executable gives the name and
 * identifier, and that identifier then selects the metadata file searched for a version. Files
 * that cannot be opened simply give empty values.
 */
#include "ruvo/internal/platform/package.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.h"

namespace ruvo::platform {

namespace {

std::string baseName(const std::string& p) {
  auto s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string dirName(const std::string& p) {
  auto s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

struct DesktopEntry {
  std::string name, exec;
  bool hidden = false;
};

// The keys of the [Desktop Entry] group (untranslated values only).
DesktopEntry readDesktopEntry(const std::string& path) {
  DesktopEntry e;
  std::ifstream in(path);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    line = base::TrimAsciiSpace(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other header ends the group, so the Name and Exec of a desktop action cannot overwrite
      // those of the entry itself.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = base::TrimAsciiSpace(line.substr(0, eq)), value = base::TrimAsciiSpace(line.substr(eq + 1));
    if (key == "Name") e.name = value;
    if (key == "Exec") e.exec = value;
    // Either key hides the entry, and a later false does not undo an earlier true.
    if (key == "Hidden" || key == "NoDisplay") e.hidden = e.hidden || value == "true";
  }
  return e;
}

// The program of an Exec line: its first word, unquoted.
std::string execProgram(const std::string& exec) {
  if (exec.empty()) return "";
  if (exec[0] == '"') {
    auto end = exec.find('"', 1);
    // For "/a b" --x the closing quote is at 5, so 4 characters are taken: /a b. Without a closing
    // quote the rest of the line is used.
    return exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return exec.substr(0, exec.find_first_of(" \t"));
}

// The version attribute of the first <release> element.
std::string firstReleaseVersion(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string xml = ss.str();
  size_t at = 0;
  while ((at = xml.find("<release", at)) != std::string::npos) {
    char next = at + 8 < xml.size() ? xml[at + 8] : '\0';
    at += 8;
    // The search text also matches the start of <releases>; the character after it tells the two
    // apart.
    if (next != ' ' && next != '\t' && next != '\n' && next != '>' && next != '/') continue;
    size_t end = xml.find('>', at);
    std::string tag = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (char q : {'"', '\''}) {
      std::string key = std::string("version=") + q;
      size_t v = tag.find(key);
      if (v != std::string::npos && (v == 0 || std::isspace(static_cast<unsigned char>(tag[v - 1])))) {
        size_t close = tag.find(q, v + key.size());
        // In the tag text ' version="0.5.39"' v is 1, the key has 9 characters and close is 16,
        // which leaves 16 - 1 - 9 = 6 characters.
        if (close != std::string::npos) return tag.substr(v + key.size(), close - v - key.size());
      }
    }
    // Later releases are not tried when the first one has no version.
    return "";
  }
  return "";
}

}  // namespace

std::optional<PackageInfo> InstalledPackage(const std::string& exePath) {
  char buf[PATH_MAX];
  std::string exe = ::realpath(exePath.c_str(), buf) ? std::string(buf) : exePath;
  std::string bin = dirName(exe);
  if (baseName(bin) != "bin") return std::nullopt;
  const std::string share = dirName(bin) + "/share";
  const std::string apps = share + "/applications";
  std::vector<std::string> files;
  if (DIR* d = ::opendir(apps.c_str())) {
    while (dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      // The size test drops a file named just .desktop, whose identifier would be empty.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".desktop") == 0) files.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the choice repeatable when several entries launch the
  // same program.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    DesktopEntry e = readDesktopEntry(apps + "/" + f);
    std::string program = execProgram(e.exec);
    if (program.empty() || e.hidden) continue;
    // A bare program name is compared with the file name alone, one with a slash with the resolved
    // path or the path as given.
    bool launches = program.find('/') == std::string::npos ? program == baseName(exe)
                                                           : program == exe || program == exePath;
    if (!launches) continue;
    PackageInfo p;
    p.Name = e.name;
    p.Identifier = f.substr(0, f.size() - 8);
    p.Version = firstReleaseVersion(share + "/metainfo/" + p.Identifier + ".metainfo.xml");
    if (p.Version.empty())
      p.Version = firstReleaseVersion(share + "/metainfo/" + p.Identifier + ".appdata.xml");
    return p;
  }
  return std::nullopt;
}

}  // namespace ruvo::platform
