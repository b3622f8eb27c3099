#include "hook/mux/herdr/herdr.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hook::mux::herdr {
namespace {

TEST(ConfigPath, Table) {
  struct {
    const char *herdr, *xdg, *home, *want;
  } cases[] = {
      {"/x/h.toml", "/xdg", "/home/a", "/x/h.toml"},
      {nullptr, "/xdg", "/home/a", "/xdg/herdr/config.toml"},
      {nullptr, nullptr, "/home/a", "/home/a/.config/herdr/config.toml"},
      {nullptr, "", "", ""},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* k : {"HERDR_CONFIG_PATH", "XDG_CONFIG_HOME", "HOME"}) {
    const char* v = std::getenv(k);
    saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const auto& c : cases) {
    auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    set("HERDR_CONFIG_PATH", c.herdr);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(ConfigPath(), c.want);
  }
  for (auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
}

}  // namespace
}  // namespace hook::mux::herdr
