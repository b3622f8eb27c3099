// Finds the executables of the multiplexers the desktop starts (herdr,
// herdr-core, Tern, tuios) where a desktop application's search path does
// not look: environment overrides, the search path, Nix profiles, per-user
// tool folders and the usual package-manager folders. Lookups never fail;
// they give "" when nothing is found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hook::binpath {

std::string ResolveHerdr();
std::string ResolveHC();
std::string ResolveTern();
std::string ResolveTUIOS();

// The Nix profile folders for a home folder and user name, in search order.
std::vector<std::string> NixProfileBinDirs(std::string_view home, std::string_view user);
// The user name, else the last element of the home folder ("" for "/" or ".").
std::string effectiveUsername(std::string_view home, std::string_view user);
// Exists (links followed), is not a folder, has an execute bit.
bool executableFile(const std::string& path);
std::string firstExecutable(const std::vector<std::string>& candidates);
// The search path, then the fallback folders, then the extra candidates.
std::string resolveTool(std::string_view name, const std::vector<std::string>& extra);

// Tests move the fixed system folders (/opt/homebrew/bin, /nix/..., /etc/
// profiles/...) under this root; "" in the program.
void SetFallbackRootForTest(std::string root);

}  // namespace hook::binpath
