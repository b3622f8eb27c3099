/*
 * Pins the exact text quote produces for each style and the style quotingFor picks for each system
 * and shell. Both tests are tables run through one loop, with the path or shell name added to
 * failure messages.
 */
#include "ruvo/plugins/terminal/quote.h"

#include <gtest/gtest.h>

namespace ruvo::plugins::terminal {
namespace {

TEST(Quote, Table) {
  struct tc {
    quoting q;
    std::string path, want;
  };
  // A newline, a control character or a bad byte moves the whole path to $'...', where the space
  // in "/a\tb c" stays bare. A real U+FFFD also forces that form but is copied unescaped.
  const tc cases[] = {
      {quotePOSIX, "/tmp/a b.txt", "/tmp/a\\ b.txt"},
      {quotePOSIX, "/x/é-ü_~=%,+@:.", "/x/é-ü_~=%,+@:."},
      {quotePOSIX, "/a\\b (c)[d]{e}<f>\"g'h`i!j#k$l&m;n|o*p?",
       "/a\\\\b\\ \\(c\\)\\[d\\]\\{e\\}\\<f\\>\\\"g\\'h\\`i\\!j\\#k\\$l\\&m\\;n\\|o\\*p\\?"},
      {quotePOSIX, "/a\nb", "$'/a\\x0ab'"},
      {quotePOSIX, "/a\tb c", "$'/a\\x09b c'"},
      {quotePOSIX, "/a'; touch x #\n", "$'/a\\x27; touch x #\\x0a'"},
      {quotePOSIX, "/a\\\x7f", "$'/a\\\\\\x7f'"},
      {quotePOSIX, "/a\xc2\x85z", "$'/a\\xc2\\x85z'"},
      {quotePOSIX, "/bad\xff", "$'/bad\\xff'"},
      {quotePOSIX, "/r\xef\xbf\xbd", "$'/r\xef\xbf\xbd'"},
      {quotePowerShell, "C:\\Users\\a_b-c.d/e", "C:\\Users\\a_b-c.d/e"},
      {quotePowerShell, "", "''"},
      {quotePowerShell, "C:\\it's \xe2\x80\x99x", "'C:\\it''s \xe2\x80\x99\xe2\x80\x99x'"},
      {quoteCmd, "C:\\a b", "\"C:\\a b\""},
      {quoteCmd, "C:\\a=b", "\"C:\\a=b\""},
      {quoteCmd, "C:\\ab\\c.txt", "C:\\ab\\c.txt"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quote(c.q, c.path), c.want);
  }
}

TEST(QuotingFor, Table) {
  struct tc {
    const char* os;
    const char* shell;
    quoting want;
  };
  // The same unknown shell, nu, gives PowerShell quoting on Windows and POSIX quoting on darwin;
  // the upper-case CMD.EXE shows that case and extension are ignored.
  const tc cases[] = {
      {"linux", "/bin/zsh", quotePOSIX},
      {"linux", "", quotePOSIX},
      {"linux", "/usr/bin/pwsh", quotePowerShell},
      {"windows", "C:\\Windows\\System32\\CMD.EXE", quoteCmd},
      {"windows", "C:\\Program Files\\PowerShell\\PowerShell.exe", quotePowerShell},
      {"windows", "C:\\msys\\bin\\bash.exe", quotePOSIX},
      {"windows", "C:\\tools\\nu.exe", quotePowerShell},
      {"darwin", "/opt/nu", quotePOSIX},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.shell);
    EXPECT_EQ(quotingFor(c.os, c.shell), c.want);
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
