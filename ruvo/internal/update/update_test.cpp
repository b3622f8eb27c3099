/*
 * Feeds the update functions small inputs built in memory and checks the exact results, files and
 * error texts. Archive tests turn entries into a tar stream, compress it and extract it into a
 * temporary folder. Delta tests build a patch from control triples, join it with a JSON index and
 * apply it to a small old tree on disk. Because the builders write the formats field by field, a
 * test can damage one part and leave the rest valid. Many refusals are compared by their full
 * message, so changing an error text means changing the tables here too.
 */
#include "ruvo/internal/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/os/file.h"
#include "testing/temp_dir.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/internal/update/streams_test.h"

namespace ruvo::update {
namespace {

namespace fs = std::filesystem;
using namespace testio;

// The rows fix these rules: numeric parts compare as numbers (10 is above 9), leading zeros don't
// count, a missing part sorts below a present one, a word sorts above a number, a pre-release
// sorts below its release, and text after "+" is ignored.
TEST(Compare, Table) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build5", "1.2.3", 0},
      {"1.2.10", "1.2.9", 1},
      {"1.2", "1.2.0", -1},
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3-alpha.2", "1.2.3-alpha.10", -1},
      {"1.2.3-rc", "1.2.3-1", 1},
      {"01.2", "1.2", 0},
      {"1.10", "1.9", 1},
      {"1.a", "1.b", -1},
      {"1.a", "1.2", 1},
      {"V1.0", "1.0", 1},  // only a lower-case "v" is dropped
      {"2.0", "10.0", -1},
      {"1.2.3-beta+x", "1.2.3-beta+y", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also checks the opposite order; equal
    // texts stay 0.
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Manifest, DecodesAndFindsDelta) {
  Manifest m;
  // The unknown member "extra" must not fail the decoding. Unmarshal returns an error, so false
  // means success.
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"version":"1.1","url":"https://h/a.tar.gz","size":12,"signature":"c2ln",
          "deltas":[{"from":"1.0","url":"d1","size":3,"signature":"s"},
                    {"from":"1.0","url":"d2","size":4,"signature":"s"},
                    {"from":"0.9","url":"d3","size":5,"signature":"s"}],
          "previous":[{"version":"1.0","url":"p","size":9,"signature":"s"}],"extra":1})",
      m));
  EXPECT_EQ(m.Version, "1.1");
  EXPECT_EQ(m.Size, 12);
  ASSERT_NE(m.Delta("1.0"), nullptr);
  // Two deltas start from 1.0; the first in the list wins.
  EXPECT_EQ(m.Delta("1.0")->URL, "d1");
  EXPECT_EQ(m.Delta("0.9")->Size, 5);
  EXPECT_EQ(m.Delta("v1.0"), nullptr);  // exact text only
  EXPECT_EQ(m.Previous.at(0).Version, "1.0");
  Manifest small;
  small.Version = "2";
  small.URL = "u";
  small.Signature = "s";
  auto out = base::json::Marshal(small);
  ASSERT_TRUE(out);
  // Empty notes, date, deltas and previous are left out, while size is written even when it is 0,
  // because its field isn't marked omitempty.
  EXPECT_EQ(*out, R"({"version":"2","url":"u","size":0,"signature":"s"})");
}

// Spaces and line ends around the text are accepted, but the padding, the standard alphabet and a
// length of exactly 32 bytes are required. Every refusal gives the same message.
TEST(PublicKey, Forms) {
  const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {good.substr(0, 43), false},              // padding missing
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", false},  // 30 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8fHw==", false},  // 34 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=", false},  // URL alphabet
      {"", false},
  };
  for (const auto& c : cases) {
    auto k = ParsePublicKey(c.text);
    EXPECT_EQ(k.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(k.error().Message(), "invalid update public key");
    } else {
      // Index 31 is the last byte of the key, so this also shows that decoding reached the end.
      EXPECT_EQ((*k)[31], 31);
    }
  }
}

// --- archives -------------------------------------------------------------

