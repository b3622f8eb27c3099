#include "ruvo/internal/shader/shader.h"

#include <gtest/gtest.h>

namespace ruvo::shader {
namespace {

std::string Errors(const base::Result<shaderir::Program>& r) {
  if (r.ok()) return "";
  return r.error().Message();
}

TEST(Prelude, CompilesWithAMinimalFragment) {
  auto r = CompileFragment("package main\n\nfunc Fragment() vec4 {\n\treturn vec4(1)\n}\n");
  ASSERT_TRUE(r.ok()) << Errors(r);
}

}  // namespace
}  // namespace ruvo::shader
