// Extraction of the full update archive (gzip-compressed tar).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/internal/update/confine.h"
#include "ruvo/internal/update/update.h"

namespace ruvo::update {
namespace {

// A gzip stream (one or more members) over a reader.
class GzipReader : public Reader {
 public:
  // Zeroing z_ leaves the allocator hooks null, which makes inflateInit2 use zlib's own allocator.
  explicit GzipReader(Reader& src) : src_(src) { memset(&z_, 0, sizeof z_); }
  ~GzipReader() override {
    if (init_) inflateEnd(&z_);
  }
  // Must succeed once before Read. ExtractArchive calls it before creating the destination, so
  // input that is not gzip leaves no folder behind.
  base::Error Start() {
    // Adding 16 to the window bits selects the gzip wrapper, so zlib parses each member's header
    // and checks its trailer.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return base::Error::New("gzip: out of memory");
    init_ = true;
    // The header is checked before anything is extracted.
    if (auto e = Fill()) return e;
    if (z_.avail_in == 0) return base::Error::New("EOF");
    if (z_.avail_in < 2 || static_cast<unsigned char>(in_[0]) != 0x1f ||
        static_cast<unsigned char>(in_[1]) != 0x8b)
      return base::Error::New("gzip: invalid header");
    return {};
  }
  // Returns as soon as some output exists, so a short count is normal. Zero means the end of the
  // last member, or n == 0, which is why the loop goes on while inflate has consumed input without
  // producing output.
  base::Result<size_t> Read(char* p, size_t n) override {
    if (n == 0 || done_) return size_t(0);
    // avail_out is a uInt, so the request is capped at 1 GiB before it is narrowed from size_t.
    const uInt cap = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    z_.next_out = reinterpret_cast<Bytef*>(p);
    z_.avail_out = cap;
    while (z_.avail_out == cap) {
      if (z_.avail_in == 0) {
        if (auto e = Fill()) return e;
        if (z_.avail_in == 0) return ErrUnexpectedEOF;
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Another member may follow.
        if (z_.avail_in == 0) {
          if (auto e = Fill()) return e;
        }
        if (z_.avail_in == 0) {
          done_ = true;
          break;
        }
        // The reset keeps the input already buffered, so the next member is decoded from where
        // this one stopped. Any bytes after a member are therefore taken as another gzip header,
        // and anything else is an error.
        inflateReset(&z_);
        continue;
      }
      if (rc == Z_DATA_ERROR) return base::Error::New("gzip: invalid checksum or data");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Errorf("gzip: inflate error {}", rc);
    }
    return static_cast<size_t>(cap - z_.avail_out);
  }

