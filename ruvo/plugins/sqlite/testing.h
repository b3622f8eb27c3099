// Shared by the plug-in's tests: the real module beside the test executable,
// a scratch folder, a context cancelled from another thread, and what a
// shell command prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/os/file.h"
#include "ruvo/ffi/library.h"
#include "ruvo/native/testhost_test.h"
#include "ruvo/plugins/sqlite/db.h"

namespace ruvo::plugins::sqlite::testutil {

// What a shell command prints: the peer tests run the sqlite3 program.
inline std::string CommandOutput(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

class RealModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ffi::SetHost(ruvo::native::testutil::ModulesBesideExecutable());
    SetEngineFactory(nullptr);
    dir = *base::os::MkdirTemp("", "sqlite");
  }
  void TearDown() override {
    (void)base::os::RemoveAll(dir);
    ffi::SetHost(ffi::DefaultHost());
  }
  std::shared_ptr<DB> open(const std::string& name, bool readOnly = false,
                           std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0)) {
    auto db = DB::Open(base::Context::Background(), dir + "/" + name, readOnly, timeout);
    EXPECT_TRUE(db.ok()) << db.error().Message();
    return db.ok() ? *db : nullptr;
  }
  bool exists(const std::string& name) { return base::os::Lstat(dir + "/" + name).ok(); }

  std::string dir;
  base::Context bg = base::Context::Background();
};

}  // namespace ruvo::plugins::sqlite::testutil
