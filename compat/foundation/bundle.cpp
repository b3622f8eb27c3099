/*
 * Finds the desktop entry that starts a given executable and reads facts from it. A lookup walks
 * an application folder into (id, path) pairs, parses each file, takes the program from its Exec
 * value and resolves that to a real path, which must equal the executable's own real path. The
 * data folder and the release version are then derived from the path and id of the entry found.
 * Nothing is kept between calls, so a lookup sees the environment and the file system as they are
 * at that moment.
 */
#include "compat/foundation/bundle.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace compat::foundation {
namespace {

// A value with the desktop entry string escapes resolved.
std::string unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    // A backslash that ends the value is kept as it is; this check also keeps the ++i below inside
    // the string.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps its backslash, so a \" in Exec reaches ExecProgram, which undoes
      // the quoting.
      default: out.push_back('\\'); out.push_back(c);
    }
  }
  return out;
}

// Empty when the path does not exist or cannot be resolved. Callers that compare results must rule
// out an empty target first, or two failures would look equal.
std::string realPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out = r;
  free(r);
  return out;
}

// The program's file: a path as it is, a bare name looked up in PATH.
std::string resolve(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return realPath(program);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(pos, end - pos) + "/" + program;
    // The first executable match in PATH order ends the search, even if a later folder holds the
    // file being looked for.
    if (access(candidate.c_str(), X_OK) == 0) return realPath(candidate);
    pos = end + 1;
  }
  return {};
}

// The entries of a folder and its subfolders, with their ids.
void collect(const std::string& dir, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out,
             int depth) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the first match the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string p = dir + "/" + n;
    struct stat st;
    // stat follows symbolic links, so a linked entry counts as a file and a dangling link is
    // skipped.
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The depth limit also ends the walk when a linked folder leads back to one of its parents.
      if (depth < 4) collect(p, prefix + n + "-", out, depth + 1);
    } else if (n.size() > 8 && n.compare(n.size() - 8, 8, ".desktop") == 0) {
      // vendor/app.desktop gets the id "vendor-app". A file named just ".desktop" has no id and
      // fails the size check above.
      out.emplace_back(prefix + n.substr(0, n.size() - 8), p);
    }
  }
}

}  // namespace

// Values are written over what `out` holds and schemes are appended, so pass a fresh entry with at
// most its id set. On false, `out` is unchanged.
bool ReadDesktopEntry(const std::string& path, DesktopEntry& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool inGroup = false, found = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Another group's header switches reading off again, so the Name or Exec of a "[Desktop
      // Action ...]" group does not replace the entry's own.
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // Keys must match exactly, which leaves out translations such as Comment[de]. For a repeated
    // key the last value stays.
    if (key == "Name") out.name = unescape(value);
    else if (key == "Exec") out.exec = unescape(value);
    else if (key == "Comment") out.comment = unescape(value);
    else if (key == "Icon") out.icon = unescape(value);
    else if (key == "Hidden") out.hidden = value == "true";
    else if (key == "NoDisplay") out.noDisplay = value == "true";
    else if (key == "MimeType") {
      std::string v = unescape(value);
      size_t pos = 0;
      while (pos < v.size()) {
        size_t end = v.find(';', pos);
        if (end == std::string::npos) end = v.size();
        std::string t = v.substr(pos, end - pos);
        // 17 is the length of "x-scheme-handler/"; a type with nothing after the slash is dropped.
        if (t.compare(0, 17, "x-scheme-handler/") == 0 && t.size() > 17) out.schemes.push_back(t.substr(17));
        pos = end + 1;
      }
    }
  }
  if (!found) return false;
  out.path = path;
  std::string file = path.substr(path.rfind('/') + 1);
  // An id set by the caller stays, since the file name alone cannot show the subfolder:
  // vendor/app.desktop would become "app" here.
  if (out.id.empty()) out.id = file.size() > 8 ? file.substr(0, file.size() - 8) : file;
  return true;
}

