// A private X display and session bus for tests that need real windows,
// menus and desktop services: Xvfb (one 1280x800 screen) and a dbus-daemon
// of its own. Tests run xdotool against it and play the desktop's services
// on the bus.
#pragma once

#include <sys/types.h>

#include <string>

namespace testkit::display {

class Session {
 public:
  // Starts both and points DISPLAY and DBUS_SESSION_BUS_ADDRESS at them;
  // Ok() is false (and the variables are left alone) when Xvfb is missing.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ok() const { return !display_.empty(); }
  // ":N"
  const std::string& Display() const { return display_; }
  const std::string& BusAddress() const { return bus_; }

  // Runs a command (through sh) with this display and bus; its exit status.
  int Run(const std::string& cmd) const;
  // What the command prints on standard output.
  std::string Output(const std::string& cmd) const;

 private:
  pid_t xvfb_ = 0, dbus_ = 0;
  std::string display_, bus_;
};

// The one session of a test program, started at first use and kept until
// the program ends (GTK keeps its display connection for the process).
Session& Shared();

}  // namespace testkit::display
