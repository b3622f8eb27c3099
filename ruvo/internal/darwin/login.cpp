// Login items: through the system's login-item service when it has one,
// otherwise an autostart entry that runs the bundle's executable with the
// login argument (which makes the launch say it was made at login).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/os/file.h"
#include "base/strconv.h"
#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

constexpr uint32_t kKeyDirectObject = 0x70726474;  // 'prdt'
constexpr uint32_t kLoginItem = 0x6C676974;        // 'lgit'

base::Result<std::string> bundlePath() {
  std::string path;
  withPool([&] {
    path = stringFromNS(sendID(sendID(reinterpret_cast<id>(objcClass("NSBundle")), "mainBundle"), "bundlePath"));
  });
  if (!isBundlePath(path))
    return base::Errorf(
        "ruvo: starting at login needs an app bundle; run the app with ruvo dev or build it with ruvo build");
  return path;
}

id mainAppService() {
  if (!hasClass("SMAppService")) return nullptr;
  return sendID(reinterpret_cast<id>(objcClass("SMAppService")), "mainAppService");
}

// A desktop entry's string value: backslashes and line breaks escaped.
std::string entryString(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return out;
}

base::Error setLaunchAgent(bool enabled, const std::string& identifier, const std::string& name,
                           const std::string& loginArgument) {
  base::Result<std::string> path = launchAgentPath(identifier);
  if (!path.ok()) return path.error();
  if (!enabled) {
    if (unlink(path->c_str()) != 0 && errno != ENOENT)
      return base::Errorf("remove {}: {}", *path, std::strerror(errno));
    return {};
  }
  std::string exe;
  withPool([&] {
    exe = stringFromNS(sendID(sendID(reinterpret_cast<id>(objcClass("NSBundle")), "mainBundle"), "executablePath"));
  });
  base::Result<std::string> exec = execLine({exe, loginArgument});
  if (!exec.ok()) return exec.error();
  std::string content = "[Desktop Entry]\nType=Application\nName=" + entryString(name.empty() ? identifier : name) +
                        "\nExec=" + *exec + "\nX-GNOME-Autostart-enabled=true\n";
  std::string dir = path->substr(0, path->rfind('/'));
  if (base::Error e = base::os::MkdirAll(dir, 0755)) return e;
  return base::os::WriteFileAtomic(*path, content, 0644);
}

}  // namespace

base::Result<std::string> launchAgentPath(const std::string& identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string("/\0\n", 3)) != std::string::npos)
    return base::Errorf("ruvo: invalid login item identifier {}", base::Quote(identifier));
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg == '/')
    config = xdg;
  else if (home && *home == '/')
    config = std::string(home) + "/.config";
  else
    return base::Errorf("ruvo: no configuration folder for login items");
  return config + "/autostart/" + identifier + ".desktop";
}

base::Result<std::string> execLine(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (a.find_first_of("\n\r") != std::string::npos || a.find('\0') != std::string::npos)
      return base::Errorf("ruvo: a login item's command cannot hold a line break: {}", base::Quote(a));
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
      if (c == '%') out.push_back('%');
      out.push_back(c);
    }
    out.push_back('"');
  }
  // The Exec value is a string too: its backslashes are escaped once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

bool launchedAsLoginItem() {
  bool out = false;
  withPool([&] {
    id mgr = sendID(reinterpret_cast<id>(objcClass("NSAppleEventManager")), "sharedAppleEventManager");
    id event = sendID(mgr, "currentAppleEvent");
    if (!event) return;
    id param = sendID(event, "paramDescriptorForKeyword:", kKeyDirectObject);
    if (!param) return;
    out = static_cast<uint32_t>(sendInt(param, "enumCodeValue")) == kLoginItem;
  });
  return out;
}

base::Error appController::SetOpenAtLogin(bool enabled, const std::string& identifier, const std::string& name,
                                          const std::string& loginArgument) {
  base::Result<std::string> bundle = bundlePath();
  if (!bundle.ok()) return bundle.error();
  base::Error err;
  bool handled = false;
  withPool([&] {
    id service = mainAppService();
    if (!service) return;
    handled = true;
    id error = nullptr;
    bool ok;
    if (!enabled) {
      if (sendInt(service, "status") == 0) return;
      ok = sendBool(service, "unregisterAndReturnError:", &error);
    } else {
      ok = sendBool(service, "registerAndReturnError:", &error);
    }
    if (!ok) {
      err = base::Errorf("ruvo: {}", stringFromNS(sendID(error, "localizedDescription")));
      return;
    }
    if (enabled && sendInt(service, "status") == 2)
      err = base::Errorf("ruvo: allow {} to open at login in System Settings > General > Login Items", name);
  });
  if (handled) return err;
  return setLaunchAgent(enabled, identifier, name, loginArgument);
}

bool appController::OpenAtLogin(const std::string& identifier, const std::string&, const std::string&) {
  if (!bundlePath().ok()) return false;
  bool handled = false, out = false;
  withPool([&] {
    if (id service = mainAppService()) {
      handled = true;
      out = sendInt(service, "status") == 1;
    }
  });
  if (handled) return out;
  base::Result<std::string> path = launchAgentPath(identifier);
  struct stat st;
  return path.ok() && stat(path->c_str(), &st) == 0;
}

}  // namespace ruvo::darwin
