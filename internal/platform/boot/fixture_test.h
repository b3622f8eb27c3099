// Shared by the package's tests: a log writer kept in memory and a
// temporary home with the stand-in daemon linked into a search folder.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/boot/boot.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace nadro::platform::boot {

class MemWriter final : public Writer {
 public:
  void Write(std::string_view b) override {
    std::lock_guard lk(mu_);
    text_.append(b);
    ++writes_;
  }
  std::string Text() const {
    std::lock_guard lk(mu_);
    return text_;
  }
  bool Has(std::string_view s) const { return Text().find(s) != std::string::npos; }
  int Writes() const {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  int writes_ = 0;
};

// A temporary home with the stand-in daemon linked into a search folder.
class BootTest : public ::testing::Test {
 protected:
  BootTest() {
    t.MakeDir("bin");
    std::filesystem::create_symlink(NADRO_FAKEHOOK, t.Path("bin/nadro-hook"));
    t.MakeDir(".fakehook");
    setenv("FAKEHOOK_PORT", std::to_string(port).c_str(), 1);
  }
  ~BootTest() override {
    // A detached "serve" left by install or restart.
    if (auto pid = t.ReadFile(".fakehook/serve.pid"); pid.ok() && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);
    unsetenv("FAKEHOOK_PORT");
  }
  void Script(const std::string& file, const std::string& text) { t.WriteFile(".fakehook/" + file, text); }
  Options Opts() {
    Options o;
    o.URL = "http://127.0.0.1:" + std::to_string(port) + "/v1/version";
    o.ProbeTimeout = std::chrono::milliseconds(300);
    o.StartTimeout = std::chrono::seconds(5);
    o.Home = t.path().string();
    o.PATH = "/nonexistent:" + t.Path("bin").string();
    o.Log = log;
    return o;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    auto text = t.ReadFile(".fakehook/calls");
    if (!text.ok()) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }
  std::string Exe() { return t.Path("bin/nadro-hook").string(); }

  testkit::TempDir t;
  // The stand-in daemon's port, held for this test while it lives (the
  // daemon binds it with SO_REUSEADDR), also between the daemon's runs.
  testkit::ReservedPort reserved;
  uint16_t port = reserved.port();
  std::shared_ptr<MemWriter> log = std::make_shared<MemWriter>();
};

}  // namespace nadro::platform::boot
