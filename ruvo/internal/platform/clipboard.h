// The platform clipboard's text, HTML and image operations and its life
// cycle. The payload operations (Formats, ReadData, WriteData) carry the
// transfer payload model and are declared with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ruvo/internal/platform/platform.h"

namespace ruvo::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Native type names offered now.
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  // Releases everything the clipboard holds; called once at the end of the run.
  virtual void Close() = 0;
  // Turns every lazy representation still offered into real data.
  virtual base::Error Flush() = 0;
  virtual std::string ReadHTML() = 0;
  virtual Bytes ReadImage() = 0;
  virtual std::string ReadText() = 0;
  virtual void WriteHTML(const std::string& html) = 0;
  virtual base::Error WriteImage(const Bytes& png) = 0;
  virtual void WriteText(const std::string& text) = 0;
};

// Optional extension: a text write that reports when it has taken effect.
class LaterClipboard {
 public:
  virtual ~LaterClipboard() = default;
  virtual void WriteTextThen(const std::string& text, std::function<void(base::Error)> done) = 0;
};

}  // namespace ruvo::platform
