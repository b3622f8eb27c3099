// Delta updates: a container of entries whose files are copies, bsdiff-style
// patches of old files, or stored contents, built into a confined folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <set>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/internal/update/confine.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/internal/update/update.h"

namespace ruvo::update {
namespace {

const base::Error& ErrNotDelta() {
  static const base::Error e = base::Error::New("not a delta update");
  return e;
}
base::Error Damaged() { return base::Error::New("damaged delta update"); }
// ApplyFile matches this error, like ErrTooLong, with base::Is and reports it as a wrongly made
// file, so Patch has to return this value for bad patch data.
const base::Error& ErrDamagedPatch() {
  static const base::Error e = base::Error::New("damaged patch");
  return e;
}
const base::Error& ErrTooLong() {
  static const base::Error e = base::Error::New("too long");
  return e;
}

constexpr char kMagic[] = "ruvo delta 1\n";
// Limits the index after decompression, since a small compressed index can expand enormously.
constexpr int64_t kMaxIndex = 16 << 20;

// Go's binary.Uvarint: bytes used (> 0), 0 when the buffer ends first, < 0
// on overflow (more than 10 bytes or 64 bits).
int Uvarint(const unsigned char* p, size_t n, uint64_t* out) {
  // Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 0xAC
  // 0x02 gives 44 + (2 << 7) = 300.
  uint64_t x = 0;
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i == 10) return -(int)(i + 1);
    unsigned char b = p[i];
    if (b < 0x80) {
      // Nine bytes fill 63 bits, so the tenth can add only a single bit.
      if (i == 9 && b > 1) return -(int)(i + 1);
      *out = x | uint64_t(b) << s;
      return static_cast<int>(i + 1);
    }
    x |= uint64_t(b & 0x7f) << s;
    s += 7;
  }
  return 0;
}

// A raw DEFLATE stream over a section of a random-access reader.
class FlateReader : public Reader {
 public:
  FlateReader(ReaderAt& src, int64_t off, int64_t len, size_t buf = 32768)
      : src_(src), off_(off), end_(off + len), in_(buf) {
    memset(&z_, 0, sizeof z_);
    // Negative window bits select raw DEFLATE, without header or checksum. A constructor cannot
    // return an error, so a failed start is remembered and reported by Read.
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~FlateReader() override {
    if (ok_) inflateEnd(&z_);
  }
  // Same contract as any Reader here: some bytes, or 0 at the end. The section running out before
  // the DEFLATE end mark is an error, so truncated data never looks like a normal end.
  base::Result<size_t> Read(char* p, size_t n) override {
    if (!ok_) return base::Error::New("flate: out of memory");
    if (n == 0 || done_) return size_t(0);
    const uInt cap = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    z_.next_out = reinterpret_cast<Bytef*>(p);
    z_.avail_out = cap;
    while (z_.avail_out == cap) {
      if (z_.avail_in == 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(end_ - off_, static_cast<int64_t>(in_.size())));
        if (want == 0) return ErrUnexpectedEOF;
        auto got = src_.ReadAt(in_.data(), want, off_);
        if (!got) return got.error();
        if (*got == 0) return ErrUnexpectedEOF;
        off_ += static_cast<int64_t>(*got);
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Decoding stops at the first end mark, and input left in the section is not looked at.
        done_ = true;
        break;
      }
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
        return base::Error::New("flate: corrupt input");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Errorf("flate: inflate error {}", rc);
    }
    return static_cast<size_t>(cap - z_.avail_out);
  }

 private:
  ReaderAt& src_;
  int64_t off_, end_;
  std::vector<char> in_;
  z_stream z_;
  bool ok_ = false;
  bool done_ = false;
};

// Reads exactly n bytes; false in *full when the stream ended first.
base::Error ReadExactly(Reader& r, char* p, size_t n, bool* full) {
  // Running out of data is reported through the flag instead of an error, which lets Patch choose
  // its own error for a short stream.
  size_t done = 0;
  *full = true;
  while (done < n) {
    auto got = r.Read(p + done, n - done);
    if (!got) {
      if (base::Is(got.error(), ErrUnexpectedEOF)) {
        *full = false;
        return {};
      }
      return got.error();
    }
    if (*got == 0) {
      *full = false;
      return {};
    }
    done += *got;
  }
  return {};
}

