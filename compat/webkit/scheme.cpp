// App schemes over WebKitGTK's URI-scheme requests: WKURLSchemeTask hands
// the request to the configuration's handler and feeds the answer to WebKit:
// the response head starts a response whose body is a stream filled by
// didReceiveData: and ended by didFinish; WebKit cancelling a read of that
// stream, or dropping the stream, stops the task.
#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <set>

#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"

// ---- the body stream ----

struct RuvoSchemeStream {
  GInputStream parent;
  // A pointer, because GObject allocates the instance as raw zeroed memory and runs no C++
  // constructors. The init function makes the queue and finalize deletes it.
  std::deque<std::vector<uint8_t>>* chunks;
  size_t offset;  // into the first chunk
  // No more chunks will come. Those still queued are read first.
  gboolean ended;
  // Owned by the stream. Readers get copies, so each later read can fail with it again.
  GError* error;
  GTask* pending;  // a read waiting for data
  // The reader's memory, kept with count until the waiting read is answered.
  void* buffer;
  gsize count;
  gulong cancelHandler;
  void (*stopped)(void* data);  // WebKit gave up on the body
  void* stoppedData;
};
struct RuvoSchemeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(RuvoSchemeStream, ruvo_scheme_stream, G_TYPE_INPUT_STREAM)

