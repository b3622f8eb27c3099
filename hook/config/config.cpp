/*
 * Finds the hook's config file, reads single raw values out of it and checks the socket paths that
 * come from it. VezServer shows the full path: hookConfigReadPath picks the file, lookupSectionRaw
 * scans it line by line for a table and key, and the unquoted text goes through ParseVezServer.
 * The scanner understands only as much TOML as this needs and returns values undecoded. Absence is
 * not an error here: a missing file or key ends as an empty result, while other failures are
 * passed up.
 */
#include "hook/config/config.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/ascii.h"
#include "base/os/file.h"
#include "base/os/env.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "base/url/url.h"

namespace hook::config {

namespace {

base::Result<std::string> ConfigBase() {
  if (std::string x = base::os::Getenv("XDG_CONFIG_HOME"); !x.empty()) return x;
  base::Result<std::string> home = base::os::UserHomeDir();
  if (!home.ok()) return home.error();
  return base::path::Join(*home, ".config");
}

base::Result<std::string> DirNamed(const char* name) {
  // The override is used as it is, without the name added, so the current and the legacy folder
  // are then the same.
  if (std::string d = base::os::Getenv("NADRO_HOOK_CONFIG_DIR"); !d.empty()) return d;
  base::Result<std::string> b = ConfigBase();
  if (!b.ok()) return b.error();
  return base::path::Join(*b, name);
}

// Whether path exists; an error other than absence is returned.
base::Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a parent in the path is a plain file, so the path cannot exist either.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::os::NewPathError("stat", path, errno);
}

}  // namespace

base::Result<std::string> HookConfigDir() { return DirNamed("nadro"); }
base::Result<std::string> LegacyHookConfigDir() { return DirNamed("nadro-hook"); }

base::Result<std::string> HookConfigPath() {
  base::Result<std::string> d = HookConfigDir();
  if (!d.ok()) return d.error();
  return base::path::Join(*d, "config.toml");
}

// Prefers the current file and falls back to the legacy one only when the current one is absent.
// With neither present it returns the current path, so the caller must expect a file that does not
// exist. Trouble with the legacy location is ignored, but a failing stat on the current file is an
// error.
base::Result<std::string> hookConfigReadPath() {
  base::Result<std::string> cur = HookConfigPath();
  if (!cur.ok()) return cur.error();
  base::Result<bool> e = Exists(*cur);
  if (!e.ok()) return e.error();
  if (*e) return *cur;
  base::Result<std::string> old = LegacyHookConfigDir();
  if (old.ok()) {
    std::string file = base::path::Join(*old, "config.toml");
    if (base::Result<bool> oe = Exists(file); oe.ok() && *oe) return file;
  }
  return *cur;
}

// Cuts the line at the first # outside double quotes, so key = "a#b" # note becomes key = "a#b".
// Only a cut line is trimmed here; callers trim beforehand.
std::string stripTOMLComment(std::string_view line) {
  bool in_str = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (in_str) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') i++;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '#') {
      return base::TrimAsciiSpace(line.substr(0, i));
    }
  }
  return std::string(line);
}

// Tells whether the brackets balance outside strings, which decides if an array goes on to the
// next line. For example, ["a]", stays at depth 1 because the first ] is quoted.
bool tomlArrayComplete(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (quote) {
      // Backslash escapes count only in double quotes; in single quotes TOML takes them literally.
      if (quote == '"' && c == '\\') i++;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      depth--;
    }
  }
  return depth == 0 && quote == 0;
}

