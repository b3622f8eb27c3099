// The daemon's configuration folder and its "config.toml": where they are,
// the Vez server setting read with a small line-based TOML reader, and the
// check of tmux socket paths.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace hook::config {

// NADRO_HOOK_CONFIG_DIR, else $XDG_CONFIG_HOME (or ~/.config) + "/nadro".
base::Result<std::string> HookConfigDir();
// NADRO_HOOK_CONFIG_DIR, else the same base + "/nadro-hook".
base::Result<std::string> LegacyHookConfigDir();
base::Result<std::string> HookConfigPath();
// The current file when it exists, else the older one when that exists,
// else the current file's path.
base::Result<std::string> hookConfigReadPath();

// The Vez server's socket path from [vez] server ("" for the default).
base::Result<std::string> VezServer();
base::Result<std::string> ParseVezServer(std::string_view text);

struct RawValue {
  std::string value;
  bool found = false;
};
// The raw value of key in [table]; a missing file is not found, no error.
base::Result<RawValue> lookupSectionRaw(const std::string& file, std::string_view table, std::string_view key);
std::string stripTOMLComment(std::string_view line);
bool tomlArrayComplete(std::string_view text);

// ^/[A-Za-z0-9._/@+-]+$ without a ".." element.
bool ValidTmuxSocketPath(std::string_view path);

}  // namespace hook::config
