// A script's value decoded into a type of the caller's.
#pragma once

#include <string>

#include "base/json/json.h"
#include "ruvo/window.h"

namespace ruvo {

// The script's JSON value decoded into a T; the zero T when the script
// gave none (undefined). A window showing native content, or none, fails.
template <typename T>
base::Result<T> EvalAs(const WindowPtr& page, const std::string& script) {
  if (!page) return base::Error::New("ruvo: the window shows Content, not a web page");
  auto raw = page->evalRaw(base::Context::Background(), script);
  if (!raw.ok()) return raw.error();
  if (raw->empty()) return T{};
  return base::json::Decode<T>(*raw);
}

}  // namespace ruvo
