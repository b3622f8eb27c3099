/*
 * Keeps each draft's two lists as JSON files whose names come from a hash of the draft key.
 * Loading treats a missing, unreadable or malformed file as an empty list, and saving a non-empty
 * list replaces the file as a whole or leaves the old one. The four public methods differ only in
 * element type and file suffix, and share no state but the folder.
 */
#include "internal/store/draft_attachments.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os/file.h"

namespace nadro::store {

namespace {

// The first 12 bytes of the key's SHA-256 in hexadecimal: any key becomes a
// safe file name.
std::string fileStem(std::string_view key) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; i++) {
    // High half first: a byte 0xaf becomes "af", so twelve bytes give 24 characters.
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

template <class T>
std::vector<T> load(const std::string& dir, const std::string& name) {
  if (dir.empty()) return {};
  auto text = base::os::ReadFile(dir + "/" + name);
  if (!text.ok()) return {};
  std::vector<T> out;
  // Drops whatever out holds by then, so a half-decoded list is not returned.
  if (base::json::Unmarshal(*text, out)) return {};
  return out;
}

// Writes through a temporary file of its own beside the target (mode 0600),
// renamed over it, so two saves of one key never write into one file.
void writePrivate(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t off = 0; ok && off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    off += ok ? size_t(n) : 0;
  }
  // close stands first so that it runs even after a failed write; its own error also keeps the new
  // file from replacing the old one.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

template <class T>
void save(const std::string& dir, const std::string& name, const std::vector<T>& list) {
  // Without this check an empty dir would give the path "/" + name, a file in the root folder.
  if (dir.empty()) return;
  std::string path = dir + "/" + name;
  if (list.empty()) {
    (void)base::os::Remove(path);
    return;
  }
  auto text = base::json::Marshal(list);
  if (!text.ok()) return;
  if (base::os::MkdirAll(dir, 0755)) return;
  writePrivate(path, *text);
}

}  // namespace

std::vector<DraftImage> DraftAttachments::Load(std::string_view key) const {
  return load<DraftImage>(Dir, fileStem(key) + ".json");
}

void DraftAttachments::Save(std::string_view key, const std::vector<DraftImage>& images) const {
  save(Dir, fileStem(key) + ".json", images);
}

std::vector<DraftFile> DraftAttachments::LoadFiles(std::string_view key) const {
  return load<DraftFile>(Dir, fileStem(key) + "-files.json");
}

void DraftAttachments::SaveFiles(std::string_view key, const std::vector<DraftFile>& files) const {
  save(Dir, fileStem(key) + "-files.json", files);
}

}  // namespace nadro::store
