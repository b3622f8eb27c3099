// A small program for the process tests of the single-instance lock, the
// quit signals and the launch record. It runs the framework over the
// recording back end and reports what happens on standard output, one line
// per event. HELPER_MODE selects what it does: "instance", "signals" or
// "launch". HELPER_BIND=1 binds a page service with BindAs first (for the
// typed page client written under RUVO_GENERATE).
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ruvo/application.h"
#include "ruvo/launch.h"
#include "ruvo/service.h"
#include "ruvo/single_instance.h"
#include "testing/platform/recording.h"

namespace {

void say(const std::string& line) {
  std::string s = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(1, s.data(), s.size());
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Greeter {
  std::string Hello(std::string name) { return "hello " + name; }
};

}  // namespace

int main() {
  using namespace ruvo;
  setBackendFactory([] { return std::make_unique<testkit::platform::RecordingBackend>(); });
  const std::string mode = env("HELPER_MODE");
  if (env("HELPER_BIND") == "1")
    BindAs("Greeter", std::make_shared<Greeter>(), {Method("Hello", &Greeter::Hello, {{"name"}, "Greets."})});

  if (mode == "launch") {
    const LaunchRecord& lr = launchRecord();
    say("args " + join(lr.args));
    say(std::string("login ") + (lr.openedAtLogin ? "1" : "0"));
    say(std::string("dev ") + (lr.devMode ? "1" : "0"));
    say(std::string("dev-env ") + (std::getenv("RUVO_DEV") ? "set" : "unset"));
    say(std::string("background ") + (lr.background ? "1" : "0"));
    say(std::string("uncapped ") + (uncappedFrames() ? "1" : "0"));
    return 0;
  }

  if (mode == "instance") {
    if (!RequestSingleInstanceLock()) {
      say("handed-over");
      return 0;
    }
    OnSecondInstance([](const std::vector<std::string>& args, const std::string& wd) {
      say("second " + join(args) + " wd=" + wd);
    });
  }

  App().OnBeforeQuit([](QuitEvent*) {
    say("before-quit");
    if (env("HELPER_BLOCK") == "1") {
      for (;;) ::pause();  // a quit that never finishes: only a second signal ends it
    }
  });
  App().OnWillQuit([](QuitEvent*) { say("will-quit"); });
  App().OnQuit([] { say("quit"); });
  App().WhenReady([mode] {
    std::string line = "ready";
    if (mode == "instance") line += " " + singleInstanceSocket(singleInstanceKey(App().Name())).path;
    say(line);
  });
  base::Error err = App().Run();
  say(err ? "exited " + err.Message() : "exited");
  return err ? 1 : 0;
}