// Buffered varints from a stream.
class VarintStream {
 public:
  explicit VarintStream(Reader& r) : r_(r) {}
  // False on a read failure or a malformed varint.
  bool Next(uint64_t* v) {
    // Works byte by byte, so a varint may straddle two buffer fills. Reading ahead is harmless
    // because nothing else reads from this stream in Patch.
    uint64_t x = 0;
    unsigned s = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == len_) {
        auto got = r_.Read(buf_, sizeof buf_);
        if (!got || *got == 0) return false;
        pos_ = 0;
        len_ = *got;
      }
      unsigned char b = static_cast<unsigned char>(buf_[pos_++]);
      if (b < 0x80) {
        if (i == 9 && b > 1) return false;
        *v = x | uint64_t(b) << s;
        return true;
      }
      x |= uint64_t(b & 0x7f) << s;
      s += 7;
    }
    return false;
  }

 private:
  Reader& r_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Writes within a byte budget; a larger write writes nothing.
class LimitWriter : public Writer {
 public:
  LimitWriter(Writer& w, int64_t budget) : w_(w), left_(budget) {}
  base::Error Write(const char* p, size_t n) override {
    // The check comes before the write, so the budget is never exceeded, not even by part of a
    // buffer.
    if (static_cast<int64_t>(n) > left_) return ErrTooLong();
    left_ -= static_cast<int64_t>(n);
    return w_.Write(p, n);
  }

 private:
  Writer& w_;
  int64_t left_;
};

// A file and a digest fed together.
class HashingWriter : public Writer {
 public:
  explicit HashingWriter(int fd) : file_(fd) {}
  // Digest and count cover the bytes handed over, so they describe the file only when every Write
  // succeeded. ApplyFile looks at them only in that case.
  base::Error Write(const char* p, size_t n) override {
    sha_.Update(p, n);
    written_ += static_cast<int64_t>(n);
    return file_.Write(p, n);
  }
  std::string Hex() { return Sha256::Hex(sha_.Sum()); }
  int64_t written() const { return written_; }

 private:
  FdStream file_;
  Sha256 sha_;
  int64_t written_ = 0;
};

// One item of the new tree: a folder when dir is set, a link when link is set, otherwise a file.
// For a file, from names the old file it is made from, and data is the number of payload bytes
// that belong to it. There is no offset, because payload blocks follow one another in index order.
struct DeltaEntry {
  std::string path;
  bool dir = false;
  std::string link;
  uint32_t mode = 0;
  int64_t size = 0;
  std::string sha256;
  std::string from;
  int64_t data = 0;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields(
        "deltaEntry", json::Field("path", &DeltaEntry::path),
        json::Field("dir", &DeltaEntry::dir, json::omitempty),
        json::Field("link", &DeltaEntry::link, json::omitempty),
        json::Field("mode", &DeltaEntry::mode, json::omitempty),
        json::Field("size", &DeltaEntry::size, json::omitempty),
        json::Field("sha256", &DeltaEntry::sha256, json::omitempty),
        json::Field("from", &DeltaEntry::from, json::omitempty),
        json::Field("data", &DeltaEntry::data, json::omitempty));
  }
};

struct DeltaIndex {
  std::string from;
  std::string version;
  std::vector<DeltaEntry> entries;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("deltaIndex", json::Field("from", &DeltaIndex::from),
                        json::Field("version", &DeltaIndex::version),
                        json::Field("entries", &DeltaIndex::entries));
  }
};

// Accepts only a plain relative path, refusing "a//b", "a/" and "./a" as well as "..". With no
// second spelling of a path allowed, comparing strings is enough to find duplicates in ApplyDelta.
bool ValidPath(std::string_view p) {
  if (p.empty() || p[0] == '/') return false;
  for (;;) {
    size_t slash = p.find('/');
    std::string_view el = p.substr(0, slash);
    if (el.empty() || el == "." || el == "..") return false;
    if (slash == std::string_view::npos) return true;
    p.remove_prefix(slash + 1);
  }
}

// Expects a path that was already cleaned, where a climb can remain only at the front. A name such
// as "..x" is still local.
bool IsLocalClean(const std::string& c) {
  if (c.empty() || c[0] == '/') return false;
  return !(c == ".." || c.rfind("../", 0) == 0);
}

// A section of a random-access reader, seen from offset 0.
class Section : public ReaderAt {
 public:
  Section(ReaderAt& r, int64_t off, int64_t len) : r_(r), off_(off), len_(len) {}
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override {
    // An offset at or past the end reads as the end of data, and longer reads are cut at len_, so
    // one entry's block cannot run into the next.
    if (off < 0 || off >= len_) return size_t(0);
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), len_ - off));
    return r_.ReadAt(p, n, off_ + off);
  }

 private:
  ReaderAt& r_;
  int64_t off_, len_;
};

base::Error CopyAll(Reader& r, Writer& w) {
  std::vector<char> buf(32768);
  for (;;) {
    auto got = r.Read(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) return {};
    if (auto e = w.Write(buf.data(), *got)) return e;
  }
}

