// The state behind the "Software Update" dialog and the update pill: checks
// for a newer version of the app, downloads and installs it with progress,
// offers the restart into it, and remembers a version the user skipped or
// put off for a day.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/logic/storage.h"
#include "base/runner.h"
#include "internal/logic/update.h"
#include "internal/screens/hostsheet/notes.h"
#include "internal/logic/memory_storage.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::update {

enum class State { Closed, Checking, UpToDate, Available, Downloading, Ready, Failed, Unavailable };
std::string_view String(State s);

// The operation that failed.
enum class Op { Check, Install };

using Progress = std::function<void(int64_t downloaded, int64_t total)>;

struct Release {
  std::string Version;
  std::string Notes;  // Markdown
  base::Time Date;    // the zero time when the update names none
  std::function<base::Error(const base::Context&, Progress)> Install;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // A newer release, or none; an error when the check failed.
  virtual std::pair<std::optional<Release>, base::Error> Check(const base::Context& ctx) = 0;
  virtual bool Enabled() = 0;
  virtual void Relaunch() = 0;
};

inline constexpr char kSkippedKey[] = "nadro.desktop.update.skippedVersion";
inline constexpr char kLaterKey[] = "nadro.desktop.update.laterVersion";
inline constexpr char kLaterUntilKey[] = "nadro.desktop.update.laterUntil";

struct Deps {
  std::shared_ptr<update::Updater> Updater;  // none: updates are unavailable
  // The window's runner: checks and downloads run on a scope of it, their
  // results posted to the UI thread. Absent: updates are unavailable.
  base::Runner* Runner = nullptr;
  logic::Storage* Storage = nullptr;  // absent: kept in memory for the run
  std::function<std::string()> Current;
  std::function<std::vector<logic::ReleaseNote>()> Releases;
  std::function<void()> RefreshReleases;
  base::Clock* Clock = nullptr;  // absent: the real clock
  // Paces downloads started from the pill; 0 turns pacing off.
  std::chrono::nanoseconds Pace{0};
};

namespace ui = ruvo::ui;

// A byte count as the download's size line shows it: "1023 B", "2 KB",
// "1.0 MB".
std::string formatBytes(int64_t bytes);
// The whole percentage of a download, 0 to 100; none until the total is
// known.
std::optional<int> percentOf(int64_t downloaded, int64_t total);
// The unavailable body without its sentence naming the download page when
// the build names no page, else with the build's page.
std::string unavailableBody(std::string_view text, std::string_view page);

class Dialog {
 public:
  explicit Dialog(Deps d);
  // Cancels the running operation and waits for its task.
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  State state() const { return state_; }
  bool IsOpen() const { return state_ != State::Closed && !inline_; }
  std::pair<int64_t, int64_t> Progress() const { return {downloaded_, total_}; }
  const std::string& Err() const { return err_; }
  Op FailedOp() const { return failedOp_; }
  const std::optional<Release>& Rel() const { return rel_; }
  bool Inline() const { return inline_; }

  void CheckForUpdates();
  void InstallUpdate();
  // The pill's Update and Try again: the download shows in the pill.
  void InstallInline();
  // The pill found the dialog closed.
  void EndInline() { inline_ = false; }
  void Close();
  void Later();
  void Skip();
  void Restart();
  // The dialog's Try again.
  void Retry();
  bool Suppressed(std::string_view version) const;
  // The release notes to show for the found release.
  std::vector<logic::ReleaseNote> notes() const;

  // The "Software Update" dialog, while open; dismissing it is Close.
  void View(ui::Context& c);
  // The corner pill offering the version the periodic check reports
  // available (empty: none), or carrying an update started from it.
  void Pill(ui::Context& c, const std::string& version);
  bool pillShows(std::string_view version) const;
  const std::string& pillText() const { return pillText_; }

 private:
  bool busy() const { return state_ == State::Checking || state_ == State::Downloading; }
  bool enabled() const { return tasks_ && d_.Updater && d_.Updater->Enabled(); }
  std::pair<base::Context, uint64_t> begin();
  void installUpdate();
  void check(bool install);
  void install(const Release& rel);
  void fail(Op op, const base::Error& err);
  void postpone(const std::string& version);
  void body(ui::Context& c);
  // The footer's buttons; a click leaves its action in act.
  void footer(ui::Context& c, std::function<void()>& act);
  void pillBody(ui::Context& c, const std::string& version, std::function<void()>& act);
  void post(std::function<void()> f);
  bool sleep(const base::Context& ctx, std::chrono::nanoseconds d) const;

  Deps d_;
  base::Clock& clock_;
  logic::MemoryStorage memory_;
  State state_ = State::Closed;
  std::optional<Release> rel_, installed_;
  int64_t downloaded_ = 0, total_ = 0;
  std::string err_;
  Op failedOp_ = Op::Check;
  base::CancelFunc cancel_;
  uint64_t gen_ = 0;
  bool inline_ = false;
  // The pill's main text and its signature with the state's name.
  std::string pillText_, pillSig_;
  hostsheet::NotesState notesState_;
  base::Clock::time_point downloadSince_{};
  // Checks and downloads. Last: its end waits for them before the state
  // above goes.
  std::unique_ptr<base::Runner> tasks_;
};

// The framework's signed updater as an Updater.
std::shared_ptr<Updater> RuvoUpdater();

}  // namespace nadro::screens::update
