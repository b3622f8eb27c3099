#include "testing/e2e/keyring.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "testing/display/display.h"

namespace testkit::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The process owning the secret service's name on the bus; 0 when none.
pid_t owner() {
  std::string out = testkit::display::Shared().Output(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(uint32 (\d+))"))) return 0;
  return pid_t(std::stol(m[1].str()));
}

// The HOME a process was started with.
std::string homeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string env(std::istreambuf_iterator<char>(in), {});
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, 5, "HOME=") == 0) return env.substr(at + 5, end - at - 5);
    at = end + 1;
  }
  return "";
}

}  // namespace

Keyring::Keyring(const Home& home) : home_(home) {
  const auto& d = testkit::display::Shared();
  // The bus starts a keyring of its own for an app that reads the keychain
  // while no daemon runs (an earlier test's app at its start); while that
  // one still owns the service's name, ours cannot take it and the app's
  // writes go to the other. End it first.
  for (pid_t p; (p = owner()) > 0;) {
    ::kill(p, SIGTERM);
    if (!Eventually([&] { return owner() != p; }, 30s)) return;
  }
  std::string env = "HOME=" + home.Root().string() + " XDG_DATA_HOME=" + home.Root().string() + "/.local/share";
  // The daemon refuses a control folder that others can open.
  fs::create_directories(home.Path("keyring-control"));
  fs::permissions(home.Path("keyring-control"), fs::perms::owner_all, fs::perm_options::replace);
  if (d.Run("cd " + home.Root().string() + " && echo test | env " + env +
            " gnome-keyring-daemon --daemonize --unlock --components=secrets --control-directory=" +
            home.Path("keyring-control").string() + " >/dev/null") != 0)
    return;
  // The name's owner is the daemon started here, for this home.
  Eventually([&] { return (pid_ = owner()) > 0 && homeOf(pid_) == home.Root().string(); }, 30s);
  if (pid_ > 0 && homeOf(pid_) != home.Root().string()) pid_ = 0;
}

Keyring::~Keyring() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    Eventually([&] { return owner() != pid_; }, 30s);
  }
}

std::string Keyring::Items() const {
  return testkit::display::Shared().Output("secret-tool search --all xdg:schema dev.ruvo.Secret 2>&1");
}

bool Keyring::Store(const std::string& service, const std::string& account, const std::string& bytes) const {
  // secret-tool takes the value from standard input, bytes as they are.
  const fs::path value = home_.Path("keyring-value");
  {
    std::ofstream out(value, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::permissions(value, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  int rc = testkit::display::Shared().Run("secret-tool store --label=" + shellQuote(account) +
                                          " xdg:schema dev.ruvo.Secret service " + shellQuote(service) +
                                          " account " + shellQuote(account) + " < " + shellQuote(value.string()));
  fs::remove(value);
  return rc == 0;
}

}  // namespace testkit::e2e
