// Settings storage that lives only in memory: what the App and its screens
// keep their preferences in when they run without a settings file.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/logic/storage.h"

namespace nadro::logic {

// A string table behind one mutex; usable from any thread. Nothing written
// to it outlives the process.
class MemoryStorage final : public Storage {
 public:
  std::pair<std::string, bool> Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;
  // A missing key is no error.
  void Delete(std::string_view key) override;
  // Every key that begins with prefix (byte-wise), in ascending byte order.
  std::vector<std::string> Keys(std::string_view prefix) const override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vals_;
};

}  // namespace nadro::logic
