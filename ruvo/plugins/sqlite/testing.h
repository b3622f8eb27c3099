// Shared by the plug-in's tests: the real module beside the test executable,
// a scratch folder, and a context cancelled from another thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/os/file.h"
#include "ruvo/ffi/library.h"
#include "ruvo/native/testhost_test.h"
#include "ruvo/plugins/sqlite/db.h"

namespace ruvo::plugins::sqlite::testutil {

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