// Returns the first match for key within table, with quotes and brackets still in place. Keys
// above the first header belong to the table "". Reading stops at the match, so later lines are
// not looked at.
base::Result<RawValue> lookupSectionRaw(const std::string& file, std::string_view table, std::string_view key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    base::Result<bool> e = Exists(file);
    if (e.ok() && !*e) return RawValue{};
    if (!e.ok()) return e.error();
    // The stream may fail without setting errno; EACCES then keeps the error from carrying a zero
    // code.
    return base::os::NewPathError("open", file, errno ? errno : EACCES);
  }
  constexpr size_t kMaxLine = 64 * 1024;
  std::string current;
  std::string line;
  auto next = [&](std::string& out) -> bool {
    if (!std::getline(in, out)) return false;
    return true;
  };
  while (next(line)) {
    if (line.size() > kMaxLine) return base::Errorf("bufio.Scanner: token too long");
    std::string t = stripTOMLComment(base::TrimAsciiSpace(line));
    if (t.empty()) continue;
    if (t.front() == '[' && t.back() == ']') {
      current = t.size() >= 2 ? base::TrimAsciiSpace(std::string_view(t).substr(1, t.size() - 2)) : "";
      continue;
    }
    if (current != table) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos || base::TrimAsciiSpace(std::string_view(t).substr(0, eq)) != key) continue;
    std::string value = base::TrimAsciiSpace(std::string_view(t).substr(eq + 1));
    if (!value.empty() && value.front() == '[') {
      // Joins the lines of an array with single spaces, with comments removed, until it is
      // complete. If the file ends first, the part read so far is returned as found.
      while (!tomlArrayComplete(value) && next(line)) {
        if (line.size() > kMaxLine) return base::Errorf("bufio.Scanner: token too long");
        std::string more = stripTOMLComment(base::TrimAsciiSpace(line));
        if (more.empty()) continue;
        value += " " + more;
      }
    }
    return RawValue{value, true};
  }
  return RawValue{};
}

base::Result<std::string> ParseVezServer(std::string_view text) {
  std::string t = base::TrimAsciiSpace(text);
  std::string lower;
  for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (t.empty() || lower == "default") return std::string();
  std::string p = t;
  if (t.rfind("unix://", 0) == 0) {
    base::Result<base::url::URL> u = base::url::URL::Parse(t);
    if (!u.ok() || u->Path.empty()) return base::Errorf("vez server {} is not a unix:// socket address", base::Quote(t));
    p = u->Path;
  } else if (t == "~" || t.rfind("~/", 0) == 0) {
    base::Result<std::string> home = base::os::UserHomeDir();
    if (!home.ok()) return home.error();
    p = base::path::Join(*home, t.substr(1));
  }
  if (p.empty() || p[0] != '/')
    return base::Errorf("vez server {} must be a unix socket path or unix:// address (or default)", base::Quote(t));
  return base::path::Clean(p);
}

base::Result<std::string> VezServer() {
  base::Result<std::string> file = hookConfigReadPath();
  if (!file.ok()) return file.error();
  base::Result<RawValue> raw = lookupSectionRaw(*file, "vez", "server");
  if (!raw.ok()) return raw.error();
  // An absent key gives the same "" as an explicit default, so callers cannot tell the two apart.
  if (!raw->found) return std::string();
  base::Result<std::string> unq = base::Unquote(base::TrimAsciiSpace(raw->value));
  if (!unq.ok()) return base::Error::WithCause(fmt::format("parse vez server in {}: {}", *file, unq.error().Message()), unq.error());
  base::Result<std::string> p = ParseVezServer(*unq);
  if (!p.ok()) return base::Error::WithCause(fmt::format("parse vez server in {}: {}", *file, p.error().Message()), p.error());
  return p;
}

// Accepts absolute paths made of a small character set, which leaves out spaces, quotes and shell
// symbols. The pattern allows dots, so ".." elements are refused separately: "/tmp/../x" and
// "/tmp/.." fail, while "/tmp/..x" passes.
bool ValidTmuxSocketPath(std::string_view path) {
  static const RE2 re("/[A-Za-z0-9._/@+-]+");
  if (!RE2::FullMatch(re2::StringPiece(path.data(), path.size()), re)) return false;
  if (path.find("/../") != std::string_view::npos) return false;
  return !(path.size() >= 3 && path.substr(path.size() - 3) == "/..");
}

}  // namespace hook::config
