/*
 * Checks the record format by encoding values and decoding them again, by feeding the decoder
 * truncated bytes, and by running error records in both directions. The helper over copies an
 * encoder's bytes into a decoder that owns them; record builds an error record field by field, so
 * a test can choose kinds that EncodeError does not write. The pool test relies on the last
 * encoder released being the first one handed out.
 */
#include "ruvo/native/record.h"

#include <gtest/gtest.h>

#include "ruvo/internal/platform/platform.h"

namespace ruvo::native {
namespace {

Decoder over(const Encoder& e) { return Decoder(std::string(e.b.begin(), e.b.end())); }

TEST(Record, RoundTripOfEveryValue) {
  Encoder e;
  e.Bool(true);
  e.Int(-5);
  e.Uint(UINT64_MAX);
  e.Float(0.1);
  e.String("héllo");
  e.Bytes(std::vector<uint8_t>{0, 1, 2});
  // A time before the epoch makes the encoder borrow a second, which a later time would not
  // exercise.
  Time t = Time(std::chrono::seconds(-1) + std::chrono::milliseconds(500));  // 1969-12-31 23:59:59.5
  e.Time(t);
  e.Duration(std::chrono::nanoseconds(-3));
  Buffer buf{reinterpret_cast<const uint8_t*>("xy"), 2};
  e.Buffer(&buf);
  // A null buffer is written as address 0 and length 0, the same 16 bytes as a real one, so later
  // reads stay in step.
  e.Buffer(nullptr);
  Decoder d = over(e);
  EXPECT_TRUE(d.Bool());
  EXPECT_EQ(d.Int(), -5);
  EXPECT_EQ(d.Uint(), UINT64_MAX);
  EXPECT_EQ(d.Float(), 0.1);
  EXPECT_EQ(d.String(), "héllo");
  EXPECT_EQ(d.Bytes(), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(d.Time(), t);
  EXPECT_EQ(d.Duration().count(), -3);
  // The address and length travel, not the bytes, so the decoded pointer equals the original.
  Buffer b = d.Buffer();
  EXPECT_EQ(b.p, buf.p);
  EXPECT_EQ(std::string(b.Bytes().begin(), b.Bytes().end()), "xy");
  EXPECT_EQ(d.Buffer().Len(), 0);
  EXPECT_FALSE(d.Close());

  // The Time layout: seconds -1, nanoseconds 500,000,000.
  Encoder te;
  // Two plain Int reads pin the layout itself; a round trip alone would pass if both sides changed
  // together.
  te.Time(t);
  Decoder raw = over(te);
  EXPECT_EQ(raw.Int(), -1);
  EXPECT_EQ(raw.Int(), 500000000);
}

// In the case of 10 with 4 left, Len reads 10, sees that 4 bytes remain and fails, dropping those
// 4 as well.
TEST(Record, ShortReadsGiveZeroValuesAndOneFailure) {
  struct Case {
    std::string name;
    std::string bytes;
    std::function<bool(Decoder&)> readIsZero;
  } cases[] = {
      {"int from 7 bytes", std::string(7, '\x01'), [](Decoder& d) { return d.Int() == 0; }},
      {"string of 10 with 4 left", std::string("\x0a\0\0\0\0\0\0\0abcd", 12), [](Decoder& d) { return d.String().empty(); }},
      {"negative string length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff" "abcd", 12),
       [](Decoder& d) { return d.String().empty(); }},
      {"len beyond the bytes", std::string("\x09\0\0\0\0\0\0\0abcdefgh", 16), [](Decoder& d) { return d.Len() == 0; }},
      {"bytes past the end", std::string("\x03\0\0\0\0\0\0\0a", 9), [](Decoder& d) { return d.Bytes().empty(); }},
  };
  for (auto& c : cases) {
    Decoder d{std::string(c.bytes)};
    EXPECT_TRUE(c.readIsZero(d)) << c.name;
    EXPECT_EQ(d.Err(), ErrEndsEarly()) << c.name;
    EXPECT_EQ(d.remaining(), 0u) << c.name;
    EXPECT_FALSE(d.Bool()) << c.name;  // everything after reads zero
    EXPECT_EQ(d.Close(), ErrEndsEarly()) << c.name;
  }
  // Any nonzero byte reads as true, not just 1.
  Decoder two{std::string("\x02", 1)};
  EXPECT_TRUE(two.Bool());
}

std::vector<uint8_t> record(uint8_t kind, std::string code, std::string domain, int64_t num, std::string msg) {
  Encoder e;
  e.b.push_back(kind);
  e.String(code), e.String(domain), e.Int(num), e.String(msg);
  return e.b;
}

TEST(ErrorRecord, DecodesEachKind) {
  base::Error registered = NewError(Error{.Code = "E_BUSY", .Message = "registered"});
  std::vector<base::Error> regs{registered};
  auto dec = [&](const std::vector<uint8_t>& r, const base::Context* ctx = nullptr) {
    return DecodeError("Mod", regs, ctx, r);
  };
  base::Error kind1 = dec(record(1, "E_BUSY", "", 0, "other text"));
  EXPECT_EQ(kind1, registered);  // the very object
  EXPECT_TRUE(native::Is(kind1, registered));
  base::Error fresh = dec(record(1, "E_NEW", "", 0, "new"));
  EXPECT_EQ(AsError(fresh)->Code, "E_NEW");
  EXPECT_EQ(fresh.Message(), "new");
  EXPECT_FALSE(native::Is(fresh, registered));
  EXPECT_TRUE(base::Is(dec(record(2, "", "", 0, "")), platform::ErrUnsupported()));
  EXPECT_EQ(dec(record(3, "", "", 0, "")), ErrObjectClosed());
  EXPECT_EQ(dec(record(4, "", "", 0, "")), base::Canceled);
  auto [ctx, cancel] = base::WithCancelCause(base::Context::Background());
  base::Error why = base::Error::New("page left");
  cancel(why);
  // With a cancelled context, kind 4 gives the cause passed to cancel instead of the general
  // base::Canceled.
  EXPECT_EQ(dec(record(4, "", "", 0, ""), &ctx), why);
  // Kind 5 keeps the message alone; the code, domain and number are read and dropped.
  EXPECT_EQ(dec(record(5, "C", "D", 3, "only text")).Message(), "only text");
  // Kind 77 has no case of its own and takes the default branch; with no message, the text comes
  // from domain and number.
  base::Error dom = dec(record(77, "", "SQLite", 2067, ""));
  EXPECT_EQ(dom.Message(), "SQLite error 2067");
  EXPECT_EQ(AsError(dom)->Number, 2067);
  // After the kind byte, one byte stands where an eight-byte length should, so decoding fails and
  // the record is shown in hex.
  EXPECT_EQ(dec({0x05, 0x01}).Message(), "native: Mod threw an error that does not decode: 0501");
  EXPECT_EQ((Error{.Code = "c"}.Text()), "c");
}

TEST(ErrorRecord, HostErrorsEncodeByKind) {
  // Joined with a cancellation, this error must lose its code; wrapped alone, it must keep it.
  base::Error coded = NewError(Error{.Code = "E_X", .Message = "x"});
  struct Case {
    base::Error err;
    uint8_t kind;
    std::string code;
  } cases[] = {
      {base::Error::WithCause("outer: canceled", base::Join({base::Canceled, coded})), 4, ""},
      {base::Wrap(base::DeadlineExceeded, "w"), 4, ""},
      {platform::Unsupported(), 2, ""},
      {base::Wrap(ErrObjectClosed(), "w"), 3, ""},
      {base::Wrap(coded, "wrapped"), 1, "E_X"},
      {base::Error::New("plain"), 5, ""},
  };
  for (const Case& c : cases) {
    Encoder e;
    EncodeError(e, c.err);
    Decoder d(std::string(e.b.begin(), e.b.end()));
    EXPECT_EQ(e.b[0], c.kind) << c.err.Message();
    d.Bool();
    EXPECT_EQ(d.String(), c.code);
    EXPECT_EQ(d.String(), "");
    EXPECT_EQ(d.Int(), 0);
    EXPECT_EQ(d.String(), c.err.Message());
    EXPECT_FALSE(d.Close());
  }
}

TEST(Encoder, PoolDropsGrownEncoders) {
  Encoder* small;
  {
    EncoderPtr e = NewEncoder();
    e->String("abc");
    small = e.get();
  }
  EncoderPtr again = NewEncoder();
  EXPECT_EQ(again.get(), small);
  EXPECT_TRUE(again->b.empty());
  // A size of 70,000 forces the capacity past 65,536, so reset deletes the encoder instead of
  // pooling it.
  again->b.resize(70000);
  again.reset();
  EncoderPtr next = NewEncoder();
  EXPECT_LT(next->b.capacity(), 65536u);
}

}  // namespace
}  // namespace ruvo::native
