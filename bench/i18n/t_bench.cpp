// The app's T over one busy frame in German: 340 lookups (plain texts,
// texts with placeholders, plural forms and marked-up texts split into
// segments), after the catalogs were decoded once. "decodes" must stay 1.
// Reference in the same run: ICU's MessageFormat formatting the same
// messages (placeholders as named arguments, plural forms as a plural
// argument), each parsed once beforehand.
#include <benchmark/benchmark.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "internal/i18n/catalog.h"
#include "internal/i18n/i18n.h"

namespace {

using namespace nadro::i18n;

// One lookup of the frame: a key with the arguments its text needs. The rich flag sends the call
// through TransSegments instead of T.
struct Call {
  std::string key;
  Vars vars;
  bool rich = false;
  bool plural = false;
};

// Walks the nested maps depth first and joins the keys with dots, so "problems" inside "doctor"
// ends up as "doctor.problems". Entries are added to out, which is not cleared first, so the
// caller passes an empty map.
void flatten(const NodeMap& m, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const auto& [k, v] : m) {
    if (v.kind == Node::Kind::kMap)
      flatten(*v.map, prefix + k + ".", out);
    else
      out[prefix + k] = v.text;
  }
}

// The frame: 250 plain texts, 50 with placeholders, 25 plural, 15 rich.
std::vector<Call> frame() {
  // An ordered map, so the texts are picked in key order and the frame has the same calls on each
  // run and in both benchmarks.
  std::map<std::string, std::string> leaves;
  flatten(*Embedded().catalog("en"), "", leaves);
  // The first capture is the bare name: "{{name}}" and "{{- name }}" both give "name".
  static const std::regex ph(R"(\{\{\s*-?\s*([^}\s]+)\s*\}\})");
  std::vector<Call> plain, filled, rich;
  for (const auto& [k, v] : leaves) {
    // Plural forms are left out here because they are asked for by their base key, with a count,
    // further down.
    if (k.find("_one") != std::string::npos || k.find("_other") != std::string::npos) continue;
    bool tagged = v.find('<') != std::string::npos;
    Call c{k, {}, tagged, false};
    // Each value is made from its placeholder's name, "{{name}}" getting "mini-name". A
    // placeholder used twice sets the same entry again.
    for (std::sregex_iterator it(v.begin(), v.end(), ph), end; it != end; ++it)
      c.vars[(*it)[1]] = std::string("mini-") + (*it)[1].str();
    // Tags are tested first, so a text with both tags and placeholders counts as rich and still
    // carries its arguments.
    if (tagged)
      rich.push_back(c);
    else if (!c.vars.empty())
      filled.push_back(c);
    else
      plain.push_back(c);
  }
  std::vector<Call> out;
  // The index wraps round, so a list shorter than its quota repeats from its start. The three
  // lists must not be empty, as the remainder by a size of zero is undefined.
  for (int i = 0; i < 250; ++i) out.push_back(plain[size_t(i) % plain.size()]);
  for (int i = 0; i < 50; ++i) out.push_back(filled[size_t(i) % filled.size()]);
  // Counts run from 0 to 24: the 12 odd ones go to doctor.problems, the 13 even ones to the other
  // key. Only i = 1 needs the German singular form.
  for (int i = 0; i < 25; ++i)
    out.push_back({i % 2 ? "doctor.problems" : "chat.questionPreviewMore", {{"count", i}}, false, true});
  for (int i = 0; i < 15; ++i) out.push_back(rich[size_t(i) % rich.size()]);
  return out;
}

void BM_FrameOfT(benchmark::State& state) {
  // T gets no language argument, so German has to be set up here, before the first lookup.
  Init(nullptr, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"de"}); });
  // Built before timing starts, so the regex matching and the flattening are not measured. The
  // keys and argument names come from the English catalog.
  const std::vector<Call> calls = frame();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const Call& c : calls) {
      if (c.rich) {
        auto segs = TransSegments(c.key, &c.vars);
        bytes += segs.size();
      } else {
        std::string s = c.vars.empty() ? T(c.key) : T(c.key, c.vars);
        bytes += s.size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["calls"] = double(calls.size());
  state.counters["decodes"] = double(embeddedDecodes());
}
BENCHMARK(BM_FrameOfT)->Unit(benchmark::kMicrosecond);

// The same German messages in ICU's syntax.
std::string icuPattern(const std::string& key) {
  // Fetches the raw German text and rewrites it for ICU, "{{- count }}" becoming "{count}".
  // Apostrophes are doubled because ICU can read a single one as the start of quoted literal text.
  auto text = [&](const std::string& k) {
    std::string s;
    resolveIn(Embedded(), "de", k, nullptr, "de", s);
    s = std::regex_replace(s, std::regex("'"), "''");
    return std::regex_replace(s, std::regex(R"(\{\{\s*-?\s*([^}\s]+)\s*\}\})"), "{$1}");
  };
  if (key == "doctor.problems" || key == "chat.questionPreviewMore") {
    // Within a plural form ICU prints the number for "#", so "{count} Zeilen" becomes "# Zeilen".
    auto form = [&](const char* f) {
      return std::regex_replace(text(key + "_" + f), std::regex(R"(\{count\})"), "#");
    };
    return "{count, plural, one {" + form("one") + "} other {" + form("other") + "}}";
  }
  return text(key);
}

void BM_FrameOfICUMessageFormat(benchmark::State& state) {
  const std::vector<Call> calls = frame();
  // One message ready to format. Entry i of names belongs to entry i of args, the parallel arrays
  // that MessageFormat takes for named arguments.
  struct Prepared {
    std::unique_ptr<icu::MessageFormat> fmt;
    std::vector<icu::UnicodeString> names;
    std::vector<icu::Formattable> args;
  };
  std::vector<Prepared> prepared;
  for (const Call& c : calls) {
    UErrorCode err = U_ZERO_ERROR;
    Prepared p;
    p.fmt = std::make_unique<icu::MessageFormat>(icu::UnicodeString::fromUTF8(icuPattern(c.key)),
                                                 icu::Locale::getGerman(), err);
    if (U_FAILURE(err)) {
      state.SkipWithError(("ICU cannot parse " + c.key).c_str());
      return;
    }
    for (const auto& [name, v] : c.vars) {
      p.names.push_back(icu::UnicodeString::fromUTF8(name));
      // Integers must stay numbers, since ICU's plural argument chooses its form from a numeric
      // value.
      if (v.kind() == Var::Kind::kInt)
        p.args.emplace_back(static_cast<int32_t>(v.integer()));
      else
        p.args.emplace_back(icu::UnicodeString::fromUTF8(v.text()));
    }
    prepared.push_back(std::move(p));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const Prepared& p : prepared) {
      // Starts fresh for each message, because ICU functions do nothing when handed a code that
      // already holds a failure.
      UErrorCode err = U_ZERO_ERROR;
      icu::UnicodeString out;
      p.fmt->format(p.names.data(), p.args.data(), int32_t(p.args.size()), out, err);
      std::string s;
      // The conversion is timed too, so that ICU also ends with a UTF-8 std::string, as T does.
      out.toUTF8String(s);
      bytes += s.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["calls"] = double(prepared.size());
}
BENCHMARK(BM_FrameOfICUMessageFormat)->Unit(benchmark::kMicrosecond);

}  // namespace
