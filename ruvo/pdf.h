// A small, strict PDF reader (classic cross-reference tables, single
// indirect objects, stream data), the reading and rewriting of ToUnicode
// maps, and the repair of printed PDFs whose text maps give CJK radicals
// where the page had ideographs. Anything unusual is refused with
// errUnsupportedPDF; the repair then leaves the file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ruvo {

// "ruvo: unsupported PDF": every refusal of the reader, the maps and the repair.
extern const base::Error errUnsupportedPDF;
// The tokenizer reached the end of its data.
extern const base::Error errPDFEnd;

// Largest decoded stream: 64 MiB.
inline constexpr size_t pdfMaxStream = size_t{64} << 20;
// Most mappings per ToUnicode map and per block count.
inline constexpr size_t pdfMaxMappings = 0x100000;
// Totals of one repair, past which the file is left alone.
inline constexpr size_t pdfRepairMaxDecoded = size_t{256} << 20;
inline constexpr size_t pdfRepairMaxMappings = 4 * pdfMaxMappings;

enum pdfKind : uint8_t {
  pdfOther = 0,  // true, false, null and real numbers
  pdfInteger = 1,
  pdfReference = 2,
  pdfName = 3,
  pdfLiteral = 4,
  pdfHexString = 5,
  pdfArray = 6,
  pdfDictionary = 7,
};

struct pdfEntry;

struct pdfValue {
  pdfKind kind = pdfOther;
  std::string raw;  // the value's bytes as written
  int64_t n = 0;    // an integer's value, a reference's object number
  int64_t gen = 0;  // a reference's generation
  std::vector<pdfEntry> entries;  // a dictionary's, in written order
  std::vector<pdfValue> list;     // an array's

  // A dictionary's value for the key text, or null.
  const pdfValue* get(std::string_view key) const;
  // Whether this is a name whose decoded text is `text`.
  bool named(std::string_view text) const;
  // "<<" and " key value" for every entry not in `keys`, without the closing.
  std::string dictionaryWithout(std::initializer_list<std::string_view> keys) const;
};

struct pdfEntry {
  std::string key;  // decoded
  std::string raw;  // as written, with its "/"
  pdfValue value;
};

bool pdfWhite(unsigned char c);
bool pdfDelimiter(unsigned char c);
// The decoded text of a name token (with its "/").
base::Result<std::string> pdfNameText(std::string_view token);
// The digits of a hex string token, upper-cased, without white space.
base::Result<std::string> pdfHex(std::string_view token);

struct pdfToken {
  std::string text;
  size_t start = 0, end = 0;
};

struct pdfParser {
  std::string_view data;
  size_t pos = 0;

  // The next token; errPDFEnd at the end of the data.
  base::Result<pdfToken> token();
  // The next token as a signed decimal integer.
  base::Result<int64_t> integer();
  // One value at nesting depth `depth` (0 at the top).
  base::Result<pdfValue> value(int depth);
};

struct pdfXref {
  int64_t offset = 0;
  int64_t gen = 0;
  bool used = false;
};

// Stream data: a view into the file, or the decoded bytes.
struct pdfStreamData {
  std::string decoded;
  std::string_view raw;
  bool isDecoded = false;
  std::string_view bytes() const { return isDecoded ? std::string_view(decoded) : raw; }
};

struct pdfObjectAt {
  pdfValue value;
  size_t end = 0;  // right after the value
};

struct pdfFile {
  std::string_view data;  // not owned
  std::map<int64_t, pdfXref> xref;
  pdfValue trailer;
  int64_t start = 0;  // offset after the last "startxref"
  // The in-use entries' offsets, ascending and distinct. An object's parse
  // stops at the next of them, so objects whose entries point into one
  // another (a long string holding "N 0 obj" texts) are not read again and
  // again: all parses together step over each byte at most once.
  std::vector<int64_t> offsets;
  // Bytes the object parses stepped over, for tests that count the work.
  mutable uint64_t scanned = 0;

  base::Result<pdfObjectAt> object(int64_t number, int64_t gen) const;
  base::Result<pdfStreamData> stream(const pdfValue& dict, size_t pos) const;
};

// Reads the cross-reference tables and trailers of a whole file. The file's
// bytes must outlive the result.
base::Result<pdfFile> readPDF(std::string_view data);

struct pdfMapping {
  std::string code;             // upper-case hexadecimal digits
  std::vector<uint32_t> text;   // code points
};

struct pdfCMap {
  std::string data;
  std::vector<pdfMapping> mappings;
  int64_t first = -1;  // start of the first bf block's count
  int64_t last = 0;    // right after the last bf block's end keyword
};

using RadicalTable = std::map<uint32_t, uint32_t>;

base::Result<pdfCMap> readToUnicode(std::string_view data);
// The code points of UTF-16BE text given as upper-case hexadecimal digits.
base::Result<std::vector<uint32_t>> pdfUTF16(std::string_view hex);

struct pdfRewrite {
  std::string bytes;
  bool changed = false;
};
// Replaces radicals (U+2E80..U+2FDF) of the map's texts by the table and, when
// any changed, writes the map back with all mappings as bfchar blocks.
pdfRewrite rewrite(pdfCMap& m, const RadicalTable* table);

// A name value's text without a subset tag ("ABCDEF+"); empty otherwise.
std::string postScriptName(const pdfValue& v);

// lookup(font PostScript name, ascending distinct radicals) gives each
// radical's ideograph, or null.
using RadicalLookup = std::function<std::unique_ptr<RadicalTable>(const std::string&,
                                                                  const std::vector<uint32_t>&)>;

// The PDF with its radical text maps rewritten as an incremental update, or
// the input unchanged when nothing needs changing; an error when the file is
// outside what the reader accepts.
struct pdfRepairLimits {
  size_t decoded = pdfRepairMaxDecoded;    // bytes of all maps read
  size_t mappings = pdfRepairMaxMappings;  // mappings of all maps read
};
base::Result<std::string> fixPDFTextMaps(std::string_view pdf, const RadicalLookup& lookup,
                                         const pdfRepairLimits& limits = {});

// The repair as printing applies it: the repaired bytes, or the input
// unchanged when the repair refuses the file. `lookup` is the platform
// font service's radical lookup.
std::string fixPrintedPDF(std::string_view pdf, const RadicalLookup& lookup);

}  // namespace ruvo
