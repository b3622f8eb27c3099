/*
 * Turns the argument list into option values and remaining arguments, or into an exit status with
 * the text to print. The parser and the usage text look flags up in the same table, and parsing
 * stops at the first error or help request.
 */
#include "internal/desk/flags.h"

#include <fmt/format.h>

#include <string_view>

namespace nadro::desk {

namespace {

// The member pointer tells the parser which string of Flags to fill; a null help means the text
// comes from muxHelp.
struct FlagDef {
  const char* name;
  std::string Flags::*field;
  const char* help;
};

const std::string& muxHelp() {
  static const std::string s =
      "attach terminals through the nadro-hook gateway to this mux (\"herdr\", \"tmux\", \"tmux:<server>\") "
      "instead of local shells";
  return s;
}

// In name order, as the usage lists them.
const FlagDef* lookup(std::string_view name) {
  static const FlagDef defs[] = {
      {"dir", &Flags::Dir, "workspace directory (defaults to the current directory)"},
      {"host", &Flags::Host, "with -mux: the ssh host whose mux to attach"},
      {"mux", &Flags::Mux, nullptr},
  };
  for (const FlagDef& d : defs)
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace

std::string Usage(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  // A flag added to the table is printed only once its name is listed here too.
  for (const char* name : {"dir", "host", "mux"}) {
    const FlagDef* d = lookup(name);
    out += fmt::format("  -{} string\n    \t{}\n", d->name, d->help ? d->help : muxHelp());
  }
  return out;
}

Parsed ParseFlags(const std::string& program, const std::vector<std::string>& args) {
  Parsed p;
  auto fail = [&](const std::string& why) {
    p.Exit = 2;
    p.Output = why + "\n" + Usage(program);
    return p;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-flag ends the flags
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the flags and is dropped
      i++;
      break;
    }
    // For "-dir=x" the body is "dir=x", split below into name "dir" and value "x". "-dir=" gives
    // an empty value and takes no further argument.
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail(fmt::format("bad flag syntax: {}", a));
    std::string_view name = body, value;
    bool hasValue = false;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      p.Exit = 0;
      p.Output = Usage(program);
      return p;
    }
    const FlagDef* d = lookup(name);
    if (!d) return fail(fmt::format("flag provided but not defined: -{}", name));
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like: "-mux -host" sets Mux to "-host".
      value = args[++i];
    }
    p.Flags.*(d->field) = std::string(value);
  }
  p.Args.assign(args.begin() + long(i), args.end());
  return p;
}

}  // namespace nadro::desk
