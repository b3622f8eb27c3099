// The HLSL and GLSL forms of the effects, compiled (never run) by
// glslangValidator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/os/exec.h"
#include "ruvo/plugins/glass/blur.h"
#include "ruvo/plugins/glass/glass.h"

namespace ruvo::plugins::glass {
namespace {

const char* kValidator = "/usr/bin/glslangValidator";

// Gives each test its own temporary directory for sources and compiled output. Where the validator
// cannot be executed, tests are skipped, not failed.
class Validator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kValidator, X_OK) != 0) GTEST_SKIP() << "glslangValidator is not installed (glslang-tools)";
    std::string tmpl = (std::filesystem::temp_directory_path() / "glass-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so tmpl has to be writable. dir_ is set only after it
    // succeeds, so TearDown has nothing to remove otherwise.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Compiles source as a fragment shader; the validator's output on failure.
  base::os::CmdOutput compile(const std::string& name, const std::string& source, bool hlsl) {
    std::filesystem::path file = std::filesystem::path(dir_) / (name + (hlsl ? ".hlsl" : ".frag"));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // validator reads it.
    std::ofstream(file, std::ios::binary) << source;
    std::vector<std::string> args{"-S", "frag"};
    // -D selects HLSL and -V writes SPIR-V, which goes into the test's directory so that TearDown
    // deletes it too.
    if (hlsl) args.insert(args.end(), {"-D", "-V", "-e", "main", "-o", (std::filesystem::path(dir_) / "out.spv").string()});
    args.push_back(file.string());
    base::os::Cmd cmd(kValidator, args);
    return cmd.CombinedOutput();
  }

  std::string dir_;
};

TEST_F(Validator, EffectsCompile) {
  struct {
    const char* name;
    std::shared_ptr<const scene::Effect> e;
  } cases[] = {{"blur", BlurEffect()}, {"glass", GlassEffect()}};
  for (auto& c : cases) {
    ASSERT_FALSE(c.e->GLSL.empty()) << c.name;
    ASSERT_FALSE(c.e->HLSL.Source.empty()) << c.name;
    auto glsl = compile(c.name, c.e->GLSL, false);
    EXPECT_TRUE(glsl.ok()) << c.name << " GLSL:\n" << glsl.output;
    auto hlsl = compile(c.name, c.e->HLSL.Source, true);
    EXPECT_TRUE(hlsl.ok()) << c.name << " HLSL:\n" << hlsl.output;
  }
  // A broken source is refused: the check is real.
  EXPECT_FALSE(compile("broken", GlassEffect()->GLSL + "\nvec4 oops(", false).ok());
  // The text before the added line is the source checked above, so a refusal points to the
  // unclosed declaration.
  EXPECT_FALSE(compile("broken", GlassEffect()->HLSL.Source + "\nfloat4 oops(", true).ok());
}

}  // namespace
}  // namespace ruvo::plugins::glass
