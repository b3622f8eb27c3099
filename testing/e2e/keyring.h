// gnome-keyring's secret service on the shared display's bus, keeping its
// keyrings in a test's home, for as long as it lives: the app's secrets go
// there instead of the private file used without a secret service.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/e2e/e2e.h"

namespace testkit::e2e {

class Keyring {
 public:
  explicit Keyring(const Home& home);
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  bool Ok() const { return pid_ > 0; }
  // What secret-tool finds of the framework's items.
  std::string Items() const;
  // Stores bytes as the framework's secrets module keeps an item: its
  // schema, the app's service name and the item's name as the account.
  // False when secret-tool failed.
  bool Store(const std::string& service, const std::string& account, const std::string& bytes) const;

 private:
  const Home& home_;
  pid_t pid_ = 0;
};

}  // namespace testkit::e2e
