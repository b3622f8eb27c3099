// Runs a page in headless Chromium and gives back what its script wrote
// into <pre id="out">, or an error naming what went wrong.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

#include "base/error.h"
#include "base/os/exec.h"
#include "base/os/file.h"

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

}  // namespace benchui
