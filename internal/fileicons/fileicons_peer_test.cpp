// Outside references: node's String.prototype.toLowerCase for the
// lower-casing, librsvg for the drawings; and the contact sheet of every
// icon for a person to review (written under NADRO_SCREENSHOT_DIR).
#include <cairo/cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/fileicons/fileicons.h"
#include "internal/icons/icons.h"
#include "internal/icons/pixels_test.h"
#include "internal/theme/theme.h"

namespace nadro::fileicons {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/fileiconpeerXXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal. If it fails, path stays empty, and the tests check for that before
    // they write anything.
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    // The empty check limits the recursive delete to a directory this object created itself.
    if (!path.empty()) fs::remove_all(path);
  }
};

// The loop variable is unsigned so that bytes from 0x80 up are not sign-extended before printing:
// "İ" is the bytes C4 B0 and gives "c4b0". Hex keeps the tab and the non-ASCII names intact on
// their way through files and the shell.
std::string hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Reads two digits at a time and ignores an odd last digit. std::stoi throws if a pair does not
// start with a hex digit, so stray output from node fails the test.
std::string unhex(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// LowerCase gives what node's toLowerCase gives for the same text.
TEST(Peer, LowerCaseMatchesNode) {
  const std::vector<std::string> names = {
      "İNDEX.TS", "ÄRGER.MD", "ΟΔΟΣ", "ΟΔΟΣ.MD", "ΣΑΣ ΣΑΣ", "Σ", "ǅUNGLA", "ẞ.TXT", "Ω", "K", "ΆΣ.",
      "Ⅻ.LOG", "Ⓐ", "ᏚᎢᎵ", "A\u0307B", "I\u0307", "ΌΣΑ.Σ", "DOCKERFILE", "Cargo.TOML", "ＡＢＣ", "𐐀𐐁", "ǈ",
      "ΑΣ\u0345", "ΑΣ'Σ", "MIXED.Case.D.TS", "tab\there"};
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  {
    std::ofstream in(tmp.path / "in.txt");
    for (const auto& n : names) in << hex(n) << "\n";
  }
  // With node -e, process.argv[1] is the first argument after the script, here the input file. The
  // script sits inside shell double quotes, so its own strings use single quotes.
  const std::string script =
      "const l=require('fs').readFileSync(process.argv[1],'utf8').trim().split('\\n');"
      "for(const h of l)console.log(Buffer.from(Buffer.from(h,'hex').toString('utf8').toLowerCase()).toString('hex'))";
  const std::string cmd = "node -e \"" + script + "\" '" + (tmp.path / "in.txt").string() + "' > '" +
                          (tmp.path / "out.txt").string() + "'";
  // A missing node also gives a non-zero status, so the test fails then instead of being skipped.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream out(tmp.path / "out.txt");
  std::string line;
  size_t i = 0;
  for (; std::getline(out, line) && i < names.size(); i++) EXPECT_EQ(LowerCase(names[i]), unhex(line)) << names[i];
  // The loop stops at the shorter side, so this check catches node printing fewer lines than there
  // are names.
  EXPECT_EQ(i, names.size());
}

// Each file icon drawn by our pipeline at 1x and 2x of 14 and 16 px against
// librsvg, with the tolerance and budgets of the interface icons' peer test.
TEST(Peer, FileIconsMatchLibrsvg) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  double worstShare = 0;
  std::string worstName;
  for (std::string_view name : Names()) {
    const fs::path src = tmp.path / (std::string(name) + ".svg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before librsvg reads it.
    std::ofstream(src, std::ios::binary) << *EmbeddedFile("material/" + std::string(name) + ".svg");
    for (int size : {14, 16, 28, 32}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(size));
      icontest::Pixels want;
      ASSERT_TRUE(icontest::Rsvg(src.string(), (tmp.path / "out.png").string(), size, size, want));
      const auto got = icontest::Draw(*SVG(name), size, size);
      const auto d = icontest::Compare(got, want, 48);
      // Small sizes get the looser budget because edge pixels are a larger part of them: 14 and 16
      // allow a share of 0.05, 28 and 32 only 0.02.
      EXPECT_LE(d.share, size < 20 ? 0.05 : 0.02) << "worst channel difference " << d.worst;
      if (d.share > worstShare) worstShare = d.share, worstName = std::string(name) + "@" + std::to_string(size);
    }
  }
  std::printf("largest share beyond tolerance: %.2f%% (%s)\n", 100 * worstShare, worstName.c_str());
}

