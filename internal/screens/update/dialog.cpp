/*
 * Drives an update dialog from check to download to restart, and remembers which versions the user
 * skipped or put off. Slow work runs as tasks, which post their outcome back instead of touching
 * the state themselves. Both kinds of task start through begin(), which cancels the operation
 * before and raises gen_; a posted closure holding an older number does nothing, so late results
 * cannot overwrite newer state. The last part adapts the framework's updater to the interface the
 * dialog calls.
 */
#include "internal/screens/update/dialog.h"

#include <cstdio>

#include "internal/logic/version.h"
#include "base/timers.h"
#include "ruvo/application.h"
#include "ruvo/updater.h"

namespace nadro::screens::update {

using namespace std::chrono_literals;

std::string_view String(State s) {
  switch (s) {
    case State::Closed: return "closed";
    case State::Checking: return "checking";
    case State::UpToDate: return "up to date";
    case State::Available: return "available";
    case State::Downloading: return "downloading";
    case State::Ready: return "ready";
    case State::Failed: return "failed";
    case State::Unavailable: return "unavailable";
  }
  return "";
}

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

// Keeps the ten characters before the "T". A release stamped 23:30 at -07:00 shows that day,
// though in UTC the next one has begun.
std::string dayOf(const base::Time& t) {
  if (t.IsZero()) return "";
  return t.FormatRFC3339().substr(0, 10);  // in the time's own offset
}

}  // namespace

// Fills in absent dependencies so that later code can call them without checks. With the fallback
// storage, skipped and postponed versions last only as long as the dialog.
Dialog::Dialog(Deps d) : d_(std::move(d)), clock_(d_.Clock ? *d_.Clock : base::RealClock()) {
  if (!d_.Storage) d_.Storage = &memory_;
  if (!d_.Current) d_.Current = [] { return std::string(); };
  if (!d_.Releases) d_.Releases = [] { return std::vector<logic::ReleaseNote>{}; };
  if (!d_.RefreshReleases) d_.RefreshReleases = [] {};
  if (d_.Runner) tasks_ = d_.Runner->Scope();
}

Dialog::~Dialog() {
  if (cancel_) cancel_();
}

void Dialog::post(std::function<void()> f) { tasks_->Send(std::move(f)); }

// Returns true if the work may go on and false once ctx has ended. A zero or negative wait returns
// at once but still looks at ctx.
bool Dialog::sleep(const base::Context& ctx, std::chrono::nanoseconds d) const {
  if (d <= 0ns) return !ctx.Done();
  return !base::SleepFor(ctx, d, clock_);
}

// The new context is a child of the task scope's, so it ends with the scope as well as through
// cancel_.
std::pair<base::Context, uint64_t> Dialog::begin() {
  if (cancel_) cancel_();
  cancel_ = nullptr;
  ++gen_;
  auto [ctx, cancel] = base::WithCancel(tasks_->Ctx());
  cancel_ = cancel;
  return {ctx, gen_};
}

// While an operation is running this only clears inline_. An update already installed leads
// straight to Ready, without another check.
void Dialog::CheckForUpdates() {
  inline_ = false;
  if (busy()) return;
  if (installed_)
    state_ = State::Ready;
  else if (enabled())
    check(false);
  else
    state_ = State::Unavailable;
}

void Dialog::InstallUpdate() {
  inline_ = false;
  installUpdate();
}

void Dialog::InstallInline() {
  inline_ = true;
  installUpdate();
}

// Only a running download is left alone. A check in progress is replaced, and with no release
// known yet check(true) goes on to install what it finds.
void Dialog::installUpdate() {
  if (state_ == State::Downloading) return;
  if (installed_)
    state_ = State::Ready;
  else if (!enabled())
    state_ = State::Unavailable;
  else if (rel_)
    install(*rel_);
  else
    check(true);
}

void Dialog::Close() {
  if (busy()) {
    if (cancel_) cancel_();
    cancel_ = nullptr;
    // Cancelling does not recall a closure that is already posted; the raised number makes it drop
    // its result.
    ++gen_;
  }
  state_ = State::Closed;
}

void Dialog::Later() {
  if (state_ == State::Available && rel_) postpone(rel_->Version);
  Close();
}

void Dialog::Skip() {
  if (rel_) d_.Storage->Set(kSkippedKey, rel_->Version);
  Close();
}

void Dialog::Restart() {
  if (installed_ && d_.Updater) d_.Updater->Relaunch();
}

// A check begun for an install fails as Op::Check, so retrying it ends at Available and not in a
// download.
void Dialog::Retry() {
  if (!tasks_) return;
  if (failedOp_ == Op::Install && rel_)
    install(*rel_);
  else
    check(failedOp_ == Op::Install);
}

// A skipped version stays suppressed for as long as it is the stored one; a postponed one only
// until its time, and not at all if that time cannot be parsed. Another version matches neither
// entry.
bool Dialog::Suppressed(std::string_view version) const {
  if (version.empty()) return false;
  auto [skipped, hasSkipped] = d_.Storage->Get(kSkippedKey);
  if (hasSkipped && skipped == version) return true;
  auto [later, hasLater] = d_.Storage->Get(kLaterKey);
  if (!hasLater || later != version) return false;
  auto until = base::Time::ParseRFC3339(d_.Storage->Get(kLaterUntilKey).first);
  return until.ok() && base::Time::FromSystem(clock_.WallNow()).Before(*until);
}

