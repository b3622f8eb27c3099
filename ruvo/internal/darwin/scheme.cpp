// The app-scheme handler: RuvoSchemeHandler turns WebKit's URL-scheme tasks
// into scheme requests for the window's handler, and each task's responder
// forwards the answer (head, body chunks, end or failure) to WebKit at most
// once and never after WebKit stopped the task. A request's body stream is
// read as it arrives, never waiting on the main thread, into a bounded pipe
// that the serving code drains from its own thread.
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

struct schemeTask;
std::map<id, schemeTask*>& schemeTasks() {
  static auto* m = new std::map<id, schemeTask*>;
  return *m;
}

// Canonical MIME header form: the first letter and each letter after a dash
// upper case, the others lower case.
std::string canonicalKey(const std::string& k) {
  std::string out = k;
  bool up = true;
  for (char& c : out) {
    c = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    up = c == '-';
  }
  return out;
}

// Bytes of a request body the serving code has not read yet, at most; and
// the size of one read of the native stream.
constexpr size_t kBodyPipeBytes = 1u << 20;
constexpr size_t kBodyRead = 65536;

class bodyPipe;
// Native body stream to its pipe while the stream is read. Main thread.
std::map<id, std::shared_ptr<bodyPipe>>& bodyPipes() {
  static auto* m = new std::map<id, std::shared_ptr<bodyPipe>>;
  return *m;
}

id mainRunLoop() { return sendID(reinterpret_cast<id>(objcClass("NSRunLoop")), "mainRunLoop"); }

// A request body streamed from WebKit. The main thread reads the native
// stream when it reports bytes and the pipe has room; the serving code's
// reads wait for bytes, and a read that makes room lets the main thread go
// on. Past kMaxSchemeBody bytes the stream is let go and the reader gets
// an error after the bytes up to the limit; a failing stream fails the
// reader after the bytes that came.
class bodyPipe final : public platform::Body, public std::enable_shared_from_this<bodyPipe> {
 public:
  base::Result<platform::Bytes> Read(size_t n) override {
    bool resume = false;
    platform::Bytes out;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !chunks_.empty() || ended_ || closed_; });
      if (closed_) return platform::Bytes{};
      if (chunks_.empty()) {
        if (err_) return err_;
        return platform::Bytes{};
      }
      platform::Bytes& front = chunks_.front();
      if (n >= front.size()) {
        out = std::move(front);
        chunks_.pop_front();
      } else {
        out.assign(front.begin(), front.begin() + static_cast<ptrdiff_t>(n));
        front.erase(front.begin(), front.begin() + static_cast<ptrdiff_t>(n));
      }
      buffered_ -= out.size();
      if (paused_ && buffered_ < kBodyPipeBytes) {
        paused_ = false;
        resume = true;
      }
    }
    if (resume) postToCurrent([self = shared_from_this()] { self->pump(); });
    return out;
  }
  void Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      chunks_.clear();
      buffered_ = 0;
    }
    cv_.notify_all();
    postToCurrent([self = shared_from_this()] { self->end({}); });
  }

  // Main thread: becomes the stream's reader and opens it.
  void start(id stream, id reader) {
    stream_ = retain(stream);
    bodyPipes()[stream_] = shared_from_this();
    send(stream_, "setDelegate:", reader);
    send(stream_, "scheduleInRunLoop:forMode:", mainRunLoop(), nsString("kCFRunLoopDefaultMode"));
    send(stream_, "open");
  }
  // Main thread: takes what the stream holds while the pipe has room.
  void pump() {
    while (stream_) {
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        if (buffered_ >= kBodyPipeBytes) {
          paused_ = true;
          return;
        }
      }
      if (!sendBool(stream_, "hasBytesAvailable")) return;
      platform::Bytes buf(kBodyRead);
      int64_t n = sendInt(stream_, "read:maxLength:", buf.data(), static_cast<uint64_t>(buf.size()));
      if (n <= 0) return;  // the end or a failure comes as its own event
      buf.resize(static_cast<size_t>(n));
      total_ += buf.size();
      bool tooLarge = total_ > kMaxSchemeBody;
      if (tooLarge) buf.resize(buf.size() - (total_ - kMaxSchemeBody));
      if (!buf.empty()) {
        {
          std::lock_guard lock(mu_);
          buffered_ += buf.size();
          chunks_.push_back(std::move(buf));
        }
        cv_.notify_all();
      }
      if (tooLarge) {
        end(base::Error::New("ruvo: request body larger than 16 MiB"));
        return;
      }
    }
  }
  // Main thread: the body ends; a reader past the bytes it has gets err
  // (none: the end). Only the first end counts. The stream is let go.
  void end(base::Error err) {
    auto keep = shared_from_this();
    {
      std::lock_guard lock(mu_);
      if (!ended_) {
        ended_ = true;
        err_ = std::move(err);
      }
    }
    cv_.notify_all();
    if (!stream_) return;
    id s = stream_;
    stream_ = nullptr;
    bodyPipes().erase(s);
    send(s, "setDelegate:", static_cast<id>(nullptr));
    send(s, "removeFromRunLoop:forMode:", mainRunLoop(), nsString("kCFRunLoopDefaultMode"));
    send(s, "close");
    release(s);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<platform::Bytes> chunks_;
  size_t buffered_ = 0;
  bool ended_ = false, closed_ = false, paused_ = false;
  base::Error err_;
  // Main thread only.
  id stream_ = nullptr;
  size_t total_ = 0;
};

