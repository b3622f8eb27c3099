// The clipboard module: the application's entry to the system clipboard.
// Callable from any thread; every platform access runs on the main thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/transfer/transfer.h"

namespace ruvo {

struct ClipboardOptions {
  // Called once, on the main thread, when the system no longer holds the
  // written payload; never in the middle of a clipboard operation.
  std::function<void()> OnRelease{};
  bool Concealed = false;
};

class ClipboardModule {
 public:
  // At most one options value.
  base::Error Write(const transfer::Data& data, std::initializer_list<ClipboardOptions> opts = {}) const;
  base::Result<transfer::Data> Read(const std::vector<transfer::Format>& formats) const;
  base::Result<std::vector<std::string>> ReadFiles() const;
  base::Error Flush() const;
  // Empty whenever the read cannot run.
  std::string ReadText() const;
  transfer::Bytes ReadImage() const;
  void WriteText(const std::string& text) const;
  // The bytes must decode as a PNG image; written as one "image/png" item.
  base::Error WriteImage(const transfer::Bytes& png) const;
  // Not used by the program; they follow the same rules: empty results and
  // no effect whenever the operation cannot run.
  std::vector<std::string> AvailableFormats() const;
  std::vector<transfer::Format> Formats() const;
  base::Result<transfer::Bytes> ReadFormat(const transfer::Format& format) const;
  std::string ReadHTML() const;
  void Clear() const;
  void WriteHTML(const std::string& html) const;
  base::Error WriteFiles(const std::vector<std::string>& paths) const;
};

inline constexpr ClipboardModule Clipboard{};

// ---- framework-internal ----
// Decodes a whole PNG image, keeping no pixels; the decoder's error.
base::Error checkPNG(const transfer::Bytes& png);
// Closes the platform clipboard and marks the module closed (final step).
void closeClipboard();
void flushClipboard();
// Reopens the module (tests).
void resetClipboardForTest();

}  // namespace ruvo
