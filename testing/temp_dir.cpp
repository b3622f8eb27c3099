#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

namespace {

// Gives the owner full access to dir and every folder below it, so that
// tests that take permissions away do not leave their folder behind.
void MakeWritable(const fs::path& dir) {
  ::chmod(dir.c_str(), 0700);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) MakeWritable(it->path());
  }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  fs::path base = (env && *env) ? fs::path(env) : fs::path("/tmp");
  std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    int err = errno;
    throw std::runtime_error("testkit::TempDir: mkdtemp " + tmpl + ": " + std::strerror(err));
  }
  path_ = fs::absolute(fs::path(buf.data()));
}

TempDir::~TempDir() { Remove(); }

TempDir::TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, fs::path())) {}

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    Remove();
    path_ = std::exchange(o.path_, fs::path());
  }
  return *this;
}

fs::path TempDir::Path(std::string_view rel) const {
  fs::path p(rel);
  if (rel.empty() || p.is_absolute())
    throw std::invalid_argument("testkit::TempDir: not a relative path: \"" + std::string(rel) + "\"");
  for (const fs::path& part : p) {
    if (part == "..")
      throw std::invalid_argument("testkit::TempDir: path leaves the folder: \"" +
                                  std::string(rel) + "\"");
  }
  return path_ / p;
}

fs::path TempDir::WriteFile(std::string_view rel, std::string_view contents) const {
  fs::path p = Path(rel);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  if (!out) throw std::runtime_error("testkit::TempDir: cannot write " + p.string());
  return p;
}

base::Result<std::string> TempDir::ReadFile(std::string_view rel) const {
  fs::path p = Path(rel);
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Errorf("open {}: {}", p.string(), std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Errorf("read {}: failed", p.string());
  return data;
}

fs::path TempDir::MakeDir(std::string_view rel) const {
  fs::path p = Path(rel);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw std::runtime_error("testkit::TempDir: mkdir " + p.string() + ": " + ec.message());
  return p;
}

bool TempDir::Exists(std::string_view rel) const {
  std::error_code ec;
  return fs::symlink_status(Path(rel), ec).type() != fs::file_type::not_found && !ec;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec || fs::exists(fs::symlink_status(path_, ec))) {
    MakeWritable(path_);
    fs::remove_all(path_, ec);
  }
  path_.clear();
}

}  // namespace testkit
