// jsNumber against node: String(x) for every number, except that whole
// numbers below 1e21 are spelled with their exact digits (BigInt(x)).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/strconv.h"
#include "internal/i18n/locale.h"
#include "testing/oracle/oracle.h"

namespace nadro::i18n {
namespace {

namespace oracle = testkit::oracle;

// Reads one double a line as 16 hex digits of its bits.
constexpr const char* kScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const buf = Buffer.alloc(8);
const out = lines.map(h => {
  buf.write(h, 'hex');
  const x = buf.readDoubleBE(0);
  const whole = Number.isFinite(x) && Number.isInteger(x) && Math.abs(x) < 1e21;
  return whole ? (x === 0 ? '0' : BigInt(x).toString()) : String(x);
});
process.stdout.write(out.map(l => l + '\n').join(''));
)";

std::string bitsHex(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(u));
  return buf;
}

TEST(JsNumber, AgreesWithNode) {
  std::vector<double> xs = {1e21, 1e-7, 0.000001, 1e20, -0.5, 0, -0.0, std::ldexp(1.0, 60),
                            std::ldexp(1.0, 53) + 2, 9.999999999999999e20, 1.5e-7, -2e25, 0.1, 123.456,
                            5e-324, 1.7976931348623157e308, std::nan(""), INFINITY, -INFINITY};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, 8);
    xs.push_back(x);
    // Numbers of everyday sizes too, whole and fractional.
    xs.push_back(std::ldexp(double(rng() >> 11), int(rng() % 140) - 70));
    xs.push_back(std::trunc(std::ldexp(double(rng() >> 11), int(rng() % 70))));
  }
  std::string input;
  for (double x : xs) input += bitsHex(x) + "\n";
  auto out = oracle::RunNode(kScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto lines = oracle::Lines(*out);
  ASSERT_EQ(lines.size(), xs.size());
  int failures = 0;
  for (size_t i = 0; i < xs.size() && failures < 10; ++i)
    if (jsNumber(xs[i]) != lines[i]) {
      ++failures;
      ADD_FAILURE() << bitsHex(xs[i]) << ": node " << lines[i] << ", ours " << jsNumber(xs[i]);
    }
}

}  // namespace
}  // namespace nadro::i18n
