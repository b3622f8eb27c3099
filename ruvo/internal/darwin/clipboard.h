// The clipboard on the general pasteboard: payloads written lazily through
// RuvoClipboardProvider (types declared at once, bytes made when a reader
// asks), read back into payloads with pasteboard types mapped to formats,
// and flushed into stored data before the application quits.
#pragma once

#include <string>
#include <vector>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/clipboard.h"

namespace ruvo::darwin {

// The largest representation a read takes: 64 MiB.
inline constexpr size_t kMaxClipboardRepresentation = size_t{64} << 20;

class clipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override;
  void Clear() override;
  void Close() override;
  base::Error Flush() override;
  std::vector<transfer::Format> Formats() override;
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadHTML() override;
  platform::Bytes ReadImage() override;
  std::string ReadText() override;
  base::Error WriteData(const transfer::Data& data, bool concealed, std::function<void()> released) override;
  void WriteHTML(const std::string& html) override;
  base::Error WriteImage(const platform::Bytes& png) override;
  void WriteText(const std::string& text) override;
};

// Defines RuvoClipboardProvider, once per process.
void registerClipboardClass();

// The pasteboard types declared for an item's formats, in order.
std::vector<std::string> macClipboardTypes(const std::vector<transfer::Format>& formats);
// The format a pasteboard type is read as.
std::string macClipboardFormat(const std::string& type);

}  // namespace ruvo::darwin
