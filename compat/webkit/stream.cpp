// NSInputStream over a GInputStream. Not scheduled in a run loop, its reads
// block as a plain stream's do. Scheduled in the (main) run loop it never
// blocks: it reads ahead with one asynchronous read of at most 64 KiB at a
// time and tells its delegate "stream:handleEvent:" when bytes arrived, at
// the end and on failure; read:maxLength: hands out only what arrived, and
// the next read starts once the caller has taken all of it, so a caller
// that stops reading stops the stream.
#include <gio/gio.h>

#include <cstring>

#include "compat/webkit/internal.h"

namespace compat::webkit {
namespace {

constexpr gsize kReadAhead = 64 * 1024;

// NSStreamEvent and NSStreamStatus values.
enum : unsigned long { kOpenCompleted = 1, kHasBytesAvailable = 2, kErrorOccurred = 8, kEndEncountered = 16 };
enum : unsigned long { kStatusNotOpen = 0, kStatusOpen = 2, kStatusAtEnd = 5, kStatusClosed = 6, kStatusError = 7 };

struct StreamImpl : Impl {
  GInputStream* stream = nullptr;  // ref
  GCancellable* cancel = g_cancellable_new();
  id self = nullptr;      // not retained
  id delegate = nullptr;  // not retained, as NSStream's delegate
  bool scheduled = false, opened = false, closed = false, reading = false, ended = false, failed = false;
  std::string domain, message;
  long code = 0;
  std::vector<uint8_t> ready;  // arrived and not yet taken from `taken` on
  size_t taken = 0;
  std::vector<uint8_t> incoming;  // the buffer of the read in flight
  ~StreamImpl() override {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (stream) g_object_unref(stream);
  }
};
StreamImpl& stream(id self) { return foundation::as<StreamImpl>(self, "NSInputStream"); }

void fail(StreamImpl& x, GError* err) {
  x.failed = true;
  x.domain = g_quark_to_string(err->domain);
  x.code = err->code;
  x.message = err->message ? err->message : "";
}

void closeNative(StreamImpl& x) {
  g_input_stream_close_async(x.stream, G_PRIORITY_DEFAULT, nullptr,
                             [](GObject* s, GAsyncResult* r, gpointer) {
                               g_input_stream_close_finish(G_INPUT_STREAM(s), r, nullptr);
                             },
                             nullptr);
}

void notify(id self, unsigned long event) {
  StreamImpl& x = stream(self);
  if (!x.scheduled || x.closed || !x.delegate || !responds(x.delegate, "stream:handleEvent:")) return;
  void* pool = objc_autoreleasePoolPush();
  send<void>(x.delegate, sel("stream:handleEvent:"), self, event);
  objc_autoreleasePoolPop(pool);
}

void readDone(GObject* source, GAsyncResult* result, gpointer data) {
  id self = static_cast<id>(data);
  StreamImpl& x = stream(self);
  GError* err = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &err);
  x.reading = false;
  unsigned long event = 0;
  if (x.closed) {
    closeNative(x);
  } else if (n < 0) {
    fail(x, err);
    event = kErrorOccurred;
  } else if (n == 0) {
    x.ended = true;
    event = kEndEncountered;
  } else {
    x.ready.assign(x.incoming.begin(), x.incoming.begin() + n);
    x.taken = 0;
    event = kHasBytesAvailable;
  }
  if (err) g_error_free(err);
  if (event) notify(self, event);
  objc_release(self);
}

// Starts the next read when the stream is scheduled and open, and all
// that arrived has been taken.
void readAhead(id self) {
  StreamImpl& x = stream(self);
  if (!x.scheduled || !x.opened || x.reading || x.closed || x.ended || x.failed || x.taken < x.ready.size()) return;
  x.reading = true;
  x.incoming.resize(kReadAhead);
  g_input_stream_read_async(x.stream, x.incoming.data(), kReadAhead, G_PRIORITY_DEFAULT, x.cancel, readDone,
                            objc_retain(self));
}

void streamOpen(id self, SEL) {
  StreamImpl& x = stream(self);
  if (x.opened || x.closed) return;
  x.opened = true;
  if (x.scheduled)
    g_idle_add(
        [](gpointer d) -> gboolean {
          id self = static_cast<id>(d);
          notify(self, kOpenCompleted);
          objc_release(self);
          return G_SOURCE_REMOVE;
        },
        objc_retain(self));
  readAhead(self);
}

void streamClose(id self, SEL) {
  StreamImpl& x = stream(self);
  if (x.closed) return;
  x.closed = true;
  x.ready.clear();
  x.taken = 0;
  if (x.reading) {
    g_cancellable_cancel(x.cancel);  // the read's end closes the stream
  } else if (x.scheduled) {
    closeNative(x);
  } else {
    g_input_stream_close(x.stream, nullptr, nullptr);
  }
}

long streamRead(id self, SEL, uint8_t* buffer, unsigned long max) {
  StreamImpl& x = stream(self);
  if (x.closed || x.failed) return -1;
  if (x.taken < x.ready.size()) {
    size_t k = std::min<size_t>(max, x.ready.size() - x.taken);
    std::memcpy(buffer, x.ready.data() + x.taken, k);
    x.taken += k;
    if (x.taken == x.ready.size()) {
      x.ready.clear();
      x.taken = 0;
      readAhead(self);
    }
    return static_cast<long>(k);
  }
  if (x.ended) return 0;
  // Scheduled: nothing has arrived yet, and a scheduled stream never blocks.
  if (x.scheduled || x.reading) return -1;
  GError* err = nullptr;
  gssize n = g_input_stream_read(x.stream, buffer, max, nullptr, &err);
  if (n < 0) {
    fail(x, err);
    g_error_free(err);
    return -1;
  }
  if (n == 0) x.ended = true;
  return n;
}

bool streamHasBytes(id self, SEL) {
  StreamImpl& x = stream(self);
  if (x.taken < x.ready.size()) return true;
  // Unscheduled, as NSStream: yes when a read may still give bytes.
  return !x.scheduled && !x.closed && !x.ended && !x.failed;
}
unsigned long streamStatus(id self, SEL) {
  StreamImpl& x = stream(self);
  if (x.closed) return kStatusClosed;
  if (x.failed) return kStatusError;
  if (x.ended) return kStatusAtEnd;
  return x.opened ? kStatusOpen : kStatusNotOpen;
}
id streamError(id self, SEL) {
  StreamImpl& x = stream(self);
  return x.failed ? nsError(x.domain, x.code, x.message) : nullptr;
}
id streamDelegate(id self, SEL) { return stream(self).delegate; }
void streamSetDelegate(id self, SEL, id d) { stream(self).delegate = d; }
void streamSchedule(id self, SEL, id, id) {
  stream(self).scheduled = true;
  readAhead(self);
}
void streamUnschedule(id self, SEL, id, id) { stream(self).scheduled = false; }

id streamWithFile(id, SEL, id path) {
  GFile* f = g_file_new_for_path(text(path).c_str());
  GFileInputStream* in = g_file_read(f, nullptr, nullptr);
  g_object_unref(f);
  if (!in) return nullptr;
  id s = inputStream(G_INPUT_STREAM(in));
  g_object_unref(in);
  return s;
}

}  // namespace