void Dialog::postpone(const std::string& version) {
  d_.Storage->Set(kLaterKey, version);
  base::Time until = base::Time::FromSystem(clock_.WallNow() + 24h).Local();
  d_.Storage->Set(kLaterUntilKey, until.FormatRFC3339());
}

// With 1.0 running and 1.2 offered, notes for 1.1 and 1.2 are listed, but not those for 1.0 or
// 1.3. If none qualify, the release's own notes are used unless blank.
std::vector<logic::ReleaseNote> Dialog::notes() const {
  std::vector<logic::ReleaseNote> out;
  if (!rel_) return out;
  std::string current = d_.Current();
  for (const logic::ReleaseNote& n : d_.Releases()) {
    bool newer = current.empty() || logic::IsVersionBehind(current, n.Version);
    bool notPast = !logic::IsVersionBehind(rel_->Version, n.Version);
    if (newer && notPast) out.push_back(n);
  }
  if (out.empty() && !blank(rel_->Notes)) {
    logic::ReleaseNote n;
    n.Version = rel_->Version;
    n.Date = dayOf(rel_->Date);
    n.Notes = rel_->Notes;
    out.push_back(std::move(n));
  }
  return out;
}

void Dialog::fail(Op op, const base::Error& err) {
  state_ = State::Failed;
  failedOp_ = op;
  std::string text = err.Message();
  if (text.starts_with("ruvo: ")) text.erase(0, 6);
  err_ = std::move(text);
}

void Dialog::check(bool install) {
  auto [ctx, gen] = begin();
  if (install) {
    state_ = State::Downloading;
    downloaded_ = total_ = 0;
    // Set before the check, so that install() can count the time the check took towards the first
    // pause.
    downloadSince_ = clock_.Now();
  } else {
    state_ = State::Checking;
  }
  tasks_->Start([this, ctx = ctx, gen = gen, install, up = d_.Updater](const base::Context&) {
    auto [limited, release] = base::WithTimeout(ctx, 60s, clock_);
    auto [rel, err] = up->Check(limited);
    post([this, gen, install, rel = std::move(rel), err = std::move(err)] {
      if (gen != gen_) return;
      cancel_ = nullptr;
      if (err) {
        fail(Op::Check, err);
        return;
      }
      if (!rel) {
        rel_.reset();
        state_ = State::UpToDate;
        return;
      }
      rel_ = rel;
      bool known = false;
      for (const auto& n : d_.Releases()) known = known || n.Version == rel->Version;
      if (!known) d_.RefreshReleases();
      if (install)
        this->install(*rel_);
      else
        state_ = State::Available;
    });
    release();
  });
}

void Dialog::install(const Release& rel) {
  auto [ctx, gen] = begin();
  base::Clock::time_point now = clock_.Now();
  if (state_ != State::Downloading) downloadSince_ = now;
  state_ = State::Downloading;
  downloaded_ = total_ = 0;
  std::chrono::nanoseconds pace = inline_ ? d_.Pace : 0ns;
  // With a pace of 2 s and a check that took 0.5 s, 1.5 s remain; after a 3 s check the value is
  // negative and sleep() does not wait.
  std::chrono::nanoseconds first = pace - (now - downloadSince_);
  tasks_->Start([this, ctx = ctx, gen = gen, rel, pace, first](const base::Context&) {
    if (!sleep(ctx, first)) return;
    base::Error err = rel.Install ? rel.Install(ctx,
                                                [this, gen](int64_t d, int64_t t) {
                                                  post([this, gen, d, t] {
                                                    if (gen != gen_) return;
                                                    downloaded_ = d;
                                                    total_ = t;
                                                  });
                                                })
                                  : base::Error::New("the release cannot be installed");
    if (!err && pace > 0ns) {
      post([this, gen] {
        if (gen != gen_) return;
        // An unknown total of 0 becomes 1, so the progress reads 1 of 1, complete, during the
        // pause that follows.
        total_ = total_ > 0 ? total_ : 1;
        downloaded_ = total_;
      });
      sleep(ctx, pace * 3 / 2);
    }
    // The scope's context can end without gen_ changing, so the number alone would miss that
    // cancellation.
    bool cancelled = ctx.Done();
    post([this, gen, cancelled, err, rel] {
      if (gen != gen_ || cancelled) return;
      cancel_ = nullptr;
      if (err) {
        fail(Op::Install, err);
        return;
      }
      installed_ = rel;
      state_ = State::Ready;
    });
  });
}

// ---- the framework's updater ----

namespace {

class ruvoUpdater final : public Updater {
 public:
  std::pair<std::optional<Release>, base::Error> Check(const base::Context& ctx) override {
    auto found = ruvo::Updater.Check(ctx);
    if (!found.ok()) return {std::nullopt, found.error()};
    if (!*found) return {std::nullopt, {}};
    // Shared ownership lets a Release be copied freely: the Install closure keeps the update alive
    // for as long as any copy exists.
    auto update = std::make_shared<ruvo::Update>(std::move(**found));
    Release r;
    r.Version = update->Version;
    r.Notes = update->Notes;
    if (update->Date) r.Date = *update->Date;
    r.Install = [update](const base::Context& ctx, Progress progress) { return update->Install(ctx, progress); };
    return {std::move(r), {}};
  }
  bool Enabled() override { return ruvo::Updater.Enabled(); }
  void Relaunch() override { ruvo::currentApp().Relaunch(); }
};

}  // namespace

std::shared_ptr<Updater> RuvoUpdater() { return std::make_shared<ruvoUpdater>(); }

}  // namespace nadro::screens::update
