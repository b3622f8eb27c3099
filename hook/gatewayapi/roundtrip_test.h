// Test helpers: a record written to exact JSON text, and that text read back
// into an equal record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time.h"

namespace hook::gatewayapi::testutil {

template <class T>
void ExpectRoundTrip(const T& value, std::string_view want) {
  base::Result<std::string> got = base::json::Marshal(value);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, want);
  base::Result<T> back = base::json::Decode<T>(want);
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n  in " << want;
  EXPECT_TRUE(*back == value) << "decoded value differs from the original for " << want;
}

template <class T>
T MustDecode(std::string_view text) {
  base::Result<T> r = base::json::Decode<T>(text);
  EXPECT_TRUE(r.ok()) << r.error().Message() << "\n  in " << text;
  return r.ok() ? std::move(*r) : T{};
}

template <class T>
std::string MustEncode(const T& v) {
  base::Result<std::string> r = base::json::Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::string();
}

inline base::Time At(std::string_view rfc3339) {
  base::Result<base::Time> t = base::Time::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : base::Time();
}

}  // namespace hook::gatewayapi::testutil
