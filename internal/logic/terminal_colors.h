// Colour-scheme reporting for a terminal stream: watches what the program
// writes for private mode 2031 and the colour-scheme queries, and tells the
// program when the app's theme turns dark or light.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/theme/records.h"

namespace nadro::logic {

struct ThemeReportState {
  theme::Mode Mode;  // "dark", anything else is light
  theme::XtermTheme Palette;
};

struct TerminalThemeReportingOptions {
  std::string Mux;             // the stream's multiplexer
  bool AnswerQueries = false;  // answer CSI ? 996 n and CSI ? 2031 $ p
  std::function<void(const theme::XtermTheme&)> Apply;
};

// Finds escape sequences in a byte stream, across chunk boundaries.
class vtScanner {
 public:
  using CSIHandler = std::function<void(char prefix, const std::vector<int>& params,
                                        std::string_view intermediates, char final)>;
  using EscHandler = std::function<void(std::string_view intermediates, char final)>;

  void scan(std::string_view chunk, const CSIHandler& csi, const EscHandler& esc);

 private:
  void clear();

  int state_ = 0;
  char prefix_ = 0;
  std::vector<int> params_;
  int cur_ = 0;
  bool hasCur_ = false;
  std::string intermediates_;
};

class TerminalThemeReporting {
 public:
  TerminalThemeReporting(std::function<void(std::string_view)> send, TerminalThemeReportingOptions opts,
                         ThemeReportState initial);
  TerminalThemeReporting(const TerminalThemeReporting&) = delete;
  TerminalThemeReporting& operator=(const TerminalThemeReporting&) = delete;

  // A chunk of the program's output, in order.
  void Feed(std::string_view chunk);
  // The app's theme changed.
  void Update(const ThemeReportState& state);
  // Makes Feed and Update do nothing from now on.
  void Dispose();

 private:
  void flush();
  void onCSI(char prefix, const std::vector<int>& params, std::string_view inter, char final);
  void onEsc(std::string_view inter, char final);

  std::mutex mu_;
  std::function<void(std::string_view)> send_;
  TerminalThemeReportingOptions opts_;
  ThemeReportState state_;
  bool enabled_ = false;
  bool disposed_ = false;
  vtScanner parser_;
  std::vector<std::string> outbox_;
};

// Installs reporting on a stream; Apply, when set, is called at once with the
// initial palette.
std::unique_ptr<TerminalThemeReporting> InstallTerminalThemeReporting(
    std::function<void(std::string_view)> send, TerminalThemeReportingOptions opts,
    ThemeReportState initial);

}  // namespace nadro::logic
