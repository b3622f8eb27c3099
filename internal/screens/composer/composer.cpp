// The composer's draft: storage per draft key, pasted blocks, images, file
// chips with background uploads, quote comments and submitting.
#include "internal/screens/composer/composer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "base/base64.h"
#include "base/unicode.h"
#include "base/runner.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"
#include "internal/screens/composer/history.h"
#include "internal/theme/fonts.h"
#include "ruvo/ui/bitmap.h"

namespace nadro::screens::composer {

namespace {

// Keeps one draft in memory for the current key and writes edits to storage as they happen, so
// switching keys can load another draft without first saving the old one. Files added by path
// either become inline images or turn into chips whose upload runs as a background task; the
// result finds its chip again by draft key and id, even after a switch. Submitting gathers the
// text, pasted blocks, images, files and quotes into one message, sends it in the background, and
// empties the draft only when that succeeds. The sending flag is shared across drafts, so one send
// runs at a time.
constexpr size_t kMaxPasted = 16;
// Image files above this are attached as files and uploaded in the
// background instead of being read whole on the UI thread.
constexpr uintmax_t kMaxInlineImage = uintmax_t(20) << 20;

// The 16 is spelled out in the text, so it has to change together with kMaxPasted.
const std::string kPasteLimit = "Send or remove a pasted block before adding more (maximum 16).";

// Trailing slashes go first, so "a/b/" gives "b" rather than an empty name. The size check keeps a
// lone "/" from being stripped, but its result is still empty, as nothing follows the slash.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Returns null when the bytes are not a readable image; callers keep the attachment and go without
// a picture.
std::shared_ptr<ui::Bitmap> decode(std::string_view bytes) {
  auto r = ui::DecodeBitmap(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!r.ok()) return nullptr;
  return *r;
}

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened or breaks
// off with a read error.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

}  // namespace

// Works on the base name, so a dot in a directory does not count: "v1.2/README" gives "". The
// result keeps its dot and only the last part: "a.tar.GZ" gives ".gz". Only ASCII letters are
// lowered.
std::string extOf(std::string_view path) {
  std::string name = baseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return ext;
}

// Judged by extension alone, without opening the file. An empty result means "not an image" and
// makes AddPaths upload the file instead of inlining it.
std::string imageMime(std::string_view path) {
  std::string ext = extOf(path);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return "";
}

bool isVideo(std::string_view path) {
  std::string ext = extOf(path);
  for (const char* v : {".mp4", ".mov", ".m4v", ".webm", ".mkv", ".avi"})
    if (ext == v) return true;
  return false;
}

std::string groupDigits(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  // The length of the short leading group, 0 when the digits divide evenly. "1234567" has 7
  // digits, so lead is 1 and commas go before indexes 1 and 4: "1,234,567". With "123456" lead is
  // 0 and the only comma goes before index 3; the i > 0 test prevents one at the front.
  int lead = int(digits.size() % 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && int(i) % 3 == lead % 3) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

Composer::Composer(Options opts) : opts_(std::move(opts)) {
  if (opts_.Debounce <= std::chrono::nanoseconds::zero()) opts_.Debounce = std::chrono::milliseconds(150);
  if (!opts_.Clock) opts_.Clock = &base::RealClock();
  if (!opts_.History) opts_.History = std::make_shared<logic::MemSentHistory>();
  // The guard's callback captures the clock pointer itself rather than this, so the clock must
  // outlive the guard.
  base::Clock* clock = opts_.Clock;
  guard_ = logic::ImeGuard([clock] { return clock->Now(); });
  if (opts_.Runner) {
    runner_ = opts_.Runner->Scope();
    opts_.History = std::make_shared<WriteBehind>(opts_.History, *runner_);
  } else {
    // Without a runner there is nowhere to run these handlers, so they are dropped. With Send
    // null, canSend is false, and doSubmit and DropArea return early.
    opts_.Send = nullptr;
    opts_.Suggest = nullptr;
    opts_.SessionOptions = nullptr;
    opts_.ApplyOption = nullptr;
    opts_.Upload = nullptr;
    opts_.PickFiles = nullptr;
  }
}

// The timers stop and the runner's scope is released here, while the other members still exist;
// task results call back into this object through a captured this.
Composer::~Composer() {
  timer_.Stop();
  currentRetry_.Stop();
  runner_.reset();
}

void Composer::SetHandlers(const Handlers& h) {
  opts_.Send = h.Send;
  opts_.Suggest = h.Suggest;
  opts_.SessionOptions = h.SessionOptions;
  opts_.ApplyOption = h.ApplyOption;
  opts_.OpenTerminal = h.OpenTerminal;
  opts_.Upload = h.Upload;
  opts_.Interrupt = h.Interrupt;
}

// The two positions use different units: caret_ counts bytes, setTo_ counts runes. For "aé" in
// UTF-8 they are 3 and 2.
void Composer::caretToEnd() {
  caret_ = int(draft_.size());
  setTo_ = int(base::utf::RuneCount(draft_));
}

// Decodes the base64 data back into a bitmap for display. If either decoding fails, the image
// stays in the draft with a null bmp.
stagedImage Composer::stage(store::DraftImage img) const {
  stagedImage s;
  if (auto bytes = base::DecodeBase64(img.Data)) s.bmp = decode(*bytes);
  s.img = std::move(img);
  return s;
}

void Composer::SetDraftKey(const std::string& key) {
  if (key == key_) return;
  // An empty path marks a chip whose upload has not finished. Storage leaves such chips out, so
  // the whole list is parked in memory under the old key for uploaded() to complete.
  bool uploading = std::any_of(files_.begin(), files_.end(), [](const fileChip& f) { return f.path.empty(); });
  if (uploading) parked_[key_] = files_;
  key_ = key;
  draft_.clear();
  if (opts_.Settings) draft_ = opts_.Settings->Get("nadro.draft." + key).first;
  // Marks the loaded text as already stored, so persistDraft does not write it straight back.
  shown_ = draft_;
  caretToEnd();
  pasted_ = opts_.Settings ? logic::ReadPastedTextDraft(*opts_.Settings, "nadro.draft." + key + ".pasted-text")
                           : std::vector<std::string>{};
  images_.clear();
  for (auto& img : opts_.Attachments.Load(key)) images_.push_back(stage(std::move(img)));
  files_.clear();
  // A parked list wins over the stored one because it also holds the chips still uploading. It
  // leaves parked_ here, since from now on results for this key go to files_.
  if (auto it = parked_.find(key); it != parked_.end()) {
    files_ = std::move(it->second);
    parked_.erase(it);
  } else {
    for (const auto& f : opts_.Attachments.LoadFiles(key)) {
      fileChip c{++fileID_, f.Name, f.Path, f.Thumb, nullptr};
      if (!f.Thumb.empty()) {
        if (auto bytes = base::DecodeBase64(f.Thumb)) c.bmp = decode(*bytes);
        // A thumbnail that cannot be decoded is forgotten, so the next saveFiles does not store it
        // again.
        if (!c.bmp) c.thumb.clear();
      }
      files_.push_back(std::move(c));
    }
  }
  err_.clear();
  quotes_ = opts_.Settings ? logic::LoadQuotes(*opts_.Settings, key) : std::vector<logic::QuoteComment>{};
  activeQuote_.clear();
  quoteOpen_ = false;
  walkIndex_ = -1;
  walkShown_.clear();
  picker_.open = false;
  retireHistorySearch();
  current_.reset();
  // A single NUL character, which compares unequal to the empty string as well as to any ordinary
  // name.
  modelFor_ = std::string(1, '\0');
  currentFailed_ = false;
  currentFails_ = 0;
  currentRetry_.Stop();
  currentRetry_ = base::Timer();
  dismissed_.clear();
}

// shown_ holds the text last loaded or persisted, so an unchanged draft costs no write. An empty
// draft deletes its key instead of storing an empty value.
void Composer::persistDraft() {
  if (draft_ == shown_) return;
  shown_ = draft_;
  if (!opts_.Settings) return;
  if (draft_.empty())
    opts_.Settings->Delete("nadro.draft." + key_);
  else
    opts_.Settings->Set("nadro.draft." + key_, draft_);
}

void Composer::setDraft(std::string text) {
  draft_ = std::move(text);
  persistDraft();
}

void Composer::Type(std::string_view text) {
  // The clamp keeps the insertion inside the draft if caret_ no longer fits it. Typing "x" into
  // "né" at byte 3 then gives caret_ 4 and setTo_ 3.
  int at = std::clamp(caret_, 0, int(draft_.size()));
  draft_.insert(size_t(at), text);
  persistDraft();
  caret_ = at + int(text.size());
  setTo_ = int(base::utf::RuneCount(std::string_view(draft_).substr(0, size_t(caret_))));
  refocus_ = true;
}

void Composer::savePasted() {
  if (!opts_.Settings) return;
  std::string k = "nadro.draft." + key_ + ".pasted-text";
  if (pasted_.empty()) {
    opts_.Settings->Delete(k);
    return;
  }
  // If marshalling fails, the previously stored list stays as it was.
  if (auto j = base::json::Marshal(pasted_); j.ok()) opts_.Settings->Set(k, *j);
}

void Composer::saveImages() {
  std::vector<store::DraftImage> list;
  for (const auto& s : images_) list.push_back(s.img);
  opts_.Attachments.Save(key_, list);
}

// Takes the key and list as arguments because uploaded() also saves drafts that are not on screen.
// Chips without a path are skipped: there is nothing yet to refer to.
void Composer::saveFiles(const std::string& key, const std::vector<fileChip>& files) {
  std::vector<store::DraftFile> list;
  for (const auto& f : files)
    if (!f.path.empty()) list.push_back({f.name, f.path, f.thumb});
  opts_.Attachments.SaveFiles(key, list);
}

void Composer::saveQuotes() {
  if (opts_.Settings) logic::SaveQuotes(*opts_.Settings, key_, quotes_);
}

// Returns true when the paste was dealt with here, which includes a block refused at the limit
// with an error. Empty text means the clipboard may hold an image, so that is tried first.
bool Composer::onPaste(const std::string& text) {
  if (text.empty()) {
    if (!opts_.ReadImage) return false;
    std::string png = opts_.ReadImage();
    if (png.empty()) return false;
    AddImage(std::move(png), "image/png");
    return true;
  }
  if (!logic::ShouldAttachPastedText(text)) return false;
  if (pasted_.size() >= kMaxPasted) {
    err_ = kPasteLimit;
    return true;
  }
  pasted_.push_back(text);
  savePasted();
  return true;
}

void Composer::AddImage(std::string bytes, std::string mime) {
  images_.push_back(stage({theme::encodeBase64(bytes), std::move(mime)}));
  saveImages();
}

void Composer::AddPaths(const std::vector<std::string>& paths) {
  // Cleared once per call, not per path, so a failure on one file is still shown after later ones
  // succeed. If several fail to be read, the last one's message remains.
  err_.clear();
  for (const auto& path : paths) {
    std::string name = baseName(path);
    std::string mime = imageMime(path);
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // When the size cannot be determined, an image still takes this branch, so that readFile fails
    // and reports it. Exactly 20 MiB is still inlined.
    if (!mime.empty() && (ec || size <= kMaxInlineImage)) {
      auto bytes = readFile(path);
      if (!bytes) {
        err_ = "could not read " + name;
        continue;
      }
      AddImage(std::move(*bytes), mime);
      continue;
    }
    int id = ++fileID_;
    // The chip appears at once with an empty path, which blocks doSubmit until the upload ends.
    files_.push_back({id, name, "", "", nullptr});
    std::string key = key_;
    auto upload = opts_.Upload;
    // The background part captures copies and not this, so it touches no composer state. The
    // second function takes the key and id rather than a pointer to the chip, since the list may
    // be parked, reloaded or reallocated meanwhile.
    start(
        [upload, name, path](const base::Context& ctx) {
          std::pair<UploadResult, std::string> out;
          if (!upload) {
            out.first.Err = base::Error::New("upload failed");
            return out;
          }
          out.first = upload(ctx, name, path);
          if (!out.first.Err && isVideo(path) && videoThumbnail) out.second = videoThumbnail(path);
          return out;
        },
        [this, key, id](std::pair<UploadResult, std::string> r) {
          uploaded(key, id, std::move(r.first), std::move(r.second));
        });
  }
}

void Composer::uploaded(const std::string& key, int id, UploadResult res, std::string thumb) {
  bool cur = key == key_;
  std::vector<fileChip>* list = nullptr;
  if (cur) {
    list = &files_;
  } else if (auto it = parked_.find(key); it != parked_.end()) {
    list = &it->second;
  }
  // No list or no chip means the file was removed while uploading; its result is dropped.
  if (!list) return;
  auto chip = std::find_if(list->begin(), list->end(), [id](const fileChip& f) { return f.id == id; });
  if (chip == list->end()) return;
  if (res.Err) {
    std::string name = chip->name;
    list->erase(chip);
    // A failed upload removes its chip in either case, but the message is shown only if its draft
    // is the current one.
    if (cur) err_ = name + ": " + res.Err.Message();
  } else {
    chip->path = res.Path;
    if (!thumb.empty()) {
      chip->thumb = theme::encodeBase64(thumb);
      if (auto bmp = decode(thumb)) chip->bmp = bmp;
    }
  }
  // Copied before the erase below, which destroys the parked list that this pointer refers to.
  // Once no upload is left in it, storage alone can restore that draft.
  std::vector<fileChip> snapshot = *list;
  if (!cur) {
    bool running = std::any_of(list->begin(), list->end(), [](const fileChip& f) { return f.path.empty(); });
    if (!running) parked_.erase(key);
  }
  saveFiles(key, snapshot);
}

void Composer::DropArea(const ui::Element& e) {
  dropOver_ = false;
  // Files are refused during a send because sent() clears the whole list on success and would take
  // the new ones with it. dropOver_ is already false here, so no drop highlight remains.
  if (!opts_.Send || sending_) return;
  std::vector<std::string> dropped = e.DroppedFiles();
  if (!dropped.empty()) {
    AddPaths(dropped);
    refocus_ = true;
  }
  dropOver_ = e.FileDragOver();
}

// A file still uploading counts as content; doSubmit is what refuses it, with a message.
bool Composer::canSend() const {
  if (!opts_.Send || sending_) return false;
  return !blank(draft_) || !pasted_.empty() || !images_.empty() || !files_.empty() || !quotes_.empty();
}

void Composer::doSubmit(bool now) {
  if (sending_) return;
  std::string t(base::TrimSpace(draft_));
  // Typed alone, "/model" opens the picker instead of being sent. Images, files and quotes do not
  // prevent this and stay attached; with a pasted block, or without SessionOptions, it goes out as
  // ordinary text.
  if (t == "/model" && pasted_.empty() && opts_.SessionOptions) {
    setDraft("");
    caret_ = 0;
    setTo_ = 0;
    openPicker();
    return;
  }
  bool any = !t.empty() || !pasted_.empty() || !images_.empty() || !files_.empty() || !quotes_.empty();
  if (!any || !opts_.Send) return;
  std::vector<std::string> paths;
  for (const auto& f : files_) {
    if (f.path.empty()) {
      err_ = "a file is still uploading";
      return;
    }
    paths.push_back(f.path);
  }
  Message m;
  m.Text = logic::FormatQuotedMessage(quotes_, logic::WithFilePromptReferences(t, paths));
  for (const auto& s : images_) m.Images.push_back(s.img);
  m.PastedText = pasted_;
  m.Now = now;
  // The history entry keeps the quotes but not the file references that m.Text carries.
  std::string record = quotes_.empty() ? t : logic::FormatQuotedMessage(quotes_, t);
  // Set before the task starts, so a second submit returns at the top.
  sending_ = true;
  err_.clear();
  std::string key = key_;
  start([send = opts_.Send, m](const base::Context& ctx) { return send(ctx, m); },
        [this, key, record](base::Error err) { sent(key, record, std::move(err)); });
}

void Composer::sent(const std::string& key, const std::string& recordText, base::Error err) {
  // Released before the key check: the flag is shared by all drafts, and a switch during the send
  // would otherwise block sending for good.
  sending_ = false;
  if (key != key_) return;
  if (err) {
    err_ = err.Message();
    // On failure nothing has been cleared, so the draft can be sent again as it stands.
    return;
  }
  opts_.History->Record(key, recordText);
  walkIndex_ = -1;
  walkShown_.clear();
  setDraft("");
  caret_ = 0;
  setTo_ = 0;
  images_.clear();
  saveImages();
  pasted_.clear();
  savePasted();
  files_.clear();
  saveFiles(key_, files_);
  quotes_.clear();
  saveQuotes();
  activeQuote_.clear();
  quoteOpen_ = false;
}

void Composer::removePasted(size_t i) {
  if (sending_ || i >= pasted_.size()) return;
  pasted_.erase(pasted_.begin() + std::ptrdiff_t(i));
  savePasted();
  refocus_ = true;
}

void Composer::removeImage(size_t i) {
  if (i >= images_.size()) return;
  images_.erase(images_.begin() + std::ptrdiff_t(i));
  saveImages();
  refocus_ = true;
}

// Does not stop an upload in progress; uploaded() later finds no chip with this id and ignores the
// result.
void Composer::removeFile(int id) {
  auto it = std::find_if(files_.begin(), files_.end(), [id](const fileChip& f) { return f.id == id; });
  if (it == files_.end()) return;
  files_.erase(it);
  saveFiles(key_, files_);
  refocus_ = true;
}

// Quote comments.

void Composer::SetActiveQuote(const std::string& id) {
  activeQuote_ = id;
  quoteOpen_ = false;
}

void Composer::AddQuote(logic::QuoteComment q) {
  // Copied first, because q is moved from on the next line.
  std::string id = q.ID;
  AttachQuote(std::move(q));
  activeQuote_ = id;
  quoteOpen_ = false;
  quoteFocus_ = 3;
}

void Composer::AttachQuote(logic::QuoteComment q) {
  auto list = quotes_;
  list.push_back(std::move(q));
  quotes_ = std::move(list);
  saveQuotes();
}

void Composer::EditQuote(const std::string& id, const std::string& comment) {
  auto list = quotes_;
  for (auto& q : list)
    if (q.ID == id) q.Comment = comment;
  quotes_ = std::move(list);
  saveQuotes();
}

void Composer::RemoveQuote(const std::string& id) {
  std::vector<logic::QuoteComment> list;
  for (const auto& q : quotes_)
    if (q.ID != id) list.push_back(q);
  quotes_ = std::move(list);
  saveQuotes();
  if (activeQuote_ == id) {
    activeQuote_.clear();
    quoteOpen_ = false;
  }
}

// Returns true only if the handler was called, which needs a quote with a Preview or Code anchor.
bool Composer::openAnchored(const logic::QuoteComment& q) {
  if ((!q.Preview && !q.Code) || !opts_.OnOpenAnchored) return false;
  opts_.OnOpenAnchored(q);
  return true;
}

// Numbers anchored quotes from 1 in list order, skipping the others. With A anchored, B not and C
// anchored, A gives 1, C gives 2 and B gives 0, as does an unknown id. Removing a quote therefore
// renumbers those after it.
int Composer::quoteNumber(const std::string& id) const {
  int n = 0;
  for (const auto& q : quotes_) {
    if (q.Anchored()) ++n;
    if (q.ID == id) return q.Anchored() ? n : 0;
  }
  return 0;
}

}  // namespace nadro::screens::composer
