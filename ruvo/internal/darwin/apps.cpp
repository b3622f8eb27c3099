// The installed applications: the desktop entries of the XDG application
// folders, which stand for the application folders of bundles; the first
// of a desktop-file id wins, and the folder handler (the file manager)
// comes last unless a folder already held it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/system.h"

namespace ruvo::darwin {
namespace {

// $XDG_DATA_HOME (else ~/.local/share, when there is a home folder) and
// each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share), with
// "/applications".
std::vector<std::string> appDirs() {
  std::vector<std::string> out;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome == '/')
    out.push_back(std::string(dataHome) + "/applications");
  else if (home && *home == '/')
    out.push_back(std::string(home) + "/.local/share/applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string d = list.substr(pos, end - pos);
    if (!d.empty() && d[0] == '/') out.push_back(d + "/applications");
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The desktop entry that opens folders, or empty.
std::string folderHandler() {
  std::string path;
  withPool([&] {
    const char* home = std::getenv("HOME");
    id app = sendID(workspace(), "URLForApplicationToOpenURL:", fileURL(home && *home ? home : "/"));
    if (app) path = stringFromNS(sendID(app, "path"));
  });
  return path;
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

base::Result<std::vector<platform::Application>> Backend::Applications() {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  // A desktop-file id: the path below the folder with "/" as "-".
  auto add = [&](const std::string& path, const std::string& key) {
    if (seen.insert(key).second) paths.push_back(path);
  };
  for (const std::string& dir : appDirs()) {
    for (const std::string& name : entries(dir)) {
      std::string path = dir + "/" + name;
      if (isBundlePath(name)) {
        add(path, name);
      } else if (isDir(path)) {
        for (const std::string& inner : entries(path))
          if (isBundlePath(inner)) add(path + "/" + inner, name + "-" + inner);
      }
    }
  }
  std::string finder = folderHandler();
  if (!finder.empty()) add(finder, fileName(finder));

  std::vector<platform::Application> out;
  withPool([&] {
    id fm = sendID(reinterpret_cast<id>(objcClass("NSFileManager")), "defaultManager");
    for (const std::string& path : paths) {
      id bundle = sendID(reinterpret_cast<id>(objcClass("NSBundle")), "bundleWithPath:", nsString(path));
      if (!bundle) continue;
      platform::Application a;
      a.Name = stringFromNS(sendID(fm, "displayNameAtPath:", nsString(path)));
      if (a.Name.size() > 4 && a.Name.compare(a.Name.size() - 4, 4, ".app") == 0) a.Name.resize(a.Name.size() - 4);
      a.ID = stringFromNS(sendID(bundle, "bundleIdentifier"));
      if (a.ID.empty()) a.ID = path;
      a.Path = path;
      out.push_back(std::move(a));
    }
  });
  return out;
}

}  // namespace ruvo::darwin
