// Against real tools: OpenSSL signatures, GNU tar and python's tarfile
// archives, and bsdiff patches rewritten into the delta format.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/internal/update/streams_test.h"
#include "ruvo/internal/update/update.h"
#include "testing/temp_dir.h"
#include "testing/paths.h"

namespace ruvo::update {
namespace {

namespace fs = std::filesystem;
using namespace testio;
// The slash at the end lets script names such as "mktar.py" be appended directly.
const std::string kData = std::string(NADRO_PACKAGE_DIR) + "/testdata/";

// Runs argv[0] with the rest as arguments, so argv must not be empty. A failing command throws
// with its combined output, which ends the calling test; a diff call is therefore an assertion in
// itself, since diff exits non-zero when the trees differ.
std::string Sh(std::vector<std::string> argv, const std::string& dir = "") {
  std::string name = argv[0];
  argv.erase(argv.begin());
  base::os::Cmd cmd(name, argv);
  cmd.dir = dir;
  auto out = cmd.CombinedOutput();
  if (!out.ok()) throw std::runtime_error(name + ": " + out.err.Message() + "\n" + out.output);
  return out.output;
}

// Packs up to three bytes into 24 bits and writes them as four digits. Missing bytes become "=":
// the single byte "M" (0x4D) gives "TQ==".
std::string Base64(const std::string& raw) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < raw.size(); i += 3) {
    // The uint8_t cast stops sign extension. A byte of 0x80 or more would otherwise set the high
    // bits of n and index far past the digit table.
    uint32_t n = uint32_t(uint8_t(raw[i])) << 16;
    if (i + 1 < raw.size()) n |= uint32_t(uint8_t(raw[i + 1])) << 8;
    if (i + 2 < raw.size()) n |= uint8_t(raw[i + 2]);
    out += k[n >> 18];
    out += k[(n >> 12) & 63];
    out += i + 1 < raw.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? k[n & 63] : '=';
  }
  return out;
}

