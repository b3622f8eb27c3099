// The message composer under an agent's chat: the draft (text, pasted
// blocks, images, uploaded files and quote comments, each stored as soon as
// it changes), its keys and sent-history walk and search, the model and
// effort picker, slash/skill/file suggestions, and submitting a Message.
//
// All state belongs to the UI thread. Background work (sends, uploads,
// look-ups, option fetches) runs on the composer's scope of the window's
// runner and comes back to the UI thread through it; each task carries the draft key (or sequence number) it was started for and its
// result is dropped or parked when that no longer matches.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "hook/gatewayapi/requests.h"
#include "internal/logic/composer.h"
#include "internal/logic/file_index.h"
#include "internal/logic/quotes.h"
#include "internal/logic/sent_history.h"
#include "internal/logic/storage.h"
#include "internal/store/draft_attachments.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {
class Bitmap;
}

namespace nadro::screens::composer {

namespace ui = ruvo::ui;
namespace api = hook::gatewayapi;

using ComposerSuggestion = api::ComposerSuggestion;
using SuggestKind = logic::SuggestKind;

// What one submit hands to Send.
struct Message {
  std::string Text{};
  std::vector<store::DraftImage> Images{};
  std::vector<std::string> PastedText{};
  bool Now = false;
  bool operator==(const Message&) const = default;
};

// The session's current model and effort as the model button shows them.
struct SessionCurrent {
  std::string Model;
  std::string Effort;
  bool operator==(const SessionCurrent&) const = default;
};

// Host path of an upload, or the error.
struct UploadResult {
  std::string Path;
  base::Error Err;
};

// The handlers that reach the host. Each is called on a background task
// with that task's context, which is done once the composer goes or the
// runner it was given (the window's) closes; the handler's requests run
// under it, so they end then too.
using SendFunc = std::function<base::Error(const base::Context&, const Message&)>;
using SuggestFunc =
    std::function<std::vector<ComposerSuggestion>(const base::Context&, const SuggestKind&, const std::string&)>;
// The session's model options; none when the agent has none, an error when
// they could not be fetched.
using SessionOptionsFunc = std::function<base::Result<std::optional<api::SessionOptions>>(const base::Context&)>;
using ApplyOptionFunc = std::function<base::Error(const base::Context&, const std::string&)>;
// Called with the file's name and its path on this machine; the handler
// streams the file to the host (the way a terminal file paste does).
using UploadFunc =
    std::function<UploadResult(const base::Context&, const std::string& name, const std::string& localPath)>;

// The callbacks through which the composer reaches the host; an absent one
// switches its feature off. OpenTerminal and Interrupt are called on the UI
// thread, the others on background tasks.
struct Handlers {
  SendFunc Send{};
  SuggestFunc Suggest{};
  SessionOptionsFunc SessionOptions{};
  ApplyOptionFunc ApplyOption{};
  std::function<void()> OpenTerminal{};
  UploadFunc Upload{};
  std::function<void()> Interrupt{};
};

struct Options {
  logic::Storage* Settings = nullptr;
  std::shared_ptr<logic::SentHistory> History;
  store::DraftAttachments Attachments;
  // The window's runner (or a scope of it), whose post runs a function on
  // the UI thread and asks for a redraw. The composer's work runs on a scope
  // of it, so that closing the window, or the composer going, cancels a send
  // under way. None: the handlers below that run in the background, and the
  // file chooser, are off.
  base::Runner* Runner = nullptr;
  SendFunc Send;
  SuggestFunc Suggest;
  SessionOptionsFunc SessionOptions;
  ApplyOptionFunc ApplyOption;
  std::function<void()> OpenTerminal;
  UploadFunc Upload;
  std::function<void()> Interrupt;
  // The clipboard's image as PNG; empty when there is none.
  std::function<std::string()> ReadImage;
  // Shows the file chooser and blocks until it closes (background task).
  std::function<std::vector<std::string>()> PickFiles;
  std::function<void(const logic::QuoteComment&)> OnOpenAnchored;
  std::chrono::nanoseconds Debounce{0};
  // Time and timers (the suggestion debounce, the input-method guard).
  base::Clock* Clock = nullptr;
};

// An image of the draft: its data and the decoded picture for the chip
// (none when the bytes are not an image).
struct stagedImage {
  store::DraftImage img;
  std::shared_ptr<ui::Bitmap> bmp;
};

struct fileChip {
  int id = 0;
  std::string name;
  std::string path;   // host path; empty while the upload runs
  std::string thumb;  // PNG thumbnail in base64
  std::shared_ptr<ui::Bitmap> bmp;
};

struct historySearch {
  std::string query;
  int index = 0;
  std::vector<std::string> matches;
  std::string searched;
  bool fetched = false;
  std::vector<ui::InputEvent> keys;
  int focus = 3;
  bool hadFocus = false;
  std::string revealed;
  std::shared_ptr<ui::ListState> list;
  float pointer[2] = {0, 0};
  bool pointed = false;
  bool composing = false;
};

struct pickerState {
  bool open = false;
  bool loading = false;
  std::optional<api::SessionOptions> options;
  std::string model;
  std::string effort;
  bool effortTouched = false;
};

// Image extensions and their MIME types; "" for others.
std::string imageMime(std::string_view path);
// The lower-cased extension of the last path element, from its last ".".
std::string extOf(std::string_view path);
bool isVideo(std::string_view path);
// 1234567 gives "1,234,567".
std::string groupDigits(int64_t n);

// The command that applies value, or "" when the rule has none.
std::string FormatApplyCommand(const api::SessionOptionApply* rule, std::string_view value);
bool IsCurrentModel(const api::SessionModel& m, const std::optional<api::SessionOptions>& o);
const api::SessionModel* InitialModelFor(const api::SessionOptions& o, std::string_view preferred);
std::string InitialEffortFor(const api::SessionModel* m, const api::SessionOptions& o);

// A first-frame PNG thumbnail of a video file, or "" when none can be made.
// Replaceable (tests, other platforms).
extern std::function<std::string(const std::string& path)> videoThumbnail;

class Composer {
 public:
  explicit Composer(Options opts);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // Public fields the chat surface sets on every sync.
  std::vector<logic::ChatCommand> Commands;
  std::string ModelName;
  bool CatchingUp = false;
  bool SendNow = false;