// Picks the source of the contents: from with data is a patch against the old file, from alone is
// a plain copy, and data alone is a DEFLATE stream of the whole file.
base::Error ApplyFileBody(const DeltaEntry& e, ReaderAt& block, const Root& old_root, Writer& out) {
  if (!e.from.empty()) {
    // Without O_NONBLOCK, opening a FIFO in the old folder would wait for a writer before the file
    // type could be checked.
    auto fd = old_root.OpenFile(e.from, O_RDONLY | O_NONBLOCK);
    if (!fd) return fd.error();
    struct stat st {};
    if (::fstat(*fd, &st) < 0) {
      int err = errno;
      ::close(*fd);
      return base::os::NewPathError("stat", base::path::Join(old_root.path(), e.from), err);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(*fd);
      return base::Errorf("{} is not a file", e.from);
    }
    FdStream old(*fd);
    base::Error err;
    if (e.data > 0) {
      err = Patch(out, e.size, old, st.st_size, block, e.data);
    } else {
      err = CopyAll(old, out);
    }
    ::close(*fd);
    return err;
  }
  FlateReader fr(block, 0, e.data);
  return CopyAll(fr, out);
}

// Writes pass through LimitWriter to HashingWriter to the file, so size and digest are checked on
// the very bytes written. A file that fails these checks is left in place for the caller to deal
// with.
base::Error ApplyFile(const DeltaEntry& e, ReaderAt& block, const Root& old_root,
                      const Root& new_root) {
  mode_t perm = e.mode & 0777;
  // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
  // link there.
  auto fd = new_root.OpenFile(e.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm | 0200);
  if (!fd) return fd.error();
  HashingWriter hw(*fd);
  LimitWriter lw(hw, e.size);
  base::Error err = ApplyFileBody(e, block, old_root, lw);
  // One of the two branches closes the descriptor in each case. An error on close counts as a
  // failed write.
  if (!err && ::close(*fd) < 0) err = base::os::NewPathError("close", base::path::Join(new_root.path(), e.path), errno);
  else if (err) ::close(*fd);
  const auto wrong = [&] { return base::Errorf("the delta update made {} wrong", e.path); };
  if (err) {
    if (base::Is(err, ErrDamagedPatch()) || base::Is(err, ErrTooLong())) return wrong();
    return err;
  }
  // Only a shortfall needs testing, because LimitWriter has already stopped anything longer than
  // e.size.
  if (hw.written() < e.size || hw.Hex() != e.sha256) return wrong();
  auto chmod_fd = new_root.OpenFile(e.path, O_RDONLY | O_NOFOLLOW);
  if (!chmod_fd) return chmod_fd.error();
  // Sets the exact bits, undoing the umask and the 0200 added at creation.
  int rc = ::fchmod(*chmod_fd, perm);
  int ce = errno;
  ::close(*chmod_fd);
  if (rc < 0) return base::os::NewPathError("chmod", base::path::Join(new_root.path(), e.path), ce);
  return {};
}

}  // namespace