// Returns the 32 raw digest bytes, not hex text, because the signature is made over these bytes.
std::string Digest(const std::string& data) {
  Sha256 h;
  h.Update(data.data(), data.size());
  auto d = h.Sum();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// An Ed25519 key made by openssl: the private key file and the public key text.
struct Key {
  std::string pem, pub;
};

// The DER form of an Ed25519 public key ends with the 32 raw key bytes, so the tail is cut off and
// encoded in the form that ParsePublicKey takes.
Key MakeKey(const testkit::TempDir& t, const std::string& name) {
  std::string pem = t.Path(name + ".pem").string();
  Sh({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem});
  std::string der = t.Path(name + ".der").string();
  Sh({"openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der});
  std::string raw = *base::os::ReadFile(der);
  return {pem, Base64(raw.substr(raw.size() - 32))};
}

// Signs the message bytes as they are. The names msg.bin and sig.bin are fixed, so each call
// overwrites the results of the one before.
std::string Sign(const testkit::TempDir& t, const Key& k, const std::string& message) {
  t.WriteFile("msg.bin", message);
  Sh({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", k.pem, "-in", t.Path("msg.bin").string(),
       "-out", t.Path("sig.bin").string()});
  return Base64(*t.ReadFile("sig.bin"));
}

TEST(Verify, OpenSSLSignatures) {
  testkit::TempDir t;
  Key key = MakeKey(t, "app"), other = MakeKey(t, "other");
  std::string digest = Digest("the archive's bytes");
  std::string sig = Sign(t, key, digest);
  auto pub = ParsePublicKey(key.pub);
  ASSERT_TRUE(pub.ok());
  // A false error is the nil error, so this line expects the signature to be accepted.
  EXPECT_FALSE(Verify(*pub, digest, sig));

  std::string flipped_digest = digest;
  flipped_digest[5] ^= 0x10;
  // Reads the raw signature that Sign left behind; another Sign call before this line would change
  // what is tampered with.
  std::string raw_sig = *t.ReadFile("sig.bin");
  raw_sig[40] ^= 0x01;
  auto other_pub = ParsePublicKey(other.pub);
  // Each case departs from the accepted call in one respect. For the short signature, 84 base64
  // digits hold only 63 of the 64 bytes, and the "==" after them belongs to no full group.
  struct Case {
    const char* what;
    PublicKey key;
    std::string message, signature;
  } cases[] = {
      {"flipped message bit", *pub, flipped_digest, sig},
      {"flipped signature bit", *pub, digest, Base64(raw_sig)},
      {"another key", *other_pub, digest, sig},
      {"signature over the file, not its digest", *pub, "the archive's bytes", sig},
      {"not base64", *pub, digest, "!!" + sig.substr(2)},
      {"short signature", *pub, digest, sig.substr(0, 84) + "=="},
  };
  // All refusals share one message, so a caller can't tell a malformed signature from a wrong one.
  for (const auto& c : cases)
    EXPECT_EQ(Verify(c.key, c.message, c.signature).Message(),
              "the update is not signed with the app's key")
        << c.what;
}

// Streams the archive from a descriptor instead of from memory. The descriptor is closed here once
// extraction has ended, whether it succeeded or not.
base::Error ExtractFile(const std::string& tgz, const std::string& dest) {
  int fd = ::open(tgz.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::os::NewPathError("open", tgz, errno);
  FdStream s(fd);
  base::Error e = ExtractArchive(s, dest);
  ::close(fd);
  return e;
}

TEST(ExtractArchive, GnuTarTree) {
  testkit::TempDir t;
  t.WriteFile("src/X.app/Contents/MacOS/x", "#!/bin/sh\necho new\n");
  t.WriteFile("src/X.app/Contents/Info.plist", "<plist/>");
  // A 120-character folder name doesn't fit the 100-byte name field of a tar header, so GNU tar
  // has to store it by its long-name extension.
  t.WriteFile("src/X.app/Contents/Resources/" + std::string(120, 'l') + "/deep", "long name");
  fs::permissions(t.Path("src/X.app/Contents/MacOS/x"), static_cast<fs::perms>(0755));
  fs::permissions(t.Path("src/X.app/Contents/Info.plist"), static_cast<fs::perms>(0444));
  fs::create_symlink("../Info.plist", t.Path("src/X.app/Contents/MacOS/info"));
  t.MakeDir("src/X.app/Contents/Empty");
  Sh({"tar", "-czf", t.Path("x.tar.gz").string(), "-C", t.Path("src").string(), "X.app"});
  ASSERT_FALSE(ExtractFile(t.Path("x.tar.gz").string(), t.Path("stage").string()));
  // Links are compared as links, and an empty folder missing from the stage counts as a
  // difference. Modes are not compared by diff, hence the separate permission checks below.
  Sh({"diff", "-r", "--no-dereference", t.Path("src").string(), t.Path("stage").string()});
  EXPECT_EQ(fs::status(t.Path("stage/X.app/Contents/Info.plist")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0444));
  EXPECT_EQ(fs::status(t.Path("stage/X.app/Contents/MacOS/x")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
}

TEST(ExtractArchive, HostileTarfileArchives) {
  struct Case {
    const char* kind;
    std::string want;
  } cases[] = {
      {"dotdot", R"(invalid path in update archive: "X.app/../../x")"},
      {"absolute", R"(invalid path in update archive: "/tmp/x")"},
      {"chain", R"(update archive link "a/b" points outside the app)"},
      {"deepchain", R"(update archive link "d/e/f" points outside the app)"},
      {"hardlink", R"(unsupported entry in update archive: "h")"},
      {"chardev", R"(unsupported entry in update archive: "null")"},
      {"blockdev", R"(unsupported entry in update archive: "sda")"},
      {"longname", "invalid path in update archive: \"X.app/" + std::string(150, 'n') + "/../../../x\""},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    std::string tgz = t.Path("h.tar.gz").string();
    Sh({"python3", kData + "mktar.py", c.kind, tgz});
    // The target lies two levels down, so a name that climbs one level above the stage would land
    // at out/x and one that climbs two at x. Both places are checked after the message.
    EXPECT_EQ(ExtractFile(tgz, t.Path("out/stage").string()).Message(), c.want) << c.kind;
    EXPECT_FALSE(fs::exists(t.Path("out/x"))) << c.kind;
    EXPECT_FALSE(fs::exists(t.Path("x"))) << c.kind;
  }
}

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same text on
// every run.
std::string Pseudo(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>("abcdefgh\n"[rng() % 9]);
  return s;
}

TEST(Patch, BsdiffReproducesTheNewFile) {
  testkit::TempDir t;
  std::string old = Pseudo(200000, 1);
  // Covers an insertion of 14 bytes, a removal (old bytes 140000 to 159999 are left out) and a
  // replacement block of 7000 unrelated bytes, followed by the old tail.
  std::string edited = old.substr(0, 50000) + "inserted text " + old.substr(50000, 90000) +
                       Pseudo(7000, 2) + old.substr(160000);
  // Scatters single-byte changes through the text, so that matching stretches also need non-zero
  // difference bytes.
  for (size_t i = 1000; i < edited.size(); i += 9973) edited[i] ^= 0x20;
  struct Case {
    const char* what;
    std::string old_data, new_data;
  } cases[] = {
      {"edited", old, edited},
      {"shrunk", old, old.substr(100, 5000)},
      {"from one byte", "a", Pseudo(3000, 3)},
      {"to one byte", old.substr(0, 100), "b"},
  };
  for (const auto& c : cases) {
    t.WriteFile("old", c.old_data);
    t.WriteFile("new", c.new_data);
    Sh({"python3", kData + "mkdelta.py", "patch", t.Path("old").string(), t.Path("new").string(),
         t.Path("patch").string()});
    StringReaderAt o(c.old_data), p(*t.ReadFile("patch"));
    StringWriter w;
    base::Error e = Patch(w, static_cast<int64_t>(c.new_data.size()), o, o.size(), p, p.size());
    EXPECT_FALSE(e) << c.what << ": " << e.Message();
    // A plain truth check keeps a mismatch from printing both texts, which can be almost 200 kB
    // long.
    EXPECT_TRUE(w.s == c.new_data) << c.what;
  }
}

TEST(ApplyDelta, BsdiffDeltaOfABundle) {
  testkit::TempDir t;
  std::string bin = Pseudo(300000, 4);
  t.WriteFile("old/X.app/Contents/MacOS/x", bin);
  t.WriteFile("old/X.app/Contents/Info.plist", "<plist>1.0</plist>");
  t.WriteFile("old/X.app/Contents/Resources/same", "unchanged");
  // Four bytes inserted at 100000 shift the rest of the binary, so the old and new files no longer
  // line up by offset from there on.
  std::string bin2 = bin.substr(0, 100000) + "v1.1" + bin.substr(100000);
  t.WriteFile("new/X.app/Contents/MacOS/x", bin2);
  t.WriteFile("new/X.app/Contents/Info.plist", "<plist>1.1</plist>");
  t.WriteFile("new/X.app/Contents/Resources/same", "unchanged");
  t.WriteFile("new/X.app/Contents/Resources/added", "new file");
  fs::create_symlink("Resources/added", t.Path("new/X.app/Contents/alias"));
  fs::permissions(t.Path("new/X.app/Contents/MacOS/x"), static_cast<fs::perms>(0755));
  // The script takes both versions, the old tree, the new tree and the output file; the versions
  // must equal those passed to ApplyDelta below.
  Sh({"python3", kData + "mkdelta.py", "delta", "1.0", "1.1", t.Path("old/X.app").string(),
       t.Path("new/X.app").string(), t.Path("u.delta").string()});
  int fd = ::open(t.Path("u.delta").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdStream s(fd);
  // The target "built" must not exist before this call; ApplyDelta creates it.
  base::Error e = ApplyDelta(s, static_cast<int64_t>(fs::file_size(t.Path("u.delta"))), "1.0",
                             "1.1", t.Path("old/X.app").string(), t.Path("built").string());
  ::close(fd);
  ASSERT_FALSE(e) << e.Message();
  Sh({"diff", "-r", "--no-dereference", t.Path("new/X.app").string(), t.Path("built").string()});
  // The diff above says nothing about modes, so the executable bits of the patched file are
  // checked on their own.
  EXPECT_EQ(fs::status(t.Path("built/Contents/MacOS/x")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
}

}  // namespace
}  // namespace ruvo::update
