// The reviews' shared loading pieces: the diff session they read, the
// debouncer of reloads, the error text and the status panels; and the file
// review, which shows one workspace file with comment cards. A review's
// loads run on its scope of the window's runner, which drops their results
// once the review is closed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/comments.h"
#include "internal/screens/codeview/cards.h"
#include "internal/screens/codeview/fileview.h"

namespace nadro::codeview {

namespace gw = hook::gatewayapi;

// A host daemon's diff session as the reviews use it. The app adapts its
// gateway client to this; every call but SubscribeEvents runs on a
// background thread.
class DiffSession {
 public:
  virtual ~DiffSession() = default;
  // The session's address: the identity of the session in comment locations.
  virtual std::string URL() const = 0;
  // The repository state for one path with file contents; ref empty for the
  // working tree.
  virtual base::Error State(const base::Context& ctx, const std::string& ref, const std::string& path,
                            gw::RepositoryState& out) const = 0;
  virtual base::Error SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                                 gw::SourceBlob& out) const = 0;
  // Listens to change events on a task of its own; the listener gets each
  // event's type there. The result ends the listening.
  virtual std::function<void()> SubscribeEvents(std::function<void(std::string)> listener) const = 0;
  // A gateway error that carries only a translation key: the key and its
  // parameters.
  struct ErrorKey {
    std::string Key;
    i18n::Vars Params;
  };
  virtual std::optional<ErrorKey> KeyOf(const base::Error& e) const = 0;
};

// Hands a callback to the UI thread, where it runs unless its owner's
// scope has closed by then (a runner's Sender).
using SendFunc = std::function<bool(std::function<void()>)>;

// Runs a callback on the UI thread once a delay has passed without another
// kick or a stop; the timer reaches the UI thread through send.
class debouncer {
 public:
  SendFunc send;
  base::Clock::duration d{};
  base::Clock* clock = &base::RealClock();
  bool waiting = false;

  void kick(std::function<void()> f);
  void stop();

 private:
  base::Timer t;
  uint64_t n = 0;
};

std::string errText(const DiffSession* s, const base::Error& e);
ui::Element statusText(ui::Context& c, const std::string& text, ui::Color color);
ui::Element loadingText(ui::Context& c, const std::string& text, ui::Time start);
ui::Element errorText(ui::Context& c, const std::string& text);
// Whether the extension of the path's last segment, in lower case, is one
// of exts.
bool extIn(std::string_view path, std::initializer_list<std::string_view> exts);

struct FileOptions {
  std::shared_ptr<const DiffSession> Diff;
  std::string Path;
  std::string Ref;
  std::function<ui::Element(ui::Context&, const std::string&, const std::string&)> Preview;
  std::function<ui::Element(ui::Context&, const std::string&)> Media;
  std::function<void()> OnDiffEvent;
  std::function<void()> OpenExternal;
  // The window's runner, of which the review keeps a scope for its loads;
  // none: nothing loads (the load fails).
  base::Runner* Runner = nullptr;
  // The clock of the reload delay; the real one unless a test drives time.
  base::Clock* Clock = &base::RealClock();
};

// One loading of a review: the scope its fetches run on, the 200 ms refetch
// on the diff app's events and the event subscription.
struct liveLoad {
  std::unique_ptr<base::Runner> tasks;
  std::shared_ptr<const DiffSession> diff;
  std::string path;
  uint8_t status = 0;  // 0 loading, 1 failed, 2 loaded
  std::string message;
  ui::Time since{};
  int version = 0;
  int gen = 0;
  std::function<void()> unsub;
  debouncer refetch;
  int heard = 0, fetching = 0;
  bool done = false;

  // Sets up the scope and the refetch. Without a session (or a runner) the
  // load has failed with "no diff session" ("no runner") and start returns
  // false.
  bool start(std::shared_ptr<const DiffSession> s, std::string path, base::Runner* runner, base::Clock* clock);
  // Hears the session's events on the UI thread: each one counted, then
  // handed to on.
  void follow(std::function<void(const std::string& type)> on);
  // The time on the refetch clock.
  ui::Time now() const;
  void close();
};

// The file review's loader.
struct fileData : liveLoad {
  gw::SourceBlob blob;
  bool forced = false;

  void fetch(bool force, bool quiet);
  void forceLoad();
};

class FileReview {
 public:
  explicit FileReview(FileOptions o);
  ~FileReview();
  FileReview(const FileReview&) = delete;
  FileReview& operator=(const FileReview&) = delete;

  bool Wrap = false;

  void Close();
  FileView* Lines() { return view.get(); }
  ui::Element View(ui::Context& c, const logic::Comments* comments);

  // Internals, read by tests.
  const fileData* data_() const { return data.get(); }
  const std::string& Mode() const { return mode; }
  CommentCards<fileDraft>& Cards() { return notes.cards; }

 private:
  void syncComments();
  void modeBar(ui::Context& c);

  FileOptions o;
  std::unique_ptr<fileData> data;
  std::unique_ptr<FileView> view;
  int shown = 0;
  bool media = false;
  // A media file's scope, which brings its diff events to the UI thread.
  std::unique_ptr<base::Runner> events;
  std::function<void()> unsub;
  std::string mode = "preview";
  reviewNotes<fileDraft, int> notes;
  std::string diffURL;
};

struct DiffOptions {
  std::shared_ptr<const DiffSession> Diff;
  std::string Path;
  std::string Ref;
  std::string Source;  // "working-tree" or "commit"
  base::Runner* Runner = nullptr;  // as FileOptions'
  // The clock of the reload delay; the real one unless a test drives time.
  base::Clock* Clock = &base::RealClock();
};

// The diff review's loader.
struct diffData : liveLoad {
  std::string ref;
  gw::RepositoryState state;

  void fetch();
};

// The pending changes of one file, or its changes in one commit, with
// comment cards and live refresh.
class DiffReview {
 public:
  explicit DiffReview(DiffOptions o);
  ~DiffReview();
  DiffReview(const DiffReview&) = delete;
  DiffReview& operator=(const DiffReview&) = delete;

  bool Wrap = false;

  void Close();
  DiffView* Lines() { return view.get(); }
  ui::Element View(ui::Context& c, const logic::Comments* comments);

  // Internals, read by tests.
  const diffData* data_() const { return data.get(); }
  CommentCards<diffDraft>& Cards() { return notes.cards; }
  const std::map<LineRef, std::vector<NoteMeta>>& Notes() const { return notes.notes; }

 private:
  void syncComments();

  DiffOptions o;
  std::string ref;
  std::unique_ptr<diffData> data;
  std::unique_ptr<DiffView> view;
  int shown = 0;
  std::optional<gw::ChangedFile> file;
  std::vector<gw::DiffSection> sections;
  reviewNotes<diffDraft, LineRef> notes;
  std::string diffURL;
};

// The items and sections of a file record; pull-request sections are left
// out.
std::pair<std::vector<DiffItem>, std::vector<gw::DiffSection>> diffItems(const gw::ChangedFile& f);

}  // namespace nadro::codeview
