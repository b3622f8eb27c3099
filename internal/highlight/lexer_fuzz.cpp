// Fuzz target: every registered lexer on any bytes returns, every token is
// non-empty, holds a line feed only as its last byte (no token runs on into
// the next line) and the tokens rejoin to the input; the merged stream
// rejoins too and never has two neighbours of one kind.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     internal/highlight/lexer_fuzz.cpp internal/highlight/lexer.cpp \
//     internal/highlight/lexers_c.cpp internal/highlight/lexers_script.cpp internal/highlight/lexers_more.cpp \
//     internal/highlight/registry.cpp internal/highlight/kind.cpp base/utf/utf.cpp \
//     -lpcre2-8 -o lexer_fuzz
//   ./lexer_fuzz -max_len=4096 corpus
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/highlight/lexer.h"

using namespace nadro::highlight;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : LexerNames()) {
    const Lexer* lx = LexerByName(name);
    if (!lx) continue;
    size_t at = 0;
    auto it = lx->Tokenise(in);
    for (Token t = it.Next(); t.Type != Kind::EndOfInput; t = it.Next()) {
      if (t.Text.empty() || t.Text.data() != in.data() + at) std::abort();
      size_t nl = t.Text.find('\n');
      if (nl != std::string_view::npos && nl + 1 != t.Text.size()) std::abort();
      at += t.Text.size();
    }
    if (at != in.size()) std::abort();
    at = 0;
    Kind prev = Kind::EndOfInput;
    auto m = lx->TokeniseMerged(in);
    for (Token t = m.Next(); t.Type != Kind::EndOfInput; t = m.Next()) {
      if (t.Text.data() != in.data() + at || t.Type == prev) std::abort();
      prev = t.Type;
      at += t.Text.size();
    }
    if (at != in.size()) std::abort();
  }
  return 0;
}
