// tmux 3.3a as the oracle of key bytes: keys sent with tmux send-keys into a
// program that records what it reads must match EncodeKey, with application
// cursor keys off and on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/os/exec.h"
#include "hook/mux/hc/hc.h"
#include "testing/temp_dir.h"

namespace hook::mux::hc {
namespace {

// Polls cond until it holds or 30 s (a loaded machine) have passed.
bool Eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Tmux {
 public:
  explicit Tmux(const testkit::TempDir& dir) : sock_(dir.Path("tmux.sock").string()) {}
  ~Tmux() { (void)Run({"kill-server"}); }
  base::Error Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", sock_, "-f", "/dev/null"});
    base::os::Cmd cmd("tmux", args);
    cmd.AddEnv("TMUX=");
    return cmd.Output().err;
  }

 private:
  std::string sock_;
};

TEST(TmuxOracle, KeyBytes) {
  testkit::TempDir dir;
  Tmux tmux(dir);
  struct Key2 {
    std::string tmuxName;  // as tmux spells it
    Key key;
  };
  const Key2 keys[] = {
      {"Up", {"Up", 0, ""}},         {"Down", {"Down", 0, ""}},     {"Right", {"Right", 0, ""}},
      {"Left", {"Left", 0, ""}},     {"Enter", {"Enter", 0, ""}},   {"Tab", {"Tab", 0, ""}},
      {"BTab", {"BTab", 0, ""}},     {"Space", {"Space", 0, ""}},   {"BSpace", {"BSpace", 0, ""}},
      {"Escape", {"Escape", 0, ""}}, {"PageUp", {"PageUp", 0, ""}}, {"PageDown", {"PageDn", 0, ""}},
      {"C-c", {"", 'c', ""}},        {"C-a", {"", 'a', ""}},
  };
  for (bool app : {false, true}) {
    std::string file = dir.Path(app ? "app.bin" : "normal.bin").string();
    std::string name = app ? "app" : "normal";
    std::string script = std::string("printf '") + (app ? "\\033[?1h" : "") +
                         "'; stty raw -echo; printf READY; exec cat > '" + file + "'";
    ASSERT_FALSE(tmux.Run({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sh", "-c", script}));
    // The pane's program has switched modes once READY is on the screen.
    ASSERT_TRUE(Eventually([&] {
      base::os::Cmd cap("tmux", {"-S", dir.Path("tmux.sock").string(), "capture-pane", "-p", "-t", name});
      return cap.Output().output.find("READY") != std::string::npos;
    }));
    std::vector<std::string> args = {"send-keys", "-t", name};
    std::string want;
    for (const Key2& k : keys) {
      args.push_back(k.tmuxName);
      args.push_back("|");
      want += EncodeKey(k.key, app, false) + "|";
    }
    ASSERT_FALSE(tmux.Run(args));
    std::string got;
    Eventually([&] { return (got = dir.ReadFile(app ? "app.bin" : "normal.bin").value_or("")).size() >= want.size(); });
    EXPECT_EQ(got, want) << (app ? "application cursor keys" : "normal cursor keys");
  }
}

}  // namespace
}  // namespace hook::mux::hc
