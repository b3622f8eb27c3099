// The platform clipboard: payload, text, HTML and image operations and its
// life cycle. The framework calls every operation on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ruvo/internal/platform/platform.h"
#include "ruvo/transfer/transfer.h"

namespace ruvo::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Native type names offered now.
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  // Releases everything the clipboard holds, lazy data included; called once
  // at the end of the run.
  virtual void Close() = 0;
  // Turns every lazy representation still offered into real data.
  virtual base::Error Flush() = 0;
  // The formats offered now, in the clipboard's order.
  virtual std::vector<transfer::Format> Formats() = 0;
  // The contents restricted to the formats, items kept in order.
  virtual base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::string ReadHTML() = 0;
  // Empty when there is no image.
  virtual Bytes ReadImage() = 0;
  virtual std::string ReadText() = 0;
  // Replaces the contents by the payload; lazy representations are fetched
  // only when someone asks for them. concealed marks the payload so that
  // clipboard managers skip it; released is called once when the clipboard
  // no longer holds this payload (replaced, cleared or closed).
  virtual base::Error WriteData(const transfer::Data& data, bool concealed,
                                std::function<void()> released) = 0;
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
