// Helpers shared by this package's store tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "internal/logic/memory_storage.h"

namespace nadro::screens::settings::testing {

// Runs body on a thread of its own and waits for it with a generous
// deadline. A store that calls its listeners (or anything else that reads
// it) under its own lock never finishes; its stuck thread cannot be
// recovered, so the test process ends with a message.
inline void WithinDeadline(const char* what, const std::function<void()>& body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread t([&] {
    body();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still running after a minute (deadlock)\n", what);
    std::_Exit(1);
  }
  t.join();
}

// Every key and value of the storage.
inline std::map<std::string, std::string> Snapshot(const logic::MemoryStorage& m) {
  std::map<std::string, std::string> out;
  for (const auto& k : m.Keys("")) out[k] = m.Get(k).first;
  return out;
}

}  // namespace nadro::screens::settings::testing
