// The shell, screen and theme services: opening URLs and paths, revealing
// and trashing files, Quick Look, the default application of a URL, the
// alert sound; the displays and the pointer; dark mode, accessibility
// preferences, the accent colour and a forced appearance.
#pragma once

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

class Backend;

class shell final : public platform::Shell {
 public:
  void Beep() override;
  base::Result<platform::Application> DefaultApp(const std::string& url) override;
  base::Result<platform::Bytes> FileIcon(const std::string& path, int64_t size) override;
  base::Error OpenApplication(const std::string& path) override;
  base::Error OpenExternal(const std::string& url) override;
  base::Error OpenPath(const std::string& path) override;
  base::Error PreviewItem(const std::string& path) override;
  void ShowItemInFolder(const std::string& path) override;
  base::Error TrashItem(const std::string& path) override;
  base::Result<platform::Bytes> TypeIcon(const std::string& ext, int64_t size) override;
};

class screen final : public platform::Screen {
 public:
  platform::Point CursorPoint() override;
  std::vector<platform::Display> Displays() override;
};

class theme final : public platform::Theme {
 public:
  explicit theme(Backend* b) : b(b) {}
  Backend* b;
  platform::FontRendering FontRendering() override;
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& name) override;
  std::string UIFont() override;
};

// NSWorkspace's shared workspace.
id workspace();

}  // namespace ruvo::darwin
