/*
 * Prepares the launch of a local shell and interprets two things its output carries: prompt marks
 * and the reported folder. A launch takes the program from command(), builds its variables with
 * environment() and, for zsh, passes that list through zshEnvironment(), which writes a folder the
 * caller must remove. The marks printed by the script in that folder come back as program output,
 * which promptTracker::feed() parses byte by byte, keeping its state between calls. The path
 * functions at the end are stateless.
 */
#include "ruvo/plugins/terminal/shell.h"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>

#include "base/os/env.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"

namespace ruvo::plugins::terminal {

namespace {

// The login shell of the user in the passwd database; empty when unknown.
std::string passwdShell() {
  struct passwd pw, *out = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with a null out when the user has no entry, so both are tested. pw_shell
  // points into buf; the returned string copies it before buf is destroyed.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) != 0 || !out || !out->pw_shell) return "";
  return out->pw_shell;
}

bool localeExists(const char* name) {
  locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(0));
  if (!l) return false;
  ::freelocale(l);
  return true;
}

}  // namespace

base::Result<std::pair<std::string, std::vector<std::string>>> command(const std::vector<std::string>& cmd) {
  if (!cmd.empty()) {
    auto path = base::os::LookPath(cmd[0]);
    if (!path) return path.error();
    // Only the path is resolved: {"sh", "-c", "true"} keeps "sh" as its first argument, whatever
    // folder it was found in.
    return std::pair{*path, cmd};
  }
  std::string sh = base::os::Getenv("SHELL");
  if (sh.empty()) sh = passwdShell();
  if (sh.empty()) sh = "/bin/sh";
  return std::pair{sh, std::vector<std::string>{"-" + base::path::Base(sh)}};
}

void setEnv(std::vector<std::string>& list, const std::string& entry) {
  // The '=' belongs to the key, so setting TERM leaves TERMINAL=x alone.
  std::string key = entry.substr(0, entry.find('=')) + "=";
  for (auto& e : list)
    if (e.starts_with(key)) {
      e = entry;
      return;
    }
  list.push_back(entry);
}

