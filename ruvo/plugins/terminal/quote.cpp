/*
 * Picks a quoting style from the operating system and shell path, then writes a path in that
 * style. quotingFor goes by the shell's base name first and by the system only when the name is
 * not known. quote decodes the path as UTF-8 to spot characters that need care, and for POSIX
 * shells it hands the whole path to ansiCQuote when backslashes are not enough.
 */
#include "ruvo/plugins/terminal/quote.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "base/utf/utf.h"

namespace ruvo::plugins::terminal {

namespace {

bool control(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The code point at i and its length; U+FFFD of length 1 for a bad byte.
std::pair<char32_t, size_t> next(std::string_view s, size_t i) {
  base::utf::Rune r = base::utf::DecodeRune(s, i);
  // The length is at least 1, so the loops that step by it always advance.
  return {char32_t(r.r), size_t(std::max(r.size, 1))};
}

bool onPath(const char* name) {
  const char* p = std::getenv("PATH");
  if (!p) return false;
  std::string_view all(p);
  while (!all.empty()) {
    size_t k = all.find_first_of(":;");
    std::string dir(all.substr(0, k));
    all = k == std::string_view::npos ? std::string_view{} : all.substr(k + 1);
    if (dir.empty()) continue;
    if (::access((dir + "/" + name).c_str(), F_OK) == 0) return true;
  }
  return false;
}

}  // namespace

quoting quotingFor(std::string_view os, std::string_view shell) {
  size_t cut = shell.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? shell : shell.substr(cut + 1));
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined
  // behaviour.
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name == "pwsh" || name == "powershell") return quotePowerShell;
  if (name == "cmd") return quoteCmd;
  for (const char* posix : {"sh", "bash", "zsh", "fish", "dash", "ksh", "mksh"})
    if (name == posix) return quotePOSIX;
  if (os != "windows") return quotePOSIX;
  // A named but unknown shell on Windows gets PowerShell quoting; PATH is searched only when no
  // shell was given.
  if (!shell.empty()) return quotePowerShell;
  return onPath("pwsh.exe") || onPath("powershell.exe") ? quotePowerShell : quoteCmd;
}

bool plainPathRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_' || r == '-' ||
         r == '.' || r == ':' || r == '\\' || r == '/';
}

std::string ansiCQuote(std::string_view path) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "$'";
  for (size_t i = 0; i < path.size();) {
    auto [r, n] = next(path, i);
    // A real U+FFFD takes three bytes, so length 1 marks an undecodable byte.
    bool bad = r == 0xFFFD && n == 1;
    if (bad || control(r) || r == '\'') {
      // Each byte is escaped on its own, so U+0085 becomes \xc2\x85.
      for (size_t k = 0; k < n; k++) {
        auto b = static_cast<unsigned char>(path[i + k]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    } else if (r == '\\') {
      out += "\\\\";
    } else {
      out.append(path.substr(i, n));
    }
    i += n;
  }
  out += '\'';
  return out;
}

std::string quote(quoting q, std::string_view path) {
  switch (q) {
    case quotePowerShell: {
      // An empty path needs the quotes, or it would vanish as an argument.
      bool plain = !path.empty();
      for (size_t i = 0; plain && i < path.size();) {
        auto [r, n] = next(path, i);
        plain = plainPathRune(r);
        i += n;
      }
      if (plain) return std::string(path);
      std::string out = "'";
      for (size_t i = 0; i < path.size();) {
        auto [r, n] = next(path, i);
        out.append(path.substr(i, n));
        // PowerShell also reads U+2018 to U+201B as single quotes, and a doubled quote stands for
        // one: it's becomes 'it''s'.
        if (r == '\'' || (r >= 0x2018 && r <= 0x201B)) out.append(path.substr(i, n));
        i += n;
      }
      return out + "'";
    }
    case quoteCmd:
      if (path.find_first_of(" \t&()[]{}^=;!'+,`~|<>") != std::string_view::npos)
        return "\"" + std::string(path) + "\"";
      return std::string(path);
    default:
      break;
  }
  for (size_t i = 0; i < path.size();) {
    auto [r, n] = next(path, i);
    // A backslash before a newline is a line continuation in POSIX shells and would drop the
    // newline, so one such character switches the whole path to the $'...' form.
    if (control(r) || r == 0xFFFD) return ansiCQuote(path);
    i += n;
  }
  std::string out;
  for (char c : path) {
    // Going byte by byte is enough here, since the bytes of a multi-byte UTF-8 character never
    // equal an ASCII one.
    if (std::string_view("\\ \t()[]{}<>\"'`!#$&;|*?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace ruvo::plugins::terminal
