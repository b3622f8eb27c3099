// Open and save panels and alerts: sheets on a visible window of this back
// end, application-modal otherwise; Escape and Command-period press an
// alert's cancel button.
#pragma once

#include <functional>
#include <map>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

struct window;

class dialogs final : public platform::Dialogs {
 public:
  void ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& o,
                      std::function<void(platform::MessageBoxResult, base::Error)> done) override;
  void ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& o,
                      std::function<void(std::vector<std::string>, base::Error)> done) override;
  void ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& o,
                      std::function<void(std::string, base::Error)> done) override;
};

// Runs a panel or alert as a sheet of the window when it is shown, else
// application-modal; completion gets the response.
void runPanel(id panel, window* w, const char* sheetSelector, std::function<void(int64_t)> completion);
// An autoreleased alert: style "error", "warning" or informational; Return
// presses the default button.
id newAlert(const std::string& style, const std::string& message, const std::string& detail,
            const std::vector<std::string>& buttons, int64_t defaultID, const std::vector<int64_t>& destructive);
// Runs the alert; Escape and Command-period press the cancel button.
void runAlert(id alert, window* w, int64_t cancelID, std::function<void(int64_t)> completion);

// The panels a web page asks for, over its window (none when it is gone or
// closed); each calls the page's completion handler once: jsAlert with no
// arguments, jsConfirm with true for OK, jsPrompt with the entered text (an
// NSString) or nil, jsFileInput with the chosen NSURLs or nil.
void jsAlert(window* w, const std::string& message, Block handler);
void jsConfirm(window* w, const std::string& message, Block handler);
void jsPrompt(window* w, const std::string& prompt, const std::string& defaultText, Block handler);
void jsFileInput(window* w, id parameters, Block handler);

}  // namespace ruvo::darwin
