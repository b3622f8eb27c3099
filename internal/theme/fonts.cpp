/*
 * Turns the font table into toolkit registrations or into CSS with the font bytes inlined, and
 * holds the interface scale and sans family as process-wide state. Both font paths walk kFonts and
 * fetch bytes through fontFile, which aborts when the reader has none. The scale and the family
 * are each one atomic, so readers take no lock; setting a family other than the default takes
 * familiesMu to find or add its text.
 */
#include "internal/theme/fonts.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/strconv.h"
#include "ruvo/ui/fonts.h"

namespace nadro::theme {

namespace {

constexpr std::string_view kSans = "Space Grotesk";

std::atomic<uint32_t> scaleBits{0};  // the float's bits; 0 reads as 1

// Every family ever set, kept for the life of the program, so a reader can
// hold the text it was handed without a count; the current one is a single
// atomic pointer (null: never set).
std::atomic<const std::string*> sansFamily{nullptr};
std::mutex familiesMu;

const std::string& defaultSans() {
  static const std::string s(kSans);
  return s;
}

// Gives equal texts one address. The vector may grow and move its pointers, but the strings they
// own stay put, so addresses handed out earlier remain valid. The default family skips the lock
// and the list.
const std::string* interned(std::string_view family) {
  if (family == kSans) return &defaultSans();
  static std::vector<std::unique_ptr<const std::string>>* kept = new std::vector<std::unique_ptr<const std::string>>;
  std::lock_guard lock(familiesMu);
  for (const auto& k : *kept)
    if (*k == family) return k.get();
  kept->push_back(std::make_unique<const std::string>(family));
  return kept->back().get();
}

// An empty file passes as an empty view; only a missing one aborts. The view must point into
// storage the reader keeps, since path ends with this call.
std::string_view fontFile(const FontReader& read, std::string_view file) {
  std::string path = "fonts/" + std::string(file);
  std::optional<std::string_view> data = read(path);
  if (!data) {
    std::fprintf(stderr, "theme: the embedded font %s is missing\n", path.c_str());
    std::abort();
  }
  return *data;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and 0 bytes
// give 0.
size_t encodedLen(size_t n) { return (n + 2) / 3 * 4; }

// Writes the Base64 of data at out, which has encodedLen(data.size()) room.
void encodeInto(char* out, std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  // One or two bytes are left. "ab" becomes 0x616200, whose top three sextets 24, 22 and 8 give
  // "YWI", then one "=". A single byte gets two.
  if (size_t rest = n - i) {
    uint32_t v = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

}  // namespace

std::string encodeBase64(std::string_view data) {
  std::string out(encodedLen(data.size()), '\0');
  encodeInto(out.data(), data);
  return out;
}

base::Error registerFonts(const FontReader& read, const FontRegistrar& reg) {
  for (const FontData& f : kFonts) {
    if (base::Error err = reg(fontFile(read, f.File), f.Family))
      return base::Wrap(err, fmt::format("register {}", f.File));
  }
  return {};
}

base::Error RegisterFonts() {
  return registerFonts(EmbeddedFile, [](std::string_view data, std::string_view family) {
    return ruvo::ui::RegisterFont(data, family);
  });
}

std::string fontFaceCSS(const FontReader& read) {
  // data is only a view, so the reader's bytes must last until the second loop has encoded them.
  struct Rule {
    std::string head;
    std::string_view data;
  };
  std::vector<Rule> rules;
  size_t total = 0;
  for (const FontData& f : kFonts) {
    if (f.Family == kNerdFamily) continue;
    Rule r{fmt::format("@font-face{{font-family:{};font-style:{};font-weight:{};src:url(data:font/ttf;base64,",
                       base::Quote(f.Family), f.Italic ? "italic" : "normal", f.Weight),
           fontFile(read, f.File)};
    // An upper bound: the tail is 21 characters, so 24 leaves 3 spare per rule. The writes below
    // are unchecked, so a longer tail needs a larger number here.
    total += r.head.size() + encodedLen(r.data.size()) + 24;
    rules.push_back(std::move(r));
  }
  constexpr std::string_view kTail = ") format(\"truetype\")}";
  std::string out;
  out.resize(total);
  char* w = out.data();
  for (const Rule& r : rules) {
    w = std::copy(r.head.begin(), r.head.end(), w);
    encodeInto(w, r.data);
    w += encodedLen(r.data.size());
    w = std::copy(kTail.begin(), kTail.end(), w);
  }
  out.resize(size_t(w - out.data()));
  return out;
}

std::string FontFaceCSS() { return fontFaceCSS(EmbeddedFile); }

float FontScale() {
  uint32_t bits = scaleBits.load(std::memory_order_relaxed);
  return bits == 0 ? 1.0f : std::bit_cast<float>(bits);
}

void SetAppFontSize(int size) {
  float scale = size <= 0 ? 1.0f : static_cast<float>(size) / 13.0f;
  // A stored scale is above zero, so its bits can't be mistaken for the unset 0. Relaxed order is
  // enough because no other data is published through this value.
  scaleBits.store(std::bit_cast<uint32_t>(scale), std::memory_order_relaxed);
}

float FS(float size) { return size * FontScale(); }

int FW(int weight) { return weight > 400 ? weight - 100 : weight; }

const std::string& SansFamily() {
  const std::string* s = sansFamily.load(std::memory_order_acquire);
  return s ? *s : defaultSans();
}

bool SetSansFamily(std::string_view family) {
  if (family.empty()) family = kSans;
  // The release half makes the string's contents visible to readers that load the pointer with
  // acquire. The exchange also yields the previous family in the same step, with null counting as
  // the default.
  const std::string* old = sansFamily.exchange(interned(family), std::memory_order_acq_rel);
  if (!old) return family != kSans;
  return *old != family;
}

terminal::Font TerminalFont(int size) {
  terminal::Font f;
  f.Family = "JetBrainsMono Nerd Font, JetBrains Mono, monospace";
  f.Size = static_cast<float>(size);
  return f;
}

}  // namespace nadro::theme
