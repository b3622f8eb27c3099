// Runs a page in headless Chromium and gives back what its script wrote
// into <pre id="out">, or the memory the browser holds for it; or an error
// naming what went wrong.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "bench/common/proc_status.h"

namespace benchui {

inline base::Result<std::string> ChromiumOut(const std::string& name, const std::string& html) {
  std::string dir = "/tmp/nadro-bench-chromium-" + name + "-" + std::to_string(getpid());
  if (base::os::MkdirAll(dir + "/profile", 0700)) return base::Error::New("no temporary folder");
  std::ofstream(dir + "/page.html") << html;
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir + "/profile",
                                 "--dump-dom", "file://" + dir + "/page.html"});
  base::os::CmdOutput dom = run.Output();
  base::os::RemoveAll(dir);
  if (!dom.ok()) return base::Error::New("chromium did not run");
  size_t at = dom.output.find("<pre id=\"out\">");
  if (at == std::string::npos) return base::Error::New("no timings in chromium's page");
  return dom.output.substr(at + 14);
}

// Headless Chromium in a 1440 × 900 window holding the page until its script
// writes done to the console (console.log), and a second later: the memory
// of all the browser's processes then (the browser and the processes it
// started, which share its process group).
inline base::Result<benchcommon::GroupMemory> ChromiumPageMemory(const std::string& name, const std::string& html,
                                                                 const std::string& done) {
  std::string dir = "/tmp/nadro-bench-chromium-" + name + "-" + std::to_string(getpid());
  if (base::os::MkdirAll(dir + "/profile", 0700)) return base::Error::New("no temporary folder");
  std::ofstream(dir + "/page.html") << html;
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir + "/profile",
                                 "--enable-logging=stderr", "--v=0", "--window-size=1440,900",
                                 "file://" + dir + "/page.html"});
  run.std_err = base::os::Stdio::Pipe();
  run.new_group = true;
  if (run.Start()) {
    base::os::RemoveAll(dir);
    return base::Error::New("chromium did not run");
  }
  const pid_t group = run.Pid();
  // The console's lines, read until the deadline; true once done was logged.
  std::string log;
  const std::string said = "\"" + done + "\"";
  auto readUntil = [&](std::chrono::steady_clock::time_point deadline, bool stopAtDone) {
    char buf[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{run.StderrPipe(), POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      const ssize_t n = read(run.StderrPipe(), buf, sizeof buf);
      if (n <= 0) return false;  // the browser ended
      log.append(buf, size_t(n));
      if (stopAtDone && log.find(said) != std::string::npos) return true;
      if (log.size() > 65536) log.erase(0, log.size() - 4096);
    }
  };
  const auto now = std::chrono::steady_clock::now();
  const bool finished = readUntil(now + std::chrono::seconds(120), true);
  benchcommon::GroupMemory m;
  if (finished) {
    // What the last frames left settles; the console is still drained so
    // that the browser never waits on a full pipe.
    readUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1), false);
    m = benchcommon::GroupMemoryKB(group);
  }
  kill(-group, SIGKILL);
  run.Wait();
  // The browser's children end with it; the profile is theirs until then.
  for (int i = 0; i < 100 && benchcommon::GroupMemoryKB(group).processes; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  base::os::RemoveAll(dir);
  if (!finished) return base::Error::New("chromium's page never finished");
  if (!m.processes) return base::Error::New("no chromium process to measure");
  return m;
}

}  // namespace benchui