 private:
  // Replaces the whole input buffer, so it may run only when avail_in is 0 or unread bytes are
  // lost. The end of the source is no error here: it leaves avail_in at 0, which the callers test.
  base::Error Fill() {
    auto r = src_.Read(in_, sizeof in_);
    if (!r) return r.error();
    z_.next_in = reinterpret_cast<Bytef*>(in_);
    z_.avail_in = static_cast<uInt>(*r);
    return {};
  }
  Reader& src_;
  z_stream z_;
  bool init_ = false;
  bool done_ = false;
  char in_[65536];
};

// Loops because one Read may return less than asked. With at_start_eof given, an end before the
// first byte is reported through the flag; an end after some bytes is an error either way. A null
// flag makes both errors.
base::Error ReadFull(Reader& r, char* p, size_t n, bool* at_start_eof) {
  size_t done = 0;
  while (done < n) {
    auto got = r.Read(p + done, n - done);
    if (!got) return got.error();
    if (*got == 0) {
      if (done == 0 && at_start_eof) {
        *at_start_eof = true;
        return {};
      }
      return ErrUnexpectedEOF;
    }
    done += *got;
  }
  return {};
}

const base::Error ErrHeader = base::Error::New("archive/tar: invalid tar header");

// Tar text fields are NUL-terminated only when shorter than their width, so the search for the end
// stops at n.
std::string CString(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Decodes a numeric header field in either of its two encodings and returns a value that is never
// negative. A blank octal field counts as 0. For example, "0000644" gives 420, which is mode 0644.
base::Result<int64_t> Numeric(const char* p, size_t n) {
  if (n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) {
    // Base-256: big-endian two's complement with the top bit as marker.
    if (static_cast<unsigned char>(p[0]) == 0xff) return ErrHeader;  // negative
    uint64_t v = static_cast<unsigned char>(p[0]) & 0x7f;
    for (size_t i = 1; i < n; ++i) {
      // A value below 2^55 stays below 2^63 after the shift by 8, so the test has to come before
      // the shift.
      if (v >> 55) return ErrHeader;
      v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    if (v >> 63) return ErrHeader;
    return static_cast<int64_t>(v);
  }
  std::string s = CString(p, n);
  size_t a = s.find_first_not_of(" ");
  if (a == std::string::npos) return int64_t(0);
  size_t b = s.find_last_not_of(" ");
  s = s.substr(a, b - a + 1);
  uint64_t v = 0;
  for (char c : s) {
    // With v below 2^60, v * 8 + 7 still fits in 63 bits. A space or other character between the
    // digits is also rejected here.
    if (c < '0' || c > '7' || (v >> 60)) return ErrHeader;
    v = v * 8 + static_cast<uint64_t>(c - '0');
  }
  if (v >> 63) return ErrHeader;
  return static_cast<int64_t>(v);
}

struct Entry {
  char type = 0;
  std::string name, link;
  int64_t size = 0;
  int64_t mode = 0;
};

// Reads tar headers, folding PAX and GNU long-name records into the entry.
class TarReader {
 public:
  explicit TarReader(Reader& r) : r_(r) {}

  // Next entry; false at the end of the archive.
  base::Result<bool> Next(Entry* e) {
    // Moves past whatever the caller left unread of the previous entry, so that the next read
    // starts on a header block.
    if (auto err = Skip()) return err;
    // These live for one call, so a long name or PAX record applies to the next real entry and to
    // none after it.
    std::string long_name, long_link;
    std::map<std::string, std::string> pax;
    for (;;) {
      char h[512];
      bool eof = false;
      if (auto err = ReadFull(r_, h, sizeof h, &eof)) return err;
      // An archive that stops exactly on a block boundary ends normally, even without zero blocks.
      // A partial block has already failed in ReadFull.
      if (eof) return false;
      if (std::all_of(h, h + 512, [](char c) { return c == 0; })) {
        // The end: a second zero block may follow.
        if (auto err = ReadFull(r_, h, sizeof h, &eof)) return err;
        if (eof || std::all_of(h, h + 512, [](char c) { return c == 0; })) return false;
        return ErrHeader;
      }
      // The checksum is the sum of all 512 header bytes taken as unsigned, with its own eight
      // bytes counted as spaces, since the field could not contain its own sum.
      auto sum = Numeric(h + 148, 8);
      if (!sum) return sum.error();
      int64_t s = 0;
      for (int i = 0; i < 512; ++i)
        s += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
      if (s != *sum) return ErrHeader;
      auto size = Numeric(h + 124, 12);
      auto mode = Numeric(h + 100, 8);
      if (!size || !mode) return ErrHeader;
      char type = h[156];
      if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
        // The body is held in memory, so its size is limited to 1 MiB before the string is
        // allocated.
        if (*size > (1 << 20)) return ErrHeader;
        std::string body(static_cast<size_t>(*size), '\0');
        if (auto err = ReadFull(r_, body.data(), body.size(), nullptr)) return err;
        // Data is padded to whole blocks, and this padding must go before the next header is read.
        // Records of type 'g' are read past but have no effect.
        if (auto err = Discard((512 - *size % 512) % 512)) return err;
        if (type == 'L') long_name = CString(body.data(), body.size());
        if (type == 'K') long_link = CString(body.data(), body.size());
        if (type == 'x' && !ParsePax(body, &pax)) return ErrHeader;
        continue;
      }
      e->type = type == '\0' ? '0' : type;
      e->name = CString(h, 100);
      e->link = CString(h + 157, 100);
      // GNU headers use a magic of "ustar", two spaces and a NUL, and keep other data at offset
      // 345, so a prefix is taken only from the POSIX form.
      if (std::memcmp(h + 257, "ustar", 5) == 0 && std::memcmp(h + 257, "ustar  ", 8) != 0) {
        std::string prefix = CString(h + 345, 155);
        if (!prefix.empty()) e->name = prefix + "/" + e->name;
      }
      // Later assignments win: a GNU long name replaces the header's name, and a PAX path replaces
      // both.
      if (!long_name.empty()) e->name = long_name;
      if (!long_link.empty()) e->link = long_link;
      if (auto it = pax.find("path"); it != pax.end()) e->name = it->second;
      if (auto it = pax.find("linkpath"); it != pax.end()) e->link = it->second;
      e->size = *size;
      if (auto it = pax.find("size"); it != pax.end()) {
        auto v = base::ParseInt(it->second, 10, 64);
        if (!v || *v < 0) return ErrHeader;
        // The PAX size must be in place before remaining_ and pad_ are computed, or the reader
        // would lose the block boundary.
        e->size = *v;
      }
      // Old archives mark a folder only by a trailing slash. The raw type is tested because
      // e->type has already become '0'.
      if (type == '\0' && !e->name.empty() && e->name.back() == '/') e->type = '5';
      e->mode = *mode;
      if (e->type == '1' || e->type == '2' || e->type == '3' || e->type == '4' ||
          e->type == '5' || e->type == '6')
        e->size = 0;  // these carry no data
      remaining_ = e->size;
      // A size of 700 leaves 188 bytes in its last block and so gives 324 bytes of padding; 1024
      // gives 0.
      pad_ = (512 - e->size % 512) % 512;
      return true;
    }
  }

  // The current entry's data.
  base::Result<size_t> Read(char* p, size_t n) {
    if (remaining_ == 0) return size_t(0);
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
    auto got = r_.Read(p, want);
    if (!got) return got.error();
    // The source ended while the header still promised data, so this must not pass for the normal
    // end of the entry.
    if (*got == 0) return ErrUnexpectedEOF;
    remaining_ -= static_cast<int64_t>(*got);
    return *got;
  }

 private:
  base::Error Discard(int64_t n) {
    char buf[8192];
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<int64_t>(n, sizeof buf));
      if (auto e = ReadFull(r_, buf, k, nullptr)) return e;
      n -= static_cast<int64_t>(k);
    }
    return {};
  }
  base::Error Skip() {
    int64_t n = remaining_ + pad_;
    remaining_ = pad_ = 0;
    return Discard(n);
  }
  // Each record is "length key=value" and a line feed, where the length counts the whole record
  // with its own digits. "12 path=a/b\n" is 12 bytes long and sets path to a/b. A repeated key
  // keeps the last value.
  static bool ParsePax(const std::string& body, std::map<std::string, std::string>* out) {
    size_t pos = 0;
    while (pos < body.size()) {
      size_t sp = body.find(' ', pos);
      if (sp == std::string::npos) return false;
      auto len = base::ParseInt(body.substr(pos, sp - pos), 10, 64);
      if (!len || *len <= 0 || pos + static_cast<size_t>(*len) > body.size()) return false;
      std::string rec = body.substr(sp + 1, pos + static_cast<size_t>(*len) - sp - 1);
      if (rec.empty() || rec.back() != '\n') return false;
      rec.pop_back();
      size_t eq = rec.find('=');
      if (eq == std::string::npos) return false;
      (*out)[rec.substr(0, eq)] = rec.substr(eq + 1);
      pos += static_cast<size_t>(*len);
    }
    return true;
  }

