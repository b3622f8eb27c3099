// The generated render page: its policy admits exactly its own scripts, and
// the typesetter's options refuse trusted commands and unbounded sizes
// (checked with KaTeX itself in node).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "testing/oracle/oracle.h"

namespace nadro::webview {
namespace {

std::string readPage() {
  std::ifstream in(NADRO_RENDERPAGE, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256Base64(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, int(n));
  out.resize(size_t(len));
  return out;
}

TEST(RenderPage, PolicyAdmitsExactlyItsScripts) {
  std::string page = readPage();
  ASSERT_FALSE(page.empty()) << NADRO_RENDERPAGE;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\"")));
  std::string csp = m[1];
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("img-src data:"), std::string::npos);
  EXPECT_NE(csp.find("font-src data:"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("http"), std::string::npos);
  std::smatch sm;
  std::regex scriptSrc("script-src ([^;]*)");
  ASSERT_TRUE(std::regex_search(csp, sm, scriptSrc));
  std::string allowed = sm[1];
  // Every inline script is admitted by its hash, and nothing else is.
  size_t at = 0, scripts = 0, hashes = 0;
  for (size_t p = 0; (p = allowed.find("'sha256-", p)) != std::string::npos; ++p) ++hashes;
  while ((at = page.find("<script", at)) != std::string::npos) {
    size_t open = page.find('>', at) + 1;
    size_t close = page.find("</script>", open);
    ASSERT_NE(close, std::string::npos);
    std::string body = page.substr(open, close - open);
    EXPECT_NE(allowed.find("'sha256-" + sha256Base64(body) + "'"), std::string::npos) << body.substr(0, 80);
    ++scripts;
    at = close;
  }
  EXPECT_EQ(scripts, 2u);
  EXPECT_EQ(hashes, scripts);
  // The style sheet fetches nothing from outside: fonts are inline.
  size_t st = page.find("<style>"), en = page.find("</style>");
  ASSERT_NE(st, std::string::npos);
  ASSERT_NE(en, std::string::npos);
  std::string sheet = page.substr(st, en - st);
  EXPECT_NE(sheet.find("url(data:font/woff2;base64,"), std::string::npos);
  EXPECT_FALSE(std::regex_search(sheet, std::regex("url\\((?!data:)")));
}

TEST(RenderPage, TypesetterOptionsRefuseTrustAndHugeSizes) {
  const std::string script = std::string(R"JS(
const path = require('path');
const tool = process.argv[1];
const katex = require(path.join(tool, 'node_modules', 'katex'));
import(path.join(tool, 'options.mjs')).then(({katexOptions}) => {
  const r = (s, d) => katex.renderToString(s, katexOptions(d));
  const out = {
    href: r('\\href{javascript:alert(1)}{x}', false),
    html: r('\\htmlId{a}{x}', false),
    rule: r('\\rule{10000em}{10000em}', true),
    expand: r('\\def\\a{\\a\\a}\\a', false),
    bad: r('\\frac{1}{', false),
  };
  console.log(JSON.stringify(out));
});
)JS");
  auto got = testkit::oracle::RunNode(script, "", {NADRO_RENDERPAGE_TOOL});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const std::string& o = *got;
  // The sources reappear only in the annotations; what is drawn has no
  // link, no raw attributes, and sizes capped.
  EXPECT_EQ(o.find("href="), std::string::npos);
  EXPECT_EQ(o.find("id=\\\"a\\\""), std::string::npos);
  EXPECT_EQ(o.find("width:10000em"), std::string::npos);
  EXPECT_NE(o.find("border-right-width:500em"), std::string::npos);
  EXPECT_NE(o.find("katex-error"), std::string::npos);  // errors drawn inline
}

}  // namespace
}  // namespace nadro::webview
