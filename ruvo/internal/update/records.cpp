/*
 * Holds the update records' lookups and checks: finding a delta by its starting version, decoding
 * a public key, verifying an Ed25519 signature and ordering version strings. Keys and signatures
 * arrive as base64 text and are checked for their exact decoded length before OpenSSL sees them.
 * Compare splits a version into core and pre-release, and CompareFields orders each of these by
 * its dotted fields.
 */
#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "ruvo/internal/update/update.h"

namespace ruvo::update {

// Returns the first match or null. The pointer leads into this manifest's own list, so it is valid
// only while that list is unchanged.
const update::Delta* Manifest::Delta(std::string_view from) const {
  for (const auto& d : Deltas)
    if (d.From == from) return &d;
  return nullptr;
}

std::optional<std::string> DecodeBase64(std::string_view text) { return base::DecodeBase64(text, true); }

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  // Trimming both ends lets a key read from a file with a final newline parse.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\v' || text.front() == '\f'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\v' || text.back() == '\f'))
    text.remove_suffix(1);
  auto raw = DecodeBase64(text);
  if (!raw || raw->size() != 32) return base::Error::New("invalid update public key");
  PublicKey k;
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

// Bad base64, a wrong length, an OpenSSL failure and a mismatch all give the same error.
base::Error Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  const auto bad = [] { return base::Error::New("the update is not signed with the app's key"); };
  auto sig = DecodeBase64(signature);
  if (!sig || sig->size() != 64) return bad();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return bad();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument must be null and the message is passed in
  // one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return bad();
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                            sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
  // exactly 1 counts as success.
  if (ok != 1) return bad();
  return {};
}

namespace {

std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
    if (s.size() == 1) return std::nullopt;
  }
  uint64_t v = 0;
  // The negative range reaches one further: 2^63 against 2^63 - 1.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, so v * 10 + d cannot pass the limit.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Empty text gives one empty field, and "1..2" gives three. The views point into the caller's
// text.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int CompareFields(std::string_view a, std::string_view b) {
  auto fa = SplitDots(a), fb = SplitDots(b);
  for (size_t i = 0; i < fa.size() || i < fb.size(); ++i) {
    std::string_view x = i < fa.size() ? fa[i] : std::string_view();
    std::string_view y = i < fb.size() ? fb[i] : std::string_view();
    if (x == y) continue;
    // A missing field ranks lowest, so "1.2" comes before "1.2.0".
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    auto nx = ParseInt64(x), ny = ParseInt64(y);
    // Numbers rank below text, and text is compared bytewise. Digits too large for 64 bits count
    // as text.
    if (!nx) {
      if (!ny) return x < y ? -1 : 1;
      return 1;
    }
    if (!ny) return -1;
    // Equal numbers spelled differently, such as "01" and "1", fall through to the next field.
    if (*nx != *ny) return *nx < *ny ? -1 : 1;
  }
  return 0;
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  auto prep = [](std::string_view v, std::string_view* core, std::string_view* pre) {
    if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
    // The build part is cut off first, so a hyphen inside it is not taken for the start of a
    // pre-release.
    v = v.substr(0, v.find('+'));
    size_t dash = v.find('-');
    *core = v.substr(0, dash);
    *pre = dash == std::string_view::npos ? std::string_view() : v.substr(dash + 1);
  };
  std::string_view ca, pa, cb, pb;
  prep(a, &ca, &pa);
  prep(b, &cb, &pb);
  if (int c = CompareFields(ca, cb)) return c;
  if (pa == pb) return 0;
  // With equal cores, the version without a pre-release is higher: 2.0.0 comes after 2.0.0-rc.1.
  if (pa.empty()) return 1;
  if (pb.empty()) return -1;
  return CompareFields(pa, pb);
}

}  // namespace ruvo::update