// NSStreamEvent values.
constexpr uint64_t kStreamHasBytes = 2, kStreamError = 8, kStreamEnd = 16;

// "stream:handleEvent:" of the RuvoBodyReader delegate.
void bodyEvent(id, SEL, id stream, uint64_t event) {
  auto it = bodyPipes().find(stream);
  if (it == bodyPipes().end()) return;
  std::shared_ptr<bodyPipe> p = it->second;
  withPool([&] {
    if (event & kStreamHasBytes) p->pump();
    if (event & kStreamError) {
      base::Error cause = nsError(sendID(stream, "streamError"));
      if (!cause) cause = base::Error::New("the stream failed");
      p->end(base::Wrap(cause, "ruvo: reading the request body"));
    } else if (event & kStreamEnd) {
      p->end({});
    }
  });
}

// The one delegate of every body stream.
id bodyReader() {
  static id reader = [] {
    classDef("RuvoBodyReader", "NSObject", {}, {method("stream:handleEvent:", bodyEvent)});
    return alloc("RuvoBodyReader");
  }();
  return reader;
}

struct schemeTask final : platform::SchemeResponder, std::enable_shared_from_this<schemeTask> {
  id task = nullptr;
  base::CancelFunc cancel;
  bool stopped = false, responded = false, done = false;
  // The request's streamed body, ended when the task goes.
  std::shared_ptr<bodyPipe> body;
  // Keeps the responder alive while WebKit holds the task.
  std::shared_ptr<schemeTask> self;

  void Respond(int64_t status, const platform::Header& header) override {
    if (stopped || done || responded) return;
    responded = true;
    withPool([&] {
      id request = sendID(task, "request");
      id url = sendID(request, "URL");
      auto& d = schemeDispositions();
      if (d.size() > 64) d.clear();
      std::string disposition;
      auto it = header.find("Content-Disposition");
      if (it != header.end() && !it->second.empty()) disposition = it->second.front();
      d[stringFromNS(sendID(url, "absoluteString"))] = disposition;
      id fields = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
      for (const auto& [k, values] : header) {
        std::string joined;
        for (size_t i = 0; i < values.size(); i++) joined += (i ? ", " : "") + values[i];
        send(fields, "setObject:forKey:", nsString(joined), nsString(k));
      }
      id resp = sendID(sendID(reinterpret_cast<id>(objcClass("NSHTTPURLResponse")), "alloc"),
                       "initWithURL:statusCode:HTTPVersion:headerFields:", url, status, nsString("HTTP/1.1"), fields);
      send(task, "didReceiveResponse:", resp);
      darwin::release(resp);
    });
  }
  void Write(const platform::Bytes& b) override {
    if (stopped || done || b.empty()) return;
    if (!responded) Respond(200, {});
    withPool([&] { send(task, "didReceiveData:", nsData(b)); });
  }
  void Finish() override {
    if (stopped || done) return;
    if (!responded) Respond(200, {});
    send(task, "didFinish");
    release();
  }
  void Fail(base::Error err) override {
    if (stopped || done) return;
    withPool([&] {
      id info = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
      send(info, "setObject:forKey:", nsString(err ? err.Message() : ""), nsString("NSLocalizedDescription"));
      id e = sendID(reinterpret_cast<id>(objcClass("NSError")), "errorWithDomain:code:userInfo:", nsString("ruvo"),
                    int64_t{-1}, info);
      send(task, "didFailWithError:", e);
    });
    release();
  }
  void release() {
    if (done) return;
    done = true;
    if (body) body->end(base::Error::New("ruvo: the request ended before its body was read"));
    if (task) {
      schemeTasks().erase(task);
      darwin::release(task);
    }
    // The record goes once the current call is over.
    std::shared_ptr<schemeTask> keep = std::move(self);
    if (Backend* b = currentBackend()) b->post([keep] {});
  }
};

