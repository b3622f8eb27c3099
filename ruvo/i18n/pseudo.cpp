/*
 * Rewrites messages for two test locales, one with accented letters, brackets and padding, one
 * with forced right-to-left runs. Literal pieces go through text and inserted values through
 * placeholder, both appending to out, and wrap finishes the message. Accents counts characters in
 * text and uses the count in wrap, so wrap must come last and an instance serves one message.
 */
#include "ruvo/i18n/pseudo.h"

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "ruvo/i18n/tags.h"

namespace ruvo::i18n {
namespace {

// Indexed by r - 'a', so the entries must follow the alphabet; kUpper works the same way from 'A'.
constexpr char32_t kLower[26] = {0x00E5, 0x0180, 0x00E7, 0x00F0, 0x00E9, 0x0192, 0x011D,
                                 0x0125, 0x00EE, 0x0135, 0x0137, 0x013C, 0x0271, 0x00F1,
                                 0x00F6, 0x00FE, 0x01EB, 0x0155, 0x0161, 0x0163, 0x00FB,
                                 0x1E7D, 0x0175, 0x1E8B, 0x00FD, 0x017E};
constexpr char32_t kUpper[26] = {0x00C5, 0x0181, 0x00C7, 0x00D0, 0x00C9, 0x0191, 0x011C,
                                 0x0124, 0x00CE, 0x0134, 0x0136, 0x013B, 0x1E40, 0x00D1,
                                 0x00D6, 0x00DE, 0x01EA, 0x0154, 0x0160, 0x0162, 0x00DB,
                                 0x1E7C, 0x0174, 0x1E8A, 0x00DD, 0x017D};
constexpr const char* kWords[20] = {
    "one",     "two",     "three",     "four",     "five",    "six",      "seven",
    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

// Appends one code point as UTF-8: U+00E5 becomes the bytes C3 A5.
void putRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}


// Direction controls as UTF-8 bytes. kRLO forces right-to-left order until kPDF ends it, so the
// two must be written as a pair.
const char kRLM[] = "\xE2\x80\x8F";
const char kRLO[] = "\xE2\x80\xAE";
const char kPDF[] = "\xE2\x80\xAC";

}  // namespace

// Compares the normalized tag without extensions, so en_XA.UTF-8 counts too. Text that does not
// parse normalizes to empty and gives kNone.
PseudoKind pseudoKind(std::string_view locale) {
  std::string n = Normalize(locale);
  std::string_view t = stripExtensions(n);
  if (t == "en-XA") return PseudoKind::kAccents;
  if (t == "ar-XB") return PseudoKind::kBidi;
  return PseudoKind::kNone;
}

bool IsPseudo(std::string_view tag) { return pseudoKind(tag) != PseudoKind::kNone; }

void Accents::placeholder(std::string_view value, std::string& out) { out += value; }

void Accents::text(std::string_view piece, std::string& out) {
  size_t i = 0;
  while (i < piece.size()) {
    auto [r, n] = base::utf::DecodeRune(piece.substr(i));
    if (r >= 'a' && r <= 'z') {
      putRune(out, kLower[r - 'a']);
    } else if (r >= 'A' && r <= 'Z') {
      putRune(out, kUpper[r - 'A']);
    } else {
      out.append(piece.substr(i, size_t(n)));
    }
    i += size_t(n);
    // Counts characters, not bytes; placeholder values are left out.
    length++;
  }
}

std::string Accents::wrap(std::string msg) {
  std::string out = "[";
  out += msg;
  // Two fifths of the length, rounded up. For 12 characters the target is 5, and the words one and
  // two add 8 with their spaces, since words are added whole. A length of 0 adds just the
  // brackets.
  long target = (2 * length + 4) / 5;
  long added = 0;
  for (int w = 0; added < target; w = (w + 1) % 20) {
    out += ' ';
    out += kWords[w];
    added += 1 + long(std::string_view(kWords[w]).size());
  }
  out += ']';
  return out;
}

void Bidi::placeholder(std::string_view value, std::string& out) {
  out += kRLM;
  out += value;
  out += kRLM;
}

// Splits the piece into runs of space and non-space. Spaces stay outside the overrides, so the
// order is forced within a word and not across the whole piece.
void Bidi::text(std::string_view piece, std::string& out) {
  size_t i = 0;
  while (i < piece.size()) {
    size_t start = i;
    auto [r0, n0] = base::utf::DecodeRune(piece.substr(i));
    bool space = base::IsSpace(r0);
    i += size_t(n0);
    while (i < piece.size()) {
      auto [r, n] = base::utf::DecodeRune(piece.substr(i));
      if (base::IsSpace(r) != space) break;
      i += size_t(n);
    }
    std::string_view run = piece.substr(start, i - start);
    if (space) {
      out += run;
    } else {
      out += kRLM;
      out += kRLO;
      out += run;
      out += kPDF;
      out += kRLM;
    }
  }
}

std::string Bidi::wrap(std::string msg) { return msg; }

}  // namespace ruvo::i18n