  void SetHandlers(const Handlers& h);
  void SetDraftKey(const std::string& key);
  const std::string& DraftKey() const { return key_; }
  const std::string& Draft() const { return draft_; }
  void Focus() { refocus_ = true; }
  bool Focused() const { return focused_; }
  void Type(std::string_view text);
  float Height() const { return height_; }
  const std::string& Error() const { return err_; }
  void SetError(std::string text) { err_ = std::move(text); }
  void AddImage(std::string bytes, std::string mime);
  void AddPaths(const std::vector<std::string>& paths);
  // Called on every build with the element that takes file drops.
  void DropArea(const ui::Element& e);
  ui::Element View(ui::Context& c);

  // Runs the results queued when there is no Update option.

  // Read-only views of the draft.
  const std::vector<std::string>& Pasted() const { return pasted_; }
  const std::vector<stagedImage>& Images() const { return images_; }
  const std::vector<fileChip>& Files() const { return files_; }
  bool Sending() const { return sending_; }
  bool canSend() const;
  // The text area's paste hook: whether the paste was taken.
  bool onPaste(const std::string& text);
  void doSubmit(bool now);
  void removePasted(size_t i);
  void removeImage(size_t i);
  void removeFile(int id);

  // Keys (history walk and search).
  bool takeKey(const ui::InputEvent& ev);
  void applyKeys();
  bool stepSentHistory(bool up, bool apply);
  // The text area's composing state, as its compositions happen and at a build.
  void setComposing(bool composing);
  void observeText(const ui::InputEvent& ev);
  bool HistorySearchOpen() const { return hs_.has_value(); }
  std::vector<std::string> HistoryMatches() const;
  int HistoryIndex() const;
  void openHistorySearch();
  void setSearchQuery(std::string q);
  bool takeSearchKey(const ui::InputEvent& ev);
  // Acts on the search field's queued keys; true when the search closed.
  bool applySearchKeys();
  void closeHistorySearch(const std::string& text, bool apply);
  void retireHistorySearch();
  const std::vector<std::string>& searchMatches();
  int walkIndex() const { return walkIndex_; }

