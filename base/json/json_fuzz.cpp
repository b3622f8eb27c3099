// Fuzz target: every entry point on arbitrary bytes must return a value or an
// error, never crash; what decodes must encode, and encoded text must decode
// to the same value.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     base/json/json_fuzz.cpp base/json/{decode,encode,value,time}.cpp \
//     base/{error,strconv,time,unicode}.cpp base/utf/utf.cpp -lfmt -licuuc \
//     -o json_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/json.h"
#include "base/json/time.h"

namespace {

namespace json = base::json;

struct Inner {
  int x = 0;
  std::string s;
  std::optional<std::vector<Inner>> kids;
  static constexpr auto JsonMembers() {
    return json::Fields("Inner", json::Field("x", &Inner::x), json::Field("s", &Inner::s),
                        json::Field("kids", &Inner::kids, json::omitempty));
  }
};

struct Rec {
  std::string name;
  int64_t n = 0;
  uint64_t u = 0;
  double f = 0;
  float g = 0;
  bool b = false;
  std::vector<std::string> list;
  std::optional<int> opt;
  std::map<std::string, Inner> m;
  Inner in;
  json::RawMessage raw;
  json::Number num;
  json::Value any;
  base::Time at;
  static constexpr auto JsonMembers() {
    return json::Fields(
        "Rec", json::Field("name", &Rec::name), json::Field("n", &Rec::n),
        json::Field("u", &Rec::u), json::Field("f", &Rec::f), json::Field("g", &Rec::g),
        json::Field("b", &Rec::b), json::Field("list", &Rec::list), json::Field("opt", &Rec::opt),
        json::Field("m", &Rec::m), json::Field("in", &Rec::in), json::Field("raw", &Rec::raw),
        json::Field("num", &Rec::num), json::Field("any", &Rec::any));
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  bool valid = json::Valid(in);
  auto v = json::Parse(in);
  auto compact = json::Compact(in, true);
  Check(compact.ok() == valid);
  if (v.ok()) {
    Check(valid);
    auto text = json::Marshal(*v);
    Check(text.ok());  // parsed numbers are finite; strings get repaired
    auto back = json::Parse(*text);
    Check(back.ok());
    Check(*back == *v);
  } else {
    // Only an out-of-range number fails a syntactically valid document.
    Check(!valid || base::As<json::UnmarshalTypeError>(v.error()) != nullptr);
  }

  Rec r;
  base::Error err = json::Unmarshal(in, r);
  if (!valid) Check(static_cast<bool>(err));
  if (!err) {
    auto text = json::Marshal(r);
    if (text.ok()) {
      Rec r2;
      Check(!json::Unmarshal(*text, r2));
      auto text2 = json::Marshal(r2);
      Check(text2.ok() && *text2 == *text);
    }
  }
  std::vector<json::Value> list;
  (void)json::Unmarshal(in, list);
  std::string s;
  json::AppendString(s, in);
  Check(json::Valid(s));
  return 0;
}
