// Verifying and extracting a 200 MB bundle archive (SHA-256 of the file,
// the Ed25519 check of the digest, confined extraction) against sha256sum
// plus tar -xzf on the same file in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "base/os/file.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/internal/update/update.h"

namespace {

using namespace ruvo::update;

// The signed archive both benchmarks read, kept in a temporary directory that the destructor
// removes. The constructor's order matters: the tree is written, tar packs it, and only the
// finished file can be hashed and signed.
struct Fixture {
  std::string dir, archive, sig;
  PublicKey key{};
  Fixture() {
    dir = *base::os::MkdirTemp("", "update-bench");
    // A bundle of about 200 MB: one large binary, many small resources,
    // half random (incompressible) and half text.
    std::mt19937_64 rng(7);
    // Writes n bytes at rel inside the bundle. Random data goes in 8 bytes at a time, so a length
    // that is not a multiple of 8 keeps a zero tail.
    auto file = [&](const std::string& rel, size_t n, bool random) {
      std::string data(n, '\0');
      if (random) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
          uint64_t v = rng();
          memcpy(&data[i], &v, 8);
        }
      } else {
        // The literal has 15 characters, so the index modulo 15 stays inside it.
        for (size_t i = 0; i < n; ++i) data[i] = "let x = value;\n"[(i * 7 + rng() % 3) % 15];
      }
      std::string path = dir + "/src/X.app/" + rel;
      base::os::MkdirAll(path.substr(0, path.rfind('/')), 0755);
      base::os::WriteFile(path, data);
    };
    file("Contents/MacOS/x", 100u << 20, true);
    // 2,000 files of 50 KiB are about 98 MiB, close to the 100 MiB binary; i / 100 spreads them
    // over r0 to r19.
    for (int i = 0; i < 2000; ++i) file("Contents/Resources/r" + std::to_string(i / 100) + "/f" + std::to_string(i), 50u << 10, false);
    archive = dir + "/x.tar.gz";
    std::string cmd = "tar -czf " + archive + " -C " + dir + "/src X.app";
    if (std::system(cmd.c_str()) != 0) std::abort();
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    size_t len = key.size();
    EVP_PKEY_get_raw_public_key(pkey, key.data(), &len);
    auto digest = Digest();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named; the message signed is the archive's
    // 32-byte SHA-256.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char s[64];
    len = sizeof s;
    EVP_DigestSign(ctx, s, &len, digest.data(), digest.size());
    // 64 bytes encode to 88 characters and EVP_EncodeBlock adds a NUL, hence 89; the resize drops
    // the NUL.
    std::string b64(89, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), s, 64)));
    sig = b64;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
  }
  ~Fixture() { base::os::RemoveAll(dir); }
  std::array<unsigned char, 32> Digest() const {
    int fd = ::open(archive.c_str(), O_RDONLY);
    Sha256 h;
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) h.Update(buf.data(), static_cast<size_t>(n));
    ::close(fd);
    return h.Sum();
  }
};

// Built on the first call, which comes before the timed loop.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_VerifyAndExtract(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    state.PauseTiming();
    // Both benchmarks extract into the same directory, so it is cleared off the clock before each
    // pass.
    base::os::RemoveAll(f.dir + "/out");
    state.ResumeTiming();
    auto d = f.Digest();
    if (Verify(f.key, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), f.sig)) std::abort();
    int fd = ::open(f.archive.c_str(), O_RDONLY);
    FdStream s(fd);
    if (ExtractArchive(s, f.dir + "/out")) std::abort();
    ::close(fd);
  }
}

void BM_Sha256sumAndTar(benchmark::State& state) {
  Fixture& f = F();
  // Joined with &&, so a failure in any step reaches the exit status and aborts the run.
  const std::string cmd = "sha256sum " + f.archive + " >/dev/null && mkdir -p " + f.dir + "/out && tar -xzf " +
                          f.archive + " -C " + f.dir + "/out";
  for (auto _ : state) {
    state.PauseTiming();
    base::os::RemoveAll(f.dir + "/out");
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
}

// Wall time, because sha256sum and tar work in child processes whose CPU time is not this
// process's.
BENCHMARK(BM_VerifyAndExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sumAndTar)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
