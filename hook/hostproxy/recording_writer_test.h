// Test helper: a response writer that keeps what a handler wrote.
#pragma once

#include "hook/hostproxy/http.h"

namespace hook::hostproxy::testhttp {

class RecordingWriter : public ResponseWriter {
 public:
  Headers& Header() override { return h; }
  void WriteHeader(int s) override {
    if (!wrote) status = s;
    wrote = true;
  }
  base::Error Write(std::string_view d) override {
    if (!wrote) WriteHeader(200);
    body.append(d);
    return {};
  }
  bool Wrote() const override { return wrote; }
  base::Result<Hijacked> Hijack() override { return base::Errorf("not supported"); }
  void Abort() override { aborted = true; }

  Headers h;
  int status = 0;
  bool wrote = false, aborted = false;
  std::string body;
};

inline Request MakeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.raw_path = target.substr(0, q);
  r.path = r.raw_path;
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  return r;
}

}  // namespace hook::hostproxy::testhttp