// One ustar header block plus data.
struct TarEntry {
  std::string name;
  // The ustar type flag: '0' is a file, '1' a hard link, '2' a symbolic link, '3' a character
  // device, '5' a folder and '6' a fifo.
  char type = '0';
  std::string data;
  // The target, used by symbolic and hard links and left empty otherwise.
  std::string link;
  unsigned mode = 0644;
};

TarEntry File(std::string name, std::string data, unsigned mode = 0644) {
  return TarEntry{std::move(name), '0', std::move(data), "", mode};
}
TarEntry Dir(std::string name) { return TarEntry{std::move(name), '5', "", "", 0755}; }
TarEntry Link(std::string name, std::string target) {
  return TarEntry{std::move(name), '2', "", std::move(target), 0777};
}
// Makes entries of the types that extraction must refuse; the link is needed only for a hard link.
TarEntry Special(std::string name, char type, std::string link = "") {
  return TarEntry{std::move(name), type, "", std::move(link), 0644};
}

// Writes each entry as a 512-byte header followed by its data, padded to a full block. Numbers are
// octal text: a size of 5000 becomes "00000011610".
std::string Tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    // The name field holds 100 bytes and longer names are cut without notice, so entries here need
    // short names. The zeroed block ends shorter ones.
    memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
    snprintf(h + 100, 8, "%07o", e.mode);
    snprintf(h + 108, 8, "%07o", 0);
    snprintf(h + 116, 8, "%07o", 0);
    snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
    snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
    // The literal is split so that the zero byte and the digits "00" aren't read together as one
    // octal escape.
    memcpy(h + 257, "ustar\0" "00", 8);
    // The checksum is defined over the header with its own field filled with spaces. This must
    // come after all other fields are set, or the sum won't match.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Writes six octal digits and a zero byte; the eighth byte keeps its space from the fill
    // above.
    snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += e.data;
    // The outer remainder avoids a whole extra block when the data already ends on a boundary.
    // 5000 bytes need 120 more, while 0 or 512 need none.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

