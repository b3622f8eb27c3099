// The app-scheme handler: RuvoSchemeHandler turns WebKit's URL-scheme tasks
// into scheme requests for the window's handler, and each task's responder
// forwards the answer (head, body chunks, end or failure) to WebKit at most
// once and never after WebKit stopped the task.
#include <cctype>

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

struct schemeTask final : platform::SchemeResponder, std::enable_shared_from_this<schemeTask> {
  id task = nullptr;
  base::CancelFunc cancel;
  bool stopped = false, responded = false, done = false;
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
      r.Body = readStreamBody(stream);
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

std::shared_ptr<platform::Body> readStreamBody(id stream) {
  Bytes out;
  bool tooLarge = false;
  send(stream, "open");
  std::vector<uint8_t> buf(65536);
  for (;;) {
    int64_t n = sendInt(stream, "read:maxLength:", buf.data(), buf.size());
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (out.size() > kMaxSchemeBody) {
      out.resize(kMaxSchemeBody);
      tooLarge = true;
      break;
    }
  }
  send(stream, "close");
  return std::make_shared<bytesBody>(std::move(out), tooLarge);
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
