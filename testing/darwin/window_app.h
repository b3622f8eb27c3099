// The child side of a window test: this test program, started again by
// testkit::window::Child, runs a real application on the macOS back end with
// one window and reports on its standard output.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ruvo/application.h"
#include "ruvo/mainloop.h"
#include "ruvo/ui/ui.h"
#include "ruvo/window.h"
#include "testing/darwin/backend.h"
#include "testing/temp_dir.h"

namespace testkit::darwin {

// Writes one line to standard output at once: what the test process reads.
void Say(const std::string& line);

// An application with its own user-data folder, named "Nadro" as the app
// names itself. Make it first thing in the child's test body.
class WindowApp {
 public:
  // more adds services before the application is made (menus, for one).
  explicit WindowApp(const std::string& name, std::function<void(ruvo::AppServices&)> more = {});
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  ruvo::MainLoop& Loop() { return loop_; }
  ruvo::Application& App() { return *app_; }
  // The window, once Run has opened it.
  const ruvo::WindowPtr& Window() const { return window_; }

  // Runs f through the window's Update on the UI thread; callable from any
  // thread. Work posted before the window exists is dropped.
  void Update(std::function<void()> f);

  // Opens a window with o's title, size and place drawing view when the
  // application is ready, runs ready (if any), says "ready" and runs until
  // the process is killed. Returns Run's error.
  base::Error Run(ruvo::WindowOptions o, std::function<void(ruvo::ui::Context&)> view,
                  std::function<void()> ready = {});

 private:
  testkit::TempDir dir_;
  Backend backend_;
  ruvo::MainLoop loop_;
  std::unique_ptr<ruvo::Application> app_;
  std::shared_ptr<ruvo::ui::Content> view_;
  ruvo::WindowPtr window_;
};

}  // namespace testkit::darwin
