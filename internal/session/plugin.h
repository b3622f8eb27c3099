// A terminal of the terminal plug-in as a local session's terminal.
#pragma once

#include <memory>
#include <string>

#include "internal/session/session.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace nadro::session {

// The local terminals' font families.
inline constexpr char kTerminalFont[] = "JetBrainsMono Nerd Font, JetBrains Mono, monospace";

class PluginTerminal final : public Terminal {
 public:
  explicit PluginTerminal(std::shared_ptr<ruvo::plugins::terminal::Terminal> t) : t_(std::move(t)) {}
  std::string Title() const override { return t_->Title(); }
  std::string Dir() const override { return t_->Dir(); }
  void Close() override { (void)t_->Close(); }
  base::Context Done() const override { return t_->Done(); }
  // The plug-in's terminal: its view, theme and font.
  const std::shared_ptr<ruvo::plugins::terminal::Terminal>& Term() const { return t_; }

 private:
  std::shared_ptr<ruvo::plugins::terminal::Terminal> t_;
};

// The plug-in terminal of a session, or null.
inline ruvo::plugins::terminal::Terminal* PluginOf(const Session& s) {
  auto* p = dynamic_cast<PluginTerminal*>(s.Term.get());
  return p ? p->Term().get() : nullptr;
}

}  // namespace nadro::session
