// The native-library manifest ("ruvo-plugin.json"): which native libraries a
// package carries, how each is built, and the released file per target. Read
// and checked here; the loaders ask it which file serves a target and where a
// downloaded copy lives in the user's cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace ruvo::nativelib {

struct Build {
  std::string Cargo{}, Zig{}, Swift{};
  std::vector<std::string> Args{};
  std::string MacOS{};

  // The lowest macOS version to build for: def (or "12.0" when empty), or
  // MacOS when it is set and newer. A missing build answers def.
  static std::string MinMacOS(const std::optional<Build>& b, const std::string& def);
  // The tool and its source folder: cargo, else swift, else zig.
  std::pair<std::string, std::string> Tool() const;
  static bool IsSwift(const std::optional<Build>& b) { return b && !b->Swift.empty(); }

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("Build", j::Field("cargo", &Build::Cargo), j::Field("zig", &Build::Zig),
                     j::Field("swift", &Build::Swift), j::Field("args", &Build::Args),
                     j::Field("macOS", &Build::MacOS));
  }
};

struct File {
  std::string Name{}, URL{}, SHA256{}, SourceHash{};

  // The digest is 32 bytes of lower-case hexadecimal and the name a plain
  // file name.
  base::Error Check() const;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("File", j::Field("name", &File::Name), j::Field("url", &File::URL),
                     j::Field("sha256", &File::SHA256), j::Field("sourceHash", &File::SourceHash));
  }
};

struct Library {
  std::string Name{};
  std::optional<nativelib::Build> Build{};
  std::string Release{};
  std::map<std::string, nativelib::File> Files{};

  // The file under os-arch; on darwin, else the one under darwin-universal.
  std::optional<nativelib::File> File(std::string_view os, std::string_view arch) const;
  // The file's name on the target: the manifest's for exactly os-arch, else
  // derived from Name without a leading "lib".
  std::string FileName(std::string_view os, std::string_view arch) const;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("Library", j::Field("name", &Library::Name), j::Field("build", &Library::Build),
                     j::Field("release", &Library::Release), j::Field("files", &Library::Files));
  }
};

struct Manifest {
  std::vector<Library> Libraries;

  const Library* Lookup(std::string_view name) const;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("Manifest", j::Field("libraries", &Manifest::Libraries));
  }
};

// Decodes and validates a manifest.
base::Result<Manifest> Parse(std::string_view text);

// The user's cache folder, "ruvo", "natives", the digest and the file name.
base::Result<std::string> CachePath(const File& f);

// Compares dotted versions number by number (missing or non-numeric parts
// count as 0): negative, 0 or positive.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace ruvo::nativelib
