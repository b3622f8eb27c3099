#include "hook/mux/foreground/foreground.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf/utf.h"

namespace hook::mux::foreground {
namespace {

using Set = std::vector<std::string_view>;

const Set kShells = {"sh",  "bash",   "zsh",   "fish", "dash", "ksh",        "tcsh",
                     "csh", "nu",     "elvish", "xonsh", "pwsh", "powershell", "cmd"};
const Set kShellValueOptions = {"--rcfile", "--init-file", "--config", "--env-config"};
constexpr std::string_view kShellValueLetters = "oO";
const Set kFishValueOptions = {"--init-command", "--debug", "--debug-output", "--features"};
constexpr std::string_view kFishValueLetters = "Cdof";
const Set kPwshCommandOptions = {"c", "command", "cwa", "commandwithargs"};
const Set kPwshEncodedOptions = {"e", "ec", "encodedcommand"};
const Set kPwshFileOptions = {"f", "file"};
const Set kPwshValueOptions = {"ex",      "ep",     "executionpolicy", "wd",       "workingdirectory",
                               "w",       "windowstyle", "config",    "configurationname", "o",
                               "of",      "outputformat", "inp",      "if",       "inputformat",
                               "v",       "version", "settings",      "settingsfile", "psconsolefile",
                               "custompipename", "ea", "encodedarguments"};

bool In(const Set& s, std::string_view v) { return std::find(s.begin(), s.end(), v) != s.end(); }

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Go's strings.Fields: the words between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    bool space = r.size > 0 && base::IsSpace(r.r) && !(r.r == base::utf::kReplacement && r.size == 1);
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.size > 0 ? r.size : 1;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::string Base(std::string_view command) {
  std::string_view s = base::TrimSpace(command);
  s = s.substr(0, std::min(s.find(' '), s.find('\t')));
  size_t slash = s.find_last_of("/\\");
  if (slash != std::string_view::npos) s = s.substr(slash + 1);
  if (HasPrefix(s, "-")) s = s.substr(1);
  if (s.size() > 4 && base::ToLowerASCII(s.substr(s.size() - 4)) == ".exe") s = s.substr(0, s.size() - 4);
  return std::string(s);
}

bool IsShell(std::string_view command) { return In(kShells, base::ToLower(Base(command))); }

std::pair<bool, std::string> Shell(const std::vector<std::string>& argv) {
  if (argv.empty()) return {false, ""};
  std::string name = base::ToLower(Base(argv[0]));
  if (name == "cmd") return cmdShell(argv);
  if (name == "fish") return unixShell(argv, kFishValueLetters, kFishValueOptions);
  if (name == "pwsh" || name == "powershell") return powerShell(argv);
  return unixShell(argv, kShellValueLetters, kShellValueOptions);
}

std::pair<bool, std::string> unixShell(const std::vector<std::string>& argv, std::string_view value_letters,
                                       const std::vector<std::string_view>& value_options) {
  bool command_next = false;
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (a == "--") {
      if (command_next) continue;
      if (i + 1 < argv.size()) return {true, argv[i + 1]};
      continue;
    }
    if (a == "--command") {
      command_next = true;
      continue;
    }
    if (HasPrefix(a, "--command=")) return {true, commandProgram(std::string_view(a).substr(10))};
    if (In(value_options, a)) {
      i++;
      continue;
    }
    if (a.size() >= 2) {
      if (HasPrefix(a, "--")) continue;
      if (a[0] == '-' || a[0] == '+') {
        size_t skip = 0;
        for (size_t j = 1; j < a.size(); j++) {
          char c = a[j];  // multi-byte characters never match the ASCII letters
          if (c == 'c' && a[0] == '-') {
            command_next = true;
          } else if (static_cast<unsigned char>(c) < 0x80 && value_letters.find(c) != std::string_view::npos) {
            skip++;
          }
        }
        i += skip;
        continue;
      }
    }
    if (command_next) return {true, commandProgram(a)};
    return {true, a};
  }
  return {command_next, ""};
}

std::pair<bool, std::string> powerShell(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (a.empty() || (a[0] != '-' && a[0] != '/')) return {true, commandProgram(a)};
    size_t from = a.find_first_not_of("-/");
    std::string name = base::ToLower(from == std::string::npos ? std::string_view() : std::string_view(a).substr(from));
    std::string value = i + 1 < argv.size() ? argv[i + 1] : "";
    if (In(kPwshCommandOptions, name)) return {true, commandProgram(value)};
    if (In(kPwshEncodedOptions, name)) return {true, ""};
    if (In(kPwshFileOptions, name)) return {!value.empty(), value};
    if (In(kPwshValueOptions, name)) i++;
  }
  return {false, ""};
}

std::pair<bool, std::string> cmdShell(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); i++) {
    std::string low = base::ToLower(argv[i]);
    if (low != "/c" && low != "/k" && low != "/r") continue;
    std::string joined;
    for (size_t j = i + 1; j < argv.size(); j++) {
      if (j > i + 1) joined += ' ';
      joined += argv[j];
    }
    std::string_view t = joined;
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    return {!joined.empty(), commandProgram(t)};
  }
  return {false, ""};
}

std::string commandProgram(std::string_view text) {
  for (std::string_view w : Fields(text)) {
    if (w == "exec" || w == "command" || w == "builtin" || w == "nohup" || w == "env") continue;
    size_t eq = w.find('=');
    if (eq != std::string_view::npos && eq > 0) continue;
    if (HasPrefix(w, "$")) return "";
    while (!w.empty() && (w.back() == ';' || w.back() == '&' || w.back() == '|')) w.remove_suffix(1);
    return std::string(w);
  }
  return "";
}

}  // namespace hook::mux::foreground