std::string Gzip(const std::string& raw) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer covers the worst case for this input, so one deflate call with Z_FINISH can end the
  // stream; it is then cut to the bytes really written.
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string RawDeflate(const std::string& raw) {
  z_stream z{};
  // Negative window bits give a bare deflate stream with no header or checksum, the form used by
  // the delta index, the three patch streams and stored files.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

base::Error Extract(const std::vector<TarEntry>& entries, const std::string& dest) {
  StringReader r(Gzip(Tar(entries)));
  return ExtractArchive(r, dest);
}

// Names may start with "./", contain double slashes or end in a slash. Parent folders with no
// entry of their own, such as Contents/Resources/a, must be created on the way.
TEST(ExtractArchive, BuildsTheTree) {
  testkit::TempDir t;
  std::string dest = t.Path("stage").string();
  ASSERT_FALSE(Extract({Dir("./X.app/"),
                        File("X.app//Contents/MacOS/x", "bin", 0755),
                        File("X.app/Contents/ro", "read only", 0444),
                        Link("X.app/Contents/Resources/a/link", "../b"),
                        Link("X.app/Contents/top", ".")},
                       dest));
  EXPECT_EQ(*t.ReadFile("stage/X.app/Contents/MacOS/x"), "bin");
  EXPECT_EQ(*t.ReadFile("stage/X.app/Contents/ro"), "read only");
  EXPECT_EQ(fs::status(t.Path("stage/X.app/Contents/ro")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fs::status(t.Path("stage/X.app/Contents/MacOS/x")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  // The target is kept exactly as written. Nothing exists at b, so the link is read here and not
  // followed.
  EXPECT_EQ(fs::read_symlink(t.Path("stage/X.app/Contents/Resources/a/link")), "../b");

}

// The stage lies directly under the temporary folder, so a climb of one level, as in "../x" or
// "a/../../x", would create x beside the stage. Messages quote the name as the archive spells it.
TEST(ExtractArchive, RefusesEscapes) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string want;
  } cases[] = {
      {"dot-dot", {File("../x", "x")}, R"(invalid path in update archive: "../x")"},
      {"inner dot-dot", {File("a/../../x", "x")},
       R"(invalid path in update archive: "a/../../x")"},
      {"absolute", {File("/tmp/x", "x")}, R"(invalid path in update archive: "/tmp/x")"},
      {"the top itself", {Dir("./")}, R"(invalid path in update archive: "./")"},
      {"absolute link", {Link("a/l", "/etc")},
       R"(update archive link "a/l" points outside the app)"},
      {"climbing link", {Link("l", "../x")},
       R"(update archive link "l" points outside the app)"},
      // Each link passes the lexical test, but a/b lands at the top.
      {"link chain",
       {Link("a", "."), Link("a/b", "../x")},
       R"(update archive link "a/b" points outside the app)"},
      {"hard link", {File("x", "x"), Special("h", '1', "x")},
       R"(unsupported entry in update archive: "h")"},
      {"character device", {Special("null", '3')},
       R"(unsupported entry in update archive: "null")"},
      {"fifo", {Special("p", '6')}, R"(unsupported entry in update archive: "p")"},
  };
  for (auto& c : cases) {
    testkit::TempDir t;
    std::string dest = t.Path("stage").string();
    base::Error err = Extract(c.entries, dest);
    EXPECT_EQ(err.Message(), c.want) << c.what;
    EXPECT_FALSE(fs::exists(t.Path("x"))) << c.what;
  }
}

// These links are on disk before extraction starts, so checking the archive's own entries can't
// reveal them; each path has to be resolved against the real tree. One link has an absolute
// target, the other a relative one.
TEST(ExtractArchive, NeverWritesThroughALinkOutside) {
  testkit::TempDir t;
  t.MakeDir("outside");
  t.MakeDir("stage");
  fs::create_symlink(t.Path("outside"), t.Path("stage/out"));
  fs::create_symlink("../outside", t.Path("stage/rel"));
  for (const char* name : {"out/f", "rel/f", "rel/sub/f"}) {
    base::Error err = Extract({File(name, "escaped")}, t.Path("stage").string());
    EXPECT_TRUE(err) << name;
  }
  // An empty folder also rules out that "rel/sub/f" left its parent folder "sub" outside before
  // failing.
  EXPECT_TRUE(fs::is_empty(t.Path("outside")));
}

// Damages one layer at a time: data that isn't gzip, a gzip stream cut in half, and a sound gzip
// stream around a bad tar header.
TEST(ExtractArchive, DamagedStreams) {
  testkit::TempDir t;
  std::string tgz = Gzip(Tar({File("a", std::string(5000, 'a'))}));
  {
    StringReader r("not gzip at all");
    EXPECT_EQ(ExtractArchive(r, t.Path("s1").string()).Message(), "gzip: invalid header");
  }
  {
    StringReader r(tgz.substr(0, tgz.size() / 2));
    EXPECT_TRUE(ExtractArchive(r, t.Path("s2").string()));
  }
  {
    std::string raw = Tar({File("a", "x")});
    // Changes the first byte of the name from 0x61 to 0x60, so the header sum is off by one.
    // Compressing afterwards keeps the gzip layer valid, so the error has to come from the tar
    // layer.
    raw[0] ^= 1;  // checksum no longer matches
    StringReader r(Gzip(raw));
    EXPECT_EQ(ExtractArchive(r, t.Path("s3").string()).Message(), "archive/tar: invalid tar header");
  }
}

// --- deltas ---------------------------------------------------------------

std::string Uvarint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// Maps signed to unsigned so that small negative values stay short: 0, -1, 1, -2 become 0, 1, 2,
// 3. The left shift is done on the unsigned value, since it would otherwise shift a negative
// number.
uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// The file is a fixed first line, the compressed length of the index, the deflated index and then
// the payload, whose pieces follow each other with no separators.
std::string MakeDelta(const std::string& index_json, const std::string& payload) {
  std::string idx = RawDeflate(index_json);
  return "ruvo delta 1\n" + Uvarint(idx.size()) + idx + payload;
}

// One patch step: "add" bytes are the sum of old and diff bytes, then "copy" bytes come straight
// from the extra stream.
struct Triple {
  uint64_t add, copy;
  // Moves the position in the old file after the add has advanced it; it may be negative.
  int64_t seek;
};

// The header gives the number of triples and the compressed sizes of the control and diff streams.
// The extra stream has no size of its own and takes what is left of the patch.
std::string MakePatch(const std::vector<Triple>& ts, const std::string& diff, const std::string& extra,
                      int64_t n_override = -1) {
  std::string ctrl;
  for (const auto& t : ts) ctrl += Uvarint(t.add) + Uvarint(t.copy) + Uvarint(ZigZag(t.seek));
  std::string c = RawDeflate(ctrl), d = RawDeflate(diff), e = RawDeflate(extra);
  uint64_t n = n_override >= 0 ? static_cast<uint64_t>(n_override) : ts.size();
  return Uvarint(n) + Uvarint(c.size()) + Uvarint(d.size()) + c + d + e;
}

// Lower-case hex, the only spelling of a digest that the index accepts.
std::string Hex(const std::string& s) {
  Sha256 h;
  h.Update(s.data(), s.size());
  return Sha256::Hex(h.Sum());
}

// Gives the output only when Patch succeeds; bytes written before a failure are dropped with the
// writer.
base::Result<std::string> RunPatch(const std::string& old, const std::string& patch, int64_t new_size) {
  StringReaderAt o(old), p(patch);
  StringWriter w;
  if (base::Error e = Patch(w, new_size, o, o.size(), p, p.size())) return e;
  return w.s;
}

TEST(Patch, Steps) {
  std::string old = "abcdefgh";
  std::string diff = {1, 1, 0, 0};
  // In "add and copy", "abcd" plus 1, 1, 0, 0 gives "bccd" and "XYZ" follows; the position goes
  // from 4 to 6, so the last add yields "gh". In "outside old" the position starts at -2: two
  // zeros plus 'A', 'B' give "AB", then "ab" plus ones gives "bc", and the seek to 8 leaves only
  // zeros to add to.
  struct Case {
    const char* what;
    std::vector<Triple> ts;
    std::string diff, extra;
    int64_t new_size;
    // Because an empty text stands for failure, this table can't expect an empty output.
    std::string want;  // empty: "damaged patch"
  } cases[] = {
      {"add and copy", {{4, 3, 2}, {2, 0, 0}}, {1, 1, 0, 0, 0, 0}, "XYZ", 9, "bccdXYZgh"},
      // An add before the start and past the end reads zeros there.
      {"outside old", {{0, 0, -2}, {4, 0, 6}, {4, 0, 0}}, {'A', 'B', 1, 1, 1, 1, 1, 1}, "", 8,
       std::string("ABbc") + "\x01\x01\x01\x01"},
      {"extra runs short", {{0, 4, 0}}, "", "XYZ", 4, ""},
      {"diff runs short", {{4, 0, 0}}, {1, 1}, "", 4, ""},
      {"add above the rest", {{5, 0, 0}}, std::string(5, '\0'), "", 4, ""},
      {"copy above the rest", {{2, 3, 0}}, {0, 0}, "xyz", 4, ""},
      {"output left over", {{2, 0, 0}}, {0, 0}, "", 3, ""},
      {"final seek beyond 2^40", {{1, 0, (int64_t(1) << 40)}}, {0}, "", 1, ""},
      {"seek beyond 2^40 before a triple", {{0, 0, (int64_t(1) << 40) + 1}, {1, 0, 0}}, {0}, "", 1,
       ""},
  };
  for (const auto& c : cases) {
    auto got = RunPatch(old, MakePatch(c.ts, c.diff, c.extra), c.new_size);
    if (c.want.empty()) {
      EXPECT_EQ(got.error().Message(), "damaged patch") << c.what;
    } else {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error().Message();
      // A failed row is reported without ending the loop, so the result must be checked again
      // before it is read.
      if (got.ok()) {
        EXPECT_EQ(*got, c.want) << c.what;
      }
    }
  }
  // Malformed headers.
  for (std::string p : {std::string(), Uvarint(1), std::string(11, '\xff'),
                        Uvarint(100) + Uvarint(0) + Uvarint(0),  // N above new size + 1
                        Uvarint(0) + Uvarint(50) + Uvarint(0)}) {  // C past the block
    // An empty patch ends before its first number and a lone count before its sizes, while eleven
    // 0xff bytes exceed the ten that a 64-bit number can take.
    EXPECT_EQ(RunPatch(old, p, 4).error().Message(), "damaged patch");
  }
}

struct Trees {
  // Must stay the first member: members are initialized in declaration order, and both paths below
  // are taken from this folder.
  testkit::TempDir t;
  std::string old_dir = t.MakeDir("X.app").string();
  // Only the parent folder "stage" is created. The new tree itself must be absent when ApplyDelta
  // starts.
  std::string new_dir = t.Path("stage/X.app").string();
  Trees() {
    t.WriteFile("X.app/Contents/MacOS/x", "old binary contents");
    t.WriteFile("X.app/Contents/keep", "kept");
    t.MakeDir("stage");
  }
  // The default versions match most indexes here, so a refusal comes from the delta's content and
  // not from its version pair.
  base::Error Apply(const std::string& delta, const char* from = "1.0", const char* to = "1.1") {
    StringReaderAt r(delta);
    return ApplyDelta(r, r.size(), from, to, old_dir, new_dir);
  }
};

TEST(ApplyDelta, BuildsTheNewTree) {
  Trees tr;
  std::string stored = RawDeflate("brand new");
  // Adding 19 zero bytes keeps the whole old file, "old binary contents", and the four extra bytes
  // append " v11".
  std::string patch = MakePatch({{19, 4, 0}}, std::string(19, '\0'), " v11");
  std::string want_x = "old binary contents v11";
  // The five entries show the five kinds: "from" with "data" is a patch, "data" alone a stored
  // file, "from" alone a copy, then a link and a folder. Modes are decimal in JSON: 493 is 0755,
  // 292 is 0444 and 420 is 0644. Doubled braces are literal ones for fmt.
  std::string index = fmt::format(
      R"({{"from":"1.0","version":"1.1","entries":[
        {{"path":"Contents/MacOS/x","mode":493,"size":{},"sha256":"{}","from":"Contents/MacOS/x","data":{}}},
        {{"path":"Contents/Resources/deep/new","mode":292,"size":9,"sha256":"{}","data":{}}},
        {{"path":"Contents/keep","mode":420,"size":4,"sha256":"{}","from":"Contents/keep"}},
        {{"path":"Contents/Resources/deep/up","link":"../new-link-target"}},
        {{"path":"Contents/empty","dir":true}}]}})",
      want_x.size(), Hex(want_x), patch.size(), Hex("brand new"), stored.size(), Hex("kept"));
  // The payload pieces must stand in the order of their entries, since the index gives only
  // lengths and no offsets.
  ASSERT_FALSE(tr.Apply(MakeDelta(index, patch + stored))) << "";
  EXPECT_EQ(*tr.t.ReadFile("stage/X.app/Contents/MacOS/x"), want_x);
  EXPECT_EQ(*tr.t.ReadFile("stage/X.app/Contents/Resources/deep/new"), "brand new");
  EXPECT_EQ(*tr.t.ReadFile("stage/X.app/Contents/keep"), "kept");
  EXPECT_EQ(fs::status(tr.t.Path("stage/X.app/Contents/Resources/deep/new")).permissions() &
                fs::perms::all,
            static_cast<fs::perms>(0444));
  EXPECT_EQ(fs::status(tr.t.Path("stage/X.app/Contents/MacOS/x")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::is_directory(tr.t.Path("stage/X.app/Contents/empty")));
  EXPECT_EQ(fs::read_symlink(tr.t.Path("stage/X.app/Contents/Resources/deep/up")),
            "../new-link-target");
}

