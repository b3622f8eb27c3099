#include "hook/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace hook::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"HOME", "XDG_CONFIG_HOME", "NADRO_HOOK_CONFIG_DIR"}) {
      const char* v = std::getenv(k);
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(k);
    }
    setenv("HOME", dir_.MakeDir("home").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  std::string P(const std::string& rel) { return dir_.Path(rel).string(); }

  testkit::TempDir dir_{"config"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigTest, Folders) {
  EXPECT_EQ(HookConfigDir().value(), P("home/.config/nadro"));
  EXPECT_EQ(LegacyHookConfigDir().value(), P("home/.config/nadro-hook"));
  setenv("XDG_CONFIG_HOME", P("xdg").c_str(), 1);
  EXPECT_EQ(HookConfigPath().value(), P("xdg/nadro/config.toml"));
  setenv("NADRO_HOOK_CONFIG_DIR", "/etc/nadro-x/", 1);  // taken unchanged
  EXPECT_EQ(HookConfigDir().value(), "/etc/nadro-x/");
  EXPECT_EQ(LegacyHookConfigDir().value(), "/etc/nadro-x/");
  EXPECT_EQ(hookConfigReadPath().value(), "/etc/nadro-x/config.toml");
  unsetenv("NADRO_HOOK_CONFIG_DIR");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "", 1);
  EXPECT_FALSE(HookConfigDir().ok());
}

TEST_F(ConfigTest, ReadPathPrefersCurrentFile) {
  EXPECT_EQ(hookConfigReadPath().value(), P("home/.config/nadro/config.toml"));
  dir_.WriteFile("home/.config/nadro-hook/config.toml", "[vez]\nserver = \"/old.sock\"\n");
  EXPECT_EQ(hookConfigReadPath().value(), P("home/.config/nadro-hook/config.toml"));
  EXPECT_EQ(VezServer().value(), "/old.sock");
  dir_.WriteFile("home/.config/nadro/config.toml", "[vez]\nserver = \"/new.sock\"\n");
  EXPECT_EQ(VezServer().value(), "/new.sock");
}

TEST_F(ConfigTest, VezServer) {
  struct {
    std::string file;  // "" : no file
    std::string want;
    std::string err;
  } cases[] = {
      {"", "", ""},
      {"[vez]\nserver = \"unix:///tmp/vez.sock\"\n", "/tmp/vez.sock", ""},
      {"[vez]\nserver = \"~/vez.sock\"\n", P("home/vez.sock"), ""},
      {"[vez]\nserver = `/a//b/./c.sock`\n", "/a/b/c.sock", ""},
      {"[vez]\nserver = \"Default\"\n", "", ""},
      {"[vez]\nserver = \"rel.sock\"\n", "",
       "parse vez server in " + P("home/.config/nadro/config.toml") +
           ": vez server \"rel.sock\" must be a unix socket path or unix:// address (or default)"},
      {"[vez]\nserver = \"unix://\"\n", "",
       "parse vez server in " + P("home/.config/nadro/config.toml") +
           ": vez server \"unix://\" is not a unix:// socket address"},
      {"[vez]\nserver = /x.sock\n", "", "parse vez server in " + P("home/.config/nadro/config.toml") + ": invalid syntax"},
      {"server = \"/top.sock\"\n[vez]\nother = 1\n", "", ""},
      {"[other]\nserver = \"/o.sock\"\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.file.empty()) dir_.WriteFile("home/.config/nadro/config.toml", c.file);
    base::Result<std::string> got = VezServer();
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST_F(ConfigTest, LookupSectionRaw) {
  struct {
    std::string file, table, key;
    RawValue want;
  } cases[] = {
      {"[a]\nk = 1\n", "a", "k", {"1", true}},
      {"k = 1\n[a]\n", "a", "k", {"", false}},
      {"[[a]]\nk = 2\n", "[a]", "k", {"2", true}},
      {"[ a ]\n  k=  \"x # y\" # note\n", "a", "k", {"\"x # y\"", true}},
      {"[a]\nk = 'x # y'\n", "a", "k", {"'x", true}},
      {"[a]\nk = [1,\n  # gap\n\n  2, \"]\",\n  3]\nz = 1\n", "a", "k", {"[1, 2, \"]\", 3]", true}},
      {"[a]\nk = [1,\n2\n", "a", "k", {"[1, 2", true}},
      {"[a]\nkey = 1\nk=3\n", "a", "k", {"3", true}},
      {"[a]\n# k = 1\n", "a", "k", {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string f = dir_.WriteFile("t.toml", c.file).string();
    base::Result<RawValue> got = lookupSectionRaw(f, c.table, c.key);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->value, c.want.value);
    EXPECT_EQ(got->found, c.want.found);
  }
  base::Result<RawValue> missing = lookupSectionRaw(P("none.toml"), "a", "k");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->found);
}

TEST(TomlHelpers, Table) {
  EXPECT_EQ(stripTOMLComment(R"(a = "b\"#c" # d)"), R"(a = "b\"#c")");
  EXPECT_EQ(stripTOMLComment("no comment  "), "no comment  ");
  EXPECT_TRUE(tomlArrayComplete(R"([1, "]", '[', ["a"]])"));
  EXPECT_FALSE(tomlArrayComplete(R"([1, "\"]")"));
  EXPECT_FALSE(tomlArrayComplete("[[1]"));
  EXPECT_FALSE(tomlArrayComplete("['a]"));
}

TEST(ValidTmuxSocketPath, Table) {
  struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"/tmp/tmux-501/default", true}, {"/tmp/../etc/x", false}, {"/tmp/x/..", false}, {"tmp/x", false},
      {"/", false},                    {"/a b", false},          {"/a/..b", true},     {"/a@b+c-d_e.f", true},
      {"/tmp/x;rm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidTmuxSocketPath(c.path), c.ok) << c.path;
}

}  // namespace
}  // namespace hook::config
