/*
 * Builds the arguments that attach a terminal client to a vez session or block, finds the
 * executable to run them with, and reads such a command line back into a Location. MatchClient
 * expects the program name followed by what AttachArgs or PaneAttachArgs returns, so their option
 * names must change together.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "base/path/path.h"
#include "base/unicode.h"
#include "hook/mux/vez/vez.h"

namespace hook::mux::vez {

namespace {
// The working folder when the program started, for a relative executable.
const std::string& StartDir() {
  static const std::string dir = [] {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }();
  return dir;
}
// Binding this reference runs StartDir before main, while the working folder is still the first
// one. Without it the folder would be read at the first use, perhaps after a chdir.
[[maybe_unused]] const std::string& kStartDir = StartDir();
}  // namespace

std::vector<std::string> Driver::AttachArgs(const std::string& session) const {
  std::vector<std::string> a{"vez", "attach"};
  if (!session.empty()) a.insert(a.end(), {"--session", session});
  return a;
}

std::vector<std::string> Driver::PaneAttachArgs(const Location& loc) const {
  std::vector<std::string> a{"vez", "attach"};
  if (!loc.Session.empty()) a.insert(a.end(), {"--session", loc.Session});
  if (!loc.Pane.empty()) a.insert(a.end(), {"--block", loc.Pane});
  return a;
}

bool Driver::ValidSnapshotToken(std::string_view t) const {
  if (t.size() < 8 || t.size() > 64) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string Driver::Binary() const {
  if (DefaultSocket().empty()) return "";
  char buf[PATH_MAX];
  // readlink writes no closing zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  if (base::path::IsAbs(p)) return p;
  if (StartDir().empty()) return "";
  // With start folder "/w", "./bin/x" becomes "/w/bin/x".
  if (p.rfind("./", 0) == 0) p.erase(0, 2);
  return StartDir() + "/" + p;
}

std::pair<Location, bool> Driver::MatchClient(const std::vector<std::string>& args, const EnvLookup& env) {
  if (args.size() < 3) return {{}, false};
  std::string_view prog = args[0];
  if (size_t slash = prog.rfind('/'); slash != std::string_view::npos) prog.remove_prefix(slash + 1);
  // Only the first ten characters of the base name are compared, so a suffix after "nadro-hook"
  // still matches.
  if (prog.size() < 10 || prog.substr(0, 10) != "nadro-hook" || args[1] != "vez" || args[2] != "attach")
    return {{}, false};
  Location loc{"vez", "", "", "", ""};
  if (env) {
    std::string s(base::TrimSpace(env("VEZ_SERVER").value_or("")));
    struct stat st;
    // The name is taken only if its socket path exists, and it is stored as given, not as the
    // resolved path.
    if (std::string p = SocketPath(s); !p.empty() && ::stat(p.c_str(), &st) == 0) loc.Socket = s;
  }
  std::optional<std::string> block, session;
  for (size_t i = 3; i < args.size();) {
    std::string opt = args[i], value;
    bool joined = false;
    if (size_t eq = opt.find('='); eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt.resize(eq);
      joined = true;
    } else if (i + 1 >= args.size()) {
      // A last word without a value, such as a bare "--block", is dropped.
      break;
    } else {
      value = args[i + 1];
    }
    if (opt == "--block" || opt == "--session" || opt == "--server" || opt == "--snapshot") {
      if (opt == "--block") block = value;
      if (opt == "--session") session = value;
      if (opt == "--server") loc.Socket = value;
      // "--block=b" uses up one word, "--block b" two. An unknown word is skipped alone, so the
      // word after it is examined as an option itself.
      i += joined ? 1 : 2;
    } else {
      i++;
    }
  }
  // A malformed id refuses the whole match, while an empty one just leaves its field empty. When
  // an option is repeated, the last value counts.
  if (block && !block->empty() && !ValidBlockID(*block)) return {{}, false};
  if (session && !session->empty() && !ValidSessionID(*session)) return {{}, false};
  if (block) loc.Pane = *block;
  if (session) loc.Session = *session;
  return {loc, true};
}

}  // namespace hook::mux::vez
