// The 100 MB mixed stream of program output (ASCII, heavy SGR, CJK, emoji,
// cursor redraws, scrolling) that the emulator benchmarks feed, made from a
// seeded recipe so every benchmark and run sees the same bytes.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace benchcommon {

inline constexpr size_t kVtStreamBytes = 100u << 20;

inline const std::string& VtStream() {
  static const std::string s = [] {
    std::mt19937 rng(52);
    std::string out;
    out.reserve(kVtStreamBytes + 4096);
    const char* cjk[] = {"漢", "字", "テ", "ス", "ト", "한", "국", "語"};
    const char* emoji[] = {"😀", "👍🏽", "❤️", "👨‍👩‍👧", "🇩🇪"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    while (out.size() < kVtStreamBytes) {
      switch (pick(6)) {
        case 0:  // plain lines, as from a build log
          for (int i = 0, n = 20 + pick(100); i < n; ++i) out.push_back(static_cast<char>(' ' + pick(95)));
          out += "\r\n";
          break;
        case 1:  // heavy SGR, as from ls --color or a syntax highlighter
          for (int i = 0, n = 5 + pick(20); i < n; ++i) {
            out += "\x1b[" + std::to_string(pick(2)) + ";3" + std::to_string(pick(8)) + "m";
            if (pick(3) == 0) out += "\x1b[38;2;" + std::to_string(pick(256)) + ";" + std::to_string(pick(256)) + ";" + std::to_string(pick(256)) + "m";
            for (int k = 0, m = 1 + pick(8); k < m; ++k) out.push_back(static_cast<char>('a' + pick(26)));
            out += "\x1b[0m ";
          }
          out += "\r\n";
          break;
        case 2:  // CJK text
          for (int i = 0, n = 5 + pick(30); i < n; ++i) out += cjk[pick(8)];
          out += "\r\n";
          break;
        case 3:  // emoji
          for (int i = 0, n = 2 + pick(10); i < n; ++i) (out += emoji[pick(5)]) += ' ';
          out += "\r\n";
          break;
        case 4:  // cursor redraws, as from a full-screen program
          for (int i = 0, n = 5 + pick(20); i < n; ++i) {
            out += "\x1b[" + std::to_string(1 + pick(24)) + ";" + std::to_string(1 + pick(70)) + "H\x1b[K";
            out += "status " + std::to_string(pick(100000));
          }
          break;
        case 5:  // scrolling inside a region
          out += "\x1b[5;20r\x1b[20;1H";
          for (int i = 0, n = 3 + pick(10); i < n; ++i) out += "\nscrolled line " + std::to_string(i);
          out += "\x1b[r\x1b[24;1H\r\n";
          break;
      }
    }
    return out;
  }();
  return s;
}

}  // namespace benchcommon
