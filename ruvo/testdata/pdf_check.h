// The properties the PDF reader, the ToUnicode maps and the repair keep on
// any input; shared by the fuzz target and the test that replays its corpus.
#pragma once

#include <string>
#include <string_view>

#include "ruvo/pdf.h"

namespace ruvo::testpdf {

// Every radical's stand-in ideograph.
inline uint32_t Ideograph(uint32_t radical) { return 0x4E00 + (radical - 0x2E80); }

inline std::unique_ptr<RadicalTable> AllRadicals(const std::string&, const std::vector<uint32_t>& cps) {
  auto t = std::make_unique<RadicalTable>();
  for (uint32_t c : cps) (*t)[c] = Ideograph(c);
  return t;
}

// Whether `after` holds the codes of `before` in order, and the same texts
// with only radicals replaced by their ideographs.
inline std::string SameButRadicals(const pdfCMap& before, const pdfCMap& after) {
  if (before.mappings.size() != after.mappings.size()) return "mapping count changed";
  for (size_t i = 0; i < before.mappings.size(); i++) {
    const auto& a = before.mappings[i];
    const auto& b = after.mappings[i];
    if (a.code != b.code) return "code changed";
    if (a.text.size() != b.text.size()) return "text length changed";
    for (size_t k = 0; k < a.text.size(); k++) {
      const uint32_t want = a.text[k] >= 0x2E80 && a.text[k] <= 0x2FDF ? Ideograph(a.text[k]) : a.text[k];
      if (b.text[k] != want) return "text changed beyond radicals";
    }
  }
  return "";
}

// A map read, rewritten and read again; "" when all holds.
inline std::string CheckMap(std::string_view data) {
  auto m = readToUnicode(data);
  if (!m.ok()) return "";
  const pdfCMap before = *m;
  RadicalTable all;
  for (uint32_t c = 0x2E80; c <= 0x2FDF; c++) all[c] = Ideograph(c);
  pdfRewrite r = rewrite(*m, &all);
  if (!r.changed) return r.bytes.empty() ? "" : "bytes without change";
  auto again = readToUnicode(r.bytes);
  if (!again.ok()) return "rewritten map does not read: " + again.error().Message();
  return SameButRadicals(before, *again);
}

// "" when every property holds for the input.
inline std::string CheckPDF(std::string_view data) {
  if (std::string e = CheckMap(data); !e.empty()) return "map: " + e;
  auto f = readPDF(data);
  if (f.ok()) {
    for (const auto& [num, x] : f->xref) {
      if (!x.used) continue;
      auto o = f->object(num, x.gen);
      if (!o.ok() || o->value.kind != pdfDictionary) continue;
      auto s = f->stream(o->value, o->end);
      if (!s.ok()) continue;
      if (std::string e = CheckMap(s->bytes()); !e.empty()) return "stream map: " + e;
    }
  }
  auto out = fixPDFTextMaps(data, AllRadicals);
  if (!out.ok()) return "";
  if (out->compare(0, data.size(), data) != 0) return "input bytes changed";
  if (out->size() == data.size()) return "";
  auto nf = readPDF(*out);
  if (!nf.ok()) return "repaired file does not read: " + nf.error().Message();
  for (const auto& [num, x] : nf->xref) {
    if (!x.used || x.offset < static_cast<int64_t>(data.size())) continue;
    auto oldObj = f->object(num, x.gen);
    auto newObj = nf->object(num, x.gen);
    if (!oldObj.ok() || !newObj.ok()) return "rewritten object does not read";
    auto oldData = f->stream(oldObj->value, oldObj->end);
    auto newData = nf->stream(newObj->value, newObj->end);
    if (!oldData.ok() || !newData.ok()) return "rewritten stream does not read";
    auto oldMap = readToUnicode(oldData->bytes());
    auto newMap = readToUnicode(newData->bytes());
    if (!oldMap.ok() || !newMap.ok()) return "rewritten map does not read";
    if (std::string e = SameButRadicals(*oldMap, *newMap); !e.empty()) return "repair: " + e;
  }
  // A second repair finds nothing left to do (or refuses the now larger
  // maps, which leaves the file as it is too).
  auto twice = fixPDFTextMaps(*out, AllRadicals);
  if (twice.ok() && *twice != *out) return "repaired file is repaired again";
  return "";
}

}  // namespace ruvo::testpdf