// Rebuilds a file from three DEFLATE streams behind a short header: control triples, differences
// to old bytes, and new bytes. Each triple adds differences to a run of old bytes, copies a run of
// new bytes, then moves the old position. Output reaches the writer before the patch has been read
// to the end, so the caller must discard it on error.
base::Error Patch(Writer& out, int64_t new_size, ReaderAt& old, int64_t old_size, ReaderAt& patch,
                  int64_t patch_size) {
  // Room for three varints of at most 10 bytes each. A shorter patch fills less, and hn keeps the
  // parser within what was read.
  unsigned char head[30];
  size_t hn = static_cast<size_t>(std::clamp<int64_t>(patch_size, 0, 30));
  auto got = patch.ReadAt(reinterpret_cast<char*>(head), hn, 0);
  if (!got) return ErrDamagedPatch();
  hn = *got;
  uint64_t n_ctrl = 0, c_len = 0, d_len = 0;
  size_t h = 0;
  for (uint64_t* v : {&n_ctrl, &c_len, &d_len}) {
    int k = Uvarint(head + h, hn - h, v);
    if (k <= 0) return ErrDamagedPatch();
    h += static_cast<size_t>(k);
  }
  // Bounds the number of rounds by the output size, as triples that produce nothing would
  // otherwise cost time without limit.
  if (new_size < 0 || n_ctrl > static_cast<uint64_t>(new_size) + 1) return ErrDamagedPatch();
  uint64_t rest = static_cast<uint64_t>(patch_size) - h;
  // Subtracting instead of adding the two lengths keeps huge values from wrapping around and
  // passing the test.
  if (c_len > rest || d_len > rest - c_len) return ErrDamagedPatch();
  // Header bytes 02 05 80 01 mean 2 triples, 5 control bytes and 128 difference bytes. The header
  // takes 4 bytes, so the streams start at 4, 9 and 137, and the last runs to the end of the
  // patch.
  const int64_t c_off = static_cast<int64_t>(h);
  const int64_t d_off = c_off + static_cast<int64_t>(c_len);
  const int64_t e_off = d_off + static_cast<int64_t>(d_len);
  FlateReader ctrl_stream(patch, c_off, static_cast<int64_t>(c_len), 4096);
  FlateReader diff(patch, d_off, static_cast<int64_t>(d_len));
  FlateReader extra(patch, e_off, patch_size - e_off);
  VarintStream ctrl(ctrl_stream);
  std::vector<char> dbuf(32768), obuf(32768);
  constexpr int64_t kMaxPos = int64_t(1) << 40;
  int64_t p = 0;
  uint64_t r = static_cast<uint64_t>(new_size);
  for (uint64_t t = 0; t < n_ctrl; ++t) {
    if (p < -kMaxPos || p > kMaxPos) return ErrDamagedPatch();
    uint64_t add = 0, copy = 0, zseek = 0;
    if (!ctrl.Next(&add) || !ctrl.Next(&copy) || !ctrl.Next(&zseek)) return ErrDamagedPatch();
    // r is the output still owed. Comparing copy with r - add avoids the overflow that add + copy
    // could have.
    if (add > r || copy > r - add) return ErrDamagedPatch();
    // Undoes zigzag coding, which keeps small moves in both directions short: 0, 1, 2, 3 stand for
    // 0, -1, 1, -2.
    int64_t seek = static_cast<int64_t>(zseek >> 1) ^ -static_cast<int64_t>(zseek & 1);
    for (uint64_t left = add; left > 0;) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(left, dbuf.size()));
      bool full = false;
      if (auto e = ReadExactly(diff, dbuf.data(), k, &full); e || !full) return ErrDamagedPatch();
      // Old bytes outside the file count as zero; read only the overlap.
      int64_t lo = std::max<int64_t>(p, 0), hi = std::min<int64_t>(p + static_cast<int64_t>(k), old_size);
      // Clears the previous round's bytes, so positions outside the old file add nothing. With p =
      // -3, k = 10 and an old size of 5, lo is 0 and hi is 5: five bytes land at obuf[3] to
      // obuf[7] and the rest stay zero.
      std::fill(obuf.begin(), obuf.begin() + static_cast<std::ptrdiff_t>(k), 0);
      if (lo < hi) {
        auto og = old.ReadAt(obuf.data() + (lo - p), static_cast<size_t>(hi - lo), lo);
        if (!og) return og.error();
        // The range lies within old_size, so a short read means the old file is not as long as it
        // was said to be.
        if (static_cast<int64_t>(*og) < hi - lo) return ErrUnexpectedEOF;
      }
      // The sum is taken modulo 256: a difference of 0xFF on an old byte 0x41 gives 0x40.
      for (size_t i = 0; i < k; ++i) dbuf[i] = static_cast<char>(dbuf[i] + obuf[i]);
      if (auto e = out.Write(dbuf.data(), k)) return e;
      p += static_cast<int64_t>(k);
      left -= k;
    }
    for (uint64_t left = copy; left > 0;) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(left, dbuf.size()));
      bool full = false;
      // New bytes do not depend on the old file, so p stays where it is. A read or decoding error
      // is passed on as it is, and only a stream that ends early becomes a damaged patch.
      if (auto e = ReadExactly(extra, dbuf.data(), k, &full)) return e;
      if (!full) return ErrDamagedPatch();
      if (auto e = out.Write(dbuf.data(), k)) return e;
      left -= k;
    }
    // From p = 0, a triple of add 4, copy 2 and seek -4 writes 6 bytes, moves p to 4 in the first
    // loop and back to 0 here.
    r -= add + copy;
    p += seek;
  }
  // The test at the top of the loop does not see the last seek, so the position is checked once
  // more.
  if (p < -kMaxPos || p > kMaxPos) return ErrDamagedPatch();
  // Triples that ran out before new_size bytes were written make the patch invalid.
  if (r != 0) return ErrDamagedPatch();
  return {};
}

