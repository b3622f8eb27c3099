/*
 * Captures how the process was started and answers later questions about it. The launch record is
 * built once, before main, from the environment, /proc and the working folder; the developer
 * variables are unset as they are read, so later code has to use the record. The URL and document
 * filters consult the build settings on each call, while schemes added at run time live in a
 * separate set behind a mutex.
 */
#include "ruvo/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/strconv.h"
#include "ruvo/application.h"

namespace ruvo {

// Created on first use and never freed, so static initialisers can call this in any order and the
// reference stays valid during exit.
BuildSettings& buildSettings() {
  static BuildSettings* b = new BuildSettings;
  return *b;
}

namespace {

// Reads an environment variable and removes it, so child processes do not
// inherit it.
std::string takeEnv(const char* name) {
  const char* v = std::getenv(name);
  // Copied before unsetenv, which may invalidate the pointer that getenv returned.
  std::string out = v ? v : "";
  if (v) ::unsetenv(name);
  return out;
}

// Splits the kernel's null-separated argument block. Empty arguments survive: the bytes a, null,
// null, b, null give "a", "" and "b". A file that cannot be read gives an empty list.
std::vector<std::string> processArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::pair<std::string, base::Error> workingDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return {std::string(buf.data()), {}};
    // Only a buffer that is too small is worth another try. Sizes double from 4096 bytes, and the
    // last attempt is made with 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20))
      return {"", base::Errorf("getwd: {}", std::strerror(errno))};
    buf.resize(buf.size() * 2);
  }
}

LaunchRecord makeLaunchRecord() {
  const BuildSettings& b = buildSettings();
  LaunchRecord r;
  r.devMode = devMarker(b);
  r.devRelaunch = takeEnv("RUVO_DEV_RELAUNCH");
  // takeEnv stands first in the condition so that the variable is removed even when the marker
  // rules the switch out.
  r.background = takeEnv("RUVO_DEV_BACKGROUND") == "1" && b.Marker != "1";
  auto [args, login] = takeLoginArg(processArgs());
  r.args = std::move(args);
  r.openedAtLogin = login;
  auto [wd, wdErr] = workingDir();
  r.workingDir = wd;
  // The kernel's record of the executable; the start path when it is gone.
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) {
    r.exePath.assign(buf.data(), static_cast<size_t>(n));
  } else {
    // A failed working-folder lookup travels along as wdErr and matters only if the start path
    // turns out to be relative.
    auto res = resolveExePath(r.args.empty() ? "" : r.args[0], wd, wdErr);
    if (res.ok()) {
      r.exePath = res.value();
    } else {
      r.exeErr = res.error();
    }
  }
  r.pid = static_cast<int>(::getpid());
  return r;
}

// Fills the launch record when the program starts, before main runs.
[[maybe_unused]] const bool kLaunchRecordAtStart = (launchRecord(), true);

}  // namespace

const LaunchRecord& launchRecord() {
  static const LaunchRecord* r = new LaunchRecord(makeLaunchRecord());
  return *r;
}

bool devMarker(const BuildSettings& b) {
  // Read before the marker is tested, so the variable disappears even when developer mode is
  // refused.
  std::string v = takeEnv("RUVO_DEV");
  return v == "1" && b.Marker != "1";
}

std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args) {
  // Starts at 1 because element 0 is the program path, whatever it contains. An empty list skips
  // the loop and comes back unchanged.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kLoginArg) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return {std::move(args), true};
    }
  }
  return {std::move(args), false};
}