std::vector<std::string> environment(std::vector<std::string> list, const std::vector<std::string>& env) {
  auto has = [&](std::string_view key) {
    // The size test demands at least one byte after '=', so an empty "LC_ALL=" counts as unset and
    // LANG is still added.
    for (auto& e : list)
      if (e.size() > key.size() + 1 && e.starts_with(key) && e[key.size()] == '=') return true;
    return false;
  };
  bool locale = has("LANG") || has("LC_ALL") || has("LC_CTYPE");
  setEnv(list, "TERM=xterm-256color");
  setEnv(list, "COLORTERM=truecolor");
  if (!locale) setEnv(list, localeExists("en_US.UTF-8") ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
  // Applied last, so the caller's entries override the defaults set above, TERM included.
  for (auto& e : env) setEnv(list, e);
  return list;
}

std::string_view zshStartup() {
  // Everything in the literal reaches zsh, so notes on it belong here. The script first restores
  // the user's ZDOTDIR and sources their .zshenv. Its marks are installed by a precmd hook that
  // removes itself, so they are added after the user's start-up files have set the prompt.
  static constexpr std::string_view script = R"zsh(# Gives zsh back the user's start-up files and prints prompt marks.
if [[ -n ${RUVO_TERMINAL_ZDOTDIR+x} ]]; then
  export ZDOTDIR=$RUVO_TERMINAL_ZDOTDIR
  unset RUVO_TERMINAL_ZDOTDIR
else
  unset ZDOTDIR
fi
if [[ -r ${ZDOTDIR:-$HOME}/.zshenv ]]; then
  builtin source ${ZDOTDIR:-$HOME}/.zshenv
fi
[[ -o interactive ]] || return 0
typeset -gi __p9k_force_term_shell_integration=1
_ruvo_command_start() {
  builtin print -rn -- $'\e]133;C\a'
}
_ruvo_mark_prompt() {
  local ret=$? percent=0
  [[ -o promptpercent ]] && percent=1
  builtin emulate -L zsh
  zle || builtin print -rn -- $'\e]133;D;'$ret$'\a'
  (( percent )) || return 0
  if [[ $PS1 != *$'\e]133;'* ]]; then
    PS1=$'%{\e]133;A;cl=line;redraw=1\a%}'${PS1//$'\n'/$'\n%{\e]133;P;k=s\a%}'}$'%{\e]133;B\a%}'
  fi
  if [[ $PS2 != *$'\e]133;'* ]]; then
    PS2=$'%{\e]133;P;k=s\a%}'$PS2$'%{\e]133;B\a%}'
  fi
}
_ruvo_install_marks() {
  builtin emulate -L zsh
  builtin autoload -Uz add-zsh-hook
  precmd_functions=(${precmd_functions:#_ruvo_install_marks})
  add-zsh-hook precmd _ruvo_mark_prompt
  add-zsh-hook preexec _ruvo_command_start
  _ruvo_mark_prompt
}
typeset -ga precmd_functions
precmd_functions+=(_ruvo_install_marks)
)zsh";
  return script;
}

base::Result<std::pair<std::vector<std::string>, std::string>> zshEnvironment(const std::vector<std::string>& env) {
  // A private folder (0700) and script (0600): other users can neither read
  // nor swap the start-up file.
  auto dir = base::os::MkdirTemp("", "ruvo-zsh-*");
  if (!dir) return dir.error();
  if (base::Error e = base::os::WriteFile(*dir + "/.zshenv", zshStartup(), 0600)) {
    base::os::RemoveAll(*dir);
    return e;
  }
  std::vector<std::string> out;
  std::optional<std::string> user;
  for (auto& e : env) {
    // With several ZDOTDIR entries the last one is kept. The saved name is dropped from the input
    // below, so a terminal started inside another one does not inherit the outer value.
    if (e.starts_with("ZDOTDIR=")) {
      user = e.substr(8);
      continue;
    }
    if (e.starts_with("RUVO_TERMINAL_ZDOTDIR=")) continue;
    out.push_back(e);
  }
  if (user) out.push_back("RUVO_TERMINAL_ZDOTDIR=" + *user);
  out.push_back("ZDOTDIR=" + *dir);
  return std::pair{std::move(out), *dir};
}

void promptTracker::feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    // CAN and SUB abandon a sequence in whatever state it is, so this comes before the switch.
    if (b == 24 || b == 26) {
      length_ = 0;
      body_.clear();
      state_ = 0;
      continue;
    }
    switch (state_) {
      case 0:
        if (b == 27) state_ = 1;
        break;
      case 1:
      escape:
        if (b == 27) state_ = 1;
        else if (b == 'P' || b == 'X' || b == '^' || b == '_') state_ = 4;
        else if (b == ']') {
          length_ = 0;
          body_.clear();
          state_ = 2;
        } else {
          if (b == 'c') atPrompt = false;
          state_ = 0;
        }
        break;
      case 2:
        // The terminator's first byte is counted too: a 63-byte body ended by BEL gives 64 and
        // passes, a 64-byte body gives 65 and is ignored by finish().
        length_++;
        if (b == 7) {
          finish();
          state_ = 0;
        } else if (b == 27) {
          state_ = 3;
        } else {
          if (length_ <= 64) body_.push_back(char(b));
        }
        break;
      case 3:
        if (b == '\\') {
          finish();
          state_ = 0;
          break;
        }
        // An ESC not followed by a backslash drops the body and begins a new sequence, so this
        // byte is judged as the one after ESC.
        goto escape;
      case 4:
        if (b == 27) state_ = 5;
        break;
      case 5:
        if (b == '\\') state_ = 0;
        else if (b != 27) state_ = 4;
        break;
    }
  }
}

void promptTracker::finish() {
  if (length_ > 64) return;
  std::string_view s = body_;
  if (!s.starts_with("133;") || s.size() < 5) return;
  // The letter must end the body or be followed by ';': "133;A;cl=line" counts, "133;AB" does not.
  if (s.size() >= 6 && s[5] != ';') return;
  switch (s[4]) {
    case 'A': case 'B': case 'I': case 'N': case 'P': atPrompt = true; break;
    case 'C': case 'D': atPrompt = false; break;
    default: break;
  }
}

std::string unescapePath(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // Both digits must exist and be hexadecimal; otherwise the '%' is copied as it stands, so
    // "%zz" and a trailing "%4" survive.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string fileURLPath(std::string_view s) {
  if (!s.starts_with("file://")) return std::string(s);
  s.remove_prefix(7);
  if (size_t slash = s.find('/'); slash != std::string_view::npos) s.remove_prefix(slash);
  return unescapePath(s);
}

}  // namespace ruvo::plugins::terminal
