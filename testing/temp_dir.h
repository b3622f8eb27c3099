// A scratch folder for a test, removed with everything in it when the
// TempDir is destroyed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace testkit {

// Made with mkdtemp under $TMPDIR (else /tmp), named "<prefix>-XXXXXX".
// Setup failures (no folder, a file that cannot be written) throw
// std::runtime_error, which GoogleTest reports as a failure of the test.
// Move-only.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "nadro-test");
  ~TempDir();
  TempDir(TempDir&& o) noexcept;
  TempDir& operator=(TempDir&& o) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path.
  const std::filesystem::path& path() const { return path_; }

  // path() / rel. `rel` must be a relative path (throws otherwise).
  std::filesystem::path Path(std::string_view rel) const;

  // Writes `contents` to rel byte for byte, making missing parent folders.
  // Returns the file's path.
  std::filesystem::path WriteFile(std::string_view rel, std::string_view contents) const;

  // The bytes of rel, or an error naming the file.
  base::Result<std::string> ReadFile(std::string_view rel) const;

  // Makes rel and its missing parents; returns its path.
  std::filesystem::path MakeDir(std::string_view rel) const;

  bool Exists(std::string_view rel) const;

  // Removes the folder now (also when some of it was made unwritable).
  // Idempotent; path() is empty afterwards.
  void Remove();

 private:
  std::filesystem::path path_;
};

}  // namespace testkit
