// Locating the libghostty-vt file: an environment override, the
// application's own folders, then the user's cache of downloaded builds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::plugins::terminal::library {

// The target whose file is taken from the manifest.
inline constexpr std::string_view kOS = "linux";
inline constexpr std::string_view kArch = "amd64";
inline constexpr std::string_view kTarget = "linux-amd64";

// The file to open, given the native-library manifest's text.
base::Result<std::string> Find(std::string_view manifest);

// Fetches url into dest, succeeding only when the file's SHA-256 is sha256.
// A development run downloads through it: by default the framework's cached
// download with a 120 s limit; replaceable for tests (nullptr restores it).
using Fetch = std::function<base::Error(const std::string& url, const std::string& sha256, const std::string& dest)>;
void SetFetch(Fetch f);

// The lower-case hexadecimal SHA-256 of a file's contents.
base::Result<std::string> FileSHA256(const std::string& path);

}  // namespace ruvo::plugins::terminal::library
