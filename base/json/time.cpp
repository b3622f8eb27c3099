#include "base/json/time.h"

namespace base::json {

bool Codec<base::Time>::Decode(Decoder& d, base::Time& t) {
  if (d.Peek() == 'n' && d.ConsumeNull()) return true;
  std::string_view raw;
  if (!d.ReadRaw(raw)) return false;
  if (raw.size() < 2 || raw.front() != '"') {
    // Go parses the raw value against the quoted layout.
    std::string q = TimeQuote(raw);
    d.Fail(Error::New("parsing time " + q +
                      " as \"\\\"2006-01-02T15:04:05Z07:00\\\"\": cannot parse " + q +
                      " as \"\\\"\""));
    return true;
  }
  Result<base::Time> r = base::Time::ParseRFC3339(raw.substr(1, raw.size() - 2));
  if (!r.ok()) {
    d.Fail(r.error());
    return true;
  }
  t = *r;
  return true;
}

void Codec<base::Time>::Encode(Encoder& e, const base::Time& t) {
  // RFC 3339 has four-digit years and zone offsets under a day.
  const char* problem = nullptr;
  int64_t year = t.Civil().year;
  if (year < 0 || year >= 10000) {
    problem = "year outside of range [0,9999]";
  } else if (t.Offset() <= -24 * 3600 || t.Offset() >= 24 * 3600) {
    problem = "timezone hour outside of range [0,23]";
  }
  if (problem) {
    e.out += "null";
    e.Fail(Error::New(std::string("json: error calling MarshalJSON for type time.Time: "
                                  "Time.MarshalJSON: ") +
                      problem));
    return;
  }
  e.out += '"';
  e.out += t.FormatRFC3339Nano();
  e.out += '"';
}

}  // namespace base::json
