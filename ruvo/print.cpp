// Printing a page to PDF through the platform window, then repairing the
// document's radical text maps with the back end's font service.
#include "ruvo/print.h"

#include "ruvo/page.h"
#include "ruvo/pdf.h"
#include "ruvo/window.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

platform::PDFOptions platformOptions(const PDFOptions& o) {
  platform::PDFOptions p;
  p.Landscape = o.Landscape;
  p.PageWidth = o.PageSize.Width;
  p.PageHeight = o.PageSize.Height;
  if (!(p.PageWidth > 0) || !(p.PageHeight > 0)) {
    p.PageWidth = 8.5;
    p.PageHeight = 11;
  }
  const Margins m = o.Margins.value_or(Margins{0.4, 0.4, 0.4, 0.4});
  p.MarginTop = m.Top;
  p.MarginRight = m.Right;
  p.MarginBottom = m.Bottom;
  p.MarginLeft = m.Left;
  p.Background = o.Background;
  return p;
}

}  // namespace

std::string fixPrintedPDF(std::string_view pdf) {
  auto* fonts = dynamic_cast<platform::RadicalIdeographSource*>(&loop().backend());
  if (!fonts) return std::string(pdf);
  return fixPrintedPDF(pdf, [fonts](const std::string& font, const std::vector<uint32_t>& radicals) {
    return fonts->RadicalIdeographs(font, radicals);
  });
}

base::Result<std::string> Page::PrintToPDF(const PDFOptions& o) {
  if (w_->isContent()) return base::Error::New("ruvo: the window shows Content, not a web page");
  const platform::PDFOptions po = platformOptions(o);
  using printed = std::pair<platform::Bytes, base::Error>;
  auto slot = std::make_shared<awaited<printed>>();
  bool ran = false, started = false;
  auto self = w_;
  loop().onMain([&] {
    if (loop().stopped()) return;
    ran = true;
    platform::Window* n = self->native();
    if (!n) return;
    started = true;
    n->PrintToPDF(po, [slot](platform::Bytes b, base::Error err) { slot->put({std::move(b), std::move(err)}); });
  });
  // The queue refused the request, or the loop stopped before it ran: the
  // application is quitting and no result would ever come.
  if (!ran) return base::Error::New("ruvo: the event loop has stopped");
  if (w_->IsDestroyed() || !started) return base::Error::New("ruvo: window has been destroyed");
  auto [bytes, err] = slot->take();
  if (err) return err;
  return fixPrintedPDF(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ruvo
