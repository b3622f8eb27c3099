/*
 * Carries clipboard calls from the calling thread to the platform clipboard on the main thread.
 * Calls that report errors go through onMainStep, while those that answer with a plain value go
 * through readValue; both run their work inside clipboardOp. That wrapper counts nesting and holds
 * back release callbacks until the outermost operation has ended. Payloads are handed over as lazy
 * representations, and a flag marks the time their data is being fetched so that clipboard calls
 * made from there are refused. Images are decoded in full with libpng before they are written.
 * Once closeClipboard has run, operations report the stopped loop or give empty values.
 */
#include "ruvo/clipboard.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <memory>

#include "base/scope_exit.h"
#include "ruvo/application.h"
#include "ruvo/internal/platform/clipboard.h"
#include "ruvo/menu.h"

namespace ruvo {

namespace {

// Module state, touched only on the main thread.
int operationDepth = 0;
// Filled by releaseStep while an operation runs and emptied by clipboardOp at the end of the
// outermost one.
std::vector<std::function<void()>> pendingReleases;
// True while a representation written by writeStep is fetching its data.
bool inProvider = false;
bool clipboardClosed = false;

// Shared by writeStep and the release callback given to the platform, which can fire before or
// after the write returns. armed means the write succeeded, released that the platform let go,
// notified that onRelease has been handed on.
struct Lifetime {
  bool armed = false, released = false, notified = false;
  std::function<void()> onRelease;
};

base::Error loopStopped() { return base::Error::New("ruvo: the event loop has stopped"); }

platform::Clipboard& platformClipboard() { return currentApp().loop().backend().Clipboard(); }

// A loop that refuses the post would lose the callback, so it then runs at once.
void queueRelease(std::function<void()> f) {
  if (!currentApp().loop().post(f)) f();
}

// Runs op as one clipboard operation; held-back releases are queued when the
// outermost operation ends.
template <typename F>
auto clipboardOp(F&& op) {
  ++operationDepth;
  base::ScopeExit depth([] {
    if (--operationDepth == 0) {
      // The list is emptied before any callback is queued: one that runs directly may start
      // another clipboard operation and add to pendingReleases.
      auto taken = std::move(pendingReleases);
      pendingReleases.clear();
      for (auto& f : taken) queueRelease(std::move(f));
    }
  });
  return op();
}

// Reached from the platform's callback and from writeStep. A release that comes before the write
// is armed is only recorded; writeStep then calls again, and notified keeps a further call from
// queueing the callback twice.
void releaseStep(const std::shared_ptr<Lifetime>& rec) {
  rec->released = true;
  if (!rec->armed || rec->notified) return;
  rec->notified = true;
  auto f = std::move(rec->onRelease);
  rec->onRelease = nullptr;
  if (!f) return;
  if (operationDepth > 0)
    pendingReleases.push_back(std::move(f));
  else
    queueRelease(std::move(f));
}

// Runs step on the main thread and waits; the preset "loop stopped" error
// stays when the queue refuses or the clipboard is closed.
base::Error onMainStep(const std::function<base::Error()>& step) {
  base::Error err = loopStopped();
  currentApp().loop().onMain([&] {
    if (clipboardClosed) return;
    err = clipboardOp(step);
  });
  return err;
}

// Order matters here: the platform gets the payload first, and only a successful write arms the
// record for its release callback.
base::Error writeStep(const transfer::Data& data, const ClipboardOptions& o) {
  if (inProvider) return base::Error::New("ruvo: clipboard access from a clipboard provider");
  auto rec = std::make_shared<Lifetime>();
  rec->onRelease = o.OnRelease;
  // The platform reads from this snapshot, so its fetches stay apart from the caller's own reads
  // of data.
  transfer::Data snap = data.Snapshot();
  std::vector<transfer::Item> items;
  for (const auto& it : snap.Items()) {
    std::vector<transfer::Representation> reps;
    for (const auto& f : it.Formats()) {
      // Captures the item by value because the platform may ask for the data long after this
      // function has returned. The guard clears the flag even if the read throws.
      reps.push_back(transfer::Lazy(f, [it, f]() -> base::Result<transfer::Bytes> {
        inProvider = true;
        base::ScopeExit guard([] { inProvider = false; });
        return it.Read(f);
      }));
    }
    if (!reps.empty()) items.push_back(transfer::NewItem(std::move(reps)));
  }
  base::Error err = platformClipboard().WriteData(transfer::NewData(std::move(items)), o.Concealed,
                                                  [rec] { releaseStep(rec); });
  if (err) {
    // A failed write never notifies: the caller has the error, and the record stays unarmed.
    rec->onRelease = nullptr;
    return err;
  }
  rec->armed = true;
  // Catches a release that fired inside WriteData, when armed was still false and releaseStep
  // could only note it.
  if (rec->released) releaseStep(rec);
  return {};
}

}  // namespace

base::Error ClipboardModule::Write(const transfer::Data& data,
                                   std::initializer_list<ClipboardOptions> opts) const {
  needsApp("Clipboard.Write");
  if (opts.size() > 1)
    throw std::logic_error("ruvo: Clipboard.Write accepts at most one options value");
  ClipboardOptions o = opts.size() == 1 ? *opts.begin() : ClipboardOptions{};
  // Checked on the calling thread, so a refused payload leaves the current contents alone.
  if (data.Offers(transfer::DragSession))
    return base::Error::New("ruvo: clipboard cannot contain a process-local drag session");
  return onMainStep([&] { return writeStep(data, o); });
}

base::Result<transfer::Data> ClipboardModule::Read(const std::vector<transfer::Format>& formats) const {
  needsApp("Clipboard.Read");
  transfer::Data out;
  // Capturing out by reference works because onMainStep waits for the step to finish.
  base::Error err = onMainStep([&]() -> base::Error {
    if (inProvider) return base::Error::New("ruvo: clipboard access from a clipboard provider");
    auto r = platformClipboard().ReadData(formats);
    if (!r.ok()) return r.error();
    out = std::move(*r);
    return {};
  });
  if (err) return err;
  return out;
}

base::Result<std::vector<std::string>> ClipboardModule::ReadFiles() const {
  // Checked here as well as in Read, so that a misuse error names the method the application
  // called.
  needsApp("Clipboard.ReadFiles");
  auto d = Read({transfer::FileList, "text/uri-list"});
  if (!d.ok()) return d.error();
  return d->Files();
}

base::Error ClipboardModule::Flush() const {
  needsApp("Clipboard.Flush");
  return onMainStep([]() -> base::Error {
    if (inProvider) return base::Error::New("ruvo: clipboard access from a clipboard provider");
    return platformClipboard().Flush();
  });
}

namespace {

// Runs a platform read on the main thread as a clipboard operation; the
// empty value when it cannot run (inside a provider, after the clipboard was
// closed, or when the queue has stopped).
template <typename F>
auto readValue(F&& read) {
  // Value-initialized, so a refused read gives an empty string or list, or 0.
  decltype(read()) out{};
  currentApp().loop().onMain([&] {
    if (inProvider || clipboardClosed) return;
    out = clipboardOp(read);
  });
  return out;
}

}  // namespace

std::string ClipboardModule::ReadText() const {
  needsApp("Clipboard.ReadText");
  return readValue([] { return platformClipboard().ReadText(); });
}

transfer::Bytes ClipboardModule::ReadImage() const {
  needsApp("Clipboard.ReadImage");
  return readValue([] { return platformClipboard().ReadImage(); });
}

std::string ClipboardModule::ReadHTML() const {
  needsApp("Clipboard.ReadHTML");
  return readValue([] { return platformClipboard().ReadHTML(); });
}

std::vector<std::string> ClipboardModule::AvailableFormats() const {
  needsApp("Clipboard.AvailableFormats");
  return readValue([] { return platformClipboard().AvailableFormats(); });
}

std::vector<transfer::Format> ClipboardModule::Formats() const {
  needsApp("Clipboard.Formats");
  return readValue([] { return platformClipboard().Formats(); });
}

base::Result<transfer::Bytes> ClipboardModule::ReadFormat(const transfer::Format& format) const {
  needsApp("Clipboard.ReadFormat");
  auto d = Read({format});
  if (!d.ok()) return d.error();
  return d->Read(format);
}

void ClipboardModule::Clear() const {
  needsApp("Clipboard.Clear");
  // The 0 is a dummy: readValue stores the result in a variable, which cannot be void.
  readValue([] {
    platformClipboard().Clear();
    return 0;
  });
}

// Bypasses writeStep, so this payload has no release callback of its own; that of the payload it
// replaces is still held back by clipboardOp.
void ClipboardModule::WriteHTML(const std::string& html) const {
  needsApp("Clipboard.WriteHTML");
  readValue([&] {
    platformClipboard().WriteHTML(html);
    return 0;
  });
}

base::Error ClipboardModule::WriteFiles(const std::vector<std::string>& paths) const {
  needsApp("Clipboard.WriteFiles");
  auto d = transfer::FileData(paths);
  if (!d.ok()) return d.error();
  return Write(*d);
}

void ClipboardModule::WriteText(const std::string& text) const {
  needsApp("Clipboard.WriteText");
  (void)Write(transfer::TextData(text));
}

base::Error ClipboardModule::WriteImage(const transfer::Bytes& png) const {
  needsApp("Clipboard.WriteImage");
  // Decoding comes first, so a bad image never replaces what the clipboard holds.
  if (base::Error e = checkPNG(png)) return e;
  return Write(transfer::NewData({transfer::NewItem({transfer::MakeBytes("image/png", png)})}));
}

namespace {

// Reached by the libpng callbacks through both the error and the I/O pointer. The row pointer is
// kept here rather than in a local of decodeRows because a local changed after setjmp may be lost
// on longjmp.
struct PNGRead {
  const transfer::Bytes* data;
  size_t pos = 8;  // past the signature
  png_bytep row = nullptr;
  char message[256] = {};
  jmp_buf jump;
};

// libpng requires that an error handler does not return, hence the jump back into decodeRows.
void pngError(png_structp p, png_const_charp msg) {
  auto* r = static_cast<PNGRead*>(png_get_error_ptr(p));
  std::snprintf(r->message, sizeof r->message, "%s", msg);
  std::longjmp(r->jump, 1);
}

// Warnings are dropped, so they alone do not make an image fail.
void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp p, png_bytep out, size_t n) {
  auto* r = static_cast<PNGRead*>(png_get_io_ptr(p));
  // pos never passes the end, so the subtraction cannot wrap: with 20 bytes and pos 8, asking for
  // 12 succeeds and 13 fails. png_error does not return.
  if (r->data->size() - r->pos < n) png_error(p, "unexpected EOF");
  std::memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

// Reads every row of every pass into one row buffer; false with r.message
// set when the decoder fails. No object with a destructor lives in this
// frame across setjmp.
bool decodeRows(PNGRead& r) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
  if (!p) {
    std::snprintf(r.message, sizeof r.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(p);
  // setjmp gives 0 on the first pass and 1 when pngError jumps back, so this branch cleans up
  // after a failure at any later libpng call.
  if (!info || setjmp(r.jump)) {
    if (!r.message[0]) std::snprintf(r.message, sizeof r.message, "out of memory");
    if (r.row) png_free(p, r.row);
    png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(p, &r, pngReadData);
  // Matches the starting pos of 8: checkPNG has already compared the signature.
  png_set_sig_bytes(p, 8);
  png_read_info(p, info);
  // Gives 7 for an interlaced image and 1 otherwise; it has to precede the info update, after
  // which the row size is final.
  int passes = png_set_interlace_handling(p);
  png_read_update_info(p, info);
  r.row = static_cast<png_bytep>(png_malloc(p, png_get_rowbytes(p, info)));
  png_uint_32 height = png_get_image_height(p, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(p, r.row, nullptr);
  // Reads on to the end chunk, so a file cut off after its pixels fails too.
  png_read_end(p, nullptr);
  png_free(p, r.row);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

}  // namespace

base::Error checkPNG(const transfer::Bytes& png) {
  // The length test goes first because png_sig_cmp reads eight bytes.
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0)
    return base::Error::New("png: invalid format: not a PNG file");
  PNGRead r;
  r.data = &png;
  if (!decodeRows(r)) return base::Errorf("png: {}", r.message);
  return {};
}

void flushClipboard() { (void)Clipboard.Flush(); }

void closeClipboard() {
  currentApp().loop().onMain([] {
    if (clipboardClosed) return;
    // Run as an operation, so releases caused by closing are queued after Close has returned.
    clipboardOp([] {
      platformClipboard().Close();
      return 0;
    });
    clipboardClosed = true;
  });
}

void resetClipboardForTest() {
  operationDepth = 0;
  // Callbacks still waiting are dropped without being run.
  pendingReleases.clear();
  inProvider = false;
  clipboardClosed = false;
}

}  // namespace ruvo