  // Model and effort picker.
  void refreshCurrent();
  void retryCurrent();
  void openPicker();
  void pickerKey(const ui::InputEvent& ev);
  void pickModelAt(int i);
  void confirmPicker();
  void closePicker() { picker_.open = false; }
  const pickerState& picker() const { return picker_; }
  const std::optional<SessionCurrent>& current() const { return current_; }
  // Whether the last fetch of the current model failed (it is tried again).
  bool currentFailed() const { return currentFailed_; }

  // Quote comments.
  const std::vector<logic::QuoteComment>& Quotes() const { return quotes_; }
  const std::string& ActiveQuote() const { return activeQuote_; }
  void SetActiveQuote(const std::string& id);
  void AddQuote(logic::QuoteComment q);
  void AttachQuote(logic::QuoteComment q);
  void EditQuote(const std::string& id, const std::string& comment);
  void RemoveQuote(const std::string& id);
  bool openAnchored(const logic::QuoteComment& q);
  int quoteNumber(const std::string& id) const;

  // Suggestions.
  void updateSuggestions();
  void accept(const ComposerSuggestion& s);
  bool MenuOpen() const { return menuOpen_; }
  const std::vector<ComposerSuggestion>& Menu() const { return menu_; }
  int ActiveIndex() const { return activeIdx_; }
  // Sets the caret (byte offset), as the text area reports it at a build.
  void setCaret(int byteOffset) { caret_ = byteOffset; }
  int caret() const { return caret_; }
  int setTo() const { return setTo_; }

 private:
  friend class ViewBuilder;

  template <class Work, class Done>
  void start(Work work, Done done) {
    if (runner_) runner_->Start(std::move(work), std::move(done));
  }
  void persistDraft();
  void setDraft(std::string text);
  void savePasted();
  void saveImages();
  void saveFiles(const std::string& key, const std::vector<fileChip>& files);
  void saveQuotes();
  stagedImage stage(store::DraftImage img) const;
  void uploaded(const std::string& key, int id, UploadResult res, std::string thumb);
  void sent(const std::string& key, const std::string& recordText, base::Error err);
  void lookup(const std::optional<logic::SuggestTrigger>& trig);
  std::vector<ComposerSuggestion> builtins() const;
  void caretToEnd();

  Options opts_;
  std::string key_;
  std::string draft_;
  std::string shown_;
  int caret_ = 0;
  int setTo_ = -1;
  bool refocus_ = false;
  bool dropOver_ = false;
  bool focused_ = false;
  std::vector<std::string> pasted_;
  std::vector<stagedImage> images_;
  std::vector<fileChip> files_;
  int fileID_ = 0;
  std::map<std::string, std::vector<fileChip>> parked_;
  bool sending_ = false;
  bool picking_ = false;
  std::string err_;
  std::vector<logic::QuoteComment> quotes_;
  std::string activeQuote_;
  bool quoteOpen_ = false;
  int quoteFocus_ = 0;
  bool quoteDone_ = false;
  int inputFocus_ = 0;
  logic::ImeGuard guard_;
  bool composing_ = false;
  bool submit_ = false;
  bool submitNow_ = false;
  int walkIndex_ = -1;
  std::string walkShown_;
  std::optional<historySearch> hs_;
  // A search closed during a build, kept until the next build starts: the
  // rows of its list may still be laid out in the frame that closed it.
  std::optional<historySearch> hsClosed_;
  std::optional<logic::SuggestTrigger> trigger_;
  std::string trigKey_;
  std::string trigSeen_;
  std::vector<ComposerSuggestion> fetched_;
  bool hasFetched_ = false;
  uint64_t fetchSeq_ = 0;
  base::Timer timer_;
  int activeIdx_ = 0;
  std::string dismissed_;
  std::vector<ComposerSuggestion> menu_;
  bool menuOpen_ = false;
  float lastPointer_[2] = {-1, -1};
  int revealed_ = -1;
  pickerState picker_;
  std::optional<SessionCurrent> current_;
  std::string modelFor_;
  // A failed fetch of the current model is tried again after a wait that
  // doubles with each failure in a row.
  bool currentFailed_ = false;
  int currentFails_ = 0;
  uint64_t currentSeq_ = 0;
  base::Timer currentRetry_;
  std::vector<ui::InputEvent> keys_;
  float height_ = 0;

  // Last: closed (every task cancelled and waited for, what is on its way
  // to the UI thread dropped there) before the state goes.
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::screens::composer
