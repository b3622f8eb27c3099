// Fuzz target for the PDF reader, the ToUnicode maps and the text-map
// repair: on any bytes they return a value or an error, never crash; a
// repair only appends, its output reads again, and every rewritten map
// keeps its codes with only radicals replaced. Built by hand:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     ruvo/pdf_fuzz.cpp ruvo/pdf.cpp ruvo/pdf_cmap.cpp ruvo/pdf_fix.cpp \
//     base/error.cpp -lfmt -lz -o /tmp/pdf_fuzz
//   /tmp/pdf_fuzz -max_len=8192 -max_total_time=300 /tmp/pdf_corpus ruvo/testdata/pdf_corpus
// A crasher is added to ruvo/testdata/pdf_corpus, which ruvo_test replays.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ruvo/testdata/pdf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string fault = ruvo::testpdf::CheckPDF(input);
  if (!fault.empty()) {
    fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