id inputStream(GInputStream* in) {
  auto* x = new StreamImpl;
  x->stream = G_INPUT_STREAM(g_object_ref(in));
  id s = foundation::makeObject(objc_getClass("NSInputStream"), x);
  x->self = s;
  return objc_autorelease(s);
}

void defineStreams() {
  Class is = foundation::defineClass("NSInputStream", objc_getClass("NSObject"));
  method(is, "inputStreamWithFileAtPath:", streamWithFile, "@24@0:8@16", true);
  method(is, "open", streamOpen, "v16@0:8");
  method(is, "close", streamClose, "v16@0:8");
  method(is, "read:maxLength:", streamRead, "q32@0:8^C16Q24");
  method(is, "hasBytesAvailable", streamHasBytes, "B16@0:8");
  method(is, "streamStatus", streamStatus, "Q16@0:8");
  method(is, "streamError", streamError, "@16@0:8");
  method(is, "delegate", streamDelegate, "@16@0:8");
  method(is, "setDelegate:", streamSetDelegate, "v24@0:8@16");
  method(is, "scheduleInRunLoop:forMode:", streamSchedule, "v32@0:8@16@24");
  method(is, "removeFromRunLoop:forMode:", streamUnschedule, "v32@0:8@16@24");
  objc_registerClassPair(is);
}

}  // namespace compat::webkit