// A body over bytes, failing once a reader goes past what was kept when the
// request was larger than the limit.
class bytesBody final : public platform::Body {
 public:
  bytesBody(Bytes b, bool tooLarge) : data_(std::move(b)), tooLarge_(tooLarge) {}
  base::Result<platform::Bytes> Read(size_t n) override {
    if (off_ >= data_.size()) {
      if (tooLarge_) return base::Error::New("ruvo: request body larger than 64 MiB");
      return platform::Bytes{};
    }
    size_t k = std::min(n, data_.size() - off_);
    platform::Bytes out(data_.begin() + static_cast<ptrdiff_t>(off_), data_.begin() + static_cast<ptrdiff_t>(off_ + k));
    off_ += k;
    return out;
  }
  void Close() override {}

 private:
  Bytes data_;
  size_t off_ = 0;
  bool tooLarge_;
};

platform::SchemeRequest readRequest(id task) {
  platform::SchemeRequest r;
  withPool([&] {
    id request = sendID(task, "request");
    r.URL = stringFromNS(sendID(sendID(request, "URL"), "absoluteString"));
    r.Method = stringFromNS(sendID(request, "HTTPMethod"));
    if (r.Method.empty()) r.Method = "GET";
    id fields = sendID(request, "allHTTPHeaderFields");
    for (id k : arrayItems(sendID(fields, "allKeys")))
      r.Header[canonicalKey(stringFromNS(k))].push_back(stringFromNS(sendID(fields, "objectForKey:", k)));
    if (auto body = bytesFromNS(sendID(request, "HTTPBody"))) {
      bool tooLarge = body->size() > kMaxSchemeBody;
      if (tooLarge) body->resize(kMaxSchemeBody);
      r.Body = std::make_shared<bytesBody>(std::move(*body), tooLarge);
    } else if (id stream = sendID(request, "HTTPBodyStream")) {
      r.Body = streamBody(stream);
    }
  });
  return r;
}

void startTask(id, SEL, id webView, id task) {
  Backend* b = currentBackend();
  window* w = nullptr;
  if (b) {
    auto it = b->byWebView.find(webView);
    if (it != b->byWebView.end()) w = it->second;
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto t = std::make_shared<schemeTask>();
  t->task = retain(task);
  t->cancel = cancel;
  t->self = t;
  if (task) schemeTasks()[task] = t.get();
  if (!w || w->closed) {
    t->Respond(503, {});
    t->Finish();
    return;
  }
  platform::SchemeRequest r = readRequest(task);
  t->body = std::dynamic_pointer_cast<bodyPipe>(r.Body);
  r.Context = ctx;
  r.Responder = t;
  w->h->SchemeRequest(r);
}

void stopTask(id, SEL, id, id task) {
  auto it = schemeTasks().find(task);
  if (it == schemeTasks().end()) return;
  schemeTask* t = it->second;
  t->stopped = true;
  if (t->cancel) t->cancel();
  t->release();
}

}  // namespace

std::shared_ptr<platform::Body> streamBody(id stream) {
  auto p = std::make_shared<bodyPipe>();
  p->start(stream, bodyReader());
  return p;
}

std::map<std::string, std::string>& schemeDispositions() {
  static auto* m = new std::map<std::string, std::string>;
  return *m;
}

void registerSchemeHandler() {
  classDef("RuvoSchemeHandler", "NSObject", {"WKURLSchemeHandler"},
           {method("webView:startURLSchemeTask:", startTask), method("webView:stopURLSchemeTask:", stopTask)});
}

}  // namespace ruvo::darwin
