/*
 * Reads a ZIP archive through its central directory and recreates the contents of its top folder
 * under a new destination folder. unpackFolderZip loads the whole entry list first, then creates
 * the destination, and unpack walks the list in two passes: folders and files as they come, links
 * at the end. File data and link targets both stream through readEntry, which hands pieces to a
 * callback and checks size and CRC once the data has ended. Paths below the destination are opened
 * one component at a time from its descriptor. An error in unpack travels back up to
 * unpackFolderZip, which then removes the destination.
 */
#include "internal/screens/rail/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/path/path.h"

namespace nadro::screens::rail {

namespace {

constexpr uint32_t kCentral = 0x02014b50, kLocal = 0x04034b50, kEnd = 0x06054b50;
constexpr size_t kMaxLink = 4096;

// A file descriptor closed when it goes.
struct fdHolder {
  // -1 means nothing is held; moves leave the source at -1, so each descriptor has one owner and
  // is closed once.
  int fd = -1;
  explicit fdHolder(int f = -1) : fd(f) {}
  ~fdHolder() {
    if (fd >= 0) ::close(fd);
  }
  fdHolder(const fdHolder&) = delete;
  fdHolder& operator=(const fdHolder&) = delete;
  fdHolder(fdHolder&& o) noexcept : fd(o.fd) { o.fd = -1; }
  fdHolder& operator=(fdHolder&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
};

// Bytes are joined one by one, so p needs no alignment and the host's byte order does not matter.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before the shift, since shifting an int by 24 could run into
// its sign bit. The bytes 50 4b 03 04 give 0x04034b50, which is kLocal.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Fills all len bytes or fails: short reads are continued and an early end of file is an error.
// pread leaves the descriptor's own position alone, so callers pass absolute offsets and may read
// in any order. A len of 0 succeeds without a read.
base::Error readAt(int fd, void* buf, size_t len, uint64_t off) {
  auto* out = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, out, len, off_t(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("read archive: {}", std::strerror(errno));
    if (n == 0) return base::Error::New("read archive: unexpected end");
    out += n;
    len -= size_t(n);
    off += uint64_t(n);
  }
  return {};
}

// One central directory record. mode holds Unix type and permission bits and is used only when
// unixMode is set; csize bounds what readEntry reads, and usize bounds what it hands on.
struct zipEntry {
  std::string name;
  uint16_t method = 0, flags = 0;
  uint32_t crc = 0, mode = 0;
  uint64_t csize = 0, usize = 0, offset = 0;
  bool unixMode = false;
};

base::Error readDirectory(int fd, std::vector<zipEntry>& out) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::Errorf("stat archive: {}", std::strerror(errno));
  uint64_t size = uint64_t(st.st_size);
  if (size < 22) return base::Error::New("not a zip archive");
  // The end record is 22 bytes followed by a comment of at most 65535, so it must start within
  // this tail. A 1000-byte file is read whole, and the search starts at index 978.
  size_t tail = size_t(std::min<uint64_t>(size, 22 + 65535));
  std::vector<unsigned char> buf(tail);
  if (base::Error err = readAt(fd, buf.data(), tail, size - tail)) return err;
  int64_t end = -1;
  // Searching backwards takes the signature nearest the end of the file.
  for (int64_t i = int64_t(tail) - 22; i >= 0; i--)
    if (le32(&buf[size_t(i)]) == kEnd) {
      end = i;
      break;
    }
  if (end < 0) return base::Error::New("not a zip archive");
  const unsigned char* e = &buf[size_t(end)];
  uint64_t count = le16(e + 10), cdSize = le32(e + 12), cdOff = le32(e + 16);
  // In these fields the all-ones values tell readers to look in a zip64 record, so they are not
  // real counts or offsets.
  if (count == 0xffff || cdSize == 0xffffffff || cdOff == 0xffffffff)
    return base::Error::New("zip64 archives are not supported");
  // Both values came from 32-bit fields and are added as 64-bit, so the sum cannot wrap. The check
  // also keeps the buffer below from being larger than the archive itself.
  if (cdOff + cdSize > size) return base::Error::New("damaged zip archive");
  std::vector<unsigned char> cd(cdSize);
  if (base::Error err = readAt(fd, cd.data(), cdSize, cdOff)) return err;
  size_t p = 0;
  for (uint64_t i = 0; i < count; i++) {
    // The 46 fixed bytes must be present before any field is read; the three variable lengths are
    // checked again further down, before the name is copied.
    if (p + 46 > cd.size() || le32(&cd[p]) != kCentral) return base::Error::New("damaged zip archive");
    const unsigned char* h = &cd[p];
    zipEntry z;
    // The high byte of "version made by" names the host system, and 3 is Unix. Only then do the
    // upper 16 bits of the external attributes count as a Unix mode.
    z.unixMode = (le16(h + 4) >> 8) == 3;
    z.flags = le16(h + 8);
    z.method = le16(h + 10);
    z.crc = le32(h + 16);
    z.csize = le32(h + 20);
    z.usize = le32(h + 24);
    size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    z.mode = le32(h + 38) >> 16;
    z.offset = le32(h + 42);
    if (z.csize == 0xffffffff || z.usize == 0xffffffff || z.offset == 0xffffffff)
      return base::Error::New("zip64 archives are not supported");
    if (p + 46 + nameLen + extraLen + commentLen > cd.size()) return base::Error::New("damaged zip archive");
    z.name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
    p += 46 + nameLen + extraLen + commentLen;
    out.push_back(std::move(z));
  }
  return {};
}

// Hands the entry's bytes to sink, checking its size and CRC.
base::Error readEntry(int fd, const zipEntry& z, const std::function<base::Error(const char*, size_t)>& sink) {
  if (z.flags & 1) return base::Errorf("zip entry {} is encrypted", z.name);
  if (z.method != 0 && z.method != 8) return base::Errorf("zip entry {}: unsupported method {}", z.name, z.method);
  unsigned char lh[30];
  if (base::Error err = readAt(fd, lh, 30, z.offset)) return err;
  if (le32(lh) != kLocal) return base::Errorf("zip entry {}: damaged local header", z.name);
  // The name and extra lengths come from the local header because its extra field may differ in
  // length from the central one. With offset 0, a 5-byte name and no extra field, the data starts
  // at 35.
  uint64_t pos = z.offset + 30 + le16(lh + 26) + le16(lh + 28);
  uint64_t left = z.csize, produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  std::vector<char> in(64 << 10), out(64 << 10);
  // Both methods pass their output through here. The size is checked before sink runs, so sink
  // never gets more than usize bytes, however far the data would inflate.
  auto emit = [&](const char* data, size_t n) -> base::Error {
    produced += n;
    if (produced > z.usize) return base::Errorf("zip entry {}: larger than its recorded size", z.name);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
    return sink(data, n);
  };
  if (z.method == 0) {
    while (left > 0) {
      size_t n = size_t(std::min<uint64_t>(left, in.size()));
      if (base::Error err = readAt(fd, in.data(), n, pos)) return err;
      if (base::Error err = emit(in.data(), n)) return err;
      pos += n;
      left -= n;
    }
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate, as ZIP data carries no zlib header or trailer. From
    // here on errors break out of the loop instead of returning, so that inflateEnd runs.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return base::Error::New("inflate: cannot start");
    base::Error err;
    int rc = Z_OK;
    while (!err && rc != Z_STREAM_END) {
      if (zs.avail_in == 0) {
        if (left == 0) {
          err = base::Errorf("zip entry {}: damaged data", z.name);
          break;
        }
        size_t n = size_t(std::min<uint64_t>(left, in.size()));
        if ((err = readAt(fd, in.data(), n, pos))) break;
        pos += n;
        left -= n;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(n);
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = uInt(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        err = base::Errorf("zip entry {}: damaged data", z.name);
        break;
      }
      err = emit(out.data(), out.size() - zs.avail_out);
    }
    inflateEnd(&zs);
    if (err) return err;
  }
  // Catches output that is too short, for stored entries as well as inflated ones. By now sink has
  // already received the data, so a caller must discard what it wrote when this fails.
  if (produced != z.usize || uint32_t(crc) != z.crc) return base::Errorf("zip entry {}: size or checksum mismatch", z.name);
  return {};
}

// Opens (creating with 0755 when create is set) the folder at the
// components below root, never following a link: each component is opened
// from its parent's descriptor with O_NOFOLLOW.
base::Result<fdHolder> openBeneath(int root, const std::vector<std::string>& parts, size_t count, bool create,
                                   const std::string& name) {
  // Works on a duplicate, so the caller's root stays open when cur is closed or replaced.
  fdHolder cur(::dup(root));
  if (cur.fd < 0) return base::Errorf("dup: {}", std::strerror(errno));
  for (size_t i = 0; i < count; i++) {
    // An existing name is accepted here whatever it is; the openat below is what decides whether
    // it is a real folder.
    if (create && ::mkdirat(cur.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return base::Errorf("create {}: {}", name, std::strerror(errno));
    int next = ::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported by either code, depending
      // on the system.
      if (errno == ELOOP || errno == ENOTDIR) return base::Errorf("zip entry inside a link: {}", name);
      return base::Errorf("open {}: {}", name, std::strerror(errno));
    }
    // The move closes the parent's descriptor, so only one level is held open however deep the
    // path is.
    cur = fdHolder(next);
  }
  return cur;
}

// Drops empty components: "a//b/" gives a and b.
std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// A relative path, cleaned, that names something strictly below its base:
// not the base itself and never through "..".
std::optional<std::string> inside(const std::string& rel) {
  // Clean folds inner ".." first, so "a/../x" passes as "x", while "a/../../x" becomes "../x" and
  // is refused.
  std::string clean = base::path::Clean(rel);
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with("/")) return std::nullopt;
  return clean;
}

base::Error unpack(int zfd, int root, const std::vector<zipEntry>& entries) {
  // The pointers refer into entries, which must not change or go away before the second loop is
  // done.
  std::vector<std::pair<const zipEntry*, std::string>> links;
  for (const auto& z : entries) {
    size_t slash = z.name.find('/');
    // A name without a slash has nothing below the top folder and is passed over.
    if (slash == std::string::npos) continue;
    std::string rest = z.name.substr(slash + 1);
    std::string trimmed = rest;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(0, 1);
    if (trimmed.empty()) continue;
    // Cleaned as text: a name that climbs out at any point is refused.
    auto rel = inside(rest.substr(rest.find_first_not_of('/')));
    if (!rel) return base::Errorf("zip entry outside the folder: {}", z.name);
    auto parts = split(*rel);
    // Type 0 stands for "not recorded" and is handled as a plain file, unless the name ends in a
    // slash.
    uint32_t type = z.unixMode ? (z.mode & S_IFMT) : 0;
    bool dir = z.name.back() == '/' || type == S_IFDIR;
    if (dir) {
      auto d = openBeneath(root, parts, parts.size(), true, z.name);
      if (!d.ok()) return d.error();
      continue;
    }
    if (type == S_IFLNK) {
      links.emplace_back(&z, *rel);
      continue;
    }
    // Devices, pipes and sockets are skipped without an error.
    if (type != 0 && type != S_IFREG) continue;
    auto parent = openBeneath(root, parts, parts.size() - 1, true, z.name);
    if (!parent.ok()) return parent.error();
    // Owner read and write are added to what the archive says: 01444 becomes 0444 | 0600 = 0644,
    // and 0 becomes 0600.
    mode_t mode = z.unixMode ? mode_t((z.mode & 0777) | 0600) : 0644;
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    fdHolder f(::openat(parent->fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (f.fd < 0) return base::Errorf("create {}: {}", z.name, std::strerror(errno));
    base::Error err = readEntry(zfd, z, [&](const char* data, size_t n) -> base::Error {
      while (n > 0) {
        ssize_t w = ::write(f.fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return base::Errorf("write {}: {}", z.name, std::strerror(errno));
        data += w;
        n -= size_t(w);
      }
      return {};
    });
    if (err) return err;
    // The exact bits, whatever the process's mask.
    if (::fchmod(f.fd, mode) != 0) return base::Errorf("chmod {}: {}", z.name, std::strerror(errno));
    // The descriptor is taken out of the holder so that close runs once and its result can be
    // checked; some write errors show up only there.
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return base::Errorf("write {}: {}", z.name, std::strerror(errno));
  }
  // Links last, so no file is ever written through one.
  for (const auto& [z, rel] : links) {
    std::string target;
    base::Error err = readEntry(zfd, *z, [&](const char* data, size_t n) -> base::Error {
      // Checked before appending, so target never grows past kMaxLink, whatever size the entry
      // records.
      if (target.size() + n > kMaxLink) return base::Errorf("zip entry {}: link target too long", z->name);
      target.append(data, n);
      return {};
    });
    if (err) return err;
    // symlinkat takes a C string, so a NUL inside the target would cut it short and create a
    // different link from the one checked.
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
      return base::Errorf("zip entry outside the folder: {}", z->name);
    auto parts = split(rel);
    std::string parentRel;
    for (size_t i = 0; i + 1 < parts.size(); i++) parentRel += parts[i] + "/";
    // The target is joined to the link's own folder and cleaned as text. For top/sub/l with target
    // "../..", "sub/../.." leaves ".." and is refused; a target that comes out as the destination
    // itself is refused too.
    if (!inside(parentRel + target)) return base::Errorf("zip entry outside the folder: {}", z->name);
    auto parent = openBeneath(root, parts, parts.size() - 1, true, z->name);
    if (!parent.ok()) return parent.error();
    if (::symlinkat(target.c_str(), parent->fd, parts.back().c_str()) != 0)
      return base::Errorf("create {}: {}", z->name, std::strerror(errno));
  }
  return {};
}

}  // namespace

base::Error unpackFolderZip(const std::string& zipFile, const std::string& dest) {
  fdHolder zfd(::open(zipFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (zfd.fd < 0) return base::Errorf("open {}: {}", zipFile, std::strerror(errno));
  std::vector<zipEntry> entries;
  // The directory is read before dest is created, so an archive refused here leaves nothing to
  // remove.
  if (base::Error err = readDirectory(zfd.fd, entries)) return err;
  // mkdir fails when dest exists, and this return skips the cleanup below, so a folder that was
  // already there is never deleted.
  if (::mkdir(dest.c_str(), 0755) != 0) return base::Errorf("create {}: {}", dest, std::strerror(errno));
  base::Error err;
  {
    fdHolder root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    err = root.fd < 0 ? base::Errorf("open {}: {}", dest, std::strerror(errno)) : unpack(zfd.fd, root.fd, entries);
  }
  if (err) {
    // The error code overload does not throw, and a failed removal does not replace the error that
    // caused it.
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
  }
  return err;
}

base::Error fetchFolder(FilesGateway& gw, const base::Context& ctx, const std::string& url, const std::string& dest) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "nadro-folder-XXXXXX.zip").string();
  // mkstemps fills in the X's in place, so tmpl then holds the real name; 4 is the length of the
  // ".zip" suffix it must leave alone. The descriptor is not needed, because fetchTo is given the
  // path.
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return base::Errorf("create temporary file: {}", std::strerror(errno));
  ::close(fd);
  base::Error err = fetchTo(gw, ctx, url, tmpl);
  if (!err) err = unpackFolderZip(tmpl, dest);
  ::unlink(tmpl.c_str());
  return err;
}

}  // namespace nadro::screens::rail