// Checks the whole index before it touches the disk, then builds new_dir entry by entry from
// old_dir and the payload. A failure during the build leaves a partial new_dir.
base::Error ApplyDelta(ReaderAt& delta, int64_t size, std::string_view from, std::string_view to,
                       const std::string& old_dir, const std::string& new_dir) {
  // The 13 magic bytes and a varint of at most 10.
  unsigned char head[23];
  auto got = delta.ReadAt(reinterpret_cast<char*>(head),
                          static_cast<size_t>(std::clamp<int64_t>(size, 0, 23)), 0);
  if (!got) return got.error();
  if (*got < 13 || std::memcmp(head, kMagic, 13) != 0) return ErrNotDelta();
  uint64_t index_len = 0;
  int vn = Uvarint(head + 13, *got - 13, &index_len);
  // index_len is the compressed length. The bytes parsed so far lie within size, so the
  // subtraction cannot go negative.
  if (vn <= 0 || index_len > static_cast<uint64_t>(size - 13 - vn)) return Damaged();
  const int64_t index_off = 13 + vn;
  const int64_t payload_off = index_off + static_cast<int64_t>(index_len);

  std::string index_text;
  {
    FlateReader fr(delta, index_off, static_cast<int64_t>(index_len));
    std::vector<char> buf(65536);
    for (;;) {
      auto n = fr.Read(buf.data(), buf.size());
      if (!n) return Damaged();
      if (*n == 0) break;
      index_text.append(buf.data(), *n);
      if (static_cast<int64_t>(index_text.size()) > kMaxIndex) return Damaged();
    }
  }
  DeltaIndex index;
  if (base::json::Unmarshal(index_text, index)) return Damaged();
  // A delta fits only the exact version it was made from, so a mismatch ends here with a message
  // naming both pairs.
  if (index.from != from || index.version != to)
    return base::Errorf("the delta updates {} to {}, not {} to {}", index.from, index.version,
                        from, to);

  std::set<std::string> seen;
  int64_t total = 0;
  const int64_t payload = size - payload_off;
  for (const DeltaEntry& e : index.entries) {
    if (!ValidPath(e.path) || !seen.insert(e.path).second) return Damaged();
    // total never exceeds payload, so the subtraction stays at 0 or above and the sum below cannot
    // overflow.
    if (e.size < 0 || e.data < 0 || e.data > payload - total) return Damaged();
    total += e.data;
    if (e.dir) {
      // The three kinds exclude one another, and folders and links may claim no payload.
      if (!e.link.empty() || e.size != 0 || e.data != 0 || !e.from.empty()) return Damaged();
    } else if (!e.link.empty()) {
      if (e.size != 0 || e.data != 0 || !e.from.empty()) return Damaged();
      // Checks the target by name only. Links made during the build can put the folder elsewhere,
      // so Root::Symlink checks again from the real folder.
      std::string joined = base::path::Clean(base::path::Dir(e.path) + "/" + e.link);
      if (e.link[0] == '/' || !IsLocalClean(joined))
        return base::Errorf("delta update link {} points outside the app", base::Quote(e.path));
    } else {
      // Even an empty stored file needs data, since a DEFLATE stream of nothing still takes some
      // bytes.
      if (e.from.empty() && e.data == 0) return Damaged();
      if (!e.from.empty() && !ValidPath(e.from)) return Damaged();
    }
  }
  // The blocks must cover the payload exactly, with no bytes left over at the end.
  if (total != payload) return Damaged();

  // An existing folder is an error, so the build starts from an empty tree and files from another
  // attempt cannot mix in.
  if (::mkdir(new_dir.c_str(), 0755) < 0) return base::os::NewPathError("mkdir", new_dir, errno);
  auto old_root = Root::Open(old_dir);
  if (!old_root) return old_root.error();
  auto new_root = Root::Open(new_dir);
  if (!new_root) return new_root.error();

  int64_t off = payload_off;
  for (const DeltaEntry& e : index.entries) {
    // The index need not list a folder before its contents; missing parents are made here.
    std::string parent = base::path::Dir(e.path);
    if (parent != ".")
      if (auto err = new_root->MkdirAll(parent, 0755)) return err;
    if (e.dir) {
      if (auto err = new_root->MkdirAll(e.path, 0755)) return err;
    } else if (!e.link.empty()) {
      bool inside = false;
      if (auto err = new_root->Symlink(e.link, e.path, &inside)) return err;
      if (!inside)
        return base::Errorf("delta update link {} points outside the app", base::Quote(e.path));
    } else {
      Section block(delta, off, e.data);
      if (auto err = ApplyFile(e, block, *old_root, *new_root)) return err;
      // Must follow index order, the same order in which the sizes were summed. With data sizes
      // 100, 0 and 50, the blocks start at 0, 100 and 100 within the payload.
      off += e.data;
    }
  }
  return {};
}

}  // namespace ruvo::update
