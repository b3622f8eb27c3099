/*
 * Reads the manifest of native libraries and answers questions about it. Parse decodes the JSON
 * and then checks names, build settings and file entries, stopping at the first error. The lookups
 * for tool, file, file name and cache path repeat none of these checks and rely on a manifest that
 * passed them. Version comparison serves the choice of the lowest macOS version.
 */
#include "ruvo/internal/nativelib/manifest.h"

#include <set>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"

namespace ruvo::nativelib {
namespace {

// Refusing a leading dot also rules out "." and "..".
bool validName(std::string_view n) {
  if (n.empty() || n[0] == '.') return false;
  for (char c : n) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Works on the cleaned text of the path: "a/../b" becomes "b" and passes, while "a/../../b"
// becomes "../b" and fails. A name such as "..a" is allowed.
bool insidePackage(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return false;
  std::string c = base::path::Clean(dir);
  return c != ".." && !c.starts_with("../");
}

// Accepts one to three dot-separated numbers. "13." fails because the part after the dot has no
// digit.
bool validVersion(std::string_view v) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') i++;
    if (i == start) return false;
    parts++;
    if (i == v.size()) return parts <= 3;
    if (v[i] != '.') return false;
    i++;
  }
}

// A part that is empty, not a number or too large counts as 0, so "13.x" gives 13 and 0. The limit
// is tested before multiplying, so n can't overflow.
std::vector<int64_t> versionParts(std::string_view v) {
  std::vector<int64_t> out;
  size_t i = 0;
  while (true) {
    size_t dot = v.find('.', i);
    std::string_view p = v.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    int64_t n = 0;
    bool num = !p.empty();
    for (char c : p) {
      if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) {
        num = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    out.push_back(num ? n : 0);
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

}  // namespace

// Parts compare as numbers and missing ones count as 0: "9" is below "12", and "13" equals "13.0".
int CompareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a), pb = versionParts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; i++) {
    int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Without a build the default is returned as it is, even when empty. With one, the build can raise
// the minimum but not lower it: "11.0" against an empty default still gives "12.0".
std::string Build::MinMacOS(const std::optional<Build>& b, const std::string& def) {
  if (!b) return def;
  std::string base = def.empty() ? "12.0" : def;
  if (!b->MacOS.empty() && CompareVersions(b->MacOS, base) > 0) return b->MacOS;
  return base;
}

// Zig is the fallback, so its directory may be empty unless Parse has made sure that one tool is
// set.
std::pair<std::string, std::string> Build::Tool() const {
  if (!Cargo.empty()) return {"cargo", Cargo};
  if (!Swift.empty()) return {"swift", Swift};
  return {"zig", Zig};
}

// Hash and name both become parts of the path in CachePath, hence the ban on separators and
// colons. Capital hex digits are refused as well.
base::Error File::Check() const {
  bool hexOK = SHA256.size() == 64;
  for (char c : SHA256)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hexOK = false;
  if (!hexOK) return base::Errorf("invalid SHA-256 {}", base::Quote(SHA256));
  if (Name.empty() || Name == "." || Name == ".." || Name.find_first_of("/\\:") != std::string::npos)
    return base::Errorf("invalid file name {}", base::Quote(Name));
  return {};
}

// An exact entry wins over the universal one, which serves any macOS architecture.
std::optional<File> Library::File(std::string_view os, std::string_view arch) const {
  auto it = Files.find(std::string(os) + "-" + std::string(arch));
  if (it != Files.end()) return it->second;
  if (os == "darwin") {
    it = Files.find("darwin-universal");
    if (it != Files.end()) return it->second;
  }
  return std::nullopt;
}

// Without an exact entry the name follows the platform's custom. Dropping a leading "lib" first
// makes "libfoo" and "foo" both give libfoo.so, or foo.dll on Windows.
std::string Library::FileName(std::string_view os, std::string_view arch) const {
  auto it = Files.find(std::string(os) + "-" + std::string(arch));
  if (it != Files.end()) return it->second.Name;
  std::string_view n = Name;
  if (n.starts_with("lib")) n.remove_prefix(3);
  if (os == "darwin") return "lib" + std::string(n) + ".dylib";
  if (os == "windows") return std::string(n) + ".dll";
  return "lib" + std::string(n) + ".so";
}

// The pointer leads into Libraries, so it lasts only as long as that list is neither changed nor
// destroyed.
const Library* Manifest::Lookup(std::string_view name) const {
  for (const Library& l : Libraries)
    if (l.Name == name) return &l;
  return nullptr;
}

base::Result<Manifest> Parse(std::string_view text) {
  Manifest m;
  if (base::Error e = base::json::Unmarshal(text, m)) return e;
  std::set<std::string> seen;
  for (const Library& l : m.Libraries) {
    if (!validName(l.Name))
      return base::Errorf("invalid library name {}: use letters, digits, -, _ and .", base::Quote(l.Name));
    if (!seen.insert(l.Name).second) return base::Errorf("library {} is named twice", l.Name);
    if (l.Build) {
      const Build& b = *l.Build;
      // Each bool adds 0 or 1, so the sum is the number of tools named.
      int set = !b.Cargo.empty() + !b.Zig.empty() + !b.Swift.empty();
      if (set != 1) return base::Errorf("library {}: build needs one of cargo, zig and swift", l.Name);
      const std::string& dir = !b.Cargo.empty() ? b.Cargo : !b.Swift.empty() ? b.Swift : b.Zig;
      if (!insidePackage(dir))
        return base::Errorf("library {}: the build's directory {} is not inside the package", l.Name,
                            base::Quote(dir));
      // Checked here because CompareVersions would quietly read a malformed part as 0.
      if (!b.MacOS.empty() && !validVersion(b.MacOS))
        return base::Errorf("library {}: invalid macOS version {}, want one as \"13.0\"", l.Name,
                            base::Quote(b.MacOS));
    }
    for (const auto& [key, f] : l.Files)
      if (base::Error e = f.Check())
        return base::Error::WithCause(fmt::format("library {}, {}: {}", l.Name, key, e.Message()), e);
  }
  return m;
}

// Only works out the path and creates nothing. With the hash as a directory, two files of the same
// name but different content don't collide.
base::Result<std::string> CachePath(const File& f) {
  auto dir = base::os::UserCacheDir();
  if (!dir) return dir.error();
  return base::path::Join(*dir, "ruvo", "natives", f.SHA256, f.Name);
}

}  // namespace ruvo::nativelib
