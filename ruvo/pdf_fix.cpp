// Repair of printed PDFs: ToUnicode maps that give a CJK radical where the
// font draws the radical and an ideograph with one glyph are rewritten to
// the ideograph, appended as an incremental update.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "ruvo/pdf.h"

namespace ruvo {

namespace {

constexpr uint32_t radicalFirst = 0x2E80, radicalLast = 0x2FDF;
// The largest offset that fits the ten digits of a cross-reference entry.
constexpr int64_t maxOffset = 9999999999;

// An empty font marks a map to leave alone, because its font has no usable name or because two
// fonts disagree. The cmap stays unset for maps skipped on reading, and the rewriting loop passes
// those by.
struct textMap {
  int64_t gen = 0;
  std::string font;
  std::optional<pdfCMap> cmap;
  pdfValue dict;
};

base::Result<std::string> deflate(std::string_view in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return errUnsupportedPDF;
  // compress2 has replaced the upper bound in size with the length really used.
  out.resize(size);
  return out;
}

}  // namespace

// Gives an empty string for anything but a readable name. A subset tag, six uppercase letters and
// a plus, is cut only if something follows it: /ABCDEF+N gives N, but /ABCDEF+ stays whole.
std::string postScriptName(const pdfValue& v) {
  if (v.kind != pdfName) return "";
  auto t = pdfNameText(v.raw);
  if (!t) return "";
  std::string s = std::move(*t);
  if (s.size() >= 8 && s[6] == '+' &&
      std::all_of(s.begin(), s.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    s.erase(0, 7);
  return s;
}

// Works in four passes: find the maps, read them, ask for replacements once per font, then write.
// An error in any pass returns no output at all, and a file with nothing to replace comes back as
// an equal copy.
base::Result<std::string> fixPDFTextMaps(std::string_view pdf, const RadicalLookup& lookup,
                                         const pdfRepairLimits& limits) {
  auto file = readPDF(pdf);
  if (!file) return file.error();

  // Discovery: every ToUnicode stream the fonts reference.
  std::map<int64_t, textMap> maps;  // ordered by object number
  // Font names of the descriptors read, each descriptor read once.
  std::map<int64_t, std::string> described;
  for (const auto& [num, x] : file->xref) {
    if (!x.used || x.offset == 0) continue;
    auto o = file->object(num, x.gen);
    if (!o) return o.error();
    const pdfValue& v = o->value;
    // Objects packed in an object stream have no offset of their own, so this loop could miss
    // fonts among them.
    if (const pdfValue* type = v.get("Type"); type && type->named("ObjStm")) return errUnsupportedPDF;
    const pdfValue* tu = v.get("ToUnicode");
    if (!tu) continue;
    if (tu->kind != pdfReference) return errUnsupportedPDF;
    const pdfValue* base = v.get("BaseFont");
    std::string font;
    if (base) {
      font = postScriptName(*base);
    } else if (const pdfValue* fd = v.get("FontDescriptor"); fd && fd->kind == pdfReference) {
      // Type 3 fonts (cairo draws some CJK text so) have no BaseFont; their
      // descriptor's FontName names the font the glyphs came from.
      auto [at, fresh] = described.try_emplace(fd->n);
      // A descriptor without a FontName keeps its empty entry, so it is not read again for the
      // next font.
      if (fresh) {
        auto d = file->object(fd->n, fd->gen);
        if (!d) return d.error();
        if (const pdfValue* name = d->value.get("FontName")) at->second = postScriptName(*name);
      }
      font = at->second;
    }
    auto [it, made] = maps.try_emplace(tu->n);
    if (made) {
      it->second.gen = tu->gen;
      it->second.font = std::move(font);
    } else if (it->second.gen != tu->gen) {
      return errUnsupportedPDF;
    } else if (it->second.font != font) {
      // A replacement that suits one font may be wrong for the other. Once cleared, the name stays
      // empty whatever fonts follow, since a later name either differs or is empty too.
      it->second.font.clear();
    }
  }

  // Reading, with the totals of one repair bounded.
  std::map<std::string, std::vector<uint32_t>> radicals;
  size_t decoded = 0, mappings = 0;
  for (auto& [num, tm] : maps) {
    if (tm.font.empty()) continue;
    auto o = file->object(num, tm.gen);
    if (!o || o->value.kind != pdfDictionary) return errUnsupportedPDF;
    const pdfValue& dict = o->value;
    if (const pdfValue* filter = dict.get("Filter")) {
      const pdfValue* f = filter;
      // An array with one filter means the same as the bare filter name.
      if (f->kind == pdfArray && f->list.size() == 1) f = &f->list[0];
      if (!f->named("FlateDecode")) continue;
    }
    if (const pdfValue* parms = dict.get("DecodeParms");
        parms && !(parms->kind == pdfOther && parms->raw == "null"))
      continue;
    auto data = file->stream(dict, o->end);
    if (!data) return data.error();
    const std::string_view bytes = data->bytes();
    // The running total never exceeds the limit, so this subtraction cannot wrap, whereas adding
    // first could.
    if (bytes.size() > limits.decoded - decoded) return errUnsupportedPDF;
    decoded += bytes.size();
    auto cmap = readToUnicode(bytes);
    if (!cmap) return cmap.error();
    if (cmap->mappings.size() > limits.mappings - mappings) return errUnsupportedPDF;
    mappings += cmap->mappings.size();
    std::vector<uint32_t>& list = radicals[tm.font];
    for (const pdfMapping& m : cmap->mappings)
      for (uint32_t c : m.text)
        if (c >= radicalFirst && c <= radicalLast) list.push_back(c);
    tm.cmap = std::move(*cmap);
    // This move comes last because dict refers to the value being emptied.
    tm.dict = std::move(o->value);
  }

  // One lookup per font with the distinct radicals of all its maps.
  std::map<std::string, std::unique_ptr<RadicalTable>> tables;
  for (auto& [font, list] : radicals) {
    if (list.empty()) continue;
    std::sort(list.begin(), list.end());
    // unique removes only neighbours that are equal, so the list has to be sorted first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (lookup) tables[font] = lookup(font, list);
  }

  // Rewriting, in ascending object order.
  std::string update = "\n";
  std::vector<std::pair<int64_t, int64_t>> written;  // object number, offset
  for (auto& [num, tm] : maps) {
    if (!tm.cmap) continue;
    auto t = tables.find(tm.font);
    pdfRewrite r = rewrite(*tm.cmap, t == tables.end() ? nullptr : t->second.get());
    if (!r.changed) continue;
    auto z = deflate(r.bytes);
    if (!z) return z.error();
    // Taken before the object is appended: the offset counts from the start of the whole file, not
    // of the update.
    const uint64_t offset = uint64_t{pdf.size()} + update.size();
    if (offset > static_cast<uint64_t>(maxOffset)) return errUnsupportedPDF;
    written.emplace_back(num, static_cast<int64_t>(offset));
    // dictionaryWithout returns the text without its closing >>, so new entries can follow. The
    // dropped keys described the old bytes.
    fmt::format_to(std::back_inserter(update), "{} {} obj\n{} /Length {} /Filter /FlateDecode >>\nstream\n",
                   num, tm.gen, tm.dict.dictionaryWithout({"Length", "Filter", "DecodeParms"}), z->size());
    update += *z;
    update += "\nendstream\nendobj\n";
  }
  if (written.empty()) return std::string(pdf);

  const uint64_t xrefAt = uint64_t{pdf.size()} + update.size();
  update += "xref\n";
  // Each object gets a subsection of its own. The space before the line feed brings an entry to
  // the 20 bytes the format requires.
  for (const auto& [num, offset] : written)
    fmt::format_to(std::back_inserter(update), "{} 1\n{:010} {:05} n \n", num, offset, maps[num].gen);
  // Prev now leads to the input's newest table, whose own trailer still carries the older Prev.
  fmt::format_to(std::back_inserter(update), "trailer\n{} /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                 file->trailer.dictionaryWithout({"Prev", "XRefStm"}), file->start, xrefAt);
  std::string out;
  out.reserve(pdf.size() + update.size());
  out.append(pdf);
  out += update;
  return out;
}

// Any error yields the input unchanged, so callers cannot tell a refusal from a file that needed
// no repair.
std::string fixPrintedPDF(std::string_view pdf, const RadicalLookup& lookup) {
  auto out = fixPDFTextMaps(pdf, lookup);
  return out.ok() ? std::move(*out) : std::string(pdf);
}

}  // namespace ruvo