base::Result<std::string> resolveExePath(const std::string& start, const std::string& initialWd,
                                         const base::Error& wdErr) {
  if (start.empty()) return base::Error::New("cannot find executable path");
  // Tested before wdErr, since an absolute path needs no working folder.
  if (start.front() == '/') return start;
  if (wdErr) return wdErr;
  std::string rel = start;
  // Drops one leading "./" and normalises nothing else: "./bin/x" in "/w" becomes "/w/bin/x",
  // while ".." parts stay.
  if (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  return initialWd + "/" + rel;
}

PackageInfo packageInfoFrom(platform::Backend& be, const BuildSettings& b) {
  // One source supplies all the fields; a back-end package with an empty version is not filled in
  // from the build.
  auto [pkg, found] = be.App().Package();
  if (found) return {pkg.Name, pkg.Version, pkg.Identifier, true};
  if (!b.Identifier.empty()) return {b.Name, b.Version, b.Identifier, true};
  return {};
}

std::string appID() {
  PackageInfo p = currentApp().packageInfo();
  if (p.known && !p.Identifier.empty()) return p.Identifier;
  return currentApp().Name();
}

namespace {

// Empty parts are dropped, so "a,,b," gives "a" and "b", and an empty string gives no parts.
// Spaces are kept.
std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(',', start);
    std::string_view part = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (!part.empty()) out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Held for each access to the set below.
std::mutex schemesMu;
std::set<std::string>& registeredSchemes() {
  static std::set<std::string>* s = new std::set<std::string>;
  return *s;
}

bool validSchemeText(std::string_view s) {
  // Two characters at least, so "m:x" counts as an ordinary argument and not as a URL.
  if (s.size() < 2 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    // Bytes above 0x7F are refused here because isalnum may accept them in some C locales.
    if (c & 0x80) return false;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The path of a file URL, percent-decoded; nullopt when s is not one.
std::optional<std::string> fileURLPath(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || base::ToLowerASCII(s.substr(0, colon)) != "file") return std::nullopt;
  std::string_view rest = s.substr(colon + 1);
  // The query and fragment are cut before decoding, so an encoded "%3F" remains part of the file
  // name.
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
        return std::nullopt;  // malformed: treated as a plain path
      out.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

}  // namespace

bool handlesScheme(std::string_view scheme) {
  std::string s = base::ToLowerASCII(scheme);
  for (const auto& d : splitComma(buildSettings().URLSchemes))
    if (base::ToLowerASCII(d) == s) return true;
  // The lock covers only the run-time set; the declared schemes above are read without it.
  std::lock_guard lock(schemesMu);
  return registeredSchemes().count(s) > 0;
}

void registerScheme(std::string scheme) {
  std::lock_guard lock(schemesMu);
  registeredSchemes().insert(base::ToLowerASCII(scheme));
}

std::vector<std::string> urlArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto colon = a.find(':');
    if (colon == std::string::npos) continue;
    std::string_view scheme(a.data(), colon);
    // The text check comes first, so the scheme lookup and its lock are spent only on plausible
    // prefixes. The argument is returned in its original spelling.
    if (validSchemeText(scheme) && handlesScheme(scheme)) out.push_back(a);
  }
  return out;
}

std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& base) {
  std::vector<std::string> exts = splitComma(buildSettings().DocumentExtensions);
  if (exts.empty()) return {};
  std::vector<std::string> out;
  // Taken by value because a file URL is replaced by its decoded path.
  for (std::string a : args) {
    if (auto p = fileURLPath(a)) a = *p;
    std::string_view last = a;
    if (auto slash = last.find_last_of('/'); slash != std::string_view::npos)
      last = last.substr(slash + 1);
    // Only the last path component is searched, so "a.d/notes" has no extension.
    auto dot = last.find_last_of('.');
    if (dot == std::string_view::npos) continue;
    // Only the argument's side is lowered: "notes.TXT" matches a declared "txt", but a declared
    // "TXT" would match nothing.
    std::string ext = base::ToLowerASCII(last.substr(dot + 1));
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
    std::string path = (!a.empty() && a.front() == '/') ? a : base + "/" + a;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted, while folders, pipes
    // and missing paths are dropped.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(path);
  }
  return out;
}

bool Setting(std::string_view value, std::string_view name) {
  std::string_view t = value;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  std::string v = base::ToLowerASCII(t);
  if (v.empty() || v == "0" || v == "no" || v == "off" || v == "false") return false;
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  // Quotes the value as it was given, before trimming, so stray spaces and control characters show
  // in the message.
  std::fputs(fmt::format("ruvo: {}={} is neither 1 nor 0: frames stay paced by the display\n", name,
                         base::Quote(value))
                 .c_str(),
             stderr);
  return false;
}

bool uncappedFrames() {
  // Evaluated once, so the warning appears at most once from here and later changes to the
  // environment have no effect.
  static const bool v = [] {
    const char* e = std::getenv("RUVO_UNCAPPED");
    return Setting(e ? e : "");
  }();
  return v;
}

namespace {
// Forces the read, and with it any warning, before main.
[[maybe_unused]] const bool kUncappedAtStart = (uncappedFrames(), true);
}  // namespace

}  // namespace ruvo