namespace {

RuvoSchemeStream* asStream(gpointer p) { return reinterpret_cast<RuvoSchemeStream*>(p); }

// Moves up to count bytes out of the queue, across chunk borders. With chunks of 5 and 10 bytes
// and a count of 8, it copies 5, pops the first chunk, copies 3 more and leaves offset at 3, where
// the next call goes on.
gssize take(RuvoSchemeStream* s, void* buffer, gsize count) {
  gsize n = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (n < count && !s->chunks->empty()) {
    auto& c = s->chunks->front();
    gsize k = std::min(count - n, c.size() - s->offset);
    std::memcpy(out + n, c.data() + s->offset, k);
    n += k;
    s->offset += k;
    if (s->offset == c.size()) {
      s->chunks->pop_front();
      s->offset = 0;
    }
  }
  return static_cast<gssize>(n);
}

// The callback is cleared before it is called, so a close, a cancel and a finalize of the same
// stream give one call between them, even if the callback leads back here.
void stopOnce(RuvoSchemeStream* s) {
  if (!s->stopped) return;
  auto fn = s->stopped;
  s->stopped = nullptr;
  fn(s->stoppedData);
}

// Answers the waiting read when there is something to answer.
void serve(RuvoSchemeStream* s) {
  if (!s->pending) return;
  GTask* t = s->pending;
  // The order matters: queued bytes go out before an error or the end, so neither hides data that
  // came earlier. A result of 0 is how GInputStream reports the end.
  if (!s->chunks->empty()) {
    s->pending = nullptr;
    g_task_return_int(t, take(s, s->buffer, s->count));
  } else if (s->error) {
    s->pending = nullptr;
    g_task_return_error(t, g_error_copy(s->error));
  } else if (s->ended) {
    s->pending = nullptr;
    g_task_return_int(t, 0);
  } else {
    return;
  }
  if (s->cancelHandler) {
    g_cancellable_disconnect(g_task_get_cancellable(t), s->cancelHandler);
    s->cancelHandler = 0;
  }
  g_object_unref(t);
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancel, GAsyncReadyCallback cb,
               gpointer data) {
  RuvoSchemeStream* s = asStream(stream);
  GTask* t = g_task_new(stream, cancel, cb, data);
  // There is room for one waiting read only: a second would overwrite the buffer and count of the
  // first, so it is refused with its own error.
  if (s->pending) {
    g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is pending");
    g_object_unref(t);
    return;
  }
  // Stored before the cancellable is connected, because g_cancellable_connect runs the callback at
  // once if it is already cancelled.
  s->pending = t;
  s->buffer = buffer;
  s->count = count;
  if (cancel)
    s->cancelHandler = g_cancellable_connect(
        cancel, G_CALLBACK(+[](GCancellable*, gpointer d) {
          // Runs inside g_cancellable_cancel on the main thread; the read
          // is answered on a later turn so the handler can be disconnected.
          g_idle_add([](gpointer d) -> gboolean {
            RuvoSchemeStream* s = asStream(d);
            // The read may have been answered between the cancel and this turn. Then there is
            // nothing to do but give back the reference that kept the stream alive until now.
            if (s->pending) {
              GTask* t = s->pending;
              s->pending = nullptr;
              if (s->cancelHandler) {
                g_cancellable_disconnect(g_task_get_cancellable(t), s->cancelHandler);
                s->cancelHandler = 0;
              }
              g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
              g_object_unref(t);
              stopOnce(s);
            }
            g_object_unref(s);
            return G_SOURCE_REMOVE;
          }, g_object_ref(d));
        }),
        stream, nullptr);
  // Answers at once if data, an error or the end is already there. Otherwise the read waits until
  // didReceiveData, didFinish or didFail calls serve.
  serve(s);
}
gssize readFinish(GInputStream*, GAsyncResult* r, GError** err) { return g_task_propagate_int(G_TASK(r), err); }
gssize readSync(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** err) {
  RuvoSchemeStream* s = asStream(stream);
  if (!s->chunks->empty()) return take(s, buffer, count);
  if (s->error) {
    *err = g_error_copy(s->error);
    return -1;
  }
  if (s->ended) return 0;
  // A synchronous read does not wait for the handler: an empty queue that has not ended is
  // reported as would-block.
  g_set_error(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no data yet");
  return -1;
}
// Closing after the end or an error is the normal finish. Only an earlier close means the reader
// gave up, and then the task is stopped.
gboolean closeSync(GInputStream* stream, GCancellable*, GError**) {
  RuvoSchemeStream* s = asStream(stream);
  if (!s->ended && !s->error) stopOnce(s);
  return TRUE;
}

}  // namespace

// No read can be waiting here, since its GTask holds a reference to the stream. If closeSync
// already reported the stop, stopOnce does nothing.
static void ruvo_scheme_stream_finalize(GObject* o) {
  RuvoSchemeStream* s = asStream(o);
  if (!s->ended && !s->error) stopOnce(s);
  delete s->chunks;
  if (s->error) g_error_free(s->error);
  G_OBJECT_CLASS(ruvo_scheme_stream_parent_class)->finalize(o);
}
static void ruvo_scheme_stream_class_init(RuvoSchemeStreamClass* k) {
  G_OBJECT_CLASS(k)->finalize = ruvo_scheme_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(k);
  // The default read_async would run read_fn in a worker thread, while the chunk queue has no
  // lock. This one works on the caller's thread.
  in->read_async = readAsync;
  in->read_finish = readFinish;
  in->read_fn = readSync;
  in->close_fn = closeSync;
}
static void ruvo_scheme_stream_init(RuvoSchemeStream* s) {
  s->chunks = new std::deque<std::vector<uint8_t>>;
  s->offset = 0;
  s->ended = FALSE;
  s->error = nullptr;
  s->pending = nullptr;
  s->cancelHandler = 0;
  s->stopped = nullptr;
}

namespace compat::webkit {
namespace {

// ---- the task ----

struct TaskImpl : Impl {
  WebKitURISchemeRequest* request = nullptr;  // ref
  id requestObject = nullptr;  // NSURLRequest, retained
  id handler = nullptr;        // retained
  id view = nullptr;           // retained
  RuvoSchemeStream* stream = nullptr;  // ref, once the head is sent
  // Either flag ends the task. The answering methods check both first, so a handler that goes on
  // calling after a stop or a finish has no effect.
  bool stopped = false, finished = false;
  ~TaskImpl() override {
    if (stream) {
      // WebKit may hold the stream longer than the task lives. Without this the stream would later
      // call stopTask with a freed object.
      stream->stopped = nullptr;
      g_object_unref(stream);
    }
    if (request) g_object_unref(request);
    objc_release(requestObject);
    objc_release(handler);
    objc_release(view);
  }
};
TaskImpl& task(id t) { return foundation::as<TaskImpl>(t, "WKURLSchemeTask"); }

// The live tasks, retained while WebKit may still read from them.
std::set<id>& live() {
  // Allocated once and not freed, so no destructor runs on it at exit.
  static auto* s = new std::set<id>;
  return *s;
}
// Gives up the reference that onRequest put in the set. A second call for the same task finds
// nothing to erase and releases nothing.
void drop(id t) {
  if (live().erase(t)) objc_release(t);
}

// WebKit no longer wants the answer: the handler hears of it once.
void stopTask(void* data) {
  id t = static_cast<id>(data);
  TaskImpl& x = task(t);
  if (x.stopped || x.finished) return;
  // Set before the handler is told, so answers it sends from within its stop method are ignored.
  x.stopped = true;
  // drop may give up the last reference, and the task has to last until this function is done with
  // it.
  objc_retain(t);
  if (responds(x.handler, "webView:stopURLSchemeTask:"))
    send<void>(x.handler, sel("webView:stopURLSchemeTask:"), x.view, t);
  drop(t);
  objc_release(t);
}

void didReceiveResponse(id self, SEL, id response) {
  TaskImpl& x = task(self);
  // A second response is ignored too: one stream belongs to one head.
  if (x.stopped || x.finished || x.stream) return;
  auto* s = asStream(g_object_new(ruvo_scheme_stream_get_type(), nullptr));
  s->stopped = stopTask;
  // Not retained, which would tie task and stream in a cycle. The task's destructor clears the
  // callback instead.
  s->stoppedData = self;
  x.stream = s;
  // The length is not known in advance, hence -1. The body ends when the stream does.
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(G_INPUT_STREAM(s), -1);
  // A plain response without a status code counts as 200.
  long status = responds(response, "statusCode") ? send<long>(response, sel("statusCode")) : 200;
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string type;
  if (id fields = responds(response, "allHeaderFields") ? send<id>(response, sel("allHeaderFields")) : nullptr) {
    id keys = send<id>(fields, sel("allKeys"));
    unsigned long n = send<unsigned long>(keys, sel("count"));
    for (unsigned long i = 0; i < n; i++) {
      id k = send<id>(keys, sel("objectAtIndex:"), i);
      std::string name = text(k), value = text(send<id>(fields, sel("objectForKey:"), k));
      soup_message_headers_append(h, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
    }
  }
  if (!type.empty()) {
    // Only the part before the semicolon is the MIME type: "text/html ; charset=utf-8" is cut to
    // "text/html " and then loses its trailing space. Without a semicolon the whole value stays.
    // The header list keeps the full text.
    std::string mime = type.substr(0, type.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(x.request, r);
  g_object_unref(r);
}
void didReceiveData(id self, SEL, id data) {
  TaskImpl& x = task(self);
  // Data before the response has no stream to go to and is dropped.
  if (x.stopped || x.finished || !x.stream || !data) return;
  auto* p = static_cast<const uint8_t*>(send<const void*>(data, sel("bytes")));
  unsigned long n = send<unsigned long>(data, sel("length"));
  // An empty chunk must not be queued: serve would answer the waiting read with 0 bytes, which
  // means the end of the body.
  if (n == 0) return;
  // The bytes are copied, so the handler may release or reuse its data after the call.
  x.stream->chunks->emplace_back(p, p + n);
  serve(x.stream);
}
void didFinish(id self, SEL) {
  TaskImpl& x = task(self);
  if (x.stopped || x.finished) return;
  // Set before the stream is served, so a close that follows from it does not count as a stop.
  x.finished = true;
  if (x.stream) {
    // Chunks still queued stay in the stream, which WebKit reads on from after the task is
    // dropped.
    x.stream->ended = TRUE;
    serve(x.stream);
  } else {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the scheme task finished without a response");
    webkit_uri_scheme_request_finish_error(x.request, e);
    g_error_free(e);
  }
  // Comes last, because it may free the task that x refers to.
  drop(self);
}
void didFail(id self, SEL, id error) {
  TaskImpl& x = task(self);
  if (x.stopped || x.finished) return;
  x.finished = true;
  std::string domain = error ? text(send<id>(error, sel("domain"))) : "ruvo";
  long code = error ? send<long>(error, sel("code")) : -1;
  std::string message = error ? text(send<id>(error, sel("localizedDescription"))) : "";
  GError* e = g_error_new_literal(g_quark_from_string(domain.c_str()), static_cast<gint>(code), message.c_str());
  // With a stream, the error now belongs to it and is freed in its finalize. Without one, the
  // request itself fails and the error is freed here.
  if (x.stream) {
    x.stream->error = e;
    serve(x.stream);
  } else {
    webkit_uri_scheme_request_finish_error(x.request, e);
    g_error_free(e);
  }
  drop(self);
}
id taskRequest(id self, SEL) { return task(self).requestObject; }

// ---- the request ----

struct BodyImpl : Impl {};

void onRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  id handler = view ? schemeHandlerOf(view, scheme) : nullptr;
  id v = view ? viewObject(view) : nullptr;
  // The request is answered with an error, since otherwise the load would wait for an answer that
  // no handler will give.
  if (!handler || !v) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for the scheme %s", scheme.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // Called from WebKit, not from Objective-C code, so it brings its own pool for the temporary
  // strings and the request. What must last is retained in the task.
  void* pool = objc_autoreleasePoolPush();
  auto* x = new TaskImpl;
  // The handler may answer long after this function returns, so the task keeps its own reference.
  x->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  x->handler = objc_retain(handler);
  x->view = objc_retain(v);
  // The request as WebKit gave it: URL, method, headers and body bytes.
  id r = send<id>(cls("NSURLRequest"), sel("requestWithURL:"),
                  send<id>(cls("NSURL"), sel("URLWithString:"), str(webkit_uri_scheme_request_get_uri(request))));
  send<void>(r, sel("_setMethod:"), str(webkit_uri_scheme_request_get_http_method(request)
                                             ? webkit_uri_scheme_request_get_http_method(request)
                                             : "GET"));
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value))
      send<void>(r, sel("_addHeader:value:"), str(name), str(value));
  }
  // The getter hands over a reference to the body, which is given back once the request has been
  // told of the stream.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    send<void>(r, sel("_setBodyStream:"), body);
    g_object_unref(body);
  }
  x->requestObject = objc_retain(r);
  id t = foundation::makeObject(objc_getClass("WKURLSchemeTask"), x);
  // Must come before the handler starts: it may answer and finish inside the start call, and drop
  // can only release a task it finds in the set.
  live().insert(t);
  send<void>(handler, sel("webView:startURLSchemeTask:"), v, t);
  objc_autoreleasePoolPop(pool);
}

}  // namespace

void registerScheme(WebKitWebContext* context, const std::string& scheme) {
  // Remembers each pair of context and scheme. Another view configured alike comes here again and
  // must not register the scheme twice.
  static std::set<std::pair<WebKitWebContext*, std::string>> done;
  if (!done.insert({context, scheme}).second) return;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onRequest, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  // Secure keeps pages of the scheme from being treated as insecure origins, and CORS lets pages
  // send cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

void defineSchemes() {
  Class t = foundation::defineClass("WKURLSchemeTask", objc_getClass("NSObject"));
  // The last string is the Objective-C type encoding: "v24@0:8@16" returns nothing and takes 24
  // bytes of arguments, with self at 0, the selector at 8 and one object at 16. It has to match
  // the C function.
  method(t, "request", taskRequest, "@16@0:8");
  method(t, "didReceiveResponse:", didReceiveResponse, "v24@0:8@16");
  method(t, "didReceiveData:", didReceiveData, "v24@0:8@16");
  method(t, "didFinish", didFinish, "v16@0:8");
  method(t, "didFailWithError:", didFail, "v24@0:8@16");
  objc_registerClassPair(t);
}

}  // namespace compat::webkit
