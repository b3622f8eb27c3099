// The protocol module: scheme table, request serving on background tasks,
// the buffered response writer that hands WebKit its answer on the main
// thread, cross-origin answers for trusted pages, and the front end.
#include "ruvo/protocol.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/ascii.h"
#include "base/strconv.h"
#include "base/url/url.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

// ---- sniffing ----

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool isTT(unsigned char c) { return c == ' ' || c == '>'; }

// An HTML tag signature: after leading white space, the tag in any case
// followed by a space or '>'.
bool htmlSig(std::string_view data, std::string_view sig) {
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the terminator, so data that ends right after the tag name does not match,
  // and the read of data[sig.size()] below stays in range.
  if (data.size() < sig.size() + 1) return false;
  for (size_t k = 0; k < sig.size(); ++k) {
    unsigned char d = static_cast<unsigned char>(data[k]);
    // Clearing bit 0x20 folds the data byte to upper case, 'd' (0x64) to 'D' (0x44). This happens
    // only where the signature has a letter, so '<', '!', '-' and digits must match exactly and
    // signatures must be given in upper case.
    if (sig[k] >= 'A' && sig[k] <= 'Z') d &= 0xDF;
    if (d != static_cast<unsigned char>(sig[k])) return false;
  }
  return isTT(static_cast<unsigned char>(data[sig.size()]));
}

// Looks for an MP4 brand in a leading "ftyp" box, whose size is the big-endian number in the first
// four bytes. The whole box must be present, and as the caller passes at most 512 bytes, a larger
// box is not recognised.
bool mp4Sig(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) |
                 (uint32_t(uint8_t(d[2])) << 8) | uint32_t(uint8_t(d[3]));
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    // Bytes 12 to 15 hold the minor version, not a brand. For a box of 24 bytes the brands
    // compared are those at 8, 16 and 20.
    if (st == 12) continue;
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool riffSig(std::string_view d, std::string_view kind) {
  return d.size() >= 12 && d.substr(0, 4) == "RIFF" && d.substr(8, kind.size()) == kind;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may hold
// them. Bytes from 0x80 up are not binary either, so UTF-8 text stays text.
bool binaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// ---- request bodies ----

class emptyBody final : public platform::Body {
 public:
  base::Result<platform::Bytes> Read(size_t) override { return platform::Bytes{}; }
  void Close() override {}
};

// Fails once a reader goes past the limit.
class limitedBody final : public platform::Body {
 public:
  explicit limitedBody(std::shared_ptr<platform::Body> b) : b_(std::move(b)) {}
  base::Result<platform::Bytes> Read(size_t n) override {
    auto r = b_->Read(n);
    if (!r.ok()) return r;
    // The count runs over all reads, which catches a body that is longer than its Content-Length
    // or came without one. A body of exactly the limit passes; the read that crosses it loses its
    // bytes and gives the error instead.
    read_ += r->size();
    if (read_ > kMaxSchemeBody) return base::Error::New("ruvo: request body larger than 16 MiB");
    return r;
  }
  void Close() override { b_->Close(); }

 private:
  std::shared_ptr<platform::Body> b_;
  size_t read_ = 0;
};

// ---- the response writer ----

// Tokens of the chunks waiting on the main thread.
struct inFlight {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  // Blocks the serving task until fewer than kSchemeChunksInFlight chunks wait, so a fast handler
  // cannot pile up memory. The main thread gives the tokens back and so must not wait here itself.
  void take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return n < kSchemeChunksInFlight; });
    ++n;
  }
  void give() {
    {
      std::lock_guard lock(mu);
      --n;
    }
    cv.notify_all();
  }
};

// Handler output collects in buf_ and goes out through Flush, either straight to a
// SchemeBodyWriter or as chunks posted to the main thread. The fields have no lock: one task uses
// a writer from start to finish, and posted work captures copies or shared pointers, never the
// writer.
class schemeWriter final : public ResponseWriter {
 public:
  explicit schemeWriter(platform::SchemeRequest r) : req_(std::move(r)) {}

