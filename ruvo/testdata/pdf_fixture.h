// Builds small PDF files from object bodies for the reader and repair tests.
#pragma once

#include <fmt/format.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace ruvo::testpdf {

struct Obj {
  int num;
  int gen;
  std::string body;  // between "obj\n" and "\nendobj"
};

inline std::string Deflate(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
  out.resize(n);
  return out;
}

// The zlib stream of n bytes c, compressed piecewise.
inline std::string DeflateRepeated(char c, size_t n) {
  z_stream z{};
  deflateInit(&z, 6);
  const std::string piece(1 << 16, c);
  std::string out;
  char buf[1 << 16];
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH || z.avail_out == 0) {
    if (z.avail_in == 0) {
      const size_t k = std::min(piece.size(), n);
      n -= k;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(k);
      if (n == 0) flush = Z_FINISH;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, flush);
    out.append(buf, sizeof buf - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// A stream object body with the given dictionary entries and data.
inline std::string Stream(const std::string& entries, const std::string& data) {
  return fmt::format("<< /Length {} {} >>\nstream\n{}\nendstream", data.size(), entries, data);
}

inline std::string FlateStream(const std::string& entries, const std::string& data) {
  return Stream("/Filter /FlateDecode " + entries, Deflate(data));
}

// A whole file: header, the objects, one cross-reference section with one
// subsection per object, and a trailer with /Size and `trailer` entries.
inline std::string Build(const std::vector<Obj>& objs, const std::string& trailer = "") {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> at;
  int size = 1;
  for (const Obj& o : objs) {
    at.push_back(out.size());
    out += fmt::format("{} {} obj\n{}\nendobj\n", o.num, o.gen, o.body);
    size = std::max(size, o.num + 1);
  }
  const size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (size_t i = 0; i < objs.size(); i++)
    out += fmt::format("{} 1\n{:010} {:05} n \n", objs[i].num, at[i], objs[i].gen);
  out += fmt::format("trailer\n<< /Size {} {}>>\nstartxref\n{}\n%%EOF\n", size, trailer, xref);
  return out;
}

inline std::string ToUnicode(const std::string& blocks) {
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
         "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
         blocks + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace ruvo::testpdf
