// The Tern driver: every request runs Tern's command-line tool once and reads
// its output; a failure's error output is classified into the multiplexer
// errors. Tern offers no attach command.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hook/mux/mux.h"

namespace hook::mux::tern {

// The most standard output read from one run, and standard error kept.
inline constexpr size_t kMaxStdout = 64u << 20;
inline constexpr size_t kMaxStderr = 64u << 10;

// Runs the tool with extra environment entries ("NAME=value") and
// arguments; gives its standard output.
using Runner = std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>& env,
                                                       const std::vector<std::string>& args)>;

// The built-in runner: ResolveTern's tool in a process group of its own,
// killed as a group when ctx ends; the inherited TERN_* entries that name
// another pane are left out of its environment.
base::Result<std::string> runCLI(const base::Context& ctx, const std::vector<std::string>& env,
                                 const std::vector<std::string>& args);

// The error for a failed run's message: a missing block reads as
// ErrPaneNotFound, a missing Tern as ErrMultiplexerUnavailable.
base::Error classify(const std::string& message);

// The live blocks of the listing's JSON, in order.
base::Result<std::vector<Pane>> parseList(std::string_view out, const std::string& socket,
                                          const std::string& window);

class Driver : public mux::Driver {
 public:
  Driver() = default;
  explicit Driver(Runner r) : Run(std::move(r)) {}

  // Replaces running the tool when set.
  Runner Run;

  std::string Kind() const override { return "tern"; }
  std::vector<std::string> EnvKeys() const override { return {"TERN_PANE", "TERN_PANE_SOCKET", "TERN_WINDOW_KEY"}; }
  std::pair<Location, bool> Detect(const EnvLookup& env) override;
  bool Exists(const base::Context& ctx, const Location& loc) override;
  base::Result<std::string> Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) override;
  base::Error SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) override;
  base::Error SendText(const base::Context& ctx, const Location& loc, const std::string& text) override;
  base::Error Paste(const base::Context& ctx, const Location& loc, const std::string& text);
  base::Result<std::vector<Pane>> ListPanes(const base::Context& ctx, const Location& loc);
  mux::Health Health(const base::Context& ctx);
  static bool SamePane(const Location& a, const Location& b);

 private:
  base::Result<std::string> run(const base::Context& ctx, const Location& loc, std::vector<std::string> args);
};

}  // namespace hook::mux::tern