  platform::Header& Header() override { return header_; }
  void WriteHeader(int status) override {
    // The first status wins. Write and Flush call this with 200, which only counts when the
    // handler has chosen nothing.
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = status;
  }
  base::Error Write(std::string_view b) override {
    if (err_) return err_;
    if (auto e = req_.Context.Err()) return e;
    WriteHeader(200);
    while (!b.empty()) {
      // Fills the buffer up to exactly one chunk. With 10 bytes of room, a write of 25 sends a
      // full chunk and leaves 15 buffered. The loop relies on Flush emptying buf_ on every path;
      // otherwise k would stay 0 and the loop would never end.
      size_t k = std::min(b.size(), kSchemeChunk - buf_.size());
      buf_.insert(buf_.end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(k));
      b.remove_prefix(k);
      if (buf_.size() == kSchemeChunk) {
        Flush();
        if (err_) return err_;
        if (auto e = req_.Context.Err()) return e;
      }
    }
    return {};
  }

  void Flush() {
    WriteHeader(200);
    auto responder = req_.Responder;
    if (!sentHeader_) {
      sentHeader_ = true;
      // 204 and 304 carry no body, so no type is guessed for them. Otherwise the guess sees only
      // what is buffered at the first flush; an empty body gives text/plain.
      if (status_ != 204 && status_ != 304 && !header_.count("Content-Type")) {
        std::string_view head(reinterpret_cast<const char*>(buf_.data()), buf_.size());
        header_["Content-Type"] = {DetectContentType(head)};
      }
      // The posted call may run after the handler has changed header_ again, so it gets its own
      // copy. Header changes made after the first flush are not sent.
      platform::Header copy = header_;
      int64_t status = status_;
      if (auto* bw = dynamic_cast<platform::SchemeBodyWriter*>(responder.get())) {
        // onMain returns only once the call is over, so capturing by reference works here, and
        // Respond comes before the first WriteBody. The post below does not wait and must capture
        // by value.
        loop().onMain([&] { responder->Respond(status, copy); });
        body_ = bw;
      } else {
        loop().post([responder, status, copy] { responder->Respond(status, copy); });
      }
    }
    if (buf_.empty()) return;
    if (body_) {
      // The first failure sticks: later buffers are dropped here, and Write returns the error to
      // the handler.
      if (!err_) err_ = body_->WriteBody(buf_);
      buf_.clear();
      return;
    }
    // Nobody wants the answer any more, so the chunk is dropped without taking a token.
    if (req_.Context.Done()) {
      buf_.clear();
      return;
    }
    auto chunk = std::make_shared<platform::Bytes>(std::move(buf_));
    buf_ = {};
    // The token is taken before posting and given back by the posted call once the chunk is
    // written. If the loop refuses the post, it is given back at once, or later flushes would wait
    // for it.
    tokens_->take();
    auto tokens = tokens_;
    if (!loop().post([responder, chunk, tokens] {
          responder->Write(*chunk);
          tokens->give();
        }))
      tokens_->give();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // Sends the head even when the handler wrote nothing, which makes the answer an empty 200.
    // Finish is posted after the remaining chunks so that it follows them.
    Flush();
    auto responder = req_.Responder;
    loop().post([responder] { responder->Finish(); });
  }

  // After a crash: a response whose head was not written becomes a 500.
  void crashed() {
    if (wroteHeader_) return;
    // Headers the handler had set may describe a body that will not come. No bytes can be buffered
    // at this point, because Write picks a status before it buffers.
    header_.clear();
    WriteHeader(500);
  }

 private:
  platform::SchemeRequest req_;
  platform::Header header_;
  int status_ = 0;
  // wroteHeader_ means the status is chosen, sentHeader_ that the head has gone to the responder.
  // Headers can still change between the two.
  bool wroteHeader_ = false, sentHeader_ = false, finished_ = false;
  platform::Bytes buf_;
  // Points into the responder that req_ keeps alive; null when chunks go through the loop.
  platform::SchemeBodyWriter* body_ = nullptr;
  base::Error err_;
  std::shared_ptr<inFlight> tokens_ = std::make_shared<inFlight>();
};

