// Request keys against node: the SHA-256 of the same JSON text, built by
// node from the request's fields with the encoder's member order, omission
// rules and HTML escaping.
#include <gtest/gtest.h>

#include "internal/webview/request.h"
#include "testing/oracle/oracle.h"

namespace nadro::webview {
namespace {

namespace oracle = testkit::oracle;

// Reads one request per line as tab-separated hex fields; hex keeps tabs and newlines inside a
// source from breaking the format. JSON.stringify writes members in the order they were added, so
// moving an assignment changes the digest. Zero sizes and empty texts are left out, but Scale is
// always written. A key is the first 32 hex digits, half of the SHA-256.
constexpr const char* kScript = R"JS(
const crypto = require('crypto');
const unhex = (h) => Buffer.from(h, 'hex').toString('utf8');
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l);
for (const line of lines) {
  const f = line.split('\t').map(unhex);
  const o = {kind: f[0], source: f[1]};
  if (f[2] === '1') o.display = true;
  if (Number(f[3]) !== 0) o.width = Number(f[3]);
  if (Number(f[4]) !== 0) o.fontSize = Number(f[4]);
  if (f[5] !== '') o.ink = f[5];
  if (f[6] !== '') {
    const c = f[6].split(' ');
    o.diagram = {bg: c[0], fg: c[1], line: c[2], accent: c[3], muted: c[4], surface: c[5], border: c[6]};
  }
  o.Scale = Number(f[7]);
  const text = JSON.stringify(o).replace(/[<>&\u2028\u2029]/g,
      (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));
  console.log(crypto.createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 32));
}
)JS";

TEST(KeyPeer, EqualsNodeDigest) {
  std::vector<RenderRequest> reqs;
  auto add = [&](std::string kind, std::string src, bool display, double width, double size, std::string ink,
                 double scale) {
    RenderRequest r;
    r.Kind = std::move(kind);
    r.Source = std::move(src);
    r.Display = display;
    r.Width = width;
    r.Size = size;
    r.Ink = std::move(ink);
    r.Scale = scale;
    // Both sides work from the completed request, so whatever Complete fills in reaches node as
    // well.
    reqs.push_back(Complete(r));
  };
  add("math", "E = mc^2", false, 0, 0, "rgba(37,37,37,1.000)", 0);
  add("math", "\\frac{a<b}{c>d} \\& x", true, 0, 15.5, "", 1);
  // JSON.stringify leaves U+2028 as it is, so this source needs the script's extra replacement
  // step.
  add("math", "é \u2028 \"quoted\" \\\\ tab\t", false, 0, 13, "#fff", 3);
  add("mermaid", "graph TD\n  A[<img src=x onerror=alert(1)>] --> B", false, 604, 0, "", 2);
  add("mermaid", "sequenceDiagram\n  A->>B: hi & bye", false, 0.5, 0, "", 1.5);
  std::string input;
  for (const RenderRequest& r : reqs) {
    const DiagramColors& c = r.Diagram ? *r.Diagram : DiagramColors{};
    // The order must match c[0] to c[6] in the script, which splits at spaces; a color containing
    // a space would shift those after it.
    std::string colors = r.Diagram ? c.BG + " " + c.FG + " " + c.Line + " " + c.Accent + " " + c.Muted + " " +
                                         c.Surface + " " + c.Border
                                   : "";
    for (const std::string& f : {r.Kind, r.Source, std::string(r.Display ? "1" : "0"), fmt::format("{}", r.Width),
                                 fmt::format("{}", r.Size), r.Ink, colors, fmt::format("{}", r.Scale)})
      input += oracle::Hex(f) + "\t";
    // Turns the last field's tab into the line end, which leaves exactly eight fields.
    input.back() = '\n';
  }
  auto out = oracle::RunNode(kScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto keys = oracle::Lines(*out);
  // Stops on a missing line, since the loop below indexes keys by request.
  ASSERT_EQ(keys.size(), reqs.size());
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].Key(), keys[i]) << reqs[i].Source;
}

}  // namespace
}  // namespace nadro::webview
