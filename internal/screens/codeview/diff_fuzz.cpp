// Fuzz target: ParseUnified on any bytes returns, its line numbers agree
// with each hunk's kinds and DiffLines of every file holds its lines; the
// files build into rows in both layouts with rowOf pointing at line rows;
// the input split in two at its first NUL gives two texts whose
// DiffFromFiles script turns the old lines into the new ones.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     internal/screens/codeview/diff_fuzz.cpp internal/screens/codeview/diff.cpp \
//     internal/screens/codeview/model.cpp internal/highlight/{lang,lexer,lexers_c,lexers_script,lexers_more}.cpp \
//     internal/highlight/{registry,kind}.cpp base/utf/utf.cpp base/unicode.cpp base/error.cpp \
//     $(pkg-config --cflags freetype2 harfbuzz glib-2.0) -lpcre2-8 -licuuc -lfmt -o diff_fuzz
//   ./diff_fuzz -max_len=8192 corpus
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/screens/codeview/diff.h"
#include "internal/screens/codeview/model.h"

using namespace nadro::codeview;

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<FileDiff> files = ParseUnified(in);
  for (bool split : {false, true}) {
    DiffView v;
    v.split = split;
    for (const FileDiff& f : files) v.files.push_back(newFileState(f));
    v.build();
    for (const auto& [ref, row] : v.rowOf) {
      check(size_t(row) < v.rows.size() && v.rows[size_t(row)].kind == rowLine);
      if (auto l = v.files[size_t(ref.File)].docLine(ref.Side, ref.Line)) {
        check(size_t(*l) < v.files[size_t(ref.File)].lines[ref.Side == Side::Old ? 0 : 1].size());
      }
    }
  }
  for (const FileDiff& f : files) {
    check(f.OldName.empty() == f.NewName.empty());
    size_t adds = 0, dels = 0;
    for (const Hunk& h : f.Hunks) {
      check(h.OldStart >= 0 && h.OldCount >= 0 && h.NewStart >= 0 && h.NewCount >= 0);
      for (const HunkLine& l : h.Lines) {
        check(l.Kind == ' ' || l.Kind == '+' || l.Kind == '-');
        check(l.Kind != '+' || l.Old == 0);
        check(l.Kind != '-' || l.New == 0);
        adds += l.Kind != '-';
        dels += l.Kind != '+';
      }
    }
    auto d = f.DiffLines();
    check(d.AdditionLines.size() == adds && d.DeletionLines.size() == dels);
  }
  size_t nul = in.find('\0');
  std::string_view a = in.substr(0, nul == std::string_view::npos ? in.size() : nul);
  std::string_view b = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  FileDiff f = DiffFromFiles("f", a, b);
  // Replay the hunks over the old lines.
  const auto& ol = *f.OldLines;
  const auto& nl = *f.NewLines;
  std::vector<std::string> out;
  size_t next = 0;  // old lines copied so far
  for (const Hunk& h : f.Hunks) {
    for (const HunkLine& l : h.Lines) {
      if (l.Kind != '+') {
        check(l.Old >= 1 && size_t(l.Old) <= ol.size());
        while (next + 1 < size_t(l.Old)) out.push_back(ol[next++]);
        check(next + 1 == size_t(l.Old));
        next++;
        if (l.Kind == ' ') out.push_back(l.Text);
      } else {
        out.push_back(l.Text);
      }
    }
  }
  while (next < ol.size()) out.push_back(ol[next++]);
  check(out == nl);
  return 0;
}