  Reader& r_;
  int64_t remaining_ = 0;
  int64_t pad_ = 0;
};

// Go's filepath.IsLocal for slash paths that were already cleaned.
bool IsLocalClean(const std::string& c) {
  if (c.empty() || c[0] == '/') return false;
  return !(c == ".." || c.rfind("../", 0) == 0);
}

}  // namespace

// Writes entries as they are read, so an error can leave dest partly filled.
base::Error ExtractArchive(Reader& r, const std::string& dest) {
  GzipReader gz(r);
  if (auto e = gz.Start()) return e;
  if (auto e = base::os::MkdirAll(dest, 0755)) return e;
  auto root = Root::Open(dest);
  if (!root) return root.error();
  TarReader tar(gz);
  std::vector<char> buf(1 << 16);
  for (;;) {
    Entry ent;
    auto more = tar.Next(&ent);
    if (!more) return more.error();
    if (!*more) return {};
    // Cleaning comes first so that inner dots cannot hide a climb: "a/../../b" becomes "../b" and
    // is refused.
    std::string name = base::path::Clean(ent.name);
    if (!IsLocalClean(name) || name == ".")
      return base::Errorf("invalid path in update archive: {}", base::Quote(ent.name));
    std::string parent = base::path::Dir(name);
    switch (ent.type) {
      case '0': {
        if (auto e = root->MkdirAll(parent, 0755)) return e;
        // Only the permission bits are kept; setuid, setgid and sticky are dropped.
        mode_t perm = static_cast<mode_t>(ent.mode & 0777);
        // O_NOFOLLOW: an archive link at this name is never written through.
        auto fd = root->OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, perm | 0200);
        if (!fd) return fd.error();
        FdStream out(*fd);
        base::Error err;
        for (;;) {
          auto got = tar.Read(buf.data(), buf.size());
          if (!got) {
            err = got.error();
            break;
          }
          if (*got == 0) break;
          if ((err = out.Write(buf.data(), *got))) break;
        }
        // The umask may have trimmed the mode at creation, a file that already existed kept its
        // old one, and 0200 was added for writing, so the exact bits are set here.
        if (!err && ::fchmod(*fd, perm) < 0)
          err = base::os::NewPathError("chmod", base::path::Join(dest, name), errno);
        // The file is closed on failure too, and a close error is reported only when nothing
        // failed earlier.
        if (::close(*fd) < 0 && !err)
          err = base::os::NewPathError("close", base::path::Join(dest, name), errno);
        if (err) return err;
        break;
      }
      case '2': {
        // A link target is relative to the link's own folder. In bin, "../lib/x" becomes "lib/x"
        // and passes, while "../../x" becomes "../x" and is refused.
        std::string joined = base::path::Clean(parent + "/" + ent.link);
        if (ent.link.empty() || ent.link[0] == '/' || !IsLocalClean(joined))
          return base::Errorf("update archive link {} points outside the app", base::Quote(ent.name));
        if (auto e = root->MkdirAll(parent, 0755)) return e;
        bool inside = false;
        if (auto e = root->Symlink(ent.link, name, &inside)) return e;
        // Earlier links made the folder land elsewhere in the tree, from
        // where the target would climb out.
        if (!inside)
          return base::Errorf("update archive link {} points outside the app", base::Quote(ent.name));
        break;
      }
      case '5':
        if (auto e = root->MkdirAll(name, 0755)) return e;
        break;
      default:
        return base::Errorf("unsupported entry in update archive: {}", base::Quote(ent.name));
    }
  }
}

}  // namespace ruvo::update
