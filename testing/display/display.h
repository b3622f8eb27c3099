// A private X display and session bus for tests that need real windows,
// menus and desktop services: Xvfb (one 1280x800 screen, or the size
// NADRO_XVFB_SCREEN gives, e.g. "3000x2000x24") and a dbus-daemon of its
// own, and a window manager for the tests that ask for one. Tests run xdotool against it and play the desktop's services
// on the bus.
#pragma once

#include <sys/types.h>

#include <string>

namespace testkit::display {

class Session {
 public:
  // Starts both and points DISPLAY, DBUS_SESSION_BUS_ADDRESS and a private
  // XDG_RUNTIME_DIR at them;
  // Ok() is false (and the variables are left alone) when Xvfb is missing;
  // an Xvfb that is there and does not start aborts the program.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ok() const { return !display_.empty(); }
  // ":N"
  const std::string& Display() const { return display_; }
  const std::string& BusAddress() const { return bus_; }
  // The runtime folder (XDG_RUNTIME_DIR) the bus and its services use.
  const std::string& RuntimeDir() const { return runtime_; }

  // Runs a command (through sh) with this display and bus; its exit status.
  int Run(const std::string& cmd) const;
  // What the command prints on standard output.
  std::string Output(const std::string& cmd) const;

  // Starts openbox on the display (once; it runs until the session ends);
  // false when it is missing or does not come up.
  bool StartWindowManager();
  // Ends the bus and every service it started.
  void StopBus();
  // Whether the manager started above is still running.
  bool WindowManagerRunning();
  // How the manager that never answered ended; empty when it answered.
  const std::string& WindowManagerEnded() const { return wmEnded_; }

 private:
  pid_t xvfb_ = 0, dbus_ = 0, wm_ = 0;
  std::string display_, bus_, runtime_, wmEnded_;
};

// Takes the lock a session's server holds on display number n from its
// start until it has ended: a descriptor (close-on-exec) holding it, or -1
// when another holds it. Sessions pass over numbers locked by others.
int LockDisplay(int number);

// The one session of a test program, started at first use and kept until
// the program ends (GTK keeps its display connection for the process).
Session& Shared();

}  // namespace testkit::display