// Runs on a task of the window and turns each outcome into a response: 404 without a handler, 400
// for a bad URL or length, 413 for a declared length over the limit, 500 after an exception.
// finish stands after the try block so that all of them end the response.
void serveScheme(const std::shared_ptr<Window>& w, const HTTPHandler& h, platform::SchemeRequest r) {
  schemeWriter out(r);
  try {
    if (!h) {
      out.WriteHeader(404);
    } else {
      HTTPRequest req;
      auto u = base::url::URL::Parse(r.URL);
      if (!u.ok()) {
        out.WriteHeader(400);
      } else {
        req.Context = r.Context;
        req.Method = r.Method.empty() ? "GET" : r.Method;
        req.URL = r.URL;
        req.RequestURI = u->RequestURI();
        req.Header = r.Header;
        req.Page = w;
        // For a web view with a host, Window is the host while Page stays the view itself.
        // RemoteAddr follows Window, as in "ruvo:7" for ID 7.
        req.Window = w->isWebView() && w->host() ? w->host() : w;
        req.RemoteAddr = "ruvo:" + std::to_string(req.Window->ID());
        req.Body = r.Body ? std::make_shared<limitedBody>(r.Body) : std::shared_ptr<platform::Body>(std::make_shared<emptyBody>());
        bool badLength = false;
        if (std::string cl = req.Get("Content-Length"); !cl.empty()) {
          auto n = base::ParseInt(cl, 10, 64);
          if (n.ok() && *n >= 0) {
            req.ContentLength = *n;
          } else {
            badLength = true;
          }
        }
        // The order matters: allowCORS comes after the length checks, and calling it also adds the
        // cross-origin headers for ordinary requests. It returns true only for a preflight, which
        // is answered here without the handler.
        if (badLength) {
          out.WriteHeader(400);
        } else if (req.ContentLength > static_cast<int64_t>(kMaxSchemeBody)) {
          out.WriteHeader(413);
        } else if (allowCORS(*w, out.Header(), req)) {
          out.WriteHeader(204);
        } else {
          h(out, req);
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ruvo: panic serving %s: %s\n", r.URL.c_str(), e.what());
    out.crashed();
  } catch (...) {
    std::fprintf(stderr, "ruvo: panic serving %s: unknown exception\n", r.URL.c_str());
    out.crashed();
  }
  out.finish();
}

constexpr std::string_view kNoFrontend =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>No frontend</title></head>\n"
    "<body style=\"font-family:system-ui,sans-serif;margin:2.5em\">\n"
    "<h1>No frontend</h1>\n"
    "<p>Run the app with <code>ruvo dev</code> to load <code>devUrl</code> from <code>ruvo.config.ts</code>, or build it with <code>ruvo build</code> to embed <code>frontendDist</code>.</p>\n"
    "</body></html>\n";

}  // namespace

std::string HTTPRequest::Get(std::string_view name) const {
  // Finds only keys stored in canonical form. A missing header and an empty one both give "", and
  // of several values only the first is returned.
  auto it = Header.find(canonicalHeaderKey(name));
  if (it == Header.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // A letter after '-' starts a new word, so "content-LENGTH" becomes "Content-Length".
    up = c == '-';
  }
  return out;
}

// The first match wins, from specific signatures down to the text or binary guess, and only the
// first 512 bytes count.
std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  static constexpr std::string_view kHTML[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                                "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE",
                                                "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto s : kHTML)
    if (htmlSig(data, s)) return "text/html; charset=utf-8";
  {
    size_t i = 0;
    while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
    if (data.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  struct exact {
    std::string_view sig, type;
  };
  // These must match from the very first byte, without skipping white space. Signatures containing
  // a zero byte need an explicit length, as a plain literal would end at that byte.
  static constexpr exact kExact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"ID3", "audio/mpeg"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  };
  for (const auto& e : kExact)
    if (data.starts_with(e.sig)) return std::string(e.type);
  if (riffSig(data, "WEBPVP")) return "image/webp";
  if (riffSig(data, "AVI ")) return "video/avi";
  if (riffSig(data, "WAVE")) return "audio/wave";
  if (data.size() >= 12 && data.substr(0, 4) == "FORM" && data.substr(8, 4) == "AIFF") return "audio/aiff";
  if (mp4Sig(data)) return "video/mp4";
  for (char c : data)
    if (binaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// ---- the module ----

ProtocolModule& Protocol() {
  static ProtocolModule m;
  return m;
}

// Registering a scheme again replaces its handler. An empty handler still counts as registered and
// is answered with 404, even for "ruvo", where it hides the built-in front end.
void ProtocolModule::Handle(std::string scheme, HTTPHandler handler) {
  scheme = base::ToLowerASCII(scheme);
  std::unique_lock lock(mu_);
  for (auto& [s, h] : table_) {
    if (s == scheme) {
      h = std::move(handler);
      return;
    }
  }
  table_.emplace_back(std::move(scheme), std::move(handler));
}

void ProtocolModule::Remove(std::string_view scheme) {
  std::string s = base::ToLowerASCII(scheme);
  std::unique_lock lock(mu_);
  // Removing "ruvo" brings the built-in front end back, since handlerFor falls back to it.
  std::erase_if(table_, [&](const auto& e) { return e.first == s; });
}

bool ProtocolModule::IsHandled(std::string_view scheme) const {
  std::string s = base::ToLowerASCII(scheme);
  std::shared_lock lock(mu_);
  for (const auto& e : table_)
    if (e.first == s) return true;
  return false;
}

std::vector<std::string> ProtocolModule::schemes() const {
  std::vector<std::string> out;
  bool ruvo = false;
  {
    std::shared_lock lock(mu_);
    for (const auto& e : table_) {
      out.push_back(e.first);
      ruvo = ruvo || e.first == "ruvo";
    }
  }
  if (!ruvo) out.push_back("ruvo");
  return out;
}

HTTPHandler ProtocolModule::handlerFor(std::string_view scheme) const {
  std::string s = base::ToLowerASCII(scheme);
  {
    std::shared_lock lock(mu_);
    // Returns a copy, so the handler runs without the lock and may itself call Handle or Remove.
    for (const auto& e : table_)
      if (e.first == s) return e.second;
  }
  if (s == "ruvo") return frontendHandler();
  return nullptr;
}

void ProtocolModule::serve(const std::shared_ptr<Window>& w, platform::SchemeRequest r) {
  std::string_view url = r.URL;
  HTTPHandler h = handlerFor(url.substr(0, url.find(':')));
  // Shared because both the task and the cancelled branch below need the request.
  auto req = std::make_shared<platform::SchemeRequest>(std::move(r));
  auto task = w->Tasks().Start([w, h, req](const base::Context&) { serveScheme(w, h, *req); }, [] {});
  // A closed window's runner runs nothing: the request still gets an end.
  if (task.Canceled()) {
    auto responder = req->Responder;
    responder->Respond(503, {});
    responder->Finish();
  }
}

bool isAppScheme(std::string_view scheme) {
  return base::ToLowerASCII(scheme) == "ruvo" || Protocol().IsHandled(scheme);
}

// ---- cross-origin answers ----

bool allowCORS(Window& w, platform::Header& out, const HTTPRequest& r) {
  std::string origin = r.Get("Origin");
  // Pages with an opaque origin send "null", which identifies no one and so gets no headers.
  if (origin.empty() || origin == "null") return false;
  if (!w.isTrusted(origin)) return false;
  out["Access-Control-Allow-Origin"] = {origin};
  out["Access-Control-Expose-Headers"] = {"*"};
  // Appended rather than assigned, to keep other Vary values. The answer depends on the origin, so
  // caches must not reuse it for another.
  out["Vary"].push_back("Origin");
  std::string method = r.Get("Access-Control-Request-Method");
  // False means the request still has to be served, with the headers above already in place. Only
  // OPTIONS with a requested method is a preflight.
  if (r.Method != "OPTIONS" || method.empty()) return false;
  out["Access-Control-Allow-Methods"] = {method};
  if (std::string h = r.Get("Access-Control-Request-Headers"); !h.empty()) out["Access-Control-Allow-Headers"] = {h};
  out["Access-Control-Max-Age"] = {"600"};
  return true;
}

// ---- the front end ----

std::string_view noFrontendPage() { return kNoFrontend; }

HTTPHandler frontendHandler() {
  return [](ResponseWriter& w, HTTPRequest&) {
    w.Header()["Content-Type"] = {"text/html; charset=utf-8"};
    w.WriteHeader(404);
    w.Write(kNoFrontend);
  };
}

// ---- page URLs ----

std::string devURL() {
  if (productionBuild()) return "";
  const char* dev = std::getenv("RUVO_DEV_URL");
  return dev ? dev : "";
}

base::Result<std::string> resolveURL(const std::string& raw) {
  auto u = base::url::URL::Parse(raw);
  if (!u.ok()) return u.error();
  if (!u->Scheme.empty()) return raw;
  std::string base = devURL();
  if (base.empty()) base = "ruvo://localhost/";
  auto b = base::url::URL::Parse(base);
  if (!b.ok()) return b.error();
  auto r = b->ParseRef(raw);
  if (!r.ok()) return r.error();
  return r->String();
}

bool isDevOrigin(std::string_view origin) {
  std::string dev = devURL();
  if (dev.empty()) return false;
  auto u = base::url::URL::Parse(dev);
  if (!u.ok()) return false;
  // Compares scheme and host without regard to case. The path of the development URL plays no
  // part, so the origin must come without a trailing slash.
  return base::ToLowerASCII(u->Scheme + "://" + u->Host) == base::ToLowerASCII(origin);
}

}  // namespace ruvo
