// Test helper: runs an application and, once it is ready, each step on its
// own turn of the main-thread queue. A step posts the next one when it ends,
// so work that a step posts (a system change the back end reports) runs
// before the next step. After the last step the application quits.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/application.h"

namespace ruvo::testdata {

inline void runSteps(Application& app, std::vector<std::function<void()>> steps) {
  auto list = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<std::function<void(size_t)>>();
  *next = [&app, list, weak = std::weak_ptr<std::function<void(size_t)>>(next)](size_t i) {
    if (i == list->size()) {
      app.Quit();
      return;
    }
    // The posted step holds the chain alive; the chain holds itself weakly.
    app.loop().post([list, self = weak.lock(), i] {
      (*list)[i]();
      (*self)(i + 1);
    });
  };
  app.WhenReady([next] { (*next)(0); });
  ASSERT_FALSE(app.Run());
}

}  // namespace ruvo::testdata