// The contact sheets: cairo lays out the cards and names; every icon is drawn
// by our own pipeline and placed pixel for pixel.
class Sheet {
 public:
  // cr_ is created from s_, which works because s_ is declared first and members are initialised
  // in declaration order.
  Sheet(int w, int h) : s_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr_(cairo_create(s_)) {
    cairo_set_source_rgb(cr_, 0.5, 0.5, 0.5);
    cairo_paint(cr_);
  }
  ~Sheet() {
    cairo_destroy(cr_);
    cairo_surface_destroy(s_);
  }
  // Maps channels from 0..255 to cairo's 0..1. cairo_fill also clears the path, so the next
  // rectangle starts afresh.
  void rect(double x, double y, double w, double h, ruvo::ui::Color c) {
    cairo_set_source_rgba(cr_, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  // y is the baseline of the text, not its top, and the alpha of c is ignored. The copy into
  // std::string supplies the terminating NUL that cairo needs.
  void text(double x, double y, std::string_view t, ruvo::ui::Color c, double size = 11) {
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_set_source_rgba(cr_, c.R / 255.0, c.G / 255.0, c.B / 255.0, 1);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, std::string(t).c_str());
  }
  // An icon drawn at w × h pixels in colour c, its top-left corner at (x, y).
  void icon(int x, int y, const ruvo::ui::SVG& s, int w, int h, ruvo::ui::Color c) {
    const auto p = icontest::Draw(s, w, h, c);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // cairo requires a flush before its pixel memory is touched directly and mark_dirty
    // afterwards; without the latter it may go on using stale contents.
    cairo_surface_flush(img);
    unsigned char* d = cairo_image_surface_get_data(img);
    // The stride counts bytes and can exceed 4 * w, so rows are stepped on the byte pointer and
    // only then are columns stepped in whole pixels.
    const int stride = cairo_image_surface_get_stride(img);
    for (int yy = 0; yy < h; yy++)
      for (int xx = 0; xx < w; xx++) {
        // Repacks R, G, B, A bytes into cairo's native-endian ARGB word: 10, 20, 30, 255 becomes
        // 0xFF0A141E. The channels are copied unchanged, so they must already be multiplied by
        // alpha, as this cairo format expects.
        const uint8_t* q = p.at(xx, yy);
        auto* o = reinterpret_cast<uint32_t*>(d + yy * stride) + xx;
        *o = uint32_t(q[3]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
      }
    cairo_surface_mark_dirty(img);
    cairo_set_source_surface(cr_, img, x, y);
    cairo_paint(cr_);
    cairo_surface_destroy(img);
  }
  bool save(const std::string& file) { return cairo_surface_write_to_png(s_, file.c_str()) == CAIRO_STATUS_SUCCESS; }

 private:
  cairo_surface_t* s_;
  cairo_t* cr_;
};

// Scales the longer side to size and keeps the proportions: 48 × 24 at 16 gives 16 × 8. The lower
// bound of 1 keeps a very flat drawing from rounding to nothing, as 400 × 5 at 14 would (0.175).
std::pair<int, int> fit(const ruvo::ui::SVG& s, int size) {
  const auto [w, h] = s.Size();
  if (w >= h) return {size, std::max(1, int(std::lround(size * h / w)))};
  return {std::max(1, int(std::lround(size * w / h))), size};
}

TEST(Peer, ContactSheet) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "NADRO_SCREENSHOT_DIR is not set";
  const theme::Theme* cards[] = {&theme::Lookup("nadro"), &theme::Lookup("nadro-light")};
  const int sizes[] = {14, 16, 28, 32};  // 14 and 16 px at 1x and 2x

  // Interface icons: on each card, a row in InkMid and a row in Accent.
  {
    std::vector<icons::Entry> all(icons::Named().begin(), icons::Named().end());
    const int cols = 5, cardW = 150, cellW = 2 * cardW + 14, cellH = 104;
    // Rounds up so that a partly filled last row gets space: 11 icons in 5 columns give 15 / 5 = 3
    // rows.
    const int rows = int(all.size() + cols - 1) / cols;
    Sheet sh(cols * cellW + 10, rows * cellH + 10);
    for (size_t i = 0; i < all.size(); i++) {
      const int x0 = 8 + int(i % cols) * cellW, y0 = 6 + int(i / cols) * cellH;
      sh.text(x0 + 2, y0 + 12, all[i].name, {0, 0, 0, 255});
      for (int c = 0; c < 2; c++) {
        const theme::Theme& t = *cards[c];
        const int cx = x0 + c * (cardW + 4), cy = y0 + 18;
        sh.rect(cx, cy, cardW, 82, t.BgCard);
        const ruvo::ui::Color inks[] = {t.InkMid, t.Accent};
        for (int r = 0; r < 2; r++) {
          int x = cx + 6;
          for (int size : sizes) {
            const auto [w, h] = fit(**all[i].icon, size);
            // Each icon is centred in a slot 32 high, so one of height 16 moves down by 8. The
            // second ink row starts 39 lower, at 44 to 76 within the card's 82.
            sh.icon(x, cy + 5 + r * 39 + (32 - h) / 2, **all[i].icon, w, h, inks[r]);
            // Advances by the nominal size, not by w, so narrow icons still line up in columns
            // from one card to the next.
            x += size + 8;
          }
        }
      }
    }
    ASSERT_TRUE(sh.save(std::string(dir) + "/icons-interface.png"));
  }

  // Agent logos in their brand colours.
  {
    const auto logos = icons::Logos();
    const int cols = 4, cardW = 130, cellW = 2 * cardW + 14, cellH = 64;
    const int rows = int(logos.size() + cols - 1) / cols;
    Sheet sh(cols * cellW + 10, rows * cellH + 10);
    for (size_t i = 0; i < logos.size(); i++) {
      const int x0 = 8 + int(i % cols) * cellW, y0 = 6 + int(i / cols) * cellH;
      sh.text(x0 + 2, y0 + 12, logos[i].name, {0, 0, 0, 255});
      for (int c = 0; c < 2; c++) {
        const theme::Theme& t = *cards[c];
        const int cx = x0 + c * (cardW + 4), cy = y0 + 18;
        sh.rect(cx, cy, cardW, 42, t.BgCard);
        int x = cx + 6;
        for (int size : sizes) {
          const auto [w, h] = fit(**logos[i].icon, size);
          // The colour is looked up in each card's theme by the logo's name, so one logo can
          // differ between the two cards.
          sh.icon(x, cy + 5 + (32 - h) / 2, **logos[i].icon, w, h, t.AgentColor(logos[i].name));
          x += size + 8;
        }
      }
    }
    ASSERT_TRUE(sh.save(std::string(dir) + "/icons-logos.png"));
  }

  // File icons on both cards.
  {
    const auto names = Names();
    const int cols = 6, cardW = 110, cellW = 2 * cardW + 14, cellH = 64;
    const int rows = int(names.size() + cols - 1) / cols;
    Sheet sh(cols * cellW + 10, rows * cellH + 10);
    for (size_t i = 0; i < names.size(); i++) {
      const int x0 = 8 + int(i % cols) * cellW, y0 = 6 + int(i / cols) * cellH;
      sh.text(x0 + 2, y0 + 12, names[i], {0, 0, 0, 255}, 10);
      for (int c = 0; c < 2; c++) {
        const theme::Theme& t = *cards[c];
        const int cx = x0 + c * (cardW + 4), cy = y0 + 18;
        sh.rect(cx, cy, cardW, 42, t.BgCard);
        int x = cx + 6;
        for (int size : sizes) {
          sh.icon(x, cy + 5 + (32 - size) / 2, *SVG(names[i]), size, size, {});
          // The gap is 4 here because the card is only 110 wide: 6 + 14 + 4 + 16 + 4 + 28 + 4 + 32
          // = 108 fits, while gaps of 8 would need 120.
          x += size + 4;
        }
      }
    }
    ASSERT_TRUE(sh.save(std::string(dir) + "/icons-files.png"));
  }
}

}  // namespace
}  // namespace nadro::fileicons