std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> out;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome == '/')
    out.push_back(std::string(dataHome) + "/applications");
  else if (home && *home)
    out.push_back(std::string(home) + "/.local/share/applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  size_t pos = 0;
  while (pos < dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string d = dirs.substr(pos, end - pos);
    // Empty and relative parts are dropped: "/a::b:/c" gives /a/applications and /c/applications.
    if (!d.empty() && d[0] == '/') out.push_back(d + "/applications");
    pos = end + 1;
  }
  return out;
}

std::string ExecProgram(const std::string& exec) {
  std::string out;
  size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') i++;
  if (i < exec.size() && exec[i] == '"') {
    // The first i++ steps over the opening quote. Inside the quotes a backslash makes the next
    // character literal, so \" does not end the word; without a closing quote the rest of the line
    // is taken.
    for (i++; i < exec.size() && exec[i] != '"'; i++) {
      if (exec[i] == '\\' && i + 1 < exec.size()) i++;
      out.push_back(exec[i]);
    }
    return out;
  }
  for (; i < exec.size() && exec[i] != ' '; i++) out.push_back(exec[i]);
  return out;
}

DesktopEntry OwnEntry(const std::string& executable) {
  std::string target = realPath(executable);
  size_t slash = target.rfind('/');
  if (target.empty() || slash == std::string::npos) return {};
  // Links are already resolved in target, so this folder lies beside the real file, not beside a
  // link to it. The result is empty when the folder does not exist.
  std::string dir = realPath(target.substr(0, slash) + "/../share/applications");
  if (dir.empty()) return {};
  std::vector<std::pair<std::string, std::string>> entries;
  collect(dir, "", entries, 0);
  for (const auto& [id, path] : entries) {
    DesktopEntry e;
    e.id = id;
    if (ReadDesktopEntry(path, e) && !e.hidden && resolve(ExecProgram(e.exec)) == target) return e;
  }
  return {};
}

std::string DataFolder(const DesktopEntry& entry) {
  // The last match counts, and subfolders below it are cut off too:
  // /usr/share/applications/vendor/app.desktop gives /usr/share.
  size_t at = entry.path.rfind("/applications/");
  return at == std::string::npos ? std::string() : entry.path.substr(0, at);
}

std::string ReleaseVersion(const DesktopEntry& entry) {
  std::string data = DataFolder(entry);
  if (data.empty() || entry.id.empty()) return {};
  std::ifstream in(data + "/metainfo/" + entry.id + ".metainfo.xml");
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Releases are listed newest first; the first release tag's version
  // attribute.
  size_t at = text.find("<release ");
  if (at == std::string::npos) return {};
  size_t end = text.find('>', at);
  // Cutting at the tag's end keeps a version from a later, older release from being taken when the
  // first one has none.
  std::string tag = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (char q : {'"', '\''}) {
    std::string key = std::string(" version=") + q;
    size_t v = tag.find(key);
    if (v == std::string::npos) continue;
    v += key.size();
    size_t close = tag.find(q, v);
    if (close != std::string::npos) return tag.substr(v, close - v);
  }
  return {};
}

DesktopEntry EntryLaunching(const std::string& executable) {
  std::string target = realPath(executable);
  std::set<std::string> seen;
  if (target.empty()) return {};
  for (const std::string& dir : ApplicationFolders()) {
    std::vector<std::pair<std::string, std::string>> entries;
    collect(dir, "", entries, 0);
    for (const auto& [id, path] : entries) {
      // The id is marked before the file is read, so an entry that is hidden, unreadable or for
      // another program still shadows the same id in later folders.
      if (!seen.insert(id).second) continue;
      DesktopEntry e;
      e.id = id;
      if (!ReadDesktopEntry(path, e) || e.hidden) continue;
      // An Exec program that cannot be found resolves to an empty string, which never equals the
      // non-empty target.
      if (resolve(ExecProgram(e.exec)) == target) return e;
    }
  }
  return {};
}

}  // namespace compat::foundation
