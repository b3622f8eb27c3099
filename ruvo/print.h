// Printing a window's web page to PDF. The web engine lays the page out and
// writes the document; before the bytes are handed back, text maps that give
// CJK radicals where the page had ideographs are repaired (pdf.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruvo {

// Inches.
struct PageSize {
  double Width = 0, Height = 0;
};

// Inches.
struct Margins {
  double Top = 0, Right = 0, Bottom = 0, Left = 0;
};

struct PDFOptions {
  // Not greater than 0 in either direction: 8.5 by 11.
  ruvo::PageSize PageSize{};
  bool Landscape = false;
  // Absent: 0.4 on every side.
  std::optional<ruvo::Margins> Margins{};
  // Print the page's backgrounds.
  bool Background = false;
};

// The repair of printed PDFs with the back end's font service as the radical
// lookup: the repaired bytes, or the input unchanged when the repair refuses
// the file or the back end has no such service.
std::string fixPrintedPDF(std::string_view pdf);

}  // namespace ruvo
