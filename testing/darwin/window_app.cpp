/*
 * Wires services, application and loop together in the constructor; Run then blocks in the
 * application's loop, where the window is made and posted updates reach it.
 */
#include "testing/darwin/window_app.h"

#include <cstdio>

#include "base/clock.h"
#include "ruvo/ui/window.h"

namespace testkit::darwin {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output on a pipe is fully buffered, so an unflushed line would be lost when the
  // process is killed.
  std::fflush(stdout);
}

namespace {

ruvo::AppServices services(const std::function<void(ruvo::AppServices&)>& more) {
  ruvo::resetWindowsForTest();
  ruvo::AppServices s;
  s.exitProcess = [](int) {};
  // Runs after the no-op exitProcess is set, so it can replace that too.
  if (more) more(s);
  ruvo::installWindows(s);
  return s;
}

}  // namespace

WindowApp::WindowApp(const std::string& name, std::function<void(ruvo::AppServices&)> more)
    : dir_(name), loop_([this]() -> ruvo::platform::Backend& { return backend_; }) {
  app_ = std::make_unique<ruvo::Application>(loop_, base::RealClock(), services(more));
  app_->SetName("Nadro");
  app_->SetPath("userData", dir_.path().string());
  ruvo::setCurrentApp(app_.get());
}

WindowApp::~WindowApp() {
  // The window goes first, while the application and loop still exist.
  window_.reset();
  ruvo::setCurrentApp(nullptr);
}

void WindowApp::Update(std::function<void()> f) {
  loop_.post([this, f = std::move(f)] {
    // Checked when the task runs, not when it is posted.
    if (window_) window_->Update(f);
  });
}

base::Error WindowApp::Run(ruvo::WindowOptions o, std::function<void(ruvo::ui::Context&)> view,
                           std::function<void()> ready) {
  view_ = ruvo::ui::View(std::move(view));
  o.Content = std::make_shared<ruvo::ui::WindowContent>(*view_);
  app_->WhenReady([this, o = std::move(o), ready = std::move(ready)] {
    window_ = ruvo::NewWindow(o);
    if (ready) ready();
    loop_.post([] { Say("ready"); });
  });
  return app_->Run();
}

}  // namespace testkit::darwin
