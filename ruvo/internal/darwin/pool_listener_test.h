// Every test of the package runs inside an autorelease pool, as every turn
// of the application's event loop does: objects that native code hands back
// autoreleased to a test calling it directly are freed when the test ends.
// Included by one file of each test program; the listener is added once.
#pragma once

#include <gtest/gtest.h>

#include "compat/objc/runtime.h"

namespace ruvo::darwin::testpool {

class TestPool final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { token_ = objc_autoreleasePoolPush(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (token_) objc_autoreleasePoolPop(token_);
    token_ = nullptr;
  }

 private:
  void* token_ = nullptr;
};

inline const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestPool);
  return true;
}();

}  // namespace ruvo::darwin::testpool