TEST(ApplyDelta, Refusals) {
  // The rest of a valid copy entry, so that in the case using it the surplus payload byte is the
  // only thing wrong.
  const std::string kept = fmt::format(R"("size":4,"sha256":"{}","from":"Contents/keep")", Hex("kept"));
  auto idx = [](const std::string& entries) {
    return R"({"from":"1.0","version":"1.1","entries":[)" + entries + "]}";
  };
  // The data lengths must add up to the payload exactly; a byte more or less is refused. In "copy
  // longer than size" and "stored longer than size" the digest fits the shortened content, so
  // cutting the output at the stated size would wrongly pass; the real length has to be checked.
  struct Case {
    const char* what;
    std::string delta;
    std::string want;
  } cases[] = {
      {"short file", "ruvo delta", "not a delta update"},
      {"other text", "ruvo patch 1\nxxxxxxxx", "not a delta update"},
      {"index past the end", "ruvo delta 1\n" + Uvarint(1000) + "abc", "damaged delta update"},
      {"malformed varint", "ruvo delta 1\n" + std::string(11, '\xff'), "damaged delta update"},
      {"index not deflate", "ruvo delta 1\n" + Uvarint(3) + "abc", "damaged delta update"},
      {"index not JSON", MakeDelta("{", ""), "damaged delta update"},
      {"index too large", MakeDelta(std::string((16 << 20) + 1, ' '), ""), "damaged delta update"},
      {"other versions", MakeDelta(R"({"from":"0.9","version":"1.1","entries":[]})", ""),
       "the delta updates 0.9 to 1.1, not 1.0 to 1.1"},
      {"payload one byte long", MakeDelta(idx("{\"path\":\"k\"," + kept + "}"), "x"),
       "damaged delta update"},
      {"payload one byte short", MakeDelta(idx(R"({"path":"k","from":"Contents/keep","data":2})"), "x"),
       "damaged delta update"},
      {"repeated path",
       MakeDelta(idx(R"({"path":"a","dir":true},{"path":"a","dir":true})"), ""),
       "damaged delta update"},
      {"dot path", MakeDelta(idx(R"({"path":".","dir":true})"), ""), "damaged delta update"},
      {"dot-dot element", MakeDelta(idx(R"({"path":"a/../b","dir":true})"), ""),
       "damaged delta update"},
      {"empty element", MakeDelta(idx(R"({"path":"a//b","dir":true})"), ""),
       "damaged delta update"},
      {"folder with data", MakeDelta(idx(R"({"path":"a","dir":true,"data":1})"), "x"),
       "damaged delta update"},
      {"link with from", MakeDelta(idx(R"({"path":"a","link":"b","from":"c"})"), ""),
       "damaged delta update"},
      {"file with nothing", MakeDelta(idx(R"({"path":"a","size":0})"), ""), "damaged delta update"},
      {"negative size", MakeDelta(idx(R"({"path":"a","from":"b","size":-1})"), ""),
       "damaged delta update"},
      {"from climbs", MakeDelta(idx(R"({"path":"a","from":"../X.app/x"})"), ""),
       "damaged delta update"},
      {"top link climbs", MakeDelta(idx(R"({"path":"l","link":"../x"})"), ""),
       R"(delta update link "l" points outside the app)"},
      {"absolute link", MakeDelta(idx(R"({"path":"a/b/l","link":"/etc"})"), ""),
       R"(delta update link "a/b/l" points outside the app)"},
      {"link chain", MakeDelta(idx(R"({"path":"a","link":"."},{"path":"a/b","link":"../x"})"), ""),
       R"(delta update link "a/b" points outside the app)"},
      {"wrong digest",
       MakeDelta(idx(R"({"path":"k","size":4,"sha256":"00","from":"Contents/keep"})"), ""),
       "the delta update made k wrong"},
      {"upper-case digest",
       MakeDelta(idx(fmt::format(R"({{"path":"k","size":4,"sha256":"{}","from":"Contents/keep"}})",
                                 [] {
                                   std::string h = Hex("kept");
                                   // Only the letters change, so the digest is the same value in
                                   // other spelling; the comparison is by exact text.
                                   for (char& c : h) c = static_cast<char>(toupper(c));
                                   return h;
                                 }())),
                 ""),
       "the delta update made k wrong"},
      {"copy longer than size",
       MakeDelta(idx(fmt::format(R"({{"path":"k","size":3,"sha256":"{}","from":"Contents/keep"}})",
                                 Hex("kep"))),
                 ""),
       "the delta update made k wrong"},
      {"copy shorter than size",
       MakeDelta(idx(fmt::format(R"({{"path":"k","size":5,"sha256":"{}","from":"Contents/keep"}})",
                                 Hex("kept"))),
                 ""),
       "the delta update made k wrong"},
      {"stored longer than size",
       MakeDelta(idx(fmt::format(R"({{"path":"k","size":2,"sha256":"{}","data":{}}})", Hex("ab"),
                                 RawDeflate("abc").size())),
                 RawDeflate("abc")),
       "the delta update made k wrong"},
      {"from a folder", MakeDelta(idx(R"({"path":"k","size":0,"from":"Contents"})"), ""),
       "Contents is not a file"},
  };
  for (const auto& c : cases) {
    // Fresh trees for each case, because the new tree must not exist yet and nothing left by an
    // earlier case may count.
    Trees tr;
    EXPECT_EQ(tr.Apply(c.delta).Message(), c.want) << c.what;
  }
}

// A source may pass through a link of the old tree as long as it ends inside it: "inside" leads to
// keep and is copied. The escaping link "esc" is harmless there because no entry uses it.
TEST(ApplyDelta, OldTreeLinksStayInside) {
  Trees tr;
  tr.t.WriteFile("secret", "outside");
  fs::create_symlink("../../secret", tr.t.Path("X.app/Contents/esc"));
  fs::create_symlink("keep", tr.t.Path("X.app/Contents/inside"));
  std::string ok = fmt::format(
      R"({{"from":"1.0","version":"1.1","entries":[{{"path":"k","size":4,"sha256":"{}","from":"Contents/inside"}}]}})",
      Hex("kept"));
  EXPECT_FALSE(tr.Apply(MakeDelta(ok, "")));
  Trees tr2;
  tr2.t.WriteFile("secret", "outside");
  fs::create_symlink("../../secret", tr2.t.Path("X.app/Contents/esc"));
  // Size and digest are right for the outside file, so only the link check can make this delta
  // fail.
  std::string bad = fmt::format(
      R"({{"from":"1.0","version":"1.1","entries":[{{"path":"k","size":7,"sha256":"{}","from":"Contents/esc"}}]}})",
      Hex("outside"));
  EXPECT_TRUE(tr2.Apply(MakeDelta(bad, "")));
  // Beyond the error, the outside content must not have reached the new tree. The existence check
  // comes first so that the file is read only when it is there.
  EXPECT_FALSE(fs::exists(tr2.t.Path("stage/X.app/k")) &&
               *tr2.t.ReadFile("stage/X.app/k") == "outside");
}

// The file a/b/c comes before the entry for its folder, so its parents are made on demand and the
// later folder entry must accept the one already there.
TEST(ApplyDelta, EntryBeforeItsFolderAndExistingTarget) {
  Trees tr;
  std::string stored = RawDeflate("n");
  std::string index = fmt::format(
      R"({{"from":"1.0","version":"1.1","entries":[{{"path":"a/b/c","mode":420,"size":1,"sha256":"{}","data":{}}},{{"path":"a/b","dir":true}}]}})",
      Hex("n"), stored.size());
  // The first run builds the tree; the same delta is applied again below and must then fail on the
  // existing target.
  EXPECT_FALSE(tr.Apply(MakeDelta(index, stored)));
  EXPECT_EQ(*tr.t.ReadFile("stage/X.app/a/b/c"), "n");
  // The new tree must not exist yet.
  EXPECT_TRUE(tr.Apply(MakeDelta(index, stored)));
}

}  // namespace
}  // namespace ruvo::update
